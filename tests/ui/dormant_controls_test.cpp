// The controls no setting of this driver uses (check list, multi list, colour swatch, hot link, timer) on
// settings of the tests' own.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

#include "fake_host.h"
#include "robot.h"
#include "robot_checks.h"
#include "ui/controls/actionctrls.h"

namespace uitest {
namespace {

constexpr int kCheckList = 501, kMultiList = 502, kColor = 503, kLink = 504, kTimer = 505;

// A long setting whose elements' value texts name the bits of a multi list.
class BitsTag : public LongTag {
public:
    using LongTag::LongTag;
    // A nonzero mask at element 0 goes to the base class; otherwise the index picks a bit's name.
    // The range is tested before the cast, so a negative index gives an empty text and cannot wrap
    // to a huge one.
    const char* GetValueText(int i, std::uint32_t dwMask) override {
        if (i == 0 && dwMask != 0) return LongTag::GetValueText(0, dwMask);
        return i >= 0 && i < static_cast<int>(names.size()) ? names[static_cast<std::size_t>(i)] : "";
    }
    // The position is the bit: Red is 1, Green 2 and Blue 4. The three names give the list its
    // three rows.
    std::vector<const char*> names{"Red", "Green", "Blue"};
};

// A colour setting that offers the colour dialog's interface: it picks the dialog's first colour.
class ColorTag : public LongTag, public IChooseColor {
public:
    using LongTag::LongTag;
    // Writes the colour the dialog starts with, so that an OK without any choice gives a known
    // result.
    void BeforeChooseColor(CHOOSECOLORA* pChoose) override {
        calls.push_back("before");
        pChoose->rgbResult = offered;
    }
    void AfterChooseColorOk(CHOOSECOLORA*) override { calls.push_back("ok"); }
    void AfterChooseColorCancel(CHOOSECOLORA*) override { calls.push_back("cancel"); }
    COLORREF offered = RGB(10, 20, 30);
    std::vector<std::string> calls;
};

class DormantControlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        robot.SetModule(GetModuleHandleA(nullptr));
        // Ties each list member to the name of the on/off setting behind it; the names must equal
        // those of the settings declared below.
        feedItems[0].SetAssociated("FrontOn");
        feedItems[1].SetAssociated("BackOn");
        feedItems[2].SetAssociated("SingleOn");
        feedItems[3].SetAssociated("LockedOn");
        // The choice works on the vector's own storage, so feedItems must not grow or move once a
        // choice exists.
        feeds.m_MakeChoice = [this](AsciiTag* t) {
            return std::make_unique<SDKChoiceListAsciiC>(static_cast<int>(feedItems.size()), feedItems.data(),
                                                         feedItems[0], t->GetChoiceManager());
        };
        for (LongTag* p : {&front, &back, &locked})
            p->m_MakeChoice = [this](LongTag* t) {
                return tagtest::LongList(&offOn, 0, t->GetChoiceManager());
            };
        // With 1 as its sole value this setting has nothing to switch to, which makes it the
        // member that the check list must not toggle.
        single.m_MakeChoice = [this](LongTag* t) {
            return tagtest::LongList(&onOnly, 1, t->GetChoiceManager());
        };
        bits.m_MakeChoice = [](LongTag* t) { return tagtest::LongRange(1, 7, 1, 1, t->GetChoiceManager()); };
        color.m_MakeChoice = [](LongTag* t) {
            return tagtest::LongRange(0, 0xFFFFFF, 1, 0xFF, t->GetChoiceManager());
        };
        link.m_MakeChoice = [this](AsciiTag* t) {
            return std::make_unique<SDKChoiceListAsciiC>(1, linkItems.data(), linkItems[0],
                                                         t->GetChoiceManager());
        };
        // The choice makers are in place before this point, because SetDefaultAll below takes its
        // defaults from the choices, such as 1 for single and bits. Initialize runs while the host
        // counts as saving or restoring; the mark is cleared before the defaults are set.
        host.SetSavingOrRestoring(true);
        for (SDKTagBaseC* p :
             std::vector<SDKTagBaseC*>{&feeds, &front, &back, &single, &locked, &bits, &color, &link})
            p->Initialize();
        host.SetSavingOrRestoring(false);
        for (SDKTagBaseC* p :
             std::vector<SDKTagBaseC*>{&feeds, &front, &back, &single, &locked, &bits, &color, &link})
            p->SetDefaultAll();
        host.hImageLibrary = LoadImageLibraryBeside();
    }
    void TearDown() override {
        ExpectRobotClean(robot);
        if (host.hImageLibrary) FreeLibrary(host.hImageLibrary);
    }
    // Plays the steps in the dialog and then cancels it. Because of the no-save flag the Cancel
    // restores nothing, so tests can read afterwards what the steps wrote.
    void Run(std::function<void(HWND)> steps) {
        robot.Dialog("Dormant").Run(std::move(steps)).Answer(IDCANCEL);
        EXPECT_EQ(ui.RunDialog(nullptr, "UIDORMANT", KEL_DLG_NO_TAG_SAVE), 0);
    }

