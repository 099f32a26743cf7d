/*
 * Sends SCSI command blocks to still-image (STI) devices, and hands the same calls to the ASPI
 * base class when the opened name lacks the STI prefix. Open settles the route in m_bAspiPath, or
 * marks a simulated device, and later commands follow that choice. Record and buffer calls go
 * through a short-lived StiExecutor into the command primitives and come back to ExecuteCdb, which
 * locks, sends, reads sense after a failure and turns a bad status into a thrown int. Enumeration
 * needs IterateBegin first; IterateNext then walks the STI entries before it falls back to ASPI.
 */
#include "device/sti/sdkpsthr.h"

#include <atomic>
#include <cstring>

#include "api/kelapi.h"
#include "core/sdkdrvbase.h"
#include "base/sdkprint.h"

namespace {

// One sense read at a time in the process: a failing sense read must not start another.
std::atomic<bool> g_bSenseUnderWay{false};

// The primitives end in the pass-through's ExecuteCdb, which the network transport and the final driver
// replace.
class StiExecutor final : public CdbExecutor {
public:
    explicit StiExecutor(SDKSTIPassthroughC& sti) : m_sti(sti) {}
    void ExecuteCdb(const std::uint8_t* pCdb, std::uint32_t cbCdb, void* pData, std::uint32_t cbData,
                    std::uint32_t dwDirection) override {
        m_sti.ExecuteCdb(pCdb, cbCdb, pData, cbData, dwDirection);
    }
    void ExecuteCdbAuto(const std::uint8_t* pCdb, void* pData, std::uint32_t cbData,
                        std::uint32_t dwDirection) override {
        m_sti.ExecuteCdbAuto(pCdb, pData, cbData, dwDirection);
    }

private:
    // Held by reference, so an executor must not outlive its pass-through; the methods below make
    // one on the stack for each call.
    SDKSTIPassthroughC& m_sti;
};

std::string Narrow(const std::wstring& wide) {
    std::string text;
    // One character comes out for each wchar_t, so the last four characters keep their positions;
    // anything outside ASCII becomes a question mark.
    for (wchar_t c : wide)
        text += c < 0x80 ? static_cast<char>(c) : '?';
    return text;
}

// How many trailing characters of an internal name follow the STI prefix in a device name.
// IterateNext builds names with it and Open matches them with it, so both must use the same count.
constexpr std::size_t kStiNameChars = 4;

} // namespace

SDKSTIPassthroughC::SDKSTIPassthroughC(int iPackingType)
    : m_factory(std::make_shared<StiFactoryC>()), m_iPackingType(iPackingType) {}

SDKSTIPassthroughC::~SDKSTIPassthroughC() = default;

// Creates the list on first use and again after DeleteDeviceList, with the lock timeout in force
// at that moment. A returned reference is good only until the list is deleted.
ScsiIoTypeSTI& SDKSTIPassthroughC::DeviceList() {
    if (!m_pList)
        m_pList = std::make_unique<ScsiIoTypeSTI>(m_factory, m_factory->IsWow64(), m_iPackingType,
                                                  m_dwLockTimeoutMs);
    return *m_pList;
}

void SDKSTIPassthroughC::Load(std::uint32_t dwFlags) {
    DeleteDeviceList();
    m_dwLoadFlags = dwFlags;
    SetSenseLength(ASPI_SENSE_LENGTH);
    // While this flag is set, Unload keeps the device list, so an Unload reached from inside the
    // base Load does not drop it.
    KelRestoreOnExit<bool> loading(m_bLoading, true);
    try {
        SDKScsiC::Load(dwFlags);
    } catch (int iCode) {
        // The failure is logged and not passed on, because STI devices can be used without the
        // ASPI layer.
        LogPrintf(LOG_IO_CMD, "STI: the ASPI layer did not load (%d)\n", iCode);
    }
}

void SDKSTIPassthroughC::Unload() {
    if (!m_bLoading) DeleteDeviceList();
    SDKScsiC::Unload();
}

void SDKSTIPassthroughC::SetSenseLength(std::uint8_t ucLength) { SetAspiSenseLength(ucLength); }

void SDKSTIPassthroughC::SelectStiDevice(const std::wstring& internalName) {
    DeviceList().SelectStiDevice(internalName);
}

