// The dialog callbacks this test program exports, under the names the dialogs look up (exports.def.in).
#include "fake_host.h"
#include "gamma_fixture.h"

namespace uitest {
// One instance, made on first use, serves the callbacks and whoever reads them, so recorded calls
// and counters last from one test to the next until something resets them.
Callbacks& SeenCallbacks() {
    static Callbacks s_Callbacks;
    return s_Callbacks;
}
} // namespace uitest

using uitest::SeenCallbacks;

extern "C" {

std::int32_t KEL_CALLBACK UiTestStart(KelWord pDriver, KelWord) {
    SeenCallbacks().calls.push_back("UITEST_start");
    // The driver word carries the address of the FakeUiHost. A zero word leaves lWindowAtStart as
    // it was.
    if (auto* pHost = reinterpret_cast<uitest::FakeUiHost*>(pDriver))
        SeenCallbacks().lWindowAtStart = pHost->window.GetLong(0);
    return 0;
}
std::int32_t KEL_CALLBACK UiTestExit(KelWord, KelWord) {
    SeenCallbacks().calls.push_back("_UITEST_exit@8");
    return 0;
}
std::int32_t KEL_CALLBACK UiTestExitCancel(KelWord, KelWord hWnd) {
    // The exit-cancel call is expected without a window; the other text makes a handle show up in
    // the recorded calls.
    SeenCallbacks().calls.push_back(hWnd == 0 ? "UITEST_exitcancel" : "UITEST_exitcancel with a window");
    return 0;
}
std::int32_t KEL_CALLBACK UiExitKeepExit(KelWord, KelWord) {
    SeenCallbacks().calls.push_back("UIEXITKEEP_exit");
    // The counter is set from outside: with 2, two calls answer KEL_ERR_CANCELLED and the third
    // answers 0.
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
        // The refusal is 1 here, not KEL_ERR_CANCELLED as in the exit callback above.
        return 1;
    }
    return 0;
}
std::int32_t KEL_CALLBACK UiInnerExitCancel(KelWord, KelWord) {
    SeenCallbacks().calls.push_back("_UIINNER_exitcancel@8");
    return 0;
}

std::int32_t KEL_CALLBACK UiPageAStart(KelWord, KelWord) {
    SeenCallbacks().calls.push_back("UIPAGEA_start");
    return 0;
}
std::int32_t KEL_CALLBACK UiPageAKillActive(KelWord, KelWord) {
    SeenCallbacks().calls.push_back("UIPAGEA_killactive");
    if (SeenCallbacks().iKillActiveKeeps > 0) {
        --SeenCallbacks().iKillActiveKeeps;
        return 1;
    }
    return 0;
}
std::int32_t KEL_CALLBACK UiPageAExit(KelWord, KelWord hWnd) {
    SeenCallbacks().calls.push_back(hWnd == 0 ? "UIPAGEA_exit" : "UIPAGEA_exit with a window");
    // The comma operator counts the veto down and then yields 1, so the call that returns a veto
    // also uses it up.
    return SeenCallbacks().iPageExitVetoes > 0 ? (--SeenCallbacks().iPageExitVetoes, 1) : 0;
}
std::int32_t KEL_CALLBACK UiPageAExitCancel(KelWord, KelWord) {
    SeenCallbacks().calls.push_back("UIPAGEA_exitcancel");
    return 0;
}
std::int32_t KEL_CALLBACK UiPageBActivate(KelWord, KelWord) {
    SeenCallbacks().calls.push_back("UIPAGEB_activate");
    return 0;
}
std::int32_t KEL_CALLBACK UiPanelSideStart(KelWord, KelWord hWnd) {
    // Here a zero handle is the odd case and gets the longer text, the reverse of the exit
    // callbacks.
    SeenCallbacks().calls.push_back(hWnd ? "UIPANELSIDE_start" : "UIPANELSIDE_start without a panel");
    return 0;
}
std::int32_t KEL_CALLBACK UiSheetOpen(KelWord, KelWord hWnd) {
    SeenCallbacks().calls.push_back(hWnd ? "OnSDKDialogOpen" : "OnSDKDialogOpen without a frame");
    return 0;
}
std::int32_t KEL_CALLBACK UiSheetClose(KelWord, KelWord) {
    SeenCallbacks().calls.push_back("OnSDKDialogClose");
    return 0;
}

} // extern "C"

namespace uitest {
// Returns a reference to the pointer, so a test can set and clear it. It starts null, and nothing
// here frees the manager.
CGammaManager*& ExportedGammaManager() {
    static CGammaManager* s_pManager = nullptr;
    return s_pManager;
}
} // namespace uitest

extern "C" {

LRESULT KEL_CALLBACK UiGammaControlProc(KelWord, std::int32_t lControl, HWND hWnd, UINT uMessage, WPARAM wParam,
                                        LPARAM lParam) {
    CGammaManager* p = uitest::ExportedGammaManager();
    // The pointer is read again for each message. Without a manager the default procedure answers,
    // so the control's window can still be created and destroyed.
    return p ? p->GammaControlProc(lControl, hWnd, uMessage, wParam, lParam)
             : DefWindowProcA(hWnd, uMessage, wParam, lParam);
}
LRESULT KEL_CALLBACK UiHistogramControlProc(KelWord, std::int32_t lControl, HWND hWnd, UINT uMessage,
                                            WPARAM wParam, LPARAM lParam) {
    // Uses the same manager as the gamma control, with the same fallback, so both controls work on
    // one object.
    CGammaManager* p = uitest::ExportedGammaManager();
    return p ? p->HistogramControlProc(lControl, hWnd, uMessage, wParam, lParam)
             : DefWindowProcA(hWnd, uMessage, wParam, lParam);
}

} // extern "C"
