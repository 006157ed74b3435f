/*
 * Builds stored component states byte by byte and takes them apart again. The builders nest:
 * compressedInt sizes the values and counts inside valueTreeRecord, and withTrailer appends that
 * record after a binaryXmlEnvelope of parametersXml. withRecordLength, or a claimed envelope
 * length, then falsifies single fields. The readers run the other way: splitState cuts the trailer
 * off from the end, xmlInEnvelope checks and unwraps the processor part, and gainTextInXml finds
 * the gain text in it. All integers are little-endian and pass through the two shared helpers.
 */
#include "tests/support/StoredStateLayout.h"

#include "plugin/Identity.h"

#include <cstdio>
#include <regex>

namespace ombrel::test::layout
{
void appendLittleEndian(Bytes& bytes, std::uint64_t value, std::size_t numBytes)
{
    // Example: 0x0102 in four bytes gives 02 01 00 00.
    for (std::size_t i = 0; i < numBytes; ++i)
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint64_t readLittleEndian(const Bytes& bytes, std::size_t offset, std::size_t numBytes)
{
    std::uint64_t value = 0;
    // Walks from the most significant byte down, so each earlier byte shifts left. The caller
    // keeps offset + numBytes within the block, as nothing here checks it.
    for (std::size_t i = numBytes; i-- > 0;)
        value = (value << 8) | bytes[offset + i];
    return value;
}

void append(Bytes& bytes, const std::string& text, bool withTerminator)
{
    bytes.insert(bytes.end(), text.begin(), text.end());
    // Names in the binary forms are zero-terminated; the identifier at the end of a state is not.
    if (withTerminator)
        bytes.push_back(0);
}

Bytes operator+(Bytes front, const Bytes& back)
{
    front.insert(front.end(), back.begin(), back.end());
    return front;
}

Bytes compressedInt(std::int64_t value)
{
    const bool negative = value < 0;
    // Negating in unsigned arithmetic also handles the most negative int64 without overflow.
    auto magnitude = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);

    Bytes digits;
    // Zero has no value bytes and encodes as the single byte 00; 300 gives 02 2c 01 and -1 gives
    // 81 01.
    while (magnitude != 0)
    {
        digits.push_back(static_cast<std::uint8_t>(magnitude & 0xff));
        magnitude >>= 8;
    }

    Bytes bytes{static_cast<std::uint8_t>(digits.size() | (negative ? 0x80u : 0u))};
    return bytes + digits;
}

Bytes binaryXmlEnvelope(const std::string& xml)
{
    return binaryXmlEnvelope(xml, static_cast<std::uint32_t>(xml.size()));
}

Bytes binaryXmlEnvelope(const std::string& xml, std::uint32_t claimedLength)
{
    Bytes bytes;
    appendLittleEndian(bytes, binaryXmlMagic, 4);
    // The length counts the text only, not the terminator appended after it, which xmlInEnvelope
    // expects as the one extra byte.
    appendLittleEndian(bytes, claimedLength, 4);
    append(bytes, xml, true);
    return bytes;
}

std::string parametersXml(const std::string& gainValue)
{
    // This element text must match gainTextInXml's pattern byte for byte.
    return std::string(R"(<?xml version="1.0" encoding="UTF-8"?> <PARAMETERS version=")") +
           identity::versionString + R"("><PARAM id="Gain" value=")" + gainValue + R"("/></PARAMETERS>)";
}

Bytes valueTreeRecord(const std::string& type, const std::vector<std::pair<std::string, Bytes>>& properties,
                      std::int64_t numChildren)
{
    Bytes record;
    // Layout: the zero-terminated type name and the property count; for each property its
    // zero-terminated name, value size and value; then the child count.
    append(record, type, true);
    record = record + compressedInt(static_cast<std::int64_t>(properties.size()));

    for (const auto& [name, value] : properties)
    {
        append(record, name, true);
        record = record + compressedInt(static_cast<std::int64_t>(value.size())) + value;
    }

    return record + compressedInt(numChildren);
}

Bytes privateRecordWithBypass(bool bypassed)
{
    // A boolean is stored as its kind byte alone, so its value size is 1.
    return valueTreeRecord(privateDataMagic, {{"Bypass", {bypassed ? varTrue : varFalse}}});
}

Bytes withTrailer(Bytes processorPart, const Bytes& record)
{
    // The eight zero bytes are the placeholder that splitState reads back.
    appendLittleEndian(processorPart, 0, 8);
    processorPart = processorPart + record;
    appendLittleEndian(processorPart, record.size(), 8);
    append(processorPart, privateDataMagic, false);
    return processorPart;
}

