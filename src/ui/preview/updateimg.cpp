/*
 * Runs a preview that the user zooms by dragging a band. SDKUpdateWndProc creates the outer
 * control at WM_CREATE and sends its key messages to UpdateKeyMessage, which steps through zones
 * and hands arrow keys on to the image window. In the image, the left button draws the band and
 * the right button passes it to UpdateView, then makes the host refresh. A refresh from outside
 * lays out the control first and repaints the image only when something differs from the last
 * snapshot. The zone and sub-window numbers live in the tags, and the image copies them on
 * creation and at each refresh carried out while idle.
 */
#include "ui/preview/updateimg.h"

#include <algorithm>
#include <new>

#include "tags/sdktags.h"
#include "ui/dialogs/dialoghost.h"
#include "ui/dialogs/driverui.h"

namespace {

constexpr std::uint32_t kUpdateMaxZoom = 16384;
// Makes the dialog manager leave arrows, Tab and the other keys to this control; without it Tab
// would move the focus and never arrive as WM_CHAR.
constexpr LRESULT kUpdateDlgCode = DLGC_WANTARROWS | DLGC_WANTTAB | DLGC_WANTALLKEYS | DLGC_WANTCHARS;

// Remembered between messages because the WM_CHAR for a Tab does not say whether Shift is down.
bool g_bUpdateShift = false;
bool g_bUpdateCtrl = false;

} // namespace

// ---- The control ----

void SDKUpdateC::ParseText(const char*) { SetFlags(false, false); }

bool SDKUpdateC::MakeImage(HWND hWnd, const CREATESTRUCTA* pCreate) {
    // The image object travels as the creation parameter, so it has to exist before its window is
    // created. A failed allocation returns false with no window made.
    m_pUpdateImage = new (std::nothrow) SDKUpdateImgC(*this);
    if (!m_pUpdateImage) return false;
    const RECT& r = ImageRect();
    SetImageWindow(CreateWindowExA(0, "SDKUpdateImg", "", WS_CHILD | WS_VISIBLE | WS_HSCROLL | WS_VSCROLL,
                                   r.left, r.top, r.right - r.left, r.bottom - r.top, hWnd, pCreate->hMenu,
                                   pCreate->hInstance, m_pUpdateImage));
    return true;
}

void SDKUpdateC::MeasurePage(SDKRatC* pWidth, SDKRatC* pLength) {
    // The whole page of both sides: the largest area the settings allow.
    const KelZoneTags& t = Tags();
    // Both selections are written before the limits are read, so the last choices are those
    // offered for window 0 and sub-window 0. The previous selection is not put back here.
    KelZoneTags::SetLong(t.pWindow, 0);
    KelZoneTags::SetLong(t.pSubWindow, 0);
    *pWidth = KelZoneTags::LastRational(t.pWidthInch);
    *pLength = KelZoneTags::LastRational(t.pLengthInch);
}

void SDKUpdateC::Refresh() {
    try {
        // Layout runs even while there is no image. Snapshot comes last, so HasChanged compares
        // with the previous refresh; if Layout throws, the old snapshot stays and the next call
        // still sees the change.
        Layout(false);
        if (!m_pUpdateImage) return;
        if (HasChanged()) m_pUpdateImage->Refresh();
        Snapshot();
    } catch (int iCode) {
        ShowError(iCode);
    }
}

