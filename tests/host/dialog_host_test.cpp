// The driver's dialogs as a host opens them through KelMain and a person uses them: the robot waits for each
// window, clicks, reads and answers it inside the dialog's own loop.
#include "start_fixture.h"

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cstring>

namespace hosttest {
namespace {

// Ids of the module's templates.
constexpr int kAboutToolkit = 1004;
// The control ids have to match the module's dialog templates, as the robot finds the controls by
// them. The three unit buttons stand for the values 1, 2 and 3 of kUnits, in this order.
constexpr int kAreaSnap = 1105;
constexpr int kAreaInches = 1106;
constexpr int kAreaCentimeters = 1107;
constexpr int kAreaPoints = 1108;
constexpr int kExtendedCentimeters = 1204;
constexpr int kExtendedMore = 1214;

// Tag numbers of settings. Units is 1 for inches, 2 for centimeters and 3 for points, and its
// scroll controls also reach 0.
constexpr std::uint32_t kUnits = 296;
constexpr std::uint32_t kWindow = 1690;
// The text of this setting is the chosen device. It also serves as the caption of the extended
// dialog.
constexpr std::uint32_t kConfig = 1537;

// The tests compare whole results with this, so the detail part has to be 0 as well as the error
// number matching.
constexpr KelResult kBadParam = KelPackError(KEL_ERR_BADPARAM, 0);

// Window classes the module has registered only while one of its dialogs is open. The about test
// looks for each of them inside the dialog; KelAnimateCtrlNew is checked separately.
const char* const kControlClasses[] = {
    "SDKCheckBox",       "SDKComboBox",       "SDKEdit",          "SDKEditSlider",
    "SDKHScroll",        "SDKPreview",        "SDKRuler",         "SDKPrevImg",
    "SDKUpdate",         "SDKUpdateImg",      "SDKPushButton",    "SDKPushDlg",
    "SDKPushProperties", "SDKPushFunc",       "SDKRadio",         "SDKStatic",
    "SDKVScroll",        "SDKTimer",          "SDKPreviewButton", "SDKIcon",
    "SDKCertified",      "SDKAnimate",        "SDKHSlider",       "SDKListBox",
    "SDKHotLink",        "SDKCheckList",      "SDKOwnerDraw",     "SDKOwnerDrawListBox",
    "SDKImageList",      "SDKDialogPanel",    "SDKPanelBar",      "SDKStaticPushFunc",
    "SDKCustomColor",    "SDKDateTimePicker", "SDKMultiListBox",
};

// What the host's dialog callbacks saw.
struct CallbackLog {
    // The counts tell a callback that did not come from one that came twice; the records tell
    // which dialog it came for.
    int iOk = 0, iCancel = 0;
    KelDialogInfo* pOkRecord = nullptr;
    KelDialogInfo* pCancelRecord = nullptr;
    std::int32_t lCancelAnswer = 0;
};
// The callbacks are plain functions whose only argument is the record, so what they saw is kept in
// a global. SetUp resets it, or one test's counts would carry over into the next.
CallbackLog g_Callbacks;

std::int32_t KEL_CALLBACK OnOk(KelDialogInfo* pInfo) {
    ++g_Callbacks.iOk;
    g_Callbacks.pOkRecord = pInfo;
    return 0;
}
std::int32_t KEL_CALLBACK OnCancel(KelDialogInfo* pInfo) {
    ++g_Callbacks.iCancel;
    g_Callbacks.pCancelRecord = pInfo;
    return g_Callbacks.lCancelAnswer;
}

// Asks with the module's own instance, since the module registers its classes under that handle.
// cbSize must be filled in before the call. False also serves as the proof that the classes were
// released after a dialog.
bool ClassRegistered(HMODULE hModule, const char* pszName) {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    return GetClassInfoExA(hModule, pszName, &wc) != FALSE;
}

// The toolkit's controls are an outer window with the real control inside. The text is read from
// the inner one, which RobotControl finds by the outer one's id.
std::string InnerText(HWND hTop, int iId) { return zent::WindowText(zent::RobotControl(hTop, iId)); }

// The robot's steps are only queued when a test writes them. A modal dialog runs them inside its
// own loop, before Open returns; for the modeless extended dialog Open returns at once and the
// steps run in Robot().Pump(). Variables the steps capture by reference must therefore live until
// then, and results are checked only afterwards.
class DialogHostTest : public StartTest {
protected:
    void SetUp() override {
        StartTest::SetUp();
        // The driver has to be started first: the robot is given its module, and the dialogs
        // belong to a running driver.
        StartOnVirtual();
        Robot().SetModule(host->Module());
        g_Callbacks = CallbackLog{};
        info.pfnOk = OnOk;
        info.pfnCancel = OnCancel;
    }
    void TearDown() override {
        // The robot runs inside window loops and only collects what went wrong. It is reported
        // here, while the base fixture is still up.
        for (const std::string& f : Robot().Failures())
            ADD_FAILURE() << f;
        StartTest::TearDown();
    }

    zent::Robot& Robot() { return answerer.GetRobot(); }
    KelWord Parent() { return reinterpret_cast<KelWord>(mainWindow.Handle()); }
    // The first parameter is the parent window. The second depends on the message: the address of
    // a KelDialogInfo for the extended and WIA dialogs, a number for the area dialog.
    KelResult Open(std::uint32_t wMessage, KelWord lParam2 = 0) {
        return host->Send(wMessage, Parent(), lParam2);
    }
    // The modeless dialog's window, as the host's record holds it.
    HWND Modeless() const { return static_cast<HWND>(info.hWindow); }
    // Read anew at each call, so it follows the device setting.
    std::string Caption() { return Text(kConfig); }

