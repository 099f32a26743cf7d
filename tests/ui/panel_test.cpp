// Property sheets that carry panels: built from the test program's panel templates around the tab control,
// opened and closed by their bars or their settings, their state kept in "PanelStatus" for the next sheet.
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "base/settings.h"
#include "fake_host.h"
#include "robot.h"
#include "robot_checks.h"
#include "sheet_windows.h"
#include "ui/controls/panel.h"
#include "ui/dialogs/propsheet.h"
#include "ui/dialogs/sheetlayout.h"

namespace uitest {
namespace {

using tagtest::RatTag;

// RECT edges are half-open, so the plain difference is the pixel count: left 2 and right 20 give
// 18.
int Width(const RECT& rc) { return rc.right - rc.left; }
int Height(const RECT& rc) { return rc.bottom - rc.top; }
// Reads the window's own WS_VISIBLE bit rather than asking IsWindowVisible, so a hidden parent
// does not turn the answer to false. A null handle counts as not shown.
bool Shows(HWND hWnd) { return hWnd && (GetWindowLongA(hWnd, GWL_STYLE) & WS_VISIBLE); }
// The buffer starts empty, so a failed call yields an empty string; a name longer than 63
// characters is cut.
std::string ClassOf(HWND hWnd) {
    char sz[64] = "";
    GetClassNameA(hWnd, sz, sizeof sz);
    return sz;
}
std::string TextOf(HWND hWnd) {
    char sz[128] = "";
    GetWindowTextA(hWnd, sz, sizeof sz);
    return sz;
}

// Which way the bar's arrow points: the column of its base holds the most dark pixels (-1 left, 1 right).
int ArrowDirection(HWND hBar) {
    // Returns 0 when the capture fails or the two columns tie, so neither expected direction can
    // match by accident. UpdateWindow comes first because a pending repaint would leave the old
    // arrow in the capture.
    zent::Raster r;
    UpdateWindow(hBar);
    if (!zent::CaptureWindow(hBar, r)) return 0;
    int aDark[KEL_PANEL_BUTTON_SIZE] = {};
    for (std::uint32_t y = 0; y < r.dwHeight; ++y)
        for (std::uint32_t x = 0; x < r.dwWidth && x < KEL_PANEL_BUTTON_SIZE; ++x) {
            // Three bytes make a pixel, and rows are dwStride bytes apart, which may exceed the
            // width times three. The grey looked for has equal channels, so their order does not
            // matter.
            const std::uint8_t* p = &r.pixels[y * r.dwStride + x * 3];
            if (p[0] == 64 && p[1] == 64 && p[2] == 64) ++aDark[x];
        }
    // Columns 6 and 11 are the two places the base can stand. A base at 6 has its tip to the right
    // and gives 1; a base at 11 gives -1.
    if (aDark[6] == aDark[11]) return 0;
    return aDark[6] > aDark[11] ? 1 : -1;
}

// SetUp, Status and TearDown all go through this name, so they clear and read the same key that
// the sheets write.
std::string Section() {
    char sz[MAX_PATH] = "";
    GetModuleBaseName(sz);
    return sz;
}
// One byte beyond the limit holds the terminator. A missing key and an emptied one both read as an
// empty string.
std::string Status() {
    char sz[KEL_PANEL_STATUS_LIMIT + 1] = "";
    SettingsGetString(Section().c_str(), KEL_PANEL_STATUS_KEY, "", sz, sizeof sz);
    return sz;
}

// Each test adds its panels first and then calls RunSheet, whose steps copy what they see into
// locals that are checked after the sheet has closed. The status key outlives a sheet, so one test
// can run two sheets and see the state carried over.
class PanelSheetTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The callback record is shared between tests; without the reset, Called could find a name
        // left by an earlier one.
        SeenCallbacks() = Callbacks{};
        SeenCallbacks().pHost = &host;
        robot.SetModule(GetModuleHandleA(nullptr));
        // An entry left in the settings would decide whether a panel starts open, so every test
        // begins with none.
        SettingsWriteString(Section().c_str(), KEL_PANEL_STATUS_KEY, "");
        // The range must reach from 0 to 10 in a way that admits 1/2, since the setting test
        // switches between 0/1 and 1/2.
        ratio.m_MakeChoice = [](RatTag* t) {
            return std::make_unique<SDKChoiceRangeC>(SDKRatC(0, 1), SDKRatC(10, 1), SDKRatC(1, 2),
                                                     SDKRatC(0, 1), 1, t->GetChoiceManager());
        };
        host.SetSavingOrRestoring(true);
        ratio.Initialize();
        host.SetSavingOrRestoring(false);
        ratio.SetDefaultAll();
        host.hImageLibrary = LoadImageLibraryBeside();
    }
    // Runs while host and ui still exist, as members are destroyed only afterwards. The checks are
    // non-fatal, so the library is freed and the key emptied even when one of them fails.
    void TearDown() override {
        ExpectRobotClean(robot);
        EXPECT_FALSE(ui.ClassesRegistered());
        if (host.hImageLibrary) FreeLibrary(host.hImageLibrary);
        SettingsWriteString(Section().c_str(), KEL_PANEL_STATUS_KEY, "");
    }
    // The returned number is the panel's control id in the frame: the tests get 11 and 12 for two
    // top panels, 21 for a left one and 41 for a bottom one.
    int AddPanel(const char* pszTemplate, std::uint32_t dwSideFlags, const char* pszText = "",
                 const char* pszControlText = "") {
        KelPanelRequest r{};
        std::strcpy(r.szTemplate, pszTemplate);
        std::strcpy(r.szText, pszText);
        std::strcpy(r.szControlText, pszControlText);
        r.dwSideFlags = dwSideFlags;
        return ui.AddPanel(&r);
    }
    void RunSheet(std::function<void(HWND)> steps) {
        // The script has to be in place before RunDialog, which does not return until the robot
        // has run the steps and answered with IDOK.
        robot.Dialog("UiSheet").Run(std::move(steps)).Answer(IDOK);
        EXPECT_EQ(ui.RunDialog(nullptr, "UIPAGEA|UIPAGEB,UiSheet", KEL_DLG_SHEET), 0);
    }
    bool Called(const char* pszName) {
        return std::count(SeenCallbacks().calls.begin(), SeenCallbacks().calls.end(), pszName) > 0;
    }

