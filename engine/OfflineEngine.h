#pragma once

// The signal chain offline: over whole signals and streams, in the blocks a host would send, with the knob
// at one of its steps, the plug-in's latency optionally compensated, and the knob settled before the first
// sample. The renderer, the plot tool, the Python module and the tests all run the chain through here.
//
// Settling: a freshly prepared chain starts its two knob smoothers (drive and level) from 0, so a host
// that has just inserted the plug-in hears it fade in over about half a second. Offline that would spoil
// the start of every render, so by default an instance first runs on silence until both smoothers have
// stopped moving: the first call of the chain that leaves them exactly where they were (a smoother's step
// depends only on its value and its target, so it never moves again). Silence in keeps every signal state
// of the chain exactly at rest, so only the knob has moved: the first sample of the signal meets the set
// drive and level. Without settling, an instance behaves exactly as the plug-in does in a host.
//
// Arithmetic: a settled instance runs the build of the chain's loop that gives the same bits on every
// processor (SSE2 on x86-64, and the portable build, bit-identical to it, elsewhere), so that a render, or a
// corpus rendered across machines, comes out the same wherever it runs. The AVX2 build fuses its
// multiply-adds and may differ from it in the last bit now and then; an instance without settling runs the
// fastest build, as the plug-in does on this processor.

#include "dsp/SaturatorChain.h"

#include <cstddef>
#include <functional>
#include <vector>

namespace ombrel::engine
{
// Sample rates the offline engine renders at, Hz: every rate an audio file is made at.
constexpr double kLowestRate = 8000.0;
constexpr double kHighestRate = 768000.0;
// Largest block a caller may ask for, in samples: beyond any host's.
constexpr int kMaxBlockSize = 1 << 20;
// The chain plays mono and stereo.
constexpr int kMaxChannels = 2;

bool isRenderableRate(double sampleRate) noexcept;

struct Settings
{
    double sampleRate = 48000.0;   // Hz, kLowestRate to kHighestRate
    int channels = 2;              // 1 or 2
    int knobStep = 50;             // 0 to 100: Gain = knobStep / 100 (see KnobSteps.h)
    int blockSize = 512;           // host block, 1 to kMaxBlockSize samples
    bool settle = true;            // settle the knob before the first sample (see above)
    bool compensateLatency = true; // output aligned with the input and of its length
};

// One instance of the chain as a host holds it: prepared at a rate, the knob at a step. Copies are
// independent instances in the same state.
class Instance
{
public:
    // Prepares the chain; with `settle`, settles the knob on silence (or copies a chain settled earlier in
    // the program at the same rate and step, which is the same) and runs the arithmetic that gives the same
    // bits on every processor. The rate must be renderable.
    Instance(double sampleRate, int channels, int knobStep, bool settle);

    int latency() const noexcept { return chain.getLatencySamples(); }
    int channels() const noexcept { return channelCount; }
    double sampleRate() const noexcept { return rate; }
    int knobStep() const noexcept { return step; }

    // The knob for the blocks to come, smoothed from where it is as in a host.
    void setKnobStep(int knobStep) noexcept;

    // Runs one host block of `frames` samples of the instance's channels in place, with flush-to-zero and
    // denormals-are-zero set as the plug-in's processor sets them.
    void process(float* const* channelData, int frames) noexcept;

    // Settles the knob at its current step: runs silence until both smoothers stop moving. Returns the
    // samples of silence it took. Only called on a chain whose signal state is at rest.
    long settle() noexcept;

private:
    SaturatorChain chain;
    double rate;
    int channelCount;
    int step;
    float gain;
};

// The chain over one signal that arrives in pieces of any length: it runs host blocks of the set size
// (full blocks, then what is left at the end, followed by the latency's worth of silence when compensating)
// exactly as ombrel-render always has, and hands the output on as it comes.
class SignalRender
{
public:
    // Receives `frames` frames of output, one pointer per channel.
    using Sink = std::function<void(const float* const* channelData, int frames)>;

    explicit SignalRender(const Settings& settings);
    // From an instance already prepared (and settled) for these settings: batches share one.
    SignalRender(const Instance& prepared, const Settings& settings);

    int latency() const noexcept { return instance.latency(); }

    // More input, one pointer per channel; whole blocks are processed and handed to the sink.
    void push(const float* const* channelData, std::size_t frames, const Sink& sink);
    // The end of the input: the last partial block and, when compensating, the latency's silence.
    void finish(const Sink& sink);

private:
    void runBlock(int frames, const Sink& sink);

    Instance instance;
    int blockSize;
    std::vector<float> block[kMaxChannels];
    int filled = 0;
    int toSkip = 0;
    int tailLeft = 0;
};

// The whole signal at once: `frames` frames per channel from `input` to `output` (which may be the same
// buffers). The output has the input's length: aligned with it when compensating, else as a host receives
// it. `prepared`, when given, is an instance made for these settings.
void renderSignal(const Settings& settings, const float* const* input, float* const* output,
                  std::size_t frames, const Instance* prepared = nullptr);
} // namespace ombrel::engine
