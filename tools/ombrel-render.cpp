// ombrel-render: renders an audio file through the Ombrel processor exactly as a host would,
// block by block at the file's own sample rate.
//
// Files are read and written through libsndfile. A file's declared length is never trusted: frames are
// read until the decoder has no more, and a file that holds fewer than its header declares is rendered
// as far as it goes, with a warning.

#include "plugin/OmbrelAudioProcessor.h"
#include "plugin/Identity.h"
#include "plugin/StoredState.h"
#include "tools/DeclaredLayout.h"

#include <sndfile.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <new>
#include <optional>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
constexpr const char* usage =
    "usage: ombrel-render INPUT OUTPUT [--gain G] [--block N] [--format float32|int24|int16]\n"
    "                     [--no-latency-compensation]\n"
    "       ombrel-render --help | --version\n"
    "\n"
    "Renders INPUT (WAV, RF64, AIFF, FLAC, Ogg Vorbis, Opus or MP3; mono or stereo) through Ombrel and\n"
    "writes OUTPUT in the format its extension names: .wav, .flac, .aiff or .aif.\n"
    "  --gain G                   the Gain knob, 0 to 1 in steps of 0.01 (default 0.5); a value between\n"
    "                             two steps is taken to the nearer one, with a note\n"
    "  --block N                  host block size in samples, 1 to 1048576 (default 512)\n"
    "  --format F                 output sample format: float32, int24 or int16 (default float32;\n"
    "                             int24 for FLAC, which holds integer samples only)\n"
    "  --no-latency-compensation  keep the plug-in's latency, exactly as a host receives it\n"
    "  --help                     show this text\n"
    "  --version                  show the program's version\n"
    "Options taking a value accept it as the next argument or after '=' (--gain=0.7); '--' ends the\n"
    "options.\n";

constexpr int maxBlockSize = 1 << 20;
constexpr double lowestRate = 8000.0, highestRate = 768000.0;

bool isRenderable(double sampleRate)
{
    return sampleRate >= lowestRate && sampleRate <= highestRate;
}

enum class SampleFormat
{
    float32,
    int24,
    int16
};

const char* nameOf(SampleFormat format)
{
    switch (format)
    {
        case SampleFormat::float32:
            return "float32";
        case SampleFormat::int24:
            return "int24";
        case SampleFormat::int16:
            return "int16";
    }
    return "";
}

struct Container
{
    const char* name;
    int majorFormat;
};

