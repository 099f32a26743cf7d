// The dialog runners: every driver dialog saves all settings before it opens and keeps or restores them
// when it ends; the window classes of the controls exist while at least one dialog is open.
#include "ui/dialogs/driverui.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/sdkprint.h"
#include "base/winkit.h"
#include "tags/sdktags.h"
#include "ui/controls/controls.h"
#include "ui/controls/custctrl.h"
#include "ui/dialogs/dialogkit.h"
#include "ui/dialogs/propsheet.h"

namespace {

// Borrowed, not owned. The runners set it before they create a window and do not reset it
// afterwards; the destructor clears it if it still points to the driver going away.
KelDriverUi* g_pCurrentUi = nullptr;

// Longest template name that fits the runners' 128-byte name buffers together with the terminating
// zero.
constexpr std::size_t kTemplateNameLimit = 127;

// A copy of a dialog template with the right-to-left layout bit set in its extended style.
std::vector<unsigned char> MirroredTemplate(HINSTANCE hModule, const char* pszName) {
    // An empty vector means failure: the resource is not found, cannot be loaded, or is shorter
    // than a DLGTEMPLATE header. That length check also covers the style access below, which
    // touches at most bytes 8 to 11 of the 18-byte minimum.
    HRSRC hResource = FindResourceA(hModule, pszName, MAKEINTRESOURCEA(5)); // RT_DIALOG
    if (!hResource) return {};
    HGLOBAL hData = LoadResource(hModule, hResource);
    const DWORD cb = SizeofResource(hModule, hResource);
    const auto* pBytes = static_cast<const unsigned char*>(hData ? LockResource(hData) : nullptr);
    if (!pBytes || cb < sizeof(DLGTEMPLATE)) return {};
    // Resource memory is read-only, so the style bit has to be set in a copy.
    std::vector<unsigned char> copy(pBytes, pBytes + cb);
    // An extended template starts with version 1 and signature 0xFFFF; its extended style is at offset 8.
    const bool bExtended = copy[0] == 1 && copy[1] == 0 && copy[2] == 0xFF && copy[3] == 0xFF;
    // A plain template has its style in bytes 0 to 3 and its extended style from byte 4. The
    // extended form puts version, signature and a help id before it, hence 8. memcpy is used for
    // reading and writing because the byte buffer is not a DWORD object.
    const std::size_t at = bExtended ? 8 : 4;
    DWORD dwExStyle = 0;
    std::memcpy(&dwExStyle, copy.data() + at, sizeof dwExStyle);
    dwExStyle |= WS_EX_LAYOUTRTL;
    std::memcpy(copy.data() + at, &dwExStyle, sizeof dwExStyle);
    return copy;
}

// Runs one template modally and returns what EndDialog was given, or -1 when no dialog could be
// created. The record travels as the WM_INITDIALOG parameter, where SDKDialogFunc picks it up.
INT_PTR ShowTemplate(KelDialogHostI& host, HWND hOwner, const char* pszName, SDKDlgParamsC* pRecord) {
    HINSTANCE hModule = host.ModuleInstance();
    const LPARAM lParam = reinterpret_cast<LPARAM>(pRecord);
    if (host.IsRightToLeft()) {
        const std::vector<unsigned char> mirrored = MirroredTemplate(hModule, pszName);
        // Reported just as DialogBoxParamA reports a missing template, so ShowModal can try the
        // next name without knowing which path was taken. The error code is set by hand because a
        // template that is too short leaves none.
        if (mirrored.empty()) {
            SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
            return -1;
        }
        // The vector is a local of this block and stays alive for the whole modal call, so the
        // template pointer remains valid.
        return DialogBoxIndirectParamA(hModule, reinterpret_cast<const DLGTEMPLATE*>(mirrored.data()), hOwner,
                                       SDKDialogFunc, lParam);
    }
    return DialogBoxParamA(hModule, pszName, hOwner, SDKDialogFunc, lParam);
}

std::string ModelTemplate(KelDialogHostI& host, const std::string& name) {
    // The 16 extra bytes hold the underscore, a number of up to 11 characters and the terminating
    // zero. For model 12, "AREADIALOG" becomes "AREADIALOG_12". A longer name is cut by snprintf,
    // not written past the end.
    char szName[kTemplateNameLimit + 16];
    std::snprintf(szName, sizeof szName, "%s_%d", name.c_str(), host.ModelNumber());
    return szName;
}

std::string SystemText(DWORD dwCode) {
    char szText[512] = "";
    // Inserts are ignored because no arguments are passed for placeholders in the system's text.
    // If the system knows no text for the code, the buffer keeps its initial empty string.
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, dwCode, 0, szText,
                   sizeof szText, nullptr);
    return szText;
}