    // The module writes the window handle into this record and passes its address to the
    // callbacks, so it has to outlive the dialog. As a member it lasts through the fixture's
    // TearDown.
    KelDialogInfo info{};
};

TEST_F(DialogHostTest, AboutKeepsOrRestoresEverySettingAndHoldsTheClassesWhileOpen) {
    std::vector<std::string> missing;
    std::string toolkit;
    bool bAnimate = false;
    Robot()
        .Dialog("About")
        .Run([&](HWND hDlg) {
            // Checked from within the dialog because the classes are gone again when Open returns,
            // as the two checks after it show.
            for (const char* pszName : kControlClasses)
                if (!ClassRegistered(host->Module(), pszName)) missing.push_back(pszName);
            bAnimate = ClassRegistered(host->Module(), "KelAnimateCtrlNew");
            toolkit = InnerText(hDlg, kAboutToolkit);
        })
        .Answer(IDOK);
    EXPECT_EQ(Open(KEL_DRV_ABOUT_DIALOG), 0);
    // The message after the macro is evaluated only when the check fails, so front() is not
    // reached with an empty list.
    EXPECT_TRUE(missing.empty()) << missing.front();
    EXPECT_TRUE(bAnimate);
    EXPECT_EQ(toolkit, "Yarrow Driver Toolkit 4.2.0.1");
    EXPECT_FALSE(ClassRegistered(host->Module(), "SDKCheckBox"));
    EXPECT_FALSE(ClassRegistered(host->Module(), "KelAnimateCtrlNew"));

    Robot().Dialog("About").Answer(IDCANCEL);
    EXPECT_EQ(Open(KEL_DRV_ABOUT_DIALOG), 0);
    EXPECT_TRUE(Robot().Finished());
    Finish();
    // The first dialog ends with OK and must log a save followed by a flush; the second is
    // cancelled and must log a save followed by a restore. Each search starts from the line found
    // before, which fixes the order.
    const int iSave = FindLine("TagSaveValue (ALL)");
    const int iFlush = FindLine("TagFlushValue (ALL)", iSave);
    const int iSaveAgain = FindLine("TagSaveValue (ALL)", iFlush);
    ASSERT_GE(iSave, 0);
    EXPECT_GT(iFlush, iSave);
    EXPECT_GT(iSaveAgain, iFlush);
    EXPECT_GT(FindLine("TagRestoreValue (ALL)", iSaveAgain), iSaveAgain);
    // The first restore in the whole log is the one after the second save, so the dialog closed
    // with OK restored nothing.
    EXPECT_EQ(FindLine("TagRestoreValue (ALL)"), FindLine("TagRestoreValue (ALL)", iSaveAgain));
}

TEST_F(DialogHostTest, TheDebugChordAtTheAboutDialogShowsSettingsInLaterDialogs) {
    Robot().Hold({VK_SHIFT, VK_CONTROL});
    // The keys have to be down before the about dialog opens, so this step is run on its own
    // first. They are released before the area dialog opens: the display of settings stays on
    // without them.
    Robot().Pump();
    Robot().Dialog("About").Answer(IDOK);
    EXPECT_EQ(Open(KEL_DRV_ABOUT_DIALOG), 0);
    Robot().Release({VK_SHIFT, VK_CONTROL});
    Robot().Pump();
    std::string units, snap;
    Robot()
        .Dialog("Scan Area")
        .Run([&](HWND hDlg) {
            units = InnerText(hDlg, kAreaCentimeters);
            snap = InnerText(hDlg, kAreaSnap);
        })
        .Answer(IDCANCEL);
    EXPECT_EQ(Open(KEL_DRV_AREA_DIALOG), 0);
    // The centimeters button is shown with the tag of kUnits, 296, and the value 2 it stands for.
    EXPECT_EQ(units, "Tag#296  Val=2");
    EXPECT_EQ(snap, "[SnapCoords]  Val=1");
}

TEST_F(DialogHostTest, AreaShowsEveryWindowWhileOpenAndKeepsItsUnitsOnlyOnOk) {
    std::int32_t lWindow = 1;
    // Set to 1 so that the 0 seen inside the dialog can only come from the dialog itself.
    ASSERT_EQ(host->Send(KEL_TAG_SET_LONG, Word(kWindow), lWindow), 0);
    ASSERT_EQ(Long(kWindow), 1);
    const std::int32_t lUnitsBefore = Long(kUnits);
    // Units must not be centimeters yet, or the click below would change nothing and prove
    // nothing.
    ASSERT_NE(lUnitsBefore, 2);
    std::int32_t lWindowInside = -1;
    std::vector<int> tabStops;
    std::int32_t lUnitsInside = -1;
    Robot()
        .Dialog("Scan Area")
        .Run([&](HWND hDlg) {
            lWindowInside = Long(kWindow);
            // Of a group of radio buttons only the checked one takes part in tabbing, so the list
            // must hold just the button of the current unit.
            for (int iId : {kAreaInches, kAreaCentimeters, kAreaPoints})
                if (GetWindowLongA(GetDlgItem(hDlg, iId), GWL_STYLE) & WS_TABSTOP) tabStops.push_back(iId);
        })
        .Click(kAreaCentimeters)
        .Run([&](HWND) { lUnitsInside = Long(kUnits); })
        .Answer(IDOK);
    EXPECT_EQ(Open(KEL_DRV_AREA_DIALOG, 8), 0);
    EXPECT_EQ(lWindowInside, 0);
    EXPECT_EQ(lUnitsInside, 2);
    // Turns the value from before the dialog into its button: 1 is inches, 3 is points, and what
    // remains counts as centimeters.
    const int iChecked = lUnitsBefore == 1 ? kAreaInches : lUnitsBefore == 3 ? kAreaPoints : kAreaCentimeters;
    EXPECT_EQ(tabStops, std::vector<int>{iChecked});
    // The two settings part ways on OK: the window setting goes back to what it was before the
    // dialog, while the new unit stays.
    EXPECT_EQ(Long(kWindow), 1);
    EXPECT_EQ(Long(kUnits), 2);

    Robot()
        .Dialog("Scan Area")
        .Click(kAreaPoints)
        .Run([&](HWND) { lUnitsInside = Long(kUnits); })
        .Answer(IDCANCEL);
    EXPECT_EQ(Open(KEL_DRV_AREA_DIALOG, 8), 0);
    // The click writes 3 at once, while the dialog is open. Cancel then has to bring back the 2
    // that the first round kept.
    EXPECT_EQ(lUnitsInside, 3);
    EXPECT_EQ(Long(kUnits), 2);
    EXPECT_EQ(Long(kWindow), 1);
}

TEST_F(DialogHostTest, ExtendedIsModelessOkAppliesAndCancelCloses) {
    // Open returns while the dialog is still up; its handle is already in the record.
    ASSERT_EQ(Open(KEL_DRV_EXTENDED_DIALOG, Ptr(&info)), 0);
    ASSERT_NE(Modeless(), nullptr);
    EXPECT_EQ(zent::WindowText(Modeless()), Caption());
    bool bOpenAfterOk = false;
    // The step after the OK looks at the window once more: OK calls the host's callback and
    // applies the values, but does not close a modeless dialog.
    Robot().Dialog(Caption()).Answer(IDOK).Run(
        [&](HWND hDlg) { bOpenAfterOk = IsWindowVisible(hDlg) != FALSE; });
    Robot().Pump();
    EXPECT_EQ(g_Callbacks.iOk, 1);
    EXPECT_EQ(g_Callbacks.pOkRecord, &info);
    EXPECT_TRUE(bOpenAfterOk);
    ASSERT_NE(Modeless(), nullptr);

    // Cancel calls the host's other callback and closes the window. The module must then clear the
    // handle in the record and release its classes, which the checks below cover.
    Robot().Dialog(Caption()).Answer(IDCANCEL).Gone(Caption());
    Robot().Pump();
    EXPECT_EQ(g_Callbacks.iCancel, 1);
    EXPECT_EQ(g_Callbacks.pCancelRecord, &info);
    EXPECT_EQ(Modeless(), nullptr);
    EXPECT_FALSE(ClassRegistered(host->Module(), "SDKRadio"));
}

TEST_F(DialogHostTest, TheCloseBoxOfTheExtendedDialogUndoesItsChanges) {
    const std::int32_t lUnitsBefore = Long(kUnits);
    // With another unit at the start, the click is a real change that the close box has to undo.
    ASSERT_NE(lUnitsBefore, 2);
    ASSERT_EQ(Open(KEL_DRV_EXTENDED_DIALOG, Ptr(&info)), 0);
    std::int32_t lUnitsInside = -1;
    Robot()
        .Dialog(Caption())
        .Click(kExtendedCentimeters)
        .Run([&](HWND) { lUnitsInside = Long(kUnits); })
        .CloseBox()
        .Gone(Caption());
    Robot().Pump();
    EXPECT_EQ(lUnitsInside, 2);
    EXPECT_EQ(Long(kUnits), lUnitsBefore);
    // The close box counts as a cancel: the host hears of it once, through the same callback.
    EXPECT_EQ(g_Callbacks.iCancel, 1);
    EXPECT_EQ(Modeless(), nullptr);
}

TEST_F(DialogHostTest, TheMissingMoreDialogIsADialogErrorAndTheExtendedDialogStays) {
    ASSERT_EQ(Open(KEL_DRV_EXTENDED_DIALOG, Ptr(&info)), 0);
    bool bStays = false;
    Robot()
        .Dialog(Caption())
        .Click(kExtendedMore)
        .Box("Dialog Error", "Resource name not found.")
        .Answer(IDOK)
        .Dialog(Caption())
        .Run([&](HWND hDlg) { bStays = IsWindowVisible(hDlg) != FALSE && hDlg == Modeless(); })
        .Answer(IDCANCEL)
        .Gone(Caption());
    Robot().Pump();
    EXPECT_TRUE(bStays);
    Finish();
    // The search includes the line it starts at, so + 1 is needed to get past the first save, that
    // of the extended dialog. The second save belongs to the More button, and a restore has to
    // follow it.
    const int iMore = FindLine("TagSaveValue (ALL)", FindLine("TagSaveValue (ALL)") + 1);
    EXPECT_GT(FindLine("TagRestoreValue (ALL)", iMore), iMore);
}

TEST_F(DialogHostTest, ASecondExtendedDialogWhileOneIsOpenChangesNothing) {
    ASSERT_EQ(Open(KEL_DRV_EXTENDED_DIALOG, Ptr(&info)), 0);
    KelDialogInfo second{};
    second.pfnOk = OnOk;
    second.pfnCancel = OnCancel;
    // The second request is refused as a bad parameter and its record stays untouched. The first
    // dialog stays open and its cancel still reports the first record.
    EXPECT_EQ(Open(KEL_DRV_EXTENDED_DIALOG, Ptr(&second)), kBadParam);
    EXPECT_EQ(second.hWindow, nullptr);
    ASSERT_NE(Modeless(), nullptr);
    EXPECT_TRUE(IsWindow(Modeless()));
    Robot().Dialog(Caption()).Answer(IDCANCEL).Gone(Caption());
    Robot().Pump();
    EXPECT_EQ(g_Callbacks.pCancelRecord, &info);
    EXPECT_EQ(Modeless(), nullptr);
}

TEST_F(DialogHostTest, AWindowTheHostDestroysOrTheDriverEndsKeepsItsValues) {
    ASSERT_EQ(Open(KEL_DRV_EXTENDED_DIALOG, Ptr(&info)), 0);
    Robot().Dialog(Caption()).Click(kExtendedCentimeters);
    Robot().Pump();
    ASSERT_EQ(Long(kUnits), 2);
    // The host destroys the window itself. This is no cancel: the handle is cleared and the
    // classes are released, but the clicked value stays and no callback comes.
    DestroyWindow(Modeless());
    EXPECT_EQ(Modeless(), nullptr);
    EXPECT_EQ(Long(kUnits), 2);
    EXPECT_FALSE(ClassRegistered(host->Module(), "SDKRadio"));
    EXPECT_EQ(g_Callbacks.iCancel, 0);

    ASSERT_EQ(Open(KEL_DRV_EXTENDED_DIALOG, Ptr(&info)), 0);
    ASSERT_NE(Modeless(), nullptr);
    // Ending the driver with the dialog still open has to close the window too. The record still
    // belongs to the test at this point, so the module can clear the handle in it.
    EXPECT_EQ(host->DestroyDriver(), 0);
    EXPECT_EQ(Modeless(), nullptr);
    EXPECT_FALSE(ClassRegistered(host->Module(), "SDKRadio"));
}

TEST_F(DialogHostTest, TheAbsentWiaDialogUndoesEverything) {
    // A value that is not null beforehand, so that the null afterwards shows that the module wrote
    // to the record even on failure.
    info.hWindow = reinterpret_cast<void*>(1);
    std::string text;
    Robot()
        .Box("Dialog Error", "Resource name not found.")
        .Run([&](HWND hBox) { text = zent::BoxText(hBox); })
        .Answer(IDOK);
    EXPECT_EQ(Open(KEL_DRV_WIA_DIALOG, Ptr(&info)), kBadParam);
    EXPECT_EQ(Modeless(), nullptr);
    EXPECT_TRUE(Robot().Finished());
    EXPECT_FALSE(ClassRegistered(host->Module(), "SDKCheckBox"));
    // Nothing stays saved.
    EXPECT_EQ(host->Send(KEL_TAG_RESTORE_VALUE, Word(kUnits)), kBadParam);
}

TEST_F(DialogHostTest, EverySettingToItsDefaultTellsTheHostThroughItsRecord) {
    host->ClearCalls();
    // Tag 0 stands for every setting. While the host's record is not chained to the driver, the
    // reset must work without a call to the host.
    ASSERT_EQ(host->Send(KEL_TAG_SET_DEFAULT, Word(0)), 0);
    for (const zent::ChainCall& c : host->Calls())
        EXPECT_NE(c.dwMessage, KEL_DRV_NOTIFY_HOST);
    // From here on the driver can reach the host. The same reset is sent again and must now arrive
    // as KEL_DRV_NOTIFY_HOST, with the message as its first parameter and the tag 0 as its second.
    ASSERT_EQ(host->ChainToHost(), 0);
    host->ClearCalls();
    ASSERT_EQ(host->Send(KEL_TAG_SET_DEFAULT, Word(0)), 0);
    const auto& calls = host->Calls();
    const auto it = std::find_if(calls.begin(), calls.end(),
                                 [](const zent::ChainCall& c) { return c.dwMessage == KEL_DRV_NOTIFY_HOST; });
    ASSERT_NE(it, calls.end());
    EXPECT_EQ(it->lParam1, KEL_TAG_SET_DEFAULT);
    EXPECT_EQ(it->lParam2, 0);
    Finish();
    // Both resets are logged, whether the host could be told or not.
    EXPECT_GE(CountLines("TagSetDefault (wTagID=0)"), 2);
}

TEST_F(DialogHostTest, ControlsMadeInAnOpenDialogBindThemselves) {
    // The handles start as 1 rather than null, so the null expected for the two failed controls
    // must have been written by the Create step.
    HWND hMissing = reinterpret_cast<HWND>(1), hLong = reinterpret_cast<HWND>(1);
    HWND hValue = nullptr, hString = nullptr, hSubWindow = nullptr;
    HWND hBoxOwner = reinterpret_cast<HWND>(1);
    std::string boxText, longBoxText, valueText, stringText;
    bool bInformation = false;
    LOGFONTA font{};
    bool bSubWindowEnabled = true;
    // Long enough to overrun the message text. "Can't find tag (" takes 16 characters and the box
    // shows 99, so 83 of the 120 letters remain and the closing parenthesis is lost.
    const std::string longName(120, 'N');
    // The text of a control is its setting's name, optionally followed by XML properties. One
    // attribute is in single quotes and the other in double quotes, so both forms are tried.
    const std::string boldUnderlined =
        "NetworkLocalConfig<?xml version=\"1.0\"?><properties bold='1' underline=\"1\"/>";
    Robot()
        .Dialog("About")
        .Create("SDKCheckBox", "NoSuchTag,1,X", 2001, 5, 5, 80, 12, &hMissing)
        .Box("TOVEK Create Control", "Can't find tag (NoSuchTag)")
        .Run([&](HWND hBox) {
            boxText = zent::BoxText(hBox);
            // The box is expected to have no owner window, so it does not belong to the dialog the
            // control was being made in.
            hBoxOwner = GetWindow(hBox, GW_OWNER);
            HWND hIcon = GetDlgItem(hBox, 0x440);
            // The system hands out its stock icons as shared handles, so comparing the handles is
            // enough to recognise the information icon.
            bInformation = hIcon && reinterpret_cast<HICON>(SendMessageA(hIcon, STM_GETICON, 0, 0)) ==
                                        LoadIconW(nullptr, IDI_INFORMATION);
        })
        .Answer(IDOK)
        .Dialog("About")
        .Create("SDKCheckBox", longName + ",1,X", 2002, 5, 5, 80, 12, &hLong)
        .Box("TOVEK Create Control", "Can't find tag (NNN")
        .Run([&](HWND hBox) { longBoxText = zent::BoxText(hBox); })
        .Answer(IDOK)
        .Dialog("About")
        .Create("SDKStatic", boldUnderlined, 2003, 5, 5, 200, 12, &hValue)
        .Create("SDKStatic", "#4701", 2004, 5, 20, 200, 12, &hString)
        .Create("SDKCheckBox", "SubWindow,0", 2005, 5, 35, 80, 12, &hSubWindow)
        .Run([&](HWND hDlg) {
            // The control is an outer window; the text and the font are those of its child.
            HWND hInner = GetWindow(hValue, GW_CHILD);
            valueText = zent::WindowText(hInner);
            // The dialog's font is sent to the outer control, and the inner one must end up with a
            // variant of it: bold and underlined from the properties, not italic. The font is read
            // while the dialog is open because the control goes with it.
            SendMessageA(hValue, WM_SETFONT, SendMessageA(hDlg, WM_GETFONT, 0, 0), TRUE);
            GetObjectA(reinterpret_cast<HFONT>(SendMessageA(hInner, WM_GETFONT, 0, 0)), sizeof font, &font);
            stringText = zent::WindowText(GetWindow(hString, GW_CHILD));
            // WM_SIZE refreshes every control with force 1.
            RECT rc{};
            GetClientRect(hDlg, &rc);
            // The size sent is the present one, so the message serves only for the refresh.
            SendMessageA(hDlg, WM_SIZE, SIZE_RESTORED, MAKELPARAM(rc.right, rc.bottom));
            bSubWindowEnabled = IsWindowEnabled(GetWindow(hSubWindow, GW_CHILD)) != FALSE;
        })
        .Answer(IDOK);
    EXPECT_EQ(Open(KEL_DRV_ABOUT_DIALOG), 0);
    EXPECT_EQ(hMissing, nullptr);
    EXPECT_EQ(boxText, "Can't find tag (NoSuchTag)");
    EXPECT_EQ(hBoxOwner, nullptr);
    EXPECT_TRUE(bInformation);
    EXPECT_EQ(hLong, nullptr);
    EXPECT_EQ(longBoxText.size(), 99u);
    EXPECT_EQ(longBoxText, ("Can't find tag (" + longName).substr(0, 99));
    ASSERT_NE(hValue, nullptr);
    // Tag 5827 is read directly for comparison, as the static control must show the value of
    // NetworkLocalConfig and not its name.
    EXPECT_EQ(valueText, Text(5827));
    EXPECT_EQ(font.lfWeight, 700);
    EXPECT_EQ(font.lfUnderline, 1);
    EXPECT_EQ(font.lfItalic, 0);
    // A text of # and a number is replaced by a string of the module instead of being looked up as
    // a setting.
    EXPECT_EQ(stringText, "To use Text Enhancement, set the Resolution to 600 dpi or less.");
    EXPECT_FALSE(bSubWindowEnabled);
}

// The same number as the tag kConfig, but this one is a control id. The two are not
// interchangeable: RobotControl takes this one and Text takes the tag.
constexpr int kConfigureCombo = 1537;
constexpr int kConfigureNetwork = 1538;

// Reads the entries in list order. The buffer holds 255 characters and CB_GETLBTEXT does not know
// its size, so it suits only lists with shorter entries. An error answer of -1 to the count gives
// an empty list.
std::vector<std::string> ComboItems(HWND hCombo) {
    std::vector<std::string> items;
    const LRESULT n = SendMessageA(hCombo, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; ++i) {
        char szText[256] = "";
        SendMessageA(hCombo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(szText));
        items.emplace_back(szText);
    }
    return items;
}

TEST_F(DialogHostTest, ConfigureListsTheDevicesAndACancelledPickLeavesTheDeviceAndTheFileAsTheyWere) {
    // The setting and the user's file are both recorded before the dialog opens, so that the
    // cancel can be checked against each of them.
    const std::string before = Text(kConfig);
    const std::optional<std::string> fileBefore = settingsfiles::ReadFile(files.user.Path());
    std::vector<std::string> items;
    bool bNetworkEnabled = false;
    std::string during;
    Robot()
        .Dialog("Select Device")
        .Run([&](HWND hDlg) {
            items = ComboItems(zent::RobotControl(hDlg, kConfigureCombo));
            bNetworkEnabled = IsWindowEnabled(zent::RobotControl(hDlg, kConfigureNetwork)) != FALSE;
        })
        .Pick(kConfigureCombo, "CORVO HN-Z700 on USB")
        .Run([&](HWND) { during = Text(kConfig); })
        .Answer(IDCANCEL);
    const KelResult r = Open(KEL_DRV_CONFIGURE);
    // The error number is in the upper 16 bits. The result is made unsigned first so that the
    // shift does not drag the sign along.
    EXPECT_EQ(static_cast<std::uint32_t>(r) >> 16, 0xEE52u) << zent::DescribeResult(r);
    // The picker offers every connection but the virtual one, which the host still reads as its device.
    std::vector<std::string> hostChoices = Choices(kConfig);
    // The host's list ends with the current, virtual device. It is checked and taken off, and the
    // rest has to match the dialog's list in content and order.
    ASSERT_FALSE(hostChoices.empty());
    EXPECT_EQ(hostChoices.back(), before);
    hostChoices.pop_back();
    EXPECT_EQ(items, hostChoices);
    EXPECT_TRUE(bNetworkEnabled); // the network dialog's function is exported
    // The pick is written to the setting while the dialog is open, so the cancel has something to
    // undo.
    EXPECT_EQ(during, "CORVO HN-Z700 on USB");
    EXPECT_EQ(Text(kConfig), before);
    EXPECT_EQ(settingsfiles::ReadFile(files.user.Path()), fileBefore);
    Finish();
    EXPECT_GE(FindLine("ConfigureDialog"), 0);
    // A negative index means that the line is absent: this dialog goes back without the save of
    // all settings that the about dialog makes.
    EXPECT_LT(FindLine("TagSaveValue (ALL)"), 0);
}

constexpr int kExtendedResolution = 1206;
constexpr int kExtendedPageSize = 1207;
constexpr int kExtendedBrightness = 1208;
constexpr int kExtendedNormal = 1211;
constexpr int kExtendedDefault = 1213;
constexpr std::uint32_t kXResolution = 282;
constexpr std::uint32_t kUseOldAffects = 5374;

constexpr std::uint32_t kTimeout = 5831;

// Controls the robot makes in an open about dialog, grown to hold them.
zent::Robot& GrowAbout(zent::Robot& robot) {
    // Queues the enlargement as the dialog's first step, because the tests place their controls at
    // 120 and below. Position and stacking stay as they are. The robot is returned so that the
    // caller can chain further steps for the same dialog.
    return robot.Dialog("About").Run([](HWND hDlg) {
        RECT rc{};
        GetWindowRect(hDlg, &rc);
        SetWindowPos(hDlg, nullptr, 0, 0, rc.right - rc.left + 200, rc.bottom - rc.top + 200,
                     SWP_NOMOVE | SWP_NOZORDER);
    });
}

// Reads a setting kept as numerator and denominator and gives the whole part: 600 and 1 make 600.
// A denominator of 0, also when the call wrote nothing, gives -1 instead of a division by zero.
std::int32_t Quotient(zent::Host& host, std::uint32_t wTag) {
    std::int32_t a[2] = {0, 0};
    host.Send(KEL_TAG_GET_RATIONAL, KelTagParam(wTag, 0), reinterpret_cast<KelWord>(a));
    return a[1] != 0 ? a[0] / a[1] : -1;
}

void SendScroll(HWND hDlg, int iId, int iCode) {
    // A scroll bar reports to its parent with its own handle in lParam. The message is therefore
    // sent to the inner control's parent, just as if a person had used the bar.
    HWND hInner = zent::RobotControl(hDlg, iId);
    SendMessageA(GetParent(hInner), WM_HSCROLL, MAKEWPARAM(iCode, 0), reinterpret_cast<LPARAM>(hInner));
}

TEST_F(DialogHostTest, AFilteredComboMadeInADialogListsTheDivisorsOfItsFilterAndWritesAPick) {
    std::vector<std::string> items;
    std::string selected;
    bool bEditable = false;
    GrowAbout(Robot())
        .Create("SDKComboBox", "%600%XResolution", 2101, 10, 120, 120, 200, nullptr)
        .Run([&](HWND hDlg) {
            HWND hCombo = zent::RobotControl(hDlg, 2101);
            items = ComboItems(hCombo);
            const LRESULT sel = SendMessageA(hCombo, CB_GETCURSEL, 0, 0);
            // CB_GETCURSEL answers -1 when nothing is selected; the text then stays empty and the
            // comparison below fails instead of reading outside the list.
            if (sel >= 0) selected = items[static_cast<std::size_t>(sel)];
            // Only a combo box that accepts typing has an Edit child.
            bEditable = FindWindowExA(hCombo, nullptr, "Edit", nullptr) != nullptr;
        })
        .Pick(2101, "600")
        .Answer(IDCANCEL);
    EXPECT_EQ(Open(KEL_DRV_ABOUT_DIALOG), 0);
    // 240 and 400 do not divide 600; the ends are always listed.
    EXPECT_EQ(items, (std::vector<std::string>{"75", "100", "150", "200", "300", "600", "1200"}));
    EXPECT_EQ(selected, "300");
    EXPECT_TRUE(bEditable);
    std::int32_t lDuring = 0;
    GrowAbout(Robot())
        .Create("SDKComboBox", "%600%XResolution", 2101, 10, 120, 120, 200, nullptr)
        .Pick(2101, "600")
        .Run([&](HWND) { lDuring = Quotient(*host, kXResolution); })
        .Answer(IDOK);
    EXPECT_EQ(Open(KEL_DRV_ABOUT_DIALOG), 0);
    // Picked once more, this time with OK: the value is written with the pick, before the dialog
    // closes, and OK leaves it in place.
    EXPECT_EQ(lDuring, 600);
    EXPECT_EQ(Quotient(*host, kXResolution), 600);
}

TEST_F(DialogHostTest, AnEditShowsItsSettingAndAnInvalidTextIsReportedAndReplaced) {
    std::vector<std::string> shown;
    GrowAbout(Robot())
        .Create("SDKEdit", "NetworkAddTimeout", 2102, 10, 120, 120, 22, nullptr)
        .Create("SDKStatic", "Units", 2103, 10, 150, 120, 22, nullptr)
        .Run([&](HWND hDlg) { shown.push_back(InnerText(hDlg, 2102)); })
        .Type(2102, "100001")
        .Box("Scanner Error", "")
        .Answer(IDOK)
        .Dialog("About")
        .Run([&](HWND hDlg) { shown.push_back(InnerText(hDlg, 2102)); })
        .Type(2102, "120")
        .Run([&](HWND hDlg) { shown.push_back(InnerText(hDlg, 2102)); })
        .Answer(IDOK);
    EXPECT_EQ(Open(KEL_DRV_ABOUT_DIALOG), 0);
    // 100001 is refused with a box and the edit shows the former 3600 again; 120 is accepted. Only
    // that last value reaches the setting.
    EXPECT_EQ(shown, (std::vector<std::string>{"3600", "3600", "120"}));
    EXPECT_EQ(Long(kTimeout), 120);
}

TEST_F(DialogHostTest, SpinScrollSliderAndPushButtonMoveUnitsThroughItsChoices) {
    // A known start, since each value noted below depends on the one before.
    ASSERT_EQ(host->Send(KEL_TAG_SET_LONG, Word(kUnits), 1), 0);
    std::vector<std::int32_t> seen;
    auto note = [&](HWND) { seen.push_back(Long(kUnits)); };
    // Sends what the arrows would send for one step up, straight to the outer control that handles
    // it. No real click is needed, so the result does not depend on where the arrows lie.
    auto spin = [&](HWND hDlg) {
        HWND hOuter = GetDlgItem(hDlg, 2201);
        HWND hArrows = FindWindowExA(hOuter, nullptr, "msctls_updown32", nullptr);
        NMUPDOWN change{};
        change.hdr.hwndFrom = hArrows;
        change.hdr.code = UDN_DELTAPOS;
        change.iDelta = 1;
        SendMessageA(hOuter, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&change));
        seen.push_back(Long(kUnits));
    };
    GrowAbout(Robot())
        .Create("SDKEdit", "Units<?xml version='1.0'?><properties spin='1'/>", 2201, 10, 120, 120, 22, nullptr)
        .Create("SDKHScroll", "Units", 2202, 10, 150, 120, 16, nullptr)
        .Create("SDKHSlider", "Units", 2203, 10, 170, 120, 26, nullptr)
        .Create("SDKPushButton", "Units,2,&Centimeters", 2204, 10, 200, 120, 24, nullptr)
        .Run(spin)  // 1 -> 2
        .Run(spin)  // 2 -> 3
        .Run(spin)  // at 3: a beep, nothing written
        .Run([&](HWND hDlg) {
            // Each of the two controls goes to its right end (3) and to its left end (0). Units is
            // then put back to 1 through the host, and one step right gives 2, so the step must
            // start from the setting and not from the control's last position.
            for (int iId : {2202, 2203}) {
                SendScroll(hDlg, iId, SB_RIGHT);
                note(hDlg);
                SendScroll(hDlg, iId, SB_LEFT);
                note(hDlg);
                ASSERT_EQ(host->Send(KEL_TAG_SET_LONG, Word(kUnits), 1), 0);
                SendScroll(hDlg, iId, SB_LINERIGHT);
                note(hDlg);
            }
        })
        .Click(2204)
        .Run(note)
        .Click(2204)
        .Run(note)
        .Answer(IDOK);
    EXPECT_EQ(Open(KEL_DRV_ABOUT_DIALOG), 0);
    // The spins give 2, 3, 3; the scroll bar 3, 0, 2; the slider 3, 0, 2; the button 2, 2. The
    // button writes the 2 of its text, so a second click does not switch it off.
    EXPECT_EQ(seen, (std::vector<std::int32_t>{2, 3, 3, 3, 0, 2, 3, 0, 2, 2, 2}));
}

TEST_F(DialogHostTest, TheDefaultButtonSetsEverySettingToItsDefaultButKeepsUseOldAffects) {
    // The settings are first moved to chosen values, so that the button has something to reset.
    // Old affects is read back after setting, and that value is what must survive.
    std::int32_t a600[2] = {600, 1};
    ASSERT_EQ(host->Send(KEL_TAG_SET_RATIONAL, Word(kXResolution), Ptr(a600)), 0);
    ASSERT_EQ(host->Send(KEL_TAG_SET_LONG, Word(kUnits), 3), 0);
    ASSERT_EQ(host->Send(KEL_TAG_SET_LONG, Word(kUseOldAffects), 1), 0);
    const std::int32_t lOldAffects = Long(kUseOldAffects);
    // Without the host's record chained in, the reset would not be reported and the search for the
    // notification below would find nothing.
    ASSERT_EQ(host->ChainToHost(), 0);
    host->ClearCalls();
    std::int32_t lResolution = 0, lUnits = 0;
    GrowAbout(Robot())
        .Create("SDKPushFunc", "SDKDefaultFunc,&Default", 2301, 10, 120, 120, 24, nullptr)
        .Click(2301)
        .Run([&](HWND) {
            // Read while the dialog is open, to show that the button acts at once and not only
            // with OK.
            lResolution = Quotient(*host, kXResolution);
            lUnits = Long(kUnits);
        })
        .Answer(IDOK);
    EXPECT_EQ(Open(KEL_DRV_ABOUT_DIALOG), 0);
    // The expected values come from the driver's own defaults, so the test does not depend on what
    // they are for this device.
    std::int32_t aDefault[2] = {0, 1};
    ASSERT_EQ(host->Send(KEL_TAG_GET_RATIONAL_DEF, Word(kXResolution), Ptr(aDefault)), 0);
    EXPECT_EQ(lResolution, aDefault[0] / aDefault[1]);
    std::int32_t lDefault = 0;
    ASSERT_EQ(host->Send(KEL_TAG_GET_LONG_DEF, Word(kUnits), Ptr(&lDefault)), 0);
    EXPECT_EQ(lUnits, lDefault);
    EXPECT_EQ(Long(kUseOldAffects), lOldAffects);
    const auto& calls = host->Calls();
    EXPECT_NE(std::find_if(calls.begin(), calls.end(),
                           [](const zent::ChainCall& c) {
                               return c.dwMessage == KEL_DRV_NOTIFY_HOST && c.lParam1 == KEL_TAG_SET_DEFAULT &&
                                      c.lParam2 == 0;
                           }),
              calls.end());
    Finish();
    EXPECT_GE(CountLines("TagSetDefault (wTagID=0)"), 1);
}

// The names the module exports: the entry points, the dialog procedure its templates are run with and the
// push functions its buttons call.
std::vector<std::string> ExportedNames(HMODULE hModule) {
    // A module handle is the address at which the image is mapped, so the offsets stored in its
    // headers are added to it directly.
    const auto* pBase = reinterpret_cast<const std::uint8_t*>(hModule);
    const auto* pDos = reinterpret_cast<const IMAGE_DOS_HEADER*>(pBase);
    const auto* pNt = reinterpret_cast<const IMAGE_NT_HEADERS*>(pBase + pDos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = pNt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    std::vector<std::string> names;
    // An image without an export directory has nothing to walk, and the list stays empty.
    if (dir.VirtualAddress == 0) return names;
    const auto* pExports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(pBase + dir.VirtualAddress);
    const auto* pNames = reinterpret_cast<const DWORD*>(pBase + pExports->AddressOfNames);
    // Runs through the table of names, so a function exported by ordinal alone would not appear.
    for (DWORD i = 0; i < pExports->NumberOfNames; ++i)
        names.emplace_back(reinterpret_cast<const char*>(pBase + pNames[i]));
    return names;
}

TEST_F(HostTest, TheModuleExportsItsEntryPointsTheDialogProcedureAndItsCallbacks) {
    std::vector<std::string> names = ExportedNames(host.Module());
    // Both lists are sorted, so the order does not matter, but the comparison is exact: an export
    // that is missing and one that is new both fail the test.
    std::sort(names.begin(), names.end());
    // The names with an underscore and @ carry the 32-bit __stdcall decoration, in which the
    // number is the size of the arguments in bytes: @8 is two of four bytes, @24 is six. A changed
    // parameter list or calling convention therefore fails here as well.
    std::vector<std::string> expected{"KelMain",
                                      "Load",
                                      "SDKDefaultFunc",
                                      "SDKDialogFunc",
                                      "_StaticSelectColorBegin@8",
                                      "_GAMMA_LOAD_start@8",
                                      "_GammaControlProc@24",
                                      "_GammaDeleteFunc@8",
                                      "_GammaListDblClkFunc@8",
                                      "_GammaLoadFunc@8",
                                      "_GammaSaveFunc@8",
                                      "_HistogramControlProc@24",
                                      "_PROFILE_NEW_exit@8",
                                      "_PROFILE_NEW_start@8",
                                      "_SDKDitherAReadFunc@8",
                                      "_SDKDitherBReadFunc@8",
                                      "_SDKGammaBlueReadFunc@8",
                                      "_SDKGammaGreenReadFunc@8",
                                      "_SDKGammaMonoReadFunc@8",
                                      "_SDKGammaRedReadFunc@8",
                                      "_SDKGammaResetFunc@8",
                                      "_SDKProfileDeleteFunc@8",
                                      "_SDKProfileImportFunc@8",
                                      "_SDKProfileNewFunc@8",
                                      "_DLG_ADDNETWORKSCANNER_exit@8",
                                      "_DLG_SHARESCANNER_exit@8",
                                      "_PPG_SCANNETWORK_activate@8",
                                      "_PPG_SCANNETWORK_exit@8",
                                      "_PPG_SCANNETWORK_exitcancel@8",
                                      "_PPG_SCANNETWORK_killactive@8",
                                      "_PPG_SCANNETWORK_start@8",
                                      "_SDKDeleteNetDevice@8",
                                      "_SDKEditNetDevice@8",
                                      "_SDKNetworkDialogFunc@8",
                                      "_SDKStopSharingNetDevice@8",
                                      "_SDKVerifyNetDevice@8"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
}

} // namespace
} // namespace hosttest
