// Remote-read throughput over loopback: raw stream, a plain Winsock exchange of a scan hook's read's bytes,
// the same as packets, one driver's reads through a serving driver of the module, and batches remote and
// local beside the same sequence of plain exchanges.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include "device/remote/sdknetdev.h"
#include "device/net/sdkwinsock.h"
#include "engine/vscan_engine.h"
#include "host/host_scan.h"
#include "host/settings_files.h"
#include "netserver.h"

using namespace netproto;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t READ_SIZE = 32768;
constexpr int EXCHANGES = 1000;
// Rounds of the three exchange figures, interleaved (each keeps its best, since a loaded machine only
// slows), and of the batches (each figure the median).
constexpr int ROUNDS = 3;
constexpr std::size_t STREAM_BYTES = 256u << 20;
constexpr std::size_t STREAM_CHUNK = 64u << 10;
constexpr std::uint32_t RESULT_SIZE = 16;  // the read result record after each read
constexpr std::uint32_t REQUEST_SIZE = 61; // an Exec of a 4-byte CDB that reads
constexpr std::uint32_t REPLY_SIZE = 24 + (4 + READ_SIZE) + 24 + 8;
constexpr std::uint32_t RESULT_REPLY_SIZE = 24 + (4 + RESULT_SIZE) + 24 + 8;
constexpr std::uint8_t READ_CDB[4] = {0, 0, 0, 3};
constexpr std::uint8_t RESULT_CDB[4] = {0, 0, 0, 9};
constexpr int SCAN_SHEETS = 20;
constexpr double GOAL = 0.9;
constexpr std::uint16_t TAG_SAMPLES = 277, TAG_BITS = 258, TAG_COMPRESSION = 259, TAG_SCAN_TYPE = 1300,
                        TAG_SCAN_AHEAD = 1293, TAG_PAGE_SIZE = 1294;
constexpr std::int32_t SCAN_FEEDER = 3;
constexpr const char* PAGE_SIZE = "A4 - 210 x 297 mm";

void Pair(CSDKWindowsSocket& client, CSDKWindowsSocket& server) {
    CSDKWindowsSocket listener;
    listener.Listen(0, htonl(INADDR_LOOPBACK));
    client.Connect(htonl(INADDR_LOOPBACK), listener.LocalPort());
    server.Attach(listener.Accept());
}

double Seconds(const std::function<void()>& f) {
    const auto start = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double RawStream() {
    CSDKWindowsSocket client, server;
    Pair(client, server);
    std::vector<std::uint8_t> chunk(STREAM_CHUNK, 0x5A);
    return Seconds([&] {
        std::thread sender([&] {
            for (std::size_t sent = 0; sent < STREAM_BYTES; sent += STREAM_CHUNK)
                client.Send(chunk.data(), STREAM_CHUNK);
        });
        std::vector<std::uint8_t> in(STREAM_CHUNK);
        for (std::size_t got = 0; got < STREAM_BYTES;)
            got += server.Recv(in.data(), STREAM_CHUNK, 10);
        sender.join();
    });
}

// Plain Winsock, as a reference that owes nothing to the project's socket class: a connected pair on
// loopback with TCP_NODELAY on both ends, and whole sends and receives of a given size.
struct PlainPair {
    SOCKET client = INVALID_SOCKET, server = INVALID_SOCKET;
    PlainPair() {
        SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int cb = sizeof address;
        if (listener == INVALID_SOCKET || bind(listener, reinterpret_cast<sockaddr*>(&address), cb) != 0 ||
            listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &cb) != 0)
            throw -1;
        client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw -1;
        server = accept(listener, nullptr, nullptr);
        closesocket(listener);
        if (server == INVALID_SOCKET) throw -1;
        for (SOCKET s : {client, server}) {
            BOOL bOn = TRUE;
            setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&bOn), sizeof bOn);
        }
    }
    ~PlainPair() {
        closesocket(client);
        closesocket(server);
    }
    PlainPair(const PlainPair&) = delete;
    PlainPair& operator=(const PlainPair&) = delete;
};

void PlainSend(SOCKET s, const std::uint8_t* p, std::size_t cb) {
    while (cb > 0) {
        const int r = send(s, reinterpret_cast<const char*>(p), static_cast<int>(std::min<std::size_t>(cb, 1u << 30)), 0);
        if (r <= 0) throw -2;
        p += r;
        cb -= static_cast<std::size_t>(r);
    }
}

void PlainRecv(SOCKET s, std::uint8_t* p, std::size_t cb) {
    while (cb > 0) {
        const int r = recv(s, reinterpret_cast<char*>(p), static_cast<int>(std::min<std::size_t>(cb, 1u << 30)), 0);
        if (r <= 0) throw -3;
        p += r;
        cb -= static_cast<std::size_t>(r);
    }
}

