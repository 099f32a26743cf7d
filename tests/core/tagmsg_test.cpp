// The host's tag and choice messages through the driver's dispatcher, on a driver with test settings.
#include <cstring>

#include "core/tag_driver_fixture.h"

namespace {

using TestDriver = tagtest::TestMessageDriver;
using tagtest::Thrown;

// A refused message answers its error code packed with a 0 beside it, so the tests compare against
// the packed form. Errors caught through Thrown carry the bare code and are compared without this
// helper.
constexpr KelResult Packed(int iCode) { return KelPackError(iCode, 0); }

// The test framework builds a new fixture for each test, so values, restrictions and saved copies
// left by one test never reach the next. SetUp starts the settings before the body runs; tests
// about the state before that build their own driver instead.
class TagMessages : public ::testing::Test {
protected:
    void SetUp() override { d.StartTags(); }
    TestDriver d;
};

TEST_F(TagMessages, ValuesDefaultsLengthsAndTypes) {
    std::int32_t l = 0;
    // The value itself travels in the last argument, and -35 shows that the sign survives the cast
    // to KelWord. The read below passes a pointer in the same place. The argument before it is the
    // element index.
    EXPECT_EQ(d.Send(KEL_TAG_SET_LONG, 4001, 0, static_cast<KelWord>(-35)), 0);
    EXPECT_EQ(d.Send(KEL_TAG_GET_LONG, 4001, 0, &l), 0);
    EXPECT_EQ(l, -35);
    EXPECT_EQ(d.Send(KEL_TAG_GET_LONG_DEF, 4001, 0, &l), 0);
    EXPECT_EQ(l, 10);
    EXPECT_EQ(d.Send(KEL_TAG_GET_LENGTH, 4001, 0, &l), 0);
    EXPECT_EQ(l, 1);
    EXPECT_EQ(d.Send(KEL_TAG_GET_LENGTH_DEF, 4001, 0, &l), 0);
    EXPECT_EQ(l, 1);

    std::int32_t pair[2] = {3, -6};
    EXPECT_EQ(d.Send(KEL_TAG_SET_RATIONAL, 4003, 0, pair), 0);
    // Sent as 3/-6, held as -1/2: divided by 3 and the sign moved. The call names the base class,
    // which bypasses an override in the test's own setting and looks at the stored value.
    EXPECT_TRUE(d.ratio.SDKTagRatC::GetRational(0) == SDKRatC(-1, 2));
    EXPECT_EQ(d.ratio.SDKTagRatC::GetRational(0).Denominator(), 2); // the sign went to the numerator
    pair[0] = 5, pair[1] = 2;
    EXPECT_EQ(d.Send(KEL_TAG_SET_RATIONAL, 4003, 0, pair), 0);
    // 5/2 is already in lowest terms, so the pair comes back exactly as it was sent.
    std::int32_t got[2] = {};
    EXPECT_EQ(d.Send(KEL_TAG_GET_RATIONAL, 4003, 0, got), 0);
    EXPECT_EQ(got[0], 5);
    EXPECT_EQ(got[1], 2);
    EXPECT_EQ(d.Send(KEL_TAG_GET_RATIONAL_DEF, 4003, 0, got), 0);
    EXPECT_EQ(got[0], 1);
    EXPECT_EQ(got[1], 1);

    EXPECT_EQ(d.Send(KEL_TAG_SET_ASCII, 4004, 0, "Legal"), 0);
    char sz[16];
    // For text reads the third argument is the buffer size in bytes with the terminator included,
    // not an element index. Size 4 therefore leaves room for "Leg" and its zero, and size 1 only
    // for the zero.
    EXPECT_EQ(d.Send(KEL_TAG_GET_ASCII, 4004, sizeof sz, sz), 0);
    EXPECT_STREQ(sz, "Legal");
    EXPECT_EQ(d.Send(KEL_TAG_GET_ASCII, 4004, 4, sz), 0);
    EXPECT_STREQ(sz, "Leg");
    EXPECT_EQ(d.Send(KEL_TAG_GET_ASCII, 4004, 1, sz), 0);
    EXPECT_STREQ(sz, "");
    EXPECT_EQ(d.Send(KEL_TAG_GET_ASCII_DEF, 4004, sizeof sz, sz), 0);
    EXPECT_STREQ(sz, "Letter");
    // The length of a text counts its terminator: "Legal" is 5 + 1 = 6, and the default "Letter"
    // is 6 + 1 = 7.
    EXPECT_EQ(d.Send(KEL_TAG_GET_LENGTH, 4004, 0, &l), 0);
    EXPECT_EQ(l, 6);
    EXPECT_EQ(d.Send(KEL_TAG_GET_LENGTH_DEF, 4004, 0, &l), 0);
    EXPECT_EQ(l, 7);
    // Any tag answers its display text.
    EXPECT_EQ(d.Send(KEL_TAG_GET_ASCII, 4003, sizeof sz, sz), 0);
    // Setting 4003 still holds the 5/2 sent further up; reading its default in between did not
    // disturb it.
    EXPECT_STREQ(sz, "5/2");

    // Each pair is a tag and the type number it must answer. The answer is written as 16 bits,
    // unlike the lengths above, which arrive as 32 bits, so the receiver has to match the message.
    const std::pair<std::uint32_t, std::uint16_t> types[] = {{4001, 4}, {4003, 5}, {4004, 2}};
    for (auto [wTag, wType] : types) {
        std::uint16_t w = 0;
        EXPECT_EQ(d.Send(KEL_TAG_GET_TYPE, wTag, 0, &w), 0);
        EXPECT_EQ(w, wType) << wTag;
    }

    // The length has to grow first: with the single element the setting starts with, a write to
    // index 2 would be refused. Length 3 makes index 2 the last valid one.
    EXPECT_EQ(d.Send(KEL_TAG_SET_LENGTH, 4001, 0, static_cast<KelWord>(3)), 0);
    EXPECT_EQ(d.Send(KEL_TAG_SET_LONG, 4001, 2, static_cast<KelWord>(15)), 0);
    EXPECT_EQ(d.Send(KEL_TAG_GET_LONG, 4001, 2, &l), 0);
    EXPECT_EQ(l, 15);
}

TEST_F(TagMessages, BadHostInputIsRefusedAndChangesNothing) {
    std::int32_t l = 0;
    // A known value, checked again after the refused messages together with the length, so a
    // message that changed something before refusing would show.
    d.range.SetLong(0, 20);
    // Element beyond the length, negative and absurd lengths.
    EXPECT_EQ(d.Send(KEL_TAG_SET_LONG, 4001, 1, static_cast<KelWord>(5)), Packed(KEL_ERR_BADPARAM));
    EXPECT_EQ(d.Send(KEL_TAG_GET_LONG, 4001, 1, &l), Packed(KEL_ERR_BADPARAM));
    std::int32_t pair[2] = {1, 1};
    EXPECT_EQ(d.Send(KEL_TAG_SET_RATIONAL, 4003, 7, pair), Packed(KEL_ERR_BADPARAM));
    // Both ends of the allowed lengths are tried: -1 must still be seen as negative after the cast
    // to KelWord, and KEL_TAG_MAX_LENGTH + 1 is the first length above the limit.
    EXPECT_EQ(d.Send(KEL_TAG_SET_LENGTH, 4001, 0, static_cast<KelWord>(-1)), Packed(KEL_ERR_BADPARAM));
    EXPECT_EQ(d.Send(KEL_TAG_SET_LENGTH, 4001, 0, static_cast<KelWord>(KEL_TAG_MAX_LENGTH + 1)),
              Packed(KEL_ERR_BADPARAM));
    // Read directly from the setting rather than by message, so the check does not lean on the
    // dispatcher under test.
    EXPECT_EQ(d.range.GetLength(), 1);
    EXPECT_EQ(d.range.GetLong(0), 20);
    // Choice index past the list.
    EXPECT_EQ(d.Send(KEL_CHOICE_GET_LONG, 4002, 3, &l), Packed(KEL_ERR_BADPARAM));
    // Null pointers in lParam2.
    const std::uint32_t needsPointer[] = {KEL_TAG_GET_LONG,        KEL_TAG_GET_RATIONAL,   KEL_TAG_GET_ASCII,
                                          KEL_TAG_GET_LENGTH,      KEL_TAG_GET_TWAIN_INFO, KEL_TAG_SET_ASCII,
                                          KEL_TAG_SET_RATIONAL,    KEL_TAG_GET_LONG_DEF,   KEL_TAG_GET_RATIONAL_DEF,
                                          KEL_TAG_GET_ASCII_DEF,   KEL_TAG_GET_LENGTH_DEF, KEL_TAG_GET_TYPE,
                                          KEL_TAG_GET_AFFECT_COUNT, KEL_TAG_GET_AFFECT,    KEL_CHOICE_GET_COUNT,
                                          KEL_CHOICE_GET_LONG,     KEL_CHOICE_GET_RATIONAL, KEL_CHOICE_GET_ASCII,
                                          KEL_CHOICE_GET_ASCII_LEN, KEL_CHOICE_GET_FLAGS};
    // All codes go to the rational setting 4003, also those meant for longs, texts and affected
    // tags, and each must answer the same error. The code is printed on failure because the loop
    // hides which one it was.
    for (std::uint32_t wCode : needsPointer)
        EXPECT_EQ(d.Send(wCode, 4003, 0, static_cast<KelWord>(0)), Packed(KEL_ERR_BADPARAM)) << wCode;
    // In the modify messages the third argument is an operation, not an index. Operations 1 and 4
    // name a choice and so need the pointer to a value; 3 names none.
    EXPECT_EQ(d.Send(KEL_CHOICE_MODIFY_RATIONAL, 4003, 1, static_cast<KelWord>(0)), Packed(KEL_ERR_BADPARAM));
    EXPECT_EQ(d.Send(KEL_CHOICE_MODIFY_ASCII, 4004, 4, static_cast<KelWord>(0)), Packed(KEL_ERR_BADPARAM));
    EXPECT_EQ(d.Send(KEL_CHOICE_MODIFY_RATIONAL, 4003, 3, static_cast<KelWord>(0)), 0); // a clear needs no value
}

// A setting keeps at least one element: every read, the defaults and the other settings' rules use
// element 0, and a text setting without one could be neither read, written nor defaulted again.
TEST_F(TagMessages, ZeroLengthIsRefusedAndChangesNothing) {
    // One setting of each storage kind gets a known value first, so a resize that dropped the
    // storage before refusing would be noticed.
    d.text.SetAscii("Letter");
    d.range.SetLong(0, 20);
    EXPECT_EQ(d.Send(KEL_TAG_SET_LENGTH, 4004, 0, static_cast<KelWord>(0)), Packed(KEL_ERR_BADPARAM));
    EXPECT_EQ(d.Send(KEL_TAG_SET_LENGTH, 4001, 0, static_cast<KelWord>(0)), Packed(KEL_ERR_BADPARAM));
    EXPECT_STREQ(d.text.GetAscii(), "Letter");
    EXPECT_EQ(d.range.GetLength(), 1);
    EXPECT_EQ(d.range.GetLong(0), 20);
    // One is the smallest length accepted, which pins the limit from the other side.
    EXPECT_EQ(d.Send(KEL_TAG_SET_LENGTH, 4001, 0, static_cast<KelWord>(1)), 0);
}

TEST_F(TagMessages, UnknownAndInternalTags) {
    std::int32_t l = 0;
    // Reads, choice queries and saves of an unknown number report it, while the plain set further
    // down answers 0 and does nothing. A host can thus send a value for a tag this driver lacks
    // without getting an error.
    EXPECT_EQ(d.Send(KEL_TAG_GET_LONG, 777, 0, &l), Packed(KEL_ERR_NOTAG));
    EXPECT_EQ(d.Send(KEL_CHOICE_GET_COUNT, 777, 0, &l), Packed(KEL_ERR_NOTAG));
    EXPECT_EQ(d.Send(KEL_TAG_SAVE_VALUE, 777, 0, static_cast<KelWord>(0)), Packed(KEL_ERR_NOTAG));
    EXPECT_EQ(d.Send(KEL_TAG_SET_LONG, 777, 0, static_cast<KelWord>(1)), 0);
    // Number 0 is the enumeration, never the internal setting whose number column is 0.
    EXPECT_EQ(d.Send(KEL_TAG_GET_RATIONAL, 0, 0, &l), Packed(KEL_ERR_NOTAG));
    EXPECT_EQ(d.Send(KEL_CHOICE_GET_COUNT, 0, 0, &l), Packed(KEL_ERR_NOTAG));
    // Answered with 0 like a set of an unknown tag. The internal setting still holds 3 afterwards,
    // so the 8 did not reach it through its number 0.
    EXPECT_EQ(d.Send(KEL_TAG_SET_LONG, 0, 0, static_cast<KelWord>(8)), 0);
    EXPECT_EQ(d.internal.GetLong(0), 3);
    // A lookup by number never finds the internal setting, which is why it is fetched by name
    // below.
    EXPECT_EQ(d.FindTagById(0), nullptr);
    EXPECT_EQ(d.GetTagByName("internal"), &d.internal);
}

TEST_F(TagMessages, TagZeroEnumeratesNumberedTagsInOrder) {
    std::int32_t l = 0;
    // The length of tag 0 is the count of numbered settings. The driver has nine in all, and the
    // internal one with number 0 is left out, which gives 8.
    EXPECT_EQ(d.Send(KEL_TAG_GET_LENGTH, 0, 0, &l), 0);
    EXPECT_EQ(l, 8);
    // The numbers must come back ascending, and the index in the message is the position in this
    // list.
    const std::int32_t want[] = {1690, 1709, 4001, 4002, 4003, 4004, 4005, 4006};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(d.Send(KEL_TAG_GET_LONG, 0, static_cast<std::uint32_t>(i), &l), 0);
        EXPECT_EQ(l, want[i]);
    }
    // Valid indexes are 0 to 7, so 8 is the first one past the end.
    EXPECT_EQ(d.Send(KEL_TAG_GET_LONG, 0, 8, &l), Packed(KEL_ERR_BADPARAM));
}

