// Shared set-up of host tests: a host that loads the built module from the test program's own folder.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "zenthost.h"

namespace hosttest {

// lParam1 of a tag or choice message, and a pointer passed as a message parameter.
inline KelWord Word(std::uint32_t wTag, std::uint32_t wHigh = 0) { return KelTagParam(wTag, wHigh); }
template <class T> KelWord Ptr(T* p) { return reinterpret_cast<KelWord>(p); }

inline std::wstring ModuleFolder() {
    wchar_t szPath[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, szPath, MAX_PATH);
    std::wstring path(szPath, n);
    return path.substr(0, path.find_last_of(L"\\/"));
}

// While it lives, the virtual scanner reads this scenario (a file of its own); the one before comes back.
class ScenarioScope {
public:
    explicit ScenarioScope(const std::string& text) {
        static int s_iScope = 0;
        wchar_t szTemp[MAX_PATH];
        GetTempPathW(MAX_PATH, szTemp);
        m_file = std::wstring(szTemp) + L"kel_scenario_scope_" + std::to_wstring(GetCurrentProcessId()) +
                 L"_" + std::to_wstring(++s_iScope) + L".ini";
        if (HANDLE h = CreateFileW(m_file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
            h != INVALID_HANDLE_VALUE) {
            DWORD cb = 0;
            WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &cb, nullptr);
            CloseHandle(h);
        }
        wchar_t szOld[MAX_PATH] = L"";
        if (GetEnvironmentVariableW(L"HNZ_VSCAN_SCENARIO", szOld, MAX_PATH) < MAX_PATH) m_old = szOld;
        SetEnvironmentVariableW(L"HNZ_VSCAN_SCENARIO", m_file.c_str());
    }
    ~ScenarioScope() {
        SetEnvironmentVariableW(L"HNZ_VSCAN_SCENARIO", m_old.empty() ? nullptr : m_old.c_str());
        DeleteFileW(m_file.c_str());
    }
    ScenarioScope(const ScenarioScope&) = delete;
    ScenarioScope& operator=(const ScenarioScope&) = delete;

private:
    std::wstring m_file, m_old;
};

// While it lives, the virtual scanner's engine finds no device: its scenario names another scanner.
struct NoEngineDevice : ScenarioScope {
    NoEngineDevice() : ScenarioScope("[Scanner]\nName=OTHER SCANNER\nSearchMs=0\n") {}
};

class HostTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(host.Load(ModuleFolder())) << host.LastError(); }

    // Creates the driver and makes the host the next driver of the chain.
    void CreateChained() {
        ASSERT_EQ(host.CreateDriver(), 0);
        ASSERT_EQ(host.ChainToHost(), 0);
        host.ClearCalls();
    }

    zent::Host host;
};

} // namespace hosttest
