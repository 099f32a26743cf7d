// One end of a remote-scanning connection: packet framing, item reception and the handshakes above a byte
// transport that each subclass supplies.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device/net/netproto.h"
#include "device/net/sdkpacket.h"

// Failures are thrown as the protocol's negative codes. Time-outs are in seconds; 0 waits without limit.
// One thread uses a socket at a time.
class CSDKSocketBase {
public:
    CSDKSocketBase() = default;
    virtual ~CSDKSocketBase() = default;
    CSDKSocketBase(const CSDKSocketBase&) = delete;
    CSDKSocketBase& operator=(const CSDKSocketBase&) = delete;

    virtual int Close() { return 0; }
    virtual int ConnectChannel() { return netproto::NET_ERR_SOFTWARE; }
    // The address in network byte order.
    virtual int Connect(std::uint32_t dwAddress, std::uint16_t wPort) { return netproto::NET_ERR_SOFTWARE; }
    virtual void Attach(std::uintptr_t hSocket) {}

    // The header and the packet (or the header alone without one) leave in one Send. Returns 0.
    virtual int SendPacket(CSocketPacketBase* pPacket, std::uint32_t dwType, std::uint32_t dwMode);
    // Two packets, each after its header, in this order; on a byte stream in one Send (the same bytes on the
    // wire), elsewhere one Send each, since a channel that frames every Send would carry other bytes.
    void SendPacketPair(CSocketPacketBase& first, std::uint32_t dwFirstType, CSocketPacketBase& second,
                        std::uint32_t dwSecondType, std::uint32_t dwMode);
    // A read's reply built around its data: PrepareReadReply gives the place for cbData bytes (zeros) in
    // buffer, and SendReadReply sends what SendPacketPair sends for a raw data packet of them and the
    // result, without copying the data again on a byte stream. The buffer can be kept for the next reply.
    static std::uint8_t* PrepareReadReply(std::vector<std::uint8_t>& buffer, std::uint32_t cbData);
    void SendReadReply(std::vector<std::uint8_t>& buffer, std::uint32_t cbData, CSocketPacketBase& result,
                       std::uint32_t dwResultType);
    // True when the transport is a byte stream that keeps no trace of where one Send ended.
    virtual bool IsByteStream() const { return false; }
    // A data packet with a copy of the bytes; returns the payload's wire size.
    virtual int SendDataPacket(const void* pData, std::uint32_t cbData, std::uint32_t dwType,
                               std::uint32_t dwMode);
    // A header, then the packet in the header's mode; both within the time-out.
    virtual int RecvPacket(CSocketPacketBase& packet, std::uint32_t dwTimeout);
    // The packet without a header, in its own mode; returns the bytes sent.
    virtual int SendRaw(CSocketPacketBase& packet);
    virtual int Send(const void* pData, std::uint32_t cbData) = 0;
    virtual int SendData(const void* pData, std::uint32_t cbData);
    virtual int SendString(const char* pszText);
    // Waits for at least one byte within the time-out; returns how many arrived, at most cbBuffer.
    virtual int Recv(void* pBuffer, std::uint32_t cbBuffer, std::uint32_t dwTimeout) = 0;
    // Every item of the packet, each checked against its kind before it is taken. A packet that breaks a
    // rule or does not arrive whole ends the connection.
    virtual int RecvItems(CSocketPacketBase& packet, std::uint32_t dwMode, std::uint32_t dwTimeout);
    virtual int RecvSpecificSize(void* pBuffer, std::uint32_t cbSize, std::uint32_t dwTimeout);
    virtual int RecvRaw(CSocketPacketBase& packet, std::uint32_t dwTimeout);
    // The payload after a header read apart, in the header's mode.
    virtual int RecvPayload(CSocketPacketBase& packet, std::uint32_t dwMode, std::uint32_t dwTimeout = 0);
    virtual void DoClientHandshake(const char* pszShare, const char* pszUser);
    virtual void DoServerHandshake();

protected:
    // The greeting text, or empty when the item does not have a greeting's length.
    std::string RecvGreeting(std::uint32_t dwTimeout);
    [[noreturn]] void Refuse(const CSocketPacketBase& packet, const char* pszItem, const char* pszWhy);
    void ThrowUnlessSuccess(const CSocketPacketResponse& response);

    std::uint32_t m_dwProtocolVersion = netproto::PROTOCOL_VERSION;
    std::uint32_t m_dwHeaderSize = netproto::HEADER_WIRE_SIZE;
};
