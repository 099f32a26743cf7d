// The window procedures of the curve and histogram controls: mouse and keys edit the selected channel's
// control points; every edit recomputes the curve and refreshes the dialog's controls.
#include <algorithm>

#include "base/winkit.h"
#include "tags/sdktags.h"
#include "ui/dialogs/driverui.h"
#include "ui/gamma/gamma.h"

namespace {

constexpr int kLastLevel = KEL_GAMMA_LEVELS - 1;
// With these flags the dialog manager hands Tab and Escape to the control as well, which is why
// Key has to do their usual work itself.
constexpr LRESULT kWantKeys = DLGC_WANTARROWS | DLGC_WANTALLKEYS;

// Shared by every curve control, as there is one mouse.
struct CurveState {
    // True from an accepted button press to the button's release; the mouse is captured for that
    // time.
    bool bDragging = false;
    // The packed coordinates of the last mouse message that Press took up, compared as a whole to
    // drop repeats.
    LPARAM lastPosition = -1;
    // Set while Press works, so that a mouse message handled during its refresh does not start a
    // second edit inside the first.
    bool bBusy = false;
    // Set by an edit and cleared by WM_PAINT. Key skips its refresh in between, so a held key does
    // not pile up redraws.
    bool bRepaintPending = false;
};
CurveState g_Curve;

// A client rectangle starts at 0, 0, so its right and bottom are the width and height.
SIZE ClientSize(HWND hWnd) {
    RECT rc{};
    GetClientRect(hWnd, &rc);
    return SIZE{rc.right, rc.bottom};
}

// The high bit tells whether the key is down at this moment.
bool ShiftDown() { return (GetAsyncKeyState(VK_SHIFT) & 0x8000) != 0; }

// BeginPaint also marks the window as painted; without it Windows would keep sending WM_PAINT. The
// clip box is read after it, so that it covers just the part to be redrawn.
LRESULT PaintControl(CGridControl& control, HWND hWnd) {
    PAINTSTRUCT ps;
    HDC hdc = BeginPaint(hWnd, &ps);
    RECT client{}, clip{};
    GetClientRect(hWnd, &client);
    GetClipBox(hdc, &clip);
    control.Paint(hWnd, hdc, client, clip);
    EndPaint(hWnd, &ps);
    return 0;
}

} // namespace

// Serves both the button press and the moves of a drag. It finds the active point, moves it,
// recomputes the curve and then refreshes the controls; the point has to be stored before the
// recompute, which reads the settings.
void CGammaManager::Press(CGammaControl& control, HWND hWnd, bool bDown, LPARAM lParam) {
    control.SetHotIndex(-1);
    if (control.IsDisplayOnly() || !m_Tags.pSelection || !EditingOn()) return;
    bool bNewPress = false;
    if (bDown) {
        // Capture is taken once per drag, so that moves outside the window and the release still
        // arrive here.
        if (!g_Curve.bDragging) {
            SetCapture(hWnd);
            bNewPress = true;
        }
        g_Curve.bDragging = true;
    }
    // Windows can send a move although the mouse has not moved; such a repeat would recompute for
    // nothing.
    if (lParam == g_Curve.lastPosition) return;
    g_Curve.lastPosition = lParam;
    if (g_Curve.bBusy) return;
    KelRestoreOnExit<bool> busy(g_Curve.bBusy, true);
    const SIZE size = ClientSize(hWnd);
    int iLevel = 0, iValue = 0;
    // The casts to short keep the sign: with the mouse captured, a position left of the window
    // arrives as 0xFFFB and must be read as -5, not 65531.
    KelGammaFromMouse(static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam)), size.cx,
                      size.cy, &iLevel, &iValue);
    int iActive = ActiveIndex();
    // A new press picks the point near the mouse. Where none is in reach, SnapToGrabber returns
    // the level itself and a new point starts there. Later moves keep the point already active.
    if (iActive == -1 || bNewPress) iActive = control.SnapToGrabber(iLevel);
    // The end points only change their value; an inner point follows the mouse and takes the place of a
    // point it is dropped on.
    if (iActive != 0 && iActive != kLastLevel) {
        // Dragging from level 100 to 104 clears 100 and writes 104. An inner point dragged onto
        // level 0 or the last level becomes the end point, and further moves then change just its
        // value.
        control.SetSelectedGrabber(iActive, -1);
        iActive = iLevel;
    }
    control.SetSelectedGrabber(iActive, iValue);
    SetActive(iActive, iValue);
    RecomputeCurve();
    m_ui.RefreshControls(1);
    InvalidateRect(hWnd, nullptr, FALSE);
    g_Curve.bRepaintPending = true;
}

