// The network transport's listing of devices.
#include "device/remote/sdknetdev.h"

#include <cstring>

#include "core/sdkdrvbase.h"
#include "base/sdkprint.h"
#include "base/settings.h"
#include "base/winkit.h"
#include "device/net/citrix/citrix.h"
#include "device/net/config/netconfig.h"
#include "tags/sdktags.h"

// Puts every stage of the listing back to its start, so a new round begins with the Citrix check
// again. The module's base name is fetched once here because IterateNext looks up each stored
// connection under it.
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
    if (NetSettingLong(keltag::SupportsCitrix, 0) != 0 && citrix::IsCitrixSession()) {
        if (m_bCitrixYielded) return false;
        m_bCitrixYielded = true;
        if (ppszName) *ppszName = NET_CITRIX_DEVICE;
        return true;
    }
    if (!m_bLocalExhausted) {
        if (SDKSTIPassthroughC::IterateNext(ppszName, ppszDescription)) return true;
        m_bLocalExhausted = true;
    }
    if (NetSettingLong(keltag::NetworkDisableNetworking, 0) != 0) return false;
    if (ppszDescription) *ppszDescription = nullptr;
    if (!ppszName) return false;
    char szConnection[1024];
    char szUser[1024];
    while (netconfig::ReadNetworkConnection(m_lConnectionIndex, m_moduleBaseName.c_str(), szConnection,
                                            szUser) == 0) {
        // The index moves on before the text is checked, so an entry without the prefix is skipped
        // and the next call resumes behind the one yielded.
        ++m_lConnectionIndex;
        if (const char* pszAt = std::strstr(szConnection, NET_DEVICE_PREFIX)) {
            // Text before the prefix is dropped: "Lab Network - A" is yielded as "Network - A".
            // The member keeps the returned pointer valid until another stored connection replaces
            // it.
            m_currentName = pszAt;
            *ppszName = m_currentName.c_str();
            return true;
        }
    }
    return false;
}
