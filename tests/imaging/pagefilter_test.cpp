// The page-filtering loops on a double of their driver, with real threads and the stand-ins: what leaves the
// loop for what comes in, through the imaging engine or the image manager's source, and how every failure
// ends the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "device/log_capture.h"
#include "base/winkit.h"
#include "imaging/imaging_fixture.h"
#include "imaging/imagingdefs.h"
#include "imaging/ipmgr.h"
#include "imaging/pagefilter.h"

namespace {

using imagingtest::Describe;
using imagingtest::ScopedJournal;
using imagingtest::ScopedSwitch;
using imagingtest::TakeAll;

// The loop's driver: queues, both events, settings by name or number, and a drain that records itself.
class LoopDriver : public KelPageFilterDriverI {
public:
    // The manager is the last member, so the queues, events and maps it could reach through this
    // pointer are already built, and they outlive it.
    LoopDriver() : m_IPManager(this) {}

    // Ignores which thread asks: the filter, additional and post loops all read from in and write
    // to out, so a test runs one loop at a time.
    KelFilterQueues FilterQueues(KelFilterThread) override { return {&in, &out}; }
    HANDLE ScanInitEventHandle() override { return hInit.get(); }
    HANDLE ComReleasedEventHandle() override { return hReleased.get(); }
    void SetFilterThreadRunning(bool bRunning) override { runningMarks.push_back(bRunning); }
    CIPManager* GetIPManager() const override { return const_cast<CIPManager*>(&m_IPManager); }
    // A setting counts as on when it is present and not zero; an absent one reads as 0 here.
    bool AnyImageProcessingEnabled() override {
        for (const char* psz : {"5409", "BarcodeEnabled", "PatchcodeEnabled", "BlackBorderRemoval", "Deskew"})
            if (FilterTagLong(psz, 0) != 0) return true;
        return false;
    }
    // An absent name hands back the caller's own default, so a test that leaves a setting out sees
    // what the loop does without it.
    std::int32_t FilterTagLong(const char* pszName, std::int32_t lAbsent) override {
        const auto it = longs.find(pszName);
        return it == longs.end() ? lAbsent : it->second;
    }
    // Numbers are looked up as text, so longs["5409"] answers both the number 5409 and the name
    // "5409".
    std::int32_t FilterTagLong(std::uint16_t wTag, std::int32_t lAbsent) override {
        return FilterTagLong(std::to_string(wTag).c_str(), lAbsent);
    }
    std::string FilterTagText(const char* pszName, const char* pszAbsent) override {
        const auto it = texts.find(pszName);
        return it == texts.end() ? (pszAbsent ? pszAbsent : "") : it->second;
    }
    std::string FilterTagText(std::uint16_t wTag, const char* pszAbsent) override {
        return FilterTagText(std::to_string(wTag).c_str(), pszAbsent);
    }
    SDKTagBaseC* BarcodeTypeTag() override { return nullptr; }
    void ScanAheadClearInternal(SDKQueueC& queue) override {
        ++drains;
        for (;;) {
            SDKMsgPtr msg(queue.GetBuffer(SDK_QUEUE_NO_TIMEOUT, nullptr, 0));
            if (!msg) break;
            drained.push_back(Describe(*msg));
            // Stops at the end of the scan or at an error, but goes on past a batch separator,
            // because a scan continues after one. An empty queue stops it too, through the null
            // message above.
            if (msg->GetType() == SDK_MSG_SCAN_DONE ||
                (msg->GetType() == SDK_MSG_ERROR &&
                 static_cast<SDKMsgErrorC&>(*msg).GetCode() != KEL_ERR_BATCHSEP))
                break;
        }
    }

