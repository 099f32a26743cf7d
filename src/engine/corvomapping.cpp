// The settings mapping: the driver's tag values to and from the engine's setting keys.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <span>

#include "base/sdkprint.h"
#include "engine/corvoengine.h"

namespace {

// The engine's setting keys read back after connecting and after the engine's own dialog, in this order.
const wchar_t* const kSettingKeys[] = {
    L"kDrvDuplex",
    L"kDrvResolution",
    L"kDrvResolution2nd",
    L"kDrvColorType",
    L"kDrvColorType2nd",
    L"kDrvDocumentSize",
    L"kDrvImageFormat",
    L"kDrvTransferType",
    L"kDrvBrightness",
    L"kDrvBrightness2nd",
    L"kDrvOrientation",
    L"kDrvContrast",
    L"kDrvContrast2nd",
    L"kDrvScanArea",
    L"kDrvPaperDeskew",
    L"kDrvDoubleFeedDetection",
    L"kDrvImageDoubleFeedDetection",
    L"kDrvDropoutColor",
    L"kDrvDropoutColor2nd",
    L"kDrvFunctionalUnitType",
    L"kDrvDualImage",
    L"kDrvThreshold",
    L"kDrvThreshold2nd",
    L"kDrvPunchHoleRemoval",
    L"kDrvImageStitching",
    L"kDrvBlankPageSkip",
    L"kDrvCustomBlankPageSkipLevel",
    L"kDrvEdgeFill",
    L"kDrvEdgeFill2nd",
    L"kDrvEdgeFillParam",
    L"kDrvEdgeFillParam2nd",
    L"kDrvEdgeFillColor",
    L"kDrvTextEnhancement",
    L"kDrvTextEnhancement2nd",
    L"kDrvBackgroundRemoval",
    L"kDrvBackgroundRemoval2nd",
    L"kDrvCustomDocumentSize",
    L"kDrvBackgroundColor",
};
// The count is spelled out so that adding or dropping a key without changing this line stops the
// build. ReloadSettings sends the whole table in one GetValues call, so a key that is missing here
// is not asked for.
static_assert(sizeof kSettingKeys / sizeof kSettingKeys[0] == 38);

// The paper table of PageSize: name and document-size code, in table order.
struct PaperRow {
    // PageSize compares the tag's text with this whole string, so changing a single character
    // makes a SET with the old text fall back to the automatic size.
    const char* pszName;
    std::int32_t lCode;
};
constexpr PaperRow kPapers[] = {
    {"A3 - 297 x 420 mm", 4},        {"A4 - 210 x 297 mm", 1},
    {"A5 - 148 x 210 mm", 5},        {"A6 - 105 x 148 mm", 6},
    {"A8 - 2 x 2.9 in", 7},          {"B4 (JIS) - 257 x 364 mm", 9},
    {"B5 (JIS) - 182 x 257 mm", 10}, {"Letter - 8.5 x 11 in", 2},
    {"Legal - 8.5 x 14 in", 3},      {"Custom", 0},
    {"Scanner's Maximum", 1000},
};
// PageSize reads this code when the settings hold no document size, and its name closes the list
// of choices whatever the engine reports.
constexpr std::int32_t kPaperMaximum = 1000;
// No row of the paper table has this code. It is also what DetectPageSize puts for the driver
// value 1, and CommitBeforeScan treats it like a missing size.
constexpr std::int32_t kPaperAutomatic = -1;
// Added to a plain code: A4 is 1, so A4 turned is 501, and the highest turned code is 511.
constexpr std::int32_t kPaperTurned = 500; // codes 1..11 turned by 90 degrees
// This must stay equal to the name in the table row for code 1000, because PageSize offers this
// constant as a choice and looks the chosen text up in the table on SET.
constexpr const char* kPaperMaximumName = "Scanner's Maximum";

// Candidate resolutions offered when the engine's range holds them.
constexpr std::int32_t kResolutions[] = {75, 100, 150, 200, 240, 300, 400, 600, 1200};

// ScanType and the functional unit.
std::int32_t UnitOfScanType(std::int32_t lScanType, bool& bKnown) {
    // Callers must check bKnown before using the result: the 0 returned for an unknown scan type
    // is also the real unit of scan type 2.
    bKnown = true;
    switch (lScanType) {
    case 0:
        return -1;
    case 1:
        return 2;
    case 2:
        return 0;
    // Two scan types share unit 1, so the unit alone can't tell them apart on the way back.
    // ScanTypeOfUnit answers 3, and duplex is carried by the separate kDrvDuplex flag.
    case 3:
    case 4:
        return 1;
    default:
        bKnown = false;
        return 0;
    }
}

// The way back from UnitOfScanType: scan type 1 becomes unit 2 and returns as 1, and scan type 2
// becomes unit 0 and returns as 2. A unit without a case, such as 4 or the 99 that ScanType starts
// from, reads as 0.
std::int32_t ScanTypeOfUnit(std::int32_t lUnit) {
    switch (lUnit) {
    case -1:
        return 0;
    case 0:
        return 2;
    case 1:
        return 3;
    case 2:
        return 1;
    default:
        return 0;
    }
}

// A driver value and the engine's value that stands for it.
struct ValuePair {
    std::int32_t lDriver, lEngine;
};

// No number occurs twice in either column, so the table works both ways: driver value 8 is put as
// 4, and 4 is read as 8. Driver values 4 to 7 have no pair, and ColorDropout then leaves the key
// as it was.
constexpr ValuePair kDropout[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {8, 4}, {9, 5}, {10, 6}, {11, 7}, {12, 8}};
// The order of the last three is reversed between the sides: driver values 1, 3 and 4 are engine
// values 3, 2 and 1. Passing a number through unmapped would therefore pick a different setting.
constexpr ValuePair kHoles[] = {{0, 0}, {1, 3}, {3, 2}, {4, 1}};
// The missing pair for 0 matters. The rows using this table share their key with another tag's
// explicit value, such as a paper size or a rotation, and they have no lPutUnpaired. Switching
// detection off thus puts nothing and leaves that explicit value alone.
constexpr ValuePair kOnIsMinusOne[] = {{1, -1}};
constexpr ValuePair kOnIsOne[] = {{1, 1}};
constexpr ValuePair kBlankSkip[] = {{0, 0}, {1, 5}};
constexpr ValuePair kDualIsOn[] = {{2, 1}};
constexpr std::int32_t kOn[] = {1};
constexpr std::int32_t kTwoLevels[] = {1, 2};

// The first matching pair wins. Without a match lEngine keeps what the caller had in it, so the
// return value decides whether it may be used.
bool EngineOf(std::span<const ValuePair> pairs, std::int32_t lDriver, std::int32_t& lEngine) {
    for (const ValuePair& pair : pairs)
        if (pair.lDriver == lDriver) {
            lEngine = pair.lEngine;
            return true;
        }
    return false;
}

// The reverse search of EngineOf, with the same rule: lDriver is untouched when no pair has the
// engine's number.
bool DriverOf(std::span<const ValuePair> pairs, std::int32_t lEngine, std::int32_t& lDriver) {
    for (const ValuePair& pair : pairs)
        if (pair.lEngine == lEngine) {
            lDriver = pair.lDriver;
            return true;
        }
    return false;
}

// Round half away from zero, and cut toward zero.
std::int32_t Round(double d) { return static_cast<std::int32_t>(std::llround(d)); }
std::int32_t Trunc(double d) { return static_cast<std::int32_t>(std::trunc(d)); }

// Windows 1 and -1 are the first window of the two sides in BuildSideSequence. Both use the plain
// keys, so a setting made for one of them applies to the other as well.
bool IsFirstWindow(std::int32_t lWindow) { return lWindow == 1 || lWindow == -1; }

// This is shared by all mapping objects, not held per object. The Window handler writes it, and
// WindowKey and ReadKey build their key names from it, so the Window tag has to be set before the
// tags meant for that window.
std::int32_t g_lCurrentWindow = 0;
// Written by a SET of MaxLengths and used by its next CURRENT call to pick the entry to return.
// Like the current window, it is shared by all mapping objects.
std::int32_t g_lMaxLengthIndex = 0;

// Keeps the first position of a repeated value. Several engine values can map to one driver value,
// and the choices should show it once without losing the engine's order.
void AddOnce(std::vector<std::int32_t>& values, std::int32_t lValue) {
    if (std::find(values.begin(), values.end(), lValue) == values.end()) values.push_back(lValue);
}

} // namespace

// A capability's default and allowed values, read into plain numbers.
struct CorvoGenSettingsMapping::Allowed {
    // While this is false dDefault stays 0, which can't be told from a real default of 0 without
    // looking at the flag.
    bool bHasDefault = false;
    double dDefault = 0;
    bool bRange = false;
    // Meaningful only while bRange is set. A list capability leaves both at 0 and fills values
    // instead.
    double dMin = 0, dMax = 0;
    std::vector<std::int32_t> values; // a list's integers (booleans as 0 and 1), in engine order
};

