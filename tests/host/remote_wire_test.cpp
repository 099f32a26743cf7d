// The module's remote scanning as the wire shows it: a client driver against a scripted server, and a
// serving driver against a scripted client, both driven through KelMain.
#include <winsock2.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "device/net/loopback.h"
#include "device/net/netbytes.h"
#include "device/net/sdkwinsock.h"
#include "start_fixture.h"

namespace {

using namespace netproto;
using hosttest::Ptr;
using hosttest::StartTest;
using hosttest::Word;

// The serving tests set 5790 to a connected socket's handle and 5748 to a connection name before
// KEL_DRV_NETWORK_OPEN. 5791 is counted in seconds: set to 3, silence ends serving after about
// three.
constexpr std::uint32_t kTagSocketHandle = 5790, kTagSocketTimeout = 5791, kTagConnectionInfo = 5748;
constexpr std::uint32_t kTagYieldProc = 5824, kTagYieldParam = 5825, kTagDisableNetworking = 5834;

// The payload is one item, a 4-byte length and the 4-byte code, hence size 8. The header before it
// takes 24 bytes, so a whole response is 32 bytes, the count the serving tests read.
Bytes Response(std::int32_t code) {
    return Cat({Header(8, EPacketTypeData, MODE_RAW), Item(Le(static_cast<std::uint32_t>(code)))});
}

// The buffer is sized up front, so the result holds n bytes; with n zero, as for a packet without
// payload, the socket is not touched.
Bytes ReadBytes(CSDKWindowsSocket& s, std::size_t n, std::uint32_t dwTimeout = 10) {
    Bytes b(n);
    if (n) s.RecvSpecificSize(b.data(), static_cast<std::uint32_t>(n), dwTimeout);
    return b;
}

void Write(CSDKWindowsSocket& s, const Bytes& b) { s.Send(b.data(), static_cast<std::uint32_t>(b.size())); }

// A zero wait makes this a poll. A listener counts as readable once a connection is pending, and a
// connected socket also when its peer has closed, so true does not promise data. A failing select
// gives false.
bool Readable(const CSDKWindowsSocket& s, long lMicroseconds) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(static_cast<SOCKET>(s.Handle()), &readable);
    timeval wait = {0, lMicroseconds};
    return select(0, &readable, nullptr, nullptr, &wait) > 0;
}

// One request a scripted server saw after the handshake.
struct Request {
    // Only an Exec request fills the fields below; the other types keep the empty cdb and the
    // zeros.
    std::uint32_t dwType = 0;
    Bytes cdb;
    std::uint32_t cbData = 0;
    std::uint8_t bDirection = 0;
};

// A server that greets, answers the handshake and then every request the way a healthy serving driver on
// "None" would, recording what it got; a test may change its greeting or the length of its read data.
class ScriptedServer {
public:
    // Listening comes before the thread, so Port() is valid as soon as the object exists. The
    // thread starts in the body because by then the members declared after m_thread, which Run
    // uses, are constructed.
    ScriptedServer() {
        m_listener.Listen(0, htonl(INADDR_LOOPBACK));
        m_thread = std::thread([this] { Run(); });
    }
    ~ScriptedServer() { Stop(); }
    // May be called more than once: the second call finds nothing to join. Run sees the flag at
    // its next 50 ms poll, but a receive under way has to finish first. After the join, what was
    // recorded no longer changes.
    void Stop() {
        m_bStop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    std::uint16_t Port() const { return m_listener.LocalPort(); }

    // Read by the server's thread without a lock, as readLength is, so a test sets it before its
    // driver connects.
    std::string greeting = GREETING_SERVER;
    // Set, the server takes every request and answers none, until the client goes away or it is stopped.
    std::atomic<bool> silent{false};
    // The length a read of n bytes is answered with.
    std::function<std::uint32_t(std::uint32_t)> readLength = [](std::uint32_t n) { return n; };

    // This and the two getters below return copies taken under the lock, since the server's thread
    // may be adding to the originals.
    int Connections() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_iConnections;
    }
    // Holds the latest connection's bytes, because Serve clears them at its start; the requests,
    // in contrast, add up over all connections.
    Bytes Handshake() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_handshake;
    }
    std::vector<Request> Requests() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_requests;
    }

