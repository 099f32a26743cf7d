// The dialog runners, the dialog procedures and the toggle, text and push-dialog controls on a fake host,
// used by the robot as a person would.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "fake_host.h"
#include "robot.h"
#include "ui/controls/custctrl.h"

namespace uitest {
namespace {

// These numbers must agree with the control ids in the test dialog templates; a changed id there
// makes the lookups below miss.
constexpr int kSnap = 101, kSingle = 102, kInches = 103, kCentimeters = 104, kPoints = 105, kLandscape = 106;
constexpr int kUnitsText = 107, kModeText = 108, kToolkitText = 109, kStringText = 110;
constexpr int kInner = 111, kHiddenInner = 112, kInnerPoints = 201, kModelessCentimeters = 301;

// A custom control is an outer window around a standard one. Check state, text, enabling and
// visibility are read from the inner window, which the robot also finds by the outer one's id.
HWND Inner(HWND hDlg, int iId) { return zent::RobotControl(hDlg, iId); }
bool Checked(HWND hDlg, int iId) { return SendMessageA(Inner(hDlg, iId), BM_GETCHECK, 0, 0) == BST_CHECKED; }
bool Enabled(HWND hDlg, int iId) { return IsWindowEnabled(Inner(hDlg, iId)) != FALSE; }
bool Visible(HWND hDlg, int iId) { return IsWindowVisible(Inner(hDlg, iId)) != FALSE; }
// The tab stop is a style of the outer window, so this asks GetDlgItem instead of Inner.
bool TabStop(HWND hDlg, int iId) {
    return (GetWindowLongA(GetDlgItem(hDlg, iId), GWL_STYLE) & WS_TABSTOP) != 0;
}
std::string InnerText(HWND hDlg, int iId) { return zent::WindowText(Inner(hDlg, iId)); }
// Compares the whole name as it was logged, so a plain name and its decorated form, such as
// _UITEST_exit@8, count as different.
bool Called(const char* pszName) {
    const auto& calls = SeenCallbacks().calls;
    return std::find(calls.begin(), calls.end(), pszName) != calls.end();
}

// Counts the calls of the two modeless callbacks and holds the answers they give. cancelAnswers is
// used up from the front, one answer for each cancel; once it is empty the callback answers 0,
// which lets the dialog close.
struct ModelessLog {
    int iOk = 0, iCancel = 0;
    std::int32_t lOkAnswer = 0;
    std::vector<std::int32_t> cancelAnswers;
};
// The callbacks are plain functions, so their log has to be global; SetUp clears it to keep one
// test's counts out of the next.
ModelessLog g_Modeless;
std::int32_t KEL_CALLBACK ModelessOk(KelDialogInfo*) {
    ++g_Modeless.iOk;
    return g_Modeless.lOkAnswer;
}
std::int32_t KEL_CALLBACK ModelessCancel(KelDialogInfo*) {
    ++g_Modeless.iCancel;
    if (g_Modeless.cancelAnswers.empty()) return 0;
    const std::int32_t l = g_Modeless.cancelAnswers.front();
    g_Modeless.cancelAnswers.erase(g_Modeless.cancelAnswers.begin());
    return l;
}

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The callback log outlives a single test. It is replaced first and given its host
        // afterwards, because the replacement would wipe the pointer.
        SeenCallbacks() = Callbacks{};
        SeenCallbacks().pHost = &host;
        g_Modeless = ModelessLog{};
        robot.SetModule(GetModuleHandleA(nullptr));
    }
    // The robot only collects its troubles while dialogs run; here they become test failures,
    // along with windows that no script expected.
    void TearDown() override {
        for (const std::string& f : robot.Failures())
            ADD_FAILURE() << f;
        for (const zent::RobotSeen& s : robot.Seen())
            ADD_FAILURE() << "unexpected window \"" << s.caption << "\" " << s.text;
        EXPECT_FALSE(ui.ClassesRegistered());
        // Compares whether the resources were opened at all with whether they were closed at all,
        // not the two counts. A test that opens no dialog passes with both at 0.
        EXPECT_EQ(host.iResourceOpens > 0, host.iResourceCloses > 0);
    }
    void Set(LongTag& tag, std::int32_t lValue) { tag.SetLong(0, lValue); }

    // ui works on this host, as the counters checked below show, so host is declared first and
    // destroyed after it.
    FakeUiHost host;
    KelDriverUi ui{host};
    zent::Robot robot;
};

