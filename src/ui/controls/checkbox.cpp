// The check box and the radio button: a setting's value as a two-state button.
#include <cstring>
#include <string>

#include "tags/sdktags.h"
#include "ui/controls/controls.h"
#include "ui/dialogs/driverui.h"

namespace {

// The private message that presses a check box as a click would.
constexpr UINT kCheckBoxApply = WM_USER + 5;
// Radio styles kept from the template.
constexpr DWORD kRadioKeptStyles = WS_VISIBLE | WS_CHILD | WS_GROUP | WS_TABSTOP | BS_LEFT | BS_RIGHT |
                                   BS_TOP | BS_BOTTOM | BS_LEFTTEXT | BS_MULTILINE | BS_PUSHLIKE | BS_FLAT;
// The low four bits hold the button type as a number, so they must be cleared before another type
// is put in.
constexpr DWORD kButtonTypeMask = 0x0F;

// The debug form of a toggle's caption, or its caption in the user's language.
void SetToggleCaptions(SDKCustCtrlC& c, const std::string& debugCaption) {
    if (!debugCaption.empty()) {
        SetWindowTextA(c.Inner(), debugCaption.c_str());
        SetWindowTextA(c.Outer(), debugCaption.c_str());
        return;
    }
    const std::string caption = KelLocalised(c.CaptionText().c_str());
    // Without a caption the inner button shows the localised value instead, while the outer window
    // still gets the caption.
    SetWindowTextA(c.Inner(),
                   c.CaptionText().empty() ? KelLocalised(c.ValueText().c_str()).c_str() : caption.c_str());
    SetWindowTextA(c.Outer(), caption.c_str());
}

constexpr const char* kToggleNumbered = "Tag#%d  Val=%s";
constexpr const char* kToggleNamed = "[%s]  Val=%s";

// A setting without a choice list counts as not having two.
bool HasTwoChoices(SDKTagBaseC* pTag) {
    ChoicePtr pChoice = pTag->GetChoice();
    return pChoice && pChoice->GetCount() >= 2;
}

} // namespace

// ---- Check box ----

void SDKCheckBoxC::FinishCreation() {
    if (!m_pTag) return;
    SetToggleCaptions(*this,
                      DebugCaptions() ? DebugCaption(kToggleNumbered, kToggleNamed, m_Value.c_str()) : "");
    // A box needs a second choice to switch to when it is unchecked, and its own value must be
    // among those allowed.
    if (!HasTwoChoices(m_pTag) || !IsValueAllowed(KelLocalised(m_Value.c_str()).c_str())) EnableBoth(false);
}

// Derives the whole look from the setting: hidden or disabled through ShowByTag, and checked
// exactly when the setting's text equals the localised value. A null text means unchecked.
void SDKCheckBoxC::Refresh() {
    if (!m_pTag) return;
    try {
        UpdateColors();
        m_pTag->OnDialogRefresh(GetParent(m_hOuter));
        const std::string value = KelLocalised(m_Value.c_str());
        const bool bAllowed =
            m_pTag->IsShown() && (!m_bNeedsTwoChoices || HasTwoChoices(m_pTag)) && IsValueAllowed(value.c_str());
        if (!ShowByTag(bAllowed)) return;
        const char* pszNow = m_pTag->GetValueText(0, m_dwMask);
        const bool bChecked = pszNow && value == pszNow;
        // Sent only when the mark has to change, so repeated refreshes don't repaint the button.
        if ((SendMessageA(m_hInner, BM_GETCHECK, 0, 0) == BST_CHECKED) != bChecked)
            SendMessageA(m_hInner, BM_SETCHECK, bChecked ? BST_CHECKED : BST_UNCHECKED, 0);
    } catch (int iCode) {
        ShowError(iCode);
    }
}

// An unchecked box writes its own value, a checked one the first choice that differs from it. With
// the choices "Off", "On" and "Auto" and the value "On", a press while checked writes "Off", never
// "Auto". If no choice differs, nothing is written or refreshed.
void SDKCheckBoxC::Apply() {
    if (!m_pTag) return;
    try {
        const std::string value = KelLocalised(m_Value.c_str());
        bool bWritten = false;
        // The button does not toggle itself: its state is the one before the click.
        if (SendMessageA(m_hInner, BM_GETCHECK, 0, 0) == BST_CHECKED) {
            ChoicePtr pChoice = m_pTag->GetChoice();
            const int iCount = pChoice ? pChoice->GetCount() : 0;
            for (int i = 0; i < iCount && !bWritten; ++i) {
                const char* pszChoice = m_pTag->GetChoiceText(i, m_dwMask);
                if (pszChoice && value != pszChoice) {
                    // Copied first, because the text belongs to the setting and might not survive
                    // the write that is about to change it.
                    const std::string other = pszChoice;
                    m_pTag->SetFromText(other.c_str(), m_dwMask);
                    bWritten = true;
                }
            }
        } else {
            m_pTag->SetFromText(value.c_str(), m_dwMask);
            bWritten = true;
        }
        // The click itself leaves the mark alone; it moves only when Refresh reads the new value.
        if (bWritten) m_pUi->RefreshControls(0);
    } catch (int iCode) {
        ShowError(KelWithErrorId(iCode, m_pUi->Host().LastErrorId()));
    }
}

