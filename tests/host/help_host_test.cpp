// Help in the network manager as a person asks for it: a right-click on a control or on its label shows the
// developer's box of the control's topic, F1 starts the viewer on the page's or dialog's topic.
#include "start_fixture.h"

#include <commctrl.h>

#include <string>

#include "common/journal.h"
#include "device/net/config/netsetup_fixture.h"

namespace hosttest {
namespace {

// The caption ends with the scanner name that Start sets, so the two must be changed together.
constexpr const char* kManager = "Kelnet Manager for Desk 1";
constexpr const char* kSetup = "Network Scanner Setup";
constexpr int kAdd = 1042, kList = 1000, kPort = 1004;

class HelpHostTest : public StartTest {
protected:
    void TearDown() override {
        // The robot collects its failures while the dialogs run; they become test failures here,
        // before the base class tears down.
        for (const std::string& f : Robot().Failures())
            ADD_FAILURE() << f;
        StartTest::TearDown();
    }
    // Starts the driver (help is located then) and names the scanner.
    void Start() {
        // Has to come first, because the robot needs the loaded module and the tag needs a driver
        // to go to.
        StartOnVirtual();
        Robot().SetModule(host->Module());
        const char szId[] = "Desk 1";
        ASSERT_EQ(host->Send(KEL_TAG_SET_ASCII, Word(1290), Ptr(szId)), 0);
    }
    zent::Robot& Robot() { return answerer.GetRobot(); }
    void OpenManager() {
        // The dialogs run inside this call, so the robot's steps must be queued before it.
        // Afterwards the robot must have got through them all.
        EXPECT_EQ(
            host->Send(KEL_DRV_NETWORK_OPENDIALOG, reinterpret_cast<KelWord>(mainWindow.Handle()), 0x100), 0);
        EXPECT_TRUE(Robot().Finished());
    }
};

// A right mouse button let go over a point of the window (client coordinates): the system's context menu
// request follows.
void RightClick(HWND hWnd, POINT pt) {
    SendMessageA(hWnd, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(pt.x, pt.y));
    SendMessageA(hWnd, WM_RBUTTONUP, 0, MAKELPARAM(pt.x, pt.y));
}

// The centre of a child window in its parent's client coordinates.
POINT CentreIn(HWND hParent, HWND hChild) {
    RECT rc{};
    // GetWindowRect answers in screen coordinates, so the centre is worked out there and then
    // converted for the parent.
    GetWindowRect(hChild, &rc);
    POINT pt{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
    ScreenToClient(hParent, &pt);
    return pt;
}

// The dialog's static text of that caption.
HWND Label(HWND hDlg, const char* pszText) {
    // Looks at direct children only. The caption must be given with its ampersand, as the window
    // text keeps it.
    for (HWND h = GetWindow(hDlg, GW_CHILD); h; h = GetWindow(h, GW_HWNDNEXT))
        if (zent::ClassName(h) == "Static" && zent::WindowText(h) == pszText) return h;
    return nullptr;
}

TEST_F(HelpHostTest, ARightClickShowsTheDevelopersBoxOfTheControlOrItsLabel) {
    // Developer mode 1 gives a box with OK and Cancel; mode 2 lets the person choose the help
    // style and has Yes, No and Cancel instead.
    struct Case {
        const wchar_t* pszDevMode;
        bool bChooseStyle;
    } cases[] = {{L"1", false}, {L"2", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bChooseStyle ? "developer mode 2" : "developer mode 1");
        // Must be written before Start, since help is located when the driver starts.
        files.user.Write(L"Scanner", L"SDKHelp.DevMode", c.pszDevMode);
        Start();
        std::string portText, labelText;
        HWND hPortWindow = nullptr;
        bool bButtons = false;
        auto buttons = [&](HWND hBox) {
            // Both kinds of button are looked up, so that a box with a button too many fails as
            // well as one with a button missing.
            const bool bYesNo = GetDlgItem(hBox, IDYES) && GetDlgItem(hBox, IDNO);
            const bool bOk = GetDlgItem(hBox, IDOK) != nullptr;
            bButtons = GetDlgItem(hBox, IDCANCEL) && (c.bChooseStyle ? bYesNo && !bOk : bOk && !bYesNo);
        };
        // This only queues the steps; the lambdas run later, inside OpenManager, and write to the
        // locals above through references. The label's click goes to the dialog at the label's
        // position, because a plain static text lets mouse messages through to its parent.
        Robot()
            .Dialog(kManager)
            .Click(kAdd)
            .Dialog(kSetup)
            .Run([&](HWND hDlg) {
                // Kept because the box prints the window handle, which is different on every run.
                hPortWindow = zent::RobotItem(hDlg, kPort);
                RECT rc{};
                // A client rectangle starts at 0,0, so half of right and bottom is the centre.
                GetClientRect(hPortWindow, &rc);
                RightClick(hPortWindow, POINT{rc.right / 2, rc.bottom / 2});
            })
            .Box("SDKHelp", "Simulating help file")
            .Run([&](HWND hBox) {
                portText = zent::BoxText(hBox);
                buttons(hBox);
            })
            .Answer(IDCANCEL)
            .Dialog(kSetup)
            .Run([](HWND hDlg) { RightClick(hDlg, CentreIn(hDlg, Label(hDlg, "&Scanner Share Name:"))); })
            .Box("SDKHelp", "Simulating help file")
            .Run([&](HWND hBox) { labelText = zent::BoxText(hBox); })
            .Answer(IDCANCEL)
            .Dialog(kSetup)
            .Answer(IDCANCEL)
            .Dialog(kManager)
            .Answer(IDCANCEL);
        OpenManager();
        char szHwnd[32];
        // Window handles have only 32 significant bits, also in a 64-bit process, so the cast
        // loses nothing and eight digits are enough.
        std::snprintf(szHwnd, sizeof szHwnd, "0x%08x",
                      static_cast<unsigned>(reinterpret_cast<UINT_PTR>(hPortWindow)));
        // The context number appears twice, in hex and decimal: 0x100203 is 1048576 + 515 =
        // 1049091.
        std::string expected = std::string("Simulating help file\nNetworkAddServerPort\nhwnd     : ") +
                               szHwnd + "\n\nControlID: 1004\n\nContextID: 0x100203 (1049091)\n\n";
        // Only the box that offers a choice explains its buttons.
        if (c.bChooseStyle)
            expected +=
                "Yes = help style = WM_CONTEXTMENU\nNo = help style = WM_HELP\nCancel = don't show help";
        EXPECT_EQ(portText, expected);
        EXPECT_TRUE(bButtons);
        // The label's box is checked in pieces, as its window handle isn't kept. It names control
        // 1001 and that control's topic, not the label.
        EXPECT_NE(labelText.find("\nNetworkAddShareName\n"), std::string::npos) << labelText;
        EXPECT_NE(labelText.find("ControlID: 1001\n"), std::string::npos) << labelText;
        EXPECT_NE(labelText.find("ContextID: 0x16c5 (5829)"), std::string::npos) << labelText;
        Finish();
        // Leaves an empty script for the next case.
        Robot().ClearSteps();
    }
}

// The help file of the user's language in the registry's help folder, and the viewer program in place.
class HelpViewerHostTest : public HelpHostTest {
protected:
    void SetUp() override {
        HelpHostTest::SetUp();
        char szTemp[MAX_PATH] = "";
        GetTempPathA(MAX_PATH, szTemp);
        folder = std::string(szTemp) + "kel_help_host";
        CreateDirectoryA(folder.c_str(), nullptr);
        // An empty file will do: it is opened and closed at once just so that the name exists. The
        // 0407 in the name is the language number in hex.
        CloseHandle(CreateFileA((folder + "\\HNZXXX_0407.chm").c_str(), GENERIC_WRITE, 0, nullptr,
                                CREATE_ALWAYS, 0, nullptr));
        SetHelpPath(folder);
        // Makes the language lookup answer 1031, which is 0x0407, so the file above is the one to
        // be chosen whatever the system's language is.
        journal::SetSwitch(L"KEL_TOOLKIT_FAIL", L"yrloc:5=1031");
        const std::string kelwork = netsetuptest::KelworkFolder();
        viewer = kelwork + "\\kelhelp.exe";
        log = kelwork + "\\kelhelp.log";
        const std::wstring self = ModuleFolder() + L"\\kelhelp.exe";
        // The wide path is cut to one byte per character, so the test folder's path has to be
        // plain ASCII.
        ASSERT_TRUE(CopyFileA(std::string(self.begin(), self.end()).c_str(), viewer.c_str(), FALSE));
        // An old log would be taken by ViewerArgument for the answer of this run.
        DeleteFileA(log.c_str());
    }
    void TearDown() override {
        // The base class finishes first, while the viewer, the help file and the registry value
        // are still in place.
        HelpHostTest::TearDown();
        journal::SetSwitch(L"KEL_TOOLKIT_FAIL", nullptr);
        SetHelpPath("");
        DeleteFileA(viewer.c_str());
        DeleteFileA(log.c_str());
        DeleteFileA((folder + "\\HNZXXX_0407.chm").c_str());
        // Works only on an empty folder, so the help file is deleted before it.
        RemoveDirectoryA(folder.c_str());
    }
    static void SetHelpPath(const std::string& value) {
        REGSAM sam = KEY_ALL_ACCESS;
#ifdef _WIN64
        // A 64-bit build names the 64-bit view of the registry explicitly; a 32-bit build takes
        // its default view.
        sam |= KEY_WOW64_64KEY;
#endif
        HKEY hKey = nullptr;
        // Opens the key or creates it. Writing below HKEY_LOCAL_MACHINE normally needs
        // administrator rights, without which the test stops here.
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kelvane\\HNZXXX", 0, nullptr, 0, sam,
                                  nullptr, &hKey, nullptr),
                  ERROR_SUCCESS);
        // An empty text removes the value instead of storing an empty one, which is how TearDown
        // undoes the set-up. The size stored otherwise counts the closing zero.
        if (value.empty())
            RegDeleteValueA(hKey, "HelpPath");
        else
            RegSetValueExA(hKey, "HelpPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>(value.size() + 1));
        RegCloseKey(hKey);
    }
    // The viewer's first argument, once it has written it.
    std::string ViewerArgument() {
        // The viewer is a process of its own and may write late, so the log is tried 200 times, 25
        // ms apart: about five seconds.
        for (int i = 0; i < 200; ++i) {
            const auto text = settingsfiles::ReadFile(std::wstring(log.begin(), log.end()));
            if (text) {
                const std::size_t at = text->find("argument ");
                // The line counts only once its line end is there, so a half-written argument is
                // read again on the next round. The 9 below is the length of the word with its
                // space.
                const std::size_t end = at == std::string::npos ? at : text->find("\r\n", at);
                if (end != std::string::npos) return text->substr(at + 9, end - at - 9);
            }
            Sleep(25);
        }
        return "<none>";
    }
    std::string folder, viewer, log;
};

// F1 as the keyboard gives it: the system turns it into a help request of the focused control.
void PressF1(HWND hTop, HWND hControl) {
    // SendInput feeds whatever window has the keyboard, so the window must be in front and the
    // control focused before the keys are sent.
    SetForegroundWindow(hTop);
    SetFocus(hControl);
    INPUT keys[2]{};
    keys[0].type = keys[1].type = INPUT_KEYBOARD;
    keys[0].ki.wVk = keys[1].ki.wVk = VK_F1;
    keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(2, keys, sizeof(INPUT));
    // SendInput only queues the keys; they reach the control while messages are pumped here.
    zent::PumpWindowMessages(200);
}

TEST_F(HelpViewerHostTest, F1ShowsThePageOrDialogTopicOfTheUsersLanguage) {
    Start();
    Robot()
        .Dialog(kManager)
        .Run([](HWND hFrame) { PressF1(hFrame, zent::RobotControl(hFrame, kList)); })
        .Answer(IDCANCEL);
    OpenManager();
    const std::string file = "mk:@MSITStore:" + folder + "\\HNZXXX_0407.chm::/";
    EXPECT_EQ(ViewerArgument(), file + "PPG_SCANNETWORK.htm");

    // Without this the first viewer's argument would be read again as the answer to the second F1.
    DeleteFileA(log.c_str());
    Robot().ClearSteps();
    Robot()
        .Dialog(kManager)
        .Click(kAdd)
        .Dialog(kSetup)
        .Run([](HWND hDlg) { PressF1(hDlg, zent::RobotControl(hDlg, kPort)); })
        .Answer(IDCANCEL)
        .Dialog(kManager)
        .Answer(IDCANCEL);
    OpenManager();
    // The focus was on the port field, yet F1 opens the topic of the whole dialog, unlike the
    // right-click, which goes to the control's own.
    EXPECT_EQ(ViewerArgument(), file + "DLG_ADDNETWORKSCANNER.htm");
}

} // namespace
} // namespace hosttest
