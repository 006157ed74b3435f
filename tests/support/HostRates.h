#pragma once

// The host rates the plug-in is expected to meet, Hz: what the tests of the chain and of the processor sweep.

namespace ombrel::test
{
constexpr double kHostRates[] = {8000,  11025, 16000, 22050, 32000,  44000,  44100,
                                 48000, 64000, 88200, 96000, 176400, 192000, 352800};
} // namespace ombrel::test
