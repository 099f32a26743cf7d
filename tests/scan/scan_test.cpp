// The scan on a small fake driver: a feeder and a flatbed behind the hooks, the host's side of a scan called
// as the dispatcher calls it, and the scan thread real.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "api/tagnumbers.h"
#include "scan/scanconst.h"
#include "scan/sdkscan.h"
#include "tags/tag_fixture.h"

namespace scantest {
namespace {

using tagtest::LongRange;
using tagtest::LongTag;
using tagtest::RatTag;

using namespace scanconst;
namespace scantype = kelscantype;

// A page of two data messages: 32768 bytes and the rest.
constexpr std::int32_t kPageBytes = 40000;
// The first data call can fill this chunk whole and the second gets the remaining 7232 bytes, so a
// page takes both a full and a short read.
constexpr std::uint16_t kHostChunk = 32768;

// i * 7 alone repeats after 256 bytes; adding i >> 8 shifts it by one per block. Byte 0 of sheet 0
// is 0 and byte 32768 is 128, so swapped or repeated data messages show.
std::uint8_t PatternByte(int iSheet, std::int32_t i) {
    return static_cast<std::uint8_t>(iSheet * 61 + i * 7 + (i >> 8));
}

// Stands in for the driver on both of the scan's interfaces. The slots under test pass straight on
// to the scan member, while the device hooks note their call and act on a counter of sheets. Tests
// call the host's side on their own thread as the hooks run on the scan's, so the call list is
// kept under a mutex.
class FakeHost : public tagtest::FakeOwner, public KelScanHostI, public KelFilterDriverI {
public:
    FakeHost() {
        for (LongTag* p :
             {&feeder, &scanAhead, &aheadMax, &width, &length, &samples, &bits, &photometric, &compression})
            p->m_MakeChoice = [](LongTag* t) {
                return LongRange(0, 0x7FFFFFFF, 1, 0, t->GetChoiceManager());
            };
        scanType.m_MakeChoice = [](LongTag* t) { return LongRange(0, 6, 1, 0, t->GetChoiceManager()); };
        window.m_MakeChoice = [](LongTag* t) { return LongRange(-1, 1, 1, 0, t->GetChoiceManager()); };
        noPageTimeout.m_MakeChoice = [](LongTag* t) {
            return LongRange(0, 0x7FFFFFFF, 1, 0x7FFFFFFF, t->GetChoiceManager());
        };
        for (RatTag* p : {&xResolution, &yResolution})
            p->m_MakeChoice = [](RatTag* t) {
                return std::make_unique<SDKChoiceRangeC>(SDKRatC(1, 1), SDKRatC(1200, 1), SDKRatC(1, 1),
                                                         SDKRatC(300, 1), 1, t->GetChoiceManager());
            };
        StartTags();
        // Scan ahead without a page limit, so that one scan runs until the feeder is empty.
        scanAhead.SetLong(0, 1);
        scanType.SetLong(0, scantype::Feeder);
        // Both paper sources are present, but none of the flags for sensing paper, trying the
        // feeder first or allowing a stop is set; tests add those they need.
        feeder.SetLong(0, kFeederPresent | kFlatbedPresent);
    }
    // The scan has to be cleared here, in the body: members declared after scan, such as the mutex
    // and the call list, are destroyed before it, and its thread may still call hooks that use
    // them.
    ~FakeHost() { scan.ScanAheadClearInternal(); }

