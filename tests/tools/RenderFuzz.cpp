// ombrel-render against thousands of damaged files. Small, valid seeds in every container the renderer
// reads (WAV, RF64, AIFF, AIFC, FLAC, Ogg Vorbis) are made with libsndfile, then mutated: header fields
// and chunk lengths set to extreme values, files cut short, chunks inserted that run past the end or
// declare huge sizes, bytes flipped, ranges repeated. Every case must end within seconds, either with
// a render that libsndfile reads back or with a refusal that leaves no output, never leave a temporary
// file behind, and, in the sanitizer build, produce no sanitizer report.
//
// The cases are seeded (OMBREL_FUZZ_SEED, default 1) and numbered; OMBREL_RENDER_FUZZ_CASES sets how many
// (default 2400). They are split into shards so that CTest runs them in parallel. A failing case's file is
// kept in the build folder (render-fuzz-failures/) and its number reported, so it can be run again by hand.

#include "tests/support/TemporaryFolder.h"
#include "tests/support/SoundFiles.h"
#include "tests/tools/ChildProgram.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

namespace ombrel::test
{
namespace
{
using Bytes = bytes::Bytes;

constexpr int numShards = 8;

int environmentNumber(const char* name, int fallback)
{
    const char* text = std::getenv(name);
    return text != nullptr && *text != 0 ? std::atoi(text) : fallback;
}

struct Seed
{
    const char* name;
    const char* extension;
    int format;
    int channels;
    int rate;
    bool bigEndian; // chunk lengths are big-endian (AIFF, AIFC)
    Bytes bytes;
};

// A short two-tone signal written by libsndfile in the given format, as bytes.
Bytes encode(const juce::File& folder, const char* extension, int format, int channels, int rate)
{
    const auto file = folder.getChildFile(juce::String("seed.") + extension).getFullPathName().toStdString();
    const int frames = 1500;
    std::vector<float> samples(static_cast<std::size_t>(frames * channels));
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            samples[static_cast<std::size_t>(i * channels + c)] =
                0.5f * static_cast<float>(std::sin(0.03 * (c + 1) * i) + 0.3 * std::sin(0.41 * i));
    if (!writeSoundFile(file, format, channels, rate, samples))
        return {};
    auto encoded = bytes::readBytes(file);
    std::remove(file.c_str());
    return encoded.value_or(Bytes());
}

std::vector<Seed> makeSeeds(const juce::File& folder)
{
    std::vector<Seed> seeds{
        {"WAV int16 stereo", "wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, false, {}},
        {"WAV float mono", "wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 44100, false, {}},
        {"RF64 int24 stereo", "wav", SF_FORMAT_RF64 | SF_FORMAT_PCM_24, 2, 96000, false, {}},
        {"AIFF int16 stereo", "aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2, 44100, true, {}},
        {"AIFC float mono", "aifc", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 1, 48000, true, {}},
        {"FLAC int16 stereo", "flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 48000, true, {}},
        {"Ogg Vorbis stereo", "ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2, 44100, false, {}},
    };
    for (auto& seed : seeds)
        seed.bytes = encode(folder, seed.extension, seed.format, seed.channels, seed.rate);
    return seeds;
}

//==============================================================================
// Mutations

std::uint32_t interestingValue(std::mt19937& random, std::size_t fileSize)
{
    const std::array<std::uint32_t, 12> values{0u,
                                               1u,
                                               2u,
                                               0x7fu,
                                               0xffffu,
                                               0x7fffffffu,
                                               0x80000000u,
                                               0xfffffffeu,
                                               0xffffffffu,
                                               static_cast<std::uint32_t>(fileSize),
                                               static_cast<std::uint32_t>(fileSize + 1),
                                               static_cast<std::uint32_t>(fileSize * 1000)};
    return values[random() % values.size()];
}

void put32(Bytes& bytes, std::size_t at, std::uint32_t value, bool bigEndian)
{
    for (std::size_t i = 0; i < 4 && at + i < bytes.size(); ++i)
        bytes[at + i] = static_cast<std::uint8_t>(value >> (bigEndian ? 8 * (3 - i) : 8 * i));
}

// Where the chunk length fields are: after a 12-byte RIFF/RF64/FORM header, chunks of a 4-byte name and a
// 4-byte length. Other containers give none.
std::vector<std::size_t> chunkLengthOffsets(const Bytes& bytes, bool bigEndian)
{
    std::vector<std::size_t> offsets;
    if (bytes.size() < 12)
        return offsets;
    const std::string magic(bytes.begin(), bytes.begin() + 4);
    if (magic != "RIFF" && magic != "RF64" && magic != "FORM")
        return offsets;
    offsets.push_back(4);
    std::size_t at = 12;
    while (at + 8 <= bytes.size() && offsets.size() < 64)
    {
        offsets.push_back(at + 4);
        std::uint64_t length = 0;
        for (std::size_t i = 0; i < 4; ++i)
            length |= static_cast<std::uint64_t>(bytes[at + 4 + i]) << (bigEndian ? 8 * (3 - i) : 8 * i);
        at += 8 + length + (length & 1);
    }
    return offsets;
}

Bytes insertedChunk(std::mt19937& random, bool bigEndian, std::size_t fileSize)
{
    const std::array<const char*, 6> names{"LIST", "bext", "smpl", "cue ", "junk", "data"};
    const char* name = names[random() % names.size()];
    Bytes chunk{static_cast<std::uint8_t>(name[0]),
                static_cast<std::uint8_t>(name[1]),
                static_cast<std::uint8_t>(name[2]),
                static_cast<std::uint8_t>(name[3]),
                0,
                0,
                0,
                0};
    put32(chunk, 4, interestingValue(random, fileSize), bigEndian);
    const std::string body = random() % 2 == 0 ? "adtllabl" : "";
    chunk.insert(chunk.end(), body.begin(), body.end());
    for (int i = 0, n = static_cast<int>(random() % 24); i < n; ++i)
        chunk.push_back(static_cast<std::uint8_t>(random()));
    return chunk;
}

Bytes mutate(const Seed& seed, std::mt19937& random)
{
    Bytes bytes = seed.bytes;
    const int steps = 1 + static_cast<int>(random() % 3);
    for (int step = 0; step < steps && !bytes.empty(); ++step)
    {
        const auto headerSpan = std::min<std::size_t>(bytes.size(), 160);
        switch (random() % 6)
        {
            case 0: // flip bits, mostly in the header
                for (int i = 0, n = 1 + static_cast<int>(random() % 8); i < n; ++i)
                {
                    const auto at = random() % 4 == 0 ? random() % bytes.size() : random() % headerSpan;
                    bytes[at] ^= static_cast<std::uint8_t>(1u << (random() % 8));
                }
                break;
            case 1: // a header field set to an extreme value
                put32(bytes, random() % headerSpan, interestingValue(random, bytes.size()),
                      random() % 2 == 0);
                break;
            case 2: // a chunk length set to an extreme value
            {
                const auto offsets = chunkLengthOffsets(bytes, seed.bigEndian);
                if (!offsets.empty())
                    put32(bytes, offsets[random() % offsets.size()], interestingValue(random, bytes.size()),
                          seed.bigEndian);
                break;
            }
            case 3: // cut short
                bytes.resize(random() % bytes.size());
                break;
            case 4: // a chunk inserted at a chunk boundary (or anywhere, for containers without chunks)
            {
                const auto offsets = chunkLengthOffsets(bytes, seed.bigEndian);
                const auto at = offsets.size() > 1 ? offsets[1 + random() % (offsets.size() - 1)] - 4
                                                   : random() % bytes.size();
                const auto chunk = insertedChunk(random, seed.bigEndian, bytes.size());
                bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), chunk.begin(), chunk.end());
                break;
            }
            default: // a range repeated
            {
                const auto from = random() % bytes.size();
                const auto length = std::min<std::size_t>(bytes.size() - from, 1 + random() % 64);
                const Bytes range(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                                  bytes.begin() + static_cast<std::ptrdiff_t>(from + length));
                const auto to = random() % bytes.size();
                bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(to), range.begin(), range.end());
                break;
            }
        }
    }
    return bytes;
}

//==============================================================================

bool writeBytes(const juce::File& file, const Bytes& b)
{
    return bytes::writeBytes(file.getFullPathName().toStdString(), b);
}

// What is wrong with one case's outcome; empty when nothing is.
std::string judge(const Result& r, const juce::File& folder, const juce::File& input,
                  const juce::File& output)
{
    if (r.timedOut)
        return "still running after 20 s";
    if (r.err.contains("Sanitizer") || r.err.contains("runtime error:"))
        return "sanitizer report:\n" + r.err.toStdString();
    if (r.exitCode != 0 && r.exitCode != 1)
        return "ended with status " + std::to_string(r.exitCode) + ":\n" + r.err.toStdString();
    if (r.maxResidentKiB > 1024 * 1024)
        return "used " + std::to_string(r.maxResidentKiB / 1024) + " MB";

    if (r.exitCode == 0)
    {
        const auto rendered = readSoundFile(output.getFullPathName().toStdString());
        if (!rendered)
            return "succeeded, but libsndfile cannot read the output: " + std::string(sf_strerror(nullptr));
        if (rendered->channels < 1 || rendered->channels > 2)
            return "succeeded with " + std::to_string(rendered->channels) + " channels";
    }
    else
    {
        if (output.exists())
            return "failed but left an output file";
        if (r.errLines().size() != 1)
            return "failed without a one-line message:\n" + r.err.toStdString();
    }

    for (const auto& entry : juce::RangedDirectoryIterator(folder, false, "*", juce::File::findFiles))
        if (entry.getFile() != input && entry.getFile() != output)
            return "left " + entry.getFile().getFileName().toStdString() + " behind";
    return {};
}

class RenderFuzz : public ::testing::TestWithParam<int>
{
};

TEST_P(RenderFuzz, DamagedFilesEndCleanly)
{
    TemporaryFolder work;
    const auto seedFolder = work.get().getChildFile("seeds");
    const auto caseFolder = work.get().getChildFile("case");
    ASSERT_TRUE(seedFolder.createDirectory() && caseFolder.createDirectory());

    const auto seeds = makeSeeds(seedFolder);
    for (const auto& seed : seeds)
        ASSERT_FALSE(seed.bytes.empty()) << "libsndfile could not write the seed " << seed.name;

    const auto baseSeed = static_cast<std::uint32_t>(environmentNumber("OMBREL_FUZZ_SEED", 1));
    const int cases = environmentNumber("OMBREL_RENDER_FUZZ_CASES", 2400);
    const auto failures = juce::File(OMBREL_FUZZ_FAILURE_FOLDER);
    int failed = 0, rendered = 0;

    for (int number = GetParam(); number < cases; number += numShards)
    {
        // Each case has its own generator, so any one can be made again from its number.
        std::mt19937 random(baseSeed * 1000003u + static_cast<std::uint32_t>(number));
        const auto& seed = seeds[random() % seeds.size()];
        const auto input = caseFolder.getChildFile(juce::String("in.") + seed.extension);
        const auto output = caseFolder.getChildFile("out.wav");
        const auto bytes = mutate(seed, random);
        ASSERT_TRUE(writeBytes(input, bytes));

        const auto result =
            runProgram(OMBREL_RENDER_PATH, {input.getFullPathName(), output.getFullPathName()}, 20.0);
        const auto problem = judge(result, caseFolder, input, output);
        rendered += result.exitCode == 0 ? 1 : 0;

        if (!problem.empty())
        {
            failures.createDirectory();
            const auto kept = failures.getChildFile("case-" + juce::String(baseSeed) + "-" +
                                                    juce::String(number) + "." + seed.extension);
            writeBytes(kept, bytes);
            ADD_FAILURE() << "case " << number << " (seed " << baseSeed << ", from " << seed.name
                          << "): " << problem << "\n  file kept as " << kept.getFullPathName();
            if (++failed >= 10)
                break;
        }

        for (const auto& entry : juce::RangedDirectoryIterator(caseFolder, false, "*", juce::File::findFiles))
            entry.getFile().deleteFile();
    }
    std::cout << "shard " << GetParam() << ": " << rendered << " rendered, the rest refused" << std::endl;
}

INSTANTIATE_TEST_SUITE_P(Shards, RenderFuzz, ::testing::Range(0, numShards));

} // namespace
} // namespace ombrel::test
