/*
 * Works out where the network setup folder and its list of shared scanners lie, and reads and
 * writes the numbered entries of that list and of the driver's network connections. The list's
 * file is found through GetNetworkSetupFolder, so a change there moves the folder and the list
 * together. In both lists a missing key, told from a blank one by ABSENT_KEY, is the end for
 * callers that count upwards from 1. EnsureSetupFolderShared has to run before a scanner is
 * shared, because it creates the folder and records the name under which it is shared. The checks
 * of share names and hosts are here too.
 */
#include <shlobj.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/sdkprint.h"
#include "base/settings.h"
#include "device/net/config/netconfig.h"

namespace netconfig {

namespace {

// Folder, a backslash when it has none at its end, then the tail; false when it does not fit.
bool JoinPath(char* pszOut, std::size_t cchOut, const char* pszFolder, const char* pszTail) {
    const std::size_t cch = std::strlen(pszFolder);
    // "C:\" gets no second backslash, while "C:\A" gets one; an empty folder gives a path that
    // starts with a backslash.
    const char* pszSlash = cch && pszFolder[cch - 1] == '\\' ? "" : "\\";
    const int n = std::snprintf(pszOut, cchOut, "%s%s%s", pszFolder, pszSlash, pszTail);
    // snprintf returns the length the full text needs without its terminating zero: in a buffer of
    // 16, a result of 15 fits and 16 means the text was cut.
    return n >= 0 && static_cast<std::size_t>(n) < cchOut;
}

// The output must hold PATH_BUFFER characters. A path that does not fit becomes an empty text
// rather than a shortened path to some other place.
void WindowsFolderPath(char* pszOut, const char* pszTail) {
    char szWindows[MAX_PATH] = "";
    GetWindowsDirectoryA(szWindows, MAX_PATH);
    if (!JoinPath(pszOut, PATH_BUFFER, szWindows, pszTail)) pszOut[0] = '\0';
}

bool IsDottedNumber(const char* pszHost) {
    for (const char* p = pszHost; *p; ++p)
        if (!(*p >= '0' && *p <= '9') && *p != '.') return false;
    return true;
}

// Each level of the path in turn, then the whole path; existing levels are kept.
void CreateFolderPath(const char* pszPath) {
    std::string path(pszPath);
    // The search starts behind the root "C:\". For "C:\A\B\C" it finds positions 4 and 6 and
    // creates "C:\A" and "C:\A\B"; the last call creates the whole path. Results are ignored
    // because creating an existing folder fails.
    for (std::size_t i = path.find('\\', 3); i != std::string::npos; i = path.find('\\', i + 1))
        CreateDirectoryA(path.substr(0, i).c_str(), nullptr);
    CreateDirectoryA(pszPath, nullptr);
}

} // namespace

// The width of Windows matters only from Vista on; before it, both kinds use the network-share
// functions.
ShareRoute ChooseShareRoute(const WindowsAnswers& windows) {
    if (!windows.bVistaOrLater) return ShareRoute::NetworkFunctions;
    return windows.b64BitWindows ? ShareRoute::ElevationProgram : ShareRoute::ElevatedObject;
}

// Spaces, quotes, dots and backslashes are refused because the name is put unescaped into paths
// and into the elevation program's parameters.
bool IsValidShareName(const char* pszName) {
    if (!pszName) return false;
    // The count stops one past the limit, which is enough to tell a name that is too long without
    // reading on to its end.
    const std::size_t cch = ::strnlen(pszName, SHARE_NAME_MAX + 1);
    if (cch == 0 || cch > SHARE_NAME_MAX) return false;
    for (const char* p = pszName; *p; ++p) {
        const char c = *p;
        const bool bOk = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                         c == '_' || c == '-';
        if (!bOk) return false;
    }
    return true;
}

int BuildNetworkAddress(char* pszOut, std::size_t cchOut, const char* pszHost, long lPort,
                        const char* pszShare) {
    if (!pszOut || !pszHost || !pszShare || cchOut == 0) return -1;
    pszOut[0] = '\0';
    // An empty host is a success with an empty address, so callers that need a host must test for
    // it themselves.
    if (!pszHost[0]) return 0;
    int n;
    if (IsDottedNumber(pszHost)) {
        if (lPort == 0) return -1;
        n = std::snprintf(pszOut, cchOut, ADDRESS_BY_IP_FORMAT, pszHost, lPort, pszShare);
    } else {
        n = std::snprintf(pszOut, cchOut, ADDRESS_BY_NAME_FORMAT, pszHost, pszShare);
    }
    if (n < 0 || static_cast<std::size_t>(n) >= cchOut) {
        pszOut[0] = '\0';
        return -1;
    }
    return 0;
}

// Succeeds only when both keys exist; blank values are a success too. After -1 the buffers may
// hold ABSENT_KEY or old text and must not be used.
int ReadNetworkConnection(long n, const char* pszSection, char* pszConnection, char* pszUserName) {
    char szKey[64];
    std::snprintf(szKey, sizeof szKey, KEY_CONNECTION_FORMAT, n);
    SettingsGetString(pszSection, szKey, ABSENT_KEY, pszConnection, PATH_BUFFER);
    if (std::strcmp(pszConnection, ABSENT_KEY) == 0) return -1;
    std::snprintf(szKey, sizeof szKey, KEY_USER_FORMAT, n);
    SettingsGetString(pszSection, szKey, ABSENT_KEY, pszUserName, PATH_BUFFER);
    return std::strcmp(pszUserName, ABSENT_KEY) == 0 ? -1 : 0;
}

int WriteNetworkConnection(long n, const char* pszSection, const char* pszConnection,
                           const char* pszUserName) {
    char szKey[64];
    std::snprintf(szKey, sizeof szKey, KEY_CONNECTION_FORMAT, n);
    SettingsWriteString(pszSection, szKey, pszConnection);
    std::snprintf(szKey, sizeof szKey, KEY_USER_FORMAT, n);
    SettingsWriteString(pszSection, szKey, pszUserName);
    return 0;
}

void NetworkSetup::GetNetworkSetupFolder(char* pszFolder) const {
    if (!pszFolder) return;
    if (!m_windows.bVistaOrLater) {
        WindowsFolderPath(pszFolder, OLD_SETUP_SUBFOLDER);
        return;
    }
    // The user's folder is asked once: the shell's answer costs a dozen registry reads, and the shared
    // scanners' lists ask for the folder for every entry they read.
    static const std::string s_AppData = [] {
        char szAppData[MAX_PATH] = "";
        if (FAILED(SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, szAppData)))
            szAppData[0] = '\0';
        return std::string(szAppData);
    }();
    if (!s_AppData.empty() && JoinPath(pszFolder, PATH_BUFFER, s_AppData.c_str(), SETUP_SUBFOLDER)) return;
    // Without a per-user folder the shared scanners live where older Windows keeps them.
    WindowsFolderPath(pszFolder, OLD_SETUP_SUBFOLDER);
}

