/*
 * Carries whole messages over a Citrix virtual channel, which moves only small fragments. Send
 * queues a four-byte length and then the message cut to the chunk size; the server's write thread
 * takes the fragments off that queue and writes them. Its read thread does the reverse, rebuilding
 * each message and handing it to GotData, from where Recv serves it piece by piece. Callers and
 * threads share the two queues and the state flags under m_lock. The socket class on top picks the
 * server or client end and turns negative results into exceptions.
 */
#include "device/net/citrix/citrix.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "base/sdkprint.h"
#include "base/winkit.h"
#include "base/settings.h"

using namespace netproto;

namespace citrix {

namespace {

// Low byte first: 00 01 00 00 gives 256. The last byte is widened before the shift because a value
// of 0x80 or more would otherwise reach the sign bit of an int.
std::uint32_t ReadLength(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

} // namespace

// The greeting has a length of its own inside the message, apart from the one the channel puts in
// front. The size is compared first, so the reads after it stay inside the message.
bool IsClientGreeting(const std::vector<std::uint8_t>& message) {
    return message.size() == LENGTH_SIZE + GREETING_ITEM_LENGTH &&
           ReadLength(message.data()) == GREETING_ITEM_LENGTH &&
           std::memcmp(message.data() + LENGTH_SIZE, GREETING_CLIENT, GREETING_ITEM_LENGTH) == 0;
}

// The code may sit in either half of the answer. 0xFFFE0000 gives -2 from the high half;
// 0x0000FFFE and 0xFFFFFFFE both give -2 from the low half, whose upper bits are filled with ones.
// A high half of 5 comes back as plain 5.
std::int32_t OpenAnswerCode(std::uint32_t dwAnswer) {
    if (dwAnswer == 0) return 0;
    const std::uint32_t wHigh = dwAnswer >> 16;
    if (wHigh != 0 && wHigh != 0xFFFF) return static_cast<std::int16_t>(wHigh);
    return static_cast<std::int32_t>(0xFFFF0000u | (dwAnswer & 0xFFFF));
}

// ---- CDataUnpacker ------------------------------------------------------------------------------

bool CDataUnpacker::AddData(const std::uint8_t* pFragment, std::uint32_t cbFragment) {
    // Between messages the next fragment has to be the bare length. True is returned only by the
    // fragment that completes a message; false means either that more is needed or that the
    // fragment was refused, and just the log tells them apart. Call GetPacket before adding the
    // next length, since that clears the buffer.
    if (!m_bInProgress) {
        if (cbFragment != LENGTH_SIZE) {
            LogPrintf(LOG_NETWORK, "CDataUnpacker::AddData error 2.\n");
            return false;
        }
        const std::uint32_t cbMessage = ReadLength(pFragment);
        if (cbMessage == 0 || cbMessage > MESSAGE_MAX) {
            LogPrintf(LOG_NETWORK, "CDataUnpacker::AddData error 3.\n");
            return false;
        }
        m_buffer.clear();
        // The length is only a claim so far, so at most 1 MiB is set aside up front; a longer
        // message grows the buffer as its data really arrives.
        m_buffer.reserve(std::min<std::uint32_t>(cbMessage, 1u << 20));
        m_cbExpected = cbMessage;
        m_bInProgress = true;
        return false;
    }
    // A fragment that would run past the announced length is dropped whole, and the bytes gathered
    // before it stay.
    if (m_buffer.size() + cbFragment > m_cbExpected) {
        LogPrintf(LOG_NETWORK, "CDataUnpacker::AddData error 1.\n");
        return false;
    }
    m_buffer.insert(m_buffer.end(), pFragment, pFragment + cbFragment);
    if (m_buffer.size() < m_cbExpected) return false;
    m_bInProgress = false;
    m_bComplete = true;
    return true;
}

// Hands the bytes over by swapping, without a copy. The reset happens in either case, so a call
// before the message is complete returns an empty packet and throws the partial one away.
std::vector<std::uint8_t> CDataUnpacker::GetPacket() {
    std::vector<std::uint8_t> packet;
    if (m_bComplete) packet.swap(m_buffer);
    Reset();
    return packet;
}

void CDataUnpacker::Reset() {
    m_buffer.clear();
    m_cbExpected = 0;
    m_bInProgress = m_bComplete = false;
}

// ---- CCitrixBase --------------------------------------------------------------------------------

void CCitrixBase::SetConnected(bool bConnected) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_bConnected = bConnected;
    // An earlier Disconnect leaves m_bStop set; unless it is cleared here, new channel threads
    // would end at once and Send would refuse.
    if (bConnected) m_bStop = false;
}

// Only queues: the result cbData means accepted, not written to the channel. The lock is held for
// the whole message, so fragments of two senders cannot mix. With a chunk size of 1000, a message
// of 2500 bytes becomes fragments of 4, 1000, 1000 and 500 bytes.
int CCitrixBase::Send(const void* pData, std::uint32_t cbData) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_bConnected || m_bStop) {
        LogPrintf(LOG_NETWORK, "Citrix Send not connected, error.\n");
        return CITRIX_ERR_CHANNEL;
    }
    // A chunk size of 0 would cut the message into empty fragments for ever.
    if (m_wChunk == 0 || cbData == 0 || cbData > MESSAGE_MAX) return CITRIX_ERR_CHANNEL;
    const auto* p = static_cast<const std::uint8_t*>(pData);
    const std::uint8_t length[LENGTH_SIZE] = {
        static_cast<std::uint8_t>(cbData), static_cast<std::uint8_t>(cbData >> 8),
        static_cast<std::uint8_t>(cbData >> 16), static_cast<std::uint8_t>(cbData >> 24)};
    m_sendQueue.emplace_back(length, length + LENGTH_SIZE);
    for (std::uint32_t done = 0; done < cbData;) {
        const std::uint32_t cb = std::min<std::uint32_t>(m_wChunk, cbData - done);
        m_sendQueue.emplace_back(p + done, p + done + cb);
        done += cb;
    }
    m_sendReady.notify_all();
    return static_cast<int>(cbData);
}

