// The network transport alone: a client against scripted servers and a serving driver against scripted
// clients, over TCP on 127.0.0.1.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "device/log_capture.h"
#include "device/net/loopback.h"
#include "device/net/netbytes.h"
#include "device/remote/sdknetdev.h"
#include "api/tagnumbers.h"

using namespace netproto;

namespace {

// The transport with the settings and the local device a test gives it.
class TestNetDev : public SDKNetworkDevC {
public:
    bool AcceptStiDevice(const void*) override { return false; }
    // Counted because opening again must not load again.
    void Load(std::uint32_t) override { ++iLoads; }
    // Plays two parts. Remote names go to the real transport; other names stand for a local
    // scanner and are recorded in opened. The names Broken and Refused throw before that, so
    // opened stays as it was.
    void Open(const char* pszName) override {
        const std::string name = pszName;
        // Compares 10 and 6 characters without regard to case, so whatever follows the prefix is
        // left to the transport to judge.
        if (_strnicmp(pszName, "Network - ", 10) == 0 || _strnicmp(pszName, "Citrix", 6) == 0) {
            SDKNetworkDevC::Open(pszName);
            return;
        }
        if (name == "Broken") throw static_cast<int>(NET_ERR_NOT_BUILT);
        if (name == "Refused") throw static_cast<int>(-4437);
        opened = name;
    }
    // Without a connection there is nothing to close, so tests may call this after a failed open.
    void Close() override {
        if (IsNetworkConnected()) SDKNetworkDevC::Close();
    }
    // The local scanner: reads answer bytes counting up from the CDB's first byte; a CDB starting 0xFF fails.
    void ExecuteCdb(const std::uint8_t* pCdb, std::uint32_t cbCdb, void* pData, std::uint32_t cbData,
                    std::uint32_t dwDirection) override {
        // On the client side the command goes out over the network. What follows is the serving
        // side, where the device itself answers.
        if (IsNetworkConnected()) {
            SDKNetworkDevC::ExecuteCdb(pCdb, cbCdb, pData, cbData, dwDirection);
            return;
        }
        // Recorded before a failure is thrown, so an empty list proves that no command reached the
        // device.
        commands.push_back(Bytes(pCdb, pCdb + cbCdb));
        // Replaced by each write, so a write of 0 bytes leaves it empty and not with the data of
        // the one before.
        if (dwDirection == DIRECTION_OUT)
            written = Bytes(static_cast<std::uint8_t*>(pData), static_cast<std::uint8_t*>(pData) + cbData);
        if (cbCdb && pCdb[0] == 0xFF) throw static_cast<int>(-4561);
        // With bPattern off the buffer stays as the caller handed it over. That is why the served
        // reads below expect zeros.
        if (dwDirection == DIRECTION_IN && bPattern)
            for (std::uint32_t i = 0; i < cbData; ++i)
                static_cast<std::uint8_t*>(pData)[i] = static_cast<std::uint8_t>(pCdb[0] + i);
    }