private:
    // Serves one connection at a time. The 50 ms wait before Accept keeps the loop returning to
    // m_bStop, so Stop is not held up by a client that never comes.
    void Run() {
        while (!m_bStop) {
            if (!Readable(m_listener, 50 * 1000)) continue;
            CSDKWindowsSocket s;
            try {
                s.Attach(m_listener.Accept());
                {
                    // The inner block gives the lock back before Serve, which takes the same
                    // non-recursive mutex. Counting ahead of the handshake means a connection that
                    // fails in it is counted too.
                    std::lock_guard<std::mutex> guard(m_lock);
                    ++m_iConnections;
                }
                Serve(s);
            } catch (int) {
                // The client went away: the next connection is another try.
            }
        }
    }
    void Record(const Bytes& b) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_handshake.insert(m_handshake.end(), b.begin(), b.end());
    }
    void Serve(CSDKWindowsSocket& s) {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_handshake.clear();
        }
        // The order is fixed: the client's greeting, the server's, 24 bytes of three 8-byte items
        // answered with a zero item, then the connection packet answered with a zero response. The
        // client's bytes are recorded as they come.
        Record(ReadBytes(s, 4 + GREETING_ITEM_LENGTH));
        static_cast<CSDKSocketBase&>(s).SendString(greeting.c_str());
        // With any other greeting the server hangs up here, so the client's start has to fail on
        // the greeting itself.
        if (greeting != GREETING_SERVER) return;
        Record(ReadBytes(s, 24));
        Write(s, Item(Le(0)));
        CSocketPacketHeader header;
        s.RecvRaw(header, 10);
        // The header has been parsed already, so it is built again from its fields to keep the
        // record equal to the bytes on the wire.
        Record(Cat({Header(header.PayloadSize(), header.Type(), header.PayloadMode()),
                    ReadBytes(s, header.PayloadSize())}));
        Write(s, Response(0));
        for (;;) {
            // Waiting here, and not in the receive below, lets Stop end a silent session within 50
            // ms. A client that closes also makes the socket readable; the receive then fails and
            // Run catches it.
            if (silent) {
                while (!m_bStop && !Readable(s, 50 * 1000)) {
                }
                if (m_bStop) return;
            }
            s.RecvRaw(header, 20);
            Request r;
            r.dwType = header.Type();
            // The payload must be taken off the stream even where its content is not recorded, as
            // for a lock; left there, its bytes would be read as the next header.
            if (r.dwType == EPacketTypeExec) {
                CSocketPacketExec exec;
                s.RecvPayload(exec, header.PayloadMode());
                r.cdb.assign(exec.Cdb().GetData(), exec.Cdb().GetData() + exec.Cdb().GetLength());
                r.cbData = exec.DataLength();
                r.bDirection = exec.Direction();
            } else if (r.dwType == EPacketTypeLockControl) {
                CSocketPacketLockControl lock;
                s.RecvPayload(lock, header.PayloadMode());
            }
            {
                std::lock_guard<std::mutex> guard(m_lock);
                // Recorded before the answer goes out, so once the driver has its answer the
                // request is in Requests(). The tests that count requests before ending the driver
                // rely on this.
                m_requests.push_back(r);
            }
            // Checked again because silent may have been set while the receive above was already
            // waiting: that request is recorded but not answered.
            if (silent) continue;
            switch (r.dwType) {
            case EPacketTypeExec:
                // A read is answered by two packets, the data and then the done word. The sizes
                // follow the length really sent: 3 bytes give a payload of 7 and an item length of
                // 3, consistent in itself but shorter than asked.
                if (r.bDirection == DIRECTION_IN) {
                    const std::uint32_t cb = readLength(r.cbData);
                    Write(s, Cat({Header(4 + cb, 0, 0), Item(Bytes(cb, 0))}));
                }
                Write(s, Cat({Header(8, 0, 0), Item(Le(EXEC_DONE))}));
                break;
            case EPacketTypeGetSense:
                Write(s, Cat({Header(4, 0, 0), Item({})}));
                break;
            // The answer goes out before the session ends; Run then waits for another connection.
            case EPacketTypeShutdown:
                Write(s, Response(0));
                return;
            default:
                Write(s, Response(0));
            }
        }
    }

    CSDKWindowsSocket m_listener;
    std::thread m_thread;
    std::atomic<bool> m_bStop{false};
    // Guards the three members below, which the server's thread writes and the test's thread
    // reads.
    std::mutex m_lock;
    int m_iConnections = 0;
    Bytes m_handshake;
    std::vector<Request> m_requests;
};

