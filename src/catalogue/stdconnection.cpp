/*
 * Lists the devices a user can connect to and keeps the chosen model, connection and page size in
 * the module's section of the settings. Config_1 enumerates the devices once and holds the list;
 * the local and shared network lists are filtered from it, and DefaultPageSize takes its model
 * from the current entry. Until a host query lifts the suppression, Config_1 accepts free text and
 * does not touch the device. Rescan drops the list so that the next build enumerates again. The
 * remaining settings are switches and fields whose enabling follows the driver's locks and one
 * another.
 */
#include "catalogue/stdconnection.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/readscope.h"
#include "base/sdkprint.h"
#include "base/settings.h"
#include "base/toolkit.h"
#include "base/winkit.h"
#include "device/net/citrix/citrix.h"
#include "device/net/config/netconfig.h"

namespace {

constexpr const char* kSeparator = " on ";
// Must equal the length of kSeparator, because SetAscii skips this many characters to reach the
// connection.
constexpr std::size_t kSeparatorLength = 4;
// The English form; it is translated before it is listed or compared, so both sides must use the
// same language.
constexpr const char* kNoDevicesFound = "No Devices Found";
constexpr const char* kNone = "None";

std::string Translated(SDKDriverBaseC* pDriver, const char* pszEnglish) {
    LocalizationScope scope(pDriver);
    char szText[1024];
    toolkit::Translate(pszEnglish, szText, sizeof szText);
    return szText;
}

std::string ModuleSection() {
    char szBase[MAX_PATH];
    // Without a module name there is no section to read or write, so the failure is thrown as an
    // int error code.
    if (GetModuleBaseName(szBase) < 0) throw static_cast<int>(KEL_ERR_SOFTWARE);
    return szBase;
}

// The references the driver cached at its creation; none without a driver.
const SDKCreationRefsC& RefsOf(const SDKDriverBaseC* pDriver) {
    // Static, so the returned reference stays valid after the call.
    static const SDKCreationRefsC s_None;
    return pDriver ? pDriver->CreationRefs() : s_None;
}

SDKTagConfig_1C* Config1Of(SDKDriverBaseC* pDriver) {
    // A missing reference or a tag of another class both give null, which the callers test.
    return dynamic_cast<SDKTagConfig_1C*>(RefsOf(pDriver).pConfig_1);
}

std::int32_t LongOf(SDKTagBaseC* pTag, std::int32_t lAbsent) { return pTag ? pTag->GetLong(0) : lAbsent; }

std::int32_t LongOf(SDKDriverBaseC* pDriver, const char* pszName, std::int32_t lAbsent) {
    return LongOf(pDriver ? pDriver->FindTagByName(pszName) : nullptr, lAbsent);
}

bool StartsWithNoCase(const char* pszText, const char* pszPrefix) {
    return _strnicmp(pszText, pszPrefix, std::strlen(pszPrefix)) == 0;
}

bool IsRemoteText(const char* pszText) {
    // Searched anywhere in the text, because a Config_1 entry has the model in front: "M1 on
    // Network - Floor2". Unlike the prefix test in Enumerate, this one respects case.
    return std::strstr(pszText, "Network - ") != nullptr || std::strstr(pszText, "Citrix") != nullptr;
}

ChoicePtr AnyText(SDKTagBaseC* pTag, const char* pszDefault) {
    return std::make_unique<SDKChoiceAnyAsciiC>(pTag, pszDefault, 1);
}

} // namespace

// "M1 on USB", " (shared as ", "PC1" and "Scan" give "M1 on USB (shared as \\PC1\Scan)". The
// closing bracket is added here, so the translated part must bring only the opening one.
std::string SharedScannerText(const char* pszDevice, const char* pszSharedAs, const char* pszComputer,
                              const char* pszShare) {
    // The translated text is inserted as text, never used as a format.
    return std::string(pszDevice) + pszSharedAs + "\\\\" + pszComputer + "\\" + pszShare + ")";
}

