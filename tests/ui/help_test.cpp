// The driver's context help: its class table, the search for the help file, the control help of F1 and the
// right mouse button in a dialog, and the start of the help viewer.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <fstream>
#include <sstream>

#include "base/settings.h"
#include "common/journal.h"
#include "fake_host.h"
#include "robot.h"
#include "ui/help/sdkhelp.h"

namespace uitest {
namespace {

// Exercises the help class with a fake host, from plain lookups up to the start of a real program.
// The file search works on real state: a registry value under HKEY_LOCAL_MACHINE, files in the
// temporary and the Windows folder, and the developer mode setting, so the process needs write
// access to them. That state is written before the help file is located and put back afterwards,
// because later tests read it too. The dialog tests queue a robot script first; the script then
// plays while RunDialog blocks, and the texts it collects are compared once the dialog has closed.
constexpr const char* kDriver = "UITEST";

// The path has no trailing backslash unless Windows sits in a drive's root, so callers add their
// own separator. If the call fails the buffer stays empty.
std::string WindowsFolder() {
    char sz[MAX_PATH] = "";
    GetWindowsDirectoryA(sz, sizeof sz);
    return sz;
}

// Opening truncates a file left by an earlier run. The stream is a temporary, so the file is
// closed before the function returns and the search can find it at once.
void WriteEmptyFile(const std::string& path) { std::ofstream(path, std::ios::binary) << ""; }

// A missing file reads as an empty string, which lets the viewer test poll a log that does not
// exist yet. Binary mode keeps the \r\n line ends that test looks for.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// HelpPath of the driver's key, in the view the module reads; empty removes it.
void SetHelpPath(const std::string& folder) {
    const std::string key = std::string(KEL_HELP_REGISTRY_ROOT) + "\\" + kDriver;
    REGSAM sam = KEY_ALL_ACCESS;
#ifdef _WIN64
    sam |= KEY_WOW64_64KEY;
#endif
    HKEY hKey = nullptr;
    // Opens the key if it exists and creates it otherwise, so repeated calls are fine. The fatal
    // assertion needs a void function and leaves this helper, not the test that called it.
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, sam, nullptr, &hKey, nullptr),
              ERROR_SUCCESS);
    // Deleting a value that is not there merely returns an error, which is ignored, so an empty
    // folder may be passed at any time. REG_SZ data includes its terminating zero, hence size() +
    // 1.
    if (folder.empty())
        RegDeleteValueA(hKey, KEL_HELP_PATH_VALUE);
    else
        RegSetValueExA(hKey, KEL_HELP_PATH_VALUE, 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                       static_cast<DWORD>(folder.size() + 1));
    RegCloseKey(hKey);
}

// GetTempPathA ends its path with a backslash, so the name is appended directly. A folder that
// already exists makes CreateDirectoryA fail without harm, and the same path is returned.
std::string TempFolder(const char* pszName) {
    char sz[MAX_PATH] = "";
    GetTempPathA(MAX_PATH, sz);
    const std::string folder = std::string(sz) + pszName;
    CreateDirectoryA(folder.c_str(), nullptr);
    return folder;
}

TEST(HelpClassTableTest, EveryDriverClassHasItsKindAndAnyOtherNameReadsOne) {
    FakeUiHost host;
    SDKHelpC help(&host);
    EXPECT_LT(help.ClassTableSize(), 1024);
    // Both lists hold members of the table: NONE is the kind of a listed class, whereas OTHER is
    // the answer for a name the table does not hold.
    for (const char* pszBound : {"SDKCheckBox", "SDKCheckList", "SDKComboBox", "SDKEdit", "SDKEditSlider",
                                 "SDKHotLink", "SDKHScroll", "SDKHSlider", "SDKIcon", "SDKImageList",
                                 "SDKListBox", "SDKRadio", "SDKStatic", "SDKVScroll", "SDKCustomColor"})
        EXPECT_EQ(help.ClassKind(pszBound), KEL_HELP_CLASS_BOUND) << pszBound;
    for (const char* pszPlain :
         {"SDKAnimate", "SDKCertified", "SDKPreview", "SDKRuler", "SDKPrevImg", "SDKPushButton", "SDKPushDlg",
          "SDKPushFunc", "SDKPreviewButton", "SDKTimer", "SDKUpdate", "SDKUpdateImg"})
        EXPECT_EQ(help.ClassKind(pszPlain), KEL_HELP_CLASS_NONE) << pszPlain;
    // A foreign name that lands on a listed class's slot is still no class of the table.
    const std::uint32_t slot = KelHelpHash("SDKEdit") % static_cast<std::uint32_t>(help.ClassTableSize());
    std::string foreign;
    // Looks for a name that collides with SDKEdit. With fewer than 1024 slots and evenly spread
    // hashes, 100000 names give about 97 hits or more, so the limit is generous.
    for (int i = 0; i < 100000 && foreign.empty(); ++i) {
        const std::string name = "Foreign" + std::to_string(i);
        if (KelHelpHash(name.c_str()) % static_cast<std::uint32_t>(help.ClassTableSize()) == slot)
            foreign = name;
    }
    // Without a collision the next check would test the empty name and prove nothing about names
    // that share a slot.
    ASSERT_FALSE(foreign.empty());
    EXPECT_EQ(help.ClassKind(foreign.c_str()), KEL_HELP_CLASS_OTHER);
    EXPECT_EQ(help.ClassKind("Button"), KEL_HELP_CLASS_OTHER);
}

