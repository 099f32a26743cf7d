// What a host's loads and frees of the module leave in its process: handles by type, heap and slots of
// thread-local storage, measured between cycle 2 and cycle 30 of load, create, start on "None", end and
// free (in a child process, whose counts nothing else disturbs).
#include "host_fixture.h"

#include <winternl.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "child_process.h"
#include "settings_files.h"

namespace {

namespace leaks {

using QueryObjectFn = LONG(NTAPI*)(HANDLE, int, void*, ULONG, ULONG*);
constexpr int kObjectTypeInformation = 2;

// The process's handles by the name of their type.
std::map<std::wstring, int> HandlesByType() {
    static const auto pfnQuery =
        reinterpret_cast<QueryObjectFn>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject"));
    std::map<std::wstring, int> counts;
    for (ULONG_PTR h = 4; h < 0x20000; h += 4) {
        alignas(16) unsigned char buffer[1024];
        ULONG cb = 0;
        if (pfnQuery(reinterpret_cast<HANDLE>(h), kObjectTypeInformation, buffer, sizeof buffer, &cb) < 0)
            continue;
        const auto* pName = reinterpret_cast<const UNICODE_STRING*>(buffer);
        ++counts[std::wstring(pName->Buffer, pName->Length / sizeof(wchar_t))];
    }
    return counts;
}

// Slots of thread-local storage still free: each is taken until none is left, then all are given back.
int FreeTlsSlots() {
    std::vector<DWORD> slots;
    for (DWORD slot; (slot = TlsAlloc()) != TLS_OUT_OF_INDEXES;)
        slots.push_back(slot);
    for (DWORD slot : slots)
        TlsFree(slot);
    return static_cast<int>(slots.size());
}

// Bytes in use in every heap of the process.
long long HeapBytes() {
    std::vector<HANDLE> heaps(256);
    const DWORD n = GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data());
    long long llTotal = 0;
    for (DWORD i = 0; i < n && i < heaps.size(); ++i) {
        if (!HeapLock(heaps[i])) continue;
        PROCESS_HEAP_ENTRY entry{};
        while (HeapWalk(heaps[i], &entry))
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) llTotal += static_cast<long long>(entry.cbData);
        HeapUnlock(heaps[i]);
    }
    return llTotal;
}

constexpr int kCycles = 30;
constexpr int kFirstCounted = 2;
// A few handles may go to caches of the system's own libraries.
constexpr int kHandleSlack = 3;
// The system's loader keeps about half a kilobyte for every library it loads and frees (measured with a
// library of no code at all); one library's exception pool alone would be 73 KB a cycle.
constexpr long long kHeapPerCycle = 16 * 1024;

} // namespace leaks

// Child: loads the module, starts a driver on "None", ends it and frees the module, 30 times; what the
// process holds after cycle 2 and after cycle 30 is compared, handle type by type, the heap and the free
// slots of thread-local storage.
TEST(ChildScenario, LoadCyclesLeaveNothing) {
    if (!childproc::IsScenario("LoadCyclesLeaveNothing")) GTEST_SKIP() << "runs in its own process";
    std::map<std::wstring, int> before;
    long long llBefore = 0;
    int iSlotsBefore = 0;
    for (int cycle = 1; cycle <= leaks::kCycles; ++cycle) {
        {
            zent::Host host;
            if (!host.Load(hosttest::ModuleFolder()) || host.CreateDriver() != 0) ExitProcess(1);
            if (host.Send(KEL_DRV_SDRIVER) != 0) ExitProcess(2);
            host.DestroyDriver();
            host.Unload();
        }
        if (cycle == leaks::kFirstCounted) {
            before = leaks::HandlesByType();
            llBefore = leaks::HeapBytes();
            iSlotsBefore = leaks::FreeTlsSlots();
        }
    }
    std::map<std::wstring, int> growth = leaks::HandlesByType();
    for (const auto& [type, n] : before)
        growth[type] -= n;
    const long long llGrowth = leaks::HeapBytes() - llBefore;
    bool bFlat = llGrowth < leaks::kHeapPerCycle * (leaks::kCycles - leaks::kFirstCounted);
    for (const auto& [type, n] : growth) {
        if (n != 0) std::printf("handles of type %ls: %+d\n", type.c_str(), n);
        bFlat = bFlat && n <= leaks::kHandleSlack;
    }
    // A slot taken for good on every load would leave a process no slot after some hundred loads.
    const int iSlotsTaken = iSlotsBefore - leaks::FreeTlsSlots();
    bFlat = bFlat && iSlotsTaken <= leaks::kHandleSlack;
    std::printf("heap: %+lld bytes, thread-local slots taken: %d\n", llGrowth, iSlotsTaken);
    std::fflush(stdout);
    ExitProcess(bFlat ? childproc::SCENARIO_PASSED : 3);
}

TEST(Lifetime, LoadCyclesLeaveNothingBehind) {
    settingsfiles::AllCopies copies;
    copies.user.Write(L"hnzxxx", L"Model", L"CORVO HN-Z700");
    copies.user.Write(L"hnzxxx", L"Connection", L"None");
    // The child inherits the scenario: a search that does not wait.
    hosttest::ScenarioScope quickSearch("[Scanner]\nSearchMs=0\n");
    EXPECT_EQ(childproc::RunScenario("LoadCyclesLeaveNothing", 240000), childproc::SCENARIO_PASSED)
        << "1: no driver, 2: no start, 3: handles, heap or taken slots grew (the child's output names them)";
}

} // namespace
