// The Python module `ombrel`: the offline engine over numpy arrays, a streaming Saturator, and files through
// the renderer. Every call checks what it is given and says what to pass instead; the audio work runs with
// the global interpreter lock released, so that threads calling it run on every core.

#include "engine/Corpus.h"
#include "engine/FileRender.h"
#include "engine/KnobSteps.h"
#include "engine/OfflineEngine.h"
#include "plugin/Identity.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace py = pybind11;

namespace ombrel::python
{
namespace
{
// The accepted layouts, quoted by every error about an array's shape or type so that the caller
// sees all three forms in the message itself.
constexpr const char* audioShapes = "(frames,), (channels, frames) or (batch, channels, frames)";

// Formats a number for error messages with %.10g: 44100 prints as "44100" and 0.1 as "0.1", with
// no trailing zeros, and 32 characters hold any double in this format, exponent included.
std::string number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

// The name of the object's Python type, such as "str" or "ndarray", taken from the type rather
// than from the value, so a large value never ends up in a message.
std::string typeName(py::object object)
{
    return py::str(py::type::handle_of(object).attr("__name__"));
}

// Writes the shape as Python prints a tuple: a 1-D array of 5 samples gives "(5,)" with the
// trailing comma, and a (2, 100) array gives "(2, 100)".
std::string shapeText(const py::array& array)
{
    std::string text = "(";
    for (py::ssize_t i = 0; i < array.ndim(); ++i)
        text += (i > 0 ? ", " : "") + std::to_string(array.shape(i));
    return text + (array.ndim() == 1 ? ",)" : ")");
}

// A real number given as a Python int or float (or a numpy scalar), not a bool.
double realNumber(py::object value, const char* name, const char* what)
{
    // bool is refused first because Python's bool is a subclass of int and would otherwise pass as
    // 0 or 1. Anything with __float__, such as a numpy scalar, is let through to the cast to
    // double.
    if (py::isinstance<py::bool_>(value) ||
        !(py::isinstance<py::int_>(value) || py::isinstance<py::float_>(value) ||
          py::hasattr(value, "__float__")))
        throw py::type_error(std::string(name) + " must be " + what + ", not " + typeName(value));
    return value.cast<double>();
}

// A whole number given as a Python int or as anything with __index__ (a numpy integer), never a
// bool; a float such as 512.0 has no __index__ and is refused rather than truncated.
int wholeNumber(py::object value, const char* name, const char* what)
{
    if (py::isinstance<py::bool_>(value) ||
        !(py::isinstance<py::int_>(value) || py::hasattr(value, "__index__")))
        throw py::type_error(std::string(name) + " must be " + what + ", not " + typeName(value));
    const auto whole = py::int_(value.attr("__index__")()).cast<long long>();
    // A value beyond the 32-bit range is clamped to the nearer end rather than wrapped, so the
    // caller's range check still refuses it: 2**40 becomes INT32_MAX and fails block_size, instead
    // of turning into a small size that passes.
    if (whole < INT32_MIN || whole > INT32_MAX)
        return whole < 0 ? INT32_MIN : INT32_MAX;
    return static_cast<int>(whole);
}

double checkedRate(py::object value)
{
    // Two checks in order: NaN, infinities, zero and negative rates get the general message first,
    // and only a positive, finite rate is then held against the engine's renderable range, whose
    // bounds the message quotes.
    const double rate = realNumber(value, "sample_rate", "a number of Hz");
    if (!std::isfinite(rate) || rate <= 0.0)
        throw py::value_error("sample_rate must be a positive, finite number of Hz, not " + number(rate));
    if (!engine::isRenderableRate(rate))
        throw py::value_error("sample_rate must be from " + number(engine::kLowestRate) + " to " +
                              number(engine::kHighestRate) + " Hz, the rates Ombrel renders at, not " +
                              number(rate));
    return rate;
}

// The knob step for a gain from 0 to 1; a gain between two steps goes to the nearer one (half-way up).
int checkedStep(py::object value)
{
    // knobStepFor gives no step for a gain it cannot place on the knob, which becomes the
    // ValueError below. Otherwise only the step's index is kept, so every caller stores a step,
    // never the gain as given.
    const double gain = realNumber(value, "gain", "a number from 0 to 1");
    const auto step = engine::knobStepFor(gain);
    if (!step)
        throw py::value_error("gain must be a number from 0 to 1 (the knob's position), not " + number(gain));
    return step->index;
}

int checkedBlockSize(py::object value)
{
    // The range comes from the engine's kMaxBlockSize, so the message always quotes the limit that
    // is really enforced.
    const int size = wholeNumber(value, "block_size", "a whole number of samples");
    if (size < 1 || size > engine::kMaxBlockSize)
        throw py::value_error("block_size must be from 1 to " + std::to_string(engine::kMaxBlockSize) +
                              " samples, not " + std::to_string(size));
    return size;
}

int checkedChannels(py::object value)
{
    // The upper bound is kMaxChannels, while the message names 1 and 2.
    const int channels = wholeNumber(value, "channels", "1 or 2");
    if (channels < 1 || channels > engine::kMaxChannels)
        throw py::value_error("channels must be 1 (mono) or 2 (stereo), not " + std::to_string(channels));
    return channels;
}

using FloatArray = py::array_t<float, py::array::c_style | py::array::forcecast>;

// The audio as a C-contiguous float32 array (a copy when it is float64 or not contiguous), with its shape
// read as (batch, channels, frames).
struct Audio
{
    // The float32, C-contiguous samples the engine reads. Holding the array here keeps its data
    // pointer valid for as long as this Audio lives.
    FloatArray samples;
    // The dimensions exactly as given, one to three of them, so the output array can be made in
    // the very same shape.
    std::vector<py::ssize_t> shape; // as given
    // The defaults describe 1-D audio: one item of one channel, with every sample a frame.
    std::size_t batch = 1, channels = 1, frames = 0;
};

// Checks in a fixed order: type, dtype, number of dimensions, empty dimensions, channel count,
// then the channel count a Saturator requires. The conversion to float32 comes last, so refused
// input never costs a copy.
Audio checkedAudio(py::object audio, const char* name, std::optional<int> channelsRequired = std::nullopt)
{
    if (!py::isinstance<py::array>(audio))
        throw py::type_error(std::string(name) +
                             " must be a numpy array of float32 or float64 samples shaped " + audioShapes +
                             ", not " + typeName(audio));
    // A borrowed view of the same Python object: the array stays owned by the argument.
    const auto array = py::reinterpret_borrow<py::array>(audio);
    const auto dtype = array.dtype();
    // By kind and size rather than identity: an array from a pickle or of the other byte order has a dtype
    // of its own.
    if (dtype.kind() != 'f' || (dtype.itemsize() != 4 && dtype.itemsize() != 8))
        throw py::type_error(std::string(name) +
                             " must hold float32 or float64 samples (full scale is 1.0), not " +
                             py::str(static_cast<const py::object&>(dtype)).cast<std::string>() +
                             "; convert it first, e.g. audio.astype(np.float32) / 32768 for 16-bit integers");

    // Only one, two or three dimensions have a reading as (batch, channels, frames).
    const auto ndim = array.ndim();
    if (ndim < 1 || ndim > 3)
        throw py::value_error(std::string(name) + " must be shaped " + audioShapes + ", not " +
                              shapeText(array));
    // Any zero dimension is refused, so (0,), (2, 0) and (0, 2, 100) all count as empty.
    for (py::ssize_t i = 0; i < ndim; ++i)
        if (array.shape(i) == 0)
            throw py::value_error(std::string(name) + " is empty (shape " + shapeText(array) +
                                  "); pass at least one sample");

    Audio result;
    result.shape.assign(array.shape(), array.shape() + ndim);
    // The channel dimension is axis 0 of a 2-D array and axis 1 of a 3-D one; the frames are
    // always the last axis.
    const auto channelsAt = ndim - 2; // index of the channel dimension for 2 and 3 dimensions
    if (ndim >= 2)
    {
        const auto channels = array.shape(channelsAt);
        const auto frames = array.shape(ndim - 1);
        if (channels > engine::kMaxChannels)
        {
            // Too many channels with few frames is read as a transposed array: (44100, 2) has
            // 44100 "channels" and 2 frames, so the message suggests audio.T. A shape like (8,
            // 1000) is simply refused for having 8 channels.
            if (frames <= engine::kMaxChannels)
                throw py::value_error(std::string(name) + " is shaped " + shapeText(array) +
                                      ", which looks like frames before channels: channels go first, " +
                                      (ndim == 2 ? "pass audio.T" : "pass audio.transpose(0, 2, 1)"));
            throw py::value_error(std::string(name) + " has " + std::to_string(channels) +
                                  " channels (shape " + shapeText(array) +
                                  "); Ombrel plays mono and stereo: 1 or 2 channels");
        }
        result.channels = static_cast<std::size_t>(channels);
        result.frames = static_cast<std::size_t>(frames);
        // Only a 3-D array has a batch axis; for 2-D and 1-D audio the batch stays 1.
        result.batch = ndim == 3 ? static_cast<std::size_t>(array.shape(0)) : 1;
    }
    else
        result.frames = static_cast<std::size_t>(array.shape(0));

    // Only a Saturator passes channelsRequired. A 1-D chunk counts as one channel here, so it is
    // refused by a stereo Saturator.
    if (channelsRequired && static_cast<int>(result.channels) != *channelsRequired)
        throw py::value_error(std::string(name) + " has " + std::to_string(result.channels) +
                              " channel(s) (shape " + shapeText(array) +
                              "), but this Saturator was made for " + std::to_string(*channelsRequired));

    // ensure converts to C-contiguous float32, copying when the dtype or layout differs. A null
    // result means Python has an error set, and error_already_set raises that error.
    result.samples = FloatArray::ensure(array);
    if (!result.samples)
        throw py::error_already_set();
    return result;
}

//==============================================================================
py::array_t<float> process(py::object audio, py::object sampleRate, py::object gain, py::object blockSize,
                           bool settle, bool compensateLatency)
{
    // Every argument is checked before any array is made or the interpreter lock is released, so
    // errors reach the caller as TypeError or ValueError with nothing yet done.
    engine::Settings settings;
    settings.sampleRate = checkedRate(sampleRate);
    settings.knobStep = checkedStep(gain);
    settings.blockSize = checkedBlockSize(blockSize);
    settings.settle = settle;
    settings.compensateLatency = compensateLatency;
    const auto input = checkedAudio(audio, "audio");
    // The channel count comes from the audio, never from an argument: 1 for 1-D audio.
    settings.channels = static_cast<int>(input.channels);

    // The output gets the input's own shape, so a (frames,) input comes back as (frames,).
    py::array_t<float> output(input.shape);
    // The raw pointers are taken while the lock is held; input and output keep both arrays alive
    // across the release below.
    const float* in = input.samples.data();
    float* out = output.mutable_data();
    {
        // Inside this block no Python object is touched: only the engine's work runs without the
        // interpreter lock.
        const py::gil_scoped_release released;
        // Each item as if by its own instance: all start from the same prepared (and settled) one.
        const engine::Instance prepared(settings.sampleRate, settings.channels, settings.knobStep,
                                        settings.settle);
        // Every item of the batch is rendered with the same settings and the same prepared
        // instance, passed by pointer.
        for (std::size_t item = 0; item < input.batch; ++item)
        {
            // Slots beyond the audio's channels stay null, so a mono item hands the engine one
            // channel and a null second one.
            const float* inputs[engine::kMaxChannels] = {};
            float* outputs[engine::kMaxChannels] = {};
            for (std::size_t ch = 0; ch < input.channels; ++ch)
            {
                // The offset in the C-contiguous (batch, channels, frames) buffer: with 2 channels
                // of 1000 frames, item 1's left channel starts at (1 * 2 + 0) * 1000 = 2000, and
                // its right channel at 3000.
                const auto offset = (item * input.channels + ch) * input.frames;
                inputs[ch] = in + offset;
                outputs[ch] = out + offset;
            }
            engine::renderSignal(settings, inputs, outputs, input.frames, &prepared);
        }
    }
    return output;
}

//==============================================================================
// The streaming processor. One thread at a time: a second caller while one is processing gets an error
// rather than a race.
class Saturator
{
public:
    // Takes values that have already been checked. Members are initialised in declaration order,
    // so the instance is built after the four settings it copies.
    Saturator(double rate, int knobStep, int channelCount, bool settleKnob)
        : sampleRate(rate), step(knobStep), channels(channelCount), settle(settleKnob),
          instance(makeInstance(rate, channelCount, knobStep, settleKnob))
    {
    }

