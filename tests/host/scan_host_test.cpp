// Scanning the virtual scanner through KelMain: pages, their tags and bytes, the host scan messages' edge
// cases, scan-ahead, and the scan's end on every kind of fault.
#include "scan_fixture.h"

#include <atomic>

#include "child_process.h"

namespace {

using hosttest::HostPage;
using hosttest::kEndZone;
using hosttest::kNoPage;
using hosttest::kSoftware;
using hosttest::Ptr;
using hosttest::ScanHostTest;
using hosttest::Word;

constexpr std::uint16_t kTagCompression = keltag::Compression;
constexpr std::uint16_t kTagScanType = keltag::ScanType;
constexpr std::uint16_t kTagScanAhead = keltag::ScanAhead;
constexpr std::int32_t kRat = hosttest::kRational;
constexpr std::uint16_t kTagScanAheadPages = 1301;

void ExpectOneBitPage(const HostPage& page, int iSerial, int k) {
    ASSERT_EQ(page.result, 0);
    const std::int32_t lWidth = page.Tag(256), lLength = page.Tag(257);
    ASSERT_GT(lWidth, 0);
    ASSERT_GT(lLength, 0);
    const auto expected = ScanHostTest::OneBitFace(lWidth, lLength, iSerial, k);
    ASSERT_EQ(page.bytes.size(), expected.size()) << "sheet " << iSerial << " face " << k;
    for (std::size_t i = 0; i < expected.size(); ++i)
        if (page.bytes[i] != expected[i]) {
            ADD_FAILURE() << "sheet " << iSerial << " face " << k << " byte " << i;
            return;
        }
}

TEST_F(ScanHostTest, TwoSheetsSimplexOneBit) {
    Scenario("[Feeder]\nSheets=2\n");
    StartVirtual();
    ASSERT_EQ(Set(kTagScanType, kelscantype::Feeder), 0);
    for (int iSheet = 1; iSheet <= 2; ++iSheet) {
        SCOPED_TRACE("sheet " + std::to_string(iSheet));
        const HostPage page = ReadPage();
        ExpectOneBitPage(page, iSheet, 0);
        // The defaults, then the image's own tags in their order; the bytes reach the host inverted, and
        // so does its photometric value.
        const std::vector<std::pair<std::uint16_t, std::int32_t>> expected = {
            {277, 1},    {258, 1},  {259, 1},    {262, 1},    {256, 2544}, {257, 3300}, {282, kRat},
            {283, kRat}, {4159, 0}, {256, 2544}, {257, 3300}, {277, 1},    {282, kRat}, {283, kRat},
            {258, 1},    {262, 1},  {1690, 1},   {1791, 0},   {262, 0}};
        EXPECT_EQ(page.tags, expected);
        // 32768-byte calls, the last one the remainder.
        ASSERT_GE(page.calls.size(), 2u);
        const std::size_t cb = page.bytes.size();
        for (std::size_t i = 0; i + 2 < page.calls.size(); ++i)
            EXPECT_EQ(page.calls[i], 32768) << i;
        EXPECT_EQ(static_cast<std::size_t>(page.calls[page.calls.size() - 2]), (cb - 1) % 32768 + 1);
        EXPECT_EQ(page.calls.back(), kEndZone);
    }
    EXPECT_EQ(host->Send(KEL_DRV_SPAGE), kNoPage);
    EXPECT_EQ(host->Send(KEL_DRV_ESTACK), 0);
    EXPECT_EQ(host->DestroyDriver(), 0);
    EXPECT_EQ(Live(), 0);
    Finish();
    const int iWindow = FindLine("CORVOWR::SetWindow:");
    const int iResult = FindLine("::CommandResult: vendor=0 , kel=0", iWindow);
    const int iStart = FindLine("CORVOWR::StartScan:", iResult);
    EXPECT_GE(iWindow, 0);
    EXPECT_GT(iResult, iWindow);
    EXPECT_GT(iStart, iResult);
}

TEST_F(ScanHostTest, DuplexGivesBacksAfterFronts) {
    Scenario("[Feeder]\nSheets=2\n");
    StartVirtual();
    ASSERT_EQ(Set(kTagScanType, kelscantype::Duplex), 0);
    for (int iSheet = 1; iSheet <= 2; ++iSheet)
        for (int k : {0, 1}) {
            SCOPED_TRACE("sheet " + std::to_string(iSheet) + " face " + std::to_string(k));
            const HostPage page = ReadPage();
            ExpectOneBitPage(page, iSheet, k);
            EXPECT_EQ(page.Tag(1690), k ? -1 : 1);
            EXPECT_EQ(page.Tag(1791), k);
        }
    EXPECT_EQ(host->Send(KEL_DRV_SPAGE), kNoPage);
    EXPECT_EQ(host->Send(KEL_DRV_ESTACK), 0);
}

TEST_F(ScanHostTest, GreyPagesUncompressedOrAsTheEnginesStream) {
    for (std::int32_t lCompression : {6, 1}) {
        SCOPED_TRACE("Compression " + std::to_string(lCompression));
        Scenario("[Feeder]\nSheets=1\n");
        StartVirtual();
        ASSERT_EQ(Set(kTagScanType, kelscantype::Feeder), 0);
        ASSERT_EQ(Set(keltag::BitsPerSample, 8), 0);
        ASSERT_EQ(Set(kTagCompression, lCompression), 0);
        const HostPage page = ReadPage();
        ASSERT_EQ(page.result, 0);
        const std::int32_t lWidth = page.Tag(256), lLength = page.Tag(257);
        EXPECT_EQ(page.Tag(258), 8);
        const int i259 = page.TagIndex(259);
        ASSERT_GE(i259, 0);
        if (lCompression == 6) {
            EXPECT_EQ(page.Tag(259), 6);
            EXPECT_TRUE(page.bytes == GreyStream(lWidth, lLength, 1, 0, 300)) << page.bytes.size();
        } else {
            // The page's own 6 is followed by the request to convert it.
            const int i1796 = page.TagIndex(1796);
            EXPECT_EQ(page.Tag(1796), 1);
            EXPECT_GT(i1796, page.TagIndex(1690) - 3);
            EXPECT_GT(i1796, i259 - 1);
            EXPECT_FALSE(page.bytes.empty());
        }
        EXPECT_EQ(host->Send(KEL_DRV_SPAGE), kNoPage);
        EXPECT_EQ(host->Send(KEL_DRV_ESTACK), 0);
        Finish();
    }
}

TEST_F(ScanHostTest, DataCallsOfOtherSizesAndOutOfPlace) {
    Scenario("[Feeder]\nSheets=2\n");
    StartVirtual();
    ASSERT_EQ(Set(kTagScanType, kelscantype::Feeder), 0);
    // FORWARD and data before any page are refused.
    EXPECT_EQ(host->Send(KEL_DRV_FORWARD), kSoftware);
    ASSERT_EQ(host->Send(KEL_DRV_SPAGE), 0);
    ASSERT_EQ(host->Send(KEL_DRV_FORWARD), 0);
    std::vector<std::uint8_t> buffer(40000);
    EXPECT_EQ(host->Send(KEL_DRV_DATA, 0, Ptr(buffer.data())), 0);
    EXPECT_EQ(host->Send(KEL_DRV_DATA, 100, 0), KelPackError(KEL_ERR_BADPARAM, 0));
    HostPage page;
    ReadData(page, 40000);
    ASSERT_EQ(page.result, 0);
    for (std::size_t i = 0; i + 2 < page.calls.size(); ++i)
        EXPECT_EQ(page.calls[i], 40000) << i;
    page.tags.emplace_back(256, 2544);
    page.tags.emplace_back(257, 3300);
    ExpectOneBitPage(page, 1, 0);
    // After the window's end: FORWARD is out of place, data ends the zone again.
    EXPECT_EQ(host->Send(KEL_DRV_FORWARD), kSoftware);
    EXPECT_EQ(host->Send(KEL_DRV_DATA, 40000, Ptr(buffer.data())), kEndZone);
    // The next page start in the tags state returns at once.
    ASSERT_EQ(host->Send(KEL_DRV_SPAGE), 0);
    EXPECT_EQ(host->Send(KEL_DRV_SPAGE), 0);
    ExpectOneBitPage(ReadPage(), 2, 0);
    EXPECT_EQ(host->Send(KEL_DRV_SPAGE), kNoPage);
    EXPECT_EQ(host->Send(KEL_DRV_ESTACK), 0);
}

TEST_F(ScanHostTest, NoPageHoldOffAnswersTheStackQueryWithoutTheDevice) {
    Scenario("[Feeder]\nSheets=0\n");
    StartVirtual();
    ASSERT_EQ(Set(kTagScanType, kelscantype::Feeder), 0);
    EXPECT_EQ(host->Send(KEL_DRV_SPAGE), kNoPage);
    EXPECT_EQ(host->Send(KEL_DRV_ESTACK), 0);
    const std::string before = Journal();
    EXPECT_EQ(host->Send(KEL_DRV_STACK, 1), 1);
    EXPECT_EQ(Journal(), before);
    Sleep(300);
    EXPECT_EQ(host->Send(KEL_DRV_STACK, 1), 1);
    EXPECT_NE(Journal(), before) << "after the hold-off the device is asked";
}

std::int32_t KEL_CALLBACK YieldCancels() { return -7; }

TEST_F(ScanHostTest, YieldProcFailureEndsTheWait) {
    Scenario("[Feeder]\nSheets=2\nDelayMs=300\n");
    StartVirtual();
    ASSERT_EQ(Set(kTagScanType, kelscantype::Feeder), 0);
    ASSERT_EQ(host->Send(KEL_TAG_SET_LONG, Word(1299), reinterpret_cast<KelWord>(&YieldCancels)), 0);
    EXPECT_EQ(host->Send(KEL_DRV_SPAGE), static_cast<KelResult>(0xFFF90000u));
    EXPECT_EQ(host->Send(KEL_DRV_SCANAHEADCLEAR), 0);
    EXPECT_EQ(host->DestroyDriver(), 0);
    EXPECT_EQ(Live(), 0);
}

// ---- Scenarios whose fault is a hang or a crash, each in a child process ----

// The scan fixture for a child's scenario: the scenario runs between the fixture's set-up and tear-down,
// and its checks decide the child's exit code.
class ScanChild : public ScanHostTest {
public:
    void TestBody() override {}
    // In the child started for the scenario, runs it and ends the process; skips in every other run.
    static void RunInChild(const char* pszName, void (ScanChild::*pfnScenario)()) {
        if (!childproc::IsScenario(pszName)) GTEST_SKIP() << "runs in its own process";
        ScanChild child;
        child.SetUp();
        if (!HasFatalFailure()) (child.*pfnScenario)();
        const bool bPassed = !HasFailure();
        child.TearDown();
        ExitProcess(bPassed ? childproc::SCENARIO_PASSED : 1);
    }

