// The offline engine against the plug-in's processor, driven as a host drives it: as a host (no settling)
// they agree bit for bit; settled, the engine gives what the processor gives after a host has played it
// silence until its knob came to rest (to the bit where both run the same build of the chain's loop).

#include "engine/KnobSteps.h"
#include "engine/OfflineEngine.h"
#include "plugin/OmbrelAudioProcessor.h"
#include "tests/support/ProcessorHelpers.h"

#include <gtest/gtest.h>

namespace ombrel::test
{
namespace
{
// The processor over `input` in host blocks, after `leadIn` samples of silence in the same blocks.
juce::AudioBuffer<float> hostRender(const juce::AudioBuffer<float>& input, double rate, float gain, int block,
                                    int leadIn)
{
    OmbrelAudioProcessor p;
    EXPECT_TRUE(useChannels(p, input.getNumChannels()));
    setGain(p, gain);
    p.setRateAndBufferSizeDetails(rate, block);
    p.prepareToPlay(rate, block);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> silence(input.getNumChannels(), block);
    for (int done = 0; done < leadIn; done += block)
    {
        silence.clear();
        p.processBlock(silence, midi);
    }
    juce::AudioBuffer<float> output(input);
    for (int pos = 0; pos < output.getNumSamples(); pos += block)
    {
        juce::AudioBuffer<float> view(output.getArrayOfWritePointers(), output.getNumChannels(), pos,
                                      std::min(block, output.getNumSamples() - pos));
        p.processBlock(view, midi);
    }
    return output;
}

juce::AudioBuffer<float> engineRender(const juce::AudioBuffer<float>& input, double rate, int step, int block,
                                      bool settle)
{
    engine::Settings settings;
    settings.sampleRate = rate;
    settings.channels = input.getNumChannels();
    settings.knobStep = step;
    settings.blockSize = block;
    settings.settle = settle;
    settings.compensateLatency = false;
    juce::AudioBuffer<float> output(input);
    engine::renderSignal(settings, output.getArrayOfReadPointers(), output.getArrayOfWritePointers(),
                         static_cast<std::size_t>(output.getNumSamples()));
    return output;
}

juce::AudioBuffer<float> testInput(int channels, int frames, double rate)
{
    juce::AudioBuffer<float> b(channels, frames);
    fillSine(b, rate, 330.0, 0.6);
    const auto hiss = noise(static_cast<std::size_t>(frames), 0.2f, 3u);
    for (int i = 0; i < frames; ++i)
        b.addSample(channels - 1, i, hiss[static_cast<std::size_t>(i)]);
    return b;
}

// The same samples, to the bit when `tolerance` is 0.
void expectIdentical(const juce::AudioBuffer<float>& got, const juce::AudioBuffer<float>& expected,
                     const std::string& what, float tolerance = 0.0f)
{
    ASSERT_EQ(got.getNumChannels(), expected.getNumChannels()) << what;
    ASSERT_EQ(got.getNumSamples(), expected.getNumSamples()) << what;
    for (int ch = 0; ch < got.getNumChannels(); ++ch)
        for (int i = 0; i < got.getNumSamples(); ++i)
            if (tolerance == 0.0f)
                ASSERT_EQ(got.getSample(ch, i), expected.getSample(ch, i))
                    << what << ": channel " << ch << ", sample " << i;
            else
                ASSERT_NEAR(got.getSample(ch, i), expected.getSample(ch, i), tolerance)
                    << what << ": channel " << ch << ", sample " << i;
}

TEST(OfflineEngine, HandsTheChainTheValueTheParameterHoldsAtEachStep)
{
    OmbrelAudioProcessor p;
    for (int step = 0; step <= engine::kKnobSteps; ++step)
    {
        setGain(p, static_cast<float>(step) / 100.0f);
        // The plain value the parameter keeps, which the processor's atomic holds and hands the chain.
        auto* parameter = dynamic_cast<juce::AudioParameterFloat*>(&gainParameterOf(p));
        ASSERT_NE(parameter, nullptr);
        EXPECT_EQ(engine::knobValue(step), parameter->get()) << "step " << step;
    }
}

TEST(OfflineEngine, AsAHostItIsTheProcessorBitForBit)
{
    struct Case
    {
        double rate;
        int channels;
        int block;
        int step;
    };
    const Case cases[] = {{48000, 2, 512, 70}, {44100, 1, 100, 33}, {8000, 2, 64, 100},
                          {96000, 2, 4096, 0}, {192000, 1, 1, 50},  {22050, 2, 333, 85}};
    for (const auto& c : cases)
    {
        const auto what = std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) +
                          " channels, blocks of " + std::to_string(c.block) + ", step " +
                          std::to_string(c.step);
        const auto input = testInput(c.channels, static_cast<int>(c.rate * 0.3), c.rate);
        expectIdentical(engineRender(input, c.rate, c.step, c.block, false),
                        hostRender(input, c.rate, static_cast<float>(c.step) / 100.0f, c.block, 0), what);
    }
}

TEST(OfflineEngine, SettledItIsTheProcessorAfterSilenceHasBroughtItsKnobToRest)
{
    for (const double rate : {44100.0, 48000.0, 16000.0})
        for (const int step : {5, 70, 100})
        {
            const auto input = testInput(2, 6000, rate);
            expectIdentical(
                engineRender(input, rate, step, 512, true),
                hostRender(input, rate, static_cast<float>(step) / 100.0f, 512, static_cast<int>(rate * 2.0)),
                std::to_string(rate) + " Hz, step " + std::to_string(step), settledRenderTolerance());
        }
}
} // namespace
} // namespace ombrel::test
