// The model's driver as its start leaves it, on a device double: capabilities refreshed from the model's
// table (which a test may change first), every setting prepared and at its default, the page-size
// filter filled. Dialog flags, the units lock and the engine's resolutions are set by the tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/settings.h"
#include "model/sdkspew.h"
#include "engine/engineapi.h"
#include "engine/keltag.h"
#include "host/settings_files.h"

namespace scantest {

class StartedDriver : public sdkspewC {
    static KelResult KEL_CALLBACK IdleFilterModule(KelWord, std::uint32_t, KelWord, KelWord) { return 0; }

public:
    // Replaces a value of the model's capability table; texts must outlive the driver.
    void SetCapability(std::int32_t lKey, std::intptr_t lValue) {
        for (SDKAttrPairC& p : m_CapabilityTable)
            if (p.lKey == lKey || p.lKey == KelAttrTextKey(lKey)) p.lValue = lValue;
    }
    void SetCapabilityText(std::int32_t lKey, const char* pszText) {
        SetCapability(lKey, reinterpret_cast<std::intptr_t>(pszText));
    }

    // The model's own start on a device that opens and locks without a scanner.
    void Start() {
        NewDriver();
        StartDriver();
        ReleaseLock();
    }
    int LoadString(HINSTANCE, unsigned uNumber, char* pszBuffer, int cchBuffer) override {
        pszBuffer[0] = '\0';
        if (uNumber != KEL_MODEL_CAP_GROUP || cchBuffer < 14) return 0;
        std::strcpy(pszBuffer, "CORVO HN-Z700");
        return 13;
    }
    void Load(std::uint32_t) override {}
    void Unload() override {}
    void Open(const char*) override {}
    void Close() override {}
    bool Match(const char*, const char*, int) override { return true; }
    std::uint32_t SetTimeout(std::uint32_t dwMs) override { return dwMs; }
    void LockDevice() override {}
    void UnlockDevice() override {}
    void Refresh() { RefreshCapabilities(); }

    void SetDialog(bool bActive, std::uint32_t dwFlags) {
        m_bDialogActive = bActive ? 1 : 0;
        m_dwDialogFlags = dwFlags;
    }
    void SetUnitsLock(int iLock) { m_wUnitsLock = iLock; }
    // The filter module counts as loaded; nothing is called through it.
    void LoadFilterModule() { m_IPFilterModule.get().pfnEntry = IdleFilterModule; }
    // The fake filter module has nothing to close.
    ~StartedDriver() override { m_IPFilterModule.get() = DriverChainEntry{}; }
    SDKCapabilityDataC& Capabilities() { return m_Capabilities; }

    // The engine's resolutions for XResolution, as the engine's capability refresh leaves them.
    void SetEngineResolutions(const std::vector<std::int32_t>& values, std::int32_t lCurrent) {
        auto* pChoice = dynamic_cast<KelTagRat*>(FindEngineChoice(keltag::XResolution));
        ASSERT_NE(pChoice, nullptr);
        pChoice->Choices().clear();
        for (std::int32_t v : values) pChoice->Choices().push_back({v, 1});
        pChoice->SetDefault(lCurrent, 1);
    }
};

// An engine connection that answers nothing; the settings only test that one is selected.
class IdleInterface : public CKelScannerInterface {
public:
    bool OpenEngine(std::int32_t& e) override { return Ok(e); }
    bool CloseEngine(std::int32_t& e) override { return Ok(e); }
    bool ConnectDevice(std::int32_t& e) override { return Ok(e); }
    bool SetDeviceAddress(const std::string&, const std::string&, std::int32_t& e) override { return Ok(e); }
    bool BeforeClose(std::int32_t& e) override { return Ok(e); }
    bool StartScan(std::int32_t, std::int32_t& e) override { return Ok(e); }
    bool StopScan(std::int32_t& e) override { return Ok(e); }
    bool IsDocumentLoaded(std::uint8_t, bool& bLoaded, std::int32_t& lError) override {
        bLoaded = false;
        return Ok(lError);
    }
    bool ReadImageData(void*, std::uint32_t, std::int32_t& n, bool& bEnd, bool& bDeleted, std::int32_t& e) override {
        n = 0;
        bEnd = true;
        bDeleted = false;
        return Ok(e);
    }
    std::string GetConnectionName() override { return "Idle"; }
    std::string GetStatusText(std::int32_t) override { return "SUCCESS"; }
    bool RunEngineDialog(KelInterfaceEventHandler*, HWND, std::int32_t, std::int32_t& e) override { return Ok(e); }
    bool SetTag(KelTag*, std::int32_t& e) override { return Unsupported(e); }
    bool GetTag(KelTag*, std::int32_t& e) override { return Unsupported(e); }
    bool MapError(std::int32_t, std::int32_t& lCode) override { return Ok(lCode); }
    bool IsAvailable(std::int32_t&) override { return true; }
    bool ProbeDevice(std::int32_t& e) override { return Ok(e); }

private:
    static bool Ok(std::int32_t& e) { return (e = 0) == 0; }
    static bool Unsupported(std::int32_t& e) { return (e = 2) == 0; }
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
    void SetUp() override {
        char szSection[MAX_PATH];
        ASSERT_EQ(GetModuleBaseName(szSection), 0);
        const std::wstring section(szSection, szSection + std::strlen(szSection));
        files.user.Write(section.c_str(), L"Model", L"CORVO HN-Z700");
        files.user.Write(section.c_str(), L"Connection", L"Virtual");
    }

    settingsfiles::AllCopies files;
    std::unique_ptr<StartedDriver> driver = std::make_unique<StartedDriver>();
};

} // namespace scantest
