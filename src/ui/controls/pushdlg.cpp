// The push-dialog button: opens a further template of the module over the dialog it sits in.
#include <cstring>
#include <string>
#include <vector>

#include "base/sdkprint.h"
#include "tags/sdktags.h"
#include "ui/controls/controls.h"
#include "ui/dialogs/driverui.h"

namespace {

// Runs a button whose press opens another dialog on top of the current one. ParseText cuts the
// control text into dialog name, caption, hide flag, tag name and shield flag; FinishCreation
// turns these into the caption, visibility and enabled state, and Refresh applies the state again
// later. The window procedure creates the control and leads a click, or a press inside a panel, to
// Apply. Apply puts the modal dialog between a save of the tags and either a flush or a restore.
constexpr DWORD kKeptStyles = WS_VISIBLE | WS_GROUP | WS_TABSTOP;
constexpr const char* kPanelClass = "SDKDialogPanel";
// BCM_SETSHIELD: the elevation shield on a button.
constexpr UINT kSetShield = 0x160C;

// Empty text still gives one empty field, so fields[0] exists for the caller. Empty fields are
// kept: "A,,1" gives three, and the positions do not shift.
std::vector<std::string> SplitFields(const std::string& text) {
    std::vector<std::string> fields;
    std::size_t at = 0;
    for (;;) {
        const std::size_t comma = text.find(',', at);
        fields.push_back(text.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return fields;
}

} // namespace

void SDKPushDlgC::ParseText(const char* pszText) {
    const std::vector<std::string> fields = SplitFields(pszText ? pszText : "");
    m_DialogName = fields[0];
    if (fields.size() > 1) m_Caption = fields[1];
    // The flag counts only as the last field.
    m_iHideUnlessAllowed = fields.size() == 3 && fields[2] == "1" ? 1 : 0;
    if (fields.size() > 3) m_TagName = fields[3];
    m_bShield = fields.size() > 4 && !fields[4].empty() && fields[4][0] == '1';
}

bool SDKPushDlgC::ShownUnlessHidden() const {
    return m_iHideUnlessAllowed == 0 || (m_pUi->Host().DialogFlags() & KEL_DLG_SHOW_HIDDEN_PUSH) != 0;
}

void SDKPushDlgC::FinishCreation() {
    if (DebugCaptions() && m_pTag) {
        SetBothTexts(DebugCaption("Tag#%d", "tag[%s]").c_str());
    } else {
        SetBothTexts(KelLocalised(m_Caption.empty() ? m_DialogName.c_str() : m_Caption.c_str()).c_str());
    }
    // Without a dialog name there is nothing to open, so the button is disabled but not hidden.
    // m_bHidden is set in the last branch and makes Refresh keep the button hidden before it looks
    // at the tag.
    if (m_DialogName.empty()) {
        EnableBoth(false);
    } else if (ShownUnlessHidden()) {
        ShowBoth(true);
        EnableBoth(true);
    } else {
        EnableBoth(false);
        ShowBoth(false);
        m_bHidden = true;
    }
    if (m_bShield) SendMessageA(m_hInner, kSetShield, 0, TRUE);
}

void SDKPushDlgC::Refresh() {
    try {
        if (m_bHidden) {
            EnableBoth(false);
            ShowBoth(false);
            if (m_pTag) ShowCompanions(false);
            return;
        }
        if (!m_pTag) {
            if (!m_DialogName.empty() && ShownUnlessHidden()) {
                ShowBoth(true);
                EnableBoth(true);
            }
            return;
        }
        ShowByTag(true);
    } catch (int iCode) {
        ShowError(iCode);
    }
}

void SDKPushDlgC::Apply() {
    KelDriverUi& ui = *m_pUi;
    KelDialogHostI& host = ui.Host();
    SDKDlgParamsC record(&ui, m_DialogName);
    ui.CheckDebugChord(m_DialogName.c_str());
    SetFocus(m_hInner);
    // The saved state is what a cancelled or failed dialog returns to. The same flag guards the
    // flush and the restore below, so neither runs without a save before it.
    const bool bSave = (host.DialogFlags() & KEL_DLG_NO_TAG_SAVE) == 0;
    if (bSave) host.SaveAllTags();
    // The host's dialog window is put back right after the modal call, so it is the outer dialog
    // again before tags are flushed or restored and controls refreshed.
    HWND hOuterDialog = host.DialogWindow();
    std::string shown;
    DWORD dwError = 0;
    const INT_PTR r = ui.ShowModal(m_hOuter, m_DialogName, &record, &shown, &dwError);
    host.SetDialogWindow(hOuterDialog);
    if (r == 0) {
        // The dialog's own end refreshed the controls.
        if (bSave) host.FlushAllTags();
        return;
    }
    if (bSave) host.RestoreAllTags();
    if (r == KEL_ERR_CANCELLED) {
        CallExitCancelCallback(&ui, shown);
    } else {
        // Starts empty so that the message box has a valid string even when the system has no text
        // for dwError.
        char szText[512] = "";
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, dwError, 0,
                       szText, sizeof szText, nullptr);
        MessageBoxA(GetParent(m_hOuter), szText, "Dialog Error", MB_OK | MB_ICONINFORMATION);
    }
    ui.RefreshControls(1);
}

LRESULT CALLBACK SDKPushDlgWndProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    return KelWindowBarrier("SDKPushDlg", 0, [&]() -> LRESULT {
        if (uMessage == WM_CREATE) {
            const auto* pCreate = reinterpret_cast<const CREATESTRUCTA*>(lParam);
            // Only visibility, group and tab stop are taken from the template's style. BS_NOTIFY
            // is needed because a button sends BN_SETFOCUS and BN_KILLFOCUS only with it.
            const DWORD dwStyle = (static_cast<DWORD>(pCreate->style) & kKeptStyles) | WS_CHILD | BS_NOTIFY;
            return KelCreateControl<SDKPushDlgC>(hWnd, wParam, lParam, "BUTTON", dwStyle);
        }
        auto* self = static_cast<SDKPushDlgC*>(SDKCustCtrlC::FromWindow(hWnd));
        if (!self) return DefWindowProcA(hWnd, uMessage, wParam, lParam);
        switch (uMessage) {
        case WM_COMMAND:
            if (HIWORD(wParam) == BN_CLICKED) self->Apply();
            if (HIWORD(wParam) == BN_SETFOCUS) self->SetFocused(true);
            if (HIWORD(wParam) == BN_KILLFOCUS) self->SetFocused(false);
            return SDKCustCtrlC::DefWndProc(hWnd, uMessage, wParam, lParam);
        case BM_SETSTATE: {
            // A panel presses its buttons on mouse-down.
            char szClass[32] = "";
            GetClassNameA(GetParent(hWnd), szClass, sizeof szClass);
            // wParam is nonzero when the button goes down and zero when it comes up, so one press
            // calls Apply once.
            if (wParam && std::strcmp(szClass, kPanelClass) == 0) self->Apply();
            return SDKCustCtrlC::DefWndProc(hWnd, uMessage, wParam, lParam);
        }
        default:
            return SDKCustCtrlC::DefWndProc(hWnd, uMessage, wParam, lParam);
        }
    });
}
