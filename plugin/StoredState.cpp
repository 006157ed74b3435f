#include "plugin/StoredState.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace ombrel::storedState
{
std::optional<double> parseFiniteNumber(const juce::String& text)
{
    const auto utf8 = text.trim().toStdString();
    if (utf8.empty())
        return std::nullopt;

    char* end = nullptr;
    const double value = std::strtod(utf8.c_str(), &end);
    if (end == utf8.c_str() || *end != '\0' || !std::isfinite(value))
        return std::nullopt;
    return value;
}

namespace
{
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

} // namespace

// The framework's XML parser descends recursively into child elements, so a stored state nested deeply
// enough (a corrupted or hostile project file) would exhaust its stack. This follows the element
// structure of the text as the parser will. It accepts only what the parser reads the same way: elements
// whose tags are a name and name="value" attributes, text, character references, and processing
// instructions before the first element (the XML declaration). Everything else, which our states never
// contain, is refused rather than guessed at: comments and CDATA sections (inside which the parser does
// not always look for the end the same way), document type declarations (whose entities the parser
// expands into elements), other references, stray characters in a tag, a closing tag with nothing open,
// anything unterminated.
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
                if (++depth > maximumNesting)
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

juce::String textInEnvelope(const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= envelopeOverhead ||
        juce::ByteOrder::littleEndianInt(data) != binaryXmlMagic)
        return {};

    const auto textLength = juce::ByteOrder::littleEndianInt(juce::addBytesToPointer(data, 4));
    const auto* bytes = static_cast<const char*>(data);

    if (textLength != static_cast<juce::uint32>(sizeInBytes - envelopeOverhead) ||
        bytes[sizeInBytes - 1] != 0)
        return {};

    return juce::String::fromUTF8(bytes + 8, static_cast<int>(textLength));
}

std::unique_ptr<juce::XmlElement> readParameterTree(const void* data, int sizeInBytes)
{
    // The guard reads the very text the parser is given.
    const auto text = textInEnvelope(data, sizeInBytes);
    if (text.isEmpty() || !nestingWithinLimit(text.toStdString()))
        return nullptr;

    auto xml = juce::parseXML(text);
    if (xml == nullptr || !xml->hasTagName(treeType))
        return nullptr;
    return xml;
}

std::optional<double> parameterValue(const juce::XmlElement& tree, const juce::String& id)
{
    for (const auto* child : tree.getChildWithTagNameIterator(parameterTag))
        if (child->getStringAttribute("id") == id && child->hasAttribute("value"))
            return parseFiniteNumber(child->getStringAttribute("value"));
    return std::nullopt;
}
} // namespace ombrel::storedState
