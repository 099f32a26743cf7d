// The model's engine exchange: the scan window out and back, the engine's dialog, the engine's choices and
// the capability refresh.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <tuple>

#include "base/readscope.h"
#include "base/sdkprint.h"
#include "model/sdkspew.h"
#include "engine/engineapi.h"

namespace {

// Refusals met by the calling thread's Guarded steps.
thread_local int t_iRefusals = 0;

// A tag that refuses a value read back from the engine keeps its own; the rest of the record still goes.
template <class F> void Guarded(const char* pszWhat, F step) {
    try {
        step();
    } catch (int iCode) {
        ++t_iRefusals;
        LogPrintfDefault("scan window: %s refused (%d)\n", pszWhat, iCode);
    } catch (...) {
        ++t_iRefusals;
        LogPrintfDefault("scan window: %s failed\n", pszWhat);
    }
}

template <class Tag> void ReadLong(Tag& tag, std::int32_t lIndex, std::int32_t& lField) {
    Guarded(tag.GetName(), [&] { lField = tag.Cell(lIndex).GetLong(); });
}

template <class Tag>
void ReadRat(Tag& tag, std::int32_t lIndex, std::int32_t& lNumerator, std::int32_t& lDenominator) {
    Guarded(tag.GetName(), [&] {
        const SDKRatC r = tag.Cell(lIndex).GetRational();
        lNumerator = r.Numerator();
        lDenominator = r.Denominator();
    });
}

template <class Tag> void WriteLong(Tag& tag, std::int32_t lIndex, std::int32_t lValue) {
    Guarded(tag.GetName(), [&] { tag.Cell(lIndex).SetLong(lValue); });
}

template <class Tag> void WriteLongAll(Tag& tag, std::int32_t lValue) {
    Guarded(tag.GetName(), [&] { tag.CellAll().SetLong(lValue); });
}

template <class Tag> void WriteRat(Tag& tag, std::int32_t lIndex, std::int32_t n, std::int32_t d) {
    Guarded(tag.GetName(), [&] {
        const SDKRatC r(n, d);
        tag.Cell(lIndex).SetRational(r.Numerator(), r.Denominator());
    });
}

bool RatInRange(const KelRatPair& v, const SDKRatC& rLow, const SDKRatC& rHigh) {
    // Compared by cross multiplication; denominators are positive.
    if (v.lDenominator <= 0) return false;
    const std::int64_t n = v.lNumerator, d = v.lDenominator;
    return n * rLow.Denominator() >= static_cast<std::int64_t>(rLow.Numerator()) * d &&
           n * rHigh.Denominator() <= static_cast<std::int64_t>(rHigh.Numerator()) * d;
}

} // namespace

