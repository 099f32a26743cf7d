// SDKDialogFunc: the window procedure of every modal driver dialog. Its record (SDKDlgParamsC) is the
// dialog's user data; the settings protocol around it is the runner's.
#include <cstring>
#include <string>

#include "base/sdkprint.h"
#include "base/toolkit.h"
#include "base/winkit.h"
#include "tags/sdktags.h"
#include "ui/controls/custctrl.h"
#include "ui/dialogs/dialogkit.h"
#include "ui/dialogs/driverui.h"

namespace {

// The last two messages of any driver dialog: an OK right after DM_GETDEFID came from the Enter key.
UINT g_uLastMessage = 0;
UINT g_uPreviousMessage = 0;

SDKDlgParamsC* RecordOf(HWND hDlg) {
    return reinterpret_cast<SDKDlgParamsC*>(GetWindowLongPtrA(hDlg, DWLP_USER));
}

// The focused window when it lies in the dialog as a child or grandchild; null otherwise.
HWND FocusInside(HWND hDlg) {
    HWND hFocus = GetFocus();
    if (!hFocus) return nullptr;
    HWND hParent = GetParent(hFocus);
    if (hParent == hDlg || (hParent && GetParent(hParent) == hDlg)) return hFocus;
    return nullptr;
}

// The zone settings' values from before the dialog, once; false when they were not pushed.
bool PopZones(KelDialogHostI& host, SDKDlgParamsC* pRecord) {
    if (!pRecord->bZonesPushed) return false;
    pRecord->bZonesPushed = false;
    if (SDKTagBaseC* pWindow = host.WindowTag()) pWindow->PopValues();
    if (SDKTagBaseC* pSubWindow = host.SubWindowTag()) pSubWindow->PopValues();
    return true;
}

BOOL OnInitDialog(HWND hDlg, SDKDlgParamsC* pRecord) {
    KelDriverUi& ui = *pRecord->pDriver;
    KelDialogHostI& host = ui.Host();
    LocalizationScope scope(host.Localization());
    toolkit::TranslateDialog(hDlg);
    host.SetDialogWindow(hDlg);
    pRecord->iZoneFlag = 1;
    KelSetMainIcon(hDlg, host.ModuleInstance());
    // Help is asked with F1 and the right mouse button, never with the caption button.
    SetWindowLongA(hDlg, GWL_EXSTYLE, GetWindowLongA(hDlg, GWL_EXSTYLE) & ~WS_EX_CONTEXTHELP);
    KelApplyCaption(hDlg, host, true, &pRecord->iZoneFlag);
    SetWindowLongPtrA(hDlg, DWLP_USER, reinterpret_cast<LONG_PTR>(pRecord));
    if (pRecord->iZoneFlag == 1) {
        if (SDKTagBaseC* pWindow = host.WindowTag()) {
            pWindow->PushValues();
            if (SDKTagBaseC* pSubWindow = host.SubWindowTag()) pSubWindow->PushValues();
            pRecord->bZonesPushed = true;
            pWindow->SetLong(0, 0);
        }
    }
    CallDialogCallback(&ui, pRecord->templateName, "_start", hDlg, nullptr);
    RECT rc{};
    GetWindowRect(hDlg, &rc);
    pRecord->iInitialWidth = rc.right - rc.left;
    pRecord->iInitialHeight = rc.bottom - rc.top;
    ui.RefreshControls(1);
    return TRUE;
}

INT_PTR OnOk(HWND hDlg, SDKDlgParamsC* pRecord) {
    KelDriverUi& ui = *pRecord->pDriver;
    HWND hFocus = FocusInside(hDlg);
    if (g_uPreviousMessage == DM_GETDEFID && hFocus) {
        SDKCustCtrlC* pControl = nullptr;
        if (FindEnterControl(&ui, static_cast<WPARAM>(GetDlgCtrlID(hFocus)), hDlg, &pControl)) {
            pControl->Apply();
            return 0;
        }
    }
    // A control with typed text stores it when it loses the focus.
    if (hFocus && FindDialogControl(&ui, static_cast<WPARAM>(GetDlgCtrlID(hFocus)), hDlg))
        SendMessageA(hFocus, WM_KILLFOCUS, 0, 0);
    std::int32_t lExit = 0;
    if (CallDialogCallback(&ui, pRecord->templateName, "_exit", hDlg, &lExit) && lExit == KEL_ERR_CANCELLED)
        return TRUE;
    EndDialog(hDlg, 0);
    if (PopZones(ui.Host(), pRecord)) ui.RefreshControls(1);
    return TRUE;
}

INT_PTR OnCancel(HWND hDlg, SDKDlgParamsC* pRecord) {
    KelDriverUi& ui = *pRecord->pDriver;
    std::int32_t lKeep = 0;
    if (CallDialogCallback(&ui, pRecord->templateName, "_OnCancel", hDlg, &lKeep) && lKeep != 0) return TRUE;
    if (PopZones(ui.Host(), pRecord)) ui.RefreshControls(1);
    EndDialog(hDlg, KEL_ERR_CANCELLED);
    return TRUE;
}

INT_PTR Handle(HWND hDlg, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    if (uMessage == WM_INITDIALOG) {
        auto* pRecord = reinterpret_cast<SDKDlgParamsC*>(lParam);
        return pRecord && pRecord->pDriver ? OnInitDialog(hDlg, pRecord) : FALSE;
    }
    SDKDlgParamsC* pRecord = RecordOf(hDlg);
    if (!pRecord || !pRecord->pDriver) return FALSE;
    KelDriverUi& ui = *pRecord->pDriver;
    switch (uMessage) {
    case WM_SIZE:
        ui.RefreshControls(1);
        return 0;
    case WM_GETMINMAXINFO: {
        auto* pInfo = reinterpret_cast<MINMAXINFO*>(lParam);
        pInfo->ptMinTrackSize.x = 0;
        pInfo->ptMinTrackSize.y = pRecord->iInitialHeight;
        return 0;
    }
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK) return OnOk(hDlg, pRecord);
        if (LOWORD(wParam) == IDCANCEL) return OnCancel(hDlg, pRecord);
        RouteCommand(&ui, wParam, hDlg);
        return 0;
    case WM_HELP:
    case WM_CONTEXTMENU:
        KelDialogHelp(ui.Host(), hDlg, pRecord->templateName, uMessage, wParam, lParam);
        return 1;
    default:
        return 0;
    }
}

} // namespace

extern "C" INT_PTR CALLBACK SDKDialogFunc(HWND hDlg, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    g_uPreviousMessage = g_uLastMessage;
    g_uLastMessage = uMessage;
    SDKDlgParamsC* pRecord =
        uMessage == WM_INITDIALOG ? reinterpret_cast<SDKDlgParamsC*>(lParam) : RecordOf(hDlg);
    INT_PTR result = 0;
    const KelResult code = KelBarrier("SDKDialogFunc", [&]() -> KelResult {
        try {
            result = Handle(hDlg, uMessage, wParam, lParam);
            return 0;
        } catch (int iCode) {
            if (pRecord && pRecord->pDriver) {
                KelDialogHostI& host = pRecord->pDriver->Host();
                host.ShowError(iCode);
                // The zone settings come back before the dialog ends.
                PopZones(host, pRecord);
            }
            EndDialog(hDlg, KEL_ERR_CANCELLED);
            result = TRUE;
            return 0;
        }
    });
    if (code != 0) {
        EndDialog(hDlg, KEL_ERR_CANCELLED);
        return TRUE;
    }
    return result;
}