    // Settings by tag. A tag that is not in here gives the caller's default.
    std::map<std::uint32_t, std::int32_t> longs;
    std::map<std::uint32_t, std::string> texts;
    std::string opened;
    std::vector<Bytes> commands;
    Bytes written;
    bool bPattern = false;
    int iLoads = 0;

protected:
    std::int32_t NetSettingLong(std::uint32_t wTagId, std::int32_t lAbsent) override {
        auto it = longs.find(wTagId);
        return it == longs.end() ? lAbsent : it->second;
    }
    // A tag without a text gives an empty one, which the lookup also adds to the map.
    std::string NetSettingText(std::uint32_t wTagId) override { return texts[wTagId]; }
};

// Reads exactly n bytes, or fewer when the peer closes first.
Bytes ReadBytes(CSDKWindowsSocket& s, std::size_t n, std::uint32_t dwTimeout = 10) {
    // Sized and zeroed before the receive and not shortened afterwards, so callers can index up to
    // n - 1.
    Bytes b(n);
    s.RecvSpecificSize(b.data(), static_cast<std::uint32_t>(n), dwTimeout);
    return b;
}

void Write(CSDKWindowsSocket& s, const Bytes& b) { s.Send(b.data(), static_cast<std::uint32_t>(b.size())); }

// A packet of 32 bytes, 24 of header and 8 for the code. Negative codes travel as their 32-bit
// two's complement.
Bytes Response(std::int32_t code) {
    return Cat({Header(8, 0, 0), Item(Le(static_cast<std::uint32_t>(code)))});
}

// cbData is given apart from data, so a request can announce a length without having the bytes. A
// read needs just that.
Bytes ExecRequest(const Bytes& cdb, std::uint32_t cbData, std::uint8_t direction, const Bytes& data = {},
                  std::uint32_t mode = MODE_RAW) {
    CSocketPacketExec exec(cdb.data(), static_cast<std::uint32_t>(cdb.size()), data.data(), cbData,
                           direction);
    exec.SetMode(mode);
    const bool bPacked = mode == MODE_PACKED;
    // The size and the payload must be made with the same bPacked, otherwise the header would
    // announce another length than the one that follows.
    return Cat({Header(exec.WireSize(bPacked), EPacketTypeExec, mode), exec.Serialize(bPacked)});
}

// A scripted server's side of the handshake; the bytes the client sent, in order.
Bytes ServeHandshake(CSDKWindowsSocket& s, const char* pszGreeting = GREETING_SERVER) {
    // The greeting is 4 + 23 bytes. It is collected without a check, as the calling test compares
    // it.
    Bytes seen = ReadBytes(s, 27);
    CSDKSocketBase& base = s;
    base.SendString(pszGreeting);
    // A client that gets another greeting sends nothing more, so going on would just wait for the
    // time-out.
    if (std::string(pszGreeting) != GREETING_SERVER) return seen;
    const Bytes mainHeader = ReadBytes(s, 24);
    seen.insert(seen.end(), mainHeader.begin(), mainHeader.end());
    // The client sends its connection packet after this version result, so the order of these
    // steps is fixed.
    Write(s, Item(Le(0)));
    CSocketPacketHeader header;
    // Header and payload are received apart because the header's own values are needed to put the
    // packet together again.
    s.RecvRaw(header, 10);
    CSocketPacketConnection connection;
    s.RecvPayload(connection, header.PayloadMode(), 10);
    // Built again from the parsed objects and not copied from the wire. The texts are serialized
    // unpacked, which fits the raw mode that the client uses here.
    const Bytes c =
        Cat({Header(header.PayloadSize(), header.Type(), header.PayloadMode()), connection.Serialize(false)});
    seen.insert(seen.end(), c.begin(), c.end());
    // Ends the handshake: the client's Open returns after this answer.
    Write(s, Response(0));
    return seen;
}

class ClientFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Port 0 lets the system choose a free one, so it has to be read back before the name can
        // be built.
        listener.Listen(0, htonl(INADDR_LOOPBACK));
        port = listener.LocalPort();
        name = "Network - 127.0.0.1:" + std::to_string(port) + "\\scan1";
    }
    // Whether a connection waits on the listener.
    bool Pending() {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(static_cast<SOCKET>(listener.Handle()), &readable);
        timeval wait = {0, 100 * 1000};
        return select(0, &readable, nullptr, nullptr, &wait) > 0;
    }
    // Opens the client against a server that completes the handshake, then runs script on the server end.
    int OpenAndRun(const std::function<void(CSDKWindowsSocket&)>& script,
                   const std::function<void()>& client) {
        // Open blocks until the handshake is done, so the server needs a thread of its own. It
        // uses the callers' variables by reference, which holds because Join comes before the
        // return.
        Peer server([&] {
            CSDKWindowsSocket s;
            s.Attach(listener.Accept());
            ServeHandshake(s);
            script(s);
        });
        int iCode = 0;
        // Catches codes from the open and from the client's callback alike, so a failure on this
        // side still reaches the Join below.
        try {
            dev.Open(name.c_str());
            client();
        } catch (int code) {
            iCode = code;
        }
        const int iServer = server.Join();
        // A failing script is reported by itself, otherwise it would look like an error of the
        // client.
        EXPECT_EQ(iServer, 0) << "the scripted server failed";
        return iCode;
    }

    TestNetDev dev;
    CSDKWindowsSocket listener;
    std::uint16_t port = 0;
    std::string name;
};

