// The hot link, the colour swatch and the timer.
#include <cstdlib>
#include <string>

#include "base/sdkprint.h"
#include "tags/sdktags.h"
#include "ui/controls/actionctrls.h"

namespace {

constexpr COLORREF kLinkColor = RGB(0, 0, 128);
// Longest link target kept, and also the longest caption Refresh reads back, whose buffer adds one
// byte for the terminator.
constexpr std::size_t kTargetLimit = 1023;
constexpr UINT_PTR kTimerId = 1;
constexpr std::uint32_t kSlowInterval = 10000;

// Shared by every timer control: one tick at a time, slowed down during a scan, no second box.
bool g_bTimerBusy = false;
// Set by the first timer that ticks during a scan and cleared by the first that ticks after it.
// The others tell from their own m_dwCurrent whether they still have to slow down.
bool g_bTimerSlow = false;
bool g_bTimerInError = false;

// The colour dialog's custom colours, kept for the module's life.
COLORREF g_aCustomColors[16] = {};

} // namespace

// ---- Hot link ----

SDKHotLinkC::SDKHotLinkC(KelDriverUi* pUi) : SDKCustCtrlC(pUi) { m_TextColor = kLinkColor; }

SDKHotLinkC::~SDKHotLinkC() {
    if (m_hUnderlined) DeleteObject(m_hUnderlined);
}

// Splits at the first comma only: "Help,a,b" gives the tag name "Help" and the target "a,b".
// Without a comma the whole text is the tag name and the target stays as it was.
void SDKHotLinkC::ParseText(const char* pszText) {
    const std::string text = pszText ? pszText : "";
    const std::size_t comma = text.find(',');
    m_TagName = text.substr(0, comma);
    if (comma != std::string::npos) m_Target = text.substr(comma + 1, kTargetLimit);
}

void SDKHotLinkC::FinishCreation() {
    if (!m_pTag) return;
    SetBothTexts(m_pTag->GetValueText(0, m_dwMask));
    if (!m_pTag->IsShown()) {
        EnableBoth(false);
        ShowBoth(false);
    }
}

void SDKHotLinkC::Refresh() {
    if (!m_pTag) return;
    try {
        UpdateColors();
        if (!m_pTag->IsShown()) {
            if (IsWindowVisible(m_hOuter)) ShowBoth(false);
            ShowCompanions(false);
            return;
        }
        ShowBoth(true);
        const bool bEnabled = m_pTag->IsEnabled();
        char szText[kTargetLimit + 1] = "";
        GetWindowTextA(m_hInner, szText, sizeof szText);
        const char* pszValue = m_pTag->GetValueText(0, m_dwMask);
        // Writes the caption only when the text or the enabled state has changed, which spares the
        // window a repaint at each refresh. A null value counts as empty text.
        if (std::string(szText) != (pszValue ? pszValue : "") || bEnabled != m_bWasEnabled)
            SetBothTexts(pszValue ? pszValue : "");
        m_bWasEnabled = bEnabled;
        EnableBoth(bEnabled && !ScanActive() && !OutOfWindowScope());
        ShowCompanions(true);
    } catch (int iCode) {
        ShowError(iCode);
    }
}

LRESULT SDKHotLinkC::Handle(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    switch (uMessage) {
    case WM_SETCURSOR:
        // The base goes first so that the hand set afterwards is the cursor that stays; TRUE ends
        // the processing of the message.
        SDKCustCtrlC::DefWndProc(hWnd, uMessage, wParam, lParam);
        SetCursor(LoadCursorA(nullptr, MAKEINTRESOURCEA(32649))); // IDC_HAND
        return TRUE;
    case WM_SETFONT: {
        const LRESULT r = SDKCustCtrlC::DefWndProc(hWnd, uMessage, wParam, lParam);
        // The underlined font is made once, from the font found at the first WM_SETFONT. Later
        // ones only have it selected again, so a different font sent afterwards doesn't change the
        // link's look. The destructor deletes it.
        if (!m_hUnderlined) {
            LOGFONTA lf{};
            HFONT hFont = reinterpret_cast<HFONT>(SendMessageA(m_hInner, WM_GETFONT, 0, 0));
            // A control that still uses the system font answers WM_GETFONT with null; the default
            // GUI font then serves as the pattern.
            if (!hFont || !GetObjectA(hFont, sizeof lf, &lf))
                GetObjectA(GetStockObject(DEFAULT_GUI_FONT), sizeof lf, &lf);
            lf.lfUnderline = TRUE;
            m_hUnderlined = CreateFontIndirectA(&lf);
        }
        if (m_hUnderlined) SendMessageA(m_hInner, WM_SETFONT, reinterpret_cast<WPARAM>(m_hUnderlined), TRUE);
        return r;
    }
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
        return KelColorAnswer(*this, hWnd, uMessage, wParam, lParam);
    case WM_LBUTTONDOWN:
        // Opens on the press of the button, not its release. An empty target opens nothing, but
        // the base still gets the message.
        if (!m_Target.empty()) m_pUi->Host().OpenLink(m_Target.c_str());
        return SDKCustCtrlC::DefWndProc(hWnd, uMessage, wParam, lParam);
    default:
        return SDKCustCtrlC::DefWndProc(hWnd, uMessage, wParam, lParam);
    }
}

