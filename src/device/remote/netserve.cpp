// The serving side of the network transport: the open on an adopted connection and the loop that answers a
// remote client from this driver's own scanner.
#include "device/remote/sdknetdev.h"

#include <cstring>
#include <vector>

#include "base/sdkprint.h"
#include "device/devconst.h"
#include "api/tagnumbers.h"

using namespace netproto;

namespace {

// Compares at most cchPrefix characters, so the length passed must be that of the prefix. A text
// shorter than the prefix does not match, since its terminator differs.
bool StartsWithNoCase(const std::string& text, const char* pszPrefix, std::size_t cchPrefix) {
    return _strnicmp(text.c_str(), pszPrefix, cchPrefix) == 0;
}

// What a request's items must agree on before the command runs; a request that breaks it leaves the
// stream in doubt.
bool ExecIsSettled(const CSocketPacketExec& exec) {
    // Lengths travel twice, as a number and as the size of the item itself. ServeExec later uses
    // the number to read from the item, so the two must agree before anything is copied or run.
    if (exec.CdbLength() != exec.Cdb().GetLength()) return false;
    switch (exec.Direction()) {
    case DIRECTION_NONE:
        return exec.DataLength() == 0;
    case DIRECTION_OUT:
        // A write without data carries the placeholder item of a length of 0.
        return exec.DataLength() == exec.Data().GetLength() ||
               (exec.DataLength() == 0 && exec.Data().GetLength() == NUMBER_ITEM_LENGTH);
    case DIRECTION_IN:
        // A read brings no data to compare with, so its length is only capped. This bounds the
        // reply buffer that ServeExec prepares from a number the peer chose.
        return exec.DataLength() <= DATA_ITEM_MAX;
    default:
        return false;
    }
}

} // namespace

void SDKNetworkDevC::Load(std::uint32_t dwFlags) {
    // The flag is set only after the base class has loaded, so a Load that throws leaves it false
    // and NetworkOpen will try again.
    SDKSTIPassthroughC::Load(dwFlags);
    m_bLoaded = true;
}

void SDKNetworkDevC::Unload() {
    m_bLoaded = false;
    SDKSTIPassthroughC::Unload();
}

// Opens this driver for a peer whose connection has already been accepted. The connection text
// picks the path: exactly "Citrix" takes the Citrix channel, another text names a local device to
// open and is served over the borrowed socket. Failures come back as codes, and no exception
// leaves the method.
std::int32_t SDKNetworkDevC::NetworkOpen() {
    try {
        const std::string text = NetSettingText(keltag::NetworkConnectionInfo);
        if (text.size() > NET_CONNECTION_INFO_MAX) {
            LogPrintf(LOG_NETWORK, "SOCK - connection text of %lu characters refused\n",
                      static_cast<unsigned long>(text.size()));
            return NET_ERR_BADNETSETUP;
        }
        // Cleared before the kinds are told apart, so a Citrix open or a refused text does not
        // keep the connection of an earlier open.
        m_servedConnection.clear();
        // This comparison is exact and must come before the prefix test, which ignores case and
        // would refuse the same text. "Citrix" is opened here, while "citrix" or "Citrix 2" falls
        // through and is refused below.
        if (text == NET_CITRIX_DEVICE) {
            m_iKind = NET_KIND_CITRIX;
            NetOpenScanner();
            return 0;
        }
        // A peer never makes a serving driver connect onward.
        if (StartsWithNoCase(text, NET_DEVICE_PREFIX, NET_DEVICE_PREFIX_LENGTH) ||
            StartsWithNoCase(text, NET_CITRIX_DEVICE, NET_CITRIX_PREFIX_LENGTH)) {
            LogPrintf(LOG_NETWORK, "SOCK - serving \"%s\" refused: a remote device\n", text.c_str());
            return NET_ERR_BADNETSETUP;
        }
        m_iKind = NET_KIND_TCP;
        const KelWord hSocket =
            KeptWord(keltag::NetworkSocketHandle, NetSettingLong(keltag::NetworkSocketHandle, 0));
        // The socket is handed over before the device is opened. Its handle comes from the
        // settings, with KeptWord given the 32-bit setting and returning a KelWord.
        m_tcp.Borrow(static_cast<std::uintptr_t>(hSocket));
        if (!m_bLoaded) {
            Load(0);
            m_bLoaded = true;
        }
        m_servedConnection = text;
        Open(text.c_str());
        return 0;
    } catch (int iCode) {
        LogPrintf(LOG_NETWORK, "SOCK - serving open failed with %ld\n", static_cast<long>(iCode));
        // Only NET_ERR_NOT_BUILT is told apart, as NET_ERR_OPEN_FAILED; every other thrown code
        // reaches the caller as NET_ERR_BADNETSETUP, and the log line above is where the original
        // number can be found.
        return iCode == NET_ERR_NOT_BUILT ? NET_ERR_OPEN_FAILED : NET_ERR_BADNETSETUP;
    } catch (...) {
        return NET_ERR_BADNETSETUP;
    }
}

