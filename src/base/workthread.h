// A thread kept between runs. Under Wine a thread's start and its end cost milliseconds each (measured:
// 0.2-3 ms to create, 2-7 ms until an empty thread has ended), which every scan start would pay for each of
// its threads; a parked thread takes its next run through a condition variable.
#pragma once

#include <windows.h>

#include <cstdint>

#include "base/winkit.h"

class KelWorkThread {
public:
    using Body = void (*)(void* pArg);

    KelWorkThread();
    // Waits for a run still going, then ends the thread and waits for it.
    ~KelWorkThread();
    KelWorkThread(const KelWorkThread&) = delete;
    KelWorkThread& operator=(const KelWorkThread&) = delete;

    // Runs pfn(pArg) on the thread, starting the thread the first time. pfn must not throw. False when the
    // thread cannot be started or a run is still going.
    bool Run(Body pfn, void* pArg);
    // Waits until the last run has returned; at once when none goes.
    void Wait();
    // True from Run until the run has returned.
    bool IsRunning();

private:
    static unsigned __stdcall Main(void* pSelf);
    void Loop();

    CRITICAL_SECTION m_Lock;
    CONDITION_VARIABLE m_Changed = CONDITION_VARIABLE_INIT;
    KelKernelHandle m_hThread;
    Body m_pfn = nullptr;
    void* m_pArg = nullptr;
    bool m_bRunning = false;
    bool m_bQuit = false;
};
