// The check list (member settings switched on and off, one of them selected), the multi list (one item per
// bit of a setting) and the date-time picker.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/sdkprint.h"
#include "tags/sdkchoic.h"
#include "tags/sdktags.h"
#include "ui/controls/valuectrls.h"

namespace {

// Ties owner-drawn list views and a date-time control to settings: input goes into the setting,
// and Refresh brings the setting's state back to the window. Each window procedure creates an
// inner common control, FinishCreation prepares it, and Handle receives its notifications and
// passes them to Toggle, Draw or the setting itself. In both lists a change is written to the
// setting first and RefreshControls is called afterwards. The check list also subclasses its inner
// list, so that mouse and key input can be filtered before the list view acts on it. While
// m_bReselecting is set, a newly selected row is not written back and Refresh returns at once.
constexpr COLORREF kImageMask = RGB(0, 128, 128); // teal
constexpr int kImageSize = 16;
constexpr int kImageLeft = 2;
// Leaves the 2-pixel margin, the 16-pixel image and a 2-pixel gap before the text: 2 + 16 + 2 =
// 20.
constexpr int kTextLeft = 20;
// Right edge of the click zone, counted from the list's client edge. The test is inclusive, so x
// from 0 to 15 toggles and 16 selects.
constexpr int kCheckImageWidth = 15;
constexpr int kMultiTextLeft = 4;
// One item per bit, bits 0 to 30. Bit 31 stays out because the setting is written as a signed
// 32-bit value.
constexpr int kMaxMultiItems = 31;
constexpr std::size_t kFieldTextLimit = 255;

// A selection change is writing an edited field; a nested one does not write again.
bool g_bItemChanging = false;

// Needs at least two choices. A member with one choice, or with no choice object, counts as fixed:
// Toggle refuses it and ImageIndex gives it images 4 and 5.
bool MemberTwoWay(SDKTagBaseC* pMember) {
    ChoicePtr pChoice = pMember->GetChoice();
    return pChoice && pChoice->GetCount() >= 2;
}

void SetColumnWidth(HWND hList) {
    RECT rc{};
    GetClientRect(hList, &rc);
    SendMessageA(hList, LVM_SETCOLUMNWIDTH, 0, rc.right);
}

// Report view shows rows only when a column exists, so one is inserted without a heading text and
// then widened to the client area by SetColumnWidth.
void MakeReportList(HWND hList) {
    LVCOLUMNA column{};
    column.mask = LVCF_WIDTH;
    SendMessageA(hList, LVM_INSERTCOLUMNA, 0, reinterpret_cast<LPARAM>(&column));
    SendMessageA(hList, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
    KelSetInnerExStyle(hList, WS_EX_CLIENTEDGE | WS_EX_TRANSPARENT);
    SetColumnWidth(hList);
}

// Finds the object through the window property, so the property must be in place for as long as
// this procedure is installed. Without it the message gets default handling and the list's own
// procedure is not reached.
LRESULT CALLBACK CheckListSubclass(HWND hList, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<SDKCheckListC*>(GetPropA(hList, "SDKCheckListC"));
    if (!self) return DefWindowProcA(hList, uMessage, wParam, lParam);
    return KelWindowBarrier("SDKCheckList.List", 0, [&]() -> LRESULT {
        return self->ListViewMessage(hList, uMessage, wParam, lParam);
    });
}

// The text of an "SDKEdit" or an editable "SDKComboBox" written when the focus leaves it for the list.
void WriteFocusedField() {
    HWND hFocus = GetFocus();
    if (!hFocus) return;
    // The focus sits in an inner window, so the search starts at its parent and climbs to the
    // nearest control of either class. In an editable combo box the focused edit is a child of the
    // combo, which makes the wanted window two levels up.
    for (HWND h = GetParent(hFocus); h; h = GetParent(h)) {
        char szClass[32] = "";
        GetClassNameA(h, szClass, sizeof szClass);
        const bool bEdit = std::strcmp(szClass, "SDKEdit") == 0;
        const bool bCombo = std::strcmp(szClass, "SDKComboBox") == 0;
        if (!bEdit && !bCombo) continue;
        SDKCustCtrlC* pControl = SDKCustCtrlC::FromWindow(h);
        if (!pControl || !pControl->Tag()) return;
        // The low two style bits hold the combo type. A drop-down list has no editable text, so
        // there is nothing typed to write.
        if (bCombo && (GetWindowLongA(pControl->Inner(), GWL_STYLE) & 0x3) == CBS_DROPDOWNLIST) return;
        char szText[kFieldTextLimit + 1] = "";
        GetWindowTextA(pControl->Inner(), szText, sizeof szText);
        // May throw an int code. The caller in SDKCheckListC::Handle catches it, so a refused text
        // does not stop the selection change.
        pControl->Tag()->SetFromText(szText, 0);
        return;
    }
}

} // namespace

// ---- Check list ----

SDKCheckListC::~SDKCheckListC() {
    // The image list is used directly by Draw and is not handed to the list view, so this object
    // has to release it.
    if (m_hImages) KelImageListDestroy(m_hImages);
}

// Reads the value between ':' and '>' of the option. An absent option, a missing colon or an
// unknown value leaves m_iDisplayMode as it was. The mode decides in Draw how a selected row looks
// while the list lacks the focus.
void SDKCheckListC::ParseDisplayMode(const char* pszText) {
    const auto group = FindLegacyOption(pszText, "showselalways", 1, ',');
    if (!group) return;
    const std::size_t colon = group->find(':');
    const std::size_t end = group->find('>');
    if (colon == std::string::npos || colon > end) return;
    // For "showselalways:2>" the colon is at 13 and '>' at 15, so one character is taken from
    // position 14: "2". With no '>' the value runs to the end of the text.
    const std::string value = group->substr(colon + 1, end - colon - 1);
    if (value == "0" || KelEqualNoCase(value.c_str(), "false")) {
        m_iDisplayMode = 0;
        SetWindowLongA(m_hInner, GWL_STYLE, GetWindowLongA(m_hInner, GWL_STYLE) & ~LVS_SHOWSELALWAYS);
    } else if (value == "1" || KelEqualNoCase(value.c_str(), "true")) {
        // The list is created with LVS_SHOWSELALWAYS, so only mode 0 has to touch the window
        // style.
        m_iDisplayMode = 1;
    } else if (value == "2" || value == "gray") {
        m_iDisplayMode = 2;
    }
}

void SDKCheckListC::FinishCreation() {
    char szText[256] = "";
    GetWindowTextA(m_hOuter, szText, sizeof szText);
    m_Text = szText;
    ParseDisplayMode(m_Text.c_str());
    MakeReportList(m_hInner);
    // Set before the procedure is swapped, because CheckListSubclass looks the object up on the
    // first message it gets.
    SetPropA(m_hInner, "SDKCheckListC", this);
    m_pfnListProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(m_hInner, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(CheckListSubclass)));
    if (!m_pTag) return;
    SetBothTexts(m_pTag->GetValueText(0, 0));
    if (!m_pTag->IsShown()) ShowBoth(false);
    Refresh();
}