bool sdkspewC::BuildScanWindow(ScanWindow& w) {
    const int iRefusals = t_iRefusals;
    const int iCount = HasTwoScanWindows() ? 2 : 1;
    for (int i = 1; i <= 2; ++i) {
        std::int32_t lSamples = 0, lBits = 0;
        ReadLong(m_SamplesPerPixel, i, lSamples);
        ReadLong(m_BitsPerSample, i, lBits);
        w.alBitsPerPixel[i] = lSamples * lBits;
    }
    for (int i = 1; i <= iCount; ++i) {
        std::int32_t n = 0, d = 1;
        ReadRat(m_XResolution, i, n, d);
        w.alResolution[i] = d ? n / d : 0;
        ReadLong(m_Brightness, i, w.alBrightness[i]);
        ReadLong(m_Contrast, i, w.alContrast[i]);
        ReadLong(m_ColorDropout, i, w.alColorDropout[i]);
        ReadLong(m_Threshold, i, w.alThreshold[i]);
        ReadLong(m_EdgeFill, i, w.alEdgeFill[i]);
        ReadLong(m_TextEnhance, i, w.alTextEnhancement[i]);
        ReadLong(m_DropoutBackground, i, w.alBackgroundRemoval[i]);
        ReadRat(m_EdgeFillLeftT, i, w.alLeftNumerator[i], w.alLeftDenominator[i]);
        ReadRat(m_EdgeFillRightT, i, w.alRightNumerator[i], w.alRightDenominator[i]);
        ReadRat(m_EdgeFillTopT, i, w.alTopNumerator[i], w.alTopDenominator[i]);
        ReadRat(m_EdgeFillBottomT, i, w.alBottomNumerator[i], w.alBottomDenominator[i]);
    }
    ReadLong(m_ScanType, 1, w.lScanType);
    ReadLong(m_ScanAhead, 1, w.lScanAhead);
    ReadLong(m_ScanAheadMaxPages, 1, w.lScanAheadPages);
    ReadLong(m_XPosition, 1, w.lXPosition);
    ReadLong(m_YPosition, 1, w.lYPosition);
    ReadLong(m_ImageWidth, 1, w.lWidth);
    ReadLong(m_ImageLength, 1, w.lLength);
    ReadLong(m_ScanOrientation, 1, w.lScanOrientation);
    ReadLong(m_DetectPageType, 1, w.lDetectPageType);
    ReadLong(m_DetectPageSize, 1, w.lDetectPageSize);
    ReadLong(m_CustomDeskew, 1, w.lDeskew);
    std::memset(w.szPageSize, 0, sizeof w.szPageSize);
    Guarded("PageSize", [&] {
        const char* pszPage = m_PageSize.GetAscii();
        if (pszPage) std::strncpy(w.szPageSize, pszPage, KEL_SCAN_WINDOW_PAGE_SIZE_CHARS);
    });
    ReadLong(m_DoubleFeedDetection, 1, w.lDoubleFeed);
    ReadLong(m_DoubleFeedDetectionSensitivity, 1, w.lDoubleFeedSensitivity);
    Guarded("Window", [&] { w.lWindow = m_Window.GetLong(0); });
    ReadLong(m_WindowCountFront, 1, w.lFrontWindows);
    w.lSamplesPerPixel = 0;
    w.lBitsPerSample = 0;
    ReadLong(m_HoleRemoval, 1, w.lHoleRemoval);
    ReadLong(m_ImageMerge, 1, w.lImageMerge);
    ReadLong(m_BlankSensitivity, 1, w.lBlankSensitivity);
    ReadLong(m_BlankDetection, 1, w.lBlankDetection);
    ReadLong(m_AutoRotation, 1, w.lAutoRotation);
    ReadLong(m_Rotation, 1, w.lRotation);
    ReadRat(m_CustomPageSizeWidthInch, 1, w.lCustomWidthNumerator, w.lCustomWidthDenominator);
    ReadRat(m_CustomPageSizeLengthInch, 1, w.lCustomLengthNumerator, w.lCustomLengthDenominator);
    return t_iRefusals == iRefusals;
}

void sdkspewC::ApplyScanWindow(const ScanWindow& window, std::int32_t& lErr) {
    if (!m_pSelectedInterface) throw static_cast<int>(KEL_ERR_NO_ENGINE_SELECTED);
    ::ApplyScanWindow(window, *m_pSelectedInterface, lErr);
}

void sdkspewC::GetEngineLong(std::int32_t& lField, std::int32_t lTagId, std::int32_t lSecondaryId,
                             std::int32_t& lErr) {
    KelTagLong tag(lTagId, lSecondaryId);
    if (m_pSelectedInterface->GetTag(&tag, lErr) || lErr == 0) lField = tag.GetValue();
}

