// Numbers, texts and limits of the remote-scanning protocol, shared by both ends, the sockets and the tests.
#pragma once

#include <cstddef>
#include <cstdint>

namespace netproto {

inline constexpr std::uint32_t PROTOCOL_VERSION = 0x00010002;
inline constexpr std::uint32_t MAIN_HEADER_SIZE = 24;
inline constexpr std::uint32_t HEADER_WIRE_SIZE = 24; // three 4-byte items, each with its length
inline constexpr std::uint16_t DEFAULT_PORT = 57262;

enum PacketType : std::uint32_t {
    EPacketTypeData = 0, // every reply
    EPacketTypeExec = 1,
    EPacketTypeConnection = 2,
    EPacketTypeGetSense = 3,
    EPacketTypeLockControl = 4,
    EPacketTypeShutdown = 5,
};

enum PacketMode : std::uint32_t {
    MODE_RAW = 0,
    MODE_PACKED = 1, // every item of the payload run-length packed
};

enum ExecDirection : std::uint8_t {
    DIRECTION_NONE = 0,
    DIRECTION_IN = 8,   // read from the device
    DIRECTION_OUT = 16, // write to the device
};

enum ExecStatus : std::uint32_t {
    EXEC_DONE = 1,
    EXEC_FAILED = 4,
};

enum LockRequest : std::uint32_t {
    LOCK_RELEASE = 0,
    LOCK_TAKE = 1,
};

// Each greeting travels as one item of its 22 characters and the terminating zero, without a header.
inline constexpr const char* GREETING_CLIENT = "ZENT-NETSCAN-CLIENT-V1";
inline constexpr const char* GREETING_SERVER = "ZENT-NETSCAN-SERVER-V1";
inline constexpr const char* GREETING_REFUSED = "ZENT-NETSCAN-REFUSED-1";
inline constexpr std::uint32_t GREETING_ITEM_LENGTH = 23;

// A number on the wire: four bytes, the lowest first.
inline void PutNumber(std::uint8_t* p, std::uint32_t dwValue) {
    p[0] = static_cast<std::uint8_t>(dwValue);
    p[1] = static_cast<std::uint8_t>(dwValue >> 8);
    p[2] = static_cast<std::uint8_t>(dwValue >> 16);
    p[3] = static_cast<std::uint8_t>(dwValue >> 24);
}
inline std::uint32_t ReadNumber(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// What a receiver accepts of an untrusted peer, item by item, before it allocates anything.
inline constexpr std::uint32_t NUMBER_ITEM_LENGTH = 4;
inline constexpr std::uint32_t DIRECTION_ITEM_LENGTH = 1;
inline constexpr std::uint32_t CDB_ITEM_MIN = 1;
inline constexpr std::uint32_t CDB_ITEM_MAX = 16;
inline constexpr std::uint32_t TEXT_ITEM_MAX = 1024; // with its terminating zero
inline constexpr std::uint32_t DATA_ITEM_MAX = 1024 * 1024;
// The packed form of n bytes never exceeds this.
constexpr std::size_t PackedBound(std::size_t cbRaw) { return 2 * cbRaw + 512; }

// The client gives up on a silent server after this long at each step of its handshake.
inline constexpr std::uint32_t HANDSHAKE_TIMEOUT_SECONDS = 30;
// Bytes the TCP end reads ahead and serves items from.
inline constexpr std::size_t RECEIVE_BUFFER_SIZE = 64 * 1024;

enum NetError : int {
    NET_ERR_SOFTWARE = -4433, // an operation this end does not offer
    NET_ERR_EXEC_FAILED = -4561,
    NET_ERR_STARTUP = -4631,
    NET_ERR_SOCKET = -4632,
    NET_ERR_BIND = -4633,
    NET_ERR_LISTEN = -4634,
    NET_ERR_ACCEPT = -4635,
    NET_ERR_CONNECT = -4636,
    NET_ERR_NOSOCKET = -4637,
    NET_ERR_SEND = -4638,
    NET_ERR_RECV = -4639, // also every packet refused as malformed
    NET_ERR_GREETING = -4640,
    NET_ERR_CLOSED = -4641,
    NET_ERR_VERSION = -4642,
    NET_ERR_BADTYPE = -4643,
    NET_ERR_DATALENGTH = -4644,
    NET_ERR_TIMEOUT = -4649,
};

} // namespace netproto
