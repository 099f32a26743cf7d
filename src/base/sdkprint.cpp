/*
 * Formats debug log lines and writes them to a file or, when none is open, to the debugger output.
 * A call such as LogPrintf first makes sure the log is open; the writer then filters by mask,
 * category flag and level, fixes the line end, and adds the prefix and writes under its own lock.
 * Opening and closing use a second lock and an atomic phase that only moves forward, so a closed
 * log does not open again. The indent depth is a single counter shared by the module's threads.
 */
#include "base/sdkprint.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "base/entry.h"
#include "base/foldermacro.h"
#include "base/settings.h"
#include "base/winkit.h"

// ---- formatting ----

namespace logformat {

// The indent is the tail of a string of 40 blanks: depth 2 starts at offset 32 and leaves 8.
// Depths outside 0 to 10 are clamped first, which keeps that offset inside the string.
int FormatPrefix(char* pszBuffer, std::size_t cchBuffer, DWORD dwElapsedMs, DWORD dwThreadId, int iLevel,
                 const char* pszCategory, int iDepth) {
    if (iDepth < 0) iDepth = 0;
    if (iDepth > LOG_MAX_DEPTH) iDepth = LOG_MAX_DEPTH;
    static constexpr char kIndent[] = "                                        ";
    static_assert(sizeof kIndent - 1 == 4 * LOG_MAX_DEPTH);
    // Seconds and milliseconds are split from the elapsed time, so 12345 ms prints as "  12.345".
    const int n =
        std::snprintf(pszBuffer, cchBuffer, "%4d.%03d t%-5x %d:%-9s %s", static_cast<int>(dwElapsedMs / 1000),
                      static_cast<int>(dwElapsedMs % 1000), static_cast<unsigned>(dwThreadId), iLevel,
                      pszCategory, kIndent + sizeof kIndent - 1 - 4 * iDepth);
    // snprintf returns the length it wanted, not what it stored. Without the clamp a cut prefix
    // would make the caller place the message beyond the text actually written.
    return n < 0 ? 0 : std::min(n, static_cast<int>(cchBuffer) - 1);
}

std::string Prefix(DWORD dwElapsedMs, DWORD dwThreadId, int iLevel, const char* pszCategory, int iDepth) {
    char szPrefix[LOG_PREFIX_BUFFER];
    FormatPrefix(szPrefix, sizeof szPrefix, dwElapsedMs, dwThreadId, iLevel, pszCategory, iDepth);
    return szPrefix;
}

// Needs a cchBuffer of at least 3, or the subtraction below wraps. With 1024 bytes, a text of 1023
// characters is cut to 1021, and CR, LF and NUL take the last three places.
void EndLine(char* pszBuffer, std::size_t cchBuffer) {
    std::size_t n = strnlen(pszBuffer, cchBuffer);
    // Drops every trailing line end, so a caller's own "\n" does not add a blank line to the log.
    while (n > 0 && (pszBuffer[n - 1] == '\r' || pszBuffer[n - 1] == '\n'))
        --n;
    // Room for CR, LF and the end, however long the message was.
    if (n + 3 > cchBuffer) n = cchBuffer - 3;
    pszBuffer[n] = '\r';
    pszBuffer[n + 1] = '\n';
    pszBuffer[n + 2] = '\0';
}

// Builds a heading, a rule, rows of 16 bytes as hex and text, and a closing rule. Null data counts
// as length 0, whatever cbData says.
std::vector<std::string> HexDumpRows(const char* pszDescription, const void* pData, std::size_t cbData,
                                     bool bWhole) {
    constexpr std::size_t kRow = 16;
    constexpr std::size_t kShortLimit = 512;
    constexpr std::size_t kShortShown = 64;
    const std::string rule(58, '-');
    const auto* pBytes = static_cast<const unsigned char*>(pData);
    if (!pBytes) cbData = 0;

    std::vector<std::string> rows;
    char szLine[160];
    rows.push_back(std::string("Description: ") + (pszDescription ? pszDescription : "") + ", Len " +
                   std::to_string(cbData) + "\n");
    rows.push_back(rule);
    // 512 bytes are still shown in full. At 513, without bWhole, only the first 64 appear, as four
    // rows followed by the "etc" row.
    const std::size_t cbShown = (bWhole || cbData <= kShortLimit) ? cbData : kShortShown;
    std::size_t iRow = 0;
    // The body runs once even for an empty buffer, which gives one row with offset 0 and no bytes.
    do {
        std::snprintf(szLine, sizeof szLine, "%3d - ", static_cast<int>(iRow));
        std::string row = szLine;
        for (std::size_t i = iRow; i < iRow + kRow; ++i) {
            if (i < cbShown) {
                std::snprintf(szLine, sizeof szLine, "%02x ", pBytes[i]);
                row += szLine;
            } else {
                // Blank cells keep the text column in place on a short last row: with 20 bytes the
                // second row has 4 filled cells and 12 blank ones.
                row += "   ";
            }
        }
        for (std::size_t i = iRow; i < iRow + kRow && i < cbShown; ++i) {
            const unsigned char c = pBytes[i];
            if (c == '%')
                row += "%%";
            else if (c >= 32 && c <= 127)
                row += static_cast<char>(c);
            else
                row += '.';
        }
        rows.push_back(row);
        iRow += kRow;
    } while (iRow < cbShown);
    if (cbShown < cbData) rows.emplace_back("      ...etc...\n");
    rows.push_back(rule);
    return rows;
}

// Takes only the names from the section text and asks readValue for each value. Names must match a
// category exactly, case included; entries without "=" or with an unknown name change nothing, and
// categories not listed keep their flag. An empty entry or cchSection ends the walk.
void ApplyFilters(const char* pszSection, std::size_t cchSection,
                  const std::function<int(const std::string& name)>& readValue,
                  bool (&enabled)[LOG_CATEGORY_COUNT]) {
    for (std::size_t i = 0; i < cchSection && pszSection[i];) {
        const char* pszEntry = pszSection + i;
        const std::size_t len = strnlen(pszEntry, cchSection - i);
        const char* pszEquals = static_cast<const char*>(std::memchr(pszEntry, '=', len));
        if (pszEquals) {
            const std::string name(pszEntry, pszEquals);
            const bool bOn = readValue(name) != 0;
            for (std::size_t c = 0; c < LOG_CATEGORY_COUNT; ++c)
                if (name == g_logCategories[c].pszName) enabled[c] = bOn;
        }
        i += len + 1;
    }
}

// "C:\logs\sdk.log" with module "C:\win\abc.ds" gives "C:\logs\sdk_abc.log". The module name is
// cut at its first dot, and an empty module path falls back to "zent".
std::wstring SecondLogName(const std::wstring& logFile, const std::wstring& moduleFile) {
    std::wstring base = moduleFile.empty() ? L"\\zent.log" : moduleFile;
    const std::size_t iSlash = base.find_last_of(L"\\/");
    if (iSlash != std::wstring::npos) base.erase(0, iSlash + 1);
    const std::size_t iDot = base.find(L'.');
    if (iDot != std::wstring::npos) base.erase(iDot);

    const std::wstring suffix = L"_" + base;
    const std::size_t iComponent = logFile.find_last_of(L"\\/:");
    const std::size_t iStart = iComponent == std::wstring::npos ? 0 : iComponent + 1;
    const std::size_t iExt = logFile.rfind(L'.');
    // A dot in a folder name is no extension: in "C:\a.b\log" the last dot is at 4 and the file
    // name starts at 7, so the suffix goes at the end.
    if (iExt == std::wstring::npos || iExt < iStart) return logFile + suffix;
    std::wstring result = logFile;
    result.insert(iExt, suffix);
    return result;
}

std::string TimeText(const SYSTEMTIME& time) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char szText[64];
    // The remainders keep both indexes inside their tables whatever the fields hold. Months count
    // from 1, so June gives (6 + 11) % 12 = 5, "Jun".
    std::snprintf(szText, sizeof szText, "%s %s%3d %02d:%02d:%02d %d", kDays[time.wDayOfWeek % 7],
                  kMonths[(time.wMonth + 11) % 12], time.wDay, time.wHour, time.wMinute, time.wSecond,
                  time.wYear);
    return szText;
}

} // namespace logformat