INT_PTR CALLBACK ModelessDialogProc(HWND hDlg, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    // The record arrives with WM_INITDIALOG and is stored in the window by ModelessMessage.
    // Messages that Windows sends earlier, such as WM_SETFONT, find no record and are left to the
    // default handling.
    auto* pRecord = uMessage == WM_INITDIALOG
                        ? reinterpret_cast<SDKModelessDlgParamsC*>(lParam)
                        : reinterpret_cast<SDKModelessDlgParamsC*>(GetWindowLongPtrA(hDlg, DWLP_USER));
    if (!pRecord || !pRecord->pDriver) return FALSE;
    INT_PTR result = 0;
    // The work runs inside the barrier because an exception must not unwind through the window
    // manager's frames. If the work does not finish, the result stays 0, which means not handled.
    KelBarrier("ModelessDialogProc", [&]() -> KelResult {
        result = pRecord->pDriver->ModelessMessage(hDlg, uMessage, wParam, lParam);
        return 0;
    });
    return result;
}

// The zone settings' pushes undone: popped back, or dropped (the new values stay).
void UndoZonePushes(KelDialogHostI& host, SDKModelessDlgParamsC& record, bool bPop) {
    // One count stands for a push on both settings, so each round undoes the pair. The count ends
    // at 0, which makes a second call harmless when several closing paths meet.
    for (; record.iZonePushes > 0; --record.iZonePushes) {
        for (SDKTagBaseC* pTag : {host.WindowTag(), host.SubWindowTag()}) {
            if (!pTag) continue;
            if (bPop)
                pTag->PopValues();
            else
                pTag->DropValues();
        }
    }
}

// The name of a sheet: its pages, then after a comma its caption.
std::int32_t RunSheet(KelDriverUi& ui, HWND hParent, const char* pszName, std::uint32_t dwFlags, bool bModeless,
                      KelDialogInfo* pInfo) {
    const std::string name = pszName;
    // Only the first comma separates: "PAGES,Scan, fast" gives the pages "PAGES" and the caption
    // "Scan, fast". Without a comma the whole name is the page list and the caption is the
    // localised default.
    const std::size_t comma = name.find(',');
    const std::string pages = name.substr(0, comma);
    const std::string caption =
        comma == std::string::npos ? KelLocalised("Properties for %s") : name.substr(comma + 1);
    // The count has not been raised for this sheet yet, so 0 means that no other dialog has the
    // resource modules open.
    if (ui.OpenDialogCount() == 0) ui.Host().OpenResourceModules();
    return RunPropertySheet(ui, hParent, caption, pages, dwFlags, bModeless, pInfo);
}

} // namespace

KelDriverUi* KelCurrentUi() { return g_pCurrentUi; }
void KelSetCurrentUi(KelDriverUi* pUi) { g_pCurrentUi = pUi; }

KelDriverUi::KelDriverUi(KelDialogHostI& host) : m_host(host), m_Help(&host) {}

// The modeless window must go first: destroying it sends messages that still use the record, the
// host and the control classes. If that brought the dialog count to 0, the registrar is already
// gone; otherwise the classes are unregistered here.
KelDriverUi::~KelDriverUi() {
    DriverEnding();
    if (m_pRegistrar) {
        m_pRegistrar.reset();
        UnregisterKelAnimateCtrlNewClass(m_host.ModuleInstance());
    }
    if (g_pCurrentUi == this) g_pCurrentUi = nullptr;
}

// ---- Controls ----

