// Property sheets on the fake host, used by the robot, and their layout on windows of the test's own.
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/settings.h"
#include "fake_host.h"
#include "robot.h"
#include "sheet_windows.h"
#include "ui/dialogs/propsheet.h"
#include "ui/dialogs/sheetlayout.h"

namespace uitest {
namespace {

// Runs property sheets through KelDriverUi on a fake host while a robot plays the user, then
// checks what the host, the page callbacks and the windows saw. Robot steps are queued before the
// dialog is opened, since RunDialog returns only after the sheet has closed; their lambdas copy
// window state into locals that are compared after the return. The later tests need no robot: they
// check the numbering of panel ids, the layout of panels around a tab control, and the dialog
// template reader on byte arrays. Callback records live in one shared object behind SeenCallbacks,
// which the fixture resets for each test.
constexpr std::uint32_t kSheet = KEL_DLG_SHEET;

// The index counts from 0 and is -1 when no tab is selected.
int CurrentTab(HWND hFrame) { return static_cast<int>(SendMessageA(TabOf(hFrame), TCM_GETCURSEL, 0, 0)); }
HWND CurrentPage(HWND hFrame) {
    return reinterpret_cast<HWND>(SendMessageA(hFrame, PSM_GETCURRENTPAGEHWND, 0, 0));
}
// Binary mode keeps the line ends as they are in the file, so the log can be compared with plain
// \n. A file that cannot be opened gives an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class SheetTest : public ::testing::Test {
protected:
    // The callback record outlives a fixture, so it is replaced here; otherwise vetoes and call
    // names left by one test would leak into the next. The callbacks reach the host through pHost,
    // which has to point at this fixture's own.
    void SetUp() override {
        SeenCallbacks() = Callbacks{};
        SeenCallbacks().pHost = &host;
        robot.SetModule(GetModuleHandleA(nullptr));
    }
    void TearDown() override {
        for (const std::string& f : robot.Failures())
            ADD_FAILURE() << f;
        for (const zent::RobotSeen& s : robot.Seen())
            ADD_FAILURE() << "unexpected window \"" << s.caption << "\" " << s.text;
        // Once its dialogs are closed, ui must have given up the window classes it registered.
        EXPECT_FALSE(ui.ClassesRegistered());
    }
    const std::vector<std::string>& Calls() { return SeenCallbacks().calls; }
    // Matches the whole name and says only that the call happened, not when or how often.
    bool Called(const char* pszName) { return std::count(Calls().begin(), Calls().end(), pszName) > 0; }

