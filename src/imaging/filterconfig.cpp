/*
 * Turns an XML filter configuration into filters on the driver's chain. LoadFilterFile asks the
 * host for a folder, builds the path and starts the parse. The content handler maps names to
 * codes, gathers one filter's parameters in a map and, when that filter's element closes, hands
 * type and map to the receiver. The receiver builds the filter through MakeFilter, which draws
 * settings from the map with the Read functions and their defaults, and passes it to the driver.
 * Codes are positions in kNames, so the table and the Code enumeration must keep the same order. A
 * file that cannot be found or read is logged, not reported to the caller.
 */
#include "imaging/filterconfig.h"

#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "base/sdkprint.h"
#include "filters/pagefilter.h"
#include "imaging/binfilters.h"
#include "imaging/kelcom.h"

namespace yrfilters {

// The position is the code: "Barcode Detection" stands at 12, the value of kBarcodeDetection, and
// "LineVCurvature" at 69. A name inserted or removed in the middle shifts the later ones against
// the enumeration. An entry left without a text would be null, which neither strcmp nor the map in
// StartDocument can take.
const char* const kNames[kOther] = {
    "false",
    "true",
    "yrfilters",
    "yrfilter",
    "type",
    "name",
    "displayname",
    "param",
    "value",
    "status",
    "success",
    "fail",
    "Barcode Detection",
    "Border Removal",
    "Dilation",
    "Erosion",
    "Halftone Removal",
    "Hole Removal",
    "Invert Image",
    "Line Removal",
    "Noise Removal",
    "Patchcode Detection",
    "Skeleton",
    "Smoothing",
    "BarcodeAll",
    "BarcodeInterleaved25",
    "BarcodeCode128",
    "BarcodeCodeABar",
    "BarcodeUPCA",
    "BarcodeEAN8",
    "BarcodeCode9of3",
    "BarcodeUPCE",
    "BarcodeEAN13",
    "BarcodeAddon2",
    "BarcodeAddon5",
    "BarcodeHorizontal",
    "BarcodeVertical",
    "BarcodeDiagonal",
    "BarcodeDecodeSymbol",
    "BarcodeModeEnhanced",
    "BarcodeUseChecksum",
    "DilationHorizontal",
    "DilationVertical",
    "DilationDiagonal",
    "DilationPassCount",
    "ErosionHorizontal",
    "ErosionVertical",
    "ErosionDiagonal",
    "ErosionPassCount",
    "SmoothingTrimFirst",
    "SmoothingCornerBlack",
    "SmoothingCornerWhite",
    "NoiseMaxHeight",
    "NoiseMaxWidth",
    "NoiseMaxAreaPercent",
    "NoiseMinSeparation",
    "LineModeRemove",
    "LineModeRepair",
    "LineModeReconstruct",
    "LineModeRemoveForm",
    "LineHEnable",
    "LineHStraightLine",
    "LineHMinLength",
    "LineHMaxGap",
    "LineHCurvature",
    "LineVEnable",
    "LineVStraightLine",
    "LineVMinLength",
    "LineVMaxGap",
    "LineVCurvature",
};

// The comparison is exact, case included: "Dilation" gives 14, "dilation" gives kOther. Null gives
// kOther before strcmp can see it.
std::uint32_t CodeOf(const char* pszName) {
    if (!pszName) return kOther;
    for (std::uint32_t i = 0; i < kOther; ++i)
        if (std::strcmp(kNames[i], pszName) == 0) return i;
    return kOther;
}

namespace {

// Held in 64 bits so that results can step past the 32-bit range and be compared with it instead
// of overflowing.
constexpr std::int64_t kMin32 = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kMax32 = std::numeric_limits<std::int32_t>::max();
// A decimal fraction counts to this many places.
constexpr std::int64_t kFractionScale = 10000;

// The pointer leads into the map and holds only while that entry exists. Null means the parameter
// is absent, which is different from present with an empty text.
const std::string* Find(std::uint32_t dwCode, const ParameterMap& params) {
    const auto it = params.find(dwCode);
    return it == params.end() ? nullptr : &it->second;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Leading blanks, a sign and decimal digits, as far as they go: 0 for none. False beyond 32 bits.
bool Decimal(const char* psz, std::int64_t& llOut, const char** ppEnd = nullptr) {
    while (*psz == ' ' || *psz == '\t')
        ++psz;
    bool bNegative = false;
    if (*psz == '+' || *psz == '-') bNegative = *psz++ == '-';
    std::int64_t ll = 0;
    for (; IsDigit(*psz); ++psz) {
        ll = ll * 10 + (*psz - '0');
        // One past the maximum is let through so that "-2147483648" survives until its sign is
        // applied; without the sign it fails the range test below. Leaving early also keeps a long
        // run of digits from overflowing the 64-bit sum.
        if (ll > kMax32 + 1) return false;
    }
    if (bNegative) ll = -ll;
    if (ll < kMin32 || ll > kMax32) return false;
    // Also reached when there were no digits, so "abc" succeeds with 0 and "12mm" with 12. On
    // failure llOut keeps its old value.
    llOut = ll;
    if (ppEnd) *ppEnd = psz;
    return true;
}

// The digits of a decimal fraction, times kFractionScale and cut; false beyond 32 bits.
bool Fraction(const std::string& text, std::int64_t& llOut) {
    // Relies on the caller having found a point. With npos, dot + 1 would wrap to 0 and the whole
    // digits would be read again as the fraction.
    const std::size_t dot = text.find('.');
    std::int64_t llWhole = 0;
    const std::string whole = text.substr(0, dot);
    if (!Decimal(whole.c_str(), llWhole)) return false;
    // The sign comes from the text because a whole part of 0 cannot carry it: "-0.5" would
    // otherwise turn positive.
    const bool bNegative = whole.find('-') != std::string::npos;
    std::int64_t llPart = 0;
    std::int64_t llPlace = kFractionScale;
    // "0.0125" adds 0 * 1000, 1 * 100, 2 * 10 and 5 * 1, giving 125. The loop ends once the place
    // is 1, so later digits are cut, not rounded: "0.33339" gives 3333.
    for (std::size_t i = dot + 1; i < text.size() && IsDigit(text[i]) && llPlace > 1; ++i) {
        llPlace /= 10;
        llPart += (text[i] - '0') * llPlace;
    }
    // Whole and fraction are joined as a magnitude and signed afterwards. "-1.5" becomes 15000,
    // then -15000; adding the fraction to the signed whole would give -5000.
    const std::int64_t llMagnitude = (llWhole < 0 ? -llWhole : llWhole) * kFractionScale + llPart;
    const std::int64_t ll = bNegative ? -llMagnitude : llMagnitude;
    // The scaling narrows the usable range: 214748.3647 is the largest value that still fits.
    if (ll < kMin32 || ll > kMax32) return false;
    llOut = ll;
    return true;
}

} // namespace

std::int32_t ReadInteger(std::uint32_t dwCode, const ParameterMap& params, std::int32_t lDefault) {
    const std::string* pText = Find(dwCode, params);
    std::int64_t ll = 0;
    // The default covers only an absent or out-of-range value. A text without digits is a value
    // and reads as 0.
    if (!pText || !Decimal(pText->c_str(), ll)) return lDefault;
    return static_cast<std::int32_t>(ll);
}

SDKRatC ReadRational(std::uint32_t dwCode, const ParameterMap& params, std::int32_t lNumerator,
                     std::int32_t lDenominator) {
    const SDKRatC fallback(lNumerator, lDenominator);
    const std::string* pText = Find(dwCode, params);
    if (!pText) return fallback;
    std::int64_t llNumerator = 0;
    std::int64_t llDenominator = 1;
    // The slash is looked for first, then the point. "1/100" gives 1 over 100, "0.01" gives 100
    // over 10000 and "3" gives 3 over 1.
    if (const std::size_t slash = pText->find('/'); slash != std::string::npos) {
        if (!Decimal(pText->substr(0, slash).c_str(), llNumerator) ||
            !Decimal(pText->c_str() + slash + 1, llDenominator))
            return fallback;
    } else if (pText->find('.') != std::string::npos) {
        if (!Fraction(*pText, llNumerator)) return fallback;
        llDenominator = kFractionScale;
    } else if (!Decimal(pText->c_str(), llNumerator)) {
        return fallback;
    }
    return SDKRatC(static_cast<std::int32_t>(llNumerator), static_cast<std::int32_t>(llDenominator));
}

std::string ReadText(std::uint32_t dwCode, const ParameterMap& params, const char* pszDefault) {
    const std::string* pText = Find(dwCode, params);
    return pText ? *pText : std::string(pszDefault ? pszDefault : "");
}

} // namespace yrfilters

using namespace yrfilters;

namespace {

// Builds the symbology mask for SetDirections. Parameters that are absent or 0 leave their bit
// clear, so a filter that names none gets 0; Interleaved25 and Code128 together give 0x1 | 0x4 =
// 0x5. The bits skip 0x2, so they are listed in a table instead of being shifted from the codes.
std::uint32_t BarcodeSymbologies(const ParameterMap& params) {
    struct Bit {
        std::uint32_t dwCode;
        std::uint32_t dwBit;
    };
    constexpr Bit kBits[] = {
        {kBarcodeInterleaved25, 0x1}, {kBarcodeCode128, 0x4}, {kBarcodeCodeABar, 0x8},
        {kBarcodeUPCA, 0x10},         {kBarcodeEAN8, 0x20},   {kBarcodeCode9of3, 0x40},
        {kBarcodeUPCE, 0x80},         {kBarcodeEAN13, 0x100}, {kBarcodeAddon2, 0x200},
        {kBarcodeAddon5, 0x400},
    };
    std::uint32_t dwMask = 0;
    for (const Bit& b : kBits)
        if (ReadInteger(b.dwCode, params, 0) != 0) dwMask |= b.dwBit;
    return dwMask;
}

// The default is reduced to 0 or 1 as well, and a negative value counts as on.
std::int32_t Flag(std::uint32_t dwCode, const ParameterMap& params, std::int32_t lDefault) {
    return ReadInteger(dwCode, params, lDefault) != 0 ? 1 : 0;
}

// The horizontal or vertical set of a line-removal filter, from the five codes that begin at dwFirst.
bool SetLines(CBinaryLineRemovalCustomFilter& filter, bool bHorizontal, std::uint32_t dwFirst,
              const ParameterMap& params) {
    // The offsets depend on the order of the enumeration: enable, straight line, minimum length,
    // maximum gap, curvature. From kLineHEnable (60) the length is 62 and the gap 63; from
    // kLineVEnable (65) they are 67 and 68.
    const SDKRatC length = ReadRational(dwFirst + 2, params, 1, 2);
    const SDKRatC gap = ReadRational(dwFirst + 3, params, 1, 100);
    const auto nCurvature = static_cast<std::int16_t>(ReadInteger(dwFirst + 4, params, 33));
    const std::int32_t lEnable = Flag(dwFirst, params, 1);
    const std::int32_t lStraight = Flag(dwFirst + 1, params, 1);
    return bHorizontal
               ? filter.SetHorizontalLines(lEnable, lStraight, length.Numerator(), length.Denominator(),
                                           gap.Numerator(), gap.Denominator(), nCurvature)
               : filter.SetVerticalLines(lEnable, lStraight, length.Numerator(), length.Denominator(),
                                         gap.Numerator(), gap.Denominator(), nCurvature);
}

// Creates the filter for a type and applies its settings before anyone else sees it. The caller
// owns the result; null means that nothing was built. The case labels cover all codes from
// kFirstType to kLastType, so a new type needs a case here as well as a wider range.
std::unique_ptr<CFilter> MakeFilter(KelFilterDriverI* pStages, std::uint32_t dwType,
                                    const ParameterMap& params) {
    switch (dwType) {
    case kBarcodeDetection: {
        auto p = std::make_unique<CBinaryBarcodeDetectionV2FilterGroup>(pStages);
        // Without direction parameters this is 1 | 2 = 3, horizontal and vertical; diagonal has to
        // be asked for.
        const std::uint32_t dwDirections = (Flag(kBarcodeHorizontal, params, 1) ? 1u : 0u) |
                                           (Flag(kBarcodeVertical, params, 1) ? 2u : 0u) |
                                           (Flag(kBarcodeDiagonal, params, 0) ? 4u : 0u);
        p->SetDirections(dwDirections, 0, BarcodeSymbologies(params), 0);
        p->GetStage()->SetDecodeSymbol(ReadInteger(kBarcodeDecodeSymbol, params, 1));
        p->GetStage()->SetModeEnhanced(ReadInteger(kBarcodeModeEnhanced, params, 0));
        p->GetStage()->SetUseChecksum(ReadInteger(kBarcodeUseChecksum, params, 0));
        return p;
    }
    case kBorderRemoval:
        return std::make_unique<CBinaryBorderRemovalFilterGroup>(pStages);
    case kDilation: {
        auto p = std::make_unique<CBinaryDilationFilterGroup>(pStages);
        p->SetDirections(ReadInteger(kDilationHorizontal, params, 1),
                         ReadInteger(kDilationVertical, params, 1), ReadInteger(kDilationDiagonal, params, 0),
                         ReadInteger(kDilationPassCount, params, 1));
        return p;
    }
    case kErosion: {
        auto p = std::make_unique<CBinaryErosionFilterGroup>(pStages);
        p->SetDirections(ReadInteger(kErosionHorizontal, params, 1), ReadInteger(kErosionVertical, params, 1),
                         ReadInteger(kErosionDiagonal, params, 0), ReadInteger(kErosionPassCount, params, 1));
        return p;
    }
    case kHalftoneRemoval:
        return std::make_unique<CBinaryHalftoneRemovalFilterGroup>(pStages);
    case kHoleRemoval:
        return std::make_unique<CBinaryHoleRemovalFilterGroup>(pStages);
    case kInvertImage:
        return std::make_unique<CInvertFilter>();
    case kLineRemoval: {
        std::unique_ptr<CBinaryLineRemovalCustomFilter> p(new (std::nothrow)
                                                              CBinaryLineRemovalCustomFilter(pStages));
        if (!p) return nullptr;
        // The same names exist in two scopes: those in yrfilters are parameter codes used to look
        // up the map, the global ones are the mode values that SetModes takes. The qualifiers keep
        // the two apart, and an unqualified name would be ambiguous here.
        p->SetModes((ReadInteger(yrfilters::kLineModeRemove, params, 0) ? ::kLineModeRemove : 0) |
                    (ReadInteger(yrfilters::kLineModeRepair, params, 0) ? ::kLineModeRepair : 0) |
                    (ReadInteger(yrfilters::kLineModeReconstruct, params, 0) ? ::kLineModeReconstruct : 0) |
                    (ReadInteger(yrfilters::kLineModeRemoveForm, params, 0) ? ::kLineModeRemoveForm : 0));
        // A refusal is only logged. The filter is still returned, and the vertical set is tried
        // whatever became of the horizontal one.
        if (!SetLines(*p, true, kLineHEnable, params))
            LogPrintf(LOG_FILT_THRD, "Line Removal: the horizontal line settings are refused");
        if (!SetLines(*p, false, kLineVEnable, params))
            LogPrintf(LOG_FILT_THRD, "Line Removal: the vertical line settings are refused");
        return p;
    }
    case kNoiseRemoval: {
        auto p = std::make_unique<CBinaryNoiseRemovalFilterGroup>(pStages);
        CBinaryNoiseRemovalCustomFilter& stage = *p->GetStage();
        // Each measurement is read twice: here as a rational for SetLimits, and below as the text
        // the file holds, which is empty when the parameter is absent.
        const SDKRatC width = ReadRational(kNoiseMaxWidth, params, 1, 100);
        const SDKRatC height = ReadRational(kNoiseMaxHeight, params, 1, 100);
        const SDKRatC separation = ReadRational(kNoiseMinSeparation, params, 1, 400);
        stage.SetLimits(width.Numerator(), width.Denominator(), height.Numerator(), height.Denominator(),
                        separation.Numerator(), separation.Denominator(),
                        static_cast<std::int16_t>(ReadInteger(kNoiseMaxAreaPercent, params, 100)));
        if (!stage.SetMaxWidthText(ReadText(kNoiseMaxWidth, params, "").c_str()) ||
            !stage.SetMaxHeightText(ReadText(kNoiseMaxHeight, params, "").c_str()) ||
            !stage.SetMinSeparationText(ReadText(kNoiseMinSeparation, params, "").c_str()))
            LogPrintf(LOG_FILT_THRD, "Noise Removal: a measurement text is too long and is left out");
        return p;
    }
    case kPatchcodeDetection:
        return std::make_unique<CBinaryPatchcodeDetectionFilterGroup>(pStages);
    case kSkeleton:
        return std::make_unique<CBinarySkeletonFilterGroup>(pStages);
    case kSmoothing: {
        auto p = std::make_unique<CBinarySmoothingFilterGroup>(pStages);
        p->SetOptions(ReadInteger(kSmoothingTrimFirst, params, 1),
                      ReadInteger(kSmoothingCornerBlack, params, 1),
                      ReadInteger(kSmoothingCornerWhite, params, 1));
        return p;
    }
    default:
        return nullptr;
    }
}

} // namespace

std::int32_t YRFilterAddHandler::AddFilter(KelPageFilterDriverI& driver, std::uint32_t dwType,
                                           const ParameterMap& params) {
    // The subtraction is unsigned and then read as signed: kOther (70) answers 58, and a code of 3
    // answers -9.
    if (dwType < kFirstType || dwType > kLastType) return static_cast<std::int32_t>(dwType - kFirstType);
    std::unique_ptr<CFilter> pFilter = MakeFilter(&m_Stages, dwType, params);
    if (!pFilter) return 0;
    // release() gives up ownership, so from here on this function no longer deletes the filter.
    driver.AddFilter(pFilter.release());
    return 0;
}

// ---- CFilterContentHandler

std::uint32_t CFilterContentHandler::Lookup(const char* pszName) const {
    const auto it = m_Names.find(pszName ? pszName : "");
    return it == m_Names.end() ? kOther : it->second;
}

std::int32_t CFilterContentHandler::StartDocument() {
    // Until this has run, Lookup finds no names and answers kOther for everything. The map holds
    // the same pairs that CodeOf searches one by one.
    m_Names.clear();
    for (std::uint32_t i = 0; i < kOther; ++i)
        m_Names.emplace(kNames[i], i);
    return SAX_CONTINUE;
}

std::int32_t CFilterContentHandler::StartElement(const char* pszName) {
    // Unknown elements are pushed too, as kOther, so that each EndElement pops the entry of its
    // own start.
    m_Open.push_back(Lookup(pszName));
    // Parameters must not leak from one filter into the next. The type is not reset here, so an
    // element without a type attribute takes the previous one.
    if (m_Open.back() == kYrfilter) m_Params.clear();
    return SAX_CONTINUE;
}

std::int32_t CFilterContentHandler::Attribute(const char* pszName, const char* pszValue) {
    // The innermost open element is the one the attribute belongs to, so "name" and "value" count
    // only on a param and "type" only on a yrfilter.
    const std::uint32_t dwElement = m_Open.empty() ? kOther : m_Open.back();
    const std::uint32_t dwAttribute = Lookup(pszName);
    const char* pszText = pszValue ? pszValue : "";
    if (dwElement == kYrfilter && dwAttribute == kType) {
        m_dwType = Lookup(pszText);
        m_Params[kType] = pszText;
    } else if (dwElement == kYrfilter && dwAttribute == kDisplayName) {
        m_Params[kDisplayName] = pszText;
    } else if (dwElement == kParam && dwAttribute == kName) {
        // Only remembered here; the pair is stored when the param closes, so "name" and "value"
        // may come in either order. Unknown names share the kOther entry, where the last one wins.
        m_dwParam = Lookup(pszText);
    } else if (dwElement == kParam && dwAttribute == kValue) {
        m_Value = pszText;
    }
    return SAX_CONTINUE;
}

std::int32_t CFilterContentHandler::EndElement(const char*) {
    if (m_Open.empty()) return SAX_CONTINUE;
    // The element is identified by the stack, not by the name passed in. A filter is handed over
    // at its end because its params, being nested, have been stored by then; the chain therefore
    // follows the order in which the elements close.
    const std::uint32_t dwCode = m_Open.back();
    m_Open.pop_back();
    if (dwCode == kYrfilter)
        m_Receiver.AddFilter(m_Driver, m_dwType, m_Params);
    else if (dwCode == kParam)
        m_Params[m_dwParam] = m_Value;
    return SAX_CONTINUE;
}

std::int32_t ParseFilterFile(KelPageFilterDriverI& driver, const char* pszPath, IYRFilterHandler& receiver) {
    CFilterContentHandler handler(driver, receiver);
    if (SUCCEEDED(handler.ParseFile(pszPath))) return 0;
    // Fetched before any other call can replace the thread's last error. Filters added before the
    // failure stay in the chain.
    const DWORD dwError = GetLastError();
    char szText[512] = "";
    // System messages may contain insert marks such as %1; without the ignore flag they would call
    // for arguments that are not supplied here.
    if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, dwError, 0,
                       szText, sizeof szText, nullptr) == 0)
        szText[0] = '\0';
    LogPrintf(LOG_FILT_THRD, "Error processing %s: %s", pszPath ? pszPath : "", szText);
    return 0;
}

