/*
 * Sends and receives packets over a socket's Send and Recv. A framed packet is a raw header with
 * payload size, type and mode, followed by the payload's items; greetings, the main header and the
 * version answer travel without that header. RecvItems does the reading for all packets and closes
 * the socket on failure, because the start of the next item is then unknown. Both handshakes
 * depend on the same order: greetings, main header, version answer, then the framed connection
 * packet and its answer.
 */
#include "device/net/sdksocket.h"

#include <cstring>
#include <vector>

#include "base/sdkprint.h"

using namespace netproto;

namespace {

// A packet (or none) after its header, at the end of the bytes of one Send.
void AppendFramed(std::vector<std::uint8_t>& buffer, CSocketPacketBase* pPacket, std::uint32_t dwType,
                  std::uint32_t dwMode) {
    const bool bPacked = dwMode == MODE_PACKED;
    std::uint32_t cbPayload = 0;
    if (pPacket) {
        // The mode is set before measuring, because an item packs only when its own mode says so.
        // The header needs the measured size, so the payload is measured before the header is
        // built.
        pPacket->SetMode(dwMode);
        cbPayload = pPacket->WireSize(bPacked);
    }
    // The header itself is always sent raw, since the receiver learns the payload's mode from it.
    // Its three numbers take 8 bytes each, so a raw response of one number makes a frame of 24 + 8
    // = 32 bytes.
    CSocketPacketHeader header(cbPayload, dwType, dwMode);
    const std::size_t cbBefore = buffer.size();
    buffer.resize(cbBefore + header.WireSize(false) + cbPayload);
    // Taken after the resize, which may move the buffer. Without a packet the frame is the header
    // alone, with payload size 0.
    std::uint8_t* pCursor = buffer.data() + cbBefore;
    header.SerializeAll(pCursor, false);
    if (pPacket) pPacket->SerializeAll(pCursor, bPacked);
}

void SendFramed(CSDKSocketBase& socket, const std::vector<std::uint8_t>& buffer) {
    try {
        socket.Send(buffer.data(), static_cast<std::uint32_t>(buffer.size()));
    } catch (int) {
        LogPrintf(LOG_NETWORK, "Exit Send Packet error\n");
        throw;
    }
    LogPrintf(LOG_NETWORK, "Exit Send Packet\n");
}

} // namespace

int CSDKSocketBase::SendPacket(CSocketPacketBase* pPacket, std::uint32_t dwType, std::uint32_t dwMode) {
    LogPrintf(LOG_NETWORK, "Enter Send Packet\n");
    // Header and payload in one buffer: one send, one segment for small requests.
    std::vector<std::uint8_t> buffer;
    AppendFramed(buffer, pPacket, dwType, dwMode);
    SendFramed(*this, buffer);
    return 0;
}

void CSDKSocketBase::SendPacketPair(CSocketPacketBase& first, std::uint32_t dwFirstType, CSocketPacketBase& second,
                                    std::uint32_t dwSecondType, std::uint32_t dwMode) {
    // Where the socket is not a byte stream, each packet keeps a Send of its own.
    if (!IsByteStream()) {
        SendPacket(&first, dwFirstType, dwMode);
        SendPacket(&second, dwSecondType, dwMode);
        return;
    }
    LogPrintf(LOG_NETWORK, "Enter Send Packet\n");
    // One send: a reply's two packets in one segment, where two sends cost the receiver a second wait.
    const bool bPacked = dwMode == MODE_PACKED;
    // Set here so that the sizes for the reserve are those of the right form. AppendFramed sets
    // the mode again, so packed items are packed a second time.
    first.SetMode(dwMode);
    second.SetMode(dwMode);
    std::vector<std::uint8_t> buffer;
    buffer.reserve(2 * CSocketPacketHeader(0, 0, dwMode).WireSize(false) + first.WireSize(bPacked) +
                   second.WireSize(bPacked));
    AppendFramed(buffer, &first, dwFirstType, dwMode);
    AppendFramed(buffer, &second, dwSecondType, dwMode);
    SendFramed(*this, buffer);
}

