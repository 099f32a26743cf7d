// Reception from an untrusted peer and both handshakes, over the memory socket.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "device/net/rlepack.h"
#include "device/net/sdksocket.h"
#include "logrecorder.h"
#include "memsocket.h"
#include "netbytes.h"

using namespace netproto;

namespace {

// The item's length counts the packed bytes, not the raw ones.
Bytes PackedItem(const Bytes& raw) { return Item(rlepack::Pack(raw.data(), raw.size())); }

using PacketFactory = std::function<std::unique_ptr<CSocketPacketBase>()>;
// Returns a factory instead of a packet, so that each run of a case starts with an unused object
// of the right type.
template <class T> PacketFactory Make() {
    return [] { return std::make_unique<T>(); };
}

// One malformed packet and how it must fail. A null logged means that no log line is looked for,
// as with a connection that merely closed.
struct RefusalCase {
    const char* name;
    PacketFactory packet;
    Bytes wire; // header and payload
    int code;
    const char* logged; // part of the refusal line
};

// The CDB length always agrees with cdb, so a bad length is refused for its range and not for a
// mismatch. The data length is fixed at 4, and direction is passed as bytes so that a case can
// make it too long.
Bytes ExecPayload(const Bytes& cdb, const Bytes& data, const Bytes& direction) {
    return Cat({Item(Le(static_cast<std::uint32_t>(cdb.size()))), Item(cdb), Item(Le(4)), Item(data),
                Item(direction)});
}

TEST(SocketPeer, MalformedPacketsAreRefused) {
    // Seventeen runs of 65535 bytes unpack to 1114095, just over 1 MiB (1048576), while sixteen
    // give 1048560 and would fit. The item on the wire is a mere 70 bytes, so its own length gives
    // no reason to refuse it.
    Bytes longRuns = {0x01, 0x41};
    for (int i = 0; i < 17; ++i)
        longRuns.insert(longRuns.end(), {0x41, 0x00, 0xFF, 0xFF});
    // Several headers give a payload size of 0, yet the refusal must name the bad item. Items that
    // claim too much come without their bytes, so they have to be refused on the length alone. A
    // stream that ends before or inside a length counts as closed (-4641); one that ends inside an
    // item's content is malformed (-4639).
    const RefusalCase cases[] = {
        {"response of 3 bytes", Make<CSocketPacketResponse>(), Cat({Header(7, 0, 0), Item({0, 0, 0})}), -4639,
         "item response code: shorter"},
        {"response of 5 bytes", Make<CSocketPacketResponse>(), Cat({Header(9, 0, 0), Item({0, 0, 0, 0, 0})}),
         -4639, "item response code: longer"},
        {"item claiming 256 MB", Make<CSocketPacketResponse>(), Cat({Header(8, 0, 0), Le(0x10000000)}), -4639,
         "response code: longer"},
        {"header size of 2 bytes", Make<CSocketPacketResponse>(), Item({0, 0}), -4639, "item payload size"},
        {"header mode 2", Make<CSocketPacketResponse>(), Cat({Header(8, 0, 2), Item(Le(0))}), -4639,
         "item mode"},
        {"header mode 0x80000001", Make<CSocketPacketResponse>(),
         Cat({Header(8, 0, 0x80000001), Item(Le(0))}), -4639, "item mode"},
        {"CDB of 0 bytes", Make<CSocketPacketExec>(), Cat({Header(33, 1, 0), ExecPayload({}, Le(0), {0})}),
         -4639, "item CDB"},
        {"CDB of 17 bytes", Make<CSocketPacketExec>(),
         Cat({Header(50, 1, 0), ExecPayload(Bytes(17), Le(0), {0})}), -4639, "item CDB"},
        {"direction of 2 bytes", Make<CSocketPacketExec>(),
         Cat({Header(38, 1, 0), ExecPayload(Bytes(4), Le(0), {8, 8})}), -4639, "item direction"},
        {"packed direction unpacking to 2 bytes", Make<CSocketPacketExec>(),
         Cat({Header(0, 1, 1), PackedItem(Le(4)), PackedItem(Bytes(4)), PackedItem(Le(4)), PackedItem(Le(0)),
              PackedItem({8, 8})}),
         -4639, "item direction"},
        {"exec data above 1 MiB", Make<CSocketPacketExec>(),
         Cat({Header(0, 1, 0), Item(Le(4)), Item(Bytes(4)), Item(Le(4)), Le(DATA_ITEM_MAX + 1)}), -4639,
         "item exec data: longer"},
        {"share without its zero", Make<CSocketPacketConnection>(),
         Cat({Header(0, 2, 0), Item(Text("SCAN1")), Item({0})}), -4639, "item share name: text without"},
        {"empty share item", Make<CSocketPacketConnection>(), Cat({Header(0, 2, 0), Item({}), Item({0})}),
         -4639, "item share name: shorter"},
        {"user of 1025 bytes", Make<CSocketPacketConnection>(),
         Cat({Header(0, 2, 0), Item({0}), Item(Bytes(1025))}), -4639, "item user name: longer"},
        {"packed data unpacking beyond 1 MiB", Make<CSocketPacketData>(),
         Cat({Header(0, 0, 1), Item(longRuns)}), -4639, "item data: unpacks beyond"},
        {"packed number longer than its bound", Make<CSocketPacketResponse>(),
         Cat({Header(0, 0, 1), Le(600)}), -4639, "packed form longer"},
        {"item bytes cut off", Make<CSocketPacketResponse>(), Cat({Header(8, 0, 0), Le(4), Bytes{0, 0}}),
         -4639, "did not arrive"},
        {"closed before the packet", Make<CSocketPacketResponse>(), {}, -4641, nullptr},
        {"closed inside an item length", Make<CSocketPacketResponse>(), Cat({Header(8, 0, 0), Bytes{4, 0}}),
         -4641, nullptr},
    };
    for (const RefusalCase& c : cases) {
        // The same bytes are delivered whole and then one at a time, so the outcome must not
        // depend on how the stream is split.
        for (std::size_t chunk : {SIZE_MAX, std::size_t{1}}) {
            // Without this, a line logged by an earlier run could satisfy the check below.
            logrecorder::Clear();
            MemorySocket socket(c.wire);
            socket.SetChunk(chunk);
            auto packet = c.packet();
            EXPECT_EQ(Catch([&] { socket.RecvPacket(*packet, 0); }), c.code) << c.name;
            // After a refusal the position in the stream is no longer known, so the connection
            // cannot be used for another packet.
            EXPECT_TRUE(socket.Closed()) << c.name << ": the connection ends";
            if (c.logged) {
                EXPECT_TRUE(logrecorder::Contains(c.logged)) << c.name << ": no log line naming the fault";
            }
        }
    }
}

TEST(SocketPeer, ValidPacketsArriveWhole) {
    const Bytes window(572, 0x5A);
    const Bytes cdb = {1, 2, 3, 4};
    for (std::uint32_t mode : {MODE_RAW, MODE_PACKED}) {
        // Chunks of 7 do not line up with the 4-byte lengths, so pieces straddle the borders
        // between items.
        for (std::size_t chunk : {SIZE_MAX, std::size_t{1}, std::size_t{7}}) {
            MemorySocket sender;
            CSocketPacketExec sent(cdb.data(), 4, window.data(), 572, DIRECTION_OUT);
            sender.SendPacket(&sent, EPacketTypeExec, mode);
            // A second packet follows in the same stream. If the first were read a byte short or
            // long, this one would not parse.
            CSocketPacketConnection connection("SCAN1", "");
            sender.SendPacket(&connection, EPacketTypeConnection, mode);

            MemorySocket receiver(sender.Sent());
            receiver.SetChunk(chunk);
            CSocketPacketExec exec;
            ASSERT_EQ(Catch([&] { receiver.RecvPacket(exec, 0); }), 0) << "mode " << mode;
            EXPECT_EQ(exec.CdbLength(), 4u);
            // Built from pointer and length, since the received CDB is a counted buffer that may
            // hold zeros.
            EXPECT_EQ(Bytes(exec.Cdb().GetData(), exec.Cdb().GetData() + 4), cdb);
            EXPECT_EQ(exec.DataLength(), 572u);
            EXPECT_EQ(Bytes(exec.Data().GetData(), exec.Data().GetData() + exec.Data().GetLength()), window);
            EXPECT_EQ(exec.Direction(), DIRECTION_OUT);
            CSocketPacketConnection open;
            ASSERT_EQ(Catch([&] { receiver.RecvPacket(open, 0); }), 0);
            EXPECT_EQ(open.Share(), "SCAN1");
            EXPECT_EQ(open.User(), "");
            // Valid packets must leave the connection open, in contrast to the refusals above.
            EXPECT_FALSE(receiver.Closed());
        }
    }
}

TEST(SocketPeer, DataItemOfExactlyTheLimitIsTaken) {
    Bytes big(DATA_ITEM_MAX, 0x33);
    // One odd byte in the uniform filling shows that content keeps its place, which the length
    // check could not tell.
    big[12345] = 0x01;
    MemorySocket sender;
    // The limit is inclusive; one byte more is among the refused cases above.
    sender.SendDataPacket(big.data(), DATA_ITEM_MAX, EPacketTypeData, MODE_RAW);
    MemorySocket receiver(sender.Sent());
    CSocketPacketData data;
    ASSERT_EQ(Catch([&] { receiver.RecvPacket(data, 0); }), 0);
    EXPECT_EQ(data.Data().GetLength(), DATA_ITEM_MAX);
    EXPECT_EQ(data.Data().GetData()[12345], 0x01);
}

// ---- Handshakes ---------------------------------------------------------------------------------------

Bytes Greeting(const char* text) { return Item(Text(std::string(text, 23))); }
// The first item is fixed at 24, since the handshake ignores it. headerSize fills the second item,
// which is compared together with the version.
Bytes MainHeader(std::uint32_t headerSize, std::uint32_t version) {
    return Cat({Item(Le(24)), Item(Le(headerSize)), Item(Le(version))});
}

// What the client sends, the code the server must throw (0 for none) and all that it sends back.
struct ServerCase {
    const char* name;
    Bytes fromClient;
    int code;
    Bytes toClient;
};

TEST(Handshake, ServerSide) {
    // Two answers in a row: the server's greeting, then a version result of 0.
    const Bytes accepted = Cat({Greeting(GREETING_SERVER), Item(Le(0))});
    // A bad greeting gets the refusal alone, while a bad version comes after the server has
    // greeted, so both parts are expected. The text ending in V1X has the right 23 bytes but no
    // zero at its end. The claimed 256 MB must be refused without waiting for them. A client that
    // closes at once gets no answer.
    const ServerCase cases[] = {
        {"client of this version", Cat({Greeting(GREETING_CLIENT), MainHeader(24, 0x00010002)}), 0, accepted},
        {"main header size is not checked",
         Cat({Greeting(GREETING_CLIENT), Cat({Item(Le(99)), Item(Le(24)), Item(Le(0x00010002))})}), 0,
         accepted},
        {"another version", Cat({Greeting(GREETING_CLIENT), MainHeader(24, 0x00010003)}), -4642,
         Cat({Greeting(GREETING_SERVER), Bytes{0x04, 0x00, 0x00, 0x00, 0xDE, 0xED, 0xFF, 0xFF}})},
        {"another header size", Cat({Greeting(GREETING_CLIENT), MainHeader(28, 0x00010002)}), -4642,
         Cat({Greeting(GREETING_SERVER), Item(Le(static_cast<std::uint32_t>(-4642)))})},
        {"wrong greeting", Greeting("ZENT-NETSCAN-CLIENT-V9"), -4640, Greeting(GREETING_REFUSED)},
        {"greeting of another length", Item(Text("ZENT-NETSCAN-CLIENT-V1")), -4640,
         Greeting(GREETING_REFUSED)},
        {"greeting claiming 256 MB", Le(0x10000000), -4640, Greeting(GREETING_REFUSED)},
        {"greeting without its zero", Item(Text("ZENT-NETSCAN-CLIENT-V1X")), -4640,
         Greeting(GREETING_REFUSED)},
        {"closed at once", {}, -4641, {}},
    };
    for (const ServerCase& c : cases) {
        MemorySocket server(c.fromClient);
        EXPECT_EQ(Catch([&] { server.DoServerHandshake(); }), c.code) << c.name;
        EXPECT_EQ(Hex(server.Sent()), Hex(c.toClient)) << c.name;
    }
}

// What the server sends and the code the client must throw, 0 when the handshake succeeds.
struct ClientCase {
    const char* name;
    Bytes fromServer;
    int code;
};

TEST(Handshake, ClientSide) {
    // The answer to the connection packet, the last thing the client waits for.
    const Bytes open = Cat({Header(8, 0, 0), Item(Le(0))});
    // Negative answers are thrown as they come, such as -4646 for a failed open. A positive 5 is
    // neither success nor an error code, so it must become -4639 and must not reach the caller.
    const ClientCase cases[] = {
        {"accepted", Cat({Greeting(GREETING_SERVER), Item(Le(0)), open}), 0},
        {"refused greeting", Greeting(GREETING_REFUSED), -4640},
        {"version refused", Cat({Greeting(GREETING_SERVER), Item(Le(static_cast<std::uint32_t>(-4642)))}),
         -4642},
        {"open failed",
         Cat({Greeting(GREETING_SERVER), Item(Le(0)), Header(8, 0, 0),
              Item(Le(static_cast<std::uint32_t>(-4646)))}),
         -4646},
        {"positive answer is no error code",
         Cat({Greeting(GREETING_SERVER), Item(Le(0)), Header(8, 0, 0), Item(Le(5))}), -4639},
        {"server closes after its greeting", Greeting(GREETING_SERVER), -4641},
    };
    for (const ClientCase& c : cases) {
        MemorySocket client(c.fromServer);
        EXPECT_EQ(Catch([&] { client.DoClientHandshake("SCAN1", "bob"); }), c.code) << c.name;
    }
    // Replays the accepted case to look at the client's own bytes. They do not depend on the
    // server's answers as long as those are good.
    MemorySocket client(cases[0].fromServer);
    client.DoClientHandshake("SCAN1", "bob");
    // The connection payload is (4 + 6) + (4 + 4) = 18 bytes, both texts with their zero. The four
    // parts add up to 93 bytes, hence the larger limit for Hex below.
    const Bytes expected = Cat({Greeting(GREETING_CLIENT), MainHeader(24, 0x00010002), Header(18, 2, 0),
                                Item(Text(std::string("SCAN1", 6))), Item(Text(std::string("bob", 4)))});
    EXPECT_EQ(Hex(client.Sent(), 200), Hex(expected, 200));
}

// A silent server cannot hold the client's handshake for ever: every wait has the handshake's time-out.
TEST(Handshake, ClientWaitsAreBounded) {
    class TimeoutRecorder : public MemorySocket {
    public:
        using MemorySocket::MemorySocket;
        // Notes the time-out and passes the call on, so the handshake runs as usual.
        int Recv(void* pBuffer, std::uint32_t cbBuffer, std::uint32_t dwTimeout) override {
            timeouts.push_back(dwTimeout);
            return MemorySocket::Recv(pBuffer, cbBuffer, dwTimeout);
        }
        std::vector<std::uint32_t> timeouts;
    };
    TimeoutRecorder client(Cat({Greeting(GREETING_SERVER), Item(Le(0)), Header(8, 0, 0), Item(Le(0))}));
    // Three bytes at a time cannot fill a 4-byte length, so the repeated waits for the rest of an
    // item are recorded as well.
    client.SetChunk(3);
    client.DoClientHandshake("SCAN1", "");
    // With no recorded waits the loop below would pass without checking anything.
    ASSERT_FALSE(client.timeouts.empty());
    for (std::uint32_t t : client.timeouts)
        EXPECT_EQ(t, HANDSHAKE_TIMEOUT_SECONDS);
}

} // namespace
