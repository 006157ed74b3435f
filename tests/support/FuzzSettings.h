#pragma once

// The settings every fuzzer of the suite reads from the environment, so that a run can be made longer or
// repeated with other random inputs without rebuilding:
//   OMBREL_FUZZ_SEED        the seed of the random cases (each fuzzer has its own default)
//   OMBREL_FUZZ_ITERATIONS  how many rounds of random cases run (8 by default)

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace ombrel::test
{
// The number in an environment variable (decimal, or hexadecimal after 0x), or the fallback when unset.
inline std::uint64_t environmentNumber(const char* name, std::uint64_t fallback)
{
    const char* text = std::getenv(name);
    if (text == nullptr || *text == 0)
        return fallback;
    return std::strtoull(text, nullptr, 0);
}

inline std::uint64_t fuzzSeed(std::uint64_t fallback)
{
    return environmentNumber("OMBREL_FUZZ_SEED", fallback);
}

inline int fuzzRounds()
{
    return static_cast<int>(
        std::clamp<std::uint64_t>(environmentNumber("OMBREL_FUZZ_ITERATIONS", 8), 1, 1u << 20));
}
} // namespace ombrel::test
