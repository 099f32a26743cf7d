// The network scanner server program's part: accepts remote clients on the loopback address and serves
// each from a driver instance of the module, on a thread of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/kelapi.h"

class CSDKWindowsSocket;
class WinsockSession;

namespace zent {

inline constexpr std::uint16_t NET_SERVER_DEFAULT_PORT = 57262;
inline constexpr int NET_SERVER_ERR_SHARE = -4646; // unknown or refused share name

struct NetShare {
    std::string connection;    // the local device name the serving driver opens
    std::int32_t lTimeout = 0; // seconds of silence before serving ends; 0 waits for ever
};

// How one connection went, for the operator's log and for tests.
struct NetSession {
    int iHandshake = 0; // the handshake's code
    std::string share;
    std::string user;
    std::int32_t lOpen = 0; // the code answered to the client
    KelResult respond = 0;  // 1640's result, when serving ran
    bool bServed = false;
};

class NetServer {
public:
    explicit NetServer(std::wstring moduleFolder);
    ~NetServer();
    NetServer(const NetServer&) = delete;
    NetServer& operator=(const NetServer&) = delete;

    // Shares given here win over the setup folder's kelnets.ini files.
    void AddShare(const std::string& name, NetShare share);
    // Listens on 127.0.0.1 (port 0: one the system picks); throws the socket code when it cannot.
    std::uint16_t Start(std::uint16_t wPort);
    // Stops accepting and waits for every connection to end.
    void Stop();
    std::uint16_t Port() const { return m_wPort; }

    std::vector<NetSession> Sessions();
    // Waits up to dwMilliseconds for n connections to have ended; false on the time-out.
    bool WaitSessions(std::size_t n, unsigned dwMilliseconds);

    // The port to listen on when none is given: kelshare.ini's "Port Number", else the default.
    static std::uint16_t ConfiguredPort();
    // The share's connection and time-out: given ones first, then its kelnets.ini; false when unknown.
    bool FindShare(const std::string& name, NetShare& out);

private:
    void AcceptLoop();
    void Serve(std::uintptr_t hSocket);

    std::wstring m_moduleFolder;
    std::map<std::string, NetShare> m_shares; // upper-case names
    std::unique_ptr<WinsockSession> m_pWinsock;
    std::unique_ptr<CSDKWindowsSocket> m_pListener;
    std::uint16_t m_wPort = 0;
    std::atomic<bool> m_bStop{false};
    std::thread m_acceptThread;
    std::mutex m_lock;
    std::vector<std::thread> m_threads;
    std::vector<NetSession> m_sessions;
};

// The code a client hears from a serving driver's 1641 result: an error id in the high half is dropped.
std::int32_t OpenResultCode(KelResult result);

} // namespace zent
