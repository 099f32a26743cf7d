// The Citrix channel between the stand-ins: a driver of the module inside a session on "Citrix", or a
// scripted session end on WFAPI.DLL, against the module loaded as the ICA client's virtual driver, whose
// driver instance serves from "Virtual".
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "device/net/citrix/wfapi.h"
#include "device/net/netbytes.h"
#include "device/net/sdkpacket.h"
#include "icaclient/icaclient.h"
#include "start_fixture.h"
#include "wfapi/wfapilink.h"

namespace hosttest {
namespace {

// The largest fragment SendMessage writes, and the maximum data size the tests expect the module
// to announce. A message of 10000 bytes thus goes as six fragments of 1596 (9576 bytes) and one of
// 424.
constexpr std::uint16_t kChunk = 1596;
constexpr DWORD kWaitMs = 10000;

// The closing zero is added before Item wraps the text, so it belongs to the item's content. The
// replies are compared with the same form.
Bytes GreetingMessage(const char* pszGreeting) { return Item(Cat({Text(pszGreeting), Bytes{0}})); }

Bytes MainHeader(std::uint32_t dwVersion) { return Cat({Item(Le(24)), Item(Le(24)), Item(Le(dwVersion))}); }

// The header takes its size from the payload, so the two cannot disagree. The tests send type 1
// for an exec, 2 for the connection and 5 for a Shutdown, and expect type 0 on the answers.
Bytes Packet(std::uint32_t dwType, const Bytes& payload) {
    return Cat({Header(static_cast<std::uint32_t>(payload.size()), dwType, 0), payload});
}

Bytes ConnectionPacket() {
    return Packet(2,
                  Cat({Item(Cat({Text("Citrix"), Bytes{0}})), Item(Cat({Text("Citrix Client"), Bytes{0}}))}));
}

// A session end played by the test on the WFAPI.DLL stand-in: whole messages as a length and fragments.
class ScriptedSession {
public:
    // Without the library every function pointer stays null, and Open then answers false instead
    // of calling through one.
    ScriptedSession() : m_hLibrary(LoadLibraryW(L"WFAPI.DLL")) {
        if (!m_hLibrary) return;
        m_pfnOpen = reinterpret_cast<wfapi::OpenFn>(GetProcAddress(m_hLibrary, "WFVirtualChannelOpen"));
        m_pfnQuery = reinterpret_cast<wfapi::QueryFn>(GetProcAddress(m_hLibrary, "WFVirtualChannelQuery"));
        m_pfnClose = reinterpret_cast<wfapi::CloseFn>(GetProcAddress(m_hLibrary, "WFVirtualChannelClose"));
        m_pfnFree = reinterpret_cast<wfapi::FreeFn>(GetProcAddress(m_hLibrary, "WFFreeMemory"));
        m_pfnWrite = reinterpret_cast<wfapi::WriteFn>(GetProcAddress(m_hLibrary, "WFVirtualChannelWrite"));
        m_pfnRead = reinterpret_cast<wfapi::ReadFn>(GetProcAddress(m_hLibrary, "WFVirtualChannelRead"));
    }
    // The channel has to be closed while the library is still loaded, because m_pfnClose points
    // into it.
    ~ScriptedSession() {
        Close();
        if (m_hLibrary) FreeLibrary(m_hLibrary);
    }

