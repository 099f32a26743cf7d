// The settings mapping: the driver's tag values to and from the engine's setting keys.
#include <algorithm>
#include <cmath>
#include <cstring>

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
static_assert(sizeof kSettingKeys / sizeof kSettingKeys[0] == 38);

// The paper table of PageSize: name and document-size code, in table order.
struct PaperRow {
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
constexpr std::int32_t kPaperMaximum = 1000;
constexpr std::int32_t kPaperAutomatic = -1;
constexpr std::int32_t kPaperTurned = 500; // codes 1..11 turned by 90 degrees
constexpr const char* kPaperMaximumName = "Scanner's Maximum";

// Candidate resolutions offered when the engine's range holds them.
constexpr std::int32_t kResolutions[] = {75, 100, 150, 200, 240, 300, 400, 600, 1200};

// ScanType and the functional unit.
std::int32_t UnitOfScanType(std::int32_t lScanType, bool& bKnown) {
    bKnown = true;
    switch (lScanType) {
    case 0:
        return -1;
    case 1:
        return 2;
    case 2:
        return 0;
    case 3:
    case 4:
        return 1;
    default:
        bKnown = false;
        return 0;
    }
}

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

// Colour dropout: the driver's values and the engine's, pairwise.
constexpr std::int32_t kDropout[][2] = {{0, 0}, {1, 1},  {2, 2},  {3, 3}, {8, 4},
                                        {9, 5}, {10, 6}, {11, 7}, {12, 8}};
// Hole removal: the driver's values and the engine's, pairwise.
constexpr std::int32_t kHoles[][2] = {{0, 0}, {1, 3}, {3, 2}, {4, 1}};

bool Lookup(const std::int32_t (*pTable)[2], std::size_t n, int iFrom, std::int32_t lValue,
            std::int32_t& lOut) {
    for (std::size_t i = 0; i < n; ++i)
        if (pTable[i][iFrom] == lValue) {
            lOut = pTable[i][1 - iFrom];
            return true;
        }
    return false;
}

// Round half away from zero, and cut toward zero.
std::int32_t Round(double d) { return static_cast<std::int32_t>(std::llround(d)); }
std::int32_t Trunc(double d) { return static_cast<std::int32_t>(std::trunc(d)); }

bool IsFirstWindow(std::int32_t lWindow) { return lWindow == 1 || lWindow == -1; }

std::int32_t g_lCurrentWindow = 0;
std::int32_t g_lMaxLengthIndex = 0;

void AddOnce(std::vector<std::int32_t>& values, std::int32_t lValue) {
    if (std::find(values.begin(), values.end(), lValue) == values.end()) values.push_back(lValue);
}

} // namespace

// A capability's default and allowed values, read into plain numbers.
struct CorvoGenSettingsMapping::Allowed {
    bool bHasDefault = false;
    double dDefault = 0;
    bool bRange = false;
    double dMin = 0, dMax = 0;
    std::vector<std::int32_t> values; // a list's integers (booleans as 0 and 1), in engine order
};

