/*
 * Builds the choices of the scan area and converts between its two views. The inch settings hold
 * the values; the dot settings compute theirs through the driver and write back as inches divided
 * out by the resolution. Sizes depend on the position of their axis, the driver's area limits and
 * the device's largest extent, so their upper bound moves when one of these changes. Texts are
 * read and shown in the current unit.
 */
#include "catalogue/stdarea.h"

#include <algorithm>

#include "catalogue/choicekit.h"

using namespace choicekit;

namespace {

std::int32_t UnitsOf(SDKDriverBaseC* d) { return LongOf(d->ScanSetting(KEL_SS_UNITS), KEL_UNIT_INCH); }
SDKRatC RationalOf(SDKDriverBaseC* d, KelScanSetting which, const SDKRatC& rAbsent) {
    SDKTagBaseC* pTag = d->ScanSetting(which);
    return pTag ? pTag->GetRational(0) : rAbsent;
}

// The largest extent of a size in dots (keys 3108 and 3109) with the resolution it counts in; the
// width takes the horizontal key while both orientations have the same parity.
struct DotExtent {
    std::int32_t lDots;
    KelScanSetting resolution;
};
// Orientations 1 and 1 differ in no low bit, so the width takes b[4] with the X resolution; with 1
// and 2 the parity differs and the width takes b[5] with the Y resolution. The length gets the
// other pair in both cases.
DotExtent DotExtentOf(SDKDriverBaseC* d, bool bWidth) {
    const std::int32_t so = LongOf(d->ScanSetting(KEL_SS_SCAN_ORIENTATION), 1);
    const std::int32_t dO = LongOf(d->ScanSetting(KEL_SS_DATA_ORIENTATION), 1);
    const bool bHorizontalKey = (((so ^ dO) & 1) == 0) == bWidth;
    const std::int32_t* b = d->GetPageSizes().alAreaBounds; // 3101, 3103, 3105, 3107, 3108, 3109
    return bHorizontalKey ? DotExtent{b[4], KEL_SS_X_RESOLUTION} : DotExtent{b[5], KEL_SS_Y_RESOLUTION};
}

// Division truncates toward zero, so only a positive inexact quotient needs the extra one: 7 / 2
// gives 3 and becomes 4, while -7 / 2 gives -3, which is already the ceiling. The divisor must not
// be 0.
std::int64_t CeilDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) == (b < 0))) ++q;
    return q;
}

// Rounding up to a step is done in 64 bits and can pass the 32-bit range; the result is held at
// the nearest limit instead of wrapping.
std::int32_t Clamp32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

} // namespace

// ---- SnapCoords and Units ----

bool SDKTagSnapCoordsC::IsEnabled() { return UnitsOf(m_pDriver) != 0; }
ChoicePtr SDKTagSnapCoordsC::GetChoice() { return LongList({0, 1}, 1, GetChoiceManager()); }

bool SDKTagUnitsC::IsEnabled() { return m_pDriver->GetUnitsLock() == 0; }
ChoicePtr SDKTagUnitsC::GetChoice() { return LongList({0, 1, 2, 3}, 1, GetChoiceManager()); }

// ---- The area in inches ----

template <int kId, const SDKAreaQuantity& q> ChoicePtr SDKAreaInchC<kId, q>::GetChoice() {
    SDKDriverBaseC* d = this->m_pDriver;
    SDKRatC rMin, rMax;
    d->GetAreaLimitsInch(q.bHorizontal, &rMin, &rMax);
    // A position counts from 0, so its range is the distance between the limits. Returning here
    // also keeps a position from reading itself as the position of its axis below.
    if (!q.bSize)
        return std::make_unique<SDKChoiceRangeC>(SDKRatC(0, 1), SDKRatC::Subtract(rMax, rMin), SDKRatC(0, 1),
                                                 SDKRatC(0, 1), 1, this->GetChoiceManager());
    // A size may reach from the current position to the far limit: with a limit of 14 and a
    // position of 2, at most 12 inches remain.
    SDKRatC rTop = SDKRatC::Subtract(rMax, RationalOf(d, q.positionInch, SDKRatC()));
    const DotExtent extent = DotExtentOf(d, q.bHorizontal);
    if (extent.lDots != 0) {
        const std::int32_t lWhole = RationalOf(d, extent.resolution, SDKRatC(1, 1)).Quotient();
        // Guards the division below; a resolution whose whole part is 0 or less leaves the size
        // without the dot cap.
        if (lWhole > 0) {
            const SDKRatC rCap(extent.lDots, lWhole);
            // The cap can only lower the bound: 5100 dots at 300 per inch allow 17 inches, which
            // changes nothing if 12 remain.
            if (SDKRatC::Less(rCap, rTop)) rTop = rCap;
        }
    }
    return std::make_unique<SDKChoiceRangeC>(rMin, rTop, SDKRatC(0, 1), rTop, 1, this->GetChoiceManager());
}

template <int kId, const SDKAreaQuantity& q>
const char* SDKAreaInchC<kId, q>::GetValueText(int iElement, std::uint32_t) {
    SDKDriverBaseC* d = this->m_pDriver;
    const std::int32_t lUnit = UnitsOf(d);
    // Dots depend on the resolution, so their text comes from the dot twin; without one the value
    // is shown in inches.
    if (lUnit != KEL_UNIT_DOT) return FormatLengthText(this->GetRational(iElement), lUnit);
    SDKTagBaseC* pDots = d->ScanSetting(q.dots);
    return pDots ? pDots->GetValueText(iElement, 0)
                 : FormatLengthText(this->GetRational(iElement), KEL_UNIT_INCH);
}

