// The preview's arithmetic: packed ratios, the coordinate spaces, the unit grid, hit areas, the order of
// zones, the ruler's scales and the haze's alphas, each with values worked out by hand.
#include <gtest/gtest.h>

#include "ui/preview/haze.h"
#include "ui/preview/zonemath.h"

namespace {

TEST(PreviewMath, PackRatio15KeepsSmallRatiosAndReducesLargeOnes) {
    struct Case {
        std::uint32_t n, d, packed;
    };
    const Case cases[] = {
        {2550, 3300, 0x0CE409F6},   // both fit: as they are
        {340, 2550, 0x09F60154},    // a 340-pixel image of a 2550-pixel page
        {40000, 30000, 0x00030004}, // reduced by the common divisor
        {50000, 7, 0x00057FFF},     // numerator clamped, denominator scaled and rounded
        {7, 50000, 0x7FFF0004},     // denominator clamped, numerator scaled (5) and lowered by one
        {0, 5, 0x00050000},         // a zero packs as it is
        {5, 0, 0x00000005},         {0, 40000, 0x7FFF0000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PackRatio15(c.n, c.d), c.packed) << c.n << "/" << c.d;
}

TEST(PreviewMath, ZoneRectTruncatesThePositionAndRoundsTheSize) {
    const SDKRatC r300(300, 1);
    // 1/3 inch at 300 dpi is 100 pixels; a width of 1/7 inch is 42.86, rounded to 43.
    const RECT r =
        KelZoneRectFromInches(r300, r300, SDKRatC(1, 3), SDKRatC(1, 2), SDKRatC(1, 7), SDKRatC(17, 2));
    EXPECT_EQ(r.left, 100);
    EXPECT_EQ(r.top, 150);
    EXPECT_EQ(r.right, 143);
    EXPECT_EQ(r.bottom, 150 + 2550);
}

TEST(PreviewMath, PageAndClientCoordinatesRoundTripWithinAPixel) {
    const KelPreviewScale s{2550, 3300, 340, 440};
    const RECT page{300, 600, 1200, 3300};
    const RECT client = KelPageToClient(s, page);
    EXPECT_EQ(client.left, 40);
    EXPECT_EQ(client.top, 80);
    EXPECT_EQ(client.right, 160);
    EXPECT_EQ(client.bottom, 440);
    // The size of the zone read last, the position clamped so that the zone stays on the page.
    const RECT moved = KelClientToPage(s, RECT{300, 400, 420, 760}, false, page);
    EXPECT_EQ(moved.right, 2550);
    EXPECT_EQ(moved.right - moved.left, 900);
    EXPECT_EQ(moved.bottom, 3300);
    EXPECT_EQ(moved.bottom - moved.top, 2700);
    // The size from the client rectangle, capped by the page.
    const RECT sized = KelClientToPage(s, RECT{0, 0, 400, 100}, true, page);
    EXPECT_EQ(sized.left, 0);
    EXPECT_EQ(sized.right, 2550);
    EXPECT_EQ(sized.bottom, 750);
    // Nothing to scale to: an empty rectangle rather than a division by zero.
    const RECT none = KelClientToPage(KelPreviewScale{0, 3300, 340, 440}, RECT{1, 1, 2, 2}, true, page);
    EXPECT_EQ(none.right, 0);
}

TEST(PreviewMath, SnappingRoundsToTheUnitGrid) {
    const SDKRatC r300(300, 1);
    KelInchRect in;
    // Inches: a left edge at 150 pixels is 4 eighths.
    ASSERT_TRUE(KelSnapToUnits(1, RECT{150, 0, 450, 300}, r300, r300, &in));
    EXPECT_EQ(in.x.Numerator() * 8 / in.x.Denominator(), 4);
    EXPECT_EQ(in.w.Numerator() * 8 / in.w.Denominator(), 8);
    // Centimetres: 57 pixels are 48 tenths of a millimetre, stored as 4 mm; 1181 pixels wide is 100 mm.
    ASSERT_TRUE(KelSnapToUnits(2, RECT{57, 0, 57 + 1181, 300}, r300, r300, &in));
    EXPECT_EQ(SDKRatC::Multiply(in.x, SDKRatC(254, 1)).Quotient(), 40);
    EXPECT_EQ(in.x.Numerator() * 254 % in.x.Denominator(), 0);
    EXPECT_EQ(SDKRatC::Multiply(in.w, SDKRatC(254, 1)).Quotient(), 1000);
    // Points: the position truncated, the size rounded up.
    ASSERT_TRUE(KelSnapToUnits(3, RECT{10, 0, 20, 300}, r300, r300, &in));
    EXPECT_EQ(SDKRatC::Multiply(in.x, SDKRatC(72, 1)).Quotient(), 2);
    EXPECT_EQ(SDKRatC::Multiply(in.w, SDKRatC(72, 1)).Quotient(), 3);
    // Pixels have no grid; a zero resolution gives nothing.
    EXPECT_FALSE(KelSnapToUnits(0, RECT{1, 1, 2, 2}, r300, r300, &in));
    EXPECT_FALSE(KelSnapToUnits(1, RECT{1, 1, 2, 2}, SDKRatC(0, 1), r300, &in));
    EXPECT_FALSE(KelExactInches(RECT{1, 1, 2, 2}, r300, SDKRatC(0, 1), &in));
}

TEST(PreviewMath, HandlesAndEdgesAreHitInTableOrder) {
    const RECT r{100, 100, 200, 160};
    struct Case {
        POINT pt;
        std::uint32_t handle, edge;
    };
    const Case cases[] = {
        {{98, 98}, KEL_HIT_TOP_LEFT, 0},
        {{102, 102}, KEL_HIT_TOP_LEFT, KEL_HIT_EDGE_TOP}, // the top edge comes before the left one
        {{104, 104}, 0, 0},
        {{201, 98}, KEL_HIT_TOP_RIGHT, 0},
        {{198, 158}, KEL_HIT_BOTTOM_RIGHT, KEL_HIT_EDGE_BOTTOM},
        {{98, 161}, KEL_HIT_BOTTOM_LEFT, 0},
        {{150, 98}, KEL_HIT_TOP, 0},
        {{150, 159}, KEL_HIT_BOTTOM, KEL_HIT_EDGE_BOTTOM},
        {{99, 130}, KEL_HIT_LEFT, 0},
        {{201, 130}, KEL_HIT_RIGHT, 0},
        {{130, 101}, 0, KEL_HIT_EDGE_TOP},
        {{101, 120}, 0, KEL_HIT_EDGE_LEFT},
        {{198, 120}, 0, KEL_HIT_EDGE_RIGHT},
        {{200, 120}, 0, 0}, // right and bottom are outside
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KelHandleHit(r, c.pt), c.handle) << c.pt.x << "," << c.pt.y;
        EXPECT_EQ(KelEdgeHit(r, c.pt), c.edge) << c.pt.x << "," << c.pt.y;
    }
}

TEST(PreviewMath, SubWindowsStayInsideTheirZone) {
    const RECT zone{100, 100, 300, 300};
    RECT sub{50, 290, 400, 350};
    KelClampSubWindow(zone, sub);
    EXPECT_EQ(sub.left, 100);
    EXPECT_EQ(sub.right, 300);
    EXPECT_EQ(sub.top, 280); // at least 20 pixels inside
    EXPECT_EQ(sub.bottom, 300);
}

TEST(PreviewMath, ZoneStepsWalkFrontThenBack) {
    // Two zones a side.
    EXPECT_EQ(KelZoneStep(1, 2, 2, true), 2);
    EXPECT_EQ(KelZoneStep(2, 2, 2, true), -1);
    EXPECT_EQ(KelZoneStep(-1, 2, 2, true), -2);
    EXPECT_EQ(KelZoneStep(-2, 2, 2, true), 1);
    EXPECT_EQ(KelZoneStep(2, 2, 0, true), 1);
    EXPECT_EQ(KelZoneStep(1, 2, 2, false), -2);
    EXPECT_EQ(KelZoneStep(1, 2, 0, false), 2);
    EXPECT_EQ(KelZoneStep(-1, 2, 2, false), 0); // both sides
    EXPECT_EQ(KelZoneStep(0, 2, 2, true), 0);
}

TEST(PreviewMath, NewZoneNumbersRespectTheCountsMaximum) {
    EXPECT_EQ(KelNewZoneNumber(0, 1, 1, 2, 2, false), 0); // both sides current: none
    EXPECT_EQ(KelNewZoneNumber(1, 1, 1, 2, 2, false), 2); // Insert at a front zone
    EXPECT_EQ(KelNewZoneNumber(1, 2, 1, 2, 2, false), 0); // the front is full
    EXPECT_EQ(KelNewZoneNumber(-1, 2, 1, 2, 2, false), -2);
    EXPECT_EQ(KelNewZoneNumber(1, 1, 1, 2, 2, true), 2);  // balanced: B >= F goes to the front
    EXPECT_EQ(KelNewZoneNumber(1, 2, 1, 4, 4, true), -2); // balanced: the back catches up
    EXPECT_EQ(KelNewZoneNumber(1, 2, 0, 4, 4, true), 3);
    EXPECT_EQ(KelNewZoneNumber(1, 0, 0, 2, 2, false), 1);
}

TEST(PreviewMath, RulerScaleAtFortyPixelsAnInchIsSixteenths) {
    const double c = KelRulerPixelsPerUnit(1, 340, SDKRatC(300, 1), 2550);
    EXPECT_DOUBLE_EQ(c, 40.0);
    const KelRulerScale& s = KelChooseRulerScale(1, c, 1);
    EXPECT_EQ(s.h, 16);
    EXPECT_EQ(s.count, 5);
    const int lengths[] = {16, 8, 6, 4, 2};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(s.lengths[i], lengths[i]);
    // Centimetres and points divide by their own factors; pixels count page pixels.
    EXPECT_NEAR(KelRulerPixelsPerUnit(2, 340, SDKRatC(300, 1), 2550), 40.0 / 2.540005, 1e-9);
    EXPECT_NEAR(KelRulerPixelsPerUnit(3, 340, SDKRatC(300, 1), 2550), 40.0 / 72.25433526, 1e-9);
    EXPECT_NEAR(KelRulerPixelsPerUnit(0, 340, SDKRatC(300, 1), 2550), 340.0 / 2550, 1e-12);
    EXPECT_EQ(KelRulerPixelsPerUnit(1, 340, SDKRatC(300, 1), 0), 0.0);
    // Too dense for any finer scale: the coarsest one.
    EXPECT_EQ(KelChooseRulerScale(1, 0.001, 1).multiples[0], 1000);
}

TEST(PreviewMath, InnerHazeGrowsPerZoneAndStopsAtOpaque) {
    const KelHazeSettings s;
    EXPECT_EQ(KelInnerHazeAlpha(s, 0), 144);
    EXPECT_EQ(KelInnerHazeAlpha(s, 1), 160);
    EXPECT_EQ(KelInnerHazeAlpha(s, 2), 176);
    EXPECT_EQ(KelInnerHazeAlpha(s, 7), 255);
}

} // namespace
