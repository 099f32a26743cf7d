// The module's life in a host process: handles after their driver ended, and process exit while host
// threads are inside the module (in a child process, so that a hang fails the test).
#include "host_fixture.h"

#include <cstring>
#include <vector>

#include "child_process.h"
#include "base/winkit.h"
#include "settings_files.h"

namespace {

using hosttest::HostTest;

// ---- handles the module did not give out, or gave out and took back ----

TEST_F(HostTest, UnknownAndEndedHandlesReachNoDriver) {
    CreateChained();
    const KelWord hOld = host.Handle();
    ASSERT_EQ(host.DestroyDriver(), 0);
    // Memory the old block may have been reused for, and a block of garbage the module never saw.
    KelGlobal reused(GlobalAlloc(KEL_HANDLE_BLOCK_ALLOC_FLAGS, sizeof(HandleBlock)));
    KelGlobalLock<unsigned char> fill(reused.get());
    ASSERT_TRUE(fill);
    std::memset(fill.get(), 0x41, sizeof(HandleBlock));
    std::vector<unsigned char> garbage(sizeof(HandleBlock), 0x41);

    for (KelWord hHandle : {hOld, reinterpret_cast<KelWord>(fill.get()), hosttest::Ptr(garbage.data())}) {
        for (std::uint32_t code : {std::uint32_t{KEL_DRV_GET_EXTENDED_ERROR_LENGTH},
                                   std::uint32_t{KEL_TAG_GET_LONG}, 0x777u, std::uint32_t{KEL_DRV_EDRIVER}})
            EXPECT_EQ(host.SendWithHandle(hHandle, code, 1, 2), 0) << code;
    }
    EXPECT_TRUE(host.Calls().empty());
}

// ---- the toolkit's libraries ----

// Child: each load and free of the module leaves the toolkit's libraries as they were before it.
TEST(ChildScenario, ToolkitLibrariesGoWithTheModule) {
    if (!childproc::IsScenario("ToolkitLibrariesGoWithTheModule")) GTEST_SKIP() << "runs in its own process";
    for (int cycle = 0; cycle < 3; ++cycle) {
        zent::Host host;
        if (!host.Load(hosttest::ModuleFolder()) || host.CreateDriver() != 0) ExitProcess(1);
        // An error's text is asked of the default services.
        char szText[128] = {};
        host.Send(KEL_DRV_GET_STRING, KEL_ERR_BADPARAM, hosttest::Ptr(szText));
        if (!GetModuleHandleW(L"yrloc.dll") || !GetModuleHandleW(L"yrdflt.dll")) ExitProcess(2);
        host.DestroyDriver();
        host.Unload();
        if (GetModuleHandleW(L"yrloc.dll") || GetModuleHandleW(L"yrdflt.dll")) ExitProcess(3);
    }
    ExitProcess(childproc::SCENARIO_PASSED);
}

TEST(Lifetime, ToolkitLibrariesAreFreedWithTheModule) {
    EXPECT_EQ(childproc::RunScenario("ToolkitLibrariesGoWithTheModule"), childproc::SCENARIO_PASSED)
        << "1: no driver, 2: a library was never loaded, 3: a library stayed loaded";
}

// ---- process exit while host threads are inside the module ----

DWORD WINAPI AskForever(LPVOID pHost) {
    auto* p = static_cast<zent::Host*>(pHost);
    for (;;)
        p->Send(KEL_DRV_GET_EXTENDED_ERROR_LENGTH);
}

// Child: three threads keep logging while the main thread ends the process; the threads are stopped
// wherever they are, possibly inside a log write.
TEST(ChildScenario, ExitWhileThreadsLog) {
    if (!childproc::IsScenario("ExitWhileThreadsLog")) GTEST_SKIP() << "runs in its own process";
    static zent::Host host;
    if (!host.Load(hosttest::ModuleFolder()) || host.CreateDriver() != 0) ExitProcess(1);
    for (int i = 0; i < 3; ++i)
        CreateThread(nullptr, 0, &AskForever, &host, 0, nullptr);
    Sleep(300);
    ExitProcess(childproc::SCENARIO_PASSED);
}

TEST(Lifetime, ExitWhileThreadsLogEnds) {
    settingsfiles::AllCopies copies;
    wchar_t szTemp[MAX_PATH];
    GetTempPathW(MAX_PATH, szTemp);
    const std::wstring logFile =
        std::wstring(szTemp) + L"kel_exit_" + std::to_wstring(GetCurrentProcessId()) + L".log";
    copies.user.Write(L"Scanner", L"SDKDebug", L"-1");
    copies.user.Write(L"Scanner", L"SDKDebugFilename", logFile.c_str());
    for (int run = 0; run < 3; ++run)
        EXPECT_EQ(childproc::RunScenario("ExitWhileThreadsLog"), childproc::SCENARIO_PASSED)
            << "run " << run << " (0xFFFFFFF0: hung)";
    DeleteFileW(logFile.c_str());
}

} // namespace
