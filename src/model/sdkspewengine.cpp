// The model's engine exchange: the engine's dialog, the engine's choices and the capability refresh (the scan
// window's walks are in spewwindow.cpp).
#include <algorithm>
#include <cstdio>

#include "base/readscope.h"
#include "base/sdkprint.h"
#include "model/sdkspew.h"
#include "engine/engineapi.h"

namespace {

// Carries settings and capabilities between the model and the selected engine connection. The
// capability refresh has the engine fill the choice tags kept in two maps, then derives device
// flags, document lengths and flatbed limits from them. The device flags and the choice getters
// read those same stored tags without asking the engine again, so what they give is as fresh as
// the last refresh. Without a connection the choice getters fall back to the tag's own list. The
// settings dialog sends the scan window to the engine, runs and reads the window back.
bool RatInRange(const KelRatPair& v, const SDKRatC& rLow, const SDKRatC& rHigh) {
    // Compared by cross multiplication; denominators are positive.
    if (v.lDenominator <= 0) return false;
    // The products are formed in 64 bits so that large 32-bit terms do not overflow. With bounds
    // 1/1 and 200/1, the value 300/1 passes the low test but fails the high one, as 300 is above
    // 200. Both bounds are inclusive.
    const std::int64_t n = v.lNumerator, d = v.lDenominator;
    return n * rLow.Denominator() >= static_cast<std::int64_t>(rLow.Numerator()) * d &&
           n * rHigh.Denominator() <= static_cast<std::int64_t>(rHigh.Numerator()) * d;
}

} // namespace

// On a failed read lField keeps what the caller put there, so callers preset it with their
// fallback. A connection must be selected, since the pointer is used unchecked.
void sdkspewC::GetEngineLong(std::int32_t& lField, std::int32_t lTagId, std::int32_t lSecondaryId,
                             std::int32_t& lErr) {
    KelTagLong tag(lTagId, lSecondaryId);
    if (m_pSelectedInterface->GetTag(&tag, lErr) || lErr == 0) lField = tag.GetValue();
}

void sdkspewC::RunEngineSettingsDialog(KelWord lParam1) {
    if (!m_pSelectedInterface) throw static_cast<int>(KEL_ERR_NO_ENGINE_SELECTED);
    std::int32_t lErr = 0;
    // The engine gets the model's current settings first, so the dialog opens on them rather than
    // on what the engine last held.
    BuildScanWindow(m_ScanWindow);
    ApplyScanWindow(m_ScanWindow, lErr);
    // The dialog has its own error variable because the read-back below writes to the other one.
    std::int32_t lDialogErr = 0;
    const bool bShown =
        m_pSelectedInterface->RunEngineDialog(this, reinterpret_cast<HWND>(lParam1), 1, lDialogErr);
    // Changes made in the dialog are read back before its outcome is judged, so this happens even
    // when the method then throws.
    ReadScanWindowFromEngine(m_ScanWindow, lErr);
    // A dialog the engine could not run is the message's failure, not a silent success.
    if (!bShown && lDialogErr != 0) {
        std::int32_t lCode = 0;
        m_pSelectedInterface->MapError(lDialogErr, lCode);
        LogPrintf(LOG_ZENT_MSG, "engine dialog failed: engine error %ld\n", static_cast<long>(lDialogErr));
        throw static_cast<int>(lCode);
    }
}

// Looked up with find, as the index operator would insert an empty entry for an unknown id. The
// map keeps ownership of the returned tag.
KelTag* sdkspewC::FindEngineChoice(std::int32_t lTagId) {
    const auto it = m_EngineChoices.find(lTagId);
    return it == m_EngineChoices.end() ? nullptr : it->second.get();
}

KelTag* sdkspewC::FindEngineSecondaryChoice(std::int32_t lSecondaryId) {
    const auto it = m_EngineSecondaryChoices.find(lSecondaryId);
    return it == m_EngineSecondaryChoices.end() ? nullptr : it->second.get();
}

// Refreshes the stored choices from the engine, derives the values the scan settings rely on, and
// then runs the base refresh. Without a connection only the base refresh runs.
void sdkspewC::FillEngineCapabilities() {
    const KelStateChange change;
    SDKAttrListC list(GetCapabilityTable(), m_iModelStringId);
    if (m_pSelectedInterface) {
        CKelScannerInterface& engine = *m_pSelectedInterface;
        std::int32_t lErr = 0;
        // Both loops must come first, since everything below reads the choices they fetch.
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
        // The feeder's bits include 0x4, so this finds a scanner with both units. Flatbed and
        // feeder together give 0x1 | 0x4b4 | 0x8 = 0x4bd.
        if ((dwFlags & 0x1) && (dwFlags & 0x4)) dwFlags |= 0x8;
        list.SetLong(KEL_CAP_DEVICE_FLAGS, static_cast<std::int32_t>(dwFlags), false);

        // The two longest documents, for the resolutions a long page allows.
        const auto& lengths = static_cast<KelTagRat*>(FindEngineSecondaryChoice(KEL_ESEC_MAX_LENGTHS))->Choices();
        // With fewer than two lengths the old heights stay stored, but the flag tells the
        // resolution choices not to use them.
        m_EngineScanValues.bScanHeights = lengths.size() >= 2;
        if (m_EngineScanValues.bScanHeights) {
            m_EngineScanValues.rScanHeight = SDKRatC(lengths[0].lNumerator, lengths[0].lDenominator);
            m_EngineScanValues.rLongScanHeight = SDKRatC(lengths[1].lNumerator, lengths[1].lDenominator);
        }

        KelTagRat length(keltag::CustomPageSizeLengthInch, 0);
        engine.GetTagChoices(&length, lErr);
        // The range is read only from a full pair of choices. A maximum of 29/2 is written as
        // 14.50, and a zero denominator as 0.00 instead of dividing.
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
            // A limit that cannot be read stays 0. The page size choices use these two limits when
            // the flatbed is selected.
            std::int32_t lHeight = 0, lWidth = 0;
            GetEngineLong(lHeight, 0, KEL_ESEC_MAX_HEIGHT, lErr);
            GetEngineLong(lWidth, 0, KEL_ESEC_MAX_WIDTH, lErr);
            m_EngineScanValues.rFlatbedLength = SDKRatC(lHeight, 1);
            m_EngineScanValues.rFlatbedWidth = SDKRatC(lWidth, 1);
            if (lSaved != kelscantype::Flatbed) {
                // Nothing between the two unit changes may return early, or the engine would stay
                // on the flatbed.
                KelTagLong unit(0, KEL_ESEC_UNIT, lSaved);
                engine.SetTag(&unit, lErr);
            }
        }
    }
    // The qualified call is needed: the model's own RefreshCapabilities calls this method, so an
    // unqualified one would recurse without end. It comes last so that the base refresh runs with
    // the engine values in place.
    SDKDriverBaseC::RefreshCapabilities();
}

