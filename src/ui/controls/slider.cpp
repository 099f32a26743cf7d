// Scroll bars and the slider: the position is the index of the setting's value among its choices, and
// moving selects the choice at the new index.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/sdkprint.h"
#include "tags/sdkchoic.h"
#include "tags/sdktags.h"
#include "tags/tagowner.h"
#include "ui/controls/valuectrls.h"

namespace {

// Ties scroll bars and trackbars to a setting with a list of choices. A scroll message reaches
// Handle, OnScroll works out the new index, clamps it and writes the matching choice text to the
// tag, then the controls are refreshed; Refresh goes the other way and sets range, position and
// enabled state from the tag. The slider adds labels, ticks and a popup form that takes the mouse
// capture and closes itself. Its options are parsed before FinishCreation, which needs the number
// of choices to settle the tick and page sizes. The page timers are shared by the sliders.
constexpr int kPageRepeatMilliseconds = 150;
// Passed to GetChoiceText in place of a real index to get the texts for the low and high end
// labels.
constexpr int kFirstPosition = 0xFFFF, kLastPosition = 0xFFFE;

// The last page moves of any slider, by direction: a held key repeats faster than a person pages.
std::uint32_t g_dwPageUpTime = 0, g_dwPageDownTime = 0;
// These tell whether a page move has happened yet, so the first one is accepted whatever the clock
// reads.
bool g_bPageUpSeen = false, g_bPageDownSeen = false;

// A tag without a choice object counts as zero choices, which the callers treat like a list too
// short to move in.
int ChoiceCountOf(SDKTagBaseC* pTag) {
    ChoicePtr pChoice = pTag->GetChoice();
    return pChoice ? pChoice->GetCount() : 0;
}

// With no choices the upper bound is -1 and the outer max still gives 0. For n = 10, an index of
// 12 becomes 9 and -3 becomes 0.
int ClampIndex(int i, int n) { return std::max(0, std::min(i, n - 1)); }

// The choice at the index written as text; a code with an all-ones high half gets the host's error id.
void WriteIndex(SDKCustCtrlC& c, SDKTagBaseC* pTag, int i, std::uint32_t dwMask, bool bLog) {
    // A refused value is reported here and goes no further, so OnScroll still reaches its refresh
    // after a failed write. The slider asks for the code to be logged as well; the scroll bars do
    // not.
    try {
        const std::string text = pTag->GetChoiceText(i, dwMask);
        pTag->SetFromText(text.c_str(), dwMask);
    } catch (int iCode) {
        if (bLog) LogPrintfDefault("%d\n", iCode);
        c.Ui()->Host().ShowError(KelWithErrorId(iCode, c.Ui()->Host().LastErrorId()));
    }
}

bool IsSet(const char* pszValue) { return pszValue && std::strcmp(pszValue, "1") == 0; }

} // namespace

int KelIntervalTickFrequency(int iChoices, int iIntervals) {
    // Fewer than one interval asks for no ticks: there is nothing to divide by.
    if (iChoices < 2 || iIntervals < 1) return 0;
    // The step is made even by adding one and clearing the lowest bit: 101 choices in 4 intervals
    // give 25, then 26, while 10 intervals give 10. With fewer steps than intervals the division
    // yields 0 and so does the result, which FinishCreation takes as no tick frequency to set.
    return ((iChoices - 1) / iIntervals + 1) & ~1;
}

// ---- Scroll bars ----

bool SDKScrollC::ParseProperties(const char* pszFullText) {
    const bool bAny = SDKCustCtrlC::ParseProperties(pszFullText);
    if (const char* pszColor = Property("scrollcolor")) m_ScrollColor = ParseColor(pszColor);
    return bAny;
}

void SDKScrollC::FinishCreation() {
    SetWindowLongPtrA(m_hInner, GWLP_ID, 0);
    // One choice leaves nothing to scroll to, so the control starts disabled; Refresh applies the
    // same limit with n < 2.
    if (m_pTag) EnableWindow(m_hOuter, ChoiceCountOf(m_pTag) > 1);
}

