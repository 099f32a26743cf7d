// The scan through the driver's host-side calls: the scan thread, the state machine and the model's hooks
// on a scanner double that answers the vendor command records.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "model/scan_device.h"

namespace scantest {
namespace {

// Plays the host against the driver: requests pages, pulls their data in calls until the
// end-of-zone code, and compares the bytes with the pattern the scanner double generates for that
// sheet and side. Most tests go through ReadPage and ExpectPattern; the ones about call order or
// partial reads drive StartPage, PutData and EStack directly. Geometry, feeder size and faults are
// fields of the double, set before the first StartPage so that the scan sees them from its first
// read. The two parameterized suites then inject engine faults and host stops, and the matrix also
// balances pages received and drained against the sides the double delivered.
constexpr std::uint16_t kChunk = 32768;

struct Page {
    // A set of the tags seen rather than their values: RecordTags stores 1 for each, so only
    // count() means anything here.
    std::map<std::uint16_t, std::int32_t> tags;
    std::vector<std::uint8_t> bytes;
};

// A host's page loop, straight on the driver: page start, forward, data calls until the end of zone.
class ScanStateTest : public ScanSettingsTest {
protected:
    // Valid once SetUp has put a ScanDriver into the fixture's pointer; the cast is unchecked.
    ScanDriver* Driver() { return static_cast<ScanDriver*>(driver.get()); }

    void SetUp() override {
        ScanSettingsTest::SetUp();
        driver = std::make_unique<ScanDriver>();
        // Start comes first, because ReadyForFeederScans replaces the features, interface and scan
        // type of a driver that has already started.
        Driver()->Start();
        Driver()->ReadyForFeederScans();
    }
    // Runs after failed tests too, so a test that stops halfway still has its scan drained and
    // checked for idleness.
    void TearDown() override { Driver()->ExpectIdleAfterDrain(); }

