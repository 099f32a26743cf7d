// SCSI over ASPI: the first transport on the device base. It loads the ASPI layer, finds the host
// adapters, names devices by adapter, target and LUN, and runs command blocks with a time-out.
#pragma once

#include <cstdint>
#include <string>

#include "base/winkit.h"
#include "device/aspi/aspi32.h"
#include "device/scsicdb.h"
#include "core/sdkdev.h"

inline constexpr int ASPI_MAX_ADAPTERS = 8;
inline constexpr std::uint32_t ASPI_NO_LIMIT = 0xFFFFFFFFu;
inline constexpr std::uint32_t ASPI_DEFAULT_TIMEOUT_MS = 5000;
inline constexpr std::uint8_t ASPI_SENSE_LENGTH = 14;
inline constexpr std::uint32_t ASPI_HANG_MARGIN_MS = 10000; // beyond the command time-out
inline constexpr std::uint32_t ASPI_RETRY_WAIT_MS = 5000;
inline constexpr std::uint32_t ASPI_TRANSFER_BUFFER_MAX = 0x80000;
inline constexpr std::uint32_t ASPI_TRANSFER_BUFFER_STEP = 8192;
inline constexpr std::uint32_t ASPI_MAX_ALIGNMENT = 256;
inline constexpr const char* ASPI_HUNG_CAPTION = "SCSI Command Hung";
inline constexpr const char* ASPI_HUNG_TEXT = "Retry means wait for command to abort, Cancel means exit "
                                              "loop.  Note that cancelling may cause unexpected "
                                              "results including crashing your computer";

// Load flags.
inline constexpr std::uint32_t ASPI_LOAD_LUNS = 0x1; // address LUNs in names and enumeration

class SDKScsiC : public virtual SDKDevC {
public:
    SDKScsiC();
    ~SDKScsiC() override;

    virtual bool AllocateTransferBuffer(std::uint32_t cbSize);
    // Holding Shift and Ctrl while the first device is asked for adds the simulated device.
    virtual bool ShiftAndCtrlHeld();

    void Load(std::uint32_t dwFlags) override;
    void Unload() override;
    void Rescan() override;
    void Open(const char* pszName) override;
    void Close() override;
    std::uint32_t SetTimeout(std::uint32_t dwMilliseconds) override;
    void IterateBegin() override;
    bool IterateNext(const char** ppszName, const char** ppszDescription) override;
    bool Match(const char* pszExpectedHex, const char* pszMaskHex, int iLength) override;
    std::int32_t ReadRaw(void* pBuffer, std::uint32_t cbLength) override;
    void WriteRaw(const void* pBuffer, std::uint32_t cbLength) override;
    std::int32_t CheckResult(std::int32_t iCode, void* pStatus) override;
    std::uint32_t GetAspiVersion() override;
    void StoreScsiId() override;
    void RestoreScsiId() override;

    // The command primitives over ASPI.
    void ExecuteCommand(const SDKCdbCommandC& command);
    void ReadData(const SDKCdbCommandC& command, SDKCdbCommandC& data, std::uint32_t cbLength);
    void ReadDataToBuffer(const SDKCdbCommandC& command, void* pBuffer, std::uint32_t cbLength);
    void ReadDataToMsg(const SDKCdbCommandC& command, SDKMsgDataBaseC& message, std::uint32_t cbLength);
    void ReadCdb(const std::uint8_t* pCdb, void* pBuffer, std::uint32_t cbLength);
    void WriteDataRecord(const SDKCdbCommandC& command, const SDKCdbCommandC& data, std::uint32_t cbLength);
    void WriteData(const SDKCdbCommandC& command, const void* pBuffer, std::uint32_t cbLength);
    void WriteCdb(const std::uint8_t* pCdb, const void* pBuffer, std::uint32_t cbLength);
    void ExecuteCdb(const std::uint8_t* pCdb, std::uint32_t cbCdb, void* pData, std::uint32_t cbData,
                    std::uint32_t dwDirection);
    void ExecuteCdbAuto(const std::uint8_t* pCdb, void* pData, std::uint32_t cbData,
                        std::uint32_t dwDirection);

