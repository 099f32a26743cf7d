// The edit field: a setting's value typed, stepped with spin arrows, or moved with a slider dropped from a
// button at its right edge.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/sdkprint.h"
#include "tags/sdkchoic.h"
#include "tags/sdktags.h"
#include "ui/controls/valuectrls.h"

namespace {

// Both sides of every comparison in KelValueIndex are cut to this length, so two texts that agree
// in their first 63 bytes count as the same choice.
constexpr std::size_t kIndexTextLimit = 63;
// Lists of up to 10 choices are simply scanned; the arithmetic guess is tried from 11 choices on.
constexpr int kGuessAbove = 10;
constexpr std::size_t kKillFocusLimit = 1023;
constexpr int kDefaultTextLimit = 80;
constexpr int kSpinTextLimit = 31;
constexpr int kRefreshTextLimit = 255;

// The edit's text was changed since it was last written.
bool g_bTextEdited = false;

// A null text gives an empty string, so callers can compare the result without a null test. The
// cut counts bytes, not characters.
std::string Clip(const char* pszText, std::size_t n) {
    std::string s = pszText ? pszText : "";
    if (s.size() > n) s.resize(n);
    return s;
}

// Only the number at the start counts: "400 dpi" gives 400, "1.5" gives 1, and a text without a
// leading number gives 0.
std::int32_t LeadingNumber(const std::string& text) { return std::atoi(text.c_str()); }

// The buffer has one place more than iLimit for the terminator, and longer window texts are cut.
// It starts zero-filled, so a window without text, or a failed read, gives an empty string.
std::string TextOf(HWND hWnd, int iLimit) {
    std::vector<char> text(static_cast<std::size_t>(iLimit) + 1, '\0');
    GetWindowTextA(hWnd, text.data(), iLimit + 1);
    return text.data();
}

// Only the exact text "1" switches an option on; "01", "true" or an absent property does not.
bool IsSet(const char* pszValue) { return pszValue && std::strcmp(pszValue, "1") == 0; }

} // namespace

// Finds the position of the setting's present value in its choice list by comparing texts under
// dwMask, not raw values. When nothing matches, the edit form answers 0 and the other form answers
// nothing; a null setting gives nothing in either form.
std::optional<int> KelValueIndex(SDKTagBaseC* pTag, std::uint32_t dwMask, bool bEditForm) {
    if (!pTag) return std::nullopt;
    const std::string v = Clip(pTag->GetValueText(0, dwMask), kIndexTextLimit);
    ChoicePtr pChoice = pTag->GetChoice();
    const int n = pChoice ? pChoice->GetCount() : 0;
    // With a single choice the edit form answers the value's own number, not a list position: the
    // value "300" gives 300. The result can therefore lie outside the list.
    if (bEditForm && n == 1) return LeadingNumber(v);
    auto textAt = [&](int i) { return Clip(pTag->GetChoiceTextOf(*pChoice, i, dwMask), kIndexTextLimit); };
    if (n > kGuessAbove) {
        // Evenly spaced numbers: the index follows from the first two.
        const std::int32_t c0 = LeadingNumber(textAt(0)), c1 = LeadingNumber(textAt(1));
        // Equal first numbers give no spacing and would divide by zero, so such lists go straight
        // to the scan.
        if (c0 != c1) {
            // With choices 100, 200, 300 and so on, the value 400 gives (400 - 100) / 100 = 3. A
            // falling list works too: 300, 200, 100 with the value 100 gives -200 / -100 = 2. The
            // value is widened first, so subtracting c0 from it cannot overflow.
            const long long i = (static_cast<long long>(LeadingNumber(v)) - c0) / (c1 - c0);
            // The guess counts only if the text at that position really is the value. In the list
            // above 450 also gives 3, but "400" is not "450", so the scan below decides. This also
            // covers lists that are not evenly spaced.
            if (i >= 0 && i < n && textAt(static_cast<int>(i)) == v) return static_cast<int>(i);
        }
    }
    // The first match wins when a text appears twice in the list.
    for (int i = 0; i < n; ++i)
        if (textAt(i) == v) return i;
    if (bEditForm) return 0;
    return std::nullopt;
}

// ---- Edit ----