// ---- the writer ----

namespace {

// The name comparison lets a LogCategory that is not a table entry share the flag of the entry
// with its name. Accepts refuses a category that gets -1.
int CategoryIndex(const LogCategory& category) {
    for (std::size_t i = 0; i < LOG_CATEGORY_COUNT; ++i)
        if (&category == &g_logCategories[i] ||
            std::strcmp(category.pszName, g_logCategories[i].pszName) == 0)
            return static_cast<int>(i);
    return -1;
}

// The lock is normally had at once; at process exit it may belong to a thread that no longer runs.
bool AcquireWithin(SRWLOCK* pLock, DWORD dwWaitMs) {
    const DWORD dwStart = GetTickCount();
    // The lock is tried before the time is looked at, so a wait of 0 still makes one attempt.
    while (!TryAcquireSRWLockExclusive(pLock)) {
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is
        // 32 ms.
        if (GetTickCount() - dwStart >= dwWaitMs) return false;
        Sleep(1);
    }
    return true;
}

} // namespace

// dwStartTick is the zero point of the times in the prefixes. The stopped flag is cleared too, so
// lines are taken again after an earlier Stop.
void LogWriter::Start(const Config& config, HANDLE hFile, DWORD dwStartTick) {
    KelSrwExclusiveLock guard(m_lock);
    m_config = config;
    m_hFile = hFile;
    m_dwStartTick = dwStartTick;
    m_bStopped = false;
}

