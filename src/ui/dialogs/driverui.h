// One driver's user interface: its controls, the window classes while a dialog is open, the open-dialog
// count, the modeless dialog's record, and the dialog runners behind the driver's dialog operations.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "api/kelapi.h"
#include "base/toolkit.h"
#include "core/dialogui.h"
#include "ui/dialogs/dialoghost.h"
#include "ui/help/sdkhelp.h"

class SDKCustCtrlC;
class ControlClassRegistrar;
class KelDriverUi;

// Dialog flags.
enum KelDialogFlag : std::uint32_t {
    KEL_DLG_CANCEL_ANSWERS = 0x4, // a cancelled dialog answers -4526, else 0
    KEL_DLG_MAY_PREVIEW = 0x8,
    KEL_DLG_NO_TAG_SAVE = 0x20,     // no save, keep or restore of the settings around the dialog
    KEL_DLG_SHEET = 0x80,           // the name lists the pages of a property sheet
    KEL_DLG_PRESET_MODE = 0x800,    // the dialog works on a preset work folder
    KEL_DLG_SHOW_HIDDEN_PUSH = 0x2, // push-dialog buttons marked hide-unless-allowed are shown
};

// Dialog template names.
inline constexpr const char* KEL_TEMPLATE_ABOUT = "ABOUTDIALOG";
inline constexpr const char* KEL_TEMPLATE_AREA = "AREADIALOG";
inline constexpr const char* KEL_TEMPLATE_WIA = "WIADIALOG";

// The record of a modal dialog: the user data of its window.
class SDKDlgParamsC {
public:
    SDKDlgParamsC(KelDriverUi* pUi, std::string templateName)
        : pDriver(pUi), templateName(std::move(templateName)) {}
    virtual ~SDKDlgParamsC() = default;
    SDKDlgParamsC(const SDKDlgParamsC&) = delete;
    SDKDlgParamsC& operator=(const SDKDlgParamsC&) = delete;
    virtual bool IsModeless() const { return false; }

    KelDriverUi* pDriver;
    std::string templateName; // the plain name given to the runner
    int iInitialWidth = 0;
    int iInitialHeight = 0;
    // 1 when the caption asks for the zone settings to be pushed while the dialog is open.
    int iZoneFlag = 0;
    // The pushes are outstanding: each is undone once, whichever way the dialog ends.
    bool bZonesPushed = false;
};

// The record of the modeless dialog, kept for the driver's life.
class SDKModelessDlgParamsC : public SDKDlgParamsC {
public:
    explicit SDKModelessDlgParamsC(KelDriverUi* pUi) : SDKDlgParamsC(pUi, std::string()) {}
    ~SDKModelessDlgParamsC() override { pfnProc = nullptr; }
    bool IsModeless() const override { return true; }

    KelDialogInfo* pInfo = nullptr;
    DLGPROC pfnProc = nullptr;
    // 1 while the settings saved for the dialog are neither kept nor restored.
    int iTagsSaved = 0;
    // Pushes of the two zone settings not yet undone.
    int iZonePushes = 0;
    HWND hWnd = nullptr;
    bool bInitialised = false;
    bool bCleanupDone = false;
    // The dialog is in the open-dialog count until its window is gone.
    bool bCounted = false;
};

class KelDriverUi final : public KelDialogUiI {
public:
    explicit KelDriverUi(KelDialogHostI& host);
    ~KelDriverUi();
    KelDriverUi(const KelDriverUi&) = delete;
    KelDriverUi& operator=(const KelDriverUi&) = delete;

