// Ombrel's LV2 bundle side by side with a peer's saturator, each loaded through the same small lilv host
// (tests/support/Lv2TestHost) and run on the same stereo noise at -6 dBFS, 48 kHz, in 512-sample blocks,
// with every control at its default (Ombrel's "Gain" is 0.5). The peer is Calf's saturator from Debian's
// calf-plugins; without that package its benchmark reports an error and the rest runs.
//
// Run with --benchmark_filter=Lv2/ --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true
// so that the plug-ins' runs alternate; the table at the end gives Ombrel's real-time factor as a multiple
// of each peer's.

#include "tests/support/Lv2TestHost.h"
#include "tests/support/Signals.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

struct Candidate
{
    std::string bundle;
    std::string uri;
};

void runLv2(benchmark::State& state, const Candidate& candidate)
{
    std::string error;
    auto plugin = ombrel::lv2host::Plugin::load(candidate.bundle, candidate.uri, kRate, kBlock, error);
    if (plugin == nullptr)
    {
        state.SkipWithError(("cannot load " + candidate.uri + ": " + error).c_str());
        return;
    }
    if (plugin->audioInputs() != 2 || plugin->audioOutputs() != 2)
    {
        state.SkipWithError("not a stereo plug-in");
        return;
    }

    const auto length = static_cast<std::size_t>(kRate) / kBlock * kBlock;
    const std::vector<float> input[2] = {ombrel::test::noise(length, 0.5f, 0x12345678u),
                                         ombrel::test::noise(length, 0.5f, 0x9abcdef0u)};
    std::vector<float> output[2] = {std::vector<float>(kBlock), std::vector<float>(kBlock)};
    float* outputs[2] = {output[0].data(), output[1].data()};
    std::size_t position = 0;
    auto runBlock = [&]
    {
        const float* inputs[2] = {input[0].data() + position, input[1].data() + position};
        plugin->run(inputs, outputs, kBlock);
        position = (position + kBlock) % length;
    };

    // One second first: smoothers, meters and filters settle as in use.
    for (std::size_t n = 0; n < length; n += kBlock)
        runBlock();

    for (auto _ : state)
    {
        runBlock();
        benchmark::DoNotOptimize(output[0].data());
        benchmark::ClobberMemory();
    }
    state.counters["realtime"] = benchmark::Counter(static_cast<double>(kBlock) / kRate,
                                                    benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Lv2Ombrel(benchmark::State& state)
{
    runLv2(state, {OMBREL_LV2_BUNDLE, OMBREL_LV2_URI});
}

void BM_Lv2CalfSaturator(benchmark::State& state)
{
    runLv2(state, {"/usr/lib/lv2/calf.lv2", "http://calf.sourceforge.net/plugins/Saturator"});
}

BENCHMARK(BM_Lv2Ombrel)->Name("Lv2/ombrel");
BENCHMARK(BM_Lv2CalfSaturator)->Name("Lv2/calf-saturator");
} // namespace
