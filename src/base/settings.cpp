#include "base/settings.h"

#include <windows.h>

#include <shlobj.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/entry.h"
#include "api/kelapi.h"
#include "base/readscope.h"
#include "base/sdkprint.h"

namespace {

// Default of a string read that tells an absent key from an empty value; no real value looks like it.
constexpr char kAbsentSentinel[] = "~<kel:absent!>~#";
static_assert(sizeof(kAbsentSentinel) - 1 == 16);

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
        if (n + 2 != buffer.size() || buffer.size() >= (1u << 22)) {
            buffer.resize(n);
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

int CopyToCaller(const std::string& text, char* pszBuffer, int cchBuffer) {
    const std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(cchBuffer) - 1);
    std::memcpy(pszBuffer, text.data(), n);
    pszBuffer[n] = '\0';
    return static_cast<int>(n);
}

// ---- Reads from a copy in memory ----
//
// The profile functions open and stat the file on every call (0.1 to 2 ms under Wine); a settings screen
// reads some settings files many times a second. The copy is read again whenever the file's last-write
// time or size differs from the copy's, so a change made by a user or another process is seen at the next
// read; writes go to the file at once.

struct IniEntry {
    std::string key;
    std::string value;
};
struct IniSection {
    std::string name;
    std::vector<IniEntry> entries;
};
struct IniCopy {
    bool bExists = false;
    // A file in UTF-16 is read by the profile functions themselves.
    bool bWide = false;
    FILETIME ftWrite{};
    ULONGLONG ullSize = 0;
    // When the file's date and size were last compared: the read message, the time, and the host
    // messages seen until then.
    std::uint64_t uCheckedScope = 0;
    ULONGLONG ullCheckedTick = 0;
    std::uint32_t uCheckedHost = 0;
    std::vector<IniSection> sections;
};

std::string Trimmed(const std::string& text) {
    const std::size_t b = text.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    const std::size_t e = text.find_last_not_of(" \t");
    return text.substr(b, e - b + 1);
}

void ParseIni(const std::string& bytes, IniCopy& copy) {
    std::size_t i = 0;
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) i = 3;
    IniSection* pSection = nullptr;
    while (i < bytes.size()) {
        std::size_t j = bytes.find_first_of("\r\n", i);
        if (j == std::string::npos) j = bytes.size();
        const std::string line = Trimmed(bytes.substr(i, j - i));
        i = j + 1;
        if (j < bytes.size() && bytes[j] == '\r' && i < bytes.size() && bytes[i] == '\n') ++i;
        if (line.empty()) continue;
        if (line[0] == '[') {
            const std::size_t close = line.find(']');
            copy.sections.push_back(
                {Trimmed(line.substr(1, close == std::string::npos ? std::string::npos : close - 1)), {}});
            pSection = &copy.sections.back();
            continue;
        }
        if (!pSection) continue;
        const std::size_t eq = line.find('=');
        IniEntry entry{Trimmed(line.substr(0, eq)),
                       eq == std::string::npos ? std::string() : Trimmed(line.substr(eq + 1))};
        // As the profile functions do: one pair of matching quotes around a value is dropped.
        const std::string& v = entry.value;
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
            entry.value = v.substr(1, v.size() - 2);
        pSection->entries.push_back(std::move(entry));
    }
}

std::string FullProfilePath(const char* pszFile) {
    if (std::strpbrk(pszFile, "\\/:")) return pszFile;
    // The Windows folder holds for the process's life; every settings read asks for it.
    static const std::string s_Folder = [] {
        char szFolder[MAX_PATH] = "";
        const UINT n = GetWindowsDirectoryA(szFolder, MAX_PATH);
        return n == 0 || n >= MAX_PATH ? std::string() : std::string(szFolder);
    }();
    if (s_Folder.empty()) return pszFile;
    return s_Folder + "\\" + pszFile;
}

std::mutex& CopiesLock() {
    static std::mutex s_Lock;
    return s_Lock;
}
std::unordered_map<std::string, IniCopy>& Copies() {
    static std::unordered_map<std::string, IniCopy> s_Copies;
    return s_Copies;
}

// Within a read message a file is compared once. Across read messages a copy compared this long ago is
// used without comparing again, until a host message that is not a pure read; outside a read message
// every use compares. A write of our own forgets the copy at once.
constexpr ULONGLONG kRecheckMs = 25;

bool CheckedLately(std::uint64_t uCheckedScope, ULONGLONG ullCheckedTick, std::uint32_t uCheckedHost,
                   ULONGLONG ullNow) {
    const std::uint64_t uScope = KelCurrentReadScope();
    if (!uScope) return false;
    if (uCheckedScope == uScope) return true;
    return uCheckedHost == KelHostGeneration() && ullNow - ullCheckedTick < kRecheckMs;
}
bool CheckedLately(const IniCopy& copy, ULONGLONG ullNow) {
    return CheckedLately(copy.uCheckedScope, copy.ullCheckedTick, copy.uCheckedHost, ullNow);
}

