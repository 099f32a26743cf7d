/*
 * Implements the controls that show a setting's value as a picture, and one that hands its
 * messages to a procedure the module exports. The window procedures create a control object on
 * WM_CREATE and look it up again for later messages. On an icon or image list, a click or the
 * space key goes through StepOnClickOrSpace to Apply, which moves the setting on and asks for a
 * refresh; Refresh then reads the value back and picks the bitmap. The image list loads its
 * bitmaps once, on its first refresh with a setting, and Draw paints the one Refresh chose.
 */
#include "ui/controls/imagectl.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>

#include "base/winkit.h"
#include "tags/sdkchoic.h"
#include "tags/sdktags.h"
#include "ui/controls/controls.h"
#include "ui/dialogs/driverui.h"

namespace {

constexpr std::size_t kShownNameLimit = 31;
constexpr std::size_t kProcNameLimit = 259;
// A private flag of the templates in an icon's extended style: load its bitmaps transparently.
constexpr DWORD kTransparentExStyle = 0x2;
// In an icon's own style: the picture keeps its size and sits in the middle.
constexpr DWORD kCentredIcon = 0x200;
constexpr int kImageGrowth = 4;

// The dotted frame one pixel outside the control, drawn on its parent (a second drawing removes it).
void DrawFocusFrame(HWND hOuter) {
    HWND hParent = GetParent(hOuter);
    if (!hParent) return;
    RECT rc{};
    GetWindowRect(hOuter, &rc);
    // Window rectangles are in screen coordinates, while the parent's DC draws in client
    // coordinates, so both corners (two points) are converted before the rectangle is widened.
    MapWindowPoints(HWND_DESKTOP, hParent, reinterpret_cast<POINT*>(&rc), 2);
    InflateRect(&rc, 1, 1);
    HDC hdc = GetDC(hParent);
    DrawFocusRect(hdc, &rc);
    ReleaseDC(hParent, hdc);
}

bool StartsWithZero(const char* pszValue) { return pszValue && pszValue[0] == '0'; }
// Only the first character decides: "1" or "yes" turns an option on, "0" and "01" leave it off,
// and so does a missing property.
bool SetAndNotZero(const char* pszValue) { return pszValue && !StartsWithZero(pszValue); }

// Joins prefix and value into a resource name without spaces and in capitals: "Pic " and "on 2"
// give "PICON2". A null value leaves the prefix alone. The cast to unsigned char is needed because
// toupper is undefined for negative char values.
std::string PictureName(const std::string& prefix, const char* pszValue) {
    std::string name;
    for (const char* p = prefix.c_str(); *p; ++p)
        if (*p != ' ') name += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    for (const char* p = pszValue ? pszValue : ""; *p; ++p)
        if (*p != ' ') name += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    return name;
}

// The setting's owner reports a disabled setting's real choices while this lives.
class SavingScope {
public:
    explicit SavingScope(SDKTagBaseC& tag) : m_pOwner(tag.GetOwner()) {
        if (!m_pOwner) return;
        // The former state is kept and put back, rather than simply cleared, so that a scope
        // opened while a save is already running does not end that save's state.
        m_bOld = m_pOwner->IsSavingOrRestoring();
        m_pOwner->SetSavingOrRestoring(true);
    }
    ~SavingScope() {
        if (m_pOwner) m_pOwner->SetSavingOrRestoring(m_bOld);
    }
    // A copy would restore the owner's state a second time, possibly after someone else had
    // changed it.
    SavingScope(const SavingScope&) = delete;
    SavingScope& operator=(const SavingScope&) = delete;

private:
    SDKTagOwnerI* m_pOwner;
    bool m_bOld = false;
};

// Depths not listed, such as 8 or 4 bits, fall back to the image list's default colour format.
UINT ImageListDepth(int iBitsPerPixel) {
    switch (iBitsPerPixel) {
    case 16:
        return ILC_COLOR16;
    case 24:
        return ILC_COLOR24;
    case 32:
        return ILC_COLOR32;
    default:
        return ILC_COLOR;
    }
}

// Gives the colour that AddMasked treats as transparent. A bitmap can be selected into just one DC
// at a time, so the old object goes back in before the DC is deleted and the caller uses the
// bitmap again.
COLORREF TopLeftColour(HBITMAP hBitmap) {
    HDC hdc = CreateCompatibleDC(nullptr);
    HGDIOBJ hOld = SelectObject(hdc, hBitmap);
    const COLORREF c = GetPixel(hdc, 0, 0);
    SelectObject(hdc, hOld);
    DeleteDC(hdc);
    return c;
}

// Describes rows of blue, green and red bytes without a colour table. Shrunk uses it for both
// source and target, so the two buffers share row order and layout and KelShrinkBox can work on
// them directly.
BITMAPINFO Info24(int iWidth, int iHeight) {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = iWidth;
    bi.bmiHeader.biHeight = -iHeight; // top-down
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 24;
    bi.bmiHeader.biCompression = BI_RGB;
    return bi;
}

// Bytes per row, rounded up to a multiple of four as GDI requires for DIBs: a width of 5 needs 15
// bytes, and (15 + 3) & ~3 gives 16.
int Stride24(int iWidth) { return (iWidth * 3 + 3) & ~3; }

} // namespace