TEST(HelpFileTest, TheFileFollowsTheLanguageTheRegistryAndTheHelpName) {
    FakeUiHost host;
    const std::string folder = TempFolder("kel_help");
    const std::string fallback = WindowsFolder() + "\\kelwork\\help";
    CreateDirectoryA(fallback.c_str(), nullptr);
    // The four files differ in name or folder, so the path that comes back tells which rule chose
    // it. The language file carries the number as four hex digits: 1031 is 0x0407 and gives
    // UITEST_0407.chm.
    WriteEmptyFile(folder + "\\UITEST.chm");
    WriteEmptyFile(folder + "\\UITEST_0407.chm");
    WriteEmptyFile(folder + "\\OWNHELP.chm");
    WriteEmptyFile(fallback + "\\UITEST.chm");
    // A null language clears the switch, and an empty registry folder removes HelpPath so that the
    // search ends in the fallback folder. Paths are compared as exact strings: Windows would open
    // ownhelp.chm as well, so it is the comparison that proves the capitals.
    struct Case {
        const char* pszWhat;
        std::string registry;
        const wchar_t* pszLanguage;
        const char* pszHelpName;
        std::string expected;
    } cases[] = {
        {"language 1033", folder, nullptr, "", folder + "\\UITEST.chm"},
        {"language 0", folder, L"yrloc:5=0", "", folder + "\\UITEST.chm"},
        {"language 0x0407", folder, L"yrloc:5=1031", "", folder + "\\UITEST_0407.chm"},
        {"the help name in capitals", folder, nullptr, "ownhelp", folder + "\\OWNHELP.chm"},
        {"a folder with its backslash", folder + "\\", nullptr, "", folder + "\\UITEST.chm"},
        {"no HelpPath", "", nullptr, "", fallback + "\\UITEST.chm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        // The registry and the switch are set before the help object exists, so it does not matter
        // whether they are read on construction or in LocateHelpFile.
        SetHelpPath(c.registry);
        journal::SetSwitch(L"KEL_TOOLKIT_FAIL", c.pszLanguage);
        SDKHelpC help(&host);
        help.SetFlags(KEL_HELP_ON);
        help.SetAvailable(1);
        help.LocateHelpFile(kDriver, c.pszHelpName);
        EXPECT_EQ(help.HelpPath(), c.expected);
        EXPECT_TRUE(help.IsAvailable());
        EXPECT_EQ(help.Flags(), KEL_HELP_ON | KEL_HELP_HTML);
    }
    journal::SetSwitch(L"KEL_TOOLKIT_FAIL", nullptr);

    // Nothing found: help goes off, unless the developer mode simulates a file.
    SetHelpPath(folder);
    // NOSUCHHELP is in neither folder. Help is made available beforehand, so a false result for
    // modes 0 and 4 shows that LocateHelpFile switched it off; modes 1 and 2 keep it on with an
    // empty path.
    for (const char* pszDevMode : {"0", "1", "2", "4"}) {
        SCOPED_TRACE(pszDevMode);
        SettingsWriteString(KEL_SECTION_SCANNER, KEL_HELP_DEVMODE_KEY, pszDevMode);
        SDKHelpC help(&host);
        help.SetFlags(KEL_HELP_ON);
        help.SetAvailable(1);
        help.LocateHelpFile(kDriver, "NOSUCHHELP");
        const bool bSimulated = pszDevMode[0] == '1' || pszDevMode[0] == '2';
        EXPECT_TRUE(help.HelpPath().empty());
        EXPECT_EQ(help.IsAvailable(), bSimulated);
        EXPECT_EQ(help.IsSimulated(), bSimulated);
        EXPECT_EQ(help.Flags(), KEL_HELP_ON | KEL_HELP_NOT_HTML);
    }
    SettingsWriteString(KEL_SECTION_SCANNER, KEL_HELP_DEVMODE_KEY, "0");
    SetHelpPath("");
}

// Puts help into its simulating mode, where a request shows a message box instead of starting the
// viewer. Each test scripts the robot, and TearDown turns whatever went wrong in the script into
// test failures.
class HelpDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        SeenCallbacks() = Callbacks{};
        robot.SetModule(GetModuleHandleA(nullptr));
        // The mode must be written before LocateHelpFile, which would otherwise find no file and
        // turn help off.
        SettingsWriteString(KEL_SECTION_SCANNER, KEL_HELP_DEVMODE_KEY, "1");
        help.SetFlags(KEL_HELP_ON);
        help.SetAvailable(1);
        help.LocateHelpFile(kDriver, "NOSUCHHELP");
    }
    void TearDown() override {
        SettingsWriteString(KEL_SECTION_SCANNER, KEL_HELP_DEVMODE_KEY, "0");
        for (const std::string& f : robot.Failures())
            ADD_FAILURE() << f;
        // Windows the script did not expect are reported as well, so a stray box cannot pass
        // unnoticed.
        for (const zent::RobotSeen& s : robot.Seen())
            ADD_FAILURE() << "unexpected window \"" << s.caption << "\" " << s.text;
    }
    // The right mouse button at the centre of a control, as the dialog manager reports it.
    static LPARAM Centre(HWND hWnd) {
        RECT rc{};
        GetWindowRect(hWnd, &rc);
        // WM_CONTEXTMENU carries screen coordinates, x in the low word and y in the high one. A
        // control from 100 to 140 across gives x = 120.
        return MAKELPARAM((rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2);
    }

    // The host comes first because ui and help are built on it; members are destroyed in reverse
    // order, so it also outlives them.
    FakeUiHost host;
    KelDriverUi ui{host};
    SDKHelpC help{&host};
    zent::Robot robot;
};