    // ---- What the scan asks of its driver ----
    SDKTagBaseC* FindTagById(std::uint32_t dwTagId) override {
        for (SDKTagBaseC* pTag : tags)
            if (pTag->GetTagId() == dwTagId) return pTag;
        // Null tells the caller the tag is absent. TagGetLongNE turns that into the fallback,
        // while TagGetRational expects the tag to exist.
        return nullptr;
    }
    SDKTagBaseC* GetWindowTag() override { return FakeOwner::GetWindowTag(); }
    std::int32_t TagGetLongNE(std::uint32_t wTagId, std::uint32_t wIndex, std::int32_t lFallback) override {
        SDKTagBaseC* pTag = FindTagById(wTagId);
        return pTag ? pTag->GetLong(static_cast<int>(wIndex)) : lFallback;
    }
    void TagGetRational(std::uint32_t wTagId, std::uint32_t wIndex, std::int32_t* plNumerator,
                        std::int32_t* plDenominator) override {
        const SDKRatC r = FindTagById(wTagId)->GetRational(static_cast<int>(wIndex));
        *plNumerator = r.Numerator();
        *plDenominator = r.Denominator();
    }
    void EnableTagCache() override { FakeOwner::EnableTagCache(); }
    void ClearTagCache() override { FakeOwner::ClearTagCache(); }
    void BeginScanTags() override {
        // The flag goes up after the last copy is made, and EndScanTags takes it down before the
        // first is freed, so it is only set while each tag has its scan set.
        for (SDKTagBaseC* pTag : tags)
            pTag->CopyToScanSet();
        bSnapshot = true;
    }
    void EndScanTags() override {
        bSnapshot = false;
        for (SDKTagBaseC* pTag : tags)
            pTag->FreeScanSet();
    }
    bool IsScanThread() const override { return scan.IsScanThread(); }
    DriverChainEntry& CurrentLevel() override { return chain; }
    SDKYieldProc GetYieldProc() override { return nullptr; }
    void SetReportedCounter(std::uint16_t, std::int32_t) override {}
    KelScanCapsC ScanCapabilities() override { return caps; }
    int GetRotationSteps() override { return iRotationSteps; }
    bool AnyImageProcessingEnabled() override { return false; }
    bool IsMultiWindow() const override { return false; }
    void DeviceLockControl(bool) override {}
    void DeviceLock() override {}
    void DeviceReleaseLock() override {}