void KelStepToNextChoice(SDKTagBaseC& tag, std::uint32_t dwMask) {
    ChoicePtr pChoice = tag.GetChoice();
    const int iCount = pChoice ? pChoice->GetCount() : 0;
    if (iCount <= 0) return;
    // The text is copied into a string of its own, so the comparisons below do not depend on how
    // long the returned pointer stays valid while choice texts are fetched.
    const std::string current = tag.GetValueText(0, dwMask) ? tag.GetValueText(0, dwMask) : "";
    int iFound = -1;
    for (int i = 0; i < iCount && iFound < 0; ++i) {
        const char* pszChoice = tag.GetChoiceText(i, dwMask);
        if (pszChoice && current == pszChoice) iFound = i;
    }
    // With three choices, index 1 leads to 2, and index 2 wraps to 0 because 3 < 3 fails. A
    // current value that matches no choice leaves iFound at -1, which also leads to choice 0.
    const int iNext = iFound + 1 < iCount ? iFound + 1 : 0;
    const char* pszNext = tag.GetChoiceText(iNext, dwMask);
    const std::string next = pszNext ? pszNext : "";
    tag.SetFromText(next.c_str(), dwMask);
}

// Each target pixel averages the box of source pixels that falls on it. Sizes are in pixels and
// strides in bytes; the target sizes must be positive, because they are divisors.
void KelShrinkBox(const std::uint8_t* pSource, int iSourceWidth, int iSourceHeight, int iSourceStride,
                  std::uint8_t* pTarget, int iTargetWidth, int iTargetHeight, int iTargetStride) {
    for (int ty = 0; ty < iTargetHeight; ++ty) {
        const int y0 = ty * iSourceHeight / iTargetHeight;
        // Boxes meet without overlap when shrinking: 5 rows to 2 gives rows 0-1 and 2-4. The lower
        // bound of one row keeps a box from being empty, which would make n zero in the division
        // below.
        const int y1 = std::max(y0 + 1, (ty + 1) * iSourceHeight / iTargetHeight);
        for (int tx = 0; tx < iTargetWidth; ++tx) {
            const int x0 = tx * iSourceWidth / iTargetWidth;
            const int x1 = std::max(x0 + 1, (tx + 1) * iSourceWidth / iTargetWidth);
            unsigned long sum[3] = {0, 0, 0};
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x)
                    for (int c = 0; c < 3; ++c)
                        sum[c] += pSource[static_cast<std::size_t>(y) * iSourceStride + x * 3 + c];
            // Adding half the divisor before dividing rounds to nearest: a sum of 7 over 2 pixels
            // gives (7 + 1) / 2 = 4, where plain division would give 3.
            const unsigned long n = static_cast<unsigned long>((y1 - y0) * (x1 - x0));
            for (int c = 0; c < 3; ++c)
                pTarget[static_cast<std::size_t>(ty) * iTargetStride + tx * 3 + c] =
                    static_cast<std::uint8_t>((sum[c] + n / 2) / n);
        }
    }
}

// ---- What the picture controls share ----

