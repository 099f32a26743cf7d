// The scan settings of a driver started on "Virtual", through KelMain: page sizes, orientation, the scan
// area and the image format as a host sees them with the virtual scanner's own limits (the engine's
// longest document is 240 in).
#include <functional>

#include "scan_fixture.h"

namespace {

using hosttest::Ptr;
using hosttest::ScanHostTest;
using hosttest::Word;

using Strings = std::vector<std::string>;
using Values = std::vector<std::int32_t>;

constexpr const char* kLetter = "Letter - 8.5 x 11 in";
constexpr const char* kA5 = "A5 - 148 x 210 mm";
constexpr const char* kA6 = "A6 - 105 x 148 mm";

const Strings kAllSizes = {
    "A4 - 210 x 297 mm",       kA5,      kA6,     "A8 - 2 x 2.9 in",     "B4 (JIS) - 257 x 364 mm",
    "B5 (JIS) - 182 x 257 mm", "Custom", kLetter, "Legal - 8.5 x 14 in", "Scanner's Maximum"};

struct Rational {
    std::int32_t lNumerator = 0, lDenominator = 0;
    bool operator==(const Rational&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Rational& r) {
    return os << r.lNumerator << "/" << r.lDenominator;
}

struct RangeOf {
    std::int32_t lFirst, lLast, lStep, lDefault;
    bool operator==(const RangeOf&) const = default;
};
std::ostream& operator<<(std::ostream& os, const RangeOf& r) {
    return os << r.lFirst << ".." << r.lLast << " by " << r.lStep << ", default " << r.lDefault;
}

class ScanSettingsHostTest : public ScanHostTest {
protected:
    void SetUp() override {
        ScanHostTest::SetUp();
        if (HasFatalFailure()) return;
        Scenario("[Feeder]\nSheets=1\n");
        StartVirtual();
    }

