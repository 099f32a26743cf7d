// Blank-page deletion in the model's chain: deleted sides, their scan-ahead pages, errors, batch separators
// and the messages between pages.
#include "filters/chain_fixture.h"

namespace chaintest {
namespace {

// The bytes climb by 7 and wrap at 256, so Bytes(16, 1) is 1, 8, 15 up to 106. A different first
// value per page shows which page's data arrived.
std::vector<std::uint8_t> Bytes(std::size_t n, std::uint8_t first) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<std::uint8_t>(first + i * 7);
    return v;
}

// The scan queue's photometric stage turns 1-bit pages to white-is-zero.
std::vector<std::uint8_t> Inverted(std::vector<std::uint8_t> v) {
    // ~ works on int, so the cast cuts the result back to a byte: 0x01 becomes 0xFE.
    for (std::uint8_t& b : v)
        b = static_cast<std::uint8_t>(~b);
    return v;
}

// What a 1-bit page of OneBitPage reaches the host as.
std::vector<std::string> OneBitWords() {
    // Holds for 16-byte pages only, since OneBitPage derives 257 as bytes / 8. 262 comes twice, as
    // posted and again as 0 ahead of the data. The 1690 posted after the window done is left to
    // the callers.
    return Words({"WS", "L256=64", "L257=2", "L277=1", "R282=300/1", "R283=300/1", "L258=1", "L262=1",
                  "L1690=1", "L1791=0", "L262=0", "D", "WD"});
}

using BlankPageTest = ChainTest;

TEST_F(BlankPageTest, ADeletedSideLeavesOnlyItsResultTagsAndGivesItsPageBack) {
    struct Case {
        const char* pszName;
        std::vector<std::pair<std::uint16_t, std::int32_t>> extra; // posted after 5925 on the deleted side
        std::vector<std::string> leaving;                          // what of it reaches the host
    };
    const Case cases[] = {
        {"only 5925", {}, Words({"L5925=1"})},
        {"side end and 5989 in arrival order",
         {{5989, 4}, {256, 64}, {1448, 1}, {1293, 1}},
         Words({"L5925=1", "L5989=4", "L1448=1"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        Script s;
        // Two next-page messages go in but one NP is expected: the one after the deleted side goes
        // with it, as do its window start and done.
        s.OneBitPage(Bytes(16, 1)).Next().DeletedSide(c.extra).Next().OneBitPage(Bytes(16, 2)).ScanDone();
        const Received r = Run(s);
        ASSERT_FALSE(r.bStalled);
        EXPECT_EQ(r.items, Concat({OneBitWords(), Words({"L1690=1", "NP"}), c.leaving, Words({"L1690=1"}),
                                   OneBitWords(), Words({"L1690=1", "SD"})}));
        ASSERT_EQ(r.data.size(), 2u);
        EXPECT_EQ(r.data[0], Inverted(Bytes(16, 1)));
        EXPECT_EQ(r.data[1], Inverted(Bytes(16, 2)));
        // Run sets the log mark afresh, so each case counts only its own lines.
        const auto log = LogSince();
        EXPECT_EQ(CountContaining(log, "CDeleteBlankPageFilter::WindowDoneMessage deleting blank page."), 1);
        EXPECT_EQ(CountContaining(log, "CDeleteBlankPageFilter::NextPageMessage detected blank page."), 1);
        EXPECT_EQ(CountContaining(log, "CDeleteBlankPageFilter::NextPageMessage did not detect blank page."),
                  1);
        // Run gives a page back at each WD it reads, and the deleted side sends none, so the chain
        // itself has to return that page.
        EXPECT_EQ(driver.GetPagesScannedAhead(), 0);
    }
}

TEST_F(BlankPageTest, SixDeletedSidesUnderALimitOfThreeDoNotStall) {
    Script s;
    s.OneBitPage(Bytes(16, 1)).Next();
    // Sides 2 to 7 are six, twice the limit of three that Run sets. If they kept their pages, the
    // feeder would block and the host's read would time out.
    for (int i = 2; i <= 7; ++i)
        s.DeletedSide().Next();
    s.OneBitPage(Bytes(16, 8)).ScanDone();
    const Received r = Run(s);
    ASSERT_FALSE(r.bStalled) << "the deleted sides kept their scan-ahead pages";
    EXPECT_EQ(std::count(r.items.begin(), r.items.end(), "WD"), 2);
    EXPECT_EQ(std::count(r.items.begin(), r.items.end(), "L5925=1"), 6);
    EXPECT_EQ(std::count(r.items.begin(), r.items.end(), "NP"), 1);
    // Two with the pages' tags, and the one the scan thread posts after every sheet.
    EXPECT_EQ(std::count(r.items.begin(), r.items.end(), "L1690=1"), 2 + 8)
        << "what comes between pages passes";
    EXPECT_EQ(r.items.back(), "SD");
}

TEST_F(BlankPageTest, ErrorsInsideAPageForwardWhatThePageMayKeep) {
    struct Case {
        const char* pszName;
        bool bBlank;
        std::int32_t lCode;
        std::vector<std::string> expected;
    };
    // OneBitWords without its WD, because the error arrives before any window done is posted.
    const std::vector<std::string> held =
        Words({"WS", "L256=64", "L257=2", "L277=1", "R282=300/1", "R283=300/1", "L258=1", "L262=1", "L1690=1",
               "L1791=0", "L262=0", "D"});
    const Case cases[] = {
        {"blank page, error", true, KEL_ERR_SOFTWARE, Words({"L5925=1", "L1448=1", "E-4433"})},
        {"normal page, error", false, KEL_ERR_SOFTWARE, Concat({held, Words({"E-4433"})})},
        {"normal page, separator", false, KEL_ERR_BATCHSEP,
         Concat({held, Words({"E-4464", "NP"}), OneBitWords(), Words({"L1690=1", "SD"})})},
        {"blank page, separator", true, KEL_ERR_BATCHSEP,
         Concat({Words({"L5925=1", "L1448=1", "E-4464"}), OneBitWords(), Words({"L1690=1", "SD"})})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        Script s;
        s.Start().PageTags(64, 2, 1, 1, 300, false).Data(Bytes(16, 3));
        // 5925 follows the tags and data here, yet a blank page's WS, tags and D must not reach
        // the host, so they have to be held back until it is known.
        if (c.bBlank) s.Long(5925, 1).Long(1448, 1);
        // The feeder stops before the next message added until the host has read the separator, so
        // the stages are sampled before the scan done can end them. After the other error nothing
        // follows and the pause is never reached.
        s.Error(c.lCode).PauseAfterSeparator();
        if (c.lCode == KEL_ERR_BATCHSEP) s.Next().OneBitPage(Bytes(16, 4)).ScanDone();
        const Received r = Run(s);
        ASSERT_FALSE(r.bStalled);
        EXPECT_EQ(r.items, c.expected);
        if (c.lCode == KEL_ERR_BATCHSEP) {
            // One entry per stage, so this also expects a chain of two.
            EXPECT_EQ(r.runningAtSeparator, std::vector<bool>(2, true)) << "a separator ends no stage";
            ASSERT_FALSE(r.data.empty());
            // The last run is used because a normal first page leaves its own run before it.
            EXPECT_EQ(r.data.back(), Inverted(Bytes(16, 4)));
        }
    }
}

TEST_F(BlankPageTest, AnUnknownTypePassesEveryStageUnchanged) {
    Script s;
    // The script owns both messages until the feeder hands them to the queue.
    auto* pOdd = new OddMsg;
    s.Add(new OddMsg).OneBitPage(Bytes(16, 5)).Add(pOdd).ScanDone();
    const Received r = Run(s);
    EXPECT_EQ(r.items, Concat({Words({"T42"}), OneBitWords(), Words({"L1690=1", "T42", "SD"})}));
    // Clones count too, so zero means that every copy made along the chain was freed.
    EXPECT_EQ(OddMsg::s_iLive.load(), 0);
}

// The fix-up stages run inside the first stage's read of the scan queue; what they throw there ends the
// scan with its code instead of the stage's thread.
TEST_F(BlankPageTest, AFixUpFailureInsideTheReadBecomesTheScansError) {
    // Tags are posted singly because PageTags sends 259 as 6 for 8-bit pages and has no 30779. No
    // error is scripted, so the -4433 must come from the chain.
    Script s;
    s.Start()
        .Long(30779, 1)
        .Long(277, 1)
        .Long(258, 8)
        .Long(259, 1)
        .Long(256, 0)
        .Long(257, 4)
        .Data(Bytes(32, 0))
        .Done()
        .Long(1690, 1)
        .ScanDone();
    const Received r = Run(s);
    ASSERT_FALSE(r.bStalled);
    ASSERT_FALSE(r.items.empty());
    EXPECT_EQ(r.items.front(), "WS") << "the page's messages so far go first";
    EXPECT_EQ(r.items.back(), "E-4433");
    EXPECT_EQ(std::count(r.items.begin(), r.items.end(), "D"), 0);
}

} // namespace
} // namespace chaintest
