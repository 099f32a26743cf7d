// The host's scan loop: a batch's pages from a started driver, each page's tags and bytes handed to a sink.
// The `scan` command, the host tests and the benchmark all scan through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zenthost.h"

namespace zent {

// Image-description tags a page starts with (TIFF numbers) and the driver's own side tags.
enum PageTag : std::uint32_t {
    TAG_IMAGE_WIDTH = 256,
    TAG_IMAGE_LENGTH = 257,
    TAG_BITS_PER_SAMPLE = 258,
    TAG_COMPRESSION = 259,
    TAG_PHOTOMETRIC = 262,
    TAG_SAMPLES_PER_PIXEL = 277,
    TAG_X_RESOLUTION = 282,
    TAG_Y_RESOLUTION = 283,
    TAG_WINDOW = 1690,
    TAG_BACK_SIDE = 1791,
};

inline constexpr std::int32_t COMPRESSION_NONE = 1;
inline constexpr std::int32_t COMPRESSION_JPEG = 6;
inline constexpr std::int32_t PHOTOMETRIC_WHITE_IS_ZERO = 0;
inline constexpr std::int32_t PHOTOMETRIC_BLACK_IS_ZERO = 1;
inline constexpr std::int32_t PHOTOMETRIC_RGB = 2;

// One tag setting the driver passed to the host: a long (801), a text (800) or a rational (802).
struct TagValue {
    std::uint32_t wTag = 0;
    std::uint32_t dwMessage = 0;
    std::int32_t lValue = 0;       // the long, or the rational's numerator
    std::int32_t lDenominator = 1; // rationals only
    std::string text;              // texts only
};

struct PageTags {
    std::vector<TagValue> values; // in the order they came; a later value of a tag wins

    const TagValue* Find(std::uint32_t wTag) const;
    std::int32_t Long(std::uint32_t wTag, std::int32_t lMissing = 0) const;
    // A long or a rational as a number.
    double Number(std::uint32_t wTag, double dMissing = 0) const;
};

// What a page's tags say about its bytes.
struct PageLayout {
    std::uint32_t dwWidth = 0, dwLength = 0;
    std::uint32_t dwSamples = 1, dwBits = 1;
    std::int32_t lPhotometric = PHOTOMETRIC_BLACK_IS_ZERO;
    std::int32_t lCompression = COMPRESSION_NONE;
    double dDpiX = 0, dDpiY = 0;
    bool bBack = false;

    // Bytes of one line (whole bytes, no padding) and of the page; both 0 for compressed pages.
    std::uint64_t LineBytes() const;
    std::uint64_t PageBytes() const;
};
PageLayout LayoutOf(const PageTags& tags);

// Receives the pages of a scan. A thrown code ends the batch: the scan is ended on the driver and the code
// thrown on to the caller of Scan.
class ScanSink {
public:
    virtual ~ScanSink() = default;
    // A window started; all of its tags are in.
    virtual void PageBegin(int iPage, const PageTags& tags) = 0;
    // Where the next data call of cbCall bytes writes; null for the loop's own buffer. A sink that keeps the
    // bytes in place spares a copy.
    virtual std::uint8_t* DataBuffer(std::size_t cbCall) {
        (void)cbCall;
        return nullptr;
    }
    // pData is where the call wrote, DataBuffer's answer or the loop's buffer.
    virtual void PageData(const std::uint8_t* pData, std::size_t cbData) = 0;
    // bComplete false: an error cut the page short, its bytes are no whole image.
    virtual void PageEnd(bool bComplete) = 0;
    // After each data call; cbExpected is 0 when the page's size is not known ahead (a JPEG stream).
    virtual void Progress(int iPage, std::uint64_t cbDone, std::uint64_t cbExpected) {
        (void)iPage, (void)cbDone, (void)cbExpected;
    }
};

struct ScanOptions {
    int iMaxPages = 0;                // 0: every page the driver gives
    std::uint16_t wCallBytes = 32768; // bytes asked for by each data call
    // Before each page after the first, ask whether the feeder holds one (KEL_DRV_STACK); an empty feeder
    // ends the batch. For a source that falls back to the flatbed, which never runs out of pages.
    bool bUntilFeederEmpty = false;
};

struct ScanResult {
    int iPages = 0; // pages whose window ended normally
    std::uint64_t cbBytes = 0;
    // 0 when the batch ended with a no-page answer after a page or at the page limit; else the driver's
    // answer that ended it (a no-page before any page included) and the message it answered.
    KelResult result = 0;
    std::uint32_t dwMessage = 0;
};

// Scans one batch from a driver that was started and chained to the host, then ends the stack (a scan
// still running ahead is cleared first). The host's observer is taken for the duration.
ScanResult Scan(Host& host, ScanSink& sink, const ScanOptions& options = {});

} // namespace zent
