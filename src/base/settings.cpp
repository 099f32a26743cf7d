#include "base/settings.h"

#include <windows.h>

#include <shlobj.h>
#include <winternl.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/entry.h"
#include "api/kelapi.h"
#include "base/readscope.h"
#include "base/sdkprint.h"

// The platform's own number conversion, the one its integer reads of profile files use.
extern "C" NTSTATUS NTAPI RtlUnicodeStringToInteger(const UNICODE_STRING* pText, ULONG ulBase, PULONG pValue);

namespace {

// Whole values: as long as a read of any length gets them.
constexpr std::size_t WholeValueChars() { return std::numeric_limits<std::size_t>::max(); }

// Default of a string read that tells an absent key from an empty value; no real value looks like it.
constexpr wchar_t kAbsentSentinel[] = L"~<kel:absent!>~#";
static_assert(std::size(kAbsentSentinel) - 1 == 16);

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

// Texts between the caller's ANSI code page and the profile functions' UTF-16.
std::wstring Widened(const char* pszText) {
    if (!pszText || !*pszText) return {};
    const int cch = MultiByteToWideChar(CP_ACP, 0, pszText, -1, nullptr, 0);
    std::wstring text(static_cast<std::size_t>(std::max(cch, 1)), L'\0');
    if (cch > 0) MultiByteToWideChar(CP_ACP, 0, pszText, -1, text.data(), cch);
    text.resize(text.size() - 1);
    return text;
}
std::string Narrowed(const std::wstring& text) {
    if (text.empty()) return {};
    const int cb = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                       nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(std::max(cb, 0)), '\0');
    if (cb > 0)
        WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), bytes.data(), cb, nullptr,
                            nullptr);
    return bytes;
}
// As a read hands its answer to an ANSI caller: what fits in cchBuffer - 1 bytes, the whole buffer when the
// text does not fit.
int NarrowedToCaller(const std::wstring& text, char* pszBuffer, int cchBuffer) {
    int n = 0;
    if (!text.empty() && cchBuffer > 1) {
        n = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), pszBuffer,
                                cchBuffer - 1, nullptr, nullptr);
        if (n == 0) n = cchBuffer - 1;
    }
    pszBuffer[n] = '\0';
    return n;
}