void CGammaManager::Key(CGammaControl& control, HWND hWnd, WPARAM wKey, int iRepeat) {
    const int sel = Selection();
    switch (wKey) {
    case VK_TAB: {
        const int iStep = ShiftDown() ? -1 : 1;
        if (!control.IsDisplayOnly() && EditingOn()) {
            // Looks for the next point in the Tab direction. With points at 0, 90 and 255, Tab
            // goes from 0 to 90, then to 255, and then on to the next control of the dialog.
            const int iFrom = control.SnapToGrabber(ActiveIndex());
            for (int i = iFrom + iStep; i >= 0 && i <= kLastLevel; i += iStep) {
                if (GetGrabber(sel, i) == -1) continue;
                SetActive(i, GetGrabber(sel, i));
                InvalidateRect(hWnd, nullptr, FALSE);
                return;
            }
        }
        // A wParam of 1 asks for the previous control and 0 for the next one.
        SendMessageA(GetParent(hWnd), WM_NEXTDLGCTL, ShiftDown() ? 1 : 0, 0);
        return;
    }
    case VK_ESCAPE:
        // Escape reaches this control instead of the dialog, so it is passed on as Cancel.
        SendMessageA(GetParent(hWnd), WM_COMMAND, IDCANCEL, reinterpret_cast<LPARAM>(hWnd));
        return;
    case VK_LEFT:
    case VK_RIGHT:
    case VK_UP:
    case VK_DOWN:
        break;
    default:
        return;
    }
    // Without the settings of the points there is nothing to edit.
    if (control.IsDisplayOnly() || !m_Tags.pSelection || !m_Tags.pGrabbers[sel < 0 || sel > 3 ? 0 : sel])
        return;
    int iActive = control.SnapToGrabber(ActiveIndex());
    std::int32_t lValue = GetGrabber(sel, iActive);
    if (wKey == VK_LEFT || wKey == VK_RIGHT) {
        // An inner point moves: its old level is cleared and its value goes along. An end point
        // stays, and a new inner point with the same value splits off from it.
        if (iActive != 0 && iActive != kLastLevel) control.SetSelectedGrabber(iActive, -1);
        // Level 100 with Left and a repeat count of 3 gives 97; the clamp keeps large counts
        // inside the levels.
        iActive = std::clamp(iActive + (wKey == VK_LEFT ? -iRepeat : iRepeat), 0, kLastLevel);
    } else {
        lValue = wKey == VK_UP ? std::min(lValue + iRepeat, kLastLevel) : std::max(lValue - iRepeat, 0);
    }
    control.SetSelectedGrabber(iActive, lValue);
    SetActive(iActive, lValue);
    RecomputeCurve();
    if (!g_Curve.bRepaintPending) {
        m_ui.RefreshControls(1);
        InvalidateRect(hWnd, nullptr, FALSE);
        g_Curve.bRepaintPending = true;
    }
}