TEST_F(DialogTest, ToggleAndTextControlsShowAndWriteTheirSettings) {
    Set(host.snap, 1);
    Set(host.units, 2);
    host.mode.bShown = false;
    // RunDialog does not return until the dialog closes, so the whole script is queued beforehand
    // and its steps play while that call waits.
    robot.Dialog("UiTest")
        .Run([&](HWND hDlg) {
            EXPECT_TRUE(Checked(hDlg, kSnap));
            EXPECT_FALSE(Enabled(hDlg, kSingle)); // one choice only
            EXPECT_TRUE(Checked(hDlg, kCentimeters));
            EXPECT_FALSE(Checked(hDlg, kInches));
            // Within a radio group just the checked button is a tab stop, so the Tab key enters
            // the group at the current value. The stop moves with the check: centimeters at 2,
            // points at 3.
            EXPECT_FALSE(TabStop(hDlg, kInches));
            EXPECT_TRUE(TabStop(hDlg, kCentimeters));
            EXPECT_FALSE(TabStop(hDlg, kPoints));
            EXPECT_EQ(InnerText(hDlg, kUnitsText), "2");
            EXPECT_FALSE(Visible(hDlg, kModeText));
            EXPECT_EQ(InnerText(hDlg, kToolkitText), "Yarrow Driver Toolkit 4.2.0.1");
            EXPECT_EQ(InnerText(hDlg, kStringText),
                      "To use Text Enhancement, set the Resolution to 600 dpi or less.");
            EXPECT_EQ(InnerText(hDlg, kSnap), "S&nap");
        })
        .Click(kSnap)
        .Run([&](HWND hDlg) {
            // A click writes the setting at once, not at OK; that is why Cancel needs the values
            // saved at opening.
            EXPECT_EQ(host.snap.GetLong(0), 0);
            EXPECT_FALSE(Checked(hDlg, kSnap));
        })
        .Click(kSnap)
        .Click(kPoints)
        .Run([&](HWND hDlg) {
            EXPECT_EQ(host.snap.GetLong(0), 1);
            EXPECT_EQ(host.units.GetLong(0), 3);
            EXPECT_TRUE(TabStop(hDlg, kPoints));
            EXPECT_FALSE(TabStop(hDlg, kCentimeters));
            EXPECT_EQ(InnerText(hDlg, kUnitsText), "3");
            // A change made from code reaches the controls through RefreshControls, so each change
            // of state here is followed by a refresh before it is checked.
            host.units.m_bEnabled = false;
            ui.RefreshControls(0);
            EXPECT_FALSE(Enabled(hDlg, kCentimeters));
            host.units.m_bEnabled = true;
            // A running scan disables controls whose settings are themselves enabled, as units and
            // snap are at this point.
            host.bScanActive = true;
            ui.RefreshControls(0);
            EXPECT_FALSE(Enabled(hDlg, kCentimeters));
            EXPECT_FALSE(Enabled(hDlg, kSnap));
            host.bScanActive = false;
            ui.RefreshControls(0);
            EXPECT_TRUE(Enabled(hDlg, kCentimeters));
        })
        .Answer(IDOK);
    EXPECT_EQ(ui.RunDialog(nullptr, "UITEST", 0), 0);
    EXPECT_EQ(host.units.GetLong(0), 3);
    // One save when the dialog opens and one flush at OK, which drops the saved values; a restore
    // would have undone the clicks.
    EXPECT_EQ(host.iSaves, 1);
    EXPECT_EQ(host.iFlushes, 1);
    EXPECT_EQ(host.iRestores, 0);
    EXPECT_TRUE(host.errors.empty());
}

TEST_F(DialogTest, DebugCaptionsShowTheSettingsNumberOrNameAndValue) {
    host.orientation.SetAscii("Landscape");
    // Turned on before the dialog opens, so that its controls come up with the debug texts in
    // place of their captions.
    ui.SetDebugCaptions();
    robot.Dialog("UiTest")
        .Run([&](HWND hDlg) {
            // The setting appears as a number after Tag# or as a name in brackets, followed by the
            // value. The plain text control below shows its setting without a value.
            EXPECT_EQ(InnerText(hDlg, kLandscape), "Tag#1234  Val=Landscape");
            EXPECT_EQ(InnerText(hDlg, kSnap), "[SnapCoords]  Val=1");
            EXPECT_EQ(InnerText(hDlg, kUnitsText), "Tag#296");
        })
        .Answer(IDCANCEL);
    EXPECT_EQ(ui.RunDialog(nullptr, "UITEST", 0), 0);
}

