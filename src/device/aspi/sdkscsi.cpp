/*
 * Sends SCSI commands to devices through a wnaspi32.dll loaded at run time. Load comes first: it
 * binds the library and records the usable adapters. Then Open turns a device name into the
 * address for later commands, or IterateBegin and IterateNext walk the addresses and describe what
 * answers. The command, read and write methods pass through an AspiExecutor to ExecuteCdb, which
 * fills the request block m_srb, waits for it and has failures thrown as int codes. The request
 * block, its event and the inquiry buffer belong to the object, so one object carries one command
 * at a time.
 */
#include "device/aspi/sdkscsi.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "base/entry.h"
#include "api/kelapi.h"
#include "base/sdkprint.h"
#include "base/toolkit.h"
#include "base/winkit.h"

namespace {

// The primitives end in the ASPI ExecuteCdb, whatever class derives from the transport.
class AspiExecutor final : public CdbExecutor {
public:
    explicit AspiExecutor(SDKScsiC& scsi) : m_scsi(scsi) {}
    void ExecuteCdb(const std::uint8_t* pCdb, std::uint32_t cbCdb, void* pData, std::uint32_t cbData,
                    std::uint32_t dwDirection) override {
        // The qualified name switches off virtual dispatch, so an override in a derived class is
        // not entered from here.
        m_scsi.SDKScsiC::ExecuteCdb(pCdb, cbCdb, pData, cbData, dwDirection);
    }
    void ExecuteCdbAuto(const std::uint8_t* pCdb, void* pData, std::uint32_t cbData,
                        std::uint32_t dwDirection) override {
        m_scsi.SDKScsiC::ExecuteCdbAuto(pCdb, pData, cbData, dwDirection);
    }

private:
    // A reference only; the executors are locals of the methods below and end before the transport
    // does.
    SDKScsiC& m_scsi;
};

std::string Localized(const char* pszEnglish) {
    char szText[LOG_MESSAGE_BUFFER];
    toolkit::Translate(pszEnglish, szText, sizeof szText);
    return szText;
}

bool StartsWithNoCase(const char* pszText, const char* pszPrefix) {
    return _strnicmp(pszText, pszPrefix, std::strlen(pszPrefix)) == 0;
}

// Decimal digits into a byte-sized number; false without digits or above 255.
bool ParseByte(const char*& p, std::uint8_t& ucOut) {
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    unsigned value = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        value = value * 10 + static_cast<unsigned>(*p++ - '0');
        if (value > 255) return false;
    }
    ucOut = static_cast<std::uint8_t>(value);
    return true;
}

std::uint32_t LittleEndian32(const std::uint8_t* p) {
    // The top byte is widened to unsigned before the shift, because a set high bit would otherwise
    // land in the sign of an int.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Waits beyond the time-out are capped short of INFINITE.
DWORD WaitMilliseconds(std::uint64_t qwMs) {
    return qwMs >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(qwMs);
}

} // namespace

SDKScsiC::SDKScsiC() = default;

// Qualified because a destructor runs this class's own version in any case; the name makes that
// plain.
SDKScsiC::~SDKScsiC() { SDKScsiC::Unload(); }

// The high bit of GetAsyncKeyState tells that the key is down at this moment. Load and IterateNext
// both ask.
bool SDKScsiC::ShiftAndCtrlHeld() {
    return (GetAsyncKeyState(VK_SHIFT) & 0x8000) && (GetAsyncKeyState(VK_CONTROL) & 0x8000);
}

bool SDKScsiC::IsAdapterPresent(int iAdapter) const {
    return iAdapter >= 0 && iAdapter < ASPI_MAX_ADAPTERS && m_adapterPresent[iAdapter];
}

// Rounds the start of the storage up to the adapter's alignment: an address ending in 0x1003 with
// alignment 16 becomes 0x1010, 13 bytes in. The storage therefore needs m_wAlignment - 1 spare
// bytes, and the alignment must not be 0. Load and Open can raise the alignment, which may move
// the result, so don't keep the pointer across them.
std::uint8_t* SDKScsiC::InquiryBuffer() {
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(m_inquiryStorage);
    const std::uintptr_t aligned = (at + m_wAlignment - 1) / m_wAlignment * m_wAlignment;
    return m_inquiryStorage + (aligned - at);
}

const std::uint8_t* SDKScsiC::GetInquiryBuffer() const {
    // The cast is only there to share the calculation; InquiryBuffer changes no member.
    return const_cast<SDKScsiC*>(this)->InquiryBuffer();
}

