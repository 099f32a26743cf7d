// Sharing and unsharing scanners through a driver double: files, entries, the elevation program's calls
// and the refusals, interactive and not.
#include <gtest/gtest.h>

#include "base/settings.h"
#include "netsetup_fixture.h"

using namespace netconfig;
using namespace netsetuptest;

namespace {

// Answers for the settings dialog from its maps: a tag that no test has set reads as an empty text
// or 0, because operator[] adds it. Shown messages are kept in order, untranslated.
class FakeOwner : public NetConfigOwnerI {
public:
    std::string TagText(const char* pszName) override { return texts[pszName]; }
    std::int32_t TagLong(const char* pszName) override { return longs[pszName]; }
    std::int32_t SelectedChoiceValue(const char*) override { return 0; }
    void RefreshChoices(const char*) override {}
    void ShowMessage(const char* pszEnglish) override { messages.push_back(pszEnglish); }
    std::string Translate(const char* pszEnglish) override { return pszEnglish; }
    // These answers choose the elevation program, whose record ElevationLines reads.
    WindowsAnswers Windows() override { return {true, true}; }

    std::map<std::string, std::string> texts;
    std::map<std::string, std::int32_t> longs;
    std::vector<std::string> messages;
};

std::string ModuleName() {
    char sz[MAX_PATH];
    GetModuleBaseName(sz);
    return sz;
}

std::string ComputerName() {
    char sz[MAX_COMPUTERNAME_LENGTH + 1] = "";
    // The call takes the buffer size in characters, terminator included, and writes the name's
    // length back.
    DWORD cch = sizeof sz;
    GetComputerNameA(sz, &cch);
    return sz;
}

// True for a folder as well as for a file.
bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string Upper(std::string s) {
    // CharUpperA works in place, here on the function's own copy.
    CharUpperA(s.data());
    return s;
}

std::string SharesFile() { return SetupFolder() + "\\kelshare.ini"; }

class Sharing : public ::testing::Test {
protected:
    // The defaults describe a share that succeeds, so a test changes only the field it is about.
    void SetUp() override {
        owner.texts["NetworkLocalConfig"] = "HN-Z700 on USB";
        owner.texts["NetworkAddShareName"] = "scan1";
        owner.longs["NetworkAddTimeout"] = 3600;
    }
    // Sets the name field first, so each call replaces the name that SetUp or an earlier call
    // left.
    std::int32_t Share(const char* pszName, std::uint32_t flags = 0) {
        owner.texts["NetworkAddShareName"] = pszName;
        return NetworkShareScanner(owner, flags);
    }
    // The line recorded when a share is made: the folder is put in capitals here, the share name
    // is expected as passed.
    std::string AddLine(const std::string& folder, const char* pszShare) {
        return "S \"" + Upper(folder) + "\" \"" + pszShare + "\" \"ZENT Networking Share\"";
    }

