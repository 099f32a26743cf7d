// The filter configuration file (yrfilters.xml): its names, the content handler that reads it, and the
// factory that turns each "yrfilter" element into a filter of the driver's chain.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "imaging/pagefilterdriver.h"
#include "imaging/saxreader.h"
#include "tags/sdktype.h"

class KelFilterDriverI;

namespace yrfilters {

inline constexpr const char* kFileName = "yrfilters.xml";
// The host's folder text: tag 2324, asked with a buffer of this many bytes.
inline constexpr int kFolderBuffer = 260;

// Every element, attribute, filter type and parameter name has a code; any other name has kOther.
enum Code : std::uint32_t {
    kYrfilters = 2,
    kYrfilter = 3,
    kType = 4,
    kName = 5,
    kDisplayName = 6,
    kParam = 7,
    kValue = 8,
    kFirstType = 12,
    kBarcodeDetection = 12,
    kBorderRemoval = 13,
    kDilation = 14,
    kErosion = 15,
    kHalftoneRemoval = 16,
    kHoleRemoval = 17,
    kInvertImage = 18,
    kLineRemoval = 19,
    kNoiseRemoval = 20,
    kPatchcodeDetection = 21,
    kSkeleton = 22,
    kSmoothing = 23,
    kLastType = 23,
    kBarcodeInterleaved25 = 25,
    kBarcodeCode128 = 26,
    kBarcodeCodeABar = 27,
    kBarcodeUPCA = 28,
    kBarcodeEAN8 = 29,
    kBarcodeCode9of3 = 30,
    kBarcodeUPCE = 31,
    kBarcodeEAN13 = 32,
    kBarcodeAddon2 = 33,
    kBarcodeAddon5 = 34,
    kBarcodeHorizontal = 35,
    kBarcodeVertical = 36,
    kBarcodeDiagonal = 37,
    kBarcodeDecodeSymbol = 38,
    kBarcodeModeEnhanced = 39,
    kBarcodeUseChecksum = 40,
    kDilationHorizontal = 41,
    kDilationVertical = 42,
    kDilationDiagonal = 43,
    kDilationPassCount = 44,
    kErosionHorizontal = 45,
    kErosionVertical = 46,
    kErosionDiagonal = 47,
    kErosionPassCount = 48,
    kSmoothingTrimFirst = 49,
    kSmoothingCornerBlack = 50,
    kSmoothingCornerWhite = 51,
    kNoiseMaxHeight = 52,
    kNoiseMaxWidth = 53,
    kNoiseMaxAreaPercent = 54,
    kNoiseMinSeparation = 55,
    kLineModeRemove = 56,
    kLineModeRepair = 57,
    kLineModeReconstruct = 58,
    kLineModeRemoveForm = 59,
    kLineHEnable = 60,
    kLineHStraightLine = 61,
    kLineHMinLength = 62,
    kLineHMaxGap = 63,
    kLineHCurvature = 64,
    kLineVEnable = 65,
    kLineVStraightLine = 66,
    kLineVMinLength = 67,
    kLineVMaxGap = 68,
    kLineVCurvature = 69,
    kOther = 70,
};

// The names of codes 0 to 69, by code.
extern const char* const kNames[kOther];
std::uint32_t CodeOf(const char* pszName);

// A filter's parameters by code: the "value" texts of its params, its type (4) and display name (6).
using ParameterMap = std::map<std::uint32_t, std::string>;

// The value as a decimal integer; the default when absent or beyond 32 bits.
std::int32_t ReadInteger(std::uint32_t dwCode, const ParameterMap& params, std::int32_t lDefault);
// "n/d", a decimal fraction (to four places) or an integer, normalised as a setting's rational; the
// default when absent or when a part is beyond 32 bits.
SDKRatC ReadRational(std::uint32_t dwCode, const ParameterMap& params, std::int32_t lNumerator,
                     std::int32_t lDenominator);
std::string ReadText(std::uint32_t dwCode, const ParameterMap& params, const char* pszDefault);

} // namespace yrfilters

// Takes each filter the file describes.
class IYRFilterHandler {
public:
    virtual ~IYRFilterHandler() = default;
    virtual std::int32_t AddFilter(KelPageFilterDriverI& driver, std::uint32_t dwType,
                                   const yrfilters::ParameterMap& params) = 0;
};

// Builds the filter of a type with its parameters and hands it to the driver's chain; a type outside the
// filter types adds nothing and answers the type minus 12.
class YRFilterAddHandler : public IYRFilterHandler {
public:
    explicit YRFilterAddHandler(KelFilterDriverI& stages) : m_Stages(stages) {}
    std::int32_t AddFilter(KelPageFilterDriverI& driver, std::uint32_t dwType,
                           const yrfilters::ParameterMap& params) override;

private:
    KelFilterDriverI& m_Stages;
};

class CFilterContentHandler : public SAXContentHandlerC {
public:
    CFilterContentHandler(KelPageFilterDriverI& driver, IYRFilterHandler& receiver)
        : m_Driver(driver), m_Receiver(receiver) {}

    const char* ClassName() const override { return "CFilterContentHandler"; }
    std::int32_t StartDocument() override;
    std::int32_t StartElement(const char* pszName) override;
    std::int32_t Attribute(const char* pszName, const char* pszValue) override;
    std::int32_t EndElement(const char* pszName) override;

private:
    std::uint32_t Lookup(const char* pszName) const;

    KelPageFilterDriverI& m_Driver;
    IYRFilterHandler& m_Receiver;
    std::map<std::string, std::uint32_t> m_Names;
    std::vector<std::uint32_t> m_Open;
    yrfilters::ParameterMap m_Params;
    // Kept from one element to the next, as the file sets them.
    std::uint32_t m_dwType = yrfilters::kOther;
    std::uint32_t m_dwParam = yrfilters::kOther;
    std::string m_Value;
};

// Parses the file and adds its filters; a file that cannot be read is logged. Always 0.
std::int32_t ParseFilterFile(KelPageFilterDriverI& driver, const char* pszPath, IYRFilterHandler& receiver);

namespace imaging {
// The toolkit's own filter loader: yrfilters.xml in the folder the host names.
void LoadFilterFile(KelPageFilterDriverI& driver, KelFilterDriverI& stages);
} // namespace imaging
