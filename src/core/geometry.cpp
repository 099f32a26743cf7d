// The scan geometry of the driver base: area limits in inches and dots, the area snapped to the
// scanner's steps, the same area in the scanner's frame, and the image kind the settings describe.
#include <algorithm>
#include <climits>
#include <iterator>

#include "core/sdkdrvbase.h"
#include "tags/sdktags.h"

namespace {

// Keys 3101, 3103, 3105, 3107, 3108, 3109 in the page-size data's bounds.
enum AreaBound : int { MIN_WIDTH_DOTS, MAX_WIDTH_DOTS, MIN_LENGTH_DOTS, MAX_LENGTH_DOTS };

// A rational with a positive denominator in 64 bits; a zero denominator reads as 0.
struct Wide {
    std::int64_t n, d;
};
// The sign moves to the numerator so that the divisions below can count on a positive denominator.
Wide WideOf(const SDKRatC& r) {
    std::int64_t n = r.Numerator(), d = r.Denominator();
    if (d == 0) return {0, 1};
    if (d < 0) n = -n, d = -d;
    return {n, d};
}

// C++ division cuts toward zero, so a negative quotient with a remainder is lowered by one: -7 / 2
// gives -4, not -3. The divisor must not be 0; the steps and denominators passed here are at least
// 1.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}
std::int64_t CeilDiv(std::int64_t a, std::int64_t b) { return -FloorDiv(-a, b); }

std::int32_t Clamp32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT_MIN, INT_MAX));
}

// The integer part of a * b, rounded as asked.
enum class Round { DOWN, UP, TOWARD_ZERO };
// For 1/3 inch at 100 dots, DOWN gives 33 and UP gives 34. For -1/3 inch, DOWN gives -34 and
// TOWARD_ZERO -33.
std::int32_t MulToInt(const SDKRatC& a, const SDKRatC& b, Round round) {
    const Wide x = WideOf(a), y = WideOf(b);
    const std::int64_t n = x.n * y.n, d = x.d * y.d;
    if (round == Round::DOWN) return Clamp32(FloorDiv(n, d));
    if (round == Round::UP) return Clamp32(CeilDiv(n, d));
    return Clamp32(n / d);
}

} // namespace

// Looks up all names on the first call and keeps the results, including null for a setting the
// model lacks, so callers must accept null. The name list must stay in the order of
// KelScanSetting.
SDKTagBaseC* SDKDriverBaseC::ScanSetting(KelScanSetting which) {
    // The tag table is complete once the driver object is built and never changes afterwards.
    if (!m_bScanSettingsFound) {
        for (int i = 0; i < KEL_SCAN_SETTING_COUNT; ++i)
            m_apScanSettings[i] = FindTagByName(KEL_SCAN_SETTING_NAMES[i]);
        m_bScanSettingsFound = true;
    }
    return m_apScanSettings[which];
}

namespace {

// These three give a missing setting a neutral value: orientation 1, rational 1/1 and number 0.
// The 1/1 also keeps a missing resolution from becoming a zero divisor.
std::int32_t OrientationOf(SDKTagBaseC* pTag) { return pTag ? pTag->GetLong(0) : 1; }
SDKRatC RationalOf(SDKTagBaseC* pTag) { return pTag ? pTag->GetRational(0) : SDKRatC(1, 1); }
std::int32_t LongOf(SDKTagBaseC* pTag) { return pTag ? pTag->GetLong(0) : 0; }

} // namespace

bool SDKDriverBaseC::SupportsImageRotation() { return true; }

// Rounds the bits per sample up to 4, 8 or 16 and leaves 1 and 2 as they are, so 3 gives 4 and 12
// gives 16. A missing setting gives 0, which StepInDots raises to 1 before dividing.
int SDKDriverBaseC::GetBitsPerPixel() {
    const std::int32_t b = LongOf(ScanSetting(KEL_SS_BITS_PER_SAMPLE));
    if (b == 3) return 4;
    if (b >= 9) return 16;
    if (b >= 5) return 8;
    return b;
}

