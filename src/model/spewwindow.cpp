// The scan window's map and its walks: the build from the settings, the send to the engine, the read-back
// after the engine's dialog, and the translator's read of the side being delivered.
#include "model/spewwindow.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "base/sdkprint.h"
#include "engine/corvocmd.h"
#include "engine/engineapi.h"
#include "model/sdkspew.h"

namespace {

using F = KelWindowField;
using K = KelWindowKind;
using W = KelWindows;
using R = KelReadBack;

// The stringized field name is taken from its second character on, so kWidth gives the name Width
// that the map's check prints. Everything after the field is passed through in the order of
// KelWindowRow's members, so arguments left off at the end keep that type's defaults.
#define KEL_ROW(Field, ...)                                                                                  \
    { F::Field, #Field + 1, __VA_ARGS__ }
#define AT(Member) offsetof(ScanWindow, Member)
// The unary plus turns the captureless lambda into a plain function pointer, which a constexpr row
// can hold. The setting is looked up in the driver given at the call, so one constant table serves
// every driver object.
#define S(Name) (+[](sdkspewC& d) -> SDKTagBaseC& { return d.m_##Name; })

// One row per field: field, offset, setting, engine tag, per window, kind, then where they apply a
// rational's denominator, a second setting of the read-back, the field it copies, why it goes one way.
constexpr KelWindowRow kRows[] = {
    KEL_ROW(kBitsPerPixel, AT(alBitsPerPixel), S(ScanBitsPerPixel), keltag::ScanBitsPerPixel, true,
            K::kBitsPerPixel),
    KEL_ROW(kResolution, AT(alResolution), S(XResolution), keltag::XResolution, true, K::kWhole, 0,
            S(YResolution)),
    KEL_ROW(kScanType, AT(lScanType), S(ScanType), keltag::ScanType, false),
    KEL_ROW(kScanAhead, AT(lScanAhead), S(ScanAhead), 0, false, K::kLong, 0, nullptr, F::kNone,
            "the translator's start reads it for the pages it asks for"),
    KEL_ROW(kScanAheadPages, AT(lScanAheadPages), S(ScanAheadMaxPages), 0, false, K::kLong, 0, nullptr,
            F::kNone, "the translator's start reads it for the pages it asks for"),
    KEL_ROW(kXPosition, AT(lXPosition), S(XPosition), keltag::XPosition, false),
    KEL_ROW(kYPosition, AT(lYPosition), S(YPosition), keltag::YPosition, false),
    KEL_ROW(kWidth, AT(lWidth), S(ImageWidth), keltag::ImageWidth, false),
    KEL_ROW(kLength, AT(lLength), S(ImageLength), keltag::ImageLength, false),
    KEL_ROW(kScanOrientation, AT(lScanOrientation), S(ScanOrientation), keltag::ScanOrientation, false),
    KEL_ROW(kDataOrientation, AT(lDataOrientation), S(DataOrientation), 0, false, K::kLong, 0, nullptr,
            F::kScanOrientation, "only the read-back writes it, as a copy of the scan orientation"),
    KEL_ROW(kBrightness, AT(alBrightness), S(Brightness), keltag::Brightness, true),
    KEL_ROW(kContrast, AT(alContrast), S(Contrast), keltag::Contrast, true),
    KEL_ROW(kDetectPageType, AT(lDetectPageType), S(DetectPageType), keltag::DetectPageType, false),
    KEL_ROW(kDetectPageSize, AT(lDetectPageSize), S(DetectPageSize), keltag::DetectPageSize, false),
    KEL_ROW(kDeskew, AT(lDeskew), S(CustomDeskew), keltag::CustomDeskew, false),
    KEL_ROW(kPageSize, AT(szPageSize), S(PageSize), keltag::PageSize, false, K::kText),
    KEL_ROW(kDoubleFeed, AT(lDoubleFeed), S(DoubleFeedDetection), keltag::DoubleFeedDetection, false),
    KEL_ROW(kDoubleFeedSensitivity, AT(lDoubleFeedSensitivity), S(DoubleFeedDetectionSensitivity),
            keltag::DoubleFeedDetectionSensitivity, false),
    KEL_ROW(kColorDropout, AT(alColorDropout), S(ColorDropout), keltag::ColorDropout, true),
    KEL_ROW(kWindow, AT(lWindow), S(Window), keltag::Window, false, K::kWindowNumber, 0, nullptr, F::kNone,
            "each window's group selects the engine's window; GetWindow names the side delivered"),
    KEL_ROW(kFrontWindows, AT(lFrontWindows), S(WindowCountFront), keltag::WindowCountFront, false, K::kLong,
            0, S(WindowCountBack)),
    KEL_ROW(kSamplesPerPixel, AT(lSamplesPerPixel), nullptr, keltag::SamplesPerPixel, false, K::kLong, 0,
            nullptr, F::kNone, "0 from the build; GetWindow fills in the delivered side's"),
    KEL_ROW(kBitsPerSample, AT(lBitsPerSample), nullptr, keltag::BitsPerSample, false, K::kLong, 0, nullptr,
            F::kNone, "0 from the build; GetWindow fills in the delivered side's"),
    KEL_ROW(kThreshold, AT(alThreshold), S(Threshold), keltag::Threshold, true),
    KEL_ROW(kHoleRemoval, AT(lHoleRemoval), S(HoleRemoval), keltag::HoleRemoval, false),
    KEL_ROW(kImageMerge, AT(lImageMerge), S(ImageMerge), keltag::ImageMerge, false),
    KEL_ROW(kBlankSensitivity, AT(lBlankSensitivity), S(BlankSensitivity), keltag::BlankSensitivity, false),
    KEL_ROW(kBlankDetection, AT(lBlankDetection), S(BlankDetection), keltag::BlankDetection, false),
    KEL_ROW(kAutoRotation, AT(lAutoRotation), S(AutoRotation), keltag::AutoRotation, false),
    KEL_ROW(kRotation, AT(lRotation), S(Rotation), keltag::Rotation, false),
    KEL_ROW(kEdgeFill, AT(alEdgeFill), S(EdgeFill), keltag::EdgeFill, true),
    KEL_ROW(kTextEnhancement, AT(alTextEnhancement), S(TextEnhance), keltag::TextEnhance, true),
    KEL_ROW(kBackgroundRemoval, AT(alBackgroundRemoval), S(DropoutBackground), keltag::DropoutBackground,
            true),
    KEL_ROW(kLeftMargin, AT(alLeftNumerator), S(EdgeFillLeftT), keltag::EdgeFillLeftT, true, K::kRational,
            AT(alLeftDenominator)),
    KEL_ROW(kRightMargin, AT(alRightNumerator), S(EdgeFillRightT), keltag::EdgeFillRightT, true, K::kRational,
            AT(alRightDenominator)),
    KEL_ROW(kTopMargin, AT(alTopNumerator), S(EdgeFillTopT), keltag::EdgeFillTopT, true, K::kRational,
            AT(alTopDenominator)),
    KEL_ROW(kBottomMargin, AT(alBottomNumerator), S(EdgeFillBottomT), keltag::EdgeFillBottomT, true,
            K::kRational, AT(alBottomDenominator)),
    KEL_ROW(kCustomWidth, AT(lCustomWidthNumerator), S(CustomPageSizeWidthInch),
            keltag::CustomPageSizeWidthInch, false, K::kRational, AT(lCustomWidthDenominator)),
    KEL_ROW(kCustomLength, AT(lCustomLengthNumerator), S(CustomPageSizeLengthInch),
            keltag::CustomPageSizeLengthInch, false, K::kRational, AT(lCustomLengthDenominator)),
};
// RowOf uses a field's number as its index into this table, so a field added to the enumeration
// needs its row here. The count alone does not prove the order; VerifyScanWindowMap compares each
// row's field with its position.
static_assert(std::size(kRows) == static_cast<std::size_t>(F::kCount));

// Steps: once, for the windows in use, for both windows; the read-back's asks and keeps of single fields;
// the side being delivered.
constexpr KelWindowStep Once(F eField) { return {eField}; }
// Neighbouring steps with the same window mark form one group in Walk. A step of another mark put
// between them splits the group, and the windows are then gone through and selected a second time.
constexpr KelWindowStep InUse(F eField) { return {eField, W::kInUse}; }
// Such a step runs for windows 1 and 2 whatever number of windows the caller passes to Walk.
constexpr KelWindowStep Both(F eField) { return {eField, W::kBoth}; }
// Moves the value from the engine into the record and leaves the setting alone; a later Keep of
// the same field finishes the job.
constexpr KelWindowStep Ask(F eField) { return {eField, W::kOnce, R::kAsk}; }
// Moves the value from the record into the setting without asking the engine. The record must
// already hold the engine's answer, so an Ask of the field, or of the field it copies, has to come
// earlier in the order.
constexpr KelWindowStep Keep(F eField) { return {eField, W::kOnce, R::kKeep}; }
// Runs once at index 0 of a per-window array, the entry that belongs to the side being delivered;
// indexes 1 and 2 belong to the windows.
constexpr KelWindowStep Delivered(F eField) { return {eField, W::kDelivered}; }

// The settings into the record: the bits per pixel of both windows, the rest of the per-window fields for
// the windows in use.
constexpr KelWindowStep kBuild[] = {
    Both(F::kBitsPerPixel),
    InUse(F::kResolution),
    InUse(F::kBrightness),
    InUse(F::kContrast),
    InUse(F::kColorDropout),
    InUse(F::kThreshold),
    InUse(F::kEdgeFill),
    InUse(F::kTextEnhancement),
    InUse(F::kBackgroundRemoval),
    InUse(F::kLeftMargin),
    InUse(F::kRightMargin),
    InUse(F::kTopMargin),
    InUse(F::kBottomMargin),
    Once(F::kScanType),
    Once(F::kScanAhead),
    Once(F::kScanAheadPages),
    Once(F::kXPosition),
    Once(F::kYPosition),
    Once(F::kWidth),
    Once(F::kLength),
    Once(F::kScanOrientation),
    Once(F::kDetectPageType),
    Once(F::kDetectPageSize),
    Once(F::kDeskew),
    Once(F::kPageSize),
    Once(F::kDoubleFeed),
    Once(F::kDoubleFeedSensitivity),
    Once(F::kWindow),
    Once(F::kFrontWindows),
    Once(F::kSamplesPerPixel),
    Once(F::kBitsPerSample),
    Once(F::kHoleRemoval),
    Once(F::kImageMerge),
    Once(F::kBlankSensitivity),
    Once(F::kBlankDetection),
    Once(F::kAutoRotation),
    Once(F::kRotation),
    Once(F::kCustomWidth),
    Once(F::kCustomLength),
};

// The record to the engine, in the engine's order: the page before what depends on it, both windows always
// (the resolution before the area in pixels, the colour type before what it enables), rotation before
// automatic rotation.
constexpr KelWindowStep kSend[] = {
    Once(F::kScanType),
    Once(F::kPageSize),
    Once(F::kScanOrientation),
    Once(F::kDetectPageSize),
    Once(F::kDeskew),
    Once(F::kDoubleFeed),
    Once(F::kDoubleFeedSensitivity),
    Once(F::kFrontWindows),
    Both(F::kBitsPerPixel),
    Both(F::kResolution),
    Both(F::kBrightness),
    Both(F::kContrast),
    Both(F::kThreshold),
    Both(F::kEdgeFill),
    Both(F::kTextEnhancement),
    Both(F::kBackgroundRemoval),
    Both(F::kColorDropout),
    Both(F::kLeftMargin),
    Both(F::kRightMargin),
    Both(F::kTopMargin),
    Both(F::kBottomMargin),
    Once(F::kYPosition),
    Once(F::kWidth),
    Once(F::kLength),
    Once(F::kXPosition),
    Once(F::kDetectPageType),
    Once(F::kHoleRemoval),
    Once(F::kImageMerge),
    Once(F::kBlankDetection),
    Once(F::kBlankSensitivity),
    Once(F::kRotation),
    Once(F::kAutoRotation),
    Once(F::kCustomLength),
    Once(F::kCustomWidth),
};

// After the engine's dialog: the single fields from the engine, then each window in use, then the page and
// its custom size, then the single fields into their settings.
constexpr KelWindowStep kReadBack[] = {
    Ask(F::kScanType),
    Ask(F::kYPosition),
    Ask(F::kWidth),
    Ask(F::kLength),
    Ask(F::kXPosition),
    Ask(F::kDetectPageType),
    Ask(F::kDetectPageSize),
    Ask(F::kPageSize),
    Ask(F::kScanOrientation),
    Ask(F::kDeskew),
    Ask(F::kDoubleFeed),
    Ask(F::kDoubleFeedSensitivity),
    Ask(F::kFrontWindows),
    Ask(F::kHoleRemoval),
    Ask(F::kImageMerge),
    Ask(F::kBlankSensitivity),
    Ask(F::kBlankDetection),
    Ask(F::kAutoRotation),
    Ask(F::kRotation),
    InUse(F::kResolution),
    InUse(F::kBitsPerPixel),
    InUse(F::kBrightness),
    InUse(F::kContrast),
    InUse(F::kThreshold),
    InUse(F::kEdgeFill),
    InUse(F::kTextEnhancement),
    InUse(F::kBackgroundRemoval),
    InUse(F::kColorDropout),
    InUse(F::kLeftMargin),
    InUse(F::kRightMargin),
    InUse(F::kTopMargin),
    InUse(F::kBottomMargin),
    Keep(F::kPageSize),
    Once(F::kCustomLength),
    Once(F::kCustomWidth),
    Keep(F::kScanType),
    Keep(F::kScanOrientation),
    Keep(F::kDataOrientation),
    Keep(F::kXPosition),
    Keep(F::kYPosition),
    Keep(F::kWidth),
    Keep(F::kLength),
    Keep(F::kDetectPageType),
    Keep(F::kDetectPageSize),
    Keep(F::kDeskew),
    Keep(F::kDoubleFeed),
    Keep(F::kDoubleFeedSensitivity),
    Keep(F::kFrontWindows),
    Keep(F::kHoleRemoval),
    Keep(F::kImageMerge),
    Keep(F::kBlankSensitivity),
    Keep(F::kBlankDetection),
    Keep(F::kAutoRotation),
    Keep(F::kRotation),
};

// GetWindow: what the page's tags are made of, for the side being delivered.
constexpr KelWindowStep kDelivered[] = {
    Once(F::kWidth),           Once(F::kLength),        Once(F::kSamplesPerPixel),
    Delivered(F::kResolution), Once(F::kBitsPerSample), Once(F::kWindow),
};

#undef KEL_ROW
#undef AT
#undef S

// The initializers follow the order of KelWindowMap's members. Four of them are lists of the same
// step type, so two that changed places would still compile and only the map's check could notice.
constexpr KelWindowMap kMap = {kRows, kBuild, kSend, kReadBack, kDelivered};

// There is no bounds check, so the caller must hold a real field; KeepField rules out kNone before
// it looks up a copy's source.
const KelWindowRow& RowOf(F eField) { return kRows[static_cast<std::size_t>(eField)]; }

// The size of the whole array in bytes, used to clear it and to bound the search for its end. How
// much text is copied in is limited separately by KEL_SCAN_WINDOW_PAGE_SIZE_CHARS.
constexpr std::size_t kTextBytes = sizeof(ScanWindow{}.szPageSize);

// The field at index i of its array (0 for a single field).
std::int32_t* At(ScanWindow& w, std::size_t uOffset, int i) {
    // The offset counts bytes and the index counts 32-bit values: offset 40 with index 2 is byte
    // 48. The offset must therefore be a multiple of 4 and the array must reach as far as the
    // index, which VerifyScanWindowMap checks for the rows.
    return reinterpret_cast<std::int32_t*>(reinterpret_cast<char*>(&w) + uOffset) + i;
}
const std::int32_t* At(const ScanWindow& w, std::size_t uOffset, int i) {
    return reinterpret_cast<const std::int32_t*>(reinterpret_cast<const char*>(&w) + uOffset) + i;
}

// Runs each step of the order; the per-window groups window after window, each started by select.
template <class Select, class Step>
void Walk(std::span<const KelWindowStep> order, int iInUse, Select select, Step step) {
    // In kBuild the bits per pixel form a group of one, run for windows 1 and 2. The twelve kInUse
    // steps after it form the next group: all twelve for window 1, then, with two windows in use,
    // all twelve for window 2. The single fields follow one by one.
    for (std::size_t k = 0; k < order.size();) {
        const W eWindows = order[k].eWindows;
        // Both kinds run once at index 0, with no select before them. For a single field that is
        // its only entry, for a per-window field the entry of the delivered side.
        if (eWindows == W::kOnce || eWindows == W::kDelivered) {
            step(order[k], 0);
            ++k;
            continue;
        }
        // Finds the end of the run of steps with the same window mark; end is one past its last
        // step.
        std::size_t end = k;
        while (end < order.size() && order[end].eWindows == eWindows)
            ++end;
        const int iLast = eWindows == W::kBoth ? 2 : iInUse;
        for (int i = 1; i <= iLast; ++i) {
            // The engine's tags carry no window number of their own, so the window has to be
            // chosen before the first step of its group; a step run earlier would reach the window
            // selected before.
            select(i);
            for (std::size_t j = k; j < end; ++j)
                step(order[j], i);
        }
        // Continues after the whole group, whose steps have all run for each of its windows.
        k = end;
    }
}

// Refusals met by the calling thread's Guarded steps.
thread_local int t_iRefusals = 0;

// A tag that refuses a value read back from the engine keeps its own; the rest of the record still goes.
template <class Fn> void Guarded(const char* pszWhat, Fn step) {
    // No exception of the step gets past this point, so Walk goes on with the next field. Integers
    // are caught apart from the rest because the tags' error codes are thrown as int and can be
    // logged.
    try {
        step();
    } catch (int iCode) {
        // BuildScanWindow compares this count before and after its walk to learn whether a setting
        // refused.
        ++t_iRefusals;
        LogPrintfDefault("scan window: %s refused (%d)\n", pszWhat, iCode);
    } catch (...) {
        ++t_iRefusals;
        LogPrintfDefault("scan window: %s failed\n", pszWhat);
    }
}

// The cast is unchecked: a row's kind must match the class of its setting. A rational setting in a
// kLong row would compile and be used as the wrong type.
SDKTagLongC& AsLong(SDKTagBaseC& tag) { return static_cast<SDKTagLongC&>(tag); }
SDKTagRatC& AsRat(SDKTagBaseC& tag) { return static_cast<SDKTagRatC&>(tag); }

// The index a step reads or writes a setting at: a per-window field's window (or side); a single field is
// read at window 1 and written at every index.
constexpr int kEveryIndex = std::numeric_limits<int>::min();
// Single fields arrive from Walk with index 0, yet their settings are read at 1, so the walk's
// index can't be used directly.
int ReadIndex(const KelWindowRow& row, int i) { return row.bPerWindow ? i : 1; }
// A single field's value has to be the same whichever window the setting is later asked for, hence
// the write to every index.
int WriteIndex(const KelWindowRow& row, int i) { return row.bPerWindow ? i : kEveryIndex; }

// The marker for every index is the smallest int, so it can't be mistaken for a window number or
// its negative, such as 2 or -2.
template <class Tag> SDKTagCellC CellAt(Tag& tag, int iIndex) {
    return iIndex == kEveryIndex ? tag.CellAll() : tag.Cell(iIndex);
}

// The field is assigned only once GetLong has returned. After a refusal it keeps what the caller
// had there, the record's earlier value or a local's starting value.
void ReadLong(SDKTagLongC& tag, int iIndex, std::int32_t& lField) {
    Guarded(tag.GetName(), [&] { lField = CellAt(tag, iIndex).GetLong(); });
}

// The rational is fetched whole before either part is assigned, so a refused read leaves the old
// numerator with its old denominator.
void ReadRat(SDKTagRatC& tag, int iIndex, std::int32_t& lNumerator, std::int32_t& lDenominator) {
    Guarded(tag.GetName(), [&] {
        const SDKRatC r = CellAt(tag, iIndex).GetRational();
        lNumerator = r.Numerator();
        lDenominator = r.Denominator();
    });
}

void WriteLong(SDKTagLongC& tag, int iIndex, std::int32_t lValue) {
    Guarded(tag.GetName(), [&] { CellAt(tag, iIndex).SetLong(lValue); });
}

// The pair is made into an SDKRatC inside the guard, so an exception from that step also counts as
// a refusal. The setting gets the numerator and denominator that the object gives back, not the
// raw arguments.
void WriteRat(SDKTagRatC& tag, int iIndex, std::int32_t n, std::int32_t d) {
    Guarded(tag.GetName(), [&] {
        const SDKRatC r(n, d);
        CellAt(tag, iIndex).SetRational(r.Numerator(), r.Denominator());
    });
}

// The tag lives on the stack for the length of the call, and an error is handed to the caller
// through lErr; the walk itself goes on.
void SendLong(CKelScannerInterface& engine, std::int32_t lTag, std::int32_t lValue, std::int32_t& lErr) {
    KelTagLong tag(lTag, 0, lValue);
    engine.SetTag(&tag, lErr);
}

void SendRat(CKelScannerInterface& engine, std::int32_t lTag, std::int32_t n, std::int32_t d,
             std::int32_t& lErr) {
    KelTagRat tag(lTag, 0, n, d);
    engine.SetTag(&tag, lErr);
}

// ---- The settings into the record ----

void BuildField(sdkspewC& d, const KelWindowRow& row, int i, ScanWindow& w) {
    std::int32_t* p = At(w, row.uOffset, i);
    // Samples per pixel and bits per sample have no setting in their rows. Clearing them matters
    // because PostPageTags reads the delivered side into the same record, so it can still hold the
    // numbers of an earlier page when the next batch is built.
    if (!row.pSetting) {
        *p = 0;
        return;
    }
    SDKTagBaseC& setting = row.pSetting(d);
    switch (row.eKind) {
    case K::kLong:
        // A refusal leaves the record's earlier value in place, and BuildScanWindow then returns
        // false.
        ReadLong(AsLong(setting), ReadIndex(row, i), *p);
        return;
    case K::kWindowNumber:
        // Read with GetLong(0) and not through a cell, the same call BuildBatchScanWindow makes
        // when it compares the setting with the kept window. The two must stay alike, or a kept
        // window would be judged by a different value.
        Guarded(setting.GetName(), [&] { *p = setting.GetLong(0); });
        return;
    case K::kRational:
        ReadRat(AsRat(setting), ReadIndex(row, i), *p, *At(w, row.uDenominator, i));
        return;
    // The record has room for a whole number only, so the fraction is cut off: 300/1 gives 300 and
    // 601/2 gives 300 too. A zero denominator gives 0, and so does a refused read, because n
    // starts at 0; unlike kLong, the earlier value is not kept.
    case K::kWhole: {
        std::int32_t n = 0, den = 1;
        ReadRat(AsRat(setting), ReadIndex(row, i), n, den);
        *p = den ? n / den : 0;
        return;
    }
    case K::kText: {
        char* pszText = reinterpret_cast<char*>(p);
        // Cleared before the read, so nothing of an earlier, longer name remains when the setting
        // refuses, gives null or has a shorter text.
        std::memset(pszText, 0, kTextBytes);
        Guarded(setting.GetName(), [&] {
            const char* pszSetting = setting.GetAscii();
            if (pszSetting) std::strncpy(pszText, pszSetting, KEL_SCAN_WINDOW_PAGE_SIZE_CHARS);
        });
        return;
    }
    // The value is the product of two other settings at the same window: 3 samples of 8 bits give
    // 24, 1 of 8 gives 8, 1 of 1 gives 1. The row's own setting is not the source here; KeepField
    // writes it. If either read is refused, its factor stays 0 and so does the product.
    case K::kBitsPerPixel: {
        std::int32_t lSamples = 0, lBits = 0;
        ReadLong(d.m_SamplesPerPixel, i, lSamples);
        ReadLong(d.m_BitsPerSample, i, lBits);
        *p = lSamples * lBits;
        return;
    }
    }
}

// ---- The record to the engine ----

void SendField(CKelScannerInterface& engine, const KelWindowRow& row, int i, const ScanWindow& w,
               std::int32_t& lErr) {
    // Read for every kind, but for kText these are just the first four bytes of the name and the
    // case below goes back to the array.
    const std::int32_t v = *At(w, row.uOffset, i);
    switch (row.eKind) {
    case K::kWhole:
        // The engine's tag is a rational while the record holds a whole number, so 300 is sent as
        // 300/1.
        SendRat(engine, row.lEngineTag, v, 1, lErr);
        return;
    case K::kRational:
        SendRat(engine, row.lEngineTag, v, *At(w, row.uDenominator, i), lErr);
        return;
    case K::kText: {
        const char* pszText = reinterpret_cast<const char*>(At(w, row.uOffset, 0));
        // The length is bounded by the array, because a name that fills it need not end in a zero.
        KelTagAscii text(row.lEngineTag, 0, pszText, strnlen(pszText, kTextBytes));
        engine.SetTag(&text, lErr);
        return;
    }
    // These kinds differ in where the build gets the value, not in how it is sent: each is one
    // plain number in the record.
    case K::kLong:
    case K::kBitsPerPixel:
    case K::kWindowNumber:
        SendLong(engine, row.lEngineTag, v, lErr);
        return;
    }
}

// ---- The engine into the record and the settings ----

void AskField(CKelScannerInterface& engine, const KelWindowRow& row, int i, ScanWindow& w,
              std::int32_t& lErr) {
    std::int32_t* p = At(w, row.uOffset, i);
    switch (row.eKind) {
    case K::kText: {
        KelTagAscii text(row.lEngineTag, 0);
        engine.GetTag(&text, lErr);
        char* pszText = reinterpret_cast<char*>(p);
        // The whole array is cleared first, since the copy brings over no more than the answer's
        // own bytes; the rest then reads as zeros and a shorter name ends properly.
        std::memset(pszText, 0, kTextBytes);
        std::memcpy(pszText, text.GetBytes(), std::min(text.GetLength(), KEL_SCAN_WINDOW_PAGE_SIZE_CHARS));
        return;
    }
    case K::kRational:
    case K::kWhole: {
        KelTagRat rat(row.lEngineTag, 0);
        engine.GetTag(&rat, lErr);
        *p = rat.GetValue().lNumerator;
        // A kWhole row has no denominator and its uDenominator is 0. Without this test the write
        // would land at the start of the record, on another field.
        if (row.eKind == K::kRational) *At(w, row.uDenominator, i) = rat.GetValue().lDenominator;
        return;
    }
    case K::kLong:
    case K::kBitsPerPixel:
    case K::kWindowNumber: {
        KelTagLong value(row.lEngineTag, 0);
        // The answer is taken when the call reports success or lErr is 0. Otherwise the field
        // keeps its earlier value, and that is what a following keep writes to the setting.
        if (engine.GetTag(&value, lErr) || lErr == 0) *p = value.GetValue();
        return;
    }
    }
}

void KeepField(sdkspewC& d, const KelWindowRow& row, int i, ScanWindow& w) {
    std::int32_t* p = At(w, row.uOffset, i);
    // The data orientation is filled here from the scan orientation in the record, not from the
    // engine. It is right only after the scan orientation has been asked, which kReadBack does
    // near its start.
    if (row.eCopyOf != F::kNone) *p = *At(w, RowOf(row.eCopyOf).uOffset, i);
    SDKTagBaseC& setting = row.pSetting(d);
    switch (row.eKind) {
    case K::kText:
        Guarded(setting.GetName(), [&] { setting.SetAscii(reinterpret_cast<const char*>(p)); });
        return;
    case K::kRational:
        WriteRat(AsRat(setting), WriteIndex(row, i), *p, *At(w, row.uDenominator, i));
        return;
    case K::kBitsPerPixel: {
        // The reverse of the product in BuildField: 24 becomes 3 samples of 8 bits, 8 becomes 1 of
        // 8, and any other value becomes 1 of 1. A new depth has to be added here and must
        // multiply back to the same number in the next build.
        WriteLong(AsLong(setting), i, *p);
        const std::int32_t lBits = *p == 8 || *p == 24 ? 8 : 1;
        const std::int32_t lSamples = *p == 24 ? 3 : 1;
        // A negative window number stands for a back side, as in PostPageTags. Both signs get the
        // same values, so front and back of one window don't disagree.
        for (int iSide : {i, -i}) {
            WriteLong(d.m_BitsPerSample, iSide, lBits);
            WriteLong(d.m_SamplesPerPixel, iSide, lSamples);
        }
        return;
    }
    case K::kLong:
        WriteLong(AsLong(setting), WriteIndex(row, i), *p);
        // The front window count is written to the back count as well, so both settings take the
        // engine's one number.
        if (row.pAlso) WriteLong(AsLong(row.pAlso(d)), WriteIndex(row, i), *p);
        return;
    case K::kWhole:        // asked and kept in one step: AskAndKeepWhole
    case K::kWindowNumber: // never kept
        return;
    }
}

// The engine's whole value goes into the settings on both sides; the field keeps what the build put there.
void AskAndKeepWhole(sdkspewC& d, CKelScannerInterface& engine, const KelWindowRow& row, int i,
                     std::int32_t& lErr) {
    // Takes the numerator as the whole value and writes it over 1. For window 1, an answer of
    // 300/1 sets the X and the Y resolution to 300/1 at indexes 1 and -1. The record is not passed
    // in, so a caller that needs the new value there must build it again.
    KelTagRat rat(row.lEngineTag, 0);
    engine.GetTag(&rat, lErr);
    const std::int32_t n = rat.GetValue().lNumerator;
    for (int iSide : {i, -i}) {
        WriteRat(AsRat(row.pSetting(d)), iSide, n, 1);
        if (row.pAlso) WriteRat(AsRat(row.pAlso(d)), iSide, n, 1);
    }
}

// ---- The map's check ----

struct Seen {
    // Counts per field across the orders. The checks use the value before the increment, so the
    // second step of a field is the one that reports it.
    int iBuilt = 0, iSent = 0, iAsked = 0, iKept = 0, iDelivered = 0;
};

} // namespace

// Gives other code the very map the rows and orders above make up, for instance to hand it to
// VerifyScanWindowMap.
const KelWindowMap& KelScanWindowMap() { return kMap; }

// Returns one line per fault and an empty string when the map keeps its rules. It judges the map
// it is given, while the walks use the constants of this unit, so a changed copy can be checked
// without touching a scan.
std::string VerifyScanWindowMap(const KelWindowMap& map) {
    std::string faults;
    const std::size_t nRows = map.rows.size();
    auto fault = [&](F eField, const std::string& what) {
        // A step may carry a field number beyond the rows, so the number is tested before it is
        // used to fetch a name.
        const std::size_t uRow = static_cast<std::size_t>(eField);
        faults += std::string("field ") + (uRow < nRows ? map.rows[uRow].pszName : "(unknown)") + ": " +
                  what + "\n";
    };
    if (nRows != static_cast<std::size_t>(F::kCount)) faults += "the rows are not one per field\n";
    for (std::size_t u = 0; u < nRows; ++u) {
        const KelWindowRow& row = map.rows[u];
        // The other tests of such a row would be reported under the wrong name, so they are
        // skipped.
        if (static_cast<std::size_t>(row.eField) != u) {
            fault(static_cast<F>(u), "its row is out of place");
            continue;
        }
        // A per-window field takes three 32-bit values, 12 bytes: index 0 for the delivered side,
        // 1 and 2 for the windows. A single number takes 4, and a text its whole array.
        const std::size_t cb = row.eKind == K::kText ? kTextBytes : row.bPerWindow ? 12 : 4;
        if (row.uOffset % 4 != 0 || row.uOffset + cb > sizeof(ScanWindow))
            fault(row.eField, "outside the record");
        const bool bRational = row.eKind == K::kRational;
        // Offset 0 means no denominator, so a denominator can't be the record's first member. Both
        // directions are tested: a rational without one, and another kind that has one.
        if (bRational != (row.uDenominator != 0))
            fault(row.eField, "a denominator field only for a rational");
        if (bRational && (row.uDenominator % 4 != 0 || row.uDenominator + cb > sizeof(ScanWindow)))
            fault(row.eField, "its denominator is outside the record");
        if (row.bPerWindow && (row.eKind == K::kText || row.eKind == K::kWindowNumber))
            fault(row.eField, "this kind has no window array");
        // The build and the read-back of these two kinds use the index as a window number, and a
        // single field would arrive with index 0.
        if (!row.bPerWindow && (row.eKind == K::kWhole || row.eKind == K::kBitsPerPixel))
            fault(row.eField, "this kind is per window");
        if (row.eCopyOf != F::kNone &&
            (static_cast<std::size_t>(row.eCopyOf) >= nRows || row.eCopyOf == row.eField))
            fault(row.eField, "copies no other field");
        for (std::size_t v = 0; v < u; ++v)
            if (map.rows[v].uOffset == row.uOffset) fault(row.eField, "shares its offset");
    }
    // The orders are checked by looking up each step's row by field number, which means something
    // only when the rows are complete and in place.
    if (!faults.empty()) return faults;

    std::vector<Seen> seen(nRows);
    // The rules common to all orders are tested here, and count adds those of one order. A fault
    // does not stop the loop, so one run reports as many as it finds.
    auto check = [&](std::span<const KelWindowStep> order, const char* pszOrder, bool bDelivered,
                     auto&& count) {
        for (const KelWindowStep& step : order) {
            const std::size_t u = static_cast<std::size_t>(step.eField);
            if (u >= nRows) {
                faults += std::string("the ") + pszOrder + " names no field\n";
                continue;
            }
            const KelWindowRow& row = map.rows[u];
            const bool bGrouped = step.eWindows == W::kInUse || step.eWindows == W::kBoth;
            // A per-window field stepped once would touch only index 0, and a single field stepped
            // per window would run past its one value into its neighbours.
            if (row.bPerWindow != (bGrouped || step.eWindows == W::kDelivered))
                fault(step.eField, std::string("the ") + pszOrder + " steps it for the wrong windows");
            // The delivered mark belongs to per-window fields in the translator's read and nowhere
            // else: resolution is marked so there, width is not.
            if ((step.eWindows == W::kDelivered) != (bDelivered && row.bPerWindow))
                fault(step.eField, std::string("the ") + pszOrder + " reads it for the wrong side");
            count(row, step);
        }
    };
    check(map.build, "build", false, [&](const KelWindowRow& row, const KelWindowStep&) {
        if (seen[static_cast<std::size_t>(row.eField)].iBuilt++) fault(row.eField, "built twice");
    });
    check(map.send, "send", false, [&](const KelWindowRow& row, const KelWindowStep&) {
        if (!row.lEngineTag) fault(row.eField, "sent without an engine tag");
        if (seen[static_cast<std::size_t>(row.eField)].iSent++) fault(row.eField, "sent twice");
    });
    check(map.readBack, "read-back", false, [&](const KelWindowRow& row, const KelWindowStep& step) {
        Seen& s = seen[static_cast<std::size_t>(row.eField)];
        // A step that is neither kAsk nor kKeep does both, so both flags are set for it.
        const bool bAsk = step.eRead != R::kKeep, bKeep = step.eRead != R::kAsk;
        if (row.eKind == K::kWhole && step.eRead != R::kAskAndKeep)
            fault(row.eField, "a whole value is asked and kept in one step");
        if (bAsk && row.eCopyOf != F::kNone) fault(row.eField, "asked of the engine, yet a copy");
        if (bAsk && !row.lEngineTag) fault(row.eField, "asked without an engine tag");
        if (bAsk && s.iAsked++) fault(row.eField, "asked twice");
        if (bKeep && !row.pSetting) fault(row.eField, "kept without a setting");
        if (bKeep && row.eKind == K::kWindowNumber)
            fault(row.eField, "the window setting is no value to keep");
        // A copied field is never asked itself; its source must have been. For the data
        // orientation the count looked at is the scan orientation's.
        const F eSource = row.eCopyOf != F::kNone ? row.eCopyOf : row.eField;
        // The counts grow as the order is walked, so this tests the sequence and not just the
        // presence of an ask. A step that asks and keeps at once is left out, as it brings its own
        // value.
        if (bKeep && !bAsk && seen[static_cast<std::size_t>(eSource)].iAsked == 0)
            fault(row.eField, "kept before its value was asked");
        if (bKeep && s.iKept++) fault(row.eField, "kept twice");
    });
    check(map.delivered, "translator's read", true, [&](const KelWindowRow& row, const KelWindowStep&) {
        if (!row.lEngineTag) fault(row.eField, "read without an engine tag");
        // ReadDeliveredWindow knows two reads, a rational for kWhole and a plain number for the
        // rest. A text or a true rational would be asked with the wrong tag type or lose its
        // denominator.
        if (row.eKind != K::kLong && row.eKind != K::kWhole && row.eKind != K::kWindowNumber)
            fault(row.eField, "the translator reads numbers only");
        if (seen[static_cast<std::size_t>(row.eField)].iDelivered++) fault(row.eField, "read twice");
    });
    for (std::size_t u = 0; u < nRows; ++u) {
        const KelWindowRow& row = map.rows[u];
        const Seen& s = seen[u];
        const bool bRoundTrip = s.iSent && s.iAsked;
        // A built field must reach the engine and come back, or its row must say why not.
        // Brightness is built, sent and asked and needs no reason; the scan-ahead fields are only
        // built, so their rows carry one.
        if (s.iBuilt && !bRoundTrip && !row.pszOneWay)
            fault(row.eField, "built, but not both sent and read back, and not said to go one way");
        if (row.pszOneWay && s.iBuilt && bRoundTrip)
            fault(row.eField, "said to go one way, yet it goes both");
        if ((s.iSent || s.iAsked) && !s.iBuilt) fault(row.eField, "exchanged with the engine, never built");
        // The data orientation passes although it is never built, sent or asked, because the
        // read-back keeps it. A row that no order names ends up here.
        if (!s.iBuilt && !s.iSent && !s.iAsked && !s.iKept && !s.iDelivered) fault(row.eField, "in no order");
    }
    return faults;
}

// ---- The walks ----

bool sdkspewC::BuildScanWindow(ScanWindow& w) {
    // The counter is only ever raised, also by the read-back's writes on this thread, so the build
    // compares it with its value at the start and does not expect 0.
    const int iRefusals = t_iRefusals;
    // No window is selected, since settings are read by index and the engine isn't involved. With
    // one window in use, window 2 gets only its bits per pixel; its other entries keep what the
    // record held.
    Walk(
        kBuild, HasTwoScanWindows() ? 2 : 1, [](int) {},
        [&](const KelWindowStep& step, int i) { BuildField(*this, RowOf(step.eField), i, w); });
    return t_iRefusals == iRefusals;
}

void sdkspewC::ApplyScanWindow(const ScanWindow& w, std::int32_t& lErr) {
    // Tested before the walk, so that nothing is sent in part when no engine is selected.
    if (!m_pSelectedInterface) throw static_cast<int>(KEL_ERR_NO_ENGINE_SELECTED);
    CKelScannerInterface& engine = *m_pSelectedInterface;
    // Selecting sends the window number as a tag, then the thirteen per-window fields follow for
    // that window. Window 2 is the last one selected, so the single fields after the group are
    // sent while it is current.
    Walk(
        kSend, 2, [&](int i) { SendLong(engine, keltag::Window, i, lErr); },
        [&](const KelWindowStep& step, int i) { SendField(engine, RowOf(step.eField), i, w, lErr); });
}

void sdkspewC::ReadScanWindowFromEngine(ScanWindow& w, std::int32_t& lErr) {
    if (!m_pSelectedInterface) throw static_cast<int>(KEL_ERR_NO_ENGINE_SELECTED);
    CKelScannerInterface& engine = *m_pSelectedInterface;
    // The number of windows is worked out once, before the walk starts. Settings written along the
    // way can't change how many windows this read-back covers.
    Walk(
        kReadBack, HasTwoScanWindows() ? 2 : 1, [&](int i) { SendLong(engine, keltag::Window, i, lErr); },
        [&](const KelWindowStep& step, int i) {
            const KelWindowRow& row = RowOf(step.eField);
            // This kind leaves the step here, before the ask and keep below, because its value
            // goes straight to the settings and KeepField does nothing for it.
            if (row.eKind == K::kWhole) return AskAndKeepWhole(*this, engine, row, i, lErr);
            // The ask comes before the keep: a step that does both writes to the setting what the
            // engine has just put into the record.
            if (step.eRead != R::kKeep) AskField(engine, row, i, w, lErr);
            if (step.eRead != R::kAsk) KeepField(*this, row, i, w);
        });
}

void sdkspewC::ReadDeliveredWindow(ScanWindow& w, CKelScannerInterface& engine, std::int32_t& lErr) {
    // Nothing is selected, so the engine's current window stays as it is, and each step runs at
    // index 0. The resolution therefore lands in alResolution[0], the entry PostPageTags posts.
    Walk(
        kDelivered, 1, [](int) {},
        [&](const KelWindowStep& step, int i) {
            const KelWindowRow& row = RowOf(step.eField);
            if (row.eKind == K::kWhole) {
                KelTagRat rat(row.lEngineTag, 0);
                engine.GetTag(&rat, lErr);
                // Unlike the settings' walks, this one stops at the first error, before the field
                // is written. Fields read earlier in the order already have their new values by
                // then.
                if (lErr != 0) throw KEL_ERR_WINDOW_READ;
                *At(w, row.uOffset, i) = rat.GetValue().lNumerator;
            } else {
                KelTagLong value(row.lEngineTag, 0);
                engine.GetTag(&value, lErr);
                if (lErr != 0) throw KEL_ERR_WINDOW_READ;
                *At(w, row.uOffset, i) = value.GetValue();
            }
        });
}