    SDKQueueC in, out;
    // Both events are manual-reset. This one starts set, so the loop does not wait unless a test
    // resets it; hReleased starts unset and stays set after a run, so tests that run again reset
    // it themselves.
    KelKernelHandle hInit{CreateEventW(nullptr, TRUE, TRUE, nullptr)};
    KelKernelHandle hReleased{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    std::map<std::string, std::int32_t> longs;
    std::map<std::string, std::string> texts;
    std::vector<bool> runningMarks;
    int drains = 0;
    std::vector<std::string> drained;

private:
    CIPManager m_IPManager;
};

// A scan's messages, as the scan queue would hand them to the loop.
struct Input {
    // Plain pointers that the queue takes over in PutBuffer. A copy of an Input shares them, so
    // only one copy may be put into a queue.
    std::vector<SDKMsgC*> msgs;
    std::vector<std::uint8_t> bytes;

    Input& Start() { return Add(new SDKMsgWindowStartC(1)); }
    Input& Long(std::uint16_t wTag, std::int32_t lValue) { return Add(new SDKMsgTagLongC(wTag, lValue)); }
    Input& Rat(std::uint16_t wTag, std::int32_t n, std::int32_t d) {
        return Add(new SDKMsgTagRatC(wTag, n, d));
    }
    // The description of a page: samples, bits, compression 1, photometric 0, size, 300 dpi.
    Input& Describe(std::int32_t lSamples, std::int32_t lBits, std::int32_t lWidth, std::int32_t lLength) {
        // The order here differs on purpose from the order in which a page leaves the loop, where
        // 256 and 257 come first and 277 follows 262.
        return Long(277, lSamples)
            .Long(258, lBits)
            .Long(259, 1)
            .Long(262, 0)
            .Long(256, lWidth)
            .Long(257, lLength)
            .Rat(282, 300, 1)
            .Rat(283, 300, 1);
    }
    // cb bytes of a pattern, in messages of at most 32768.
    Input& Data(std::size_t cb) {
        // For example, 40000 bytes make one message of 32768 and one of 7232, while the 16000 of a
        // bitonal page fit in one.
        for (std::size_t done = 0; done < cb;) {
            const std::size_t n = std::min<std::size_t>(cb - done, 32768);
            auto* p = new SDKMsgData32768C;
            for (std::size_t i = 0; i < n; ++i) {
                // The running total drives the pattern, so it carries on across messages. The
                // multiplied part repeats every 256 bytes, and the shifted part adds one every
                // 512: byte 0 is 0 and byte 512 is 1, so a block lost or moved shows.
                p->GetBuffer()[i] =
                    static_cast<std::uint8_t>((bytes.size() * 7 + (bytes.size() >> 9)) & 0xFF);
                bytes.push_back(p->GetBuffer()[i]);
            }
            p->SetByteCount(static_cast<std::int32_t>(n));
            Add(p);
            done += n;
        }
        return *this;
    }
    Input& Done() { return Add(new SDKMsgWindowDoneC); }
    Input& Next() { return Add(new SDKMsgNextPageC); }
    Input& End() { return Add(new SDKMsgScanDoneC); }
    Input& Error(std::int32_t lCode) { return Add(new SDKMsgErrorC(lCode)); }
    Input& Add(SDKMsgC* p) {
        msgs.push_back(p);
        return *this;
    }
    // One 1-bit page of 64 x 2000 at 300 dpi with the window and side tags the model posts inside a page.
    static Input Bitonal() {
        Input i;
        // 64 pixels of 1 bit are 8 bytes a row, and 2000 rows make the 16000 bytes of data.
        i.Start().Describe(1, 1, 64, 2000).Long(1690, 0).Long(1791, 0).Data(16000).Done().Next().End();
        return i;
    }
};

class PageFilterTest : public ::testing::Test {
protected:
    // Runs the loop on its own thread over the whole input; the output as described messages.
    std::vector<std::string> Run(Input input, std::vector<std::uint8_t>* pBytes = nullptr) {
        // The whole scan is queued before the thread starts, so the loop finds everything waiting.
        // The input has to end with something that ends the loop, such as scan done or an error,
        // or the join below would not return.
        for (SDKMsgC* p : input.msgs)
            driver.in.PutBuffer(p);
        std::thread thread([this] { imaging::RunFilterThread(driver); });
        thread.join();
        // The thread has ended, so a zero timeout is enough: the event must already be set.
        EXPECT_EQ(WaitForSingleObject(driver.hReleased.get(), 0), WAIT_OBJECT_0);
        // Exactly one start and one stop. The marks add up over runs, so a test that calls Run
        // again clears them first.
        EXPECT_EQ(driver.runningMarks, (std::vector<bool>{true, false}));
        sent = input.bytes;
        return TakeAll(driver.out, pBytes);
    }
    static std::vector<std::uint8_t> Xor(std::vector<std::uint8_t> bytes, std::uint8_t uc) {
        for (std::uint8_t& b : bytes)
            b ^= uc;
        return bytes;
    }
    // The messages FROMKELM got, as "<message> <lParam1> <lParam2>" (a chain record as "next").
    std::vector<std::string> SourceMessages() const {
        std::vector<std::string> out;
        for (const std::string& line : journal.Starting("FROMKELM message ")) {
            unsigned uMessage = 0;
            unsigned long long a = 0, b = 0;
            // The parameters are journaled in hex and turned into signed numbers, so a word with
            // all 64 bits set reads as -1.
            if (std::sscanf(line.c_str(), "FROMKELM message %u (%llx, %llx)", &uMessage, &a, &b) != 3)
                continue;
            // The second parameter of this message is an address that changes from run to run, so
            // it is reduced to whether there is one.
            if (uMessage == KEL_DRV_SETNEXT)
                out.push_back(std::string("272 ") + (b ? "next" : "none"));
            else
                out.push_back(std::to_string(uMessage) + " " + std::to_string(static_cast<long long>(a)) +
                              " " + std::to_string(static_cast<long long>(b)));
        }
        return out;
    }

