#pragma once

// Plain C++ for the kernel: two doubles for the two channels, four for the filters' lanes. Every
// multiply-add is a multiplication and an addition, each rounded, exactly as the SSE2 build does them, so
// the two builds give bit-identical results.

#include <cstdint>
#include <cstring>

namespace ombrel::kernel
{
namespace
{
struct PortableIsa
{
    struct Pair
    {
        double v[2];
    };
    struct Quad
    {
        double v[4];
    };

    static Pair pair(double x) noexcept { return {{x, x}}; }
    static Pair pair(double channel0, double channel1) noexcept { return {{channel0, channel1}}; }
    static double lane0(Pair a) noexcept { return a.v[0]; }
    static double lane1(Pair a) noexcept { return a.v[1]; }

    static Pair load(const double* p, Pair) noexcept { return {{p[0], p[1]}}; }
    static Quad load(const double* p, Quad) noexcept { return {{p[0], p[1], p[2], p[3]}}; }
    static void store(double* p, Pair a) noexcept
    {
        p[0] = a.v[0];
        p[1] = a.v[1];
    }
    static void store(double* p, Quad a) noexcept
    {
        for (int i = 0; i < 4; ++i)
            p[i] = a.v[i];
    }

    static Quad combine(Pair low, Pair high) noexcept { return {{low.v[0], low.v[1], high.v[0], high.v[1]}}; }
    static Pair low(Quad a) noexcept { return {{a.v[0], a.v[1]}}; }
    static Pair high(Quad a) noexcept { return {{a.v[2], a.v[3]}}; }

    template <class V> static V add(V a, V b) noexcept
    {
        for (auto i = 0u; i < sizeof(a.v) / sizeof(double); ++i)
            a.v[i] += b.v[i];
        return a;
    }
    template <class V> static V sub(V a, V b) noexcept
    {
        for (auto i = 0u; i < sizeof(a.v) / sizeof(double); ++i)
            a.v[i] -= b.v[i];
        return a;
    }
    template <class V> static V mul(V a, V b) noexcept
    {
        for (auto i = 0u; i < sizeof(a.v) / sizeof(double); ++i)
            a.v[i] *= b.v[i];
        return a;
    }
    static Pair div(Pair a, Pair b) noexcept { return {{a.v[0] / b.v[0], a.v[1] / b.v[1]}}; }
    // a·b + c and c - a·b
    template <class V> static V mulAdd(V a, V b, V c) noexcept { return add(mul(a, b), c); }
    template <class V> static V negMulAdd(V a, V b, V c) noexcept { return sub(c, mul(a, b)); }
    // As minpd and maxpd: the second operand when the comparison fails, so a NaN in `a` gives `b`.
    static Pair min(Pair a, Pair b) noexcept
    {
        return {{a.v[0] < b.v[0] ? a.v[0] : b.v[0], a.v[1] < b.v[1] ? a.v[1] : b.v[1]}};
    }
    static Pair max(Pair a, Pair b) noexcept
    {
        return {{a.v[0] > b.v[0] ? a.v[0] : b.v[0], a.v[1] > b.v[1] ? a.v[1] : b.v[1]}};
    }

    // 2^-n for t = n + 1.5·2^52 (n an integer, |n| < 1023): the integer sits in t's low mantissa bits, and
    // 1.0's bit pattern minus n·2^52 is 2^-n.
    static Pair twoToMinusN(Pair t) noexcept
    {
        Pair result;
        for (int i = 0; i < 2; ++i)
        {
            std::uint64_t bits = 0;
            std::memcpy(&bits, &t.v[i], sizeof bits);
            bits = 0x3FF0000000000000u - (bits << 52);
            std::memcpy(&result.v[i], &bits, sizeof bits);
        }
        return result;
    }
};
} // namespace
} // namespace ombrel::kernel