// Beside the module first, then the system folders; never the current folder.
bool SDKScsiC::LoadLibraryBesideModule() {
    wchar_t szPath[MAX_PATH];
    std::vector<std::wstring> candidates;
    DWORD n = GetModuleFileNameW(GetKelModuleInstance(), szPath, MAX_PATH);
    if (n && n < MAX_PATH) {
        std::wstring folder(szPath, n);
        // Keeps the trailing separator, so the library name can be appended directly.
        folder.resize(folder.find_last_of(L"\\/") + 1);
        candidates.push_back(folder + ASPI_LIBRARY);
    }
    n = GetSystemDirectoryW(szPath, MAX_PATH);
    if (n && n < MAX_PATH) candidates.push_back(std::wstring(szPath, n) + L"\\" + ASPI_LIBRARY);
    n = GetWindowsDirectoryW(szPath, MAX_PATH);
    if (n && n < MAX_PATH) candidates.push_back(std::wstring(szPath, n) + L"\\" + ASPI_LIBRARY);
    for (const std::wstring& path : candidates) {
        // A missing file is passed over without a load attempt. A file that exists but does not
        // load also leads on to the next candidate.
        if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
        // With a full path this flag makes Windows look for the library's own dependencies in the
        // library's folder first.
        m_hLibrary.reset(LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
        if (m_hLibrary) return true;
    }
    return false;
}

// Starts from a clean slate on each call, so it can be repeated. A missing library, missing entry
// points or a refused support query set m_bUnavailable and return without a throw; only a failure
// to create the event throws. After a normal return a held library implies that m_pfnSend and
// m_pfnSupportInfo are set, which other methods rely on.
void SDKScsiC::Load(std::uint32_t dwFlags) {
    m_bInquiry = false;
    Unload();
    m_dwLoadFlags = dwFlags;
    // A fresh library has not been told any time-out yet, so the first command must send it.
    m_bTimeoutSent = false;
    SetTimeout(ASPI_DEFAULT_TIMEOUT_MS);
    m_ucSenseLength = ASPI_SENSE_LENGTH;
    m_bUnavailable = false;
    m_iAdapterCount = 0;
    std::memset(m_adapterPresent, 0, sizeof m_adapterPresent);

    if (!LoadLibraryBesideModule()) {
        LogPrintf(LOG_IO_CMD, "ASPI: wnaspi32.dll not found\n");
        m_bUnavailable = true;
        return;
    }
    m_pfnSend = reinterpret_cast<PfnSendASPI32Command>(GetProcAddress(m_hLibrary.get(), ASPI_SEND_COMMAND));
    m_pfnSupportInfo =
        reinterpret_cast<PfnGetASPI32SupportInfo>(GetProcAddress(m_hLibrary.get(), ASPI_SUPPORT_INFO));
    m_pfnGetBuffer = reinterpret_cast<PfnGetASPI32Buffer>(GetProcAddress(m_hLibrary.get(), ASPI_GET_BUFFER));
    m_pfnFreeBuffer = reinterpret_cast<PfnFreeASPI32Buffer>(GetProcAddress(m_hLibrary.get(), ASPI_FREE_BUFFER));
    if (!m_pfnSend || !m_pfnSupportInfo) {
        LogPrintf(LOG_IO_CMD, "ASPI: entry points missing\n");
        Unload();
        m_bUnavailable = true;
        return;
    }

    const std::uint32_t dwInfo = m_pfnSupportInfo();
    if (AspiSupportStatus(dwInfo) == SS_COMP) {
        m_iAdapterCount = static_cast<int>(AspiSupportCount(dwInfo));
    } else if (!ShiftAndCtrlHeld()) {
        LogPrintf(LOG_IO_CMD, "ASPI: GetASPI32SupportInfo answered 0x%x\n", dwInfo);
        Unload();
        m_bUnavailable = true;
        return;
    }

    wchar_t szPath[MAX_PATH];
    const DWORD n = GetModuleFileNameW(m_hLibrary.get(), szPath, MAX_PATH);
    DWORD dwHandle = 0;
    const DWORD cbInfo = (n && n < MAX_PATH) ? GetFileVersionInfoSizeW(szPath, &dwHandle) : 0;
    if (cbInfo) {
        std::vector<std::uint8_t> info(cbInfo);
        VS_FIXEDFILEINFO* pFixed = nullptr;
        UINT cbFixed = 0;
        // pFixed points into info and is valid only while that vector lives.
        if (GetFileVersionInfoW(szPath, 0, cbInfo, info.data()) &&
            VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&pFixed), &cbFixed) && pFixed) {
            m_dwAspiVersion = pFixed->dwFileVersionMS;
            const std::uint32_t dwMajor = m_dwAspiVersion >> 16;
            const std::uint32_t dwMinor = m_dwAspiVersion & 0xFFFF;
            // The version word holds the major number in its high half and the minor in its low
            // half. Version 4.5 is 0x00040005 and counts as newer, 4.4 does not, and everything
            // from 5.0 lies above 0x0004FFFF.
            m_bNewerAspi = m_dwAspiVersion > 0x0004FFFF || (dwMajor == 4 && dwMinor > 4);
        }
    }

    if (m_iAdapterCount > ASPI_MAX_ADAPTERS)
        LogPrintf(LOG_IO_CMD, "ASPI: %d host adapters; only the first %d are used\n", m_iAdapterCount,
                  ASPI_MAX_ADAPTERS);
    for (int i = 0; i < m_iAdapterCount && i < ASPI_MAX_ADAPTERS; ++i) {
        SRB_HAInquiry srb;
        // The first adapter that fails to answer ends the search, while one without a SCSI ID is
        // merely skipped and keeps its number.
        if (!HostAdapterInquiry(static_cast<std::uint8_t>(i), srb)) break;
        if (srb.HA_SCSI_ID == ASPI_NO_SCSI_ID) continue;
        m_adapterPresent[i] = true;
        LogPrintf(LOG_IO_CMD, "Alignment: HA_Unique[0] = 0x%x, HA_Unique[1] = 0x%x\n", srb.HA_Unique[0],
                  srb.HA_Unique[1]);
        // The mask is the alignment less one: 0x01FF asks for 512 bytes. One buffer serves all
        // adapters, so the value only grows to the strictest need and masks above
        // ASPI_MAX_ALIGNMENT are ignored.
        const std::uint32_t dwMask = srb.HA_Unique[0] | (srb.HA_Unique[1] << 8);
        if (dwMask != 0 && dwMask >= m_wAlignment && dwMask <= ASPI_MAX_ALIGNMENT)
            m_wAlignment = static_cast<std::uint16_t>(dwMask + 1);
    }
    // Also keeps InquiryBuffer from dividing by zero.
    if (m_wAlignment < 2) m_wAlignment = 16;

    // Manual reset and initially unsignalled; ExecuteCdb clears it before each send.
    m_hEvent.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!m_hEvent) throw static_cast<int>(KEL_ERR_NOMEMORY);
}

