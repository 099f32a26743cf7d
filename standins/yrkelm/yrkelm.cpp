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

// Keeps pages and views in one process-wide store and draws a page through a view onto a device
// context. A host creates a page, sets its tags, appends its pixel bytes in order and marks it
// ended; a view holds the scale, origin and orientation used when drawing. Drawing copies what it
// needs under the store's mutex, then converts and paints without it. The ordinal entries write to
// the journal, while the store entries at the end read the shared state directly and leave no
// journal record.
constexpr const char* kLibrary = "yrkelm";
constexpr std::int32_t kNotHeld = -4502;
constexpr std::int32_t kBadHandle = -4501;
// Shares its value with kBadHandle, so a caller cannot tell the two apart by number; drawing
// reports an unknown page or view with kUnknownPage instead.
constexpr std::int32_t kNotDrawn = -4501;
constexpr std::uint32_t kRatioLimit = 0x7FFF;

// Lines and blocks land in the same byte vector in order of arrival. bEnded is a mark for readers
// of the store: it does not stop later tags or bytes from being added.
struct Page {
    std::map<std::uint32_t, std::int32_t> tags;
    std::vector<std::uint8_t> bytes;
    bool bEnded = false;
};

// The lock covers all the other members. Pages and views draw handles from the same counter, so a
// page handle is not also handed out as a view handle until the counter wraps.
struct Store {
    std::mutex lock;
    std::map<std::uint32_t, Page> pages;
    std::map<std::uint32_t, std::map<std::uint32_t, std::int32_t>> views;
    std::uint32_t dwNext = 1;
    int iFilterRunDepth = 0;

    std::uint32_t NewHandle() {
        // Zero is never issued as a handle: after 0xFFFFFFFF the counter wraps to 0 and is moved
        // on to 1 here.
        if (dwNext == 0) dwNext = 1;
        return dwNext++;
    }
};

Store& TheStore() {
    // Built on first use; C++ makes that initialization thread-safe, so the first callers may
    // race.
    static Store s_store;
    return s_store;
}

// The pointer leads into the map and holds until that page is erased, so callers must keep
// store.lock while they use it.
Page* FindPage(Store& store, std::uint32_t dwPage) {
    auto it = store.pages.find(dwPage);
    return it == store.pages.end() ? nullptr : &it->second;
}

void Append(std::uint32_t dwPage, const void* pBytes, std::int32_t cb) {
    Store& store = TheStore();
    std::lock_guard guard(store.lock);
    Page* p = FindPage(store, dwPage);
    // An unknown page, null bytes or a count of zero or less is dropped without a result, so the
    // exported callers cannot report it.
    if (!p || !pBytes || cb <= 0) return;
    const auto* pFrom = static_cast<const std::uint8_t*>(pBytes);
    p->bytes.insert(p->bytes.end(), pFrom, pFrom + cb);
}

// Tag numbers of a page and keys of a view.
constexpr std::uint32_t kWidth = 256, kLength = 257, kBitsPerSample = 258, kPhotometric = 262,
                        kSamplesPerPixel = 277, kOrientation = 274, kOriginX = 286, kOriginY = 287,
                        kScaleX = 4096, kScaleY = 4097;

// Serves both page tags and view settings, as they have the same map type. A key that was never
// set gives lDefault, while a stored 0 is returned as 0.
std::int32_t Tag(const std::map<std::uint32_t, std::int32_t>& m, std::uint32_t key, std::int32_t lDefault) {
    auto it = m.find(key);
    return it == m.end() ? lDefault : it->second;
}

