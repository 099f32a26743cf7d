// The settings file: the order of its three copies, absent keys, small buffers, refused texts and copies
// that come and go.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "api/kelapi.h"
#include "base/settings.h"
#include "host/settings_files.h"

namespace {

// The same section name in two widths: the tests fill the copies with wide strings, while the
// settings functions take narrow ones, so the two constants must stay equal.
constexpr const wchar_t* kSection = L"KelSettingsTest";
constexpr const char* kSectionA = "KelSettingsTest";

class SettingsTest : public ::testing::Test {
protected:
    // gtest builds a new fixture object for each test, so this member is constructed before a test
    // body runs and destroyed after it.
    settingsfiles::AllCopies copies;
};

TEST_F(SettingsTest, PathsNameTheTwoCopies) {
    // Narrows one character at a time, which gives the right path only while its characters are
    // plain ASCII.
    auto narrow = [](const std::wstring& w) { return std::string(w.begin(), w.end()); };
    EXPECT_STREQ(GetUserSettingsPath(), narrow(settingsfiles::UserCopy()).c_str());
    EXPECT_STREQ(GetCommonSettingsPath(), narrow(settingsfiles::CommonCopy()).c_str());
}

TEST_F(SettingsTest, IntegerTakesFirstCopyThatHoldsKey) {
    struct Case {
        const wchar_t* user;
        const wchar_t* common;
        const wchar_t* plain;
        int expected;
    };
    // A null pointer stands for an absent key. The default 99 differs from each stored number, so
    // a result of 99 can only mean that no copy held the key.
    const Case cases[] = {
        {L"203", L"5", L"6", 203}, // the first absent-key default, stored, still counts as present
        {L"175", L"5", L"6", 175}, // and the second one
        {L"-1", L"5", L"6", -1},     {nullptr, L"203", L"6", 203},    {nullptr, L"42", L"6", 42},
        {nullptr, nullptr, L"6", 6}, {nullptr, nullptr, nullptr, 99},
    };
    for (const Case& c : cases) {
        // The rows share the same files, so writing null has to remove what an earlier row stored:
        // row four gets 203 from the common copy only when the -1 of row three is gone from the
        // user copy.
        copies.user.Write(kSection, L"Number", c.user);
        copies.common.Write(kSection, L"Number", c.common);
        copies.plain.Write(kSection, L"Number", c.plain);
        EXPECT_EQ(SettingsGetInt(kSectionA, "Number", 99), c.expected)
            << "user " << (c.user ? "set" : "absent") << ", common " << (c.common ? "set" : "absent");
    }
}

TEST_F(SettingsTest, StringTakesFirstCopyThatHoldsKeyEvenWhenEmpty) {
    struct Case {
        const wchar_t* user;
        const wchar_t* common;
        const wchar_t* plain;
        const char* expected;
    };
    // An empty value is an answer, not a gap: with "" in the user copy the search stops there and
    // "common" is not reached. Only a key absent from all three copies gives "fallback".
    const Case cases[] = {
        {L"", L"common", L"plain", ""},        {L"user", L"common", L"plain", "user"},
        {nullptr, L"", L"plain", ""},          {nullptr, L"common", L"plain", "common"},
        {nullptr, nullptr, L"plain", "plain"}, {nullptr, nullptr, nullptr, "fallback"},
    };
    for (const Case& c : cases) {
        copies.user.Write(kSection, L"Text", c.user);
        copies.common.Write(kSection, L"Text", c.common);
        copies.plain.Write(kSection, L"Text", c.plain);
        // Filled beforehand so that an empty result proves the call stored a terminator; the
        // length it returns leaves that terminator out.
        char szValue[64] = "junk";
        const int n = SettingsGetString(kSectionA, "Text", "fallback", szValue, sizeof szValue);
        EXPECT_STREQ(szValue, c.expected);
        EXPECT_EQ(n, static_cast<int>(std::strlen(c.expected)));
    }
}

TEST_F(SettingsTest, StringIntoSmallBufferIsCutNotMistakenForAbsent) {
    copies.common.Write(kSection, L"Text", L"common value");
    // The value has 12 characters, so 13 is the smallest buffer that holds it whole. Size 4 gives
    // "com" and returns 3, and size 1 leaves room for the terminator alone and returns 0.
    for (int cch : {1, 2, 4, 8, 13, 16, 17}) {
        char szValue[32];
        std::memset(szValue, 'x', sizeof szValue);
        const int n = SettingsGetString(kSectionA, "Text", "fallback", szValue, cch);
        const std::string expected = std::string("common value").substr(0, cch - 1);
        EXPECT_EQ(std::string(szValue), expected) << "buffer of " << cch;
        EXPECT_EQ(n, static_cast<int>(expected.size()));
        // The first byte after the stated size must still hold the fill character. The array has
        // 32 bytes, so this index stays inside it even for size 17.
        EXPECT_EQ(szValue[cch], 'x') << "written past a buffer of " << cch;
    }
    char szValue[4];
    // Now both copies hold the key. A cut value from the user copy must still win: "userlong" in
    // four bytes becomes "use", without falling through to the common copy or the default.
    copies.user.Write(kSection, L"Text", L"userlong");
    EXPECT_EQ(SettingsGetString(kSectionA, "Text", "", szValue, sizeof szValue), 3);
    EXPECT_STREQ(szValue, "use");
}

// A section is taken whole from one copy and not merged: with a=1 in the common copy and b=2 in
// the plain one, only a=1 comes back.
TEST_F(SettingsTest, SectionComesFromFirstCopyThatHoldsEntries) {
    copies.common.Write(kSection, L"a", L"1");
    copies.plain.Write(kSection, L"b", L"2");
    char szText[64];
    int n = SettingsGetSection(kSectionA, szText, sizeof szText);
    // Like the profile function, the length counts each entry's terminator but not the final one.
    EXPECT_EQ(std::string(szText, n), std::string("a=1\0", 4));

    // Entries in the user copy now hide the common section completely, so a=1 disappears from the
    // answer although its file is unchanged.
    copies.user.Write(kSection, L"c", L"3");
    copies.user.Write(kSection, L"d", L"4");
    n = SettingsGetSection(kSectionA, szText, sizeof szText);
    // The expected text needs an explicit length because it contains zeros: two entries of three
    // characters with a terminator each make 8.
    EXPECT_EQ(std::string(szText, n), std::string("c=3\0d=4\0", 8));
    EXPECT_EQ(szText[n], '\0');
    EXPECT_EQ(szText[n + 1], '\0');

    // Cut like the profile function: size - 2 characters and two terminators.
    std::memset(szText, 'x', sizeof szText);
    // Size 5 leaves 3 characters for text, just enough for "c=3"; the entry d=4 is dropped, the
    // two terminators fill bytes 3 and 4, and byte 5 stays untouched.
    n = SettingsGetSection(kSectionA, szText, 5);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(std::string(szText, 5), std::string("c=3\0\0", 5));
    EXPECT_EQ(szText[5], 'x');
}

TEST_F(SettingsTest, WriteGoesToUserCopyOnly) {
    SettingsWriteString(kSectionA, "Written", "value");
    EXPECT_FALSE(settingsfiles::ReadFile(copies.common.Path()));
    char szValue[32];
    // Read with the profile function directly, so the check does not depend on the module's own
    // reader. The size counts wide characters: 16 of two bytes each fill the 32-byte array.
    GetPrivateProfileStringW(kSection, L"Written", L"", reinterpret_cast<wchar_t*>(szValue), 16,
                             copies.user.Path().c_str());
    EXPECT_EQ(std::wstring(reinterpret_cast<wchar_t*>(szValue)), L"value");

    // A null value deletes the key, so the next read falls back to "gone" and returns its length,
    // 4.
    SettingsWriteString(kSectionA, "Written", nullptr);
    EXPECT_EQ(SettingsGetString(kSectionA, "Written", "gone", szValue, sizeof szValue), 4);
}

TEST_F(SettingsTest, TextWithLineBreakIsRefusedAndNothingWritten) {
    SettingsWriteString(kSectionA, "Kept", "old");
    // The earlier write gives the file known contents; comparing all of it at the end also catches
    // a stray line or section, not just a changed value.
    const auto before = settingsfiles::ReadFile(copies.user.Path());
    // A line break is refused in the value, the key and the section name alike, and a lone CR or
    // LF is enough. Written as it stands, the first text would add a second entry, and the last
    // would open another section.
    const char* bad[][3] = {
        {kSectionA, "Kept", "x\r\nSDKDebugFilename=C:\\evil.log"},
        {kSectionA, "Kept", "line\nbreak"},
        {kSectionA, "Kept", "cr\r"},
        {kSectionA, "Ke\ny", "v"},
        {"Sec\r\n[Scanner]", "Kept", "v"},
    };
    for (const auto& args : bad) {
        try {
            SettingsWriteString(args[0], args[1], args[2]);
            ADD_FAILURE() << "accepted " << args[2];
        } catch (int iCode) {
            EXPECT_EQ(iCode, KEL_ERR_BADPARAM);
        }
    }
    EXPECT_EQ(settingsfiles::ReadFile(copies.user.Path()), before);
}

TEST_F(SettingsTest, WriteThatCannotHappenIsReported) {
    // A folder where the user copy belongs: nothing can be written there.
    WritePrivateProfileStringW(nullptr, nullptr, nullptr, copies.user.Path().c_str());
    // A file of that name has to go first, since a folder cannot be created over it. The assertion
    // below stops the test if the folder is missing, because the write could then succeed.
    DeleteFileW(copies.user.Path().c_str());
    ASSERT_TRUE(CreateDirectoryW(copies.user.Path().c_str(), nullptr));
    int iCode = 0;
    try {
        SettingsWriteString(kSectionA, "Written", "value");
    } catch (int i) {
        iCode = i;
    }
    // The folder is removed before the result is checked; left in place, it would block later
    // writes to the user copy.
    RemoveDirectoryW(copies.user.Path().c_str());
    EXPECT_EQ(iCode, KEL_ERR_FILEWRITE);
}

// Reads answer from a copy of the file; a change made by another program shows at the next read.
TEST_F(SettingsTest, ReadsFollowChangesMadeOutsideTheModule) {
    // Row three shows the tolerant parsing: case is ignored, blanks around key and value are
    // dropped, quotes are removed but keep the blank inside them, and 12abc reads as 12. In row
    // four Name exists only in another section, and an empty Number gives the default 99.
    const struct {
        const char* pszFile;
        const char* pszValue;
        int iNumber;
    } cases[] = {
        {"[KelSettingsTest]\r\nName=first\r\nNumber=1\r\n", "first", 1},
        {"[KelSettingsTest]\r\nName=other\r\nNumber=2\r\n", "other", 2}, // the same size
        {"[kelsettingstest]\n  name =  \"quoted \"  \nNumber= 12abc\n", "quoted ", 12},
        {"[Other]\nName=x\n[KelSettingsTest]\nNumber=\n", "none", 99},
    };
    for (const auto& c : cases) {
        // The temporary stream is destroyed at the end of this statement, which closes the file
        // before the reads below. Binary mode keeps the line ends exactly as written in the table.
        std::ofstream(std::filesystem::path(settingsfiles::UserCopy()), std::ios::binary | std::ios::trunc)
            << c.pszFile;
        char szText[64] = "";
        SettingsGetString(kSectionA, "Name", "none", szText, sizeof szText);
        EXPECT_STREQ(szText, c.pszValue) << c.pszFile;
        EXPECT_EQ(SettingsGetInt(kSectionA, "Number", 99), c.iNumber) << c.pszFile;
    }
    // A write through the module must show at the next read too, not only changes made from
    // outside.
    SettingsWriteString(kSectionA, "Name", "written");
    char szText[64] = "";
    SettingsGetString(kSectionA, "Name", "none", szText, sizeof szText);
    EXPECT_STREQ(szText, "written");
}

// A copy that is not there is looked for through its folder's date; one that appears, goes and comes back
// is read each time (the system folder's copy, where a look for a missing file costs the most).
TEST_F(SettingsTest, ACopyThatIsNotThereIsReadOnceItAppears) {
    const auto write = [](const char* pszText) {
        std::ofstream(std::filesystem::path(settingsfiles::PlainCopy()), std::ios::binary | std::ios::trunc)
            << pszText;
    };
    EXPECT_EQ(SettingsGetInt(kSectionA, "Number", 99), 99);
    // The repeated miss matters: having found the copy absent twice, the reader must still notice
    // the file written next.
    EXPECT_EQ(SettingsGetInt(kSectionA, "Number", 99), 99) << "still not there";
    write("[KelSettingsTest]\r\nNumber=5\r\n");
    EXPECT_EQ(SettingsGetInt(kSectionA, "Number", 99), 5);
    DeleteFileW(settingsfiles::PlainCopy().c_str());
    EXPECT_EQ(SettingsGetInt(kSectionA, "Number", 99), 99);
    // A different number from the first time, so an answer of 5 kept from the deleted file would
    // be caught.
    write("[KelSettingsTest]\r\nNumber=7\r\n");
    EXPECT_EQ(SettingsGetInt(kSectionA, "Number", 99), 7);
}

TEST(ModuleBaseName, CutsFolderAndEverythingFromFirstDot) {
    // Only dots after the last separator count: the dot in the folder x.y does not cut, while
    // drv.v2.kln ends at its first dot. A drive colon separates as well, and a path ending in a
    // backslash gives an empty name.
    const char* cases[][2] = {
        {"C:\\drivers\\drv.v2.kln", "drv"},
        {"C:\\Program Files\\x.y\\hnzxxx.kln", "hnzxxx"},
        {"D:scan2.kln", "scan2"},
        {"noextension", "noextension"},
        {"C:\\folder\\", ""},
    };
    for (const auto& c : cases) {
        char szBase[MAX_PATH];
        ModuleBaseNameFromPath(c[0], szBase, MAX_PATH);
        EXPECT_STREQ(szBase, c[1]) << c[0];
    }
    char szOwn[MAX_PATH];
    ASSERT_EQ(GetModuleBaseName(szOwn), 0);
    EXPECT_STREQ(szOwn, "core_tests");
}

TEST_F(SettingsTest, SectionKeyListFindsLastOccurrenceIgnoringCase) {
    const std::string path(copies.user.Path().begin(), copies.user.Path().end());
    // Key occurs twice in different case, and the value of Other contains an equals sign, so an
    // entry must be split at its first one only.
    std::ofstream(std::filesystem::path(copies.user.Path()), std::ios::binary)
        << "[KelSettingsTest]\r\nFirst=1\r\nKey=old\r\nOther=x=y\r\nkey=new\r\n";
    SectionKeyList list;
    list.Load(kSectionA, path.c_str());

    char szValue[8];
    EXPECT_EQ(list.GetString("KEY", "dflt", szValue, sizeof szValue), 3);
    EXPECT_STREQ(szValue, "new");
    EXPECT_EQ(list.GetString("Other", "dflt", szValue, sizeof szValue), 3);
    EXPECT_STREQ(szValue, "x=y");
    // The default is cut like a stored value: three bytes hold "df" and the terminator, and the
    // result is 2.
    EXPECT_EQ(list.GetString("Absent", "dflt", szValue, 3), 2);
    EXPECT_STREQ(szValue, "df");
    const char* pszValue = nullptr;
    EXPECT_EQ(list.Find("absent", &pszValue), -1);
    EXPECT_EQ(pszValue, nullptr);

    std::string order;
    const char* pszKey = nullptr;
    // The walk goes from the last entry to the first and keeps both spellings of the repeated key,
    // in line with the lookup above that answers "new".
    list.Rewind();
    while (list.Next(&pszKey, &pszValue) == 0)
        order += std::string(pszKey) + ";";
    EXPECT_EQ(order, "key;Other;Key;First;");

    list.Clear();
    EXPECT_EQ(list.Next(&pszKey, &pszValue), -1);
}

} // namespace