    // Declared before ratio and ui because both are constructed with it; reverse destruction then
    // lets it outlive them.
    FakeUiHost host;
    RatTag ratio{&host, "PanelRatio", 4301};
    KelDriverUi ui{host};
    zent::Robot robot;
};

TEST(PanelStatusTest, EntriesAreReadByTheirLowByteAndRewrittenWhole) {
    struct Read {
        const char* pszStatus;
        int iId;
        // Three outcomes are kept apart: open, closed, and no entry at all, which is nullopt and
        // not the same as closed.
        std::optional<bool> open;
    } reads[] = {
        {"267:", 11, true},       {"11:", 11, false},           {"", 11, std::nullopt},
        {"277:11:", 11, false},   {"277:11:", 21, true},        {"267:", 12, std::nullopt},
        {"26", 26, std::nullopt}, {"x:267:", 11, std::nullopt},
    };
    // An entry is a decimal number ended by a colon: 267 is 0x100 + 11, panel 11 open, while a
    // plain 11 is panel 11 closed. The unended 26 is no entry, and reading stops at the x, so the
    // 267 behind it is not found.
    for (const Read& r : reads)
        EXPECT_EQ(KelPanelStatusOpen(r.pszStatus, r.iId), r.open) << r.pszStatus << " " << r.iId;

    struct Write {
        const char* pszStatus;
        int iId;
        bool bOpen;
        const char* pszWritten;
    } writes[] = {
        {"", 11, true, "267:"},
        {"267:", 11, false, "11:"},
        {"277:11:", 11, true, "277:267:"},
        {"277:11:", 41, false, "277:11:41:"},
        {"x:267:", 21, false, "21:"},
    };
    // A panel's old entry is replaced, a new one goes to the end, and the others keep their order.
    // What follows an unreadable entry is not carried over, so x:267: becomes just 21:.
    for (const Write& w : writes)
        EXPECT_EQ(KelPanelStatusWith(w.pszStatus, w.iId, w.bOpen), w.pszWritten)
            << w.pszStatus << " " << w.iId;

    // Forty panels do not fit: the oldest other entries give way, never a part of one.
    std::string full;
    // The ids 1 to 35 give 257: to 291:, four characters each and 140 in all. Adding 296: for
    // panel 40 would make 144, so something has to go.
    for (int id = 1; id <= 35; ++id)
        full += std::to_string(0x100 + id) + ":";
    const std::string written = KelPanelStatusWith(full.c_str(), 40, true);
    EXPECT_LE(written.size(), static_cast<std::size_t>(KEL_PANEL_STATUS_LIMIT));
    EXPECT_EQ(written.back(), ':');
    EXPECT_EQ(KelPanelStatusOpen(written.c_str(), 40), true);
    // Panel 35 was the last one in the old text and must survive, while panel 1, the first, is the
    // one dropped.
    EXPECT_EQ(KelPanelStatusOpen(written.c_str(), 35), true);
    EXPECT_EQ(KelPanelStatusOpen(written.c_str(), 1), std::nullopt);
}

