// Stand-in for the image-page store that the page-filtering loop binds by name: its eight entries over the
// image-page manager stand-in's store.
#include <windows.h>

#include <cstdint>

#include "common/journal.h"

namespace {

// Page calls are carried out by functions that yrkelm.dll exports by ordinal, and every call is
// journalled with its entry number and result. An entry first asks journal::FailureFor; when that
// answers true, the library is not called and r is returned as it was left. The library is loaded
// on first need, and its handle is shared by all entries that use it.
constexpr const char* kLibrary = "KELMDLN";

HMODULE PageManager() {
    // The initialiser runs once, even with several threads calling, so a failed load is remembered
    // as null and not tried again.
    static HMODULE s_hModule = [] {
        HMODULE hSelf = nullptr;
        // An address inside this module makes the lookup return this module's handle rather than
        // the program's; the reference count is untouched, so nothing needs releasing.
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                               GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(&PageManager), &hSelf);
        wchar_t szPath[MAX_PATH];
        const DWORD n = GetModuleFileNameW(hSelf, szPath, MAX_PATH);
        wchar_t* pSlash = n > 0 && n < MAX_PATH ? wcsrchr(szPath, L'\\') : nullptr;
        // The name's 10 characters and its terminator must fit after the backslash: at index 248
        // the terminator lands on 259, the last place in a 260-character buffer.
        if (pSlash && (pSlash - szPath) + 11 < MAX_PATH) {
            wcscpy(pSlash + 1, L"yrkelm.dll");
            if (HMODULE h = LoadLibraryW(szPath)) return h;
        }
        return LoadLibraryW(L"yrkelm.dll");
    }();
    return s_hModule;
}

// The cast is unchecked, so Fn must match the export's signature and calling convention. The
// result is null when the library or the ordinal is missing.
template <typename Fn> Fn Ordinal(unsigned uOrdinal) {
    HMODULE h = PageManager();
    return h ? reinterpret_cast<Fn>(
                   GetProcAddress(h, reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(uOrdinal))))
             : nullptr;
}

constexpr std::int32_t kNoStore = -4433;

} // namespace

extern "C" {

std::int32_t __stdcall KelmInitialize() {
    std::int32_t r = 0;
    if (!journal::FailureFor(kLibrary, 1, &r)) r = PageManager() ? 0 : kNoStore;
    journal::Write(kLibrary, "entry", 1, r, "KelmInitialize");
    return r;
}

std::int32_t __stdcall KelmDone() {
    std::int32_t r = 0;
    journal::FailureFor(kLibrary, 2, &r);
    journal::Write(kLibrary, "entry", 2, r, "KelmDone");
    return r;
}

std::int32_t __stdcall KelmPageNew(std::uint32_t* pPage) {
    std::int32_t r = 0;
    if (!journal::FailureFor(kLibrary, 3, &r)) {
        auto pfn = Ordinal<std::int32_t(__stdcall*)(std::uint32_t*)>(10);
        r = pfn ? pfn(pPage) : kNoStore;
    }
    // Logged after the call so that the line shows the page number the store wrote.
    journal::Write(kLibrary, "entry", 3, r, "KelmPageNew, %u", pPage ? *pPage : 0);
    return r;
}

std::int32_t __stdcall KelmPageFree(std::uint32_t dwPage) {
    std::int32_t r = 0;
    if (!journal::FailureFor(kLibrary, 4, &r))
        if (auto pfn = Ordinal<void(__stdcall*)(std::uint32_t)>(11)) pfn(dwPage);
    journal::Write(kLibrary, "entry", 4, r, "KelmPageFree, %u", dwPage);
    return r;
}

std::int32_t __stdcall KelmPageGet(std::uint32_t dwPage, std::uint32_t dwTag, std::int32_t* plValue) {
    std::int32_t r = 0;
    if (!journal::FailureFor(kLibrary, 5, &r)) {
        auto pfn = Ordinal<std::int32_t(__stdcall*)(std::uint32_t, std::uint32_t, std::int32_t*)>(13);
        r = pfn ? pfn(dwPage, dwTag, plValue) : kNoStore;
    }
    journal::Write(kLibrary, "entry", 5, r, "KelmPageGet, %u, %u", dwPage, dwTag);
    return r;
}

std::int32_t __stdcall KelmPageSet(std::uint32_t dwPage, std::uint32_t dwTag, std::int32_t lValue) {
    std::int32_t r = 0;
    if (!journal::FailureFor(kLibrary, 6, &r)) {
        auto pfn = Ordinal<void(__stdcall*)(std::uint32_t, std::uint32_t, std::int32_t)>(12);
        if (pfn) pfn(dwPage, dwTag, lValue);
        // Ordinal 12 returns nothing, so 0 only means that the function was found and called.
        r = pfn ? 0 : kNoStore;
    }
    journal::Write(kLibrary, "entry", 6, r, "KelmPageSet, %u, %u, %d", dwPage, dwTag, lValue);
    return r;
}

std::int32_t __stdcall KelmPageStoreHuge(std::uint32_t dwPage, const void* pBytes, std::int32_t cb) {
    std::int32_t r = 0;
    if (!journal::FailureFor(kLibrary, 7, &r)) {
        auto pfn = Ordinal<void(__stdcall*)(std::uint32_t, const void*, std::int32_t)>(19);
        if (pfn) pfn(dwPage, pBytes, cb);
        r = pfn ? 0 : kNoStore;
    }
    // Only the address and length of the bytes are logged, not their contents.
    journal::Write(kLibrary, "entry", 7, r, "KelmPageStoreHuge, %u, %p, %d", dwPage, pBytes, cb);
    return r;
}

std::int32_t __stdcall KelmPageEnd(std::uint32_t dwPage) {
    std::int32_t r = 0;
    if (!journal::FailureFor(kLibrary, 8, &r)) {
        auto pfn = Ordinal<void(__stdcall*)(std::uint32_t)>(15);
        if (pfn) pfn(dwPage);
        r = pfn ? 0 : kNoStore;
    }
    journal::Write(kLibrary, "entry", 8, r, "KelmPageEnd, %u", dwPage);
    return r;
}
}