namespace {

// Reduces the three number-like types to a double. On a null pointer or another type it returns
// false and leaves d alone, which lets callers load d with a fallback beforehand.
bool NumberOf(ccap::Value* pValue, double& d) {
    if (!pValue) return false;
    switch (pValue->Type()) {
    case ccap::kTypeBoolean:
        d = static_cast<ccap::Boolean*>(pValue)->Get() ? 1 : 0;
        return true;
    case ccap::kTypeInteger:
        d = static_cast<ccap::Integer*>(pValue)->Get();
        return true;
    case ccap::kTypeFloat:
        d = static_cast<ccap::Float*>(pValue)->Get();
        return true;
    default:
        return false;
    }
}

// Null covers both a missing value and one of another type, so callers need a single check. The
// pointer is borrowed: whoever holds the value still owns it.
ccap::Dictionary* AsDictionary(ccap::Value* pValue) {
    return pValue && pValue->Type() == ccap::kTypeDictionary ? static_cast<ccap::Dictionary*>(pValue)
                                                             : nullptr;
}

// The value as a T when it is of that type, its reference handed over; none (the value released) otherwise.
template <class T> KelRef<T> Take(KelRef<ccap::Value> value, std::int32_t lType) {
    // On a mismatch the by-value parameter goes out of scope here and gives up its reference, so
    // the caller has nothing to clean up.
    if (!value || value->Type() != lType) return {};
    // release() hands the reference over without dropping it, so the object passes to the new
    // holder with one owner throughout.
    return KelRef<T>(static_cast<T*>(value.release()));
}

template <class T> T* KindOf(KelTag* pTag, std::int32_t lKind, std::int32_t& lErr) {
    // Clearing the error here gives the handlers a clean start. A handler that returns early
    // without setting lErr therefore reports success, which is how a setting that does not apply
    // at the moment is skipped quietly.
    lErr = 0;
    // The kind must be checked before the static_cast below, which does no checking of its own. A
    // wrong kind gives null and an error, and the handlers stop on that null.
    if (pTag->GetKind() != lKind) {
        lErr = KEL_ENGINE_TAG_UNSUPPORTED;
        return nullptr;
    }
    return static_cast<T*>(pTag);
}

KelTagLong* Long(KelTag* pTag, std::int32_t& lErr) {
    return KindOf<KelTagLong>(pTag, KEL_TAG_KIND_LONG, lErr);
}
KelTagRat* Rat(KelTag* pTag, std::int32_t& lErr) { return KindOf<KelTagRat>(pTag, KEL_TAG_KIND_RAT, lErr); }
KelTagAscii* Ascii(KelTag* pTag, std::int32_t& lErr) {
    return KindOf<KelTagAscii>(pTag, KEL_TAG_KIND_ASCII, lErr);
}

} // namespace

// A setting of one shape: its number goes under one engine key (through pairs, when it has them), comes back
// from there with a default, and takes its choices from the key's capability.
struct CorvoGenSettingsMapping::NumberRow {
    enum class SetWhen : std::uint8_t {
        kAlways,
        kColourIs,          // only while the current window's colour type is lColour
        kColourKnownAndNot, // only while the current window has a colour type other than lColour
    };
    enum class Choices : std::uint8_t {
        kNone,       // a choices call changes nothing
        kCapability, // the default, then the driver value of each capability value a pair knows (each value
                     // itself without pairs), once each, in the engine's order
        kSorted,     // the capability's values as they are, sorted
        kIfCapable,  // the default, then the offered values while the engine has the key at all
    };

    std::int32_t lTag;
    const wchar_t* pszKey;
    bool bPerWindow = false; // the current window's key, read as ReadKey says
    SetWhen eSetWhen = SetWhen::kAlways;
    // Compared only when eSetWhen is not kAlways. The engine's colour types are 3 for 24 bits, 1
    // for 8 bits and 0 for 1 bit, as ScanBitsPerPixel shows.
    std::int32_t lColour = 0;
    bool bBoolean = false;                      // the key holds a boolean, the engine's number 1 or 0
    std::span<const ValuePair> pairs{};         // none: the same number both ways
    // An optional rather than a plain number, because putting 0 and putting nothing are different
    // results: the first overwrites the key, the second keeps its present value.
    std::optional<std::int32_t> lPutUnpaired{}; // put for a driver value no pair knows; none: nothing is put
    std::int32_t lDefault = 0;                  // read while the key holds no number; the choices' default
    std::int32_t lReadUnpaired = 0;             // read for an engine number no pair knows
    Choices eChoices = Choices::kNone;
    // Read only for kIfCapable. It is a view, so the array behind it must live as long as the row.
    std::span<const std::int32_t> offered{};
};

namespace {

using NumberRow = CorvoGenSettingsMapping::NumberRow;
using SetWhen = NumberRow::SetWhen;
using ChoicesFrom = NumberRow::Choices;

// The constructor stores the addresses of these rows in the tag map, so the table has to stay in
// place while a mapping exists. A new setting of this shape needs only a row here. One that
// depends on several keys, or on the attached image, needs a handler.
const NumberRow kNumberRows[] = {
    {.lTag = keltag::DetectPageType,
     .pszKey = L"kDrvColorType",
     .pairs = kOnIsMinusOne,
     .eChoices = ChoicesFrom::kCapability},
    {.lTag = keltag::DetectPageSize,
     .pszKey = L"kDrvDocumentSize",
     .pairs = kOnIsMinusOne, // kPaperAutomatic
     .eChoices = ChoicesFrom::kCapability},
    {.lTag = keltag::AutoRotation,
     .pszKey = L"kDrvOrientation",
     .pairs = kOnIsMinusOne,
     .eChoices = ChoicesFrom::kCapability},
    {.lTag = keltag::BlankDetection,
     .pszKey = L"kDrvBlankPageSkip",
     .pairs = kBlankSkip,
     .lPutUnpaired = 5,
     .lReadUnpaired = 1,
     .eChoices = ChoicesFrom::kCapability},
    {.lTag = keltag::BackgroundColor,
     .pszKey = L"kDrvBackgroundColor",
     .pairs = kOnIsOne,
     .lPutUnpaired = 0,
     .lDefault = 2,
     .lReadUnpaired = 2,
     .eChoices = ChoicesFrom::kCapability},
    {.lTag = keltag::HoleRemoval,
     .pszKey = L"kDrvPunchHoleRemoval",
     .pairs = kHoles,
     .eChoices = ChoicesFrom::kCapability},
    {.lTag = keltag::ImageMerge, .pszKey = L"kDrvImageStitching", .eChoices = ChoicesFrom::kSorted},
    {.lTag = keltag::CustomDeskew,
     .pszKey = L"kDrvPaperDeskew",
     .bBoolean = true,
     .pairs = kOnIsOne,
     .lPutUnpaired = 0,
     .eChoices = ChoicesFrom::kIfCapable,
     .offered = kOn},
    {.lTag = keltag::WindowCountFront,
     .pszKey = L"kDrvDualImage",
     .bBoolean = true,
     .pairs = kDualIsOn,
     .lPutUnpaired = 0,
     .lDefault = 1,
     .lReadUnpaired = 1},
    {.lTag = keltag::DropoutBackground,
     .pszKey = L"kDrvBackgroundRemoval",
     .bPerWindow = true,
     .eSetWhen = SetWhen::kColourIs,
     .lColour = 3,
     .eChoices = ChoicesFrom::kCapability},
    {.lTag = keltag::TextEnhance,
     .pszKey = L"kDrvTextEnhancement",
     .bPerWindow = true,
     .eSetWhen = SetWhen::kColourKnownAndNot,
     .lColour = 0,
     .eChoices = ChoicesFrom::kIfCapable,
     .offered = kTwoLevels},
};

} // namespace

// Builds the two lookup maps that Dispatch uses: one by tag id, holding either a handler or a
// number row, and one by secondary id for tags whose tag id is 0. A tag that isn't entered in them
// is answered as unsupported.
CorvoGenSettingsMapping::CorvoGenSettingsMapping() {
    using M = CorvoGenSettingsMapping;
    const std::pair<std::int32_t, Handler> handlers[] = {
        {keltag::XResolution, &M::XResolution},
        {keltag::SamplesPerPixel, &M::SamplesPerPixel},
        {keltag::BitsPerSample, &M::BitsPerSample},
        {keltag::ImageLength, &M::ImageLength},
        {keltag::ImageWidth, &M::ImageWidth},
        {keltag::XPosition, &M::XPosition},
        {keltag::YPosition, &M::YPosition},
        {keltag::ScanType, &M::ScanType},
        {keltag::ScanBitsPerPixel, &M::ScanBitsPerPixel},
        {keltag::ScanOrientation, &M::ScanOrientation},
        {keltag::DataOrientation, &M::DataOrientation},
        {keltag::Brightness, &M::Brightness},
        {keltag::Contrast, &M::Contrast},
        {keltag::PageSize, &M::PageSize},
        {keltag::GammaValue, &M::Gamma},
        {keltag::DoubleFeedDetection, &M::DoubleFeedDetection},
        {keltag::DoubleFeedDetectionSensitivity, &M::DoubleFeedSensitivity},
        {keltag::ColorDropout, &M::ColorDropout},
        {keltag::Window, &M::Window},
        {keltag::FunctionalUnit, &M::FunctionalUnit},
        {keltag::Threshold, &M::Threshold},
        {keltag::BlankSensitivity, &M::BlankSensitivity},
        {keltag::Rotation, &M::Rotation},
        {keltag::EdgeFill, &M::EdgeFill},
        {keltag::EdgeFillLeftT, &M::EdgeMargin},
        {keltag::EdgeFillRightT, &M::EdgeMargin},
        {keltag::EdgeFillTopT, &M::EdgeMargin},
        {keltag::EdgeFillBottomT, &M::EdgeMargin},
        {keltag::CustomPageSizeLengthInch, &M::CustomLength},
        {keltag::CustomPageSizeWidthInch, &M::CustomWidth},
    };
    for (const auto& [lTag, pHandler] : handlers)
        m_ByTagId[lTag].pHandler = pHandler;
    // Dispatch looks at pRow first, so if a tag stood in both tables its row would run and its
    // handler would be ignored.
    for (const NumberRow& row : kNumberRows)
        m_ByTagId[row.lTag].pRow = &row;
    m_BySecondaryId = {
        {KEL_ESEC_MAX_LENGTHS, {&M::MaxLengths}},
        {KEL_ESEC_MAX_HEIGHT, {&M::MaxHeight}},
        {KEL_ESEC_MAX_WIDTH, {&M::MaxWidth}},
        {KEL_ESEC_UNIT, {&M::UnitNow}},
    };
}