TEST_F(TagMessages, ChoicesFirstLastCountFlagsAndTexts) {
    std::int32_t l = 0;
    // The count is written as 16 bits and the flags as 32, hence a receiver of the right width for
    // each.
    std::uint16_t w = 0;
    std::uint32_t dw = 0;
    EXPECT_EQ(d.Send(KEL_CHOICE_GET_COUNT, 4002, 0, &w), 0);
    EXPECT_EQ(w, 3);
    EXPECT_EQ(d.Send(KEL_CHOICE_GET_FLAGS, 4002, 0, &dw), 0);
    EXPECT_EQ(dw, KEL_CHOICE_KIND_LIST);
    // Index 0xFFFF asks for the first choice and 0xFFFE for the last, so a host need not know the
    // count. For the list 100, 200, 300 these are 100 and 300. A list has no step, so 0xFFFD is
    // refused.
    EXPECT_EQ(d.Send(KEL_CHOICE_GET_LONG, 4002, 0xFFFF, &l), 0);
    EXPECT_EQ(l, 100);
    EXPECT_EQ(d.Send(KEL_CHOICE_GET_LONG, 4002, 0xFFFE, &l), 0);
    EXPECT_EQ(l, 300);
    EXPECT_EQ(d.Send(KEL_CHOICE_GET_LONG, 4002, 0xFFFD, &l), Packed(KEL_ERR_BADPARAM));
    // A range answers its step for 0xFFFD.
    EXPECT_EQ(d.Send(KEL_CHOICE_GET_FLAGS, 4001, 0, &dw), 0);
    EXPECT_EQ(dw, KEL_CHOICE_KIND_RANGE);
    EXPECT_EQ(d.Send(KEL_CHOICE_GET_LONG, 4001, 0xFFFD, &l), 0);
    EXPECT_EQ(l, 5);
    std::int32_t r[2] = {};
    EXPECT_EQ(d.Send(KEL_CHOICE_GET_RATIONAL, 4003, 0xFFFE, r), 0);
    EXPECT_EQ(r[0], 10);
    EXPECT_EQ(r[1], 1);
    EXPECT_EQ(d.Send(KEL_CHOICE_GET_COUNT, 4003, 0, &w), 0);
    EXPECT_EQ(w, 39);

    // The first text has two characters, and the length counts the terminator too: 2 + 1 = 3.
    EXPECT_EQ(d.Send(KEL_CHOICE_GET_ASCII_LEN, 4004, 0xFFFF, &w), 0);
    EXPECT_EQ(w, 3);
    char sz[8] = {};
    // Here the third argument is the choice index, so the message carries no buffer size and the
    // caller must provide enough room. "Legal" needs 6 of these 8 bytes; KEL_CHOICE_GET_ASCII_LEN
    // tells the size beforehand.
    EXPECT_EQ(d.Send(KEL_CHOICE_GET_ASCII, 4004, 0xFFFE, sz), 0);
    EXPECT_STREQ(sz, "Legal");
    // Choices of a long setting can be read as text too: index 1 of 100, 200, 300 is "200".
    EXPECT_EQ(d.Send(KEL_CHOICE_GET_ASCII, 4002, 1, sz), 0);
    EXPECT_STREQ(sz, "200");
}

