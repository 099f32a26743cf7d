/*
 * Runs a collected page through the COM image engine and puts the engine's result in its place. At
 * window done the base class calls ProcessPage: CreateEngine fills a process with the stage's
 * operation, a second process configured from the first one's text runs the page, ReadResults
 * turns findings into messages, and TakeResultPage swaps the pages before the base class sends the
 * page on. When the engine fails, the collected page goes on as it came. Setters only store
 * parameters; SetParameters hands them to the component. A group puts decompression and conversion
 * to one bit in front of such a stage.
 */
#include "imaging/binfilters.h"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/sdkprint.h"
#include "base/toolkit.h"
#include "base/winkit.h"
#include "imaging/imagingdefs.h"
#include "imaging/ipmgr.h"
#include "tags/sdktype.h"

using namespace ipengine;
using Field = ImageDescription::Field;

namespace {

// The image manager's sink that fills a page from a module chain.
constexpr const char* kSinkModule = "yrkelmzent";

// The page tags the engine stages pass on, with the description field each sets.
struct PageTagRow {
    std::uint16_t wTag;
    Field field;
};
constexpr PageTagRow kPageTags[] = {
    {keltag::SamplesPerPixel, ImageDescription::SamplesPerPixel},
    {keltag::BitsPerSample, ImageDescription::BitsPerSample},
    {keltag::PhotoMetric, ImageDescription::Photometric},
    {keltag::PlanarConfiguration, ImageDescription::PlanarConfiguration},
    {keltag::Compression, ImageDescription::Compression},
    {keltag::XPosition, ImageDescription::XPosition},
    {keltag::YPosition, ImageDescription::YPosition},
    {keltag::ImageWidth, ImageDescription::ImageWidth},
    {keltag::ImageLength, ImageDescription::ImageLength},
    {keltag::Orientation, ImageDescription::Orientation},
};

// A text as a string variant, widened with the thread's ANSI code page.
class TextVariant {
public:
    // The first call only counts, with the closing zero included, so "1/4in" needs 6 characters. A
    // null text or a failed conversion gives an empty string. The type is set last, so a failed
    // allocation never leaves a variant that claims to hold a string.
    explicit TextVariant(const char* pszText) {
        const int cch = MultiByteToWideChar(CP_ACP, 0, pszText ? pszText : "", -1, nullptr, 0);
        std::vector<wchar_t> wide(static_cast<std::size_t>(cch > 0 ? cch : 1), L'\0');
        if (cch > 0) MultiByteToWideChar(CP_ACP, 0, pszText ? pszText : "", -1, wide.data(), cch);
        VARIANT* pv = m_v.Put();
        pv->bstrVal = SysAllocString(wide.data());
        if (!pv->bstrVal) throw KelComError(E_OUTOFMEMORY, IID_IUnknown);
        pv->vt = VT_BSTR;
    }
    const VARIANT& Get() const { return m_v.Get(); }

private:
    KelVariant m_v;
};

} // namespace

// ---- CGenericIPFilter

bool CGenericIPFilter::IsOneBitInput() const {
    // Both tests are needed: an 8-bit grey page also has 1 sample per pixel.
    return InputDescription[ImageDescription::SamplesPerPixel] == 1 &&
           InputDescription[ImageDescription::BitsPerSample] == 1;
}

// Fields the target fixes go out as planned; the others are read from the page itself and written
// back to OutputDescription. A page that came in 1700 wide and now holds 1650 is announced as
// 1650. Where the page does not answer, the tag is not sent and the description keeps its merged
// value.
void CGenericIPFilter::SendPageTags(DriverChainEntry* pModule) {
    auto setLong = [pModule](std::uint16_t wTag, std::int32_t lValue) {
        pModule->pfnEntry(pModule->hHandle, KEL_TAG_SET_LONG, wTag, lValue);
    };
    for (const PageTagRow& row : kPageTags) {
        if (TargetDescription.IsSet(row.field)) {
            setLong(row.wTag, OutputDescription[row.field]);
        } else {
            // The engine may have changed the page: what it holds now is what leaves.
            std::int32_t lValue = 0;
            if (toolkit::PageGet(m_dwPage, row.wTag, &lValue) == 0) {
                OutputDescription[row.field] = lValue;
                setLong(row.wTag, lValue);
            }
        }
        if (row.wTag == keltag::Compression) setLong(keltag::Dither, 0);
    }
}