// Both releases also run when the mapping was never attached, since they merely reset members that
// may already be empty.
CorvoGenSettingsMapping::~CorvoGenSettingsMapping() {
    ReleaseSettings();
    ReleaseScanArea();
}

std::int32_t CorvoGenSettingsMapping::CurrentWindow() { return g_lCurrentWindow; }

// ---- Values ----

KelRef<ccap::Value> CorvoGenSettingsMapping::NewValue(std::int32_t lType) {
    KelRef<ccap::Value> value;
    // An empty result stands for both no controller and a failed creation. The Put methods pass it
    // on to PutValue, which then does nothing, so a failed creation leaves the old value in place.
    if (!m_pController || m_pController->CreateValue(lType, value.put()) != 0) return {};
    return value;
}

void CorvoGenSettingsMapping::PutValue(ccap::Dictionary* pDict, const wchar_t* pszKey, ccap::Value* pValue) {
    // A null dictionary means the settings themselves, which is why most calls to the Put methods
    // leave the argument out. The sub-dictionaries for edge fill, custom size and scan area are
    // passed in explicitly.
    if (!pDict) pDict = m_pSettings.get();
    if (pDict && pValue) pDict->Set(pValue, pszKey);
}

void CorvoGenSettingsMapping::PutInt(const std::wstring& key, std::int32_t n, ccap::Dictionary* pDict) {
    const KelRef<ccap::Value> value = NewValue(ccap::kTypeInteger);
    if (value) static_cast<ccap::Integer*>(value.get())->Set(n);
    PutValue(pDict, key.c_str(), value.get());
}

void CorvoGenSettingsMapping::PutBool(const std::wstring& key, bool b, ccap::Dictionary* pDict) {
    const KelRef<ccap::Value> value = NewValue(ccap::kTypeBoolean);
    if (value) static_cast<ccap::Boolean*>(value.get())->Set(b);
    PutValue(pDict, key.c_str(), value.get());
}

void CorvoGenSettingsMapping::PutFloat(const std::wstring& key, double d, ccap::Dictionary* pDict) {
    const KelRef<ccap::Value> value = NewValue(ccap::kTypeFloat);
    if (value) static_cast<ccap::Float*>(value.get())->Set(d);
    PutValue(pDict, key.c_str(), value.get());
}

// Returns the sub-dictionary under the key, making an empty one first when the key is missing or
// holds another type. The settings must exist, because they are used here without a check.
ccap::Dictionary* CorvoGenSettingsMapping::DictionaryAt(const wchar_t* pszKey) {
    if (ccap::Dictionary* pDict = AsDictionary(m_pSettings->Get(pszKey))) return pDict;
    const KelRef<ccap::Value> fresh = NewValue(ccap::kTypeDictionary);
    if (!fresh) return nullptr;
    m_pSettings->Set(fresh.get(), pszKey);
    // Fetched again rather than returned from fresh, whose reference ends with this function. The
    // caller gets the object that the settings hold, so what it writes there reaches the engine at
    // the next commit.
    return AsDictionary(m_pSettings->Get(pszKey));
}

void CorvoGenSettingsMapping::Remove(const std::wstring& key) {
    // Setting null under a key is how an entry is taken out, as opposed to storing a 0 that the
    // engine would read as a choice.
    if (m_pSettings) m_pSettings->Set(nullptr, key.c_str());
}

bool CorvoGenSettingsMapping::GetInt(const std::wstring& key, std::int32_t& n,
                                     ccap::Dictionary* pDict) const {
    ccap::Dictionary* pFrom = pDict ? pDict : m_pSettings.get();
    double d = 0;
    // n changes only on success. Callers rely on this by loading it with their fallback, as
    // XResolution does with 300 and PageSize with the scanner's maximum.
    if (!pFrom || !NumberOf(pFrom->Get(key.c_str()), d)) return false;
    // A fraction is cut off, so a float of 2.9 under the key reads as 2. A boolean reads as 1 or
    // 0.
    n = static_cast<std::int32_t>(d);
    return true;
}

bool CorvoGenSettingsMapping::GetBool(const std::wstring& key, bool& b) const {
    double d = 0;
    if (!m_pSettings || !NumberOf(m_pSettings->Get(key.c_str()), d)) return false;
    b = d != 0;
    return true;
}

bool CorvoGenSettingsMapping::GetFloat(const std::wstring& key, double& d, ccap::Dictionary* pDict) const {
    ccap::Dictionary* pFrom = pDict ? pDict : m_pSettings.get();
    return pFrom && NumberOf(pFrom->Get(key.c_str()), d);
}

// Goes straight to the engine and leaves m_pSettings as it is. The Put methods do the reverse:
// they change the settings, which reach the engine later through CommitBeforeScan.
std::int32_t CorvoGenSettingsMapping::ControllerSetInt(const std::wstring& key, std::int32_t n) {
    const KelRef<ccap::Value> value = NewValue(ccap::kTypeInteger);
    // This check also covers a missing controller, since NewValue returns nothing without one, so
    // m_pController may be used below.
    if (!value) return ccap::kErrUnknown;
    static_cast<ccap::Integer*>(value.get())->Set(n);
    return m_pController->SetValue(key.c_str(), value.get());
}

std::int32_t CorvoGenSettingsMapping::ControllerSetBool(const std::wstring& key, bool b) {
    const KelRef<ccap::Value> value = NewValue(ccap::kTypeBoolean);
    if (!value) return ccap::kErrUnknown;
    static_cast<ccap::Boolean*>(value.get())->Set(b);
    return m_pController->SetValue(key.c_str(), value.get());
}

bool CorvoGenSettingsMapping::ControllerGetFloat(const std::wstring& key, double& d, std::int32_t& lErr) {
    KelRef<ccap::Value> value;
    lErr = m_pController ? m_pController->GetValue(key.c_str(), value.put()) : KEL_ENGINE_TAG_UNSUPPORTED;
    const bool bRead = lErr == 0 && NumberOf(value.get(), d);
    // The engine can answer without an error and still give no number. That is turned into an
    // error, so lErr is 0 exactly when the method returns true.
    if (lErr == 0 && !bRead) lErr = KEL_ENGINE_TAG_UNSUPPORTED;
    return bRead;
}

bool CorvoGenSettingsMapping::ReadCapability(const std::wstring& key, Allowed& out, std::int32_t& lErr) {
    // Clears what an earlier call left, so a failed read can't leave old choices or limits behind.
    out = Allowed{};
    KelRef<ccap::Capability> cap;
    lErr = m_pController ? m_pController->GetCapability(key.c_str(), cap.put()) : KEL_ENGINE_TAG_UNSUPPORTED;
    if (lErr != 0 || !cap) {
        // A call that succeeds but gives no capability object counts as unsupported, so a false
        // result comes with a nonzero lErr.
        if (lErr == 0) lErr = KEL_ENGINE_TAG_UNSUPPORTED;
        return false;
    }
    out.bHasDefault = NumberOf(cap->Default(), out.dDefault);
    ccap::Value* pAllowed = cap->AllowedValues(); // the capability's
    const std::int32_t lType = pAllowed ? pAllowed->Type() : 0;
    if (lType == ccap::kTypeIntRange) {
        out.bRange = true;
        out.dMin = static_cast<ccap::IntRange*>(pAllowed)->Minimum();
        out.dMax = static_cast<ccap::IntRange*>(pAllowed)->Maximum();
    } else if (lType == ccap::kTypeFloatRange) {
        out.bRange = true;
        out.dMin = static_cast<ccap::FloatRange*>(pAllowed)->Minimum();
        out.dMax = static_cast<ccap::FloatRange*>(pAllowed)->Maximum();
    } else if (lType == ccap::kTypeArray) {
        auto* pArray = static_cast<ccap::Array*>(pAllowed);
        for (std::int32_t i = 0; i < pArray->Count(); ++i) {
            double d = 0;
            // Elements that are not numbers are skipped, so values may be shorter than the
            // engine's array. Fractions are cut off.
            if (NumberOf(pArray->Element(i), d)) out.values.push_back(static_cast<std::int32_t>(d));
        }
    }
    return true;
}

// Any failure to read counts as not capable. The error is kept local, so asking doesn't make the
// caller's tag fail.
bool CorvoGenSettingsMapping::HasCapability(const std::wstring& key) {
    Allowed allowed;
    std::int32_t lErr = 0;
    return ReadCapability(key, allowed, lErr);
}

// ---- Attaching, reloading, committing ----

void CorvoGenSettingsMapping::ReleaseSettings() { m_pSettings.reset(); }

void CorvoGenSettingsMapping::ReleaseScanArea() {
    // The dictionary is the array's element; the array holds it.
    m_pScanArea = nullptr;
    // The pointer is cleared before this because it points into the array and would dangle once
    // the array is gone.
    m_pScanAreas.reset();
}