    // ---- The slots: the scan's defaults, and a device behind the hooks ----
    void SetScanCancel() override { scan.SetScanCancel(); }
    void StopDeviceScan() override {}
    void ScanPages(std::int32_t lPages, std::uint32_t dwFlags) override { scan.ScanPages(lPages, dwFlags); }
    bool ChooseFeederOrFlatbed(std::uint32_t dwFlags, bool& bTryFlatbed) override {
        Note("Choose");
        return scan.ChooseFeederOrFlatbed(dwFlags, bTryFlatbed);
    }
    void ScanNextWindow(std::uint32_t dwFlags) override { scan.ScanNextWindow(dwFlags); }
    void ScanBatchStart(std::uint32_t) override {
        // The note carries the scan type, which tells the two sources apart in the call list: 3
        // for the feeder, 2 for the flatbed.
        Note("BatchStart " + std::to_string(scanType.GetLong(0)));
        // Errors travel as thrown ints, and a handler for int takes no other number type, hence
        // the cast.
        if (bBatchStartSensesPaper && OnFeeder() && iSheets == 0) throw static_cast<int>(KEL_ERR_NOPAGE);
    }
    void ScanBatchFinish(std::uint32_t) override {
        Note("BatchFinish");
        // Tests wait on this event to know that the scan has taken the last sheet it will take.
        SetEvent(hBatchFinished.get());
    }
    std::int32_t ScanMapError(std::int32_t) override { return 0; }
    bool ScanPageLoaded(std::uint32_t) override { return iSheets > 0; }
    void ScanPageStart(std::uint32_t) override {
        Note("PageStart " + std::to_string(scanType.GetLong(0)));
        // The note and the stop request come before the sheet check, so a start that fails for
        // want of paper is recorded as well.
        StopAt("PageStart");
        if (OnFeeder()) {
            if (iSheets == 0) throw static_cast<int>(KEL_ERR_NOPAGE);
            // A sheet counts as taken once its start succeeds. The flatbed never lowers the
            // counter, so it delivers a page with iSheets at 0.
            --iSheets;
        }
        lLeft = kPageBytes;
    }
    void ScanPageFinish(std::uint32_t) override {
        Note("PageFinish");
        StopAt("PageFinish");
        // The sheet number moves on here and not at the start, because the reads in between build
        // their pattern from it.
        ++iSheet;
    }
    void ScanPageCleanup(std::uint32_t) override {}
    void ScanTransferEnded(std::int32_t) override {}
    void RunOwnFilterThread() override {}
    // Straight into data messages, as the model reads; the first read of a page hands out nothing.
    void ScanReadData(SDKMsgDataBaseC** ppMsg, std::uint32_t) override {
        // The new message passes to the caller through ppMsg. For a page of 40000 bytes the first
        // holds 32768 and the second 7232.
        auto* pMsg = new SDKMsgData32768C;
        const std::int32_t n = lLeft < SDKMsgData32768C::kCapacity ? lLeft : SDKMsgData32768C::kCapacity;
        // kPageBytes - lLeft is how much of the page is already out, 0 and then 32768, so lLeft
        // may only drop after the bytes are filled in.
        for (std::int32_t i = 0; i < n; ++i)
            pMsg->GetBuffer()[i] = PatternByte(iSheet, kPageBytes - lLeft + i);
        pMsg->SetByteCount(n);
        *ppMsg = pMsg;
        lLeft -= n;
        // The end is reported in the same read that hands out the last bytes, after the message
        // and the count are in place.
        if (lLeft == 0) scan.EndRead(KEL_ERR_ENDZONE);
    }
    void ScanReadFirstData(SDKMsgDataBaseC**, std::uint32_t) override {}
    void ScanCancel(std::uint32_t) override { Note("Cancel"); }
    // The device feeds no more sheets after a stop.
    void ScanStop(std::uint32_t) override {
        Note("Stop");
        // Emptied before the error is thrown, so a later page start finds no paper even when the
        // hook fails.
        iSheets = 0;
        if (iStopError) throw iStopError;
    }
    void ScanForwardTags(std::uint32_t dwFlags) override { scan.ScanForwardTags(dwFlags); }
    void ScanInit() override {}
    void BuildMainFilter() override { scan.BuildMainFilter(); }
    void LoadFilters() override {}
    const char* GetFilterString() override { return nullptr; }
    void ScanThreadStarted() override { scan.ScanThreadStarted(); }
    void ScanThreadFinished() override {}
    void ResetWindowTags() override {}

    SDKScanQueueC& FilterScanQueue() override { return scan.GetScanQueue(); }
    CLockManager& FilterLockManager() override { return scan.GetLockManager(); }
    void RunFilterThread(void*) override {}

    // ---- The host's side ----
    template <class F> static int Code(F f) {
        // Turns a thrown int into a return value, with 0 for a call that ended normally. Another
        // exception type passes through to the test.
        try {
            f();
            return 0;
        } catch (int i) {
            return i;
        }
    }
    // One page as a host reads it: page start, then data calls until the end of zone; else the code that
    // ended the request.
    int ReadPage(std::vector<std::uint8_t>& bytes) {
        scan.SetHostCallTick(GetTickCount());
        if (const int c = Code([&] { scan.StartPage(1); })) return c;
        std::vector<std::uint8_t> buffer(kHostChunk);
        for (;;) {
            KelResult r = 0;
            scan.SetHostCallTick(GetTickCount());
            const int c =
                Code([&] { r = scan.PutData(reinterpret_cast<KelWord>(buffer.data()), kHostChunk, 0); });
            // The end of zone is the normal way out and becomes 0. Another code goes back as it
            // is, and the bytes read so far stay in the vector.
            if (c == KEL_ERR_ENDZONE) return 0;
            if (c) return c;
            // PutData returns how many bytes it wrote; only those are added, since a short read
            // leaves old bytes behind them in the buffer.
            bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + r);
        }
    }
    int EndStack() {
        return Code([&] {
            scan.EndScanLevel(KEL_DRV_ESTACK);
            scan.EndStackReads();
        });
    }
    std::vector<std::string> Calls() {
        // The copy is made under the lock, because the scan thread may add to the list while a
        // test reads.
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }

