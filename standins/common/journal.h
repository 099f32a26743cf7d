// The stand-ins' recording journal, shared by every toolkit stand-in.
//
// KEL_TOOLKIT_JOURNAL names a file that gets one line per call:
//     <library> ordinal <n> (<arguments>) = <result>
//     <module> message <n> (<arguments>) = <result>
// KEL_TOOLKIT_FAIL lists calls that fail with a given result instead of running, separated by ',' or ';':
//     yrdflt:29=-4515,yrkelm:10=-4500,process:18=0x80004005
// KEL_IMAGING_RESULTS gives the results that the imaging engine stand-in finds on a page when its process
// holds a code component (standins/ipengine/README.md).
// A test changes them between calls with SetSwitch below, which also counts the change; the stand-ins read
// the variables again only after a change, since Wine walks the whole environment for each lookup (about
// 7 us for 3 KB) and some entries run per 16 KB of image.
#pragma once

#include <windows.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace journal {

// Wide names: the ANSI lookup converts and allocates on every call, and some entries run per 16 KB of image.
inline constexpr const wchar_t* kJournalVariable = L"KEL_TOOLKIT_JOURNAL";
inline constexpr const wchar_t* kFailVariable = L"KEL_TOOLKIT_FAIL";
inline constexpr const wchar_t* kResultsVariable = L"KEL_IMAGING_RESULTS";

inline constexpr DWORD kFailChars = 1024;

// The process's count of switch changes, in a block that the test program and every stand-in map. Each
// library maps it once and gives the view and its handle back when it is freed.
class SharedChangeCount {
public:
    SharedChangeCount() {
        wchar_t szName[64];
        std::swprintf(szName, 64, L"Local\\KelToolkitSwitches-%lu", GetCurrentProcessId());
        m_hMapping =
            CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(LONG), szName);
        if (m_hMapping)
            m_pView = static_cast<volatile LONG*>(
                MapViewOfFile(m_hMapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(LONG)));
    }
    ~SharedChangeCount() {
        if (m_pView) UnmapViewOfFile(const_cast<LONG*>(m_pView));
        if (m_hMapping) CloseHandle(m_hMapping);
        m_pView = nullptr;
        m_hMapping = nullptr;
    }
    SharedChangeCount(const SharedChangeCount&) = delete;
    SharedChangeCount& operator=(const SharedChangeCount&) = delete;

    volatile LONG* Get() { return m_pView ? m_pView : &m_lPrivate; }

private:
    HANDLE m_hMapping = nullptr;
    volatile LONG* m_pView = nullptr;
    volatile LONG m_lPrivate = 0;
};

inline volatile LONG* ChangeCount() {
    static SharedChangeCount s_count;
    return s_count.Get();
}

// Sets a switch (null clears it) for the stand-ins of this process.
inline void SetSwitch(const wchar_t* pszName, const wchar_t* pszValue) {
    SetEnvironmentVariableW(pszName, pszValue);
    InterlockedIncrement(ChangeCount());
}

// The switches as of the last change.
struct SwitchCache {
    SRWLOCK lock = SRWLOCK_INIT;
    LONG lCount = 0;
    bool bRead = false;
    bool bFail = false, bJournal = false, bResults = false;
    wchar_t szFail[kFailChars] = {};
    wchar_t szJournal[MAX_PATH] = {};
    wchar_t szResults[kFailChars] = {};
};

enum class Switch { Fail, Journal, Results };

inline SwitchCache& Switches() {
    static SwitchCache cache;
    return cache;
}

inline bool ReadVariable(const wchar_t* pszName, wchar_t* pszOut, DWORD cchOut) {
    const DWORD n = GetEnvironmentVariableW(pszName, pszOut, cchOut);
    if (n > 0 && n < cchOut) return true;
    pszOut[0] = L'\0';
    return false;
}

