// The scan window: the driver's settings for one scan as one 572-byte record of little-endian 32-bit fields.
// Which setting and engine tag each field goes with, and the order each exchange takes: model/spewwindow.h.
#pragma once

#include <cstddef>
#include <cstdint>

// Arrays of three are indexed by window number 1 or 2.
struct ScanWindow {
    // Fields are found by their position in the record, so inserting, moving or resizing one
    // shifts everything behind it. Element 0 of each three-element array still takes its four
    // bytes: window 1's bits per pixel sit at offset 4, window 2's at 8.
    std::int32_t alBitsPerPixel[3];
    std::int32_t alResolution[3];
    std::int32_t lScanType;
    std::int32_t lScanAhead;
    std::int32_t lScanAheadPages;
    std::int32_t lXPosition;
    std::int32_t lYPosition;
    std::int32_t lWidth;
    std::int32_t lLength;
    std::int32_t lScanOrientation;
    std::int32_t lDataOrientation;
    std::int32_t alBrightness[3];
    std::int32_t alContrast[3];
    std::int32_t lDetectPageType;
    std::int32_t lDetectPageSize;
    std::int32_t lDeskew;
    // Holds at most 255 characters plus the terminator. It fills bytes 96 to 351, which puts
    // lDoubleFeed at 352.
    char szPageSize[256]; // terminated, rest zero
    std::int32_t lDoubleFeed;
    std::int32_t lDoubleFeedSensitivity;
    std::int32_t alColorDropout[3];
    std::int32_t lWindow;
    std::int32_t lFrontWindows;
    std::int32_t lSamplesPerPixel;
    std::int32_t lBitsPerSample;
    std::int32_t alThreshold[3];
    std::int32_t lHoleRemoval;
    std::int32_t lImageMerge;
    std::int32_t lBlankSensitivity;
    std::int32_t lBlankDetection;
    std::int32_t lAutoRotation;
    std::int32_t lRotation;
    std::int32_t alEdgeFill[3];
    std::int32_t alTextEnhancement[3];
    std::int32_t alBackgroundRemoval[3];
    // All numerators come before all denominators, so a window's fraction is not contiguous:
    // window 1's left edge has its numerator at offset 464 and its denominator at 476.
    std::int32_t alLeftNumerator[3], alLeftDenominator[3];
    std::int32_t alRightNumerator[3], alRightDenominator[3];
    std::int32_t alTopNumerator[3], alTopDenominator[3];
    std::int32_t alBottomNumerator[3], alBottomDenominator[3];
    // Unlike the edge arrays, these are adjacent pairs, numerator then denominator, with width
    // before length.
    std::int32_t lCustomWidthNumerator, lCustomWidthDenominator;
    std::int32_t lCustomLengthNumerator, lCustomLengthDenominator;
};

// 79 four-byte integers make 316 bytes and the page size text adds 256, giving 572 with no
// padding.
static_assert(sizeof(ScanWindow) == 572);
static_assert(offsetof(ScanWindow, alResolution) == 12);
static_assert(offsetof(ScanWindow, lScanType) == 24);
// Only the named fields are pinned. Swapping two unnamed neighbours of equal size, such as lWidth
// and lLength, still passes every check, so their order needs care by hand.
static_assert(offsetof(ScanWindow, lXPosition) == 36);
static_assert(offsetof(ScanWindow, lDataOrientation) == 56);
static_assert(offsetof(ScanWindow, alBrightness) == 60);
static_assert(offsetof(ScanWindow, alContrast) == 72);
static_assert(offsetof(ScanWindow, lDetectPageType) == 84);
static_assert(offsetof(ScanWindow, szPageSize) == 96);
static_assert(offsetof(ScanWindow, lDoubleFeed) == 352);
static_assert(offsetof(ScanWindow, alColorDropout) == 360);
static_assert(offsetof(ScanWindow, lWindow) == 372);
static_assert(offsetof(ScanWindow, lSamplesPerPixel) == 380);
static_assert(offsetof(ScanWindow, alThreshold) == 388);
static_assert(offsetof(ScanWindow, lHoleRemoval) == 400);
static_assert(offsetof(ScanWindow, lRotation) == 420);
static_assert(offsetof(ScanWindow, alEdgeFill) == 424);
static_assert(offsetof(ScanWindow, alTextEnhancement) == 436);
static_assert(offsetof(ScanWindow, alBackgroundRemoval) == 448);
static_assert(offsetof(ScanWindow, alLeftNumerator) == 460);
static_assert(offsetof(ScanWindow, alLeftDenominator) == 472);
static_assert(offsetof(ScanWindow, alRightNumerator) == 484);
static_assert(offsetof(ScanWindow, alTopNumerator) == 508);
static_assert(offsetof(ScanWindow, alBottomNumerator) == 532);
static_assert(offsetof(ScanWindow, alBottomDenominator) == 544);
static_assert(offsetof(ScanWindow, lCustomWidthNumerator) == 556);
static_assert(offsetof(ScanWindow, lCustomLengthNumerator) == 564);

// The operand of sizeof is not evaluated, so no record is built; the result is 256 - 1 = 255,
// leaving room for the terminator.
inline constexpr std::size_t KEL_SCAN_WINDOW_PAGE_SIZE_CHARS = sizeof(ScanWindow{}.szPageSize) - 1;
