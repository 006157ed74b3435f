/*
 * Reads and writes sound files through libsndfile and builds WAVE, RF64, AIFF and FLAC files byte
 * by byte. The byte builders compose by concatenation with operator+: le, be and id make fields,
 * chunk wraps a body, and wav, rf64 and aiff wrap chunks in their container headers. Each size
 * field is computed from the parts unless a declared value is passed to override it. Every fixture
 * carries the same stereo sample pattern from patternSample, so pcm and flac encode identical
 * audio. flac round-trips through a temporary file under /tmp, and its output feeds withFlacLength
 * and withFlacRateZero.
 */
#include "tests/support/SoundFiles.h"

#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <unistd.h>

namespace ombrel::test
{
std::optional<SoundFile> readSoundFile(const std::string& path)
{
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (f == nullptr)
        return std::nullopt;
    SoundFile file;
    file.rate = info.samplerate;
    file.channels = info.channels;
    file.format = info.format;
    // The buffer holds 4096 frames of every channel; max(1, ...) keeps it non-empty when the
    // header reports no channels.
    std::vector<float> chunk(static_cast<std::size_t>(4096 * std::max(1, info.channels)));
    // Reads until libsndfile returns no frames and appends only the n frames actually read, so a
    // short last read adds no stale samples.
    for (sf_count_t n; (n = sf_readf_float(f, chunk.data(), 4096)) > 0;)
        file.samples.insert(file.samples.end(), chunk.begin(), chunk.begin() + n * info.channels);
    sf_close(f);
    return file;
}

bool writeSoundFile(const std::string& path, int format, int channels, int rate,
                    const std::vector<float>& samples)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (f == nullptr)
        return false;
    // A trailing partial frame is dropped by the integer division.
    const auto frames = static_cast<sf_count_t>(samples.size() / static_cast<std::size_t>(channels));
    const auto written = sf_writef_float(f, samples.data(), frames);
    // Succeeds only when the file closes cleanly and every frame was written.
    return sf_close(f) == 0 && written == frames;
}

namespace bytes
{
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes le(std::uint64_t value, int count)
{
    Bytes b;
    for (int i = 0; i < count; ++i)
        b.push_back(i < 8 ? static_cast<unsigned char>(value >> (8 * i)) : 0);
    return b;
}

Bytes be(std::uint64_t value, int count)
{
    Bytes b;
    for (int i = count - 1; i >= 0; --i)
        b.push_back(i < 8 ? static_cast<unsigned char>(value >> (8 * i)) : 0);
    return b;
}

Bytes id(const char* fourCharacters)
{
    // Exactly four bytes, with no terminator.
    return Bytes(fourCharacters, fourCharacters + 4);
}

Bytes firstBytes(const Bytes& b, std::size_t count)
{
    // A count beyond the size returns the whole block.
    return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(std::min(count, b.size())));
}

bool writeBytes(const std::string& path, const Bytes& b)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return static_cast<bool>(out);
}

std::optional<Bytes> readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    // An existing empty file gives an empty block, not nullopt.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::int16_t patternSample(int frame, int channel)
{
    // Values run from -16000 to 15984 in steps of 16, so they fit 16 bits; frame 0 gives -16000 on
    // channel 0 and -8000 on channel 1.
    return static_cast<std::int16_t>((((frame * 37 + channel * 500) % 2000) - 1000) * 16);
}

Bytes pcm(int frames, bool bigEndian)
{
    Bytes b;
    for (int i = 0; i < frames; ++i)
        for (int ch = 0; ch < 2; ++ch)
        {
            // Casting to uint16 keeps the two's-complement bits, so -16000 is written as 0xC180,
            // which is 80 C1 little-endian.
            const auto sample = static_cast<std::uint16_t>(patternSample(i, ch));
            const auto encoded = bigEndian ? be(sample, 2) : le(sample, 2);
            b.insert(b.end(), encoded.begin(), encoded.end());
        }
    return b;
}

Bytes chunk(const char* name, const Bytes& body, std::optional<std::uint32_t> declared)
{
    // A declared size replaces only the size field; the body stays as given.
    auto b = id(name) + le(declared.value_or(static_cast<std::uint32_t>(body.size())), 4) + body;
    // Padding to an even length follows the real size; with a declared size none is added, so the
    // test controls every byte.
    if (!declared && body.size() % 2 == 1)
        b.push_back(0);
    return b;
}

Bytes fmtBody(std::uint32_t channels, std::uint32_t rate)
{
    // For stereo at 48000 the block align is 4 and the byte rate 192000; format tag 1 is integer
    // PCM.
    const std::uint32_t blockAlign = (channels * 2) & 0xffff;
    return le(1, 2) + le(channels, 2) + le(rate, 4) + le(rate * blockAlign, 4) + le(blockAlign, 2) +
           le(16, 2);
}

