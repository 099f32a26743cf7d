// A host's scanning loop through KelMain, and a scenario for the virtual scanner that lives as long as
// the test.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "zenthost.h"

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

// One page as the host received it: the long tags passed down the chain and the image bytes.
struct HostPage {
    std::map<std::uint32_t, KelWord> tags;
    std::vector<std::uint8_t> bytes;
    std::int32_t Tag(std::uint32_t wTag, std::int32_t lAbsent = -1) const {
        auto it = tags.find(wTag);
        return it == tags.end() ? lAbsent : static_cast<std::int32_t>(it->second);
    }
};

inline constexpr std::uint16_t HOST_DATA_CALL = 32768;

// Scans up to iSheets pages in one batch with 32768-byte data calls and ends the stack; 0, or the error
// number that ended a page request or a data call (a feeder running empty ends the batch with 0).
inline int ScanSheets(zent::Host& host, int iSheets, std::vector<HostPage>& pages) {
    std::vector<std::uint8_t> buffer(HOST_DATA_CALL);
    int iResult = 0;
    for (int i = 0; i < iSheets && iResult == 0; ++i) {
        host.ClearCalls();
        const KelResult started = host.Send(KEL_DRV_SPAGE);
        if (started < 0) {
            const int e = KelErrorNumber(started);
            iResult = e == KEL_ERR_NOPAGE ? 0 : e;
            break;
        }
        HostPage page;
        for (;;) {
            const KelResult r =
                host.Send(KEL_DRV_DATA, HOST_DATA_CALL, reinterpret_cast<KelWord>(buffer.data()));
            if (r < 0) {
                const int e = KelErrorNumber(r);
                if (e != KEL_ERR_ENDZONE) iResult = e;
                break;
            }
            page.bytes.insert(page.bytes.end(), buffer.begin(), buffer.begin() + r);
        }
        for (const zent::ChainCall& c : host.Calls())
            if ((c.dwMessage & KEL_MESSAGE_CODE_MASK) == KEL_TAG_SET_LONG)
                page.tags[static_cast<std::uint32_t>(c.lParam1)] = c.lParam2;
        if (iResult == 0) pages.push_back(std::move(page));
    }
    host.Send(KEL_DRV_ESTACK);
    return iResult;
}

} // namespace hosttest