// Runs the serving loop until it ends and turns a thrown code into the result. Both handlers
// swallow the exception, so the release of the peer's locks below is reached however the loop
// ended.
std::int32_t SDKNetworkDevC::NetworkRespond() {
    std::int32_t lResult = 0;
    try {
        CSDKSocketBase* pSocket = GetSocket();
        if (!pSocket) throw static_cast<int>(NET_ERR_NOSOCKET);
        lResult = Serve(*pSocket);
    } catch (int iCode) {
        lResult = iCode;
    } catch (...) {
        lResult = 0;
    }
    ReleasePeerLocks();
    return lResult;
}

// Answers one request at a time: header, yield callback, then the payload and reply for its type.
// The callback and the timeout are read once, so changed settings take effect only in the next
// call. It returns on a shutdown, a nonzero yield or an unknown type; socket errors and refused
// requests leave as exceptions.
std::int32_t SDKNetworkDevC::Serve(CSDKSocketBase& socket) {
    const auto pfnYield = reinterpret_cast<NetYieldProc>(
        KeptWord(keltag::NetworkYieldProc, NetSettingLong(keltag::NetworkYieldProc, 0)));
    const KelWord lYieldParam =
        KeptWord(keltag::NetworkYieldProcParam, NetSettingLong(keltag::NetworkYieldProcParam, 0));
    const std::int32_t lTimeout = NetSettingLong(keltag::NetworkSocketTimeout, 0);
    // A negative timeout would become a huge unsigned wait, so it is passed as 0, like an absent
    // setting.
    const std::uint32_t dwTimeout = lTimeout > 0 ? static_cast<std::uint32_t>(lTimeout) : 0;
    for (;;) {
        CSocketPacketHeader header;
        socket.RecvRaw(header, dwTimeout);
        LogPrintf(LOG_NETWORK, "Server - Got Header\n");
        // Taken after the header has arrived, so the logged time leaves out the wait for the peer
        // but includes the yield callback.
        const ULONGLONG ullStart = GetTickCount64();
        if (pfnYield) {
            const std::int32_t lYield = pfnYield(lYieldParam);
            if (lYield != 0) {
                LogPrintf(LOG_NETWORK, "Server - Yield throwing error %ld\n", static_cast<long>(lYield));
                // The loop stops with the request's payload unread and unanswered, so the stream
                // cannot be used for another request afterwards.
                return lYield;
            }
        }
        switch (header.Type()) {
        case EPacketTypeExec:
            LogPrintf(LOG_NETWORK, "Server - Got EPacketTypeExec\n");
            ServeExec(socket, header.PayloadMode());
            LogPrintf(LOG_NETWORK, "Server - EPacketTypeExec Done\n");
            break;
        case EPacketTypeGetSense:
            LogPrintf(LOG_NETWORK, "Server - Got EPacketTypeGetSense\n");
            // With no sense stored the reply is still sent, but with an empty data item, so the
            // client's wait for an answer ends.
            if (!m_bSenseStored) m_storedSense.Data().SetData(nullptr, 0);
            socket.SendPacket(&m_storedSense, EPacketTypeData, MODE_RAW);
            // Sense belongs to one failed command: hand it out once.
            m_storedSense.Data().SetData(nullptr, 0);
            m_bSenseStored = false;
            LogPrintf(LOG_NETWORK, "Server - EPacketTypeGetSense Done\n");
            break;
        case EPacketTypeLockControl:
            LogPrintf(LOG_NETWORK, "Server - Got EPacketTypeLockControl\n");
            ServeLockControl(socket, header.PayloadMode());
            LogPrintf(LOG_NETWORK, "Server - EPacketTypeLockControl Done\n");
            break;
        case EPacketTypeShutdown: {
            LogPrintf(LOG_NETWORK, "Server - Got EPacketTypeShutdown\n");
            CSocketPacketResponse answer(0);
            socket.SendPacket(&answer, EPacketTypeData, MODE_RAW);
            LogPrintf(LOG_NETWORK, "Server - EPacketTypeShutdown Done\n");
            return 0;
        }
        default:
            // Data, Connection, or a type nobody knows: the payload that follows cannot be framed.
            LogPrintf(LOG_NETWORK, "Server - Got packet type %lu, not accepted\n",
                      static_cast<unsigned long>(header.Type()));
            return NET_ERR_BADTYPE;
        }
        LogPrintf(LOG_NETWORK, "Server - packet processing time: %ld\n",
                  static_cast<long>(GetTickCount64() - ullStart));
    }
}

