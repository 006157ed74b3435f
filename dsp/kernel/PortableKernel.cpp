// The kernel in plain C++: what processors other than x86-64 run, and the statement the SIMD builds follow.

#include "dsp/kernel/PortableIsa.h"

#include "dsp/kernel/ChainKernelBody.h"
#include "dsp/kernel/KernelBuild.h"

namespace ombrel::kernel
{
const Build& portableBuild() noexcept
{
    static const Build build = makeBuild<PortableIsa, false>();
    return build;
}
} // namespace ombrel::kernel
