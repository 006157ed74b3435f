#pragma once

#include <cstddef>

namespace ombrel::test
{
// Counts, on the calling thread, every heap allocation (malloc, calloc, realloc, aligned allocations and
// therefore every operator new) and every mutex lock taken while the guard is alive. The test binary that
// links RealtimeGuard.cpp interposes those C library functions for the whole program (on Windows through
// the linker, see RealtimeGuard.cpp); outside a guard they only forward.
class RealtimeGuard
{
public:
    RealtimeGuard();
    ~RealtimeGuard();

    RealtimeGuard(const RealtimeGuard&) = delete;
    RealtimeGuard& operator=(const RealtimeGuard&) = delete;

    std::size_t allocations() const noexcept;
    std::size_t locks() const noexcept;
};
} // namespace ombrel::test
