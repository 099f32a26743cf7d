/*
 * Runs two dialog controls and the animation window they can host. On WM_CREATE each control
 * builds an inner window, then passes it the address of a frame array with KEL_ANIMATE_SET_FRAMES;
 * the certification control does so only when its mark is certified and otherwise shows a framed
 * notice. The animation window keeps its state in GWLP_USERDATA from WM_CREATE to WM_DESTROY,
 * where a timer advances the frame index and WM_PAINT draws the current frame. The frames are
 * borrowed, so the array must outlive their use by the window.
 */
#include "ui/badge/badge.h"

#include <memory>
#include <new>

#include "base/sdkprint.h"
#include "tags/sdktags.h"
#include "ui/badge/certmark.h"
#include "ui/badge/frames.h"
#include "ui/controls/controls.h"
#include "ui/dialogs/driverui.h"

namespace {

// Used as a mask: of the control's own style only these bits reach the inner window, so a border,
// for instance, is not drawn twice.
constexpr DWORD kChildBits = WS_CHILD | WS_VISIBLE | WS_GROUP; // 0x50020000
constexpr UINT_PTR kTimer = 1;
constexpr std::size_t kModulePathLimit = 260;

// State of one animation window, allocated on WM_CREATE and deleted on WM_DESTROY. A uTimer of 0
// means that no timer runs; pFrames points to the sender's array, not to a copy.
struct AnimationState {
    int iCurrent = 0;
    int iCount = 0;
    UINT_PTR uTimer = 0;
    const std::uint8_t* const* pFrames = nullptr;
};

// Null before WM_CREATE has stored the state and after WM_DESTROY has cleared it, so callers test
// the result.
AnimationState* StateOf(HWND hWnd) {
    return reinterpret_cast<AnimationState*>(GetWindowLongPtrA(hWnd, GWLP_USERDATA));
}

// Counts a full colour table for the bit depth without consulting biClrUsed, so a palette frame
// must carry all its entries for the pixel offset to be right.
std::size_t PaletteEntries(const BITMAPINFOHEADER& h) {
    switch (h.biBitCount) {
    case 1:
        return 2;
    case 2:
        return 4;
    case 4:
        return 16;
    case 8:
        return 256;
    default:
        return 0;
    }
}

void PaintFrame(HWND hWnd, const AnimationState& s) {
    PAINTSTRUCT ps;
    // BeginPaint and EndPaint run even without a frame: they validate the window, which would
    // otherwise keep receiving WM_PAINT.
    HDC hdc = BeginPaint(hWnd, &ps);
    if (s.pFrames && s.iCount > 0 && s.pFrames[s.iCurrent]) {
        const auto* pInfo = reinterpret_cast<const BITMAPINFO*>(s.pFrames[s.iCurrent]);
        const BITMAPINFOHEADER& h = pInfo->bmiHeader;
        // A frame is one block of header, colour table and pixels. With a 40-byte header and 8
        // bits per pixel the pixels start at 40 + 256 * 4 = 1064.
        const auto* pBits =
            reinterpret_cast<const std::uint8_t*>(pInfo) + h.biSize + PaletteEntries(h) * sizeof(RGBQUAD);
        RECT rc{};
        GetClientRect(hWnd, &rc);
        SetDIBitsToDevice(hdc, 0, 0, static_cast<DWORD>(rc.right), static_cast<DWORD>(rc.bottom), 0, 0, 0,
                          static_cast<UINT>(h.biHeight), pBits, pInfo, DIB_RGB_COLORS);
    }
    EndPaint(hWnd, &ps);
}

void SetFrames(HWND hWnd, AnimationState& s, int iCount, const std::uint8_t* const* pFrames) {
    // The old timer is stopped first, so that a replacement by one frame or none leaves nothing
    // ticking.
    if (s.uTimer) {
        KillTimer(hWnd, s.uTimer);
        s.uTimer = 0;
    }
    // The old index could lie beyond the end of a shorter new array.
    s.iCurrent = 0;
    s.iCount = pFrames ? iCount : 0;
    s.pFrames = pFrames;
    // A single frame needs no timer; the repaint below is enough to show it.
    if (s.iCount > 1) s.uTimer = SetTimer(hWnd, kTimer, KEL_ANIMATE_PERIOD_MS, nullptr);
    InvalidateRect(hWnd, nullptr, FALSE);
}

// The dialog's font is the control's until the dialog hands it its own.
TEXTMETRICA ControlMetrics(HWND hWnd, HWND hParent) {
    TEXTMETRICA tm{};
    HDC hdc = GetDC(hWnd);
    auto hFont = reinterpret_cast<HFONT>(SendMessageA(hWnd, WM_GETFONT, 0, 0));
    if (!hFont && hParent) hFont = reinterpret_cast<HFONT>(SendMessageA(hParent, WM_GETFONT, 0, 0));
    HGDIOBJ hOld = hFont ? SelectObject(hdc, hFont) : nullptr;
    GetTextMetricsA(hdc, &tm);
    // The font belongs to the window, so it is deselected before the DC is released.
    if (hOld) SelectObject(hdc, hOld);
    ReleaseDC(hWnd, hdc);
    return tm;
}

// The file of the module whose resources the dialogs come from: the driver module.
std::string ModulePath(KelDialogHostI& host) {
    // The extra zeroed byte keeps the path terminated even if the call fills the whole limit.
    char szPath[kModulePathLimit + 1] = "";
    GetModuleFileNameA(host.ModuleInstance(), szPath, kModulePathLimit);
    return szPath;
}

// Handles WM_CREATE of the certification control. Returning -1 makes Windows abandon the window;
// an int error thrown on the way is passed to ShowError instead, and creation still succeeds.
LRESULT CreateCertified(HWND hWnd, WPARAM wParam, LPARAM lParam) {
    const auto* pCreate = reinterpret_cast<const CREATESTRUCTA*>(lParam);
    KelDriverUi* pUi = KelCurrentUi();
    if (!pUi || !pCreate) return -1;
    auto* self = new (std::nothrow) SDKCertifiedC(pUi);
    if (!self) return -1;
    try {
        CertificationMarkC mark;
        mark.Read(ModulePath(pUi->Host()).c_str());
        // WS_CHILD is forced back in because the inner window needs a parent and uses hMenu as its
        // control id.
        const DWORD dwStyle = (static_cast<DWORD>(pCreate->style) & kChildBits) | WS_CHILD;
        HMENU hId = pCreate->hMenu;
        HWND hInner = nullptr;
        if (mark.IsCertified()) {
            hInner = CreateWindowExA(0, KEL_ANIMATE_CLASS, "", dwStyle, 0, 0, pCreate->cx, pCreate->cy, hWnd,
                                     hId, pCreate->hInstance, nullptr);
        } else {
            const TEXTMETRICA tm = ControlMetrics(hWnd, pCreate->hwndParent);
            const KelNoticeLayout at =
                KelUncertifiedLayout(pCreate->cx, pCreate->cy, tm.tmHeight, tm.tmAveCharWidth);
            // The group box gets no id; the control's id goes to the notice text, which serves as
            // the inner window.
            CreateWindowExA(0, "BUTTON", "", WS_CHILD | WS_VISIBLE | WS_GROUP | BS_GROUPBOX, at.group.left,
                            at.group.top, at.group.right, at.group.bottom, hWnd, nullptr, pCreate->hInstance,
                            nullptr);
            hInner = CreateWindowExA(0, "STATIC", KEL_UNCERTIFIED_NOTICE, dwStyle, at.text.left, at.text.top,
                                     at.text.right, at.text.bottom, hWnd, hId, pCreate->hInstance, nullptr);
        }
        // The object is not attached yet, so it must be deleted here; after Attach this function
        // no longer frees it.
        if (!hInner) {
            delete self;
            return -1;
        }
        self->Attach(hWnd, hInner);
        if (SDKCustCtrlC::DefWndProc(hWnd, WM_CREATE, wParam, lParam) < 0) return -1;
        if (mark.IsCertified()) {
            // The pointers are stored in the object because the animation window keeps the array's
            // address after this function returns. KEL_BADGE_FRAME_COUNT must not exceed the size
            // of that array, 4.
            for (int i = 0; i < KEL_BADGE_FRAME_COUNT; ++i)
                self->frames[i] = KelBadgeFrame(i);
            SendMessageA(hInner, KEL_ANIMATE_SET_FRAMES, KEL_BADGE_FRAME_COUNT,
                         reinterpret_cast<LPARAM>(self->frames));
        }
        self->Refresh();
    } catch (int iCode) {
        pUi->Host().ShowError(iCode);
    }
    return 0;
}

} // namespace

