// The custom gamma editor: per-channel tone curves edited through control points, over a grey backdrop,
// with a histogram display, and named tables kept as one text file per channel.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "core/gammaui.h"

class SDKTagBaseC;
class KelDriverUi;
class KelDialogHostI;
class KelGammaHostI;
class CGammaManager;

// Channels, in every operation.
enum KelGammaChannel : int { KEL_GAMMA_GRAY = 0, KEL_GAMMA_RED = 1, KEL_GAMMA_GREEN = 2, KEL_GAMMA_BLUE = 3 };
inline constexpr int KEL_GAMMA_LEVELS = 256;
inline constexpr int KEL_GAMMA_CONTROLS = 3; // 0 editing, 1 display copy, 2 histogram
// Longest path before a table file's channel suffix.
inline constexpr std::size_t KEL_GAMMA_PATH_LIMIT = 230;

// The gamma settings, looked up by name once; null where the driver has none.
struct KelGammaTags {
    SDKTagBaseC* pEnable = nullptr;    // EnableCustomGamma
    SDKTagBaseC* pSelection = nullptr; // GammaSelection
    SDKTagBaseC* pCurves[4] = {};      // SoftwareGamma{Gray,Red,Green,Blue}
    SDKTagBaseC* pGrabbers[4] = {};    // GammaGrabbers{Gray,Red,Green,Blue}
    SDKTagBaseC* pLink = nullptr;      // LinkGammaCurves
    SDKTagBaseC* pActiveIndex = nullptr;
    SDKTagBaseC* pActiveValue = nullptr;
    SDKTagBaseC* pList = nullptr;    // GammaList
    SDKTagBaseC* pNewName = nullptr; // NewGammaName
    SDKTagBaseC* pPhotoMetric = nullptr;
    SDKTagBaseC* pScannerId = nullptr;
    void Find(KelDialogHostI& host);
};

// Level and output value to a point of a client area w x h, and back.
POINT KelGammaPoint(int iLevel, int iValue, int w, int h);
void KelGammaFromMouse(int mx, int my, int w, int h, int* piLevel, int* piValue);

class CGridControl {
public:
    CGridControl(CGammaManager* pManager, bool bDisplayOnly, std::int32_t lOrientation);
    virtual ~CGridControl();
    CGridControl(const CGridControl&) = delete;
    CGridControl& operator=(const CGridControl&) = delete;

    // ---- Virtual operations in slot order ----
    // The folder of the stored tables, each level made when missing.
    virtual void GetGammaFolder(std::string& path);
    // The backdrop: a grey ramp page and its view.
    virtual std::int32_t Create();
    virtual std::int32_t Destroy();
    virtual std::int32_t Paint(HWND hWnd, HDC hdc, const RECT& client, const RECT& clip);
    virtual void SetGrabber(int, int, std::int32_t) {}
    virtual std::int32_t GetSoftwareGamma(int, int) { return 0; }
    virtual int SnapToGrabber(int) { return 0; }
    virtual int SetSelectedGrabber(int, std::int32_t) { return 0; }
    // One line (its line feed kept) of at most limit bytes; the bytes read, 0 at the end.
    virtual int ReadLine(std::FILE* pFile, char* pszBuffer, int iLimit);

    bool IsDisplayOnly() const { return m_bDisplayOnly != 0; }
    void SetDisplayOnly(bool bOn) { m_bDisplayOnly = bOn ? 1 : 0; }
    bool HasBackdrop() const { return m_dwPage != 0 && m_dwView != 0; }
    CGammaManager* Manager() const { return m_pManager; }

protected:
    CGammaManager* m_pManager;
    std::uint32_t m_dwPage = 0;
    std::uint32_t m_dwView = 0;
    std::uint8_t m_bDisplayOnly;
    std::int32_t m_lOrientation;
};

class CGammaControl : public CGridControl {
public:
    CGammaControl(CGammaManager* pManager, bool bDisplayOnly) : CGridControl(pManager, bDisplayOnly, 1) {}

    std::int32_t Paint(HWND hWnd, HDC hdc, const RECT& client, const RECT& clip) override;
    void SetGrabber(int iChannel, int iLevel, std::int32_t lValue) override;
    std::int32_t GetSoftwareGamma(int iChannel, int iLevel) override;
    int SnapToGrabber(int iLevel) override;
    int SetSelectedGrabber(int iLevel, std::int32_t lValue) override;

