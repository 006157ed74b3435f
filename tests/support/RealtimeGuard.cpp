#include "RealtimeGuard.h"

#include <dlfcn.h>
#include <pthread.h>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's allocation hooks (GCC ships the runtime, not this header).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onAllocation)(const volatile void*, size_t),
                                                         void (*onRelease)(const volatile void*));
#endif

// glibc's own entry points, so the interposed functions can forward without looking anything up.
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void* __libc_memalign(size_t, size_t);
extern "C" void __libc_free(void*);

namespace
{
thread_local bool watching = false;
thread_local std::size_t allocationCount = 0;
thread_local std::size_t lockCount = 0;

inline void noteAllocation() noexcept
{
    if (watching)
        ++allocationCount;
}

inline void noteLock() noexcept
{
    if (watching)
        ++lockCount;
}

using MutexFunction = int (*)(pthread_mutex_t*);
using RwLockFunction = int (*)(pthread_rwlock_t*);

template <typename Function> Function next(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}
} // namespace

#if defined(__SANITIZE_ADDRESS__)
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

namespace ombrel::test
{
RealtimeGuard::RealtimeGuard()
{
    allocationCount = 0;
    lockCount = 0;
    watching = true;
}

RealtimeGuard::~RealtimeGuard()
{
    watching = false;
}

std::size_t RealtimeGuard::allocations() const noexcept
{
    return allocationCount;
}

std::size_t RealtimeGuard::locks() const noexcept
{
    return lockCount;
}
} // namespace ombrel::test