LRESULT CALLBACK SDKHotLinkWndProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    return KelClassProc<SDKHotLinkC>("SDKHotLink", hWnd, uMessage, wParam, lParam, [&]() -> LRESULT {
        const auto* pCreate = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        const DWORD dwStyle = static_cast<DWORD>(pCreate->style) | WS_CHILD | WS_VISIBLE | WS_TABSTOP;
        return KelCreateControl<SDKHotLinkC>(hWnd, wParam, lParam, "STATIC", dwStyle);
    });
}

// ---- Colour swatch ----

void SDKCustomColorC::Refresh() {
    if (!m_pTag) return;
    try {
        // A scan does not lock the colour: it is the preview's, not the scan's.
        if (!m_pTag->IsShown()) {
            HideWithCompanions();
            return;
        }
        ShowBoth(true);
        EnableBoth(m_pTag->IsEnabled() && !OutOfWindowScope());
        ShowCompanions(true);
        // The swatch is owner-drawn, so a new colour shows only once the window is painted again.
        InvalidateRect(m_hInner, nullptr, TRUE);
    } catch (int iCode) {
        ShowError(iCode);
    }
}

void SDKCustomColorC::Draw(const DRAWITEMSTRUCT& d) {
    if (!m_pTag || !m_pTag->IsShown()) return;
    RECT rc = d.rcItem;
    // A request that concerns the focus alone leaves the face and the colour untouched.
    if (d.itemAction & ODA_DRAWENTIRE || d.itemAction & ODA_SELECT) {
        // Room for the button frame; the plain outline of a disabled swatch needs just 1. A 40 x
        // 20 button thus shows 32 x 12 of colour when enabled and 38 x 18 when disabled.
        int iInset = 4;
        if (!m_pTag->IsEnabled() || OutOfWindowScope()) {
            Rectangle(d.hDC, rc.left, rc.top, rc.right, rc.bottom);
            iInset = 1;
        } else {
            UINT uState = DFCS_BUTTONPUSH;
            if (d.itemState & ODS_SELECTED) uState |= DFCS_PUSHED;
            if (d.itemState & ODS_DISABLED) uState |= DFCS_INACTIVE;
            DrawFrameControl(d.hDC, &rc, DFC_BUTTON, uState);
        }
        RECT rcColor = rc;
        InflateRect(&rcColor, -iInset, -iInset);
        // Keeps the three colour bytes. A nonzero top byte would make GDI read the value as a
        // palette reference instead of plain RGB.
        const COLORREF color = static_cast<COLORREF>(m_pTag->GetLong(0)) & 0xFFFFFF;
        HBRUSH hBrush = CreateSolidBrush(color);
        FillRect(d.hDC, &rcColor, hBrush);
        DeleteObject(hBrush);
    }
    if (d.itemState & ODS_FOCUS) {
        RECT rcFocus = rc;
        InflateRect(&rcFocus, -3, -3);
        DrawFocusRect(d.hDC, &rcFocus);
    }
}

// Needs a tag, which Handle checks before the call. A setting that implements IChooseColor gets
// the dialog's structure before it opens, and again after it closes.
void SDKCustomColorC::Choose() {
    if (!m_pTag->IsShown() || !m_pTag->IsEnabled()) return;
    CHOOSECOLORA cc{};
    cc.lStructSize = sizeof cc;
    cc.hwndOwner = m_hInner;
    cc.rgbResult = static_cast<COLORREF>(m_pTag->GetLong(0));
    cc.lpCustColors = g_aCustomColors;
    cc.Flags = CC_RGBINIT;
    auto* pChooser = dynamic_cast<IChooseColor*>(m_pTag);
    if (pChooser) pChooser->BeforeChooseColor(&cc);
    if (KelChooseColor(&cc)) {
        // Runs before the value is stored, so a change the setting makes to rgbResult here is what
        // SetLong receives.
        if (pChooser) pChooser->AfterChooseColorOk(&cc);
        m_pTag->SetLong(0, static_cast<std::int32_t>(cc.rgbResult));
        Refresh();
    } else if (pChooser) {
        pChooser->AfterChooseColorCancel(&cc);
    }
}

