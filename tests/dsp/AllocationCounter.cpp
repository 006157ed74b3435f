/*
 * Every global operator new form allocates through allocate or allocateAligned, and every operator
 * delete form releases through release, so one per-thread switch and two per-thread counters see
 * all of them. AllocationCounter's constructor zeroes the counters and turns counting on, its
 * accessors read the counters, and its destructor turns counting off. The state is thread_local,
 * so calls from other threads are never counted. All counters on one thread share the same state:
 * constructing a second one restarts the counts, and destroying either stops counting for both.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

// Replacements of the global allocation functions for the whole test binary. They allocate with malloc,
// as the library's own versions do, and count while a test has switched counting on for this thread.

namespace
{
thread_local bool counting = false;
thread_local std::size_t allocationCount = 0;
thread_local std::size_t deallocationCount = 0;

void* allocate(std::size_t size)
{
    if (counting)
        ++allocationCount;
    // malloc(0) may return nullptr; operator new must return a unique pointer.
    return std::malloc(size == 0 ? 1 : size);
}

void* allocateAligned(std::size_t size, std::size_t alignment)
{
    if (counting)
        ++allocationCount;
    // aligned_alloc wants a size that is a multiple of the alignment.
    const std::size_t rounded = ((size == 0 ? 1 : size) + alignment - 1) / alignment * alignment;
    // For example, size 10 at alignment 16 rounds to (10 + 15) / 16 * 16 = 16; size 0 is first
    // raised to 1, so it also becomes 16.
    return std::aligned_alloc(alignment, rounded);
}
void release(void* p) noexcept
{
    // A null pointer is not counted as a deallocation; free(nullptr) does nothing.
    if (counting && p != nullptr)
        ++deallocationCount;
    std::free(p);
}
} // namespace

namespace ombrel::test
{
AllocationCounter::AllocationCounter()
{
    // The counts are zeroed before counting starts, so they cover only calls made after this
    // construction.
    allocationCount = 0;
    deallocationCount = 0;
    counting = true;
}

AllocationCounter::~AllocationCounter()
{
    counting = false;
}

std::size_t AllocationCounter::allocations() const noexcept
{
    return allocationCount;
}

std::size_t AllocationCounter::deallocations() const noexcept
{
    return deallocationCount;
}
} // namespace ombrel::test

void* operator new(std::size_t size)
{
    // The throwing forms report failure with bad_alloc; the nothrow forms below return the null
    // pointer instead.
    if (void* p = allocate(size))
        return p;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size)
{
    if (void* p = allocate(size))
        return p;
    throw std::bad_alloc();
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size);
}

void* operator new(std::size_t size, std::align_val_t alignment)
{
    if (void* p = allocateAligned(size, static_cast<std::size_t>(alignment)))
        return p;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size, std::align_val_t alignment)
{
    if (void* p = allocateAligned(size, static_cast<std::size_t>(alignment)))
        return p;
    throw std::bad_alloc();
}

void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return allocateAligned(size, static_cast<std::size_t>(alignment));
}

void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return allocateAligned(size, static_cast<std::size_t>(alignment));
}

// Each delete form ignores its size and alignment arguments, because free releases blocks from
// both malloc and aligned_alloc.
void operator delete(void* p) noexcept
{
    release(p);
}

void operator delete[](void* p) noexcept
{
    release(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    release(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    release(p);
}

void operator delete(void* p, const std::nothrow_t&) noexcept
{
    release(p);
}

void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    release(p);
}

void operator delete(void* p, std::align_val_t) noexcept
{
    release(p);
}

void operator delete[](void* p, std::align_val_t) noexcept
{
    release(p);
}

void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    release(p);
}

void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    release(p);
}

void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    release(p);
}

void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    release(p);
}