TEST_F(DialogTest, TheDebugChordCountsOnlyForTheAboutDialogByItsExactName) {
    robot.Hold({VK_SHIFT, VK_CONTROL});
    // Pumping lets the key presses take effect before the first dialog opens; the chord has to be
    // down at that moment.
    robot.Pump();
    robot.Dialog("About").Answer(IDOK);
    // The lower-case name still finds the template, because Windows looks up resource names
    // without regard to letter case, but the chord asks for the exact spelling.
    EXPECT_EQ(ui.RunDialog(nullptr, "aboutdialog", 0), 0);
    EXPECT_FALSE(ui.DebugCaptions());
    robot.Dialog("UiTest").Answer(IDOK);
    EXPECT_EQ(ui.RunDialog(nullptr, "UITEST", 0), 0);
    EXPECT_FALSE(ui.DebugCaptions());
    robot.Dialog("About").Answer(IDOK);
    EXPECT_EQ(ui.RunDialog(nullptr, "ABOUTDIALOG", 0), 0);
    EXPECT_TRUE(ui.DebugCaptions());
    // The keys are let go again so that later tests do not start with Shift and Ctrl down.
    robot.Release({VK_SHIFT, VK_CONTROL});
    robot.Pump();
}

// bAllWindows tells whether the window setting is pushed to 0 while the dialog is open, or keeps
// the value it had.
struct ZoneCase {
    const char* pszTemplate;
    const char* pszCaption; // as shown
    bool bAllWindows;
};

TEST_F(DialogTest, TheCaptionDecidesTheZoneSettingsAndMayNameASetting) {
    const ZoneCase cases[] = {
        {"UITEST", "UiTest", true},
        {"UIZONEOFF", "Advanced Settings", false},
        {"UITAGCAPTION", "Portrait", true},
    };
    for (const ZoneCase& c : cases) {
        for (int iAnswer : {IDOK, IDCANCEL}) {
            SCOPED_TRACE(std::string(c.pszTemplate) + (iAnswer == IDOK ? " OK" : " Cancel"));
            Set(host.window, 2);
            // -1 is neither of the expected values, so a step that never ran cannot pass for a
            // result.
            std::int32_t lInside = -1;
            robot.Dialog(c.pszCaption).Run([&](HWND) { lInside = host.window.GetLong(0); }).Answer(iAnswer);
            EXPECT_EQ(ui.RunDialog(nullptr, c.pszTemplate, 0), 0);
            EXPECT_EQ(lInside, c.bAllWindows ? 0 : 2);
            // Both answers put the pushed value back. From 2 it goes to 0 inside and to 2 again,
            // after OK as well as after Cancel.
            EXPECT_EQ(host.window.GetLong(0), 2);
        }
    }
    // The start callback runs after the push, so it already reads 0.
    EXPECT_EQ(SeenCallbacks().lWindowAtStart, 0);
    // Callbacks are found under a plain name or under the decorated stdcall form, with a leading
    // underscore and the size of the arguments in bytes.
    EXPECT_TRUE(Called("UITEST_start"));
    EXPECT_TRUE(Called("_UITEST_exit@8"));
    EXPECT_TRUE(Called("UITEST_exitcancel"));
}

TEST_F(DialogTest, AnExitCallbackThatAnswersCancelledKeepsTheDialogOpen) {
    // The callback refuses one exit. The first OK therefore leaves the dialog open and the second
    // ends it, which makes two exit calls but a single flush.
    SeenCallbacks().iExitKeepsOpen = 1;
    Set(host.window, 2);
    robot.Dialog("Exit Keep")
        .Answer(IDOK)
        .Run([&](HWND hDlg) {
            EXPECT_TRUE(IsWindowVisible(hDlg));
            EXPECT_EQ(host.window.GetLong(0), 0); // the zone settings stay pushed
            EXPECT_EQ(host.iFlushes + host.iRestores, 0);
        })
        .Answer(IDOK);
    EXPECT_EQ(ui.RunDialog(nullptr, "UIEXITKEEP", 0), 0);
    EXPECT_EQ(std::count(SeenCallbacks().calls.begin(), SeenCallbacks().calls.end(), "UIEXITKEEP_exit"), 2);
    EXPECT_EQ(host.window.GetLong(0), 2);
    EXPECT_EQ(host.iFlushes, 1);
}

