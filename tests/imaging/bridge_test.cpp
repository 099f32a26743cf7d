// The module bridge: the driver messages of a module chain become pipeline messages on its queue.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "base/entry.h"
#include "device/log_capture.h"
#include "imaging/filtmini.h"
#include "imaging/imaging_fixture.h"
#include "imaging/imagingdefs.h"

namespace {

using imagingtest::ScopedJournal;
using imagingtest::TakeAll;

// The handle is 0 in every call, so the bridge cannot use it to tell one chain from another.
KelResult Send(std::uint32_t dwMessage, KelWord lParam1 = 0, KelWord lParam2 = 0) {
    return FiltMiniCallback(0, dwMessage, lParam1, lParam2);
}

class BridgeTest : public ::testing::Test {
protected:
    // The start record goes in by address and later messages reach its queue without naming it, so
    // the bridge remembers the chain between calls. TearDown has to end it, or the next test would
    // begin with a chain whose queue is gone.
    void SetUp() override { Send(KEL_DRV_SDRIVER, 0, reinterpret_cast<KelWord>(&start)); }
    void TearDown() override { Send(KEL_DRV_EDRIVER); }

    // The record points to this queue. Both are members, so they still exist when TearDown sends
    // the end of the chain.
    SDKQueueC queue;
    FiltMiniStart start{0, &queue};
};

TEST_F(BridgeTest, DataGoesInBlocksOf4096) {
    std::vector<std::uint8_t> bytes(10000);
    std::iota(bytes.begin(), bytes.end(), 0);
    // The mark is set after SetUp's start, so the only start line found below is the one from the
    // restart.
    const std::size_t mark = logcapture::Mark();
    // A restart of the chain logs its start first.
    Send(KEL_DRV_SDRIVER, 0, reinterpret_cast<KelWord>(&start));
    EXPECT_EQ(Send(KEL_DRV_DATA, 10000, reinterpret_cast<KelWord>(bytes.data())), 0);
    std::vector<std::uint8_t> out;
    // 10000 bytes are 4096 + 4096 + 1808: the last block is sent with what is left and is not
    // filled up.
    EXPECT_EQ(TakeAll(queue, &out), (std::vector<std::string>{"data 4096", "data 4096", "data 1808"}));
    EXPECT_EQ(out, bytes);
    std::vector<std::string> lines;
    for (const std::string& line : logcapture::Since(mark))
        if (line.find("FiltMini") != std::string::npos) lines.push_back(line);
    // Five lines are needed: the start, the data call and one for each of the three blocks. The
    // check stops the test before lines are read by index.
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0].rfind("FiltMini::KEL_DRV_SDRIVER", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("FiltMini::KEL_DRV_DATA", 0), 0u) << lines[1];
    for (int i = 2; i < 4; ++i)
        EXPECT_EQ(lines[i].rfind("FINDME3: FiltMini Put 4096 Bytes On Queue (", 0), 0u) << lines[i];
    EXPECT_EQ(lines[4].rfind("FINDME3: FiltMini Put 1808 Bytes On Queue (", 0), 0u) << lines[4];
}

