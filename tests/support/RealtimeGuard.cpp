#include "RealtimeGuard.h"

#include <pthread.h>
#include <cstdlib>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <cstdint>
#else
#include <dlfcn.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's allocation hooks (GCC ships the runtime, not this header).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onAllocation)(const volatile void*, size_t),
                                                         void (*onRelease)(const volatile void*));
#endif

#if !defined(_WIN32)
// glibc's own entry points, so the interposed functions can forward without looking anything up.
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void* __libc_memalign(size_t, size_t);
extern "C" void __libc_free(void*);
#endif

namespace
{
#if defined(_WIN32)
// One number per thread in a Windows TLS slot. MinGW's GCC keeps thread_local variables in emulated TLS,
// which allocates the first time a thread touches one: a counter kept there would call the very malloc it
// counts. Windows' own slots allocate nothing. Before its constructor has run (calls from other static
// initialisers) a value reads 0 and ignores writes.
class ThreadValue
{
public:
    ThreadValue() noexcept
    {
        const DWORD slot = TlsAlloc();
        slotPlusOne = slot == TLS_OUT_OF_INDEXES ? 0 : slot + 1;
    }

    std::size_t get() const noexcept
    {
        if (slotPlusOne == 0)
            return 0;
        const DWORD lastError = GetLastError(); // TlsGetValue clears it; the caller may be between a
                                                // failing call and its GetLastError
        const auto value = reinterpret_cast<std::uintptr_t>(TlsGetValue(slotPlusOne - 1));
        SetLastError(lastError);
        return value;
    }

    void set(std::size_t value) noexcept
    {
        if (slotPlusOne != 0)
            TlsSetValue(slotPlusOne - 1, reinterpret_cast<void*>(static_cast<std::uintptr_t>(value)));
    }

private:
    DWORD slotPlusOne = 0;
};

ThreadValue watching, allocationCount, lockCount;
#else
class ThreadValue
{
public:
    std::size_t get() const noexcept { return value; }
    void set(std::size_t newValue) noexcept { value = newValue; }

private:
    std::size_t value = 0;
};

thread_local ThreadValue watching, allocationCount, lockCount;
#endif

inline void noteAllocation() noexcept
{
    if (watching.get() != 0)
        allocationCount.set(allocationCount.get() + 1);
}

inline void noteLock() noexcept
{
    if (watching.get() != 0)
        lockCount.set(lockCount.get() + 1);
}

#if !defined(_WIN32)
using MutexFunction = int (*)(pthread_mutex_t*);
using RwLockFunction = int (*)(pthread_rwlock_t*);

template <typename Function> Function next(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}
#endif
} // namespace

#if defined(_WIN32)
// Windows (MinGW-w64, linked statically): a program cannot interpose the C library's functions at run time,
// so the linker does it. The programs that link this file are linked with --wrap for each function below
// (tests/support/CMakeLists.txt): every call of it anywhere in the program, the standard library's
// operator new and std::mutex included, goes to __wrap_<name>, which counts it and calls the original,
// __real_<name>. _aligned_malloc, behind the aligned operator new, is imported from the C runtime DLL:
// it is reached through its import slot __imp__aligned_malloc, which is wrapped the same way.
extern "C"
{
    void* __real_malloc(size_t);
    void* __real_calloc(size_t, size_t);
    void* __real_realloc(void*, size_t);
    extern void* (*__real___imp__aligned_malloc)(size_t, size_t);
    int __real_pthread_mutex_lock(pthread_mutex_t*);
    int __real_pthread_mutex_trylock(pthread_mutex_t*);
    int __real_pthread_rwlock_rdlock(pthread_rwlock_t*);
    int __real_pthread_rwlock_wrlock(pthread_rwlock_t*);

    void* __wrap_malloc(size_t size)
    {
        noteAllocation();
        return __real_malloc(size);
    }

    void* __wrap_calloc(size_t count, size_t size)
    {
        noteAllocation();
        return __real_calloc(count, size);
    }

    void* __wrap_realloc(void* p, size_t size)
    {
        noteAllocation();
        return __real_realloc(p, size);
    }

    int __wrap_pthread_mutex_lock(pthread_mutex_t* mutex)
    {
        noteLock();
        return __real_pthread_mutex_lock(mutex);
    }

    int __wrap_pthread_mutex_trylock(pthread_mutex_t* mutex)
    {
        noteLock();
        return __real_pthread_mutex_trylock(mutex);
    }

    int __wrap_pthread_rwlock_rdlock(pthread_rwlock_t* lock)
    {
        noteLock();
        return __real_pthread_rwlock_rdlock(lock);
    }

    int __wrap_pthread_rwlock_wrlock(pthread_rwlock_t* lock)
    {
        noteLock();
        return __real_pthread_rwlock_wrlock(lock);
    }
}