    LongTag feeder{this, "Feeder", keltag::Feeder};
    LongTag scanAhead{this, "ScanAhead", keltag::ScanAhead};
    LongTag scanType{this, "ScanType", keltag::ScanType};
    LongTag aheadMax{this, "ScanAheadMaxPages", keltag::ScanAheadMaxPages};
    LongTag window{this, "Window", keltag::Window};
    LongTag noPageTimeout{this, "NopageTimeout", keltag::NopageTimeout};
    LongTag width{this, "ImageWidth", keltag::ImageWidth};
    LongTag length{this, "ImageLength", keltag::ImageLength};
    LongTag bits{this, "BitsPerSample", keltag::BitsPerSample};
    LongTag compression{this, "Compression", keltag::Compression};
    LongTag photometric{this, "PhotoMetric", keltag::PhotoMetric};
    LongTag samples{this, "SamplesPerPixel", keltag::SamplesPerPixel};
    RatTag xResolution{this, "XResolution", keltag::XResolution};
    RatTag yResolution{this, "YResolution", keltag::YResolution};

    // The scan gets this object twice, in its two roles. It is declared after the tags, so they
    // still exist while it is destroyed.
    SDKScanC scan{*this, *this};
    DriverChainEntry chain{};
    KelScanCapsC caps;
    int iRotationSteps = 1;
    // The device: sheets in the feeder (the flatbed always has one), the sheet being scanned.
    std::atomic<int> iSheets{0};
    int iSheet = 0;
    std::int32_t lLeft = 0;
    // Picks where an empty feeder reports no page: at the batch start when true, at the page start
    // when false.
    bool bBatchStartSensesPaper = true;
    // A hook that requests a stop on the first sheet, and what the stop hook throws.
    std::string stopAt;
    int iStopError = 0;
    // Auto-reset: a successful wait uses up the signal, so the next wait needs another batch
    // finish.
    KelKernelHandle hBatchFinished{CreateEventW(nullptr, FALSE, FALSE, nullptr)};

private:
    bool OnFeeder() { return scanType.GetLong(0) != scantype::Flatbed; }
    void Note(const std::string& call) {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(call);
    }
    void StopAt(const char* pszHook) {
        if (iSheet == 0 && stopAt == pszHook) scan.SetScanStop();
    }
    std::mutex mutex;
    std::vector<std::string> calls;
};

class ScanTest : public ::testing::Test {
protected:
    void TearDown() override {
        // Clearing ends whatever a test left running, and the checks then see that the scan is
        // back at idle. Hosts made inside a test are cleared by their own destructor.
        host.scan.ScanAheadClearInternal();
        EXPECT_EQ(host.scan.GetScanState(), SDKScanC::ScanIdle);
        EXPECT_FALSE(host.scan.IsScanInProgress());
    }
    void ExpectSheet(const std::vector<std::uint8_t>& bytes, int iSheet) {
        ASSERT_EQ(bytes.size(), static_cast<std::size_t>(kPageBytes)) << "sheet " << iSheet;
        for (std::int32_t i = 0; i < kPageBytes; ++i)
            if (bytes[i] != PatternByte(iSheet, i)) {
                // One report is enough: data that is off by a byte would otherwise add up to 40000
                // failures.
                ADD_FAILURE() << "sheet " << iSheet << " byte " << i;
                return;
            }
    }
    int Count(const std::string& call) {
        const std::vector<std::string> calls = host.Calls();
        return static_cast<int>(std::count(calls.begin(), calls.end(), call));
    }
    FakeHost host;
};

TEST_F(ScanTest, OneScanDeliversEverySheetOfTheFeederThenNoPage) {
    host.iSheets = 3;
    for (int iSheet = 0; iSheet < 3; ++iSheet) {
        std::vector<std::uint8_t> bytes;
        ASSERT_EQ(host.ReadPage(bytes), 0) << iSheet;
        ExpectSheet(bytes, iSheet);
    }
    std::vector<std::uint8_t> none;
    // The fourth request finds the feeder empty. Its page start is noted before it throws, which
    // gives four starts for three sheets.
    EXPECT_EQ(host.ReadPage(none), KEL_ERR_NOPAGE);
    EXPECT_EQ(host.EndStack(), 0);
    const std::vector<std::string> once = {"Choose", "BatchStart 3"};
    const std::vector<std::string> calls = host.Calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 2), once);
    EXPECT_EQ(Count("PageStart 3"), 4);
    EXPECT_EQ(Count("PageFinish"), 4) << "the failed start is finished in the clean-up";
    // A single batch finish shows that the sheets came from one scan, not from a new one per
    // request.
    EXPECT_EQ(Count("BatchFinish"), 1);
}

