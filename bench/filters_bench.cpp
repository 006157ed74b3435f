#include "tests/reference/AntiAliasFilter.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace
{
constexpr std::size_t kBlockSize = 4096;

// Deterministic full-scale noise, so the filter state never decays into subnormals.
std::vector<double> makeInput()
{
    std::vector<double> input(kBlockSize);
    std::uint32_t seed = 0x12345678u;
    for (double& v : input)
    {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<double>(seed) / 2147483648.0 - 1.0;
    }
    return input;
}

void reportPerSample(benchmark::State& state, std::size_t samplesPerIteration)
{
    const auto samples =
        static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(samplesPerIteration);
    state.SetItemsProcessed(samples);
    // Seconds per sample, shown with an SI prefix (e.g. "12.3n" is 12.3 ns per sample).
    state.counters["time/sample"] =
        benchmark::Counter(static_cast<double>(samplesPerIteration),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_AntiAliasFilter_Order13_OneChannel(benchmark::State& state)
{
    ombrel::test::AntiAliasFilter filter;
    filter.prepare(176400.0f, 20000.0f, 22049.0f);
    const std::vector<double> input = makeInput();
    for (auto _ : state)
        for (const double x : input)
            benchmark::DoNotOptimize(filter.processSample(0, x));
    reportPerSample(state, input.size());
}
BENCHMARK(BM_AntiAliasFilter_Order13_OneChannel);

// Channels alternate sample by sample, as in an interleaved stereo loop; one sample is one channel's sample.
void BM_AntiAliasFilter_Order13_TwoChannels(benchmark::State& state)
{
    ombrel::test::AntiAliasFilter filter;
    filter.prepare(176400.0f, 20000.0f, 22049.0f);
    const std::vector<double> input = makeInput();
    for (auto _ : state)
        for (const double x : input)
        {
            benchmark::DoNotOptimize(filter.processSample(0, x));
            benchmark::DoNotOptimize(filter.processSample(1, -x));
        }
    reportPerSample(state, 2 * input.size());
}
BENCHMARK(BM_AntiAliasFilter_Order13_TwoChannels);

} // namespace
