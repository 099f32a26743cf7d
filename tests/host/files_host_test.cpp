// Presets, gamma and dither files, counters and pushed values through KelMain, on a created driver.
#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host_fixture.h"

namespace {

using hosttest::HostTest;
using hosttest::Ptr;
using hosttest::Word;

constexpr const char* kInFolder = "C:\\in";
constexpr const char* kPresetsOfModule = "C:\\ProgramData\\ZENT Drivers\\Presets\\hnzxxx";
constexpr const char* kScanner = "CORVO HN-Z700";
// The code 0xEE6A comes back in two forms: here sign-extended to 32 bits (-4502), and in
// kNoTagThrown moved to the high half with a zero low half. Which form a message uses is part of
// what the tests pin down.
constexpr KelResult kNoTagReturned = static_cast<KelResult>(0xFFFFEE6A);
constexpr KelResult kImportRefused = static_cast<KelResult>(0xFFFFEDB5);
constexpr KelResult kNoTagThrown = static_cast<KelResult>(0xEE6A0000);
constexpr KelResult kRefusedThrown = static_cast<KelResult>(0xEE6B0000);

// Binary mode keeps the \r\n pairs as they are. A file that can't be opened gives an empty string,
// so a comparison with real content fails.
std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces a file that is already there. The temporary stream is closed at the end of the
// statement, so the file is complete when the function returns.
void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Every file and folder under a folder, and the folder itself.
void RemoveTree(const std::string& folder) {
    WIN32_FIND_DATAA data;
    HANDLE h = FindFirstFileA((folder + "\\*").c_str(), &data);
    // A folder that doesn't exist ends up here with an invalid handle and nothing is done, so the
    // function may be called before the folder was ever made.
    if (h != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = data.cFileName;
            // Following these two entries would recurse into the same folder or climb out of it.
            // The continue still runs the loop condition, so the search moves on.
            if (name == "." || name == "..") continue;
            const std::string path = folder + "\\" + name;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(path);
            } else {
                // DeleteFileA refuses a read-only file, so the attributes are reset first.
                SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileA(path.c_str());
            }
        } while (FindNextFileA(h, &data));
        // The search is closed before the folder is removed, since an open search handle can keep
        // the folder in use.
        FindClose(h);
    }
    RemoveDirectoryA(folder.c_str());
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Starts each test with a created driver, a known scanner text and no stored presets, and clears
// both folders again afterwards.
class FilesHost : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        // A failed assertion in the base set-up only leaves that function, so it has to be checked
        // here before the host is used.
        if (HasFatalFailure()) return;
        // A preset left from an earlier run would make an import of the same name be refused.
        RemoveTree(kPresetsOfModule);
        CreateDirectoryA(kInFolder, nullptr);
        ASSERT_EQ(host.CreateDriver(), 0);
        SetScanner(kScanner);
    }
    void TearDown() override {
        // There is no handle when the set-up failed or a create was refused.
        if (host.Handle()) {
            EXPECT_EQ(host.DestroyDriver(), 0);
        }
        RemoveTree(kPresetsOfModule);
        RemoveTree(kInFolder);
    }
    void SetScanner(const char* pszText) {
        ASSERT_EQ(host.Send(KEL_TAG_SET_ASCII, Word(1290), Ptr(pszText)), 0);
    }
    KelResult Import(const std::string& path) {
        return host.Send(KEL_DRV_PROFILE_IMPORT, 0, Ptr(path.c_str()));
    }
};