class RemoteWireTest : public StartTest {
protected:
    // The driver ends while the server still answers; with the server stopped first, the driver's
    // close and Shutdown would go to a peer that is gone.
    void TearDown() override {
        Finish();
        server.Stop();
        StartTest::TearDown();
    }
    // The text is widened character by character, which suits the plain ASCII used here. The tail
    // carries port and share, such as ":5000\SCAN1", and may leave the port out.
    std::wstring Address(const std::string& tail) const {
        const std::string text = "Network - 127.0.0.1" + tail;
        return std::wstring(text.begin(), text.end());
    }
    std::string PortText() const { return std::to_string(server.Port()); }
    void UseAddress(const std::string& tail) {
        Section(L"Model", L"CORVO HN-Z700");
        Section(L"Connection", Address(tail).c_str());
    }

    // Declared ahead of the server, so it is constructed before the server opens its listener and
    // destroyed after the server is gone.
    WinsockSession winsock;
    ScriptedServer server;
};

TEST_F(RemoteWireTest, ClientHandshakesSendsItsUserAndEndsWithCloseAndShutdown) {
    const std::string tail = ":" + PortText() + "\\SCAN1";
    UseAddress(tail);
    Section(L"Network.Connection/001", (L"HNZXXX on " + Address(tail)).c_str());
    Section(L"Network.UserName/001", L"bob");
    Create();
    ASSERT_EQ(host->Send(KEL_DRV_SDRIVER), 0);
    // The connection packet's payload is 18 bytes: a length of 4 bytes and "SCAN1" with its zero
    // (6), then a length of 4 bytes and "bob" with its zero (4). The last literal spells out that
    // second item.
    const Bytes expected = Cat({Item(Cat({::Text(GREETING_CLIENT), {0}})),
                                Cat({Item(Le(24)), Item(Le(24)), Item(Le(PROTOCOL_VERSION))}),
                                Header(4 + 6 + 4 + 4, EPacketTypeConnection, MODE_RAW),
                                Item(Cat({::Text("SCAN1"), {0}})), Bytes{4, 0, 0, 0, 0x62, 0x6F, 0x62, 0}});
    EXPECT_EQ(Hex(server.Handshake(), 200), Hex(expected, 200));
    // Counting from here keeps the test independent of how many requests the start itself sends.
    const std::size_t nBeforeEnd = server.Requests().size();
    EXPECT_EQ(host->DestroyDriver(), 0);
    // Joining the server's thread makes the list final before it is read.
    server.Stop();
    const std::vector<Request> requests = server.Requests();
    ASSERT_EQ(requests.size(), nBeforeEnd + 2);
    const Request& close = requests[nBeforeEnd];
    EXPECT_EQ(close.dwType, EPacketTypeExec);
    EXPECT_EQ(Hex(close.cdb), Hex(Bytes{0, 0, 0, 11}));
    EXPECT_EQ(close.bDirection, DIRECTION_NONE);
    EXPECT_EQ(close.cbData, 0u);
    EXPECT_EQ(requests[nBeforeEnd + 1].dwType, EPacketTypeShutdown);
    EXPECT_EQ(server.Connections(), 1);
}

