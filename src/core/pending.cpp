// Driver operations whose areas are not built yet. Each answers -4501 (unsupported) or, where a
// caller must be able to go on without it, does nothing. An area that lands removes its stubs here.
#include "core/sdkdrvbase.h"
#include "base/sdkprint.h"
#include "tags/sdktags.h"

// The loop form makes the macro a single statement that takes a semicolon. As it ends by throwing
// an int, functions with a result need no return after it, and their callers must be ready for
// "catch (int)".
#define KEL_NOT_BUILT(name)                                                                                    \
    do {                                                                                                       \
        LogPrintfDefault("%s: not available in this build\n", name);                                         \
        throw static_cast<int>(KEL_ERR_BADPARAM);                                                              \
    } while (0)

// ---- dialogs and panels ----
std::int32_t SDKDriverBaseC::SettingsMoreDialog(HWND, KelWord) { KEL_NOT_BUILT("SettingsMoreDialog"); }
std::int32_t SDKDriverBaseC::AboutDialog(HWND) { KEL_NOT_BUILT("AboutDialog"); }
// The panel calls that return nothing mostly have empty bodies, so code that builds, sizes or
// paints a panel runs through them without an exception.
void SDKDriverBaseC::ResetPanelFlag() {}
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
// Answers that the template is not there, whatever name is asked for.
bool SDKDriverBaseC::ProbeTemplate(const char*) { return false; }
// Messages go to the system's default handling. Returning 0 instead would break window creation,
// since a 0 for WM_NCCREATE makes CreateWindow fail.
LRESULT SDKDriverBaseC::GammaWindowProc121(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }
LRESULT SDKDriverBaseC::GammaWindowProc122(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }
LRESULT SDKDriverBaseC::PanelWindowProc123(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }
LRESULT SDKDriverBaseC::PanelWindowProc126(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }
std::int32_t SDKDriverBaseC::GammaLoad(HWND) { KEL_NOT_BUILT("GammaLoad"); }
std::int32_t SDKDriverBaseC::GammaSave(HWND) { KEL_NOT_BUILT("GammaSave"); }
// Throws although it returns nothing, unlike the empty panel functions, so a caller cannot simply
// carry on after it.
void SDKDriverBaseC::SelectColorBegin(void*, HWND) { KEL_NOT_BUILT("SelectColorBegin"); }
void SDKDriverBaseC::SelectColorEnd(void*, HWND) { KEL_NOT_BUILT("SelectColorEnd"); }
// Null tells the caller that there is no preview control, so the result must be tested before use.
void* SDKDriverBaseC::FindPreviewControl() { return nullptr; }
void SDKDriverBaseC::RefreshControls(int) {}
std::int32_t SDKDriverBaseC::AreaDialog(HWND, KelWord) { KEL_NOT_BUILT("AreaDialog"); }
std::int32_t SDKDriverBaseC::ExtendedDialog(HWND, KelWord) { KEL_NOT_BUILT("ExtendedDialog"); }
std::int32_t SDKDriverBaseC::WiaDialog(HWND, KelWord) { KEL_NOT_BUILT("WiaDialog"); }
void SDKDriverBaseC::SetPreviewDefaults() { KEL_NOT_BUILT("SetPreviewDefaults"); }

// ---- network configuration ----
std::int32_t SDKDriverBaseC::NetworkManagerDialog(HWND) { KEL_NOT_BUILT("NetworkManagerDialog"); }
// Gives an empty text and not null, so that the result can be used as a C string. It is a literal
// and need not be freed.
const char* SDKDriverBaseC::GetNetworkPageName(int) { return ""; }

// ---- driver life ----
bool SDKDriverBaseC::AcceptDevice(const char*) { return true; }

// ---- scan pipeline ----
void SDKDriverBaseC::LoadFilters() {}
void SDKDriverBaseC::EndOfScanReset() {}

// ---- gamma, dither, counters, endorser ----
void SDKDriverBaseC::ReapplyGammaList() {}
const char* SDKDriverBaseC::GetGammaKeyName(int) { return ""; }
std::int32_t SDKDriverBaseC::EndorserPrintString(KelWord) { KEL_NOT_BUILT("EndorserPrintString"); }

// ---- tag files and presets ----

// ---- capabilities and geometry ----
std::int32_t SDKDriverBaseC::ModelEngineOperation(KelWord, KelWord) { KEL_NOT_BUILT("ModelEngineOperation"); }

// ---- tag model ----
bool SDKDriverBaseC::TestOptionMask() {
    // A ModeLimit that withdraws an offered mode masks the options whatever the dialog state.
    if (SDKTagBaseC* pLimit = ScanSetting(KEL_SS_MODE_LIMIT); pLimit && pLimit->HasValueStorage()) {
        // The limit matters only if it shares a bit with the mode mask. For a mask of 0x7, a limit
        // of 0x2 leaves 0x5, which differs, and the answer is false; a limit of 0x8 leaves 0x7,
        // and the dialog test below decides.
        const std::uint32_t dwMask = m_Capabilities.dwModeMask;
        if ((dwMask & ~static_cast<std::uint32_t>(pLimit->GetLong(0))) != dwMask) return false;
    }
    // Without an active dialog the answer is true; with one, bit 0x40 of its flags must be set.
    return !m_bDialogActive || (m_dwDialogFlags & 0x40);
}