// One direction's bytes of a lockstep conversation: the client's request or the server's reply.
struct Leg {
    bool bToServer;
    std::size_t cb;
};

// The legs as plain exchanges: the client sends and receives each leg's bytes whole, its peer the reverse.
double PlainExchanges(const std::vector<Leg>& legs) {
    PlainPair pair;
    std::size_t cbMost = 1;
    for (const Leg& leg : legs)
        cbMost = std::max(cbMost, leg.cb);
    std::vector<std::uint8_t> out(cbMost, 0x5A), in(cbMost);
    return Seconds([&] {
        std::thread peer([&] {
            std::vector<std::uint8_t> peerIn(cbMost);
            for (const Leg& leg : legs) {
                if (leg.bToServer)
                    PlainRecv(pair.server, peerIn.data(), leg.cb);
                else
                    PlainSend(pair.server, out.data(), leg.cb);
            }
        });
        for (const Leg& leg : legs) {
            if (leg.bToServer)
                PlainSend(pair.client, out.data(), leg.cb);
            else
                PlainRecv(pair.client, in.data(), leg.cb);
        }
        peer.join();
    });
}

// A read and its result record, each one request out and one reply back.
std::vector<Leg> ReadLegs() {
    std::vector<Leg> legs;
    for (int i = 0; i < EXCHANGES; ++i) {
        legs.push_back({true, REQUEST_SIZE});
        legs.push_back({false, REPLY_SIZE});
        legs.push_back({true, REQUEST_SIZE});
        legs.push_back({false, RESULT_REPLY_SIZE});
    }
    return legs;
}

double Packets() {
    CSDKWindowsSocket client, server;
    Pair(client, server);
    std::vector<std::uint8_t> image(READ_SIZE, 0x77);
    return Seconds([&] {
        std::thread peer([&] {
            for (int i = 0; i < 2 * EXCHANGES; ++i) {
                CSocketPacketExec exec;
                server.RecvPacket(exec, 10);
                server.SendDataPacket(image.data(), exec.DataLength(), EPacketTypeData, MODE_RAW);
                CSocketPacketExecResult done(EXEC_DONE);
                server.SendPacket(&done, EPacketTypeData, MODE_RAW);
            }
        });
        for (int i = 0; i < EXCHANGES; ++i) {
            for (std::uint32_t cb : {READ_SIZE, RESULT_SIZE}) {
                CSocketPacketExec read(cb == READ_SIZE ? READ_CDB : RESULT_CDB, 4, nullptr, cb, DIRECTION_IN);
                client.SendPacket(&read, EPacketTypeExec, MODE_RAW);
                CSocketPacketData data;
                CSocketPacketExecResult result;
                client.RecvPacket(data, 10);
                client.RecvPacket(result, 10);
            }
        }
        peer.join();
    });
}

// The network transport of a client driver; its settings are all absent.
class BenchNetDev : public SDKNetworkDevC {
public:
    bool AcceptStiDevice(const void*) override { return false; }
    void Load(std::uint32_t) override {}

protected:
    std::int32_t NetSettingLong(std::uint32_t, std::int32_t lAbsent) override { return lAbsent; }
    std::string NetSettingText(std::uint32_t) override { return {}; }
};

std::wstring OwnFolder() {
    wchar_t szPath[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, szPath, MAX_PATH);
    std::wstring path(szPath, n);
    return path.substr(0, path.find_last_of(L"\\/"));
}

// A client transport's reads, as the scan hooks send them, through a serving driver of the module whose
// scanner is "None" (reads answered with zeros by its command translator).
double DriverToDriver() {
    zent::NetServer server(OwnFolder());
    server.AddShare("SCAN1", {"None", 0});
    const std::string name = "Network - 127.0.0.1:" + std::to_string(server.Start(0)) + "\\SCAN1";
    BenchNetDev client;
    client.Open(name.c_str());
    std::vector<std::uint8_t> page(READ_SIZE), result(RESULT_SIZE);
    const double seconds = Seconds([&] {
        for (int i = 0; i < EXCHANGES; ++i) {
            client.ExecuteCdb(READ_CDB, 4, page.data(), READ_SIZE, DIRECTION_IN);
            client.ExecuteCdb(RESULT_CDB, 4, result.data(), RESULT_SIZE, DIRECTION_IN);
        }
    });
    client.Close();
    server.Stop();
    return seconds;
}