// Replaces the scan area with an array holding one empty dictionary. Until a position or size is
// set in it, AreaPixels finds no number there and answers CURRENT as unsupported when no image
// supplies the value.
bool CorvoGenSettingsMapping::MakeScanArea(std::int32_t& lErr) {
    ReleaseScanArea();
    KelRef<ccap::Array> areas = Take<ccap::Array>(NewValue(ccap::kTypeArray), ccap::kTypeArray);
    const KelRef<ccap::Value> area = NewValue(ccap::kTypeDictionary);
    if (!areas || !area || area->Type() != ccap::kTypeDictionary) {
        lErr = ccap::kErrUnknown;
        return false;
    }
    m_pScanAreas = std::move(areas);
    lErr = m_pScanAreas->Append(area.get());
    // The pointer is taken from the array and not from the local area, so later writes through
    // m_pScanArea land in the element that the array holds. If the append failed it stays null,
    // which AreaPixels checks.
    m_pScanArea = lErr == 0 ? AsDictionary(m_pScanAreas->Element(0)) : nullptr;
    return lErr == 0;
}

// Starts a session with a controller, or ends one when given null. The order matters: NewValue
// needs m_pController, and ReloadSettings replaces the settings dictionary, so the fixed values
// can be put only after it.
void CorvoGenSettingsMapping::Attach(ccap::Controller* pController, std::int32_t& lErr) {
    lErr = 0;
    m_pController = pController;
    if (!pController) {
        ReleaseSettings();
        ReleaseScanArea();
        m_pImage = nullptr;
        return;
    }
    ReleaseSettings();
    m_pSettings = Take<ccap::Dictionary>(NewValue(ccap::kTypeDictionary), ccap::kTypeDictionary);
    if (!m_pSettings) {
        lErr = ccap::kErrUnknown;
        return;
    }
    if (!ReloadSettings(lErr)) return;
    // These three are put after the reload because it exchanges the whole dictionary, and anything
    // put earlier would be lost with the old one.
    PutInt(L"kDrvTransferType", 0);
    PutBool(L"kDrvSuppressError", true);
    PutInt(L"kDrvUnit", 0);
    lErr = ControllerSetBool(L"kDrvUIOnly", true);
    // Gives up the area that ReloadSettings has just copied from the engine, so a new session
    // begins without an old position or size.
    if (lErr == 0) MakeScanArea(lErr);
}

bool CorvoGenSettingsMapping::ReloadSettings(std::int32_t& lErr) {
    // The old settings and area go first, so after a failure nothing from the previous state is
    // left. The handlers that use m_pSettings directly must not run until a reload has succeeded.
    ReleaseSettings();
    ReleaseScanArea();
    lErr = 0;
    {
        const KelRef<ccap::Array> keys = Take<ccap::Array>(NewValue(ccap::kTypeArray), ccap::kTypeArray);
        if (!keys) {
            lErr = ccap::kErrUnknown;
            return false;
        }
        // A key whose string can't be created is left out of the request and the rest are still
        // read. Its setting then counts as missing, and the handlers fall back to their defaults.
        for (const wchar_t* pszKey : kSettingKeys) {
            const KelRef<ccap::Value> key = NewValue(ccap::kTypeString);
            if (!key) continue;
            static_cast<ccap::String*>(key.get())->Set(pszKey);
            keys->Append(key.get());
        }
        // The engine fills a new dictionary through put(), which is why the settings had to be
        // released above.
        lErr = m_pController->GetValues(keys.get(), m_pSettings.put());
    }
    if (lErr != 0) {
        ReleaseSettings();
        return false;
    }
    if (!m_pSettings) {
        lErr = ccap::kErrUnknown;
        return false;
    }
    // A copy of our own: the dictionary's array may be replaced while we still use ours.
    ccap::Value* pAreas = m_pSettings->Get(L"kDrvScanArea"); // the dictionary's
    // Without an array here both scan area members stay empty, and the position and size tags
    // answer as unsupported until MakeScanArea runs.
    if (pAreas && pAreas->Type() == ccap::kTypeArray) {
        m_pScanAreas = Take<ccap::Array>(KelRef<ccap::Value>(pAreas->Copy()), ccap::kTypeArray);
        if (m_pScanAreas) m_pScanArea = AsDictionary(m_pScanAreas->Element(0));
    }
    return true;
}

// Sends the collected settings to the engine in one call. The scan area is kept apart from the
// settings between scans and joins them only here.
void CorvoGenSettingsMapping::CommitBeforeScan(std::int32_t lPages, std::int32_t& lErr) {
    lErr = 0;
    if (!m_pSettings || !m_pController) {
        lErr = ccap::kErrUnknown;
        return;
    }
    // A negative page count is sent as 0, so -1 and 0 mean the same to the engine.
    PutInt(L"kDrvPagesToBeScanned", std::max<std::int32_t>(lPages, 0));
    // This comes before the size check below, which takes the area out again when the engine is to
    // find the size itself.
    if (m_pScanAreas) m_pSettings->Set(m_pScanAreas.get(), L"kDrvScanArea");
    std::int32_t lSize = 0;
    if (!GetInt(L"kDrvDocumentSize", lSize) || lSize == kPaperAutomatic) {
        // The engine finds the size itself: it gets no area.
        Remove(L"kDrvScanArea");
        std::int32_t lIgnored = 0;
        // Starts again with an empty area, so positions and sizes from this scan don't come back
        // when a fixed paper size is chosen later. A failure here doesn't stop the commit.
        MakeScanArea(lIgnored);
    }
    lErr = m_pController->SetValues(m_pSettings.get());
}

// Lists the windows in the order their images are expected. The sign is the side of the sheet and
// the number is the image of that side, so duplex with dual image gives 1, 2, -1, -2. A missing
// key counts as off.
std::vector<std::int32_t> CorvoGenSettingsMapping::BuildSideSequence() {
    bool bDuplex = false, bDual = false;
    GetBool(L"kDrvDuplex", bDuplex);
    GetBool(L"kDrvDualImage", bDual);
    if (bDuplex && bDual) return {1, 2, -1, -2};
    if (bDuplex) return {1, -1};
    if (bDual) return {1, 2};
    return {1};
}

// Waits at most ten times 10 ms, about a tenth of a second, and then returns even if the engine is
// still busy. Callers must therefore be ready for the next call to fail.
void CorvoGenSettingsMapping::WaitWhileBusy() {
    for (int i = 0; i < 10 && m_pController && m_pController->IsBusy(); ++i)
        Sleep(10);
}

bool CorvoGenSettingsMapping::QueryDocumentLoaded(std::int32_t& lErr) {
    if (!m_pController) {
        lErr = ccap::kErrUnknown;
        return false;
    }
    WaitWhileBusy();
    std::int32_t lUnit = 0;
    // Taken from the settings, not asked from the engine. If the settings hold no unit there is
    // nothing to go back to, and the engine stays on unit 1.
    const bool bRemembered = GetInt(L"kDrvFunctionalUnitType", lUnit);
    // The question is put to unit 1, so the engine is switched there first. The result is ignored,
    // because a real problem shows up in the read that follows.
    ControllerSetInt(L"kDrvFunctionalUnitType", 1);
    double d = 0;
    bool bHasValue = false;
    {
        KelRef<ccap::Value> loaded;
        lErr = m_pController->GetValue(L"kDrvDocumentLoaded", loaded.put());
        bHasValue = lErr == 0 && NumberOf(loaded.get(), d);
    }
    if (lErr == 0 && !bHasValue) lErr = ccap::kErrUnknown;
    // The unit goes back whatever the answer was.
    if (bRemembered) {
        const std::int32_t lRestored = ControllerSetInt(L"kDrvFunctionalUnitType", lUnit);
        // The first error wins: a failure to restore is reported only when the question itself
        // succeeded. It also makes the answer false, even if a document was found.
        if (lErr == 0) lErr = lRestored;
    }
    return lErr == 0 && d != 0;
}

void CorvoGenSettingsMapping::Dispatch(KelTag* pTag, std::int32_t& lErr, KelMappingMode mode) {
    const auto& handlers = pTag->GetTagId() == 0 ? m_BySecondaryId : m_ByTagId;
    // A tag id of 0 means that the secondary id names the tag. The same test picks the map above
    // and the key here, and the two have to agree.
    const auto it = handlers.find(pTag->GetTagId() == 0 ? pTag->GetSecondaryId() : pTag->GetTagId());
    if (it == handlers.end()) {
        lErr = KEL_ENGINE_TAG_UNSUPPORTED;
        return;
    }
    const bool bDone = KelBarrierOr("settings mapping", false, [&] {
        if (it->second.pRow)
            RunNumberRow(*it->second.pRow, pTag, lErr, mode);
        else
            (this->*(it->second.pHandler))(pTag, lErr, mode);
        return true;
    });
    // The lambda returns true when it runs to its end, so false means that it was cut short, and
    // whatever lErr it had set by then is replaced.
    if (!bDone) lErr = ccap::kErrUnknown;
}

// ---- Windows ----

std::wstring CorvoGenSettingsMapping::WindowKey(const wchar_t* pszBase) {
    return IsFirstWindow(g_lCurrentWindow) ? std::wstring(pszBase) : std::wstring(pszBase) + L"2nd";
}

// Differs from WindowKey in one case: when the first window's colour type is -1, windows 2 and -2
// read the first window's key. A read of the brightness in window 2 then uses kDrvBrightness and
// not kDrvBrightness2nd.
std::wstring CorvoGenSettingsMapping::ReadKey(const wchar_t* pszBase) const {
    std::int32_t lColour = 0;
    if ((g_lCurrentWindow == 2 || g_lCurrentWindow == -2) && GetInt(L"kDrvColorType", lColour) &&
        lColour == -1)
        return pszBase;
    return WindowKey(pszBase);
}