namespace {
// A step of 0 counts as 1; a negative step is that many bytes at the current bits per pixel.
std::int32_t StepInDots(std::int32_t v, int iBitsPerPixel) {
    if (v > 0) return v;
    if (v == 0) return 1;
    // Widened before the sign change so that the smallest 32-bit value does not overflow. A step
    // of -4 is 32 dots at 1 bit per pixel and 2 dots at 16; -1 at 16 bits would give 0 and is
    // raised to 1.
    const std::int64_t llBits = -static_cast<std::int64_t>(v) * 8;
    return Clamp32(std::max<std::int64_t>(1, llBits / std::max(1, iBitsPerPixel)));
}
} // namespace

std::int32_t SDKDriverBaseC::GetPositionStep(int iAxis) {
    const std::int32_t v = m_Capabilities.alPositionStep[iAxis ? 1 : 0];
    return StepInDots(v, v < 0 ? GetBitsPerPixel() : 1);
}

std::int32_t SDKDriverBaseC::GetSizeStep(int iAxis) {
    const std::int32_t v = m_Capabilities.alSizeStep[iAxis ? 1 : 0];
    return StepInDots(v, v < 0 ? GetBitsPerPixel() : 1);
}

namespace {

struct PageDims {
    SDKRatC rWidth, rLength;
};

// The choice list stores the page's packed width as the entry's value and its packed length as the
// entry's flags. Without a setting or a list, both dimensions keep their default.
PageDims SelectedPage(SDKTagBaseC* pPageSize) {
    if (!pPageSize) return {};
    SharedChoicePtr c = pPageSize->SharedChoice();
    if (!c || !(c->GetKind() & KEL_CHOICE_KIND_LIST)) return {};
    std::int32_t lFlags = 0;
    const std::int32_t lWidth = c->FindAscii(pPageSize->GetAscii(), &lFlags);
    return {UnpackSize(static_cast<std::uint32_t>(lWidth)), UnpackSize(static_cast<std::uint32_t>(lFlags))};
}

} // namespace

// True when the page's length fits across the scanner's width with 5 percent to spare: a width of
// 12 inches counts as 12.6 and takes an 11-inch page, while 8.5 counts as 8.925 and does not.
bool SDKDriverBaseC::CanRotatePage() {
    SDKTagBaseC* pPageSize = ScanSetting(KEL_SS_PAGE_SIZE);
    if (!pPageSize || !pPageSize->IsEnabled()) return false;
    const SDKRatC rLength = SelectedPage(pPageSize).rLength;
    return !SDKRatC::Less(SDKRatC::Multiply(m_PageSizes.rMaxWidth, SDKRatC(105, 100)), rLength);
}

// Works on one axis of the delivered image. The parity of the axis and both orientations tells
// whether it runs along the scanner's width: with both at 1, horizontal does; if one of them
// becomes 2, it runs along the length.
void SDKDriverBaseC::GetAreaLimitsInch(bool bHorizontal, SDKRatC* pMinimum, SDKRatC* pMaximum) {
    const int h = bHorizontal ? 1 : 0;
    const std::int32_t so = OrientationOf(ScanSetting(KEL_SS_SCAN_ORIENTATION));
    const std::int32_t dO = OrientationOf(ScanSetting(KEL_SS_DATA_ORIENTATION));
    const bool bWidthAxis = ((h ^ so ^ dO) & 1) != 0;
    if (pMinimum) {
        const std::int32_t lDots = m_PageSizes.alAreaBounds[bWidthAxis ? MIN_WIDTH_DOTS : MIN_LENGTH_DOTS];
        const SDKRatC rResolution =
            RationalOf(ScanSetting(bWidthAxis ? KEL_SS_X_RESOLUTION : KEL_SS_Y_RESOLUTION));
        // The minimum is the larger of two limits, one in dots turned into inches and one given in
        // inches.
        SDKRatC rMinimum = SDKRatC::Divide(SDKRatC(lDots, 1), rResolution);
        const SDKRatC& rInches = bWidthAxis ? m_PageSizes.rMinWidth : m_PageSizes.rMinLength;
        if (SDKRatC::Less(rMinimum, rInches)) rMinimum = rInches;
        *pMinimum = rMinimum;
    }
    if (pMaximum) {
        const PageDims page = SelectedPage(ScanSetting(KEL_SS_PAGE_SIZE));
        // The page turns with the data orientation alone, while the scanner's own limit below also
        // follows the scan orientation.
        SDKRatC rMaximum = ((h ^ dO) & 1) ? page.rLength : page.rWidth;
        const SDKRatC& rScanner = bWidthAxis ? m_PageSizes.rMaxWidth : m_PageSizes.rMaxLength;
        // A scanner maximum of 0 means no limit, so the page size stands.
        if (rScanner.Numerator() > 0 && SDKRatC::Less(rScanner, rMaximum)) rMaximum = rScanner;
        *pMaximum = rMaximum;
        // Keeps the minimum from exceeding the maximum when the selected page is very small.
        if (pMinimum && SDKRatC::Less(rMaximum, *pMinimum)) *pMinimum = rMaximum;
    }
}

