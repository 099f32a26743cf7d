// Orientation and scan-area settings of a started driver, and the scan geometry beneath them.
#include <gtest/gtest.h>

#include <functional>

#include "started_driver.h"

namespace scantest {
namespace {

using Values = std::vector<std::int32_t>;
using Strings = std::vector<std::string>;

// These must match the driver's page names character for character: pages are selected by them and
// the current name is compared with them.
constexpr const char* kLetter = "Letter - 8.5 x 11 in";
constexpr const char* kA5 = "A5 - 148 x 210 mm";
constexpr const char* kA6 = "A6 - 105 x 148 mm";

// The defaulted comparison covers all four fields, so one EXPECT_EQ checks a whole range.
struct RangeOf {
    std::int32_t lFirst, lLast, lStep, lDefault;
    bool operator==(const RangeOf&) const = default;
};
// Meant for settings whose choices form a range, since first, last and step are asked for by
// position. The choice object is held in a local so that all four values come from the same one.
RangeOf Range(SDKTagBaseC* pTag) {
    ChoicePtr c = pTag->GetChoice();
    return {c->GetLong(KEL_CHOICE_FIRST), c->GetLong(KEL_CHOICE_LAST), c->GetLong(KEL_CHOICE_STEP),
            c->GetLongDefault(0)};
}
// gtest finds this operator through the namespace of RangeOf and prints a failed comparison in
// readable form instead of as raw bytes.
std::ostream& operator<<(std::ostream& os, const RangeOf& r) {
    return os << r.lFirst << ".." << r.lLast << " by " << r.lStep << ", default " << r.lDefault;
}

// ---- Orientation ----

class Orientation : public ScanSettingsTest {
protected:
    // The rotation capability has to be in the table before the driver starts.
    void Start(bool bRotation) {
        driver->SetCapability(13000, bRotation ? 1 : 0);
        driver->Start();
    }
};

TEST_F(Orientation, WithoutRotationOnlyAPageThatFitsTurnedOffersLandscape) {
    Start(false);
    StartedDriver& d = *driver;
    // Letter is 11 inches long and would have to lie across the scan width when turned, so
    // portrait remains. A6 is 148 mm long, under 6 inches, and fits both ways.
    EXPECT_EQ(Longs(&d.m_ScanOrientation), Values{1});
    EXPECT_EQ(Longs(&d.m_PageOrientation), Values{1});
    EXPECT_EQ(Longs(&d.m_TotalOrientation), Values{1});
    d.m_PageSize.SetAscii(kA6);
    EXPECT_EQ(Longs(&d.m_ScanOrientation), (Values{1, 2}));
    EXPECT_EQ(Texts(&d.m_ScanOrientation), (Strings{"Portrait", "Landscape"}));
    EXPECT_EQ(Longs(&d.m_TotalOrientation), (Values{1, 5}));
    EXPECT_FALSE(d.m_FeedOrientation.IsEnabled());
    // The total value joins page and feed orientation as (page - 1) x 4 + feed, so 5 is page 2
    // with feed 1. Without rotation the feed part stays 1, which leaves 1 and 5 as choices.
    d.m_TotalOrientation.SetLong(0, 5);
    EXPECT_EQ(d.m_ScanOrientation.GetLong(0), 2);
    EXPECT_EQ(d.m_DataOrientation.GetLong(0), 2);
    EXPECT_EQ(d.m_PageOrientation.GetLong(0), 2);
    EXPECT_EQ(d.m_FeedOrientation.GetLong(0), 1);
    EXPECT_EQ(d.m_TotalOrientation.GetLong(0), 5);
    // Setting the data orientation turns the scan with it.
    d.m_DataOrientation.SetLong(0, 1);
    EXPECT_EQ(d.m_ScanOrientation.GetLong(0), 1);
    d.m_DataOrientation.SetLong(0, 2);
    EXPECT_EQ(d.m_ScanOrientation.GetLong(0), 2);
    EXPECT_EQ(Longs(&d.m_DataOrientation), Values{2});
}

TEST_F(Orientation, WithRotationFeedAndTotalViewBothValues) {
    Start(true);
    StartedDriver& d = *driver;
    d.m_PageSize.SetAscii(kA6); // fits turned, so every value is a choice
    // Feed orientation is the turn from scan to data, counted from 1 and wrapping at four: scan 1
    // and data 2 give 2. Writing feed 4 keeps data at 2 and moves the scan to 3, as 2 - 3 wraps to
    // three turns.
    d.m_ScanOrientation.SetLong(0, 1);
    d.m_DataOrientation.SetLong(0, 2);
    EXPECT_EQ(d.m_FeedOrientation.GetLong(0), 2);
    EXPECT_STREQ(d.m_FeedOrientation.GetValueText(0, 0), "Left edge first");
    d.m_FeedOrientation.SetLong(0, 4);
    EXPECT_EQ(d.m_ScanOrientation.GetLong(0), 3);
    EXPECT_EQ(d.m_FeedOrientation.GetLong(0), 4);
    EXPECT_EQ(driver->GetRotationSteps(), 4);
    d.m_ScanOrientation.SetLong(0, 2);
    d.m_DataOrientation.SetLong(0, 1);
    EXPECT_EQ(driver->GetRotationSteps(), 4);

    // 6 is (2 - 1) x 4 + 2: page 2, feed 2.
    d.m_TotalOrientation.SetLong(0, 6);
    EXPECT_EQ(d.m_PageOrientation.GetLong(0), 2);
    EXPECT_EQ(d.m_DataOrientation.GetLong(0), 2);
    EXPECT_EQ(d.m_FeedOrientation.GetLong(0), 2);
    EXPECT_EQ(d.m_TotalOrientation.GetLong(0), 6);
    EXPECT_EQ(d.m_TotalOrientation.GetChoice()->GetKind(), KEL_CHOICE_KIND_RANGE);

    // A page that does not fit turned: the scan turns by halves only.
    d.m_PageSize.SetAscii(kLetter);
    EXPECT_EQ(Longs(&d.m_ScanOrientation), (Values{1, 3}));
    // With the scan at 1 or 3, portrait data needs feed 1 or 3 and landscape data feed 2 or 4,
    // which gives totals 1, 3, 4 + 2 and 4 + 4.
    EXPECT_EQ(Longs(&d.m_TotalOrientation), (Values{1, 3, 6, 8}));
    d.m_ScanOrientation.SetLong(0, 1);
    d.m_DataOrientation.SetLong(0, 1);
    EXPECT_EQ(Longs(&d.m_FeedOrientation), (Values{1, 3}));
    d.m_DataOrientation.SetLong(0, 2);
    EXPECT_EQ(Longs(&d.m_FeedOrientation), (Values{2, 4}));
    // The default has to come from the current list; 1 is not in {2, 4}.
    EXPECT_EQ(d.m_FeedOrientation.GetLongDefault(0), 2);
}

TEST_F(Orientation, ARestrictedImageIsNeverTurned) {
    driver->SetCapability(KEL_CAP_GRAY_DEPTHS, 0x82); // 2 and 8 bits
    Start(true);
    StartedDriver& d = *driver;
    d.m_PageSize.SetAscii(kA6);
    d.m_ScanOrientation.SetLong(0, 3);
    // The restriction comes from the 2-bit depth. Data can then only follow the scan, so its list
    // holds the scan's value 3, and the feed part of the total stays 1, although the driver can
    // rotate.
    d.m_BitsPerSample.SetLong(0, 2);
    ASSERT_EQ(d.m_BitsPerSample.GetLong(0), 2);
    EXPECT_EQ(Longs(&d.m_DataOrientation), Values{3});
    EXPECT_EQ(Longs(&d.m_FeedOrientation), Values{1});
    EXPECT_EQ(Longs(&d.m_TotalOrientation), (Values{1, 5}));
}

TEST_F(Orientation, ValuesFromOutsideFoldOntoTheFourTurns) {
    Start(true);
    StartedDriver& d = *driver;
    d.m_PageSize.SetAscii(kA6);
    // A remainder is negative for negative input in C++, and subtracting 1 from INT32_MIN
    // overflows, so folding onto 1 to 4 has to handle both ends of the range.
    for (std::int32_t v : {INT32_MIN, -5, 0, 9, INT32_MAX}) {
        // The casts give the braced list a single element type; pointers to different setting
        // classes would not deduce one.
        for (SDKTagBaseC* pTag : {static_cast<SDKTagBaseC*>(&d.m_PageOrientation),
                                  static_cast<SDKTagBaseC*>(&d.m_FeedOrientation),
                                  static_cast<SDKTagBaseC*>(&d.m_TotalOrientation)}) {
            pTag->SetLong(0, v);
            const std::int32_t s = d.m_ScanOrientation.GetLong(0);
            EXPECT_TRUE(s >= 1 && s <= 4) << pTag->GetName() << " " << v;
            const std::int32_t f = d.m_FeedOrientation.GetLong(0);
            EXPECT_TRUE(f >= 1 && f <= 4) << pTag->GetName() << " " << v;
        }
    }
}

// ---- The scan area ----

// The stored value of a window-scoped rational, as both sides hold it after a write.
SDKRatC Stored(StartedDriver& d, SDKTagRatC& tag) {
    d.m_Window.SetLong(0, 1);
    const SDKRatC r = tag.SDKTagRatC::GetRational(0);
    d.m_Window.SetLong(0, 0);
    return r;
}

// The driver is already started when a test body runs; the geometry tests further down use the
// plain fixture because they change the table before the start.
class ScanArea : public ScanSettingsTest {
protected:
    void SetUp() override {
        ScanSettingsTest::SetUp();
        driver->Start();
    }
};

TEST_F(ScanArea, LetterAt300DotsPerInch) {
    StartedDriver& d = *driver;
    ASSERT_STREQ(d.m_PageSize.GetAscii(), kLetter);
    ASSERT_EQ(d.m_XResolution.GetRational(0), SDKRatC(300, 1));
    EXPECT_EQ(d.m_ImageWidthInch.GetRational(0), SDKRatC(17, 2));
    // 8.5 inches are 2550 dots, cut to a multiple of the size step 8: 2544.
    EXPECT_EQ(d.m_ImageWidth.GetLong(0), 2544);
    EXPECT_EQ(d.m_ImageLength.GetLong(0), 3300);
    // The last position leaves room for the smallest width: 2544 - 304 = 2240.
    EXPECT_EQ(Range(&d.m_XPosition), (RangeOf{0, 2240, 1, 0}));
    EXPECT_EQ(Range(&d.m_ImageWidth), (RangeOf{304, 2544, 8, 2544}));
    EXPECT_EQ(Longs(&d.m_Units), (Values{0, 1, 2, 3}));
    EXPECT_EQ(d.m_Units.GetLong(0), 1);

    d.m_XPosition.SetLong(0, 150);
    EXPECT_EQ(Stored(d, d.m_XPositionInch), SDKRatC(1, 2));
    EXPECT_EQ(Stored(d, d.m_ImageWidthInch), SDKRatC(17, 2));
    // Moving the area changes the width on offer but not the stored inches. The range now ends at
    // 2550 - 150 = 2400, while the value reads 2392, which is 2544 - 150 = 2394 cut to a multiple
    // of 8.
    EXPECT_EQ(Range(&d.m_ImageWidth), (RangeOf{304, 2400, 8, 2400}));
    EXPECT_EQ(d.m_ImageWidth.GetLong(0), 2392);
    EXPECT_EQ(d.m_XPosition.GetLong(0), 150);

    // Any orientation write, even of the same value, and a page change bring the area back.
    d.m_ScanOrientation.SetLong(0, 1);
    EXPECT_EQ(d.m_XPosition.GetLong(0), 0);
    d.m_XPosition.SetLong(0, 150);
    d.m_PageSize.SetAscii(kA5);
    EXPECT_EQ(Stored(d, d.m_XPositionInch), SDKRatC(0, 1));
    // Metric sizes stay exact as fractions: 14.8 / 2.54 = 740/127, so no rounding builds up when
    // they are turned into dots.
    EXPECT_EQ(Stored(d, d.m_ImageWidthInch), SDKRatC(740, 127));   // 14.8 cm
    EXPECT_EQ(Stored(d, d.m_ImageLengthInch), SDKRatC(1050, 127)); // 21.0 cm
}

// The scan thread keeps the area it asks on every page; each change of what it is worked out from is seen
// at its next read, and the host's own reads keep theirs apart.
TEST_F(ScanArea, TheScanThreadsKeptAreaFollowsEveryChange) {
    StartedDriver& d = *driver;
    struct Read {
        std::int32_t lWidth, lLength;
        bool operator==(const Read&) const = default;
    };
    // Makes the calling thread the scan thread for one pair of reads. The id is put back to 0 at
    // once, or the host reads that follow would be answered from the scan's side.
    auto onScanThread = [&] {
        d.SetScanThreadId(GetCurrentThreadId());
        const Read r{d.m_ImageWidth.GetLong(0), d.m_ImageLength.GetLong(0)};
        d.SetScanThreadId(0);
        return r;
    };
    auto onHost = [&] { return Read{d.m_ImageWidth.GetLong(0), d.m_ImageLength.GetLong(0)}; };
    ASSERT_EQ(onScanThread(), (Read{2544, 3300}));
    // The second read is the one that can come from the kept area.
    ASSERT_EQ(onScanThread(), (Read{2544, 3300}));
    // The changes pile up, so their order matters. The position of 10 inches shows because the
    // 5-inch length set before it no longer fits on an 11-inch page.
    const struct {
        const char* pszChange;
        std::function<void()> change;
    } cases[] = {
        {"width in inches", [&] { d.m_ImageWidthInch.SetRational(0, 4, 1); }},
        {"length in inches", [&] { d.m_ImageLengthInch.SetRational(0, 5, 1); }},
        {"position", [&] { d.m_YPositionInch.SetRational(0, 10, 1); }},
        {"resolution", [&] { d.m_XResolution.SetRational(0, 150, 1); }},
        {"page size", [&] { d.m_PageSize.SetAscii(kA6); }},
    };
    for (const auto& c : cases) {
        // This read fills the kept area before the change; without it a stale value could not show
        // up below.
        const Read before = onScanThread();
        c.change();
        // The host works it out from the same values each time.
        const Read expected = onHost();
        // A change that left the area as it was would prove nothing, so this has to hold before
        // the scan's answer is compared.
        ASSERT_NE(expected, before) << c.pszChange << " changes the area";
        EXPECT_EQ(onScanThread(), expected) << c.pszChange;
        EXPECT_EQ(onScanThread(), expected) << c.pszChange << ", read again";
    }
    d.m_ImageWidthInch.SetRational(0, 4, 1);
    d.m_ImageLengthInch.SetRational(0, 5, 1);
    // 4 x 5 inches at the 150 dots per inch set above.
    EXPECT_EQ(onScanThread(), (Read{600, 750}));
}

// Restricting Window's choices keeps every window's values where they were, and walks over the windows
// still cover all of them.
TEST_F(ScanArea, RestrictedWindowChoicesKeepEveryWindowReachable) {
    StartedDriver& d = *driver;
    const struct {
        std::int32_t lWindow;
        SDKRatC value;
    } windows[] = {{-2, SDKRatC(1, 4)}, {-1, SDKRatC(1, 2)}, {1, SDKRatC(3, 4)}};
    // Each window gets its own value through the base class's setter, so a later read tells which
    // window it came from.
    for (const auto& w : windows) {
        d.m_Window.SetLong(0, w.lWindow);
        d.m_XPositionInch.SDKTagRatC::SetRational(0, w.value.Numerator(), w.value.Denominator());
    }
    // -2 and -1 are no longer choices from here on, yet selecting them must still reach their
    // stored values.
    d.m_Window.AddAllowedChoice(0);
    d.m_Window.AddAllowedChoice(1);
    for (const auto& w : windows) {
        d.m_Window.SetLong(0, w.lWindow);
        EXPECT_EQ(d.m_XPositionInch.SDKTagRatC::GetRational(0), w.value) << "window " << w.lWindow;
    }
    d.m_Window.SetLong(0, 0);
    // The reset starts from window 0 and visits the others by itself. If it followed the
    // restricted list, window -2 would keep its 1/4.
    EXPECT_NO_THROW(d.m_XPositionInch.SetDefaultAll());

    EXPECT_EQ(Stored(d, d.m_XPositionInch), SDKRatC(0, 1));
    d.m_Window.SetLong(0, -2);
    EXPECT_EQ(d.m_XPositionInch.SDKTagRatC::GetRational(0), SDKRatC(0, 1)) << "the walk reached window -2";
    d.m_Window.SetLong(0, 0);
}

TEST_F(ScanArea, TextsFollowUnits) {
    StartedDriver& d = *driver;
    d.m_XPosition.SetLong(0, 150);
    struct Case {
        std::int32_t lUnits;
        const char* pszText;
    };
    // One position in four units: 150 dots at 300 per inch are 1/2 inch, 1.27 cm or 36 points at
    // 72 to the inch.
    for (const Case& c : {Case{0, "150"}, Case{1, "1/2\""}, Case{2, "1.27cm"}, Case{3, "36pt"}}) {
        d.m_Units.SetLong(0, c.lUnits);
        EXPECT_STREQ(d.m_XPositionInch.GetValueText(0, 0), c.pszText) << "units " << c.lUnits;
    }
    d.m_Units.SetLong(0, 0);
    // Input is read in the current units as well: "1" is one dot here, 1/300 inch, and a whole
    // inch after the switch below.
    d.m_ImageLengthInch.SetFromText("1", 0);
    EXPECT_EQ(Stored(d, d.m_ImageLengthInch), SDKRatC(1, 300));
    d.m_Units.SetLong(0, 1);
    d.m_ImageLengthInch.SetFromText("1", 0);
    EXPECT_EQ(Stored(d, d.m_ImageLengthInch), SDKRatC(1, 1));
}

TEST_F(ScanArea, UnitsLockAndSnapCoords) {
    StartedDriver& d = *driver;
    EXPECT_TRUE(d.m_SnapCoords.IsEnabled());
    EXPECT_EQ(d.m_SnapCoords.GetLong(0), 1);
    // In dots the coordinates have nothing to snap to, so the switch is disabled and reads 0
    // whatever was stored.
    d.m_Units.SetLong(0, 0);
    EXPECT_FALSE(d.m_SnapCoords.IsEnabled());
    EXPECT_EQ(d.m_SnapCoords.GetLong(0), 0);
    d.m_Units.SetLong(0, 2);
    // The lock overrides the centimetres just chosen: Units is disabled and reads 0, meaning dots.
    driver->SetUnitsLock(1);
    EXPECT_FALSE(d.m_Units.IsEnabled());
    EXPECT_EQ(d.m_Units.GetLong(0), 0);
    EXPECT_EQ(Texts(&d.m_Window), (Strings{"-2", "-1", "0", "1", "2"}));
}

// ---- Geometry ----

TEST_F(ScanSettingsTest, PositionStepCutsThePositionAndGrowsTheSize) {
    driver->SetCapability(3200, 4);
    driver->Start();
    // 6 dots are cut to the step of 4. The 2 dots lost on the left are added to the width, so the
    // area 4 to 308 still covers the 6 to 306 asked for.
    driver->m_XPositionInch.SetRational(0, 6, 300);
    driver->m_ImageWidthInch.SetRational(0, 1, 1);
    EXPECT_EQ(driver->GetAreaDots(true, false), 4);
    EXPECT_EQ(driver->GetAreaDots(true, true), 304); // 300 + 2, up to the size step 8
}

TEST_F(ScanSettingsTest, StepsOfZeroAndStepsInBytes) {
    // A step of 0 has to be taken as 1, since positions are rounded by division.
    driver->SetCapability(3200, 0);
    driver->SetCapability(3201, -4);                   // four bytes
    driver->SetCapability(KEL_CAP_GRAY_DEPTHS, 0x880); // 8 and 12 bits
    driver->Start();
    EXPECT_EQ(driver->GetPositionStep(0), 1);
    EXPECT_EQ(driver->m_XPosition.GetLong(0), 0);
    struct Case {
        std::int32_t lBits;
        int iBitsPerPixel;
        std::int32_t lSizeStep;
    };
    driver->m_Mode.SetLong(0, 0x108);
    // Four bytes are 32 bits, and the step in pixels is 32 divided by the bits a pixel takes up:
    // 32, 4 and 2. 12-bit samples take up 16 bits, hence 2.
    for (const Case& c : {Case{1, 1, 32}, Case{8, 8, 4}, Case{12, 16, 2}}) {
        driver->m_BitsPerSample.SetLong(0, c.lBits);
        ASSERT_EQ(driver->m_BitsPerSample.GetLong(0), c.lBits);
        EXPECT_EQ(driver->GetBitsPerPixel(), c.iBitsPerPixel) << c.lBits << " bits";
        EXPECT_EQ(driver->GetSizeStep(0), c.lSizeStep) << c.lBits << " bits";
    }
}

TEST_F(ScanSettingsTest, TheFarEdgeWhenTheScanIsTurnedByHalf) {
    driver->SetCapability(13000, 1); // rotation
    driver->Start();
    // Scan 3 with data 1 is a half turn, which swaps the two ends of the page between host and
    // scan.
    driver->m_ScanOrientation.SetLong(0, 3);
    driver->m_DataOrientation.SetLong(0, 1);
    ASSERT_EQ(driver->m_ScanOrientation.GetLong(0), 3);
    driver->m_YPositionInch.SetRational(0, 1, 1);
    driver->m_ImageLengthInch.SetRational(0, 5, 1);
    ASSERT_EQ(driver->m_YPosition.GetLong(0), 300);
    // The scan measures the position from the far edge: 3300 - 300 - 1500.
    driver->SetScanThreadId(GetCurrentThreadId());
    EXPECT_EQ(driver->m_YPosition.GetLong(0), 1500);
    EXPECT_EQ(driver->m_ImageLength.GetLong(0), 1500);
    driver->SetScanThreadId(0);
    EXPECT_EQ(driver->m_YPosition.GetLong(0), 300);
}

TEST_F(ScanSettingsTest, APageFitsTurnedUpTo105PercentOfTheWidth) {
    // The entries hold name, width and length. Turned, the length lies across the scanner: 105
    // percent of 8.5 inches is 8.925, so 8.9 passes and 9 does not.
    static const char* const kShort = "Short,2in,8.9in";
    static const char* const kLong = "Long,2in,9in";
    driver->SetCapabilityText(3001, kShort);
    driver->SetCapabilityText(3002, kLong);
    driver->Start();
    driver->m_PageSize.SetAscii("Short");
    EXPECT_TRUE(driver->CanRotatePage());
    driver->m_PageSize.SetAscii("Long");
    EXPECT_FALSE(driver->CanRotatePage());
}

TEST_F(ScanSettingsTest, OffersResolution150) {
    driver->Start();
    EXPECT_TRUE(driver->OffersResolution150(0));
    // The reference changes the driver's live table, and the next question sees each edit without
    // a Refresh().
    SDKResolutionSetC& set = driver->Capabilities().resolution[0];
    set.lKind = KEL_RES_RANGE;
    set.values.Clear();
    // From 100 in steps of 100 the range passes over 150; with a step of 50 it is hit.
    for (std::int32_t v : {300, 100, 1200, 100})
        set.values.Add(v); // default, minimum, maximum, step
    EXPECT_FALSE(driver->OffersResolution150(0));
    set.values.alValues[3] = 50;
    EXPECT_TRUE(driver->OffersResolution150(0));
    // A step of 0 means that any value between the ends will do, and it must not be divided by.
    set.values.alValues[3] = 0;
    EXPECT_TRUE(driver->OffersResolution150(0));
    // The minimum still counts with a step of 0: 150 lies below 200.
    set.values.alValues[1] = 200;
    EXPECT_FALSE(driver->OffersResolution150(0));
}

} // namespace
} // namespace scantest
