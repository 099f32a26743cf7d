// The exported dialog callbacks, found by name in the module's own exports and the routing of dialog
// commands to the custom controls.
#include <string>

#include "base/sdkprint.h"
#include "ui/controls/custctrl.h"
#include "ui/dialogs/driverui.h"

namespace {

// Composed names longer than this are not looked up.
constexpr std::size_t kCallbackNameLimit = 127;

using DialogCallback = std::int32_t(KEL_CALLBACK*)(KelWord pDriver, KelWord hWnd);

DialogCallback FindCallback(HINSTANCE hModule, const std::string& plain, const std::string& decorated) {
    for (const std::string* pName : {&plain, &decorated}) {
        if (pName->size() > kCallbackNameLimit) continue;
        if (FARPROC pfn = GetProcAddress(hModule, pName->c_str()))
            return reinterpret_cast<DialogCallback>(pfn);
    }
    return nullptr;
}

// The inner window belongs to the dialog when its parent or grandparent is the dialog.
bool BelongsTo(SDKCustCtrlC* pControl, HWND hDlg) {
    HWND hParent = pControl->Inner() ? GetParent(pControl->Inner()) : nullptr;
    return hParent && (hParent == hDlg || GetParent(hParent) == hDlg);
}

} // namespace

bool CallDialogCallback(KelDriverUi* pUi, const std::string& name, const char* pszSuffix, HWND hDlg,
                        std::int32_t* plResult) {
    if (!pUi || name.empty()) return false;
    KelDialogHostI& host = pUi->Host();
    const std::string plain = name + pszSuffix;
    const std::string decorated = "_" + name + pszSuffix + "@8";
    DialogCallback pfn = FindCallback(host.ModuleInstance(), plain, decorated);
    if (!pfn) return false;
    const std::int32_t r =
        pfn(reinterpret_cast<KelWord>(host.CallbackDriver()), reinterpret_cast<KelWord>(hDlg));
    if (plResult) *plResult = r;
    return true;
}

void CallExitCancelCallback(KelDriverUi* pUi, const std::string& name) {
    CallDialogCallback(pUi, name, "_exitcancel", nullptr, nullptr);
}

SDKCustCtrlC* FindDialogControl(KelDriverUi* pUi, WPARAM id, HWND hDlg) {
    if (!pUi) return nullptr;
    for (SDKCustCtrlC* p = pUi->FirstControl(); p; p = p->Next())
        if (BelongsTo(p, hDlg) && static_cast<WPARAM>(GetDlgCtrlID(p->Inner())) == id) return p;
    return nullptr;
}

bool FindEnterControl(KelDriverUi* pUi, WPARAM id, HWND hDlg, SDKCustCtrlC** ppControl) {
    SDKCustCtrlC* p = FindDialogControl(pUi, id, hDlg);
    if (ppControl) *ppControl = p;
    return p && p->IsPush();
}

void RouteCommand(KelDriverUi* pUi, WPARAM wParam, HWND hDlg) {
    // Only a plain click (notification 0) reaches a control this way: mnemonics and default-button presses.
    if (SDKCustCtrlC* p = FindDialogControl(pUi, wParam, hDlg)) p->Apply();
}
