/*
 * Keeps named presets as INI files in one folder per scanner, and saves, loads, compares, deletes
 * and imports them. The tags for the new name, its description and the selected name carry the
 * arguments: they are set first, and ProfileSave, ProfileLoadSelected or ProfileDeleteSelected
 * then reads them. GetPresetFolder and GetPresetFileName turn names into paths, so these
 * operations agree on the file. A dialog's changes can be undone if CreatePresetTempDir ran before
 * it; RestorePresetsFromTempDir then works from the folder named in m_PresetSnapshot.
 */
#include "core/presets.h"

#include <windows.h>

#include <commdlg.h>
#include <shlobj.h>
#undef ReplaceText

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/drverror.h"
#include "api/kelapi.h"
#include "core/sdkdrvbase.h"
#include "base/sdkprint.h"
#include "base/settings.h"
#include "base/toolkit.h"
#include "core/userprompt.h"
#include "base/winkit.h"
#include "tags/sdktags.h"

namespace {

// Snapshot folders are numbered from 0000 to 4999.
constexpr int kSnapshotTries = 5000;
// Holds the folder and the names of all files chosen together in the import dialog.
constexpr int kImportBuffer = 8192;
// The new-preset dialog's flags: Cancel answers cancelled.
constexpr std::uint32_t kProfileNewDialogFlags = 4;
// DeleteFolderFiles refuses paths of this length or less, "C:\Windows" with its 10 characters
// among them.
constexpr std::size_t kShortestFolder = 10;
// The 22 characters a preset name cannot carry into a file name.
constexpr char kNameCharsReplaced[] = "~`!@#$%^&*\\|\"':;?/.,<>";
static_assert(sizeof kNameCharsReplaced - 1 == 22);

// Keys that two presets may differ in and still count as the same.
constexpr const char* kKeysNotCompared[] = {
    "ProfileNameSelect",     "ProfileUseAdvancedConfig",
    "ProfileNewDescription", "ProfileSetupDescription",
    "Preset Description",    "Preset",
    "Preset Protection",     "Preset Driver",
};

bool EqualsNoCase(const char* a, const char* b) { return lstrcmpiA(a, b) == 0; }

// The length is tested first, or the pointer would land before the start of a text shorter than
// the suffix.
bool EndsWithNoCase(const std::string& text, const char* pszSuffix) {
    const std::size_t n = std::strlen(pszSuffix);
    return text.size() >= n && EqualsNoCase(text.c_str() + text.size() - n, pszSuffix);
}

// The invariant locale keeps the answer the same whatever language the user has set. This matters
// because the test decides which folders may be emptied.
bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() &&
           CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, text.c_str(), static_cast<int>(prefix.size()),
                          prefix.c_str(), static_cast<int>(prefix.size())) == CSTR_EQUAL;
}

bool FileExists(const std::string& path) {
    const DWORD dw = GetFileAttributesA(path.c_str());
    return dw != INVALID_FILE_ATTRIBUTES && !(dw & FILE_ATTRIBUTE_DIRECTORY);
}

// A file that does not exist counts as writable, so a first save under a new name passes this
// test.
bool IsReadOnly(const std::string& path) {
    const DWORD dw = GetFileAttributesA(path.c_str());
    return dw != INVALID_FILE_ATTRIBUTES && (dw & FILE_ATTRIBUTE_READONLY);
}

std::string TempFolder() {
    char sz[MAX_PATH + 1];
    // When the buffer is too small, the call returns the size it needs, which is why n must also
    // be below the buffer size. The result is empty on failure and otherwise ends in a backslash.
    const DWORD n = GetTempPathA(sizeof sz, sz);
    std::string folder = n > 0 && n < sizeof sz ? std::string(sz, n) : std::string();
    if (!folder.empty() && folder.back() != '\\') folder += '\\';
    return folder;
}

// The snapshot folder is created from this prefix and later recognised by it, so both must use the
// same text.
std::string SnapshotPrefix() { return TempFolder() + KEL_PRESET_SNAPSHOT_PREFIX; }