    // The Python constructor, and also the unpickler's path: rate, gain and channels are checked
    // in that order before anything is built.
    static std::unique_ptr<Saturator> create(py::object rate, py::object gain, py::object channelCount,
                                             bool settleKnob)
    {
        return std::make_unique<Saturator>(checkedRate(rate), checkedStep(gain),
                                           checkedChannels(channelCount), settleKnob);
    }

    // A copy has the same settings and starts from rest.
    std::unique_ptr<Saturator> fresh() const
    {
        // Uses the stored step, so a gain changed through setGain is carried into the copy while
        // the signal history is not.
        return std::make_unique<Saturator>(sampleRate, step, channels, settle);
    }

    Saturator(const Saturator&) = delete;
    Saturator& operator=(const Saturator&) = delete;

    py::array_t<float> process(py::object chunk)
    {
        // The Saturator's channel count is passed as a requirement, and a 3-D batch is refused
        // just after, even with the right channel count.
        const auto input = checkedAudio(chunk, "chunk", channels);
        if (input.shape.size() == 3)
            throw py::value_error(
                "chunk must be shaped (channels, frames) or, for mono, (frames,); a batch goes "
                "to ombrel.process or to one Saturator per item");
        py::array_t<float> output(input.shape);
        // The chunk is copied into the new output and processed there in place, so the caller's
        // array is never written.
        std::copy(input.samples.data(), input.samples.data() + input.samples.size(), output.mutable_data());
        float* data = output.mutable_data();
        {
            // The busy flag is taken while the lock is still held. The guards end in reverse
            // order: the lock comes back first, and only then is the flag cleared.
            const InUse inUse(*this);
            const py::gil_scoped_release released;
            float* channelData[engine::kMaxChannels] = {};
            // Channel ch of the contiguous (channels, frames) buffer starts ch * frames floats in.
            for (int ch = 0; ch < channels; ++ch)
                channelData[ch] = data + static_cast<std::size_t>(ch) * input.frames;
            // One host block per chunk (one per 1048576 samples of a longer one, beyond any host's block).
            for (std::size_t done = 0; done < input.frames;)
            {
                // At most kMaxBlockSize frames per call: with a limit of 1048576, a chunk of
                // 3000000 frames goes as 1048576, 1048576 and 902848.
                const auto n = std::min<std::size_t>(input.frames - done, engine::kMaxBlockSize);
                // For a mono Saturator the second channel stays null rather than being offset from
                // a null pointer.
                float* block[engine::kMaxChannels] = {
                    channelData[0] + done, channelData[1] == nullptr ? nullptr : channelData[1] + done};
                instance.process(block, static_cast<int>(n));
                done += n;
            }
        }
        return output;
    }