namespace {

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

ccap::Dictionary* AsDictionary(ccap::Value* pValue) {
    return pValue && pValue->Type() == ccap::kTypeDictionary ? static_cast<ccap::Dictionary*>(pValue)
                                                             : nullptr;
}

template <class T> T* KindOf(KelTag* pTag, std::int32_t lKind, std::int32_t& lErr) {
    lErr = 0;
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

CorvoGenSettingsMapping::CorvoGenSettingsMapping() {
    using M = CorvoGenSettingsMapping;
    m_ByTagId = {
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
        {keltag::DetectPageType, &M::DetectPageType},
        {keltag::DetectPageSize, &M::DetectPageSize},
        {keltag::CustomDeskew, &M::CustomDeskew},
        {keltag::DoubleFeedDetection, &M::DoubleFeedDetection},
        {keltag::DoubleFeedDetectionSensitivity, &M::DoubleFeedSensitivity},
        {keltag::ColorDropout, &M::ColorDropout},
        {keltag::Window, &M::Window},
        {keltag::WindowCountFront, &M::WindowCountFront},
        {keltag::FunctionalUnit, &M::FunctionalUnit},
        {keltag::Threshold, &M::Threshold},
        {keltag::HoleRemoval, &M::HoleRemoval},
        {keltag::ImageMerge, &M::ImageMerge},
        {keltag::BlankSensitivity, &M::BlankSensitivity},
        {keltag::BlankDetection, &M::BlankDetection},
        {keltag::AutoRotation, &M::AutoRotation},
        {keltag::Rotation, &M::Rotation},
        {keltag::EdgeFill, &M::EdgeFill},
        {keltag::TextEnhance, &M::TextEnhance},
        {keltag::DropoutBackground, &M::DropoutBackground},
        {keltag::EdgeFillLeftT, &M::EdgeMargin},
        {keltag::EdgeFillRightT, &M::EdgeMargin},
        {keltag::EdgeFillTopT, &M::EdgeMargin},
        {keltag::EdgeFillBottomT, &M::EdgeMargin},
        {keltag::CustomPageSizeLengthInch, &M::CustomLength},
        {keltag::CustomPageSizeWidthInch, &M::CustomWidth},
        {keltag::BackgroundColor, &M::BackgroundColor},
    };
    m_BySecondaryId = {
        {KEL_ESEC_MAX_LENGTHS, &M::MaxLengths},
        {KEL_ESEC_MAX_HEIGHT, &M::MaxHeight},
        {KEL_ESEC_MAX_WIDTH, &M::MaxWidth},
        {KEL_ESEC_UNIT, &M::UnitNow},
    };
}

CorvoGenSettingsMapping::~CorvoGenSettingsMapping() {
    ReleaseSettings();
    ReleaseScanArea();
}

std::int32_t CorvoGenSettingsMapping::CurrentWindow() { return g_lCurrentWindow; }

// ---- Values ----

ccap::Value* CorvoGenSettingsMapping::NewValue(std::int32_t lType) {
    ccap::Value* pValue = nullptr;
    if (!m_pController || m_pController->CreateValue(lType, &pValue) != 0) return nullptr;
    return pValue;
}

void CorvoGenSettingsMapping::PutValue(ccap::Dictionary* pDict, const wchar_t* pszKey, ccap::Value* pValue) {
    if (pDict && pValue) pDict->Set(pValue, pszKey);
    if (pValue) pValue->Release();
}

void CorvoGenSettingsMapping::PutInt(const std::wstring& key, std::int32_t n, ccap::Dictionary* pDict) {
    ccap::Value* p = NewValue(ccap::kTypeInteger);
    if (p) static_cast<ccap::Integer*>(p)->Set(n);
    PutValue(pDict ? pDict : m_pSettings, key.c_str(), p);
}

void CorvoGenSettingsMapping::PutBool(const std::wstring& key, bool b, ccap::Dictionary* pDict) {
    ccap::Value* p = NewValue(ccap::kTypeBoolean);
    if (p) static_cast<ccap::Boolean*>(p)->Set(b);
    PutValue(pDict ? pDict : m_pSettings, key.c_str(), p);
}

void CorvoGenSettingsMapping::PutFloat(const std::wstring& key, double d, ccap::Dictionary* pDict) {
    ccap::Value* p = NewValue(ccap::kTypeFloat);
    if (p) static_cast<ccap::Float*>(p)->Set(d);
    PutValue(pDict ? pDict : m_pSettings, key.c_str(), p);
}

void CorvoGenSettingsMapping::Remove(const std::wstring& key) {
    if (m_pSettings) m_pSettings->Set(nullptr, key.c_str());
}

bool CorvoGenSettingsMapping::GetInt(const std::wstring& key, std::int32_t& n,
                                     ccap::Dictionary* pDict) const {
    ccap::Dictionary* pFrom = pDict ? pDict : m_pSettings;
    double d = 0;
    if (!pFrom || !NumberOf(pFrom->Get(key.c_str()), d)) return false;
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
    ccap::Dictionary* pFrom = pDict ? pDict : m_pSettings;
    return pFrom && NumberOf(pFrom->Get(key.c_str()), d);
}

std::int32_t CorvoGenSettingsMapping::ControllerSetInt(const std::wstring& key, std::int32_t n) {
    ccap::Value* p = NewValue(ccap::kTypeInteger);
    if (!p) return ccap::kErrUnknown;
    static_cast<ccap::Integer*>(p)->Set(n);
    const std::int32_t lResult = m_pController->SetValue(key.c_str(), p);
    p->Release();
    return lResult;
}

std::int32_t CorvoGenSettingsMapping::ControllerSetBool(const std::wstring& key, bool b) {
    ccap::Value* p = NewValue(ccap::kTypeBoolean);
    if (!p) return ccap::kErrUnknown;
    static_cast<ccap::Boolean*>(p)->Set(b);
    const std::int32_t lResult = m_pController->SetValue(key.c_str(), p);
    p->Release();
    return lResult;
}

bool CorvoGenSettingsMapping::ControllerGetFloat(const std::wstring& key, double& d, std::int32_t& lErr) {
    ccap::Value* p = nullptr;
    lErr = m_pController ? m_pController->GetValue(key.c_str(), &p) : KEL_ENGINE_TAG_UNSUPPORTED;
    const bool bRead = lErr == 0 && NumberOf(p, d);
    if (p) p->Release();
    if (lErr == 0 && !bRead) lErr = KEL_ENGINE_TAG_UNSUPPORTED;
    return bRead;
}

bool CorvoGenSettingsMapping::ReadCapability(const std::wstring& key, Allowed& out, std::int32_t& lErr) {
    out = Allowed{};
    ccap::Capability* pCap = nullptr;
    lErr = m_pController ? m_pController->GetCapability(key.c_str(), &pCap) : KEL_ENGINE_TAG_UNSUPPORTED;
    if (lErr != 0 || !pCap) {
        if (pCap) pCap->Release();
        if (lErr == 0) lErr = KEL_ENGINE_TAG_UNSUPPORTED;
        return false;
    }
    out.bHasDefault = NumberOf(pCap->Default(), out.dDefault);
    ccap::Value* pAllowed = pCap->AllowedValues();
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
            if (NumberOf(pArray->Element(i), d)) out.values.push_back(static_cast<std::int32_t>(d));
        }
    }
    pCap->Release();
    return true;
}