// Asks one adapter about itself. The status is read straight after the send, without waiting.
// Needs a bound m_pfnSend, so callers make sure that the library is loaded.
bool SDKScsiC::HostAdapterInquiry(std::uint8_t ucAdapter, SRB_HAInquiry& srb) {
    std::memset(&srb, 0, sizeof srb);
    srb.SRB_Cmd = SC_HA_INQUIRY;
    // Preset to an error, so a library that leaves the block untouched is not taken for a success.
    srb.SRB_Status = SS_ERR;
    srb.SRB_HaId = ucAdapter;
    srb.SRB_Flags = SRB_DIR_IN;
    m_pfnSend(&srb);
    return srb.SRB_Status == SS_COMP;
}

// Can be called again at any time, since each resource is cleared as it is given up. The adapter
// table, the address and the time-out are kept.
void SDKScsiC::Unload() {
    m_hEvent.reset();
    // Must come before the library is released, because the function that frees the buffer lives
    // in it.
    if (m_transferBuffer.AB_BufPointer && m_pfnFreeBuffer) m_pfnFreeBuffer(&m_transferBuffer);
    m_transferBuffer = {};
    m_hLibrary.reset();
    m_pfnSend = nullptr;
    m_pfnSupportInfo = nullptr;
    m_pfnGetBuffer = nullptr;
    m_pfnFreeBuffer = nullptr;
}

void SDKScsiC::Rescan() {
    if (!m_hLibrary) return;
    HCURSOR hOld = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    for (int i = 0; i < m_iAdapterCount && i < ASPI_MAX_ADAPTERS; ++i) {
        if (!m_adapterPresent[i]) continue;
        // The status of the rescan is not looked at, so an adapter that refuses does not keep the
        // others from being scanned.
        SRB_BusDeviceReset srb = {};
        srb.SRB_Cmd = SC_RESCAN_SCSI_BUS;
        srb.SRB_HaId = static_cast<std::uint8_t>(i);
        m_pfnSend(&srb);
    }
    SetCursor(hOld);
}

// Accepts a target, optionally with an adapter before it and a LUN after it. After the prefix, "4"
// means 0-4.0, "1-4" means 1-4.0 and "1-4:2" means 1-4.2. The name for no device sets m_bNoDevice
// and leaves the address alone. A malformed name throws and leaves the address at 0-0.0.
void SDKScsiC::Open(const char* pszName) {
    if (!pszName) throw static_cast<int>(KEL_ERR_BADPARAM);
    if (_stricmp(pszName, DEV_NAME_NONE) == 0) {
        m_bNoDevice = true;
        return;
    }
    m_bNoDevice = false;
    std::uint8_t ucAdapter = 0, ucTarget = 0, ucLun = 0;
    const bool bScsi = StartsWithNoCase(pszName, DEV_NAME_SCSI);
    const char* p = bScsi ? pszName + std::strlen(DEV_NAME_SCSI) : pszName;
    bool bOk = bScsi && ParseByte(p, ucTarget);
    if (bOk && *p == '-') {
        // The first number was read as a target; a dash after it shows that it was the adapter.
        ucAdapter = ucTarget;
        bOk = ParseByte(++p, ucTarget);
    }
    if (bOk && *p == ':') bOk = ParseByte(++p, ucLun);
    m_ucAdapter = m_ucTarget = m_ucLun = 0;
    // Anything left after the last number makes the whole name invalid.
    if (!bOk || *p != '\0') {
        LogPrintf(LOG_IO_CMD, "ASPI: no such device name: %s\n", pszName);
        throw static_cast<int>(KEL_ERR_BADPARAM);
    }
    m_ucAdapter = ucAdapter;
    m_ucTarget = ucTarget;
    m_ucLun = ucLun;

    // Inquiry data in the buffer belongs to the previous address; a size of 0 makes Match ask the
    // device again.
    m_dwInquirySize = 0;
    // Opening without a library succeeds; the missing layer shows as a failure at the first
    // command.
    if (!m_hLibrary) return;
    SRB_HAInquiry srb;
    if (!HostAdapterInquiry(m_ucAdapter, srb)) return;
    const std::uint32_t dwMask = srb.HA_Unique[0] | (srb.HA_Unique[1] << 8);
    if (dwMask + 1 > m_wAlignment && dwMask <= ASPI_MAX_ALIGNMENT)
        m_wAlignment = static_cast<std::uint16_t>(dwMask + 1);
    // One byte longer than the identifier, which may fill all its 16 characters without a
    // terminator.
    char szId[sizeof srb.HA_Identifier + 1];
    for (std::size_t i = 0; i < sizeof srb.HA_Identifier; ++i)
        szId[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(srb.HA_Identifier[i])));
    szId[sizeof srb.HA_Identifier] = '\0';
    LogPrintf(LOG_IO_CMD, "Host Adapter ID is '%s'", szId);
    // The adapter's own limit is used only with a newer ASPI, while no limit is set yet, and not
    // for the two adapter families named here.
    if (m_bNewerAspi && m_dwLargestTransfer == ASPI_NO_LIMIT && !StartsWithNoCase(szId, "adpu160m") &&
        !StartsWithNoCase(szId, "kf650")) {
        const std::uint32_t dwPages = LittleEndian32(srb.HA_Unique + 8);
        // A word of 0 means no limit; a limit beyond 32 bits is none either.
        if (dwPages > 1) {
            // The word is the page count plus one, so 17 gives 16 pages or 65536 bytes. A word of
            // 1 would give a limit of 0 bytes and is passed over above. The product is taken in 64
            // bits because it can exceed 32.
            const std::uint64_t qwBytes = (static_cast<std::uint64_t>(dwPages) - 1) * 4096;
            m_dwLargestTransfer =
                qwBytes >= ASPI_NO_LIMIT ? ASPI_NO_LIMIT : static_cast<std::uint32_t>(qwBytes);
        }
    }
}

