// The network scanner manager's callbacks: the sheet's "Network" page, the two small dialogs and the push
// buttons call them by name with (driver, window). Each is a C edge: nothing thrown leaves it.
#include <windows.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/sdkprint.h"
#include "base/settings.h"
#include "base/toolkit.h"
#include "base/winkit.h"
#include "core/devicelist.h"
#include "core/drverror.h"
#include "core/sdkdrvbase.h"
#include "device/net/config/netconfig.h"
#include "device/net/sdkwinsock.h"
#include "device/remote/sdknetdev.h"
#include "tags/sdktags.h"
#include "ui/dialogs/propsheet.h"

namespace {

constexpr const char* kRemoveQuestion =
    "Are you sure that you want to remove\r\n\r\n%s\r\n\r\nfrom the network scanner list?";
constexpr const char* kStopQuestion =
    "Are you sure that you want to stop sharing\r\n\r\n%s\r\n\r\non the network?";
constexpr const char* kServerQuestion =
    "The device can only be shared if the ZENT Networking Server is running.  Would you like to run the ZENT "
    "Networking Server now?";
constexpr const char* kServerCaption = "Launch ZENT Network Server";
constexpr const char* kWorking = "The configuration appears to be working properly.";
constexpr const char* kNotCorrect =
    "The network connection information is not correct.  A connection cannot be established.";
constexpr const char* kNoConnection =
    "A network connection could not be established.  The network may be down, the server may not be running, "
    "or the connection information may be incorrect.";
constexpr const char* kServerMutex = "KELNETSR_MUTEX_OBJECT";
constexpr const char* kServerProgram = "kelnetsr.exe";
constexpr const char* kAddTemplate = "DLG_ADDNETWORKSCANNER";
constexpr UINT kCancelToClose = PSM_CANCELTOCLOSE; // 1131
constexpr std::uint32_t kManagerFlags = 256;
constexpr std::uint32_t kEditFlags = 0x24;
// PPG_SCANNETWORK_start begins with a buffer of this many characters and adds as many again each
// time the section does not fit.
constexpr std::size_t kSectionStep = 512;

// The copy of the driver's settings section while the "Network" page is open.
std::unique_ptr<std::vector<char>> g_pSavedNetworkSection;

// The cast adjusts nothing, so the word must have been made from an SDKDriverBaseC pointer. The
// address of another base of the same object would be misread.
SDKDriverBaseC* DriverOf(KelWord pDriver) { return reinterpret_cast<SDKDriverBaseC*>(pDriver); }

// The driver is the translation context only while the scope lives. The buffer leaves 1024
// characters beyond the English length, for the terminator and a longer translation.
std::string Localised(SDKDriverBaseC& d, const std::string& english) {
    LocalizationScope scope(&d);
    std::vector<char> text(english.size() + 1024);
    toolkit::Translate(english.c_str(), text.data(), static_cast<int>(text.size()));
    return text.data();
}

std::string Formatted(const char* pszFormat, const std::string& value) {
    // The value goes in as text: its own '%' signs stay as they are.
    std::string out = pszFormat;
    // Only the first "%s" gives way to the value; a format without one comes back unchanged.
    const std::size_t at = out.find("%s");
    if (at != std::string::npos) out.replace(at, 2, value);
    return out;
}

// A missing tag and a tag without text both give an empty string. The result is a copy, so it
// still holds the old text after the tags are changed.
std::string TagText(SDKDriverBaseC& d, const char* pszName) {
    SDKTagBaseC* pTag = d.FindTagByName(pszName);
    const char* psz = pTag ? pTag->GetAscii() : nullptr;
    return psz ? psz : "";
}

// A name the driver does not have is passed over in silence, here and in SetLong.
void SetText(SDKDriverBaseC& d, const char* pszName, const std::string& text) {
    if (SDKTagBaseC* pTag = d.FindTagByName(pszName)) pTag->SetAscii(text.c_str());
}
void SetLong(SDKDriverBaseC& d, const char* pszName, std::int32_t lValue) {
    if (SDKTagBaseC* pTag = d.FindTagByName(pszName)) pTag->SetLong(0, lValue);
}

// Callers go on only when the result is IDYES, so a message box that could not be shown (0) counts
// as a refusal.
int Ask(SDKDriverBaseC& d, HWND hOwner, const std::string& text, const char* pszCaption, UINT uIcon) {
    return MessageBoxA(hOwner, Localised(d, text).c_str(), Localised(d, pszCaption).c_str(),
                       uIcon | MB_YESNO);
}

void Tell(SDKDriverBaseC& d, const char* pszText) {
    MessageBoxA(nullptr, Localised(d, pszText).c_str(), Localised(d, netconfig::MESSAGE_CAPTION).c_str(),
                MB_ICONINFORMATION | MB_OK);
}

// The module's base name is the settings section that holds the network entries. The page's save
// and restore and the edit dialog must all use this same name.
std::string ModuleSection() {
    char szName[MAX_PATH] = "";
    GetModuleBaseName(szName);
    return szName;
}

std::string WindowsFolder() {
    char sz[MAX_PATH] = "";
    GetWindowsDirectoryA(sz, sizeof sz);
    std::string s = sz;
    // Only a root such as "C:\" already ends in a backslash; "C:\Windows" gets one added, so
    // callers can append a name directly.
    if (!s.empty() && s.back() != '\\') s += '\\';
    return s;
}

// The sheet's Cancel becomes Close: what was done cannot be undone any more.
void CancelBecomesClose(HWND hSheet) {
    if (!hSheet) return;
    // The message makes Windows put its own caption on the button, so the sheet has to be
    // localised after it, not before.
    SendMessageA(hSheet, kCancelToClose, 0, 0);
    LocalizeDialogTree(hSheet);
}

// Runs a callback's body and keeps two kinds of outcome apart. A value the body returns, even an
// error code, goes back to the caller without a message; a failure caught by the barrier is shown
// to the user and its code returned. A null driver gives KEL_ERR_BADPARAM and the body does not
// run.
template <class F> std::int32_t Edge(const char* pszName, KelWord pDriver, F&& f) noexcept {
    SDKDriverBaseC* d = DriverOf(pDriver);
    if (!d) return KEL_ERR_BADPARAM;
    std::int32_t result = 0;
    const KelResult code = KelBarrier(pszName, [&]() -> KelResult {
        result = f(*d);
        return 0;
    });
    if (code != 0) {
        // Showing the error can fail as well. This function is noexcept, so an exception escaping
        // from here would end the host process.
        KelSwallow(pszName, [&] { ShowScannerError(d, static_cast<std::int32_t>(code)); });
        return static_cast<std::int32_t>(code);
    }
    return result;
}

// Gives the list value that belongs to a text. A missing tag, a null text or a choice that is not
// a list gives 0, which SDKEditNetDevice takes as "no entry".
std::int32_t ChoiceValueOf(SDKTagBaseC* pTag, const char* pszText) {
    if (!pTag || !pszText) return 0;
    ChoicePtr choice = pTag->GetChoice();
    if (!choice || !(choice->GetKind() & KEL_CHOICE_KIND_LIST)) return 0;
    return choice->FindAscii(pszText, nullptr);
}

} // namespace