    void HeldSheetCancelledByTheYield();
    void EndDriverWhileAnotherThreadScans();
};

// The host's yield while a page request waits: it cancels from its third call on.
std::atomic<int> g_iYieldCalls{0};
std::int32_t KEL_CALLBACK YieldCancelsOnTheThirdCall() { return ++g_iYieldCalls >= 3 ? -7 : 0; }

// Sheet 1 waits in the feed path, and the page request with it, until the host's yield cancels.
void ScanChild::HeldSheetCancelledByTheYield() {
    Scenario("[Feeder]\nSheets=2\nHold=1\n");
    StartVirtual();
    ASSERT_EQ(Set(kTagScanType, kelscantype::Feeder), 0);
    ASSERT_EQ(host->Send(KEL_TAG_SET_LONG, Word(keltag::YieldProc),
                         reinterpret_cast<KelWord>(&YieldCancelsOnTheThirdCall)),
              0);
    EXPECT_EQ(host->Send(KEL_DRV_SPAGE), static_cast<KelResult>(0xFFF90000u));
    EXPECT_EQ(g_iYieldCalls, 3) << "a cancelled wait does not ask again";
    EXPECT_NE(Journal().find("held in the feed path"), std::string::npos);
    ASSERT_EQ(host->Send(KEL_TAG_SET_LONG, Word(keltag::YieldProc), 0), 0);
    EXPECT_EQ(host->Send(KEL_DRV_SCANAHEADCLEAR), 0);
    // The held sheet went back to the feeder: the next request scans it, then the other one.
    ExpectOneBitPage(ReadPage(), 1, 0);
    ExpectOneBitPage(ReadPage(), 2, 0);
    EXPECT_EQ(host->Send(KEL_DRV_SPAGE), kNoPage);
    EXPECT_EQ(host->Send(KEL_DRV_ESTACK), 0);
    EXPECT_EQ(host->DestroyDriver(), 0);
    EXPECT_EQ(Live(), 0);
}

TEST(ChildScenario, HeldSheetCancelledByTheYield) {
    ScanChild::RunInChild("HeldSheetCancelledByTheYield", &ScanChild::HeldSheetCancelledByTheYield);
}

TEST(HeldSheet, TheHostsYieldCancelsThePageRequest) {
    const settingsfiles::AllCopies copies; // what the child writes goes with this test
    EXPECT_EQ(childproc::RunScenario("HeldSheetCancelledByTheYield", 60000), childproc::SCENARIO_PASSED)
        << "0xFFFFFFF0: the page request never came back";
}

constexpr const char* kEndAfterVariable = "KEL_END_AFTER_CALLS";

// One host thread's scan: page requests, forwards and data calls until it is told to stop. It counts the
// calls it started.
struct ScanLoop {
    zent::Host* pHost;
    KelWord hDriver;
    std::atomic<int> iCalls{0};
    std::atomic<bool> bStop{false};