    // Built first and destroyed last: the apartment spans the driver and its manager, and the
    // journal is open before the driver exists and closes after it has gone.
    KelComApartment com;
    ScopedJournal journal;
    LoopDriver driver;
    std::vector<std::uint8_t> sent;
};

// The page as the engine's result leaves the loop through the bridge.
const std::vector<std::string> kBitonalOut = {
    "start 1",    "long 256=64",   "long 257=2000", "long 258=1", "long 259=1", "long 262=0",
    "long 277=1", "rat 282=300/1", "rat 283=300/1", "data 4096",  "data 4096",  "data 4096",
    "data 3712",  "long 1690=0",   "long 1791=0",   "done",       "next",       "scandone"};

TEST_F(PageFilterTest, FilteringOnABitonalPageRunsTheFilterProcess) {
    driver.longs["5409"] = 1;
    driver.texts["5408"] = "sharpen";
    const std::size_t mark = logcapture::Mark();
    std::vector<std::uint8_t> bytes;
    EXPECT_EQ(Run(Input::Bitonal(), &bytes), kBitonalOut);
    // One entry, the filter text: every byte XOR 1.
    EXPECT_EQ(bytes, Xor(sent, 1));
    // Op 17 carries the text of 5408 and op 18 is the run itself, with its one entry. The XOR of 1
    // on each byte is the mark that the page went through the engine.
    EXPECT_TRUE(journal.Has("process op 17 (sharpen) = 0"));
    EXPECT_TRUE(journal.Has("process op 18 (1) = 0"));
    EXPECT_EQ(driver.drains, 0);
    for (const char* psz : {"FilterPages called.", "Waiting for Scan Thread init function to complete",
                            "Waiting in start state for WINDOW_START or SCAN_DONE",
                            "got NEXTPAGE message in ScanNext state (good)", "Returning from FilterPages."})
        EXPECT_TRUE(logcapture::LoggedSince(mark, psz)) << psz;
    // The page was freed after its next page.
    EXPECT_TRUE(journal.Has("KELMDLN entry 4 (KelmPageFree"));
}

TEST_F(PageFilterTest, AGreyPageWithOnlyFilteringTakesTheSourceModule) {
    driver.longs["5409"] = 1;
    driver.texts["5408"] = "sharpen";
    Input input;
    // 100 x 30 pixels of 8 bits are 3000 bytes. Although a filter text is set, they come back
    // unchanged, because this page does not go through the engine.
    input.Start().Describe(1, 8, 100, 30).Data(3000).Done().End();
    std::vector<std::uint8_t> bytes;
    const std::vector<std::string> out = Run(std::move(input), &bytes);
    EXPECT_EQ(bytes, sent);
    EXPECT_EQ(out.back(), "scandone");
    // The page's description goes first, then the loop's record is linked, the run message sent
    // and the record taken off again. The input held no 284, and it is passed as -1, the manager's
    // answer for a tag its page does not hold.
    EXPECT_EQ(SourceMessages(),
              (std::vector<std::string>{"801 277 1", "801 258 8", "801 262 0", "801 284 -1", "801 259 1",
                                        "272 next", "30292 12816 32768", "272 none"}));
    EXPECT_FALSE(journal.Has("process op 18"));
}

TEST_F(PageFilterTest, CleanUpRunsOnPagesThatAreNotBitonalAndTurnsEngineFilteringOn) {
    struct Case {
        const char* pszWhat;
        std::int32_t lSamples, lBits;
    };
    for (const Case& c : {Case{"colour page", 3, 8}, Case{"bitonal page", 1, 1}}) {
        SCOPED_TRACE(c.pszWhat);
        // 5409 is left out, so deskew alone has to bring both kinds of page to the engine.
        driver.longs = {{"Deskew", 1}};
        Input input;
        // The data is samples x bits x 16 x 10 / 8 bytes: 480 for the colour page and 20 for the
        // bitonal one. A width of 16 fills whole bytes, so rows need no padding.
        input.Start()
            .Describe(c.lSamples, c.lBits, 16, 10)
            .Data(c.lSamples * c.lBits * 16 * 10 / 8)
            .Done()
            .End();
        std::vector<std::uint8_t> bytes;
        Run(std::move(input), &bytes);
        // The deskew component is the process's one entry.
        EXPECT_EQ(bytes, Xor(sent, 1));
        // Run compares the marks with one start and one stop and expects the event to be set by
        // its own run, so both go back to their first state before the next case.
        driver.runningMarks.clear();
        ResetEvent(driver.hReleased.get());
    }
    EXPECT_TRUE(journal.Has("deskew op 22 (1) = 0"));
    EXPECT_FALSE(journal.Has("FROMKELM message 30292"));
}

TEST_F(PageFilterTest, HeldTagsAndEventsFollowThePageAndForcedCompressionReachesTheSource) {
    driver.longs["5409"] = 1;
    Input input;
    // 259 comes twice, as 1 from the description and as 5 after 30788. The page leaves with 5
    // while the source is told 1, and 30788 itself does not leave the loop.
    input.Start().Describe(1, 8, 10, 10).Long(260, 5).Long(30788, 1).Long(259, 5);
    // The bar-code and endorser events arrive before the data but leave after it, behind the held
    // 260, so what the loop holds back keeps its own order.
    input.Add(new SDKMsgBardataReadyC).Add(new SDKMsgEndorserDataStartC).Data(100);
    input.Add(new SDKMsgTagAsciiC(4000, "label"))
        .Add(new SDKMsgEndorserDataReadyC)
        .Done()
        .Long(1690, 0)
        .End();
    EXPECT_EQ(Run(std::move(input)),
              (std::vector<std::string>{
                  "start 1", "long 256=10", "long 257=10", "long 258=8", "long 259=5", "long 262=0",
                  "long 277=1", "rat 282=300/1", "rat 283=300/1", "data 100", "long 260=5", "bardata",
                  "endorserstart", "text 4000=label", "endorserready", "done", "long 1690=0", "scandone"}));
    const std::vector<std::string> source = SourceMessages();
    EXPECT_NE(std::find(source.begin(), source.end(), "801 259 1"), source.end())
        << ::testing::PrintToString(source);
}

TEST_F(PageFilterTest, ABatchSeparatorEndsThePageWithItsHeldTags) {
    driver.longs["5409"] = 1;
    Input afterData;
    // Only 50 of the page's 100 bytes arrive before the separator. The page is not converted: in
    // place of its description and data come 30785 with 0 and an empty data message, then the held
    // 1690 and last 1448. The scan itself goes on to its next page and end.
    afterData.Start()
        .Describe(1, 8, 10, 10)
        .Long(1448, 1)
        .Long(1690, 0)
        .Data(50)
        .Error(KEL_ERR_BATCHSEP)
        .Next()
        .End();
    EXPECT_EQ(Run(std::move(afterData)),
              (std::vector<std::string>{"start 1", "long 30785=0", "data 0", "long 1690=0", "long 1448=1",
                                        "error -4464", "next", "scandone"}));

    Input inTags;
    // Before any data there is no 30785 and no empty data message. 1448 comes out as 1 although
    // this input never sent it, so the loop adds it itself.
    inTags.Start().Long(277, 1).Long(1690, 0).Error(KEL_ERR_BATCHSEP).End();
    driver.runningMarks.clear();
    EXPECT_EQ(Run(std::move(inTags)),
              (std::vector<std::string>{"start 1", "long 1690=0", "long 1448=1", "error -4464", "scandone"}));
}

TEST_F(PageFilterTest, RecognitionReportsTheCodesAfterThePage) {
    driver.longs = {{"5409", 1}, {"BarcodeEnabled", 1}};
    driver.texts = {{"5408", "sharpen"}, {"BarcodeParameters", "all"}};
    ScopedSwitch results(journal::kResultsVariable, L"Patchcode=T");
    const std::vector<std::string> out = Run(Input::Bitonal());
    std::vector<std::string> expected = kBitonalOut;
    // Position 13 is just behind the start, the eight tags and the four data messages, so the
    // codes stand between the image data and the held 1690. With only BarcodeEnabled on, the patch
    // result T still arrives as 1730 and 1735, and the bar-data event closes the group.
    expected.insert(expected.begin() + 13, {"long 1731=0", "long 1732=0", "long 1734=0", "long 1733=0",
                                            "long 1730=11", "text 1735=PATCHT", "bardata"});
    EXPECT_EQ(out, expected);
}

// Every failure ends the run with its code as the last message: the rest of the scan is drained, the page
// freed, the COM-released event set.
TEST_F(PageFilterTest, EachFailureEndsTheRunWithItsCode) {
    struct Case {
        const wchar_t* pszFail;
        bool bGrey; // the source module's path
        std::int32_t lCode;
        // Tells whether a page existed when the failure came: the bridge opens and starts before
        // the page is made, so those cases have nothing to free.
        bool bPageMade;
    };
    // Codes of the page store, the bridge and the source pass through unchanged. The bare -1 and
    // the engine's two HRESULTs, which are no codes of this kind, come out as KEL_ERR_SOFTWARE.
    const Case cases[] = {
        {L"yrdflt:29=-4515", false, -4515, false}, // the bridge cannot be opened
        {L"yrdflt:70=-4501", false, -4501, false}, // nor started
        {L"KELMDLN:3=-4500", false, -4500, false}, // the page cannot be made
        {L"KELMDLN:3=-1", false, KEL_ERR_SOFTWARE, false},
        {L"KELMDLN:7=-4512", false, -4512, true},                  // its data cannot be stored
        {L"KELMDLN:8=-4433", false, -4433, true},                  // nor the page ended
        {L"FROMKELM:29=-4515", true, -4515, true},                 // the source cannot be opened
        {L"FROMKELM:70=-4501", true, -4501, true},                 // nor started
        {L"FROMKELM:35=-4502", true, -4502, true},                 // nor run
        {L"process:18=0x80004005", false, KEL_ERR_SOFTWARE, true}, // the engine refuses the run
        {L"process:0=0x80040154", false, KEL_ERR_SOFTWARE, true},  // no engine at all
    };
    driver.longs["5409"] = 1;
    driver.texts["5408"] = "sharpen";
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::wstring(c.pszFail)));
        driver.drains = 0;
        driver.runningMarks.clear();
        ResetEvent(driver.hReleased.get());
        // The journal grows over all cases, so frees are counted as the difference to this number.
        const std::size_t uFreed = journal.Starting("KELMDLN entry 4 ").size();
        Input input;
        // The failure belongs to the first page. The second is there to be thrown away: the drain
        // has to take it up to its scan done, so that nothing of this scan is left for a later
        // run.
        input.Start().Describe(1, c.bGrey ? 8 : 1, 64, 100).Data(800).Done().Next();
        input.Start().Describe(1, 1, 64, 100).Data(800).Done().End();
        std::vector<std::string> out;
        {
            // The switch lasts for the run alone, so the checks below and the next case work
            // without a forced failure.
            ScopedSwitch fail(journal::kFailVariable, c.pszFail);
            out = Run(std::move(input));
        }
        // Calling back() on an empty vector is undefined, so the test stops here if nothing came
        // out.
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out.back(), "error " + std::to_string(c.lCode)) << ::testing::PrintToString(out);
        EXPECT_EQ(driver.drains, 1);
        EXPECT_EQ(driver.drained.back(), "scandone");
        EXPECT_EQ(journal.Starting("KELMDLN entry 4 ").size(), uFreed + (c.bPageMade ? 1 : 0));
        EXPECT_TRUE(driver.in.IsEmpty());
    }
}

