/*
 * Reports which kernel builds the program holds and the processor can run, picks the fastest, and
 * hands out a Build, falling back to the portable one for any path not supported.
 */
#include "dsp/kernel/Dispatch.h"

#include <initializer_list>

namespace ombrel::kernel
{
bool supports(CodePath path) noexcept
{
    switch (path)
    {
        case CodePath::portable:
            return true;
#if OMBREL_KERNEL_HAS_X86_BUILDS
        case CodePath::sse2:
            return true;
        case CodePath::avx2Fma:
            // Fills the processor-feature data that __builtin_cpu_supports reads, which may not be
            // ready yet when this runs before main.
            __builtin_cpu_init();
            return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#endif
        default:
            return false;
    }
}

CodePath fastestCodePath() noexcept
{
    for (const CodePath candidate : {CodePath::avx2Fma, CodePath::sse2})
        if (supports(candidate))
            return candidate;
    return CodePath::portable;
}

const Build& buildFor(CodePath path) noexcept
{
#if OMBREL_KERNEL_HAS_X86_BUILDS
    // The AVX2 build is only ever handed out where it runs.
    if (path == CodePath::avx2Fma && supports(path))
        return avx2Build();
    if (path == CodePath::sse2)
        return sse2Build();
#endif
    (void)path;
    return portableBuild();
}
} // namespace ombrel::kernel