void sdkspewC::ReadScanWindowFromEngine(ScanWindow& w, std::int32_t& lErr) {
    if (!m_pSelectedInterface) throw static_cast<int>(KEL_ERR_NO_ENGINE_SELECTED);
    CKelScannerInterface& engine = *m_pSelectedInterface;
    GetEngineLong(w.lScanType, keltag::ScanType, 0, lErr);
    GetEngineLong(w.lYPosition, keltag::YPosition, 0, lErr);
    GetEngineLong(w.lWidth, keltag::ImageWidth, 0, lErr);
    GetEngineLong(w.lLength, keltag::ImageLength, 0, lErr);
    GetEngineLong(w.lXPosition, keltag::XPosition, 0, lErr);
    GetEngineLong(w.lDetectPageType, keltag::DetectPageType, 0, lErr);
    GetEngineLong(w.lDetectPageSize, keltag::DetectPageSize, 0, lErr);
    {
        KelTagAscii page(keltag::PageSize, 0);
        engine.GetTag(&page, lErr);
        std::memset(w.szPageSize, 0, sizeof w.szPageSize);
        std::memcpy(w.szPageSize, page.GetBytes(),
                    std::min(page.GetLength(), KEL_SCAN_WINDOW_PAGE_SIZE_CHARS));
    }
    GetEngineLong(w.lScanOrientation, keltag::ScanOrientation, 0, lErr);
    GetEngineLong(w.lDeskew, keltag::CustomDeskew, 0, lErr);
    GetEngineLong(w.lDoubleFeed, keltag::DoubleFeedDetection, 0, lErr);
    GetEngineLong(w.lDoubleFeedSensitivity, keltag::DoubleFeedDetectionSensitivity, 0, lErr);
    GetEngineLong(w.lFrontWindows, keltag::WindowCountFront, 0, lErr);
    GetEngineLong(w.lHoleRemoval, keltag::HoleRemoval, 0, lErr);
    GetEngineLong(w.lImageMerge, keltag::ImageMerge, 0, lErr);
    GetEngineLong(w.lBlankSensitivity, keltag::BlankSensitivity, 0, lErr);
    GetEngineLong(w.lBlankDetection, keltag::BlankDetection, 0, lErr);
    GetEngineLong(w.lAutoRotation, keltag::AutoRotation, 0, lErr);
    GetEngineLong(w.lRotation, keltag::Rotation, 0, lErr);

    const int iCount = HasTwoScanWindows() ? 2 : 1;
    for (int i = 1; i <= iCount; ++i) {
        KelTagLong window(keltag::Window, 0, i);
        engine.SetTag(&window, lErr);
        KelTagRat resolution(keltag::XResolution, 0);
        engine.GetTag(&resolution, lErr);
        for (std::int32_t lIndex : {i, -i}) {
            WriteRat(m_XResolution, lIndex, resolution.GetValue().lNumerator, 1);
            WriteRat(m_YResolution, lIndex, resolution.GetValue().lNumerator, 1);
        }
        GetEngineLong(w.alBitsPerPixel[i], keltag::ScanBitsPerPixel, 0, lErr);
        WriteLong(m_ScanBitsPerPixel, i, w.alBitsPerPixel[i]);
        const std::int32_t lBits = w.alBitsPerPixel[i] == 8 || w.alBitsPerPixel[i] == 24 ? 8 : 1;
        const std::int32_t lSamples = w.alBitsPerPixel[i] == 24 ? 3 : 1;
        for (std::int32_t lIndex : {i, -i}) {
            WriteLong(m_BitsPerSample, lIndex, lBits);
            WriteLong(m_SamplesPerPixel, lIndex, lSamples);
        }
        GetEngineLong(w.alBrightness[i], keltag::Brightness, 0, lErr);
        WriteLong(m_Brightness, i, w.alBrightness[i]);
        GetEngineLong(w.alContrast[i], keltag::Contrast, 0, lErr);
        WriteLong(m_Contrast, i, w.alContrast[i]);
        GetEngineLong(w.alThreshold[i], keltag::Threshold, 0, lErr);
        WriteLong(m_Threshold, i, w.alThreshold[i]);
        GetEngineLong(w.alEdgeFill[i], keltag::EdgeFill, 0, lErr);
        WriteLong(m_EdgeFill, i, w.alEdgeFill[i]);
        GetEngineLong(w.alTextEnhancement[i], keltag::TextEnhance, 0, lErr);
        WriteLong(m_TextEnhance, i, w.alTextEnhancement[i]);
        GetEngineLong(w.alBackgroundRemoval[i], keltag::DropoutBackground, 0, lErr);
        WriteLong(m_DropoutBackground, i, w.alBackgroundRemoval[i]);
        GetEngineLong(w.alColorDropout[i], keltag::ColorDropout, 0, lErr);
        WriteLong(m_ColorDropout, i, w.alColorDropout[i]);
        const struct {
            std::int32_t lTag;
            std::int32_t* plNumerator;
            std::int32_t* plDenominator;
            SDKTagRatC* pTag;
        } margins[] = {
            {keltag::EdgeFillLeftT, w.alLeftNumerator, w.alLeftDenominator, &m_EdgeFillLeftT},
            {keltag::EdgeFillRightT, w.alRightNumerator, w.alRightDenominator, &m_EdgeFillRightT},
            {keltag::EdgeFillTopT, w.alTopNumerator, w.alTopDenominator, &m_EdgeFillTopT},
            {keltag::EdgeFillBottomT, w.alBottomNumerator, w.alBottomDenominator, &m_EdgeFillBottomT},
        };
        for (const auto& m : margins) {
            KelTagRat margin(m.lTag, 0);
            engine.GetTag(&margin, lErr);
            m.plNumerator[i] = margin.GetValue().lNumerator;
            m.plDenominator[i] = margin.GetValue().lDenominator;
            WriteRat(*m.pTag, i, m.plNumerator[i], m.plDenominator[i]);
        }
    }
    Guarded("PageSize", [&] { m_PageSize.SetAscii(w.szPageSize); });
    for (auto [lTag, pNumerator, pDenominator, pRatTag] :
         {std::tuple{keltag::CustomPageSizeLengthInch, &w.lCustomLengthNumerator, &w.lCustomLengthDenominator,
                     static_cast<SDKTagRatC*>(&m_CustomPageSizeLengthInch)},
          std::tuple{keltag::CustomPageSizeWidthInch, &w.lCustomWidthNumerator, &w.lCustomWidthDenominator,
                     static_cast<SDKTagRatC*>(&m_CustomPageSizeWidthInch)}}) {
        KelTagRat size(lTag, 0);
        engine.GetTag(&size, lErr);
        *pNumerator = size.GetValue().lNumerator;
        *pDenominator = size.GetValue().lDenominator;
        Guarded(pRatTag->GetName(), [&] {
            const SDKRatC r(*pNumerator, *pDenominator);
            pRatTag->CellAll().SetRational(r.Numerator(), r.Denominator());
        });
    }
    WriteLongAll(m_ScanType, w.lScanType);
    WriteLongAll(m_ScanOrientation, w.lScanOrientation);
    w.lDataOrientation = w.lScanOrientation;
    WriteLongAll(m_DataOrientation, w.lScanOrientation);
    WriteLongAll(m_XPosition, w.lXPosition);
    WriteLongAll(m_YPosition, w.lYPosition);
    WriteLongAll(m_ImageWidth, w.lWidth);
    WriteLongAll(m_ImageLength, w.lLength);
    WriteLongAll(m_DetectPageType, w.lDetectPageType);
    WriteLongAll(m_DetectPageSize, w.lDetectPageSize);
    WriteLongAll(m_CustomDeskew, w.lDeskew);
    WriteLongAll(m_DoubleFeedDetection, w.lDoubleFeed);
    WriteLongAll(m_DoubleFeedDetectionSensitivity, w.lDoubleFeedSensitivity);
    WriteLongAll(m_WindowCountFront, w.lFrontWindows);
    WriteLongAll(m_WindowCountBack, w.lFrontWindows);
    WriteLongAll(m_HoleRemoval, w.lHoleRemoval);
    WriteLongAll(m_ImageMerge, w.lImageMerge);
    WriteLongAll(m_BlankSensitivity, w.lBlankSensitivity);
    WriteLongAll(m_BlankDetection, w.lBlankDetection);
    WriteLongAll(m_AutoRotation, w.lAutoRotation);
    WriteLongAll(m_Rotation, w.lRotation);
}