// A line must pass the debug mask, its category's flag and the level limit. This reads m_config
// without the lock, so Start must have finished before other threads log.
bool LogWriter::Accepts(const LogCategory& category, int iLevel) const {
    const int iDebug = m_config.iDebug;
    if (iDebug == 0) return false;
    // With iDebug 6, masks 2 and 4 pass and 256 does not. -1 has every bit set and needs no
    // special case, but -2 lacks the lowest bit and would refuse LOG_UNKNOWN, hence the exception.
    if ((static_cast<std::uint32_t>(iDebug) & category.dwMask) == 0 && iDebug != LOG_DEBUG_ALL_FLUSHED)
        return false;
    const int iIndex = CategoryIndex(category);
    if (iIndex < 0 || !m_config.enabled[iIndex]) return false;
    return iLevel <= m_config.iFilterLevel;
}

// Filtering comes before formatting, so a refused line costs no formatting.
void LogWriter::Write(const LogCategory& category, int iLevel, int iDepth, const char* pszFormat,
                      va_list args) {
    if (!Accepts(category, iLevel)) return;
    char szMessage[LOG_MESSAGE_BUFFER];
    szMessage[0] = '\0';
    if (pszFormat) _vsnprintf(szMessage, LOG_MESSAGE_BUFFER - 1, pszFormat, args);
    // _vsnprintf leaves out the terminator when the text does not fit, so the last byte is set
    // here.
    szMessage[LOG_MESSAGE_BUFFER - 1] = '\0';
    Emit(category, iLevel, iDepth, szMessage);
}

// Takes the text as it stands, so percent signs in it, for instance from a path, are not read as a
// format.
void LogWriter::WriteText(const LogCategory& category, int iLevel, int iDepth, const char* pszText) {
    if (!Accepts(category, iLevel)) return;
    char szMessage[LOG_MESSAGE_BUFFER];
    lstrcpynA(szMessage, pszText ? pszText : "", LOG_MESSAGE_BUFFER);
    Emit(category, iLevel, iDepth, szMessage);
}

// Works on a copy because EndLine changes the text, and does so before taking the lock to keep the
// locked stretch short.
void LogWriter::Emit(const LogCategory& category, int iLevel, int iDepth, const char* pszMessage) {
    char szMessage[LOG_MESSAGE_BUFFER];
    lstrcpynA(szMessage, pszMessage, LOG_MESSAGE_BUFFER);
    logformat::EndLine(szMessage, LOG_MESSAGE_BUFFER);

    KelSrwExclusiveLock guard(m_lock);
    EmitLocked(guard, category, iLevel, iDepth, szMessage);
}

