// The preview scan: one page per preview window scanned through the driver's own entry point into image
// pages, and the paint callback through which the preview image measures and paints the page shown.
#include <algorithm>

#include "base/sdkprint.h"
#include "base/toolkit.h"
#include "base/winkit.h"
#include "core/dialogui.h"
#include "core/sdkdrvbase.h"
#include "tags/sdktags.h"

namespace {

// Commands 1, 3, 4 and 5 of the paint callback answer this when the page handed back to them is
// not in g_LivePages.
constexpr std::int32_t kNoPreviewPage = -5012;
constexpr std::int32_t kUnknownPaintCommand = -4602;
constexpr const char* kPreviewSink = "YRKELMZENT";
constexpr std::uint16_t kScanAhead = 1293, kCompression = 259, kScanType = 1300;
constexpr std::uint16_t kXResolution = 282, kXPosition = 286, kYPosition = 287, kImageWidth = 256,
                        kImageLength = 257;
constexpr std::uint16_t kWindow = 1690, kWindowCountFront = 1708, kWindowCountBack = 1707;
// Both go into the index half of Param in choice requests, so they have to fit in 16 bits.
constexpr std::uint32_t kChoiceFirst = 0xFFFF, kChoiceLast = 0xFFFE;
constexpr std::uint32_t kDrawFlags = 0x8000;

// The view of the image-page library that every preview of the module shares; 0 when none.
std::uint32_t g_dwView = 0;
// The pages the drivers' preview scans made and still hold: a page the host names after they were dropped
// is refused rather than read.
std::vector<std::uint32_t> g_LivePages;

// Removing a page that is not listed changes nothing. It has to run before the page itself is
// freed, so that the paint callback no longer accepts the handle.
void ForgetPage(std::uint32_t dwPage) {
    g_LivePages.erase(std::remove(g_LivePages.begin(), g_LivePages.end(), dwPage), g_LivePages.end());
}

// Handle 0 is never live, so a callback registered without a page is refused like one whose page
// was dropped.
bool IsLivePage(std::uint32_t dwPage) {
    return dwPage && std::find(g_LivePages.begin(), g_LivePages.end(), dwPage) != g_LivePages.end();
}

// Resetting the handle to 0 makes repeated calls harmless and lets the next set or paint command
// create a fresh view.
void FreeView() {
    if (g_dwView) toolkit::ViewFree(g_dwView);
    g_dwView = 0;
}

// Publishes the new view in g_dwView only once every setting was accepted. It overwrites the old
// handle without freeing it, so callers first call FreeView or check that g_dwView is 0.
std::int32_t NewView() {
    std::uint32_t dwView = 0;
    if (const std::int32_t r = toolkit::ViewNew(&dwView); r < 0) return r;
    // The first element spells out the pair type because the loop deduces the list's type from it;
    // the bare braces after it could not supply one.
    for (const auto& [key, value] : {std::pair<std::uint32_t, std::int32_t>{YRKELM_VIEW_SCALE_X, 0},
                                     {YRKELM_VIEW_MODE_A, 4},
                                     {YRKELM_VIEW_MODE_B, 1}}) {
        // A half-configured view is released here, and g_dwView keeps the value it had.
        if (const std::int32_t r = toolkit::ViewSet(dwView, key, 1, value); r < 0) {
            toolkit::ViewFree(dwView);
            return r;
        }
    }
    g_dwView = dwView;
    return 0;
}

// Packs the index into the high 16 bits and the tag into the low 16: Param(282, 0xFFFF) gives
// 0xFFFF011A. A tag above 0xFFFF would spill into the index.
KelWord Param(std::uint32_t wTag, std::uint32_t wIndex = 0) {
    return static_cast<KelWord>((wIndex << 16) | wTag);
}

} // namespace

// Searches from the newest record back, so if two records carry the same window number the later
// scan wins. A window without a record gives 0.
std::uint32_t SDKDriverBaseC::GetWindowPageValue(std::int32_t lWindow) const {
    for (auto it = m_WindowPages.rbegin(); it != m_WindowPages.rend(); ++it)
        if (it->lWindow == lWindow) return it->dwPage;
    return 0;
}

bool SDKDriverBaseC::IsWindowPage(std::uint32_t dwPage) const {
    return dwPage && std::any_of(m_WindowPages.begin(), m_WindowPages.end(),
                                 [&](const WindowKelmPage& w) { return w.dwPage == dwPage; });
}

