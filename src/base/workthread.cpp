/*
 * Keeps one worker thread parked on a condition variable and hands it one job at a time. Run
 * stores the job under m_Lock and sets m_bRunning; Loop takes it, calls it with the lock free,
 * clears the flag and wakes the waiters. Wait and the destructor sleep until that flag drops.
 */
#include "base/workthread.h"

#include <process.h>

#include "base/winkit.h"

KelWorkThread::KelWorkThread() { InitializeCriticalSection(&m_Lock); }

KelWorkThread::~KelWorkThread() {
    if (m_hThread) {
        {
            KelCriticalSectionLock guard(m_Lock);
            while (m_bRunning)
                SleepConditionVariableCS(&m_Changed, &m_Lock, INFINITE);
            m_bQuit = true;
        }
        WakeAllConditionVariable(&m_Changed);
        // The join must come before DeleteCriticalSection, since Loop still uses m_Lock and
        // m_Changed after m_bRunning falls.
        WaitForSingleObject(m_hThread.get(), INFINITE);
    }
    DeleteCriticalSection(&m_Lock);
}

bool KelWorkThread::Run(Body pfn, void* pArg) {
    if (!pfn) return false;
    {
        KelCriticalSectionLock guard(m_Lock);
        // m_bRunning is tested rather than m_pfn, because Loop empties m_pfn before the call and a
        // second job would otherwise slip in mid-run.
        if (m_bRunning || m_bQuit) return false;
        if (!m_hThread) {
            const std::uintptr_t h = _beginthreadex(nullptr, 0, &KelWorkThread::Main, this, 0, nullptr);
            if (!h) return false;
            m_hThread.reset(reinterpret_cast<HANDLE>(h));
        }
        m_pfn = pfn;
        m_pArg = pArg;
        m_bRunning = true;
    }
    // Woken with the lock free: a parked thread woken under it would only wait for the lock and need a
    // second wake.
    WakeAllConditionVariable(&m_Changed);
    return true;
}

void KelWorkThread::Wait() {
    KelCriticalSectionLock guard(m_Lock);
    while (m_bRunning)
        SleepConditionVariableCS(&m_Changed, &m_Lock, INFINITE);
}

bool KelWorkThread::IsRunning() {
    KelCriticalSectionLock guard(m_Lock);
    return m_bRunning;
}

unsigned __stdcall KelWorkThread::Main(void* pSelf) {
    return static_cast<unsigned>(KelBarrier("KelWorkThread", [pSelf] {
        static_cast<KelWorkThread*>(pSelf)->Loop();
        return 0;
    }));
}

void KelWorkThread::Loop() {
    KelCriticalSectionLock guard(m_Lock);
    for (;;) {
        while (!m_pfn && !m_bQuit)
            SleepConditionVariableCS(&m_Changed, &m_Lock, INFINITE);
        // A job already stored still runs after m_bQuit is set; the thread ends only on an empty
        // m_pfn.
        if (!m_pfn) return;
        const Body pfn = m_pfn;
        void* pArg = m_pArg;
        // Cleared so that the next pass parks instead of repeating this job.
        m_pfn = nullptr;
        {
            KelCriticalSectionUnlock unlocked(m_Lock);
            KelBarrier("KelWorkThread run", [&] {
                pfn(pArg);
                return 0;
            });
        }
        m_bRunning = false;
        // The destructor joins this thread before the object goes, so the wake may follow the lock.
        KelCriticalSectionUnlock unlocked(m_Lock);
        WakeAllConditionVariable(&m_Changed);
    }
}