// Copies the switch's text; false when it is not set.
inline bool ReadSwitch(Switch which, wchar_t* pszOut, DWORD cchOut) {
    SwitchCache& c = Switches();
    const LONG lNow = InterlockedCompareExchange(ChangeCount(), 0, 0);
    auto copy = [&] {
        const bool bSet = which == Switch::Journal ? c.bJournal : which == Switch::Fail ? c.bFail : c.bResults;
        const wchar_t* pszText =
            which == Switch::Journal ? c.szJournal : which == Switch::Fail ? c.szFail : c.szResults;
        if (bSet) lstrcpynW(pszOut, pszText, static_cast<int>(cchOut));
        return bSet;
    };
    AcquireSRWLockShared(&c.lock);
    if (c.bRead && c.lCount == lNow) {
        const bool bSet = copy();
        ReleaseSRWLockShared(&c.lock);
        return bSet;
    }
    ReleaseSRWLockShared(&c.lock);
    AcquireSRWLockExclusive(&c.lock);
    if (!c.bRead || c.lCount != lNow) {
        c.bFail = ReadVariable(kFailVariable, c.szFail, kFailChars);
        c.bJournal = ReadVariable(kJournalVariable, c.szJournal, MAX_PATH);
        c.bResults = ReadVariable(kResultsVariable, c.szResults, kFailChars);
        c.lCount = lNow;
        c.bRead = true;
    }
    const bool bSet = copy();
    ReleaseSRWLockExclusive(&c.lock);
    return bSet;
}
inline bool ReadSwitch(bool bJournal, wchar_t* pszOut, DWORD cchOut) {
    return ReadSwitch(bJournal ? Switch::Journal : Switch::Fail, pszOut, cchOut);
}

// The result a test asked this call to fail with, if any.
inline bool FailureFor(const char* pszSource, unsigned uNumber, std::int32_t* plResult) {
    wchar_t szWide[kFailChars];
    if (!ReadSwitch(false, szWide, kFailChars)) return false;
    char szList[1024];
    if (WideCharToMultiByte(CP_ACP, 0, szWide, -1, szList, sizeof szList, nullptr, nullptr) <= 0)
        return false;
    const std::size_t cchSource = std::strlen(pszSource);
    for (char* pszItem = szList; *pszItem;) {
        char* pszEnd = pszItem + std::strcspn(pszItem, ",;");
        const bool bLast = *pszEnd == '\0';
        *pszEnd = '\0';
        while (*pszItem == ' ')
            ++pszItem;
        if (_strnicmp(pszItem, pszSource, cchSource) == 0 && pszItem[cchSource] == ':') {
            char* pszCursor = nullptr;
            const unsigned long uItem = std::strtoul(pszItem + cchSource + 1, &pszCursor, 10);
            if (uItem == uNumber && *pszCursor == '=') {
                // 64 bits, so that an HRESULT such as 0x80004005 keeps its bits.
                *plResult = static_cast<std::int32_t>(std::strtoll(pszCursor + 1, nullptr, 0));
                return true;
            }
        }
        if (bLast) break;
        pszItem = pszEnd + 1;
    }
    return false;
}

inline bool Enabled(wchar_t (&szPath)[MAX_PATH]) { return ReadSwitch(true, szPath, MAX_PATH); }

// Appends one line; pszKind is "ordinal" or "message".
inline void Write(const char* pszSource, const char* pszKind, unsigned uNumber, std::int64_t llResult,
                  const char* pszFormat, ...) {
    wchar_t szPath[MAX_PATH];
    if (!Enabled(szPath)) return;
    char szArgs[768];
    va_list args;
    va_start(args, pszFormat);
    std::vsnprintf(szArgs, sizeof szArgs, pszFormat, args);
    va_end(args);
    char szLine[1024];
    const int cch = std::snprintf(szLine, sizeof szLine, "%s %s %u (%s) = %lld\r\n", pszSource, pszKind,
                                  uNumber, szArgs, static_cast<long long>(llResult));
    if (cch <= 0) return;
    // Appending opens keep lines whole when several threads or stand-ins write at once.
    HANDLE hFile =
        CreateFileW(szPath, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE) return;
    DWORD dwWritten = 0;
    WriteFile(hFile, szLine,
              static_cast<DWORD>(cch < static_cast<int>(sizeof szLine) ? cch : sizeof szLine - 1), &dwWritten,
              nullptr);
    CloseHandle(hFile);
}

// A text argument as the journal shows it.
inline const char* Text(const char* psz) { return psz ? psz : "(null)"; }
inline const void* Addr(std::intptr_t w) { return reinterpret_cast<const void*>(w); }

} // namespace journal