    KelResult Call(std::uint32_t dwMessage, KelWord lParam1 = 0, KelWord lParam2 = 0) {
        ++iCalls;
        return pHost->SendWithHandle(hDriver, dwMessage, lParam1, lParam2);
    }
    void Run() {
        std::vector<std::uint8_t> buffer(32768);
        while (!bStop) {
            if (Call(KEL_DRV_SPAGE) != 0 || Call(KEL_DRV_FORWARD) != 0) continue;
            // Bytes, then the end of the zone; an ended driver answers 0, a cancelled scan its error.
            for (KelResult r = 1; r > 0;)
                r = Call(KEL_DRV_DATA, buffer.size(), Ptr(buffer.data()));
        }
    }
    static DWORD WINAPI Top(LPVOID pSelf) {
        static_cast<ScanLoop*>(pSelf)->Run();
        return 0;
    }
};

// Another thread scans page after page while this one ends the driver after that thread's n-th call
// (n from the environment). The driver has no chain: the host records no calls on two threads.
void ScanChild::EndDriverWhileAnotherThreadScans() {
    char szAfter[16] = "1";
    GetEnvironmentVariableA(kEndAfterVariable, szAfter, sizeof szAfter);
    const int iEndAfter = std::atoi(szAfter);
    // The wait before each sheet keeps the page requests waiting for the scan most of the time.
    Scenario("[Feeder]\nSheets=40\nDelayMs=40\n");
    Create();
    ASSERT_EQ(host->Send(KEL_DRV_SDRIVER), 0);
    ASSERT_EQ(Set(kTagScanType, kelscantype::Feeder), 0);
    ScanLoop loop{host.get(), host->Handle()};
    HANDLE hThread = CreateThread(nullptr, 0, &ScanLoop::Top, &loop, 0, nullptr);
    ASSERT_NE(hThread, nullptr);
    while (loop.iCalls < iEndAfter)
        Sleep(1);
    EXPECT_EQ(host->SendWithHandle(loop.hDriver, KEL_DRV_EDRIVER), 0);
    // A call after the end answers at once, as on a handle that has ended.
    EXPECT_EQ(host->SendWithHandle(loop.hDriver, KEL_DRV_SPAGE), 0);
    loop.bStop = true;
    EXPECT_EQ(WaitForSingleObject(hThread, 20000), WAIT_OBJECT_0) << "the scanning thread never came back";
    CloseHandle(hThread);
    // The last call to leave ended the driver, and the engine's objects went with it.
    EXPECT_EQ(Live(), 0);
}

TEST(ChildScenario, EndDriverWhileAnotherThreadScans) {
    ScanChild::RunInChild("EndDriverWhileAnotherThreadScans", &ScanChild::EndDriverWhileAnotherThreadScans);
}

TEST(EndFromAnotherThread, TheDriverEndsWhenTheLastCallLeaves) {
    const settingsfiles::AllCopies copies; // what the children write goes with this test
    for (const char* pszAfter : {"1", "2", "3", "5", "8", "13"}) {
        SetEnvironmentVariableA(kEndAfterVariable, pszAfter);
        EXPECT_EQ(childproc::RunScenario("EndDriverWhileAnotherThreadScans", 60000),
                  childproc::SCENARIO_PASSED)
            << "ended after call " << pszAfter << " (0xFFFFFFF0: a call never came back)";
    }
    SetEnvironmentVariableA(kEndAfterVariable, nullptr);
}

TEST_F(ScanHostTest, PrematureEndOfPageCancelsAndCountsDrainedPages) {
    Scenario("[Feeder]\nSheets=4\n");
    StartVirtual();
    ASSERT_EQ(Set(kTagScanType, kelscantype::Feeder), 0);
    ASSERT_EQ(Set(kTagScanAhead, 1), 0);
    ASSERT_EQ(host->Send(KEL_DRV_SPAGE), 0);
    ASSERT_EQ(host->Send(KEL_DRV_FORWARD), 0);
    HostPage page;
    ReadData(page, 32768, 1);
    Sleep(500); // lets the scan thread finish the pages it may scan ahead
    EXPECT_EQ(host->Send(KEL_DRV_EPAGE), 0);
    const KelResult lDrained = host->Send(KEL_DRV_SCANAHEADCLEAR);
    EXPECT_GE(lDrained, 1);
    EXPECT_LE(lDrained, 3);
    EXPECT_EQ(host->Send(KEL_DRV_SCANAHEADCLEAR), 0);
    EXPECT_EQ(SheetsOut(), lDrained);
    EXPECT_EQ(host->DestroyDriver(), 0);
    EXPECT_EQ(Live(), 0);
    Finish();
    const int iPremature = FindLine("End Stack/Page/Zone called prematurely; cancelling scan");
    EXPECT_GE(iPremature, 0);
    EXPECT_GT(FindLine("Ending ScanJob in ScanCancel", iPremature), iPremature);
}

TEST_F(ScanHostTest, CommitFailureEndsThePageRequest) {
    Scenario("[Feeder]\nSheets=2\n[Error]\nCode=5001\nAt=20\n");
    StartVirtual();
    ASSERT_EQ(Set(kTagScanType, kelscantype::Feeder), 0);
    EXPECT_EQ(host->Send(KEL_DRV_SPAGE), static_cast<KelResult>(0xEDA10000u));
    EXPECT_EQ(SheetsOut(), 0);
    // The next request scans the first sheet.
    ExpectOneBitPage(ReadPage(), 1, 0);
    EXPECT_EQ(host->Send(KEL_DRV_EPAGE), 0);
    host->Send(KEL_DRV_SCANAHEADCLEAR);
    EXPECT_EQ(host->DestroyDriver(), 0);
    EXPECT_EQ(Live(), 0);
}

TEST_F(ScanHostTest, ScanAheadStaysWithinItsLimit) {
    Scenario("[Feeder]\nSheets=6\n");
    StartVirtual();
    ASSERT_EQ(Set(kTagScanType, kelscantype::Feeder), 0);
    ASSERT_EQ(Set(kTagScanAhead, 1), 0);
    ASSERT_EQ(host->Send(KEL_DRV_SPAGE), 0);
    ASSERT_EQ(host->Send(KEL_DRV_FORWARD), 0);
    // Page 1 held: the scan thread scans ahead and stops at the limit.
    std::int32_t lMax = 0;
    for (int i = 0; i < 20; ++i) {
        lMax = std::max(lMax, Long(kTagScanAheadPages));
        Sleep(50);
    }
    EXPECT_LE(lMax, 3);
    EXPECT_GE(lMax, 1);
    HostPage first;
    ReadData(first, 32768);
    first.tags.emplace_back(256, 2544);
    first.tags.emplace_back(257, 3300);
    ExpectOneBitPage(first, 1, 0);
    for (int iSheet = 2; iSheet <= 6; ++iSheet) {
        const HostPage page = ReadPage();
        ExpectOneBitPage(page, iSheet, 0);
        EXPECT_LE(Long(kTagScanAheadPages), 3);
    }
    EXPECT_EQ(host->Send(KEL_DRV_SPAGE), kNoPage);
    EXPECT_EQ(host->Send(KEL_DRV_ESTACK), 0);
}

// A scan start of unchanged settings may take the last scan window as it was; a changed one must reach the
// engine. One page per scan, each at the resolution set before it.
TEST_F(ScanHostTest, EachScanStartSendsTheSettingsAsTheyStand) {
    Scenario("[Feeder]\nSheets=4\n");
    StartVirtual();
    ASSERT_EQ(Set(kTagScanType, kelscantype::Feeder), 0);
    ASSERT_EQ(Set(kTagScanAhead, 0), 0);
    // The resolution of the engine's settings at its last commit.
    auto committed = [this] {
        const std::string j = Journal();
        const char kKey[] = "kDrvResolution=";
        const std::size_t from = j.rfind("SetValues(");
        const std::size_t at = from == std::string::npos ? from : j.find(kKey, from);
        return at == std::string::npos ? -1 : std::atoi(j.c_str() + at + sizeof kKey - 1);
    };
    const std::int32_t kResolutions[] = {100, 100, 150, 100};
    std::int32_t lWidthAt100 = 0;
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE("page " + std::to_string(i + 1));
        std::int32_t resolution[2] = {kResolutions[i], 1};
        ASSERT_EQ(host->Send(KEL_TAG_SET_RATIONAL, Word(keltag::XResolution), Ptr(resolution)), 0);
        ASSERT_EQ(host->Send(KEL_TAG_SET_RATIONAL, Word(keltag::YResolution), Ptr(resolution)), 0);
        const HostPage page = ReadPage();
        ASSERT_EQ(page.result, 0);
        EXPECT_EQ(committed(), kResolutions[i]);
        ExpectOneBitPage(page, i + 1, 0);
        if (i == 0) lWidthAt100 = page.Tag(256);
        if (kResolutions[i] == 100)
            EXPECT_EQ(page.Tag(256), lWidthAt100);
        else
            EXPECT_NEAR(page.Tag(256), lWidthAt100 * 3 / 2, 2);
    }
    EXPECT_EQ(host->Send(KEL_DRV_SPAGE), kNoPage);
    EXPECT_EQ(host->Send(KEL_DRV_ESTACK), 0);
}