void SDKPictureCtrlC::Apply() {
    if (!m_pTag) return;
    try {
        KelStepToNextChoice(*m_pTag, m_dwMask);
        // Other controls may depend on the setting, so the whole dialog is refreshed, this control
        // included. When the step throws, this call is skipped and the error is shown instead.
        m_pUi->RefreshControls(0);
    } catch (int iCode) {
        ShowError(iCode);
    }
}

void SDKPictureCtrlC::EnableByTag() {
    // Relies on the caller having checked m_pTag, as both Refresh methods do at their start.
    EnableBoth(m_pTag->IsEnabled() && !ScanActive() && !m_pTag->IsOutOfWindowScope());
}

void SDKPictureCtrlC::HideByTag() {
    EnableBoth(false);
    ShowBoth(false);
}

// ---- The icon ----

SDKIconC::~SDKIconC() {
    // A static control does not free the bitmap it was given through STM_SETIMAGE, so the object
    // that loaded it has to.
    if (m_hBitmap) DeleteObject(m_hBitmap);
}

void SDKIconC::Refresh() {
    if (!m_pTag) return;
    try {
        // Runs before the setting is asked whether it is shown and what its value is, so that the
        // answers below reflect whatever this call changes.
        m_pTag->OnDialogRefresh(GetParent(m_hOuter));
        if (!m_pTag->IsShown()) {
            HideByTag();
            return;
        }
        ShowBoth(true);
        const std::string name = PictureName(m_Value, m_pTag->GetValueText(0, m_dwMask));
        // The bitmap is loaded again only when the name differs from the remembered one, which
        // spares the resource load on refreshes that leave the value alone.
        if (name != m_Shown) {
            const UINT uFlags = LR_LOADMAP3DCOLORS | (m_bTransparent ? LR_LOADTRANSPARENT : 0);
            auto hNew = static_cast<HBITMAP>(m_pUi->Host().LoadModuleBitmap(name.c_str(), uFlags));
            // The new bitmap is handed to the static control before the old one is deleted, so the
            // control is not left holding a deleted handle. A failed load passes null, which
            // leaves the control without a picture.
            SendMessageA(m_hInner, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(hNew));
            m_Shown = name.substr(0, kShownNameLimit);
            if (m_hBitmap) DeleteObject(m_hBitmap);
            m_hBitmap = hNew;
        }
        EnableByTag();
    } catch (int iCode) {
        ShowError(iCode);
    }
}

// ---- The image list ----

SDKImageListC::~SDKImageListC() {
    if (m_hImages) ImageList_Destroy(m_hImages);
    if (m_hBackground) DeleteObject(m_hBackground);
}

// Option bits are only added here, not cleared. The base class parses first, and its result is
// returned unchanged, whatever picture properties were found.
bool SDKImageListC::ParseProperties(const char* pszFullText) {
    const bool bAny = SDKCustCtrlC::ParseProperties(pszFullText);
    if (SetAndNotZero(Property("mask"))) m_dwOptions |= KEL_IMGLIST_MASK;
    if (SetAndNotZero(Property("shrink"))) m_dwOptions |= KEL_IMGLIST_SHRINK;
    if (const char* pszCenter = Property("center")) {
        if (KelStartsNoCase(pszCenter, "both")) m_dwOptions |= KEL_IMGLIST_CENTER_H | KEL_IMGLIST_CENTER_V;
        if (KelStartsNoCase(pszCenter, "horizontal")) m_dwOptions |= KEL_IMGLIST_CENTER_H;
        if (KelStartsNoCase(pszCenter, "vertical")) m_dwOptions |= KEL_IMGLIST_CENTER_V;
    }
    if (const char* pszFactor = Property("shrinkfactor")) m_iShrinkFactor = std::atoi(pszFactor);
    // Clearing needs transparent pictures, so it counts only together with the mask option, which
    // must therefore be read before this test.
    if (SetAndNotZero(Property("clear")) && (m_dwOptions & KEL_IMGLIST_MASK))
        m_dwOptions |= KEL_IMGLIST_CLEAR;
    return bAny;
}

