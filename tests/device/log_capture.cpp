/*
 * Points the transports' log at a temporary file of this process and reads it back by byte offset.
 * A test takes Mark, runs the code under test, then asks Since or LoggedSince for what was added.
 * SetUp writes the log settings before it opens the log.
 */
#include "device/log_capture.h"

#include "base/sdkprint.h"

namespace logcapture {

namespace {
// The message column of a log line; see the log's line prefix.
constexpr std::size_t kMessageColumn = 28;

std::string ReadAll() { return settingsfiles::ReadFile(LogFile()).value_or(std::string()); }
} // namespace

std::wstring LogFile() {
    wchar_t szTemp[MAX_PATH];
    GetTempPathW(MAX_PATH, szTemp);
    return std::wstring(szTemp) + L"kel_device_tests_" + std::to_wstring(GetCurrentProcessId()) + L".log";
}

void Environment::SetUp() {
    m_copies = std::make_unique<settingsfiles::AllCopies>();
    m_copies->user.Write(L"Scanner", L"SDKDebug", L"-2");
    m_copies->user.Write(L"Scanner", L"SDKDebugFilename", LogFile().c_str());
    LogOpen();
}

void Environment::TearDown() {
    // The log closes before its file is deleted, and the settings copies are released last.
    LogClose();
    DeleteFileW(LogFile().c_str());
    m_copies.reset();
}

std::size_t Mark() { return ReadAll().size(); }

std::vector<std::string> Since(std::size_t mark) {
    const std::string text = ReadAll();
    std::vector<std::string> lines;
    // i steps over the two bytes of the line end; a last line without one is left out.
    for (std::size_t i = mark, j; i < text.size(); i = j + 2) {
        j = text.find("\r\n", i);
        if (j == std::string::npos) break;
        const std::string line = text.substr(i, j - i);
        // substr throws when a line is shorter than the column, so short lines give an empty
        // message and keep their place.
        lines.push_back(line.size() > kMessageColumn ? line.substr(kMessageColumn) : std::string());
    }
    return lines;
}

bool LoggedSince(std::size_t mark, const std::string& text) {
    for (const std::string& line : Since(mark))
        if (line.find(text) != std::string::npos) return true;
    return false;
}

} // namespace logcapture

namespace {
[[maybe_unused]] ::testing::Environment* const g_pEnvironment =
    ::testing::AddGlobalTestEnvironment(new logcapture::Environment);
} // namespace
