#include "dsp/RatePlan.h"

#include "dsp/SaturatorDesign.h"

#include <algorithm>
#include <cmath>

namespace ombrel
{
RatePlan planFor(double hostSampleRate) noexcept
{
    RatePlan plan;
    // Also refuses rates too large for single precision (1e300 would become infinity).
    if (!(std::isfinite(hostSampleRate) && hostSampleRate > 0.0 && hostSampleRate <= kMaximumHostRate))
        return plan;

    // Clamped in double precision: a tiny positive rate would otherwise become 0 in single precision.
    plan.hostRate = static_cast<float>(std::max(hostSampleRate, kMinimumHostRate));
    plan.baseFactor = static_cast<int>(std::ceil(design::kReferenceRate / plan.hostRate));
    plan.baseRate = static_cast<float>(plan.baseFactor) * plan.hostRate;
    plan.oversamplingFactor = static_cast<int>(std::ceil(design::kLowestInternalRate / plan.baseRate));
    plan.internalRate = static_cast<float>(plan.oversamplingFactor) * plan.baseRate;

    plan.passbandEdge = design::kPassbandShare * plan.baseRate;
    plan.stopbandEdge = design::kStopbandShare * plan.baseRate;
    plan.cutoffCoefficient = design::kTwoPiSaturatorCorner / plan.internalRate;
    plan.dcCoefficient = std::clamp(1.0f - std::exp(design::kMinusTwoPiDcCorner / plan.baseRate), 0.0f, 1.0f);

    plan.latencySamples = plan.oversamplingFactor != 1 ? design::kOversampledLatency : 0;
    plan.usable = true;
    return plan;
}

} // namespace ombrel