    KelResult SetText(std::uint16_t wTag, const char* pszText) {
        return host->Send(KEL_TAG_SET_ASCII, Word(wTag), Ptr(pszText));
    }
    std::string DefaultText(std::uint16_t wTag) {
        char szText[256] = {};
        const KelResult r = host->Send(KEL_TAG_GET_ASCII_DEF, Word(wTag, sizeof szText), Ptr(szText));
        return r < 0 ? "<" + zent::DescribeResult(r) + ">" : szText;
    }
    Rational Rat(std::uint16_t wTag) {
        std::int32_t pair[2] = {-1, -1};
        EXPECT_EQ(host->Send(KEL_TAG_GET_RATIONAL, Word(wTag), Ptr(pair)), 0) << wTag;
        return {pair[0], pair[1]};
    }
    std::uint32_t Kind(std::uint16_t wTag) {
        std::uint32_t dw = 0;
        EXPECT_EQ(host->Send(KEL_CHOICE_GET_FLAGS, Word(wTag), Ptr(&dw)), 0) << wTag;
        return dw & (KEL_CHOICE_KIND_RANGE | KEL_CHOICE_KIND_LIST | KEL_CHOICE_KIND_ANY);
    }
    std::int32_t ChoiceLong(std::uint16_t wTag, std::uint32_t wIndex) {
        std::int32_t l = -12345;
        EXPECT_EQ(host->Send(KEL_CHOICE_GET_LONG, Word(wTag, wIndex), Ptr(&l)), 0) << wTag << " " << wIndex;
        return l;
    }
    std::int32_t DefaultLong(std::uint16_t wTag) {
        std::int32_t l = -12345;
        EXPECT_EQ(host->Send(KEL_TAG_GET_LONG_DEF, Word(wTag), Ptr(&l)), 0) << wTag;
        return l;
    }
    Values LongChoices(std::uint16_t wTag) {
        std::uint16_t wCount = 0;
        EXPECT_EQ(host->Send(KEL_CHOICE_GET_COUNT, Word(wTag), Ptr(&wCount)), 0) << wTag;
        Values out;
        for (std::uint16_t i = 0; i < wCount; ++i)
            out.push_back(ChoiceLong(wTag, i));
        return out;
    }
    RangeOf Range(std::uint16_t wTag) {
        EXPECT_EQ(Kind(wTag), KEL_CHOICE_KIND_RANGE) << wTag;
        return {ChoiceLong(wTag, KEL_CHOICE_FIRST), ChoiceLong(wTag, KEL_CHOICE_LAST),
                ChoiceLong(wTag, KEL_CHOICE_STEP), DefaultLong(wTag)};
    }
};

TEST_F(ScanSettingsHostTest, PageSizesOfEveryFeederTypeOfferCustomAndKeepIt) {
    for (const std::int32_t lType : {0, 3, 4}) {
        SCOPED_TRACE("ScanType " + std::to_string(lType));
        ASSERT_EQ(Set(keltag::ScanType, lType), 0);
        EXPECT_EQ(Choices(keltag::PageSize), kAllSizes);
        EXPECT_EQ(DefaultText(keltag::PageSize), kLetter);
    }
    EXPECT_EQ(Text(keltag::PageSize), kLetter);
    EXPECT_EQ(Kind(keltag::CustomPageSizeWidthInch), KEL_CHOICE_KIND_LIST) << "disabled: one value";

    ASSERT_EQ(SetText(keltag::PageSize, "Custom"), 0);
    EXPECT_EQ(Text(keltag::PageSize), "Custom");
    EXPECT_EQ(Choices(keltag::PageSize), kAllSizes);
    for (const std::uint16_t wTag : {keltag::CustomPageSizeWidthInch, keltag::CustomPageSizeLengthInch}) {
        EXPECT_EQ(Kind(wTag), KEL_CHOICE_KIND_RANGE) << wTag << " is enabled";
    }
    std::int32_t last[2] = {};
    ASSERT_EQ(host->Send(KEL_CHOICE_GET_RATIONAL, Word(keltag::CustomPageSizeLengthInch, KEL_CHOICE_LAST),
                         Ptr(last)),
              0);
    EXPECT_EQ((Rational{last[0], last[1]}), (Rational{240, 1}));
    // The custom sizes as the start left them: the scanner's widest and the engine's longest.
    EXPECT_EQ(Rat(keltag::CustomPageSizeWidthInch), (Rational{17, 2}));
    EXPECT_EQ(Rat(keltag::CustomPageSizeLengthInch), (Rational{240, 1}));

    // A scan takes the custom page as it stands, and the page stays chosen after it. A low resolution
    // keeps the 240 in quick.
    std::int32_t resolution[2] = {75, 1};
    ASSERT_EQ(host->Send(KEL_TAG_SET_RATIONAL, Word(keltag::XResolution), Ptr(resolution)), 0);
    ASSERT_EQ(Set(keltag::ScanType, kelscantype::Feeder), 0);
    const hosttest::HostPage page = ReadPage();
    ASSERT_EQ(page.result, 0);
    EXPECT_EQ(page.Tag(keltag::ImageLength), 240 * 75);
    EXPECT_EQ(Text(keltag::PageSize), "Custom");
    EXPECT_EQ(Choices(keltag::PageSize), kAllSizes);
    EXPECT_EQ(Rat(keltag::CustomPageSizeLengthInch), (Rational{240, 1}));
}

TEST_F(ScanSettingsHostTest, TheAreaAt300DotsPerInchFollowsThePage) {
    ASSERT_EQ(Text(keltag::PageSize), kLetter);
    ASSERT_EQ(Rat(keltag::XResolution), (Rational{300, 1}));
    EXPECT_EQ(Long(keltag::ImageWidth), 2544); // 8.5 in, down to the width step of 8
    EXPECT_EQ(Long(keltag::ImageLength), 3300);
    EXPECT_EQ(Range(keltag::XPosition), (RangeOf{0, 2240, 1, 0}));
    EXPECT_EQ(Range(keltag::ImageWidth), (RangeOf{304, 2544, 8, 2544}));
    EXPECT_EQ(LongChoices(keltag::Units), (Values{0, 1, 2, 3}));
    EXPECT_EQ(Long(keltag::Units), 1);

    ASSERT_EQ(Set(keltag::XPosition, 150), 0);
    EXPECT_EQ(Long(keltag::XPosition), 150);
    EXPECT_EQ(Range(keltag::ImageWidth), (RangeOf{304, 2400, 8, 2400}));
    EXPECT_EQ(Long(keltag::ImageWidth), 2392); // 8.5 in no longer fits beside the position

    // A page write brings the area back to the whole page.
    ASSERT_EQ(SetText(keltag::PageSize, kA5), 0);
    EXPECT_EQ(Text(keltag::PageSize), kA5);
    EXPECT_EQ(Long(keltag::XPosition), 0);
    EXPECT_EQ(Long(keltag::ImageWidth), 1744);  // 14.8 cm is 1748 dots, down to the step
    EXPECT_EQ(Long(keltag::ImageLength), 2480); // 21.0 cm
    // So does any orientation write, even of the value already there.
    ASSERT_EQ(Set(keltag::XPosition, 150), 0);
    ASSERT_EQ(Set(keltag::ScanOrientation, Long(keltag::ScanOrientation)), 0);
    EXPECT_EQ(Long(keltag::XPosition), 0);
}

// The area in dots and the platen's length are worked out from other settings and kept between reads: each
// change of what they come from shows in the very next read.
TEST_F(ScanSettingsHostTest, WorkedOutSettingsFollowEachChangeInTheNextRead) {
    const auto platenLength = [this]() -> std::int32_t {
        std::uint16_t wType = 0;
        if (host->Send(KEL_TAG_GET_TYPE, Word(1291), Ptr(&wType)) != 0) return -1; // no flatbed
        return Long(1291);
    };
    struct Case {
        const char* pszChange;
        std::function<KelResult()> change;
        std::int32_t lWidth, lLength, lPlaten;
    };
    std::int32_t l150[2] = {150, 1}, l300[2] = {300, 1};
    const bool bFlatbed = platenLength() >= 0;
    const Case cases[] = {
        {"150 dpi", [&] { return host->Send(KEL_TAG_SET_RATIONAL, Word(keltag::XResolution), Ptr(l150)); },
         1272, 1650, 1753},
        {"300 dpi", [&] { return host->Send(KEL_TAG_SET_RATIONAL, Word(keltag::XResolution), Ptr(l300)); },
         2544, 3300, 3507},
        {"x position", [&] { return Set(keltag::XPosition, 150); }, 2392, 3300, 3507},
        {"page", [&] { return SetText(keltag::PageSize, kA5); }, 1744, 2480, 3507},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszChange);
        // Read more than once before the change, so that what is read after it could only be kept.
        for (int i = 0; i < 3; ++i)
            (void)Long(keltag::ImageWidth), (void)Long(keltag::ImageLength), (void)platenLength();
        ASSERT_EQ(c.change(), 0);
        EXPECT_EQ(Long(keltag::ImageWidth), c.lWidth);
        EXPECT_EQ(Long(keltag::ImageLength), c.lLength);
        if (bFlatbed) {
            EXPECT_EQ(platenLength(), c.lPlaten);
        }
    }
}

// Brightness is read from its automatic switch and manual level, and kept between reads: each write, on
// either window, shows in the next read of that window. (Contrast answers one value in this mode.)
TEST_F(ScanSettingsHostTest, BrightnessReadsBackWhatWasLastWrittenOnEachWindow) {
    for (const std::uint16_t wTag : {std::uint16_t{1282}}) {
        SCOPED_TRACE(wTag);
        const std::int32_t lFirst = ChoiceLong(wTag, KEL_CHOICE_FIRST), lLast = ChoiceLong(wTag, KEL_CHOICE_LAST);
        // Plain levels only: the ends and 0 are the presets and the automatic level, which read back otherwise.
        ASSERT_LT(lFirst + 8, lLast);
        const std::int32_t lLow = lFirst + (lLast - lFirst) / 4, lHigh = lFirst + (lLast - lFirst) / 2;
        ASSERT_GT(lLow, 0);
        for (const std::int32_t lFront : {lLow, lHigh, lLow + 1}) {
            const std::int32_t lBack = lFront == lHigh ? lLow : lHigh;
            ASSERT_EQ(Set(keltag::Window, 1), 0);
            ASSERT_EQ(Set(wTag, lFront), 0);
            ASSERT_EQ(Set(keltag::Window, -1), 0);
            ASSERT_EQ(Set(wTag, lBack), 0);
            for (int i = 0; i < 2; ++i) {
                EXPECT_EQ(Long(wTag), lBack) << lFront;
                ASSERT_EQ(Set(keltag::Window, 1), 0);
                EXPECT_EQ(Long(wTag), lFront) << lFront;
                ASSERT_EQ(Set(keltag::Window, -1), 0);
            }
        }
    }
}

TEST_F(ScanSettingsHostTest, OnlyAPageThatFitsTurnedOffersLandscape) {
    // Letter is longer than the scanner is wide.
    EXPECT_EQ(LongChoices(keltag::ScanOrientation), Values{1});
    ASSERT_EQ(SetText(keltag::PageSize, kA6), 0);
    EXPECT_EQ(LongChoices(keltag::ScanOrientation), (Values{1, 2}));
    EXPECT_EQ(Choices(keltag::ScanOrientation), (Strings{"Portrait", "Landscape"}));
    const std::int32_t lPortraitWidth = Long(keltag::ImageWidth);
    const std::int32_t lPortraitLength = Long(keltag::ImageLength);
    ASSERT_EQ(Set(keltag::ScanOrientation, 2), 0);
    EXPECT_EQ(Long(keltag::ScanOrientation), 2);
    // The data turns with the scan, and the area with both: width and length change places.
    EXPECT_EQ(Long(keltag::DataOrientation), 2);
    EXPECT_NE(Long(keltag::ImageWidth), lPortraitWidth);
    EXPECT_NEAR(Long(keltag::ImageLength), lPortraitWidth, 8);
    EXPECT_NEAR(Long(keltag::ImageWidth), lPortraitLength, 8);
    // Back on a page that does not fit turned, landscape is gone again.
    ASSERT_EQ(SetText(keltag::PageSize, kLetter), 0);
    EXPECT_EQ(LongChoices(keltag::ScanOrientation), Values{1});
    EXPECT_EQ(Long(keltag::ScanOrientation), 1);
}

TEST_F(ScanSettingsHostTest, TheImageFormatFollowsItsComponents) {
    struct Case {
        std::int32_t lSamples, lBits;
        Values photometric, compression;
        bool bDitherEnabled; // else it offers "None" alone
    };
    // Black and white, 256-level gray and 24-bit colour.
    const Case cases[] = {
        {1, 1, {0}, {1}, true},
        {1, 8, {0}, {1, 6}, false},
        {3, 8, {2}, {1, 6}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.lSamples) + " x " + std::to_string(c.lBits));
        ASSERT_EQ(Set(keltag::BitsPerSample, c.lBits), 0);
        ASSERT_EQ(Set(keltag::SamplesPerPixel, c.lSamples), 0);
        EXPECT_EQ(Long(keltag::SamplesPerPixel), c.lSamples);
        EXPECT_EQ(Long(keltag::BitsPerSample), c.lBits);
        EXPECT_EQ(LongChoices(keltag::PhotoMetric), c.photometric);
        EXPECT_EQ(LongChoices(keltag::Compression), c.compression);
        if (!c.bDitherEnabled) {
            EXPECT_EQ(Choices(keltag::Dither), Strings{"None"});
        }
    }
    // The last case's colour is what a scan delivers.
    const hosttest::HostPage page = ReadPage();
    ASSERT_EQ(page.result, 0);
    EXPECT_EQ(page.Tag(keltag::SamplesPerPixel), 3);
    EXPECT_EQ(page.Tag(keltag::BitsPerSample), 8);
}

} // namespace