void SDKEditC::ParseText(const char* pszText) {
    SDKCustCtrlC::ParseText(pszText);
    // Legacy option groups after the second comma.
    if (FindLegacyOption(pszText, "spin", 2, ',')) m_bSpin = 1;
    if (FindLegacyOption(pszText, "combo", 2, ',')) m_bCombo = 1;
    if (const auto limit = FindLegacyOption(pszText, "limit", 2, ',')) {
        // "<limit:12>" sets a limit of 12. A group without a number, "<limit>", stores -1, which
        // tells ApplyTextLimit to work the limit out from the choices. The colon has to come
        // before the closing '>', so that one from a later group is not taken.
        m_bLimit = 1;
        const std::size_t colon = limit->find(':');
        m_lLimit = colon != std::string::npos && colon < limit->find('>')
                       ? std::atoi(limit->c_str() + colon + 1)
                       : -1;
    }
}

// The options here only switch on: a "spin" property other than "1" does not clear an m_bSpin that
// is already set. The answer is the base's own and does not tell whether an edit option was found.
bool SDKEditC::ParseProperties(const char* pszFullText) {
    const bool bAny = SDKCustCtrlC::ParseProperties(pszFullText);
    if (IsSet(Property("spin"))) m_bSpin = 1;
    if (const char* pszLimit = Property("limit")) {
        m_bLimit = 1;
        m_lLimit = std::atoi(pszLimit);
    }
    // Present at all: the property block stores an empty value as absent, so its name is looked for too.
    for (const auto& p : Properties().Items())
        if (KelEqualNoCase(p.name.c_str(), "combo")) m_bCombo = 1;
    return bAny;
}

// Limits what the user can type. An explicit limit is used as given; a negative one is derived
// from the last choice, or is 80 when there is no list or the setting is neither a long nor a
// rational. EM_SETLIMITTEXT does not shorten text set by SetWindowText, so a longer value still
// shows whole.
void SDKEditC::ApplyTextLimit() {
    if (!m_bLimit || !m_pTag) return;
    std::int32_t lLimit = m_lLimit;
    if (lLimit < 0) {
        lLimit = kDefaultTextLimit;
        ChoicePtr pChoice = m_pTag->GetChoice();
        const int n = pChoice ? pChoice->GetCount() : 0;
        char szText[64] = "";
        if (n > 0 && m_pTag->GetType() == KEL_TAG_TYPE_LONG)
            std::snprintf(szText, sizeof szText, "%d", static_cast<int>(pChoice->GetLong(n - 1)));
        else if (n > 0 && m_pTag->GetType() == KEL_TAG_TYPE_RATIONAL)
            std::snprintf(szText, sizeof szText, "%d.000",
                          static_cast<int>(pChoice->GetRational(n - 1).Numerator()));
        // The length of the last choice's text is the limit: a last long of 1200 allows 4
        // characters, and a last rational with the numerator 8 is measured as "8.000" and allows
        // 5.
        if (szText[0]) lLimit = static_cast<std::int32_t>(std::strlen(szText));
    }
    // An edit control takes 0 as its own maximum, not as "no characters".
    SendMessageA(m_hInner, EM_SETLIMITTEXT, static_cast<WPARAM>(lLimit), 0);
}

namespace {

// Stands in front of the inner edit's own procedure for multi-line and combo fields. The object is
// found through the window property that FinishCreation sets, and the barrier keeps exceptions
// from crossing into the system's call.
LRESULT CALLBACK EditSubclassProc(HWND hEdit, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<SDKEditC*>(GetPropA(hEdit, "SDKEditC"));
    if (!self) return DefWindowProcA(hEdit, uMessage, wParam, lParam);
    return KelWindowBarrier("SDKEdit.Edit", 0,
                            [&]() -> LRESULT { return self->EditMessage(hEdit, uMessage, wParam, lParam); });
}

} // namespace