bool CorvoGenSettingsMapping::WindowColourTypeIs(std::int32_t lType) const {
    std::int32_t lColour = 0;
    // An unknown colour type gives false for whatever type is asked. Brightness and Contrast test
    // for "not 0" and so still put their value, while ColorDropout and Threshold test for 0 and do
    // nothing.
    return GetInt(WindowKey(L"kDrvColorType"), lColour) && lColour == lType;
}

// ---- Numbers under one key ----

bool CorvoGenSettingsMapping::SetAllowed(const NumberRow& row) const {
    if (row.eSetWhen == SetWhen::kAlways) return true;
    std::int32_t lColour = 0;
    // With no colour type known, both conditional kinds refuse. Tags that set the colour type must
    // therefore come before the tags that depend on it.
    if (!GetInt(WindowKey(L"kDrvColorType"), lColour)) return false;
    return row.eSetWhen == SetWhen::kColourIs ? lColour == row.lColour : lColour != row.lColour;
}

// Does the work of a handler for the settings described by a NumberRow. SET turns the driver's
// number into the engine's, CURRENT goes the other way, and choices translate the capability's
// list.
void CorvoGenSettingsMapping::RunNumberRow(const NumberRow& row, KelTag* pTag, std::int32_t& lErr,
                                           KelMappingMode mode) {
    KelTagLong* p = Long(pTag, lErr);
    if (!p) return;
    if (mode == KelMappingMode::SET) {
        // Returns with lErr at 0: a setting that doesn't fit the colour type is dropped without
        // failing the driver's call.
        if (!SetAllowed(row)) return;
        std::int32_t lEngine = p->GetValue();
        // Without pairs the number goes through as it is. With kBlankSkip, 1 puts 5, and so does
        // an unpaired 7, because that row names 5 for unpaired values. With kOnIsMinusOne a 0 has
        // nothing to put, and the key keeps its value.
        if (!row.pairs.empty() && !EngineOf(row.pairs, p->GetValue(), lEngine)) {
            if (!row.lPutUnpaired) return;
            lEngine = *row.lPutUnpaired;
        }
        const std::wstring key = row.bPerWindow ? WindowKey(row.pszKey) : std::wstring(row.pszKey);
        if (row.bBoolean)
            PutBool(key, lEngine != 0);
        else
            PutInt(key, lEngine);
    } else if (mode == KelMappingMode::CURRENT) {
        const std::wstring key = row.bPerWindow ? ReadKey(row.pszKey) : std::wstring(row.pszKey);
        std::int32_t n = 0;
        bool bHas = false;
        if (row.bBoolean) {
            bool b = false;
            bHas = GetBool(key, b);
            n = b ? 1 : 0;
        } else {
            bHas = GetInt(key, n);
        }
        // Three cases: a missing key reads as lDefault, a number that no pair knows as
        // lReadUnpaired, and the rest as the paired value or the number itself. For
        // BackgroundColor, 1 reads as 1, while 0 or a missing key reads as 2.
        std::int32_t lDriver = n;
        if (!bHas)
            lDriver = row.lDefault;
        else if (!row.pairs.empty() && !DriverOf(row.pairs, n, lDriver))
            lDriver = row.lReadUnpaired;
        p->SetValue(lDriver);
    } else if (row.eChoices != ChoicesFrom::kNone) {
        p->SetDefault(row.lDefault);
        Allowed allowed;
        if (row.eChoices == ChoicesFrom::kSorted) {
            if (!ReadCapability(row.pszKey, allowed, lErr)) return;
            p->Choices() = allowed.values;
            std::sort(p->Choices().begin(), p->Choices().end());
            return;
        }
        // The default is in the list before the engine is asked, so it remains as the one choice
        // when the capability can't be read.
        p->Choices().assign(1, row.lDefault);
        if (row.eChoices == ChoicesFrom::kIfCapable) {
            if (HasCapability(row.pszKey))
                p->Choices().insert(p->Choices().end(), row.offered.begin(), row.offered.end());
            return;
        }
        if (!ReadCapability(row.pszKey, allowed, lErr)) return;
        for (std::int32_t lEngine : allowed.values) {
            std::int32_t lDriver = lEngine;
            // An example with kHoles: engine values 0, 1, 2, 3 become 0, 4, 3, 1. The 0 is already
            // there as the default and isn't added again. An engine value without a pair is left
            // out, as the driver has no number for it.
            if (row.pairs.empty() || DriverOf(row.pairs, lEngine, lDriver)) AddOnce(p->Choices(), lDriver);
        }
    }
}

// ---- Handlers ----

void CorvoGenSettingsMapping::XResolution(KelTag* pTag, std::int32_t& lErr, KelMappingMode mode) {
    KelTagRat* p = Rat(pTag, lErr);
    if (!p) return;
    if (mode == KelMappingMode::SET) {
        // Takes the numerator as the whole resolution, so the value is expected over a denominator
        // of 1, the form in which this handler returns it.
        PutInt(WindowKey(L"kDrvResolution"), p->GetValue().lNumerator);
    } else if (mode == KelMappingMode::CURRENT) {
        // The attached image's own resolution comes first, since it describes the data at hand.
        // Without an image the settings answer, and 300 stands in when they hold nothing.
        std::int32_t lRes = 300;
        if (m_pImage)
            lRes = m_pImage->Resolution();
        else
            GetInt(ReadKey(L"kDrvResolution"), lRes);
        p->SetValue(lRes, 1);
    } else {
        Allowed allowed;
        if (!ReadCapability(L"kDrvResolution", allowed, lErr)) return;
        p->SetDefault(static_cast<std::int32_t>(allowed.dDefault), 1);
        p->Choices().clear();
        for (std::int32_t lRes : kResolutions)
            if (!allowed.bRange || (lRes >= allowed.dMin && lRes <= allowed.dMax))
                p->Choices().push_back({lRes, 1});
    }
}

void CorvoGenSettingsMapping::SamplesPerPixel(KelTag* pTag, std::int32_t& lErr, KelMappingMode mode) {
    KelTagLong* p = Long(pTag, lErr);
    if (!p) return;
    if (mode == KelMappingMode::SET) {
        lErr = KEL_ENGINE_TAG_UNSUPPORTED;
        return;
    }
    if (m_pImage) {
        p->SetValue(m_pImage->SamplesPerPixel());
        return;
    }
    // Without an image the count follows from the colour depth, so ScanBitsPerPixel is asked
    // through a temporary tag. A depth of 24 gives 3 samples, while 8 or 1 gives 1.
    KelTagLong bits(keltag::ScanBitsPerPixel, 0);
    ScanBitsPerPixel(&bits, lErr, KelMappingMode::CURRENT);
    p->SetValue(bits.GetValue() < 24 ? 1 : 3);
}

void CorvoGenSettingsMapping::BitsPerSample(KelTag* pTag, std::int32_t& lErr, KelMappingMode mode) {
    KelTagLong* p = Long(pTag, lErr);
    if (!p) return;
    if (mode == KelMappingMode::SET) {
        lErr = KEL_ENGINE_TAG_UNSUPPORTED;
        return;
    }
    if (m_pImage) {
        p->SetValue(m_pImage->BitsPerSample());
        return;
    }
    // The same derivation as in SamplesPerPixel: 24 and 8 bits per pixel both give 8 bits per
    // sample, and 1 gives 1.
    KelTagLong bits(keltag::ScanBitsPerPixel, 0);
    ScanBitsPerPixel(&bits, lErr, KelMappingMode::CURRENT);
    p->SetValue(bits.GetValue() < 8 ? 1 : 8);
}

// Positions and sizes: pixels at the first window's resolution, inches in the scan area.
void CorvoGenSettingsMapping::AreaPixels(KelTag* pTag, std::int32_t& lErr, KelMappingMode mode,
                                         const wchar_t* pszKey, bool bImageHeight, bool bImageWidth) {
    KelTagLong* p = Long(pTag, lErr);
    if (!p) return;
    if (mode == KelMappingMode::CHOICES && bImageHeight) return;
    // Width and height come from the attached image when there is one, because its real size may
    // differ from the area that was asked for. Positions are read from the scan area either way.
    if (mode != KelMappingMode::SET && m_pImage && (bImageHeight || bImageWidth)) {
        p->SetValue(bImageHeight ? m_pImage->Height() : m_pImage->Width());
        return;
    }
    std::int32_t lRes = 0;
    // The resolution is divided by on SET, so a 0 is refused like a missing one. It must be set
    // before positions and sizes: they are stored in inches, and changing it later changes the
    // pixels they read as.
    if (!GetInt(L"kDrvResolution", lRes) || lRes == 0 || !m_pScanArea) {
        lErr = KEL_ENGINE_TAG_UNSUPPORTED;
        return;
    }
    if (mode == KelMappingMode::SET) {
        PutFloat(pszKey, static_cast<float>(p->GetValue()) / static_cast<float>(lRes), m_pScanArea);
        return;
    }
    double dInches = 0;
    if (!GetFloat(pszKey, dInches, m_pScanArea)) {
        lErr = KEL_ENGINE_TAG_UNSUPPORTED;
        return;
    }
    // At 300 dots per inch, 2550 pixels are stored as 8.5 inches and read back as 2550. Rounding,
    // rather than cutting, keeps small float errors from losing a pixel.
    p->SetValue(Round(lRes * dInches));
}

