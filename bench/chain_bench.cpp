#include "dsp/SaturatorChain.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dsp/ScopedFlushToZero.h"

namespace
{
using ombrel::ScopedFlushToZero;

constexpr float kGain = 0.5f; // mid-knob; the cost does not depend on the setting

// Deterministic noise at -6 dBFS, one second at the host rate, distinct per channel.
std::vector<float> makeInput(std::size_t length, std::uint32_t seed)
{
    std::vector<float> input(length);
    for (float& v : input)
    {
        seed = seed * 1664525u + 1013904223u;
        v = 0.5f * static_cast<float>(static_cast<double>(seed) / 2147483648.0 - 1.0);
    }
    return input;
}

// Arguments: host rate (Hz), block size (host samples), host channels (1 or 2). The input is copied into
// the block before each call (the chain works in place); the copy is a few percent of a call at most.
void BM_SaturatorChain(benchmark::State& state)
{
    const double rate = static_cast<double>(state.range(0));
    const int blockSize = static_cast<int>(state.range(1));
    const int channels = static_cast<int>(state.range(2));
    const std::size_t block = static_cast<std::size_t>(blockSize);

    const std::size_t length = static_cast<std::size_t>(rate) / block * block;
    const std::vector<float> input[2] = {makeInput(length, 0x12345678u), makeInput(length, 0x9abcdef0u)};
    std::vector<float> buffers[2] = {std::vector<float>(block), std::vector<float>(block)};
    float* pointers[2] = {buffers[0].data(), buffers[1].data()};

    const ScopedFlushToZero ftz;
    ombrel::SaturatorChain chain;
    chain.prepare(rate);

    std::size_t position = 0;
    auto runBlock = [&]
    {
        for (int ch = 0; ch < channels; ++ch)
        {
            const float* from = input[ch].data() + position;
            std::copy(from, from + block, buffers[static_cast<std::size_t>(ch)].begin());
        }
        chain.process(kGain, pointers, channels, blockSize);
        position = (position + block) % length;
    };

    // One second first, so that the smoothers have settled as they would in use.
    for (std::size_t n = 0; n < length; n += block)
        runBlock();

    for (auto _ : state)
    {
        runBlock();
        benchmark::DoNotOptimize(buffers[0].data());
        benchmark::ClobberMemory();
    }

    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(block));
    // CPU seconds per host sample (one sample of every channel), shown with an SI prefix: "250n" is 250 ns.
    state.counters["time/sample"] =
        benchmark::Counter(static_cast<double>(block),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    // Seconds of audio per second of CPU time.
    state.counters["realtime"] =
        benchmark::Counter(static_cast<double>(block) / rate, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SaturatorChain)
    ->ArgNames({"rate", "block", "channels"})
    ->ArgsProduct({{44100, 48000, 96000, 192000}, {64, 512, 4096}, {2, 1}});

} // namespace
