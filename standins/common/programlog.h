// What the stand-in programs share: the folder they run from and the log line they append beside themselves.
#pragma once

#include <windows.h>

#include <string>

namespace standin {

// The program's own folder, with its closing backslash.
inline std::wstring ProgramFolder() {
    wchar_t szPath[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, szPath, MAX_PATH);
    std::wstring path(szPath, n);
    return path.substr(0, path.find_last_of(L'\\') + 1);
}

// Appends one line (ANSI, CR LF) to the file.
inline void AppendLine(const std::wstring& file, const std::wstring& line) {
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

} // namespace standin