TEST_F(PanelSheetTest, ALeftPanelSitsBeforeItsBarWhichClosesItAlsoForTheNextSheet) {
    EXPECT_EQ(AddPanel("UIPANELSIDE", KEL_PANEL_LEFT | KEL_PANEL_WITH_BAR, "Options"), 21);
    RECT panel{}, bar{}, tabOpen{}, tabClosed{}, barClosed{}, frameOpen{}, frameClosed{};
    std::string panelClass, barClass, boxText;
    bool bOpen = false, bClosed = false, bRadio = false;
    int iMargin = 0, iArrowOpen = 0, iArrowClosed = 0;
    std::int32_t lSnapAfterClick = -1;
    RunSheet([&](HWND hFrame) {
        // The bar is a separate child of the frame, found under its panel's id combined with the
        // bar flag.
        HWND hPanel = GetDlgItem(hFrame, 21), hBar = GetDlgItem(hFrame, 21 | KEL_PANEL_WITH_BAR);
        // A failed ASSERT leaves only this lambda. The sheet is still answered, and the checks
        // after RunSheet then see the initial values of the locals.
        ASSERT_NE(hPanel, nullptr);
        ASSERT_NE(hBar, nullptr);
        iMargin = KelSheetLayout().LeftMargin();
        panelClass = ClassOf(hPanel);
        barClass = ClassOf(hBar);
        boxText = TextOf(GetWindow(hPanel, GW_CHILD));
        bRadio = GetDlgItem(hPanel, 612) && SDKCustCtrlC::FromWindow(GetDlgItem(hPanel, 612));
        bOpen = Shows(hPanel);
        panel = RectIn(hPanel, hFrame);
        bar = RectIn(hBar, hFrame);
        tabOpen = RectIn(TabOf(hFrame), hFrame);
        GetWindowRect(hFrame, &frameOpen);
        iArrowOpen = ArrowDirection(hBar);
        // Starting from 1 makes the 0 read back proof that the click changed the setting.
        host.snap.SetLong(0, 1);
        // Control 614 is a wrapper; the button that understands BM_CLICK is its first child.
        SendMessageA(GetWindow(GetDlgItem(hPanel, 614), GW_CHILD), BM_CLICK, 0, 0);
        lSnapAfterClick = host.snap.GetLong(0);
        Keep(hFrame, L"sheet-panel-left-open");
        SendMessageA(hBar, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(4, 4));
        SendMessageA(hBar, WM_LBUTTONUP, 0, MAKELPARAM(4, 4));
        UpdateWindow(hFrame);
        bClosed = !Shows(hPanel);
        barClosed = RectIn(hBar, hFrame);
        tabClosed = RectIn(TabOf(hFrame), hFrame);
        GetWindowRect(hFrame, &frameClosed);
        iArrowClosed = ArrowDirection(hBar);
        Keep(hFrame, L"sheet-panel-left-closed");
    });
    EXPECT_EQ(panelClass, KEL_PANEL_CLASS);
    EXPECT_EQ(barClass, KEL_PANEL_BAR_CLASS);
    EXPECT_EQ(boxText, "Options");
    EXPECT_TRUE(bRadio) << "the template's controls bind in the panel";
    EXPECT_EQ(lSnapAfterClick, 0) << "a setting's box in the panel works";
    // The bar's arrow: toward the panel while it is open, away from it while it is closed.
    EXPECT_EQ(iArrowOpen, -1);
    EXPECT_EQ(iArrowClosed, 1);
    EXPECT_TRUE(Called("UIPANELSIDE_start"));
    // Open: panel, bar, tab control from the left, the bar 18 wide between them.
    EXPECT_TRUE(bOpen);
    EXPECT_EQ(panel.left, 0);
    // The 1 belongs to the panel and the 2 is the bar's own inset. With a panel 100 wide the bar
    // starts at 103; closing takes away 101 and leaves it at 2.
    EXPECT_EQ(bar.left, panel.right + 1 + 2);
    EXPECT_EQ(Width(bar), KEL_PANEL_BAR_SIZE);
    EXPECT_EQ(tabOpen.left, bar.right + iMargin);
    EXPECT_EQ(panel.top, tabOpen.top);
    // Closed: the bar and the tab control move left by the panel's width and the frame narrows with them.
    EXPECT_TRUE(bClosed);
    EXPECT_EQ(barClosed.left, 2);
    EXPECT_EQ(tabClosed.left, tabOpen.left - Width(panel) - 1);
    EXPECT_EQ(Width(frameOpen) - Width(frameClosed), Width(panel) + 1);
    // The number without 0x100 marks panel 21 as closed; after the reopening below it is 256 + 21
    // = 277.
    EXPECT_EQ(Status(), "21:");

    // The next sheet opens the panel closed; the space key on its bar opens it again.
    EXPECT_EQ(AddPanel("UIPANELSIDE", KEL_PANEL_LEFT | KEL_PANEL_WITH_BAR, "Options"), 21);
    bool bStartsClosed = false, bReopened = false;
    RECT tabNext{};
    RunSheet([&](HWND hFrame) {
        HWND hPanel = GetDlgItem(hFrame, 21), hBar = GetDlgItem(hFrame, 21 | KEL_PANEL_WITH_BAR);
        ASSERT_NE(hBar, nullptr);
        // A closed panel still exists as a hidden window, so a missing one must not pass for
        // closed.
        bStartsClosed = hPanel && !Shows(hPanel);
        tabNext = RectIn(TabOf(hFrame), hFrame);
        SendMessageA(hBar, WM_KEYDOWN, VK_SPACE, 0);
        bReopened = Shows(hPanel);
    });
    EXPECT_TRUE(bStartsClosed);
    // Opening closed must give the same layout as closing by the bar did on the first sheet.
    EXPECT_EQ(tabNext.left, tabClosed.left);
    EXPECT_TRUE(bReopened);
    EXPECT_EQ(Status(), "277:");
}

