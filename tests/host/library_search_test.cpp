// Libraries the module looks up by name never come from the current folder, where anyone who can leave a
// file in the folder a host works in could have one picked up.
#include "host_fixture.h"

#include <string>

#include "child_process.h"
#include "probe/probe.h"
#include "wfapi/wfapilink.h"

namespace {

using hosttest::HostTest;
using hosttest::Ptr;
using hosttest::Word;

constexpr std::uint32_t kConfig1 = 1537; // the scanner choice, whose choices list the connections

using probe::IsMapped;

TEST_F(HostTest, ImageLibraryIsNotTakenFromTheCurrentFolder) {
    probe::ProbeFolder folder(L"kel_probe_imglib", L"yrimglib.dll");
    ASSERT_TRUE(folder.Ready());
    // The check sees a data-file load of the planted copy.
    HMODULE hSeen = LoadLibraryExW(folder.Path().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(hSeen, nullptr);
    ASSERT_TRUE(IsMapped(folder.Path()));
    FreeLibrary(hSeen);
    ASSERT_FALSE(IsMapped(folder.Path()));

    probe::CurrentFolder current(folder.Folder());
    ASSERT_EQ(host.CreateDriver(), 0);
    EXPECT_FALSE(IsMapped(folder.Path()));
    EXPECT_EQ(host.DestroyDriver(), 0);
}

TEST_F(HostTest, ServerLibraryIsNotTakenFromTheCurrentFolder) {
    probe::ProbeFolder folder(L"kel_probe_wfapi", L"WFAPI.DLL");
    ASSERT_TRUE(folder.Ready());
    // Inside a session a new driver's first list of connections holds "Citrix" when the library answered;
    // the program's folder has the stand-in.
    SetEnvironmentVariableA(wfapilink::SESSION_VARIABLE, "ICA-TCP#7");
    auto listsCitrix = [&] {
        EXPECT_EQ(host.CreateDriver(), 0);
        std::int32_t lCount = 0;
        EXPECT_EQ(host.Send(KEL_CHOICE_GET_COUNT, Word(kConfig1), Ptr(&lCount)), 0);
        bool bCitrix = false;
        for (std::int32_t i = 0; i < lCount && i < 64; ++i) {
            char szText[256] = {};
            host.Send(KEL_CHOICE_GET_ASCII, Word(kConfig1, static_cast<std::uint32_t>(i)), Ptr(szText));
            bCitrix = bCitrix || std::string(szText).find("on Citrix") != std::string::npos;
        }
        EXPECT_EQ(host.DestroyDriver(), 0);
        return bCitrix;
    };
    {
        probe::CurrentFolder current(folder.Folder());
        EXPECT_TRUE(listsCitrix());
    }
    EXPECT_FALSE(folder.WasLoaded());

    // A folder the program adds to its library search comes after its own.
    DLL_DIRECTORY_COOKIE cookie = AddDllDirectory(folder.Folder().c_str());
    ASSERT_NE(cookie, nullptr);
    EXPECT_TRUE(listsCitrix());
    RemoveDllDirectory(cookie);
    EXPECT_FALSE(folder.WasLoaded());
    SetEnvironmentVariableA(wfapilink::SESSION_VARIABLE, nullptr);
}

// Child: two drivers, each listing its connections inside a session (which asks the session library), on a
// module that stays loaded; the session library is loaded by the first and still there after the second.
TEST(ChildScenario, ServerLibraryLoadedOnce) {
    if (!childproc::IsScenario("ServerLibraryLoadedOnce")) GTEST_SKIP() << "runs in its own process";
    SetEnvironmentVariableA(wfapilink::SESSION_VARIABLE, "ICA-TCP#7");
    zent::Host host;
    if (!host.Load(hosttest::ModuleFolder())) ExitProcess(1);
    if (GetModuleHandleW(L"WFAPI.DLL")) ExitProcess(2);
    for (int i = 0; i < 2; ++i) {
        if (host.CreateDriver() != 0) ExitProcess(1);
        std::int32_t lCount = 0;
        host.Send(KEL_CHOICE_GET_COUNT, Word(kConfig1), Ptr(&lCount));
        host.DestroyDriver();
        if (!GetModuleHandleW(L"WFAPI.DLL")) ExitProcess(3);
    }
    ExitProcess(childproc::SCENARIO_PASSED);
}

TEST(LibrarySearch, ServerLibraryIsLoadedOncePerProcess) {
    EXPECT_EQ(childproc::RunScenario("ServerLibraryLoadedOnce"), childproc::SCENARIO_PASSED)
        << "1: no driver, 2: loaded before any driver, 3: a driver's end freed it again";
}

// ---- the toolkit's libraries when they are not beside the module ----

// Child: a module with no toolkit beside it, in a folder of its own with this program, is created and asked
// for an error text, so that it looks for both libraries.
TEST(ChildScenario, ToolkitNotBesideTheModule) {
    if (!childproc::IsScenario("ToolkitNotBesideTheModule")) GTEST_SKIP() << "runs in its own process";
    zent::Host host;
    if (!host.Load(hosttest::ModuleFolder()) || host.CreateDriver() != 0) ExitProcess(1);
    char szText[128] = "";
    host.Send(KEL_DRV_GET_STRING, KEL_ERR_BADPARAM, Ptr(szText));
    host.DestroyDriver();
    ExitProcess(childproc::SCENARIO_PASSED);
}

TEST(LibrarySearch, ToolkitFallbackSkipsTheCurrentFolder) {
    wchar_t szTemp[MAX_PATH];
    GetTempPathW(MAX_PATH, szTemp);
    const std::wstring alone = std::wstring(szTemp) + L"kel_alone_" + std::to_wstring(GetCurrentProcessId());
    const std::wstring program = alone + L"\\host_tests.exe", module = alone + L"\\hnzxxx.kln";
    CreateDirectoryW(alone.c_str(), nullptr);
    ASSERT_TRUE(CopyFileW((hosttest::ModuleFolder() + L"\\host_tests.exe").c_str(), program.c_str(), FALSE));
    ASSERT_TRUE(CopyFileW((hosttest::ModuleFolder() + L"\\hnzxxx.kln").c_str(), module.c_str(), FALSE));
    probe::ProbeFolder loc(L"kel_probe_toolkit", L"yrloc.dll"), dflt(L"kel_probe_toolkit", L"yrdflt.dll");
    ASSERT_TRUE(loc.Ready() && dflt.Ready());

    std::wstring command = L"\"" + program + L"\" --gtest_filter=ChildScenario.ToolkitNotBesideTheModule";
    SetEnvironmentVariableA(childproc::SCENARIO_VARIABLE, "ToolkitNotBesideTheModule");
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    const BOOL bStarted = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                         loc.Folder().c_str(), &startup, &process);
    SetEnvironmentVariableA(childproc::SCENARIO_VARIABLE, nullptr);
    ASSERT_TRUE(bStarted);
    DWORD dwCode = childproc::WATCHDOG_TIMEOUT;
    if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0)
        GetExitCodeProcess(process.hProcess, &dwCode);
    else
        TerminateProcess(process.hProcess, dwCode);
    WaitForSingleObject(process.hProcess, 5000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);

    EXPECT_EQ(dwCode, childproc::SCENARIO_PASSED) << "1: no driver (0xFFFFFFF0: hung)";
    EXPECT_FALSE(loc.WasLoaded());
    EXPECT_FALSE(dflt.WasLoaded());
    DeleteFileW(program.c_str());
    DeleteFileW(module.c_str());
    RemoveDirectoryW(alone.c_str());
}

} // namespace
