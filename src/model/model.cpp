// The model's identity and document settings (model/model.h).
#include "model/model.h"

#include "model/sdkspew.h"

#include <mutex>

#include "catalogue/choicekit.h"
#include "base/settings.h"

// Answers 1 only when the query succeeded and reported a document. No selected interface and a
// failed query both read as 0, the same as an empty feeder.
std::int32_t SpewScannerConnectedC::GetLong(int) {
    const auto& pInterface = SpewDriver()->SelectedInterface();
    if (!pInterface) return 0;
    bool bLoaded = false;
    std::int32_t lError = 0;
    pInterface->IsDocumentLoaded(1, bLoaded, lError);
    return lError == 0 && bLoaded ? 1 : 0;
}

// The text is checked before anything is stored, so text that the check throws on changes nothing.
// The tag takes it before the settings do: if the module name cannot be had, the tag already holds
// the new text but it is not saved. Null is saved as an empty string.
void SpewNetworkIPC::SetAscii(const char* pszText) {
    CheckProfileText(pszText);
    SDKTagAsciiC::SetAscii(pszText);
    char szSection[MAX_PATH];
    if (GetModuleBaseName(szSection) < 0) throw static_cast<int>(KEL_ERR_SOFTWARE);
    SettingsWriteString(szSection, "NetworkIP", pszText ? pszText : "");
}

ChoicePtr SpewNetworkIPC::GetChoice() { return std::make_unique<SDKChoiceAnyAsciiC>(this, "", 20); }

// The number depends on the device's features, so it is worked out at each call; without the flag
// it is 0. The 1 is the same bit as kFeatureFlatbed further down.
std::uint16_t SpewPlatenLengthC::GetTagId() {
    const sdkspewC* pDriver = SpewDriver();
    return (pDriver->DeviceFeatures().dwFlags & 1) ? Row().wNumber : 0;
}

// ---- Engine lists ----

namespace {

constexpr std::uint32_t kFeatureFlatbed = 0x01;
// The platen's length: 11.69 inches.
const SDKRatC kPlatenLengthInches(1169, 100);

// One setting's engine values, filled once per loaded module from the first non-empty engine list; both
// the host's thread and the scan thread build these choices.
template <int kCapacity> struct EngineLongList {
    // Guards both the count and the values.
    std::mutex lock;
    int iCount = 0;
    std::int32_t alValues[kCapacity] = {};
};

template <int kCapacity>
ChoicePtr EngineChoice(sdkspewC* d, EngineLongList<kCapacity>& list, SDKTagLongC* pTag) {
    // Held for the whole call, so a second thread waits while the first fills the list. The mutex
    // is not recursive: the driver's function must not ask the same setting for its choices again.
    const std::lock_guard<std::mutex> guard(list.lock);
    return d->GetEngineChoiceLong(list.alValues, kCapacity, list.iCount, pTag);
}

} // namespace

ChoicePtr SpewDetectPageTypeC::GetChoice() {
    // Each setting needs a list of its own, as a shared one would offer the first setting's values
    // for all. Being static, it is common to all drivers in the module.
    static EngineLongList<2> s_List;
    return EngineChoice(SpewDriver(), s_List, this);
}
ChoicePtr SpewCustomDeskewC::GetChoice() {
    static EngineLongList<2> s_List;
    return EngineChoice(SpewDriver(), s_List, this);
}
ChoicePtr SpewEdgeFillC::GetChoice() {
    static EngineLongList<3> s_List;
    return EngineChoice(SpewDriver(), s_List, this);
}
ChoicePtr SpewAutoRotationC::GetChoice() {
    static EngineLongList<2> s_List;
    return EngineChoice(SpewDriver(), s_List, this);
}
ChoicePtr SpewTextEnhanceC::GetChoice() {
    static EngineLongList<3> s_List;
    return EngineChoice(SpewDriver(), s_List, this);
}

// ---- Crop: a second number for DetectPageSize ----

bool SpewCropC::IsEnabled() { return SpewDriver()->m_DetectPageSize.IsEnabled(); }
ChoicePtr SpewCropC::GetChoice() { return SpewDriver()->m_DetectPageSize.GetChoice(); }
std::int32_t SpewCropC::GetLong(int) { return SpewDriver()->m_DetectPageSize.GetLong(0); }
// The index is ignored and all cells are set, while GetLong reads cell 0.
void SpewCropC::SetLong(int, std::int32_t lValue) { SpewDriver()->m_DetectPageSize.SetLongAll(lValue); }
void SpewCropC::SetDefaultOne() { SpewDriver()->m_DetectPageSize.SetDefaultOne(); }
std::int32_t SpewCropC::GetDisabledValue() { return SpewDriver()->m_DetectPageSize.GetDisabledValue(); }

// ---- Rules that follow the paper source ----

bool SpewDoubleFeedDetectionC::IsEnabled() {
    return SpewDriver()->m_ScanType.GetLong(0) != kelscantype::Flatbed;
}
bool SpewBlankDetectionC::IsEnabled() { return SpewDriver()->m_ScanType.GetLong(0) != kelscantype::Flatbed; }
bool SpewImageMergeC::IsEnabled() { return SpewDriver()->m_ScanType.GetLong(0) == kelscantype::Duplex; }

ChoicePtr SpewPlatenLengthC::GetChoice() {
    sdkspewC* d = SpewDriver();
    if (!(d->DeviceFeatures().dwFlags & kFeatureFlatbed)) return choicekit::One(0);
    // Exact fractions until the final division, which drops the remainder: a resolution of 300
    // gives 3507, and 150 gives 1753 from 1753.5.
    const SDKRatC r = SDKRatC::Multiply(d->m_XResolution.Cell(1).GetRational(), kPlatenLengthInches);
    return choicekit::One(r.Numerator() / r.Denominator());
}
