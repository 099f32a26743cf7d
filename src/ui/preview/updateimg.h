// The update image control "SDKUpdate": the preview page through the paint callback, following the zone
// settings, without zones, rulers or dropper, zoomed into a band dragged with the left mouse button.
#pragma once

#include "ui/preview/previmg.h"

// Reuses the layout and change tracking of SDKPreviewC, but supplies its own image and measures
// the page by the largest sizes the tags offer.
class SDKUpdateC : public SDKPreviewC {
public:
    using SDKPreviewC::SDKPreviewC;
    void Refresh() override;
    void ParseText(const char* pszText) override;
    bool IsPreview() override { return false; }
    void EnterDropper() override {}
    void LeaveDropper(int) override {}
    LRESULT UpdateKeyMessage(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam);
    class SDKUpdateImgC* UpdateImage() const {
        return m_pUpdateImage;
    }

protected:
    bool MakeImage(HWND hWnd, const CREATESTRUCTA* pCreate) override;
    void MeasurePage(SDKRatC* pWidth, SDKRatC* pLength) override;
    bool AlwaysFramed() const override { return true; }
    bool ConsultsNoFit() const override { return false; }

private:
    // Null until MakeImage has allocated it, so Refresh and the key handler test it first.
    class SDKUpdateImgC* m_pUpdateImage = nullptr;
};

// The image half of the control: it paints through the inherited PaintPage and adds the zoom band
// on top.
class SDKUpdateImgC : public SDKPrevImgC {
public:
    explicit SDKUpdateImgC(SDKPreviewC& control) : SDKPrevImgC(control) { m_ulZoom = 1; }
    void Refresh() override;
    void EnterDropper() override {}
    void LeaveDropper(int) override {}
    // No pixel is read; the caller gets the error code whatever the point.
    std::int32_t PickColor(int, int) override { return KEL_ERR_SOFTWARE; }
    LRESULT UpdateMessage(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam);
    bool BandDrawn() const { return m_bBand; }
    LRESULT UpdateCreate(HWND hWnd) { return OnUpdateCreate(hWnd); }

private:
    LRESULT OnUpdateCreate(HWND hWnd);
    void OnUpdatePaint(HWND hWnd);
    POINT Clamped(POINT pt) const;

    // The anchor stays where the button went down, unclamped; the corner follows the mouse,
    // clamped to the client area.
    ZoomBand m_Band{};
    // m_bDragging lasts from press to release. m_bBand outlives it: set by the first move, it
    // stays until the right button applies the band.
    bool m_bBand = false, m_bDragging = false;
};

LRESULT CALLBACK SDKUpdateWndProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK SDKUpdateImgWndProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam);