// Each page leaves the live list before it is freed, so a later paint naming it is refused.
// Clearing the records makes a second call do nothing.
void SDKDriverBaseC::FreeWindowPages() {
    for (const WindowKelmPage& w : m_WindowPages) {
        if (!w.dwPage) continue;
        ForgetPage(w.dwPage);
        toolkit::PageFree(w.dwPage);
    }
    m_WindowPages.clear();
}

// Drops the previous pages, then runs the driver chain once per window with a sink module that is
// given a new page. Returns the first failure, or else the result of the last run; a missing
// handle block or entry point is thrown as an int, which PreviewScan catches.
std::int32_t SDKDriverBaseC::ScanPreviewPages() {
    FreeWindowPages();
    HandleBlock* pBlock = m_pHandleBlock;
    // The driver's own entry point, as its export table holds it, with its handle block.
    const auto pfnSelf = reinterpret_cast<KelEntryProc>(GetProcAddress(GetModuleInstance(), "KelMain"));
    if (!pBlock || !pfnSelf) throw static_cast<int>(KEL_ERR_BADPARAM);
    DriverChainEntry selfRecord{pfnSelf, 0, reinterpret_cast<KelWord>(pBlock), 0};
    auto self = [&](std::uint32_t wMessage, KelWord lParam1, KelWord lParam2) {
        return pfnSelf(selfRecord.hHandle, wMessage, lParam1, lParam2);
    };
    // The starting 0 is what remains if the request writes nothing, so unanswered counts lead to
    // no scans.
    auto readLong = [&](std::uint16_t wTag) {
        std::int32_t l = 0;
        self(KEL_TAG_GET_LONG, Param(wTag), reinterpret_cast<KelWord>(&l));
        return l;
    };
    const std::int32_t lFront = readLong(kWindowCountFront), lBack = readLong(kWindowCountBack);
    const std::int32_t lType = readLong(kScanType);
    // Types 4 and 5 scan both sides, 6 the back only, any other the front only. With 2 front and 1
    // back windows that makes 3, 1 and 2 scans.
    const std::int32_t n = lType == 4 || lType == 5 ? lFront + lBack : lType == 6 ? lBack : lFront;
    // The next driver the host set comes back after the scans.
    DriverChainEntry hostNext{};
    // Read before the loop, because each pass replaces the next driver with its own sink.
    self(KEL_DRV_GETNEXT, 0, reinterpret_cast<KelWord>(&hostNext));
    std::int32_t lFirstFailure = 0, lLast = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        WindowKelmPage record;
        if (const std::int32_t r = toolkit::PageNew(&record.dwPage); r < 0) {
            if (!lFirstFailure) lFirstFailure = r;
            break;
        }
        // From here the paint callback accepts the page.
        g_LivePages.push_back(record.dwPage);
        if (i == 0) {
            record.lWindow = lType == 6 ? -1 : 1;
        } else {
            const std::int32_t lWindow = readLong(kWindow);
            const std::int32_t lPrevious = m_WindowPages.back().lWindow;
            // When the driver names no window, numbering continues away from zero: 1 is followed
            // by 2, and -1 by -2. The current record is not stored yet, so back() is still the
            // previous window, which exists because pass 0 either stores one or leaves the loop.
            record.lWindow = lWindow != 0 ? lWindow : (lPrevious < 1 ? lPrevious - 1 : lPrevious + 1);
        }
        // Stored before the sink is opened, so FreeWindowPages releases the page whatever fails
        // afterwards.
        m_WindowPages.push_back(record);
        DriverChainEntry sink{};
        std::int32_t r = toolkit::OpenModule(kPreviewSink, &sink);
        if (r >= 0) r = toolkit::StartModule(&sink, 0, static_cast<KelWord>(record.dwPage));
        if (r < 0) {
            // The sink may have opened and then failed to start; a filled entry point tells that
            // there is something to close. The driver's next has not been changed yet, so nothing
            // needs restoring.
            if (sink.pfnEntry) toolkit::CloseModule(&sink);
            if (!lFirstFailure) lFirstFailure = r;
            continue;
        }
        self(KEL_DRV_SETNEXT, reinterpret_cast<KelWord>(&sink), 0);
        HCURSOR hOld = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
        void* pBuffer = toolkit::AllocWorkMemory(YRDFLT_WORK_BUFFER);
        if (!pBuffer) {
            if (!lFirstFailure) lFirstFailure = KEL_ERR_NOMEMORY;
        } else {
            std::fill_n(static_cast<std::uint8_t*>(pBuffer), YRDFLT_WORK_BUFFER, 0);
            // After a failure the remaining windows still get a page and a record, but the chain
            // is not run for them.
            if (!lFirstFailure) {
                lLast = toolkit::RunChain(&selfRecord, pBuffer, YRDFLT_WORK_BUFFER);
                if (lLast < 0) {
                    lFirstFailure = lLast;
                    // A run that failed leaves the levels it opened: ending them lowers the chain back
                    // to the level whose next driver is put back below.
                    for (std::uint32_t wEnd : {KEL_DRV_EZONE, KEL_DRV_EPAGE, KEL_DRV_ESTACK})
                        self(wEnd, 0, 0);
                }
            }
            toolkit::FreeWorkMemory(pBuffer);
        }
        SetCursor(hOld);
        // The host's next driver, or none if it had none, goes back before the sink closes, so the
        // driver is not left pointing at a closed module.
        self(KEL_DRV_SETNEXT, reinterpret_cast<KelWord>(hostNext.pfnEntry ? &hostNext : nullptr), 0);
        toolkit::CloseModule(&sink);
    }
    return lFirstFailure ? lFirstFailure : lLast;
}