    // One page, or the code that ended the page request.
    int ReadPage(Page& page, std::uint16_t wChunk = kChunk) {
        if (int c = Code([&] { Driver()->StartPage(1); })) return c;
        // Hooked in after StartPage has succeeded, so the recorder gets only the tag messages sent
        // during the data calls.
        Driver()->SetChain({&RecordTags, 0, reinterpret_cast<KelWord>(&page), 0});
        std::vector<std::uint8_t> buffer(wChunk);
        for (;;) {
            KelResult r = 0;
            int c = Code([&] { r = Driver()->PutData(reinterpret_cast<KelWord>(buffer.data()), wChunk, 0); });
            // The end of a page arrives as a thrown code, not as a count of 0, so a short or empty
            // result just leads to another call. Any other code is handed to the caller, and
            // page.bytes keeps what came before it.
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
        // Tags sent as rationals are not recorded, which is why the simplex test does not insist
        // on 282.
        if (dwMessage == KEL_TAG_SET_LONG) page->tags[static_cast<std::uint16_t>(lParam1)] = 1;
        return 0;
    }

    // 1-bit pages reach the host inverted: the engine's 1 is white, the host's 1 black.
    void ExpectPattern(const Page& page, int iSheet, int iSide, std::uint32_t cb) {
        ASSERT_EQ(page.bytes.size(), cb) << "sheet " << iSheet << " side " << iSide;
        // For sheet 1, side 0, byte 0 the pattern is 29, so a 1-bit page must hold 29 ^ 0xFF = 226
        // and an 8-bit page 29 itself.
        const std::uint8_t ucFlip = Driver()->lBits == 1 ? 0xFF : 0;
        for (std::uint32_t i = 0; i < cb; ++i)
            if (page.bytes[i] != (PatternByte(iSheet, iSide, i) ^ ucFlip)) {
                // Only the first wrong byte is reported. The value side 1 would have there is
                // printed as well, so that swapped sides can be told from damaged data.
                ADD_FAILURE() << "sheet " << iSheet << " side " << iSide << " byte " << i << ": "
                              << int(page.bytes[i]) << " against "
                              << int(PatternByte(iSheet, iSide, i) ^ ucFlip)
                              << ", side 1: " << int(PatternByte(iSheet, 1, i) ^ ucFlip);
                return;
            }
    }
};

TEST_F(ScanStateTest, TwoSheetsSimplexThenNoPage) {
    for (int iSheet = 0; iSheet < 2; ++iSheet) {
        // From the second page on the reads end by a throw: the page loop takes either form.
        Driver()->bReadEndThrown = iSheet == 1;
        Page page;
        ASSERT_EQ(ReadPage(page), 0) << iSheet;
        // With the default geometry a side is 64 rows of 310 bytes, 19840 in all, which fits in
        // one engine read.
        ExpectPattern(page, iSheet, 0, Driver()->SideBytes());
        for (std::uint16_t wTag : {256, 257, 277, 282, 258, 262, 1690, 1791})
            EXPECT_TRUE(page.tags.count(wTag) || wTag == 282) << wTag;
    }
    Page none;
    EXPECT_EQ(ReadPage(none), KEL_ERR_NOPAGE);
    EXPECT_EQ(Code([&] { Driver()->EStack(nullptr, KEL_DRV_ESTACK, 0, 0); }), 0);
    EXPECT_EQ(Driver()->SheetsTaken(), 2);
}

TEST_F(ScanStateTest, AFailedRemoteReleaseStillGivesTheLocalLockBack) {
    Driver()->bLockReleaseFails = true;
    // Taken before the first page, so that a lock left over from the scan shows up as a higher
    // count at the end.
    const auto lBefore = Driver()->GetLockCount();
    Page page;
    ASSERT_EQ(ReadPage(page), 0);
    EXPECT_EQ(Code([&] { Driver()->EStack(nullptr, KEL_DRV_ESTACK, 0, 0); }), 0);
    EXPECT_EQ(Driver()->GetLockCount(), lBefore);
}

TEST_F(ScanStateTest, DuplexGivesFrontAndBack) {
    Driver()->bDuplex = true;
    Driver()->m_ScanType.SetLong(0, 4);
    // The -1 is the fallback result, so this also proves that the duplex setting was really
    // stored.
    ASSERT_EQ(Driver()->TagGetLongNE(1300, 0, -1), 4);
    Page front, back;
    ASSERT_EQ(ReadPage(front), 0);
    ASSERT_EQ(ReadPage(back), 0);
    // Both pages come from sheet 0; the back's pattern is shifted by 101, so a repeated front
    // would fail at byte 0.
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
    // A request for 0 bytes succeeds and must not use up data: the next call still gets its full
    // 40000.
    EXPECT_EQ(Code([&] { r = Driver()->PutData(reinterpret_cast<KelWord>(buffer.data()), 0, 0); }), 0);
    EXPECT_EQ(r, 0);
    // Takes the whole first message and 7232 bytes of the second, which leaves 16384 - 7232 = 9152
    // for the next call.
    EXPECT_EQ(Code([&] { r = Driver()->PutData(reinterpret_cast<KelWord>(buffer.data()), 40000, 0); }), 0);
    EXPECT_EQ(r, 40000);
    EXPECT_EQ(Code([&] { r = Driver()->PutData(reinterpret_cast<KelWord>(buffer.data()), 40000, 0); }), 0);
    EXPECT_EQ(r, 9152);
    // Index 9151 of the second call is byte 40000 + 9151 = 49151, the last of the side.
    EXPECT_EQ(buffer[9151], PatternByte(0, 0, 49151) ^ 0xFF);
    EXPECT_EQ(Code([&] { Driver()->PutData(reinterpret_cast<KelWord>(buffer.data()), 40000, 0); }),
              KEL_ERR_ENDZONE);
    // Once the page is used up the end of zone wins over the null buffer; the next test shows the
    // same null refused while data is left.
    EXPECT_EQ(Code([&] { Driver()->PutData(0, 10, 0); }), KEL_ERR_ENDZONE);
}

TEST_F(ScanStateTest, NullBufferIsRefusedAndForwardOutOfPlaceIsASoftwareError) {
    EXPECT_EQ(Code([&] { Driver()->Forward(0); }), KEL_ERR_SOFTWARE);
    ASSERT_EQ(Code([&] { Driver()->StartPage(1); }), 0);
    EXPECT_EQ(Code([&] { Driver()->PutData(0, 100, 0); }), KEL_ERR_BADPARAM);
}

TEST_F(ScanStateTest, AReadResultBeyondOneReadEndsTheScanWithNothingHandedOut) {
    // The double hands out at most 32768 bytes a read, so the first claim is one byte too many and
    // the last is -1 as an unsigned number.
    for (std::uint32_t dwClaim : {32769u, 65535u, 0xFFFFFFFFu}) {
        Driver()->dwClaimedBytes = dwClaim;
        Page page;
        EXPECT_EQ(ReadPage(page), KEL_ERR_SOFTWARE) << dwClaim;
        EXPECT_TRUE(page.bytes.empty());
        // The failed scan must still close without an error, as the next claim runs on the same
        // driver.
        EXPECT_EQ(Code([&] { Driver()->EStack(nullptr, KEL_DRV_ESTACK, 0, 0); }), 0);
    }
}

TEST_F(ScanStateTest, GrayPagesAskedUncompressedCarryTheConversion) {
    Driver()->lBits = 8;
    // 600 bytes a row make 38400 a side, so the page spans two reads, of 32768 and 5632 bytes.
    Driver()->lWidth = 600;
    ASSERT_EQ(Driver()->m_Compression.GetLong(0), 1);
    Page page;
    ASSERT_EQ(ReadPage(page), 0);
    EXPECT_EQ(page.tags.count(1796), 1u);
    EXPECT_EQ(page.tags.count(259), 1u);
    ExpectPattern(page, 0, 0, Driver()->SideBytes());
}

// The sheet is 0-based, so "Sheet2" in a name is iSheet 1. The engine's code goes in and the
// adapter's mapped code is expected back: 2028 becomes -4707, 2011 becomes -4430. A dwEngine of 0
// means no fault.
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
    // One request more than the four sheets, so that the case without a fault gets to the empty
    // feeder's code.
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
    Driver()->m_ScanAhead.SetLong(0, 1);
    ASSERT_EQ(Code([&] { Driver()->StartPage(1); }), 0);
    std::vector<std::uint8_t> buffer(100);
    ASSERT_EQ(Code([&] { Driver()->PutData(reinterpret_cast<KelWord>(buffer.data()), 100, 0); }), 0);
    EXPECT_EQ(Code([&] { Driver()->EStack(nullptr, KEL_DRV_EPAGE, 0, 0); }), 0);
    EXPECT_EQ(Driver()->Scan().GetScanState(), 0);
    EXPECT_GE(Driver()->cancels, 1);
    const std::int32_t lDrained = Driver()->ScanAheadClear();
    // How many sheets were taken before the cancel may vary, so only a minimum is fixed here. The
    // exact check is against SheetsTaken: no page was read whole, so every sheet taken has to be
    // among the drained.
    EXPECT_GE(lDrained, 1);
    // The count is handed out once; a second clear finds nothing.
    EXPECT_EQ(Driver()->ScanAheadClear(), 0);
    EXPECT_EQ(lDrained, Driver()->SheetsTaken());
}

// Every fault at every point, in every kind of scan: what the host received matches its sheet and side,
// received plus drained pages make the sides taken, and the next scan goes on from the next sheet.
enum class Stop { Jam, JamInside, DoubleFeed, Empty, HostEndPage, HostEndStack, Yield };
struct MatrixCase {
    Stop stop;
    int iBits;
    bool bDuplex;
    bool bScanAhead;
};

// Returns a code that the yield case can recognise when StartPage ends with it.
std::int32_t KEL_CALLBACK YieldMinus7() { return -7; }

class ScanMatrixTest : public ScanStateTest, public ::testing::WithParamInterface<MatrixCase> {};

TEST_P(ScanMatrixTest, EveryByteMatchesAndEverySideIsAccountedFor) {
    const MatrixCase& c = GetParam();
    ScanDriver& d = *Driver();
    d.iSheets = 4;
    d.lBits = c.iBits;
    d.lWidth = c.iBits == 1 ? 2480 : 600;
    d.bDuplex = c.bDuplex;
    d.m_ScanType.SetLong(0, c.bDuplex ? 4 : 3);
    if (c.bScanAhead) d.m_ScanAhead.SetLong(0, 1);
    const int iSides = c.bDuplex ? 2 : 1;
    switch (c.stop) {
    case Stop::Jam:
        d.fault = {1, 0, 2028, true};
        break;
    case Stop::JamInside:
        // 7000 lies inside a side in both geometries, 19840 bytes at 1 bit and 38400 at 8, so the
        // jam always cuts a side that has begun.
        d.fault = {1, 7000, 2028, true};
        break;
    case Stop::DoubleFeed:
        d.fault = {2, 0, 2011, false};
        break;
    default:
        break;
    }
    int iReceived = 0, iCode = 0;
    // Four duplex sheets give eight pages and a ninth request that fails, so 12 is only a guard
    // against a scan that never ends.
    for (int i = 0; i < 12 && iCode == 0; ++i) {
        const bool bHostStop =
            (c.stop == Stop::HostEndPage || c.stop == Stop::HostEndStack || c.stop == Stop::Yield) &&
            i == iSides;
        if (bHostStop) {
            if (c.stop == Stop::Yield) {
                d.Scan().SetQueueYieldProc(&YieldMinus7);
                iCode = Code([&] { d.StartPage(1); });
                // Taken out at once, or the scan at the end of the test would be broken off as
                // well.
                d.Scan().SetQueueYieldProc(nullptr);
                EXPECT_EQ(iCode, -7);
            } else {
                ASSERT_EQ(Code([&] { d.StartPage(1); }), 0);
                std::vector<std::uint8_t> buffer(100);
                ASSERT_EQ(Code([&] { d.PutData(reinterpret_cast<KelWord>(buffer.data()), 100, 0); }), 0);
                EXPECT_EQ(Code([&] {
                              d.EStack(nullptr, c.stop == Stop::HostEndPage ? KEL_DRV_EPAGE : KEL_DRV_ESTACK,
                                       0, 0);
                          }),
                          0);
                iCode = 1;
            }
            break;
        }
        Page page;
        iCode = ReadPage(page);
        if (iCode == 0) {
            ExpectPattern(page, i / iSides, i % iSides, d.SideBytes());
            ++iReceived;
        }
    }
    const std::int32_t lDrained = d.ScanAheadClear();
    EXPECT_EQ(Code([&] { d.EStack(nullptr, KEL_DRV_ESTACK, 0, 0); }), 0);
    EXPECT_EQ(d.Scan().GetScanState(), 0);
    switch (c.stop) {
    case Stop::Jam:
    case Stop::JamInside:
        EXPECT_EQ(iCode, -4707);
        break;
    case Stop::DoubleFeed:
        EXPECT_EQ(iCode, -4430);
        break;
    case Stop::Empty:
        EXPECT_EQ(iCode, KEL_ERR_NOPAGE);
        break;
    default:
        break;
    }
    // A side that a fault cuts short is neither received nor a page; a side cut short by the host is drained.
    const int iCutShort = c.stop == Stop::JamInside ? 1 : 0;
    // Example for a jam inside the second sheet in duplex: front and back of the first were
    // received, the third side had begun, so 2 + 0 + 1 = 3 delivered. A jam before a sheet
    // delivers no byte and adds nothing to either side.
    EXPECT_EQ(iReceived + lDrained + iCutShort, d.SidesDelivered())
        << "received " << iReceived << " drained " << lDrained << " delivered " << d.SidesDelivered();

    // The next scan starts at the next sheet, or at the jammed one that stayed.
    const int iNext = d.SheetsTaken();
    // Leaves exactly one sheet to feed, also where the feeder had run empty.
    d.iSheets = iNext + 1;
    Page next;
    ASSERT_EQ(ReadPage(next), 0);
    ExpectPattern(next, iNext, 0, d.SideBytes());
    // In duplex the back of this sheet is still outstanding and must not stay queued.
    d.ScanAheadClearInternal();
}

// The full product: 7 stops by 2 depths, 2 side modes and 2 scan-ahead settings, 56 cases.
std::vector<MatrixCase> AllMatrixCases() {
    std::vector<MatrixCase> v;
    for (Stop s : {Stop::Jam, Stop::JamInside, Stop::DoubleFeed, Stop::Empty, Stop::HostEndPage,
                   Stop::HostEndStack, Stop::Yield})
        for (int iBits : {1, 8})
            for (bool bDuplex : {false, true})
                for (bool bAhead : {false, true})
                    v.push_back({s, iBits, bDuplex, bAhead});
    return v;
}

std::string MatrixName(const ::testing::TestParamInfo<MatrixCase>& info) {
    // Indexed by the enum's value, so the order must follow Stop; a new stop needs its name at the
    // same place.
    static const char* const kStops[] = {"Jam",         "JamInside",    "DoubleFeed", "Empty",
                                         "HostEndPage", "HostEndStack", "Yield"};
    const MatrixCase& c = info.param;
    // The parts keep each name unique, as the test library requires: a jam inside a gray duplex
    // sheet with scan-ahead is JamInsideGrayDuplexAhead.
    return std::string(kStops[static_cast<int>(c.stop)]) + (c.iBits == 1 ? "Bw" : "Gray") +
           (c.bDuplex ? "Duplex" : "Simplex") + (c.bScanAhead ? "Ahead" : "");
}

INSTANTIATE_TEST_SUITE_P(Matrix, ScanMatrixTest, ::testing::ValuesIn(AllMatrixCases()), MatrixName);

} // namespace
} // namespace scantest
