#include "dsp/KnobLaw.h"

#include <cmath>
#include <cstddef>

namespace ombrel
{

KnobPoint knobLaw(float gain) noexcept
{
    constexpr float kSteps = 100.0f; // table entries per unit of gain
    constexpr int kLast = 100;       // index of the last table entry

    float x = kSteps * gain;
    // One comparison catches NaN and everything below 0; the upper clamp keeps f within [0, 1].
    if (!(x > 0.0f))
        x = 0.0f;
    else if (x > kSteps)
        x = kSteps;

    const int i0 = static_cast<int>(std::floor(x));
    const int i1 = (i0 == kLast) ? kLast : i0 + 1;
    const float f = x - static_cast<float>(i0);
    const auto a = static_cast<std::size_t>(i0);
    const auto b = static_cast<std::size_t>(i1);

    KnobPoint point;
    point.drive = driveTable[a] * (1.0f - f) + driveTable[b] * f;
    point.level = levelTable[a] * (1.0f - f) + levelTable[b] * f;
    return point;
}

} // namespace ombrel
