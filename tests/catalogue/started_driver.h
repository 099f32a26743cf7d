// The model's driver as its start leaves it, without a scanner: capabilities refreshed from the model's
// table (which a test may change first), every setting prepared and at its default, the page-size
// filter filled. Dialog flags, the units lock and the engine's resolutions are set by the tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/earlystart.h"
#include "core/sdkspew.h"
#include "host/settings_files.h"

namespace scantest {

class StartedDriver : public sdkspewC {
public:
    // Replaces a value of the model's capability table; texts must outlive the driver.
    void SetCapability(std::int32_t lKey, std::intptr_t lValue) {
        for (SDKAttrPairC& p : m_CapabilityTable)
            if (p.lKey == lKey || p.lKey == KelAttrTextKey(lKey)) p.lValue = lValue;
    }
    void SetCapabilityText(std::int32_t lKey, const char* pszText) {
        SetCapability(lKey, reinterpret_cast<std::intptr_t>(pszText));
    }

    void Start() {
        NewDriver();
        m_iModelStringId = KEL_MODEL_CAP_GROUP;
        RefreshCapabilities();
        SetSavingOrRestoring(true);
        for (int i = 0; i < GetTagCount(); ++i)
            GetTagEntry(i).pTag->Initialize();
        SetSavingOrRestoring(false);
        FixUpTagIds();
        for (int i = 0; i < GetTagCount(); ++i) {
            SDKTagBaseC* pTag = GetTagEntry(i).pTag;
            if (!IsEarlyStartName(pTag->GetName()) && std::string(pTag->GetName()) != "Rescan")
                pTag->SetDefaultAll();
        }
        m_PageSizeFilter.Fill(static_cast<int>(GetPageSizes().entries.size()), GetPageSizes().entries.data());
    }
    void Refresh() { RefreshCapabilities(); }

    void SetDialog(bool bActive, std::uint32_t dwFlags) {
        m_bDialogActive = bActive ? 1 : 0;
        m_dwDialogFlags = dwFlags;
    }
    void SetUnitsLock(int iLock) { m_wUnitsLock = iLock; }
    SDKCapabilityDataC& Capabilities() { return m_Capabilities; }

    // The engine double: no resolutions until a test gives some.
    std::vector<SDKRatC> engineResolutions;
    SDKRatC engineCurrent;
    bool GetEngineResolutions(std::vector<SDKRatC>& values, SDKRatC& rCurrent) override {
        if (engineResolutions.empty()) return false;
        values = engineResolutions;
        rCurrent = engineCurrent;
        return true;
    }
};

// An engine connection that answers nothing; the settings only test that one is selected.
class IdleInterface : public CKelScannerInterface {
public:
    void IsDocumentLoaded(std::uint32_t, bool& bLoaded, std::int32_t& lError) override {
        bLoaded = false;
        lError = 0;
    }
};

// The values of a choice, for comparing with a table.
inline std::vector<std::int32_t> Longs(SDKTagBaseC* pTag) {
    ChoicePtr c = pTag->GetChoice();
    std::vector<std::int32_t> v;
    for (int i = 0; c && i < c->GetCount(); ++i)
        v.push_back(c->GetLong(i));
    return v;
}
inline std::vector<std::string> Texts(SDKTagBaseC* pTag) {
    ChoicePtr c = pTag->GetChoice();
    std::vector<std::string> v;
    for (int i = 0; c && i < c->GetCount(); ++i)
        v.emplace_back(pTag->GetChoiceText(i, 0));
    return v;
}
inline std::vector<std::string> Names(SDKTagBaseC* pTag) {
    ChoicePtr c = pTag->GetChoice();
    std::vector<std::string> v;
    for (int i = 0; c && i < c->GetCount(); ++i)
        v.emplace_back(c->GetAscii(i));
    return v;
}

class ScanSettingsTest : public ::testing::Test {
protected:
    settingsfiles::AllCopies files;
    std::unique_ptr<StartedDriver> driver = std::make_unique<StartedDriver>();
};

} // namespace scantest
