/*
 * Copies a filled ScanWindow record into a scanner engine, one tag object per setting. Scan-wide
 * settings go first, then a block of settings for each of the two windows, then position, size and
 * page treatment. The same lErr travels through the calls and is not looked at in between, so a
 * value left in it does not stop the remaining tags. The order of the calls carries meaning,
 * because the window tags name their window only through the Window tag sent before them.
 */
#include "engine/scanwindow.h"

#include <cstring>

#include "engine/engineapi.h"

namespace {

// The tag lives on this stack frame and is gone on return, so its address serves for the length of
// the SetTag call only.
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

// Six fields of the record are not sent here: lScanAhead, lScanAheadPages, lDataOrientation,
// lWindow, lSamplesPerPixel and lBitsPerSample.
void ApplyScanWindow(const ScanWindow& w, CKelScannerInterface& engine, std::int32_t& lErr) {
    SendLong(engine, keltag::ScanType, w.lScanType, lErr);
    // The length stops at the terminator or at the array's 256 bytes, whichever comes first, so
    // "A4" is sent as two bytes without its terminator.
    KelTagAscii page(keltag::PageSize, 0, w.szPageSize, strnlen(w.szPageSize, sizeof w.szPageSize));
    engine.SetTag(&page, lErr);
    SendLong(engine, keltag::ScanOrientation, w.lScanOrientation, lErr);
    SendLong(engine, keltag::DetectPageSize, w.lDetectPageSize, lErr);
    SendLong(engine, keltag::CustomDeskew, w.lDeskew, lErr);
    SendLong(engine, keltag::DoubleFeedDetection, w.lDoubleFeed, lErr);
    SendLong(engine, keltag::DoubleFeedDetectionSensitivity, w.lDoubleFeedSensitivity, lErr);
    SendLong(engine, keltag::WindowCountFront, w.lFrontWindows, lErr);
    // Runs for both windows whatever lFrontWindows holds. Element 0 of the arrays is never read.
    for (int i = 1; i <= 2; ++i) {
        // Must lead the block: the tags after it all carry secondary id 0, so nothing else tells
        // window 1's brightness from window 2's.
        SendLong(engine, keltag::Window, i, lErr);
        SendLong(engine, keltag::ScanBitsPerPixel, w.alBitsPerPixel[i], lErr);
        // The record keeps a whole number while the tag is a rational, so 300 goes out as 300/1.
        SendRat(engine, keltag::XResolution, w.alResolution[i], 1, lErr);
        SendLong(engine, keltag::Brightness, w.alBrightness[i], lErr);
        SendLong(engine, keltag::Contrast, w.alContrast[i], lErr);
        SendLong(engine, keltag::Threshold, w.alThreshold[i], lErr);
        SendLong(engine, keltag::EdgeFill, w.alEdgeFill[i], lErr);
        SendLong(engine, keltag::TextEnhance, w.alTextEnhancement[i], lErr);
        SendLong(engine, keltag::DropoutBackground, w.alBackgroundRemoval[i], lErr);
        SendLong(engine, keltag::ColorDropout, w.alColorDropout[i], lErr);
        SendRat(engine, keltag::EdgeFillLeftT, w.alLeftNumerator[i], w.alLeftDenominator[i], lErr);
        SendRat(engine, keltag::EdgeFillRightT, w.alRightNumerator[i], w.alRightDenominator[i], lErr);
        SendRat(engine, keltag::EdgeFillTopT, w.alTopNumerator[i], w.alTopDenominator[i], lErr);
        SendRat(engine, keltag::EdgeFillBottomT, w.alBottomNumerator[i], w.alBottomDenominator[i], lErr);
    }
    SendLong(engine, keltag::YPosition, w.lYPosition, lErr);
    SendLong(engine, keltag::ImageWidth, w.lWidth, lErr);
    SendLong(engine, keltag::ImageLength, w.lLength, lErr);
    SendLong(engine, keltag::XPosition, w.lXPosition, lErr);
    SendLong(engine, keltag::DetectPageType, w.lDetectPageType, lErr);
    SendLong(engine, keltag::HoleRemoval, w.lHoleRemoval, lErr);
    SendLong(engine, keltag::ImageMerge, w.lImageMerge, lErr);
    SendLong(engine, keltag::BlankDetection, w.lBlankDetection, lErr);
    SendLong(engine, keltag::BlankSensitivity, w.lBlankSensitivity, lErr);
    SendLong(engine, keltag::Rotation, w.lRotation, lErr);
    SendLong(engine, keltag::AutoRotation, w.lAutoRotation, lErr);
    // Length goes before width here, the reverse of their order in the record; keep each tag
    // paired with its own two fields.
    SendRat(engine, keltag::CustomPageSizeLengthInch, w.lCustomLengthNumerator, w.lCustomLengthDenominator,
            lErr);
    SendRat(engine, keltag::CustomPageSizeWidthInch, w.lCustomWidthNumerator, w.lCustomWidthDenominator,
            lErr);
}