// Receives one command, runs it on the local scanner and replies. A request with inconsistent
// lengths is thrown out of the serving loop, but a command that the scanner fails is answered with
// EXEC_FAILED and the loop goes on.
void SDKNetworkDevC::ServeExec(CSDKSocketBase& socket, std::uint32_t dwMode) {
    CSocketPacketExec exec;
    socket.RecvPayload(exec, dwMode);
    LogPrintf(LOG_NETWORK, "Server - Got exec command\n");
    if (!ExecIsSettled(exec)) {
        LogPrintf(
            LOG_NETWORK, "Server - exec refused: CDB %lu of %lu bytes, data %lu of %lu bytes, direction %u\n",
            static_cast<unsigned long>(exec.CdbLength()), static_cast<unsigned long>(exec.Cdb().GetLength()),
            static_cast<unsigned long>(exec.DataLength()),
            static_cast<unsigned long>(exec.Data().GetLength()), static_cast<unsigned>(exec.Direction()));
        throw static_cast<int>(NET_ERR_BADTYPE);
    }
    const std::uint8_t bDirection = exec.Direction();
    const std::uint32_t cbData = exec.DataLength();
    // A read's data is written where its reply carries it; a write's data is the request's own copy.
    std::vector<std::uint8_t> written;
    std::uint8_t* pData = nullptr;
    if (bDirection == DIRECTION_IN) {
        pData = CSDKSocketBase::PrepareReadReply(m_readReply, cbData);
    } else if (bDirection == DIRECTION_OUT) {
        // Copies the number of bytes announced, not the size of the item. For a write without data
        // that is 0, so the placeholder's bytes never reach the scanner.
        written.assign(exec.Data().GetData(), exec.Data().GetData() + cbData);
        pData = written.data();
    }
    std::uint32_t dwStatus = EXEC_DONE;
    try {
        // A length of 0 goes out with a null pointer in every direction, whatever pData holds.
        ExecuteCdb(exec.Cdb().GetData(), exec.CdbLength(), cbData ? pData : nullptr, cbData, bDirection);
    } catch (int iCode) {
        LogPrintf(LOG_NETWORK, "Server - exec failed with %ld\n", static_cast<long>(iCode));
        // The code itself stays in the log; the client learns only that the command failed and can
        // ask for the sense with its next request.
        dwStatus = EXEC_FAILED;
    }
    LogPrintf(LOG_NETWORK, "Server - Exec done\n");
    CSocketPacketExecResult result(dwStatus);
    if (bDirection == DIRECTION_IN) {
        // The read's data and its result leave together: the client waits for both.
        socket.SendReadReply(m_readReply, cbData, result, EPacketTypeData);
        LogPrintf(LOG_NETWORK, "Server - Exec read data sent\n");
        return;
    }
    socket.SendPacket(&result, EPacketTypeData, MODE_RAW);
}

void SDKNetworkDevC::ServeLockControl(CSDKSocketBase& socket, std::uint32_t dwMode) {
    CSocketPacketLockControl request;
    socket.RecvPayload(request, dwMode);
    std::int32_t lCode = 0;
    // Any value other than LOCK_RELEASE counts as a request to lock.
    if (request.On() != LOCK_RELEASE) {
        // A failed lock still counts, and the peer's release balances it.
        ++m_iPeerLocks;
        try {
            Lock();
        } catch (int iCode) {
            lCode = iCode;
        }
    } else if (m_iPeerLocks == 0) {
        // The release is answered with an error and not passed on, so a peer cannot give back a
        // lock that was taken on this side by someone else.
        LogPrintf(LOG_NETWORK, "Server - peer releases a lock it does not hold\n");
        lCode = NET_ERR_LOCKCOUNT;
    } else {
        --m_iPeerLocks;
        try {
            ReleaseLock();
        } catch (int iCode) {
            lCode = iCode;
        }
    }
    LogPrintf(LOG_NETWORK, "Server - LockControl %lu, peer locks %d\n",
              static_cast<unsigned long>(request.On()), m_iPeerLocks);
    CSocketPacketResponse answer(lCode);
    socket.SendPacket(&answer, EPacketTypeData, MODE_RAW);
}

// Gives back what the peer still holds when serving ends. A peer that locked three times and
// released once leaves a count of 2, so ReleaseLock runs twice.
void SDKNetworkDevC::ReleasePeerLocks() {
    if (m_iPeerLocks > 0) LogPrintf(LOG_NETWORK, "Server - releasing %d locks the peer left\n", m_iPeerLocks);
    while (m_iPeerLocks > 0) {
        // Counted down before the release, so a ReleaseLock that throws cannot keep the loop going
        // for ever.
        --m_iPeerLocks;
        try {
            ReleaseLock();
        } catch (int) {
            // Nothing more to give back.
        }
    }
}
