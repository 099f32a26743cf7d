/*
 * Checks the helpers that own Windows resources, turn exceptions into codes, load libraries and
 * run work on a kept thread. Ownership is judged by outside evidence rather than by the owner's
 * word: whether Windows still knows a handle, how often a counting object was released, the lock
 * count of a memory block, the mark a library leaves when loaded. In the thread tests a Runs
 * record travels to CountRun on the worker, and the event in it holds a run open while the test
 * looks at the state in between.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <stdexcept>
#include <thread>

#include "base/winkit.h"
#include "base/workthread.h"
#include "probe/probe.h"

namespace {

TEST(KelBarrier, TurnsEveryExceptionIntoACode) {
    struct Case {
        const char* pszWhat;
        KelResult (*pfn)();
        KelResult expected;
    };
    // The int return type is spelled out because a lambda that only throws would otherwise return
    // void. None of the lambdas captures anything, which lets them convert to the plain function
    // pointer in Case.
    const Case cases[] = {
        {"result", [] { return KelBarrier("t", [] { return 7; }); }, 7},
        {"int code", [] { return KelBarrier("t", []() -> int { throw -4502; }); }, -4502},
        {"bad_alloc", [] { return KelBarrier("t", []() -> int { throw std::bad_alloc(); }); }, KEL_ERR_NOMEMORY},
        {"std::exception",
         [] { return KelBarrier("t", []() -> int { throw std::runtime_error("x"); }); }, KEL_ERR_SOFTWARE},
        {"other", [] { return KelBarrier("t", []() -> int { throw 1.5; }); }, KEL_ERR_SOFTWARE},
    };
    for (const Case& c : cases) EXPECT_EQ(c.pfn(), c.expected) << c.pszWhat;
}

TEST(KelRefuse, ThrowsTheCode) {
    // EXPECT_THROW checks only the type, so the inner catch checks the value and throws again for
    // the outer check. KelRefuse picks the code itself, while KelRefuseText throws the one passed
    // last and accepts a null name.
    EXPECT_THROW(
        try { KelRefuse("Brightness", 4001, "inside the choices", 300); } catch (int i) {
            EXPECT_EQ(i, KEL_ERR_BADPARAM);
            throw;
        },
        int);
    EXPECT_THROW(
        try { KelRefuseText(nullptr, 0, "known tag", "x", -4502); } catch (int i) {
            EXPECT_EQ(i, -4502);
            throw;
        },
        int);
}

// Asking for the flags fails on a closed handle. Windows may give the same value to a new handle,
// so ask before anything else is opened.
bool IsOpen(HANDLE h) {
    DWORD dwFlags = 0;
    return GetHandleInformation(h, &dwFlags) != 0;
}

TEST(KelUniqueHandle, ClosesOnceOnEveryPath) {
    HANDLE hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    {
        KelKernelHandle event(hEvent);
        // After the move only the new owner may close the handle. A second close by the emptied
        // one could hit an unrelated handle that got the same value.
        KelKernelHandle moved(std::move(event));
        EXPECT_FALSE(event);
        EXPECT_TRUE(IsOpen(hEvent));
    }
    EXPECT_FALSE(IsOpen(hEvent));

    HANDLE hKept = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The temporary owner ends with this statement; having released the handle, it leaves it open.
    // In the reset below the owner closes it.
    KelKernelHandle(hKept).release();
    EXPECT_TRUE(IsOpen(hKept));
    KelKernelHandle(hKept).reset();
    EXPECT_FALSE(IsOpen(hKept));

    KelFile none; // INVALID_HANDLE_VALUE is "none" for files
    EXPECT_FALSE(none);
}

// An object that counts the references given back to it.
struct Counted {
    int iReleases = 0;
    void Release() { ++iReleases; }
};

TEST(KelRef, ReleasesOnceOnEveryPath) {
    Counted a, b, c;
    {
        KelRef<Counted> ref(&a);
        KelRef<Counted> moved(std::move(ref));
        EXPECT_FALSE(ref);
        EXPECT_EQ(moved.get(), &a);
        EXPECT_EQ(a.iReleases, 0);
    }
    EXPECT_EQ(a.iReleases, 1) << "the moved-from reference releases nothing";

    KelRef<Counted> ref(&b);
    // This gives the address of the emptied pointer, so the old reference has to be released first
    // or it would be lost when the pointer is filled.
    Counted** pp = ref.put();
    EXPECT_EQ(b.iReleases, 1) << "put gives back the reference held";
    EXPECT_EQ(*pp, nullptr);
    *pp = &c; // as a call with an out-parameter fills it
    EXPECT_EQ(ref.get(), &c);
    ref.reset();
    EXPECT_EQ(c.iReleases, 1);
    EXPECT_FALSE(ref);
    ref.reset(); // none held: nothing to release
    EXPECT_EQ(c.iReleases, 1);

    // The count of a is already 1 from the block above, so 1 afterwards means that release added
    // none.
    KelRef<Counted> kept(&a);
    EXPECT_EQ(kept.release(), &a);
    EXPECT_EQ(a.iReleases, 1) << "release hands the reference over";
}

TEST(KelGlobalLock, UnlocksUnlessKept) {
    // The block must be movable, because Windows keeps no lock count for fixed memory.
    KelGlobal memory(GlobalAlloc(GMEM_MOVEABLE, 16));
    ASSERT_TRUE(memory);
    {
        KelGlobalLock<char> lock(memory.get());
        ASSERT_TRUE(lock);
        EXPECT_EQ(GlobalFlags(memory.get()) & GMEM_LOCKCOUNT, 1u);
    }
    EXPECT_EQ(GlobalFlags(memory.get()) & GMEM_LOCKCOUNT, 0u);
    char* p = KelGlobalLock<char>(memory.get()).release();
    // The lock has outlived its temporary owner. The adopting object below takes it over without
    // locking again; a second lock would leave the count at 1 instead of 0.
    EXPECT_EQ(GlobalFlags(memory.get()) & GMEM_LOCKCOUNT, 1u);
    { KelGlobalLock<char> adopted(memory.get(), p, std::adopt_lock); }
    EXPECT_EQ(GlobalFlags(memory.get()) & GMEM_LOCKCOUNT, 0u);
}

TEST(KelScopeExit, RunsOnThrowUnlessDismissed) {
    int iRuns = 0;
    try {
        KelScopeExit guard([&] { ++iRuns; });
        throw 1;
    } catch (int) {
    }
    {
        KelScopeExit guard([&] { ++iRuns; });
        guard.Dismiss();
    }
    // One run comes from the scope left by the exception, none from the dismissed guard.
    EXPECT_EQ(iRuns, 1);

    int iFlag = 0;
    try {
        KelRestoreOnExit<int> restore(iFlag, 5);
        EXPECT_EQ(iFlag, 5);
        throw 1;
    } catch (int) {
    }
    EXPECT_EQ(iFlag, 0);
}

TEST(KelLoadLibrary, BesideTheModuleIsAFullPath) {
    EXPECT_EQ(KelBesideModule(L"yrimglib.dll"), probe::ExeFolder() + L"\\yrimglib.dll");
}

TEST(KelLoadLibrary, ByNameSkipsTheCurrentFolder) {
    probe::ProbeFolder folder(L"kel_probe_cwd", L"kelprobe_lib.dll");
    ASSERT_TRUE(folder.Ready());
    {
        // For this block the folder with the probe library is the current one, where a plain load
        // by name could find it.
        probe::CurrentFolder current(folder.Folder());
        EXPECT_EQ(KelLoadLibraryNoCurrentFolder(L"kelprobe_lib.dll"), nullptr);
    }
    EXPECT_FALSE(folder.WasLoaded());
    // The probe itself does leave its mark when it is loaded.
    HMODULE h = LoadLibraryW(folder.Path().c_str());
    ASSERT_NE(h, nullptr);
    FreeLibrary(h);
    EXPECT_TRUE(folder.WasLoaded());
}

} // namespace

namespace {

// Written on the worker and read by the test, hence the atomics.
struct Runs {
    std::atomic<int> iRuns{0};
    std::atomic<DWORD> dwThread{0};
    HANDLE hGo = nullptr; // a run waits for it when set
};

void CountRun(void* p) {
    auto* pRuns = static_cast<Runs*>(p);
    if (pRuns->hGo) WaitForSingleObject(pRuns->hGo, INFINITE);
    pRuns->dwThread = GetCurrentThreadId();
    ++pRuns->iRuns;
}

} // namespace

TEST(KelWorkThread, RunsOneBodyAtATimeOnTheSameThread) {
    Runs runs;
    KelWorkThread worker;
    worker.Wait(); // nothing ran yet
    EXPECT_FALSE(worker.IsRunning());
    EXPECT_FALSE(worker.Run(nullptr, &runs));

    ASSERT_TRUE(worker.Run(CountRun, &runs));
    worker.Wait();
    EXPECT_EQ(runs.iRuns.load(), 1);
    const DWORD dwFirst = runs.dwThread;
    EXPECT_NE(dwFirst, GetCurrentThreadId());

    // The event starts unset, so the run cannot finish and the second Run below surely meets a
    // busy worker, whatever the timing.
    runs.hGo = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(worker.Run(CountRun, &runs));
    EXPECT_TRUE(worker.IsRunning());
    EXPECT_FALSE(worker.Run(CountRun, &runs)) << "a second run while one goes";
    SetEvent(runs.hGo);
    worker.Wait();
    EXPECT_FALSE(worker.IsRunning());
    EXPECT_EQ(runs.iRuns.load(), 2);
    EXPECT_EQ(runs.dwThread.load(), dwFirst) << "the thread is kept between runs";
    CloseHandle(runs.hGo);
}

TEST(KelWorkThread, EndingWaitsForTheRunThatGoes) {
    Runs runs;
    runs.hGo = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Declared outside the block because the worker's destructor has to wait there until this
    // thread sets the event, about 50 ms later. Had the destructor not waited, the count after the
    // block would still be 0.
    std::thread releaser;
    {
        KelWorkThread worker;
        ASSERT_TRUE(worker.Run(CountRun, &runs));
        releaser = std::thread([&runs] {
            Sleep(50);
            SetEvent(runs.hGo);
        });
    }
    EXPECT_EQ(runs.iRuns.load(), 1) << "the run ended before the worker";
    releaser.join();
    CloseHandle(runs.hGo);
}