// Picks one of three routes: the none name gives a simulated device, a name without the STI prefix
// goes to ASPI, and the rest must match an accepted STI entry. Throws an int error code on
// failure.
void SDKSTIPassthroughC::Open(const char* pszName) {
    if (!pszName) throw static_cast<int>(KEL_ERR_BADPARAM);
    if (_stricmp(pszName, DEV_NAME_NONE) == 0) {
        m_bNoDevice = true;
        return;
    }
    m_bNoDevice = false;
    const std::size_t cchPrefix = std::strlen(DEV_NAME_STI);
    if (_strnicmp(pszName, DEV_NAME_STI, cchPrefix) != 0) {
        m_bAspiPath = true;
        SDKScsiC::Open(pszName);
        return;
    }
    m_bAspiPath = false;
    ScsiIoTypeSTI& list = DeviceList();
    const char* pszTail = pszName + cchPrefix;
    // Points at an entry inside the list instead of copying it, so the list must not be refreshed
    // before the selection below.
    const std::shared_ptr<StiDeviceNameStruct>* pMatch = nullptr;
    if (std::strlen(pszTail) >= kStiNameChars) {
        for (const auto& entry : list.Entries()) {
            if (!AcceptStiDevice(entry.get())) continue;
            const std::string internalName = Narrow(entry->internalName);
            if (internalName.size() < kStiNameChars) continue;
            // Compares the last four characters of the internal name, ignoring case: an internal
            // name ending in 0002 matches the prefix followed by 0002. The first accepted match
            // wins, and a tail under four characters matches nothing.
            if (_strnicmp(internalName.c_str() + internalName.size() - kStiNameChars, pszTail,
                          kStiNameChars) == 0) {
                pMatch = &entry;
                break;
            }
        }
    }
    if (!pMatch) {
        LogPrintf(LOG_IO_CMD, "STI: no accepted device is named %s\n", pszName);
        throw static_cast<int>(KEL_ERR_BADPARAM);
    }
    list.SelectStiDevice((*pMatch)->internalName);
    if (!list.OpenDevice()) throw static_cast<int>(KEL_ERR_DEVICE_BUSY);
}

// On the STI route only the busy mark is cleared; the device list and its selection stay as they
// are.
void SDKSTIPassthroughC::Close() {
    if (m_bAspiPath) SDKScsiC::Close();
    m_bBusy = false;
}

// True when there is no owner driver or the owner is not enumerating. IterateNext then opens each
// candidate before reporting it; otherwise it lists accepted entries unopened.
bool SDKSTIPassthroughC::ProbeEnumeration() const {
    return !(m_pOwnerDriver && m_pOwnerDriver->IsEnumeratingDevices());
}

void SDKSTIPassthroughC::IterateBegin() {
    m_bCheckShiftCtrl = true;
    // Until a probe opens a real device, commands on the STI route are answered as simulated ones.
    if (ProbeEnumeration()) m_bNoDevice = true;
    m_bFound = false;
    DeviceList().Refresh();
    m_iIndex = 0;
    m_bAspiStarted = false;
    m_bAspiDone = false;
}

void SDKSTIPassthroughC::StiInquiry(std::uint32_t cbLength) {
    // Filled first so that a failed read leaves 0xFF bytes and not the previous device's answer.
    std::memset(m_inquiry, 0xFF, sizeof m_inquiry);
    StiInquiryCdbC inquiry;
    // cbLength must fit both m_inquiry and this one-byte field; 256, for instance, would be cast
    // to 0.
    inquiry.SetucAllocationLength(static_cast<std::uint8_t>(cbLength));
    ReadDataToBuffer(inquiry, m_inquiry, cbLength);
    m_dwInquirySize = cbLength;
}

// Opens, locks and identifies one device; false when it failed or was busy.
bool SDKSTIPassthroughC::Probe(const std::string& name) {
    // Tells LockDevice to record a refused lock in m_bBusy as well as throw.
    KelRestoreOnExit<bool> probing(m_bProbing, true);
    bool bOk = true;
    try {
        Open(name.c_str());
        // The inner try lets ReleaseLock run after a failed Lock or inquiry, while a failed Open
        // skips it because no lock was asked for.
        try {
            Lock();
            if (!m_bBusy && !DeviceList().QueryEscapeFlag()) StiInquiry(SCSI_INQUIRY_ENUM_LENGTH);
        } catch (int) {
            bOk = false;
        }
        // A failed Lock counts like a successful one.
        ReleaseLock();
    } catch (int) {
        bOk = false;
    }
    // Read before Close, which clears the flag.
    const bool bBusy = m_bBusy;
    Close();
    return bOk && !bBusy;
}

