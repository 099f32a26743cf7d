// The driver object of this model: the toolkit's driver and device bases, the model's settings and its
// overrides, and the engine's event handler.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/model.h"
#include "model/sdkbase.h"
#include "model/spewscan.h"
#include "engine/kelevent.h"
#include "engine/kelscanner.h"
#include "engine/scanwindow.h"

class SpewDialogHostC;
class KelDriverUi;

class sdkspewC : public SDKBaseC, public KelInterfaceEventHandler {
public:
    sdkspewC();
    ~sdkspewC() override;

    KelResult HandleMessage(HandleBlock* pBlock, std::uint32_t dwMessage, KelWord lParam1,
                            KelWord lParam2) override;
    std::int32_t ErrorText(std::int32_t iCode, char* pszText) override;
    bool AcceptStiDevice(const void* pStiDeviceEntry) override;
    // ---- Connection selection: the driver is its own device ----
    // "None", a remote name ("Network - ", "Citrix") or the name of an engine connection.
    void Open(const char* pszName) override;
    void Close() override;
    // The model lists configured network scanners, then the engine's available connections.
    void IterateBegin() override;
    bool IterateNext(const char** ppszName, const char** ppszDescription) override;
    bool Match(const char* pszExpectedHex, const char* pszMaskHex, int iLength) override;
    // Probes every engine connection again before the device layer rescans.
    void Rescan() override;
    // Selects the engine connection of that name and opens it; -4432 when that fails.
    void SelectConnection(const char* pszName);
    void OnEvent(int iArgument) override;

    // ---- The command translator: the model's vendor command records answered by the engine ----
    void ExecuteCorvoCommand(const std::uint8_t* pCdb, std::uint32_t cbCdb, void* pData, std::uint32_t cbData,
                             std::uint32_t dwDirection);
    // Every command primitive of the pass-through transport ends in the translator.
    void ExecuteCdb(const std::uint8_t* pCdb, std::uint32_t cbCdb, void* pData, std::uint32_t cbData,
                    std::uint32_t dwDirection) override {
        ExecuteCorvoCommand(pCdb, cbCdb, pData, cbData, dwDirection);
    }
    void NewDriver() override;
    void StartDriver() override;
    SDKAttrPairC* GetCapabilityTable() override { return m_CapabilityTable.data(); }
    // The engine's capabilities into the choice objects and the capability table, then the driver's refresh.
    void RefreshCapabilities() override;
    void FillEngineCapabilities();
    void LoadFilters() override;

    // The model's device features: bit 0 flatbed, 0x02 feeder, 0x08 duplex, 0x10 unit 1.
    struct DeviceFeaturesC {
        std::uint32_t dwFlags = 0;
        std::uint8_t reserved[24] = {};
    };
    static_assert(sizeof(DeviceFeaturesC) == 28);
    DeviceFeaturesC& DeviceFeatures() { return m_DeviceFeatures; }
    const DeviceFeaturesC& DeviceFeatures() const { return m_DeviceFeatures; }
    // The engine connections, and the one selected; empty while none is selected.
    SpewManager& InterfaceManager() { return m_InterfaceManager; }
    std::shared_ptr<CKelScannerInterface>& SelectedInterface() { return m_pSelectedInterface; }

    // ---- The scan window (its map: model/spewwindow.h) and the engine's choices ----
    // False when a setting refused its read (the field keeps what it held).
    bool BuildScanWindow(ScanWindow& window);
    void ApplyScanWindow(const ScanWindow& window, std::int32_t& lErr);
    void ReadScanWindowFromEngine(ScanWindow& window, std::int32_t& lErr);
    // GetWindow: the delivered side's fields; -4408 when the engine does not give one.
    void ReadDeliveredWindow(ScanWindow& window, CKelScannerInterface& engine, std::int32_t& lErr);
    void GetEngineLong(std::int32_t& lField, std::int32_t lTagId, std::int32_t lSecondaryId,
                       std::int32_t& lErr);
    // The start's step: the device flags that the engine's scan types give.
    void ApplyEngineDeviceFlags();
    // The engine's choices for a tag that has an engine-choice object, into the caller's array of
    // iCapacity entries (filled when iCount is 0); the tag's own choice without a selected connection.
    ChoicePtr GetEngineChoiceLong(std::int32_t* plValues, int iCapacity, int& iCount, SDKTagLongC* pTag);
    ChoicePtr GetEngineChoiceRat(SDKRatC* pValues, int iCapacity, int& iCount, SDKTagRatC* pTag);
    ChoicePtr GetEngineChoiceRatRange(SDKRatC* pValues, int iCapacity, int& iCount, SDKTagRatC* pTag,
                                      bool bBounded, const SDKRatC& rLow, const SDKRatC& rHigh);
    KelTag* FindEngineChoice(std::int32_t lTagId);
    KelTag* FindEngineSecondaryChoice(std::int32_t lSecondaryId);
    // The scan window as the last batch start built it or the engine last reported it.
    const ScanWindow& GetScanWindow() const { return m_ScanWindow; }

#include "model/spewtags.inc"