TEST_F(PageFilterTest, UnexpectedMessagesAndErrorsOfTheScanEndTheRun) {
    struct Case {
        const char* pszWhat;
        Input input;
        std::vector<std::string> out;
        int iDrains;
    };
    // The last column is 1 where a misplaced message leaves the rest of the scan in the queue, and
    // 0 where the message that ended the run was itself the scan's end or error. A window start
    // whose page fails is not passed on, and a tag or next page in the start state is dropped
    // without an error.
    Case cases[] = {
        {"data in the start state", Input().Data(10).Done().End(), {"error -4433"}, 1},
        {"window done in the start state", Input().Done().End(), {"error -4433"}, 1},
        {"window start in the tags state", Input().Start().Start().End(), {"error -4433"}, 1},
        {"scan done in the data state", Input().Start().Data(10).End(), {"error -4433"}, 0},
        {"an error of the scan", Input().Start().Long(277, 1).Error(-4707), {"error -4707"}, 0},
        {"a scan without pages", Input().Long(1300, 3).End(), {"scandone"}, 0},
        {"a next page before any page", Input().Next().End(), {"scandone"}, 0},
    };
    // Not const, because the input is moved into Run: its messages can be used just once.
    for (Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        driver.drains = 0;
        driver.runningMarks.clear();
        ResetEvent(driver.hReleased.get());
        EXPECT_EQ(Run(std::move(c.input)), c.out);
        EXPECT_EQ(driver.drains, c.iDrains);
        EXPECT_TRUE(driver.in.IsEmpty());
    }
}

