// Single stages between two queues of their own, on their thread, with a small driver double.
#include "filters/chain_fixture.h"

namespace chaintest {
namespace {

class StageDriver : public KelFilterDriverI {
public:
    SDKScanQueueC& FilterScanQueue() override { return scan; }
    CLockManager& FilterLockManager() override { return lock; }
    void RunFilterThread(void*) override {}
    bool FilterPagesMayBeDeleted() override { return bMayDelete; }

    SDKScanQueueC scan;
    CLockManager lock;
    bool bMayDelete = true;
};

// Runs the stage over the script, which ends the stage, and describes what it wrote.
Received RunStage(CFilter& stage, Script& script) {
    SDKQueueC in, out;
    stage.SetInputQueue(&in);
    stage.SetOutputQueue(&out);
    script.FeedInto(in, std::atomic<bool>{true});
    stage.StartThread();
    stage.WaitThread();
    Received r;
    while (!out.IsEmpty()) {
        SDKMsgPtr msg(out.GetBuffer(SDK_QUEUE_NO_TIMEOUT, nullptr, 0));
        if (const SDKMsgDataBaseC* pData = AsDataMsg(msg.get())) {
            if (r.items.empty() || r.items.back() != "D") {
                r.items.push_back("D");
                r.data.emplace_back();
            }
            r.data.back().insert(r.data.back().end(), pData->GetBuffer(),
                                 pData->GetBuffer() + pData->GetByteCount());
            continue;
        }
        r.items.push_back(Describe(*msg));
    }
    return r;
}

TEST(InvertStage, InvertsOnlyUncompressedData) {
    struct Case {
        const char* pszName;
        std::int32_t lCompression; // 0: no compression tag
        bool bInverted;
    };
    const std::vector<std::uint8_t> bytes = {0x00, 0x0F, 0xA5, 0xFF};
    for (const Case& c : {Case{"uncompressed", 1, true}, Case{"JPEG", 6, false}, Case{"no tag", 0, false}}) {
        SCOPED_TRACE(c.pszName);
        CInvertFilter stage;
        Script s;
        s.Start();
        if (c.lCompression) s.Long(259, c.lCompression);
        s.Data(bytes).Done().ScanDone();
        const Received r = RunStage(stage, s);
        ASSERT_EQ(r.data.size(), 1u);
        const std::vector<std::uint8_t> inverted = {0xFF, 0xF0, 0x5A, 0x00};
        EXPECT_EQ(r.data[0], c.bInverted ? inverted : bytes);
        EXPECT_EQ(r.items.back(), "SD");
    }
}

// Its window start has just reset the output description, so every page with a compression tag is converted.
TEST(CompressionStage, ConvertsAPageThatAlreadyHasTheTargetCompression) {
    StageDriver driver;
    CCompressionFilter stage(&driver, 1);
    const std::vector<std::uint8_t> bytes(40, 0x3C);
    Script s;
    s.Start().Long(256, 8).Long(257, 5).Long(277, 1).Long(258, 8).Long(259, 1).Long(262, 1).Long(284, 1);
    s.Data(bytes).Done().ScanDone();
    const Received r = RunStage(stage, s);
    EXPECT_EQ(r.items, Words({"WS",     "L256=8",   "L257=5",   "L277=1", "L258=8", "L259=1", "L262=1",
                              "L284=1", "L277=1",   "L258=8",   "L262=1", "L284=1", "L259=1", "L256=8",
                              "L257=5", "R282=1/1", "R283=1/1", "D",      "WD",     "SD"}));
    ASSERT_EQ(r.data.size(), 1u);
    EXPECT_EQ(r.data[0], bytes);
}

// With blank deletion off a page flows on as it comes: its messages leave before its window done arrives,
// and a stray 5925 neither drops it nor gives a scan-ahead page back.
TEST(BlankPageStage, PassesAPageThatCannotBeDeletedOnAtOnce) {
    StageDriver driver;
    driver.bMayDelete = false;
    driver.scan.SetScanAheadPages(3);
    CDeleteBlankPageFilter stage(&driver);
    SDKQueueC in, out;
    stage.SetInputQueue(&in);
    stage.SetOutputQueue(&out);
    stage.StartThread();
    auto take = [&out] {
        // Generous: a stage that holds the page never delivers before the window done is fed.
        SDKMsgPtr msg(out.GetBuffer(10000, nullptr, 0));
        return msg ? Describe(*msg) : std::string("none");
    };
    in.PutBuffer(new SDKMsgWindowStartC(1));
    in.PutBuffer(new SDKMsgTagLongC(256, 8));
    in.PutBuffer(new SDKMsgTagLongC(5925, 1));
    EXPECT_EQ(take(), "WS");
    EXPECT_EQ(take(), "L256=8");
    EXPECT_EQ(take(), "L5925=1");
    in.PutBuffer(new SDKMsgWindowDoneC);
    in.PutBuffer(new SDKMsgNextPageC);
    in.PutBuffer(new SDKMsgScanDoneC);
    stage.WaitThread();
    std::vector<std::string> rest;
    while (!out.IsEmpty())
        rest.push_back(Describe(*SDKMsgPtr(out.GetBuffer(SDK_QUEUE_NO_TIMEOUT, nullptr, 0))));
    EXPECT_EQ(rest, Words({"WD", "NP", "SD"}));
    EXPECT_EQ(driver.scan.GetPagesScannedAhead(), 0) << "no page was given back";
}

} // namespace
} // namespace chaintest
