// Controls that show pictures: the icon that shows the bitmap its setting's value names, the image list that
// shows one of a series of numbered bitmaps, and the owner-drawn control whose behaviour is a procedure the
// module exports.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "api/kelapi.h"
#include "ui/controls/custctrl.h"

// The procedure of an owner-drawn control: (driver, number, window, message, wParam, lParam).
using KelOwnerDrawProc = LRESULT(KEL_CALLBACK*)(KelWord pDriver, std::int32_t lNumber, HWND hWnd,
                                                UINT uMessage, WPARAM wParam, LPARAM lParam);
// Sent by an owner-drawn control to itself when its driver refreshes the controls.
inline constexpr UINT KEL_OWNERDRAW_REFRESH = WM_USER + 100;

// Steps the setting to the choice after its current one, the first after the last.
void KelStepToNextChoice(SDKTagBaseC& tag, std::uint32_t dwMask);

// What the icon and the image list share: a click steps the setting to its next choice.
class SDKPictureCtrlC : public SDKCustCtrlC {
public:
    using SDKCustCtrlC::SDKCustCtrlC;
    void Apply() override;

protected:
    // Enabled by the setting's state while no scan runs; hidden and disabled when the setting is not shown.
    void EnableByTag();
    void HideByTag();
};

class SDKIconC : public SDKPictureCtrlC {
public:
    using SDKPictureCtrlC::SDKPictureCtrlC;
    ~SDKIconC() override;
    void Refresh() override;
    void FinishCreation() { Refresh(); }
    void SetTransparent() { m_bTransparent = true; }
    const std::string& Shown() const { return m_Shown; }

private:
    std::string m_Shown; // at most 31 characters
    HBITMAP m_hBitmap = nullptr;
    bool m_bTransparent = false;
};

enum KelImageListOption : std::uint32_t {
    KEL_IMGLIST_MASK = 0x1,
    KEL_IMGLIST_SHRINK = 0x2,
    KEL_IMGLIST_CENTER_H = 0x4,
    KEL_IMGLIST_CENTER_V = 0x8,
    KEL_IMGLIST_CLEAR = 0x10,
};

class SDKImageListC : public SDKPictureCtrlC {
public:
    using SDKPictureCtrlC::SDKPictureCtrlC;
    ~SDKImageListC() override;
    void Refresh() override;
    bool ParseProperties(const char* pszFullText) override;
    void Draw(const DRAWITEMSTRUCT& item);
    void FinishCreation() {}

    std::uint32_t Options() const { return m_dwOptions; }
    int ShrinkFactor() const { return m_iShrinkFactor; }
    HIMAGELIST Images() const { return m_hImages; }
    int Current() const { return m_iCurrent; }
    const std::vector<std::int32_t>& Numbers() const { return m_Numbers; }

private:
    void LoadImages();
    HBITMAP Shrunk(HBITMAP hBitmap, SIZE client);

    HIMAGELIST m_hImages = nullptr;
    SIZE m_ImageSize{};
    int m_iCurrent = 0;
    int m_iLastDrawn = -1;
    std::uint32_t m_dwOptions = 0;
    std::vector<std::int32_t> m_Numbers;
    HBITMAP m_hBackground = nullptr;
    int m_iShrinkFactor = 100;
    bool m_bLoaded = false;
};

class SDKImageC : public SDKCustCtrlC {
public:
    using SDKCustCtrlC::SDKCustCtrlC;
    void Refresh() override;
    void ParseText(const char* pszText) override;
    const std::string& ProcName() const { return m_ProcName; }
    KelOwnerDrawProc Proc() const { return m_pfnProc; }
    std::int32_t Number() const { return m_lNumber; }
    void FindProc();
    LRESULT Call(UINT uMessage, WPARAM wParam, LPARAM lParam);

private:
    std::string m_ProcName; // at most 259 characters
    KelOwnerDrawProc m_pfnProc = nullptr;
    std::int32_t m_lNumber = 0;
};

// Area-averaging reduction of a 24-bit picture (rows of the given strides), rounding to nearest.
void KelShrinkBox(const std::uint8_t* pSource, int iSourceWidth, int iSourceHeight, int iSourceStride,
                  std::uint8_t* pTarget, int iTargetWidth, int iTargetHeight, int iTargetStride);

LRESULT CALLBACK SDKIconWndProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK SDKImageListWndProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK SDKOwnerDrawWndProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam);
