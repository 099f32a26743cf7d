// The toolkit's standard classes of the image format: Mode, a view onto the image-description settings,
// and the settings it views, with the values they report to the scan.
#pragma once

#include "catalogue/catlayers.h"

// Bits of a mode value.
inline constexpr std::uint32_t KEL_MODE_BITS_MASK = 0xFF;
inline constexpr int KEL_MODE_SAMPLES_SHIFT = 8;
inline constexpr int KEL_MODE_PALETTE_SHIFT = 16;
inline constexpr int KEL_MODE_SCANNED_SHIFT = 24;
inline constexpr std::int32_t KEL_MODE_BLACK_AND_WHITE = 0x101;
inline constexpr std::int32_t KEL_MODE_OPTIMIZED_PALETTE = 0x20108;
inline constexpr int KEL_MODE_MAX_VALUES = 256;

// TIFF numbers the image settings use.
enum : std::int32_t {
    KEL_COMPRESSION_NONE = 1,
    KEL_COMPRESSION_GROUP4 = 4,
    KEL_COMPRESSION_JPEG = 6,
    KEL_COMPRESSION_JBIG = 34661,
    KEL_PHOTOMETRIC_RGB = 2,
    KEL_PHOTOMETRIC_PALETTE = 3,
    KEL_PLANAR_CHUNKY_NOT_NATIVE = 5000,
};

// ModeLimit's withdrawn bits, applied to the mode mask; bRestricts when any bit was withdrawn.
struct SDKModeLimitC {
    bool bRestricts = false;
    std::uint32_t dwLimited = 0;
};
SDKModeLimitC ModeLimitOf(SDKDriverBaseC* pDriver);

class SDKTagModeC : public SDKCatalogueTagC<SDKTagLongC, CAT_Mode> {
public:
    ChoicePtr GetChoice() override;
    std::int32_t GetLong(int iElement) override;
    void SetLong(int iElement, std::int32_t lValue) override;
    void SetDefaultAll() override;
    void PushValues() override;
    void PopValues() override;
    void DropValues() override;
    const char* GetChoiceTextOf(SDKChoiceBaseC& c, int iPosition, std::uint32_t dwMask) override;
    // Keeps the mode values whose components the component settings' restriction lists still allow.
    virtual ChoicePtr RestrictByComponents(ChoicePtr pList);

protected:
    std::int32_t m_alKept[KEL_MODE_MAX_VALUES] = {};
};

// The choices of the standard class; the driver layers answer one value for the numbered windows.
class SDKTagSamplesPerPixelC : public SDKCatalogueTagC<SDKTagLongC, CAT_SamplesPerPixel> {
public:
    ChoicePtr GetChoice() override;
    std::int32_t DriverGetLong(int iElement) override;
};

class SDKTagBitsPerSampleC : public SDKCatalogueTagC<SDKTagLongC, CAT_BitsPerSample> {
public:
    ChoicePtr GetChoice() override;
    std::int32_t DriverGetLong(int iElement) override;
};

class SDKTagPhotoMetricC : public SDKCatalogueTagC<SDKTagLongC, CAT_PhotoMetric> {
public:
    ChoicePtr GetChoice() override;
    std::int32_t DriverGetLong(int iElement) override;
};

class SDKTagScanBitsPerPixelC : public SDKCatalogueTagC<SDKTagLongC, CAT_ScanBitsPerPixel> {
public:
    ChoicePtr GetChoice() override;
};

class SDKTagModeLimitC : public SDKCatalogueTagC<SDKTagLongC, CAT_ModeLimit> {
public:
    ChoicePtr GetChoice() override;
};

class SDKTagCompressionC : public SDKCatalogueTagC<SDKTagLongC, CAT_Compression> {
public:
    ChoicePtr GetChoice() override;
    std::int32_t DriverGetLong(int iElement) override;
};

class SDKTagPlanarConfigurationC : public SDKCatalogueTagC<SDKTagLongC, CAT_PlanarConfiguration> {
public:
    bool IsEnabled() override;
    ChoicePtr GetChoice() override;
    std::int32_t DriverGetLong(int iElement) override;
    std::int32_t GetDisabledValue() override { return 1; }
};

class SDKTagFillOrderC : public SDKCatalogueTagC<SDKTagLongC, CAT_FillOrder> {
public:
    ChoicePtr GetChoice() override;
    std::int32_t DriverGetLong(int iElement) override;
};

class SDKTagDitherC : public SDKCatalogueTagC<SDKTagAsciiC, CAT_Dither> {
public:
    bool IsEnabled() override;
    ChoicePtr GetChoice() override;
    const char* GetDisabledValue() override;

private:
    SDKKeptValueC<bool> m_KeptEnabled;
};
