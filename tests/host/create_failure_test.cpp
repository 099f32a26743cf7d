// Creating a driver that fails part-way: 1296 answers the failure, leaves the host's record as it was and
// keeps nothing it allocated. The module's memory calls are redirected to counting ones of which one chosen
// call fails; the scenario runs in a child process, since it replaces the loaded module's imports.
#include "host_fixture.h"

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "child_process.h"

namespace {

using hosttest::Ptr;

// ---- counting memory calls, one of which fails ----

CRITICAL_SECTION g_lock;
std::set<void*>* g_pHeapLive = nullptr; // allocated through the module's C runtime calls
std::set<HGLOBAL>* g_pGlobalLive = nullptr;
long g_lCalls = 0;
long g_lFailing = -1; // the call that fails; -1: none

using MallocFn = void*(__cdecl*)(std::size_t);
using CallocFn = void*(__cdecl*)(std::size_t, std::size_t);
using ReallocFn = void*(__cdecl*)(void*, std::size_t);
using FreeFn = void(__cdecl*)(void*);
using GlobalAllocFn = HGLOBAL(WINAPI*)(UINT, SIZE_T);
using GlobalFreeFn = HGLOBAL(WINAPI*)(HGLOBAL);
MallocFn g_pfnMalloc;
CallocFn g_pfnCalloc;
ReallocFn g_pfnRealloc;
FreeFn g_pfnFree;
GlobalAllocFn g_pfnGlobalAlloc;
GlobalFreeFn g_pfnGlobalFree;

// Counts one call; true when it is to fail.
bool Fails() {
    EnterCriticalSection(&g_lock);
    const bool bFail = g_lCalls == g_lFailing;
    ++g_lCalls;
    LeaveCriticalSection(&g_lock);
    return bFail;
}

template <typename T> void Track(std::set<T>* pSet, T p, bool bAdd) {
    if (!p) return;
    EnterCriticalSection(&g_lock);
    if (bAdd)
        pSet->insert(p);
    else
        pSet->erase(p);
    LeaveCriticalSection(&g_lock);
}

void* __cdecl CountingMalloc(std::size_t cb) {
    if (Fails()) return nullptr;
    void* p = g_pfnMalloc(cb);
    Track(g_pHeapLive, p, true);
    return p;
}
void* __cdecl CountingCalloc(std::size_t n, std::size_t cb) {
    if (Fails()) return nullptr;
    void* p = g_pfnCalloc(n, cb);
    Track(g_pHeapLive, p, true);
    return p;
}
void* __cdecl CountingRealloc(void* pOld, std::size_t cb) {
    if (cb && Fails()) return nullptr;
    void* p = g_pfnRealloc(pOld, cb);
    if (p || cb == 0) Track(g_pHeapLive, pOld, false);
    Track(g_pHeapLive, p, true);
    return p;
}
void __cdecl CountingFree(void* p) {
    Track(g_pHeapLive, p, false);
    g_pfnFree(p);
}
HGLOBAL WINAPI CountingGlobalAlloc(UINT uFlags, SIZE_T cb) {
    if (Fails()) return nullptr;
    HGLOBAL h = g_pfnGlobalAlloc(uFlags, cb);
    Track(g_pGlobalLive, h, true);
    return h;
}
HGLOBAL WINAPI CountingGlobalFree(HGLOBAL h) {
    Track(g_pGlobalLive, h, false);
    return g_pfnGlobalFree(h);
}

// Points the module's import of pszName (from the library pszLibrary) at pfnNew; the old target or null.
void* Redirect(HMODULE hModule, const char* pszLibrary, const char* pszName, void* pfnNew) {
    auto* pBase = reinterpret_cast<BYTE*>(hModule);
    const auto* pDos = reinterpret_cast<const IMAGE_DOS_HEADER*>(pBase);
    const auto* pNt = reinterpret_cast<const IMAGE_NT_HEADERS*>(pBase + pDos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = pNt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto* pImport = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(pBase + dir.VirtualAddress);
         pImport->Name; ++pImport) {
        if (lstrcmpiA(reinterpret_cast<const char*>(pBase + pImport->Name), pszLibrary) != 0) continue;
        auto* pNames = reinterpret_cast<const IMAGE_THUNK_DATA*>(pBase + pImport->OriginalFirstThunk);
        auto* pSlots = reinterpret_cast<IMAGE_THUNK_DATA*>(pBase + pImport->FirstThunk);
        for (; pNames->u1.AddressOfData; ++pNames, ++pSlots) {
            if (IMAGE_SNAP_BY_ORDINAL(pNames->u1.Ordinal)) continue;
            const auto* pByName =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(pBase + pNames->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(pByName->Name), pszName) != 0) continue;
            DWORD dwOld = 0;
            VirtualProtect(&pSlots->u1.Function, sizeof pSlots->u1.Function, PAGE_READWRITE, &dwOld);
            void* pfnOld = reinterpret_cast<void*>(pSlots->u1.Function);
            pSlots->u1.Function = reinterpret_cast<ULONG_PTR>(pfnNew);
            VirtualProtect(&pSlots->u1.Function, sizeof pSlots->u1.Function, dwOld, &dwOld);
            return pfnOld;
        }
    }
    return nullptr;
}