// Resolves each choice text to the tag of the member it names. Empty texts and members the host
// cannot find are skipped in both vectors together, so pTexts[k] belongs to members[k]. A choice
// that is not an SDKChoiceListAsciiC gives an empty result.
std::vector<SDKTagBaseC*> SDKCheckListC::Members(std::vector<std::string>* pTexts) {
    std::vector<SDKTagBaseC*> members;
    ChoicePtr pChoice = m_pTag->GetChoice();
    auto* pList = dynamic_cast<SDKChoiceListAsciiC*>(pChoice.get());
    const int n = pChoice ? pChoice->GetCount() : 0;
    for (int i = 0; i < n; ++i) {
        const char* pszText = pChoice->GetAscii(i);
        if (!pszText || !*pszText || !pList) continue;
        const char* pszMember = nullptr;
        pList->FindItem(pszText, &pszMember);
        SDKTagBaseC* pMember = pszMember ? m_pUi->Host().FindTag(pszMember) : nullptr;
        if (!pMember) continue;
        members.push_back(pMember);
        if (pTexts) pTexts->push_back(KelLocalised(pszText));
    }
    return members;
}

// Returns the Item stored in the row's lParam, or null when there is no such row. The row owns the
// Item: Rebuild and WM_DESTROY delete it, and other callers only borrow it.
SDKCheckListC::Item* SDKCheckListC::ItemAt(int i) const {
    LVITEMA item{};
    item.mask = LVIF_PARAM;
    item.iItem = i;
    if (!SendMessageA(m_hInner, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item))) return nullptr;
    return reinterpret_cast<Item*>(item.lParam);
}

// The list view sends its change notifications to Handle during LVM_SETITEMSTATE, before this
// method returns. Callers that only restore a selection set m_bReselecting around the call;
// MoveSelection leaves it clear so that the setting is written. The selection mark is moved too
// because MoveSelection starts from it.
void SDKCheckListC::SelectItem(int i) {
    LVITEMA state{};
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    state.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageA(m_hInner, LVM_SETITEMSTATE, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&state));
    SendMessageA(m_hInner, LVM_SETSELECTIONMARK, 0, i);
    m_iSelected = i;
}

