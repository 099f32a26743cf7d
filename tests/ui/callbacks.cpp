// The dialog callbacks this test program exports, under the names the dialogs look up (exports.def.in).
#include "fake_host.h"
#include "gamma_fixture.h"

namespace uitest {
Callbacks& SeenCallbacks() {
    static Callbacks s_Callbacks;
    return s_Callbacks;
}
} // namespace uitest

using uitest::SeenCallbacks;

extern "C" {

std::int32_t KEL_CALLBACK UiTestStart(KelWord pDriver, KelWord) {
    SeenCallbacks().calls.push_back("UITEST_start");
    if (auto* pHost = reinterpret_cast<uitest::FakeUiHost*>(pDriver))
        SeenCallbacks().lWindowAtStart = pHost->window.GetLong(0);
    return 0;
}
std::int32_t KEL_CALLBACK UiTestExit(KelWord, KelWord) {
    SeenCallbacks().calls.push_back("_UITEST_exit@8");
    return 0;
}
std::int32_t KEL_CALLBACK UiTestExitCancel(KelWord, KelWord hWnd) {
    SeenCallbacks().calls.push_back(hWnd == 0 ? "UITEST_exitcancel" : "UITEST_exitcancel with a window");
    return 0;
}
std::int32_t KEL_CALLBACK UiExitKeepExit(KelWord, KelWord) {
    SeenCallbacks().calls.push_back("UIEXITKEEP_exit");
    if (SeenCallbacks().iExitKeepsOpen > 0) {
        --SeenCallbacks().iExitKeepsOpen;
        return KEL_ERR_CANCELLED;
    }
    return 0;
}
std::int32_t KEL_CALLBACK UiCancelKeepOnCancel(KelWord, KelWord) {
    SeenCallbacks().calls.push_back("UICANCELKEEP_OnCancel");
    if (SeenCallbacks().iCancelKeepsOpen > 0) {
        --SeenCallbacks().iCancelKeepsOpen;
        return 1;
    }
    return 0;
}
std::int32_t KEL_CALLBACK UiInnerExitCancel(KelWord, KelWord) {
    SeenCallbacks().calls.push_back("_UIINNER_exitcancel@8");
    return 0;
}

} // extern "C"

namespace uitest {
CGammaManager*& ExportedGammaManager() {
    static CGammaManager* s_pManager = nullptr;
    return s_pManager;
}
} // namespace uitest

extern "C" {

LRESULT KEL_CALLBACK UiGammaControlProc(KelWord, std::int32_t lControl, HWND hWnd, UINT uMessage, WPARAM wParam,
                                        LPARAM lParam) {
    CGammaManager* p = uitest::ExportedGammaManager();
    return p ? p->GammaControlProc(lControl, hWnd, uMessage, wParam, lParam)
             : DefWindowProcA(hWnd, uMessage, wParam, lParam);
}
LRESULT KEL_CALLBACK UiHistogramControlProc(KelWord, std::int32_t lControl, HWND hWnd, UINT uMessage,
                                            WPARAM wParam, LPARAM lParam) {
    CGammaManager* p = uitest::ExportedGammaManager();
    return p ? p->HistogramControlProc(lControl, hWnd, uMessage, wParam, lParam)
             : DefWindowProcA(hWnd, uMessage, wParam, lParam);
}

} // extern "C"
