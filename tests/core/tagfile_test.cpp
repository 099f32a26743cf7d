// Tag files: one section written at once, read at once, all or nothing, through the host's callbacks.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/settings.h"
#include "core/tagfile.h"
#include "core/tag_driver_fixture.h"

namespace {

using TestDriver = tagtest::TestMessageDriver;
using tagtest::Thrown;

constexpr const char* kSection = "Saved";

// GetTempPathA returns a path that ends in a backslash, so the name can be appended directly.
std::string TempFile(const char* pszName) {
    char szTemp[MAX_PATH];
    GetTempPathA(MAX_PATH, szTemp);
    return std::string(szTemp) + pszName;
}

// The section's entries in file order.
std::vector<std::string> Entries(const char* pszSection, const std::string& file) {
    std::vector<char> buffer(1 << 16);
    GetPrivateProfileSectionA(pszSection, buffer.data(), static_cast<DWORD>(buffer.size()), file.c_str());
    std::vector<std::string> entries;
    // The buffer holds entries with a zero after each and one more zero at the end, so a step of
    // length plus one lands on the next entry or on the final zero. A missing section gives an
    // empty list.
    for (const char* p = buffer.data(); *p; p += std::strlen(p) + 1)
        entries.emplace_back(p);
    return entries;
}

class TagFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The tags need their storage, numbers and defaults before anything is saved or set; the
        // expected values in the tests build on those defaults.
        d.StartTags();
        DeleteFileA(file.c_str());
    }
    void TearDown() override {
        // A test can stop while the file is read-only, and DeleteFileA fails on such a file, so
        // the attribute is cleared first.
        SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(file.c_str());
    }
    std::string Value(const char* pszKey) {
        char sz[256];
        // The marker tells a missing key from one stored with an empty value.
        GetPrivateProfileStringA(kSection, pszKey, "<absent>", sz, sizeof sz, file.c_str());
        return sz;
    }
    TestDriver d;
    std::string file = TempFile("kel_tagfile_test.ini");
};

TEST_F(TagFileTest, SaveWritesSavedSettingsInTableOrderAndReplacesTheSection) {
    // Two entries to tell replacing from adding: Junk sits in the section being saved and must
    // vanish, while Keep sits in another section and must survive.
    WritePrivateProfileStringA(kSection, "Junk", "1", file.c_str());
    WritePrivateProfileStringA("Other", "Keep", "1", file.c_str());
    // Only the second element is set, so the saved line shows the default 10 beside the new 35,
    // with the length in an entry of its own before it.
    d.range.SetLength(2);
    d.range.SetLong(1, 35);
    d.TagSaveFile(kSection, file.c_str());
    const std::vector<std::string> want = {
        "Window=1",  "SubWindow=0", "Offset.Length=2", "Offset=10 35",
        "Speed=200", "Ratio=1",     "Paper=Letter",    "PerWindow(-1)=7",
    };
    std::vector<std::string> got = Entries(kSection, file);
    // Checked before the resize, which would otherwise pad a short list with empty strings. Only
    // the leading entries are compared; later ones are looked up by key.
    ASSERT_GE(got.size(), want.size());
    got.resize(want.size());
    EXPECT_EQ(got, want);
    EXPECT_EQ(Value("Junk"), "<absent>");
    EXPECT_EQ(Value("Internal"), "<absent>");
    EXPECT_EQ(Value("TwoDims(1)(3)"), "0");
    char sz[8];
    GetPrivateProfileStringA("Other", "Keep", "", sz, sizeof sz, file.c_str());
    EXPECT_STREQ(sz, "1");
    EXPECT_FALSE(d.IsTagFileInProgress());
    EXPECT_FALSE(d.IsSavingOrRestoring());
}

