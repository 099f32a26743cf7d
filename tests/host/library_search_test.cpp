// Libraries the module looks up by name never come from the current folder, where anyone who can leave a
// file in the folder a host works in could have one picked up.
#include "host_fixture.h"

#include <psapi.h>

#include <cwctype>
#include <string>

#include "probe/probe.h"
#include "wfapi/wfapilink.h"

namespace {

using hosttest::HostTest;
using hosttest::Ptr;
using hosttest::Word;

constexpr std::uint32_t kConfig1 = 1537; // the scanner choice, whose choices list the connections

bool EndsWithNoCase(const std::wstring& text, const std::wstring& tail) {
    if (tail.size() > text.size()) return false;
    for (std::size_t i = 0; i < tail.size(); ++i)
        if (std::towlower(text[text.size() - tail.size() + i]) != std::towlower(tail[i])) return false;
    return true;
}

// True when a view of the file is mapped into this process. A library loaded as a data file runs none of
// its code, so the probe's own mark cannot show it.
bool IsMapped(const std::wstring& path) {
    // The mapped name starts with a device prefix instead of the drive.
    const std::wstring tail = path.substr(path.find(L'\\'));
    MEMORY_BASIC_INFORMATION info;
    for (const char* p = nullptr; VirtualQuery(p, &info, sizeof info) == sizeof info;
         p = static_cast<const char*>(info.BaseAddress) + info.RegionSize) {
        if (info.State != MEM_COMMIT || (info.Type != MEM_MAPPED && info.Type != MEM_IMAGE)) continue;
        wchar_t szName[MAX_PATH * 2];
        const DWORD n = K32GetMappedFileNameW(GetCurrentProcess(), info.BaseAddress, szName, MAX_PATH * 2);
        if (n > 0 && EndsWithNoCase(std::wstring(szName, n), tail)) return true;
    }
    return false;
}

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

} // namespace
