/*
 * Builds the oversampler's anti-alias low-pass. antiAliasSpec turns a rate and band edges into a
 * design spec, and prepare copies that spec into the filter's fields, designs the cascade and
 * clears both channels' state. processSample then runs one sample through every section in turn.
 * Until prepare succeeds, there are no sections and the output is 0.0.
 */
#include "filters/AntiAliasFilter.h"

#include <algorithm>
#include <utility>

namespace ombrel
{

FilterSpec antiAliasSpec(float sampleRate, float passbandEdge, float stopbandEdge) noexcept
{
    FilterSpec spec;
    spec.sampleRate = static_cast<double>(sampleRate);
    spec.designType = kDesignElliptic;
    spec.passbandFrequency = static_cast<double>(passbandEdge);
    spec.stopbandFrequency = static_cast<double>(stopbandEdge);
    // The ripple is meant as the single-precision -0.01 dB, widened: -0.009999999776482582.
    spec.passbandGainDb = static_cast<double>(-0.01f);
    // designLowpass takes only stopband < passband < 0 dB; otherwise it returns no sections.
    spec.stopbandGainDb = -90.0;
    return spec;
}

void AntiAliasFilter::prepare(float newSampleRate, float passbandEdge, float stopbandEdge)
{
    const FilterSpec design = antiAliasSpec(newSampleRate, passbandEdge, stopbandEdge);
    sampleRate = design.sampleRate;
    designType = design.designType;
    passbandFrequency = design.passbandFrequency;
    stopbandFrequency = design.stopbandFrequency;
    passbandGainDb = design.passbandGainDb;
    stopbandGainDb = design.stopbandGainDb;

    sections = designLowpass(spec());
    stateChannel0.resize(sections.size());
    stateChannel1.resize(sections.size());
    // resize keeps old entries, so this fill zeroes state left over from an earlier design too.
    std::fill(stateChannel0.begin(), stateChannel0.end(), SectionState{});
    std::fill(stateChannel1.begin(), stateChannel1.end(), SectionState{});
}

double AntiAliasFilter::processSample(int channel, double x) noexcept
{
    std::vector<SectionState>& state = (channel == 0) ? stateChannel0 : stateChannel1;
    const std::size_t count = sections.size();
    // The state check only guards against sections replaced by hand without resizing the state.
    if (count == 0 || state.size() < count)
        return 0.0;

    const BiquadSection* section = sections.data();
    SectionState* s = state.data();
    double v = x;
    for (std::size_t i = 0; i < count; ++i)
    {
        const BiquadSection& c = section[i];
        SectionState& z = s[i];
        // Transposed direct form II: the output needs only s1; both states then fold in this input
        // and output for the next sample.
        const double y = c.b0 * v + z.s1;
        z.s1 = (c.b1 * v + z.s2) - c.a1 * y;
        z.s2 = c.b2 * v - c.a2 * y;
        // Each section's output is the next section's input.
        v = y;
    }
    return v;
}

} // namespace ombrel
