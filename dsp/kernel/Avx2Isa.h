#pragma once

// AVX2 with FMA: both channels in a 128-bit register as in SSE2, whose operations it takes over with the
// multiply-adds fused, and one 256-bit register for a section of both filters (interpolation channel 0
// and 1, decimation channel 0 and 1), which share their coefficients. Only compiled inside a region that
// enables these instructions.

#include "dsp/kernel/Sse2Isa.h"

#include <immintrin.h>

namespace ombrel::kernel
{
namespace
{
struct Avx2Isa : Sse2Isa
{
    using Quad = __m256d;
    using Sse2Isa::add;
    using Sse2Isa::load;
    using Sse2Isa::mul;
    using Sse2Isa::store;

    static Quad load(const double* p, Quad) noexcept { return _mm256_load_pd(p); }
    static void store(double* p, Quad a) noexcept { _mm256_store_pd(p, a); }

    static Quad combine(Pair low, Pair high) noexcept
    {
        return _mm256_insertf128_pd(_mm256_castpd128_pd256(low), high, 1);
    }
    static Pair low(Quad a) noexcept { return _mm256_castpd256_pd128(a); }
    static Pair high(Quad a) noexcept { return _mm256_extractf128_pd(a, 1); }

    static Quad add(Quad a, Quad b) noexcept { return _mm256_add_pd(a, b); }
    static Quad mul(Quad a, Quad b) noexcept { return _mm256_mul_pd(a, b); }
    // a·b + c and c - a·b, rounded once.
    static Pair mulAdd(Pair a, Pair b, Pair c) noexcept { return _mm_fmadd_pd(a, b, c); }
    static Quad mulAdd(Quad a, Quad b, Quad c) noexcept { return _mm256_fmadd_pd(a, b, c); }
    static Pair negMulAdd(Pair a, Pair b, Pair c) noexcept { return _mm_fnmadd_pd(a, b, c); }
    static Quad negMulAdd(Quad a, Quad b, Quad c) noexcept { return _mm256_fnmadd_pd(a, b, c); }
};
} // namespace
} // namespace ombrel::kernel
