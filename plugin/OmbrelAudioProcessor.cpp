/*
 * The plug-in's processor has matching mono or stereo buses, one linear Gain parameter from 0 to
 * 1, and its state stored as XML. prepareToPlay gives the chain the rate and reports its latency,
 * and each block reads the gain once and hands the chain the channels in place. Restoring goes
 * through the stored-state reader, which refuses anything not shaped as this tree.
 */
#include "plugin/OmbrelAudioProcessor.h"

#include "editor/WrappedOmbrelAudioProcessorEditor.h"
#include "plugin/Identity.h"
#include "plugin/StoredState.h"

namespace ombrel
{
// apvts is declared before gainValue, so the tree exists when the raw value reference is taken
// from it.
OmbrelAudioProcessor::OmbrelAudioProcessor()
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      apvts(*this, nullptr, storedState::treeType, createParameterLayout()),
      gainValue(*apvts.getRawParameterValue(gainParameterId))
{
    // This property is written into every saved state as an attribute of the root tree.
    apvts.state.setProperty("version", identity::versionString, nullptr);
}

OmbrelAudioProcessor::~OmbrelAudioProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout OmbrelAudioProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    // A step of 0.01 with skew 1.0 makes the range linear. The default 0.5 sits in the middle, and
    // 1 is the ID's version hint.
    layout.add(
        std::make_unique<juce::AudioParameterFloat>(juce::ParameterID{gainParameterId, 1}, "Gain",
                                                    juce::NormalisableRange<float>(0.0f, 1.0f, 0.01f, 1.0f),
                                                    0.5f, juce::AudioParameterFloatAttributes()));
    return layout;
}

const juce::String OmbrelAudioProcessor::getName() const
{
    return identity::productName;
}

void OmbrelAudioProcessor::prepareToPlay(double sampleRate, int)
{
    // The chain works in chunks of its own, whatever the host's block size. The framework tells the host
    // about the latency only when it changes.
    setLatencySamples(chain.prepare(sampleRate));
}

void OmbrelAudioProcessor::releaseResources()
{
}

void OmbrelAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // Denormal flushing holds for this block only.
    const juce::ScopedNoDenormals noDenormals;
    // A relaxed load is enough for one float read per block. The chain gets every channel of the
    // buffer and writes in place.
    chain.process(gainValue.load(std::memory_order_relaxed), buffer.getArrayOfWritePointers(),
                  buffer.getNumChannels(), buffer.getNumSamples());
}

double OmbrelAudioProcessor::getTailLengthSeconds() const
{
    return 0.0;
}

bool OmbrelAudioProcessor::acceptsMidi() const
{
    return false;
}

bool OmbrelAudioProcessor::producesMidi() const
{
    return false;
}

bool OmbrelAudioProcessor::isMidiEffect() const
{
    return false;
}

juce::AudioProcessorEditor* OmbrelAudioProcessor::createEditor()
{
    return new WrappedOmbrelAudioProcessorEditor(*this, gainParameter(),
                                                 {identity::vendorWebsiteLabel, identity::vendorEmail,
                                                  identity::productName, identity::versionString,
                                                  identity::buildLabel});
}

bool OmbrelAudioProcessor::hasEditor() const
{
    return true;
}

int OmbrelAudioProcessor::getNumPrograms()
{
    return 1;
}

int OmbrelAudioProcessor::getCurrentProgram()
{
    return 0;
}

void OmbrelAudioProcessor::setCurrentProgram(int)
{
}

const juce::String OmbrelAudioProcessor::getProgramName(int)
{
    return {};
}

void OmbrelAudioProcessor::changeProgramName(int, const juce::String&)
{
}

// The stored state is the parameter tree as XML inside the framework's binary XML envelope:
// <PARAMETERS version="..."><PARAM id="Gain" value="..."/></PARAMETERS>. Later versions may add
// properties and children; a reader takes what it knows and ignores the rest.
void OmbrelAudioProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    const auto state = apvts.copyState();

    if (const auto xml = state.createXml())
        copyXmlToBinary(*xml, destData);
}

// A state that is not one of ours leaves everything as it is; a readable value outside 0..1 is clamped.
void OmbrelAudioProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    const auto tree = storedState::readParameterTree(data, sizeInBytes);
    if (tree == nullptr)
        return;

    if (const auto value = storedState::parameterValue(*tree, gainParameterId))
    {
        auto& gain = gainParameter();
        // The stored number is plain, so it is clamped and then normalised. For example, 1.7
        // becomes 1.0 and 0.25 stays 0.25, and the host is told of the change.
        gain.setValueNotifyingHost(gain.convertTo0to1(juce::jlimit(0.0f, 1.0f, static_cast<float>(*value))));
    }
}

juce::RangedAudioParameter& OmbrelAudioProcessor::gainParameter() noexcept
{
    // The layout always registers this ID, so the lookup finds it.
    return *apvts.getParameter(gainParameterId);
}

bool OmbrelAudioProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    // Only mono to mono and stereo to stereo pass; stereo in with mono out fails here.
    return layouts.getMainInputChannelSet() == output;
}

} // namespace ombrel

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The framework's wrappers call this to make each instance and take ownership of what it
    // returns.
    return new ombrel::OmbrelAudioProcessor();
}
