// The gamma editor's exported callbacks and window procedures, found by name by the owner-drawn controls,
// push functions, list double clicks and dialog start callbacks. Each forwards to the driver; nothing thrown
// leaves it (a code comes back as the result).
#include "base/winkit.h"
#include "core/sdkdrvbase.h"

namespace {

// Zero becomes a null pointer, which the helpers below test before use. Any other value is taken
// on trust, so it must have been made from an SDKDriverBaseC pointer.
SDKDriverBaseC* Driver(KelWord pDriver) { return reinterpret_cast<SDKDriverBaseC*>(pDriver); }
HWND Window(KelWord hWnd) { return reinterpret_cast<HWND>(hWnd); }

// The file-reading push functions: nothing without their first setting.
std::int32_t ReadGamma(KelWord pDriver, KelWord hWnd, std::uint16_t wTable, std::uint16_t wCount) {
    return KelBarrier("SDKGammaReadFunc", [&]() -> KelResult {
        SDKDriverBaseC* pDriverObject = Driver(pDriver);
        // A zero driver or an unknown table number ends the read with nothing done. The count
        // setting is not tested, so LoadGammaFile may be handed a null for it.
        if (SDKTagBaseC* pTable = pDriverObject ? pDriverObject->FindTagById(wTable) : nullptr)
            pDriverObject->LoadGammaFile(pTable, pDriverObject->FindTagById(wCount), Window(hWnd));
        // The answer is 0 whether or not a file was loaded; only something thrown gives another
        // result.
        return 0;
    });
}

std::int32_t ReadDither(KelWord pDriver, KelWord hWnd, std::uint16_t wPattern, std::uint16_t wRows,
                        std::uint16_t wColumns) {
    return KelBarrier("SDKDitherReadFunc", [&]() -> KelResult {
        SDKDriverBaseC* pDriverObject = Driver(pDriver);
        // Only the pattern decides whether anything happens; the rows and columns settings may be
        // null when they are passed on.
        if (SDKTagBaseC* pPattern = pDriverObject ? pDriverObject->FindTagById(wPattern) : nullptr)
            pDriverObject->LoadDitherFile(pPattern, pDriverObject->FindTagById(wRows),
                                          pDriverObject->FindTagById(wColumns), Window(hWnd));
        return 0;
    });
}

// Without a driver the answer is 0 and f is not called. Otherwise f runs inside the barrier,
// before this function returns, so the callbacks' lambdas can capture their arguments by
// reference.
template <class F> std::int32_t Forward(const char* pszEdge, KelWord pDriver, F&& f) {
    return KelBarrier(pszEdge, [&]() -> KelResult { return Driver(pDriver) ? f(*Driver(pDriver)) : 0; });
}

template <class F>
LRESULT ForwardWindow(const char* pszEdge, KelWord pDriver, HWND hWnd, UINT uMessage, WPARAM wParam,
                      LPARAM lParam, F&& f) {
    // Has a try block of its own because a window procedure returns an LRESULT, which on 64-bit
    // Windows is wider than the 32-bit result of the other callbacks.
    try {
        // Without a driver the window still needs its messages answered: a WM_PAINT that nobody
        // validates, for instance, would be sent again and again.
        if (!Driver(pDriver)) return DefWindowProcA(hWnd, uMessage, wParam, lParam);
        return f(*Driver(pDriver));
    } catch (...) {
        (void)KelCurrentExceptionCode(pszEdge);
        // Not the error code, unlike the other callbacks: whoever sent the message would take the
        // code for the window's answer.
        return 0;
    }
}

} // namespace

