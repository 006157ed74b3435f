#include "dsp/SaturatorChain.h"
#include "DspTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ombrel
{
namespace
{
struct PlanCase
{
    double host;
    std::int32_t baseFactor;
    float baseRate;
    std::uint64_t oversampling;
    float internalRate;
    double passband; // Hz, to 0.1 Hz
    double stopband; // Hz, to 0.1 Hz
    std::size_t sections;
    int latency;
};

const PlanCase kPlans[] = {
    {8000, 6, 48000, 4, 192000, 21768.7, 23998.9, 7, 4},
    {11025, 4, 44100, 4, 176400, 20000.0, 22049.0, 7, 4},
    {16000, 3, 48000, 4, 192000, 21768.7, 23998.9, 7, 4},
    {22050, 2, 44100, 4, 176400, 20000.0, 22049.0, 7, 4},
    {32000, 2, 64000, 3, 192000, 29024.9, 31998.5, 7, 4},
    {44000, 2, 88000, 3, 264000, 39909.3, 43998.0, 7, 4},
    {44100, 1, 44100, 4, 176400, 20000.0, 22049.0, 7, 4},
    {48000, 1, 48000, 4, 192000, 21768.7, 23998.9, 7, 4},
    {64000, 1, 64000, 3, 192000, 29024.9, 31998.5, 7, 4},
    {88200, 1, 88200, 2, 176400, 40000.0, 44098.0, 6, 4},
    {96000, 1, 96000, 2, 192000, 43537.4, 47997.8, 6, 4},
    {176400, 1, 176400, 1, 176400, 80000.0, 88196.0, 1, 0},
    {192000, 1, 192000, 1, 192000, 87074.8, 95995.6, 1, 0},
    {352800, 1, 352800, 1, 352800, 160000.0, 176392.0, 1, 0},
};

void expectFilterPlan(const AntiAliasFilter& filter, const PlanCase& c)
{
    EXPECT_EQ(filter.sampleRate, static_cast<double>(c.internalRate));
    EXPECT_NEAR(filter.passbandFrequency, c.passband, 0.05);
    EXPECT_NEAR(filter.stopbandFrequency, c.stopband, 0.05);
    EXPECT_EQ(filter.sections.size(), c.sections);
}

TEST(RatePlan, ConstructionValues)
{
    const SaturatorChain chain;
    EXPECT_EQ(chain.internalRate, 44100.0f);
    EXPECT_EQ(chain.cutoffCoefficient, 0.0f);
    EXPECT_EQ(chain.bias, 0.0f);
    EXPECT_EQ(chain.biasOffset, 0.0f);
    EXPECT_EQ(chain.saturatorState[0], 0.0f);
    EXPECT_EQ(chain.saturatorState[1], 0.0f);
    EXPECT_EQ(chain.driveSmoother.sampleRate, 44100.0f);
    EXPECT_EQ(chain.driveSmoother.frequency, 5.0f);
    EXPECT_EQ(chain.levelSmoother.sampleRate, 44100.0f);
    EXPECT_EQ(chain.levelSmoother.frequency, 5.0f);
    EXPECT_TRUE(chain.interpolationFilter.sections.empty());
    EXPECT_TRUE(chain.decimationFilter.sections.empty());
    EXPECT_TRUE(chain.subSampleBuffers[0].empty());
    EXPECT_TRUE(chain.subSampleBuffers[1].empty());
    EXPECT_EQ(chain.oversamplingFactor, 1u);
    EXPECT_EQ(chain.baseRate, 44100.0f);
    EXPECT_EQ(chain.dcCoefficient, 0.0f);
    EXPECT_EQ(chain.dcState[0], 0.0f);
    EXPECT_EQ(chain.dcState[1], 0.0f);
    EXPECT_EQ(chain.baseFactor, 1);
    EXPECT_EQ(chain.hostRate, 44100.0f);
    EXPECT_EQ(chain.getLatencySamples(), 0);
}

TEST(RatePlan, EveryHostRate)
{
    for (const PlanCase& c : kPlans)
    {
        SCOPED_TRACE(::testing::Message() << "host rate " << c.host);
        SaturatorChain chain;
        const int latency = chain.prepare(c.host);

        EXPECT_EQ(chain.hostRate, static_cast<float>(c.host));
        EXPECT_EQ(chain.baseFactor, c.baseFactor);
        EXPECT_EQ(chain.baseRate, c.baseRate);
        EXPECT_EQ(chain.oversamplingFactor, c.oversampling);
        EXPECT_EQ(chain.internalRate, c.internalRate);
        expectFilterPlan(chain.interpolationFilter, c);
        expectFilterPlan(chain.decimationFilter, c);
        EXPECT_EQ(chain.subSampleBuffers[0].size(), c.oversampling);
        EXPECT_EQ(chain.subSampleBuffers[1].size(), c.oversampling);
        EXPECT_EQ(chain.driveSmoother.sampleRate, c.internalRate);
        EXPECT_EQ(chain.levelSmoother.sampleRate, c.internalRate);

        // 2π·6000 / internal rate; 10 Hz one-pole at the base rate; in double for comparison.
        EXPECT_NEAR(chain.cutoffCoefficient, 2.0 * test::kPi * 6000.0 / static_cast<double>(c.internalRate),
                    1e-8);
        EXPECT_NEAR(chain.dcCoefficient,
                    1.0 - std::exp(-2.0 * test::kPi * 10.0 / static_cast<double>(c.baseRate)), 1.2e-7);
        EXPECT_EQ(chain.bias, 0.06f);

        EXPECT_EQ(latency, c.latency);
        EXPECT_EQ(chain.getLatencySamples(), c.latency);
        EXPECT_EQ(chain.prepare(c.host), c.latency) << "preparing again";
    }
}

TEST(RatePlan, BiasOffsetIsWhatTheAudioLoopsTanhReturns)
{
    // Read through a volatile so that the compiler cannot fold the call to the correctly rounded value,
    // which on some libraries differs by an ulp from what tanhf returns at run time.
    volatile float bias = 0.06f;
    const float runTime = std::tanh(static_cast<float>(bias));
    SaturatorChain chain;
    chain.prepare(48000.0);
    EXPECT_EQ(chain.biasOffset, runTime);
    EXPECT_NEAR(chain.biasOffset, 0.0599281, 1e-7);
}

TEST(RatePlan, SubSampleBuffersFollowTheFactorAndKeepTheirEntries)
{
    SaturatorChain chain;
    chain.prepare(96000.0);
    ASSERT_EQ(chain.subSampleBuffers[0].size(), 2u);
    chain.subSampleBuffers[0] = {0.5f, -0.25f};
    chain.subSampleBuffers[1] = {0.125f, 2.0f};

    chain.prepare(48000.0);
    EXPECT_EQ(chain.subSampleBuffers[0], (std::vector<float>{0.5f, -0.25f, 0.0f, 0.0f}));
    EXPECT_EQ(chain.subSampleBuffers[1], (std::vector<float>{0.125f, 2.0f, 0.0f, 0.0f}));
    chain.subSampleBuffers[0][3] = 7.0f;

    chain.prepare(96000.0);
    EXPECT_EQ(chain.subSampleBuffers[0], (std::vector<float>{0.5f, -0.25f}));
    EXPECT_EQ(chain.subSampleBuffers[1], (std::vector<float>{0.125f, 2.0f}));
}

TEST(RatePlan, PrepareRestartsFiltersAndSmoothersButKeepsTargetsAndSaturatorState)
{
    SaturatorChain chain;
    chain.prepare(44100.0);
    std::vector<float> left = test::sine(440.0, 44100.0, 0.5, 3000);
    std::vector<float> right = test::sine(660.0, 44100.0, 0.5, 3000);
    test::processInBlocks(chain, 0.7f, left, &right, 512);

    const float driveTarget = chain.driveSmoother.target;
    const float levelTarget = chain.levelSmoother.target;
    const bool driveActive = chain.driveSmoother.active;
    const bool levelActive = chain.levelSmoother.active;
    const float saturator[2] = {chain.saturatorState[0], chain.saturatorState[1]};
    const float dc[2] = {chain.dcState[0], chain.dcState[1]};
    ASSERT_NE(saturator[0], 0.0f);
    ASSERT_NE(dc[1], 0.0f);
    ASSERT_NE(chain.driveSmoother.current, driveTarget);

    chain.prepare(48000.0);

    for (const AntiAliasFilter* filter : {&chain.interpolationFilter, &chain.decimationFilter})
        for (const auto* states : {&filter->stateChannel0, &filter->stateChannel1})
            for (std::size_t i = 0; i < states->size(); ++i)
            {
                EXPECT_EQ((*states)[i].s1, 0.0) << "section " << i;
                EXPECT_EQ((*states)[i].s2, 0.0) << "section " << i;
            }
    EXPECT_EQ(chain.driveSmoother.target, driveTarget);
    EXPECT_EQ(chain.levelSmoother.target, levelTarget);
    EXPECT_EQ(chain.driveSmoother.current, driveTarget);
    EXPECT_EQ(chain.levelSmoother.current, levelTarget);
    EXPECT_EQ(chain.driveSmoother.values[1023], driveTarget);
    EXPECT_EQ(chain.levelSmoother.values[0], levelTarget);
    EXPECT_EQ(chain.driveSmoother.active, driveActive);
    EXPECT_EQ(chain.levelSmoother.active, levelActive);
    EXPECT_EQ(chain.saturatorState[0], saturator[0]);
    EXPECT_EQ(chain.saturatorState[1], saturator[1]);
    EXPECT_EQ(chain.dcState[0], dc[0]);
    EXPECT_EQ(chain.dcState[1], dc[1]);
}

} // namespace
} // namespace ombrel
