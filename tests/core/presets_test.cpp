// Presets on a driver that has the preset tags: names, folders, save and load, the protected
// "[Default]", unique names, comparison, import, the folder snapshot and the dialog actions.
#include <gtest/gtest.h>

#include <windows.h>

#include <commdlg.h>
#undef ReplaceText

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/presets.h"
#include "core/userprompt.h"
#include "core/tag_driver_fixture.h"

namespace {

using tagtest::AsciiTag;
using tagtest::LongTag;
using tagtest::Thrown;

// GetTempPathA leaves a backslash at the end of the folder, so the name is joined on without one.
std::string TempPath(const std::string& name) {
    char sz[MAX_PATH];
    GetTempPathA(MAX_PATH, sz);
    return std::string(sz) + name;
}

// Binary mode keeps CR LF pairs as they are, so two results can be compared byte for byte. A file
// that cannot be opened gives an empty string and no error.
std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stream is a temporary that closes at the end of the statement, so the bytes are in the file
// before the caller's next step reads it.
void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The names come without their folder and sorted, because the order of FindNextFileA depends on
// the file system and the tests compare with fixed lists. Subfolders, "." and ".." are left out. A
// missing folder gives the same empty list as an empty one.
std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA data;
    HANDLE h = FindFirstFileA((folder + "\\*").c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.emplace_back(data.cFileName);
    } while (FindNextFileA(h, &data));
    FindClose(h);
    std::sort(names.begin(), names.end());
    return names;
}

void RemoveFolder(const std::string& folder) {
    for (const std::string& name : FilesIn(folder)) {
        const std::string path = folder + "\\" + name;
        // DeleteFileA refuses a read-only file, and the "[Default]" preset is written read-only,
        // so without this line it would stay and RemoveDirectoryA would fail on a folder that is
        // not empty.
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(path.c_str());
    }
    RemoveDirectoryA(folder.c_str());
}

// Answers every question with a set answer and records it; the open-file dialog gets a set result.
class ScriptedPrompt : public SDKUserPromptC {
public:
    // The caption goes in front of the text, the reverse of the parameter order, so one string
    // comparison checks both. The box type is kept at the same index in types.
    int Ask(HWND, const char* pszText, const char* pszCaption, UINT uType) override {
        asked.push_back(std::string(pszCaption) + ": " + pszText);
        types.push_back(uType);
        return iAnswer;
    }
    // An empty result plays the user who cancels; the flags are recorded before that, so a
    // cancelled dialog can still be checked. The copy is by length and not as a C string, because
    // a multiple choice has NULs between its names. It is cut at nMaxFile.
    bool ChooseFile(OPENFILENAMEA& dialog) override {
        flags = dialog.Flags;
        if (result.empty()) return false;
        std::memcpy(dialog.lpstrFile, result.data(), std::min<std::size_t>(result.size(), dialog.nMaxFile));
        return true;
    }
    int iAnswer = IDYES;
    std::vector<std::string> asked;
    std::vector<UINT> types;
    std::string result; // NUL-separated, as the dialog leaves it
    DWORD flags = 0;
};

// Puts the preset tags on the test driver and hands its questions to the scripted prompt. Folder,
// File and Key ask the driver for its paths each time, so they follow a change of the scanner
// text.
class PresetDriver : public tagtest::TestMessageDriver {
public:
    // The members below are constructed before this body runs, so the tags and the prompt exist
    // when StartTags and SetUserPrompt are called.
    PresetDriver() {
        StartTags();
        scannerId.SetAscii("kel preset test");
        SetUserPrompt(&prompt);
    }
    std::string Folder() {
        char sz[KEL_PRESET_FOLDER_BUFFER];
        GetPresetFolder(sz);
        return sz;
    }
    std::string File(const char* pszName) {
        char sz[KEL_PRESET_PATH_MAX];
        GetPresetFileName(pszName, sz);
        return sz;
    }
    // ProfileSave takes the name from the new-name tag, so the helper sets that tag first and
    // leaves it set. With dwParts 0 both the settings and the description are written.
    std::int32_t Save(const char* pszName, std::uint32_t dwParts = 0) {
        newName.SetAscii(pszName);
        return ProfileSave(dwParts);
    }
    // Reads the file through the platform's profile functions and not through the driver, so a
    // fault in the driver's loading cannot hide one in its saving. The default "<absent>" tells a
    // missing key from one with an empty value.
    std::string Key(const char* pszName, const char* pszKey) {
        char sz[2048];
        GetPrivateProfileStringA(KEL_PRESET_SECTION, pszKey, "<absent>", sz, sizeof sz,
                                 File(pszName).c_str());
        return sz;
    }
    using SDKDriverBaseC::m_iModelStringId;