TEST_F(PageFilterTest, TheInitialisationEventIsWaitedFor) {
    // Run is of no use here, as it would join a thread that is still waiting. The scan done is
    // already queued, so without the wait the loop would finish and set the released event, and
    // the 200 ms would not time out.
    ResetEvent(driver.hInit.get());
    Input input;
    for (SDKMsgC* p : input.End().msgs)
        driver.in.PutBuffer(p);
    std::thread thread([this] { imaging::RunFilterThread(driver); });
    EXPECT_EQ(WaitForSingleObject(driver.hReleased.get(), 200), static_cast<DWORD>(WAIT_TIMEOUT));
    SetEvent(driver.hInit.get());
    thread.join();
    EXPECT_EQ(TakeAll(driver.out), (std::vector<std::string>{"scandone"}));
}

TEST_F(PageFilterTest, APassThroughLoopPassesEveryMessageOfAPage) {
    struct Case {
        const char* pszWhat;
        void (*pfnLoop)(KelPageFilterDriverI&);
        const char* pszLine;
    };
    for (const Case& c :
         {Case{"additional", &imaging::CustomFilterPages, "Extra thread got longtag 256 set to 64"},
          Case{"post", &imaging::PostFilterPages, "Post thread got rattag 282 set to 300/1"}}) {
        SCOPED_TRACE(c.pszWhat);
        const std::size_t mark = logcapture::Mark();
        Input input = Input::Bitonal();
        std::vector<std::string> expected;
        for (SDKMsgC* p : input.msgs) {
            // Described before it is put in, because the queue owns the message afterwards and the
            // loop takes it from there.
            expected.push_back(Describe(*p));
            driver.in.PutBuffer(p);
        }
        // The loop runs on the test's own thread, so when the call returns its output is complete.
        c.pfnLoop(driver);
        EXPECT_EQ(TakeAll(driver.out), expected);
        EXPECT_TRUE(logcapture::LoggedSince(mark, c.pszLine));

        Input cut;
        for (SDKMsgC* p : cut.Start().Data(10).Next().End().msgs)
            driver.in.PutBuffer(p);
        c.pfnLoop(driver);
        // The unexpected next page ends the loop, which says why.
        EXPECT_EQ(TakeAll(driver.out), (std::vector<std::string>{"start 1", "data 10", "error -4433"}));
        // The loop stopped at the next page and did not drain, so the scan done is still queued;
        // left there, it would be the first message of the next case.
        TakeAll(driver.in);
    }
}

