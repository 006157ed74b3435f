#pragma once

#include "dsp/SaturatorDesign.h"
#include "filters/EllipticDesign.h"

#include <cstdint>
#include <vector>

namespace ombrel::test
{

// Running state of one section in transposed direct form II.
struct SectionState
{
    double s1 = 0.0;
    double s2 = 0.0;
};

// The design's elliptic low-pass cascade written out, two channels, section after section in transposed
// direct form II: the reference chain's anti-aliasing filter (the product's chain runs both filters fused
// in its kernel). prepare() designs and allocates; processSample() is allocation-free.
struct AntiAliasFilter
{
    // The design, filled in by prepare().
    FilterSpec spec{48000.0, 20000.0, 22000.0, -1.0, -120.0};

    std::vector<BiquadSection> sections;
    std::vector<SectionState> stateChannel0;
    std::vector<SectionState> stateChannel1;

    // Designs for the given rate and band edges (design::antiAliasSpec) and clears both
    // channels. Edges the design cannot take leave no sections: the filter then outputs silence.
    void prepare(float newSampleRate, float passbandEdge, float stopbandEdge);

    // One sample through the cascade. Channel 0 uses its own state; any other channel number uses
    // channel 1's. Returns 0.0 when there is no design.
    // Defined out of line on purpose: the library is built without fused multiply-adds, so the arithmetic
    // is the same whatever flags the calling code is compiled with.
    double processSample(int channel, double x) noexcept;
};

} // namespace ombrel::test