bool CorvoGenSettingsMapping::HasCapability(const std::wstring& key) {
    Allowed allowed;
    std::int32_t lErr = 0;
    return ReadCapability(key, allowed, lErr);
}

// ---- Attaching, reloading, committing ----

void CorvoGenSettingsMapping::ReleaseSettings() {
    if (m_pSettings) m_pSettings->Release();
    m_pSettings = nullptr;
}

void CorvoGenSettingsMapping::ReleaseScanArea() {
    // The dictionary is the array's element; the array holds it.
    if (m_pScanAreas) m_pScanAreas->Release();
    m_pScanAreas = nullptr;
    m_pScanArea = nullptr;
}

bool CorvoGenSettingsMapping::MakeScanArea(std::int32_t& lErr) {
    ReleaseScanArea();
    ccap::Value* pAreas = NewValue(ccap::kTypeArray);
    ccap::Value* pArea = NewValue(ccap::kTypeDictionary);
    if (!pAreas || !pArea || pAreas->Type() != ccap::kTypeArray || pArea->Type() != ccap::kTypeDictionary) {
        if (pAreas) pAreas->Release();
        if (pArea) pArea->Release();
        lErr = ccap::kErrUnknown;
        return false;
    }
    m_pScanAreas = static_cast<ccap::Array*>(pAreas);
    lErr = m_pScanAreas->Append(pArea);
    pArea->Release();
    m_pScanArea = lErr == 0 ? AsDictionary(m_pScanAreas->Element(0)) : nullptr;
    return lErr == 0;
}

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
    ccap::Value* pSettings = NewValue(ccap::kTypeDictionary);
    if (!pSettings || pSettings->Type() != ccap::kTypeDictionary) {
        if (pSettings) pSettings->Release();
        lErr = ccap::kErrUnknown;
        return;
    }
    m_pSettings = static_cast<ccap::Dictionary*>(pSettings);
    if (!ReloadSettings(lErr)) return;
    PutInt(L"kDrvTransferType", 0);
    PutBool(L"kDrvSuppressError", true);
    PutInt(L"kDrvUnit", 0);
    lErr = ControllerSetBool(L"kDrvUIOnly", true);
    if (lErr == 0) MakeScanArea(lErr);
}

bool CorvoGenSettingsMapping::ReloadSettings(std::int32_t& lErr) {
    ReleaseSettings();
    ReleaseScanArea();
    lErr = 0;
    ccap::Value* pKeys = NewValue(ccap::kTypeArray);
    if (!pKeys || pKeys->Type() != ccap::kTypeArray) {
        if (pKeys) pKeys->Release();
        lErr = ccap::kErrUnknown;
        return false;
    }
    for (const wchar_t* pszKey : kSettingKeys) {
        ccap::Value* pKey = NewValue(ccap::kTypeString);
        if (!pKey) continue;
        static_cast<ccap::String*>(pKey)->Set(pszKey);
        static_cast<ccap::Array*>(pKeys)->Append(pKey);
        pKey->Release();
    }
    lErr = m_pController->GetValues(static_cast<ccap::Array*>(pKeys), &m_pSettings);
    pKeys->Release();
    if (lErr != 0) {
        ReleaseSettings();
        return false;
    }
    if (!m_pSettings) {
        lErr = ccap::kErrUnknown;
        return false;
    }
    // A copy of our own: the dictionary's array may be replaced while we still use ours.
    ccap::Value* pAreas = m_pSettings->Get(L"kDrvScanArea");
    if (pAreas && pAreas->Type() == ccap::kTypeArray) {
        ccap::Value* pCopy = pAreas->Copy();
        if (pCopy && pCopy->Type() == ccap::kTypeArray) {
            m_pScanAreas = static_cast<ccap::Array*>(pCopy);
            m_pScanArea = AsDictionary(m_pScanAreas->Element(0));
        } else if (pCopy) {
            pCopy->Release();
        }
    }
    return true;
}

