// The push button, the properties button, the push functions and the preview button.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/sdkprint.h"
#include "tags/sdktags.h"
#include "ui/controls/actionctrls.h"

namespace {

// The only style bits the button controls take over from their own window for the "BUTTON" window,
// apart from extras named by each control. Masking the rest keeps stray button type bits out.
constexpr DWORD kKeptButtonStyles = WS_VISIBLE | WS_GROUP | WS_TABSTOP;
// Must stay the same text as KEL_PANEL_CLASS. InPanel compares it with strcmp, so here even the
// case matters.
constexpr const char* kPanelClass = "SDKDialogPanel";
constexpr const char* kPreviewCallbackTag = "PreviewCallback";
constexpr std::size_t kSheetCaptionLimit = 127;
// BCM_SETSHIELD: the elevation shield on a button.
constexpr UINT kSetShield = 0x160C;

// Splits at commas, but the last allowed field takes the rest with its commas: with a limit of 4,
// "a,b,c,d,e" gives "a", "b", "c" and "d,e".
std::vector<std::string> SplitFields(const std::string& text, std::size_t iMaxFields) {
    std::vector<std::string> fields;
    std::size_t at = 0;
    for (;;) {
        const std::size_t comma = fields.size() + 1 < iMaxFields ? text.find(',', at) : std::string::npos;
        fields.push_back(text.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    // Pads with empty strings, so "a,b" with a limit of 4 still has four fields and callers can
    // index them without checking the size.
    fields.resize(std::max(fields.size(), iMaxFields));
    return fields;
}

bool InPanel(HWND hWnd) {
    // Stays empty if there is no parent, which then counts as not being in a panel.
    char szClass[32] = "";
    GetClassNameA(GetParent(hWnd), szClass, sizeof szClass);
    return std::strcmp(szClass, kPanelClass) == 0;
}

// What the action buttons share: a click, or a press inside a dialog panel, acts.
template <class C> LRESULT ButtonMessage(C& self, HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    switch (uMessage) {
    case WM_COMMAND:
        if (HIWORD(wParam) == BN_CLICKED) self.Apply();
        return SDKCustCtrlC::DefWndProc(hWnd, uMessage, wParam, lParam);
    case BM_SETSTATE:
        // A non-zero wParam means the button is being pushed down. The release sends zero and is
        // ignored, so one press acts once through this message.
        if (wParam && InPanel(hWnd)) self.Apply();
        return SDKCustCtrlC::DefWndProc(hWnd, uMessage, wParam, lParam);
    default:
        return SDKCustCtrlC::DefWndProc(hWnd, uMessage, wParam, lParam);
    }
}

// The window procedure shared by the plain push button and the properties button. dwExtra names
// further style bits to let through, such as BS_NOTIFY for the properties button.
template <class C>
LRESULT ButtonProc(const char* pszEdge, DWORD dwExtra, HWND hWnd, UINT uMessage, WPARAM wParam,
                   LPARAM lParam) {
    return KelWindowBarrier(pszEdge, 0, [&]() -> LRESULT {
        if (uMessage == WM_CREATE) {
            const auto* pCreate = reinterpret_cast<const CREATESTRUCTA*>(lParam);
            const DWORD dwStyle =
                (static_cast<DWORD>(pCreate->style) & (kKeptButtonStyles | dwExtra)) | WS_CHILD;
            return KelCreateControl<C>(hWnd, wParam, lParam, "BUTTON", dwStyle);
        }
        auto* self = static_cast<C*>(SDKCustCtrlC::FromWindow(hWnd));
        // Before the control has been created, and whenever no object belongs to the window,
        // messages get the system's handling.
        if (!self) return DefWindowProcA(hWnd, uMessage, wParam, lParam);
        return ButtonMessage(*self, hWnd, uMessage, wParam, lParam);
    });
}

} // namespace

// ---- Push button ----

SDKPushButtonC::SDKPushButtonC(KelDriverUi* pUi) : SDKCheckBoxC(pUi) { m_bNeedsTwoChoices = false; }

void SDKPushButtonC::Apply() {
    if (!m_pTag) return;
    // SetFocus sends WM_KILLFOCUS to the previous control before it returns, so a control that
    // acts on losing the focus does so before this button changes its setting.
    SetFocus(m_hInner);
    SDKCheckBoxC::Apply();
}

LRESULT CALLBACK SDKPushButtonWndProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    return ButtonProc<SDKPushButtonC>("SDKPushButton", 0, hWnd, uMessage, wParam, lParam);
}

// ---- Properties button ----

void SDKPushPropertiesC::ParseText(const char* pszText) {
    // The text is page specification, caption, tag name and sheet caption. "2,Setup,Mode" fills
    // the first three and leaves the fourth empty.
    const std::vector<std::string> fields = SplitFields(pszText ? pszText : "", 4);
    m_PageSpec = fields[0];
    m_Caption = fields[1];
    m_TagName = fields[2];
    // An empty fourth field leaves m_SheetCaption as it was; a longer one is cut to the limit.
    if (!fields[3].empty()) m_SheetCaption = fields[3].substr(0, kSheetCaptionLimit);
}

void SDKPushPropertiesC::FinishCreation() {
    if (DebugCaptions() && m_pTag)
        SetBothTexts(DebugCaption("Tag#%d", "tag[%s]").c_str());
    else
        SetBothTexts(KelLocalised(m_Caption.c_str()).c_str());
    // Without a page specification there is nothing to open, so the button is disabled.
    if (m_PageSpec.empty()) {
        EnableBoth(false);
    } else {
        ShowBoth(true);
        EnableBoth(true);
    }
}

void SDKPushPropertiesC::Refresh() {
    try {
        // Without a setting nothing is done here, and the state set by FinishCreation stands.
        if (m_pTag) ShowByTag(!m_PageSpec.empty());
    } catch (int iCode) {
        ShowError(iCode);
    }
}

void SDKPushPropertiesC::Apply() {
    KelDriverUi& ui = *m_pUi;
    try {
        // Adds the sheet flag to the host's current dialog flags. The parent of this control
        // becomes the owner passed to the new dialog, and errors thrown on the way are shown at
        // the control.
        ui.RunDialog(GetParent(m_hOuter), m_PageSpec.c_str(), ui.Host().DialogFlags() | KEL_DLG_SHEET);
    } catch (int iCode) {
        ShowError(KelWithErrorId(iCode, ui.Host().LastErrorId()));
    }
}

LRESULT CALLBACK SDKPushPropertiesWndProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    return ButtonProc<SDKPushPropertiesC>("SDKPushProperties", BS_NOTIFY, hWnd, uMessage, wParam, lParam);
}