// The unused guard parameter makes callers show that they hold m_lock. Stop comes here directly
// because Emit would take the lock again, and an SRW lock is not recursive.
void LogWriter::EmitLocked(const KelSrwExclusiveLock&, const LogCategory& category, int iLevel, int iDepth,
                           const char* pszMessage) {
    const char* szMessage = pszMessage;
    // Tested under the lock, since Stop may have run after the caller's Accepts.
    if (!m_bStopped) {
        // Prefix and message leave in one write, so that no other writer of the file can come between them.
        char szLine[LOG_PREFIX_BUFFER + LOG_MESSAGE_BUFFER];
        // The prefix may use only its own share of the buffer, at most 127 characters, so a full
        // message with its terminator still fits behind it.
        const int cchPrefix =
            logformat::FormatPrefix(szLine, LOG_PREFIX_BUFFER, GetTickCount() - m_dwStartTick,
                                    GetCurrentThreadId(), iLevel, category.pszName, iDepth);
        const std::size_t cchMessage = std::strlen(szMessage);
        std::memcpy(szLine + cchPrefix, szMessage, cchMessage + 1);
        const std::string_view line(szLine, cchPrefix + cchMessage);
        if (m_hFile != INVALID_HANDLE_VALUE) {
            LARGE_INTEGER zero{};
            // The file is shared for writing, so another handle may have lengthened it since the
            // last line; the end is sought again each time.
            SetFilePointerEx(m_hFile, zero, nullptr, FILE_END);
            DWORD cbWritten = 0;
            WriteFile(m_hFile, line.data(), static_cast<DWORD>(line.size()), &cbWritten, nullptr);
            if (m_config.iDebug == LOG_DEBUG_ALL_FLUSHED) FlushFileBuffers(m_hFile);
        } else {
            OutputDebugStringA(szLine);
        }
    }
}

void LogWriter::HexDump(const LogCategory& category, int iLevel, int iDepth, const char* pszDescription,
                        const void* pData, std::size_t cbData) {
    if (!Accepts(category, iLevel)) return;
    // Each row takes the lock on its own, so lines of other threads can stand between the rows of
    // one dump.
    for (const std::string& row : logformat::HexDumpRows(pszDescription, pData, cbData, m_config.bMaxLogging))
        Emit(category, iLevel, iDepth, row.c_str());
}

// The last line passes the same filters as any other and is written before the file closes. On
// false the writer is left as it was, with its file still open.
bool LogWriter::Stop(DWORD dwWaitMs, const LogCategory* pLastCategory, int iLevel, int iDepth,
                     const char* pszLast) {
    if (!AcquireWithin(&m_lock, dwWaitMs)) return false;
    // AcquireWithin already holds the lock; the guard adopts it and only releases it.
    KelSrwExclusiveLock guard(m_lock, std::adopt_lock);
    if (pLastCategory && pszLast && Accepts(*pLastCategory, iLevel)) {
        char szMessage[LOG_MESSAGE_BUFFER];
        lstrcpynA(szMessage, pszLast, LOG_MESSAGE_BUFFER);
        logformat::EndLine(szMessage, LOG_MESSAGE_BUFFER);
        EmitLocked(guard, *pLastCategory, iLevel, iDepth, szMessage);
    }
    // Without this flag a late line would find no file and go to the debugger output instead of
    // being dropped.
    m_bStopped = true;
    KelFile(std::exchange(m_hFile, INVALID_HANDLE_VALUE)).reset();
    return true;
}

// ---- the module's log ----

