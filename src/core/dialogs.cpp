// The driver's dialog operations: forwarders to the dialogs' user interface, which the model hands the
// driver; without it every dialog answers -4501.
#include "core/dialogui.h"
#include "core/sdkdrvbase.h"
#include "base/sdkprint.h"

namespace {

KelDialogUiI& Require(KelDialogUiI* pUi, const char* pszOperation) {
    if (!pUi) {
        LogPrintfDefault("%s: not available in this build\n", pszOperation);
        throw static_cast<int>(KEL_ERR_BADPARAM);
    }
    return *pUi;
}

} // namespace

std::int32_t SDKDriverBaseC::SetMoreDialog(HWND hParent) {
    return Require(m_pDialogUi, "SetMoreDialog").SetMoreDialog(hParent);
}
std::int32_t SDKDriverBaseC::SetDialog(HWND hParent, KelWord lParam2) {
    return Require(m_pDialogUi, "SetDialog").SetDialog(hParent, static_cast<std::uint32_t>(lParam2));
}
std::int32_t SDKDriverBaseC::AboutDialog(HWND hParent) {
    return Require(m_pDialogUi, "AboutDialog").AboutDialog(hParent);
}
std::int32_t SDKDriverBaseC::AreaDialog(HWND hParent, KelWord lParam2) {
    return Require(m_pDialogUi, "AreaDialog").AreaDialog(hParent, static_cast<std::uint32_t>(lParam2));
}
std::int32_t SDKDriverBaseC::ExtendedDialog(HWND hParent, KelWord lParam2) {
    return Require(m_pDialogUi, "ExtendedDialog")
        .ExtendedDialog(hParent, reinterpret_cast<KelDialogInfo*>(lParam2));
}
std::int32_t SDKDriverBaseC::WiaDialog(HWND hParent, KelWord lParam2) {
    return Require(m_pDialogUi, "WiaDialog").WiaDialog(hParent, reinterpret_cast<KelDialogInfo*>(lParam2));
}
// A caller of the runner takes any non-zero answer as "not confirmed".
std::int32_t SDKDriverBaseC::RunDialog(HWND hOwner, const char* pszTemplate, std::uint32_t dwFlags) {
    if (!m_pDialogUi) {
        LogPrintfDefault("RunDialog: \"%s\" is not available in this build\n",
                         pszTemplate ? pszTemplate : "");
        return KEL_ERR_BADPARAM;
    }
    return m_pDialogUi->RunDialog(hOwner, pszTemplate, dwFlags);
}

// Without a user interface there is no control to refresh.
void SDKDriverBaseC::RefreshControls(int iFlag) {
    if (m_pDialogUi) m_pDialogUi->RefreshControls(iFlag);
}

DriverChainEntry* SDKDriverBaseC::GetHostRecord() { return m_Chain[0].pfnEntry ? &m_Chain[0] : nullptr; }
