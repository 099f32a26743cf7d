// Stand-in of the elevation program: records each command line beside itself and exits with the code
// that kelelev.ini gives the share name.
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
    if (!argv || argc < 3) return 2;
    const std::wstring verb = argv[1];
    std::wstring line = verb;
    for (int i = 2; i < argc; ++i)
        line += std::wstring(L" \"") + argv[i] + L"\"";
    const std::wstring folder = Folder();
    AppendLine(folder + L"kelelev.log", line);
    const wchar_t* pszShare = verb == L"S" && argc >= 4 ? argv[3] : argv[2];
    const int code =
        static_cast<int>(GetPrivateProfileIntW(L"Exit", pszShare, 0, (folder + L"kelelev.ini").c_str()));
    LocalFree(argv);
    return code;
}
