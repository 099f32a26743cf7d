/*
 * Passes what the dialogs, the preview and the gamma editor ask for on to the one driver object
 * the host refers to. Most calls go straight through, and an error thrown by the driver reaches
 * the dialog unchanged. The host keeps little itself: the sub-window setting once it is found, and
 * a help object that may be absent. The page size is worked out by a free function, so it can also
 * be had from a driver without a host. The timer hook is the one call that changes driver state
 * around its work and puts it back.
 */
#include "model/dialoghost.h"

#include <cstring>
#include <string>

#include "base/settings.h"
#include "core/drverror.h"
#include "core/pagesizes.h"
#include "core/sdkdrvbase.h"
#include "tags/sdktags.h"
#include "ui/dialogs/propsheet.h"
#include "ui/help/sdkhelp.h"
#include "base/sdkprint.h"
#include "base/winkit.h"

#include <shellapi.h>

SDKTagBaseC* SpewDialogHostC::FindTag(const char* pszName) { return m_driver.FindTagByName(pszName); }
SDKTagBaseC* SpewDialogHostC::GetTag(const char* pszName) { return m_driver.GetTagByName(pszName); }
SDKTagBaseC* SpewDialogHostC::WindowTag() { return m_driver.GetWindowTag(); }
// The setting is searched for at the first call and the pointer kept, so the tag must live as long
// as the host. A failed search leaves the pointer null, and the next call searches again.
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
// Callbacks such as the gamma exports cast an untyped word straight back to SDKDriverBaseC*, so
// exactly that pointer type has to go in here; a pointer to another base or to the host would be
// misread.
void* SpewDialogHostC::CallbackDriver() { return &m_driver; }
int SpewDialogHostC::ModelNumber() { return m_driver.GetModelStringId(); }
bool SpewDialogHostC::IsRightToLeft() { return m_driver.IsRightToLeft(); }
void SpewDialogHostC::OpenResourceModules() { m_driver.BuildResourceModuleList(true); }
void SpewDialogHostC::CloseResourceModules() { m_driver.ClearResourceModuleList(); }
HANDLE SpewDialogHostC::LoadModuleBitmap(const char* pszName, UINT uFlags) {
    return m_driver.LoadBitmapFromModules(pszName, uFlags);
}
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

// The cast only changes the type, so whatever was stored in the driver must have the signature of
// KelPreviewPaintProc.
KelPreviewPaintProc SpewDialogHostC::PaintCallback() {
    return reinterpret_cast<KelPreviewPaintProc>(m_driver.GetPaintCallback());
}
KelWord SpewDialogHostC::PaintUserData() { return m_driver.GetPaintUserData(); }
void SpewDialogHostC::ClearPaintCallback() { m_driver.ClearPaintCallback(); }
void SpewDialogHostC::PageSizeInch(SDKRatC* pWidth, SDKRatC* pLength) { KelOrientedPageSize(m_driver, pWidth, pLength); }

// Width and length come from the same choice entry and are exchanged while still packed. A page of
// 8.5 by 11 gives 8.5 and 11 for orientation 1, but 11 and 8.5 for orientation 0 or 2.
void KelOrientedPageSize(SDKDriverBaseC& driver, SDKRatC* pWidth, SDKRatC* pLength) {
    SDKTagBaseC* pPage = driver.GetTagByName("PageSize");
    std::int32_t lLength = 0;
    std::int32_t lWidth = 0;
    {
        ChoicePtr pChoice = pPage->GetChoice();
        // The width is the return value and the length comes back through the pointer. Without a
        // choice list both stay 0, and 0 is what gets unpacked below.
        if (pChoice) lWidth = pChoice->FindAscii(pPage->GetAscii(), &lLength);
    }
    // Unlike the page size, the orientation is optional: when the driver has no such setting, the
    // sizes stay as the choice gave them.
    if (SDKTagBaseC* pOrientation = driver.FindTagByName("DataOrientation"))
        if (pOrientation->GetLong(0) % 2 == 0) std::swap(lWidth, lLength);
    // Either pointer may be null, for a caller that wants just one side.
    if (pWidth) *pWidth = UnpackSize(static_cast<std::uint32_t>(lWidth));
    if (pLength) *pLength = UnpackSize(static_cast<std::uint32_t>(lLength));
}