// Builds the parts around the inner edit once both windows exist: frame, spin arrows, subclass,
// drop button. Then it shows the setting's text. The parts are made even when the window text
// names no known setting; only the limit, the text and the first Refresh are left out then.
void SDKEditC::FinishCreation(const std::string& creationText) {
    const int cxEdge = GetSystemMetrics(SM_CXEDGE), cyEdge = GetSystemMetrics(SM_CYEDGE);
    const int cxThumb = GetSystemMetrics(SM_CXVSCROLL);
    RECT rc{};
    GetClientRect(m_hOuter, &rc);
    m_bMultiLine = (GetWindowLongA(m_hInner, GWL_STYLE) & ES_MULTILINE) ? 1 : 0;
    if (m_bCombo) {
        // Leaves room at the right for the button. With a thumb width of 17, an edge of 2 and a
        // client width of 200, the edit becomes 200 - (17 + 4 + 1) = 178 wide.
        SetWindowPos(m_hInner, nullptr, 1, 1, rc.right - (cxThumb + 2 * cxEdge + 1),
                     rc.bottom - (2 * cyEdge + 1), SWP_NOZORDER);
        SetWindowLongA(m_hOuter, GWL_EXSTYLE, GetWindowLongA(m_hOuter, GWL_EXSTYLE) | WS_EX_CLIENTEDGE);
        // A changed extended style takes effect on the frame only with SWP_FRAMECHANGED.
        SetWindowPos(m_hOuter, nullptr, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
        // The new client edge makes the client area smaller, so the rectangle is read again before
        // the drop button is placed by it.
        GetClientRect(m_hOuter, &rc);
    } else {
        KelSetInnerExStyle(m_hInner, WS_EX_CLIENTEDGE);
    }
    HINSTANCE hInstance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(m_hOuter, GWLP_HINSTANCE));
    if (m_bSpin) {
        KelLoadCommonControls(ICC_UPDOWN_CLASS);
        // UDS_AUTOBUDDY takes the previous window in z-order as the buddy, so the inner edit has
        // to exist already. UDS_SETBUDDYINT is left out: the arrows do not write numbers into the
        // edit themselves, because their position is a choice index and SpinStep turns it into a
        // value.
        m_hUpDown = CreateWindowExA(
            0, UPDOWN_CLASSA, "",
            WS_CHILD | WS_VISIBLE | UDS_ALIGNRIGHT | UDS_ARROWKEYS | UDS_NOTHOUSANDS | UDS_AUTOBUDDY, 0, 0, 0,
            0, m_hOuter, reinterpret_cast<HMENU>(static_cast<INT_PTR>(GetDlgCtrlID(m_hInner))), hInstance,
            nullptr);
    }
    if (m_bMultiLine || m_bCombo) {
        // The property has to be in place before the procedure is swapped, since EditSubclassProc
        // finds the object only through it.
        SetPropA(m_hInner, "SDKEditC", this);
        m_pfnEditProc = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrA(m_hInner, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(EditSubclassProc)));
    }
    if (m_bCombo) {
        const int cxButton = cxThumb + cxEdge;
        // The button gets the edit's full creation text, so it reads the same setting and options
        // from it. It is a child of this outer window, and its Apply relies on that to find the
        // edit.
        m_hDrop = CreateWindowExA(0, "SDKEditSlider", creationText.c_str(), WS_CHILD | WS_VISIBLE,
                                  rc.right - cxButton, 0, cxButton, rc.bottom, m_hOuter, nullptr, hInstance,
                                  nullptr);
        RECT rcEdit{};
        GetWindowRect(m_hInner, &rcEdit);
        RECT rcParent{};
        GetWindowRect(m_hOuter, &rcParent);
        LogPrintfDefault("SDKEdit.Create(0x%x, %d, %d, %d, %d)\n",
                         static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(m_hInner)),
                         static_cast<int>(rcEdit.left), static_cast<int>(rcEdit.top),
                         static_cast<int>(rcEdit.right), static_cast<int>(rcEdit.bottom));
        LogPrintfDefault("SDKEdit.Parent(0x%x, %d, %d, %d, %d)\n",
                         static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(m_hOuter)),
                         static_cast<int>(rcParent.left), static_cast<int>(rcParent.top),
                         static_cast<int>(rcParent.right), static_cast<int>(rcParent.bottom));
    }
    if (!m_pTag) return;
    ApplyTextLimit();
    SetWindowTextA(m_hInner, m_pTag->GetValueText(0, m_dwMask));
    if (m_hUpDown)
        if (const auto i = KelValueIndex(m_pTag, m_dwMask, true))
            SendMessageA(m_hUpDown, UDM_SETPOS32, 0, static_cast<LPARAM>(*i));
    Refresh();
}