    // What the scan settings read of the engine; none of it until the engine has delivered it.
    struct EngineScanValuesC {
        // The flatbed's size in whole inches; 0/1 until read.
        SDKRatC rFlatbedWidth, rFlatbedLength;
        // The longest document of a normal scan and of a long-document scan, once delivered.
        bool bScanHeights = false;
        SDKRatC rScanHeight, rLongScanHeight;
    };
    EngineScanValuesC& EngineScanValues() { return m_EngineScanValues; }
    // The page sizes that fit the scanner, refiltered by PageSize's choices; filled at every start.
    PageSizeFilterC& PageSizeFilter() { return m_PageSizeFilter; }
    // The engine's resolutions for XResolution, with its current one; false without an engine connection.
    virtual bool GetEngineResolutions(std::vector<SDKRatC>& values, SDKRatC& rCurrent);

    // ---- Scan hooks ----
    void ScanBatchStart(std::uint32_t dwFlags) override;
    bool ScanPageLoaded(std::uint32_t dwFlags) override;
    void ScanCancel(std::uint32_t dwFlags) override;
    void StopDeviceScan() override;
    void ScanReadData(SDKMsgDataBaseC** ppMsg, std::uint32_t dwFlags) override;
    // The page's image-description tags, from the engine's window of the delivered side.
    void PostPageTags();
    bool FilterPagesMayBeDeleted() override { return m_bEngineDeletesBlanks.load(std::memory_order_acquire); }

protected:
    // The model's capability table; a derived driver may adjust its rows before the start.
    std::vector<SDKAttrPairC> m_CapabilityTable = MakeModelCapabilityTable();

private:
    // The engine's last error, until a command result reports it; the state the last read left.
    std::int32_t m_lLastEngineError = 0;
    std::uint16_t m_wReadBytes = 0;
    std::uint16_t m_wReadEndOfPage = 0;
    std::uint16_t m_wReadPageDeleted = 0;
    DeviceFeaturesC m_DeviceFeatures;
    SpewManager m_InterfaceManager;
    std::shared_ptr<CKelScannerInterface> m_pSelectedInterface;
    ScanWindow m_ScanWindow = {};
    std::unordered_map<std::int32_t, std::unique_ptr<KelTag>> m_EngineChoices;
    std::unordered_map<std::int32_t, std::unique_ptr<KelTag>> m_EngineSecondaryChoices;
    // The maximum length text that the capability table points at.
    char m_szMaxLengthText[32] = {};
    // The page sizes that fit the scanner, refiltered by PageSize's choices; filled at every start.
    PageSizeFilterC m_PageSizeFilter;
    EngineScanValuesC m_EngineScanValues;

    // The batch start's last scan window, and what it was built from: the settings' generations, the
    // window count and the record as it stood before (a build leaves some fields as they are). A batch
    // start of unchanged settings takes it instead of reading every setting again.
    struct KeptScanWindowC {
        bool bValid = false;
        bool bTwoWindows = false;
        std::uint32_t uState = 0, uScanValues = 0;
        ScanWindow before{}, after{};
    };
    KeptScanWindowC m_KeptScanWindow;
    void BuildBatchScanWindow();

    // Whether the last window sent to the engine asked it to delete blank pages; until then, as if it did.
    std::atomic<bool> m_bEngineDeletesBlanks{true};

    // The device name the engine searches for, and the address of a connection.
    std::string EngineDeviceName();
    std::string EngineAddress(const std::string& connection);
    // The engine connections to list, in the manager's order.
    std::vector<std::string> AvailableConnections();

    std::vector<std::string> m_AvailableNames;
    int m_iListPhase = 2; // 0 network names, 1 connection names, 2 done
    std::size_t m_iListIndex = 0;
    std::string m_ListName;

    // The settings dialogs of messages 288 and 291: the engine's own dialog between the scan window's
    // push and read-back.
    void RunEngineSettingsDialog(KelWord lParam1);

    // The driver's dialogs; last, so that they go first, while every setting they show still exists.
    std::unique_ptr<SpewDialogHostC> m_pDialogHost;
    std::unique_ptr<KelDriverUi> m_pDriverUi;
};

inline sdkspewC* SpewDriverOf(SDKDriverBaseC* pDriver) { return static_cast<sdkspewC*>(pDriver); }

// The driver object the module creates for a host; -4500 when it cannot be built.
SDKDriverBaseC* CreateDriverObject();