// ---- Configurations ----

ChoicePtr SDKTagConfigurationsC::GetChoice() {
    // Static, so the item outlives the choice that is built on it. Its text is translated once, at
    // the first call.
    static const SDKAsciiChoiceItemC s_Item(Translated(m_pDriver, "Select Device").c_str(), 0, 0);
    return std::make_unique<SDKChoiceListAsciiC>(1, &s_Item, s_Item, GetChoiceManager());
}

// ---- Config_1 ----

void SDKTagConfig_1C::Initialize() {
    SDKTagAsciiC::Initialize();
    m_bListBuilt = 0;
    // Suppressed from the start, so that creating and restoring settings does not load the device
    // or enumerate.
    m_bSuppressed = 1;
    m_bInConfigureDialog = 0;
    KelStateChanged();
}

// The device list and what is built from it (the model's lists) are built again.
void SDKTagConfig_1C::BeforeHostQuery() {
    // Only lifts the suppression. A list that was already built stays in use, and repeated queries
    // do not announce a state change again.
    if (!m_bSuppressed) return;
    m_bSuppressed = 0;
    KelStateChanged();
}

void SDKTagConfig_1C::ResetDeviceList() {
    // Clears both flags, so the next GetChoice enumerates even if no host query came first.
    m_bListBuilt = m_bSuppressed = 0;
    KelStateChanged();
}

void SDKTagConfig_1C::AddEntry(const char* pszModel, const char* pszDevice, std::int32_t lValue) {
    // Tested before the count moves, so m_Items is never written past its end; further devices are
    // logged and left out.
    if (m_iCount >= kMaxItems) {
        LogPrintfDefault("Config_1: device list full, \"%s\" not listed\n", pszDevice);
        return;
    }
    SDKAsciiChoiceItemC& item = m_Items[m_iCount++];
    item.AssignText((std::string(pszModel) + kSeparator + pszDevice).c_str());
    item.SetValue(lValue);
    item.SetFlags(0);
}

void SDKTagConfig_1C::Enumerate(const char* pszFilter) {
    SDKDriverBaseC* d = m_pDriver;
    const SDKAttrListC caps(d->GetCapabilityTable(), KEL_MODEL_CAP_GROUP);
    d->SetEnumeratingDevices(true);
    // Clears the flag on an exception as well, so the driver cannot stay marked as enumerating.
    KelScopeExit enumerating([d] { d->SetEnumeratingDevices(false); });
    d->IterateBegin();
    const char* pszDevice = nullptr;
    const char* pszDescription = nullptr;
    while (d->IterateNext(&pszDevice, &pszDescription)) {
        if (!pszDevice) continue;
        // Matching below sets the model id. The guard puts the earlier id back after each device,
        // also when Match throws.
        const int iKeptModel = d->GetModelStringId();
        KelScopeExit keepModel([d, iKeptModel] { d->SetModelStringId(iKeptModel); });
        // The names lie one behind another, each ended by a zero, and an empty name ends the list:
        // from "A1" the step is 3 characters to the next name.
        for (const char* pszModel = d->GetModelNameList(); pszModel && *pszModel;
             pszModel += std::strlen(pszModel) + 1) {
            // The configure dialog lists all models; elsewhere a filter that is not empty must fit
            // the model name. The filter itself must not be null.
            if (!m_bInConfigureDialog && pszFilter[0] && !d->CompareModelName(pszFilter, pszModel)) continue;
            const int iMatchCount = caps.GetLong(KEL_CAP_MATCH_COUNT, 36);
            const char* pszPattern = caps.GetString(KEL_CAP_MATCH_PATTERN, "");
            const char* pszMask = caps.GetString(KEL_CAP_MATCH_MASK, "");
            // These entries are listed for each model that passed the filter without being
            // compared with the match pattern.
            if (StartsWithNoCase(pszDevice, "Network - ") || StartsWithNoCase(pszDevice, "Citrix") ||
                StartsWithNoCase(pszDevice, "none")) {
                AddEntry(pszModel, pszDevice, KEL_MODEL_CAP_GROUP);
            } else {
                // Set before Match, which is asked about the device for this model.
                d->SetModelStringId(KEL_MODEL_CAP_GROUP);
                if (d->Match(pszPattern, pszMask, iMatchCount)) AddEntry(pszModel, pszDevice, KEL_MODEL_CAP_GROUP);
            }
        }
    }
}