TEST_F(TagMessages, ChoiceCountBeyondSixteenBitsAnswersTheLargest) {
    // The choices are swapped for a range from 0 to 69999 in steps of 1, which is 70000 choices.
    // Cut to 16 bits that would read 70000 - 65536 = 4464, a plausible but wrong count, so the
    // answer must stop at 0xFFFF.
    d.range.m_MakeChoice = [](tagtest::LongTag*) { return tagtest::LongRange(0, 69999, 1, 0, nullptr); };
    std::uint16_t w = 0;
    EXPECT_EQ(d.Send(KEL_CHOICE_GET_COUNT, 4001, 0, &w), 0);
    EXPECT_EQ(w, 0xFFFF);
}

TEST_F(TagMessages, RestrictionOfChoices) {
    std::uint16_t w = 0;
    // Operation 1 takes one choice out: without 300 the count falls from 3 to 2.
    EXPECT_EQ(d.Send(KEL_CHOICE_MODIFY_LONG, 4002, 1, static_cast<KelWord>(300)), 0);
    EXPECT_EQ(d.Send(KEL_CHOICE_GET_COUNT, 4002, 0, &w), 0);
    EXPECT_EQ(w, 2);
    // Operation 3 lifts the restriction, so all three choices are back; its value is not used.
    EXPECT_EQ(d.Send(KEL_CHOICE_MODIFY_LONG, 4002, 3, static_cast<KelWord>(0)), 0);
    EXPECT_EQ(d.Send(KEL_CHOICE_GET_COUNT, 4002, 0, &w), 0);
    EXPECT_EQ(w, 3);
    // Operation 4 leaves only the choice named, so the count is 1.
    EXPECT_EQ(d.Send(KEL_CHOICE_MODIFY_LONG, 4002, 4, static_cast<KelWord>(200)), 0);
    EXPECT_EQ(d.Send(KEL_CHOICE_GET_COUNT, 4002, 0, &w), 0);
    EXPECT_EQ(w, 1);
    // Another kind or an unknown flag does nothing.
    EXPECT_EQ(d.Send(KEL_CHOICE_MODIFY_ASCII, 4002, 1, "200"), 0);
    EXPECT_EQ(d.Send(KEL_CHOICE_MODIFY_LONG, 4002, 9, static_cast<KelWord>(200)), 0);
    // This takes out the default itself. The default read below then answers "A4" instead of
    // "Letter", so a restriction moves the default to a choice that is left.
    EXPECT_EQ(d.Send(KEL_CHOICE_MODIFY_ASCII, 4004, 1, "Letter"), 0);
    char sz[16];
    EXPECT_EQ(d.Send(KEL_TAG_GET_ASCII_DEF, 4004, sizeof sz, sz), 0);
    EXPECT_STREQ(sz, "A4");
    // The pair is deliberately not in lowest terms. It has to match the choice 1/2 by value;
    // comparing numerators and denominators one by one would find no such choice.
    const std::int32_t half[2] = {2, 4};
    EXPECT_EQ(d.Send(KEL_CHOICE_MODIFY_RATIONAL, 4003, 4, half), 0);
    EXPECT_EQ(d.Send(KEL_CHOICE_GET_COUNT, 4003, 0, &w), 0);
    EXPECT_EQ(w, 1);
}

