// zenthost run [--device "MODEL on CONNECTION"] [module folder]: creates and starts the driver (cancelling
// its dialogs), shows what it answers, ends it.
// zenthost serve [--port N] [--share NAME=CONNECTION]... [--scenario FILE] [module folder]: serves remote
// clients on 127.0.0.1 as the network scanner server program does, until the input ends.
// zenthost scan [options] OUTPUT: scans a batch from the scanner into image files (scancommand.h).
// zenthost pictures OUTDIR [module folder]: pictures of the driver's dialogs in each state of its scenarios.
// zenthost setup [engine folder]: registers the scan engine folder (default: "engine" beside the program)
// and, for Wine, lets the ASPI stand-in beside the module win over Wine's own wnaspi32.dll.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "api/msgnames.h"
#include "dialogs.h"
#include "engine/ccapext.h"
#include "enginejournal.h"
#include "netserver.h"
#include "pictures.h"
#include "scancommand.h"
#include "settings.h"
#include "words.h"
#include "zenthost.h"

namespace {

constexpr int kExitDone = 0, kExitFailed = 1, kExitBadInput = 2;

void Usage(std::FILE* out) {
    std::fprintf(
        out,
        "usage: zenthost run [--device \"MODEL on CONNECTION\"] [module folder]\n"
        "       zenthost serve [--port N] [--share NAME=CONNECTION]... [--scenario FILE] [module folder]\n"
        "       zenthost scan [options] OUTPUT\n"
        "       zenthost pictures OUTDIR [module folder]\n"
        "       zenthost setup [engine folder]\n"
        "       zenthost COMMAND --help\n");
    zent::ScanUsage(out);
}

int BadInput(const char* pszCommand, const std::string& why) {
    std::fprintf(stderr, "zenthost %s: %s (zenthost %s --help shows the usage)\n", pszCommand, why.c_str(),
                 pszCommand);
    return kExitBadInput;
}

void Show(zent::Host& host, std::uint32_t dwMessage, KelResult result) {
    const std::string answer = result < 0 ? zent::Explain(host, result) : zent::DescribeResult(result);
    std::printf("%-45s %s\n", zent::DescribeMessage(dwMessage).c_str(), answer.c_str());
}

bool IsFolder(const std::wstring& path) {
    const DWORD dw = GetFileAttributesW(path.c_str());
    return dw != INVALID_FILE_ATTRIBUTES && (dw & FILE_ATTRIBUTE_DIRECTORY);
}

// A word that is no option the command knows: an unknown option, or the module folder (one, that exists).
int ModuleFolderWord(const char* pszCommand, const std::wstring& arg, std::wstring& folder, bool& bFolder) {
    if (arg.rfind(L"-", 0) == 0) return BadInput(pszCommand, "unknown option " + zent::Utf8(arg));
    if (bFolder)
        return BadInput(pszCommand, "unknown word \"" + zent::Utf8(arg) + "\" (one module folder only)");
    if (!IsFolder(arg)) return BadInput(pszCommand, "\"" + zent::Utf8(arg) + "\": no such folder");
    folder = arg;
    bFolder = true;
    return 0;
}

int Run(const std::vector<std::wstring>& given, const std::wstring& ownFolder) {
    std::wstring folder = ownFolder, device;
    bool bFolder = false;
    const std::vector<std::wstring> args = zent::SplitOptions(given);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::wstring& arg = args[i];
        if (zent::IsHelp(arg)) {
            Usage(stdout);
            return kExitDone;
        } else if (arg == L"--device") {
            if (i + 1 >= args.size()) return BadInput("run", "--device needs a value");
            device = args[++i];
            if (device.find(L" on ") == std::wstring::npos)
                return BadInput("run", "--device \"" + zent::Utf8(device) +
                                           "\": give it as \"MODEL on CONNECTION\"");
        } else if (int e = ModuleFolderWord("run", arg, folder, bFolder)) {
            return e;
        }
    }
    // As an operator chooses the device once in the driver's dialog; the start then opens it.
    if (!device.empty()) {
        std::string why;
        if (!zent::StoreDevice(device, why)) {
            std::fprintf(stderr, "zenthost run: %s\n", why.c_str());
            return kExitFailed;
        }
    }
    const std::wstring stored = zent::StoredDevice();

    // A capture host's main window owns the driver's dialogs; each one is cancelled and named.
    zent::HostMainWindow mainWindow;
    zent::DialogAnswerer answerer;
    const zent::EngineJournal engine;
    zent::Host host;
    if (!host.Load(folder)) {
        std::fprintf(stderr, "zenthost run: %s\n", host.LastError().c_str());
        return kExitFailed;
    }
    const KelResult created = host.CreateDriver();
    Show(host, KEL_DRV_NDRIVER, created);
    if (created < 0) return kExitFailed;
    const HandleBlock* pBlock = host.Block();
    std::printf("handle block: %u bytes at %p\n", static_cast<unsigned>(pBlock->wSize),
                static_cast<const void*>(pBlock));