    // The text of this tag becomes the last part of the preset folder, so setting it moves every
    // path that Folder and File return.
    AsciiTag scannerId{this, "ScannerID", 1290};
    AsciiTag nameSelect{this, KEL_PRESET_TAG_NAME_SELECT, 0};
    AsciiTag nameSelectUpdate{this, KEL_PRESET_TAG_NAME_SELECT_UPDATE, 0};
    AsciiTag newDescription{this, KEL_PRESET_TAG_NEW_DESCRIPTION, 0};
    AsciiTag newName{this, KEL_PRESET_TAG_NEW_NAME, 0};
    AsciiTag setupName{this, KEL_PRESET_TAG_SETUP_NAME, 0};
    LongTag dialogUpdate{this, KEL_PRESET_TAG_DIALOG_UPDATE, 0};
    ScriptedPrompt prompt;
};

class PresetTest : public ::testing::Test {
protected:
    // The presets lie in a real folder on the disk, so files left by a run that broke off are
    // removed before each test as well as after it.
    void SetUp() override { RemoveFolder(d.Folder()); }
    void TearDown() override {
        RemoveFolder(d.Folder());
        // A test that stops between taking a snapshot and giving it up would otherwise leave the
        // snapshot folder behind.
        d.RemovePresetTempDir();
    }
    PresetDriver d;
};

TEST_F(PresetTest, NamesAndFolder) {
    const std::string folder = d.Folder();
    EXPECT_NE(folder.find("\\ZENT Drivers\\Presets\\"), std::string::npos) << folder;
    // 16 is the length of "\kel preset test", backslash included. The size is checked first
    // because compare throws when its start lies past the end of the string.
    EXPECT_TRUE(folder.size() > 16 && folder.compare(folder.size() - 16, 16, "\\kel preset test") == 0)
        << folder;
    struct Case {
        const char* name;
        const char* file;
    };
    // Each sign that is replaced becomes one underscore, so "A/B: C?" turns into "A_B_ C_" with
    // its blank kept. Dots are replaced too, which leaves the one before ZDP as the only dot.
    // Blanks at the ends stay in the file name here; CleanProfileName is what trims them.
    const Case cases[] = {{"A/B: C?", "A_B_ C_.ZDP"},
                          {"v1.2", "v1_2.ZDP"},
                          {"  Scan ", "  Scan .ZDP"},
                          {"~`!@#$%^&*\\|\"':;?/.,<>", "______________________.ZDP"}};
    for (const Case& c : cases)
        EXPECT_EQ(d.File(c.name), folder + "\\" + c.file) << c.name;
    char sz[32];
    d.CleanProfileName("  a.b  ", sz);
    EXPECT_STREQ(sz, "a_b");
    // A name of blanks alone is trimmed to nothing, and that is the case Save answers with
    // KEL_ERR_PRESET_NONAME.
    d.CleanProfileName("   ", sz);
    EXPECT_STREQ(sz, "");
    // Folder and file name always fit a Windows path.
    const std::string path = d.File(std::string(400, 'n').c_str());
    // The path fills the buffer up to its terminating NUL. The name is what gets shortened, not
    // the end of the path, so the extension survives and the file still counts as a preset.
    EXPECT_EQ(path.size(), static_cast<std::size_t>(KEL_PRESET_PATH_MAX - 1));
    EXPECT_EQ(path.substr(path.size() - 4), ".ZDP");
}