// The page's pixels as RGB triples, top down; empty for a depth this store does not draw.
std::vector<std::uint8_t> RgbOf(const Page& page, int w, int h) {
    // Missing tags count as one sample of one bit, so an untagged depth is read as bilevel. Three
    // samples of 8 bits give 24.
    const int bits = Tag(page.tags, kBitsPerSample, 1) * Tag(page.tags, kSamplesPerPixel, 1);
    if (bits != 1 && bits != 8 && bits != 24) return {};
    // Source lines are padded to whole bytes and no further: 10 pixels at 1 bit take (10 + 7) / 8
    // = 2 bytes, at 24 bits 30 bytes.
    const std::size_t stride = (static_cast<std::size_t>(w) * bits + 7) / 8;
    // Refuses a page with too few bytes for its stated height, which keeps the line reads below
    // inside the vector. Surplus bytes are ignored.
    if (page.bytes.size() < stride * static_cast<std::size_t>(h)) return {};
    // 262: 0 white is zero, 1 black is zero, 2 RGB.
    const bool bWhiteIsZero = Tag(page.tags, kPhotometric, bits == 24 ? 2 : 1) == 0;
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* line = page.bytes.data() + stride * y;
        std::uint8_t* out = rgb.data() + static_cast<std::size_t>(y) * w * 3;
        for (int x = 0; x < w; ++x, out += 3) {
            // RGB samples are copied unchanged, so the white-is-zero inversion below applies to
            // the 1-bit and 8-bit cases.
            if (bits == 24) {
                out[0] = line[3 * x];
                out[1] = line[3 * x + 1];
                out[2] = line[3 * x + 2];
                continue;
            }
            // Bilevel pixels are stored from the highest bit down: x = 10 reads byte 1 shifted
            // right by 5. A set bit becomes 255 before any inversion.
            std::uint8_t v = bits == 8 ? line[x] : ((line[x / 8] >> (7 - x % 8)) & 1) ? 255 : 0;
            if (bWhiteIsZero) v = static_cast<std::uint8_t>(255 - v);
            out[0] = out[1] = out[2] = v;
        }
    }
    return rgb;
}

// A quarter turn clockwise, steps times.
std::vector<std::uint8_t> Turn(std::vector<std::uint8_t> rgb, int& w, int& h, int steps) {
    // w and h are references and are swapped after each turn, so the caller ends up with the size
    // of the turned image. Zero steps leave everything as it was.
    for (int s = 0; s < steps; ++s) {
        std::vector<std::uint8_t> out(rgb.size());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // The old row counted from the bottom becomes the new column, and the old column
                // the new row. In a 3 by 2 image the top left pixel moves to (1, 0), the top right
                // of the 2 by 3 result, whose lines are h pixels long.
                const int nx = h - 1 - y, ny = x;
                std::memcpy(&out[(static_cast<std::size_t>(ny) * h + nx) * 3],
                            &rgb[(static_cast<std::size_t>(y) * w + x) * 3], 3);
            }
        rgb.swap(out);
        std::swap(w, h);
    }
    return rgb;
}

constexpr std::int32_t kUnknownPage = -5012;