// Takes exactly cbBuffer bytes from the oldest message and never joins two messages; what is left
// waits for the next call. A time-out of 0 waits without limit. An elapsed time-out is thrown,
// while the other failures are returned as a code.
int CCitrixBase::Recv(void* pBuffer, std::uint32_t cbBuffer, DWORD dwTimeoutMs) {
    std::unique_lock<std::mutex> guard(m_lock);
    if (!m_bConnected) {
        LogPrintf(LOG_NETWORK, "Citrix Recv not connected, error.\n");
        return CITRIX_ERR_CHANNEL;
    }
    const auto ready = [this] { return m_bStop || m_bRestart || !m_recvQueue.empty(); };
    if (dwTimeoutMs == 0)
        m_recvReady.wait(guard, ready);
    else if (!m_recvReady.wait_for(guard, std::chrono::milliseconds(dwTimeoutMs), ready))
        throw static_cast<int>(NET_ERR_TIMEOUT);
    // Stop and restart win over queued data, so a caller in the middle of an old session fails
    // instead of reading the new session's greeting as its answer.
    if (m_bStop || m_bRestart || m_recvQueue.empty()) return CITRIX_ERR_CHANNEL;
    Message& message = m_recvQueue.front();
    const std::size_t cbLeft = message.bytes.size() - message.offset;
    // Asking for more than is left discards the rest of the message: after 4 of 10 bytes are read,
    // a request for 8 finds 6, drops them and fails.
    if (cbLeft < cbBuffer) {
        LogPrintf(LOG_NETWORK, "CCitrixBase::Recv error 3: cur->Size = %ld, size = %ld, cur->Offset = %ld\n",
                  static_cast<long>(message.bytes.size()), static_cast<long>(cbBuffer),
                  static_cast<long>(message.offset));
        m_recvQueue.pop_front();
        return CITRIX_ERR_CHANNEL;
    }
    std::memcpy(pBuffer, message.bytes.data() + message.offset, cbBuffer);
    message.offset += cbBuffer;
    if (message.offset == message.bytes.size()) {
        // The greeting counts as received only once its last byte is read; from then on another
        // one means a restart.
        if (message.bGreeting) m_bAwaitingGreeting = false;
        m_recvQueue.pop_front();
    }
    return static_cast<int>(cbBuffer);
}