// Brings the arrows, the text and the enabled state in line with the setting. A hidden setting
// stops after hiding and disabling everything, before any value is read. Errors thrown as int are
// shown here and do not reach the caller.
void SDKEditC::Refresh() {
    if (!m_pTag) return;
    try {
        UpdateColors();
        m_pTag->OnDialogRefresh(GetParent(m_hOuter));
        if (!m_pTag->IsShown()) {
            EnableBoth(false);
            if (m_hUpDown) EnableWindow(m_hUpDown, FALSE);
            ShowBoth(false);
            ShowCompanions(false);
            return;
        }
        ShowBoth(true);
        if (m_hUpDown) {
            ChoicePtr pChoice = m_pTag->GetChoice();
            const int n = pChoice ? pChoice->GetCount() : 0;
            // The position of the arrows runs over the choice indexes, 0 to n - 1. The older
            // message packs both ends into one value, the upper end in the low word, and holds
            // only 16 bits for each.
            if (IsVersionAtLeast("comctl32.dll", 4, 71))
                SendMessageA(m_hUpDown, UDM_SETRANGE32, 0, n - 1);
            else
                SendMessageA(m_hUpDown, UDM_SETRANGE, 0, MAKELPARAM(n - 1, 0));
            // After a spin step the position is already the one SpinStep sent, so it is not worked
            // out again from the value.
            if (!m_bChangedBySpin)
                if (const auto i = KelValueIndex(m_pTag, m_dwMask, true))
                    SendMessageA(m_hUpDown, UDM_SETPOS32, 0, static_cast<LPARAM>(*i));
        }
        const char* pszValue = m_pTag->GetValueText(0, m_dwMask);
        // Text is written only when it differs, and not while the user is typing in the field, as
        // that would replace the half-typed value and move the caret. A spin step is the
        // exception: there the focused edit has to show the new choice.
        if (TextOf(m_hInner, kRefreshTextLimit) != (pszValue ? pszValue : "") &&
            (GetFocus() != m_hInner || m_bChangedBySpin))
            SetWindowTextA(m_hInner, pszValue ? pszValue : "");
        m_bChangedBySpin = 0;
        const bool bEnable = m_pTag->IsEnabled() && !ScanActive() && !OutOfWindowScope();
        // Compares with the state the edit still has, so this has to run before EnableBoth; after
        // it the two would be equal and the edit would not move.
        if (m_bCombo && bEnable != (IsWindowEnabled(m_hInner) != FALSE)) {
            // The enabled edit sits one pixel further in.
            RECT rc{};
            GetWindowRect(m_hInner, &rc);
            // GetWindowRect gives screen coordinates, while a child is placed in its parent's
            // client coordinates.
            MapWindowPoints(nullptr, m_hOuter, reinterpret_cast<POINT*>(&rc), 2);
            const int d = bEnable ? 1 : -1;
            SetWindowPos(m_hInner, nullptr, rc.left + d, rc.top + d, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        }
        EnableBoth(bEnable);
        if (m_hUpDown) EnableWindow(m_hUpDown, bEnable);
        ShowCompanions(true);
    } catch (int iCode) {
        ShowError(iCode);
    }
}

// Sends the typed text to the setting. A refused text is reported, and the controls are refreshed
// after a failure as well as after a success.
void SDKEditC::WriteText(std::size_t cchLimit) {
    // Cleared before the write, so that a focus loss during it, for instance while an error is
    // shown, finds nothing left to write.
    g_bTextEdited = false;
    const std::string text = TextOf(m_hInner, static_cast<int>(cchLimit));
    try {
        // A typed number is checked against the choices as a host's setting is.
        if (m_dwMask == 0 && m_pTag->GetType() == KEL_TAG_TYPE_LONG && !IsValueAllowed(text.c_str()))
            throw static_cast<int>(KEL_ERR_BADPARAM);
        m_pTag->SetFromText(text.c_str(), m_dwMask);
    } catch (int iCode) {
        ShowError(KelWithErrorId(iCode, m_pUi->Host().LastErrorId()));
    }
    m_pUi->RefreshControls(0);
}

// Writes the raw value of choice i with the setter that fits the setting's type; types other than
// ASCII and rational go as long. The list must exist and i must lie in it, which SpinStep checks
// before the call.
void SDKEditC::WriteChoice(int i) {
    ChoicePtr pChoice = m_pTag->GetChoice();
    switch (m_pTag->GetType()) {
    case KEL_TAG_TYPE_ASCII:
        m_pTag->SetAscii(pChoice->GetAscii(i));
        break;
    case KEL_TAG_TYPE_RATIONAL: {
        const SDKRatC r = pChoice->GetRational(i);
        m_pTag->SetRational(0, r.Numerator(), r.Denominator());
        break;
    }
    default:
        m_pTag->SetLong(0, pChoice->GetLong(i));
        break;
    }
}

// Moves the setting iDelta places in its choice list. The start is the index of the present value,
// not the arrows' own position. The caller has checked m_pTag and handles what the setters throw.
void SDKEditC::SpinStep(int iPosition, int iDelta) {
    ChoicePtr pChoice = m_pTag->GetChoice();
    const int n = pChoice ? pChoice->GetCount() : 0;
    int i = KelValueIndex(m_pTag, m_dwMask, true).value_or(0);
    const std::string typed = TextOf(m_hInner, kSpinTextLimit);
    // With the choices 100 to 400 in hundreds, the value 100 and "300" typed but not yet written,
    // a step up first stores 300, finds index 2 and ends at 400, not at 200. If the stored value
    // matches no choice, the step starts from index 0.
    if (i < n && typed != Clip(m_pTag->GetChoiceTextOf(*pChoice, i, m_dwMask), kSpinTextLimit)) {
        // A typed text counts first.
        switch (m_pTag->GetType()) {
        case KEL_TAG_TYPE_ASCII:
            m_pTag->SetAscii(typed.c_str());
            break;
        case KEL_TAG_TYPE_RATIONAL:
            m_pTag->SetRational(0, std::atoi(typed.c_str()), 1);
            break;
        default:
            m_pTag->SetLong(0, std::atoi(typed.c_str()));
            break;
        }
        i = KelValueIndex(m_pTag, m_dwMask, true).value_or(0);
    }
    i += iDelta;
    // The list does not wrap round: a step past either end beeps and leaves the choice unwritten.
    // An empty or absent list always ends here, which keeps WriteChoice from a null list.
    if (i < 0 || i >= n) {
        MessageBeep(MB_OK);
        return;
    }
    WriteChoice(i);
    SendMessageA(m_hUpDown, UDM_SETPOS32, 0, iPosition + iDelta);
    // A copy: the text operations reuse the buffer the choice text is in.
    const std::string text = m_pTag->GetChoiceText(i, m_dwMask);
    // WriteChoice does not use the control's mask, so the choice is written a second time as text
    // with m_dwMask.
    m_pTag->SetFromText(text.c_str(), m_dwMask);
    // Set only after a complete step, so that Refresh overwrites the focused edit just for a value
    // that really changed.
    m_bChangedBySpin = 1;
}

// The messages of the outer window. What is not answered here goes on to the common procedure,
// which also does the shared work for most of the messages treated here first.
LRESULT SDKEditC::Handle(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    switch (uMessage) {
    case WM_SIZE: {
        const int cx = LOWORD(lParam), cy = HIWORD(lParam);
        if (m_hUpDown) {
            RECT rcArrows{};
            GetWindowRect(m_hUpDown, &rcArrows);
            const int cxArrows = rcArrows.right - rcArrows.left;
            // The edit reaches 2 pixels under the arrows: with a width of 100 and arrows 17 wide
            // it is 85 wide, while the arrows begin at 83.
            SetWindowPos(m_hInner, nullptr, 0, 0, cx - cxArrows + 2, cy, SWP_NOZORDER | SWP_NOMOVE);
            SetWindowPos(m_hUpDown, nullptr, cx - cxArrows, 0, cxArrows, cy, SWP_NOZORDER);
        }
        if (m_bCombo && m_hDrop) {
            // The first size seen is only remembered; the button moves when a later width differs
            // from it.
            if (m_lLastWidth != 0 && m_lLastWidth != cx) {
                LogPrintfDefault("SDKEdit.WM_SIZE(0x%x, %d, %d\n",
                                 static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(hWnd)), cx, cy);
                RECT rcDrop{};
                GetWindowRect(m_hDrop, &rcDrop);
                const int cxDrop = rcDrop.right - rcDrop.left;
                SetWindowPos(m_hDrop, nullptr, cx - cxDrop, 0, cxDrop, cy, SWP_NOZORDER);
                // The common procedure is handed the width without the button: a new width of 150
                // and a button of 19 put the button at 131 and pass on 131.
                lParam = MAKELPARAM(cx - cxDrop, cy);
            }
            m_lLastWidth = cx;
        }
        return SDKCustCtrlC::DefWndProc(hWnd, uMessage, wParam, lParam);
    }
    case WM_WINDOWPOSCHANGED:
        // The inner edit's place is this control's own (spin arrows, drop button).
        if (m_hUpDown || m_bCombo) return DefWindowProcA(hWnd, uMessage, wParam, lParam);
        return SDKCustCtrlC::DefWndProc(hWnd, uMessage, wParam, lParam);
    // A multi-line edit sends WM_CLOSE to its parent on Escape. The default answer would destroy
    // this window inside an open dialog.
    case WM_CLOSE:
        return 0;
    case WM_NOTIFY: {
        const auto* pHeader = reinterpret_cast<const NMHDR*>(lParam);
        // m_hUpDown is tested itself as well, because without arrows a null sender would equal the
        // null handle.
        if (pHeader && pHeader->hwndFrom == m_hUpDown && m_hUpDown && pHeader->code == UDN_DELTAPOS) {
            // An answer other than 0 to UDN_DELTAPOS keeps the arrows from moving.
            if (!m_pTag) return -1;
            const auto* pChange = reinterpret_cast<const NMUPDOWN*>(lParam);
            try {
                SpinStep(pChange->iPos, pChange->iDelta);
            } catch (int iCode) {
                ShowError(KelWithErrorId(iCode, m_pUi->Host().LastErrorId()));
            }
            // Runs after a failed step too, so the arrows and the text are brought back in line
            // with the setting.
            m_pUi->RefreshControls(1);
            return 0;
        }
        return SDKCustCtrlC::DefWndProc(hWnd, uMessage, wParam, lParam);
    }
    case WM_COMMAND:
        if (!m_pTag) return -1;
        switch (HIWORD(wParam)) {
        case EN_CHANGE:
            g_bTextEdited = true;
            break;
        case EN_SETFOCUS:
            SendMessageA(m_hInner, EM_SETSEL, 0, -1);
            // Set again at each focus, since a limit derived from the choices depends on the list
            // as it is now.
            ApplyTextLimit();
            return 0;
        case EN_KILLFOCUS:
            // An unedited field is not written when it loses the focus, so tabbing through the
            // dialog changes no setting.
            if (g_bTextEdited) WriteText(kKillFocusLimit);
            break;
        case EN_UPDATE:
            // A value text of "1" makes the field write at each keystroke and not only on leaving
            // it. The focus test keeps text that Refresh puts into an unfocused edit from being
            // written straight back.
            if (m_Value == "1" && GetFocus() == m_hInner) WriteText(kKillFocusLimit);
            break;
        default:
            break;
        }
        return SDKCustCtrlC::DefWndProc(hWnd, uMessage, wParam, lParam);
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:
        // Read-only and disabled fields are left to the common procedure; the control's own
        // colours are for a field that can be edited.
        if ((GetWindowLongA(m_hInner, GWL_STYLE) & ES_READONLY) || !IsWindowEnabled(hWnd))
            return SDKCustCtrlC::DefWndProc(hWnd, uMessage, wParam, lParam);
        return KelColorAnswer(*this, hWnd, uMessage, wParam, lParam);
    case WM_DESTROY:
        // A parent gets WM_DESTROY before its children are destroyed, so the inner edit still
        // exists. Its old procedure goes back now, because its last messages arrive after this
        // object has been detached.
        if (m_pfnEditProc) {
            SetWindowLongPtrA(m_hInner, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnEditProc));
            RemovePropA(m_hInner, "SDKEditC");
            m_pfnEditProc = nullptr;
        }
        return SDKCustCtrlC::DefWndProc(hWnd, uMessage, wParam, lParam);
    default:
        return SDKCustCtrlC::DefWndProc(hWnd, uMessage, wParam, lParam);
    }
}

