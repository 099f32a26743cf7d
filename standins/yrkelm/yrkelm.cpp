// Stand-in for the image-page manager: one thread-safe store of pages (tags, bytes, ended flag) and views.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <algorithm>
#include <map>
#include <numeric>
#include <mutex>
#include <vector>

#include "common/journal.h"

namespace {

constexpr const char* kLibrary = "yrkelm";
constexpr std::int32_t kNotHeld = -4502;
constexpr std::int32_t kBadHandle = -4501;
constexpr std::int32_t kNotDrawn = -4501;
constexpr std::uint32_t kRatioLimit = 0x7FFF;

struct Page {
    std::map<std::uint32_t, std::int32_t> tags;
    std::vector<std::uint8_t> bytes;
    bool bEnded = false;
};

struct Store {
    std::mutex lock;
    std::map<std::uint32_t, Page> pages;
    std::map<std::uint32_t, std::map<std::uint32_t, std::int32_t>> views;
    std::uint32_t dwNext = 1;
    int iFilterRunDepth = 0;

    std::uint32_t NewHandle() {
        if (dwNext == 0) dwNext = 1;
        return dwNext++;
    }
};

Store& TheStore() {
    static Store s_store;
    return s_store;
}

Page* FindPage(Store& store, std::uint32_t dwPage) {
    auto it = store.pages.find(dwPage);
    return it == store.pages.end() ? nullptr : &it->second;
}

void Append(std::uint32_t dwPage, const void* pBytes, std::int32_t cb) {
    Store& store = TheStore();
    std::lock_guard guard(store.lock);
    Page* p = FindPage(store, dwPage);
    if (!p || !pBytes || cb <= 0) return;
    const auto* pFrom = static_cast<const std::uint8_t*>(pBytes);
    p->bytes.insert(p->bytes.end(), pFrom, pFrom + cb);
}

} // namespace

