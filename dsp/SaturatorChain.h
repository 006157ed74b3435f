#pragma once

#include "dsp/ParameterSmoother.h"
#include "filters/AntiAliasFilter.h"

#include <array>
#include <cstdint>
#include <vector>

namespace ombrel
{

// The saturator's signal chain, one or two channels processed in place.
//
// The host signal is first repeated `baseFactor` times per sample to reach a base rate of at least
// 44.1 kHz, then oversampled `oversamplingFactor` times (to at least 176.4 kHz) around a driven one-pole
// low-pass whose state goes through a biased tanh. The result is brought back to the base rate, cleared of
// DC and read back at the host rate.
//
// Every member is public so that tests can inspect the plan and the running state.
class SaturatorChain
{
public:
    // Longest stretch of base-rate samples processed in one go (the size of the working arrays).
    static constexpr int kChunkCapacity = ParameterSmoother::kCapacity;

    // Lowest host rate the chain runs at, Hz: 44100 / 1024, so that one host sample repeated to the base
    // rate still fits the working arrays. Lower positive rates are treated as this one.
    static constexpr double kMinimumHostRate = 44100.0 / kChunkCapacity;

    // Highest host rate accepted, Hz, far above any converter. Much higher rates would make the smoothers'
    // single-precision coefficient round to 0 (from about 1 GHz), leaving the drive at 0 and the saturator
    // dividing by it; such rates, like non-finite and non-positive ones, leave the chain silent.
    static constexpr double kMaximumHostRate = 1.0e7;

    // Allocates; host thread, never concurrently with process(). Returns the latency in host samples.
    // A rate that is not finite, not positive or above kMaximumHostRate makes the chain silent (latency 0)
    // and leaves the rest of its state as it was.
    int prepare(double hostSampleRate);

    // Audio thread: no allocation, no lock. Applies the knob law for `gain`, then processes numChannels
    // channels (the first two at most are touched) of numSamples samples in place. numSamples <= 0 only
    // applies the knob law. A silent chain (never prepared, or prepared with an unusable rate) writes zeros.
    // Non-finite input samples are taken as 0.
    void process(float gain, float* const* channels, int numChannels, int numSamples) noexcept;

    int getLatencySamples() const noexcept { return latencySamples; }

    // --- the plan and the running state ---
    float internalRate = 44100.0f;       // oversamplingFactor × baseRate, Hz
    float cutoffCoefficient = 0.0f;      // 2π·6000 / internalRate: the one-pole's corner, pre-scaled
    float bias = 0.0f;                   // offset added before the tanh: gives the curve its asymmetry
    float biasOffset = 0.0f;             // tanhf(bias), so that the saturator maps 0 to exactly 0
    float saturatorState[2] = {0, 0};    // per channel
    ParameterSmoother driveSmoother;     // drive, scaled to the internal rate
    ParameterSmoother levelSmoother;     // output level, linear
    AntiAliasFilter interpolationFilter; // at the internal rate, both channels
    AntiAliasFilter decimationFilter;    // at the internal rate, both channels
    std::array<std::vector<float>, 2> subSampleBuffers; // one internal-rate frame per channel
    std::uint64_t oversamplingFactor = 1;
    float baseRate = 44100.0f;  // baseFactor × hostRate, Hz
    float dcCoefficient = 0.0f; // one-pole of the DC blocker (10 Hz at the base rate)
    float dcState[2] = {0, 0};  // per channel
    std::int32_t baseFactor = 1;
    float hostRate = 44100.0f; // Hz, single precision

    int latencySamples = 0; // host samples
    bool silent = true;     // until prepare() gets a usable rate

private:
    void applyKnobLaw(float gain) noexcept;
    void runSaturators(float* left, float* right, int count) noexcept;
    void runDcBlocker(int channel, float* samples, int count) noexcept;
};

} // namespace ombrel
