#pragma once

// Audio files in the tests, framework-free: reading one back through libsndfile (the library the renderer
// writes with) until the decoder has no more frames, writing bytes, and building files byte by byte, so
// that any header field, chunk size or declared length can say anything (for the hostile files the
// renderer and DeclaredLayout meet).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ombrel::test
{
struct SoundFile
{
    int rate = 0;
    int channels = 0;
    int format = 0;             // libsndfile's container | encoding, as the file itself says
    std::vector<float> samples; // interleaved

    std::size_t frames() const
    {
        return channels > 0 ? samples.size() / static_cast<std::size_t>(channels) : 0;
    }
    float sample(std::size_t frame, int channel) const
    {
        return samples[frame * static_cast<std::size_t>(channels) + static_cast<std::size_t>(channel)];
    }
};

// The whole file as libsndfile decodes it, frame by frame until it has no more; empty when libsndfile cannot
// open it.
std::optional<SoundFile> readSoundFile(const std::string& path);

// Writes interleaved samples with libsndfile in any format it writes (format: container | encoding).
bool writeSoundFile(const std::string& path, int format, int channels, int rate,
                    const std::vector<float>& samples);

namespace bytes
{
using Bytes = std::vector<unsigned char>;

Bytes operator+(Bytes a, const Bytes& b);
// `value` in `count` bytes, least significant first (bytes beyond the eighth are zero), or most significant
// first.
Bytes le(std::uint64_t value, int count);
Bytes be(std::uint64_t value, int count);
// Four characters of a chunk or form id.
Bytes id(const char* fourCharacters);
Bytes firstBytes(const Bytes& b, std::size_t count);
bool writeBytes(const std::string& path, const Bytes& b);
std::optional<Bytes> readBytes(const std::string& path);

// The sample pattern every byte-built fixture holds: stereo 16-bit, different on each channel.
std::int16_t patternSample(int frame, int channel);
// `frames` frames of the pattern as 16-bit PCM, little- or big-endian.
Bytes pcm(int frames, bool bigEndian = false);

// A RIFF chunk: its id, the size it declares (its real size unless told otherwise), the body, padding.
Bytes chunk(const char* name, const Bytes& body, std::optional<std::uint32_t> declared = std::nullopt);
// A 16-bit PCM fmt chunk (and its body alone).
Bytes fmtBody(std::uint32_t channels = 2, std::uint32_t rate = 48000);
Bytes fmt(std::uint32_t channels = 2, std::uint32_t rate = 48000);
// A RIFF/WAVE file of these chunks.
Bytes wav(const Bytes& chunks);
// RF64: the real sizes live in the ds64 chunk; the RIFF and data chunk sizes say 0xFFFFFFFF.
Bytes rf64(std::uint64_t declaredDataSize, const Bytes& data);
// The 80-bit extended-precision number AIFF stores its sample rate in (positive whole numbers only).
Bytes extended80(std::uint32_t value);
// An AIFF file of 16-bit big-endian PCM: its COMM chunk says channels, frames and rate, its SSND chunk's
// size its real one unless told otherwise.
Bytes aiff(std::uint32_t channels, std::uint32_t frames, std::uint32_t rate, const Bytes& data,
           std::optional<std::uint32_t> declaredSoundSize = std::nullopt);
// A real FLAC stream of the pattern at 48 kHz, encoded by libsndfile.
Bytes flac(int frames);
// The FLAC stream with its STREAMINFO's stored length (36 bits) replaced, or its rate set to 0.
Bytes withFlacLength(Bytes b, std::uint64_t frames);
Bytes withFlacRateZero(Bytes b);
} // namespace bytes
} // namespace ombrel::test
