// The offline engine per call, as ombrel.process runs it for one stereo clip: an instance prepared and
// settled, then the clip rendered in blocks of 512 with the latency compensated. bench/python_bench.py runs
// this program and times the Python module on the same data in the same run, and reports the ratios.

#include "engine/OfflineEngine.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace
{
// The clip's two channels: deterministic noise at -6 dBFS (the generator python_bench.py repeats).
std::vector<float> noise(std::size_t length, std::uint32_t seed)
{
    std::vector<float> v(length);
    for (float& x : v)
    {
        seed = seed * 1664525u + 1013904223u;
        x = 0.5f * static_cast<float>(static_cast<double>(seed) / 4294967296.0 * 2.0 - 1.0);
    }
    return v;
}

void BM_OfflineEngineCall(benchmark::State& state)
{
    const auto frames = static_cast<std::size_t>(state.range(0));
    const std::vector<float> left = noise(frames, 1), right = noise(frames, 2);
    std::vector<float> outLeft(frames), outRight(frames);
    const float* in[2] = {left.data(), right.data()};
    float* out[2] = {outLeft.data(), outRight.data()};

    ombrel::engine::Settings settings;
    settings.sampleRate = 48000.0;
    settings.channels = 2;
    settings.knobStep = 50;
    for (auto _ : state)
    {
        const ombrel::engine::Instance prepared(settings.sampleRate, 2, settings.knobStep, settings.settle);
        ombrel::engine::renderSignal(settings, in, out, frames, &prepared);
        benchmark::DoNotOptimize(outLeft.data());
    }
}
// 1 s, 10 ms and 1 ms at 48 kHz.
BENCHMARK(BM_OfflineEngineCall)->Arg(48000)->Arg(480)->Arg(48)->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