    Show(host, KEL_DRV_GET_EXTENDED_ERROR_LENGTH, host.Send(KEL_DRV_GET_EXTENDED_ERROR_LENGTH));
    char szText[KEL_EXTENDED_ERROR_LENGTH] = {};
    const KelResult r = host.Send(KEL_DRV_GET_STRING, KEL_ERR_BADPARAM, reinterpret_cast<KelWord>(szText));
    std::printf("%-45s %s: \"%s\"\n", zent::DescribeMessage(KEL_DRV_GET_STRING).c_str(),
                zent::DescribeResult(r).c_str(), zent::Utf8FromAnsi(szText).c_str());

    zent::PrintSettings(host, stdout);

    std::printf("device: %s\n",
                stored.empty() ? "none stored yet" : ("\"" + zent::Utf8(stored) + "\"").c_str());
    const KelResult started = host.Send(KEL_DRV_SDRIVER);
    Show(host, KEL_DRV_SDRIVER, started);
    for (const zent::SeenDialog& d : answerer.Seen())
        std::printf("  dialog \"%s\" cancelled\n", zent::Utf8FromAnsi(d.caption).c_str());
    if (started >= 0) {
        std::printf("the driver started on \"%s\"\n", zent::Utf8(stored).c_str());
        zent::PrintSettings(host, stdout);
    } else {
        // Why, in words: what the driver said, what the engine said, and what the settings file lacks.
        std::printf("the driver did not start: %s\n", zent::Explain(host, started).c_str());
        for (const std::string& reason : engine.Reasons())
            std::printf("  the virtual scanner says: %s\n", reason.c_str());
        if (stored.empty())
            std::printf("  no device is stored yet, so the driver asked for one in its dialog, which no one\n"
                        "  answered here: give one with --device \"CORVO HN-Z700 on Virtual\"\n");
    }

    std::printf("messages the driver names (%d):\n", GetMessageNameCount());
    for (int i = 0; i < GetMessageNameCount(); ++i) {
        const std::uint32_t wCode = GetMessageNameCode(i);
        std::printf("  %5u %s\n", static_cast<unsigned>(wCode), GetMessageName(wCode));
    }

    Show(host, KEL_DRV_EDRIVER, host.DestroyDriver());
    return started >= 0 ? kExitDone : kExitFailed;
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
        std::fprintf(stderr, "zenthost setup: cannot write the wnaspi32 DLL override: %s\n",
                     zent::SystemText(HRESULT_FROM_WIN32(status)).c_str());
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
        std::fprintf(stderr, "zenthost setup: cannot write the engine's registry value: %s\n",
                     zent::SystemText(HRESULT_FROM_WIN32(status)).c_str());
        return 1;
    }
    std::printf("%s = %s\n", zent::Utf8(CCAP_REGISTRY_VALUE).c_str(), zent::Utf8(engineFolder).c_str());
    return SetAspiOverride();
}

// A session as the operator reads it; the peer's texts escaped, so that a name cannot forge a line.
void Report(const zent::NetSession& s) {
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    if (s.iHandshake == zent::NET_SERVER_ERR_BUSY)
        std::printf("connection refused: the most sessions at once are being served\n");
    else if (s.iHandshake != 0)
        std::printf("connection ended in its handshake: %s\n", zent::ExplainCode(s.iHandshake).c_str());
    else
        std::printf(
            "share \"%s\" user \"%s\": open %s, served %s\n", zent::Escaped(s.share).c_str(),
            zent::Escaped(s.user).c_str(), s.lOpen == 0 ? "SUCCESS" : zent::ExplainCode(s.lOpen).c_str(),
            s.bServed
                ? (s.respond < 0 ? zent::ExplainCode(s.respond) : zent::DescribeResult(s.respond)).c_str()
                : "no");
    std::fflush(stdout);
}

