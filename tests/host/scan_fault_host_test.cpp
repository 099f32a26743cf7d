// A scan's end on every kind of fault, through KelMain: the engine's jam, double feed, empty feeder and own
// cancel, and the host's cancel by an early end of page or stack or by its yield procedure, in 1-bit and
// grey, simplex and duplex, with and without scan-ahead. No byte may belong to another sheet or side, no
// sheet may go missing, the next scan starts where this one stopped, and the driver ends with nothing left
// over.
#include "scan_fixture.h"

namespace {

using hosttest::HostPage;
using hosttest::kEndZone;
using hosttest::kNoPage;
using hosttest::Ptr;
using hosttest::ScanHostTest;
using hosttest::Word;

enum class HostCancel { None, EndPage, EndStack, Yield };

struct FaultCase {
    const char* name;
    const char* scenario; // after [Feeder] Sheets=n
    KelResult expected;   // what ends the batch
    HostCancel cancel = HostCancel::None;
    int iSheets = 3;
    // The host's cancel comes in the front of this sheet, after this many data calls.
    int iCancelSheet = 2;
    int iDataCalls = 1;
};

std::int32_t KEL_CALLBACK YieldCancels() { return -7; }

constexpr std::int32_t kResolution = 100;

constexpr KelResult kJam = KelPackError(-4707, 0);
constexpr KelResult kDoubleFeed = KelPackError(-4430, 0);
constexpr KelResult kCancelled = KelPackError(KEL_ERR_CANCELLED, 0);
constexpr KelResult kYielded = static_cast<KelResult>(0xFFF90000u);

const FaultCase kCases[] = {
    {"empty feeder", "", kNoPage},
    {"jam before sheet 2", "Jam=2\n", kJam},
    {"jam before sheet 2, sheet leaves", "Jam=2\nJamStays=0\n", kJam},
    {"jam within sheet 2", "[Error]\nCode=2028\nFace=2F\nAfterBytes=40000\nVia=Delegate\n", kJam},
    {"double feed before sheet 2", "[Error]\nCode=2011\nBeforeSheet=2\nVia=Delegate\n", kDoubleFeed},
    {"engine cancel before sheet 2", "[Error]\nVia=Cancelled\nBeforeSheet=2\n", kCancelled},
    {"engine cancel within sheet 2", "[Error]\nVia=Cancelled\nFace=2F\nAfterBytes=40000\n", kCancelled},
    {"host ends page 2 early", "", 0, HostCancel::EndPage},
    {"host ends the stack in page 2", "", 0, HostCancel::EndStack},
    {"host's yield fails in page 2", "ReadDelayMs=5\n", kYielded, HostCancel::Yield},
    // Later in a longer batch, when the scan thread may have taken the next face already.
    {"host ends sheet 3's front early", "", 0, HostCancel::EndPage, 5, 3, 4},
    {"host ends the stack in sheet 3's front", "", 0, HostCancel::EndStack, 5, 3, 2},
};

class ScanFaultTest : public ScanHostTest {
protected:
    struct Mode {
        bool bGrey, bDuplex, bAhead;
    };

    // The sheet and face a page's bytes belong to, for a failure's message.
    static std::string Describe(const HostPage& page, bool bGrey, int iSheets) {
        for (int s = 1; s <= iSheets; ++s)
            for (int k : {0, 1})
                if (IsFace(page, s, k, bGrey, kResolution))
                    return "sheet " + std::to_string(s) + " face " + std::to_string(k);
        return "a page of " + std::to_string(page.bytes.size()) + " bytes of no face";
    }

