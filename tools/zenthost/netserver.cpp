#include <winsock2.h>

#include "netserver.h"

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstdio>

#include "device/net/config/netconfig.h"
#include "device/net/sdkwinsock.h"
#include "zenthost.h"

namespace zent {

namespace {

constexpr std::uint32_t TAG_SOCKET_HANDLE = 5790;
constexpr std::uint32_t TAG_SOCKET_TIMEOUT = 5791;
constexpr std::uint32_t TAG_CONNECTION_INFO = 5748;
constexpr long ACCEPT_POLL_US = 50 * 1000;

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

std::int32_t OpenResultCode(KelResult result) {
    if (result == 0) return 0;
    const std::uint32_t dwResult = static_cast<std::uint32_t>(result);
    const std::uint32_t wHigh = dwResult >> 16;
    if (wHigh != 0 && wHigh != 0xFFFF) return static_cast<std::int16_t>(wHigh);
    return static_cast<std::int32_t>(0xFFFF0000u | (dwResult & 0xFFFF));
}

NetServer::NetServer(std::wstring moduleFolder) : m_moduleFolder(std::move(moduleFolder)) {}

NetServer::~NetServer() { Stop(); }

void NetServer::AddShare(const std::string& name, NetShare share) {
    m_shares[Upper(name)] = std::move(share);
}

std::uint16_t NetServer::ConfiguredPort() {
    const std::string file = SetupFolder() + "\\" + netconfig::SHARED_SCANNERS_FILE;
    const UINT uPort =
        GetPrivateProfileIntA(netconfig::SECTION_OPTIONS, netconfig::KEY_PORT_NUMBER, 0, file.c_str());
    return uPort > 0 && uPort <= 0xFFFF ? static_cast<std::uint16_t>(uPort) : NET_SERVER_DEFAULT_PORT;
}

bool NetServer::FindShare(const std::string& name, NetShare& out) {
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
    m_bStop = false;
    if (!m_pWinsock) m_pWinsock = std::make_unique<WinsockSession>();
    m_pListener = std::make_unique<CSDKWindowsSocket>();
    m_pListener->Listen(wPort, htonl(INADDR_LOOPBACK));
    m_wPort = m_pListener->LocalPort();
    m_acceptThread = std::thread([this] { AcceptLoop(); });
    return m_wPort;
}

void NetServer::Stop() {
    m_bStop = true;
    if (m_acceptThread.joinable()) m_acceptThread.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        threads.swap(m_threads);
    }
    for (std::thread& t : threads)
        t.join();
    m_pListener.reset();
}

void NetServer::AcceptLoop() {
    while (!m_bStop) {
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
        std::lock_guard<std::mutex> guard(m_lock);
        m_threads.emplace_back([this, hSocket] { Serve(hSocket); });
    }
}

void NetServer::Serve(std::uintptr_t hSocket) {
    NetSession session;
    bool bAnswered = false;
    CSDKWindowsSocket socket;
    socket.Attach(hSocket);
    try {
        socket.DoServerHandshake();
        CSocketPacketConnection connection;
        socket.RecvPacket(connection, 0);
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
    std::lock_guard<std::mutex> guard(m_lock);
    m_sessions.push_back(session);
}

std::vector<NetSession> NetServer::Sessions() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_sessions;
}

bool NetServer::WaitSessions(std::size_t n, unsigned dwMilliseconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(dwMilliseconds);
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_sessions.size() >= n) return true;
        }
        Sleep(10);
    }
    return false;
}

} // namespace zent
