// The controls that pick, type or move a setting's value among its choices: combo box, list boxes, check
// list, multi list, edit field with its drop button, scroll bars, slider and date-time picker.
#pragma once

#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/kelapi.h"
#include "tags/sdktags.h"
#include "ui/controls/controls.h"
#include "ui/controls/custctrl.h"
#include "ui/dialogs/driverui.h"

// ---- Optional interfaces a setting may offer (found by a type test on the bound setting) ----

// Draws the items of an owner-draw list box; each answers true when it handled the message.
class IDrawItem {
public:
    virtual bool Attach(HWND hList, const CREATESTRUCTA* pCreate) = 0;
    virtual bool Detach() = 0;
    virtual bool MeasureItem(HWND hList, WPARAM wParam, LPARAM lParam) = 0;
    virtual bool DrawItem(HWND hList, WPARAM wParam, LPARAM lParam) = 0;

protected:
    ~IDrawItem() = default;
};

// The date and time a setting shows in a date-time picker; the notifications answer what the control
// answers the system (1: the common procedure decides).
class IDateTimePicker {
public:
    virtual bool GetDateTime(SYSTEMTIME* pTime) = 0;
    virtual bool GetFormat(char* pszFormat /* 128 */) = 0;
    virtual LRESULT OnDateTimeChange(NMHDR* pHeader) = 0;
    virtual LRESULT OnDropDown(NMHDR* pHeader) = 0;
    virtual LRESULT OnCloseUp(NMHDR* pHeader) = 0;

protected:
    ~IDateTimePicker() = default;
};
class IDateTimePickerFormat {
public:
    virtual LRESULT OnFormat(NMHDR* pHeader) = 0;
    virtual LRESULT OnFormatQuery(NMHDR* pHeader) = 0;

protected:
    ~IDateTimePickerFormat() = default;
};
class IDateTimePickerUserString {
public:
    virtual LRESULT OnUserString(NMHDR* pHeader) = 0;

protected:
    ~IDateTimePickerUserString() = default;
};

// ---- Shared pieces ----

// The index of the setting's value among its choices (only the first 63 characters of a text count);
// none when the value is not among them. The edit's form takes a single choice's number and 0 otherwise.
std::optional<int> KelValueIndex(SDKTagBaseC* pTag, std::uint32_t dwMask, bool bEditForm);
// The common controls a class needs, loaded once.
void KelLoadCommonControls(DWORD dwClasses);
// The image lists and the colour dialog of the libraries loaded at run time.
HIMAGELIST KelImageListCreate(int cx, int cy, UINT uFlags, int iInitial, int iGrow);
void KelImageListDestroy(HIMAGELIST hList);
int KelImageListAddMasked(HIMAGELIST hList, HBITMAP hBitmap, COLORREF mask);
int KelImageListCount(HIMAGELIST hList);
void KelImageListDraw(HIMAGELIST hList, int i, HDC hdc, int x, int y);
bool KelChooseColor(CHOOSECOLORA* pChoose);

// Combo box, list box and owner-draw list box: their choices filtered by the window text's filters.
class SDKListCtrlBaseC : public SDKCustCtrlC {
public:
    using SDKCustCtrlC::SDKCustCtrlC;

protected:
    // Whether choice i of n is listed.
    bool Passes(SDKChoiceBaseC& choice, int i, int n);
    // An item's text as shown (with the debug prefix in debug-caption mode), and the text it writes back.
    std::string ShownText(const char* pszText) const;
    static std::string WrittenText(const std::string& shown, bool bDebug);
    // Empties the list and adds the listed choices (CB_ or LB_ messages).
    void Fill(HWND hList, bool bCombo);
    // The first and last choice values as the rebuild rule compares them; true when they changed.
    bool EndsChanged(SDKChoiceBaseC& choice, bool bTextSum);

    std::uint8_t m_bRefreshAllowed = 1;
    std::int32_t m_lFirstSeen = -1, m_lLastSeen = -1;
};

class SDKComboBoxC : public SDKListCtrlBaseC {
public:
    using SDKListCtrlBaseC::SDKListCtrlBaseC;
    void Refresh() override;
    void FinishCreation();
    LRESULT Handle(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam);
    bool IsPickOnly() const { return m_bDropDownList != 0; }
    void SetPickOnly(bool b) { m_bDropDownList = b ? 1 : 0; }

private:
    LRESULT OnCommand(HWND hWnd, WPARAM wParam, LPARAM lParam);
    void FitOuterToInner();
    std::uint8_t m_bDropDownList = 1;
};

class SDKListBoxC : public SDKListCtrlBaseC {
public:
    using SDKListCtrlBaseC::SDKListCtrlBaseC;
    void Refresh() override;
    void FinishCreation();
    LRESULT Handle(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam);

protected:
    void WriteSelection();
    std::uint8_t m_bFirstFillPending = 0;
};

class SDKOwnerDrawListBoxC : public SDKListBoxC {
public:
    using SDKListBoxC::SDKListBoxC;
    void FinishCreation(const CREATESTRUCTA* pCreate);
    LRESULT HandleOwnerDraw(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam);
    IDrawItem* Drawer() const { return dynamic_cast<IDrawItem*>(m_pTag); }
};

