#include "pipeline/sdkqueue.h"

#include <utility>

#include "base/sdkprint.h"
#include "base/winkit.h"

namespace {

// Locks are held for a few instructions: a contended one is worth spinning for rather than a trip into
// the kernel.
constexpr DWORD kLockSpin = 4000;

// A waiter looks again for about the cost of one wake (a condition-variable hand-off is ~10 us here) and
// then sleeps until the other side wakes it, which that side does only when it sees a sleeper: a hand-off to
// a running thread stays a few stores, and a thread that data trickles to, or that waits at a limit, costs
// no processor. Spinning any longer takes the processors of the host's own threads.
constexpr LONGLONG kSpinBudgetUs = 1;
constexpr int kPausesPerClockLook = 16;
// A sleeping consumer is woken once for this many data messages put in quick succession (each a few
// microseconds of the producer's work): under Wine a wake costs about as much as the work on a 32 KB message.
constexpr int kWakeBatch = 8;
// A data message that comes this long after the one before it wakes the consumer at once: the source is
// slow, and holding the wake would only hold the data back.
constexpr LONGLONG kQuickPutUs = 100;

unsigned Hex(const void* p) { return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(p)); }

LONGLONG MicrosecondTicks(LONGLONG llUs) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    const LONGLONG llTicks = frequency.QuadPart * llUs / 1000000;
    return llTicks > 0 ? llTicks : 1;
}

LONGLONG SpinBudgetTicks() {
    static const LONGLONG s_llTicks = MicrosecondTicks(kSpinBudgetUs);
    return s_llTicks;
}

LONGLONG QuickPutTicks() {
    static const LONGLONG s_llTicks = MicrosecondTicks(kQuickPutUs);
    return s_llTicks;
}

template <typename Ready> bool Spin(Ready ready) {
    if (ready()) return true;
    LARGE_INTEGER start;
    QueryPerformanceCounter(&start);
    const LONGLONG llBudget = SpinBudgetTicks();
    for (;;) {
        for (int i = 0; i < kPausesPerClockLook; ++i) {
            YieldProcessor();
            if (ready()) return true;
        }
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        if (now.QuadPart - start.QuadPart >= llBudget) return ready();
    }
}

} // namespace

// ---- SDKQueueC
// ---------------------------------------------------------------------------------------------

SDKQueueC::SDKQueueC() { InitializeCriticalSectionAndSpinCount(&m_Lock, kLockSpin); }

SDKQueueC::~SDKQueueC() { DeleteCriticalSection(&m_Lock); }

void SDKQueueC::PutBuffer(SDKMsgC* pMsg) {
    LogPrintf(LOG_UNKNOWN, "SDKQueueC(0x%x)::PutBuffer(0x%x) called\n", Hex(this), Hex(pMsg));
    pMsg->next = nullptr;
    // Only the producer puts: what it noted of its last put needs no lock.
    bool bQuick = false;
    const bool bData = pMsg->GetType() == SDK_MSG_DATA;
    if (bData) {
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        bQuick = m_llLastPut != 0 && now.QuadPart - m_llLastPut < QuickPutTicks();
        m_llLastPut = now.QuadPart;
    }
    bool bWake = false;
    SDKMsgC* pHead;
    {
        KelCriticalSectionLock guard(m_Lock);
        if (!m_Head.load(std::memory_order_relaxed)) {
            m_Tail = pMsg;
            m_Head.store(pMsg, std::memory_order_release);
        } else {
            // The consumer may be looking at this word to take the message before it without the lock.
            __atomic_store_n(&m_Tail->next, pMsg, __ATOMIC_RELEASE);
            m_Tail = pMsg;
        }
        if (m_bConsumerWaiting && (!bData || !bQuick || ++m_iHeldPuts >= kWakeBatch)) {
            // Woken once: the puts after this one find it marked awake.
            m_bConsumerWaiting = false;
            bWake = true;
        }
        pHead = m_Head.load(std::memory_order_relaxed);
    }
    if (bWake) WakeConditionVariable(&m_NotEmpty);
    LogPrintf(LOG_UNKNOWN, "SDKQueueC(0x%x)::PutBuffer(0x%x) returning w/m_Head = 0x%x\n", Hex(this),
              Hex(pMsg), Hex(pHead));
}

bool SDKQueueC::IsEmpty() {
    KelCriticalSectionLock guard(m_Lock);
    return m_Head.load(std::memory_order_relaxed) == nullptr;
}

