// The settings that the scan geometry, the image-kind tests and the scan settings read of one another,
// found by name.
#pragma once

// One list of scan settings drives both the numeric ids and the table of name strings, so the two
// can't drift apart. The list is a macro that takes another macro and applies it to each pair of
// id and name: the enum below takes the first half of the pair, the name array the second. A
// setting's position in the list is thus its id and also its index in the array. Code picks a
// setting by its id and gets the string to look it up by from the array.
#define KEL_SCAN_SETTINGS(X)                                                                                 \
    X(SCAN_ORIENTATION, "ScanOrientation")                                                                   \
    X(DATA_ORIENTATION, "DataOrientation")                                                                   \
    X(PAGE_ORIENTATION, "PageOrientation")                                                                   \
    X(FEED_ORIENTATION, "FeedOrientation")                                                                   \
    X(X_RESOLUTION, "XResolution")                                                                           \
    X(Y_RESOLUTION, "YResolution")                                                                           \
    X(PAGE_SIZE, "PageSize")                                                                                 \
    X(CUSTOM_WIDTH, "CustomPageSizeWidthInch")                                                               \
    X(CUSTOM_LENGTH, "CustomPageSizeLengthInch")                                                             \
    X(X_POSITION_INCH, "XPositionInch")                                                                      \
    X(Y_POSITION_INCH, "YPositionInch")                                                                      \
    X(IMAGE_WIDTH_INCH, "ImageWidthInch")                                                                    \
    X(IMAGE_LENGTH_INCH, "ImageLengthInch")                                                                  \
    X(X_POSITION, "XPosition")                                                                               \
    X(Y_POSITION, "YPosition")                                                                               \
    X(IMAGE_WIDTH, "ImageWidth")                                                                             \
    X(IMAGE_LENGTH, "ImageLength")                                                                           \
    X(UNITS, "Units")                                                                                        \
    X(MODE, "Mode")                                                                                          \
    X(SAMPLES_PER_PIXEL, "SamplesPerPixel")                                                                  \
    X(BITS_PER_SAMPLE, "BitsPerSample")                                                                      \
    X(PHOTOMETRIC, "PhotoMetric")                                                                            \
    X(SCAN_BITS_PER_PIXEL, "ScanBitsPerPixel")                                                               \
    X(MODE_LIMIT, "ModeLimit")                                                                               \
    X(COMPRESSION, "Compression")                                                                            \
    X(FILTER_ENABLED, "FilterEnabled")                                                                       \
    X(USE_OLD_AFFECTS, "UseOldAffects")                                                                      \
    X(DETECT_PAGE_SIZE, "DetectPageSize")                                                                    \
    X(SCAN_TYPE, "ScanType")                                                                                 \
    X(WINDOW, "Window")                                                                                      \
    X(SUB_WINDOW, "SubWindow")                                                                               \
    X(WINDOW_COUNT_FRONT, "WindowCountFront")                                                                \
    X(BRIGHTNESS, "Brightness")                                                                              \
    X(BRIGHTNESS_AUTO, "BrightnessAuto")                                                                     \
    X(BRIGHTNESS_MANUAL, "BrightnessManual")                                                                 \
    X(CONTRAST, "Contrast")                                                                                  \
    X(CONTRAST_AUTO, "ContrastAuto")                                                                         \
    X(CONTRAST_MANUAL, "ContrastManual")                                                                     \
    X(FILTER_PARAMETERS, "FilterParameters")                                                                 \
    X(FILTER_CONFIGURE_DLG, "FilterConfigureDlg")

// The ids are consecutive from 0 in list order: KEL_SS_SCAN_ORIENTATION is 0, KEL_SS_X_RESOLUTION
// is 4 and KEL_SS_UNITS is 17. The closing enumerator follows the last entry and so holds the
// number of entries, 40 for the present list. A new line anywhere but at the end shifts the ids
// after it, so an id must not be stored or written out as a bare number.
enum KelScanSetting : int {
// The name argument goes unused here; ## joins the id to the prefix, so MODE gives KEL_SS_MODE.
// The helper is undefined right after its use, which keeps it out of the sources that include the
// header.
#define KEL_SS_ENUM(id, name) KEL_SS_##id,
    // Each expansion ends in its own comma, so the count enumerator can follow without a
    // separator.
    KEL_SCAN_SETTINGS(KEL_SS_ENUM)
#undef KEL_SS_ENUM
        KEL_SCAN_SETTING_COUNT
};

// Indexed by KelScanSetting: KEL_SCAN_SETTING_NAMES[KEL_SS_X_RESOLUTION] is "XResolution".
// KEL_SCAN_SETTING_COUNT is the size and not a valid index. The strings are literals that live as
// long as the program, and inline gives all sources that include the header the same array.
inline constexpr const char* KEL_SCAN_SETTING_NAMES[KEL_SCAN_SETTING_COUNT] = {
#define KEL_SS_NAME(id, name) name,
    KEL_SCAN_SETTINGS(KEL_SS_NAME)
#undef KEL_SS_NAME
};