// The file's copy, read again when the file changed; null when the profile functions must read it.
const IniCopy* CurrentCopy(const std::string& path, bool bForce = false) {
    const ULONGLONG ullNow = GetTickCount64();
    const std::uint32_t uHost = KelHostGeneration();
    const std::uint64_t uScope = KelCurrentReadScope();
    if (!bForce) {
        const auto it = Copies().find(path);
        if (it != Copies().end() && CheckedLately(it->second, ullNow))
            return it->second.bWide ? nullptr : &it->second;
    }
    WIN32_FILE_ATTRIBUTE_DATA data{};
    const bool bExists = GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data) != 0;
    const ULONGLONG ullSize = (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    IniCopy& copy = Copies()[path];
    const bool bSame =
        copy.bExists == bExists &&
        (!bExists || (CompareFileTime(&copy.ftWrite, &data.ftLastWriteTime) == 0 && copy.ullSize == ullSize));
    if (!bSame) {
        KelStateChanged();
        copy = IniCopy{};
        copy.bExists = bExists;
        copy.ftWrite = data.ftLastWriteTime;
        copy.ullSize = ullSize;
        if (bExists) {
            const auto bytes = [&]() -> std::string {
                HANDLE h = CreateFileA(path.c_str(), GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
                if (h == INVALID_HANDLE_VALUE) return {};
                std::string text(static_cast<std::size_t>(ullSize), '\0');
                DWORD n = 0;
                if (!ReadFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr)) n = 0;
                CloseHandle(h);
                text.resize(n);
                return text;
            }();
            if (bytes.size() >= 2 &&
                ((bytes[0] == '\xFF' && bytes[1] == '\xFE') || (bytes[0] == '\xFE' && bytes[1] == '\xFF')))
                copy.bWide = true;
            else
                ParseIni(bytes, copy);
        }
    }
    copy.uCheckedScope = uScope;
    copy.ullCheckedTick = ullNow;
    copy.uCheckedHost = uHost;
    return copy.bWide ? nullptr : &copy;
}

// The value of a key as the profile functions would read it; false when the key is absent.
bool CachedValue(const char* pszSection, const char* pszKey, const char* pszFile, std::string& value) {
    const std::string path = FullProfilePath(pszFile);
    const std::lock_guard<std::mutex> guard(CopiesLock());
    const IniCopy* pCopy = CurrentCopy(path);
    if (!pCopy) {
        value = ReadWholeString(pszSection, pszKey, kAbsentSentinel, pszFile);
        return lstrcmpiA(value.c_str(), kAbsentSentinel) != 0;
    }
    for (const IniSection& section : pCopy->sections) {
        if (lstrcmpiA(section.name.c_str(), pszSection) != 0) continue;
        for (const IniEntry& entry : section.entries) {
            if (lstrcmpiA(entry.key.c_str(), pszKey) != 0) continue;
            value = entry.value;
            return true;
        }
        return false;
    }
    return false;
}

void ForgetCopy(const char* pszFile) {
    const std::lock_guard<std::mutex> guard(CopiesLock());
    Copies().erase(FullProfilePath(pszFile));
    KelStateChanged();
}

// The last comparison of every file; a race between two threads costs one more comparison at most.
std::atomic<std::uint64_t> s_uLastRecheckScope{0};
std::atomic<ULONGLONG> s_ullLastRecheck{0};
std::atomic<std::uint32_t> s_uLastRecheckHost{0};
} // namespace

void RecheckSettingsFiles() {
    const ULONGLONG ullNow = GetTickCount64();
    const std::uint64_t uScope = KelCurrentReadScope();
    const std::uint64_t uLastScope = s_uLastRecheckScope.load(std::memory_order_relaxed);
    const ULONGLONG ullLast = s_ullLastRecheck.load(std::memory_order_relaxed);
    const std::uint32_t uLastHost = s_uLastRecheckHost.load(std::memory_order_relaxed);
    const std::uint32_t uHost = KelHostGeneration();
    // The scan thread reads in no message: it compares at most once in a recheck time, however many page and
    // data messages the host sends meanwhile (each is a host message that is not a pure read).
    const bool bLately = uScope ? uLastScope == uScope || (uLastHost == uHost && ullNow - ullLast < kRecheckMs)
                                : ullNow - ullLast < kRecheckMs;
    if (bLately) return;
    {
        const std::lock_guard<std::mutex> guard(CopiesLock());
        // Outside a message, a copy that any thread compared within the recheck time is current enough:
        // a scan start compares the files on the host's thread just before its scan thread first reads.
        for (auto& [path, copy] : Copies())
            if (!CheckedLately(copy, ullNow) && (uScope || ullNow - copy.ullCheckedTick >= kRecheckMs))
                CurrentCopy(path, true);
    }
    s_uLastRecheckScope.store(uScope, std::memory_order_relaxed);
    s_ullLastRecheck.store(ullNow, std::memory_order_relaxed);
    s_uLastRecheckHost.store(uHost, std::memory_order_relaxed);
}

