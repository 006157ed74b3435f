// ombrel-render: renders an audio file through the Ombrel processor exactly as a host would,
// block by block at the file's own sample rate.

#include "plugin/OmbrelAudioProcessor.h"
#include "plugin/Identity.h"
#include "plugin/StoredState.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <unistd.h>

namespace
{
constexpr const char* usage =
    "usage: ombrel-render INPUT OUTPUT [--gain G] [--block N] [--format float32|int24|int16]\n"
    "                     [--no-latency-compensation]\n"
    "\n"
    "Renders INPUT (WAV, AIFF or FLAC, mono or stereo) through Ombrel and writes OUTPUT as WAV.\n"
    "  --gain G                   the Gain knob, 0 to 1 in steps of 0.01 (default 0.5)\n"
    "  --block N                  host block size in samples (default 512)\n"
    "  --format F                 output sample format: float32 (default), int24 or int16\n"
    "  --no-latency-compensation  keep the plug-in's latency, exactly as a host receives it\n";

struct Options
{
    juce::File input;
    juce::File output;
    float gain = 0.5f;
    int blockSize = 512;
    int bitsPerSample = 32;
    bool compensateLatency = true;
};

// Thrown on any failure while rendering, so that the stack unwinds and the temporary output file
// is removed before the program reports the error and exits.
struct RenderError
{
    juce::String message;
};

[[noreturn]] void fail(const juce::String& message)
{
    throw RenderError{message};
}

std::optional<Options> parseArguments(const juce::StringArray& args, juce::String& error)
{
    Options options;
    juce::StringArray positional;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        auto needValue = [&](juce::String& value)
        {
            if (i + 1 >= args.size())
            {
                error = arg + " needs a value";
                return false;
            }
            value = args[++i];
            return true;
        };

        juce::String value;

        if (arg == "--gain")
        {
            if (!needValue(value))
                return std::nullopt;
            const auto gain = ombrel::storedState::parseFiniteNumber(value);
            if (!gain || *gain < 0.0 || *gain > 1.0)
            {
                error = "--gain must be a number from 0 to 1, not '" + value + "'";
                return std::nullopt;
            }
            options.gain = static_cast<float>(*gain);
        }
        else if (arg == "--block")
        {
            if (!needValue(value))
                return std::nullopt;
            const auto trimmed = value.trim();
            if (trimmed.isEmpty() || !trimmed.containsOnly("0123456789") || trimmed.length() > 9 ||
                trimmed.getIntValue() <= 0)
            {
                error = "--block must be a positive whole number of samples, not '" + value + "'";
                return std::nullopt;
            }
            options.blockSize = trimmed.getIntValue();
        }
        else if (arg == "--format")
        {
            if (!needValue(value))
                return std::nullopt;
            if (value == "float32")
                options.bitsPerSample = 32;
            else if (value == "int24")
                options.bitsPerSample = 24;
            else if (value == "int16")
                options.bitsPerSample = 16;
            else
            {
                error = "--format must be float32, int24 or int16, not '" + value + "'";
                return std::nullopt;
            }
        }
        else if (arg == "--no-latency-compensation")
        {
            options.compensateLatency = false;
        }
        else if (arg.startsWith("--"))
        {
            error = "unknown option " + arg;
            return std::nullopt;
        }
        else
        {
            positional.add(arg);
        }
    }

    if (positional.size() != 2)
    {
        error = positional.size() < 2 ? "INPUT and OUTPUT are required" : "too many arguments";
        return std::nullopt;
    }

    options.input = juce::File::getCurrentWorkingDirectory().getChildFile(positional[0]);
    options.output = juce::File::getCurrentWorkingDirectory().getChildFile(positional[1]);
    return options;
}

// Shows a one-line progress bar on a terminal; prints nothing when stderr is redirected.
class ProgressBar
{
public:
    ProgressBar(juce::int64 totalSamples, double sampleRate)
        : total(totalSamples), enabled(isatty(STDERR_FILENO) != 0 && totalSamples > sampleRate * 5.0)
    {
    }

    void update(juce::int64 done)
    {
        if (!enabled || total <= 0)
            return;
        const int percent = static_cast<int>((100 * done) / total);
        if (percent == lastPercent)
            return;
        lastPercent = percent;
        constexpr int width = 40;
        const int filled = percent * width / 100;
        std::fprintf(stderr, "\rrendering [%s%s] %3d%%",
                     std::string(static_cast<size_t>(filled), '#').c_str(),
                     std::string(static_cast<size_t>(width - filled), ' ').c_str(), percent);
        std::fflush(stderr);
    }

    void finish()
    {
        if (enabled && lastPercent >= 0)
            std::fprintf(stderr, "\n");
    }

private:
    juce::int64 total;
    bool enabled;
    int lastPercent = -1;
};

