// The gamma editor on a fake driver that has the gamma settings: curves from control points, editing by
// mouse and keys, the named tables on disk, and the drawing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "gamma_fixture.h"
#include "robot_checks.h"
#include "robot.h"
#include "ui/controls/custctrl.h"

namespace uitest {
namespace {

// In these tests kNoTable answers a table file that is absent or damaged, kCancelled a save that
// was refused, and kMissing an action on a driver without the gamma settings.
constexpr std::int32_t kNoTable = -4546, kCancelled = -4526, kMissing = -4433;
// A window of 260 x 260 pixels maps mouse x - 2 to the level and 257 - y to the value.
constexpr int kSide = 260;
// Turns a level and a value into the mouse position that means them. Level 100 with value 150
// gives x 102 and y 107; y shrinks as the value grows, since window rows count downward.
LPARAM At(int iLevel, int iValue) { return MAKELPARAM(iLevel + 2, 257 - iValue); }

// A file that cannot be opened gives an empty string, which then fails the comparison in the test.
std::string ReadText(const std::string& path) {
    std::ifstream in(path); // text mode, as the tables are written
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Returns nothing because ASSERT_NE needs a void function. A failed assertion leaves only this
// helper, and the calling test goes on.
void WriteText(const std::string& path, const std::string& text) {
    std::FILE* p = std::fopen(path.c_str(), "w");
    ASSERT_NE(p, nullptr) << path;
    std::fputs(text.c_str(), p);
    std::fclose(p);
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Looks the manager up for each message, because a window can get messages while no fixture lives;
// those go to the default procedure. The control index is the window's id, which is 0 for the
// popup made by Curve.
LRESULT CALLBACK CurveWindowProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    CGammaManager* p = ExportedGammaManager();
    return p ? p->GammaControlProc(static_cast<int>(GetWindowLongPtrA(hWnd, GWLP_ID)), hWnd, uMessage, wParam,
                                   lParam)
             : DefWindowProcA(hWnd, uMessage, wParam, lParam);
}

// Runs the real manager and editor over the fake host. Tests write points and curves into the
// host's settings, act through the manager, the editor or messages to the window, and read the
// settings back. The host is declared before the objects that refer to it, so it is destroyed
// after them. The robot answers dialogs and boxes by a script, which must be given before the call
// that opens them, since that call does not return until they close.
class GammaTest : public ::testing::Test {
protected:
    void SetUp() override {
        robot.SetModule(GetModuleHandleA(nullptr));
        ExportedGammaManager() = &manager;
        WNDCLASSA wc{};
        wc.lpfnWndProc = CurveWindowProc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "KelGammaTestCurve";
        // The class stays registered for the life of the process, so from the second test on this
        // call fails and its result is ignored.
        RegisterClassA(&wc);
        editor().GetGammaFolder(folder);
    }
    void TearDown() override {
        // The window goes first, while the manager can still be reached, so that its last messages
        // are handled by the same code as the earlier ones.
        if (hCurve) DestroyWindow(hCurve);
        ExportedGammaManager() = nullptr;
        for (const std::string& f : robot.Failures())
            ADD_FAILURE() << f;
        // A window that appeared without a script fails the test. Tests that expect no question
        // rely on this and need no check of their own.
        for (const zent::RobotSeen& s : robot.Seen())
            ADD_FAILURE() << "unexpected window \"" << s.caption << "\" " << s.text;
        // Empties the tables folder so that it can be removed. The entries "." and ".." are found
        // too, but DeleteFileA fails on them without effect. The search is closed before
        // RemoveDirectoryA, because an open search holds the folder.
        WIN32_FIND_DATAA fd;
        HANDLE h = FindFirstFileA((folder + "\\*").c_str(), &fd);
        for (BOOL b = h != INVALID_HANDLE_VALUE; b; b = FindNextFileA(h, &fd))
            DeleteFileA((folder + "\\" + fd.cFileName).c_str());
        if (h != INVALID_HANDLE_VALUE) FindClose(h);
        RemoveDirectoryA(folder.c_str());
    }
    CGammaControl& editor() { return *manager.Editor(); }
    // The editing control's window, with control index 0.
    HWND Curve() {
        if (!hCurve)
            hCurve = CreateWindowExA(0, "KelGammaTestCurve", "", WS_POPUP | WS_VISIBLE, 0, 0, kSide, kSide,
                                     nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
        RECT rc{};
        GetClientRect(hCurve, &rc);
        SetWindowPos(hCurve, nullptr, 0, 0, kSide + (kSide - rc.right), kSide + (kSide - rc.bottom),
                     SWP_NOMOVE | SWP_NOZORDER);
        return hCurve;
    }
    std::string File(int ch, const char* pszName) {
        std::string path;
        editor().BuildGammaFileName(path, ch, pszName);
        return path;
    }
    // Replaces all points of one channel. The curve does not follow by itself; a test that needs
    // it calls RecomputeCurve.
    void Points(int ch, std::initializer_list<std::pair<int, int>> points) {
        host.ClearPoints(ch);
        for (auto [x, y] : points)
            host.Grabbers()[ch]->SetLong(x, y);
    }

    GammaUiHost host;
    KelDriverUi ui{host};
    CGammaManager manager{ui, host};
    zent::Robot robot;
    std::string folder;
    HWND hCurve = nullptr;
};

TEST_F(GammaTest, TheTablesFolderIsPerModuleAndScanner) {
    std::string expected =
        "C:\\ProgramData\\ZENT Drivers\\Gamma\\uitest\\uitest " + std::to_string(GetCurrentProcessId());
    EXPECT_TRUE(KelEqualNoCase(folder.c_str(), expected.c_str())) << folder;
    EXPECT_TRUE(GetFileAttributesA(folder.c_str()) & FILE_ATTRIBUTE_DIRECTORY);
    // A scanner name cannot reach outside: its separators are cleaned; without one the model names it.
    host.scannerId.SetAscii("..\\..\\Gamma");
    std::string cleaned;
    editor().GetGammaFolder(cleaned);
    EXPECT_TRUE(KelEqualNoCase(cleaned.c_str(), "C:\\ProgramData\\ZENT Drivers\\Gamma\\uitest\\______Gamma"))
        << cleaned;
    // TearDown cleans only the folder found in SetUp, so the folders made here under other names
    // are removed by the test.
    RemoveDirectoryA(cleaned.c_str());
    host.scannerId.SetAscii("");
    std::string model;
    editor().GetGammaFolder(model);
    EXPECT_TRUE(KelEqualNoCase(model.c_str(), "C:\\ProgramData\\ZENT Drivers\\Gamma\\uitest\\Model 150"))
        << model;
    RemoveDirectoryA(model.c_str());
}

// Writes an inverted curve, checks the text line by line, then reads it back.
TEST_F(GammaTest, ATableFileHoldsItsNameTheCountAndEveryLevel) {
    for (int i = 0; i < 256; ++i)
        host.curveGray.SetLong(i, 255 - i);
    ASSERT_EQ(editor().WriteGammaFile(KEL_GAMMA_GRAY, "Inverse"), 0);
    std::string expected = "Inverse\n256\n";
    for (int i = 0; i < 256; ++i)
        expected += std::to_string(255 - i) + "\n";
    EXPECT_EQ(ReadText(File(KEL_GAMMA_GRAY, "Inverse")), expected);

    // Puts the identity back first, so that the values found afterwards can only come from the
    // file: level 200 must give 255 - 200 = 55, not 200.
    for (int i = 0; i < 256; ++i)
        host.curveGray.SetLong(i, i);
    ASSERT_EQ(editor().ReadGammaFile(KEL_GAMMA_GRAY, "Inverse"), 0);
    EXPECT_EQ(host.curveGray.GetLong(0), 255);
    EXPECT_EQ(host.curveGray.GetLong(200), 55);
}

TEST_F(GammaTest, ATableFileThatIsNotWholeLeavesTheCurveAlone) {
    std::string body;
    for (int i = 0; i < 256; ++i)
        body += "7\n";
    struct Case {
        const char* pszWhat;
        std::string text;
    };
    std::string outside = "Bad\n256\n" + body, noNumber = "Bad\n256\n" + body;
    // The first "7" line after the header is the first level, so the fault lies at the very start
    // of the table.
    outside.replace(outside.find("7\n"), 2, "300\n");
    noNumber.replace(noNumber.find("7\n"), 2, "x\n");
    const Case cases[] = {
        {"a count of 255", "Bad\n255\n" + body},   {"a short file", "Bad\n256\n" + body.substr(0, 200)},
        {"an empty first line", "\n256\n" + body}, {"a level above 255", outside},
        {"a line without a number", noNumber},     {"an empty file", ""},
    };
    for (const Case& c : cases) {
        WriteText(File(KEL_GAMMA_GRAY, "Bad"), c.text);
        EXPECT_EQ(editor().ReadGammaFile(KEL_GAMMA_GRAY, "Bad"), kNoTable) << c.pszWhat;
        // The table's levels are all 7 but for the damaged one, so a partly applied file would
        // leave 7 here in place of the identity's 10.
        EXPECT_EQ(host.Curve(KEL_GAMMA_GRAY)[10], 10) << c.pszWhat;
        // Windows refuses to delete a file that is open without delete sharing, so this shows that
        // the reader closes the file on its failure paths too.
        EXPECT_TRUE(DeleteFileA(File(KEL_GAMMA_GRAY, "Bad").c_str())) << c.pszWhat << ": the file stays open";
    }
    EXPECT_EQ(editor().ReadGammaFile(KEL_GAMMA_GRAY, "Missing"), kNoTable);
}

TEST_F(GammaTest, ALongNameIsCutSoThatThePathBeforeTheSuffixHoldsAtMost230Characters) {
    const std::string name(300, 'n');
    const std::string path = File(KEL_GAMMA_RED, name.c_str());
    // The suffix is added after the cut and does not count toward the limit. It therefore survives
    // whole, and the channels of a long name keep different files.
    EXPECT_EQ(path.size(), KEL_GAMMA_PATH_LIMIT + std::strlen("_red.klg"));
    EXPECT_EQ(path.substr(path.size() - 8), "_red.klg");
    EXPECT_EQ(File(KEL_GAMMA_GRAY, "Short"), folder + "\\Short_gray.klg");
}

TEST_F(GammaTest, ThreePointsGiveASmoothCurveThroughEachOfThem) {
    Points(KEL_GAMMA_GRAY, {{0, 0}, {128, 200}, {255, 255}});
    manager.RecomputeCurve();
    const auto curve = host.Curve(KEL_GAMMA_GRAY);
    EXPECT_EQ(curve[0], 0);
    EXPECT_EQ(curve[128], 200);
    EXPECT_EQ(curve[255], 255);
    for (int i = 1; i < 256; ++i) {
        EXPECT_GE(curve[i], 0);
        EXPECT_LE(curve[i], 255);
        // The straight line from (0, 0) to (128, 200) rises about 1.6 per level, so a step of up
        // to 4 leaves room for the bend but not for a break.
        EXPECT_LE(std::abs(curve[i] - curve[i - 1]), 4) << "a jump at " << i;
    }
    EXPECT_GT(curve[64], 64); // bowed up toward the raised middle point
}

TEST_F(GammaTest, TwoEndPointsGiveTheTruncatedLine) {
    Points(KEL_GAMMA_GRAY, {{0, 10}, {255, 200}});
    manager.RecomputeCurve();
    const auto curve = host.Curve(KEL_GAMMA_GRAY);
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(curve[i], static_cast<std::int32_t>(i * (190.0 / 255.0) + 10)) << i;
    // One point changes nothing.
    Points(KEL_GAMMA_GRAY, {{0, 100}});
    // A line needs two points, so the curve computed before must still be there in full.
    manager.RecomputeCurve();
    EXPECT_EQ(host.Curve(KEL_GAMMA_GRAY), curve);
}

// The points are set on channel 0, the selected one, yet with linking on the result goes to the
// three colours. A flat line at 50 makes the change visible at level 100, where the untouched grey
// curve still holds 100.
TEST_F(GammaTest, LinkedCurvesAreWrittenToRedGreenAndBlueAndNotToGrey) {
    host.link.SetLong(0, 1);
    host.selection.SetLong(0, 0);
    Points(KEL_GAMMA_GRAY, {{0, 50}, {255, 50}});
    manager.RecomputeCurve();
    for (int ch : {1, 2, 3})
        EXPECT_EQ(host.Curve(ch)[100], 50) << ch;
    EXPECT_EQ(host.Curve(KEL_GAMMA_GRAY)[100], 100);
}

TEST_F(GammaTest, SnappingFindsAPointWithinNineLevelsTheLowerSideFirst) {
    Points(KEL_GAMMA_GRAY, {{0, 0}, {100, 90}, {255, 255}});
    // A position left of the window's first level ends up at the end point 0.
    EXPECT_EQ(editor().SnapToGrabber(-1), 0);
    // With a point at 100, levels 91 to 109 snap to it. 90 and 110 are ten away and come back
    // unchanged.
    EXPECT_EQ(editor().SnapToGrabber(91), 100);
    EXPECT_EQ(editor().SnapToGrabber(109), 100);
    EXPECT_EQ(editor().SnapToGrabber(90), 90);
    EXPECT_EQ(editor().SnapToGrabber(110), 110);
    Points(KEL_GAMMA_GRAY, {{0, 0}, {97, 1}, {103, 2}, {255, 255}});
    // 97 and 103 are both three levels away, and the lower one wins.
    EXPECT_EQ(editor().SnapToGrabber(100), 97);
}

TEST_F(GammaTest, ResetKeepsTwoEndPointsOfEachCurveAndEmptiesTheHistograms) {
    Points(KEL_GAMMA_GREEN, {{0, 3}, {40, 80}, {255, 250}});
    // The curve's ends are given other values than the points, 20 and 230 against 3 and 250. The
    // checks below thus show that Reset takes the new end points from the curve and drops the
    // inner point at 40.
    host.curveGreen.SetLong(0, 20);
    host.curveGreen.SetLong(255, 230);
    manager.GetGreenHistogram()[7] = 99;
    manager.Reset();
    for (int ch = 0; ch < 4; ++ch)
        EXPECT_EQ(host.Points(ch), (std::vector<int>{0, 255})) << ch;
    EXPECT_EQ(host.pointsGreen.GetLong(0), 20);
    EXPECT_EQ(host.pointsGreen.GetLong(255), 230);
    EXPECT_EQ(manager.GetGreenHistogram()[7], 0);
}

// SendMessageA returns only when the message has been handled, so the settings can be checked
// between the steps of a drag.
TEST_F(GammaTest, DraggingAnInnerPointOntoTheEndPointMergesThem) {
    Points(KEL_GAMMA_GRAY, {{0, 0}, {100, 150}, {255, 255}});
    HWND h = Curve();
    SendMessageA(h, WM_LBUTTONDOWN, MK_LBUTTON, At(100, 150));
    EXPECT_EQ(host.activeIndex.GetLong(0), 100);
    SendMessageA(h, WM_MOUSEMOVE, MK_LBUTTON, At(60, 120));
    // The point moved from 100 to 60; the old level no longer holds one.
    EXPECT_EQ(host.Points(KEL_GAMMA_GRAY), (std::vector<int>{0, 60, 255}));
    SendMessageA(h, WM_MOUSEMOVE, MK_LBUTTON, At(0, 80));
    // At level 0 the dragged point takes the place of the end point and leaves its value, 80,
    // there. The release then clears the active index and gives the mouse capture back.
    SendMessageA(h, WM_LBUTTONUP, 0, At(0, 80));
    EXPECT_EQ(host.Points(KEL_GAMMA_GRAY), (std::vector<int>{0, 255}));
    EXPECT_EQ(host.pointsGray.GetLong(0), 80);
    EXPECT_EQ(host.curveGray.GetLong(0), 80);
    EXPECT_EQ(host.activeIndex.GetLong(0), -1);
    EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(GammaTest, ASecondPressAtThePositionLastHandledChangesNothing) {
    Points(KEL_GAMMA_GRAY, {{0, 0}, {255, 255}});
    HWND h = Curve();
    SendMessageA(h, WM_LBUTTONDOWN, MK_LBUTTON, At(255, 200));
    SendMessageA(h, WM_LBUTTONUP, 0, At(255, 200));
    ASSERT_EQ(host.pointsGray.GetLong(255), 200);
    // Changes the setting without the editor's knowledge. If the same press were handled again, it
    // would put 200 back; 255 shows that it was skipped.
    host.pointsGray.SetLong(255, 255);
    SendMessageA(h, WM_LBUTTONDOWN, MK_LBUTTON, At(255, 200));
    SendMessageA(h, WM_LBUTTONUP, 0, At(255, 200));
    EXPECT_EQ(host.pointsGray.GetLong(255), 255);
}

TEST_F(GammaTest, ArrowKeysMoveAndRaiseTheActivePoint) {
    Points(KEL_GAMMA_GRAY, {{0, 0}, {255, 240}});
    HWND h = Curve();
    host.activeIndex.SetLong(0, 255);
    // The low word of lParam is the repeat count, here 1. An end point cannot leave its level, so
    // the key sets a new point beside it with the same value and makes that one active.
    SendMessageA(h, WM_KEYDOWN, VK_LEFT, 1);
    EXPECT_EQ(host.Points(KEL_GAMMA_GRAY), (std::vector<int>{0, 254, 255}));
    EXPECT_EQ(host.pointsGray.GetLong(254), 240);
    EXPECT_EQ(host.activeIndex.GetLong(0), 254);
    // An inner point moves: three levels left at once (the repeat count).
    SendMessageA(h, WM_KEYDOWN, VK_LEFT, 3);
    EXPECT_EQ(host.Points(KEL_GAMMA_GRAY), (std::vector<int>{0, 251, 255}));
    // 240 + 20 would be 260 and is held at 255. The next key would reach 255 - 300 = -45 and is
    // held at 0, so the value never takes the -1 that means no point.
    SendMessageA(h, WM_KEYDOWN, VK_UP, 20);
    EXPECT_EQ(host.pointsGray.GetLong(251), 255); // held at 255
    SendMessageA(h, WM_KEYDOWN, VK_DOWN, 300);
    EXPECT_EQ(host.pointsGray.GetLong(251), 0);
    EXPECT_EQ(host.curveGray.GetLong(251), 0);
    // Display-only, keys change nothing.
    editor().SetDisplayOnly(true);
    // The point stands at 0, so a key that still worked would raise it to 5.
    SendMessageA(h, WM_KEYDOWN, VK_UP, 5);
    EXPECT_EQ(host.pointsGray.GetLong(251), 0);
}

TEST_F(GammaTest, WithEditingOffTheMouseEditsNothing) {
    host.enable.SetLong(0, 0);
    Points(KEL_GAMMA_GRAY, {{0, 0}, {255, 255}});
    HWND h = Curve();
    SendMessageA(h, WM_LBUTTONDOWN, MK_LBUTTON, At(255, 100));
    SendMessageA(h, WM_LBUTTONUP, 0, At(255, 100));
    EXPECT_EQ(host.pointsGray.GetLong(255), 255);
}

TEST_F(GammaTest, SavingUnderNoneInAnyCaseWritesNothing) {
    // No box is scripted, so a question about overwriting would also fail the test in TearDown.
    for (const char* pszName : {"None", "NONE", "none"}) {
        EXPECT_EQ(editor().SaveGammaTables(nullptr, pszName), kCancelled) << pszName;
        EXPECT_FALSE(Exists(File(KEL_GAMMA_GRAY, pszName))) << pszName;
    }
}

TEST_F(GammaTest, SavingAColourTableAsksBeforeOverwritingWhenOnlyItsGreenFileExists) {
    host.iImageKind = 2;
    // Only the green file is written beforehand, so a check that looked at the red file alone
    // would miss the existing table.
    ASSERT_EQ(editor().WriteGammaFile(KEL_GAMMA_GREEN, "Warm"), 0);
    robot.Box("Custom Gamma", "Do you want to overwrite this gamma table?").Answer(IDNO);
    EXPECT_EQ(editor().SaveGammaTables(nullptr, "Warm"), kCancelled);
    EXPECT_TRUE(robot.Finished());
    // After the answer no, not even the first of the three files may have been written.
    EXPECT_FALSE(Exists(File(KEL_GAMMA_RED, "Warm")));
    robot.Box("Custom Gamma", "Do you want to overwrite this gamma table?").Answer(IDYES);
    EXPECT_EQ(editor().SaveGammaTables(nullptr, "Warm"), 0);
    EXPECT_TRUE(robot.Finished());
    for (int ch : {1, 2, 3})
        EXPECT_TRUE(Exists(File(ch, "Warm"))) << ch;
    EXPECT_FALSE(Exists(File(KEL_GAMMA_GRAY, "Warm")));
    // A new name is written without a question.
    EXPECT_EQ(editor().SaveGammaTables(nullptr, "Cool"), 0);
}

TEST_F(GammaTest, TheDialogsSaveLoadAndDeleteTablesByTheirCleanedNames) {
    for (int i = 0; i < 256; ++i)
        host.curveGray.SetLong(i, i / 2);
    // The slash is not allowed in a file name. After saving, the new-name setting keeps the text
    // as typed, while the list holds the cleaned name under which the file was written.
    host.list.SetAscii("Half/tone");
    robot.Dialog("Save Gamma").Answer(IDOK);
    EXPECT_EQ(manager.GammaSave(nullptr), 0);
    EXPECT_STREQ(host.newName.GetAscii(), "Half/tone");
    EXPECT_STREQ(host.list.GetAscii(), "Half_tone");
    ASSERT_TRUE(Exists(File(KEL_GAMMA_GRAY, "Half_tone")));

    // Brings back the identity and adds an inner point, so that both effects of loading can be
    // seen: level 200 falls to 100, and the point at 50 goes.
    for (int i = 0; i < 256; ++i)
        host.curveGray.SetLong(i, i);
    Points(KEL_GAMMA_GRAY, {{0, 0}, {50, 60}, {255, 255}});
    bool bDisplayOnlyMeanwhile = false;
    robot.Dialog("Load Gamma")
        .Run([&](HWND) { bDisplayOnlyMeanwhile = editor().IsDisplayOnly(); })
        .Answer(IDOK);
    EXPECT_EQ(manager.GammaLoad(nullptr), 0);
    EXPECT_TRUE(bDisplayOnlyMeanwhile);
    EXPECT_FALSE(editor().IsDisplayOnly());
    EXPECT_EQ(host.curveGray.GetLong(200), 100);
    EXPECT_EQ(host.Points(KEL_GAMMA_GRAY), (std::vector<int>{0, 255}));
    // The end point follows the loaded curve, whose last value is 255 / 2 = 127.
    EXPECT_EQ(host.pointsGray.GetLong(255), 127);

    // Deleting "..\x" removes the cleaned name's file in the folder, never one beside it.
    const std::string outside = folder.substr(0, folder.rfind('\\')) + "\\x_gray.klg";
    WriteText(outside, "x\n");
    // Cleaning turns the two dots and the backslash of "..\x" into three underscores, so this is
    // the file that must go.
    ASSERT_EQ(editor().WriteGammaFile(KEL_GAMMA_GRAY, "___x"), 0);
    host.list.SetAscii("..\\x");
    robot.Box("Custom Gamma", "Do you want to delete this gamma table?").Answer(IDYES);
    EXPECT_EQ(manager.GammaDelete(nullptr), 0);
    EXPECT_TRUE(robot.Finished());
    EXPECT_TRUE(Exists(outside));
    EXPECT_FALSE(Exists(File(KEL_GAMMA_GRAY, "___x")));
    EXPECT_STREQ(host.list.GetAscii(), "..\\x");
    // This file lies outside the folder that TearDown empties, so the test removes it.
    DeleteFileA(outside.c_str());
}

TEST_F(GammaTest, ACancelledLoadChangesNothingAndEditingComesBack) {
    Points(KEL_GAMMA_GRAY, {{0, 0}, {50, 60}, {255, 255}});
    robot.Dialog("Load Gamma").Answer(IDCANCEL);
    // Cancelling the load dialog counts as success here, unlike a refused save, which answers
    // kCancelled.
    EXPECT_EQ(manager.GammaLoad(nullptr), 0);
    EXPECT_FALSE(editor().IsDisplayOnly());
    EXPECT_EQ(host.Points(KEL_GAMMA_GRAY), (std::vector<int>{0, 50, 255}));
}

// A driver whose catalogue has none of the gamma settings.
class BareGammaHost : public FakeUiHost, public KelGammaHostI {
public:
    std::string CleanFileName(const char* pszName) override { return pszName ? pszName : ""; }
    bool SupportsImageKind(int iKind) override { return iKind == 1; }
    std::string ModuleBaseName() override { return "uitest"; }
};

// Stands outside the fixture, because the fixture's host would bring the gamma settings along. The
// dialog actions answer 0 and do nothing, while the editor's own save and load report kMissing.
TEST(GammaWithoutItsSettings, ActionsDoNothingAndEditingIsOff) {
    BareGammaHost host;
    KelDriverUi ui{host};
    CGammaManager manager{ui, host};
    zent::Robot robot(GetModuleHandleA(nullptr));
    EXPECT_EQ(manager.GammaLoad(nullptr), 0);
    EXPECT_EQ(manager.GammaSave(nullptr), 0);
    EXPECT_EQ(manager.GammaDelete(nullptr), 0);
    EXPECT_EQ(manager.GammaReset(nullptr), 0);
    EXPECT_EQ(manager.Editor()->SaveGammaTables(nullptr, "T"), kMissing);
    EXPECT_EQ(manager.Editor()->LoadGammaTables("T"), kMissing);
    EXPECT_FALSE(manager.EditingOn());
    EXPECT_EQ(manager.GetGrabber(0, 0), -1);
    manager.RecomputeCurve();
    manager.Reset();
    HWND h = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
    // The messages are handed straight to the manager with a plain static control as the window,
    // so no window class of the tests is needed.
    manager.GammaControlProc(0, h, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, 20));
    manager.GammaControlProc(0, h, WM_KEYDOWN, VK_UP, 1);
    manager.GammaControlProc(0, h, WM_LBUTTONUP, 0, MAKELPARAM(20, 20));
    DestroyWindow(h);
    EXPECT_TRUE(robot.Seen().empty());
    EXPECT_TRUE(host.errors.empty());
}

// ---- Drawing ----

std::set<COLORREF> Colours(HWND hWnd) {
    zent::Raster r;
    std::set<COLORREF> out;
    // Paints what is pending first, so the capture shows the current state. If the capture fails,
    // the set is empty and checks for colours that must be present fail.
    UpdateWindow(hWnd);
    if (!zent::CaptureWindow(hWnd, r)) return out;
    for (std::uint32_t y = 0; y < r.dwHeight; ++y)
        for (std::uint32_t x = 0; x < r.dwWidth; ++x) {
            // A pixel takes three bytes, and rows lie dwStride bytes apart, which need not be
            // three times the width.
            const std::uint8_t* p = &r.pixels[y * r.dwStride + x * 3];
            out.insert(RGB(p[0], p[1], p[2])); // the raster holds red, green, blue
        }
    return out;
}

// Halves the components one by one, so 0xC0C040 becomes 0x606020.
COLORREF Half(COLORREF c) { return RGB(GetRValue(c) / 2, GetGValue(c) / 2, GetBValue(c) / 2); }

TEST_F(GammaTest, CurvesAreDrawnInTheirTablesColours) {
    struct Case {
        const char* pszWhat;
        int iKind, iSelection, iLink, iEnable;
        std::vector<COLORREF> present, absent;
    };
    // A COLORREF holds blue, green, red from the high byte down, so 0x2020FF is red. The selected
    // channel's curve is brighter than the others: red is 0x2020FF when selected and 0x2020C0 when
    // not. Linked curves, and curves with editing off, are drawn in the grey table's colour.
    const Case cases[] = {
        // A point is a shaded ball: its centre has half of each component of its colour.
        {"grey", 1, 0, 0, 1, {0xFFFF80, Half(0xC0C040)}, {0x2020FF}},
        {"colour, red selected", 2, 1, 0, 1, {0x2020FF, 0x20C020, 0xC02020, Half(0x4040C0)}, {0x2020C0}},
        {"colour, blue selected", 2, 3, 0, 1, {0x2020C0, 0x20C020, 0xFF2020, Half(0xC04040)}, {0xC02020}},
        {"colour, linked", 2, 2, 1, 1, {0xFFFF80, Half(0xC0C040)}, {0x20C020, 0x20FF20, 0x2020C0}},
        {"colour, editing off", 2, 1, 0, 0, {0xFFFF80}, {0x2020FF, Half(0x4040C0)}},
        {"bitonal", 0, 0, 0, 1, {}, {0xFFFF80, Half(0xC0C040)}},
    };
    for (int ch = 1; ch < 4; ++ch)
        for (int i = 0; i < 256; ++i)
            host.Curves()[ch]->SetLong(i, std::min(255, i / ch + 40 * ch));
    for (const Case& c : cases) {
        host.iImageKind = c.iKind;
        host.selection.SetLong(0, c.iSelection);
        host.link.SetLong(0, c.iLink);
        host.enable.SetLong(0, c.iEnable);
        Points(c.iSelection, {{0, 0}, {128, 128}, {255, 255}});
        HWND h = Curve();
        InvalidateRect(h, nullptr, TRUE);
        const std::set<COLORREF> seen = Colours(h);
        EXPECT_TRUE(seen.count(RGB(0, 0, 0))) << c.pszWhat << ": the black frame";
        EXPECT_TRUE(seen.count(RGB(128, 128, 128))) << c.pszWhat << ": the grey frame";
        for (COLORREF want : c.present)
            EXPECT_TRUE(seen.count(want)) << c.pszWhat << std::hex << ": no 0x" << want;
        for (COLORREF unwanted : c.absent)
            EXPECT_FALSE(seen.count(unwanted)) << c.pszWhat << std::hex << ": 0x" << unwanted;
        // Clears the channel so that its points do not show up in a later case.
        host.ClearPoints(c.iSelection);
    }
}

TEST_F(GammaTest, TheBackdropIsTheGreyRampPageTurnedByThePhotometricSetting) {
    Points(KEL_GAMMA_GRAY, {{0, 0}, {255, 255}});
    struct Case {
        std::int32_t lPhotometric;
        bool bLightOnTop;
    } cases[] = {{0, true}, {1, false}};
    for (const Case& c : cases) {
        host.photometric.SetLong(0, c.lPhotometric);
        HWND h = Curve();
        InvalidateRect(h, nullptr, TRUE);
        UpdateWindow(h);
        zent::Raster r;
        ASSERT_TRUE(zent::CaptureWindow(h, r));
        // Inside the two frame lines: the page's levels, one per row; the curve and its points are not grey.
        std::set<int> levels;
        // Averages only the grey pixels of a row, so the coloured curve and its points do not
        // shift the result. A row without grey pixels gives -1.
        auto rowMean = [&](std::uint32_t y) {
            int iSum = 0, iCount = 0;
            for (std::uint32_t x = 2; x + 2 < r.dwWidth; ++x) {
                const std::uint8_t* p = &r.pixels[y * r.dwStride + x * 3];
                if (p[0] != p[1] || p[1] != p[2]) continue;
                iSum += p[0];
                ++iCount;
            }
            return iCount ? iSum / iCount : -1;
        };
        for (std::uint32_t y = 2; y + 2 < r.dwHeight; ++y)
            for (std::uint32_t x = 2; x + 2 < r.dwWidth; ++x) {
                const std::uint8_t* p = &r.pixels[y * r.dwStride + x * 3];
                if (p[0] == p[1] && p[1] == p[2]) levels.insert(p[0]);
            }
        EXPECT_GE(levels.size(), 240u) << "photometric " << c.lPhotometric << ": a ramp, not a grey fill";
        // Both rows lie two pixels inside the drawn area: with 260 rows they are 4 and 255.
        const int iTop = rowMean(4), iBottom = rowMean(r.dwHeight - 5);
        // Compares two truths, so the same line demands a light top in one case and forbids it in
        // the other. The difference of more than 225 below rules out two middling greys.
        EXPECT_EQ(iTop > 240, c.bLightOnTop) << "photometric " << c.lPhotometric << ": top " << iTop;
        EXPECT_EQ(iBottom < 15, c.bLightOnTop) << "photometric " << c.lPhotometric << ": bottom " << iBottom;
        EXPECT_EQ(std::abs(iTop - iBottom) > 225, true) << iTop << " " << iBottom;
    }
}

TEST_F(GammaTest, TheHotMarkerFollowsTheMouseOverThePoints) {
    Points(KEL_GAMMA_GRAY, {{0, 0}, {128, 128}, {255, 255}});
    HWND h = Curve();
    // No button is down, and the mouse is at level 125 but far below the point's value of 128. The
    // marker follows the level alone, by the same reach of a few levels.
    SendMessageA(h, WM_MOUSEMOVE, 0, At(125, 10));
    EXPECT_EQ(editor().GetHotIndex(), 128);
    const std::set<COLORREF> seen = Colours(h);
    // The shaded ball's rim is brighter than the colour itself; its centre darker.
    bool bShaded = false;
    // Looks for a shade between centre and rim: red and green equal, less blue but some, and red
    // strictly between 0x40 and 0xC0. A flat disc in one colour would not have it.
    for (COLORREF c : seen)
        bShaded =
            bShaded || (GetRValue(c) == GetGValue(c) && GetBValue(c) < GetRValue(c) && GetBValue(c) > 0 &&
                        c != RGB(128, 128, 128) && GetRValue(c) < 0xC0 && GetRValue(c) > 0x40);
    EXPECT_TRUE(bShaded);
}

} // namespace
} // namespace uitest

namespace uitest {
namespace {

// Passes the fixed control index 2, so the window needs no id of its own.
LRESULT CALLBACK HistogramWindowProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    CGammaManager* p = ExportedGammaManager();
    return p ? p->HistogramControlProc(2, hWnd, uMessage, wParam, lParam)
             : DefWindowProcA(hWnd, uMessage, wParam, lParam);
}

TEST_F(GammaTest, TheHistogramDrawsItsGridAndBarsOverTheBackdrop) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = HistogramWindowProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "KelGammaTestHistogram";
    RegisterClassA(&wc);
    HWND h = CreateWindowExA(0, "KelGammaTestHistogram", "", WS_POPUP | WS_VISIBLE, 300, 0, 260, 160, nullptr,
                             nullptr, GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(h, nullptr);
    // Taken before there are counts, so the grid colour found later must come from the histograms
    // and not from the backdrop.
    const std::set<COLORREF> empty = Colours(h);
    EXPECT_FALSE(empty.count(0xFF8080)) << "a grid without counts";
    host.iImageKind = 2;
    for (int i = 0; i < 256; ++i) {
        manager.GetRedHistogram()[i] = (i * 7) % 50;
        manager.GetGreenHistogram()[i] = (i * 3) % 40;
        // Blue has counts only in the lower half, which leaves room where the other bars are not
        // covered by it.
        manager.GetBlueHistogram()[i] = i < 128 ? i / 4 : 0;
    }
    InvalidateRect(h, nullptr, TRUE);
    const std::set<COLORREF> counted = Colours(h);
    for (COLORREF c : {COLORREF{0xFF8080}, COLORREF{0x0000FF}, COLORREF{0x00FF00}, COLORREF{0xFF0000}})
        EXPECT_TRUE(counted.count(c)) << std::hex << "no 0x" << c;
    Keep(h, L"gamma-histogram-counts");
    // Destroyed by the test while the manager is still exported; TearDown knows only the curve
    // window.
    DestroyWindow(h);
}

// Checks nothing about the drawing. It sets up four states of the editor and keeps a picture of
// each for a person to look at, and is skipped when no folder is set for them.
TEST_F(GammaTest, PicturesOfTheCurveEditor) {
    if (PicturePath(L"x").empty()) GTEST_SKIP() << "KEL_PICTURE_DIR names no folder";
    Points(KEL_GAMMA_GRAY, {{0, 0}, {96, 150}, {255, 255}});
    manager.RecomputeCurve();
    HWND h = Curve();
    InvalidateRect(h, nullptr, TRUE);
    UpdateWindow(h);
    Keep(h, L"gamma-curve-grey");
    // Level 98 is two away from the point at 96, near enough to make it the hot one.
    SendMessageA(h, WM_MOUSEMOVE, 0, At(98, 140));
    UpdateWindow(h);
    Keep(h, L"gamma-curve-hot");
    host.iImageKind = 2;
    host.link.SetLong(0, 1);
    host.selection.SetLong(0, 1);
    Points(KEL_GAMMA_RED, {{0, 30}, {128, 90}, {255, 240}});
    manager.RecomputeCurve();
    // Moves the mouse to level 200, far from the points at 128 and 255, so that the hot marker of
    // the previous picture is gone.
    SendMessageA(h, WM_MOUSEMOVE, 0, At(200, 10));
    InvalidateRect(h, nullptr, TRUE);
    UpdateWindow(h);
    Keep(h, L"gamma-curve-linked");
    host.link.SetLong(0, 0);
    // Linking had given the three colours the same curve. Green and blue get their own here, so
    // that the last picture shows three separate lines; blue bends downward, with 128 giving 64.
    for (int i = 0; i < 256; ++i) {
        host.curveGreen.SetLong(i, std::min(255, i + 40));
        host.curveBlue.SetLong(i, i * i / 255);
    }
    InvalidateRect(h, nullptr, TRUE);
    UpdateWindow(h);
    Keep(h, L"gamma-curve-colour");
}

} // namespace
} // namespace uitest