// Nothing is held per device; the library stays loaded until Unload or the destructor.
void SDKScsiC::Close() {}

// Returns the old value so that a caller can put it back. The library learns the new one with the
// next command.
std::uint32_t SDKScsiC::SetTimeout(std::uint32_t dwMilliseconds) {
    const std::uint32_t dwPrevious = m_dwTimeout;
    m_dwTimeout = dwMilliseconds;
    return dwPrevious;
}

void SDKScsiC::StoreScsiId() {
    // One byte each for adapter, target and LUN: 1-4.2 is stored as 0x010402. There is a single
    // slot, and IterateBegin uses it too, so an address stored earlier is lost when an iteration
    // starts.
    m_dwSavedId = (static_cast<std::uint32_t>(m_ucAdapter) << 16) | (m_ucTarget << 8) | m_ucLun;
    LogPrintf(LOG_IO_CMD, "Storing SCSI ID %d-%d.%d (0x%06x)", m_ucAdapter, m_ucTarget, m_ucLun, m_dwSavedId);
}

void SDKScsiC::RestoreScsiId() {
    m_ucAdapter = static_cast<std::uint8_t>(m_dwSavedId >> 16);
    m_ucTarget = static_cast<std::uint8_t>(m_dwSavedId >> 8);
    m_ucLun = static_cast<std::uint8_t>(m_dwSavedId);
    LogPrintf(LOG_IO_CMD, "Restoring SCSI ID to %d-%d.%d", m_ucAdapter, m_ucTarget, m_ucLun);
}

std::uint32_t SDKScsiC::GetAspiVersion() { return m_dwAspiVersion; }

// Prepares a walk over all addresses and saves the current one, which StepToNextDevice puts back
// when the addresses run out. Must precede the first IterateNext.
void SDKScsiC::IterateBegin() {
    StoreScsiId();
    m_ucAdapter = m_ucTarget = m_ucLun = 0;
    // One step back, so that the first step lands on 0.
    if (m_dwLoadFlags & ASPI_LOAD_LUNS)
        m_ucLun = 0xFF;
    else
        m_ucTarget = 0xFF;
    m_dwInquirySize = 0;
    // Makes the first IterateNext check the keys once for the simulated entry.
    m_bCheckShiftCtrl = true;
    m_bNoDevice = true;
}

// Counts like an odometer: LUN 0 to 7 if LUNs are wanted, then target 0 to 15, then the next
// usable adapter. Without LUNs, 0-15 is followed by 1-0 when adapter 1 is present. False means the
// end, with the saved address restored.
bool SDKScsiC::StepToNextDevice() {
    constexpr int kTargets = 16;
    constexpr int kLuns = 8;
    bool bNextTarget = true;
    if (m_dwLoadFlags & ASPI_LOAD_LUNS) {
        // The cast lets the starting value 0xFF wrap to 0; the target below starts the same way.
        m_ucLun = static_cast<std::uint8_t>(m_ucLun + 1);
        bNextTarget = m_ucLun >= kLuns;
        if (bNextTarget) m_ucLun = 0;
    }
    bool bNextAdapter = false;
    if (bNextTarget) {
        m_ucTarget = static_cast<std::uint8_t>(m_ucTarget + 1);
        bNextAdapter = m_ucTarget >= kTargets;
        if (bNextAdapter) m_ucTarget = 0;
    }
    int iAdapter = m_ucAdapter + (bNextAdapter ? 1 : 0);
    while (iAdapter < m_iAdapterCount && iAdapter < ASPI_MAX_ADAPTERS && !m_adapterPresent[iAdapter])
        ++iAdapter;
    if (iAdapter >= m_iAdapterCount || iAdapter >= ASPI_MAX_ADAPTERS) {
        RestoreScsiId();
        return false;
    }
    // Skipping to another adapter starts it at its first target.
    if (iAdapter != m_ucAdapter) m_ucTarget = m_ucLun = 0;
    m_ucAdapter = static_cast<std::uint8_t>(iAdapter);
    return true;
}

