// The client side of the network transport: opening a remote scanner and forwarding commands to it.
#include "device/remote/sdknetdev.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/sdkdrvbase.h"
#include "base/sdkprint.h"
#include "base/settings.h"
#include "base/winkit.h"
#include "device/devconst.h"
#include "device/net/citrix/citrix.h"
#include "device/net/config/netconfig.h"
#include "device/sdkcmd.h"
#include "tags/sdktags.h"
#include "api/tagnumbers.h"

using namespace netproto;

namespace {

// Compares only the first cchPrefix characters, ignoring case; a null text does not match.
bool StartsWithNoCase(const char* pszText, const char* pszPrefix, std::size_t cchPrefix) {
    return pszText && _strnicmp(pszText, pszPrefix, cchPrefix) == 0;
}

// A peer's answer is 0 or an interface error code; anything else would pass for a success or a count.
void CheckResponse(const CSocketPacketResponse& response) {
    const std::int32_t iCode = response.Code();
    if (iCode == 0) return;
    LogPrintf(LOG_NETWORK, "Peer answered %ld\n", static_cast<long>(iCode));
    // -5 is thrown as it is, while 7 or -70000 becomes NET_ERR_RECV.
    throw static_cast<int>(iCode < 0 && iCode >= -0xFFFF ? iCode : NET_ERR_RECV);
}

} // namespace

SDKNetworkDevC::SDKNetworkDevC() : m_pCitrix(std::make_unique<CSDKCitrixSocket>()) {
    try {
        m_pWinsock = std::make_unique<WinsockSession>();
    } catch (int) {
        // Every socket call then fails with its own code.
        LogPrintf(LOG_NETWORK, "SOCK - Winsock 2.2 could not be started\n");
    }
}

SDKNetworkDevC::~SDKNetworkDevC() {
    LogPrintf(LOG_NETWORK, "SOCK - SDKNetworkDevC destr\n");
    // Members are destroyed after this body, so Winsock is still running here; closing the socket
    // after WSACleanup would fail.
    m_tcp.Close();
    m_pCitrix.reset();
}

// Returns lAbsent both without an owner driver and when the driver has no such tag, so each caller
// picks its own default.
std::int32_t SDKNetworkDevC::NetSettingLong(std::uint32_t wTagId, std::int32_t lAbsent) {
    SDKTagBaseC* pTag = m_pOwnerDriver ? m_pOwnerDriver->FindTagById(wTagId) : nullptr;
    return pTag ? pTag->GetLong(0) : lAbsent;
}

std::string SDKNetworkDevC::NetSettingText(std::uint32_t wTagId) {
    SDKTagBaseC* pTag = m_pOwnerDriver ? m_pOwnerDriver->FindTagById(wTagId) : nullptr;
    const char* pszText = pTag ? pTag->GetAscii() : nullptr;
    return pszText ? pszText : "";
}

void SDKNetworkDevC::NetOpenScanner() {
    if (!m_pOwnerDriver) throw static_cast<int>(NET_ERR_NOT_BUILT);
    m_pOwnerDriver->OpenScanner();
}

// Follows m_iKind, so the kind may change only after the old socket was closed. The Citrix socket
// can be null, which callers have to check.
CSDKSocketBase* SDKNetworkDevC::GetSocket() {
    if (m_iKind == NET_KIND_CITRIX) return CitrixSocket();
    return &m_tcp;
}

void SDKNetworkDevC::CloseSocket(const char* pszWhy) {
    LogPrintf(LOG_NETWORK, "%s\n", pszWhy);
    if (CSDKSocketBase* pSocket = GetSocket()) pSocket->Close();
}

// Chooses the route by the name's prefix. A name with neither prefix goes to the local device; the
// other two open a connection, and from then on m_bNetworkConnection steers the commands.
void SDKNetworkDevC::Open(const char* pszName) {
    const bool bNetwork = StartsWithNoCase(pszName, NET_DEVICE_PREFIX, NET_DEVICE_PREFIX_LENGTH);
    const bool bCitrix = StartsWithNoCase(pszName, NET_CITRIX_DEVICE, NET_CITRIX_PREFIX_LENGTH);
    if (!bNetwork && !bCitrix) {
        m_bNetworkConnection = false;
        SDKSTIPassthroughC::Open(pszName);
        return;
    }
    // Both checks come before any socket is touched. An absent tag leaves networking allowed but
    // Citrix off.
    if (NetSettingLong(keltag::NetworkDisableNetworking, 0) != 0) throw static_cast<int>(NET_ERR_DISABLED);
    if (bCitrix && NetSettingLong(keltag::SupportsCitrix, 0) == 0) throw static_cast<int>(NET_ERR_DISABLED);
    m_bNetworkConnection = true;
    try {
        if (bNetwork)
            OpenNetwork(pszName);
        else
            OpenCitrix();
    } catch (...) {
        // Otherwise later commands would be sent to a connection that was never completed instead
        // of the local device.
        m_bNetworkConnection = false;
        throw;
    }
}