void CorvoGenSettingsMapping::ImageLength(KelTag* pTag, std::int32_t& lErr, KelMappingMode mode) {
    AreaPixels(pTag, lErr, mode, L"kDrvScanHeight", true, false);
}
void CorvoGenSettingsMapping::ImageWidth(KelTag* pTag, std::int32_t& lErr, KelMappingMode mode) {
    AreaPixels(pTag, lErr, mode, L"kDrvScanWidth", false, true);
}
void CorvoGenSettingsMapping::XPosition(KelTag* pTag, std::int32_t& lErr, KelMappingMode mode) {
    AreaPixels(pTag, lErr, mode, L"kDrvScanOffsetX", false, false);
}
void CorvoGenSettingsMapping::YPosition(KelTag* pTag, std::int32_t& lErr, KelMappingMode mode) {
    AreaPixels(pTag, lErr, mode, L"kDrvScanOffsetY", false, false);
}

void CorvoGenSettingsMapping::ScanType(KelTag* pTag, std::int32_t& lErr, KelMappingMode mode) {
    KelTagLong* p = Long(pTag, lErr);
    if (!p) return;
    if (mode == KelMappingMode::SET) {
        // Duplex is written for every scan type, so choosing a one-sided type also switches off a
        // duplex set earlier. The unit is written only for types that UnitOfScanType knows.
        PutBool(L"kDrvDuplex", p->GetValue() == kelscantype::Duplex);
        bool bKnown = false;
        const std::int32_t lUnit = UnitOfScanType(p->GetValue(), bKnown);
        if (bKnown) PutInt(L"kDrvFunctionalUnitType", lUnit);
    } else if (mode == KelMappingMode::CURRENT) {
        bool bDuplex = false;
        std::int32_t lUnit = 99;
        GetBool(L"kDrvDuplex", bDuplex);
        GetInt(L"kDrvFunctionalUnitType", lUnit);
        // The duplex flag outranks the unit, because unit 1 alone would read as scan type 3.
        p->SetValue(bDuplex ? kelscantype::Duplex : ScanTypeOfUnit(lUnit));
    } else {
        Allowed units;
        if (!ReadCapability(L"kDrvFunctionalUnitType", units, lErr)) return;
        p->SetDefault(ScanTypeOfUnit(static_cast<std::int32_t>(units.dDefault)));
        const bool bDuplex = HasCapability(L"kDrvDuplex");
        std::vector<std::int32_t>& choices = p->Choices();
        choices.assign(1, kelscantype::Automatic);
        for (std::int32_t lUnit : units.values) {
            // Unit -1 is the automatic type that already heads the list, and unit 4 is offered
            // through the FunctionalUnit tag instead.
            if (lUnit == 4 || lUnit == -1) continue;
            AddOnce(choices, ScanTypeOfUnit(lUnit));
            // Duplex is offered right after unit 1 and only if the engine has the duplex key.
            // Units 0, 1, 2 with duplex give Automatic, 2, 3, Duplex, 1.
            if (lUnit == 1 && bDuplex) AddOnce(choices, kelscantype::Duplex);
        }
    }
}

void CorvoGenSettingsMapping::ScanBitsPerPixel(KelTag* pTag, std::int32_t& lErr, KelMappingMode mode) {
    KelTagLong* p = Long(pTag, lErr);
    if (!p) return;
    if (mode == KelMappingMode::SET) {
        std::int32_t lColour = 0;
        switch (p->GetValue()) {
        case 24:
            lColour = 3;
            break;
        case 8:
            lColour = 1;
            break;
        case 1:
            lColour = 0;
            break;
        default:
            // Another depth leaves both keys untouched and reports no error.
            return;
        }
        PutInt(WindowKey(L"kDrvColorType"), lColour);
        // Written together with the colour type so that the two agree: format 0 goes with 1 bit
        // and format 1 with 8 and 24 bits.
        PutInt(WindowKey(L"kDrvImageFormat"), p->GetValue() != 1 ? 1 : 0);
        return;
    }
    std::int32_t lFirst = 0;
    if (GetInt(L"kDrvColorType", lFirst) && lFirst == -1) {
        // Colour type -1 names no depth of its own, so the window decides: the first reports 24
        // bits and the other 1 bit. This comes before the per-window key is read, because that key
        // doesn't count in this mode.
        p->SetValue(IsFirstWindow(g_lCurrentWindow) ? 24 : 1);
        return;
    }
    std::int32_t lColour = 3;
    GetInt(WindowKey(L"kDrvColorType"), lColour);
    switch (lColour) {
    case 3:
        p->SetValue(24);
        break;
    case 1:
        p->SetValue(8);
        break;
    case 0:
        p->SetValue(1);
        break;
    default:
        p->SetValue(24);
        lErr = KEL_ENGINE_TAG_UNSUPPORTED;
    }
}

void CorvoGenSettingsMapping::ScanOrientation(KelTag* pTag, std::int32_t& lErr, KelMappingMode mode) {
    KelTagLong* p = Long(pTag, lErr);
    if (!p) return;
    std::int32_t lSize = 0;
    const bool bSize = GetInt(L"kDrvDocumentSize", lSize);
    if (mode == KelMappingMode::SET) {
        // Only a plain code from 1 to 11 is turned, so 2 becomes 502 and a second call leaves 502
        // alone. The page size has to be set first, since PageSize writes a plain code over the
        // turned one.
        if (p->GetValue() == 2 && bSize && lSize >= 1 && lSize <= 11)
            PutInt(L"kDrvDocumentSize", lSize + kPaperTurned);
        return;
    }
    p->SetValue(bSize && lSize >= 501 && lSize <= 511 ? 2 : 1);
}

void CorvoGenSettingsMapping::DataOrientation(KelTag* pTag, std::int32_t& lErr, KelMappingMode mode) {
    KelTagLong* p = Long(pTag, lErr);
    if (!p || mode == KelMappingMode::SET) return;
    std::int32_t n = -1;
    // Engine values 0 to 3 become 1 to 4. A missing key or a value outside that range, such as the
    // automatic -1, gives 0.
    p->SetValue(GetInt(L"kDrvOrientation", n) && n >= 0 && n <= 3 ? n + 1 : 0);
}

void CorvoGenSettingsMapping::Brightness(KelTag* pTag, std::int32_t& lErr, KelMappingMode mode) {
    KelTagLong* p = Long(pTag, lErr);
    if (!p) return;
    if (mode == KelMappingMode::SET) {
        const std::int32_t v = p->GetValue();
        // The special values 0, -1, -2 and -3 have fixed engine values, and the rest are shifted
        // by 101. So 151 puts 50, the same as 0 does, and both read back as 151. The special
        // values themselves are not restored on reading.
        const std::int32_t lEngine = v == 0 ? 50 : (v == -1 || v == -3) ? 0 : v == -2 ? -50 : v - 101;
        if (!WindowColourTypeIs(0)) PutInt(WindowKey(L"kDrvBrightness"), lEngine);
        return;
    }
    std::int32_t n = 0;
    p->SetValue(GetInt(ReadKey(L"kDrvBrightness"), n) ? n + 101 : 229);
}

void CorvoGenSettingsMapping::Contrast(KelTag* pTag, std::int32_t& lErr, KelMappingMode mode) {
    KelTagLong* p = Long(pTag, lErr);
    if (!p) return;
    if (mode == KelMappingMode::SET) {
        const std::int32_t v = p->GetValue();
        // Here 0 is the one special value, standing for the engine's 0, which then reads back as
        // 101. As with brightness, nothing is put while the window's colour type is 0.
        if (!WindowColourTypeIs(0)) PutInt(WindowKey(L"kDrvContrast"), v == 0 ? 0 : v - 101);
        return;
    }
    std::int32_t n = 0;
    p->SetValue(GetInt(ReadKey(L"kDrvContrast"), n) ? n + 101 : 229);
}

void CorvoGenSettingsMapping::PageSize(KelTag* pTag, std::int32_t& lErr, KelMappingMode mode) {
    KelTagAscii* p = Ascii(pTag, lErr);
    if (!p) return;
    auto nameOf = [](std::int32_t lCode) -> const char* {
        for (const PaperRow& row : kPapers)
            if (row.lCode == lCode) return row.pszName;
        return nullptr;
    };
    if (mode == KelMappingMode::SET) {
        const std::string text = p->GetText();
        // Text that matches no row, an empty one included, leaves this in place, so the engine
        // finds the size itself.
        std::int32_t lCode = kPaperAutomatic;
        for (const PaperRow& row : kPapers)
            if (text == row.pszName) lCode = row.lCode;
        PutInt(L"kDrvDocumentSize", lCode);
    } else if (mode == KelMappingMode::CURRENT) {
        std::int32_t lCode = kPaperMaximum;
        GetInt(L"kDrvDocumentSize", lCode);
        const char* pszName = nameOf(lCode);
        // A code without a row, such as the automatic -1, still has to read as some text, and the
        // scanner's maximum is used for it.
        if (!pszName) pszName = kPaperMaximumName;
        p->SetText(pszName, std::strlen(pszName));
    } else {
        Allowed sizes;
        if (!ReadCapability(L"kDrvDocumentSize", sizes, lErr)) return;
        const char* pszDefault = nameOf(static_cast<std::int32_t>(sizes.dDefault));
        p->SetDefault(pszDefault ? pszDefault : "");
        std::vector<std::string>& choices = p->Choices();
        choices.clear();
        for (std::int32_t lCode : sizes.values) {
            const char* pszName = nameOf(lCode);
            // Turned sizes are left out because ScanOrientation expresses them. The maximum is
            // skipped here so that it can be added once at the end, where it appears even if the
            // engine doesn't list it.
            if (lCode == kPaperMaximum || lCode >= 501 || lCode == kPaperAutomatic || !pszName) continue;
            if (std::find(choices.begin(), choices.end(), pszName) == choices.end())
                choices.push_back(pszName);
        }
        choices.push_back(kPaperMaximumName);
    }
}