bool SDKSTIPassthroughC::IterateNext(const char** ppszName, const char** ppszDescription) {
    if (m_bCheckShiftCtrl) {
        // Cleared at once, so the simulated device is offered at most once per enumeration and the
        // next call goes on to the real ones.
        m_bCheckShiftCtrl = false;
        if (ShiftAndCtrlHeld()) {
            m_name = DEV_NAME_NONE;
            // The caller gets a pointer into m_name, which the next reported STI device
            // overwrites; a name needed for longer must be copied.
            if (ppszName) *ppszName = m_name.c_str();
            if (ppszDescription) *ppszDescription = DEV_DESC_SIMULATED;
            return true;
        }
    }
    ScsiIoTypeSTI& list = DeviceList();
    while (m_iIndex < list.Entries().size()) {
        // The index moves on before any test, so a rejected or failing entry is not tried again.
        // The shared pointer copy keeps the entry alive through the probe.
        const std::shared_ptr<StiDeviceNameStruct> entry = list.Entries()[m_iIndex++];
        if (!AcceptStiDevice(entry.get())) continue;
        list.SelectStiDevice(entry->internalName);
        const std::string internalName = Narrow(entry->internalName);
        m_name = std::string(DEV_NAME_STI) + (internalName.size() > kStiNameChars
                                                  ? internalName.substr(internalName.size() - kStiNameChars)
                                                  : internalName);
        if (ProbeEnumeration() && !Probe(m_name)) continue;
        m_bFound = true;
        if (ppszName) *ppszName = m_name.c_str();
        return true;
    }
    // ASPI is consulted only when this pass reported no STI device and none is selected. Once ASPI
    // has run out, m_bAspiDone ends further calls here.
    if (m_bFound || list.HasSelectedDevice() || m_bAspiDone) return false;
    if (!m_bAspiStarted) {
        m_bAspiStarted = true;
        SDKScsiC::IterateBegin();
        SkipShiftCtrlCheck();
    }
    if (SDKScsiC::IterateNext(ppszName, nullptr)) return true;
    m_bAspiDone = true;
    return false;
}

// A simulated or selected STI device matches without any comparison; the expected bytes and mask
// count only for the base class.
bool SDKSTIPassthroughC::Match(const char* pszExpectedHex, const char* pszMaskHex, int iLength) {
    if (m_bNoDevice) return true;
    if (DeviceList().HasSelectedDevice()) return true;
    return SDKScsiC::Match(pszExpectedHex, pszMaskHex, iLength);
}

// Raw transfers do nothing here: a read returns 0 and leaves the buffer untouched.
std::int32_t SDKSTIPassthroughC::ReadRaw(void*, std::uint32_t) { return 0; }

void SDKSTIPassthroughC::WriteRaw(const void*, std::uint32_t) {}

// On the STI route a nonzero iCode is thrown as it is, before pStatus is looked at; a null pStatus
// with code 0 means success. Otherwise pStatus must point to a 32-bit STI status, and a failing
// one is thrown as the matching error code.
std::int32_t SDKSTIPassthroughC::CheckResult(std::int32_t iCode, void* pStatus) {
    if (m_bAspiPath) return SDKScsiC::CheckResult(iCode, pStatus);
    if (iCode != 0) throw static_cast<int>(iCode);
    if (!pStatus) return 0;
    const std::uint32_t dwStatus = *static_cast<const std::uint32_t*>(pStatus);
    if (StiStatusSucceeds(dwStatus)) return 0;
    switch (dwStatus) {
    case STI_STATUS_PENDING:
        throw static_cast<int>(KEL_ERR_CMD_PENDING);
    case STI_STATUS_ABORTED:
        throw static_cast<int>(KEL_ERR_CMD_ABORTED);
    case STI_STATUS_INVALID:
        throw static_cast<int>(KEL_ERR_CMD_INVALID);
    case STI_STATUS_BAD_ADAPTER:
        throw static_cast<int>(KEL_ERR_CMD_BAD_ADAPTER);
    case STI_STATUS_NO_DEVICE:
        throw static_cast<int>(KEL_ERR_CMD_NO_DEVICE);
    default:
        throw static_cast<int>(KEL_ERR_CMD_FAILED);
    }
}

void SDKSTIPassthroughC::LockDevice() {
    // Tests m_pList directly, since DeviceList would create a list just to find nothing open.
    if (m_bAspiPath || !m_pList) return;
    // An already locked device is left alone, so repeated calls do not lock it twice.
    if (!m_pList->IsOpen() || m_pList->IsLocked()) return;
    if (!m_pList->LockDevice()) {
        LogPrintf(LOG_IO_CMD, "%s", STI_LOCK_FAILED);
        if (m_bProbing) m_bBusy = true;
        throw static_cast<int>(KEL_ERR_DEVICE_LOCK);
    }
    LogPrintf(LOG_IO_CMD, "Lock succeeded!\n");
}

