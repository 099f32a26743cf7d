// The configure dialog that picks the scanner.
#include <string>
#include <vector>

#include "core/devicelist.h"
#include "core/sdkdrvbase.h"
#include "base/sdkprint.h"
#include "tags/sdkchoic.h"
#include "tags/sdktags.h"

namespace {

constexpr int kDeviceCombo = 1537;
constexpr std::uint32_t kCancelAnswersCancelled = 0x4;
constexpr std::uint32_t kNoTagSaveRestore = 0x20;

struct DialogState {
    HWND* phDialog; // the driver's current dialog window
    SDKTagBaseC* pConfig;
};

void FillDeviceCombo(HWND hDlg, SDKTagBaseC* pConfig) {
    HWND hCombo = GetDlgItem(hDlg, kDeviceCombo);
    if (!hCombo || !pConfig) return;
    ChoicePtr c = pConfig->GetChoice();
    if (c && (c->GetKind() & KEL_CHOICE_KIND_LIST)) {
        for (int i = 0; i < c->GetCount(); ++i)
            SendMessageA(hCombo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(c->GetAscii(i)));
    }
    const std::string current = pConfig->UserGetAscii();
    const LRESULT found = SendMessageA(hCombo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                       reinterpret_cast<LPARAM>(current.c_str()));
    SendMessageA(hCombo, CB_SETCURSEL, found == CB_ERR ? 0 : static_cast<WPARAM>(found), 0);
}

// Writes the picked entry into Config_1; the answer ends the dialog.
INT_PTR ApplySelection(HWND hDlg, SDKTagBaseC* pConfig) {
    HWND hCombo = GetDlgItem(hDlg, kDeviceCombo);
    const LRESULT sel = hCombo ? SendMessageA(hCombo, CB_GETCURSEL, 0, 0) : CB_ERR;
    if (sel == CB_ERR || !pConfig) return 0;
    const LRESULT len = SendMessageA(hCombo, CB_GETLBTEXTLEN, static_cast<WPARAM>(sel), 0);
    if (len == CB_ERR) return 0;
    std::vector<char> text(static_cast<std::size_t>(len) + 1, '\0');
    SendMessageA(hCombo, CB_GETLBTEXT, static_cast<WPARAM>(sel), reinterpret_cast<LPARAM>(text.data()));
    pConfig->SetAscii(text.data());
    return 0;
}

INT_PTR CALLBACK DriverDialogProc(HWND hDlg, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    try {
        switch (uMessage) {
        case WM_INITDIALOG: {
            SetWindowLongPtrA(hDlg, DWLP_USER, lParam);
            auto* pState = reinterpret_cast<DialogState*>(lParam);
            *pState->phDialog = hDlg;
            FillDeviceCombo(hDlg, pState->pConfig);
            return TRUE;
        }
        case WM_COMMAND: {
            auto* pState = reinterpret_cast<DialogState*>(GetWindowLongPtrA(hDlg, DWLP_USER));
            if (!pState) return FALSE;
            if (LOWORD(wParam) == IDOK) {
                EndDialog(hDlg, ApplySelection(hDlg, pState->pConfig));
                return TRUE;
            }
            if (LOWORD(wParam) == IDCANCEL) {
                EndDialog(hDlg, KEL_ERR_CANCELLED);
                return TRUE;
            }
            return FALSE;
        }
        default:
            return FALSE;
        }
    } catch (int iCode) {
        LogPrintfDefault("Dialog: error %d\n", iCode);
        EndDialog(hDlg, iCode);
    } catch (...) {
        LogPrintfDefault("Dialog: software error\n");
        EndDialog(hDlg, KEL_ERR_SOFTWARE);
    }
    return TRUE;
}

} // namespace

std::int32_t SDKDriverBaseC::ConfigureDialog(HWND hParent) {
    LogPrintf(LOG_ZENT_MSG, "ConfigureDialog\n");
    if (m_pDeviceList) m_pDeviceList->ResetDeviceList();
    // Its own procedure and template for now: the device list is a plain combo box, not a bound control.
    const std::uint32_t dwOuterFlags = m_dwDialogFlags;
    HWND hOuterDialog = m_hDlg;
    m_dwDialogFlags = kCancelAnswersCancelled | kNoTagSaveRestore;
    ++m_iDialogDepth;
    DialogState state{&m_hDlg, m_CreationRefs.pConfig_1};
    const INT_PTR shown = DialogBoxParamA(GetModuleInstance(), "CONFIGUREDIALOG", hParent, DriverDialogProc,
                                          reinterpret_cast<LPARAM>(&state));
    --m_iDialogDepth;
    m_hDlg = hOuterDialog;
    m_dwDialogFlags = dwOuterFlags;
    RefreshControls(0);
    std::int32_t r = static_cast<std::int32_t>(shown);
    if (shown == -1) {
        LogPrintfDefault("ConfigureDialog: cannot show \"CONFIGUREDIALOG\" (error %lu)\n",
                         static_cast<unsigned long>(GetLastError()));
        r = KEL_ERR_SOFTWARE;
    }
    if (m_CreationRefs.pConfig_1) {
        // Its stored text: the checked text would turn an unlisted device into the list's first entry.
        const std::string text = m_CreationRefs.pConfig_1->UserGetAscii();
        m_CreationRefs.pConfig_1->SetAscii(text.c_str());
    }
    return r;
}