TEST_F(PageFilterTest, FromKelmFeedsAStoredPageIntoAQueue) {
    EXPECT_EQ(imaging::FromKelm(0, &driver.out), KEL_ERR_NOPAGE);
    std::uint32_t dwPage = 0;
    // Asserted, since everything below works on this page number.
    ASSERT_EQ(toolkit::PageNew(&dwPage), 0);
    toolkit::PageSet(dwPage, 277, 1);
    toolkit::PageSet(dwPage, 258, 8);
    toolkit::PageSet(dwPage, 256, 100);
    toolkit::PageSet(dwPage, 257, 90);
    std::vector<std::uint8_t> bytes(9000);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 13);
    // 100 x 90 pixels of 8 bits are 9000 bytes, which leave as 4096, 4096 and 808. The page has to
    // be ended before it is fed to the source.
    toolkit::PageAppend(dwPage, bytes.data(), static_cast<std::int32_t>(bytes.size()));
    toolkit::PageEnd(dwPage);
    std::vector<std::uint8_t> out;
    EXPECT_EQ(imaging::FromKelm(dwPage, &driver.out), 0);
    EXPECT_EQ(TakeAll(driver.out, &out),
              (std::vector<std::string>{"start 1", "long 256=100", "long 257=90", "long 258=8", "long 277=1",
                                        "data 4096", "data 4096", "data 808", "done", "next", "scandone"}));
    EXPECT_EQ(out, bytes);
    const std::vector<std::string> source = SourceMessages();
    // Here the record is linked before the first tag goes to the source, unlike in the page loop,
    // where the description comes first; both take it off at the end.
    EXPECT_EQ(source, (std::vector<std::string>{"272 next", "801 1894 0", "30292 12816 32768", "272 none"}));
    {
        ScopedSwitch fail(journal::kFailVariable, L"FROMKELM:70=-4501");
        // A source that cannot start leaves the queue empty, not even a window start. The page
        // stays the caller's after success and failure alike, so it is freed once at the end.
        EXPECT_EQ(imaging::FromKelm(dwPage, &driver.out), -4501);
        EXPECT_TRUE(driver.out.IsEmpty());
    }
    toolkit::PageFree(dwPage);
}

} // namespace