void SDKScrollC::Refresh() {
    if (!m_pTag) return;
    try {
        UpdateColors();
        m_pTag->OnDialogRefresh(GetParent(m_hOuter));
        if (!m_pTag->IsShown()) {
            HideWithCompanions();
            return;
        }
        ShowBoth(true);
        const int n = ChoiceCountOf(m_pTag);
        if (n < 2) {
            if (IsWindowEnabled(m_hInner)) EnableWindow(m_hOuter, FALSE);
            ShowCompanions(true);
            return;
        }
        const std::optional<int> found = KelValueIndex(m_pTag, m_dwMask, false);
        // All three must hold: the tag is enabled, no scan is active and the window scope does not
        // exclude the control.
        const bool bAllowed = m_pTag->IsEnabled() && !ScanActive() && !OutOfWindowScope();
        if (!bAllowed) {
            if (IsWindowEnabled(m_hInner)) {
                // A range of 0 to 0 leaves no travel for the thumb. The enabled branch finds that
                // the range no longer matches n - 1 and sets it again.
                SetScrollRange(m_hInner, SB_CTL, 0, 0, TRUE);
                EnableScrollBar(m_hInner, SB_CTL, ESB_DISABLE_BOTH);
                EnableWindow(m_hOuter, FALSE);
            }
        } else {
            if (!IsWindowEnabled(m_hInner)) {
                EnableWindow(m_hOuter, TRUE);
                EnableScrollBar(m_hInner, SB_CTL, ESB_ENABLE_BOTH);
            }
            int iMin = 0, iMax = 0;
            GetScrollRange(m_hInner, SB_CTL, &iMin, &iMax);
            if (iMin != 0 || iMax != n - 1) SetScrollRange(m_hInner, SB_CTL, 0, n - 1, TRUE);
            // A value that is not among the choices is drawn at position 0 without changing the
            // setting. OnScroll does nothing in that state, because it has no index to move from.
            const int iAt = found.value_or(0);
            if (GetScrollPos(m_hInner, SB_CTL) != iAt) SetScrollPos(m_hInner, SB_CTL, iAt, TRUE);
        }
        ShowCompanions(true);
    } catch (int iCode) {
        ShowError(iCode);
    }
}

void SDKScrollC::OnScroll(int iCode, int iThumb) {
    const int n = ChoiceCountOf(m_pTag);
    const std::optional<int> found = KelValueIndex(m_pTag, m_dwMask, false);
    if (!found) return;
    const int i = *found;
    // A page is a tenth of the choices but at least one: 50 choices move by 5, and 7 choices by 1
    // rather than 0.
    const int iPage = std::max(1, n / 10);
    int iNew = i;
    switch (iCode) {
    case SB_LINEUP:
        iNew = i - 1;
        break;
    case SB_LINEDOWN:
        iNew = i + 1;
        break;
    case SB_PAGEUP:
        iNew = i - iPage;
        break;
    case SB_PAGEDOWN:
        iNew = i + iPage;
        break;
    case SB_TOP:
        iNew = 0;
        break;
    case SB_BOTTOM:
        // One past the end on purpose; ClampIndex brings it back to n - 1.
        iNew = n;
        break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK:
        iNew = iThumb;
        break;
    // Other codes, such as the end of a scroll, keep the index, so nothing is written but the
    // controls are still refreshed.
    default:
        break;
    }
    iNew = ClampIndex(iNew, n);
    // When the thumb is let go, the tracking messages have usually written the same index already.
    // The bar still needs its position set then, since a scroll bar does not keep the dragged
    // position by itself. During tracking this step leaves the position alone, as the user is
    // holding the thumb.
    if (iNew != i || iCode == SB_THUMBPOSITION) {
        if (iCode != SB_THUMBTRACK) SetScrollPos(m_hInner, SB_CTL, iNew, TRUE);
        WriteIndex(*this, m_pTag, iNew, m_dwMask, false);
    }
    m_pUi->RefreshControls(0);
}

LRESULT SDKScrollC::Handle(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    switch (uMessage) {
    case WM_HSCROLL:
    case WM_VSCROLL:
        if (!m_pTag) return -1;
        try {
            // The low word holds the scroll code and the high word the thumb position, which
            // OnScroll reads only for the two thumb codes.
            OnScroll(LOWORD(wParam), static_cast<short>(HIWORD(wParam)));
        } catch (int iCode) {
            ShowError(iCode);
        }
        return 0;
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC: {
        // The base handler runs first because it may set colours on the same device context; the
        // scroll colour then replaces the background colour, while the base handler's brush is
        // still the one returned. CLR_INVALID means no such colour was given.
        const LRESULT r = SDKCustCtrlC::DefWndProc(hWnd, uMessage, wParam, lParam);
        if (m_ScrollColor != CLR_INVALID) SetBkColor(reinterpret_cast<HDC>(wParam), m_ScrollColor);
        return r;
    }
    default:
        return SDKCustCtrlC::DefWndProc(hWnd, uMessage, wParam, lParam);
    }
}

