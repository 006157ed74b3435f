// A host session through the built VST3 bundle, recorded to a file and replayed through another build of
// the bundle, so that two platforms' builds can be held to each other bit for bit on the same machine:
//
//   vst3_session record FILE   runs the session below through this build's bundle and writes its input,
//                              Gain changes and output to FILE
//   vst3_session replay FILE   feeds the recorded input and Gain changes to this build's bundle and
//                              compares its output with the recorded one, sample for sample
//
// The replay takes its input from the file, so the two builds need not agree on how a test signal is made.
// Exit status: 0 when the session ran (record) or every output sample is the same (replay), 1 when the
// bundle failed or an output differs, 2 for a wrong command line or a file that is not a session.
//
// The file (little-endian): "OMBRSES1", the number of cases (u32), then per case the sample rate (f64),
// the channel count (u32) and the number of blocks (u32), and per block its length (u32), the Gain set at
// its start (f64, normalised; NaN when it stays), the input and then the output, each channel after the
// other (f32).

#include "tests/support/Vst3TestHost.h"
#include "tests/support/Signals.h"

#include "pluginterfaces/vst/vstspeaker.h"

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace
{
namespace sb = Steinberg;
namespace vst = Steinberg::Vst;
using namespace ombrel::vst3host;

constexpr char magic[8] = {'O', 'M', 'B', 'R', 'S', 'E', 'S', '1'};
// The gain's parameter ID (the 31-hash of "Gain", see vst3_host_tests.cpp).
constexpr vst::ParamID gainId = 2211743;
constexpr sb::int32 maxBlockSize = 1024;
constexpr double noChange = std::numeric_limits<double>::quiet_NaN();

struct RecordedBlock
{
    double gain = noChange;
    std::vector<std::vector<float>> input, output;
};

struct Case
{
    double sampleRate = 0.0;
    std::uint32_t channels = 0;
    std::vector<RecordedBlock> blocks;

    std::string name() const
    {
        return std::to_string(static_cast<int>(sampleRate)) + " Hz " + (channels == 1 ? "mono" : "stereo");
    }
};

//==================================================================================================
// The session: each host rate the design names, mono and stereo, blocks of uneven lengths, and Gain set at
// the start and moved three times while audio runs (the smoothers ramp across block boundaries).
std::vector<Case> sessionCases()
{
    const std::uint32_t blockLengths[] = {480, 512, 64, 1, 1000, 333};
    const std::pair<int, double> gainChanges[] = {{0, 0.2}, {9, 0.9}, {17, 0.55}, {26, 1.0}};
    constexpr int blockCount = 36;

    std::size_t totalLength = 0;
    for (int b = 0; b < blockCount; ++b)
        totalLength += blockLengths[static_cast<std::size_t>(b) % std::size(blockLengths)];

    std::vector<Case> cases;
    for (const double rate : {44100.0, 48000.0, 96000.0})
        for (const std::uint32_t channels : {1u, 2u})
        {
            // A sine on the first channel, noise on the second: the channels stay apart.
            std::vector<std::vector<float>> signal{ombrel::test::sine(997.0, rate, 0.7, totalLength)};
            if (channels == 2)
                signal.push_back(ombrel::test::noise(totalLength, 0.5f, 7u));

            Case c{rate, channels, {}};
            std::size_t position = 0;
            for (int b = 0; b < blockCount; ++b)
            {
                const auto length = blockLengths[static_cast<std::size_t>(b) % std::size(blockLengths)];
                RecordedBlock block;
                for (const auto& [at, gain] : gainChanges)
                    if (at == b)
                        block.gain = gain;
                for (const auto& channel : signal)
                    block.input.emplace_back(channel.begin() + static_cast<std::ptrdiff_t>(position),
                                             channel.begin() +
                                                 static_cast<std::ptrdiff_t>(position + length));
                position += length;
                c.blocks.push_back(std::move(block));
            }
            cases.push_back(std::move(c));
        }
    return cases;
}

//==================================================================================================
// Runs a case's blocks through a fresh instance of the bundle's plug-in, filling in each block's output.
bool run(sb::IPluginFactory& factory, Case& c, std::string& error)
{
    PluginInstance plugin(factory);
    if (!plugin.error().empty())
    {
        error = "setting up the instance failed: " + plugin.error();
        return false;
    }

    auto arrangement = c.channels == 1 ? vst::SpeakerArr::kMono : vst::SpeakerArr::kStereo;
    auto outputArrangement = arrangement;
    if (plugin.processor->setBusArrangements(&arrangement, 1, &outputArrangement, 1) != sb::kResultTrue)
    {
        error = "the plug-in refused the " + std::string(c.channels == 1 ? "mono" : "stereo") + " layout";
        return false;
    }
    if (!plugin.startProcessing(c.sampleRate, maxBlockSize))
    {
        error = "the plug-in did not start processing";
        return false;
    }

    for (std::size_t b = 0; b < c.blocks.size(); ++b)
    {
        auto& block = c.blocks[b];
        const auto length = block.input.front().size();
        auto changes = sb::owned(new ParameterChanges());
        if (!std::isnan(block.gain))
            changes->set(gainId, block.gain);

        Block hostBlock{block.input,
                        std::vector<std::vector<float>>(
                            c.channels, std::vector<float>(length, std::numeric_limits<float>::quiet_NaN())),
                        changes};
        if (processBlock(*plugin.processor, hostBlock) != sb::kResultOk)
        {
            error = "process() failed in block " + std::to_string(b);
            return false;
        }
        for (std::size_t ch = 0; ch < c.channels; ++ch)
            for (std::size_t i = 0; i < length; ++i)
                if (!std::isfinite(hostBlock.outputs[ch][i]))
                {
                    error = "block " + std::to_string(b) + " channel " + std::to_string(ch) + " sample " +
                            std::to_string(i) + " is not a finite number";
                    return false;
                }
        block.output = std::move(hostBlock.outputs);
    }
    return true;
}

//==================================================================================================
// Reading and writing sessions.

template <typename T> void put(std::ostream& out, T value)
{
    static_assert(std::numeric_limits<T>::is_iec559 || std::is_integral_v<T>);
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T)); // the builds are little-endian (x86-64)
    out.write(reinterpret_cast<const char*>(bytes), sizeof(T));
}

