// Network scanner configuration and sharing: the files and settings that describe shared and configured
// network scanners, the Windows shares behind them, and the driver operations that add, delete, share and
// unshare them. Nothing is kept in memory; every call reads and writes the files.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "api/kelapi.h"

namespace netconfig {

inline constexpr std::size_t PATH_BUFFER = 1024;

inline constexpr const char* SETUP_SUBFOLDER = "ZENT Drivers\\Network Setup"; // under the per-user app data
inline constexpr const char* OLD_SETUP_SUBFOLDER = "kelwork\\shared";         // under the Windows folder
inline constexpr const char* SHARED_SCANNERS_FILE = "kelshare.ini";
inline constexpr const char* SCANNER_FILE = "kelnets.ini";
inline constexpr const char* SECTION_OPTIONS = "Options";
inline constexpr const char* SECTION_SHARED = "Shared Scanners";
inline constexpr const char* SECTION_SETTINGS = "Settings";
inline constexpr const char* KEY_SHARE_NAME = "Share Name";
inline constexpr const char* KEY_PORT_NUMBER = "Port Number"; // written by the server program
inline constexpr const char* KEY_SHARE_FORMAT = "Share%ld";
inline constexpr const char* KEY_DRIVER = "Driver";
inline constexpr const char* KEY_MODEL = "Model";
inline constexpr const char* KEY_CONNECTION = "Connection";
inline constexpr const char* KEY_TIMEOUT = "Timeout";
inline constexpr const char* KEY_INI_LOCATION = "KelNetINILoc";
inline constexpr const char* INI_LOCATION_FORMAT = "\\\\%s\\%s\\kelshare.ini";
inline constexpr const char* KEY_CONNECTION_FORMAT = "Network.Connection/%03ld";
inline constexpr const char* KEY_USER_FORMAT = "Network.UserName/%03ld";
inline constexpr const char* CONNECTION_FORMAT = "%s on Network - %s";
inline constexpr const char* ADDRESS_BY_IP_FORMAT = "%s:%ld\\%s";
inline constexpr const char* ADDRESS_BY_NAME_FORMAT = "\\\\%s\\%s";
inline constexpr const char* LOCAL_SEPARATOR = " on ";
inline constexpr const char* SETUP_SHARE_NAMES[] = {"KELSHARE", "KELNETSH", "KELVASHR"};
inline constexpr const char* SHARE_REMARK = "ZENT Networking Share";
inline constexpr const char* NO_LOCAL_SCANNER = "None";
inline constexpr const char* NO_DEVICES_FOUND = "No Devices Found";
// What a reader gets back for an absent key: no real value has it.
inline constexpr const char* ABSENT_KEY = "<<kel: no such key>>!";
static_assert(std::char_traits<char>::length(ABSENT_KEY) == 21);

// A share name becomes a folder, a file, a Windows share and a command line: only these.
inline constexpr std::size_t SHARE_NAME_MAX = 12;

inline constexpr const char* ELEVATION_PROGRAM = "kelwork\\kelelev.exe"; // under the Windows folder
inline constexpr const char* ELEVATION_VERB = "runas";
inline constexpr const char* ELEVATION_ADD_FORMAT = "S \"%s\" \"%s\" \"%s\"";
inline constexpr const char* ELEVATION_REMOVE_FORMAT = "U \"%s\"";
inline constexpr const wchar_t* ELEVATION_MONIKER = L"Elevation:Administrator!new:";
// {2C10A73B-D522-4ED8-9C87-F383D7D8DF80} and {D46AF01B-130A-4F0E-96AB-957469D0A60A}
inline constexpr GUID CLSID_ELEVATED_SHARE = {
    0x2C10A73B, 0xD522, 0x4ED8, {0x9C, 0x87, 0xF3, 0x83, 0xD7, 0xD8, 0xDF, 0x80}};
inline constexpr GUID IID_ELEVATED_SHARE = {
    0xD46AF01B, 0x130A, 0x4F0E, {0x96, 0xAB, 0x95, 0x74, 0x69, 0xD0, 0xA6, 0x0A}};

inline constexpr const char* MESSAGE_CAPTION = "Network Scanner";
inline constexpr const char* MESSAGE_BAD_INFO =
    "Incorrect information or not enough information provided to create a connection.";
inline constexpr const char* MESSAGE_DUPLICATE_CONFIG =
    "There appears to already be a network scanner configured with that name.  Please choose another name.";
inline constexpr const char* MESSAGE_DUPLICATE_SHARE =
    "There appears to already be a scanner shared by that name.  Please choose another name.";
inline constexpr const char* MESSAGE_SHARE_FAILED =
    "The scanner can't be shared with that name.  There may already be a shared resource with that name.  "
    "Please choose another name.";
inline constexpr const char* LOG_ADD_REFUSED =
    "SDKDriverBaseC::NetworkAddConfig(), throw KEL_ERR_BADNETSETUP\n";
inline constexpr const char* LOG_SHARE_REFUSED =
    "SDKDriverBaseC::NetworkShareScanner(), throw KEL_ERR_BADNETSETUP\n";

inline constexpr std::uint32_t FLAG_INTERACTIVE = 1; // bit 0 of an operation's flags: message boxes

enum NetConfigError : int {
    NETCFG_ERR_BADPARAM = -4501,
    NETCFG_ERR_SHARE = -4515, // a Windows share could not be made or removed
    NETCFG_ERR_CANCEL = -4526,
    NETCFG_ERR_BADNETSETUP = -4646,
    NETCFG_ERR_SETUP_SHARE = -4648, // the setup folder could not be shared
};

// What Windows answers about itself; the way shares are made follows from it.
struct WindowsAnswers {
    bool bVistaOrLater;
    bool b64BitWindows;
};

// A 64-bit module runs only on 64-bit Windows.
constexpr WindowsAnswers WindowsAnswersOf(bool bVistaOrLater, bool bWow64Process) {
    return {bVistaOrLater, bWow64Process || sizeof(void*) == 8};
}

enum class ShareRoute {
    ElevationProgram, // Vista or later, 64-bit Windows: the path installations use
    NetworkFunctions, // before Vista: the network-share functions of Windows
    ElevatedObject,   // Vista or later, 32-bit Windows: the elevated share object
};
ShareRoute ChooseShareRoute(const WindowsAnswers& windows);

bool IsValidShareName(const char* pszName);

// -1 when an argument is null or the address cannot be built; else 0.
int BuildNetworkAddress(char* pszOut, std::size_t cchOut, const char* pszHost, long lPort,
                        const char* pszShare);

// Entry n of the network scanner list in the settings file's section; -1 when either key is absent.
int ReadNetworkConnection(long n, const char* pszSection, char* pszConnection, char* pszUserName);
int WriteNetworkConnection(long n, const char* pszSection, const char* pszConnection,
                           const char* pszUserName);

// The sharing computer's files and shares.
class NetworkSetup {
public:
    explicit NetworkSetup(const WindowsAnswers& windows) : m_windows(windows) {}