TEST_F(PresetTest, ScannerTextNeverLeavesThePresetFolder) {
    const std::string folder = d.Folder();
    // The parent of the scanner's own folder; whatever the scanner text holds, the folder must be
    // a direct child of this one.
    const std::string base = folder.substr(0, folder.rfind('\\'));
    struct Case {
        const char* scannerId;
        const char* leaf;
    };
    // Dots and backslashes become underscores one by one: "..\..\x" has six of them before the x,
    // so the leaf is "______x" and no step up is left. A text that is blank gives way to a name
    // made from the model id, here 3.
    const Case cases[] = {
        {"..\\..\\x", "______x"}, {"C:\\Windows", "C__Windows"}, {"", "Model 3"}, {"   ", "Model 3"}};
    d.m_iModelStringId = 3;
    for (const Case& c : cases) {
        d.scannerId.SetAscii(c.scannerId);
        EXPECT_EQ(d.Folder(), base + "\\" + c.leaf) << c.scannerId;
    }
    d.scannerId.SetAscii(std::string(400, 's').c_str());
    EXPECT_EQ(d.Folder().substr(0, base.size() + 1), base + "\\");
    EXPECT_LE(d.File("x").size(), static_cast<std::size_t>(KEL_PRESET_PATH_MAX - 1));
    // TearDown asks Folder() again and removes the folder it names, so the test's own scanner text
    // has to be back by then.
    d.scannerId.SetAscii("kel preset test");
}

TEST_F(PresetTest, SaveAndLoadKeepSettingsAndTheDescription) {
    d.list.SetLong(0, 300);
    d.text.SetAscii("Legal");
    d.newDescription.SetAscii("two\r\nlines");
    ASSERT_EQ(d.Save("Office"), 0);
    // A save raises the dialog-update tag; the import and delete tests look for the same signal.
    EXPECT_EQ(d.dialogUpdate.GetLong(0), 1);
    EXPECT_EQ(d.Key("Office", "Speed"), "300");
    // A profile value ends with its line, so a line break cannot be stored as it is. CR is written
    // as byte 1 and LF as byte 2, and loading turns them back.
    EXPECT_EQ(d.Key("Office", KEL_PRESET_KEY_DESCRIPTION), "two\x01\x02lines");
    EXPECT_NE(d.Key("Office", KEL_PRESET_KEY_DRIVER), "<absent>");
    // Only the description: the settings stay in the file.
    d.newDescription.SetAscii("new");
    ASSERT_EQ(d.Save("Office", KEL_PRESET_PART_DESCRIPTION), 0);
    EXPECT_EQ(d.Key("Office", "Speed"), "300");
    EXPECT_EQ(d.Key("Office", KEL_PRESET_KEY_DESCRIPTION), "new");
    d.newDescription.SetAscii("two\r\nlines");
    // The two-line description is saved once more, so that the load below has a line break to
    // restore.
    ASSERT_EQ(d.Save("Office"), 0);

    // Every value the load should bring back is changed first; otherwise the checks would pass
    // even if loading did nothing.
    d.list.SetLong(0, 100);
    d.text.SetAscii("A4");
    d.newDescription.SetAscii("");
    d.nameSelect.SetAscii("Office");
    EXPECT_EQ(d.ProfileLoadSelected(), 0);
    EXPECT_EQ(d.list.GetLong(0), 300);
    EXPECT_STREQ(d.text.GetAscii(), "Legal");
    EXPECT_STREQ(d.newDescription.GetAscii(), "two\r\nlines");
    // The partial save wrote into the same file, and no save left a second file beside it.
    EXPECT_EQ(FilesIn(d.Folder()), std::vector<std::string>{"Office.ZDP"});
    EXPECT_FALSE(d.IsSavingOrRestoring());
}

TEST_F(PresetTest, FailedSaveLeavesTheOldPreset) {
    ASSERT_EQ(d.Save("Office"), 0);
    const std::string before = ReadBytes(d.File("Office"));
    // Calling the base class's SetAscii by its qualified name bypasses any override in the tag's
    // own class. The line feed it stores is a value the save refuses, which makes the save fail
    // with settings to write.
    d.text.SDKTagAsciiC::SetAscii("two\nlines");
    EXPECT_EQ(d.Save("Office"), KEL_ERR_BADPARAM);
    // A save that fails must not touch the existing preset: its bytes are the same and no
    // half-written or temporary file is left in the folder.
    EXPECT_EQ(ReadBytes(d.File("Office")), before);
    EXPECT_EQ(FilesIn(d.Folder()), std::vector<std::string>{"Office.ZDP"});
    EXPECT_FALSE(d.IsSavingOrRestoring());
}