TEST_F(ClientFixture, HandshakeSendsGreetingVersionAndShare) {
    Bytes seen;
    Peer server([&] {
        CSDKWindowsSocket s;
        s.Attach(listener.Accept());
        // Written on the server's thread and compared after the Join.
        seen = ServeHandshake(s);
    });
    dev.Open(name.c_str());
    ASSERT_EQ(server.Join(), 0);
    EXPECT_TRUE(dev.IsNetworkConnected());
    // The payload of 15 bytes is the share item, 4 + 6 with its zero, and an empty user, 4 + 1.
    // Neither greeting nor main header has a packet header in front.
    const Bytes expected = Cat({Item(Cat({Text(GREETING_CLIENT), Bytes{0}})),
                                Cat({Item(Le(24)), Item(Le(24)), Item(Le(0x00010002))}),
                                Header(4 + 6 + 4 + 1, EPacketTypeConnection, 0),
                                Item(Cat({Text("scan1"), {0}})), Item(Bytes{0})});
    EXPECT_EQ(Hex(seen, 200), Hex(expected, 200));
}

TEST_F(ClientFixture, WrongGreetingFailsTheOpen) {
    Peer server([&] {
        CSDKWindowsSocket s;
        s.Attach(listener.Accept());
        // Returns right after the refusal, so a client that went on would find no partner.
        ServeHandshake(s, GREETING_REFUSED);
    });
    int iCode = 0;
    try {
        dev.Open(name.c_str());
    } catch (int code) {
        iCode = code;
    }
    // The thread uses the fixture's listener, so it must end before the test does.
    server.Join();
    EXPECT_EQ(iCode, NET_ERR_GREETING);
    EXPECT_FALSE(dev.IsNetworkConnected());
}

TEST_F(ClientFixture, UnusableAddressesConnectNowhere) {
    const std::string p = std::to_string(port);
    struct Case {
        std::string name;
        // The rows cover port 0, no port, an empty share, no share at all, an octet over 255 and a
        // share name that is too long. 65536 is one more than a port can hold and would become 0
        // if cut to 16 bits.
        int iCode;
    } cases[] = {
        {"Network - 127.0.0.1:0\\scan1", NET_ERR_BADNETSETUP},
        {"Network - 127.0.0.1\\scan1", NET_ERR_BADNETSETUP},
        {"Network - 127.0.0.1:" + p + "\\", NET_ERR_BADNETSETUP},
        {"Network - 127.0.0.1:" + p, NET_ERR_BADNETSETUP},
        {"Network - 127.0.0.300:" + p + "\\scan1", NET_ERR_BADNETSETUP},
        {"Network - 127.0.0.1:65536\\scan1", NET_ERR_BADNETSETUP},
        {"Network - 127.0.0.1:" + p + "\\" + std::string(2100, 's'), NET_ERR_BADNETSETUP},
    };
    for (const Case& c : cases) {
        int iCode = 0;
        try {
            dev.Open(c.name.c_str());
        } catch (int code) {
            iCode = code;
        }
        EXPECT_EQ(iCode, c.iCode) << c.name.substr(0, 60);
        EXPECT_FALSE(dev.IsNetworkConnected()) << c.name.substr(0, 60);
        // Most rows carry the port of the live listener, so an attempt to connect would be seen
        // here.
        EXPECT_FALSE(Pending()) << c.name.substr(0, 60);
    }
}

TEST_F(ClientFixture, DisabledNetworkingRefusesRemoteNames) {
    struct Case {
        std::int32_t lDisable, lCitrix;
        const char* pszName;
    } cases[] = {
        {1, 1, "network - 127.0.0.1:1\\scan1"},
        {1, 1, "Citrix"},
        {0, 0, "CITRIX"},
    };
    for (const Case& c : cases) {
        // Both settings are written on each round, so nothing carries over from the row before.
        dev.longs[keltag::NetworkDisableNetworking] = c.lDisable;
        dev.longs[keltag::SupportsCitrix] = c.lCitrix;
        int iCode = 0;
        try {
            dev.Open(c.pszName);
        } catch (int code) {
            iCode = code;
        }
        EXPECT_EQ(iCode, NET_ERR_DISABLED) << c.pszName;
        EXPECT_FALSE(Pending()) << c.pszName;
    }
}