namespace {

// Both bar classes differ only in their control type, the edge name and the bar style. The lambda
// is the creation step, where lParam carries the creation data.
template <class C>
LRESULT ScrollProc(const char* pszEdge, DWORD dwBarStyle, HWND hWnd, UINT uMessage, WPARAM wParam,
                   LPARAM lParam) {
    return KelClassProc<C>(pszEdge, hWnd, uMessage, wParam, lParam, [&]() -> LRESULT {
        return KelCreateControl<C>(hWnd, wParam, lParam, "SCROLLBAR",
                                   WS_CHILD | WS_VISIBLE | WS_TABSTOP | dwBarStyle);
    });
}

} // namespace

LRESULT CALLBACK SDKHScrollWndProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    return ScrollProc<SDKHScrollC>("SDKHScroll", SBS_HORZ, hWnd, uMessage, wParam, lParam);
}

LRESULT CALLBACK SDKVScrollWndProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    return ScrollProc<SDKVScrollC>("SDKVScroll", SBS_VERT, hWnd, uMessage, wParam, lParam);
}

// ---- Slider ----

void SDKHSliderC::ParseText(const char* pszText) {
    // The part before the first comma goes to the base class as plain control text. "A,10,,20"
    // then sets the page size to 10 and the thumb size to 20 and leaves the tick frequency unset.
    const std::string text = pszText ? pszText : "";
    const std::size_t comma = text.find(',');
    SDKCustCtrlC::ParseText(text.substr(0, comma).c_str());
    if (comma == std::string::npos) return;
    // Up to three numbers: page size, tick frequency, thumb size.
    std::optional<int>* slots[] = {&m_TextPage, &m_TextTicks, &m_TextThumb};
    std::size_t at = comma + 1;
    for (std::optional<int>* pSlot : slots) {
        if (at > text.size()) break;
        const std::size_t next = text.find(',', at);
        const std::string field = text.substr(at, next == std::string::npos ? std::string::npos : next - at);
        // A field that starts with neither a digit nor a minus sign leaves its slot empty, which
        // FinishCreation tells apart from a given zero.
        if (!field.empty() && (std::isdigit(static_cast<unsigned char>(field[0])) || field[0] == '-'))
            *pSlot = std::atoi(field.c_str());
        if (next == std::string::npos) break;
        at = next + 1;
    }
}

bool SDKHSliderC::ParseProperties(const char* pszFullText) {
    const bool bAny = SDKCustCtrlC::ParseProperties(pszFullText);
    m_bLabel = IsSet(Property("label"));
    // Tick labels need the label property, and labelling the ticks wins over labelling just the
    // middle one. The legacy option at the end turns on m_bLabel alone, after these two flags have
    // been settled.
    m_bLabelTicks = m_bLabel && IsSet(Property("labelticks"));
    m_bLabelMiddle = m_bLabel && !m_bLabelTicks && IsSet(Property("labelmiddletick"));
    if (const char* p = Property("middletext")) m_MiddleText = KelLocalised(p);
    if (const char* p = Property("lowtext")) m_LowText = KelLocalised(p);
    if (const char* p = Property("hightext")) m_HighText = KelLocalised(p);
    // Three forms are accepted: "auto" stores -1, "@4" asks for four intervals, and a plain number
    // is the frequency itself. The interval form waits for FinishCreation, where the number of
    // choices is known.
    if (const char* p = Property("ticks")) {
        if (KelEqualNoCase(p, "auto")) {
            m_iTickFrequency = -1;
        } else if (p[0] == '@') {
            m_bIntervals = true;
            m_iIntervals = std::atoi(p + 1);
        } else {
            m_iTickFrequency = std::atoi(p);
        }
    }
    if (const char* p = Property("linesize")) m_iLineSize = std::atoi(p);
    if (const char* p = Property("pagesize")) {
        if (KelEqualNoCase(p, "ticks")) {
            // The -1 stands until FinishCreation replaces it with the frequency worked out from
            // the intervals. OnScroll takes a page size that is not positive as a request for its
            // own default.
            m_iPageSize = -1;
            m_bPageFromTicks = true;
        } else {
            m_iPageSize = std::atoi(p);
        }
    }
    if (const char* p = Property("thumbsize")) m_iThumb = std::atoi(p);
    if (const char* p = Property("position")) m_bTop = KelEqualNoCase(p, "top");
    // The legacy label group after the first comma.
    if (pszFullText && FindLegacyOption(pszFullText, "label", 1, ',')) m_bLabel = true;
    return bAny;
}

int SDKHSliderC::ChoiceCount() { return m_pTag ? ChoiceCountOf(m_pTag) : 0; }