    // Builds a new instance from the stored settings and knob step, under the same busy guard, so
    // a reset can never land in the middle of a process call on another thread.
    void reset()
    {
        const InUse inUse(*this);
        const py::gil_scoped_release released;
        instance = engine::Instance(sampleRate, channels, step, settle);
    }

    // The gain as its step, never as given: step divided by kKnobSteps. With steps of 0.01, a gain
    // set to 0.333 reads back as 0.33.
    double gain() const { return step / static_cast<double>(engine::kKnobSteps); }
    void setGain(py::object value)
    {
        // The value is checked before the guard is taken, so a bad gain raises without touching
        // the busy flag; the step then changes together with the instance's knob.
        const int next = checkedStep(value);
        const InUse inUse(*this);
        step = next;
        instance.setKnobStep(next);
    }

    // Read without the busy guard, straight from the instance.
    int latency() const { return instance.latency(); }
    double rate() const { return sampleRate; }
    int channelCount() const { return channels; }
    bool settles() const { return settle; }

    // The four settings, with gain as a number. The unpickler passes them back through create,
    // which checks them again and maps the gain to the same step.
    py::tuple state() const { return py::make_tuple(sampleRate, gain(), channels, settle); }

    std::string repr() const
    {
        return "ombrel.Saturator(sample_rate=" + number(sampleRate) + ", gain=" + engine::knobText(step) +
               ", channels=" + std::to_string(channels) + ", settle=" + (settle ? "True" : "False") + ")";
    }

private:
    // Lets the constructor's initialiser list build the instance without the interpreter lock,
    // which a plain member initialiser could not release.
    static engine::Instance makeInstance(double rate, int channelCount, int knobStep, bool settleKnob)
    {
        const py::gil_scoped_release released;
        return engine::Instance(rate, channelCount, knobStep, settleKnob);
    }

