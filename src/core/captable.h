// The model's capability table (one group, the model's string number) and the capability data that the
// driver derives from it when it starts.
#pragma once

#include <cstdint>
#include <vector>

#include "base/attrlist.h"
#include "tags/sdkchoic.h"

inline constexpr int KEL_MODEL_CAP_GROUP = 150;
inline constexpr int KEL_MODEL_CAP_PAIRS = 144;

// Keys of the capability table that code outside the refresh reads or writes.
enum KelCapKey : std::int32_t {
    KEL_CAP_BW = 1000,
    KEL_CAP_GRAY = 1100,
    KEL_CAP_GRAY_DEPTHS = 1105,
    KEL_CAP_COLOR = 1200,
    KEL_CAP_COLOR_DEPTHS = 1205,
    KEL_CAP_DITHER_FIRST = 1050,
    KEL_CAP_PAGE_DEFAULT = 3000,
    KEL_CAP_PAGE_FIRST = 3001,
    KEL_CAP_MIN_WIDTH = 3100,
    KEL_CAP_MAX_WIDTH = 3102,
    KEL_CAP_MIN_LENGTH = 3104,
    KEL_CAP_MAX_LENGTH = 3106,
    KEL_CAP_RESOLUTION_FIRST = 5000,
    KEL_CAP_RESOLUTION_LAST = 10000,
    KEL_CAP_DEVICE_FLAGS = 11100,
    KEL_CAP_MATCH_COUNT = 12000,
    KEL_CAP_MATCH_PATTERN = 12001,
    KEL_CAP_MATCH_MASK = 12002,
    KEL_CAP_OPEN_TIMEOUT = 12003,
    KEL_CAP_RUN_TIMEOUT = 12004,
    KEL_CAP_BARCODE_LIMIT = 12050,
    KEL_CAP_IP_FILTERS = 13100,
    KEL_CAP_MODE_VALUE = 13150,
    KEL_CAP_RECOGNITION = 13200,
    KEL_CAP_PALETTE = 13300,
    KEL_CAP_THRESHOLDER = 13400,
    KEL_CAP_GRAY16 = 13500,
    KEL_CAP_HELP_FLAGS = 14010,
    KEL_CAP_HELP_FILE = 14011,
};

// A fresh, writable copy of the model's table: the group marker, the 144 pairs and the end marker.
std::vector<SDKAttrPairC> MakeModelCapabilityTable();

// A count and up to N longs; values past the capacity are dropped.
template <int N>
struct SDKCapListC {
    int iCount = 0;
    std::int32_t alValues[N] = {};

    void Clear() { iCount = 0; }
    bool Add(std::int32_t lValue) {
        if (iCount >= N) return false;
        alValues[iCount++] = lValue;
        return true;
    }
    bool Contains(std::int32_t lValue) const {
        for (int i = 0; i < iCount; ++i)
            if (alValues[i] == lValue) return true;
        return false;
    }
};

// Resolution set of one capability block (5000 ... 10000): a list (default first, then the values) or a
// range (default, minimum, maximum, step); every value is over 1.
enum SDKResolutionKind : std::int32_t { KEL_RES_RANGE = 0, KEL_RES_LIST = 1 };
struct SDKResolutionSetC {
    std::int32_t lKind = KEL_RES_RANGE;
    SDKCapListC<64> values;
};

inline constexpr int KEL_RESOLUTION_SETS = 6;
inline constexpr int KEL_COMPRESSION_KINDS = 3; // black and white, gray, colour

// Everything the refresh derives from the table; rebuilt completely by each refresh.
struct SDKCapabilityDataC {
    SDKCapListC<2> samples;
    SDKCapListC<34> grayDepths;
    SDKCapListC<31> colorDepths;
    SDKCapListC<34> stdGrayDepths;
    SDKCapListC<32> stdColorDepths;
    SDKCapListC<128> modes;
    SDKCapListC<128> stdModes;
    std::uint32_t dwModeMask = 0;
    bool bColor1 = false;   // colour depth 1 offered
    bool bColor2or4 = false;
    bool bColor2 = false;
    bool bGray16 = false;
    std::int32_t lPhotometricBW = 0;
    std::int32_t lPhotometricGray = 1;
    std::int32_t lPhotometricColor = 1;
    SDKCapListC<10> compression[KEL_COMPRESSION_KINDS];
    bool bGroup4 = false;
    bool bJbigBW = false;
    bool bJbigGray = false;
    bool bJpeg = false;
    bool bJpegGray = false;
    SDKCapListC<2> planar;
    bool bChunkyNative = false;
    std::int32_t lScannedFillOrder = 1;
    // Dither patterns by name: value i + 1 for key 1050 + i.
    std::vector<SDKAsciiChoiceItemC> dithers;
    std::int32_t alPositionStep[2] = {1, 1};
    std::int32_t alSizeStep[2] = {1, 1};
    std::int32_t lTag41055 = 1;
    bool abBrightness[3] = {true, true, true};
    bool abContrast[3] = {false, true, true};
    std::int32_t alBrightnessLevels[4] = {255, 150, 128, 115};
    std::int32_t lAutoBrightnessCount = 0;
    std::int32_t lContrastLevels = 255;
    std::int32_t lAutoContrastCount = 0;
    SDKResolutionSetC resolution[KEL_RESOLUTION_SETS];
    std::int32_t lPagesAhead = 5;
    std::int32_t lByteBudget = 2048 * 1024;
    std::uint32_t dwDeviceFlags = 37;
    std::uint32_t dwFeederWord = 0;
    SDKCapListC<7> scanTypes; // the paper sources the device flags allow
    std::int32_t lPageCountLimit = 500;
    bool bAreaFlag11105 = false;
    bool bRotation = true;
    std::int32_t lSoftwareRotation = 1;
    std::int32_t lRotationStep = 0;
    std::int32_t lIPFilterFlags = 0;
    std::int32_t lRecognition = 0;
    std::int32_t lBarcodeLimit = 1;
    std::int32_t lModeValue = 1;
    bool bOptionFlag = false;
    bool bThresholder = false;
    std::int32_t lPaletteOptions = 0;
    int iPaletteCount = 0;
    bool bTag30787 = false;
};

// The refresh in two halves around the page-size list: the image kinds, compressions and fill order
// first, then steps, levels, resolutions, device values and palette modes.
void RefreshImageCapabilities(SDKCapabilityDataC& caps, const SDKAttrListC& list);
void RefreshDeviceCapabilities(SDKCapabilityDataC& caps, const SDKAttrListC& list);
// The feeder word that the device flags give.
std::uint32_t FeederWordOf(std::uint32_t dwDeviceFlags);
// The paper sources (ScanType values) that the device flags allow, in their order.
void ScanTypesOf(std::uint32_t dwDeviceFlags, SDKCapListC<7>& list);
