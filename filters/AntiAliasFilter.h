#pragma once

#include "filters/EllipticDesign.h"

#include <cstdint>
#include <vector>

namespace ombrel
{

// Running state of one section in transposed direct form II.
struct SectionState
{
    double s1 = 0.0;
    double s2 = 0.0;
};

// Elliptic low-pass cascade for the oversampler, two channels. prepare() designs and allocates;
// processSample() is allocation-free and runs in the audio loop.
struct AntiAliasFilter
{
    // The design spec (see FilterSpec), filled in by prepare().
    double sampleRate = 48000.0;
    std::int32_t designType = 0;
    double passbandFrequency = 20000.0;
    double stopbandFrequency = 22000.0;
    double passbandGainDb = -1.0;
    double stopbandGainDb = -120.0;

    std::vector<BiquadSection> sections;
    std::vector<SectionState> stateChannel0;
    std::vector<SectionState> stateChannel1;

    // Designs for the given rate and band edges (0.01 dB passband ripple, 90 dB stopband) and clears both
    // channels. Edges the design cannot take leave no sections: the filter then outputs silence.
    void prepare(float newSampleRate, float passbandEdge, float stopbandEdge);

    // One sample through the cascade. Channel 0 uses its own state; any other channel number uses
    // channel 1's. Returns 0.0 when there is no design.
    double processSample(int channel, double x) noexcept
    {
        std::vector<SectionState>& state = (channel == 0) ? stateChannel0 : stateChannel1;
        const std::size_t count = sections.size();
        if (count == 0 || state.size() < count)
            return 0.0;

        const BiquadSection* section = sections.data();
        SectionState* s = state.data();
        double v = x;
        for (std::size_t i = 0; i < count; ++i)
        {
            const BiquadSection& c = section[i];
            SectionState& z = s[i];
            const double y = c.b0 * v + z.s1;
            z.s1 = (c.b1 * v + z.s2) - c.a1 * y;
            z.s2 = c.b2 * v - c.a2 * y;
            v = y;
        }
        return v;
    }

    FilterSpec spec() const
    {
        return {sampleRate, designType, passbandFrequency, stopbandFrequency, passbandGainDb, stopbandGainDb};
    }
};

} // namespace ombrel
