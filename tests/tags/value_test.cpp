// Value elements, rational arithmetic, value lists and choices with their restriction lists.
#include <climits>
#include <cstring>
#include <vector>

#include "tag_fixture.h"

namespace {

using tagtest::Thrown;

struct RatCase {
    std::int32_t n, d, wantN, wantD;
};

// The sign ends up in the numerator and a zero denominator counts as 1, so 5/0 becomes 5/1. The
// pair is not reduced again after the cut, hence 0/100000 and not 0/1. For INT_MIN/-7 the true
// value is 306783378.2857, and 1227133513/4 gives 306783378.25.
TEST(Rational, NormalisesSignZeroAndLargeDenominators) {
    const RatCase cases[] = {
        {0, 0, 0, 1},        {5, 0, 5, 1},      {0, 7, 0, 1},        {6, 4, 3, 2},
        {-6, 4, -3, 2},      {6, -4, -3, 2},    {-6, -4, 3, 2},      {3, 1000000, 3, 1000000},
        {7, 1000003, 0, 100000}, // coprime just above the limit: cut once, numerator truncated
        // 2^31 would not fit once the sign moves: the nearest value that fits.
        {INT_MIN, -1, INT_MAX, 1},
        {INT_MIN, -3, 1431655765, 2}, // 715827882.67 as 715827882.5
        {INT_MIN, -7, 1227133513, 4},
        {INT_MIN, 1, INT_MIN, 1},
    };
    for (const RatCase& c : cases) {
        const SDKRatC r(c.n, c.d);
        EXPECT_EQ(r.Numerator(), c.wantN) << c.n << "/" << c.d;
        EXPECT_EQ(r.Denominator(), c.wantD) << c.n << "/" << c.d;
    }
}

TEST(Rational, RawStoreKeepsThePairAndComparisonsStillOrder) {
    SDKRatC raw, out;
    // Set neither reduces the pair nor moves its sign, so readers of the parts can meet a negative
    // denominator. Assign, further down, does normalise what it copies.
    raw.Set(6, -4, &out);
    EXPECT_EQ(out.Numerator(), 6);
    EXPECT_EQ(out.Denominator(), -4);
    // -3/2 < 1/2 even when stored with the sign in the denominator.
    EXPECT_TRUE(SDKRatC::Less(raw, SDKRatC(1, 2)));
    // Plain cross products, 1 * -4 against 6 * 2, would call 1/2 the smaller; the negative
    // denominator has to turn the comparison round.
    EXPECT_FALSE(SDKRatC::Less(SDKRatC(1, 2), raw));
    EXPECT_TRUE(SDKRatC::Less(SDKRatC(-2, 1), raw));
    EXPECT_TRUE(SDKRatC(1, 2) == SDKRatC(2, 4));
    SDKRatC copy;
    copy.Assign(raw);
    EXPECT_EQ(copy.Numerator(), -3);
    EXPECT_EQ(copy.Denominator(), 2);
}

TEST(Rational, Arithmetic) {
    const SDKRatC sum = SDKRatC::Add(SDKRatC(1, 3), SDKRatC(1, 6));
    EXPECT_EQ(sum.Numerator(), 1);
    EXPECT_EQ(sum.Denominator(), 2);
    const SDKRatC zero = SDKRatC::Subtract(SDKRatC(1, 2), SDKRatC(1, 2));
    EXPECT_EQ(zero.Numerator(), 0);
    EXPECT_EQ(zero.Denominator(), 1);
    // Dividing by zero raises no error. The answer agrees with the constructor's rule: 1/2 times
    // an inverted zero is 1/0, which counts as 1/1.
    const SDKRatC byZero = SDKRatC::Divide(SDKRatC(1, 2), SDKRatC());
    EXPECT_EQ(byZero.Numerator(), 1);
    EXPECT_EQ(byZero.Denominator(), 1);
    // 100000 * 100000 does not fit: halved until it does, over 1.
    const SDKRatC big = SDKRatC::Multiply(SDKRatC(100000, 1), SDKRatC(100000, 1));
    EXPECT_EQ(big.Denominator(), 1);
    // 10^10 >> 2 is 2500000000, still above INT_MAX; >> 3 gives 1250000000.
    EXPECT_EQ(big.Numerator(), static_cast<std::int32_t>(10000000000LL >> 3));
    // The quotient is cut toward zero: -3.5 gives -3, where rounding down would give -4.
    EXPECT_EQ(SDKRatC(-7, 2).Quotient(), -3);
}

TEST(ValueList, ResizeKeepsLeadingElementsAndCopiesAreDeep) {
    // A new list already holds one element, which is why texts.At(0) below works without a Resize.
    SDKValueListC<SDKLongC> list;
    EXPECT_EQ(list.GetCount(), 1);
    list.Resize(3);
    for (int i = 0; i < 3; ++i) list.At(i) = i + 1;
    list.Resize(5);
    EXPECT_EQ(list.At(2).lValue, 3);
    EXPECT_EQ(list.At(4).lValue, 0);
    list.Resize(2);
    EXPECT_EQ(list.GetCount(), 2);
    // After the shrink the valid indexes are 0 and 1, so 2 is the first one refused.
    EXPECT_EQ(Thrown([&] { list.At(2); }), KEL_ERR_BADPARAM);
    EXPECT_EQ(Thrown([&] { list.At(-1); }), KEL_ERR_BADPARAM);
    list.Resize(0);
    EXPECT_EQ(list.GetCount(), 0);

    SDKValueListC<SDKAsciiC> texts;
    texts.At(0).AssignText("front");
    SDKValueListC<SDKAsciiC> copy;
    copy.Assign(texts);
    copy.At(0).AssignText("back");
    EXPECT_STREQ(texts.At(0).Get(), "front");
    EXPECT_STREQ(copy.At(0).Get(), "back");
    // A null text marks the element absent, yet Get still answers an empty string and not null.
    copy.At(0).AssignText(nullptr);
    EXPECT_TRUE(copy.At(0).IsAbsent());
    EXPECT_STREQ(copy.At(0).Get(), "");
}

TEST(CopyTextBounded, CutsToTheBuffer) {
    char sz[8];
    std::memset(sz, 'x', sizeof sz);
    // The size counts the terminator: 4 leaves room for three characters, 1 for none.
    CopyTextBounded(sz, "abcdef", 4);
    EXPECT_STREQ(sz, "abc");
    CopyTextBounded(sz, "abcdef", 1);
    EXPECT_STREQ(sz, "");
    std::memset(sz, 'x', sizeof sz);
    // Size 0 has no room even for the terminator, so the buffer must stay untouched.
    CopyTextBounded(sz, "abcdef", 0);
    EXPECT_EQ(sz[0], 'x');
    CopyTextBounded(sz, "abc", 8);
    EXPECT_STREQ(sz, "abc");
}

// ---- Choices ----

TEST(Choice, RangeCountsElementsAndSpecialIndexes) {
    // A default-constructed step works as a step of 1 here: 1200 - 0 + 1 elements.
    SDKChoiceRangeC stepless(SDKRatC(0, 1), SDKRatC(1200, 1), SDKRatC(), SDKRatC(), 1, nullptr);
    EXPECT_EQ(stepless.GetCount(), 1201);
    EXPECT_EQ(stepless.GetLong(0), 0);
    EXPECT_EQ(stepless.GetLong(600), 600);
    EXPECT_EQ(stepless.GetLong(1200), 1200);

    SDKChoiceRangeC tens(SDKRatC(0, 1), SDKRatC(100, 1), SDKRatC(10, 1), SDKRatC(50, 1), 1, nullptr);
    EXPECT_EQ(tens.GetCount(), 11);
    EXPECT_EQ(tens.GetKind(), KEL_CHOICE_KIND_RANGE);
    // Negative indexes name special values, also in their unsigned 16-bit form: 0xFFFF (-1) is the
    // first value, 0xFFFE (-2) the last and 0xFFFD (-3) the step.
    EXPECT_EQ(tens.GetLong(-2), 100);
    EXPECT_EQ(tens.GetLong(0xFFFE), 100);
    EXPECT_EQ(tens.GetLong(0xFFFF), 0);
    EXPECT_EQ(tens.GetRational(-3).Numerator(), 10);
    EXPECT_EQ(tens.GetRational(0xFFFD).Numerator(), 10);
    EXPECT_EQ(Thrown([&] { tens.GetLong(11); }), KEL_ERR_BADPARAM);

    // (5/2 - 1/2) / (1/2) + 1 gives 5 elements. Index 2 is 1/2 + 2 * 1/2, which comes back reduced
    // as 3/2.
    SDKChoiceRangeC halves(SDKRatC(1, 2), SDKRatC(5, 2), SDKRatC(1, 2), SDKRatC(1, 1), 1, nullptr);
    ASSERT_EQ(halves.GetCount(), 5);
    const std::int32_t want[5][2] = {{1, 2}, {1, 1}, {3, 2}, {2, 1}, {5, 2}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(halves.GetRational(i).Numerator(), want[i][0]) << i;
        EXPECT_EQ(halves.GetRational(i).Denominator(), want[i][1]) << i;
    }
}

TEST(Choice, ListIndexesAreCheckedAndStepIsRefused) {
    const std::int32_t values[] = {100, 200, 300};
    SDKChoiceListLongC list(3, values, 200, nullptr);
    EXPECT_EQ(list.GetLong(0xFFFF), 100);
    EXPECT_EQ(list.GetLong(-2), 300);
    // A list has no step, so the index that answers the step of a range is an error here.
    EXPECT_EQ(Thrown([&] { list.GetLong(0xFFFD); }), KEL_ERR_BADPARAM);
    EXPECT_EQ(Thrown([&] { list.GetLong(-3); }), KEL_ERR_BADPARAM);
    EXPECT_EQ(Thrown([&] { list.GetLong(3); }), KEL_ERR_BADPARAM);
    EXPECT_EQ(Thrown([&] { list.GetAscii(0); }), KEL_ERR_BADPARAM);
    SDKChoiceListLongC empty(0, nullptr, 0, nullptr);
    EXPECT_EQ(Thrown([&] { empty.GetLong(0xFFFF); }), KEL_ERR_BADPARAM);
}

TEST(Choice, AnyAnswersOnlyItsOwnKind) {
    // Reading a text or a rational from this choice of longs answers a placeholder, "bad" or 0,
    // without an error; searching it for a text does throw.
    SDKChoiceAnyLongC any(nullptr, 5, 1);
    EXPECT_STREQ(any.GetAscii(0), "bad");
    EXPECT_EQ(any.GetRational(0).Numerator(), 0);
    EXPECT_EQ(any.GetLongDefault(0), 5);
    EXPECT_EQ(Thrown([&] { any.FindAscii("x", nullptr); }), KEL_ERR_BADPARAM);
}

struct RestrictCase {
    const char* what;
    std::vector<std::int32_t> excluded, allowed;
    std::vector<std::int32_t> want;
    std::int32_t wantDefault;
};

// A value stays if it is not excluded and, when there are allowed values, is one of them. If
// nothing is left, one of the original values stands in, so the choice is not empty. A default
// that was removed moves to the first value left: 1 when 3 is excluded, 2 when 2 and 5 are
// allowed.
TEST(Restriction, LongListKeepsAllowedAndNotExcluded) {
    const std::int32_t values[] = {1, 2, 3, 4, 5};
    const RestrictCase cases[] = {
        {"exclude default", {3}, {}, {1, 2, 4, 5}, 1},
        {"exclude all", {1, 2, 3, 4, 5}, {}, {3}, 3},
        {"allowed", {}, {2, 5}, {2, 5}, 2},
        {"allowed and excluded", {3}, {3}, {3}, 3},
        {"nothing", {}, {}, {1, 2, 3, 4, 5}, 3},
    };
    for (const RestrictCase& c : cases) {
        SDKRatChoiceManager m;
        for (std::int32_t v : c.excluded) m.AddExcluded(SDKRatC(v, 1));
        for (std::int32_t v : c.allowed) m.AddAllowed(SDKRatC(v, 1));
        SDKChoiceListLongC list(5, values, 3, &m);
        ASSERT_EQ(list.GetCount(), static_cast<int>(c.want.size())) << c.what;
        for (int i = 0; i < list.GetCount(); ++i) EXPECT_EQ(list.GetLong(i), c.want[i]) << c.what;
        EXPECT_EQ(list.GetLongDefault(0), c.wantDefault) << c.what;
    }
    // Of four values, the one at index 2 stands in.
    SDKRatChoiceManager all;
    for (std::int32_t v : {1, 2, 3, 4}) all.AddExcluded(SDKRatC(v, 1));
    SDKChoiceListLongC four(4, values, 1, &all);
    ASSERT_EQ(four.GetCount(), 1);
    EXPECT_EQ(four.GetLong(0), 3);
}

TEST(Restriction, ListsCompareRationalsByValueAndTextsExactly) {
    SDKRatChoiceManager m;
    m.AddExcluded(SDKRatC(2, 4));
    m.AddExcluded(SDKRatC(1, 2)); // equal to 2/4: not added again
    EXPECT_EQ(m.GetExcludedList().GetCount(), 1);
    const SDKRatC values[] = {SDKRatC(1, 2), SDKRatC(1, 1)};
    SDKChoiceListRatC rats(2, values, SDKRatC(1, 2), &m);
    ASSERT_EQ(rats.GetCount(), 1);
    EXPECT_EQ(rats.GetRational(0).Numerator(), 1);
    // Both values have the numerator 1; the denominator shows that the default moved from the
    // excluded 1/2 to 1/1.
    EXPECT_EQ(rats.GetRationalDefault(0).Denominator(), 1);

    SDKAsciiChoiceManager t;
    t.AddExcluded(SDKAsciiChoiceItemC("letter"));
    const SDKAsciiChoiceItemC items[] = {SDKAsciiChoiceItemC("A4", 1, 9), SDKAsciiChoiceItemC("Letter", 2)};
    SDKChoiceListAsciiC texts(2, items, SDKAsciiChoiceItemC("Letter"), &t);
    EXPECT_EQ(texts.GetCount(), 2);
    t.AddExcluded(SDKAsciiChoiceItemC("Letter"));
    SDKChoiceListAsciiC cut(2, items, SDKAsciiChoiceItemC("Letter"), &t);
    ASSERT_EQ(cut.GetCount(), 1);
    EXPECT_STREQ(cut.GetAsciiDefault(), "A4");
    // Starting at -1 shows that FindAscii writes the flags in both cases: 9 from the item found, 0
    // when there is none.
    std::int32_t lFlags = -1;
    EXPECT_EQ(cut.FindAscii("A4", &lFlags), 1);
    EXPECT_EQ(lFlags, 9);
    EXPECT_EQ(cut.FindAscii("none", &lFlags), 0);
    EXPECT_EQ(lFlags, 0);
}

// A short list is searched in order, a longer one through its index: both answer the first equal text.
TEST(Restriction, TextPositionIsTheFirstExactMatchOfTheListAsRestricted) {
    std::vector<SDKAsciiChoiceItemC> items;
    // A4 and Letter occur twice, so an index must keep the first position when a text comes again.
    for (const char* psz : {"A4", "Letter", "A4", "Legal", "A5", "B5", "Tabloid", "A3", "Letter", "Custom"})
        items.emplace_back(psz);
    for (int n : {3, 10}) {
        SDKChoiceListAsciiC list(n, items.data(), items[0], nullptr);
        EXPECT_EQ(list.PositionOfAscii("A4"), 0) << n << " texts";
        EXPECT_EQ(list.PositionOfAscii("Letter"), 1) << n << " texts";
        EXPECT_EQ(list.PositionOfAscii("letter"), -1) << n << " texts";
        EXPECT_EQ(list.PositionOfAscii(""), -1) << n << " texts";
        EXPECT_EQ(list.PositionOfAscii("Custom"), n == 10 ? 9 : -1) << n << " texts";
    }
    SDKAsciiChoiceManager m;
    m.AddExcluded(SDKAsciiChoiceItemC("Letter"));
    // Both Letter entries go, and positions count in the shortened list: the two A4 come first, so
    // Legal is at 2, and Custom moves from 9 to 7.
    SDKChoiceListAsciiC cut(10, items.data(), items[0], &m);
    EXPECT_EQ(cut.PositionOfAscii("Letter"), -1);
    EXPECT_EQ(cut.PositionOfAscii("Legal"), 2);
    EXPECT_EQ(cut.PositionOfAscii("Custom"), 7);
}

TEST(Restriction, RangesExpandBelowTheLimitOnly) {
    SDKRatChoiceManager m;
    m.AddExcluded(SDKRatC(5, 1));
    // 0 to 63999 makes 64000 values, too many to expand, so the exclusion of 5 has no effect and
    // index 5 still answers 5.
    SDKChoiceRangeC big(SDKRatC(0, 1), SDKRatC(63999, 1), SDKRatC(1, 1), SDKRatC(5, 1), 1, &m);
    EXPECT_EQ(big.GetKind(), KEL_CHOICE_KIND_RANGE);
    EXPECT_EQ(big.GetCount(), 64000);
    EXPECT_EQ(big.GetLong(5), 5);
    // One value fewer is expanded: 63999 values without the 5 leave 63998, and index 5 now answers
    // 6.
    SDKChoiceRangeC small(SDKRatC(0, 1), SDKRatC(63998, 1), SDKRatC(1, 1), SDKRatC(5, 1), 1, &m);
    EXPECT_EQ(small.GetKind(), KEL_CHOICE_KIND_LIST);
    EXPECT_EQ(small.GetCount(), 63998);
    EXPECT_EQ(small.GetLong(5), 6);
    EXPECT_EQ(small.GetLongDefault(0), 0); // the excluded default moved to the first value
    // IsRange still tells that the choice was given as a range although GetKind now says list, so
    // the two are not interchangeable.
    EXPECT_TRUE(small.IsRange());
    // An empty manager still turns a range into its list.
    SDKRatChoiceManager empty;
    SDKChoiceRangeC tens(SDKRatC(0, 1), SDKRatC(100, 1), SDKRatC(10, 1), SDKRatC(50, 1), 1, &empty);
    EXPECT_EQ(tens.GetKind(), KEL_CHOICE_KIND_LIST);
    EXPECT_EQ(tens.GetCount(), 11);
    EXPECT_EQ(tens.GetLong(0xFFFE), 100);
}

TEST(Restriction, FindRationalInAscendingChoice) {
    const SDKRatC values[] = {SDKRatC(1, 2), SDKRatC(1, 1), SDKRatC(3, 2), SDKRatC(2, 1)};
    SDKChoiceListRatC list(4, values, SDKRatC(1, 1), nullptr);
    // Both bounds are inclusive, as 2/1 sits at index 3. 6/4 matches 3/2 by value, while 5/4 falls
    // between two values.
    EXPECT_TRUE(FindRationalInChoice(&list, 0, 3, SDKRatC(6, 4)));
    EXPECT_TRUE(FindRationalInChoice(&list, 0, 3, SDKRatC(2, 1)));
    EXPECT_FALSE(FindRationalInChoice(&list, 0, 3, SDKRatC(5, 4)));
}

} // namespace
