#pragma once

// Driving a processor the way a host does: its "Gain" parameter, its bus layout, blocks of audio.

#include "dsp/SaturatorChain.h"
#include "tests/support/Signals.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <stdexcept>

namespace ombrel::test
{
// How far a settled offline render may be from the processor's output for the same signal. A settled render
// runs the build of the chain's loop that gives the same bits on every processor (SSE2); the processor in a
// host runs this processor's fastest build. They are the same build, and agree to the bit, unless the
// fastest is AVX2, which fuses its multiply-adds: then a float's last bit at full scale may differ now and
// then (the chain's accuracy tests hold both builds within 1.2e-7 of the design in double precision).
inline float settledRenderTolerance()
{
    return SaturatorChain::fastestCodePath() == SaturatorChain::CodePath::sse2 ? 0.0f : 2.4e-7f;
}

// The processor's parameter with the ID "Gain", as a host finds it among getParameters().
inline juce::RangedAudioParameter& gainParameterOf(juce::AudioProcessor& processor)
{
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter))
            if (ranged->getParameterID() == "Gain")
                return *ranged;
    throw std::logic_error("the processor has no Gain parameter");
}

// Sets "Gain" to a plain value (0 to 1), as a host's automation would.
inline void setGain(juce::AudioProcessor& processor, float plain)
{
    auto& gain = gainParameterOf(processor);
    gain.setValueNotifyingHost(gain.convertTo0to1(plain));
}

inline float gainOf(juce::AudioProcessor& processor)
{
    auto& gain = gainParameterOf(processor);
    return gain.convertFrom0to1(gain.getValue());
}

// Switches the processor to `channels` in and out (1 or 2); says whether it took the layout.
inline bool useChannels(juce::AudioProcessor& processor, int channels)
{
    juce::AudioProcessor::BusesLayout layout;
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    layout.inputBuses.add(set);
    layout.outputBuses.add(set);
    return processor.setBusesLayout(layout);
}

// Every channel of the buffer: a sine continuing from sample `offset` of the same tone.
inline void fillSine(juce::AudioBuffer<float>& buffer, double rate, double frequency, double amplitude,
                     int offset = 0)
{
    const auto samples = sine(frequency, rate, amplitude, static_cast<std::size_t>(buffer.getNumSamples()),
                              static_cast<std::size_t>(offset));
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        buffer.copyFrom(ch, 0, samples.data(), buffer.getNumSamples());
}
} // namespace ombrel::test
