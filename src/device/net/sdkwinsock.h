// The TCP end of a remote-scanning connection over Winsock 2.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "device/net/sdksocket.h"

// Winsock 2.2 for as long as it lives; any other version or a failure throws -4631.
class WinsockSession {
public:
    WinsockSession();
    ~WinsockSession();
    WinsockSession(const WinsockSession&) = delete;
    WinsockSession& operator=(const WinsockSession&) = delete;
};

class CSDKWindowsSocket : public CSDKSocketBase {
public:
    static constexpr std::uintptr_t NO_SOCKET = ~static_cast<std::uintptr_t>(0);

    CSDKWindowsSocket();
    ~CSDKWindowsSocket() override;

    int Close() override;
    int Connect(std::uint32_t dwAddress, std::uint16_t wPort) override;
    // Adopts a socket accepted elsewhere; the socket closes it.
    void Attach(std::uintptr_t hSocket) override;
    // Uses a socket that stays another's: closing only forgets it.
    void Borrow(std::uintptr_t hSocket);
    int Send(const void* pData, std::uint32_t cbData) override;
    int Recv(void* pBuffer, std::uint32_t cbBuffer, std::uint32_t dwTimeout) override;
    bool IsByteStream() const override { return true; }

    // A listening socket on the port (0: one the system picks) of the address (network byte order; 0 any).
    void Listen(std::uint16_t wPort, std::uint32_t dwAddress = 0);
    std::uintptr_t Accept();
    std::uint16_t LocalPort() const;
    bool IsOpen() const { return m_hSocket != NO_SOCKET; }
    std::uintptr_t Handle() const { return m_hSocket; }

private:
    void SetReceiveTimeout(std::uint32_t dwTimeout);
    int ServeBuffered(void* pBuffer, std::uint32_t cbBuffer);

    std::uintptr_t m_hSocket = NO_SOCKET;
    bool m_bBorrowed = false;
    // The socket's receive time-out as last set (0: a receive waits for as long as it takes).
    std::uint32_t m_dwReceiveTimeoutMs = 0;
    // Bytes that arrived beyond what the last request took.
    std::unique_ptr<std::uint8_t[]> m_pReceived;
    std::size_t m_cbStart = 0;
    std::size_t m_cbEnd = 0;
};
