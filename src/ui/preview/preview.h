// The scan-area preview: the control "SDKPreview" that fits itself and its dialog to the page, its two
// rulers "SDKRuler" and the image window "SDKPrevImg" that shows the preview page under the scan zones.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "ui/controls/custctrl.h"
#include "ui/preview/previewhost.h"
#include "ui/preview/zonemath.h"

class SDKTagBaseC;
class KelDialogHostI;
class SDKPrevImgC;

// The zone settings the preview reads and writes, found by name; null when the driver has none.
struct KelZoneTags {
    SDKTagBaseC *pWindow = nullptr, *pSubWindow = nullptr, *pCountFront = nullptr, *pCountBack = nullptr,
                *pSubCount = nullptr, *pXInch = nullptr, *pYInch = nullptr, *pWidthInch = nullptr,
                *pLengthInch = nullptr, *pXRes = nullptr, *pYRes = nullptr, *pXPos = nullptr,
                *pYPos = nullptr, *pWidth = nullptr, *pLength = nullptr, *pUnits = nullptr, *pSnap = nullptr,
                *pZoomLevel = nullptr;
    void Find(KelDialogHostI& host);
    // 0 without the setting.
    static std::int32_t Long(SDKTagBaseC* pTag);
    // The last value of a setting's choice list (its maximum); 0 without one.
    static std::int32_t LastLong(SDKTagBaseC* pTag);
    static SDKRatC LastRational(SDKTagBaseC* pTag);
    static void SetLong(SDKTagBaseC* pTag, std::int32_t lValue);
};

// Window and SubWindow pushed, set to a zone and sub-window, and popped back in reverse order.
class KelZoneBracket {
public:
    KelZoneBracket(const KelZoneTags& tags, bool bActive);
    KelZoneBracket(const KelZoneTags& tags, bool bActive, int iZone, int iSub);
    ~KelZoneBracket();
    KelZoneBracket(const KelZoneBracket&) = delete;
    KelZoneBracket& operator=(const KelZoneBracket&) = delete;
    void Set(int iZone, int iSub);

private:
    const KelZoneTags& m_tags;
    bool m_bWindow = false, m_bSub = false;
};

class SDKPreviewC;

class SDKRulerC {
public:
    SDKRulerC(SDKPreviewC& control, bool bHorizontal) : m_control(control), m_bHorizontal(bHorizontal) {}
    virtual ~SDKRulerC() = default;
    SDKRulerC(const SDKRulerC&) = delete;
    SDKRulerC& operator=(const SDKRulerC&) = delete;
    virtual void Refresh(); // 0
    void TrackTo(int x, int y);
    // The zone's client rectangle, or null for none.
    void SetMarkers(const RECT* pRect);
    void Paint(HDC hdc);
    void SetWindow(HWND hWnd) { m_hWnd = hWnd; }
    HWND Window() const { return m_hWnd; }
    bool Horizontal() const { return m_bHorizontal; }
    // Paints since creation, for the tests of what a refresh repaints.
    int PaintCount() const { return m_iPaints; }

private:
    void XorLine(HDC hdc, int iPos);
    void DrawTicks(HDC hdc);

    HWND m_hWnd = nullptr;
    SDKPreviewC& m_control;
    bool m_bHorizontal;
    int m_iTrack = -1;
    int m_iOrigin = 0, m_iLength = 0;
    RECT m_Markers{-1, -1, -1, -1};
    std::int32_t m_lUnits = -1;
    std::int64_t m_llPW = -1, m_llPL = -1;
    int m_iPaints = 0;
};

class SDKPreviewC : public SDKCustCtrlC {
public:
    using SDKCustCtrlC::SDKCustCtrlC;
    ~SDKPreviewC() override;
    void Refresh() override;
    void ParseText(const char* pszText) override;
    bool IsPreview() override { return true; }
    virtual void EnterDropper();
    virtual void LeaveDropper(int iKeep);

    LRESULT OnCreate(HWND hWnd, LPARAM lParam);
    LRESULT KeyMessage(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam);
    void Layout(bool bForce);
    void SetLayout(const RECT& rect);
    bool HasChanged();
    void Snapshot();

