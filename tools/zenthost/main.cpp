// zenthost run [module folder]: creates and starts the driver (cancelling its dialogs), shows what it
// answers, ends it.
// zenthost serve [--port N] [--share NAME=CONNECTION]... [module folder]: serves remote clients on
// 127.0.0.1 as the network scanner server program does, until the input ends.
// zenthost scan [options] OUTPUT: scans a batch from the scanner into image files (scancommand.h).
// zenthost pictures OUTDIR [module folder]: pictures of the driver's dialogs in each state of its scenarios.
// zenthost setup [engine folder]: registers the scan engine folder (default: "engine" beside the program)
// and, for Wine, lets the ASPI stand-in beside the module win over Wine's own wnaspi32.dll.
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <utility>
#include <vector>
#include <string>

#include "api/msgnames.h"
#include "engine/ccapext.h"
#include "dialogs.h"
#include "netserver.h"
#include "pictures.h"
#include "scancommand.h"
#include "zenthost.h"

namespace {

int Usage() {
    std::fprintf(stderr, "usage: zenthost run [module folder]\n"
                         "       zenthost serve [--port N] [--share NAME=CONNECTION]... [module folder]\n"
                         "       zenthost scan [options] OUTPUT\n"
                         "       zenthost pictures OUTDIR [module folder]\n"
                         "       zenthost setup [engine folder]\n");
    zent::ScanUsage(stderr);
    return 2;
}

void Show(std::uint32_t dwMessage, KelResult result) {
    std::printf("%-45s %s\n", zent::DescribeMessage(dwMessage).c_str(), zent::DescribeResult(result).c_str());
}

const char* TypeName(std::int32_t lType) {
    switch (lType) {
    case KEL_TYPE_ASCII:
        return "text";
    case KEL_TYPE_LONG:
        return "long";
    case KEL_TYPE_RATIONAL:
        return "rational";
    default:
        return "?";
    }
}

// The numbered settings the driver offers now, in its order, with kind, value and number of choices.
void ShowSettings(zent::Host& host) {
    std::printf("settings:\n");
    for (std::uint32_t i = 0;; ++i) {
        std::int32_t lTag = 0;
        if (host.Send(KEL_TAG_GET_LONG, KelTagParam(0, i), reinterpret_cast<KelWord>(&lTag)) < 0) break;
        const std::uint32_t wTag = static_cast<std::uint32_t>(lTag) & 0xFFFF;
        std::int16_t nType = 0;
        host.Send(KEL_TAG_GET_TYPE, KelTagParam(wTag), reinterpret_cast<KelWord>(&nType));
        char szValue[256] = {};
        const KelResult r = host.Send(KEL_TAG_GET_ASCII, KelTagParam(wTag, sizeof szValue),
                                      reinterpret_cast<KelWord>(szValue));
        std::uint16_t wChoices = 0;
        host.Send(KEL_CHOICE_GET_COUNT, KelTagParam(wTag), reinterpret_cast<KelWord>(&wChoices));
        if (r < 0)
            std::printf("  %5u %-8s (%s)\n", static_cast<unsigned>(wTag), TypeName(nType),
                        zent::DescribeResult(r).c_str());
        else
            std::printf("  %5u %-8s \"%s\" (%u choices)\n", static_cast<unsigned>(wTag), TypeName(nType),
                        szValue, static_cast<unsigned>(wChoices));
    }
}

int Run(const std::wstring& folder) {
    // A capture host's main window owns the driver's dialogs; each one is cancelled and named.
    zent::HostMainWindow mainWindow;
    zent::DialogAnswerer answerer;
    zent::Host host;
    if (!host.Load(folder)) {
        std::fprintf(stderr, "zenthost: %s\n", host.LastError().c_str());
        return 1;
    }
    const KelResult created = host.CreateDriver();
    Show(KEL_DRV_NDRIVER, created);
    if (created < 0) return 1;
    const HandleBlock* pBlock = host.Block();
    std::printf("handle block: %u bytes at %p\n", static_cast<unsigned>(pBlock->wSize),
                static_cast<const void*>(pBlock));

    Show(KEL_DRV_GET_EXTENDED_ERROR_LENGTH, host.Send(KEL_DRV_GET_EXTENDED_ERROR_LENGTH));
    char szText[KEL_EXTENDED_ERROR_LENGTH] = {};
    const KelResult r = host.Send(KEL_DRV_GET_STRING, KEL_ERR_BADPARAM, reinterpret_cast<KelWord>(szText));
    std::printf("%-45s %s: \"%s\"\n", zent::DescribeMessage(KEL_DRV_GET_STRING).c_str(),
                zent::DescribeResult(r).c_str(), szText);

    ShowSettings(host);

    const KelResult started = host.Send(KEL_DRV_SDRIVER);
    Show(KEL_DRV_SDRIVER, started);
    for (const zent::SeenDialog& d : answerer.Seen())
        std::printf("  dialog \"%s\" cancelled\n", d.caption.c_str());
    if (started >= 0) ShowSettings(host);

    std::printf("messages the driver names (%d):\n", GetMessageNameCount());
    for (int i = 0; i < GetMessageNameCount(); ++i) {
        const std::uint32_t wCode = GetMessageNameCode(i);
        std::printf("  %5u %s\n", static_cast<unsigned>(wCode), GetMessageName(wCode));
    }

    Show(KEL_DRV_EDRIVER, host.DestroyDriver());
    return 0;
}

// The program's own folder, where a build puts the module beside it.
std::wstring OwnFolder() {
    wchar_t szPath[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, szPath, MAX_PATH);
    std::wstring path(szPath, n);
    return path.substr(0, path.find_last_of(L"\\/"));
}

// Wine loads its own wnaspi32.dll even from a full path unless the DLL override prefers the native one.
int SetAspiOverride() {
    static const wchar_t kOverride[] = L"native,builtin";
    HKEY hKey = nullptr;
    LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\DllOverrides", 0, nullptr, 0,
                                     KEY_SET_VALUE, nullptr, &hKey, nullptr);
    if (status == ERROR_SUCCESS) {
        status = RegSetValueExW(hKey, L"wnaspi32", 0, REG_SZ, reinterpret_cast<const BYTE*>(kOverride),
                                sizeof kOverride);
        RegCloseKey(hKey);
    }
    if (status != ERROR_SUCCESS) {
        std::fprintf(stderr, "zenthost: cannot write the wnaspi32 DLL override (error %ld)\n",
                     static_cast<long>(status));
        return 1;
    }
    return 0;
}

