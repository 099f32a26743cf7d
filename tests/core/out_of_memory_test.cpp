#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <new>
#include <string>

#include "../host/child_process.h"
#include "../host/settings_files.h"
#include "base/entry.h"
#include "base/sdkprint.h"

namespace {

// Keeps the allocations from being optimised away.
char* volatile g_pSink = nullptr;

TEST(OutOfMemory, FailingAllocationReportsBadAlloc) {
    InstallOutOfMemoryHandler();
    // The handler answers 0, so an allocation that cannot be served fails instead of retrying.
    const std::size_t cbHuge = SIZE_MAX / 4;
    EXPECT_THROW(g_pSink = new char[cbHuge], std::bad_alloc);
    g_pSink = new (std::nothrow) char[cbHuge];
    EXPECT_EQ(g_pSink, nullptr);
    EXPECT_EQ(OutOfMemoryHandler(16), 0);
}

std::wstring LogFolder() {
    wchar_t szTemp[MAX_PATH];
    GetTempPathW(MAX_PATH, szTemp);
    return std::wstring(szTemp) + L"kel_oom_log";
}

// The concatenated text of every file in the folder (a second log of the process has a name of its own).
std::string FolderText() {
    std::string text;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(LogFolder(), error))
        text += settingsfiles::ReadFile(entry.path().wstring()).value_or("");
    return text;
}

bool FolderEmpty() {
    std::error_code error;
    return std::filesystem::is_empty(LogFolder(), error);
}

// Child: the handler runs before anything opened the log. It may run inside the log's own opening (an
// allocation there failed), so it never opens the log itself.
TEST(ChildScenario, OutOfMemoryBeforeTheLogOpened) {
    if (!childproc::IsScenario("OutOfMemoryBeforeTheLogOpened")) GTEST_SKIP() << "runs in its own process";
    InstallOutOfMemoryHandler();
    if (OutOfMemoryHandler(16) != 0) ExitProcess(1);
    if (!FolderEmpty()) ExitProcess(2);
    LogPrintf(LOG_UNKNOWN, "first line");
    const std::string text = FolderText();
    if (text.find("first line") == std::string::npos) ExitProcess(3);
    if (text.find("Out of Memory") != std::string::npos) ExitProcess(4);
    // Once the log is open, the handler's line goes into it.
    OutOfMemoryHandler(32);
    if (FolderText().find("Out of Memory (allocation size 32)") == std::string::npos) ExitProcess(5);
    ExitProcess(childproc::SCENARIO_PASSED);
}

TEST(OutOfMemory, HandlerNeverOpensTheLog) {
    settingsfiles::AllCopies copies;
    std::filesystem::remove_all(LogFolder());
    std::filesystem::create_directory(LogFolder());
    copies.user.Write(L"Scanner", L"SDKDebug", L"-1");
    copies.user.Write(L"Scanner", L"SDKDebugFilename", (LogFolder() + L"\\trace.log").c_str());
    EXPECT_EQ(childproc::RunScenario("OutOfMemoryBeforeTheLogOpened"), childproc::SCENARIO_PASSED)
        << "2: the handler opened the log, 3: no log, 4: the handler's line came first, "
           "5: no line when open, 0xFFFFFFF0: hung";
    std::error_code error;
    std::filesystem::remove_all(LogFolder(), error);
}

} // namespace
