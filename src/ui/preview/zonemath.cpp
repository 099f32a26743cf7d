/*
 * Integer and rational arithmetic for placing scan zones on a page preview, with no state kept
 * between calls. Inch values become page pixels, page pixels are scaled to the client window and
 * back, and a pixel rectangle can be turned into inch rationals, either exactly or snapped to a
 * unit grid. The hit tests and the sub-window clamp work on plain rectangles, with right and
 * bottom edges exclusive. The ruler functions first yield pixels per unit, which then decides how
 * fine a tick scale can be drawn.
 */
#include "ui/preview/zonemath.h"

#include <algorithm>
#include <numeric>

namespace {

constexpr std::uint32_t kMax15 = 0x7FFF;

std::int64_t Num(const SDKRatC& r) { return r.Numerator(); }
std::int64_t Den(const SDKRatC& r) { return r.Denominator(); }

bool Inside(const RECT& r, POINT pt) {
    return pt.x >= r.left && pt.x < r.right && pt.y >= r.top && pt.y < r.bottom;
}

// Rounded halves, the way the system's MulDiv rounds.
std::uint32_t MulDiv32(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    // The product is formed in 64 bits because two 32-bit factors can overflow 32. The divisor c
    // must not be zero.
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(a) * b + c / 2) / c);
}

// One axis of the unit grid: position and size in the unit's sub-units.
void SnapAxis(int iUnits, std::int64_t pos, std::int64_t size, const SDKRatC& res, SDKRatC* pPos,
              SDKRatC* pSize) {
    // The resolution is n/d pixels per inch, so pos pixels are pos * d / n inches. Callers must
    // ensure that n is positive, since it is the divisor below.
    const std::int64_t n = Num(res), d = Den(res);
    switch (iUnits) {
    // Position and size both go to the nearest eighth. At 300/1, 100 pixels give (150 + 800) / 300
    // = 3, that is 3/8 inch.
    case 1:
        *pPos = SDKRatC::Normalize32((n / 2 + pos * d * 8) / n, 8);
        *pSize = SDKRatC::Normalize32((n / 2 + size * d * 8) / n, 8);
        break;
    case 2: {
        // Both values are first rounded to tenths of a millimetre, 254 to the inch. The position
        // then drops to a whole millimetre, while the added 9 makes the size go up to one. At
        // 300/1, 100 pixels are 85 tenths: 80 as a position, 90 as a size.
        const std::int64_t v = (n / 2 + pos * d * 254) / n;
        const std::int64_t w = (n / 2 + size * d * 254) / n + 9;
        *pPos = SDKRatC::Normalize32(v - v % 10, 254);
        *pSize = SDKRatC::Normalize32(w - w % 10, 254);
        break;
    }
    // Positions are cut down to a whole point and sizes go up. At 300/1, 101 pixels give 24 as a
    // position and 25 as a size.
    default:
        *pPos = SDKRatC::Normalize32(pos * d * 72 / n, 72);
        *pSize = SDKRatC::Normalize32((size * d * 72 - 1) / n + 1, 72);
        break;
    }
}

// Scales of the rulers, coarse to fine.
const KelRulerScale kInches[] = {
    {1, 3, {1000, 500, 100}, {16, 6, 3}},
    {1, 3, {100, 50, 5}, {16, 6, 3}},
    {1, 3, {10, 5, 1}, {16, 6, 3}},
    {2, 4, {20, 10, 2, 1}, {16, 6, 4, 2}},
    {4, 5, {40, 20, 4, 2, 1}, {16, 9, 6, 4, 2}},
    {8, 4, {8, 4, 2, 1}, {16, 6, 4, 2}},
    {16, 5, {16, 8, 4, 2, 1}, {16, 8, 6, 4, 2}},
    {32, 6, {32, 16, 8, 4, 2, 1}, {16, 10, 8, 6, 4, 2}},
    {64, 6, {64, 32, 16, 8, 4, 1}, {16, 10, 8, 6, 4, 2}},
};
// A multiple divided by the first number is the tick distance in centimetres. The row starting
// with 10 has ticks at 10, 5 and 1 tenths, so at a centimetre, a half and a millimetre, with
// lengths 16, 6 and 3.
const KelRulerScale kCentimetres[] = {
    {1, 3, {1000, 500, 100}, {16, 6, 3}},
    {1, 4, {100, 50, 10, 5}, {16, 6, 4, 2}},
    {1, 3, {10, 5, 1}, {16, 6, 3}},
    {2, 4, {20, 10, 2, 1}, {16, 9, 6, 3}},
    {10, 3, {10, 5, 1}, {16, 6, 3}},
    {20, 4, {20, 10, 2, 1}, {16, 12, 6, 3}},
    {100, 5, {100, 50, 10, 5, 1}, {16, 12, 9, 6, 3}},
};
const KelRulerScale kPoints[] = {
    {12, 3, {110592, 13824, 1728}, {16, 6, 3}}, {12, 3, {13824, 1728, 432}, {16, 6, 3}},
    {144, 3, {1728, 144, 72}, {16, 6, 3}},      {12, 3, {1728, 864, 144}, {16, 6, 3}},
    {24, 3, {144, 24, 12}, {16, 6, 3}},         {144, 4, {144, 72, 24, 12}, {16, 9, 6, 3}},
};
const KelRulerScale kPixels[] = {
    {1, 3, {100000, 50000, 10000}, {16, 6, 3}},
    {1, 4, {10000, 5000, 1000, 500}, {16, 12, 6, 3}},
    {1, 4, {1000, 500, 100, 50}, {16, 12, 6, 3}},
    {1, 4, {1000, 500, 100, 50}, {16, 12, 6, 3}},
    {1, 3, {100, 50, 10}, {16, 6, 3}},
    {1, 3, {10, 5, 1}, {16, 6, 3}},
};

} // namespace