// Looks up the user saved for this connection. Entries are numbered from 1 and read until
// ReadNetworkConnection returns something other than 0; the first whose text equals module name,
// separator and pszName, ignoring case, wins. Without a match the result is empty, and the
// handshake goes on with an empty user.
std::string SDKNetworkDevC::StoredUserName(const char* pszName) {
    char szBase[MAX_PATH] = {};
    if (GetModuleBaseName(szBase) < 0) return {};
    const std::string wanted = std::string(szBase) + netconfig::LOCAL_SEPARATOR + pszName;
    std::vector<char> connection(netconfig::PATH_BUFFER), user(netconfig::PATH_BUFFER);
    for (long n = 1; netconfig::ReadNetworkConnection(n, szBase, connection.data(), user.data()) == 0; ++n)
        if (_stricmp(connection.data(), wanted.c_str()) == 0) return user.data();
    return {};
}

void SDKNetworkDevC::OpenNetwork(const char* pszName) {
    // Must precede the change of m_iKind, as GetSocket would otherwise pick the new kind and leave
    // the old connection open.
    CloseSocket("SOCK - socket close 4");
    m_iKind = NET_KIND_TCP;
    // The saved entries are compared with the full name, device prefix included; only the address
    // parser below skips the prefix.
    const std::string user = StoredUserName(pszName);
    NetAddress address;
    if (ParseNetworkAddress(pszName + NET_DEVICE_PREFIX_LENGTH, address, false) != 0 ||
        address.dwAddress == 0xFFFFFFFF || address.wPort == 0 || address.share.empty()) {
        LogPrintf(LOG_NETWORK, "SOCK - unusable network address \"%s\"\n", pszName);
        throw static_cast<int>(NET_ERR_BADNETSETUP);
    }
    LogPrintf(LOG_NETWORK, "SOCK - socket connect 1\n");
    m_tcp.Connect(address.dwAddress, address.wPort);
    m_tcp.DoClientHandshake(address.share.c_str(), user.c_str());
}

void SDKNetworkDevC::OpenCitrix() {
    // Closes the connection of the previous kind, so this too comes before m_iKind changes.
    CloseSocket("SOCK - socket close 5");
    m_iKind = NET_KIND_CITRIX;
    CSDKSocketBase* pSocket = CitrixSocket();
    if (!pSocket) throw static_cast<int>(NET_ERR_RECV);
    const int r = pSocket->ConnectChannel();
    // Whatever code the channel returns, the caller sees NET_ERR_RECV.
    if (r != 0) throw static_cast<int>(NET_ERR_RECV);
    // A Citrix name carries no address or share, so fixed texts take the places of share and user.
    pSocket->DoClientHandshake(NET_CITRIX_DEVICE, NET_CITRIX_USER);
}

// Says goodbye to the remote end if there is a connection, then closes the socket and the local
// base in any case. It can be called without an open connection.
void SDKNetworkDevC::Close() {
    LogPrintf(LOG_NETWORK, "SOCK - socket close 6\n");
    CSDKSocketBase* pSocket = GetSocket();
    if (m_bNetworkConnection && pSocket) {
        try {
            pSocket->SendPacket(nullptr, EPacketTypeShutdown, MODE_RAW);
            CSocketPacketResponse answer;
            // Gives the peer a limited time to confirm before the socket goes. The code in the
            // answer is not looked at, since closing follows either way.
            pSocket->RecvPacket(answer, NET_CLOSE_WAIT_SECONDS);
        } catch (int) {
            // The remote end may be gone; closing goes on regardless.
        }
    }
    m_bNetworkConnection = false;
    LogPrintf(LOG_NETWORK, "SOCK - socket close 2\n");
    if (pSocket) pSocket->Close();
    LogPrintf(LOG_NETWORK, "SOCK - socket close 3\n");
    SDKSTIPassthroughC::Close();
}

// A network connection matches whatever the expected pattern is; only a local device is compared.
bool SDKNetworkDevC::Match(const char* pszExpectedHex, const char* pszMaskHex, int iLength) {
    return m_bNetworkConnection || SDKSTIPassthroughC::Match(pszExpectedHex, pszMaskHex, iLength);
}

