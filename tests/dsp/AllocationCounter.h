#pragma once

#include <cstddef>

namespace ombrel::test
{

// Counts calls to the global allocation and deallocation functions (every form of operator new and
// operator delete) made by this thread while counting is on. The test binary replaces those functions;
// counting is off unless a test turns it on around the calls it measures, so that the test framework's own
// allocations are never counted.
class AllocationCounter
{
public:
    AllocationCounter();  // starts counting from zero
    ~AllocationCounter(); // stops counting

    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

    std::size_t allocations() const noexcept;
    std::size_t deallocations() const noexcept;
};

} // namespace ombrel::test
