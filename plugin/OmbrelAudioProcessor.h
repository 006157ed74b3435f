#pragma once

#include "dsp/SaturatorChain.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace ombrel
{
// The processor the framework's format wrappers drive: buses, the "Gain" parameter, the stored state and
// the signal chain. The audio work is the chain's; this class hands it the host's rate, the parameter's
// value once per block, and the audio.
class OmbrelAudioProcessor : public juce::AudioProcessor
{
public:
    // Hosts store automation under an ID derived from this text: it never changes.
    static constexpr const char* gainParameterId = "Gain";

    OmbrelAudioProcessor();
    ~OmbrelAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int index, const juce::String& newName) override;

    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    // The "Gain" parameter, as hosts see it among getParameters(): for the editor and for programs that
    // drive the processor themselves.
    juce::RangedAudioParameter& gainParameter() noexcept;

private:
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    juce::AudioProcessorValueTreeState apvts;
    SaturatorChain chain;
    // The framework's atomic holding the plain "Gain" value, read once per block on the audio thread.
    std::atomic<float>& gainValue;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(OmbrelAudioProcessor)
};
} // namespace ombrel
