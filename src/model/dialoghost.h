// The driver as its dialogs see it.
#pragma once

#include "ui/dialogs/dialoghost.h"
#include "ui/gamma/gammahost.h"
#include "ui/preview/previewhost.h"

// A declaration is enough for both classes, since the host holds just a reference and a pointer
// and its inline methods never look inside either object.
class SDKDriverBaseC;
class SDKHelpC;

// One object answers for three interfaces, so the dialogs, the preview and the gamma editor share
// the same driver and the same state. It owns neither the driver nor the help object. Copying is
// ruled out, as a copy would have refresh and dropper states of its own that drift apart from the
// first.
class SpewDialogHostC final : public KelDialogHostI, public KelPreviewHostI, public KelGammaHostI {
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
    HANDLE LoadModuleBitmap(const char* pszName, UINT uFlags) override;
    void ChooseSetDialog(int iWhich, char* pszName, int* pbSheet, DWORD* pdwFlags) override;
    bool IsScanActive() override;
    HWND DialogWindow() override;
    void SetDialogWindow(HWND hDlg) override;
    std::uint32_t DialogFlags() override;
    void SetDialogFlags(std::uint32_t dwFlags) override;
    void SetSettingsDialog(bool bActive) override;
    // Milliseconds that wrap to 0 after about 49.7 days, so take differences in unsigned
    // arithmetic: from 0xFFFFFFF0 to 0x00000010 is 0x20, or 32 ms.
    std::uint32_t Clock() override { return GetTickCount(); }
    std::int32_t PreviewScan(HWND hButton, int iNumber) override;
    std::int32_t CallPreviewCallback(KelWord pfnCallback, HWND hButton, int iNumber) override;
    void OpenLink(const char* pszTarget) override;
    void TimerHook() override;
    HMODULE ImageLibrary() override;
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
    // The same object under its preview interface; the caller must not delete it.
    KelPreviewHostI* PreviewHost() override { return this; }

    // ---- KelPreviewHostI ----
    KelPreviewPaintProc PaintCallback() override;
    KelWord PaintUserData() override;
    void ClearPaintCallback() override;
    // Reading does not clear the flag, so a forced refresh stays on until SetForceRefresh(false).
    bool ForceRefresh() override { return m_bForceRefresh != 0; }
    void SetForceRefresh(bool bOn) override { m_bForceRefresh = bOn ? 1 : 0; }
    void PageSizeInch(SDKRatC* pWidth, SDKRatC* pLength) override;
    // This driver hands a colour pick no context.
    std::int32_t PickContext(KelWord*) override { return KEL_ERR_NOPAGE; }
    std::int32_t DropperMarker() override { return m_lDropperMarker; }
    void SetDropperMarker(std::int32_t lMarker) override { m_lDropperMarker = lMarker; }
    // Refers to the member itself, so it is valid only as long as the host.
    const KelHazeSettings& Haze() override { return m_Haze; }
    // ---- The gamma editor ----
    std::string CleanFileName(const char* pszName) override;
    bool SupportsImageKind(int iKind) override;
    std::string ModuleBaseName() override;

private:
    // The driver must outlive the host, since nearly every method goes through this reference.
    SDKDriverBaseC& m_driver;
    // Not owned, and null until SetHelp; the methods that use it test for that.
    SDKHelpC* m_pHelp = nullptr;
    // Filled by SubWindowTag at its first successful search and never reset.
    SDKTagBaseC* m_pSubWindow = nullptr;
    // Holds only 0 or 1, set by SetForceRefresh.
    std::uint8_t m_bForceRefresh = 0;
    // Kept here between calls and not interpreted; the meaning of its values lies with the code
    // that sets it.
    std::int32_t m_lDropperMarker = KEL_DROPPER_IDLE;
    // No method of the host writes to it, so it keeps the values it was constructed with.
    KelHazeSettings m_Haze;
};

// The selected page size in inches, width and length exchanged for the even orientations of the data
// orientation setting; thrown -4502 without a page-size setting.
void KelOrientedPageSize(SDKDriverBaseC& driver, SDKRatC* pWidth, SDKRatC* pLength);
