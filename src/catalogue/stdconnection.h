// The toolkit's standard classes of the device-selection, connection, network and Citrix settings.
#pragma once

#include <string>

#include "catalogue/catlayers.h"
#include "core/devicelist.h"
#include "device/remote/sdknetdev.h"

class SDKTagConfigurationsC : public SDKCatalogueTagC<SDKTagAsciiC, CAT_Configurations> {
public:
    ChoicePtr GetChoice() override;
};

// The device picker: "<model> on <device>" for every model of the module and every reachable device.
class SDKTagConfig_1C : public SDKCatalogueTagC<SDKTagAsciiC, CAT_Config_1>, public KelDeviceListI {
public:
    // Sizes m_Items at compile time, so m_iCount must be checked against it before an entry is
    // written.
    static constexpr int kMaxItems = 50;

    void Initialize() override;
    ChoicePtr GetChoice() override;
    void SetAscii(const char* pszText) override;
    void SetDefaultAll() override;
    const char* GetChoiceTextOf(SDKChoiceBaseC& c, int iPosition, std::uint32_t dwMask) override;
    void BeforeHostQuery() override;
    // Writing 0 to the device-list word makes the next GetChoice enumerate again.
    void ResetDeviceList() override;
    // Stores the flag and nothing else: a device list that is already built is not thrown away
    // here, ResetDeviceList does that.
    void SetInConfigureDialog(bool bOn) override { m_bInConfigureDialog = bOn ? 1 : 0; }
    bool IsInConfigureDialog() const override { return m_bInConfigureDialog != 0; }

private:
    void Enumerate(const char* pszFilter);
    void AddEntry(const char* pszModel, const char* pszDevice, std::int32_t lValue);

    int m_iCount = 0;
    SDKAsciiChoiceItemC m_Items[kMaxItems];
    std::uint8_t m_bListBuilt = 0;
    std::uint8_t m_bSuppressed = 0;
    std::uint8_t m_bInConfigureDialog = 0;
};

// Adds nothing to the base: the id given as template argument is what makes it this setting.
class SDKTagScannerIDC : public SDKCatalogueTagC<SDKTagAsciiC, CAT_ScannerID> {};

class SDKTagRescanC : public SDKCatalogueTagC<SDKTagLongC, CAT_Rescan> {
public:
    bool IsEnabled() override;
    ChoicePtr GetChoice() override;
    void SetLong(int iElement, std::int32_t lValue) override;
    // A constant, so the disabled value does not depend on what was stored before.
    std::int32_t GetDisabledValue() override { return 0; }
};

// The page sizes belong to a model, so a list built for one model does not serve the next;
// m_iListModel records which one the list was built for.
class SDKTagDefaultPageSizeC : public SDKCatalogueTagC<SDKTagAsciiC, CAT_DefaultPageSize> {
public:
    ChoicePtr GetChoice() override;
    void SetAscii(const char* pszText) override;

private:
    // The model whose page sizes the driver's list holds; -2 before the first build.
    int m_iListModel = -2;
};

// Values handed over by number; the value-kind base's choices.
class SDKTagNetworkSocketHandleC : public SDKCatalogueTagC<SDKTagLongC, CAT_NetworkSocketHandle> {};
class SDKTagNetworkSocketTimeoutC : public SDKCatalogueTagC<SDKTagLongC, CAT_NetworkSocketTimeout> {};
class SDKTagNetworkConnectionInfoC : public SDKCatalogueTagC<SDKTagAsciiC, CAT_NetworkConnectionInfo> {};
class SDKTagNetworkYieldProcC : public SDKCatalogueTagC<SDKTagLongC, CAT_NetworkYieldProc> {};
class SDKTagNetworkYieldProcParamC : public SDKCatalogueTagC<SDKTagLongC, CAT_NetworkYieldProcParam> {};

// A configuration list: rebuilt on every GetChoice; at most 25 items, the surplus is dropped and logged.
template <int kId>
class SDKNetworkConfigListC : public SDKCatalogueTagC<SDKTagAsciiC, kId> {
public:
    // Sizes the array inside the object, so raising it enlarges all three configuration lists
    // below.
    static constexpr int kMaxItems = 25;

protected:
    // Resets the count alone. The old items stay in the array with their texts, so nothing may
    // read at or beyond m_iCount.
    void ClearItems() { m_iCount = 0; }
    void AddItem(const char* pszText, std::int32_t lValue);
    ChoicePtr ListChoice(const char* pszNoItem);

    int m_iCount = 0;
    // Held by value in a fixed array: the items keep their addresses across a rebuild while their
    // contents change.
    SDKAsciiChoiceItemC m_Items[kMaxItems];
};

// Keeps the inherited SetDefaultOne, unlike the local and shared lists, which replace it with an
// empty one.
class SDKTagNetworkNetworkConfigC : public SDKNetworkConfigListC<CAT_NetworkNetworkConfig> {
public:
    ChoicePtr GetChoice() override;
};
class SDKTagNetworkLocalConfigC : public SDKNetworkConfigListC<CAT_NetworkLocalConfig> {
public:
    ChoicePtr GetChoice() override;
    // Does nothing, so asking for the default through this call leaves the selection as it is. The
    // shared list does the same.
    void SetDefaultOne() override {}
};
class SDKTagNetworkSharedConfigC : public SDKNetworkConfigListC<CAT_NetworkSharedConfig> {
public:
    ChoicePtr GetChoice() override;
    void SetDefaultOne() override {}
};

