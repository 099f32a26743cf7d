// The sheet runner, its page procedure and its subclassed frame. One sheet is open at a time: its state is
// module-wide.
#include "ui/dialogs/propsheet.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/sdkprint.h"
#include "base/toolkit.h"
#include "base/winkit.h"
#include "tags/sdktags.h"
#include "ui/controls/custctrl.h"
#include "ui/controls/panel.h"
#include "ui/dialogs/dialoghost.h"
#include "ui/dialogs/driverui.h"
#include "ui/dialogs/sheetlayout.h"

namespace {

// Runs one tabbed property sheet at a time, modal or modeless, built from dialog templates named
// in a page list. RunPropertySheet fills a SheetState, hands comctl32 page records that point into
// it, and flushes or restores the host's tags when the sheet ends. PropertySheetCallback
// subclasses the frame, so FrameMessage sees OK and Cancel first and collects vetoes in dwVeto,
// which OnPageNotify then turns into answers to the sheet's own notifications. Page and sheet
// events go to functions exported by the host's module, looked up by name. The rest translates
// texts and fonts and rescales dialogs to a changed font.
constexpr const char* kNoDevices = "no devices found";
constexpr const char* kSimulatedSuffix = " <Simulated>";
constexpr std::size_t kScannerIdLimit = 64;
// High bit of dwVeto. The low bits carry a page index, so a veto by page 0 is 0x8000 and still
// counts as non-zero.
constexpr DWORD kVetoed = 0x8000;
constexpr UINT kQuerySiblings = PSM_QUERYSIBLINGS; // 1132
constexpr DWORD kDefaultHelpId = 1048836;
constexpr DWORD kCopyHelpId = 1048837;
constexpr std::uint32_t kHelpHtml = 0x20;
constexpr std::uint32_t kHelpNotHtml = 0x40;
constexpr const char* kMainPages = "main";

// One tab. The page records keep raw pointers into these strings, so neither the strings nor the
// vector holding them may change once the records are built.
struct SheetPage {
    std::string templateName; // as shown: "%s_%d" when the model has its own
    std::string title;
    std::string helpKey;
};

// Everything one open sheet needs. It lives on the heap from RunPropertySheet until FreeSheet,
// because a modeless sheet outlasts the call that opened it.
struct SheetState {
    KelDriverUi* pUi = nullptr;
    // For a modeless sheet this holds an SDKModelessDlgParamsC. The static_casts to that type
    // elsewhere are valid only after bModeless has been checked.
    std::unique_ptr<SDKDlgParamsC> pRecord;
    std::uint32_t dwFlags = 0;
    bool bModeless = false;
    // Belongs to the caller and is not freed here. A modeless sheet sets its hWindow on opening
    // and clears it again on ending.
    KelDialogInfo* pInfo = nullptr;
    std::vector<SheetPage> pages;
    // Parallel to pages: records[i] describes pages[i], so an index found in one is used in the
    // other.
    std::vector<KelPropSheetPage> records;
    PROPSHEETHEADERA header{};
    std::string caption;
    // Counts up with each page's WM_INITDIALOG and down as each page answers kQuerySiblings while
    // the frame is being destroyed.
    int iInitialisedPages = 0;
    HWND hFrame = nullptr;
    HWND hDefault = nullptr, hCopy = nullptr;
    // The frame's procedure before subclassing. While it is null, PropertySheetFrameProc falls
    // back to DefWindowProcA.
    WNDPROC pfnPreviousFrame = nullptr;
    bool bHelpOn = false;
    std::uint32_t dwHelpFlags = 0;
    bool bFirstPage = true;
    // Written by FrameMessage before the sheet's own procedure sees the command, then read by the
    // pages in PSN_APPLY and PSN_QUERYCANCEL. Zero lets the sheet end.
    DWORD dwVeto = 0;
    bool bSheetDefault = true;
    // Set once DialogOpened has run, so FreeSheet calls DialogClosed only for a sheet that was
    // counted.
    bool bCounted = false;
    bool bTagsSaved = false;
    std::vector<KelGdiObject> fonts;
};

// The owning pointer, though a raw one: FreeSheet is where it is deleted. Null means no sheet is
// open, and the window procedures test it before touching any state.
SheetState* g_pSheet = nullptr;
std::uint32_t g_dwSheetOpen = 0; // bit 0: the sheet-open callback ran
// Tab that was selected at the last OK. It survives the sheet and becomes the next sheet's start
// page, whichever pages that sheet has.
int g_iRememberedPage = 0;
KelPanelList g_Panels;
HWND g_hRightMost = nullptr, g_hBottomMost = nullptr;

KelDialogHostI& Host() { return g_pSheet->pUi->Host(); }

std::string ClassOf(HWND hWnd) {
    char sz[128] = "";
    GetClassNameA(hWnd, sz, sizeof sz);
    return sz;
}

// "%s_%s" then "_%s_%s@8", with the log line the sheets write.
std::int32_t CallSheetCallback(const std::string& name, const char* pszEvent, HWND hWnd) {
    // With name "main" and event "activate" the exports tried are "main_activate" and
    // "_main_activate@8", the second being the stdcall decoration for eight bytes of arguments. A
    // missing export answers 0, which callers read as no objection.
    if (!g_pSheet || name.empty() || !pszEvent || !*pszEvent) return 0;
    std::int32_t lResult = 0;
    const std::string suffix = std::string("_") + pszEvent;
    HINSTANCE hModule = Host().ModuleInstance();
    const std::string plain = name + suffix, decorated = "_" + name + suffix + "@8";
    // Checked before logging, so the log names only callbacks that exist.
    if (!GetProcAddress(hModule, plain.c_str()) && !GetProcAddress(hModule, decorated.c_str())) return 0;
    LogPrintfDefault("Calling %s when m_bDriverStarted is %s\n", name.c_str(),
                     Host().IsDriverStarted() ? "true" : "false");
    CallDialogCallback(g_pSheet->pUi, name, suffix.c_str(), hWnd, &lResult);
    return lResult;
}

// "OnSDKDialog" + event: "%s%s" then "_%s%s@8".
std::int32_t CallSheetEvent(const char* pszEvent, HWND hWnd) {
    if (!g_pSheet) return 0;
    HINSTANCE hModule = Host().ModuleInstance();
    const std::string plain = std::string(KEL_SHEET_CALLBACK) + pszEvent;
    const std::string decorated = "_" + plain + "@8";
    if (!GetProcAddress(hModule, plain.c_str()) && !GetProcAddress(hModule, decorated.c_str())) return 0;
    LogPrintfDefault("Calling %s when m_bDriverStarted is %s\n", KEL_SHEET_CALLBACK,
                     Host().IsDriverStarted() ? "true" : "false");
    std::int32_t lResult = 0;
    CallDialogCallback(g_pSheet->pUi, KEL_SHEET_CALLBACK, pszEvent, hWnd, &lResult);
    return lResult;
}

HWND TabOf(HWND hFrame) {
    return hFrame ? reinterpret_cast<HWND>(SendMessageA(hFrame, PSM_GETTABCONTROL, 0, 0)) : nullptr;
}

// Gives -1 when there is no sheet, no frame or no tab control; callers must test or clamp it
// before using it as an index.
int CurrentTab() {
    if (!g_pSheet || !g_pSheet->hFrame) return -1;
    HWND hTab = TabOf(g_pSheet->hFrame);
    return hTab ? static_cast<int>(SendMessageA(hTab, TCM_GETCURSEL, 0, 0)) : -1;
}

// Relies on the tabs standing in the order of the pages vector. The pointer is good only while the
// sheet's state lives.
const SheetPage* CurrentPage() {
    const int i = CurrentTab();
    if (!g_pSheet || i < 0 || i >= static_cast<int>(g_pSheet->pages.size())) return nullptr;
    return &g_pSheet->pages[static_cast<std::size_t>(i)];
}

HWND CurrentPageWindow() {
    return g_pSheet && g_pSheet->hFrame
               ? reinterpret_cast<HWND>(SendMessageA(g_pSheet->hFrame, PSM_GETCURRENTPAGEHWND, 0, 0))
               : nullptr;
}

// Replaces only the first "%1" or "%s". With the scanner id "A1", "Setup %s now" becomes "Setup A1
// now". Any other letter after the percent sign, or a percent sign at the very end, leaves the
// caption as it is.
std::string ReplaceCaption(KelDialogHostI& host, const std::string& caption) {
    const std::size_t at = caption.find('%');
    if (at == std::string::npos || at + 1 >= caption.size()) return caption;
    std::string value;
    if (caption[at + 1] == '1') {
        if (SDKTagBaseC* pConfig = host.FindTag("Config_1")) {
            pConfig->BeforeHostQuery();
            value = pConfig->GetValueText(0, 0);
        }
        // When the configuration text says there are no devices, the scanner id plus the suffix
        // stands in for it. A missing ScannerID tag leaves just the suffix.
        if (KelEqualNoCase(value.c_str(), kNoDevices)) {
            SDKTagBaseC* pId = host.FindTag("ScannerID");
            value = std::string(pId ? pId->GetValueText(0, 0) : "") + kSimulatedSuffix;
        }
    } else if (caption[at + 1] == 's') {
        if (SDKTagBaseC* pId = host.FindTag("ScannerID")) value = pId->GetValueText(0, 0);
        // The length limit applies to the "%s" form only; the "%1" form is inserted at full
        // length.
        if (value.size() > kScannerIdLimit) value.resize(kScannerIdLimit);
    } else {
        return caption;
    }
    // The value is text, never a format.
    return caption.substr(0, at) + value + caption.substr(at + 2);
}

void ForgetButtons() {
    if (!g_pSheet) return;
    g_pSheet->hDefault = nullptr;
    g_pSheet->hCopy = nullptr;
}

// The high bit means the key is down at this moment, whatever the message queue has processed so
// far.
bool ShiftDown() { return (GetAsyncKeyState(VK_SHIFT) & 0x8000) != 0; }

// A dialog procedure can't return a notification's answer directly: it stores it here and returns
// TRUE, and the dialog manager passes the stored value on.
void SetResult(HWND hPage, LRESULT r) { SetWindowLongPtrA(hPage, DWLP_MSGRESULT, r); }

// ---- Pages ----

void CreateSheetButtons(HWND hFrame) {
    SheetState& s = *g_pSheet;
    HWND hOk = GetDlgItem(hFrame, IDOK);
    HWND hCancel = GetDlgItem(hFrame, IDCANCEL);
    HWND hApply = GetDlgItem(hFrame, KEL_SHEET_APPLY_ID);
    if (!hOk || !hCancel) return;
    RECT ok{}, cancel{}, apply{};
    GetWindowRect(hOk, &ok);
    GetWindowRect(hCancel, &cancel);
    // GetWindowRect gives screen coordinates, while CreateWindowExA wants the child's position in
    // the frame's client area. The count of 2 converts both corners of the RECT.
    MapWindowPoints(nullptr, hFrame, reinterpret_cast<POINT*>(&ok), 2);
    MapWindowPoints(nullptr, hFrame, reinterpret_cast<POINT*>(&cancel), 2);
    if (hApply) {
        GetWindowRect(hApply, &apply);
        MapWindowPoints(nullptr, hFrame, reinterpret_cast<POINT*>(&apply), 2);
    } else {
        apply = cancel;
    }
    // Size and spacing are copied from the sheet's own buttons. With OK from 100 to 175 and Cancel
    // starting at 181, cx is 75 and the gap 6, so each further button lands 81 to the right of the
    // one before.
    const int gap = cancel.left - ok.right;
    const int cx = ok.right - ok.left, cy = ok.bottom - ok.top;
    int x = apply.left;
    HFONT hFont = reinterpret_cast<HFONT>(SendMessageA(hFrame, WM_GETFONT, 0, 0));
    auto make = [&](int iId, const char* pszText, DWORD dwHelpId) {
        HWND h = CreateWindowExA(0, "BUTTON", pszText, WS_CHILD | WS_VISIBLE | WS_GROUP | WS_TABSTOP, x,
                                 ok.top, cx, cy, hFrame, reinterpret_cast<HMENU>(static_cast<INT_PTR>(iId)),
                                 Host().ModuleInstance(), nullptr);
        // A failed button returns null without moving x, so the next one takes its place.
        if (!h) return h;
        SendMessageA(h, WM_SETFONT, reinterpret_cast<WPARAM>(hFont), 0);
        SetWindowContextHelpId(h, dwHelpId);
        x += cx + gap;
        return h;
    };
    // Looking the id up first keeps a second button with the same id from being made. Texts are
    // created in English here; OnPageInit translates them afterwards through LocalizeSheet.
    if (!(s.dwFlags & KEL_SHEET_NO_DEFAULT) && !GetDlgItem(hFrame, KEL_SHEET_DEFAULT_ID))
        s.hDefault = make(KEL_SHEET_DEFAULT_ID, "Default", kDefaultHelpId);
    if ((s.dwFlags & KEL_SHEET_COPY) && !GetDlgItem(hFrame, KEL_SHEET_COPY_ID))
        s.hCopy = make(KEL_SHEET_COPY_ID, "Copy", kCopyHelpId);
}

void RefontPanels(HWND hFrame, HWND hPage);

// Runs once per page, when the sheet first creates it. Work on the frame itself happens only for
// the first page, guarded by bFirstPage and by bit 0 of g_dwSheetOpen.
BOOL OnPageInit(HWND hPage, const PROPSHEETPAGEA* pPage) {
    SheetState& s = *g_pSheet;
    KelDialogHostI& host = Host();
    ++s.iInitialisedPages;
    LogPrintfDefault("PropertySheet_PageProc(WM_INITDIALOG #%d)\n", s.iInitialisedPages);
    // pPage->lParam is the dialog record that RunPropertySheet put into every page record. The
    // help handling later tests this slot for non-zero.
    SetWindowLongPtrA(hPage, DWLP_USER, pPage ? pPage->lParam : 0);
    LocalizationScope scope(host.Localization());
    HWND hFrame = GetParent(hPage);
    // Pages are direct children of the frame, so the parent is the sheet window. The host is told
    // as well; after a modal sheet RunPropertySheet gives it back its former dialog window.
    s.hFrame = hFrame;
    host.SetDialogWindow(hFrame);
    // The bit is set before the call, so pages created during the callback don't raise "Open"
    // again. It is cleared when a sheet ends, which lets the next sheet raise it anew.
    if (!(g_dwSheetOpen & 1)) {
        g_dwSheetOpen |= 1;
        CallSheetEvent("Open", hFrame);
    }
    LocalizeDialogTree(hPage);
    CSheetLayout& layout = KelSheetLayout();
    if (!layout.IsAttached()) layout.Attach(hFrame);
    if (s.bFirstPage) {
        s.bFirstPage = false;
        CreateSheetButtons(hFrame);
        if (s.hDefault && s.hCopy) {
            // Z-order decides tab order among siblings: this puts Default straight after the page
            // and Copy straight after Default.
            SetWindowPos(s.hDefault, hPage, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
            SetWindowPos(s.hCopy, s.hDefault, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        }
        // Panels requested through AddPanel must be in the list by now; the "Open" callback above
        // is the last event raised before this point. LocalizeSheet follows the buttons and panels
        // so that it finds their texts too.
        layout.BuildPanels(&host, g_Panels);
        LocalizeSheet(hFrame);
        if (g_Panels.Count() > 0) RefontPanels(hFrame, hPage);
    }
    layout.FitToPage(hPage);
    // Emptied at every page's start, but only after the first page has built the panels and tested
    // the count. A request that arrives later is dropped here when the next page starts.
    g_Panels.Clear();
    layout.SizeSheetButtons();
    layout.SetButtonIds(host.GetSheetButtonIds());
    layout.RecalcLayout();
    // Finds the page by the address of its help key, not by its text, so pages with equal keys
    // stay distinct. No match gives records.size(), and the check below then skips the "start"
    // callback.
    const int iPage =
        static_cast<int>(std::find_if(s.records.begin(), s.records.end(),
                                      [&](const KelPropSheetPage& r) {
                                          // Each page's help key is a text of its own.
                                          return pPage && r.pszHeaderTitle == pPage->pszHeaderTitle;
                                      }) -
                         s.records.begin());
    if (iPage < static_cast<int>(s.pages.size()))
        CallSheetCallback(s.pages[static_cast<std::size_t>(iPage)].templateName, "start", hPage);
    return FALSE;
}

LRESULT OnPageNotify(HWND hPage, const NMHDR* pHeader) {
    SheetState& s = *g_pSheet;
    // Fills in the frame if a notification arrives before anything else has recorded it.
    if (!s.hFrame && pHeader->hwndFrom) s.hFrame = pHeader->hwndFrom;
    KelDialogHostI& host = Host();
    const SheetPage* pPage = CurrentPage();
    const std::string name = pPage ? pPage->templateName : std::string();
    switch (pHeader->code) {
    case PSN_SETACTIVE: {
        // Reset first, because the host and the "activate" callback may call
        // KelDisableSheetDefault. The Default button takes the outcome only after both have run,
        // so each page decides afresh.
        s.bSheetDefault = true;
        host.OnPropertyPageActivate(hPage, name.c_str());
        CallSheetCallback(name, "activate", hPage);
        if (HWND hDefault = GetDlgItem(s.hFrame, KEL_SHEET_DEFAULT_ID))
            EnableWindow(hDefault, s.bSheetDefault);
        SetResult(hPage, 0);
        s.pUi->RefreshControls(1);
        return TRUE;
    }
    case PSN_KILLACTIVE: {
        // A control that keeps typed text stores it when it loses the focus.
        HWND hFocus = GetFocus();
        // Sends the focus to the tab control and straight back, which makes the focused control go
        // through a focus loss before the host and the callback look at its value.
        if (HWND hTab = TabOf(s.hFrame)) SetFocus(hTab);
        if (hFocus) SetFocus(hFocus);
        host.OnPropertyPageKillActive(hPage, name.c_str());
        // TRUE keeps the page active, so a non-zero answer from the "killactive" callback stops
        // the switch to another tab.
        SetResult(hPage, CallSheetCallback(name, "killactive", hPage) != 0 ? TRUE : FALSE);
        return TRUE;
    }
    case PSN_APPLY: {
        // FrameMessage has already run the exit callbacks by the time the sheet sends this. The
        // veto is applied here, by refusing the apply, which keeps the sheet open.
        if (s.dwVeto & kVetoed) {
            SetResult(hPage, PSNRET_INVALID_NOCHANGEPAGE);
            return TRUE;
        }
        // A modal sheet just agrees; RunPropertySheet flushes the tags once the sheet function has
        // returned.
        if (!s.bModeless) {
            SetResult(hPage, PSNRET_NOERROR);
            ForgetButtons();
            return TRUE;
        }
        auto& record = static_cast<SDKModelessDlgParamsC&>(*s.pRecord);
        // iTagsSaved starts at 1 when the tags were saved. The first apply takes it to 0 and
        // flushes, so a second apply, a later cancel or the frame's end neither flushes nor
        // restores again.
        if (record.iTagsSaved > 0) {
            --record.iTagsSaved;
            host.FlushAllTags();
        }
        if (s.pInfo) {
            // Cleared ahead of pfnOk, so that callback already sees no window for a sheet that is
            // about to close.
            if (s.pInfo->lCloseOnOk) s.pInfo->hWindow = nullptr;
            if (s.pInfo->pfnOk && s.pInfo->pfnOk(s.pInfo) < 0) s.pUi->EndDialogCleanup(&record, true);
        }
        s.pUi->RefreshControls(1);
        // Refusing on purpose: a modeless sheet is not closed by the sheet's own OK handling.
        // FrameMessage destroys the frame itself when lCloseOnOk is set.
        SetResult(hPage, PSNRET_INVALID_NOCHANGEPAGE);
        return TRUE;
    }
    case PSN_QUERYCANCEL: {
        // For this notification TRUE means don't cancel.
        if (s.dwVeto & kVetoed) {
            SetResult(hPage, TRUE);
            return TRUE;
        }
        if (s.bModeless) {
            auto& record = static_cast<SDKModelessDlgParamsC&>(*s.pRecord);
            // Cancel restores the saved values only if no apply has used up the count before.
            if (record.iTagsSaved > 0) {
                --record.iTagsSaved;
                host.RestoreAllTags();
            }
            if (s.pInfo && s.pInfo->pfnCancel && s.pInfo->pfnCancel(s.pInfo) < 0)
                s.pUi->EndDialogCleanup(&record, true);
            // Copied out because DestroyWindow below sends WM_NCDESTROY, on which
            // PropertySheetFrameProc frees the whole state. The result, pInfo and the button
            // handles must be dealt with before that, and s must not be touched after it.
            HWND hFrame = s.hFrame;
            if (s.pInfo) s.pInfo->hWindow = nullptr;
            s.pUi->RefreshControls(1);
            SetResult(hPage, FALSE);
            ForgetButtons();
            PostMessageA(hFrame, WM_CLOSE, 0, 0);
            DestroyWindow(hFrame);
            return TRUE;
        }
        SetResult(hPage, FALSE);
        ForgetButtons();
        return TRUE;
    }
    default:
        return FALSE;
    }
}

INT_PTR PageMessage(HWND hPage, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    SheetState& s = *g_pSheet;
    switch (uMessage) {
    case WM_INITDIALOG:
        return OnPageInit(hPage, reinterpret_cast<const PROPSHEETPAGEA*>(lParam));
    case WM_NOTIFY:
        return OnPageNotify(hPage, reinterpret_cast<const NMHDR*>(lParam));
    case WM_SIZE:
        KelSheetLayout().FitToPage(hPage);
        return FALSE;
    case WM_SHOWWINDOW:
        KelSheetLayout().MarkPanelsShown();
        return FALSE;
    case WM_COMMAND:
        // A command from one of the custom controls is handed back to that control with empty
        // parameters, so it handles its own event. Menu commands and ordinary controls go through
        // RouteCommand.
        if (HWND hControl = reinterpret_cast<HWND>(lParam); hControl && SDKCustCtrlC::FromWindow(hControl))
            SendMessageA(hControl, WM_COMMAND, 0, 0);
        else
            RouteCommand(s.pUi, wParam, hPage);
        SetResult(hPage, 0);
        return TRUE;
    case WM_HELP:
    case WM_CONTEXTMENU:
        if (s.bHelpOn) {
            if (s.dwHelpFlags & kHelpNotHtml)
                Host().OnHelp(GetWindowLongPtrA(hPage, DWLP_USER) ? hPage : GetParent(hPage), uMessage,
                              wParam, lParam);
            else if (const SheetPage* pPage = CurrentPage())
                Host().ShowDialogHelp(nullptr, pPage->helpKey.c_str());
        }
        // Answered even with help switched off, so the message is not passed on to default
        // handling.
        return TRUE;
    case kQuerySiblings:
        if (s.iInitialisedPages > 0) --s.iInitialisedPages;
        // The sheet passes this message from page to page until one answers non-zero; 0 lets it
        // reach every page, so each one is counted down.
        SetResult(hPage, 0);
        return TRUE;
    default:
        return FALSE;
    }
}

INT_PTR CALLBACK PropertySheet_PageProc(HWND hPage, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    // Messages that arrive before or after the sheet's state exists get default handling.
    if (!g_pSheet) return FALSE;
    INT_PTR result = FALSE;
    KelBarrier("PropertySheet_PageProc", [&]() -> KelResult {
        try {
            result = PageMessage(hPage, uMessage, wParam, lParam);
        } catch (int iCode) {
            // Tested again because the message that threw may itself have ended a modeless sheet.
            if (g_pSheet) Host().ShowError(iCode);
            result = FALSE;
        }
        return 0;
    });
    return result;
}

// ---- The frame ----

LRESULT FrameMessage(HWND hFrame, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    SheetState& s = *g_pSheet;
    // Kept in a local so the calls at the end don't depend on s still being alive.
    WNDPROC pfnPrevious = s.pfnPreviousFrame;
    const int cPages = static_cast<int>(s.pages.size());
    // Asks every page even after one has objected. The last objector wins: if pages 1 and 3 return
    // non-zero, dwVeto ends as 0x8003.
    auto exitAll = [&](const char* pszEvent) {
        for (int i = 0; i < cPages; ++i)
            if (CallSheetCallback(s.pages[static_cast<std::size_t>(i)].templateName, pszEvent, nullptr) != 0)
                s.dwVeto = kVetoed | static_cast<DWORD>(i);
    };
    bool bHandled = false;
    HCURSOR hOldCursor = nullptr;
    int iNotice = 0;
    if (uMessage == WM_COMMAND && LOWORD(wParam) == IDOK) {
        hOldCursor = SetCursor(LoadCursorA(nullptr, MAKEINTRESOURCEA(32514)));
        s.dwVeto = 0;
        exitAll("exit");
        // Remembered on OK only, even if the OK is then vetoed. The -1 of a missing tab control
        // becomes 0.
        g_iRememberedPage = std::max(0, CurrentTab());
        // An objection from the sheet-wide "Close" callback is recorded as the page count, one
        // past the last page: 0x8003 for three pages. It overwrites a page's veto.
        if (CallSheetEvent("Close", hFrame) != 0) s.dwVeto = kVetoed | static_cast<DWORD>(cPages);
        iNotice = KEL_SHEET_NOTICE_OK;
        bHandled = true;
    } else if (uMessage == WM_COMMAND && LOWORD(wParam) == IDCANCEL) {
        hOldCursor = SetCursor(LoadCursorA(nullptr, MAKEINTRESOURCEA(32514)));
        s.dwVeto = 0;
        exitAll("exitcancel");
        if (CallSheetEvent("Cancel", hFrame) != 0)
            s.dwVeto = kVetoed | static_cast<DWORD>(std::max(0, CurrentTab()));
        iNotice = KEL_SHEET_NOTICE_CANCEL;
        bHandled = true;
    } else if (uMessage == WM_COMMAND && LOWORD(wParam) == KEL_SHEET_DEFAULT_ID) {
        if (const SheetPage* pPage = CurrentPage())
            Host().OnSheetDefault(CurrentPageWindow(), pPage->templateName.c_str());
        s.dwVeto = 0;
        bHandled = true;
    } else if (uMessage == WM_COMMAND && LOWORD(wParam) == KEL_SHEET_COPY_ID) {
        if (const SheetPage* pPage = CurrentPage())
            Host().OnSheetCopy(CurrentPageWindow(), pPage->templateName.c_str());
        s.dwVeto = 0;
        bHandled = true;
    } else if (uMessage == WM_COMMAND && LOWORD(wParam) == KEL_SHEET_HELP_ID) {
        if (const SheetPage* pPage = CurrentPage()) Host().ShowDialogHelp(nullptr, pPage->helpKey.c_str());
        s.dwVeto = 0;
        bHandled = true;
    } else if (uMessage == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_CLOSE) {
        hOldCursor = SetCursor(LoadCursorA(nullptr, MAKEINTRESOURCEA(32514)));
        s.dwVeto = 0;
        exitAll("exitcancel");
        bHandled = true;
    }
    if (bHandled) {
        // Shift overrides a veto.
        if (s.dwVeto && ShiftDown()) s.dwVeto = 0;
        // The host hears of an end only when the sheet really ends.
        if (iNotice && !s.dwVeto) {
            // Lets the next sheet raise its "Open" event.
            g_dwSheetOpen &= ~1u;
            Host().NotifySheet(iNotice);
        }
        if (hOldCursor) SetCursor(hOldCursor);
        if (iNotice == KEL_SHEET_NOTICE_OK && s.bModeless && !s.dwVeto && s.pInfo && s.pInfo->lCloseOnOk) {
            // The sheet's own handling must come first, as it sends PSN_APPLY to the pages.
            // DestroyWindow then frees the state, so nothing after it may use s; the answer waits
            // in a local.
            const LRESULT r = CallWindowProcA(pfnPrevious, hFrame, uMessage, wParam, lParam);
            DestroyWindow(hFrame);
            return r;
        }
        // Called after a veto too: the sheet goes on to ask its pages, and they refuse by reading
        // dwVeto.
        return CallWindowProcA(pfnPrevious, hFrame, uMessage, wParam, lParam);
    }
    switch (uMessage) {
    case WM_SETCURSOR:
        if (LOWORD(lParam) == HTNOWHERE &&
            (HIWORD(lParam) == WM_LBUTTONDOWN || HIWORD(lParam) == WM_RBUTTONDOWN) &&
            GetActiveWindow() != hFrame)
            SetActiveWindow(hFrame);
        break;
    case WM_HELP:
    case WM_CONTEXTMENU:
        if (s.bHelpOn) {
            if (s.dwHelpFlags & kHelpNotHtml)
                Host().OnHelp(GetWindowLongPtrA(hFrame, DWLP_USER) ? hFrame : GetParent(hFrame), uMessage,
                              wParam, lParam);
            else if (const SheetPage* pPage = CurrentPage())
                Host().ShowDialogHelp(nullptr, pPage->helpKey.c_str());
        }
        return 1;
    case WM_DESTROY:
        Host().OnSheetDestroy();
        // WM_DESTROY reaches the frame while its child pages still exist, so each can still answer
        // and lower iInitialisedPages.
        SendMessageA(hFrame, kQuerySiblings, 2, 0);
        break;
    default:
        break;
    }
    return CallWindowProcA(pfnPrevious, hFrame, uMessage, wParam, lParam);
}

void EndModelessSheet();

LRESULT CALLBACK PropertySheetFrameProc(HWND hFrame, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    if (!g_pSheet || !g_pSheet->pfnPreviousFrame) return DefWindowProcA(hFrame, uMessage, wParam, lParam);
    // Saved ahead of the call, since the catch block needs it even if the state has gone by then.
    WNDPROC pfnPrevious = g_pSheet->pfnPreviousFrame;
    LRESULT result = 0;
    const KelResult code = KelBarrier("PropertySheetFrameProc", [&]() -> KelResult {
        try {
            result = FrameMessage(hFrame, uMessage, wParam, lParam);
        } catch (int iCode) {
            if (g_pSheet) Host().ShowError(iCode);
            result = CallWindowProcA(pfnPrevious, hFrame, uMessage, wParam, lParam);
        }
        return 0;
    });
    static_cast<void>(code);
    // WM_NCDESTROY is the last message a window gets, so the modeless state is released here,
    // after the handler has finished with it. A modal sheet's state is left to RunPropertySheet.
    if (uMessage == WM_NCDESTROY && g_pSheet && g_pSheet->bModeless) EndModelessSheet();
    return result;
}

// Called by comctl32 while the sheet is being set up. Only PSCB_INITIALIZED matters: the frame and
// its tabs exist by then.
int CALLBACK PropertySheetCallback(HWND hFrame, UINT uMessage, LPARAM) {
    if (uMessage != PSCB_INITIALIZED || !g_pSheet) return 0;
    KelSwallow("PropertySheetCallback", [&] {
        SheetState& s = *g_pSheet;
        s.hFrame = hFrame;
        LONG exStyle = GetWindowLongA(hFrame, GWL_EXSTYLE);
        // The title bar's question mark is offered only when help goes through the host's OnHelp;
        // otherwise the style is removed.
        if (s.bHelpOn && (s.dwHelpFlags & kHelpNotHtml)) {
            SetWindowLongA(hFrame, GWL_STYLE, GetWindowLongA(hFrame, GWL_STYLE) | WS_SYSMENU);
            exStyle |= WS_EX_CONTEXTHELP;
        } else {
            exStyle &= ~WS_EX_CONTEXTHELP;
        }
        SetWindowLongA(hFrame, GWL_EXSTYLE, exStyle);
        if (HWND hTab = TabOf(hFrame)) {
            const int cTabs = static_cast<int>(SendMessageA(hTab, TCM_GETITEMCOUNT, 0, 0));
            for (int i = 0; i < cTabs; ++i) {
                char szText[256] = "";
                TCITEMA item{};
                item.mask = TCIF_TEXT;
                item.pszText = szText;
                item.cchTextMax = sizeof szText;
                if (!SendMessageA(hTab, TCM_GETITEMA, i, reinterpret_cast<LPARAM>(&item))) continue;
                // Must be a named string: the tab control reads the text through item.pszText
                // during the next message.
                std::string translated = KelLocalised(szText);
                item.pszText = translated.data();
                SendMessageA(hTab, TCM_SETITEMA, i, reinterpret_cast<LPARAM>(&item));
            }
        }
        // Installed last, so the style and tab messages sent above don't pass through the
        // subclass.
        s.pfnPreviousFrame = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrA(hFrame, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(PropertySheetFrameProc)));
    });
    return 0;
}

// ---- The sheet's end ----

void FreeSheet() {
    // May be called twice: the second call finds no sheet and does nothing.
    if (!g_pSheet) return;
    std::unique_ptr<SheetState> owned(g_pSheet);
    // Cleared before Detach and DialogClosed, so anything they trigger already sees that no sheet
    // is open.
    g_pSheet = nullptr;
    KelSheetLayout().Detach();
    if (owned->bCounted) owned->pUi->DialogClosed();
}

// The end of every modeless sheet, however it was closed. After an apply or a cancel the tag count
// is already 0 and only the clean-up is left.
void EndModelessSheet() {
    if (!g_pSheet) return;
    SheetState& s = *g_pSheet;
    auto& record = static_cast<SDKModelessDlgParamsC&>(*s.pRecord);
    // Destroyed by the host: the values stay.
    if (record.iTagsSaved > 0) {
        --record.iTagsSaved;
        s.pUi->Host().FlushAllTags();
    }
    if (s.pInfo) s.pInfo->hWindow = nullptr;
    g_dwSheetOpen &= ~1u;
    FreeSheet();
}

HFONT FontOf(HWND hWnd) {
    HFONT h = reinterpret_cast<HFONT>(SendMessageA(hWnd, WM_GETFONT, 0, 0));
    // WM_GETFONT answers null for a window that was never given a font; the parent's font is tried
    // then.
    if (!h && GetParent(hWnd)) h = reinterpret_cast<HFONT>(SendMessageA(GetParent(hWnd), WM_GETFONT, 0, 0));
    return h;
}

// Average width and height of a font, as dialog units measure them.
SIZE MeasureFont(HFONT hFont) {
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    SIZE out{0, 0};
    HDC hdc = CreateCompatibleDC(nullptr);
    if (!hdc) return out;
    HGDIOBJ hOld = SelectObject(hdc, hFont ? static_cast<HGDIOBJ>(hFont) : GetStockObject(SYSTEM_FONT));
    SIZE text{};
    GetTextExtentPoint32A(hdc, kLetters, 52, &text);
    TEXTMETRICA tm{};
    GetTextMetricsA(hdc, &tm);
    SelectObject(hdc, hOld);
    DeleteDC(hdc);
    // The average of 52 letters, rounded: a text 338 wide gives 338 / 26 = 13, then (13 + 1) / 2 =
    // 7.
    out.cx = (text.cx / 26 + 1) / 2;
    out.cy = tm.tmHeight;
    return out;
}

// The key "face/points" of a window's font; empty when it has none.
std::string FontKey(HWND hWnd) {
    HFONT hFont = FontOf(hWnd);
    if (!hFont) return {};
    LOGFONTA lf{};
    if (!GetObjectA(hFont, sizeof lf, &lf)) return {};
    HDC hdc = GetDC(nullptr);
    const int dpi = GetDeviceCaps(hdc, LOGPIXELSY);
    ReleaseDC(nullptr, hdc);
    // A negative lfHeight is the character height in pixels. At 96 dpi a height of -11 gives 11 *
    // 72 / 96 = 8.25, so the key ends in "/8".
    const int points = MulDiv(lf.lfHeight < 0 ? -lf.lfHeight : lf.lfHeight, 72, dpi ? dpi : 96);
    char szKey[LF_FACESIZE + 16];
    std::snprintf(szKey, sizeof szKey, "%s/%d", lf.lfFaceName, points);
    return szKey;
}

// The font a translated key names ("face/points"); null when the text is no such key.
HFONT FontFromKey(const std::string& key) {
    // Takes the last slash, so a face name may contain one itself. A key without a face or without
    // a positive size gives null.
    const std::size_t slash = key.rfind('/');
    if (slash == std::string::npos || slash == 0) return nullptr;
    const int points = std::atoi(key.c_str() + slash + 1);
    if (points <= 0) return nullptr;
    HDC hdc = GetDC(nullptr);
    const int dpi = GetDeviceCaps(hdc, LOGPIXELSY);
    ReleaseDC(nullptr, hdc);
    LOGFONTA lf{};
    // Negative asks for a character height: 9 points at 96 dpi become -12. The caller owns the
    // font returned.
    lf.lfHeight = -MulDiv(points, dpi ? dpi : 96, 72);
    lf.lfWeight = FW_NORMAL;
    lf.lfCharSet = DEFAULT_CHARSET;
    std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "%s", key.substr(0, slash).c_str());
    return CreateFontIndirectA(&lf);
}

// Owns the fonts made for translated dialogs. A window doesn't own a font set by WM_SETFONT, so
// these must live as long as the windows using them; RunPropertySheet releases them once a modal
// sheet has closed.
std::vector<KelGdiObject>& Fonts() {
    static std::vector<KelGdiObject> fonts;
    return fonts;
}

void RefontPanels(HWND hFrame, HWND hPage) {
    const std::string key = FontKey(hPage);
    if (key.empty()) return;
    const std::string translated = KelLocalised(key.c_str());
    // An unchanged key means the translation asks for no other font.
    if (translated == key) return;
    for (int first : {11, 21, 31, 41})
        for (int id = first; id < first + KEL_PANELS_PER_SIDE; ++id) {
            HWND hPanel = GetDlgItem(hFrame, id);
            // Ids on one side run without gaps, so the first missing one ends that side and the
            // loop moves on to the next.
            if (!hPanel) break;
            HFONT hFont = FontFromKey(translated);
            if (!hFont) return;
            Fonts().emplace_back(hFont);
            RescaleToFont(hPanel, hFont);
        }
}

} // namespace