// The frame starts half a line above the control, and the text is inset by one and a half
// characters. For cx 200, cy 100, h 16 and w 8 the group is 0, -8, 200, 100 and the text 12, 8,
// 176, 76.
KelNoticeLayout KelUncertifiedLayout(int cx, int cy, int h, int w) {
    KelNoticeLayout at{};
    at.group = RECT{0, -(4 * h) / 8, cx, cy};
    at.text = RECT{(6 * w) / 4, h - (4 * h) / 8, cx - (12 * w) / 4, cy - (4 * h) / 8 - h};
    return at;
}

void SDKAnimateC::Refresh() {
    // A control without a setting or an inner window has nothing to show or hide.
    if (!m_pTag || !m_hInner) return;
    try {
        ShowWindow(m_hInner, m_pTag->IsShown() ? SW_SHOW : SW_HIDE);
    } catch (int iCode) {
        ShowError(iCode);
    }
}

LRESULT CALLBACK KelAnimateCtrlNewWndProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    return KelWindowBarrier(KEL_ANIMATE_CLASS, 0, [&]() -> LRESULT {
        AnimationState* s = StateOf(hWnd);
        switch (uMessage) {
        case WM_CREATE: {
            auto* pNew = new (std::nothrow) AnimationState;
            if (!pNew) return -1;
            SetWindowLongPtrA(hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(pNew));
            return 0;
        }
        case KEL_ANIMATE_SET_FRAMES:
            if (s)
                SetFrames(hWnd, *s, static_cast<int>(wParam),
                          reinterpret_cast<const std::uint8_t* const*>(lParam));
            return 0;
        case WM_TIMER:
            // The count test guards the modulo against zero; with 4 frames, index 3 wraps to 0.
            if (s && wParam == kTimer && s->iCount > 0) {
                s->iCurrent = (s->iCurrent + 1) % s->iCount;
                InvalidateRect(hWnd, nullptr, FALSE);
            }
            return 0;
        case WM_PAINT:
            if (s) {
                PaintFrame(hWnd, *s);
                return 0;
            }
            // Without state the default procedure handles the message and validates the window.
            break;
        case WM_DESTROY:
            if (s) {
                // The timer goes first and the stored pointer is cleared before the delete, so
                // later messages find null rather than freed memory.
                if (s->uTimer) KillTimer(hWnd, s->uTimer);
                SetWindowLongPtrA(hWnd, GWLP_USERDATA, 0);
                delete s;
            }
            return 0;
        default:
            break;
        }
        return DefWindowProcA(hWnd, uMessage, wParam, lParam);
    });
}