void KelDriverUi::LinkControl(SDKCustCtrlC* pControl) {
    // Inserted at the head, so the newest control is refreshed first. The control must not already
    // be in the list, as its old links are overwritten without being undone.
    pControl->SetPrev(nullptr);
    pControl->SetNext(m_pFirstControl);
    if (m_pFirstControl) m_pFirstControl->SetPrev(pControl);
    m_pFirstControl = pControl;
}

// The links are cleared at the end, so unlinking a control twice changes nothing: with no
// predecessor and not being the head, it leaves the list as it is.
void KelDriverUi::UnlinkControl(SDKCustCtrlC* pControl) {
    if (pControl->Prev())
        pControl->Prev()->SetNext(pControl->Next());
    else if (m_pFirstControl == pControl)
        m_pFirstControl = pControl->Next();
    if (pControl->Next()) pControl->Next()->SetPrev(pControl->Prev());
    pControl->SetNext(nullptr);
    pControl->SetPrev(nullptr);
}

void KelDriverUi::RefreshControls(int iForce) {
    m_bRefreshForce = static_cast<std::uint8_t>(iForce);
    // Cleared on every way out, also when a control's Refresh throws, so that the force value does
    // not leak into later refreshes.
    KelScopeExit clear([&] { m_bRefreshForce = 0; });
    for (SDKCustCtrlC* p = m_pFirstControl; p;) {
        // The successor is read first because Refresh may unlink the control, which clears its
        // next pointer and would end the walk early.
        SDKCustCtrlC* pNext = p->Next();
        p->Refresh();
        p = pNext;
    }
}

void KelDriverUi::TimerRefresh() {
    // Set around an unforced refresh, so controls can tell a timer tick from a refresh that a
    // dialog asked for.
    m_bTimerRefresh = 1;
    KelScopeExit clear([&] { m_bTimerRefresh = 0; });
    RefreshControls(0);
}

void KelDriverUi::CheckDebugChord(const char* pszName) {
    // Only the state "down" counts: Wine never reports "pressed since the last query".
    if (pszName && std::strcmp(pszName, KEL_TEMPLATE_ABOUT) == 0 && (GetAsyncKeyState(VK_SHIFT) & 0x8000) &&
        (GetAsyncKeyState(VK_CONTROL) & 0x8000))
        m_bDebugCaptions = 1;
}

// ---- Dialog count and window classes ----

void KelDriverUi::DialogOpened() {
    // Tested by the registrar and not by the count, so a nested dialog uses the classes already
    // registered. The count rises last: if registration throws, no dialog has been counted.
    if (!m_pRegistrar) {
        m_pRegistrar = std::make_unique<ControlClassRegistrar>(m_host.ModuleInstance());
        RegisterKelAnimateCtrlNewClass(m_host.ModuleInstance());
    }
    ++m_iOpenDialogs;
}

void KelDriverUi::DialogClosed() {
    // A call at 0 is ignored, so the count cannot become negative. With two dialogs open, the
    // first close takes it from 2 to 1 and returns; the second reaches 0 and releases modules and
    // classes.
    if (m_iOpenDialogs <= 0 || --m_iOpenDialogs > 0) return;
    m_host.CloseResourceModules();
    m_pRegistrar.reset();
    UnregisterKelAnimateCtrlNewClass(m_host.ModuleInstance());
}

void KelDriverUi::ShowDialogError(DWORD dwError, bool bLocalise) {
    const std::string text = SystemText(dwError);
    const std::string caption = bLocalise ? KelLocalised("Dialog Error") : std::string("Dialog Error");
    MessageBoxA(nullptr, text.c_str(), caption.c_str(), MB_OK | MB_ICONINFORMATION);
}

// ---- Modal dialogs ----

INT_PTR KelDriverUi::ShowModal(HWND hOwner, const std::string& name, SDKDlgParamsC* pRecord,
                               std::string* pShown, DWORD* pdwError) {
    // The model's own template has priority over the general one. When neither can be shown, the
    // reported name is the plain one and the error code belongs to that second attempt.
    std::string shown = ModelTemplate(m_host, name);
    INT_PTR r = ShowTemplate(m_host, hOwner, shown.c_str(), pRecord);
    if (r == -1) {
        shown = name;
        r = ShowTemplate(m_host, hOwner, shown.c_str(), pRecord);
    }
    // Read before anything else can set it.
    const DWORD dwError = r == -1 ? GetLastError() : 0;
    if (pdwError) *pdwError = dwError;
    if (pShown) *pShown = shown;
    return r;
}