// Returns the next address that answers an INQUIRY, and leaves the object addressed to it. The
// pointers handed out refer to m_name and m_description, so they hold only until the next call
// changes those strings.
bool SDKScsiC::IterateNext(const char** ppszName, const char** ppszDescription) {
    if (m_bCheckShiftCtrl) {
        m_bCheckShiftCtrl = false;
        if (ShiftAndCtrlHeld()) {
            // m_bNoDevice is still set from IterateBegin, so commands sent while this entry is
            // current are simulated. The next call clears it and begins the real walk.
            m_name = DEV_NAME_NONE;
            m_description = DEV_DESC_SIMULATED;
            if (ppszName) *ppszName = m_name.c_str();
            if (ppszDescription) *ppszDescription = m_description.c_str();
            return true;
        }
    }
    m_bNoDevice = false;
    if (m_iAdapterCount == 0 || !m_hLibrary) return false;

    const bool bLuns = (m_dwLoadFlags & ASPI_LOAD_LUNS) != 0;
    for (;;) {
        if (!StepToNextDevice()) return false;
        char szName[40];
        if (m_ucAdapter == 0) {
            if (bLuns)
                std::snprintf(szName, sizeof szName, "SCSI %d:%d", m_ucTarget, m_ucLun);
            else
                std::snprintf(szName, sizeof szName, "SCSI %d", m_ucTarget);
        } else if (bLuns) {
            std::snprintf(szName, sizeof szName, "SCSI %d-%d:%d", m_ucAdapter, m_ucTarget, m_ucLun);
        } else {
            std::snprintf(szName, sizeof szName, "SCSI %d-%d", m_ucAdapter, m_ucTarget);
        }
        // While set, results are judged by this class's own CheckResult, and a hung command is
        // reported by its status instead of KEL_ERR_CMD_HUNG.
        m_bInquiry = true;
        try {
            Inquiry(SCSI_INQUIRY_ENUM_LENGTH);
            m_bInquiry = false;
        } catch (int) {
            m_bInquiry = false;
            const std::uint8_t* pInquiry = InquiryBuffer();
            bool bUntouched = true;
            // Inquiry fills the buffer with 0xFF before sending, so a buffer still full of it
            // means that no data arrived and the address is skipped.
            for (std::uint32_t i = 0; i < SCSI_INQUIRY_ENUM_LENGTH; ++i)
                bUntouched = bUntouched && pInquiry[i] == 0xFF;
            if (bUntouched) continue;
            // A data overrun still returned the device's data.
        }
        const std::uint8_t* pInquiry = InquiryBuffer();
        char szDescription[8 + SCSI_INQ_IDENT_LENGTH];
        // Three digits of device type and a terminator, which the copy below overwrites: type 5
        // gives "005" directly followed by the identification text.
        std::snprintf(szDescription, 4, "%03d", pInquiry[SCSI_INQ_DEVICE_TYPE]);
        std::memcpy(szDescription + 3, pInquiry + SCSI_INQ_VENDOR, SCSI_INQ_IDENT_LENGTH);
        szDescription[3 + SCSI_INQ_IDENT_LENGTH] = '\0';
        m_name = szName;
        m_description = szDescription;
        if (ppszName) *ppszName = m_name.c_str();
        if (ppszDescription) *ppszDescription = m_description.c_str();
        return true;
    }
}

// The mask has one character for each byte and the expected text two uppercase hex digits. Mask
// "01" with "0080" skips byte 0 and requires 0x80 in byte 1. Bytes beyond the data held are not
// compared, so true only means that no difference was found so far. An expected text too short for
// a masked byte is a mismatch.
bool SDKScsiC::InquiryBytesMatch(const char* pszExpectedHex, const char* pszMaskHex, std::uint32_t cbLength) {
    const std::size_t cchMask = std::strlen(pszMaskHex);
    const std::size_t cchExpected = std::strlen(pszExpectedHex);
    const std::uint8_t* pInquiry = InquiryBuffer();
    for (std::uint32_t i = 0; i < cbLength && i < m_dwInquirySize && i < cchMask; ++i) {
        if (pszMaskHex[i] != '1') continue;
        char szByte[3];
        std::snprintf(szByte, sizeof szByte, "%02X", pInquiry[i]);
        if (cchExpected < 2 * i + 2 || std::strncmp(szByte, pszExpectedHex + 2 * i, 2) != 0) return false;
    }
    return true;
}

// Compares the data already held first, which can reject a device without a command. Only if that
// passes and the data is shorter than needed does it ask the device for more and compare again.
// The no-device state matches everything, and so does an empty request once a library is loaded.
bool SDKScsiC::Match(const char* pszExpectedHex, const char* pszMaskHex, int iLength) {
    if (m_bNoDevice) return true;
    if (m_bUnavailable || !m_hLibrary) return false;
    if (!pszExpectedHex || !pszMaskHex || iLength <= 0) return true;
    // The inquiry buffer holds no more than the INQUIRY data record.
    const std::uint32_t cbLength =
        static_cast<std::uint32_t>(iLength) > scsicdb::kInquiryDataSize ? scsicdb::kInquiryDataSize : iLength;
    if (!InquiryBytesMatch(pszExpectedHex, pszMaskHex, cbLength)) return false;
    if (m_dwInquirySize >= cbLength) return true;
    m_bInquiry = true;
    try {
        Inquiry(cbLength);
    } catch (int) {
        m_bInquiry = false;
        return false;
    }
    m_bInquiry = false;
    return InquiryBytesMatch(pszExpectedHex, pszMaskHex, cbLength);
}