Bytes withRecordLength(Bytes state, std::uint64_t recordLength)
{
    // Expects a state that already ends in a trailer; the field sits just before the
    // fifteen-character identifier.
    const auto offset = state.size() - magicLength - 8;
    for (std::size_t i = 0; i < 8; ++i)
        state[offset + i] = static_cast<std::uint8_t>(recordLength >> (8 * i));
    return state;
}

std::optional<StateParts> splitState(const Bytes& state, std::string& problem)
{
    // Below the framing size, the offsets computed next would wrap around.
    if (state.size() < trailerFraming)
    {
        problem = "the state is only " + std::to_string(state.size()) + " bytes";
        return std::nullopt;
    }

    const std::string magic(state.end() - static_cast<std::ptrdiff_t>(magicLength), state.end());
    if (magic != privateDataMagic)
    {
        problem = "the state does not end in \"JUCEPrivateData\"";
        return std::nullopt;
    }

    const auto lengthOffset = state.size() - magicLength - 8;
    const auto recordLength = readLittleEndian(state, lengthOffset, 8);

    // The record must leave room for the eight-byte placeholder before it, which keeps
    // placeholderOffset from going below zero. Example: a 100-byte processor part and a 30-byte
    // record make a 161-byte state, with the length field at 138, the record at 108 and the
    // placeholder at 100.
    if (recordLength > lengthOffset - 8)
    {
        problem = "the record length " + std::to_string(recordLength) + " does not fit in the " +
                  std::to_string(state.size()) + "-byte state";
        return std::nullopt;
    }

    const auto recordOffset = lengthOffset - static_cast<std::size_t>(recordLength);
    const auto placeholderOffset = recordOffset - 8;

    StateParts parts;
    parts.processorPart.assign(state.begin(), state.begin() + static_cast<std::ptrdiff_t>(placeholderOffset));
    // The placeholder is returned as read, not checked, so the caller can test it.
    parts.placeholder = readLittleEndian(state, placeholderOffset, 8);
    parts.privateRecord.assign(state.begin() + static_cast<std::ptrdiff_t>(recordOffset),
                               state.begin() + static_cast<std::ptrdiff_t>(lengthOffset));
    return parts;
}

std::optional<std::string> xmlInEnvelope(const Bytes& part, std::string& problem)
{
    // Nine bytes is the smallest envelope: magic, length and a terminator.
    if (part.size() < 9 || readLittleEndian(part, 0, 4) != binaryXmlMagic)
    {
        problem = "the processor part is not a binary XML envelope";
        return std::nullopt;
    }

    const auto length = static_cast<std::size_t>(readLittleEndian(part, 4, 4));
    // The exact size check rejects both extra bytes after the terminator and text shorter than the
    // length claims.
    if (part.size() != 8 + length + 1 || part.back() != 0)
    {
        problem = "the processor part holds " + std::to_string(part.size()) + " bytes for a text of " +
                  std::to_string(length) + " bytes plus header and terminator";
        return std::nullopt;
    }

    return std::string(part.begin() + 8, part.begin() + 8 + static_cast<std::ptrdiff_t>(length));
}

std::optional<std::string> gainTextInXml(const std::string& xml)
{
    // Compiled once. Only the first match counts, and a value containing a quote does not match.
    static const std::regex gainParam{R"re(<PARAM id="Gain" value="([^"]*)"/>)re"};
    std::smatch match;

    if (!std::regex_search(xml, match, gainParam))
        return std::nullopt;
    return match[1].str();
}

std::string hexPreview(const Bytes& bytes, std::size_t maxBytes)
{
    std::string text;
    // Two hex digits and the terminator fit in four chars.
    char digits[4];

    for (std::size_t i = 0; i < bytes.size() && i < maxBytes; ++i)
    {
        std::snprintf(digits, sizeof(digits), "%02x", bytes[i]);
        text += (i == 0 ? "" : " ") + std::string(digits);
    }

    // The total size is added only when bytes were left out; {0x01, 0xff} previews as "01 ff".
    if (bytes.size() > maxBytes)
        text += " ... (" + std::to_string(bytes.size()) + " bytes)";
    return text;
}

std::string nested(const std::string& open, const std::string& close, int depth)
{
    std::string text;
    // Reserves the exact final size; depth 2 with "<a>" and "</a>" gives "<a><a></a></a>".
    text.reserve(static_cast<std::size_t>(depth) * (open.size() + close.size()));
    for (int i = 0; i < depth; ++i)
        text += open;
    for (int i = 0; i < depth; ++i)
        text += close;
    return text;
}

} // namespace ombrel::test::layout