std::string SDKHSliderC::ChoiceTextSaving(int iPosition) {
    // A disabled setting still reports its real choices while the saving byte is set.
    SDKTagOwnerI* pOwner = m_pTag->GetOwner();
    // The earlier state is put back rather than cleared, so a call made during a save or restore
    // does not end it. The catch does the same before passing the error on, and the text is copied
    // while the byte is still set. The tag must not be null here.
    const bool bWas = pOwner && pOwner->IsSavingOrRestoring();
    if (pOwner) pOwner->SetSavingOrRestoring(true);
    std::string text;
    try {
        const char* psz = m_pTag->GetChoiceText(iPosition, 0);
        text = psz ? psz : "";
    } catch (int) {
        if (pOwner) pOwner->SetSavingOrRestoring(bWas);
        throw;
    }
    if (pOwner) pOwner->SetSavingOrRestoring(bWas);
    return text;
}

// Stores the size of an "M" in the dialog's font; its height becomes the height of the labels. The
// font belongs to the dialog, so it is selected out again and not deleted.
void SDKHSliderC::MeasureLetter(HWND hDialog) {
    HDC hdc = GetDC(m_hOuter);
    HFONT hFont = reinterpret_cast<HFONT>(SendMessageA(hDialog, WM_GETFONT, 0, 0));
    HGDIOBJ hOld = hFont ? SelectObject(hdc, hFont) : nullptr;
    GetTextExtentPoint32A(hdc, "M", 1, &m_sizeM);
    if (hOld) SelectObject(hdc, hOld);
    ReleaseDC(m_hOuter, hdc);
}

// The labels take one text line of the window and the trackbar gets the rest. With a height of 40
// and a line of 13, labels at the bottom start at 27 and the track fills 0 to 27; with m_bTop they
// start at 0 and the track at 13. The trackbar is moved before the tick labels are made, because
// they are placed from its final rectangle.
void SDKHSliderC::MakeLabels() {
    HWND hDialog = GetParent(m_hOuter);
    MeasureLetter(hDialog);
    RECT rc{};
    GetClientRect(m_hOuter, &rc);
    const int cyLabel = m_sizeM.cy;
    HFONT hFont = reinterpret_cast<HFONT>(SendMessageA(hDialog, WM_GETFONT, 0, 0));
    HINSTANCE hInstance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(m_hOuter, GWLP_HINSTANCE));
    const std::string low = m_LowText.empty() ? ChoiceTextSaving(kFirstPosition) : m_LowText;
    const std::string high = m_HighText.empty() ? ChoiceTextSaving(kLastPosition) : m_HighText;
    const int cx = rc.right / 2;
    const int y = m_bTop ? 0 : rc.bottom - cyLabel;
    m_hLow = CreateWindowExA(0, "STATIC", low.c_str(), WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 0, y,
                             cx, cyLabel, m_hOuter, nullptr, hInstance, nullptr);
    m_hHigh = CreateWindowExA(0, "STATIC", high.c_str(), WS_CHILD | WS_VISIBLE | SS_RIGHT | SS_NOPREFIX,
                              rc.right - cx, y, cx, cyLabel, m_hOuter, nullptr, hInstance, nullptr);
    for (HWND h : {m_hLow, m_hHigh})
        if (h && hFont) SendMessageA(h, WM_SETFONT, reinterpret_cast<WPARAM>(hFont), FALSE);
    SetWindowPos(m_hInner, nullptr, 0, m_bTop ? cyLabel : 0, rc.right, rc.bottom - cyLabel, SWP_NOZORDER);
    MakeTickLabels();
}

