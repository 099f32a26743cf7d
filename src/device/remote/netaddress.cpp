// Network address texts: "a.b.c.d:port\share", or "\\computer\share" with the port from the share's files.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "device/remote/sdknetdev.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "base/sdkprint.h"
#include "device/net/config/netconfig.h"

namespace {

// The value inet_addr returns for a text that is no address.
constexpr std::uint32_t INVALID_ADDRESS = 0xFFFFFFFF;
constexpr const char* SCANNER_FILE_SUFFIX = "\\kelnets.ini";

bool IsDirectForm(const std::string& text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    for (std::size_t i = 0; i < colon; ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i])) && text[i] != '.') return false;
    return true;
}

// Reads the leading number, so "9100x" gives 9100 and a text without digits gives 0. 65537 gives 0
// and not 1.
std::uint16_t PortOf(const std::string& text) {
    if (text.empty()) return 0;
    char* pEnd = nullptr;
    const unsigned long ul = std::strtoul(text.c_str(), &pEnd, 10);
    // A port beyond 16 bits would wrap onto another one.
    return ul > 0xFFFF ? 0 : static_cast<std::uint16_t>(ul);
}

// Returns the first IPv4 address in network byte order, or 0 on failure. The AF_INET hint is what
// makes the cast to sockaddr_in valid, and the address must be copied before the list is freed.
std::uint32_t ResolveFirst(const std::string& computer) {
    addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* pResult = nullptr;
    if (getaddrinfo(computer.c_str(), nullptr, &hints, &pResult) != 0 || !pResult) return 0;
    const std::uint32_t dwAddress = reinterpret_cast<const sockaddr_in*>(pResult->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(pResult);
    return dwAddress;
}

} // namespace

// Accepts only the shared scanners file directly under a share of the named computer, ignoring
// case. With "a\b" between computer and file name the location fails, as that is more than one
// folder.
bool IsFollowableIniLocation(const char* pszLocation, const char* pszComputer) {
    if (!pszLocation || !pszComputer || !*pszComputer) return false;
    const std::string location = pszLocation;
    const std::string prefix = std::string("\\\\") + pszComputer + "\\";
    const std::string suffix = std::string("\\") + netconfig::SHARED_SCANNERS_FILE;
    // Demands at least one character for the share. It also keeps prefix and suffix from
    // overlapping, which would make the length computed below wrap around.
    if (location.size() <= prefix.size() + suffix.size()) return false;
    if (_strnicmp(location.c_str(), prefix.c_str(), prefix.size()) != 0) return false;
    if (_stricmp(location.c_str() + location.size() - suffix.size(), suffix.c_str()) != 0) return false;
    const std::string share = location.substr(prefix.size(), location.size() - prefix.size() - suffix.size());
    return share.find_first_of("\\/:") == std::string::npos && share != "." && share != "..";
}

// Returns 0 when the text was taken apart and -1 when the share's files give no usable location;
// throws when the text is too long. With bLookupFree neither files nor name resolution are
// touched, so the "\\computer\share" form yields only the two names.
int ParseNetworkAddress(const char* pszText, NetAddress& out, bool bLookupFree) {
    out = NetAddress{};
    const std::string text = pszText ? pszText : "";
    if (text.size() > NET_ADDRESS_MAX) {
        LogPrintf(LOG_NETWORK, "SOCK - address of %lu characters refused\n",
                  static_cast<unsigned long>(text.size()));
        throw static_cast<int>(NET_ERR_BADNETSETUP);
    }
    if (IsDirectForm(text)) {
        std::string rest = text;
        const std::size_t backslash = rest.find('\\');
        if (backslash != std::string::npos) {
            out.share = rest.substr(backslash + 1);
            rest.resize(backslash);
        }
        const std::size_t colon = rest.find(':');
        out.wPort = PortOf(rest.substr(colon + 1));
        rest.resize(colon);
        const std::uint32_t dwAddress = inet_addr(rest.c_str());
        out.dwAddress = rest.empty() ? INVALID_ADDRESS : dwAddress;
        return 0;
    }
    // Skips the two leading backslashes: "\\pc\scan" gives computer "pc" and share "scan". Without
    // a further backslash the whole rest is the computer and the share stays empty.
    if (text.size() > 2) {
        const std::string rest = text.substr(2);
        const std::size_t backslash = rest.find('\\');
        out.computer = rest.substr(0, backslash);
        if (backslash != std::string::npos) out.share = rest.substr(backslash + 1);
    }
    if (!bLookupFree) {
        // Two files are read in turn: the one in the scanner's share names the location of a
        // second, which holds the port.
        const std::string scannerFile = text + SCANNER_FILE_SUFFIX;
        char szLocation[netconfig::PATH_BUFFER] = {};
        GetPrivateProfileStringA(netconfig::SECTION_SETTINGS, netconfig::KEY_INI_LOCATION, "", szLocation,
                                 sizeof szLocation, scannerFile.c_str());
        if (!szLocation[0]) return -1;
        // Another computer's file must not send this one to read an arbitrary path.
        if (!IsFollowableIniLocation(szLocation, out.computer.c_str())) {
            LogPrintf(LOG_NETWORK, "SOCK - \"%s\" names \"%s\", not followed\n", scannerFile.c_str(),
                      szLocation);
            return -1;
        }
        const UINT uPort =
            GetPrivateProfileIntA(netconfig::SECTION_OPTIONS, netconfig::KEY_PORT_NUMBER, 0, szLocation);
        // As in the direct form: a port beyond 16 bits would wrap onto another one.
        out.wPort = uPort > 0xFFFF ? 0 : static_cast<std::uint16_t>(uPort);
    }
    if (text.size() <= 2) return 0;
    if (!bLookupFree) out.dwAddress = ResolveFirst(out.computer);
    return 0;
}
