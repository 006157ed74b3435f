#include "dsp/ParameterSmoother.h"

#include <algorithm>
#include <cmath>

namespace ombrel
{
namespace
{
// -2π in single precision.
constexpr float kMinusTwoPi = -6.2831855f;

// Below this distance (a step's worth, 1e-4 as the single-precision 9.99999975e-05) a new target is
// ignored and a moving smoother counts as arrived.
constexpr float kThreshold = 0.0001f;
} // namespace

void ParameterSmoother::prepare(float rate) noexcept
{
    sampleRate = rate;
    float c = 1.0f - std::exp(frequency * kMinusTwoPi / sampleRate);
    // Written so that a NaN (from a NaN rate) ends up as 0 rather than passing through.
    if (!(c > 0.0f))
        c = 0.0f;
    else if (c > 1.0f)
        c = 1.0f;
    coefficient = c;
    current = target;
    values.fill(target);
}

void ParameterSmoother::setTarget(float value) noexcept
{
    if (std::fabs(target - value) > kThreshold)
    {
        target = value;
        active = true;
    }
}

void ParameterSmoother::process(int count) noexcept
{
    if (!active)
        return;

    if (std::fabs(target - current) < kThreshold)
    {
        active = false;
        current = target;
        values.fill(target);
        return;
    }

    const int n = count < 0 ? 0 : (count > kCapacity ? kCapacity : count);
    for (int i = 0; i < n; ++i)
    {
        const float next = (target - current) * coefficient + current;
        if (next == current)
        {
            // Stalled: the step has become smaller than half an ulp of `current`, a few 1e-4 short of the
            // target at real settings, and every further step gives the same value again.
            std::fill(values.begin() + i, values.begin() + n, current);
            return;
        }
        current = next;
        values[static_cast<std::size_t>(i)] = current;
    }
}

} // namespace ombrel