LRESULT SDKUpdateC::UpdateKeyMessage(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    if (uMessage == WM_KEYDOWN || uMessage == WM_KEYUP) {
        // Tracked ahead of the early return below, so the Shift state stays current even while the
        // control shows a single area.
        if (wParam == VK_SHIFT) g_bUpdateShift = uMessage == WM_KEYDOWN;
        if (wParam == VK_CONTROL) g_bUpdateCtrl = uMessage == WM_KEYDOWN;
    }
    if (!m_pUpdateImage || SingleArea()) return DefWindowProcA(hWnd, uMessage, wParam, lParam);
    if (uMessage == WM_KEYDOWN) {
        switch (wParam) {
        case VK_LEFT:
        case VK_UP:
        case VK_RIGHT:
        case VK_DOWN:
            // Step through the zones, and scroll the view by a page.
            m_pUpdateImage->Navigate(wParam == VK_RIGHT || wParam == VK_DOWN,
                                     wParam == VK_LEFT || wParam == VK_RIGHT ? 1 : 2);
            // The focus is on the outer window, so the image gets the arrow only through this call
            // and scrolls in its own WM_KEYDOWN case.
            SendMessageA(ImageWindow(), WM_KEYDOWN, wParam, lParam);
            return 0;
        case VK_DELETE:
            m_pUpdateImage->DeleteCurrent();
            return 0;
        default:
            break;
        }
    } else if (uMessage == WM_CHAR && wParam == '\t') {
        // Tab goes forward and Shift+Tab back. Mode 0 visits the neighbouring sub-window first and
        // changes zone once there is none left in that direction.
        m_pUpdateImage->Navigate(!g_bUpdateShift, 0);
        return 0;
    }
    return DefWindowProcA(hWnd, uMessage, wParam, lParam);
}

LRESULT CALLBACK SDKUpdateWndProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    return KelWindowBarrier("SDKUpdateWndProc", 0, [&]() -> LRESULT {
        if (uMessage == WM_CREATE) {
            KelDriverUi* pUi = KelCurrentUi();
            // Returning -1 from WM_CREATE makes the window creation fail.
            if (!pUi) return -1;
            auto* self = new (std::nothrow) SDKUpdateC(pUi);
            if (!self) return -1;
            self->Attach(hWnd, nullptr);
            return self->OnCreate(hWnd, lParam);
        }
        auto* self = static_cast<SDKUpdateC*>(SDKCustCtrlC::FromWindow(hWnd));
        // Windows sends some messages before WM_CREATE, when no object is attached yet; they get
        // the default handling.
        if (!self) return DefWindowProcA(hWnd, uMessage, wParam, lParam);
        switch (uMessage) {
        case WM_SETFONT:
            return 1;
        case WM_GETDLGCODE:
            return kUpdateDlgCode;
        case WM_KEYDOWN:
        case WM_KEYUP:
        case WM_CHAR:
            return self->UpdateKeyMessage(hWnd, uMessage, wParam, lParam);
        case WM_DESTROY:
            // The children go while self is still at hand; self is not touched after the base
            // handler has run.
            self->DestroyChildren();
            return SDKCustCtrlC::DefWndProc(hWnd, uMessage, wParam, lParam);
        default:
            return DefWindowProcA(hWnd, uMessage, wParam, lParam);
        }
    });
}

// ---- The image ----

void SDKUpdateImgC::Refresh() {
    // A refresh during a mouse action is dropped, so the view does not change under it.
    if (m_iState != KEL_PREVIEW_IDLE) return;
    try {
        m_iZone = KelZoneTags::Long(Tags().pWindow);
        m_iSub = KelZoneTags::Long(Tags().pSubWindow);
        UpdateView(kUpdateMaxZoom, nullptr);
        InvalidateRect(m_hWnd, nullptr, FALSE);
    } catch (int iCode) {
        ShowError(iCode);
    }
}

LRESULT SDKUpdateImgC::OnUpdateCreate(HWND hWnd) {
    m_hWnd = hWnd;
    SetScrollRange(hWnd, SB_HORZ, 1, 100, FALSE);
    SetScrollRange(hWnd, SB_VERT, 1, 100, FALSE);
    ShowScrollBar(hWnd, SB_BOTH, TRUE);
    m_hZonePen = CreatePen(PS_SOLID, 3, RGB(192, 192, 192));
    m_iZone = KelZoneTags::Long(Tags().pWindow);
    m_iSub = KelZoneTags::Long(Tags().pSubWindow);
    UpdateView(kUpdateMaxZoom, nullptr);
    return 0;
}