// ---- Page lists and titles ----

std::vector<std::string> ParsePageSpec(const std::string& pageSpec) {
    std::vector<std::string> names;
    // A spec that starts with this tag is no name list and yields no pages.
    if (pageSpec.rfind("<propertysheet", 0) == 0) return names;
    std::size_t start = 0;
    for (;;) {
        const std::size_t bar = pageSpec.find('|', start);
        const std::string name =
            pageSpec.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        // Empty names are dropped: "main||color|" gives "main" and "color".
        if (!name.empty()) names.push_back(name);
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    return names;
}

bool GetTemplateTitle(HINSTANCE hModule, const char* pszTemplate, std::string* pTitle,
                      std::string* pHelpKey) {
    const std::vector<unsigned char> bytes = KelTemplateBytes(hModule, pszTemplate);
    KelDialogTemplate t;
    if (bytes.empty() || !KelReadDialogTemplate(bytes.data(), bytes.size(), true, t)) return false;
    if (t.bMenu || t.bClass || t.caption.empty()) return false;
    const std::size_t comma = t.caption.find(',');
    // A caption such as "Colour,help_colour" splits at its first comma into title and help key;
    // later commas stay in the key. Without a comma the function fails and leaves both outputs
    // untouched.
    if (comma == std::string::npos) return false;
    if (pTitle) *pTitle = t.caption.substr(0, comma);
    if (pHelpKey) *pHelpKey = t.caption.substr(comma + 1);
    return true;
}

std::string KelSheetCurrentPageName() {
    const SheetPage* p = CurrentPage();
    return p ? p->templateName : std::string();
}

HWND KelSheetFrame() { return g_pSheet ? g_pSheet->hFrame : nullptr; }

// Takes effect when called during a page's activation, as PSN_SETACTIVE resets the flag before
// that and reads it straight after.
void KelDisableSheetDefault() {
    if (g_pSheet) g_pSheet->bSheetDefault = false;
}

// Only queues the request; OnPageInit builds the panels when the first page starts.
std::int32_t KelDriverUi::AddPanel(KelPanelRequest* pRequest) {
    if (!pRequest) return 0;
    return g_Panels.Add(*pRequest);
}

LRESULT KelDriverUi::DialogPanelProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    return SDKDialogPanelWndProc(hWnd, uMessage, wParam, lParam);
}