void CorvoGenSettingsMapping::Gamma(KelTag* pTag, std::int32_t& lErr, KelMappingMode mode) {
    KelTagRat* p = Rat(pTag, lErr);
    if (!p) return;
    if (mode == KelMappingMode::SET) {
        std::int32_t lColour = 0;
        const KelRatPair v = p->GetValue();
        if (v.lDenominator == 0) {
            lErr = KEL_ENGINE_TAG_UNSUPPORTED;
            return;
        }
        // Gamma is dropped while the first window's colour type is 0. If the colour type isn't
        // known the value is put.
        if (!(GetInt(L"kDrvColorType", lColour) && lColour == 0))
            PutFloat(L"kDrvGamma", static_cast<float>(v.lNumerator) / static_cast<float>(v.lDenominator));
    } else if (mode == KelMappingMode::CURRENT) {
        double d = 0;
        if (!GetFloat(L"kDrvGamma", d)) {
            lErr = KEL_ENGINE_TAG_UNSUPPORTED;
            return;
        }
        // Returned in tenths and cut, not rounded, so a stored 2.25 reads as 22/10.
        p->SetValue(Trunc(d * 10), 10);
    } else {
        KelTagRatRange range(*p);
        range.SetMinimum(1, 2);
        range.SetMaximum(3, 1);
        range.SetStep(1, 10);
        range.SetDefault(1, 2);
        Allowed gamma;
        std::int32_t lIgnored = 0;
        // The fixed limits set above stay in force when the engine gives no range. The error is
        // thrown away because the tag still has a usable answer.
        if (ReadCapability(L"kDrvGamma", gamma, lIgnored) && gamma.bRange) {
            range.SetMinimum(Trunc(gamma.dMin * 1000), 1000);
            range.SetMaximum(Trunc(gamma.dMax * 1000), 1000);
            if (gamma.bHasDefault) range.SetDefault(Trunc(gamma.dDefault * 1000), 1000);
        }
    }
}

// The engine may keep double feed detection under either of two keys, and the style says which
// one. With a style other than 1 or 2 nothing is read and the answer is off.
std::int32_t CorvoGenSettingsMapping::DoubleFeedNow() {
    std::int32_t n = 0;
    if (m_lDoubleFeedStyle == 1) GetInt(L"kDrvDoubleFeedDetection", n);
    if (m_lDoubleFeedStyle == 2) GetInt(L"kDrvImageDoubleFeedDetection", n);
    return n != 0 ? 1 : 0;
}

void CorvoGenSettingsMapping::DoubleFeedDetection(KelTag* pTag, std::int32_t& lErr, KelMappingMode mode) {
    KelTagLong* p = Long(pTag, lErr);
    if (!p) return;
    if (mode == KelMappingMode::SET) {
        if (m_lDoubleFeedStyle == 1) PutInt(L"kDrvDoubleFeedDetection", p->GetValue() != 0 ? 1 : 0);
        if (m_lDoubleFeedStyle == 2) PutInt(L"kDrvImageDoubleFeedDetection", p->GetValue() != 0 ? 1 : 0);
    } else if (mode == KelMappingMode::CURRENT) {
        p->SetValue(DoubleFeedNow());
    } else {
        Allowed allowed;
        std::int32_t lIgnored = 0;
        // This branch is where the style is found out, so choices must be asked before a SET or
        // CURRENT can reach a key. The plain key is tried first, and the image-based one only if
        // that fails.
        bool bRead = ReadCapability(L"kDrvDoubleFeedDetection", allowed, lIgnored);
        if (bRead) {
            m_lDoubleFeedStyle = 1;
        } else if ((bRead = ReadCapability(L"kDrvImageDoubleFeedDetection", allowed, lIgnored))) {
            m_lDoubleFeedStyle = 2;
        }
        p->SetDefault(0);
        p->Choices().assign(1, 0);
        // On is offered only if the capability lists a value other than 0, so an engine whose
        // single value is 0 offers off alone.
        if (bRead &&
            std::any_of(allowed.values.begin(), allowed.values.end(), [](std::int32_t v) { return v != 0; }))
            p->Choices().push_back(1);
    }
}

void CorvoGenSettingsMapping::DoubleFeedSensitivity(KelTag* pTag, std::int32_t& lErr, KelMappingMode mode) {
    KelTagLong* p = Long(pTag, lErr);
    if (!p || m_lDoubleFeedStyle != 1) return;
    if (mode == KelMappingMode::SET) {
        // Sensitivity shares the key with the detection switch, so it may change the number only
        // while detection is on. Otherwise setting it would switch detection on by itself.
        if (DoubleFeedNow() != 1) return;
        const std::int32_t v = p->GetValue();
        PutInt(L"kDrvDoubleFeedDetection", v == 0 ? 1 : v == 2 ? 2 : 0);
        return;
    }
    std::int32_t n = 0;
    GetInt(L"kDrvDoubleFeedDetection", n);
    p->SetValue(n == 2 ? 2 : 0);
}

void CorvoGenSettingsMapping::ColorDropout(KelTag* pTag, std::int32_t& lErr, KelMappingMode mode) {
    KelTagLong* p = Long(pTag, lErr);
    if (!p) return;
    std::int32_t lMapped = 0;
    if (mode == KelMappingMode::SET) {
        // Dropout applies to colour type 0 only, so the window's colour type must be set first. A
        // value without a pair is ignored.
        if (WindowColourTypeIs(0) && EngineOf(kDropout, p->GetValue(), lMapped))
            PutInt(WindowKey(L"kDrvDropoutColor"), lMapped);
        return;
    }
    std::int32_t n = 0;
    // lMapped is set by DriverOf in the condition before it is used as the result. A missing key
    // or an unpaired number reads as 0, no dropout.
    p->SetValue(GetInt(ReadKey(L"kDrvDropoutColor"), n) && DriverOf(kDropout, n, lMapped) ? lMapped : 0);
}

void CorvoGenSettingsMapping::Window(KelTag* pTag, std::int32_t& lErr, KelMappingMode mode) {
    KelTagLong* p = Long(pTag, lErr);
    if (!p) return;
    if (mode == KelMappingMode::SET) g_lCurrentWindow = p->GetValue();
    if (mode == KelMappingMode::CURRENT) p->SetValue(g_lCurrentWindow);
}

void CorvoGenSettingsMapping::FunctionalUnit(KelTag* pTag, std::int32_t& lErr, KelMappingMode mode) {
    KelTagLong* p = Long(pTag, lErr);
    if (!p) return;
    std::int32_t lUnit = 0;
    if (mode == KelMappingMode::SET) {
        if (p->GetValue() == 1) {
            lErr = ControllerSetInt(L"kDrvFunctionalUnitType", 4);
            PutInt(L"kDrvFunctionalUnitType", 4);
        } else {
            // Unit 1 is selected in the engine when the tag is set to anything but 1, whereas a
            // tag value of 1 selects unit 4.
            lErr = ControllerSetInt(L"kDrvFunctionalUnitType", 1);
        }
    } else if (mode == KelMappingMode::CURRENT) {
        p->SetValue(GetInt(L"kDrvFunctionalUnitType", lUnit) && lUnit == 4 ? 1 : 0);
    } else {
        p->SetDefault(0);
        // Off is in the list before the capability is read, so it stays available if that read
        // fails.
        p->Choices().assign(1, 0);
        Allowed units;
        if (!ReadCapability(L"kDrvFunctionalUnitType", units, lErr)) return;
        for (std::int32_t u : units.values)
            if (u == 4) p->Choices().push_back(1);
    }
}

void CorvoGenSettingsMapping::Threshold(KelTag* pTag, std::int32_t& lErr, KelMappingMode mode) {
    KelTagLong* p = Long(pTag, lErr);
    if (!p) return;
    if (mode == KelMappingMode::SET) {
        if (WindowColourTypeIs(0)) lErr = ControllerSetInt(WindowKey(L"kDrvThreshold"), p->GetValue());
    } else if (mode == KelMappingMode::CURRENT) {
        std::int32_t n = 0;
        p->SetValue(GetInt(ReadKey(L"kDrvThreshold"), n) ? n : 128);
    }
}

void CorvoGenSettingsMapping::BlankSensitivity(KelTag* pTag, std::int32_t& lErr, KelMappingMode mode) {
    KelTagLong* p = Long(pTag, lErr);
    if (!p) return;
    if (mode == KelMappingMode::SET) {
        std::int32_t lSkip = 0;
        // The level has meaning only while blank skipping is on, so BlankDetection must be set
        // first. With skipping off the key is removed, and the next CURRENT gives the fallback of
        // 10.
        if (GetInt(L"kDrvBlankPageSkip", lSkip) && lSkip != 0)
            PutInt(L"kDrvCustomBlankPageSkipLevel", p->GetValue());
        else
            Remove(L"kDrvCustomBlankPageSkipLevel");
        return;
    }
    std::int32_t n = 0;
    p->SetValue(GetInt(L"kDrvCustomBlankPageSkipLevel", n) ? n : 10);
}

void CorvoGenSettingsMapping::Rotation(KelTag* pTag, std::int32_t& lErr, KelMappingMode mode) {
    KelTagLong* p = Long(pTag, lErr);
    if (!p) return;
    if (mode == KelMappingMode::SET) {
        // Driver values 1 to 4 become 0 to 3. AutoRotation writes the same key, so whichever of
        // the two tags is set last decides.
        PutInt(L"kDrvOrientation", p->GetValue() - 1);
        return;
    }
    std::int32_t n = 0;
    // The automatic value -1 reads as 1, the same as no rotation, because adding 1 to it would
    // give 0. Engine value 2 reads as 3.
    p->SetValue(!GetInt(L"kDrvOrientation", n) ? 1 : n == -1 ? 1 : n + 1);
}

