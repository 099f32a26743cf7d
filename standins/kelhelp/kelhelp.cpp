// Stand-in of the help viewer: records its command line and its first argument beside itself, then ends.
#include <windows.h>

#include <shellapi.h>

#include <string>

#include "common/programlog.h"

int wmain() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    const std::wstring log = standin::ProgramFolder() + L"kelhelp.log";
    standin::AppendLine(log, std::wstring(L"line ") + GetCommandLineW());
    standin::AppendLine(log, std::wstring(L"argument ") + (argv && argc > 1 ? argv[1] : L""));
    return 0;
}