// Shortens the request to the largest transfer and returns that requested length, so a caller
// wanting more must call again for the rest.
std::int32_t SDKScsiC::ReadRaw(void* pBuffer, std::uint32_t cbLength) {
    ReadCdbC read;
    const std::uint32_t cb = cbLength < m_dwLargestTransfer ? cbLength : m_dwLargestTransfer;
    read.SetTransferLength(cb);
    SDKScsiC::ReadDataToBuffer(read, pBuffer, cb);
    return static_cast<std::int32_t>(cb);
}

void SDKScsiC::WriteRaw(const void* pBuffer, std::uint32_t cbLength) {
    SendCdbC send;
    send.SetTransferLength(cbLength);
    SDKScsiC::WriteData(send, pBuffer, cbLength);
}

// Turns a request's outcome into 0 or a thrown int. A nonzero iCode is thrown as it is, without
// looking at the block; a null block with code 0 is success.
std::int32_t SDKScsiC::CheckResult(std::int32_t iCode, void* pStatus) {
    if (iCode != 0) throw static_cast<int>(iCode);
    if (!pStatus) return 0;
    const SRB_ExecSCSICmd& srb = *static_cast<const SRB_ExecSCSICmd*>(pStatus);
    // The answer for whatever the switch does not name more closely, such as SS_ERR or a completed
    // command with a check condition.
    int iResult = KEL_ERR_CMD_FAILED;
    switch (srb.SRB_Status) {
    case SS_PENDING:
        iResult = KEL_ERR_CMD_PENDING;
        break;
    case SS_COMP:
        // An adapter error outranks the target status, which is consulted only when the adapter
        // reports none.
        if (srb.SRB_HaStat != 0)
            iResult = KEL_ERR_CMD_FAILED;
        else if (srb.SRB_TargStat == STATUS_GOOD)
            iResult = 0;
        else if (srb.SRB_TargStat == STATUS_BUSY)
            iResult = KEL_ERR_DEVICE_BUSY;
        else if (srb.SRB_TargStat == STATUS_RESCONF)
            iResult = KEL_ERR_RESERVATION;
        break;
    case SS_ABORTED:
        iResult = KEL_ERR_CMD_ABORTED;
        break;
    case SS_INVALID_CMD:
        iResult = KEL_ERR_CMD_INVALID;
        break;
    case SS_INVALID_HA:
        iResult = KEL_ERR_CMD_BAD_ADAPTER;
        break;
    case SS_NO_DEVICE:
        iResult = KEL_ERR_CMD_NO_DEVICE;
        break;
    default:
        break;
    }
    if (iResult != 0) throw iResult;
    return 0;
}

// Replaces the library-owned transfer buffer; the old one is gone even if no new one can be had.
// Size 0 asks for the maximum. On success the buffer may be smaller than requested, as AB_BufLen
// shows.
bool SDKScsiC::AllocateTransferBuffer(std::uint32_t cbSize) {
    if (!m_pfnGetBuffer || !m_pfnFreeBuffer) return false;
    if (m_transferBuffer.AB_BufPointer) m_pfnFreeBuffer(&m_transferBuffer);
    m_transferBuffer = {};
    std::uint32_t cb = (cbSize != 0 && cbSize < ASPI_TRANSFER_BUFFER_MAX) ? cbSize : ASPI_TRANSFER_BUFFER_MAX;
    if (cb > m_dwLargestTransfer) cb = m_dwLargestTransfer;
    // Retries with ever smaller sizes. The signed 64-bit counter can fall below zero and end the
    // loop, where an unsigned one would wrap round.
    for (std::int64_t size = cb; size > 0; size -= ASPI_TRANSFER_BUFFER_STEP) {
        ASPI32BUFF buffer = {};
        buffer.AB_BufLen = static_cast<std::uint32_t>(size);
        buffer.AB_ZeroFill = 0;
        if (m_pfnGetBuffer(&buffer) && buffer.AB_BufPointer) {
            m_transferBuffer = buffer;
            return true;
        }
    }
    return false;
}

void SDKScsiC::Inquiry(std::uint32_t cbLength) {
    LogPrintf(LOG_IO_CMD, "About to run Inquiry on %d-%d.%d", m_ucAdapter, m_ucTarget, m_ucLun);
    std::uint8_t* pInquiry = InquiryBuffer();
    // The whole record is filled, not just cbLength bytes; IterateNext recognises by it whether
    // the device sent anything.
    std::memset(pInquiry, 0xFF, scsicdb::kInquiryDataSize);
    InquiryCdbC inquiry;
    inquiry.SetucAllocationLength(static_cast<std::uint8_t>(cbLength));
    SDKScsiC::ReadDataToBuffer(inquiry, pInquiry, cbLength);
    // Reached only if the read did not throw, so a failed INQUIRY does not raise the size.
    m_dwInquirySize = cbLength;
}