LRESULT CALLBACK SDKCheckBoxWndProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    return KelWindowBarrier("SDKCheckBox", 0, [&]() -> LRESULT {
        if (uMessage == WM_CREATE) {
            const auto* pCreate = reinterpret_cast<const CREATESTRUCTA*>(lParam);
            // BS_CHECKBOX rather than the automatic type: Apply takes the mark as the state before
            // the click, and a button that toggled itself first would send it down the wrong
            // branch.
            const DWORD dwStyle = (static_cast<DWORD>(pCreate->style) & ~kButtonTypeMask) | WS_CHILD |
                                  WS_VISIBLE | WS_TABSTOP | BS_CHECKBOX;
            return KelCreateControl<SDKCheckBoxC>(hWnd, wParam, lParam, "BUTTON", dwStyle);
        }
        auto* self = static_cast<SDKCheckBoxC*>(SDKCustCtrlC::FromWindow(hWnd));
        // Messages such as WM_NCCREATE arrive before WM_CREATE has made the object.
        if (!self) return DefWindowProcA(hWnd, uMessage, wParam, lParam);
        switch (uMessage) {
        case WM_COMMAND:
            if (!self->Tag()) return -1;
            if (HIWORD(wParam) == BN_CLICKED) self->Apply();
            return SDKCustCtrlC::DefWndProc(hWnd, uMessage, wParam, lParam);
        case kCheckBoxApply:
            // Tells the sender that no setting is attached; 1 means that Apply has run, even if it
            // ended in an error message.
            if (!self->Tag()) return -1;
            self->Apply();
            return 1;
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORSTATIC:
            return KelColorAnswer(*self, hWnd, uMessage, wParam, lParam);
        default:
            return SDKCustCtrlC::DefWndProc(hWnd, uMessage, wParam, lParam);
        }
    });
}

// ---- Radio button ----

void SDKRadioC::FinishCreation() {
    if (!m_pTag) return;
    SetToggleCaptions(*this,
                      DebugCaptions() ? DebugCaption(kToggleNumbered, kToggleNamed, m_Value.c_str()) : "");
    // Unlike the check box, a radio needs no second choice: it only ever writes its own value.
    if (!IsValueAllowed(KelLocalised(m_Value.c_str()).c_str())) EnableBoth(false);
}

void SDKRadioC::Refresh() {
    if (!m_pTag) return;
    try {
        UpdateColors();
        m_pTag->OnDialogRefresh(GetParent(m_hOuter));
        const std::string value = KelLocalised(m_Value.c_str());
        if (!ShowByTag(IsValueAllowed(value.c_str()))) return;
        const char* pszNow = m_pTag->GetValueText(0, m_dwMask);
        const bool bChecked = pszNow && value == pszNow;
        const WPARAM wState = bChecked ? BST_CHECKED : BST_UNCHECKED;
        // Sent at each refresh, since the automatic type marks itself on a click and the mark must
        // follow the setting even when the write was refused.
        SendMessageA(m_hInner, BM_SETCHECK, wState, 0);
        // Tab stops only at the checked button of a group.
        const LONG lStyle = GetWindowLongA(m_hOuter, GWL_STYLE);
        SetWindowLongA(m_hOuter, GWL_STYLE, bChecked ? (lStyle | WS_TABSTOP) : (lStyle & ~WS_TABSTOP));
    } catch (int iCode) {
        ShowError(iCode);
    }
}

void SDKRadioC::Apply() {
    if (!m_pTag) return;
    SetFocus(m_hInner);
    try {
        const std::string value = KelLocalised(m_Value.c_str());
        // A button without a value passes null rather than an empty text.
        m_pTag->SetFromText(m_Value.empty() ? nullptr : value.c_str(), m_dwMask);
    } catch (int iCode) {
        ShowError(KelWithErrorId(iCode, m_pUi->Host().LastErrorId()));
    }
    // Stands after the handler so that it also runs when the write fails; the clicked button has
    // already marked itself and has to be put back in line with the setting.
    m_pUi->RefreshControls(0);
}

LRESULT CALLBACK SDKRadioWndProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    return KelWindowBarrier("SDKRadio", 0, [&]() -> LRESULT {
        if (uMessage == WM_CREATE) {
            const auto* pCreate = reinterpret_cast<const CREATESTRUCTA*>(lParam);
            // Only the listed styles survive, which also drops the template's button type.
            // Visibility and the tab stop come from the template here, whereas the check box
            // forces both.
            const DWORD dwStyle =
                (static_cast<DWORD>(pCreate->style) & kRadioKeptStyles) | BS_AUTORADIOBUTTON;
            return KelCreateControl<SDKRadioC>(hWnd, wParam, lParam, "BUTTON", dwStyle);
        }
        auto* self = static_cast<SDKRadioC*>(SDKCustCtrlC::FromWindow(hWnd));
        if (!self) return DefWindowProcA(hWnd, uMessage, wParam, lParam);
        switch (uMessage) {
        case WM_COMMAND:
            if (!self->Tag()) return -1;
            if (HIWORD(wParam) == BN_CLICKED) self->Apply();
            return 0;
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORSTATIC:
            return KelColorAnswer(*self, hWnd, uMessage, wParam, lParam);
        default:
            return SDKCustCtrlC::DefWndProc(hWnd, uMessage, wParam, lParam);
        }
    });
}