LRESULT CALLBACK SDKCertifiedWndProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    return KelWindowBarrier("SDKCertified", -1, [&]() -> LRESULT {
        if (uMessage == WM_CREATE) return CreateCertified(hWnd, wParam, lParam);
        return SDKCustCtrlC::DefWndProc(hWnd, uMessage, wParam, lParam);
    });
}

LRESULT CALLBACK SDKAnimateWndProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    return KelWindowBarrier("SDKAnimate", -1, [&]() -> LRESULT {
        if (uMessage != WM_CREATE) return SDKCustCtrlC::DefWndProc(hWnd, uMessage, wParam, lParam);
        const auto* pCreate = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        const DWORD dwStyle = static_cast<DWORD>(pCreate->style) & kChildBits;
        SDKAnimateC* self = KelBeginCreate<SDKAnimateC>(hWnd, lParam, KEL_ANIMATE_CLASS, dwStyle);
        if (!self || SDKCustCtrlC::DefWndProc(hWnd, WM_CREATE, wParam, lParam) < 0) return -1;
        // Sent only once the inner window exists and the base class has handled WM_CREATE. If the
        // fields still hold their defaults, null and 0, the window starts no timer and draws no
        // frame.
        SendMessageA(self->Inner(), KEL_ANIMATE_SET_FRAMES, static_cast<WPARAM>(self->iFrameCount),
                     reinterpret_cast<LPARAM>(self->pFrames));
        return 0;
    });
}
