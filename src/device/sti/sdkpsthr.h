// SCSI pass-through over Windows Still Image, falling back to ASPI for every other name. The scanner's
// Still Image driver takes a command block and its data in a vendor escape and answers a status word.
#pragma once

#include <memory>
#include <string>

#include "device/aspi/sdkscsi.h"
#include "device/sti/stiio.h"

inline constexpr const char* STI_LOCK_FAILED = "Lock failed!  Returning error.\n";

// Status words that count as success.
enum StiStatus : std::uint32_t {
    STI_STATUS_PENDING = 0,
    STI_STATUS_GOOD = 1,
    STI_STATUS_ABORTED = 2,
    STI_STATUS_FAILED = 4, // set after the sense of a failed command was read
    STI_STATUS_INVALID = 128,
    STI_STATUS_BAD_ADAPTER = 129,
    STI_STATUS_NO_DEVICE = 130,
};
constexpr bool StiStatusSucceeds(std::uint32_t dwStatus) {
    return dwStatus == 1 || dwStatus == 3 || dwStatus == 224 || dwStatus == 228 || dwStatus == 230;
}

class SDKSTIPassthroughC : public virtual SDKScsiC {
public:
    explicit SDKSTIPassthroughC(int iPackingType = STI_PACKING_INLINE);
    ~SDKSTIPassthroughC() override;

    // Which Still Image devices a driver serves is the final driver's decision.
    bool AcceptStiDevice(const void* pStiDeviceEntry) override = 0;

    virtual void ExecuteCdbAuto(const std::uint8_t* pCdb, void* pData, std::uint32_t cbData,
                                std::uint32_t dwDirection);
    virtual void ExecuteCdb(const std::uint8_t* pCdb, std::uint32_t cbCdb, void* pData, std::uint32_t cbData,
                            std::uint32_t dwDirection);

    void Load(std::uint32_t dwFlags) override;
    void Unload() override;
    void Open(const char* pszName) override;
    void Close() override;
    void IterateBegin() override;
    bool IterateNext(const char** ppszName, const char** ppszDescription) override;
    bool Match(const char* pszExpectedHex, const char* pszMaskHex, int iLength) override;
    std::int32_t ReadRaw(void* pBuffer, std::uint32_t cbLength) override;
    void WriteRaw(const void* pBuffer, std::uint32_t cbLength) override;
    std::int32_t CheckResult(std::int32_t iCode, void* pStatus) override;
    void LockDevice() override;
    void UnlockDevice() override;

    // The command primitives; on the ASPI path those of the ASPI transport.
    void ExecuteCommand(const SDKCdbCommandC& command);
    void ReadData(const SDKCdbCommandC& command, SDKCdbCommandC& data, std::uint32_t cbLength);
    void ReadDataToBuffer(const SDKCdbCommandC& command, void* pBuffer, std::uint32_t cbLength);
    void ReadDataToMsg(const SDKCdbCommandC& command, SDKMsgDataBaseC& message, std::uint32_t cbLength);
    void ReadCdb(const std::uint8_t* pCdb, void* pBuffer, std::uint32_t cbLength);
    void WriteDataRecord(const SDKCdbCommandC& command, const SDKCdbCommandC& data, std::uint32_t cbLength);
    void WriteData(const SDKCdbCommandC& command, const void* pBuffer, std::uint32_t cbLength);
    void WriteCdb(const std::uint8_t* pCdb, const void* pBuffer, std::uint32_t cbLength);

    void GetSense(SDKCdbCommandC& record);
    void SetSenseLength(std::uint8_t ucLength);
    void SelectStiDevice(const std::wstring& internalName);

    // Where the device list gets the platform's interface; the default loads STI.DLL.
    void SetStiFactory(std::shared_ptr<StiFactoryC> factory) { m_factory = std::move(factory); }
    bool IsAspiPath() const { return m_bAspiPath; }
    ScsiIoTypeSTI* GetDeviceList() const { return m_pList.get(); }
    std::uint32_t GetStatusWord() const { return m_status.dwStatus; }
    const std::uint8_t* GetStiInquiry() const { return m_inquiry; }

private:
    ScsiIoTypeSTI& DeviceList();
    void DeleteDeviceList() { m_pList.reset(); }
    bool ProbeEnumeration() const;
    bool Probe(const std::string& name);
    void StiInquiry(std::uint32_t cbLength);

    std::shared_ptr<StiFactoryC> m_factory;
    std::unique_ptr<ScsiIoTypeSTI> m_pList;
    bool m_bAspiPath = false;
    const int m_iPackingType;
    std::uint32_t m_dwLoadFlags = 0;
    bool m_bLoading = false;
    DWORD m_dwLockTimeoutMs = STI_DEFAULT_LOCK_TIMEOUT_MS;
    StiEscapeRequest m_request = {};
    StiStatusBlock m_status = {};
    std::uint8_t m_inquiry[scsicdb::kInquiryDataSize] = {};
    std::uint32_t m_dwInquirySize = 0;
    std::size_t m_iIndex = 0;
    bool m_bCheckShiftCtrl = false;
    bool m_bFound = false;
    bool m_bAspiStarted = false;
    bool m_bAspiDone = false;
    bool m_bProbing = false;
    bool m_bBusy = false;
    std::string m_name;
};
