#pragma once

#include <vector>

namespace ombrel::plot
{

// Magnitude spectrum of a block of samples under a four-term Blackman-Harris window, bins 0 to N/2 of an
// N-point DFT (bin k is k·rate/N Hz), in dB relative to full scale: a sine of amplitude 1 whose frequency
// falls on a bin reads 0 dB there. The window is the periodic one, so a block holding a whole number of
// periods of a steady signal keeps every harmonic on its bin, three bins wide. Values are floored at
// floorDb (silence has no logarithm).
std::vector<double> spectrumDb(const std::vector<float>& samples, double floorDb = -300.0);

} // namespace ombrel::plot
