// The kernel for x86-64 processors with AVX2 and FMA, chosen at run time.
//
// The build flags stay at the x86-64 baseline; only the functions defined between the push and the pop
// below may use AVX2 and FMA. The standard headers are included before it, so any of their inline
// functions that the kernel uses keeps its baseline code wherever else it is used.

#include "dsp/kernel/ChainKernel.h"

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#elif defined(__GNUC__)
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif

#include "dsp/kernel/Avx2Isa.h"

#include "dsp/kernel/ChainKernelBody.h"

#if defined(__clang__)
#pragma clang attribute pop
#elif defined(__GNUC__)
#pragma GCC pop_options
#endif

namespace ombrel::kernel
{
// Built in baseline code: it only takes the functions' addresses, and the chain calls it only on processors
// that have the instructions.
const Build& avx2Build() noexcept
{
    using K1 = ChainKernel<Avx2Isa, 1>;
    static const Build build{{&K1::run, &ChainKernel<Avx2Isa, 2>::run, &ChainKernel<Avx2Isa, 3>::run,
                              &ChainKernel<Avx2Isa, 4>::run},
                             {&ChainKernel<Avx2Isa, 1, kPlannedSections[0], kPlannedFirstOrder[0]>::run,
                              &ChainKernel<Avx2Isa, 2, kPlannedSections[1], kPlannedFirstOrder[1]>::run,
                              &ChainKernel<Avx2Isa, 3, kPlannedSections[2], kPlannedFirstOrder[2]>::run,
                              &ChainKernel<Avx2Isa, 4, kPlannedSections[3], kPlannedFirstOrder[3]>::run},
                             &K1::restValue};
    return build;
}
} // namespace ombrel::kernel
