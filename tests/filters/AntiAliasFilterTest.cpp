/*
 * Tests the reference AntiAliasFilter, a cascade of biquad sections with one state vector per
 * channel, through its prepare and processSample calls. prepare takes a rate and two edges, stores
 * them in its spec, designs the cascade with designLowpass and sizes both channels' state to the
 * section count, filled with zeros. processSample runs one sample through one channel's state. The
 * tests check several things: designs match designLowpass bit for bit; unusable edges leave an
 * empty cascade that outputs silence; output agrees with a direct-form-one evaluation from the
 * shared filter support; channel 0 keeps its own state while other channel numbers, such as 5 and
 * -1, feed channel 1's.
 */
#include "tests/reference/AntiAliasFilter.h"
#include "FilterTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace ombrel::test
{
namespace
{
using test::directFormOne;
using test::oversamplerSpec;

// Every prepare call here uses this rate; with it the three edge pairs used below give 7, 6 and 1
// sections.
constexpr float kRate = 176400.0f;

// Compares cascades byte for byte, so 0.0 against -0.0 counts as a difference where == would pass.
// Two empty vectors are equal without calling memcmp on their possibly null data.
bool bitIdentical(const std::vector<BiquadSection>& a, const std::vector<BiquadSection>& b)
{
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(BiquadSection)) == 0);
}

// Asserts that both channels hold exactly count state entries and that each entry's two delay
// values are exact zeros; a count of 0 asserts that no state is left at all.
void expectZeroedState(const AntiAliasFilter& filter, std::size_t count)
{
    ASSERT_EQ(filter.stateChannel0.size(), count);
    ASSERT_EQ(filter.stateChannel1.size(), count);
    for (std::size_t i = 0; i < count; ++i)
    {
        EXPECT_EQ(filter.stateChannel0[i].s1, 0.0) << "channel 0, section " << i + 1;
        EXPECT_EQ(filter.stateChannel0[i].s2, 0.0) << "channel 0, section " << i + 1;
        EXPECT_EQ(filter.stateChannel1[i].s1, 0.0) << "channel 1, section " << i + 1;
        EXPECT_EQ(filter.stateChannel1[i].s2, 0.0) << "channel 1, section " << i + 1;
    }
}

// Uniform noise in [-1, 1) from a seeded Mersenne Twister, so the same seed gives the same signal
// and separate filters can be fed identical input.
std::vector<double> noise(std::size_t length, unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> distribution(-1.0, 1.0);
    std::vector<double> signal(length);
    for (double& v : signal)
        v = distribution(generator);
    return signal;
}

// Checks lengths first, then stops at the first sample outside the absolute tolerance and reports
// its index.
void expectOutputsNear(const std::vector<double>& actual, const std::vector<double>& expected,
                       double tolerance)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t n = 0; n < actual.size(); ++n)
        ASSERT_NEAR(actual[n], expected[n], tolerance) << "sample " << n;
}

// A filter holding exactly the given cascade, with cleared state.
AntiAliasFilter withSections(std::vector<BiquadSection> sections)
{
    AntiAliasFilter filter;
    filter.sections = std::move(sections);
    // One state entry per section on each channel; processSample runs no sections without it (see
    // SectionsWithoutMatchingStateOutputZero).
    filter.stateChannel0.assign(filter.sections.size(), SectionState{});
    filter.stateChannel1.assign(filter.sections.size(), SectionState{});
    return filter;
}

// --- prepare ----------------------------------------------------------------------------------------------

TEST(AntiAliasFilterPrepare, UnpreparedFilterHoldsDefaultsAndOutputsSilence)
{
    AntiAliasFilter filter;
    EXPECT_EQ(filter.spec.sampleRate, 48000.0);
    EXPECT_EQ(filter.spec.passbandFrequency, 20000.0);
    EXPECT_EQ(filter.spec.stopbandFrequency, 22000.0);
    EXPECT_EQ(filter.spec.passbandGainDb, -1.0);
    EXPECT_EQ(filter.spec.stopbandGainDb, -120.0);
    EXPECT_TRUE(filter.sections.empty());
    expectZeroedState(filter, 0);
    // The default spec alone designs nothing: with no sections, an input of 1.0 comes out as 0.0.
    EXPECT_EQ(filter.processSample(0, 1.0), 0.0);
}

