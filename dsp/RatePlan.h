#pragma once

namespace ombrel
{

// How the chain runs at one host rate: the host signal is repeated `baseFactor` times per sample to reach
// a base rate of at least 44.1 kHz, then oversampled `oversamplingFactor` times to an internal rate of at
// least 176.4 kHz, where the saturator runs. Everything here follows from the host rate alone.
struct RatePlan
{
    // False for a host rate the chain cannot run at (not finite, not positive, above
    // kMaximumHostRate): the chain then outputs silence and reports no latency.
    bool usable = false;

    float hostRate = 44100.0f; // Hz, single precision, after raising rates below kMinimumHostRate
    int baseFactor = 1;
    float baseRate = 44100.0f; // baseFactor × hostRate, Hz
    int oversamplingFactor = 1;
    float internalRate = 44100.0f; // oversamplingFactor × baseRate, Hz

    // Band edges of both anti-aliasing filters, Hz: 20000/44100 and 22049/44100 of the base rate.
    float passbandEdge = 0.0f;
    float stopbandEdge = 0.0f;

    float cutoffCoefficient = 0.0f; // 2π·6000 / internalRate: the saturator's one-pole, per internal sample
    float dcCoefficient = 0.0f;     // one-pole of the 10 Hz DC blocker at the base rate, in [0, 1]

    int latencySamples = 0; // host samples: 4 while oversampling, else 0
};

// Lowest host rate the chain runs at, Hz: 44100 / 1024, so that one host sample repeated to the base rate
// still fits a chunk of 1024 base-rate samples. Lower positive rates run as this one.
constexpr double kMinimumHostRate = 44100.0 / 1024.0;

// Highest host rate accepted, Hz, far above any converter. Much higher rates would make the smoothers'
// single-precision coefficient round to 0 (from about 1 GHz), leaving the drive at 0.
constexpr double kMaximumHostRate = 1.0e7;

RatePlan planFor(double hostSampleRate) noexcept;

} // namespace ombrel
