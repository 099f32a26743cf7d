/*
 * Provides the log functions as a recorder that keeps the formatted lines in memory. The three of
 * them pass their arguments to Record, which appends to one list; Lines, Clear and Contains work
 * on that list under the same lock, so a peer thread may log while a test reads.
 */
#include "logrecorder.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "base/sdkprint.h"

namespace {
std::mutex g_lock;
std::vector<std::string> g_lines;
// Enough for any one test; long runs keep the first lines only.
constexpr std::size_t MAX_LINES = 4096;
} // namespace

namespace {
void Record(const char* pszFormat, va_list args) {
    char text[LOG_MESSAGE_BUFFER];
    // Formatting comes before the lock and cuts a message that is too long for the buffer, still
    // terminated.
    std::vsnprintf(text, sizeof text, pszFormat, args);
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_lines.size() < MAX_LINES) g_lines.emplace_back(text);
}
} // namespace

void LogPrintf(std::uint32_t, const char* pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    Record(pszFormat, args);
    va_end(args);
}

// The settings reader's lines.
void LogPrintfDefault(const char* pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    Record(pszFormat, args);
    va_end(args);
}

// The allocator's out-of-memory report.
void LogPrintfIfOpen(std::uint32_t, const char* pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    Record(pszFormat, args);
    va_end(args);
}

namespace logrecorder {

std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> guard(g_lock);
    // The copy is made under the lock, so later lines do not change what the caller holds.
    return g_lines;
}

void Clear() {
    std::lock_guard<std::mutex> guard(g_lock);
    g_lines.clear();
}

bool Contains(const std::string& text) {
    std::lock_guard<std::mutex> guard(g_lock);
    for (const std::string& line : g_lines)
        if (line.find(text) != std::string::npos) return true;
    return false;
}

} // namespace logrecorder