// Usable only while RunEngine has a process in EngineProcessHolder. The answer is false on success
// too; a refused insert shows through KelComOk, not through the return value.
bool CGenericIPFilter::AddOperation(IUnknown* pComponent, long lPosition) {
    KelComOk<IKelEngineProcess>(EngineProcessHolder->InsertComponent(pComponent, lPosition));
    return false;
}

// An engine error is logged and answered with 0, so the scan goes on. This works because m_dwPage
// is replaced only as the last step of a successful run. Exceptions of other types are not caught
// here.
std::int32_t CGenericIPFilter::ProcessPage() {
    KelComApartment com;
    try {
        RunEngine();
    } catch (const KelComError& e) {
        LogPrintf(LOG_FILT_THRD,
                  "CGenericIPFilter::ProcessPage: the engine failed (0x%08lx); the page passes as it is",
                  static_cast<unsigned long>(e.Code()));
    }
    // The holder is a member and would outlive the apartment, so it is released by hand, after an
    // error as well, before com leaves scope.
    EngineProcessHolder.Reset();
    return 0;
}

void CGenericIPFilter::RunEngine() {
    EngineProcessHolder = KelComCreate<IKelEngineProcess>(CLSID_Process);
    if (!EngineProcessHolder) {
        LogPrintf(LOG_FILT_THRD,
                  "CGenericIPFilter::ProcessPage: no engine process; the page passes as it is");
        return;
    }
    // Adds the stage's operation to the held process. A custom stage given a page that is not
    // one-bit adds nothing, and the page then runs through a process without its operation.
    CreateEngine();
    KelBstr text;
    KelComOk<IKelEngineProcess>(EngineProcessHolder->GetConfigurationText(text.Put()));
    KelComPtr<IKelEngineImage> image = KelComCreate<IKelEngineImage>(CLSID_Image);
    KelComOk<IKelEngineImage>(image->AttachPage(static_cast<long>(m_dwPage)));
    // A second process built from the first's text runs the page.
    KelComPtr<IKelEngineProcess> run = KelComCreate<IKelEngineProcess>(CLSID_Process);
    KelComOk<IKelEngineProcess>(run->Configure(text.Get()));
    KelComPtr<IKelResultImage> result;
    KelComOk<IKelEngineProcess>(run->Run(image.Get(), result.Put()));
    // Read before the page is taken over: code messages thus precede the converted page's tags and
    // data, and still go out if taking the page fails.
    ReadResults(result.Get());
    TakeResultPage(result.Get());
}