LRESULT KelDriverUi::PanelBarProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    return SDKPanelBarWndProc(hWnd, uMessage, wParam, lParam);
}

// ---- The runner ----

std::int32_t RunPropertySheet(KelDriverUi& ui, HWND hParent, const std::string& caption,
                              const std::string& pageSpec, std::uint32_t dwFlags, bool bModeless,
                              KelDialogInfo* pInfo) {
    KelDialogHostI& host = ui.Host();
    // Refused before anything has changed, so the sheet already open is not disturbed.
    if (g_pSheet) {
        LogPrintfDefault("RunPropertySheet: a sheet is open already\n");
        throw static_cast<int>(KEL_ERR_BADPARAM);
    }
    auto state = std::make_unique<SheetState>();
    SheetState& s = *state;
    s.pUi = &ui;
    s.bModeless = bModeless;
    s.pInfo = pInfo;
    if (bModeless) {
        auto record = std::make_unique<SDKModelessDlgParamsC>(&ui);
        record->pInfo = pInfo;
        s.pRecord = std::move(record);
    } else {
        s.pRecord = std::make_unique<SDKDlgParamsC>(&ui, pageSpec);
    }
    // From here on the state is reached through g_pSheet. The reference s stays valid, as release
    // doesn't move the object.
    g_pSheet = state.release();
    KelScopeExit freeModal([&] {
        // Covers every way out, thrown errors included. A modeless sheet whose frame exists keeps
        // its state, which then goes with WM_NCDESTROY.
        if (!bModeless || !g_pSheet || !g_pSheet->hFrame) FreeSheet();
    });
    s.bFirstPage = true;
    KelSheetLayout().Init(&host, &s.bFirstPage);
    g_hRightMost = g_hBottomMost = nullptr;
    if ((GetAsyncKeyState(VK_SHIFT) & 0x8000) && (GetAsyncKeyState(VK_CONTROL) & 0x8000))
        ui.SetDebugCaptions();
    // A sheet may open over another dialog, whose flags are put back after a modal run.
    const std::uint32_t dwOuterFlags = host.DialogFlags();
    host.SetDialogFlags(dwFlags);
    s.dwFlags = dwFlags;
    ui.DialogOpened();
    s.bCounted = true;
    const bool bSave = (dwFlags & KEL_DLG_NO_TAG_SAVE) == 0;
    if (bSave) {
        host.SaveAllTags();
        // Marks the saved tags as still open, to be settled once by an apply, a cancel or the
        // frame's end.
        if (bModeless) static_cast<SDKModelessDlgParamsC&>(*s.pRecord).iTagsSaved = 1;
    }
    HINSTANCE hModule = host.ModuleInstance();
    for (const std::string& name : ParsePageSpec(pageSpec)) {
        SheetPage page;
        char szModel[160];
        std::snprintf(szModel, sizeof szModel, "%s_%d", name.c_str(), host.ModelNumber());
        // Prefers a template made for the model: for "main" and model number 30, "main_30" is used
        // if the module has such a dialog resource, else plain "main".
        page.templateName = FindResourceA(hModule, szModel, MAKEINTRESOURCEA(5)) ? szModel : name;
        if (!GetTemplateTitle(hModule, page.templateName.c_str(), &page.title, &page.helpKey))
            page.helpKey = page.templateName;
        s.pages.push_back(std::move(page));
    }
    s.records.resize(s.pages.size());
    // A separate pass, because the records take c_str() pointers: growing the pages vector
    // afterwards could move the strings and leave those pointers dangling.
    for (std::size_t i = 0; i < s.pages.size(); ++i) {
        KelPropSheetPage& r = s.records[i];
        r = KelPropSheetPage{};
        r.dwSize = sizeof r;
        r.dwFlags = s.pages[i].title.empty() ? 0 : PSP_USETITLE;
        r.hInstance = hModule;
        r.pszTemplate = s.pages[i].templateName.c_str();
        r.pszTitle = s.pages[i].title.empty() ? nullptr : s.pages[i].title.c_str();
        r.pfnDlgProc = PropertySheet_PageProc;
        r.lParam = reinterpret_cast<LPARAM>(s.pRecord.get());
        r.pszHeaderTitle = s.pages[i].helpKey.c_str();
    }
    s.caption = ReplaceCaption(host, caption);
    s.bHelpOn = host.IsHelpAvailable();
    s.dwHelpFlags = host.HelpFlags();
    s.header.dwSize = sizeof s.header;
    s.header.dwFlags = PSH_PROPSHEETPAGE | PSH_USECALLBACK;
    if (!(dwFlags & KEL_SHEET_APPLY)) s.header.dwFlags |= PSH_NOAPPLYNOW;
    if (s.bHelpOn && (dwFlags & KEL_SHEET_HELP_BUTTON)) s.header.dwFlags |= PSH_HASHELP;
    s.header.hwndParent = hParent;
    s.header.hInstance = hModule;
    s.header.pszCaption = s.caption.c_str();
    s.header.nPages = static_cast<UINT>(s.records.size());
    s.header.nStartPage = (dwFlags & KEL_SHEET_START_SECOND) ? 1u : static_cast<UINT>(g_iRememberedPage);
    // The remembered page may come from a longer sheet: index 4 in a sheet of three pages falls
    // back to 0, as does the second page in a sheet with only one.
    if (s.header.nStartPage >= s.header.nPages) s.header.nStartPage = 0;
    s.header.ppsp = reinterpret_cast<LPCPROPSHEETPAGEA>(s.records.data());
    s.header.pfnCallback = PropertySheetCallback;
    using PropertySheetProc = INT_PTR(WINAPI*)(LPCPROPSHEETHEADERA);
    HMODULE hComctl = KelProcessLibrary(L"comctl32.dll");
    auto pfnSheet =
        hComctl ? reinterpret_cast<PropertySheetProc>(GetProcAddress(hComctl, "PropertySheetA")) : nullptr;
    if (!pfnSheet) {
        // Nothing was shown: the settings as they were.
        LogPrintfDefault("RunPropertySheet: the common controls offer no property sheet\n");
        if (bSave) host.RestoreAllTags();
        host.SetDialogFlags(dwOuterFlags);
        throw static_cast<int>(KEL_ERR_SOFTWARE);
    }
    // Read before the sheet runs, since OnPageInit replaces the host's dialog window with the
    // frame.
    HWND hOuterDialog = host.DialogWindow();
    if (bModeless) {
        s.header.dwFlags |= PSH_MODELESS;
        if (!pInfo) return 0;
        // Returns at once with the frame's handle. From then on the sheet lives on the caller's
        // message loop, and the tags are settled by the notification handlers.
        HWND hFrame = reinterpret_cast<HWND>(pfnSheet(&s.header));
        pInfo->hWindow = hFrame;
        if (!hFrame) {
            if (bSave) host.RestoreAllTags();
            return 0;
        }
        static_cast<SDKModelessDlgParamsC&>(*s.pRecord).hWnd = hFrame;
        return 0;
    }
    host.NotifySheet(KEL_SHEET_NOTICE_OPEN);
    // Blocks until the sheet closes; all page and frame messages are handled inside this call.
    const INT_PTR r = pfnSheet(&s.header);
    host.SetDialogWindow(hOuterDialog);
    host.SetDialogFlags(dwOuterFlags);
    g_dwSheetOpen &= ~1u;
    for (KelGdiObject& font : Fonts())
        font.reset();
    Fonts().clear();
    // Positive means the user confirmed. Cancel gives 0 and a failure -1, and both restore the
    // saved values below.
    if (r > 0) {
        if (bSave) host.FlushAllTags();
        return 0;
    }
    if (bSave) host.RestoreAllTags();
    ui.RefreshControls(1);
    // Cancelling counts as success unless the caller asked to be told.
    return (dwFlags & KEL_DLG_CANCEL_ANSWERS) ? KEL_ERR_CANCELLED : 0;
}