// A server that stops answering after the start: the end sends the close, waits as long as for a Shutdown's
// answer, gives the connection up (a late answer could pass for the next one) and returns.
TEST_F(RemoteWireTest, EndReturnsWhenTheServerAnswersNoMore) {
    UseAddress(":" + PortText() + "\\SCAN1");
    Create();
    ASSERT_EQ(host->Send(KEL_DRV_SDRIVER), 0);
    const std::size_t nBeforeEnd = server.Requests().size();
    server.silent = true;
    std::atomic<bool> bEnded{false};
    // The end runs on its own thread so that a hang becomes a failed check instead of a stuck
    // test: 300 waits of 100 ms allow it 30 seconds.
    std::thread ender([&] {
        host->DestroyDriver();
        bEnded = true;
    });
    for (int i = 0; i < 300 && !bEnded; ++i)
        Sleep(100);
    EXPECT_TRUE(bEnded) << "the end still waits for the server after 30 s";
    // A hung end is let go by the server's going away.
    server.Stop();
    // Joined only after the server has stopped; the other way round, an end that hangs on the
    // server would block here for good.
    ender.join();
    const std::vector<Request> requests = server.Requests();
    // One request more, not two: after the unanswered close no Shutdown follows.
    ASSERT_EQ(requests.size(), nBeforeEnd + 1);
    EXPECT_EQ(requests[nBeforeEnd].dwType, EPacketTypeExec);
    EXPECT_EQ(Hex(requests[nBeforeEnd].cdb), Hex(Bytes{0, 0, 0, 11}));
}

// Another computer's shared folders as the test prefix plays them (\\localhost\<share>; the prefix's root
// for them comes with the program's prefix); they go when the test ends.
class UncShares {
public:
    // Files go before folders, since RemoveDirectoryA takes only empty ones. A file written twice
    // is listed twice; its second delete merely fails.
    ~UncShares() {
        for (auto it = m_files.rbegin(); it != m_files.rend(); ++it)
            DeleteFileA(it->c_str());
        for (auto it = m_folders.rbegin(); it != m_folders.rend(); ++it)
            RemoveDirectoryA(it->c_str());
    }
    static bool Ready() { return GetFileAttributesA("\\\\localhost") != INVALID_FILE_ATTRIBUTES; }
    void Write(const std::string& share, const char* pszFile, const char* pszSection, const char* pszKey,
               const std::string& value) {
        const std::string folder = "\\\\localhost\\" + share;
        // Only a folder created here is noted for removal; one that was there before stays.
        if (CreateDirectoryA(folder.c_str(), nullptr)) m_folders.push_back(folder);
        const std::string file = folder + "\\" + pszFile;
        WritePrivateProfileStringA(pszSection, pszKey, value.c_str(), file.c_str());
        m_files.push_back(file);
    }

private:
    std::vector<std::string> m_folders, m_files;
};

// A share's kelshare.ini names the server's port; one beyond 16 bits is refused, as in an address given by
// number, instead of wrapping onto another port (here the scripted server's).
TEST_F(RemoteWireTest, SharePortBeyondSixteenBitsIsRefused) {
    ASSERT_TRUE(UncShares::Ready()) << "no root for \\\\localhost: wine-test.sh gives a test program's prefix one";
    UncShares shares;
    // The scanner's share only points to the other share's ini file, and that one holds the port.
    shares.Write("SCAN1", "kelnets.ini", "Settings", "KelNetINILoc", "\\\\localhost\\KELSHARE\\kelshare.ini");
    Section(L"Model", L"CORVO HN-Z700");
    Section(L"Connection", L"Network - \\\\localhost\\SCAN1");
    // With the server on port 5000, the first case writes 70536 less 5000 plus 5000, that is 65536
    // + 5000 = 70536, whose low 16 bits are 5000 again. Zero connections therefore shows that it
    // was refused and not wrapped. It comes first because the connection count adds up over both
    // cases.
    struct Case {
        std::uint32_t dwPort;
        std::int32_t lError;
        int iConnections;
    } cases[] = {{65536u + server.Port(), -4646, 0}, {server.Port(), 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dwPort);
        shares.Write("KELSHARE", "kelshare.ini", "Options", "Port Number", std::to_string(c.dwPort));
        Create();
        const KelResult r = host->Send(KEL_DRV_SDRIVER);
        EXPECT_EQ(r == 0 ? 0 : KelErrorNumber(r), c.lError) << zent::DescribeResult(r);
        EXPECT_TRUE(answerer.Seen().empty());
        Finish();
        EXPECT_EQ(server.Connections(), c.iConnections);
    }
}

