#include "dsp/KnobLaw.h"
#include "dsp/SaturatorChain.h"
#include "DspTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <vector>

namespace ombrel
{
namespace
{
using test::processInBlocks;
using test::ScopedFlushToZero;
using test::sine;

void expectSameSmoother(const ParameterSmoother& actual, const ParameterSmoother& expected)
{
    EXPECT_EQ(actual.current, expected.current);
    EXPECT_EQ(actual.active, expected.active);
    for (std::size_t i = 0; i < expected.values.size(); ++i)
        ASSERT_EQ(actual.values[i], expected.values[i]) << "values[" << i << "]";
}

void expectSameSignal(const std::vector<float>& actual, const std::vector<float>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t n = 0; n < expected.size(); ++n)
        ASSERT_EQ(actual[n], expected[n]) << "sample " << n;
}

// The smoothers run once per chunk and, while moving, write only as many entries as the chunk has base-rate
// samples. Their values after a block therefore record the chunk lengths: the last chunk's ramp in the
// first entries, the earlier chunk's beyond. A smoother fed the expected lengths must end up identical.
TEST(Chunking, HostBlocksAreCutToFitTheWorkingArrays)
{
    struct Case
    {
        double rate;
        int hostSamples;
        std::vector<int> baseChunks; // expected base-rate lengths, in order
    };
    const Case cases[] = {
        {44100.0, 1500, {1024, 476}},
        {22050.0, 512, {1024}},
        {16000.0, 512, {1023, 513}},      // 341 + 171 host samples, three base samples each
        {8000.0, 400, {1020, 1020, 360}}, // 170 + 170 + 60 host samples, six base samples each
        {96000.0, 2048, {1024, 1024}},
        {43.0, 3, {1024, 1024, 1024}}, // raised to 44100 / 1024 Hz: one host sample per chunk
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.rate << " Hz, " << c.hostSamples << " samples");
        SaturatorChain chain;
        chain.prepare(c.rate);
        ParameterSmoother drive = chain.driveSmoother;
        ParameterSmoother level = chain.levelSmoother;

        const float gain = 0.5f;
        const KnobPoint point = knobLaw(gain);
        drive.setTarget((chain.internalRate / 44100.0f) * point.drive);
        level.setTarget(point.level);
        for (const int length : c.baseChunks)
        {
            drive.process(length);
            level.process(length);
        }

        std::vector<float> left = sine(1000.0, c.rate, 0.5, static_cast<std::size_t>(c.hostSamples));
        std::vector<float> right = left;
        processInBlocks(chain, gain, left, &right, c.hostSamples);
        ASSERT_TRUE(drive.active) << "the smoothers must still be moving to record the chunks";
        expectSameSmoother(chain.driveSmoother, drive);
        expectSameSmoother(chain.levelSmoother, level);
    }
}

TEST(Chunking, EmptyBlocksStillApplyTheKnob)
{
    SaturatorChain chain;
    chain.prepare(48000.0);
    std::vector<float> left = sine(1000.0, 48000.0, 0.5, 64);
    std::vector<float> right = left;
    const std::vector<float> original = left;
    float* channels[2] = {left.data(), right.data()};

    for (const int count : {0, -1, -4096})
    {
        const float gain = count == 0 ? 0.25f : 0.75f;
        const ParameterSmoother driveBefore = chain.driveSmoother;
        const ParameterSmoother levelBefore = chain.levelSmoother;
        {
            const ScopedFlushToZero ftz;
            chain.process(gain, channels, 2, count);
        }
        const KnobPoint point = knobLaw(gain);
        EXPECT_EQ(chain.driveSmoother.target, (chain.internalRate / 44100.0f) * point.drive)
            << "count " << count;
        EXPECT_EQ(chain.levelSmoother.target, point.level) << "count " << count;
        // Nothing runs: the smoothers have not stepped and the buffers are untouched.
        EXPECT_EQ(chain.driveSmoother.current, driveBefore.current);
        EXPECT_EQ(chain.levelSmoother.current, levelBefore.current);
        expectSameSignal(left, original);
        expectSameSignal(right, original);
    }
    EXPECT_EQ(chain.saturatorState[0], 0.0f);
    EXPECT_EQ(chain.interpolationFilter.stateChannel0[0].s1, 0.0);
}

