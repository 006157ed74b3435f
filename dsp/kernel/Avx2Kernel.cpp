// The kernel for x86-64 processors with AVX2 and FMA, chosen at run time.
//
// The build flags stay at the x86-64 baseline; only the functions defined between the push and the pop
// below may use AVX2 and FMA. The standard headers are included before it, so any of their inline
// functions that the kernel uses keeps its baseline code wherever else it is used.

#include "dsp/kernel/ChainKernel.h"

#if OMBREL_KERNEL_HAS_X86_BUILDS

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <utility>
#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif

#include "dsp/kernel/Avx2Isa.h"

#include "dsp/kernel/ChainKernelBody.h"

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#include "dsp/kernel/KernelBuild.h"

namespace ombrel::kernel
{
const Build& avx2Build() noexcept
{
    static const Build build = makeBuild<Avx2Isa, true>();
    return build;
}
} // namespace ombrel::kernel

#endif