// Passes a client's connection on to a server and notes the conversation's legs: the bytes of each
// direction between two turns of the other. Both sides wait for each other's answer, so a leg ends where
// the other direction's bytes begin.
class Relay {
public:
    explicit Relay(std::uint16_t wServerPort) : m_wServerPort(wServerPort) {
        m_listener.Listen(0, htonl(INADDR_LOOPBACK));
        m_accept = std::thread([this] { Run(); });
    }
    ~Relay() {
        m_listener.Close();
        if (m_accept.joinable()) m_accept.join();
    }
    std::uint16_t Port() const { return m_listener.LocalPort(); }
    std::size_t Mark() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_legs.size();
    }
    std::vector<Leg> Legs(std::size_t from, std::size_t to) {
        std::lock_guard<std::mutex> guard(m_lock);
        return std::vector<Leg>(m_legs.begin() + static_cast<std::ptrdiff_t>(from),
                                m_legs.begin() + static_cast<std::ptrdiff_t>(to));
    }

private:
    void Note(bool bToServer, std::size_t cb) {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_legs.empty() && m_legs.back().bToServer == bToServer)
            m_legs.back().cb += cb;
        else
            m_legs.push_back({bToServer, cb});
    }
    void Pass(SOCKET from, SOCKET to, bool bToServer) {
        std::vector<char> buffer(1 << 16);
        for (;;) {
            const int r = recv(from, buffer.data(), static_cast<int>(buffer.size()), 0);
            if (r <= 0) break;
            // Noted before it is passed on: the answer to it cannot come before.
            Note(bToServer, static_cast<std::size_t>(r));
            if (send(to, buffer.data(), r, 0) != r) break;
        }
        shutdown(to, SD_SEND);
    }
    void Run() {
        std::vector<std::thread> passes;
        std::vector<SOCKET> sockets;
        for (;;) {
            SOCKET client;
            try {
                client = static_cast<SOCKET>(m_listener.Accept());
            } catch (int) {
                break;
            }
            SOCKET server = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
            sockaddr_in address = {};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(m_wServerPort);
            if (server == INVALID_SOCKET ||
                connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                closesocket(server);
                closesocket(client);
                continue;
            }
            for (SOCKET s : {client, server}) {
                BOOL bOn = TRUE;
                setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&bOn), sizeof bOn);
            }
            sockets.push_back(client);
            sockets.push_back(server);
            passes.emplace_back([this, client, server] { Pass(client, server, true); });
            passes.emplace_back([this, client, server] { Pass(server, client, false); });
        }
        for (std::thread& t : passes)
            t.join();
        for (SOCKET s : sockets)
            closesocket(s);
    }

    CSDKWindowsSocket m_listener;
    std::uint16_t m_wServerPort;
    std::thread m_accept;
    std::mutex m_lock;
    std::vector<Leg> m_legs;
};

// Counts a batch's bytes.
class CountingSink final : public zent::ScanSink {
public:
    void PageBegin(int, const zent::PageTags&) override {}
    void PageData(const std::uint8_t*, std::size_t) override {}
    void PageEnd(bool) override {}
};

struct Kind {
    const char* pszName;
    std::int32_t lBits, lSamples, lCompression;
};

// Seconds for one batch of sheets through KelMain on the connection; the bytes go to cbOut. pRelay: the
// conversation's legs during the batch go to pLegs.
double ScanBatch(enginetest::VirtualScanner& engine, const std::wstring& connection, const Kind& k,
                 std::uint64_t& cbOut, Relay* pRelay = nullptr, std::vector<Leg>* pLegs = nullptr) {
    static int iGeneration = 0;
    settingsfiles::AllCopies files;
    files.user.Write(L"hnzxxx", L"Model", L"CORVO HN-Z700");
    files.user.Write(L"hnzxxx", L"Connection", connection.c_str());
    // Paper put in before the scan, in memory: a scenario file would be read again in the scan's start. The
    // stand-in's journal is off: no engine keeps a line of text per read.
    if (engine.Configure("[Scanner]\nGeneration=net-bench-" + std::to_string(++iGeneration) +
                         "\nJournalling=0\n[Feeder]\nOneImage=1\nSheets=" + std::to_string(SCAN_SHEETS) +
                         "\n") != 0)
        throw -4434;
    zent::Host host;
    if (!host.Load(OwnFolder()) || host.CreateDriver() < 0) throw -4433;
    if (host.Send(KEL_DRV_SDRIVER) < 0 || host.ChainToHost() < 0) throw -4432;
    host.Send(KEL_TAG_SET_LONG, KelTagParam(TAG_SCAN_TYPE), SCAN_FEEDER);
    host.Send(KEL_TAG_SET_LONG, KelTagParam(TAG_SCAN_AHEAD), 1);
    host.Send(KEL_TAG_SET_ASCII, KelTagParam(TAG_PAGE_SIZE), reinterpret_cast<KelWord>(PAGE_SIZE));
    host.Send(KEL_TAG_SET_LONG, KelTagParam(TAG_SAMPLES), k.lSamples);
    host.Send(KEL_TAG_SET_LONG, KelTagParam(TAG_BITS), k.lBits);
    if (k.lCompression) host.Send(KEL_TAG_SET_LONG, KelTagParam(TAG_COMPRESSION), k.lCompression);
    CountingSink sink;
    zent::ScanOptions options;
    options.iMaxPages = SCAN_SHEETS;
    zent::ScanResult result;
    const std::size_t from = pRelay ? pRelay->Mark() : 0;
    const double seconds = Seconds([&] { result = zent::Scan(host, sink, options); });
    if (pRelay && pLegs) *pLegs = pRelay->Legs(from, pRelay->Mark());
    host.DestroyDriver();
    if (result.result < 0) throw KelErrorNumber(result.result);
    if (result.iPages != SCAN_SHEETS) throw static_cast<int>(KEL_ERR_NOPAGE);
    cbOut = result.cbBytes;
    return seconds;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

} // namespace