    // Members are destroyed in reverse order: the settings go first, while the value lists their
    // choices use and the host they point to still exist.
    FakeUiHost host;
    KelDriverUi ui{host};
    zent::Robot robot;
    std::vector<std::int32_t> offOn{0, 1}, onOnly{1};
    std::vector<SDKAsciiChoiceItemC> feedItems{
        SDKAsciiChoiceItemC("Front", 1), SDKAsciiChoiceItemC("Back", 2), SDKAsciiChoiceItemC("Single", 3),
        SDKAsciiChoiceItemC("Locked", 4)};
    std::vector<SDKAsciiChoiceItemC> linkItems{SDKAsciiChoiceItemC("Release notes")};
    AsciiTag feeds{&host, "Feeds", 4201};
    LongTag front{&host, "FrontOn", 4202};
    LongTag back{&host, "BackOn", 4203};
    LongTag single{&host, "SingleOn", 4204};
    LongTag locked{&host, "LockedOn", 4205};
    BitsTag bits{&host, "Bits", 4206};
    ColorTag color{&host, "Swatch", 4207};
    AsciiTag link{&host, "Notes", 4208};
};

TEST_F(DormantControlsTest, FindItemMatchesInAnyLetterCaseAndGivesTheAssociatedName) {
    ChoicePtr pChoice = feeds.GetChoice();
    auto* pList = dynamic_cast<SDKChoiceListAsciiC*>(pChoice.get());
    ASSERT_NE(pList, nullptr);
    const char* pszMember = "unset";
    // The search answers 2, the number given with "Back". The items are numbered from 1, so 0 can
    // mean not found; the member name is then set to null instead of keeping its old value.
    EXPECT_EQ(pList->FindItem("bACK", &pszMember), 2);
    EXPECT_STREQ(pszMember, "BackOn");
    EXPECT_EQ(pList->FindItem("Sideways", &pszMember), 0);
    EXPECT_EQ(pszMember, nullptr);
}

TEST_F(DormantControlsTest, TheCheckListDrawsEachMembersImageAndTogglesOnlyTwoWayEnabledMembers) {
    ASSERT_NE(host.hImageLibrary, nullptr);
    back.SetLong(0, 1);
    locked.m_bEnabled = false;
    std::vector<std::uint32_t> colours;
    std::vector<std::string> texts;
    Run([&](HWND hDlg) {
        HWND hList = zent::RobotControl(hDlg, kCheckList);
        const int n = static_cast<int>(SendMessageA(hList, LVM_GETITEMCOUNT, 0, 0));
        for (int i = 0; i < n; ++i) {
            char szText[64] = "";
            LVITEMA item{};
            item.iSubItem = 0;
            item.pszText = szText;
            item.cchTextMax = sizeof szText;
            SendMessageA(hList, LVM_GETITEMTEXTA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
            texts.emplace_back(szText);
        }
        // Paints the dialog and its children at once, since the capture below would otherwise take
        // whatever was drawn before.
        RedrawWindow(hDlg, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
        zent::Raster raster;
        ASSERT_TRUE(zent::CaptureWindow(hDlg, raster));
        RECT rcWindow{};
        GetWindowRect(hDlg, &rcWindow);
        for (int i = 0; i < n; ++i) {
            // LVM_GETITEMRECT reads the wanted kind of rectangle from the left field and then
            // overwrites the structure with the result.
            RECT rc{LVIR_BOUNDS, 0, 0, 0};
            SendMessageA(hList, LVM_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&rc));
            // From list to screen coordinates; taking off the window's corner below then gives the
            // position within the captured picture.
            MapWindowPoints(hList, nullptr, reinterpret_cast<POINT*>(&rc), 2);
            // A pixel of the tick (or the dot), 7 and 8 into the image drawn at the item's left + 2.
            const int x = rc.left - rcWindow.left + 2 + 7;
            // The image is 16 pixels high and centred in the row. In a row of 20 it starts 2 down,
            // so the pixel read is 10 below the row's top.
            const int y = rc.top - rcWindow.top + (rc.bottom - rc.top - 16) / 2 + 8;
            // The picture holds 3 bytes a pixel, and its rows are dwStride bytes apart.
            const std::uint8_t* p =
                raster.pixels.data() + static_cast<std::size_t>(y) * raster.dwStride + 3 * x;
            colours.push_back((static_cast<std::uint32_t>(p[0]) << 16) | (p[1] << 8) | p[2]);
        }
        // The single-choice member and the disabled one do not switch; the others do.
        auto* pCheck = static_cast<SDKCheckListC*>(SDKCustCtrlC::FromWindow(GetDlgItem(hDlg, kCheckList)));
        // Toggling comes after the pixels are read, so the colours show the state before the
        // switch and the settings checked at the end the state after it.
        for (int i = 0; i < n; ++i)
            pCheck->Toggle(i);
    });
    EXPECT_EQ(texts, (std::vector<std::string>{"Front", "Back", "Single", "Locked"}));
    // Off (white), on (black tick), single choice on (black dot), disabled off (light grey).
    EXPECT_EQ(colours, (std::vector<std::uint32_t>{0xFFFFFF, 0x000000, 0x000000, 0xC0C0C0}));
    EXPECT_EQ(front.GetLong(0), 1);
    EXPECT_EQ(back.GetLong(0), 0);
    EXPECT_EQ(single.GetLong(0), 1);
    EXPECT_EQ(locked.UserGetLong(0), 0);
    EXPECT_TRUE(host.errors.empty());
}

TEST_F(DormantControlsTest, AMultiListBitWhoseClearingGivesZeroOutsideTheRangeStays) {
    std::vector<std::int32_t> values;
    Run([&](HWND hDlg) {
        HWND hList = zent::RobotControl(hDlg, kMultiList);
        EXPECT_EQ(SendMessageA(hList, LVM_GETITEMCOUNT, 0, 0), 3);
        // Sends the control the notice its list gives for a click, so the row is chosen without
        // aiming a mouse. The value is noted after each click.
        auto click = [&](int iItem) {
            NMITEMACTIVATE click{};
            click.hdr.hwndFrom = hList;
            click.hdr.code = NM_CLICK;
            click.iItem = iItem;
            SendMessageA(GetDlgItem(hDlg, kMultiList), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&click));
            values.push_back(bits.GetLong(0));
        };
        click(0); // 1 -> 0, which the range 1 .. 7 does not hold
        click(1);
        click(0);
        click(2);
    });
    // Starting at 1, clearing Red would give 0, so 1 stays. Green makes 3, clearing Red now leaves
    // 2, and Blue adds 4 to make 6.
    EXPECT_EQ(values, (std::vector<std::int32_t>{1, 3, 2, 6}));
}

