#pragma once

#include <array>
#include <cstddef>

namespace ombrel
{

// One-pole smoother for a control value, run once per chunk of the signal chain. process() fills `values`
// with one smoothed value per sample of the chunk; the chain reads them sample by sample.
struct ParameterSmoother
{
    // Longest chunk process() fills: the chain's working arrays hold this many samples.
    static constexpr int kCapacity = 1024;

    float sampleRate = 44100.0f; // Hz
    float frequency = 5.0f;      // corner of the one-pole, Hz
    float coefficient = 0.0f;    // share of the remaining distance covered per sample, in [0, 1]
    float target = 0.0f;
    float current = 0.0f;
    bool active = false; // true while process() still moves `current`
    std::array<float, kCapacity> values{};

    // Host thread. Recomputes the coefficient for the rate (Hz) and snaps `current` and every entry of
    // `values` to the target; `active` is left as it is.
    void prepare(float rate) noexcept;

    // Takes the new value only when it differs from the target by more than the step threshold.
    void setTarget(float value) noexcept;

    // Fills values[0 .. count-1] for a chunk of `count` samples (clamped to 0 .. kCapacity). Whether the
    // smoother has arrived is decided once, at the start of the call; on arrival every entry of `values`
    // holds the target, so a later, longer chunk never reads an entry that no call wrote.
    void process(int count) noexcept;
};

} // namespace ombrel