namespace {

// As the profile functions read a number: a decimal with an optional sign; an empty value is none.
bool CachedInt(const char* pszSection, const char* pszKey, const char* pszFile, int& iValue) {
    std::string value;
    if (!CachedValue(pszSection, pszKey, pszFile, value) || value.empty()) return false;
    iValue = static_cast<int>(std::strtol(value.c_str(), nullptr, 10));
    return true;
}

} // namespace

const char* GetUserSettingsPath() {
    static char szPath[MAX_PATH];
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

int SettingsGetInt(const char* pszSection, const char* pszKey, int iDefault) {
    int v = 0;
    for (const char* pszFile : {GetUserSettingsPath(), GetCommonSettingsPath(), KEL_SETTINGS_FILE})
        if (CachedInt(pszSection, pszKey, pszFile, v)) return v;
    return iDefault;
}

int SettingsGetString(const char* pszSection, const char* pszKey, const char* pszDefault, char* pszBuffer,
                      int cchBuffer) {
    if (!pszBuffer || cchBuffer <= 0) return 0;
    std::string value;
    for (const char* pszFile : {GetUserSettingsPath(), GetCommonSettingsPath(), KEL_SETTINGS_FILE})
        if (CachedValue(pszSection, pszKey, pszFile, value)) return CopyToCaller(value, pszBuffer, cchBuffer);
    return CopyToCaller(pszDefault ? pszDefault : "", pszBuffer, cchBuffer);
}

int ProfileGetString(const char* pszSection, const char* pszKey, const char* pszDefault, char* pszBuffer,
                     int cchBuffer, const char* pszFile) {
    if (!pszBuffer || cchBuffer <= 0) return 0;
    std::string value;
    if (!pszFile || !pszSection || !pszKey) {
        return static_cast<int>(GetPrivateProfileStringA(pszSection, pszKey, pszDefault, pszBuffer,
                                                         static_cast<DWORD>(cchBuffer), pszFile));
    }
    if (!CachedValue(pszSection, pszKey, pszFile, value)) value = pszDefault ? pszDefault : "";
    return CopyToCaller(value, pszBuffer, cchBuffer);
}

bool ProfileWriteString(const char* pszSection, const char* pszKey, const char* pszText,
                        const char* pszFile) {
    const BOOL bWritten = WritePrivateProfileStringA(pszSection, pszKey, pszText, pszFile);
    if (pszFile) ForgetCopy(pszFile);
    return bWritten != 0;
}

int SettingsGetSection(const char* pszSection, char* pszBuffer, int cchBuffer) {
    if (!pszBuffer || cchBuffer <= 0) return 0;
    std::vector<char> text;
    for (const char* pszFile : {GetUserSettingsPath(), GetCommonSettingsPath(), KEL_SETTINGS_FILE}) {
        text = ReadWholeSection(pszSection, pszFile);
        if (!text.empty()) break;
    }
    if (cchBuffer < 2) {
        pszBuffer[0] = '\0';
        return 0;
    }
    // As the profile function does: a text that does not fit is cut to size - 2 and double-terminated.
    std::size_t n = text.size();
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
        if (part.pszText && std::strpbrk(part.pszText, "\r\n")) {
            LogPrintfDefault("settings [%s] %s not written: line break in the %s",
                             pszSection ? pszSection : "", pszKey ? pszKey : "", part.pszPart);
            throw static_cast<int>(KEL_ERR_BADPARAM);
        }
    }
    const BOOL bWritten = WritePrivateProfileStringA(pszSection, pszKey, pszText, GetUserSettingsPath());
    ForgetCopy(GetUserSettingsPath());
    if (!bWritten) {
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
    for (; pszName[i] && pszName[i] != '.' && i < cchBuffer - 1; ++i)
        pszBuffer[i] = pszName[i];
    pszBuffer[i] = '\0';
}

int GetModuleBaseName(char* pszBuffer) {
    char szPath[MAX_PATH];
    DWORD n = GetModuleFileNameA(GetKelModuleInstance(), szPath, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return KEL_ERR_SOFTWARE;
    ModuleBaseNameFromPath(szPath, pszBuffer, MAX_PATH);
    return 0;
}

void GetVirtualChannelName(char* pszBuffer) {
    constexpr std::size_t kLength = 7;
    if (!pszBuffer || pszBuffer[0]) return;
    char szBase[MAX_PATH] = {};
    if (GetModuleBaseName(szBase) < 0) szBase[0] = 0;
    std::size_t n = 0;
    for (const char* p = szBase; *p && n < kLength; ++p)
        if (std::isalpha(static_cast<unsigned char>(*p)))
            pszBuffer[n++] = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    while (n < kLength)
        pszBuffer[n++] = 'K';
    pszBuffer[kLength] = 0;
}

void SectionKeyList::Load(const char* pszSection, const char* pszFile) {
    Clear();
    m_text = ReadWholeSection(pszSection, pszFile);
    m_text.push_back('\0');
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < m_text.size() && m_text[i];) {
        char* pszEntry = &m_text[i];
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
