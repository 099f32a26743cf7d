/*
 * Keeps the fixed list of setting names prepared early and answers whether a given name is on it.
 * The search compares each entry in turn, and case matters.
 */
#include "core/earlystart.h"

#include <cstring>

const char* const g_EarlyStartNames[] = {
    "Configurations",        "ScannerID",
    "Rescan",                "Config_1",
    "Config_2",              "Config_3",
    "Config_4",              "DefaultPageSize",
    "CopyrightYear",         "CopyrightInfo",
    "SelectedDeviceText",    "NetworkConnectionInfo",
    "NetworkYieldProc",      "NetworkYieldProcParam",
    "NetworkSocketHandle",   "NetworkSocketTimeout",
    "NetworkNetworkConfig",  "NetworkLocalConfig",
    "NetworkSharedConfig",   "NetworkLocalSelected",
    "NetworkSharedSelected", "NetworkNetworkSelected",
    "NetworkAddServerType",  "NetworkAddServerName",
    "NetworkAddServerIP",    "NetworkAddServerPort",
    "NetworkAddShareName",   "NetworkAddUserName",
    "NetworkAddTimeout",     "NetworkPortNumberText",
    "NetworkIPText",         "NetworkDisableNetworking",
    "NetworkDisableNetworkingDialog", "ProfileUseAdvancedConfig",
    "SupportsCitrix",        "NotUsingCitrix",
    "WiaHandle",
};
const int g_iEarlyStartCount = static_cast<int>(sizeof g_EarlyStartNames / sizeof g_EarlyStartNames[0]);
// Stops the build when a name is added or dropped without changing this number. It also catches a
// missing comma, which would join two neighbouring names into one string.
static_assert(sizeof g_EarlyStartNames / sizeof g_EarlyStartNames[0] == 37);

bool IsEarlyStartName(const char* pszName) {
    // A null name is on no list, and strcmp must not be given one.
    if (!pszName) return false;
    for (const char* pszEarly : g_EarlyStartNames)
        if (std::strcmp(pszEarly, pszName) == 0) return true;
    return false;
}
