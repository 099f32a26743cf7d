// The model's chain as a scan start sets it up: its stages and queues with and without a filter text,
// waiting twice, what RemoveAll leaves, a second start of a running stage, and the tag numbers the stages
// only carry.
#include "base/entry.h"
#include "filters/chain_fixture.h"

namespace chaintest {
namespace {

using FilterChain = ChainTest;

std::vector<SDKQueueC*> NodeQueues(CFilterManager& manager) {
    std::vector<SDKQueueC*> queues;
    for (CFilterNode* p = manager.GetFirstNode(); p; p = p->pNext)
        queues.push_back(&p->Queue());
    return queues;
}

TEST_F(FilterChain, TheFilterTextDecidesWhetherTheMainFilterEndsTheChain) {
    struct Case {
        const char* pszText;
        int iStages;
    };
    for (const Case& c : {Case{"", 2}, Case{nullptr, 2}, Case{"KELIP", 3}}) {
        SCOPED_TRACE(c.pszText ? c.pszText : "(null)");
        driver.pszFilterText = c.pszText;
        driver.iPageFilterRuns = 0;
        Script s;
        s.Add(new OddMsg).ScanDone();
        const Received r = Run(s);
        EXPECT_EQ(r.items, Words({"T42", "SD"}));
        CFilterManager& manager = driver.Scan().GetFilterManager();
        ASSERT_EQ(manager.Count(), c.iStages);
        const auto queues = NodeQueues(manager);
        CFilterNode* pFirst = manager.GetFirstNode();
        EXPECT_NE(dynamic_cast<CDeleteBlankPageFilter*>(pFirst->GetFilter()), nullptr);
        EXPECT_NE(dynamic_cast<CConditionalCompressionFilter*>(pFirst->pNext->GetFilter()), nullptr);
        EXPECT_EQ(pFirst->GetFilter()->GetInputQueue(), &driver.Scan().GetScanQueue());
        EXPECT_EQ(driver.Scan().GetApplicationQueue(), queues.back());
        EXPECT_EQ(manager.OutputQueue(), queues.back());
        EXPECT_EQ(driver.Scan().IsMainFilterBuilt(), c.iStages == 3);
        EXPECT_EQ(driver.iPageFilterRuns.load(), c.iStages == 3 ? 1 : 0);
        if (c.iStages == 3) {
            EXPECT_NE(dynamic_cast<CMainFilter*>(pFirst->pNext->pNext->GetFilter()), nullptr);
            EXPECT_EQ(driver.Scan().GetFilterInput(), queues[1]);
            EXPECT_EQ(driver.Scan().GetFilterOutput(), queues[2]);
            EXPECT_TRUE(driver.Scan().ScanThreadInitEvent() && driver.Scan().ComReleasedEvent());
            EXPECT_EQ(WaitForSingleObject(driver.Scan().ScanThreadInitEvent().get(), 0), WAIT_TIMEOUT);
        }
    }
}

TEST_F(FilterChain, WaitingTwiceIsHarmlessAndRemoveAllDeletesWhatTheQueuesHold) {
    Script s;
    s.Add(new OddMsg).Add(new OddMsg).Add(new OddMsg).ScanDone();
    driver.Scan().GetScanQueue().SetScanAheadPages(3);
    driver.Scan().SetUpFilterChain();
    s.FeedInto(driver.Scan().GetScanQueue(), std::atomic<bool>{true});
    CFilterManager& manager = driver.Scan().GetFilterManager();
    manager.WaitThread();
    for (CFilterNode* p = manager.GetFirstNode(); p; p = p->pNext) {
        EXPECT_EQ(p->GetFilter()->GetThread(), nullptr);
        EXPECT_FALSE(p->GetFilter()->IsThreadRunning());
    }
    manager.WaitThread();
    EXPECT_EQ(OddMsg::s_iLive.load(), 3) << "the messages wait in the last node's queue";
    manager.RemoveAll();
    EXPECT_EQ(OddMsg::s_iLive.load(), 0);
    EXPECT_EQ(manager.Count(), 0);
    EXPECT_EQ(manager.OutputQueue(), &driver.Scan().GetScanQueue())
        << "without children the chain ends at its input";
    manager.StartThread(); // a manager without children starts nothing
    manager.WaitThread();
}

// Closes the "Filter thread already started" box, as a user would.
void CloseBoxWhenShown(std::atomic<bool>& bClosed) {
    for (int i = 0; i < 1000 && !bClosed; ++i) {
        if (HWND hBox = FindWindowA("#32770", "Error")) {
            PostMessageA(hBox, WM_COMMAND, IDOK, 0);
            bClosed = true;
            return;
        }
        Sleep(10);
    }
}

TEST_F(FilterChain, StartingARunningStageShowsItsBoxAndStartsNothing) {
    driver.Scan().GetScanQueue().SetScanAheadPages(3);
    driver.Scan().SetUpFilterChain();
    CFilter* pStage = driver.Scan().GetFilterManager().GetFirstNode()->GetFilter();
    ASSERT_TRUE(pStage->IsThreadRunning());
    const HANDLE hThread = pStage->GetThread();
    std::atomic<bool> bClosed{false};
    std::thread closer([&bClosed] { CloseBoxWhenShown(bClosed); });
    pStage->StartThread();
    closer.join();
    EXPECT_TRUE(bClosed.load()) << "no box was shown";
    EXPECT_EQ(pStage->GetThread(), hThread);
    EXPECT_TRUE(pStage->IsThreadRunning()) << "the first run goes on";
    Script s;
    s.OneBitPage(std::vector<std::uint8_t>(16, 1)).ScanDone();
    s.FeedInto(driver.Scan().GetScanQueue(), std::atomic<bool>{true});
    SDKQueueC* pApp = driver.Scan().GetApplicationQueue();
    int iWindowStarts = 0;
    for (;;) {
        SDKMsgPtr msg(pApp->GetBuffer(15000, nullptr, LOG_SCAN_APP));
        ASSERT_NE(msg, nullptr);
        iWindowStarts += msg->GetType() == SDK_MSG_WINDOW_START;
        if (msg->GetType() == SDK_MSG_WINDOW_DONE) driver.Scan().GetScanQueue().FinishedWindow();
        if (msg->GetType() == SDK_MSG_SCAN_DONE) break;
    }
    EXPECT_EQ(iWindowStarts, 1);
    driver.Scan().GetFilterManager().WaitThread();
}

// A stage that notes the thread of each step of its run; one that runs on its producer's thread when asked,
// and one that fails on data when asked.
class ThreadNotingStage : public CFilter {
public:
    ThreadNotingStage(bool bOnProducer, bool bFailOnData)
        : m_bOnProducer(bOnProducer), m_bFail(bFailOnData) {}
    bool RunsOnProducer() const override { return m_bOnProducer; }
    void BeginRun() override { begins.push_back(GetCurrentThreadId()); }
    void EndRun() override { ends.push_back(GetCurrentThreadId()); }
    std::int32_t ProcessMessage(SDKMsgC* pMsg) override {
        threads.push_back(GetCurrentThreadId());
        if (m_bFail && pMsg->GetType() == SDK_MSG_DATA) {
            delete pMsg;
            throw static_cast<int>(KEL_ERR_SOFTWARE);
        }
        return CFilter::ProcessMessage(pMsg);
    }
    std::vector<DWORD> begins, ends, threads;

private:
    bool m_bOnProducer, m_bFail;
};

std::vector<std::string> ReadUntilEnd(SDKQueueC& queue) {
    std::vector<std::string> items;
    for (;;) {
        SDKMsgPtr msg(queue.GetBuffer(15000, nullptr, 0));
        if (!msg) return items;
        items.push_back(Describe(*msg));
        if (EndsScan(*msg)) return items;
    }
}

// A chain of two noting stages, the second on the first one's thread, started and fed the script.
struct TwoStages {
    TwoStages(bool bSecondFails, Script& script)
        : pFirst(new ThreadNotingStage(false, false)), pSecond(new ThreadNotingStage(true, bSecondFails)) {
        manager.SetInputQueue(&in);
        manager.Add(pFirst);
        manager.Add(pSecond);
        manager.StartThread();
        bSecondRanAtStart = pSecond->IsThreadRunning();
        script.FeedInto(in, std::atomic<bool>{true});
    }
    SDKQueueC in;
    CFilterManager manager;
    ThreadNotingStage* pFirst;
    ThreadNotingStage* pSecond;
    bool bSecondRanAtStart = false;
};

TEST(StageOnProducer, RunsOnTheThreadOfTheStageBeforeItInOrder) {
    Script s;
    s.OneBitPage(std::vector<std::uint8_t>(100000, 0x5A)).ScanDone();
    TwoStages chain(false, s);
    auto& [in, manager, pFirst, pSecond, bSecondRanAtStart] = chain;
    EXPECT_TRUE(bSecondRanAtStart);
    const std::vector<std::string> items = ReadUntilEnd(*manager.OutputQueue());
    manager.WaitThread();
    EXPECT_EQ(items, Words({"WS", "L256=64", "L257=12500", "L277=1", "R282=300/1", "R283=300/1", "L258=1",
                            "L262=1", "L1690=1", "L1791=0", "D", "D", "D", "D", "WD", "L1690=1", "SD"}));
    ASSERT_EQ(pFirst->begins.size(), 1u);
    const DWORD dwThread = pFirst->begins[0];
    EXPECT_NE(dwThread, GetCurrentThreadId());
    EXPECT_EQ(pSecond->begins, std::vector<DWORD>{dwThread});
    EXPECT_EQ(pSecond->ends, std::vector<DWORD>{dwThread});
    EXPECT_EQ(pSecond->threads, std::vector<DWORD>(items.size(), dwThread));
    EXPECT_FALSE(pSecond->IsThreadRunning());
    EXPECT_TRUE(manager.GetFirstNode()->Queue().IsEmpty()) << "nothing waits between the two";
}

// As on a thread of its own: the failure ends only the failing stage, as the scan's error; what its
// producer sends after that waits in the queue between them until the chain is removed.
TEST(StageOnProducer, AFailureEndsOnlyThatStageWithTheScansError) {
    Script s;
    s.Start().Long(256, 8).Data(std::vector<std::uint8_t>(10, 1)).Done().Add(new OddMsg).ScanDone();
    TwoStages chain(true, s);
    auto& [in, manager, pFirst, pSecond, bSecondRanAtStart] = chain;
    EXPECT_EQ(ReadUntilEnd(*manager.OutputQueue()), Words({"WS", "L256=8", "E-4433"}));
    manager.WaitThread();
    EXPECT_EQ(pSecond->ends, pFirst->begins) << "ended once, on the first stage's thread";
    EXPECT_FALSE(pSecond->IsThreadRunning());
    EXPECT_EQ(pFirst->threads.size(), 6u) << "the first stage went on to the scan's end";
    EXPECT_FALSE(manager.GetFirstNode()->Queue().IsEmpty());
    EXPECT_EQ(OddMsg::s_iLive.load(), 1);
    manager.RemoveAll();
    EXPECT_EQ(OddMsg::s_iLive.load(), 0);
}

// The stages carry these numbers without tag classes of their own; ScanAhead is the catalogue's.
TEST(FilterTags, OnlyScanAheadHasATagClass) {
    // The settings section is named after the module, here the test program.
    settingsfiles::FileGuard files{settingsfiles::UserCopy()};
    char szSection[MAX_PATH];
    ASSERT_EQ(GetModuleBaseName(szSection), 0);
    const std::wstring wide = settingsfiles::UserCopy();
    const std::string path(wide.begin(), wide.end());
    WritePrivateProfileStringA(szSection, "Model", "CORVO HN-Z700", path.c_str());
    WritePrivateProfileStringA(szSection, "Connection", "USB", path.c_str());
    struct TagDriver : ChainDriver {
        using SDKDriverBaseC::FixUpTagIds;
    } d;
    d.NewDriver();
    d.FixUpTagIds();
    EXPECT_NE(d.FindTagById(1293), nullptr);
    for (std::uint32_t dwTag : {1448u, 1791u, 1796u, 5925u, 5989u})
        EXPECT_EQ(d.FindTagById(dwTag), nullptr) << dwTag;
}

} // namespace
} // namespace chaintest