void SDKDriverBaseC::GetAreaLimitsDots(bool bHorizontal, std::int32_t* plMinSize, std::int32_t* plMaxExtent,
                                       std::int32_t* plSizeStep, std::int32_t* plPositionStep) {
    const SDKRatC r = RationalOf(ScanSetting(bHorizontal ? KEL_SS_X_RESOLUTION : KEL_SS_Y_RESOLUTION));
    SDKRatC rMinInch, rMaxInch;
    GetAreaLimitsInch(bHorizontal, &rMinInch, &rMaxInch);
    // The minimum is rounded up and the maximum down, so that the dots never leave the range in
    // inches.
    std::int64_t lo = std::max<std::int32_t>(1, MulToInt(rMinInch, r, Round::UP));
    std::int64_t hi = MulToInt(r, rMaxInch, Round::DOWN);

    const int h = bHorizontal ? 1 : 0;
    const std::int32_t so = OrientationOf(ScanSetting(KEL_SS_SCAN_ORIENTATION));
    const std::int32_t dO = OrientationOf(ScanSetting(KEL_SS_DATA_ORIENTATION));
    const bool bWidthAxis = ((h ^ so ^ dO) & 1) != 0;
    const std::int32_t lRule = m_Capabilities.lSoftwareRotation; // key 13001: which limits an axis takes
    // Rule 0 ties the width limits to the horizontal axis, rule 1 to the scanner's width axis;
    // with another value both axes take the length limits.
    const bool bWidthLimits = (lRule == 0 && bHorizontal) || (lRule == 1 && bWidthAxis);
    const std::int32_t* b = m_PageSizes.alAreaBounds;
    const int iAxis = bWidthLimits ? 0 : 1;
    lo = std::max<std::int64_t>(lo, b[bWidthLimits ? MIN_WIDTH_DOTS : MIN_LENGTH_DOTS]);
    const std::int32_t lMaxDots = b[bWidthLimits ? MAX_WIDTH_DOTS : MAX_LENGTH_DOTS];
    if (lMaxDots != 0) hi = std::min<std::int64_t>(hi, lMaxDots);
    const std::int64_t s = GetSizeStep(iAxis);
    // The largest multiple of the step that fits: 2550 dots in steps of 32 give 2528. The minimum
    // goes up to a multiple, 100 to 128, but never above this extent.
    const std::int64_t e = s * FloorDiv(hi, s);
    if (plMaxExtent) *plMaxExtent = Clamp32(e);
    if (plMinSize) *plMinSize = Clamp32(std::min(s * CeilDiv(lo, s), e));
    if (plSizeStep) *plSizeStep = Clamp32(s);
    if (plPositionStep) *plPositionStep = GetPositionStep(iAxis);
}

