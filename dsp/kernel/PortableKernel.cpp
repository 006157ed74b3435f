// The kernel in plain C++: what processors other than x86-64 run, and the statement the SIMD builds follow.

#include "dsp/kernel/PortableIsa.h"

#include "dsp/kernel/ChainKernelBody.h"

namespace ombrel::kernel
{
const Build& portableBuild() noexcept
{
    // Without vector registers the unrolled shapes are too much code to run from the instruction cache:
    // the compact loop serves every shape.
    using K1 = ChainKernel<PortableIsa, 1>;
    using K2 = ChainKernel<PortableIsa, 2>;
    using K3 = ChainKernel<PortableIsa, 3>;
    using K4 = ChainKernel<PortableIsa, 4>;
    static const Build build{
        {&K1::run, &K2::run, &K3::run, &K4::run}, {&K1::run, &K2::run, &K3::run, &K4::run}, &K1::restValue};
    return build;
}
} // namespace ombrel::kernel