TEST_F(HelpDialogTest, ALabelAGroupBoxAndAnInnerControlAskForTheBoundControlsSetting) {
    // What the box shows before and after the window handle, which the test does not know in advance.
    struct Expected {
        std::string head, tail;
    };
    std::vector<std::string> texts;
    std::vector<Expected> expected;
    // The expectation is stored at once, but the request runs later, inside RunDialog. That is why
    // target is captured by value: the parameter is gone by then, while the captured locals of the
    // test still exist.
    auto ask = [&](std::function<std::pair<HWND, LPARAM>(HWND)> target, int iId, const char* pszName,
                   unsigned uContext) {
        robot.Run([&, target](HWND hDlg) {
            const auto [hWnd, lParam] = target(hDlg);
            // The empty entry must be there before OnHelp, because the fallback fills texts.back()
            // while the box is up.
            texts.emplace_back();
            help.OnHelp(hDlg, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hWnd), lParam);
        });
        char szTail[128];
        // For control 501 and context 296 the tail reads "ControlID: 501" and "ContextID: 0x128
        // (296)".
        std::snprintf(szTail, sizeof szTail, "\n\nControlID: %d\n\nContextID: 0x%x (%u)\n\n", iId, uContext,
                      uContext);
        expected.push_back({std::string("Simulating help file\n") + pszName + "\nhwnd     : 0x", szTail});
    };
    // The box is answered as it comes, so a request that shows none leaves an empty text behind.
    robot.SetFallback([&](HWND hBox) {
        // Returning false declines any other window. The check for an empty vector keeps back()
        // from being called before the first request.
        if (zent::WindowText(hBox) != "SDKHelp" || texts.empty()) return false;
        texts.back() = zent::BoxText(hBox);
        // Posted rather than sent, so this callback returns before the box handles its OK.
        PostMessageA(hBox, WM_COMMAND, IDOK, 0);
        return true;
    });
    robot.Dialog("UiHelp");
    ask(
        [](HWND hDlg) {
            // The window just before control 501 in the sibling order is its label. The expected
            // ID is still 501, not the label's own.
            HWND hLabel = GetWindow(GetDlgItem(hDlg, 501), GW_HWNDPREV);
            return std::make_pair(hLabel, Centre(hLabel));
        },
        501, "Units", 296);
    ask(
        [](HWND hDlg) {
            // Here the handle is the group box's but the point lies on control 502, so the answer
            // has to come from the point.
            HWND hBox = GetWindow(GetDlgItem(hDlg, 502), GW_HWNDPREV);
            return std::make_pair(hBox, Centre(GetDlgItem(hDlg, 502)));
        },
        502, "Units", 296);
    ask(
        [](HWND hDlg) {
            HWND hInner = zent::RobotControl(hDlg, 501);
            return std::make_pair(hInner, Centre(hInner));
        },
        501, "Units", 296);
    robot.Answer(IDCANCEL);
    EXPECT_EQ(ui.RunDialog(nullptr, "UIHELP", 0), 0);
    ASSERT_EQ(texts.size(), expected.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(texts[i].rfind(expected[i].head, 0), 0u) << texts[i];
        // Both sizes are unsigned: a text shorter than the tail would make the subtraction below
        // wrap round.
        ASSERT_GE(texts[i].size(), expected[i].tail.size()) << texts[i];
        EXPECT_EQ(texts[i].substr(texts[i].size() - expected[i].tail.size()), expected[i].tail) << texts[i];
    }
}

