// Numbers the filter stages work with: handler results, the unset marker of an image description, and the
// tags they read or pass on by number.
#pragma once

#include <cstdint>

#include "api/tagnumbers.h"

// What a handler tells the stage's loop.
inline constexpr std::int32_t FILTER_CONTINUE = 0;
inline constexpr std::int32_t FILTER_END = -2;

// A field of an image description that no message has set yet.
inline constexpr std::int32_t FILTER_UNSET = 0x0BCDABCD;

inline constexpr std::int32_t FILTER_COMPRESSION_NONE = 1;
inline constexpr std::int32_t FILTER_PHOTOMETRIC_WHITE_IS_ZERO = 0;

// The image-manager source that sends a collected page on in the wanted format.
inline constexpr const char* FILTER_SOURCE_MODULE = "yrfromkelm";
// Converted data leaves in messages of this size.
inline constexpr std::int32_t FILTER_OUTPUT_BLOCK = 8192;

inline constexpr const char* FILTER_THREAD_STARTED_TEXT = "Filter thread already started";
inline constexpr const char* FILTER_THREAD_STARTED_CAPTION = "Error";
