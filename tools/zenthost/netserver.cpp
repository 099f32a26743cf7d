/*
 * Runs a loopback server that gives each accepted connection a driver instance and a thread of its
 * own. Start loads the module, opens the listener and launches the accept loop, which alternates
 * between reaping finished sessions and polling for a new connection. A session thread shakes
 * hands, reads the client's share and user, resolves the share and lets the driver work on the
 * same socket. Live sessions, the log of ended ones and their counter are shared under one mutex.
 * Stop ends the accept loop before the sessions, so that no new session can appear while the old
 * ones are wound up.
 */
#include <winsock2.h>

#include "netserver.h"

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstdio>
#include <iterator>

#include "device/net/config/netconfig.h"
#include "device/net/netproto.h"
#include "device/net/sdkwinsock.h"
#include "words.h"
#include "zenthost.h"

namespace zent {

namespace {

constexpr std::uint32_t TAG_SOCKET_HANDLE = 5790;
constexpr std::uint32_t TAG_SOCKET_TIMEOUT = 5791;
constexpr std::uint32_t TAG_CONNECTION_INFO = 5748;
constexpr long ACCEPT_POLL_US = 50 * 1000;
constexpr ULONGLONG STOP_GRACE_MS = 1000;

// The cast to unsigned char matters: toupper is undefined for the negative values a plain char can
// hold.
std::string Upper(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string SetupFolder() {
    netconfig::NetworkSetup setup(netconfig::WindowsAnswersOf(true, false));
    char szFolder[netconfig::PATH_BUFFER] = {};
    setup.GetNetworkSetupFolder(szFolder);
    return szFolder;
}

} // namespace

// A high half other than 0 or 0xFFFF is the code itself, sign-extended; otherwise the low half is,
// with its upper bits set. 0xEDDA0001 and 0xFFFFEDDA both give -4646. A nonzero result never turns
// into 0, so a failed open can't look like success.
std::int32_t OpenResultCode(KelResult result) {
    if (result == 0) return 0;
    const std::uint32_t dwResult = static_cast<std::uint32_t>(result);
    const std::uint32_t wHigh = dwResult >> 16;
    if (wHigh != 0 && wHigh != 0xFFFF) return static_cast<std::int16_t>(wHigh);
    return static_cast<std::int32_t>(0xFFFF0000u | (dwResult & 0xFFFF));
}

NetServer::NetServer(std::wstring moduleFolder) : m_moduleFolder(std::move(moduleFolder)) {}

NetServer::~NetServer() {
    Stop();
    // Session threads run driver code, so the module is released only after Stop has joined them.
    if (m_hModule) FreeLibrary(m_hModule);
}

void NetServer::AddShare(const std::string& name, NetShare share) {
    // The upper-case key makes lookups ignore case, and a second share of the same name replaces
    // the first. Session threads read this map without the lock, so shares are added before Start.
    m_shares[Upper(name)] = std::move(share);
}

std::uint16_t NetServer::ConfiguredPort() {
    const std::string file = SetupFolder() + "\\" + netconfig::SHARED_SCANNERS_FILE;
    const UINT uPort =
        GetPrivateProfileIntA(netconfig::SECTION_OPTIONS, netconfig::KEY_PORT_NUMBER, 0, file.c_str());
    // A missing file or key reads as 0. That and a value over 65535, such as 70000, fall back to
    // the default port.
    return uPort > 0 && uPort <= 0xFFFF ? static_cast<std::uint16_t>(uPort) : NET_SERVER_DEFAULT_PORT;
}

bool NetServer::FindShare(const std::string& name, NetShare& out) {
    // The name becomes a folder in the path built below, so a rejected one ends here, before any
    // file is read. The out parameter is written only when the result is true.
    if (!netconfig::IsValidShareName(name.c_str())) return false;
    auto it = m_shares.find(Upper(name));
    if (it != m_shares.end()) {
        out = it->second;
        return true;
    }
    const std::string file = SetupFolder() + "\\" + name + "\\" + netconfig::SCANNER_FILE;
    char szModel[netconfig::PATH_BUFFER] = {};
    char szConnection[netconfig::PATH_BUFFER] = {};
    GetPrivateProfileStringA(netconfig::SECTION_SETTINGS, netconfig::KEY_MODEL, "", szModel, sizeof szModel,
                             file.c_str());
    // A missing folder, file or model entry all read as an empty string, and each means the share
    // is unknown.
    if (!szModel[0]) return false;
    GetPrivateProfileStringA(netconfig::SECTION_SETTINGS, netconfig::KEY_CONNECTION, "", szConnection,
                             sizeof szConnection, file.c_str());
    // The serving driver opens a connection name, as its own start does with the part after " on ".
    out.connection = szConnection[0] ? szConnection : szModel;
    out.lTimeout = static_cast<std::int32_t>(
        GetPrivateProfileIntA(netconfig::SECTION_SETTINGS, netconfig::KEY_TIMEOUT, 0, file.c_str()));
    return true;
}

std::uint16_t NetServer::Start(std::uint16_t wPort) {
    Stop();
    // Cleared after Stop, which sets it; an accept loop started with the flag still set would end
    // at once.
    m_bStop = false;
    // One load for the server's life: each session's driver then finds the module loaded.
    if (!m_hModule) {
        std::wstring path = m_moduleFolder;
        if (!path.empty() && path.back() != L'\\' && path.back() != L'/') path += L'\\';
        path += L"hnzxxx.kln";
        m_hModule = LoadLibraryW(path.c_str());
        if (!m_hModule) {
            m_lastError = "cannot load " + Utf8(path) + ": " +
                          SystemText(static_cast<long>(HRESULT_FROM_WIN32(GetLastError())));
            throw static_cast<int>(KEL_ERR_FILEOPEN);
        }
    }
    // Winsock has to be up before the first socket is made, and it stays up across restarts.
    if (!m_pWinsock) m_pWinsock = std::make_unique<WinsockSession>();
    m_pListener = std::make_unique<CSDKWindowsSocket>();
    m_pListener->Listen(wPort, htonl(INADDR_LOOPBACK));
    // Read back from the socket because port 0 lets the system choose.
    m_wPort = m_pListener->LocalPort();
    m_acceptThread = std::thread([this] { AcceptLoop(); });
    return m_wPort;
}

// Shutting down wakes a blocked thread but keeps the handle reserved, so its number can't be
// reused while the thread still holds it. Callers hold m_lock.
void NetServer::ShutDown(Live& live) {
    if (live.bShutDown || live.bClosed) return;
    shutdown(static_cast<SOCKET>(live.hSocket), SD_BOTH);
    live.bShutDown = true;
}

void NetServer::CloseSocket(Live& live) {
    if (live.bClosed) return;
    closesocket(static_cast<SOCKET>(live.hSocket));
    live.bClosed = true;
}

void NetServer::Reap(std::unique_lock<std::mutex>& lock) {
    const ULONGLONG ullNow = GetTickCount64();
    std::list<Live> ended;
    for (auto it = m_live.begin(); it != m_live.end();) {
        // Taken before the splice, which relinks this node into the other list. Splicing moves no
        // Live object, so the thread's reference to it stays valid.
        auto next = std::next(it);
        if (it->bEnded)
            ended.splice(ended.end(), m_live, it);
        else if (it->ullDeadline != 0 && ullNow >= it->ullDeadline)
            ShutDown(*it);
        it = next;
    }
    // An ended session's thread has only its return left: joined without the lock.
    lock.unlock();
    for (Live& live : ended)
        live.thread.join();
    lock.lock();
}

void NetServer::Stop() {
    m_bStop = true;
    // The loop sees the flag after at most one poll of about 50 ms. Nothing is joinable before the
    // first Start or after an earlier Stop, so repeated calls are harmless.
    if (m_acceptThread.joinable()) m_acceptThread.join();
    std::list<Live> live;
    {
        std::unique_lock<std::mutex> lock(m_lock);
        // A peer that stays silent, or a driver waiting on its peer, is woken by the socket's end: a
        // shutdown, and where that does not wake the thread within a second (Wine's blocking receive), the
        // close. No connection is accepted any more, so a closed handle is no new session's.
        for (Live& l : m_live)
            ShutDown(l);
        const ULONGLONG ullEnd = GetTickCount64() + STOP_GRACE_MS;
        auto running = [&] {
            return std::any_of(m_live.begin(), m_live.end(), [](const Live& l) { return !l.bEnded; });
        };
        // The lock is let go while sleeping because a session needs it to mark itself ended.
        while (running() && GetTickCount64() < ullEnd) {
            lock.unlock();
            Sleep(10);
            lock.lock();
        }
        for (Live& l : m_live)
            CloseSocket(l);
        // The swap keeps every Live object where it is, and the joins then run without the lock
        // that the threads still need to finish.
        live.swap(m_live);
    }
    for (Live& l : live)
        l.thread.join();
    m_pListener.reset();
}

void NetServer::AcceptLoop() {
    while (!m_bStop) {
        {
            std::unique_lock<std::mutex> lock(m_lock);
            Reap(lock);
        }
        // Built anew on each pass, since select overwrites the set.
        fd_set readable;
        FD_ZERO(&readable);
        // The listener's handle is the socket object's only state a select needs.
        const SOCKET hListen = static_cast<SOCKET>(m_pListener->Handle());
        FD_SET(hListen, &readable);
        timeval wait = {0, ACCEPT_POLL_US};
        if (select(0, &readable, nullptr, nullptr, &wait) <= 0) continue;
        std::uintptr_t hSocket;
        try {
            hSocket = m_pListener->Accept();
        } catch (int) {
            continue;
        }
        std::unique_lock<std::mutex> lock(m_lock);
        // Ended sessions not yet reaped count too. With the limit at 32, a connection arriving
        // while 32 are listed is closed and logged as busy.
        if (m_live.size() >= m_nMaxSessions) {
            // Ended takes the same mutex, so holding it here would deadlock.
            lock.unlock();
            closesocket(static_cast<SOCKET>(hSocket));
            NetSession refused;
            refused.iHandshake = NET_SERVER_ERR_BUSY;
            Ended(refused);
            continue;
        }
        Live& live = m_live.emplace_back();
        live.hSocket = hSocket;
        live.ullDeadline = GetTickCount64() + m_dwHandshakeMs;
        // Started under the lock, so Reap can't meet the entry before its thread member is
        // assigned.
        live.thread = std::thread([this, &live] { Serve(live); });
    }
}

void NetServer::Ended(const NetSession& session) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_sessions.push_back(session);
        // The 257th entry pushes out the oldest, while m_nEnded goes on counting all connections,
        // refused ones included.
        if (m_sessions.size() > NET_SERVER_KEPT_SESSIONS) m_sessions.pop_front();
        ++m_nEnded;
    }
    // Called without the lock, so the callback may itself ask for Sessions() or Threads().
    if (m_report) m_report(session);
}

