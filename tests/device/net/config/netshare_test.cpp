// Share names, network addresses and the three ways a share is made, each reached by handing the choice
// its Windows answers.
#include <gtest/gtest.h>

#include <objbase.h>

#include <cstring>

#include "netsetup_fixture.h"

using namespace netconfig;
using namespace netsetuptest;

namespace {

// A numeric address needs a port and gives address:port\share. A host name gives a network path
// and its port is ignored. An empty host succeeds with an empty address.
TEST(NetworkAddress, Forms) {
    struct Case {
        const char* host;
        long port;
        const char* share;
        int result;
        const char* address;
    } cases[] = {
        {"192.168.0.5", 57262, "SCAN1", 0, "192.168.0.5:57262\\SCAN1"},
        {"HOST5", 0, "SCAN1", 0, "\\\\HOST5\\SCAN1"},
        {"HOST5", 57262, "SCAN1", 0, "\\\\HOST5\\SCAN1"},
        {"192.168.0.5", 0, "SCAN1", -1, ""},
        {"10.1.2.3", 0, "", -1, ""},
        {"", 57262, "SCAN1", 0, ""},
    };
    for (const Case& c : cases) {
        // Starts as "x", so a call that leaves the buffer untouched fails the cases that expect an
        // empty text.
        char out[64] = "x";
        EXPECT_EQ(BuildNetworkAddress(out, sizeof out, c.host, c.port, c.share), c.result) << c.host;
        EXPECT_STREQ(out, c.address) << c.host;
    }
    char out[16];
    EXPECT_EQ(BuildNetworkAddress(out, sizeof out, nullptr, 1, "S"), -1);
    // The path would take 25 characters and a terminator, in a buffer of 16.
    EXPECT_EQ(BuildNetworkAddress(out, sizeof out, "averyveryverylonghost", 0, "S"), -1) << "does not fit";
}

TEST(ShareName, OnlyShortPlainNames) {
    // The last name has twelve characters, the longest allowed; the second bad one has thirteen.
    for (const char* ok : {"SCAN1", "a", "scan_1-X", "ABCDEFGHIJKL"})
        EXPECT_TRUE(IsValidShareName(ok)) << ok;
    for (const char* bad :
         {"", "ABCDEFGHIJKLM", "a b", "..\\x", "a/b", "x\" \"y", "a\r\nb", "c:", "sc%an", "\xe4"})
        EXPECT_FALSE(IsValidShareName(bad)) << bad;
    EXPECT_FALSE(IsValidShareName(nullptr));
}

// When the first answer is false, the second makes no difference; when it is true, the second
// decides between the program and the object.
TEST(ShareRoute, FollowsWindows) {
    EXPECT_EQ(ChooseShareRoute({true, true}), ShareRoute::ElevationProgram);
    EXPECT_EQ(ChooseShareRoute({true, false}), ShareRoute::ElevatedObject);
    EXPECT_EQ(ChooseShareRoute({false, true}), ShareRoute::NetworkFunctions);
    EXPECT_EQ(ChooseShareRoute({false, false}), ShareRoute::NetworkFunctions);
#ifdef _WIN64
    EXPECT_EQ(ChooseShareRoute(WindowsAnswersOf(true, false)), ShareRoute::ElevationProgram);
#endif
}

class ShareBackEnd : public ::testing::Test {
protected:
    CleanSetup clean;
    // Writable arrays, because AddNetworkShare puts both texts in capitals in place.
    char path[64] = "C:\\Some\\Folder";
    char share[16] = "scan1";
};

TEST_F(ShareBackEnd, ElevationProgramRecordsItsCommandLines) {
    const NetworkSetup setup({true, true});
    EXPECT_EQ(setup.AddNetworkShare(path, share, SHARE_REMARK), 0);
    EXPECT_STREQ(path, "C:\\SOME\\FOLDER");
    EXPECT_STREQ(share, "SCAN1");
    EXPECT_EQ(setup.RemoveNetworkShare(share), 0);
    // The program's exit code 5 is not passed on; the caller gets -4515 for it.
    ElevationFails("SCAN1", 5);
    EXPECT_EQ(setup.AddNetworkShare(path, share, SHARE_REMARK), -4515);
    EXPECT_EQ(setup.RemoveNetworkShare(share), -4515);
    // The quotes would end the argument early and add a switch to the command line.
    char bad[] = "a\" /x \"b";
    EXPECT_EQ(setup.AddNetworkShare(path, bad, SHARE_REMARK), -4515);
    // Calls that the program itself fails are recorded too, hence four lines from five calls.
    const std::vector<std::string> expected = {
        "S \"C:\\SOME\\FOLDER\" \"SCAN1\" \"ZENT Networking Share\"", "U \"SCAN1\"",
        "S \"C:\\SOME\\FOLDER\" \"SCAN1\" \"ZENT Networking Share\"", "U \"SCAN1\""};
    EXPECT_EQ(ElevationLines(), expected) << "a refused name never reaches the program";
}

// The network-share library here makes no share and says so with a positive code: a failure.
TEST_F(ShareBackEnd, NetworkFunctionsFailureIsReported) {
    const NetworkSetup setup({false, false});
    EXPECT_EQ(setup.AddNetworkShare(path, share, SHARE_REMARK), -4515);
    EXPECT_TRUE(ElevationLines().empty());
}

// No elevation moniker here: the object cannot be made, and COM is left as it was found.
TEST_F(ShareBackEnd, ElevatedObjectLeavesComAsFound) {
    const NetworkSetup setup({true, false});
    EXPECT_EQ(setup.AddNetworkShare(path, share, SHARE_REMARK), -4515);
    EXPECT_EQ(setup.RemoveNetworkShare(share), -4515);
    // S_OK means that this was the thread's first initialisation; one left open by the setup calls
    // would give S_FALSE.
    const HRESULT hr = CoInitialize(nullptr);
    EXPECT_EQ(hr, S_OK) << "COM was left initialised";
    if (SUCCEEDED(hr)) CoUninitialize();

    // Now the thread has COM of its own, in the multithreaded model, which the setup call must
    // leave running.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(setup.AddNetworkShare(path, share, SHARE_REMARK), -4515);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE) << "the thread's own COM was ended";
    // S_FALSE counts as an initialisation as well, so two calls are needed to balance.
    CoUninitialize();
    CoUninitialize();
}

} // namespace
