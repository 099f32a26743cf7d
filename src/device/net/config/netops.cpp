// The driver operations that add and delete configured network scanners and share and unshare local ones.
#include <cstdio>
#include <cstring>
#include <string>

#include "base/sdkprint.h"
#include "base/settings.h"
#include "device/net/config/netconfig.h"

namespace netconfig {

namespace {

constexpr long MAX_PORT = 65535;

// Every operation takes the flags from its caller, and this single bit decides between a message
// box and a quiet log line.
bool Interactive(std::uint32_t dwFlags) { return (dwFlags & FLAG_INTERACTIVE) != 0; }

// The section name under which this driver's connections are stored, also written as the driver's
// mark into a shared scanner's file. A failure is thrown as an int, and none of the operations
// below catches it, so it reaches their caller.
std::string ModuleSection() {
    char szBase[MAX_PATH];
    if (GetModuleBaseName(szBase) < 0) throw static_cast<int>(NETCFG_ERR_BADPARAM);
    return szBase;
}

// The message box when asked for, else the log line; either way the caller's code.
std::int32_t Refuse(NetConfigOwnerI& owner, std::uint32_t dwFlags, const char* pszMessage,
                    std::int32_t iShown, const char* pszLogLine, std::int32_t iLogged) {
    // Two codes are needed because the caller learns whether the user has already been told. For
    // example, a bad address in NetworkAddConfig gives NETCFG_ERR_CANCEL after the message box,
    // but NETCFG_ERR_BADNETSETUP when only the log has it.
    if (Interactive(dwFlags)) {
        owner.ShowMessage(pszMessage);
        return iShown;
    }
    LogPrintf(LOG_IO_CMD, "%s", pszLogLine);
    return iLogged;
}

bool SameText(const std::string& a, const char* b) { return lstrcmpiA(a.c_str(), b) == 0; }

// The local scanner a share would serve; none when the list offers only its placeholder.
bool NamesLocalScanner(NetConfigOwnerI& owner, const std::string& local) {
    if (local.empty()) return false;
    // A placeholder counts both in its own wording and in the owner's translation, without regard
    // to case, so a translated list entry is not taken for a scanner.
    for (const char* pszPlaceholder : {NO_LOCAL_SCANNER, NO_DEVICES_FOUND})
        if (SameText(local, pszPlaceholder) || SameText(local, owner.Translate(pszPlaceholder).c_str()))
            return false;
    return true;
}

// The backslash is added without looking at the folder's end, unlike JoinPath: "C:\A" and "B" give
// "C:\A\B", so the folder should come without a closing backslash.
std::string Join(const char* pszFolder, const std::string& tail) {
    return std::string(pszFolder) + "\\" + tail;
}

} // namespace

std::int32_t NetworkAddConfig(NetConfigOwnerI& owner, std::uint32_t dwFlags) {
    const bool bByAddress = owner.TagLong("NetworkAddServerType") != 0;
    const std::string share = owner.TagText("NetworkAddShareName");
    char szAddress[PATH_BUFFER] = "";
    bool bOk;
    if (bByAddress) {
        const std::string ip = owner.TagText("NetworkAddServerIP");
        const long lPort = owner.TagLong("NetworkAddServerPort");
        // The empty host is tested here because BuildNetworkAddress reports success for it and
        // leaves the address blank. Ports 1 and 65535 pass, 0 and 65536 do not, and the tests run
        // before the address is built.
        bOk = !ip.empty() && lPort >= 1 && lPort <= MAX_PORT && !share.empty() &&
              BuildNetworkAddress(szAddress, sizeof szAddress, ip.c_str(), lPort, share.c_str()) == 0;
    } else {
        const std::string name = owner.TagText("NetworkAddServerName");
        // Port 0: a name made only of digits and dots is refused.
        bOk = !name.empty() && !share.empty() &&
              BuildNetworkAddress(szAddress, sizeof szAddress, name.c_str(), 0, share.c_str()) == 0;
    }
    if (!bOk)
        return Refuse(owner, dwFlags, MESSAGE_BAD_INFO, NETCFG_ERR_CANCEL, LOG_ADD_REFUSED,
                      NETCFG_ERR_BADNETSETUP);

    const std::string section = ModuleSection();
    char szConnection[2 * PATH_BUFFER];
    // The stored text joins the driver's section name and the address, so the comparison below
    // covers host, share and, for a numeric address, the port.
    std::snprintf(szConnection, sizeof szConnection, CONNECTION_FORMAT, section.c_str(), szAddress);

    char szText[PATH_BUFFER], szUser[PATH_BUFFER];
    const long lEdited = owner.EditedEntry();
    for (long n = 1;; ++n) {
        // Blank entries are read successfully and passed over; only a missing key ends the search,
        // so duplicates behind a deleted entry are still found.
        if (ReadNetworkConnection(n, section.c_str(), szText, szUser) != 0) break;
        // The entry being edited is left out of the comparison, or it would be reported as a
        // duplicate of itself.
        if (n != lEdited && lstrcmpiA(szText, szConnection) == 0)
            return Refuse(owner, dwFlags, MESSAGE_DUPLICATE_CONFIG, NETCFG_ERR_CANCEL, LOG_ADD_REFUSED,
                          NETCFG_ERR_BADNETSETUP);
    }
    long m = 1;
    // An entry is free when both its texts are blank or its keys are missing. With 1 and 3 filled
    // and 2 blanked by NetworkDeleteConfig, m stops at 2; with 1 to 3 filled it stops at 4.
    while (ReadNetworkConnection(m, section.c_str(), szText, szUser) == 0 && (szText[0] || szUser[0]))
        ++m;
    WriteNetworkConnection(m, section.c_str(), szConnection, owner.TagText("NetworkAddUserName").c_str());
    return 0;
}

std::int32_t NetworkDeleteConfig(NetConfigOwnerI& owner, std::uint32_t) {
    const std::int32_t n = owner.SelectedChoiceValue("NetworkNetworkConfig");
    // Entries count from 1, so zero or a negative choice names no entry and nothing is written.
    if (n <= 0) {
        LogPrintf(LOG_IO_CMD, "NetworkDeleteConfig: no configured network scanner is selected\n");
        return NETCFG_ERR_BADPARAM;
    }
    // The entry is blanked in place and later ones are not moved up, so their numbers stay valid.
    // NetworkAddConfig takes the blank pair as free.
    WriteNetworkConnection(n, ModuleSection().c_str(), "", "");
    owner.RefreshChoices("NetworkNetworkConfig");
    return 0;
}

std::int32_t NetworkShareScanner(NetConfigOwnerI& owner, std::uint32_t dwFlags) {
    // Not const, because AddNetworkShare turns the text into upper case in place and the steps
    // after it use that form.
    std::string share = owner.TagText("NetworkAddShareName");
    const std::int32_t lTimeout = owner.TagLong("NetworkAddTimeout");
    const std::string local = owner.TagText("NetworkLocalConfig");
    if (!NamesLocalScanner(owner, local)) {
        LogPrintf(LOG_IO_CMD, "NetworkShareScanner: no local scanner is selected\n");
        return NETCFG_ERR_BADPARAM;
    }
    // The name becomes a folder, a file, a share and a command line: refused before anything is made.
    if (!IsValidShareName(share.c_str())) {
        LogPrintf(LOG_IO_CMD, "NetworkShareScanner: share name \"%s\" refused\n", share.c_str());
        return Refuse(owner, dwFlags, MESSAGE_SHARE_FAILED, NETCFG_ERR_BADPARAM, LOG_SHARE_REFUSED,
                      NETCFG_ERR_BADNETSETUP);
    }
    const std::size_t iOn = local.find(LOCAL_SEPARATOR);
    // When the separator is missing, iOn is npos: substr then takes the whole text as the model,
    // and the connection below stays empty.
    const std::string model = local.substr(0, iOn);
    const std::string connection =
        iOn == std::string::npos ? "" : local.substr(iOn + std::strlen(LOCAL_SEPARATOR));

    const NetworkSetup setup(owner.Windows());
    // This comes before any path is used: it creates the setup folder and records its share name,
    // which is read back further down. It throws an int when the folder cannot be shared.
    setup.EnsureSetupFolderShared();

    char szSetup[PATH_BUFFER];
    setup.GetNetworkSetupFolder(szSetup);
    char szFolder[PATH_BUFFER];
    std::snprintf(szFolder, sizeof szFolder, "%s", Join(szSetup, share).c_str());
    // The scanner file, not the folder, marks a name as taken, so an empty folder left from before
    // does not block the name.
    if (GetFileAttributesA(Join(szFolder, SCANNER_FILE).c_str()) != INVALID_FILE_ATTRIBUTES)
        return Refuse(owner, dwFlags, MESSAGE_DUPLICATE_SHARE, NETCFG_ERR_BADPARAM, LOG_SHARE_REFUSED,
                      NETCFG_ERR_BADNETSETUP);

    // False also when the folder already existed, so that the clean-up after a failed share
    // removes only a folder made by this call.
    const bool bMadeFolder = CreateDirectoryA(szFolder, nullptr) != 0;
    // The share is made before the scanner file is written. A failure here therefore leaves no
    // file behind that would make the next attempt look like a duplicate.
    if (setup.AddNetworkShare(szFolder, share.data(), SHARE_REMARK) != 0) {
        if (bMadeFolder) RemoveDirectoryA(szFolder);
        if (Interactive(dwFlags)) {
            owner.ShowMessage(MESSAGE_SHARE_FAILED);
            return NETCFG_ERR_BADPARAM;
        }
        return NETCFG_ERR_SETUP_SHARE;
    }

    // The share name is upper case from here on, as the share itself.
    const std::string file = Join(szFolder, SCANNER_FILE);
    char szTimeout[16];
    std::snprintf(szTimeout, sizeof szTimeout, "%ld", static_cast<long>(lTimeout));
    // NetworkStopSharing compares this value with its own section name and leaves the scanner
    // alone when they differ.
    WritePrivateProfileStringA(SECTION_SETTINGS, KEY_DRIVER, ModuleSection().c_str(), file.c_str());
    WritePrivateProfileStringA(SECTION_SETTINGS, KEY_MODEL, model.c_str(), file.c_str());
    WritePrivateProfileStringA(SECTION_SETTINGS, KEY_CONNECTION, connection.c_str(), file.c_str());
    WritePrivateProfileStringA(SECTION_SETTINGS, KEY_TIMEOUT, szTimeout, file.c_str());
    char szSharesFile[PATH_BUFFER], szSetupShare[PATH_BUFFER] = "";
    setup.GetSharedScannersFile(szSharesFile);
    GetPrivateProfileStringA(SECTION_OPTIONS, KEY_SHARE_NAME, "", szSetupShare, sizeof szSetupShare,
                             szSharesFile);
    char szComputer[MAX_COMPUTERNAME_LENGTH + 1] = "";
    DWORD cchComputer = sizeof szComputer;
    // Without a computer name the location is still written, with that part empty.
    if (!GetComputerNameA(szComputer, &cchComputer)) szComputer[0] = '\0';
    char szLocation[2 * PATH_BUFFER];
    std::snprintf(szLocation, sizeof szLocation, INI_LOCATION_FORMAT, szComputer, szSetupShare);
    WritePrivateProfileStringA(SECTION_SETTINGS, KEY_INI_LOCATION, szLocation, file.c_str());

    char szEntry[PATH_BUFFER];
    long n = 1;
    // The same search as in NetworkAddConfig: a blanked entry is used again before the list grows.
    while (setup.ReadSharedScanner(n, szEntry) == 0 && szEntry[0])
        ++n;
    setup.WriteSharedScanner(n, share.c_str());
    return 0;
}

std::int32_t NetworkStopSharing(NetConfigOwnerI& owner, const char* pszShareName, std::uint32_t) {
    // A copy: the host's text is not ours to change.
    if (!IsValidShareName(pszShareName)) {
        LogPrintf(LOG_IO_CMD, "NetworkStopSharing: share name refused\n");
        return NETCFG_ERR_BADPARAM;
    }
    // SHARE_NAME_MAX characters and the terminating zero are enough because IsValidShareName has
    // already refused anything longer.
    char szShare[SHARE_NAME_MAX + 1];
    std::strcpy(szShare, pszShareName);
    CharUpperA(szShare);

    const NetworkSetup setup(owner.Windows());
    char szSetup[PATH_BUFFER];
    setup.GetNetworkSetupFolder(szSetup);
    const std::string folder = Join(szSetup, szShare);
    const std::string file = Join(folder.c_str(), SCANNER_FILE);
    char szDriver[PATH_BUFFER] = "";
    GetPrivateProfileStringA(SECTION_SETTINGS, KEY_DRIVER, "", szDriver, sizeof szDriver, file.c_str());
    // A missing file or key reads as an empty driver name. Such a scanner, like one of another
    // driver, is left untouched and the call still counts as a success.
    if (lstrcmpiA(szDriver, ModuleSection().c_str()) != 0) return 0; // another driver's scanner, or none

    // The share goes first: when it stays, so do the file, the folder and the entry.
    char szRemove[SHARE_NAME_MAX + 1];
    // RemoveNetworkShare works on a buffer it may change, so it gets its own copy.
    std::strcpy(szRemove, szShare);
    if (setup.RemoveNetworkShare(szRemove) != 0) return NETCFG_ERR_SHARE;
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, file.c_str()); // let go of the cached file
    DeleteFileA(file.c_str());
    // Windows removes only an empty folder, so one that holds other files stays, and the result is
    // not looked at.
    RemoveDirectoryA(folder.c_str());

    char szEntry[PATH_BUFFER];
    // Blank entries do not end the walk and cannot match, since the share name is never empty
    // here. Only a missing number ends it.
    for (long n = 1; setup.ReadSharedScanner(n, szEntry) == 0; ++n) {
        if (lstrcmpiA(szEntry, szShare) == 0) {
            // Blanking keeps the numbers of later entries, and NetworkShareScanner fills the gap
            // on its next run.
            setup.WriteSharedScanner(n, "");
            break;
        }
    }
    return 0;
}

} // namespace netconfig