void NetServer::Serve(Live& live) {
    NetSession session;
    bool bAnswered = false;
    CSDKWindowsSocket socket;
    const std::uintptr_t hSocket = live.hSocket;
    socket.Borrow(hSocket);
    // Each read of the handshake waits at most the handshake's time; the accept loop ends it when its
    // whole time is up.
    auto receiveLimit = [&](DWORD dwMilliseconds) {
        // On Windows this option takes milliseconds in a DWORD, and 0 means no limit.
        setsockopt(static_cast<SOCKET>(hSocket), SOL_SOCKET, SO_RCVTIMEO,
                   reinterpret_cast<const char*>(&dwMilliseconds), sizeof dwMilliseconds);
    };
    receiveLimit(m_dwHandshakeMs);
    try {
        socket.DoServerHandshake();
        CSocketPacketConnection connection;
        socket.RecvPacket(connection, 0);
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (live.bShutDown || GetTickCount64() >= live.ullDeadline)
                throw static_cast<int>(netproto::NET_ERR_TIMEOUT);
            // Clearing the deadline under the lock settles the race with Reap: either the socket
            // was already shut down, or Reap leaves it alone from now on.
            live.ullDeadline = 0;
        }
        // The serving driver waits as long as the share's time-out says.
        receiveLimit(0);
        session.share = connection.Share();
        session.user = connection.User();
        NetShare share;
        if (!FindShare(session.share, share)) {
            session.lOpen = NET_SERVER_ERR_SHARE;
        } else {
            Host host;
            if (!host.Load(m_moduleFolder) || host.CreateDriver() < 0) {
                session.lOpen = NET_SERVER_ERR_SHARE;
            } else {
                host.Send(KEL_TAG_SET_LONG, KelTagParam(TAG_SOCKET_HANDLE), static_cast<KelWord>(hSocket));
                host.Send(KEL_TAG_SET_ASCII, KelTagParam(TAG_CONNECTION_INFO),
                          reinterpret_cast<KelWord>(share.connection.c_str()));
                host.Send(KEL_TAG_SET_LONG, KelTagParam(TAG_SOCKET_TIMEOUT), share.lTimeout);
                session.lOpen = OpenResultCode(host.Send(KEL_DRV_NETWORK_OPEN));
                CSocketPacketResponse answer(session.lOpen);
                socket.SendPacket(&answer, netproto::EPacketTypeData, netproto::MODE_RAW);
                // Keeps the refusal below from being sent as a second answer.
                bAnswered = true;
                if (session.lOpen == 0) {
                    session.respond = host.Send(KEL_DRV_NETWORK_RESPOND);
                    session.bServed = true;
                }
                host.DestroyDriver();
            }
        }
        if (!bAnswered) {
            CSocketPacketResponse refusal(session.lOpen);
            socket.SendPacket(&refusal, netproto::EPacketTypeData, netproto::MODE_RAW);
        }
    } catch (int iCode) {
        session.iHandshake = iCode;
    } catch (...) {
        session.iHandshake = -1;
    }
    socket.Close();
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // A handshake cut short by its time limit is a time-out, whatever the socket answered.
        if (live.ullDeadline != 0 && GetTickCount64() >= live.ullDeadline)
            session.iHandshake = netproto::NET_ERR_TIMEOUT;
        CloseSocket(live);
    }
    Ended(session);
    std::lock_guard<std::mutex> guard(m_lock);
    // The last touch of live: once the lock is released, Reap or Stop may join this thread and
    // destroy the entry.
    live.bEnded = true;
}

std::vector<NetSession> NetServer::Sessions() {
    std::lock_guard<std::mutex> guard(m_lock);
    return std::vector<NetSession>(m_sessions.begin(), m_sessions.end());
}

// Polls every 10 ms. The count runs over the server's whole life and isn't reset by Start, so n is
// a running total, not a number of further sessions.
bool NetServer::WaitSessions(std::size_t n, unsigned dwMilliseconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(dwMilliseconds);
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_nEnded >= n) return true;
        }
        Sleep(10);
    }
    return false;
}

std::size_t NetServer::Threads() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_live.size();
}

} // namespace zent
