#pragma once

#include "dsp/KnobLaw.h"
#include "dsp/ParameterSmoother.h"
#include "dsp/RatePlan.h"
#include "dsp/kernel/ChainKernel.h"
#include "dsp/kernel/Dispatch.h"

namespace ombrel
{

// The saturator's signal chain, one or two channels processed in place.
//
// The host signal is repeated to the base rate, zero-stuffed and low-passed up to the internal rate, where
// a one-pole low-pass whose state goes through a biased tanh shapes it; a second low-pass band-limits the
// result before every oversampling-th sample is kept, a DC blocker cleans it, and every baseFactor-th
// sample goes back to the host (see RatePlan). The Gain knob sets the tanh's drive and the output level.
//
// Contract: prepare() allocates nothing but may be slow, and runs on a host thread, never concurrently with
// process(); reset() and process() are real-time safe: no allocation, no lock, no exception.
class SaturatorChain
{
public:
    // Longest stretch of base-rate samples processed in one go.
    static constexpr int kChunkCapacity = ParameterSmoother::kCapacity;

    // The builds of the oversampled loop (kernel/Dispatch.h). The fastest one the processor supports is
    // chosen on construction.
    using CodePath = kernel::CodePath;
    static bool supports(CodePath path) noexcept { return kernel::supports(path); }
    static CodePath fastestCodePath() noexcept { return kernel::fastestCodePath(); }

    SaturatorChain() noexcept;

    // Plans the rates, designs both anti-aliasing filters and restarts them, snaps the smoothers to their
    // targets. The saturator's and the DC blocker's states carry on. Returns the latency in host samples.
    // A rate that is not finite, not positive or above kMaximumHostRate makes the chain silent (latency 0)
    // and leaves the rest of its state as it was.
    int prepare(double hostSampleRate);

    // Clears every signal state (filters, saturator, DC blocker): what follows starts from silence.
    void reset() noexcept;

    // Applies the knob law for `gain`, then processes numChannels channels (the first two at most) of
    // numSamples samples in place. numSamples <= 0 only applies the knob law. A silent chain (never
    // prepared, or prepared with an unusable rate) writes zeros. Non-finite input samples count as 0.
    void process(float gain, float* const* channels, int numChannels, int numSamples) noexcept;

    int getLatencySamples() const noexcept { return plan.latencySamples; }

    // The knob as the chain applies it to the next sample: the smoothed drive (scaled to the internal rate)
    // and output level. A smoother's step depends only on where it is and where it is going, so a call of
    // process() that leaves both exactly where they were means the smoothing has come to rest for good
    // (until the gain changes).
    KnobPoint smoothedKnob() const noexcept { return {driveSmoother.current, levelSmoother.current}; }
    const RatePlan& ratePlan() const noexcept { return plan; }

    // For tests and benchmarks: runs the given build from now on. Returns false, changing nothing, when this
    // processor cannot run it. Host thread, never concurrently with process().
    bool useCodePath(CodePath path) noexcept;
    CodePath codePath() const noexcept { return path; }

private:
    void applyKnobLaw(float gain) noexcept;

    RatePlan plan;
    ParameterSmoother driveSmoother; // drive, scaled to the internal rate
    ParameterSmoother levelSmoother; // output level, linear
    kernel::Constants constants;
    kernel::State state;
    CodePath path = CodePath::portable;
    const kernel::Build* build = nullptr;
};

} // namespace ombrel
