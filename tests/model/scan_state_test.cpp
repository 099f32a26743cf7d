// The scan through the driver's host-side calls: the scan thread, the state machine and the model's hooks
// on a scanner double that answers the vendor command records.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "model/scan_device.h"

namespace scantest {
namespace {

constexpr std::uint16_t kChunk = 32768;

struct Page {
    std::map<std::uint16_t, std::int32_t> tags;
    std::vector<std::uint8_t> bytes;
};

// A host's page loop, straight on the driver: page start, forward, data calls until the end of zone.
class ScanStateTest : public ScanSettingsTest {
protected:
    ScanDriver* Driver() { return static_cast<ScanDriver*>(driver.get()); }

    void SetUp() override {
        ScanSettingsTest::SetUp();
        driver = std::make_unique<ScanDriver>();
        Driver()->m_DeviceFeatures.dwFlags = 0x0B;
        Driver()->Start();
        Driver()->m_pSelectedInterface = std::make_shared<MappingInterface>();
        Driver()->SetHandleBlock(nullptr);
        Driver()->TagSetLong(1300, 0, 3);
    }
    void TearDown() override {
        Driver()->ScanAheadClearInternal();
        EXPECT_EQ(Driver()->GetScanState(), 0);
        EXPECT_FALSE(Driver()->IsScanInProgress());
    }

    // The result of a call as the dispatcher reports it: 0 or the thrown code.
    template <class F> int Code(F f) {
        try {
            f();
            return 0;
        } catch (int i) {
            return i;
        }
    }

    // One page, or the code that ended the page request.
    int ReadPage(Page& page, std::uint16_t wChunk = kChunk) {
        if (int c = Code([&] { Driver()->StartPage(1); })) return c;
        Driver()->SetChain({&RecordTags, 0, reinterpret_cast<KelWord>(&page), 0});
        std::vector<std::uint8_t> buffer(wChunk);
        for (;;) {
            KelResult r = 0;
            int c = Code([&] { r = Driver()->PutData(reinterpret_cast<KelWord>(buffer.data()), wChunk, 0); });
            if (c == KEL_ERR_ENDZONE) break;
            if (c) return c;
            page.bytes.insert(page.bytes.end(), buffer.begin(), buffer.begin() + r);
        }
        Driver()->SetChain({});
        return 0;
    }

    static KelResult KEL_CALLBACK RecordTags(KelWord hHandle, std::uint32_t dwMessage, KelWord lParam1,
                                             KelWord) {
        auto* page = reinterpret_cast<Page*>(hHandle);
        if (dwMessage == KEL_TAG_SET_LONG) page->tags[static_cast<std::uint16_t>(lParam1)] = 1;
        return 0;
    }