int Serve(const std::vector<std::wstring>& given, const std::wstring& ownFolder) {
    std::wstring folder = ownFolder, scenario;
    bool bFolder = false, bPortGiven = false;
    std::uint16_t wPort = 0;
    std::vector<std::pair<std::string, std::string>> shares;
    const std::vector<std::wstring> args = zent::SplitOptions(given);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::wstring& arg = args[i];
        const bool bValue = i + 1 < args.size();
        if (zent::IsHelp(arg)) {
            Usage(stdout);
            return kExitDone;
        } else if (arg == L"--port" || arg == L"--share" || arg == L"--scenario") {
            if (!bValue) return BadInput("serve", zent::Utf8(arg) + " needs a value");
            const std::wstring v = args[++i];
            if (arg == L"--port") {
                std::int32_t lPort = 0;
                if (!zent::ParseLong(v, lPort) || lPort < 1 || lPort > 0xFFFF)
                    return BadInput("serve", "--port " + zent::Utf8(v) + ": a port number from 1 to 65535");
                wPort = static_cast<std::uint16_t>(lPort);
                bPortGiven = true;
            } else if (arg == L"--share") {
                const std::string share = zent::Ansi(v);
                const std::size_t at = share.find('=');
                if (at == std::string::npos || at == 0 || at + 1 == share.size())
                    return BadInput("serve", "--share " + zent::Utf8(v) + ": give it as NAME=CONNECTION");
                shares.emplace_back(share.substr(0, at), share.substr(at + 1));
            } else {
                wchar_t szFull[MAX_PATH * 4];
                const DWORD n = GetFullPathNameW(v.c_str(), MAX_PATH * 4, szFull, nullptr);
                scenario = n > 0 && n < MAX_PATH * 4 ? std::wstring(szFull, n) : v;
                const DWORD dw = GetFileAttributesW(scenario.c_str());
                if (dw == INVALID_FILE_ATTRIBUTES || (dw & FILE_ATTRIBUTE_DIRECTORY))
                    return BadInput("serve", "--scenario " + zent::Utf8(v) + ": no such file");
            }
        } else if (int e = ModuleFolderWord("serve", arg, folder, bFolder)) {
            return e;
        }
    }
    // The serving drivers' virtual scanner reads its scenario from this process's environment.
    if (!scenario.empty()) SetEnvironmentVariableW(zent::SCAN_SCENARIO_VARIABLE, scenario.c_str());
    zent::NetServer server(folder);
    for (const auto& [name, connection] : shares)
        server.AddShare(name, {connection, 0});
    server.OnSessionEnd(Report);
    try {
        wPort = server.Start(bPortGiven ? wPort : zent::NetServer::ConfiguredPort());
        std::printf("listening on 127.0.0.1:%u\n", static_cast<unsigned>(wPort));
        std::fflush(stdout);
    } catch (int iCode) {
        if (!server.LastError().empty())
            std::fprintf(stderr, "zenthost serve: %s\n", server.LastError().c_str());
        else
            std::fprintf(stderr, "zenthost serve: cannot listen on port %u: %s\n",
                         static_cast<unsigned>(wPort), zent::ExplainCode(iCode).c_str());
        return kExitFailed;
    }
    // Serves until the operator ends the input.
    while (std::getchar() != EOF) {
    }
    server.Stop();
    return kExitDone;
}

// Pictures of the dialogs in every state of the scenarios; failed checks and steps are told.
int Pictures(const std::vector<std::wstring>& given, const std::wstring& ownFolder) {
    if (given.empty()) return BadInput("pictures", "the output folder is missing");
    if (zent::IsHelp(given[0])) {
        Usage(stdout);
        return kExitDone;
    }
    std::wstring folder = ownFolder;
    bool bFolder = false;
    for (std::size_t i = 1; i < given.size(); ++i)
        if (int e = ModuleFolderWord("pictures", given[i], folder, bFolder)) return e;
    zent::HostMainWindow mainWindow;
    zent::Robot robot;
    const zent::PictureRun run = zent::RunPictureScenarios(robot, mainWindow.Handle(), folder, given[0]);
    for (const zent::PictureCheck& p : run.pictures)
        std::printf("%-60s %dx%d, %d colours%s\n", zent::Utf8(p.path).c_str(), p.iWidth, p.iHeight, p.iColours,
                    p.Ok() ? "" : " (failed its check)");
    for (const std::string& f : run.failures)
        std::fprintf(stderr, "zenthost pictures: %s\n", f.c_str());
    return run.failures.empty() ? kExitDone : kExitFailed;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    // Lines end in LF, whatever the C runtime's text mode would make of them.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    const std::wstring command = argc >= 2 ? argv[1] : L"";
    const std::vector<std::wstring> rest(argv + (argc >= 2 ? 2 : argc), argv + argc);
    if (command == L"run") return Run(rest, OwnFolder());
    if (command == L"serve") return Serve(rest, OwnFolder());
    if (command == L"scan") return zent::ScanCommand(rest, OwnFolder(), stdout, stderr);
    if (command == L"pictures") return Pictures(rest, OwnFolder());
    if (command == L"setup") {
        if (!rest.empty() && zent::IsHelp(rest[0])) {
            Usage(stdout);
            return kExitDone;
        }
        return Setup(!rest.empty() ? rest[0] : OwnFolder() + L"\\engine");
    }
    if (zent::IsHelp(command) || command == L"help") {
        Usage(stdout);
        return kExitDone;
    }
    if (!command.empty())
        std::fprintf(stderr, "zenthost: unknown command \"%s\"\n", zent::Utf8(command).c_str());
    Usage(stderr);
    return kExitBadInput;
}
