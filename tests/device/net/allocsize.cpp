/*
 * Replaces the global allocation operators with malloc and free, and keeps the largest size asked
 * for since Reset in one atomic.
 */
#include "allocsize.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<std::size_t> g_cbLargest{0};
} // namespace

void* operator new(std::size_t cb) {
    std::size_t seen = g_cbLargest.load();
    // A failed exchange reloads seen, so the loop ends once another thread has stored a size as
    // large.
    while (cb > seen && !g_cbLargest.compare_exchange_weak(seen, cb)) {
    }
    // malloc(0) may return null, which would look like a failed allocation.
    if (void* p = std::malloc(cb ? cb : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t cb) { return ::operator new(cb); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace allocsize {
void Reset() { g_cbLargest = 0; }
std::size_t Largest() { return g_cbLargest; }
} // namespace allocsize