// After its own work most cases fall through to the default procedure; painting and the dialog
// code return their own answer.
LRESULT CGammaManager::GammaControlProc(int iControl, HWND hWnd, UINT uMessage, WPARAM wParam,
                                        LPARAM lParam) {
    // An index that belongs to the histogram fails the cast and gets the default handling too.
    auto* pControl = dynamic_cast<CGammaControl*>(GetControl(iControl));
    if (!pControl) return DefWindowProcA(hWnd, uMessage, wParam, lParam);
    CGammaControl& control = *pControl;
    // Errors are thrown as int and must not leave a window procedure, since its caller is Windows,
    // so they are shown here.
    try {
        switch (uMessage) {
        case WM_CREATE:
            control.Create();
            break;
        case WM_DESTROY:
            control.Destroy();
            break;
        case WM_SETFOCUS:
            // Gives the keyboard a point to start from: SnapToGrabber turns a missing active index
            // into level 0.
            if (!control.IsDisplayOnly() && m_Tags.pActiveIndex) {
                const int iActive = control.SnapToGrabber(ActiveIndex());
                SetActive(iActive, GetGrabber(Selection(), iActive));
                InvalidateRect(hWnd, nullptr, FALSE);
            }
            break;
        case WM_KILLFOCUS:
            if (!control.IsDisplayOnly()) InvalidateRect(hWnd, nullptr, FALSE);
            break;
        case WM_PAINT:
            PaintControl(control, hWnd);
            g_Curve.bRepaintPending = false;
            return 0;
        case WM_GETDLGCODE:
            return DefWindowProcA(hWnd, uMessage, wParam, lParam) | kWantKeys;
        case WM_MOUSEMOVE:
            if (g_Curve.bDragging && (wParam & MK_LBUTTON)) {
                Press(control, hWnd, false, lParam);
            } else if (!control.IsDisplayOnly() && m_Tags.pSelection && EditingOn()) {
                const SIZE size = ClientSize(hWnd);
                const int sel = Selection();
                // Invalidates one marker's surroundings, placed on the curve. It is called for the
                // old and the new hot level, so that a plain mouse move does not redraw the whole
                // control.
                auto marker = [&](int iLevel) {
                    const POINT p =
                        KelGammaPoint(iLevel, control.GetSoftwareGamma(sel, iLevel), size.cx, size.cy);
                    control.InvalidateMarker(hWnd, p.x, p.y);
                };
                if (control.GetHotIndex() != -1) marker(control.GetHotIndex());
                int iLevel = 0, iValue = 0;
                KelGammaFromMouse(static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam)),
                                  size.cx, size.cy, &iLevel, &iValue);
                control.SetHotIndex(control.SnapToGrabber(iLevel));
                marker(control.GetHotIndex());
            }
            break;
        case WM_LBUTTONDOWN:
            Press(control, hWnd, true, lParam);
            break;
        case WM_LBUTTONUP:
            if (g_Curve.bDragging) {
                ReleaseCapture();
                g_Curve.bDragging = false;
            }
            // Forgets the active point, so that the next press chooses afresh.
            ClearActiveGrabber();
            break;
        case WM_KEYDOWN:
            // The low word of lParam is the repeat count of the key.
            Key(control, hWnd, wParam, LOWORD(lParam));
            break;
        default:
            break;
        }
    } catch (int iCode) {
        Host().ShowError(iCode);
    }
    return DefWindowProcA(hWnd, uMessage, wParam, lParam);
}

LRESULT CGammaManager::HistogramControlProc(int iControl, HWND hWnd, UINT uMessage, WPARAM wParam,
                                            LPARAM lParam) {
    CGridControl* pControl = GetControl(iControl);
    if (!pControl) return DefWindowProcA(hWnd, uMessage, wParam, lParam);
    try {
        switch (uMessage) {
        case WM_CREATE:
            // Windows reads this result: -1 from WM_CREATE stops the window from being made.
            return pControl->Create();
        case WM_DESTROY:
            return pControl->Destroy();
        case WM_PAINT:
            return PaintControl(*pControl, hWnd);
        default:
            break;
        }
    } catch (int iCode) {
        Host().ShowError(iCode);
    }
    return DefWindowProcA(hWnd, uMessage, wParam, lParam);
}
