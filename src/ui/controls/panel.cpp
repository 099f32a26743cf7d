/*
 * Runs two cooperating windows: a dockable panel that can be shown or hidden, and the strip beside
 * it that toggles it. Creating the panel window attaches its object and reads the remembered
 * state; a click or the space bar on the strip flips the panel's flag, and the panel's Refresh
 * turns that into showing or hiding. Size and position messages of a panel trigger a new pass of
 * the sheet layout, guarded by one flag shared by all panels. Destroying the panel writes its
 * state back into a single settings value that holds the entries of several panels, so each write
 * merges with what is already there.
 */
#include "ui/controls/panel.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "base/sdkprint.h"
#include "base/winkit.h"
#include "base/settings.h"
#include "tags/sdktags.h"
#include "ui/controls/controls.h"
#include "ui/controls/valuectrls.h"
#include "ui/dialogs/driverui.h"
#include "ui/dialogs/sheetlayout.h"

namespace {

constexpr int kImageCount = 4;
// Each index is a position in the bitmap strip, handed straight to the image list by Paint, so the
// numbers must follow the order of the pictures.
constexpr int kImageRight = 0, kImageLeft = 1, kImageDown = 2, kImageUp = 3;

// One layout pass at a time: the passes move the panels, whose moves would start further passes.
bool g_bInLayout = false;

// Does nothing while the window word is still zero, that is before a layout has been stored there,
// or while a pass is already running.
void RecalcFor(HWND hPanel) {
    auto* pLayout = reinterpret_cast<CSheetLayout*>(GetWindowLongPtrA(hPanel, KEL_PANEL_WORD_LAYOUT));
    if (!pLayout || g_bInLayout) return;
    g_bInLayout = true;
    // Clears the flag on every way out of the scope; left set after an exception, it would block
    // all later layout passes.
    const KelScopeExit leave([] { g_bInLayout = false; });
    pLayout->RecalcLayout();
}

// The entries of a "PanelStatus" value; a cut or malformed tail ends the list.
std::vector<std::uint16_t> StatusEntries(const char* pszStatus) {
    // "257:2:" gives 257 and 2, meaning panel 1 open and panel 2 closed. In "257:2" the last
    // number has no colon, so only 257 is kept.
    std::vector<std::uint16_t> entries;
    for (const char* p = pszStatus ? pszStatus : ""; *p;) {
        const char* pStart = p;
        const std::int32_t lValue = KelParseDecimal(p);
        if (p == pStart || *p != ':') break;
        ++p;
        // Only the low 16 bits are kept, so a stored 65793 is read as 257.
        entries.push_back(static_cast<std::uint16_t>(lValue));
    }
    return entries;
}

// Ends each entry with a colon, the last one too, because StatusEntries drops an entry without it.
// An empty list gives an empty string.
std::string StatusText(const std::vector<std::uint16_t>& entries) {
    std::string text;
    for (const std::uint16_t w : entries)
        text += std::to_string(w) + ":";
    return text;
}

// The settings section is named after the module; a result of 0 counts as success.
bool SectionOfModule(char (&szSection)[MAX_PATH]) { return GetModuleBaseName(szSection) == 0; }

} // namespace

// The first matching entry decides. Only the low byte of the id is compared, so ids 1 and 257
// share an entry, and any non-zero second byte counts as open.
std::optional<bool> KelPanelStatusOpen(const char* pszStatus, int iPanelId) {
    for (const std::uint16_t w : StatusEntries(pszStatus))
        if ((w & 0xFF) == (iPanelId & 0xFF)) return (w >> 8) != 0;
    return std::nullopt;
}

