// A sink keeping the pages a host scans through KelMain, and a scenario for the virtual scanner that lives
// as long as the test.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "scan.h"

namespace hosttest {

// The virtual scanner's scenario for as long as the object lives.
class ScenarioFile {
public:
    ScenarioFile() {
        wchar_t szTemp[MAX_PATH];
        GetTempPathW(MAX_PATH, szTemp);
        m_file = std::wstring(szTemp) + L"kel_scenario_" + std::to_wstring(GetCurrentProcessId()) + L".ini";
    }
    ~ScenarioFile() {
        SetEnvironmentVariableW(L"HNZ_VSCAN_SCENARIO", nullptr);
        DeleteFileW(m_file.c_str());
    }
    ScenarioFile(const ScenarioFile&) = delete;
    ScenarioFile& operator=(const ScenarioFile&) = delete;

    void Write(const std::string& text) {
        if (HANDLE h = CreateFileW(m_file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
            h != INVALID_HANDLE_VALUE) {
            DWORD cb = 0;
            WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &cb, nullptr);
            CloseHandle(h);
        }
        SetEnvironmentVariableW(L"HNZ_VSCAN_SCENARIO", m_file.c_str());
    }

private:
    std::wstring m_file;
};

// The pages of a batch as the host received them: each page's tags and image bytes.
struct ScannedPage {
    zent::PageTags tags;
    std::vector<std::uint8_t> bytes;
    bool bComplete = false;
};

class PageCollector final : public zent::ScanSink {
public:
    void PageBegin(int, const zent::PageTags& tags) override { pages.push_back({tags, {}, false}); }
    void PageData(const std::uint8_t* pData, std::size_t cbData) override {
        pages.back().bytes.insert(pages.back().bytes.end(), pData, pData + cbData);
    }
    void PageEnd(bool bComplete) override { pages.back().bComplete = bComplete; }

    std::vector<ScannedPage> pages;
};

} // namespace hosttest
