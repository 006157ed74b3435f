#pragma once

// The editor's embedded pictures (SVG documents) and font (TrueType), each a constant byte array with its
// size in bytes. Every array is followed by a zero byte that the size does not count.
namespace ombrel::resources
{
extern const unsigned char backgroundArtwork[];
extern const int backgroundArtworkSize;
extern const unsigned char knobArtwork[];
extern const int knobArtworkSize;
extern const unsigned char logoArtwork[];
extern const int logoArtworkSize;
extern const unsigned char logoHoverArtwork[];
extern const int logoHoverArtworkSize;
extern const unsigned char infoArtwork[];
extern const int infoArtworkSize;
extern const unsigned char embeddedFont[];
extern const int embeddedFontSize;
} // namespace ombrel::resources