namespace {

// DONE is separate from CLOSED so that a log call after LogClose does not open the log again.
enum LogPhase : int { LOG_PHASE_CLOSED = 0, LOG_PHASE_OPEN = 1, LOG_PHASE_DONE = 2 };

// Everything here is trivially destructible: the log outlives the module's static destructors.
SRWLOCK g_openLock = SRWLOCK_INIT;
std::atomic<int> g_phase{LOG_PHASE_CLOSED};
std::atomic<int> g_depth{0};
LogWriter g_writer;
// Stays null in a module that found the mutex already there, or when creating it failed.
HANDLE g_hMutex = nullptr;
// Kept for the unload line; empty when the path could not be read whole.
char g_szModuleFile[MAX_PATH];

// LogClose can spend this wait twice, once for each lock, so about a second in all.
constexpr DWORD kCloseWaitMs = 500;

std::wstring Widen(const char* pszText) {
    const int n = MultiByteToWideChar(CP_ACP, 0, pszText, -1, nullptr, 0);
    // The length counts the terminator: 1 means empty text and 0 a failed conversion, and both
    // give an empty string.
    if (n <= 1) return {};
    std::wstring text(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, pszText, -1, text.data(), n);
    text.resize(static_cast<std::size_t>(n - 1));
    return text;
}

std::wstring ModuleFileW() {
    wchar_t szPath[MAX_PATH];
    const DWORD n = GetModuleFileNameW(GetKelModuleInstance(), szPath, MAX_PATH);
    // A result of MAX_PATH means the path was cut; it is treated as unknown rather than used.
    return (n == 0 || n >= MAX_PATH) ? std::wstring() : std::wstring(szPath, n);
}

std::wstring ReadLogFileName() {
    char szName[MAX_PATH];
    SettingsGetString(KEL_SECTION_SCANNER, "SDKDebugFilename", "", szName, MAX_PATH);
    // "SDKDebugFilename" wins when set and has its path macros expanded; "SDKDebugFile" is used as
    // written. If both are empty, lines go to the debugger output.
    if (szName[0]) {
        auto pExpander = CreatePathMacroExpander();
        return pExpander->ExpandPathMacroSyntax(Widen(szName), PATH_MACRO_DEFAULT);
    }
    SettingsGetString(KEL_SECTION_SCANNER, "SDKDebugFile", "", szName, MAX_PATH);
    return Widen(szName);
}

void ReadFilters(bool (&enabled)[LOG_CATEGORY_COUNT]) {
    std::vector<char> section(256);
    int n = 0;
    for (;;) {
        n = SettingsGetSection(LOG_SECTION_FILTERS, section.data(), static_cast<int>(section.size()));
        // A section that does not fit returns the buffer size less 2: 254 for 256 bytes, so the
        // read is repeated with 512. A text of exactly 254 merely costs one more read.
        if (n != static_cast<int>(section.size()) - 2) break;
        section.resize(section.size() + 256);
    }
    logformat::ApplyFilters(
        section.data(), static_cast<std::size_t>(n),
        [](const std::string& name) { return SettingsGetInt(LOG_SECTION_FILTERS, name.c_str(), 0); },
        enabled);
}

std::string NowText() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return logformat::TimeText(now);
}

// Runs once, under the open lock.
void OpenLocked() {
    const DWORD n = GetModuleFileNameA(GetKelModuleInstance(), g_szModuleFile, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) g_szModuleFile[0] = '\0';

    // Whoever creates the mutex is the first module with a log; every later one writes a file of its own.
    KelKernelHandle mutex(CreateMutexA(nullptr, FALSE, LOG_MUTEX_NAME));
    // The last error has to be read before another system call replaces it. A module that could
    // not create the mutex counts as the first.
    const bool bSecond = mutex && GetLastError() == ERROR_ALREADY_EXISTS;
    // The first module keeps the mutex until its log closes; a second one lets its copy go now.
    if (!bSecond) g_hMutex = mutex.release();

    std::wstring file = ReadLogFileName();
    LogWriter::Config config;
    config.iDebug = SettingsGetInt(KEL_SECTION_SCANNER, "SDKDebug", 0);
    const bool bAppend = SettingsGetInt(KEL_SECTION_SCANNER, "SDKDebugAppend", 0) != 0;
    config.bMaxLogging = SettingsGetInt(KEL_SECTION_SCANNER, "SDKDebugMaxLogging", 0) != 0;

    HANDLE hFile = INVALID_HANDLE_VALUE;
    // With debugging off no file is created, and an existing one is not emptied by CREATE_ALWAYS.
    if (!file.empty() && config.iDebug != 0) {
        if (bSecond) file = logformat::SecondLogName(file, ModuleFileW());
        hFile = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            bAppend ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (hFile != INVALID_HANDLE_VALUE && bAppend) {
            LARGE_INTEGER zero{};
            SetFilePointerEx(hFile, zero, nullptr, FILE_END);
        }
    }
    const DWORD dwStart = GetTickCount();
    const std::string loaded = NowText();
    ReadFilters(config.enabled);
    config.iFilterLevel = SettingsGetInt(KEL_SECTION_SCANNER, "SDKDebugFilterLevel", LOG_LEVEL_DEFAULT);
    // Must come before the load line: until then the writer has its default iDebug of 0 and
    // accepts nothing.
    g_writer.Start(config, hFile, dwStart);

    char szLine[LOG_MESSAGE_BUFFER];
    std::snprintf(szLine, sizeof szLine, "Driver %s loaded on %s", g_szModuleFile, loaded.c_str());
    // Goes straight to the writer. LogPrintf would see the phase still closed and wait for the
    // open lock that this thread holds.
    g_writer.WriteText(g_logDriverEvent, LOG_LEVEL_EVENT, g_depth.load(), szLine);
}