TEST_F(DialogTest, AnOnCancelCallbackMayKeepTheDialogOpen) {
    SeenCallbacks().iCancelKeepsOpen = 1;
    robot.Dialog("Cancel Keep")
        .Answer(IDCANCEL)
        .Run([](HWND hDlg) { EXPECT_TRUE(IsWindowVisible(hDlg)); })
        .Answer(IDCANCEL);
    EXPECT_EQ(ui.RunDialog(nullptr, "UICANCELKEEP", 0), 0);
    // The refused cancel restores nothing; the one that goes through restores once.
    EXPECT_EQ(host.iRestores, 1);
}

TEST_F(DialogTest, CancelAnswersByFlagAndTheNoSaveFlagTouchesNoSetting) {
    robot.Dialog("UiTest").Answer(IDCANCEL);
    // Without the answer flag a cancelled dialog returns 0 like one ended by OK, as the second run
    // shows. Without saving there is nothing to flush or restore, so the three counters stay at 0.
    EXPECT_EQ(ui.RunDialog(nullptr, "UITEST", KEL_DLG_CANCEL_ANSWERS | KEL_DLG_NO_TAG_SAVE),
              KEL_ERR_CANCELLED);
    EXPECT_EQ(host.iSaves + host.iFlushes + host.iRestores, 0);
    robot.Dialog("UiTest").Answer(IDCANCEL);
    EXPECT_EQ(ui.RunDialog(nullptr, "UITEST", 0), 0);
    EXPECT_EQ(host.iRestores, 1);
}

TEST_F(DialogTest, AnAbsentTemplateIsADialogErrorAndRestores) {
    std::string text;
    robot.Box("Dialog Error", "Resource name not found.")
        .Run([&](HWND hBox) { text = zent::BoxText(hBox); })
        .Answer(IDOK);
    EXPECT_EQ(ui.RunDialog(nullptr, "NOSUCHDIALOG", 0), -1);
    // The settings are saved before the template is looked up, so the failure has to restore them,
    // or the saved state would be left behind.
    EXPECT_EQ(host.iSaves, 1);
    EXPECT_EQ(host.iRestores, 1);
    EXPECT_FALSE(text.empty());
}

TEST_F(DialogTest, PushDialogButtonsOpenTheirDialogAndUndoACancel) {
    Set(host.units, 2);
    robot.Dialog("UiTest")
        .Run([&](HWND hDlg) {
            EXPECT_FALSE(Visible(hDlg, kHiddenInner));
            EXPECT_TRUE(Visible(hDlg, kInner));
        })
        .Click(kInner)
        .Dialog("Inner")
        .Click(kInnerPoints)
        .Run([&](HWND) { EXPECT_EQ(host.units.GetLong(0), 3); })
        .Answer(IDCANCEL)
        .Dialog("UiTest")
        .Run([&](HWND hDlg) {
            // Cancel in the inner dialog undoes its own click, 3 back to 2, and the outer control
            // shows the restored value again.
            EXPECT_EQ(host.units.GetLong(0), 2);
            EXPECT_TRUE(Checked(hDlg, kCentimeters));
            EXPECT_TRUE(Called("_UIINNER_exitcancel@8"));
        })
        // Enter on the focused push-dialog button opens its dialog; the outer one stays.
        .Key(kInner, VK_RETURN)
        .Dialog("Inner")
        .Click(kInnerPoints)
        .Answer(IDOK)
        .Dialog("UiTest")
        .Run([&](HWND hDlg) {
            EXPECT_TRUE(IsWindowVisible(hDlg));
            EXPECT_EQ(host.units.GetLong(0), 3);
        })
        .Answer(IDCANCEL);
    EXPECT_EQ(ui.RunDialog(nullptr, "UITEST", 0), 0);
    // OK in the inner dialog kept 3, but the outer dialog saved 2 when it opened, so its Cancel
    // takes the inner change back too.
    EXPECT_EQ(host.units.GetLong(0), 2);

    // Flag 2 shows the buttons marked hide-unless-allowed.
    robot.Dialog("UiTest").Run([&](HWND hDlg) { EXPECT_TRUE(Visible(hDlg, kHiddenInner)); }).Answer(IDCANCEL);
    EXPECT_EQ(ui.RunDialog(nullptr, "UITEST", KEL_DLG_SHOW_HIDDEN_PUSH), 0);
}

