// What the dialogs and their controls need of the driver. The model implements it over its driver; tests
// give a fake. Settings are reached as the tag model's objects, everything else only through here.
#pragma once

#include <windows.h>

#include <cstdint>

#include "api/kelapi.h"

class SDKTagBaseC;
class KelLocalizationOwner;
class KelPreviewHostI;

class KelDialogHostI {
public:
    // ---- Settings ----
    // By name: null when the driver has no such setting, or thrown -4502 (GetTag).
    virtual SDKTagBaseC* FindTag(const char* pszName) = 0;
    virtual SDKTagBaseC* GetTag(const char* pszName) = 0;
    // The zone settings Window and SubWindow; null when the driver has none.
    virtual SDKTagBaseC* WindowTag() = 0;
    virtual SDKTagBaseC* SubWindowTag() = 0;
    // Every setting's values pushed, the pushed set dropped (the values kept) or popped back.
    virtual void SaveAllTags() = 0;
    virtual void FlushAllTags() = 0;
    virtual void RestoreAllTags() = 0;

    // ---- Errors and texts ----
    // The error's text in the "Scanner Error" box; nothing for a code of 0 or more.
    virtual void ShowError(std::int32_t iCode) = 0;
    // The error id the host set last, which completes a code whose high half is all ones.
    virtual std::uint16_t LastErrorId() = 0;
    // The driver's text for a code: its own string resource, else the toolkit's error text.
    virtual bool GetString(std::int32_t iCode, char* pszBuffer) = 0;
    // The translation context that localised texts are looked up in.
    virtual KelLocalizationOwner* Localization() = 0;

    // ---- Templates and their callbacks ----
    // The module whose resources hold the templates and whose exports the callbacks.
    virtual HINSTANCE ModuleInstance() = 0;
    // The first argument of every exported dialog callback: the driver object.
    virtual void* CallbackDriver() = 0;
    // Forms the model's template names ("%s_%d").
    virtual int ModelNumber() = 0;
    virtual bool IsRightToLeft() = 0;
    virtual void OpenResourceModules() = 0;
    virtual void CloseResourceModules() = 0;
    // A bitmap (LoadImage's flags) from the first resource module that has the name; null when none has it.
    virtual HANDLE LoadModuleBitmap(const char* pszName, UINT uFlags) = 0;
    // The model's pick of a settings template: which 0 the settings, 1 the more-settings, other the
    // extended dialog. The name buffer holds 128 characters.
    virtual void ChooseSetDialog(int iWhich, char* pszName, int* pbSheet, DWORD* pdwFlags) = 0;

    // ---- Driver state while dialogs run ----
    virtual bool IsScanActive() = 0;
    virtual HWND DialogWindow() = 0;
    virtual void SetDialogWindow(HWND hDlg) = 0;
    virtual std::uint32_t DialogFlags() = 0;
    virtual void SetDialogFlags(std::uint32_t dwFlags) = 0;
    virtual void SetSettingsDialog(bool bActive) = 0;
    // Milliseconds of the system's clock (the slider's page keys).
    virtual std::uint32_t Clock() = 0;
    // The driver's own preview scan from a preview button: 0 after it succeeded.
    virtual std::int32_t PreviewScan(HWND hButton, int iNumber) = 0;
    // A preview callback of the host that a setting holds, called with the host's handle block.
    virtual std::int32_t CallPreviewCallback(KelWord pfnCallback, HWND hButton, int iNumber) = 0;
    // A hot link's target opened with the shell's "open".
    virtual void OpenLink(const char* pszTarget) = 0;
    // The timer control's tick: the model's scan-start hook, run as the recorded scan thread.
    virtual void TimerHook() = 0;
    // The toolkit's image library (loaded as data), or null.
    virtual HMODULE ImageLibrary() = 0;

    // ---- Presets around a settings dialog in preset mode ----
    virtual void CreatePresetTempDir() = 0;
    virtual void RestorePresetsFromTempDir() = 0;
    virtual void RemovePresetTempDir() = 0;

    // ---- Help (F1 and the right mouse button in a dialog) ----
    virtual bool IsHelpAvailable() = 0;
    // 0x20: one help topic per dialog.
    virtual std::uint32_t HelpFlags() = 0;
    virtual void ShowDialogHelp(HWND hDlg, const char* pszTemplate) = 0;
    virtual void OnHelp(HWND hDlg, UINT uMessage, WPARAM wParam, LPARAM lParam) = 0;

    // ---- The scan-area preview: null when the driver offers none ----
    virtual KelPreviewHostI* PreviewHost() { return nullptr; }
    // ---- Property sheets ----
    virtual void OnPropertyPageActivate(HWND hPage, const char* pszTemplate) = 0;
    virtual void OnPropertyPageKillActive(HWND hPage, const char* pszTemplate) = 0;
    virtual void OnSheetDefault(HWND hPage, const char* pszTemplate) = 0;
    virtual void OnSheetCopy(HWND hPage, const char* pszTemplate) = 0;
    virtual void OnSheetDestroy() = 0;
    // The sheet's buttons, zero-terminated: left of the separator 8466 from the left, after it from the right.
    virtual const int* GetSheetButtonIds() = 0;
    virtual bool IsDriverStarted() = 0;
    // The host's notice 1548 (273, code) through its record, when it set one.
    virtual void NotifySheet(std::int32_t lCode) = 0;

protected:
    ~KelDialogHostI() = default;
};