bool LogIsOpen() {
    LogOpen();
    return g_phase.load(std::memory_order_acquire) == LOG_PHASE_OPEN;
}

// A log that was opened off takes nothing: a host's read passes several log lines, so no category is looked
// up for them.
bool LogOpenedOff() {
    // The phase has to be tested as well, because a writer that has not been started also shows
    // iDebug 0 and would look switched off before its settings were read.
    return g_phase.load(std::memory_order_acquire) != LOG_PHASE_CLOSED && g_writer.Settings().iDebug == 0;
}

void WriteV(const LogCategory& category, int iLevel, const char* pszFormat, va_list args) {
    if (!LogIsOpen()) return;
    g_writer.Write(category, iLevel, g_depth.load(), pszFormat, args);
}

} // namespace

// Opens the log if need be, and answers for the default level only.
bool LogAccepts(std::uint32_t dwMask) {
    if (LogOpenedOff()) return false;
    return LogIsOpen() && g_writer.Accepts(FindLogCategory(dwMask), LOG_LEVEL_DEFAULT);
}

void LogOpen() {
    if (g_phase.load(std::memory_order_acquire) != LOG_PHASE_CLOSED) return;
    KelSrwExclusiveLock guard(g_openLock);
    // Checked again under the lock, since another thread may have opened or closed the log while
    // this one waited.
    if (g_phase.load(std::memory_order_relaxed) == LOG_PHASE_CLOSED) {
        try {
            OpenLocked();
        } catch (...) {
        }
        // Set even when opening threw: the writer was then not started and accepts nothing, and
        // the attempt is not repeated. The release store makes the finished configuration visible
        // to threads that load the phase with acquire.
        g_phase.store(LOG_PHASE_OPEN, std::memory_order_release);
    }
}

void LogClose() {
    // Runs at module unload under the loader lock: a log that never opened is not opened now, since that
    // would read the settings and ask the shell for folders there.
    if (!AcquireWithin(&g_openLock, kCloseWaitMs)) return;
    KelSrwExclusiveLock guard(g_openLock, std::adopt_lock);
    if (g_phase.load(std::memory_order_relaxed) == LOG_PHASE_OPEN) {
        char szLine[LOG_MESSAGE_BUFFER] = "";
        // Building the time text can throw. The line then stays empty, but the writer is still
        // stopped.
        try {
            std::snprintf(szLine, sizeof szLine, "Driver %s unloaded on %s", g_szModuleFile,
                          NowText().c_str());
        } catch (...) {
        }
        // A thread that ended inside a write still owns the writer's lock: then there is no unload line.
        g_writer.Stop(kCloseWaitMs, &g_logDriverEvent, LOG_LEVEL_EVENT, g_depth.load(), szLine);
        // Comes after Stop, so the file is normally closed before another module can count as the
        // first and use the same name.
        KelKernelHandle(std::exchange(g_hMutex, nullptr)).reset();
        g_szModuleFile[0] = '\0';
    }
    // Also set when the log never opened, which keeps later calls from opening it during unload.
    g_phase.store(LOG_PHASE_DONE, std::memory_order_release);
}

