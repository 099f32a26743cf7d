#include "model/dialoghost.h"

#include "core/drverror.h"
#include "core/sdkdrvbase.h"
#include "base/sdkprint.h"
#include "base/winkit.h"

#include <shellapi.h>

SDKTagBaseC* SpewDialogHostC::FindTag(const char* pszName) { return m_driver.FindTagByName(pszName); }
SDKTagBaseC* SpewDialogHostC::GetTag(const char* pszName) { return m_driver.GetTagByName(pszName); }
SDKTagBaseC* SpewDialogHostC::WindowTag() { return m_driver.GetWindowTag(); }
SDKTagBaseC* SpewDialogHostC::SubWindowTag() {
    if (!m_pSubWindow) m_pSubWindow = m_driver.FindTagByName("SubWindow");
    return m_pSubWindow;
}
void SpewDialogHostC::SaveAllTags() { m_driver.TagSaveValue(0); }
void SpewDialogHostC::FlushAllTags() { m_driver.TagFlushValue(0); }
void SpewDialogHostC::RestoreAllTags() { m_driver.TagRestoreValue(0); }
void SpewDialogHostC::ShowError(std::int32_t iCode) { ShowScannerError(&m_driver, iCode); }
std::uint16_t SpewDialogHostC::LastErrorId() { return m_driver.GetErrorId(); }
bool SpewDialogHostC::GetString(std::int32_t iCode, char* pszBuffer) {
    return m_driver.GetString(static_cast<std::uint32_t>(iCode), pszBuffer);
}
KelLocalizationOwner* SpewDialogHostC::Localization() { return &m_driver; }
HINSTANCE SpewDialogHostC::ModuleInstance() { return m_driver.GetModuleInstance(); }
void* SpewDialogHostC::CallbackDriver() { return &m_driver; }
int SpewDialogHostC::ModelNumber() { return m_driver.GetModelStringId(); }
bool SpewDialogHostC::IsRightToLeft() { return m_driver.IsRightToLeft(); }
void SpewDialogHostC::OpenResourceModules() { m_driver.BuildResourceModuleList(true); }
void SpewDialogHostC::CloseResourceModules() { m_driver.ClearResourceModuleList(); }
void SpewDialogHostC::ChooseSetDialog(int iWhich, char* pszName, int* pbSheet, DWORD* pdwFlags) {
    m_driver.ChooseSetDialog(iWhich, pszName, pbSheet, pdwFlags);
}
bool SpewDialogHostC::IsScanActive() { return m_driver.IsScanInProgress(); }
HWND SpewDialogHostC::DialogWindow() { return m_driver.GetDialogWindow(); }
void SpewDialogHostC::SetDialogWindow(HWND hDlg) { m_driver.SetDialogWindow(hDlg); }
std::uint32_t SpewDialogHostC::DialogFlags() { return m_driver.GetDialogFlags(); }
void SpewDialogHostC::SetDialogFlags(std::uint32_t dwFlags) { m_driver.SetDialogFlags(dwFlags); }
void SpewDialogHostC::SetSettingsDialog(bool bActive) { m_driver.SetSettingsDialogActive(bActive); }
void SpewDialogHostC::CreatePresetTempDir() { m_driver.CreatePresetTempDir(); }
void SpewDialogHostC::RestorePresetsFromTempDir() { m_driver.RestorePresetsFromTempDir(); }
void SpewDialogHostC::RemovePresetTempDir() { m_driver.RemovePresetTempDir(); }

std::int32_t SpewDialogHostC::PreviewScan(HWND, int) {
    LogPrintfDefault("PreviewScan: not available in this build\n");
    return KEL_ERR_BADPARAM;
}
std::int32_t SpewDialogHostC::CallPreviewCallback(KelWord pfnCallback, HWND hButton, int iNumber) {
    using PreviewCallback = std::int32_t(KEL_CALLBACK*)(KelWord, KelWord, KelWord);
    return reinterpret_cast<PreviewCallback>(pfnCallback)(
        reinterpret_cast<KelWord>(m_driver.GetHandleBlock()), reinterpret_cast<KelWord>(hButton), iNumber);
}
void SpewDialogHostC::OpenLink(const char* pszTarget) {
    ShellExecuteA(nullptr, "open", pszTarget, nullptr, nullptr, SW_SHOWNORMAL);
}
void SpewDialogHostC::TimerHook() {
    // The hook's tag reads take the scan thread's path; no scan runs while the timer calls it.
    m_driver.SetScanThreadId(GetCurrentThreadId());
    KelScopeExit back([&] { m_driver.SetScanThreadId(0); });
    m_driver.ScanInit();
}
HMODULE SpewDialogHostC::ImageLibrary() { return m_driver.GetImageLibrary(); }