ChoicePtr SDKTagConfig_1C::GetChoice() {
    // While suppressed, any text is accepted, so a stored connection can be restored without its
    // device being present.
    if (m_bSuppressed) return AnyText(this, "");
    SDKDriverBaseC* d = m_pDriver;
    const bool bNoDevice = d->IsNoDevice();
    // Loading and enumerating may change the driver's no-device state; the earlier state comes
    // back on every way out.
    KelScopeExit restore([d, bNoDevice] { d->SetNoDevice(bNoDevice); });
    if (!m_bListBuilt) {
        // Done once per loaded state: a later rebuild skips the load and the timeout. The timeout
        // falls back to 1000 if the capability is absent.
        if (!d->IsDeviceLoaded()) {
            d->Load(0);
            d->SetTimeout(static_cast<std::uint32_t>(
                SDKAttrListC(d->GetCapabilityTable(), KEL_MODEL_CAP_GROUP).GetLong(KEL_CAP_OPEN_TIMEOUT, 1000)));
            d->SetDeviceLoaded(true);
        }
        // Held as a copy, so the filter stays the same while the enumeration changes the driver's
        // state.
        std::string filter = d->GetScannerIDText();
        m_iCount = 0;
        Enumerate(filter.c_str());
        // If no device fits the wanted model, a second pass lists the devices of all models.
        if (m_iCount == 0 && !filter.empty()) Enumerate("");
        // Keeps the list from being empty, since the default below is taken from m_Items[0].
        if (m_iCount == 0) {
            m_Items[0].AssignText(Translated(d, kNoDevicesFound).c_str());
            m_Items[0].SetValue(0);
            m_Items[0].SetFlags(0);
            m_iCount = 1;
        }
        // Set only after the enumeration succeeded; if it throws, the next call starts over with a
        // count of 0.
        m_bListBuilt = 1;
        // The enumeration moved the model and the device state that other choices are built from.
        KelStateChanged();
    }
    return std::make_unique<SDKChoiceListAsciiC>(m_iCount, m_Items, m_Items[0], GetChoiceManager());
}

void SDKTagConfig_1C::SetAscii(const char* pszText) {
    CheckProfileText(pszText);
    SDKTagAsciiC::SetAscii(pszText);
    const std::string text = pszText ? pszText : "";
    const std::string section = ModuleSection();
    // Choosing the placeholder empties the stored connection. Without a separator in its text the
    // function ends below and the stored model is kept.
    if (text == Translated(m_pDriver, kNoDevicesFound)) SettingsWriteString(section.c_str(), "Connection", "");
    // Model names never hold the separator; connection texts can ("Network - Scan on Floor2").
    const std::size_t p = text.find(kSeparator);
    // Text without a separator is no model and connection pair, so neither key is rewritten.
    if (p == std::string::npos) return;
    SettingsWriteString(section.c_str(), "Model", text.substr(0, p).c_str());
    // The first separator splits the text: "M1 on USB on Hub" is stored as model "M1" and
    // connection "USB on Hub".
    SettingsWriteString(section.c_str(), "Connection", text.substr(p + kSeparatorLength).c_str());
}

void SDKTagConfig_1C::SetDefaultAll() {
    // Runs at every creation: the stored choice becomes the value and the file is left as it is.
    const std::string section = ModuleSection();
    char szModel[1024], szConnection[1024];
    SettingsGetString(section.c_str(), "Model", "", szModel, sizeof szModel);
    SettingsGetString(section.c_str(), "Connection", "", szConnection, sizeof szConnection);
    // Calls the base class directly, because this class's own SetAscii would write the settings
    // again. With neither key stored the value is the separator alone.
    SDKTagAsciiC::SetAscii((std::string(szModel) + kSeparator + szConnection).c_str());
}