// The plain files of a folder, passing over "." and every name that begins with ".".
std::vector<std::string> FolderFiles(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA data;
    const KelFind find(FindFirstFileA((folder + "\\*").c_str(), &data));
    // A folder that cannot be searched gives an empty list, just like a folder without files.
    if (!find) return names;
    do {
        if (data.cFileName[0] == '.' || (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
        names.emplace_back(data.cFileName);
    } while (FindNextFileA(find.get(), &data));
    return names;
}

// Copies over an existing file, which may carry the read-only mark of "[Default]".
bool CopyOver(const std::string& from, const std::string& to) {
    // CopyFile cannot overwrite a read-only file, so the mark is cleared first. The copy takes
    // over the attributes of its source, so a protected preset is protected again in its new
    // place.
    if (IsReadOnly(to)) SetFileAttributesA(to.c_str(), FILE_ATTRIBUTE_NORMAL);
    return CopyFileA(from.c_str(), to.c_str(), FALSE) != FALSE;
}

// Creates every missing folder of a path, from its second backslash on; failures are ignored.
void CreateFoldersOf(const std::string& path) {
    // For "C:\a\b\x.zdp" this creates "C:\a" and "C:\a\b". What follows the last backslash is
    // taken as a file name and never becomes a folder.
    std::size_t pos = path.find('\\');
    while ((pos = path.find('\\', pos + 1)) != std::string::npos)
        CreateDirectoryA(path.substr(0, pos).c_str(), nullptr);
}

// A file of the given folder with a unique temporary name, created empty; empty when none could be made.
std::string TemporaryFileIn(const std::string& folder) {
    char sz[MAX_PATH];
    // GetTempFileName needs 14 characters of room after the folder. The 0 makes it choose an
    // unused name and create the file, which reserves the name.
    if (folder.size() + 14 >= MAX_PATH || !GetTempFileNameA(folder.c_str(), "kpr", 0, sz))
        return std::string();
    return sz;
}

// A file name that is deleted at the end of the scope unless the work that wrote it completed.
auto DeleteUnlessKept(const std::string& path) {
    // The guard holds its own copy of the path. Dismiss has to be called after the rename, and
    // every earlier return leaves the deletion in force.
    return KelScopeExit([path] {
        if (!path.empty()) DeleteFileA(path.c_str());
    });
}

void WritePresetKey(const char* pszKey, const char* pszValue, const std::string& file) {
    if (!WritePrivateProfileStringA(KEL_PRESET_SECTION, pszKey, pszValue, file.c_str()))
        KelRefuseText(nullptr, 0, "preset key written", pszKey, KEL_ERR_FILEWRITE);
}

} // namespace

// A value in an INI file ends with its line, so carriage return and line feed are stored as bytes
// 1 and 2: "a", CR, LF, "b" becomes a, 1, 2, b. Each character is replaced by one other, so the
// text stays within KEL_PRESET_DESCRIPTION_MAX, which is what the buffer in ProfileLoadSelected
// can take. Null counts as empty.
std::string EncodePresetDescription(const char* pszText) {
    std::string text(pszText ? pszText : "");
    if (text.size() > KEL_PRESET_DESCRIPTION_MAX) text.resize(KEL_PRESET_DESCRIPTION_MAX);
    for (char& c : text) {
        if (c == '\r')
            c = '\x01';
        else if (c == '\n')
            c = '\x02';
    }
    return text;
}

std::string DecodePresetDescription(const char* pszText) {
    std::string text(pszText ? pszText : "");
    for (char& c : text) {
        if (c == '\x01')
            c = '\r';
        else if (c == '\x02')
            c = '\n';
    }
    return text;
}

// Deletes the files directly inside a folder, and only if it is the preset folder passed as the
// second argument or a snapshot folder. Subfolders stay, and a refused folder is passed over
// without a message.
void DeleteFolderFiles(const char* pszFolder, const char* pszPresetFolder) {
    if (!pszFolder) return;
    const std::string folder = pszFolder;
    // A leading backslash would mean a network path or a path without a drive, and a trailing one
    // would spoil the comparisons below.
    if (folder.size() <= kShortestFolder || folder.front() == '\\' || folder.back() == '\\') return;
    const bool bPresets = pszPresetFolder && EqualsNoCase(folder.c_str(), pszPresetFolder);
    const std::string snapshot = SnapshotPrefix();
    // Nothing may follow the snapshot folder's own name: a further backslash would name a folder
    // below it, and ".." could lead out of it.
    const bool bSnapshot = StartsWithNoCase(folder, snapshot) &&
                           folder.find('\\', snapshot.size()) == std::string::npos &&
                           folder.find("..") == std::string::npos;
    if (!bPresets && !bSnapshot) return;
    for (const std::string& name : FolderFiles(folder)) {
        const std::string path = folder + "\\" + name;
        // DeleteFile fails on a read-only file such as the "[Default]" preset.
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(path.c_str());
    }
}

// ---- Names and paths ----

std::string SDKDriverBaseC::LocalisedPresetText(const char* pszEnglish) {
    char sz[KEL_PRESET_FOLDER_BUFFER];
    LocalizationScope scope(this);
    toolkit::Translate(pszEnglish, sz, sizeof sz);
    return sz;
}

SDKTagBaseC* SDKDriverBaseC::PresetTag(const char* pszName) { return FindTagByName(pszName); }

void SDKDriverBaseC::MarkPresetsChanged() {
    if (SDKTagBaseC* pUpdate = PresetTag(KEL_PRESET_TAG_DIALOG_UPDATE)) pUpdate->SetLong(0, 1);
}

// Joins the common application data folder, the settings folder, "Presets", the module's base name
// and a folder for the scanner. The caller's buffer must have KEL_PRESET_FOLDER_BUFFER bytes. The
// folder is only named here; CreateFoldersOf creates it when a preset is written.
void SDKDriverBaseC::GetPresetFolder(char* pszFolder) {
    char sz[MAX_PATH] = "";
    std::string folder;
    if (SUCCEEDED(SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, sz)) &&
        sz[0]) {
        folder = sz;
    } else {
        // The fallback when the shell names no folder is a work folder below the Windows
        // directory. A trailing backslash is taken off first so that it is not doubled.
        const UINT n = GetWindowsDirectoryA(sz, MAX_PATH);
        folder = n > 0 && n < MAX_PATH ? sz : "";
        if (!folder.empty() && folder.back() == '\\') folder.pop_back();
        folder += "\\";
        folder += KEL_WORK_FOLDER;
    }
    if (folder.empty() || folder.back() != '\\') folder += '\\';
    folder += KEL_SETTINGS_FOLDER;
    folder += "\\Presets\\";
    char szBase[MAX_PATH];
    if (GetModuleBaseName(szBase) < 0) szBase[0] = '\0';
    folder += szBase;
    // The scanner's own text is a host's text: it becomes one cleaned folder name.
    std::string scanner;
    SDKTagBaseC* pScannerId = FindTagById(keltag::ScannerID);
    // Only a scanner text that is really stored counts. Otherwise the model's string id names the
    // folder, so that id 131 would give "Model 131".
    if (pScannerId && pScannerId->HasValueStorage()) {
        const std::string id = pScannerId->GetAscii();
        std::vector<char> cleaned(id.size() + 1);
        // Cleaning never lengthens a text, so the source length plus one is enough. Dots and
        // backslashes become "_", which keeps the text to one folder level: "..\x" turns into
        // "___x".
        CleanProfileName(id.c_str(), cleaned.data());
        scanner = cleaned.data();
    }
    if (scanner.empty()) {
        char szModel[32];
        std::snprintf(szModel, sizeof szModel, "Model %ld", static_cast<long>(m_iModelStringId));
        scanner = szModel;
    }
    folder += '\\';
    folder += scanner;
    // Room for a backslash, at least one character of a name and the extension.
    const std::size_t cchMax = KEL_PRESET_PATH_MAX - 1 - 1 - 1 - std::strlen(KEL_PRESET_EXTENSION);
    if (folder.size() > cchMax) folder.resize(cchMax);
    // Windows drops blanks at the end of a folder name, and the cut above may have left some.
    // Without this the text would differ from the name on disk.
    while (!folder.empty() && folder.back() == ' ')
        folder.pop_back();
    std::memcpy(pszFolder, folder.c_str(), folder.size() + 1);
}