// Over the network no local lock is taken; LockControl asks the remote end instead. LockDevice and
// UnlockDevice must see the same m_bNetworkConnection, or only one half of the pair reaches the
// local device.
void SDKNetworkDevC::LockDevice() {
    if (!m_bNetworkConnection) SDKSTIPassthroughC::LockDevice();
}

void SDKNetworkDevC::UnlockDevice() {
    if (!m_bNetworkConnection) SDKSTIPassthroughC::UnlockDevice();
}

// Reads the header apart from its payload, because the caller needs the payload mode to know how
// to read on. After a return the payload is still waiting and must be read before anything else.
void SDKNetworkDevC::RecvReplyHeader(CSDKSocketBase& socket, CSocketPacketHeader& header) {
    socket.RecvRaw(header, m_dwReplyWait);
    if (header.Type() != EPacketTypeData) {
        LogPrintf(LOG_NETWORK, "SOCK - reply of type %lu refused\n",
                  static_cast<unsigned long>(header.Type()));
        // What follows cannot be framed as a reply.
        socket.Close();
        throw static_cast<int>(NET_ERR_BADTYPE);
    }
}

// Asks the remote end to switch its lock and waits for the answer; a refusal is thrown by
// CheckResponse. Without a network connection it does nothing and returns 0.
std::int32_t SDKNetworkDevC::LockControl(int iOn) {
    if (!m_bNetworkConnection) return 0;
    CSDKSocketBase* pSocket = GetSocket();
    if (!pSocket) throw static_cast<int>(NET_ERR_NOSOCKET);
    CSocketPacketLockControl request(static_cast<std::uint8_t>(iOn));
    pSocket->SendPacket(&request, EPacketTypeLockControl, MODE_RAW);
    CSocketPacketHeader header;
    RecvReplyHeader(*pSocket, header);
    CSocketPacketResponse answer;
    pSocket->RecvPayload(answer, header.PayloadMode(), m_dwReplyWait);
    CheckResponse(answer);
    return 0;
}

void SDKNetworkDevC::ExecuteCdb(const std::uint8_t* pCdb, std::uint32_t cbCdb, void* pData,
                                std::uint32_t cbData, std::uint32_t dwDirection) {
    if (m_bNetworkConnection)
        NetExecuteCdb(pCdb, cbCdb, pData, cbData, dwDirection);
    else
        SDKSTIPassthroughC::ExecuteCdb(pCdb, cbCdb, pData, cbData, dwDirection);
}

// Sends the command and collects the replies. A read is answered twice, first with the data and
// then with the result; any other direction brings the result alone. The order is fixed, and a
// reply left unread would be taken for the answer to the next command.
void SDKNetworkDevC::NetExecuteCdb(const std::uint8_t* pCdb, std::uint32_t cbCdb, void* pData,
                                   std::uint32_t cbData, std::uint32_t dwDirection) {
    CSDKSocketBase* pSocket = GetSocket();
    if (!pSocket) throw static_cast<int>(NET_ERR_NOSOCKET);
    CSDKSocketBase& socket = *pSocket;
    CSocketPacketExec request(pCdb, cbCdb, pData, cbData, static_cast<std::uint8_t>(dwDirection));
    socket.SendPacket(&request, EPacketTypeExec, MODE_RAW);
    if (dwDirection == CDB_DIR_IN) {
        CSocketPacketHeader header;
        RecvReplyHeader(socket, header);
        std::uint32_t cbGot = 0;
        if (header.PayloadMode() == MODE_RAW) {
            // A raw data packet is its length followed by the bytes, so the length can be checked
            // before pData is touched. For a request of 512, a length of 512 fills pData, while a
            // length of 100 reads nothing more and ends in the mismatch below.
            std::uint8_t lengthBytes[NUMBER_ITEM_LENGTH];
            socket.RecvSpecificSize(lengthBytes, sizeof lengthBytes, m_dwReplyWait);
            cbGot = ReadNumber(lengthBytes);
            // Raw bytes go straight to the caller, and only as many as it asked for.
            if (cbGot == cbData && cbData) socket.RecvSpecificSize(pData, cbData, m_dwReplyWait);
        } else {
            // In other modes the payload has to be received as a packet first; it is copied only
            // when its length is exactly the one asked for, so pData cannot be overrun.
            CSocketPacketData reply;
            socket.RecvPayload(reply, header.PayloadMode(), m_dwReplyWait);
            cbGot = reply.Data().GetLength();
            if (cbGot == cbData && cbData) std::memcpy(pData, reply.Data().GetData(), cbData);
        }
        if (cbGot != cbData) {
            LogPrintf(LOG_NETWORK, "SOCK - read of %lu bytes answered with %lu\n",
                      static_cast<unsigned long>(cbData), static_cast<unsigned long>(cbGot));
            // The rest of that reply would pass for the next one.
            socket.Close();
            throw static_cast<int>(NET_ERR_DATALENGTH);
        }
    }
    CSocketPacketHeader header;
    RecvReplyHeader(socket, header);
    CSocketPacketExecResult result;
    socket.RecvPayload(result, header.PayloadMode(), m_dwReplyWait);
    // Kept in the member before it is judged, so the status remains available after a throw.
    m_dwRemoteStatus = result.Status();
    LogPrintf(LOG_NETWORK, "Command done; status == 0x%x\n", static_cast<unsigned>(m_dwRemoteStatus));
    if (m_dwRemoteStatus == EXEC_DONE) return;
    LogPrintf(LOG_NETWORK, "SCSI command did NOT complete successfully\n");
    // A status other than EXEC_DONE may still count as success. Of the rest, a plain failure, or
    // any failure on the ASPI path, becomes KEL_ERR_CMD_FAILED; what remains is left to the check
    // used for local commands.
    if (StiStatusSucceeds(m_dwRemoteStatus)) return;
    if (m_dwRemoteStatus == STI_STATUS_FAILED || IsAspiPath()) throw static_cast<int>(KEL_ERR_CMD_FAILED);
    SDKSTIPassthroughC::CheckResult(0, &m_dwRemoteStatus);
}