// The position is cut down to its step and the size raised to its own, then shortened if the area
// would pass the extent. Position 107 in steps of 8 becomes 104, and a size of 1000 grows by the
// lost 3 to 1003, which steps of 32 raise to 1024.
std::int32_t SDKDriverBaseC::GetAreaDots(bool bHorizontal, bool bSize) {
    const SDKRatC r = RationalOf(ScanSetting(bHorizontal ? KEL_SS_X_RESOLUTION : KEL_SS_Y_RESOLUTION));
    const SDKRatC rPosition =
        RationalOf(ScanSetting(bHorizontal ? KEL_SS_X_POSITION_INCH : KEL_SS_Y_POSITION_INCH));
    const std::int64_t p = MulToInt(rPosition, r, Round::TOWARD_ZERO);
    std::int32_t m = 0, e = 0, s = 1, t = 1;
    GetAreaLimitsDots(bHorizontal, &m, &e, &s, &t);
    const std::int64_t P = static_cast<std::int64_t>(t) * (p / t);
    if (!bSize) return Clamp32(P);
    const SDKRatC rSize =
        RationalOf(ScanSetting(bHorizontal ? KEL_SS_IMAGE_WIDTH_INCH : KEL_SS_IMAGE_LENGTH_INCH));
    std::int64_t n = MulToInt(rSize, r, Round::TOWARD_ZERO);
    n += p - P; // the size keeps what was cut off the position
    n = std::max<std::int64_t>(n, m);
    n = s * CeilDiv(n, s);
    // With an extent of 1120, 104 + 1024 is too far; the 1016 dots left hold 31 steps, so the size
    // becomes 992.
    if (P + n > e) return Clamp32(s * ((e - P) / s));
    return Clamp32(n);
}

// Turns the area of GetAreaDots into the scanner's frame. The difference of the orientations in
// quarter turns decides which image axis lies along the asked one and whether the position counts
// from the other end; the size needs only the axis.
std::int32_t SDKDriverBaseC::GetScanAreaDots(bool bHorizontal, bool bSize) {
    if (m_Capabilities.lRotationStep == 1) return GetAreaDots(bHorizontal, bSize);
    const std::int32_t so = OrientationOf(ScanSetting(KEL_SS_SCAN_ORIENTATION));
    const std::int32_t dO = OrientationOf(ScanSetting(KEL_SS_DATA_ORIENTATION));
    // The flag applies to data orientations 1 and 2 with a scan orientation of the other parity
    // and shifts the result by half a turn: scan 1 with data 2 gives 1 instead of -1.
    std::int32_t d =
        (m_Capabilities.bAreaFlag11105 && (so % 2) == dO - 1) ? ((so + 1) % 4) - dO + 1 : so - dO;
    if (bHorizontal) d = -d;
    const bool bFlipped = d == -2 || d == -1 || d == 2 || d == 3;
    const bool bDeviceAxis = (((bHorizontal ? 1 : 0) ^ so ^ dO) & 1) != 0;
    if (bSize) return GetAreaDots(bDeviceAxis, true);
    const std::int64_t P = GetAreaDots(bDeviceAxis, false);
    if (!bFlipped) return Clamp32(P);
    const std::int64_t n = GetAreaDots(bDeviceAxis, true);
    std::int32_t e = 0, t = 1;
    GetAreaLimitsDots(bDeviceAxis, nullptr, &e, nullptr, &t);
    // Measures from the far end and snaps again, since the mirrored value need not be a multiple
    // of the step: extent 3300, position 96 and size 1000 leave 2204, which steps of 8 cut to
    // 2200.
    return Clamp32(t * ((e - P - n) / t));
}

bool SDKDriverBaseC::IsPaletteColorPossible() const {
    return (m_Capabilities.bColor1 || m_Capabilities.bColor2or4) && (m_Capabilities.lPaletteOptions & 1);
}

// The order of the tests matters: three samples win over the depth, and one bit or less gives 0
// before the palette is considered.
int SDKDriverBaseC::GetImageKind() {
    if (LongOf(ScanSetting(KEL_SS_SAMPLES_PER_PIXEL)) == 3) return 2;
    if (LongOf(ScanSetting(KEL_SS_BITS_PER_SAMPLE)) <= 1) return 0;
    if (IsPaletteColorPossible() && LongOf(ScanSetting(KEL_SS_PHOTOMETRIC)) == 3) return 2;
    return 1;
}