TEST_F(BridgeTest, EachDriverMessageBecomesItsPipelineMessage) {
    const std::int32_t pair[2] = {300, 1};
    struct Case {
        std::uint32_t dwMessage;
        KelWord lParam1, lParam2;
        std::vector<std::string> out;
    };
    // An empty text still makes its message, but a null rational makes none. The answer is 0 in
    // every case, so the sender is not told whether a message was made.
    const Case cases[] = {
        {KEL_TAG_SET_LONG, 277, 3, {"long 277=3"}},
        {KEL_TAG_SET_ASCII, 1735, reinterpret_cast<KelWord>("PATCHT"), {"text 1735=PATCHT"}},
        {KEL_TAG_SET_ASCII, 1735, reinterpret_cast<KelWord>(""), {"text 1735="}},
        {KEL_TAG_SET_RATIONAL, 282, reinterpret_cast<KelWord>(pair), {"rat 282=300/1"}},
        {KEL_TAG_SET_RATIONAL, 282, 0, {}},
        {KEL_DRV_NZONE, 0, 0, {"start 1"}},
        {KEL_DRV_NEXTPAGE, 0, 0, {"next"}},
        {KEL_DRV_BARDATAREADY, 0, 0, {"bardata"}},
        {KEL_DRV_ENDORSER_DATA_START, 0, 0, {"endorserstart"}},
        {KEL_DRV_ENDORSER_DATA_READY, 0, 0, {"endorserready"}},
        {KEL_DRV_DATA, 0, reinterpret_cast<KelWord>(pair), {}},
        // A data call without its bytes makes nothing.
        {KEL_DRV_DATA, 100, 0, {}},
        {KEL_DRV_EPAGE, 0, 0, {}},
        {KEL_DRV_EZONE, 0, 0, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Send(c.dwMessage, c.lParam1, c.lParam2), 0) << c.dwMessage;
        // The queue is emptied after each case, so a message left by one case cannot be counted
        // for the next.
        EXPECT_EQ(TakeAll(queue), c.out) << c.dwMessage;
    }
}

TEST_F(BridgeTest, SomeMessagesAnswerAtOnceAndTheRestGetTheDefaultProcessing) {
    ScopedJournal journal;
    HINSTANCE hInstance = nullptr;
    // The answer comes back through the second parameter, which holds the address of an instance
    // handle.
    EXPECT_EQ(Send(KEL_DRV_GET_STRING_EX, 0, reinterpret_cast<KelWord>(&hInstance)), 0);
    EXPECT_EQ(hInstance, GetKelModuleInstance());
    for (std::uint32_t dwMessage : {1177u, 1280u, 1281u, 1282u})
        EXPECT_EQ(Send(dwMessage), 0) << dwMessage;
    // Checked before the tag message is sent, which shows that none of the five messages above
    // reached the default processing.
    EXPECT_FALSE(journal.Has("yrdflt ordinal 23 ("));
    Send(KEL_TAG_SET_LONG, 256, 64);
    EXPECT_EQ(journal.Starting("yrdflt ordinal 23 (").size(), 1u);
    TakeAll(queue);
}

// Without a start record, or after its instance was closed, nothing is made; the default processing still
// runs.
TEST(Bridge, WithoutAChainItMakesNoMessage) {
    SDKQueueC queue;
    FiltMiniStart start{0, &queue};
    ScopedJournal journal;
    // Ends any chain left from before, since the bridge keeps it between calls. This message and
    // the next both go on to the default processing, hence the count of 2.
    Send(KEL_DRV_EDRIVER);
    EXPECT_EQ(Send(KEL_DRV_BARDATAREADY), 0);
    EXPECT_EQ(journal.Starting("yrdflt ordinal 23 (").size(), 2u);
    Send(KEL_DRV_SDRIVER, 0, reinterpret_cast<KelWord>(&start));
    Send(KEL_DRV_EDRIVER);
    Send(KEL_TAG_SET_LONG, 256, 64);
    EXPECT_TRUE(queue.IsEmpty());
}

// Opened by its entry and started through the default-services library, as the page filtering does.
TEST(Bridge, TheToolkitStartsItWithTheStartRecord) {
    SDKQueueC queue;
    FiltMiniStart start{0, &queue};
    DriverChainEntry record{};
    ASSERT_EQ(toolkit::OpenModule(&FiltMiniCallback, &record), 0);
    ASSERT_EQ(toolkit::StartModule(&record, 0, reinterpret_cast<KelWord>(&start)), 0);
    record.pfnEntry(record.hHandle, KEL_DRV_NZONE, 0, 0);
    // Closing the module must end the chain as KEL_DRV_EDRIVER does: the KEL_DRV_NZONE sent
    // afterwards adds no second "start 1" to the queue.
    toolkit::CloseModule(&record);
    record.pfnEntry = &FiltMiniCallback;
    Send(KEL_DRV_NZONE);
    EXPECT_EQ(TakeAll(queue), (std::vector<std::string>{"start 1"}));
}

} // namespace