    // The host is declared before ui because ui is built on it; members are destroyed in reverse
    // order, so ui goes first.
    FakeUiHost host;
    KelDriverUi ui{host};
    zent::Robot robot;
};

TEST(SheetSpecTest, PageNamesAndTitles) {
    EXPECT_EQ(ParsePageSpec("PPG_SCANLOCAL|PPG_SCANNETWORK"),
              (std::vector<std::string>{"PPG_SCANLOCAL", "PPG_SCANNETWORK"}));
    EXPECT_TRUE(ParsePageSpec("<propertysheet><page name=\"A\"/></propertysheet>").empty());
    std::string title, key;
    HINSTANCE hModule = GetModuleHandleA(nullptr);
    // One template caption supplies both strings: the text for the tab and the help key.
    ASSERT_TRUE(GetTemplateTitle(hModule, "UIPAGEA", &title, &key));
    EXPECT_EQ(title, "First");
    EXPECT_EQ(key, "UIPAGEA_HELP");
    // A caption without a comma keeps its own tab text and gives no title.
    EXPECT_FALSE(GetTemplateTitle(hModule, "UIPAGEB", &title, &key));
    // A missing template gives the same false as a caption without a title, so the result alone
    // does not tell the two apart.
    EXPECT_FALSE(GetTemplateTitle(hModule, "NOSUCHPAGE", &title, &key));
}

TEST_F(SheetTest, OkOnTheSecondTabKeepsTheSettingsTellsTheHostAndOpensTheNextSheetThere) {
    // The setting goes from 1 to 3 while the sheet is open, so finding 3 after OK shows that the
    // change was kept.
    host.units.SetLong(0, 1);
    int iFirstTab = -1, iSecondSheetTab = -1;
    RECT tab{}, ok{}, cancel{}, deflt{};
    int iLeftMargin = 0, iTopMargin = 0, iGap = 0;
    std::string tabText;
    robot.Dialog("UiSheet")
        .Run([&](HWND hFrame) {
            iFirstTab = CurrentTab(hFrame);
            char sz[64] = "";
            TCITEMA item{};
            // The mask asks for the text alone; the tab control copies it into sz, up to
            // cchTextMax characters.
            item.mask = TCIF_TEXT;
            item.pszText = sz;
            item.cchTextMax = sizeof sz;
            SendMessageA(TabOf(hFrame), TCM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item));
            tabText = sz;
            tab = RectIn(TabOf(hFrame), hFrame);
            ok = RectIn(GetDlgItem(hFrame, IDOK), hFrame);
            cancel = RectIn(GetDlgItem(hFrame, IDCANCEL), hFrame);
            // Without a Default button deflt stays all zero.
            if (HWND h = GetDlgItem(hFrame, KEL_SHEET_DEFAULT_ID)) deflt = RectIn(h, hFrame);
            // Margins and gap are read while the sheet is up, next to the rectangles they are
            // compared with, because the windows are gone once RunDialog returns.
            iLeftMargin = KelSheetLayout().LeftMargin();
            iTopMargin = KelSheetLayout().TopMargin();
            iGap = KelSheetLayout().ButtonGap();
            host.units.SetLong(0, 3);
            // Selecting by index makes the sheet leave UIPAGEA and activate UIPAGEB, and OK is
            // then pressed on the second tab.
            SendMessageA(hFrame, PSM_SETCURSEL, 1, 0);
        })
        .Answer(IDOK);
    // The page templates stand before the comma, separated by bars; the name after it is the
    // caption the robot waits for.
    EXPECT_EQ(ui.RunDialog(nullptr, "UIPAGEA|UIPAGEB,UiSheet", kSheet), 0);
    EXPECT_GE(iFirstTab, 0);
    EXPECT_EQ(tabText, "First");
    EXPECT_EQ(host.units.GetLong(0), 3);
    EXPECT_EQ(host.notices, (std::vector<std::int32_t>{KEL_SHEET_NOTICE_OPEN, KEL_SHEET_NOTICE_OK}));
    // Without panels the tab control sits at the margins; the right-aligned buttons end at its right edge.
    EXPECT_EQ(tab.left, iLeftMargin);
    EXPECT_EQ(tab.top, iTopMargin);
    EXPECT_EQ(cancel.right, tab.right);
    // A rectangle's right edge lies just outside the window, so right plus the gap is exactly
    // where the next button starts.
    EXPECT_EQ(ok.right + iGap, cancel.left);
    EXPECT_EQ(deflt.left, tab.left);
    EXPECT_EQ(deflt.top, ok.top);
    EXPECT_TRUE(Called("OnSDKDialogOpen"));
    EXPECT_TRUE(Called("UIPAGEA_start"));
    EXPECT_TRUE(Called("UIPAGEB_activate"));
    EXPECT_TRUE(Called("UIPAGEA_exit"));
    EXPECT_TRUE(Called("OnSDKDialogClose"));
    // Counted, not just looked for, so a page activated twice by one tab change fails.
    EXPECT_EQ(std::count(host.sheetCalls.begin(), host.sheetCalls.end(), "activate UIPAGEB"), 1);