void CCitrixBase::GotData(std::vector<std::uint8_t> message) {
    std::lock_guard<std::mutex> guard(m_lock);
    const bool bGreeting = m_bWatchGreetings && IsClientGreeting(message);
    if (bGreeting) {
        // Whatever is still queued belongs to a session that is gone.
        m_recvQueue.clear();
        // While the session still waits for its greeting, a new one simply replaces the old.
        // Afterwards it means that the client began again, and the flag makes Recv fail.
        if (!m_bAwaitingGreeting) m_bRestart = true;
    }
    m_recvQueue.push_back({std::move(message), 0, bGreeting});
    m_recvReady.notify_all();
}

// False means a stop or an elapsed wait; with a time-out of 0 it can only mean a stop. Fragments
// still queued at a stop are not handed out.
bool CCitrixBase::TakeFragment(std::vector<std::uint8_t>& fragment, DWORD dwTimeoutMs) {
    std::unique_lock<std::mutex> guard(m_lock);
    const auto ready = [this] { return m_bStop || !m_sendQueue.empty(); };
    if (dwTimeoutMs == 0)
        m_sendReady.wait(guard, ready);
    else
        m_sendReady.wait_for(guard, std::chrono::milliseconds(dwTimeoutMs), ready);
    if (m_bStop || m_sendQueue.empty()) return false;
    fragment = std::move(m_sendQueue.front());
    m_sendQueue.pop_front();
    return true;
}

// Counts fragments, not messages: each message adds one for its length besides its chunks.
std::size_t CCitrixBase::QueuedFragments() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_sendQueue.size();
}

// Only raises the stop flag and wakes the waiters. It joins no thread and closes nothing, which is
// why the channel threads themselves may call it.
void CCitrixBase::Disconnect() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_bStop = true;
    m_sendReady.notify_all();
    m_recvReady.notify_all();
}

// ---- CCitrixServer ------------------------------------------------------------------------------

CCitrixServer::~CCitrixServer() {
    // The disconnect needs m_pfnClose, and the threads it joins use the read and write pointers,
    // so the pointers are forgotten last.
    Disconnect();
    ForgetWFAPI();
}

bool CCitrixServer::LoadWFAPI() {
    if (m_hLibrary) return true;
    m_hLibrary = ServerLibrary();
    if (!m_hLibrary) return false;
    // A missing export leaves its pointer null and the load still succeeds; Connect checks all
    // seven before it uses one.
    m_pfnOpen = reinterpret_cast<wfapi::OpenFn>(GetProcAddress(m_hLibrary, "WFVirtualChannelOpen"));
    m_pfnQuery = reinterpret_cast<wfapi::QueryFn>(GetProcAddress(m_hLibrary, "WFVirtualChannelQuery"));
    m_pfnQuerySession =
        reinterpret_cast<wfapi::QuerySessionFn>(GetProcAddress(m_hLibrary, "WFQuerySessionInformationA"));
    m_pfnClose = reinterpret_cast<wfapi::CloseFn>(GetProcAddress(m_hLibrary, "WFVirtualChannelClose"));
    m_pfnFree = reinterpret_cast<wfapi::FreeFn>(GetProcAddress(m_hLibrary, "WFFreeMemory"));
    m_pfnWrite = reinterpret_cast<wfapi::WriteFn>(GetProcAddress(m_hLibrary, "WFVirtualChannelWrite"));
    m_pfnRead = reinterpret_cast<wfapi::ReadFn>(GetProcAddress(m_hLibrary, "WFVirtualChannelRead"));
    return true;
}

// Drops the pointers without freeing the library, because ServerLibrary keeps the same handle for
// the whole process.
void CCitrixServer::ForgetWFAPI() {
    m_hLibrary = nullptr;
    m_pfnOpen = nullptr;
    m_pfnQuery = nullptr;
    m_pfnQuerySession = nullptr;
    m_pfnClose = nullptr;
    m_pfnFree = nullptr;
    m_pfnWrite = nullptr;
    m_pfnRead = nullptr;
}