LRESULT SDKEditC::EditMessage(HWND hEdit, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    switch (uMessage) {
    case WM_CHAR:
        // WM_KEYDOWN has already moved the focus; the character that follows would otherwise put a
        // tab into the text.
        if (wParam == VK_TAB && m_bMultiLine) return 0;
        break;
    case WM_KEYDOWN:
        // A multi-line edit claims the Tab key from the dialog, so the move to the next or, with
        // Shift, the previous tab stop is done here. The search starts at the outer window, as
        // that one is the dialog's child.
        if (wParam == VK_TAB && m_bMultiLine) {
            HWND hDlg = GetParent(m_hOuter);
            const bool bBack = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
            if (HWND hNext = GetNextDlgTabItem(hDlg, m_hOuter, bBack ? TRUE : FALSE)) SetFocus(hNext);
            return 0;
        }
        break;
    case WM_SYSKEYDOWN:
        // Alt+Down opens the slider as it opens a combo box. The click goes to the button inside
        // the drop window, whose BN_CLICKED then leads to SDKEditSliderC::Apply.
        if (wParam == VK_DOWN && !m_bMultiLine && m_hDrop) {
            if (HWND hButton = GetWindow(m_hDrop, GW_CHILD)) SendMessageA(hButton, BM_CLICK, 0, 0);
            return 0;
        }
        break;
    case WM_RENDERFORMAT:
    case WM_RENDERALLFORMATS:
        return 0;
    default:
        break;
    }
    // The value SetWindowLongPtr returned may be a handle and not a plain address, so it has to be
    // called through CallWindowProc.
    return CallWindowProcA(m_pfnEditProc, hEdit, uMessage, wParam, lParam);
}