TEST_F(PanelSheetTest, TwoTopPanelsAndABottomOneStackAroundTheTabControlAcrossTheFrame) {
    EXPECT_EQ(AddPanel("UIPANELTOP", KEL_PANEL_TOP), 11);
    EXPECT_EQ(AddPanel("UIPANEL", KEL_PANEL_TOP), 12);
    EXPECT_EQ(AddPanel("UIPANEL", KEL_PANEL_BOTTOM), 41);
    RECT top1{}, top2{}, bottom{}, tab{}, client{}, check{}, line{}, ok{};
    int iTopMargin = 0, iLeftMargin = 0;
    bool bAll = false;
    RunSheet([&](HWND hFrame) {
        HWND h11 = GetDlgItem(hFrame, 11), h12 = GetDlgItem(hFrame, 12), h41 = GetDlgItem(hFrame, 41);
        bAll = h11 && h12 && h41 && Shows(h11) && Shows(h12) && Shows(h41);
        // The measurements below need all three windows; the ASSERT_TRUE after the sheet then ends
        // the test.
        if (!bAll) return;
        iTopMargin = KelSheetLayout().TopMargin();
        iLeftMargin = KelSheetLayout().LeftMargin();
        GetClientRect(hFrame, &client);
        top1 = RectIn(h11, hFrame);
        top2 = RectIn(h12, hFrame);
        bottom = RectIn(h41, hFrame);
        tab = RectIn(TabOf(hFrame), hFrame);
        check = RectIn(GetDlgItem(h11, 622), h11);
        // The separator line is reached as the last sibling among the panel's children, not by an
        // id.
        HWND hLast = GetWindow(GetWindow(h11, GW_CHILD), GW_HWNDLAST);
        line = RectIn(hLast, h11);
        ok = RectIn(GetDlgItem(hFrame, IDOK), hFrame);
        Keep(hFrame, L"sheet-panel-top");
    });
    ASSERT_TRUE(bAll);
    EXPECT_EQ(top1.top, 0);
    EXPECT_EQ(top2.top, Height(top1) + 1);
    // Each top panel takes its height plus one pixel. Heights of 40 and 30 put the second panel at
    // 41 and the tab control at 72 plus the margin.
    EXPECT_EQ(tab.top, Height(top1) + 1 + Height(top2) + 1 + iTopMargin);
    EXPECT_EQ(bottom.top, tab.bottom);
    EXPECT_GE(ok.top, bottom.bottom);
    // Across the frame: the panels, the separator line; the control after the marker ends at the right.
    for (const RECT* p : {&top1, &top2, &bottom})
        EXPECT_EQ(Width(*p), client.right);
    EXPECT_EQ(Width(line), client.right);
    EXPECT_EQ(check.right, client.right - iLeftMargin - 3);
    // Asked by id, so the order of the entries does not matter. Panels without a bar are recorded
    // too.
    for (int id : {11, 12, 41})
        EXPECT_EQ(KelPanelStatusOpen(Status().c_str(), id), true) << id << " in " << Status();
}