// Takes a snapshot under the lock, then turns, converts and paints without it, so slow drawing
// does not hold up other threads and the page or view may be freed meanwhile.
std::int32_t DrawPage(HDC hDC, std::uint32_t dwPage, std::uint32_t dwView, const RECT* pDest,
                      const RECT* pClip) {
    std::vector<std::uint8_t> rgb;
    std::map<std::uint32_t, std::int32_t> view;
    int w = 0, h = 0;
    {
        Store& store = TheStore();
        std::lock_guard guard(store.lock);
        Page* p = FindPage(store, dwPage);
        auto v = store.views.find(dwView);
        // Checked before size and device context, so an unknown page or view is reported as such
        // even when the other arguments are unusable too.
        if (!p || v == store.views.end()) return kUnknownPage;
        view = v->second;
        w = Tag(p->tags, kWidth, 0);
        h = Tag(p->tags, kLength, 0);
        if (w <= 0 || h <= 0) return kNotDrawn;
        rgb = RgbOf(*p, w, h);
    }
    // An empty rgb means a depth that is not drawn or a page still short of bytes.
    if (rgb.empty() || !hDC || !pDest) return kNotDrawn;
    // The orientation comes from the view, not from the page's own tag 274. Values 1 to 4 mean 0
    // to 3 quarter turns; others are clamped, so 0 gives none and 9 gives three.
    const int turns = std::clamp(Tag(view, kOrientation, 1), 1, 4) - 1;
    rgb = Turn(std::move(rgb), w, h, turns);
    // DIB lines are padded to 32 bits and stored blue first.
    const std::size_t stride = (static_cast<std::size_t>(w) * 3 + 3) & ~std::size_t{3};
    std::vector<std::uint8_t> dib(stride * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* in = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
            std::uint8_t* out = &dib[stride * y + 3 * x];
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
        }
    // Unpacks the layout YrkelmPackRatio builds: 0x00020001 has denominator 2 and numerator 1,
    // giving 0.5. A zero in either half selects the fallback, which also rules out division by
    // zero.
    auto ratio = [](std::int32_t packed, double fallback) {
        const std::uint32_t u = static_cast<std::uint32_t>(packed);
        const std::uint32_t num = u & 0xFFFF, den = u >> 16;
        return num && den ? static_cast<double>(num) / den : fallback;
    };
    const double sx = ratio(Tag(view, kScaleX, 0), 1.0);
    // An unset vertical scale takes the horizontal one, so setting kScaleX alone keeps the
    // proportions.
    const double sy = ratio(Tag(view, kScaleY, Tag(view, kScaleX, 0)), sx);
    const int ox = Tag(view, kOriginX, 0), oy = Tag(view, kOriginY, 0);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = w;
    // A negative height tells GDI that the first line is the top one; a positive height would show
    // the page upside down.
    bi.bmiHeader.biHeight = -h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 24;
    bi.bmiHeader.biCompression = BI_RGB;
    // The clip region and stretch mode are changed below; saving the state lets RestoreDC hand the
    // caller's context back as it came.
    const int iSaved = SaveDC(hDC);
    // The destination rectangle fixes the position and the clip, not the image size, which follows
    // from the scale. Both clips intersect with what the context already had, so they can only
    // narrow it.
    IntersectClipRect(hDC, pDest->left, pDest->top, pDest->right, pDest->bottom);
    if (pClip) IntersectClipRect(hDC, pClip->left, pClip->top, pClip->right, pClip->bottom);
    SetStretchBltMode(hDC, COLORONCOLOR);
    // Subtracting the origin scrolls the image: an origin of 20, 0 shifts it 20 units left, and
    // the clip hides what falls outside. Adding 0.5 rounds to the nearest size, so 5 pixels at 0.5
    // become 3.
    const int iDrawn =
        StretchDIBits(hDC, pDest->left - ox, pDest->top - oy, static_cast<int>(w * sx + 0.5),
                      static_cast<int>(h * sy + 0.5), 0, 0, w, h, dib.data(), &bi, DIB_RGB_COLORS, SRCCOPY);
    RestoreDC(hDC, iSaved);
    return iDrawn == 0 ? kNotDrawn : 0;
}

} // namespace