void CorvoGenSettingsMapping::EdgeFill(KelTag* pTag, std::int32_t& lErr, KelMappingMode mode) {
    KelTagLong* p = Long(pTag, lErr);
    if (!p) return;
    const std::wstring fillKey = WindowKey(L"kDrvEdgeFill");
    const std::wstring paramKey = WindowKey(L"kDrvEdgeFillParam");
    if (mode == KelMappingMode::SET) {
        ccap::Dictionary* pExisting = AsDictionary(m_pSettings->Get(paramKey.c_str()));
        // Works on a copy and puts it back at the end, so margins already stored in the dictionary
        // survive a change of the fill colour.
        const KelRef<ccap::Value> params =
            pExisting ? KelRef<ccap::Value>(pExisting->Copy()) : NewValue(ccap::kTypeDictionary);
        ccap::Dictionary* pDict = AsDictionary(params.get());
        if (pDict) {
            if (p->GetValue() != 0)
                PutInt(L"kDrvEdgeFillColor", p->GetValue() != 1 ? 1 : 0, pDict);
            else
                pDict->Set(nullptr, L"kDrvEdgeFillColor");
        }
        PutBool(fillKey, p->GetValue() != 0);
        if (pDict) m_pSettings->Set(pDict, paramKey.c_str());
    } else if (mode == KelMappingMode::CURRENT) {
        bool bFill = false;
        GetBool(fillKey, bFill);
        std::int32_t lColour = 0;
        if (ccap::Dictionary* pDict = AsDictionary(m_pSettings->Get(paramKey.c_str())))
            GetInt(L"kDrvEdgeFillColor", lColour, pDict);
        p->SetValue(!bFill ? 0 : 1 + (lColour != 0 ? 1 : 0));
    } else {
        p->SetDefault(0);
        p->Choices().assign(1, 0);
        if (HasCapability(L"kDrvEdgeFill")) p->Choices().insert(p->Choices().end(), {1, 2});
    }
}

void CorvoGenSettingsMapping::EdgeMargin(KelTag* pTag, std::int32_t& lErr, KelMappingMode mode) {
    KelTagRat* p = Rat(pTag, lErr);
    if (!p) return;
    // One handler serves four tags, so the tag id picks the margin's key. The bottom margin is the
    // remaining case and would also take a tag that isn't one of the other three.
    const wchar_t* pszMargin = pTag->GetTagId() == keltag::EdgeFillLeftT    ? L"kDrvEdgeFillLeftMargin"
                               : pTag->GetTagId() == keltag::EdgeFillRightT ? L"kDrvEdgeFillRightMargin"
                               : pTag->GetTagId() == keltag::EdgeFillTopT   ? L"kDrvEdgeFillTopMargin"
                                                                            : L"kDrvEdgeFillBottomMargin";
    if (mode == KelMappingMode::SET) {
        const KelRatPair v = p->GetValue();
        // The first window writes the margins of both windows below, so a SET in the second window
        // is skipped.
        if (!IsFirstWindow(g_lCurrentWindow) || v.lDenominator == 0) return;
        // The small addition keeps the cut on reading from losing a step. 250/1000 is stored as
        // 0.250001, which times 1000 is 250.001 and cuts to 250. A stored value a hair under 0.25
        // would come back as 249.
        const double dInches = (v.lNumerator + 0.001) / v.lDenominator;
        for (const wchar_t* pszParams : {L"kDrvEdgeFillParam", L"kDrvEdgeFillParam2nd"})
            if (ccap::Dictionary* pDict = DictionaryAt(pszParams)) PutFloat(pszMargin, dInches, pDict);
    } else if (mode == KelMappingMode::CURRENT) {
        double d = 0;
        ccap::Dictionary* pDict = AsDictionary(m_pSettings->Get(L"kDrvEdgeFillParam"));
        if (pDict && GetFloat(pszMargin, d, pDict))
            p->SetValue(Trunc(d * 1000), 1000);
        else
            p->SetValue(0, 1);
    }
}

void CorvoGenSettingsMapping::CustomSize(KelTag* pTag, std::int32_t& lErr, KelMappingMode mode,
                                         const wchar_t* pszKey) {
    KelTagRat* p = Rat(pTag, lErr);
    if (!p) return;
    if (mode == KelMappingMode::SET) {
        const KelRatPair v = p->GetValue();
        if (v.lDenominator == 0) {
            lErr = KEL_ENGINE_TAG_UNSUPPORTED;
            return;
        }
        // Length and width share one sub-dictionary. DictionaryAt keeps an existing one, so the
        // two can be set in either order without losing each other.
        if (ccap::Dictionary* pDict = DictionaryAt(L"kDrvCustomDocumentSize"))
            PutFloat(pszKey, static_cast<float>(v.lNumerator) / static_cast<float>(v.lDenominator), pDict);
    } else if (mode == KelMappingMode::CURRENT || std::wcscmp(pszKey, L"kDrvCustomDocumentSizeWidth") == 0) {
        double d = 0;
        ccap::Dictionary* pDict = AsDictionary(m_pSettings->Get(L"kDrvCustomDocumentSize"));
        if (pDict && GetFloat(pszKey, d, pDict))
            p->SetValue(Trunc(d * 10000), 10000);
        else
            p->SetValue(0, 1);
    } else {
        KelTagRatRange range(*p);
        range.SetMinimum(0, 1);
        range.SetMaximum(120, 1);
        range.SetStep(1, 10);
        range.SetDefault(17, 2);
        double d = 0;
        std::int32_t lIgnored = 0;
        // The engine's longest feed replaces the fixed maximum of 120 when it can be read. At 14.5
        // it becomes 145000/10000.
        if (ControllerGetFloat(L"kDrvDocumentFeederLongScanHeight", d, lIgnored))
            range.SetMaximum(Trunc(d * 10000), 10000);
    }
}

void CorvoGenSettingsMapping::CustomLength(KelTag* pTag, std::int32_t& lErr, KelMappingMode mode) {
    CustomSize(pTag, lErr, mode, L"kDrvCustomDocumentSizeHeight");
}

void CorvoGenSettingsMapping::CustomWidth(KelTag* pTag, std::int32_t& lErr, KelMappingMode mode) {
    CustomSize(pTag, lErr, mode, L"kDrvCustomDocumentSizeWidth");
}

void CorvoGenSettingsMapping::MaxLengths(KelTag* pTag, std::int32_t& lErr, KelMappingMode mode) {
    KelTagRat* p = Rat(pTag, lErr);
    if (!p) return;
    if (mode == KelMappingMode::SET) {
        // SET carries an index into the list of lengths in its numerator, not a length. It isn't
        // checked here, and the CURRENT branch tests it against the list.
        g_lMaxLengthIndex = p->GetValue().lNumerator;
        return;
    }
    double dHeight = 0, dLong = 0;
    if (!ControllerGetFloat(L"kDrvScanHeight", dHeight, lErr) ||
        !ControllerGetFloat(L"kDrvDocumentFeederLongScanHeight", dLong, lErr))
        return;
    // Entry 0 is the normal scan height and entry 1 the long one, held to at most 215. Both must
    // be readable, or the tag fails with the engine's error.
    const std::vector<KelRatPair> lengths = {{Trunc(dHeight * 10000), 10000},
                                             {Trunc(std::min(dLong, 215.0) * 10000), 10000}};
    if (mode == KelMappingMode::CHOICES) {
        p->Choices() = lengths;
    } else if (g_lMaxLengthIndex >= 0 && g_lMaxLengthIndex < static_cast<std::int32_t>(lengths.size())) {
        p->SetValue(lengths[g_lMaxLengthIndex].lNumerator, lengths[g_lMaxLengthIndex].lDenominator);
    } else {
        lErr = KEL_ENGINE_TAG_UNSUPPORTED;
    }
}

void CorvoGenSettingsMapping::MaxHeight(KelTag* pTag, std::int32_t& lErr, KelMappingMode mode) {
    KelTagLong* p = Long(pTag, lErr);
    double d = 0;
    // SET and choices do nothing here and leave lErr at 0. The height comes from the engine at the
    // time of the call and not from the settings.
    if (p && mode == KelMappingMode::CURRENT && ControllerGetFloat(L"kDrvScanHeight", d, lErr))
        p->SetValue(Round(d));
}

void CorvoGenSettingsMapping::MaxWidth(KelTag* pTag, std::int32_t& lErr, KelMappingMode mode) {
    KelTagLong* p = Long(pTag, lErr);
    double d = 0;
    if (p && mode == KelMappingMode::CURRENT && ControllerGetFloat(L"kDrvScanWidth", d, lErr))
        p->SetValue(Round(d));
}

void CorvoGenSettingsMapping::UnitNow(KelTag* pTag, std::int32_t& lErr, KelMappingMode mode) {
    KelTagLong* p = Long(pTag, lErr);
    if (!p || mode != KelMappingMode::SET || !m_pController) return;
    // Sends duplex and unit to the engine at once, while ScanType puts them into the settings for
    // the next commit. The settings are not updated here, so the next commit sends what they hold.
    lErr = ControllerSetBool(L"kDrvDuplex", p->GetValue() == kelscantype::Duplex);
    bool bKnown = false;
    const std::int32_t lUnit = UnitOfScanType(p->GetValue(), bKnown);
    // The unit is sent only if duplex was accepted, which keeps the first error for the caller.
    if (bKnown && lErr == 0) lErr = ControllerSetInt(L"kDrvFunctionalUnitType", lUnit);
}