    // A scoped claim on the busy flag: taken on construction, cleared on destruction, so the flag
    // is released even when processing throws.
    class InUse
    {
    public:
        explicit InUse(Saturator& s) : saturator(s)
        {
            // exchange returns the flag's previous value, so true means another caller holds it.
            // Throwing from the constructor means no destructor runs, and the holder's claim is
            // left as it was.
            if (saturator.busy.exchange(true))
                throw std::runtime_error(
                    "this Saturator is processing on another thread; give each thread its "
                    "own (copy.copy(saturator) makes one with the same settings)");
        }
        ~InUse() { saturator.busy = false; }
        InUse(const InUse&) = delete;
        InUse& operator=(const InUse&) = delete;

    private:
        Saturator& saturator;
    };

    double sampleRate;
    int step;
    int channels;
    bool settle;
    engine::Instance instance;
    // Atomic, because a second thread can reach InUse while the first has released the interpreter
    // lock.
    std::atomic<bool> busy{false};
};

//==============================================================================
std::string pathText(py::object path, const char* name)
{
    // os.fspath accepts str, bytes and os.PathLike. Bytes are then refused by the str check below,
    // so every non-path gets the same TypeError, worded by this code.
    const auto os = py::module_::import("os");
    py::object text;
    try
    {
        text = os.attr("fspath")(path);
    }
    catch (const py::error_already_set&)
    {
        throw py::type_error(std::string(name) + " must be a path (str or os.PathLike), not " +
                             typeName(path));
    }
    if (!py::isinstance<py::str>(text))
        throw py::type_error(std::string(name) + " must be a path (str or os.PathLike), not " +
                             typeName(path));
    // The path is passed on as the UTF-8 text of the Python string.
    return text.cast<std::string>();
}

engine::RenderSummary renderFile(py::object input, py::object output, py::object gain, py::object blockSize,
                                 py::object format, bool settle, bool compensateLatency)
{
    engine::RenderRequest request;
    request.input = pathText(input, "input");
    request.output = pathText(output, "output");
    // The result is discarded: this call only raises process's TypeError or ValueError for a bad
    // gain. The renderer receives the gain as given, together with the label to use for it.
    checkedStep(gain);
    request.gain = gain.cast<double>();
    request.gainLabel = "gain";
    request.blockSize = checkedBlockSize(blockSize);
    // The renderer receives the label as well as the value, in the same way as gainLabel.
    request.formatLabel = "format=";
    // None leaves request.format empty, so the renderer chooses the format by itself; the
    // docstring gives float32, or int24 for FLAC.
    if (!format.is_none())
    {
        if (!py::isinstance<py::str>(format))
            throw py::type_error("format must be None, 'float32', 'int24' or 'int16', not " +
                                 typeName(format));
        // sampleFormatNamed gives nothing for a name it does not know, which is refused just
        // below.
        request.format = engine::sampleFormatNamed(format.cast<std::string>());
        if (!request.format)
            throw py::value_error("format must be None, 'float32', 'int24' or 'int16', not '" +
                                  format.cast<std::string>() + "'");
    }
    request.settle = settle;
    request.compensateLatency = compensateLatency;

    // Ctrl-C reaches Python's handler on the main thread only: there, a render looks for it now and then,
    // and ends (leaving nothing behind) when it came.
    const bool onMainThread = py::module_::import("threading")
                                  .attr("current_thread")()
                                  .is(py::module_::import("threading").attr("main_thread")());
    engine::RenderHooks hooks;
    // Set by the hook and read by no other code in this function; the hook also returns it, and
    // that return value is what cancels the render.
    bool interrupted = false;
    if (onMainThread)
    {
        // The next time a signal check is due. It starts at the current time, so the hook's first
        // call checks at once.
        auto next = std::chrono::steady_clock::now();
        // Called by the renderer without the interpreter lock. The lock is taken at most once
        // every 100 ms, only long enough for PyErr_CheckSignals, which runs Python's handlers;
        // after Ctrl-C that leaves KeyboardInterrupt set and returns nonzero.
        hooks.cancelled = [&, next]() mutable
        {
            const auto now = std::chrono::steady_clock::now();
            if (now < next)
                return false;
            next = now + std::chrono::milliseconds(100);
            const py::gil_scoped_acquire acquired;
            interrupted = PyErr_CheckSignals() != 0;
            return interrupted;
        };
    }

    // The hook refers to local variables by reference, which stay valid because renderFile returns
    // before this function does.
    try
    {
        const py::gil_scoped_release released;
        return engine::renderFile(request, hooks);
    }
    catch (const engine::RenderCancelled&)
    {
        // The lock is held again by the time this handler runs. error_already_set raises the
        // KeyboardInterrupt that PyErr_CheckSignals left set; a RenderError instead passes through
        // to its registered translation.
        throw py::error_already_set();
    }
}

//==============================================================================
// The corpus walk behind ombrel.corpus, which checks the arguments. Paths go to Python as bytes, for
// os.fsdecode(): a file name need not be UTF-8.
class CorpusFiles
{
public:
    // outputType runs while the walk's arguments are evaluated, so a bad 'to' raises before any
    // walk is built.
    CorpusFiles(const std::vector<std::string>& inputs, const std::string& outputFolder,
                const std::string& type)
        : walk(inputs, outputFolder, outputType(type))
    {
    }

