// Creating the driver: localisation, help and the settings needed before the scanner is known.
#include <cstring>
#include <string>

#include "core/devicelist.h"
#include "core/earlystart.h"
#include "core/managers.h"
#include "imaging/ipmgr.h"
#include "base/entry.h"
#include "core/sdkdrvbase.h"
#include "base/sdkprint.h"
#include "scan/thresholder.h"
#include "base/settings.h"
#include "base/toolkit.h"
#include "tags/sdktags.h"

// Sets up what is needed before a scanner is known. Only tags whose names pass IsEarlyStartName
// are initialised and given their defaults here; the driver is left marked as not started, without
// an image-page manager.
void SDKDriverBaseC::NewDriver() {
    LogPrintf(LOG_ZENT_MSG, "NewDriver\n");
    LocalizationScope scope(this);
    char szBase[MAX_PATH];
    // The table is named after the module: a base name "abc" opens "abc.loc". Without a base name
    // no table is opened.
    if (GetModuleBaseName(szBase) == 0) toolkit::OpenTranslationTable((std::string(szBase) + ".loc").c_str());
    RegisterHelpEntries();
    for (int i = 0; i < GetTagCount(); ++i) {
        SDKTagBaseC* pTag = GetTagEntry(i).pTag;
        if (!IsEarlyStartName(pTag->GetName())) continue;
        pTag->Initialize();
        // The id is taken after Initialize, and the index is built after the loop, when the ids of
        // these tags have been entered.
        SetTagEntryId(i, pTag->GetTagId());
        pTag->SetDefaultAll();
    }
    IndexTagIds();
    // Pointers kept here spare later code the search by name.
    SDKCreationRefsC& r = m_CreationRefs;
    r.pWiaHandle = FindTagByName("WiaHandle");
    r.pConfig_1 = FindTagByName("Config_1");
    r.pNetworkNetworkConfig = FindTagByName("NetworkNetworkConfig");
    r.pNetworkLocalConfig = FindTagByName("NetworkLocalConfig");
    r.pNetworkSharedConfig = FindTagByName("NetworkSharedConfig");
    r.pNetworkAddServerType = FindTagByName("NetworkAddServerType");
    r.pNetworkAddServerName = FindTagByName("NetworkAddServerName");
    r.pNetworkAddShareName = FindTagByName("NetworkAddShareName");
    r.pNetworkAddServerPort = FindTagByName("NetworkAddServerPort");
    r.pNetworkAddServerIP = FindTagByName("NetworkAddServerIP");
    r.pNetworkAddUserName = FindTagByName("NetworkAddUserName");
    r.pNetworkAddTimeout = FindTagByName("NetworkAddTimeout");
    r.pNetworkDisableNetworking = FindTagByName("NetworkDisableNetworking");
    r.pNetworkDisableNetworkingDialog = FindTagByName("NetworkDisableNetworkingDialog");
    // Null when Config_1 is missing or does not implement KelDeviceListI.
    m_pDeviceList = dynamic_cast<KelDeviceListI*>(r.pConfig_1);
    LogPrintf(LOG_ZENT_MSG, "Done w/NewDriver\n");
    ThresholderClose(m_Scan.GetThresholder());
    ThresholderReset(m_Scan.GetThresholder());
    m_bDriverStarted = 0;
    m_pIPManager.reset();
    m_IPFilterModule.reset();
}

// An empty result is not final: the tag is asked again at the next call. The pointer belongs to
// the member text.
const char* SDKDriverBaseC::GetScannerIDText() {
    // Kept once it was found non-empty.
    if (!m_ScannerIDText.empty()) return m_ScannerIDText.c_str();
    SDKTagBaseC* pTag = FindTagByName("ScannerID");
    if (pTag && pTag->HasValueStorage()) m_ScannerIDText = pTag->GetAscii();
    return m_ScannerIDText.c_str();
}

const char* SDKDriverBaseC::GetModelNameList() {
    // Built once per process from strings 150, 151, ... (131 stands in for a missing 150).
    static const std::string s_Names = [this] {
        // The names stand one after another, each with its own zero, and c_str() adds the zero
        // that closes the list: "A", "B" become A 0 B 0 0.
        std::string names;
        char szName[128];
        // The first gap ends the list: with strings 150, 151 and 153, only two names are taken.
        for (unsigned u = 150;; ++u) {
            if (LoadString(GetModuleInstance(), u, szName, sizeof szName) <= 0 &&
                !(u == 150 && LoadString(GetModuleInstance(), 131, szName, sizeof szName) > 0))
                break;
            names.append(szName).push_back('\0');
        }
        return names;
    }();
    return s_Names.c_str();
}
