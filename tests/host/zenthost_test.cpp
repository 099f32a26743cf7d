// zenthost as an operator runs it: the program's answers to bad input, --help and its first run; and its
// server's bounds on what a peer can hold (a silent handshake, the sessions at once, the threads kept).
#include <winsock2.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>

#include "device/net/sdkwinsock.h"
#include "host_fixture.h"
#include "netserver.h"
#include "settings_files.h"

namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// zenthost.exe of this build as a child process: its output and errors in files, its input from a pipe.
class Program {
public:
    explicit Program(const std::wstring& args) {
        static int s_iRun = 0;
        wchar_t szTemp[MAX_PATH];
        GetTempPathW(MAX_PATH, szTemp);
        const std::wstring base = std::wstring(szTemp) + L"kel_zenthost_" + std::to_wstring(++s_iRun);
        m_out = base + L".out";
        m_err = base + L".err";
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE hOut =
            CreateFileW(m_out.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
        HANDLE hErr =
            CreateFileW(m_err.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
        HANDLE hRead = nullptr;
        CreatePipe(&hRead, &m_hInput, &inherit, 0);
        SetHandleInformation(m_hInput, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = hRead;
        startup.hStdOutput = hOut;
        startup.hStdError = hErr;
        const std::wstring exe = hosttest::ModuleFolder() + L"\\zenthost.exe";
        std::wstring command = L"\"" + exe + L"\" " + args;
        m_bStarted = CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                    &startup, &m_process) != 0;
        CloseHandle(hRead);
        CloseHandle(hOut);
        CloseHandle(hErr);
    }
    ~Program() {
        CloseInput();
        if (m_bStarted) {
            if (WaitForSingleObject(m_process.hProcess, 30000) != WAIT_OBJECT_0)
                TerminateProcess(m_process.hProcess, 99);
            CloseHandle(m_process.hThread);
            CloseHandle(m_process.hProcess);
        }
        DeleteFileW(m_out.c_str());
        DeleteFileW(m_err.c_str());
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    void CloseInput() {
        if (m_hInput) CloseHandle(m_hInput);
        m_hInput = nullptr;
    }
    // The exit code; 99 when it did not end within a minute (it is then ended).
    DWORD Wait() {
        if (!m_bStarted) return GetLastError();
        CloseInput();
        DWORD dwCode = 99;
        if (WaitForSingleObject(m_process.hProcess, 60000) == WAIT_OBJECT_0)
            GetExitCodeProcess(m_process.hProcess, &dwCode);
        else
            TerminateProcess(m_process.hProcess, 99);
        return dwCode;
    }
    std::string Out() const { return ReadText(m_out); }
    std::string Err() const { return ReadText(m_err); }
    // Waits up to a minute for the output to hold text.
    bool WaitForOutput(const std::string& text) const {
        for (int i = 0; i < 600; ++i) {
            if (Out().find(text) != std::string::npos) return true;
            Sleep(100);
        }
        return false;
    }

private:
    std::wstring m_out, m_err;
    HANDLE m_hInput = nullptr;
    PROCESS_INFORMATION m_process{};
    bool m_bStarted = false;
};

TEST(ZenthostProgram, HelpOfEveryCommandIsTheUsageOnStandardOutput) {
    for (const wchar_t* pszArgs : {L"--help", L"help", L"run --help", L"serve --help", L"scan --help",
                                   L"scan --mode gray -h", L"setup --help"}) {
        SCOPED_TRACE(fs::path(pszArgs).string());
        Program p(pszArgs);
        EXPECT_EQ(p.Wait(), 0u);
        const std::string out = p.Out();
        EXPECT_NE(out.find("usage: zenthost"), std::string::npos) << out;
        EXPECT_EQ(out.find('\r'), std::string::npos) << "lines end in LF";
        EXPECT_EQ(p.Err(), "");
    }
}

TEST(ZenthostProgram, BadInputIsRefusedWithAReasonAndExitTwo) {
    struct Case {
        const wchar_t* pszArgs;
        const char* pszSaid;
    };
    const Case cases[] = {
        {L"", "usage: zenthost"},
        {L"frob", "unknown command \"frob\""},
        {L"serve --port 0", "a port number from 1 to 65535"},
        {L"serve --port=70000", "a port number from 1 to 65535"},
        {L"serve --port x1", "a port number from 1 to 65535"},
        {L"serve --port", "--port needs a value"},
        {L"serve --frob 1", "unknown option --frob"},
        {L"serve C:\\no\\such\\folder", "no such folder"},
        {L"serve C:\\windows C:\\windows", "unknown word"},
        {L"serve --share SCAN1", "NAME=CONNECTION"},
        {L"serve --scenario C:\\no\\such.ini", "--scenario C:\\no\\such.ini: no such file"},
        {L"run --frob", "unknown option --frob"},
        {L"run --device CORVO", "MODEL on CONNECTION"},
        {L"scan -", "not to standard output"},
        {L"scan --resolution", "--resolution needs a value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fs::path(c.pszArgs).string());
        Program p(c.pszArgs);
        EXPECT_EQ(p.Wait(), 2u);
        const std::string err = p.Err();
        EXPECT_NE(err.find(c.pszSaid), std::string::npos) << err;
        EXPECT_EQ(err.find('\r'), std::string::npos) << "lines end in LF";
    }
}

class ZenthostRunTest : public ::testing::Test {
protected:
    settingsfiles::AllCopies files;
    // The child inherits the scenario: a device search that takes no time.
    hosttest::ScenarioScope scenario{"[Scanner]\nSearchMs=0\n"};
};

// A first run with no device stored says why the start fails; with the device given it starts, and the
// settings show by name with their choices.
TEST_F(ZenthostRunTest, FirstRunSaysWhyAndStartsWithTheDeviceGiven) {
    {
        Program p(L"run");
        EXPECT_EQ(p.Wait(), 1u);
        const std::string out = p.Out();
        EXPECT_NE(out.find("no device is stored yet"), std::string::npos) << out;
        EXPECT_NE(out.find("the settings file names no device (give one with --device) (error -4536)"),
                  std::string::npos)
            << out;
    }
    Program p(L"run --device \"CORVO HN-Z700 on Virtual\"");
    EXPECT_EQ(p.Wait(), 0u) << p.Err();
    const std::string out = p.Out();
    EXPECT_NE(out.find("the driver started on \"CORVO HN-Z700 on Virtual\""), std::string::npos) << out;
    EXPECT_EQ(out.find('\r'), std::string::npos);
    // A list with its items, a range with its minimum, maximum and step.
    EXPECT_NE(out.find("1300 ScanType"), std::string::npos) << out;
    EXPECT_NE(out.find("choices: 0 (Automatic)"), std::string::npos) << out;
    EXPECT_NE(out.find("1294 PageSize"), std::string::npos) << out;
    EXPECT_NE(out.find("\"Letter - 8.5 x 11 in\""), std::string::npos) << out;
    EXPECT_NE(out.find("range 304 to 2544, step 8"), std::string::npos) << out;
    // The device stays stored: the next run starts without it being given.
    Program again(L"run");
    EXPECT_EQ(again.Wait(), 0u) << again.Out();
}

// The server prints each session as it ends, the peer's texts escaped.
TEST(ZenthostServe, SessionIsPrintedAsItEndsWithThePeersTextsEscaped) {
    WinsockSession winsock;
    std::uint16_t wPort = 0;
    {
        CSDKWindowsSocket probe;
        probe.Listen(0, htonl(INADDR_LOOPBACK));
        wPort = probe.LocalPort();
    }
    Program p(L"serve --port " + std::to_wstring(wPort));
    ASSERT_TRUE(p.WaitForOutput("listening on 127.0.0.1:" + std::to_string(wPort))) << p.Err();
    {
        CSDKWindowsSocket client;
        client.Connect(htonl(INADDR_LOOPBACK), wPort);
        try {
            client.DoClientHandshake("NOSUCH", "eve\nshare \"ADMIN\"");
            ADD_FAILURE() << "an unknown share was opened";
        } catch (int iCode) {
            EXPECT_EQ(iCode, -4646);
        }
    }
    // Printed while the server still runs.
    EXPECT_TRUE(p.WaitForOutput("share \"NOSUCH\" user \"eve\\x0ashare \\\"ADMIN\\\"\": open ")) << p.Out();
    EXPECT_EQ(p.Wait(), 0u);
    EXPECT_EQ(p.Out().find("\nshare \"ADMIN\""), std::string::npos) << p.Out();
}

// The server's own bounds, driven by raw peers on 127.0.0.1.
class NetServerBounds : public ::testing::Test {
protected:
    void Start(unsigned dwHandshakeMs, std::size_t nSessions) {
        server.SetHandshakeLimit(dwHandshakeMs);
        server.SetSessionLimit(nSessions);
        port = server.Start(0);
    }
    // A connected peer that sends nothing.
    std::unique_ptr<CSDKWindowsSocket> Silent() {
        auto p = std::make_unique<CSDKWindowsSocket>();
        p->Connect(htonl(INADDR_LOOPBACK), port);
        return p;
    }
    // Whether the server closed the peer's connection within the wait.
    static bool Closed(CSDKWindowsSocket& peer, std::uint32_t dwSeconds) {
        char c = 0;
        try {
            peer.Recv(&c, 1, dwSeconds);
        } catch (int iCode) {
            return iCode != -4649; // closed, not timed out
        }
        return false;
    }
    // Stop on another thread, so that a Stop that hangs fails the test instead of the run.
    bool StopEnds() {
        auto stopped = std::async(std::launch::async, [this] { server.Stop(); });
        return stopped.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    }

    WinsockSession winsock;
    zent::NetServer server{hosttest::ModuleFolder()};
    std::uint16_t port = 0;
};

TEST_F(NetServerBounds, SilentPeerIsDroppedWhenItsHandshakeTimeIsUp) {
    Start(300, 8);
    auto peer = Silent();
    ASSERT_TRUE(server.WaitSessions(1, 20000));
    EXPECT_EQ(server.Sessions()[0].iHandshake, -4649);
    EXPECT_TRUE(Closed(*peer, 5));
}

TEST_F(NetServerBounds, StopEndsSessionsWhosePeersStaySilent) {
    Start(zent::NET_SERVER_HANDSHAKE_MS, 8);
    auto a = Silent(), b = Silent();
    for (int i = 0; i < 200 && server.Threads() < 2; ++i)
        Sleep(10);
    ASSERT_EQ(server.Threads(), 2u);
    EXPECT_TRUE(StopEnds());
    EXPECT_EQ(server.Threads(), 0u);
    EXPECT_TRUE(Closed(*a, 5));
}

TEST_F(NetServerBounds, ConnectionOverTheLimitIsClosedAtOnce) {
    Start(zent::NET_SERVER_HANDSHAKE_MS, 1);
    auto held = Silent();
    for (int i = 0; i < 200 && server.Threads() < 1; ++i)
        Sleep(10);
    auto refused = Silent();
    EXPECT_TRUE(Closed(*refused, 10));
    ASSERT_TRUE(server.WaitSessions(1, 10000));
    EXPECT_EQ(server.Sessions()[0].iHandshake, zent::NET_SERVER_ERR_BUSY);
    EXPECT_EQ(server.Threads(), 1u);
    EXPECT_TRUE(StopEnds());
}

TEST_F(NetServerBounds, EndedSessionsThreadsAreJoinedAsTheyEnd) {
    Start(zent::NET_SERVER_HANDSHAKE_MS, 8);
    constexpr int kPeers = 40;
    for (int i = 0; i < kPeers; ++i) {
        CSDKWindowsSocket peer;
        peer.Connect(htonl(INADDR_LOOPBACK), port);
        peer.SendString("not a greeting");
    }
    ASSERT_TRUE(server.WaitSessions(kPeers, 30000));
    for (int i = 0; i < 500 && server.Threads() > 0; ++i)
        Sleep(10);
    EXPECT_EQ(server.Threads(), 0u);
    EXPECT_EQ(server.Sessions().size(), static_cast<std::size_t>(kPeers));
}

} // namespace