TEST_F(RemoteWireTest, WrongGreetingFailsTheStart) {
    server.greeting = GREETING_REFUSED;
    UseAddress(":" + PortText() + "\\SCAN1");
    Create();
    const KelResult r = host->Send(KEL_DRV_SDRIVER);
    EXPECT_EQ(KelErrorNumber(r), NET_ERR_GREETING) << zent::DescribeResult(r);
    // The start's error arrives packed, not as a plain code, so the number has to be taken out
    // with KelErrorNumber.
    EXPECT_FALSE(KelIsPlainCode(r)) << zent::DescribeResult(r);
}

TEST_F(RemoteWireTest, UnusableAddressesConnectNowhere) {
    // One address has port zero, the other no port at all; both must fail before any connection is
    // tried, which the server's count confirms.
    for (const std::string& tail : {std::string(":0\\scan1"), std::string("\\scan1")}) {
        SCOPED_TRACE(tail);
        UseAddress(tail);
        Create();
        const KelResult r = host->Send(KEL_DRV_SDRIVER);
        EXPECT_EQ(KelErrorNumber(r), -4646) << zent::DescribeResult(r);
        EXPECT_TRUE(answerer.Seen().empty());
        Finish();
    }
    EXPECT_EQ(server.Connections(), 0);
}

TEST_F(RemoteWireTest, ShortReadDataFailsWithDataLength) {
    // Only 4-byte reads come back a byte short. Other lengths are left whole, so that the start
    // can succeed and the failure falls on the feeder query below.
    server.readLength = [](std::uint32_t n) { return n == 4 ? 3u : n; };
    UseAddress(":" + PortText() + "\\SCAN1");
    Create();
    ASSERT_EQ(host->Send(KEL_DRV_SDRIVER), 0);
    // Whether a sheet waits in the feeder is a 4-byte read of the remote scanner.
    std::int32_t lFeeder = 1;
    ASSERT_EQ(host->Send(KEL_TAG_SET_LONG, Word(1283), static_cast<KelWord>(lFeeder)), 0);
    const KelResult r = host->Send(KEL_DRV_STACK, 1);
    EXPECT_EQ(KelErrorNumber(r), NET_ERR_DATALENGTH) << zent::DescribeResult(r);
}

TEST_F(RemoteWireTest, DisabledNetworkingListsAndOpensNoRemoteScanner) {
    const std::string tail = ":" + PortText() + "\\SCAN1";
    UseAddress(tail);
    // A stored remote connection gives the list of choices something to leave out; without it the
    // loop below would prove little.
    Section(L"Network.Connection/001", (L"hnzxxx on " + Address(tail)).c_str());
    Section(L"Network.UserName/001", L"");
    answerer.QueueCancel();
    Create();
    std::int32_t lOn = 1;
    ASSERT_EQ(host->Send(KEL_TAG_SET_LONG, Word(kTagDisableNetworking), static_cast<KelWord>(lOn)), 0);
    for (const std::string& choice : Choices(1537))
        EXPECT_EQ(choice.find("Network - "), std::string::npos) << choice;
    EXPECT_EQ(KelErrorNumber(host->Send(KEL_DRV_SDRIVER)), -4651);
    EXPECT_EQ(server.Connections(), 0);
}