// The feeder is only being tried: its no-page answer, from the batch start or the page start, sends the
// scan to the flatbed once, without finishing what it started on the feeder.
TEST_F(ScanTest, AnEmptyFeederThatWasOnlyTriedSendsAPageRequestToTheFlatbed) {
    struct Case {
        const char* pszName;
        bool bBatchStartSensesPaper;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"batch start",
         true,
         {"Choose", "BatchStart 3", "Choose", "BatchStart 2", "PageStart 2", "PageFinish", "BatchFinish"}},
        {"page start",
         false,
         {"Choose", "BatchStart 3", "PageStart 3", "Choose", "BatchStart 2", "PageStart 2", "PageFinish",
          "BatchFinish"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        FakeHost h;
        h.scanType.SetLong(0, scantype::Automatic);
        h.feeder.SetLong(0, kFeederPresent | kFlatbedPresent | kFeederSensesPaper | kFeederTryFirst);
        h.bBatchStartSensesPaper = c.bBatchStartSensesPaper;
        std::vector<std::uint8_t> bytes;
        ASSERT_EQ(h.ReadPage(bytes), 0);
        // Still sheet 0: the failed feeder start had no page finish that would have moved the
        // number on.
        ExpectSheet(bytes, 0);
        EXPECT_EQ(h.EndStack(), 0);
        EXPECT_EQ(h.Calls(), c.calls);
    }
}

TEST_F(ScanTest, AStackQueryNeverTriesTheFlatbed) {
    // No hold-off: the query asks the scan at once.
    host.noPageTimeout.SetLong(0, 0);
    host.scanType.SetLong(0, scantype::Automatic);
    host.feeder.SetLong(0, kFeederPresent | kFlatbedPresent | kFeederSensesPaper | kFeederTryFirst);
    std::int32_t lAnswer = -1;
    ASSERT_EQ(FakeHost::Code([&] { lAnswer = host.scan.PageLoaded(1); }), 0);
    EXPECT_EQ(lAnswer, 1) << "no page";
    // The source is chosen a second time, but no BatchStart 2 follows, and the one batch finish
    // closes the scan.
    const std::vector<std::string> calls = {"Choose", "BatchStart 3", "Choose", "BatchFinish"};
    EXPECT_EQ(host.Calls(), calls);
}

// A stop reaches the stop hook once, where the feeder allows it: its error ends the scan between reads and
// is dropped at a page's start. Where stopping is not allowed the scan ends after the page.
TEST_F(ScanTest, AStopRequestReachesTheHookOnceWhereTheFeederAllowsIt) {
    struct Case {
        const char* pszName;
        const char* pszStopAt;
        bool bAllowed;
        int iSecondPage; // what the host's request of the second page ends with
        int iFirstPage;
        int iStops;
    };
    // The hook's -7 reaches the host only in the first case, where the stop comes in the middle of
    // page one. In the second the page is whole, the stop waits for the next start, and the
    // emptied feeder gives no page. In the third two sheets stay in the feeder and the second
    // request still gets no page.
    const Case cases[] = {
        {"between reads", "PageStart", true, KEL_ERR_NOPAGE, -7, 1},
        {"at the next page's start", "PageFinish", true, KEL_ERR_NOPAGE, 0, 1},
        {"not allowed", "PageStart", false, KEL_ERR_NOPAGE, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        FakeHost h;
        h.iSheets = 3;
        h.feeder.SetLong(0, kFeederPresent | (c.bAllowed ? kFeederStopAllowed : 0));
        h.stopAt = c.pszStopAt;
        h.iStopError = -7;
        std::vector<std::uint8_t> bytes;
        EXPECT_EQ(h.ReadPage(bytes), c.iFirstPage);
        if (c.iFirstPage == 0) {
            ExpectSheet(bytes, 0);
            std::vector<std::uint8_t> none;
            EXPECT_EQ(h.ReadPage(none), c.iSecondPage);
        }
        EXPECT_EQ(h.EndStack(), 0);
        const std::vector<std::string> calls = h.Calls();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "Stop"), c.iStops);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "Cancel"), 0);
    }
}