extern "C" {

void __stdcall YrkelmFilterRunEnd() {
    {
        Store& store = TheStore();
        std::lock_guard guard(store.lock);
        // Takes back one step added by YrkelmFilterRunBegin; nested runs are counted, so the depth
        // returns to its starting value when the calls are paired.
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
            // Indexing inserts an empty page, so FindPage accepts the handle at once, before any
            // tag or byte arrives.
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
        // Drops the tags and bytes together. Erasing an unknown handle does nothing, so freeing
        // twice is harmless to the store.
        store.pages.erase(dwPage);
    }
    journal::Write(kLibrary, "ordinal", 11, 0, "%u", dwPage);
}

// A later value of a tag replaces the earlier one.
void __stdcall YrkelmPageSet(std::uint32_t dwPage, std::uint32_t dwTag, std::int32_t lValue) {
    {
        Store& store = TheStore();
        std::lock_guard guard(store.lock);
        // The result is void, so a tag for an unknown page is lost without notice to the caller,
        // though the journal still shows the call.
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
        // FailureFor was given the address of r, so the default is set again before the lookup. An
        // unknown page and an unset tag both end as kNotHeld.
        r = kNotHeld;
        if (Page* p = FindPage(store, dwPage)) {
            auto it = p->tags.find(dwTag);
            if (it != p->tags.end()) {
                lValue = it->second;
                r = 0;
            }
        }
    }
    // The caller's value is written on success alone and stays untouched otherwise. A null plValue
    // turns the call into a test of whether the tag is set.
    if (r == 0 && plValue) *plValue = lValue;
    journal::Write(kLibrary, "ordinal", 13, r, "%u, %u, %d", dwPage, dwTag, lValue);
    return r;
}

void __stdcall YrkelmPageLine(std::uint32_t dwPage, const void* pBytes, std::int32_t cb) {
    // Same effect as YrkelmPageBlock; the two entries differ in the ordinal they journal. No line
    // padding is added, so the bytes must already have the stride RgbOf computes.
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
            // Creates an empty view, which draws at scale 1 from origin 0, 0 without turning.
            // lKind is journaled but not kept.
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
        // Setting does not create a view: the handle must come from YrkelmViewNew and not have
        // been freed. lZero and dwFlag are journaled but have no effect on the stored value.
        if (it == store.views.end())
            r = kBadHandle;
        else
            it->second[dwKey] = lValue;
    }
    journal::Write(kLibrary, "ordinal", 22, r, "%u, %u, %d, %u, %d", dwView, dwKey, lZero, dwFlag, lValue);
    return r;
}

// The page as 24-bit lines, top down, turned by the view's orientation, stretched by its scale from its
// origin into the destination and clipped.
std::int32_t __stdcall YrkelmDraw(HWND hWnd, HDC hDC, std::uint32_t dwPage, std::uint32_t dwView,
                                  std::uint32_t dwFlags, const RECT* pDest, const RECT* pClip, std::int32_t,
                                  std::int32_t, std::int32_t, std::int32_t, std::int32_t) {
    std::int32_t r = 0;
    // Window, flags and the five unnamed arguments do not influence the drawing.
    if (!journal::FailureFor(kLibrary, 42, &r)) r = DrawPage(hDC, dwPage, dwView, pDest, pClip);
    journal::Write(kLibrary, "ordinal", 42, r, "%p, %p, %u, %u, 0x%x, %p, %p", static_cast<void*>(hWnd),
                   static_cast<void*>(hDC), dwPage, dwView, dwFlags, static_cast<const void*>(pDest),
                   static_cast<const void*>(pClip));
    return r;
}

// The denominator in the high half, the numerator in the low half: reduced by their common divisor, then
// halved together until each fits 15 bits; a denominator of 1 keeps its value and caps the numerator.
std::uint32_t __stdcall YrkelmPackRatio(std::int32_t lNumerator, std::int32_t lDenominator,
                                        std::int32_t lMode) {
    // Negative input counts as 0, which DrawPage later reads as no scale given.
    std::uint32_t n = lNumerator < 0 ? 0 : static_cast<std::uint32_t>(lNumerator);
    std::uint32_t d = lDenominator < 0 ? 0 : static_cast<std::uint32_t>(lDenominator);
    // Zero is kept out of the reduction, since gcd(0, d) is d and would turn 0/5 into 0/1. For
    // 1200 and 400 the divisor 400 leaves 3/1, packed as 0x00010003.
    if (n && d) {
        const std::uint32_t g = std::gcd(n, d);
        n /= g;
        d /= g;
    }
    // Halving both sides roughly keeps the ratio: 40000/30001 becomes 20000/15000.
    while (n > kRatioLimit || d > kRatioLimit) {
        // Another halving would make the denominator 0. So 100000/3 first becomes 50000/1 and then
        // 32767/1.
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
    // A cbBuffer of zero or less copies nothing but still returns the full size, so a caller can
    // ask for the size first and then fetch the bytes.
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
    // Callers can count i up from 0 until -1 comes back. Tags set between two calls may shift the
    // positions, since the lock is held for one call at a time.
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
    // Tells an unknown view apart from a known view without that key, which YrkelmPageGet does not
    // do for pages.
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
