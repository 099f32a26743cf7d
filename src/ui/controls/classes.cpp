// The custom control window classes: registered in this order while a driver dialog is open, unregistered
// in the reverse order. Classes whose controls come later are placeholders that refuse creation.
#include <cstring>

#include "base/sdkprint.h"
#include "ui/controls/controls.h"
#include "ui/controls/actionctrls.h"
#include "ui/controls/valuectrls.h"

namespace {

// A control class not in this build: its controls are not created (the templates allow that).
LRESULT CALLBACK PlaceholderWndProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    return KelWindowBarrier("PlaceholderWndProc", 0, [&]() -> LRESULT {
        if (uMessage == WM_NCCREATE) {
            char szClass[64] = "";
            GetClassNameA(hWnd, szClass, sizeof szClass);
            LogPrintfDefault("%s: not available in this build\n", szClass);
            return FALSE;
        }
        return DefWindowProcA(hWnd, uMessage, wParam, lParam);
    });
}

struct ClassEntry {
    const char* pszName;
    WNDPROC pfnProc;
    int iBrush; // system colour index + 1
};

constexpr int kMenu = COLOR_MENU + 1;
constexpr int kWindow = COLOR_WINDOW + 1;
constexpr int kFace = COLOR_BTNFACE + 1;

// One row per registered name: the entries with more than one name give each its own row. "SDKRuler" is
// registered twice; the second registration fails, as every registration may.
const ClassEntry kClasses[] = {
    {"SDKCheckBox", SDKCheckBoxWndProc, kMenu},
    {"SDKComboBox", SDKComboBoxWndProc, kWindow},
    {"SDKEdit", SDKEditWndProc, kWindow},
    {"SDKEditSlider", SDKEditSliderWndProc, kFace},
    {"SDKHScroll", SDKHScrollWndProc, kMenu},
    {"SDKPreview", PlaceholderWndProc, kFace},
    {"SDKRuler", PlaceholderWndProc, kFace},
    {"SDKPrevImg", PlaceholderWndProc, kFace},
    {"SDKUpdate", PlaceholderWndProc, kFace},
    {"SDKRuler", PlaceholderWndProc, kFace},
    {"SDKUpdateImg", PlaceholderWndProc, kFace},
    {"SDKPushButton", SDKPushButtonWndProc, kFace},
    {"SDKPushDlg", SDKPushDlgWndProc, kWindow},
    {"SDKPushProperties", SDKPushPropertiesWndProc, kFace},
    {"SDKPushFunc", SDKPushFuncWndProc, kFace},
    {"SDKRadio", SDKRadioWndProc, kMenu},
    {"SDKStatic", SDKStaticWndProc, kMenu},
    {"SDKVScroll", SDKVScrollWndProc, kMenu},
    {"SDKTimer", SDKTimerWndProc, kFace},
    {"SDKPreviewButton", SDKPreviewButtonWndProc, kFace},
    {"SDKIcon", PlaceholderWndProc, kFace},
    {"SDKCertified", PlaceholderWndProc, kFace},
    {"SDKAnimate", PlaceholderWndProc, kFace},
    {"SDKHSlider", SDKHSliderWndProc, kFace},
    {"SDKListBox", SDKListBoxWndProc, kFace},
    {"SDKHotLink", SDKHotLinkWndProc, kFace},
    {"SDKCheckList", SDKCheckListWndProc, kMenu},
    {"SDKOwnerDraw", PlaceholderWndProc, kFace},
    {"SDKOwnerDrawListBox", SDKOwnerDrawListBoxWndProc, kFace},
    {"SDKImageList", PlaceholderWndProc, kFace},
    {"SDKDialogPanel", PlaceholderWndProc, kFace},
    {"SDKPanelBar", PlaceholderWndProc, kFace},
    {"SDKStaticPushFunc", SDKStaticPushFuncWndProc, kFace},
    {"SDKCustomColor", SDKCustomColorWndProc, kFace},
    {"SDKDateTimePicker", SDKDateTimePickerWndProc, kFace},
    {"SDKMultiListBox", SDKMultiListBoxWndProc, kFace},
};

void Register(HINSTANCE hInstance, const char* pszName, WNDPROC pfnProc, int iBrush) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = pfnProc;
    wc.hInstance = hInstance;
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(iBrush));
    wc.lpszClassName = pszName;
    RegisterClassA(&wc); // a class already registered stays as it is
}

} // namespace

int KelControlClassCount() { return static_cast<int>(sizeof kClasses / sizeof kClasses[0]); }
const char* KelControlClassName(int i) { return kClasses[i].pszName; }

ControlClassRegistrar::ControlClassRegistrar(HINSTANCE hInstance) : m_hInstance(hInstance) {
    for (const ClassEntry& c : kClasses)
        Register(hInstance, c.pszName, c.pfnProc, c.iBrush);
}

ControlClassRegistrar::~ControlClassRegistrar() {
    for (int i = KelControlClassCount() - 1; i >= 0; --i)
        UnregisterClassA(kClasses[i].pszName, m_hInstance);
}

void RegisterKelAnimateCtrlNewClass(HINSTANCE hInstance) {
    Register(hInstance, KEL_ANIMATE_CLASS, PlaceholderWndProc, kFace);
}

void UnregisterKelAnimateCtrlNewClass(HINSTANCE hInstance) { UnregisterClassA(KEL_ANIMATE_CLASS, hInstance); }
