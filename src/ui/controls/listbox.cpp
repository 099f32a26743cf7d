// The combo box, the list box and the owner-draw list box: a setting's choices as a list, the current value
// selected, the user's pick written back.
#include <cstring>
#include <string>
#include <vector>

#include "base/sdkprint.h"
#include "tags/sdkchoic.h"
#include "tags/sdktags.h"
#include "ui/controls/valuectrls.h"

namespace {

// The height given to a drop-down combo box includes its open list, so this does not set the
// height of the closed box.
constexpr int kDroppedHeight = 150;
constexpr std::size_t kItemTextLimit = 1023;
constexpr std::size_t kFunctionNameLimit = 124;
// Both forms close the prefix with "] ", which WrittenText looks for when it strips the prefix
// again.
constexpr const char* kDebugNumbered = "[tag#%d] %s";
constexpr const char* kDebugNamed = "[tag<%s>] %s";

// One combo box re-sizes at a time: its own size messages come back while it does.
bool g_bSizing = false;
// The combo box's text was typed since it got the focus.
bool g_bTextEdited = false;

// Lets the same helpers work on combo boxes and list boxes, whose messages differ only in number.
// The tables below are filled by position, so their order must follow these fields.
struct ListMessages {
    UINT uReset, uAdd, uCount, uTextLength, uText, uGetSelection, uSetSelection;
};
constexpr ListMessages kCombo{CB_RESETCONTENT, CB_ADDSTRING, CB_GETCOUNT, CB_GETLBTEXTLEN,
                              CB_GETLBTEXT,    CB_GETCURSEL, CB_SETCURSEL};
constexpr ListMessages kList{LB_RESETCONTENT, LB_ADDSTRING, LB_GETCOUNT, LB_GETTEXTLEN,
                             LB_GETTEXT,      LB_GETCURSEL, LB_SETCURSEL};

// The reported length leaves out the closing zero, hence the extra byte. An index that does not
// exist gives a negative length and an empty text.
std::string ItemText(HWND hList, const ListMessages& m, int i) {
    const LRESULT len = SendMessageA(hList, m.uTextLength, static_cast<WPARAM>(i), 0);
    if (len < 0) return std::string();
    std::vector<char> text(static_cast<std::size_t>(len) + 1, '\0');
    SendMessageA(hList, m.uText, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text.data()));
    return text.data();
}

// The item whose text is exactly the text (the system's own search ignores letter case); -1 when none.
int FindExact(HWND hList, const ListMessages& m, const std::string& text) {
    // The first match wins when two items have the same text. An error count of -1 simply skips
    // the loop.
    const int n = static_cast<int>(SendMessageA(hList, m.uCount, 0, 0));
    for (int i = 0; i < n; ++i)
        if (ItemText(hList, m, i) == text) return i;
    return -1;
}

int ItemCount(HWND hList, const ListMessages& m) {
    const LRESULT n = SendMessageA(hList, m.uCount, 0, 0);
    return n < 0 ? 0 : static_cast<int>(n);
}

std::string WindowTextOf(HWND hWnd) {
    char szText[kItemTextLimit + 1] = "";
    GetWindowTextA(hWnd, szText, sizeof szText);
    return szText;
}

// Reads the window's own style bit. IsWindowVisible would also answer false when a parent is
// hidden, and Refresh would then take a control on a hidden page for one hidden itself.
bool StyleVisible(HWND hWnd) { return (GetWindowLongA(hWnd, GWL_STYLE) & WS_VISIBLE) != 0; }

int CountOf(SDKChoiceBaseC* pChoice) { return pChoice ? pChoice->GetCount() : 0; }

} // namespace

// ---- Shared ----