    // 1-bit pages reach the host inverted: the engine's 1 is white, the host's 1 black.
    void ExpectPattern(const Page& page, int iSheet, int iSide, std::uint32_t cb) {
        ASSERT_EQ(page.bytes.size(), cb) << "sheet " << iSheet << " side " << iSide;
        const std::uint8_t ucFlip = Driver()->lBits == 1 ? 0xFF : 0;
        for (std::uint32_t i = 0; i < cb; ++i)
            if (page.bytes[i] != (PatternByte(iSheet, iSide, i) ^ ucFlip)) {
                ADD_FAILURE() << "sheet " << iSheet << " side " << iSide << " byte " << i;
                return;
            }
    }
};

TEST_F(ScanStateTest, TwoSheetsSimplexThenNoPage) {
    for (int iSheet = 0; iSheet < 2; ++iSheet) {
        Page page;
        ASSERT_EQ(ReadPage(page), 0) << iSheet;
        ExpectPattern(page, iSheet, 0, Driver()->SideBytes());
        for (std::uint16_t wTag : {256, 257, 277, 282, 258, 262, 1690, 1791})
            EXPECT_TRUE(page.tags.count(wTag) || wTag == 282) << wTag;
    }
    Page none;
    EXPECT_EQ(ReadPage(none), KEL_ERR_NOPAGE);
    EXPECT_EQ(Code([&] { Driver()->EStack(nullptr, KEL_DRV_ESTACK, 0, 0); }), 0);
    EXPECT_EQ(Driver()->SheetsTaken(), 2);
}

TEST_F(ScanStateTest, DuplexGivesFrontAndBack) {
    Driver()->bDuplex = true;
    Driver()->TagSetLong(1300, 0, 4);
    Page front, back;
    ASSERT_EQ(ReadPage(front), 0);
    ASSERT_EQ(ReadPage(back), 0);
    ExpectPattern(front, 0, 0, Driver()->SideBytes());
    ExpectPattern(back, 0, 1, Driver()->SideBytes());
    EXPECT_EQ(Driver()->TagGetLongNE(1791, 0, -7), -7); // forwarded only
}

TEST_F(ScanStateTest, DataCallsSpanMessagesAndStopAtTheWindowEnd) {
    // 49152 bytes: a 32768-byte and a 16384-byte message.
    Driver()->lWidth = 8 * 768;
    Driver()->lLength = 64;
    ASSERT_EQ(Code([&] { Driver()->StartPage(1); }), 0);
    std::vector<std::uint8_t> buffer(40000);
    KelResult r = 0;
    EXPECT_EQ(Code([&] { r = Driver()->PutData(reinterpret_cast<KelWord>(buffer.data()), 0, 0); }), 0);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(Code([&] { r = Driver()->PutData(reinterpret_cast<KelWord>(buffer.data()), 40000, 0); }), 0);
    EXPECT_EQ(r, 40000);
    EXPECT_EQ(Code([&] { r = Driver()->PutData(reinterpret_cast<KelWord>(buffer.data()), 40000, 0); }), 0);
    EXPECT_EQ(r, 9152);
    EXPECT_EQ(buffer[9151], PatternByte(0, 0, 49151) ^ 0xFF);
    EXPECT_EQ(Code([&] { Driver()->PutData(reinterpret_cast<KelWord>(buffer.data()), 40000, 0); }),
              KEL_ERR_ENDZONE);
    EXPECT_EQ(Code([&] { Driver()->PutData(0, 10, 0); }), KEL_ERR_ENDZONE);
}

TEST_F(ScanStateTest, NullBufferIsRefusedAndForwardOutOfPlaceIsASoftwareError) {
    EXPECT_EQ(Code([&] { Driver()->Forward(0); }), KEL_ERR_SOFTWARE);
    ASSERT_EQ(Code([&] { Driver()->StartPage(1); }), 0);
    EXPECT_EQ(Code([&] { Driver()->PutData(0, 100, 0); }), KEL_ERR_BADPARAM);
}

struct FaultCase {
    const char* pszName;
    int iSheet;
    std::uint32_t dwAfter;
    std::uint32_t dwEngine;
    int iExpected;
    int iPagesBefore;
};

class ScanFaultTest : public ScanStateTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ScanFaultTest, PagesBeforeTheFaultArriveWholeAndTheFaultIsReported) {
    const FaultCase& c = GetParam();
    Driver()->iSheets = 4;
    Driver()->fault = {c.iSheet, c.dwAfter, c.dwEngine, true};
    int iCode = 0, iPages = 0;
    for (int i = 0; i < 5 && iCode == 0; ++i) {
        Page page;
        iCode = ReadPage(page);
        if (iCode == 0) {
            ExpectPattern(page, i, 0, Driver()->SideBytes());
            ++iPages;
        }
    }
    EXPECT_EQ(iCode, c.iExpected);
    EXPECT_EQ(iPages, c.iPagesBefore);
    EXPECT_EQ(Code([&] { Driver()->EStack(nullptr, KEL_DRV_ESTACK, 0, 0); }), 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, ScanFaultTest,
                         ::testing::Values(FaultCase{"JamBeforeSheet2", 1, 0, 2028, -4707, 1},
                                           FaultCase{"JamInsideSheet2", 1, 5000, 2028, -4707, 1},
                                           FaultCase{"DoubleFeedFirst", 0, 0, 2011, -4430, 0},
                                           FaultCase{"EmptyFeederAfterFour", -1, 0, 0, KEL_ERR_NOPAGE, 4}),
                         [](const auto& info) { return std::string(info.param.pszName); });

TEST_F(ScanStateTest, PrematureEndOfPageCancelsAndCountsTheDrainedPage) {
    Driver()->iSheets = 3;
    Driver()->TagSetLong(1293, 0, 1);
    ASSERT_EQ(Code([&] { Driver()->StartPage(1); }), 0);
    std::vector<std::uint8_t> buffer(100);
    ASSERT_EQ(Code([&] { Driver()->PutData(reinterpret_cast<KelWord>(buffer.data()), 100, 0); }), 0);
    EXPECT_EQ(Code([&] { Driver()->EStack(nullptr, KEL_DRV_EPAGE, 0, 0); }), 0);
    EXPECT_EQ(Driver()->GetScanState(), 0);
    EXPECT_GE(Driver()->cancels, 1);
    const std::int32_t lDrained = Driver()->ScanAheadClear();
    EXPECT_GE(lDrained, 1);
    EXPECT_EQ(Driver()->ScanAheadClear(), 0);
    EXPECT_EQ(lDrained, Driver()->SheetsTaken());
}

} // namespace
} // namespace scantest
