#pragma once

// What an audio file's own header declares about it: channel count, sample rate, and how many frames of
// audio follow. The decoder that renders the file clamps these figures to what the file really holds, so
// the tools read them here to explain a refusal in the file's own terms and to notice a file that ends
// before the audio its header promises. Nothing here is trusted: every size is checked against the file's
// real length before it is used, and the walk over chunks is bounded.

#include <cstdint>
#include <optional>
#include <string>

namespace ombrel::engine
{
struct DeclaredLayout
{
    // "WAV", "RF64", "AIFF" or "FLAC"; empty when the file is none of these or its header is unreadable.
    std::string container;
    std::optional<std::uint32_t> channels;
    std::optional<double> sampleRate;
    // The number of frames the header declares, where the header says it exactly.
    std::optional<std::uint64_t> frames;
    // The chunk holding the audio declares more bytes than the file has after its start.
    bool dataRunsPastEnd = false;
};

// Reads the header of the file at `path` (WAV, RF64/BW64, AIFF/AIFF-C, native FLAC); returns an empty
// layout for anything else, and never throws.
DeclaredLayout readDeclaredLayout(const std::string& path);
} // namespace ombrel::engine