namespace
{
void* countedAlignedMalloc(size_t size, size_t alignment)
{
    noteAllocation();
    return __real___imp__aligned_malloc(size, alignment);
}
} // namespace

extern "C" void* (*__wrap___imp__aligned_malloc)(size_t, size_t);
void* (*__wrap___imp__aligned_malloc)(size_t, size_t) = countedAlignedMalloc;
#elif defined(__SANITIZE_ADDRESS__)
// In a sanitizer build the sanitizer's runtime owns malloc and operator new (and replacing them beside it
// would mix two allocators); it reports every allocation to these hooks instead.
namespace
{
void onAllocation(const volatile void*, size_t) noexcept
{
    noteAllocation();
}

void onRelease(const volatile void*) noexcept
{
}

const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks(onAllocation, onRelease);
} // namespace
#else
extern "C"
{
    void* malloc(size_t size)
    {
        noteAllocation();
        return __libc_malloc(size);
    }

    void* calloc(size_t count, size_t size)
    {
        noteAllocation();
        return __libc_calloc(count, size);
    }

    void* realloc(void* p, size_t size)
    {
        noteAllocation();
        return __libc_realloc(p, size);
    }

    void free(void* p)
    {
        __libc_free(p);
    }

    void* aligned_alloc(size_t alignment, size_t size)
    {
        noteAllocation();
        return __libc_memalign(alignment, size);
    }

    void* memalign(size_t alignment, size_t size)
    {
        noteAllocation();
        return __libc_memalign(alignment, size);
    }

    int posix_memalign(void** result, size_t alignment, size_t size)
    {
        noteAllocation();
        *result = __libc_memalign(alignment, size);
        return *result != nullptr || size == 0 ? 0 : 12; // ENOMEM
    }
}
#endif

#if !defined(_WIN32)
extern "C"
{

    int pthread_mutex_lock(pthread_mutex_t* mutex)
    {
        noteLock();
        static MutexFunction real = nullptr; // set once; a race only repeats the same look-up
        if (real == nullptr)
            real = next<MutexFunction>("pthread_mutex_lock");
        return real(mutex);
    }

    int pthread_mutex_trylock(pthread_mutex_t* mutex)
    {
        noteLock();
        static MutexFunction real = nullptr; // set once; a race only repeats the same look-up
        if (real == nullptr)
            real = next<MutexFunction>("pthread_mutex_trylock");
        return real(mutex);
    }

    int pthread_rwlock_rdlock(pthread_rwlock_t* lock)
    {
        noteLock();
        static RwLockFunction real = nullptr; // set once; a race only repeats the same look-up
        if (real == nullptr)
            real = next<RwLockFunction>("pthread_rwlock_rdlock");
        return real(lock);
    }

    int pthread_rwlock_wrlock(pthread_rwlock_t* lock)
    {
        noteLock();
        static RwLockFunction real = nullptr; // set once; a race only repeats the same look-up
        if (real == nullptr)
            real = next<RwLockFunction>("pthread_rwlock_wrlock");
        return real(lock);
    }
}
#endif

namespace ombrel::test
{
RealtimeGuard::RealtimeGuard()
{
    allocationCount.set(0);
    lockCount.set(0);
    watching.set(1);
}

RealtimeGuard::~RealtimeGuard()
{
    watching.set(0);
}

std::size_t RealtimeGuard::allocations() const noexcept
{
    return allocationCount.get();
}

std::size_t RealtimeGuard::locks() const noexcept
{
    return lockCount.get();
}
} // namespace ombrel::test
