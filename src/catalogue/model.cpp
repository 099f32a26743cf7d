// Model identity and document settings of this driver.
#include "core/sdkspew.h"

#include "core/settings.h"

// Asks the selected interface at each read instead of returning a stored value; no interface, or
// an error from the query, reads as 0.
std::int32_t sdkspewC::ScannerConnectedC::GetLong(int) {
    const auto& pInterface = SpewDriver()->m_pSelectedInterface;
    if (!pInterface) return 0;
    bool bLoaded = false;
    std::int32_t lError = 0;
    pInterface->IsDocumentLoaded(1, bLoaded, lError);
    return lError == 0 && bLoaded ? 1 : 0;
}

ChoicePtr sdkspewC::ScannerConnectedC::GetChoice() {
    return MakeCatChoice(kCatOffOnList, GetChoiceManager());
}

void sdkspewC::NetworkIPC::SetAscii(const char* pszText) {
    CheckProfileText(pszText);
    SDKTagAsciiC::SetAscii(pszText);
    char szSection[MAX_PATH];
    if (GetModuleBaseName(szSection) < 0) throw static_cast<int>(KEL_ERR_SOFTWARE);
    // Written last, so a text that the check or the tag refuses by throwing never reaches the
    // settings; null is written as an empty string.
    SettingsWriteString(szSection, "NetworkIP", pszText ? pszText : "");
}

ChoicePtr sdkspewC::NetworkIPC::GetChoice() { return std::make_unique<SDKChoiceAnyAsciiC>(this, "", 20); }

std::uint16_t sdkspewC::PlatenLengthC::GetTagId() {
    const sdkspewC* pDriver = SpewDriver();
    // With bit 0 of the device flags clear, the tag number is 0 instead of the row's.
    return (pDriver->m_DeviceFeatures.dwFlags & 1) ? Row().wNumber : 0;
}
