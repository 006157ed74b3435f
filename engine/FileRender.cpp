/*
 * Renders one audio file to another: renderFile checks the request and the paths, opens the input
 * through InputFile, runs its blocks through SignalRender, and has OutputFile write the result to
 * a fresh temporary file beside the output. Each block is read interleaved, split into per-channel
 * buffers for the engine, and joined again in the sink that writes it out. Failures throw
 * RenderError through fail(); while the output is unfinished, OutputFile's destructor removes the
 * temporary file, so a throw or a cancellation leaves any existing output untouched. The output is
 * replaced only in commit(), after the input's length has been checked, and an optional
 * TemporaryFileWatch is told of each creation, completion and removal of the temporary file inside
 * hold() and release().
 */
#include "engine/FileRender.h"

#include "engine/DeclaredLayout.h"
#include "engine/KnobSteps.h"
#include "engine/OfflineEngine.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace ombrel::engine
{
namespace
{
namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& message)
{
    throw RenderError(message);
}

std::string inQuotes(const std::string& path)
{
    return "'" + path + "'";
}

// Ten significant digits keep rates such as 44100 or 8000 free of trailing zeros and exponents.
std::string number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

// ASCII letters only; used for extensions, so ".WAV" and ".wav" both choose WAV.
std::string lowerCase(std::string text)
{
    for (auto& c : text)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

bool isFolder(const std::string& path)
{
    struct stat status
    {
    };
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool exists(const std::string& path)
{
    struct stat status
    {
    };
    return stat(path.c_str(), &status) == 0;
}

struct Container
{
    const char* name;
    int majorFormat;
};

// The container is chosen by the output's extension alone; any other extension, or none, gives
// nullopt and renderFile refuses the request.
std::optional<Container> containerFor(const std::string& output)
{
    const auto extension = lowerCase(fs::path(output).extension().string());
    if (extension == ".wav")
        return Container{"WAV", SF_FORMAT_WAV};
    if (extension == ".flac")
        return Container{"FLAC", SF_FORMAT_FLAC};
    if (extension == ".aiff" || extension == ".aif")
        return Container{"AIFF", SF_FORMAT_AIFF};
    return std::nullopt;
}

struct SoundFileCloser
{
    void operator()(SNDFILE* file) const noexcept { sf_close(file); }
};

// Holds the watch's signals off while it lives (when there is a watch).
class Held
{
public:
    // Used as a scope guard, so release() is called on every way out of the scope, including a
    // throw.
    explicit Held(TemporaryFileWatch* w) noexcept : watch(w)
    {
        if (watch != nullptr)
            watch->hold();
    }
    ~Held()
    {
        if (watch != nullptr)
            watch->release();
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

private:
    TemporaryFileWatch* watch;
};

//==============================================================================
// The input, open for reading through libsndfile.
class InputFile
{
public:
    explicit InputFile(const std::string& file) : path(file)
    {
        struct stat status
        {
        };
        // These checks run before libsndfile sees the file, so a missing, special or unreadable
        // file gets a specific message rather than libsndfile's.
        if (stat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
            fail("cannot read input " + inQuotes(file) + ": not a regular file");
        if (access(file.c_str(), R_OK) != 0)
            fail("cannot read input " + inQuotes(file) + ": permission denied");

        // The header is read first so that a refusal below can quote the file's own figures.
        declared = readDeclaredLayout(file);
        handle.reset(sf_open(file.c_str(), SFM_READ, &info));
        if (handle == nullptr)
            refuseUnopened(sf_strerror(nullptr));

        // The channel count is clamped at 0 for the message, since libsndfile's count is a signed
        // int.
        if (info.channels < 1 || info.channels > kMaxChannels)
            refuseChannels(static_cast<std::uint64_t>(std::max(0, info.channels)));
        // The header's own figure, when it has one: the decoder may have replaced a nonsensical rate.
        if (!isRenderableRate(info.samplerate))
        {
            // When the header's rate is itself renderable, it cannot explain the refusal, so
            // libsndfile's rate is reported instead; a file whose header gives no rate also
            // reports libsndfile's figure.
            const double declaredRate = declared.sampleRate.value_or(info.samplerate);
            refuseRate(isRenderableRate(declaredRate) ? info.samplerate : declaredRate);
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
        // sf_readf_float may return fewer frames than asked, so the loop keeps reading into the
        // rest of the buffer; after the first call that returns zero or less, `ended` makes every
        // later call return 0.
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
    void checkLength(const std::function<void(const std::string&)>& warn) const
    {
        // Only a header that states its frame count exactly can make the file short of it;
        // dataRunsPastEnd covers WAV and AIFF files whose length was not known.
        const bool shortOfDeclared =
            declared.frames && static_cast<std::uint64_t>(framesRead) < *declared.frames;
        const bool isShort = shortOfDeclared || declared.dataRunsPastEnd;

        // A file that gave no frames is always refused; the header's count is quoted only when the
        // header shows the file is short.
        if (framesRead == 0)
        {
            if (isShort && declared.frames)
                fail(inQuotes(path) + " holds no audio: its header declares " +
                     std::to_string(*declared.frames) + " frames, but the file ends before the first");
            fail(inQuotes(path) + " holds no audio");
        }

        if (shortOfDeclared)
            warn(inQuotes(path) + " is shorter than its header declares (" +
                 std::to_string(*declared.frames) + " frames); rendered the " + std::to_string(framesRead) +
                 " frames it holds");
        else if (isShort)
            warn(inQuotes(path) + " ends before the audio data its header declares; rendered the " +
                 std::to_string(framesRead) + " frames it holds");
    }

private:
    [[noreturn]] void refuseChannels(std::uint64_t count) const
    {
        fail(inQuotes(path) + " has " + std::to_string(count) + " channel" + (count == 1 ? "" : "s") +
             "; only mono and stereo files can be rendered");
    }

    [[noreturn]] void refuseRate(double rate) const
    {
        fail(inQuotes(path) + " has a sample rate of " + number(rate) + " Hz; only " + number(kLowestRate) +
             " to " + number(kHighestRate) + " Hz can be rendered");
    }

    // libsndfile refused the file: explain it by what the header declares where that shows the reason.
    [[noreturn]] void refuseUnopened(const char* reason) const
    {
        // The header is checked for the two reasons the tools can state in the file's own terms
        // before falling back to libsndfile's message.
        if (declared.channels && (*declared.channels < 1 || *declared.channels > kMaxChannels))
            refuseChannels(*declared.channels);
        if (declared.sampleRate && !isRenderableRate(*declared.sampleRate))
            refuseRate(*declared.sampleRate);
        std::string text = reason;
        // Trailing full stops are dropped because the message puts the reason inside parentheses.
        while (!text.empty() && text.back() == '.')
            text.pop_back();
        fail(inQuotes(path) + " is not a readable audio file (" + text + ")");
    }

    std::string path;
    DeclaredLayout declared;
    SF_INFO info{};
    // A member rather than closed in a destructor, so that a file refused by the constructor is closed too.
    std::unique_ptr<SNDFILE, SoundFileCloser> handle;
    sf_count_t framesRead = 0;
    bool ended = false;
};

//==============================================================================
// The output, written to a temporary file beside it and renamed over it once complete; removed on any
// failure. A watch, when given, follows the temporary file.
class OutputFile
{
public:
    OutputFile(const std::string& target, const Container& container, SampleFormat sampleFormat, int channels,
               double sampleRate, TemporaryFileWatch* temporaryFileWatch)
        : output(target), format(sampleFormat), watch(temporaryFileWatch)
    {
        createTemporary();
        // A throw from the constructor runs no destructor, so the temporary file created above is
        // removed here before the exception goes on.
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

    // Any exit before commit(), whether an error or RenderCancelled, removes the temporary file.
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
            // Full scale is 2^15 for int16 and 2^23 for int24, and `shift` moves each integer to
            // the top of a 32-bit int, where libsndfile's int functions take full scale. Worked
            // example for int16: 1.0 gives 32768, which is above 32767, so it is counted and held
            // at 32767 (0x7FFF0000); -1.0 gives -32768 and passes unclipped.
            const double scale = format == SampleFormat::int16 ? 32768.0 : 8388608.0;
            const int shift = format == SampleFormat::int16 ? 16 : 8;
            integers.resize(count);
            for (std::size_t i = 0; i < count; ++i)
            {
                const float x = interleaved[i];
                // NaN and infinite samples are written as silence and are not counted as clipped.
                double q = std::isfinite(x) ? std::nearbyint(static_cast<double>(x) * scale) : 0.0;
                if (q > scale - 1.0 || q < -scale)
                {
                    ++clipped;
                    q = q > 0.0 ? scale - 1.0 : -scale;
                }
                // The shift is done on the unsigned value so that negative samples are moved left
                // without shifting a negative signed int.
                integers[i] = static_cast<int>(static_cast<unsigned int>(static_cast<int>(q)) << shift);
            }
            written = sf_writef_int(handle, integers.data(), frames);
        }
        // A short write is treated as a failure of the whole render.
        if (written != frames)
            fail("writing " + inQuotes(output) + " failed (" + sf_strerror(handle) + ")");
        framesWritten += static_cast<std::uint64_t>(frames);
    }

    std::uint64_t frames() const { return framesWritten; }
    std::uint64_t clippedSamples() const { return clipped; }

    // Completes the file and puts it in place of the output.
    void commit()
    {
        // The watch is held across closing, renaming and untracking, so a signal cannot arrive
        // between the rename and the untrack and lead to the removal of the finished output.
        const Held held(watch);
        const int closeError = sf_close(handle);
        handle = nullptr;
        // `handle` is already null, so when this throws the destructor only unlinks the temporary
        // file.
        if (closeError != 0)
            fail("writing " + inQuotes(output) + " failed (disk full?)");
        // The temporary file sits in the output's own folder, so this is a rename within one file
        // system and needs no copy.
        if (std::rename(temporary.c_str(), output.c_str()) != 0)
            fail("cannot write output " + inQuotes(output) + ": " + std::strerror(errno));
        if (watch != nullptr)
            watch->untrack();
        committed = true;
    }

private:
    // Creates the temporary file with O_EXCL, so an existing file is never opened or overwritten;
    // a taken name (EEXIST) just leads to another random name, up to 100 times, and any other
    // error ends the render.
    void createTemporary()
    {
        const fs::path target(output);
        const auto folder = target.parent_path();
        if (!isFolder(folder.string()))
            fail("cannot write output " + inQuotes(output) + ": the folder does not exist");

        std::random_device entropy;
        std::mt19937 names(entropy());
        for (int attempt = 0; attempt < 100 && descriptor < 0; ++attempt)
        {
            char tag[16];
            std::snprintf(tag, sizeof tag, "%08x", static_cast<unsigned int>(names()));
            // Example: "out.wav" gives a name such as "out_temp1a2b3c4d.wav", keeping the
            // extension.
            const std::string candidate =
                (folder / (target.stem().string() + "_temp" + tag + target.extension().string())).string();

            // Holding the watch from open() to track() means no signal can arrive after the file
            // exists but before it is tracked.
            const Held held(watch);
            descriptor = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (descriptor >= 0)
            {
                temporary = candidate;
                if (watch != nullptr)
                    watch->track(temporary);
            }
            else if (errno != EEXIST)
                fail("cannot write output " + inQuotes(output) + ": " + std::strerror(errno));
        }
        if (descriptor < 0)
            fail("cannot write output " + inQuotes(output) + ": no free temporary file name beside it");
    }

    void openSoundFile(const Container& container, int channels, double sampleRate)
    {
        SF_INFO info{};
        // The rate is truncated to an int because SF_INFO holds an integer rate.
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
        {
            std::string reason = sf_strerror(nullptr);
            while (!reason.empty() && reason.back() == '.')
                reason.pop_back();
            fail("cannot write " + std::string(container.name) + " output " + inQuotes(output) + " (" +
                 reason + ")");
        }
        // Auto-downgrade is what turns the RF64 file into plain WAV on closing when the audio
        // fits.
        if (wav)
            sf_command(handle, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    }

    // Closes and removes the unfinished temporary file.
    void discard() noexcept
    {
        // Called from the constructor's catch and from the destructor, so each step checks that
        // its resource is still open, and it is noexcept so nothing can escape a destructor.
        const Held held(watch);
        if (handle != nullptr)
            sf_close(handle);
        handle = nullptr;
        if (descriptor >= 0)
            close(descriptor);
        descriptor = -1;
        if (!temporary.empty())
            unlink(temporary.c_str());
        if (watch != nullptr)
            watch->untrack();
    }

    std::string output;
    SampleFormat format;
    TemporaryFileWatch* watch;
    std::string temporary;
    int descriptor = -1;
    SNDFILE* handle = nullptr;
    std::vector<int> integers;
    std::uint64_t framesWritten = 0;
    std::uint64_t clipped = 0;
    bool committed = false;
};
} // namespace

//==============================================================================
const char* nameOf(SampleFormat format) noexcept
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
    // Reached only for a value outside the three named formats.
    return "";
}

std::optional<SampleFormat> sampleFormatNamed(const std::string& name) noexcept
{
    // The match is exact and case-sensitive: "float32" is found, "Float32" is not.
    for (const auto format : {SampleFormat::float32, SampleFormat::int24, SampleFormat::int16})
        if (name == nameOf(format))
            return format;
    return std::nullopt;
}

std::string RenderSummary::line() const
{
    char text[160];
    // The duration is 0 when the rate is 0, as in a default-constructed summary.
    std::snprintf(text, sizeof text, ": %.3f s (%llu frames), %s Hz, %d channel%s, %s %s",
                  sampleRate > 0.0 ? static_cast<double>(frames) / sampleRate : 0.0,
                  static_cast<unsigned long long>(frames), number(sampleRate).c_str(), channels,
                  channels == 1 ? "" : "s", container.c_str(), nameOf(format));
    return output + text;
}

std::string fullPath(const std::string& path)
{
    std::error_code error;
    // When the working folder cannot be read, the path is only normalised and may stay relative.
    auto full = fs::absolute(fs::path(path), error).lexically_normal();
    if (error)
        full = fs::path(path).lexically_normal();
    auto text = full.string();
    // Trailing slashes are removed, but a lone "/" is kept.
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

RenderSummary renderFile(const RenderRequest& request, const RenderHooks& hooks)
{
    RenderSummary summary;
    // Every warning and note is kept in the summary in the order it arose, and is also passed to
    // the hook when one is given.
    const auto warn = [&](const std::string& text, bool isNote)
    {
        summary.warnings.push_back(text);
        if (hooks.warning)
            hooks.warning(text, isNote);
    };

    // The gain is checked before any file is touched, so a bad request fails without reading the
    // input.
    const auto step = knobStepFor(request.gain);
    if (!step)
        fail(request.gainLabel + " must be a number from 0 to 1, not " +
             (request.gainText.empty() ? number(request.gain) : request.gainText));
    if (request.blockSize < 1 || request.blockSize > kMaxBlockSize)
        fail("the block size must be a whole number of samples from 1 to " + std::to_string(kMaxBlockSize) +
             ", not " + std::to_string(request.blockSize));
    if (step->between)
        warn(betweenStepsNote(request.gainLabel,
                              request.gainText.empty() ? number(request.gain) : request.gainText,
                              step->index),
             true);

    const auto input = fullPath(request.input);
    const auto output = fullPath(request.output);

    if (isFolder(input))
        fail("cannot read input " + inQuotes(input) + ": it is a folder");
    if (!exists(input))
        fail("cannot read input " + inQuotes(input) + ": no such file");
    if (isFolder(output))
        fail("cannot write output " + inQuotes(output) + ": it is a folder");

    std::error_code error;
    // A string match catches an output that does not exist yet; fs::equivalent catches links and
    // other spellings of an existing input, and the error code keeps it from throwing.
    if (output == input || (exists(output) && fs::equivalent(input, output, error)))
        fail("the output " + inQuotes(output) + " is the input file; choose another output");

    const auto container = containerFor(output);
    if (!container)
        fail("cannot write output " + inQuotes(output) +
             ": its name must end in .wav, .flac, .aiff or .aif, which choose the file format");

    const bool flac = container->majorFormat == SF_FORMAT_FLAC;
    // FLAC with float32 is refused only when float32 was asked for; with no format given, FLAC
    // gets int24 and the other containers float32.
    if (flac && request.format == SampleFormat::float32)
        fail("FLAC holds integer samples only: use " + request.formatLabel + " int24 or int16 for " +
             inQuotes(output));
    const auto sampleFormat = request.format.value_or(flac ? SampleFormat::int24 : SampleFormat::float32);

    // The input is opened and checked before the output, so a refused input never creates a
    // temporary file.
    InputFile in(input);
    const int channels = in.channels();
    const double sampleRate = in.sampleRate();

    Settings settings;
    settings.sampleRate = sampleRate;
    settings.channels = channels;
    settings.knobStep = step->index;
    settings.blockSize = request.blockSize;
    settings.settle = request.settle;
    settings.compensateLatency = request.compensateLatency;
    SignalRender render(settings);

    // From here on, a throw leaves the output's destructor to remove the temporary file.
    OutputFile out(output, *container, sampleFormat, channels, sampleRate, hooks.temporaryFiles);

    const auto blockSize = static_cast<std::size_t>(request.blockSize);
    const auto channelCount = static_cast<std::size_t>(channels);
    // One buffer serves both the file read and the sink: each block is copied to `planar` before
    // push() runs the sink, which then fills it again for writing.
    std::vector<float> interleaved(blockSize * channelCount);
    // Only the first `channelCount` buffers are sized and pointed to; the rest stay empty and
    // null.
    std::vector<float> planar[kMaxChannels];
    const float* planarData[kMaxChannels] = {};
    for (std::size_t ch = 0; ch < channelCount; ++ch)
    {
        planar[ch].resize(blockSize);
        planarData[ch] = planar[ch].data();
    }

    // Joins the engine's per-channel output back into frames for OutputFile::write.
    const SignalRender::Sink write = [&](const float* const* channelData, int frames)
    {
        const auto n = static_cast<std::size_t>(frames);
        for (std::size_t ch = 0; ch < channelCount; ++ch)
            for (std::size_t i = 0; i < n; ++i)
                interleaved[i * channelCount + ch] = channelData[ch][i];
        out.write(interleaved.data(), frames, channels);
    };

    std::uint64_t framesIn = 0;
    for (;;)
    {
        // The loop ends on the first empty read, never on the frame count the header or libsndfile
        // declares.
        const int fromFile = in.read(interleaved.data(), request.blockSize);
        if (fromFile == 0)
            break;
        const auto n = static_cast<std::size_t>(fromFile);
        for (std::size_t ch = 0; ch < channelCount; ++ch)
            for (std::size_t i = 0; i < n; ++i)
                planar[ch][i] = interleaved[i * channelCount + ch];
        render.push(planarData, n, write);

        framesIn += n;
        if (hooks.progress)
            hooks.progress(framesIn, static_cast<std::int64_t>(in.expectedFrames()), sampleRate);
        // Cancellation is checked after each block, and throwing here lets the output's destructor
        // remove the temporary file.
        if (hooks.cancelled && hooks.cancelled())
            throw RenderCancelled{};
    }
    // Written after the last block so that any output the engine still holds reaches the file
    // before it is closed.
    render.finish(write);

    // The length is checked before commit(), so an input that held no audio throws and leaves any
    // existing output in place.
    in.checkLength([&](const std::string& text) { warn(text, false); });
    out.commit();

    summary.output = output;
    summary.frames = out.frames();
    summary.sampleRate = sampleRate;
    summary.channels = channels;
    summary.container = container->name;
    summary.format = sampleFormat;
    summary.knobStep = step->index;
    summary.clippedSamples = out.clippedSamples();
    // The clipping warning is added after commit(), so it comes last among the summary's warnings.
    if (summary.clippedSamples > 0)
        warn(std::to_string(summary.clippedSamples) + " samples were beyond full scale and clipped in the " +
                 nameOf(sampleFormat) + " output (float32 output keeps them)",
             false);
    return summary;
}
} // namespace ombrel::engine