// Runs a dialog or sheet to its end. The settings are saved before it opens, then kept on 0 and
// restored on any other result. A cancelled dialog returns 0 unless KEL_DLG_CANCEL_ANSWERS is set,
// so 0 alone does not prove that the user confirmed.
std::int32_t KelDriverUi::RunDialog(HWND hParent, const char* pszName, std::uint32_t dwFlags) {
    if (!pszName) throw static_cast<int>(KEL_ERR_BADPARAM);
    LocalizationScope scope(m_host.Localization());
    KelSetCurrentUi(this);
    if (dwFlags & KEL_DLG_SHEET) return RunSheet(*this, hParent, pszName, dwFlags, false, nullptr);
    // Lives on the stack, which suffices because the modal call returns only after the dialog has
    // ended.
    SDKDlgParamsC record(this, pszName);
    // The dialog procedure makes its own window the host's dialog window. The outer one is
    // remembered here and put back after the call, so a nested dialog does not leave its dead
    // handle behind.
    HWND hOuterDialog = m_host.DialogWindow();
    CheckDebugChord(pszName);
    // A dialog opened over another one gives the other one its flags back when it ends.
    const std::uint32_t dwOuterFlags = m_host.DialogFlags();
    KelScopeExit outerFlags([&] { m_host.SetDialogFlags(dwOuterFlags); });
    m_host.SetDialogFlags(dwFlags);
    DialogOpened();
    // Registered after DialogOpened has succeeded, so each raise of the count is matched by one
    // lowering. Scope exits run in reverse: first the count is lowered, then the outer flags
    // return.
    KelScopeExit closed([&] { DialogClosed(); });
    const bool bSave = (dwFlags & KEL_DLG_NO_TAG_SAVE) == 0;
    if (bSave) m_host.SaveAllTags();
    // The count already includes this dialog, so 1 means it is the outermost. Nested dialogs share
    // the modules, which DialogClosed releases with the last one.
    if (m_iOpenDialogs == 1) m_host.OpenResourceModules();
    std::string shown;
    DWORD dwError = 0;
    const INT_PTR r = ShowModal(hParent, record.templateName, &record, &shown, &dwError);
    m_host.SetDialogWindow(hOuterDialog);
    if (r == KEL_ERR_CANCELLED) {
        if (bSave) m_host.RestoreAllTags();
        // Takes the name really shown, which may carry the model number, while the dialog
        // procedure's callbacks use the plain name in the record.
        CallExitCancelCallback(this, shown);
        RefreshControls(1);
        // The result is worked out before the scope exits run, so the flags read here are not yet
        // the outer dialog's.
        return (m_host.DialogFlags() & KEL_DLG_CANCEL_ANSWERS) ? KEL_ERR_CANCELLED : 0;
    }
    if (r != 0) {
        if (bSave) m_host.RestoreAllTags();
        RefreshControls(1);
        ShowDialogError(dwError, true);
        return static_cast<std::int32_t>(r);
    }
    if (bSave) m_host.FlushAllTags();
    return 0;
}

// ---- The settings, area and about dialogs ----

namespace {

// The settings-dialog flag and the Window value from before the dialog come back however it ends.
class SettingsDialogScope {
public:
    // With bZoneAll, the Window value is remembered and set to 0 for the life of the scope.
    // Without it, or when the host has no such setting, m_pWindow stays null and the destructor
    // only clears the flag.
    explicit SettingsDialogScope(KelDialogHostI& host, bool bZoneAll) : m_host(host) {
        m_host.SetSettingsDialog(true);
        if (!bZoneAll) return;
        m_pWindow = m_host.WindowTag();
        if (!m_pWindow) return;
        m_lWindow = m_pWindow->GetLong(0);
        m_pWindow->SetLong(0, 0);
    }
    ~SettingsDialogScope() {
        // A destructor that lets an exception out ends the process, so a failed write is logged
        // and the flag below is still cleared.
        try {
            if (m_pWindow) m_pWindow->SetLong(0, m_lWindow);
        } catch (...) {
            LogPrintfDefault("SetDialog: the Window value could not be put back\n");
        }
        m_host.SetSettingsDialog(false);
    }
    SettingsDialogScope(const SettingsDialogScope&) = delete;
    SettingsDialogScope& operator=(const SettingsDialogScope&) = delete;

private:
    KelDialogHostI& m_host;
    SDKTagBaseC* m_pWindow = nullptr;
    std::int32_t m_lWindow = 0;
};

} // namespace

