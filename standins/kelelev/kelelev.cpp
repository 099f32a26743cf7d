// Stand-in of the elevation program: records each command line beside itself and exits with the code
// that kelelev.ini gives the share name.
#include <windows.h>

#include <shellapi.h>

#include <string>

#include "common/programlog.h"

int wmain() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc < 3) return 2;
    const std::wstring verb = argv[1];
    std::wstring line = verb;
    for (int i = 2; i < argc; ++i)
        line += std::wstring(L" \"") + argv[i] + L"\"";
    const std::wstring folder = standin::ProgramFolder();
    standin::AppendLine(folder + L"kelelev.log", line);
    const wchar_t* pszShare = verb == L"S" && argc >= 4 ? argv[3] : argv[2];
    const int code =
        static_cast<int>(GetPrivateProfileIntW(L"Exit", pszShare, 0, (folder + L"kelelev.ini").c_str()));
    LocalFree(argv);
    return code;
}