const char* SDKTagConfig_1C::GetChoiceTextOf(SDKChoiceBaseC& c, int iPosition, std::uint32_t) {
    char* pszBuffer = NextScratchBuffer();
    // The choice may be gone before the caller reads the text, so it is copied. The buffers
    // rotate, so a caller that needs the text for long must take its own copy.
    CopyTextBounded(pszBuffer, c.GetAscii(iPosition), 1024);
    return pszBuffer;
}

// ---- Rescan ----

bool SDKTagRescanC::IsEnabled() {
    const OSVERSIONINFOW info = QueryWindowsVersion();
    // Version 5.1 is Windows XP; there the setting is disabled with this one ASPI version.
    if (info.dwMajorVersion == 5 && info.dwMinorVersion == 1 && m_pDriver && m_pDriver->GetAspiVersion() == 0x40007)
        return false;
    // A missing NotUsingCitrix setting counts as 1, which leaves the rescan enabled.
    return LongOf(m_pDriver, "NotUsingCitrix", 1) != 0;
}

ChoicePtr SDKTagRescanC::GetChoice() {
    return MakeCatChoice(kCatRescanRange, GetChoiceManager());
}

void SDKTagRescanC::SetLong(int, std::int32_t lValue) {
    // Works as a trigger: 1 starts the rescan, other values do nothing, and no value is stored.
    if (lValue != 1 || !m_pDriver) return;
    m_pDriver->Rescan();
    // Dropped after the driver has rescanned, so the next list is built from the new state.
    if (SDKTagConfig_1C* pConfig = Config1Of(m_pDriver)) pConfig->ResetDeviceList();
}

// ---- DefaultPageSize ----

ChoicePtr SDKTagDefaultPageSizeC::GetChoice() {
    SDKDriverBaseC* d = m_pDriver;
    if (SDKTagBaseC* pConfig = d->FindTagByName("Config_1")) {
        ChoicePtr c = pConfig->GetChoice();
        // Only a real list can name the model. While Config_1 accepts free text, the model id
        // stays as it is.
        if (c && (c->GetKind() & KEL_CHOICE_KIND_LIST)) {
            std::int32_t lFlags = 0;
            const std::int32_t lFound = c->FindAscii(pConfig->GetAscii(), &lFlags);
            // An entry that is not in the list falls back to model id 0.
            d->SetModelStringId(lFound < 0 ? 0 : lFound);
        }
    }
    // Per driver, so that a second driver of the process builds its own list.
    if (d->GetModelStringId() != m_iListModel) {
        m_iListModel = d->GetModelStringId();
        d->GetPageSizeList();
    }
    SDKPageSizeDataC& sizes = d->PageSizes();
    char szText[129];
    // A stored page size replaces the default; without one the entry keeps the text it has. The
    // buffer holds 128 characters and the ending zero.
    SettingsGetString(ModuleSection().c_str(), "DefaultPageSize", sizes.defaultEntry.GetText(), szText,
                      sizeof szText);
    sizes.defaultEntry.AssignText(szText);
    return std::make_unique<SDKChoiceListAsciiC>(static_cast<int>(sizes.entries.size()), sizes.entries.data(),
                                                 sizes.defaultEntry, GetChoiceManager());
}

void SDKTagDefaultPageSizeC::SetAscii(const char* pszText) {
    CheckProfileText(pszText);
    SDKTagAsciiC::SetAscii(pszText);
    // An id of -1 means no model was determined yet; the value is then set but not saved.
    if (m_pDriver && m_pDriver->GetModelStringId() != -1)
        SettingsWriteString(ModuleSection().c_str(), "DefaultPageSize", pszText ? pszText : "");
}

// ---- network configuration lists ----