// Copies the sense bytes of the last command, limited by the record, the requested sense length
// and the block's own area. The next command clears them, so this must be called before anything
// else is sent.
void SDKScsiC::GetSense(SDKCdbCommandC& record) {
    std::uint32_t cb = record.GetSize();
    if (cb > m_ucSenseLength) cb = m_ucSenseLength;
    if (cb > ASPI_SENSE_BYTES) cb = ASPI_SENSE_BYTES;
    std::memcpy(record.GetBuffer(), m_srb.SenseArea, cb);
    LogPrintf(LOG_IO_DATA, "Got Sense Data:\n");
    record.Dump(LOG_IO_DATA);
}

void SDKScsiC::MapWithAspiOrFinal(std::int32_t iCode) {
    // An enumeration or match INQUIRY is judged by the ASPI map itself, not by the final class.
    if (m_bInquiry)
        SDKScsiC::CheckResult(iCode, iCode ? nullptr : &m_srb);
    else
        CheckResult(iCode, iCode ? nullptr : &m_srb);
}

void SDKScsiC::SendTimeoutIfChanged() {
    if (m_bTimeoutSent && m_dwTimeoutSent == m_dwTimeout) return;
    // Rounded up to whole seconds, so 1500 ms become 2 and a short time-out never becomes 0 unless
    // it was 0. The sum is taken in 64 bits so that adding 999 cannot overflow.
    const std::uint32_t dwSeconds =
        static_cast<std::uint32_t>((static_cast<std::uint64_t>(m_dwTimeout) + 999) / 1000);
    LogPrintf(LOG_IO_CMD, "About to set new timeout to %dms or %d seconds (why not half-seconds?\?)\n",
              static_cast<int>(m_dwTimeout), static_cast<int>(dwSeconds));
    SRB_GetSetTimeouts srb = {};
    srb.SRB_Cmd = SC_GETSET_TIMEOUTS;
    srb.SRB_HaId = m_ucAdapter;
    srb.SRB_Flags = SRB_DIR_OUT;
    srb.SRB_Target = m_ucTarget;
    srb.SRB_Lun = m_ucLun;
    srb.SRB_Timeout = dwSeconds;
    const DWORD dwResult = m_pfnSend(&srb);
    LogPrintf(LOG_IO_CMD, "Timeout set; return code %d SRB_Status %d\n", static_cast<int>(dwResult),
              srb.SRB_Status);
    // Noted whatever the library answered; the request is repeated only after the value changes or
    // the library is loaded again.
    m_dwTimeoutSent = m_dwTimeout;
    m_bTimeoutSent = true;
}

// Waits until the request has left the pending state. False means that it finished within the
// time-out; true means that the user had to be asked, even if the command completed afterwards.
bool SDKScsiC::WaitForCompletion() {
    // The ASPI layer changes the status behind the compiler's back; volatile forces a fresh read
    // each time. The status decides, while the event only ends a wait early.
    volatile std::uint8_t& status = m_srb.SRB_Status;
    if (status != SS_PENDING) return false;
    // The library has its own time-out, so this wait adds a margin to let that one strike first.
    WaitForSingleObject(m_hEvent.get(),
                        WaitMilliseconds(static_cast<std::uint64_t>(m_dwTimeout) + ASPI_HANG_MARGIN_MS));
    if (status != SS_PENDING) return false;

    LogPrintf(LOG_IO_CMD, "timed out command; SHOULD NEVER HAPPEN.  about to abort\n");
    const std::string caption = Localized(ASPI_HUNG_CAPTION);
    const std::string text = Localized(ASPI_HUNG_TEXT);
    while (status == SS_PENDING) {
        if (MessageBoxA(nullptr, text.c_str(), caption.c_str(), MB_RETRYCANCEL | MB_ICONWARNING) == IDRETRY) {
            LogPrintf(LOG_IO_CMD, "User answered try again.\n");
            WaitForSingleObject(m_hEvent.get(), ASPI_RETRY_WAIT_MS);
            continue;
        }
        LogPrintf(LOG_IO_CMD, "User answered cancel; this may not be safe.\n");
        break;
    }
    if (status == SS_PENDING) {
        // Nothing may write into the caller's buffer or our SRB once we return.
        SRB_Abort abort = {};
        abort.SRB_Cmd = SC_ABORT_SRB;
        abort.SRB_HaId = m_ucAdapter;
        abort.SRB_ToAbort = &m_srb;
        m_pfnSend(&abort);
        // The abort is only a request. The status is read again at least once a second, with no
        // limit on the number of rounds.
        while (status == SS_PENDING)
            WaitForSingleObject(m_hEvent.get(), 1000);
    }
    return true;
}

