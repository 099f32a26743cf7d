// Libraries the module looks up by name never come from the current folder, where anyone who can leave a
// file in the folder a host works in could have one picked up.
#include "host_fixture.h"

#include <psapi.h>

#include <cwctype>
#include <string>

#include "probe/probe.h"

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
    // A new driver's first list of connections asks whether this is a remote-desktop session, which
    // loads the library.
    auto listConnections = [&] {
        ASSERT_EQ(host.CreateDriver(), 0);
        std::int32_t lCount = 0;
        EXPECT_EQ(host.Send(KEL_CHOICE_GET_COUNT, Word(kConfig1), Ptr(&lCount)), 0);
        EXPECT_EQ(host.DestroyDriver(), 0);
    };
    {
        probe::CurrentFolder current(folder.Folder());
        listConnections();
    }
    EXPECT_FALSE(folder.WasLoaded());

    // The same lookup finds the probe in a folder the program adds to its library search.
    DLL_DIRECTORY_COOKIE cookie = AddDllDirectory(folder.Folder().c_str());
    ASSERT_NE(cookie, nullptr);
    listConnections();
    RemoveDllDirectory(cookie);
    EXPECT_TRUE(folder.WasLoaded());
}

} // namespace
