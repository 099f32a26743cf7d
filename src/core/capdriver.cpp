// The driver's capability refresh: the model's capability table turned into the capability data.
#include "core/sdkdrvbase.h"

SDKAttrPairC* SDKDriverBaseC::GetCapabilityTable() { return nullptr; }

void SDKDriverBaseC::RefreshCapabilities() {
    const SDKAttrListC list(GetCapabilityTable(), m_iModelStringId);
    RefreshImageCapabilities(m_Capabilities, list);
    int iCount = 0;
    GetPageSizeList(&iCount);
    RefreshDeviceCapabilities(m_Capabilities, list);
}