    // INQUIRY of cbLength bytes into the inquiry buffer.
    void Inquiry(std::uint32_t cbLength);
    // The sense bytes of the last command, at most the sense length.
    void GetSense(SDKCdbCommandC& record);
    void SetAspiSenseLength(std::uint8_t ucLength) { m_ucSenseLength = ucLength; }
    std::uint8_t GetAspiSenseLength() const { return m_ucSenseLength; }

    bool IsAspiLoaded() const { return static_cast<bool>(m_hLibrary); }
    int GetAdapterCount() const { return m_iAdapterCount; }
    bool IsAdapterPresent(int iAdapter) const;
    std::uint32_t GetAlignment() const { return m_wAlignment; }
    std::uint32_t GetLargestTransfer() const { return m_dwLargestTransfer; }
    std::uint8_t GetAdapter() const { return m_ucAdapter; }
    std::uint8_t GetTarget() const { return m_ucTarget; }
    std::uint8_t GetLun() const { return m_ucLun; }
    const std::uint8_t* GetInquiryBuffer() const;
    std::uint32_t GetInquirySize() const { return m_dwInquirySize; }
    const ASPI32BUFF& GetTransferBuffer() const { return m_transferBuffer; }

protected:
    // For a transport that offered the simulated device before the ASPI devices.
    void SkipShiftCtrlCheck() { m_bCheckShiftCtrl = false; }

private:
    bool LoadLibraryBesideModule();
    bool HostAdapterInquiry(std::uint8_t ucAdapter, SRB_HAInquiry& srb);
    void SendTimeoutIfChanged();
    // Waits for a pending command; true when it hung and the user gave up on it.
    bool WaitForCompletion();
    bool StepToNextDevice();
    std::uint8_t* InquiryBuffer();
    bool InquiryBytesMatch(const char* pszExpectedHex, const char* pszMaskHex, std::uint32_t cbLength);
    void MapWithAspiOrFinal(std::int32_t iCode);

    std::uint32_t m_dwLoadFlags = 0;
    std::uint32_t m_dwTimeout = ASPI_DEFAULT_TIMEOUT_MS;
    std::uint32_t m_dwTimeoutSent = 0;
    bool m_bTimeoutSent = false;
    std::uint8_t m_ucSenseLength = ASPI_SENSE_LENGTH;
    std::uint16_t m_wAlignment = 1;
    bool m_bInquiry = false;
    bool m_adapterPresent[ASPI_MAX_ADAPTERS] = {};
    int m_iAdapterCount = 0;
    std::uint8_t m_ucAdapter = 0;
    std::uint8_t m_ucTarget = 0;
    std::uint8_t m_ucLun = 0;
    std::uint8_t m_inquiryStorage[scsicdb::kInquiryDataSize + ASPI_MAX_ALIGNMENT] = {};
    std::uint32_t m_dwInquirySize = 0;
    SRB_ExecSCSICmd m_srb = {};
    PfnSendASPI32Command m_pfnSend = nullptr;
    PfnGetASPI32SupportInfo m_pfnSupportInfo = nullptr;
    PfnGetASPI32Buffer m_pfnGetBuffer = nullptr;
    PfnFreeASPI32Buffer m_pfnFreeBuffer = nullptr;
    ASPI32BUFF m_transferBuffer = {};
    KelKernelHandle m_hEvent;
    KelModule m_hLibrary;
    bool m_bUnavailable = false;
    bool m_bNewerAspi = false;
    std::uint32_t m_dwLargestTransfer = ASPI_NO_LIMIT;
    std::uint32_t m_dwAspiVersion = 0;
    std::uint32_t m_dwSavedId = 0;
    bool m_bCheckShiftCtrl = false;
    std::string m_name;
    std::string m_description;
};