// ---- Push functions ----

SDKPushFuncC::~SDKPushFuncC() { FreeImage(); }

// May run twice, from WM_DESTROY and again from the destructor. Resetting the handle keeps the
// second call from destroying the icon again.
void SDKPushFuncC::FreeImage() {
    if (m_hImage) DestroyIcon(static_cast<HICON>(m_hImage));
    m_hImage = nullptr;
}

void SDKPushFuncC::ParseText(const char* pszText) {
    const std::vector<std::string> fields = SplitFields(pszText ? pszText : "", 4);
    m_Function = fields[0];
    m_Caption = fields[1];
    m_TagName = fields[2];
    // Only the exact text "1" asks for the shield; " 1" or "yes" does not.
    m_bShield = fields[3] == "1";
}

void SDKPushFuncC::SetCaptions() {
    // The style is read from the inner window, which is why SDKPushFuncWndProc has to let BS_ICON
    // through when it creates the button.
    const LONG lStyle = GetWindowLongA(m_hInner, GWL_STYLE);
    // For an icon button the caption is the name of an icon resource in the host's module. If the
    // icon cannot be loaded, the code goes on to show the caption as text.
    if ((lStyle & BS_ICON) && !m_Caption.empty()) {
        m_hImage =
            LoadImageA(m_pUi->Host().ModuleInstance(), m_Caption.c_str(), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE);
        if (m_hImage) {
            // BM_SETIMAGE does not hand over ownership, so the handle stays in m_hImage until
            // FreeImage destroys it.
            SendMessageA(m_hInner, BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(m_hImage));
            return;
        }
    }
    // A button without a caption shows the name of its function.
    SetBothTexts(KelLocalised(m_Caption.empty() ? m_Function.c_str() : m_Caption.c_str()).c_str());
}