LRESULT SDKCustomColorC::Handle(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    switch (uMessage) {
    case WM_DRAWITEM:
        Draw(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
        return TRUE;
    case WM_COMMAND:
        if (m_pTag && HIWORD(wParam) == BN_CLICKED) {
            try {
                Choose();
            } catch (int iCode) {
                ShowError(iCode);
            }
        }
        return SDKCustCtrlC::DefWndProc(hWnd, uMessage, wParam, lParam);
    default:
        return SDKCustCtrlC::DefWndProc(hWnd, uMessage, wParam, lParam);
    }
}

LRESULT CALLBACK SDKCustomColorWndProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    return KelClassProc<SDKCustomColorC>("SDKCustomColor", hWnd, uMessage, wParam, lParam, [&]() -> LRESULT {
        const auto* pCreate = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        // The type bits are cleared first because button types are numbers, not flags: type 5
        // combined with BS_OWNERDRAW (11) would give 15, another type.
        const DWORD dwStyle =
            (static_cast<DWORD>(pCreate->style) & ~0xFu) | BS_OWNERDRAW | WS_CHILD | WS_VISIBLE | WS_TABSTOP;
        return KelCreateControl<SDKCustomColorC>(hWnd, wParam, lParam, "BUTTON", dwStyle);
    });
}

// ---- Timer ----

void SDKTimerC::ParseText(const char* pszText) {
    // Text that isn't a number gives 0, and zero or a negative number keeps the interval already
    // set, 1000 ms by default.
    const int i = pszText ? std::atoi(pszText) : 0;
    m_dwInterval = i > 0 ? static_cast<std::uint32_t>(i) : m_dwInterval;
}

void SDKTimerC::Restart(std::uint32_t dwInterval) {
    m_dwCurrent = dwInterval;
    // Setting a timer with the same window and id replaces the running one, so no KillTimer is
    // needed to change the interval.
    SetTimer(m_hOuter, kTimerId, dwInterval, nullptr);
}

void SDKTimerC::FinishCreation() { Restart(m_dwInterval); }

// Runs the host's hook and refreshes the dialog, unless a scan is active. A scan only stretches
// the interval to 10 seconds, and the first tick after it restores the interval without calling
// the hook; the hook follows on the next tick.
void SDKTimerC::Tick() {
    // The hook may let messages through, for instance from a modal box, and another timer control
    // could then tick in the middle of it.
    if (g_bTimerBusy) return;
    KelDialogHostI& host = m_pUi->Host();
    if (host.IsScanActive()) {
        if (!g_bTimerSlow) {
            g_bTimerSlow = true;
            Restart(kSlowInterval);
        } else if (m_dwCurrent != kSlowInterval) {
            // Another control has already set the shared flag, but this one still runs at its own
            // interval.
            Restart(kSlowInterval);
        }
        return;
    }
    if (g_bTimerSlow) {
        g_bTimerSlow = false;
        Restart(m_dwInterval);
        return;
    }
    if (g_bTimerInError) return;
    g_bTimerBusy = true;
    // Stopped during the work and restarted after it, so the full interval lies between the end of
    // one run and the next tick.
    KillTimer(m_hOuter, kTimerId);
    try {
        host.TimerHook();
        m_pUi->TimerRefresh();
    } catch (int iCode) {
        // Released and restarted before the error box opens: ticks that arrive meanwhile can still
        // slow down for a scan, while g_bTimerInError keeps them from the hook and from a second
        // box.
        g_bTimerBusy = false;
        Restart(m_dwInterval);
        g_bTimerInError = true;
        host.ShowError(iCode);
        g_bTimerInError = false;
        return;
    }
    g_bTimerBusy = false;
    Restart(m_dwInterval);
}

LRESULT SDKTimerC::Handle(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    switch (uMessage) {
    case WM_TIMER:
        if (wParam == kTimerId) Tick();
        return 0;
    case WM_DESTROY:
        KillTimer(hWnd, kTimerId);
        return SDKCustCtrlC::DefWndProc(hWnd, uMessage, wParam, lParam);
    default:
        return SDKCustCtrlC::DefWndProc(hWnd, uMessage, wParam, lParam);
    }
}

LRESULT CALLBACK SDKTimerWndProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    return KelClassProc<SDKTimerC>("SDKTimer", hWnd, uMessage, wParam, lParam, [&]() -> LRESULT {
        // The template's style is ignored; without WS_VISIBLE the control never shows when
        // created.
        return KelCreateControl<SDKTimerC>(hWnd, wParam, lParam, "STATIC", WS_CHILD);
    });
}
