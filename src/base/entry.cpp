#include "base/entry.h"

#include <cstdlib>
#include <new>

#include "api/kelapi.h"
#include "base/sdkprint.h"

namespace {

HINSTANCE g_hModuleInstance = nullptr;

using OldStyleNewHandler = int(__cdecl*)(std::size_t);
OldStyleNewHandler g_pfnNewHandler = nullptr;

void* AllocateOrReport(std::size_t cbSize) {
    for (;;) {
        if (void* p = std::malloc(cbSize ? cbSize : 1)) return p;
        // The handler sees the requested size; a zero answer lets the allocation fail.
        if (!g_pfnNewHandler || g_pfnNewHandler(cbSize) == 0) return nullptr;
    }
}

} // namespace

// libstdc++'s operator new ignores the C runtime's new-handler, so the module replaces it.
void* operator new(std::size_t cbSize) {
    if (void* p = AllocateOrReport(cbSize)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t cbSize) {
    return ::operator new(cbSize);
}
void* operator new(std::size_t cbSize, const std::nothrow_t&) noexcept {
    return AllocateOrReport(cbSize);
}
void* operator new[](std::size_t cbSize, const std::nothrow_t&) noexcept {
    return AllocateOrReport(cbSize);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

HINSTANCE GetKelModuleInstance() {
    return g_hModuleInstance;
}

int __cdecl OutOfMemoryHandler(std::size_t cbSize) {
    // An allocation of the log's own opening lands here: reopening it would wait on its own lock.
    LogPrintfIfOpen(LOG_SCAN_THRD, "TOVEK: Out of Memory (allocation size %d)", static_cast<int>(cbSize));
    return 0;
}

void InstallOutOfMemoryHandler() {
    g_pfnNewHandler = &OutOfMemoryHandler;
}

const char* GetToolkitVersion() {
    return "Yarrow Driver Toolkit 4.2.0.1";
}

void SetKelModuleInstance(HINSTANCE hInstance) {
    g_hModuleInstance = hInstance;
}
