// The binary image filters: stages that run a collected page through one component of the imaging engine,
// and the groups that first take the page to one bit (decompress, convert, engine stage).
#pragma once

#include <cstdint>

#include "filters/pagefilter.h"
#include "imaging/ipengine.h"
#include "imaging/kelcom.h"

// An image-manager stage whose page goes through an engine process at its window done. Any engine failure
// leaves the page as it was collected.
class CGenericIPFilter : public CKelmFilter {
public:
    explicit CGenericIPFilter(KelFilterDriverI* pDriver) : CKelmFilter(pDriver) {}

    void SendPageTags(DriverChainEntry* pModule) override;
    std::int32_t ProcessPage() override;
    // Inserts the component into the page's process; a refusal raises KelComError.
    virtual bool AddOperation(IUnknown* pComponent, long lPosition);
    // The stage's component, set up and inserted at 1.
    virtual std::int32_t CreateEngine() = 0;
    virtual std::int32_t SetParameters(IUnknown*) { return 0; }
    virtual std::int32_t ReadResults(ipengine::IKelResultImage*) { return 0; }

protected:
    template <class I> std::int32_t InsertComponent(const CLSID& clsid) {
        KelComPtr<I> component = KelComCreate<I>(clsid);
        if (!component) throw KelComError(E_POINTER, KelIidOf<I>());
        SetParameters(component.Get());
        AddOperation(component.Get(), 1);
        return 0;
    }
    bool IsOneBitInput() const;

    // The process while a page is processed, else empty.
    KelComPtr<ipengine::IKelEngineProcess> EngineProcessHolder;

private:
    void RunEngine();
    // The processed image into a new page that replaces the collected one.
    void TakeResultPage(ipengine::IKelResultImage* pResult);
};

// A stage of one component without parameters.
template <class I, const CLSID& Clsid> class CBinaryEngineFilter : public CGenericIPFilter {
public:
    using CGenericIPFilter::CGenericIPFilter;
    std::int32_t CreateEngine() override { return InsertComponent<I>(Clsid); }
};

class CBinaryBorderRemovalFilter
    : public CBinaryEngineFilter<ipengine::IKelBorderRemoval, ipengine::CLSID_BorderRemoval> {
    using CBinaryEngineFilter::CBinaryEngineFilter;
};
class CBinaryHalftoneRemovalFilter
    : public CBinaryEngineFilter<ipengine::IKelHalftoneRemoval, ipengine::CLSID_HalftoneRemoval> {
    using CBinaryEngineFilter::CBinaryEngineFilter;
};
class CBinaryHoleRemovalFilter
    : public CBinaryEngineFilter<ipengine::IKelHoleRemoval, ipengine::CLSID_HoleRemoval> {
    using CBinaryEngineFilter::CBinaryEngineFilter;
};
class CBinarySkeletonFilter : public CBinaryEngineFilter<ipengine::IKelSkeleton, ipengine::CLSID_Skeleton> {
    using CBinaryEngineFilter::CBinaryEngineFilter;
};
class CBinaryDilationFilter : public CBinaryEngineFilter<ipengine::IKelDilation, ipengine::CLSID_Dilation> {
    using CBinaryEngineFilter::CBinaryEngineFilter;
};
class CBinaryErosionFilter : public CBinaryEngineFilter<ipengine::IKelErosion, ipengine::CLSID_Erosion> {
    using CBinaryEngineFilter::CBinaryEngineFilter;
};
class CBinarySmoothingFilter
    : public CBinaryEngineFilter<ipengine::IKelSmoothing, ipengine::CLSID_Smoothing> {
    using CBinaryEngineFilter::CBinaryEngineFilter;
};
class CBinaryNoiseRemovalFilter
    : public CBinaryEngineFilter<ipengine::IKelNoiseRemoval, ipengine::CLSID_NoiseRemoval> {
    using CBinaryEngineFilter::CBinaryEngineFilter;
};
class CBinaryLineRemovalFilter
    : public CBinaryEngineFilter<ipengine::IKelLineRemoval, ipengine::CLSID_LineRemoval> {
    using CBinaryEngineFilter::CBinaryEngineFilter;
};

// Patch codes found on the page become a type, a name and a ready message ahead of the page.
class CBinaryPatchcodeDetectionFilter
    : public CBinaryEngineFilter<ipengine::IKelPatchcode, ipengine::CLSID_Patchcode> {
public:
    using CBinaryEngineFilter::CBinaryEngineFilter;
    std::int32_t ReadResults(ipengine::IKelResultImage* pResult) override;
};