// Gives an empty text when there is no usable name, and callers test the first character for that.
// The buffer must have KEL_PRESET_PATH_MAX bytes, as all of them are cleared.
void SDKDriverBaseC::GetPresetFileName(const char* pszName, char* pszFile) {
    std::memset(pszFile, 0, KEL_PRESET_PATH_MAX);
    char szFolder[KEL_PRESET_FOLDER_BUFFER];
    GetPresetFolder(szFolder);
    std::vector<char> cleaned(std::strlen(pszName) + 1);
    ReplaceProfileNameChars(pszName, cleaned.data());
    std::string path = std::string(szFolder) + "\\";
    // A long name is cut at its end, so two names that differ only past the cut share one file.
    // The sizes are unsigned: a folder longer than GetPresetFolder allows would make the
    // subtraction wrap to a huge limit.
    const std::size_t cchName = std::min(std::strlen(cleaned.data()), KEL_PRESET_PATH_MAX - 5 - path.size());
    if (cchName == 0) return;
    path.append(cleaned.data(), cchName);
    path += KEL_PRESET_EXTENSION;
    std::memcpy(pszFile, path.c_str(), path.size() + 1);
}

// Replaces first and trims afterwards, so "  A/B " becomes "A_B". The destination needs as many
// bytes as the source with its zero.
void SDKDriverBaseC::CleanProfileName(const char* pszSource, char* pszDestination) {
    ReplaceProfileNameChars(pszSource, pszDestination);
    char* p = pszDestination;
    TrimProfileName(&p);
    // Skipping blanks only moved the pointer, so the text is pulled back to the start of the
    // buffer. The two ranges overlap, hence memmove.
    if (p != pszDestination) std::memmove(pszDestination, p, std::strlen(p) + 1);
}

// The end is trimmed inside the text, the start by moving the caller's pointer. A caller that owns
// the memory must therefore keep the original pointer. Only spaces count as blanks.
void SDKDriverBaseC::TrimProfileName(char** ppszText) {
    TrimTrailingBlanks(*ppszText);
    SkipLeadingBlanks(ppszText);
}

// Different names can give the same result: "A/B" and "A:B" both become "A_B" and so mean the same
// preset file.
void SDKDriverBaseC::ReplaceProfileNameChars(const char* pszSource, char* pszDestination) {
    std::size_t i = 0;
    for (; pszSource[i]; ++i) {
        const char c = pszSource[i];
        pszDestination[i] = std::strchr(kNameCharsReplaced, c) ? '_' : c;
    }
    pszDestination[i] = '\0';
}

void SDKDriverBaseC::TrimTrailingBlanks(char* pszText) {
    std::size_t n = std::strlen(pszText);
    while (n > 0 && pszText[n - 1] == ' ')
        pszText[--n] = '\0';
}

void SDKDriverBaseC::SkipLeadingBlanks(char** ppszText) {
    while (**ppszText == ' ')
        ++*ppszText;
}

bool SDKDriverBaseC::ProfileExists(const char* pszName) {
    char szFile[KEL_PRESET_PATH_MAX];
    GetPresetFileName(pszName, szFile);
    return szFile[0] && FileExists(szFile);
}

