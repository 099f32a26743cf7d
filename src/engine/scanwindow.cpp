#include "engine/scanwindow.h"

#include <cstring>

#include "engine/engineapi.h"

namespace {

void SendLong(CKelScannerInterface& engine, std::int32_t lTag, std::int32_t lValue, std::int32_t& lErr) {
    KelTagLong tag(lTag, 0, lValue);
    engine.SetTag(&tag, lErr);
}

void SendRat(CKelScannerInterface& engine, std::int32_t lTag, std::int32_t n, std::int32_t d,
             std::int32_t& lErr) {
    KelTagRat tag(lTag, 0, n, d);
    engine.SetTag(&tag, lErr);
}

} // namespace

void ApplyScanWindow(const ScanWindow& w, CKelScannerInterface& engine, std::int32_t& lErr) {
    SendLong(engine, KEL_ETAG_SCAN_TYPE, w.lScanType, lErr);
    KelTagAscii page(KEL_ETAG_PAGE_SIZE, 0, w.szPageSize, strnlen(w.szPageSize, sizeof w.szPageSize));
    engine.SetTag(&page, lErr);
    SendLong(engine, KEL_ETAG_SCAN_ORIENTATION, w.lScanOrientation, lErr);
    SendLong(engine, KEL_ETAG_DETECT_PAGE_SIZE, w.lDetectPageSize, lErr);
    SendLong(engine, KEL_ETAG_CUSTOM_DESKEW, w.lDeskew, lErr);
    SendLong(engine, KEL_ETAG_DOUBLE_FEED, w.lDoubleFeed, lErr);
    SendLong(engine, KEL_ETAG_DOUBLE_FEED_SENSITIVITY, w.lDoubleFeedSensitivity, lErr);
    SendLong(engine, KEL_ETAG_WINDOW_COUNT_FRONT, w.lFrontWindows, lErr);
    for (int i = 1; i <= 2; ++i) {
        SendLong(engine, KEL_ETAG_WINDOW, i, lErr);
        SendLong(engine, KEL_ETAG_SCAN_BITS_PER_PIXEL, w.alBitsPerPixel[i], lErr);
        SendRat(engine, KEL_ETAG_XRESOLUTION, w.alResolution[i], 1, lErr);
        SendLong(engine, KEL_ETAG_BRIGHTNESS, w.alBrightness[i], lErr);
        SendLong(engine, KEL_ETAG_CONTRAST, w.alContrast[i], lErr);
        SendLong(engine, KEL_ETAG_THRESHOLD, w.alThreshold[i], lErr);
        SendLong(engine, KEL_ETAG_EDGE_FILL, w.alEdgeFill[i], lErr);
        SendLong(engine, KEL_ETAG_TEXT_ENHANCE, w.alTextEnhancement[i], lErr);
        SendLong(engine, KEL_ETAG_DROPOUT_BACKGROUND, w.alBackgroundRemoval[i], lErr);
        SendLong(engine, KEL_ETAG_COLOR_DROPOUT, w.alColorDropout[i], lErr);
        SendRat(engine, KEL_ETAG_EDGE_FILL_LEFT, w.alLeftNumerator[i], w.alLeftDenominator[i], lErr);
        SendRat(engine, KEL_ETAG_EDGE_FILL_RIGHT, w.alRightNumerator[i], w.alRightDenominator[i], lErr);
        SendRat(engine, KEL_ETAG_EDGE_FILL_TOP, w.alTopNumerator[i], w.alTopDenominator[i], lErr);
        SendRat(engine, KEL_ETAG_EDGE_FILL_BOTTOM, w.alBottomNumerator[i], w.alBottomDenominator[i], lErr);
    }
    SendLong(engine, KEL_ETAG_YPOSITION, w.lYPosition, lErr);
    SendLong(engine, KEL_ETAG_IMAGE_WIDTH, w.lWidth, lErr);
    SendLong(engine, KEL_ETAG_IMAGE_LENGTH, w.lLength, lErr);
    SendLong(engine, KEL_ETAG_XPOSITION, w.lXPosition, lErr);
    SendLong(engine, KEL_ETAG_DETECT_PAGE_TYPE, w.lDetectPageType, lErr);
    SendLong(engine, KEL_ETAG_HOLE_REMOVAL, w.lHoleRemoval, lErr);
    SendLong(engine, KEL_ETAG_IMAGE_MERGE, w.lImageMerge, lErr);
    SendLong(engine, KEL_ETAG_BLANK_DETECTION, w.lBlankDetection, lErr);
    SendLong(engine, KEL_ETAG_BLANK_SENSITIVITY, w.lBlankSensitivity, lErr);
    SendLong(engine, KEL_ETAG_ROTATION, w.lRotation, lErr);
    SendLong(engine, KEL_ETAG_AUTO_ROTATION, w.lAutoRotation, lErr);
    SendRat(engine, KEL_ETAG_CUSTOM_LENGTH, w.lCustomLengthNumerator, w.lCustomLengthDenominator, lErr);
    SendRat(engine, KEL_ETAG_CUSTOM_WIDTH, w.lCustomWidthNumerator, w.lCustomWidthDenominator, lErr);
}