// Pulls the result through a sink module into a new image page. Until the run has succeeded
// m_dwPage is untouched, so every early return or throw leaves the collected page to be sent. The
// guards run in reverse order: the sink is closed before an unused new page is freed, and the
// result module is closed last.
void CGenericIPFilter::TakeResultPage(IKelResultImage* pResult) {
    DriverChainEntry resultModule{};
    KelComOk<IKelResultImage>(KelComNonNull(pResult)->GetModuleRecord(&resultModule));
    KelScopeExit closeResult([&resultModule] { toolkit::CloseModule(&resultModule); });
    if (!resultModule.pfnEntry) throw KelComError(E_POINTER, IID_ResultImage);
    std::uint32_t dwNew = 0;
    if (const std::int32_t r = toolkit::PageNew(&dwNew); r != 0 || dwNew == 0) {
        LogPrintf(LOG_FILT_THRD, "CGenericIPFilter could not create an image page (%ld)",
                  static_cast<long>(r));
        return;
    }
    // A page that does not replace the collected one is given back whatever failed.
    KelScopeExit freeNew([&dwNew] {
        if (dwNew) toolkit::PageFree(dwNew);
    });
    DriverChainEntry sink{};
    if (const std::int32_t r = toolkit::OpenModule(kSinkModule, &sink); r != 0) {
        LogPrintf(LOG_FILT_THRD, "CGenericIPFilter could not open %s (%ld)", kSinkModule,
                  static_cast<long>(r));
        return;
    }
    KelScopeExit closeSink([&sink] { toolkit::CloseModule(&sink); });
    if (const std::int32_t r = toolkit::StartModule(&sink, 0, dwNew); r != 0) {
        LogPrintf(LOG_FILT_THRD, "CGenericIPFilter could not start %s (%ld)", kSinkModule,
                  static_cast<long>(r));
        return;
    }
    // Links the sink behind the result module, so that running the chain writes the result into
    // dwNew.
    resultModule.pfnEntry(resultModule.hHandle, KEL_DRV_SETNEXT, 0, reinterpret_cast<KelWord>(&sink));
    std::vector<std::uint8_t> buffer(FILTER_OUTPUT_BLOCK);
    const std::int32_t lRun = toolkit::RunChain(&resultModule, buffer.data(), FILTER_OUTPUT_BLOCK);
    // Unlinked whatever the run answered, because sink is a local that is closed before the result
    // module and must not stay referenced by it.
    resultModule.pfnEntry(resultModule.hHandle, KEL_DRV_SETNEXT, 0, 0);
    // A page the run left half made is not sent on.
    if (lRun != 0) {
        LogPrintf(LOG_FILT_THRD, "CGenericIPFilter: the processed page could not be read (%ld)",
                  static_cast<long>(lRun));
        return;
    }
    // The old page is freed only now that a complete one can replace it. Setting dwNew to 0
    // disarms freeNew, which would otherwise free the page just taken over.
    toolkit::PageFree(m_dwPage);
    m_dwPage = std::exchange(dwNew, 0u);
}

// ---- Results

std::int32_t CBinaryPatchcodeDetectionFilter::ReadResults(IKelResultImage* pResult) {
    // Each return in the lambda skips one item, not the rest. The item name is compared without
    // regard to case, and the first character of its value alone picks the patch code. The ready
    // message comes last, after the kind and text it completes.
    CIPManager::ForEachResultItem(pResult, [this](KelComPtr<IKelResultItem>& item) {
        KelBstr name;
        if (FAILED(item->GetName(name.Put())) || !name.Get() || lstrcmpiW(name.Get(), kItemPatchcode) != 0)
            return;
        KelVariant value;
        KelBstr text;
        if (FAILED(item->GetValue(value.Put())) || !value.ToText(text) || !text.Get()) return;
        std::int32_t lType = 0;
        const char* pszName = nullptr;
        if (!CIPManager::PatchOfValue(text.Get()[0], lType, pszName)) return;
        ForwardMessage(new SDKMsgTagLongC(keltag::CodeKind, lType));
        ForwardMessage(new SDKMsgTagAsciiC(keltag::CodeText, pszName));
        ForwardMessage(new SDKMsgBardataReadyC);
    });
    return 0;
}

std::int32_t CBinaryBarcodeDetectionBaseFilter::ReadResults(IKelResultImage* pResult) {
    CIPManager::ForEachResultItem(pResult, [this](KelComPtr<IKelResultItem>& item) {
        CIPManager::BarcodeReading reading;
        if (!CIPManager::ReadBarcodeItem(item.Get(), reading)) return;
        // A kind of 0 is not announced, while the text and the four numbers go out in any case,
        // the text as null when the reading has none. A reading with a kind makes seven messages,
        // one without makes six.
        if (reading.lType) ForwardMessage(new SDKMsgTagLongC(keltag::CodeKind, reading.lType));
        ForwardMessage(new SDKMsgTagAsciiC(keltag::CodeText, reading.bText ? reading.text.c_str() : nullptr));
        const std::uint16_t tags[] = {keltag::CodeNumber1, keltag::CodeNumber2, keltag::CodeNumber3,
                                      keltag::CodeNumber4};
        for (int n = 0; n < 4; ++n)
            ForwardMessage(new SDKMsgTagLongC(tags[n], reading.alNumbers[n]));
        ForwardMessage(new SDKMsgBardataReadyC);
    });
    return 0;
}

