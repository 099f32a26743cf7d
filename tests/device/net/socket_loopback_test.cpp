// The TCP socket over real loopback connections.
#include <gtest/gtest.h>

#include <chrono>

#include "loopback.h"
#include "netbytes.h"

using namespace netproto;
using Clock = std::chrono::steady_clock;

namespace {

// Uses the steady clock, so a change of the system time cannot disturb the measured waits.
// Fractions of a millisecond are cut off.
long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The 23 bytes are 22 characters and the terminating zero; with the length in front that makes 27.
// The text must have at least 22 characters, as 23 bytes are read from it regardless.
Bytes Greeting(const char* text) { return Item(Text(std::string(text, 23))); }

Bytes ReadBytes(CSDKWindowsSocket& socket, std::size_t n) {
    Bytes b(n);
    socket.RecvSpecificSize(b.data(), static_cast<std::uint32_t>(n), 5);
    return b;
}

// Two connected sockets per test. Members are built in the order of declaration and destroyed in
// reverse, so the Winsock session starts before the sockets and outlives them.
class Loopback : public ::testing::Test {
protected:
    void SetUp() override { ConnectLoopback(client, server); }
    WinsockSession winsock;
    CSDKWindowsSocket client;
    CSDKWindowsSocket server;
};

// Sets the protected version after the base constructor has run, which makes this end disagree in
// the handshake.
class OtherVersionSocket : public CSDKWindowsSocket {
public:
    OtherVersionSocket() { m_dwProtocolVersion = 0x00010003; }
};

TEST_F(Loopback, ClientGreetingIs27Bytes) {
    client.SendString(GREETING_CLIENT);
    EXPECT_EQ(Hex(ReadBytes(server, 27)), Hex(Greeting(GREETING_CLIENT)));
}

TEST_F(Loopback, BothHandshakes) {
    std::string share, user;
    // The server end runs in the Peer while the client runs here, because each side waits for the
    // other's bytes. share and user are written over there and may be read once Join has returned.
    Peer peer([&] {
        server.DoServerHandshake();
        CSocketPacketConnection open;
        server.RecvPacket(open, 5);
        share = open.Share();
        user = open.User();
        // The client handshake includes opening the share, so it returns after this answer and not
        // after the version exchange.
        CSocketPacketResponse answer(0);
        server.SendPacket(&answer, EPacketTypeData, MODE_RAW);
    });
    EXPECT_EQ(Catch([&] { client.DoClientHandshake("SCAN1", "bob"); }), 0);
    EXPECT_EQ(peer.Join(), 0);
    EXPECT_EQ(share, "SCAN1");
    EXPECT_EQ(user, "bob");
}

TEST_F(Loopback, OtherVersionIsRefusedWithItsBytes) {
    Peer peer([&] { server.DoServerHandshake(); });
    // The client's part is sent by hand, which allows a foreign version and a look at the raw
    // answer. That answer is an item of 4 bytes holding -4642, which is 0xFFFFEDDE, low byte
    // first.
    client.SendString(GREETING_CLIENT);
    EXPECT_EQ(Hex(ReadBytes(client, 27)), Hex(Greeting(GREETING_SERVER)));
    CSocketPacketMainHeader other;
    other.SetVersion(0x00010003);
    client.SendRaw(other);
    EXPECT_EQ(Hex(ReadBytes(client, 8)), "04 00 00 00 DE ED FF FF ");
    EXPECT_EQ(peer.Join(), -4642);
}

TEST(LoopbackVersion, BothEndsFailWithTheVersionCode) {
    WinsockSession winsock;
    CSDKWindowsSocket client;
    // Both ends use their own handshake code here: the server finds the mismatch, and the client
    // must throw the code it receives.
    OtherVersionSocket server;
    ConnectLoopback(client, server);
    Peer peer([&] { server.DoServerHandshake(); });
    EXPECT_EQ(Catch([&] { client.DoClientHandshake("SCAN1", ""); }), -4642);
    EXPECT_EQ(peer.Join(), -4642);
}

TEST_F(Loopback, WrongGreetingGetsTheRefusal) {
    Peer peer([&] { server.DoServerHandshake(); });
    // The same length as the right greeting, so the refusal is about the text and not about its
    // size.
    client.SendString("ZENT-NETSCAN-CLIENT-V9");
    EXPECT_EQ(Hex(ReadBytes(client, 27)), Hex(Greeting(GREETING_REFUSED)));
    EXPECT_EQ(peer.Join(), -4640);
}

TEST_F(Loopback, SilentPeerTimesOut) {
    std::uint8_t b;
    const auto start = Clock::now();
    EXPECT_EQ(Catch([&] { server.Recv(&b, 1, 3); }), -4649);
    const long long ms = MsSince(start);
    // The bound lies slightly under the 3 seconds asked for, to allow for timer granularity. The
    // upper one is wide because a busy machine may wake the thread late.
    EXPECT_GE(ms, 2900);
    EXPECT_LT(ms, 10000);
}

TEST_F(Loopback, ClosedPeerIsSeenAtOnce) {
    client.Close();
    std::uint8_t b;
    const auto start = Clock::now();
    EXPECT_EQ(Catch([&] { server.Recv(&b, 1, 3); }), -4641);
    // Less than the 3-second time-out, so the close itself ended the wait. The code also differs
    // from that of a time-out.
    EXPECT_LT(MsSince(start), 2000);
}

TEST_F(Loopback, NoTimeOutWaitsForData) {
    Peer peer([&] {
        // The delay makes the receiver wait with nothing to read. A time-out of 0 means no limit,
        // so it must not fail at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        client.SendString(GREETING_CLIENT);
    });
    Bytes b(27);
    EXPECT_EQ(Catch([&] { server.RecvSpecificSize(b.data(), 27, 0); }), 0);
    EXPECT_EQ(peer.Join(), 0);
}

TEST_F(Loopback, NoSocketAnswersItsCode) {
    CSDKWindowsSocket none;
    std::uint8_t b = 0;
    EXPECT_EQ(Catch([&] { none.Send(&b, 1); }), -4637);
    EXPECT_EQ(Catch([&] { none.Recv(&b, 1, 1); }), -4637);
}

TEST_F(Loopback, RemoteReadAsPackets) {
    const Bytes cdb = {0, 0, 0, 3};
    for (std::uint32_t mode : {MODE_RAW, MODE_PACKED}) {
        Peer peer([&] {
            CSocketPacketExec exec;
            server.RecvPacket(exec, 5);
            Bytes image(exec.DataLength());
            for (std::size_t i = 0; i < image.size(); ++i)
                image[i] = static_cast<std::uint8_t>(i / 64);
            // The pattern i / 64 gives runs of 64 equal bytes, so packed mode has something to
            // pack, and the values wrap after 16384 bytes.
            server.SendDataPacket(image.data(), static_cast<std::uint32_t>(image.size()), EPacketTypeData,
                                  mode);
            CSocketPacketExecResult done(EXEC_DONE);
            server.SendPacket(&done, EPacketTypeData, mode);
        });
        CSocketPacketExec read(cdb.data(), 4, nullptr, 32768, DIRECTION_IN);
        client.SendPacket(&read, EPacketTypeExec, mode);
        CSocketPacketData data;
        CSocketPacketExecResult result;
        // A read is answered by two packets, the data and then the result, and they must be
        // received in that order.
        ASSERT_EQ(Catch([&] {
                      client.RecvPacket(data, 5);
                      client.RecvPacket(result, 5);
                  }),
                  0);
        EXPECT_EQ(peer.Join(), 0);
        ASSERT_EQ(data.Data().GetLength(), 32768u);
        // The last byte is 32767 / 64 = 511, which is 255 after the wrap.
        EXPECT_EQ(data.Data().GetData()[32767], 32767 / 64 % 256);
        EXPECT_EQ(result.Status(), EXEC_DONE);
    }
}

} // namespace
