// The kernel for baseline x86-64 (SSE2).

#include "dsp/kernel/ChainKernel.h"

#if OMBREL_KERNEL_HAS_X86_BUILDS

#include "dsp/kernel/Sse2Isa.h"

#include "dsp/kernel/ChainKernelBody.h"
#include "dsp/kernel/KernelBuild.h"

namespace ombrel::kernel
{
const Build& sse2Build() noexcept
{
    static const Build build = makeBuild<Sse2Isa, true>();
    return build;
}
} // namespace ombrel::kernel

#endif
