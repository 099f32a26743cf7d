// Numbers of the engine connections: interface codes the adapter answers, the tags it exchanges, the
// connection kinds.
#pragma once

#include <cstdint>

// Interface codes of the engine's failures (the engine's own codes are in ccapext.h).
inline constexpr std::int32_t KEL_ERR_ENGINE_UNKNOWN = -4528;     // an engine code the map does not know
inline constexpr std::int32_t KEL_ERR_NO_ENGINE_SELECTED = -4557; // no engine connection is selected

// Connection kinds, fixed when an interface is made.
enum KelConnectionKind : std::int32_t {
    KEL_CONNECTION_USB = 1,
    KEL_CONNECTION_AUTODISCOVERY = 2,
    KEL_CONNECTION_STATIC_IP = 3,
    KEL_CONNECTION_VIRTUAL = 4,
};

// err 2: the tag, or its kind, is not supported by the engine connection.
inline constexpr std::int32_t KEL_ENGINE_TAG_UNSUPPORTED = 2;

// Tag ids exchanged with the engine, and the secondary ids of model values without a tag.
enum KelEngineTag : std::int32_t {
    KEL_ETAG_IMAGE_WIDTH = 256,
    KEL_ETAG_IMAGE_LENGTH = 257,
    KEL_ETAG_BITS_PER_SAMPLE = 258,
    KEL_ETAG_SCAN_ORIENTATION = 275,
    KEL_ETAG_DATA_ORIENTATION = 276,
    KEL_ETAG_SAMPLES_PER_PIXEL = 277,
    KEL_ETAG_XRESOLUTION = 282,
    KEL_ETAG_XPOSITION = 286,
    KEL_ETAG_YPOSITION = 287,
    KEL_ETAG_CONTRAST = 1281,
    KEL_ETAG_BRIGHTNESS = 1282,
    KEL_ETAG_PAGE_SIZE = 1294,
    KEL_ETAG_SCAN_TYPE = 1300,
    KEL_ETAG_DETECT_PAGE_SIZE = 1403,
    KEL_ETAG_COLOR_DROPOUT = 1410,
    KEL_ETAG_CUSTOM_DESKEW = 1110,
    KEL_ETAG_WINDOW = 1690,
    KEL_ETAG_WINDOW_COUNT_FRONT = 1708,
    KEL_ETAG_THRESHOLD = 1797,
    KEL_ETAG_IMAGE_MERGE = 1798,
    KEL_ETAG_TEXT_ENHANCE = 4880,
    KEL_ETAG_ROTATION = 4922,
    KEL_ETAG_BLANK_DETECTION = 4929,
    KEL_ETAG_BLANK_SENSITIVITY = 4932,
    KEL_ETAG_DOUBLE_FEED = 5048,
    KEL_ETAG_DOUBLE_FEED_SENSITIVITY = 5368,
    KEL_ETAG_SCAN_BITS_PER_PIXEL = 5412,
    KEL_ETAG_DROPOUT_BACKGROUND = 5640,
    KEL_ETAG_DETECT_PAGE_TYPE = 5792,
    KEL_ETAG_EDGE_FILL = 5808,
    KEL_ETAG_EDGE_FILL_LEFT = 5809,
    KEL_ETAG_EDGE_FILL_RIGHT = 5810,
    KEL_ETAG_EDGE_FILL_TOP = 5811,
    KEL_ETAG_EDGE_FILL_BOTTOM = 5812,
    KEL_ETAG_AUTO_ROTATION = 5842,
    KEL_ETAG_CUSTOM_WIDTH = 5844,
    KEL_ETAG_CUSTOM_LENGTH = 5845,
    KEL_ETAG_HOLE_REMOVAL = 5850,
    KEL_ETAG_BACKGROUND_COLOR = 5860,
    KEL_ETAG_GAMMA = 5921,
    KEL_ETAG_FUNCTIONAL_UNIT = 5979,
};

enum KelEngineSecondary : std::int32_t {
    KEL_ESEC_MAX_LENGTHS = 1, // rational: the two maximum scan lengths
    KEL_ESEC_MAX_HEIGHT = 2,  // long: whole inches
    KEL_ESEC_MAX_WIDTH = 3,   // long: whole inches
    KEL_ESEC_UNIT = 4,        // long: a ScanType put on the controller at once
};

// ScanType values the engine connection knows.
enum KelScanTypeValue : std::int32_t {
    KEL_SCANTYPE_AUTO = 0,
    KEL_SCANTYPE_UNIT2 = 1,
    KEL_SCANTYPE_FLATBED = 2,
    KEL_SCANTYPE_FEEDER = 3,
    KEL_SCANTYPE_DUPLEX = 4,
};