// These bits have a different layout from the capability flags above and are the ones the scan
// type choices test. Feeder and duplex give 0x02 | 0x08 = 0x0A. Bits are only added here; creating
// the driver resets them.
void sdkspewC::ApplyEngineDeviceFlags() {
    if (!m_pSelectedInterface) return;
    for (std::int32_t lType : static_cast<KelTagLong*>(FindEngineChoice(keltag::ScanType))->Choices()) {
        if (lType == kelscantype::Transparency) m_DeviceFeatures.dwFlags |= 0x10;
        if (lType == kelscantype::Flatbed) m_DeviceFeatures.dwFlags |= 0x01;
        if (lType == kelscantype::Feeder) m_DeviceFeatures.dwFlags |= 0x02;
        if (lType == kelscantype::Duplex) m_DeviceFeatures.dwFlags |= 0x08;
    }
}

// The caller's array and count serve as a cache: a count of 0 means not yet filled, and any other
// count is reused as it stands. If the engine offers 10 values and the capacity is 8, the first 8
// are kept and the loss is logged.
ChoicePtr sdkspewC::GetEngineChoiceLong(std::int32_t* plValues, int iCapacity, int& iCount,
                                        SDKTagLongC* pTag) {
    auto* pChoice =
        m_pSelectedInterface ? dynamic_cast<KelTagLong*>(FindEngineChoice(pTag->GetTagId())) : nullptr;
    // The qualified call bypasses a derived tag's override, which may be what called this method.
    if (!pChoice) return pTag->SDKTagLongC::GetChoice();
    if (iCount == 0) {
        const int iHave = static_cast<int>(pChoice->Choices().size());
        iCount = std::min(iHave, iCapacity);
        std::copy_n(pChoice->Choices().begin(), iCount, plValues);
        if (iHave > iCapacity)
            LogPrintfDefault("%s: the engine offers %d choices, %d kept\n", pTag->GetName(), iHave,
                             iCapacity);
    }
    // The default is taken from the engine's tag at each call, even when the values come from the
    // cache.
    return std::make_unique<SDKChoiceListLongC>(iCount, plValues, pChoice->GetDefault(),
                                                pTag->GetChoiceManager());
}

// Caches like the integer form, but always reads the horizontal resolution's choices, whichever
// tag asks. Callers that share an array between threads must hold a lock around the call, as the
// resolution choices do.
ChoicePtr sdkspewC::GetEngineChoiceRatRange(SDKRatC* pValues, int iCapacity, int& iCount, SDKTagRatC* pTag,
                                            bool bBounded, const SDKRatC& rLow, const SDKRatC& rHigh) {
    auto* pChoice =
        m_pSelectedInterface ? dynamic_cast<KelTagRat*>(FindEngineChoice(keltag::XResolution)) : nullptr;
    if (!pChoice) return pTag->SDKTagRatC::GetChoice();
    if (iCount == 0) {
        int iSkipped = 0;
        for (const KelRatPair& v : pChoice->Choices()) {
            // The range test comes before the capacity test, so the skipped count covers only
            // values that would have been offered.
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
    // A default above the high bound is lowered to it: 600 with a bound of 300 becomes 300.
    if (bBounded && static_cast<std::int64_t>(rDefault.Numerator()) * rHigh.Denominator() >
                        static_cast<std::int64_t>(rHigh.Numerator()) * rDefault.Denominator())
        rDefault = rHigh;
    return std::make_unique<SDKChoiceListRatC>(iCount, pValues, rDefault, pTag->GetChoiceManager());
}

bool sdkspewC::GetEngineResolutions(std::vector<SDKRatC>& values, SDKRatC& rCurrent) {
    auto* pChoice =
        m_pSelectedInterface ? dynamic_cast<KelTagRat*>(FindEngineChoice(keltag::XResolution)) : nullptr;
    // On failure both outputs keep what the caller had in them.
    if (!pChoice || pChoice->Choices().empty()) return false;
    values.clear();
    for (const KelRatPair& v : pChoice->Choices()) values.emplace_back(v.lNumerator, v.lDenominator);
    rCurrent = SDKRatC(pChoice->GetDefault().lNumerator, pChoice->GetDefault().lDenominator);
    return true;
}

ChoicePtr sdkspewC::GetEngineChoiceRat(SDKRatC* pValues, int iCapacity, int& iCount, SDKTagRatC* pTag) {
    // The two empty bounds are placeholders; they are not compared while the bounded flag is
    // false.
    return GetEngineChoiceRatRange(pValues, iCapacity, iCount, pTag, false, SDKRatC(), SDKRatC());
}