// A text setting whose choices name member settings that are on or off, each with a check image.
class SDKCheckListC : public SDKCustCtrlC {
public:
    using SDKCustCtrlC::SDKCustCtrlC;
    ~SDKCheckListC() override;
    void Refresh() override;
    void FinishCreation();
    LRESULT Handle(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam);
    LRESULT ListViewMessage(HWND hList, UINT uMessage, WPARAM wParam, LPARAM lParam);
    void Toggle(int iItem);
    // 0 none, 1 always, 2 grey.
    int DisplayMode() const { return m_iDisplayMode; }
    // The image an item shows (-1: none).
    static int ImageIndex(SDKTagBaseC* pMember);

    struct Item {
        std::string text;
        SDKTagBaseC* pMember;
    };

private:
    void ParseDisplayMode(const char* pszText);
    std::vector<SDKTagBaseC*> Members(std::vector<std::string>* pTexts);
    void Rebuild();
    Item* ItemAt(int i) const;
    void SelectItem(int i);
    void Draw(const DRAWITEMSTRUCT& d);
    void MoveSelection(UINT uKey);
    void MakeImages();

    WNDPROC m_pfnListProc = nullptr;
    std::uint8_t m_bReselecting = 0;
    int m_iSelected = -1;
    std::uint8_t m_bHasFocus = 0;
    int m_iDisplayMode = 1;
    HIMAGELIST m_hImages = nullptr;
    bool m_bImagesTried = false;
    std::string m_Text;
};

// One item per bit of a long setting.
class SDKMultiListBoxC : public SDKCustCtrlC {
public:
    using SDKCustCtrlC::SDKCustCtrlC;
    void Refresh() override;
    void FinishCreation();
    LRESULT Handle(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam);
    // Switches bit i; clearing the last bit is refused when 0 lies outside the setting's range.
    void Toggle(int iItem);

private:
    void RefreshItems();
    void Draw(const DRAWITEMSTRUCT& d);

    std::vector<std::string> m_Shown;
    int m_iSpaceTarget = 0;
};

class SDKEditC : public SDKCustCtrlC {
public:
    using SDKCustCtrlC::SDKCustCtrlC;
    void Refresh() override;
    void ParseText(const char* pszText) override;
    bool ParseProperties(const char* pszFullText) override;
    virtual void ApplyTextLimit(); // 17
    void FinishCreation(const std::string& creationText);
    LRESULT Handle(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam);
    LRESULT EditMessage(HWND hEdit, UINT uMessage, WPARAM wParam, LPARAM lParam);
    bool HasSpin() const { return m_bSpin != 0; }
    bool HasCombo() const { return m_bCombo != 0; }
    bool IsMultiLine() const { return m_bMultiLine != 0; }
    void SetMultiLine(bool b) { m_bMultiLine = b ? 1 : 0; }
    HWND DropButton() const { return m_hDrop; }

private:
    void WriteText(std::size_t cchLimit);
    void SpinStep(int iPosition, int iDelta);
    void WriteChoice(int i);

    std::uint8_t m_bLimit = 0, m_bSpin = 0, m_bCombo = 0;
    std::int32_t m_lLimit = -1;
    HWND m_hUpDown = nullptr;
    HWND m_hDrop = nullptr;
    std::uint8_t m_bChangedBySpin = 0;
    std::int32_t m_lLastWidth = 0;
    std::uint8_t m_bMultiLine = 0;
    WNDPROC m_pfnEditProc = nullptr;
};

// The drop button of an edit: opens a slider on the same setting under the edit.
class SDKEditSliderC : public SDKCustCtrlC {
public:
    using SDKCustCtrlC::SDKCustCtrlC;
    void Refresh() override;
    void Apply() override;
    void FinishCreation(const std::string& creationText);
    void Draw(const DRAWITEMSTRUCT& d);
    HWND Popup() const { return m_hPopup; }
    void PopupGone() { m_hPopup = nullptr; }

private:
    HWND m_hPopup = nullptr;
    std::int32_t m_lThumb = 16;
    std::string m_CreationText;
};

// Horizontal and vertical scroll bars.
class SDKScrollC : public SDKCustCtrlC {
public:
    SDKScrollC(KelDriverUi* pUi, bool bVertical) : SDKCustCtrlC(pUi), m_bVertical(bVertical) {}
    void Refresh() override;
    bool ParseProperties(const char* pszFullText) override;
    void FinishCreation();
    LRESULT Handle(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam);

private:
    void OnScroll(int iCode, int iThumb);
    bool m_bVertical;
    COLORREF m_ScrollColor = CLR_INVALID;
};
class SDKHScrollC : public SDKScrollC {
public:
    explicit SDKHScrollC(KelDriverUi* pUi) : SDKScrollC(pUi, false) {}
};
class SDKVScrollC : public SDKScrollC {
public:
    explicit SDKVScrollC(KelDriverUi* pUi) : SDKScrollC(pUi, true) {}
};