TEST_F(TagMessages, SaveFlushAndRestoreValues) {
    std::int32_t l = 0;
    d.range.SetLong(0, 20);
    // For the save messages tag 0 means all settings, not the enumeration it stands for in reads.
    EXPECT_EQ(d.Send(KEL_TAG_SAVE_VALUE, 0, 0, static_cast<KelWord>(0)), 0);
    d.range.SetLong(0, 30);
    d.internal.SetLong(0, 5);
    EXPECT_EQ(d.Send(KEL_TAG_RESTORE_VALUE, 0, 0, static_cast<KelWord>(0)), 0);
    EXPECT_EQ(d.range.GetLong(0), 20);
    EXPECT_EQ(d.internal.GetLong(0), 3); // the all-settings save reaches internal settings too
    // All-settings restore with nothing saved: each tag's error is ignored.
    EXPECT_EQ(d.Send(KEL_TAG_RESTORE_VALUE, 0, 0, static_cast<KelWord>(0)), 0);
    // The first restore used up the saved copy. Asked for one setting by number, a restore with
    // nothing saved is an error, unlike the all-settings form above.
    EXPECT_EQ(d.Send(KEL_TAG_RESTORE_VALUE, 4001, 0, static_cast<KelWord>(0)), Packed(KEL_ERR_BADPARAM));

    EXPECT_EQ(d.Send(KEL_TAG_SAVE_VALUE, 4001, 0, static_cast<KelWord>(0)), 0);
    d.range.SetLong(0, 40);
    // A flush drops the saved copy and keeps the current value, so 40 stays and not the 20 that
    // was saved. A second flush finds nothing to drop and is refused.
    EXPECT_EQ(d.Send(KEL_TAG_FLUSH_VALUE, 4001, 0, static_cast<KelWord>(0)), 0);
    EXPECT_EQ(d.Send(KEL_TAG_GET_LONG, 4001, 0, &l), 0);
    EXPECT_EQ(l, 40);
    EXPECT_EQ(d.Send(KEL_TAG_FLUSH_VALUE, 4001, 0, static_cast<KelWord>(0)), Packed(KEL_ERR_BADPARAM));

    EXPECT_EQ(d.Send(KEL_TAG_SET_DEFAULT, 4001, 0, static_cast<KelWord>(0)), 0);
    EXPECT_EQ(d.range.GetLong(0), 10);
    // Tag 0 sets every setting to its default, so the list, moved to 300 here, must come back to
    // 200.
    d.list.SetLong(0, 300);
    EXPECT_EQ(d.Send(KEL_TAG_SET_DEFAULT, 0, 0, static_cast<KelWord>(0)), 0);
    EXPECT_EQ(d.list.GetLong(0), 200);
}

