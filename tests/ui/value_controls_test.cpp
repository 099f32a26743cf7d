// The combo box, list box, edit, scroll bar and slider on a fake host, used by the robot as a person would.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <functional>
#include <string>
#include <vector>

#include "fake_host.h"
#include "robot.h"
#include "ui/controls/valuectrls.h"

namespace uitest {
namespace {

// Opens the dialog UIVALUES on a fake host and checks both directions: what a user does to a
// control must reach the host's setting, and the control must show what the setting holds. Some
// tests queue robot steps that pick, type or press keys; others hand a lambda to Run, which sends
// window messages to the controls while the dialog is open. Several controls share a setting,
// units for a combo box and a spin edit, steps for a scroll bar, a slider and a drop button. The
// ids below must match the dialog template.
constexpr int kDpiCombo = 401, kReadOnlyCombo = 402, kUnitsCombo = 403, kOrientationList = 404;
constexpr int kUnitsSpin = 405, kResolutionEdit = 406, kStepsScroll = 407, kFiveScroll = 408;
constexpr int kTicksSlider = 409, kStepsSlider = 410, kStepsDrop = 411, kFiveVScroll = 412,
              kTimeoutEdit = 413;

// The dialog id belongs to the outer custom window; the standard control inside it is the one that
// answers combo box, scroll bar and slider messages.
HWND Inner(HWND hDlg, int iId) { return zent::RobotControl(hDlg, iId); }

std::vector<std::string> ComboItems(HWND hCombo) {
    std::vector<std::string> items;
    const LRESULT n = SendMessageA(hCombo, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; ++i) {
        // CB_GETLBTEXT is not told the buffer's size, so the choices in the dialog must be shorter
        // than 64 characters.
        char szText[64] = "";
        SendMessageA(hCombo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(szText));
        items.emplace_back(szText);
    }
    return items;
}

std::string Selected(HWND hCombo) {
    const LRESULT sel = SendMessageA(hCombo, CB_GETCURSEL, 0, 0);
    // CB_GETCURSEL answers -1 when nothing is selected.
    if (sel < 0) return "";
    char szText[64] = "";
    SendMessageA(hCombo, CB_GETLBTEXT, static_cast<WPARAM>(sel), reinterpret_cast<LPARAM>(szText));
    return szText;
}

// The arrows of an edit reporting a step, as a click on them does.
void Spin(HWND hDlg, int iId, int iDelta) {
    // An up-down control asks its parent before it moves, with the present position and the
    // proposed change. The same notification is built here and sent to the outer window, so no
    // mouse is needed.
    HWND hOuter = GetDlgItem(hDlg, iId);
    HWND hArrows = FindWindowExA(hOuter, nullptr, UPDOWN_CLASSA, nullptr);
    NMUPDOWN change{};
    change.hdr.hwndFrom = hArrows;
    change.hdr.idFrom = static_cast<UINT_PTR>(iId);
    change.hdr.code = UDN_DELTAPOS;
    change.iPos = static_cast<int>(SendMessageA(hArrows, UDM_GETPOS32, 0, 0));
    change.iDelta = iDelta;
    SendMessageA(hOuter, WM_NOTIFY, static_cast<WPARAM>(iId), reinterpret_cast<LPARAM>(&change));
}

void ScrollBy(HWND hDlg, int iId, UINT uMessage, int iCode, int iThumb = 0) {
    HWND hInner = Inner(hDlg, iId);
    // Scroll bars and sliders report to their parent and pass their own handle along. The code
    // goes in the low word and the thumb position in the high word, so iThumb has 16 bits.
    SendMessageA(GetParent(hInner), uMessage, MAKEWPARAM(iCode, iThumb), reinterpret_cast<LPARAM>(hInner));
}

class ValueControlsTest : public ::testing::Test {
protected:
    void SetUp() override { robot.SetModule(GetModuleHandleA(nullptr)); }
    void TearDown() override {
        for (const std::string& f : robot.Failures())
            ADD_FAILURE() << f;
        for (const zent::RobotSeen& s : robot.Seen())
            ADD_FAILURE() << "unexpected window \"" << s.caption << "\" " << s.text;
        EXPECT_FALSE(ui.ClassesRegistered());
    }
    // Runs the values dialog with the steps, then cancels it.
    void Run(std::function<void(HWND)> steps) {
        robot.Dialog("Values").Run(std::move(steps)).Answer(IDCANCEL);
        // The dialog is cancelled, yet tests find written values in the host afterwards: a control
        // writes at once, and a cancel under this flag does not take it back.
        EXPECT_EQ(ui.RunDialog(nullptr, "UIVALUES", KEL_DLG_NO_TAG_SAVE), 0);
    }

