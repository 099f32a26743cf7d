// Adding, deleting, sharing and unsharing network scanners through KelMain, on a driver that is only
// created.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "device/net/config/netsetup_fixture.h"
#include "host_fixture.h"
#include "netserver.h"
#include "settings_files.h"

namespace {

using hosttest::Ptr;
using hosttest::Word;
using netsetuptest::Profile;
using netsetuptest::SetupFolder;

// Sets network tags on a created driver, sends it the network configuration messages and checks
// what they leave in files. The fixture turns the log on and loads a module for every case;
// ByAddress fills the tags for an add, WriteEntry plants stored entries, and Entry reads them back
// through the profile functions without asking the driver. The sharing cases look at the INI files
// in the setup folder and at the recorded elevation lines. The last case also starts a server on
// those files and connects a second host to it.
constexpr std::uint16_t kServerType = 5835, kServerName = 5836, kServerIP = 5837, kServerPort = 5838;
// kNetworkConfig selects among the stored network entries, kLocalConfig names the local scanner to
// share.
constexpr std::uint16_t kShareName = 5829, kUserName = 5830, kNetworkConfig = 5826, kLocalConfig = 5827;
// Section of the settings file that holds the entries; the same word starts an entry's text and
// names the driver in a shared scanner's file.
constexpr const wchar_t* kSection = L"hnzxxx";

class NetworkConfigHostTest : public ::testing::Test {
protected:
    // Waits about 30 seconds at most and then goes on regardless; of the helpers, Logged is the
    // one that depends on the log being in logFile. The log settings must be written before Load,
    // which is when the module reads them.
    void SetUp() override {
        // A program still ending may hold the log's mutex; this module would then log elsewhere.
        for (int i = 0; i < 300 && LogMutexHeld(); ++i)
            Sleep(100);
        wchar_t szTemp[MAX_PATH];
        GetTempPathW(MAX_PATH, szTemp);
        logFile =
            std::wstring(szTemp) + L"kel_network_config_" + std::to_wstring(GetCurrentProcessId()) + L".log";
        // A file left under a reused process id could otherwise satisfy Logged.
        DeleteFileW(logFile.c_str());
        files.user.Write(L"Scanner", L"SDKDebug", L"-2");
        files.user.Write(L"Scanner", L"SDKDebugFilename", logFile.c_str());
        ASSERT_TRUE(host.Load(hosttest::ModuleFolder())) << host.LastError();
        ASSERT_EQ(host.CreateDriver(), 0);
    }
    // The log is deleted last, because the module still writes to it while it unloads.
    void TearDown() override {
        host.DestroyDriver();
        host.Unload();
        DeleteFileW(logFile.c_str());
    }

    // Looks for the mutex by name and closes the handle at once, so that the test does not keep it
    // alive itself.
    static bool LogMutexHeld() {
        HANDLE h = OpenMutexA(SYNCHRONIZE, FALSE, "SDKPrintInitC");
        if (h) CloseHandle(h);
        return h != nullptr;
    }
    // Searches the log while the module is still loaded; a log that cannot be read counts as text
    // not found.
    bool Logged(const std::string& text) const {
        const auto log = settingsfiles::ReadFile(logFile);
        return log && log->find(text) != std::string::npos;
    }

    KelResult SetLong(std::uint16_t wTag, std::int32_t lValue) {
        return host.Send(KEL_TAG_SET_LONG, Word(wTag), lValue);
    }
    KelResult SetText(std::uint16_t wTag, const char* pszText) {
        return host.Send(KEL_TAG_SET_ASCII, Word(wTag), Ptr(pszText));
    }
    // Builds the key with a three-digit number: "Connection" and 1 give "Network.Connection/001".
    // The default "<absent>" separates a missing key from an empty value, which is what a deleted
    // entry leaves.
    std::wstring Entry(const wchar_t* pszKind, int n) const {
        wchar_t szKey[64], szValue[1024];
        swprintf(szKey, 64, L"Network.%ls/%03d", pszKind, n);
        GetPrivateProfileStringW(kSection, szKey, L"<absent>", szValue, 1024, files.user.Path().c_str());
        return szValue;
    }
    // Connection and user name form one entry through their common number, so both are written
    // together.
    void WriteEntry(int n, const wchar_t* pszConnection, const wchar_t* pszUser) {
        wchar_t szKey[64];
        swprintf(szKey, 64, L"Network.Connection/%03d", n);
        files.user.Write(kSection, szKey, pszConnection);
        swprintf(szKey, 64, L"Network.UserName/%03d", n);
        files.user.Write(kSection, szKey, pszUser);
    }
    // Server type 1 takes the server from the IP and port tags; with type 0, used further down, it
    // comes from the server name tag. A failed ASSERT leaves this helper, not the case.
    void ByAddress(const char* pszIP, std::int32_t lPort, const char* pszShare, const char* pszUser) {
        ASSERT_EQ(SetLong(kServerType, 1), 0);
        ASSERT_EQ(SetText(kServerIP, pszIP), 0);
        ASSERT_EQ(SetLong(kServerPort, lPort), 0);
        ASSERT_EQ(SetText(kShareName, pszShare), 0);
        ASSERT_EQ(SetText(kUserName, pszUser), 0);
    }