TEST_F(ClientFixture, CitrixOutsideASessionFails) {
    dev.longs[keltag::SupportsCitrix] = 1;
    int iCode = 0;
    try {
        dev.Open("Citrix");
    } catch (int code) {
        iCode = code;
    }
    EXPECT_EQ(iCode, NET_ERR_RECV);
    EXPECT_FALSE(dev.IsNetworkConnected());
    // Nothing was connected, so this must be harmless after the failed open.
    dev.Close();
}

// Replies the client must not take as they come.
TEST_F(ClientFixture, BadRepliesGetClearCodes) {
    struct Case {
        const char* pszWhat;
        Bytes reply;
        bool bLock; // a LockControl; else a 4-byte read
        int iCode;
    } cases[] = {
        {"3-byte data for a 4-byte read", Cat({Header(7, 0, 0), Item(Bytes{1, 2, 3})}), false,
         NET_ERR_DATALENGTH},
        {"5-byte data for a 4-byte read", Cat({Header(9, 0, 0), Item(Bytes{1, 2, 3, 4, 5})}), false,
         NET_ERR_DATALENGTH},
        {"reply of type 1", Cat({Header(8, 1, 0), Item(Bytes{1, 2, 3, 4})}), false, NET_ERR_BADTYPE},
        {"positive response", Response(5), true, NET_ERR_RECV},
        {"response beyond 16 bits", Response(-70000), true, NET_ERR_RECV},
        {"lock count response", Response(-4629), true, -4629},
        {"ok then failed status",
         Cat({Header(8, 0, 0), Item(Bytes{1, 2, 3, 4}), Header(8, 0, 0), Item(Le(4))}), false, -4561},
    };
    for (const Case& c : cases) {
        dev.longs.clear();
        Bytes data(4);
        const int iCode = OpenAndRun(
            [&](CSDKWindowsSocket& s) {
                // Takes in the complete request before it answers, so that none of it is left
                // unread on the connection.
                CSocketPacketHeader header;
                s.RecvRaw(header, 10);
                ReadBytes(s, header.PayloadSize());
                Write(s, c.reply);
            },
            [&] {
                // The first byte is given and the other five are zero.
                const std::uint8_t cdb[6] = {0x28};
                if (c.bLock)
                    dev.LockControl(1);
                else
                    dev.ExecuteCdb(cdb, 6, data.data(), 4, DIRECTION_IN);
            });
        EXPECT_EQ(iCode, c.iCode) << c.pszWhat;
        // The device and the listener serve all rows, so the next round needs the device
        // unconnected.
        dev.Close();
    }
}

TEST_F(ClientFixture, ReadAndCloseSendWhatTheServerExpects) {
    Bytes shutdown;
    Bytes data(4);
    const int iCode = OpenAndRun(
        [&](CSDKWindowsSocket& s) {
            CSocketPacketHeader header;
            s.RecvRaw(header, 10);
            ReadBytes(s, header.PayloadSize());
            Write(s, Cat({Header(8, 0, 0), Item(Bytes{9, 8, 7, 6}), Header(8, 0, 0), Item(Le(1))}));
            // The shutdown is a bare header with a payload size of 0, hence 24 bytes.
            shutdown = ReadBytes(s, 24);
            // No answer: the client gives up after its second.
        },
        [&] {
            const std::uint8_t cdb[6] = {0x28};
            dev.ExecuteCdb(cdb, 6, data.data(), 4, DIRECTION_IN);
            // Has to happen inside the client part: the script waits for the shutdown packet, and
            // the Join that follows this callback waits for the script.
            dev.Close();
        });
    EXPECT_EQ(iCode, 0);
    EXPECT_EQ(Hex(data), Hex(Bytes{9, 8, 7, 6}));
    EXPECT_EQ(Hex(shutdown), Hex(Header(0, EPacketTypeShutdown, 0)));
    EXPECT_FALSE(dev.IsNetworkConnected());
}