template <typename Fn>
bool RedirectTo(HMODULE hModule, const char* pszLibrary, const char* pszName, Fn pfnNew, Fn& pfnOld) {
    pfnOld = reinterpret_cast<Fn>(Redirect(hModule, pszLibrary, pszName, reinterpret_cast<void*>(pfnNew)));
    return pfnOld != nullptr;
}

bool RedirectAll(HMODULE hModule) {
    return RedirectTo(hModule, "msvcrt.dll", "malloc", &CountingMalloc, g_pfnMalloc) &&
           RedirectTo(hModule, "msvcrt.dll", "calloc", &CountingCalloc, g_pfnCalloc) &&
           RedirectTo(hModule, "msvcrt.dll", "realloc", &CountingRealloc, g_pfnRealloc) &&
           RedirectTo(hModule, "msvcrt.dll", "free", &CountingFree, g_pfnFree) &&
           RedirectTo(hModule, "kernel32.dll", "GlobalAlloc", &CountingGlobalAlloc, g_pfnGlobalAlloc) &&
           RedirectTo(hModule, "kernel32.dll", "GlobalFree", &CountingGlobalFree, g_pfnGlobalFree);
}

constexpr KelWord kUntouched = 0x5A5A5A5A;

// Child: 1296 with each of a creation's memory calls failing in turn.
TEST(ChildScenario, CreationFailsCleanly) {
    if (!childproc::IsScenario("CreationFailsCleanly")) GTEST_SKIP() << "runs in its own process";
    InitializeCriticalSection(&g_lock);
    g_pHeapLive = new std::set<void*>;
    g_pGlobalLive = new std::set<HGLOBAL>;
    zent::Host host;
    if (!host.Load(hosttest::ModuleFolder()) || !RedirectAll(host.Module())) ExitProcess(1);
    // A first driver builds what the module keeps for its whole life (the log, the toolkit's libraries).
    if (host.CreateDriver() != 0) ExitProcess(2);
    // The C++ runtime keeps a record per thread from its first exception on.
    host.Send(KEL_DRV_GETNEXT, 0, 0);
    if (host.DestroyDriver() != 0) ExitProcess(2);
    g_lCalls = 0;
    if (host.CreateDriver() != 0) ExitProcess(2);
    const long lCallsOfACreation = g_lCalls;
    if (host.DestroyDriver() != 0) ExitProcess(2);
    if (lCallsOfACreation < 2) ExitProcess(3);

    int iFailures = 0;
    for (long lStep = 0; lStep < lCallsOfACreation; ++lStep) {
        const std::size_t heapBefore = g_pHeapLive->size(), globalBefore = g_pGlobalLive->size();
        DriverChainEntry record{};
        record.hHandle = kUntouched;
        g_lCalls = 0;
        g_lFailing = lStep;
        const KelResult result = host.SendWithHandle(0, KEL_DRV_NDRIVER, 0, Ptr(&record));
        g_lFailing = -1;
        if (result == 0) {
            // Created after all: the failed allocation was one that may fail.
            if (host.SendWithHandle(record.hHandle, KEL_DRV_EDRIVER) != 0) ExitProcess(4);
            continue;
        }
        ++iFailures;
        if (KelErrorNumber(result) != KEL_ERR_NOMEMORY) ExitProcess(5);
        if (record.hHandle != kUntouched) ExitProcess(6);
        if (g_pGlobalLive->size() != globalBefore) ExitProcess(7);
        if (g_pHeapLive->size() != heapBefore) ExitProcess(8);
    }
    if (iFailures == 0) ExitProcess(9);
    // And the next creation works.
    if (host.CreateDriver() != 0 || host.DestroyDriver() != 0) ExitProcess(10);
    ExitProcess(childproc::SCENARIO_PASSED);
}

TEST(CreateFailure, FailedCreationAnswersItsCodeAndKeepsNothing) {
    EXPECT_EQ(childproc::RunScenario("CreationFailsCleanly", 120000), childproc::SCENARIO_PASSED)
        << "1: no module or import, 2: a plain creation failed, 3: nothing counted, 4: an end failed, "
           "5: not the out-of-memory code, 6: the host record changed, 7: global memory kept, 8: heap memory "
           "kept, 9: no creation failed, 10: no creation after the failures (0xFFFFFFF0: hung)";
}

} // namespace
