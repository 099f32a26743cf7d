// The driver's page-size list: the named sizes of the capability table, then "Scanner's Maximum", with
// the default entry and the area bounds read beside them.
#pragma once

#include <cstdint>
#include <vector>

#include "tags/sdkchoic.h"
#include "tags/sdktype.h"

// A length in inches held in 32 bits: numerator in the low half, denominator in the high half.
std::uint32_t PackSize(const SDKRatC& rInches);
SDKRatC UnpackSize(std::uint32_t dwPacked);

struct SDKPageSizeDataC {
    std::vector<SDKAsciiChoiceItemC> entries; // value: packed width, flags: packed length
    // The entries as the capability table gives them. The custom entry in the list above carries the
    // custom sizes of the last full list, which say nothing of whether the scanner takes custom pages.
    std::vector<SDKAsciiChoiceItemC> tableEntries;
    SDKAsciiChoiceItemC defaultEntry;
    SDKRatC rMinWidth, rMaxWidth, rMinLength, rMaxLength;
    std::int32_t alAreaBounds[6] = {}; // keys 3101, 3103, 3105, 3107, 3108, 3109
};

inline constexpr const char* KEL_PAGE_SIZE_FALLBACK = "Letter - 8.5 x 11 in,8 1/2 in,11 in";
inline constexpr const char* KEL_PAGE_SIZE_MAXIMUM = "Scanner's Maximum";
// A page-size text of the capability table is at most this long; longer ones are cut.
inline constexpr int KEL_PAGE_SIZE_TEXT_MAX = 79;
