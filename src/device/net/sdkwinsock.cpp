/*
 * Moves bytes over a TCP socket for the packet layer and throws the protocol's codes on failure. A
 * handle arrives through Connect, Listen, Attach or Borrow; each of them closes the previous one
 * first, and Close also drops the buffered bytes and the remembered time-out. Send loops until the
 * whole block is out. A small Recv fills a private buffer and is served from it, so the next one
 * may need no socket call. Winsock must be running around all this, which a living WinsockSession
 * provides.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include "device/net/sdkwinsock.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "base/sdkprint.h"

using namespace netproto;

namespace {

constexpr WORD WINSOCK_VERSION_22 = MAKEWORD(2, 2);
constexpr int LISTEN_BACKLOG = 5;

SOCKET AsSocket(std::uintptr_t h) { return static_cast<SOCKET>(h); }

// Switches off Nagle's algorithm, so that a small packet does not wait for the acknowledgement of
// the one before it. The result is ignored: the socket works without the option, only slower.
void SetNoDelay(SOCKET s) {
    BOOL bOn = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&bOn), sizeof bOn);
}

// A TCP socket connected or bound (by op) to the IPv4 address; on failure it is closed and iError thrown.
template <class Op> SOCKET OpenTcp(std::uint32_t dwAddress, std::uint16_t wPort, Op op, int iError) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) throw static_cast<int>(NET_ERR_SOCKET);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    // Only the port is converted; dwAddress is already in network byte order.
    address.sin_port = htons(wPort);
    address.sin_addr.s_addr = dwAddress;
    if (op(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == SOCKET_ERROR) {
        closesocket(s);
        throw iError;
    }
    return s;
}

} // namespace

WinsockSession::WinsockSession() {
    WSADATA data;
    if (WSAStartup(WINSOCK_VERSION_22, &data) != 0) throw static_cast<int>(NET_ERR_STARTUP);
    // WSAStartup can succeed with a lower version than the one asked for. The successful start
    // must be undone here, because a constructor that throws gets no destructor call.
    if (data.wVersion != WINSOCK_VERSION_22) {
        WSACleanup();
        throw static_cast<int>(NET_ERR_STARTUP);
    }
}

WinsockSession::~WinsockSession() { WSACleanup(); }

CSDKWindowsSocket::CSDKWindowsSocket() : m_pReceived(new std::uint8_t[RECEIVE_BUFFER_SIZE]) {}

CSDKWindowsSocket::~CSDKWindowsSocket() { Close(); }

int CSDKWindowsSocket::Close() {
    if (m_hSocket != NO_SOCKET) {
        if (!m_bBorrowed) closesocket(AsSocket(m_hSocket));
        m_hSocket = NO_SOCKET;
    }
    m_bBorrowed = false;
    // Bytes read ahead belong to the old connection and would otherwise be served as the first
    // bytes of the next one.
    m_cbStart = m_cbEnd = 0;
    // A new socket has no time-out yet; with the old value kept, SetReceiveTimeout could skip a
    // call that is needed.
    m_dwReceiveTimeoutMs = 0;
    return 0;
}

int CSDKWindowsSocket::Connect(std::uint32_t dwAddress, std::uint16_t wPort) {
    Close();
    const SOCKET s = OpenTcp(dwAddress, wPort, connect, static_cast<int>(NET_ERR_CONNECT));
    SetNoDelay(s);
    // Stored only after success, so a failed connect leaves the object without a socket.
    m_hSocket = s;
    return 0;
}

void CSDKWindowsSocket::Attach(std::uintptr_t hSocket) {
    Close();
    m_hSocket = hSocket == static_cast<std::uintptr_t>(INVALID_SOCKET) ? NO_SOCKET : hSocket;
    if (m_hSocket != NO_SOCKET) SetNoDelay(AsSocket(m_hSocket));
}

void CSDKWindowsSocket::Borrow(std::uintptr_t hSocket) {
    Attach(hSocket);
    // Set after Attach, whose Close clears the flag.
    m_bBorrowed = m_hSocket != NO_SOCKET;
}

int CSDKWindowsSocket::Send(const void* pData, std::uint32_t cbData) {
    if (m_hSocket == NO_SOCKET) {
        LogPrintf(LOG_NETWORK, "Exit Send bad socket\n");
        throw static_cast<int>(NET_ERR_NOSOCKET);
    }
    // A blocking send takes everything at once; a partial one is finished rather than left to split a
    // packet.
    const char* p = static_cast<const char*>(pData);
    std::uint32_t cbSent = 0;
    while (cbSent < cbData) {
        // send takes an int length, so larger blocks are cut: 3,000,000,000 bytes go as at most
        // 2,147,483,647 first and the rest in later rounds.
        const int cbChunk = static_cast<int>(std::min<std::uint32_t>(cbData - cbSent, INT_MAX));
        const int r = send(AsSocket(m_hSocket), p + cbSent, cbChunk, 0);
        if (r == SOCKET_ERROR || r == 0) {
            LogPrintf(LOG_NETWORK, "Exit Send failed\n");
            throw static_cast<int>(NET_ERR_SEND);
        }
        cbSent += static_cast<std::uint32_t>(r);
    }
    LogPrintf(LOG_NETWORK, "Exit Send %ld bytes sent\n", static_cast<long>(cbSent));
    return static_cast<int>(cbSent);
}

// Hands out the oldest buffered bytes, possibly fewer than asked for. With 10 buffered, a request
// for 4 moves m_cbStart to 4; a following request for 100 gets the other 6 and resets both
// positions to 0.
int CSDKWindowsSocket::ServeBuffered(void* pBuffer, std::uint32_t cbBuffer) {
    const std::size_t cb = std::min<std::size_t>(cbBuffer, m_cbEnd - m_cbStart);
    std::memcpy(pBuffer, m_pReceived.get() + m_cbStart, cb);
    m_cbStart += cb;
    if (m_cbStart == m_cbEnd) m_cbStart = m_cbEnd = 0;
    LogPrintf(LOG_NETWORK, "Exit Recv got %ld bytes\n", static_cast<long>(cb));
    return static_cast<int>(cb);
}

// Converts seconds to milliseconds: 30 gives 30000. Above 4294967 the product would not fit in 32
// bits, so MAXDWORD - 1 stands in.
void CSDKWindowsSocket::SetReceiveTimeout(std::uint32_t dwTimeout) {
    // The receive itself waits: a select before each receive is one more round trip under Wine. The
    // time-out is set only when it changes, as that is a call of its own; 0 leaves the socket waiting as
    // long as it did before this class set one.
    const DWORD dwMs = dwTimeout > MAXDWORD / 1000 ? MAXDWORD - 1 : static_cast<DWORD>(dwTimeout) * 1000;
    if (dwMs == m_dwReceiveTimeoutMs) return;
    if (setsockopt(AsSocket(m_hSocket), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&dwMs),
                   sizeof dwMs) == SOCKET_ERROR) {
        LogPrintf(LOG_NETWORK, "Exit Recv failed\n");
        throw static_cast<int>(NET_ERR_RECV);
    }
    // Remembered only after success, so a failed call is tried again by the next receive.
    m_dwReceiveTimeoutMs = dwMs;
}

int CSDKWindowsSocket::Recv(void* pBuffer, std::uint32_t cbBuffer, std::uint32_t dwTimeout) {
    LogPrintf(LOG_NETWORK, "Enter Recv, timeout = %ld seconds\n", static_cast<long>(dwTimeout));
    if (m_hSocket == NO_SOCKET) {
        LogPrintf(LOG_NETWORK, "Exit Recv bad socket\n");
        throw static_cast<int>(NET_ERR_NOSOCKET);
    }
    // Without this, a request for nothing would wait until the peer sent something.
    if (cbBuffer == 0) return 0;
    // Buffered bytes come first to keep the stream in order; the time-out plays no part then.
    if (m_cbEnd > m_cbStart) return ServeBuffered(pBuffer, cbBuffer);
    SetReceiveTimeout(dwTimeout);
    // A request as large as the buffer goes straight to the caller; smaller ones read ahead.
    const bool bDirect = cbBuffer >= RECEIVE_BUFFER_SIZE;
    char* pTarget = bDirect ? static_cast<char*>(pBuffer) : reinterpret_cast<char*>(m_pReceived.get());
    const int cbWant =
        static_cast<int>(bDirect ? std::min<std::uint32_t>(cbBuffer, INT_MAX) : RECEIVE_BUFFER_SIZE);
    const int r = recv(AsSocket(m_hSocket), pTarget, cbWant, 0);
    if (r == 0) {
        LogPrintf(LOG_NETWORK, "Exit Recv socket closed\n");
        throw static_cast<int>(NET_ERR_CLOSED);
    }
    if (r == SOCKET_ERROR) {
        // Without a time-out of ours, WSAETIMEDOUT means that the connection itself was lost, so
        // it is reported as a failed receive.
        if (dwTimeout != 0 && WSAGetLastError() == WSAETIMEDOUT) {
            LogPrintf(LOG_NETWORK, "Exit Recv timeout\n");
            throw static_cast<int>(NET_ERR_TIMEOUT);
        }
        LogPrintf(LOG_NETWORK, "Exit Recv failed\n");
        throw static_cast<int>(NET_ERR_RECV);
    }
    if (bDirect) {
        LogPrintf(LOG_NETWORK, "Exit Recv got %ld bytes\n", static_cast<long>(r));
        return r;
    }
    // If 60 bytes arrive for a request of 4, the caller gets 4 and the other 56 wait for the next
    // calls.
    m_cbStart = 0;
    m_cbEnd = static_cast<std::size_t>(r);
    return ServeBuffered(pBuffer, cbBuffer);
}

void CSDKWindowsSocket::Listen(std::uint16_t wPort, std::uint32_t dwAddress) {
    Close();
    const SOCKET s = OpenTcp(dwAddress, wPort, bind, static_cast<int>(NET_ERR_BIND));
    if (listen(s, LISTEN_BACKLOG) == SOCKET_ERROR) {
        // The socket is not yet in m_hSocket, so Close would not reach it.
        closesocket(s);
        throw static_cast<int>(NET_ERR_LISTEN);
    }
    m_hSocket = s;
}

// Waits for a client and returns its handle, which the caller then owns; Attach on another object
// is the way to adopt it.
std::uintptr_t CSDKWindowsSocket::Accept() {
    if (m_hSocket == NO_SOCKET) throw static_cast<int>(NET_ERR_ACCEPT);
    const SOCKET s = accept(AsSocket(m_hSocket), nullptr, nullptr);
    if (s == INVALID_SOCKET) throw static_cast<int>(NET_ERR_ACCEPT);
    return static_cast<std::uintptr_t>(s);
}

// Tells which port the system picked after Listen with port 0. Returns 0 without a socket or when
// the query fails.
std::uint16_t CSDKWindowsSocket::LocalPort() const {
    sockaddr_in address = {};
    int cb = sizeof address;
    if (m_hSocket == NO_SOCKET ||
        getsockname(AsSocket(m_hSocket), reinterpret_cast<sockaddr*>(&address), &cb) != 0)
        return 0;
    return ntohs(address.sin_port);
}
