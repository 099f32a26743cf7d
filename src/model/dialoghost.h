// The driver as its dialogs see it.
#pragma once

#include "ui/dialogs/dialoghost.h"

class SDKDriverBaseC;
class SDKHelpC;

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
    void CreatePresetTempDir() override;
    void RestorePresetsFromTempDir() override;
    void RemovePresetTempDir() override;
    bool IsHelpAvailable() override;
    std::uint32_t HelpFlags() override;
    void ShowDialogHelp(HWND hDlg, const char* pszTemplate) override;
    void OnHelp(HWND hDlg, UINT uMessage, WPARAM wParam, LPARAM lParam) override;
    void OnPropertyPageActivate(HWND hPage, const char* pszTemplate) override;
    void OnPropertyPageKillActive(HWND hPage, const char* pszTemplate) override;
    void OnSheetDefault(HWND hPage, const char* pszTemplate) override;
    void OnSheetCopy(HWND hPage, const char* pszTemplate) override;
    void OnSheetDestroy() override;
    const int* GetSheetButtonIds() override;
    bool IsDriverStarted() override;
    void NotifySheet(std::int32_t lCode) override;
    // The help object of the driver's user interface.
    void SetHelp(SDKHelpC* pHelp) { m_pHelp = pHelp; }

private:
    SDKDriverBaseC& m_driver;
    SDKHelpC* m_pHelp = nullptr;
    SDKTagBaseC* m_pSubWindow = nullptr;
};