int render(const Options& options)
{
    if (options.input.isDirectory())
        fail("cannot read input '" + options.input.getFullPathName() + "': it is a folder");

    if (!options.input.existsAsFile())
        fail("cannot read input '" + options.input.getFullPathName() + "': no such file");

    if (options.output.isDirectory())
        fail("cannot write output '" + options.output.getFullPathName() + "': it is a folder");

    if (options.output == options.input ||
        (options.output.exists() && options.output.getLinkedTarget() == options.input.getLinkedTarget()))
        fail("the output '" + options.output.getFullPathName() +
             "' is the input file; choose another output");

    juce::AudioFormatManager formats;
    formats.registerFormat(new juce::WavAudioFormat(), true);
    formats.registerFormat(new juce::AiffAudioFormat(), false);
    formats.registerFormat(new juce::FlacAudioFormat(), false);

    auto inputStream = options.input.createInputStream();
    if (inputStream == nullptr)
        fail("cannot read input '" + options.input.getFullPathName() + "': permission denied or unreadable");

    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(std::move(inputStream)));
    if (reader == nullptr)
        fail("'" + options.input.getFullPathName() + "' is not a WAV, AIFF or FLAC audio file");

    const int channels = static_cast<int>(reader->numChannels);
    const double sampleRate = reader->sampleRate;
    const juce::int64 length = reader->lengthInSamples;

    if (channels < 1 || channels > 2)
        fail("'" + options.input.getFullPathName() + "' has " + juce::String(channels) +
             " channels; only mono and stereo files can be rendered");

    if (!(sampleRate >= 8000.0 && sampleRate <= 768000.0))
        fail("'" + options.input.getFullPathName() + "' has an unsupported sample rate of " +
             juce::String(sampleRate) + " Hz (8000 to 768000 Hz)");

    ombrel::OmbrelAudioProcessor processor;
    const auto layout = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout buses;
    buses.inputBuses.add(layout);
    buses.outputBuses.add(layout);
    if (!processor.setBusesLayout(buses))
        fail("the processor refused a " + juce::String(channels) + "-channel layout");

    auto* gain = &processor.gainParameter();
    gain->setValueNotifyingHost(gain->convertTo0to1(options.gain));

    processor.setRateAndBufferSizeDetails(sampleRate, options.blockSize);
    processor.prepareToPlay(sampleRate, options.blockSize);
    const juce::int64 latency = options.compensateLatency ? processor.getLatencySamples() : 0;

    juce::TemporaryFile temporary(options.output);
    std::unique_ptr<juce::AudioFormatWriter> writer;
    {
        auto outputStream = temporary.getFile().createOutputStream();
        if (outputStream == nullptr || outputStream->failedToOpen())
            fail("cannot write output '" + options.output.getFullPathName() +
                 "': the folder does not exist or is not writable");

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::OutputStream> stream(std::move(outputStream));
        writer.reset(wav.createWriterFor(stream.get(), sampleRate, static_cast<unsigned int>(channels),
                                         options.bitsPerSample, {}, 0));
        if (writer == nullptr)
            fail("cannot create a WAV writer for '" + options.output.getFullPathName() + "'");
        stream.release(); // the writer owns the stream now
    }

    juce::AudioBuffer<float> block(channels, options.blockSize);
    juce::MidiBuffer midi;
    ProgressBar progress(length, sampleRate);

    // With latency compensation the input is followed by `latency` samples of silence and the first
    // `latency` samples of output are dropped, so the output lines up with the input.
    const juce::int64 totalIn = length + latency;
    juce::int64 toSkip = latency;

    for (juce::int64 pos = 0; pos < totalIn; pos += options.blockSize)
    {
        const int n = static_cast<int>(juce::jmin<juce::int64>(options.blockSize, totalIn - pos));
        block.setSize(channels, n, false, false, true);
        block.clear();

        if (pos < length)
        {
            const int fromFile = static_cast<int>(juce::jmin<juce::int64>(n, length - pos));
            if (!reader->read(&block, 0, fromFile, pos, true, channels > 1))
                fail("reading '" + options.input.getFullPathName() + "' failed at sample " +
                     juce::String(pos));
        }

        processor.processBlock(block, midi);

        const int skip = static_cast<int>(juce::jmin<juce::int64>(toSkip, n));
        toSkip -= skip;

        if (n - skip > 0 && !writer->writeFromAudioSampleBuffer(block, skip, n - skip))
            fail("writing '" + options.output.getFullPathName() + "' failed (disk full?)");

        progress.update(juce::jmin(pos + n, length));
    }

    progress.finish();
    processor.releaseResources();

    if (!writer->flush())
        fail("writing '" + options.output.getFullPathName() + "' failed (disk full?)");
    writer.reset();

    if (!temporary.overwriteTargetFileWithTemporary())
        fail("cannot write output '" + options.output.getFullPathName() + "'");

    return 0;
}
} // namespace

int main(int argc, char* argv[])
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add(juce::String::fromUTF8(argv[i]));

    if (args.contains("--help") || args.contains("-h"))
    {
        std::fputs(usage, stdout);
        return 0;
    }

    if (args.contains("--version"))
    {
        std::printf("ombrel-render %s\n", ombrel::identity::versionString);
        return 0;
    }

    juce::String error;
    const auto options = parseArguments(args, error);
    if (!options)
    {
        std::fprintf(stderr, "ombrel-render: %s (see ombrel-render --help)\n", error.toRawUTF8());
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI framework;

    try
    {
        return render(*options);
    }
    catch (const RenderError& e)
    {
        std::fprintf(stderr, "ombrel-render: %s\n", e.message.toRawUTF8());
        return 1;
    }
}
