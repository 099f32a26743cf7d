// Stand-in of the help viewer: records its command line and its first argument beside itself, then ends.
#include <windows.h>

#include <shellapi.h>

#include <string>

namespace {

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

} // namespace

int wmain() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    const std::wstring log = Folder() + L"kelhelp.log";
    AppendLine(log, std::wstring(L"line ") + GetCommandLineW());
    AppendLine(log, std::wstring(L"argument ") + (argv && argc > 1 ? argv[1] : L""));
    return 0;
}
