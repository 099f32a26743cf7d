// The built module as a module of the toolkit's chains: the default-services library opens a driver by
// the module's KelMain, the driver answers tag messages, and closing the module destroys the driver.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "host_fixture.h"
#include "settings_files.h"

namespace {

using OpenModuleFn = std::int32_t(__stdcall*)(std::int32_t, const void*, DriverChainEntry*, std::int32_t);
using CloseModuleFn = void(__stdcall*)(DriverChainEntry*);

FARPROC Ordinal(HMODULE h, unsigned u) {
    return GetProcAddress(h, reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(u)));
}

TEST(ToolkitChain, DriverOpenedByEntryAnswersAndIsDestroyedByClose) {
    settingsfiles::AllCopies copies;
    wchar_t szTemp[MAX_PATH];
    GetTempPathW(MAX_PATH, szTemp);
    const std::wstring logFile =
        std::wstring(szTemp) + L"kel_chain_" + std::to_wstring(GetCurrentProcessId()) + L".log";
    copies.user.Write(L"Scanner", L"SDKDebug", L"-1");
    copies.user.Write(L"Scanner", L"SDKDebugFilename", logFile.c_str());

    const std::wstring folder = hosttest::ModuleFolder();
    HMODULE hModule = LoadLibraryW((folder + L"\\hnzxxx.kln").c_str());
    HMODULE hDflt = LoadLibraryW((folder + L"\\yrdflt.dll").c_str());
    ASSERT_NE(hModule, nullptr);
    ASSERT_NE(hDflt, nullptr);
    auto pfnKelMain = reinterpret_cast<KelEntryProc>(GetProcAddress(hModule, "KelMain"));
    auto pfnOpen = reinterpret_cast<OpenModuleFn>(Ordinal(hDflt, 29));
    auto pfnClose = reinterpret_cast<CloseModuleFn>(Ordinal(hDflt, 30));
    ASSERT_TRUE(pfnKelMain && pfnOpen && pfnClose);

    DriverChainEntry record{};
    ASSERT_EQ(pfnOpen(0, reinterpret_cast<const void*>(pfnKelMain), &record, 1), 0);
    EXPECT_EQ(record.pfnEntry, pfnKelMain);
    ASSERT_NE(record.hHandle, 0) << "the driver's handle block goes in word 2";
    // NetworkAddTimeout: its default, as a driver created by a host answers it.
    std::int32_t lTimeout = 0;
    EXPECT_EQ(record.pfnEntry(record.hHandle, KEL_TAG_GET_LONG, KelTagParam(5831),
                              reinterpret_cast<KelWord>(&lTimeout)),
              0);
    EXPECT_EQ(lTimeout, 3600);
    pfnClose(&record);
    FreeLibrary(hModule);
    FreeLibrary(hDflt);

    const auto text = settingsfiles::ReadFile(logFile);
    DeleteFileW(logFile.c_str());
    ASSERT_TRUE(text.has_value());
    EXPECT_NE(text->find("SDKDriverBaseC destroyed"), std::string::npos) << *text;
}

} // namespace