std::string KelPanelStatusWith(const char* pszStatus, int iPanelId, bool bOpen) {
    // Panel 5 becomes 261 (0x105) when open and 5 when closed.
    const auto own = static_cast<std::uint16_t>((bOpen ? 0x100 : 0) + (iPanelId & 0xFF));
    std::vector<std::uint16_t> entries = StatusEntries(pszStatus);
    bool bFound = false;
    // Goes through the whole list instead of stopping at the first match, so duplicate entries of
    // this panel cannot disagree afterwards.
    for (std::uint16_t& w : entries) {
        if ((w & 0xFF) != (iPanelId & 0xFF)) continue;
        w = own;
        bFound = true;
    }
    if (!bFound) entries.push_back(own);
    // A value cut by the reader would lose its last entry or read part of it as another panel's.
    while (StatusText(entries).size() > KEL_PANEL_STATUS_LIMIT) {
        // Looks for the oldest entry that differs from this panel's own. Entries of open panels
        // take four characters each, such as "257:", so 31 of them fill 124 characters and a 32nd
        // would make 128, which pushes one out at the front.
        auto it = entries.begin();
        while (it != entries.end() && *it == own)
            ++it;
        // Only this panel's own entries remain. Without this exit the next line would erase the
        // end iterator.
        if (it == entries.end()) break;
        entries.erase(it);
    }
    return StatusText(entries);
}

SDKDialogPanelC* KelPanelOf(HWND hWnd) {
    if (!hWnd) return nullptr;
    // Starts empty so that a failed GetClassNameA, as for a window already destroyed, matches no
    // class.
    char szClass[64] = "";
    GetClassNameA(hWnd, szClass, sizeof szClass);
    // The class has to be checked before the cast: other controls also keep an SDKCustCtrlC
    // object, and treating one as a panel would be undefined behaviour.
    if (!KelEqualNoCase(szClass, KEL_PANEL_CLASS)) return nullptr;
    return static_cast<SDKDialogPanelC*>(SDKCustCtrlC::FromWindow(hWnd));
}

// ---- The panel ----

void SDKDialogPanelC::BeginCreation(const KelPanelRequest& request, int iPanelId, std::uint32_t dwSideFlags) {
    m_Request = request;
    m_iPanelId = iPanelId;
    m_dwSideFlags = dwSideFlags;
    char szSection[MAX_PATH] = "";
    // A panel with id 0 has no remembered state, here or in StoreState, and keeps the default of
    // m_bOpen, which is open.
    if (m_iPanelId == 0 || !SectionOfModule(szSection)) return;
    char szStatus[KEL_PANEL_STATUS_LIMIT + 1] = "";
    SettingsGetString(szSection, KEL_PANEL_STATUS_KEY, "", szStatus, sizeof szStatus);
    // Without an entry the flag also stays at its default.
    if (const std::optional<bool> bOpen = KelPanelStatusOpen(szStatus, m_iPanelId)) m_bOpen = *bOpen;
}

bool SDKDialogPanelC::IsOpen() {
    if (!m_pTag) return m_bOpen;
    try {
        switch (m_pTag->GetType()) {
        case KEL_TAG_TYPE_ASCII: {
            const char* pszText = m_pTag->GetAscii();
            // A null text and an empty text both mean closed.
            return pszText && *pszText;
        }
        case KEL_TAG_TYPE_LONG:
            return m_pTag->GetLong(0) != 0;
        case KEL_TAG_TYPE_RATIONAL:
            // Open on a value other than zero, as for a long setting.
            return m_pTag->GetRational(0).Numerator() != 0;
        default:
            // A setting of any other type leaves the panel open.
            return true;
        }
    } catch (int iCode) {
        LogPrintfDefault("SDKDialogPanel %d: the setting \"%s\" could not be read (%d)\n", m_iPanelId,
                         m_TagName.c_str(), iCode);
        // A failed read falls back to the panel's own flag, so Refresh still gets an answer.
        return m_bOpen;
    }
}

