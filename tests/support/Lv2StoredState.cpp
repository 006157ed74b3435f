/*
 * Builds and checks the plug-in's stored LV2 state. encodeState and decodeState convert bytes to
 * and from the count-dot-digits text, and stateString and portValues wrap text as zero-terminated
 * string properties. savedGain calls save(), checks each stored property, decodes the state string
 * and pulls the gain text out of its XML.
 */
#include "tests/support/Lv2StoredState.h"

#include "plugin/Identity.h"

#include <lv2/atom/atom.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <sstream>

namespace ombrel::lv2host
{
using namespace test::layout;

const std::string stateKey = std::string(identity::lv2Uri) + ":StateString";
const std::string programKey = std::string(identity::lv2Uri) + ":Program";
const std::string portValuesKey = std::string(identity::lv2Uri) + ":ControlPortValues";

std::string encodeState(const Bytes& bytes)
{
    // Six bits per digit, rounded up: 3 bytes are 24 bits and 4 digits, and 2 bytes are 16 bits
    // and 3 digits.
    const auto numDigits = (bytes.size() * 8 + 5) / 6;
    std::string text = std::to_string(bytes.size()) + ".";

    for (std::size_t digit = 0; digit < numDigits; ++digit)
    {
        unsigned value = 0;
        for (std::size_t bit = 0; bit < 6; ++bit)
        {
            const auto at = digit * 6 + bit;
            // Bit at sits in byte at / 8, at position at % 8; bits past the last byte read as 0,
            // padding the final digit.
            if (at / 8 < bytes.size() && ((bytes[at / 8] >> (at % 8)) & 1) != 0)
                value |= 1u << bit;
        }
        text += digitAlphabet[value];
    }
    return text;
}

// The inverse, for what the plug-in saves: empty when the text is not of that form.
std::optional<Bytes> decodeState(const std::string& text)
{
    const auto dot = text.find('.');
    // The text must start with at least one decimal digit, and its first non-digit must be the
    // dot.
    if (dot == std::string::npos || dot == 0 || text.find_first_not_of("0123456789") != dot)
        return std::nullopt;

    Bytes bytes(std::stoul(text.substr(0, dot)), 0);
    std::size_t at = 0;

    for (auto i = dot + 1; i < text.size(); ++i)
    {
        const auto* found = std::strchr(digitAlphabet, text[i]);
        // strchr also matches the terminating zero of the alphabet, so a zero character in the
        // text is rejected here.
        if (found == nullptr || *found == 0)
            return std::nullopt;

        const auto value = static_cast<unsigned>(found - digitAlphabet);
        // Bits beyond the declared byte count are dropped, so padding never alters the bytes.
        for (std::size_t bit = 0; bit < 6; ++bit, ++at)
            if (at / 8 < bytes.size() && ((value >> bit) & 1) != 0)
                bytes[at / 8] = static_cast<std::uint8_t>(bytes[at / 8] | (1u << (at % 8)));
    }

    // The digit count must be exactly what encodeState writes for that many bytes; 2 bytes need 3
    // digits, so 2 or 4 digits are refused.
    if ((text.size() - dot - 1) != (bytes.size() * 8 + 5) / 6)
        return std::nullopt;
    return bytes;
}

Bytes withTerminator(const std::string& text)
{
    Bytes bytes(text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
}

StateProperty stateString(const std::string& text)
{
    return {stateKey, withTerminator(text), LV2_ATOM__String};
}

StateProperty portValues(const std::string& text)
{
    return {portValuesKey, withTerminator(text), LV2_ATOM__String};
}

// Saves and checks the form of what was saved; gives the gain text in it, or a problem.
std::string savedGain(Plugin& plugin, std::string& gain, std::string& text)
{
    std::vector<StateProperty> stored;
    if (const auto status = plugin.save(stored); status != LV2_STATE_SUCCESS)
        return "save() answered " + std::to_string(status);

    // The processor's state, and beside it the values of the control ports the plug-in last saw.
    const StateProperty* state = nullptr;
    for (const auto& property : stored)
    {
        // Only the first string under stateKey is taken; a second one, or one of another type,
        // falls to the last branch and is reported.
        if (property.key == stateKey && property.type == LV2_ATOM__String && state == nullptr)
            state = &property;
        else if (property.key == portValuesKey)
        {
            // Numbers separated by spaces, each one that reads back as a finite float.
            const std::string values(property.value.begin(), property.value.end());
            if (values.empty() || values.back() != 0)
                return "the stored control port values are not terminated";
            std::istringstream words(values.substr(0, values.size() - 1));
            for (std::string word; words >> word;)
            {
                float number = 0.0f;
                const auto end = word.data() + word.size();
                const auto [at, error] = std::from_chars(word.data(), end, number);
                // Each word must be read whole by from_chars as a finite float; a trailing
                // character leaves at short of end.
                if (error != std::errc() || at != end || !std::isfinite(number))
                    return "the stored control port values hold \"" + word + "\"";
            }
        }
        else
            return "save() stored an unexpected property " + property.key;
    }
    if (state == nullptr)
        return "save() stored no string under " + stateKey;

    const auto& value = state->value;
    if (value.empty() || value.back() != 0)
        return "the stored string is not terminated";

    text.assign(value.begin(), value.end() - 1);
    const auto bytes = decodeState(text);
    if (!bytes)
        return "the stored string is not \"<size>.<digits>\": " + text.substr(0, 80);

    std::string problem;
    const auto xml = xmlInEnvelope(*bytes, problem);
    if (!xml)
        return "the stored state is malformed: " + problem;

    const auto gainText = gainTextInXml(*xml);
    if (!gainText)
        return "the stored state holds no gain: " + *xml;

    gain = *gainText;
    // An empty answer means the state passed every check and gain is set.
    return {};
}

} // namespace ombrel::lv2host