extern "C" {

// The driver and the control number come before the four usual arguments, so this cannot be
// registered with Windows as a window procedure directly; the control's code has to add them.
LRESULT KEL_CALLBACK KelGammaControlProc(KelWord pDriver, std::int32_t lControl, HWND hWnd, UINT uMessage,
                                         WPARAM wParam, LPARAM lParam) {
    return ForwardWindow("GammaControlProc", pDriver, hWnd, uMessage, wParam, lParam, [&](SDKDriverBaseC& d) {
        return d.GammaControlProc(lControl, hWnd, uMessage, wParam, lParam);
    });
}
LRESULT KEL_CALLBACK KelHistogramControlProc(KelWord pDriver, std::int32_t lControl, HWND hWnd, UINT uMessage,
                                             WPARAM wParam, LPARAM lParam) {
    return ForwardWindow(
        "HistogramControlProc", pDriver, hWnd, uMessage, wParam, lParam,
        [&](SDKDriverBaseC& d) { return d.HistogramControlProc(lControl, hWnd, uMessage, wParam, lParam); });
}

std::int32_t KEL_CALLBACK KelGammaLoadFunc(KelWord pDriver, KelWord hWnd) {
    return Forward("GammaLoadFunc", pDriver, [&](SDKDriverBaseC& d) { return d.GammaLoad(Window(hWnd)); });
}
std::int32_t KEL_CALLBACK KelGammaSaveFunc(KelWord pDriver, KelWord hWnd) {
    return Forward("GammaSaveFunc", pDriver, [&](SDKDriverBaseC& d) { return d.GammaSave(Window(hWnd)); });
}
std::int32_t KEL_CALLBACK KelGammaDeleteFunc(KelWord pDriver, KelWord hWnd) {
    return Forward("GammaDeleteFunc", pDriver,
                   [&](SDKDriverBaseC& d) { return d.GammaDelete(Window(hWnd)); });
}
// The word is the list's window here, not the dialog's.
std::int32_t KEL_CALLBACK KelGammaListDblClkFunc(KelWord pDriver, KelWord hList) {
    return Forward("GammaListDblClkFunc", pDriver,
                   [&](SDKDriverBaseC& d) { return d.GammaListDblClk(Window(hList)); });
}
// The name handed to the barrier is not always the exported one. An error reported under
// SDKGammaResetFunc comes from here, and one under GAMMA_LOAD_start from the function below.
std::int32_t KEL_CALLBACK KelGammaResetFunc(KelWord pDriver, KelWord hWnd) {
    return Forward("SDKGammaResetFunc", pDriver,
                   [&](SDKDriverBaseC& d) { return d.GammaReset(Window(hWnd)); });
}
std::int32_t KEL_CALLBACK KelGammaLoadStart(KelWord pDriver, KelWord hDlg) {
    return Forward("GAMMA_LOAD_start", pDriver,
                   [&](SDKDriverBaseC& d) { return d.GammaLoadStart(Window(hDlg)); });
}
std::int32_t KEL_CALLBACK KelProfileNewFunc(KelWord pDriver, KelWord hWnd) {
    return Forward("SDKProfileNewFunc", pDriver,
                   [&](SDKDriverBaseC& d) { return d.ProfileNew(Window(hWnd)); });
}
std::int32_t KEL_CALLBACK KelProfileDeleteFunc(KelWord pDriver, KelWord hWnd) {
    return Forward("SDKProfileDeleteFunc", pDriver,
                   [&](SDKDriverBaseC& d) { return d.ProfileDeleteConfirm(Window(hWnd)); });
}
std::int32_t KEL_CALLBACK KelProfileImportFunc(KelWord pDriver, KelWord hWnd) {
    return Forward("SDKProfileImportFunc", pDriver,
                   [&](SDKDriverBaseC& d) { return d.ProfileImportDialog(Window(hWnd)); });
}
std::int32_t KEL_CALLBACK KelProfileNewStart(KelWord pDriver, KelWord hDlg) {
    return Forward("PROFILE_NEW_start", pDriver,
                   [&](SDKDriverBaseC& d) { return d.ProfileNewStart(Window(hDlg)); });
}
std::int32_t KEL_CALLBACK KelProfileNewExit(KelWord pDriver, KelWord hDlg) {
    return Forward("PROFILE_NEW_exit", pDriver,
                   [&](SDKDriverBaseC& d) { return d.ProfileNewExit(Window(hDlg)); });
}

// The first number is the table's setting, the second its count's, always 16 lower: 1387 - 16 =
// 1371. Red, green and blue run from 1384 to 1386, with mono after them, so a swapped pair would
// load one colour's file into another's table.
std::int32_t KEL_CALLBACK KelGammaMonoReadFunc(KelWord pDriver, KelWord hWnd) {
    return ReadGamma(pDriver, hWnd, 1387, 1371);
}
std::int32_t KEL_CALLBACK KelGammaRedReadFunc(KelWord pDriver, KelWord hWnd) {
    return ReadGamma(pDriver, hWnd, 1384, 1368);
}
std::int32_t KEL_CALLBACK KelGammaGreenReadFunc(KelWord pDriver, KelWord hWnd) {
    return ReadGamma(pDriver, hWnd, 1385, 1369);
}
std::int32_t KEL_CALLBACK KelGammaBlueReadFunc(KelWord pDriver, KelWord hWnd) {
    return ReadGamma(pDriver, hWnd, 1386, 1370);
}
// The numbers are the pattern, its rows and its columns, in that order; rows lie 48 and columns 16
// below the pattern. The B set is the A set plus one throughout: 1353, 1305, 1337.
std::int32_t KEL_CALLBACK KelDitherAReadFunc(KelWord pDriver, KelWord hWnd) {
    return ReadDither(pDriver, hWnd, 1352, 1304, 1336);
}
std::int32_t KEL_CALLBACK KelDitherBReadFunc(KelWord pDriver, KelWord hWnd) {
    return ReadDither(pDriver, hWnd, 1353, 1305, 1337);
}

} // extern "C"