int CCitrixServer::Connect() {
    if (IsConnected()) return 0;
    if (!LoadWFAPI() || !m_pfnOpen || !m_pfnQuery || !m_pfnQuerySession || !m_pfnClose || !m_pfnFree ||
        !m_pfnWrite || !m_pfnRead)
        return -1;
    LPSTR pszSession = nullptr;
    DWORD cbSession = 0;
    const BOOL bSession = m_pfnQuerySession(wfapi::CURRENT_SERVER, wfapi::CURRENT_SESSION,
                                            wfapi::SESSION_INFO_CLASS, &pszSession, &cbSession);
    // An empty text counts as no session. The answer is reduced to a bool here so that the text
    // can be freed before any return.
    const bool bInSession = bSession && pszSession && pszSession[0];
    if (pszSession) m_pfnFree(pszSession);
    if (!bInSession) return -1;
    GetVirtualChannelName(m_szChannel);
    m_hChannel = m_pfnOpen(wfapi::CURRENT_SERVER, wfapi::CURRENT_SESSION, m_szChannel);
    if (!m_hChannel) return -1;
    PVOID pHeader = nullptr;
    DWORD cbHeader = 0;
    if (!m_pfnQuery(m_hChannel, wfapi::CHANNEL_QUERY_CLIENT_DATA, &pHeader, &cbHeader)) {
        LogPrintf(LOG_NETWORK, "WFVirtualChannelQuery failed, error %lu\n", GetLastError());
        m_pfnClose(m_hChannel);
        m_hChannel = nullptr;
        return -1;
    }
    wfapi::ModuleHeader header = {};
    // A short answer has no maximum data size; a zero one would cut messages into empty fragments.
    const bool bUsable = pHeader && cbHeader >= sizeof header;
    if (bUsable) std::memcpy(&header, pHeader, sizeof header);
    if (pHeader) m_pfnFree(pHeader);
    if (!bUsable || header.MaxDataSize == 0) {
        LogPrintf(LOG_NETWORK, "WFVirtualChannelQuery answered %lu bytes, maximum data size %u: refused\n",
                  static_cast<unsigned long>(cbHeader), static_cast<unsigned>(header.MaxDataSize));
        m_pfnClose(m_hChannel);
        m_hChannel = nullptr;
        return -1;
    }
    LogPrintf(LOG_NETWORK,
              "WFVirtualChannelQuery: VDC2H_ByteCount %u, VDC2H_ModuleClass %u, usMaxDataSize %u\n",
              static_cast<unsigned>(header.ByteCount), static_cast<unsigned>(header.ModuleClass),
              static_cast<unsigned>(header.MaxDataSize));
    // Chunk size and connected state come before the threads: the reader cuts its reads by the
    // chunk size, and both threads quit if they find the stop flag still set.
    SetChunkSize(header.MaxDataSize);
    SetConnected(true);
    if (!m_reader.Start([this] { ReadThread(); }) || !m_writer.Start([this] { WriteThread(); })) {
        LogPrintf(LOG_NETWORK, "Citrix server: channel threads not started\n");
        // One thread may already be running, so the full Disconnect is needed to join it and close
        // the channel.
        Disconnect();
        return -1;
    }
    SetThreadPriority(m_reader.Handle(), THREAD_PRIORITY_ABOVE_NORMAL);
    SetThreadPriority(m_writer.Handle(), THREAD_PRIORITY_ABOVE_NORMAL);
    return 0;
}

// The order matters: stop, join, then close, so that no thread uses a closed channel handle. Never
// call this from a channel thread, which would then wait for itself; those call the base version.
void CCitrixServer::Disconnect() {
    CCitrixBase::Disconnect();
    m_reader.Join();
    m_writer.Join();
    if (m_hChannel && m_pfnClose) m_pfnClose(m_hChannel);
    m_hChannel = nullptr;
    SetConnected(false);
    // Taken only now because the calls above lock m_lock themselves and a std::mutex cannot be
    // locked twice by one thread.
    std::lock_guard<std::mutex> guard(m_lock);
    m_sendQueue.clear();
    m_recvQueue.clear();
}

