#include "engine/KnobSteps.h"

#include <cmath>
#include <cstdio>

namespace ombrel::engine
{
namespace
{
// Decimal-to-binary rounding of a value written with a few decimals stays far below this many steps.
constexpr double kDecimalAllowance = 1.0e-7;
// The parameter's range and interval (plugin/OmbrelAudioProcessor.cpp: 0 to 1 in steps of 0.01).
constexpr float kStart = 0.0f, kEnd = 1.0f, kInterval = 0.01f;
} // namespace

std::optional<KnobStep> knobStepFor(double gain) noexcept
{
    if (!(gain >= 0.0 && gain <= 1.0))
        return std::nullopt;
    const double steps = std::floor(gain * kKnobSteps + 0.5 + kDecimalAllowance);
    KnobStep step;
    step.index = static_cast<int>(steps);
    step.between = std::abs(gain * kKnobSteps - steps) > kDecimalAllowance;
    return step;
}

float knobValue(int step) noexcept
{
    // A host sets the parameter to step / 100 and the parameter snaps it to its interval: the same
    // operations in the same precision as the framework's range (start + interval * floor((v - start) /
    // interval + 0.5), clamped to the range).
    const float asked = static_cast<float>(step) / static_cast<float>(kKnobSteps);
    const float snapped = kStart + kInterval * std::floor((asked - kStart) / kInterval + 0.5f);
    return snapped <= kStart ? kStart : (snapped >= kEnd ? kEnd : snapped);
}

std::string knobText(int step)
{
    char text[16];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(step) / kKnobSteps);
    return text;
}

std::string betweenStepsNote(const std::string& label, const std::string& asGiven, int step)
{
    return label + " " + asGiven + " is between the knob's steps of 0.01; using " + knobText(step);
}
} // namespace ombrel::engine
