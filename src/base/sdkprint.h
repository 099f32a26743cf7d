// The driver's debug log. Every part of the driver reports through these calls; the log opens itself on
// its first call and never reports an error to its caller. Any thread may log: one lock per loaded module
// keeps lines whole.
#pragma once

#include <windows.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/sdkdefv.h"
#include "base/winkit.h"

// Category masks; a mask that matches no single category logs under LOG_UNKNOWN.
enum LogMask : std::uint32_t {
    LOG_UNKNOWN = 1,
    LOG_IO_CMD = 2,
    LOG_IO_DATA = 4,
    LOG_ZENT_MSG = 8,
    LOG_SCAN_APP = 16,
    LOG_SCAN_THRD = 32,
    LOG_FILT_THRD = 64,
    LOG_TWAIN_API = 128,
    LOG_TWAIN = 256,
    LOG_NETWORK = 512,
    LOG_POST_THRD = 1024,
    LOG_XML_STRM = 2048,
    LOG_PROFILE = 4096,
    LOG_IOCMD_64 = 8192,
    LOG_IODATA_64 = 16384,
    LOG_DRVR_EVNT = 0xFFFFFFFFu,
};

inline constexpr int LOG_LEVEL_EVENT = 0;   // load and unload lines
inline constexpr int LOG_LEVEL_DEFAULT = 7; // every other line
inline constexpr int LOG_MAX_DEPTH = 10;
inline constexpr int LOG_MESSAGE_BUFFER = 1024;
inline constexpr int LOG_PREFIX_BUFFER = 128;
// "SDKDebug" values beyond a category mask.
inline constexpr int LOG_DEBUG_ALL = -1;
inline constexpr int LOG_DEBUG_ALL_FLUSHED = -2;
inline constexpr const char* LOG_MUTEX_NAME = "SDKPrintInitC";
inline constexpr const char* LOG_SECTION_FILTERS = "SDKDebugFilters";

// True when a line of that category would be written: callers skip building what nobody reads.
bool LogAccepts(std::uint32_t dwMask);
void LogPrintf(std::uint32_t dwMask, const char* pszFormat, ...) __attribute__((format(ms_printf, 2, 3)));
void LogPrintfDefault(const char* pszFormat, ...) __attribute__((format(ms_printf, 1, 2)));
// Never opens the log: writes to it when it is open, else to the debugger output. For callers that may
// run while the log is opening on their own thread (the out-of-memory handler).
void LogPrintfIfOpen(std::uint32_t dwMask, const char* pszFormat, ...)
    __attribute__((format(ms_printf, 2, 3)));
void LogPrintCategory(const LogCategory& category, int iLevel, const char* pszFormat, ...)
    __attribute__((format(ms_printf, 3, 4)));
void LogHexDump(const LogCategory& category, int iLevel, const char* pszDescription, const void* pData,
                std::size_t cbData);
void LogHexDumpById(std::uint32_t dwMask, const char* pszDescription, const void* pData, std::size_t cbData);

void LogIndentIn();
void LogIndentOut();
// Opens the log once per loaded module (the first log call does it); LogClose writes the unload line and
// closes it for good. Calls after LogClose are dropped.
void LogOpen();
void LogClose();

// Writes an entry line when made and an exit line when destroyed; the lines between stand one level deeper.
class LogScope {
public:
    LogScope(const char* pszName, std::uint32_t dwMask);
    explicit LogScope(const char* pszName);
    ~LogScope();
    LogScope(const LogScope&) = delete;
    LogScope& operator=(const LogScope&) = delete;

private:
    const char* m_pszName;
    std::uint32_t m_dwMask;
};

class LogCategoryScope {
public:
    LogCategoryScope(const LogCategory& category, const char* pszName);
    ~LogCategoryScope();
    LogCategoryScope(const LogCategoryScope&) = delete;
    LogCategoryScope& operator=(const LogCategoryScope&) = delete;

private:
    const LogCategory& m_category;
    const char* m_pszName;
};

// The writer behind the calls above. One lives in each loaded module; the tests make their own.
class LogWriter {
public:
    struct Config {
        int iDebug = 0; // "SDKDebug": category mask, -1 all, -2 all and flush every line
        int iFilterLevel = LOG_LEVEL_DEFAULT;
        bool bMaxLogging = false; // hex dumps show whole buffers
        bool enabled[LOG_CATEGORY_COUNT] = {true, true, true, true, true, true, true, true,
                                            true, true, true, true, true, true, true, true};
    };

    // hFile may be INVALID_HANDLE_VALUE: lines then go to the debugger output. The writer owns the file.
    void Start(const Config& config, HANDLE hFile, DWORD dwStartTick);
    bool Accepts(const LogCategory& category, int iLevel) const;
    void Write(const LogCategory& category, int iLevel, int iDepth, const char* pszFormat, va_list args);
    void WriteText(const LogCategory& category, int iLevel, int iDepth, const char* pszText);
    void HexDump(const LogCategory& category, int iLevel, int iDepth, const char* pszDescription,
                 const void* pData, std::size_t cbData);
    // Writes pszLast (when given) and closes the file; later lines are dropped. False, and nothing
    // written, when the lock could not be had within dwWaitMs.
    bool Stop(DWORD dwWaitMs, const LogCategory* pLastCategory = nullptr, int iLevel = 0, int iDepth = 0,
              const char* pszLast = nullptr);
    const Config& Settings() const { return m_config; }

private:
    void Emit(const LogCategory& category, int iLevel, int iDepth, const char* pszMessage);
    void EmitLocked(const KelSrwExclusiveLock& held, const LogCategory& category, int iLevel, int iDepth,
                    const char* pszMessage);

    Config m_config;
    HANDLE m_hFile = INVALID_HANDLE_VALUE;
    DWORD m_dwStartTick = 0;
    bool m_bStopped = false;
    SRWLOCK m_lock = SRWLOCK_INIT;
};

// Pieces of the writer, kept apart so they can be checked on their own.
namespace logformat {
// "%4d.%03d t%-5x %d:%-9s %s" with four blanks of indent per depth level (0..10); the length written.
int FormatPrefix(char* pszBuffer, std::size_t cchBuffer, DWORD dwElapsedMs, DWORD dwThreadId, int iLevel,
                 const char* pszCategory, int iDepth);
std::string Prefix(DWORD dwElapsedMs, DWORD dwThreadId, int iLevel, const char* pszCategory, int iDepth);
// Drops trailing CR and LF, then ends the text with CR LF, cutting it so that all fits in cchBuffer.
void EndLine(char* pszBuffer, std::size_t cchBuffer);
// The rows of a framed hex dump, each one log line without its line end.
std::vector<std::string> HexDumpRows(const char* pszDescription, const void* pData, std::size_t cbData,
                                     bool bWhole);
// Applies the entries of section "SDKDebugFilters" (NUL-separated "name=value") to the enabled flags.
// readValue gives the integer value of an entry's name (0 when absent).
void ApplyFilters(const char* pszSection, std::size_t cchSection,
                  const std::function<int(const std::string& name)>& readValue,
                  bool (&enabled)[LOG_CATEGORY_COUNT]);
// The file name of a second module's log: "_" and the module's base name before the extension.
std::wstring SecondLogName(const std::wstring& logFile, const std::wstring& moduleFile);
// ctime form without its newline: "Wed Jun 30 21:49:08 1993".
std::string TimeText(const SYSTEMTIME& time);
} // namespace logformat