// Bar codes found on the page become their type, text, four numbers and a ready message.
class CBinaryBarcodeDetectionBaseFilter
    : public CBinaryEngineFilter<ipengine::IKelBarcodeV2, ipengine::CLSID_BarcodeV2> {
public:
    using CBinaryEngineFilter::CBinaryEngineFilter;
    std::int32_t ReadResults(ipengine::IKelResultImage* pResult) override;
};

// ---- Stages with parameters; the components that need one bit are made only for a one-bit page ----

// The direction mask of dilation and erosion (1 horizontal, 2 vertical, 4 diagonal) and of smoothing's
// options (1 trim first, 2 corner black, 4 corner white).
inline std::int32_t KelMaskOf(std::int32_t lFirst, std::int32_t lSecond, std::int32_t lThird) {
    return (lFirst ? 1 : 0) | (lSecond ? 2 : 0) | (lThird ? 4 : 0);
}

// Dilation and erosion take the same settings through their own interfaces.
template <class Base, class I> class KelDirectionsStage : public Base {
public:
    using Base::Base;
    std::int32_t CreateEngine() override { return this->IsOneBitInput() ? Base::CreateEngine() : 0; }
    std::int32_t SetParameters(IUnknown* pComponent) override {
        auto* p = static_cast<I*>(KelComNonNull(pComponent));
        KelComOk<I>(p->SetDirections(KelMaskOf(m_lHorizontal, m_lVertical, m_lDiagonal)));
        KelComOk<I>(p->SetPassCount(m_lPassCount));
        return 0;
    }
    bool SetDirections(std::int32_t lHorizontal, std::int32_t lVertical, std::int32_t lDiagonal,
                       std::int32_t lPassCount) {
        m_lHorizontal = lHorizontal, m_lVertical = lVertical, m_lDiagonal = lDiagonal,
        m_lPassCount = lPassCount;
        return true;
    }

private:
    std::int32_t m_lHorizontal = 1, m_lVertical = 1, m_lDiagonal = 0, m_lPassCount = 1;
};

class CBinaryDilationCustomFilter : public KelDirectionsStage<CBinaryDilationFilter, ipengine::IKelDilation> {
public:
    using KelDirectionsStage::KelDirectionsStage;
};
class CBinaryErosionCustomFilter : public KelDirectionsStage<CBinaryErosionFilter, ipengine::IKelErosion> {
public:
    using KelDirectionsStage::KelDirectionsStage;
};

class CBinarySmoothingCustomFilter : public CBinarySmoothingFilter {
public:
    using CBinarySmoothingFilter::CBinarySmoothingFilter;
    std::int32_t CreateEngine() override;
    std::int32_t SetParameters(IUnknown* pComponent) override;
    bool SetOptions(std::int32_t lTrimFirst, std::int32_t lCornerBlack, std::int32_t lCornerWhite);

private:
    std::int32_t m_lTrimFirst = 1, m_lCornerBlack = 1, m_lCornerWhite = 1;
};

// A measurement as the engine takes it: a text such as "1/100in", filled from its ratio when empty.
class KelMeasureText {
public:
    static constexpr std::size_t kMaxChars = 31;
    // False, and the old text kept, for a text longer than kMaxChars; null changes nothing.
    bool Set(const char* pszText);
    // The text, first filled from the ratio when it is empty; it stays filled.
    const char* Fill(std::int32_t lNumerator, std::int32_t lDenominator);
    const char* Get() const { return m_sz; }

private:
    char m_sz[kMaxChars + 1] = {};
};

class CBinaryNoiseRemovalCustomFilter : public CBinaryNoiseRemovalFilter {
public:
    using CBinaryNoiseRemovalFilter::CBinaryNoiseRemovalFilter;
    std::int32_t CreateEngine() override;
    std::int32_t SetParameters(IUnknown* pComponent) override;
    bool SetLimits(std::int32_t lWidthNum, std::int32_t lWidthDen, std::int32_t lHeightNum,
                   std::int32_t lHeightDen, std::int32_t lSeparationNum, std::int32_t lSeparationDen,
                   std::int16_t nAreaPercent);
    bool SetMaxWidthText(const char* pszText) { return m_MaxWidth.Set(pszText); }
    bool SetMaxHeightText(const char* pszText) { return m_MaxHeight.Set(pszText); }
    bool SetMinSeparationText(const char* pszText) { return m_MinSeparation.Set(pszText); }

private:
    std::int32_t m_Width[2] = {1, 100}, m_Height[2] = {1, 100}, m_Separation[2] = {1, 400};
    std::int16_t m_nAreaPercent = 100;
    KelMeasureText m_MaxWidth, m_MaxHeight, m_MinSeparation;
};

