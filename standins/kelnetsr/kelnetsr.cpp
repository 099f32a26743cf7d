// Stand-in of the network scanner server program: holds the server's mutex while it runs, records where and
// how it was started, and ends on its stop event or after two minutes.
#include <windows.h>

#include <string>

namespace {

constexpr DWORD kLifetime = 120000;

std::wstring Folder() {
    wchar_t szPath[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, szPath, MAX_PATH);
    std::wstring path(szPath, n);
    return path.substr(0, path.find_last_of(L'\\') + 1);
}

void AppendLine(const std::wstring& file, const std::wstring& line) {
    HANDLE h = CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    const std::wstring text = line + L"\r\n";
    char buffer[4096];
    const int cb = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, buffer, sizeof buffer, nullptr, nullptr);
    DWORD cbWritten = 0;
    if (cb > 1) WriteFile(h, buffer, static_cast<DWORD>(cb - 1), &cbWritten, nullptr);
    CloseHandle(h);
}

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
    AppendLine(Folder() + L"kelnetsr.log",
               std::wstring(L"started ") + szCurrent + L" [" + Arguments() + L"]");
    if (hStop) WaitForSingleObject(hStop, kLifetime);
    if (hStop) CloseHandle(hStop);
    if (hMutex) {
        ReleaseMutex(hMutex);
        CloseHandle(hMutex);
    }
    return 0;
}
