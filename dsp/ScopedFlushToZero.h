#pragma once

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace ombrel
{
// Flush-to-zero and denormals-are-zero on for the lifetime of the object, the previous mode restored
// afterwards: what a caller of SaturatorChain::process sets around it (the plug-in's processor does it with
// the framework's equivalent), so that decaying states never reach the slow denormal range.
class ScopedFlushToZero
{
public:
#if defined(__SSE__) || defined(__x86_64__)
    ScopedFlushToZero() noexcept : saved(_mm_getcsr())
    {
        // MXCSR bits: 0x8000 flush-to-zero, 0x0040 denormals-are-zero.
        _mm_setcsr(saved | 0x8040u);
    }

    ~ScopedFlushToZero()
    {
        _mm_setcsr(saved);
    }

    ScopedFlushToZero(const ScopedFlushToZero&) = delete;
    ScopedFlushToZero& operator=(const ScopedFlushToZero&) = delete;

private:
    unsigned int saved;
#endif
};
} // namespace ombrel