// ---- Stages with parameters

std::int32_t CBinarySmoothingCustomFilter::CreateEngine() {
    // The operation is added for one-bit pages only. Any other page gets none, and 0 is answered
    // either way.
    return IsOneBitInput() ? CBinarySmoothingFilter::CreateEngine() : 0;
}

// The cast asks the component for nothing, so the caller must pass one whose pointer really is an
// IKelSmoothing. The same holds for the other SetParameters methods here.
std::int32_t CBinarySmoothingCustomFilter::SetParameters(IUnknown* pComponent) {
    auto* p = static_cast<IKelSmoothing*>(KelComNonNull(pComponent));
    KelComOk<IKelSmoothing>(p->SetOptions(KelMaskOf(m_lTrimFirst, m_lCornerBlack, m_lCornerWhite)));
    return 0;
}

bool CBinarySmoothingCustomFilter::SetOptions(std::int32_t lTrimFirst, std::int32_t lCornerBlack,
                                              std::int32_t lCornerWhite) {
    m_lTrimFirst = lTrimFirst, m_lCornerBlack = lCornerBlack, m_lCornerWhite = lCornerWhite;
    return true;
}

// Null means no text was given: the stored one stays and the answer is true. A text that is too
// long is refused and also changes nothing. The length test keeps the copy inside m_sz, which
// needs room for kMaxChars characters and the closing zero.
bool KelMeasureText::Set(const char* pszText) {
    if (!pszText) return true;
    if (std::strlen(pszText) > kMaxChars) return false;
    std::strcpy(m_sz, pszText);
    return true;
}

// A text given through Set wins over the pair. With none, or an empty one, the pair becomes a text
// in inches: 1 and 4 give "1/4in". The pointer stays owned by this object.
const char* KelMeasureText::Fill(std::int32_t lNumerator, std::int32_t lDenominator) {
    if (m_sz[0] == '\0')
        std::snprintf(m_sz, sizeof m_sz, "%ld/%ldin", static_cast<long>(lNumerator),
                      static_cast<long>(lDenominator));
    return m_sz;
}

std::int32_t CBinaryNoiseRemovalCustomFilter::CreateEngine() {
    return IsOneBitInput() ? CBinaryNoiseRemovalFilter::CreateEngine() : 0;
}

std::int32_t CBinaryNoiseRemovalCustomFilter::SetParameters(IUnknown* pComponent) {
    auto* p = static_cast<IKelNoiseRemoval*>(KelComNonNull(pComponent));
    // The temporary variant lives until the end of the full expression, so the string exists for
    // the whole call. The percentage below is passed as a plain number.
    KelComOk<IKelNoiseRemoval>(p->SetMaxWidth(TextVariant(m_MaxWidth.Fill(m_Width[0], m_Width[1])).Get()));
    KelComOk<IKelNoiseRemoval>(
        p->SetMaxHeight(TextVariant(m_MaxHeight.Fill(m_Height[0], m_Height[1])).Get()));
    KelComOk<IKelNoiseRemoval>(
        p->SetMinSeparation(TextVariant(m_MinSeparation.Fill(m_Separation[0], m_Separation[1])).Get()));
    KelComOk<IKelNoiseRemoval>(p->SetMaxAreaPercent(m_nAreaPercent));
    return 0;
}

