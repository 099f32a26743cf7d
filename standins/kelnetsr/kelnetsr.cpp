// Stand-in of the network scanner server program: holds the server's mutex while it runs, records where and
// how it was started, and ends on its stop event or after two minutes.
#include <windows.h>

#include <string>

#include "common/programlog.h"

namespace {

constexpr DWORD kLifetime = 120000;

// The command line without the program's own name.
std::wstring Arguments() {
    const wchar_t* p = GetCommandLineW();
    if (*p == L'"') {
        ++p;
        while (*p && *p != L'"')
            ++p;
        if (*p) ++p;
    } else {
        while (*p && *p != L' ' && *p != L'\t')
            ++p;
    }
    while (*p == L' ' || *p == L'\t')
        ++p;
    return p;
}

} // namespace

int wmain() {
    HANDLE hMutex = CreateMutexW(nullptr, TRUE, L"KELNETSR_MUTEX_OBJECT");
    HANDLE hStop = CreateEventW(nullptr, TRUE, FALSE, L"KELNETSR_STOP");
    wchar_t szCurrent[MAX_PATH] = L"";
    GetCurrentDirectoryW(MAX_PATH, szCurrent);
    standin::AppendLine(standin::ProgramFolder() + L"kelnetsr.log",
               std::wstring(L"started ") + szCurrent + L" [" + Arguments() + L"]");
    if (hStop) WaitForSingleObject(hStop, kLifetime);
    if (hStop) CloseHandle(hStop);
    if (hMutex) {
        ReleaseMutex(hMutex);
        CloseHandle(hMutex);
    }
    return 0;
}
