// Runs one scenario of this test program in a child process under a watchdog, for cases whose fault is a
// hang or a crash of the host: a regression then fails the test instead of stopping the run.
#pragma once

#include <windows.h>

#include <string>

namespace childproc {

inline constexpr const char* SCENARIO_VARIABLE = "KEL_CHILD_SCENARIO";
// Exit code of a child whose scenario ran to its end with every check met.
inline constexpr DWORD SCENARIO_PASSED = 0x4B0;
inline constexpr DWORD WATCHDOG_TIMEOUT = 0xFFFFFFF0u;

// True in the child started for this scenario. The scenario test skips itself in every other run.
inline bool IsScenario(const char* pszName) {
    char szValue[128];
    const DWORD n = GetEnvironmentVariableA(SCENARIO_VARIABLE, szValue, sizeof szValue);
    return n > 0 && n < sizeof szValue && std::string(szValue) == pszName;
}

// Starts this program with only the test ChildScenario.<name>; its exit code, or WATCHDOG_TIMEOUT when it
// had not ended within dwWaitMs (it is then ended).
inline DWORD RunScenario(const char* pszName, DWORD dwWaitMs = 30000) {
    wchar_t szExe[MAX_PATH];
    GetModuleFileNameW(nullptr, szExe, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(szExe) + L"\" --gtest_filter=ChildScenario.";
    for (const char* p = pszName; *p; ++p)
        command += static_cast<wchar_t>(*p);
    SetEnvironmentVariableA(SCENARIO_VARIABLE, pszName);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    const BOOL bStarted = CreateProcessW(szExe, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                         &startup, &process);
    SetEnvironmentVariableA(SCENARIO_VARIABLE, nullptr);
    if (!bStarted) return GetLastError();
    DWORD dwCode = WATCHDOG_TIMEOUT;
    if (WaitForSingleObject(process.hProcess, dwWaitMs) == WAIT_OBJECT_0) {
        GetExitCodeProcess(process.hProcess, &dwCode);
    } else {
        TerminateProcess(process.hProcess, WATCHDOG_TIMEOUT);
        WaitForSingleObject(process.hProcess, 5000);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return dwCode;
}

} // namespace childproc