void SDKHSliderC::MakeTickLabels() {
    // Refresh calls this again and again, so labels that exist are not made twice. If there were
    // too few ticks before, a later call can still make them.
    if (!m_TickLabels.empty() || !(m_bLabelTicks || m_bLabelMiddle)) return;
    const int iTicks = static_cast<int>(SendMessageA(m_hInner, TBM_GETNUMTICS, 0, 0));
    // The count includes the ticks at both ends, which have their own labels; below three there is
    // no inner tick.
    if (iTicks < 3) return;
    // An automatic frequency is stored as -1 and means one tick per choice.
    const int f = m_iTickFrequency > 0 ? m_iTickFrequency : 1;
    HWND hDialog = GetParent(m_hOuter);
    HFONT hFont = reinterpret_cast<HFONT>(SendMessageA(hDialog, WM_GETFONT, 0, 0));
    HINSTANCE hInstance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(m_hOuter, GWLP_HINSTANCE));
    RECT rcTrack{};
    GetWindowRect(m_hInner, &rcTrack);
    MapWindowPoints(nullptr, m_hOuter, reinterpret_cast<POINT*>(&rcTrack), 2);
    const int y = m_bTop ? 0 : rcTrack.bottom;
    HDC hdc = GetDC(m_hOuter);
    HGDIOBJ hOld = hFont ? SelectObject(hdc, hFont) : nullptr;
    auto make = [&](int iPosition, const std::string& text, bool bEven) {
        SIZE size{};
        GetTextExtentPoint32A(hdc, text.c_str(), static_cast<int>(text.size()), &size);
        // The middle label's width is rounded to an even number with some room to spare, so half
        // of it is exact when centring: 21 becomes 24 and 20 becomes 22.
        int cx = bEven ? ((size.cx + 3) & ~1) : size.cx;
        // TBM_GETTICPOS leaves out the first tick, so inner tick 1 has index 0. The result is
        // relative to the trackbar, so its left edge within the outer window is added.
        const int x =
            rcTrack.left + static_cast<int>(SendMessageA(m_hInner, TBM_GETTICPOS, iPosition - 1, 0)) - cx / 2;
        HWND h = CreateWindowExA(0, "STATIC", text.c_str(), WS_CHILD | WS_VISIBLE | SS_CENTER | SS_NOPREFIX,
                                 x, y, cx, m_sizeM.cy, m_hOuter, nullptr, hInstance, nullptr);
        if (h && hFont) SendMessageA(h, WM_SETFONT, reinterpret_cast<WPARAM>(hFont), FALSE);
        if (h) m_TickLabels.push_back(h);
    };
    // With 9 choices and a frequency of 2 the ticks are at 0, 2, 4, 6 and 8. Labelling the ticks
    // covers t = 1 to 3, for choices 2, 4 and 6; the middle label uses tick 5 / 2 = 2 and so
    // choice 4.
    if (m_bLabelTicks) {
        for (int t = 1; t < iTicks - 1; ++t)
            make(t, ChoiceTextSaving(t * f), false);
    } else {
        const int iMiddle = f * (iTicks / 2);
        make(iTicks / 2, m_MiddleText.empty() ? ChoiceTextSaving(iMiddle) : m_MiddleText, true);
    }
    if (hOld) SelectObject(hdc, hOld);
    ReleaseDC(m_hOuter, hdc);
}

void SDKHSliderC::PlaceLabels() {
    if (!m_hLow || !m_hHigh) return;
    MeasureLetter(GetParent(m_hOuter));
    RECT rc{};
    GetClientRect(m_hOuter, &rc);
    // After a resize the end labels are lined up with the channel the thumb runs in rather than
    // with the window's edges, and each gets half of the channel's width.
    RECT rcChannel{};
    SendMessageA(m_hInner, TBM_GETCHANNELRECT, 0, reinterpret_cast<LPARAM>(&rcChannel));
    const int cyLabel = m_sizeM.cy;
    const int cxHalf = (rcChannel.right - rcChannel.left) / 2;
    const int y = m_bTop ? 0 : rc.bottom - cyLabel;
    SetWindowPos(m_hLow, nullptr, rcChannel.left, y, cxHalf, cyLabel, SWP_NOZORDER);
    SetWindowPos(m_hHigh, nullptr, rcChannel.right - cxHalf, y, cxHalf, cyLabel, SWP_NOZORDER);
    SetWindowPos(m_hInner, nullptr, 0, m_bTop ? cyLabel : 0, rc.right, rc.bottom - cyLabel - 1, SWP_NOZORDER);
}

namespace {

// Stands in front of the trackbar's own procedure while the slider is a popup. The object is found
// through a window property, and without it the message gets default handling.
LRESULT CALLBACK TrackPopupProc(HWND hTrack, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<SDKHSliderC*>(GetPropA(hTrack, "SDKHSliderC"));
    if (!self) return DefWindowProcA(hTrack, uMessage, wParam, lParam);
    return KelWindowBarrier("SDKHSlider.Popup", 0, [&]() -> LRESULT {
        return self->PopupMessage(hTrack, uMessage, wParam, lParam);
    });
}

// Alt is down for the popup's Alt+Up and Alt+Down.
bool g_bPopupAlt = false;

} // namespace