// ---- Translation ----

void LocalizeWindowText(HWND hWnd) {
    char szText[1025] = "";
    GetWindowTextA(hWnd, szText, sizeof szText);
    if (!szText[0]) return;
    const std::string translated = KelLocalised(szText);
    // Setting only a changed text spares the window a needless repaint.
    if (translated != szText) SetWindowTextA(hWnd, translated.c_str());
}

void LocalizeDialogTree(HWND hWnd) {
    if (!hWnd) return;
    RefontFromLocalisation(hWnd);
    LocalizeWindowText(hWnd);
    for (HWND h = GetWindow(hWnd, GW_CHILD); h; h = GetWindow(h, GW_HWNDNEXT))
        if (!SDKCustCtrlC::FromWindow(h)) LocalizeWindowText(h);
}

void LocalizeSheet(HWND hFrame) {
    LocalizeWindowText(hFrame);
    for (HWND h = GetWindow(hFrame, GW_CHILD); h; h = GetWindow(h, GW_HWNDNEXT)) {
        const int id = GetDlgCtrlID(h);
        // The ids of all four panel sides lie in this range. A panel's own text is left alone and
        // its children are translated instead.
        if (id >= KEL_PANEL_FIRST_ID && id < KEL_PANEL_FIRST_ID + 4 * KEL_PANELS_PER_SIDE) {
            for (HWND c = GetWindow(h, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
                LocalizeWindowText(c);
        } else if (!SDKCustCtrlC::FromWindow(h) && ClassOf(h) != "#32770") {
            LocalizeWindowText(h);
        }
    }
}

void RefontFromLocalisation(HWND hWnd) {
    const std::string key = FontKey(hWnd);
    if (key.empty()) return;
    const std::string translated = KelLocalised(key.c_str());
    if (translated == key) return;
    HFONT hFont = FontFromKey(translated);
    if (!hFont) return;
    Fonts().emplace_back(hFont);
    RescaleToFont(hWnd, hFont);
}

void RescaleToFont(HWND hWnd, HFONT hFont) {
    // Measured before WM_SETFONT below, after which the old font could no longer be read from the
    // window.
    const SIZE oldSize = MeasureFont(FontOf(hWnd));
    if (!hFont) return;
    const SIZE newSize = MeasureFont(hFont);
    // Without a usable old size there is nothing to scale from: MulDiv answers -1 when dividing by
    // zero.
    if (oldSize.cx <= 0 || oldSize.cy <= 0) return;
    auto sx = [&](int v) { return MulDiv(v, newSize.cx, oldSize.cx); };
    auto sy = [&](int v) { return MulDiv(v, newSize.cy, oldSize.cy); };
    RECT window{}, client{};
    GetWindowRect(hWnd, &window);
    GetClientRect(hWnd, &client);
    // Border and caption don't grow with the font, so only the client area is scaled and the
    // frame's share is added back.
    const int cxFrame = (window.right - window.left) - client.right;
    const int cyFrame = (window.bottom - window.top) - client.bottom;
    SetWindowPos(hWnd, nullptr, 0, 0, sx(client.right) + cxFrame, sy(client.bottom) + cyFrame,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    SendMessageA(hWnd, WM_SETFONT, reinterpret_cast<WPARAM>(hFont), FALSE);
    int right = -1, bottom = -1;
    for (HWND h = GetWindow(hWnd, GW_CHILD); h; h = GetWindow(h, GW_HWNDNEXT)) {
        RECT rc{};
        GetWindowRect(h, &rc);
        MapWindowPoints(nullptr, hWnd, reinterpret_cast<POINT*>(&rc), 2);
        if (rc.right > right) {
            right = rc.right;
            g_hRightMost = h;
        }
        if (rc.bottom > bottom) {
            bottom = rc.bottom;
            g_hBottomMost = h;
        }
        const std::string cls = ClassOf(h);
        if (KelEqualNoCase(cls.c_str(), "COMBOBOX") || cls == "SDKComboBox") {
            RECT dropped{};
            // A combo box reports only its closed height, while SetWindowPos takes the height with
            // the list open. Using the dropped height keeps the list from collapsing.
            if (SendMessageA(h, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&dropped)))
                rc.bottom = rc.top + (dropped.bottom - dropped.top);
        }
        const int x = sx(rc.left), y = sy(rc.top);
        // Scales the far edge and subtracts, rather than scaling the width, so controls that touch
        // still touch after rounding. With widths going from 6 to 7, edges at 60 and 120 become 70
        // and 140, a width of 70.
        const int cx = sx(rc.right) - x, cy = sy(rc.bottom) - y;
        SetWindowPos(h, nullptr, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE);
        SendMessageA(h, WM_SETFONT, reinterpret_cast<WPARAM>(hFont), FALSE);
        if (cls == "SDKEdit" || cls == "SDKHSlider" || cls == "SDKCheckList")
            SendMessageA(h, WM_SIZE, SIZE_RESTORED, MAKELPARAM(cx, cy));
    }
}
