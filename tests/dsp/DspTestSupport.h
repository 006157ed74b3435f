#pragma once

// Helpers shared by the signal-chain tests: the audio thread's floating-point mode, test signals, running
// a whole signal through a chain in host-sized blocks, and spectra.

#include "dsp/SaturatorChain.h"
#include "dsp/ScopedFlushToZero.h"
#include "tests/support/HostRates.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ombrel::test
{
using ombrel::ScopedFlushToZero;

// The same samples, bit for bit (a failure names the first sample that differs).
inline void expectSameSignal(const std::vector<float>& actual, const std::vector<float>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t n = 0; n < expected.size(); ++n)
        ASSERT_EQ(actual[n], expected[n]) << "sample " << n;
}

// The largest magnitude in a signal.
inline double peak(const std::vector<float>& signal)
{
    double p = 0.0;
    for (const float v : signal)
        p = std::max(p, std::fabs(static_cast<double>(v)));
    return p;
}

// The builds of the chain's loop that this processor can run, fastest last.
inline std::vector<SaturatorChain::CodePath> supportedCodePaths()
{
    std::vector<SaturatorChain::CodePath> paths;
    for (const auto path : {SaturatorChain::CodePath::portable, SaturatorChain::CodePath::sse2,
                            SaturatorChain::CodePath::avx2Fma})
        if (SaturatorChain::supports(path))
            paths.push_back(path);
    return paths;
}

inline const char* nameOf(SaturatorChain::CodePath path)
{
    switch (path)
    {
        case SaturatorChain::CodePath::portable:
            return "portable";
        case SaturatorChain::CodePath::sse2:
            return "SSE2";
        case SaturatorChain::CodePath::avx2Fma:
            return "AVX2+FMA";
    }
    return "?";
}

// Runs the whole of `left` (and `right` when given) through the chain in place, in blocks of blockSize
// host samples (the last block may be shorter), with the processor's floating-point mode. Works for the
// product's chain and for the reference chains.
template <class Chain>
void processInBlocks(Chain& chain, float gain, std::vector<float>& left, std::vector<float>* right,
                     int blockSize)
{
    const ScopedFlushToZero ftz;
    const std::size_t length = left.size();
    for (std::size_t pos = 0; pos < length; pos += static_cast<std::size_t>(blockSize))
    {
        const int count = static_cast<int>(std::min(length - pos, static_cast<std::size_t>(blockSize)));
        float* channels[2] = {left.data() + pos, right != nullptr ? right->data() + pos : nullptr};
        chain.process(gain, channels, right != nullptr ? 2 : 1, count);
    }
}

// Radix-2 decimation-in-time FFT, in place; the length must be a power of two.
inline void fft(std::vector<std::complex<double>>& x)
{
    const std::size_t n = x.size();
    for (std::size_t i = 1, j = 0; i < n; ++i)
    {
        std::size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(x[i], x[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1)
    {
        const std::complex<double> step = std::polar(1.0, -2.0 * kPi / static_cast<double>(len));
        for (std::size_t start = 0; start < n; start += len)
        {
            std::complex<double> w = 1.0;
            for (std::size_t k = 0; k < len / 2; ++k)
            {
                const std::complex<double> a = x[start + k];
                const std::complex<double> b = x[start + k + len / 2] * w;
                x[start + k] = a + b;
                x[start + k + len / 2] = a - b;
                w *= step;
            }
        }
    }
}

// Power in each bin 0 .. N/2 of the signal under a four-term Blackman-Harris window (sidelobes about
// 92 dB down, main lobe four bins either side).
inline std::vector<double> windowedPowerSpectrum(const float* signal, std::size_t length)
{
    std::vector<std::complex<double>> x(length);
    for (std::size_t n = 0; n < length; ++n)
    {
        const double phase = 2.0 * kPi * static_cast<double>(n) / static_cast<double>(length);
        const double window = 0.35875 - 0.48829 * std::cos(phase) + 0.14128 * std::cos(2.0 * phase) -
                              0.01168 * std::cos(3.0 * phase);
        x[n] = window * static_cast<double>(signal[n]);
    }
    fft(x);
    std::vector<double> power(length / 2 + 1);
    for (std::size_t k = 0; k < power.size(); ++k)
        power[k] = std::norm(x[k]);
    return power;
}

// Amplitude of the component at `frequency` over a whole number of its periods (plain DFT at one bin).
inline double amplitudeAt(const float* signal, std::size_t length, double frequency, double rate)
{
    std::complex<double> sum = 0.0;
    for (std::size_t n = 0; n < length; ++n)
        sum += static_cast<double>(signal[n]) *
               std::polar(1.0, -2.0 * kPi * frequency * static_cast<double>(n) / rate);
    return 2.0 * std::abs(sum) / static_cast<double>(length);
}

} // namespace ombrel::test