TEST_F(PresetTest, RefusedNamesAndMissingTags) {
    EXPECT_EQ(d.Save("   "), KEL_ERR_PRESET_NONAME);
    d.nameSelect.SetAscii("");
    EXPECT_EQ(d.ProfileLoadSelected(), KEL_ERR_PRESET_NONAME);
    EXPECT_EQ(d.ProfileDeleteSelected(), KEL_ERR_PRESET_NONAME);
    EXPECT_TRUE(FilesIn(d.Folder()).empty());

    // This driver has none of the preset tags. The plain operations return KEL_ERR_NOTAG, the two
    // dialog actions throw it, and ProfileSaveSelected alone answers 0, so a caller cannot take
    // that 0 as proof that something was saved.
    tagtest::TestMessageDriver plain;
    plain.StartTags();
    EXPECT_EQ(plain.ProfileSave(0), KEL_ERR_NOTAG);
    EXPECT_EQ(plain.ProfileDelete("x"), KEL_ERR_NOTAG);
    EXPECT_EQ(plain.ProfileLoadSelected(), KEL_ERR_NOTAG);
    EXPECT_EQ(plain.ProfileSaveSelected(0), 0);
    EXPECT_EQ(Thrown([&] { plain.ProfileNew(nullptr); }), KEL_ERR_NOTAG);
    EXPECT_EQ(Thrown([&] { plain.ProfileNewExit(nullptr); }), KEL_ERR_NOTAG);
}

TEST_F(PresetTest, DefaultIsWrittenOnceAndProtected) {
    d.list.SetLong(0, 300);
    d.newName.SetAscii("Mine");
    // The file gets the default Speed of 200 while the driver keeps its 300 and the typed name
    // "Mine": writing the default preset must leave the current settings and the dialog's fields
    // as they were.
    d.ProfileWriteDefault(true);
    EXPECT_EQ(d.list.GetLong(0), 300);
    EXPECT_STREQ(d.newName.GetAscii(), "Mine");
    const std::string file = d.File(KEL_PRESET_DEFAULT_NAME);
    EXPECT_EQ(d.Key(KEL_PRESET_DEFAULT_NAME, "Speed"), "200");
    EXPECT_EQ(d.Key(KEL_PRESET_DEFAULT_NAME, KEL_PRESET_KEY_DESCRIPTION), "Default settings.");
    EXPECT_TRUE(GetFileAttributesA(file.c_str()) & FILE_ATTRIBUTE_READONLY);
    const std::string before = ReadBytes(file);
    // Windows file names ignore case, so "[default]" would reach the same file and has to be
    // refused as well. Saving reports KEL_ERR_FILEWRITE, whereas deleting answers 0 and does
    // nothing, so only the bytes compared below show that the file is still there.
    for (const char* name : {"[Default]", "[default]"}) {
        EXPECT_EQ(d.Save(name), KEL_ERR_FILEWRITE) << name;
        EXPECT_EQ(d.ProfileDelete(name), 0);
    }
    EXPECT_EQ(ReadBytes(file), before);

    // The list has "[Default]" once, first.
    ASSERT_EQ(d.Save("A"), 0);
    ASSERT_EQ(d.Save("B"), 0);
    std::vector<SDKAsciiChoiceItemC> items(8);
    int n = 0;
    d.BuildProfileList(items.data(), &n, 8);
    ASSERT_EQ(n, 3);
    EXPECT_STREQ(items[0].GetText(), "[Default]");
    // Only the place of "[Default]" is fixed. The others are compared as a set, so the test does
    // not depend on the order in which the folder lists them.
    EXPECT_EQ((std::set<std::string>{items[1].GetText(), items[2].GetText()}),
              (std::set<std::string>{"A", "B"}));
    // The last argument is the room in the array: three presets exist, but only two items may be
    // filled and counted.
    d.BuildProfileList(items.data(), &n, 2);
    EXPECT_EQ(n, 2);
}

TEST_F(PresetTest, ListOfAMissingFolderHoldsDefaultAlone) {
    std::vector<SDKAsciiChoiceItemC> items(4);
    int n = 0;
    // SetUp removed the folder, so no file backs this entry; the list offers "[Default]" even
    // before the preset has been written.
    d.BuildProfileList(items.data(), &n, 4);
    ASSERT_EQ(n, 1);
    EXPECT_STREQ(items[0].GetText(), "[Default]");
}

