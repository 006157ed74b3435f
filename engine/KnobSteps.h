#pragma once

// The Gain knob's steps, as the plug-in's parameter has them: 0 to 1 in steps of 0.01. Every offline use
// (the renderer, the Python module) takes a gain to one of these steps and hands the chain exactly the value
// the parameter would hold there, so that a render matches the plug-in at the same setting bit for bit.

#include <optional>
#include <string>

namespace ombrel::engine
{
// Steps of the knob: 0 (Gain 0) to kKnobSteps (Gain 1).
constexpr int kKnobSteps = 100;

struct KnobStep
{
    int index = 50;       // 0 .. kKnobSteps
    bool between = false; // the gain asked for lay between two steps and was taken to the nearer one
};

// The step for a gain from 0 to 1: the nearer one, the upper one when half-way. Decimal values such as
// 0.705 are taken as written (a small allowance absorbs their binary rounding). Nothing for a gain that is
// not a number or lies outside 0 to 1.
std::optional<KnobStep> knobStepFor(double gain) noexcept;

// The value the plug-in's "Gain" parameter holds at a step, in its own single-precision arithmetic: what
// the chain is handed.
float knobValue(int step) noexcept;

// The step as the knob shows it, with two decimals: "0.71".
std::string knobText(int step);

// The line that tells a user their gain was taken to a step: "<label> <as given> is between the knob's
// steps of 0.01; using 0.71".
std::string betweenStepsNote(const std::string& label, const std::string& asGiven, int step);
} // namespace ombrel::engine