void NetworkSetup::GetSharedScannersFile(char* pszFile) const {
    char szFolder[PATH_BUFFER];
    GetNetworkSetupFolder(szFolder);
    if (!JoinPath(pszFile, PATH_BUFFER, szFolder, SHARED_SCANNERS_FILE)) pszFile[0] = '\0';
}

int NetworkSetup::ReadSharedScanner(long n, char* pszShareName) const {
    char szFile[PATH_BUFFER], szKey[64];
    GetSharedScannersFile(szFile);
    std::snprintf(szKey, sizeof szKey, KEY_SHARE_FORMAT, n);
    ProfileGetString(SECTION_SHARED, szKey, ABSENT_KEY, pszShareName, PATH_BUFFER, szFile);
    if (std::strcmp(pszShareName, ABSENT_KEY) == 0) {
        // The marker is wiped, so after a failure the caller sees an empty name and not
        // ABSENT_KEY.
        pszShareName[0] = '\0';
        return -1;
    }
    return 0;
}

void NetworkSetup::WriteSharedScanner(long n, const char* pszText) const {
    CheckProfileText(pszText);
    char szFile[PATH_BUFFER], szKey[64];
    GetSharedScannersFile(szFile);
    std::snprintf(szKey, sizeof szKey, KEY_SHARE_FORMAT, n);
    ProfileWriteString(SECTION_SHARED, szKey, pszText, szFile);
}

void NetworkSetup::EnsureSetupFolderShared() const {
    char szFolder[PATH_BUFFER], szFile[PATH_BUFFER], szShare[PATH_BUFFER];
    GetNetworkSetupFolder(szFolder);
    CreateFolderPath(szFolder);
    GetSharedScannersFile(szFile);
    GetPrivateProfileStringA(SECTION_OPTIONS, KEY_SHARE_NAME, "", szShare, sizeof szShare, szFile);
    // A recorded name means an earlier run has shared the folder, which makes repeated calls
    // harmless to the list.
    if (szShare[0]) return;
    for (const char* pszName : SETUP_SHARE_NAMES) {
        // Fresh copies for each attempt, since AddNetworkShare changes both texts to upper case.
        char szPath[PATH_BUFFER], szName[SHARE_NAME_MAX + 1];
        std::strcpy(szPath, szFolder);
        std::strcpy(szName, pszName);
        if (AddNetworkShare(szPath, szName, SHARE_REMARK) == 0) {
            // The name is recorded only once the share exists, and in the upper case form that
            // AddNetworkShare left in szName.
            WritePrivateProfileStringA(SECTION_OPTIONS, KEY_SHARE_NAME, szName, szFile);
            return;
        }
    }
    LogPrintf(LOG_IO_CMD, "The network setup folder %s could not be shared\n", szFolder);
    throw static_cast<int>(NETCFG_ERR_SETUP_SHARE);
}

} // namespace netconfig
