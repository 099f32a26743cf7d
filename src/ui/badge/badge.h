// The certification control of the about dialog, the animation window that cycles the badge's frames and
// the plain animation control.
#pragma once

#include <windows.h>

#include <cstdint>

#include "ui/controls/custctrl.h"

// Message of the animation window: wParam the frame count, lParam the address of the frame array.
inline constexpr UINT KEL_ANIMATE_SET_FRAMES = WM_USER + 60;
inline constexpr UINT KEL_ANIMATE_PERIOD_MS = 500;

inline constexpr const char* KEL_UNCERTIFIED_NOTICE =
    "This driver was written to be compatible with ZENT(R) but has not been certified by Marrowfield "
    "Corporation.";

class SDKCertifiedC : public SDKCustCtrlC {
public:
    using SDKCustCtrlC::SDKCustCtrlC;
    void Refresh() override {}
    const std::uint8_t* frames[4] = {};
};

class SDKAnimateC : public SDKCustCtrlC {
public:
    using SDKCustCtrlC::SDKCustCtrlC;
    void Refresh() override;
    // Its text names no setting.
    void ParseText(const char*) override {}
    const std::uint8_t* const* pFrames = nullptr;
    int iFrameCount = 0;
};

LRESULT CALLBACK SDKCertifiedWndProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK SDKAnimateWndProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK KelAnimateCtrlNewWndProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam);
// Where the notice's two windows go inside a control of that size, from its font's height and average
// character width.
struct KelNoticeLayout {
    RECT group, text; // left, top, width, height
};
KelNoticeLayout KelUncertifiedLayout(int cx, int cy, int h, int w);