std::uint32_t PackRatio15(std::uint32_t n, std::uint32_t d) {
    // A zero term skips the reduction and scaling below, and each half is merely capped.
    if (n == 0 || d == 0) return (std::min(d, kMax15) << 16) | std::min(n, kMax15);
    // Terms that already fit are packed unreduced, so 300/100 stays 300/100.
    if (n <= kMax15 && d <= kMax15) return (d << 16) | n;
    const std::uint32_t g = std::gcd(n, d);
    n /= g;
    d /= g;
    if (n <= kMax15 && d <= kMax15) return (d << 16) | n;
    // Even the reduced terms are too large here, so the larger becomes 0x7FFF and the other is
    // scaled with it. 100000/70001 becomes 32767/22937.
    if (d < n) {
        d = MulDiv32(kMax15, d, n);
        n = kMax15;
    } else {
        n = MulDiv32(kMax15, n, d);
        // Taking one off the rounded numerator keeps a ratio below one under its exact value:
        // 70001/100000 packs as 22936/32767.
        if (n > 0) --n;
        d = kMax15;
    }
    return (std::min(d, kMax15) << 16) | std::min(n, kMax15);
}

RECT KelZoneRectFromInches(const SDKRatC& xRes, const SDKRatC& yRes, const SDKRatC& x, const SDKRatC& y,
                           const SDKRatC& w, const SDKRatC& h) {
    RECT r{};
    // Resolution and inch denominators are multiplied together so that each value needs a single
    // division, with no rounding in between.
    const std::int64_t dx = Den(xRes) * Den(x), dy = Den(yRes) * Den(y);
    const std::int64_t dw = Den(xRes) * Den(w), dh = Den(yRes) * Den(h);
    if (!dx || !dy || !dw || !dh) return r;
    r.left = static_cast<LONG>(Num(xRes) * Num(x) / dx);
    r.top = static_cast<LONG>(Num(yRes) * Num(y) / dy);
    // The position is truncated but the size is rounded and then added to it, so the size does not
    // depend on where the zone lies. At 300/1 with x and w both 1/8, left is 37, the width 38 and
    // right 75.
    r.right = static_cast<LONG>(r.left + (Num(xRes) * Num(w) + dw / 2) / dw);
    r.bottom = static_cast<LONG>(r.top + (Num(yRes) * Num(h) + dh / 2) / dh);
    return r;
}

RECT KelPageToClient(const KelPreviewScale& s, const RECT& page) {
    RECT r{};
    if (!s.pw || !s.pl) return r;
    // Negative edges are raised to zero before the cast, which would otherwise turn them into huge
    // unsigned values.
    auto x = [&](LONG v) {
        return static_cast<LONG>((static_cast<std::uint64_t>(std::max<LONG>(v, 0)) * s.cw + s.pw / 2) / s.pw);
    };
    auto y = [&](LONG v) {
        return static_cast<LONG>((static_cast<std::uint64_t>(std::max<LONG>(v, 0)) * s.ch + s.pl / 2) / s.pl);
    };
    r.left = x(page.left);
    r.right = x(page.right);
    r.top = y(page.top);
    r.bottom = y(page.bottom);
    return r;
}