// A serving driver on the accepted end of a loopback connection; the test is its client.
class ServerFixture : public ::testing::Test {
protected:
    // Some tests call this again for a fresh connection per row, after closing both sockets. The
    // settings are then written anew with the new handle.
    void SetUp() override {
        ConnectLoopback(client, accepted);
        // The server program's socket stays its own: the driver borrows the handle.
        const std::uintptr_t h = accepted.Handle();
        // The settings map holds 32 bits, so the handle is also handed over at full width.
        dev.longs[keltag::NetworkSocketHandle] = static_cast<std::int32_t>(h);
        dev.KeepWord(keltag::NetworkSocketHandle, static_cast<KelWord>(h));
        dev.texts[keltag::NetworkConnectionInfo] = "None";
    }
    std::int32_t Open() { return dev.NetworkOpen(); }
    // Starts serving; Finish gives its result.
    void Serve() {
        ASSERT_EQ(Open(), 0);
        serving = std::make_unique<Peer>([this] { lResult = dev.NetworkRespond(); });
    }
    // Needs a Serve that started the thread. The result is read after the Join, when serving has
    // ended.
    std::int32_t Finish() {
        serving->Join();
        return lResult;
    }
    // Looks without waiting. select also reports a closed connection as readable, so the answer
    // means unread bytes just as long as the accepted socket is still open.
    bool ClientHasBytes() {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(static_cast<SOCKET>(client.Handle()), &readable);
        timeval wait = {0, 0};
        return select(0, &readable, nullptr, nullptr, &wait) > 0;
    }

    TestNetDev dev;
    CSDKWindowsSocket client, accepted;
    // Declared after the device and the sockets, so it is destroyed before them.
    std::unique_ptr<Peer> serving;
    std::atomic<std::int32_t> lResult{0};
};

TEST_F(ServerFixture, OpenTakesTheLocalNameAndRefusesRemoteOnes) {
    struct Case {
        std::string text;
        std::int32_t lResult;
    } cases[] = {
        {"None", 0},
        {"Network - 127.0.0.1:1\\X", NET_ERR_BADNETSETUP},
        {"citrix - 2", NET_ERR_BADNETSETUP},
        {std::string(1024, 'a'), NET_ERR_BADNETSETUP},
        {"Broken", NET_ERR_OPEN_FAILED},
        {"Refused", NET_ERR_BADNETSETUP},
    };
    for (const Case& c : cases) {
        dev.opened.clear();
        dev.texts[keltag::NetworkConnectionInfo] = c.text;
        EXPECT_EQ(Open(), c.lResult) << c.text.substr(0, 40);
        // On a refusal opened must still be empty, as it was cleared before the call.
        EXPECT_EQ(dev.opened, c.lResult == 0 ? c.text : "") << c.text.substr(0, 40);
    }
    // Six opens ran on the same device, so the load has to happen once and not per open.
    EXPECT_EQ(dev.iLoads, 1);
}

TEST_F(ServerFixture, ReadOf32768BytesInBothModes) {
    Serve();
    for (std::uint32_t mode : {MODE_RAW, MODE_PACKED}) {
        // Bytes 6 to 8 of the CDB hold 0x80 as their middle byte, but the size of the read comes
        // from the separate argument.
        Write(client, ExecRequest(Bytes{0x28, 0, 0, 0, 0, 0, 0, 0x80, 0, 0}, 32768, DIRECTION_IN, {}, mode));
        // The reply is a data packet of 24 + 4 + 32768 bytes and a result packet of 24 + 8. The
        // same raw form is expected for a packed request, so the reply does not follow the
        // request's mode.
        const Bytes reply = ReadBytes(client, 24 + 4 + 32768 + 24 + 8);
        const Bytes expected =
            Cat({Header(4 + 32768, 0, 0), Item(Bytes(32768, 0)), Header(8, 0, 0), Item(Le(1))});
        EXPECT_EQ(reply, expected) << "mode " << mode << ": " << Hex(reply);
    }
    Write(client, Header(0, EPacketTypeShutdown, 0));
    // A shutdown is answered with code 0, and NetworkRespond then returns 0.
    EXPECT_EQ(Hex(ReadBytes(client, 32)), Hex(Response(0)));
    EXPECT_EQ(Finish(), 0);
    ASSERT_EQ(dev.commands.size(), 2u);
    EXPECT_EQ(dev.commands[1].size(), 10u);
}