    // The steps of the first sheet are dropped before new ones are queued for the second.
    robot.ClearSteps();
    robot.Dialog("UiSheet").Run([&](HWND hFrame) { iSecondSheetTab = CurrentTab(hFrame); }).Answer(IDCANCEL);
    EXPECT_EQ(ui.RunDialog(nullptr, "UIPAGEA|UIPAGEB,UiSheet", kSheet), 0);
    // The first sheet was closed with OK on index 1, and this one opens there without being told
    // to.
    EXPECT_EQ(iSecondSheetTab, 1);
    // The start-page flag opens the second page whatever was remembered; a cancel keeps nothing.
    robot.ClearSteps();
    robot.Dialog("UiSheet").Answer(IDOK);
    EXPECT_EQ(ui.RunDialog(nullptr, "UIPAGEA|UIPAGEB,UiSheet", kSheet | KEL_SHEET_START_SECOND), 0);
}

TEST_F(SheetTest, CancelRestoresTheSettingsAndAnswersByFlag) {
    host.units.SetLong(0, 1);
    robot.Dialog("UiSheet").Run([&](HWND) { host.units.SetLong(0, 2); }).Answer(IDCANCEL);
    // Without this flag a cancelled sheet returns 0, as the test above expects; with it the caller
    // can tell a cancel from an OK.
    EXPECT_EQ(ui.RunDialog(nullptr, "UIPAGEA|UIPAGEB,UiSheet", kSheet | KEL_DLG_CANCEL_ANSWERS),
              KEL_ERR_CANCELLED);
    // The step wrote 2 into the host directly, so the sheet must have saved the 1 on opening to be
    // able to put it back.
    EXPECT_EQ(host.units.GetLong(0), 1);
    EXPECT_EQ(host.notices, (std::vector<std::int32_t>{KEL_SHEET_NOTICE_OPEN, KEL_SHEET_NOTICE_CANCEL}));
    EXPECT_TRUE(Called("UIPAGEA_exitcancel"));
}

TEST_F(SheetTest, AKillActiveVetoKeepsThePage) {
    int iAfterVeto = -1, iAfterSecondTry = -1;
    robot.Dialog("UiSheet")
        .Run([&](HWND hFrame) {
            // Goes to the first tab explicitly, because a sheet may open on a remembered one and
            // the veto has to hit a move from 0 to 1.
            SendMessageA(hFrame, PSM_SETCURSEL, 0, 0);
            // One refusal only: the first move to tab 1 leaves the selection at 0, and the same
            // request sent again succeeds.
            SeenCallbacks().iKillActiveKeeps = 1;
            SendMessageA(hFrame, PSM_SETCURSEL, 1, 0);
            iAfterVeto = CurrentTab(hFrame);
            SendMessageA(hFrame, PSM_SETCURSEL, 1, 0);
            iAfterSecondTry = CurrentTab(hFrame);
        })
        .Answer(IDCANCEL);
    EXPECT_EQ(ui.RunDialog(nullptr, "UIPAGEA|UIPAGEB,UiSheet", kSheet | KEL_SHEET_NO_DEFAULT), 0);
    EXPECT_EQ(iAfterVeto, 0);
    EXPECT_EQ(iAfterSecondTry, 1);
}

