#pragma once

// One audio file through the offline engine: read through libsndfile (any format it reads, mono or
// stereo, 8 to 768 kHz), rendered, and written to a temporary file beside the output that is renamed over
// it only once complete, so that no failure (or interruption) leaves a partial output behind. A file's
// declared length is never trusted: frames are read until the decoder has no more, and a file that holds
// fewer than its header declares is rendered as far as it goes, with a warning.
//
// ombrel-render is a command line over renderFile(); the Python module's render_file() calls it too, and a
// batch renderer can call it once per file, from several threads at once, and keep the summaries.

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ombrel::engine
{
enum class SampleFormat
{
    float32,
    int24,
    int16
};

const char* nameOf(SampleFormat format) noexcept;
std::optional<SampleFormat> sampleFormatNamed(const std::string& name) noexcept;

// A render that failed; the message says what was wrong and names the file in question.
struct RenderError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// A render that the caller's `cancelled` hook ended; its temporary file is gone.
struct RenderCancelled
{
};

struct RenderRequest
{
    std::string input;  // relative paths are taken from the working folder
    std::string output; // the extension chooses the file format: .wav, .flac, .aiff, .aif
    double gain = 0.5;  // 0 to 1, taken to the knob's nearer step of 0.01 with a note
    // How the note names the gain and shows the value given: "--gain" and "0.705" give
    // "--gain 0.705 is between the knob's steps...". An empty text shows the number itself.
    std::string gainLabel = "gain";
    std::string gainText;
    int blockSize = 512;                // 1 to kMaxBlockSize
    std::optional<SampleFormat> format; // float32, or int24 for FLAC (which holds integers only)
    std::string formatLabel = "format"; // how a refusal names the choice of sample format
    bool settle = true;                 // see OfflineEngine.h
    bool compensateLatency = true;
};

// What a finished render made: what ombrel-render's summary line says, and every warning.
struct RenderSummary
{
    std::string output; // the output's full path
    std::uint64_t frames = 0;
    double sampleRate = 0.0;
    int channels = 0;
    std::string container; // "WAV", "FLAC" or "AIFF"
    SampleFormat format = SampleFormat::float32;
    int knobStep = 0;                  // the Gain used, in hundredths
    std::uint64_t clippedSamples = 0;  // beyond full scale in an integer output, held at full scale
    std::vector<std::string> warnings; // in the order they arose; notes too

    // "/path/out.flac: 12.500 s (600000 frames), 48000 Hz, 2 channels, FLAC int24"
    std::string line() const;
};

// A program that removes the temporary file when a signal ends it (ombrel-render) follows it through
// these calls. hold() and release() bracket each moment the file is created, completed or removed, and
// the calls to track() and untrack() inside them.
class TemporaryFileWatch
{
public:
    virtual ~TemporaryFileWatch() = default;
    virtual void hold() noexcept = 0;
    virtual void release() noexcept = 0;
    virtual void track(const std::string& path) noexcept = 0;
    virtual void untrack() noexcept = 0;
};

struct RenderHooks
{
    // Each warning as it arises (isNote: a remark on the request, such as a gain taken to a step).
    std::function<void(const std::string& text, bool isNote)> warning;
    // After each block: frames of input rendered so far, the length the header declares (not to be
    // trusted; 0 or less when unknown) and the rate.
    std::function<void(std::uint64_t framesDone, std::int64_t framesDeclared, double sampleRate)> progress;
    // After each block: true ends the render with RenderCancelled, leaving nothing behind.
    std::function<bool()> cancelled;
    TemporaryFileWatch* temporaryFiles = nullptr;
};

// Renders request.input to request.output. Throws RenderError (or RenderCancelled); an existing output
// stays as it was then. Safe to run for different outputs on several threads at once.
RenderSummary renderFile(const RenderRequest& request, const RenderHooks& hooks = {});

// The path as a full one, from the working folder, with "." and ".." taken out: how messages name files.
std::string fullPath(const std::string& path);
} // namespace ombrel::engine
