// The kernel for baseline x86-64 (SSE2).

#include "dsp/kernel/Sse2Isa.h"

#include "dsp/kernel/ChainKernelBody.h"

namespace ombrel::kernel
{
const Build& sse2Build() noexcept
{
    using K1 = ChainKernel<Sse2Isa, 1>;
    static const Build build{{&K1::run, &ChainKernel<Sse2Isa, 2>::run, &ChainKernel<Sse2Isa, 3>::run,
                              &ChainKernel<Sse2Isa, 4>::run},
                             {&ChainKernel<Sse2Isa, 1, kPlannedSections[0], kPlannedFirstOrder[0]>::run,
                              &ChainKernel<Sse2Isa, 2, kPlannedSections[1], kPlannedFirstOrder[1]>::run,
                              &ChainKernel<Sse2Isa, 3, kPlannedSections[2], kPlannedFirstOrder[2]>::run,
                              &ChainKernel<Sse2Isa, 4, kPlannedSections[3], kPlannedFirstOrder[3]>::run},
                             &K1::restValue};
    return build;
}
} // namespace ombrel::kernel
