// Model identity and document settings of this driver.
#include "model/sdkspew.h"

#include <mutex>

#include "catalogue/choicekit.h"
#include "base/settings.h"

std::int32_t sdkspewC::ScannerConnectedC::GetLong(int) {
    const auto& pInterface = SpewDriver()->m_pSelectedInterface;
    if (!pInterface) return 0;
    bool bLoaded = false;
    std::int32_t lError = 0;
    pInterface->IsDocumentLoaded(1, bLoaded, lError);
    return lError == 0 && bLoaded ? 1 : 0;
}

ChoicePtr sdkspewC::ScannerConnectedC::GetChoice() {
    return MakeCatChoice(kCatOffOnList, GetChoiceManager());
}

void sdkspewC::NetworkIPC::SetAscii(const char* pszText) {
    CheckProfileText(pszText);
    SDKTagAsciiC::SetAscii(pszText);
    char szSection[MAX_PATH];
    if (GetModuleBaseName(szSection) < 0) throw static_cast<int>(KEL_ERR_SOFTWARE);
    SettingsWriteString(szSection, "NetworkIP", pszText ? pszText : "");
}

ChoicePtr sdkspewC::NetworkIPC::GetChoice() { return std::make_unique<SDKChoiceAnyAsciiC>(this, "", 20); }

std::uint16_t sdkspewC::PlatenLengthC::GetTagId() {
    const sdkspewC* pDriver = SpewDriver();
    return (pDriver->m_DeviceFeatures.dwFlags & 1) ? Row().wNumber : 0;
}

// ---- Engine lists ----

namespace {

constexpr std::uint32_t kFeatureFlatbed = 0x01;
// The platen's length: 11.69 inches.
const SDKRatC kPlatenLengthInches(1169, 100);

// One setting's engine values, filled once per loaded module from the first non-empty engine list; both
// the host's thread and the scan thread build these choices.
template <int kCapacity> struct EngineLongList {
    std::mutex lock;
    int iCount = 0;
    std::int32_t alValues[kCapacity] = {};
};

template <int kCapacity>
ChoicePtr EngineChoice(sdkspewC* d, EngineLongList<kCapacity>& list, SDKTagLongC* pTag) {
    const std::lock_guard<std::mutex> guard(list.lock);
    return d->GetEngineChoiceLong(list.alValues, kCapacity, list.iCount, pTag);
}

} // namespace

ChoicePtr sdkspewC::DetectPageTypeC::GetChoice() {
    static EngineLongList<2> s_List;
    return EngineChoice(SpewDriver(), s_List, this);
}
ChoicePtr sdkspewC::CustomDeskewC::GetChoice() {
    static EngineLongList<2> s_List;
    return EngineChoice(SpewDriver(), s_List, this);
}
ChoicePtr sdkspewC::EdgeFillC::GetChoice() {
    static EngineLongList<3> s_List;
    return EngineChoice(SpewDriver(), s_List, this);
}
ChoicePtr sdkspewC::AutoRotationC::GetChoice() {
    static EngineLongList<2> s_List;
    return EngineChoice(SpewDriver(), s_List, this);
}
ChoicePtr sdkspewC::TextEnhanceC::GetChoice() {
    static EngineLongList<3> s_List;
    return EngineChoice(SpewDriver(), s_List, this);
}

// ---- Crop: a second number for DetectPageSize ----

bool sdkspewC::CropC::IsEnabled() { return SpewDriver()->m_DetectPageSize.IsEnabled(); }
ChoicePtr sdkspewC::CropC::GetChoice() { return SpewDriver()->m_DetectPageSize.GetChoice(); }
std::int32_t sdkspewC::CropC::GetLong(int) { return SpewDriver()->m_DetectPageSize.GetLong(0); }
void sdkspewC::CropC::SetLong(int, std::int32_t lValue) { SpewDriver()->m_DetectPageSize.SetLongAll(lValue); }
void sdkspewC::CropC::SetDefaultOne() { SpewDriver()->m_DetectPageSize.SetDefaultOne(); }
std::int32_t sdkspewC::CropC::GetDisabledValue() { return SpewDriver()->m_DetectPageSize.GetDisabledValue(); }

// ---- Rules that follow the paper source ----

bool sdkspewC::DoubleFeedDetectionC::IsEnabled() {
    return SpewDriver()->m_ScanType.GetLong(0) != kelscantype::Flatbed;
}
bool sdkspewC::BlankDetectionC::IsEnabled() {
    return SpewDriver()->m_ScanType.GetLong(0) != kelscantype::Flatbed;
}
bool sdkspewC::ImageMergeC::IsEnabled() { return SpewDriver()->m_ScanType.GetLong(0) == kelscantype::Duplex; }

ChoicePtr sdkspewC::PlatenLengthC::GetChoice() {
    sdkspewC* d = SpewDriver();
    if (!(d->m_DeviceFeatures.dwFlags & kFeatureFlatbed)) return choicekit::One(0);
    const SDKRatC r = SDKRatC::Multiply(d->m_XResolution.Cell(1).GetRational(), kPlatenLengthInches);
    return choicekit::One(r.Numerator() / r.Denominator());
}