// Line-removal modes, one engine call per bit set.
inline constexpr std::int32_t kLineModeRemove = 1;
inline constexpr std::int32_t kLineModeRepair = 2;
inline constexpr std::int32_t kLineModeReconstruct = 4;
inline constexpr std::int32_t kLineModeRemoveForm = 8;

class CBinaryLineRemovalCustomFilter : public CBinaryLineRemovalFilter {
public:
    using CBinaryLineRemovalFilter::CBinaryLineRemovalFilter;
    std::int32_t CreateEngine() override;
    std::int32_t SetParameters(IUnknown* pComponent) override;
    // False, and nothing stored, for a curvature of 100 or more, a length not above 0 or a negative gap.
    bool SetHorizontalLines(std::int32_t lEnable, std::int32_t lStraight, std::int32_t lLengthNum,
                            std::int32_t lLengthDen, std::int32_t lGapNum, std::int32_t lGapDen,
                            std::int16_t nCurvature);
    bool SetVerticalLines(std::int32_t lEnable, std::int32_t lStraight, std::int32_t lLengthNum,
                          std::int32_t lLengthDen, std::int32_t lGapNum, std::int32_t lGapDen,
                          std::int16_t nCurvature);
    bool SetHorizontalLengthText(const char* pszText) { return m_Horizontal.lengthText.Set(pszText); }
    bool SetHorizontalGapText(const char* pszText) { return m_Horizontal.gapText.Set(pszText); }
    bool SetVerticalLengthText(const char* pszText) { return m_Vertical.lengthText.Set(pszText); }
    bool SetVerticalGapText(const char* pszText) { return m_Vertical.gapText.Set(pszText); }
    void SetModes(std::int32_t lModes) { m_lModes = lModes; }
    std::int16_t HorizontalCurvature() const { return m_Horizontal.nCurvature; }
    std::int16_t VerticalCurvature() const { return m_Vertical.nCurvature; }

private:
    struct Lines {
        std::uint8_t bEnable = 1;
        std::uint8_t bStraight = 1;
        std::int32_t length[2] = {1, 2};
        std::int32_t gap[2] = {1, 100};
        std::int16_t nCurvature = 33;
        KelMeasureText lengthText;
        KelMeasureText gapText;
    };
    static bool Store(Lines& lines, std::int32_t lEnable, std::int32_t lStraight, std::int32_t lLengthNum,
                      std::int32_t lLengthDen, std::int32_t lGapNum, std::int32_t lGapDen,
                      std::int16_t nCurvature);

    std::int32_t m_lModes = kLineModeRepair | kLineModeReconstruct;
    Lines m_Horizontal, m_Vertical;
};

// Scan directions (1 horizontal, 2 vertical, 4 diagonal) and symbologies as 64-bit sets.
class CBinaryBarcodeDetectionV2Filter : public CBinaryBarcodeDetectionBaseFilter {
public:
    using CBinaryBarcodeDetectionBaseFilter::CBinaryBarcodeDetectionBaseFilter;
    std::int32_t SetParameters(IUnknown* pComponent) override;
    bool SetDirections(std::uint32_t dwDirectionsLow, std::uint32_t dwDirectionsHigh,
                       std::uint32_t dwSymbologiesLow, std::uint32_t dwSymbologiesHigh);
    void SetDecodeSymbol(std::int32_t l) { m_lDecodeSymbol = l; }
    void SetUseChecksum(std::int32_t l) { m_lUseChecksum = l; }
    void SetModeEnhanced(std::int32_t l) { m_lModeEnhanced = l; }

private:
    std::uint64_t m_qwDirections = 1;
    std::uint64_t m_qwSymbologies = ~std::uint64_t{0};
    std::int32_t m_lDecodeSymbol = 1, m_lUseChecksum = 0, m_lModeEnhanced = 0;
};

// ---- Groups: decompress, one bit white-is-zero, then the engine stage ----