// The engine's registry value, in the 64-bit view where the driver looks for it.
int Setup(const std::wstring& engineFolder) {
    HKEY hKey = nullptr;
    LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, CCAP_REGISTRY_KEY, 0, nullptr, 0,
                                     KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &hKey, nullptr);
    if (status == ERROR_SUCCESS) {
        status = RegSetValueExW(hKey, CCAP_REGISTRY_VALUE, 0, REG_SZ,
                                reinterpret_cast<const BYTE*>(engineFolder.c_str()),
                                static_cast<DWORD>((engineFolder.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(hKey);
    }
    if (status != ERROR_SUCCESS) {
        std::fprintf(stderr, "zenthost: cannot write the engine's registry value (error %ld)\n",
                     static_cast<long>(status));
        return 1;
    }
    std::printf("%ls = %ls\n", CCAP_REGISTRY_VALUE, engineFolder.c_str());
    return SetAspiOverride();
}

std::string Narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text)
        out += c < 128 ? static_cast<char>(c) : '?';
    return out;
}

int Serve(int argc, wchar_t** argv, const std::wstring& ownFolder) {
    std::wstring folder = ownFolder;
    bool bPortGiven = false;
    unsigned long ulPort = 0;
    std::vector<std::pair<std::string, std::string>> shares;
    for (int i = 2; i < argc; ++i) {
        const std::wstring arg = argv[i];
        if (arg == L"--port" && i + 1 < argc) {
            ulPort = std::wcstoul(argv[++i], nullptr, 10);
            bPortGiven = true;
            if (ulPort > 0xFFFF) return Usage();
        } else if (arg == L"--share" && i + 1 < argc) {
            const std::string share = Narrow(argv[++i]);
            const std::size_t at = share.find('=');
            if (at == std::string::npos || at == 0) return Usage();
            shares.emplace_back(share.substr(0, at), share.substr(at + 1));
        } else {
            folder = arg;
        }
    }
    zent::NetServer server(folder);
    for (const auto& [name, connection] : shares)
        server.AddShare(name, {connection, 0});
    try {
        const std::uint16_t wPort =
            server.Start(bPortGiven ? static_cast<std::uint16_t>(ulPort) : zent::NetServer::ConfiguredPort());
        std::printf("listening on 127.0.0.1:%u\n", static_cast<unsigned>(wPort));
        std::fflush(stdout);
    } catch (int iCode) {
        std::fprintf(stderr, "zenthost: cannot listen (error %d)\n", iCode);
        return 1;
    }
    // Serves until the operator ends the input.
    while (std::getchar() != EOF) {
    }
    server.Stop();
    for (const zent::NetSession& s : server.Sessions())
        std::printf("share \"%s\" user \"%s\": open %ld, served %s\n", s.share.c_str(), s.user.c_str(),
                    static_cast<long>(s.lOpen), s.bServed ? zent::DescribeResult(s.respond).c_str() : "no");
    return 0;
}

int Pictures(const std::wstring& outFolder, const std::wstring& moduleFolder) {
    zent::HostMainWindow mainWindow;
    zent::Robot robot;
    const zent::PictureRun run = zent::RunPictureScenarios(robot, mainWindow.Handle(), moduleFolder, outFolder);
    for (const zent::PictureCheck& p : run.pictures)
        std::printf("%-60s %dx%d, %d colours%s\n", Narrow(p.path).c_str(), p.iWidth, p.iHeight, p.iColours,
                    p.Ok() ? "" : " (failed its check)");
    for (const std::string& f : run.failures)
        std::fprintf(stderr, "zenthost: %s\n", f.c_str());
    return run.failures.empty() ? 0 : 1;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc >= 2 && std::wstring(argv[1]) == L"run")
        return Run(argc >= 3 ? std::wstring(argv[2]) : OwnFolder());
    if (argc >= 2 && std::wstring(argv[1]) == L"serve") return Serve(argc, argv, OwnFolder());
    if (argc >= 2 && std::wstring(argv[1]) == L"scan")
        return zent::ScanCommand(std::vector<std::wstring>(argv + 2, argv + argc), OwnFolder(), stdout,
                                 stderr);
    if (argc >= 3 && std::wstring(argv[1]) == L"pictures")
        return Pictures(argv[2], argc >= 4 ? std::wstring(argv[3]) : OwnFolder());
    if (argc >= 2 && std::wstring(argv[1]) == L"setup")
        return Setup(argc >= 3 ? std::wstring(argv[2]) : OwnFolder() + L"\\engine");
    return Usage();
}
