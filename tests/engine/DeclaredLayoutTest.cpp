// What a file's own header declares, read straight from files built byte by byte: the figures every
// container states, a data chunk that promises more than the file holds, and headers that are damaged,
// hostile or of no container DeclaredLayout knows, which give an empty layout and never throw.

#include "engine/DeclaredLayout.h"
#include "tests/support/SoundFiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

#include <unistd.h>

namespace ombrel::test
{
namespace
{
using namespace bytes;
using engine::DeclaredLayout;

struct LayoutCase
{
    const char* name;
    Bytes file;
    const char* container;
    std::optional<std::uint32_t> channels;
    std::optional<double> rate;
    std::optional<std::uint64_t> frames;
    bool dataRunsPastEnd;
};

DeclaredLayout layoutOf(const Bytes& file)
{
    char name[] = "/tmp/ombrel-layout-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0)
        return {};
    ::close(fd);
    writeBytes(name, file);
    const auto layout = engine::readDeclaredLayout(name);
    std::remove(name);
    return layout;
}

// An ID3v2 tag of `size` bytes (its size in four 7-bit bytes) in front of a stream.
Bytes id3(std::uint32_t size)
{
    return Bytes{'I', 'D', '3', 4, 0, 0} +
           Bytes{static_cast<unsigned char>((size >> 21) & 0x7f),
                 static_cast<unsigned char>((size >> 14) & 0x7f),
                 static_cast<unsigned char>((size >> 7) & 0x7f), static_cast<unsigned char>(size & 0x7f)} +
           Bytes(size, 0);
}

TEST(DeclaredLayout, ReadsWhatEachContainerDeclares)
{
    const auto flac100 = flac(100);
    const LayoutCase cases[] = {
        {"WAV", wav(fmt(2, 48000) + chunk("data", pcm(100))), "WAV", 2, 48000.0, 100, false},
        {"WAV, mono at 22.05 kHz", wav(fmt(1, 22050) + chunk("data", Bytes(200, 0))), "WAV", 1, 22050.0, 100,
         false},
        {"WAV, a chunk before fmt", wav(chunk("LIST", Bytes(13, 1)) + fmt() + chunk("data", pcm(10))), "WAV",
         2, 48000.0, 10, false},
        {"WAV, data declaring 4 GB", wav(fmt() + chunk("data", pcm(10), 0xfffffff0u)), "WAV", 2, 48000.0,
         0xfffffff0u / 4, true},
        {"WAV, data before fmt", wav(chunk("data", pcm(10)) + fmt()), "WAV", std::nullopt, std::nullopt,
         std::nullopt, false},
        {"RF64 with its real size in ds64", rf64(400, pcm(100)), "RF64", 2, 48000.0, 100, false},
        {"RF64 declaring more than it holds", rf64(4000000, pcm(100)), "RF64", 2, 48000.0, 1000000, true},
        {"AIFF", aiff(2, 100, 44100, pcm(100, true)), "AIFF", 2, 44100.0, 100, false},
        {"AIFF, sound data declaring more", aiff(2, 100, 44100, pcm(100, true), 1u << 30), "AIFF", 2, 44100.0,
         100, true},
        {"FLAC", flac100, "FLAC", 2, 48000.0, 100, false},
        {"FLAC without a stored length", withFlacLength(flac100, 0), "FLAC", 2, 48000.0, std::nullopt, false},
        {"FLAC behind an ID3 tag", id3(32) + flac100, "FLAC", 2, 48000.0, 100, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto layout = layoutOf(c.file);
        EXPECT_EQ(layout.container, c.container);
        EXPECT_EQ(layout.channels, c.channels);
        EXPECT_EQ(layout.sampleRate, c.rate);
        EXPECT_EQ(layout.frames, c.frames);
        EXPECT_EQ(layout.dataRunsPastEnd, c.dataRunsPastEnd);
    }
}

TEST(DeclaredLayout, DamagedOrForeignHeadersGiveAnEmptyLayout)
{
    const auto flac100 = flac(100);
    const std::pair<const char*, Bytes> cases[] = {
        {"nothing", Bytes()},
        {"eleven bytes", firstBytes(wav(fmt()), 11)},
        {"random bytes", Bytes(64, 0x5a)},
        {"an Ogg stream", id("OggS") + Bytes(60, 0)},
        {"RIFF of another form", id("RIFF") + le(4, 4) + id("AVI ")},
        {"FLAC cut in its STREAMINFO", firstBytes(flac100, 20)},
        {"an ID3 tag claiming more than the file",
         Bytes{'I', 'D', '3', 4, 0, 0, 0, 0, 0x7f, 0x7f} + Bytes(20, 0)},
    };
    for (const auto& [name, file] : cases)
    {
        SCOPED_TRACE(name);
        const auto layout = layoutOf(file);
        EXPECT_EQ(layout.container, "");
        EXPECT_FALSE(layout.channels);
        EXPECT_FALSE(layout.frames);
    }
}

TEST(DeclaredLayout, HostileChunkWalksEndWithinTheFile)
{
    // Chunks that run past the end, and thousands of empty chunks before the audio: the walk stops at the
    // file's end or at its bound, and says only what it read.
    Bytes manyChunks;
    for (int i = 0; i < 10000; ++i)
        manyChunks = manyChunks + chunk("junk", Bytes());
    const std::pair<const char*, Bytes> cases[] = {
        {"fmt declaring 4 GB", wav(chunk("fmt ", fmtBody(), 0xffffffffu))},
        {"a chunk running past the end before fmt", wav(chunk("LIST", Bytes(4, 0), 0x7fffffffu) + fmt())},
        {"ten thousand empty chunks", wav(manyChunks + fmt() + chunk("data", pcm(1)))},
        {"AIFF COMM declaring 4 GB", id("FORM") + be(30, 4) + id("AIFF") + id("COMM") + be(0xffffffffu, 4)},
    };
    for (const auto& [name, file] : cases)
    {
        SCOPED_TRACE(name);
        const auto layout = layoutOf(file);
        EXPECT_FALSE(layout.frames) << "no frame count without a data chunk that was reached";
    }
}
} // namespace
} // namespace ombrel::test