template <int kId>
void SDKNetworkConfigListC<kId>::AddItem(const char* pszText, std::int32_t lValue) {
    // Tested before the count moves, so the fixed array is never overrun; an item too many is
    // logged and dropped.
    if (m_iCount >= kMaxItems) {
        LogPrintfDefault("%s: more than %d items, \"%s\" dropped\n", this->GetName(), kMaxItems, pszText);
        return;
    }
    SDKAsciiChoiceItemC& item = m_Items[m_iCount++];
    item.AssignText(pszText);
    item.SetValue(lValue);
    item.SetFlags(0);
}

template <int kId>
ChoicePtr SDKNetworkConfigListC<kId>::ListChoice(const char* pszNoItem) {
    // Gives an empty list one placeholder, because the default is m_Items[0]. The placeholder
    // becomes a counted item, so the next build has to start with ClearItems.
    if (m_iCount == 0) AddItem(pszNoItem, 0);
    return std::make_unique<SDKChoiceListAsciiC>(m_iCount, m_Items, m_Items[0], this->GetChoiceManager());
}

ChoicePtr SDKTagNetworkNetworkConfigC::GetChoice() {
    ClearItems();
    const std::string section = ModuleSection();
    char szConnection[1024], szUser[1024];
    // Entries are numbered from 1 and the first failed read ends the loop. A blank entry is
    // skipped but keeps its number, so with entry 2 blank the item of entry 3 still has the value
    // 3.
    for (long n = 1; netconfig::ReadNetworkConnection(n, section.c_str(), szConnection, szUser) == 0; ++n)
        if (szConnection[0]) AddItem(szConnection, static_cast<std::int32_t>(n));
    return ListChoice("");
}

namespace {
// Config_1's device texts. Enumerating costs tens of milliseconds and these lists are read many times a
// second by a settings screen, so they share Config_1's list, which a start, the configure dialog and
// Rescan enumerate again.
template <class Visit>
void ForEachLocalDevice(SDKDriverBaseC* pDriver, Visit visit) {
    SDKTagConfig_1C* pConfig = Config1Of(pDriver);
    if (!pConfig) return;
    // Has to come first: while Config_1 is suppressed it returns free text instead of a list, and
    // no device would be visited.
    pConfig->BeforeHostQuery();
    ChoicePtr c = pConfig->GetChoice();
    if (!c || !(c->GetKind() & KEL_CHOICE_KIND_LIST)) return;
    for (int i = 0; i < c->GetCount(); ++i) {
        const char* pszText = c->GetAscii(i);
        // Network and Citrix entries are left out, as they are not attached to this computer.
        // Config_1's placeholder passes this test and is visited too.
        if (!IsRemoteText(pszText)) visit(pszText);
    }
}
} // namespace

ChoicePtr SDKTagNetworkLocalConfigC::GetChoice() {
    ClearItems();
    ForEachLocalDevice(m_pDriver, [&](const char* pszText) { AddItem(pszText, 0); });
    return ListChoice(kNone);
}

