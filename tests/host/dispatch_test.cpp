// Message dispatch, the next-driver chain and the error texts, through KelMain.
#include <cstring>
#include <map>
#include <vector>

#include "host_fixture.h"

namespace {

using hosttest::HostTest;

TEST_F(HostTest, UnhandledCodeGoesDownChainAndItsAnswerComesBack) {
    CreateChained();
    host.SetAnswer(0x0777, 77);
    EXPECT_EQ(host.Send(0x2777, 11, 22), 77);
    ASSERT_EQ(host.Calls().size(), 1u);
    const zent::ChainCall& call = host.Calls()[0];
    EXPECT_EQ(call.hHandle, reinterpret_cast<KelWord>(&host));
    EXPECT_EQ(call.dwMessage, 0x0777u);
    EXPECT_EQ(call.lParam1, 11);
    EXPECT_EQ(call.lParam2, 22);

    // A next driver's negative answer comes back unchanged, not repacked.
    host.SetAnswer(0x0777, -5);
    EXPECT_EQ(host.Send(0x0777), -5);
}

TEST_F(HostTest, UnhandledCodeWithoutNextDriverAnswersZero) {
    ASSERT_EQ(host.CreateDriver(), 0);
    EXPECT_EQ(host.Send(0x0777, 1, 2), 0);
    EXPECT_TRUE(host.Calls().empty());
}

TEST_F(HostTest, ThrownCodeCarriesErrorIdSetByHost) {
    ASSERT_EQ(host.CreateDriver(), 0);
    // GETNEXT with no destination is refused.
    EXPECT_EQ(host.Send(KEL_DRV_GETNEXT, 0, 0), KelPackError(KEL_ERR_BADPARAM, 0));
    ASSERT_EQ(host.Send(KEL_DRV_SET_ERROR, 7), 0);
    const KelResult r = host.Send(KEL_DRV_GETNEXT, 0, 0);
    EXPECT_EQ(r, KelPackError(KEL_ERR_BADPARAM, 7));
    EXPECT_EQ(KelErrorNumber(r), KEL_ERR_BADPARAM);
    EXPECT_EQ(KelErrorIdOf(r), 7);
}

TEST_F(HostTest, RestrictedStateRefusesAllButAFew) {
    ASSERT_EQ(host.CreateDriver(), 0);
    ASSERT_EQ(host.Send(KEL_DRV_SET_ERROR, 9), 0);
    host.Block()->dwHostState = KEL_HOST_STATE_RESTRICTED;
    long lValue = 0;
    EXPECT_EQ(host.Send(KEL_TAG_GET_LONG, 0, reinterpret_cast<KelWord>(&lValue)),
              KelPackError(KEL_ERR_RESTRICTED, 9));
    EXPECT_EQ(host.Send(KEL_DRV_GET_EXTENDED_ERROR_LENGTH), KelPackError(KEL_ERR_RESTRICTED, 9));
    char szText[128] = {};
    EXPECT_EQ(host.Send(KEL_DRV_GET_STRING, KEL_ERR_BADPARAM, reinterpret_cast<KelWord>(szText)), 0);
    EXPECT_STREQ(szText, "Bad parameter");
    EXPECT_EQ(host.DestroyDriver(), 0);
}

TEST_F(HostTest, SetNextAndGetNextWorkOnCurrentLevel) {
    ASSERT_EQ(host.CreateDriver(), 0);
    DriverChainEntry record{&zent::Host::Callback, 1, reinterpret_cast<KelWord>(&host), 3};
    ASSERT_EQ(host.Send(KEL_DRV_SETNEXT, reinterpret_cast<KelWord>(&record)), 0);
    DriverChainEntry readBack{};
    ASSERT_EQ(host.Send(KEL_DRV_GETNEXT, 0, reinterpret_cast<KelWord>(&readBack)), 0);
    EXPECT_EQ(std::memcmp(&readBack, &record, sizeof record), 0);

    // A null record clears the entry and the handle; the other words stay.
    ASSERT_EQ(host.Send(KEL_DRV_SETNEXT, 0), 0);
    ASSERT_EQ(host.Send(KEL_DRV_GETNEXT, 0, reinterpret_cast<KelWord>(&readBack)), 0);
    EXPECT_EQ(readBack.pfnEntry, nullptr);
    EXPECT_EQ(readBack.hHandle, 0);
    EXPECT_EQ(readBack.dwWord1, 1);
    EXPECT_EQ(readBack.dwWord3, 3);
}

TEST_F(HostTest, StackPageZoneLevelsStopAtTheLastRecord) {
    // The driver's own level starts reach the host rather than a driver that was never started.
    host.SetRecordEntry(&zent::Host::Callback);
    CreateChained();
    // Each level that opens passes the next level's record; the host chains every level to itself.
    host.SetAnswer(KEL_DRV_NSTACK, 0);
    DriverChainEntry records[5] = {};
    const std::uint32_t codes[] = {KEL_DRV_NSTACK, KEL_DRV_NPAGE, KEL_DRV_NZONE};
    for (int level = 0; level < 3; ++level) {
        host.ClearCalls();
        ASSERT_EQ(host.Send(codes[level], level, reinterpret_cast<KelWord>(&records[level])), 0) << level;
        // The driver's own record went to the host record; the host then fills the next level.
        EXPECT_EQ(records[level].hHandle, host.Handle());
        ASSERT_FALSE(host.Calls().empty());
        const zent::ChainCall& last = host.Calls().back();
        EXPECT_EQ(last.dwMessage, codes[level]);
        auto* pNext = reinterpret_cast<DriverChainEntry*>(last.lParam2);
        ASSERT_NE(pNext, nullptr);
        *pNext = host.ChainRecord();
    }
    // At the fourth level there is no further record to hand on.
    EXPECT_EQ(host.Send(KEL_DRV_NZONE, 0, reinterpret_cast<KelWord>(&records[3])),
              KelPackError(KEL_ERR_BADPARAM, 0));

    // Ending walks back down; the chain at level 0 still reaches the host.
    for (KelMessage code : {KEL_DRV_EZONE, KEL_DRV_EPAGE, KEL_DRV_ESTACK, KEL_DRV_ESTACK})
        EXPECT_EQ(host.Send(code), 0) << code;
    host.ClearCalls();
    EXPECT_EQ(host.Send(0x0456), 0);
    EXPECT_EQ(host.Calls().size(), 1u);
}

// Next drivers told apart by their handle: each keeps the codes it received and answers an open by
// handing back the record it was given for the next level.
struct FakeDriver {
    std::vector<std::uint32_t> codes;
    DriverChainEntry handBack{};
};
std::map<KelWord, FakeDriver> g_fakeDrivers;

KelResult KEL_CALLBACK FakeDriverEntry(KelWord hHandle, std::uint32_t dwMessage, KelWord, KelWord lParam2) {
    FakeDriver& driver = g_fakeDrivers[hHandle];
    const std::uint32_t wCode = dwMessage & KEL_MESSAGE_CODE_MASK;
    driver.codes.push_back(wCode);
    if ((wCode == KEL_DRV_NSTACK || wCode == KEL_DRV_NPAGE || wCode == KEL_DRV_NZONE) && lParam2)
        *reinterpret_cast<DriverChainEntry*>(lParam2) = driver.handBack;
    return 0;
}

// The driver-level driver hands back a stack-level one; that one hands back none for the page, so the
// zone finds no next driver and raises no level. Each end lowers only what its open raised.
TEST_F(HostTest, EachEndLowersOnlyTheLevelItsOpenRaised) {
    host.SetRecordEntry(&zent::Host::Callback);
    ASSERT_EQ(host.CreateDriver(), 0);
    constexpr KelWord kDriverLevel = 0x10, kStackLevel = 0x20;
    g_fakeDrivers.clear();
    g_fakeDrivers[kDriverLevel].handBack = {&FakeDriverEntry, 0, kStackLevel, 0};
    DriverChainEntry first = {&FakeDriverEntry, 0, kDriverLevel, 0};
    ASSERT_EQ(host.Send(KEL_DRV_SETNEXT, reinterpret_cast<KelWord>(&first)), 0);

    DriverChainEntry record{};
    for (std::uint32_t wCode : {KEL_DRV_NSTACK, KEL_DRV_NPAGE, KEL_DRV_NZONE})
        ASSERT_EQ(host.Send(wCode, 0, reinterpret_cast<KelWord>(&record)), 0) << wCode;
    for (std::uint32_t wCode : {KEL_DRV_EZONE, KEL_DRV_EPAGE, KEL_DRV_ESTACK})
        EXPECT_EQ(host.Send(wCode), 0) << wCode;
    // The page level had no driver: its end reaches none, and the stack-level driver ends the stack.
    EXPECT_EQ(g_fakeDrivers[kDriverLevel].codes, (std::vector<std::uint32_t>{KEL_DRV_NSTACK}));
    EXPECT_EQ(g_fakeDrivers[kStackLevel].codes,
              (std::vector<std::uint32_t>{KEL_DRV_NPAGE, KEL_DRV_ESTACK}));

    // Back at the first level, and an end without its open moves nothing.
    g_fakeDrivers.clear();
    EXPECT_EQ(host.Send(KEL_DRV_EPAGE), 0);
    EXPECT_EQ(host.Send(0x0456), 0);
    EXPECT_EQ(g_fakeDrivers[kDriverLevel].codes, (std::vector<std::uint32_t>{0x0456}));
    EXPECT_TRUE(g_fakeDrivers[kStackLevel].codes.empty());
}

std::vector<std::pair<std::int32_t, KelWord>> g_paintCalls;
std::int32_t g_paintAnswer = 0;

std::int32_t KEL_CALLBACK PaintA(std::int32_t iEvent, KelWord, KelWord pUser) {
    g_paintCalls.push_back({iEvent, pUser});
    return g_paintAnswer;
}
std::int32_t KEL_CALLBACK PaintB(std::int32_t iEvent, KelWord, KelWord pUser) {
    g_paintCalls.push_back({iEvent + 100, pUser});
    return 0;
}

TEST_F(HostTest, PaintCallbackIsToldOfChanges) {
    ASSERT_EQ(host.CreateDriver(), 0);
    g_paintCalls.clear();
    g_paintAnswer = 0;
    ASSERT_EQ(host.Send(KEL_DRV_SET_PAINT_CALLBACK, reinterpret_cast<KelWord>(&PaintA), 42), 0);
    ASSERT_EQ(host.Send(KEL_DRV_SET_PAINT_CALLBACK, reinterpret_cast<KelWord>(&PaintA), 43), 0);
    ASSERT_EQ(host.Send(KEL_DRV_SET_PAINT_CALLBACK, reinterpret_cast<KelWord>(&PaintB), 44), 0);
    ASSERT_EQ(host.Send(KEL_DRV_SET_PAINT_CALLBACK, 0, 0), 0);
    const std::vector<std::pair<std::int32_t, KelWord>> expected = {{1, 42}, {2, 43}, {101, 44}, {102, 44}};
    EXPECT_EQ(g_paintCalls, expected);

    // A callback that refuses the start is not kept: setting null afterwards calls nothing.
    g_paintCalls.clear();
    g_paintAnswer = -1;
    ASSERT_EQ(host.Send(KEL_DRV_SET_PAINT_CALLBACK, reinterpret_cast<KelWord>(&PaintA), 5), 0);
    ASSERT_EQ(host.Send(KEL_DRV_SET_PAINT_CALLBACK, 0, 0), 0);
    EXPECT_EQ(g_paintCalls.size(), 1u);
}

TEST_F(HostTest, GetStringAsksNextDriverOnlyForForeignErrorIds) {
    CreateChained();
    char szText[128] = {};
    // A plain code: the driver's own text.
    EXPECT_EQ(host.Send(KEL_DRV_GET_STRING, KEL_ERR_BADPARAM, reinterpret_cast<KelWord>(szText)), 0);
    EXPECT_STREQ(szText, "Bad parameter");
    EXPECT_TRUE(host.Calls().empty());

    // A packed word whose error id is not the driver's goes to the next driver.
    const KelResult packed = KelPackError(KEL_ERR_NOMEMORY, 5);
    EXPECT_EQ(host.Send(KEL_DRV_GET_STRING, packed, reinterpret_cast<KelWord>(szText)), 0);
    ASSERT_EQ(host.Calls().size(), 1u);
    EXPECT_EQ(host.Calls()[0].dwMessage, static_cast<std::uint32_t>(KEL_DRV_GET_STRING));
    EXPECT_EQ(host.Calls()[0].lParam1, static_cast<KelWord>(static_cast<std::uint32_t>(packed)));

    // The driver's own error id is answered by the driver.
    host.ClearCalls();
    ASSERT_EQ(host.Send(KEL_DRV_SET_ERROR, 5), 0);
    host.ClearCalls();
    EXPECT_EQ(host.Send(KEL_DRV_GET_STRING, packed, reinterpret_cast<KelWord>(szText)), 0);
    EXPECT_TRUE(host.Calls().empty());
    EXPECT_STREQ(szText, "Out of memory");

    // A next driver that refuses leaves the text to the driver, by the error id as a code.
    host.SetAnswer(KEL_DRV_GET_STRING, -1);
    const KelResult foreign =
        static_cast<KelResult>(0x00010000u | static_cast<std::uint16_t>(KEL_ERR_NOPAGE));
    EXPECT_EQ(host.Send(KEL_DRV_GET_STRING, foreign, reinterpret_cast<KelWord>(szText)), 0);
    EXPECT_STREQ(szText, "No page loaded");
}

TEST_F(HostTest, ModelErrorsHaveTheModulesOwnTexts) {
    ASSERT_EQ(host.CreateDriver(), 0);
    char szText[128] = {};
    EXPECT_EQ(host.Send(KEL_DRV_GET_STRING, -4710, reinterpret_cast<KelWord>(szText)), 0);
    EXPECT_STREQ(szText, "Lock the position of the scanner.");
    std::vector<char> text(KEL_EXTENDED_ERROR_LENGTH, 'x');
    EXPECT_EQ(host.Send(KEL_DRV_GET_EXTENDED_ERROR, KelPackError(-4701, 3), reinterpret_cast<KelWord>(text.data())), 0);
    EXPECT_STREQ(text.data(), "To use Text Enhancement, set the Resolution to 600 dpi or less.");
}

TEST_F(HostTest, ExtendedErrorFallsBackToStringText) {
    ASSERT_EQ(host.CreateDriver(), 0);
    EXPECT_EQ(host.Send(KEL_DRV_GET_EXTENDED_ERROR_LENGTH), KEL_EXTENDED_ERROR_LENGTH);
    std::vector<char> text(KEL_EXTENDED_ERROR_LENGTH, 'x');
    EXPECT_EQ(
        host.Send(KEL_DRV_GET_EXTENDED_ERROR, KEL_ERR_CANCELLED, reinterpret_cast<KelWord>(text.data())), 0);
    EXPECT_STREQ(text.data(), "Cancelled");
}

} // namespace