// Brings the rows in line with the shown members without clearing the list, so surviving rows keep
// their selection. Rows that no longer belong are removed first, then missing ones are inserted in
// member order.
void SDKCheckListC::Rebuild() {
    std::vector<std::string> texts;
    const std::vector<SDKTagBaseC*> members = Members(&texts);
    // Runs from the last row to the first, so that deleting a row does not shift those still to be
    // checked.
    for (int i = static_cast<int>(SendMessageA(m_hInner, LVM_GETITEMCOUNT, 0, 0)) - 1; i >= 0; --i) {
        Item* pItem = ItemAt(i);
        const bool bKeep = pItem && pItem->pMember->IsShown() &&
                           std::find(members.begin(), members.end(), pItem->pMember) != members.end();
        if (bKeep) continue;
        delete pItem;
        SendMessageA(m_hInner, LVM_DELETEITEM, static_cast<WPARAM>(i), 0);
    }
    const char* pszCurrent = m_pTag->GetAscii();
    const std::string current = pszCurrent ? pszCurrent : "";
    // 'at' is the row where the next shown member belongs. With rows A, C and members A, B, C: A
    // matches at 0, B differs from C at 1 and is inserted there, and C, now at 2, matches.
    int at = 0, iCurrent = -1;
    for (std::size_t k = 0; k < members.size(); ++k) {
        SDKTagBaseC* pMember = members[k];
        if (!pMember->IsShown()) continue;
        Item* pThere = ItemAt(at);
        if (!pThere || pThere->pMember != pMember) {
            auto* pItem = new Item{texts[k], pMember};
            LVITEMA item{};
            item.mask = LVIF_TEXT | LVIF_PARAM;
            item.iItem = at;
            item.pszText = const_cast<char*>(pItem->text.c_str());
            item.lParam = reinterpret_cast<LPARAM>(pItem);
            // The row takes over the Item only when the insert succeeds. A negative result means
            // that no row holds the pointer, so it is deleted here.
            if (SendMessageA(m_hInner, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item)) < 0) delete pItem;
        }
        if (texts[k] == current) iCurrent = at;
        ++at;
    }
    // Selects the row of the current value only when nothing is selected, as after a first fill or
    // the removal of the selected row. The flag keeps this from being written back as a user's
    // choice.
    if (iCurrent >= 0 && SendMessageA(m_hInner, LVM_GETSELECTEDCOUNT, 0, 0) == 0) {
        m_bReselecting = 1;
        SelectItem(iCurrent);
        m_bReselecting = 0;
    }
}

void SDKCheckListC::Refresh() {
    if (!m_pTag || m_bReselecting) return;
    try {
        Rebuild();
        if (!m_pTag->IsShown()) {
            if (IsWindowVisible(m_hOuter)) ShowBoth(false);
            ShowCompanions(false);
            return;
        }
        EnableBoth(m_pTag->IsEnabled() && !ScanActive() && !OutOfWindowScope());
        const std::string current = m_pTag->GetAscii();
        const int n = static_cast<int>(SendMessageA(m_hInner, LVM_GETITEMCOUNT, 0, 0));
        for (int i = 0; i < n; ++i) {
            Item* pItem = ItemAt(i);
            // Follows a value that changed elsewhere. The row already remembered in m_iSelected is
            // left alone, which saves needless notifications.
            if (pItem && pItem->text == current && i != m_iSelected) {
                m_bReselecting = 1;
                SelectItem(i);
                m_bReselecting = 0;
            }
        }
        ShowBoth(true);
        ShowCompanions(true);
    } catch (int iCode) {
        // An exception can leave SelectItem with the flag still set. Left that way, later calls to
        // Refresh would return at once and selections would no longer be written.
        m_bReselecting = 0;
        ShowError(iCode);
    }
}

// Flips a member between 0 and 1 if it is an enabled long with at least two choices; otherwise
// nothing happens. Values below 1 become 1 and the rest become 0, so 3 turns into 0 and -1 into 1.
void SDKCheckListC::Toggle(int iItem) {
    Item* pItem = ItemAt(iItem);
    if (!pItem) return;
    SDKTagBaseC* pMember = pItem->pMember;
    if (pMember->GetType() != KEL_TAG_TYPE_LONG || !pMember->IsEnabled() || !MemberTwoWay(pMember)) return;
    pMember->SetLong(0, pMember->GetLong(0) < 1 ? 1 : 0);
    m_pUi->RefreshControls(1);
}

// Index into the image strip, whose order must match: 0 and 1 for a switchable member off and on,
// 2 and 3 for a disabled one, 4 and 5 for a fixed one. "On" means above 0, the same limit that
// Toggle uses. A disabled member shows its disabled value, not its current one.
int SDKCheckListC::ImageIndex(SDKTagBaseC* pMember) {
    if (!pMember->IsEnabled()) return pMember->GetDisabledLong() > 0 ? 3 : 2;
    const bool bOn = pMember->GetLong(0) > 0;
    if (MemberTwoWay(pMember)) return bOn ? 1 : 0;
    return bOn ? 5 : 4;
}