// Lays out the data packet in advance so that a read can fill its bytes in place. For 512 bytes
// the header takes 24 and the item length 4, so the returned pointer is at offset 28 of 540. It
// holds only until the buffer is resized.
std::uint8_t* CSDKSocketBase::PrepareReadReply(std::vector<std::uint8_t>& buffer, std::uint32_t cbData) {
    // The data packet's header and its one item's length come first; the result is framed after the data.
    CSocketPacketHeader header(NUMBER_ITEM_LENGTH + cbData, EPacketTypeData, MODE_RAW);
    buffer.resize(header.WireSize(false) + NUMBER_ITEM_LENGTH + cbData);
    std::uint8_t* pCursor = buffer.data();
    header.SerializeAll(pCursor, false);
    PutNumber(pCursor, cbData);
    pCursor += NUMBER_ITEM_LENGTH;
    // A reused buffer keeps its old bytes across the resize; clearing them makes whatever the read
    // does not fill go out as zeros.
    std::memset(pCursor, 0, cbData);
    return pCursor;
}

void CSDKSocketBase::SendReadReply(std::vector<std::uint8_t>& buffer, std::uint32_t cbData,
                                   CSocketPacketBase& result, std::uint32_t dwResultType) {
    // The data is found by counting back from the end of the buffer, so cbData must be the value
    // given to PrepareReadReply and nothing may have been appended since.
    if (!IsByteStream()) {
        CSocketPacketData data(buffer.data() + (buffer.size() - cbData), cbData);
        SendPacketPair(data, EPacketTypeData, result, dwResultType, MODE_RAW);
        return;
    }
    LogPrintf(LOG_NETWORK, "Enter Send Packet\n");
    // Appending may move the buffer, so the pointer from PrepareReadReply is no longer usable
    // after this.
    AppendFramed(buffer, &result, dwResultType, MODE_RAW);
    SendFramed(*this, buffer);
}

int CSDKSocketBase::SendDataPacket(const void* pData, std::uint32_t cbData, std::uint32_t dwType,
                                   std::uint32_t dwMode) {
    CSocketPacketData packet(pData, cbData);
    SendPacket(&packet, dwType, dwMode);
    // Counts the payload without its header: 10 raw bytes give 14.
    return static_cast<int>(packet.WireSize(dwMode == MODE_PACKED));
}

int CSDKSocketBase::RecvPacket(CSocketPacketBase& packet, std::uint32_t dwTimeout) {
    CSocketPacketHeader header;
    // The header comes first because it names the mode in which the payload's items must be read.
    RecvItems(header, MODE_RAW, dwTimeout);
    RecvItems(packet, header.PayloadMode(), dwTimeout);
    return 0;
}

int CSDKSocketBase::SendRaw(CSocketPacketBase& packet) {
    LogPrintf(LOG_NETWORK, "Enter Send Packet\n");
    // No header goes in front, so the receiver has to know which packet and mode to expect, as
    // RecvRaw does.
    const std::vector<std::uint8_t> buffer = packet.Serialize(packet.GetMode() == MODE_PACKED);
    int cbSent;
    try {
        cbSent = Send(buffer.data(), static_cast<std::uint32_t>(buffer.size()));
    } catch (int) {
        LogPrintf(LOG_NETWORK, "Exit Send Packet error\n");
        throw;
    }
    LogPrintf(LOG_NETWORK, "Exit Send Packet\n");
    return cbSent;
}

int CSDKSocketBase::SendData(const void* pData, std::uint32_t cbData) {
    CSocketPacketData packet(pData, cbData);
    return SendRaw(packet);
}

int CSDKSocketBase::SendString(const char* pszText) {
    return SendData(pszText, static_cast<std::uint32_t>(std::strlen(pszText) + 1));
}

// Does not return: it ends in a throw, so callers go on after it only when nothing was refused.
void CSDKSocketBase::Refuse(const CSocketPacketBase& packet, const char* pszItem, const char* pszWhy) {
    LogPrintf(LOG_NETWORK, "Packet %s refused, item %s: %s\n", packet.Name(), pszItem, pszWhy);
    // The rest of the stream can no longer be framed.
    Close();
    throw static_cast<int>(NET_ERR_RECV);
}