struct Options
{
    juce::File input;
    juce::File output;
    float gain = 0.5f;
    int blockSize = 512;
    std::optional<SampleFormat> format;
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

void warn(const juce::String& message)
{
    std::fprintf(stderr, "ombrel-render: %s\n", message.toRawUTF8());
}

juce::String quoted(const juce::File& file)
{
    return "'" + file.getFullPathName() + "'";
}

juce::String number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

//==============================================================================
// Signals: SIGINT, SIGTERM and SIGHUP during a render remove the temporary output file, then end the
// program by the same signal, so that the caller sees the conventional status 128 + signal number.
//
// The three signals are blocked from the start of main until the framework and the processor are set up,
// so that any thread they start inherits the block and only the main thread ever runs the handler.
// The main thread blocks them again for the moments it creates, completes or removes the temporary file,
// so the handler never sees the file half registered.
namespace interruption
{
constexpr int signalsHandled[] = {SIGINT, SIGTERM, SIGHUP};

char temporaryPath[4096];
volatile std::sig_atomic_t haveTemporary = 0;

extern "C" void onSignal(int signalNumber)
{
    if (haveTemporary != 0)
        unlink(temporaryPath);
    haveTemporary = 0;
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

sigset_t handledSet()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int s : signalsHandled)
        sigaddset(&set, s);
    return set;
}

void block()
{
    const auto set = handledSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void unblock()
{
    const auto set = handledSet();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

// Leaves a signal that the program was started with ignored (as by nohup) ignored.
void install()
{
    for (const int s : signalsHandled)
    {
        struct sigaction previous
        {
        };
        if (sigaction(s, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
            continue;
        struct sigaction action
        {
        };
        action.sa_handler = onSignal;
        action.sa_mask = handledSet();
        action.sa_flags = 0;
        sigaction(s, &action, nullptr);
    }
}

// While it lives, the handled signals wait; afterwards the thread's mask is as it was.
class Deferred
{
public:
    Deferred()
    {
        const auto set = handledSet();
        pthread_sigmask(SIG_BLOCK, &set, &previous);
    }
    ~Deferred() { pthread_sigmask(SIG_SETMASK, &previous, nullptr); }
    Deferred(const Deferred&) = delete;
    Deferred& operator=(const Deferred&) = delete;

private:
    sigset_t previous;
};
} // namespace interruption

//==============================================================================
std::optional<Options> parseArguments(const juce::StringArray& args, juce::String& error, juce::String& note)
{
    Options options;
    juce::StringArray positional;
    bool optionsEnded = false;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];

        if (optionsEnded || arg == "-" || !arg.startsWith("-"))
        {
            positional.add(arg);
            continue;
        }

        if (arg == "--")
        {
            optionsEnded = true;
            continue;
        }

        if (!arg.startsWith("--"))
        {
            error = "unknown option " + arg;
            return std::nullopt;
        }

        // --name=value or --name value
        const bool inlineValue = arg.containsChar('=');
        const auto name = inlineValue ? arg.upToFirstOccurrenceOf("=", false, false) : arg;
        juce::String value;
        auto needValue = [&]
        {
            if (inlineValue)
                value = arg.fromFirstOccurrenceOf("=", false, false);
            else if (i + 1 < args.size())
                value = args[++i];
            else
            {
                error = name + " needs a value";
                return false;
            }
            if (value.isEmpty())
            {
                error = name + " needs a value";
                return false;
            }
            return true;
        };

        if (name == "--gain")
        {
            if (!needValue())
                return std::nullopt;
            const auto gain = ombrel::storedState::parseFiniteNumber(value);
            if (!gain || *gain < 0.0 || *gain > 1.0)
            {
                error = "--gain must be a number from 0 to 1, not '" + value + "'";
                return std::nullopt;
            }
            // The knob moves in steps of 0.01; a value between two steps goes to the nearer one, a
            // value half-way to the upper. The small allowance absorbs the decimal-to-binary rounding of
            // values such as 0.705.
            const double steps = std::floor(*gain * 100.0 + 0.5 + 1.0e-7);
            if (std::abs(*gain * 100.0 - steps) > 1.0e-7)
                note = "--gain " + value.trim() + " is between the knob's steps of 0.01; using " +
                       juce::String(steps / 100.0, 2);
            options.gain = static_cast<float>(steps) / 100.0f;
        }
        else if (name == "--block")
        {
            if (!needValue())
                return std::nullopt;
            const auto trimmed = value.trim();
            if (trimmed.isEmpty() || !trimmed.containsOnly("0123456789") || trimmed.length() > 9 ||
                trimmed.getIntValue() <= 0 || trimmed.getIntValue() > maxBlockSize)
            {
                error = "--block must be a whole number of samples from 1 to " + juce::String(maxBlockSize) +
                        ", not '" + value + "'";
                return std::nullopt;
            }
            options.blockSize = trimmed.getIntValue();
        }
        else if (name == "--format")
        {
            if (!needValue())
                return std::nullopt;
            if (value == "float32")
                options.format = SampleFormat::float32;
            else if (value == "int24")
                options.format = SampleFormat::int24;
            else if (value == "int16")
                options.format = SampleFormat::int16;
            else
            {
                error = "--format must be float32, int24 or int16, not '" + value + "'";
                return std::nullopt;
            }
        }
        else if (name == "--no-latency-compensation")
        {
            if (inlineValue)
            {
                error = name + " takes no value";
                return std::nullopt;
            }
            options.compensateLatency = false;
        }
        else
        {
            error = "unknown option " + name;
            return std::nullopt;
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

//==============================================================================
// Shows a one-line progress bar on a terminal; prints nothing when stderr is redirected or the length is
// not known.
class ProgressBar
{
public:
    ProgressBar(sf_count_t expectedFrames, double sampleRate)
        : total(expectedFrames), enabled(isatty(STDERR_FILENO) != 0 && expectedFrames > sampleRate * 5.0 &&
                                         expectedFrames < std::numeric_limits<sf_count_t>::max())
    {
    }

    void update(sf_count_t done)
    {
        if (!enabled || total <= 0)
            return;
        const int percent = static_cast<int>(std::min<sf_count_t>(100, (100 * done) / total));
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
    sf_count_t total;
    bool enabled;
    int lastPercent = -1;
};

struct SoundFileCloser
{
    void operator()(SNDFILE* file) const noexcept { sf_close(file); }
};

//==============================================================================
// The input, open for reading through libsndfile.
class InputFile
{
public:
    explicit InputFile(const juce::File& file) : path(file)
    {
        struct stat status
        {
        };
        if (stat(file.getFullPathName().toRawUTF8(), &status) != 0 || !S_ISREG(status.st_mode))
            fail("cannot read input " + quoted(file) + ": not a regular file");
        if (access(file.getFullPathName().toRawUTF8(), R_OK) != 0)
            fail("cannot read input " + quoted(file) + ": permission denied");

        declared = ombrel::tools::readDeclaredLayout(file.getFullPathName().toStdString());
        handle.reset(sf_open(file.getFullPathName().toRawUTF8(), SFM_READ, &info));
        if (handle == nullptr)
            refuseUnopened(sf_strerror(nullptr));

        if (info.channels < 1 || info.channels > 2)
            refuseChannels(static_cast<std::uint64_t>(std::max(0, info.channels)));
        // The header's own figure, when it has one: the decoder may have replaced a nonsensical rate.
        if (!isRenderable(info.samplerate))
        {
            const double declaredRate = declared.sampleRate.value_or(info.samplerate);
            refuseRate(isRenderable(declaredRate) ? info.samplerate : declaredRate);
        }
    }

    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    int channels() const { return info.channels; }
    double sampleRate() const { return info.samplerate; }
    sf_count_t expectedFrames() const { return info.frames; }

    // Reads up to `frames` frames into `interleaved`, as many as the file still has; 0 at its end.
    int read(float* interleaved, int frames)
    {
        int got = 0;
        while (!ended && got < frames)
        {
            const sf_count_t n =
                sf_readf_float(handle.get(), interleaved + got * info.channels, frames - got);
            if (n <= 0)
                ended = true;
            else
                got += static_cast<int>(n);
        }
        framesRead += got;
        return got;
    }

    // After the last read: refuses a file that gave nothing, warns about one that ended early.
    void checkLength() const
    {
        const bool shortOfDeclared =
            declared.frames && static_cast<std::uint64_t>(framesRead) < *declared.frames;
        const bool isShort = shortOfDeclared || declared.dataRunsPastEnd;

        if (framesRead == 0)
        {
            if (isShort && declared.frames)
                fail(quoted(path) + " holds no audio: its header declares " +
                     juce::String(static_cast<juce::uint64>(*declared.frames)) +
                     " frames, but the file ends before the first");
            fail(quoted(path) + " holds no audio");
        }

        if (shortOfDeclared)
            warn("warning: " + quoted(path) + " is shorter than its header declares (" +
                 juce::String(static_cast<juce::uint64>(*declared.frames)) + " frames); rendered the " +
                 juce::String(framesRead) + " frames it holds");
        else if (isShort)
            warn("warning: " + quoted(path) +
                 " ends before the audio data its header declares; rendered the " + juce::String(framesRead) +
                 " frames it holds");
    }

private:
    [[noreturn]] void refuseChannels(std::uint64_t count) const
    {
        fail(quoted(path) + " has " + juce::String(static_cast<juce::uint64>(count)) + " channel" +
             (count == 1 ? "" : "s") + "; only mono and stereo files can be rendered");
    }

    [[noreturn]] void refuseRate(double rate) const
    {
        fail(quoted(path) + " has a sample rate of " + number(rate) + " Hz; only " + number(lowestRate) +
             " to " + number(highestRate) + " Hz can be rendered");
    }

    // libsndfile refused the file: explain it by what the header declares where that shows the reason.
    [[noreturn]] void refuseUnopened(const char* reason) const
    {
        if (declared.channels && (*declared.channels < 1 || *declared.channels > 2))
            refuseChannels(*declared.channels);
        if (declared.sampleRate &&
            !(*declared.sampleRate >= lowestRate && *declared.sampleRate <= highestRate))
            refuseRate(*declared.sampleRate);
        fail(quoted(path) + " is not a readable audio file (" +
             juce::String(reason).trimCharactersAtEnd(".") + ")");
    }

    juce::File path;
    ombrel::tools::DeclaredLayout declared;
    SF_INFO info{};
    // A member rather than closed in a destructor, so that a file refused by the constructor is closed too.
    std::unique_ptr<SNDFILE, SoundFileCloser> handle;
    sf_count_t framesRead = 0;
    bool ended = false;
};

//==============================================================================
// The output, written to a temporary file beside it and renamed over it once complete. Until then the
// signal handler knows the temporary file's name and removes it if the program is interrupted.
class OutputFile
{
public:
    OutputFile(const juce::File& target, const Container& container, SampleFormat sampleFormat, int channels,
               double sampleRate)
        : output(target), format(sampleFormat)
    {
        createTemporary(target);
        try
        {
            openSoundFile(container, channels, sampleRate);
        }
        catch (...)
        {
            discard();
            throw;
        }
    }

    ~OutputFile()
    {
        if (!committed)
            discard();
    }

    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Writes `frames` interleaved frames, converting to integers here so that samples beyond full scale
    // are clipped (and counted) rather than wrapped.
    void write(const float* interleaved, int frames, int channels)
    {
        const auto count = static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels);
        sf_count_t written = 0;
        if (format == SampleFormat::float32)
            written = sf_writef_float(handle, interleaved, frames);
        else
        {
            const double scale = format == SampleFormat::int16 ? 32768.0 : 8388608.0;
            const int shift = format == SampleFormat::int16 ? 16 : 8;
            integers.resize(count);
            for (std::size_t i = 0; i < count; ++i)
            {
                const float x = interleaved[i];
                double q = std::isfinite(x) ? std::nearbyint(static_cast<double>(x) * scale) : 0.0;
                if (q > scale - 1.0 || q < -scale)
                {
                    ++clipped;
                    q = q > 0.0 ? scale - 1.0 : -scale;
                }
                integers[i] = static_cast<int>(static_cast<unsigned int>(static_cast<int>(q)) << shift);
            }
            written = sf_writef_int(handle, integers.data(), frames);
        }
        if (written != frames)
            fail("writing " + quoted(output) + " failed (" + juce::String(sf_strerror(handle)) + ")");
        framesWritten += frames;
    }

    sf_count_t frames() const { return framesWritten; }
    std::uint64_t clippedSamples() const { return clipped; }

    // Completes the file and puts it in place of the output.
    void commit()
    {
        interruption::Deferred deferred;
        const int closeError = sf_close(handle);
        handle = nullptr;
        if (closeError != 0)
            fail("writing " + quoted(output) + " failed (disk full?)");
        if (std::rename(temporary.c_str(), output.getFullPathName().toRawUTF8()) != 0)
            fail("cannot write output " + quoted(output) + ": " + juce::String(std::strerror(errno)));
        interruption::haveTemporary = 0;
        committed = true;
    }

private:
    void createTemporary(const juce::File& target)
    {
        const auto folder = target.getParentDirectory();
        if (!folder.isDirectory())
            fail("cannot write output " + quoted(target) + ": the folder does not exist");

        for (int attempt = 0; attempt < 100 && descriptor < 0; ++attempt)
        {
            const auto name =
                folder.getChildFile(target.getFileNameWithoutExtension() + "_temp" +
                                    juce::String::toHexString(juce::Random::getSystemRandom().nextInt()) +
                                    target.getFileExtension());
            const std::string candidate = name.getFullPathName().toStdString();
            if (candidate.size() >= sizeof interruption::temporaryPath)
                fail("cannot write output " + quoted(target) + ": its path is too long");

            interruption::Deferred deferred;
            descriptor = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (descriptor >= 0)
            {
                temporary = candidate;
                std::memcpy(interruption::temporaryPath, candidate.c_str(), candidate.size() + 1);
                interruption::haveTemporary = 1;
            }
            else if (errno != EEXIST)
                fail("cannot write output " + quoted(target) + ": " + juce::String(std::strerror(errno)));
        }
        if (descriptor < 0)
            fail("cannot write output " + quoted(target) + ": no free temporary file name beside it");
    }

    void openSoundFile(const Container& container, int channels, double sampleRate)
    {
        SF_INFO info{};
        info.samplerate = static_cast<int>(sampleRate);
        info.channels = channels;
        const int subtype = format == SampleFormat::float32 ? SF_FORMAT_FLOAT
                            : format == SampleFormat::int24 ? SF_FORMAT_PCM_24
                                                            : SF_FORMAT_PCM_16;
        // WAV is written as RF64, which libsndfile turns into a plain WAV file on closing when the
        // audio fits the 4 GB a WAV file can address.
        const bool wav = container.majorFormat == SF_FORMAT_WAV;
        info.format = (wav ? SF_FORMAT_RF64 : container.majorFormat) | subtype;

        handle = sf_open_fd(descriptor, SFM_WRITE, &info, SF_TRUE);
        descriptor = -1; // libsndfile closes it, whether the open succeeded or not
        if (handle == nullptr)
            fail("cannot write " + juce::String(container.name) + " output " + quoted(output) + " (" +
                 juce::String(sf_strerror(nullptr)).trimCharactersAtEnd(".") + ")");
        if (wav)
            sf_command(handle, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    }

    // Closes and removes the unfinished temporary file.
    void discard() noexcept
    {
        interruption::Deferred deferred;
        if (handle != nullptr)
            sf_close(handle);
        handle = nullptr;
        if (descriptor >= 0)
            close(descriptor);
        descriptor = -1;
        unlink(temporary.c_str());
        interruption::haveTemporary = 0;
    }

    juce::File output;
    SampleFormat format;
    std::string temporary;
    int descriptor = -1;
    SNDFILE* handle = nullptr;
    std::vector<int> integers;
    sf_count_t framesWritten = 0;
    std::uint64_t clipped = 0;
    bool committed = false;
};

//==============================================================================
std::optional<Container> containerFor(const juce::File& output)
{
    const auto extension = output.getFileExtension().toLowerCase();
    if (extension == ".wav")
        return Container{"WAV", SF_FORMAT_WAV};
    if (extension == ".flac")
        return Container{"FLAC", SF_FORMAT_FLAC};
    if (extension == ".aiff" || extension == ".aif")
        return Container{"AIFF", SF_FORMAT_AIFF};
    return std::nullopt;
}

int render(const Options& options)
{
    if (options.input.isDirectory())
        fail("cannot read input " + quoted(options.input) + ": it is a folder");

    if (!options.input.existsAsFile())
        fail("cannot read input " + quoted(options.input) + ": no such file");

    if (options.output.isDirectory())
        fail("cannot write output " + quoted(options.output) + ": it is a folder");

    if (options.output == options.input ||
        (options.output.exists() && options.output.getLinkedTarget() == options.input.getLinkedTarget()))
        fail("the output " + quoted(options.output) + " is the input file; choose another output");

    const auto container = containerFor(options.output);
    if (!container)
        fail("cannot write output " + quoted(options.output) +
             ": its name must end in .wav, .flac, .aiff or .aif, which choose the file format");

    const bool flac = container->majorFormat == SF_FORMAT_FLAC;
    if (flac && options.format == SampleFormat::float32)
        fail("FLAC holds integer samples only: use --format int24 or int16 for " + quoted(options.output));
    const auto sampleFormat = options.format.value_or(flac ? SampleFormat::int24 : SampleFormat::float32);

    // Any thread the framework starts for the processor inherits the block on the handled signals; from
    // here on they reach the main thread alone.
    ombrel::OmbrelAudioProcessor processor;
    interruption::unblock();

    InputFile input(options.input);
    const int channels = input.channels();
    const double sampleRate = input.sampleRate();

    const auto layout = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout buses;
    buses.inputBuses.add(layout);
    buses.outputBuses.add(layout);
    if (!processor.setBusesLayout(buses))
        fail("the processor refused a " + juce::String(channels) + "-channel layout");

    auto* gain = &processor.gainParameter();
    gain->setValueNotifyingHost(gain->convertTo0to1(options.gain));

    const int blockSize = options.blockSize;
    processor.setRateAndBufferSizeDetails(sampleRate, blockSize);
    processor.prepareToPlay(sampleRate, blockSize);
    const int latency = options.compensateLatency ? processor.getLatencySamples() : 0;

    OutputFile output(options.output, *container, sampleFormat, channels, sampleRate);

    const auto interleavedSize = static_cast<std::size_t>(blockSize) * static_cast<std::size_t>(channels);
    std::vector<float> interleaved(interleavedSize);
    juce::AudioBuffer<float> block(channels, blockSize);
    juce::MidiBuffer midi;
    ProgressBar progress(input.expectedFrames(), sampleRate);

    // With latency compensation the input is followed by `latency` samples of silence and the first
    // `latency` samples of output are dropped, so the output lines up with the input. The blocks are the
    // same a host would send: full ones, then whatever is left.
    int tailLeft = latency;
    int toSkip = latency;
    sf_count_t framesIn = 0;

    for (;;)
    {
        const int fromFile = input.read(interleaved.data(), blockSize);
        const int tail = std::min(blockSize - fromFile, fromFile < blockSize ? tailLeft : 0);
        tailLeft -= tail;
        const int n = fromFile + tail;
        if (n == 0)
            break;

        block.setSize(channels, n, false, false, true);
        for (int ch = 0; ch < channels; ++ch)
        {
            auto* dest = block.getWritePointer(ch);
            for (int i = 0; i < fromFile; ++i)
                dest[i] = interleaved[static_cast<std::size_t>(i * channels + ch)];
            std::fill(dest + fromFile, dest + n, 0.0f);
        }

        processor.processBlock(block, midi);

        const int skip = std::min(toSkip, n);
        toSkip -= skip;
        for (int ch = 0; ch < channels; ++ch)
        {
            const auto* source = block.getReadPointer(ch);
            for (int i = skip; i < n; ++i)
                interleaved[static_cast<std::size_t>((i - skip) * channels + ch)] = source[i];
        }
        if (n - skip > 0)
            output.write(interleaved.data(), n - skip, channels);

        framesIn += fromFile;
        progress.update(framesIn);
    }

    progress.finish();
    processor.releaseResources();
    input.checkLength();
    output.commit();

    if (output.clippedSamples() > 0)
        warn("warning: " + juce::String(static_cast<juce::uint64>(output.clippedSamples())) +
             " samples were beyond full scale and clipped in the " + nameOf(sampleFormat) +
             " output (--format float32 keeps them)");

    std::printf("%s: %.3f s (%lld frames), %s Hz, %d channel%s, %s %s\n",
                options.output.getFullPathName().toRawUTF8(),
                static_cast<double>(output.frames()) / sampleRate, static_cast<long long>(output.frames()),
                number(sampleRate).toRawUTF8(), channels, channels == 1 ? "" : "s", container->name,
                nameOf(sampleFormat));
    return 0;
}
} // namespace

int main(int argc, char* argv[])
{
    // Before any thread starts, so that every thread inherits the block (see the interruption namespace);
    // render() lifts it for the main thread.
    interruption::block();
    interruption::install();

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add(juce::String::fromUTF8(argv[i]));

    const auto beforeEnd = [&](const char* option)
    {
        const int end = args.indexOf("--");
        const int at = args.indexOf(option);
        return at >= 0 && (end < 0 || at < end);
    };

    if (beforeEnd("--help") || beforeEnd("-h"))
    {
        std::fputs(usage, stdout);
        return 0;
    }

    if (beforeEnd("--version"))
    {
        std::printf("ombrel-render %s\n", ombrel::identity::versionString);
        return 0;
    }

    juce::String error, note;
    const auto options = parseArguments(args, error, note);
    if (!options)
    {
        std::fprintf(stderr, "ombrel-render: %s (see ombrel-render --help)\n", error.toRawUTF8());
        return 2;
    }
    if (note.isNotEmpty())
        warn(note);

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
    catch (const std::bad_alloc&)
    {
        std::fprintf(stderr, "ombrel-render: out of memory\n");
        return 1;
    }
}