// Overwrites the host-visible tags with preview settings, so it belongs between TagSaveValue and
// TagRestoreValue. A refused request is only logged and the others still go out; only a missing
// host record throws.
void SDKDriverBaseC::SetPreviewDefaults() {
    DriverChainEntry* pHost = GetHostRecord();
    if (!pHost) throw static_cast<int>(KEL_ERR_BADPARAM);
    auto host = [&](std::uint32_t wMessage, KelWord lParam1, KelWord lParam2) {
        const KelResult r = pHost->pfnEntry(pHost->hHandle, wMessage, lParam1, lParam2);
        if (r < 0)
            LogPrintfDefault("SetPreviewDefaults: message %u of tag %u answered %d\n", wMessage,
                             static_cast<unsigned>(lParam1 & 0xFFFF), static_cast<int>(r));
        return r;
    };
    host(KEL_TAG_SET_LONG, Param(kScanAhead), 0);
    host(KEL_TAG_SET_LONG, Param(kCompression), 1);
    std::int32_t pair[2] = {0, 1};
    // The resolution is set only if the choice request succeeded; otherwise the current one stays
    // and the 0/1 placeholder is never sent.
    if (host(KEL_CHOICE_GET_RATIONAL, Param(kXResolution, kChoiceFirst), reinterpret_cast<KelWord>(pair)) >=
        0)
        host(KEL_TAG_SET_RATIONAL, Param(kXResolution), reinterpret_cast<KelWord>(pair));
    host(KEL_TAG_SET_LONG, Param(kXPosition), 0);
    host(KEL_TAG_SET_LONG, Param(kYPosition), 0);
    for (std::uint16_t wTag : {kImageWidth, kImageLength}) {
        std::int32_t l = 0;
        if (host(KEL_CHOICE_GET_LONG, Param(wTag, kChoiceLast), reinterpret_cast<KelWord>(&l)) >= 0)
            host(KEL_TAG_SET_LONG, Param(wTag), l);
    }
}

// Saves the tag values, scans with the preview settings, restores the values, then registers the
// paint callback for the page to show. Any non-zero result drops all pages and withdraws the
// callback instead.
std::int32_t SDKDriverBaseC::PreviewScan() {
    TagSaveValue(0);
    std::int32_t r = 0;
    try {
        SetPreviewDefaults();
        r = ScanPreviewPages();
    } catch (int iCode) {
        r = iCode;
    }
    // Reached after a thrown int as well, since the catch turns it into a result code, so the
    // user's settings return on both paths.
    TagRestoreValue(0);
    DriverChainEntry* pHost = GetHostRecord();
    if (r != 0) {
        FreeWindowPages();
        if (pHost) pHost->pfnEntry(pHost->hHandle, KEL_DRV_SET_PAINT_CALLBACK, 0, 0);
        toolkit::PreviewPagesDropped(reinterpret_cast<KelWord>(GetModuleInstance()));
        if (pHost) pHost->pfnEntry(pHost->hHandle, KEL_DRV_SET_PAINT_CALLBACK, 0, 0);
        return r;
    }
    if (!m_WindowPages.empty() && pHost) {
        std::int32_t w = 0;
        if (SDKTagBaseC* pShown = FindTagByName("UIPreviewWindow")) w = pShown->GetLong(0);
        // A missing tag and a value of 0 both select window 1.
        if (w == 0) w = 1;
        // A window that was not scanned gives 0, which the callback answers with kNoPreviewPage.
        const std::uint32_t dwPage = GetWindowPageValue(w);
        pHost->pfnEntry(pHost->hHandle, KEL_DRV_SET_PAINT_CALLBACK,
                        reinterpret_cast<KelWord>(&SDKDriverBaseC::PreviewImageCallback),
                        static_cast<KelWord>(dwPage));
    }
    return r;
}

