// The model's forms of creating the driver and of the capability refresh.
#include <cstring>

#include "base/sdkprint.h"
#include "model/sdkspew.h"
#include "base/settings.h"

void sdkspewC::NewDriver() {
    m_DeviceFeatures = DeviceFeaturesC{};
    SDKDriverBaseC::NewDriver();
    // NetworkIP is internal and not early-start: prepared here, once; the start does not prepare it again.
    m_NetworkIP.Initialize();
    char szSection[MAX_PATH];
    char szAddress[129] = "";
    if (GetModuleBaseName(szSection) == 0)
        SettingsGetString(szSection, "NetworkIP", "", szAddress, sizeof szAddress);
    m_NetworkIP.SDKTagAsciiC::SetAscii(szAddress);
}

void sdkspewC::StartDriver() {
    SDKDriverBaseC::StartDriver();
    const SDKPageSizeDataC& sizes = GetPageSizes();
    m_PageSizeFilter.Fill(static_cast<int>(sizes.entries.size()), sizes.entries.data());
    ApplyEngineDeviceFlags();
}

void sdkspewC::RefreshCapabilities() { FillEngineCapabilities(); }