template <typename T> std::optional<T> get(std::istream& in)
{
    T value{};
    if (!in.read(reinterpret_cast<char*>(&value), sizeof(T)))
        return std::nullopt;
    return value;
}

void putChannels(std::ostream& out, const std::vector<std::vector<float>>& channels)
{
    for (const auto& channel : channels)
        out.write(reinterpret_cast<const char*>(channel.data()),
                  static_cast<std::streamsize>(channel.size() * sizeof(float)));
}

bool getChannels(std::istream& in, std::vector<std::vector<float>>& channels, std::size_t count,
                 std::size_t length)
{
    channels.assign(count, std::vector<float>(length));
    for (auto& channel : channels)
        if (!in.read(reinterpret_cast<char*>(channel.data()),
                     static_cast<std::streamsize>(length * sizeof(float))))
            return false;
    return true;
}

bool write(const std::string& path, const std::vector<Case>& cases)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(magic, sizeof(magic));
    put<std::uint32_t>(out, static_cast<std::uint32_t>(cases.size()));
    for (const auto& c : cases)
    {
        put<double>(out, c.sampleRate);
        put<std::uint32_t>(out, c.channels);
        put<std::uint32_t>(out, static_cast<std::uint32_t>(c.blocks.size()));
        for (const auto& block : c.blocks)
        {
            put<std::uint32_t>(out, static_cast<std::uint32_t>(block.input.front().size()));
            put<double>(out, block.gain);
            putChannels(out, block.input);
            putChannels(out, block.output);
        }
    }
    out.close();
    return !out.fail();
}