LRESULT CALLBACK SDKEditWndProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    return KelClassProc<SDKEditC>("SDKEdit", hWnd, uMessage, wParam, lParam, [&]() -> LRESULT {
        const auto* pCreate = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        // The template's style carries over to the inner edit, ES_ bits included, but without its
        // border, as FinishCreation chooses the frame.
        DWORD dwStyle =
            (static_cast<DWORD>(pCreate->style) & ~WS_BORDER) | WS_CHILD | WS_VISIBLE | WS_TABSTOP;
        // A multi-line field gets a vertical scroll bar; a single-line one scrolls sideways, so
        // text wider than the field can be typed.
        dwStyle |= (dwStyle & ES_MULTILINE) ? WS_VSCROLL : ES_AUTOHSCROLL;
        const std::string text = pCreate->lpszName ? pCreate->lpszName : "";
        return KelCreateControlWith<SDKEditC>(
            hWnd, wParam, lParam, "EDIT", dwStyle,
            [&text](SDKEditC& c, const CREATESTRUCTA&) { c.FinishCreation(text); });
    });
}

// ---- Edit slider: the drop button ----

namespace {

constexpr int kThumbDefault = 16;

void ClosePopup(HWND hPopup) {
    if (hPopup && IsWindow(hPopup)) {
        // A slider that is being dragged holds the mouse capture, in the popup or in a child of
        // it; it is released before the window goes.
        if (GetCapture() && (GetCapture() == hPopup || IsChild(hPopup, GetCapture()))) ReleaseCapture();
        DestroyWindow(hPopup);
    }
}

} // namespace