TEST_F(HelpDialogTest, TheChoosingModeOffersTheStylesAndCancelShowsNothing) {
    // SetUp located the file in mode 1, so this passes only if the mode is read again when help is
    // asked for.
    SettingsWriteString(KEL_SECTION_SCANNER, KEL_HELP_DEVMODE_KEY, "2");
    std::string text;
    robot.Dialog("UiHelp")
        .Run([&](HWND hDlg) {
            HWND hRadio = GetDlgItem(hDlg, 501);
            help.OnHelp(hDlg, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hRadio), Centre(hRadio));
        })
        .Box("SDKHelp", "Simulating help file")
        .Run([&](HWND hBox) {
            text = zent::BoxText(hBox);
            EXPECT_NE(GetDlgItem(hBox, IDYES), nullptr);
            EXPECT_NE(GetDlgItem(hBox, IDNO), nullptr);
        })
        .Answer(IDCANCEL)
        .Dialog("UiHelp")
        .Answer(IDCANCEL);
    EXPECT_EQ(ui.RunDialog(nullptr, "UIHELP", 0), 0);
    EXPECT_NE(
        text.find("Yes = help style = WM_CONTEXTMENU\nNo = help style = WM_HELP\nCancel = don't show help"),
        std::string::npos)
        << text;
}

TEST(HelpViewerTest, TheViewerIsTheProgramAndTheTopicOneQuotedArgument) {
    FakeUiHost host;
    SDKHelpC help(&host);
    const std::string kelwork = WindowsFolder() + "\\kelwork";
    CreateDirectoryA(kelwork.c_str(), nullptr);
    char szSelf[MAX_PATH] = "";
    GetModuleFileNameA(nullptr, szSelf, MAX_PATH);
    std::string viewerSource = szSelf;
    // Keeps the folder with its last backslash: C:\out\tests.exe becomes C:\out\kelhelp.exe. The
    // viewer program must therefore lie beside the test program.
    viewerSource = viewerSource.substr(0, viewerSource.find_last_of('\\') + 1) + "kelhelp.exe";
    const std::string viewer = kelwork + "\\kelhelp.exe";
    const std::string log = kelwork + "\\kelhelp.log";
    ASSERT_TRUE(CopyFileA(viewerSource.c_str(), viewer.c_str(), FALSE)) << viewerSource;
    // A log from an earlier run would satisfy the wait below before the new viewer had written
    // anything.
    DeleteFileA(log.c_str());
    // The space in the folder name is what makes the quoting matter: unquoted, the topic would
    // split into two arguments.
    const std::string topic = "C:\\Help Files\\UITEST.chm::/PAGE.htm";
    EXPECT_EQ(help.ShowHelp(nullptr, topic.c_str(), 0, 0), 0);
    std::string text;
    // ShowHelp may return before the program has written its log, so the test polls up to 200
    // times at 25 ms, about five seconds.
    for (int i = 0; i < 200 && text.find("argument") == std::string::npos; ++i) {
        Sleep(25);
        text = ReadFile(log);
    }
    DeleteFileA(viewer.c_str());
    DeleteFileA(log.c_str());
    // The first check covers the argument as the program received it, the second the raw command
    // line, in which program and topic are each quoted.
    EXPECT_NE(text.find("argument mk:@MSITStore:" + topic + "\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("line \"" + viewer + "\" \"mk:@MSITStore:" + topic + "\""), std::string::npos)
        << text;
}

} // namespace
} // namespace uitest
