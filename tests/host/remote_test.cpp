// A client driver of the module against a network server that serves from a driver of the same module,
// over TCP on 127.0.0.1.
#include <gtest/gtest.h>

#include "netserver.h"
#include "start_fixture.h"

namespace hosttest {
namespace {

class RemoteTest : public StartTest {
protected:
    void SetUp() override {
        StartTest::SetUp();
        server.AddShare("SCAN1", {"None", 0});
        port = server.Start(0);
    }
    void TearDown() override {
        Finish();
        server.Stop();
        StartTest::TearDown();
    }
    std::wstring Address(const char* pszShare = "SCAN1") const {
        std::string text = "Network - 127.0.0.1:" + std::to_string(port) + "\\" + pszShare;
        return std::wstring(text.begin(), text.end());
    }

    zent::NetServer server{ModuleFolder()};
    std::uint16_t port = 0;
};

TEST_F(RemoteTest, ClientStartsOnTheServersShareAndEndsItsServing) {
    Section(L"Model", L"CORVO HN-Z700");
    Section(L"Connection", Address().c_str());
    // The stored connection of that name gives the user name sent along.
    Section(L"Network.Connection/001", (L"HNZXXX on " + Address()).c_str());
    Section(L"Network.UserName/001", L"bob");
    Create();
    EXPECT_EQ(host->Send(KEL_DRV_SDRIVER), 0);
    Finish();
    ASSERT_TRUE(server.WaitSessions(1, 10000));
    const zent::NetSession s = server.Sessions()[0];
    EXPECT_EQ(s.share, "SCAN1");
    EXPECT_EQ(s.user, "bob");
    EXPECT_EQ(s.lOpen, 0);
    EXPECT_TRUE(s.bServed);
    EXPECT_EQ(s.respond, 0);
    EXPECT_GE(FindLine("Exit Network Respond message.  Returning 0"), 0);
}

TEST_F(RemoteTest, UnknownShareRefusesTheStart) {
    Section(L"Model", L"CORVO HN-Z700");
    Section(L"Connection", Address("NOSUCH").c_str());
    Create();
    const KelResult r = host->Send(KEL_DRV_SDRIVER);
    EXPECT_EQ(KelErrorNumber(r), -4646) << zent::DescribeResult(r);
    ASSERT_TRUE(server.WaitSessions(1, 10000));
    EXPECT_EQ(server.Sessions()[0].lOpen, -4646);
    EXPECT_FALSE(server.Sessions()[0].bServed);
}

// What the server program answers its client for 1641's result word: plain codes and packed ones alike.
TEST(NetServerOpen, ResultWordsBecomeTheirErrorNumber) {
    struct Case {
        std::uint32_t dwResult;
        std::int32_t lCode;
    } cases[] = {
        {0, 0}, {0xFFFFEDDAu, -4646}, {0xEDDA0000u, -4646}, {0xEDDA0007u, -4646}, {0xFFFFEDDBu, -4645}};
    for (const Case& c : cases)
        EXPECT_EQ(zent::OpenResultCode(static_cast<KelResult>(c.dwResult)), c.lCode)
            << std::hex << c.dwResult;
}

} // namespace
} // namespace hosttest

namespace hosttest {
namespace {

// A serving driver never connects onward, whatever its peer names.
TEST_F(StartTest, ServingOpenRefusesRemoteNames) {
    struct Case {
        std::string text;
    } cases[] = {{"Network - 127.0.0.1:1\\X"}, {"citrix-2"}, {std::string(1100, 'N')}};
    Create();
    for (const Case& c : cases) {
        host->Send(KEL_TAG_SET_ASCII, KelTagParam(5748), reinterpret_cast<KelWord>(c.text.c_str()));
        EXPECT_EQ(static_cast<std::uint32_t>(host->Send(KEL_DRV_NETWORK_OPEN)), 0xFFFFEDDAu)
            << c.text.substr(0, 30);
    }
}

} // namespace
} // namespace hosttest