// Offers a name that no preset has yet. If "Scan" is taken, "Scan[2]" is tried, then "Scan[3]"; a
// start from "Scan[2]" goes back to "Scan" first, so suffixes do not pile up.
void SDKDriverBaseC::ProfileMakeUniqueName(const char* pszSource, char* pszDestination, int cchDestination) {
    std::vector<char> copy(std::strlen(pszSource) + 1);
    std::memcpy(copy.data(), pszSource, copy.size());
    char* pName = copy.data();
    TrimProfileName(&pName);
    std::string name = pName;
    auto put = [&](const std::string& text) {
        CopyTextBounded(pszDestination, text.c_str(), static_cast<std::size_t>(cchDestination));
    };
    // Stored at once, so the destination holds the trimmed name even if no free number is found
    // later.
    put(name);
    if (!ProfileExists(name.c_str())) return;
    // A name that already ends in "[digits]" loses that suffix.
    std::string base = name;
    if (!base.empty() && base.back() == ']') {
        std::size_t i = base.size() - 1;
        while (i > 0 && base[i - 1] >= '0' && base[i - 1] <= '9')
            --i;
        // For "Scan[12]" the index stops at the "1", the character before it is "[", and four
        // characters remain. An empty pair "[]" is removed as well.
        if (i > 0 && base[i - 1] == '[') base.resize(i - 1);
    }
    char szNumber[24];
    for (int n = 2; n <= KEL_PRESET_UNIQUE_MAX; ++n) {
        std::snprintf(szNumber, sizeof szNumber, "[%d]", n);
        if (!ProfileExists((base + szNumber).c_str())) {
            put(base + szNumber);
            return;
        }
    }
    // GetPresetFileName cuts long names at the end, which can cut off the number and make every
    // name tried above lead to the same file. A number in front survives the cut.
    for (int n = 2; n <= KEL_PRESET_UNIQUE_MAX; ++n) {
        std::snprintf(szNumber, sizeof szNumber, "[%d]", n);
        if (!ProfileExists((szNumber + base).c_str())) {
            put(szNumber + base);
            return;
        }
    }
}

// ---- List and comparison ----

void SDKDriverBaseC::BuildProfileList(SDKAsciiChoiceItemC* pItems, int* piCount, int iMaximum) {
    // The default preset is always entered first, whether or not its file exists, and its file is
    // then passed over so that it does not appear twice. The others follow in the order in which
    // the folder search returns them.
    LogPrintfDefault("Building Profile List");
    const std::string defaultName = LocalisedPresetText(KEL_PRESET_DEFAULT_NAME);
    int n = 0;
    if (iMaximum > 0) pItems[n++] = SDKAsciiChoiceItemC(defaultName.c_str(), 0, 0);
    char szFolder[KEL_PRESET_FOLDER_BUFFER];
    GetPresetFolder(szFolder);
    for (const std::string& file : FolderFiles(szFolder)) {
        // The caller's array has iMaximum places; further presets are left out without an error.
        if (n >= iMaximum) break;
        if (!EndsWithNoCase(file, KEL_PRESET_EXTENSION)) continue;
        const std::string name = file.substr(0, file.rfind('.'));
        if (EqualsNoCase(name.c_str(), defaultName.c_str())) continue;
        pItems[n++] = SDKAsciiChoiceItemC(name.c_str(), 0, 0);
        LogPrintfDefault("Adding profile - %s", name.c_str());
    }
    *piCount = n;
}

// Every pair that gets here counts as different, so a single changed key outside kKeysNotCompared
// is enough to tell two presets apart.
bool SDKDriverBaseC::ProfileKeyDiffers(const char*, const char*, const char*) { return true; }