void SDKHSliderC::FinishCreation(bool bPopup) {
    m_bPopup = bPopup;
    // Labels and ticks need automatic ticks.
    if (!bPopup && (m_bLabel || Property("ticks") || (m_TextTicks && *m_TextTicks != 0)))
        SetWindowLongA(m_hInner, GWL_STYLE, GetWindowLongA(m_hInner, GWL_STYLE) | TBS_AUTOTICKS);
    SetWindowLongPtrA(m_hInner, GWLP_ID, GetDlgCtrlID(m_hOuter));
    const int n = ChoiceCount();
    // The interval form can be settled only now that the number of choices is known, and the page
    // size taken from the ticks must follow it.
    if (m_bIntervals) {
        m_iTickFrequency = KelIntervalTickFrequency(n, m_iIntervals);
        if (m_bPageFromTicks) m_iPageSize = m_iTickFrequency;
    }
    // The numbers from the control text are a fallback: a property of the same meaning wins even
    // if it comes with a different value.
    if (!Property("pagesize") && m_TextPage) m_iPageSize = *m_TextPage;
    if (!Property("ticks") && m_TextTicks) m_iTickFrequency = *m_TextTicks;
    if (!Property("thumbsize") && m_TextThumb) m_iThumb = *m_TextThumb;
    // The highest position is one less than the number of choices, and the max keeps an empty list
    // from asking for -1.
    SendMessageA(m_hInner, TBM_SETRANGE, TRUE, MAKELPARAM(0, std::max(0, n - 1)));
    // With a page size of zero the trackbar does not page on its own. The step comes from
    // OnScroll, so a page move that comes too soon leaves the thumb where it is.
    SendMessageA(m_hInner, TBM_SETPAGESIZE, 0, 0);
    if (m_iTickFrequency > 0 && (GetWindowLongA(m_hInner, GWL_STYLE) & TBS_AUTOTICKS))
        SendMessageA(m_hInner, TBM_SETTICFREQ, static_cast<WPARAM>(m_iTickFrequency), 0);
    if (m_iThumb > 0) SendMessageA(m_hInner, TBM_SETTHUMBLENGTH, static_cast<WPARAM>(m_iThumb), 0);
    if (m_bPopup) {
        // The property is set before the procedure is swapped, so the first message through
        // TrackPopupProc already finds its object. The capture then brings in clicks outside the
        // popup, which PopupMessage uses to close it.
        SetPropA(m_hInner, "SDKHSliderC", this);
        m_pfnTrackProc = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrA(m_hInner, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(TrackPopupProc)));
        SetCapture(m_hInner);
    } else if (m_bLabel && m_pTag) {
        MakeLabels();
    }
    // Comes last because it needs the sizes above: it sets the position and, if the setting cannot
    // be changed, disables the trackbar together with the labels just made.
    Refresh();
}

void SDKHSliderC::Refresh() {
    if (!m_pTag) return;
    try {
        m_pTag->OnDialogRefresh(GetParent(m_hOuter));
        // Covers the outer window and its direct children, so the labels change state along with
        // the trackbar.
        auto enableAll = [&](bool bEnable) {
            EnableWindow(m_hOuter, bEnable);
            for (HWND h = GetWindow(m_hOuter, GW_CHILD); h; h = GetWindow(h, GW_HWNDNEXT))
                EnableWindow(h, bEnable);
        };
        if (!m_pTag->IsShown()) {
            enableAll(false);
            ShowBoth(false);
            ShowCompanions(false);
            return;
        }
        ShowBoth(true);
        const int n = ChoiceCount();
        if (n < 2) {
            if (IsWindowEnabled(m_hInner)) enableAll(false);
            ShowCompanions(true);
            return;
        }
        const std::optional<int> found = KelValueIndex(m_pTag, m_dwMask, false);
        const bool bAllowed = m_pTag->IsEnabled() && !ScanActive() && !OutOfWindowScope();
        if (!bAllowed) {
            if (IsWindowEnabled(m_hInner)) SendMessageA(m_hInner, TBM_SETRANGE, TRUE, MAKELPARAM(0, 0));
            // The labels made after the first refresh go grey with the trackbar.
            enableAll(false);
        } else {
            if (!IsWindowEnabled(m_hInner)) enableAll(true);
            const LRESULT lMin = SendMessageA(m_hInner, TBM_GETRANGEMIN, 0, 0);
            const LRESULT lMax = SendMessageA(m_hInner, TBM_GETRANGEMAX, 0, 0);
            // The range differs when the number of choices has changed or after the disabled
            // branch cut it to 0. The tick frequency is sent again so that the ticks fit the new
            // range.
            if (lMin != 0 || lMax != n - 1) {
                SendMessageA(m_hInner, TBM_SETRANGE, TRUE, MAKELPARAM(0, n - 1));
                if (m_iTickFrequency > 0) SendMessageA(m_hInner, TBM_SETTICFREQ, m_iTickFrequency, 0);
            }
            const int iAt = found.value_or(0);
            if (SendMessageA(m_hInner, TBM_GETPOS, 0, 0) != iAt)
                SendMessageA(m_hInner, TBM_SETPOS, TRUE, iAt);
        }
        char szText[256] = "";
        // End labels with a fixed text are left alone. The others can change with the setting's
        // limits, and they are rewritten only when the text differs, which avoids needless
        // repainting.
        if (m_hLow && m_LowText.empty()) {
            const std::string low = ChoiceTextSaving(kFirstPosition);
            GetWindowTextA(m_hLow, szText, sizeof szText);
            if (low != szText) SetWindowTextA(m_hLow, low.c_str());
        }
        if (m_hHigh && m_HighText.empty()) {
            const std::string high = ChoiceTextSaving(kLastPosition);
            GetWindowTextA(m_hHigh, szText, sizeof szText);
            if (high != szText) SetWindowTextA(m_hHigh, high.c_str());
        }
        if (m_hLow) MakeTickLabels();
        ShowCompanions(true);
    } catch (int iCode) {
        ShowError(iCode);
    }
}

