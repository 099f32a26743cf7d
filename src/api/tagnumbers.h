// The tag numbers that code names, each under one name: the settings of this driver's catalogue (named as
// their rows), the interface's other tags (image-page tags, scan reports, settings other catalogues have),
// and the driver's private tags that travel only between its own threads and stages.
#pragma once

#include <cstdint>

// S: a setting of the catalogue, under the name and number of its row.
// T: a tag of the interface that this catalogue has no setting for.
// P: a private tag of the driver, never seen by a host.
// clang-format off
#define KEL_TAG_NUMBERS(S, T, P) \
    S(ImageWidth,                     256)   \
    S(ImageLength,                    257)   \
    S(BitsPerSample,                  258)   \
    S(Compression,                    259)   \
    S(PhotoMetric,                    262)   \
    S(FillOrder,                      266)   \
    T(Orientation,                    274)   /* the page's rotation in quarter turns, plus one */ \
    S(ScanOrientation,                275)   \
    S(DataOrientation,                276)   \
    S(SamplesPerPixel,                277)   \
    S(XResolution,                    282)   \
    S(YResolution,                    283)   \
    S(PlanarConfiguration,            284)   \
    S(XPosition,                      286)   \
    S(YPosition,                      287)   \
    T(Group3Options,                  292)   \
    S(Units,                          296)   \
    T(ColorMap,                       320)   \
    S(CustomDeskew,                   1110)  \
    S(Dither,                         1280)  /* 0 on every image page a filter makes */ \
    S(Contrast,                       1281)  \
    S(Brightness,                     1282)  \
    S(Feeder,                         1283)  \
    S(ScannerID,                      1290)  \
    S(ScanAhead,                      1293)  \
    S(PageSize,                       1294)  \
    S(YieldProc,                      1299)  \
    S(ScanType,                       1300)  \
    S(DetectPageSize,                 1403)  \
    S(ScanAheadMaxPages,              1404)  \
    S(ColorDropout,                   1410)  \
    T(ImprinterTemplate,              1411)  \
    T(CounterFirst,                   1412)  \
    T(BatchSepMode,                   1447)  \
    T(BatchSep,                       1448)  /* also the end of a side's batch */ \
    S(Config_1,                       1537)  \
    S(Window,                         1690)  \
    T(BarcodeType,                    1692)  /* the bar-code types to detect */ \
    S(WindowCountBack,                1707)  \
    S(WindowCountFront,               1708)  \
    T(CodeKind,                       1730)  /* a code found on a page: its bar-code or patch type */ \
    T(CodeNumber1,                    1731)  \
    T(CodeNumber2,                    1732)  \
    T(CodeNumber3,                    1733)  \
    T(CodeNumber4,                    1734)  \
    T(CodeText,                       1735)  \
    T(CounterReportedFirst,           1763)  /* the scan's report of the first counter */ \
    T(CounterSecondA,                 1770)  \
    T(CounterSecondB,                 1771)  \
    T(CounterSecondC,                 1772)  \
    T(BackSide,                       1791)  \
    T(CompressedInput,                1796)  /* compressed data came although uncompressed was asked */ \
    S(Threshold,                      1797)  \
    S(ImageMerge,                     1798)  \
    T(SourceStart,                    1894)  /* sent to the image manager's source before it runs */ \
    T(XScale,                         4096)  \
    T(YScale,                         4097)  \
    T(PaletteMode,                    4159)  \
    T(ThresholderKind,                4165)  \
    T(JobSepCheck,                    4192)  \
    T(JobSepEnd,                      4193)  \
    S(TextEnhance,                    4880)  \
    S(Rotation,                       4922)  \
    S(BlankDetection,                 4929)  \
    S(BlankSensitivity,               4932)  \
    S(DoubleFeedDetection,            5048)  \
    S(NopageTimeout,                  5361)  \
    S(DoubleFeedDetectionSensitivity, 5368)  \
    S(UseOldAffects,                  5374)  \
    S(FilterParameters,               5408)  \
    S(FilterEnabled,                  5409)  \
    S(ScanBitsPerPixel,               5412)  \
    S(DropoutBackground,              5640)  \
    S(NetworkConnectionInfo,          5748)  \
    T(CounterMode,                    5777)  \
    S(NetworkSocketHandle,            5790)  \
    S(NetworkSocketTimeout,           5791)  \
    S(DetectPageType,                 5792)  \
    S(EdgeFill,                       5808)  \
    S(EdgeFillLeftT,                  5809)  \
    S(EdgeFillRightT,                 5810)  \
    S(EdgeFillTopT,                   5811)  \
    S(EdgeFillBottomT,                5812)  \
    S(NetworkYieldProc,               5824)  \
    S(NetworkYieldProcParam,          5825)  \
    S(NetworkDisableNetworking,       5834)  \
    S(AutoRotation,                   5842)  \
    S(CustomPageSizeWidthInch,        5844)  \
    S(CustomPageSizeLengthInch,       5845)  \
    S(HoleRemoval,                    5850)  \
    T(BackgroundColor,                5860)  \
    T(ImprinterCounter,               5874)  \
    T(ImprinterCode,                  5878)  \
    T(ImprinterExample,               5879)  \
    T(GammaValue,                     5921)  /* the engine's gamma as a ratio */ \
    S(SupportsCitrix,                 5923)  \
    T(BlankPage,                      5925)  /* the engine deleted a blank page */ \
    T(WindowBlock,                    5955)  \
    T(DataBlock,                      5962)  \
    T(FunctionalUnit,                 5979)  \
    S(ScannerModel,                   5981)  \
    T(BlankCompanion,                 5989)  /* passes with BlankPage from a deleted page */ \
    P(ImageParameters,                30775) /* address of the image-processing parameter block */ \
    P(KeepUnthresholded,              30776) \
    P(ExtraWindowCode,                30777) \
    P(ThresholdPhotometric,           30778) \
    P(EightToFour,                    30779) \
    P(DropPage,                       30781) \
    P(Mirror,                         30783) \
    P(CropWidth,                      30784) \
    P(EmptyPage,                      30785) /* 0 on the empty page a batch separator cuts */ \
    P(FixJpeg,                        30787) \
    P(ForceUncompressed,              30788) \
    P(LineAlignment,                  41055) /* line alignment in bytes */