void CorvoGenSettingsMapping::CommitBeforeScan(std::int32_t lPages, std::int32_t& lErr) {
    lErr = 0;
    if (!m_pSettings || !m_pController) {
        lErr = ccap::kErrUnknown;
        return;
    }
    PutInt(L"kDrvPagesToBeScanned", std::max<std::int32_t>(lPages, 0));
    if (m_pScanAreas) m_pSettings->Set(m_pScanAreas, L"kDrvScanArea");
    std::int32_t lSize = 0;
    if (!GetInt(L"kDrvDocumentSize", lSize) || lSize == kPaperAutomatic) {
        // The engine finds the size itself: it gets no area.
        Remove(L"kDrvScanArea");
        std::int32_t lIgnored = 0;
        MakeScanArea(lIgnored);
    }
    lErr = m_pController->SetValues(m_pSettings);
}

std::vector<std::int32_t> CorvoGenSettingsMapping::BuildSideSequence() {
    bool bDuplex = false, bDual = false;
    GetBool(L"kDrvDuplex", bDuplex);
    GetBool(L"kDrvDualImage", bDual);
    if (bDuplex && bDual) return {1, 2, -1, -2};
    if (bDuplex) return {1, -1};
    if (bDual) return {1, 2};
    return {1};
}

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
    const bool bRemembered = GetInt(L"kDrvFunctionalUnitType", lUnit);
    ControllerSetInt(L"kDrvFunctionalUnitType", 1);
    ccap::Value* pLoaded = nullptr;
    lErr = m_pController->GetValue(L"kDrvDocumentLoaded", &pLoaded);
    double d = 0;
    const bool bHasValue = lErr == 0 && NumberOf(pLoaded, d);
    if (pLoaded) pLoaded->Release();
    if (lErr == 0 && !bHasValue) lErr = ccap::kErrUnknown;
    // The unit goes back whatever the answer was.
    if (bRemembered) {
        const std::int32_t lRestored = ControllerSetInt(L"kDrvFunctionalUnitType", lUnit);
        if (lErr == 0) lErr = lRestored;
    }
    return lErr == 0 && d != 0;
}

void CorvoGenSettingsMapping::Dispatch(KelTag* pTag, std::int32_t& lErr, KelMappingMode mode) {
    const auto& handlers = pTag->GetTagId() == 0 ? m_BySecondaryId : m_ByTagId;
    const auto it = handlers.find(pTag->GetTagId() == 0 ? pTag->GetSecondaryId() : pTag->GetTagId());
    if (it == handlers.end()) {
        lErr = KEL_ENGINE_TAG_UNSUPPORTED;
        return;
    }
    try {
        (this->*(it->second))(pTag, lErr, mode);
    } catch (...) {
        lErr = ccap::kErrUnknown;
    }
}

// ---- Windows ----

std::wstring CorvoGenSettingsMapping::WindowKey(const wchar_t* pszBase) {
    return IsFirstWindow(g_lCurrentWindow) ? std::wstring(pszBase) : std::wstring(pszBase) + L"2nd";
}

std::wstring CorvoGenSettingsMapping::ReadKey(const wchar_t* pszBase) const {
    std::int32_t lColour = 0;
    if ((g_lCurrentWindow == 2 || g_lCurrentWindow == -2) && GetInt(L"kDrvColorType", lColour) &&
        lColour == -1)
        return pszBase;
    return WindowKey(pszBase);
}

bool CorvoGenSettingsMapping::WindowColourTypeIs(std::int32_t lType) const {
    std::int32_t lColour = 0;
    return GetInt(WindowKey(L"kDrvColorType"), lColour) && lColour == lType;
}

// ---- Handlers ----

