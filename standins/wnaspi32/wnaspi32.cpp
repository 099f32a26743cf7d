// Stand-in for the ASPI for Win32 layer: host adapters and SCSI devices described by a scenario, every
// request recorded. See README.md.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "aspi_control.h"
#include "device/aspi/aspi32.h"

namespace {

// Answers ASPI calls from a scenario held in memory instead of from real adapters. Parse turns INI
// text, read from the scenario file or handed to AspiConfigure, into the adapters and devices of a
// State. SendASPI32Command dispatches a request against that State, the helpers fill the caller's
// SRB in place, and Record notes the outcome. A command to a device marked pending waits in a list
// until AspiCompletePending or an abort finishes it. The State is one global object created in
// DllMain, and the exported functions touch it while holding g_lock.
constexpr std::uint32_t kDefaultSupportInfo = 0x0101;
constexpr std::uint8_t kOpRequestSense = 0x03;
constexpr std::uint8_t kOpRead6 = 0x08;
constexpr std::uint8_t kOpSend6 = 0x0A;
constexpr std::uint8_t kOpInquiry = 0x12;

// Values a host adapter inquiry reports. An adapter number within the count but without a section
// of its own is answered from these defaults.
struct Adapter {
    std::uint8_t ucScsiId = 7;
    std::string identifier = "VIRTUAL ASPI";
    std::uint16_t wAlignmentMask = 0;
    std::uint32_t dwMaxTransfer = 0;
};

// Status sets the three status bytes. iReads and sent are run-time state, and they start over
// whenever Parse clears the device map.
struct Device {
    std::uint8_t ucType = 6;
    std::string vendor = "VIRTUAL";
    std::string product = "DEVICE";
    std::string revision = "1.00";
    std::uint8_t ucSrbStatus = SS_COMP;
    std::uint8_t ucHaStatus = 0;
    std::uint8_t ucTargetStatus = STATUS_GOOD;
    std::set<int> opcodes; // empty: Status and Pending apply to every command
    bool bPending = false;
    int iReads = 0;
    std::vector<std::uint8_t> sent;
};

using DeviceKey = std::tuple<int, int, int>;

// pSrb is the caller's own block, not a copy, so it must stay allocated until the command
// completes or is aborted. The key is kept instead of a Device pointer because
// GetASPI32SupportInfo may parse the file again and destroy the devices while commands wait.
struct Pending {
    SRB_ExecSCSICmd* pSrb;
    DeviceKey key;
};

// Parse resets the support info, journal, adapters and devices but leaves requests and pending
// alone, so both lists survive a new reading of the scenario file. AspiConfigure replaces the
// whole object.
struct State {
    bool bConfigured = false; // by AspiConfigure: the scenario file is no longer read
    std::uint32_t dwSupportInfo = kDefaultSupportInfo;
    std::string journal;
    std::map<int, Adapter> adapters;
    std::map<DeviceKey, Device> devices;
    std::vector<AspiRequest> requests;
    std::vector<Pending> pending;
};

CRITICAL_SECTION g_lock;
State* g_pState = nullptr;

class Locked {
public:
    Locked() { EnterCriticalSection(&g_lock); }
    ~Locked() { LeaveCriticalSection(&g_lock); }
};

std::string Trim(const std::string& text) {
    const std::size_t b = text.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    const std::size_t e = text.find_last_not_of(" \t\r");
    return text.substr(b, e - b + 1);
}

// Collects the numbers in a text, skipping a character wherever none starts. Base 0 lets strtoul
// accept decimal, 0x and leading-zero octal, so "4, 0x10 010" gives 4, 16 and 8.
std::vector<unsigned long> Numbers(const std::string& text) {
    std::vector<unsigned long> values;
    const char* p = text.c_str();
    while (*p) {
        char* pEnd = nullptr;
        const unsigned long v = std::strtoul(p, &pEnd, 0);
        if (pEnd == p) {
            ++p;
            continue;
        }
        values.push_back(v);
        p = pEnd;
    }
    return values;
}

// The first number, or 0 when there is none: "Adapter x" therefore names adapter 0.
unsigned long Number(const std::string& text) {
    const std::vector<unsigned long> v = Numbers(text);
    return v.empty() ? 0 : v[0];
}

// Parses the scenario text into a fresh state; false for a malformed line.
bool Parse(const std::string& text, State& state) {
    state.dwSupportInfo = kDefaultSupportInfo;
    state.journal.clear();
    state.adapters.clear();
    state.devices.clear();
    std::string section;
    Adapter* pAdapter = nullptr;
    Device* pDevice = nullptr;
    std::size_t at = 0;
    // The bound is <= so that empty text and a last line without a newline pass through the loop
    // too. After the last line, at becomes size + 1 and ends it.
    while (at <= text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = Trim(text.substr(at, end - at));
        at = end + 1;
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line[0] == '[') {
            // A lone "[" fails here, because its last character is not "]". The line therefore has
            // at least two characters when size() - 2 is taken below.
            if (line.back() != ']') return false;
            section = Trim(line.substr(1, line.size() - 2));
            pAdapter = nullptr;
            pDevice = nullptr;
            int a = 0, t = 0, l = 0;
            if (_strnicmp(section.c_str(), "Adapter ", 8) == 0) {
                // A repeated section finds the same map entry, so its keys add to or override the
                // earlier ones. Map nodes do not move on insertion, which keeps the pointer valid
                // while the section is read.
                pAdapter = &state.adapters[static_cast<int>(Number(section.substr(8)))];
            } else if (_strnicmp(section.c_str(), "Device ", 7) == 0 &&
                       std::sscanf(section.c_str() + 7, "%d-%d:%d", &a, &t, &l) == 3) {
                pDevice = &state.devices[DeviceKey(a, t, l)];
            } else if (_stricmp(section.c_str(), "ASPI") != 0) {
                return false;
            }
            continue;
        }
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) return false;
        const std::string key = Trim(line.substr(0, eq));
        const std::string value = Trim(line.substr(eq + 1));
        // Key names are compared without regard to case, and a key that matches no name is ignored
        // rather than reported as malformed.
        auto is = [&key](const char* pszName) { return _stricmp(key.c_str(), pszName) == 0; };
        if (pAdapter) {
            if (is("ScsiId")) pAdapter->ucScsiId = static_cast<std::uint8_t>(Number(value));
            if (is("Identifier")) pAdapter->identifier = value;
            if (is("AlignmentMask")) pAdapter->wAlignmentMask = static_cast<std::uint16_t>(Number(value));
            if (is("MaxTransfer")) pAdapter->dwMaxTransfer = static_cast<std::uint32_t>(Number(value));
        } else if (pDevice) {
            if (is("Type")) pDevice->ucType = static_cast<std::uint8_t>(Number(value));
            if (is("Vendor")) pDevice->vendor = value;
            if (is("Product")) pDevice->product = value;
            if (is("Revision")) pDevice->revision = value;
            if (is("Status")) {
                // Up to three numbers: SRB, host adapter and target status. "4 0 2" sets all
                // three, while "4" changes the SRB status and leaves the other two as they were.
                const std::vector<unsigned long> v = Numbers(value);
                if (v.size() > 0) pDevice->ucSrbStatus = static_cast<std::uint8_t>(v[0]);
                if (v.size() > 1) pDevice->ucHaStatus = static_cast<std::uint8_t>(v[1]);
                if (v.size() > 2) pDevice->ucTargetStatus = static_cast<std::uint8_t>(v[2]);
            }
            if (is("Opcodes"))
                for (unsigned long v : Numbers(value))
                    pDevice->opcodes.insert(static_cast<int>(v));
            if (is("Pending")) pDevice->bPending = Number(value) != 0;
        } else {
            // Keys before the first section header land here as well, since neither pointer is set
            // yet.
            if (is("SupportInfo")) state.dwSupportInfo = static_cast<std::uint32_t>(Number(value));
            if (is("Journal")) state.journal = value;
        }
    }
    return true;
}

