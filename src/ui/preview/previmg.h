// The preview's image window: the page through the driver's paint callback, the zones over it with their
// handles and labels, the haze outside the current zone, the display view, the colour dropper, and the
// editing of the zones with mouse and keyboard.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "ui/preview/preview.h"

enum KelPreviewState : int {
    KEL_PREVIEW_IDLE = 0,
    KEL_PREVIEW_MOVING = 1,
    KEL_PREVIEW_RESIZING = 2,
    KEL_PREVIEW_NEW_ZONE = 3,
    KEL_PREVIEW_MOVING_SUB = 4,
    KEL_PREVIEW_DROPPER = 7,
};

// What a hit test found.
struct KelHitResult {
    int iZone = KEL_NO_ZONE;
    int iSub = 0;
    std::uint32_t dwCode = 0;
    RECT rect{};
};

class SDKPrevImgC {
public:
    explicit SDKPrevImgC(SDKPreviewC& control) : m_control(control) {}
    virtual ~SDKPrevImgC();
    SDKPrevImgC(const SDKPrevImgC&) = delete;
    SDKPrevImgC& operator=(const SDKPrevImgC&) = delete;

    virtual void Refresh();                       // 0
    virtual void EnterDropper();                  // 1
    virtual void LeaveDropper(int iKeep);         // 2
    virtual std::int32_t PickColor(int x, int y); // 3

    LRESULT WindowMessage(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam);
    LRESULT WindowMessageCreate(HWND hWnd) { return OnCreate(hWnd); }
    void ShowError(int iCode);

    // ---- Zones and coordinates ----
    // Inside the caller's bracket (or as the settings stand in single-area mode).
    RECT ZoneRect();
    RECT ZoneRect(int iZone, int iSub);
    KelPreviewScale Scale() const;
    RECT PageToClient(const RECT& page) const { return KelPageToClient(Scale(), page); }
    RECT ClientToPage(const RECT& client, bool bSizeFromRect) const {
        return KelClientToPage(Scale(), client, bSizeFromRect, m_LastRead);
    }

    // ---- Editing ----
    KelHitResult HitTest(POINT pt);
    KelHitResult SubWindowHitTest(POINT pt);
    void CommitRect(const RECT& page, int iZone, int iSub, bool bKeepRight = false);
    void NewZone();
    void NewSubWindow();
    void DeleteCurrent();
    void Navigate(bool bNext, int iMode);
    void ArrowKey(UINT uKey);
    void SetHitCursor(std::uint32_t dwCode);

    int CurrentZone() const { return m_iZone; }
    int CurrentSub() const { return m_iSub; }
    int State() const { return m_iState; }
    std::uint32_t Zoom() const { return m_ulZoom; }
    HWND Window() const { return m_hWnd; }

protected:
    // The zone rectangle dragged for a zoom, anchor and current corner.
    struct ZoomBand {
        POINT anchor, corner;
    };
    LRESULT OnCreate(HWND hWnd);
    void UpdateView() { UpdateView(kMaxZoom, nullptr); }
    // The view keys from the page, the zoom (at most ulMaxZoom) and the scroll positions; with a band the
    // zoom grows to show the band across the client.
    void UpdateView(std::uint32_t ulMaxZoom, const ZoomBand* pBand);
    static constexpr std::uint32_t kMaxZoom = 32768;
    void OnPaint(HWND hWnd);
    // The page through the paint callback; grey when it paints nothing, the workspace colour without one.
    void PaintPage(HWND hWnd, HDC hdc, const PAINTSTRUCT& ps);
    void PaintZones(HDC hdc, std::vector<RECT>& drawn);
    void PaintZone(HDC hdc, int iZone, bool bLabel, std::vector<RECT>& drawn);
    void PaintSubWindows(HDC hdc, int iZone, const RECT& zoneClient);
    void PaintSubWindow(HDC hdc, int iZone, int iSub, const RECT& zoneClient);
    void DrawHandles(HDC hdc, const RECT& r, bool bMarkers);
    void DrawLabel(HDC hdc, const RECT& r, int iZone, bool bLabel);
    void PaintHaze(HDC hdc, const std::vector<RECT>& drawn);
    void PaintNewZoneBand(HDC hdc);
    void PaintCrossHair(HDC hdc);
    void Scroll(int iBar, WPARAM wParam);