ChoicePtr SDKTagNetworkSharedConfigC::GetChoice() {
    ClearItems();
    const netconfig::NetworkSetup setup(netconfig::WindowsAnswersOf(IsVistaOrLater2(), IsWow64()));
    char szFolder[netconfig::PATH_BUFFER] = "";
    setup.GetNetworkSetupFolder(szFolder);
    // The name holds from the computer's start; asking costs registry reads on every build of the list.
    static const std::string s_Computer = [] {
        char szComputer[MAX_COMPUTERNAME_LENGTH + 1] = "";
        // The call takes the size of the buffer including the ending zero; if it fails, the name
        // is left empty.
        DWORD cchComputer = sizeof szComputer;
        if (!GetComputerNameA(szComputer, &cchComputer)) szComputer[0] = '\0';
        return std::string(szComputer);
    }();
    const char* szComputer = s_Computer.c_str();
    const std::string sharedAs = Translated(m_pDriver, " (shared as ");
    ForEachLocalDevice(m_pDriver, [&](const char* pszDevice) {
        char szShare[1024];
        // The numbered shares are read again for each local device, up to the first failed read. A
        // blank share name is skipped without ending the loop.
        for (long n = 1; setup.ReadSharedScanner(n, szShare) == 0; ++n) {
            if (!szShare[0]) continue;
            const std::string file = std::string(szFolder) + "\\" + szShare + "\\" + netconfig::SCANNER_FILE;
            char szModel[1024], szConnection[1024];
            ProfileGetString(netconfig::SECTION_SETTINGS, netconfig::KEY_MODEL, "", szModel, sizeof szModel,
                             file.c_str());
            ProfileGetString(netconfig::SECTION_SETTINGS, netconfig::KEY_CONNECTION, "", szConnection,
                             sizeof szConnection, file.c_str());
            const std::string joined = std::string(szModel) + kSeparator + szConnection;
            // The share's file is joined in the same form as a Config_1 entry, so the two can be
            // compared directly, ignoring case. A device shared under two names gives two items.
            if (lstrcmpiA(joined.c_str(), pszDevice) == 0)
                AddItem(SharedScannerText(joined.c_str(), sharedAs.c_str(), szComputer, szShare).c_str(), 0);
        }
    });
    return ListChoice(kNone);
}

// ---- selection switches ----

template <int kId>
ChoicePtr SDKNetworkSelectedC<kId>::GetChoice() {
    return MakeCatChoice(kCatOffOnList, this->GetChoiceManager());
}

namespace {
const char* TextOf(SDKTagBaseC* pTag) { return pTag ? pTag->GetAscii() : ""; }
} // namespace

bool SDKTagNetworkNetworkSelectedC::IsEnabled() {
    // The list uses an empty item when no connection is stored, so an empty text disables the
    // switch as "None" does.
    const char* t = TextOf(RefsOf(m_pDriver).pNetworkNetworkConfig);
    return t[0] && lstrcmpiA(t, kNone) != 0;
}

bool SDKTagNetworkLocalSelectedC::IsEnabled() {
    // Copied, since the translations below run before the last comparison. Both placeholders count
    // as no device, because Config_1's own one can come through the device visit into this list.
    const std::string t = TextOf(RefsOf(m_pDriver).pNetworkLocalConfig);
    return !t.empty() && lstrcmpiA(t.c_str(), Translated(m_pDriver, kNone).c_str()) != 0 &&
           lstrcmpiA(t.c_str(), Translated(m_pDriver, kNoDevicesFound).c_str()) != 0;
}

bool SDKTagNetworkSharedSelectedC::IsEnabled() {
    const char* t = TextOf(RefsOf(m_pDriver).pNetworkSharedConfig);
    return t[0] && lstrcmpiA(t, kNone) != 0;
}

// ---- add-a-network-scanner fields ----

ChoicePtr SDKTagNetworkAddServerTypeC::GetChoice() {
    return MakeCatChoice(kCatOffOnList, GetChoiceManager());
}

namespace {
// Any server type but 0 selects by address; a missing server type counts as 0, by name.
bool ByAddress(SDKDriverBaseC* pDriver) { return LongOf(RefsOf(pDriver).pNetworkAddServerType, 0) != 0; }
} // namespace

template <int kId, bool bByAddress>
bool SDKNetworkAddTextC<kId, bByAddress>::IsEnabled() {
    // Worked out from the server type, a checked read of its own.
    return m_KeptEnabled.Get(*this, [this] { return ByAddress(this->m_pDriver) == bByAddress; });
}

template <int kId, bool bByAddress>
ChoicePtr SDKNetworkAddTextC<kId, bByAddress>::GetChoice() {
    return AnyText(this, m_pszDefault);
}

// Follows the server type like the address fields, so the port is closed while the server is given
// by name.
bool SDKTagNetworkAddServerPortC::IsEnabled() { return ByAddress(m_pDriver); }