void ReadScenarioFile(State& state) {
    wchar_t szPath[MAX_PATH];
    const DWORD n = GetEnvironmentVariableW(L"HNZ_ASPI_SCENARIO", szPath, MAX_PATH);
    // GetEnvironmentVariableW returns 0 for an unset variable and the needed size when the buffer
    // is too small. Either way the state stays as it is, which at first means the default support
    // info and no devices.
    if (n == 0 || n >= MAX_PATH) return;
    HANDLE hFile = CreateFileW(szPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (hFile == INVALID_HANDLE_VALUE) return;
    std::string text;
    char buffer[4096];
    DWORD cb = 0;
    while (ReadFile(hFile, buffer, sizeof buffer, &cb, nullptr) && cb)
        text.append(buffer, cb);
    CloseHandle(hFile);
    Parse(text, state);
}

std::uint32_t AdapterCount(const State& state) {
    // The count is meaningful only with status SS_COMP, so another status makes each adapter
    // number invalid. In the ASPI layout the low byte is the count and the next one the status:
    // 0x0101 is one adapter, ready.
    return AspiSupportStatus(state.dwSupportInfo) == SS_COMP ? AspiSupportCount(state.dwSupportInfo) : 0;
}

void Record(State& state, const AspiRequest& request) {
    state.requests.push_back(request);
    if (state.journal.empty()) return;
    char szLine[256];
    int n = std::snprintf(szLine, sizeof szLine,
                          "cmd=%u ha=%u target=%u lun=%u flags=0x%02x buflen=%u senselen=%u cdblen=%u cdb=",
                          request.dwCommand, request.dwAdapter, request.dwTarget, request.dwLun,
                          request.dwFlags, request.dwBufLen, request.dwSenseLen, request.dwCdbLen);
    // The CDB array holds 16 bytes while dwCdbLen is the length the caller gave, so the loop is
    // bounded by both.
    for (std::uint32_t i = 0; i < request.dwCdbLen && i < 16; ++i)
        n += std::snprintf(szLine + n, sizeof szLine - n, "%02x%s", request.cdb[i],
                           i + 1 < request.dwCdbLen ? " " : "");
    std::snprintf(szLine + n, sizeof szLine - n, " timeout=%u status=%u/%u/%u\r\n", request.dwTimeout,
                  request.dwSrbStatus, request.dwHaStatus, request.dwTargetStatus);
    // The journal is opened for append and closed again for each request, so the lines written so
    // far can be read while the process still runs.
    HANDLE hFile = CreateFileA(state.journal.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_ALWAYS, 0, nullptr);
    if (hFile == INVALID_HANDLE_VALUE) return;
    DWORD cb = 0;
    WriteFile(hFile, szLine, static_cast<DWORD>(std::strlen(szLine)), &cb, nullptr);
    CloseHandle(hFile);
}

void CopyPadded(std::uint8_t* pOut, const std::string& text, std::size_t cb) {
    // SCSI inquiry text is padded with spaces and has no terminator: "DISK" in 8 bytes is followed
    // by four spaces, and longer text is cut.
    std::memset(pOut, ' ', cb);
    std::memcpy(pOut, text.data(), std::min(cb, text.size()));
}

bool StatusApplies(const Device& device, std::uint8_t ucOpcode) {
    return device.opcodes.empty() || device.opcodes.count(ucOpcode) != 0;
}

// Writes the device's data for the command; a device writes it whatever status it then reports.
void Answer(Device& device, SRB_ExecSCSICmd& srb) {
    const std::uint8_t ucOpcode = srb.CDBByte[0];
    std::uint8_t* pData = srb.SRB_BufPointer;
    // Without a buffer the usable length is 0, whatever length the SRB states, so the cases below
    // transfer nothing.
    const std::uint32_t cbBuffer = pData ? srb.SRB_BufLen : 0;
    switch (ucOpcode) {
    case kOpInquiry: {
        std::uint8_t inquiry[36] = {};
        inquiry[0] = device.ucType;
        inquiry[2] = 2;
        inquiry[3] = 2;
        // The additional length counts the bytes after byte 4: 36 - 5 = 31.
        inquiry[4] = sizeof inquiry - 5;
        CopyPadded(inquiry + 8, device.vendor, 8);
        CopyPadded(inquiry + 16, device.product, 16);
        CopyPadded(inquiry + 32, device.revision, 4);
        // The smallest of buffer, allocation length in CDB byte 4, and data wins. A caller asking
        // for 5 bytes with a 96-byte buffer gets the first 5.
        const std::uint32_t cb = std::min<std::uint32_t>({cbBuffer, srb.CDBByte[4], sizeof inquiry});
        std::memcpy(pData, inquiry, cb);
        break;
    }
    case kOpRead6: {
        const std::uint32_t n = static_cast<std::uint32_t>(++device.iReads);
        // READ(6) and SEND(6) carry a 24-bit length in CDB bytes 2 to 4, high byte first: 00 02 00
        // asks for 512 bytes.
        const std::uint32_t cbAsked = (srb.CDBByte[2] << 16) | (srb.CDBByte[3] << 8) | srb.CDBByte[4];
        const std::uint32_t cb = std::min(cbBuffer, cbAsked);
        // The pattern differs from read to read, so a test can tell which read filled a buffer:
        // the first starts 31, 32, 33, the second 62, 63, 64, each wrapping at 256.
        for (std::uint32_t i = 0; i < cb; ++i)
            pData[i] = static_cast<std::uint8_t>((31 * n + i) & 0xFF);
        break;
    }
    case kOpSend6: {
        const std::uint32_t cbAsked = (srb.CDBByte[2] << 16) | (srb.CDBByte[3] << 8) | srb.CDBByte[4];
        const std::uint32_t cb = std::min(cbBuffer, cbAsked);
        // assign replaces the previous data, so successive SENDs do not accumulate.
        device.sent.assign(pData, pData + cb);
        break;
    }
    case kOpRequestSense: {
        std::uint8_t sense[18] = {0x70};
        // The additional sense length counts the bytes after byte 7: 18 - 8 = 10. The sense key
        // stays 0, which is no sense.
        sense[7] = sizeof sense - 8;
        const std::uint32_t cb = std::min<std::uint32_t>({cbBuffer, srb.CDBByte[4], sizeof sense});
        std::memcpy(pData, sense, cb);
        break;
    }
    default:
        break;
    }
}

// Finishes a command for both the immediate and the pending path. The data and sense bytes are in
// place before SRB_Status is set, and Notify must come after this, since a woken caller reads all
// of them.
void Complete(Device& device, SRB_ExecSCSICmd& srb) {
    Answer(device, srb);
    if (StatusApplies(device, srb.CDBByte[0])) {
        srb.SRB_HaStat = device.ucHaStatus;
        srb.SRB_TargStat = device.ucTargetStatus;
        if (device.ucTargetStatus == STATUS_CHKCOND && srb.SRB_SenseLen) {
            std::uint8_t sense[18] = {0x70, 0, 0x05}; // illegal request
            sense[7] = sizeof sense - 8;
            std::memcpy(srb.SenseArea, sense,
                        std::min<std::size_t>({srb.SRB_SenseLen, sizeof sense, ASPI_SENSE_BYTES}));
        }
        srb.SRB_Status = device.ucSrbStatus;
    } else {
        // The host and target status are not written on this path. They keep the zeros Execute
        // stored when the command arrived.
        srb.SRB_Status = SS_COMP;
    }
}

// Signals the event when the caller chose event notification. SRB_PostProc is taken as an event
// handle only with that flag, and callers without it learn the result from SRB_Status.
void Notify(const SRB_ExecSCSICmd& srb) {
    if ((srb.SRB_Flags & SRB_EVENT_NOTIFY) && srb.SRB_PostProc)
        SetEvent(static_cast<HANDLE>(srb.SRB_PostProc));
}

// Copies the SRB's fields into the record before running it, so commands that fail for a bad
// adapter or a missing device are recorded in full too.
DWORD Execute(State& state, SRB_ExecSCSICmd& srb, AspiRequest& request) {
    request.dwTarget = srb.SRB_Target;
    request.dwLun = srb.SRB_Lun;
    request.dwBufLen = srb.SRB_BufLen;
    request.dwSenseLen = srb.SRB_SenseLen;
    request.dwCdbLen = srb.SRB_CDBLen;
    std::memcpy(request.cdb, srb.CDBByte, std::min<std::size_t>(srb.SRB_CDBLen, sizeof request.cdb));
    srb.SRB_HaStat = 0;
    srb.SRB_TargStat = 0;
    if (srb.SRB_HaId >= AdapterCount(state)) {
        srb.SRB_Status = SS_INVALID_HA;
    } else {
        const DeviceKey key(srb.SRB_HaId, srb.SRB_Target, srb.SRB_Lun);
        auto it = state.devices.find(key);
        if (it == state.devices.end()) {
            srb.SRB_Status = SS_NO_DEVICE;
        } else if (it->second.bPending && StatusApplies(it->second, srb.CDBByte[0])) {
            srb.SRB_Status = SS_PENDING;
            state.pending.push_back({&srb, key});
            // Returns before Notify, because the event must not be set until the command completes
            // or is aborted.
            return SS_PENDING;
        } else {
            Complete(it->second, srb);
        }
    }
    Notify(srb);
    return srb.SRB_Status;
}

// Finds the command by the address of its SRB. The abort itself reports SS_COMP even when that SRB
// is not pending, for instance because it has completed already.
void Abort(State& state, SRB_Abort& srb) {
    for (auto it = state.pending.begin(); it != state.pending.end(); ++it) {
        if (it->pSrb != srb.SRB_ToAbort) continue;
        it->pSrb->SRB_Status = SS_ABORTED;
        Notify(*it->pSrb);
        state.pending.erase(it);
        // erase invalidates the iterator, so the loop has to stop here.
        break;
    }
    srb.SRB_Status = SS_COMP;
}

} // namespace