TEST_F(SheetTest, AnExitVetoKeepsTheSheetOpenUntilShiftOverridesIt) {
    // Two vetoes are on hand. The first OK is refused and the sheet stays; the OK with Shift held
    // closes it all the same, and the count must end at 0, so both were spent.
    SeenCallbacks().iPageExitVetoes = 2;
    bool bOpenAfterVeto = false, bDefaultShown = true;
    robot.Dialog("UiSheet")
        .Answer(IDOK)
        .Run([&](HWND hFrame) {
            bOpenAfterVeto = IsWindow(hFrame) != FALSE;
            bDefaultShown = GetDlgItem(hFrame, KEL_SHEET_DEFAULT_ID) != nullptr;
        })
        .Hold({VK_SHIFT})
        .Answer(IDOK)
        .Gone("UiSheet")
        .Release({VK_SHIFT});
    // Shift is released only after the sheet is gone, so it is down for the whole of the second
    // OK.
    EXPECT_EQ(ui.RunDialog(nullptr, "UIPAGEA|UIPAGEB,UiSheet", kSheet | KEL_SHEET_NO_DEFAULT), 0);
    EXPECT_TRUE(bOpenAfterVeto);
    EXPECT_FALSE(bDefaultShown);
    EXPECT_EQ(SeenCallbacks().iPageExitVetoes, 0);
    // The vetoed OK told the host nothing; the one that closed the sheet did.
    EXPECT_EQ(host.notices, (std::vector<std::int32_t>{KEL_SHEET_NOTICE_OPEN, KEL_SHEET_NOTICE_OK}));
}

struct ModelessSeen {
    int iOk = 0, iCancel = 0;
};
// The sheet calls plain function pointers, which cannot capture a test's locals, so the counts are
// kept in a global.
ModelessSeen g_Seen;
std::int32_t KEL_CALLBACK SheetOk(KelDialogInfo*) {
    ++g_Seen.iOk;
    return 0;
}
std::int32_t KEL_CALLBACK SheetCancel(KelDialogInfo*) {
    ++g_Seen.iCancel;
    return 0;
}

// Both passes write 2 and press OK. With lCloseOnOk set the sheet must then go away; without it
// the sheet stays, takes a 3 and is cancelled, and the 3 remains.
TEST_F(SheetTest, AModelessSheetAppliesOnOkAndStaysUnlessItClosesOnOk) {
    for (const bool bCloseOnOk : {false, true}) {
        SCOPED_TRACE(bCloseOnOk ? "close on OK" : "stays after OK");
        // The global counts carry over from one pass to the next, so each starts from zero.
        g_Seen = ModelessSeen{};
        host.units.SetLong(0, 1);
        KelDialogInfo info{};
        info.lCloseOnOk = bCloseOnOk ? 1 : 0;
        info.pfnOk = SheetOk;
        info.pfnCancel = SheetCancel;
        robot.ClearSteps();
        bool bOpenAfterOk = false;
        robot.Dialog("UiModeless").Run([&](HWND) { host.units.SetLong(0, 2); }).Answer(IDOK);
        if (bCloseOnOk) {
            robot.Gone("UiModeless");
        } else {
            robot.Run([&](HWND hFrame) { bOpenAfterOk = IsWindowVisible(hFrame) != FALSE; })
                .Run([&](HWND) { host.units.SetLong(0, 3); })
                .Answer(IDCANCEL)
                .Gone("UiModeless");
        }
        // The call returns with the sheet still open, and the queued steps are carried out in Pump
        // below. The sheet clears hWindow when it closes, so info has to live at least that long.
        ASSERT_EQ(ui.RunModelessDialog(nullptr, "UIPAGEA|UIPAGEB,UiModeless", &info, kSheet), 0);
        EXPECT_NE(info.hWindow, nullptr);
        robot.Pump();
        EXPECT_EQ(info.hWindow, nullptr);
        EXPECT_EQ(g_Seen.iOk, 1);
        // OK kept 2; the settings saved once are not restored by a later cancel.
        EXPECT_EQ(host.units.GetLong(0), bCloseOnOk ? 2 : 3);
        EXPECT_EQ(bOpenAfterOk, !bCloseOnOk);
        EXPECT_EQ(g_Seen.iCancel, bCloseOnOk ? 0 : 1);
    }
}