// Stores the limits unchecked and answers true. Each pair is numerator first, the order in which
// SetParameters hands it to Fill.
bool CBinaryNoiseRemovalCustomFilter::SetLimits(std::int32_t lWidthNum, std::int32_t lWidthDen,
                                                std::int32_t lHeightNum, std::int32_t lHeightDen,
                                                std::int32_t lSeparationNum, std::int32_t lSeparationDen,
                                                std::int16_t nAreaPercent) {
    m_Width[0] = lWidthNum, m_Width[1] = lWidthDen;
    m_Height[0] = lHeightNum, m_Height[1] = lHeightDen;
    m_Separation[0] = lSeparationNum, m_Separation[1] = lSeparationDen;
    m_nAreaPercent = nAreaPercent;
    return true;
}

std::int32_t CBinaryLineRemovalCustomFilter::CreateEngine() {
    return IsOneBitInput() ? CBinaryLineRemovalFilter::CreateEngine() : 0;
}

std::int32_t CBinaryLineRemovalCustomFilter::SetParameters(IUnknown* pComponent) {
    auto* p = static_cast<IKelLineRemoval*>(KelComNonNull(pComponent));
    // Each mode bit that is set gets a call of its own instead of one call with the whole mask:
    // with remove and repair set, SetMode is called twice. With no bit set it is not called.
    for (const std::int32_t lBit :
         {kLineModeRemove, kLineModeRepair, kLineModeReconstruct, kLineModeRemoveForm})
        if (m_lModes & lBit) KelComOk<IKelLineRemoval>(p->SetMode(lBit));
    KelComOk<IKelLineRemoval>(p->SetHorizontalEnable(m_Horizontal.bEnable));
    KelComOk<IKelLineRemoval>(p->SetHorizontalStraight(m_Horizontal.bStraight));
    KelComOk<IKelLineRemoval>(p->SetVerticalEnable(m_Vertical.bEnable));
    KelComOk<IKelLineRemoval>(p->SetVerticalStraight(m_Vertical.bStraight));
    // Taken by non-const reference because Fill writes the text it builds into the stored lines.
    Lines& h = m_Horizontal;
    Lines& v = m_Vertical;
    KelComOk<IKelLineRemoval>(
        p->SetHorizontalMinLength(TextVariant(h.lengthText.Fill(h.length[0], h.length[1])).Get()));
    KelComOk<IKelLineRemoval>(p->SetHorizontalMaxGap(TextVariant(h.gapText.Fill(h.gap[0], h.gap[1])).Get()));
    KelComOk<IKelLineRemoval>(
        p->SetVerticalMinLength(TextVariant(v.lengthText.Fill(v.length[0], v.length[1])).Get()));
    KelComOk<IKelLineRemoval>(p->SetVerticalMaxGap(TextVariant(v.gapText.Fill(v.gap[0], v.gap[1])).Get()));
    return 0;
}

// All checks come before the first assignment, so refused values leave the earlier setting whole.
// A curvature of 100 or more is refused, as is a length whose numerator is not positive; a gap may
// be zero but not negative. The numerators are tested as SDKRatC reports them, while the pairs are
// stored as given.
bool CBinaryLineRemovalCustomFilter::Store(Lines& lines, std::int32_t lEnable, std::int32_t lStraight,
                                           std::int32_t lLengthNum, std::int32_t lLengthDen,
                                           std::int32_t lGapNum, std::int32_t lGapDen,
                                           std::int16_t nCurvature) {
    if (nCurvature >= 100) return false;
    if (SDKRatC(lLengthNum, lLengthDen).Numerator() <= 0) return false;
    if (SDKRatC(lGapNum, lGapDen).Numerator() < 0) return false;
    lines.bEnable = static_cast<std::uint8_t>(lEnable);
    lines.bStraight = static_cast<std::uint8_t>(lStraight);
    lines.length[0] = lLengthNum, lines.length[1] = lLengthDen;
    lines.gap[0] = lGapNum, lines.gap[1] = lGapDen;
    lines.nCurvature = nCurvature;
    return true;
}

