#include "dsp/SaturatorChain.h"
#include "DspTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace ombrel::test
{
namespace
{
using test::processInBlocks;
using test::sine;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

void expectAllFinite(const std::vector<float>& signal)
{
    for (std::size_t n = 0; n < signal.size(); ++n)
        ASSERT_TRUE(std::isfinite(signal[n])) << "sample " << n << " is " << signal[n];
}

void expectAllZero(const std::vector<float>& signal)
{
    for (std::size_t n = 0; n < signal.size(); ++n)
        ASSERT_EQ(signal[n], 0.0f) << "sample " << n;
}

// Rates the chain cannot run at: it outputs silence until prepared again with a usable rate.
TEST(UnusableRates, MakeTheChainSilent)
{
    const double rates[] = {0.0,    -0.0, -48000.0, kNaN, -kNaN, kInf, -kInf, 1.0e300, DBL_MAX,
                            3.5e38, // above the largest float: would round to infinity
                            2.0e7,  // above the highest accepted rate
                            1.0e12};
    for (const double rate : rates)
    {
        SCOPED_TRACE(::testing::Message() << "rate " << rate);
        for (const bool preparedBefore : {false, true})
        {
            SaturatorChain chain;
            if (preparedBefore)
            {
                ASSERT_EQ(chain.prepare(48000.0), 4);
            }
            EXPECT_EQ(chain.prepare(rate), 0);
            EXPECT_EQ(chain.getLatencySamples(), 0);

            std::vector<float> left = sine(1000.0, 48000.0, 0.5, 3000);
            std::vector<float> right = left;
            processInBlocks(chain, 0.75f, left, &right, 1024);
            expectAllZero(left);
            expectAllZero(right);

            EXPECT_EQ(chain.prepare(48000.0), 4);
            std::vector<float> again = sine(1000.0, 48000.0, 0.5, 3000);
            processInBlocks(chain, 0.75f, again, nullptr, 1024);
            expectAllFinite(again);
            EXPECT_GT(peak(again), 0.1) << "a usable rate brings the sound back";
        }
    }
}

TEST(UnusableRates, UnpreparedChainIsSilent)
{
    SaturatorChain chain;
    std::vector<float> left = sine(1000.0, 44100.0, 0.5, 2000);
    std::vector<float> right = left;
    processInBlocks(chain, 0.5f, left, &right, 512);
    expectAllZero(left);
    expectAllZero(right);
}

// Below 44100 / 1024 Hz a host sample repeated to the base rate would no longer fit a chunk: such rates run
// as that one (see RatePlan), and the chain still makes sound.
TEST(LowRates, RunAsTheLowestRateTheChunksHold)
{
    for (const double rate : {1.0e-300, 1.0e-3, 1.0, 20.0, 43.0, 44100.0 / 1024.0})
    {
        SCOPED_TRACE(::testing::Message() << "rate " << rate);
        SaturatorChain chain;
        EXPECT_EQ(chain.prepare(rate), 4);
        EXPECT_EQ(chain.ratePlan().baseFactor, 1024);

        std::vector<float> silence(40, 0.0f);
        std::vector<float> signal = sine(5.0, 43.06640625, 0.5, 40);
        processInBlocks(chain, 0.5f, silence, &signal, 7);
        expectAllZero(silence);
        expectAllFinite(signal);
        EXPECT_GT(peak(signal), 0.01);
    }
}

TEST(HighRates, HighestAcceptedRateRuns)
{
    SaturatorChain chain;
    EXPECT_EQ(chain.prepare(kMaximumHostRate), 0);
    EXPECT_EQ(chain.ratePlan().oversamplingFactor, 1);
    // 20000 samples are 2 ms: the level has only begun to rise, but the signal gets through.
    std::vector<float> signal = sine(1000.0, kMaximumHostRate, 0.5, 20000);
    processInBlocks(chain, 1.0f, signal, nullptr, 4096);
    expectAllFinite(signal);
    EXPECT_GT(peak(signal), 1e-4);
}

// A NaN or infinity in the input would otherwise stay in the filter and saturator states for good. It is
// taken as silence: the output is exactly that of the same signal with zeros in those places.
TEST(NonFiniteInput, IsTakenAsSilence)
{
    const float badValues[] = {std::numeric_limits<float>::quiet_NaN(),
                               std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity()};
    for (const double rate : {44100.0, 16000.0, 192000.0})
    {
        SCOPED_TRACE(::testing::Message() << rate << " Hz");
        const std::vector<float> clean = sine(700.0, rate, 0.6, 6000);
        std::vector<float> zeroed = clean;
        std::vector<float> poisoned = clean;
        const std::size_t places[] = {0, 100, 101, 2047, 5999};
        for (std::size_t i = 0; i < 5; ++i)
        {
            zeroed[places[i]] = 0.0f;
            poisoned[places[i]] = badValues[i % 3];
        }
        std::vector<float> poisonedRight = poisoned;
        std::vector<float> zeroedRight = zeroed;

        SaturatorChain expectedChain;
        expectedChain.prepare(rate);
        processInBlocks(expectedChain, 0.9f, zeroed, &zeroedRight, 500);

        SaturatorChain chain;
        chain.prepare(rate);
        processInBlocks(chain, 0.9f, poisoned, &poisonedRight, 500);

        expectAllFinite(poisoned);
        expectSameSignal(poisoned, zeroed);
        expectSameSignal(poisonedRight, zeroedRight);
    }
}

TEST(NaNGain, CountsAsGainZero)
{
    SaturatorChain nanChain;
    nanChain.prepare(48000.0);
    std::vector<float> nanOut = sine(440.0, 48000.0, 0.5, 4000);
    processInBlocks(nanChain, std::numeric_limits<float>::quiet_NaN(), nanOut, nullptr, 512);

    SaturatorChain zeroChain;
    zeroChain.prepare(48000.0);
    std::vector<float> zeroOut = sine(440.0, 48000.0, 0.5, 4000);
    processInBlocks(zeroChain, 0.0f, zeroOut, nullptr, 512);

    expectSameSignal(nanOut, zeroOut);
}

TEST(FullScale, EveryGainStepStaysFiniteAndBounded)
{
    for (const double rate : {44100.0, 48000.0})
    {
        const std::size_t length = static_cast<std::size_t>(rate / 4.0);
        // A full-scale square wave (hard edges ring through the filters) and full-scale noise.
        std::vector<float> square(length);
        for (std::size_t n = 0; n < length; ++n)
            square[n] = (n / 24) % 2 == 0 ? 1.0f : -1.0f;
        const std::vector<float> noiseInput = test::noise(length, 1.0f, 5u);

        for (int step = 0; step <= 100; ++step)
        {
            const float gain = static_cast<float>(step) / 100.0f;
            SCOPED_TRACE(::testing::Message() << rate << " Hz, gain step " << step);
            std::vector<float> left = square;
            std::vector<float> right = noiseInput;
            SaturatorChain chain;
            chain.prepare(rate);
            processInBlocks(chain, gain, left, &right, 512);
            expectAllFinite(left);
            expectAllFinite(right);
            // Measured: 1.35 at most (44.1 kHz), 1.21 (48 kHz); +6 dBFS leaves room and still catches a
            // runaway level or an unstable state.
            EXPECT_LT(peak(left), 2.0);
            EXPECT_LT(peak(right), 2.0);
        }
    }
}

} // namespace
} // namespace ombrel::test