TEST_F(ServerFixture, WriteFailedCommandAndSense) {
    Serve();
    Write(client, ExecRequest(Bytes{0x2A, 1}, 3, DIRECTION_OUT, Bytes{7, 8, 9}));
    // A write is answered by the result alone, 32 bytes with status 1 and no data packet before
    // it.
    EXPECT_EQ(Hex(ReadBytes(client, 32)), Hex(Cat({Header(8, 0, 0), Item(Le(1))})));
    EXPECT_EQ(Hex(dev.written), Hex(Bytes{7, 8, 9}));
    // A write without data, as a start of the scan sends it.
    Write(client, ExecRequest(Bytes{0, 0, 0, 2}, 0, DIRECTION_OUT));
    EXPECT_EQ(Hex(ReadBytes(client, 32)), Hex(Cat({Header(8, 0, 0), Item(Le(1))})));
    // Shows that the empty write did reach the device, since it replaced the three bytes of the
    // write before.
    EXPECT_TRUE(dev.written.empty());
    // A failed read still sends its (zeroed) data first.
    Write(client, ExecRequest(Bytes{0xFF}, 2, DIRECTION_IN));
    // Header, a 4 + 2 byte item and the 32-byte result with status 4. The client reads the data
    // before the status, so leaving it out would put the two sides out of step.
    EXPECT_EQ(Hex(ReadBytes(client, 24 + 6 + 32)),
              Hex(Cat({Header(6, 0, 0), Item(Bytes{0, 0}), Header(8, 0, 0), Item(Le(4))})));
    Write(client, Header(0, EPacketTypeGetSense, 0));
    // The answer to a sense request is a header and an item of length 0, 28 bytes in all. The
    // failed command before it has not ended serving.
    EXPECT_EQ(Hex(ReadBytes(client, 28)), Hex(Cat({Header(4, 0, 0), Item({})})));
    Write(client, Header(0, EPacketTypeShutdown, 0));
    ReadBytes(client, 32);
    EXPECT_EQ(Finish(), 0);
}

TEST_F(ServerFixture, PeerLocksAreCountedAndGivenBack) {
    Serve();
    // Sends one lock request and gives back the code in its answer.
    const auto lock = [&](std::uint32_t on) {
        Write(client, Cat({Header(8, EPacketTypeLockControl, 0), Item(Le(on))}));
        const Bytes reply = ReadBytes(client, 32);
        // The code follows the 24-byte header and the 4-byte item length, low byte first.
        return static_cast<std::int32_t>(reply[28] | reply[29] << 8 | reply[30] << 16 | reply[31] << 24);
    };
    // A release without a lock is refused and must leave the count at 0, not below it.
    EXPECT_EQ(lock(0), -4629);
    EXPECT_EQ(dev.GetLockCount(), 0);
    EXPECT_EQ(lock(1), 0);
    EXPECT_EQ(lock(0), 0);
    EXPECT_EQ(lock(1), 0);
    EXPECT_EQ(lock(1), 0);
    // Taken, released, then taken twice: 1 - 1 + 1 + 1 = 2.
    EXPECT_EQ(dev.GetLockCount(), 2);
    // Serving ends without the releases: they are given back.
    client.Close();
    EXPECT_EQ(Finish(), NET_ERR_CLOSED);
    EXPECT_EQ(dev.GetLockCount(), 0);
    EXPECT_EQ(dev.GetPeerLockCount(), 0);
}