void sdkspewC::RunEngineSettingsDialog(KelWord lParam1) {
    if (!m_pSelectedInterface) throw static_cast<int>(KEL_ERR_NO_ENGINE_SELECTED);
    std::int32_t lErr = 0;
    BuildScanWindow(m_ScanWindow);
    ApplyScanWindow(m_ScanWindow, lErr);
    std::int32_t lDialogErr = 0;
    const bool bShown =
        m_pSelectedInterface->RunEngineDialog(this, reinterpret_cast<HWND>(lParam1), 1, lDialogErr);
    ReadScanWindowFromEngine(m_ScanWindow, lErr);
    // A dialog the engine could not run is the message's failure, not a silent success.
    if (!bShown && lDialogErr != 0) {
        std::int32_t lCode = 0;
        m_pSelectedInterface->MapError(lDialogErr, lCode);
        LogPrintf(LOG_ZENT_MSG, "engine dialog failed: engine error %ld\n", static_cast<long>(lDialogErr));
        throw static_cast<int>(lCode);
    }
}

KelTag* sdkspewC::FindEngineChoice(std::int32_t lTagId) {
    const auto it = m_EngineChoices.find(lTagId);
    return it == m_EngineChoices.end() ? nullptr : it->second.get();
}

KelTag* sdkspewC::FindEngineSecondaryChoice(std::int32_t lSecondaryId) {
    const auto it = m_EngineSecondaryChoices.find(lSecondaryId);
    return it == m_EngineSecondaryChoices.end() ? nullptr : it->second.get();
}