TEST_F(SheetTest, TheLogDumpsEveryLayoutPassAndSplitsACdataEnd) {
    char szTemp[MAX_PATH];
    GetTempPathA(MAX_PATH, szTemp);
    const std::string path = std::string(szTemp) + "kel_sheet_log.txt";
    // The log path comes from a setting, which has to be written before the sheet opens.
    SettingsWriteString(KEL_SECTION_SCANNER, KEL_SHEET_LOG_KEY, path.c_str());
    robot.Dialog("Ui]]>Sheet").Answer(IDCANCEL);
    EXPECT_EQ(ui.RunDialog(nullptr, "UIPAGEA|UIPAGEB,Ui]]>Sheet", kSheet), 0);
    // Written again before the checks, because a failing ASSERT leaves the test at once and would
    // skip it.
    SettingsWriteString(KEL_SECTION_SCANNER, KEL_SHEET_LOG_KEY, "");
    const std::string log = ReadFile(path);
    // Searching backwards from position 0 can match only at the very start, so 0 means that the
    // log begins with this header.
    EXPECT_EQ(log.rfind("<?xml version=\"1.0\"?>\n\t<windowlist>\n\t\t<windows>\n", 0), 0u)
        << log.substr(0, 80);
    // A CDATA section cannot contain its own end mark, so the caption is split inside it: the
    // first section holds Ui]] and the second holds >Sheet.
    EXPECT_NE(log.find("<title><![CDATA[Ui]]]]><![CDATA[>Sheet]]></title>"), std::string::npos);
    const std::size_t tab = log.find("<class><![CDATA[SysTabControl32]]></class>");
    ASSERT_NE(tab, std::string::npos);
    // The search starts at the tab control's entry, so a match belongs to that entry or a later
    // one.
    const std::size_t adjust = log.find("<title><![CDATA[AdjustRect - TRUE]]></title>", tab);
    ASSERT_NE(adjust, std::string::npos);
    // Both searches must stop at the same place. If the first level after the title were 2, the
    // search for 3 would end further on and the positions would differ.
    EXPECT_EQ(log.find("<level>3</level>", adjust), log.find("<level>", adjust));
    // The closing tag comes only when the module unloads.
    EXPECT_EQ(log.find("</windowlist>"), std::string::npos);
}

