#include "tools/plot/WindowedDft.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace ombrel::plot
{

std::vector<double> spectrumDb(const std::vector<float>& samples, double floorDb)
{
    const std::size_t n = samples.size();
    if (n < 2)
        return {};
    const double twoPi = 6.283185307179586;

    // Blackman-Harris, four terms (highest side lobe -92 dB).
    constexpr double a0 = 0.35875, a1 = 0.48829, a2 = 0.14128, a3 = 0.01168;
    std::vector<double> windowed(n);
    double windowSum = 0.0;
    for (std::size_t i = 0; i < n; ++i)
    {
        const double t = twoPi * static_cast<double>(i) / static_cast<double>(n);
        const double w = a0 - a1 * std::cos(t) + a2 * std::cos(2.0 * t) - a3 * std::cos(3.0 * t);
        windowSum += w;
        windowed[i] = w * static_cast<double>(samples[i]);
    }

    // A plain DFT: e^{-2πi·k·m/N} read from one table at index k·m mod N, stepped without multiplication.
    std::vector<double> cosine(n), sine(n);
    for (std::size_t m = 0; m < n; ++m)
    {
        const double t = twoPi * static_cast<double>(m) / static_cast<double>(n);
        cosine[m] = std::cos(t);
        sine[m] = std::sin(t);
    }

    // A sine of amplitude A on bin k gives |X[k]| = A·Σw / 2.
    const double scale = 2.0 / windowSum;
    std::vector<double> db(n / 2 + 1);
    for (std::size_t k = 0; k < db.size(); ++k)
    {
        double re = 0.0, im = 0.0;
        std::size_t index = 0;
        for (std::size_t i = 0; i < n; ++i)
        {
            re += windowed[i] * cosine[index];
            im -= windowed[i] * sine[index];
            index += k;
            if (index >= n)
                index -= n;
        }
        const double magnitude = scale * std::sqrt(re * re + im * im);
        db[k] = magnitude > 0.0 ? std::max(20.0 * std::log10(magnitude), floorDb) : floorDb;
    }
    return db;
}

} // namespace ombrel::plot