    // ---- KelDialogUiI ----
    std::int32_t SetMoreDialog(HWND hParent) override;
    std::int32_t SetDialog(HWND hParent, std::uint32_t dwFlags) override;
    std::int32_t AboutDialog(HWND hParent) override;
    std::int32_t AreaDialog(HWND hParent, std::uint32_t dwFlags) override;
    std::int32_t ExtendedDialog(HWND hParent, KelDialogInfo* pInfo) override;
    std::int32_t WiaDialog(HWND hParent, KelDialogInfo* pInfo) override;
    std::int32_t RunDialog(HWND hParent, const char* pszName, std::uint32_t dwFlags) override;
    void RefreshControls(int iForce) override;
    void DriverEnding() override;
    void SetUpHelp(std::uint32_t dwFlags, const char* pszDriverName, const char* pszHelpName) override;
    bool IsHelpAvailable() override { return m_Help.IsAvailable(); }
    std::uint32_t HelpFlags() override { return m_Help.Flags(); }
    std::int32_t ShowHelp(HWND hOwner, const char* pszTopic, UINT uCommand, DWORD_PTR dwData) override;
    void ShowDialogHelp(HWND hWnd, const char* pszName) override;
    std::int32_t AddPanel(KelPanelRequest* pRequest) override;
    LRESULT DialogPanelProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam) override;
    LRESULT PanelBarProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam) override;
    void* FindPreviewControl() override;
    void PreviewDropper(void* pPreview, bool bEnter, int iKeep) override;

    SDKHelpC& Help() { return m_Help; }

    // Modeless: 0, the window in the host's record; -4501 when it cannot be shown or one is already open.
    std::int32_t RunModelessDialog(HWND hParent, const char* pszName, KelDialogInfo* pInfo,
                                   std::uint32_t dwFlags);

    KelDialogHostI& Host() { return m_host; }

    // ---- Controls ----
    void LinkControl(SDKCustCtrlC* pControl);
    void UnlinkControl(SDKCustCtrlC* pControl);
    SDKCustCtrlC* FirstControl() const { return m_pFirstControl; }
    bool DebugCaptions() const { return m_bDebugCaptions != 0; }
    void SetDebugCaptions() { m_bDebugCaptions = 1; }
    // Set by RefreshControls while it runs.
    int RefreshForce() const { return m_bRefreshForce; }
    bool IsTimerRefresh() const { return m_bTimerRefresh != 0; }
    // Every control refreshed from a timer tick: those whose setting asks for it.
    void TimerRefresh();

    // ---- Dialogs ----
    int OpenDialogCount() const { return m_iOpenDialogs; }
    bool ClassesRegistered() const { return m_pRegistrar != nullptr; }
    SDKModelessDlgParamsC* ModelessRecord() const { return m_pModeless.get(); }
    // The debug chord: Shift and Ctrl down while "ABOUTDIALOG" opens.
    void CheckDebugChord(const char* pszName);
    // A template shown modally with SDKDialogFunc under "%s_%d" first, then the plain name; the name shown
    // and, for -1 (neither could be shown), the system's error code are given back.
    INT_PTR ShowModal(HWND hOwner, const std::string& name, SDKDlgParamsC* pRecord, std::string* pShown,
                      DWORD* pdwError);
    // Raises or lowers the open-dialog count; the window classes exist while it is above 0.
    void DialogOpened();
    void DialogClosed();
    // The modeless dialog's window procedure's work, and its end.
    INT_PTR ModelessMessage(HWND hDlg, UINT uMessage, WPARAM wParam, LPARAM lParam);
    // Pops the outstanding zone pushes, keeps or restores the saved settings, refreshes, leaves the modeless
    // scope and calls the exit-cancel callback.
    void EndDialogCleanup(SDKDlgParamsC* pParams, bool bRestore);

private:
    void CloseModeless(HWND hDlg, bool bDestroy);
    void ModelessCancel(HWND hDlg);
    // The "Dialog Error" box with the system's text of a code.
    void ShowDialogError(DWORD dwError, bool bLocalise);

    KelDialogHostI& m_host;
    SDKHelpC m_Help;
    SDKCustCtrlC* m_pFirstControl = nullptr;
    std::uint8_t m_bDebugCaptions = 0;
    std::uint8_t m_bRefreshForce = 0;
    std::uint8_t m_bTimerRefresh = 0;
    int m_iOpenDialogs = 0;
    std::unique_ptr<ControlClassRegistrar> m_pRegistrar;
    std::unique_ptr<SDKModelessDlgParamsC> m_pModeless;
    std::unique_ptr<LocalizationScope> m_pModelessScope;
    std::uint32_t m_bPresetMode = 0;
};

// The driver whose dialog is being opened; a control created now belongs to it.
KelDriverUi* KelCurrentUi();
void KelSetCurrentUi(KelDriverUi* pUi);

// ---- Exported callbacks, looked up in the module's exports: plain, then "_<name>@8" ----
// name + suffix with (driver, window); false when neither name is exported.
bool CallDialogCallback(KelDriverUi* pUi, const std::string& name, const char* pszSuffix, HWND hDlg,
                        std::int32_t* plResult);
void CallExitCancelCallback(KelDriverUi* pUi, const std::string& name);

// The window procedure of every modal driver dialog.
extern "C" INT_PTR CALLBACK SDKDialogFunc(HWND hDlg, UINT uMessage, WPARAM wParam, LPARAM lParam);

// ---- Control command routing ----
// The custom control of the dialog whose inner control has the id; null when none.
SDKCustCtrlC* FindDialogControl(KelDriverUi* pUi, WPARAM id, HWND hDlg);
// Whether that control acts on Enter.
bool FindEnterControl(KelDriverUi* pUi, WPARAM id, HWND hDlg, SDKCustCtrlC** ppControl);
void RouteCommand(KelDriverUi* pUi, WPARAM wParam, HWND hDlg);