    // Empties the setup folder and the elevation record before SetUp and again after the test, so
    // no test finds the shares of another.
    CleanSetup clean;
    FakeOwner owner;
};

TEST_F(Sharing, ShareWritesItsFilesAndSharesTheSetupFolderOnce) {
    ASSERT_EQ(Share("scan1"), 0);
    // The name was given in small letters; the share and its entries carry it in capitals.
    const std::string file = SetupFolder() + "\\SCAN1\\kelnets.ini";
    EXPECT_EQ(Profile(file, "Settings", "Driver"), ModuleName());
    EXPECT_EQ(Profile(file, "Settings", "Model"), "HN-Z700");
    EXPECT_EQ(Profile(file, "Settings", "Connection"), "USB");
    EXPECT_EQ(Profile(file, "Settings", "Timeout"), "3600");
    EXPECT_EQ(Profile(file, "Settings", "KelNetINILoc"),
              "\\\\" + ComputerName() + "\\KELSHARE\\kelshare.ini");
    EXPECT_EQ(Profile(SharesFile(), "Options", "Share Name"), "KELSHARE");
    EXPECT_EQ(Profile(SharesFile(), "Shared Scanners", "Share1"), "SCAN1");

    // Without " on " in the local text there is no connection part. The entry then reads as empty,
    // or Profile would have answered "<absent>".
    owner.texts["NetworkLocalConfig"] = "HN-Z700";
    ASSERT_EQ(Share("Scan-2"), 0);
    EXPECT_EQ(Profile(SetupFolder() + "\\SCAN-2\\kelnets.ini", "Settings", "Connection"), "");
    EXPECT_EQ(Profile(SharesFile(), "Shared Scanners", "Share2"), "SCAN-2");
    // Two scanners make three lines: the first call also shares the setup folder, and the second
    // finds it shared already.
    const std::vector<std::string> expected = {AddLine(SetupFolder(), "KELSHARE"),
                                               AddLine(SetupFolder() + "\\scan1", "SCAN1"),
                                               AddLine(SetupFolder() + "\\Scan-2", "SCAN-2")};
    EXPECT_EQ(ElevationLines(), expected);
    EXPECT_TRUE(owner.messages.empty());
}

TEST_F(Sharing, SetupFolderTriesItsThreeNames) {
    // With the first two names failing, the setup folder ends up under the third, and that one is
    // recorded.
    ElevationFails("KELSHARE");
    ElevationFails("KELNETSH");
    ASSERT_EQ(Share("scan1"), 0);
    EXPECT_EQ(Profile(SharesFile(), "Options", "Share Name"), "KELVASHR");
    ElevationFails("KELVASHR");
    // A null value deletes the entry, so the next call has to share the setup folder again, now
    // with all three names failing.
    WritePrivateProfileStringA("Options", "Share Name", nullptr, SharesFile().c_str());
    // This failure arrives as a thrown code, not as a return value.
    int code = 0;
    try {
        Share("scan2");
    } catch (int c) {
        code = c;
    }
    EXPECT_EQ(code, -4648);
    // The scanner's own folder does not remain after the failure.
    EXPECT_FALSE(Exists(SetupFolder() + "\\SCAN2"));
}

// Every refusal comes before the first file or elevation call, which is why the cases can run in a
// row on one fixture. The limit is twelve characters, so the 13-character name is one too long.
TEST_F(Sharing, RefusalsMakeNothing) {
    struct Case {
        const char* name;
        const char* local;
        const char* share;
        std::uint32_t flags;
        std::int32_t code;
        const char* message;
    } cases[] = {
        {"no local scanner", "None", "scan1", 0, -4501, nullptr},
        {"no local scanner in other case", "NONE", "scan1", 1, -4501, nullptr},
        {"the list's placeholder", "No Devices Found", "scan1", 0, -4501, nullptr},
        {"an empty local text", "", "scan1", 0, -4501, nullptr},
        {"empty share name", "HN-Z700 on USB", "", 0, -4646, nullptr},
        {"a path in the name", "HN-Z700 on USB", "..\\..\\x", 0, -4646, nullptr},
        {"quotes in the name", "HN-Z700 on USB", "a\" \"b", 0, -4646, nullptr},
        {"13 characters", "HN-Z700 on USB", "ABCDEFGHIJKLM", 0, -4646, nullptr},
        {"a blank, interactive", "HN-Z700 on USB", "a b", 1, -4501, MESSAGE_SHARE_FAILED},
    };
    for (const Case& c : cases) {
        owner.messages.clear();
        owner.texts["NetworkLocalConfig"] = c.local;
        EXPECT_EQ(Share(c.share, c.flags), c.code) << c.name;
        // The whole list is compared, so a message shown where none belongs fails the case too.
        EXPECT_EQ(owner.messages,
                  c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{})
            << c.name;
        EXPECT_FALSE(Exists(SetupFolder())) << c.name;
        EXPECT_TRUE(ElevationLines().empty()) << c.name;
    }
}

// Names are compared without regard to case. The silent call returns the exact code, while the
// interactive one shows the reason and returns -4501.
TEST_F(Sharing, NameInUseIsRefusedBeforeAnyShare) {
    ASSERT_EQ(Share("scan1"), 0);
    const std::size_t calls = ElevationLines().size();
    EXPECT_EQ(Share("SCAN1"), -4646);
    EXPECT_EQ(Share("Scan1", FLAG_INTERACTIVE), -4501);
    EXPECT_EQ(owner.messages, std::vector<std::string>{MESSAGE_DUPLICATE_SHARE});
    // An unchanged count shows that the elevation program was not called for either refusal.
    EXPECT_EQ(ElevationLines().size(), calls);
}

TEST_F(Sharing, ScannerFolderThatCannotBeShared) {
    // Only the scanner's share fails; the setup folder can still be shared.
    ElevationFails("SCAN3");
    EXPECT_EQ(Share("scan3"), -4648);
    EXPECT_EQ(Share("scan3", FLAG_INTERACTIVE), -4501);
    EXPECT_EQ(owner.messages, std::vector<std::string>{MESSAGE_SHARE_FAILED});
    EXPECT_FALSE(Exists(SetupFolder() + "\\SCAN3"));
    // "<absent>" means that the entry is not in the file, whereas a freed entry reads as empty.
    EXPECT_EQ(Profile(SharesFile(), "Shared Scanners", "Share1"), "<absent>");
}

TEST_F(Sharing, StopSharing) {
    ASSERT_EQ(Share("scan1"), 0);
    ASSERT_EQ(Share("scan2"), 0);
    const std::string folder = SetupFolder() + "\\SCAN1";

    // While the elevation program fails, the share still exists, so its file and its entry must
    // both stay.
    ElevationFails("SCAN1");
    EXPECT_EQ(NetworkStopSharing(owner, "scan1", 0), -4515);
    EXPECT_TRUE(Exists(folder + "\\kelnets.ini")) << "a share that stays keeps its file";
    EXPECT_EQ(Profile(SharesFile(), "Shared Scanners", "Share1"), "SCAN1");

    // Exit code 0 replaces the failure, and the same call now succeeds.
    ElevationFails("SCAN1", 0);
    EXPECT_EQ(NetworkStopSharing(owner, "scan1", 0), 0);
    EXPECT_FALSE(Exists(folder));
    // The entry is emptied and not closed up, so Share2 keeps its number.
    EXPECT_EQ(Profile(SharesFile(), "Shared Scanners", "Share1"), "");
    EXPECT_EQ(Profile(SharesFile(), "Shared Scanners", "Share2"), "SCAN2");
    EXPECT_EQ(ElevationLines().back(), "U \"SCAN1\"");

    // A name with a path in it and a null name give -4501 even without the interactive flag.
    EXPECT_EQ(NetworkStopSharing(owner, "a\\..\\b", 0), -4501);
    EXPECT_EQ(NetworkStopSharing(owner, nullptr, 0), -4501);
    const std::size_t calls = ElevationLines().size();
    EXPECT_EQ(NetworkStopSharing(owner, "nothere", 0), 0) << "nothing shared under that name";
    EXPECT_EQ(ElevationLines().size(), calls);

    // A freed entry is taken again first.
    ASSERT_EQ(Share("scan4"), 0);
    // Share1 was freed above, so the new name goes there and not into Share3.
    EXPECT_EQ(Profile(SharesFile(), "Shared Scanners", "Share1"), "SCAN4");
}

TEST(AddConfig, InteractiveRefusalsShowTheirMessage) {
    FakeOwner owner;
    owner.longs["NetworkAddServerType"] = 1;
    owner.texts["NetworkAddServerIP"] = "192.168.0.5";
    // A numeric address needs a port, so 0 is refused; the interactive call shows the message.
    owner.longs["NetworkAddServerPort"] = 0;
    owner.texts["NetworkAddShareName"] = "SCAN1";
    EXPECT_EQ(NetworkAddConfig(owner, FLAG_INTERACTIVE), -4526);
    EXPECT_EQ(owner.messages, std::vector<std::string>{MESSAGE_BAD_INFO});
    // One more than 65535, the highest TCP port; the silent call gives its own code.
    owner.longs["NetworkAddServerPort"] = 65536;
    EXPECT_EQ(NetworkAddConfig(owner, 0), -4646);
}

} // namespace