    // Each call advances the walk by one file, with the lock released for the file-system work. An
    // empty result ends Python's iteration through StopIteration.
    py::tuple next()
    {
        std::optional<engine::CorpusFile> file;
        {
            const py::gil_scoped_release released;
            file = walk.next();
        }
        if (!file)
            throw py::stop_iteration();
        // Every path goes out as bytes, leftovers included, so no conversion to str can fail on a
        // file name.
        py::list leftovers;
        for (const auto& path : file->leftovers)
            leftovers.append(py::bytes(path));
        // The tuple follows the order the _CorpusWalk docstring gives: input, relative, output,
        // bytes, leftovers, error.
        return py::make_tuple(py::bytes(file->input), py::bytes(file->relative), py::bytes(file->output),
                              file->bytes, leftovers, file->error);
    }

private:
    static engine::OutputType outputType(const std::string& name)
    {
        // An empty name stands for keeping each file's own type. Any other name must be one
        // outputTypeNamed knows.
        if (name.empty())
            return engine::OutputType::keep;
        if (const auto type = engine::outputTypeNamed(name))
            return *type;
        throw py::value_error("to must be None, 'wav', 'flac' or 'aiff', not '" + name + "'");
    }

    // The walk's state persists between calls to next, which is what makes the object an iterator.
    engine::CorpusWalk walk;
};

const char* const moduleDoc = R"(Ombrel, the one-knob saturator, offline: numpy arrays and audio files.

