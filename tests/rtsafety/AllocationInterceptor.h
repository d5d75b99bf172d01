#pragma once

#include <cstddef>

// Counts heap calls made by the current thread while it is inside a marked
// region. The replaced allocation functions live in AllocationInterceptor.cpp
// and forward to glibc's own allocator, so everything else keeps working.
//
// The interposition only works in a plain build: AddressSanitizer, ThreadSanitizer,
// RealtimeSanitizer and valgrind bring their own allocators and take these calls
// first. The positive-control test shows whether the interception is live.
namespace allocation_interceptor
{
struct Counts
{
    std::size_t allocations = 0;   // malloc, calloc, realloc, aligned forms, operator new
    std::size_t deallocations = 0; // free, operator delete
    std::size_t lastRequestBytes = 0;
};

// Marks the current thread as running real-time code until the matching end().
// Regions nest. Entering the outermost region clears this thread's counts.
void beginRegion() noexcept;
void endRegion() noexcept;

// This thread's counts since its outermost region began.
Counts regionCounts() noexcept;

// RAII form of beginRegion / endRegion.
struct ScopedRegion
{
    ScopedRegion() noexcept { beginRegion(); }
    ~ScopedRegion() { endRegion(); }
    ScopedRegion (const ScopedRegion&) = delete;
    ScopedRegion& operator= (const ScopedRegion&) = delete;
};
} // namespace allocation_interceptor