void SDKQueueC::AppendQueue(SDKQueueC& other) {
    if (&other == this) return;
    bool bWake = false;
    {
        KelCriticalSectionLock guard(m_Lock);
        KelCriticalSectionLock otherGuard(other.m_Lock);
        SDKMsgC* pFirst = other.m_Head.load(std::memory_order_relaxed);
        if (!pFirst) return;
        if (!m_Head.load(std::memory_order_relaxed))
            m_Head.store(pFirst, std::memory_order_release);
        else
            __atomic_store_n(&m_Tail->next, pFirst, __ATOMIC_RELEASE);
        m_Tail = other.m_Tail;
        other.m_Head.store(nullptr, std::memory_order_relaxed);
        other.m_Tail = nullptr;
        bWake = std::exchange(m_bConsumerWaiting, false);
    }
    if (bWake) WakeConditionVariable(&m_NotEmpty);
}

void SDKQueueC::Flush() {
    bool bWake;
    {
        KelCriticalSectionLock guard(m_Lock);
        bWake = m_bConsumerWaiting && m_Head.load(std::memory_order_relaxed) != nullptr;
        if (bWake) m_bConsumerWaiting = false;
    }
    if (bWake) WakeConditionVariable(&m_NotEmpty);
}

void SDKQueueC::Drain() {
    SDKMsgC* p;
    {
        KelCriticalSectionLock guard(m_Lock);
        p = m_Head.exchange(nullptr);
        m_Tail = nullptr;
    }
    while (p) {
        SDKMsgC* pNext = p->next;
        delete p;
        p = pNext;
    }
}

bool SDKQueueC::WaitNotEmpty(std::uint32_t dwLogMask) {
    if (Spin([this] { return m_Head.load(std::memory_order_acquire) != nullptr; })) return true;
    bool bSignalled = true;
    {
        KelCriticalSectionLock guard(m_Lock);
        while (!m_Head.load(std::memory_order_relaxed)) {
            // Marked again after each wake: a wake that found nothing is followed by puts that must see it.
            m_bConsumerWaiting = true;
            m_iHeldPuts = 0;
            if (!SleepConditionVariableCS(&m_NotEmpty, &m_Lock, SDK_QUEUE_POLL_MS)) {
                bSignalled = m_Head.load(std::memory_order_relaxed) != nullptr;
                break;
            }
        }
        m_bConsumerWaiting = false;
    }
    if (!bSignalled) {
        const DWORD dwError = GetLastError();
        LogPrintf(dwLogMask, "SDKQueueC(0x%x)::GetBuffer wait on m_hEvent failed\n", Hex(this));
        LogPrintf(dwLogMask, "SDKQueueC(0x%x)::GetBuffer GetLastError is %08lx\n", Hex(this), dwError);
        char szText[256] = "";
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, dwError, 0,
                       szText, sizeof szText, nullptr);
        LogPrintf(dwLogMask, "SDKQueueC(0x%x)::GetBuffer GetLastError means %s\n", Hex(this), szText);
    }
    return bSignalled;
}

void SDKQueueC::CallYield(SDKYieldProc pfnYield, const void* pQueue, std::uint32_t dwLogMask) {
    if (!pfnYield) return;
    LogPrintf(dwLogMask, "SDKQueueC(0x%x)::GetBuffer About to yield\n", Hex(pQueue));
    const std::int32_t r = pfnYield();
    LogPrintf(dwLogMask, "SDKQueueC(0x%x)::GetBuffer Yield returned %d\n", Hex(pQueue), r);
    if (r < 0) {
        LogPrintf(dwLogMask, "SDKQueueC(0x%x)::GetBuffer got %d from lpfnYield; throwing\n", Hex(pQueue), r);
        throw static_cast<int>(r);
    }
}

SDKMsgC* SDKQueueC::GetBuffer(std::int32_t lTimeoutMs, SDKYieldProc pfnYield, std::uint32_t dwLogMask) {
    DWORD dwStart = GetTickCount();
    for (;;) {
        CallYield(pfnYield, this, dwLogMask);
        if (SDKMsgC* pMsg = m_Head.load(std::memory_order_acquire)) {
            // A message with a successor is not the tail, which is all the producer touches: it is taken
            // without the lock. Only the last one can meet a producer that is linking behind it.
            SDKMsgC* pNext = __atomic_load_n(&pMsg->next, __ATOMIC_ACQUIRE);
            if (pNext) {
                m_Head.store(pNext, std::memory_order_relaxed);
            } else {
                KelCriticalSectionLock guard(m_Lock);
                m_Head.store(pMsg->next, std::memory_order_relaxed);
            }
            pMsg->next = nullptr;
            return pMsg;
        }
        if (lTimeoutMs > 0) {
            const DWORD dwElapsed = GetTickCount() - dwStart;
            if (dwElapsed > static_cast<DWORD>(lTimeoutMs)) {
                if (dwElapsed <= 0x80000000u) {
                    LogPrintf(dwLogMask, "SDKQueueC(0x%x)::GetBuffer timed out; returning NULL\n", Hex(this));
                    return nullptr;
                }
                dwStart = GetTickCount(); // the tick counter wrapped
                continue;
            }
        }
        if (WaitNotEmpty(dwLogMask))
            LogPrintf(dwLogMask, "SDKQueueC(0x%x)::GetBuffer event signalled; m_Head = 0x%x\n", Hex(this),
                      Hex(m_Head.load(std::memory_order_acquire)));
    }
}