// 0 means exactly cb bytes came. -1 is a time-out or a short count, after which the callers may
// try again; -2 is any other failure.
int CCitrixServer::RecvFixedSize(void* pBuffer, std::uint32_t cb, DWORD dwTimeoutMs) {
    ULONG cbRead = 0;
    if (m_pfnRead(m_hChannel, dwTimeoutMs, static_cast<PCHAR>(pBuffer), cb, &cbRead))
        return cbRead == cb ? 0 : -1;
    return GetLastError() == ERROR_SEM_TIMEOUT ? -1 : -2;
}

int CCitrixServer::SendFixedSize(const void* pData, std::uint32_t cb) {
    ULONG cbWritten = 0;
    const BOOL bOk = m_pfnWrite(m_hChannel, static_cast<PCHAR>(const_cast<void*>(pData)), cb, &cbWritten);
    return bOk && cbWritten == cb ? static_cast<int>(cb) : -1;
}

bool CCitrixServer::Stopping() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_bStop;
}

// The caller sizes the vector to the announced length. It is filled in the same cuts Send makes:
// 2500 bytes at a chunk size of 1000 are read as 1000, 1000 and 500.
bool CCitrixServer::ReadMessage(std::vector<std::uint8_t>& message) {
    const std::uint32_t cbMessage = static_cast<std::uint32_t>(message.size());
    for (std::uint32_t done = 0; done < cbMessage;) {
        const std::uint32_t cb = std::min<std::uint32_t>(ChunkSize(), cbMessage - done);
        int r = -1;
        // A stop or a silent channel ends the wait; a fragment is never asked for without end.
        for (int i = 0; i < FRAGMENT_READ_TRIES && r == -1 && !Stopping(); ++i)
            r = RecvFixedSize(message.data() + done, cb, LENGTH_READ_TIMEOUT_MS);
        if (r != 0) return false;
        done += cb;
    }
    return true;
}

// Calls the base Disconnect, as the server's own would join this very thread.
void CCitrixServer::ReadThread() {
    // An exception ends the connection as a read error does.
    if (!KelBarrierOr("Citrix read thread", false, [this] {
            ReadLoop();
            return true;
        }))
        CCitrixBase::Disconnect();
}

void CCitrixServer::ReadLoop() {
    while (!Stopping()) {
        std::uint8_t length[LENGTH_SIZE];
        const int r = RecvFixedSize(length, LENGTH_SIZE, LENGTH_READ_TIMEOUT_MS);
        if (r == -2) {
            LogPrintf(LOG_NETWORK, "Citrix connection error.\n");
            CCitrixBase::Disconnect();
            return;
        }
        if (r == -1) {
            // A quiet channel is normal between messages; the short wait for a length lets the
            // loop look at the stop flag again.
            Sleep(1);
            continue;
        }
        const std::uint32_t cbMessage = ReadLength(length);
        // Checked before the vector is allocated. A length out of range is skipped, and the next
        // read is again taken as a length.
        if (cbMessage == 0 || cbMessage > MESSAGE_MAX) {
            LogPrintf(LOG_NETWORK, "CCitrixServer::ReadThread error 12 - size = %ld.\n",
                      static_cast<long>(cbMessage));
            Sleep(1);
            continue;
        }
        std::vector<std::uint8_t> message(cbMessage);
        if (!ReadMessage(message)) {
            LogPrintf(LOG_NETWORK, "Citrix connection error.\n");
            CCitrixBase::Disconnect();
            return;
        }
        GotData(std::move(message));
    }
}

void CCitrixServer::WriteThread() {
    const bool bDone = KelBarrierOr("Citrix write thread", false, [this] {
        std::vector<std::uint8_t> fragment;
        // Waits without limit, so the loop ends normally only on a stop. A failed write returns
        // false, and the base Disconnect below then stops the reader and wakes blocked callers
        // too.
        while (TakeFragment(fragment, 0))
            if (SendFixedSize(fragment.data(), static_cast<std::uint32_t>(fragment.size())) < 0) return false;
        return true;
    });
    if (!bDone) CCitrixBase::Disconnect();
}

