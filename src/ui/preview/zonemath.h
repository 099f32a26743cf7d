// The arithmetic of the scan-area preview: packed ratios, the page and client coordinate spaces, rounding to
// the unit grid, hit areas and the order of zones. Pure functions, so that each can be checked alone.
#pragma once

#include <windows.h>

#include <cstdint>

#include "tags/sdktype.h"

// A ratio in 32 bits: denominator in the high half, numerator in the low half, each at most 0x7FFF.
std::uint32_t PackRatio15(std::uint32_t ulNumerator, std::uint32_t ulDenominator);

// A zone or sub-window rectangle in page pixels from its inch values at the resolutions.
RECT KelZoneRectFromInches(const SDKRatC& xRes, const SDKRatC& yRes, const SDKRatC& x, const SDKRatC& y,
                           const SDKRatC& w, const SDKRatC& h);

// Page size PW x PL in pixels, client size CW x CH.
struct KelPreviewScale {
    std::uint32_t pw = 0, pl = 0, cw = 0, ch = 0;
    bool Usable() const { return pw && pl && cw && ch; }
};
RECT KelPageToClient(const KelPreviewScale& s, const RECT& page);
// sizeFromRect: the size comes from the client rectangle, else from the page rectangle last read.
RECT KelClientToPage(const KelPreviewScale& s, const RECT& client, bool bSizeFromRect, const RECT& lastRead);

// The geometry of a rectangle as inch rationals: left, top, width, length.
struct KelInchRect {
    SDKRatC x, y, w, h;
};
// Rounded to the grid of the units (1 eighths of an inch, 2 whole millimetres, 3 points); false for units
// without a grid or a zero resolution.
bool KelSnapToUnits(int iUnits, const RECT& page, const SDKRatC& xRes, const SDKRatC& yRes,
                    KelInchRect* pOut);
// The exact inch values of a pixel rectangle; false for a zero resolution.
bool KelExactInches(const RECT& page, const SDKRatC& xRes, const SDKRatC& yRes, KelInchRect* pOut);

// Hit codes of the handles, edges and marker bits.
enum KelHit : std::uint32_t {
    KEL_HIT_ZONE = 0x1,
    KEL_HIT_DRAGGABLE = 0x2,
    KEL_HIT_SUBWINDOW = 0x8,
    KEL_HIT_CURRENT_SUB = 0x10,
    KEL_HIT_TOP_LEFT = 256,
    KEL_HIT_TOP_RIGHT = 512,
    KEL_HIT_BOTTOM_RIGHT = 1024,
    KEL_HIT_BOTTOM_LEFT = 2048,
    KEL_HIT_LEFT = 4096,
    KEL_HIT_TOP = 8192,
    KEL_HIT_RIGHT = 0x4000,
    KEL_HIT_BOTTOM = 0x8000,
    KEL_HIT_HANDLES = 0xFF00,
    KEL_HIT_EDGE_TOP = 0x10000,
    KEL_HIT_EDGE_LEFT = 0x20000,
    KEL_HIT_EDGE_BOTTOM = 0x40000,
    KEL_HIT_EDGE_RIGHT = 0x80000,
    KEL_HIT_HANDLE_OR_EDGE = 0xFFF00,
    KEL_HIT_DROPPER = 0x100000,
};
inline constexpr int KEL_NO_ZONE = 999;

// The eight handle areas of a client rectangle in hit-test order.
struct KelHandleArea {
    std::uint32_t code;
    RECT area;
};
void KelHandleAreas(const RECT& r, KelHandleArea (&areas)[8]);
// The first handle or edge under the point, else 0.
std::uint32_t KelHandleHit(const RECT& r, POINT pt);
std::uint32_t KelEdgeHit(const RECT& r, POINT pt);

// A sub-window kept inside its zone, at least 20 pixels of it.
void KelClampSubWindow(const RECT& zone, RECT& sub);

// The zone after or before z among front zones 1..F and back zones -1..-B.
int KelZoneStep(int iZone, int iFront, int iBack, bool bNext);
// The number a new zone gets, or 0: front n when allowed by the front maximum, back -n likewise.
int KelNewZoneNumber(int iCurrent, int iFront, int iBack, int iFrontMax, int iBackMax, bool bBalanced);

// Ruler scales: sub-units per unit, the multiples (largest first) and their tick lengths.
struct KelRulerScale {
    int h;
    int count;
    std::int32_t multiples[6];
    int lengths[6];
};
// The scales of a unit from coarse to fine; units other than 1..3 are pixels.
const KelRulerScale* KelRulerScales(int iUnits, int* piCount);
// The scale the ruler draws with at c pixels a unit, labels of the given digit count.
const KelRulerScale& KelChooseRulerScale(int iUnits, double c, int iDigits);
// Pixels per unit on a ruler.
// The horizontal ruler measures with the client width, XResolution and PW, the vertical one with the
// client height, YResolution and PL.
double KelRulerPixelsPerUnit(int iUnits, std::uint32_t ulClient, const SDKRatC& res, std::uint32_t ulPage);