    // False covers both a library that did not load and a channel that was refused. The handle is
    // overwritten, so Close has to come before a second Open on the same object.
    bool Open(const std::string& name) {
        if (!m_pfnOpen) return false;
        m_hChannel = m_pfnOpen(nullptr, wfapi::CURRENT_SESSION, const_cast<char*>(name.c_str()));
        return m_hChannel != nullptr;
    }
    // May be called again at no cost: the handle is cleared, so the destructor after an explicit
    // Close does not close it twice. With no channel open m_pfnClose is not touched, which matters
    // when the library did not load.
    void Close() {
        if (m_hChannel) m_pfnClose(m_hChannel);
        m_hChannel = nullptr;
    }
    // The query hands out memory that belongs to the library, so the bytes are copied before
    // WFFreeMemory takes it back. A failed query gives an empty result, which the callers see as a
    // wrong size.
    Bytes ClientHeader() {
        PVOID p = nullptr;
        DWORD cb = 0;
        if (!m_pfnQuery(m_hChannel, wfapi::CHANNEL_QUERY_CLIENT_DATA, &p, &cb)) return {};
        Bytes header(static_cast<std::uint8_t*>(p), static_cast<std::uint8_t*>(p) + cb);
        m_pfnFree(p);
        return header;
    }
    // Taken by value because the API wants a pointer to writable characters. The result is not
    // looked at: a write that failed shows up as a reply that does not come.
    void Write(Bytes fragment) {
        ULONG cb = 0;
        m_pfnWrite(m_hChannel, reinterpret_cast<PCHAR>(fragment.data()), static_cast<ULONG>(fragment.size()),
                   &cb);
    }
    // The length travels alone in a four-byte fragment, then the content in pieces of at most
    // kChunk: 3000 bytes go as 4, 1596 and 1404. An empty message is just its length of 0.
    void SendMessage(const Bytes& message) {
        Write(Le(static_cast<std::uint32_t>(message.size())));
        for (std::size_t i = 0; i < message.size(); i += kChunk)
            Write(Bytes(message.begin() + i, message.begin() + std::min(message.size(), i + kChunk)));
    }
    // One fragment, or none within the time-out.
    std::optional<Bytes> ReadFragment(DWORD dwTimeoutMs) {
        Bytes buffer(0xFFFF);
        ULONG cb = 0;
        if (!m_pfnRead(m_hChannel, dwTimeoutMs, reinterpret_cast<PCHAR>(buffer.data()),
                       static_cast<ULONG>(buffer.size()), &cb))
            return std::nullopt;
        // cb is what the read delivered. Cutting the buffer to it lets callers take size() as the
        // fragment's length.
        buffer.resize(cb);
        return buffer;
    }
    // A whole message from a client that polls by itself; empty when it did not come whole.
    Bytes ReadMessage() {
        // The first fragment has to be exactly the four-byte length. Anything else means that the
        // reader and the client are out of step, and nothing more is read.
        const auto length = ReadFragment(kWaitMs);
        if (!length || length->size() != 4) return {};
        // The length is little-endian: 10 27 00 00 gives 0x2710, that is 10000.
        const std::uint32_t cb =
            (*length)[0] | ((*length)[1] << 8) | ((*length)[2] << 16) | ((*length)[3] << 24);
        Bytes message;
        // The time-out starts anew for each fragment, so a long message may take longer than
        // kWaitMs in all. A message of length 0 reads as empty too, just like a failure.
        while (message.size() < cb) {
            const auto fragment = ReadFragment(kWaitMs);
            if (!fragment) return {};
            message.insert(message.end(), fragment->begin(), fragment->end());
        }
        return message;
    }

private:
    HMODULE m_hLibrary;
    HANDLE m_hChannel = nullptr;
    wfapi::OpenFn m_pfnOpen = nullptr;
    wfapi::QueryFn m_pfnQuery = nullptr;
    wfapi::CloseFn m_pfnClose = nullptr;
    wfapi::FreeFn m_pfnFree = nullptr;
    wfapi::WriteFn m_pfnWrite = nullptr;
    wfapi::ReadFn m_pfnRead = nullptr;
};

// Holds the two ends of the channel. A test first calls StartClient, which publishes the port,
// then either opens a ScriptedSession or creates a driver on "Citrix" as the other end.
class CitrixTest : public StartTest {
protected:
    void SetUp() override {
        StartTest::SetUp();
        SetEnvironmentVariableA(wfapilink::SESSION_VARIABLE, "ICA-TCP#7");
        Section(L"Model", L"CORVO HN-Z700");
        Section(L"Connection", L"Virtual");
    }
    void TearDown() override {
        // The session is released before the client it talks to, and the variables are cleared
        // only when both are gone.
        Finish();
        session.reset();
        client.reset();
        // The environment belongs to the whole test process, so a value left here would reach the
        // tests that follow.
        for (const char* pszName :
             {wfapilink::SESSION_VARIABLE, wfapilink::PORT_VARIABLE, wfapilink::FAIL_VARIABLE})
            SetEnvironmentVariableA(pszName, nullptr);
        StartTest::TearDown();
    }

