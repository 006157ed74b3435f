#include "dsp/SaturatorChain.h"

#include "dsp/KnobLaw.h"
#include "dsp/SaturatorDesign.h"
#include "filters/EllipticDesign.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <vector>

namespace ombrel
{
namespace
{
// 2 / ln 2: tanh(a) = 1 - 2 / (2^{a·L} + 1).
constexpr double kL = 2.8853900817779268;
// |a| beyond which tanh(a) is ±1 in double precision (from about 19); the argument is clamped here.
constexpr double kArgumentLimit = 40.0;
// A second-order section's b2 / b0: 1 for zeros on the unit circle, as an elliptic low-pass has them.
constexpr double kUnitCircleTolerance = 1.0e-9;

// The cascade in the kernel's form: numerator gains out in front, b2 / b0 = 1. False when the design does
// not have that shape (it always does for the plan's rates) or has too many sections.
bool toKernelCascade(const std::vector<BiquadSection>& sections, kernel::Cascade& cascade)
{
    const auto count = static_cast<int>(sections.size());
    if (count == 0 || count > kernel::kMaxSections)
        return false;
    cascade = kernel::Cascade{};
    cascade.sectionCount = count;
    cascade.gain = 1.0;
    for (int j = 0; j < count; ++j)
    {
        const BiquadSection& s = sections[static_cast<std::size_t>(j)];
        const bool firstOrder = s.b2 == 0.0 && s.a2 == 0.0;
        if (s.b0 == 0.0 || (firstOrder && j != 0) ||
            (!firstOrder && std::fabs(s.b2 / s.b0 - 1.0) > kUnitCircleTolerance))
            return false;
        cascade.firstOrderFirst = cascade.firstOrderFirst || firstOrder;
        cascade.gain *= s.b0;
        for (int lane = 0; lane < 4; ++lane)
        {
            cascade.n1[j].lane[lane] = s.b1 / s.b0;
            cascade.a1[j].lane[lane] = s.a1;
            cascade.a2[j].lane[lane] = s.a2;
        }
    }
    return true;
}
} // namespace

SaturatorChain::SaturatorChain() noexcept : path(kernel::fastestCodePath()), build(&kernel::buildFor(path))
{
}

bool SaturatorChain::useCodePath(CodePath candidate) noexcept
{
    if (!supports(candidate))
        return false;
    path = candidate;
    build = &kernel::buildFor(path);
    constants.oneMinusTanhBias = build->oneMinusTanhBias(constants);
    return true;
}

int SaturatorChain::prepare(double hostSampleRate)
{
    const RatePlan next = planFor(hostSampleRate);
    kernel::Cascade cascade;
    if (!next.usable || !toKernelCascade(designLowpass(design::antiAliasSpec(
                                             next.internalRate, next.passbandEdge, next.stopbandEdge)),
                                         cascade))
    {
        // Silent until a usable rate comes; the rest of the state stays as it was.
        plan.usable = false;
        plan.latencySamples = 0;
        return 0;
    }
    plan = next;

    driveSmoother.prepare(plan.internalRate);
    levelSmoother.prepare(plan.internalRate);

    // The saturator in the kernel's terms (see kernel::Constants), in double precision from the plan's
    // single-precision coefficient.
    const auto k = static_cast<double>(plan.cutoffCoefficient);
    const double d = 1.0 + 0.5 * k;
    constants.stuffedGain = static_cast<double>(plan.oversamplingFactor) * cascade.gain;
    constants.feedbackL = (2.0 / d - 1.0) * kL;
    constants.inputL = k / d * kL;
    constants.biasL = static_cast<double>(design::kBias) * kL;
    constants.limitL = kArgumentLimit * kL;
    constants.stateOut = cascade.gain / d;
    constants.inputOut = -cascade.gain * 0.5 * k / d;
    constants.dcCoefficient = plan.dcCoefficient;
    constants.cascade = cascade;
    constants.oneMinusTanhBias = build->oneMinusTanhBias(constants);

    // The filters restart; the saturator and the DC blocker carry on.
    std::fill(std::begin(state.s1), std::end(state.s1), kernel::Lanes{});
    std::fill(std::begin(state.s2), std::end(state.s2), kernel::Lanes{});
    return plan.latencySamples;
}

void SaturatorChain::reset() noexcept
{
    state = kernel::State{};
}

void SaturatorChain::applyKnobLaw(float gain) noexcept
{
    const KnobPoint point = knobLaw(gain);
    driveSmoother.setTarget((plan.internalRate / design::kReferenceRate) * point.drive);
    levelSmoother.setTarget(point.level);
}

void SaturatorChain::process(float gain, float* const* channels, int numChannels, int numSamples) noexcept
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

    const int factor = plan.baseFactor;
    const int hostChunk = kChunkCapacity / factor;
    const kernel::ChunkFunction runChunk = build->chunkFor(plan.oversamplingFactor, constants.cascade);

    // Both processing channels run in every chunk, whatever the host layout: a channel without host input
    // starts the block from silence and then carries its own output along, as the design has it.
    float working[2][kChunkCapacity];
    const int firstChunk = std::min(numSamples, hostChunk) * factor;
    for (int ch = hostChannels; ch < 2; ++ch)
        std::fill(working[ch], working[ch] + firstChunk, 0.0f);

    for (int pos = 0; pos < numSamples;)
    {
        const int hostCount = std::min(numSamples - pos, hostChunk);
        const int baseCount = hostCount * factor;

        // Repetition to the base rate; a NaN or infinity would stay in the states for good, so it counts as
        // 0.
        for (int ch = 0; ch < hostChannels; ++ch)
        {
            const float* in = channels[ch] + pos;
            float* out = working[ch];
            for (int k = 0; k < hostCount; ++k)
            {
                const float x = std::isfinite(in[k]) ? in[k] : 0.0f;
                std::fill(out + k * factor, out + (k + 1) * factor, x);
            }
        }

        driveSmoother.process(baseCount);
        levelSmoother.process(baseCount);
        runChunk(constants, state, driveSmoother.values.data(), levelSmoother.values.data(), working[0],
                 working[1], baseCount);

        // Back to the host rate: the first of each group of repeated samples.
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