TEST_F(FilesHost, PresetsWithoutPresetSettings) {
    EXPECT_EQ(host.Send(KEL_DRV_PROFILE_SAVE, 0, 0), kNoTagReturned);
    EXPECT_EQ(host.Send(KEL_DRV_PROFILE_DELETE, 0, Ptr("Office Scan")), kNoTagReturned);
    // The refused save and delete must not leave a folder behind either.
    EXPECT_FALSE(Exists(kPresetsOfModule));

    const std::string source = std::string(kInFolder) + "\\Office Scan.ZDP";
    // The bytes 1 and 2 inside the description show that the import copies the file unchanged.
    const std::string bytes = "[Preset]\r\nUnits=2\r\nPreset Description=two\x01\x02lines\r\n";
    WriteBytes(source, bytes);
    EXPECT_EQ(Import(source), 0);
    // The scanner text set in SetUp becomes the folder below the module's presets.
    const std::string copy = std::string(kPresetsOfModule) + "\\" + kScanner + "\\Office Scan.ZDP";
    EXPECT_EQ(ReadBytes(copy), bytes);
    WriteBytes(source, "[Preset]\r\nUnits=1\r\n");
    // A preset name that is already stored is refused, not replaced: the copy still says Units=2,
    // not Units=1.
    EXPECT_EQ(Import(source), kImportRefused);
    EXPECT_EQ(ReadBytes(copy), bytes);

    WriteBytes(std::string(kInFolder) + "\\notes.txt", bytes);
    WriteBytes(std::string(kInFolder) + "\\Other.ZDP", "[Settings]\r\nUnits=2\r\n");
    // In turn: a name without a folder, a wrong extension with good content, a path ending in the
    // parent folder, and a right extension without a [Preset] section.
    for (const std::string& bad : {std::string("Office.ZDP"), std::string(kInFolder) + "\\notes.txt",
                                   std::string(kInFolder) + "/..", std::string(kInFolder) + "\\Other.ZDP"})
        EXPECT_EQ(Import(bad), kImportRefused) << bad;
}

TEST_F(FilesHost, ScannerTextCannotMoveAnImport) {
    const std::string source = std::string(kInFolder) + "\\Office Scan.ZDP";
    WriteBytes(source, "[Preset]\r\nUnits=2\r\n");
    SetScanner("..\\..\\x");
    EXPECT_EQ(Import(source), 0);
    // Each dot and backslash becomes an underscore, so the six characters before the x give six
    // underscores. Taken literally, the text would have led two folders up, to the path checked
    // next.
    EXPECT_TRUE(Exists(std::string(kPresetsOfModule) + "\\______x\\Office Scan.ZDP"));
    EXPECT_FALSE(Exists("C:\\ProgramData\\ZENT Drivers\\x"));
}

TEST_F(FilesHost, GammaDitherAndCounterMessagesWithoutTheirSettings) {
    EXPECT_EQ(host.Send(KEL_DRV_READGAMMAFILE, 1384, 0), 0);
    EXPECT_EQ(host.Send(KEL_DRV_READDITHERFILE, 1352, 0), 0);
    // Reading without the setting passes quietly with 0, while sending reports the missing tag.
    EXPECT_EQ(host.Send(KEL_DRV_SENDGAMMA, 1384), kNoTagThrown);
    EXPECT_EQ(host.Send(KEL_DRV_SENDDITHER, 1352), kNoTagThrown);

    // The text is there to show that an answer of 0 leaves the host's buffer alone.
    char sz[16] = "untouched";
    EXPECT_EQ(host.Send(KEL_DRV_GET_COUNTER_TAGS, sizeof sz, Ptr(sz)), 0);
    EXPECT_STREQ(sz, "untouched");
    EXPECT_EQ(host.Send(KEL_DRV_SET_COUNTER_TAGS, 0, Ptr("1,2")), 0);
}

TEST_F(FilesHost, RestoreValueOfOneSetting) {
    // Nothing has been saved for this tag yet, so there is nothing to restore; an unknown tag
    // gives a different error.
    EXPECT_EQ(host.Send(KEL_TAG_RESTORE_VALUE, Word(1290)), kRefusedThrown);
    EXPECT_EQ(host.Send(KEL_TAG_RESTORE_VALUE, Word(9999)), kNoTagThrown);
    EXPECT_EQ(host.Send(KEL_TAG_SAVE_VALUE, Word(1290)), 0);
    SetScanner("changed");
    EXPECT_EQ(host.Send(KEL_TAG_RESTORE_VALUE, Word(1290)), 0);
    char sz[64] = "";
    // The high half of the parameter carries the buffer size, the low half the tag.
    ASSERT_EQ(host.Send(KEL_TAG_GET_ASCII, Word(1290, sizeof sz), Ptr(sz)), 0);
    EXPECT_STREQ(sz, kScanner);
}

} // namespace
