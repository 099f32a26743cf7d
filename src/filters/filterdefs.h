// Numbers the filter stages work with: handler results, the unset marker of an image description, and the
// tags they read or pass on by number.
#pragma once

#include <cstdint>

// What a handler tells the stage's loop.
inline constexpr std::int32_t FILTER_CONTINUE = 0;
inline constexpr std::int32_t FILTER_END = -2;

// A field of an image description that no message has set yet.
inline constexpr std::int32_t FILTER_UNSET = 0x0BCDABCD;

enum FilterTag : std::uint16_t {
    FILTER_TAG_IMAGE_WIDTH = 256,
    FILTER_TAG_IMAGE_LENGTH = 257,
    FILTER_TAG_BITS_PER_SAMPLE = 258,
    FILTER_TAG_COMPRESSION = 259,
    FILTER_TAG_PHOTOMETRIC = 262,
    FILTER_TAG_ORIENTATION = 274,
    FILTER_TAG_SAMPLES_PER_PIXEL = 277,
    FILTER_TAG_X_RESOLUTION = 282,
    FILTER_TAG_Y_RESOLUTION = 283,
    FILTER_TAG_PLANAR_CONFIGURATION = 284,
    FILTER_TAG_X_POSITION = 286,
    FILTER_TAG_Y_POSITION = 287,
    FILTER_TAG_PAGE_FLAGS = 1280, // set to 0 on every image page
    FILTER_TAG_SCAN_AHEAD = 1293,
    FILTER_TAG_SIDE_END = 1448,
    FILTER_TAG_COMPRESSED_INPUT = 1796,
    FILTER_TAG_X_SCALE = 4096,
    FILTER_TAG_Y_SCALE = 4097,
    FILTER_TAG_BLANK_PAGE = 5925,
    FILTER_TAG_BLANK_COMPANION = 5989,
};

inline constexpr std::int32_t FILTER_COMPRESSION_NONE = 1;
inline constexpr std::int32_t FILTER_PHOTOMETRIC_WHITE_IS_ZERO = 0;

// The image-manager source that sends a collected page on in the wanted format.
inline constexpr const char* FILTER_SOURCE_MODULE = "yrfromkelm";
// Converted data leaves in messages of this size.
inline constexpr std::int32_t FILTER_OUTPUT_BLOCK = 8192;

inline constexpr const char* FILTER_THREAD_STARTED_TEXT = "Filter thread already started";
inline constexpr const char* FILTER_THREAD_STARTED_CAPTION = "Error";