extern "C" {

void __stdcall YrkelmFilterRunEnd() {
    {
        Store& store = TheStore();
        std::lock_guard guard(store.lock);
        --store.iFilterRunDepth;
    }
    journal::Write(kLibrary, "ordinal", 4, 0, "");
}

void __stdcall YrkelmFilterRunBegin() {
    {
        Store& store = TheStore();
        std::lock_guard guard(store.lock);
        ++store.iFilterRunDepth;
    }
    journal::Write(kLibrary, "ordinal", 5, 0, "");
}

std::int32_t __stdcall YrkelmPageNew(std::uint32_t* pPage) {
    std::int32_t r = 0;
    if (!journal::FailureFor(kLibrary, 10, &r)) {
        if (!pPage) {
            r = kBadHandle;
        } else {
            Store& store = TheStore();
            std::lock_guard guard(store.lock);
            *pPage = store.NewHandle();
            store.pages[*pPage];
        }
    }
    journal::Write(kLibrary, "ordinal", 10, r, "%p -> %u", static_cast<void*>(pPage), pPage ? *pPage : 0);
    return r;
}

void __stdcall YrkelmPageFree(std::uint32_t dwPage) {
    {
        Store& store = TheStore();
        std::lock_guard guard(store.lock);
        store.pages.erase(dwPage);
    }
    journal::Write(kLibrary, "ordinal", 11, 0, "%u", dwPage);
}

// A later value of a tag replaces the earlier one.
void __stdcall YrkelmPageSet(std::uint32_t dwPage, std::uint32_t dwTag, std::int32_t lValue) {
    {
        Store& store = TheStore();
        std::lock_guard guard(store.lock);
        if (Page* p = FindPage(store, dwPage)) p->tags[dwTag] = lValue;
    }
    journal::Write(kLibrary, "ordinal", 12, 0, "%u, %u, %d", dwPage, dwTag, lValue);
}

std::int32_t __stdcall YrkelmPageGet(std::uint32_t dwPage, std::uint32_t dwTag, std::int32_t* plValue) {
    std::int32_t r = kNotHeld;
    std::int32_t lValue = 0;
    if (!journal::FailureFor(kLibrary, 13, &r)) {
        Store& store = TheStore();
        std::lock_guard guard(store.lock);
        r = kNotHeld;
        if (Page* p = FindPage(store, dwPage)) {
            auto it = p->tags.find(dwTag);
            if (it != p->tags.end()) {
                lValue = it->second;
                r = 0;
            }
        }
    }
    if (r == 0 && plValue) *plValue = lValue;
    journal::Write(kLibrary, "ordinal", 13, r, "%u, %u, %d", dwPage, dwTag, lValue);
    return r;
}

void __stdcall YrkelmPageLine(std::uint32_t dwPage, const void* pBytes, std::int32_t cb) {
    Append(dwPage, pBytes, cb);
    journal::Write(kLibrary, "ordinal", 14, 0, "%u, %p, %d", dwPage, pBytes, cb);
}

void __stdcall YrkelmPageEnd(std::uint32_t dwPage) {
    {
        Store& store = TheStore();
        std::lock_guard guard(store.lock);
        if (Page* p = FindPage(store, dwPage)) p->bEnded = true;
    }
    journal::Write(kLibrary, "ordinal", 15, 0, "%u", dwPage);
}

void __stdcall YrkelmPageBlock(std::uint32_t dwPage, const void* pBytes, std::int32_t cb) {
    Append(dwPage, pBytes, cb);
    journal::Write(kLibrary, "ordinal", 19, 0, "%u, %p, %d", dwPage, pBytes, cb);
}

std::int32_t __stdcall YrkelmViewNew(std::uint32_t* pView, std::int32_t lKind) {
    std::int32_t r = 0;
    if (!journal::FailureFor(kLibrary, 20, &r)) {
        if (!pView) {
            r = kBadHandle;
        } else {
            Store& store = TheStore();
            std::lock_guard guard(store.lock);
            *pView = store.NewHandle();
            store.views[*pView];
        }
    }
    journal::Write(kLibrary, "ordinal", 20, r, "%p, %d", static_cast<void*>(pView), lKind);
    return r;
}

void __stdcall YrkelmViewFree(std::uint32_t dwView) {
    {
        Store& store = TheStore();
        std::lock_guard guard(store.lock);
        store.views.erase(dwView);
    }
    journal::Write(kLibrary, "ordinal", 21, 0, "%u", dwView);
}

std::int32_t __stdcall YrkelmViewSet(std::uint32_t dwView, std::uint32_t dwKey, std::int32_t lZero,
                                     std::uint32_t dwFlag, std::int32_t lValue) {
    std::int32_t r = 0;
    if (!journal::FailureFor(kLibrary, 22, &r)) {
        Store& store = TheStore();
        std::lock_guard guard(store.lock);
        auto it = store.views.find(dwView);
        if (it == store.views.end())
            r = kBadHandle;
        else
            it->second[dwKey] = lValue;
    }
    journal::Write(kLibrary, "ordinal", 22, r, "%u, %u, %d, %u, %d", dwView, dwKey, lZero, dwFlag, lValue);
    return r;
}

// Nothing is drawn yet: callers fill the rectangle themselves on a non-zero answer.
std::int32_t __stdcall YrkelmDraw(HWND hWnd, HDC hDC, std::uint32_t dwPage, std::uint32_t dwView,
                                  std::uint32_t dwFlags, const RECT* pDest, const RECT* pClip, std::int32_t,
                                  std::int32_t, std::int32_t, std::int32_t, std::int32_t) {
    std::int32_t r = kNotDrawn;
    journal::FailureFor(kLibrary, 42, &r);
    journal::Write(kLibrary, "ordinal", 42, r, "%p, %p, %u, %u, 0x%x, %p, %p", static_cast<void*>(hWnd),
                   static_cast<void*>(hDC), dwPage, dwView, dwFlags, static_cast<const void*>(pDest),
                   static_cast<const void*>(pClip));
    return r;
}

// The denominator in the high half, the numerator in the low half: reduced by their common divisor, then
// halved together until each fits 15 bits; a denominator of 1 keeps its value and caps the numerator.
std::uint32_t __stdcall YrkelmPackRatio(std::int32_t lNumerator, std::int32_t lDenominator,
                                        std::int32_t lMode) {
    std::uint32_t n = lNumerator < 0 ? 0 : static_cast<std::uint32_t>(lNumerator);
    std::uint32_t d = lDenominator < 0 ? 0 : static_cast<std::uint32_t>(lDenominator);
    if (n && d) {
        const std::uint32_t g = std::gcd(n, d);
        n /= g;
        d /= g;
    }
    while (n > kRatioLimit || d > kRatioLimit) {
        if (d == 1) {
            n = kRatioLimit;
            break;
        }
        n >>= 1;
        d >>= 1;
    }
    const std::uint32_t r = (d << 16) | n;
    journal::Write(kLibrary, "ordinal", 113, static_cast<std::int64_t>(r), "%d, %d, %d", lNumerator,
                   lDenominator, lMode);
    return r;
}

// ---- Private entries that the other stand-ins and the tests share the store through ----

// Copies up to cbBuffer bytes of the page; the page's whole byte count, or -1 for no such page.
std::int32_t __stdcall YrkelmStorePageBytes(std::uint32_t dwPage, void* pBuffer, std::int32_t cbBuffer) {
    Store& store = TheStore();
    std::lock_guard guard(store.lock);
    Page* p = FindPage(store, dwPage);
    if (!p) return -1;
    const std::size_t n = cbBuffer > 0 ? std::min(p->bytes.size(), static_cast<std::size_t>(cbBuffer)) : 0;
    if (n && pBuffer) std::memcpy(pBuffer, p->bytes.data(), n);
    return static_cast<std::int32_t>(p->bytes.size());
}

// 1 ended, 0 open, -1 no such page.
std::int32_t __stdcall YrkelmStorePageEnded(std::uint32_t dwPage) {
    Store& store = TheStore();
    std::lock_guard guard(store.lock);
    Page* p = FindPage(store, dwPage);
    return p ? (p->bEnded ? 1 : 0) : -1;
}

// The i-th tag of the page in tag order; -1 past the last.
std::int32_t __stdcall YrkelmStorePageTagAt(std::uint32_t dwPage, std::int32_t i, std::uint32_t* pTag,
                                            std::int32_t* plValue) {
    Store& store = TheStore();
    std::lock_guard guard(store.lock);
    Page* p = FindPage(store, dwPage);
    if (!p || i < 0 || static_cast<std::size_t>(i) >= p->tags.size()) return -1;
    auto it = p->tags.begin();
    std::advance(it, i);
    *pTag = it->first;
    *plValue = it->second;
    return 0;
}

std::int32_t __stdcall YrkelmStorePageCount() {
    Store& store = TheStore();
    std::lock_guard guard(store.lock);
    return static_cast<std::int32_t>(store.pages.size());
}

std::int32_t __stdcall YrkelmStoreViewGet(std::uint32_t dwView, std::uint32_t dwKey, std::int32_t* plValue) {
    Store& store = TheStore();
    std::lock_guard guard(store.lock);
    auto it = store.views.find(dwView);
    if (it == store.views.end()) return kBadHandle;
    auto value = it->second.find(dwKey);
    if (value == it->second.end()) return kNotHeld;
    *plValue = value->second;
    return 0;
}

std::int32_t __stdcall YrkelmStoreFilterRunDepth() {
    Store& store = TheStore();
    std::lock_guard guard(store.lock);
    return store.iFilterRunDepth;
}
}