// A serving driver on one end of a loopback connection; the test plays its client on the other.
class ServingTest : public StartTest {
protected:
    void SetUp() override {
        StartTest::SetUp();
        ConnectLoopback(client, accepted);
        Create();
    }
    // A test that stops early can leave its client script running. It is joined before the base
    // class takes the driver down and before the sockets it uses are destroyed.
    void TearDown() override {
        if (serving) serving->Join();
        StartTest::TearDown();
    }
    KelResult SetWord(std::uint32_t wTag, KelWord value) {
        return host->Send(KEL_TAG_SET_LONG, Word(wTag), value);
    }
    KelResult Open(const char* pszConnection = "None") {
        // The driver serves on this end of the pair while the test keeps the other. The handle
        // must be set before the open is sent.
        EXPECT_EQ(SetWord(kTagSocketHandle, static_cast<KelWord>(accepted.Handle())), 0);
        host->Send(KEL_TAG_SET_ASCII, Word(kTagConnectionInfo), Ptr(pszConnection));
        return host->Send(KEL_DRV_NETWORK_OPEN);
    }
    // Runs the client's script beside the serving loop; the loop's result.
    KelResult Serve(const std::function<void()>& script) {
        EXPECT_EQ(Open(), 0);
        // KEL_DRV_NETWORK_RESPOND returns only when serving ends, so the client needs its own
        // thread. The script must send something that ends serving or leave that to the time-out.
        serving = std::make_unique<Peer>(script);
        const KelResult r = host->Send(KEL_DRV_NETWORK_RESPOND);
        EXPECT_EQ(serving->Join(), 0) << "the scripted client failed";
        serving.reset();
        return r;
    }
    std::int32_t Lock(std::uint32_t on) {
        Write(client, Cat({Header(8, EPacketTypeLockControl, 0), Item(Le(on))}));
        const Bytes reply = ReadBytes(client, 32);
        // The code follows the 24-byte header and the 4-byte item length, so it sits in bytes 28
        // to 31, lowest first.
        return static_cast<std::int32_t>(reply[28] | reply[29] << 8 | reply[30] << 16 | reply[31] << 24);
    }
    // The device lock count the log last gave.
    std::string LastLockCount() {
        // Leaving out the first letter lets the search match both locking and unlocking lines. The
        // count starts two characters after the equals sign, past the space; without such a line
        // the result is "none".
        std::string last = "none";
        for (const std::string& line : Log())
            if (line.find("ocking, new count = ") != std::string::npos)
                last = line.substr(line.rfind('=') + 2);
        return last;
    }

    WinsockSession winsock;
    CSDKWindowsSocket client, accepted;
    std::unique_ptr<Peer> serving;
};

// The same packed flag goes to WireSize and Serialize, so the size in the header matches the bytes
// that follow. The request carries no data, only the length it wants back.
Bytes ReadRequest(std::uint32_t cbData, std::uint32_t mode) {
    const std::uint8_t cdb[4] = {0, 0, 0, 3};
    CSocketPacketExec exec(cdb, 4, nullptr, cbData, DIRECTION_IN);
    exec.SetMode(mode);
    const bool bPacked = mode == MODE_PACKED;
    return Cat({Header(exec.WireSize(bPacked), EPacketTypeExec, mode), exec.Serialize(bPacked)});
}