// What a scan's start resets: requests and the drained count of the scan before.
TEST_F(ScanTest, AScanStartForgetsTheRequestsAndTheDrainOfTheScanBefore) {
    host.iSheets = 3;
    host.scan.SetHostCallTick(GetTickCount());
    ASSERT_EQ(FakeHost::Code([&] { host.scan.StartPage(1); }), 0);
    // The host ends the page before its data, once the scan has taken every sheet: the clearing drops
    // the three pages.
    ASSERT_EQ(WaitForSingleObject(host.hBatchFinished.get(), 30000), WAIT_OBJECT_0);
    EXPECT_EQ(FakeHost::Code([&] { host.scan.EndScanLevel(KEL_DRV_EPAGE); }), 0);
    // Both requests are made after the first scan has been cleared. If they lasted, the next scan
    // would stop early or call the cancel hook.
    host.scan.SetScanStop();
    host.scan.SetScanCancel();

    host.iSheets = 2;
    host.iSheet = 0;
    for (int iSheet = 0; iSheet < 2; ++iSheet) {
        std::vector<std::uint8_t> bytes;
        ASSERT_EQ(host.ReadPage(bytes), 0) << iSheet;
        ExpectSheet(bytes, iSheet);
    }
    EXPECT_EQ(Count("Cancel"), 0);
    EXPECT_EQ(host.scan.ScanAheadClear(), 0) << "the drain before this scan's start";
}

TEST_F(ScanTest, AClearingCountsThePagesTheScanTookAhead) {
    host.iSheets = 3;
    std::vector<std::uint8_t> bytes;
    ASSERT_EQ(host.ReadPage(bytes), 0);
    ASSERT_EQ(WaitForSingleObject(host.hBatchFinished.get(), 30000), WAIT_OBJECT_0);
    // Three sheets taken less the one read leaves 2. The wait for the batch finish comes first, as
    // the scan might otherwise still be taking sheets when the count is made.
    EXPECT_EQ(host.scan.ScanAheadClear(), 2);
    EXPECT_EQ(host.scan.ScanAheadClear(), 0);
}

