// Driver operations whose areas are not built yet. Each answers -4501 (unsupported) or, where a
// caller must be able to go on without it, does nothing. An area that lands removes its stubs here.
#include "core/sdkdrvbase.h"
#include "core/sdkprint.h"

#define KEL_NOT_BUILT(name)                                                                                    \
    do {                                                                                                       \
        LogPrintfDefault("%s: not available in this build\n", name);                                         \
        throw static_cast<int>(KEL_ERR_BADPARAM);                                                              \
    } while (0)

// ---- dialogs and panels ----
std::int32_t SDKDriverBaseC::SettingsMoreDialog(HWND, KelWord) { KEL_NOT_BUILT("SettingsMoreDialog"); }
std::int32_t SDKDriverBaseC::AboutDialog(HWND) { KEL_NOT_BUILT("AboutDialog"); }
void SDKDriverBaseC::ResetPanelFlag() {}
void SDKDriverBaseC::ChooseSetDialog(int, char*, int*, DWORD*) { KEL_NOT_BUILT("ChooseSetDialog"); }
void SDKDriverBaseC::PanelLayoutBegin(HWND) {}
void SDKDriverBaseC::PanelLayoutItem(HWND, HWND) {}
void SDKDriverBaseC::PanelLayoutEnd(HWND) {}
std::int32_t SDKDriverBaseC::SettingsDialog(HWND, KelWord) { KEL_NOT_BUILT("SettingsDialog"); }
void SDKDriverBaseC::SetUpControls(HWND) {}
void SDKDriverBaseC::PanelFrameCreate(HWND) {}
void SDKDriverBaseC::PanelFrameSize(HWND) {}
void SDKDriverBaseC::ShowHelp(HWND) {}
void SDKDriverBaseC::PanelFramePaint(HWND) {}
void SDKDriverBaseC::OnPropertyPageActivate(HWND) {}
void SDKDriverBaseC::OnPropertyPageKillActive(HWND) {}
void SDKDriverBaseC::PanelNotice(int) {}
void SDKDriverBaseC::PanelFrameDestroy(HWND) {}
bool SDKDriverBaseC::ProbeTemplate(const char*) { return false; }
LRESULT SDKDriverBaseC::GammaWindowProc121(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }
LRESULT SDKDriverBaseC::GammaWindowProc122(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }
LRESULT SDKDriverBaseC::PanelWindowProc123(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }
LRESULT SDKDriverBaseC::PanelWindowProc126(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }
std::int32_t SDKDriverBaseC::GammaLoad(HWND) { KEL_NOT_BUILT("GammaLoad"); }
std::int32_t SDKDriverBaseC::GammaSave(HWND) { KEL_NOT_BUILT("GammaSave"); }
void SDKDriverBaseC::SelectColorBegin(void*, HWND) { KEL_NOT_BUILT("SelectColorBegin"); }
void SDKDriverBaseC::SelectColorEnd(void*, HWND) { KEL_NOT_BUILT("SelectColorEnd"); }
void* SDKDriverBaseC::FindPreviewControl() { return nullptr; }
void SDKDriverBaseC::RefreshControls(int) {}
std::int32_t SDKDriverBaseC::AreaDialog(HWND, KelWord) { KEL_NOT_BUILT("AreaDialog"); }
std::int32_t SDKDriverBaseC::ExtendedDialog(HWND, KelWord) { KEL_NOT_BUILT("ExtendedDialog"); }
std::int32_t SDKDriverBaseC::WiaDialog(HWND, KelWord) { KEL_NOT_BUILT("WiaDialog"); }
void SDKDriverBaseC::SetPreviewDefaults() { KEL_NOT_BUILT("SetPreviewDefaults"); }

// ---- network configuration ----
std::int32_t SDKDriverBaseC::NetworkManagerDialog(HWND) { KEL_NOT_BUILT("NetworkManagerDialog"); }
const char* SDKDriverBaseC::GetNetworkPageName(int) { return ""; }

// ---- driver life ----
bool SDKDriverBaseC::AcceptDevice(const char*) { return true; }