extern "C" {

std::int32_t KEL_CALLBACK SDKNetworkDialogFunc(KelWord pDriver, KelWord hWindow) {
    return Edge("SDKNetworkDialogFunc", pDriver, [&](SDKDriverBaseC& d) {
        HWND hWnd = reinterpret_cast<HWND>(hWindow);
        // The dialog is owned by the parent of the window passed in, or by that window itself when
        // it has no parent.
        HWND hOwner = hWnd && GetParent(hWnd) ? GetParent(hWnd) : hWnd;
        d.NetworkManagerDialog(hOwner, kManagerFlags);
        // The cast gives null both for a missing tag and for one that keeps no device list. The
        // reset comes before the refresh, so that the controls are not filled from the list as it
        // was before the manager ran.
        if (auto* pList = dynamic_cast<KelDeviceListI*>(d.FindTagByName("Config_1")))
            pList->ResetDeviceList();
        d.RefreshControls(1);
        return 0;
    });
}

// Takes the copy that PPG_SCANNETWORK_exitcancel writes back. It replaces the global only once it
// is complete, so a failure on the way leaves the global untouched.
std::int32_t KEL_CALLBACK PPG_SCANNETWORK_start(KelWord pDriver, KelWord) {
    return Edge("PPG_SCANNETWORK_start", pDriver, [&](SDKDriverBaseC&) {
        const std::string section = ModuleSection();
        auto saved = std::make_unique<std::vector<char>>(kSectionStep);
        for (;;) {
            const DWORD n = GetPrivateProfileSectionA(
                section.c_str(), saved->data(), static_cast<DWORD>(saved->size()), GetUserSettingsPath());
            // Windows returns the buffer size less 2 when the section was cut off. With 512
            // characters a result of 510 means try again with 1024; a result of 300 is complete
            // and is trimmed to 302, the last two being the nulls that end the list. An empty
            // section becomes just those two nulls.
            if (n + 2 != saved->size()) {
                saved->resize(n + 2);
                (*saved)[n] = (*saved)[n + 1] = '\0';
                break;
            }
            saved->assign(saved->size() + kSectionStep, '\0');
        }
        g_pSavedNetworkSection = std::move(saved);
        return 0;
    });
}

// Moving between pages neither takes nor drops the saved copy; it lives from start until exit or
// exitcancel.
std::int32_t KEL_CALLBACK PPG_SCANNETWORK_activate(KelWord, KelWord) { return 0; }
std::int32_t KEL_CALLBACK PPG_SCANNETWORK_killactive(KelWord, KelWord) { return 0; }

// Dropping the copy keeps the section as it now stands in the settings file, since nothing is left
// to restore.
std::int32_t KEL_CALLBACK PPG_SCANNETWORK_exit(KelWord, KelWord) {
    g_pSavedNetworkSection.reset();
    return 0;
}

std::int32_t KEL_CALLBACK PPG_SCANNETWORK_exitcancel(KelWord pDriver, KelWord) {
    return Edge("PPG_SCANNETWORK_exitcancel", pDriver, [&](SDKDriverBaseC&) {
        // Without a copy nothing may be written: the section would be emptied with nothing to put
        // back.
        if (!g_pSavedNetworkSection) return 0;
        const std::string section = ModuleSection();
        static constexpr char kEmpty[2] = {'\0', '\0'};
        // Two nulls are an empty key list. Clearing the section first makes sure that entries
        // added while the page was open do not survive beside the restored ones.
        WritePrivateProfileSectionA(section.c_str(), kEmpty, GetUserSettingsPath());
        WritePrivateProfileSectionA(section.c_str(), g_pSavedNetworkSection->data(), GetUserSettingsPath());
        g_pSavedNetworkSection.reset();
        // The restore goes straight to the file through Windows, past the driver's settings code,
        // so the recheck has to follow both writes.
        RecheckSettingsFiles();
        return 0;
    });
}

// SDKEditNetDevice opens the dialog of this same name, so an edit is added here too, while the
// driver still holds the number of the edited entry. The controls are refreshed whatever the add
// returns, and its code goes back to the caller.
std::int32_t KEL_CALLBACK DLG_ADDNETWORKSCANNER_exit(KelWord pDriver, KelWord) {
    return Edge("DLG_ADDNETWORKSCANNER_exit", pDriver, [&](SDKDriverBaseC& d) {
        const std::int32_t r = d.NetworkAddConfig(netconfig::FLAG_INTERACTIVE);
        d.RefreshControls(1);
        return r;
    });
}

std::int32_t KEL_CALLBACK DLG_SHARESCANNER_exit(KelWord pDriver, KelWord hWindow) {
    return Edge("DLG_SHARESCANNER_exit", pDriver, [&](SDKDriverBaseC& d) {
        HWND hDlg = reinterpret_cast<HWND>(hWindow);
        // Any failure to share is reported as a cancel, and neither the sheet nor the server is
        // touched.
        if (d.NetworkShareScanner(netconfig::FLAG_INTERACTIVE) != 0)
            return static_cast<std::int32_t>(KEL_ERR_CANCELLED);
        d.RefreshControls(1);
        CancelBecomesClose(KelSheetFrame());
        // The mutex serves only as a sign that the server runs: if the name already exists,
        // creating it succeeds and sets ERROR_ALREADY_EXISTS. GetLastError must be read before any
        // other call can change it.
        KelKernelHandle hMutex(CreateMutexA(nullptr, FALSE, kServerMutex));
        if (!hMutex) return 0;
        const bool bRunning = GetLastError() == ERROR_ALREADY_EXISTS;
        // The name exists as long as any handle to it is open. Keeping this one would make the
        // next check find a server that is not running.
        hMutex.reset();
        if (bRunning) return 0;
        if (Ask(d, hDlg, kServerQuestion, kServerCaption, MB_ICONINFORMATION) != IDYES) return 0;
        const std::string folder = WindowsFolder() + KEL_WORK_FOLDER;
        const std::string program = folder + "\\" + kServerProgram;
        STARTUPINFOA si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        // The full path is given as the application name, so Windows searches no other folder for
        // the program; its own folder becomes the working directory.
        if (CreateProcessA(program.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &si,
                           &pi)) {
            // Closing the handles does not end the server; it only gives up this process's hold on
            // it.
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
        } else {
            // The scanner is already shared at this point, so a server that does not start is only
            // logged and the callback still returns 0.
            LogPrintfDefault("DLG_SHARESCANNER_exit: \"%s\" did not start (%lu)\n", program.c_str(),
                             GetLastError());
        }
        return 0;
    });
}

// Edits an entry by filling the add dialog from it, letting that dialog add the new text, then
// blanking the old entry. With no entry selected the fields stay empty and the dialog works as a
// plain add.
std::int32_t KEL_CALLBACK SDKEditNetDevice(KelWord pDriver, KelWord hWindow) {
    return Edge("SDKEditNetDevice", pDriver, [&](SDKDriverBaseC& d) {
        HWND hWnd = reinterpret_cast<HWND>(hWindow);
        const std::string text = TagText(d, "NetworkNetworkConfig");
        // The fields are tags that keep their values between dialogs, so they are cleared first;
        // otherwise the parts this entry lacks would show those of an earlier one.
        for (const char* pszName :
             {"NetworkAddServerName", "NetworkAddUserName", "NetworkAddShareName", "NetworkAddServerIP"})
            SetText(d, pszName, "");
        SetLong(d, "NetworkAddServerPort", 0);
        SetLong(d, "NetworkAddServerType", 0);
        const long n = ChoiceValueOf(d.FindTagByName("NetworkNetworkConfig"), text.c_str());
        const std::string section = ModuleSection();
        char szConnection[netconfig::PATH_BUFFER] = "", szUser[netconfig::PATH_BUFFER] = "";
        if (n > 0 && netconfig::ReadNetworkConnection(n, section.c_str(), szConnection, szUser) == 0) {
            if (const char* pAddress = std::strstr(szConnection, NET_DEVICE_PREFIX)) {
                NetAddress address;
                ParseNetworkAddress(pAddress + std::strlen(NET_DEVICE_PREFIX), address, true);
                // A port marks an entry given by IP address (type 1); port 0 marks one given by
                // computer name (type 0). Only the fields of that type are filled.
                if (address.wPort != 0) {
                    SetLong(d, "NetworkAddServerType", 1);
                    // Network byte order: the first byte is the first number.
                    unsigned char b[4];
                    std::memcpy(b, &address.dwAddress, sizeof b);
                    char szDotted[32];
                    std::snprintf(szDotted, sizeof szDotted, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
                    SetText(d, "NetworkAddServerIP", szDotted);
                    SetLong(d, "NetworkAddServerPort", address.wPort);
                } else {
                    SetLong(d, "NetworkAddServerType", 0);
                    SetText(d, "NetworkAddServerName", address.computer);
                }
                SetText(d, "NetworkAddShareName", address.share);
            }
            SetText(d, "NetworkAddUserName", szUser);
        }
        // The add of the edited text passes over the entry it replaces.
        d.SetEditedNetworkEntry(n);
        // Runs also when the dialog throws. A number left behind would make a later, unrelated add
        // pass over that entry.
        KelScopeExit forget([&] { d.SetEditedNetworkEntry(0); });
        const std::int32_t r = d.RunDialog(hWnd ? GetParent(hWnd) : nullptr, kAddTemplate, kEditFlags);
        // The old entry is blanked only after the dialog has ended with 0, so cancelling leaves it
        // as it was. With n at 0 there is no old entry to blank.
        if (r == 0 && n > 0) netconfig::WriteNetworkConnection(n, section.c_str(), "", "");
        if (SDKTagBaseC* pTag = d.FindTagByName("NetworkNetworkConfig")) pTag->GetChoice();
        return 0;
    });
}

std::int32_t KEL_CALLBACK SDKDeleteNetDevice(KelWord pDriver, KelWord hWindow) {
    return Edge("SDKDeleteNetDevice", pDriver, [&](SDKDriverBaseC& d) {
        const std::string text = TagText(d, "NetworkNetworkConfig");
        if (Ask(d, reinterpret_cast<HWND>(hWindow), Formatted(kRemoveQuestion, text),
                netconfig::MESSAGE_CAPTION, MB_ICONQUESTION) != IDYES)
            return 0;
        // The deletion's own code is returned as it is; Edge shows a message only for what is
        // thrown.
        return d.NetworkDeleteConfig(0);
    });
}

std::int32_t KEL_CALLBACK SDKVerifyNetDevice(KelWord pDriver, KelWord) {
    return Edge("SDKVerifyNetDevice", pDriver, [&](SDKDriverBaseC& d) {
        const std::string text = TagText(d, "NetworkNetworkConfig");
        const std::size_t at = text.find(NET_DEVICE_PREFIX);
        const std::size_t cchPrefix = std::strlen(NET_DEVICE_PREFIX);
        // Text must follow the prefix: a selection that ends right after it has no address to try.
        if (at == std::string::npos || at + cchPrefix >= text.size()) {
            Tell(d, kNoConnection);
            return 0;
        }
        NetAddress address;
        const int iParsed = ParseNetworkAddress(text.c_str() + at + cchPrefix, address, false);
        if (iParsed != 0 || address.dwAddress == 0 || address.dwAddress == 0xFFFFFFFFu ||
            address.wPort == 0 || address.share.empty()) {
            Tell(d, kNotCorrect);
            return 0;
        }
        bool bConnected = false;
        try {
            // The session is declared before the socket, so the socket is destroyed first, while
            // Winsock is still started.
            WinsockSession session;
            CSDKWindowsSocket socket;
            // The test ends with the connection and sends nothing, so the share name has been
            // checked only for not being empty.
            bConnected = socket.Connect(address.dwAddress, address.wPort) == 0;
            socket.Close();
        } catch (int iCode) {
            LogPrintfDefault("SDKVerifyNetDevice: no connection (%d)\n", iCode);
        }
        Tell(d, bConnected ? kWorking : kNoConnection);
        return 0;
    });
}

std::int32_t KEL_CALLBACK SDKStopSharingNetDevice(KelWord pDriver, KelWord hWindow) {
    return Edge("SDKStopSharingNetDevice", pDriver, [&](SDKDriverBaseC& d) {
        HWND hWnd = reinterpret_cast<HWND>(hWindow);
        const std::string text = TagText(d, "NetworkSharedConfig");
        if (Ask(d, hWnd, Formatted(kStopQuestion, text), netconfig::MESSAGE_CAPTION, MB_ICONQUESTION) !=
            IDYES)
            return 0;
        const std::size_t slash = text.rfind('\\');
        // At least one character must follow the last backslash, or the length worked out below
        // would wrap below zero.
        if (slash != std::string::npos && slash + 1 < text.size()) {
            // Takes what follows the last backslash, less the text's final character. For
            // "(\\PC\Scan)", 11 characters with the last backslash at 5, that is 4 characters from
            // position 6: "Scan".
            const std::string share = text.substr(slash + 1, text.size() - slash - 2);
            // The word carries a pointer into the local string, which is valid only until this
            // block ends.
            d.NetworkStopSharing(reinterpret_cast<KelWord>(share.c_str()), 0);
            CancelBecomesClose(KelSheetFrame());
        }
        // The controls are refreshed even when the text held no share name and nothing was
        // stopped.
        d.RefreshControls(1);
        return 0;
    });
}

} // extern "C"