TEST_F(ServingTest, AnswersReadsLocksSenseAndShutdown) {
    const KelResult r = Serve([&] {
        for (std::uint32_t mode : {MODE_RAW, MODE_PACKED}) {
            Write(client, ReadRequest(32768, mode));
            // The data packet takes 24 + 4 + 32768 bytes and the done packet 24 + 8. The data
            // header's size is 32772, or 0x8004, seen below as 04 80 00 00. Packed requests get
            // the same raw answer.
            const Bytes reply = ReadBytes(client, 24 + 4 + 32768 + 24 + 8);
            const Bytes expected =
                Cat({Bytes{4, 0, 0, 0, 0x04, 0x80, 0, 0}, Item(Le(0)), Item(Le(0)), Item(Bytes(32768, 0)),
                     Header(8, 0, 0), Bytes{4, 0, 0, 0, 1, 0, 0, 0}});
            EXPECT_EQ(reply, expected) << "mode " << mode << ": " << Hex(reply);
        }
        // Giving back a lock the peer does not hold is refused with -4629; the same call succeeds
        // once a lock has been taken.
        EXPECT_EQ(static_cast<std::uint32_t>(Lock(0)), 0xFFFFEDEBu);
        EXPECT_EQ(Lock(1), 0);
        EXPECT_EQ(Lock(0), 0);
        Write(client, Header(0, EPacketTypeGetSense, 0));
        EXPECT_EQ(Hex(ReadBytes(client, 28)), Hex(Cat({Header(4, 0, 0), Item({})})));
        Write(client, Header(0, EPacketTypeShutdown, 0));
        EXPECT_EQ(Hex(ReadBytes(client, 32)), Hex(Response(0)));
    });
    EXPECT_EQ(r, 0) << zent::DescribeResult(r);
    Finish();
    EXPECT_GE(FindLine("Exit Network Respond message.  Returning 0"), 0);
}

TEST_F(ServingTest, RequestsThatEndServing) {
    // A data packet where a request belongs ends serving; nothing is answered.
    const KelResult r = Serve([&] {
        Write(client, Cat({Header(8, EPacketTypeData, 0), Item(Le(0))}));
        Sleep(300);
        // A closed connection would also read as readable, so this shows both that no answer came
        // and that the socket is still open.
        EXPECT_FALSE(Readable(client, 0));
    });
    EXPECT_EQ(static_cast<std::uint32_t>(r), 0xFFFFEDDDu) << zent::DescribeResult(r);
}

TEST_F(ServingTest, SilenceEndsServingAfterItsTimeOut) {
    ASSERT_EQ(SetWord(kTagSocketTimeout, 3), 0);
    const auto start = std::chrono::steady_clock::now();
    // The client's script is empty but its socket stays open, so serving can end only by the
    // time-out and not by a disconnect. The lower bound leaves 0.1 s for timer tolerance.
    const KelResult r = Serve([] {});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(static_cast<std::uint32_t>(r), 0xFFFFEDD7u) << zent::DescribeResult(r);
    EXPECT_GE(seconds, 2.9);
}

// The callback receives nothing but its parameter, so its record and its answer are globals. The
// lock is needed because the client's thread changes the answer while the driver may be calling.
std::mutex g_yieldLock;
std::vector<KelWord> g_yieldParams;
std::int32_t g_yieldAnswer = 0;
std::int32_t KEL_CALLBACK RecordingYield(KelWord lParam) {
    std::lock_guard<std::mutex> guard(g_yieldLock);
    g_yieldParams.push_back(lParam);
    return g_yieldAnswer;
}

TEST_F(ServingTest, YieldHearsItsParameterAfterEachHeaderAndMayEndServing) {
    // On win64 the parameter is wider than the 32 bits a long tag holds.
    const KelWord lParam = sizeof(KelWord) == 8 ? static_cast<KelWord>(0x1234567890LL) : 0x12345678;
    g_yieldParams.clear();
    g_yieldAnswer = 0;
    ASSERT_EQ(SetWord(kTagYieldProc, reinterpret_cast<KelWord>(&RecordingYield)), 0);
    ASSERT_EQ(SetWord(kTagYieldParam, lParam), 0);
    const KelResult r = Serve([&] {
        Write(client, Header(0, EPacketTypeGetSense, 0));
        // Reading the whole answer makes sure that the first yield has already returned 0; the new
        // answer then meets the second request alone.
        ReadBytes(client, 28);
        {
            std::lock_guard<std::mutex> guard(g_yieldLock);
            g_yieldAnswer = -4526;
        }
        Write(client, Header(0, EPacketTypeGetSense, 0));
    });
    EXPECT_EQ(static_cast<std::uint32_t>(r), 0xFFFFEE52u) << zent::DescribeResult(r);
    // Two requests give two calls, each with the full parameter. The second request stays
    // unanswered, as -4526 ends serving right after its header.
    EXPECT_EQ(g_yieldParams, (std::vector<KelWord>{lParam, lParam}));
    EXPECT_FALSE(Readable(client, 0));
}