// Takes over the bitmap it is given: the caller must go on with the returned handle, which is
// either the same bitmap or a smaller one that replaces the deleted original. Where a step fails,
// the original comes back.
HBITMAP SDKImageListC::Shrunk(HBITMAP hBitmap, SIZE client) {
    BITMAP bm{};
    if (!GetObjectA(hBitmap, sizeof bm, &bm) || client.cx <= 0 || client.cy <= 0) return hBitmap;
    int cx = std::min<int>(bm.bmWidth, client.cx), cy = std::min<int>(bm.bmHeight, client.cy);
    // The factor is a percentage applied after fitting to the client area. A 200x100 picture in a
    // 100x80 area is first cut to 100x80, and a factor of 50 makes it 50x40. Factors that would
    // give zero or no reduction are ignored. Width and height are limited separately, so
    // proportions can change.
    const int cxFactor = cx * m_iShrinkFactor / 100, cyFactor = cy * m_iShrinkFactor / 100;
    if (cxFactor > 0 && cxFactor < cx && cyFactor > 0 && cyFactor < cy) {
        cx = cxFactor;
        cy = cyFactor;
    }
    if (cx == bm.bmWidth && cy == bm.bmHeight) return hBitmap;
    std::vector<std::uint8_t> source(static_cast<std::size_t>(Stride24(bm.bmWidth)) * bm.bmHeight);
    BITMAPINFO biSource = Info24(bm.bmWidth, bm.bmHeight);
    HDC hdc = GetDC(nullptr);
    const int iLines =
        GetDIBits(hdc, hBitmap, 0, static_cast<UINT>(bm.bmHeight), source.data(), &biSource, DIB_RGB_COLORS);
    ReleaseDC(nullptr, hdc);
    // A partial read would average rows that were not filled in, so the picture is then left at
    // its own size.
    if (iLines != bm.bmHeight) return hBitmap;
    BITMAPINFO biTarget = Info24(cx, cy);
    void* pBits = nullptr;
    HBITMAP hTarget = CreateDIBSection(nullptr, &biTarget, DIB_RGB_COLORS, &pBits, nullptr, 0);
    if (!hTarget) return hBitmap;
    KelShrinkBox(source.data(), bm.bmWidth, bm.bmHeight, Stride24(bm.bmWidth),
                 static_cast<std::uint8_t*>(pBits), cx, cy, Stride24(cx));
    DeleteObject(hBitmap);
    return hTarget;
}

// Collects the numbers of the choices first and loads the bitmaps afterwards, so that the number
// of choices is known when the image list is created.
void SDKImageListC::LoadImages() {
    std::vector<std::int32_t> numbers;
    {
        // The pictures are loaded once, so the list must cover the real choices even if the
        // setting is disabled at that moment. The inner block ends this state before any bitmap is
        // loaded.
        SavingScope saving(*m_pTag);
        ChoicePtr pChoice = m_pTag->GetChoice();
        const int iCount = pChoice ? pChoice->GetCount() : 0;
        for (int i = 0; i < iCount; ++i) {
            if (m_pTag->GetType() == KEL_TAG_TYPE_LONG) {
                numbers.push_back(pChoice->GetLong(i));
            } else {
                const char* pszText = m_pTag->GetChoiceText(i, m_dwMask);
                numbers.push_back(pszText ? std::atoi(pszText) : 0);
            }
        }
    }
    RECT rcClient{};
    GetClientRect(m_hOuter, &rcClient);
    const SIZE client{rcClient.right, rcClient.bottom};
    for (const std::int32_t lNumber : numbers) {
        char szName[300];
        // The name is the control's text followed by the number, so "PIC" and 12 give "PIC12";
        // spaces and letter case stay as they are.
        std::snprintf(szName, sizeof szName, "%s%d", m_Value.c_str(), static_cast<int>(lNumber));
        auto hBitmap =
            static_cast<HBITMAP>(m_pUi->Host().LoadModuleBitmap(szName, LR_CREATEDIBSECTION | LR_VGACOLOR));
        // A choice without a bitmap is left out, so m_Numbers can be shorter than the list of
        // choices.
        if (!hBitmap) continue;
        if (m_dwOptions & KEL_IMGLIST_SHRINK) hBitmap = Shrunk(hBitmap, client);
        BITMAP bm{};
        GetObjectA(hBitmap, sizeof bm, &bm);
        // The first bitmap that loads fixes the size and colour depth of the whole image list.
        // This has to come after shrinking, because the reduced size is the one to store.
        if (!m_hImages) {
            const UINT uFlags =
                ((m_dwOptions & KEL_IMGLIST_MASK) ? ILC_MASK : 0) | ImageListDepth(bm.bmBitsPixel);
            m_hImages = ImageList_Create(bm.bmWidth, bm.bmHeight, uFlags, static_cast<int>(numbers.size()),
                                         kImageGrowth);
            m_ImageSize = SIZE{bm.bmWidth, bm.bmHeight};
        }
        const int iAdded = !m_hImages ? -1
                           : (m_dwOptions & KEL_IMGLIST_MASK)
                               ? ImageList_AddMasked(m_hImages, hBitmap, TopLeftColour(hBitmap))
                               : ImageList_Add(m_hImages, hBitmap, nullptr);
        // The image list holds its own copy of the pixels, so the bitmap can go whether or not it
        // was added. The number is kept only on success, so that a position in m_Numbers matches
        // its picture's index.
        DeleteObject(hBitmap);
        if (iAdded >= 0) m_Numbers.push_back(lNumber);
    }
}

