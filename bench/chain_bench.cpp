// The signal chain, timed side by side with the design written out (tests/reference): the reference and
// every build of the optimised loop this processor runs, one after the other for each case, in one run.
// At the end the run prints each build's speed as a ratio to the reference's, the figure that holds from
// machine to machine, and the LV2 comparison of lv2_bench.cpp when it ran.

#include "dsp/SaturatorChain.h"
#include "dsp/ScopedFlushToZero.h"
#include "tests/reference/ReferenceChain.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace
{
using ombrel::SaturatorChain;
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

// The implementations timed: the single-precision reference, then the optimised chain on each build.
enum class Implementation
{
    reference,
    portable,
    sse2,
    avx2Fma,
};
constexpr const char* kNames[] = {"reference", "portable", "sse2", "avx2fma"};

// Arguments: host rate (Hz), block size (host samples), host channels (1 or 2). The input is copied into
// the block before each call (the chain works in place); the copy costs a few percent of a call at most.
template <class Chain>
void runChain(benchmark::State& state, Chain& chain, double rate, int blockSize, int channels)
{
    const auto block = static_cast<std::size_t>(blockSize);
    const std::size_t length = static_cast<std::size_t>(rate) / block * block;
    const std::vector<float> input[2] = {makeInput(length, 0x12345678u), makeInput(length, 0x9abcdef0u)};
    std::vector<float> buffers[2] = {std::vector<float>(block), std::vector<float>(block)};
    float* pointers[2] = {buffers[0].data(), buffers[1].data()};

    const ScopedFlushToZero ftz;
    chain.prepare(rate);
    std::size_t position = 0;
    auto runBlock = [&]
    {
        for (std::size_t ch = 0; ch < static_cast<std::size_t>(channels); ++ch)
        {
            const float* from = input[ch].data() + position;
            std::copy(from, from + block, buffers[ch].begin());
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

    // Seconds of audio per second of CPU time: how many instances one core runs in real time.
    state.counters["realtime"] =
        benchmark::Counter(static_cast<double>(block) / rate, benchmark::Counter::kIsIterationInvariantRate);
    // CPU seconds per host sample (one sample of every channel), shown with an SI prefix: "80n" is 80 ns.
    state.counters["time/sample"] =
        benchmark::Counter(static_cast<double>(block),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void benchmarkChain(benchmark::State& state, Implementation implementation, double rate, int block,
                    int channels)
{
    if (implementation == Implementation::reference)
    {
        ombrel::test::ReferenceChain chain;
        runChain(state, chain, rate, block, channels);
        return;
    }
    SaturatorChain chain;
    const auto path = static_cast<SaturatorChain::CodePath>(static_cast<int>(implementation) - 1);
    if (!chain.useCodePath(path))
    {
        state.SkipWithError("this processor cannot run this build");
        return;
    }
    runChain(state, chain, rate, block, channels);
}

using Case = std::tuple<int, int, int>; // rate, block, channels

// Collects each benchmark's real-time factor (the median when repeated) while the console shows the run,
// then prints the ratios to the reference.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
        {
            if (run.error_occurred || (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median"))
                continue;
            const auto counter = run.counters.find("realtime");
            if (counter == run.counters.end())
                continue;
            const std::string& function = run.run_name.function_name;
            if (function.rfind("Lv2/", 0) == 0)
            {
                plugIns[function.substr(4)] = counter->second.value;
                continue;
            }
            int implementation = 0, rate = 0, block = 0, channels = 0;
            char name[32] = {};
            if (std::sscanf(run.run_name.function_name.c_str(),
                            "Chain/%31[a-z0-9]/rate:%d/block:%d/channels:%d", name, &rate, &block,
                            &channels) != 4)
                continue;
            for (int i = 0; i < 4; ++i)
                if (std::string(name) == kNames[i])
                    implementation = i;
            realtime[{rate, block, channels}][implementation] = counter->second.value;
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const auto ombrel = plugIns.find("ombrel");
        if (ombrel != plugIns.end())
        {
            std::printf("\nAs LV2 plug-ins, real-time factor, and Ombrel's as a multiple of each:\n");
            for (const auto& [name, factor] : plugIns)
                std::printf("  %-20s %8.1f %8.2fx\n", name.c_str(), factor, ombrel->second / factor);
        }
        if (realtime.empty())
            return;
        std::printf("\nReal-time factor of the reference, and each build's speed as a multiple of it:\n");
        std::printf("%8s %6s %4s %10s %9s %9s %9s\n", "rate", "block", "ch", "reference", "portable", "sse2",
                    "avx2fma");
        for (const auto& [key, factors] : realtime)
        {
            const auto reference = factors.find(0);
            if (reference == factors.end())
                continue;
            std::printf("%8d %6d %4d %10.1f", std::get<0>(key), std::get<1>(key), std::get<2>(key),
                        reference->second);
            for (int i = 1; i < 4; ++i)
            {
                const auto found = factors.find(i);
                if (found == factors.end())
                    std::printf(" %9s", "-");
                else
                    std::printf(" %8.2fx", found->second / reference->second);
            }
            std::printf("\n");
        }
    }

private:
    std::map<Case, std::map<int, double>> realtime;
    std::map<std::string, double> plugIns; // LV2 real-time factors by benchmark name
};

} // namespace

int main(int argc, char** argv)
{
    for (const int rate : {16000, 44100, 48000, 96000, 192000})
        for (const int block : {64, 512, 4096})
            for (const int channels : {2, 1})
                for (int i = 0; i < 4; ++i)
                {
                    const auto implementation = static_cast<Implementation>(i);
                    const std::string name =
                        std::string("Chain/") + kNames[i] + "/rate:" + std::to_string(rate) +
                        "/block:" + std::to_string(block) + "/channels:" + std::to_string(channels);
                    benchmark::RegisterBenchmark(name.c_str(), benchmarkChain, implementation,
                                                 static_cast<double>(rate), block, channels);
                }

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