    void StartClient(icaclient::Options options = {}) {
        client = std::make_unique<icaclient::IcaClient>(options);
        ASSERT_TRUE(client->Load(ModuleFolder() + L"\\hnzxxx.kln")) << client->LastError();
        ASSERT_EQ(client->Open(), 0);
        // The port is known only once the client is open, so a session end must be started after
        // this point to find it.
        SetEnvironmentVariableA(wfapilink::PORT_VARIABLE, std::to_string(client->Port()).c_str());
    }
    // A driver that opens "Citrix"; the client's own instance, created later, reads "Virtual".
    void CreateOnCitrix() {
        Section(L"Connection", L"Citrix");
        Create();
        Section(L"Connection", L"Virtual");
    }
    void OpenSession() {
        // The new object is built before the old one is destroyed, so WFAPI.DLL stays loaded in
        // between. The old channel is closed by the assignment, before the new one is opened
        // below.
        session = std::make_unique<ScriptedSession>();
        ASSERT_TRUE(session->Open(client->ChannelName()));
    }
    // The scripted session's handshake up to the open answer, each reply checked.
    void Handshake() {
        // The three exchanges have a fixed order, and each reply is read before the next message
        // goes out. This needs a client that polls by itself; a test with bAutoPoll off has to go
        // through the steps with its own polling.
        session->SendMessage(GreetingMessage("ZENT-NETSCAN-CLIENT-V1"));
        EXPECT_EQ(Hex(session->ReadMessage()), Hex(GreetingMessage("ZENT-NETSCAN-SERVER-V1")));
        session->SendMessage(MainHeader(0x00010002));
        EXPECT_EQ(Hex(session->ReadMessage()), Hex(Item(Le(0))));
        session->SendMessage(ConnectionPacket());
        EXPECT_EQ(Hex(session->ReadMessage()), Hex(Packet(0, Item(Le(0)))));
    }