HMODULE ServerLibrary() {
    // Looked up once per process; a null result is remembered as well.
    static const HMODULE s_hLibrary = KelProcessLibrary(wfapi::LIBRARY);
    return s_hLibrary;
}

bool IsCitrixSession() {
    HMODULE hLibrary = ServerLibrary();
    if (!hLibrary) return false;
    auto pfnQuery =
        reinterpret_cast<wfapi::QuerySessionFn>(GetProcAddress(hLibrary, "WFQuerySessionInformationA"));
    auto pfnFree = reinterpret_cast<wfapi::FreeFn>(GetProcAddress(hLibrary, "WFFreeMemory"));
    bool bSession = false;
    // Both functions are required before asking, since a text that could not be freed would leak.
    if (pfnQuery && pfnFree) {
        LPSTR pszText = nullptr;
        DWORD cbText = 0;
        if (pfnQuery(wfapi::CURRENT_SERVER, wfapi::CURRENT_SESSION, wfapi::SESSION_INFO_CLASS, &pszText,
                     &cbText) &&
            pszText) {
            bSession = pszText[0] != '\0';
            pfnFree(pszText);
        }
    }
    return bSession;
}

} // namespace citrix

// ---- CSDKCitrixSocket ---------------------------------------------------------------------------

CSDKCitrixSocket::~CSDKCitrixSocket() { m_server.Disconnect(); }

int CSDKCitrixSocket::Close() {
    LogPrintf(LOG_NETWORK, "Citrix Close.\n");
    // Only a channel this socket opened is closed; a client end is left alone. The flag is cleared
    // afterwards because GetbServer depends on it.
    if (GetbServer()) {
        LogPrintf(LOG_NETWORK, "Citrix Server Close.\n");
        m_server.Disconnect();
    }
    m_bOpenedHere = false;
    return 0;
}

int CSDKCitrixSocket::ConnectChannel() {
    LogPrintf(LOG_NETWORK, "Enter Connect.\n");
    // Set before the attempt, yet harmless if it fails, as GetbServer also asks for a live
    // connection.
    m_bOpenedHere = true;
    if (m_server.Connect() != 0) {
        LogPrintf(LOG_NETWORK, "Error, couldn't connect.\n");
        throw static_cast<int>(citrix::CITRIX_ERR_CHANNEL);
    }
    LogPrintf(LOG_NETWORK, "Connected!\n");
    return 0;
}

bool CSDKCitrixSocket::GetbServer() {
    const bool bServer = m_server.IsConnected() && m_bOpenedHere;
    LogPrintf(LOG_NETWORK, "CSDKCitrixSocket::GetbServer() returns %d.\n", bServer ? 1 : 0);
    return bServer;
}

// Chosen anew on each Send and Recv: the server end if opened here, then the client given to this
// socket, then the current one.
citrix::CCitrixBase* CSDKCitrixSocket::Channel() {
    if (GetbServer()) return &m_server;
    citrix::CCitrixBase* pEnd = m_pClient ? m_pClient : citrix::CurrentClient();
    if (!pEnd) throw static_cast<int>(citrix::CITRIX_ERR_NO_END);
    return pEnd;
}

int CSDKCitrixSocket::Send(const void* pData, std::uint32_t cbData) {
    const int r = Channel()->Send(pData, cbData);
    if (r < 0) throw r;
    return r;
}

int CSDKCitrixSocket::Recv(void* pBuffer, std::uint32_t cbBuffer, std::uint32_t dwTimeout) {
    // dwTimeout is in seconds. The cap of 4294967 keeps the product within 32 bits; 4294968
    // seconds would wrap to 704 ms. 0 stays 0 and waits without limit.
    constexpr std::uint32_t kMaxSeconds = 0xFFFFFFFEu / 1000;
    const int r = Channel()->Recv(pBuffer, cbBuffer, std::min(dwTimeout, kMaxSeconds) * 1000);
    if (r < 0) throw r;
    return r;
}