void SDKSTIPassthroughC::UnlockDevice() {
    if (m_bAspiPath || !m_pList) return;
    if (!m_pList->IsOpen() || !m_pList->IsLocked()) return;
    m_pList->UnlockDevice();
    LogPrintf(LOG_IO_CMD, "Unlock succeeded!\n");
}

void SDKSTIPassthroughC::ExecuteCdbAuto(const std::uint8_t* pCdb, void* pData, std::uint32_t cbData,
                                        std::uint32_t dwDirection) {
    if (m_bAspiPath) {
        SDKScsiC::ExecuteCdbAuto(pCdb, pData, cbData, dwDirection);
        return;
    }
    // A length of 0 asks ExecuteCdb to work it out from the operation code.
    ExecuteCdb(pCdb, 0, pData, cbData, dwDirection);
}

void SDKSTIPassthroughC::ExecuteCdb(const std::uint8_t* pCdb, std::uint32_t cbCdb, void* pData,
                                    std::uint32_t cbData, std::uint32_t dwDirection) {
    if (m_bAspiPath) {
        SDKScsiC::ExecuteCdb(pCdb, cbCdb, pData, cbData, dwDirection);
        return;
    }
    // Set up before Lock so that a Lock that throws is still paired with ReleaseLock. Errors are
    // swallowed because one leaving the cleanup while another exception unwinds would end the
    // process.
    KelScopeExit release([this] {
        try {
            ReleaseLock();
        } catch (int) {
        }
    });
    Lock();
    if (m_bNoDevice) {
        // A simulated read gives zeros, so the caller does not see stale buffer contents. Nothing
        // is sent and m_status is not changed.
        if (dwDirection == CDB_DIR_IN && pData && cbData) std::memset(pData, 0, cbData);
        return;
    }
    if (cbCdb == 0) {
        cbCdb = CdbLengthOfOpcode(pCdb[0]);
        if (cbCdb == 0) {
            LogPrintf(LOG_IO_CMD, "STI: no CDB length for operation code 0x%02x\n", pCdb[0]);
            // CheckResult throws a nonzero code on this route, so execution does not go on with a
            // zero length.
            CheckResult(KEL_ERR_BADPARAM, nullptr);
        }
    }
    // Must come before the copy into m_request.cdb, which has room for STI_CDB_BYTES.
    if (cbCdb > STI_CDB_BYTES) {
        LogPrintf(LOG_IO_CMD, "STI: a CDB of %u bytes does not fit the escape\n", cbCdb);
        CheckResult(KEL_ERR_BADPARAM, nullptr);
    }

    // Clears the whole request, so after a 6-byte CDB the remaining command bytes are zero and not
    // left from a longer command.
    std::memset(&m_request, 0, sizeof m_request);
    m_request.dwDirection = dwDirection == CDB_DIR_IN    ? STI_DIR_IN
                            : dwDirection == CDB_DIR_OUT ? STI_DIR_OUT
                                                         : STI_DIR_NONE;
    std::memcpy(m_request.cdb, pCdb, cbCdb);
    m_request.wCdbLength = static_cast<std::uint16_t>(cbCdb);
    m_request.dwDataLength = cbData;
    m_request.pData = pData;
    m_request.pStatus = &m_status;
    // A command the device never answers must not pass for the last one's success.
    m_status.dwStatus = STI_STATUS_PENDING;
    DeviceList().SendCustom(m_request);
    LogPrintf(LOG_IO_CMD, "Command done; status == 0x%x\n", m_status.dwStatus);

    // exchange returns the old value, so only the caller that finds it false starts a sense read.
    // ReadDataToBuffer below re-enters ExecuteCdb, and if that nested command fails too, it finds
    // true and goes straight to CheckResult.
    if (!StiStatusSucceeds(m_status.dwStatus) && !g_bSenseUnderWay.exchange(true)) {
        KelScopeExit senseDone([] { g_bSenseUnderWay.store(false); });
        try {
            SenseCdbC sense;
            const std::uint32_t cbSense =
                GetAspiSenseLength() < STI_SENSE_BYTES ? GetAspiSenseLength() : STI_SENSE_BYTES;
            sense.SetLength(static_cast<std::uint8_t>(cbSense));
            // A local buffer, because the nested command reuses m_request and m_status; the bytes
            // go into m_status only once the read has succeeded.
            std::uint8_t senseBytes[STI_SENSE_BYTES] = {};
            ReadDataToBuffer(sense, senseBytes, cbSense);
            std::memcpy(m_status.sense, senseBytes, cbSense);
        } catch (int) {
        }
        // The nested command left its own status here, possibly a success. Restoring a failure
        // makes the check below throw for the original command, as KEL_ERR_CMD_FAILED rather than
        // a more specific code.
        m_status.dwStatus = STI_STATUS_FAILED;
    }
    CheckResult(0, &m_status.dwStatus);
}

