#pragma once

// The layout of the processor's part of a stored state, in facts that code without the framework (the
// host tests that build states byte by byte) needs as well.

#include <cstdint>

namespace ombrel::storedState
{
// The framework's binary XML envelope (copyXmlToBinary): this magic number, the text's length, the text,
// a zero byte; both integers little-endian.
inline constexpr std::uint32_t binaryXmlMagic = 0x21324356;
inline constexpr int envelopeOverhead = 9; // magic number, length, terminating zero

// The parameter tree, as <PARAMETERS version="..."><PARAM id="Gain" value="..."/></PARAMETERS>.
inline constexpr const char* treeType = "PARAMETERS";
inline constexpr const char* parameterTag = "PARAM";

// Deepest element nesting a stored text may have (ours nest two levels); see nestingWithinLimit.
inline constexpr int maximumNesting = 32;
} // namespace ombrel::storedState