TEST(AntiAliasFilterPrepare, DesignsForEachEdgePairAndResizesState)
{
    struct Case
    {
        float passbandEdge;
        float stopbandEdge;
        std::size_t sections;
    };
    // Decreasing then increasing section counts: state must both shrink and grow.
    const Case cases[] = {
        {20000.0f, 22049.0f, 7}, {40000.0f, 44098.0f, 6}, {80000.0f, 88196.0f, 1}, {20000.0f, 22049.0f, 7}};

    AntiAliasFilter filter;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "edges " << c.passbandEdge << ", " << c.stopbandEdge);
        // Dirty the state so that prepare has something to clear.
        for (int n = 0; n < 8; ++n)
        {
            filter.processSample(0, 0.5);
            filter.processSample(1, -0.25);
        }

        // Edges arrive as float and are stored as double, which is why the expectations widen them
        // with static_cast.
        filter.prepare(kRate, c.passbandEdge, c.stopbandEdge);
        EXPECT_EQ(filter.spec.sampleRate, 176400.0);
        EXPECT_EQ(filter.spec.passbandFrequency, static_cast<double>(c.passbandEdge));
        EXPECT_EQ(filter.spec.stopbandFrequency, static_cast<double>(c.stopbandEdge));
        // This long literal is -0.01 rounded to float and then widened to double, which is what
        // prepare stores; it also sets the stopband to -90 dB.
        EXPECT_EQ(filter.spec.passbandGainDb, -0.009999999776482582);
        EXPECT_EQ(filter.spec.stopbandGainDb, -90.0);

        ASSERT_EQ(filter.sections.size(), c.sections);
        // The prepared cascade must equal designLowpass on oversamplerSpec with the same edges,
        // bit for bit, so prepare changes no coefficient.
        EXPECT_TRUE(
            bitIdentical(filter.sections, designLowpass(oversamplerSpec(c.passbandEdge, c.stopbandEdge))));
        expectZeroedState(filter, c.sections);
    }
}

TEST(AntiAliasFilterPrepare, PreparingAgainGivesSameDesignAndClearsState)
{
    AntiAliasFilter filter;
    filter.prepare(kRate, 20000.0f, 22049.0f);
    const std::vector<BiquadSection> first = filter.sections;
    const std::vector<double> input = noise(64, 1);
    std::vector<double> firstRun;
    for (const double x : input)
        firstRun.push_back(filter.processSample(0, x));
    // Channel 1 is dirtied as well, so the second prepare has both channels' state to clear.
    filter.processSample(1, 1.0);

    // Re-preparing with the same edges must reset the state; otherwise replaying the input would
    // not reproduce the first run exactly.
    filter.prepare(kRate, 20000.0f, 22049.0f);
    EXPECT_TRUE(bitIdentical(filter.sections, first));
    expectZeroedState(filter, first.size());
    for (std::size_t n = 0; n < input.size(); ++n)
        ASSERT_EQ(filter.processSample(0, input[n]), firstRun[n]) << "sample " << n;
}