int CSDKSocketBase::RecvItems(CSocketPacketBase& packet, std::uint32_t dwMode, std::uint32_t dwTimeout) {
    // The mode can come from the peer's header, so it is checked before the items take it over.
    if (dwMode != MODE_RAW && dwMode != MODE_PACKED) Refuse(packet, "mode", "no such mode");
    packet.SetMode(dwMode);
    for (std::size_t i = 0; i < packet.ItemCount(); ++i) {
        CPacketItem& item = packet.Item(i);
        std::uint8_t lengthBytes[NUMBER_ITEM_LENGTH];
        try {
            // A failure here keeps its own error code, such as that of a timeout, while one in the
            // item's bytes is reported as NET_ERR_RECV.
            RecvSpecificSize(lengthBytes, sizeof lengthBytes, dwTimeout);
        } catch (int) {
            // A late reply must not pass for the answer to the next request.
            Close();
            throw;
        }
        const std::uint32_t cbWire = ReadNumber(lengthBytes);
        // The peer chose this length, so it is tested before any memory of that size is requested.
        if (const char* pszWhy = item.CheckWireLength(cbWire, dwMode))
            Refuse(packet, item.Rule().pszName, pszWhy);
        if (dwMode == MODE_RAW) {
            // Raw bytes are received straight into the item. Packed ones need a buffer of their
            // own, as the item stores the unpacked form too.
            std::uint8_t* pRaw = item.PrepareRaw(cbWire);
            try {
                if (cbWire) RecvSpecificSize(pRaw, cbWire, dwTimeout);
            } catch (int) {
                Refuse(packet, item.Rule().pszName, "its bytes did not arrive");
            }
            // The length was already tested; what only the arrived bytes can show is whether a
            // text ends in its zero.
            if (const char* pszWhy = item.CheckRaw()) Refuse(packet, item.Rule().pszName, pszWhy);
        } else {
            std::vector<std::uint8_t> wire(cbWire);
            try {
                if (cbWire) RecvSpecificSize(wire.data(), cbWire, dwTimeout);
            } catch (int) {
                Refuse(packet, item.Rule().pszName, "its bytes did not arrive");
            }
            if (const char* pszWhy = item.TakeReceived(std::move(wire)))
                Refuse(packet, item.Rule().pszName, pszWhy);
        }
    }
    return 0;
}

int CSDKSocketBase::RecvSpecificSize(void* pBuffer, std::uint32_t cbSize, std::uint32_t dwTimeout) {
    LogPrintf(LOG_NETWORK, "Enter RecvSpecificSize\n");
    auto* p = static_cast<std::uint8_t*>(pBuffer);
    // Recv may deliver fewer bytes than asked: after 3 of 8 the next call asks for 5. The loop
    // ends when all bytes are there or Recv throws. The timeout applies to each Recv, so the whole
    // wait can be longer.
    for (std::uint32_t cbGot = 0; cbGot < cbSize;)
        cbGot += static_cast<std::uint32_t>(Recv(p + cbGot, cbSize - cbGot, dwTimeout));
    LogPrintf(LOG_NETWORK, "Exit RecvSpecificSize\n");
    return static_cast<int>(cbSize);
}

int CSDKSocketBase::RecvRaw(CSocketPacketBase& packet, std::uint32_t dwTimeout) {
    return RecvItems(packet, MODE_RAW, dwTimeout);
}

// For a caller that has read the header itself and passes on the mode found in it.
int CSDKSocketBase::RecvPayload(CSocketPacketBase& packet, std::uint32_t dwMode, std::uint32_t dwTimeout) {
    return RecvItems(packet, dwMode, dwTimeout);
}

