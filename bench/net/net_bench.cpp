// Remote-read throughput over loopback: raw stream, bare exchange and packets.
#include <winsock2.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include "device/net/sdknetdev.h"
#include "device/net/sdkwinsock.h"
#include "tags/tagids.h"

using namespace netproto;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t READ_SIZE = 32768;
constexpr int EXCHANGES = 3000;
constexpr std::size_t STREAM_BYTES = 256u << 20;
constexpr std::size_t STREAM_CHUNK = 64u << 10;
constexpr std::uint32_t REQUEST_SIZE = 61;
constexpr std::uint32_t REPLY_SIZE = 24 + (4 + READ_SIZE) + 24 + 8;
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

double BareExchange() {
    CSDKWindowsSocket client, server;
    Pair(client, server);
    std::vector<std::uint8_t> request(REQUEST_SIZE, 1), reply(REPLY_SIZE, 2);
    return Seconds([&] {
        std::thread peer([&] {
            std::vector<std::uint8_t> in(REQUEST_SIZE);
            for (int i = 0; i < EXCHANGES; ++i) {
                server.RecvSpecificSize(in.data(), REQUEST_SIZE, 10);
                server.Send(reply.data(), REPLY_SIZE);
            }
        });
        std::vector<std::uint8_t> in(REPLY_SIZE);
        for (int i = 0; i < EXCHANGES; ++i) {
            client.Send(request.data(), REQUEST_SIZE);
            client.RecvSpecificSize(in.data(), REPLY_SIZE, 10);
        }
        peer.join();
    });
}

double Packets() {
    CSDKWindowsSocket client, server;
    Pair(client, server);
    const std::uint8_t cdb[4] = {0, 0, 0, 3};
    std::vector<std::uint8_t> image(READ_SIZE, 0x77);
    return Seconds([&] {
        std::thread peer([&] {
            for (int i = 0; i < EXCHANGES; ++i) {
                CSocketPacketExec exec;
                server.RecvPacket(exec, 10);
                server.SendDataPacket(image.data(), exec.DataLength(), EPacketTypeData, MODE_RAW);
                CSocketPacketExecResult done(EXEC_DONE);
                server.SendPacket(&done, EPacketTypeData, MODE_RAW);
            }
        });
        for (int i = 0; i < EXCHANGES; ++i) {
            CSocketPacketExec read(cdb, 4, nullptr, READ_SIZE, DIRECTION_IN);
            client.SendPacket(&read, EPacketTypeExec, MODE_RAW);
            CSocketPacketData data;
            CSocketPacketExecResult result;
            client.RecvPacket(data, 10);
            client.RecvPacket(result, 10);
        }
        peer.join();
    });
}

// The transport of one driver, with its settings given here; as the serving end its local scanner is the
// "None" device, which answers reads with zeros.
class BenchNetDev : public SDKNetworkDevC {
public:
    bool AcceptStiDevice(const void*) override { return false; }
    void Load(std::uint32_t) override {}
    void Open(const char* pszName) override {
        if (_strnicmp(pszName, NET_DEVICE_PREFIX, NET_DEVICE_PREFIX_LENGTH) == 0)
            SDKNetworkDevC::Open(pszName);
    }
    void ExecuteCdb(const std::uint8_t* pCdb, std::uint32_t cbCdb, void* pData, std::uint32_t cbData,
                    std::uint32_t dwDirection) override {
        if (IsNetworkConnected())
            SDKNetworkDevC::ExecuteCdb(pCdb, cbCdb, pData, cbData, dwDirection);
        else if (dwDirection == DIRECTION_IN)
            std::memset(pData, 0, cbData);
    }
    std::map<std::uint32_t, std::int32_t> longs;
    std::map<std::uint32_t, std::string> texts;

protected:
    std::int32_t NetSettingLong(std::uint32_t wTagId, std::int32_t lAbsent) override {
        auto it = longs.find(wTagId);
        return it == longs.end() ? lAbsent : it->second;
    }
    std::string NetSettingText(std::uint32_t wTagId) override { return texts[wTagId]; }
};

// A client driver's reads through a serving driver, as the scan hooks send them.
double DriverToDriver() {
    CSDKWindowsSocket listener;
    listener.Listen(0, htonl(INADDR_LOOPBACK));
    const std::string name = "Network - 127.0.0.1:" + std::to_string(listener.LocalPort()) + "\\SCAN1";
    std::thread serverThread([&] {
        CSDKWindowsSocket accepted;
        accepted.Attach(listener.Accept());
        accepted.DoServerHandshake();
        CSocketPacketConnection connection;
        accepted.RecvPacket(connection, 10);
        BenchNetDev server;
        server.texts[KEL_TAG_NETWORK_CONNECTION_INFO] = "None";
        server.longs[KEL_TAG_NETWORK_SOCKET_HANDLE] = static_cast<std::int32_t>(accepted.Handle());
        server.KeepWord(KEL_TAG_NETWORK_SOCKET_HANDLE, static_cast<KelWord>(accepted.Handle()));
        CSocketPacketResponse answer(server.NetworkOpen());
        accepted.SendPacket(&answer, EPacketTypeData, MODE_RAW);
        server.NetworkRespond();
    });
    BenchNetDev client;
    client.Open(name.c_str());
    const std::uint8_t cdb[10] = {0x28, 0, 3, 0, 0, 0, 0, 0x80, 0, 0};
    std::vector<std::uint8_t> page(READ_SIZE);
    const double seconds = Seconds([&] {
        for (int i = 0; i < EXCHANGES; ++i)
            client.ExecuteCdb(cdb, sizeof cdb, page.data(), READ_SIZE, DIRECTION_IN);
    });
    client.Close();
    serverThread.join();
    return seconds;
}

} // namespace

int main() {
    try {
        WinsockSession winsock;
        const double stream = RawStream();
        const double bare = BareExchange();
        const double packets = Packets();
        const double drivers = DriverToDriver();
        const double mb = 1024.0 * 1024.0;
        std::printf("raw stream      %8.1f MB/s\n", STREAM_BYTES / mb / stream);
        std::printf("bare exchange   %8.1f reads/s  %8.1f MB/s\n", EXCHANGES / bare,
                    EXCHANGES * READ_SIZE / mb / bare);
        std::printf("packets         %8.1f reads/s  %8.1f MB/s\n", EXCHANGES / packets,
                    EXCHANGES * READ_SIZE / mb / packets);
        std::printf("driver to driver%8.1f reads/s  %8.1f MB/s\n", EXCHANGES / drivers,
                    EXCHANGES * READ_SIZE / mb / drivers);
        const double ratio = bare / packets;
        std::printf("packets / bare  %8.2f (goal %.2f): %s\n", ratio, GOAL, ratio >= GOAL ? "met" : "missed");
        const double driverRatio = bare / drivers;
        std::printf("drivers / bare  %8.2f (goal %.2f): %s\n", driverRatio, GOAL,
                    driverRatio >= GOAL ? "met" : "missed");
        return 0;
    } catch (int code) {
        std::printf("failed: %d\n", code);
        return 1;
    }
}