bool SDKDriverBaseC::CompareProfileINIFiles(const char* pszFileA, const char* pszFileB) {
    if (EqualsNoCase(pszFileB, LocalisedPresetText(KEL_PRESET_DEFAULT_NAME).c_str())) {
        const KelFile file(
            CreateFileA(pszFileB, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        if (!file) ProfileWriteDefault(true);
    }
    LogPrintfDefault("CompareProfileINIFiles Enter");
    SectionKeyList a, b;
    a.Load(KEL_PRESET_SECTION, pszFileA);
    b.Load(KEL_PRESET_SECTION, pszFileB);
    const char* pszKey = nullptr;
    const char* pszValueA = nullptr;
    // Only the keys of the first file are walked. A key that the second file lacks counts as a
    // difference, while one that only the second file has goes unnoticed. Values are compared
    // without regard to case.
    while (a.Next(&pszKey, &pszValueA) == 0) {
        bool bSkipped = false;
        for (const char* pszSkip : kKeysNotCompared)
            bSkipped = bSkipped || EqualsNoCase(pszKey, pszSkip);
        if (bSkipped) continue;
        const char* pszValueB = nullptr;
        if (b.Find(pszKey, &pszValueB) == 0 && EqualsNoCase(pszValueA, pszValueB)) continue;
        if (ProfileKeyDiffers(pszKey, pszValueA, pszValueB)) {
            LogPrintfDefault("CompareProfileINIFiles Profiles Different key[%s] : %s != %s", pszKey,
                             pszValueA, pszValueB ? pszValueB : "");
            return true;
        }
    }
    LogPrintfDefault("CompareProfileINIFiles Profiles Same or No Check");
    return false;
}

// ---- Save, load, delete ----

void SDKDriverBaseC::ProfileWriteDescription(const char* pszText, const char* pszFile) {
    WritePresetKey(KEL_PRESET_KEY_DESCRIPTION, EncodePresetDescription(pszText).c_str(), pszFile);
}

// Writes the "[Default]" preset by giving the tags their defaults and saving them. With
// bKeepCurrent the present values are saved first and come back on every way out, an exception
// included; without it the tags stay at their defaults.
void SDKDriverBaseC::ProfileWriteDefault(bool bKeepCurrent) {
    if (bKeepCurrent) TagSaveValue(0);
    KelScopeExit restore([this, bKeepCurrent] {
        if (bKeepCurrent) TagRestoreValue(0);
    });
    // The defaults come first, because setting them afterwards could wipe out the name and
    // description that ProfileSave is about to read.
    TagSetDefault(0);
    if (SDKTagBaseC* p = PresetTag(KEL_PRESET_TAG_NEW_NAME))
        p->SetAscii(LocalisedPresetText(KEL_PRESET_DEFAULT_NAME).c_str());
    if (SDKTagBaseC* p = PresetTag(KEL_PRESET_TAG_NEW_DESCRIPTION))
        p->SetAscii(LocalisedPresetText(KEL_PRESET_DEFAULT_DESCRIPTION).c_str());
    ProfileSave(0);
}

// Saves under the name in the new-name tag. dwParts chooses what is written, and 0 means tags,
// driver and description together. Errors thrown as int inside are turned into the return value,
// so callers need only test that.
std::int32_t SDKDriverBaseC::ProfileSave(std::uint32_t dwParts) {
    try {
        KelRestoreOnExit<std::uint8_t> saving(m_bSavingOrRestoring, 1);
        SDKTagBaseC* pName = PresetTag(KEL_PRESET_TAG_NEW_NAME);
        SDKTagBaseC* pDescription = PresetTag(KEL_PRESET_TAG_NEW_DESCRIPTION);
        if (!pName || !pDescription) return KEL_ERR_NOTAG;
        // A copy is taken because trimming writes into the text.
        std::string text = pName->GetAscii();
        char* pszName = text.data();
        TrimProfileName(&pszName);
        const std::string name = pszName;
        if (name.empty()) return KEL_ERR_PRESET_NONAME;
        char szFile[KEL_PRESET_PATH_MAX];
        GetPresetFileName(name.c_str(), szFile);
        if (!szFile[0]) return KEL_ERR_PRESET_NOPATH;
        const std::string path = szFile;
        // "[Default]" is protected by its read-only mark.
        if (IsReadOnly(path)) return KEL_ERR_FILEWRITE;
        CreateFoldersOf(path);
        // Written whole under a temporary name, then put in the old file's place.
        std::string temp = TemporaryFileIn(path.substr(0, path.rfind('\\')));
        auto dropTemp = DeleteUnlessKept(temp);
        if (temp.empty()) return KEL_ERR_FILEWRITE;
        // The profile functions may hold the old file's text unwritten.
        WritePrivateProfileStringA(nullptr, nullptr, nullptr, path.c_str());
        // The old file is the starting point, so parts that are not asked for survive: a save of
        // the description alone keeps the tag values as they were.
        if (FileExists(path) && !CopyFileA(path.c_str(), temp.c_str(), FALSE)) return KEL_ERR_FILEWRITE;
        if (dwParts == 0)
            dwParts = KEL_PRESET_PART_TAGS | KEL_PRESET_PART_DRIVER | KEL_PRESET_PART_DESCRIPTION;
        if (dwParts & KEL_PRESET_PART_TAGS) TagSaveFile(KEL_PRESET_SECTION, temp.c_str());
        if (dwParts & KEL_PRESET_PART_DESCRIPTION) {
            const std::string description = pDescription->GetAscii();
            ProfileWriteDescription(description.c_str(), temp.c_str());
        }
        if (dwParts & KEL_PRESET_PART_DRIVER) {
            char szBase[MAX_PATH];
            if (GetModuleBaseName(szBase) < 0) szBase[0] = '\0';
            WritePresetKey(KEL_PRESET_KEY_DRIVER, szBase, temp);
        }
        // Makes Windows write out what it still holds for the temporary file. Otherwise the rename
        // could move a file that lacks the last keys.
        WritePrivateProfileStringA(nullptr, nullptr, nullptr, temp.c_str());
        // The temporary file was made in the target's own folder because this call, without the
        // copy flag, cannot move a file to another volume.
        if (!MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) return KEL_ERR_FILEWRITE;
        dropTemp.Dismiss();
        MarkPresetsChanged();
        // The mark is set only after the content is in place. From then on a save under this name
        // stops at the read-only test above.
        if (EqualsNoCase(name.c_str(), KEL_PRESET_DEFAULT_NAME) ||
            EqualsNoCase(name.c_str(), LocalisedPresetText(KEL_PRESET_DEFAULT_NAME).c_str()))
            SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY);
        return 0;
    } catch (int iCode) {
        return iCode;
    }
}

// Overwrites the selected preset by passing its name through the new-name tag, which keeps that
// name afterwards. The selection is set again after the save, so it stands whatever the save did
// to it. Missing tags give 0 here, not an error.
std::int32_t SDKDriverBaseC::ProfileSaveSelected(std::uint32_t dwParts) {
    SDKTagBaseC* pName = PresetTag(KEL_PRESET_TAG_NEW_NAME);
    SDKTagBaseC* pSelect = PresetTag(KEL_PRESET_TAG_NAME_SELECT);
    if (!pName || !pSelect) return 0;
    const std::string selected = pSelect->GetAscii();
    pName->SetAscii(selected.c_str());
    const std::int32_t r = ProfileSave(dwParts);
    pSelect->SetAscii(selected.c_str());
    return r;
}

// Restores the tags from the selected preset's file. The description is read separately, since its
// line breaks are stored encoded and must be decoded before they go into the tag.
std::int32_t SDKDriverBaseC::ProfileLoadSelected() {
    try {
        SDKTagBaseC* pSelect = PresetTag(KEL_PRESET_TAG_NAME_SELECT);
        SDKTagBaseC* pDescription = PresetTag(KEL_PRESET_TAG_NEW_DESCRIPTION);
        if (!pSelect || !pDescription) return KEL_ERR_NOTAG;
        const std::string name = pSelect->GetAscii();
        if (name.empty()) return KEL_ERR_PRESET_NONAME;
        char szFile[KEL_PRESET_PATH_MAX];
        GetPresetFileName(name.c_str(), szFile);
        if (!szFile[0]) return KEL_ERR_PRESET_NOPATH;
        TagRestoreFile(KEL_PRESET_SECTION, szFile);
        char szDescription[KEL_PRESET_DESCRIPTION_MAX + 1];
        GetPrivateProfileStringA(KEL_PRESET_SECTION, KEL_PRESET_KEY_DESCRIPTION, "", szDescription,
                                 sizeof szDescription, szFile);
        pDescription->SetAscii(DecodePresetDescription(szDescription).c_str());
        return 0;
    } catch (int iCode) {
        return iCode;
    }
}

// Borrows the selection to delete a preset by name, then puts the earlier selection back, even if
// that was the preset just deleted.
std::int32_t SDKDriverBaseC::ProfileDelete(const char* pszName) {
    SDKTagBaseC* pSelect = PresetTag(KEL_PRESET_TAG_NAME_SELECT);
    if (!pSelect) return KEL_ERR_NOTAG;
    if (!pszName) return KEL_ERR_BADPARAM;
    const std::string kept = pSelect->GetAscii();
    pSelect->SetAscii(pszName);
    const std::int32_t r = ProfileDeleteSelected();
    pSelect->SetAscii(kept.c_str());
    return r;
}

// The selection moves to the default preset afterwards. The result does not tell whether a file
// was really removed: a protected or missing preset also gives 0.
std::int32_t SDKDriverBaseC::ProfileDeleteSelected() {
    SDKTagBaseC* pSelect = PresetTag(KEL_PRESET_TAG_NAME_SELECT);
    if (!pSelect) return KEL_ERR_NOTAG;
    const std::string name = pSelect->GetAscii();
    if (name.empty()) return KEL_ERR_PRESET_NONAME;
    char szFile[KEL_PRESET_PATH_MAX];
    GetPresetFileName(name.c_str(), szFile);
    if (!szFile[0]) return 0;
    // The protected "[Default]" stays.
    if (!IsReadOnly(szFile)) DeleteFileA(szFile);
    pSelect->SetAscii(LocalisedPresetText(KEL_PRESET_DEFAULT_NAME).c_str());
    MarkPresetsChanged();
    return 0;
}

// Takes a foreign file into the preset folder under its own name. It must have the preset
// extension and contain the preset section. An existing preset is never replaced: the rename fails
// then, and the import with it.
std::int32_t SDKDriverBaseC::ProfileImport(const char* pszPath) {
    if (!pszPath) return KEL_ERR_PRESET_IMPORT;
    const std::string path = pszPath;
    const std::size_t slash = path.find_last_of("\\/");
    if (slash == std::string::npos) return KEL_ERR_PRESET_IMPORT;
    const std::string name = path.substr(slash + 1);
    // Only a preset file's own name enters the preset folder.
    if (name.size() <= std::strlen(KEL_PRESET_EXTENSION) || !EndsWithNoCase(name, KEL_PRESET_EXTENSION) ||
        name.find("..") != std::string::npos)
        return KEL_ERR_PRESET_IMPORT;
    std::vector<char> sections(4096);
    for (;;) {
        const DWORD n =
            GetPrivateProfileSectionNamesA(sections.data(), static_cast<DWORD>(sections.size()), pszPath);
        // When the names do not fit, the call returns the buffer size less 2. With 4096 bytes that
        // is 4094, and 4094 + 2 is not below 4096, so the buffer doubles. Growth ends at 1 MiB.
        if (n + 2 < sections.size() || sections.size() >= (1u << 20)) break;
        sections.assign(sections.size() * 2, '\0');
    }
    bool bPreset = false;
    // The names stand one after another, each with its own zero, and an empty one ends the list.
    for (const char* p = sections.data(); *p; p += std::strlen(p) + 1)
        bPreset = bPreset || EqualsNoCase(p, KEL_PRESET_SECTION);
    if (!bPreset) return KEL_ERR_PRESET_IMPORT;
    char szFolder[KEL_PRESET_FOLDER_BUFFER];
    GetPresetFolder(szFolder);
    const std::string target = std::string(szFolder) + "\\" + name;
    if (target.size() >= KEL_PRESET_PATH_MAX) return KEL_ERR_PRESET_IMPORT;
    CreateFoldersOf(target);
    // Copied under a temporary name, then renamed without replacing: never a partial or overwritten preset.
    const std::string temp = TemporaryFileIn(szFolder);
    auto dropTemp = DeleteUnlessKept(temp);
    if (temp.empty() || !CopyFileA(pszPath, temp.c_str(), FALSE) ||
        !MoveFileExA(temp.c_str(), target.c_str(), 0))
        return KEL_ERR_PRESET_IMPORT;
    dropTemp.Dismiss();
    MarkPresetsChanged();
    return 0;
}

// ---- Dialog actions ----

std::int32_t SDKDriverBaseC::ProfileNew(HWND hDlg) {
    SDKTagBaseC* pName = PresetTag(KEL_PRESET_TAG_NEW_NAME);
    SDKTagBaseC* pSelect = PresetTag(KEL_PRESET_TAG_NAME_SELECT);
    if (!pName || !PresetTag(KEL_PRESET_TAG_NEW_DESCRIPTION) || !pSelect)
        KelRefuseText(nullptr, 0, "preset settings present", "ProfileNew", KEL_ERR_NOTAG);
    const std::string selected = pSelect->GetAscii();
    const bool bDefault =
        EqualsNoCase(selected.c_str(), LocalisedPresetText(KEL_PRESET_DEFAULT_NAME).c_str());
    // ProfileNewExit refuses the default name, so the dialog starts with an empty field in that
    // case.
    pName->SetAscii(bDefault ? "" : selected.c_str());
    // The runner puts the open dialog's flags back; 0 means OK.
    if (RunDialog(hDlg, "PROFILE_NEW", kProfileNewDialogFlags) == 0) {
        const std::string name = pName->GetAscii();
        pSelect->SetAscii(name.c_str());
    }
    return 0;
}

std::int32_t SDKDriverBaseC::ProfileNewStart(HWND) { return 0; }

// Gives 0 only when the preset was saved. A refused name, a "No" to overwriting and a failed save
// all give KEL_ERR_CANCELLED; for a failed save the user has then already seen the error.
std::int32_t SDKDriverBaseC::ProfileNewExit(HWND hDlg) {
    SDKTagBaseC* pName = PresetTag(KEL_PRESET_TAG_NEW_NAME);
    if (!pName) KelRefuseText(nullptr, 0, "preset settings present", "ProfileNewExit", KEL_ERR_NOTAG);
    const std::string caption = LocalisedPresetText(KEL_PRESET_CAPTION);
    std::string text = pName->GetAscii();
    if (EqualsNoCase(text.c_str(), LocalisedPresetText(KEL_PRESET_DEFAULT_NAME).c_str())) {
        UserPrompt().Ask(hDlg, LocalisedPresetText("The [Default] preset cannot be overwritten.").c_str(),
                         caption.c_str(), MB_OK | MB_ICONINFORMATION);
        return KEL_ERR_CANCELLED;
    }
    char* pszName = text.data();
    TrimProfileName(&pszName);
    const std::string name = pszName;
    if (ProfileExists(name.c_str()) &&
        UserPrompt().Ask(
            hDlg,
            LocalisedPresetText("Do you want to overwrite this preset with the current settings?").c_str(),
            caption.c_str(), MB_YESNO | MB_ICONQUESTION) != IDYES)
        return KEL_ERR_CANCELLED;
    const std::int32_t r = ProfileSave(0);
    if (r == 0) return 0;
    // An empty name gets its own message in place of the code that ProfileSave returned.
    ShowScannerError(this, name.empty() ? KEL_ERR_NONAME : r);
    return KEL_ERR_CANCELLED;
}

// A "No" gives 0, just like a completed deletion, while a failure is thrown as an int.
std::int32_t SDKDriverBaseC::ProfileDeleteConfirm(HWND hDlg) {
    if (UserPrompt().Ask(hDlg, LocalisedPresetText("Do you want to delete this preset?").c_str(),
                         LocalisedPresetText(KEL_PRESET_CAPTION).c_str(),
                         MB_YESNO | MB_ICONQUESTION) != IDYES)
        return 0;
    const std::int32_t r = ProfileDeleteSelected();
    // The focus moves on before the result is looked at, so this also happens when the deletion
    // failed.
    if (hDlg) SetFocus(GetWindow(hDlg, GW_HWNDNEXT));
    if (r != 0) throw static_cast<int>(r);
    return 0;
}

std::int32_t SDKDriverBaseC::ProfileImportDialog(HWND hDlg) {
    const std::string caption = LocalisedPresetText("ZENT Driver Presets (*.ZDP)");
    std::string filter = caption;
    // The filter is a pair of texts, each with its own zero, and one more zero closes the list;
    // c_str() supplies the last. The zeros are added as single characters because appending a
    // literal stops at its first zero.
    filter += '\0';
    filter += "*.ZDP";
    filter += '\0';
    std::vector<char> files(kImportBuffer, '\0');
    OPENFILENAMEA dialog = {};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = hDlg;
    dialog.lpstrFilter = filter.c_str();
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = files.data();
    dialog.nMaxFile = kImportBuffer;
    dialog.Flags =
        OFN_EXPLORER | OFN_ALLOWMULTISELECT | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
    if (!UserPrompt().ChooseFile(dialog)) return 0;
    // Two zeros at the end make sure that the walk over the names stops inside the buffer.
    files[kImportBuffer - 2] = files[kImportBuffer - 1] = '\0';
    const std::string first = files.data();
    const char* pNext = files.data() + first.size() + 1;
    bool bFailed = false;
    // For one file the buffer holds its full path and nothing more. For several it holds "C:\P",
    // "a.ZDP", "b.ZDP", each ended by a zero, and the folder has to be put before each name.
    if (!*pNext) {
        bFailed = ProfileImport(first.c_str()) != 0;
    } else {
        // Several files: the folder, then each name.
        const std::string folder = first.empty() || first.back() == '\\' ? first : first + "\\";
        // A file that cannot be imported does not stop the rest; a single error follows at the
        // end.
        for (; *pNext; pNext += std::strlen(pNext) + 1)
            if (ProfileImport((folder + pNext).c_str()) != 0) bFailed = true;
    }
    if (bFailed) throw static_cast<int>(KEL_ERR_PRESET_IMPORT);
    return 0;
}

// ---- Snapshot of the preset folder ----

void SDKDriverBaseC::CreatePresetTempDir() {
    m_PresetSnapshot.clear();
    const std::string prefix = SnapshotPrefix();
    std::string snapshot;
    for (int i = 0; i < kSnapshotTries && snapshot.empty(); ++i) {
        char szNumber[8];
        std::snprintf(szNumber, sizeof szNumber, "%04d", i);
        // Creating a folder that exists fails, so success means that the folder is new and belongs
        // to this call.
        if (CreateDirectoryA((prefix + szNumber).c_str(), nullptr)) snapshot = prefix + szNumber;
    }
    if (snapshot.empty()) return;
    // Set before the copying starts, because RemovePresetTempDir finds the folder through this
    // member if a copy fails.
    m_PresetSnapshot = snapshot;
    char szFolder[KEL_PRESET_FOLDER_BUFFER];
    GetPresetFolder(szFolder);
    for (const std::string& name : FolderFiles(szFolder)) {
        if (CopyOver(std::string(szFolder) + "\\" + name, snapshot + "\\" + name)) continue;
        // A snapshot without every preset could not undo the dialog: there is none.
        LogPrintfDefault("CreatePresetTempDir: cannot copy %s; no snapshot", name.c_str());
        RemovePresetTempDir();
        return;
    }
}

// Brings the preset folder back to the state of the snapshot: changed and deleted presets are
// copied back, and those made since are deleted. Without a snapshot it returns at once.
void SDKDriverBaseC::RestorePresetsFromTempDir() {
    if (!StartsWithNoCase(m_PresetSnapshot, SnapshotPrefix())) return;
    char szFolder[KEL_PRESET_FOLDER_BUFFER];
    GetPresetFolder(szFolder);
    const std::string folder = szFolder;
    // Back first; only then go the presets that the dialog made.
    const std::vector<std::string> kept = FolderFiles(m_PresetSnapshot);
    bool bAllBack = true;
    for (const std::string& name : kept)
        if (!CopyOver(m_PresetSnapshot + "\\" + name, folder + "\\" + name)) bAllBack = false;
    if (!bAllBack) {
        LogPrintfDefault("RestorePresetsFromTempDir: not every preset came back; %s is kept",
                         m_PresetSnapshot.c_str());
        // Only the name is forgotten. The folder stays on disk with the copies that did not come
        // back, and RemovePresetTempDir can no longer delete it.
        m_PresetSnapshot.clear();
        return;
    }
    for (const std::string& name : FolderFiles(folder)) {
        bool bKept = false;
        // File names are compared without regard to case, as Windows does; otherwise a preset just
        // restored could be taken for a new one and deleted.
        for (const std::string& k : kept)
            bKept = bKept || EqualsNoCase(k.c_str(), name.c_str());
        if (bKept) continue;
        const std::string path = folder + "\\" + name;
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(path.c_str());
    }
    RemovePresetTempDir();
}

// Drops the snapshot, either after a restore or when its changes are to stay. The prefix test
// keeps an empty or foreign path from being deleted.
void SDKDriverBaseC::RemovePresetTempDir() {
    if (!StartsWithNoCase(m_PresetSnapshot, SnapshotPrefix())) return;
    // The files go first, as RemoveDirectory takes only an empty folder. With null as the preset
    // folder, only the snapshot rule can permit the deletion.
    DeleteFolderFiles(m_PresetSnapshot.c_str(), nullptr);
    RemoveDirectoryA(m_PresetSnapshot.c_str());
    m_PresetSnapshot.clear();
}