// The mask is looked up as a whole: 6 matches no category, so the line is filtered as LOG_UNKNOWN
// with mask 1, and an iDebug of 6 refuses it.
void LogPrintf(std::uint32_t dwMask, const char* pszFormat, ...) {
    if (LogOpenedOff()) return;
    va_list args;
    va_start(args, pszFormat);
    WriteV(FindLogCategory(dwMask), LOG_LEVEL_DEFAULT, pszFormat, args);
    va_end(args);
}

void LogPrintfIfOpen(std::uint32_t dwMask, const char* pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    if (g_phase.load(std::memory_order_acquire) == LOG_PHASE_OPEN) {
        g_writer.Write(FindLogCategory(dwMask), LOG_LEVEL_DEFAULT, g_depth.load(), pszFormat, args);
    } else {
        // Without an open log there are no filters or prefix to apply, so the text goes out as
        // formatted. Both branches use stack buffers, which suits a caller that is out of memory.
        char szMessage[LOG_MESSAGE_BUFFER];
        szMessage[0] = '\0';
        if (pszFormat) _vsnprintf(szMessage, LOG_MESSAGE_BUFFER - 1, pszFormat, args);
        szMessage[LOG_MESSAGE_BUFFER - 1] = '\0';
        logformat::EndLine(szMessage, LOG_MESSAGE_BUFFER);
        OutputDebugStringA(szMessage);
    }
    va_end(args);
}

void LogPrintfDefault(const char* pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    WriteV(g_logUnknown, LOG_LEVEL_DEFAULT, pszFormat, args);
    va_end(args);
}

void LogPrintCategory(const LogCategory& category, int iLevel, const char* pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    WriteV(category, iLevel, pszFormat, args);
    va_end(args);
}

void LogHexDump(const LogCategory& category, int iLevel, const char* pszDescription, const void* pData,
                std::size_t cbData) {
    if (!LogIsOpen()) return;
    // Building the rows allocates; a failure there drops the dump instead of reaching the caller.
    try {
        g_writer.HexDump(category, iLevel, g_depth.load(), pszDescription, pData, cbData);
    } catch (...) {
    }
}

void LogHexDumpById(std::uint32_t dwMask, const char* pszDescription, const void* pData, std::size_t cbData) {
    LogHexDump(FindLogCategory(dwMask), LOG_LEVEL_DEFAULT, pszDescription, pData, cbData);
}

void LogIndentIn() {
    int iDepth = g_depth.load();
    // A failed exchange reloads iDepth, so the limit is tested again before each try and threads
    // racing here cannot push the depth past it.
    while (iDepth < LOG_MAX_DEPTH && !g_depth.compare_exchange_weak(iDepth, iDepth + 1)) {
    }
}

void LogIndentOut() {
    int iDepth = g_depth.load();
    while (iDepth > 0 && !g_depth.compare_exchange_weak(iDepth, iDepth - 1)) {
    }
}

// A mask of 0 selects the ">>>" and "<<<" form under LOG_UNKNOWN. Only the pointer to the name is
// kept, so the text must outlive the scope.
LogScope::LogScope(const char* pszName, std::uint32_t dwMask) : m_pszName(pszName), m_dwMask(dwMask) {
    if (m_dwMask)
        LogPrintf(m_dwMask, "+++ %s", m_pszName);
    else
        LogPrintfDefault(">>> %s", m_pszName);
    // Indenting after the entry line, and undoing it before the exit line, puts both at the same
    // depth.
    LogIndentIn();
}

LogScope::LogScope(const char* pszName) : LogScope(pszName, 0) {}

LogScope::~LogScope() {
    LogIndentOut();
    if (m_dwMask)
        LogPrintf(m_dwMask, "--- %s", m_pszName);
    else
        LogPrintfDefault("<<< %s", m_pszName);
}

// The category is held by reference and the name by pointer; both must live until the exit line is
// written.
LogCategoryScope::LogCategoryScope(const LogCategory& category, const char* pszName)
    : m_category(category), m_pszName(pszName) {
    LogPrintCategory(m_category, LOG_LEVEL_DEFAULT, "+++ %s", m_pszName);
    LogIndentIn();
}

LogCategoryScope::~LogCategoryScope() {
    LogIndentOut();
    LogPrintCategory(m_category, LOG_LEVEL_DEFAULT, "--- %s", m_pszName);
}