    process(audio, sample_rate, gain=0.5, *, block_size=512, settle=True, compensate_latency=True)
        a new float32 array: the audio through the saturator, as many clips at once as you like
    Saturator(sample_rate, gain=0.5, channels=2, settle=True)
        a streaming instance: process(chunk) keeps its state from one chunk to the next
    render_file(input, output, gain=0.5, *, block_size=512, format=None, settle=True,
                compensate_latency=True)
        one audio file to another, as the ombrel-render program does

Audio is float32 or float64, full scale 1.0, channels first: (frames,), (channels, frames) with 1 or 2
channels, or (batch, channels, frames). Gain is the knob, 0 to 1 in steps of 0.01 (a value between two
steps goes to the nearer one). The work runs without holding the global interpreter lock, so threads
processing different clips use every core.

By default the knob is settled before the first sample: a freshly inserted plug-in fades in over about half
a second while its knob smoothing starts from 0, which would spoil every clip; settle=False keeps exactly
that host behaviour (and matches the plug-in in a host bit for bit).)";

// The signatures written here have to match the py::arg lists below, because pybind11's own
// signature line is turned off.
const char* const processDoc =
    R"(process(audio, sample_rate, gain=0.5, *, block_size=512, settle=True, compensate_latency=True)

Runs audio through Ombrel and returns a new float32 array of the same shape.

audio: a numpy array of float32 or float64 samples (full scale 1.0), shaped (frames,), (channels, frames)
    with 1 or 2 channels, or (batch, channels, frames). Each item of a batch is processed independently, as
    if by its own instance of the plug-in. Other arrays may be views of any layout; they are copied.
sample_rate: Hz, 8000 to 768000.
gain: the Gain knob, 0 to 1; taken to the nearer step of 0.01 (half-way goes up), as the plug-in does.
block_size: the host block the signal is processed in, 1 to 1048576 samples.
settle: settle the knob on silence first, so that the first sample already has the set drive and level;
    settled results are the same bytes on every processor (the chain's build all processors share).
    settle=False starts as a freshly inserted plug-in does, fading in over about half a second, on the
    fastest build this processor has, as the plug-in in a host.
compensate_latency: drop the plug-in's latency (4 samples below 176.4 kHz, else 0) so that the output is
    aligned with the input; False gives exactly what a host receives.

Raises TypeError or ValueError, saying what to pass, for anything else. Releases the global interpreter lock
while it works.)";

// The copy and pickle behaviour this describes comes from fresh and from the pickle pair at the
// Saturator's registration.
const char* const saturatorDoc = R"(Saturator(sample_rate, gain=0.5, channels=2, settle=True)

A streaming instance of Ombrel: process(chunk) runs each chunk as one host block and keeps the state
between calls, so a stream cut into chunks gives, bit for bit, what the whole stream gives in one call while
the knob is at rest (settled, gain unchanged). While the knob is still moving (settle=False, or after a gain
change) the smoothing advances once per call, as in a host, so there the output depends on the chunks.

The output keeps the plug-in's latency (the `latency` attribute, in samples), as a host receives it.

Pickling or copying a Saturator (copy.copy, copy.deepcopy, pickle, multiprocessing) gives a new instance with
the same settings (sample_rate, gain, channels, settle) that starts from rest: the signal history is not
carried over. One instance serves one thread at a time (a second thread calling it meanwhile gets a
RuntimeError); separate instances run in parallel, without holding the global interpreter lock.)";

