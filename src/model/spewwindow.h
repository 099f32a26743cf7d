// The scan window's map: one row per field of the record (its setting, its engine tag, whether it is an
// array by window, its kind) and, for each exchange, the order in which it walks the rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

class SDKTagBaseC;
class sdkspewC;

// The record's fields, in the order of the rows.
enum class KelWindowField : std::uint8_t {
    kBitsPerPixel,
    kResolution,
    kScanType,
    kScanAhead,
    kScanAheadPages,
    kXPosition,
    kYPosition,
    kWidth,
    kLength,
    kScanOrientation,
    kDataOrientation,
    kBrightness,
    kContrast,
    kDetectPageType,
    kDetectPageSize,
    kDeskew,
    kPageSize,
    kDoubleFeed,
    kDoubleFeedSensitivity,
    kColorDropout,
    kWindow,
    kFrontWindows,
    kSamplesPerPixel,
    kBitsPerSample,
    kThreshold,
    kHoleRemoval,
    kImageMerge,
    kBlankSensitivity,
    kBlankDetection,
    kAutoRotation,
    kRotation,
    kEdgeFill,
    kTextEnhancement,
    kBackgroundRemoval,
    kLeftMargin,
    kRightMargin,
    kTopMargin,
    kBottomMargin,
    kCustomWidth,
    kCustomLength,
    kCount,
    kNone = kCount,
};

enum class KelWindowKind : std::uint8_t {
    kLong,     // one number
    kRational, // numerator and denominator; the setting receives it reduced
    // The whole part of a rational setting, sent as n/1. The read-back writes the engine's value into the
    // setting and into `pAlso` on both sides, and leaves the field as built.
    kWhole,
    kText, // the page size: terminated, cut to 255 characters, the rest zero
    // SamplesPerPixel x BitsPerSample of the window. The read-back writes the engine's value into the
    // setting, and the two it is made of on both sides.
    kBitsPerPixel,
    kWindowNumber, // the window setting's own value, not its value at a window
};

// The setting of a row, in the driver object.
using KelWindowSetting = SDKTagBaseC& (*)(sdkspewC&);

struct KelWindowRow {
    KelWindowField eField;
    const char* pszName;
    std::size_t uOffset;       // the field, or its array of three by window
    KelWindowSetting pSetting; // fills the field and receives it back; none: built as 0
    std::int32_t lEngineTag;   // 0: no tag toward the engine
    bool bPerWindow;
    KelWindowKind eKind = KelWindowKind::kLong;
    std::size_t uDenominator = 0;                   // a rational's denominator field (or their array)
    KelWindowSetting pAlso = nullptr;               // receives the same value from the read-back
    KelWindowField eCopyOf = KelWindowField::kNone; // the read-back fills it from that field instead
    const char* pszOneWay = nullptr;                // why it is not both sent and read back; null: it is
};

// Which windows a step runs for. Consecutive steps of one per-window kind run as a group, window after
// window; toward and from the engine, each window's group starts by selecting the window.
enum class KelWindows : std::uint8_t {
    kOnce,
    kInUse,     // windows 1..count: 2 when the driver scans two windows, else 1
    kBoth,      // windows 1 and 2 whatever the count
    kDelivered, // index 0: the side being delivered
};

// What a read-back step moves: the engine's value into the field, the field into the settings, or both in
// one go.
enum class KelReadBack : std::uint8_t { kAsk, kKeep, kAskAndKeep };

struct KelWindowStep {
    KelWindowField eField;
    KelWindows eWindows = KelWindows::kOnce;
    KelReadBack eRead = KelReadBack::kAskAndKeep; // the read-back's alone
};

struct KelWindowMap {
    std::span<const KelWindowRow> rows;       // indexed by field
    std::span<const KelWindowStep> build;     // the settings into the record
    std::span<const KelWindowStep> send;      // the record to the engine
    std::span<const KelWindowStep> readBack;  // after the engine's dialog: the engine into the record and the
                                              // settings
    std::span<const KelWindowStep> delivered; // the translator's read of the side being delivered
};

const KelWindowMap& KelScanWindowMap();

// The map's faults, one line each naming the field; empty when it holds together: every field built is
// sent and read back or says why not, every step fits its row, a kept value was asked for first.
std::string VerifyScanWindowMap(const KelWindowMap& map);
