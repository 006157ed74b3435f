// The optimised chain against the design written out (tests/reference), on every build of its loop that
// this processor can run: every host rate of the rate plan, every setting of the table, mono and stereo,
// blocks of 1 to 4096 samples, the knob still and moving.
//
// Two references, one text: ReferenceChain is the design in single precision with the library's tanhf, as
// the plug-in ran it before it was optimised; DoubleReferenceChain is the same text in double precision.
// The optimised chain computes in double precision, so it is held tightly to the latter. Against the
// former it may differ by the single-precision chain's own rounding noise, which reaches 1.1e-6 of full
// scale at low drive (tanhf's rounding divided by a drive of 0.04), plus the same tight tolerance.

#include "dsp/SaturatorChain.h"
#include "DspTestSupport.h"
#include "tests/reference/ReferenceChain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace ombrel::test
{
namespace
{
using test::DoubleReferenceChain;
using test::ReferenceChain;

// From the double-precision design: two units in the last place of a float output near full scale.
constexpr double kTolerance = 2.5e-7;
// From the single-precision design, on top of its own distance from the double-precision one.
constexpr double kSinglePrecisionTolerance = 1.0e-6;

// Long enough for two of the longest blocks and a short one.
constexpr std::size_t kLength = 2 * 4096 + 37;
constexpr int kBlockSizes[] = {1, 37, 512, 4096};

// The knob held at the setting, or (kMoving) moved at every block through the sequence below.
constexpr float kMoving = -1.0f;
constexpr float kGains[] = {0.0f, 0.01f, 0.37f, 0.5f, 1.0f, kMoving};
constexpr float kGainSequence[] = {0.8f, 0.05f, 1.0f, 0.37f, 0.0f, 0.62f, 0.99f};

enum class Input
{
    noiseHalf, // noise at -6 dBFS
    noiseFull, // noise at full scale
    sine100,
    sine1k,
    sine15k,
};

std::vector<float> render(Input input, double rate)
{
    switch (input)
    {
        case Input::noiseHalf:
            return test::noise(kLength, 0.5f, 17u);
        case Input::noiseFull:
            return test::noise(kLength, 1.0f, 29u);
        case Input::sine100:
            return test::sine(100.0, rate, 0.9, kLength);
        case Input::sine1k:
            return test::sine(1000.0, rate, 0.9, kLength);
        case Input::sine15k:
            return test::sine(15000.0, rate, 0.9, kLength);
    }
    return {};
}

// Each signal once in stereo (with another on the other side) and the one the mono run takes.
struct Case
{
    Input left;
    bool stereo;
    Input right;
};
constexpr Case kRuns[] = {
    {Input::noiseHalf, true, Input::sine1k},
    {Input::noiseFull, true, Input::sine15k},
    {Input::sine100, false, Input::sine100},
};

struct Output
{
    std::vector<float> left;
    std::vector<float> right;
};

template <class Chain>
Output runThrough(Chain& chain, double rate, const Case& run, float gain, int blockSize)
{
    chain.prepare(rate);
    Output out{render(run.left, rate), run.stereo ? render(run.right, rate) : std::vector<float>{}};
    const test::ScopedFlushToZero ftz;
    std::size_t block = 0;
    for (std::size_t pos = 0; pos < kLength; pos += static_cast<std::size_t>(blockSize), ++block)
    {
        const int count = static_cast<int>(std::min(kLength - pos, static_cast<std::size_t>(blockSize)));
        const float g = gain == kMoving ? kGainSequence[block % std::size(kGainSequence)] : gain;
        float* channels[2] = {out.left.data() + pos, run.stereo ? out.right.data() + pos : nullptr};
        chain.process(g, channels, run.stereo ? 2 : 1, count);
    }
    return out;
}

double peakOf(const std::vector<float>& signal)
{
    double peak = 0.0;
    for (const float v : signal)
        peak = std::max(peak, std::fabs(static_cast<double>(v)));
    return peak;
}

struct Deviation
{
    double worst = 0.0; // largest |actual - expected|
    std::size_t at = 0;
    float expected = 0.0f;
    float actual = 0.0f;
};

Deviation deviation(const std::vector<float>& actual, const std::vector<float>& expected)
{
    Deviation d;
    for (std::size_t n = 0; n < expected.size(); ++n)
    {
        const double e = std::fabs(static_cast<double>(actual[n]) - static_cast<double>(expected[n]));
        if (e > d.worst || !std::isfinite(e))
        {
            d = {std::isfinite(e) ? e : 1.0e30, n, expected[n], actual[n]};
            if (!std::isfinite(e))
                break;
        }
    }
    return d;
}

std::string describe(const char* what, const Deviation& d, double allowed)
{
    return std::string(what) + ": " + std::to_string(d.worst) + " (allowed " + std::to_string(allowed) +
           ") at sample " + std::to_string(d.at) + ", expected " + std::to_string(d.expected) + ", got " +
           std::to_string(d.actual);
}

class ChainAccuracy : public ::testing::TestWithParam<double>
{
};

TEST_P(ChainAccuracy, EveryBuildMatchesTheDesign)
{
    const double rate = GetParam();
    const std::vector<SaturatorChain::CodePath> paths = test::supportedCodePaths();
    double worstDouble = 0.0;
    double worstSingle = 0.0;
    double worstReferenceNoise = 0.0;

    for (const float gain : kGains)
        for (const int blockSize : kBlockSizes)
            for (const Case& run : kRuns)
            {
                ReferenceChain single;
                DoubleReferenceChain precise;
                const Output expectedSingle = runThrough(single, rate, run, gain, blockSize);
                const Output expectedDouble = runThrough(precise, rate, run, gain, blockSize);
                const double scale =
                    std::max({1.0, peakOf(expectedDouble.left), peakOf(expectedDouble.right)});

                for (const SaturatorChain::CodePath path : paths)
                {
                    SCOPED_TRACE(::testing::Message()
                                 << test::nameOf(path) << ", gain " << (gain == kMoving ? "moving" : "")
                                 << (gain == kMoving ? 0.0f : gain) << ", blocks of " << blockSize << ", "
                                 << (run.stereo ? "stereo" : "mono") << " input "
                                 << static_cast<int>(run.left) << "/" << static_cast<int>(run.right));
                    SaturatorChain chain;
                    ASSERT_TRUE(chain.useCodePath(path));
                    const Output actual = runThrough(chain, rate, run, gain, blockSize);

                    for (const bool left : {true, false})
                    {
                        if (!left && !run.stereo)
                            continue;
                        const auto& out = left ? actual.left : actual.right;
                        const auto& expected = left ? expectedDouble.left : expectedDouble.right;
                        const auto& expectedFloat = left ? expectedSingle.left : expectedSingle.right;

                        const Deviation fromDouble = deviation(out, expected);
                        const Deviation fromSingle = deviation(out, expectedFloat);
                        const Deviation noise = deviation(expectedFloat, expected);
                        ASSERT_LE(fromDouble.worst, kTolerance * scale)
                            << describe("from the double-precision design", fromDouble, kTolerance * scale);
                        const double singleAllowed = kSinglePrecisionTolerance * scale + noise.worst;
                        ASSERT_LE(fromSingle.worst, singleAllowed)
                            << describe("from the single-precision design", fromSingle, singleAllowed);

                        worstDouble = std::max(worstDouble, fromDouble.worst / scale);
                        worstSingle = std::max(worstSingle, fromSingle.worst / scale);
                        worstReferenceNoise = std::max(worstReferenceNoise, noise.worst / scale);
                    }
                }
            }
    RecordProperty("worstFromDouble", std::to_string(worstDouble));
    RecordProperty("worstFromSingle", std::to_string(worstSingle));
    std::printf("%g Hz: worst deviation from the double-precision design %.3g, from the single-precision one "
                "%.3g (which is %.3g from the double-precision one)\n",
                rate, worstDouble, worstSingle, worstReferenceNoise);
}

INSTANTIATE_TEST_SUITE_P(EveryPlannedRate, ChainAccuracy, ::testing::ValuesIn(test::kHostRates),
                         [](const ::testing::TestParamInfo<double>& rate)
                         { return std::to_string(static_cast<int>(rate.param)) + "Hz"; });

} // namespace
} // namespace ombrel::test