TEST(Channels, ASignalOnOneSideLeavesTheOtherExactlySilent)
{
    for (const double rate : {44100.0, 16000.0})
    {
        SCOPED_TRACE(::testing::Message() << rate << " Hz");
        SaturatorChain chain;
        chain.prepare(rate);
        std::vector<float> left = sine(440.0, rate, 0.9, 5000);
        std::vector<float> right(5000, 0.0f);
        processInBlocks(chain, 0.8f, left, &right, 512);
        expectSameSignal(right, std::vector<float>(5000, 0.0f));

        double energy = 0.0;
        for (const float v : left)
            energy += static_cast<double>(v) * v;
        EXPECT_GT(energy, 100.0) << "the left side must carry the signal";
    }
}

TEST(Channels, SwappingTheInputsSwapsTheOutputs)
{
    const std::vector<float> a = sine(220.0, 48000.0, 0.8, 6000);
    const std::vector<float> b = test::noise(6000, 0.5f, 7u);

    SaturatorChain straight;
    straight.prepare(48000.0);
    std::vector<float> straightLeft = a, straightRight = b;
    processInBlocks(straight, 0.6f, straightLeft, &straightRight, 700);

    SaturatorChain swapped;
    swapped.prepare(48000.0);
    std::vector<float> swappedLeft = b, swappedRight = a;
    processInBlocks(swapped, 0.6f, swappedLeft, &swappedRight, 700);

    expectSameSignal(swappedLeft, straightRight);
    expectSameSignal(swappedRight, straightLeft);
}

TEST(Channels, MonoMatchesTheLeftOfStereo)
{
    // In mono the second processing channel still runs, on whatever its working array holds; it must not
    // reach the first.
    for (const double rate : {44100.0, 22050.0, 96000.0})
    {
        SCOPED_TRACE(::testing::Message() << rate << " Hz");
        const std::vector<float> input = sine(330.0, rate, 0.7, 9000);

        SaturatorChain mono;
        mono.prepare(rate);
        std::vector<float> monoOut = input;
        processInBlocks(mono, 0.9f, monoOut, nullptr, 1500);

        SaturatorChain stereo;
        stereo.prepare(rate);
        std::vector<float> left = input;
        std::vector<float> right = test::noise(9000, 1.0f, 3u);
        processInBlocks(stereo, 0.9f, left, &right, 1500);

        expectSameSignal(monoOut, left);
    }
}

// Fault mended: the drive smoother at Gain 0 arrives (its target is small enough for single precision to
// get within 1e-4). Arriving during one-sample blocks used to leave every entry but the first at the zero
// prepare() wrote; the next long block divided by that zero and filled the output with NaN.
TEST(Chunking, LongBlockAfterArrivingDuringShortOnesReadsTheTarget)
{
    SaturatorChain chain;
    chain.prepare(44100.0);
    std::vector<float> single(1, 0.0f);
    int blocks = 0;
    {
        const ScopedFlushToZero ftz;
        float* channels[1] = {single.data()};
        do
        {
            single[0] = 0.25f * std::sin(0.01f * static_cast<float>(blocks));
            chain.process(0.0f, channels, 1, 1);
            ++blocks;
        } while (chain.driveSmoother.active && blocks < 200000);
    }
    ASSERT_FALSE(chain.driveSmoother.active) << "the drive never arrived";
    for (std::size_t i = 0; i < chain.driveSmoother.values.size(); ++i)
        ASSERT_EQ(chain.driveSmoother.values[i], chain.driveSmoother.target) << "values[" << i << "]";

    std::vector<float> block = sine(500.0, 44100.0, 0.5, 1024);
    processInBlocks(chain, 0.0f, block, nullptr, 1024);
    for (std::size_t n = 0; n < block.size(); ++n)
        ASSERT_TRUE(std::isfinite(block[n])) << "sample " << n << " is " << block[n];
}

} // namespace
} // namespace ombrel