// Not the inverse of GetImageKind, as kinds overlap: one sample of one bit without a palette
// satisfies both 0 and 1.
bool SDKDriverBaseC::SupportsImageKind(int iKind) {
    const std::int32_t s = LongOf(ScanSetting(KEL_SS_SAMPLES_PER_PIXEL));
    const std::int32_t b = LongOf(ScanSetting(KEL_SS_BITS_PER_SAMPLE));
    const auto palette = [&] {
        return IsPaletteColorPossible() && LongOf(ScanSetting(KEL_SS_PHOTOMETRIC)) == 3;
    };
    switch (iKind) {
    case 0:
        return s == 1 && b == 1;
    case 1:
        return s == 1 && b >= 1 && !palette();
    case 2:
        return s == 3 || (s == 1 && palette());
    default:
        return false;
    }
}

int SDKDriverBaseC::GetRotationSteps() {
    const std::int32_t so = OrientationOf(ScanSetting(KEL_SS_SCAN_ORIENTATION));
    const std::int32_t dO = OrientationOf(ScanSetting(KEL_SS_DATA_ORIENTATION));
    // The mask wraps negative differences into 0 to 3, so the answer is 1 to 4: equal orientations
    // give 1, scan 2 with data 1 gives 4.
    return static_cast<int>((static_cast<std::int64_t>(dO) - so) & 3) + 1;
}

void SDKDriverBaseC::RefreshInchAreaTags() {
    for (KelScanSetting which :
         {KEL_SS_X_POSITION_INCH, KEL_SS_Y_POSITION_INCH, KEL_SS_IMAGE_WIDTH_INCH, KEL_SS_IMAGE_LENGTH_INCH})
        if (SDKTagBaseC* pTag = ScanSetting(which)) pTag->SetDefaultAll();
}

bool SDKDriverBaseC::OffersResolution150(int iSet) {
    if (iSet < 0 || iSet >= KEL_RESOLUTION_SETS) return false;
    const SDKResolutionSetC& set = m_Capabilities.resolution[iSet];
    const auto& v = set.values; // list: default, values; range: default, minimum, maximum, step
    if (set.lKind == KEL_RES_LIST) {
        // Starts at 1 because element 0 is the default, not an offered value.
        for (int i = 1; i < v.iCount; ++i)
            if (v.alValues[i] == 150) return true;
        return false;
    }
    if (set.lKind != KEL_RES_RANGE) return true;
    if (v.iCount < 4) return false;
    const std::int64_t lMin = v.alValues[1], lMax = v.alValues[2], lStep = v.alValues[3];
    // A range from 100 to 600 offers 150 in steps of 50 but not in steps of 100.
    if (lMin > 150 || 150 > lMax) return false;
    // A stepless range offers every value between its ends.
    return lStep == 0 || (150 - lMin) % lStep == 0;
}

bool SDKDriverBaseC::AnyImageProcessingEnabled() {
    // The tag table is complete once the driver object is built, as for ScanSetting.
    static constexpr const char* kNames[] = {"FilterEnabled", "BarcodeEnabled", "PatchcodeEnabled",
                                             "BlackBorderRemoval", "Deskew"};
    // The names and the cached pointers share an index, so a new name needs a larger member array.
    static_assert(std::size(kNames) == sizeof m_apImageProcessing / sizeof m_apImageProcessing[0]);
    if (!m_bImageProcessingFound) {
        for (std::size_t i = 0; i < std::size(kNames); ++i)
            m_apImageProcessing[i] = FindTagByName(kNames[i]);
        m_bImageProcessingFound = true;
    }
    for (SDKTagBaseC* pTag : m_apImageProcessing)
        if (pTag && pTag->GetLong(0) != 0) return true;
    return false;
}

bool SDKDriverBaseC::UseIPFilters() {
    // Bit 1 is required. Without bit 2 the filters are also limited to images of one sample with
    // one bit, and the filter module has to be there in either case.
    const std::int32_t f = m_Capabilities.lIPFilterFlags;
    return (f & 1) && ((f & 2) || SupportsImageKind(0)) && static_cast<bool>(m_IPFilterModule);
}