// Settles the thumb size: the "thumb" property first, else the number of a legacy group such as
// "<combo:20>", else 16. Find also accepts a longer name that begins with "thumb". Zero, negative
// or unreadable numbers end at 16 as well.
void SDKEditSliderC::FinishCreation(const std::string& creationText) {
    m_CreationText = Clip(creationText.c_str(), 127);
    if (const char* pszThumb = Property("thumb")) {
        m_lThumb = std::atoi(pszThumb);
    } else if (const auto group = FindLegacyOption(m_CreationText.c_str(), "combo", 0, ',')) {
        const std::size_t colon = group->find(':');
        if (colon != std::string::npos && colon < group->find('>'))
            m_lThumb = std::atoi(group->c_str() + colon + 1);
    }
    if (m_lThumb <= 0) m_lThumb = kThumbDefault;
}

void SDKEditSliderC::Refresh() {
    if (!m_pTag) return;
    try {
        ShowByTag(true);
    } catch (int iCode) {
        ShowError(iCode);
    }
}

// Drops the slider under the edit, as wide as the edit. While an earlier popup is still open a
// further click does nothing; IsWindow is asked because the stored handle outlives a popup that
// was closed.
void SDKEditSliderC::Apply() {
    if (m_hPopup && IsWindow(m_hPopup)) return;
    HWND hEditOuter = GetParent(m_hOuter);
    // The cast is right only because the drop button's parent is an SDKEdit window, as
    // SDKEditC::FinishCreation creates it.
    auto* pEdit = static_cast<SDKEditC*>(SDKCustCtrlC::FromWindow(hEditOuter));
    HWND hEdit = pEdit ? pEdit->Inner() : hEditOuter;
    RECT rc{};
    GetWindowRect(hEdit, &rc);
    const int cyEdge = GetSystemMetrics(SM_CYEDGE);
    // The default thumb of 16 with an edge of 2 gives a height of 16 + 8 + 1 = 25.
    const int cy = m_lThumb + 4 * cyEdge + 1;
    std::string text = m_CreationText;
    // The fixed text takes 47 characters and a positive 32-bit number at most 10, so with the
    // terminator 58 of the 64 places are used.
    char szThumb[64];
    std::snprintf(szThumb, sizeof szThumb, "<?xml version='1.0'?><properties thumbsize='%d'/>",
                  static_cast<int>(m_lThumb));
    // The same setting; the dropped slider's own options replace the edit's.
    if (const std::size_t xml = text.find("<?xml"); xml != std::string::npos) text.resize(xml);
    text += szThumb;
    // A popup is placed in screen coordinates, which is what GetWindowRect gave. The dialog's root
    // window owns it, so it stays above the dialog and is destroyed along with it.
    m_hPopup = CreateWindowExA(
        WS_EX_WINDOWEDGE | WS_EX_CLIENTEDGE, "SDKHSlider", text.c_str(), WS_POPUP | WS_VISIBLE, rc.left,
        rc.bottom, rc.right - rc.left, cy, GetAncestor(m_hOuter, GA_ROOT), nullptr,
        reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(m_hOuter, GWLP_HINSTANCE)), nullptr);
    if (m_hPopup) SetPropA(m_hPopup, "SDKEditSliderC", this);
}