void SDKHSliderC::OnScroll(int iCode, int iThumb) {
    const int n = ChoiceCount();
    const std::optional<int> found = KelValueIndex(m_pTag, m_dwMask, false);
    if (!found) return;
    const int i = *found;
    const int iPage = m_iPageSize > 0 ? m_iPageSize : std::max(1, n / 10);
    int iNew = i;
    const std::uint32_t dwNow = m_pUi->Host().Clock();
    // The time is stored even when the move is refused, so a key repeating every 30 ms pages once
    // and then waits for a pause of 150 ms. The unsigned difference survives a clock that wraps:
    // from 0xFFFFFFF0 to 0x10 is 32 ms. The first move in a direction is never too soon.
    auto tooSoon = [&](std::uint32_t& dwLast, bool& bSeen) {
        const bool bSoon = bSeen && dwNow - dwLast < static_cast<std::uint32_t>(kPageRepeatMilliseconds);
        bSeen = true;
        dwLast = dwNow;
        return bSoon;
    };
    switch (iCode) {
    case TB_LINEUP:
        iNew = i - m_iLineSize;
        break;
    case TB_LINEDOWN:
        iNew = i + m_iLineSize;
        break;
    case TB_PAGEUP:
        if (tooSoon(g_dwPageUpTime, g_bPageUpSeen)) return;
        iNew = i - iPage;
        break;
    case TB_PAGEDOWN:
        if (tooSoon(g_dwPageDownTime, g_bPageDownSeen)) return;
        iNew = i + iPage;
        break;
    case TB_TOP:
        iNew = static_cast<int>(SendMessageA(m_hInner, TBM_GETRANGEMIN, 0, 0));
        break;
    case TB_BOTTOM:
        iNew = static_cast<int>(SendMessageA(m_hInner, TBM_GETRANGEMAX, 0, 0));
        break;
    case TB_THUMBPOSITION:
    case TB_THUMBTRACK:
        iNew = iThumb;
        break;
    // Unlike the scroll bars, other codes end here without a refresh.
    default:
        return;
    }
    iNew = ClampIndex(iNew, n);
    // Letting go of the thumb writes the choice even if tracking already reached that index. While
    // the thumb is dragged the trackbar moves it by itself, so no position is sent.
    if (iNew != i || iCode == TB_THUMBPOSITION) {
        if (iCode != TB_THUMBTRACK) SendMessageA(m_hInner, TBM_SETPOS, TRUE, iNew);
        WriteIndex(*this, m_pTag, iNew, m_dwMask, true);
    }
    m_pUi->RefreshControls(0);
}