    void RunCase(const FaultCase& c, const Mode& m) {
        Scenario("[Feeder]\nSheets=" + std::to_string(c.iSheets) + "\n" + c.scenario);
        StartVirtual();
        ASSERT_EQ(Set(keltag::ScanType, m.bDuplex ? kelscantype::Duplex : kelscantype::Feeder), 0);
        ASSERT_EQ(Set(keltag::BitsPerSample, m.bGrey ? 8 : 1), 0);
        if (m.bGrey) {
            ASSERT_EQ(Set(keltag::Compression, 6), 0);
        }
        ASSERT_EQ(Set(keltag::ScanAhead, m.bAhead ? 1 : 0), 0);
        // Small faces keep the many scans quick; a fault within a face still comes after a few data calls.
        std::int32_t resolution[2] = {kResolution, 1};
        ASSERT_EQ(host->Send(KEL_TAG_SET_RATIONAL, Word(keltag::XResolution), Ptr(resolution)), 0);
        ASSERT_EQ(host->Send(KEL_TAG_SET_RATIONAL, Word(keltag::YResolution), Ptr(resolution)), 0);
        const int iFaces = m.bDuplex ? 2 : 1;

        int iReceived = 0, iCutShort = 0;
        KelResult end = 0;
        for (int iPage = 0; end == 0; ++iPage) {
            const int iSerial = 1 + iPage / iFaces, k = iPage % iFaces;
            SCOPED_TRACE("page " + std::to_string(iPage));
            const bool bHostCancelHere = c.cancel != HostCancel::None && iSerial == c.iCancelSheet && k == 0;
            if (bHostCancelHere && c.cancel == HostCancel::Yield) {
                ASSERT_EQ(host->Send(KEL_TAG_SET_LONG, Word(1299), reinterpret_cast<KelWord>(&YieldCancels)),
                          0);
            }
            HostPage page;
            page.result = host->Send(KEL_DRV_SPAGE);
            if (page.result == 0) {
                host->ClearCalls();
                page.result = host->Send(KEL_DRV_FORWARD);
                TakeTags(page);
            }
            if (page.result == 0 && bHostCancelHere &&
                (c.cancel == HostCancel::EndPage || c.cancel == HostCancel::EndStack)) {
                ReadData(page, 32768, c.iDataCalls);
                // A face of no more bytes than the calls took reached the host whole before the cancel.
                if (IsFace(page, iSerial, k, m.bGrey, kResolution)) ++iReceived;
                EXPECT_EQ(host->Send(c.cancel == HostCancel::EndPage ? KEL_DRV_EPAGE : KEL_DRV_ESTACK), 0);
                end = 0;
                break;
            }
            if (page.result == 0) ReadData(page, 32768);
            if (page.result != 0) {
                end = page.result;
                if (!page.bytes.empty()) ++iCutShort;
                // What came of the cut page is still its own.
                if (!page.bytes.empty() && !m.bGrey) {
                    const auto whole = OneBitFace(page.Tag(256), page.Tag(257), iSerial, k);
                    EXPECT_TRUE(std::equal(page.bytes.begin(), page.bytes.end(), whole.begin()));
                }
                break;
            }
            EXPECT_TRUE(IsFace(page, iSerial, k, m.bGrey, kResolution))
                << "sheet " << iSerial << " face " << k;
            ++iReceived;
        }
        if (c.cancel != HostCancel::EndPage && c.cancel != HostCancel::EndStack) {
            EXPECT_EQ(end, c.expected);
        }
        if (c.cancel == HostCancel::Yield) host->Send(KEL_TAG_SET_LONG, Word(1299), 0);
        const KelResult lDrained = host->Send(KEL_DRV_SCANAHEADCLEAR);
        EXPECT_GE(lDrained, 0);
        host->Send(KEL_DRV_ESTACK);
        // Every face the driver took reached the host whole, cut short, or counted as drained.
        EXPECT_EQ(iReceived + iCutShort + lDrained, FacesTaken())
            << "received " << iReceived << ", cut short " << iCutShort << ", drained " << lDrained;

        // The next scan starts at the first sheet in the feeder.
        const HostPage next = ReadPage();
        const int iOut = SheetsOutAtLastStart();
        EXPECT_GE(iOut * iFaces, iReceived + iCutShort);
        const int iFirst = FirstSheetAtLastStart();
        EXPECT_LE(iFirst, iOut + 1) << "no sheet is skipped";
        if (iFirst > 0) {
            ASSERT_EQ(next.result, 0);
            EXPECT_TRUE(IsFace(next, iFirst, 0, m.bGrey, kResolution))
                << "the next scan starts at sheet " << iFirst << ", not "
                << Describe(next, m.bGrey, c.iSheets);
        } else {
            EXPECT_EQ(next.result, kNoPage) << Describe(next, m.bGrey, c.iSheets);
        }
        host->Send(KEL_DRV_EPAGE);
        host->Send(KEL_DRV_SCANAHEADCLEAR);
        EXPECT_EQ(host->DestroyDriver(), 0);
        EXPECT_EQ(Live(), 0);
        Finish();
    }
};

TEST_F(ScanFaultTest, EveryFaultInEveryMode) {
    for (const bool bGrey : {false, true})
        for (const bool bDuplex : {false, true})
            for (const bool bAhead : {false, true})
                for (const FaultCase& c : kCases) {
                    SCOPED_TRACE(std::string(c.name) + (bGrey ? ", grey" : ", 1-bit") +
                                 (bDuplex ? ", duplex" : ", simplex") + (bAhead ? ", scan-ahead" : ""));
                    RunCase(c, {bGrey, bDuplex, bAhead});
                    if (HasFatalFailure()) return;
                }
}

} // namespace