void SDKPushFuncC::FinishCreation() {
    SetCaptions();
    // Has to come before Refresh, because ShowForFunction takes a null m_pfn as a function that
    // cannot be run.
    m_pfn = KelFindPushFunction(m_pUi->Host(), m_Function);
    if (m_bShield) SendMessageA(m_hInner, kSetShield, 0, TRUE);
    // Enabled now that the function is known; a control made in an open dialog gets no other refresh.
    Refresh();
}

void SDKPushFuncC::ShowForFunction() {
    if (m_pTag) {
        // A function that is not exported cannot be pressed, whatever the setting says.
        ShowByTag(m_pfn != nullptr);
    } else {
        ShowBoth(true);
        // Without a setting the button is enabled only if its function was found and no scan is
        // active.
        EnableBoth(m_pfn != nullptr && !ScanActive());
    }
}

void SDKPushFuncC::Refresh() {
    try {
        ShowForFunction();
        // A disabled window gets no keyboard input, so the focus is moved on when the refresh has
        // left the button disabled.
        if (!IsWindowEnabled(m_hOuter)) FocusNext(false);
    } catch (int iCode) {
        ShowError(iCode);
    }
}

void SDKPushFuncC::Apply() {
    SetFocus(m_hInner);
    // The function is run by its name; m_pfn only decides whether the button is enabled.
    KelRunPushFunction(m_pUi->Host(), m_Function, m_hOuter);
    // The function may have changed settings that other controls show. If it throws, this refresh
    // is skipped and the window procedure reports the error.
    m_pUi->RefreshControls(1);
}

namespace {

// Wraps the shared button handling so that an error code thrown by Apply ends in the host's error
// display instead of passing on to the caller.
template <class C> LRESULT PushFuncMessage(C& self, HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    try {
        // The icon goes first, because the default handling of WM_DESTROY frees the object.
        if (uMessage == WM_DESTROY) self.FreeImage();
        return ButtonMessage(self, hWnd, uMessage, wParam, lParam);
    } catch (int iCode) {
        self.Ui()->Host().ShowError(KelWithErrorId(iCode, self.Ui()->Host().LastErrorId()));
        return 0;
    }
}

} // namespace

LRESULT CALLBACK SDKPushFuncWndProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    return KelWindowBarrier("SDKPushFunc", 0, [&]() -> LRESULT {
        if (uMessage == WM_CREATE) {
            const auto* pCreate = reinterpret_cast<const CREATESTRUCTA*>(lParam);
            // BS_BITMAP and BS_ICON are kept in addition to the usual bits, so the inner button
            // can show an image.
            const DWORD dwStyle =
                (static_cast<DWORD>(pCreate->style) & (kKeptButtonStyles | BS_BITMAP | BS_ICON)) | WS_CHILD;
            return KelCreateControl<SDKPushFuncC>(hWnd, wParam, lParam, "BUTTON", dwStyle);
        }
        auto* self = static_cast<SDKPushFuncC*>(SDKCustCtrlC::FromWindow(hWnd));
        if (!self) return DefWindowProcA(hWnd, uMessage, wParam, lParam);
        return PushFuncMessage(*self, hWnd, uMessage, wParam, lParam);
    });
}

// Differs from the push function button in leaving the focus where it is when the control becomes
// disabled.
void SDKStaticPushFuncC::Refresh() {
    try {
        ShowForFunction();
    } catch (int iCode) {
        ShowError(iCode);
    }
}

LRESULT CALLBACK SDKStaticPushFuncWndProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    return KelWindowBarrier("SDKStaticPushFunc", 0, [&]() -> LRESULT {
        if (uMessage == WM_CREATE) {
            const auto* pCreate = reinterpret_cast<const CREATESTRUCTA*>(lParam);
            // Keeps all of the window's own style bits, unlike the button controls, and forces the
            // text to be visible and reachable with the Tab key.
            const DWORD dwStyle = static_cast<DWORD>(pCreate->style) | WS_CHILD | WS_VISIBLE | WS_TABSTOP;
            return KelCreateControl<SDKStaticPushFuncC>(hWnd, wParam, lParam, "STATIC", dwStyle);
        }
        auto* self = static_cast<SDKStaticPushFuncC*>(SDKCustCtrlC::FromWindow(hWnd));
        if (!self) return DefWindowProcA(hWnd, uMessage, wParam, lParam);
        try {
            switch (uMessage) {
            case WM_CTLCOLORSTATIC:
                return KelColorAnswer(*self, hWnd, uMessage, wParam, lParam);
            case WM_LBUTTONDOWN:
                // WM_COMMAND is not handled here, so the mouse press itself is the action, without
                // waiting for the release.
                if (IsWindowEnabled(hWnd)) self->Apply();
                return SDKCustCtrlC::DefWndProc(hWnd, uMessage, wParam, lParam);
            default:
                return SDKCustCtrlC::DefWndProc(hWnd, uMessage, wParam, lParam);
            }
        } catch (int iCode) {
            self->Ui()->Host().ShowError(KelWithErrorId(iCode, self->Ui()->Host().LastErrorId()));
            return 0;
        }
    });
}

