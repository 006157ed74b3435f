#pragma once

#include "dsp/ParameterSmoother.h"
#include "dsp/RatePlan.h"
#include "tests/reference/AntiAliasFilter.h"

#include <array>
#include <vector>

namespace ombrel::test
{

// The saturator's signal chain written out as the design states it, one operation after another. It is
// the statement of the sound that the product's optimised chain is held to; it is built into the tests
// and the benchmark, never into the plug-in.
//
// Sample is the precision of the saturator, the DC blocker and the working arrays; the filter cascades
// always compute in double precision. ReferenceChain (float, with the library's tanhf) is the design as
// the plug-in ran it before the chain was optimised, rounding for rounding. DoubleReferenceChain is the
// same text in double precision: the design without single precision's rounding noise, which at low drive
// reaches 1e-6 of full scale (tanhf's rounding, divided by a drive of 0.04).
//
// Same contract as SaturatorChain: prepare() on a host thread, process() on the audio thread.
template <class Sample> class BasicReferenceChain
{
public:
    // Returns the latency in host samples; an unusable rate makes the chain silent.
    int prepare(double hostSampleRate);

    // Applies the knob law for `gain`, then processes numChannels (at most two) channels of numSamples
    // samples in place. Non-finite input samples are taken as 0.
    void process(float gain, float* const* channels, int numChannels, int numSamples) noexcept;

    int getLatencySamples() const noexcept { return plan.latencySamples; }

private:
    static constexpr int kChunkCapacity = ParameterSmoother::kCapacity;

    void applyKnobLaw(float gain) noexcept;
    void runKernel(Sample* left, Sample* right, int count) noexcept;
    void runDcBlocker(int channel, Sample* samples, int count) noexcept;

    RatePlan plan;
    Sample bias = 0;       // offset added before the tanh: gives the curve its asymmetry
    Sample biasOffset = 0; // tanh(bias), so that the saturator maps 0 to exactly 0
    Sample saturatorState[2] = {0, 0};
    ParameterSmoother driveSmoother; // drive, scaled to the internal rate
    ParameterSmoother levelSmoother; // output level, linear
    AntiAliasFilter interpolationFilter;
    AntiAliasFilter decimationFilter;
    std::array<std::vector<Sample>, 2> subSampleBuffers; // one internal-rate frame per channel
    Sample dcState[2] = {0, 0};
};

using ReferenceChain = BasicReferenceChain<float>;
using DoubleReferenceChain = BasicReferenceChain<double>;

} // namespace ombrel::test