// A read of a key by the profile functions themselves, with a buffer of cch characters or, for
// WholeValueChars, however long the value is.
std::wstring PlatformReadString(const char* pszSection, const char* pszKey, const wchar_t* pszDefault,
                                const char* pszFile, std::size_t cch) {
    const std::wstring section = Widened(pszSection), key = Widened(pszKey), file = Widened(pszFile);
    const bool bWhole = cch == WholeValueChars();
    std::vector<wchar_t> buffer(bWhole ? 512 : cch);
    for (;;) {
        const DWORD n = GetPrivateProfileStringW(section.c_str(), key.c_str(), pszDefault, buffer.data(),
                                                 static_cast<DWORD>(buffer.size()), file.c_str());
        if (!bWhole || n + 1 < buffer.size() || buffer.size() >= (1u << 20))
            return std::wstring(buffer.data(), n);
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

// The copy answers what the profile functions answer: the file decoded to UTF-16 as they decode it, its
// lines parsed, its names compared and its values copied as they do, and the answer converted back to
// the ANSI code page.

struct IniEntry {
    std::wstring key;
    std::wstring value;
    // A key line without "=": reads of it answer the default.
    bool bHasValue = false;
};
struct IniSection {
    std::wstring name;
    std::vector<IniEntry> entries;
};
struct IniCopy {
    bool bExists = false;
    // A file in UTF-16, one that is there but cannot be read, or one in a folder that is not there, is
    // read by the profile functions themselves.
    bool bPlatform = false;
    FILETIME ftWrite{};
    ULONGLONG ullSize = 0;
    // For a file that is not there: its folder's date when that was seen. Under Wine a look for a missing
    // file reads through its folder (about 0.1 ms in the system folder); a file that appears changes the
    // folder's date, which one look at the folder answers.
    bool bFolderKnown = false;
    FILETIME ftFolder{};
    // When the file's date and size were last compared: the read message, the time, and the host
    // messages seen until then.
    std::uint64_t uCheckedScope = 0;
    ULONGLONG ullCheckedTick = 0;
    std::uint32_t uCheckedHost = 0;
    // The first section holds the keys above the first section line; it has no name.
    std::vector<IniSection> sections;
};

// Blanks around lines, names and values: the control characters from tab to carriage return, the DOS
// end-of-file mark and the space.
bool IsProfileBlank(wchar_t c) { return (c >= 0x09 && c <= 0x0D) || c == 0x1A || c == 0x20; }

std::wstring_view TrimLeft(std::wstring_view text) {
    while (!text.empty() && IsProfileBlank(text.front()))
        text.remove_prefix(1);
    return text;
}
std::wstring_view TrimRight(std::wstring_view text) {
    while (!text.empty() && IsProfileBlank(text.back()))
        text.remove_suffix(1);
    return text;
}
std::wstring_view Trim(std::wstring_view text) { return TrimRight(TrimLeft(text)); }

// Names and values are kept as C strings: a NUL in a line ends the name or value it falls in.
std::wstring UpToNul(std::wstring_view text) { return std::wstring(text.substr(0, text.find(L'\0'))); }

// Names compare as the profile functions compare them: only the ASCII letters have a case.
wchar_t FoldedName(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c + 0x20) : c; }
bool SameName(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (FoldedName(a[i]) != FoldedName(b[i])) return false;
    return true;
}

// The file's text: after a UTF-8 mark in UTF-8, otherwise in the ANSI code page.
std::wstring DecodeProfileText(const std::string& bytes) {
    constexpr char kUtf8Mark[] = "\xEF\xBB\xBF";
    const bool bUtf8 = bytes.compare(0, 3, kUtf8Mark) == 0;
    const std::size_t skip = bUtf8 ? 3 : 0;
    const char* pBytes = bytes.data() + skip;
    const int cb = static_cast<int>(bytes.size() - skip);
    const UINT uCodePage = bUtf8 ? CP_UTF8 : CP_ACP;
    const int cch = cb > 0 ? MultiByteToWideChar(uCodePage, 0, pBytes, cb, nullptr, 0) : 0;
    std::wstring text(static_cast<std::size_t>(std::max(cch, 0)), L'\0');
    if (cch > 0) MultiByteToWideChar(uCodePage, 0, pBytes, cb, text.data(), cch);
    return text;
}

void ParseIni(const std::wstring& text, IniCopy& copy) {
    copy.sections.emplace_back();
    std::size_t iSection = 0;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t j = text.find_first_of(L"\r\n", i);
        if (j == std::wstring::npos) j = text.size();
        const std::wstring_view line = Trim(std::wstring_view(text).substr(i, j - i));
        i = j + 1;
        if (line.empty()) continue;
        if (line.front() == L'[') {
            // The name runs to the last "]"; a line without one is read as a key line.
            const std::size_t close = line.rfind(L']');
            if (close != std::wstring_view::npos) {
                copy.sections.push_back({UpToNul(Trim(line.substr(1, close - 1))), {}});
                iSection = copy.sections.size() - 1;
                continue;
            }
        }
        const std::size_t equals = line.find(L'=');
        const std::wstring_view key =
            equals == std::wstring_view::npos ? line : TrimRight(line.substr(0, equals));
        std::vector<IniEntry>& entries = copy.sections[iSection].entries;
        // Of lines in a row that name no key, only the first is kept.
        if (key.empty() && !entries.empty() && entries.back().key.empty()) continue;
        IniEntry entry;
        entry.key = UpToNul(key);
        if (equals != std::wstring_view::npos) {
            entry.value = UpToNul(TrimLeft(line.substr(equals + 1)));
            entry.bHasValue = true;
        }
        entries.push_back(std::move(entry));
    }
}

// The entry a read finds: the asked names without their blanks, in the first section of that name only.
const IniEntry* FindEntry(const IniCopy& copy, std::wstring_view section, std::wstring_view key) {
    section = Trim(section);
    key = Trim(key);
    for (const IniSection& s : copy.sections) {
        if (!SameName(s.name, section)) continue;
        for (const IniEntry& entry : s.entries)
            if (SameName(entry.key, key)) return &entry;
        return nullptr;
    }
    return nullptr;
}

// What a read copies of a text into a buffer of cch characters: one pair of matching quotes around it is
// dropped, and when the buffer is no longer than the text after its opening quote, one more character.
std::wstring CopiedText(std::wstring_view text, std::size_t cch) {
    const bool bQuoted =
        text.size() >= 2 && (text.front() == L'"' || text.front() == L'\'') && text.back() == text.front();
    if (bQuoted) text.remove_prefix(1);
    std::wstring copied(text.substr(0, std::min(text.size(), cch - 1)));
    if (bQuoted && cch >= text.size() && !copied.empty()) copied.pop_back();
    return copied;
}