    virtual void BuildGammaFileName(std::string& path, int iChannel, const char* pszName);
    virtual std::int32_t WriteGammaFile(int iChannel, const char* pszName);
    virtual std::int32_t SaveGammaTables(HWND hWnd, const char* pszName);
    virtual std::int32_t ReadGammaFile(int iChannel, const char* pszName);
    virtual std::int32_t LoadGammaTables(const char* pszName);
    virtual std::int32_t DeleteGammaFile(int iChannel, const char* pszName);
    virtual std::int32_t DeleteGammaTables(HWND hWnd, const char* pszName);
    virtual int GetHotIndex() { return m_iHot; }
    virtual void SetHotIndex(int iLevel) { m_iHot = iLevel; }
    virtual void DrawGrabber(HDC hdc, int x, int y, COLORREF colour, int iRadius);
    virtual void InvalidateMarker(HWND hWnd, int x, int y);
    virtual COLORREF RedCurveColor() { return 0x2020C0; }
    virtual COLORREF RedSelectedCurveColor() { return 0x2020FF; }
    virtual COLORREF RedGrabberColor() { return 0x4040C0; }
    virtual COLORREF RedHotColor() { return 0x40C0C0; }
    virtual COLORREF GreenCurveColor() { return 0x20C020; }
    virtual COLORREF GreenSelectedCurveColor() { return 0x20FF20; }
    virtual COLORREF GreenGrabberColor() { return 0x40C040; }
    virtual COLORREF GreenHotColor() { return 0x40C0C0; }
    virtual COLORREF ActiveGrabberColor() { return 0x40C0C0; }
    virtual COLORREF BlueCurveColor() { return 0xC02020; }
    virtual COLORREF BlueSelectedCurveColor() { return 0xFF2020; }
    virtual COLORREF BlueGrabberColor() { return 0xC04040; }
    virtual COLORREF BlueHotColor() { return 0x40C0C0; }
    virtual COLORREF GrayCurveColor() { return 0xFFFF80; }
    virtual COLORREF GrayGrabberColor() { return 0xC0C040; }
    virtual COLORREF GrayHotColor() { return 0x40C0C0; }
    virtual COLORREF LinkedCurveColor() { return 0xFFFF80; }
    virtual COLORREF LinkedGrabberColor() { return 0xC0C040; }
    virtual COLORREF LinkedHotColor() { return 0x40C0C0; }

private:
    // Asks the question of the gamma dialogs; true for Yes.
    bool Confirm(HWND hWnd, const char* pszQuestion);
    void DrawChannel(HDC hdc, int iChannel, COLORREF colour, int w, int h);
    int m_iHot = -1;
};

class CHistogramControl : public CGridControl {
public:
    // -4433 when an array is missing.
    CHistogramControl(CGammaManager* pManager, const std::int32_t* pGray, const std::int32_t* pRed,
                      const std::int32_t* pGreen, const std::int32_t* pBlue);
    std::int32_t Paint(HWND hWnd, HDC hdc, const RECT& client, const RECT& clip) override;

private:
    const std::int32_t* m_pCounts[4];
};

class CGammaManager final : public KelGammaUiI {
public:
    CGammaManager(KelDriverUi& ui, KelGammaHostI& gammaHost);
    ~CGammaManager() override;
    CGammaManager(const CGammaManager&) = delete;
    CGammaManager& operator=(const CGammaManager&) = delete;

    std::int32_t* GetGrayHistogram() { return m_Histograms[KEL_GAMMA_GRAY]; }
    std::int32_t* GetRedHistogram() { return m_Histograms[KEL_GAMMA_RED]; }
    std::int32_t* GetGreenHistogram() { return m_Histograms[KEL_GAMMA_GREEN]; }
    std::int32_t* GetBlueHistogram() { return m_Histograms[KEL_GAMMA_BLUE]; }
    // 0 and 1 the curve controls, 2 the histogram; null for another index.
    CGridControl* GetControl(int iIndex);
    CGammaControl* Editor() { return m_pEditor.get(); }
    KelDriverUi& GetDriver() { return m_ui; }
    // A control point's output level; -1 where there is none and for a channel outside 0..3.
    std::int32_t GetGrabber(int iChannel, int iLevel);
    void SetSoftwareGamma(int iChannel, int iLevel, std::int32_t lValue);
    void RecomputeCurve();
    // Every channel keeps exactly its two end points, taken from its curve; the histograms are zeroed.
    void Reset();
    void ClearActiveGrabber();

    // ---- What the controls share ----
    KelDialogHostI& Host();
    KelGammaHostI& GammaHost() { return m_gammaHost; }
    const KelGammaTags& Tags() const { return m_Tags; }
    // 0 grey when the driver has no selection.
    int Selection() const;
    // Off when the driver lacks the setting.
    bool EditingOn() const;
    bool Linked() const;
    std::int32_t ActiveIndex() const;
    void SetActive(int iLevel, std::int32_t lValue);
    // The channel's two end points from its curve, every other level without a point.
    void KeepEndPoints(int iChannel);

    // ---- KelGammaUiI ----
    LRESULT GammaControlProc(int iControl, HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam) override;
    LRESULT HistogramControlProc(int iControl, HWND hWnd, UINT uMessage, WPARAM wParam,
                                 LPARAM lParam) override;
    std::int32_t GammaLoad(HWND hWnd) override;
    std::int32_t GammaSave(HWND hWnd) override;
    std::int32_t GammaDelete(HWND hWnd) override;
    std::int32_t GammaListDblClk(HWND hList) override;
    std::int32_t GammaReset(HWND hWnd) override;

private:
    void Press(CGammaControl& control, HWND hWnd, bool bDown, LPARAM lParam);
    void Key(CGammaControl& control, HWND hWnd, WPARAM wKey, int iRepeat);

    KelDriverUi& m_ui;
    KelGammaHostI& m_gammaHost;
    KelGammaTags m_Tags;
    std::int32_t m_Histograms[4][KEL_GAMMA_LEVELS] = {};
    std::unique_ptr<CGammaControl> m_pEditor;
    std::unique_ptr<CGammaControl> m_pDisplay;
    std::unique_ptr<CHistogramControl> m_pHistogram;
};