// A driver opened for a share's peer serves the share's scanner: a reselect takes the share's connection
// again, not the one this computer's settings name for its own use (here one that does not exist, so that
// taking it would fail the command).
TEST_F(ServingTest, ReselectKeepsTheSharesConnection) {
    Section(L"Connection", L"Parallel");
    // Opened here by hand because Serve opens "None", and the test needs a connection that differs
    // from the one in the settings.
    ASSERT_EQ(Open("USB"), 0);
    serving = std::make_unique<Peer>([&] {
        const std::uint8_t cdb[4] = {0, 0, 0, 12};
        CSocketPacketExec reselect(cdb, 4, nullptr, 0, DIRECTION_NONE);
        Write(client,
              Cat({Header(reselect.WireSize(false), EPacketTypeExec, MODE_RAW), reselect.Serialize(false)}));
        EXPECT_EQ(Hex(ReadBytes(client, 32)), Hex(Cat({Header(8, 0, 0), Item(Le(EXEC_DONE))})));
        Write(client, Header(0, EPacketTypeShutdown, 0));
        EXPECT_EQ(Hex(ReadBytes(client, 32)), Hex(Response(0)));
    });
    const KelResult r = host->Send(KEL_DRV_NETWORK_RESPOND);
    EXPECT_EQ(serving->Join(), 0) << "the scripted client failed";
    serving.reset();
    EXPECT_EQ(r, 0) << zent::DescribeResult(r);
    Finish();
    EXPECT_EQ(CountLines("no connection named"), 0);
}

TEST_F(ServingTest, OpenRefusesToConnectOnward) {
    EXPECT_EQ(static_cast<std::uint32_t>(Open("Network - 127.0.0.1:1\\X")), 0xFFFFEDDAu);
}

TEST_F(ServingTest, FuzzedRequestsEndCleanly) {
    // The fixed seed repeats the same requests on each run, so a failing round can be reproduced.
    std::mt19937 random(1640);
    const Bytes valid = ReadRequest(16, MODE_RAW);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // The first round uses the connection and driver from SetUp; each later one gets a fresh
        // pair of sockets and a new driver, so no state carries over.
        if (round) {
            client.Close();
            accepted.Close();
            ConnectLoopback(client, accepted);
            Finish();
            Create();
        }
        // A changed length can leave the driver waiting for bytes that never come; the one-second
        // limit keeps such a round short.
        ASSERT_EQ(SetWord(kTagSocketTimeout, 1), 0);
        Bytes request = valid;
        // One to four bytes are overwritten at random places. A place may be hit twice or get its
        // old value back, so a request can also stay valid.
        for (int flips = 1 + static_cast<int>(random() % 4); flips > 0; --flips)
            request[random() % request.size()] = static_cast<std::uint8_t>(random());
        const KelResult r = Serve([&] {
            // The lock is taken before the damaged request, so that each round has one to give
            // back however serving ends.
            EXPECT_EQ(Lock(1), 0);
            Write(client, request);
            Write(client, Header(0, EPacketTypeShutdown, 0));
        });
        // Several endings are allowed, because the outcome depends on which bytes changed: the
        // Shutdown is reached, receiving fails, the type is unknown or the time runs out.
        EXPECT_TRUE(r == 0 || r == KelResult(NET_ERR_RECV) || r == KelResult(NET_ERR_BADTYPE) ||
                    r == KelResult(NET_ERR_TIMEOUT))
            << zent::DescribeResult(r) << " for " << Hex(request);
        // The driver still answers, and the peer's lock was given back.
        EXPECT_EQ(Text(5748), "None");
        EXPECT_EQ(LastLockCount(), "0");
    }
}

} // namespace
