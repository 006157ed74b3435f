#include "dsp/RatePlan.h"

#include <algorithm>
#include <cmath>

namespace ombrel
{
namespace
{
// Rate the knob's drive table is written for, and the lowest base rate, Hz.
constexpr float kLowestBaseRate = 44100.0f;
// 4 × 44.1 kHz: the lowest internal rate, Hz.
constexpr float kLowestInternalRate = 176400.0f;
// Filter band edges as shares of the base rate: 20000 / 44100 and 22049 / 44100 in single precision.
constexpr float kPassbandShare = 0.453514725f;
constexpr float kStopbandShare = 0.49997732f;
// 2π·6000 in single precision, rad/s: the saturator's low-pass corner before division by the rate.
constexpr float kTwoPiCutoff = 37699.113f;
// -2π·10 in single precision, rad/s: the DC blocker's corner before division by the base rate.
constexpr float kMinusTwoPiDcCorner = -62.831856f;
// Latency reported while oversampling, host samples. The two filters' group delay at low frequencies comes
// to about 4.5 host samples at ×4 and 3.7 at ×2 for a host at 44.1 to 96 kHz.
constexpr int kOversampledLatency = 4;
} // namespace

RatePlan planFor(double hostSampleRate) noexcept
{
    RatePlan plan;
    // Also refuses rates too large for single precision (1e300 would become infinity).
    if (!(std::isfinite(hostSampleRate) && hostSampleRate > 0.0 && hostSampleRate <= kMaximumHostRate))
        return plan;

    // Clamped in double precision: a tiny positive rate would otherwise become 0 in single precision.
    plan.hostRate = static_cast<float>(std::max(hostSampleRate, kMinimumHostRate));
    plan.baseFactor = static_cast<int>(std::ceil(kLowestBaseRate / plan.hostRate));
    plan.baseRate = static_cast<float>(plan.baseFactor) * plan.hostRate;
    plan.oversamplingFactor = static_cast<int>(std::ceil(kLowestInternalRate / plan.baseRate));
    plan.internalRate = static_cast<float>(plan.oversamplingFactor) * plan.baseRate;

    plan.passbandEdge = kPassbandShare * plan.baseRate;
    plan.stopbandEdge = kStopbandShare * plan.baseRate;
    plan.cutoffCoefficient = kTwoPiCutoff / plan.internalRate;
    plan.dcCoefficient = std::clamp(1.0f - std::exp(kMinusTwoPiDcCorner / plan.baseRate), 0.0f, 1.0f);

    plan.latencySamples = plan.oversamplingFactor != 1 ? kOversampledLatency : 0;
    plan.usable = true;
    return plan;
}

} // namespace ombrel
