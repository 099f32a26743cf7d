// The session end of the Citrix virtual channel that carries remote scanning, its message framing, and the
// socket that speaks the protocol over it.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <condition_variable>
#include <string>
#include <vector>

#include "api/tagnumbers.h"
#include "device/net/citrix/wfapi.h"
#include "runtime/libthread.h"
#include "device/net/sdksocket.h"

namespace citrix {

inline constexpr std::uint32_t MESSAGE_MAX = 0x10000000;
inline constexpr std::uint32_t LENGTH_SIZE = 4;
inline constexpr DWORD LENGTH_READ_TIMEOUT_MS = 1000;
inline constexpr std::size_t CHANNEL_NAME_LENGTH = 7;
inline constexpr const char* CITRIX_CONNECTION = "Citrix";
// Tries of one second each for the next fragment of a message before the channel counts as broken.
inline constexpr int FRAGMENT_READ_TRIES = 30;

enum CitrixError : int {
    CITRIX_ERR_CHANNEL = -4639,
    CITRIX_ERR_NO_END = -4433,
    CITRIX_ERR_NO_INSTANCE = -4538,
};

// The client's greeting as one channel message: its item length and its text with the terminating zero.
bool IsClientGreeting(const std::vector<std::uint8_t>& message);

// Gathers the fragments of one message: a 4-byte length, then its bytes.
class CDataUnpacker {
public:
    // True when the fragment completed a message.
    bool AddData(const std::uint8_t* pFragment, std::uint32_t cbFragment);
    std::vector<std::uint8_t> GetPacket();
    void Reset();

private:
    std::vector<std::uint8_t> m_buffer;
    std::uint32_t m_cbExpected = 0;
    bool m_bInProgress = false;
    bool m_bComplete = false;
};

// The queues both ends share: a message is sent as its length and fragments of at most the chunk size; a
// read takes bytes from one message only.
class CCitrixBase {
public:
    CCitrixBase() = default;
    virtual ~CCitrixBase() = default;
    CCitrixBase(const CCitrixBase&) = delete;
    CCitrixBase& operator=(const CCitrixBase&) = delete;

    int Send(const void* pData, std::uint32_t cbData);
    // Waits up to dwTimeoutMs (0: until a message or a stop) and throws -4649 when nothing came.
    int Recv(void* pBuffer, std::uint32_t cbBuffer, DWORD dwTimeoutMs);
    void GotData(std::vector<std::uint8_t> message);
    // Wakes every waiter; later sends and receives fail.
    virtual void Disconnect();

    bool IsConnected() const { return m_bConnected; }
    void SetChunkSize(std::uint16_t wChunk) { m_wChunk = wChunk; }
    std::uint16_t ChunkSize() const { return m_wChunk; }
    void SetConnected(bool bConnected);
    // The next fragment waiting to be written, or false after a stop.
    bool TakeFragment(std::vector<std::uint8_t>& fragment, DWORD dwTimeoutMs);
    std::size_t QueuedFragments();

protected:
    std::mutex m_lock;
    std::condition_variable m_sendReady, m_recvReady;
    std::deque<std::vector<std::uint8_t>> m_sendQueue;
    struct Message {
        std::vector<std::uint8_t> bytes;
        std::size_t offset = 0;
        bool bGreeting = false;
    };
    std::deque<Message> m_recvQueue;
    std::uint16_t m_wChunk = 0;
    bool m_bConnected = false;
    bool m_bStop = false;
    // A new session's greeting came while the old session was still being served: the reads of the old
    // one fail until the server side starts over.
    bool m_bRestart = false;
    bool m_bAwaitingGreeting = false;
    bool m_bWatchGreetings = false;
};

// The end inside the session: the channel through WFAPI.DLL, one read and one write thread.
class CCitrixServer : public CCitrixBase {
public:
    CCitrixServer() = default;
    ~CCitrixServer() override;