// ---- scan pipeline ----
std::int32_t SDKDriverBaseC::FromKelm(KelWord, KelWord) { KEL_NOT_BUILT("FromKelm"); }
void SDKDriverBaseC::SetScanCancel() {}
void SDKDriverBaseC::SetScanStop() {}
void SDKDriverBaseC::ScanPages() { KEL_NOT_BUILT("ScanPages"); }
int SDKDriverBaseC::ChooseFeederOrFlatbed() { KEL_NOT_BUILT("ChooseFeederOrFlatbed"); }
void SDKDriverBaseC::PageHook() {}
void SDKDriverBaseC::ScanBatchStart() { KEL_NOT_BUILT("ScanBatchStart"); }
void SDKDriverBaseC::ScanBatchFinish() {}
void SDKDriverBaseC::ScanHook55() {}
bool SDKDriverBaseC::ScanPageLoaded() { KEL_NOT_BUILT("ScanPageLoaded"); }
void SDKDriverBaseC::ScanPageStart() { KEL_NOT_BUILT("ScanPageStart"); }
void SDKDriverBaseC::ScanPageFinish() {}
void SDKDriverBaseC::ScanPageCleanup() {}
void SDKDriverBaseC::ScanHook60() {}
std::int32_t SDKDriverBaseC::ScanReadData(void*, std::uint32_t) { KEL_NOT_BUILT("ScanReadData"); }
void SDKDriverBaseC::ScanHook62() {}
void SDKDriverBaseC::ScanCancel() {}
void SDKDriverBaseC::ScanStop() {}
void SDKDriverBaseC::ScanForwardTags() {}
void SDKDriverBaseC::HandleBatchSep() {}
void SDKDriverBaseC::FilterThreadState67() {}
void SDKDriverBaseC::FilterThreadState68() {}
void SDKDriverBaseC::PipelineSetUp() {}
void SDKDriverBaseC::LoadFilters() {}
void SDKDriverBaseC::RunFilterThread(void*) {}
void SDKDriverBaseC::CustomFilterPages() {}
void SDKDriverBaseC::PostFilterPages() {}
const char* SDKDriverBaseC::GetFilterString(int) { return ""; }
void SDKDriverBaseC::StartFilterThread(void*) {}
void SDKDriverBaseC::PipelineOperation78() {}
void SDKDriverBaseC::PipelineOperation79() {}
void SDKDriverBaseC::EndOfScanReset() {}
void SDKDriverBaseC::StartPage(int) { KEL_NOT_BUILT("StartPage"); }
KelResult SDKDriverBaseC::PutData(KelWord, std::uint16_t, std::uint16_t) { KEL_NOT_BUILT("PutData"); }
void SDKDriverBaseC::Forward(KelWord) { KEL_NOT_BUILT("Forward"); }
std::int32_t SDKDriverBaseC::PageLoaded(KelWord) { KEL_NOT_BUILT("PageLoaded"); }
std::int32_t SDKDriverBaseC::ScanAheadClear() { return 0; }
void SDKDriverBaseC::ScanAheadClearInternal() {}
void SDKDriverBaseC::EndScanLevel(std::uint32_t) {}

// ---- gamma, dither, counters, endorser ----
std::int32_t SDKDriverBaseC::LoadGammaFile(HWND, std::uint16_t, std::uint16_t) { KEL_NOT_BUILT("LoadGammaFile"); }
std::int32_t SDKDriverBaseC::ReadGammaFile(KelWord, KelWord) { KEL_NOT_BUILT("ReadGammaFile"); }
std::int32_t SDKDriverBaseC::SendGammaTag(std::uint16_t) { KEL_NOT_BUILT("SendGammaTag"); }
std::int32_t SDKDriverBaseC::SendGamma(KelWord) { KEL_NOT_BUILT("SendGamma"); }
std::int32_t SDKDriverBaseC::LoadDitherFile(HWND, std::uint16_t, std::uint16_t, std::uint16_t) {
    KEL_NOT_BUILT("LoadDitherFile");
}
std::int32_t SDKDriverBaseC::ReadDitherFile(KelWord, KelWord) { KEL_NOT_BUILT("ReadDitherFile"); }
std::int32_t SDKDriverBaseC::SendDitherTag(std::uint16_t) { KEL_NOT_BUILT("SendDitherTag"); }
std::int32_t SDKDriverBaseC::SendDither(KelWord) { KEL_NOT_BUILT("SendDither"); }
void SDKDriverBaseC::ReapplyGammaList() {}
const char* SDKDriverBaseC::GetGammaKeyName(int) { return ""; }
void SDKDriverBaseC::GetCounterTags(KelWord, KelWord) {}
void SDKDriverBaseC::SetCounterTags(KelWord) {}
std::int32_t SDKDriverBaseC::EndorserPrintString(KelWord) { KEL_NOT_BUILT("EndorserPrintString"); }