TEST_F(TagFileTest, RestoreBringsValuesBackAndLeavesMissingKeysAlone) {
    d.list.SetLong(0, 300);
    d.ratio.SetRational(0, 3, 2);
    d.text.SetAscii("Legal");
    d.TagSaveFile(kSection, file.c_str());
    // Null removes the Offset key from the saved section. The range is then set to 40, so a
    // restore that fell back to a default for the missing key would show.
    WritePrivateProfileStringA(kSection, "Offset", nullptr, file.c_str());
    d.list.SetLong(0, 100);
    d.ratio.SetRational(0, 1, 1);
    d.text.SetAscii("A4");
    d.range.SetLong(0, 40);
    d.TagRestoreFile(kSection, file.c_str());
    EXPECT_EQ(d.list.GetLong(0), 300);
    EXPECT_TRUE(d.ratio.GetRational(0) == SDKRatC(3, 2));
    EXPECT_STREQ(d.text.GetAscii(), "Legal");
    EXPECT_EQ(d.range.GetLong(0), 40);
    EXPECT_FALSE(d.IsTagFileInProgress());
}

TEST_F(TagFileTest, RestoreIsAllOrNothing) {
    struct Case {
        const char* key;
        const char* value;
    };
    // These cover text that is no number, trailing characters, a value too large for 32 bits,
    // incomplete or zero-denominator ratios, and lengths that are zero, negative, not numeric or
    // too large.
    const Case cases[] = {
        {"Speed", "abc"},
        {"Speed", "12x"},
        {"Speed", "99999999999"},
        {"Ratio", "1/0"},
        {"Ratio", "1/"},
        {"Ratio", "a/2"},
        {"Offset", "-"},
        {"Offset.Length", "0"},
        {"Offset.Length", "-1"},
        {"Offset.Length", "x"},
        {"Offset.Length", "70000"},
    };
    for (const Case& c : cases) {
        // Each round saves again, which replaces the section and so clears the bad entry of the
        // round before. This works only because the failed restore put the old, valid values back.
        d.TagSaveFile(kSection, file.c_str());
        // Window comes first: a value it restored must be undone as well.
        WritePrivateProfileStringA(kSection, "Window", "-1", file.c_str());
        WritePrivateProfileStringA(kSection, "Paper", "A4", file.c_str());
        WritePrivateProfileStringA(kSection, c.key, c.value, file.c_str());
        // The file now holds two good changes and one bad entry. The restore must throw and leave
        // Window at 1 and Paper at Letter, as they were before it began.
        EXPECT_EQ(Thrown([&] { d.TagRestoreFile(kSection, file.c_str()); }), KEL_ERR_BADPARAM)
            << c.key << "=" << c.value;
        EXPECT_EQ(d.window.GetLong(0), 1) << c.key << "=" << c.value;
        EXPECT_STREQ(d.text.GetAscii(), "Letter") << c.key << "=" << c.value;
        EXPECT_EQ(d.range.GetLength(), 1) << c.key << "=" << c.value;
        EXPECT_FALSE(d.IsSavingOrRestoring());
        EXPECT_FALSE(d.IsTagFileInProgress());
    }
    // Nothing is left pushed: one pop answers that nothing was saved.
    EXPECT_EQ(Thrown([&] { d.list.PopValues(); }), KEL_ERR_BADPARAM);
}