TEST_F(TagMessages, PerWindowSettingFromTheHostAtFrontWindowWritesBoth) {
    // The value arrives while window 1 is selected and is read back with window -1 selected.
    // Finding 12 there shows that it was not written for window 1 alone. The message must also
    // leave the selection itself at 1.
    d.window.SetLong(0, 1);
    EXPECT_EQ(d.Send(KEL_TAG_SET_LONG, 4005, 0, static_cast<KelWord>(12)), 0);
    EXPECT_EQ(d.window.GetLong(0), 1);
    d.window.SetLong(0, -1);
    EXPECT_EQ(d.perWindow.GetLong(0), 12);
}

TEST_F(TagMessages, AffectTable) {
    // Each row is a tag, an index, the count of tags it affects and the tag answered at that
    // index. An index past the count is not refused: 259 affects one tag, yet index 5 answers 262.
    // Tag 256 affects none and answers 0 with success. These tags are not among the driver's own
    // settings, so the table does not depend on them.
    const struct {
        std::uint32_t wTag, wIndex;
        std::uint16_t wCount, wAffected;
    } cases[] = {{277, 1, 3, 259}, {259, 5, 1, 262}, {258, 0, 2, 259}, {256, 0, 0, 0}};
    for (const auto& c : cases) {
        std::uint16_t w = 0;
        EXPECT_EQ(d.Send(KEL_TAG_GET_AFFECT_COUNT, c.wTag, 0, &w), 0);
        EXPECT_EQ(w, c.wCount) << c.wTag;
        EXPECT_EQ(d.Send(KEL_TAG_GET_AFFECT, c.wTag, c.wIndex, &w), 0);
        EXPECT_EQ(w, c.wAffected) << c.wTag;
    }
}