// ---- Byte gate
// ----------------------------------------------------------------------------------------------

SDKByteLimiterC::SDKByteLimiterC() { InitializeCriticalSectionAndSpinCount(&m_Lock, kLockSpin); }

SDKByteLimiterC::~SDKByteLimiterC() { DeleteCriticalSection(&m_Lock); }

void SDKByteLimiterC::SetMax(std::uint32_t dwMax) { m_dwMax.store(dwMax); }

std::uint32_t SDKByteLimiterC::GetMax() const { return m_dwMax.load(); }

std::uint32_t SDKByteLimiterC::GetQueued() const { return m_dwQueued.load(); }

bool SDKByteLimiterC::Reserve(std::uint32_t cb) {
    const std::uint32_t dwQueued = m_dwQueued.fetch_add(cb) + cb;
    if (dwQueued <= m_dwMax.load(std::memory_order_relaxed)) return false;
    LogPrintf(LOG_UNKNOWN, "Buffer = %ld; Pausing\n", static_cast<long>(dwQueued));
    return true;
}

void SDKByteLimiterC::Add(std::uint32_t cb, DWORD dwWaitMs) {
    if (Reserve(cb)) WaitForRestart(dwWaitMs);
}

void SDKByteLimiterC::WaitForRestart(DWORD dwWaitMs) {
    LogPrintf(LOG_UNKNOWN, "MaxCountSemaphore about to wait\n");
    bool bRestarted = Spin([this] { return m_bRestarted.load(std::memory_order_acquire); });
    if (!bRestarted) {
        KelCriticalSectionLock guard(m_Lock);
        const DWORD dwStart = GetTickCount();
        m_bProducerWaiting = true;
        while (!m_bRestarted.load(std::memory_order_acquire)) {
            DWORD dwLeft = INFINITE;
            if (dwWaitMs != INFINITE) {
                const DWORD dwElapsed = GetTickCount() - dwStart;
                if (dwElapsed >= dwWaitMs) break;
                dwLeft = dwWaitMs - dwElapsed;
            }
            SleepConditionVariableCS(&m_Restart, &m_Lock, dwLeft);
        }
        m_bProducerWaiting = false;
    }
    bRestarted = m_bRestarted.exchange(false, std::memory_order_acquire);
    if (!bRestarted) {
        LogPrintf(LOG_UNKNOWN, "MaxCountSemaphore returning timeout\n");
        throw SDK_ERR_GATE_TIMEOUT;
    }
    LogPrintf(LOG_UNKNOWN, "MaxCountSemaphore wait over\n");
}

void SDKByteLimiterC::Remove(std::uint32_t cb) {
    const std::uint32_t dwMax = m_dwMax.load(std::memory_order_relaxed);
    const std::uint32_t dwWas = m_dwQueued.fetch_sub(cb);
    // Only the step from above the budget to at or below it restarts the producer, which paused at the
    // step up.
    if (dwWas <= dwMax) return;
    const std::uint32_t dwQueued = dwWas - cb;
    if (dwQueued > dwMax) return;
    LogPrintf(LOG_UNKNOWN, "Buffer == %ld; Restarting\n", static_cast<long>(dwQueued));
    LogPrintf(LOG_UNKNOWN, "MaxCountSemaphore about to be set\n");
    m_bRestarted.store(true, std::memory_order_release);
    // A producer that sleeps marked so under the lock before it looked at the gate, so one of the two sees
    // the other.
    bool bWake;
    {
        KelCriticalSectionLock guard(m_Lock);
        bWake = m_bProducerWaiting;
    }
    if (bWake) WakeConditionVariable(&m_Restart);
}

// ---- SDKMaxByteQueueC
// ---------------------------------------------------------------------------------------