TEST(AntiAliasFilterPrepare, UnusableEdgesLeaveNoFilterAndSilence)
{
    struct Case
    {
        float sampleRate;
        float passbandEdge;
        float stopbandEdge;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Each case is unusable for one reason: reversed or equal edges, a stopband at Nyquist (88200
    // Hz is half of kRate), a zero or negative rate or edge, a NaN, or an infinity.
    const Case cases[] = {
        {kRate, 22049.0f, 20000.0f},  {kRate, 20000.0f, 20000.0f},  {kRate, 20000.0f, 88200.0f},
        {kRate, 0.0f, 22049.0f},      {kRate, -20000.0f, 22049.0f}, {0.0f, 20000.0f, 22049.0f},
        {-kRate, 20000.0f, 22049.0f}, {nan, 20000.0f, 22049.0f},    {kRate, nan, 22049.0f},
        {kRate, 20000.0f, nan},       {inf, 20000.0f, 22049.0f},    {kRate, 20000.0f, inf},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message()
                     << "rate " << c.sampleRate << ", edges " << c.passbandEdge << ", " << c.stopbandEdge);
        AntiAliasFilter filter;
        filter.prepare(kRate, 20000.0f, 22049.0f); // a working design first: the bad one must replace it
        filter.processSample(0, 1.0);

        // A failed prepare must drop the old cascade and its state rather than keep running them.
        filter.prepare(c.sampleRate, c.passbandEdge, c.stopbandEdge);
        EXPECT_TRUE(filter.sections.empty());
        expectZeroedState(filter, 0);
        for (const double x : {1.0, -0.5, 0.0})
        {
            EXPECT_EQ(filter.processSample(0, x), 0.0);
            EXPECT_EQ(filter.processSample(1, x), 0.0);
        }
    }
}

// --- processSample
// ------------------------------------------------------------------------------------------

TEST(AntiAliasFilterProcess, SingleSectionImpulseFollowsRecursion)
{
    const BiquadSection section{0.3, 0.2, 0.1, -0.6, 0.25};
    AntiAliasFilter filter = withSections({section});

    std::vector<double> impulse(64, 0.0);
    impulse[0] = 1.0;
    std::vector<double> output;
    for (const double x : impulse)
        output.push_back(filter.processSample(0, x));

    // With y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2 y[n-2], an impulse gives y[0] =
    // b0 and y[1] = b1 - a1 b0. These two are compared exactly; all 64 samples are then compared
    // with direct form one to within 1e-15.
    EXPECT_EQ(output[0], section.b0);
    EXPECT_EQ(output[1], section.b1 - section.a1 * section.b0);
    expectOutputsNear(output, directFormOne({section}, impulse), 1e-15);
}

TEST(AntiAliasFilterProcess, CascadeMatchesDirectFormOne)
{
    struct Case
    {
        float passbandEdge;
        float stopbandEdge;
    };
    for (const Case c : {Case{20000.0f, 22049.0f}, Case{40000.0f, 44098.0f}, Case{80000.0f, 88196.0f}})
    {
        SCOPED_TRACE(::testing::Message() << "edges " << c.passbandEdge << ", " << c.stopbandEdge);
        AntiAliasFilter filter;
        filter.prepare(kRate, c.passbandEdge, c.stopbandEdge);
        ASSERT_FALSE(filter.sections.empty());

        std::vector<double> input = noise(2048, 7);
        // The noise starts with a full-scale 1.0, so the run opens with an impulse-like step.
        input[0] = 1.0;
        std::vector<double> output;
        for (const double x : input)
            output.push_back(filter.processSample(1, x));
        // Seven sections over 2048 samples round differently from direct form one's sums of past
        // inputs and outputs, hence the looser 1e-11.
        expectOutputsNear(output, directFormOne(filter.sections, input), 1e-11);
    }
}

TEST(AntiAliasFilterProcess, FirstOrderSectionKeepsSecondStateAtZero)
{
    AntiAliasFilter filter;
    filter.prepare(kRate, 20000.0f, 22049.0f);
    // The 13th-order design puts its first-order section first, so a2 is exactly 0 there.
    ASSERT_EQ(filter.sections[0].a2, 0.0);
    const std::vector<double> input = noise(256, 3);
    for (std::size_t n = 0; n < input.size(); ++n)
    {
        filter.processSample(0, input[n]);
        // The second delay value of that first-order section must stay exactly zero on every
        // sample.
        ASSERT_EQ(filter.stateChannel0[0].s2, 0.0) << "sample " << n;
    }
}

TEST(AntiAliasFilterProcess, SilenceInGivesExactSilenceOut)
{
    AntiAliasFilter filter;
    filter.prepare(kRate, 20000.0f, 22049.0f);
    for (int n = 0; n < 256; ++n)
    {
        ASSERT_EQ(filter.processSample(0, 0.0), 0.0) << "sample " << n;
        ASSERT_EQ(filter.processSample(1, 0.0), 0.0) << "sample " << n;
    }
    // Seven sections for the 13th-order design; zero input must leave every delay value an exact
    // zero.
    expectZeroedState(filter, 7);
}

TEST(AntiAliasFilterProcess, ChannelsKeepSeparateState)
{
    const std::vector<double> a = noise(512, 11);
    const std::vector<double> b = noise(512, 12);

    AntiAliasFilter alone;
    alone.prepare(kRate, 20000.0f, 22049.0f);
    std::vector<double> aAlone, bAlone;
    for (const double x : a)
        aAlone.push_back(alone.processSample(0, x));
    // Re-preparing clears channel 0's state before b is run alone on channel 1, so both references
    // start from rest.
    alone.prepare(kRate, 20000.0f, 22049.0f);
    for (const double x : b)
        bAlone.push_back(alone.processSample(1, x));

    AntiAliasFilter same;
    same.prepare(kRate, 20000.0f, 22049.0f);
    AntiAliasFilter mixed;
    mixed.prepare(kRate, 20000.0f, 22049.0f);
    for (std::size_t n = 0; n < a.size(); ++n)
    {
        const double same0 = same.processSample(0, a[n]);
        const double same1 = same.processSample(1, a[n]);
        // Identical input on both channels must give identical output, equal to the reference run
        // alone.
        ASSERT_EQ(same0, same1) << "same input, sample " << n;
        ASSERT_EQ(same0, aAlone[n]) << "same input, sample " << n;

        // Interleaving two different signals sample by sample must change neither channel's
        // output.
        ASSERT_EQ(mixed.processSample(0, a[n]), aAlone[n]) << "channel 0, sample " << n;
        ASSERT_EQ(mixed.processSample(1, b[n]), bAlone[n]) << "channel 1, sample " << n;
    }
}

TEST(AntiAliasFilterProcess, ChannelNumbersOtherThanZeroShareChannelOne)
{
    AntiAliasFilter filter;
    filter.prepare(kRate, 20000.0f, 22049.0f);
    // Channel numbers 5 and -1 both go to channel 1's state, leaving channel 0 untouched.
    filter.processSample(5, 1.0);
    filter.processSample(-1, 0.5);
    EXPECT_NE(filter.stateChannel1[0].s1, 0.0);
    EXPECT_EQ(filter.stateChannel0[0].s1, 0.0);

    AntiAliasFilter reference;
    reference.prepare(kRate, 20000.0f, 22049.0f);
    reference.processSample(1, 1.0);
    reference.processSample(1, 0.5);
    // The next output must match a reference that ran the same two samples on channel 1 itself.
    EXPECT_EQ(filter.processSample(1, 0.0), reference.processSample(1, 0.0));
}

TEST(AntiAliasFilterProcess, NoSectionsOutputsZeroForAnyInput)
{
    AntiAliasFilter filter;
    // Even 1e300, infinity and NaN give an exact 0 when there are no sections, and no state is
    // created.
    const double inputs[] = {1.0, -1.0, 1e300, std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN()};
    for (const double x : inputs)
        for (const int channel : {0, 1})
            EXPECT_EQ(filter.processSample(channel, x), 0.0) << "input " << x << ", channel " << channel;
    expectZeroedState(filter, 0);
}

TEST(AntiAliasFilterProcess, SectionsWithoutMatchingStateOutputZero)
{
    // Sections assigned by hand without sizing the state must not be run past the state's end.
    AntiAliasFilter filter;
    filter.sections = designLowpass(oversamplerSpec(20000.0, 22049.0));
    // Channel 0 has no state at all and channel 1 only 3 entries for 7 sections; both calls must
    // output 0.
    filter.stateChannel1.resize(3);
    EXPECT_EQ(filter.processSample(0, 1.0), 0.0);
    EXPECT_EQ(filter.processSample(1, 1.0), 0.0);
}

} // namespace
} // namespace ombrel::test