// Shows the settings dialog or sheet chosen by the host. The host receives the caller's flags in
// dwChosen and may change them, so the choices below read dwChosen and not dwFlags.
std::int32_t KelDriverUi::SetDialog(HWND hParent, std::uint32_t dwFlags) {
    SettingsDialogScope settings(m_host, true);
    char szName[128] = "";
    int bSheet = 0;
    DWORD dwChosen = dwFlags;
    m_host.ChooseSetDialog(0, szName, &bSheet, &dwChosen);
    const bool bPreset = (dwChosen & KEL_DLG_PRESET_MODE) != 0;
    if (bPreset) {
        m_bPresetMode = 1;
        m_host.CreatePresetTempDir();
    }
    KelScopeExit presetMode([&] { m_bPresetMode = 0; });
    // The cancel answer is always requested so that d shows whether the presets must be given
    // back. The chosen flags then decide what the caller sees: without KEL_DLG_CANCEL_ANSWERS, a
    // cancel gives d = -4526, the presets are restored and 0 is returned.
    const std::int32_t d = RunDialog(hParent, szName,
                                     bSheet ? dwChosen | KEL_DLG_SHEET | KEL_DLG_CANCEL_ANSWERS
                                            : dwChosen | KEL_DLG_CANCEL_ANSWERS);
    if (bPreset) {
        // A cancelled dialog gives back the presets it changed; a confirmed one keeps them.
        if (d != 0)
            m_host.RestorePresetsFromTempDir();
        else
            m_host.RemovePresetTempDir();
    }
    return (dwChosen & KEL_DLG_CANCEL_ANSWERS) ? d : 0;
}

std::int32_t KelDriverUi::SetMoreDialog(HWND hParent) {
    SettingsDialogScope settings(m_host, true);
    char szName[128] = "";
    int bSheet = 0;
    DWORD dwFlags = 0;
    m_host.ChooseSetDialog(1, szName, &bSheet, &dwFlags);
    if (dwFlags & KEL_DLG_PRESET_MODE) m_bPresetMode = 1;
    KelScopeExit presetMode([&] { m_bPresetMode = 0; });
    // The host's flags are passed on only for a sheet; a plain dialog runs with 0 and so saves and
    // restores the settings itself. The result is dropped, and the caller gets 0 for a cancel as
    // well.
    RunDialog(hParent, szName, bSheet ? dwFlags | KEL_DLG_SHEET : 0);
    return 0;
}

std::int32_t KelDriverUi::AboutDialog(HWND hParent) { return RunDialog(hParent, KEL_TEMPLATE_ABOUT, 0); }

std::int32_t KelDriverUi::AreaDialog(HWND hParent, std::uint32_t dwFlags) {
    // The Window value is left as it is here; only the settings-dialog flag is raised.
    SettingsDialogScope settings(m_host, false);
    return RunDialog(hParent, KEL_TEMPLATE_AREA, dwFlags);
}

std::int32_t KelDriverUi::ExtendedDialog(HWND hParent, KelDialogInfo* pInfo) {
    char szName[128] = "";
    int bSheet = 0;
    DWORD dwFlags = 0;
    m_host.ChooseSetDialog(2, szName, &bSheet, &dwFlags);
    if (!bSheet) return RunModelessDialog(hParent, szName, pInfo, 0);
    if (dwFlags & KEL_DLG_PRESET_MODE) {
        m_bPresetMode = 1;
        m_host.CreatePresetTempDir();
    }
    return RunModelessDialog(hParent, szName, pInfo, dwFlags | KEL_DLG_SHEET);
}

std::int32_t KelDriverUi::WiaDialog(HWND hParent, KelDialogInfo* pInfo) {
    return RunModelessDialog(hParent, KEL_TEMPLATE_WIA, pInfo, 0);
}