extern "C" {

DWORD __cdecl GetASPI32SupportInfo() {
    Locked lock;
    // The file is read again at each call until AspiConfigure supplies a text, which lets a
    // changed scenario take effect without reloading the library.
    if (!g_pState->bConfigured) ReadScenarioFile(*g_pState);
    return g_pState->dwSupportInfo;
}

DWORD __cdecl SendASPI32Command(void* pSrb) {
    if (!pSrb) return SS_ERR;
    Locked lock;
    State& state = *g_pState;
    SRB_Header& header = *static_cast<SRB_Header*>(pSrb);
    AspiRequest request{};
    request.dwCommand = header.SRB_Cmd;
    request.dwAdapter = header.SRB_HaId;
    request.dwFlags = header.SRB_Flags;
    DWORD dwResult = SS_COMP;
    switch (header.SRB_Cmd) {
    case SC_HA_INQUIRY: {
        SRB_HAInquiry& srb = *static_cast<SRB_HAInquiry*>(pSrb);
        if (srb.SRB_HaId >= AdapterCount(state)) {
            srb.SRB_Status = SS_INVALID_HA;
            break;
        }
        // The count test keeps operator[] from adding an entry for an adapter the scenario does
        // not describe.
        const Adapter adapter = state.adapters.count(srb.SRB_HaId) ? state.adapters[srb.SRB_HaId] : Adapter{};
        srb.HA_Count = static_cast<std::uint8_t>(AdapterCount(state));
        srb.HA_SCSI_ID = adapter.ucScsiId;
        std::memset(srb.HA_ManagerId, ' ', sizeof srb.HA_ManagerId);
        std::memcpy(srb.HA_ManagerId, "VIRTUAL ASPI", 12);
        std::memset(srb.HA_Identifier, ' ', sizeof srb.HA_Identifier);
        std::memcpy(srb.HA_Identifier, adapter.identifier.data(),
                    std::min(adapter.identifier.size(), sizeof srb.HA_Identifier));
        std::memset(srb.HA_Unique, 0, sizeof srb.HA_Unique);
        // HA_Unique carries the alignment mask in bytes 0 and 1 and the largest transfer in bytes
        // 8 to 11, both little-endian. The rest stays zero.
        std::memcpy(srb.HA_Unique, &adapter.wAlignmentMask, 2);
        std::memcpy(srb.HA_Unique + 8, &adapter.dwMaxTransfer, 4);
        srb.SRB_Status = SS_COMP;
        break;
    }
    case SC_EXEC_SCSI_CMD:
        dwResult = Execute(state, *static_cast<SRB_ExecSCSICmd*>(pSrb), request);
        break;
    case SC_ABORT_SRB:
        Abort(state, *static_cast<SRB_Abort*>(pSrb));
        break;
    case SC_RESCAN_SCSI_BUS:
        header.SRB_Status = header.SRB_HaId < AdapterCount(state) ? SS_COMP : SS_INVALID_HA;
        break;
    case SC_GETSET_TIMEOUTS: {
        SRB_GetSetTimeouts& srb = *static_cast<SRB_GetSetTimeouts*>(pSrb);
        request.dwTarget = srb.SRB_Target;
        request.dwLun = srb.SRB_Lun;
        // The timeout is recorded and has no effect on how commands run.
        request.dwTimeout = srb.SRB_Timeout;
        srb.SRB_Status = srb.SRB_HaId < AdapterCount(state) ? SS_COMP : SS_INVALID_HA;
        break;
    }
    default:
        header.SRB_Status = SS_INVALID_CMD;
        break;
    }
    if (header.SRB_Cmd == SC_EXEC_SCSI_CMD) {
        const SRB_ExecSCSICmd& srb = *static_cast<SRB_ExecSCSICmd*>(pSrb);
        request.dwHaStatus = srb.SRB_HaStat;
        request.dwTargetStatus = srb.SRB_TargStat;
    } else {
        dwResult = header.SRB_Status;
    }
    // The record holds the status at submission. A pending command stays SS_PENDING in it even
    // after it completes later.
    request.dwSrbStatus = header.SRB_Status;
    Record(state, request);
    return dwResult;
}

BOOL __cdecl GetASPI32Buffer(ASPI32BUFF* pBuffer) {
    if (!pBuffer || pBuffer->AB_BufLen == 0) return FALSE;
    void* p = VirtualAlloc(nullptr, pBuffer->AB_BufLen, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (!p) return FALSE;
    pBuffer->AB_BufPointer = static_cast<std::uint8_t*>(p);
    return TRUE;
}

BOOL __cdecl FreeASPI32Buffer(ASPI32BUFF* pBuffer) {
    if (!pBuffer || !pBuffer->AB_BufPointer) return FALSE;
    // MEM_RELEASE requires size 0 and the exact address VirtualAlloc returned. Clearing the
    // pointer afterwards makes a second call return FALSE.
    VirtualFree(pBuffer->AB_BufPointer, 0, MEM_RELEASE);
    pBuffer->AB_BufPointer = nullptr;
    return TRUE;
}

int __cdecl AspiConfigure(const char* pszText) {
    Locked lock;
    // Parsing into a separate State leaves the current scenario and record untouched when the text
    // is malformed.
    State fresh;
    // Null goes back to the scenario file of HNZ_ASPI_SCENARIO.
    if (pszText && !Parse(pszText, fresh)) return -1;
    fresh.bConfigured = pszText != nullptr;
    *g_pState = std::move(fresh);
    return 0;
}

int __cdecl AspiRequests(AspiRequest* pOut, int iMax) {
    Locked lock;
    const int n = static_cast<int>(g_pState->requests.size());
    // A null pOut copies nothing and still returns the count, so a caller can size its array
    // first.
    for (int i = 0; pOut && i < n && i < iMax; ++i)
        pOut[i] = g_pState->requests[static_cast<std::size_t>(i)];
    return n;
}

int __cdecl AspiCompletePending() {
    Locked lock;
    State& state = *g_pState;
    const int n = static_cast<int>(state.pending.size());
    for (const Pending& p : state.pending) {
        auto it = state.devices.find(p.key);
        // The device may have vanished if the scenario file was parsed again after the command was
        // queued.
        if (it != state.devices.end())
            Complete(it->second, *p.pSrb);
        else
            p.pSrb->SRB_Status = SS_NO_DEVICE;
        Notify(*p.pSrb);
    }
    state.pending.clear();
    return n;
}

int __cdecl AspiSentData(int iAdapter, int iTarget, int iLun, void* pOut, int iMax) {
    Locked lock;
    auto it = g_pState->devices.find(DeviceKey(iAdapter, iTarget, iLun));
    if (it == g_pState->devices.end()) return -1;
    const std::vector<std::uint8_t>& sent = it->second.sent;
    if (pOut && iMax > 0)
        std::memcpy(pOut, sent.data(), std::min<std::size_t>(sent.size(), static_cast<std::size_t>(iMax)));
    // This is the stored length, not the number copied: with 600 bytes stored and iMax 512, 512
    // are copied and 600 is returned.
    return static_cast<int>(sent.size());
}

BOOL WINAPI DllMain(HINSTANCE, DWORD dwReason, LPVOID) {
    if (dwReason == DLL_PROCESS_ATTACH) {
        // The lock and the State must both exist before an exported function runs, since none of
        // them checks for either.
        InitializeCriticalSection(&g_lock);
        g_pState = new State;
    }
    return TRUE;
}

} // extern "C"