// The image-description tags of the default forward step, worked out by hand from the settings and the
// capability figures. Words: L<tag>=<value>, R<tag>=<n>/<d>.
TEST_F(ScanTest, TheForwardStepPostsThePageTagsTheCapabilitiesGive) {
    struct Case {
        const char* pszName;
        std::int32_t lSamples, lBits, lPhotometric;
        std::int32_t lSoftwareRotation, iSteps;
        std::int32_t lScanType;
        bool bFixJpeg;
        std::vector<std::string> words;
    };
    // Two rotation steps show in one of two ways. With lSoftwareRotation at 1, tag 274 is posted
    // and the sizes stay 800 by 1100; with 0 the scanner turns, so width and length swap to 1100
    // by 800 and the resolutions swap with them.
    const Case cases[] = {
        {"black and white",
         1,
         1,
         0,
         1,
         1,
         scantype::Feeder,
         false,
         {"L277=1", "L258=1", "L259=1", "L262=0", "L256=800", "L257=1100", "R282=300/1", "R283=200/1",
          "L4159=0", "L30779=0"}},
        {"turned by the filters, back side of a duplex",
         1,
         1,
         0,
         1,
         2,
         scantype::BackThenFront,
         false,
         {"L277=1", "L258=1", "L259=1", "L262=0", "L274=4", "L256=800", "L257=1100", "R282=300/1",
          "R283=200/1", "L4159=0", "L30779=0"}},
        {"turned a quarter by the scanner",
         1,
         1,
         0,
         0,
         2,
         scantype::Feeder,
         false,
         {"L277=1", "L258=1", "L259=1", "L262=0", "L256=1100", "L257=800", "R282=200/1", "R283=300/1",
          "L4159=0", "L30779=0"}},
        {"gray with the JPEG fix",
         1,
         8,
         1,
         1,
         1,
         scantype::Feeder,
         true,
         {"L277=1", "L258=8", "L259=1", "L262=1", "L256=800", "L257=1100", "R282=300/1", "R283=200/1",
          "L4159=3", "L30779=0", "L30787=1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        FakeHost h;
        h.samples.SetLong(0, c.lSamples);
        h.bits.SetLong(0, c.lBits);
        h.photometric.SetLong(0, c.lPhotometric);
        h.compression.SetLong(0, 1);
        h.width.SetLong(0, 800);
        h.length.SetLong(0, 1100);
        h.xResolution.SetRational(0, 300, 1);
        h.yResolution.SetRational(0, 200, 1);
        h.scanType.SetLong(0, c.lScanType);
        h.caps.lSoftwareRotation = c.lSoftwareRotation;
        h.caps.bFixJpeg = c.bFixJpeg;
        h.iRotationSteps = c.iSteps;
        bool bTryFlatbed = false;
        h.scan.ChooseFeederOrFlatbed(0, bTryFlatbed);
        h.scan.ScanForwardTags(0);
        // As posted: the scan queue's own read would run its fix-up stages, which hold a page's tags.
        SDKScanQueueC& queue = h.scan.GetScanQueue();
        std::vector<std::string> words;
        bool bThresholderFirst = false;
        // A take without a timeout is only made on a queue that holds something, so the loop ends
        // and does not hang once the last tag is out.
        while (!queue.IsEmpty()) {
            // Naming the class in the call switches off virtual dispatch, so this reads the plain
            // queue.
            SDKMsgPtr msg(queue.SDKScanQueueC::GetBuffer(SDK_QUEUE_NO_TIMEOUT, nullptr, 0));
            if (msg->GetType() == SDK_MSG_TAG_LONG) {
                const auto& t = static_cast<const SDKMsgTagLongC&>(*msg);
                // The address of the thresholder record comes first, and is no value to compare.
                if (t.GetTag() == keltag::ImageParameters) {
                    // The flag holds only if no tag came before the address. GetValue is used
                    // because an address needs the full width.
                    bThresholderFirst = words.empty() && t.GetValue() == reinterpret_cast<std::intptr_t>(
                                                                             &h.scan.GetThresholder());
                    continue;
                }
                words.push_back("L" + std::to_string(t.GetTag()) + "=" + std::to_string(t.GetLong()));
            } else if (msg->GetType() == SDK_MSG_TAG_RAT) {
                const auto& t = static_cast<const SDKMsgTagRatC&>(*msg);
                words.push_back("R" + std::to_string(t.GetTag()) + "=" + std::to_string(t.GetNumerator()) +
                                "/" + std::to_string(t.GetDenominator()));
            }
        }
        EXPECT_TRUE(bThresholderFirst);
        // Words are compared as a list, so the posting order counts as well as the values.
        EXPECT_EQ(words, c.words);
    }
}

} // namespace
} // namespace scantest