TEST_F(PresetTest, DeleteSelectsDefault) {
    ASSERT_EQ(d.Save("Gone"), 0);
    // The save above has already set this tag to 1, so it is cleared to make sure that the 1
    // checked below comes from the delete.
    d.dialogUpdate.SetLong(0, 0);
    d.nameSelect.SetAscii("Gone");
    EXPECT_EQ(d.ProfileDeleteSelected(), 0);
    EXPECT_TRUE(FilesIn(d.Folder()).empty());
    EXPECT_STREQ(d.nameSelect.GetAscii(), "[Default]");
    EXPECT_EQ(d.dialogUpdate.GetLong(0), 1);
    // Deleting by name keeps the selection.
    ASSERT_EQ(d.Save("Gone"), 0);
    d.nameSelect.SetAscii("Other");
    EXPECT_EQ(d.ProfileDelete("Gone"), 0);
    EXPECT_STREQ(d.nameSelect.GetAscii(), "Other");
    EXPECT_TRUE(FilesIn(d.Folder()).empty());
}

TEST_F(PresetTest, UniqueNames) {
    for (const char* name : {"Scan", "Scan[2]", "Scan[7]"})
        ASSERT_EQ(d.Save(name), 0);
    struct Case {
        const char* source;
        const char* want;
    };
    // "Scan" and "Scan[2]" are taken, so 3 is the first free number. "Scan[7]" is taken too, but
    // its number is dropped and the search begins at 2 again, not at 8. A free name comes back
    // trimmed and without a number, and "[x]" is no number, so it stays part of the name.
    const Case cases[] = {
        {"Scan", "Scan[3]"}, {"Scan[7]", "Scan[3]"}, {"  Fresh ", "Fresh"}, {"Scan[x]", "Scan[x]"}};
    char sz[64];
    for (const Case& c : cases) {
        d.ProfileMakeUniqueName(c.source, sz, sizeof sz);
        EXPECT_STREQ(sz, c.want) << c.source;
    }
    // Deleting opens a gap, and the lowest free number is used: the same source now gives 2 and
    // not 3.
    EXPECT_EQ(d.ProfileDelete("Scan[2]"), 0);
    d.ProfileMakeUniqueName("Scan[7]", sz, sizeof sz);
    EXPECT_STREQ(sz, "Scan[2]");
}

// Every name with a number after it is taken: the number goes in front, and the search ends.
class CrowdedDriver : public PresetDriver {
public:
    // Takes every name with the number behind it, and every name with a bracket in front except
    // "[5]X". A name without brackets is free. So "X[2]" and "[2]X" exist, while "[5]X" and "X" do
    // not.
    bool ProfileExists(const char* pszName) override {
        ++iAsked;
        return std::strchr(pszName, ']') && pszName[0] != '['
                   ? true
                   : std::strcmp(pszName, "[5]X") != 0 && pszName[0] == '[';
    }
    int iAsked = 0;
};

TEST(PresetUniqueNames, NumberInFrontAndBounded) {
    CrowdedDriver d;
    char sz[32];
    d.ProfileMakeUniqueName("X", sz, sizeof sz);
    EXPECT_STREQ(sz, "X"); // "X" itself is free
    d.ProfileMakeUniqueName("X[1]", sz, sizeof sz);
    // "X[1]" is taken, every "X[n]" is taken, and in front the numbers 2, 3 and 4 are taken as
    // well, so 5 is the first that fits. The bare "X" is free but is not offered once the number
    // has been dropped.
    EXPECT_STREQ(sz, "[5]X");
    d.iAsked = 0;
    d.ProfileMakeUniqueName("Y[1]", sz, sizeof sz);
    // Nothing is free for Y, so this is the longest search: one question for the name itself, then
    // two for each number from 2 to KEL_PRESET_UNIQUE_MAX, one with the number behind and one with
    // it in front.
    EXPECT_EQ(d.iAsked, 1 + 2 * (KEL_PRESET_UNIQUE_MAX - 1));
}