// ---- The modeless dialog ----

std::int32_t KelDriverUi::RunModelessDialog(HWND hParent, const char* pszName, KelDialogInfo* pInfo,
                                            std::uint32_t dwFlags) {
    // Returns while the dialog is still open, so whatever it needs later lives in m_pModeless and
    // m_pModelessScope, not on the stack. Failures are thrown as int codes.
    if (!pszName) throw static_cast<int>(KEL_ERR_BADPARAM);
    KelSetCurrentUi(this);
    if (dwFlags & KEL_DLG_SHEET) return RunSheet(*this, hParent, pszName, dwFlags, true, pInfo);
    // One record for the driver's life: a second dialog while it is in use would take it over.
    if (m_pModeless && m_pModeless->hWnd) {
        LogPrintfDefault("RunModelessDialog: \"%s\" while \"%s\" is open\n", pszName,
                         m_pModeless->templateName.c_str());
        throw static_cast<int>(KEL_ERR_BADPARAM);
    }
    if (!m_pModeless) m_pModeless = std::make_unique<SDKModelessDlgParamsC>(this);
    SDKModelessDlgParamsC& record = *m_pModeless;
    record.pDriver = this;
    m_host.SaveAllTags();
    // Marks the save as outstanding. Each closing path tests this count and lowers it, so the
    // saved settings are kept or restored only once.
    record.iTagsSaved = 1;
    m_host.SetDialogFlags(pInfo ? pInfo->dwFlags : 0);
    // Only the pointer is kept. The host's structure must stay valid until the window is gone,
    // since the OK and Cancel callbacks use it and CloseModeless clears its window handle.
    record.pInfo = pInfo;
    record.templateName = pszName;
    record.pfnProc = ModelessDialogProc;
    // The record is reused, so the state left by an earlier dialog is reset before the window can
    // receive messages.
    record.iZonePushes = 0;
    record.bInitialised = false;
    record.bCleanupDone = false;
    DialogOpened();
    record.bCounted = true;
    m_host.OpenResourceModules();
    // Held by the driver because the dialog outlives this call; the clean-up paths release it.
    m_pModelessScope = std::make_unique<LocalizationScope>(m_host.Localization());
    HINSTANCE hModule = m_host.ModuleInstance();
    const LPARAM lParam = reinterpret_cast<LPARAM>(&record);
    const std::string model = ModelTemplate(m_host, record.templateName);
    // WM_INITDIALOG is handled before this call returns, so the record has to be complete by now.
    HWND hDlg = CreateDialogParamA(hModule, model.c_str(), hParent, ModelessDialogProc, lParam);
    // A missing template leaves bCounted set, and the plain name is tried. If the dialog was
    // created but failed while starting, its destruction has already cleared bCounted, and a
    // second attempt would run on a closed record.
    if (!hDlg && record.bCounted)
        hDlg = CreateDialogParamA(hModule, record.templateName.c_str(), hParent, ModelessDialogProc, lParam);
    if (!hDlg) {
        // Nothing of the dialog stays: the settings as they were, the count, the scope, the record free.
        const DWORD dwError = GetLastError();
        if (record.iTagsSaved > 0) {
            record.iTagsSaved = 0;
            m_host.RestoreAllTags();
        }
        m_pModelessScope.reset();
        // Without a window this only clears the handles and lowers the count, and it skips the
        // count if the destroyed window has already done so.
        CloseModeless(nullptr, false);
        if (pInfo) pInfo->hWindow = nullptr;
        ShowDialogError(dwError, false);
        throw static_cast<int>(KEL_ERR_BADPARAM);
    }
    record.hWnd = hDlg;
    if (pInfo) pInfo->hWindow = hDlg;
    return 0;
}

// DestroyWindow re-enters this method through WM_NCDESTROY. The inner call clears bCounted and
// lowers the count; the outer call then finds bCounted false and returns, so the dialog is counted
// out once.
void KelDriverUi::CloseModeless(HWND hDlg, bool bDestroy) {
    SDKModelessDlgParamsC& record = *m_pModeless;
    if (bDestroy && hDlg && IsWindow(hDlg)) DestroyWindow(hDlg);
    record.hWnd = nullptr;
    if (record.pInfo) record.pInfo->hWindow = nullptr;
    if (hDlg && m_host.DialogWindow() == hDlg) m_host.SetDialogWindow(nullptr);
    if (!record.bCounted) return;
    record.bCounted = false;
    DialogClosed();
}