bool CBinaryLineRemovalCustomFilter::SetHorizontalLines(std::int32_t lEnable, std::int32_t lStraight,
                                                        std::int32_t lLengthNum, std::int32_t lLengthDen,
                                                        std::int32_t lGapNum, std::int32_t lGapDen,
                                                        std::int16_t nCurvature) {
    return Store(m_Horizontal, lEnable, lStraight, lLengthNum, lLengthDen, lGapNum, lGapDen, nCurvature);
}

bool CBinaryLineRemovalCustomFilter::SetVerticalLines(std::int32_t lEnable, std::int32_t lStraight,
                                                      std::int32_t lLengthNum, std::int32_t lLengthDen,
                                                      std::int32_t lGapNum, std::int32_t lGapDen,
                                                      std::int16_t nCurvature) {
    return Store(m_Vertical, lEnable, lStraight, lLengthNum, lLengthDen, lGapNum, lGapDen, nCurvature);
}

std::int32_t CBinaryBarcodeDetectionV2Filter::SetParameters(IUnknown* pComponent) {
    auto* p = static_cast<IKelBarcodeV2*>(KelComNonNull(pComponent));
    // The component keeps its own value where it refuses one.
    p->SetDirections(static_cast<long>(m_qwDirections & 0xFFFFFFFFu));
    p->SetSymbologies(static_cast<long>(m_qwSymbologies & 0xFFFFFFFFu));
    p->SetDecodeSymbol(m_lDecodeSymbol);
    p->SetUseChecksum(m_lUseChecksum);
    // Any non-zero setting selects the enhanced mode.
    p->SetMode(m_lModeEnhanced ? kBarcodeModeEnhanced : kBarcodeModeNormal);
    return 0;
}

bool CBinaryBarcodeDetectionV2Filter::SetDirections(std::uint32_t dwDirectionsLow,
                                                    std::uint32_t dwDirectionsHigh,
                                                    std::uint32_t dwSymbologiesLow,
                                                    std::uint32_t dwSymbologiesHigh) {
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // High 1 and low 5 give 0x100000005.
    m_qwDirections = (std::uint64_t{dwDirectionsHigh} << 32) | dwDirectionsLow;
    m_qwSymbologies = (std::uint64_t{dwSymbologiesHigh} << 32) | dwSymbologiesLow;
    return true;
}

// ---- Groups

template <class Stage> CBinaryFilterGroup<Stage>::CBinaryFilterGroup(KelFilterDriverI* pDriver) {
    // The order matters: pages are decompressed first, then brought to one sample of one bit with
    // white as zero, and only then reach the stage, whose custom variants add their operation for
    // one-bit input alone.
    Add(new CCompressionFilter(pDriver, FILTER_COMPRESSION_NONE));
    Add(new CKelmFilter(pDriver, 1, 1, FILTER_PHOTOMETRIC_WHITE_IS_ZERO));
    auto pStage = std::make_unique<Stage>(pDriver);
    // A plain pointer for later parameter calls. Add takes the ownership, so it is valid only
    // until the group's children are removed.
    m_pStage = pStage.get();
    Add(pStage.release());
}

// The constructor's body is in this source file, so other files can link only to the groups
// instantiated here. A group over a further stage needs its own line.
template class CBinaryFilterGroup<CBinaryBarcodeDetectionV2Filter>;
template class CBinaryFilterGroup<CBinaryBorderRemovalFilter>;
template class CBinaryFilterGroup<CBinaryDilationCustomFilter>;
template class CBinaryFilterGroup<CBinaryErosionCustomFilter>;
template class CBinaryFilterGroup<CBinaryHalftoneRemovalFilter>;
template class CBinaryFilterGroup<CBinaryHoleRemovalFilter>;
template class CBinaryFilterGroup<CBinaryNoiseRemovalCustomFilter>;
template class CBinaryFilterGroup<CBinaryPatchcodeDetectionFilter>;
template class CBinaryFilterGroup<CBinarySkeletonFilter>;
template class CBinaryFilterGroup<CBinarySmoothingCustomFilter>;
