// How the chain treats the host's blocks and channels. That every block size and chunking gives the
// design's output is the reference table's job (ChainAccuracyTest); these are the properties around it.

#include "dsp/SaturatorChain.h"
#include "DspTestSupport.h"
#include "tests/reference/ReferenceChain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace ombrel::test
{
namespace
{
using test::processInBlocks;
using test::ScopedFlushToZero;
using test::sine;

TEST(Blocks, EmptyBlocksLeaveTheBuffersAndTheSoundAlone)
{
    const std::vector<float> input = sine(1000.0, 48000.0, 0.5, 2048);

    SaturatorChain plain;
    plain.prepare(48000.0);
    std::vector<float> expected = input;
    processInBlocks(plain, 0.75f, expected, nullptr, 512);

    SaturatorChain chain;
    chain.prepare(48000.0);
    std::vector<float> untouched = input;
    float* channels[2] = {untouched.data(), untouched.data()};
    for (const int count : {0, -1, -4096})
    {
        const ScopedFlushToZero ftz;
        chain.process(0.75f, channels, 2, count);
    }
    expectSameSignal(untouched, input);
    processInBlocks(chain, 0.75f, untouched, nullptr, 512);
    expectSameSignal(untouched, expected);
}

TEST(Channels, ASignalOnOneSideLeavesTheOtherExactlySilent)
{
    for (const SaturatorChain::CodePath path : test::supportedCodePaths())
        for (const double rate : {44100.0, 16000.0, 96000.0, 192000.0})
        {
            SCOPED_TRACE(::testing::Message() << test::nameOf(path) << ", " << rate << " Hz");
            SaturatorChain chain;
            ASSERT_TRUE(chain.useCodePath(path));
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
    for (const SaturatorChain::CodePath path : test::supportedCodePaths())
    {
        SCOPED_TRACE(test::nameOf(path));
        SaturatorChain straight;
        ASSERT_TRUE(straight.useCodePath(path));
        straight.prepare(48000.0);
        std::vector<float> straightLeft = a, straightRight = b;
        processInBlocks(straight, 0.6f, straightLeft, &straightRight, 700);

        SaturatorChain swapped;
        ASSERT_TRUE(swapped.useCodePath(path));
        swapped.prepare(48000.0);
        std::vector<float> swappedLeft = b, swappedRight = a;
        processInBlocks(swapped, 0.6f, swappedLeft, &swappedRight, 700);

        expectSameSignal(swappedLeft, straightRight);
        expectSameSignal(swappedRight, straightLeft);
    }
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

// Preparing again (a new rate, or the same) restarts the filters and the smoothers from their targets
// and keeps the saturator's and the DC blocker's states: the output goes on as the design's does.
TEST(Blocks, PreparingAgainMidStreamFollowsTheDesign)
{
    const double rates[] = {44100.0, 48000.0, 96000.0, 96000.0, 16000.0, 192000.0};
    SaturatorChain chain;
    test::DoubleReferenceChain reference;
    std::uint32_t seed = 5;
    for (const double rate : rates)
    {
        SCOPED_TRACE(::testing::Message() << rate << " Hz");
        EXPECT_EQ(chain.prepare(rate), reference.prepare(rate));
        std::vector<float> left = test::noise(3000, 0.7f, seed++);
        std::vector<float> right = sine(300.0, rate, 0.5, 3000);
        std::vector<float> expectedLeft = left, expectedRight = right;
        processInBlocks(chain, 0.8f, left, &right, 512);
        processInBlocks(reference, 0.8f, expectedLeft, &expectedRight, 512);
        for (std::size_t n = 0; n < left.size(); ++n)
        {
            ASSERT_NEAR(left[n], expectedLeft[n], 2.5e-7) << "sample " << n;
            ASSERT_NEAR(right[n], expectedRight[n], 2.5e-7) << "sample " << n;
        }
    }
}

// reset() clears every signal state: silence right after it is exactly silent, where without it the
// filters and the DC blocker would still ring out.
TEST(Blocks, ResetStartsFromSilence)
{
    for (const bool reset : {false, true})
    {
        SaturatorChain chain;
        chain.prepare(48000.0);
        std::vector<float> loud = test::noise(4800, 1.0f, 11u);
        processInBlocks(chain, 1.0f, loud, nullptr, 512);
        if (reset)
            chain.reset();
        std::vector<float> silence(4800, 0.0f);
        processInBlocks(chain, 1.0f, silence, nullptr, 512);
        const bool allZero = std::all_of(silence.begin(), silence.end(), [](float v) { return v == 0.0f; });
        EXPECT_EQ(allZero, reset) << (reset ? "after reset" : "without reset");
    }
}

// An idle smoother's values must all hold its target: a long block after the drive arrived during
// one-sample blocks reads values no short block wrote. At Gain 0 and 44.1 kHz the drive arrives after
// about 34000 base-rate samples.
TEST(Blocks, LongBlockAfterTheDriveArrivesDuringShortOnesStaysFinite)
{
    SaturatorChain chain;
    chain.prepare(44100.0);
    std::vector<float> shortBlocks = sine(100.0, 44100.0, 0.25, 40000);
    processInBlocks(chain, 0.0f, shortBlocks, nullptr, 1);

    std::vector<float> block = sine(500.0, 44100.0, 0.5, 1024);
    processInBlocks(chain, 0.0f, block, nullptr, 1024);
    for (std::size_t n = 0; n < block.size(); ++n)
        ASSERT_TRUE(std::isfinite(block[n])) << "sample " << n << " is " << block[n];
    EXPECT_GT(*std::max_element(block.begin(), block.end()), 0.1f);
}

TEST(CodePaths, TheFastestSupportedOneRunsByDefault)
{
    const SaturatorChain chain;
    EXPECT_EQ(chain.codePath(), SaturatorChain::fastestCodePath());
    EXPECT_TRUE(SaturatorChain::supports(chain.codePath()));
    EXPECT_TRUE(SaturatorChain::supports(SaturatorChain::CodePath::portable));
#if defined(__x86_64__)
    EXPECT_TRUE(SaturatorChain::supports(SaturatorChain::CodePath::sse2));
#endif
    std::printf("this processor runs the %s build\n", test::nameOf(chain.codePath()));
}

} // namespace
} // namespace ombrel::test