void KelDriverUi::EndDialogCleanup(SDKDlgParamsC* pParams, bool bRestore) {
    if (!pParams) return;
    if (pParams->IsModeless()) {
        auto& record = static_cast<SDKModelessDlgParamsC&>(*pParams);
        // Undone in reverse order: the zone pushes were made after the settings were saved, so
        // they go first. A modal record skips this block, because its runner and dialog procedure
        // settle both themselves.
        UndoZonePushes(m_host, record, true);
        if (record.iTagsSaved > 0) {
            --record.iTagsSaved;
            if (bRestore)
                m_host.RestoreAllTags();
            else
                m_host.FlushAllTags();
        }
    }
    RefreshControls(1);
    m_pModelessScope.reset();
    CallExitCancelCallback(this, pParams->templateName);
}

void KelDriverUi::ModelessCancel(HWND hDlg) {
    SDKModelessDlgParamsC& record = *m_pModeless;
    std::int32_t lAnswer = 0;
    // The host is asked first, while the settings still have the values edited in the dialog; they
    // are put back afterwards.
    if (record.pInfo && record.pInfo->pfnCancel) lAnswer = record.pInfo->pfnCancel(record.pInfo);
    UndoZonePushes(m_host, record, true);
    if (record.iTagsSaved > 0) {
        --record.iTagsSaved;
        m_host.RestoreAllTags();
    }
    RefreshControls(1);
    m_pModelessScope.reset();
    CallExitCancelCallback(this, record.templateName);
    // Must be set before the window is destroyed, or WM_DESTROY would run the clean-up and the
    // exit-cancel callback a second time.
    record.bCleanupDone = true;
    // An answer of 0 closes the dialog. KEL_ERR_CANCELLED leaves the window open without a
    // message; another value is shown as a system error text, and the window stays open too.
    if (lAnswer != 0) {
        if (lAnswer != KEL_ERR_CANCELLED) {
            const std::string text = SystemText(static_cast<DWORD>(lAnswer));
            MessageBoxA(hDlg, text.c_str(), "Dialog Error", MB_OK | MB_ICONINFORMATION);
        }
        return;
    }
    CloseModeless(hDlg, true);
}

