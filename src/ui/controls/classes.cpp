// The custom control window classes: registered in this order while a driver dialog is open, unregistered
// in the reverse order.
#include <cstring>

#include "base/sdkprint.h"
#include "ui/badge/badge.h"
#include "ui/controls/controls.h"
#include "ui/controls/actionctrls.h"
#include "ui/controls/imagectl.h"
#include "ui/controls/panel.h"
#include "ui/controls/valuectrls.h"
#include "ui/preview/preview.h"
#include "ui/preview/updateimg.h"

namespace {

// Register takes its arguments straight from a row. The two zero defaults let a row stop after the
// brush when its class needs no style bits and no extra window memory.
struct ClassEntry {
    const char* pszName;
    WNDPROC pfnProc;
    int iBrush; // system colour index + 1
    UINT uStyle = 0;
    int cbExtra = 0; // window extra bytes
};

// Windows reads a small hbrBackground value as a system colour index plus one, so that index 0
// stays distinct from a null brush. COLOR_MENU is 4, so this constant is 5.
constexpr int kMenu = COLOR_MENU + 1;
constexpr int kWindow = COLOR_WINDOW + 1;
constexpr int kFace = COLOR_BTNFACE + 1;
// A marker for Register, not a value Windows may see as a brush. Being negative, it cannot equal a
// colour index plus one.
constexpr int kLightGray = -1; // the light-grey stock brush
constexpr int kBrush12 = 12;

// One row per registered name: the entries with more than one name give each its own row. "SDKRuler" is
// registered twice; the second registration fails, as every registration may.
const ClassEntry kClasses[] = {
    {"SDKCheckBox", SDKCheckBoxWndProc, kMenu},
    {"SDKComboBox", SDKComboBoxWndProc, kWindow},
    {"SDKEdit", SDKEditWndProc, kWindow},
    {"SDKEditSlider", SDKEditSliderWndProc, kFace},
    {"SDKHScroll", SDKHScrollWndProc, kMenu},
    {"SDKPreview", SDKPreviewWndProc, kLightGray, CS_DBLCLKS},
    {"SDKRuler", SDKRulerWndProc, kLightGray, CS_DBLCLKS},
    {"SDKPrevImg", SDKPrevImgWndProc, kBrush12, CS_DBLCLKS},
    {"SDKUpdate", SDKUpdateWndProc, kLightGray, CS_DBLCLKS},
    {"SDKRuler", SDKRulerWndProc, kLightGray, CS_DBLCLKS},
    {"SDKUpdateImg", SDKUpdateImgWndProc, kBrush12, CS_DBLCLKS},
    {"SDKPushButton", SDKPushButtonWndProc, kFace},
    {"SDKPushDlg", SDKPushDlgWndProc, kWindow},
    {"SDKPushProperties", SDKPushPropertiesWndProc, kFace},
    {"SDKPushFunc", SDKPushFuncWndProc, kFace},
    {"SDKRadio", SDKRadioWndProc, kMenu},
    {"SDKStatic", SDKStaticWndProc, kMenu},
    {"SDKVScroll", SDKVScrollWndProc, kMenu},
    {"SDKTimer", SDKTimerWndProc, kFace},
    {"SDKPreviewButton", SDKPreviewButtonWndProc, kFace},
    {"SDKIcon", SDKIconWndProc, kFace},
    {"SDKCertified", SDKCertifiedWndProc, kFace},
    {"SDKAnimate", SDKAnimateWndProc, kFace},
    {"SDKHSlider", SDKHSliderWndProc, kFace},
    {"SDKListBox", SDKListBoxWndProc, kFace},
    {"SDKHotLink", SDKHotLinkWndProc, kFace},
    {"SDKCheckList", SDKCheckListWndProc, kMenu},
    {"SDKOwnerDraw", SDKOwnerDrawWndProc, kFace, CS_DBLCLKS},
    {"SDKOwnerDrawListBox", SDKOwnerDrawListBoxWndProc, kFace},
    {"SDKImageList", SDKImageListWndProc, kFace},
    {"SDKDialogPanel", SDKDialogPanelWndProc, kFace, CS_PARENTDC | CS_DBLCLKS, KEL_PANEL_EXTRA_BYTES},
    {"SDKPanelBar", SDKPanelBarWndProc, kFace, CS_PARENTDC | CS_DBLCLKS},
    {"SDKStaticPushFunc", SDKStaticPushFuncWndProc, kFace},
    {"SDKCustomColor", SDKCustomColorWndProc, kFace},
    {"SDKDateTimePicker", SDKDateTimePickerWndProc, kFace},
    {"SDKMultiListBox", SDKMultiListBoxWndProc, kFace},
};

void Register(HINSTANCE hInstance, const char* pszName, WNDPROC pfnProc, int iBrush, UINT uStyle = 0,
              int cbExtra = 0) {
    // Zeroing leaves the icon, cursor and menu name null, so these classes bring no cursor of
    // their own.
    WNDCLASSA wc{};
    wc.style = uStyle;
    wc.cbWndExtra = cbExtra;
    wc.lpfnWndProc = pfnProc;
    wc.hInstance = hInstance;
    // The stock brush belongs to the system and needs no deletion. The other values are widened
    // through INT_PTR because a handle is wider than an int in a 64-bit build.
    wc.hbrBackground = iBrush == kLightGray ? static_cast<HBRUSH>(GetStockObject(LTGRAY_BRUSH))
                                            : reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(iBrush));
    wc.lpszClassName = pszName;
    // The result is dropped, so callers get no sign of a failure.
    RegisterClassA(&wc); // a class already registered stays as it is
}

} // namespace

// Counted from the table, so a new row needs no second edit.
int KelControlClassCount() { return static_cast<int>(sizeof kClasses / sizeof kClasses[0]); }
// The index must lie from 0 to the count minus one; nothing here checks it.
const char* KelControlClassName(int i) { return kClasses[i].pszName; }

// The instance is kept because Windows finds a class by name and instance together, and the
// destructor must pass the same pair.
ControlClassRegistrar::ControlClassRegistrar(HINSTANCE hInstance) : m_hInstance(hInstance) {
    for (const ClassEntry& c : kClasses)
        Register(hInstance, c.pszName, c.pfnProc, c.iBrush, c.uStyle, c.cbExtra);
}

// Windows refuses to unregister a class that still has windows, so the dialog's controls must be
// destroyed before this runs.
ControlClassRegistrar::~ControlClassRegistrar() {
    for (int i = KelControlClassCount() - 1; i >= 0; --i)
        UnregisterClassA(kClasses[i].pszName, m_hInstance);
}

// This class has no row in the table, so the registrar neither adds nor removes it. The caller
// pairs this with the unregister call, using the same instance.
void RegisterKelAnimateCtrlNewClass(HINSTANCE hInstance) {
    Register(hInstance, KEL_ANIMATE_CLASS, KelAnimateCtrlNewWndProc, kFace);
}

void UnregisterKelAnimateCtrlNewClass(HINSTANCE hInstance) { UnregisterClassA(KEL_ANIMATE_CLASS, hInstance); }