LRESULT SDKHSliderC::Handle(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    switch (uMessage) {
    case WM_HSCROLL:
        if (!m_pTag) return -1;
        try {
            OnScroll(LOWORD(wParam), static_cast<short>(HIWORD(wParam)));
        } catch (int iCode) {
            ShowError(iCode);
        }
        return 0;
    case WM_SIZE:
        if (m_hLow) {
            PlaceLabels();
            return 0;
        }
        return SDKCustCtrlC::DefWndProc(hWnd, uMessage, wParam, lParam);
    case WM_WINDOWPOSCHANGED:
        // DefWindowProc is what turns this message into WM_SIZE, so going straight to it makes
        // sure that PlaceLabels gets its call.
        if (m_hLow) return DefWindowProcA(hWnd, uMessage, wParam, lParam);
        return SDKCustCtrlC::DefWndProc(hWnd, uMessage, wParam, lParam);
    case WM_CTLCOLORSTATIC:
        return KelColorAnswer(*this, hWnd, uMessage, wParam, lParam);
    case WM_DESTROY:
        // The trackbar gets its own procedure back before the property goes, so no message reaches
        // TrackPopupProc without its object.
        if (m_pfnTrackProc) {
            SetWindowLongPtrA(m_hInner, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnTrackProc));
            RemovePropA(m_hInner, "SDKHSliderC");
            m_pfnTrackProc = nullptr;
        }
        // If an edit slider button has put itself on this window as a property, it is told that
        // the popup is gone. The property is removed first, so that it is told once.
        if (auto* pButton = reinterpret_cast<SDKEditSliderC*>(GetPropA(hWnd, "SDKEditSliderC"))) {
            RemovePropA(hWnd, "SDKEditSliderC");
            pButton->PopupGone();
        }
        return SDKCustCtrlC::DefWndProc(hWnd, uMessage, wParam, lParam);
    default:
        return SDKCustCtrlC::DefWndProc(hWnd, uMessage, wParam, lParam);
    }
}

LRESULT SDKHSliderC::PopupMessage(HWND hTrack, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    WNDPROC pfnOwn = m_pfnTrackProc;
    switch (uMessage) {
    case WM_SYSKEYDOWN:
    case WM_KEYDOWN:
        if (wParam == VK_MENU) g_bPopupAlt = true;
        break;
    case WM_SYSKEYUP:
    case WM_KEYUP: {
        // Alt may be released before the arrow key, so the remembered state counts as well as the
        // current one. It is read before the release of Alt clears it.
        const bool bAlt = g_bPopupAlt || (GetKeyState(VK_MENU) & 0x8000) || uMessage == WM_SYSKEYUP;
        if (wParam == VK_MENU) g_bPopupAlt = false;
        if (wParam == VK_TAB || wParam == VK_RETURN || wParam == VK_ESCAPE ||
            (bAlt && (wParam == VK_UP || wParam == VK_DOWN))) {
            // The close is posted rather than sent, because it leads to the destruction of the
            // trackbar whose message is still being handled.
            PostMessageA(m_hOuter, WM_CLOSE, 0, 0);
            return 0;
        }
        break;
    }
    case WM_LBUTTONDOWN: {
        // Under capture, clicks outside arrive here too, in client coordinates that can be
        // negative, hence the signed casts: 0xFFFB is 5 pixels left of the window.
        POINT pt{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        ClientToScreen(hTrack, &pt);
        RECT rc{};
        GetWindowRect(hTrack, &rc);
        if (!PtInRect(&rc, pt)) {
            PostMessageA(m_hOuter, WM_CLOSE, 0, 0);
            return 0;
        }
        break;
    }
    case WM_LBUTTONUP: {
        const LRESULT r = CallWindowProcA(pfnOwn, hTrack, uMessage, wParam, lParam);
        // The trackbar gives up the capture when the button is released, so it is taken again to
        // keep seeing clicks outside. The check covers a window that was destroyed during the
        // call.
        if (IsWindow(hTrack)) SetCapture(hTrack);
        return r;
    }
    default:
        break;
    }
    return CallWindowProcA(pfnOwn, hTrack, uMessage, wParam, lParam);
}

LRESULT CALLBACK SDKHSliderWndProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    return KelClassProc<SDKHSliderC>("SDKHSlider", hWnd, uMessage, wParam, lParam, [&]() -> LRESULT {
        const auto* pCreate = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        // The popup style is read from the outer window and then stripped, since the trackbar
        // inside is a child in both forms. TBS_VERT is cleared to keep it horizontal, and
        // TBS_FIXEDLENGTH is needed for TBM_SETTHUMBLENGTH to have an effect.
        const bool bPopup = (pCreate->style & WS_POPUP) != 0;
        DWORD dwStyle = (static_cast<DWORD>(pCreate->style) & ~TBS_VERT & ~(WS_POPUP | WS_BORDER)) |
                        WS_VISIBLE | TBS_FIXEDLENGTH | WS_CHILD;
        if (bPopup) dwStyle |= TBS_NOTICKS;
        // The trackbar class has to be registered before a window of it can be created.
        KelLoadCommonControls(ICC_BAR_CLASSES);
        return KelCreateControlWith<SDKHSliderC>(
            hWnd, wParam, lParam, TRACKBAR_CLASSA, dwStyle,
            [bPopup](SDKHSliderC& c, const CREATESTRUCTA&) { c.FinishCreation(bPopup); });
    });
}