TEST_F(PresetTest, Comparison) {
    const std::string a = TempPath("kel_preset_a.ZDP"), b = TempPath("kel_preset_b.ZDP");
    struct Case {
        const char* fileA;
        const char* fileB;
        bool bDifferent;
    };
    // The comparison runs over the keys of the first file only. A Ratio that the second file lacks
    // is a difference, but a Ratio found only in the second is not, so swapping the arguments can
    // change the answer. Letter case is ignored, and so are the description, the driver entry and
    // the selected name, which are not settings.
    const Case cases[] = {
        {"[Preset]\r\nSpeed=1\r\nPreset Description=x\r\n", "[Preset]\r\nSpeed=1\r\nPreset Description=y\r\n",
         false},
        {"[Preset]\r\nPaper=Letter\r\n", "[Preset]\r\nPaper=LETTER\r\n", false},
        {"[Preset]\r\nSpeed=1\r\nRatio=2\r\n", "[Preset]\r\nSpeed=1\r\n", true},
        {"[Preset]\r\nSpeed=1\r\n", "[Preset]\r\nSpeed=2\r\n", true},
        {"[Preset]\r\nSpeed=1\r\n", "[Preset]\r\nSpeed=1\r\nRatio=2\r\n", false},
        {"[Preset]\r\nProfileNameSelect=a\r\nPreset Driver=x\r\n", "[Preset]\r\n", false},
    };
    for (const Case& c : cases) {
        WriteBytes(a, c.fileA);
        WriteBytes(b, c.fileB);
        // With all three names null the call flushes the platform's cached profile, so that a case
        // is not answered from the contents the previous case wrote to the same path.
        WritePrivateProfileStringA(nullptr, nullptr, nullptr, a.c_str());
        EXPECT_EQ(d.CompareProfileINIFiles(a.c_str(), b.c_str()), c.bDifferent)
            << c.fileA << " / " << c.fileB;
    }
    DeleteFileA(a.c_str());
    DeleteFileA(b.c_str());
}

TEST_F(PresetTest, ImportCopiesWholeAndNeverOverwrites) {
    const std::string folder = TempPath("kel_import");
    CreateDirectoryA(folder.c_str(), nullptr);
    const std::string good = folder + "\\Office Scan.ZDP";
    // The comment line would be lost if the import read the settings and wrote them out again, so
    // it shows that the file is copied as bytes.
    const std::string bytes = "[Preset]\r\nSpeed=300\r\n; kept as it is\r\n";
    WriteBytes(good, bytes);
    WriteBytes(folder + "\\notes.txt", bytes);
    WriteBytes(folder + "\\Empty.ZDP", "[Other]\r\nSpeed=1\r\n");
    WriteBytes(folder + "\\.ZDP", bytes);

    ASSERT_EQ(d.ProfileImport(good.c_str()), 0);
    const std::string copy = d.Folder() + "\\Office Scan.ZDP";
    EXPECT_EQ(ReadBytes(copy), bytes);
    EXPECT_EQ(d.dialogUpdate.GetLong(0), 1);
    // The source now differs from the copy, so an overwrite would show in the bytes; the second
    // import is refused and the copy keeps its Speed of 300.
    WriteBytes(good, "[Preset]\r\nSpeed=100\r\n");
    EXPECT_EQ(d.ProfileImport(good.c_str()), KEL_ERR_PRESET_IMPORT);
    EXPECT_EQ(ReadBytes(copy), bytes);
    // A bare file name, another extension, a file without a [Preset] section, a path ending in
    // "..", an extension without a name and files that are not there all give the same error, and
    // the folder list below shows that none of them was copied.
    for (const std::string& bad :
         {std::string("Office Scan.ZDP"), folder + "\\notes.txt", folder + "\\Empty.ZDP", folder + "/..",
          folder + "\\.ZDP", folder + "\\x..ZDP", folder + "\\missing.ZDP"})
        EXPECT_EQ(d.ProfileImport(bad.c_str()), KEL_ERR_PRESET_IMPORT) << bad;
    EXPECT_EQ(FilesIn(d.Folder()), std::vector<std::string>{"Office Scan.ZDP"});
    RemoveFolder(folder);
}