// The string is given its length before cleaning, so the cleaned name may take no more characters
// than the original, plus the terminator. A null name is measured as length 0, but the null itself
// is still passed to the driver's function.
std::string SpewDialogHostC::CleanFileName(const char* pszName) {
    std::string cleaned(pszName ? std::strlen(pszName) : 0, '\0');
    SDKDriverBaseC::CleanFileName(pszName, cleaned.data());
    return cleaned;
}
bool SpewDialogHostC::SupportsImageKind(int iKind) { return m_driver.SupportsImageKind(iKind); }
std::string SpewDialogHostC::ModuleBaseName() {
    char szBase[MAX_PATH] = "";
    // Thrown as a plain int, the type a handler has to catch; an empty name is never returned in
    // place of the failure.
    if (GetModuleBaseName(szBase) < 0) throw static_cast<int>(KEL_ERR_SOFTWARE);
    return szBase;
}
// Until SetHelp has been given an object there is no help: this answers false, the flags are 0 and
// OnHelp drops the message. ShowDialogHelp does not depend on that object, as it goes through the
// driver.
bool SpewDialogHostC::IsHelpAvailable() { return m_pHelp && m_pHelp->IsAvailable(); }
std::uint32_t SpewDialogHostC::HelpFlags() { return m_pHelp ? m_pHelp->Flags() : 0; }
void SpewDialogHostC::ShowDialogHelp(HWND hDlg, const char* pszTemplate) { m_driver.ShowDialogHelp(hDlg, pszTemplate); }
void SpewDialogHostC::OnHelp(HWND hDlg, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    if (m_pHelp) m_pHelp->OnHelp(hDlg, uMessage, wParam, lParam);
}
void SpewDialogHostC::OnPropertyPageActivate(HWND hPage, const char* pszTemplate) {
    m_driver.OnPropertyPageActivate(hPage, pszTemplate);
}
void SpewDialogHostC::OnPropertyPageKillActive(HWND hPage, const char* pszTemplate) {
    m_driver.OnPropertyPageKillActive(hPage, pszTemplate);
}
void SpewDialogHostC::OnSheetDefault(HWND hPage, const char* pszTemplate) { m_driver.OnSheetDefault(hPage, pszTemplate); }
void SpewDialogHostC::OnSheetCopy(HWND hPage, const char* pszTemplate) { m_driver.OnSheetCopy(hPage, pszTemplate); }
void SpewDialogHostC::OnSheetDestroy() { m_driver.OnSheetDestroy(); }
const int* SpewDialogHostC::GetSheetButtonIds() { return m_driver.GetSheetButtonIds(); }
bool SpewDialogHostC::IsDriverStarted() { return m_driver.IsDriverStarted(); }
// Without a host record the notice is dropped silently. Otherwise it goes through the record's own
// entry function, together with the handle kept beside it.
void SpewDialogHostC::NotifySheet(std::int32_t lCode) {
    if (DriverChainEntry* pHost = m_driver.GetHostRecord())
        pHost->pfnEntry(pHost->hHandle, KEL_DRV_NOTIFY_HOST, KEL_SHEET_NOTICE, static_cast<KelWord>(lCode));
}
// The button and the number are ignored; the driver's preview scan takes neither.
std::int32_t SpewDialogHostC::PreviewScan(HWND, int) { return m_driver.PreviewScan(); }
// The callback's address arrives as an integer word and is called without a test, so the caller
// must rule out zero. The function gets the driver's handle block, not the driver object, then the
// button and the number.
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
    // Runs on every way out, a throw from ScanInit included; otherwise this thread would go on
    // counting as the scan thread. The id goes back to 0 and not to an earlier value, which is
    // right only while no scan has set one.
    KelScopeExit back([&] { m_driver.SetScanThreadId(0); });
    m_driver.ScanInit();
}
HMODULE SpewDialogHostC::ImageLibrary() { return m_driver.GetImageLibrary(); }
