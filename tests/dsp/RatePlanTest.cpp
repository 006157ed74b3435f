#include "dsp/RatePlan.h"
#include "dsp/SaturatorDesign.h"
#include "dsp/SaturatorChain.h"
#include "DspTestSupport.h"
#include "filters/EllipticDesign.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstddef>
#include <cstddef>
#include <vector>

namespace ombrel::test
{
namespace
{
struct PlanCase
{
    double host;
    int baseFactor;
    float baseRate;
    int oversampling;
    float internalRate;
    double passband; // Hz, to 0.1 Hz
    double stopband; // Hz, to 0.1 Hz
    std::size_t sections;
    int latency;
    int impulsePeak; // host samples from an impulse in to the output's largest sample, measured
};

// The design's table, with the order of the filter it leads to and where an impulse comes out. The
// reported latency is the design's fixed 4 samples while oversampling; the impulse peaks up to two samples
// later at 44.1 to 96 kHz, as the saturator's 6 kHz one-pole adds its own delay to the filters'.
const PlanCase kPlans[] = {
    {8000, 6, 48000, 4, 192000, 21768.7, 23998.9, 7, 4, 1},
    {11025, 4, 44100, 4, 176400, 20000.0, 22049.0, 7, 4, 2},
    {16000, 3, 48000, 4, 192000, 21768.7, 23998.9, 7, 4, 2},
    {22050, 2, 44100, 4, 176400, 20000.0, 22049.0, 7, 4, 3},
    {32000, 2, 64000, 3, 192000, 29024.9, 31998.5, 7, 4, 3},
    {44000, 2, 88000, 3, 264000, 39909.3, 43998.0, 7, 4, 3},
    {44100, 1, 44100, 4, 176400, 20000.0, 22049.0, 7, 4, 6},
    {48000, 1, 48000, 4, 192000, 21768.7, 23998.9, 7, 4, 6},
    {64000, 1, 64000, 3, 192000, 29024.9, 31998.5, 7, 4, 6},
    {88200, 1, 88200, 2, 176400, 40000.0, 44098.0, 6, 4, 5},
    {96000, 1, 96000, 2, 192000, 43537.4, 47997.8, 6, 4, 5},
    {176400, 1, 176400, 1, 176400, 80000.0, 88196.0, 1, 0, 1},
    {192000, 1, 192000, 1, 192000, 87074.8, 95995.6, 1, 0, 1},
    {352800, 1, 352800, 1, 352800, 160000.0, 176392.0, 1, 0, 1},
};

TEST(RatePlan, EveryHostRateOfTheDesign)
{
    for (const PlanCase& c : kPlans)
    {
        SCOPED_TRACE(::testing::Message() << "host rate " << c.host);
        const RatePlan plan = planFor(c.host);
        ASSERT_TRUE(plan.usable);
        EXPECT_EQ(plan.hostRate, static_cast<float>(c.host));
        EXPECT_EQ(plan.baseFactor, c.baseFactor);
        EXPECT_EQ(plan.baseRate, c.baseRate);
        EXPECT_EQ(plan.oversamplingFactor, c.oversampling);
        EXPECT_EQ(plan.internalRate, c.internalRate);
        EXPECT_NEAR(plan.passbandEdge, c.passband, 0.05);
        EXPECT_NEAR(plan.stopbandEdge, c.stopband, 0.05);
        EXPECT_EQ(plan.latencySamples, c.latency);
        // 2π·6000 / internal rate; 10 Hz one-pole at the base rate; in double for comparison.
        EXPECT_NEAR(plan.cutoffCoefficient, 2.0 * test::kPi * 6000.0 / static_cast<double>(c.internalRate),
                    1e-8);
        EXPECT_NEAR(plan.dcCoefficient,
                    1.0 - std::exp(-2.0 * test::kPi * 10.0 / static_cast<double>(c.baseRate)), 1.2e-7);

        const std::vector<BiquadSection> design =
            designLowpass(design::antiAliasSpec(plan.internalRate, plan.passbandEdge, plan.stopbandEdge));
        EXPECT_EQ(design.size(), c.sections);
    }
}

TEST(RatePlan, LowRatesRunAsTheLowestTheChunksHold)
{
    // Below 44100 / 1024 Hz a host sample repeated to the base rate would no longer fit a chunk.
    for (const double rate : {1.0e-300, 1.0e-3, 1.0, 20.0, 43.0, 44100.0 / 1024.0})
    {
        SCOPED_TRACE(::testing::Message() << "rate " << rate);
        const RatePlan plan = planFor(rate);
        EXPECT_TRUE(plan.usable);
        EXPECT_EQ(plan.hostRate, 43.06640625f);
        EXPECT_EQ(plan.baseFactor, 1024);
        EXPECT_EQ(plan.baseRate, 44100.0f);
        EXPECT_EQ(plan.internalRate, 176400.0f);
        EXPECT_EQ(plan.latencySamples, 4);
    }
    // Just above the lowest rate the repetition is still at most 1024.
    EXPECT_EQ(planFor(43.1).baseFactor, 1024);
    EXPECT_EQ(planFor(44.0).baseFactor, 1003);
}

// An impulse at low level and Gain 0 (where the saturator is nearly linear) peaks where the table says.
TEST(RatePlan, ImpulsePeaksWhereTheTableSays)
{
    for (const PlanCase& c : kPlans)
    {
        SCOPED_TRACE(::testing::Message() << "host rate " << c.host);
        SaturatorChain chain;
        EXPECT_EQ(chain.prepare(c.host), c.latency);
        // Two seconds of silence first: the smoothers have settled.
        std::vector<float> silence(static_cast<std::size_t>(2.0 * c.host), 0.0f);
        test::processInBlocks(chain, 0.0f, silence, nullptr, 512);

        constexpr std::size_t kAt = 10;
        std::vector<float> impulse(256, 0.0f);
        impulse[kAt] = 0.01f;
        test::processInBlocks(chain, 0.0f, impulse, nullptr, 256);
        std::size_t peak = 0;
        for (std::size_t n = 0; n < impulse.size(); ++n)
            if (std::fabs(impulse[n]) > std::fabs(impulse[peak]))
                peak = n;
        EXPECT_EQ(static_cast<int>(peak - kAt), c.impulsePeak);
        EXPECT_GT(impulse[peak], 0.0f) << "the impulse keeps its polarity";
    }
}

// The one-pole's closed form, the level, the filters' flat passband and the DC blocker: a small sine
// comes out with the magnitude they give together. At -60 dBFS and Gain 0.5 the saturator is linear with
// slope 1 - tanh²(0.06).
TEST(RatePlan, SmallSignalResponseIsTheOnePoles)
{
    constexpr double kSlope = 1.0 - 0.0599281006 * 0.0599281006;
    constexpr double kLevel = 3.951; // level table at Gain 0.5
    for (const double rate : {44100.0, 48000.0, 64000.0, 96000.0, 192000.0})
        for (const double frequency : {100.0, 1000.0, 5000.0, 10000.0, 15000.0, 19000.0})
        {
            SCOPED_TRACE(::testing::Message() << rate << " Hz, tone at " << frequency << " Hz");
            SaturatorChain chain;
            chain.prepare(rate);
            const RatePlan& plan = chain.ratePlan();
            const auto settle = static_cast<std::size_t>(3.0 * rate);
            const auto measure = static_cast<std::size_t>(rate); // one second: whole periods of every tone
            std::vector<float> signal = test::sine(frequency, rate, 1.0e-3, settle + measure);
            test::processInBlocks(chain, 0.5f, signal, nullptr, 512);
            const double measured =
                test::amplitudeAt(signal.data() + settle, measure, frequency, rate) / 1.0e-3;

            // One-pole (input -u, output v) at the internal rate, slope s in its feedback:
            // V/U = -(k/2)(1 + s z^-1) / (d - s(2 - d) z^-1), d = 1 + k/2.
            const double k = static_cast<double>(plan.cutoffCoefficient);
            const double d = 1.0 + 0.5 * k;
            const std::complex<double> zi =
                std::polar(1.0, -2.0 * test::kPi * frequency / static_cast<double>(plan.internalRate));
            const double onePole = std::abs(0.5 * k * (1.0 + kSlope * zi) / (d - kSlope * (2.0 - d) * zi));
            // DC blocker at the base rate: (1 - c)(1 - z^-1) / (1 - (1 - c) z^-1).
            const double c = static_cast<double>(plan.dcCoefficient);
            const std::complex<double> zb =
                std::polar(1.0, -2.0 * test::kPi * frequency / static_cast<double>(plan.baseRate));
            const double dcBlocker = std::abs((1.0 - c) * (1.0 - zb) / (1.0 - (1.0 - c) * zb));
            const double expected = kLevel * onePole * dcBlocker;

            // 0.03 dB: both filters' 0.01 dB ripple, and the level settling a few 1e-4 short of its target.
            EXPECT_NEAR(20.0 * std::log10(measured / expected), 0.0, 0.03)
                << "measured " << measured << ", expected " << expected;
        }
}

// After a Gain step the level moves to its new value with the smoothers' time constant, in host seconds
// oversamplingFactor / (10π): 127 ms at ×4, 95 ms at ×3, 64 ms at ×2, 32 ms at ×1.
TEST(RatePlan, GainChangeSettlesWithTheSmoothersTimeConstant)
{
    for (const double rate : {44100.0, 64000.0, 96000.0, 192000.0})
    {
        SCOPED_TRACE(::testing::Message() << rate << " Hz");
        SaturatorChain chain;
        chain.prepare(rate);
        const double timeConstant = chain.ratePlan().oversamplingFactor / (10.0 * test::kPi);
        constexpr double kTone = 1000.0;
        constexpr double kAmplitude = 1.0e-3; // small: the output follows the level, not the drive

        // One continuous tone: four seconds at Gain 0, then four with the knob turned fully up.
        const auto half = static_cast<std::size_t>(4.0 * rate);
        const std::vector<float> tone = test::sine(kTone, rate, kAmplitude, 2 * half);
        std::vector<float> before(tone.begin(), tone.begin() + static_cast<std::ptrdiff_t>(half));
        std::vector<float> after(tone.begin() + static_cast<std::ptrdiff_t>(half), tone.end());
        test::processInBlocks(chain, 0.0f, before, nullptr, 512);
        test::processInBlocks(chain, 1.0f, after, nullptr, 512);

        const auto period = static_cast<std::size_t>(rate / kTone);
        auto amplitudeAt = [&](const std::vector<float>& signal, std::size_t start, std::size_t length)
        { return test::amplitudeAt(signal.data() + start, length, kTone, rate); };
        const double from = amplitudeAt(before, half - 20 * period, 20 * period);
        const double to = amplitudeAt(after, half - 20 * period, 20 * period);
        ASSERT_GT(to, 5.0 * from);

        // The first period whose amplitude has covered 1 - 1/e of the way.
        const double threshold = from + (1.0 - std::exp(-1.0)) * (to - from);
        std::size_t crossing = 0;
        while (crossing + period < after.size() && amplitudeAt(after, crossing, period) < threshold)
            crossing += period / 4;
        const double seconds = static_cast<double>(crossing + period / 2) / rate;
        EXPECT_NEAR(seconds, timeConstant, 0.05 * timeConstant);
    }
}

} // namespace
} // namespace ombrel::test
