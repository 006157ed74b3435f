/*
 * Implements the kernel's vector operations with SSE2 intrinsics, keeping channel 0 in the low
 * lane and channel 1 in the high lane of each register. Every Quad operation runs the matching
 * Pair operation on its low and high halves, so a Quad is two independent Pairs. Multiply-adds are
 * a separate multiply and add, never a fused instruction.
 */
#pragma once

// SSE2, the x86-64 baseline: both channels in one 128-bit register of two doubles; the filters' four lanes
// in two of them.

#include <emmintrin.h>

namespace ombrel::kernel
{
namespace
{
struct Sse2Isa
{
    using Pair = __m128d;
    struct Quad
    {
        __m128d low;
        __m128d high;
    };

    static Pair pair(double x) noexcept { return _mm_set1_pd(x); }
    // _mm_set_pd takes the high lane first, so channel1 is passed first to put channel0 in lane 0,
    // where lane0 reads it.
    static Pair pair(double channel0, double channel1) noexcept { return _mm_set_pd(channel1, channel0); }
    static double lane0(Pair a) noexcept { return _mm_cvtsd_f64(a); }
    // unpackhi copies the high lane into both lanes because cvtsd reads only the low lane.
    static double lane1(Pair a) noexcept { return _mm_cvtsd_f64(_mm_unpackhi_pd(a, a)); }

    // The Pair argument only selects the overload; _mm_load_pd and _mm_store_pd need p aligned to
    // 16 bytes.
    static Pair load(const double* p, Pair) noexcept { return _mm_load_pd(p); }
    // Elements 0 and 1 go to low and 2 and 3 to high, the same order PortableIsa's Quad keeps.
    static Quad load(const double* p, Quad) noexcept { return {_mm_load_pd(p), _mm_load_pd(p + 2)}; }
    static void store(double* p, Pair a) noexcept { _mm_store_pd(p, a); }
    static void store(double* p, Quad a) noexcept
    {
        _mm_store_pd(p, a.low);
        _mm_store_pd(p + 2, a.high);
    }

    static Quad combine(Pair low, Pair high) noexcept { return {low, high}; }
    static Pair low(Quad a) noexcept { return a.low; }
    static Pair high(Quad a) noexcept { return a.high; }

    static Pair add(Pair a, Pair b) noexcept { return _mm_add_pd(a, b); }
    static Quad add(Quad a, Quad b) noexcept
    {
        return {_mm_add_pd(a.low, b.low), _mm_add_pd(a.high, b.high)};
    }
    static Pair sub(Pair a, Pair b) noexcept { return _mm_sub_pd(a, b); }
    static Pair mul(Pair a, Pair b) noexcept { return _mm_mul_pd(a, b); }
    static Quad mul(Quad a, Quad b) noexcept
    {
        return {_mm_mul_pd(a.low, b.low), _mm_mul_pd(a.high, b.high)};
    }
    static Pair div(Pair a, Pair b) noexcept { return _mm_div_pd(a, b); }
    // a·b + c and c - a·b, each product and sum rounded.
    static Pair mulAdd(Pair a, Pair b, Pair c) noexcept { return _mm_add_pd(_mm_mul_pd(a, b), c); }
    static Quad mulAdd(Quad a, Quad b, Quad c) noexcept
    {
        return {mulAdd(a.low, b.low, c.low), mulAdd(a.high, b.high, c.high)};
    }
    static Pair negMulAdd(Pair a, Pair b, Pair c) noexcept { return _mm_sub_pd(c, _mm_mul_pd(a, b)); }
    static Quad negMulAdd(Quad a, Quad b, Quad c) noexcept
    {
        return {negMulAdd(a.low, b.low, c.low), negMulAdd(a.high, b.high, c.high)};
    }
    // minpd and maxpd return the second operand when either operand is NaN.
    static Pair min(Pair a, Pair b) noexcept { return _mm_min_pd(a, b); }
    static Pair max(Pair a, Pair b) noexcept { return _mm_max_pd(a, b); }

    // 2^-n for t = n + 1.5·2^52: see PortableIsa.
    static Pair twoToMinusN(Pair t) noexcept
    {
        // The shift moves n from t's low mantissa bits into the exponent field, and the 64-bit
        // subtraction lowers 1.0's exponent by n: for n = 3, exponent 0x3FF minus 3 gives 0x3FC,
        // which is 0.125.
        const __m128i one = _mm_set1_epi64x(0x3FF0000000000000);
        return _mm_castsi128_pd(_mm_sub_epi64(one, _mm_slli_epi64(_mm_castpd_si128(t), 52)));
    }
};
} // namespace
} // namespace ombrel::kernel