template <class Stage> class CBinaryFilterGroup : public CFilterGrouper {
public:
    explicit CBinaryFilterGroup(KelFilterDriverI* pDriver);
    Stage* GetStage() const { return m_pStage; }

private:
    Stage* m_pStage = nullptr; // owned by the group's last child
};

class CBinaryBarcodeDetectionV2FilterGroup : public CBinaryFilterGroup<CBinaryBarcodeDetectionV2Filter> {
public:
    using CBinaryFilterGroup::CBinaryFilterGroup;
    bool SetDirections(std::uint32_t dwDirectionsLow, std::uint32_t dwDirectionsHigh,
                       std::uint32_t dwSymbologiesLow, std::uint32_t dwSymbologiesHigh) {
        return GetStage()->SetDirections(dwDirectionsLow, dwDirectionsHigh, dwSymbologiesLow,
                                         dwSymbologiesHigh);
    }
};
class CBinaryBorderRemovalFilterGroup : public CBinaryFilterGroup<CBinaryBorderRemovalFilter> {
    using CBinaryFilterGroup::CBinaryFilterGroup;
};
class CBinaryDilationFilterGroup : public CBinaryFilterGroup<CBinaryDilationCustomFilter> {
public:
    using CBinaryFilterGroup::CBinaryFilterGroup;
    bool SetDirections(std::int32_t lHorizontal, std::int32_t lVertical, std::int32_t lDiagonal,
                       std::int32_t lPassCount) {
        return GetStage()->SetDirections(lHorizontal, lVertical, lDiagonal, lPassCount);
    }
};
class CBinaryErosionFilterGroup : public CBinaryFilterGroup<CBinaryErosionCustomFilter> {
public:
    using CBinaryFilterGroup::CBinaryFilterGroup;
    bool SetDirections(std::int32_t lHorizontal, std::int32_t lVertical, std::int32_t lDiagonal,
                       std::int32_t lPassCount) {
        return GetStage()->SetDirections(lHorizontal, lVertical, lDiagonal, lPassCount);
    }
};
class CBinaryHalftoneRemovalFilterGroup : public CBinaryFilterGroup<CBinaryHalftoneRemovalFilter> {
    using CBinaryFilterGroup::CBinaryFilterGroup;
};
class CBinaryHoleRemovalFilterGroup : public CBinaryFilterGroup<CBinaryHoleRemovalFilter> {
    using CBinaryFilterGroup::CBinaryFilterGroup;
};
class CBinaryNoiseRemovalFilterGroup : public CBinaryFilterGroup<CBinaryNoiseRemovalCustomFilter> {
    using CBinaryFilterGroup::CBinaryFilterGroup;
};
class CBinaryPatchcodeDetectionFilterGroup : public CBinaryFilterGroup<CBinaryPatchcodeDetectionFilter> {
    using CBinaryFilterGroup::CBinaryFilterGroup;
};
class CBinarySkeletonFilterGroup : public CBinaryFilterGroup<CBinarySkeletonFilter> {
    using CBinaryFilterGroup::CBinaryFilterGroup;
};
class CBinarySmoothingFilterGroup : public CBinaryFilterGroup<CBinarySmoothingCustomFilter> {
public:
    using CBinaryFilterGroup::CBinaryFilterGroup;
    bool SetOptions(std::int32_t lTrimFirst, std::int32_t lCornerBlack, std::int32_t lCornerWhite) {
        return GetStage()->SetOptions(lTrimFirst, lCornerBlack, lCornerWhite);
    }
};

extern template class CBinaryFilterGroup<CBinaryBarcodeDetectionV2Filter>;
extern template class CBinaryFilterGroup<CBinaryBorderRemovalFilter>;
extern template class CBinaryFilterGroup<CBinaryDilationCustomFilter>;
extern template class CBinaryFilterGroup<CBinaryErosionCustomFilter>;
extern template class CBinaryFilterGroup<CBinaryHalftoneRemovalFilter>;
extern template class CBinaryFilterGroup<CBinaryHoleRemovalFilter>;
extern template class CBinaryFilterGroup<CBinaryNoiseRemovalCustomFilter>;
extern template class CBinaryFilterGroup<CBinaryPatchcodeDetectionFilter>;
extern template class CBinaryFilterGroup<CBinarySkeletonFilter>;
extern template class CBinaryFilterGroup<CBinarySmoothingCustomFilter>;
