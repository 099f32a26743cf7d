// The model's chain as a scan start sets it up: its stages and queues with and without a filter text,
// waiting twice, what RemoveAll leaves, a second start of a running stage, stages on their producer's and
// on their reader's thread, and the tag numbers the stages only carry.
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

// A stage that notes the thread of each step of its run; one that runs on its producer's thread (or, at a
// chain's head, on its consumer's) when asked, and one that fails on data when asked.
class ThreadNotingStage : public CFilter {
public:
    ThreadNotingStage(bool bOnProducer, bool bFailOnData, bool bOnConsumer = false)
        : m_bOnProducer(bOnProducer), m_bFail(bFailOnData), m_bOnConsumer(bOnConsumer) {}
    bool RunsOnProducer() const override { return m_bOnProducer; }
    bool RunsOnConsumer() const override { return m_bOnConsumer; }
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
    bool m_bOnProducer, m_bFail, m_bOnConsumer;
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

// A chain of two noting stages, the second on the first one's thread, started and fed the script; the
// first runs on the chain's reader's thread where asked.
struct TwoStages {
    TwoStages(bool bSecondFails, Script& script, bool bFirstOnConsumer = false)
        : pFirst(new ThreadNotingStage(false, false, bFirstOnConsumer)),
          pSecond(new ThreadNotingStage(true, bSecondFails)) {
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

TEST(ChainOnConsumer, RunsInsideTheReadsOfItsEndInOrder) {
    Script s;
    s.OneBitPage(std::vector<std::uint8_t>(100000, 0x5A)).ScanDone();
    TwoStages chain(false, s, true);
    auto& [in, manager, pFirst, pSecond, bSecondRanAtStart] = chain;
    EXPECT_TRUE(pFirst->IsThreadRunning() && bSecondRanAtStart);
    EXPECT_TRUE(pFirst->begins.empty()) << "begun at the first read, on the reader's thread";
    const std::vector<std::string> items = ReadUntilEnd(*manager.OutputQueue());
    EXPECT_EQ(items, Words({"WS", "L256=64", "L257=12500", "L277=1", "R282=300/1", "R283=300/1", "L258=1",
                            "L262=1", "L1690=1", "L1791=0", "D", "D", "D", "D", "WD", "L1690=1", "SD"}));
    const DWORD dwReader = GetCurrentThreadId();
    for (ThreadNotingStage* pStage : {pFirst, pSecond}) {
        EXPECT_EQ(pStage->begins, std::vector<DWORD>{dwReader});
        EXPECT_EQ(pStage->ends, std::vector<DWORD>{dwReader});
        EXPECT_EQ(pStage->threads, std::vector<DWORD>(items.size(), dwReader));
        EXPECT_FALSE(pStage->IsThreadRunning());
    }
    manager.WaitThread();
    EXPECT_TRUE(in.IsEmpty());
}

// Nobody reads a chain's end after the stage there ended: the head goes on to the scan's end on a thread,
// as on a thread of its own, so that the scan is never left waiting for a reader.
TEST(ChainOnConsumer, AStageBehindThatEndsFirstLeavesTheHeadToGoOnOnAThread) {
    Script s;
    s.Start().Long(256, 8).Data(std::vector<std::uint8_t>(10, 1)).Done().Add(new OddMsg).ScanDone();
    TwoStages chain(true, s, true);
    auto& [in, manager, pFirst, pSecond, bSecondRanAtStart] = chain;
    EXPECT_EQ(ReadUntilEnd(*manager.OutputQueue()), Words({"WS", "L256=8", "E-4433"}));
    for (int i = 0; i < 1000 && pFirst->IsThreadRunning(); ++i)
        Sleep(5);
    EXPECT_FALSE(pFirst->IsThreadRunning());
    manager.WaitThread();
    const DWORD dwReader = GetCurrentThreadId();
    ASSERT_EQ(pFirst->threads.size(), 6u) << "the head went on to the scan's end";
    EXPECT_EQ(pFirst->threads[2], dwReader) << "the data that failed the second stage";
    EXPECT_NE(pFirst->threads[3], dwReader);
    EXPECT_EQ(pFirst->begins, std::vector<DWORD>{dwReader}) << "begun once";
    EXPECT_EQ(pFirst->ends, std::vector<DWORD>{pFirst->threads[5]});
    EXPECT_EQ(pSecond->ends, std::vector<DWORD>{dwReader});
    EXPECT_TRUE(in.IsEmpty());
    manager.RemoveAll();
    EXPECT_EQ(OddMsg::s_iLive.load(), 0);
}

std::atomic<int> g_iYields{0};
std::int32_t KEL_CALLBACK RefuseThirdYield() { return ++g_iYields >= 3 ? -4450 : 0; }

// The reader's yield goes on while the head waits for input, and the reader's refusal reaches the reader
// rather than becoming the scan's error; a read with a time-out ends; waiting for the chain ends the run
// without waiting for input that never comes.
TEST(ChainOnConsumer, AWaitingReadYieldsTimesOutAndEndsWithTheChain) {
    Script s;
    TwoStages chain(false, s, true);
    auto& [in, manager, pFirst, pSecond, bSecondRanAtStart] = chain;
    g_iYields = 0;
    int iThrown = 0;
    try {
        delete manager.OutputQueue()->GetBuffer(SDK_QUEUE_NO_TIMEOUT, RefuseThirdYield, 0);
    } catch (int i) {
        iThrown = i;
    }
    EXPECT_EQ(iThrown, -4450);
    EXPECT_EQ(g_iYields.load(), 3);
    EXPECT_TRUE(pFirst->IsThreadRunning()) << "the refusal is not the stage's";
    EXPECT_EQ(manager.OutputQueue()->GetBuffer(150, nullptr, 0), nullptr);
    manager.WaitThread();
    EXPECT_FALSE(pFirst->IsThreadRunning());
    EXPECT_EQ(pFirst->ends, std::vector<DWORD>{GetCurrentThreadId()});
    EXPECT_TRUE(pFirst->threads.empty());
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
