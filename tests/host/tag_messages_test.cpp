// Tag and choice messages through KelMain: unknown tags and refused host input.
#include "host_fixture.h"

namespace {

using hosttest::HostTest;

KelWord Word(std::uint32_t wTag, std::uint32_t wHigh = 0) { return static_cast<KelWord>((wHigh << 16) | wTag); }
template <class T>
KelWord Ptr(T* p) {
    return reinterpret_cast<KelWord>(p);
}

TEST_F(HostTest, UnknownTagAnswersNoTagPackedWithTheErrorId) {
    ASSERT_EQ(host.CreateDriver(), 0);
    ASSERT_EQ(host.Send(KEL_DRV_SET_ERROR, 5), 0);
    std::int32_t buffer[2] = {};
    const std::uint32_t getters[] = {KEL_TAG_GET_LONG,     KEL_TAG_GET_RATIONAL, KEL_TAG_GET_LENGTH,
                                     KEL_TAG_GET_TYPE,     KEL_CHOICE_GET_COUNT, KEL_CHOICE_GET_LONG,
                                     KEL_CHOICE_GET_FLAGS, KEL_TAG_SAVE_VALUE,   KEL_TAG_RESTORE_VALUE};
    for (std::uint32_t wCode : getters)
        EXPECT_EQ(host.Send(wCode, Word(282, 0xFFFF), Ptr(buffer)), KelPackError(KEL_ERR_NOTAG, 5)) << wCode;
    EXPECT_EQ(host.Send(KEL_TAG_SET_DEFAULT, Word(282)), 0);
    EXPECT_EQ(host.DestroyDriver(), 0);
}

TEST_F(HostTest, NullResultPointerAndBadLengthAreRefused) {
    ASSERT_EQ(host.CreateDriver(), 0);
    const std::uint32_t codes[] = {KEL_TAG_GET_LONG,   KEL_TAG_GET_RATIONAL, KEL_TAG_GET_ASCII, KEL_TAG_GET_LENGTH,
                                   KEL_TAG_SET_ASCII,  KEL_TAG_SET_RATIONAL, KEL_CHOICE_GET_COUNT,
                                   KEL_CHOICE_GET_ASCII, KEL_CHOICE_GET_FLAGS};
    for (std::uint32_t wCode : codes)
        EXPECT_EQ(host.Send(wCode, Word(0), 0), KelPackError(KEL_ERR_BADPARAM, 0)) << wCode;
    EXPECT_EQ(host.Send(KEL_TAG_SET_LENGTH, Word(282), -1), KelPackError(KEL_ERR_BADPARAM, 0));
    EXPECT_EQ(host.Send(KEL_CHOICE_MODIFY_RATIONAL, Word(282, 1), 0), KelPackError(KEL_ERR_BADPARAM, 0));
    EXPECT_EQ(host.DestroyDriver(), 0);
}

TEST_F(HostTest, SettingAnUnknownTagSucceedsAndGoesDownTheChainOutsideTheReservedRange) {
    CreateChained();
    host.SetAnswer(KEL_TAG_SET_LONG, 0);
    for (std::uint32_t wTag : {1791u, 1792u, 1898u, 1899u}) {
        host.ClearCalls();
        EXPECT_EQ(host.Send(KEL_TAG_SET_LONG, Word(wTag), 3), 0) << wTag;
        const bool bPassed = !host.Calls().empty();
        EXPECT_EQ(bPassed, wTag == 1791u || wTag == 1899u) << wTag;
    }
    // The next driver's answer is the message's answer.
    host.SetAnswer(KEL_TAG_SET_LONG, 9);
    EXPECT_EQ(host.Send(KEL_TAG_SET_LONG, Word(1300), 3), 9);
    EXPECT_EQ(host.DestroyDriver(), 0);
}

} // namespace