void SDKImageListC::Refresh() {
    if (!m_pTag) return;
    try {
        if (!m_bLoaded) {
            // Set before loading, so that an error thrown by LoadImages is reported once and not
            // again on every refresh.
            m_bLoaded = true;
            LoadImages();
        }
        m_pTag->OnDialogRefresh(GetParent(m_hOuter));
        if (!m_pTag->IsShown()) {
            HideByTag();
            ShowCompanions(false);
            return;
        }
        ShowBoth(true);
        const char* pszValue = m_pTag->GetValueText(0, m_dwMask);
        const std::int32_t lValue = pszValue ? std::atoi(pszValue) : 0;
        const int iCount = static_cast<int>(m_Numbers.size());
        int iFound = -1;
        // Searches from the current picture to the end, then backwards from it. With numbers 1, 2,
        // 1 and the third picture current, the value 1 keeps the third. A value without a picture
        // leaves m_iCurrent as it was.
        for (int i = m_iCurrent; i < iCount && iFound < 0; ++i)
            if (m_Numbers[static_cast<std::size_t>(i)] == lValue) iFound = i;
        // With no pictures at all the start is -1, so the loop does not run.
        for (int i = std::min(m_iCurrent, iCount - 1); i >= 0 && iFound < 0; --i)
            if (m_Numbers[static_cast<std::size_t>(i)] == lValue) iFound = i;
        if (iFound >= 0) m_iCurrent = iFound;
        InvalidateRect(m_hInner, nullptr, FALSE);
        EnableByTag();
        ShowCompanions(true);
    } catch (int iCode) {
        ShowError(iCode);
    }
}

void SDKImageListC::Draw(const DRAWITEMSTRUCT& item) {
    // Requests that only report a changed focus or selection are ignored, since the picture looks
    // the same in those states; the focus frame is drawn outside the control.
    if (!(item.itemAction & ODA_DRAWENTIRE) || !m_hImages) return;
    if (m_iCurrent < 0 || m_iCurrent >= ImageList_GetImageCount(m_hImages)) return;
    const int cxItem = item.rcItem.right - item.rcItem.left, cyItem = item.rcItem.bottom - item.rcItem.top;
    int x = item.rcItem.left, y = item.rcItem.top;
    if ((m_dwOptions & KEL_IMGLIST_CENTER_H) && m_ImageSize.cx < cxItem) x += (cxItem - m_ImageSize.cx) / 2;
    if ((m_dwOptions & KEL_IMGLIST_CENTER_V) && m_ImageSize.cy < cyItem) y += (cyItem - m_ImageSize.cy) / 2;
    // A masked picture leaves the old one visible through its transparent parts. The first drawing
    // therefore saves what lies under the picture, and a later drawing of a different picture puts
    // that back first.
    if (m_dwOptions & KEL_IMGLIST_CLEAR) {
        HDC hMem = CreateCompatibleDC(item.hDC);
        if (!m_hBackground) {
            m_hBackground = CreateCompatibleBitmap(item.hDC, m_ImageSize.cx, m_ImageSize.cy);
            HGDIOBJ hOld = SelectObject(hMem, m_hBackground);
            BitBlt(hMem, 0, 0, m_ImageSize.cx, m_ImageSize.cy, item.hDC, x, y, SRCCOPY);
            SelectObject(hMem, hOld);
        } else if (m_iLastDrawn != m_iCurrent) {
            HGDIOBJ hOld = SelectObject(hMem, m_hBackground);
            BitBlt(item.hDC, x, y, m_ImageSize.cx, m_ImageSize.cy, hMem, 0, 0, SRCCOPY);
            SelectObject(hMem, hOld);
        }
        DeleteDC(hMem);
    }
    ImageList_Draw(m_hImages, m_iCurrent, item.hDC, x, y,
                   (m_dwOptions & KEL_IMGLIST_MASK) ? ILD_TRANSPARENT : ILD_NORMAL);
    m_iLastDrawn = m_iCurrent;
}