// ---- Preview button ----

void SDKPreviewButtonC::ParseText(const char* pszText) {
    // The text is preview number, caption and tag name: "3,Preview,Mode" previews with number 3.
    const std::vector<std::string> fields = SplitFields(pszText ? pszText : "", 3);
    m_Number = fields[0];
    m_Caption = fields[1];
    m_TagName = fields[2];
}

// atoi stops at the first character that is no digit: "12ab" gives 12, while empty or non-numeric
// text gives 0.
int SDKPreviewButtonC::PreviewNumber() const { return std::atoi(m_Number.c_str()); }

void SDKPreviewButtonC::FinishCreation() {
    // Without a caption the number itself is shown.
    SetBothTexts(KelLocalised(m_Caption.empty() ? m_Number.c_str() : m_Caption.c_str()).c_str());
    EnableBoth(true);
    Refresh();
}

void SDKPreviewButtonC::Refresh() {
    try {
        // This dialog flag is required with or without a setting; when it is missing, a bound
        // setting cannot enable the button by itself.
        const bool bMayPreview = (m_pUi->Host().DialogFlags() & KEL_DLG_MAY_PREVIEW) != 0;
        if (m_pTag) {
            ShowByTag(bMayPreview);
        } else {
            ShowBoth(true);
            EnableBoth(bMayPreview);
        }
    } catch (int iCode) {
        ShowError(iCode);
    }
}

void SDKPreviewButtonC::Apply() {
    // As in the push button, the previous control loses the focus first, so whatever it does on
    // that happens before the preview starts.
    SetFocus(m_hInner);
    KelDialogHostI& host = m_pUi->Host();
    // No such setting counts as no callback: the driver's own preview scan runs.
    SDKTagBaseC* pCallback = host.FindTag(kPreviewCallbackTag);
    std::int32_t r = 0;
    // A callback setting that holds zero is treated like a missing one.
    if (!pCallback || pCallback->GetLong(0) == 0) {
        r = host.PreviewScan(m_hOuter, PreviewNumber());
    } else if (pCallback->IsSaved()) {
        // An address that a settings file or preset could supply is never called.
        LogPrintfDefault("SDKPreviewButton: %s is a saved setting; its value is not called\n",
                         kPreviewCallbackTag);
        r = KEL_ERR_BADPARAM;
    } else {
        r = host.CallPreviewCallback(pCallback->GetLong(0), m_hOuter, PreviewNumber());
    }
    // The scan and the callback both report success as 0. After a failure the controls are not
    // refreshed.
    if (r != 0) {
        ShowError(KelWithErrorId(r, host.LastErrorId()));
        return;
    }
    m_pUi->RefreshControls(1);
}

LRESULT CALLBACK SDKPreviewButtonWndProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    return KelWindowBarrier("SDKPreviewButton", 0, [&]() -> LRESULT {
        if (uMessage == WM_CREATE) {
            const auto* pCreate = reinterpret_cast<const CREATESTRUCTA*>(lParam);
            const DWORD dwStyle = (static_cast<DWORD>(pCreate->style) & kKeptButtonStyles) | WS_CHILD;
            return KelCreateControl<SDKPreviewButtonC>(hWnd, wParam, lParam, "BUTTON", dwStyle);
        }
        auto* self = static_cast<SDKPreviewButtonC*>(SDKCustCtrlC::FromWindow(hWnd));
        if (!self) return DefWindowProcA(hWnd, uMessage, wParam, lParam);
        try {
            // Apply can throw, for instance when the callback setting cannot be read; the code is
            // then shown by the host and the message counts as handled.
            return ButtonMessage(*self, hWnd, uMessage, wParam, lParam);
        } catch (int iCode) {
            self->Ui()->Host().ShowError(iCode);
            return 0;
        }
    });
}