void imaging::LoadFilterFile(KelPageFilterDriverI& driver, KelFilterDriverI& stages) {
    char szFolder[kFolderBuffer] = "";
    // The low word carries the tag and the high word the buffer size: 2324 + (260 << 16) is
    // 0x1040914. Without a host record or entry the buffer stays empty and the check below ends
    // the load.
    if (DriverChainEntry* pHost = driver.GetHostRecord(); pHost && pHost->pfnEntry)
        pHost->pfnEntry(pHost->hHandle, KEL_TAG_GET_ASCII,
                        keltag::FilterFolder + (static_cast<KelWord>(kFolderBuffer) << 16),
                        reinterpret_cast<KelWord>(szFolder));
    // Ends the text even if the host filled the whole buffer.
    szFolder[kFolderBuffer - 1] = '\0';
    // A bare file name would be looked for in whatever folder is current.
    if (szFolder[0] == '\0') {
        LogPrintf(LOG_FILT_THRD, "LoadFilters: the host names no folder for %s; no filters are loaded",
                  kFileName);
        return;
    }
    std::string path = szFolder;
    if (path.back() != '\\' && path.back() != '/') path += '\\';
    path += kFileName;
    // Leaves room for the terminator within 260 characters. With the separator and the 13
    // characters of the file name, a folder without a trailing separator may have up to 245.
    if (path.size() >= kFolderBuffer) {
        LogPrintf(LOG_FILT_THRD, "LoadFilters: the path of %s in %s is too long; no filters are loaded",
                  kFileName, szFolder);
        return;
    }
    // Declared first so that it outlives the receiver and the whole parse.
    KelComApartment com;
    YRFilterAddHandler receiver(stages);
    ParseFilterFile(driver, path.c_str(), receiver);
}