TEST_F(PresetTest, SnapshotUndoesTheDialog) {
    ASSERT_EQ(d.Save("Kept"), 0);
    ASSERT_EQ(d.Save("Changed"), 0);
    ASSERT_EQ(d.Save("Deleted"), 0);
    d.ProfileWriteDefault(true);
    const std::string changedBefore = ReadBytes(d.File("Changed"));
    d.CreatePresetTempDir();
    const std::string snapshot = d.GetPresetSnapshot();
    ASSERT_FALSE(snapshot.empty());
    EXPECT_EQ(snapshot.find(TempPath("KELPRETMP")), 0u) << snapshot;
    // The snapshot holds the three saved presets and "[Default]".
    EXPECT_EQ(FilesIn(snapshot).size(), 4u);

    // One change, one addition and one deletion follow, so that the restore has to undo each kind.
    // The new Speed makes the second "Changed" differ from the first.
    d.list.SetLong(0, 300);
    ASSERT_EQ(d.Save("Changed"), 0);
    ASSERT_EQ(d.Save("New"), 0);
    EXPECT_EQ(d.ProfileDelete("Deleted"), 0);
    d.RestorePresetsFromTempDir();
    // "[Default].ZDP" comes last because FilesIn sorts by byte value and "[" lies behind the
    // capital letters.
    EXPECT_EQ(FilesIn(d.Folder()),
              (std::vector<std::string>{"Changed.ZDP", "Deleted.ZDP", "Kept.ZDP", "[Default].ZDP"}));
    EXPECT_EQ(ReadBytes(d.File("Changed")), changedBefore);
    EXPECT_TRUE(d.GetPresetSnapshot().empty());
    // Restoring uses the snapshot up: its name is cleared and its folder is gone from the disk, so
    // a second restore would have nothing to go by.
    EXPECT_EQ(GetFileAttributesA(snapshot.c_str()), INVALID_FILE_ATTRIBUTES);

    // OK keeps what the dialog did.
    d.CreatePresetTempDir();
    ASSERT_EQ(d.Save("New"), 0);
    // Giving up the snapshot leaves the preset folder alone, so the four restored presets and
    // "New" make five.
    d.RemovePresetTempDir();
    EXPECT_TRUE(d.GetPresetSnapshot().empty());
    EXPECT_EQ(FilesIn(d.Folder()).size(), 5u);
}

TEST(PresetFolders, OnlyThePresetFolderOrASnapshotIsEmptied) {
    const std::string other = TempPath("kel_not_presets");
    CreateDirectoryA(other.c_str(), nullptr);
    WriteBytes(other + "\\keep.ZDP", "x");
    // The second argument is the preset folder, and none of these paths is that folder or a
    // snapshot. The last one begins like a snapshot, but its ".." leads back to the other folder,
    // so looking at the beginning of the path is not enough.
    for (const std::string& folder :
         {other, other + "\\", std::string("C:\\"), std::string("\\\\server\\share\\x"),
          TempPath("KELPRETMP0001\\..\\kel_not_presets")})
        DeleteFolderFiles(folder.c_str(), "C:\\elsewhere\\Presets\\x");
    EXPECT_EQ(FilesIn(other), std::vector<std::string>{"keep.ZDP"});
    // Now the same folder is passed as the preset folder too, and the two agree, so its files are
    // deleted.
    DeleteFolderFiles(other.c_str(), other.c_str());
    EXPECT_TRUE(FilesIn(other).empty());
    RemoveFolder(other);
}