void SDKMaxByteQueueC::PutBuffer(SDKMsgC* pMsg) {
    const SDKMsgDataBaseC* pData = AsDataMsg(pMsg);
    const std::uint32_t cb = pData ? static_cast<std::uint32_t>(pData->GetByteCount()) : 0;
    // Counted before the consumer can see the message, so that its removal never runs ahead of the count.
    const bool bPause = m_Limiter.Reserve(cb);
    SDKQueueC::PutBuffer(pMsg);
    if (!bPause) return;
    // The consumer's restart is what this producer waits for: it must not sleep on a wake held back.
    Flush();
    m_Limiter.WaitForRestart(SDK_GATE_WAIT_INFINITE);
}

SDKMsgC* SDKMaxByteQueueC::GetBuffer(std::int32_t lTimeoutMs, SDKYieldProc pfnYield,
                                     std::uint32_t dwLogMask) {
    SDKMsgC* pMsg = SDKQueueC::GetBuffer(lTimeoutMs, pfnYield, dwLogMask);
    if (const SDKMsgDataBaseC* pData = AsDataMsg(pMsg))
        m_Limiter.Remove(static_cast<std::uint32_t>(pData->GetByteCount()));
    return pMsg;
}

// ---- Scan-ahead gate
// -----------------------------------------------------------------------------------------

SDKPageGateC::SDKPageGateC() { InitializeCriticalSectionAndSpinCount(&m_Lock, kLockSpin); }

SDKPageGateC::~SDKPageGateC() { DeleteCriticalSection(&m_Lock); }

void SDKPageGateC::Reset(std::int32_t lCount, std::int32_t lMax) {
    KelCriticalSectionLock guard(m_Lock);
    m_lMax = lMax;
    m_lCount.store(lCount < 0 ? 0 : (lCount > lMax ? lMax : lCount));
}

void SDKPageGateC::Wait() {
    KelCriticalSectionLock guard(m_Lock);
    if (m_lMax <= 0) return; // no limit was set up
    if (m_lCount.load(std::memory_order_relaxed) <= 0) {
        // A scan thread at its limit has whole pages queued ahead of the host, which hide its wake.
        KelCriticalSectionUnlock unlocked(m_Lock);
        Spin([this] { return m_lCount.load(std::memory_order_acquire) > 0; });
    }
    ++m_iWaiters;
    while (m_lCount.load(std::memory_order_relaxed) <= 0)
        SleepConditionVariableCS(&m_Released, &m_Lock, INFINITE);
    --m_iWaiters;
    m_lCount.fetch_sub(1, std::memory_order_relaxed);
}

void SDKPageGateC::Release() {
    bool bWake = false;
    {
        KelCriticalSectionLock guard(m_Lock);
        const std::int32_t lCount = m_lCount.load(std::memory_order_relaxed);
        if (lCount >= m_lMax) return;
        m_lCount.store(lCount + 1, std::memory_order_release);
        bWake = m_iWaiters > 0;
    }
    if (bWake) WakeConditionVariable(&m_Released);
}

// ---- SDKScanQueueC
// ---------------------------------------------------------------------------------------------

SDKScanQueueC::SDKScanQueueC() { m_ScanAhead.Reset(0, 1); }

SDKMsgC* SDKScanQueueC::GetBuffer(std::int32_t lTimeoutMs, SDKYieldProc pfnYield, std::uint32_t dwLogMask) {
    return SDKMaxByteQueueC::GetBuffer(lTimeoutMs, pfnYield, dwLogMask);
}

void SDKScanQueueC::PutBuffer(SDKMsgC* pMsg) {
    const int iType = pMsg->GetType();
    if (iType == SDK_MSG_WINDOW_START) ++m_lPagesScannedAhead;
    SDKMaxByteQueueC::PutBuffer(pMsg);
    if (iType == SDK_MSG_WINDOW_DONE) {
        LogPrintf(LOG_UNKNOWN, "Window Done; PageScannedAhead = %ld; Pause?\n",
                  static_cast<long>(m_lPagesScannedAhead.load()));
        m_ScanAhead.Wait();
        LogPrintf(LOG_UNKNOWN, "Window Done Continuing\n");
    }
}

void SDKScanQueueC::SetScanAheadPages(std::int32_t n) { m_ScanAhead.Reset(n - 1, n); }

void SDKScanQueueC::FinishedWindow() {
    const std::int32_t lAhead = --m_lPagesScannedAhead;
    LogPrintf(LOG_UNKNOWN, "FinishedWindow; PagesScannedAhead = %ld\n", static_cast<long>(lAhead));
    m_ScanAhead.Release();
}