// The defaults it quotes for render_file are the ones given in its m.def below.
const char* const renderFileDoc =
    R"(render_file(input, output, gain=0.5, *, block_size=512, format=None, settle=True, compensate_latency=True)

Renders one audio file through Ombrel, as the ombrel-render program does, and returns a RenderSummary.

input: any file libsndfile reads (WAV, RF64, AIFF, FLAC, Ogg Vorbis, Opus, MP3), mono or stereo, 8 to 768 kHz.
    Its declared length is not trusted: a file holding fewer frames than its header says is rendered as far
    as it goes, with a warning in the summary.
output: the extension chooses the format: .wav, .flac, .aiff or .aif. It is written to a temporary file
    beside it and renamed over it only when complete, so a failed render never leaves a partial output
    (an existing output stays as it was).
format: None (float32; int24 for FLAC), 'float32', 'int24' or 'int16'. Integer formats clip samples beyond
    full scale; the summary counts them.
gain, block_size, settle, compensate_latency: as for process().

Raises ombrel.RenderError with the renderer's message when the render fails, TypeError or ValueError for
arguments it cannot take. Releases the global interpreter lock while it works; several threads may render
different files at once. Ctrl-C on the main thread ends the render, leaving nothing behind.)";
} // namespace
} // namespace ombrel::python

