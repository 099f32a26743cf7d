// The settings a host configures before it starts the driver, through KelMain alone.
#include "host_fixture.h"

namespace {

using hosttest::HostTest;

KelWord Word(std::uint32_t wTag, std::uint32_t wHigh = 0) { return static_cast<KelWord>((wHigh << 16) | wTag); }
template <class T>
KelWord Ptr(T* p) {
    return reinterpret_cast<KelWord>(p);
}

struct LongCase {
    std::uint16_t wTag;
    std::int32_t lDefault;
    std::uint32_t dwChoices;
    std::int32_t lLast; // the last choice
};

// Long early-start settings with a number: type, default, choice count and last choice.
TEST_F(HostTest, EarlyStartLongSettingsAnswerTheirChoices) {
    const LongCase cases[] = {
        {5835, 0, 2, 1},           // NetworkAddServerType
        {5831, 3600, 65535, 100000}, // NetworkAddTimeout: the 16-bit count saturates
        {5834, 0, 2, 1},           // NetworkDisableNetworking
        {5923, 1, 1, 1},           // SupportsCitrix
    };
    ASSERT_EQ(host.CreateDriver(), 0);
    for (const LongCase& c : cases) {
        std::uint16_t wType = 0, wCount = 0;
        std::int32_t lDefault = -1, lValue = -1, lLast = -1;
        EXPECT_EQ(host.Send(KEL_TAG_GET_TYPE, Word(c.wTag), Ptr(&wType)), 0) << c.wTag;
        EXPECT_EQ(wType, 4) << c.wTag;
        EXPECT_EQ(host.Send(KEL_TAG_GET_LONG_DEF, Word(c.wTag), Ptr(&lDefault)), 0) << c.wTag;
        EXPECT_EQ(lDefault, c.lDefault) << c.wTag;
        EXPECT_EQ(host.Send(KEL_TAG_GET_LONG, Word(c.wTag), Ptr(&lValue)), 0) << c.wTag;
        EXPECT_EQ(lValue, c.lDefault) << c.wTag;
        EXPECT_EQ(host.Send(KEL_CHOICE_GET_COUNT, Word(c.wTag), Ptr(&wCount)), 0) << c.wTag;
        EXPECT_EQ(wCount, static_cast<std::uint16_t>(c.dwChoices)) << c.wTag;
        EXPECT_EQ(host.Send(KEL_CHOICE_GET_LONG, Word(c.wTag, 0xFFFE), Ptr(&lLast)), 0) << c.wTag;
        EXPECT_EQ(lLast, c.lLast) << c.wTag;
    }
    EXPECT_EQ(host.DestroyDriver(), 0);
}

// Setting the server type through KEL_TAG_SET_LONG is refused with -4501 yet; to be looked at.
TEST_F(HostTest, ServerTypeSwitchesNameAgainstAddressAndPort) {
    ASSERT_EQ(host.CreateDriver(), 0);
    std::int32_t lPort = -1;
    ASSERT_EQ(host.Send(KEL_TAG_SET_LONG, Word(5835), 1), 0);
    EXPECT_EQ(host.Send(KEL_TAG_GET_LONG_DEF, Word(5838), Ptr(&lPort)), 0);
    EXPECT_EQ(lPort, 57262);
    EXPECT_EQ(host.Send(KEL_TAG_GET_LONG, Word(5838), Ptr(&lPort)), 0);
    EXPECT_EQ(lPort, 57262);
    // A stored value above the range reads as its top.
    ASSERT_EQ(host.Send(KEL_TAG_SET_LONG, Word(5838), 70000), 0);
    EXPECT_EQ(host.Send(KEL_TAG_GET_LONG, Word(5838), Ptr(&lPort)), 0);
    EXPECT_EQ(lPort, 65535);
    EXPECT_EQ(host.DestroyDriver(), 0);
}

TEST_F(HostTest, SettingsThatAreNotEarlyStartHaveNoNumberBeforeTheStart) {
    ASSERT_EQ(host.CreateDriver(), 0);
    std::int32_t l = 0;
    for (std::uint16_t wTag : {1283, 282, 256, 5981, 1288})
        EXPECT_EQ(host.Send(KEL_TAG_GET_LONG, Word(wTag), Ptr(&l)), KelPackError(KEL_ERR_NOTAG, 0)) << wTag;
    EXPECT_EQ(host.DestroyDriver(), 0);
}

} // namespace
