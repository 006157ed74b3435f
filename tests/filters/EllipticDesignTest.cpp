/*
 * Tests designLowpass and its detail::designIntermediates stage. designIntermediates turns a
 * FilterSpec into the quantities the design rests on (epsP, k, k1, theta, order ratio, order,
 * section counts and DC gain h0) plus a valid flag. designLowpass turns the spec into a cascade of
 * biquad sections, with the first-order section first in the odd-order design. The three
 * oversampler designs are pinned to ten-digit reference tables. Parameterised suites then check
 * the following: each design's passband and stopband response, section structure and DC gain; that
 * extreme valid specs still give finite, stable sections; that invalid specs give none.
 */
#include "filters/EllipticDesign.h"
#include "FilterTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace ombrel::test
{
namespace
{
using test::kOversampledRate;
using test::kPassbandGainDb;
using test::magnitudeDb;
using test::oversamplerSpec;

// Labels in the order coefficients() returns them, used to name a failing coefficient.
constexpr const char* kCoefficientNames[] = {"b0", "b1", "b2", "a0", "a1", "a2"};

// Test names from the name field of a parameter table.
template <typename Case> std::string caseName(const ::testing::TestParamInfo<Case>& param)
{
    return param.param.name;
}

// The section's coefficients as the reference tables list them, a0 (always 1) among them.
std::array<double, 6> coefficients(const BiquadSection& s)
{
    return {s.b0, s.b1, s.b2, 1.0, s.a1, s.a2};
}

// Reference values carry ten significant digits, so a value agrees when it is within half a unit of the
// tenth digit; 5e-10 of the magnitude covers that for every leading digit. A zero in the table is exact.
::testing::AssertionResult agreesWithReference(double actual, double expected)
{
    // Example: for an expected k of 0.8982747850 the bound is 5e-10 times that, about 4.5e-10.
    const bool ok =
        (expected == 0.0) ? actual == 0.0 : std::abs(actual - expected) <= 5e-10 * std::abs(expected);
    if (ok)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "expected " << expected << ", actual " << actual << ", difference " << actual - expected;
}

// Checks the section count first, then all six values of each section, naming sections from 1.
void expectSectionsMatch(const std::vector<BiquadSection>& actual,
                         const std::vector<std::array<double, 6>>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i)
    {
        const auto values = coefficients(actual[i]);
        for (std::size_t c = 0; c < values.size(); ++c)
            EXPECT_TRUE(agreesWithReference(values[c], expected[i][c]))
                << "section " << i + 1 << " " << kCoefficientNames[c];
    }
}

// --- The three designs the oversampler uses -----------------------------------------------------------

TEST(ThirteenthOrderDesign, IntermediatesMatchReference)
{
    // The 13th-order oversampler spec: passband edge 20000 Hz, stopband edge 22049 Hz.
    const auto d = detail::designIntermediates(oversamplerSpec(20000.0, 22049.0));
    ASSERT_TRUE(d.valid);
    EXPECT_TRUE(agreesWithReference(d.epsP, 0.04801289473)) << "epsP";
    EXPECT_TRUE(agreesWithReference(d.k, 0.8982747850)) << "k";
    EXPECT_TRUE(agreesWithReference(d.k1, 1.518300810e-6)) << "k1";
    EXPECT_TRUE(agreesWithReference(d.theta, 0.1826613278)) << "theta";
    // An order ratio of about 12.67 becomes the integer order 13, split into 6 second-order
    // sections and 1 first-order section.
    EXPECT_GE(d.orderRatio, 12.674);
    EXPECT_LT(d.orderRatio, 12.675);
    EXPECT_EQ(d.order, 13u);
    EXPECT_EQ(d.secondOrderSections, 6u);
    EXPECT_EQ(d.firstOrderSections, 1u);
    // The odd-order design keeps unity gain at DC, so h0 is exactly 1.
    EXPECT_EQ(d.h0, 1.0);
}

TEST(ThirteenthOrderDesign, CoefficientsMatchReference)
{
    // Rows are b0, b1, b2, a0, a1, a2. The first row is the first-order section: b2 = a2 = 0 and
    // b0 = b1.
    expectSectionsMatch(designLowpass(oversamplerSpec(20000.0, 22049.0)),
                        {
                            {0.1401814803, 0.1401814803, 0, 1, -0.7196370394, 0},
                            {0.8391420626, -1.184263112, 0.8391420626, 1, -1.489158241, 0.9831792544},
                            {0.7623505590, -1.055722369, 0.7623505590, 1, -1.474814078, 0.9437928266},
                            {0.6143146991, -0.8081708279, 0.6143146991, 1, -1.465352145, 0.8858107151},
                            {0.4022540572, -0.4638576234, 0.4022540572, 1, -1.457298219, 0.7979487099},
                            {0.1844433099, -0.1369706811, 0.1844433099, 1, -1.449244495, 0.6811604340},
                            {0.05207213290, 0.02106811896, 0.05207213290, 1, -1.442224709, 0.5674370940},
                        });
}

TEST(TwelfthOrderDesign, SixPairsWithPassbandGainAtDc)
{
    const FilterSpec spec = oversamplerSpec(40000.0, 44098.0);
    const auto d = detail::designIntermediates(spec);
    ASSERT_TRUE(d.valid);
    EXPECT_EQ(d.order, 12u);
    EXPECT_EQ(d.firstOrderSections, 0u);
    // An even-order design starts its ripple below unity at DC: 20 log10(0.9988493699) is about
    // -0.01 dB.
    EXPECT_TRUE(agreesWithReference(d.h0, 0.9988493699)) << "H0";

    const auto sections = designLowpass(spec);
    ASSERT_EQ(sections.size(), 6u);
    for (std::size_t i = 0; i < sections.size(); ++i)
        EXPECT_NE(sections[i].a2, 0.0) << "section " << i + 1 << " is not second-order";
    // The whole cascade's DC response must sit at the passband gain, which h0 carries.
    EXPECT_NEAR(magnitudeDb(sections, 0.0, kOversampledRate), kPassbandGainDb, 1e-9);
}

TEST(SecondOrderDesign, OnePairWithZerosOnUnitCircleNearNyquist)
{
    const FilterSpec spec = oversamplerSpec(80000.0, 88196.0);
    EXPECT_EQ(detail::designIntermediates(spec).order, 2u);

    const auto sections = designLowpass(spec);
    ASSERT_EQ(sections.size(), 1u);
    const BiquadSection& s = sections[0];
    // Zeros z = r e^{+-j phi}: b2 / b0 = r^2, b1 / b0 = -2 r cos(phi).
    EXPECT_NEAR(s.b2 / s.b0, 1.0, 1e-12) << "zero radius squared";
    // With the zero radius at 1 (b2 / b0 = 1), -b1 / (2 b0) is cos(phi). A value just above -1
    // puts phi near pi, which places the zeros close to Nyquist.
    const double realPartOfZero = -s.b1 / (2.0 * s.b0);
    EXPECT_LT(realPartOfZero, -0.999);
    EXPECT_GT(realPartOfZero, -1.0);
    EXPECT_NEAR(magnitudeDb(sections, 0.0, kOversampledRate), kPassbandGainDb, 1e-9);
}

// --- Response and structure of every design ------------------------------------------------------------

struct ResponseCase
{
    const char* name;
    double passbandEdge;
    double stopbandEdge;
    // Section count the design must give, e.g. 7 for the 13th-order design.
    std::size_t expectedSections;
    // Highest magnitude in dB allowed anywhere from the stopband edge to Nyquist.
    double stopbandCeilingDb;
};

// gtest prints a failing parameter through PrintTo, so failures show the case name instead of raw
// bytes.
void PrintTo(const ResponseCase& c, std::ostream* os)
{
    *os << c.name;
}

class DesignResponse : public ::testing::TestWithParam<ResponseCase>
{
};

TEST_P(DesignResponse, PassbandWithinRippleAndStopbandBelowCeiling)
{
    const ResponseCase& c = GetParam();
    const auto sections = designLowpass(oversamplerSpec(c.passbandEdge, c.stopbandEdge));
    ASSERT_EQ(sections.size(), c.expectedSections);

    // Slack for rounding in the evaluation itself; the ripple peaks touch 0 dB.
    constexpr double slackDb = 1e-9;
    // 20001 evenly spaced points from 0 Hz to the passband edge, both ends included; for Order13
    // that is one point per Hz.
    constexpr int points = 20000;
    for (int i = 0; i <= points; ++i)
    {
        const double f = c.passbandEdge * i / points;
        const double db = magnitudeDb(sections, f, kOversampledRate);
        // The passband must stay between the passband gain and 0 dB, give or take the slack: the
        // ripple dips to the one and peaks at the other.
        ASSERT_GE(db, kPassbandGainDb - slackDb) << "passband at " << f << " Hz";
        ASSERT_LE(db, slackDb) << "passband at " << f << " Hz";
    }
    const double nyquist = kOversampledRate / 2.0;
    for (int i = 0; i <= points; ++i)
    {
        // The stopband sweep runs from the edge up to and including Nyquist.
        const double f = c.stopbandEdge + (nyquist - c.stopbandEdge) * i / points;
        ASSERT_LE(magnitudeDb(sections, f, kOversampledRate), c.stopbandCeilingDb)
            << "stopband at " << f << " Hz";
    }
}

TEST_P(DesignResponse, SectionsHaveUnitCircleZerosAndUnitDcGain)
{
    const ResponseCase& c = GetParam();
    const FilterSpec spec = oversamplerSpec(c.passbandEdge, c.stopbandEdge);
    const auto d = detail::designIntermediates(spec);
    const auto sections = designLowpass(spec);
    ASSERT_FALSE(sections.empty());

    for (std::size_t i = 0; i < sections.size(); ++i)
    {
        SCOPED_TRACE(::testing::Message() << "section " << i + 1);
        const BiquadSection& s = sections[i];
        // Only section 0 of an odd-order design is first order; every other section is checked as
        // a second-order pair.
        const bool firstOrder = (i == 0 && d.firstOrderSections == 1);
        if (firstOrder)
        {
            EXPECT_EQ(s.b2, 0.0);
            EXPECT_EQ(s.a2, 0.0);
            // A first-order lowpass with its zero at z = -1: b0 - b1 = 0 there, so b0 = b1.
            EXPECT_EQ(s.b0, s.b1);
        }
        else
        {
            // b2 = b0 puts the pair of zeros on the unit circle, since their radius squared is b2
            // / b0.
            EXPECT_NEAR(s.b2, s.b0, 1e-14 * std::abs(s.b0));
        }
        // Each section passes DC at unity; an even-order design puts the passband gain on its first.
        const double dcGain = (i == 0 && !firstOrder) ? d.h0 : 1.0;
        // The tolerance scales with the coefficients' size, as their rounding does.
        const double scale =
            std::abs(s.b0) + std::abs(s.b1) + std::abs(s.b2) + 1.0 + std::abs(s.a1) + std::abs(s.a2);
        // At z = 1 a section's gain is (b0 + b1 + b2) / (1 + a1 + a2), checked here in
        // multiplied-out form.
        EXPECT_NEAR(s.b0 + s.b1 + s.b2, dcGain * (1.0 + s.a1 + s.a2), 1e-14 * scale);
    }
}

// Ceilings sit just under each design's worst stopband point: about -90 dB for orders 13 and 12,
// -118 dB for order 2.
INSTANTIATE_TEST_SUITE_P(OversamplerDesigns, DesignResponse,
                         ::testing::Values(ResponseCase{"Order13", 20000.0, 22049.0, 7, -90.81},
                                           ResponseCase{"Order12", 40000.0, 44098.0, 6, -90.15},
                                           ResponseCase{"Order2", 80000.0, 88196.0, 1, -118.0}),
                         caseName<ResponseCase>);

TEST(DesignLowpass, RepeatedDesignsAreBitIdentical)
{
    const FilterSpec first = oversamplerSpec(20000.0, 22049.0);
    const FilterSpec other = oversamplerSpec(40000.0, 44098.0);
    const auto reference = designLowpass(first);
    // The result is discarded; what matters is whether designLowpass carries anything over from
    // one call to the next.
    designLowpass(other); // a design in between must leave nothing behind
    const auto again = designLowpass(first);
    ASSERT_EQ(again.size(), reference.size());
    for (std::size_t i = 0; i < reference.size(); ++i)
    {
        const auto a = coefficients(reference[i]);
        const auto b = coefficients(again[i]);
        for (std::size_t c = 0; c < a.size(); ++c)
            EXPECT_EQ(std::memcmp(&a[c], &b[c], sizeof(double)), 0)
                << "section " << i + 1 << " " << kCoefficientNames[c] << ": " << a[c] << " vs " << b[c];
    }
}

// --- Demanding but valid specs still give a usable filter -------------------------------------------------

struct ExtremeCase
{
    const char* name;
    FilterSpec spec;
};

void PrintTo(const ExtremeCase& c, std::ostream* os)
{
    *os << c.name;
}

class ExtremeDesign : public ::testing::TestWithParam<ExtremeCase>
{
};

TEST_P(ExtremeDesign, IsFiniteAndStable)
{
    const auto sections = designLowpass(GetParam().spec);
    ASSERT_FALSE(sections.empty());
    for (std::size_t i = 0; i < sections.size(); ++i)
    {
        const BiquadSection& s = sections[i];
        // All six values, a0 included, must be finite.
        for (const double v : coefficients(s))
            ASSERT_TRUE(std::isfinite(v)) << "section " << i + 1;
        // Poles inside the unit circle: the stability triangle of 1 + a1 z^-1 + a2 z^-2.
        EXPECT_LT(std::abs(s.a2), 1.0) << "section " << i + 1;
        // Stability triangle: |a2| < 1 and |a1| < 1 + a2 keep both poles inside the unit circle.
        EXPECT_LT(std::abs(s.a1), 1.0 + s.a2) << "section " << i + 1;
    }
}

// Each case stresses the design in the one way its name gives, yet a valid cascade must still come
// out.
INSTANTIATE_TEST_SUITE_P(
    ValidSpecs, ExtremeDesign,
    ::testing::Values(ExtremeCase{"StopbandJustBelowNyquist", {48000.0, 20000.0, 23999.99, -0.01, -90.0}},
                      ExtremeCase{"PassbandNearNyquist", {48000.0, 23990.0, 23999.0, -0.01, -90.0}},
                      ExtremeCase{"VeryLowPassband", {48000.0, 0.01, 0.02, -0.01, -90.0}},
                      ExtremeCase{"StopbandGainNearLimit", {48000.0, 20000.0, 22000.0, -0.01, -299.99}},
                      ExtremeCase{"TinyRipple", {48000.0, 20000.0, 22000.0, -1e-9, -90.0}},
                      ExtremeCase{"LargeRipple", {48000.0, 20000.0, 22000.0, -20.0, -20.5}},
                      ExtremeCase{"NarrowTransition", {48000.0, 20000.0, 20000.001, -0.01, -150.0}}),
    caseName<ExtremeCase>);

// --- Specs the design must turn down ---------------------------------------------------------------------

struct InvalidCase
{
    const char* name;
    FilterSpec spec;
};

void PrintTo(const InvalidCase& c, std::ostream* os)
{
    *os << c.name;
}

class InvalidSpec : public ::testing::TestWithParam<InvalidCase>
{
};

TEST_P(InvalidSpec, GivesNoSections)
{
    // Both stages must refuse: designIntermediates by clearing valid, designLowpass by returning
    // no sections.
    EXPECT_FALSE(detail::designIntermediates(GetParam().spec).valid);
    EXPECT_TRUE(designLowpass(GetParam().spec).empty());
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Starts from the valid 13th-order spec and replaces one field through a pointer to member, so
// each case is invalid for that one reason alone.
InvalidCase withField(const char* name, double FilterSpec::*field, double value)
{
    FilterSpec spec = oversamplerSpec(20000.0, 22049.0);
    spec.*field = value;
    return {name, spec};
}

// The limits these cases pin down: a stopband gain of -300 dB is refused while -299.99 passes in
// ExtremeDesign. The passband gain must be below 0 dB, and -1e-300 dB is refused even though it is
// negative. At 44000 Hz, Nyquist is 22000 Hz, below the 22049 Hz stopband.
INSTANTIATE_TEST_SUITE_P(
    Rejected, InvalidSpec,
    ::testing::Values(withField("PassbandZero", &FilterSpec::passbandFrequency, 0.0),
                      withField("PassbandNegative", &FilterSpec::passbandFrequency, -1000.0),
                      withField("StopbandEqualsPassband", &FilterSpec::stopbandFrequency, 20000.0),
                      withField("StopbandBelowPassband", &FilterSpec::stopbandFrequency, 19000.0),
                      withField("StopbandAtNyquist", &FilterSpec::stopbandFrequency, 88200.0),
                      withField("StopbandAboveNyquist", &FilterSpec::stopbandFrequency, 90000.0),
                      withField("SampleRateZero", &FilterSpec::sampleRate, 0.0),
                      withField("SampleRateNegative", &FilterSpec::sampleRate, -176400.0),
                      withField("SampleRateTooLowForEdges", &FilterSpec::sampleRate, 44000.0),
                      withField("SampleRateNaN", &FilterSpec::sampleRate, kNaN),
                      withField("SampleRateInfinite", &FilterSpec::sampleRate, kInf),
                      withField("PassbandNaN", &FilterSpec::passbandFrequency, kNaN),
                      withField("PassbandInfinite", &FilterSpec::passbandFrequency, kInf),
                      withField("StopbandNaN", &FilterSpec::stopbandFrequency, kNaN),
                      withField("StopbandInfinite", &FilterSpec::stopbandFrequency, kInf),
                      withField("PassbandGainNaN", &FilterSpec::passbandGainDb, kNaN),
                      withField("PassbandGainMinusInfinity", &FilterSpec::passbandGainDb, -kInf),
                      withField("StopbandGainNaN", &FilterSpec::stopbandGainDb, kNaN),
                      withField("StopbandGainMinusInfinity", &FilterSpec::stopbandGainDb, -kInf),
                      withField("StopbandGainAtLimit", &FilterSpec::stopbandGainDb, -300.0),
                      withField("StopbandGainBeyondLimit", &FilterSpec::stopbandGainDb, -400.0),
                      withField("PassbandGainZero", &FilterSpec::passbandGainDb, 0.0),
                      withField("PassbandGainPositive", &FilterSpec::passbandGainDb, 1.0),
                      withField("StopbandGainEqualsPassbandGain", &FilterSpec::stopbandGainDb,
                                kPassbandGainDb),
                      withField("StopbandGainAbovePassbandGain", &FilterSpec::stopbandGainDb, -0.001),
                      withField("PassbandGainRoundsToUnity", &FilterSpec::passbandGainDb, -1e-300),
                      InvalidCase{"OrderAboveLimit", {48000.0, 20000.0, 20000.00000001, -0.01, -200.0}},
                      InvalidCase{"EdgesOverflowWhenScaled", {1.7e308, 8e307, 8.4e307, -0.01, -90.0}}),
    caseName<InvalidCase>);

} // namespace
} // namespace ombrel::test