    void GetNetworkSetupFolder(char* pszFolder) const; // PATH_BUFFER bytes
    void GetSharedScannersFile(char* pszFile) const;
    // Key "Share%ld" of kelshare.ini; -1 when absent.
    int ReadSharedScanner(long n, char* pszShareName) const;
    void WriteSharedScanner(long n, const char* pszText) const;
    // Creates and shares the setup folder unless kelshare.ini names its share; -4648 thrown when it
    // cannot be shared under any name.
    void EnsureSetupFolderShared() const;
    // Both texts are upper-cased in place. 0, or -4515.
    int AddNetworkShare(char* pszPath, char* pszShare, const char* pszRemark) const;
    int RemoveNetworkShare(char* pszShare) const;

private:
    WindowsAnswers m_windows;
};

HRESULT CreateElevatedObject(HWND hOwner, REFCLSID clsid, REFIID iid, void** ppObject);

// What the operations need of their driver.
class NetConfigOwnerI {
public:
    virtual std::string TagText(const char* pszName) = 0; // "" when the driver has no such tag
    virtual std::int32_t TagLong(const char* pszName) = 0;
    // The value of the choice whose text is the tag's current text; 0 when none.
    virtual std::int32_t SelectedChoiceValue(const char* pszName) = 0;
    virtual void RefreshChoices(const char* pszName) = 0;
    // An information box without owner; text and caption still to be translated.
    virtual void ShowMessage(const char* pszEnglish) = 0;
    virtual std::string Translate(const char* pszEnglish) = 0;
    virtual WindowsAnswers Windows() = 0;
    // The entry an edit replaces: the add's duplicate test passes over it (0: none).
    virtual long EditedEntry() { return 0; }

protected:
    ~NetConfigOwnerI() = default;
};

std::int32_t NetworkShareScanner(NetConfigOwnerI& owner, std::uint32_t dwFlags);
std::int32_t NetworkStopSharing(NetConfigOwnerI& owner, const char* pszShareName, std::uint32_t dwFlags);
std::int32_t NetworkAddConfig(NetConfigOwnerI& owner, std::uint32_t dwFlags);
std::int32_t NetworkDeleteConfig(NetConfigOwnerI& owner, std::uint32_t dwFlags);

} // namespace netconfig
