/*
 * Decides by name whether a device is local, and lists the names a user can choose from. Local
 * names go to the base class, while a remote name ends in a thrown int code. The listing keeps its
 * stage in members that IterateBegin resets, so that call must come before the first IterateNext.
 * Tags of the owner driver switch networking and Citrix support on or off in both opening and
 * listing.
 */
#include "device/net/sdknetdev.h"

#include <cstring>

#include "core/sdkdrvbase.h"
#include "core/sdkprint.h"
#include "core/settings.h"
#include "core/winkit.h"
#include "device/net/config/netconfig.h"
#include "tags/sdktags.h"

namespace {
bool StartsWithNoCase(const char* pszText, const char* pszPrefix, std::size_t cchPrefix) {
    return pszText && _strnicmp(pszText, pszPrefix, cchPrefix) == 0;
}
} // namespace

// A missing owner driver and a missing tag both give lAbsent. With 0 passed for it, networking is
// allowed unless its tag forbids it, while Citrix is refused unless its tag allows it.
std::int32_t SDKNetworkDevC::OwnerLong(std::uint32_t wTag, std::int32_t lAbsent) const {
    SDKTagBaseC* pTag = m_pOwnerDriver ? m_pOwnerDriver->FindTagById(wTag) : nullptr;
    return pTag ? pTag->GetLong(0) : lAbsent;
}

void SDKNetworkDevC::Open(const char* pszName) {
    const bool bNetwork = StartsWithNoCase(pszName, NET_DEVICE_PREFIX, NET_DEVICE_PREFIX_LENGTH);
    const bool bCitrix = StartsWithNoCase(pszName, NET_CITRIX_DEVICE, NET_CITRIX_PREFIX_LENGTH);
    if (!bNetwork && !bCitrix) {
        m_bNetworkConnection = false;
        SDKSTIPassthroughC::Open(pszName);
        return;
    }
    if (OwnerLong(NET_TAG_DISABLE_NETWORKING, 0) != 0) throw NET_ERR_DISABLED;
    if (bCitrix && OwnerLong(NET_TAG_SUPPORTS_CITRIX, 0) == 0) throw NET_ERR_DISABLED;
    // The remote transport is not part of this build: no connection can be made.
    LogPrintf(LOG_NETWORK, "SOCK - cannot connect to \"%s\" in this build\n", pszName);
    m_bNetworkConnection = false;
    throw static_cast<int>(KEL_ERR_NETWORK_CONNECT);
}

void SDKNetworkDevC::Close() {
    LogPrintf(LOG_NETWORK, "SOCK - socket close 6");
    m_bNetworkConnection = false;
    SDKSTIPassthroughC::Close();
}

void SDKNetworkDevC::IterateBegin() {
    SDKSTIPassthroughC::IterateBegin();
    m_lConnectionIndex = 1;
    char szBase[MAX_PATH];
    if (GetModuleBaseName(szBase) < 0) throw static_cast<int>(KEL_ERR_SOFTWARE);
    m_moduleBaseName = szBase;
    m_bLocalExhausted = false;
    m_bCitrixYielded = false;
}

bool SDKNetworkDevC::IterateNext(const char** ppszName, const char** ppszDescription) {
    // Inside a supported Citrix session the pseudo device is the whole list: the second call ends
    // it, and neither local devices nor stored connections are reached.
    if (OwnerLong(NET_TAG_SUPPORTS_CITRIX, 0) != 0 && IsCitrixSession()) {
        if (m_bCitrixYielded) return false;
        m_bCitrixYielded = true;
        if (ppszName) *ppszName = NET_CITRIX_DEVICE;
        return true;
    }
    // The call that finds no further local device goes straight on to the stored connections; the
    // flag keeps later calls from asking the base class again.
    if (!m_bLocalExhausted) {
        if (SDKSTIPassthroughC::IterateNext(ppszName, ppszDescription)) return true;
        m_bLocalExhausted = true;
    }
    if (OwnerLong(NET_TAG_DISABLE_NETWORKING, 0) != 0) return false;
    if (ppszDescription) *ppszDescription = nullptr;
    if (!ppszName) return false;
    char szConnection[1024];
    char szUser[1024];
    while (netconfig::ReadNetworkConnection(m_lConnectionIndex, m_moduleBaseName.c_str(), szConnection,
                                            szUser) == 0) {
        // Advanced before the text is looked at, so entries without the prefix are skipped and the
        // next call resumes behind the one returned.
        ++m_lConnectionIndex;
        if (const char* pszAt = std::strstr(szConnection, NET_DEVICE_PREFIX)) {
            // Text in front of the prefix is dropped. The name is kept in a member because
            // szConnection ends with this call; the returned pointer holds until the next stored
            // name replaces it.
            m_currentName = pszAt;
            *ppszName = m_currentName.c_str();
            return true;
        }
    }
    return false;
}

bool SDKNetworkDevC::Match(const char* pszExpectedHex, const char* pszMaskHex, int iLength) {
    return m_bNetworkConnection || SDKSTIPassthroughC::Match(pszExpectedHex, pszMaskHex, iLength);
}

void SDKNetworkDevC::NetExecuteCdb(const std::uint8_t*, std::uint32_t, void*, std::uint32_t, std::uint32_t) {
    throw static_cast<int>(KEL_ERR_NETWORK_CONNECT);
}

bool IsCitrixSession() {
    KelModule library(LoadLibraryW(L"WFAPI.DLL"));
    if (!library) return false;
    HMODULE hLibrary = library.get();
    using QueryFn = BOOL(WINAPI*)(HANDLE, DWORD, int, LPSTR*, DWORD*);
    using FreeFn = void(WINAPI*)(PVOID);
    auto pfnQuery = reinterpret_cast<QueryFn>(GetProcAddress(hLibrary, "WFQuerySessionInformationA"));
    auto pfnFree = reinterpret_cast<FreeFn>(GetProcAddress(hLibrary, "WFFreeMemory"));
    bool bSession = false;
    // Both functions are required, because the text the query allocates has to be released through
    // WFFreeMemory.
    if (pfnQuery && pfnFree) {
        LPSTR pszText = nullptr;
        DWORD cbText = 0;
        // Class 4 of the current session (-1) on the current server (null).
        if (pfnQuery(nullptr, static_cast<DWORD>(-1), 4, &pszText, &cbText) && pszText) {
            bSession = pszText[0] != '\0';
            pfnFree(pszText);
        }
    }
    return bSession;
}
