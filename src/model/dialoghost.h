// The driver as its dialogs see it.
#pragma once

#include "ui/dialogs/dialoghost.h"

class SDKDriverBaseC;

class SpewDialogHostC final : public KelDialogHostI {
public:
    explicit SpewDialogHostC(SDKDriverBaseC& driver) : m_driver(driver) {}
    SpewDialogHostC(const SpewDialogHostC&) = delete;
    SpewDialogHostC& operator=(const SpewDialogHostC&) = delete;

    SDKTagBaseC* FindTag(const char* pszName) override;
    SDKTagBaseC* GetTag(const char* pszName) override;
    SDKTagBaseC* WindowTag() override;
    SDKTagBaseC* SubWindowTag() override;
    void SaveAllTags() override;
    void FlushAllTags() override;
    void RestoreAllTags() override;
    void ShowError(std::int32_t iCode) override;
    std::uint16_t LastErrorId() override;
    bool GetString(std::int32_t iCode, char* pszBuffer) override;
    KelLocalizationOwner* Localization() override;
    HINSTANCE ModuleInstance() override;
    void* CallbackDriver() override;
    int ModelNumber() override;
    bool IsRightToLeft() override;
    void OpenResourceModules() override;
    void CloseResourceModules() override;
    void ChooseSetDialog(int iWhich, char* pszName, int* pbSheet, DWORD* pdwFlags) override;
    bool IsScanActive() override;
    HWND DialogWindow() override;
    void SetDialogWindow(HWND hDlg) override;
    std::uint32_t DialogFlags() override;
    void SetDialogFlags(std::uint32_t dwFlags) override;
    void SetSettingsDialog(bool bActive) override;
    std::uint32_t Clock() override { return GetTickCount(); }
    std::int32_t PreviewScan(HWND hButton, int iNumber) override;
    std::int32_t CallPreviewCallback(KelWord pfnCallback, HWND hButton, int iNumber) override;
    void OpenLink(const char* pszTarget) override;
    void TimerHook() override;
    HMODULE ImageLibrary() override;
    void CreatePresetTempDir() override;
    void RestorePresetsFromTempDir() override;
    void RemovePresetTempDir() override;
    // Help comes with the help files; until then the dialogs have none.
    bool IsHelpAvailable() override { return false; }
    std::uint32_t HelpFlags() override { return 0; }
    void ShowDialogHelp(HWND, const char*) override {}
    void OnHelp(HWND, UINT, WPARAM, LPARAM) override {}

private:
    SDKDriverBaseC& m_driver;
    SDKTagBaseC* m_pSubWindow = nullptr;
};
