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
#include <thread>
#include <vector>

#include "device/net/citrix/wfapi.h"
#include "device/net/sdksocket.h"

namespace citrix {

inline constexpr std::uint32_t MESSAGE_MAX = 0x10000000;
inline constexpr std::uint32_t LENGTH_SIZE = 4;
inline constexpr DWORD LENGTH_READ_TIMEOUT_MS = 1000;
inline constexpr std::size_t CHANNEL_NAME_LENGTH = 7;

enum CitrixError : int {
    CITRIX_ERR_CHANNEL = -4639,
    CITRIX_ERR_NO_END = -4433,
};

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
    };
    std::deque<Message> m_recvQueue;
    std::uint16_t m_wChunk = 0;
    bool m_bConnected = false;
    bool m_bStop = false;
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
    void UnloadWFAPI();
    int RecvFixedSize(void* pBuffer, std::uint32_t cb, DWORD dwTimeoutMs);
    int SendFixedSize(const void* pData, std::uint32_t cb);
    void ReadThread();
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
    std::thread m_reader, m_writer;
};

// True inside a Citrix session: the server library answers the session's information.
bool IsCitrixSession();

} // namespace citrix

// The protocol over the Citrix channel; this build has the session end only.
class CSDKCitrixSocket : public CSDKSocketBase {
public:
    CSDKCitrixSocket() = default;
    ~CSDKCitrixSocket() override;

    int Close() override;
    // -4639 thrown when the session end cannot connect.
    int ConnectChannel() override;
    int Send(const void* pData, std::uint32_t cbData) override;
    int Recv(void* pBuffer, std::uint32_t cbBuffer, std::uint32_t dwTimeout) override;
    bool GetbServer();

private:
    citrix::CCitrixServer m_server;
    bool m_bOpenedHere = false;
};