TEST(TagMessagesBeforeStart, SettingsWithoutStorageAnswerAnError) {
    // Built by hand because the fixture would already have started the settings.
    TestDriver d;
    d.FixNumbers(); // numbered, but no setting has its values yet
    std::int32_t l = 0;
    EXPECT_EQ(d.Send(KEL_TAG_GET_LONG, 4001, 0, &l), Packed(KEL_ERR_BADPARAM));
    // A known setting without storage refuses a write, while an unknown tag would have answered 0.
    EXPECT_EQ(d.Send(KEL_TAG_SET_LONG, 4001, 0, static_cast<KelWord>(1)), Packed(KEL_ERR_BADPARAM));
    // With tag 0 the messages are refused too. The leniency of the all-settings restore covers
    // settings with nothing saved, not settings without storage.
    EXPECT_EQ(d.Send(KEL_TAG_SAVE_VALUE, 0, 0, static_cast<KelWord>(0)), Packed(KEL_ERR_BADPARAM));
    EXPECT_EQ(d.Send(KEL_TAG_FLUSH_VALUE, 0, 0, static_cast<KelWord>(0)), Packed(KEL_ERR_BADPARAM));
    EXPECT_EQ(d.Send(KEL_TAG_RESTORE_VALUE, 0, 0, static_cast<KelWord>(0)), Packed(KEL_ERR_BADPARAM));
    EXPECT_EQ(d.Send(KEL_TAG_SET_DEFAULT, 0, 0, static_cast<KelWord>(0)), Packed(KEL_ERR_BADPARAM));
    // Only some started: the all-settings save still refuses rather than saving half of them.
    d.window.Initialize();
    EXPECT_EQ(d.Send(KEL_TAG_SAVE_VALUE, 0, 0, static_cast<KelWord>(0)), Packed(KEL_ERR_BADPARAM));
    // The refused save left no saved copy behind, not even for the one setting that had storage,
    // so there is nothing to take back. Called directly, the setting throws the bare code.
    EXPECT_EQ(Thrown([&] { d.window.PopValues(); }), KEL_ERR_BADPARAM);
}