void CorvoGenSettingsMapping::XResolution(KelTag* pTag, std::int32_t& lErr, KelMappingMode mode) {
    KelTagRat* p = Rat(pTag, lErr);
    if (!p) return;
    if (mode == KelMappingMode::SET) {
        PutInt(WindowKey(L"kDrvResolution"), p->GetValue().lNumerator);
    } else if (mode == KelMappingMode::CURRENT) {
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
    if (mode != KelMappingMode::SET && m_pImage && (bImageHeight || bImageWidth)) {
        p->SetValue(bImageHeight ? m_pImage->Height() : m_pImage->Width());
        return;
    }
    std::int32_t lRes = 0;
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
        PutBool(L"kDrvDuplex", p->GetValue() == kelscantype::Duplex);
        bool bKnown = false;
        const std::int32_t lUnit = UnitOfScanType(p->GetValue(), bKnown);
        if (bKnown) PutInt(L"kDrvFunctionalUnitType", lUnit);
    } else if (mode == KelMappingMode::CURRENT) {
        bool bDuplex = false;
        std::int32_t lUnit = 99;
        GetBool(L"kDrvDuplex", bDuplex);
        GetInt(L"kDrvFunctionalUnitType", lUnit);
        p->SetValue(bDuplex ? kelscantype::Duplex : ScanTypeOfUnit(lUnit));
    } else {
        Allowed units;
        if (!ReadCapability(L"kDrvFunctionalUnitType", units, lErr)) return;
        p->SetDefault(ScanTypeOfUnit(static_cast<std::int32_t>(units.dDefault)));
        const bool bDuplex = HasCapability(L"kDrvDuplex");
        std::vector<std::int32_t>& choices = p->Choices();
        choices.assign(1, kelscantype::Automatic);
        for (std::int32_t lUnit : units.values) {
            if (lUnit == 4 || lUnit == -1) continue;
            AddOnce(choices, ScanTypeOfUnit(lUnit));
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
            return;
        }
        PutInt(WindowKey(L"kDrvColorType"), lColour);
        PutInt(WindowKey(L"kDrvImageFormat"), p->GetValue() != 1 ? 1 : 0);
        return;
    }
    std::int32_t lFirst = 0;
    if (GetInt(L"kDrvColorType", lFirst) && lFirst == -1) {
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
    p->SetValue(GetInt(L"kDrvOrientation", n) && n >= 0 && n <= 3 ? n + 1 : 0);
}

void CorvoGenSettingsMapping::Brightness(KelTag* pTag, std::int32_t& lErr, KelMappingMode mode) {
    KelTagLong* p = Long(pTag, lErr);
    if (!p) return;
    if (mode == KelMappingMode::SET) {
        const std::int32_t v = p->GetValue();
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
        std::int32_t lCode = kPaperAutomatic;
        for (const PaperRow& row : kPapers)
            if (text == row.pszName) lCode = row.lCode;
        PutInt(L"kDrvDocumentSize", lCode);
    } else if (mode == KelMappingMode::CURRENT) {
        std::int32_t lCode = kPaperMaximum;
        GetInt(L"kDrvDocumentSize", lCode);
        const char* pszName = nameOf(lCode);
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
        if (!(GetInt(L"kDrvColorType", lColour) && lColour == 0))
            PutFloat(L"kDrvGamma", static_cast<float>(v.lNumerator) / static_cast<float>(v.lDenominator));
    } else if (mode == KelMappingMode::CURRENT) {
        double d = 0;
        if (!GetFloat(L"kDrvGamma", d)) {
            lErr = KEL_ENGINE_TAG_UNSUPPORTED;
            return;
        }
        p->SetValue(Trunc(d * 10), 10);
    } else {
        KelTagRatRange range(*p);
        range.SetMinimum(1, 2);
        range.SetMaximum(3, 1);
        range.SetStep(1, 10);
        range.SetDefault(1, 2);
        Allowed gamma;
        std::int32_t lIgnored = 0;
        if (ReadCapability(L"kDrvGamma", gamma, lIgnored) && gamma.bRange) {
            range.SetMinimum(Trunc(gamma.dMin * 1000), 1000);
            range.SetMaximum(Trunc(gamma.dMax * 1000), 1000);
            if (gamma.bHasDefault) range.SetDefault(Trunc(gamma.dDefault * 1000), 1000);
        }
    }
}

void CorvoGenSettingsMapping::DetectPageType(KelTag* pTag, std::int32_t& lErr, KelMappingMode mode) {
    KelTagLong* p = Long(pTag, lErr);
    if (!p) return;
    std::int32_t lColour = 0;
    if (mode == KelMappingMode::SET) {
        if (p->GetValue() == 1) PutInt(L"kDrvColorType", -1);
    } else if (mode == KelMappingMode::CURRENT) {
        p->SetValue(GetInt(L"kDrvColorType", lColour) && lColour == -1 ? 1 : 0);
    } else {
        p->SetDefault(0);
        p->Choices().assign(1, 0);
        Allowed types;
        if (!ReadCapability(L"kDrvColorType", types, lErr)) return;
        for (std::int32_t lType : types.values)
            if (lType == -1) p->Choices().push_back(1);
    }
}

void CorvoGenSettingsMapping::DetectPageSize(KelTag* pTag, std::int32_t& lErr, KelMappingMode mode) {
    KelTagLong* p = Long(pTag, lErr);
    if (!p) return;
    std::int32_t lSize = 0;
    if (mode == KelMappingMode::SET) {
        if (p->GetValue() == 1) PutInt(L"kDrvDocumentSize", kPaperAutomatic);
    } else if (mode == KelMappingMode::CURRENT) {
        p->SetValue(GetInt(L"kDrvDocumentSize", lSize) && lSize == kPaperAutomatic ? 1 : 0);
    } else {
        p->SetDefault(0);
        p->Choices().assign(1, 0);
        Allowed sizes;
        if (!ReadCapability(L"kDrvDocumentSize", sizes, lErr)) return;
        if (std::find(sizes.values.begin(), sizes.values.end(), kPaperAutomatic) != sizes.values.end())
            p->Choices().push_back(1);
    }
}

void CorvoGenSettingsMapping::CustomDeskew(KelTag* pTag, std::int32_t& lErr, KelMappingMode mode) {
    KelTagLong* p = Long(pTag, lErr);
    if (!p) return;
    if (mode == KelMappingMode::SET) {
        PutBool(L"kDrvPaperDeskew", p->GetValue() == 1);
    } else if (mode == KelMappingMode::CURRENT) {
        bool b = false;
        p->SetValue(GetBool(L"kDrvPaperDeskew", b) && b ? 1 : 0);
    } else {
        p->SetDefault(0);
        p->Choices().assign(1, 0);
        if (HasCapability(L"kDrvPaperDeskew")) p->Choices().push_back(1);
    }
}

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
        bool bRead = ReadCapability(L"kDrvDoubleFeedDetection", allowed, lIgnored);
        if (bRead) {
            m_lDoubleFeedStyle = 1;
        } else if ((bRead = ReadCapability(L"kDrvImageDoubleFeedDetection", allowed, lIgnored))) {
            m_lDoubleFeedStyle = 2;
        }
        p->SetDefault(0);
        p->Choices().assign(1, 0);
        if (bRead &&
            std::any_of(allowed.values.begin(), allowed.values.end(), [](std::int32_t v) { return v != 0; }))
            p->Choices().push_back(1);
    }
}

