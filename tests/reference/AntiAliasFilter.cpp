/*
 * Filters a stream through a cascade of biquad sections designed by prepare(), each section
 * holding two state values per channel and feeding its output to the next.
 */
#include "tests/reference/AntiAliasFilter.h"

#include <algorithm>
#include <utility>

namespace ombrel::test
{
void AntiAliasFilter::prepare(float newSampleRate, float passbandEdge, float stopbandEdge)
{
    spec = design::antiAliasSpec(newSampleRate, passbandEdge, stopbandEdge);
    sections = designLowpass(spec);
    stateChannel0.resize(sections.size());
    stateChannel1.resize(sections.size());
    // Zeroed states make a new design start from silence instead of the old coefficients' memory.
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
        // The output needs only the input and s1; s1 is then rebuilt from the old s2 before s2 is
        // replaced.
        const double y = c.b0 * v + z.s1;
        z.s1 = (c.b1 * v + z.s2) - c.a1 * y;
        z.s2 = c.b2 * v - c.a2 * y;
        v = y;
    }
    return v;
}

} // namespace ombrel::test
