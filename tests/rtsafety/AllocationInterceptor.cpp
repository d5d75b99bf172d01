/*
 * Replaces the C and C++ heap functions so that calls made inside a marked region are tallied
 * before glibc serves them. beginRegion raises a per-thread depth, the two note functions count
 * only while that depth is above zero, and regionCounts reads the totals. This state is
 * thread-local and needs no lock, so a region has to be begun, read and ended on the same thread.
 */
#include "AllocationInterceptor.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

// glibc's allocator under its internal names: what the replacements forward to.
extern "C"
{
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void* __libc_memalign (std::size_t, std::size_t);
void* __libc_valloc (std::size_t);
void* __libc_pvalloc (std::size_t);
void __libc_free (void*);
}

namespace
{
// Plain thread-locals with constant initialisers: reading them never allocates.
thread_local int regionDepth = 0;
thread_local std::size_t allocationCount = 0;
thread_local std::size_t deallocationCount = 0;
thread_local std::size_t lastRequest = 0;

// With KOVHULM_ABORT_ON_RT_ALLOCATION set, the first violation aborts, so a
// debugger or core dump shows where it came from.
bool abortOnViolation() noexcept
{
    // Evaluated once, at the first violation in the process, so later changes to the environment
    // have no effect. Only the first character matters: "1" turns it on, "0" and "01" leave it
    // off.
    static const bool enabled = [] {
        const char* value = std::getenv ("KOVHULM_ABORT_ON_RT_ALLOCATION");
        return value != nullptr && value[0] != '\0' && value[0] != '0';
    }();
    return enabled;
}

// Runs before the request is served, so an allocation that then fails is still counted.
inline void noteAllocation (std::size_t bytes) noexcept
{
    if (regionDepth > 0)
    {
        ++allocationCount;
        lastRequest = bytes;

        if (abortOnViolation())
            std::abort();
    }
}

inline void noteDeallocation (void* p) noexcept
{
    // Freeing a null pointer releases nothing, so it is no violation.
    if (p != nullptr && regionDepth > 0)
    {
        ++deallocationCount;

        if (abortOnViolation())
            std::abort();
    }
}

void* alignedAllocation (std::size_t alignment, std::size_t bytes) noexcept
{
    noteAllocation (bytes);
    return __libc_memalign (alignment, bytes);
}

void* checkedNew (std::size_t bytes)
{
    noteAllocation (bytes);

    // A zero-byte new must still return a non-null pointer, so 0 becomes 1 here; the recorded size
    // stays 0.
    if (void* p = __libc_malloc (bytes == 0 ? 1 : bytes))
        return p;

    throw std::bad_alloc();
}

void* checkedAlignedNew (std::size_t bytes, std::align_val_t alignment)
{
    noteAllocation (bytes);

    if (void* p = __libc_memalign ((std::size_t) alignment, bytes == 0 ? 1 : bytes))
        return p;

    throw std::bad_alloc();
}

void checkedDelete (void* p) noexcept
{
    noteDeallocation (p);
    __libc_free (p);
}
} // namespace

namespace allocation_interceptor
{
void beginRegion() noexcept
{
    // Only the step from depth 0 to 1 clears the counts. A nested region goes from 1 to 2, and its
    // calls add to the outer totals.
    if (regionDepth++ == 0)
    {
        allocationCount = 0;
        deallocationCount = 0;
        lastRequest = 0;
    }
}

void endRegion() noexcept
{
    // An unmatched end stays at 0. From -1 the next beginRegion would only get back to 0, so that
    // region would neither clear the counts nor add to them.
    if (regionDepth > 0)
        --regionDepth;
}

Counts regionCounts() noexcept
{
    return { allocationCount, deallocationCount, lastRequest };
}
} // namespace allocation_interceptor

//==============================================================================
// The C allocation functions, replaced for the whole executable and every
// shared library it loads (the executable's definitions win the symbol lookup).
extern "C"
{
void* malloc (std::size_t bytes)
{
    noteAllocation (bytes);
    return __libc_malloc (bytes);
}

void* calloc (std::size_t count, std::size_t bytes)
{
    // The product only feeds the recorded size; glibc gets both factors and applies its own
    // overflow check.
    noteAllocation (count * bytes);
    return __libc_calloc (count, bytes);
}

void* realloc (void* p, std::size_t bytes)
{
    // Counts as one allocation and no deallocation, even when glibc moves the block and releases
    // the old one.
    noteAllocation (bytes);
    return __libc_realloc (p, bytes);
}

void free (void* p)
{
    noteDeallocation (p);
    __libc_free (p);
}

void* memalign (std::size_t alignment, std::size_t bytes)
{
    return alignedAllocation (alignment, bytes);
}

void* aligned_alloc (std::size_t alignment, std::size_t bytes)
{
    return alignedAllocation (alignment, bytes);
}

int posix_memalign (void** result, std::size_t alignment, std::size_t bytes)
{
    // A power of two shares no bit with the number below it: 16 & 15 is 0, while 24 & 23 is 16 and
    // is refused. Refused calls are not counted and leave *result untouched.
    if (alignment < sizeof (void*) || (alignment & (alignment - 1)) != 0)
        return EINVAL;

    void* p = alignedAllocation (alignment, bytes);

    if (p == nullptr)
        return ENOMEM;

    *result = p;
    return 0;
}

void* valloc (std::size_t bytes)
{
    noteAllocation (bytes);
    return __libc_valloc (bytes);
}

void* pvalloc (std::size_t bytes)
{
    noteAllocation (bytes);
    return __libc_pvalloc (bytes);
}
}

//==============================================================================
// The C++ allocation functions, counted once each (they do not go through malloc).
void* operator new (std::size_t bytes) { return checkedNew (bytes); }
void* operator new[] (std::size_t bytes) { return checkedNew (bytes); }
void* operator new (std::size_t bytes, std::align_val_t a) { return checkedAlignedNew (bytes, a); }
void* operator new[] (std::size_t bytes, std::align_val_t a) { return checkedAlignedNew (bytes, a); }

// The nothrow forms report failure as a null pointer, so they bypass checkedNew, which throws.
void* operator new (std::size_t bytes, const std::nothrow_t&) noexcept
{
    noteAllocation (bytes);
    return __libc_malloc (bytes == 0 ? 1 : bytes);
}

void* operator new[] (std::size_t bytes, const std::nothrow_t&) noexcept
{
    noteAllocation (bytes);
    return __libc_malloc (bytes == 0 ? 1 : bytes);
}

void* operator new (std::size_t bytes, std::align_val_t a, const std::nothrow_t&) noexcept
{
    noteAllocation (bytes);
    return __libc_memalign ((std::size_t) a, bytes == 0 ? 1 : bytes);
}

void* operator new[] (std::size_t bytes, std::align_val_t a, const std::nothrow_t&) noexcept
{
    noteAllocation (bytes);
    return __libc_memalign ((std::size_t) a, bytes == 0 ? 1 : bytes);
}

// Size and alignment can be ignored in every form below, because __libc_free accepts blocks from
// both __libc_malloc and __libc_memalign.
void operator delete (void* p) noexcept { checkedDelete (p); }
void operator delete[] (void* p) noexcept { checkedDelete (p); }
void operator delete (void* p, std::size_t) noexcept { checkedDelete (p); }
void operator delete[] (void* p, std::size_t) noexcept { checkedDelete (p); }
void operator delete (void* p, std::align_val_t) noexcept { checkedDelete (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { checkedDelete (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { checkedDelete (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { checkedDelete (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { checkedDelete (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { checkedDelete (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { checkedDelete (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { checkedDelete (p); }