TEST_F(DialogTest, AThrowInsideTheDialogPutsTheZoneSettingsBackBeforeItEnds) {
    Set(host.window, 2);
    // The throw is armed once the dialog is up, when the window setting has already been pushed to
    // 0.
    robot.Dialog("UiTest").Run([&](HWND) { host.iThrowsAtModule = 1; }).Answer(IDOK);
    EXPECT_EQ(ui.RunDialog(nullptr, "UITEST", 0), 0);
    // The exception does not leave RunDialog: it is reported to the host as a software error, and
    // the settings are restored instead of kept.
    EXPECT_EQ(host.errors, std::vector<std::int32_t>{KEL_ERR_SOFTWARE});
    EXPECT_EQ(host.window.GetLong(0), 2);
    EXPECT_EQ(host.iRestores, 1);
}

TEST_F(DialogTest, SettingsDialogsAnswerByFlagAndKeepPresetsOnlyOnOk) {
    Set(host.window, 1);
    bool bSettingsInside = false;
    std::int32_t lWindowInside = -1;
    robot.Dialog("UiTest")
        .Run([&](HWND) {
            // The settings mark and the pushed window value hold only while the dialog is open, so
            // they are copied here and checked after it ends.
            bSettingsInside = host.bSettingsDialog;
            lWindowInside = host.window.GetLong(0);
        })
        .Answer(IDCANCEL);
    EXPECT_EQ(ui.SetDialog(nullptr, 0), 0);
    EXPECT_TRUE(bSettingsInside);
    EXPECT_EQ(lWindowInside, 0);
    EXPECT_FALSE(host.bSettingsDialog);
    EXPECT_EQ(host.window.GetLong(0), 1);
    robot.Dialog("UiTest").Answer(IDCANCEL);
    EXPECT_EQ(ui.SetDialog(nullptr, KEL_DLG_CANCEL_ANSWERS), KEL_ERR_CANCELLED);

    // The host supplies this flag, while the argument of SetDialog stays 0. In preset mode a
    // preset is created at opening; Cancel restores it and OK removes it.
    host.dwChosenFlags = KEL_DLG_PRESET_MODE;
    robot.Dialog("UiTest").Answer(IDCANCEL);
    EXPECT_EQ(ui.SetDialog(nullptr, 0), 0);
    EXPECT_EQ(host.presetCalls, (std::vector<std::string>{"create", "restore"}));
    host.presetCalls.clear();
    robot.Dialog("UiTest").Answer(IDOK);
    EXPECT_EQ(ui.SetDialog(nullptr, 0), 0);
    EXPECT_EQ(host.presetCalls, (std::vector<std::string>{"create", "remove"}));

    // Preset mode is turned off again, so that the second settings dialog is tried for the window
    // push alone.
    host.dwChosenFlags = 0;
    lWindowInside = -1;
    robot.Dialog("UiTest").Run([&](HWND) { lWindowInside = host.window.GetLong(0); }).Answer(IDOK);
    EXPECT_EQ(ui.SetMoreDialog(nullptr), 0);
    EXPECT_EQ(lWindowInside, 0);
    EXPECT_EQ(host.window.GetLong(0), 1);
    EXPECT_FALSE(host.bSettingsDialog);
}

TEST_F(DialogTest, TwoOksInTheModelessDialogKeepOnceAndCallTheHostTwice) {
    Set(host.units, 1);
    // The dialog goes on using this structure after ExtendedDialog returns and clears hWindow when
    // it closes, so it must live until then.
    KelDialogInfo info{};
    info.pfnOk = ModelessOk;
    info.pfnCancel = ModelessCancel;
    // Unlike RunDialog this call comes back with the dialog still open, so the script is queued
    // afterwards and played by Pump.
    ASSERT_EQ(ui.ExtendedDialog(nullptr, &info), 0);
    ASSERT_NE(info.hWindow, nullptr);
    EXPECT_EQ(host.iSaves, 1);
    robot.Dialog("Modeless")
        .Click(kModelessCentimeters)
        .Answer(IDOK)
        .Run([&](HWND) {
            EXPECT_EQ(g_Modeless.iOk, 1);
            EXPECT_EQ(host.iFlushes, 1);
        })
        .Answer(IDOK)
        .Run([&](HWND) {
            EXPECT_EQ(g_Modeless.iOk, 2);
            // The first OK flushed what was saved at opening. The second finds nothing to flush
            // but still calls the host.
            EXPECT_EQ(host.iFlushes, 1);
        })
        .Answer(IDCANCEL)
        .Gone("Modeless");
    robot.Pump();
    EXPECT_EQ(host.units.GetLong(0), 2);
    // After the first OK nothing is left to restore, so the closing Cancel keeps units at 2.
    EXPECT_EQ(host.iRestores, 0);
    EXPECT_EQ(info.hWindow, nullptr);
    EXPECT_EQ(ui.OpenDialogCount(), 0);
}

