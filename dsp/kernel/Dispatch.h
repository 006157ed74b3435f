#pragma once

// Which builds of the kernel the program holds and which one this processor runs: the one place that
// knows. Each build is the kernel's body (ChainKernelBody.h) compiled for one instruction-set layer
// (PortableIsa, Sse2Isa, Avx2Isa) in a unit of its own; the processor is asked once which it can run.

#include "dsp/kernel/ChainKernel.h"

namespace ombrel::kernel
{
enum class CodePath
{
    portable, // plain C++, any processor
    sse2,     // x86-64 baseline
    avx2Fma   // x86-64 with AVX2 and FMA
};

// True when the program holds the build and this processor can run it.
bool supports(CodePath path) noexcept;

// The fastest build this processor runs.
CodePath fastestCodePath() noexcept;

// The build for a path; the portable one for a path not supported here.
const Build& buildFor(CodePath path) noexcept;
} // namespace ombrel::kernel
