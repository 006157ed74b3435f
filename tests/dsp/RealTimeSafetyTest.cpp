#include "dsp/SaturatorChain.h"
#include "tests/support/RealtimeGuard.h"
#include "DspTestSupport.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <mutex>
#include <vector>

namespace ombrel::test
{
namespace
{

TEST(RealTimeSafety, ProcessNeitherAllocatesNorLocks)
{
    const int blockSizes[] = {1, 64, 512, 1500, 4096};
    std::vector<float> left(4096), right(4096);
    for (const SaturatorChain::CodePath path : test::supportedCodePaths())
        for (const double rate : test::kHostRates)
        {
            SaturatorChain chain;
            ASSERT_TRUE(chain.useCodePath(path));
            chain.prepare(rate);
            for (const int blockSize : blockSizes)
            {
                SCOPED_TRACE(::testing::Message()
                             << test::nameOf(path) << ", " << rate << " Hz, blocks of " << blockSize);
                left = test::sine(440.0, rate, 0.5, left.size());
                right = test::noise(right.size(), 0.5f, 9u);
                float* channels[2] = {left.data(), right.data()};

                const test::ScopedFlushToZero ftz;
                const test::RealtimeGuard guard;
                chain.process(0.6f, channels, 2, blockSize); // stereo
                chain.process(0.7f, channels, 1, blockSize); // mono
                chain.process(0.8f, channels, 2, 0);         // knob only
                const std::size_t allocations = guard.allocations();
                const std::size_t locks = guard.locks();
                EXPECT_EQ(allocations, 0u);
                EXPECT_EQ(locks, 0u);
            }
        }
}

// The guard itself must see what it is there to catch, or the test above proves nothing: plain and
// over-aligned operator new, and a mutex. The lock has a guard of its own because on Windows a mutex's first
// lock also allocates (the threads library makes its lock object then).
TEST(RealTimeSafety, TheGuardSeesAllocationsAndLocks)
{
    struct alignas(64) Aligned
    {
        float values[16];
    };

    std::size_t allocations = 0;
    {
        const test::RealtimeGuard guard;
        auto* vector = new std::vector<float>(100);
        Aligned* volatile aligned = new Aligned; // volatile: the compiler may not drop an unused pair
        delete aligned;
        delete vector;
        allocations = guard.allocations();
    }
    std::size_t locks = 0;
    std::mutex mutex;
    {
        const test::RealtimeGuard guard;
        {
            const std::lock_guard<std::mutex> lock(mutex);
        }
        locks = guard.locks();
    }
    EXPECT_EQ(allocations, 3u);
    EXPECT_EQ(locks, 1u);
}

} // namespace
} // namespace ombrel::test