    std::unique_ptr<icaclient::IcaClient> client;
    std::unique_ptr<ScriptedSession> session;
};

TEST_F(CitrixTest, DriverInfoGivesTheModuleHeader) {
    icaclient::Options options;
    // With automatic polling off, the Poll at the end is the only one and its answer belongs to
    // this test.
    options.bAutoPoll = false;
    StartClient(options);
    std::uint8_t buffer[50] = {};
    std::uint32_t cbNeeded = 0;
    // A buffer of 40 bytes is too small for the 50-byte header: the call fails but still tells the
    // size needed. A null buffer with a sufficient size gets a different code.
    EXPECT_EQ(client->Info(buffer, 40, &cbNeeded), 1004);
    EXPECT_EQ(cbNeeded, 50u);
    EXPECT_EQ(client->Info(nullptr, 50, &cbNeeded), 1011);
    ASSERT_EQ(client->Info(buffer, 50, &cbNeeded), 0);
    wfapi::ModuleHeader header;
    // Copied rather than cast, since a byte array does not promise the alignment of the structure.
    std::memcpy(&header, buffer, sizeof header);
    // The header begins with its own size in two little-endian bytes: 0x32 is 50.
    EXPECT_EQ(Hex(Bytes(buffer, buffer + 2)), Hex(Bytes{0x32, 0x00}));
    EXPECT_EQ(header.ModuleClass, 3);
    EXPECT_EQ(header.VersionL, 1);
    EXPECT_EQ(header.VersionH, 1);
    EXPECT_STREQ(header.HostModuleName, "ICA");
    EXPECT_EQ(header.ChannelMask, 1u << 5);
    EXPECT_EQ(client->ChannelMask(), 1u << 5);
    EXPECT_EQ(header.Flags, 0);
    EXPECT_EQ(header.MaxDataSize, kChunk);
    EXPECT_EQ(client->ChannelName().size(), 7u);
    EXPECT_EQ(client->Poll(), 21) << "nothing to send";
}

TEST_F(CitrixTest, AReplyLeavesOneFragmentPerPoll) {
    icaclient::Options options;
    options.bAutoPoll = false;
    StartClient(options);
    OpenSession();
    const Bytes header = session->ClientHeader();
    ASSERT_EQ(header.size(), 50u);
    // Bytes 42 and 43 carry the maximum data size, low byte first: 3C 06 is 0x063C, that is 1596.
    EXPECT_EQ(header[42] | (header[43] << 8), kChunk);

    // Polls until each reply message has gone, one fragment a poll.
    const auto pollMessage = [&](std::vector<std::size_t>& sizes) {
        Bytes message;
        // An empty sizes means that the length fragment has not come yet, so the caller must clear
        // it before each message. Only the two low bytes of the length are used, which is enough
        // up to 65535; the longest message here has 10000.
        std::size_t cbExpected = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (std::chrono::steady_clock::now() < deadline &&
               (sizes.empty() || message.size() < cbExpected)) {
            const std::size_t nBefore = client->FromDriver().size();
            const int r = client->Poll();
            // 21 means nothing to send yet. The reply may still be in preparation, so the loop
            // tries again until the deadline.
            if (r == 21) {
                Sleep(1);
                continue;
            }
            EXPECT_EQ(r, 0);
            EXPECT_EQ(client->FromDriver().size(), nBefore + 1) << "one fragment a poll";
            const auto fragment = session->ReadFragment(kWaitMs);
            if (!fragment) break;
            if (sizes.empty())
                cbExpected = (*fragment)[0] | ((*fragment)[1] << 8);
            else
                message.insert(message.end(), fragment->begin(), fragment->end());
            sizes.push_back(fragment->size());
        }
        return message;
    };
    std::vector<std::size_t> sizes;
    session->SendMessage(GreetingMessage("ZENT-NETSCAN-CLIENT-V1"));
    EXPECT_EQ(Hex(pollMessage(sizes)), Hex(GreetingMessage("ZENT-NETSCAN-SERVER-V1")));
    session->SendMessage(MainHeader(0x00010002));
    sizes.clear();
    // Only drained here: an unread reply would be taken for the answer to the next message.
    pollMessage(sizes);
    session->SendMessage(ConnectionPacket());
    sizes.clear();
    EXPECT_EQ(Hex(pollMessage(sizes)), Hex(Packet(0, Item(Le(0)))));

    // A read of 9972 bytes: its reply is a header and a data item, 10000 bytes in all.
    const std::uint8_t cdb[4] = {0, 0, 0, 0x7F};
    CSocketPacketExec exec(cdb, sizeof cdb, nullptr, 9972, 8);
    session->SendMessage(Packet(1, exec.Serialize(false)));
    sizes.clear();
    const Bytes reply = pollMessage(sizes);
    ASSERT_FALSE(client->FromDriver().empty());
    // The 24-byte header, the 4-byte item length and 9972 bytes of data make 10000. After the
    // length fragment that is 6 * 1596 = 9576 and a rest of 424.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{4, 1596, 1596, 1596, 1596, 1596, 1596, 424}));
    const std::vector<Bytes> written = client->FromDriver();
    // The reply left in eight fragments, so the eighth from the end is its length, 0x2710. This
    // holds only until the exec result is polled, which adds further fragments.
    EXPECT_EQ(Hex(written[written.size() - 8]), Hex(Bytes{0x10, 0x27, 0x00, 0x00}));
    ASSERT_EQ(reply.size(), 10000u);
    EXPECT_EQ(Hex(Bytes(reply.begin(), reply.begin() + 28)), Hex(Cat({Header(9976, 0, 0), Le(9972)})));
    sizes.clear();
    pollMessage(sizes); // the exec result
    EXPECT_EQ(client->Poll(), 21);
    EXPECT_EQ(client->BadHeaders(), 0);
}

// The client end gathers fragments however the channel cut them, and logs a message that does not begin
// with its length.
TEST_F(CitrixTest, FragmentsAreGatheredAndABadFirstOneLogged) {
    StartClient();
    client->SetToDriverFilter([](const Bytes& fragment) {
        // The four-byte length passes whole; a longer fragment is cut after its third byte, so one
        // of 1596 arrives as 3 and 1593.
        if (fragment.size() <= 4) return std::vector<Bytes>{fragment};
        return std::vector<Bytes>{Bytes(fragment.begin(), fragment.begin() + 3),
                                  Bytes(fragment.begin() + 3, fragment.end())};
    });
    OpenSession();
    // Three bytes cannot hold a length. The full handshake that follows shows that the client
    // drops them and finds the next message's start.
    client->InjectToDriver(Bytes{6, 0, 0});
    Handshake();
    client.reset();
    EXPECT_GE(FindLine("CDataUnpacker::AddData error 2."), 0);
}

// A refused greeting or version, or a session gone without a Shutdown, leaves the client waiting for the
// next greeting.
TEST_F(CitrixTest, TheClientServesTheNextSession) {
    StartClient();
    OpenSession();
    session->SendMessage(GreetingMessage("ZENT-NETSCAN-CLIENT-V0"));
    EXPECT_EQ(Hex(session->ReadMessage()), Hex(GreetingMessage("ZENT-NETSCAN-REFUSED-1")));
    session->SendMessage(GreetingMessage("ZENT-NETSCAN-CLIENT-V1"));
    EXPECT_EQ(Hex(session->ReadMessage()), Hex(GreetingMessage("ZENT-NETSCAN-SERVER-V1")));
    session->SendMessage(MainHeader(0x00010001));
    // The refusal is one item of four bytes: DE ED FF FF is 0xFFFFEDDE, or -4642 as a signed
    // number. After it the client expects a greeting again, which the handshake below relies on.
    EXPECT_EQ(Hex(session->ReadMessage()), Hex(Bytes{0x04, 0x00, 0x00, 0x00, 0xDE, 0xED, 0xFF, 0xFF}));
    Handshake();
    // Gone while served: the next session end opens the channel again.
    session->Close();
    OpenSession();
    Handshake();
    // Shutdown ends the serving; the instance stays for the next one.
    session->SendMessage(Packet(5, {}));
    EXPECT_EQ(Hex(session->ReadMessage()), Hex(Packet(0, Item(Le(0)))));
    Handshake();
}

TEST_F(CitrixTest, ADriverStartsOnCitrixAndEndsItsServing) {
    StartClient();
    CreateOnCitrix();
    ASSERT_EQ(host->Send(KEL_DRV_SDRIVER), 0);
    // A length beyond what the session end takes in is passed over, like one of 0.
    client->InjectToSession(Le(0x10000001));
    Finish();
    client.reset();
    // 268435457 is the injected 0x10000001. The normal exit line after it shows that the reading
    // went on past the bad length.
    EXPECT_GE(FindLine("CCitrixServer::ReadThread error 12 - size = 268435457."), 0);
    EXPECT_GE(FindLine("Exit Network Respond message.  Returning 0"), 0);
    EXPECT_EQ(CountLines("Citrix connection error."), 0);
}

TEST_F(CitrixTest, StartsThatCannotReachTheClientFail) {
    struct Case {
        const char* pszWhat;
        bool bSession;
        std::optional<Bytes> header;
    } cases[] = {
        {"outside a session", false, std::nullopt},
        {"a 49-byte header", true, Bytes(49, 1)},
        {"maximum data size 0", true,
         [] {
             // The length in byte 0 is the right one, while bytes 42 and 43, the maximum data
             // size, stay 0.
             Bytes b(50, 0);
             b[0] = 50;
             b[3] = 3;
             return b;
         }()},
    };
    StartClient();
    for (const Case& c : cases) {
        // A null value removes the variable, which is how the first case gets outside a session.
        SetEnvironmentVariableA(wfapilink::SESSION_VARIABLE, c.bSession ? "ICA-TCP#7" : nullptr);
        client->SetHeaderAnswer(c.header);
        CreateOnCitrix();
        // The failed open asks for another device first.
        answerer.Clear();
        // The answer has to be queued before the start, or nothing would be there to cancel the
        // device prompt. Clearing first makes the count of prompts below belong to this case
        // alone.
        answerer.QueueCancel();
        const KelResult r = host->Send(KEL_DRV_SDRIVER);
        EXPECT_EQ(KelErrorNumber(r), -4639) << c.pszWhat << ": " << zent::DescribeResult(r);
        ASSERT_EQ(answerer.Seen().size(), 1u) << c.pszWhat;
        EXPECT_EQ(answerer.Seen()[0].caption, "Select Device");
        Finish();
    }
}

// A driver on "Citrix" whose client end is gone ends without waiting for it.
TEST_F(CitrixTest, EndReturnsSoonWithoutAClient) {
    struct Case {
        const char* pszWhat;
        std::function<void(icaclient::IcaClient&)> cut;
    } cases[] = {
        {"client closed", [](icaclient::IcaClient& c) { c.Close(); }},
        {"reads fail",
         [](icaclient::IcaClient&) { SetEnvironmentVariableA(wfapilink::FAIL_VARIABLE, "read"); }},
    };
    for (const Case& c : cases) {
        StartClient();
        CreateOnCitrix();
        ASSERT_EQ(host->Send(KEL_DRV_SDRIVER), 0) << c.pszWhat;
        c.cut(*client);
        // Only the driver's end is timed, not the start or the cut. The limit of 2000 ms is far
        // below the 10 seconds other waits here allow.
        const auto start = std::chrono::steady_clock::now();
        host->DestroyDriver();
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                .count();
        EXPECT_LT(ms, 2000) << c.pszWhat;
        Finish();
        client.reset();
        // The variable is taken back after the client has gone, so that reads keep failing for the
        // whole end of this case and work again for what follows.
        SetEnvironmentVariableA(wfapilink::FAIL_VARIABLE, nullptr);
    }
}

} // namespace
} // namespace hosttest