TEST_F(DialogTest, AModelessCancelTheHostRefusesRestoresButStaysOpen) {
    Set(host.units, 1);
    // One refusal is queued: the first cancel is answered with it and the second gets 0, which
    // closes the dialog.
    g_Modeless.cancelAnswers = {KEL_ERR_CANCELLED};
    KelDialogInfo info{};
    info.pfnOk = ModelessOk;
    info.pfnCancel = ModelessCancel;
    ASSERT_EQ(ui.ExtendedDialog(nullptr, &info), 0);
    robot.Dialog("Modeless")
        .Click(kModelessCentimeters)
        .Answer(IDCANCEL)
        .Run([&](HWND hDlg) {
            EXPECT_TRUE(IsWindowVisible(hDlg));
            // The restore happens although the host refuses to close: units is back from 2 to 1
            // while the window is still there.
            EXPECT_EQ(host.units.GetLong(0), 1);
            EXPECT_EQ(host.iRestores, 1);
        })
        .Answer(IDOK)
        .Run([&](HWND) {
            EXPECT_EQ(g_Modeless.iOk, 1);
            EXPECT_EQ(host.iFlushes, 0); // nothing saved any more
        })
        .Answer(IDCANCEL)
        .Gone("Modeless");
    robot.Pump();
    EXPECT_EQ(g_Modeless.iCancel, 2);
    EXPECT_EQ(info.hWindow, nullptr);
}

TEST_F(DialogTest, ADialogOpenedOverAnotherGivesItsFlagsBack) {
    std::int32_t lNested = -1;
    std::uint32_t dwInside = 0, dwAfterNested = 0;
    robot.Dialog("UiTest")
        .Run([&](HWND) {
            // This step waits inside the nested call until the Inner steps queued below have
            // answered it; then it goes on and reads the flags given back.
            lNested = ui.RunDialog(nullptr, "UIINNER", KEL_DLG_NO_TAG_SAVE);
            dwAfterNested = host.dwDialogFlags;
        })
        .Dialog("Inner")
        .Run([&](HWND) { dwInside = host.dwDialogFlags; })
        .Answer(IDOK)
        .Dialog("UiTest")
        .Answer(IDCANCEL);
    EXPECT_EQ(ui.RunDialog(nullptr, "UITEST", KEL_DLG_SHOW_HIDDEN_PUSH), 0);
    EXPECT_EQ(lNested, 0);
    EXPECT_EQ(dwInside, KEL_DLG_NO_TAG_SAVE);
    EXPECT_EQ(dwAfterNested, KEL_DLG_SHOW_HIDDEN_PUSH);
    EXPECT_EQ(host.iSaves, 1); // the nested dialog saved nothing
}

TEST_F(DialogTest, HelpKeysGoToTheHostsHelp) {
    robot.Dialog("UiTest")
        .Run([&](HWND hDlg) {
            HELPINFO info{};
            info.cbSize = sizeof info;
            // WM_HELP carries a HELPINFO and WM_CONTEXTMENU a window with a screen position. Each
            // must reach the host's help, which makes two calls.
            SendMessageA(hDlg, WM_HELP, 0, reinterpret_cast<LPARAM>(&info));
            SendMessageA(hDlg, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hDlg), MAKELPARAM(10, 10));
        })
        .Answer(IDCANCEL);
    EXPECT_EQ(ui.RunDialog(nullptr, "UITEST", 0), 0);
    EXPECT_EQ(host.iHelpCalls, 2);
}