    // ---- What the image and the rulers read ----
    KelDialogHostI& DialogHost();
    KelPreviewHostI* PreviewHost();
    const KelZoneTags& Tags() const { return m_Tags; }
    std::uint32_t PageWidth() const { return m_ulPW; }
    std::uint32_t PageLength() const { return m_ulPL; }
    const SDKRatC& XResolution() const { return m_XRes; }
    const SDKRatC& YResolution() const { return m_YRes; }
    bool Rulers() const { return m_bRulers; }
    void SetRulers(bool bOn) { m_bRulers = bOn; }
    bool SingleArea() const { return m_bSingle; }
    void SetFlags(bool bRulers, bool bSingle) {
        m_bRulers = bRulers;
        m_bSingle = bSingle;
    }
    bool FitActive() const { return m_bFitActive; }
    KelWord RecordedPaintUserData() const { return m_RecordedUserData; }
    SDKRulerC* HorizontalRuler() const { return m_pHRuler; }
    SDKRulerC* VerticalRuler() const { return m_pVRuler; }
    SDKPrevImgC* Image() const { return m_pImage; }
    HWND ImageWindow() const { return m_hImage; }
    // The rulers' tracking lines and zone markers follow the image.
    void TrackRulers(int x, int y);
    void DestroyChildren();

    void MarkRulers(const RECT* pRect);

protected:
    // The image object and its window, made at the image rectangle; false when the object cannot be made.
    virtual bool MakeImage(HWND hWnd, const CREATESTRUCTA* pCreate);
    // The page the control fits to, in inches.
    virtual void MeasurePage(SDKRatC* pWidth, SDKRatC* pLength);
    virtual bool AlwaysFramed() const { return false; }
    virtual bool ConsultsNoFit() const { return true; }
    const RECT& ImageRect() const { return m_Image; }
    void SetImageWindow(HWND hImage) { m_hImage = hImage; }

private:
    struct ZoneSnapshot {
        std::int32_t v[4];
        bool operator==(const ZoneSnapshot&) const = default;
    };
    ZoneSnapshot ReadZone() const;
    // The zone values recorded for one side; grown with the count's maximum, never read beyond.
    bool ZonesDiffer(const std::vector<ZoneSnapshot>& recorded, int iCount, bool bBack) const;
    void RecordZones(std::vector<ZoneSnapshot>& recorded, int iCount, bool bBack) const;
    void CutParentAtControl();
    RECT ParentRect() const;

    HWND m_hImage = nullptr, m_hHRuler = nullptr, m_hVRuler = nullptr;
    SDKPrevImgC* m_pImage = nullptr;
    SDKRulerC* m_pHRuler = nullptr;
    SDKRulerC* m_pVRuler = nullptr;
    RECT m_Control{}, m_ClientAtCreation{}, m_Image{}, m_VRuler{}, m_HRuler{}, m_Parent{},
        m_ParentAtCreation{};
    bool m_bFitActive = false, m_bRulers = false, m_bSingle = false, m_bFit = false;
    int m_iThickness = 24;
    SDKRatC m_XRes{0, 1}, m_YRes{0, 1};
    std::uint32_t m_ulPW = 0, m_ulPL = 0;
    KelZoneTags m_Tags;

    // What HasChanged compares.
    bool m_bSnapshotTaken = false;
    std::vector<ZoneSnapshot> m_Front, m_Back;
    ZoneSnapshot m_Single{};
    RECT m_SnapParent{};
    std::int32_t m_lSnapFront = 0, m_lSnapBack = 0, m_lSnapWindow = 0, m_lSnapSub = 0, m_lSnapUnits = 0,
                 m_lSnapSnap = 0, m_lSnapMaxWidth = 0, m_lSnapMaxLength = 0;
    SDKRatC m_SnapXRes, m_SnapYRes;
    KelWord m_RecordedUserData = 0;
};

LRESULT CALLBACK SDKPreviewWndProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK SDKRulerWndProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK SDKPrevImgWndProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam);

// The module-wide Shift-held and Ctrl-held flags of the preview controls.
bool KelPreviewShiftHeld();
bool KelPreviewCtrlHeld();