// The slider's tick frequency for '@' ticks over n choices: about k intervals, an even step; 0 (no ticks)
// for k below 1 or fewer than 2 choices.
int KelIntervalTickFrequency(int iChoices, int iIntervals);

class SDKHSliderC : public SDKCustCtrlC {
public:
    using SDKCustCtrlC::SDKCustCtrlC;
    ~SDKHSliderC() override = default;
    void Refresh() override;
    void ParseText(const char* pszText) override;
    bool ParseProperties(const char* pszFullText) override;
    void FinishCreation(bool bPopup);
    LRESULT Handle(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam);
    LRESULT PopupMessage(HWND hTrack, UINT uMessage, WPARAM wParam, LPARAM lParam);
    int TickFrequency() const { return m_iTickFrequency; }
    int PageSize() const { return m_iPageSize; }
    bool IsPopup() const { return m_bPopup; }
    // The label row's height (the letter "M" in the dialog's font) when labelled.
    int LabelHeight() const { return m_bLabel ? m_sizeM.cy : 0; }
    void MeasureLetter(HWND hDialog);

private:
    void OnScroll(int iCode, int iThumb);
    void MakeLabels();
    void MakeTickLabels();
    void PlaceLabels();
    std::string ChoiceTextSaving(int iPosition);
    int ChoiceCount();

    int m_iLineSize = 1;
    int m_iPageSize = 0;      // 0 automatic, -1 from the ticks
    int m_iTickFrequency = 0; // 0 none, -1 automatic
    int m_iThumb = 0;
    bool m_bIntervals = false; // '@' ticks
    int m_iIntervals = 0;
    bool m_bPageFromTicks = false;
    bool m_bLabel = false, m_bLabelTicks = false, m_bLabelMiddle = false;
    bool m_bTop = false;
    bool m_bPopup = false;
    HWND m_hLow = nullptr, m_hHigh = nullptr;
    std::vector<HWND> m_TickLabels;
    SIZE m_sizeM{};
    std::string m_LowText, m_HighText, m_MiddleText;
    WNDPROC m_pfnTrackProc = nullptr;
    // What the window text's numbers gave, used when no property of the same meaning did.
    std::optional<int> m_TextPage, m_TextTicks, m_TextThumb;
};

class SDKDateTimePickerC : public SDKCustCtrlC {
public:
    using SDKCustCtrlC::SDKCustCtrlC;
    void Refresh() override;
    void FinishCreation();
    LRESULT Handle(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam);

private:
    std::string m_Format = "mm/dd/yyyy";
    SYSTEMTIME m_Time{};
};

LRESULT CALLBACK SDKComboBoxWndProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK SDKListBoxWndProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK SDKOwnerDrawListBoxWndProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK SDKCheckListWndProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK SDKMultiListBoxWndProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK SDKEditWndProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK SDKEditSliderWndProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK SDKHScrollWndProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK SDKVScrollWndProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK SDKHSliderWndProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK SDKDateTimePickerWndProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam);

// ---- Creation and push functions shared by the value and action controls ----

// The class procedures' WM_CREATE when the class's last step needs the creation record.
template <class C, class F>
LRESULT KelCreateControlWith(HWND hWnd, WPARAM wParam, LPARAM lParam, const char* pszInnerClass,
                             DWORD dwInnerStyle, F&& finish) {
    C* self = KelBeginCreate<C>(hWnd, lParam, pszInnerClass, dwInnerStyle);
    if (!self || SDKCustCtrlC::DefWndProc(hWnd, WM_CREATE, wParam, lParam) < 0) return -1;
    try {
        finish(*self, *reinterpret_cast<const CREATESTRUCTA*>(lParam));
    } catch (int iCode) {
        self->Ui()->Host().ShowError(iCode);
    }
    return 0;
}

// The class procedure of a control whose object handles its own messages: WM_CREATE runs the creation,
// every later message goes to the object's Handle.
template <class C, class Create>
LRESULT KelClassProc(const char* pszEdge, HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam,
                     Create&& create) {
    return KelWindowBarrier(pszEdge, 0, [&]() -> LRESULT {
        if (uMessage == WM_CREATE) return create();
        auto* self = static_cast<C*>(SDKCustCtrlC::FromWindow(hWnd));
        if (!self) return DefWindowProcA(hWnd, uMessage, wParam, lParam);
        return self->Handle(hWnd, uMessage, wParam, lParam);
    });
}

// The inner control's extended style changed after creation, its frame drawn again.
void KelSetInnerExStyle(HWND hInner, DWORD dwExStyle);
// Whether the focus is in the window or one of its children.
bool KelFocusIn(HWND hWnd);

// A function the module exports for a button or list: the name, else "_" + name + "@8"; null when neither.
using KelPushFunction = std::int32_t(KEL_CALLBACK*)(KelWord pDriver, KelWord hWnd);
KelPushFunction KelFindPushFunction(KelDialogHostI& host, const std::string& name);
// Calls that function with the callback driver and the control's window; nothing when it is not exported.
void KelRunPushFunction(KelDialogHostI& host, const std::string& name, HWND hWnd);