// Sends one command and returns when it is done; failures leave as thrown int codes. Length 0 for
// the CDB means that it is derived from the operation code. Data beyond the largest transfer is
// cut off here without notice to the caller.
void SDKScsiC::ExecuteCdb(const std::uint8_t* pCdb, std::uint32_t cbCdb, void* pData, std::uint32_t cbData,
                          std::uint32_t dwDirection) {
    if (m_bNoDevice) {
        // Without a device, commands succeed and reads deliver zeros.
        if (dwDirection == CDB_DIR_IN && pData && cbData) std::memset(pData, 0, cbData);
        return;
    }
    if (cbData > m_dwLargestTransfer) cbData = m_dwLargestTransfer;
    if (cbCdb == 0) {
        cbCdb = CdbLengthOfOpcode(pCdb[0]);
        if (cbCdb == 0) {
            LogPrintf(LOG_IO_CMD, "ASPI: no CDB length for operation code 0x%02x\n", pCdb[0]);
            MapWithAspiOrFinal(KEL_ERR_BADPARAM);
        }
    }
    if (cbCdb > ASPI_CDB_BYTES) {
        LogPrintf(LOG_IO_CMD, "ASPI: a CDB of %u bytes does not fit the request\n", cbCdb);
        MapWithAspiOrFinal(KEL_ERR_BADPARAM);
    }

    // Removes the previous command's sense data and sets the status to SS_PENDING, which
    // WaitForCompletion depends on.
    std::memset(&m_srb, 0, sizeof m_srb);
    if (!m_pfnSend || !m_hEvent) {
        // Without the layer a command fails as any other failure would.
        m_srb.SRB_Status = SS_ERR;
        MapWithAspiOrFinal(0);
        return;
    }
    SendTimeoutIfChanged();

    m_srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
    m_srb.SRB_HaId = m_ucAdapter;
    // The direction goes in unchanged, so the CDB_DIR values must be the SRB direction bits.
    m_srb.SRB_Flags = static_cast<std::uint8_t>(dwDirection | SRB_EVENT_NOTIFY);
    m_srb.SRB_Target = m_ucTarget;
    m_srb.SRB_Lun = m_ucLun;
    m_srb.SRB_BufLen = cbData;
    m_srb.SRB_BufPointer = static_cast<std::uint8_t*>(pData);
    m_srb.SRB_SenseLen = m_ucSenseLength;
    m_srb.SRB_CDBLen = static_cast<std::uint8_t>(cbCdb);
    m_srb.SRB_PostProc = m_hEvent.get();
    std::memcpy(m_srb.CDBByte, pCdb, cbCdb);
    // Must happen before the send, which may complete the command before it returns. A signal left
    // from the previous command would end the wait at once.
    ResetEvent(m_hEvent.get());
    m_pfnSend(&m_srb);

    // During an INQUIRY a hung command is not thrown here; the status it ended with is mapped
    // below, so an enumeration can go on to the next address.
    if (WaitForCompletion() && !m_bInquiry) throw static_cast<int>(KEL_ERR_CMD_HUNG);
    LogPrintf(LOG_IO_CMD, "Command done; status == 0x%x(srb), 0x%x(ha), 0x%x(targ)\n", m_srb.SRB_Status,
              m_srb.SRB_HaStat, m_srb.SRB_TargStat);
    MapWithAspiOrFinal(0);
}

void SDKScsiC::ExecuteCdbAuto(const std::uint8_t* pCdb, void* pData, std::uint32_t cbData,
                              std::uint32_t dwDirection) {
    if (cbData > m_dwLargestTransfer) cbData = m_dwLargestTransfer;
    // Length 0 has ExecuteCdb look the CDB length up from the operation code.
    SDKScsiC::ExecuteCdb(pCdb, 0, pData, cbData, dwDirection);
}

// This and the methods below differ only in the form of command and data they take. Each hands the
// matching primitive a short-lived executor, through which the finished CDB comes back to this
// class's ExecuteCdb.
void SDKScsiC::ExecuteCommand(const SDKCdbCommandC& command) {
    AspiExecutor exec(*this);
    cdbprim::ExecuteCommand(exec, command);
}
void SDKScsiC::ReadData(const SDKCdbCommandC& command, SDKCdbCommandC& data, std::uint32_t cbLength) {
    AspiExecutor exec(*this);
    cdbprim::ReadData(exec, command, data, cbLength);
}
void SDKScsiC::ReadDataToBuffer(const SDKCdbCommandC& command, void* pBuffer, std::uint32_t cbLength) {
    AspiExecutor exec(*this);
    cdbprim::ReadDataToBuffer(exec, command, pBuffer, cbLength);
}
void SDKScsiC::ReadDataToMsg(const SDKCdbCommandC& command, SDKMsgDataBaseC& message,
                             std::uint32_t cbLength) {
    AspiExecutor exec(*this);
    cdbprim::ReadDataToMsg(exec, command, message, cbLength);
}
void SDKScsiC::ReadCdb(const std::uint8_t* pCdb, void* pBuffer, std::uint32_t cbLength) {
    AspiExecutor exec(*this);
    cdbprim::ReadCdb(exec, pCdb, pBuffer, cbLength);
}
void SDKScsiC::WriteDataRecord(const SDKCdbCommandC& command, const SDKCdbCommandC& data,
                               std::uint32_t cbLength) {
    AspiExecutor exec(*this);
    cdbprim::WriteDataRecord(exec, command, data, cbLength);
}
void SDKScsiC::WriteData(const SDKCdbCommandC& command, const void* pBuffer, std::uint32_t cbLength) {
    AspiExecutor exec(*this);
    cdbprim::WriteData(exec, command, pBuffer, cbLength);
}
void SDKScsiC::WriteCdb(const std::uint8_t* pCdb, const void* pBuffer, std::uint32_t cbLength) {
    AspiExecutor exec(*this);
    cdbprim::WriteCdb(exec, pCdb, pBuffer, cbLength);
}
