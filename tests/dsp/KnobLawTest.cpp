#include "dsp/KnobLaw.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>

namespace ombrel::test
{
namespace
{
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(KnobTables, EndsAndDriveRisesThroughout)
{
    EXPECT_EQ(driveTable.front(), 0.01f);
    EXPECT_EQ(driveTable.back(), 20.0f);
    EXPECT_EQ(levelTable.front(), 1.012f);
    EXPECT_EQ(levelTable.back(), 7.673f);
    EXPECT_EQ(driveTable[50], 3.086f);
    EXPECT_EQ(levelTable[50], 3.951f);
    // The knob must never lower the drive as it turns up (entries 0 and 1 are equal).
    for (std::size_t i = 1; i < driveTable.size(); ++i)
        EXPECT_GE(driveTable[i], driveTable[i - 1]) << "entry " << i;
    for (std::size_t i = 0; i < levelTable.size(); ++i)
        EXPECT_GT(levelTable[i], 0.9f) << "entry " << i;
}

TEST(KnobLaw, InterpolatesBetweenNeighbouringEntries)
{
    struct Case
    {
        float gain;
        float drive;
        float level;
        float tolerance;
    };
    const Case cases[] = {
        {0.0f, 0.01f, 1.012f, 0.0f},
        {0.5f, 3.086f, 3.951f, 0.0f},
        {1.0f, 20.0f, 7.673f, 0.0f},
        {0.25f, 0.483f, 1.4f, 0.0f},
        // Halfway between entries 12 and 13 (0.075, 0.091) and (0.99, 0.99).
        {0.125f, 0.083f, 0.99f, 1e-6f},
        // 100 × 0.53f is 52.999996: entry 52 plus 0.999996 of the way to 53 (3.61, 4.25).
        {0.53f, 3.61f, 4.25f, 2e-6f},
        // 99.5: halfway between the last two entries (19.465, 20) and (7.792, 7.673).
        {0.995f, 19.7325f, 7.7325f, 4e-6f},
    };
    for (const Case& c : cases)
    {
        const KnobPoint point = knobLaw(c.gain);
        EXPECT_NEAR(point.drive, c.drive, c.tolerance) << "gain " << c.gain;
        EXPECT_NEAR(point.level, c.level, c.tolerance) << "gain " << c.gain;
    }
}

TEST(KnobLaw, GainsOutsideTheKnobAreHeldAtTheEnds)
{
    // NaN counts as 0; nothing is read outside the tables or extrapolated from them.
    struct Case
    {
        float gain;
        float drive;
        float level;
    };
    const Case cases[] = {
        {kNaN, 0.01f, 1.012f},
        {-kNaN, 0.01f, 1.012f},
        {-0.0f, 0.01f, 1.012f},
        {-0.5f, 0.01f, 1.012f},
        {-kInf, 0.01f, 1.012f},
        {1.5f, 20.0f, 7.673f},
        {1.0e30f, 20.0f, 7.673f},
        {kInf, 20.0f, 7.673f},
        {std::numeric_limits<float>::denorm_min(), 0.01f, 1.012f},
    };
    for (const Case& c : cases)
    {
        const KnobPoint point = knobLaw(c.gain);
        EXPECT_NEAR(point.drive, c.drive, 1e-7f) << "gain " << c.gain;
        EXPECT_NEAR(point.level, c.level, 1e-7f) << "gain " << c.gain;
    }
}

} // namespace
} // namespace ombrel::test
