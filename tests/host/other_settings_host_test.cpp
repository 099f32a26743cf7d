// Brightness and contrast, the dialog and interface settings, the document options and the image
// enhancements of a driver started on the virtual scanner, through KelMain alone.
#include <cstring>
#include <string>
#include <vector>

#include "start_fixture.h"

namespace hosttest {
namespace {

using Values = std::vector<std::int32_t>;

// These take the place of an index in Choice() and RatChoice() and ask for the ends or the step of
// a range, where listing every value would be long.
constexpr std::uint32_t kFirst = KEL_CHOICE_FIRST, kLast = KEL_CHOICE_LAST, kStep = KEL_CHOICE_STEP;

class OtherSettingsHost : public StartTest {
protected:
    void SetUp() override {
        StartTest::SetUp();
        StartOnVirtual();
    }

    // Returns the host's result and leaves the check to the caller. A result of 0 does not mean
    // the value was kept: several tests set an unsupported value, get 0 and then read back another
    // one, so follow a Set with a read.
    KelResult Set(std::uint16_t wTag, std::int32_t lValue) {
        return host->Send(KEL_TAG_SET_LONG, Word(wTag), static_cast<KelWord>(lValue));
    }
    std::int32_t Default(std::uint16_t wTag) {
        // Starts at a value that no test expects, so a call that reports success without writing
        // anything is noticed.
        std::int32_t l = -12345;
        EXPECT_EQ(host->Send(KEL_TAG_GET_LONG_DEF, Word(wTag), Ptr(&l)), 0) << wTag;
        return l;
    }
    std::uint16_t Count(std::uint16_t wTag) {
        std::uint16_t w = 0;
        EXPECT_EQ(host->Send(KEL_CHOICE_GET_COUNT, Word(wTag), Ptr(&w)), 0) << wTag;
        return w;
    }
    // wIndex is a position from 0 to Count() - 1, or one of the special indexes above.
    std::int32_t Choice(std::uint16_t wTag, std::uint32_t wIndex) {
        std::int32_t l = -12345;
        EXPECT_EQ(host->Send(KEL_CHOICE_GET_LONG, Word(wTag, wIndex), Ptr(&l)), 0) << wTag;
        return l;
    }
    // The rational choice at an index as numerator and denominator.
    std::pair<std::int32_t, std::int32_t> RatChoice(std::uint16_t wTag, std::uint32_t wIndex) {
        // -1/-1 is expected nowhere, so an answer that was not written cannot pass.
        std::int32_t a[2] = {-1, -1};
        EXPECT_EQ(host->Send(KEL_CHOICE_GET_RATIONAL, Word(wTag, wIndex), Ptr(a)), 0) << wTag;
        return {a[0], a[1]};
    }
    std::pair<std::int32_t, std::int32_t> RatDefault(std::uint16_t wTag) {
        std::int32_t a[2] = {-1, -1};
        EXPECT_EQ(host->Send(KEL_TAG_GET_RATIONAL_DEF, Word(wTag), Ptr(a)), 0) << wTag;
        return {a[0], a[1]};
    }
    // Reads the choices in the driver's order, and the tests compare that order too.
    Values List(std::uint16_t wTag) {
        Values v;
        const std::uint16_t n = Count(wTag);
        for (std::uint16_t i = 0; i < n; ++i)
            v.push_back(Choice(wTag, i));
        return v;
    }
    // The mode through the image-description settings: 1/1 black and white, 1/8 gray.
    void SetImage(std::int32_t lSamples, std::int32_t lBits) {
        ASSERT_EQ(Set(277, lSamples), 0);
        ASSERT_EQ(Set(258, lBits), 0);
    }
};

TEST_F(OtherSettingsHost, BrightnessAndContrastOfEachWindow) {
    EXPECT_EQ(Default(1282), 101);
    EXPECT_EQ(Choice(1282, kFirst), -3);
    EXPECT_EQ(Choice(1282, kLast), 201);
    // Special values are replaced on reading, -1 by 101, -2 by 64 and 0 by 150, while 50 and -3
    // stay as set. Keep -3 last: the text "Auto" checked after the loop belongs to it.
    const struct { std::int32_t lSet, lRead; } levels[] = {{-1, 101}, {-2, 64}, {0, 150}, {50, 50}, {-3, -3}};
    for (const auto& c : levels) {
        ASSERT_EQ(Set(1282, c.lSet), 0) << c.lSet;
        EXPECT_EQ(Long(1282), c.lRead) << c.lSet;
    }
    EXPECT_EQ(Text(1282), "Auto");

    EXPECT_EQ(Default(1281), 101);
    EXPECT_EQ(Choice(1281, kFirst), 1);
    EXPECT_EQ(Choice(1281, kLast), 201);
    SetImage(1, 1);
    EXPECT_EQ(Long(1281), 1) << "automatic contrast is disabled in black and white and reads 1";
    // Back in gray the value reads 101 again without being set, so black and white only hides it.
    SetImage(1, 8);
    EXPECT_EQ(Long(1281), 101);
}

TEST_F(OtherSettingsHost, DialogInterfaceAndFilterSettings) {
    // For each setting the list of choices and the value read before anything is set.
    const struct {
        std::uint16_t wTag;
        Values choices;
        std::int32_t lValue;
    } cases[] = {
        {1298, {0}, 0}, {1680, {0}, 0},    {1287, {8192}, 8192}, {1285, {10}, 10},
        {1288, {0}, 0}, {5374, {0, 1}, 1}, {5409, {0}, 0},       {5410, {0}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wTag);
        EXPECT_EQ(List(c.wTag), c.choices);
        EXPECT_EQ(Long(c.wTag), c.lValue);
    }
    EXPECT_EQ(Default(5374), 1);
    for (std::uint16_t wTag : {5409, 5410}) {
        // The set answers 0 although 1 is not among the choices; the value simply stays 0.
        ASSERT_EQ(Set(wTag, 1), 0);
        EXPECT_EQ(Long(wTag), 0) << wTag << ": the filters are not usable with this table";
    }
}

TEST_F(OtherSettingsHost, DocumentOptions) {
    ASSERT_EQ(Set(1295, 5), 0);
    EXPECT_EQ(Long(1295), 0);
    EXPECT_EQ(List(1403), (Values{0, 1}));
    // 1403 follows 5718: setting the latter to 1 makes the former read 1, and resetting it to its
    // default brings back 0.
    ASSERT_EQ(Set(5718, 1), 0);
    EXPECT_EQ(Long(1403), 1);
    ASSERT_EQ(host->Send(KEL_TAG_SET_DEFAULT, Word(5718)), 0);
    EXPECT_EQ(Long(1403), 0);

    // The choices of 5048 depend on 1300. With 2 only 0 is offered and a 1 is dropped; with 3 both
    // are offered. The checks after the change to 3 rely on it.
    ASSERT_EQ(Set(1300, 2), 0);
    EXPECT_EQ(List(5048), Values{0});
    ASSERT_EQ(Set(5048, 1), 0);
    EXPECT_EQ(Long(5048), 0) << "dropped on the flatbed";
    ASSERT_EQ(Set(1300, 3), 0);
    EXPECT_EQ(List(5048), (Values{0, 1}));
    EXPECT_EQ(List(5368), (Values{0, 2}));
    EXPECT_EQ(Count(1410), 9);
    // 5 is accepted but reads back as 0, whereas 12 is kept.
    ASSERT_EQ(Set(1410, 5), 0);
    EXPECT_EQ(Long(1410), 0);
    ASSERT_EQ(Set(1410, 12), 0);
    EXPECT_EQ(Long(1410), 12);

    // The single choice scales with the resolution: 3507 / 300 and 2338 / 200 are both 11.69.
    const struct { std::int32_t lResolution, lPlaten; } platen[] = {{300, 3507}, {200, 2338}};
    for (const auto& c : platen) {
        const std::int32_t r[2] = {c.lResolution, 1};
        ASSERT_EQ(host->Send(KEL_TAG_SET_RATIONAL, Word(282), Ptr(r)), 0);
        EXPECT_EQ(List(1291), Values{c.lPlaten}) << c.lResolution;
    }
}

TEST_F(OtherSettingsHost, ImageEnhancements) {
    EXPECT_EQ(RatDefault(5809), (std::pair<std::int32_t, std::int32_t>{59, 500}));
    // 2001 choices in steps of 1/1000 span 2000 steps, a range of 2. The default 59/500 equals
    // 118/1000 and so falls on a step.
    EXPECT_EQ(Count(5809), 2001);
    EXPECT_EQ(RatChoice(5809, kStep), (std::pair<std::int32_t, std::int32_t>{1, 1000}));
    EXPECT_EQ(List(4922), (Values{1, 2, 3, 4}));
    ASSERT_EQ(Set(4922, 0), 0);
    EXPECT_EQ(Long(4922), 1);
    ASSERT_EQ(Set(1300, 2), 0);
    EXPECT_EQ(List(4929), Values{0});
    EXPECT_EQ(Choice(4932, kFirst), 1);
    EXPECT_EQ(Choice(4932, kLast), 30);
    EXPECT_EQ(Default(4932), 10);
    EXPECT_EQ(List(5850), (Values{0, 1, 3, 4}));
    // The list skips 2, so setting it falls back to 0.
    ASSERT_EQ(Set(5850, 2), 0);
    EXPECT_EQ(Long(5850), 0);
    for (std::int32_t lScanType : {0, 2, 3, 4}) {
        ASSERT_EQ(Set(1300, lScanType), 0);
        // Compares two truth values, so it fails both when 4 offers no choice beyond one and when
        // another value of 1300 does.
        EXPECT_EQ(Count(1798) > 1, lScanType == 4) << "ImageMerge with ScanType " << lScanType;
    }
    EXPECT_EQ(List(5640), (Values{0, 1, 2}));
    SetImage(1, 1);
    // The range is read while the mode is black and white; after the switch to gray the setting
    // reads 0 and not its default of 128.
    EXPECT_EQ(Choice(1797, kFirst), 0);
    EXPECT_EQ(Choice(1797, kLast), 255);
    EXPECT_EQ(Default(1797), 128);
    SetImage(1, 8);
    EXPECT_EQ(Long(1797), 0) << "no threshold in gray";
}

TEST_F(OtherSettingsHost, EngineListsOfTheVirtualScanner) {
    // The HN-Z700 offers automatic page type, deskew, edge fill in two colours, automatic rotation and
    // two text enhancements.
    const struct {
        std::uint16_t wTag;
        Values choices;
    } cases[] = {{5792, {0, 1}}, {1110, {0, 1}}, {5808, {0, 1, 2}}, {5842, {0, 1}}, {4880, {0, 1, 2}}};
    for (const auto& c : cases) {
        EXPECT_EQ(List(c.wTag), c.choices) << c.wTag;
        // Whatever the engine offers, the default is 0 for each of these settings.
        EXPECT_EQ(Default(c.wTag), 0) << c.wTag;
    }
}

} // namespace
} // namespace hosttest
