#pragma once

// Evaluations of a cascade written independently of the code under test: the transfer function
// straight from the coefficients, and a direct-form-I recursion.

#include "filters/EllipticDesign.h"

#include <cmath>
#include <complex>
#include <cstddef>
#include <vector>

namespace ombrel::test
{

constexpr double kOversampledRate = 176400.0;
// -0.01 dB as the single-precision value the filter uses, widened.
constexpr double kPassbandGainDb = static_cast<double>(-0.01f);

inline FilterSpec oversamplerSpec(double passbandEdge, double stopbandEdge)
{
    return {kOversampledRate, passbandEdge, stopbandEdge, kPassbandGainDb, -90.0};
}

// |H(e^{j 2 pi f / fs})| of the whole cascade, in dB.
inline double magnitudeDb(const std::vector<BiquadSection>& sections, double frequency, double sampleRate)
{
    const double omega = 2.0 * 3.14159265358979323846 * frequency / sampleRate;
    const std::complex<double> zInv = std::polar(1.0, -omega);
    const std::complex<double> zInv2 = zInv * zInv;
    std::complex<double> h = 1.0;
    for (const BiquadSection& s : sections)
        h *= (s.b0 + s.b1 * zInv + s.b2 * zInv2) / (1.0 + s.a1 * zInv + s.a2 * zInv2);
    return 20.0 * std::log10(std::abs(h));
}

// y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2 y[n-2], section after section.
inline std::vector<double> directFormOne(const std::vector<BiquadSection>& sections,
                                         std::vector<double> signal)
{
    for (const BiquadSection& s : sections)
    {
        double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
        for (double& v : signal)
        {
            const double y = s.b0 * v + s.b1 * x1 + s.b2 * x2 - s.a1 * y1 - s.a2 * y2;
            x2 = x1;
            x1 = v;
            y2 = y1;
            y1 = y;
            v = y;
        }
    }
    return signal;
}

} // namespace ombrel::test