// Sends no command on the STI route: it copies the sense bytes held in m_status, so call it before
// another command changes them. A record longer than STI_SENSE_BYTES keeps its old bytes past that
// point.
void SDKSTIPassthroughC::GetSense(SDKCdbCommandC& record) {
    if (m_bAspiPath) {
        SDKScsiC::GetSense(record);
        return;
    }
    const std::uint32_t cb = record.GetSize() < STI_SENSE_BYTES ? record.GetSize() : STI_SENSE_BYTES;
    std::memcpy(record.GetBuffer(), m_status.sense, cb);
    LogPrintf(LOG_IO_DATA, "Got Sense Data:\n");
    record.Dump(LOG_IO_DATA);
}

// This and the following methods share one pattern: the base class on the ASPI route, otherwise a
// primitive whose executor leads back to this object's ExecuteCdb. Errors arrive as thrown ints.
void SDKSTIPassthroughC::ExecuteCommand(const SDKCdbCommandC& command) {
    if (m_bAspiPath) return SDKScsiC::ExecuteCommand(command);
    StiExecutor exec(*this);
    cdbprim::ExecuteCommand(exec, command);
}
void SDKSTIPassthroughC::ReadData(const SDKCdbCommandC& command, SDKCdbCommandC& data,
                                  std::uint32_t cbLength) {
    if (m_bAspiPath) return SDKScsiC::ReadData(command, data, cbLength);
    StiExecutor exec(*this);
    cdbprim::ReadData(exec, command, data, cbLength);
}
void SDKSTIPassthroughC::ReadDataToBuffer(const SDKCdbCommandC& command, void* pBuffer,
                                          std::uint32_t cbLength) {
    if (m_bAspiPath) return SDKScsiC::ReadDataToBuffer(command, pBuffer, cbLength);
    StiExecutor exec(*this);
    cdbprim::ReadDataToBuffer(exec, command, pBuffer, cbLength);
}
void SDKSTIPassthroughC::ReadDataToMsg(const SDKCdbCommandC& command, SDKMsgDataBaseC& message,
                                       std::uint32_t cbLength) {
    if (m_bAspiPath) return SDKScsiC::ReadDataToMsg(command, message, cbLength);
    StiExecutor exec(*this);
    cdbprim::ReadDataToMsg(exec, command, message, cbLength);
}
// No CDB length is passed, so pCdb must hold the complete command its operation code calls for.
void SDKSTIPassthroughC::ReadCdb(const std::uint8_t* pCdb, void* pBuffer, std::uint32_t cbLength) {
    if (m_bAspiPath) return SDKScsiC::ReadCdb(pCdb, pBuffer, cbLength);
    StiExecutor exec(*this);
    cdbprim::ReadCdb(exec, pCdb, pBuffer, cbLength);
}
void SDKSTIPassthroughC::WriteDataRecord(const SDKCdbCommandC& command, const SDKCdbCommandC& data,
                                         std::uint32_t cbLength) {
    if (m_bAspiPath) return SDKScsiC::WriteDataRecord(command, data, cbLength);
    StiExecutor exec(*this);
    cdbprim::WriteDataRecord(exec, command, data, cbLength);
}
// With a simulated device, ExecuteCdb returns before sending, so nothing is written and no status
// is checked.
void SDKSTIPassthroughC::WriteData(const SDKCdbCommandC& command, const void* pBuffer,
                                   std::uint32_t cbLength) {
    if (m_bAspiPath) return SDKScsiC::WriteData(command, pBuffer, cbLength);
    StiExecutor exec(*this);
    cdbprim::WriteData(exec, command, pBuffer, cbLength);
}
// As with ReadCdb, the command's length has to follow from its first byte; cbLength counts only
// the data in pBuffer.
void SDKSTIPassthroughC::WriteCdb(const std::uint8_t* pCdb, const void* pBuffer, std::uint32_t cbLength) {
    if (m_bAspiPath) return SDKScsiC::WriteCdb(pCdb, pBuffer, cbLength);
    StiExecutor exec(*this);
    cdbprim::WriteCdb(exec, pCdb, pBuffer, cbLength);
}