Bytes fmt(std::uint32_t channels, std::uint32_t rate)
{
    return chunk("fmt ", fmtBody(channels, rate));
}

Bytes wav(const Bytes& chunks)
{
    // The RIFF size counts the "WAVE" identifier plus the chunks.
    return id("RIFF") + le(chunks.size() + 4, 4) + id("WAVE") + chunks;
}

Bytes rf64(std::uint64_t declaredDataSize, const Bytes& data)
{
    // The ds64 body holds the RIFF size (declared data size plus 80), the data size, a zero sample
    // count and an empty table. Because the data chunk declares 0xFFFFFFFF, it gets no padding.
    return id("RF64") + le(0xffffffffu, 4) + id("WAVE") +
           chunk("ds64", le(declaredDataSize + 80, 8) + le(declaredDataSize, 8) + le(0, 8) + le(0, 4)) +
           fmt() + chunk("data", data, 0xffffffffu);
}

Bytes extended80(std::uint32_t value)
{
    if (value == 0)
        return Bytes(10, 0);
    // Shifts the value until its top bit is set, lowering the exponent each step, then writes the
    // exponent biased by 16383 and the value as the top of a 64-bit mantissa. For 48000 (0xBB80),
    // sixteen shifts leave exponent 15, giving 40 0E BB 80 00 00 00 00 00 00.
    int exponent = 31;
    while ((value & 0x80000000u) == 0)
    {
        value <<= 1;
        --exponent;
    }
    return be(static_cast<std::uint64_t>(16383 + exponent), 2) +
           be(static_cast<std::uint64_t>(value) << 32, 8);
}

Bytes aiff(std::uint32_t channels, std::uint32_t frames, std::uint32_t rate, const Bytes& data,
           std::optional<std::uint32_t> declaredSoundSize)
{
    // The COMM size 18 counts the channels, frame count, sample size and ten-byte rate that
    // follow.
    const auto common =
        id("COMM") + be(18, 4) + be(channels, 2) + be(frames, 4) + be(16, 2) + extended80(rate);
    // The SSND size counts the zero offset and block-size fields before the data.
    const auto sound = id("SSND") +
                       be(declaredSoundSize.value_or(static_cast<std::uint32_t>(data.size() + 8)), 4) +
                       be(0, 4) + be(0, 4) + data;
    const auto body = id("AIFF") + common + sound;
    // The FORM size counts "AIFF" and both chunks.
    return id("FORM") + be(body.size(), 4) + body;
}

Bytes flac(int frames)
{
    char name[] = "/tmp/ombrel-flac-XXXXXX.flac";
    // mkstemps keeps the five-character ".flac" suffix while replacing the Xs. The descriptor is
    // closed at once because libsndfile reopens the file by name.
    const int fd = ::mkstemps(name, 5);
    if (fd < 0)
        return {};
    ::close(fd);
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    Bytes b;
    if (SNDFILE* f = sf_open(name, SFM_WRITE, &info))
    {
        // The pattern's 16-bit values as they are, not through floating point.
        std::vector<short> samples;
        for (int i = 0; i < frames; ++i)
            for (int ch = 0; ch < 2; ++ch)
                samples.push_back(patternSample(i, ch));
        sf_writef_short(f, samples.data(), frames);
        sf_close(f);
        b = readBytes(name).value_or(Bytes());
    }
    // Runs whether or not libsndfile opened the file, so the temporary file never outlives the
    // call; any failure leaves the result empty.
    std::remove(name);
    return b;
}

Bytes withFlacLength(Bytes b, std::uint64_t frames)
{
    // STREAMINFO's body starts at byte 8, after "fLaC" and the block header. Its 36-bit sample
    // count takes the low four bits of byte 13 and all of bytes 14 to 17. The stream must be at
    // least 26 bytes long, as one from a successful flac() is.
    b[8 + 13] = static_cast<unsigned char>((b[8 + 13] & 0xf0) | ((frames >> 32) & 0x0f));
    for (int i = 0; i < 4; ++i)
        b[static_cast<std::size_t>(8 + 14 + i)] = static_cast<unsigned char>(frames >> (24 - 8 * i));
    return b;
}

Bytes withFlacRateZero(Bytes b)
{
    // The 20-bit sample rate fills bytes 10 and 11 and the high four bits of byte 12. The low four
    // bits, which hold the channel count and the start of the sample size, are kept.
    b[8 + 10] = 0;
    b[8 + 11] = 0;
    b[8 + 12] &= 0x0f;
    return b;
}
} // namespace bytes
} // namespace ombrel::test
