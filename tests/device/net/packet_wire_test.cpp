// Wire bytes of packets, greetings and the run-length packing, checked byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "device/net/rlepack.h"
#include "device/net/sdkpacket.h"
#include "memsocket.h"
#include "netbytes.h"

using namespace netproto;

namespace {

// A row of the layout table: send writes into a fresh MemorySocket, and expected holds the exact
// bytes that must come out. In expected, each wire item is a 4-byte little-endian length followed
// by its content.
struct WireCase {
    const char* name;
    std::function<void(MemorySocket&)> send;
    Bytes expected;
};

// The two CDBs sit at namespace scope so that lambdas without a capture can use them. The locals
// sixCdb and window need a [&] capture instead.
const Bytes kReadCdb = {0x00, 0x00, 0x00, 0x03};
const Bytes kSetWindowCdb = {0x00, 0x00, 0x00, 0x00};

TEST(PacketWire, LayoutsByteForByte) {
    // The six bytes make the CDB item 10 bytes long on the wire, 4 for the length and 6 for the
    // content.
    const Bytes sixCdb = {0x12, 0x00, 0x00, 0x00, 0x24, 0x00};
    const Bytes window(572, 0x5A);
    const WireCase cases[] = {
        {"shutdown is one header",
         [](MemorySocket& s) { s.SendPacket(nullptr, EPacketTypeShutdown, MODE_RAW); }, Header(0, 5, 0)},
        {"response 0 after its header",
         [](MemorySocket& s) {
             // The header announces 8 bytes for the one item after it: 4 for the length and 4 for
             // the code.
             CSocketPacketResponse r(0);
             s.SendPacket(&r, EPacketTypeData, MODE_RAW);
         },
         Cat({Header(8, 0, 0), Item(Le(0))})},
        {"main header without header",
         [](MemorySocket& s) {
             // The main header goes out through SendRaw, so no 24-byte packet header comes before
             // it. Its three items take 3 x (4 + 4) = 24 bytes, the number that its first two
             // items carry.
             CSocketPacketMainHeader m;
             s.SendRaw(m);
         },
         Cat({Item(Le(24)), Item(Le(24)), Item(Le(0x00010002))})},
        {"exec of a 6-byte CDB without data",
         [&](MemorySocket& s) {
             // A command without data still has a data item, four zero bytes long. The payload is
             // 8 + 10 + 8 + 8 + 5 = 39 bytes: CDB length, CDB, data length, data, direction.
             CSocketPacketExec e(sixCdb.data(), 6, nullptr, 0, DIRECTION_NONE);
             s.SendPacket(&e, EPacketTypeExec, MODE_RAW);
         },
         Cat({Header(39, 1, 0), Item(Le(6)), Item(sixCdb), Item(Le(0)), Item(Le(0)), Item({0})})},
        {"exec of a CDB of length 0",
         [](MemorySocket& s) {
             // A null CDB of length 0 still sends four zero bytes as its CDB item, so the payload
             // is 8 + 8 + 8 + 8 + 5 = 37 bytes.
             CSocketPacketExec e(nullptr, 0, nullptr, 0, DIRECTION_NONE);
             s.SendPacket(&e, EPacketTypeExec, MODE_RAW);
         },
         Cat({Header(37, 1, 0), Item(Le(0)), Item(Le(0)), Item(Le(0)), Item(Le(0)), Item({0})})},
        {"read of 32768 bytes sends only the length",
         [](MemorySocket& s) {
             // The 0xEE filling would show in the output if the read buffer were sent. The data
             // item must be the four zero bytes of a command without data, which keeps the payload
             // at 0x25 = 37 bytes.
             Bytes ignored(32768, 0xEE);
             CSocketPacketExec e(kReadCdb.data(), 4, ignored.data(), 32768, DIRECTION_IN);
             s.SendPacket(&e, EPacketTypeExec, MODE_RAW);
         },
         Cat({Header(0x25, 1, 0), Item(Le(4)), Item(kReadCdb), Item(Le(32768)), Item(Le(0)), Item({8})})},
        {"SetWindow carries the 572-byte window",
         [&](MemorySocket& s) {
             // For a write the caller's bytes do travel: 8 + 8 + 8 + (4 + 572) + 5 = 605 = 0x25D.
             CSocketPacketExec e(kSetWindowCdb.data(), 4, window.data(), 572, DIRECTION_OUT);
             s.SendPacket(&e, EPacketTypeExec, MODE_RAW);
         },
         Cat({Header(0x25D, 1, 0), Item(Le(4)), Item(kSetWindowCdb), Item(Le(572)), Item(window),
              Item({16})})},
        {"connection with an empty user",
         [](MemorySocket& s) {
             // Both texts keep their terminating zero on the wire. SCAN1 takes 4 + 6 bytes and the
             // empty user 4 + 1, together 0x0F.
             CSocketPacketConnection c("SCAN1", "");
             s.SendPacket(&c, EPacketTypeConnection, MODE_RAW);
         },
         Cat({Header(0x0F, 2, 0), Item(Text(std::string("SCAN1", 6))), Item({0})})},
        {"greeting is 27 bytes", [](MemorySocket& s) { s.SendString(GREETING_CLIENT); },
         Item(Text(std::string(GREETING_CLIENT, 23)))},
        {"lock control and exec result",
         [](MemorySocket& s) {
             // Two packets sent in a row follow each other directly, with nothing between them.
             CSocketPacketLockControl l(LOCK_TAKE);
             s.SendPacket(&l, EPacketTypeLockControl, MODE_RAW);
             CSocketPacketExecResult r(EXEC_FAILED);
             s.SendPacket(&r, EPacketTypeData, MODE_RAW);
         },
         Cat({Header(8, 4, 0), Item(Le(1)), Header(8, 0, 0), Item(Le(4))})},
        {"packed data packet",
         [](MemorySocket& s) {
             // Packing changes the item's content but not its length field or the header, which
             // says mode 1. The content reads: one run byte, 0x41, then 0x41 repeated 0x14 = 20
             // times. The payload size 8 counts the packed form, 4 + 4.
             Bytes run(20, 0x41);
             s.SendDataPacket(run.data(), 20, EPacketTypeData, MODE_PACKED);
         },
         Cat({Header(8, 0, 1), Item({0x01, 0x41, 0x41, 0x14})})},
    };
    for (const WireCase& c : cases) {
        MemorySocket socket;
        c.send(socket);
        // The limit of 700 keeps the whole of the longest case, 24 + 605 = 629 bytes, in the
        // compared text. With the default of 64, bytes beyond the 64th would go unchecked.
        EXPECT_EQ(Hex(socket.Sent(), 700), Hex(c.expected, 700)) << c.name;
    }
}

TEST(PacketWire, HeaderAndPayloadLeaveInOneSend) {
    MemorySocket socket;
    CSocketPacketExec e(kReadCdb.data(), 4, nullptr, 32768, DIRECTION_IN);
    socket.SendPacket(&e, EPacketTypeExec, MODE_RAW);
    // One send must carry the 24-byte header together with the 37-byte payload, hence 61 bytes. On
    // a channel that frames each Send, two sends would become two frames.
    EXPECT_EQ(socket.Sends(), 1);
    EXPECT_EQ(socket.Sent().size(), 61u);
}

// A read's data and result: on a byte stream one Send, elsewhere (a channel that frames each Send) one each;
// the bytes are those of the two packets sent one after the other either way, whether the pair is sent from
// two packets or as a read reply whose data was written in place.
TEST(PacketWire, AReadReplyLeavesInOneSendOnlyOnAByteStream) {
    // Differs from MemorySocket in this one answer, so a difference in the send count comes from
    // IsByteStream.
    class StreamSocket final : public MemorySocket {
    public:
        bool IsByteStream() const override { return true; }
    };
    // The sizes cover a large image, a small one and an empty one, whose data item is just a
    // length of 0.
    for (const std::uint32_t cbImage : {32768u, 16u, 0u}) {
        const std::vector<std::uint8_t> image(cbImage, 0x6B);
        MemorySocket separate;
        CSocketPacketData data(image.data(), cbImage);
        CSocketPacketExecResult result(EXEC_DONE);
        separate.SendPacket(&data, EPacketTypeData, MODE_RAW);
        separate.SendPacket(&result, EPacketTypeData, MODE_RAW);
        // Pins the reference stream itself: header, item length, image, then header and 8-byte
        // result item. The later comparisons rest on it.
        ASSERT_EQ(separate.Sent().size(), 24u + 4 + cbImage + 24 + 8);
        struct Case {
            bool bStream, bInPlace;
            int iSends;
        };
        for (const Case c : {Case{false, false, 2}, Case{true, false, 1}, Case{false, true, 2},
                             Case{true, true, 1}}) {
            StreamSocket stream;
            MemorySocket channel;
            MemorySocket& socket = c.bStream ? static_cast<MemorySocket&>(stream) : channel;
            CSocketPacketExecResult pairResult(EXEC_DONE);
            if (c.bInPlace) {
                // A kept buffer from a longer reply before: its old bytes must not show through.
                std::vector<std::uint8_t> reply(70000, 0xEE);
                // PrepareReadReply returns the place of the image inside reply. The image area
                // must come back zeroed although the buffer held 0xEE, since a failed read sends
                // its data too.
                std::uint8_t* p = CSDKSocketBase::PrepareReadReply(reply, cbImage);
                ASSERT_TRUE(std::all_of(p, p + cbImage, [](std::uint8_t b) { return b == 0; }));
                std::fill(p, p + cbImage, 0x6B);
                socket.SendReadReply(reply, cbImage, pairResult, EPacketTypeData);
            } else {
                CSocketPacketData pairData(image.data(), cbImage);
                socket.SendPacketPair(pairData, EPacketTypeData, pairResult, EPacketTypeData, MODE_RAW);
            }
            // The image size and both flags are in the message because the loops share these
            // checks.
            EXPECT_EQ(socket.Sends(), c.iSends) << cbImage << c.bStream << c.bInPlace;
            EXPECT_EQ(socket.Sent(), separate.Sent()) << cbImage << c.bStream << c.bInPlace;
        }
    }
}

TEST(PacketWire, BaseSocketOffersNoConnection) {
    MemorySocket socket;
    // The base class has no transport of its own to connect, so both ways of connecting return
    // this code instead of throwing.
    EXPECT_EQ(socket.Connect(0x0100007F, 57262), -4433);
    EXPECT_EQ(socket.ConnectChannel(), -4433);
}

// Used in both directions: packing goes from raw to packed, and in the malformed cases raw is the
// output expected from unpacking packed.
struct PackCase {
    const char* name;
    Bytes raw;
    Bytes packed;
};

// The round brackets matter: braces would make a vector of the two elements n and b.
Bytes Repeat(std::size_t n, std::uint8_t b) { return Bytes(n, b); }

TEST(RunLength, PackAndUnpack) {
    // Packed data starts with the number of run bytes and their table. In the body a run byte is
    // followed by its count, or by 0 and a 16-bit little-endian length when the count exceeds a
    // byte: 300 becomes 00 2C 01. Longer runs are split, 70000 = 65535 + 4465 (0x1171). Eleven
    // equal bytes stay plain while fifteen are packed.
    const PackCase cases[] = {
        {"empty", {}, {0x00}},
        {"20 equal bytes", Repeat(20, 0x41), {0x01, 0x41, 0x41, 0x14}},
        {"nothing repeated enough", Text("ABCABCXYZ"), Cat({{0x00}, Text("ABCABCXYZ")})},
        {"a byte repeated only 10 times", Repeat(11, 0x41), Cat({{0x00}, Repeat(11, 0x41)})},
        {"300 equal bytes", Repeat(300, 0x41), {0x01, 0x41, 0x41, 0x00, 0x2C, 0x01}},
        {"572 zeros", Repeat(572, 0x00), {0x01, 0x00, 0x00, 0x00, 0x3C, 0x02}},
        {"zeros that do not run", {0x00, 0x80, 0x00, 0x00}, {0x00, 0x00, 0x80, 0x00, 0x00}},
        {"a run longer than 65535",
         Repeat(70000, 0x41),
         {0x01, 0x41, 0x41, 0x00, 0xFF, 0xFF, 0x41, 0x00, 0x71, 0x11}},
        {"run bytes between others",
         Cat({Text("ab"), Repeat(15, 0x20), Text("c"), Repeat(15, 0x20)}),
         {0x01, 0x20, 'a', 'b', 0x20, 15, 'c', 0x20, 15}},
    };
    for (const PackCase& c : cases) {
        const Bytes packed = rlepack::Pack(c.raw.data(), c.raw.size());
        EXPECT_EQ(Hex(packed), Hex(c.packed)) << c.name;
        Bytes back;
        // The limit is exactly the raw size, so output that just reaches it must be accepted, also
        // at 0 for the empty case.
        EXPECT_TRUE(rlepack::Unpack(packed.data(), packed.size(), c.raw.size(), back)) << c.name;
        EXPECT_EQ(back, c.raw) << c.name;
    }
}

// The table's length is a single byte, so at most 255 values can be run bytes. With all 256 values
// running, one has to stay plain.
TEST(RunLength, AllByteValuesRunningStillRoundTrip) {
    Bytes raw;
    for (int v = 0; v < 256; ++v)
        raw.insert(raw.end(), 12, static_cast<std::uint8_t>(v));
    const Bytes packed = rlepack::Pack(raw.data(), raw.size());
    // Keeps the index 255 below inside the vector.
    ASSERT_GE(packed.size(), 256u);
    EXPECT_EQ(packed[0], 255); // 0xFF stays a plain byte
    // Value v sits at index v + 1 in the table, so its last entry is 0xFE.
    EXPECT_EQ(packed[255], 0xFE);
    EXPECT_LE(packed.size(), PackedBound(raw.size()));
    Bytes back;
    ASSERT_TRUE(rlepack::Unpack(packed.data(), packed.size(), raw.size(), back));
    EXPECT_EQ(back, raw);
}

TEST(RunLength, UnpackingMalformedInput) {
    // None of these is an error to Unpack: it returns true and gives what could be decoded. A run
    // byte whose count or long length is cut off adds nothing, so 41 00 05 at the end leaves just
    // the x before it.
    const PackCase cases[] = {
        {"shorter than its table", {}, {0x02, 0x41}},
        {"nothing at all", {}, {}},
        {"run byte at the end", Text("x"), {0x01, 0x41, 'x', 0x41}},
        {"long mark without its length", Text("x"), {0x01, 0x41, 'x', 0x41, 0x00, 0x05}},
        {"long run of 0 adds nothing", Text("xy"), {0x01, 0x41, 'x', 0x41, 0x00, 0x00, 0x00, 'y'}},
    };
    for (const PackCase& c : cases) {
        Bytes out;
        EXPECT_TRUE(rlepack::Unpack(c.packed.data(), c.packed.size(), 1024, out)) << c.name;
        EXPECT_EQ(out, c.raw) << c.name;
    }
}

TEST(RunLength, UnpackingStopsAtTheLimit) {
    // Two long runs of 65535 bytes each, 131070 in all. The first fits under a limit of 65536 and
    // the second does not.
    const Bytes packed = {0x01, 0x41, 0x41, 0x00, 0xFF, 0xFF, 0x41, 0x00, 0xFF, 0xFF};
    Bytes out;
    EXPECT_FALSE(rlepack::Unpack(packed.data(), packed.size(), 65536, out));
    // On failure the output may hold a part, but it must not have grown past the limit.
    EXPECT_LE(out.size(), 65536u);
    EXPECT_TRUE(rlepack::Unpack(packed.data(), packed.size(), 131070, out));
    EXPECT_EQ(out.size(), 131070u);
}

} // namespace