TEST_F(ServerFixture, RequestsThatEndServing) {
    struct Case {
        const char* pszWhat;
        Bytes request;
        std::int32_t lResult;
    } cases[] = {
        {"data packet", Cat({Header(8, EPacketTypeData, 0), Item(Le(0))}), NET_ERR_BADTYPE},
        {"connection packet", Cat({Header(6, EPacketTypeConnection, 0), Item({0}), Item({0})}),
         NET_ERR_BADTYPE},
        {"unknown type", Header(0, 9, 0), NET_ERR_BADTYPE},
        {"direction 7", ExecRequest(Bytes{0x12}, 0, 7), NET_ERR_BADTYPE},
        {"data length for no data", ExecRequest(Bytes{0x12}, 4, DIRECTION_NONE), NET_ERR_BADTYPE},
        {"read beyond 1 MiB", ExecRequest(Bytes{0x28}, DATA_ITEM_MAX + 1, DIRECTION_IN), NET_ERR_BADTYPE},
        {"write longer than its data",
         Cat({Header(4 + 1 + 4 + 1 + 4 + 4 + 4 + 2 + 4 + 1, EPacketTypeExec, 0), Item(Le(1)), Item({0x2A}),
              Item(Le(4)), Item({1, 2}), Item({16})}),
         NET_ERR_BADTYPE},
        {"write of nothing with two data bytes",
         Cat({Header(8 + 5 + 8 + 6 + 5, EPacketTypeExec, 0), Item(Le(1)), Item({0x2A}), Item(Le(0)),
              Item({1, 2}), Item({16})}),
         NET_ERR_BADTYPE},
        {"CDB length unlike its item",
         Cat({Header(4 + 4 + 4 + 2 + 4 + 4 + 4 + 4 + 4 + 1, EPacketTypeExec, 0), Item(Le(6)), Item({0x12, 0}),
              Item(Le(0)), Item(Le(0)), Item({0})}),
         NET_ERR_BADTYPE},
        {"mode 2", Cat({Header(8, EPacketTypeLockControl, 2), Item(Le(1))}), NET_ERR_RECV},
        {"oversized item", Cat({Header(8, EPacketTypeLockControl, 0), Item(Bytes(5, 0))}), NET_ERR_RECV},
    };
    for (const Case& c : cases) {
        // Serving ends with each row, so the next one needs a new connection.
        SetUp();
        Serve();
        Write(client, c.request);
        EXPECT_EQ(Finish(), c.lResult) << c.pszWhat;
        // The refused request gets no answer. The check comes after Finish, when the driver can no
        // longer send.
        EXPECT_FALSE(ClientHasBytes()) << c.pszWhat << ": something was sent";
        // Refused before the device sees it, so a bad request cannot start a command.
        EXPECT_TRUE(dev.commands.empty()) << c.pszWhat;
        client.Close();
        accepted.Close();
    }
}

TEST_F(ServerFixture, SilenceEndsServingAfterTheTimeOut) {
    // Set before Serve. The client stays connected but silent, so the result is a time-out and not
    // a close.
    dev.longs[keltag::NetworkSocketTimeout] = 1;
    Serve();
    EXPECT_EQ(Finish(), NET_ERR_TIMEOUT);
}

// The callback is a plain function without an object, so its record and its answer are kept in
// globals.
std::vector<KelWord> g_yieldParams;
std::int32_t g_yieldAnswer = 0;
std::int32_t KEL_CALLBACK RecordingYield(KelWord lParam) {
    g_yieldParams.push_back(lParam);
    return g_yieldAnswer;
}

TEST_F(ServerFixture, YieldGetsItsWholeParameterAndMayEndServing) {
    // A word wider than 32 bits on win64 must arrive whole.
    const KelWord lParam = sizeof(KelWord) == 8 ? static_cast<KelWord>(0x1234567890LL) : 0x12345678;
    dev.longs[keltag::NetworkYieldProc] =
        static_cast<std::int32_t>(reinterpret_cast<KelWord>(&RecordingYield));
    // As with the socket handle, the 32-bit setting and the full word are both supplied. A pointer
    // on win64 does not fit into the first.
    dev.KeepWord(keltag::NetworkYieldProc, reinterpret_cast<KelWord>(&RecordingYield));
    dev.longs[keltag::NetworkYieldProcParam] = static_cast<std::int32_t>(lParam);
    dev.KeepWord(keltag::NetworkYieldProcParam, lParam);
    g_yieldParams.clear();
    g_yieldAnswer = 0;
    Serve();
    Write(client, Header(0, EPacketTypeGetSense, 0));
    // Waiting for this reply shows that the first request was served under answer 0. The answer is
    // changed before the second request is written, so that request meets the new one.
    ReadBytes(client, 28);
    g_yieldAnswer = -4526;
    Write(client, Header(0, EPacketTypeGetSense, 0));
    // -4526 as an unsigned 32-bit number: the callback's answer becomes the result unchanged.
    EXPECT_EQ(static_cast<std::uint32_t>(Finish()), 0xFFFFEE52u);
    // Two calls for two requests, each with the whole parameter.
    EXPECT_EQ(g_yieldParams, (std::vector<KelWord>{lParam, lParam}));
    // The second request was not answered, so the yield comes before the reply.
    EXPECT_FALSE(ClientHasBytes());
}

