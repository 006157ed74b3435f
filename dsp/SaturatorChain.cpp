#include "dsp/SaturatorChain.h"

#include "dsp/KnobLaw.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace ombrel
{
namespace
{
// Rate the drive table is written for, and the lowest base rate, Hz.
constexpr float kReferenceRate = 44100.0f;
// 4 × 44.1 kHz: the lowest internal rate, Hz.
constexpr float kLowestInternalRate = 176400.0f;
// Filter band edges as shares of the base rate: 20000 / 44100 and 22049 / 44100 in single precision.
constexpr float kPassbandShare = 0.453514725f;
constexpr float kStopbandShare = 0.49997732f;
// 2π·6000 in single precision, rad/s: the saturator's low-pass corner before division by the rate.
constexpr float kTwoPiCutoff = 37699.113f;
// Offset added to the tanh's argument; it makes the curve asymmetric (even harmonics).
constexpr float kBias = 0.06f;
// -2π·10 in single precision, rad/s: the DC blocker's corner before division by the base rate.
constexpr float kMinusTwoPiDcCorner = -62.831856f;
// Latency reported while oversampling, host samples. The two filters' group delay at low frequencies comes
// to about 4.5 host samples at ×4 and 3.7 at ×2 for a host at 44.1 to 96 kHz.
constexpr int kOversampledLatency = 4;

// tanhf evaluated by the library at run time. A compiler folds tanhf of a constant to the correctly rounded
// value, which may differ by an ulp from what the library returns for the same argument in the audio loop;
// reading the argument through a volatile keeps the call.
float runTimeTanh(float x) noexcept
{
    const volatile float argument = x;
    return std::tanh(static_cast<float>(argument));
}

bool usableRate(double rate) noexcept
{
    // Also refuses rates too large for single precision (1e300 would become infinity).
    return std::isfinite(rate) && rate > 0.0 && rate <= SaturatorChain::kMaximumHostRate;
}
} // namespace

int SaturatorChain::prepare(double hostSampleRate)
{
    if (!usableRate(hostSampleRate))
    {
        silent = true;
        latencySamples = 0;
        return latencySamples;
    }
    // Clamped in double precision: a tiny positive rate would otherwise become 0 in single precision.
    const double rate = std::max(hostSampleRate, kMinimumHostRate);

    hostRate = static_cast<float>(rate);
    baseFactor = static_cast<std::int32_t>(std::ceil(kReferenceRate / hostRate));
    baseRate = static_cast<float>(baseFactor) * hostRate;
    oversamplingFactor = static_cast<std::uint64_t>(std::ceil(kLowestInternalRate / baseRate));
    internalRate = static_cast<float>(oversamplingFactor) * baseRate;

    driveSmoother.prepare(internalRate);
    levelSmoother.prepare(internalRate);

    const float passbandEdge = kPassbandShare * baseRate;
    const float stopbandEdge = kStopbandShare * baseRate;
    interpolationFilter.prepare(internalRate, passbandEdge, stopbandEdge);
    decimationFilter.prepare(internalRate, passbandEdge, stopbandEdge);

    for (std::vector<float>& buffer : subSampleBuffers)
        buffer.resize(static_cast<std::size_t>(oversamplingFactor));

    cutoffCoefficient = kTwoPiCutoff / internalRate;
    bias = kBias;
    biasOffset = runTimeTanh(bias);

    float dc = 1.0f - std::exp(kMinusTwoPiDcCorner / baseRate);
    dc = std::min(std::max(dc, 0.0f), 1.0f);
    dcCoefficient = dc;

    latencySamples = (oversamplingFactor != 1) ? kOversampledLatency : 0;
    silent = false;
    return latencySamples;
}

void SaturatorChain::applyKnobLaw(float gain) noexcept
{
    const KnobPoint point = knobLaw(gain);
    driveSmoother.setTarget((internalRate / kReferenceRate) * point.drive);
    levelSmoother.setTarget(point.level);
}

namespace
{
// One trapezoidal step of the saturator's low-pass (inverting) at the internal rate; its state `z` then goes
// through the biased tanh, scaled by the drive. Returns the low-pass output.
inline float saturatorStep(float u, float& z, float k, float drive, float bias, float biasOffset) noexcept
{
    const float v = ((-k * u) * 0.5f + z) / (k * 0.5f + 1.0f);
    const float w = (v + v) - z;
    z = (std::tanh(w * drive + bias) - biasOffset) / drive;
    return v;
}
} // namespace

void SaturatorChain::runSaturators(float* left, float* right, int count) noexcept
{
    // The two channels share no state, so running them side by side gives exactly what running one after
    // the other would, and lets the processor overlap their long tanh-and-divide dependency chains.
    const std::uint64_t factor = oversamplingFactor;
    const float inputGain = static_cast<float>(factor); // makes up for the zeros stuffed between samples
    const float k = cutoffCoefficient;
    float* frame0 = subSampleBuffers[0].data();
    float* frame1 = subSampleBuffers[1].data();
    float z0 = saturatorState[0];
    float z1 = saturatorState[1];

    for (int i = 0; i < count; ++i)
    {
        const std::size_t n = static_cast<std::size_t>(i);
        const float drive = driveSmoother.values[n];
        const float level = levelSmoother.values[n];
        for (std::uint64_t r = 0; r < factor; ++r)
        {
            const float in0 = (r == 0) ? inputGain * left[i] : 0.0f;
            const float in1 = (r == 0) ? inputGain * right[i] : 0.0f;
            const float u0 =
                static_cast<float>(interpolationFilter.processSample(0, static_cast<double>(in0)));
            const float u1 =
                static_cast<float>(interpolationFilter.processSample(1, static_cast<double>(in1)));
            const float v0 = saturatorStep(u0, z0, k, drive, bias, biasOffset);
            const float v1 = saturatorStep(u1, z1, k, drive, bias, biasOffset);
            frame0[r] =
                static_cast<float>(decimationFilter.processSample(0, static_cast<double>(v0 * level)));
            frame1[r] =
                static_cast<float>(decimationFilter.processSample(1, static_cast<double>(v1 * level)));
        }
        // Undoes the low-pass's inversion.
        left[i] = -frame0[0];
        right[i] = -frame1[0];
    }
    saturatorState[0] = z0;
    saturatorState[1] = z1;
}

void SaturatorChain::runDcBlocker(int channel, float* samples, int count) noexcept
{
    const std::size_t ch = static_cast<std::size_t>(channel);
    float s = dcState[ch];
    for (int i = 0; i < count; ++i)
    {
        s = (samples[i] - s) * dcCoefficient + s;
        samples[i] = samples[i] - s;
    }
    dcState[ch] = s;
}

void SaturatorChain::process(float gain, float* const* channels, int numChannels, int numSamples) noexcept
{
    applyKnobLaw(gain);
    if (numSamples <= 0)
        return;

    const int hostChannels = (channels == nullptr) ? 0 : std::clamp(numChannels, 0, 2);
    const std::size_t hostLength = static_cast<std::size_t>(numSamples);

    if (silent)
    {
        for (int ch = 0; ch < hostChannels; ++ch)
            std::fill(channels[ch], channels[ch] + hostLength, 0.0f);
        return;
    }

    float working[2][kChunkCapacity] = {};
    const int factor = baseFactor;
    const int hostChunk = kChunkCapacity / factor;

    for (int pos = 0; pos < numSamples;)
    {
        const int hostCount = std::min(numSamples - pos, hostChunk);
        const int baseCount = hostCount * factor;

        for (int ch = 0; ch < hostChannels; ++ch)
        {
            const float* in = channels[ch] + pos;
            float* out = working[ch];
            for (int k = 0; k < hostCount; ++k)
            {
                // A NaN or infinity would stay in the filter and saturator states for good.
                const float x = std::isfinite(in[k]) ? in[k] : 0.0f;
                std::fill(out + k * factor, out + (k + 1) * factor, x);
            }
        }

        driveSmoother.process(baseCount);
        levelSmoother.process(baseCount);
        // Both channels run in every chunk whatever the host layout, so the cost does not depend on it.
        runSaturators(working[0], working[1], baseCount);
        runDcBlocker(0, working[0], baseCount);
        runDcBlocker(1, working[1], baseCount);

        for (int ch = 0; ch < hostChannels; ++ch)
        {
            float* out = channels[ch] + pos;
            const float* in = working[ch];
            for (int k = 0; k < hostCount; ++k)
                out[k] = in[k * factor];
        }
        pos += hostCount;
    }
}

} // namespace ombrel