// Called from Draw, so the images are loaded when a row is first painted. The flag is set before
// the attempt, which means a failed load is not repeated on every paint. The host's image library
// is tried first, then the DLL.
void SDKCheckListC::MakeImages() {
    if (m_bImagesTried) return;
    m_bImagesTried = true;
    m_hImages = KelImageListCreate(kImageSize, kImageSize, ILC_COLOR24 | ILC_MASK, 6, 4);
    if (!m_hImages) return;
    HBITMAP hBitmap = nullptr;
    if (HMODULE hLibrary = m_pUi->Host().ImageLibrary())
        hBitmap = static_cast<HBITMAP>(
            LoadImageA(hLibrary, "YR_IDC_IMG_CHECKLIST", IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    if (!hBitmap) {
        if (HMODULE hOld = LoadLibraryExA("yr1.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE)) {
            hBitmap = static_cast<HBITMAP>(
                LoadImageA(hOld, "IDC_IMG_CHECKLIST", IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
            // The bitmap made by LoadImageA does not depend on the module, so the DLL can be
            // released before the bitmap is used.
            FreeLibrary(hOld);
        }
    }
    if (hBitmap) {
        KelImageListAddMasked(m_hImages, hBitmap, kImageMask);
        DeleteObject(hBitmap);
    }
}

void SDKCheckListC::Draw(const DRAWITEMSTRUCT& d) {
    if (!(d.itemAction & ODA_DRAWENTIRE)) return;
    Item* pItem = ItemAt(static_cast<int>(d.itemID));
    if (!pItem) return;
    MakeImages();
    RECT rcClient{};
    GetClientRect(m_hInner, &rcClient);
    const bool bSelected = (d.itemState & ODS_SELECTED) != 0;
    const bool bFocus = GetFocus() == m_hInner;
    const bool bEnabled = pItem->pMember->IsEnabled();
    int iBack = COLOR_WINDOW, iText = bEnabled ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT;
    // A selected row has three looks: highlighted with the focus or in mode 1, button grey without
    // the focus in mode 2, and plain window colour without the focus otherwise.
    if (bSelected && (bFocus || m_iDisplayMode == 1)) {
        iBack = COLOR_HIGHLIGHT;
        iText = COLOR_HIGHLIGHTTEXT;
    } else if (bSelected) {
        iBack = m_iDisplayMode == 2 ? COLOR_BTNFACE : COLOR_WINDOW;
        iText = COLOR_WINDOWTEXT;
    }
    // The whole row from its left: the list's own item rectangle starts at its label.
    RECT rc = d.rcItem;
    // LVM_GETITEMRECT reads the wanted part from the left field on input, so LVIR_BOUNDS goes
    // there before the call. If the call fails, the left edge from the draw request stays.
    RECT rcBounds{LVIR_BOUNDS, 0, 0, 0};
    if (SendMessageA(m_hInner, LVM_GETITEMRECT, d.itemID, reinterpret_cast<LPARAM>(&rcBounds)))
        rc.left = rcBounds.left;
    rc.right = rcClient.right;
    FillRect(d.hDC, &rc, GetSysColorBrush(iBack));
    // An empty image list means that no bitmap could be loaded; the row is then drawn with its
    // text alone. The image is centred: in an 18-pixel row it starts (18 - 16) / 2 = 1 pixel down.
    if (m_hImages && KelImageListCount(m_hImages) > 0)
        KelImageListDraw(m_hImages, ImageIndex(pItem->pMember), d.hDC, rc.left + kImageLeft,
                         rc.top + (rc.bottom - rc.top - kImageSize) / 2);
    RECT rcText = rc;
    rcText.left += kTextLeft;
    SetBkMode(d.hDC, TRANSPARENT);
    SetTextColor(d.hDC, GetSysColor(iText));
    DrawTextA(d.hDC, pItem->text.c_str(), -1, &rcText, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    if ((d.itemState & ODS_FOCUS) && bFocus) DrawFocusRect(d.hDC, &rc);
}

// Moves only to enabled rows. Page Up acts like Home and Page Down like End. With row 1 disabled,
// Down from row 0 goes to row 2. If no enabled row lies that way, the selection stays.
void SDKCheckListC::MoveSelection(UINT uKey) {
    const int n = static_cast<int>(SendMessageA(m_hInner, LVM_GETITEMCOUNT, 0, 0));
    const int iMark = static_cast<int>(SendMessageA(m_hInner, LVM_GETSELECTIONMARK, 0, 0));
    auto enabledAt = [&](int i) {
        Item* p = ItemAt(i);
        return p && p->pMember->IsEnabled();
    };
    int iNew = -1;
    switch (uKey) {
    case VK_SPACE:
        if (iMark >= 0) Toggle(iMark);
        return;
    case VK_PRIOR:
    case VK_HOME:
        for (int i = 0; i < n && iNew < 0; ++i)
            if (enabledAt(i)) iNew = i;
        break;
    case VK_NEXT:
    case VK_END:
        for (int i = n - 1; i >= 0 && iNew < 0; --i)
            if (enabledAt(i)) iNew = i;
        break;
    case VK_UP:
        for (int i = iMark - 1; i >= 0 && iNew < 0; --i)
            if (enabledAt(i)) iNew = i;
        break;
    case VK_DOWN:
        // With no selection mark iMark is -1, so Down starts at row 0. Up would start at -2 and
        // find nothing.
        for (int i = iMark + 1; i < n && iNew < 0; ++i)
            if (enabledAt(i)) iNew = i;
        break;
    default:
        return;
    }
    if (iNew < 0 || iNew == iMark) return;
    // Runs without m_bReselecting, so the LVN_ITEMCHANGED it causes makes Handle store the new
    // row's text in the setting.
    SelectItem(iNew);
    m_pUi->RefreshControls(1);
}

// Returning 0 here keeps a message from the list view; what breaks out of the switch goes on to
// the original procedure.
LRESULT SDKCheckListC::ListViewMessage(HWND hList, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    switch (uMessage) {
    case WM_LBUTTONDOWN: {
        LVHITTESTINFO hit{};
        // The casts to short keep the sign. Client coordinates can be negative, and LOWORD alone
        // would turn -1 into 65535.
        hit.pt = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        const int i = static_cast<int>(SendMessageA(hList, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
        Item* pItem = i >= 0 ? ItemAt(i) : nullptr;
        // Swallowing the click keeps a disabled row from being selected, so the present selection
        // is not disturbed.
        if (pItem && !pItem->pMember->IsEnabled()) return 0;
        // A click on the image switches the member without selecting its row.
        if (pItem && hit.pt.x <= kCheckImageWidth) {
            Toggle(i);
            return 0;
        }
        break;
    }
    case WM_KEYDOWN:
        // These keys are kept from the list view, whose own navigation would also stop on disabled
        // rows.
        if (wParam == VK_SPACE || wParam == VK_PRIOR || wParam == VK_NEXT || wParam == VK_END ||
            wParam == VK_HOME || wParam == VK_UP || wParam == VK_DOWN) {
            MoveSelection(static_cast<UINT>(wParam));
            return 0;
        }
        break;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        m_bHasFocus = uMessage == WM_SETFOCUS ? 1 : 0;
        // Draw picks colours by focus, so the rows must be repainted when it comes or goes.
        InvalidateRect(hList, nullptr, FALSE);
        break;
    default:
        break;
    }
    return CallWindowProcA(m_pfnListProc, hList, uMessage, wParam, lParam);
}

LRESULT SDKCheckListC::Handle(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    switch (uMessage) {
    case WM_NOTIFY: {
        const auto* pHeader = reinterpret_cast<const NMHDR*>(lParam);
        if (!m_pTag || pHeader->hwndFrom != m_hInner)
            return SDKCustCtrlC::DefWndProc(hWnd, uMessage, wParam, lParam);
        // A nonzero answer to LVN_ITEMCHANGING forbids the change, so the selection stays put
        // while the setting is disabled.
        if (!m_pTag->IsEnabled()) return -1;
        const auto* pChange = reinterpret_cast<const NMLISTVIEW*>(lParam);
        try {
            // The selected row is about to lose its selection. Text still being edited in another
            // field is written now, before the new row's LVN_ITEMCHANGED changes this setting. The
            // inner catch makes sure that an int error still clears the flag and moves the focus.
            if (pHeader->code == LVN_ITEMCHANGING && pChange->uNewState == 0 &&
                (pChange->uOldState & LVIS_SELECTED) && !g_bItemChanging) {
                g_bItemChanging = true;
                try {
                    WriteFocusedField();
                } catch (int iCode) {
                    ShowError(iCode);
                }
                g_bItemChanging = false;
                SetFocus(m_hInner);
            } else if (pHeader->code == LVN_ITEMCHANGED && (pChange->uNewState & LVIS_SELECTED) &&
                       !(pChange->uOldState & LVIS_SELECTED) && !m_bReselecting) {
                Item* pItem = ItemAt(pChange->iItem);
                if (pItem && pItem->pMember->IsEnabled()) {
                    m_pTag->SetAscii(pItem->text.c_str());
                    m_iSelected = pChange->iItem;
                    m_pUi->RefreshControls(1);
                } else if (m_iSelected >= 0) {
                    m_bReselecting = 1;
                    SelectItem(m_iSelected);
                    m_bReselecting = 0;
                }
            }
        } catch (int iCode) {
            ShowError(iCode);
        }
        return 0;
    }
    case WM_DRAWITEM:
        Draw(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
        return TRUE;
    case WM_MEASUREITEM: {
        // Rows hold the 16-pixel images.
        auto* pMeasure = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
        // Sets a minimum of 16 + 2 = 18 pixels; a greater height proposed by the list is kept.
        pMeasure->itemHeight = std::max<UINT>(pMeasure->itemHeight, kImageSize + 2);
        return TRUE;
    }
    case WM_LBUTTONDOWN: {
        POINT pt{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        // The point arrives in the outer window's coordinates, while the hit test expects the
        // list's.
        MapWindowPoints(hWnd, m_hInner, &pt, 1);
        LVHITTESTINFO hit{};
        hit.pt = pt;
        const int i =
            static_cast<int>(SendMessageA(m_hInner, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
        if (i >= 0) Toggle(i);
        return 0;
    }
    case WM_SIZE:
        // Goes first because SetColumnWidth reads the list's client size, which has to be the
        // final one by then.
        SDKCustCtrlC::DefWndProc(hWnd, uMessage, wParam, lParam);
        SetColumnWidth(m_hInner);
        return 0;
    // A parent gets WM_DESTROY before its children are destroyed, so the list still answers here.
    // The Items are freed first, while the rows can still supply their pointers, and then the rows
    // are removed.
    case WM_DESTROY: {
        const int n = static_cast<int>(SendMessageA(m_hInner, LVM_GETITEMCOUNT, 0, 0));
        for (int i = 0; i < n; ++i)
            delete ItemAt(i);
        SendMessageA(m_hInner, LVM_DELETEALLITEMS, 0, 0);
        if (m_pfnListProc) {
            // The original procedure goes back before the property is removed, so
            // CheckListSubclass is never installed without its object. Clearing m_pfnListProc
            // marks the subclassing as undone.
            SetWindowLongPtrA(m_hInner, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnListProc));
            RemovePropA(m_hInner, "SDKCheckListC");
            m_pfnListProc = nullptr;
        }
        return SDKCustCtrlC::DefWndProc(hWnd, uMessage, wParam, lParam);
    }
    default:
        return SDKCustCtrlC::DefWndProc(hWnd, uMessage, wParam, lParam);
    }
}

LRESULT CALLBACK SDKCheckListWndProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    return KelClassProc<SDKCheckListC>("SDKCheckList", hWnd, uMessage, wParam, lParam, [&]() -> LRESULT {
        // Registers the list view's window class, which must exist before the inner control can be
        // created.
        KelLoadCommonControls(ICC_LISTVIEW_CLASSES);
        const auto* pCreate = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        // LVS_SINGLESEL keeps one row selected at a time, as Handle expects. LVS_OWNERDRAWFIXED
        // makes the list send WM_DRAWITEM to the outer window, where Draw paints the rows.
        const DWORD dwStyle = static_cast<DWORD>(pCreate->style) | LVS_REPORT | LVS_SINGLESEL |
                              LVS_SHOWSELALWAYS | LVS_OWNERDRAWFIXED | LVS_NOCOLUMNHEADER | LVS_NOSORTHEADER |
                              WS_VSCROLL | WS_CHILD | WS_VISIBLE;
        return KelCreateControl<SDKCheckListC>(hWnd, wParam, lParam, WC_LISTVIEWA, dwStyle);
    });
}

// ---- Multi list ----

void SDKMultiListBoxC::FinishCreation() {
    MakeReportList(m_hInner);
    if (!m_pTag) return;
    SetBothTexts(m_pTag->GetValueText(0, 0));
    if (!m_pTag->IsShown()) ShowBoth(false);
    Refresh();
}

// Collects the texts and refills the list only if they differ from m_Shown, so an ordinary refresh
// keeps the selection and scroll position.
void SDKMultiListBoxC::RefreshItems() {
    std::vector<std::string> texts;
    for (int i = 0; i < kMaxMultiItems; ++i) {
        const char* pszText = nullptr;
        try {
            pszText = m_pTag->GetValueText(i, 0);
        } catch (int) {
            break; // no such element: the list ends here
        }
        // Stops at the first empty text instead of skipping it, so that row i always stands for
        // bit i.
        if (!pszText || !*pszText) break;
        texts.emplace_back(pszText);
    }
    if (texts == m_Shown) return;
    SendMessageA(m_hInner, LVM_DELETEALLITEMS, 0, 0);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        LVITEMA item{};
        item.mask = LVIF_TEXT;
        item.iItem = static_cast<int>(i);
        item.pszText = const_cast<char*>(texts[i].c_str());
        SendMessageA(m_hInner, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
    }
    m_Shown = texts;
    // Fits the column to the longest text, then widens it if it falls short of the outer width
    // less 4. At an outer width of 200, a fitted width of 120 becomes 196, while 250 stays.
    SendMessageA(m_hInner, LVM_SETCOLUMNWIDTH, 0, LVSCW_AUTOSIZE);
    RECT rc{};
    GetClientRect(m_hOuter, &rc);
    const int cxColumn = static_cast<int>(SendMessageA(m_hInner, LVM_GETCOLUMNWIDTH, 0, 0));
    if (cxColumn < rc.right - 4) SendMessageA(m_hInner, LVM_SETCOLUMNWIDTH, 0, rc.right - 4);
}

void SDKMultiListBoxC::Refresh() {
    if (!m_pTag) return;
    try {
        // A false result ends the refresh here, before the rows or the enabled state are touched.
        if (!BeginRefresh()) return;
        ShowBoth(true);
        RefreshItems();
        EnableBoth(m_pTag->IsEnabled() && !ScanActive() && !OutOfWindowScope());
        ShowCompanions(true);
    } catch (int iCode) {
        ShowError(iCode);
    }
}

// Flips the bit of one row. With the setting at 5, row 1 adds bit value 2 and gives 7, while row 2
// removes bit value 4 and gives 1. Rows outside 0 to 30 are ignored.
void SDKMultiListBoxC::Toggle(int iItem) {
    if (iItem < 0 || iItem >= kMaxMultiItems) return;
    const std::uint32_t v = static_cast<std::uint32_t>(m_pTag->GetLong(0));
    const std::uint32_t bit = 1u << iItem;
    std::uint32_t result = v | bit;
    if (v & bit) {
        result = v & ~bit;
        if (result == 0) {
            // 0 is refused when the setting's range does not hold it.
            ChoicePtr pChoice = m_pTag->GetChoice();
            const int n = pChoice ? pChoice->GetCount() : 0;
            // The first and last choices are taken as the ends of the range. For a range of 1 to
            // 7, clearing the last set bit does nothing. Without any choices 0 is accepted.
            if (n > 0 && (pChoice->GetLong(0) > 0 || pChoice->GetLong(n - 1) < 0)) return;
        }
    }
    m_pTag->SetLong(0, static_cast<std::int32_t>(result));
}

void SDKMultiListBoxC::Draw(const DRAWITEMSTRUCT& d) {
    if (!(d.itemAction & ODA_DRAWENTIRE)) return;
    const int i = static_cast<int>(d.itemID);
    if (i < 0 || i >= static_cast<int>(m_Shown.size())) return;
    // The highlight shows the bit in the setting, not the list's selection, so several rows can be
    // highlighted at once. Selection only adds the focus rectangle.
    const bool bSet = (static_cast<std::uint32_t>(m_pTag->GetLong(0)) >> i) & 1u;
    int iBack = COLOR_BTNFACE, iText = COLOR_GRAYTEXT;
    if (m_pTag->IsEnabled()) {
        iBack = bSet ? COLOR_HIGHLIGHT : COLOR_WINDOW;
        iText = bSet ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT;
    }
    RECT rc = d.rcItem;
    FillRect(d.hDC, &rc, GetSysColorBrush(iBack));
    RECT rcText = rc;
    rcText.left += kMultiTextLeft;
    SetBkMode(d.hDC, TRANSPARENT);
    SetTextColor(d.hDC, GetSysColor(iText));
    DrawTextA(d.hDC, m_Shown[static_cast<std::size_t>(i)].c_str(), -1, &rcText,
              DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    if (d.itemState & ODS_SELECTED) {
        DrawFocusRect(d.hDC, &rc);
        // Painting records which row the space bar will toggle; Handle reads it on LVN_KEYDOWN. If
        // several rows are selected, the one painted last counts.
        m_iSpaceTarget = i;
    }
}

LRESULT SDKMultiListBoxC::Handle(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    switch (uMessage) {
    case WM_NOTIFY: {
        const auto* pHeader = reinterpret_cast<const NMHDR*>(lParam);
        if (!m_pTag || pHeader->hwndFrom != m_hInner)
            return SDKCustCtrlC::DefWndProc(hWnd, uMessage, wParam, lParam);
        if (!m_pTag->IsEnabled()) return -1;
        const LRESULT r = SDKCustCtrlC::DefWndProc(hWnd, uMessage, wParam, lParam);
        // The base class sees the notification first, and a nonzero answer from it ends the
        // handling before anything is toggled.
        if (r != 0) return r;
        int iItem = -1;
        if (pHeader->code == NM_CLICK) iItem = reinterpret_cast<const NMITEMACTIVATE*>(lParam)->iItem;
        if (pHeader->code == LVN_KEYDOWN && reinterpret_cast<const NMLVKEYDOWN*>(lParam)->wVKey == VK_SPACE)
            iItem = m_iSpaceTarget;
        // A click beside the rows reports item -1, and other notifications leave iItem at -1.
        if (iItem < 0) return 0;
        try {
            Toggle(iItem);
            m_pUi->RefreshControls(1);
        } catch (int iCode) {
            ShowError(iCode);
        }
        // The list view does not know that a bit changed, so the repaint has to be requested. It
        // also runs after an error, showing the value actually held.
        InvalidateRect(m_hInner, nullptr, FALSE);
        return 0;
    }
    case WM_DRAWITEM:
        Draw(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
        return TRUE;
    case WM_SIZE:
        SDKCustCtrlC::DefWndProc(hWnd, uMessage, wParam, lParam);
        SetColumnWidth(m_hInner);
        return 0;
    default:
        return SDKCustCtrlC::DefWndProc(hWnd, uMessage, wParam, lParam);
    }
}

LRESULT CALLBACK SDKMultiListBoxWndProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    return KelClassProc<SDKMultiListBoxC>(
        "SDKMultiListBox", hWnd, uMessage, wParam, lParam, [&]() -> LRESULT {
            KelLoadCommonControls(ICC_LISTVIEW_CLASSES);
            const auto* pCreate = reinterpret_cast<const CREATESTRUCTA*>(lParam);
            const DWORD dwStyle = static_cast<DWORD>(pCreate->style) | LVS_REPORT | LVS_SHOWSELALWAYS |
                                  LVS_OWNERDRAWFIXED | LVS_NOCOLUMNHEADER | LVS_NOSORTHEADER | WS_VSCROLL |
                                  WS_CHILD | WS_VISIBLE;
            return KelCreateControl<SDKMultiListBoxC>(hWnd, wParam, lParam, WC_LISTVIEWA, dwStyle);
        });
}

// ---- Date-time picker ----

void SDKDateTimePickerC::FinishCreation() {
    SetWindowLongPtrA(m_hInner, GWLP_ID, 0);
    KelSetInnerExStyle(m_hInner, WS_EX_CLIENTEDGE);
    if (!m_pTag) return;
    // The time is set only if the tag implements IDateTimePicker and supplies one. Refresh later
    // updates the format and the window state but does not read the time again.
    if (auto* pPicker = dynamic_cast<IDateTimePicker*>(m_pTag))
        if (pPicker->GetDateTime(&m_Time))
            SendMessageA(m_hInner, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&m_Time));
    if (!m_pTag->IsShown()) ShowBoth(false);
}

void SDKDateTimePickerC::Refresh() {
    if (!m_pTag) return;
    try {
        if (!BeginRefresh()) return;
        if (auto* pPicker = dynamic_cast<IDateTimePicker*>(m_pTag)) {
            // GetFormat is passed no length, so an implementation must stay within 127 characters
            // and the terminator.
            char szFormat[128] = "";
            // The format is sent to the control only when it differs from the last one, which
            // m_Format keeps.
            if (pPicker->GetFormat(szFormat) && m_Format != szFormat) {
                m_Format = szFormat;
                SendMessageA(m_hInner, DTM_SETFORMATA, 0, reinterpret_cast<LPARAM>(m_Format.c_str()));
            }
        }
        ShowBoth(true);
        EnableBoth(m_pTag->IsEnabled() && !ScanActive() && !OutOfWindowScope());
        ShowCompanions(true);
    } catch (int iCode) {
        ShowError(iCode);
    }
}

// Routes the picker's notifications to whichever of three optional interfaces the tag implements.
// A result of 1, also used when the interface is missing, passes the message to the base class;
// another result is returned as the answer.
LRESULT SDKDateTimePickerC::Handle(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    if (uMessage != WM_NOTIFY || !m_pTag) return SDKCustCtrlC::DefWndProc(hWnd, uMessage, wParam, lParam);
    auto* pHeader = reinterpret_cast<NMHDR*>(lParam);
    if (pHeader->hwndFrom != m_hInner) return SDKCustCtrlC::DefWndProc(hWnd, uMessage, wParam, lParam);
    LRESULT r = 1; // 1: the common procedure decides
    try {
        auto* pPicker = dynamic_cast<IDateTimePicker*>(m_pTag);
        auto* pFormat = dynamic_cast<IDateTimePickerFormat*>(m_pTag);
        auto* pUser = dynamic_cast<IDateTimePickerUserString*>(m_pTag);
        switch (pHeader->code) {
        case DTN_DATETIMECHANGE:
            if (pPicker) r = pPicker->OnDateTimeChange(pHeader);
            break;
        // The ANSI and Unicode forms share one handler, which gets the raw header and must check
        // its code to know the text type.
        case DTN_USERSTRINGA:
        case DTN_USERSTRINGW:
            if (pUser) r = pUser->OnUserString(pHeader);
            break;
        case DTN_FORMATA:
        case DTN_FORMATW:
            if (pFormat) r = pFormat->OnFormat(pHeader);
            break;
        case DTN_FORMATQUERYA:
        case DTN_FORMATQUERYW:
            if (pFormat) r = pFormat->OnFormatQuery(pHeader);
            break;
        case DTN_DROPDOWN:
            if (pPicker) r = pPicker->OnDropDown(pHeader);
            break;
        case DTN_CLOSEUP:
            if (pPicker) r = pPicker->OnCloseUp(pHeader);
            break;
        default:
            break;
        }
    } catch (int iCode) {
        ShowError(iCode);
        // After an error the base class is not called for this notification.
        return 0;
    }
    return r == 1 ? SDKCustCtrlC::DefWndProc(hWnd, uMessage, wParam, lParam) : r;
}

LRESULT CALLBACK SDKDateTimePickerWndProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    return KelClassProc<SDKDateTimePickerC>(
        "SDKDateTimePicker", hWnd, uMessage, wParam, lParam, [&]() -> LRESULT {
            KelLoadCommonControls(ICC_DATE_CLASSES);
            const auto* pCreate = reinterpret_cast<const CREATESTRUCTA*>(lParam);
            // DTS_APPCANPARSE lets the user type free text, which the control reports through
            // DTN_USERSTRING for Handle to pass on.
            const DWORD dwStyle =
                static_cast<DWORD>(pCreate->style) | WS_CHILD | WS_VISIBLE | WS_TABSTOP | DTS_APPCANPARSE;
            return KelCreateControl<SDKDateTimePickerC>(hWnd, wParam, lParam, DATETIMEPICK_CLASSA, dwStyle);
        });
}