    // 0, or -1 when there is no session, no channel, or the client's header is unusable.
    int Connect();
    void Disconnect() override;

private:
    bool LoadWFAPI();
    void ForgetWFAPI();
    int RecvFixedSize(void* pBuffer, std::uint32_t cb, DWORD dwTimeoutMs);
    int SendFixedSize(const void* pData, std::uint32_t cb);
    bool Stopping();
    // The rest of a message after its length; false when the channel broke or is stopping.
    bool ReadMessage(std::vector<std::uint8_t>& message);
    void ReadThread();
    void ReadLoop();
    void WriteThread();

    HMODULE m_hLibrary = nullptr;
    wfapi::OpenFn m_pfnOpen = nullptr;
    wfapi::QueryFn m_pfnQuery = nullptr;
    wfapi::QuerySessionFn m_pfnQuerySession = nullptr;
    wfapi::CloseFn m_pfnClose = nullptr;
    wfapi::FreeFn m_pfnFree = nullptr;
    wfapi::WriteFn m_pfnWrite = nullptr;
    wfapi::ReadFn m_pfnRead = nullptr;
    char m_szChannel[CHANNEL_NAME_LENGTH + 1] = {};
    HANDLE m_hChannel = nullptr;
    KelLibraryThread m_reader, m_writer;
};

// The end in the ICA client, one per process: the engine's data arrivals fill its receive queue and its polls
// take one fragment each; its thread serves the session end from a driver instance of this module.
class CCitrixClient : public CCitrixBase {
public:
    CCitrixClient() { m_bWatchGreetings = true; }
    ~CCitrixClient() override;

    int DriverOpen(vd::Driver* pDriver, vd::OpenParams* pParams, std::uint32_t* pcbOut);
    int DriverInfo(void* pBuffer, std::uint32_t cbBuffer, std::uint32_t* pcbNeeded);
    int DriverPoll();
    void DataAvail(const std::uint8_t* pData, std::uint16_t cbData);
    // Drops what an earlier session left unread; the next read waits for a greeting.
    void BeginSession();

private:
    void CitrixClientThread();
    void ServeSessions();

    std::mutex m_unpackLock;
    CDataUnpacker m_unpacker;
    std::uint16_t m_wChannel = 0;
    std::uint32_t m_dwChannelMask = 0;
    vd::WriteHook m_hook = {};
    KelLibraryThread m_thread;
};

// The process-wide client end, or null before the engine's first call.
CCitrixClient* CurrentClient();
// The table the export Load hands the engine.
int FillVirtualDriverTable(vd::Procedures* pTable);

// The session end's library WFAPI.DLL, loaded once for the process: a driver's life would otherwise load
// and free it each time. Null when it is not there.
HMODULE ServerLibrary();
// True inside a Citrix session: the server library answers the session's information.
bool IsCitrixSession();

// A serving driver's open answer as a code: its high half when that is one, else its low half.
std::int32_t OpenAnswerCode(std::uint32_t dwAnswer);

} // namespace citrix

// The protocol over the Citrix channel: through the embedded session end once it is connected, else through
// the client end.
class CSDKCitrixSocket : public CSDKSocketBase {
public:
    explicit CSDKCitrixSocket(citrix::CCitrixClient* pClient = nullptr) : m_pClient(pClient) {}
    ~CSDKCitrixSocket() override;

    int Close() override;
    // -4639 thrown when the session end cannot connect.
    int ConnectChannel() override;
    int Send(const void* pData, std::uint32_t cbData) override;
    int Recv(void* pBuffer, std::uint32_t cbBuffer, std::uint32_t dwTimeout) override;
    bool GetbServer();

private:
    // The session end once connected through this socket, else the client end.
    citrix::CCitrixBase* Channel();

    citrix::CCitrixServer m_server;
    citrix::CCitrixClient* m_pClient;
    bool m_bOpenedHere = false;
};