POINT SDKUpdateImgC::Clamped(POINT pt) const {
    RECT rc{};
    GetClientRect(m_hWnd, &rc);
    // While the mouse is captured, points outside the window arrive too. In a client area 200
    // wide, x = 250 becomes 200 and x = -5 becomes 0.
    return POINT{std::clamp<LONG>(pt.x, 0, rc.right), std::clamp<LONG>(pt.y, 0, rc.bottom)};
}

void SDKUpdateImgC::OnUpdatePaint(HWND hWnd) {
    PAINTSTRUCT ps{};
    HDC hdc = BeginPaint(hWnd, &ps);
    PaintPage(hWnd, hdc, ps);
    if (m_bBand) {
        // The corner may lie on any side of the anchor, so the edges are sorted: anchor (80, 60)
        // with corner (20, 90) gives 20, 60, 80, 90. Drawn after the page, so the frame stays on
        // top.
        const RECT band{
            std::min(m_Band.anchor.x, m_Band.corner.x), std::min(m_Band.anchor.y, m_Band.corner.y),
            std::max(m_Band.anchor.x, m_Band.corner.x), std::max(m_Band.anchor.y, m_Band.corner.y)};
        FrameRect(hdc, &band, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    }
    EndPaint(hWnd, &ps);
}

LRESULT SDKUpdateImgC::UpdateMessage(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    // The casts to short keep the sign of points left of or above the window: 0xFFFB becomes -5,
    // not 65531. The value means something only for mouse messages.
    const POINT pt{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    KelPreviewHostI* p = m_control.PreviewHost();
    const bool bCallback = p && p->PaintCallback();
    switch (uMessage) {
    case WM_PAINT:
        OnUpdatePaint(hWnd);
        return 0;
    case WM_ERASEBKGND:
        return 1;
    case WM_LBUTTONDOWN:
        if (!bCallback) return 0;
        // Keys are handled by the outer control, so it takes the focus instead of the image.
        SetFocus(m_control.Outer());
        m_Band.anchor = pt;
        m_bDragging = true;
        SetCapture(hWnd);
        return 0;
    case WM_MOUSEMOVE:
        if (!bCallback || !m_bDragging) return 0;
        m_Band.corner = Clamped(pt);
        m_bBand = true;
        InvalidateRect(hWnd, nullptr, FALSE);
        return 0;
    case WM_LBUTTONUP:
        if (!bCallback || !m_bDragging) return 0;
        m_Band.corner = Clamped(pt);
        m_bBand = true;
        m_bDragging = false;
        InvalidateRect(hWnd, nullptr, FALSE);
        ReleaseCapture();
        return 0;
    case WM_RBUTTONDOWN:
        if (!bCallback || !m_bBand) return 0;
        // The band is used before it is cleared. p cannot be null here, since bCallback is true
        // only with a host.
        UpdateView(kUpdateMaxZoom, &m_Band);
        m_bBand = false;
        p->SetForceRefresh(true);
        m_control.Ui()->RefreshControls(1);
        return 0;
    case WM_KEYDOWN:
        if (wParam == VK_LEFT || wParam == VK_RIGHT || wParam == VK_UP || wParam == VK_DOWN)
            return WindowMessage(hWnd, uMessage, wParam, lParam);
        return 0;
    case WM_HSCROLL:
    case WM_VSCROLL:
        return WindowMessage(hWnd, uMessage, wParam, lParam);
    case WM_DESTROY:
        DetachWindow(hWnd);
        return 0;
    default:
        return DefWindowProcA(hWnd, uMessage, wParam, lParam);
    }
}

LRESULT CALLBACK SDKUpdateImgWndProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    return KelImageWindowProc<SDKUpdateImgC, &SDKUpdateImgC::UpdateCreate, &SDKUpdateImgC::UpdateMessage>(
        "SDKUpdateImgWndProc", hWnd, uMessage, wParam, lParam);
}