// Returns nonzero for handled messages such as WM_HELP and WM_CLOSE. Thrown int codes are shown
// and close the dialog; other exceptions pass on to the barrier in ModelessDialogProc.
INT_PTR KelDriverUi::ModelessMessage(HWND hDlg, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    SDKModelessDlgParamsC& record = *m_pModeless;
    try {
        switch (uMessage) {
        case WM_INITDIALOG: {
            // Stored first, because the steps below send further messages to this window and those
            // look up the record here.
            SetWindowLongPtrA(hDlg, DWLP_USER, lParam);
            record.hWnd = hDlg;
            LocalizationScope scope(m_host.Localization());
            toolkit::TranslateDialog(hDlg);
            m_host.SetDialogWindow(hDlg);
            KelApplyCaption(hDlg, m_host, false, nullptr);
            for (SDKTagBaseC* pTag : {m_host.WindowTag(), m_host.SubWindowTag()})
                if (pTag) pTag->PushValues();
            record.iZonePushes = 1;
            CallDialogCallback(this, record.templateName, "_start", hDlg, nullptr);
            // If something fails before this point, the saved settings are left for
            // RunModelessDialog to restore. From here on, the WM_DESTROY and error branches do the
            // clean-up.
            record.bInitialised = true;
            RECT rc{};
            GetWindowRect(hDlg, &rc);
            record.iInitialWidth = rc.right - rc.left;
            record.iInitialHeight = rc.bottom - rc.top;
            RefreshControls(1);
            ShowWindow(hDlg, SW_SHOW);
            BringWindowToTop(hDlg);
            record.bCleanupDone = false;
            return 1;
        }
        case WM_SIZE:
            RefreshControls(1);
            return 0;
        case WM_GETMINMAXINFO: {
            auto* pInfo = reinterpret_cast<MINMAXINFO*>(lParam);
            pInfo->ptMinTrackSize.x = 0;
            // The dialog can be made narrower but not lower than it opened: one that opened 400
            // pixels high stays at least that high.
            pInfo->ptMinTrackSize.y = record.iInitialHeight;
            return 0;
        }
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK) {
                // OK applies: the new values stay and the dialog stays open.
                UndoZonePushes(m_host, record, false);
                // The first OK takes the count from 1 to 0. A later Cancel therefore finds nothing
                // to restore, and the applied values stay.
                if (record.iTagsSaved > 0) {
                    --record.iTagsSaved;
                    m_host.FlushAllTags();
                }
                if (record.pInfo && record.pInfo->pfnOk && record.pInfo->pfnOk(record.pInfo) < 0) {
                    record.bCleanupDone = true;
                    EndDialogCleanup(&record, true);
                }
                RefreshControls(1);
                return 0;
            }
            if (LOWORD(wParam) == IDCANCEL) {
                ModelessCancel(hDlg);
                return 0;
            }
            RouteCommand(this, wParam, hDlg);
            return 0;
        case WM_CLOSE:
            // The close box undoes what Cancel undoes.
            ModelessCancel(hDlg);
            return 1;
        case WM_HELP:
        case WM_CONTEXTMENU:
            KelDialogHelp(m_host, hDlg, record.templateName, uMessage, wParam, lParam);
            return 1;
        case WM_DESTROY:
            // Destroyed by the host or at the driver's end: the values stay.
            if (record.bInitialised && !record.bCleanupDone) {
                record.bCleanupDone = true;
                EndDialogCleanup(&record, false);
            }
            return 0;
        case WM_NCDESTROY:
            // The controls are gone now, so their classes can go with the last dialog.
            CloseModeless(hDlg, false);
            return 0;
        default:
            return 0;
        }
    } catch (int iCode) {
        m_host.ShowError(iCode);
        if (record.bInitialised && !record.bCleanupDone) {
            record.bCleanupDone = true;
            // A second error during the clean-up must not escape, since the window still has to be
            // destroyed below.
            try {
                EndDialogCleanup(&record, false);
            } catch (int) {
                LogPrintfDefault("ModelessDialogProc: the clean-up after error %d failed\n", iCode);
            }
        }
        CloseModeless(hDlg, true);
        return 1;
    }
}

// Once the window is gone, its WM_NCDESTROY has cleared hWnd, so the destructor can call this
// again after the host did.
void KelDriverUi::DriverEnding() {
    if (m_pModeless && m_pModeless->hWnd && IsWindow(m_pModeless->hWnd)) DestroyWindow(m_pModeless->hWnd);
}

// ---- Help ----

void KelDriverUi::SetUpHelp(std::uint32_t dwFlags, const char* pszDriverName, const char* pszHelpName) {
    m_Help.SetFlags(dwFlags);
    m_Help.SetAvailable(static_cast<std::uint8_t>(dwFlags & KEL_HELP_ON));
    m_Help.LocateHelpFile(pszDriverName, pszHelpName);
}

std::int32_t KelDriverUi::ShowHelp(HWND hOwner, const char* pszTopic, UINT uCommand, DWORD_PTR dwData) {
    return m_Help.ShowHelp(hOwner, pszTopic, uCommand, dwData);
}

void KelDriverUi::ShowDialogHelp(HWND hWnd, const char* pszName) {
    if (!m_Help.IsAvailable() || !(m_Help.Flags() & KEL_HELP_HTML) || !pszName) return;
    // No dialog has a numbered topic: every name is a page of the help file.
    const std::string topic = m_Help.HelpPath() + "::/" + pszName + ".htm";
    // Climbs two levels, from the dialog to its parent or owner and on to that window's own. When
    // either step finds nothing, the desktop window becomes the owner.
    HWND hOwner = hWnd ? GetParent(hWnd) : nullptr;
    if (hOwner) hOwner = GetParent(hOwner);
    m_Help.ShowHelp(hOwner ? hOwner : GetDesktopWindow(), topic.c_str(), 0, 0);
}
