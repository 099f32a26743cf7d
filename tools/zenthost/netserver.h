// The network scanner server program's part: accepts remote clients on the loopback address and serves
// each from a driver instance of the module, on a thread of its own.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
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
inline constexpr int NET_SERVER_ERR_BUSY = -4507;  // a connection over the session limit, closed at once
// A peer has this long for its greeting, version and Connection packet, as a client waits for a server.
inline constexpr unsigned NET_SERVER_HANDSHAKE_MS = 30 * 1000;
inline constexpr std::size_t NET_SERVER_MAX_SESSIONS = 32;   // connections served at once
inline constexpr std::size_t NET_SERVER_KEPT_SESSIONS = 256; // ended sessions kept for Sessions()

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
    // Before Start: the handshake's time limit and the connections served at once.
    void SetHandshakeLimit(unsigned dwMilliseconds) { m_dwHandshakeMs = dwMilliseconds; }
    void SetSessionLimit(std::size_t nSessions) { m_nMaxSessions = nSessions; }
    // Called on the session's thread as each connection ends.
    void OnSessionEnd(std::function<void(const NetSession&)> report) { m_report = std::move(report); }

    // Loads the module once for the server's life and listens on 127.0.0.1 (port 0: one the system
    // picks); throws the socket code, or -4515 when the module cannot be loaded (LastError says why).
    std::uint16_t Start(std::uint16_t wPort);
    // Stops accepting, ends every connection (its socket is shut down) and waits for their threads.
    void Stop();
    std::uint16_t Port() const { return m_wPort; }
    const std::string& LastError() const { return m_lastError; }

    // The last NET_SERVER_KEPT_SESSIONS ended connections, oldest first.
    std::vector<NetSession> Sessions();
    // Waits up to dwMilliseconds for n connections in all to have ended; false on the time-out.
    bool WaitSessions(std::size_t n, unsigned dwMilliseconds);
    // Session threads not yet joined: running ones and ended ones the accept loop has not reaped yet.
    std::size_t Threads();

    // The port to listen on when none is given: kelshare.ini's "Port Number", else the default.
    static std::uint16_t ConfiguredPort();
    // The share's connection and time-out: given ones first, then its kelnets.ini; false when unknown.
    bool FindShare(const std::string& name, NetShare& out);

private:
    // One connection while it is served. Its socket is closed once, under the lock, by its own thread as it
    // ends or by Stop (which wakes a thread waiting on a silent peer), so that neither reaches a handle that
    // has since become someone else's.
    struct Live {
        std::uintptr_t hSocket;
        ULONGLONG ullDeadline = 0; // the handshake's end, 0 once it is done
        bool bShutDown = false;
        bool bClosed = false;
        bool bEnded = false;
        std::thread thread;
    };

    void AcceptLoop();
    void Serve(Live& live);
    void Ended(const NetSession& session);
    // Joins the ended sessions' threads; shuts down sockets whose handshake ran out of time. Lock held.
    void Reap(std::unique_lock<std::mutex>& lock);
    void ShutDown(Live& live);
    void CloseSocket(Live& live);

    std::wstring m_moduleFolder;
    HMODULE m_hModule = nullptr;
    std::string m_lastError;
    std::map<std::string, NetShare> m_shares; // upper-case names
    std::unique_ptr<WinsockSession> m_pWinsock;
    std::unique_ptr<CSDKWindowsSocket> m_pListener;
    std::uint16_t m_wPort = 0;
    unsigned m_dwHandshakeMs = NET_SERVER_HANDSHAKE_MS;
    std::size_t m_nMaxSessions = NET_SERVER_MAX_SESSIONS;
    std::function<void(const NetSession&)> m_report;
    std::atomic<bool> m_bStop{false};
    std::thread m_acceptThread;
    std::mutex m_lock;
    std::list<Live> m_live;
    std::deque<NetSession> m_sessions;
    std::size_t m_nEnded = 0;
};

// The code a client hears from a serving driver's 1641 result: an error id in the high half is dropped.
std::int32_t OpenResultCode(KelResult result);

} // namespace zent
