// A socket over byte buffers: what a test queues is what the socket receives, what it sends is kept.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "device/net/sdksocket.h"

class MemorySocket : public CSDKSocketBase {
public:
    MemorySocket() = default;
    explicit MemorySocket(std::vector<std::uint8_t> input) : m_input(std::move(input)) {}

    int Send(const void* pData, std::uint32_t cbData) override {
        if (m_bClosed) throw static_cast<int>(netproto::NET_ERR_NOSOCKET);
        ++m_iSends;
        const auto* p = static_cast<const std::uint8_t*>(pData);
        m_sent.insert(m_sent.end(), p, p + cbData);
        return static_cast<int>(cbData);
    }
    // The end of the queued bytes is the peer's close.
    int Recv(void* pBuffer, std::uint32_t cbBuffer, std::uint32_t) override {
        if (m_bClosed) throw static_cast<int>(netproto::NET_ERR_NOSOCKET);
        if (m_cbRead == m_input.size()) throw static_cast<int>(netproto::NET_ERR_CLOSED);
        const std::size_t cb = std::min<std::size_t>({cbBuffer, m_input.size() - m_cbRead, m_cbChunk});
        std::memcpy(pBuffer, m_input.data() + m_cbRead, cb);
        m_cbRead += cb;
        return static_cast<int>(cb);
    }
    int Close() override {
        m_bClosed = true;
        return 0;
    }

    void Queue(const std::vector<std::uint8_t>& bytes) {
        m_input.insert(m_input.end(), bytes.begin(), bytes.end());
    }
    // Bytes handed out per Recv, to split items across receives.
    void SetChunk(std::size_t cbChunk) { m_cbChunk = cbChunk; }
    const std::vector<std::uint8_t>& Sent() const { return m_sent; }
    void ClearSent() { m_sent.clear(); }
    int Sends() const { return m_iSends; }
    bool Closed() const { return m_bClosed; }
    std::size_t Unread() const { return m_input.size() - m_cbRead; }

private:
    std::vector<std::uint8_t> m_input;
    std::size_t m_cbRead = 0;
    std::size_t m_cbChunk = SIZE_MAX;
    std::vector<std::uint8_t> m_sent;
    int m_iSends = 0;
    bool m_bClosed = false;
};
