#include "filters/AntiAliasFilter.h"

#include <algorithm>
#include <utility>

namespace ombrel
{

void AntiAliasFilter::prepare(float newSampleRate, float passbandEdge, float stopbandEdge)
{
    sampleRate = static_cast<double>(newSampleRate);
    passbandFrequency = static_cast<double>(passbandEdge);
    stopbandFrequency = static_cast<double>(stopbandEdge);
    designType = kDesignElliptic;
    // The ripple is meant as the single-precision -0.01 dB, widened: -0.009999999776482582.
    passbandGainDb = static_cast<double>(-0.01f);
    stopbandGainDb = -90.0;

    sections = designLowpass(spec());
    stateChannel0.resize(sections.size());
    stateChannel1.resize(sections.size());
    std::fill(stateChannel0.begin(), stateChannel0.end(), SectionState{});
    std::fill(stateChannel1.begin(), stateChannel1.end(), SectionState{});
}

} // namespace ombrel