ChoicePtr SDKTagNetworkAddServerPortC::GetChoice() {
    return MakeCatChoice(kCatNetworkAddServerPortRange, GetChoiceManager());
}

ChoicePtr SDKTagNetworkAddShareNameC::GetChoice() { return AnyText(this, ""); }
ChoicePtr SDKTagNetworkAddUserNameC::GetChoice() { return AnyText(this, ""); }

ChoicePtr SDKTagNetworkAddTimeoutC::GetChoice() {
    return MakeCatChoice(kCatNetworkAddTimeoutRange, GetChoiceManager());
}

// ---- switches ----

bool SDKTagNetworkDisableNetworkingC::IsEnabled() { return m_pDriver && m_pDriver->GetNetworkingLock() == 0; }

ChoicePtr SDKTagNetworkDisableNetworkingC::GetChoice() {
    const std::int32_t lLock = m_pDriver ? m_pDriver->GetNetworkingLock() : 0;
    // A locked switch offers only the value it is locked at.
    if (lLock == 0) return MakeCatChoice(kCatOffOnList, GetChoiceManager());
    // Lock 1 holds the switch at 0, and any other value except 0 holds it at 1. GetDisabledValue
    // has to agree with this.
    if (lLock == 1) return MakeCatChoice(kCatOffOnlyList, GetChoiceManager());
    return MakeCatChoice(kCatOnOnlyList, GetChoiceManager());
}

std::int32_t SDKTagNetworkDisableNetworkingC::GetDisabledValue() {
    // Lock 1 gives 0 and everything else gives 1, including the case without a driver, in which
    // the switch is disabled too.
    return (m_pDriver ? m_pDriver->GetNetworkingLock() : 0) == 1 ? 0 : 1;
}

bool SDKTagNetworkDisableNetworkingDialogC::IsEnabled() {
    // Open only while networking is not disabled; a missing switch counts as 0.
    return LongOf(RefsOf(m_pDriver).pNetworkDisableNetworking, 0) == 0;
}

ChoicePtr SDKTagNetworkDisableNetworkingDialogC::GetChoice() {
    return MakeCatChoice(kCatOffOnlyList, GetChoiceManager());
}

ChoicePtr SDKTagSupportsCitrixC::GetChoice() {
    return MakeCatChoice(kCatOnOnlyList, GetChoiceManager());
}

bool SDKTagNotUsingCitrixC::IsEnabled() {
    SDKTagBaseC* pSupports = m_pDriver ? m_pDriver->FindTagById(g_Catalogue[CAT_SupportsCitrix].wNumber) : nullptr;
    // Disabled only if Citrix support exists, is on and a Citrix session is running. The session
    // is asked last, so it is not queried when support is missing or off.
    return !(pSupports && pSupports->GetLong(0) != 0 && citrix::IsCitrixSession());
}

// Offers a single value, the same one the setting reports when it is disabled.
ChoicePtr SDKTagNotUsingCitrixC::GetChoice() { return std::make_unique<SDKChoiceOneLongC>(GetDisabledValue()); }

// The template bodies are visible only in this source, so a setting with a new id or flag needs
// its own line here to link.
template class SDKNetworkConfigListC<CAT_NetworkNetworkConfig>;
template class SDKNetworkConfigListC<CAT_NetworkLocalConfig>;
template class SDKNetworkConfigListC<CAT_NetworkSharedConfig>;
template class SDKNetworkSelectedC<CAT_NetworkNetworkSelected>;
template class SDKNetworkSelectedC<CAT_NetworkLocalSelected>;
template class SDKNetworkSelectedC<CAT_NetworkSharedSelected>;
template class SDKNetworkAddTextC<CAT_NetworkAddServerName, false>;
template class SDKNetworkAddTextC<CAT_NetworkAddServerIP, true>;
template class SDKNetworkAddTextC<CAT_NetworkIPText, true>;
template class SDKNetworkAddTextC<CAT_NetworkPortNumberText, true>;