int main() {
    try {
        WinsockSession winsock;
        // Held for the whole run, so that the virtual scanner's one image of each kind is made once, in the
        // untimed batch through the relay, and every timed batch, local or remote, reads it as it is.
        enginetest::VirtualScanner engine;
        if (!engine.Loaded()) throw -4435;
        const double stream = RawStream();
        double bare = 1e9, packets = 1e9, drivers = 1e9;
        const std::vector<Leg> readLegs = ReadLegs();
        for (int round = 0; round < ROUNDS; ++round) {
            bare = std::min(bare, PlainExchanges(readLegs));
            packets = std::min(packets, Packets());
            drivers = std::min(drivers, DriverToDriver());
        }
        const double mb = 1024.0 * 1024.0;
        const double cbExchange = static_cast<double>(READ_SIZE) * EXCHANGES;
        std::printf("raw stream       %8.1f MB/s\n", STREAM_BYTES / mb / stream);
        std::printf("plain exchange   %8.1f reads/s  %8.1f MB/s\n", EXCHANGES / bare, cbExchange / mb / bare);
        std::printf("packets          %8.1f reads/s  %8.1f MB/s\n", EXCHANGES / packets,
                    cbExchange / mb / packets);
        std::printf("driver to driver %8.1f reads/s  %8.1f MB/s\n", EXCHANGES / drivers,
                    cbExchange / mb / drivers);
        std::printf("packets / plain  %8.2f\n", bare / packets);
        const double driverRatio = bare / drivers;
        std::printf("drivers / plain  %8.2f (goal %.2f): %s\n", driverRatio, GOAL,
                    driverRatio >= GOAL ? "met" : "missed");
        bool bMet = driverRatio >= GOAL;

        zent::NetServer server(OwnFolder());
        server.AddShare("SCAN1", {"Virtual", 0});
        const std::uint16_t wPort = server.Start(0);
        const std::string remote = "Network - 127.0.0.1:" + std::to_string(wPort) + "\\SCAN1";
        const Kind kinds[] = {{"1-bit", 1, 1, 0}, {"JPEG", 8, 3, 6}};
        for (const Kind& k : kinds) {
            std::uint64_t cbLocal = 0, cbRemote = 0, cbRelayed = 0;
            // The batch through the relay first, untimed, for its conversation.
            std::vector<Leg> legs;
            {
                Relay relay(wPort);
                const std::string relayed = "Network - 127.0.0.1:" + std::to_string(relay.Port()) + "\\SCAN1";
                ScanBatch(engine, Wide(relayed), k, cbRelayed, &relay, &legs);
            }
            // Rounds of the three, interleaved; each figure is its median, since one batch takes a fifth of
            // a second and a loaded machine moves that by a few milliseconds.
            std::vector<double> locals, remotes, plains;
            for (int round = 0; round < ROUNDS; ++round) {
                locals.push_back(ScanBatch(engine, L"Virtual", k, cbLocal));
                remotes.push_back(ScanBatch(engine, Wide(remote), k, cbRemote));
                plains.push_back(PlainExchanges(legs));
            }
            const double local = Median(locals), overNet = Median(remotes), plain = Median(plains);
            std::printf("%-5s scan local  %8.1f sheets/s %8.1f MB/s  (%d sheets)\n", k.pszName,
                        SCAN_SHEETS / local, cbLocal / mb / local, SCAN_SHEETS);
            std::printf("%-5s scan remote %8.1f sheets/s %8.1f MB/s  (%.3f of local)\n", k.pszName,
                        SCAN_SHEETS / overNet, cbRemote / mb / overNet, local / overNet);
            const double plainRatio = plain / overNet;
            std::printf("%-5s the batch's %zu legs as plain exchanges %.3f s; remote / plain %.2f (goal %.2f): %s\n",
                        k.pszName, legs.size(), plain, plainRatio, GOAL, plainRatio >= GOAL ? "met" : "missed");
            bMet = bMet && plainRatio >= GOAL;
        }
        server.Stop();
        return bMet ? 0 : 2;
    } catch (int code) {
        std::printf("failed: %d\n", code);
        return 1;
    }
}
