// The model's scan settings (model/spewscan.h): paper sources from the engine's units, the windows of a
// duplex scanner, page sizes that fit the scanner and resolutions for the document's length.
#include "model/spewscan.h"

#include <memory>
#include <mutex>

#include "catalogue/choicekit.h"
#include "base/readscope.h"
#include "model/sdkspew.h"

using namespace choicekit;

namespace {

// Device features of the model: bit 0 flatbed, bit 1 feeder, bit 3 duplex.
constexpr std::uint32_t kFeatureFlatbed = 0x01;
constexpr std::uint32_t kFeatureFeeder = 0x02;
constexpr std::uint32_t kFeatureDuplex = 0x08;

// The bounds of a page on the feeder, and of the single page offered while the page size is detected.
const SDKRatC kFeederMaxWidth(12, 1);
const SDKRatC kFeederMaxLength(220, 1);
const SDKRatC kDetectedWidth(17, 2);
const SDKRatC kDetectedLength(31, 2);

// A list over page sizes that other lists may share; it keeps them alive while it lives.
struct SharedItems {
    std::shared_ptr<const std::vector<SDKAsciiChoiceItemC>> pItems;
};
class SharedTextListC : private SharedItems, public SDKChoiceListAsciiC {
public:
    SharedTextListC(std::shared_ptr<const std::vector<SDKAsciiChoiceItemC>> p, const SDKAsciiChoiceItemC& def)
        : SharedItems{std::move(p)},
          SDKChoiceListAsciiC(static_cast<int>(pItems->size()), pItems->data(), def, nullptr) {}
};

} // namespace

ChoicePtr SpewScanTypeC::GetChoice() {
    const std::uint32_t f = SpewDriver()->DeviceFeatures().dwFlags;
    std::vector<std::int32_t> v{kelscantype::Automatic};
    if (f & kFeatureFlatbed) v.push_back(kelscantype::Flatbed);
    if (f & kFeatureFeeder) v.push_back(kelscantype::Feeder);
    if (f & kFeatureDuplex) v.push_back(kelscantype::Duplex);
    // The engine's units decide; the host's restriction lists do not narrow them.
    return LongList(std::move(v), 0, nullptr);
}

ChoicePtr SpewWindowC::GetChoice() {
    const std::int32_t n = HasNumberedWindows(GetDriver()) ? 2 : 1;
    return LongRange(-n, n, 1, 0, GetChoiceManager());
}

ChoicePtr SpewWindowCountBackC::GetChoice() {
    // The back side always has as many windows as the front.
    return One(SpewDriver()->m_WindowCountFront.GetLong(0));
}

ChoicePtr SpewPageSizeC::GetChoice() {
    sdkspewC* d = SpewDriver();
    if (d->IsSavingOrRestoring() || d->IsScanSnapshot()) return SDKTagPageSizeC::GetChoice();
    SDKRatC rWidth = kFeederMaxWidth, rLength = kFeederMaxLength;
    if (d->m_ScanType.GetLong(0) == kelscantype::Flatbed) {
        rWidth = d->EngineScanValues().rFlatbedWidth;
        rLength = d->EngineScanValues().rFlatbedLength;
    }
    auto& entries = d->PageSizes().entries;
    const auto& table = d->GetPageSizes().tableEntries;
    PageSizeFilterC& filter = d->PageSizeFilter();
    filter.FilterPageSizes(entries, table, rWidth.Numerator(), rWidth.Denominator(), rLength.Numerator(),
                           rLength.Denominator());
    if (d->m_DetectPageSize.GetLong(0) != 0) {
        filter.FilterPageSizes(entries, table, kDetectedWidth.Numerator(), kDetectedWidth.Denominator(),
                               kDetectedLength.Numerator(), kDetectedLength.Denominator());
        static const SDKAsciiChoiceItemC s_Detected(KEL_PAGE_SIZE_MAXIMUM,
                                                    static_cast<std::int32_t>(PackSize(kDetectedWidth)),
                                                    static_cast<std::int32_t>(PackSize(kDetectedLength)));
        return std::make_unique<OwnedTextListC>(std::vector<SDKAsciiChoiceItemC>{s_Detected}, s_Detected,
                                                nullptr);
    }
    if (!filter.HasEntries()) return SDKTagPageSizeC::GetChoice();
    return std::make_unique<SharedTextListC>(filter.KeptEntries(), d->GetPageSizes().defaultEntry);
}

// ---- Resolutions ----

namespace {

// One of the engine's resolution lists, filled at its first use with an engine and kept; the lock keeps
// two first uses from filling it at once, and a filled list is never written again.
struct EngineResolutionList {
    static constexpr int kCapacity = 49;
    std::mutex lock;
    int iCount = 0;
    SDKRatC values[kCapacity];
};

enum { ALL_RESOLUTIONS, UP_TO_300, UP_TO_200, ENGINE_LISTS };
const SDKRatC kLowestResolution(1, 1);
const SDKRatC kListBounds[ENGINE_LISTS] = {SDKRatC(), SDKRatC(300, 1), SDKRatC(200, 1)};

EngineResolutionList& EngineList(int i) {
    static EngineResolutionList s_Lists[ENGINE_LISTS];
    return s_Lists[i];
}

} // namespace

ChoicePtr SpewXResolutionC::GetChoice() {
    // Reading the document's length asks for these choices again; the nested request takes the table's.
    thread_local bool t_bInside = false;
    if (t_bInside) return SDKTagXResolutionC::GetChoice();
    sdkspewC* d = SpewDriver();
    SDKRatC rLength;
    t_bInside = true;
    try {
        const KelGuardedReads guarded;
        rLength = d->m_ImageLengthInch.GetRational(0);
    } catch (...) {
        t_bInside = false;
        throw;
    }
    t_bInside = false;
    const sdkspewC::EngineScanValuesC& engine = d->EngineScanValues();
    if (!engine.bScanHeights || !d->SelectedInterface()) return SDKTagXResolutionC::GetChoice();
    const int iList = !SDKRatC::Less(engine.rScanHeight, rLength)       ? ALL_RESOLUTIONS
                      : !SDKRatC::Less(engine.rLongScanHeight, rLength) ? UP_TO_300
                                                                        : UP_TO_200;
    EngineResolutionList& list = EngineList(iList);
    std::lock_guard<std::mutex> guard(list.lock);
    if (iList == ALL_RESOLUTIONS)
        return d->GetEngineChoiceRat(list.values, EngineResolutionList::kCapacity, list.iCount, this);
    return d->GetEngineChoiceRatRange(list.values, EngineResolutionList::kCapacity, list.iCount, this, true,
                                      kLowestResolution, kListBounds[iList]);
}

ChoicePtr SpewYResolutionC::GetChoice() { return SpewDriver()->m_XResolution.GetChoice(); }

// ---- Image description ----

namespace {
// The standard choices apply to both sides and the two first windows; other windows keep their value.
bool UsesStandardImageChoice(sdkspewC* d) {
    if (d->IsSavingOrRestoring()) return true;
    const std::int32_t w = d->m_Window.GetLong(0);
    return w == 0 || w == 1 || w == 2;
}
} // namespace

ChoicePtr SpewSamplesPerPixelC::GetChoice() {
    if (UsesStandardImageChoice(SpewDriver())) return SDKTagSamplesPerPixelC::GetChoice();
    return One(SDKTagLongC::GetLong(0));
}

ChoicePtr SpewBitsPerSampleC::GetChoice() {
    if (UsesStandardImageChoice(SpewDriver())) return SDKTagBitsPerSampleC::GetChoice();
    return One(SDKTagLongC::GetLong(0));
}
