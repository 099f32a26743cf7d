// Remote-read throughput over loopback: raw stream, the bare exchange of a scan hook's read, the same as
// packets, one driver's reads through a serving driver of the module, and a scan remote and local.
#include <winsock2.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include "device/remote/sdknetdev.h"
#include "device/net/sdkwinsock.h"
#include "host/host_scan.h"
#include "host/settings_files.h"
#include "netserver.h"

using namespace netproto;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t READ_SIZE = 32768;
constexpr int EXCHANGES = 1000;
// Rounds of the three exchange figures, interleaved; each keeps its best, since a loaded machine only slows.
constexpr int ROUNDS = 3;
constexpr std::size_t STREAM_BYTES = 256u << 20;
constexpr std::size_t STREAM_CHUNK = 64u << 10;
constexpr std::uint32_t RESULT_SIZE = 16;  // the read result record after each read
constexpr std::uint32_t REQUEST_SIZE = 61; // an Exec of a 4-byte CDB that reads
constexpr std::uint32_t REPLY_SIZE = 24 + (4 + READ_SIZE) + 24 + 8;
constexpr std::uint32_t RESULT_REPLY_SIZE = 24 + (4 + RESULT_SIZE) + 24 + 8;
constexpr std::uint8_t READ_CDB[4] = {0, 0, 0, 3};
constexpr std::uint8_t RESULT_CDB[4] = {0, 0, 0, 9};
constexpr int SCAN_SHEETS = 3;
constexpr double GOAL = 0.7;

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

// A read and its result record, each one request out and one reply back.
double BareExchange() {
    CSDKWindowsSocket client, server;
    Pair(client, server);
    std::vector<std::uint8_t> request(REQUEST_SIZE, 1), reply(REPLY_SIZE, 2), result(RESULT_REPLY_SIZE, 3);
    return Seconds([&] {
        std::thread peer([&] {
            std::vector<std::uint8_t> in(REQUEST_SIZE);
            for (int i = 0; i < EXCHANGES; ++i) {
                server.RecvSpecificSize(in.data(), REQUEST_SIZE, 10);
                server.Send(reply.data(), REPLY_SIZE);
                server.RecvSpecificSize(in.data(), REQUEST_SIZE, 10);
                server.Send(result.data(), RESULT_REPLY_SIZE);
            }
        });
        std::vector<std::uint8_t> in(REPLY_SIZE);
        for (int i = 0; i < EXCHANGES; ++i) {
            client.Send(request.data(), REQUEST_SIZE);
            client.RecvSpecificSize(in.data(), REPLY_SIZE, 10);
            client.Send(request.data(), REQUEST_SIZE);
            client.RecvSpecificSize(in.data(), RESULT_REPLY_SIZE, 10);
        }
        peer.join();
    });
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

// Seconds for one batch of 1-bit sheets through KelMain on the connection; the bytes go to cbOut.
double ScanBatch(const std::wstring& connection, std::uint64_t& cbOut) {
    settingsfiles::AllCopies files;
    files.user.Write(L"hnzxxx", L"Model", L"CORVO HN-Z700");
    files.user.Write(L"hnzxxx", L"Connection", connection.c_str());
    hosttest::ScenarioFile scenario;
    scenario.Write("[Scanner]\nGeneration=net-bench-" + std::to_string(GetTickCount64()) +
                   "\n[Feeder]\nSheets=" + std::to_string(SCAN_SHEETS) + "\n");
    zent::Host host;
    if (!host.Load(OwnFolder()) || host.CreateDriver() < 0) throw -4433;
    if (host.Send(KEL_DRV_SDRIVER) < 0 || host.ChainToHost() < 0) throw -4432;
    hosttest::PageCollector sink;
    zent::ScanOptions options;
    options.iMaxPages = SCAN_SHEETS;
    zent::ScanResult result;
    const double seconds = Seconds([&] { result = zent::Scan(host, sink, options); });
    host.DestroyDriver();
    if (result.result < 0) throw KelErrorNumber(result.result);
    if (result.iPages != SCAN_SHEETS) throw static_cast<int>(KEL_ERR_NOPAGE);
    cbOut = result.cbBytes;
    return seconds;
}

} // namespace

int main() {
    try {
        WinsockSession winsock;
        const double stream = RawStream();
        double bare = 1e9, packets = 1e9, drivers = 1e9;
        for (int round = 0; round < ROUNDS; ++round) {
            bare = std::min(bare, BareExchange());
            packets = std::min(packets, Packets());
            drivers = std::min(drivers, DriverToDriver());
        }
        const double mb = 1024.0 * 1024.0;
        const double cbExchange = static_cast<double>(READ_SIZE) * EXCHANGES;
        std::printf("raw stream       %8.1f MB/s\n", STREAM_BYTES / mb / stream);
        std::printf("bare exchange    %8.1f reads/s  %8.1f MB/s\n", EXCHANGES / bare, cbExchange / mb / bare);
        std::printf("packets          %8.1f reads/s  %8.1f MB/s\n", EXCHANGES / packets,
                    cbExchange / mb / packets);
        std::printf("driver to driver %8.1f reads/s  %8.1f MB/s\n", EXCHANGES / drivers,
                    cbExchange / mb / drivers);
        const double ratio = bare / packets;
        std::printf("packets / bare   %8.2f (goal %.2f): %s\n", ratio, GOAL,
                    ratio >= GOAL ? "met" : "missed");
        const double driverRatio = bare / drivers;
        std::printf("drivers / bare   %8.2f (goal %.2f): %s\n", driverRatio, GOAL,
                    driverRatio >= GOAL ? "met" : "missed");

        zent::NetServer server(OwnFolder());
        server.AddShare("SCAN1", {"Virtual", 0});
        const std::string remote = "Network - 127.0.0.1:" + std::to_string(server.Start(0)) + "\\SCAN1";
        std::uint64_t cbLocal = 0, cbRemote = 0;
        const double local = ScanBatch(L"Virtual", cbLocal);
        const double overNet = ScanBatch(std::wstring(remote.begin(), remote.end()), cbRemote);
        server.Stop();
        std::printf("scan local       %8.1f sheets/s %8.1f MB/s  (%d 1-bit sheets)\n", SCAN_SHEETS / local,
                    cbLocal / mb / local, SCAN_SHEETS);
        std::printf("scan remote      %8.1f sheets/s %8.1f MB/s  (%.2f of local)\n", SCAN_SHEETS / overNet,
                    cbRemote / mb / overNet, local / overNet);
        return driverRatio >= GOAL ? 0 : 2;
    } catch (int code) {
        std::printf("failed: %d\n", code);
        return 1;
    }
}