void SDKNetworkDevC::NetExecuteCdbWithin(std::uint32_t dwSeconds, const std::uint8_t* pCdb,
                                         std::uint32_t cbCdb, void* pData, std::uint32_t cbData,
                                         std::uint32_t dwDirection) {
    // Replaces the reply time-out for this one command. The limit holds for each receive and not
    // for the command as a whole: a read with several receives can take longer than dwSeconds in
    // total. 0 waits without limit.
    KelRestoreOnExit<std::uint32_t> wait(m_dwReplyWait, dwSeconds);
    NetExecuteCdb(pCdb, cbCdb, pData, cbData, dwDirection);
}

// Fetches the sense data from the remote end into the record's own buffer.
void SDKNetworkDevC::RequestSense(SDKCdbCommandC& record) {
    CSDKSocketBase* pSocket = GetSocket();
    if (!pSocket) throw static_cast<int>(NET_ERR_NOSOCKET);
    pSocket->SendPacket(nullptr, EPacketTypeGetSense, MODE_RAW);
    CSocketPacketHeader header;
    RecvReplyHeader(*pSocket, header);
    CSocketPacketData reply;
    pSocket->RecvPayload(reply, header.PayloadMode(), m_dwReplyWait);
    // The shorter length counts: of a 32-byte reply an 18-byte record takes 18. After a shorter
    // reply the rest of the record keeps its old contents.
    const std::uint32_t cb = std::min(reply.Data().GetLength(), record.GetSize());
    if (cb && record.GetBuffer()) std::memcpy(record.GetBuffer(), reply.Data().GetData(), cb);
    LogPrintf(LOG_NETWORK, "Got Sense Data:\n");
    record.Dump(LOG_IO_DATA);
}

void SDKNetworkDevC::StoreSense(const SDKCdbCommandC& record) {
    // A record without a buffer is stored as empty data, whatever size it reports.
    m_storedSense.Data().SetData(record.GetBuffer(), record.GetBuffer() ? record.GetSize() : 0);
    m_bSenseStored = true;
}

// Only sense data read from the local device is stored. If that read throws, the data stored
// earlier stays in place.
void SDKNetworkDevC::GetSense(SDKCdbCommandC& record) {
    if (m_bNetworkConnection) {
        RequestSense(record);
        return;
    }
    SDKSTIPassthroughC::GetSense(record);
    StoreSense(record);
}

// lParam1 carries the parent window's handle as a number, and lParam2 is passed on unchanged. The
// 0 returned says nothing about what happened in the dialog.
std::int32_t SDKNetworkDevC::NetworkOpenDialog(KelWord lParam1, KelWord lParam2) {
    if (!m_pOwnerDriver) throw static_cast<int>(NET_ERR_NOT_BUILT);
    m_pOwnerDriver->NetworkManagerDialog(reinterpret_cast<HWND>(lParam1), lParam2);
    return 0;
}
