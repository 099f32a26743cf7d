// The settings file setscan.ini: read from the per-user copy, then the common copy, then the copy in the
// Windows folder; written in the per-user copy only. Usable without a driver object.
#pragma once

#include <cstdint>
#include <vector>

inline constexpr const char* KEL_SETTINGS_FILE = "setscan.ini";
inline constexpr const char* KEL_SETTINGS_FOLDER = "ZENT Drivers";
inline constexpr const char* KEL_SECTION_SCANNER = "Scanner";
// Stands in for a special folder that Windows cannot name: <Windows folder>\kelwork.
inline constexpr const char* KEL_WORK_FOLDER = "kelwork";

const char* GetUserSettingsPath();
const char* GetCommonSettingsPath();
int SettingsGetInt(const char* pszSection, const char* pszKey, int iDefault);
// A profile read of any INI file, answered from a copy in memory that is read again when the file's
// last-write time or size changes; the length copied, as the profile function answers.
int ProfileGetString(const char* pszSection, const char* pszKey, const char* pszDefault, char* pszBuffer,
                     int cchBuffer, const char* pszFile);
// Compares every file read so far with its copy, unless that was done lately (25 ms, and, inside a host's
// read message, no host message that is not a pure read since; the scan thread, which reads in no message,
// goes by the time alone); a changed file counts as a change of the settings' state. Kept choices ask this
// before they are used, as they read no file themselves.
void RecheckSettingsFiles();
// Writes through to the file at once.
bool ProfileWriteString(const char* pszSection, const char* pszKey, const char* pszText, const char* pszFile);
int SettingsGetString(const char* pszSection, const char* pszKey, const char* pszDefault, char* pszBuffer,
                      int cchBuffer);
int SettingsGetSection(const char* pszSection, char* pszBuffer, int cchBuffer);
// Throws -4501 for a text that would carry a line break into the file, -4512 when the file cannot be
// written; both are logged with the section and key.
void SettingsWriteString(const char* pszSection, const char* pszKey, const char* pszText);
// Writes the module's file name without folder and extension; -4433 when it cannot be obtained.
int GetModuleBaseName(char* pszBuffer);
// The 7-letter name of the remote-scanning virtual channel, from the module's base name (letters only,
// upper-cased, padded with 'K'); a buffer that already holds a text is left as it is.
void GetVirtualChannelName(char* pszBuffer);

// Throws -4501 when a section, key or value text holds a line break: written to an INI file it would
// start a key or section of its own. Every writer of INI files checks its texts with this.
void CheckProfileText(const char* pszText);
// The base name of a module path: after the last backslash or colon, up to the first dot.
void ModuleBaseNameFromPath(const char* pszPath, char* pszBuffer, int cchBuffer);

// The key/value pairs of one INI section, read at once. Entries stand in the reverse of the file's order,
// so a key that occurs twice is found at its last occurrence.
class SectionKeyList {
public:
    SectionKeyList() = default;
    SectionKeyList(const SectionKeyList&) = delete;
    SectionKeyList& operator=(const SectionKeyList&) = delete;

    void Load(const char* pszSection, const char* pszFile);
    void Clear();
    void Rewind() { m_iCursor = 0; }
    // 0 and the entry at the cursor, moving on; -1 at the end.
    int Next(const char** ppszKey, const char** ppszValue);
    // The value of the first entry whose key matches ignoring case, else the default; cut to cchBuffer - 1.
    int GetString(const char* pszKey, const char* pszDefault, char* pszBuffer, int cchBuffer) const;
    // 0 and the value of the first matching entry, or -1 and no value.
    int Find(const char* pszKey, const char** ppszValue) const;

private:
    struct Entry {
        const char* pszKey;
        const char* pszValue;
    };
    std::vector<char> m_text;
    std::vector<Entry> m_entries; // first entry = last in the file
    std::size_t m_iCursor = 0;
};