// ---- tag files and presets ----
void SDKDriverBaseC::AddSectionEntry(const char*, const char*) { KEL_NOT_BUILT("AddSectionEntry"); }
void SDKDriverBaseC::TagSaveFile(KelWord, KelWord) { KEL_NOT_BUILT("TagSaveFile"); }
void SDKDriverBaseC::TagRestoreFile(KelWord, KelWord) { KEL_NOT_BUILT("TagRestoreFile"); }
void SDKDriverBaseC::TagSaveFileEx(KelWord, KelWord) { KEL_NOT_BUILT("TagSaveFileEx"); }
const char* SDKDriverBaseC::SectionKeyLookup(const char*) { return nullptr; }
void SDKDriverBaseC::TagRestoreFileEx(KelWord, KelWord) { KEL_NOT_BUILT("TagRestoreFileEx"); }
void SDKDriverBaseC::GetPresetFolder(char*, int) { KEL_NOT_BUILT("GetPresetFolder"); }
void SDKDriverBaseC::GetPresetFileName(const char*, char*, int) { KEL_NOT_BUILT("GetPresetFileName"); }
void SDKDriverBaseC::CleanProfileName(char*) {}
void SDKDriverBaseC::TrimProfileName(char*) {}
void SDKDriverBaseC::ReplaceProfileNameChars(char*) {}
void SDKDriverBaseC::TrimTrailingBlanks(char*) {}
char* SDKDriverBaseC::SkipLeadingBlanks(char* pszText) { return pszText; }
bool SDKDriverBaseC::CompareProfileINIFiles(const char*, const char*) { KEL_NOT_BUILT("CompareProfileINIFiles"); }
void SDKDriverBaseC::ProfileWriteDefault() { KEL_NOT_BUILT("ProfileWriteDefault"); }
void SDKDriverBaseC::BuildProfileList() { KEL_NOT_BUILT("BuildProfileList"); }
std::int32_t SDKDriverBaseC::ProfileSave(KelWord) { KEL_NOT_BUILT("ProfileSave"); }
void SDKDriverBaseC::ProfileSaveSelected(int) { KEL_NOT_BUILT("ProfileSaveSelected"); }
bool SDKDriverBaseC::ProfileExists(const char*) { KEL_NOT_BUILT("ProfileExists"); }
void SDKDriverBaseC::ProfileMakeUniqueName(char*, int) { KEL_NOT_BUILT("ProfileMakeUniqueName"); }
void SDKDriverBaseC::ProfileWriteDescription(const char*, const char*) { KEL_NOT_BUILT("ProfileWriteDescription"); }
void SDKDriverBaseC::ProfileLoadSelected() { KEL_NOT_BUILT("ProfileLoadSelected"); }
std::int32_t SDKDriverBaseC::ProfileDelete(KelWord) { KEL_NOT_BUILT("ProfileDelete"); }
void SDKDriverBaseC::ProfileDeleteSelected() { KEL_NOT_BUILT("ProfileDeleteSelected"); }
bool SDKDriverBaseC::ProfileKeyDiffers(const char*) { KEL_NOT_BUILT("ProfileKeyDiffers"); }
std::int32_t SDKDriverBaseC::ProfileNew(HWND) { KEL_NOT_BUILT("ProfileNew"); }
std::int32_t SDKDriverBaseC::ProfileDeleteConfirm(HWND) { KEL_NOT_BUILT("ProfileDeleteConfirm"); }
std::int32_t SDKDriverBaseC::ProfileImportDialog(HWND) { KEL_NOT_BUILT("ProfileImportDialog"); }
std::int32_t SDKDriverBaseC::ProfileNewStart(HWND) { KEL_NOT_BUILT("ProfileNewStart"); }
std::int32_t SDKDriverBaseC::ProfileNewExit(HWND) { KEL_NOT_BUILT("ProfileNewExit"); }
std::int32_t SDKDriverBaseC::ProfileImport(KelWord) { KEL_NOT_BUILT("ProfileImport"); }

// ---- capabilities and geometry ----
void SDKDriverBaseC::GetImprinterExampleString(char* pszText, int cchText) {
    if (pszText && cchText > 0) pszText[0] = '\0';
}
bool SDKDriverBaseC::GetNextCode(const char**, char*, int) { return false; }
void SDKDriverBaseC::ReplaceText(char*, int, const char*, const char*) {}
std::int32_t SDKDriverBaseC::ModelEngineOperation(KelWord, KelWord) { KEL_NOT_BUILT("ModelEngineOperation"); }

// ---- tag model ----
bool SDKDriverBaseC::TestOptionMask() { return !m_bDialogActive || (m_dwDialogFlags & 0x40); }
