// The network scanner manager as a host opens it with message 1643: a property sheet of the module's two
// network pages, with the host told when it opens and how it ends.
#include "start_fixture.h"

#include <commctrl.h>

#include <algorithm>

namespace hosttest {
namespace {

constexpr std::int32_t kSheetNotice = 273;

class NetworkManagerHostTest : public StartTest {
protected:
    void SetUp() override {
        StartTest::SetUp();
        StartOnVirtual();
        Robot().SetModule(host->Module());
        const char szId[] = "Desk 1";
        ASSERT_EQ(host->Send(KEL_TAG_SET_ASCII, Word(1290), Ptr(szId)), 0);
        ASSERT_EQ(host->ChainToHost(), 0);
    }
    void TearDown() override {
        for (const std::string& f : Robot().Failures())
            ADD_FAILURE() << f;
        StartTest::TearDown();
    }
    zent::Robot& Robot() { return answerer.GetRobot(); }
    KelWord Parent() { return reinterpret_cast<KelWord>(mainWindow.Handle()); }
    // The sheet notices the host heard, in order.
    std::vector<std::int32_t> Notices() {
        std::vector<std::int32_t> out;
        for (const zent::ChainCall& c : host->Calls())
            if (c.dwMessage == KEL_DRV_NOTIFY_HOST && c.lParam1 == kSheetNotice)
                out.push_back(static_cast<std::int32_t>(c.lParam2));
        return out;
    }
};

std::vector<std::string> TabTexts(HWND hFrame) {
    std::vector<std::string> texts;
    HWND hTab = reinterpret_cast<HWND>(SendMessageA(hFrame, PSM_GETTABCONTROL, 0, 0));
    const int n = static_cast<int>(SendMessageA(hTab, TCM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
        char sz[64] = "";
        TCITEMA item{};
        item.mask = TCIF_TEXT;
        item.pszText = sz;
        item.cchTextMax = sizeof sz;
        SendMessageA(hTab, TCM_GETITEMA, i, reinterpret_cast<LPARAM>(&item));
        texts.push_back(sz);
    }
    return texts;
}

TEST_F(NetworkManagerHostTest, TheManagerIsASheetOfTwoPagesThatTellsTheHostHowItEnds) {
    std::vector<std::string> tabs;
    bool bDefault = true, bCopy = true;
    Robot()
        .Dialog("Kelnet Manager for Desk 1")
        .Run([&](HWND hFrame) {
            tabs = TabTexts(hFrame);
            bDefault = GetDlgItem(hFrame, 6) != nullptr;
            bCopy = GetDlgItem(hFrame, 7) != nullptr;
        })
        .Answer(IDOK);
    host->ClearCalls();
    EXPECT_EQ(host->Send(KEL_DRV_NETWORK_OPENDIALOG, Parent(), 0x100), 0);
    EXPECT_EQ(tabs, (std::vector<std::string>{"Network", "Local"}));
    EXPECT_FALSE(bDefault);
    EXPECT_FALSE(bCopy);
    EXPECT_EQ(Notices(), (std::vector<std::int32_t>{272, 1}));

    // Without the flag the sheet has its "Default" button; a cancel is told as such.
    bool bDefaultShown = false;
    Robot().ClearSteps();
    Robot()
        .Dialog("Kelnet Manager for Desk 1")
        .Run([&](HWND hFrame) {
            HWND h = GetDlgItem(hFrame, 6);
            bDefaultShown = h && zent::WindowText(h) == "Default";
        })
        .Answer(IDCANCEL);
    host->ClearCalls();
    EXPECT_EQ(host->Send(KEL_DRV_NETWORK_OPENDIALOG, Parent(), 0), 0);
    EXPECT_TRUE(bDefaultShown);
    EXPECT_EQ(Notices(), (std::vector<std::int32_t>{272, 2}));
    Finish();
    EXPECT_GE(CountLines("PropertySheet_PageProc(WM_INITDIALOG #1)"), 1);
    EXPECT_GE(CountLines("\"PPG_SCANNETWORK\")"), 1);
    EXPECT_GE(CountLines("OnPropertyPageActivate(0x"), 1);
    EXPECT_GE(CountLines("Calling PPG_SCANNETWORK when m_bDriverStarted is true"), 1);
}

} // namespace
} // namespace hosttest