RECT KelClientToPage(const KelPreviewScale& s, const RECT& client, bool bSizeFromRect, const RECT& lastRead) {
    RECT r{};
    if (!s.Usable()) return r;
    // Signed 64-bit copies keep negative client coordinates negative; mixed with the unsigned
    // fields they would wrap.
    const std::int64_t pw = s.pw, pl = s.pl, cw = s.cw, ch = s.ch;
    std::int64_t w, h;
    if (bSizeFromRect) {
        w = std::min<std::int64_t>(pw, ((client.right - client.left) * pw + cw / 2) / cw);
        h = std::min<std::int64_t>(pl, ((client.bottom - client.top) * pl + ch / 2) / ch);
    } else {
        // Reusing the size last read keeps width and height free of the rounding that a trip
        // through client pixels brings.
        w = lastRead.right - lastRead.left;
        h = lastRead.bottom - lastRead.top;
    }
    // The position is held at zero or above, then pulled back if the far edge would leave the
    // page, with the size unchanged. With a page width of 2550, a client width of 400, a client
    // left of 350 and w = 500, left comes to 2231 and is moved to 2050.
    std::int64_t left = std::max<std::int64_t>(0, (pw * client.left + cw / 2) / cw);
    if (left + w > pw) left = std::max<std::int64_t>(0, pw - w);
    std::int64_t top = std::max<std::int64_t>(0, (pl * client.top + ch / 2) / ch);
    if (top + h > pl) top = std::max<std::int64_t>(0, pl - h);
    r.left = static_cast<LONG>(left);
    r.top = static_cast<LONG>(top);
    r.right = static_cast<LONG>(left + w);
    r.bottom = static_cast<LONG>(top + h);
    return r;
}

bool KelSnapToUnits(int iUnits, const RECT& page, const SDKRatC& xRes, const SDKRatC& yRes,
                    KelInchRect* pOut) {
    // This check protects the divisions in SnapAxis, whose default branch would also treat an
    // unknown unit as points. On false, pOut is left untouched.
    if (iUnits < 1 || iUnits > 3 || xRes.Numerator() <= 0 || yRes.Numerator() <= 0) return false;
    SnapAxis(iUnits, page.left, page.right - page.left, xRes, &pOut->x, &pOut->w);
    SnapAxis(iUnits, page.top, page.bottom - page.top, yRes, &pOut->y, &pOut->h);
    return true;
}

bool KelExactInches(const RECT& page, const SDKRatC& xRes, const SDKRatC& yRes, KelInchRect* pOut) {
    if (xRes.Numerator() <= 0 || yRes.Numerator() <= 0) return false;
    // Dividing pixels by n/d means multiplying by d over n, so 450 pixels at 300/1 are passed on
    // as 450 over 300.
    pOut->x = SDKRatC::Normalize32(page.left * Den(xRes), Num(xRes));
    pOut->w = SDKRatC::Normalize32((page.right - page.left) * Den(xRes), Num(xRes));
    pOut->y = SDKRatC::Normalize32(page.top * Den(yRes), Num(yRes));
    pOut->h = SDKRatC::Normalize32((page.bottom - page.top) * Den(yRes), Num(yRes));
    return true;
}

void KelHandleAreas(const RECT& r, KelHandleArea (&a)[8]) {
    const LONG l = r.left, t = r.top, rr = r.right, b = r.bottom;
    const LONG mx = l + (rr - l) / 2, my = t + (b - t) / 2;
    // Each area is 6 by 6 pixels, and the corner areas reach 2 outside the rectangle and 4 inside.
    // Corners come before the side handles because KelHandleHit takes the first match, so they win
    // where areas overlap on a small rectangle.
    a[0] = {KEL_HIT_TOP_LEFT, {l - 2, t - 2, l + 4, t + 4}};
    a[1] = {KEL_HIT_TOP_RIGHT, {rr - 4, t - 2, rr + 2, t + 4}};
    a[2] = {KEL_HIT_BOTTOM_RIGHT, {rr - 4, b - 4, rr + 2, b + 2}};
    a[3] = {KEL_HIT_BOTTOM_LEFT, {l - 2, b - 4, l + 4, b + 2}};
    a[4] = {KEL_HIT_TOP, {mx - 3, t - 2, mx + 3, t + 4}};
    a[5] = {KEL_HIT_BOTTOM, {mx - 3, b - 4, mx + 3, b + 2}};
    a[6] = {KEL_HIT_LEFT, {l - 2, my - 3, l + 4, my + 3}};
    a[7] = {KEL_HIT_RIGHT, {rr - 4, my - 3, rr + 2, my + 3}};
}

std::uint32_t KelHandleHit(const RECT& r, POINT pt) {
    KelHandleArea a[8];
    KelHandleAreas(r, a);
    for (const KelHandleArea& h : a)
        if (Inside(h.area, pt)) return h.code;
    return 0;
}