TEST(TagTable, LookupsByNumberAndName) {
    TestDriver d;
    d.FixNumbers();
    EXPECT_EQ(d.GetTagById(0x10000 | 4002), &d.list); // low 16 bits only
    EXPECT_EQ(d.GetTagById(4002), &d.list);
    // Names are compared without regard to case.
    EXPECT_EQ(d.GetTagByName("sPEED"), &d.list);
    // The two lookup families differ on failure: Find answers null, Get throws KEL_ERR_NOTAG.
    EXPECT_EQ(d.FindTagByName("nope"), nullptr);
    EXPECT_EQ(Thrown([&] { d.GetTagByName("nope"); }), KEL_ERR_NOTAG);
    EXPECT_EQ(Thrown([&] { d.GetTagById(4999); }), KEL_ERR_NOTAG);
    // This read does not throw for an unknown number but answers the last argument, here -7.
    EXPECT_EQ(d.TagGetLongNE(4999, 0, -7), -7);
    // The count includes the internal setting without a number, unlike the enumeration through tag
    // 0.
    EXPECT_EQ(d.GetTagCount(), 9);
}

TEST(TagTable, LookupByNumberFollowsSettingsAddedLater) {
    using LongTag = tagtest::TestTag<SDKTagLongC>;
    TestDriver d;
    d.FixNumbers();
    // A lookup before settings are added makes sure that the later ones have to be taken into an
    // index already in use.
    ASSERT_EQ(d.FindTagById(4002), &d.list);
    // 4091 and 4123 share a slot of the index, 4155 probes past both.
    LongTag later(&d, "Later", 4091);
    LongTag sameSlot(&d, "SameSlot", 4123);
    // This shares its number with the list setting but was added after it, so it can be reached by
    // name only. The three settings put themselves into the driver's table when constructed;
    // declared after the driver, they are also destroyed before it.
    LongTag twin(&d, "Twin", 4002);
    EXPECT_EQ(d.FindTagById(4091), nullptr); // numbered only when the numbers are fixed up
    d.FixNumbers();
    EXPECT_EQ(d.FindTagById(4091), &later);
    EXPECT_EQ(d.GetTagById(0x10000 | 4123), &sameSlot);
    // The numbers 4091, 4123 and 4155 lie 32 apart. The search for the last one meets two occupied
    // entries that are not its own and must go on to a free one before it answers null.
    EXPECT_EQ(d.FindTagById(4155), nullptr);
    EXPECT_EQ(Thrown([&] { d.GetTagById(4155); }), KEL_ERR_NOTAG);
    EXPECT_EQ(d.FindTagById(4002), &d.list); // the first setting of a number answers
    EXPECT_EQ(d.FindTagByName("Twin"), &twin);
    // Every other setting must still be found after the index grew. The ones without a number and
    // the twin are skipped, since a lookup by number does not answer them.
    for (int i = 0; i < d.GetTagCount(); ++i) {
        const TagTableEntry& entry = d.GetTagEntry(i);
        if (entry.wTagId != 0 && entry.pTag != &twin) {
            EXPECT_EQ(d.FindTagById(entry.wTagId), entry.pTag);
        }
    }
}