// A read's default loses its trailing spaces, though never its first character.
std::wstring ReadDefault(const char* pszDefault) {
    std::wstring text = pszDefault ? Widened(pszDefault) : std::wstring();
    while (text.size() > 1 && text.back() == L' ')
        text.pop_back();
    return text;
}

// The answer of a read with a buffer of cch characters, or nothing when the key is absent or has no value.
std::optional<std::wstring> ReadValue(const IniCopy& copy, const char* pszSection, const char* pszKey,
                                      std::size_t cch) {
    const IniEntry* pEntry = FindEntry(copy, Widened(pszSection), Widened(pszKey));
    if (!pEntry || !pEntry->bHasValue) return std::nullopt;
    return CopiedText(pEntry->value, cch);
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

std::string ReadWholeFile(const std::string& path, ULONGLONG ullSize, bool& bRead) {
    bRead = false;
    const KelFile file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return {};
    std::string text(static_cast<std::size_t>(ullSize), '\0');
    DWORD n = 0;
    bRead = ReadFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &n, nullptr) && n == text.size();
    return text;
}

// The file's copy, read again when the file changed; null when the profile functions must read it.
const IniCopy* CurrentCopy(const std::string& path, bool bForce = false) {
    const ULONGLONG ullNow = GetTickCount64();
    const std::uint32_t uHost = KelHostGeneration();
    const std::uint64_t uScope = KelCurrentReadScope();
    if (!bForce) {
        const auto it = Copies().find(path);
        if (it != Copies().end() && CheckedLately(it->second, ullNow))
            return it->second.bPlatform ? nullptr : &it->second;
    }
    IniCopy& copy = Copies()[path];
    // Where the file was not there, its folder is looked at first: before the file, so that a file made
    // between the two looks changes the folder's date after the one kept.
    WIN32_FILE_ATTRIBUTE_DATA folder{};
    const std::string::size_type iSlash = path.find_last_of("\\/");
    const bool bFolder =
        !copy.bExists && iSlash != std::string::npos &&
        GetFileAttributesExA(path.substr(0, iSlash).c_str(), GetFileExInfoStandard, &folder) != 0;
    if (bFolder && copy.bFolderKnown && !copy.bPlatform &&
        CompareFileTime(&copy.ftFolder, &folder.ftLastWriteTime) == 0) {
        copy.uCheckedScope = uScope;
        copy.ullCheckedTick = ullNow;
        copy.uCheckedHost = uHost;
        return &copy;
    }
    WIN32_FILE_ATTRIBUTE_DATA data{};
    const bool bExists = GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data) != 0;
    const DWORD dwMissing = bExists ? ERROR_SUCCESS : GetLastError();
    const ULONGLONG ullSize = (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    const bool bSame =
        copy.bExists == bExists &&
        (!bExists || (CompareFileTime(&copy.ftWrite, &data.ftLastWriteTime) == 0 && copy.ullSize == ullSize));
    if (!bSame) {
        KelStateChanged();
        copy = IniCopy{};
        copy.bExists = bExists;
        copy.ftWrite = data.ftLastWriteTime;
        copy.ullSize = ullSize;
        // Only a file that is plainly not there reads as empty; the profile functions answer a missing
        // folder's file otherwise.
        copy.bPlatform = !bExists && dwMissing != ERROR_FILE_NOT_FOUND;
        if (bExists) {
            bool bRead = false;
            const std::string bytes = ReadWholeFile(path, ullSize, bRead);
            const bool bWide = bytes.size() >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') ||
                                                     (bytes[0] == '\xFE' && bytes[1] == '\xFF'));
            if (!bRead || bWide)
                copy.bPlatform = true;
            else
                ParseIni(DecodeProfileText(bytes), copy);
        }
    }
    // A file that has just gone was looked for without its folder: the next look takes the folder first.
    copy.bFolderKnown = bFolder && !bExists;
    copy.ftFolder = folder.ftLastWriteTime;
    copy.uCheckedScope = uScope;
    copy.ullCheckedTick = ullNow;
    copy.uCheckedHost = uHost;
    return copy.bPlatform ? nullptr : &copy;
}