PYBIND11_MODULE(_ombrel, m)
{
    using namespace ombrel;
    using namespace ombrel::python;
    // The docstrings open with the signatures as Python users write them.
    py::options options;
    // Without this, pybind11 would put its own generated signature line above each docstring,
    // duplicating the one the docstrings already open with.
    options.disable_function_signatures();
    m.doc() = moduleDoc;
    m.attr("__version__") = identity::versionString;

    // Derived from RuntimeError, so an "except RuntimeError" catches it too; an
    // engine::RenderError escaping renderFile reaches Python as this class.
    auto renderError = py::register_exception<engine::RenderError>(m, "RenderError", PyExc_RuntimeError);
    renderError.doc() = "A render of a file failed; the message says what was wrong and names the file.";

    // block_size, settle and compensate_latency follow kw_only, so they can only be given by
    // keyword.
    m.def("process", &python::process, py::arg("audio"), py::arg("sample_rate"), py::arg("gain") = 0.5,
          py::kw_only(), py::arg("block_size") = 512, py::arg("settle") = true,
          py::arg("compensate_latency") = true, processDoc);

    // Initialised through create, so the Python constructor checks its arguments exactly as the
    // unpickler does.
    py::class_<Saturator>(m, "Saturator", saturatorDoc)
        .def(py::init(&Saturator::create), py::arg("sample_rate"), py::arg("gain") = 0.5,
             py::arg("channels") = 2, py::arg("settle") = true)
        .def("process", &Saturator::process, py::arg("chunk"),
             "process(chunk) -> numpy.ndarray\n\nRuns one chunk, shaped (channels, frames) or, for a mono "
             "Saturator, (frames,), float32 or float64, as the next host block; returns a new float32 array "
             "of "
             "its shape. The state carries on to the next call.")
        .def("reset", &Saturator::reset,
             "reset()\n\nBack to rest, as newly made: the signal history is cleared and the knob settled "
             "again (when settle=True).")
        .def_property(
            "gain", &Saturator::gain, &Saturator::setGain,
            "The Gain knob, 0 to 1 in steps of 0.01. A new value applies from the next chunk and is "
            "smoothed from the previous one, as in a host.")
        .def_property_readonly("latency", &Saturator::latency,
                               "The plug-in's latency in samples: 4 below 176.4 kHz, else 0.")
        .def_property_readonly("sample_rate", &Saturator::rate, "The sample rate, Hz.")
        .def_property_readonly("channels", &Saturator::channelCount, "1 (mono) or 2 (stereo).")
        .def_property_readonly("settle", &Saturator::settles,
                               "Whether the knob is settled before the first sample.")
        .def("__copy__", &Saturator::fresh)
        .def(
            "__deepcopy__", [](const Saturator& s, py::object) { return s.fresh(); }, py::arg("memo"))
        .def("__repr__", &Saturator::repr)
        .def(py::pickle([](const Saturator& s) { return s.state(); },
                        [](const py::tuple& t)
                        {
                            // Anything other than four values is refused by this check. The four
                            // values are then checked again by create, like arguments, so changed
                            // pickled data meets the usual errors.
                            if (t.size() != 4)
                                throw py::value_error("not a pickled ombrel.Saturator");
                            return Saturator::create(t[0], t[1], t[2], t[3].cast<bool>());
                        }));

    // A plain value class: its fields are read-only from Python, and its seconds property gives 0
    // for a zero sample rate rather than dividing by it.
    py::class_<engine::RenderSummary>(m, "RenderSummary",
                                      "What render_file made: the summary line of ombrel-render, and every "
                                      "warning.")
        .def_readonly("output", &engine::RenderSummary::output, "The output's full path.")
        .def_readonly("frames", &engine::RenderSummary::frames, "Frames written.")
        .def_readonly("sample_rate", &engine::RenderSummary::sampleRate, "Hz.")
        .def_readonly("channels", &engine::RenderSummary::channels, "1 or 2.")
        .def_readonly("container", &engine::RenderSummary::container, "'WAV', 'FLAC' or 'AIFF'.")
        .def_property_readonly(
            "format", [](const engine::RenderSummary& s) { return std::string(engine::nameOf(s.format)); },
            "'float32', 'int24' or 'int16'.")
        .def_property_readonly(
            "gain",
            [](const engine::RenderSummary& s)
            { return s.knobStep / static_cast<double>(engine::kKnobSteps); },
            "The Gain used: the step the gain asked for was taken to.")
        .def_readonly("clipped_samples", &engine::RenderSummary::clippedSamples,
                      "Samples beyond full scale, held at full scale in an integer output.")
        .def_readonly("warnings", &engine::RenderSummary::warnings,
                      "Warnings and notes, in the order they arose.")
        .def_property_readonly(
            "seconds",
            [](const engine::RenderSummary& s) { return s.sampleRate > 0 ? s.frames / s.sampleRate : 0.0; },
            "The output's length in seconds.")
        .def("__str__", &engine::RenderSummary::line)
        .def("__repr__",
             [](const engine::RenderSummary& s) { return "<ombrel.RenderSummary " + s.line() + ">"; })
        .def(py::pickle(
            [](const engine::RenderSummary& s)
            {
                // The format goes out by name; the gain goes out as its knob step.
                return py::make_tuple(s.output, s.frames, s.sampleRate, s.channels, s.container,
                                      std::string(engine::nameOf(s.format)), s.knobStep, s.clippedSamples,
                                      s.warnings);
            },
            [](const py::tuple& t)
            {
                // Nine values, in the order the pickling function above writes them.
                if (t.size() != 9)
                    throw py::value_error("not a pickled ombrel.RenderSummary");
                engine::RenderSummary s;
                s.output = t[0].cast<std::string>();
                s.frames = t[1].cast<std::uint64_t>();
                s.sampleRate = t[2].cast<double>();
                s.channels = t[3].cast<int>();
                s.container = t[4].cast<std::string>();
                // A format name that sampleFormatNamed does not know is read back as float32.
                s.format = engine::sampleFormatNamed(t[5].cast<std::string>())
                               .value_or(engine::SampleFormat::float32);
                s.knobStep = t[6].cast<int>();
                s.clippedSamples = t[7].cast<std::uint64_t>();
                s.warnings = t[8].cast<std::vector<std::string>>();
                return s;
            }));

    // The same argument style as process: gain may be given by position, everything after it only
    // by keyword.
    m.def("render_file", &python::renderFile, py::arg("input"), py::arg("output"), py::arg("gain") = 0.5,
          py::kw_only(), py::arg("block_size") = 512, py::arg("format") = py::none(),
          py::arg("settle") = true, py::arg("compensate_latency") = true, renderFileDoc);

    // Its __iter__ returns the object itself, so the walk can be iterated only once.
    py::class_<CorpusFiles>(
        m, "_CorpusWalk",
        "_CorpusWalk(inputs, out_dir, to): the files of a corpus, as ombrel-render's batch "
        "form finds them: (input, relative, output, bytes, leftovers, error), paths as "
        "bytes. For ombrel.corpus.")
        .def(py::init<const std::vector<std::string>&, const std::string&, const std::string&>(),
             py::arg("inputs"), py::arg("out_dir"), py::arg("to"))
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &CorpusFiles::next);
    m.def(
        "_temporary_owner",
        [](const py::bytes& name) -> py::object
        {
            // outputOfTemporary gives nothing for a name that is not one of a render's temporary
            // files, which becomes None in Python.
            const auto owner = engine::outputOfTemporary(name);
            return owner ? py::object(py::bytes(*owner)) : py::object(py::none());
        },
        py::arg("name"),
        "_temporary_owner(name: bytes): the name of the output that a render's temporary file of this name "
        "stands for, or None.");
}