std::uint32_t KelEdgeHit(const RECT& r, POINT pt) {
    // The strips are 3 pixels deep, lie inside the rectangle and overlap at the corners. The order
    // decides there: the top left corner counts as top.
    const RECT edges[4] = {{r.left, r.top, r.right, r.top + 3},
                           {r.left, r.top, r.left + 3, r.bottom},
                           {r.left, r.bottom - 3, r.right, r.bottom},
                           {r.right - 3, r.top, r.right, r.bottom}};
    const std::uint32_t codes[4] = {KEL_HIT_EDGE_TOP, KEL_HIT_EDGE_LEFT, KEL_HIT_EDGE_BOTTOM,
                                    KEL_HIT_EDGE_RIGHT};
    for (int i = 0; i < 4; ++i)
        if (Inside(edges[i], pt)) return codes[i];
    return 0;
}

void KelClampSubWindow(const RECT& z, RECT& s) {
    s.right = std::min(s.right, z.right);
    s.bottom = std::min(s.bottom, z.bottom);
    s.left = std::max(s.left, z.left);
    s.top = std::max(s.top, z.top);
    // After the intersection the near edges are pulled back from the zone's far side, then the far
    // edges are pushed out from its near side. In a zone from 0 to 100, a sub-window from 150 to
    // 200 ends as 80 to 100, and one from -50 to 10 as 0 to 20.
    if (z.right < s.left + 20) s.left = z.right - 20;
    if (z.bottom < s.top + 20) s.top = z.bottom - 20;
    if (s.right - 20 < z.left) s.right = z.left + 20;
    if (s.bottom - 20 < z.top) s.bottom = z.top + 20;
}

int KelZoneStep(int z, int f, int b, bool bNext) {
    if (bNext) {
        // Forward steps run through the front zones, then the back zones, then start over: with
        // two of each, 1, 2, -1, -2, 1.
        if (z > 0) return z < f ? z + 1 : (b > 0 ? -1 : 1);
        if (z < 0) return -z < b ? z - 1 : 1;
        return 0;
    }
    if (z > 1) return z - 1;
    if (z == 1) return b > 0 ? -b : f;
    if (z < 0) return z + 1;
    return 0;
}

int KelNewZoneNumber(int iCurrent, int f, int b, int iFrontMax, int iBackMax, bool bBalanced) {
    if (iCurrent == 0) return 0;
    // When balanced, a new zone goes to the front if the back has at least as many, or if there
    // are several front zones and no back ones. So f = 1, b = 1 gives 2, and f = 2, b = 1 gives
    // -2. Otherwise the side of the current zone decides.
    const bool bFront = bBalanced ? ((f > 1 && b < 1) || b >= f) : iCurrent > 0;
    const int n = std::max(1, (bFront ? f : b) + 1);
    if ((bFront ? iFrontMax : iBackMax) < n) return 0;
    return bFront ? n : -n;
}

const KelRulerScale* KelRulerScales(int iUnits, int* piCount) {
    switch (iUnits) {
    case 1:
        *piCount = static_cast<int>(std::size(kInches));
        return kInches;
    case 2:
        *piCount = static_cast<int>(std::size(kCentimetres));
        return kCentimetres;
    case 3:
        *piCount = static_cast<int>(std::size(kPoints));
        return kPoints;
    default:
        *piCount = static_cast<int>(std::size(kPixels));
        return kPixels;
    }
}

const KelRulerScale& KelChooseRulerScale(int iUnits, double c, int iDigits) {
    int iCount = 0;
    const KelRulerScale* p = KelRulerScales(iUnits, &iCount);
    // The search goes from fine to coarse and takes the first scale that fits. Row 0 is the
    // fallback and is not tested.
    for (int i = iCount - 1; i >= 1; --i) {
        const KelRulerScale& s = p[i];
        // The longest ticks need 9 pixels per digit plus 2 between them, and the finest ticks at
        // least 2 pixels. For inches with c = 40 and two digits, 1/64 and 1/32 fall under 2
        // pixels, so the 1/16 row is chosen with 2.5.
        const int iLabelSpacing = static_cast<int>(s.multiples[0] * c / s.h);
        const double finest = s.multiples[s.count - 1] * c / s.h;
        if (iLabelSpacing >= 9 * iDigits + 2 && finest >= 2.0) return s;
    }
    return p[0];
}

double KelRulerPixelsPerUnit(int iUnits, std::uint32_t ulClient, const SDKRatC& res, std::uint32_t ulPage) {
    if (!ulPage) return 0.0;
    if (iUnits < 1 || iUnits > 3) return static_cast<double>(ulClient) / ulPage;
    if (res.Denominator() == 0) return 0.0;
    // Client pixels per page pixel times page pixels per inch: 400 client pixels for 2550 page
    // pixels at 300/1 give about 47 per inch.
    const double perInch = static_cast<double>(ulClient) * res.Numerator() / res.Denominator() / ulPage;
    if (iUnits == 2) return perInch / 2.540005;
    if (iUnits == 3) return perInch / 72.25433526;
    return perInch;
}