// Runs read with the file's current copy, under the copies' lock; the copy is null when the profile
// functions must read the file themselves.
template <class Read> auto WithCopy(const char* pszFile, Read read) {
    const std::string path = FullProfilePath(pszFile);
    const std::lock_guard<std::mutex> guard(CopiesLock());
    return read(CurrentCopy(path));
}

// What a read with a buffer of cch characters answers: the value, or nothing when the key is absent or has
// no value.
std::optional<std::wstring> CachedValue(const char* pszSection, const char* pszKey, const char* pszFile,
                                        std::size_t cch) {
    std::optional<std::wstring> value;
    const bool bCopy = WithCopy(pszFile, [&](const IniCopy* pCopy) {
        if (pCopy) value = ReadValue(*pCopy, pszSection, pszKey, cch);
        return pCopy != nullptr;
    });
    if (bCopy) return value;
    std::wstring text = PlatformReadString(pszSection, pszKey, kAbsentSentinel, pszFile, cch);
    if (text == kAbsentSentinel) return std::nullopt;
    return text;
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
    const std::uint64_t uScope = KelCurrentReadScope();
    const std::uint64_t uLastScope = s_uLastRecheckScope.load(std::memory_order_relaxed);
    // Asked many times within one read message: compared at most once in it.
    if (uScope && uLastScope == uScope) return;
    const ULONGLONG ullNow = GetTickCount64();
    const ULONGLONG ullLast = s_ullLastRecheck.load(std::memory_order_relaxed);
    const std::uint32_t uLastHost = s_uLastRecheckHost.load(std::memory_order_relaxed);
    const std::uint32_t uHost = KelHostGeneration();
    // The scan thread reads in no message: it compares at most once in a recheck time, however many page and
    // data messages the host sends meanwhile (each is a host message that is not a pure read).
    const bool bLately = uScope
                             ? uLastScope == uScope || (uLastHost == uHost && ullNow - ullLast < kRecheckMs)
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

// As the profile functions read a number: the first characters of the value as a 30-character read gets
// them, in the platform's own conversion (blanks, a sign, "0x", "0o" or "0b", digits); an empty value is
// none.
bool CachedInt(const char* pszSection, const char* pszKey, const char* pszFile, int& iValue) {
    constexpr std::size_t kIntReadChars = 30;
    const std::optional<std::wstring> value = CachedValue(pszSection, pszKey, pszFile, kIntReadChars);
    if (!value || value->empty()) return false;
    UNICODE_STRING text;
    text.Buffer = const_cast<PWSTR>(value->c_str());
    text.Length = static_cast<USHORT>(value->size() * sizeof(wchar_t));
    text.MaximumLength = text.Length;
    ULONG ulValue = 0;
    RtlUnicodeStringToInteger(&text, 0, &ulValue);
    iValue = static_cast<int>(ulValue);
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
    for (const char* pszFile : {GetUserSettingsPath(), GetCommonSettingsPath(), KEL_SETTINGS_FILE})
        if (const auto value = CachedValue(pszSection, pszKey, pszFile, WholeValueChars()))
            return CopyToCaller(Narrowed(*value), pszBuffer, cchBuffer);
    return CopyToCaller(Narrowed(CopiedText(ReadDefault(pszDefault), WholeValueChars())), pszBuffer,
                        cchBuffer);
}

int ProfileGetString(const char* pszSection, const char* pszKey, const char* pszDefault, char* pszBuffer,
                     int cchBuffer, const char* pszFile) {
    if (!pszBuffer || cchBuffer <= 0) return 0;
    if (!pszFile || !pszSection || !pszKey) {
        return static_cast<int>(GetPrivateProfileStringA(pszSection, pszKey, pszDefault, pszBuffer,
                                                         static_cast<DWORD>(cchBuffer), pszFile));
    }
    const std::size_t cch = static_cast<std::size_t>(cchBuffer);
    std::optional<std::wstring> value;
    const bool bCopy = WithCopy(pszFile, [&](const IniCopy* pCopy) {
        if (pCopy) value = ReadValue(*pCopy, pszSection, pszKey, cch);
        return pCopy != nullptr;
    });
    if (!bCopy)
        return static_cast<int>(GetPrivateProfileStringA(pszSection, pszKey, pszDefault, pszBuffer,
                                                         static_cast<DWORD>(cchBuffer), pszFile));
    return NarrowedToCaller(value.value_or(CopiedText(ReadDefault(pszDefault), cch)), pszBuffer, cchBuffer);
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
