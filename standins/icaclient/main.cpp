// icaclient.exe: the ICA client stand-in on its own. It loads the module as its virtual driver, opens it and
// serves the channel until its input ends.
//     icaclient.exe [--max-write N] [module path]
#include <cstdio>
#include <cwchar>
#include <iostream>
#include <string>

#include "icaclient/icaclient.h"

// Drives one client through Load, Open and Close in that order: the listening line needs the port
// from Load and the channel name from Open, and the fragment counts are read after Close. Exit
// code 2 means a bad write limit, 1 a failed Load or Open, and 0 a normal end.
int wmain(int argc, wchar_t** argv) {
    icaclient::Options options;
    std::wstring module;
    for (int i = 1; i < argc; ++i) {
        if (std::wcscmp(argv[i], L"--max-write") == 0 && i + 1 < argc) {
            const long l = std::wcstol(argv[++i], nullptr, 10);
            if (l <= 0 || l > 0xFFFF) {
                std::fprintf(stderr, "--max-write: 1 to 65535\n");
                return 2;
            }
            options.wMaximumWrite = static_cast<std::uint16_t>(l);
        } else {
            module = argv[i];
        }
    }
    if (module.empty()) {
        wchar_t szExe[MAX_PATH];
        const DWORD n = GetModuleFileNameW(nullptr, szExe, MAX_PATH);
        module.assign(szExe, n);
        // Keeps the folder with its last slash, so the default module is looked for beside the
        // executable and not in the current directory.
        module = module.substr(0, module.find_last_of(L"\\/") + 1) + L"hnzxxx.kln";
    }
    icaclient::IcaClient client(options);
    if (!client.Load(module)) {
        std::fprintf(stderr, "icaclient: %s\n", client.LastError().c_str());
        return 1;
    }
    if (const int r = client.Open(); r != vd::VD_SUCCESS) {
        std::fprintf(stderr, "icaclient: open answered %d\n", r);
        return 1;
    }
    std::printf("listening on 127.0.0.1:%u, channel %s\n", static_cast<unsigned>(client.Port()),
                client.ChannelName().c_str());
    // A redirected stdout is buffered, so without the flush a parent process could wait for this
    // line while this one waits for input.
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line) && line != "quit") {
    }
    client.Close();
    std::printf("fragments to the driver %zu, from it %zu\n", client.ToDriver().size(),
                client.FromDriver().size());
    return 0;
}
