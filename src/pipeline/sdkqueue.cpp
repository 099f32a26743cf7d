#include "pipeline/sdkqueue.h"

#include "core/sdkprint.h"
#include "core/winkit.h"

namespace {

// Locks are held for a few instructions: a contended one is worth spinning for rather than a trip into
// the kernel.
constexpr DWORD kLockSpin = 4000;
// Polls before sleeping: a producer that is busy copying its next message usually delivers it within this,
// and a hand-off that needs no sleep needs no wake either.
constexpr int kSpinRounds = 4000;

unsigned Hex(const void* p) { return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(p)); }

template <typename Ready> bool Spin(Ready ready) {
    for (int i = 0; i < kSpinRounds; ++i) {
        if (ready()) return true;
        YieldProcessor();
    }
    return ready();
}

} // namespace

// ---- SDKQueueC
// ---------------------------------------------------------------------------------------------

SDKQueueC::SDKQueueC() { InitializeCriticalSectionAndSpinCount(&m_Lock, kLockSpin); }

SDKQueueC::~SDKQueueC() { DeleteCriticalSection(&m_Lock); }

void SDKQueueC::PutBuffer(SDKMsgC* pMsg) {
    LogPrintf(LOG_UNKNOWN, "SDKQueueC(0x%x)::PutBuffer(0x%x) called\n", Hex(this), Hex(pMsg));
    pMsg->next = nullptr;
    bool bWake = false;
    SDKMsgC* pHead;
    {
        KelCriticalSectionLock guard(m_Lock);
        if (!m_Head.load(std::memory_order_relaxed)) {
            m_Tail = pMsg;
            m_Head.store(pMsg, std::memory_order_release);
            bWake = m_bConsumerWaiting;
        } else {
            m_Tail->next = pMsg;
            m_Tail = pMsg;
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
        if (!m_Head.load(std::memory_order_relaxed)) {
            m_Head.store(pFirst, std::memory_order_release);
            bWake = m_bConsumerWaiting;
        } else {
            m_Tail->next = pFirst;
        }
        m_Tail = other.m_Tail;
        other.m_Head.store(nullptr, std::memory_order_relaxed);
        other.m_Tail = nullptr;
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
        m_bConsumerWaiting = true;
        while (!m_Head.load(std::memory_order_relaxed)) {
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

SDKMsgC* SDKQueueC::GetBuffer(std::int32_t lTimeoutMs, SDKYieldProc pfnYield, std::uint32_t dwLogMask) {
    DWORD dwStart = GetTickCount();
    for (;;) {
        if (pfnYield) {
            LogPrintf(dwLogMask, "SDKQueueC(0x%x)::GetBuffer About to yield\n", Hex(this));
            const std::int32_t r = pfnYield();
            LogPrintf(dwLogMask, "SDKQueueC(0x%x)::GetBuffer Yield returned %d\n", Hex(this), r);
            if (r < 0) {
                LogPrintf(dwLogMask, "SDKQueueC(0x%x)::GetBuffer got %d from lpfnYield; throwing\n",
                          Hex(this), r);
                throw static_cast<int>(r);
            }
        }
        if (m_Head.load(std::memory_order_acquire)) {
            KelCriticalSectionLock guard(m_Lock);
            SDKMsgC* pMsg = m_Head.load(std::memory_order_relaxed);
            m_Head.store(pMsg->next, std::memory_order_relaxed);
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

void SDKByteLimiterC::SetMax(std::uint32_t dwMax) {
    KelCriticalSectionLock guard(m_Lock);
    m_dwMax = dwMax;
}

std::uint32_t SDKByteLimiterC::GetMax() const {
    KelCriticalSectionLock guard(m_Lock);
    return m_dwMax;
}

std::uint32_t SDKByteLimiterC::GetQueued() const {
    KelCriticalSectionLock guard(m_Lock);
    return m_dwQueued;
}

bool SDKByteLimiterC::Reserve(std::uint32_t cb) {
    std::uint32_t dwQueued;
    {
        KelCriticalSectionLock guard(m_Lock);
        m_dwQueued += cb;
        if (m_dwQueued <= m_dwMax) return false;
        dwQueued = m_dwQueued;
    }
    LogPrintf(LOG_UNKNOWN, "Buffer = %ld; Pausing\n", static_cast<long>(dwQueued));
    return true;
}

void SDKByteLimiterC::Add(std::uint32_t cb, DWORD dwWaitMs) {
    if (Reserve(cb)) WaitForRestart(dwWaitMs);
}

void SDKByteLimiterC::WaitForRestart(DWORD dwWaitMs) {
    LogPrintf(LOG_UNKNOWN, "MaxCountSemaphore about to wait\n");
    // The consumer usually restarts a paused producer within the spin when it is reading.
    auto restarted = [this] { return __atomic_load_n(&m_bRestarted, __ATOMIC_ACQUIRE); };
    bool bRestarted = Spin(restarted);
    {
        KelCriticalSectionLock guard(m_Lock);
        const DWORD dwStart = GetTickCount();
        m_bProducerWaiting = true;
        while (!m_bRestarted) {
            DWORD dwLeft = INFINITE;
            if (dwWaitMs != INFINITE) {
                const DWORD dwElapsed = GetTickCount() - dwStart;
                if (dwElapsed >= dwWaitMs) break;
                dwLeft = dwWaitMs - dwElapsed;
            }
            SleepConditionVariableCS(&m_Restart, &m_Lock, dwLeft);
        }
        m_bProducerWaiting = false;
        bRestarted = m_bRestarted;
        m_bRestarted = false;
    }
    if (!bRestarted) {
        LogPrintf(LOG_UNKNOWN, "MaxCountSemaphore returning timeout\n");
        throw SDK_ERR_GATE_TIMEOUT;
    }
    LogPrintf(LOG_UNKNOWN, "MaxCountSemaphore wait over\n");
}

void SDKByteLimiterC::Remove(std::uint32_t cb) {
    bool bWake = false;
    std::uint32_t dwQueued = 0;
    {
        KelCriticalSectionLock guard(m_Lock);
        if (m_dwQueued > m_dwMax) {
            m_dwQueued -= cb;
            if (m_dwQueued <= m_dwMax) {
                __atomic_store_n(&m_bRestarted, true, __ATOMIC_RELEASE);
                bWake = m_bProducerWaiting;
                dwQueued = m_dwQueued;
                LogPrintf(LOG_UNKNOWN, "Buffer == %ld; Restarting\n", static_cast<long>(dwQueued));
                LogPrintf(LOG_UNKNOWN, "MaxCountSemaphore about to be set\n");
            }
        } else {
            m_dwQueued -= cb;
        }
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
    if (bPause) m_Limiter.WaitForRestart(SDK_GATE_WAIT_INFINITE);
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
    m_lCount = lCount < 0 ? 0 : (lCount > lMax ? lMax : lCount);
}

void SDKPageGateC::Wait() {
    KelCriticalSectionLock guard(m_Lock);
    if (m_lMax <= 0) return; // no limit was set up
    ++m_iWaiters;
    while (m_lCount <= 0)
        SleepConditionVariableCS(&m_Released, &m_Lock, INFINITE);
    --m_iWaiters;
    --m_lCount;
}

void SDKPageGateC::Release() {
    bool bWake = false;
    {
        KelCriticalSectionLock guard(m_Lock);
        if (m_lCount >= m_lMax) return;
        ++m_lCount;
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