template <int kId, const SDKAreaQuantity& q>
void SDKAreaInchC<kId, q>::SetFromText(const char* pszText, std::uint32_t) {
    if (!pszText) RefuseTag(this, "length text is null");
    SDKDriverBaseC* d = this->m_pDriver;
    // The text counts in the current unit, and the resolution is passed along for dots. The result
    // goes through the virtual SetRational, so a setting's checking layer sees it like a number
    // set directly.
    const SDKRatC r = ParseRationalText(pszText, UnitsOf(d), RationalOf(d, q.resolution, SDKRatC(1, 1)));
    this->SetRational(0, r.Numerator(), r.Denominator());
}

// The member bodies are visible only in this source, so a class built on another id or quantity
// needs its own line here to link.
template class SDKAreaInchC<CAT_XPositionInch, KEL_AREA_X_POSITION>;
template class SDKAreaInchC<CAT_YPositionInch, KEL_AREA_Y_POSITION>;
template class SDKAreaInchC<CAT_ImageWidthInch, KEL_AREA_WIDTH>;
template class SDKAreaInchC<CAT_ImageLengthInch, KEL_AREA_LENGTH>;

// ---- The area in dots ----

template <int kId, const SDKAreaQuantity& q> SDKTagBaseC* SDKAreaDotsC<kId, q>::InchTwin() {
    // Callers use the result without a null test and rely on RefuseTag not returning.
    SDKTagBaseC* pTag = this->m_pDriver->ScanSetting(q.inch);
    if (!pTag) RefuseTag(this, KEL_SCAN_SETTING_NAMES[q.inch], 0, KEL_ERR_NOTAG);
    return pTag;
}

template <int kId, const SDKAreaQuantity& q> ChoicePtr SDKAreaDotsC<kId, q>::GetChoice() {
    SDKDriverBaseC* d = this->m_pDriver;
    std::int32_t m = 0, e = 0, s = 1, t = 1;
    d->GetAreaLimitsDots(q.bHorizontal, &m, &e, &s, &t);
    // Rounded up to the position step t: limits 100 and 2550 with a step of 8 give 2450 / 8,
    // rounded up to 307 steps, or 2456. The subtraction is widened first so that it cannot
    // overflow.
    if (!q.bSize)
        return LongRange(0, Clamp32(CeilDiv(static_cast<std::int64_t>(e) - m, t) * t), t, 0,
                         this->GetChoiceManager());
    SDKTagBaseC* pPosition = d->ScanSetting(q.positionDots);
    const std::int64_t p = pPosition ? pPosition->GetLong(0) : 0;
    std::int64_t top = CeilDiv(e - p, s) * s;
    const DotExtent extent = DotExtentOf(d, q.bHorizontal);
    // The remaining length is rounded up but the device's extent down, so the extent is not
    // exceeded: with a step of 8, 2550 dots become 2552, and an extent of 2549 then lowers that to
    // 2544.
    if (extent.lDots != 0) top = std::min<std::int64_t>(top, (extent.lDots / s) * s);
    return LongRange(m, Clamp32(top), s, Clamp32(top), this->GetChoiceManager());
}

template <int kId, const SDKAreaQuantity& q> std::int32_t SDKAreaDotsC<kId, q>::GetLong(int) {
    // Worked out from the area in inches, the resolution and the limits, each a checked read of its own.
    return m_KeptDots.Get(*this, [this] { return this->m_pDriver->GetAreaDots(q.bHorizontal, q.bSize); });
}

template <int kId, const SDKAreaQuantity& q> std::int32_t SDKAreaDotsC<kId, q>::DriverGetLong(int) {
    // Kept apart from GetLong's value because the driver computes the delivered area by another
    // call; the element index plays no part in either.
    return m_KeptScanDots.Get(*this,
                              [this] { return this->m_pDriver->GetScanAreaDots(q.bHorizontal, q.bSize); });
}

template <int kId, const SDKAreaQuantity& q> void SDKAreaDotsC<kId, q>::SetLong(int, std::int32_t lValue) {
    // 600 dots at 300 per inch are stored as 2 inches. Dividing as rationals keeps a value such as
    // 100 / 300 exact.
    const SDKRatC r =
        SDKRatC::Divide(SDKRatC(lValue, 1), RationalOf(this->m_pDriver, q.resolution, SDKRatC(1, 1)));
    InchTwin()->SetRational(0, r.Numerator(), r.Denominator());
}

template <int kId, const SDKAreaQuantity& q> void SDKAreaDotsC<kId, q>::SetDefaultAll() {
    // The value lives in the inch twin, so defaults and the value stack are forwarded there. A
    // push through either setting works on that one value, and the matching pop or drop must
    // follow on the same stack.
    InchTwin()->SetDefaultAll();
}
template <int kId, const SDKAreaQuantity& q> void SDKAreaDotsC<kId, q>::PushValues() {
    InchTwin()->PushValues();
}
template <int kId, const SDKAreaQuantity& q> void SDKAreaDotsC<kId, q>::PopValues() {
    InchTwin()->PopValues();
}
template <int kId, const SDKAreaQuantity& q> void SDKAreaDotsC<kId, q>::DropValues() {
    InchTwin()->DropValues();
}

template class SDKAreaDotsC<CAT_XPosition, KEL_AREA_X_POSITION>;
template class SDKAreaDotsC<CAT_YPosition, KEL_AREA_Y_POSITION>;
template class SDKAreaDotsC<CAT_ImageWidth, KEL_AREA_WIDTH>;
template class SDKAreaDotsC<CAT_ImageLength, KEL_AREA_LENGTH>;
