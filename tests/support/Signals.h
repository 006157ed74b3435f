#pragma once

// Test signals, the same everywhere: a sine and deterministic noise.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ombrel::test
{
constexpr double kPi = 3.14159265358979323846;

// amplitude · sin(2π · frequency · (n + offset) / rate) for n = 0 .. length - 1.
inline std::vector<float> sine(double frequency, double rate, double amplitude, std::size_t length,
                               std::size_t offset = 0)
{
    std::vector<float> signal(length);
    for (std::size_t n = 0; n < length; ++n)
        signal[n] = static_cast<float>(
            amplitude * std::sin(2.0 * kPi * frequency * static_cast<double>(n + offset) / rate));
    return signal;
}

// Deterministic noise in [-amplitude, amplitude), the same for the same seed on every machine.
inline std::vector<float> noise(std::size_t length, float amplitude, std::uint32_t seed)
{
    std::vector<float> signal(length);
    for (float& v : signal)
    {
        seed = seed * 1664525u + 1013904223u;
        v = amplitude * static_cast<float>(static_cast<double>(seed) / 2147483648.0 - 1.0);
    }
    return signal;
}
} // namespace ombrel::test
