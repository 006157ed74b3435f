// The builds of the chain's oversampled loop held to each other where they must agree exactly: the portable
// build and the SSE2 build round every operation the same way (no fused multiply-adds), so they give the same
// output bit for bit; and the instruction-set operations they are made of behave alike on the edge cases the
// kernel meets.

#include "DspTestSupport.h"
#include "dsp/kernel/ChainKernel.h"
#include "dsp/kernel/PortableIsa.h"
#if OMBREL_KERNEL_HAS_X86_BUILDS
#include "dsp/kernel/Sse2Isa.h"
#endif

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace ombrel::test
{
namespace
{
std::uint64_t bitsOf(double x)
{
    std::uint64_t bits = 0;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

#if OMBREL_KERNEL_HAS_X86_BUILDS
using kernel::PortableIsa;
using kernel::Sse2Isa;

// Both lanes of an operation's result, as bits.
struct Lanes
{
    std::uint64_t lane0, lane1;
    bool operator==(const Lanes& other) const { return lane0 == other.lane0 && lane1 == other.lane1; }
};

Lanes lanes(PortableIsa::Pair p)
{
    return {bitsOf(PortableIsa::lane0(p)), bitsOf(PortableIsa::lane1(p))};
}

Lanes lanes(Sse2Isa::Pair p)
{
    return {bitsOf(Sse2Isa::lane0(p)), bitsOf(Sse2Isa::lane1(p))};
}

TEST(InstructionSets, MinAndMaxTreatNaNAlike)
{
    // The kernel clamps the tanh's argument with min and max; a NaN there (it cannot arise from finite
    // input, but must not turn into something different per build) gives the second operand on both.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double values[] = {nan, -nan, inf, -inf, 0.0, -0.0, 1.5, -115.4, 4.9e-324};
    for (const double a : values)
        for (const double b : values)
        {
            SCOPED_TRACE(::testing::Message() << "a " << a << ", b " << b);
            EXPECT_EQ(lanes(PortableIsa::min(PortableIsa::pair(a, b), PortableIsa::pair(b, a))),
                      lanes(Sse2Isa::min(Sse2Isa::pair(a, b), Sse2Isa::pair(b, a))));
            EXPECT_EQ(lanes(PortableIsa::max(PortableIsa::pair(a, b), PortableIsa::pair(b, a))),
                      lanes(Sse2Isa::max(Sse2Isa::pair(a, b), Sse2Isa::pair(b, a))));
        }
}

TEST(InstructionSets, TwoToMinusNOverTheWholeExponentRange)
{
    // t = n + 1.5·2^52 holds n in its low bits; the helper gives 2^-n exactly for every n whose 2^-n is a
    // normal double. The kernel meets |n| <= 116 (its argument is clamped to ±40·2/ln 2).
    constexpr double shift = 6755399441055744.0; // 1.5·2^52
    for (int n = -1022; n <= 1022; ++n)
    {
        const double t = static_cast<double>(n) + shift;
        const double expected = std::ldexp(1.0, -n);
        const auto portable = PortableIsa::twoToMinusN(PortableIsa::pair(t));
        const auto sse2 = Sse2Isa::twoToMinusN(Sse2Isa::pair(t));
        ASSERT_EQ(PortableIsa::lane0(portable), expected) << "n = " << n;
        ASSERT_EQ(Sse2Isa::lane0(sse2), expected) << "n = " << n;
        ASSERT_EQ(lanes(portable), lanes(sse2)) << "n = " << n;
    }
}

TEST(CodePaths, PortableAndSse2BuildsGiveTheSameBits)
{
    struct Case
    {
        double rate;
        float gain;
    };
    // Every oversampling factor and shape of the plan, low and high drive, and a knob that moves.
    const Case cases[] = {{8000, 0.37f},  {22050, 1.0f},  {44100, 0.0f},  {44100, 0.5f},  {48000, 0.01f},
                          {48000, 1.0f},  {64000, 0.73f}, {96000, 0.5f},  {176400, 0.9f}, {192000, 0.2f},
                          {352800, 1.0f}, {11025, 0.66f}, {32000, 0.44f}, {88200, 0.05f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.rate << " Hz, Gain " << c.gain);
        const auto length = static_cast<std::size_t>(c.rate / 10.0);
        // Per build: a signal at the case's Gain, then the next one with the knob moved, so that the
        // smoothers' ramps run through the kernel too.
        std::vector<float> outputs[2][4];
        int run = 0;
        for (const auto path : {SaturatorChain::CodePath::portable, SaturatorChain::CodePath::sse2})
        {
            SaturatorChain chain;
            ASSERT_TRUE(chain.useCodePath(path));
            chain.prepare(c.rate);
            auto* signals = outputs[run++];
            signals[0] = sine(997.0, c.rate, 0.8, length);
            signals[1] = noise(length, 0.5f, 7);
            signals[2] = sine(61.0, c.rate, 0.9, length);
            signals[3] = noise(length, 1.0f, 8);
            processInBlocks(chain, c.gain, signals[0], &signals[1], 257);
            processInBlocks(chain, 1.0f - c.gain, signals[2], &signals[3], 100);
        }
        for (int signal = 0; signal < 4; ++signal)
            for (std::size_t n = 0; n < length; ++n)
                ASSERT_EQ(bitsOf(outputs[0][signal][n]), bitsOf(outputs[1][signal][n]))
                    << (signal < 2 ? "first" : "second") << " signal, channel " << signal % 2 << ", sample "
                    << n << ": portable " << outputs[0][signal][n] << ", SSE2 " << outputs[1][signal][n];
    }
}
#else
TEST(CodePaths, PortableAndSse2BuildsGiveTheSameBits)
{
    GTEST_SKIP() << "this program holds no SSE2 build (not x86-64)";
}
#endif

} // namespace
} // namespace ombrel::test
