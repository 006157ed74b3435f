#include "tests/reference/ReferenceChain.h"

#include "dsp/KnobLaw.h"
#include "dsp/SaturatorDesign.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace ombrel::test
{
namespace
{
// tanh evaluated by the library at run time. A compiler folds tanhf of a constant to the correctly rounded
// value, which may differ by an ulp from what the library returns for the same argument in the audio loop;
// reading the argument through a volatile keeps the call.
template <class Sample> Sample runTimeTanh(Sample x) noexcept
{
    const volatile Sample argument = x;
    return std::tanh(static_cast<Sample>(argument));
}
} // namespace

template <class Sample> int BasicReferenceChain<Sample>::prepare(double hostSampleRate)
{
    const RatePlan next = planFor(hostSampleRate);
    if (!next.usable)
    {
        // Silent until a usable rate comes; the rest of the state stays as it was.
        plan.usable = false;
        plan.latencySamples = 0;
        return 0;
    }
    plan = next;

    driveSmoother.prepare(plan.internalRate);
    levelSmoother.prepare(plan.internalRate);
    interpolationFilter.prepare(plan.internalRate, plan.passbandEdge, plan.stopbandEdge);
    decimationFilter.prepare(plan.internalRate, plan.passbandEdge, plan.stopbandEdge);
    for (std::vector<Sample>& buffer : subSampleBuffers)
        buffer.resize(static_cast<std::size_t>(plan.oversamplingFactor));

    bias = static_cast<Sample>(design::kBias);
    biasOffset = runTimeTanh(bias);
    return plan.latencySamples;
}

template <class Sample> void BasicReferenceChain<Sample>::applyKnobLaw(float gain) noexcept
{
    const KnobPoint point = knobLaw(gain);
    driveSmoother.setTarget((plan.internalRate / design::kReferenceRate) * point.drive);
    levelSmoother.setTarget(point.level);
}

// Per base-rate sample and channel: zero-stuffing to the internal rate, the interpolation filter, the
// saturator's one-pole, the output level h, the decimation filter, and the first of the sub-samples with
// its sign inverted back. The two channels share no state: running them side by side gives exactly what
// running one after the other does, and lets the processor overlap their long tanh-and-divide chains.
template <class Sample>
void BasicReferenceChain<Sample>::runKernel(Sample* left, Sample* right, int count) noexcept
{
    const int factor = plan.oversamplingFactor;
    const auto inputGain = static_cast<Sample>(factor); // makes up for the zeros stuffed between samples
    const auto k = static_cast<Sample>(plan.cutoffCoefficient);
    Sample* frame0 = subSampleBuffers[0].data();
    Sample* frame1 = subSampleBuffers[1].data();
    Sample z0 = saturatorState[0];
    Sample z1 = saturatorState[1];

    for (int i = 0; i < count; ++i)
    {
        const auto n = static_cast<std::size_t>(i);
        const auto g = static_cast<Sample>(driveSmoother.values[n]);
        const auto h = static_cast<Sample>(levelSmoother.values[n]);
        for (int r = 0; r < factor; ++r)
        {
            const Sample in0 = (r == 0) ? inputGain * left[i] : Sample(0);
            const Sample in1 = (r == 0) ? inputGain * right[i] : Sample(0);
            const auto u0 =
                static_cast<Sample>(interpolationFilter.processSample(0, static_cast<double>(in0)));
            const auto u1 =
                static_cast<Sample>(interpolationFilter.processSample(1, static_cast<double>(in1)));
            const Sample v0 = design::saturatorStep(u0, z0, k, g, bias, biasOffset);
            const Sample v1 = design::saturatorStep(u1, z1, k, g, bias, biasOffset);
            frame0[r] = static_cast<Sample>(decimationFilter.processSample(0, static_cast<double>(v0 * h)));
            frame1[r] = static_cast<Sample>(decimationFilter.processSample(1, static_cast<double>(v1 * h)));
        }
        left[i] = -frame0[0];
        right[i] = -frame1[0];
    }
    saturatorState[0] = z0;
    saturatorState[1] = z1;
}

template <class Sample>
void BasicReferenceChain<Sample>::runDcBlocker(int channel, Sample* samples, int count) noexcept
{
    const auto ch = static_cast<std::size_t>(channel);
    const auto c = static_cast<Sample>(plan.dcCoefficient);
    Sample s = dcState[ch];
    for (int i = 0; i < count; ++i)
    {
        s = (samples[i] - s) * c + s;
        samples[i] = samples[i] - s;
    }
    dcState[ch] = s;
}

template <class Sample>
void BasicReferenceChain<Sample>::process(float gain, float* const* channels, int numChannels,
                                          int numSamples) noexcept
{
    applyKnobLaw(gain);
    if (numSamples <= 0)
        return;

    const int hostChannels = (channels == nullptr) ? 0 : std::clamp(numChannels, 0, 2);
    if (!plan.usable)
    {
        for (int ch = 0; ch < hostChannels; ++ch)
            std::fill(channels[ch], channels[ch] + numSamples, 0.0f);
        return;
    }

    Sample working[2][kChunkCapacity] = {};
    const int factor = plan.baseFactor;
    const int hostChunk = kChunkCapacity / factor;

    for (int pos = 0; pos < numSamples;)
    {
        const int hostCount = std::min(numSamples - pos, hostChunk);
        const int baseCount = hostCount * factor;

        // Repetition to the base rate; a NaN or infinity would stay in the states for good, so it counts as
        // 0.
        for (int ch = 0; ch < hostChannels; ++ch)
            for (int k = 0; k < hostCount; ++k)
            {
                const float x = channels[ch][pos + k];
                std::fill(working[ch] + k * factor, working[ch] + (k + 1) * factor,
                          std::isfinite(x) ? static_cast<Sample>(x) : Sample(0));
            }

        driveSmoother.process(baseCount);
        levelSmoother.process(baseCount);
        // Both processing channels run in every chunk, whatever the host layout.
        runKernel(working[0], working[1], baseCount);
        runDcBlocker(0, working[0], baseCount);
        runDcBlocker(1, working[1], baseCount);

        // Back to the host rate: the first of each group of repeated samples.
        for (int ch = 0; ch < hostChannels; ++ch)
            for (int k = 0; k < hostCount; ++k)
                channels[ch][pos + k] = static_cast<float>(working[ch][k * factor]);
        pos += hostCount;
    }
}

template class BasicReferenceChain<float>;
template class BasicReferenceChain<double>;

} // namespace ombrel::test
