#include "dsp/KnobLaw.h"
#include "dsp/SaturatorChain.h"
#include "DspTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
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

// The block step written out literally, one channel after the other, with its own smoothers, filters and
// states; only the plan (checked by the rate-plan tests) is taken from a prepared chain. The chain runs the
// channels side by side and must still match it bit for bit.
class LiteralChain
{
public:
    explicit LiteralChain(const SaturatorChain& prepared) : plan(prepared)
    {
        drive.prepare(plan.internalRate);
        level.prepare(plan.internalRate);
        const auto pass = static_cast<float>(plan.interpolationFilter.passbandFrequency);
        const auto stop = static_cast<float>(plan.interpolationFilter.stopbandFrequency);
        interpolation.prepare(plan.internalRate, pass, stop);
        decimation.prepare(plan.internalRate, pass, stop);
        frames[0].assign(plan.oversamplingFactor, 0.0f);
        frames[1].assign(plan.oversamplingFactor, 0.0f);
    }

    void process(float gain, float* const* channels, int numChannels, int numSamples)
    {
        const KnobPoint point = knobLaw(gain);
        drive.setTarget((plan.internalRate / 44100.0f) * point.drive);
        level.setTarget(point.level);
        const int b = plan.baseFactor;
        std::vector<float> working[2] = {std::vector<float>(1024, 0.0f), std::vector<float>(1024, 0.0f)};
        for (int pos = 0; pos < numSamples;)
        {
            const int hostCount = std::min(numSamples - pos, 1024 / b);
            const int baseCount = hostCount * b;
            for (int ch = 0; ch < numChannels; ++ch)
                for (int k = 0; k < hostCount; ++k)
                    for (int j = 0; j < b; ++j)
                        at(working[ch], k * b + j) = channels[ch][pos + k];
            drive.process(baseCount);
            level.process(baseCount);
            for (int ch = 0; ch < 2; ++ch)
                saturate(ch, working[ch], baseCount);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < baseCount; ++i)
                {
                    float& y = at(working[ch], i);
                    dc[ch] = (y - dc[ch]) * plan.dcCoefficient + dc[ch];
                    y = y - dc[ch];
                }
            for (int ch = 0; ch < numChannels; ++ch)
                for (int k = 0; k < hostCount; ++k)
                    channels[ch][pos + k] = at(working[ch], k * b);
            pos += hostCount;
        }
    }

private:
    static float& at(std::vector<float>& v, int i) { return v[static_cast<std::size_t>(i)]; }

    void saturate(int ch, std::vector<float>& x, int count)
    {
        const float k = plan.cutoffCoefficient;
        const float c = static_cast<float>(plan.oversamplingFactor);
        for (int i = 0; i < count; ++i)
        {
            const float g = drive.values[static_cast<std::size_t>(i)];
            const float h = level.values[static_cast<std::size_t>(i)];
            for (std::size_t r = 0; r < plan.oversamplingFactor; ++r)
            {
                const float in = r == 0 ? c * at(x, i) : 0.0f;
                const auto u = static_cast<float>(interpolation.processSample(ch, static_cast<double>(in)));
                const float v = ((-k * u) * 0.5f + z[ch]) / (k * 0.5f + 1.0f);
                const float w = (v + v) - z[ch];
                z[ch] = (std::tanh(w * g + plan.bias) - plan.biasOffset) / g;
                frames[ch][r] = static_cast<float>(decimation.processSample(ch, static_cast<double>(v * h)));
            }
            at(x, i) = -frames[ch][0];
        }
    }

    const SaturatorChain& plan;
    ParameterSmoother drive;
    ParameterSmoother level;
    AntiAliasFilter interpolation;
    AntiAliasFilter decimation;
    std::vector<float> frames[2];
    float z[2] = {0.0f, 0.0f};
    float dc[2] = {0.0f, 0.0f};
};

TEST(BlockStep, MatchesTheLiteralOneChannelAtATimeRendering)
{
    // Odd block sizes, Gain moving between blocks so that the smoothers ramp across chunk boundaries.
    const int blockSizes[] = {1500, 37, 700, 1, 4096};
    const float gains[] = {0.2f, 0.9f, 0.9f, 0.45f, 1.0f};
    for (const double rate : {8000.0, 16000.0, 44000.0, 44100.0, 96000.0, 192000.0})
        for (const int numChannels : {1, 2})
        {
            SCOPED_TRACE(::testing::Message() << rate << " Hz, " << numChannels << " channel(s)");
            SaturatorChain chain;
            chain.prepare(rate);
            LiteralChain literal(chain);
            for (int block = 0; block < 5; ++block)
            {
                const std::size_t size = static_cast<std::size_t>(blockSizes[block]);
                std::vector<float> left = test::noise(size, 0.9f, static_cast<std::uint32_t>(block + 1));
                std::vector<float> right = sine(250.0, rate, 0.6, size);
                std::vector<float> expectedLeft = left, expectedRight = right;
                float* expected[2] = {expectedLeft.data(), expectedRight.data()};
                {
                    const ScopedFlushToZero ftz;
                    literal.process(gains[block], expected, numChannels, blockSizes[block]);
                }
                processInBlocks(chain, gains[block], left, numChannels == 2 ? &right : nullptr,
                                blockSizes[block]);
                SCOPED_TRACE(::testing::Message() << "block " << block);
                expectSameSignal(left, expectedLeft);
                expectSameSignal(right, expectedRight);
            }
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
