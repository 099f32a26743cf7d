// WFAPI.DLL stand-in: a session that exists while the environment says so, and a virtual channel that is a
// loopback link to the ICA client stand-in.
#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "device/net/citrix/wfapi.h"
#include "wfapi/wfapilink.h"

namespace {

// Carries a virtual channel over a TCP connection to a loopback port. Environment variables decide
// whether a session exists, which port is used and whether reads or writes fail. Opening sends the
// channel name on channel 0 and keeps the channel number and bytes of the answer; the query hands
// out those bytes, while reads and writes exchange frames made of a vd::FragmentHeader and its
// payload. The Channel itself is the handle, so closing it must come after every other call on it
// has finished.
struct Channel {
    SOCKET hSocket = INVALID_SOCKET;
    std::uint16_t wChannel = 0;
    std::vector<std::uint8_t> header;
    std::mutex writeLock;
};

// An unset variable, an empty one and a value too long for the buffer all give an empty string.
std::string Variable(const char* pszName) {
    char szValue[1024];
    const DWORD n = GetEnvironmentVariableA(pszName, szValue, sizeof szValue);
    return n > 0 && n < sizeof szValue ? std::string(szValue, n) : std::string();
}

bool InSession() { return !Variable(wfapilink::SESSION_VARIABLE).empty(); }

// This is a substring search, so one value can name several calls: "read,write" fails both.
bool Failing(const char* pszCall) {
    return Variable(wfapilink::FAIL_VARIABLE).find(pszCall) != std::string::npos;
}

// The outcome of the single start is kept, so a failed start makes every later open fail too.
bool StartWinsock() {
    static std::once_flag once;
    static bool bStarted = false;
    std::call_once(once, [] {
        WSADATA data;
        bStarted = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    });
    return bStarted;
}

// send may take only part of the data, so the loop goes on from where it stopped.
bool SendAll(SOCKET h, const void* pData, int cb) {
    const char* p = static_cast<const char*>(pData);
    while (cb > 0) {
        const int n = send(h, p, cb, 0);
        if (n <= 0) return false;
        p += n;
        cb -= n;
    }
    return true;
}

bool RecvAll(SOCKET h, void* pBuffer, int cb) {
    char* p = static_cast<char*>(pBuffer);
    while (cb > 0) {
        const int n = recv(h, p, cb, 0);
        // Zero means the peer closed the connection, so a frame cut short counts as a broken link.
        if (n <= 0) return false;
        p += n;
        cb -= n;
    }
    return true;
}

// 1 with a frame, 0 when none began within the time-out, -1 when the link broke.
int RecvFrame(SOCKET h, DWORD dwTimeoutMs, vd::FragmentHeader& header, std::vector<std::uint8_t>& bytes) {
    // The time-out covers only the wait for the first bytes; once some arrive, RecvAll blocks
    // until the frame is complete. INFINITE skips the wait and blocks in recv.
    if (dwTimeoutMs != INFINITE) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(h, &readable);
        // Splits milliseconds into seconds and microseconds: 2500 becomes 2 and 500000.
        timeval wait = {static_cast<long>(dwTimeoutMs / 1000), static_cast<long>(dwTimeoutMs % 1000) * 1000};
        const int r = select(0, &readable, nullptr, nullptr, &wait);
        if (r < 0) return -1;
        if (r == 0) return 0;
    }
    if (!RecvAll(h, &header, sizeof header)) return -1;
    bytes.resize(header.wSize);
    if (header.wSize && !RecvAll(h, bytes.data(), header.wSize)) return -1;
    return 1;
}

// The header is copied as it lies in memory, without byte-order conversion, so both ends must
// share its layout.
bool SendFrame(SOCKET h, std::uint16_t wChannel, const void* pData, std::uint16_t cb) {
    std::vector<std::uint8_t> frame(sizeof(vd::FragmentHeader) + cb);
    const vd::FragmentHeader header = {wChannel, cb};
    std::memcpy(frame.data(), &header, sizeof header);
    if (cb) std::memcpy(frame.data() + sizeof header, pData, cb);
    return SendAll(h, frame.data(), static_cast<int>(frame.size()));
}

void* CopyOut(const void* pData, std::size_t cb) {
    // At least one byte is requested, so null means a failed allocation and not empty data. The
    // process heap matches the HeapFree in WFFreeMemory.
    void* p = HeapAlloc(GetProcessHeap(), 0, cb ? cb : 1);
    if (p && cb) std::memcpy(p, pData, cb);
    return p;
}

} // namespace

