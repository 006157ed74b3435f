#include "plugin/OmbrelAudioProcessor.h"
#include "editor/WrappedOmbrelAudioProcessorEditor.h"
#include "plugin/PluginInfo.h"

#include <cmath>
#include <cstdlib>

namespace
{
// Reads a whole text as a finite number; anything else (empty, trailing junk, inf, nan) fails.
bool parseFiniteNumber(const juce::String& text, double& result)
{
    const auto trimmed = text.trim();

    if (trimmed.isEmpty())
        return false;

    const auto utf8 = trimmed.toStdString();
    char* end = nullptr;
    const double value = std::strtod(utf8.c_str(), &end);

    if (end == utf8.c_str() || *end != '\0' || !std::isfinite(value))
        return false;

    result = value;
    return true;
}
// The framework's XML parser descends recursively into child elements, so a stored state nested deeply
// enough (a corrupted or hostile project file) would exhaust the stack. Our states nest two levels; a
// state nested deeper than this is refused before it is parsed.
constexpr int maximumStateNesting = 32;

bool nestingWithinLimit(const char* text, size_t length)
{
    int depth = 0;

    for (size_t i = 0; i + 1 < length; ++i)
    {
        if (text[i] == '<')
        {
            const char next = text[i + 1];

            if (next == '/')
                --depth;
            else if (next != '?' && next != '!' && ++depth > maximumStateNesting)
                return false;
        }
        else if (text[i] == '/' && text[i + 1] == '>')
        {
            --depth;
        }
    }

    return true;
}
} // namespace

OmbrelAudioProcessor::OmbrelAudioProcessor()
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      apvts(*this, nullptr, "PARAMETERS", createParameterLayout()),
      gainValue(*apvts.getRawParameterValue(gainParameterId))
{
    apvts.state.setProperty("version", ombrel::info::versionString, nullptr);
}

OmbrelAudioProcessor::~OmbrelAudioProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout OmbrelAudioProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    // Hosts store automation under an ID derived from this text: it never changes.
    layout.add(
        std::make_unique<juce::AudioParameterFloat>(juce::ParameterID{gainParameterId, 1}, "Gain",
                                                    juce::NormalisableRange<float>(0.0f, 1.0f, 0.01f, 1.0f),
                                                    0.5f, juce::AudioParameterFloatAttributes()));
    return layout;
}

const juce::String OmbrelAudioProcessor::getName() const
{
    return ombrel::info::productName;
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
    const juce::ScopedNoDenormals noDenormals;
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
    return new WrappedOmbrelAudioProcessorEditor(*this);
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
// <PARAMETERS version="1.1.0"><PARAM id="Gain" value="..."/></PARAMETERS>. Later versions may add
// properties and children; a reader takes what it knows and ignores the rest.
void OmbrelAudioProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    const auto state = apvts.copyState();

    if (const auto xml = state.createXml())
        copyXmlToBinary(*xml, destData);
}

void OmbrelAudioProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;

    if (!nestingWithinLimit(static_cast<const char*>(data), static_cast<size_t>(sizeInBytes)))
        return;

    const auto xml = getXmlFromBinary(data, sizeInBytes);

    if (xml == nullptr || !xml->hasTagName(apvts.state.getType()))
        return;

    auto* gain = apvts.getParameter(gainParameterId);

    for (const auto* child : xml->getChildWithTagNameIterator("PARAM"))
    {
        if (child->getStringAttribute("id") != gainParameterId || !child->hasAttribute("value"))
            continue;

        double value = 0.0;

        if (!parseFiniteNumber(child->getStringAttribute("value"), value))
            return;

        const auto plain = juce::jlimit(0.0f, 1.0f, static_cast<float>(value));
        gain->setValueNotifyingHost(gain->convertTo0to1(plain));
        return;
    }
}

bool OmbrelAudioProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == output;
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new OmbrelAudioProcessor();
}