TEST_F(SheetTest, ATranslatedFontKeyRefontsAndRescalesThePages) {
    // Opens a sheet on its second page, measures control 411 there and cancels. A client rectangle
    // starts at 0, so its right edge is the width.
    auto pageWidth = [&]() {
        int cx = 0;
        robot.ClearSteps();
        robot.Dialog("UiSheet")
            .Run([&](HWND hFrame) {
                RECT rc{};
                GetClientRect(GetDlgItem(CurrentPage(hFrame), 411), &rc);
                cx = rc.right;
            })
            .Answer(IDCANCEL);
        EXPECT_EQ(ui.RunDialog(nullptr, "UIPAGEA|UIPAGEB,UiSheet", kSheet | KEL_SHEET_START_SECOND), 0);
        return cx;
    };
    const int cxPlain = pageWidth();
    wchar_t szTemp[MAX_PATH];
    GetTempPathW(MAX_PATH, szTemp);
    const std::wstring table = std::wstring(szTemp) + L"kel_sheet_font.txt";
    // A table line holds the original text, a tab and its translation; here the font key keeps its
    // face and goes from 8 to 16 points.
    const char text[] = "MS Sans Serif/8\tMS Sans Serif/16\n";
    HANDLE hFile = CreateFileW(table.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(hFile, INVALID_HANDLE_VALUE);
    DWORD cb = 0;
    // One byte less than the array, so the terminating null stays out of the file.
    WriteFile(hFile, text, sizeof text - 1, &cb, nullptr);
    // The file was opened without sharing, so nobody else can open it until this handle is closed.
    CloseHandle(hFile);
    SetEnvironmentVariableW(L"KEL_LOC_TABLE", table.c_str());
    const int cxLarge = pageWidth();
    // The variable belongs to the whole process and would translate the sheets of later tests too.
    SetEnvironmentVariableW(L"KEL_LOC_TABLE", nullptr);
    DeleteFileW(table.c_str());
    EXPECT_GT(cxPlain, 0);
    // Doubling the point size should about double the width. The limit of one and a half, 150 for
    // a plain width of 100, leaves room for rounding and font metrics.
    EXPECT_GT(cxLarge, cxPlain * 3 / 2);
}

// ---- The panel list and the bands, on windows given panel ids ----

KelPanelRequest Request(std::uint32_t dwSideFlags) {
    // Every field starts at zero, so an id found in lId later was put there by Add.
    KelPanelRequest r{};
    std::strcpy(r.szTemplate, "UIPANEL");
    r.dwSideFlags = dwSideFlags;
    return r;
}

// Each side numbers its panels on its own: top from 11, left from 21, right from 31 and bottom
// from 41, with ten ids to a side.
TEST(PanelListTest, IdsCountPerSideAndAnEleventhIsRefused) {
    KelPanelList list;
    struct Case {
        std::uint32_t side;
        int id;
    } cases[] = {{KEL_PANEL_TOP, 11},
                 {KEL_PANEL_TOP, 12},
                 {KEL_PANEL_BOTTOM, 41},
                 {KEL_PANEL_LEFT | KEL_PANEL_WITH_BAR, 21},
                 {KEL_PANEL_RIGHT, 31}};
    for (const Case& c : cases) {
        KelPanelRequest r = Request(c.side);
        EXPECT_EQ(list.Add(r), c.id) << "side " << c.side;
        EXPECT_EQ(r.lId, c.id);
    }
    // Node 3 is the left panel, as nodes keep the order of adding. Its bar's window id is the
    // panel id with the flag added: 21 + 1024 = 1045.
    EXPECT_EQ(list.Nodes()[3].iId | static_cast<int>(KEL_PANEL_WITH_BAR), 1045);
    // 11 and 12 are taken, so these eight fill the top side up to 20; the next request gets 0
    // instead of 21, which belongs to the left side.
    for (int id = 13; id <= 20; ++id) {
        KelPanelRequest r = Request(KEL_PANEL_TOP);
        EXPECT_EQ(list.Add(r), id);
    }
    KelPanelRequest eleventh = Request(KEL_PANEL_TOP);
    EXPECT_EQ(list.Add(eleventh), 0);
    list.Clear();
    KelPanelRequest again = Request(KEL_PANEL_TOP);
    EXPECT_EQ(list.Add(again), 11);
}

class BandTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Registers the tab control's class, without which the window for hTab could not be
        // created.
        INITCOMMONCONTROLSEX icc{sizeof icc, ICC_TAB_CLASSES};
        InitCommonControlsEx(&icc);
        hFrame = CreateWindowExA(0, "#32770", "Bands", WS_POPUP | WS_CAPTION, 100, 100, 400, 300, nullptr,
                                 nullptr, nullptr, nullptr);
        hTab = CreateWindowExA(0, WC_TABCONTROLA, "", WS_CHILD | WS_VISIBLE, 7, 7, 200, 120, hFrame, nullptr,
                               nullptr, nullptr);
        for (int id : {IDOK, IDCANCEL}) {
            CreateWindowExA(0, "BUTTON", id == IDOK ? "OK" : "Cancel", WS_CHILD | WS_VISIBLE,
                            id == IDOK ? 60 : 130, 240, 60, 20, hFrame,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
        }
        // Shows the frame without activating it; its children count as visible only while it is
        // visible itself.
        ShowWindow(hFrame, SW_SHOWNA);
        layout.Attach(hFrame);
    }
    // Destroying the frame destroys its child windows too, including the panels a test has added.
    void TearDown() override { DestroyWindow(hFrame); }
    // A plain static window stands for a panel; its id alone tells the layout which side it
    // belongs to.
    HWND Panel(int id, int cx, int cy) {
        return CreateWindowExA(0, "STATIC", "", WS_CHILD | WS_VISIBLE, 0, 0, cx, cy, hFrame,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    }

    CSheetLayout layout;
    HWND hFrame = nullptr, hTab = nullptr;
};

TEST_F(BandTest, TopPanelsPushTheTabControlDownAndALeftPanelWithItsBarPushesItRight) {
    HWND hTop1 = Panel(11, 100, 30), hTop2 = Panel(12, 100, 20), hBottom = Panel(41, 100, 25);
    HWND hLeft = Panel(21, 50, 10), hBar = Panel(21 | KEL_PANEL_WITH_BAR, KEL_PANEL_BAR_SIZE, 10);
    // No window on this frame has the id 6, so the layout also has to cope with a listed button
    // that is absent.
    const int ids[] = {6, KEL_SHEET_BUTTON_SEPARATOR, IDOK, IDCANCEL, 0};
    layout.SetButtonIds(ids);
    layout.MarkPanelsShown();
    layout.RecalcLayout();
    const RECT tab = RectIn(hTab, hFrame);
    const RECT top2 = RectIn(hTop2, hFrame), left = RectIn(hLeft, hFrame), bar = RectIn(hBar, hFrame);
    const RECT bottom = RectIn(hBottom, hFrame);
    EXPECT_EQ(RectIn(hTop1, hFrame).top, 0);
    EXPECT_EQ(top2.top, 31);
    // The first panel ends at 30 and the second runs from 31 to 51; one more pixel of gap and the
    // margin of 7 put the tab control at 59.
    EXPECT_EQ(tab.top, 30 + 1 + 20 + 1 + 7);
    EXPECT_EQ(left.left, 0);
    EXPECT_EQ(left.top, tab.top);
    EXPECT_EQ(bar.left, 50 + 1 + 2);
    EXPECT_EQ(bar.right - bar.left, KEL_PANEL_BAR_SIZE);
    // The bar starts at 53, after the panel's 50 pixels and a gap of 3. The 2 added after the bar
    // and the 2 taken off cancel out, so the tab control starts 7 to the right of it.
    EXPECT_EQ(tab.left, bar.right + 2 + 7 - 2);
    EXPECT_LT(bar.right, tab.left);
    EXPECT_EQ(bottom.top, tab.bottom);
    RECT client{};
    GetClientRect(hFrame, &client);
    // Top and bottom panels span the frame.
    EXPECT_EQ(top2.right - top2.left, client.right);
    EXPECT_EQ(RectIn(GetDlgItem(hFrame, IDCANCEL), hFrame).right, tab.right);
}

// ---- Templates read from their bytes ----

struct TemplateWriter {
    // Bytes are only ever appended, so the calls must follow the field order of a dialog template.
    std::vector<unsigned char> bytes;
    void Word(WORD w) {
        // Low byte first, as templates store their words: 601, which is 0x0259, becomes 59 02.
        bytes.insert(bytes.end(), {static_cast<unsigned char>(w), static_cast<unsigned char>(w >> 8)});
    }
    void Dword(DWORD d) {
        Word(LOWORD(d));
        Word(HIWORD(d));
    }
    void Text(const char* psz) {
        for (; *psz; ++psz)
            Word(static_cast<unsigned char>(*psz));
        Word(0);
    }
    void Align() {
        // Pads to a multiple of four, where each item of a template has to start; an aligned
        // length is left as it is.
        while (bytes.size() % 4)
            bytes.push_back(0);
    }
};

std::vector<unsigned char> Classic() {
    TemplateWriter w;
    // DS_SETFONT announces a point size and a face name after the title; without it the reader
    // would take them for the first item.
    w.Dword(WS_CHILD | DS_SETFONT);
    w.Dword(0);
    w.Word(2);
    for (WORD v : {0, 0, 80, 30})
        w.Word(v);
    w.Word(0);
    w.Word(0);
    w.Word(0); // menu, class, title
    w.Word(8);
    w.Text("MS Sans Serif");
    // An ordinal class with creation data of 6 bytes (its size word counted), then a named class.
    w.Align();
    w.Dword(WS_CHILD | WS_VISIBLE);
    w.Dword(0);
    for (WORD v : {4, 4, 60, 8})
        w.Word(v);
    w.Word(601);
    // The word 0xFFFF says that an ordinal follows instead of a string, and 0x82 is the predefined
    // static control class.
    w.Word(0xFFFF);
    w.Word(0x82);
    w.Text("Panel text");
    w.Word(6);
    w.Word(0xABCD);
    w.Word(0xABCD);
    // The creation data ends at byte 106, so two bytes of padding bring the second item to 108.
    w.Align();
    w.Dword(WS_CHILD);
    w.Dword(0);
    for (WORD v : {4, 14, 60, 8})
        w.Word(v);
    w.Word(602);
    w.Text("SDKStatic");
    // The same mark in the title's place makes it a resource number, 116, instead of text.
    w.Word(0xFFFF);
    w.Word(116);
    w.Word(0);
    return w.bytes;
}

TEST(TemplateReaderTest, ClassicExtendedAndTruncatedTemplates) {
    const std::vector<unsigned char> classic = Classic();
    KelDialogTemplate t;
    ASSERT_TRUE(KelReadDialogTemplate(classic.data(), classic.size(), false, t));
    EXPECT_FALSE(t.bExtended);
    EXPECT_EQ(t.cx, 80);
    EXPECT_EQ(t.face, "MS Sans Serif");
    ASSERT_EQ(t.items.size(), 2u);
    EXPECT_EQ(t.items[0].className, "STATIC");
    EXPECT_EQ(t.items[0].title, "Panel text");
    EXPECT_EQ(t.items[0].dwId, 601u);
    EXPECT_EQ(t.items[1].className, "SDKStatic");
    EXPECT_TRUE(t.items[1].bOrdinalTitle);
    EXPECT_EQ(t.items[1].wTitleOrdinal, 116);

    // The module's own panel template is extended.
    const std::vector<unsigned char> extended = KelTemplateBytes(GetModuleHandleA(nullptr), "UIPANEL");
    ASSERT_FALSE(extended.empty());
    // t still holds the two classic items, so finding one item shows that a read replaces the old
    // result.
    ASSERT_TRUE(KelReadDialogTemplate(extended.data(), extended.size(), false, t));
    EXPECT_TRUE(t.bExtended);
    ASSERT_EQ(t.items.size(), 1u);
    EXPECT_EQ(t.items[0].className, "STATIC");
    EXPECT_EQ(t.items[0].dwId, 601u);
    EXPECT_FALSE(t.bTitle);

    // Cut anywhere, neither form reads past its end; the header alone is enough for the header.
    for (const std::vector<unsigned char>* p : {&classic, &extended})
        for (std::size_t cb = 0; cb < p->size(); ++cb) {
            // Each length from 0 up to one byte short of the whole must be refused, and the copy
            // holds only the bytes the reader is told about.
            std::vector<unsigned char> cut(p->begin(), p->begin() + static_cast<std::ptrdiff_t>(cb));
            EXPECT_FALSE(KelReadDialogTemplate(cut.data(), cut.size(), false, t))
                << cb << " of " << p->size();
        }
    // An item count beyond the bytes.
    std::vector<unsigned char> counted = classic;
    // Byte 8, after the two style values, is the low byte of the item count. It now claims 200
    // items where two exist, so the full read fails, while the header read does not walk the items
    // and succeeds.
    counted[8] = 200;
    EXPECT_FALSE(KelReadDialogTemplate(counted.data(), counted.size(), false, t));
    EXPECT_TRUE(KelReadDialogTemplate(counted.data(), counted.size(), true, t));
}

} // namespace
} // namespace uitest