void SDKDialogPanelC::Refresh() {
    if (!m_hOuter) return;
    const int iOpen = IsOpen() ? 1 : 0;
    // Skips the redraw when nothing changed. Until MarkShown has been called, each refresh goes
    // through, even with an unchanged state.
    if (iOpen == m_iLastShown && m_bShown) return;
    m_iLastShown = iOpen;
    // SW_SHOWNA shows the panel without activating it, so opening it does not take activation from
    // the window in use.
    ShowWindow(m_hOuter, iOpen ? SW_SHOWNA : SW_HIDE);
    RedrawWindow(m_hOuter, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

void SDKDialogPanelC::Toggle(bool bRefresh) {
    // For a panel bound to a setting this changes only the flag: IsOpen goes by the setting as
    // long as that can be read.
    m_bOpen = !m_bOpen;
    if (bRefresh) Refresh();
}

void SDKDialogPanelC::StoreState() {
    if (m_iPanelId == 0 || !m_bCreated) return;
    char szSection[MAX_PATH] = "";
    if (!SectionOfModule(szSection)) return;
    char szStatus[KEL_PANEL_STATUS_LIMIT + 1] = "";
    // Reads the value again instead of keeping the one from BeginCreation, since other panels may
    // have written their entries in the meantime.
    SettingsGetString(szSection, KEL_PANEL_STATUS_KEY, "", szStatus, sizeof szStatus);
    try {
        SettingsWriteString(szSection, KEL_PANEL_STATUS_KEY,
                            KelPanelStatusWith(szStatus, m_iPanelId, m_bOpen).c_str());
    } catch (int) {
        // The writer has logged it; the panel opens as before next time.
    }
}

// ---- The bar ----

SDKDialogPanelBarC::~SDKDialogPanelBarC() {
    if (m_hImages) KelImageListDestroy(m_hImages);
}

// Looks the object up from the window handle on each call. A stored pointer would dangle once the
// panel's WM_DESTROY has freed the object.
SDKDialogPanelC* SDKDialogPanelBarC::Panel() const { return KelPanelOf(m_hPanel); }

// The arrow shows which way the panel's edge would move: a left panel gets the left arrow while
// open and the right arrow while closed. Without a panel object the side counts as left.
int SDKDialogPanelBarC::ImageIndex() const {
    const SDKDialogPanelC* pPanel = Panel();
    const std::uint32_t side = pPanel ? pPanel->Side() : KEL_PANEL_LEFT;
    // Tests the panel's own style bit, not IsWindowVisible, which would also report false while a
    // parent is hidden.
    const bool bVisible = m_hPanel && (GetWindowLongA(m_hPanel, GWL_STYLE) & WS_VISIBLE);
    switch (side) {
    case KEL_PANEL_LEFT:
        return bVisible ? kImageLeft : kImageRight;
    case KEL_PANEL_RIGHT:
        return bVisible ? kImageRight : kImageLeft;
    case KEL_PANEL_TOP:
        return bVisible ? kImageUp : kImageDown;
    default:
        return bVisible ? kImageDown : kImageUp;
    }
}

void SDKDialogPanelBarC::LoadImages() {
    // Called from each Paint, but the loading is tried only once; after a failure the bar goes on
    // without a picture.
    if (m_bImagesTried) return;
    m_bImagesTried = true;
    HMODULE hLibrary = m_pUi ? m_pUi->Host().ImageLibrary() : nullptr;
    if (!hLibrary) return;
    auto hBitmap = static_cast<HBITMAP>(
        LoadImageA(hLibrary, KEL_PANEL_BUTTONS_BITMAP, IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    if (!hBitmap) return;
    BITMAP bm{};
    // The image height comes from the bitmap, while the width of each picture is fixed.
    GetObjectA(hBitmap, sizeof bm, &bm);
    m_hImages =
        KelImageListCreate(KEL_PANEL_BUTTON_SIZE, bm.bmHeight, ILC_COLOR24 | ILC_MASK, kImageCount, 0);
    if (m_hImages) KelImageListAddMasked(m_hImages, hBitmap, KEL_PANEL_BUTTON_MASK);
    // The bitmap was only needed to fill the list, so it is released even if the list could not be
    // created.
    DeleteObject(hBitmap);
}

void SDKDialogPanelBarC::Paint(HDC hdc, const RECT& paint) {
    LoadImages();
    RECT client{};
    GetClientRect(m_hOuter, &client);
    const int iImage = ImageIndex();
    // A bitmap with fewer pictures than expected leaves out the missing ones instead of drawing
    // with an index out of range.
    if (m_hImages && iImage < KelImageListCount(m_hImages)) {
        int x = 0, y = 0;
        if (iImage == kImageDown || iImage == kImageUp) {
            // Across a top or bottom bar the picture sits in the middle of the tab control.
            RECT area = client;
            HWND hFrame = GetParent(m_hOuter);
            if (HWND hTab = hFrame ? FindWindowExA(hFrame, nullptr, WC_TABCONTROLA, nullptr) : nullptr) {
                GetWindowRect(hTab, &area);
                // A RECT has the layout of two POINTs, so both corners are converted from screen
                // to bar coordinates in one call.
                MapWindowPoints(nullptr, m_hOuter, reinterpret_cast<POINT*>(&area), 2);
            }
            // With a tab control from 10 to 210 the picture starts at 10 + (200 - 18) / 2 = 101.
            x = area.left + (area.right - area.left - KEL_PANEL_BUTTON_SIZE) / 2;
        } else {
            y = (client.bottom - KEL_PANEL_BUTTON_SIZE) / 2;
        }
        const RECT image{x, y, x + KEL_PANEL_BUTTON_SIZE, y + KEL_PANEL_BUTTON_SIZE};
        RECT visible{};
        if (IntersectRect(&visible, &image, &paint)) KelImageListDraw(m_hImages, iImage, hdc, x, y);
    }
    if (m_bFocused) DrawFocusRect(hdc, &client);
}

// DrawFocusRect works by XOR, so the same call draws the frame and, the second time, removes it.
void SDKDialogPanelBarC::DrawFocus() {
    RECT client{};
    GetClientRect(m_hOuter, &client);
    HDC hdc = GetDC(m_hOuter);
    DrawFocusRect(hdc, &client);
    ReleaseDC(m_hOuter, hdc);
}

void SDKDialogPanelBarC::SetFocused(bool bFocused) {
    // Keeps the XOR calls in step with the state: drawing twice for the same state would wipe the
    // frame out.
    if (m_bFocused == bFocused) return;
    m_bFocused = bFocused;
    DrawFocus();
}

void SDKDialogPanelBarC::Toggle() {
    SDKDialogPanelC* pPanel = Panel();
    if (!pPanel) return;
    pPanel->Toggle(true);
    if (HWND hFrame = GetParent(m_hOuter)) InvalidateRect(hFrame, nullptr, TRUE);
    // Asks for the background to be erased first, because a focus frame drawn over its old pixels
    // would cancel itself.
    InvalidateRect(m_hOuter, nullptr, TRUE);
}

// ---- Window procedures ----

LRESULT CALLBACK SDKDialogPanelWndProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    return KelWindowBarrier("SDKDialogPanel", 0, [&]() -> LRESULT {
        if (uMessage == WM_CREATE) {
            const auto* pCreate = reinterpret_cast<const CREATESTRUCTA*>(lParam);
            const auto* pNode = pCreate ? static_cast<const KelPanelNode*>(pCreate->lpCreateParams) : nullptr;
            KelDriverUi* pUi = KelCurrentUi();
            auto* self = pUi ? new (std::nothrow) SDKDialogPanelC(pUi) : nullptr;
            if (!self) return -1;
            // The panel is its own inner window: its children are the template's items.
            self->Attach(hWnd, hWnd);
            // The layout passes a node as the creation parameter. A panel created without one uses
            // its control id as panel id, an empty request and side flags of 0.
            if (pNode)
                self->BeginCreation(pNode->request, pNode->iId, pNode->dwSideFlags);
            else
                self->BeginCreation(KelPanelRequest{}, GetDlgCtrlID(hWnd), 0);
            if (SDKCustCtrlC::DefWndProc(hWnd, WM_CREATE, wParam, lParam) < 0) return -1;
            self->FinishCreation();
            return 0;
        }
        auto* self = static_cast<SDKDialogPanelC*>(SDKCustCtrlC::FromWindow(hWnd));
        // Messages such as WM_NCCREATE arrive before WM_CREATE has attached an object.
        if (!self) return DefWindowProcA(hWnd, uMessage, wParam, lParam);
        switch (uMessage) {
        case WM_SIZE: {
            const LRESULT r = DefWindowProcA(hWnd, uMessage, wParam, lParam);
            RecalcFor(hWnd);
            return r;
        }
        case WM_WINDOWPOSCHANGING: {
            const LRESULT r = DefWindowProcA(hWnd, uMessage, wParam, lParam);
            RecalcFor(hWnd);
            return r;
        }
        // DefWindowProcA answers this message by sending WM_SIZE, which is how a resize reaches
        // the case above.
        case WM_WINDOWPOSCHANGED:
            // The panel is its own inner window: nothing follows its size.
            return DefWindowProcA(hWnd, uMessage, wParam, lParam);
        case WM_DESTROY: {
            // Must come before the default handling below, which frees the object.
            self->StoreState();
            // The panel window owns this copy of the template name. Deleting a null word is
            // harmless, and the word is cleared so that nothing finds the freed string.
            delete reinterpret_cast<std::string*>(GetWindowLongPtrA(hWnd, KEL_PANEL_WORD_TEMPLATE));
            SetWindowLongPtrA(hWnd, KEL_PANEL_WORD_TEMPLATE, 0);
            return SDKCustCtrlC::DefWndProc(hWnd, WM_DESTROY, wParam, lParam); // unlinks and frees the object
        }
        default:
            return DefWindowProcA(hWnd, uMessage, wParam, lParam);
        }
    });
}

LRESULT CALLBACK SDKPanelBarWndProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    return KelWindowBarrier("SDKPanelBar", 0, [&]() -> LRESULT {
        if (uMessage == WM_CREATE) {
            const auto* pCreate = reinterpret_cast<const CREATESTRUCTA*>(lParam);
            KelDriverUi* pUi = KelCurrentUi();
            auto* self = pUi ? new (std::nothrow) SDKDialogPanelBarC(pUi) : nullptr;
            if (!self) return -1;
            self->Attach(hWnd, hWnd);
            // The creation parameter is the panel's window handle itself, not a structure.
            self->SetPanel(pCreate ? static_cast<HWND>(pCreate->lpCreateParams) : nullptr);
            return SDKCustCtrlC::DefWndProc(hWnd, WM_CREATE, wParam, lParam) < 0 ? -1 : 0;
        }
        auto* self = static_cast<SDKDialogPanelBarC*>(SDKCustCtrlC::FromWindow(hWnd));
        if (!self) return DefWindowProcA(hWnd, uMessage, wParam, lParam);
        switch (uMessage) {
        case WM_PAINT: {
            PAINTSTRUCT ps{};
            HDC hdc = BeginPaint(hWnd, &ps);
            self->Paint(hdc, ps.rcPaint);
            EndPaint(hWnd, &ps);
            return 0;
        }
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
            self->SetFocused(uMessage == WM_SETFOCUS);
            return DefWindowProcA(hWnd, uMessage, wParam, lParam);
        case WM_LBUTTONDOWN:
            self->Toggle();
            return 0;
        case WM_KEYDOWN:
            // Other keys leave the switch and get the default handling.
            if (wParam != VK_SPACE) break;
            self->Toggle();
            return 0;
        case WM_SETCURSOR:
            SetCursor(LoadCursor(nullptr, IDC_HAND));
            // TRUE ends the cursor handling; otherwise the default handling could replace the hand
            // with the class cursor.
            return TRUE;
        case WM_DESTROY:
            return SDKCustCtrlC::DefWndProc(hWnd, WM_DESTROY, wParam, lParam);
        default:
            break;
        }
        return DefWindowProcA(hWnd, uMessage, wParam, lParam);
    });
}