    // The host has to outlive ui, which is built on it, so it is declared first.
    FakeUiHost host;
    KelDriverUi ui{host};
    zent::Robot robot;
};

TEST_F(ValueControlsTest, AFilteredComboListsTheEndsTheDivisorsAndTheMultiplesAndWritesAPick) {
    std::vector<std::string> items;
    std::string selected;
    LONG lStyle = 0;
    robot.Dialog("Values")
        .Run([&](HWND hDlg) {
            items = ComboItems(Inner(hDlg, kDpiCombo));
            selected = Selected(Inner(hDlg, kDpiCombo));
            lStyle = GetWindowLongA(Inner(hDlg, kDpiCombo), GWL_STYLE);
        })
        .Pick(kDpiCombo, "600")
        .Answer(IDCANCEL);
    EXPECT_EQ(ui.RunDialog(nullptr, "UIVALUES", KEL_DLG_NO_TAG_SAVE), 0);
    // 72 and 144 neither divide 9600 nor are multiples of 25.
    EXPECT_EQ(items, (std::vector<std::string>{"50", "96", "100", "150", "200", "250", "300", "600"}));
    EXPECT_EQ(selected, "300");
    // The low two bits of the style hold the kind of combo box.
    EXPECT_EQ(lStyle & 0x3, CBS_DROPDOWN); // a filter makes it editable
    EXPECT_EQ(host.dpi.GetLong(0), 600);
    EXPECT_TRUE(host.errors.empty());
}

TEST_F(ValueControlsTest, APickOnlyComboWithTheValueOneStaysDisabledAndADroppedListSurvivesARefresh) {
    Run([&](HWND hDlg) {
        HWND hReadOnly = Inner(hDlg, kReadOnlyCombo);
        EXPECT_EQ(GetWindowLongA(hReadOnly, GWL_STYLE) & 0x3, CBS_DROPDOWNLIST);
        EXPECT_FALSE(IsWindowEnabled(hReadOnly));
        // A refresh brings the controls up to date with the settings and must not enable this one
        // on the way.
        ui.RefreshControls(1);
        EXPECT_FALSE(IsWindowEnabled(hReadOnly));

        HWND hUnits = Inner(hDlg, kUnitsCombo);
        EXPECT_EQ(Selected(hUnits), "1");
        SendMessageA(hUnits, CB_SHOWDROPDOWN, TRUE, 0);
        // Changed behind the open list, so the refresh has a new value to show. The box still
        // reads 1, and closing the list writes that 1 over the 3.
        host.units.SetLong(0, 3);
        ui.RefreshControls(1);
        EXPECT_EQ(Selected(hUnits), "1"); // the open list is left alone
        SendMessageA(hUnits, CB_SHOWDROPDOWN, FALSE, 0);
        // Closing the list writes what it shows; the box follows the setting from then on.
        EXPECT_EQ(host.units.GetLong(0), 1);
        host.units.SetLong(0, 2);
        ui.RefreshControls(1);
        EXPECT_EQ(Selected(hUnits), "2");
    });
}

TEST_F(ValueControlsTest, AListBoxWritesTheSelectedChoice) {
    // Picks the entry by its text, which is also what the setting stores.
    robot.Dialog("Values").Pick(kOrientationList, "Landscape").Answer(IDCANCEL);
    EXPECT_EQ(ui.RunDialog(nullptr, "UIVALUES", KEL_DLG_NO_TAG_SAVE), 0);
    EXPECT_STREQ(host.orientation.GetAscii(), "Landscape");
}

TEST_F(ValueControlsTest, SpinArrowsStepThroughTheChoicesAndStopAtTheEnds) {
    std::vector<std::int32_t> values;
    Run([&](HWND hDlg) {
        Spin(hDlg, kUnitsSpin, 1);
        values.push_back(host.units.GetLong(0));
        Spin(hDlg, kUnitsSpin, 1);
        values.push_back(host.units.GetLong(0));
        Spin(hDlg, kUnitsSpin, 1); // past the last: a beep, nothing written
        values.push_back(host.units.GetLong(0));
        // A change of -2 moves two choices in one go, from 3 back to 1.
        Spin(hDlg, kUnitsSpin, -2);
        values.push_back(host.units.GetLong(0));
        EXPECT_EQ(zent::WindowText(Inner(hDlg, kUnitsSpin)), "1");
        ASSERT_NE(FindWindowExA(GetDlgItem(hDlg, kUnitsSpin), nullptr, UPDOWN_CLASSA, nullptr), nullptr);
    });
    EXPECT_EQ(values, (std::vector<std::int32_t>{2, 3, 3, 1}));
    EXPECT_TRUE(host.errors.empty());
}

TEST_F(ValueControlsTest, EnterInAnEditStoresItsTextThenTheDialogCloses) {
    robot.Dialog("Values")
        .Run([&](HWND hDlg) {
            HWND hEdit = Inner(hDlg, kResolutionEdit);
            SetFocus(hEdit);
            // The text is set without leaving the field and no Answer step follows, so Enter alone
            // has to store 700 and close the dialog.
            SetWindowTextA(hEdit, "700");
        })
        .Key(0, VK_RETURN);
    EXPECT_EQ(ui.RunDialog(nullptr, "UIVALUES", 0), 0);
    EXPECT_EQ(host.resolution.GetLong(0), 700);
}

TEST_F(ValueControlsTest, AnEditLeftWithARefusedTextShowsTheErrorAndTheValueAgain) {
    // The field first shows 3600. Leaving it with 100001 reports one error and brings 3600 back,
    // and 120 is then accepted without another error.
    host.timeout.SetLong(0, 3600);
    std::vector<std::string> shown;
    robot.Dialog("Values")
        .Run([&](HWND hDlg) { shown.push_back(zent::WindowText(Inner(hDlg, kTimeoutEdit))); })
        .Type(kTimeoutEdit, "100001")
        .Run([&](HWND hDlg) { shown.push_back(zent::WindowText(Inner(hDlg, kTimeoutEdit))); })
        .Type(kTimeoutEdit, "120")
        .Run([&](HWND hDlg) { shown.push_back(zent::WindowText(Inner(hDlg, kTimeoutEdit))); })
        .Answer(IDCANCEL);
    EXPECT_EQ(ui.RunDialog(nullptr, "UIVALUES", KEL_DLG_NO_TAG_SAVE), 0);
    EXPECT_EQ(shown, (std::vector<std::string>{"3600", "3600", "120"}));
    EXPECT_EQ(host.timeout.GetLong(0), 120);
    EXPECT_EQ(host.errors, (std::vector<std::int32_t>{KelPackError(KEL_ERR_BADPARAM, 0x77)}));
}

// One scroll code and the setting expected after it; the steps build on each other, so their order
// matters.
struct ScrollStep {
    int iCode;
    std::int32_t lExpected;
};

TEST_F(ValueControlsTest, AScrollBarOverTwentyFiveChoicesPagesByTwoAndEndsAtBothEnds) {
    // The setting starts at 12. A page moves it by two and a line by one, and the 25 choices run
    // from 0 to 24, so moves beyond either end leave it at 24 or 0.
    const ScrollStep steps[] = {{SB_PAGERIGHT, 14}, {SB_PAGELEFT, 12}, {SB_LINERIGHT, 13}, {SB_RIGHT, 24},
                                {SB_PAGERIGHT, 24}, {SB_LEFT, 0},      {SB_LINELEFT, 0}};
    Run([&](HWND hDlg) {
        for (const ScrollStep& s : steps) {
            ScrollBy(hDlg, kStepsScroll, WM_HSCROLL, s.iCode);
            EXPECT_EQ(host.steps.GetLong(0), s.lExpected) << "code " << s.iCode;
            // The choices count up from 0, so position and value are the same number here.
            EXPECT_EQ(GetScrollPos(Inner(hDlg, kStepsScroll), SB_CTL), s.lExpected);
        }
        ScrollBy(hDlg, kStepsScroll, WM_HSCROLL, SB_THUMBPOSITION, 7);
        EXPECT_EQ(host.steps.GetLong(0), 7);
    });
}

TEST_F(ValueControlsTest, AScrollBarWhoseValueIsNotAChoiceDoesNotMove) {
    // 9 is not among the choices, so there is no position to move from: the bar stands at 0 and no
    // code may overwrite the 9.
    host.five.SetLong(0, 9);
    Run([&](HWND hDlg) {
        EXPECT_EQ(GetScrollPos(Inner(hDlg, kFiveScroll), SB_CTL), 0);
        for (int iCode : {SB_LINERIGHT, SB_PAGERIGHT, SB_RIGHT, SB_LEFT}) {
            ScrollBy(hDlg, kFiveScroll, WM_HSCROLL, iCode);
            // The vertical codes have the same numbers as the horizontal ones, SB_LINERIGHT being
            // SB_LINEDOWN, so one list serves both bars.
            ScrollBy(hDlg, kFiveVScroll, WM_VSCROLL, iCode);
        }
        EXPECT_EQ(host.five.UserGetLong(0), 9);
        EXPECT_EQ(GetScrollPos(Inner(hDlg, kFiveScroll), SB_CTL), 0);
        host.five.SetLong(0, 2);
        ui.RefreshControls(1);
        // The position is the index of the choice, not its value: 2 is the second choice and
        // stands at 1.
        EXPECT_EQ(GetScrollPos(Inner(hDlg, kFiveScroll), SB_CTL), 1);
        ScrollBy(hDlg, kFiveVScroll, WM_VSCROLL, SB_LINEDOWN);
        EXPECT_EQ(host.five.GetLong(0), 3);
    });
}

TEST_F(ValueControlsTest, IntervalTicksGiveAnEvenFrequencyAndNoneBelowOneInterval) {
    EXPECT_EQ(KelIntervalTickFrequency(21, 4), 6); // 20 / 4 + 1, even
    // 20 / 2 is 10, which is even already, so nothing is added.
    EXPECT_EQ(KelIntervalTickFrequency(21, 2), 10);
    // 4 / 8 gives no whole step, so there are no ticks.
    EXPECT_EQ(KelIntervalTickFrequency(5, 8), 0);
    EXPECT_EQ(KelIntervalTickFrequency(21, 0), 0); // "@0" divided by zero
    EXPECT_EQ(KelIntervalTickFrequency(21, -2), 0);
    EXPECT_EQ(KelIntervalTickFrequency(1, 4), 0);
    Run([&](HWND hDlg) {
        // FromWindow finds the object behind the outer window, and the cast holds only while this
        // id belongs to a horizontal slider in the dialog.
        auto* pSlider = static_cast<SDKHSliderC*>(SDKCustCtrlC::FromWindow(GetDlgItem(hDlg, kTicksSlider)));
        // A failing ASSERT leaves only the lambda, so the robot's next step still closes the
        // dialog.
        ASSERT_NE(pSlider, nullptr);
        EXPECT_EQ(pSlider->TickFrequency(), 6);
        // Ticks at 0, 6, 12, 18 and the end.
        EXPECT_EQ(SendMessageA(Inner(hDlg, kTicksSlider), TBM_GETNUMTICS, 0, 0), 5);
        std::vector<std::string> labels;
        // The labels are static windows beside the track bar inside the outer control; other
        // children are passed over.
        for (HWND h = GetWindow(GetDlgItem(hDlg, kTicksSlider), GW_CHILD); h; h = GetWindow(h, GW_HWNDNEXT))
            if (zent::ClassName(h) == "Static") labels.push_back(zent::WindowText(h));
        EXPECT_EQ(labels, (std::vector<std::string>{"0", "20"}));
    });
}

TEST_F(ValueControlsTest, ASliderMovesLikeAScrollBarAndIgnoresAPageMoveRepeatedTooSoon) {
    std::vector<std::int32_t> values;
    Run([&](HWND hDlg) {
        auto step = [&](int iCode, std::uint32_t dwAt) {
            // The slider takes its time from the host, so the test sets the clock itself and does
            // not depend on real delays.
            host.dwClock = dwAt;
            ScrollBy(hDlg, kStepsSlider, WM_HSCROLL, iCode);
            values.push_back(host.steps.GetLong(0));
        };
        step(TB_PAGEDOWN, 1000);
        step(TB_PAGEDOWN, 1100); // 100 ms later: ignored
        step(TB_PAGEDOWN, 1300);
        step(TB_PAGEUP, 1310); // the other direction counts on its own
        step(TB_LINEDOWN, 1320);
        step(TB_BOTTOM, 1330);
        step(TB_TOP, 1340);
        EXPECT_EQ(SendMessageA(Inner(hDlg, kStepsSlider), TBM_GETPOS, 0, 0), 0);
    });
    // From 12 the first page gives 14, the one 100 ms later is ignored, and the one at 1300 gives
    // 16. The page up only 10 ms after that still counts and goes back to 14; the line and end
    // moves are not held back either.
    EXPECT_EQ(values, (std::vector<std::int32_t>{14, 14, 16, 14, 15, 24, 0}));
}

TEST_F(ValueControlsTest, TheDropButtonOpensASliderOnTheSameSettingAndEscClosesIt) {
    Run([&](HWND hDlg) {
        HWND hButtonOuter = FindWindowExA(GetDlgItem(hDlg, kStepsDrop), nullptr, "SDKEditSlider", nullptr);
        ASSERT_NE(hButtonOuter, nullptr);
        // The custom window only wraps a real button, its first child, and the click has to go to
        // that one.
        SendMessageA(GetWindow(hButtonOuter, GW_CHILD), BM_CLICK, 0, 0);
        auto* pButton = static_cast<SDKEditSliderC*>(SDKCustCtrlC::FromWindow(hButtonOuter));
        ASSERT_NE(pButton, nullptr);
        HWND hPopup = pButton->Popup();
        ASSERT_TRUE(hPopup && IsWindow(hPopup));
        EXPECT_EQ(zent::ClassName(hPopup), "SDKHSlider");
        HWND hTrack = GetWindow(hPopup, GW_CHILD);
        EXPECT_EQ(SendMessageA(hTrack, TBM_GETPOS, 0, 0), 12);
        // Sent to the popup because it is the track bar's parent. The move from 12 to 13 reaches
        // the setting at once, and the edit shows it without a call to RefreshControls.
        SendMessageA(hPopup, WM_HSCROLL, MAKEWPARAM(TB_LINEDOWN, 0), reinterpret_cast<LPARAM>(hTrack));
        EXPECT_EQ(host.steps.GetLong(0), 13);
        EXPECT_EQ(zent::WindowText(Inner(hDlg, kStepsDrop)), "13");
        // The bits describe a key being released: a repeat count of 1, the key down before, and
        // now going up.
        SendMessageA(hTrack, WM_KEYUP, VK_ESCAPE, static_cast<LPARAM>(0xC0000001u));
        MSG msg;
        // Empties the message queue first, so that a close which was only posted has taken effect
        // before the window is checked.
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
        EXPECT_FALSE(IsWindow(hPopup));
        // The button must also forget the handle, or it would go on pointing at a window that no
        // longer exists.
        EXPECT_EQ(pButton->Popup(), nullptr);
    });
}

} // namespace
} // namespace uitest