// A setting whose scan-thread reads the cache serves.
class CachedLong : public tagtest::TestTag<SDKTagLongC> {
public:
    using TestTag::TestTag;
    bool UsesCache() override { return true; }
};

TEST(TagTable, CacheServesOnlySettingsThatUseItAlsoWhenAddedLater) {
    TestDriver d;
    d.StartTags();
    // Switching the cache on and off once now would expose a list of cached settings drawn up only
    // at the first use.
    d.EnableTagCache(); // before the cached setting exists
    d.ClearTagCache();
    CachedLong cached(&d, "Cached", 4090);
    d.SetSavingOrRestoring(true);
    cached.Initialize();
    d.SetSavingOrRestoring(false);
    cached.SetLength(1);
    cached.UserSetLong(0, 5);
    // The cache serves the scan thread, so the test names its own thread as that one; otherwise
    // its reads would see the live value.
    d.SetScanThreadId(GetCurrentThreadId());
    // Switching on takes up the current 5. The 6 set next is therefore not seen until the cache is
    // switched on again.
    d.EnableTagCache();
    EXPECT_TRUE(d.IsTagCacheOn());
    EXPECT_EQ(cached.GetLong(0), 5);
    cached.UserSetLong(0, 6);
    EXPECT_EQ(cached.GetLong(0), 5); // the value kept while the cache is on
    d.EnableTagCache();
    EXPECT_EQ(cached.GetLong(0), 6); // switching it on again reads afresh
    cached.UserSetLong(0, 7);
    // The 7 was set behind the cache's back; with the cache off the read goes to the setting
    // itself.
    d.ClearTagCache();
    EXPECT_FALSE(d.IsTagCacheOn());
    EXPECT_EQ(cached.GetLong(0), 7);
    // Windows gives no thread the number 0, so from here on no thread counts as the scan thread.
    d.SetScanThreadId(0);
}

} // namespace