// The user data is the page handle registered by PreviewScan. It is checked against the live list
// on every call, because the pages can be freed while the caller still holds the handle.
std::int32_t KEL_CALLBACK SDKDriverBaseC::PreviewImageCallback(std::int32_t iCommand, KelWord pData,
                                                               KelWord pUserData) {
    std::int32_t result = 0;
    // KelBarrier's return value is not used, so every return in the body also assigns the captured
    // result.
    KelBarrier("PreviewImageCallback", [&]() -> KelResult {
        const std::uint32_t wCommand = static_cast<std::uint32_t>(iCommand) & 0xFFFF;
        // The high half carries the tag or view key: 0x01000003 is command 3 for tag 256, the
        // image width.
        const std::uint32_t wHigh = static_cast<std::uint32_t>(iCommand) >> 16;
        const auto dwPage = static_cast<std::uint32_t>(pUserData);
        // A page that is none of the drivers' window pages is no page.
        const bool bPage = IsLivePage(dwPage);
        switch (wCommand) {
        case 1:
            if (!bPage) return result = kNoPreviewPage;
            // NewView overwrites the shared handle, so the old view has to go first.
            FreeView();
            return result = NewView();
        // Needs no live page, so the view can be released after the pages are gone.
        case 2:
            FreeView();
            return result = 0;
        case 3: {
            if (!bPage) return result = kNoPreviewPage;
            auto* pOut = reinterpret_cast<std::int32_t*>(pData);
            if (!pOut) return result = KEL_ERR_BADPARAM;
            std::int32_t l = 0;
            if (wHigh == kImageWidth || wHigh == kImageLength) {
                result = toolkit::PageGet(dwPage, wHigh, &l);
                pOut[0] = l;
                return result;
            }
            if (wHigh == 282 || wHigh == 283) {
                result = toolkit::PageGet(dwPage, wHigh, &l);
                // The page packs two 16-bit values into one long, low half first: 0x0001012C
                // becomes 300 and 1. The caller's buffer needs room for two values here, but only
                // one for width or length.
                pOut[0] = static_cast<std::int32_t>(static_cast<std::uint32_t>(l) & 0xFFFF);
                pOut[1] = static_cast<std::int32_t>(static_cast<std::uint32_t>(l) >> 16);
                return result;
            }
            return result = KEL_ERR_NOTAG;
        }
        case 4:
            if (!bPage) return result = kNoPreviewPage;
            // Made on demand, so a set command works without a preceding command 1.
            if (!g_dwView)
                if (const std::int32_t r = NewView(); r < 0) return result = r;
            return result = toolkit::ViewSet(g_dwView, wHigh, 1, static_cast<std::int32_t>(pData));
        case 5: {
            if (!bPage) return result = kNoPreviewPage;
            // A view that cannot be made is an answer: the image then fills grey instead of keeping stale
            // pixels.
            if (!g_dwView)
                if (const std::int32_t r = NewView(); r < 0) return result = r;
            const auto* pPaint = reinterpret_cast<const std::uint32_t*>(pData);
            if (!pPaint) return result = KEL_ERR_BADPARAM;
            // Element 1 holds the device context as a 32-bit value; the blocks starting at
            // elements 2 and 6 go to DrawPage as they are.
            HDC hdc = reinterpret_cast<HDC>(static_cast<std::uintptr_t>(pPaint[1]));
            return result =
                       toolkit::DrawPage(nullptr, hdc, dwPage, g_dwView, kDrawFlags, pPaint + 2, pPaint + 6);
        }
        default:
            return result = kUnknownPaintCommand;
        }
    });
    return result;
}

// Gives null without a dialog, so a non-null result also tells the two methods below that
// m_pDialogUi can be used.
void* SDKDriverBaseC::FindPreviewControl() { return m_pDialogUi ? m_pDialogUi->FindPreviewControl() : nullptr; }

void SDKDriverBaseC::SelectColorBegin(void*, HWND) {
    void* pPreview = FindPreviewControl();
    if (!pPreview) return;
    m_pDialogUi->PreviewDropper(pPreview, true, 0);
    m_bColorSelection = 1;
    RefreshControls(1);
}

// Passes iKeep on to the dialog as the dropper is switched off; without a preview control nothing
// changes.
void SDKDriverBaseC::SelectColorEnd(int iKeep) {
    void* pPreview = FindPreviewControl();
    if (!pPreview) return;
    m_pDialogUi->PreviewDropper(pPreview, false, iKeep);
    m_bColorSelection = 1;
    RefreshControls(1);
}
