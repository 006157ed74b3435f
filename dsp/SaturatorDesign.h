#pragma once

// The saturator's design in one place: its constants and its saturator step. The chain, the rate plan, the
// reference that the tests hold the chain to and the plot tool all read them here, so no number of the
// design is written twice. Numbers the design gives in single precision are those exact values.

#include "filters/EllipticDesign.h"

#include <cmath>

namespace ombrel::design
{
// Rate the knob's drive table is written for, and the lowest base rate, Hz.
constexpr float kReferenceRate = 44100.0f;
// Lowest internal rate, Hz: 4 × 44.1 kHz.
constexpr float kLowestInternalRate = 176400.0f;
// Offset added to the tanh's argument; it makes the curve asymmetric (even harmonics).
constexpr float kBias = 0.06f;
// 2π · 6000 Hz, rad/s: the corner of the saturator's one-pole low-pass before division by the rate.
constexpr float kTwoPiSaturatorCorner = 37699.113f;
// -2π · 10 Hz, rad/s: the DC blocker's corner before division by the base rate.
constexpr float kMinusTwoPiDcCorner = -62.831856f;
// The anti-aliasing filters' band edges as shares of the base rate: 20000 / 44100 and 22049 / 44100.
constexpr float kPassbandShare = 0.453514725f;
constexpr float kStopbandShare = 0.49997732f;
// Their passband ripple (the single-precision -0.01 dB, widened) and stopband attenuation, dB.
constexpr double kPassbandGainDb = static_cast<double>(-0.01f);
constexpr double kStopbandGainDb = -90.0;
// Latency reported while oversampling, host samples. The two filters' group delay at low frequencies comes
// to about 4.5 host samples at ×4 and 3.7 at ×2 for a host at 44.1 to 96 kHz.
constexpr int kOversampledLatency = 4;

// The anti-aliasing design at an internal rate, with its band edges (Hz).
inline FilterSpec antiAliasSpec(float sampleRate, float passbandEdge, float stopbandEdge) noexcept
{
    return {static_cast<double>(sampleRate), static_cast<double>(passbandEdge),
            static_cast<double>(stopbandEdge), kPassbandGainDb, kStopbandGainDb};
}

// One step of the saturator at its rate: the trapezoidal one-pole low-pass (inverting) of input u with
// cutoff coefficient k, whose new state z goes through the biased tanh scaled by the drive g. biasOffset is
// tanh(bias), so that silence stays at 0. Returns the low-pass output v; the output is -v times the level.
template <class Sample>
Sample saturatorStep(Sample u, Sample& z, Sample k, Sample g, Sample bias, Sample biasOffset) noexcept
{
    const Sample v = ((-k * u) * Sample(0.5) + z) / (k * Sample(0.5) + Sample(1));
    const Sample w = (v + v) - z;
    z = (std::tanh(w * g + bias) - biasOffset) / g;
    return v;
}
} // namespace ombrel::design