void sdkspewC::FillEngineCapabilities() {
    const KelStateChange change;
    SDKAttrListC list(GetCapabilityTable(), m_iModelStringId);
    if (m_pSelectedInterface) {
        CKelScannerInterface& engine = *m_pSelectedInterface;
        std::int32_t lErr = 0;
        for (auto& [lId, pChoice] : m_EngineChoices)
            engine.GetTagChoices(pChoice.get(), lErr);
        for (auto& [lId, pChoice] : m_EngineSecondaryChoices)
            engine.GetTagChoices(pChoice.get(), lErr);

        const auto& scanTypes = static_cast<KelTagLong*>(FindEngineChoice(keltag::ScanType))->Choices();
        std::uint32_t dwFlags = 0;
        for (std::int32_t lType : scanTypes) {
            if (lType == kelscantype::Flatbed) dwFlags |= 0x1;
            if (lType == kelscantype::Feeder) dwFlags |= 0x4b4;
            if (lType == kelscantype::Transparency) dwFlags |= 0x2;
        }
        if ((dwFlags & 0x1) && (dwFlags & 0x4)) dwFlags |= 0x8;
        list.SetLong(KEL_CAP_DEVICE_FLAGS, static_cast<std::int32_t>(dwFlags), false);

        // The two longest documents, for the resolutions a long page allows.
        const auto& lengths = static_cast<KelTagRat*>(FindEngineSecondaryChoice(KEL_ESEC_MAX_LENGTHS))->Choices();
        m_EngineScanValues.bScanHeights = lengths.size() >= 2;
        if (m_EngineScanValues.bScanHeights) {
            m_EngineScanValues.rScanHeight = SDKRatC(lengths[0].lNumerator, lengths[0].lDenominator);
            m_EngineScanValues.rLongScanHeight = SDKRatC(lengths[1].lNumerator, lengths[1].lDenominator);
        }

        KelTagRat length(keltag::CustomPageSizeLengthInch, 0);
        engine.GetTagChoices(&length, lErr);
        if (length.Choices().size() >= 2) {
            const KelRatPair maximum = KelTagRatRange(length).GetMaximum();
            std::snprintf(
                m_szMaxLengthText, sizeof m_szMaxLengthText, "%.2f",
                maximum.lDenominator ? static_cast<double>(maximum.lNumerator) / maximum.lDenominator : 0.0);
            list.ReplaceString(KEL_CAP_MAX_LENGTH, m_szMaxLengthText);
        }

        if (std::find(scanTypes.begin(), scanTypes.end(), kelscantype::Flatbed) != scanTypes.end()) {
            // The flatbed's limits: the controller's unit goes to the flatbed and back.
            std::int32_t lSaved = kelscantype::Flatbed;
            GetEngineLong(lSaved, keltag::ScanType, 0, lErr);
            if (lSaved != kelscantype::Flatbed) {
                KelTagLong unit(0, KEL_ESEC_UNIT, kelscantype::Flatbed);
                engine.SetTag(&unit, lErr);
            }
            std::int32_t lHeight = 0, lWidth = 0;
            GetEngineLong(lHeight, 0, KEL_ESEC_MAX_HEIGHT, lErr);
            GetEngineLong(lWidth, 0, KEL_ESEC_MAX_WIDTH, lErr);
            m_EngineScanValues.rFlatbedLength = SDKRatC(lHeight, 1);
            m_EngineScanValues.rFlatbedWidth = SDKRatC(lWidth, 1);
            if (lSaved != kelscantype::Flatbed) {
                KelTagLong unit(0, KEL_ESEC_UNIT, lSaved);
                engine.SetTag(&unit, lErr);
            }
        }
    }
    SDKDriverBaseC::RefreshCapabilities();
}