// The selection switches: 0 or 1, enabled while their list names something.
template <int kId>
class SDKNetworkSelectedC : public SDKCatalogueTagC<SDKTagLongC, kId> {
public:
    // One body serves the three switches below; they differ in their id and in the IsEnabled each
    // one adds.
    ChoicePtr GetChoice() override;
};
class SDKTagNetworkNetworkSelectedC : public SDKNetworkSelectedC<CAT_NetworkNetworkSelected> {
public:
    bool IsEnabled() override;
};
class SDKTagNetworkLocalSelectedC : public SDKNetworkSelectedC<CAT_NetworkLocalSelected> {
public:
    bool IsEnabled() override;
};
class SDKTagNetworkSharedSelectedC : public SDKNetworkSelectedC<CAT_NetworkSharedSelected> {
public:
    bool IsEnabled() override;
};

// The fields of the add-a-network-scanner dialog; server type 0 names the scanner, 1 gives its address.
class SDKTagNetworkAddServerTypeC : public SDKCatalogueTagC<SDKTagLongC, CAT_NetworkAddServerType> {
public:
    ChoicePtr GetChoice() override;
};

// One body for the scanner's name, its address and the two labels. kId picks the setting and
// bByAddress the server type the field belongs to: false for type 0 (by name), true for type 1 (by
// address).
template <int kId, bool bByAddress>
class SDKNetworkAddTextC : public SDKCatalogueTagC<SDKTagAsciiC, kId> {
public:
    // Keeps the pointer, not a copy, so the text must outlive the object. The callers below pass
    // string literals or leave the default, which is a literal too; a temporary string's c_str()
    // would dangle.
    explicit SDKNetworkAddTextC(const char* pszDefault = "") : m_pszDefault(pszDefault) {}
    bool IsEnabled() override;
    ChoicePtr GetChoice() override;
    // Gives back the text from the constructor, so a disabled label still yields its caption.
    const char* GetDisabledValue() override { return m_pszDefault; }

private:
    const char* m_pszDefault;
    SDKKeptValueC<bool> m_KeptEnabled;
};

// The & marks the access key in Windows dialog text: A in this label, P in the port label. The
// label classes below hand these texts to their base as the disabled value.
inline constexpr const char* KEL_TEXT_IP_LABEL = "IP &Address (A.B.C.D Format):";
inline constexpr const char* KEL_TEXT_PORT_LABEL = "&Port Number:";
// Taken from the catalogue's port range, so a change of the default there carries over here.
inline constexpr std::int32_t KEL_DEFAULT_NETWORK_PORT = kCatNetworkAddServerPortRange.lDefault;

class SDKTagNetworkAddServerNameC : public SDKNetworkAddTextC<CAT_NetworkAddServerName, false> {};
class SDKTagNetworkAddServerIPC : public SDKNetworkAddTextC<CAT_NetworkAddServerIP, true> {};
class SDKTagNetworkIPTextC : public SDKNetworkAddTextC<CAT_NetworkIPText, true> {
public:
    // The base can be named without its template arguments because this class is not a template
    // itself.
    SDKTagNetworkIPTextC() : SDKNetworkAddTextC(KEL_TEXT_IP_LABEL) {}
};
class SDKTagNetworkPortNumberTextC : public SDKNetworkAddTextC<CAT_NetworkPortNumberText, true> {
public:
    SDKTagNetworkPortNumberTextC() : SDKNetworkAddTextC(KEL_TEXT_PORT_LABEL) {}
};

class SDKTagNetworkAddServerPortC : public SDKCatalogueTagC<SDKTagLongC, CAT_NetworkAddServerPort> {
public:
    bool IsEnabled() override;
    ChoicePtr GetChoice() override;
    // Gives 0 and not KEL_DEFAULT_NETWORK_PORT when the port does not apply.
    std::int32_t GetDisabledValue() override { return 0; }
};
class SDKTagNetworkAddShareNameC : public SDKCatalogueTagC<SDKTagAsciiC, CAT_NetworkAddShareName> {
public:
    ChoicePtr GetChoice() override;
};
class SDKTagNetworkAddUserNameC : public SDKCatalogueTagC<SDKTagAsciiC, CAT_NetworkAddUserName> {
public:
    ChoicePtr GetChoice() override;
};
class SDKTagNetworkAddTimeoutC : public SDKCatalogueTagC<SDKTagLongC, CAT_NetworkAddTimeout> {
public:
    ChoicePtr GetChoice() override;
};

class SDKTagNetworkDisableNetworkingC : public SDKCatalogueTagC<SDKTagLongC, CAT_NetworkDisableNetworking> {
public:
    bool IsEnabled() override;
    ChoicePtr GetChoice() override;
    std::int32_t GetDisabledValue() override;
};
// Has its own IsEnabled but inherits GetDisabledValue, where SDKTagNetworkDisableNetworkingC
// overrides both; the two settings can therefore differ while disabled.
class SDKTagNetworkDisableNetworkingDialogC
    : public SDKCatalogueTagC<SDKTagLongC, CAT_NetworkDisableNetworkingDialog> {
public:
    bool IsEnabled() override;
    ChoicePtr GetChoice() override;
};
class SDKTagSupportsCitrixC : public SDKCatalogueTagC<SDKTagLongC, CAT_SupportsCitrix> {
public:
    ChoicePtr GetChoice() override;
};
class SDKTagNotUsingCitrixC : public SDKCatalogueTagC<SDKTagLongC, CAT_NotUsingCitrix> {
public:
    bool IsEnabled() override;
    ChoicePtr GetChoice() override;
    // Asks IsEnabled again, so a caller that reads this on an enabled setting gets 1 and one that
    // reads it on a disabled setting gets 0.
    std::int32_t GetDisabledValue() override { return IsEnabled() ? 1 : 0; }
};

// The item of a local device shared as \\computer\share, with the translated " (shared as " between.
std::string SharedScannerText(const char* pszDevice, const char* pszSharedAs, const char* pszComputer,
                              const char* pszShare);