// ---- The owner-drawn control ----

void SDKImageC::ParseText(const char* pszText) {
    const std::string text = pszText ? pszText : "";
    const std::size_t comma = text.find(',');
    const char* p = text.c_str();
    // The text has the form number, comma, procedure name: "7,DrawItem" names the procedure
    // DrawItem. Without a comma the name stays empty and FindProc finds nothing.
    m_lNumber = KelParseDecimal(p);
    m_ProcName = comma == std::string::npos ? std::string() : text.substr(comma + 1, kProcNameLimit);
}

void SDKImageC::FindProc() {
    m_pfnProc = nullptr;
    if (m_ProcName.empty()) return;
    // Exactly the name given: templates name decorated exports in full.
    m_pfnProc = reinterpret_cast<KelOwnerDrawProc>(
        GetProcAddress(m_pUi->Host().ModuleInstance(), m_ProcName.c_str()));
}

// Without a procedure the window behaves like a plain one, so callers need not check Proc() unless
// default handling would be wrong for them.
LRESULT SDKImageC::Call(UINT uMessage, WPARAM wParam, LPARAM lParam) {
    if (!m_pfnProc) return DefWindowProcA(m_hOuter, uMessage, wParam, lParam);
    return m_pfnProc(reinterpret_cast<KelWord>(m_pUi->Host().CallbackDriver()), m_lNumber, m_hOuter, uMessage,
                     wParam, lParam);
}

void SDKImageC::Refresh() {
    if (!m_hOuter) return;
    SendMessageA(m_hOuter, KEL_OWNERDRAW_REFRESH, 0, 0);
    InvalidateRect(m_hOuter, nullptr, FALSE);
}

// ---- Window procedures ----

// A click (notification 0 or 1) or the space key steps the setting; a click without a setting answers -1.
static std::optional<LRESULT> StepOnClickOrSpace(SDKPictureCtrlC& self, UINT uMessage, WPARAM wParam) {
    // For a static control 0 is a single and 1 a double click. Counting both means that two quick
    // clicks step the setting twice.
    const bool bClick = uMessage == WM_COMMAND && (HIWORD(wParam) == 0 || HIWORD(wParam) == 1);
    const bool bSpace = uMessage == WM_KEYDOWN && wParam == VK_SPACE;
    if (bClick && !self.Tag()) return -1;
    // An empty result tells the window procedure that the message is not dealt with and needs its
    // usual handling; the space key without a setting ends here too.
    if (!(bClick || bSpace) || !self.Tag()) return std::nullopt;
    self.Apply();
    return 0;
}

