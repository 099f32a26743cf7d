/*
 * Reads and writes an INI file that exists in several copies, moving on to the next copy when a
 * key is absent. The Windows profile calls do not report an absent key, so the lookups pass a
 * recognisable default and move on when it comes back. Full paths are built once, on first use,
 * and kept in static buffers. Writes refuse line breaks and throw an integer code on failure.
 * SectionKeyList works on its own copy of one section, so Load has to come before Next, Find and
 * GetString, and later changes to the file stay unseen until the next Load.
 */
#include "core/settings.h"

#include <windows.h>

#include <shlobj.h>

#include <cstring>
#include <string>

#include "core/entry.h"
#include "core/kelapi.h"
#include "core/sdkprint.h"

namespace {

// Default of a string read that tells an absent key from an empty value; no real value looks like it.
constexpr char kAbsentSentinel[] = "~<kel:absent!>~#";
static_assert(sizeof(kAbsentSentinel) - 1 == 16);
// Two defaults for an integer read: a stored value equals at most one of them.
constexpr int kAbsentIntFirst = 203;
constexpr int kAbsentIntSecond = 175;

// When the shell folder cannot be had, a work folder under the Windows directory takes its place.
// A folder of C:\Data gives C:\Data\ZENT Drivers\setscan.ini.
void BuildSettingsPath(int iFolder, char (&szPath)[MAX_PATH]) {
    char szFolder[MAX_PATH] = "";
    if (FAILED(SHGetFolderPathA(nullptr, iFolder, nullptr, SHGFP_TYPE_CURRENT, szFolder)) || !szFolder[0]) {
        UINT n = GetWindowsDirectoryA(szFolder, MAX_PATH);
        if (n == 0 || n >= MAX_PATH) szFolder[0] = '\0';
        std::size_t len = std::strlen(szFolder);
        if (len && szFolder[len - 1] == '\\') szFolder[len - 1] = '\0';
        std::string work = std::string(szFolder) + "\\" + KEL_WORK_FOLDER;
        lstrcpynA(szFolder, work.c_str(), MAX_PATH);
    }
    std::string path = szFolder;
    if (path.empty() || path.back() != '\\') path += '\\';
    path += KEL_SETTINGS_FOLDER;
    // The result is ignored: the folder may exist already, and one that cannot be made shows up
    // later as a failed write.
    CreateDirectoryA(path.c_str(), nullptr);
    path += '\\';
    path += KEL_SETTINGS_FILE;
    lstrcpynA(szPath, path.c_str(), MAX_PATH);
}

// The whole value of a key, however long, with the given default.
std::string ReadWholeString(const char* pszSection, const char* pszKey, const char* pszDefault,
                            const char* pszFile) {
    std::vector<char> buffer(512);
    for (;;) {
        DWORD n = GetPrivateProfileStringA(pszSection, pszKey, pszDefault, buffer.data(),
                                           static_cast<DWORD>(buffer.size()), pszFile);
        // A cut value is reported as size - 1, so 511 from a buffer of 512 means another read with
        // 1024. The limit of 1 << 20 ends the doubling.
        if (n + 1 < buffer.size() || buffer.size() >= (1u << 20)) return std::string(buffer.data(), n);
        buffer.resize(buffer.size() * 2);
    }
}

// The whole text of a section (entries separated by NUL); empty when the section is absent or empty.
std::vector<char> ReadWholeSection(const char* pszSection, const char* pszFile) {
    std::vector<char> buffer(8192);
    for (;;) {
        std::fill(buffer.begin(), buffer.end(), '\0');
        DWORD n =
            GetPrivateProfileSectionA(pszSection, buffer.data(), static_cast<DWORD>(buffer.size()), pszFile);
        // The section call reports a cut as size - 2, here 8190 of 8192. A text of exactly that
        // length is read once more, at no loss.
        if (n + 2 != buffer.size() || buffer.size() >= (1u << 22)) {
            buffer.resize(n);
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// cchBuffer must be at least 1, because the subtraction is unsigned and 0 would become a huge
// limit.
int CopyToCaller(const std::string& text, char* pszBuffer, int cchBuffer) {
    const std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(cchBuffer) - 1);
    std::memcpy(pszBuffer, text.data(), n);
    pszBuffer[n] = '\0';
    return static_cast<int>(n);
}

} // namespace

const char* GetUserSettingsPath() {
    static char szPath[MAX_PATH];
    // The comma expression ties the build to the initialisation of a static, which runs once even
    // when several threads make the first call.
    static const bool bDone = (BuildSettingsPath(CSIDL_APPDATA, szPath), true);
    (void)bDone;
    return szPath;
}

const char* GetCommonSettingsPath() {
    static char szPath[MAX_PATH];
    static const bool bDone = (BuildSettingsPath(CSIDL_COMMON_APPDATA, szPath), true);
    (void)bDone;
    return szPath;
}

// A stored 203 shows why two reads are needed: the first proves nothing, but the second also
// returns 203 although its default is 175. An absent key gives 203, then 175, and the next copy is
// tried.
int SettingsGetInt(const char* pszSection, const char* pszKey, int iDefault) {
    for (const char* pszFile : {GetUserSettingsPath(), GetCommonSettingsPath()}) {
        int v = static_cast<int>(GetPrivateProfileIntA(pszSection, pszKey, kAbsentIntFirst, pszFile));
        if (v != kAbsentIntFirst) return v;
        v = static_cast<int>(GetPrivateProfileIntA(pszSection, pszKey, kAbsentIntSecond, pszFile));
        if (v != kAbsentIntSecond) return v;
    }
    // A bare file name makes the profile call look in the Windows folder.
    return static_cast<int>(GetPrivateProfileIntA(pszSection, pszKey, iDefault, KEL_SETTINGS_FILE));
}

int SettingsGetString(const char* pszSection, const char* pszKey, const char* pszDefault, char* pszBuffer,
                      int cchBuffer) {
    if (!pszBuffer || cchBuffer <= 0) return 0;
    // Read whole values: a sentinel cut short by a small buffer would pass for a stored value.
    for (const char* pszFile : {GetUserSettingsPath(), GetCommonSettingsPath()}) {
        const std::string value = ReadWholeString(pszSection, pszKey, kAbsentSentinel, pszFile);
        // An empty stored value differs from the sentinel, so it is returned as empty and hides
        // both the later copies and the caller's default.
        if (lstrcmpiA(value.c_str(), kAbsentSentinel) != 0) return CopyToCaller(value, pszBuffer, cchBuffer);
    }
    return CopyToCaller(ReadWholeString(pszSection, pszKey, pszDefault ? pszDefault : "", KEL_SETTINGS_FILE),
                        pszBuffer, cchBuffer);
}

int SettingsGetSection(const char* pszSection, char* pszBuffer, int cchBuffer) {
    if (!pszBuffer || cchBuffer <= 0) return 0;
    std::vector<char> text;
    for (const char* pszFile : {GetUserSettingsPath(), GetCommonSettingsPath(), KEL_SETTINGS_FILE}) {
        text = ReadWholeSection(pszSection, pszFile);
        // Copies are not merged: the first one with text for the section supplies the whole
        // result.
        if (!text.empty()) break;
    }
    if (cchBuffer < 2) {
        pszBuffer[0] = '\0';
        return 0;
    }
    // As the profile function does: a text that does not fit is cut to size - 2 and double-terminated.
    std::size_t n = text.size();
    // With cchBuffer 10, at most 8 bytes of text are copied, which leaves two for the terminators.
    if (n + 2 > static_cast<std::size_t>(cchBuffer)) n = static_cast<std::size_t>(cchBuffer) - 2;
    std::memcpy(pszBuffer, text.data(), n);
    pszBuffer[n] = '\0';
    pszBuffer[n + 1] = '\0';
    return static_cast<int>(n);
}

void CheckProfileText(const char* pszText) {
    if (pszText && std::strpbrk(pszText, "\r\n")) throw static_cast<int>(KEL_ERR_BADPARAM);
}

void SettingsWriteString(const char* pszSection, const char* pszKey, const char* pszText) {
    const struct {
        const char* pszPart;
        const char* pszText;
    } parts[] = {{"section", pszSection}, {"key", pszKey}, {"value", pszText}};
    for (const auto& part : parts) {
        // A break would end the line early, and the rest would be read back as an entry of its
        // own. Null parts pass: the profile call takes a null value as a request to delete the
        // key.
        if (part.pszText && std::strpbrk(part.pszText, "\r\n")) {
            LogPrintfDefault("settings [%s] %s not written: line break in the %s", pszSection ? pszSection : "",
                             pszKey ? pszKey : "", part.pszPart);
            throw static_cast<int>(KEL_ERR_BADPARAM);
        }
    }
    if (!WritePrivateProfileStringA(pszSection, pszKey, pszText, GetUserSettingsPath())) {
        LogPrintfDefault("settings [%s] %s not written to %s: error %lu", pszSection ? pszSection : "",
                         pszKey ? pszKey : "", GetUserSettingsPath(), GetLastError());
        throw static_cast<int>(KEL_ERR_FILEWRITE);
    }
}

void ModuleBaseNameFromPath(const char* pszPath, char* pszBuffer, int cchBuffer) {
    if (!pszBuffer || cchBuffer <= 0) return;
    const char* pszName = pszPath;
    for (const char* p = pszPath; *p; ++p)
        if (*p == '\\' || *p == ':') pszName = p + 1;
    int i = 0;
    // Copying ends at the first dot, so C:\drv\scan.v2.ds gives scan.
    for (; pszName[i] && pszName[i] != '.' && i < cchBuffer - 1; ++i)
        pszBuffer[i] = pszName[i];
    pszBuffer[i] = '\0';
}

// pszBuffer must hold MAX_PATH characters; it is left untouched on failure.
int GetModuleBaseName(char* pszBuffer) {
    char szPath[MAX_PATH];
    DWORD n = GetModuleFileNameA(GetKelModuleInstance(), szPath, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return KEL_ERR_SOFTWARE;
    ModuleBaseNameFromPath(szPath, pszBuffer, MAX_PATH);
    return 0;
}

// Entries point into m_text, so pointers handed out last until the next Load or Clear. The order
// is reversed: a=1, b=2, a=3 is walked as a=3, b=2, a=1, and Find for a gives 3.
void SectionKeyList::Load(const char* pszSection, const char* pszFile) {
    Clear();
    m_text = ReadWholeSection(pszSection, pszFile);
    m_text.push_back('\0');
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < m_text.size() && m_text[i];) {
        char* pszEntry = &m_text[i];
        // Measured before the equals sign becomes a NUL; afterwards the length would cover the key
        // alone and the next step would land inside the value.
        const std::size_t len = std::strlen(pszEntry);
        // An entry without "=" names no key; it is skipped.
        if (char* pszEquals = std::strchr(pszEntry, '=')) {
            *pszEquals = '\0';
            entries.push_back({pszEntry, pszEquals + 1});
        }
        i += len + 1;
    }
    m_entries.assign(entries.rbegin(), entries.rend());
}

void SectionKeyList::Clear() {
    m_entries.clear();
    m_text.clear();
    m_iCursor = 0;
}

// Returns -1 at the end and leaves both outputs as they were, while a failed Find sets its output
// to null.
int SectionKeyList::Next(const char** ppszKey, const char** ppszValue) {
    if (m_iCursor >= m_entries.size()) return -1;
    const Entry& entry = m_entries[m_iCursor++];
    if (ppszKey) *ppszKey = entry.pszKey;
    if (ppszValue) *ppszValue = entry.pszValue;
    return 0;
}

int SectionKeyList::Find(const char* pszKey, const char** ppszValue) const {
    for (const Entry& entry : m_entries) {
        if (lstrcmpiA(entry.pszKey, pszKey) == 0) {
            if (ppszValue) *ppszValue = entry.pszValue;
            return 0;
        }
    }
    if (ppszValue) *ppszValue = nullptr;
    return -1;
}

int SectionKeyList::GetString(const char* pszKey, const char* pszDefault, char* pszBuffer,
                              int cchBuffer) const {
    if (!pszBuffer || cchBuffer <= 0) return 0;
    const char* pszValue = nullptr;
    if (Find(pszKey, &pszValue) != 0) pszValue = pszDefault ? pszDefault : "";
    return CopyToCaller(pszValue, pszBuffer, cchBuffer);
}