std::string CSDKSocketBase::RecvGreeting(std::uint32_t dwTimeout) {
    std::uint8_t lengthBytes[NUMBER_ITEM_LENGTH];
    RecvSpecificSize(lengthBytes, sizeof lengthBytes, dwTimeout);
    const std::uint32_t cbGreeting = ReadNumber(lengthBytes);
    // One exact length is accepted, which keeps the read within the fixed buffer below. A refused
    // greeting leaves its bytes unread, so the caller must not go on reading packets.
    if (cbGreeting != GREETING_ITEM_LENGTH) {
        LogPrintf(LOG_NETWORK, "Greeting of %lu bytes refused\n", static_cast<unsigned long>(cbGreeting));
        return {};
    }
    char text[GREETING_ITEM_LENGTH];
    try {
        RecvSpecificSize(text, sizeof text, dwTimeout);
    } catch (int) {
        LogPrintf(LOG_NETWORK, "Greeting refused: its bytes did not arrive\n");
        Close();
        throw static_cast<int>(NET_ERR_RECV);
    }
    // Without a zero in the last place the conversion to a string could run past the array.
    if (text[GREETING_ITEM_LENGTH - 1] != 0) return {};
    return text;
}

void CSDKSocketBase::ThrowUnlessSuccess(const CSocketPacketResponse& response) {
    // A code from -1 down to -65535 is thrown as it came, so -4651 stays -4651; 5 or -70000
    // becomes NET_ERR_RECV.
    const std::int32_t iCode = response.Code();
    if (iCode == 0) return;
    LogPrintf(LOG_NETWORK, "Peer answered %ld\n", static_cast<long>(iCode));
    // Only an interface error code is one; anything else would pass for a success or a count.
    throw static_cast<int>(iCode < 0 && iCode >= -0xFFFF ? iCode : NET_ERR_RECV);
}

void CSDKSocketBase::DoClientHandshake(const char* pszShare, const char* pszUser) {
    SendString(GREETING_CLIENT);
    if (RecvGreeting(HANDSHAKE_TIMEOUT_SECONDS) != GREETING_SERVER) {
        LogPrintf(LOG_NETWORK, "Server greeting did not match\n");
        throw static_cast<int>(NET_ERR_GREETING);
    }
    CSocketPacketMainHeader mainHeader;
    // Sent without a packet header, because header size and version are agreed on only by this
    // exchange.
    SendRaw(mainHeader);
    CSocketPacketResponse versionAnswer;
    RecvRaw(versionAnswer, HANDSHAKE_TIMEOUT_SECONDS);
    ThrowUnlessSuccess(versionAnswer);
    CSocketPacketConnection connection(pszShare, pszUser);
    // From here on packets are framed. The server's handshake has ended by now, so its caller has
    // to read this packet and send the answer awaited below.
    SendPacket(&connection, EPacketTypeConnection, MODE_RAW);
    CSocketPacketResponse openAnswer;
    RecvPacket(openAnswer, HANDSHAKE_TIMEOUT_SECONDS);
    ThrowUnlessSuccess(openAnswer);
}

void CSDKSocketBase::DoServerHandshake() {
    if (RecvGreeting(0) != GREETING_CLIENT) {
        LogPrintf(LOG_NETWORK, "Client greeting did not match\n");
        try {
            SendString(GREETING_REFUSED);
        } catch (int) {
            // The refusal is only a courtesy; the mismatch is what the caller hears.
        }
        throw static_cast<int>(NET_ERR_GREETING);
    }
    // Sent only once the client's greeting has matched; the client holds back its main header
    // until it has this.
    SendString(GREETING_SERVER);
    CSocketPacketMainHeader mainHeader;
    RecvRaw(mainHeader, 0);
    if (mainHeader.HeaderSize() != m_dwHeaderSize || mainHeader.Version() != m_dwProtocolVersion) {
        LogPrintf(LOG_NETWORK, "Protocol version %08lx or header size %lu refused\n",
                  static_cast<unsigned long>(mainHeader.Version()),
                  static_cast<unsigned long>(mainHeader.HeaderSize()));
        // Goes out unframed, as the client reads the version answer with RecvRaw. If sending it
        // fails, that error leaves the handshake instead of NET_ERR_VERSION.
        CSocketPacketResponse refusal(NET_ERR_VERSION);
        SendRaw(refusal);
        throw static_cast<int>(NET_ERR_VERSION);
    }
    // Code 0 lets the client's ThrowUnlessSuccess return, after which it sends its connection
    // packet.
    CSocketPacketResponse accepted(0);
    SendRaw(accepted);
}