void SDKEditSliderC::Draw(const DRAWITEMSTRUCT& d) {
    RECT rc = d.rcItem;
    // The left side gets no edge, and BF_ADJUST shrinks the rectangle so that the arrow is drawn
    // inside the other three.
    DrawEdge(d.hDC, &rc, EDGE_SUNKEN, BF_BOTTOM | BF_TOP | BF_RIGHT | BF_ADJUST);
    UINT uState = DFCS_SCROLLCOMBOBOX;
    if (d.itemState & ODS_SELECTED) uState |= DFCS_PUSHED | DFCS_FLAT;
    if (d.itemState & ODS_DISABLED) uState |= DFCS_INACTIVE;
    DrawFrameControl(d.hDC, &rc, DFC_SCROLL, uState);
}

LRESULT CALLBACK SDKEditSliderWndProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    return KelWindowBarrier("SDKEditSlider", 0, [&]() -> LRESULT {
        if (uMessage == WM_CREATE) {
            const auto* pCreate = reinterpret_cast<const CREATESTRUCTA*>(lParam);
            const std::string text = pCreate->lpszName ? pCreate->lpszName : "";
            return KelCreateControlWith<SDKEditSliderC>(
                hWnd, wParam, lParam, "BUTTON", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW,
                [&text](SDKEditSliderC& c, const CREATESTRUCTA&) { c.FinishCreation(text); });
        }
        auto* self = static_cast<SDKEditSliderC*>(SDKCustCtrlC::FromWindow(hWnd));
        // Messages that come before WM_CREATE has stored the object, or after WM_DESTROY, find no
        // object and get the default answer.
        if (!self) return DefWindowProcA(hWnd, uMessage, wParam, lParam);
        switch (uMessage) {
        case WM_COMMAND:
            if (HIWORD(wParam) == BN_CLICKED) self->Apply();
            return 0;
        case WM_DRAWITEM:
            self->Draw(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
            return TRUE;
        case WM_DESTROY:
            // The popup belongs to the root window and would outlast this button. It is closed
            // first, while the object that holds its handle is still attached.
            ClosePopup(self->Popup());
            return SDKCustCtrlC::DefWndProc(hWnd, uMessage, wParam, lParam);
        default:
            return SDKCustCtrlC::DefWndProc(hWnd, uMessage, wParam, lParam);
        }
    });
}