// The session in the file, or nothing with the reason in `error`. Sizes are checked against what a session
// can hold before anything is allocated.
std::optional<std::vector<Case>> read(const std::string& path, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
    {
        error = "cannot open " + path;
        return std::nullopt;
    }

    char header[sizeof(magic)];
    const auto numCases = in.read(header, sizeof(header)) ? get<std::uint32_t>(in) : std::nullopt;
    if (!numCases || std::memcmp(header, magic, sizeof(magic)) != 0 || *numCases > 64)
    {
        error = path + " is not a recorded session";
        return std::nullopt;
    }

    std::vector<Case> cases(*numCases);
    for (auto& c : cases)
    {
        const auto rate = get<double>(in);
        const auto channels = get<std::uint32_t>(in);
        const auto numBlocks = get<std::uint32_t>(in);
        if (!rate || !channels || !numBlocks || !(*rate > 0.0 && *rate < 1.0e7) || *channels < 1 ||
            *channels > 2 || *numBlocks > 4096)
        {
            error = path + ": a case header is damaged";
            return std::nullopt;
        }
        c.sampleRate = *rate;
        c.channels = *channels;
        c.blocks.resize(*numBlocks);
        for (auto& block : c.blocks)
        {
            const auto length = get<std::uint32_t>(in);
            const auto gain = get<double>(in);
            if (!length || !gain || *length < 1 || *length > static_cast<std::uint32_t>(maxBlockSize) ||
                !getChannels(in, block.input, c.channels, *length) ||
                !getChannels(in, block.output, c.channels, *length))
            {
                error = path + ": " + c.name() + " is cut short or damaged";
                return std::nullopt;
            }
            block.gain = *gain;
        }
    }
    if (in.peek() != std::char_traits<char>::eof())
    {
        error = path + " has bytes after its last case";
        return std::nullopt;
    }
    return cases;
}

std::string describe(float value)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%.9g (%a)", static_cast<double>(value), static_cast<double>(value));
    return text;
}

//==================================================================================================
int record(sb::IPluginFactory& factory, const std::string& path)
{
    auto cases = sessionCases();
    std::size_t samples = 0;
    for (auto& c : cases)
    {
        std::string error;
        if (!run(factory, c, error))
        {
            std::cerr << "vst3_session: " << c.name() << ": " << error << "\n";
            return 1;
        }
        for (const auto& block : c.blocks)
            samples += block.output.size() * block.output.front().size();
    }
    if (!write(path, cases))
    {
        std::cerr << "vst3_session: cannot write " << path << "\n";
        return 1;
    }
    std::cout << "recorded " << cases.size() << " cases, " << samples << " output samples, to " << path
              << "\n";
    return 0;
}

int replay(sb::IPluginFactory& factory, const std::string& path)
{
    std::string error;
    auto recorded = read(path, error);
    if (!recorded)
    {
        std::cerr << "vst3_session: " << error << "\n";
        return 2;
    }

    std::size_t samples = 0, differing = 0;
    for (const auto& c : *recorded)
    {
        Case replayed = c;
        if (!run(factory, replayed, error))
        {
            std::cerr << "vst3_session: " << c.name() << ": " << error << "\n";
            return 1;
        }

        std::size_t caseDiffering = 0;
        for (std::size_t b = 0; b < c.blocks.size(); ++b)
            for (std::size_t ch = 0; ch < c.channels; ++ch)
                for (std::size_t i = 0; i < c.blocks[b].output[ch].size(); ++i)
                {
                    const float expected = c.blocks[b].output[ch][i];
                    const float actual = replayed.blocks[b].output[ch][i];
                    ++samples;
                    if (std::memcmp(&expected, &actual, sizeof(float)) == 0)
                        continue;
                    if (caseDiffering++ == 0)
                        std::cerr << c.name() << ": block " << b << ", channel " << ch << ", sample " << i
                                  << ": recorded " << describe(expected) << ", replayed " << describe(actual)
                                  << "\n";
                }
        if (caseDiffering > 0)
            std::cerr << c.name() << ": " << caseDiffering << " output samples differ\n";
        differing += caseDiffering;
    }

    if (differing > 0)
    {
        std::cerr << differing << " of " << samples << " output samples differ from the recording\n";
        return 1;
    }
    std::cout << "replayed " << recorded->size() << " cases: all " << samples
              << " output samples are the same as recorded\n";
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc == 3 ? argv[1] : "";
    if (mode != "record" && mode != "replay")
    {
        std::cerr << "usage: vst3_session record|replay FILE\n";
        return 2;
    }

    std::string error;
    auto module = Module::open(OMBREL_VST3_BINARY, error);
    if (module == nullptr)
    {
        std::cerr << "vst3_session: " << OMBREL_VST3_BINARY << ": " << error << "\n";
        return 1;
    }

    return mode == "record" ? record(module->factory(), argv[2]) : replay(module->factory(), argv[2]);
}
