// The processor running the signal chain as a host drives it: latency reporting, real-time safety and
// what comes out.

#include "plugin/OmbrelAudioProcessor.h"
#include "tests/support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <xmmintrin.h>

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

void setGain(OmbrelAudioProcessor& p, float plain)
{
    auto* g = p.apvts.getParameter("Gain");
    g->setValueNotifyingHost(g->convertTo0to1(plain));
}

void useLayout(OmbrelAudioProcessor& p, int channels)
{
    juce::AudioProcessor::BusesLayout layout;
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    layout.inputBuses.add(set);
    layout.outputBuses.add(set);
    ASSERT_TRUE(p.setBusesLayout(layout));
}

void fillSine(juce::AudioBuffer<float>& b, double rate, double frequency, float amplitude, int offset = 0)
{
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample(ch, i,
                        amplitude * static_cast<float>(std::sin(2.0 * juce::MathConstants<double>::pi *
                                                                frequency * (offset + i) / rate)));
}
} // namespace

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
    const double rates[] = {8000,  11025, 16000, 22050, 32000,  44000,  44100,
                            48000, 64000, 88200, 96000, 176400, 192000, 352800};
    const int blockSizes[] = {1, 64, 512, 1500, 4096};

    for (int channels : {1, 2})
        for (double rate : rates)
            for (int blockSize : blockSizes)
            {
                OmbrelAudioProcessor p;
                useLayout(p, channels);
                setGain(p, 0.8f);
                p.prepareToPlay(rate, blockSize);

                juce::AudioBuffer<float> buffer(channels, blockSize);
                juce::MidiBuffer midi;
                std::size_t allocations = 0, locks = 0;
                for (int block = 0; block < 4; ++block)
                {
                    fillSine(buffer, rate, 440.0, 0.5f, block * blockSize);
                    const ombrel::test::RealtimeGuard guard;
                    p.processBlock(buffer, midi);
                    allocations += guard.allocations();
                    locks += guard.locks();
                }
                EXPECT_EQ(allocations, 0u)
                    << channels << " channels at " << rate << " Hz, blocks of " << blockSize;
                EXPECT_EQ(locks, 0u) << channels << " channels at " << rate << " Hz, blocks of " << blockSize;
            }
}

TEST(Chain, TheGuardSeesAllocationsAndLocks)
{
    // The guard itself must catch what it is there to catch.
    std::size_t allocations = 0, locks = 0;
    {
        const ombrel::test::RealtimeGuard guard;
        juce::MemoryBlock block(1000);
        juce::CriticalSection lock;
        const juce::ScopedLock scoped(lock);
        allocations = guard.allocations();
        locks = guard.locks();
    }
    EXPECT_GE(allocations, 1u);
    EXPECT_GE(locks, 1u);
}

TEST(Chain, FlushesDenormalsOnlyDuringTheCall)
{
    OmbrelAudioProcessor p;
    p.prepareToPlay(48000, 64);
    juce::AudioBuffer<float> buffer(2, 64);
    buffer.clear();
    juce::MidiBuffer midi;

    const auto before = _mm_getcsr();
    p.processBlock(buffer, midi);
    EXPECT_EQ(_mm_getcsr(), before) << "the caller's floating-point mode is restored";
}

TEST(Chain, SaturatesTheSignalAtEveryUsualRate)
{
    for (double rate : {44100.0, 48000.0, 96000.0, 192000.0})
    {
        OmbrelAudioProcessor p;
        setGain(p, 0.7f);
        p.prepareToPlay(rate, 512);
        juce::MidiBuffer midi;

        // Let the smoothers and filters settle, then compare one block with its input.
        juce::AudioBuffer<float> buffer(2, 512);
        double difference = 0, energy = 0;
        for (int block = 0; block < 200; ++block)
        {
            fillSine(buffer, rate, 220.0, 0.5f, block * 512);
            juce::AudioBuffer<float> input(buffer);
            p.processBlock(buffer, midi);
            for (int i = 0; i < 512; ++i)
            {
                const float y = buffer.getSample(0, i);
                ASSERT_TRUE(std::isfinite(y));
                if (block == 199)
                {
                    difference += std::abs(y - input.getSample(0, i));
                    energy += std::abs(input.getSample(0, i));
                }
            }
        }
        EXPECT_GT(difference / energy, 0.1) << rate << " Hz: the output must not be the input passed through";
    }
}

TEST(Chain, SilenceInGivesExactSilenceOut)
{
    for (double rate : {44100.0, 48000.0, 16000.0, 192000.0})
        for (float gain : {0.0f, 0.5f, 1.0f})
        {
            OmbrelAudioProcessor p;
            setGain(p, gain);
            p.prepareToPlay(rate, 333);
            juce::AudioBuffer<float> buffer(2, 333);
            juce::MidiBuffer midi;
            for (int block = 0; block < 20; ++block)
            {
                buffer.clear();
                p.processBlock(buffer, midi);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < 333; ++i)
                        ASSERT_EQ(buffer.getSample(ch, i), 0.0f)
                            << rate << " Hz, gain " << gain << ", block " << block << ", sample " << i;
            }
        }
}

TEST(Chain, HandsTheChainTheGainOfEachBlock)
{
    // The processor is a shell around the chain: with "Gain" changed between blocks (and once in a block of
    // no samples, which still counts), its output is the chain's, fed the same value per block.
    const float gains[] = {1.0f, 0.0f, 0.37f, 0.37f, 0.8f};
    const int sizes[] = {512, 0, 300, 1024, 64};

    OmbrelAudioProcessor p;
    p.prepareToPlay(48000, 1024);
    ombrel::SaturatorChain chain;
    chain.prepare(48000);
    juce::MidiBuffer midi;
    int position = 0;
    for (int block = 0; block < 5; ++block)
    {
        juce::AudioBuffer<float> buffer(2, sizes[block]);
        fillSine(buffer, 48000, 440.0, 0.5f, position);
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