TEST_F(TagFileTest, FailedSavesAnswerAndLeaveNothingBehind) {
    WritePrivateProfileStringA(kSection, "Junk", "1", file.c_str());
    // The qualified call runs the base class version directly, past any override in the tag's own
    // type, to put a line break into the value.
    d.text.SDKTagAsciiC::SetAscii("two\r\nlines");
    EXPECT_EQ(Thrown([&] { d.TagSaveFile(kSection, file.c_str()); }), KEL_ERR_BADPARAM);
    // The old section is still there, so a refused value must be noticed before the existing
    // entries are replaced.
    EXPECT_EQ(Value("Junk"), "1");
    EXPECT_EQ(Thrown([&] { d.TagSaveFile("a]b\nc", file.c_str()); }), KEL_ERR_BADPARAM);
    d.text.SetAscii("A4");

    const std::string missing = TempFile("kel_no_such_folder\\x.ini");
    EXPECT_EQ(Thrown([&] { d.TagSaveFile(kSection, missing.c_str()); }), KEL_ERR_FILEWRITE);
    // The folder exists this time but the file is read-only; the error is the same as for the
    // missing folder, and the old contents must remain.
    SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(Thrown([&] { d.TagSaveFile(kSection, file.c_str()); }), KEL_ERR_FILEWRITE);
    SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(Value("Junk"), "1");
    EXPECT_FALSE(d.IsTagFileInProgress());

    // The next save starts from an empty buffer.
    d.TagSaveFile(kSection, file.c_str());
    const std::vector<std::string> got = Entries(kSection, file);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front(), "Window=1");
    // Text left in the buffer by one of the failed saves would make Window=1 appear a second time.
    EXPECT_EQ(std::count(got.begin(), got.end(), "Window=1"), 1);
}

TEST_F(TagFileTest, HostCallbacksGetTheDefaultSection) {
    char szSection[128];
    d.GetTagSaveSection(szSection);
    // The Windows profile functions themselves play the host's callbacks. The message carries the
    // function in its first parameter and the file name in its second, with no section name, so
    // the driver supplies its own.
    auto pfnWrite = reinterpret_cast<KelTagFileWriteProc>(&WritePrivateProfileStringA);
    auto pfnRead = reinterpret_cast<KelTagFileReadProc>(&GetPrivateProfileStringA);
    d.list.SetLong(0, 300);
    EXPECT_EQ(d.HandleMessage(nullptr, KEL_TAG_SAVE_FILEEX, reinterpret_cast<KelWord>(pfnWrite),
                              reinterpret_cast<KelWord>(file.c_str())),
              0);
    char sz[16];
    GetPrivateProfileStringA(szSection, "Speed", "", sz, sizeof sz, file.c_str());
    EXPECT_STREQ(sz, "300");
    // Changed after the save, so the 300 seen below can only come from the restore.
    d.list.SetLong(0, 100);
    EXPECT_EQ(d.HandleMessage(nullptr, KEL_TAG_RESTORE_FILEEX, reinterpret_cast<KelWord>(pfnRead),
                              reinterpret_cast<KelWord>(file.c_str())),
              0);
    EXPECT_EQ(d.list.GetLong(0), 300);

    // Without a callback the message returns a packed error code, whereas the direct save and
    // restore calls above throw theirs.
    for (std::uint32_t wCode : {KEL_TAG_SAVE_FILEEX, KEL_TAG_RESTORE_FILEEX})
        EXPECT_EQ(d.HandleMessage(nullptr, wCode, 0, reinterpret_cast<KelWord>(file.c_str())),
                  KelPackError(KEL_ERR_BADPARAM, 0))
            << wCode;
}

TEST(TagSaveSection, NameIsCutAndCannotBreakTheHeader) {
    struct Case {
        const char* base;
        std::string scannerId;
        std::string want;
    };
    // A closing bracket, CR and LF each become an underscore, so "a]b\r\nc" turns into "a_b__c".
    // The long identifier is cut to 120 characters, which with the seven of "hnzxxx-" makes 127;
    // an empty one leaves the dash.
    const Case cases[] = {
        {"hnzxxx", "CORVO HN-Z700", "hnzxxx-CORVO HN-Z700"},
        {"hnzxxx", "", "hnzxxx-"},
        {"hnzxxx", "a]b\r\nc", "hnzxxx-a_b__c"},
        {"hnzxxx", std::string(200, 'x'), "hnzxxx-" + std::string(120, 'x')},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MakeTagSaveSection(c.base, c.scannerId.c_str()), c.want) << c.scannerId;
}

} // namespace