    // Members are destroyed in reverse order, so the host goes first and the settings files
    // outlive the module that reads them.
    settingsfiles::AllCopies files;
    netsetuptest::CleanSetup setup;
    std::wstring logFile;
    zent::Host host;
};

TEST_F(NetworkConfigHostTest, AddByAddressWritesTheEntryOnce) {
    ByAddress("192.168.0.5", 57262, "SCAN1", "bob");
    ASSERT_EQ(host.Send(KEL_DRV_NETWORK_ADD_CONFIG), 0);
    EXPECT_EQ(Entry(L"Connection", 1), L"hnzxxx on Network - 192.168.0.5:57262\\SCAN1");
    EXPECT_EQ(Entry(L"UserName", 1), L"bob");

    // The same scanner and user in other letter case count as the same entry, so the add is
    // refused.
    ByAddress("192.168.0.5", 57262, "scan1", "BOB");
    EXPECT_EQ(host.Send(KEL_DRV_NETWORK_ADD_CONFIG), KEL_ERR_NETWORK_CONNECT);
    // The host is told KEL_ERR_NETWORK_CONNECT; the log is where the more exact reason can be
    // seen.
    EXPECT_TRUE(Logged("SDKDriverBaseC::NetworkAddConfig(), throw KEL_ERR_BADNETSETUP"));
    EXPECT_EQ(Entry(L"Connection", 2), L"<absent>");
}

TEST_F(NetworkConfigHostTest, AddRefusesIncompleteOrWrongInformation) {
    // Tags keep their values between messages, so each step changes just what it tests, and the
    // share name emptied for the second refusal has to be set again before the add that works.
    ASSERT_EQ(SetLong(kServerType, 0), 0);
    ASSERT_EQ(SetText(kServerName, "10.1.2.3"), 0);
    ASSERT_EQ(SetText(kShareName, "SCAN1"), 0);
    EXPECT_EQ(host.Send(KEL_DRV_NETWORK_ADD_CONFIG), KEL_ERR_NETWORK_CONNECT)
        << "a dotted number needs a port";
    ASSERT_EQ(SetText(kServerName, "HOST5"), 0);
    ASSERT_EQ(SetText(kShareName, ""), 0);
    EXPECT_EQ(host.Send(KEL_DRV_NETWORK_ADD_CONFIG), KEL_ERR_NETWORK_CONNECT) << "no share name";
    ASSERT_EQ(SetText(kShareName, "SCAN1"), 0);
    EXPECT_EQ(host.Send(KEL_DRV_NETWORK_ADD_CONFIG), 0);
    // Entry 1 is still free here, so the refused adds stored nothing. A server given by name is
    // written as \\HOST5\SCAN1, without a port.
    EXPECT_EQ(Entry(L"Connection", 1), L"hnzxxx on Network - \\\\HOST5\\SCAN1");
}

TEST_F(NetworkConfigHostTest, AddTakesTheFirstFreeEntry) {
    struct Case {
        bool bSecondFree;
        // In the first row entry 2 is empty and is taken although 3 is in use behind it; in the
        // second, 1 to 3 are in use and the new entry becomes 4.
        int iWritten;
    } cases[] = {{true, 2}, {false, 4}};
    for (const Case& c : cases) {
        // All four entries are written anew for each row, as the row before has added one. The
        // driver already exists by then, so the add has to work from the file as it is now.
        WriteEntry(1, L"hnzxxx on Network - \\\\A\\S", L"u1");
        WriteEntry(2, c.bSecondFree ? L"" : L"hnzxxx on Network - \\\\B\\S", c.bSecondFree ? L"" : L"u2");
        WriteEntry(3, L"hnzxxx on Network - \\\\C\\S", L"u3");
        WriteEntry(4, nullptr, nullptr);
        ByAddress("10.0.0.9", 1, "NEW", "me");
        ASSERT_EQ(host.Send(KEL_DRV_NETWORK_ADD_CONFIG), 0) << c.iWritten;
        EXPECT_EQ(Entry(L"Connection", c.iWritten), L"hnzxxx on Network - 10.0.0.9:1\\NEW") << c.iWritten;
        EXPECT_EQ(Entry(L"UserName", c.iWritten), L"me") << c.iWritten;
        // The entry behind the gap must neither move nor be overwritten.
        EXPECT_EQ(Entry(L"Connection", 3), L"hnzxxx on Network - \\\\C\\S") << c.iWritten;
    }
}

TEST_F(NetworkConfigHostTest, DeleteFreesTheSelectedEntry) {
    WriteEntry(1, L"hnzxxx on Network - \\\\A\\S", L"u1");
    WriteEntry(2, L"hnzxxx on Network - \\\\B\\S", L"u2");
    // Delete works on the entry selected here by its full text.
    ASSERT_EQ(SetText(kNetworkConfig, "hnzxxx on Network - \\\\B\\S"), 0);
    ASSERT_EQ(host.Send(KEL_DRV_NETWORK_DELETE_CONFIG), 0);
    // The values are emptied and the keys stay, so later entries keep their numbers and the next
    // add can use the gap.
    EXPECT_EQ(Entry(L"Connection", 2), L"");
    EXPECT_EQ(Entry(L"UserName", 2), L"");
    EXPECT_EQ(Entry(L"Connection", 1), L"hnzxxx on Network - \\\\A\\S");
}

// A key line without "=" holds no entry, as the profile functions read it: the stored list ends there.
TEST_F(NetworkConfigHostTest, KeyLineWithoutEqualsEndsTheStoredList) {
    // Binary mode keeps "\r\n" as written, and append keeps the log settings from SetUp. The
    // stream is a temporary that closes at the end of this statement, so the text is in the file
    // before the driver is asked.
    std::ofstream(std::filesystem::path(files.user.Path()), std::ios::binary | std::ios::app)
        << "[hnzxxx]\r\nNetwork.Connection/001\r\nNetwork.UserName/001\r\n"
           "Network.Connection/002=hnzxxx on Network - \\\\B\\S\r\nNetwork.UserName/002=u2\r\n";
    std::uint16_t wCount = 0;
    ASSERT_EQ(host.Send(KEL_CHOICE_GET_COUNT, Word(kNetworkConfig), Ptr(&wCount)), 0);
    // Shows whether the driver wrote an empty string or left the buffer alone.
    char szFirst[256] = "<none>";
    host.Send(KEL_CHOICE_GET_ASCII, Word(kNetworkConfig, 0), Ptr(szFirst));
    // The one choice is the blank one; entry 002 is complete but is not listed, because 001 ended
    // the list.
    EXPECT_EQ(wCount, 1);
    EXPECT_STREQ(szFirst, "");
}

TEST_F(NetworkConfigHostTest, StopSharingRemovesOnlyThisDriversScanner) {
    const std::string setupFolder = SetupFolder();
    const std::string shares = setupFolder + "\\kelshare.ini";
    // CreateDirectoryA makes one level at a time, so the parent comes first; a folder that already
    // exists just makes the call fail.
    CreateDirectoryA((setupFolder.substr(0, setupFolder.rfind('\\'))).c_str(), nullptr);
    CreateDirectoryA(setupFolder.c_str(), nullptr);
    for (const char* pszShare : {"SCAN1", "OTHER"}) {
        const std::string folder = setupFolder + "\\" + pszShare;
        CreateDirectoryA(folder.c_str(), nullptr);
        // SCAN1 is marked as this driver's and OTHER as another driver's, which is what decides
        // between the two calls below.
        WritePrivateProfileStringA("Settings", "Driver", pszShare[0] == 'S' ? "hnzxxx" : "otherdrv",
                                   (folder + "\\kelnets.ini").c_str());
    }
    WritePrivateProfileStringA("Shared Scanners", "Share1", "SCAN1", shares.c_str());
    WritePrivateProfileStringA("Shared Scanners", "Share2", "OTHER", shares.c_str());

    // The name matches in any letter case. The scanner's file, its line in the share list and the
    // Windows share all have to go; the "U" line stands for the last.
    EXPECT_EQ(host.Send(KEL_DRV_NETWORK_STOP_SHARING, Ptr("scan1")), 0);
    EXPECT_EQ(GetFileAttributesA((setupFolder + "\\SCAN1\\kelnets.ini").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(netsetuptest::ElevationLines(), std::vector<std::string>{"U \"SCAN1\""});
    EXPECT_EQ(Profile(shares, "Shared Scanners", "Share1"), "");

    // Another driver's scanner is no error: the call returns 0 but leaves its files and the
    // elevation lines as they were.
    EXPECT_EQ(host.Send(KEL_DRV_NETWORK_STOP_SHARING, Ptr("other")), 0);
    EXPECT_EQ(Profile(setupFolder + "\\OTHER\\kelnets.ini", "Settings", "Driver"), "otherdrv");
    EXPECT_EQ(Profile(shares, "Shared Scanners", "Share2"), "OTHER");
    EXPECT_EQ(netsetuptest::ElevationLines().size(), 1u);

    // A name travels between quotes, as in U "SCAN1"; one with quotes inside, such as a" "b, would
    // read as two arguments.
    EXPECT_EQ(host.Send(KEL_DRV_NETWORK_STOP_SHARING, Ptr("a\" \"b")), KEL_ERR_BADPARAM);
    EXPECT_EQ(host.Send(KEL_DRV_NETWORK_STOP_SHARING, 0), KEL_ERR_BADPARAM);
}

TEST_F(NetworkConfigHostTest, ShareNeedsALocalScanner) {
    hosttest::NoEngineDevice noDevice;
    ASSERT_EQ(SetText(kShareName, "SCAN1"), 0);
    EXPECT_EQ(host.Send(KEL_DRV_NETWORK_SHARE_SCANNER), KEL_ERR_BADPARAM);
    // The refusal comes before anything is made, even the setup folder.
    EXPECT_EQ(GetFileAttributesA(SetupFolder().c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(netsetuptest::ElevationLines().empty());
}

TEST_F(NetworkConfigHostTest, SharedUsbScannerIsServedFromItsFiles) {
    // The text is split at " on ": what stands before it is stored as Model, and USB as
    // Connection.
    ASSERT_EQ(SetText(kLocalConfig, "CORVO HN-Z700 on USB"), 0);
    // Stored in upper case, as the folder and the share list below show.
    ASSERT_EQ(SetText(kShareName, "scan1"), 0);
    ASSERT_EQ(host.Send(KEL_DRV_NETWORK_SHARE_SCANNER), 0);

    char szComputer[MAX_COMPUTERNAME_LENGTH + 1] = "";
    DWORD cch = sizeof szComputer;
    GetComputerNameA(szComputer, &cch);
    const std::string setupFolder = SetupFolder();
    const std::string scanner = setupFolder + "\\SCAN1\\kelnets.ini";
    EXPECT_EQ(Profile(scanner, "Settings", "Driver"), "hnzxxx");
    EXPECT_EQ(Profile(scanner, "Settings", "Model"), "CORVO HN-Z700");
    EXPECT_EQ(Profile(scanner, "Settings", "Connection"), "USB");
    EXPECT_EQ(Profile(scanner, "Settings", "Timeout"), "3600");
    // A network path, which other machines reach through the KELSHARE share that the first "S"
    // line sets up on the setup folder.
    EXPECT_EQ(Profile(scanner, "Settings", "KelNetINILoc"),
              std::string("\\\\") + szComputer + "\\KELSHARE\\kelshare.ini");
    const std::string shares = setupFolder + "\\kelshare.ini";
    EXPECT_EQ(Profile(shares, "Options", "Share Name"), "KELSHARE");
    EXPECT_EQ(Profile(shares, "Shared Scanners", "Share1"), "SCAN1");
    // The elevation lines carry the folder in upper case. Comparing the whole vector also fixes
    // the order: the common share first, then the scanner's own.
    std::string upper = setupFolder;
    CharUpperA(upper.data());
    const std::vector<std::string> expected = {"S \"" + upper + "\" \"KELSHARE\" \"ZENT Networking Share\"",
                                               "S \"" + upper +
                                                   "\\SCAN1\" \"SCAN1\" \"ZENT Networking Share\""};
    EXPECT_EQ(netsetuptest::ElevationLines(), expected);

    // The server program finds the share in its files, and a client starts on it.
    zent::NetServer server(hosttest::ModuleFolder());
    // Port 0 leaves the choice of port open; the one returned goes into the client's address.
    const std::uint16_t wPort = server.Start(0);
    zent::NetShare share;
    ASSERT_TRUE(server.FindShare("scan1", share));
    EXPECT_EQ(share.connection, "USB");
    EXPECT_EQ(share.lTimeout, 3600);
    const std::string address = "Network - 127.0.0.1:" + std::to_string(wPort) + "\\SCAN1";
    // Written before the client is loaded and its driver created, so that its start goes to the
    // server on this machine.
    files.user.Write(kSection, L"Model", L"CORVO HN-Z700");
    files.user.Write(kSection, L"Connection", std::wstring(address.begin(), address.end()).c_str());
    zent::Host client;
    ASSERT_TRUE(client.Load(hosttest::ModuleFolder()));
    ASSERT_EQ(client.CreateDriver(), 0);
    EXPECT_EQ(client.Send(KEL_DRV_SDRIVER), 0);
    EXPECT_EQ(client.DestroyDriver(), 0);
    // Waits up to 10 seconds for the one session to be recorded; an ASSERT, because Sessions()[0]
    // is read below.
    ASSERT_TRUE(server.WaitSessions(1, 10000));
    server.Stop();
    EXPECT_EQ(server.Sessions()[0].lOpen, 0);
    EXPECT_EQ(server.Sessions()[0].respond, 0);
}

} // namespace