extern "C" {

BOOL WINAPI WFQuerySessionInformationA(HANDLE, DWORD, int iClass, LPSTR* ppBuffer, DWORD* pcbReturned) {
    if (!ppBuffer || !pcbReturned || iClass != wfapi::SESSION_INFO_CLASS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *ppBuffer = nullptr;
    *pcbReturned = 0;
    const std::string text = Variable(wfapilink::SESSION_VARIABLE);
    if (text.empty()) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    *ppBuffer = static_cast<LPSTR>(CopyOut(text.c_str(), text.size() + 1));
    if (!*ppBuffer) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    *pcbReturned = static_cast<DWORD>(text.size() + 1);
    return TRUE;
}

void WINAPI WFFreeMemory(PVOID pMemory) {
    if (pMemory) HeapFree(GetProcessHeap(), 0, pMemory);
}

HANDLE WINAPI WFVirtualChannelOpen(HANDLE, DWORD, LPSTR pszName) {
    if (!pszName || !InSession() || !StartWinsock()) return nullptr;
    const int iPort = std::atoi(Variable(wfapilink::PORT_VARIABLE).c_str());
    // atoi gives 0 for empty or non-numeric text, so this also turns away an unset port.
    if (iPort <= 0 || iPort > 0xFFFF) return nullptr;
    const SOCKET h = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (h == INVALID_SOCKET) return nullptr;
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(iPort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    BOOL bNoDelay = TRUE;
    // Without this, small frames could be held back to be joined with later ones.
    setsockopt(h, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&bNoDelay), sizeof bNoDelay);
    char szName[wfapilink::NAME_FRAME_SIZE] = {};
    // The array starts zeroed and the copy stops one short, so the name stays terminated; a longer
    // one is cut.
    std::strncpy(szName, pszName, sizeof szName - 1);
    vd::FragmentHeader answer = {};
    std::vector<std::uint8_t> header;
    // The steps run in order and stop at the first failure. A time-out or an answer without
    // payload also fails the open.
    if (connect(h, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        !SendFrame(h, 0, szName, sizeof szName) ||
        RecvFrame(h, wfapilink::OPEN_ANSWER_TIMEOUT_MS, answer, header) != 1 || header.empty()) {
        closesocket(h);
        return nullptr;
    }
    auto* pChannel = new (std::nothrow) Channel;
    if (!pChannel) {
        closesocket(h);
        return nullptr;
    }
    pChannel->hSocket = h;
    pChannel->wChannel = answer.wChannel;
    pChannel->header = std::move(header);
    return pChannel;
}

// The caller gets its own copy, to be released with WFFreeMemory.
BOOL WINAPI WFVirtualChannelQuery(HANDLE hChannel, int iClass, PVOID* ppBuffer, DWORD* pcbReturned) {
    auto* pChannel = static_cast<Channel*>(hChannel);
    if (!pChannel || !ppBuffer || !pcbReturned || iClass != wfapi::CHANNEL_QUERY_CLIENT_DATA) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *ppBuffer = CopyOut(pChannel->header.data(), pChannel->header.size());
    *pcbReturned = *ppBuffer ? static_cast<DWORD>(pChannel->header.size()) : 0;
    return *ppBuffer != nullptr;
}

BOOL WINAPI WFVirtualChannelWrite(HANDLE hChannel, PCHAR pBuffer, ULONG cbLength, PULONG pcbWritten) {
    auto* pChannel = static_cast<Channel*>(hChannel);
    if (pcbWritten) *pcbWritten = 0;
    // The frame's length field is 16 bits wide; 65536 would be cast to 0.
    if (!pChannel || !pBuffer || !pcbWritten || cbLength == 0 || cbLength > 0xFFFF) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (Failing("write")) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    // One frame may take several sends, and without the lock frames from two threads could mix on
    // the stream.
    std::lock_guard<std::mutex> guard(pChannel->writeLock);
    if (!SendFrame(pChannel->hSocket, pChannel->wChannel, pBuffer, static_cast<std::uint16_t>(cbLength))) {
        SetLastError(ERROR_BROKEN_PIPE);
        return FALSE;
    }
    *pcbWritten = cbLength;
    return TRUE;
}

BOOL WINAPI WFVirtualChannelRead(HANDLE hChannel, ULONG ulTimeout, PCHAR pBuffer, ULONG cbBuffer,
                                 PULONG pcbRead) {
    auto* pChannel = static_cast<Channel*>(hChannel);
    if (pcbRead) *pcbRead = 0;
    if (!pChannel || !pBuffer || !pcbRead) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (Failing("read")) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    vd::FragmentHeader header = {};
    std::vector<std::uint8_t> bytes;
    const int r = RecvFrame(pChannel->hSocket, ulTimeout, header, bytes);
    // No frame had begun, so the stream is still aligned and a later read can succeed.
    if (r == 0) {
        SetLastError(ERROR_SEM_TIMEOUT);
        return FALSE;
    }
    if (r < 0) {
        SetLastError(ERROR_BROKEN_PIPE);
        return FALSE;
    }
    // The whole frame has already left the socket. A 100-byte frame read into a 40-byte buffer
    // yields 40 bytes and ERROR_MORE_DATA, and the other 60 are not kept for the next read.
    const ULONG cb = bytes.size() < cbBuffer ? static_cast<ULONG>(bytes.size()) : cbBuffer;
    if (cb) std::memcpy(pBuffer, bytes.data(), cb);
    *pcbRead = cb;
    if (cb < bytes.size()) {
        SetLastError(ERROR_MORE_DATA);
        return FALSE;
    }
    return TRUE;
}

// The handle is invalid afterwards, since the Channel behind it is deleted.
BOOL WINAPI WFVirtualChannelClose(HANDLE hChannel) {
    auto* pChannel = static_cast<Channel*>(hChannel);
    if (!pChannel) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    shutdown(pChannel->hSocket, SD_BOTH);
    closesocket(pChannel->hSocket);
    delete pChannel;
    return TRUE;
}

} // extern "C"