void sdkspewC::ApplyEngineDeviceFlags() {
    if (!m_pSelectedInterface) return;
    for (std::int32_t lType : static_cast<KelTagLong*>(FindEngineChoice(keltag::ScanType))->Choices()) {
        if (lType == kelscantype::Transparency) m_DeviceFeatures.dwFlags |= 0x10;
        if (lType == kelscantype::Flatbed) m_DeviceFeatures.dwFlags |= 0x01;
        if (lType == kelscantype::Feeder) m_DeviceFeatures.dwFlags |= 0x02;
        if (lType == kelscantype::Duplex) m_DeviceFeatures.dwFlags |= 0x08;
    }
}

ChoicePtr sdkspewC::GetEngineChoiceLong(std::int32_t* plValues, int iCapacity, int& iCount,
                                        SDKTagLongC* pTag) {
    auto* pChoice =
        m_pSelectedInterface ? dynamic_cast<KelTagLong*>(FindEngineChoice(pTag->GetTagId())) : nullptr;
    if (!pChoice) return pTag->SDKTagLongC::GetChoice();
    if (iCount == 0) {
        const int iHave = static_cast<int>(pChoice->Choices().size());
        iCount = std::min(iHave, iCapacity);
        std::copy_n(pChoice->Choices().begin(), iCount, plValues);
        if (iHave > iCapacity)
            LogPrintfDefault("%s: the engine offers %d choices, %d kept\n", pTag->GetName(), iHave,
                             iCapacity);
    }
    return std::make_unique<SDKChoiceListLongC>(iCount, plValues, pChoice->GetDefault(),
                                                pTag->GetChoiceManager());
}

ChoicePtr sdkspewC::GetEngineChoiceRatRange(SDKRatC* pValues, int iCapacity, int& iCount, SDKTagRatC* pTag,
                                            bool bBounded, const SDKRatC& rLow, const SDKRatC& rHigh) {
    auto* pChoice =
        m_pSelectedInterface ? dynamic_cast<KelTagRat*>(FindEngineChoice(keltag::XResolution)) : nullptr;
    if (!pChoice) return pTag->SDKTagRatC::GetChoice();
    if (iCount == 0) {
        int iSkipped = 0;
        for (const KelRatPair& v : pChoice->Choices()) {
            if (bBounded && !RatInRange(v, rLow, rHigh)) continue;
            if (iCount >= iCapacity) {
                ++iSkipped;
                continue;
            }
            pValues[iCount++] = SDKRatC(v.lNumerator, v.lDenominator);
        }
        if (iSkipped)
            LogPrintfDefault("%s: %d engine choices past the %d kept\n", pTag->GetName(), iSkipped,
                             iCapacity);
    }
    SDKRatC rDefault(pChoice->GetDefault().lNumerator, pChoice->GetDefault().lDenominator);
    if (bBounded && static_cast<std::int64_t>(rDefault.Numerator()) * rHigh.Denominator() >
                        static_cast<std::int64_t>(rHigh.Numerator()) * rDefault.Denominator())
        rDefault = rHigh;
    return std::make_unique<SDKChoiceListRatC>(iCount, pValues, rDefault, pTag->GetChoiceManager());
}

bool sdkspewC::GetEngineResolutions(std::vector<SDKRatC>& values, SDKRatC& rCurrent) {
    auto* pChoice =
        m_pSelectedInterface ? dynamic_cast<KelTagRat*>(FindEngineChoice(keltag::XResolution)) : nullptr;
    if (!pChoice || pChoice->Choices().empty()) return false;
    values.clear();
    for (const KelRatPair& v : pChoice->Choices()) values.emplace_back(v.lNumerator, v.lDenominator);
    rCurrent = SDKRatC(pChoice->GetDefault().lNumerator, pChoice->GetDefault().lDenominator);
    return true;
}

ChoicePtr sdkspewC::GetEngineChoiceRat(SDKRatC* pValues, int iCapacity, int& iCount, SDKTagRatC* pTag) {
    return GetEngineChoiceRatRange(pValues, iCapacity, iCount, pTag, false, SDKRatC(), SDKRatC());
}
