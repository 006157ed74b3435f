#include "dsp/ParameterSmoother.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>

namespace ombrel::test
{
namespace
{
constexpr float kThreshold = 0.0001f;

// Every entry of values[] equals `expected`; reports the first one that does not.
void expectAllValues(const ParameterSmoother& smoother, float expected)
{
    for (std::size_t i = 0; i < smoother.values.size(); ++i)
        ASSERT_EQ(smoother.values[i], expected) << "values[" << i << "]";
}

// A moving smoother from `from` to `to` with a hand-picked coefficient.
ParameterSmoother moving(float from, float to, float coefficient)
{
    ParameterSmoother smoother;
    smoother.coefficient = coefficient;
    smoother.current = from;
    smoother.target = to;
    smoother.active = true;
    return smoother;
}

TEST(ParameterSmoother, ConstructionValues)
{
    const ParameterSmoother smoother;
    EXPECT_EQ(smoother.sampleRate, 44100.0f);
    EXPECT_EQ(smoother.frequency, 5.0f);
    EXPECT_EQ(smoother.coefficient, 0.0f);
    EXPECT_EQ(smoother.target, 0.0f);
    EXPECT_EQ(smoother.current, 0.0f);
    EXPECT_FALSE(smoother.active);
    expectAllValues(smoother, 0.0f);
}

TEST(ParameterSmoother, CoefficientIsAFiveHertzOnePoleAtEachRate)
{
    // 1 - exp(-2π·5 / rate), evaluated in double. Single precision loses the low digits of
    // 1 - exp(tiny): about one ulp of 1 (6e-8) out of the coefficient.
    for (const float rate : {44100.0f, 176400.0f, 192000.0f, 264000.0f, 352800.0f})
    {
        ParameterSmoother smoother;
        smoother.prepare(rate);
        const double expected =
            1.0 - std::exp(-2.0 * 3.14159265358979323846 * 5.0 / static_cast<double>(rate));
        EXPECT_EQ(smoother.sampleRate, rate);
        EXPECT_NEAR(smoother.coefficient, expected, 1.2e-7) << "rate " << rate;
    }
}

TEST(ParameterSmoother, CoefficientIsClampedToTheUnitInterval)
{
    struct Case
    {
        float rate;
        float coefficient;
    };
    const Case cases[] = {
        {1.0e-6f, 1.0f}, // exp(-huge) == 0
        {0.0f, 1.0f},    // exp(-inf) == 0
        {-44100.0f, 0.0f},
        {std::numeric_limits<float>::quiet_NaN(), 0.0f},
    };
    for (const Case& c : cases)
    {
        ParameterSmoother smoother;
        smoother.prepare(c.rate);
        EXPECT_EQ(smoother.coefficient, c.coefficient) << "rate " << c.rate;
    }
}

TEST(ParameterSmoother, PrepareSnapsToTargetAndKeepsTheActiveFlag)
{
    for (const bool active : {false, true})
    {
        ParameterSmoother smoother = moving(0.25f, 3.5f, 0.5f);
        smoother.active = active;
        smoother.values.fill(-1.0f);
        smoother.prepare(48000.0f);
        EXPECT_EQ(smoother.current, 3.5f);
        EXPECT_EQ(smoother.target, 3.5f);
        EXPECT_EQ(smoother.active, active);
        expectAllValues(smoother, 3.5f);
    }
}

TEST(ParameterSmoother, SetTargetIgnoresChangesUpToTheThreshold)
{
    struct Case
    {
        float value;
        bool taken;
    };
    // From a target of 0: the threshold itself is not a change, the next float above it is.
    const Case cases[] = {
        {kThreshold, false},
        {-kThreshold, false},
        {0.5f * kThreshold, false},
        {std::nextafter(kThreshold, 1.0f), true},
        {-std::nextafter(kThreshold, 1.0f), true},
        {1.0f, true},
    };
    for (const Case& c : cases)
    {
        ParameterSmoother smoother;
        smoother.setTarget(c.value);
        EXPECT_EQ(smoother.target, c.taken ? c.value : 0.0f) << "value " << c.value;
        EXPECT_EQ(smoother.active, c.taken) << "value " << c.value;
        EXPECT_EQ(smoother.current, 0.0f);
    }
}

TEST(ParameterSmoother, QuarterCoefficientRampsGeometrically)
{
    ParameterSmoother smoother = moving(0.0f, 1.0f, 0.25f);
    smoother.process(4);
    // c' = (1 - c) / 4 + c: exact binary fractions for the first steps.
    EXPECT_EQ(smoother.values[0], 0.25f);
    EXPECT_EQ(smoother.values[1], 0.4375f);
    EXPECT_EQ(smoother.values[2], 0.578125f);
    EXPECT_EQ(smoother.values[3], 0.68359375f);
    EXPECT_EQ(smoother.current, 0.68359375f);
    EXPECT_TRUE(smoother.active);
    EXPECT_EQ(smoother.values[4], 0.0f) << "entries past the chunk are left alone while moving";
}

TEST(ParameterSmoother, BecomesIdleOnTheFirstCallThatStartsWithinTheThreshold)
{
    ParameterSmoother smoother = moving(0.0f, 1.0f, 0.25f);
    int calls = 0;
    while (smoother.active && calls < 100)
    {
        const float start = smoother.current;
        const bool startsWithin = std::fabs(1.0f - start) < kThreshold;
        smoother.process(4);
        ++calls;
        if (startsWithin)
        {
            EXPECT_FALSE(smoother.active) << "call " << calls;
            EXPECT_EQ(smoother.current, 1.0f);
        }
        else
        {
            ASSERT_TRUE(smoother.active) << "call " << calls << " started at " << start;
            EXPECT_NE(smoother.current, start) << "call " << calls;
        }
    }
    // 0.75^32 is just above 1e-4 and 0.75^33 below: eight calls of four steps stay above the threshold,
    // the ninth crosses it, the tenth finds the smoother within it.
    EXPECT_EQ(calls, 10);
    expectAllValues(smoother, 1.0f);
}

TEST(ParameterSmoother, DistanceIsTestedOncePerCall)
{
    // Starts 2e-4 away: the call runs all its steps, even those that come within the threshold.
    ParameterSmoother smoother = moving(1.0f - 0.0002f, 1.0f, 0.25f);
    smoother.values.fill(-1.0f);
    smoother.process(8);
    EXPECT_TRUE(smoother.active);
    float expected = 1.0f - 0.0002f;
    for (std::size_t i = 0; i < 8; ++i)
    {
        expected = (1.0f - expected) * 0.25f + expected;
        ASSERT_EQ(smoother.values[i], expected) << "values[" << i << "]";
    }
    EXPECT_LT(1.0f - smoother.current, kThreshold);
    EXPECT_EQ(smoother.values[8], -1.0f);
}

TEST(ParameterSmoother, ArrivalAtTheExactThresholdNeedsStrictlyLess)
{
    ParameterSmoother atThreshold = moving(0.0f, kThreshold, 0.5f);
    atThreshold.process(1);
    EXPECT_TRUE(atThreshold.active);
    EXPECT_EQ(atThreshold.values[0], 0.5f * kThreshold);

    const float justInside = std::nextafter(kThreshold, 0.0f);
    ParameterSmoother inside = moving(0.0f, justInside, 0.5f);
    inside.process(1);
    EXPECT_FALSE(inside.active);
    EXPECT_EQ(inside.current, justInside);
}

// An idle smoother must hold its target in every entry: the chain reads as many entries as the chunk is
// long, and a chunk longer than the one during which the smoother arrived reads entries that call did not
// write. A stale 0 in the drive would make the saturator divide by zero.
TEST(ParameterSmoother, IdleSmootherHoldsTheTargetInEveryEntry)
{
    ParameterSmoother smoother = moving(0.0f, 2.0f, 0.25f);
    // Short calls only ever write the first entries; the rest keep their construction zeros.
    while (smoother.active)
        smoother.process(3);
    EXPECT_EQ(smoother.current, 2.0f);
    expectAllValues(smoother, 2.0f);

    // An idle smoother's process() leaves everything as it is, whatever the count.
    smoother.process(ParameterSmoother::kCapacity);
    EXPECT_FALSE(smoother.active);
    expectAllValues(smoother, 2.0f);
}

// At real rates the steps become smaller than half an ulp of `current` while it is still more than the
// threshold away, so the smoother settles slightly short of its target and stays active. This is how the
// chain's drive and level behave at every setting; snapping would change the sound.
TEST(ParameterSmoother, RealCoefficientSettlesShortAndStaysActive)
{
    ParameterSmoother smoother;
    smoother.prepare(176400.0f);
    smoother.setTarget(3.951f);
    for (int call = 0; call < 300; ++call)
        smoother.process(ParameterSmoother::kCapacity);
    const float settled = smoother.current;
    EXPECT_TRUE(smoother.active);
    EXPECT_GT(3.951f - settled, kThreshold);
    EXPECT_LT(3.951f - settled, 10.0f * kThreshold);

    smoother.process(ParameterSmoother::kCapacity);
    EXPECT_EQ(smoother.current, settled);
    expectAllValues(smoother, settled);
}

// Once a step no longer changes `current`, process() fills the rest of the chunk with it instead of
// stepping on: the values must be exactly those that stepping gives, before, at and after the stall.
TEST(ParameterSmoother, StallingGivesExactlyWhatSteppingGives)
{
    for (const float target : {3.951f, 87.07f, 0.04f, 1.012f})
    {
        ParameterSmoother smoother;
        smoother.prepare(176400.0f);
        smoother.setTarget(target);
        float stepped = smoother.current;
        for (int call = 0; call < 80; ++call)
        {
            const int count = call % 3 == 0 ? ParameterSmoother::kCapacity : 37 + call;
            const bool wasActive = smoother.active;
            const bool arrives = wasActive && std::fabs(target - smoother.current) < kThreshold;
            smoother.process(count);
            if (!wasActive || arrives)
                break; // arrival is the case above
            for (int i = 0; i < count; ++i)
            {
                stepped = (target - stepped) * smoother.coefficient + stepped;
                ASSERT_EQ(smoother.values[static_cast<std::size_t>(i)], stepped)
                    << "target " << target << ", call " << call << ", value " << i;
            }
            ASSERT_EQ(smoother.current, stepped);
        }
    }
}

TEST(ParameterSmoother, CountIsClampedToTheCapacity)
{
    ParameterSmoother smoother = moving(0.0f, 1.0f, 0.001f);
    smoother.process(ParameterSmoother::kCapacity + 100);
    ParameterSmoother reference = moving(0.0f, 1.0f, 0.001f);
    reference.process(ParameterSmoother::kCapacity);
    EXPECT_EQ(smoother.current, reference.current);

    ParameterSmoother negative = moving(0.0f, 1.0f, 0.001f);
    negative.process(-5);
    EXPECT_EQ(negative.current, 0.0f);
    EXPECT_TRUE(negative.active);
}

} // namespace
} // namespace ombrel::test