TEST_F(ScanHostTest, ScanOnNoneEndsCleanly) {
    Section(L"Connection", L"None");
    Scenario("[Feeder]\nSheets=2\n");
    StartVirtual();
    ASSERT_EQ(Set(kTagScanType, kelscantype::Feeder), 0);
    EXPECT_EQ(host->Send(KEL_DRV_SPAGE), kNoPage);
    EXPECT_EQ(host->Send(KEL_DRV_ESTACK), 0);
    EXPECT_EQ(host->DestroyDriver(), 0);
    EXPECT_EQ(SheetsOut(), 0);
    EXPECT_EQ(Live(), 0);
}

TEST_F(ScanHostTest, EndDriverClearsARunningScan) {
    Scenario("[Feeder]\nSheets=4\n");
    StartVirtual();
    ASSERT_EQ(Set(kTagScanType, kelscantype::Feeder), 0);
    ASSERT_EQ(host->Send(KEL_DRV_SPAGE), 0);
    ASSERT_EQ(host->Send(KEL_DRV_FORWARD), 0);
    HostPage page;
    ReadData(page, 32768, 2);
    EXPECT_EQ(host->DestroyDriver(), 0);
    EXPECT_EQ(Live(), 0);
    Finish();
    const int iEnd = FindLine("EndDriver");
    ASSERT_GE(iEnd, 0);
    EXPECT_GT(FindLine("Called ScanAheadClearInternal", iEnd), iEnd);
}

} // namespace

namespace {

// This model's table leaves image filtering off: FilterEnabled takes a set and reads 0, so no scan reaches
// the page filtering and the page store is never loaded.
TEST_F(ScanHostTest, NoScanOfThisModelGoesThroughThePageFiltering) {
    Scenario("[Feeder]\nSheets=1\n");
    StartVirtual();
    ASSERT_EQ(Set(kTagScanType, kelscantype::Feeder), 0);
    EXPECT_EQ(Set(keltag::FilterEnabled, 1), 0);
    std::int32_t lEnabled = -1;
    EXPECT_EQ(host->Send(KEL_TAG_GET_LONG, Word(keltag::FilterEnabled), Ptr(&lEnabled)), 0);
    EXPECT_EQ(lEnabled, 0);
    ExpectOneBitPage(ReadPage(), 1, 0);
    EXPECT_EQ(host->Send(KEL_DRV_SPAGE), kNoPage);
    EXPECT_EQ(host->Send(KEL_DRV_ESTACK), 0);
    Finish();
    EXPECT_EQ(CountLines("FilterPages called."), 0);
    EXPECT_EQ(GetModuleHandleW(L"KELMDLN.DLL"), nullptr);
}

} // namespace