TEST_F(PanelSheetTest, PanelsWithoutAUsableTemplateOrSettingAreLeftOut) {
    AddPanel("UIPANELCAPTION", KEL_PANEL_TOP);
    AddPanel("NOSUCHPANEL", KEL_PANEL_LEFT | KEL_PANEL_WITH_BAR);
    AddPanel("UIPANEL", KEL_PANEL_BOTTOM, "", "NoSuchSetting");
    bool bNone = false;
    RECT tab{};
    int iLeftMargin = 0, iTopMargin = 0;
    // Scripted before the sheet runs, as the box comes up while it is being built. Only the
    // unknown setting has a box; none is scripted for the two template cases.
    robot.Box("TOVEK Create Control", "Can't find tag (NoSuchSetting)").Answer(IDOK);
    RunSheet([&](HWND hFrame) {
        bNone = !GetDlgItem(hFrame, 11) && !GetDlgItem(hFrame, 21) && !GetDlgItem(hFrame, 1045) &&
                !GetDlgItem(hFrame, 41);
        tab = RectIn(TabOf(hFrame), hFrame);
        iLeftMargin = KelSheetLayout().LeftMargin();
        iTopMargin = KelSheetLayout().TopMargin();
    });
    EXPECT_TRUE(bNone);
    // With no panel made, the tab control stands at the bare margins, so no space was reserved for
    // the failed ones.
    EXPECT_EQ(tab.left, iLeftMargin);
    EXPECT_EQ(tab.top, iTopMargin);
    EXPECT_EQ(Status(), "") << "a panel that was not made keeps no state";
}

TEST_F(PanelSheetTest, APanelBoundToASettingOpensOnAValueOtherThanZero) {
    host.snap.SetLong(0, 0);
    ratio.SetRational(0, 0, 1);
    AddPanel("UIPANEL", KEL_PANEL_TOP, "", "SnapCoords");
    AddPanel("UIPANEL", KEL_PANEL_BOTTOM, "", "PanelRatio");
    struct State {
        bool bTop = false, bBottom = false;
        int iTabTop = 0;
    };
    State closed, open, halfClosed;
    int iTopMargin = 0, iTopHeight = 0;
    auto read = [](HWND hFrame) {
        State s;
        s.bTop = Shows(GetDlgItem(hFrame, 11));
        s.bBottom = Shows(GetDlgItem(hFrame, 41));
        s.iTabTop = RectIn(TabOf(hFrame), hFrame).top;
        return s;
    };
    RunSheet([&](HWND hFrame) {
        iTopMargin = KelSheetLayout().TopMargin();
        // The top panel is still closed here; its hidden window already has the height that the
        // open layout is checked against.
        iTopHeight = Height(RectIn(GetDlgItem(hFrame, 11), hFrame));
        closed = read(hFrame);
        host.snap.SetLong(0, 1);
        // One half is not zero but has an integer quotient of 0, so it tells a test of the
        // rational itself from one of its truncated value.
        ratio.SetRational(0, 1, 2);
        // The settings are changed directly, not through a control, so the panels are compared
        // only after a refresh.
        ui.RefreshControls(1);
        open = read(hFrame);
        // Only the ratio returns to zero while SnapCoords stays 1, which shows that each panel
        // follows its own setting.
        ratio.SetRational(0, 0, 1);
        ui.RefreshControls(1);
        halfClosed = read(hFrame);
    });
    EXPECT_FALSE(closed.bTop);
    EXPECT_FALSE(closed.bBottom) << "a rational zero keeps the panel closed";
    EXPECT_EQ(closed.iTabTop, iTopMargin);
    EXPECT_TRUE(open.bTop);
    EXPECT_TRUE(open.bBottom) << "one half opens it";
    EXPECT_EQ(open.iTabTop, iTopHeight + 1 + iTopMargin);
    EXPECT_TRUE(halfClosed.bTop);
    EXPECT_FALSE(halfClosed.bBottom);
}

} // namespace
} // namespace uitest