TEST_F(ServerFixture, FuzzedRequestsEndCleanly) {
    // The fixed seed gives the same requests on each run, so a failing round can be repeated.
    std::mt19937 random(20);
    const Bytes valid = ExecRequest(Bytes{0x28, 0, 0, 0, 0, 0, 0, 0, 8, 0}, 8, DIRECTION_IN);
    for (int round = 0; round < 40; ++round) {
        SetUp();
        // A changed length can make the driver wait for bytes that do not come; the short time-out
        // keeps such rounds brief.
        dev.longs[keltag::NetworkSocketTimeout] = 1;
        Serve();
        // Takes a lock first, so that the count at the end shows it was given back however serving
        // ended.
        Write(client, Cat({Header(8, EPacketTypeLockControl, 0), Item(Le(1))}));
        ReadBytes(client, 32);
        Bytes request = valid;
        // Overwrites one to four bytes. A byte may get the value it had, so a round can also send
        // a valid request.
        for (int flips = 1 + static_cast<int>(random() % 4); flips > 0; --flips)
            request[random() % request.size()] = static_cast<std::uint8_t>(random());
        Write(client, request);
        // Lets a request that is still acceptable end in a regular shutdown with 0. After a
        // changed length these bytes may be taken for part of the request instead.
        Write(client, Header(0, EPacketTypeShutdown, 0));
        const std::int32_t r = Finish();
        // A closed connection is not among the results, since the client stays open until serving
        // has ended.
        EXPECT_TRUE(r == 0 || r == NET_ERR_RECV || r == NET_ERR_BADTYPE || r == NET_ERR_TIMEOUT)
            << "round " << round << ": " << r << " for " << Hex(request);
        EXPECT_EQ(dev.GetLockCount(), 0) << "round " << round;
        client.Close();
        accepted.Close();
    }
}

TEST(NetworkAddress, DirectFormWithoutLookups) {
    struct Case {
        const char* pszText;
        const char* pszAddress; // dotted, or null for an invalid one
        std::uint16_t wPort;
        const char* pszShare;
    } cases[] = {
        {"192.168.1.2:9000\\s", "192.168.1.2", 9000, "s"},
        {"10.0.0.5:57262\\scan1", "10.0.0.5", 57262, "scan1"},
        {"10.0.0.5:\\scan1", "10.0.0.5", 0, "scan1"},
        {"10.0.0.5:80", "10.0.0.5", 80, ""},
        {"1.2.3.400:80\\x", nullptr, 80, "x"},
    };
    for (const Case& c : cases) {
        NetAddress a;
        ASSERT_EQ(ParseNetworkAddress(c.pszText, a, true), 0) << c.pszText;
        // Compared in network byte order, as inet_addr gives it.
        EXPECT_EQ(a.dwAddress, c.pszAddress ? inet_addr(c.pszAddress) : 0xFFFFFFFFu) << c.pszText;
        EXPECT_EQ(a.wPort, c.wPort) << c.pszText;
        EXPECT_EQ(a.share, c.pszShare) << c.pszText;
    }
    NetAddress a;
    ASSERT_EQ(ParseNetworkAddress("\\\\scanhost\\scan1", a, true), 0);
    EXPECT_EQ(a.computer, "scanhost");
    EXPECT_EQ(a.share, "scan1");
    // The form with a computer name is split but not resolved here, so the address stays 0.
    EXPECT_EQ(a.dwAddress, 0u);
}

TEST(NetworkAddress, OnlyTheNamedComputersShareFileIsFollowed) {
    struct Case {
        const char* pszLocation;
        bool bFollowed;
    } cases[] = {
        {"\\\\scanhost\\KELSHARE\\kelshare.ini", true},
        {"\\\\SCANHOST\\kelnetsh\\KELSHARE.INI", true},
        {"\\\\otherhost\\KELSHARE\\kelshare.ini", false},
        {"C:\\windows\\win.ini", false},
        {"\\\\scanhost\\KELSHARE\\sub\\kelshare.ini", false},
        {"\\\\scanhost\\..\\kelshare.ini", false},
        {"\\\\scanhost\\\\kelshare.ini", false},
        {"\\\\scanhost\\KELSHARE\\other.ini", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsFollowableIniLocation(c.pszLocation, "scanhost"), c.bFollowed) << c.pszLocation;
}

} // namespace