// clang-format on

namespace keltag {
#define KEL_TAG_NUMBER(Name, n) inline constexpr std::uint16_t Name = n;
KEL_TAG_NUMBERS(KEL_TAG_NUMBER, KEL_TAG_NUMBER, KEL_TAG_NUMBER)
#undef KEL_TAG_NUMBER
} // namespace keltag

// The list as rows, for the checks that walk it.
enum class KelTagScope : std::uint8_t { SETTING, INTERFACE, PRIVATE };
struct KelTagNumberC {
    const char* pszName;
    std::uint16_t wNumber;
    KelTagScope scope;
};
inline constexpr KelTagNumberC g_KelTagNumbers[] = {
#define KEL_TAG_ROW_S(Name, n) {#Name, n, KelTagScope::SETTING},
#define KEL_TAG_ROW_T(Name, n) {#Name, n, KelTagScope::INTERFACE},
#define KEL_TAG_ROW_P(Name, n) {#Name, n, KelTagScope::PRIVATE},
    KEL_TAG_NUMBERS(KEL_TAG_ROW_S, KEL_TAG_ROW_T, KEL_TAG_ROW_P)
#undef KEL_TAG_ROW_S
#undef KEL_TAG_ROW_T
#undef KEL_TAG_ROW_P
};

// ScanType values.
namespace kelscantype {
inline constexpr std::int32_t Automatic = 0;
inline constexpr std::int32_t Transparency = 1;
inline constexpr std::int32_t Flatbed = 2;
inline constexpr std::int32_t Feeder = 3;
inline constexpr std::int32_t Duplex = 4;
inline constexpr std::int32_t BackThenFront = 5;
inline constexpr std::int32_t BackOnly = 6;
} // namespace kelscantype