void KelSetInnerExStyle(HWND hInner, DWORD dwExStyle) {
    SetWindowLongA(hInner, GWL_EXSTYLE, static_cast<LONG>(GetWindowLongA(hInner, GWL_EXSTYLE) | dwExStyle));
    // Windows keeps frame measurements cached, so a changed style takes effect on the frame only
    // after SWP_FRAMECHANGED.
    SetWindowPos(hInner, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
}

// The focus of an editable combo box sits in its edit field, a child window, so comparing handles
// alone would miss it.
bool KelFocusIn(HWND hWnd) {
    HWND hFocus = GetFocus();
    return hWnd && hFocus && (hFocus == hWnd || IsChild(hWnd, hFocus));
}

KelPushFunction KelFindPushFunction(KelDialogHostI& host, const std::string& name) {
    if (name.empty() || name.size() > kFunctionNameLimit) return nullptr;
    HINSTANCE hModule = host.ModuleInstance();
    // The name is tried as given and then in the decorated form of a 32-bit stdcall export with
    // eight bytes of arguments: "Push", then "_Push@8".
    for (const std::string& candidate : {name, "_" + name + "@8"})
        if (FARPROC pfn = GetProcAddress(hModule, candidate.c_str()))
            return reinterpret_cast<KelPushFunction>(pfn);
    return nullptr;
}

void KelRunPushFunction(KelDialogHostI& host, const std::string& name, HWND hWnd) {
    // A name that is empty, too long or not exported does nothing, without an error.
    if (KelPushFunction pfn = KelFindPushFunction(host, name))
        pfn(reinterpret_cast<KelWord>(host.CallbackDriver()), reinterpret_cast<KelWord>(hWnd));
}

// Decides whether choice i of n is listed. A negative filter is off; the first and last choices
// pass regardless, so the ends of the range stay visible, and text choices are not filtered.
// Rational choices are judged by their quotient.
bool SDKListCtrlBaseC::Passes(SDKChoiceBaseC& choice, int i, int n) {
    const bool bHaveA = m_lFilterA >= 0, bHaveB = m_lFilterB >= 0;
    if (i == 0 || i == n - 1 || (!bHaveA && !bHaveB)) return true;
    std::int32_t v = 0;
    switch (m_pTag->GetType()) {
    case KEL_TAG_TYPE_ASCII:
        return true;
    case KEL_TAG_TYPE_RATIONAL:
        v = choice.GetRational(i).Quotient();
        break;
    default:
        v = choice.GetLong(i);
        break;
    }
    // Filter A keeps the divisors of its number: with 100, a choice of 25 passes and 30 does not.
    // Filter B keeps multiples: with 50, 150 passes. One match is enough, and the tests against
    // zero prevent a division by zero.
    if (bHaveA && v != 0 && m_lFilterA % v == 0) return true;
    return bHaveB && m_lFilterB != 0 && v % m_lFilterB == 0;
}

std::string SDKListCtrlBaseC::ShownText(const char* pszText) const {
    if (!DebugCaptions()) return pszText ? pszText : "";
    return DebugCaption(kDebugNumbered, kDebugNamed, pszText ? pszText : "");
}

std::string SDKListCtrlBaseC::WrittenText(const std::string& shown, bool bDebug) {
    if (!bDebug) return shown;
    // The setting takes its own text: the part after the debug prefix "[tag...] ".
    const std::size_t close = shown.find(']');
    if (close == std::string::npos) return shown;
    // Takes "[tag#12] Yes" to "Yes". At most one space is dropped, so further spaces at the start
    // of the choice's own text survive. Text without a bracket comes back unchanged.
    std::size_t from = close + 1;
    if (from < shown.size() && shown[from] == ' ') ++from;
    return shown.substr(from);
}

// Rebuilds the whole list and selects the current value. Callers must have checked m_pTag.
void SDKListCtrlBaseC::Fill(HWND hList, bool bCombo) {
    const ListMessages& m = bCombo ? kCombo : kList;
    SendMessageA(hList, m.uReset, 0, 0);
    ChoicePtr pChoice = m_pTag->GetChoice();
    const int n = CountOf(pChoice.get());
    for (int i = 0; i < n; ++i) {
        // Skipped choices make an item's position differ from its choice number, so selections are
        // matched by text throughout.
        if (!Passes(*pChoice, i, n)) continue;
        const std::string text = ShownText(m_pTag->GetChoiceTextOf(*pChoice, i, m_dwMask));
        SendMessageA(hList, m.uAdd, 0, reinterpret_cast<LPARAM>(text.c_str()));
    }
    const char* pszValue = m_pTag->GetValueText(0, m_dwMask);
    // The lookup uses the same ShownText form as the items; with debug captions on, the bare value
    // would not match. If a combo box has no such item, the value becomes its window text, so a
    // typed value outside the list still shows.
    const int iFound = FindExact(hList, m, ShownText(pszValue));
    if (iFound >= 0)
        SendMessageA(hList, m.uSetSelection, static_cast<WPARAM>(iFound), 0);
    else if (bCombo)
        SetWindowTextA(hList, pszValue ? pszValue : "");
}

// A cheap test for a new set of choices: it compares the first and last values with those of the
// previous call, or for text the sum of the characters. It also stores the new values, so a second
// call straight afterwards answers false.
bool SDKListCtrlBaseC::EndsChanged(SDKChoiceBaseC& choice, bool bTextSum) {
    const int n = choice.GetCount();
    std::int32_t lFirst = -1, lLast = -1;
    if (n > 0) {
        switch (m_pTag->GetType()) {
        case KEL_TAG_TYPE_ASCII:
            if (!bTextSum) return false;
            // The sum covers the characters of every choice: "AB" and "C" give 65 + 66 + 67 = 198.
            // The last value stays -1 for text, as both values do for an empty list.
            lFirst = 0;
            for (int i = 0; i < n; ++i)
                for (const char* p = choice.GetAscii(i); p && *p; ++p)
                    lFirst += static_cast<signed char>(*p);
            break;
        case KEL_TAG_TYPE_RATIONAL:
            lFirst = choice.GetRational(0).Quotient();
            lLast = choice.GetRational(n - 1).Quotient();
            break;
        default:
            lFirst = choice.GetLong(0);
            lLast = choice.GetLong(n - 1);
            break;
        }
    }
    const bool bChanged = lFirst != m_lFirstSeen || lLast != m_lLastSeen;
    m_lFirstSeen = lFirst;
    m_lLastSeen = lLast;
    return bChanged;
}

// ---- Combo box ----

void SDKComboBoxC::FinishCreation() {
    // The two lowest style bits hold the kind of combo box as a number, so they are compared as a
    // whole, not tested one by one.
    m_bDropDownList = (GetWindowLongA(m_hInner, GWL_STYLE) & 0x3) == CBS_DROPDOWNLIST ? 1 : 0;
    SetWindowLongPtrA(m_hInner, GWLP_ID, 0);
    // The template's scroll bar is the inner box's list's, not a frame of the outer window.
    SetWindowLongA(m_hOuter, GWL_STYLE, GetWindowLongA(m_hOuter, GWL_STYLE) & ~(WS_VSCROLL | WS_HSCROLL));
    SetWindowPos(m_hOuter, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
    RECT rc{};
    GetClientRect(m_hOuter, &rc);
    SetWindowPos(m_hInner, nullptr, 0, 0, rc.right + 3, rc.bottom, SWP_NOZORDER | SWP_NOMOVE);
    if (!m_pTag) return;
    Fill(m_hInner, true);
    const std::string value = ShownText(m_pTag->GetValueText(0, m_dwMask));
    SetWindowTextA(m_hOuter, value.c_str());
    // A box without an edit field shows its selected item, which Fill has already set; an editable
    // one needs the text written into its field.
    if (!m_bDropDownList) SetWindowTextA(m_hInner, value.c_str());
    if (!m_pTag->IsShown()) {
        EnableBoth(false);
        ShowBoth(false);
    }
}

// The system derives the height of a closed combo box from its font. The outer window therefore
// takes its size from the inner box, not the other way round.
void SDKComboBoxC::FitOuterToInner() {
    RECT rc{};
    GetWindowRect(m_hInner, &rc);
    SetWindowPos(m_hOuter, nullptr, 0, 0, rc.right - rc.left, rc.bottom - rc.top,
                 SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
}

void SDKComboBoxC::Refresh() {
    // The flag is off from CBN_DROPDOWN until the list closes, so a refresh in between cannot
    // rebuild the list under the user's hand.
    if (!m_pTag || !m_bRefreshAllowed) return;
    try {
        m_pTag->OnDialogRefresh(GetParent(m_hOuter));
        if (!m_pTag->IsShown()) {
            HideWithCompanions();
            return;
        }
        ChoicePtr pChoice = m_pTag->GetChoice();
        const int n = CountOf(pChoice.get());
        bool bRebuild = false;
        // A control that was hidden may have missed changes, so on showing it again a different
        // number of choices is enough to rebuild it.
        if (!StyleVisible(m_hInner)) {
            ShowBoth(true);
            bRebuild = n != ItemCount(m_hInner, kCombo);
        }
        // Typing and a dropped list are left alone.
        if (!m_pUi->RefreshForce() && KelFocusIn(m_hInner)) return;
        // A setting may report other choices once it is enabled or disabled, so a difference
        // between its state and the window's leads to a rebuild.
        if (m_pTag->IsEnabled() != (IsWindowEnabled(m_hInner) != FALSE)) bRebuild = true;
        // Text choices are not compared here; for them a changed list shows up when the current
        // value is not found below.
        if (pChoice && m_pTag->GetType() != KEL_TAG_TYPE_ASCII && EndsChanged(*pChoice, false))
            bRebuild = true;
        const char* pszValue = m_pTag->GetValueText(0, m_dwMask);
        const std::string value = ShownText(pszValue);
        int iFound = FindExact(m_hInner, kCombo, value);
        if (iFound < 0 || bRebuild) {
            if (bRebuild || WindowTextOf(m_hInner) != value || n != ItemCount(m_hInner, kCombo))
                Fill(m_hInner, true);
            // Filling replaces the items, so the position found earlier no longer holds.
            iFound = FindExact(m_hInner, kCombo, value);
        } else if (iFound != SendMessageA(m_hInner, CB_GETCURSEL, 0, 0)) {
            SendMessageA(m_hInner, CB_SETCURSEL, static_cast<WPARAM>(iFound), 0);
        }
        // For a box without an edit field, control text beginning with '1' makes it display-only:
        // the value is still refreshed, but the box stays disabled.
        const bool bReadOnly = m_bDropDownList && !m_Value.empty() && m_Value[0] == '1';
        EnableBoth(m_pTag->IsEnabled() && !ScanActive() && !OutOfWindowScope() && !bReadOnly);
        if (iFound >= 0) SendMessageA(m_hInner, CB_SETCURSEL, static_cast<WPARAM>(iFound), 0);
        ShowCompanions(true);
    } catch (int iCode) {
        ShowError(iCode);
    }
}

LRESULT SDKComboBoxC::OnCommand(HWND hWnd, WPARAM wParam, LPARAM lParam) {
    if (!m_pTag) return -1;
    const bool bFiltered = m_lFilterA >= 0 || m_lFilterB >= 0;
    try {
        switch (HIWORD(wParam)) {
        case CBN_SETFOCUS:
            // One flag serves every combo box because only one has the focus at a time; clearing
            // it here keeps one box's typing from counting for the next.
            g_bTextEdited = false;
            break;
        case CBN_EDITCHANGE:
            g_bTextEdited = true;
            break;
        case CBN_KILLFOCUS:
            // Typed text is written when the focus leaves, not at each keystroke, and only in a
            // box with a filter. The flag is cleared first, so the same typing is not written
            // twice.
            if (g_bTextEdited && bFiltered) {
                g_bTextEdited = false;
                const std::string text = WindowTextOf(m_hInner);
                // Must come before RefreshControls, since this box ignores a refresh while the
                // flag is off.
                m_bRefreshAllowed = 1;
                try {
                    m_pTag->SetFromText(text.c_str(), 0);
                } catch (int iCode) {
                    ShowError(iCode);
                }
                m_pUi->RefreshControls(0);
            }
            break;
        case CBN_DROPDOWN:
            // The list is brought up to date just before it opens, and then refreshes are held off
            // until it closes.
            Fill(m_hInner, true);
            m_bRefreshAllowed = 0;
            break;
        case CBN_CLOSEUP:
        case CBN_SELENDOK: {
            // Either notification lifts the block set by CBN_DROPDOWN, so the refresh below
            // reaches this box as well.
            m_bRefreshAllowed = 1;
            const LRESULT sel = SendMessageA(m_hInner, CB_GETCURSEL, 0, 0);
            if (sel >= 0) {
                const std::string text =
                    WrittenText(ItemText(m_hInner, kCombo, static_cast<int>(sel)), DebugCaptions());
                // A refused value is reported here, not in the outer handler, so that the refresh
                // still runs and returns the box to the value the setting really has.
                try {
                    m_pTag->SetFromText(text.c_str(), m_dwMask);
                } catch (int iCode) {
                    ShowError(iCode);
                }
            }
            m_pUi->RefreshControls(0);
            return 0;
        }
        default:
            break;
        }
    } catch (int iCode) {
        ShowError(iCode);
    }
    return SDKCustCtrlC::DefWndProc(hWnd, WM_COMMAND, wParam, lParam);
}

LRESULT SDKComboBoxC::Handle(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    switch (uMessage) {
    case WM_SIZE:
        if (wParam == SIZE_RESTORED) {
            // Sizing the inner box and fitting the outer window send WM_SIZE to this window again;
            // without the flag that would recurse.
            if (g_bSizing) return 0;
            g_bSizing = true;
            // The inner box takes the new width and the height for its open list. The outer window
            // then shrinks to the closed box, so the height asked for in the message is not kept.
            SetWindowPos(m_hInner, nullptr, 0, 0, LOWORD(lParam), kDroppedHeight, SWP_NOZORDER | SWP_NOMOVE);
            FitOuterToInner();
            g_bSizing = false;
            return 0;
        }
        DefWindowProcA(hWnd, uMessage, wParam, lParam);
        return 0;
    case WM_SETFONT: {
        // The font has to reach the inner box first, because its new height is what the outer
        // window is then fitted to.
        const LRESULT r = SDKCustCtrlC::DefWndProc(hWnd, uMessage, wParam, lParam);
        if (!g_bSizing) {
            g_bSizing = true;
            FitOuterToInner();
            g_bSizing = false;
        }
        return r;
    }
    // DefWindowProcA produces WM_SIZE from this message, so it must be passed on or the sizing
    // case above would not run.
    case WM_WINDOWPOSCHANGED:
        // A start of -1 removes the selection from the edit field, so a filtered box does not show
        // its text highlighted after being moved or sized.
        if (m_lFilterA >= 0 || m_lFilterB >= 0) SendMessageA(m_hInner, CB_SETEDITSEL, 0, MAKELPARAM(-1, 0));
        // The inner box keeps its own height (its dropped list): only the size messages change it.
        return DefWindowProcA(hWnd, uMessage, wParam, lParam);
    case WM_COMMAND:
        return OnCommand(hWnd, wParam, lParam);
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORSTATIC:
        return KelColorAnswer(*this, hWnd, uMessage, wParam, lParam);
    default:
        return SDKCustCtrlC::DefWndProc(hWnd, uMessage, wParam, lParam);
    }
}

LRESULT CALLBACK SDKComboBoxWndProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    return KelClassProc<SDKComboBoxC>("SDKComboBox", hWnd, uMessage, wParam, lParam, [&]() -> LRESULT {
        const auto* pCreate = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        // Any '%' in the text (a filter) makes the box editable.
        const bool bEditable = pCreate->lpszName && std::strchr(pCreate->lpszName, '%');
        // The kind bits from the template are cleared before the new kind is added: a leftover 1
        // combined with CBS_DROPDOWN, which is 2, would give 3, a box without an edit field.
        const DWORD dwStyle = (static_cast<DWORD>(pCreate->style) & ~0x3u & ~WS_BORDER) | WS_VSCROLL |
                              WS_CHILD | WS_VISIBLE | WS_TABSTOP |
                              (bEditable ? CBS_DROPDOWN : CBS_DROPDOWNLIST);
        return KelCreateControl<SDKComboBoxC>(hWnd, wParam, lParam, "COMBOBOX", dwStyle);
    });
}

// ---- List box ----

void SDKListBoxC::FinishCreation() {
    SetWindowLongPtrA(m_hInner, GWLP_ID, 0);
    KelSetInnerExStyle(m_hInner, WS_EX_CLIENTEDGE);
    if (!m_pTag) return;
    Fill(m_hInner, false);
    SetBothTexts(ShownText(m_pTag->GetValueText(0, m_dwMask)).c_str());
    if (!m_pTag->IsShown()) ShowBoth(false);
    // The list is filled once more at the first refresh or paint, whichever comes first, even if
    // nothing seems to have changed by then.
    m_bFirstFillPending = 1;
}

void SDKListBoxC::Refresh() {
    if (!m_pTag || !m_bRefreshAllowed) return;
    try {
        if (!BeginRefresh()) return;
        if (!StyleVisible(m_hInner)) ShowBoth(true);
        ChoicePtr pChoice = m_pTag->GetChoice();
        const int n = CountOf(pChoice.get());
        const int iItems = ItemCount(m_hInner, kList);
        bool bRebuild = n != iItems;
        if (m_bFirstFillPending) {
            m_bFirstFillPending = 0;
            bRebuild = true;
        }
        if (m_pTag->IsEnabled() != (IsWindowEnabled(m_hInner) != FALSE)) bRebuild = true;
        // Called even when a rebuild is already due, because the call also records the ends that
        // the next refresh compares with.
        if (pChoice && EndsChanged(*pChoice, true)) bRebuild = true;
        const std::string value = ShownText(m_pTag->GetValueText(0, m_dwMask));
        const int iFound = FindExact(m_hInner, kList, value);
        if (iFound < 0 || bRebuild) {
            // A list box does not display its window text, so it serves as a note of the last
            // value shown. A value missing from the choices thus causes one refill, not one at
            // every refresh.
            if (bRebuild || WindowTextOf(m_hInner) != value || n != iItems) {
                Fill(m_hInner, false);
                SetWindowTextA(m_hInner, value.c_str());
            }
        } else if (iFound != SendMessageA(m_hInner, LB_GETCURSEL, 0, 0)) {
            SendMessageA(m_hInner, LB_SETCURSEL, static_cast<WPARAM>(iFound), 0);
        }
        // The inner list may have a different size from its outer window, which is made to follow
        // it.
        RECT rc{};
        GetWindowRect(m_hInner, &rc);
        SetWindowPos(m_hOuter, nullptr, 0, 0, rc.right - rc.left, rc.bottom - rc.top,
                     SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
        EnableBoth(m_pTag->IsEnabled() && !ScanActive() && !OutOfWindowScope());
        ShowCompanions(true);
    } catch (int iCode) {
        ShowError(iCode);
    }
}

// Writes the selected item's text to the setting. Both callers check m_pTag first. No selection
// gives a negative index and changes nothing, and neither does an item with empty text.
void SDKListBoxC::WriteSelection() {
    ChoicePtr pChoice = m_pTag->GetChoice();
    const LRESULT sel = SendMessageA(m_hInner, LB_GETCURSEL, 0, 0);
    if (sel < 0 || sel >= CountOf(pChoice.get())) return;
    const std::string text = WrittenText(ItemText(m_hInner, kList, static_cast<int>(sel)), DebugCaptions());
    if (text.empty()) return;
    try {
        m_pTag->SetFromText(text.c_str(), m_dwMask);
    } catch (int iCode) {
        ShowError(iCode);
    }
    // Runs after a refused value too, so the list goes back to what the setting holds.
    m_pUi->RefreshControls(0);
}

LRESULT SDKListBoxC::Handle(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    switch (uMessage) {
    case WM_PAINT:
        if (m_bFirstFillPending) Refresh();
        return SDKCustCtrlC::DefWndProc(hWnd, uMessage, wParam, lParam);
    case WM_COMMAND:
        if (!m_pTag) return -1;
        if (HIWORD(wParam) == LBN_SELCHANGE) {
            WriteSelection();
            return 0;
        }
        // Here the control's text names an exported function to run on a double click. The first
        // click has already written the selection through LBN_SELCHANGE, so the function finds the
        // new value in the setting.
        if (HIWORD(wParam) == LBN_DBLCLK && !m_Value.empty()) {
            const LRESULT r = SDKCustCtrlC::DefWndProc(hWnd, uMessage, wParam, lParam);
            KelRunPushFunction(m_pUi->Host(), m_Value, m_hOuter);
            // The function may have changed other settings, so the controls are refreshed once it
            // returns.
            m_pUi->RefreshControls(1);
            return r;
        }
        return SDKCustCtrlC::DefWndProc(hWnd, uMessage, wParam, lParam);
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORSTATIC:
        return KelColorAnswer(*this, hWnd, uMessage, wParam, lParam);
    default:
        return SDKCustCtrlC::DefWndProc(hWnd, uMessage, wParam, lParam);
    }
}

LRESULT CALLBACK SDKListBoxWndProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    return KelClassProc<SDKListBoxC>("SDKListBox", hWnd, uMessage, wParam, lParam, [&]() -> LRESULT {
        const auto* pCreate = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        // LBS_NOTIFY is needed for the selection and double-click messages handled above.
        // LBS_NOINTEGRALHEIGHT stops the list from shrinking to whole rows, which Refresh would
        // pass on to the outer window.
        const DWORD dwStyle = static_cast<DWORD>(pCreate->style) | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT |
                              WS_VSCROLL | WS_CHILD | WS_VISIBLE;
        return KelCreateControl<SDKListBoxC>(hWnd, wParam, lParam, "LISTBOX", dwStyle);
    });
}

// ---- Owner-draw list box ----

void SDKOwnerDrawListBoxC::FinishCreation(const CREATESTRUCTA* pCreate) {
    // The base class fills the list before the drawer is attached. The refill it leaves pending
    // adds the items again afterwards, so they are then measured with the drawer in place.
    SDKListBoxC::FinishCreation();
    if (IDrawItem* pDrawer = Drawer()) pDrawer->Attach(m_hInner, pCreate);
}

LRESULT SDKOwnerDrawListBoxC::HandleOwnerDraw(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    switch (uMessage) {
    case WM_MEASUREITEM:
    case WM_DRAWITEM: {
        IDrawItem* pDrawer = Drawer();
        if (pDrawer) {
            const bool bDone = uMessage == WM_MEASUREITEM ? pDrawer->MeasureItem(m_hInner, wParam, lParam)
                                                          : pDrawer->DrawItem(m_hInner, wParam, lParam);
            // A drawer that answers false leaves the message to the default handling.
            return bDone ? 1 : SDKCustCtrlC::DefWndProc(hWnd, uMessage, wParam, lParam);
        }
        // Without a drawer the item shows its text, so that the list is never blank.
        if (uMessage == WM_DRAWITEM) {
            const auto& d = *reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
            // An item number of -1 comes with a request to draw an empty list, which has no text
            // to fetch.
            if (d.itemID != static_cast<UINT>(-1)) {
                const bool bSelected = (d.itemState & ODS_SELECTED) != 0;
                FillRect(d.hDC, &d.rcItem, GetSysColorBrush(bSelected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
                // The row has just been filled with its colour; an opaque text background would
                // paint over it.
                SetBkMode(d.hDC, TRANSPARENT);
                SetTextColor(d.hDC, GetSysColor(bSelected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
                const std::string text = ItemText(m_hInner, kList, static_cast<int>(d.itemID));
                RECT rc = d.rcItem;
                rc.left += 2;
                // DT_NOPREFIX shows an ampersand in a choice as it is; otherwise it would vanish
                // and underline the next letter.
                DrawTextA(d.hDC, text.c_str(), -1, &rc, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
            }
        }
        return 0;
    }
    case WM_COMPAREITEM:
        return 0;
    case WM_DESTROY:
        // The drawer lets go of the list first, because the default handling of WM_DESTROY frees
        // this object.
        if (IDrawItem* pDrawer = Drawer()) pDrawer->Detach();
        return SDKCustCtrlC::DefWndProc(hWnd, uMessage, wParam, lParam);
    case WM_COMMAND:
        if (!m_pTag) return -1;
        if (HIWORD(wParam) == LBN_SELCHANGE) {
            WriteSelection();
            // This list refreshes itself as well, in addition to the general refresh that
            // WriteSelection asks for. Double clicks go on to Handle, as in the plain list box.
            Refresh();
            return 0;
        }
        return Handle(hWnd, uMessage, wParam, lParam);
    default:
        return Handle(hWnd, uMessage, wParam, lParam);
    }
}

LRESULT CALLBACK SDKOwnerDrawListBoxWndProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    return KelWindowBarrier("SDKOwnerDrawListBox", 0, [&]() -> LRESULT {
        if (uMessage == WM_CREATE) {
            const auto* pCreate = reinterpret_cast<const CREATESTRUCTA*>(lParam);
            // LBS_HASSTRINGS makes an owner-drawn list keep its item texts. ItemText and FindExact
            // read them back, so without it neither selecting nor writing a value would work.
            const DWORD dwStyle = static_cast<DWORD>(pCreate->style) | LBS_OWNERDRAWVARIABLE |
                                  LBS_HASSTRINGS | LBS_NOTIFY | WS_VSCROLL | WS_CHILD | WS_VISIBLE;
            // The creation data is passed on because the drawer receives it on attaching; the
            // structure is valid only while WM_CREATE is being handled.
            return KelCreateControlWith<SDKOwnerDrawListBoxC>(
                hWnd, wParam, lParam, "LISTBOX", dwStyle,
                [](SDKOwnerDrawListBoxC& c, const CREATESTRUCTA& create) { c.FinishCreation(&create); });
        }
        auto* self = static_cast<SDKOwnerDrawListBoxC*>(SDKCustCtrlC::FromWindow(hWnd));
        // Windows sends some messages before WM_CREATE, when no object belongs to the window yet;
        // they get the system's handling.
        if (!self) return DefWindowProcA(hWnd, uMessage, wParam, lParam);
        return self->HandleOwnerDraw(hWnd, uMessage, wParam, lParam);
    });
}
