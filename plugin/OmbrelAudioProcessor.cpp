#include "plugin/OmbrelAudioProcessor.h"
#include "editor/WrappedOmbrelAudioProcessorEditor.h"
#include "plugin/PluginInfo.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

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

// The envelope copyXmlToBinary writes: this magic number, the text length, the text.
constexpr juce::uint32 binaryXmlMagic = 0x21324356;

bool isXmlSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isXmlNameChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-' || c == ':' || c == '.';
}

// Whether the reference at `at` ('&') is one the parser reads up to its ';' and no further: a named
// character or a character number. The parser takes any other '&' as the start of a reference to
// a declared entity and skips to the next ';' anywhere in the text, out of values and over tags.
bool isCharacterReference(const std::string& text, std::size_t at)
{
    for (const char* name : {"&amp;", "&quot;", "&apos;", "&lt;", "&gt;"})
        if (text.compare(at, std::strlen(name), name) == 0)
            return true;

    if (text.compare(at, 2, "&#") != 0)
        return false;

    const bool hex = text.compare(at + 2, 1, "x") == 0 || text.compare(at + 2, 1, "X") == 0;
    auto end = at + (hex ? 3 : 2);
    const auto first = end;

    while (end < text.size() && (hex ? std::isxdigit(static_cast<unsigned char>(text[end]))
                                     : std::isdigit(static_cast<unsigned char>(text[end]))) != 0)
        ++end;

    return end > first && end - first <= (hex ? 8u : 12u) && end < text.size() && text[end] == ';';
}

// Follows the element structure of the text and tells whether it nests no deeper than the limit.
// It accepts only what the parser reads the same way: elements whose tags are a name and
// name="value" attributes, text, character references, and processing instructions before the
// first element (the XML declaration). Everything else, which our states never contain, is refused
// rather than guessed at: comments and CDATA sections (inside which the parser does not always look
// for the end the same way), document type declarations (whose entities the parser expands into
// elements), other references, stray characters in a tag, a closing tag with nothing open, anything
// unterminated.
bool nestingWithinLimit(const std::string& text)
{
    for (auto at = text.find('&'); at != std::string::npos; at = text.find('&', at + 1))
        if (!isCharacterReference(text, at))
            return false;

    const auto length = text.size();
    const auto skipSpace = [&](std::size_t at)
    {
        while (at < length && isXmlSpace(text[at]))
            ++at;
        return at;
    };
    const auto skipName = [&](std::size_t at)
    {
        while (at < length && isXmlNameChar(text[at]))
            ++at;
        return at;
    };

    int depth = 0;
    bool inDocument = false;

    for (auto i = text.find('<'); i != std::string::npos; i = text.find('<', i))
    {
        if (text.compare(i, 2, "<?") == 0 && !inDocument)
        {
            const auto end = text.find("?>", i + 2);
            if (end == std::string::npos)
                return false;
            i = end + 2;
            continue;
        }

        if (text.compare(i, 2, "</") == 0)
        {
            const auto end = text.find('>', i + 2);
            if (--depth < 0 || end == std::string::npos)
                return false;
            i = end + 1;
            continue;
        }

        auto at = skipSpace(i + 1);
        const auto name = at;
        at = skipName(at);
        if (at == name)
            return false;

        inDocument = true;

        for (;;)
        {
            at = skipSpace(at);
            if (at >= length)
                return false;

            if (text[at] == '>')
            {
                if (++depth > maximumStateNesting)
                    return false;
                i = at + 1;
                break;
            }

            if (text.compare(at, 2, "/>") == 0)
            {
                i = at + 2;
                break;
            }

            const auto attribute = at;
            at = skipName(at);
            if (at == attribute)
                return false;

            at = skipSpace(at);
            if (at >= length || text[at] != '=')
                return false;

            at = skipSpace(at + 1);
            if (at >= length || (text[at] != '"' && text[at] != '\''))
                return false;

            const auto close = text.find(text[at], at + 1);
            if (close == std::string::npos)
                return false;
            at = close + 1;
        }
    }

    return true;
}

// The XML text of a state of ours: the envelope copyXmlToBinary writes (magic number, text length, text,
// a zero byte) filling the block exactly. Anything else (no envelope, a length that disagrees with the
// block, a block cut short or with bytes after the envelope) is not a state of ours and gives an empty
// text.
juce::String textInEnvelope(const void* data, int sizeInBytes)
{
    if (sizeInBytes <= 9 || juce::ByteOrder::littleEndianInt(data) != binaryXmlMagic)
        return {};

    const auto textLength = juce::ByteOrder::littleEndianInt(juce::addBytesToPointer(data, 4));
    const auto* bytes = static_cast<const char*>(data);

    if (textLength != static_cast<juce::uint32>(sizeInBytes - 9) || bytes[sizeInBytes - 1] != 0)
        return {};

    return juce::String::fromUTF8(bytes + 8, static_cast<int>(textLength));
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

    // The guard reads the very text the parser is given.
    const auto text = textInEnvelope(data, sizeInBytes);

    if (text.isEmpty() || !nestingWithinLimit(text.toStdString()))
        return;

    const auto xml = juce::parseXML(text);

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
