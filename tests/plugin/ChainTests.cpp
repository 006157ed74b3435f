// The processor around the signal chain, as a host drives it: what it reports, what it hands the chain,
// and what it guarantees on the audio thread. The chain's own sound is tested in tests/dsp.

#include "plugin/OmbrelAudioProcessor.h"
#include "tests/support/HostRates.h"
#include "tests/support/ProcessorHelpers.h"
#include "tests/support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <xmmintrin.h>

namespace ombrel::test
{
namespace
{
struct LatencyListener : juce::AudioProcessorListener
{
    int latencyChanges = 0;
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
    {
        latencyChanges += details.latencyChanged ? 1 : 0;
    }
};

TEST(Chain, ReportsItsLatencyOncePerChange)
{
    struct Case
    {
        double rate;
        int latency;
    };
    const Case cases[] = {{44100, 4}, {48000, 4},  {96000, 4}, {22050, 4},
                          {16000, 4}, {176400, 0}, {192000, 0}};

    OmbrelAudioProcessor p;
    LatencyListener listener;
    p.addListener(&listener);
    int previous = p.getLatencySamples();

    for (const auto& c : cases)
    {
        listener.latencyChanges = 0;
        p.prepareToPlay(c.rate, 512);
        p.prepareToPlay(c.rate, 256); // the same rate again
        EXPECT_EQ(p.getLatencySamples(), c.latency) << c.rate;
        EXPECT_EQ(listener.latencyChanges, c.latency != previous ? 1 : 0) << c.rate;
        previous = c.latency;
    }
    p.removeListener(&listener);
}

TEST(Chain, ProcessBlockNeitherAllocatesNorLocks)
{
    const int blockSizes[] = {1, 64, 512, 1500, 4096};

    for (int channels : {1, 2})
        for (double rate : test::kHostRates)
            for (int blockSize : blockSizes)
            {
                OmbrelAudioProcessor p;
                ASSERT_TRUE(useChannels(p, channels));
                setGain(p, 0.8f);
                p.prepareToPlay(rate, blockSize);

                juce::AudioBuffer<float> buffer(channels, blockSize);
                juce::MidiBuffer midi;
                std::size_t allocations = 0, locks = 0;
                for (int block = 0; block < 4; ++block)
                {
                    fillSine(buffer, rate, 440.0, 0.5, block * blockSize);
                    const RealtimeGuard guard;
                    p.processBlock(buffer, midi);
                    allocations += guard.allocations();
                    locks += guard.locks();
                }
                EXPECT_EQ(allocations, 0u)
                    << channels << " channels at " << rate << " Hz, blocks of " << blockSize;
                EXPECT_EQ(locks, 0u) << channels << " channels at " << rate << " Hz, blocks of " << blockSize;
            }
}

// Subnormal input counts as zero during the call (denormals-are-zero), so it gives exact silence; the
// caller's floating-point mode is back afterwards.
TEST(Chain, FlushesDenormalsOnlyDuringTheCall)
{
    OmbrelAudioProcessor p;
    p.prepareToPlay(48000, 64);
    juce::AudioBuffer<float> buffer(2, 64);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 64; ++i)
            buffer.setSample(ch, i, (i % 2 == 0 ? 1.0f : -1.0f) * FLT_MIN * 0.25f);
    juce::MidiBuffer midi;

    const auto before = _mm_getcsr();
    p.processBlock(buffer, midi);
    EXPECT_EQ(_mm_getcsr(), before) << "the caller's floating-point mode is restored";
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(buffer.getSample(ch, i), 0.0f) << "channel " << ch << ", sample " << i;
}

TEST(Chain, HandsTheChainTheGainOfEachBlock)
{
    // The processor is a shell around the chain: with "Gain" changed between blocks (and once in a block of
    // no samples, which still counts), its output is the chain's, fed the same value per block.
    const float gains[] = {1.0f, 0.0f, 0.37f, 0.37f, 0.8f};
    const int sizes[] = {512, 0, 300, 1024, 64};

    OmbrelAudioProcessor p;
    p.prepareToPlay(48000, 1024);
    SaturatorChain chain;
    chain.prepare(48000);
    juce::MidiBuffer midi;
    int position = 0;
    for (int block = 0; block < 5; ++block)
    {
        juce::AudioBuffer<float> buffer(2, sizes[block]);
        fillSine(buffer, 48000, 440.0, 0.5, position);
        juce::AudioBuffer<float> expected(buffer);
        setGain(p, gains[block]);
        p.processBlock(buffer, midi);
        {
            const juce::ScopedNoDenormals noDenormals;
            chain.process(gains[block], expected.getArrayOfWritePointers(), 2, sizes[block]);
        }
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < sizes[block]; ++i)
                ASSERT_EQ(buffer.getSample(ch, i), expected.getSample(ch, i))
                    << "block " << block << ", sample " << i;
        position += sizes[block];
    }
}
} // namespace
} // namespace ombrel::test