TEST_F(DormantControlsTest, TheColourDialogsOkWritesTheColourAndCancelKeepsIt) {
    color.SetLong(0, 0x123456);
    robot.Dialog("Dormant").Click(kColor).Dialog("Color").Answer(IDCANCEL);
    // Cancel left the colour alone although the dialog had been given another one to start with.
    robot.Dialog("Dormant").Run([&](HWND) { EXPECT_EQ(color.GetLong(0), 0x123456); });
    robot.Dialog("Dormant").Click(kColor).Dialog("Color").Answer(IDOK);
    robot.Dialog("Dormant").Answer(IDCANCEL);
    EXPECT_EQ(ui.RunDialog(nullptr, "UIDORMANT", KEL_DLG_NO_TAG_SAVE), 0);
    // This is the colour offered before the dialog opened. The Cancel that ends the outer dialog
    // does not undo it, because that dialog ran without saving.
    EXPECT_EQ(color.GetLong(0), static_cast<std::int32_t>(RGB(10, 20, 30)));
    EXPECT_EQ(color.calls, (std::vector<std::string>{"before", "cancel", "before", "ok"}));
}

TEST_F(DormantControlsTest, AHotLinkOpensItsTargetThroughTheHostAndShowsItsSetting) {
    std::string text;
    Run([&](HWND hDlg) {
        text = zent::WindowText(zent::RobotControl(hDlg, kLink));
        // The press goes to the outer window of the link. The host records the target in its list,
        // where the test can compare it.
        SendMessageA(GetDlgItem(hDlg, kLink), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 2));
    });
    EXPECT_EQ(text, "Release notes");
    EXPECT_EQ(host.links, (std::vector<std::string>{"https://example.org/notes"}));
}

TEST_F(DormantControlsTest, ATimerSlowsToTenSecondsWhileAScanRunsAndComesBackAfter) {
    std::vector<std::uint32_t> intervals;
    std::vector<int> hooks;
    Run([&](HWND hDlg) {
        HWND hTimer = GetDlgItem(hDlg, kTimer);
        auto* pTimer = static_cast<SDKTimerC*>(SDKCustCtrlC::FromWindow(hTimer));
        ASSERT_NE(pTimer, nullptr);
        auto tick = [&] {
            // The tick is sent straight to the window, so the test neither waits for real time nor
            // depends on it.
            SendMessageA(hTimer, WM_TIMER, 1, 0);
            intervals.push_back(pTimer->CurrentInterval());
            hooks.push_back(host.iTimerHooks);
        };
        intervals.push_back(pTimer->CurrentInterval());
        hooks.push_back(host.iTimerHooks);
        tick();
        host.bScanActive = true;
        tick();
        tick();
        host.bScanActive = false;
        tick(); // back to its own interval, no hook yet
        tick();
    });
    // The interval starts at 250 and goes to 10000 with the first tick during the scan. The first
    // tick after the scan brings back 250.
    EXPECT_EQ(intervals, (std::vector<std::uint32_t>{250, 250, 10000, 10000, 250, 250}));
    // The hook runs at the first tick and at the last. The two ticks during the scan and the one
    // that resets the interval leave the count at 1.
    EXPECT_EQ(hooks, (std::vector<int>{0, 1, 1, 1, 1, 2}));
}

} // namespace
} // namespace uitest