LRESULT CALLBACK SDKIconWndProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    return KelWindowBarrier("SDKIcon", 0, [&]() -> LRESULT {
        if (uMessage == WM_CREATE) {
            const auto* pCreate = reinterpret_cast<const CREATESTRUCTA*>(lParam);
            const bool bTransparent = (static_cast<DWORD>(pCreate->dwExStyle) & kTransparentExStyle) != 0;
            if (bTransparent)
                SetWindowLongPtrA(hWnd, GWL_EXSTYLE,
                                  GetWindowLongPtrA(hWnd, GWL_EXSTYLE) &
                                      ~static_cast<LONG_PTR>(kTransparentExStyle));
            DWORD dwInner = WS_VISIBLE | WS_TABSTOP | SS_NOTIFY | SS_BITMAP;
            if (static_cast<DWORD>(pCreate->style) & kCentredIcon)
                dwInner |= SS_CENTERIMAGE | SS_REALSIZEIMAGE;
            // The unary plus below turns this lambda into a function pointer, which gives the
            // conditional expression one type for it and nullptr.
            auto setTransparent = [](SDKIconC& icon, HWND) { icon.SetTransparent(); };
            return KelCreateControl<SDKIconC>(hWnd, wParam, lParam, "STATIC", dwInner,
                                              bTransparent ? +setTransparent : nullptr);
        }
        auto* self = static_cast<SDKIconC*>(SDKCustCtrlC::FromWindow(hWnd));
        if (!self) return DefWindowProcA(hWnd, uMessage, wParam, lParam);
        if (const auto stepped = StepOnClickOrSpace(*self, uMessage, wParam)) return *stepped;
        // Gaining and losing focus make the same call, because the second drawing erases the
        // first.
        if (uMessage == WM_SETFOCUS || uMessage == WM_KILLFOCUS) DrawFocusFrame(hWnd);
        return SDKCustCtrlC::DefWndProc(hWnd, uMessage, wParam, lParam);
    });
}

LRESULT CALLBACK SDKImageListWndProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    return KelWindowBarrier("SDKImageList", 0, [&]() -> LRESULT {
        // BS_NOTIFY makes the button report focus changes, which the frame drawing below depends
        // on.
        if (uMessage == WM_CREATE)
            return KelCreateControl<SDKImageListC>(hWnd, wParam, lParam, "BUTTON",
                                                   WS_VISIBLE | BS_OWNERDRAW | BS_NOTIFY);
        auto* self = static_cast<SDKImageListC*>(SDKCustCtrlC::FromWindow(hWnd));
        if (!self) return DefWindowProcA(hWnd, uMessage, wParam, lParam);
        if (uMessage == WM_DRAWITEM) {
            self->Draw(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
            return TRUE;
        }
        if (const auto stepped = StepOnClickOrSpace(*self, uMessage, wParam)) return *stepped;
        if (uMessage == WM_COMMAND && (HIWORD(wParam) == BN_SETFOCUS || HIWORD(wParam) == BN_KILLFOCUS))
            DrawFocusFrame(hWnd);
        return SDKCustCtrlC::DefWndProc(hWnd, uMessage, wParam, lParam);
    });
}

LRESULT CALLBACK SDKOwnerDrawWndProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    return KelWindowBarrier("SDKOwnerDraw", 0, [&]() -> LRESULT {
        if (uMessage == WM_CREATE) {
            KelDriverUi* pUi = KelCurrentUi();
            auto* self = pUi ? new (std::nothrow) SDKImageC(pUi) : nullptr;
            // Answering -1 to WM_CREATE makes the creation of the window fail.
            if (!self) return -1;
            // The control is its own inner window.
            self->Attach(hWnd, hWnd);
            if (SDKCustCtrlC::DefWndProc(hWnd, WM_CREATE, wParam, lParam) < 0) return -1;
            // The lookup uses the name that ParseText stored, so the control's text must have been
            // parsed before this point.
            self->FindProc();
            // The check keeps WM_CREATE from reaching DefWindowProcA through Call when there is no
            // procedure. The procedure's answer is ignored, so it cannot stop the window from
            // being created.
            if (self->Proc()) self->Call(WM_CREATE, wParam, lParam);
            self->Ui()->RefreshControls(1);
            return 0;
        }
        auto* self = static_cast<SDKImageC*>(SDKCustCtrlC::FromWindow(hWnd));
        if (!self) return DefWindowProcA(hWnd, uMessage, wParam, lParam);
        switch (uMessage) {
        case WM_DESTROY: {
            // The procedure hears of the end while the object still exists; its answer is kept in
            // a local because self must not be touched after the next call.
            const LRESULT r = self->Proc() ? self->Call(WM_DESTROY, wParam, lParam) : 0;
            SDKCustCtrlC::DefWndProc(hWnd, WM_DESTROY, wParam, lParam); // unlinks and frees the object
            return r;
        }
        case WM_LBUTTONDOWN:
            SetFocus(hWnd);
            self->Call(uMessage, wParam, lParam);
            return 0;
        default:
            return self->Call(uMessage, wParam, lParam);
        }
    });
}