TEST_F(PresetTest, DialogActionsAskFirst) {
    ASSERT_EQ(d.Save("Office"), 0);
    const std::string before = ReadBytes(d.File("Office"));
    d.list.SetLong(0, 300);
    d.newName.SetAscii("[Default]");
    // "[Default]" is turned down with a plain notice and not a question, so the scripted Yes has
    // no effect. KEL_ERR_CANCELLED is also the answer when the user says No.
    EXPECT_EQ(d.ProfileNewExit(nullptr), KEL_ERR_CANCELLED);
    ASSERT_EQ(d.prompt.asked.size(), 1u);
    EXPECT_EQ(d.prompt.asked[0], "ZENT Driver Presets: The [Default] preset cannot be overwritten.");
    EXPECT_EQ(d.prompt.types[0], UINT(MB_OK | MB_ICONINFORMATION));

    // The blanks are trimmed before the check for an existing preset; otherwise " Office " would
    // pass as a new name and nobody would be asked.
    d.newName.SetAscii(" Office ");
    d.prompt.iAnswer = IDNO;
    EXPECT_EQ(d.ProfileNewExit(nullptr), KEL_ERR_CANCELLED);
    EXPECT_EQ(ReadBytes(d.File("Office")), before);
    d.prompt.iAnswer = IDYES;
    EXPECT_EQ(d.ProfileNewExit(nullptr), 0);
    EXPECT_EQ(d.Key("Office", "Speed"), "300");
    EXPECT_EQ(d.prompt.asked.back(),
              "ZENT Driver Presets: Do you want to overwrite this preset with the current settings?");

    // A failed save is shown, and the dialog stays.
    d.newName.SetAscii("   ");
    EXPECT_EQ(d.ProfileNewExit(nullptr), KEL_ERR_CANCELLED);
    // rfind with position 0 can only match at the start of the text, so this checks the caption
    // and leaves the wording of the error open.
    EXPECT_EQ(d.prompt.asked.back().rfind("Scanner Error: ", 0), 0u) << d.prompt.asked.back();

    d.nameSelect.SetAscii("Office");
    d.prompt.iAnswer = IDNO;
    // The answer is 0 for No as well as for Yes, so only the files in the folder tell whether the
    // preset was deleted.
    EXPECT_EQ(d.ProfileDeleteConfirm(nullptr), 0);
    EXPECT_FALSE(FilesIn(d.Folder()).empty());
    d.prompt.iAnswer = IDYES;
    EXPECT_EQ(d.ProfileDeleteConfirm(nullptr), 0);
    EXPECT_TRUE(FilesIn(d.Folder()).empty());
    d.nameSelect.SetAscii("");
    EXPECT_EQ(Thrown([&] { d.ProfileDeleteConfirm(nullptr); }), KEL_ERR_PRESET_NONAME);
    EXPECT_EQ(d.ProfileNewStart(nullptr), 0);

    // The new-preset dialog starts from the selected name, or from none for "[Default]"; without its
    // template nothing is selected.
    for (const char* selected : {"Office", "[Default]"}) {
        d.nameSelect.SetAscii(selected);
        // A leftover text shows that ProfileNew sets the name field in both cases, even when it
        // has to clear it.
        d.newName.SetAscii("stale");
        EXPECT_EQ(d.ProfileNew(nullptr), 0);
        EXPECT_STREQ(d.newName.GetAscii(), std::strcmp(selected, "Office") == 0 ? "Office" : "") << selected;
        EXPECT_STREQ(d.nameSelect.GetAscii(), selected);
    }
}

TEST_F(PresetTest, ImportDialogTakesEveryChosenFile) {
    const std::string folder = TempPath("kel_import_dialog");
    CreateDirectoryA(folder.c_str(), nullptr);
    WriteBytes(folder + "\\a.ZDP", "[Preset]\r\nSpeed=1\r\n");
    WriteBytes(folder + "\\b.ZDP", "[Preset]\r\nSpeed=2\r\n");
    WriteBytes(folder + "\\c.txt", "[Preset]\r\nSpeed=3\r\n");
    EXPECT_EQ(d.ProfileImportDialog(nullptr), 0); // cancelled
    EXPECT_EQ(d.prompt.flags & (OFN_ALLOWMULTISELECT | OFN_EXPLORER),
              DWORD(OFN_ALLOWMULTISELECT | OFN_EXPLORER));
    // A single choice comes back as one full path, closed by two NULs.
    d.prompt.result = folder + "\\a.ZDP" + std::string(2, '\0');
    EXPECT_EQ(d.ProfileImportDialog(nullptr), 0);
    // A multiple choice comes back as the folder, then each name behind a NUL, with one more NUL
    // at the end. The refused c.txt stands first on purpose: b.ZDP is imported all the same, so
    // the error is thrown only after the remaining files have had their turn.
    d.prompt.result =
        folder + std::string(1, '\0') + "c.txt" + std::string(1, '\0') + "b.ZDP" + std::string(2, '\0');
    EXPECT_EQ(Thrown([&] { d.ProfileImportDialog(nullptr); }), KEL_ERR_PRESET_IMPORT);
    EXPECT_EQ(FilesIn(d.Folder()), (std::vector<std::string>{"a.ZDP", "b.ZDP"}));
    RemoveFolder(folder);
}

} // namespace
