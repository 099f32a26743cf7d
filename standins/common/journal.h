// The stand-ins' recording journal, shared by every toolkit stand-in.
//
// KEL_TOOLKIT_JOURNAL names a file that gets one line per call:
//     <library> ordinal <n> (<arguments>) = <result>
//     <module> message <n> (<arguments>) = <result>
// KEL_TOOLKIT_FAIL lists calls that fail with a given result instead of running, separated by ',' or ';':
//     yrdflt:29=-4515,yrkelm:10=-4500
// Both are read at each call, so a test can change them between calls.
#pragma once

#include <windows.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace journal {

inline constexpr const char* kJournalVariable = "KEL_TOOLKIT_JOURNAL";
inline constexpr const char* kFailVariable = "KEL_TOOLKIT_FAIL";

// The result a test asked this call to fail with, if any.
inline bool FailureFor(const char* pszSource, unsigned uNumber, std::int32_t* plResult) {
    char szList[1024];
    const DWORD n = GetEnvironmentVariableA(kFailVariable, szList, sizeof szList);
    if (n == 0 || n >= sizeof szList) return false;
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
                *plResult = static_cast<std::int32_t>(std::strtol(pszCursor + 1, nullptr, 0));
                return true;
            }
        }
        if (bLast) break;
        pszItem = pszEnd + 1;
    }
    return false;
}

inline bool Enabled(char (&szPath)[MAX_PATH]) {
    const DWORD n = GetEnvironmentVariableA(kJournalVariable, szPath, MAX_PATH);
    return n > 0 && n < MAX_PATH;
}

// Appends one line; pszKind is "ordinal" or "message".
inline void Write(const char* pszSource, const char* pszKind, unsigned uNumber, std::int64_t llResult,
                  const char* pszFormat, ...) {
    char szPath[MAX_PATH];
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
        CreateFileA(szPath, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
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
