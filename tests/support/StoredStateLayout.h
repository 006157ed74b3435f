#pragma once

// The bytes of a stored VST3 component state, built and taken apart without the framework:
//
//   [processor part][int64 0][private record][int64 record length, little-endian]["JUCEPrivateData"]
//
// The processor part is the framework's binary XML envelope (plugin/StoredStateFormat.h). The private
// record is a ValueTree "JUCEPrivateData" with the property "Bypass", in the binary form
// ValueTree::writeToStream gives it.

#include "plugin/StoredStateFormat.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ombrel::test::layout
{
using Bytes = std::vector<std::uint8_t>;

inline constexpr char privateDataMagic[] = "JUCEPrivateData";
inline constexpr std::size_t magicLength = sizeof(privateDataMagic) - 1;
// Everything around the record: the placeholder before it, its length and the identifier after it.
inline constexpr std::size_t trailerFraming = 8 + 8 + magicLength;
using storedState::binaryXmlMagic;

// Kinds of value in the ValueTree binary form (the first byte of each stored value).
enum VarKind : std::uint8_t
{
    varInt = 1,
    varTrue = 2,
    varFalse = 3,
    varDouble = 4,
    varString = 5,
    varInt64 = 6,
    varArray = 7,
    varBinary = 8,
};

void appendLittleEndian(Bytes& bytes, std::uint64_t value, std::size_t numBytes);
std::uint64_t readLittleEndian(const Bytes& bytes, std::size_t offset, std::size_t numBytes);
void append(Bytes& bytes, const std::string& text, bool withTerminator);
Bytes operator+(Bytes front, const Bytes& back);

// The compressed integer of the ValueTree binary form: a byte giving the number of value bytes
// (top bit set for a negative value), then the magnitude's bytes, least significant first.
Bytes compressedInt(std::int64_t value);

Bytes binaryXmlEnvelope(const std::string& xml);
// An envelope whose length field says `claimedLength` whatever the text is.
Bytes binaryXmlEnvelope(const std::string& xml, std::uint32_t claimedLength);

// The processor's parameter tree as it stores it (this version), with the gain's text as given.
std::string parametersXml(const std::string& gainValue);

// A record with the given type name and properties (each a name and its stored value, kind byte
// first) and the given child count, with nothing after it.
Bytes valueTreeRecord(const std::string& type, const std::vector<std::pair<std::string, Bytes>>& properties,
                      std::int64_t numChildren = 0);
Bytes privateRecordWithBypass(bool bypassed);

// The processor part, the zero placeholder, the record, its length and the identifier.
Bytes withTrailer(Bytes processorPart, const Bytes& record);
// The same block with the record length field (the eight bytes before the identifier) replaced.
Bytes withRecordLength(Bytes state, std::uint64_t recordLength);

struct StateParts
{
    Bytes processorPart;
    std::uint64_t placeholder = 0;
    Bytes privateRecord;
};

// Splits a state at its trailer; explains in `problem` when the layout does not hold.
std::optional<StateParts> splitState(const Bytes& state, std::string& problem);
std::optional<std::string> xmlInEnvelope(const Bytes& part, std::string& problem);
// `depth` times `open`, then `depth` times `close`: text nested that deep.
std::string nested(const std::string& open, const std::string& close, int depth);

// The value text of <PARAM id="Gain" value="..."/>, if there is one.
std::optional<std::string> gainTextInXml(const std::string& xml);

// A printable form of the first bytes of a block, for failure messages.
std::string hexPreview(const Bytes& bytes, std::size_t maxBytes = 24);

} // namespace ombrel::test::layout