TEST_F(DialogTest, ARightToLeftDriverMirrorsItsTemplates) {
    host.bRightToLeft = true;
    LONG lExStyle = 0;
    robot.Dialog("UiTest")
        .Run([&](HWND hDlg) { lExStyle = GetWindowLongA(hDlg, GWL_EXSTYLE); })
        .Answer(IDCANCEL);
    EXPECT_EQ(ui.RunDialog(nullptr, "UITEST", 0), 0);
    EXPECT_NE(lExStyle & WS_EX_LAYOUTRTL, 0);
}

TEST_F(DialogTest, ControlsShowTranslatedTextsAndKeepTheirEnglishOnes) {
    wchar_t szTemp[MAX_PATH];
    GetTempPathW(MAX_PATH, szTemp);
    // The process id in the name keeps test runs going on at the same time from sharing a table.
    const std::wstring table =
        std::wstring(szTemp) + L"kel_ui_table_" + std::to_wstring(GetCurrentProcessId()) + L".txt";
    // One line for each text, English before the tab and the translation after it. The two lines
    // end differently, so both kinds of line end must be accepted.
    const char text[] = "UiTest\tUi-Test\r\n&Centimeters\t&Zentimeter\n";
    HANDLE hFile = CreateFileW(table.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(hFile, INVALID_HANDLE_VALUE);
    DWORD cb = 0;
    WriteFile(hFile, text, sizeof text - 1, &cb, nullptr);
    CloseHandle(hFile);
    SetEnvironmentVariableW(L"KEL_LOC_TABLE", table.c_str());
    std::string shown, stored;
    robot.Dialog("Ui-Test")
        .Run([&](HWND hDlg) {
            shown = InnerText(hDlg, kCentimeters);
            stored = SDKCustCtrlC::FromWindow(GetDlgItem(hDlg, kCentimeters))->CaptionText();
        })
        .Answer(IDCANCEL);
    EXPECT_EQ(ui.RunDialog(nullptr, "UITEST", 0), 0);
    // Passing null removes the variable, so that later tests see English texts again.
    SetEnvironmentVariableW(L"KEL_LOC_TABLE", nullptr);
    DeleteFileW(table.c_str());
    EXPECT_EQ(shown, "&Zentimeter");
    EXPECT_EQ(stored, "&Centimeters");
}

TEST_F(DialogTest, OnlyTheFirst255CharactersOfALongTextAreParsedButAllOfItsProperties) {
    const std::string caption(300, 'c');
    HWND hMade = nullptr;
    std::string shown;
    LOGFONTA font{};
    robot.Dialog("UiTest")
        .Create("SDKStatic", "Units?" + caption + "<?xml version='1.0'?><properties bold='1'/>", 151, 5, 200,
                200, 14, &hMade)
        .Run([&](HWND) {
            shown = zent::WindowText(GetWindow(hMade, GW_CHILD));
            GetObjectA(reinterpret_cast<HFONT>(SendMessageA(GetWindow(hMade, GW_CHILD), WM_GETFONT, 0, 0)),
                       sizeof font, &font);
        })
        .Answer(IDCANCEL);
    EXPECT_EQ(ui.RunDialog(nullptr, "UITEST", 0), 0);
    // "Units?" takes 6 of the 255 characters, which leaves 249 for the caption. The properties
    // begin far beyond that limit, yet the bold font checked next shows that they were read.
    EXPECT_EQ(shown, caption.substr(0, 255 - std::strlen("Units?")));
    EXPECT_EQ(font.lfWeight, FW_BOLD);
}

TEST_F(DialogTest, FocusFromTheLastTabStopGoesToTheNearestBeforeIt) {
    HWND hMade = nullptr;
    int iAnswer = 0;
    HWND hFocus = nullptr;
    robot.Dialog("UiTest")
        .Create("SDKRadio", "Units,1,&Last", 150, 5, 200, 80, 14, &hMade)
        .Run([&](HWND hDlg) {
            SetFocus(GetWindow(hMade, GW_CHILD));
            // The radio made here comes after the template's controls and has no tab stop behind
            // it, so the search turns back and ends at Cancel.
            iAnswer = SDKCustCtrlC::FromWindow(hMade)->FocusNext(true);
            hFocus = GetFocus();
            EXPECT_EQ(hFocus, GetDlgItem(hDlg, IDCANCEL));
        })
        .Answer(IDCANCEL);
    EXPECT_EQ(ui.RunDialog(nullptr, "UITEST", 0), 0);
    EXPECT_EQ(iAnswer, 0);
}

} // namespace
} // namespace uitest
