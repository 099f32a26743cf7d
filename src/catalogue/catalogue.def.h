// The register of the driver's settings, in registration order (which is also their order as members of
// the driver object and in its tag table). One row per setting:
//   X(#, Name, Number, Private, Kind, Saved, Sticky, Index, Choice, Rule, Standard class)
// Number 0 marks an internal setting (PlatenLength answers 1291 only while the scanner has a flatbed);
// Private 0 means the same as Number; Index names the index dimensions; Choice is the kind of choice
// object the setting offers while enabled; Rule marks an enabling rule; Standard class marks the settings
// that build on a toolkit class SDKTag<Name>C.
#pragma once

// clang-format off
#define KEL_CATALOGUE(X) \
    X(  1, Configurations,                  1536, 0,        TEXT, NO,  YES, NONE,       TEXT_LIST,         NO,  YES) \
    X(  2, Config_1,                        1537, 0,        TEXT, NO,  YES, NONE,       ANY_TEXT,          NO,  YES) \
    X(  3, ScannerID,                       1290, 0,        TEXT, NO,  YES, NONE,       ANY_TEXT,          NO,  YES) \
    X(  4, Rescan,                          0,    0,        LONG, NO,  YES, NONE,       RANGE,             YES, YES) \
    X(  5, DefaultPageSize,                 1538, 0,        TEXT, NO,  YES, NONE,       TEXT_LIST,         NO,  YES) \
    X(  6, Feeder,                          1283, 0,        LONG, NO,  YES, NONE,       LONG_LIST,         NO,  YES) \
    X(  7, ScanType,                        1300, 0,        LONG, YES, YES, NONE,       LONG_LIST,         NO,  YES) \
    X(  8, NopageTimeout,                   5361, 0,        LONG, YES, YES, NONE,       RANGE,             NO,  YES) \
    X(  9, MaxPages,                        1284, 0,        LONG, NO,  YES, NONE,       LONG_LIST,         NO,  YES) \
    X( 10, ScanAhead,                       1293, 0,        LONG, NO,  YES, NONE,       LONG_LIST,         NO,  YES) \
    X( 11, ScanAheadMaxPages,               1404, 0,        LONG, NO,  YES, NONE,       RANGE,             NO,  YES) \
    X( 12, ScanAheadPages,                  1301, 0,        LONG, NO,  YES, NONE,       ANY_LONG,          NO,  YES) \
    X( 13, Window,                          1690, 0,        LONG, NO,  YES, NONE,       RANGE,             NO,  YES) \
    X( 14, SubWindow,                       1709, 0,        LONG, NO,  YES, NONE,       LONG_LIST,         NO,  YES) \
    X( 15, SubWindowCount,                  1711, 0,        LONG, YES, YES, WINDOW,     RANGE,             NO,  YES) \
    X( 16, WindowCountFront,                1708, 0,        LONG, YES, YES, NONE,       RANGE,             NO,  YES) \
    X( 17, WindowCountBack,                 1707, 0,        LONG, YES, YES, NONE,       ONE_LONG,          NO,  YES) \
    X( 18, PageSize,                        1294, 0,        TEXT, YES, NO,  NONE,       TEXT_LIST,         NO,  YES) \
    X( 19, CustomPageSizeWidthInch,         5844, 0,        RAT,  YES, YES, NONE,       RANGE,             YES, YES) \
    X( 20, CustomPageSizeLengthInch,        5845, 0,        RAT,  YES, YES, NONE,       RANGE,             YES, YES) \
    X( 21, XResolution,                     282,  0,        RAT,  YES, NO,  WINDOW,     RAT_LIST,          NO,  YES) \
    X( 22, YResolution,                     283,  0,        RAT,  YES, NO,  WINDOW,     AS_XRESOLUTION,    NO,  YES) \
    X( 23, ScanOrientation,                 275,  0,        LONG, YES, YES, NONE,       LIST_OR_ONE,       NO,  YES) \
    X( 24, DataOrientation,                 276,  0,        LONG, YES, YES, NONE,       LIST_OR_ONE,       NO,  YES) \
    X( 25, PageOrientation,                 0,    0,        LONG, NO,  YES, NONE,       LONG_LIST,         NO,  YES) \
    X( 26, FeedOrientation,                 0,    0,        LONG, NO,  YES, NONE,       LIST_OR_ONE,       YES, YES) \
    X( 27, TotalOrientation,                0,    0,        LONG, NO,  YES, NONE,       RANGE_LIST_OR_ONE, NO,  YES) \
    X( 28, SnapCoords,                      0,    0x100010, LONG, YES, YES, NONE,       LONG_LIST,         YES, YES) \
    X( 29, Units,                           296,  0,        LONG, YES, YES, NONE,       LONG_LIST,         YES, YES) \
    X( 30, XPositionInch,                   0,    0x100011, RAT,  YES, NO,  WINDOW_SUB, RANGE,             NO,  YES) \
    X( 31, YPositionInch,                   0,    0x100012, RAT,  YES, NO,  WINDOW_SUB, RANGE,             NO,  YES) \
    X( 32, ImageWidthInch,                  0,    0x100013, RAT,  YES, NO,  WINDOW_SUB, RANGE,             NO,  YES) \
    X( 33, ImageLengthInch,                 0,    0x100014, RAT,  YES, NO,  WINDOW_SUB, RANGE,             NO,  YES) \
    X( 34, XPosition,                       286,  0,        LONG, NO,  NO,  WINDOW_SUB, RANGE,             NO,  YES) \
    X( 35, YPosition,                       287,  0,        LONG, NO,  NO,  WINDOW_SUB, RANGE,             NO,  YES) \
    X( 36, ImageWidth,                      256,  0,        LONG, NO,  NO,  WINDOW_SUB, RANGE,             NO,  YES) \
    X( 37, ImageLength,                     257,  0,        LONG, NO,  NO,  WINDOW_SUB, RANGE,             NO,  YES) \
    X( 38, Mode,                            0,    0,        LONG, NO,  YES, NONE,       LONG_LIST,         NO,  YES) \
    X( 39, SamplesPerPixel,                 277,  0,        LONG, YES, NO,  WINDOW,     LIST_OR_ONE,       NO,  YES) \
    X( 40, BitsPerSample,                   258,  0,        LONG, YES, NO,  WINDOW,     LIST_OR_ONE,       NO,  YES) \
    X( 41, PhotoMetric,                     262,  0,        LONG, YES, YES, NONE,       LIST_OR_ONE,       NO,  YES) \
    X( 42, ScanBitsPerPixel,                5412, 0,        LONG, YES, YES, NONE,       LIST_OR_ONE,       NO,  YES) \
    X( 43, ModeLimit,                       5371, 0,        LONG, NO,  YES, NONE,       ANY_LONG,          NO,  YES) \
    X( 44, Compression,                     259,  0,        LONG, NO,  NO,  WINDOW,     LIST_OR_ONE,       NO,  YES) \
    X( 45, PlanarConfiguration,             284,  0,        LONG, NO,  YES, NONE,       LONG_LIST,         YES, YES) \
    X( 46, FillOrder,                       266,  0,        LONG, NO,  YES, NONE,       ONE_LONG,          NO,  YES) \
    X( 47, Dither,                          1280, 0,        TEXT, YES, YES, NONE,       TEXT_LIST,         YES, YES) \
    X( 48, BrightnessAuto,                  0,    0,        LONG, YES, YES, WINDOW,     RANGE,             YES, YES) \
    X( 49, BrightnessManual,                0,    0,        LONG, YES, YES, WINDOW,     RANGE,             YES, YES) \
    X( 50, Brightness,                      1282, 0,        LONG, NO,  YES, WINDOW,     RANGE,             NO,  YES) \
    X( 51, ContrastAuto,                    0,    0,        LONG, YES, YES, WINDOW,     RANGE,             YES, YES) \
    X( 52, ContrastManual,                  0,    0,        LONG, YES, YES, WINDOW,     RANGE,             YES, YES) \
    X( 53, Contrast,                        1281, 0,        LONG, NO,  YES, WINDOW,     RANGE,             NO,  YES) \
    X( 54, MoreSettings,                    1298, 0,        LONG, NO,  YES, NONE,       LONG_LIST,         NO,  YES) \
    X( 55, ExtendedDialog,                  1680, 0,        LONG, NO,  YES, NONE,       LONG_LIST,         NO,  YES) \
    X( 56, YieldProc,                       1299, 0,        LONG, NO,  YES, NONE,       ANY_LONG,          NO,  YES) \
    X( 57, UseOldAffects,                   5374, 0,        LONG, NO,  YES, NONE,       LONG_LIST,         NO,  YES) \
    X( 58, Bufsize,                         1287, 0,        LONG, NO,  YES, NONE,       LONG_LIST,         NO,  YES) \
    X( 59, MaxTime,                         1285, 0,        LONG, NO,  YES, NONE,       LONG_LIST,         NO,  YES) \
    X( 60, Bell,                            1288, 0,        LONG, NO,  YES, NONE,       LONG_LIST,         NO,  YES) \
    X( 61, FilterEnabled,                   5409, 0,        LONG, YES, YES, NONE,       LONG_LIST,         YES, YES) \
    X( 62, FilterParameters,                5408, 0,        TEXT, YES, YES, NONE,       ANY_TEXT,          NO,  YES) \
    X( 63, FilterConfigureDlg,              5410, 0,        LONG, NO,  YES, NONE,       LONG_LIST,         YES, YES) \
    X( 64, ScannerModel,                    5981, 0,        TEXT, NO,  YES, NONE,       ANY_TEXT,          NO,  NO) \
    X( 65, Manufacturer,                    5980, 0,        TEXT, NO,  YES, NONE,       ANY_TEXT,          NO,  NO) \
    X( 66, ScannerConnected,                5928, 0,        LONG, NO,  YES, NONE,       LONG_LIST,         NO,  NO) \
    X( 67, Gamma,                           1295, 0,        LONG, YES, YES, NONE,       LONG_LIST,         NO,  NO) \
    X( 68, DetectPageType,                  5792, 0,        LONG, YES, YES, WINDOW,     ENGINE_LIST,       NO,  NO) \
    X( 69, DetectPageSize,                  1403, 0,        LONG, YES, YES, NONE,       LONG_LIST,         NO,  NO) \
    X( 70, Crop,                            5718, 0,        LONG, YES, YES, NONE,       AS_DETECTPAGESIZE, YES, NO) \
    X( 71, CustomDeskew,                    1110, 0,        LONG, YES, YES, NONE,       ENGINE_LIST,       NO,  NO) \
    X( 72, DoubleFeedDetection,             5048, 0,        LONG, YES, YES, NONE,       LONG_LIST,         YES, NO) \
    X( 73, DoubleFeedDetectionSensitivity,  5368, 0,        LONG, YES, YES, NONE,       LONG_LIST,         NO,  NO) \
    X( 74, ColorDropout,                    1410, 0,        LONG, YES, YES, WINDOW,     LONG_LIST,         NO,  NO) \
    X( 75, NetworkIP,                       0,    0,        TEXT, YES, YES, NONE,       ANY_TEXT,          NO,  NO) \
    X( 76, EdgeFillLeftT,                   5809, 0,        RAT,  YES, YES, WINDOW,     RANGE,             NO,  NO) \
    X( 77, EdgeFillRightT,                  5810, 0,        RAT,  YES, YES, WINDOW,     RANGE,             NO,  NO) \
    X( 78, EdgeFillTopT,                    5811, 0,        RAT,  YES, YES, WINDOW,     RANGE,             NO,  NO) \
    X( 79, EdgeFillBottomT,                 5812, 0,        RAT,  YES, YES, WINDOW,     RANGE,             NO,  NO) \
    X( 80, EdgeFill,                        5808, 0,        LONG, YES, YES, WINDOW,     ENGINE_LIST,       NO,  NO) \
    X( 81, AutoRotation,                    5842, 0,        LONG, YES, YES, NONE,       ENGINE_LIST,       NO,  NO) \
    X( 82, Rotation,                        4922, 0,        LONG, YES, YES, NONE,       LONG_LIST,         NO,  NO) \
    X( 83, BlankDetection,                  4929, 0,        LONG, YES, YES, NONE,       LONG_LIST,         YES, NO) \
    X( 84, BlankSensitivity,                4932, 0,        LONG, YES, NO,  NONE,       RANGE,             NO,  NO) \
    X( 85, HoleRemoval,                     5850, 0,        LONG, YES, YES, NONE,       LONG_LIST,         NO,  NO) \
    X( 86, ImageMerge,                      1798, 0,        LONG, YES, YES, NONE,       LONG_LIST,         YES, NO) \
    X( 87, DropoutBackground,               5640, 0,        LONG, YES, YES, WINDOW,     LONG_LIST,         NO,  NO) \
    X( 88, TextEnhance,                     4880, 0,        LONG, YES, YES, WINDOW,     ENGINE_LIST,       NO,  NO) \
    X( 89, Threshold,                       1797, 0,        LONG, YES, YES, WINDOW,     RANGE,             YES, NO) \
    X( 90, NetworkSocketHandle,             5790, 0,        LONG, NO,  YES, NONE,       ANY_LONG,          NO,  YES) \
    X( 91, NetworkSocketTimeout,            5791, 0,        LONG, NO,  YES, NONE,       ANY_LONG,          NO,  YES) \
    X( 92, NetworkConnectionInfo,           5748, 0,        TEXT, NO,  YES, NONE,       ANY_TEXT,          NO,  YES) \
    X( 93, NetworkYieldProc,                5824, 0,        LONG, NO,  YES, NONE,       ANY_LONG,          NO,  YES) \
    X( 94, NetworkYieldProcParam,           5825, 0,        LONG, NO,  YES, NONE,       ANY_LONG,          NO,  YES) \
    X( 95, NetworkNetworkConfig,            5826, 0,        TEXT, NO,  YES, NONE,       TEXT_LIST,         NO,  YES) \
    X( 96, NetworkLocalConfig,              5827, 0,        TEXT, NO,  YES, NONE,       TEXT_LIST,         NO,  YES) \
    X( 97, NetworkSharedConfig,             5828, 0,        TEXT, NO,  YES, NONE,       TEXT_LIST,         NO,  YES) \
    X( 98, NetworkNetworkSelected,          0,    0,        LONG, NO,  YES, NONE,       LONG_LIST,         YES, YES) \
    X( 99, NetworkLocalSelected,            0,    0,        LONG, NO,  YES, NONE,       LONG_LIST,         YES, YES) \
    X(100, NetworkSharedSelected,           0,    0,        LONG, NO,  YES, NONE,       LONG_LIST,         YES, YES) \
    X(101, NetworkAddServerType,            5835, 0x100200, LONG, NO,  YES, NONE,       LONG_LIST,         NO,  YES) \
    X(102, NetworkAddServerName,            5836, 0x100201, TEXT, NO,  YES, NONE,       ANY_TEXT,          YES, YES) \
    X(103, NetworkAddServerIP,              5837, 0x100202, TEXT, NO,  YES, NONE,       ANY_TEXT,          YES, YES) \
    X(104, NetworkAddServerPort,            5838, 0x100203, LONG, NO,  YES, NONE,       RANGE,             YES, YES) \
    X(105, NetworkAddShareName,             5829, 0,        TEXT, NO,  YES, NONE,       ANY_TEXT,          NO,  YES) \
    X(106, NetworkAddUserName,              5830, 0,        TEXT, NO,  YES, NONE,       ANY_TEXT,          NO,  YES) \
    X(107, NetworkAddTimeout,               5831, 0,        LONG, NO,  YES, NONE,       RANGE,             NO,  YES) \
    X(108, NetworkPortNumberText,           0,    0x100203, TEXT, NO,  YES, NONE,       ANY_TEXT,          YES, YES) \
    X(109, NetworkDisableNetworking,        5834, 0,        LONG, NO,  YES, NONE,       LONG_LIST,         YES, YES) \
    X(110, NetworkDisableNetworkingDialog,  0,    0,        LONG, NO,  YES, NONE,       LONG_LIST,         YES, YES) \
    X(111, NetworkIPText,                   0,    0x100202, TEXT, NO,  YES, NONE,       ANY_TEXT,          YES, YES) \
    X(112, SupportsCitrix,                  5923, 0,        LONG, NO,  YES, NONE,       LONG_LIST,         NO,  YES) \
    X(113, NotUsingCitrix,                  0,    0,        LONG, NO,  YES, NONE,       ONE_LONG,          YES, YES) \
    X(114, PlatenLength,                    1291, 0,        LONG, NO,  YES, NONE,       ONE_LONG,          NO,  NO)
// clang-format on