void CorvoGenSettingsMapping::DoubleFeedSensitivity(KelTag* pTag, std::int32_t& lErr, KelMappingMode mode) {
    KelTagLong* p = Long(pTag, lErr);
    if (!p || m_lDoubleFeedStyle != 1) return;
    if (mode == KelMappingMode::SET) {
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
        if (WindowColourTypeIs(0) && Lookup(kDropout, std::size(kDropout), 0, p->GetValue(), lMapped))
            PutInt(WindowKey(L"kDrvDropoutColor"), lMapped);
        return;
    }
    std::int32_t n = 0;
    p->SetValue(GetInt(ReadKey(L"kDrvDropoutColor"), n) &&
                        Lookup(kDropout, std::size(kDropout), 1, n, lMapped)
                    ? lMapped
                    : 0);
}

void CorvoGenSettingsMapping::Window(KelTag* pTag, std::int32_t& lErr, KelMappingMode mode) {
    KelTagLong* p = Long(pTag, lErr);
    if (!p) return;
    if (mode == KelMappingMode::SET) g_lCurrentWindow = p->GetValue();
    if (mode == KelMappingMode::CURRENT) p->SetValue(g_lCurrentWindow);
}

void CorvoGenSettingsMapping::WindowCountFront(KelTag* pTag, std::int32_t& lErr, KelMappingMode mode) {
    KelTagLong* p = Long(pTag, lErr);
    if (!p) return;
    bool b = false;
    if (mode == KelMappingMode::SET) PutBool(L"kDrvDualImage", p->GetValue() == 2);
    if (mode == KelMappingMode::CURRENT) p->SetValue(GetBool(L"kDrvDualImage", b) && b ? 2 : 1);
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
            lErr = ControllerSetInt(L"kDrvFunctionalUnitType", 1);
        }
    } else if (mode == KelMappingMode::CURRENT) {
        p->SetValue(GetInt(L"kDrvFunctionalUnitType", lUnit) && lUnit == 4 ? 1 : 0);
    } else {
        p->SetDefault(0);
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

void CorvoGenSettingsMapping::HoleRemoval(KelTag* pTag, std::int32_t& lErr, KelMappingMode mode) {
    KelTagLong* p = Long(pTag, lErr);
    if (!p) return;
    std::int32_t lMapped = 0;
    if (mode == KelMappingMode::SET) {
        if (Lookup(kHoles, std::size(kHoles), 0, p->GetValue(), lMapped))
            PutInt(L"kDrvPunchHoleRemoval", lMapped);
    } else if (mode == KelMappingMode::CURRENT) {
        std::int32_t n = 0;
        p->SetValue(GetInt(L"kDrvPunchHoleRemoval", n) && Lookup(kHoles, std::size(kHoles), 1, n, lMapped)
                        ? lMapped
                        : 0);
    } else {
        p->SetDefault(0);
        p->Choices().assign(1, 0);
        Allowed holes;
        if (!ReadCapability(L"kDrvPunchHoleRemoval", holes, lErr)) return;
        for (std::int32_t v : holes.values)
            if (v != 0 && Lookup(kHoles, std::size(kHoles), 1, v, lMapped)) p->Choices().push_back(lMapped);
    }
}

void CorvoGenSettingsMapping::ImageMerge(KelTag* pTag, std::int32_t& lErr, KelMappingMode mode) {
    KelTagLong* p = Long(pTag, lErr);
    if (!p) return;
    if (mode == KelMappingMode::SET) {
        PutInt(L"kDrvImageStitching", p->GetValue());
    } else if (mode == KelMappingMode::CURRENT) {
        std::int32_t n = 0;
        p->SetValue(GetInt(L"kDrvImageStitching", n) ? n : 0);
    } else {
        p->SetDefault(0);
        Allowed merges;
        if (!ReadCapability(L"kDrvImageStitching", merges, lErr)) return;
        p->Choices() = merges.values;
        std::sort(p->Choices().begin(), p->Choices().end());
    }
}

void CorvoGenSettingsMapping::BlankSensitivity(KelTag* pTag, std::int32_t& lErr, KelMappingMode mode) {
    KelTagLong* p = Long(pTag, lErr);
    if (!p) return;
    if (mode == KelMappingMode::SET) {
        std::int32_t lSkip = 0;
        if (GetInt(L"kDrvBlankPageSkip", lSkip) && lSkip != 0)
            PutInt(L"kDrvCustomBlankPageSkipLevel", p->GetValue());
        else
            Remove(L"kDrvCustomBlankPageSkipLevel");
        return;
    }
    std::int32_t n = 0;
    p->SetValue(GetInt(L"kDrvCustomBlankPageSkipLevel", n) ? n : 10);
}

void CorvoGenSettingsMapping::BlankDetection(KelTag* pTag, std::int32_t& lErr, KelMappingMode mode) {
    KelTagLong* p = Long(pTag, lErr);
    if (!p) return;
    std::int32_t n = 0;
    if (mode == KelMappingMode::SET) {
        PutInt(L"kDrvBlankPageSkip", p->GetValue() != 0 ? 5 : 0);
    } else if (mode == KelMappingMode::CURRENT) {
        p->SetValue(GetInt(L"kDrvBlankPageSkip", n) && n != 0 ? 1 : 0);
    } else {
        p->SetDefault(0);
        p->Choices().assign(1, 0);
        Allowed skips;
        if (!ReadCapability(L"kDrvBlankPageSkip", skips, lErr)) return;
        if (std::find(skips.values.begin(), skips.values.end(), 5) != skips.values.end())
            p->Choices().push_back(1);
    }
}

void CorvoGenSettingsMapping::AutoRotation(KelTag* pTag, std::int32_t& lErr, KelMappingMode mode) {
    KelTagLong* p = Long(pTag, lErr);
    if (!p) return;
    std::int32_t n = 0;
    if (mode == KelMappingMode::SET) {
        if (p->GetValue() == 1) PutInt(L"kDrvOrientation", -1);
    } else if (mode == KelMappingMode::CURRENT) {
        p->SetValue(GetInt(L"kDrvOrientation", n) && n == -1 ? 1 : 0);
    } else {
        p->SetDefault(0);
        p->Choices().assign(1, 0);
        Allowed orientations;
        if (!ReadCapability(L"kDrvOrientation", orientations, lErr)) return;
        if (std::find(orientations.values.begin(), orientations.values.end(), -1) !=
            orientations.values.end())
            p->Choices().push_back(1);
    }
}

void CorvoGenSettingsMapping::Rotation(KelTag* pTag, std::int32_t& lErr, KelMappingMode mode) {
    KelTagLong* p = Long(pTag, lErr);
    if (!p) return;
    if (mode == KelMappingMode::SET) {
        PutInt(L"kDrvOrientation", p->GetValue() - 1);
        return;
    }
    std::int32_t n = 0;
    p->SetValue(!GetInt(L"kDrvOrientation", n) ? 1 : n == -1 ? 1 : n + 1);
}

void CorvoGenSettingsMapping::EdgeFill(KelTag* pTag, std::int32_t& lErr, KelMappingMode mode) {
    KelTagLong* p = Long(pTag, lErr);
    if (!p) return;
    const std::wstring fillKey = WindowKey(L"kDrvEdgeFill");
    const std::wstring paramKey = WindowKey(L"kDrvEdgeFillParam");
    if (mode == KelMappingMode::SET) {
        ccap::Dictionary* pExisting = AsDictionary(m_pSettings->Get(paramKey.c_str()));
        ccap::Value* pParams = pExisting ? pExisting->Copy() : NewValue(ccap::kTypeDictionary);
        ccap::Dictionary* pDict = AsDictionary(pParams);
        if (pDict) {
            if (p->GetValue() != 0)
                PutInt(L"kDrvEdgeFillColor", p->GetValue() != 1 ? 1 : 0, pDict);
            else
                pDict->Set(nullptr, L"kDrvEdgeFillColor");
        }
        PutBool(fillKey, p->GetValue() != 0);
        if (pDict) m_pSettings->Set(pDict, paramKey.c_str());
        if (pParams) pParams->Release();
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

void CorvoGenSettingsMapping::TextEnhance(KelTag* pTag, std::int32_t& lErr, KelMappingMode mode) {
    KelTagLong* p = Long(pTag, lErr);
    if (!p) return;
    if (mode == KelMappingMode::SET) {
        std::int32_t lColour = 0;
        if (GetInt(WindowKey(L"kDrvColorType"), lColour) && lColour != 0)
            PutInt(WindowKey(L"kDrvTextEnhancement"), p->GetValue());
    } else if (mode == KelMappingMode::CURRENT) {
        std::int32_t n = 0;
        p->SetValue(GetInt(ReadKey(L"kDrvTextEnhancement"), n) ? n : 0);
    } else {
        p->SetDefault(0);
        p->Choices().assign(1, 0);
        if (HasCapability(L"kDrvTextEnhancement")) p->Choices().insert(p->Choices().end(), {1, 2});
    }
}

void CorvoGenSettingsMapping::DropoutBackground(KelTag* pTag, std::int32_t& lErr, KelMappingMode mode) {
    KelTagLong* p = Long(pTag, lErr);
    if (!p) return;
    if (mode == KelMappingMode::SET) {
        if (WindowColourTypeIs(3)) PutInt(WindowKey(L"kDrvBackgroundRemoval"), p->GetValue());
    } else if (mode == KelMappingMode::CURRENT) {
        std::int32_t n = 0;
        p->SetValue(GetInt(ReadKey(L"kDrvBackgroundRemoval"), n) ? n : 0);
    } else {
        p->SetDefault(0);
        p->Choices().assign(1, 0);
        Allowed removals;
        if (!ReadCapability(L"kDrvBackgroundRemoval", removals, lErr)) return;
        for (std::int32_t v : removals.values)
            AddOnce(p->Choices(), v);
    }
}

void CorvoGenSettingsMapping::EdgeMargin(KelTag* pTag, std::int32_t& lErr, KelMappingMode mode) {
    KelTagRat* p = Rat(pTag, lErr);
    if (!p) return;
    const wchar_t* pszMargin = pTag->GetTagId() == keltag::EdgeFillLeftT    ? L"kDrvEdgeFillLeftMargin"
                               : pTag->GetTagId() == keltag::EdgeFillRightT ? L"kDrvEdgeFillRightMargin"
                               : pTag->GetTagId() == keltag::EdgeFillTopT   ? L"kDrvEdgeFillTopMargin"
                                                                            : L"kDrvEdgeFillBottomMargin";
    if (mode == KelMappingMode::SET) {
        const KelRatPair v = p->GetValue();
        if (!IsFirstWindow(g_lCurrentWindow) || v.lDenominator == 0) return;
        const double dInches = (v.lNumerator + 0.001) / v.lDenominator;
        for (const wchar_t* pszParams : {L"kDrvEdgeFillParam", L"kDrvEdgeFillParam2nd"}) {
            ccap::Dictionary* pDict = AsDictionary(m_pSettings->Get(pszParams));
            if (!pDict) {
                ccap::Value* pNew = NewValue(ccap::kTypeDictionary);
                if (!pNew) continue;
                m_pSettings->Set(pNew, pszParams);
                pNew->Release();
                pDict = AsDictionary(m_pSettings->Get(pszParams));
                if (!pDict) continue;
            }
            PutFloat(pszMargin, dInches, pDict);
        }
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
        ccap::Dictionary* pDict = AsDictionary(m_pSettings->Get(L"kDrvCustomDocumentSize"));
        if (!pDict) {
            ccap::Value* pNew = NewValue(ccap::kTypeDictionary);
            if (!pNew) return;
            m_pSettings->Set(pNew, L"kDrvCustomDocumentSize");
            pNew->Release();
            pDict = AsDictionary(m_pSettings->Get(L"kDrvCustomDocumentSize"));
        }
        if (pDict)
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

void CorvoGenSettingsMapping::BackgroundColor(KelTag* pTag, std::int32_t& lErr, KelMappingMode mode) {
    KelTagLong* p = Long(pTag, lErr);
    if (!p) return;
    std::int32_t n = 0;
    if (mode == KelMappingMode::SET) {
        PutInt(L"kDrvBackgroundColor", p->GetValue() == 1 ? 1 : 0);
    } else if (mode == KelMappingMode::CURRENT) {
        p->SetValue(GetInt(L"kDrvBackgroundColor", n) && n == 1 ? 1 : 2);
    } else {
        p->SetDefault(2);
        p->Choices().assign(1, 2);
        Allowed colours;
        if (!ReadCapability(L"kDrvBackgroundColor", colours, lErr)) return;
        for (std::int32_t v : colours.values)
            if (v == 1) p->Choices().push_back(1);
    }
}

void CorvoGenSettingsMapping::MaxLengths(KelTag* pTag, std::int32_t& lErr, KelMappingMode mode) {
    KelTagRat* p = Rat(pTag, lErr);
    if (!p) return;
    if (mode == KelMappingMode::SET) {
        g_lMaxLengthIndex = p->GetValue().lNumerator;
        return;
    }
    double dHeight = 0, dLong = 0;
    if (!ControllerGetFloat(L"kDrvScanHeight", dHeight, lErr) ||
        !ControllerGetFloat(L"kDrvDocumentFeederLongScanHeight", dLong, lErr))
        return;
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
    lErr = ControllerSetBool(L"kDrvDuplex", p->GetValue() == kelscantype::Duplex);
    bool bKnown = false;
    const std::int32_t lUnit = UnitOfScanType(p->GetValue(), bKnown);
    if (bKnown && lErr == 0) lErr = ControllerSetInt(L"kDrvFunctionalUnitType", lUnit);
}