    // Mouse.
    void OnMouseMove(WPARAM wParam, POINT pt);
    void OnLeftDown(WPARAM wParam, POINT pt);
    void OnLeftUp(POINT pt);
    void ZoneMoveStep();
    void ZoneResizeStep();
    // The dragged sub-window at the mouse, kept inside its zone and committed; answers where it is drawn.
    RECT SubWindowMoveStep(const RECT& sub, const RECT& subPage, const RECT& zoneClient);
    // After drawing: the drag ends when the button went up, else the new place is framed.
    void SubWindowMoveFinish(HDC hdc, const RECT& sub);
    // The dragged zone committed from its client rectangle; the rulers and the surroundings follow.
    void CommitDragStep(const RECT& before, const RECT& client, bool bSizeFromRect, bool bKeepRight);
    void InvalidateAround(int iZone, int iSub);
    void SnapshotZones();
    void CheckZonesMoved();
    void SelectZone(int iZone);
    void ResetZone(int iZone, int iSub);
    void DeleteSubWindow(int iZone, int iSub);
    bool Editable() const;
    KelDialogHostI& Host() const { return m_control.DialogHost(); }
    const KelZoneTags& Tags() const { return m_control.Tags(); }
    bool Single() const { return m_control.SingleArea(); }
    void Refreshed();
    // The window's end: the label font it made, the pen, the user data.
    void DetachWindow(HWND hWnd);

    SDKPreviewC& m_control;
    HWND m_hWnd = nullptr;
    HFONT m_hFont = nullptr;
    bool m_bOwnFont = false;
    RECT m_LastRead{};
    RECT m_Drag{};
    int m_iZone = 0, m_iSub = 0;
    int m_iState = KEL_PREVIEW_IDLE;
    std::uint32_t m_dwDragCode = 0;
    POINT m_Grab{};
    POINT m_Prev{-1, -1}, m_Cur{};
    bool m_bDragFinished = false;
    int m_iDragZone = 0, m_iDragSub = 0;
    int m_iLabelWidth = 0;
    std::uint32_t m_ulZoom = 0;
    bool m_bSavedRulers = false;
    HPEN m_hZonePen = nullptr;
    // The zone rectangles recorded during a drag; grown with the counts, never read beyond them.
    std::vector<RECT> m_FrontRects, m_BackRects;
    int m_iRecFront = 0, m_iRecBack = 0, m_iRecZone = 0, m_iRecSub = 0;
    RECT m_RecSingle{};
    std::int32_t m_lSaved5813 = 0, m_lSaved5856 = 0, m_lSaved5857 = 0, m_lSaved5858 = 0;
    POINT m_Cross{100, 100};
};

// The image windows' procedure at the C edge: the object from the creation parameter in the user data, a
// thrown code shown, nothing else let out.
template <class C, LRESULT (C::*pfnCreate)(HWND), LRESULT (C::*pfnMessage)(HWND, UINT, WPARAM, LPARAM)>
LRESULT KelImageWindowProc(const char* pszEdge, HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    return KelWindowBarrier(pszEdge, 0, [&]() -> LRESULT {
        if (uMessage == WM_CREATE) {
            const auto* pCreate = reinterpret_cast<const CREATESTRUCTA*>(lParam);
            auto* self = static_cast<C*>(pCreate->lpCreateParams);
            if (!self) return -1;
            SetWindowLongPtrA(hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
            return (self->*pfnCreate)(hWnd);
        }
        auto* self = reinterpret_cast<C*>(GetWindowLongPtrA(hWnd, GWLP_USERDATA));
        if (!self) return DefWindowProcA(hWnd, uMessage, wParam, lParam);
        try {
            return (self->*pfnMessage)(hWnd, uMessage, wParam, lParam);
        } catch (int iCode) {
            self->ShowError(iCode);
            return 0;
        }
    });
}
