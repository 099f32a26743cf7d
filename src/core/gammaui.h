// What the driver asks of the custom gamma editor. The user interface implements it; the model hands the
// driver a maker of it, and the driver keeps one from StartDriver to EndDriver.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>

class KelGammaUiI {
public:
    virtual ~KelGammaUiI() = default;
    // The window procedures of the curve and histogram controls (control index 0 to 2).
    virtual LRESULT GammaControlProc(int iControl, HWND hWnd, UINT uMessage, WPARAM wParam,
                                     LPARAM lParam) = 0;
    virtual LRESULT HistogramControlProc(int iControl, HWND hWnd, UINT uMessage, WPARAM wParam,
                                         LPARAM lParam) = 0;
    // The actions of the table dialogs; each answers 0.
    virtual std::int32_t GammaLoad(HWND hWnd) = 0;
    virtual std::int32_t GammaSave(HWND hWnd) = 0;
    virtual std::int32_t GammaDelete(HWND hWnd) = 0;
    virtual std::int32_t GammaListDblClk(HWND hList) = 0;
    virtual std::int32_t GammaReset(HWND hWnd) = 0;
};

using KelGammaMaker = std::function<std::unique_ptr<KelGammaUiI>()>;
