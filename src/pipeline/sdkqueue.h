// Message queues between the pipeline's threads: a polled first-in-first-out list, a byte budget for image
// data on top of it, and the scan-ahead limit on top of that. One producer and one consumer per queue.
//
// Hand-offs never touch a kernel object while the other side is awake: a waiter that finds nothing looks
// again for a few microseconds and then sleeps on a condition variable; a side wakes the other only when
// that one sleeps. Under Wine every event or semaphore call is a round trip to the server, which a 32 KB
// message cannot afford. What one side polls sits on a cache line of its own, apart from what the other
// side writes for every message.
//
// A consumer that sleeps is woken for a few data messages at once rather than for each: a producer that
// puts them quickly one after another wakes it at the batch's last one, and at once for any other message,
// for a data message after a pause (a slow source), and before it waits itself (Flush). The consumer's sleep
// still ends within the poll time.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "api/kelapi.h"
#include "pipeline/sdkmsg.h"

// The host's yield callback: called while a consumer waits; a negative answer ends the wait as an error.
using SDKYieldProc = std::int32_t(KEL_CALLBACK*)();

inline constexpr DWORD SDK_QUEUE_POLL_MS = 100;
inline constexpr std::int32_t SDK_QUEUE_NO_TIMEOUT = -1;
inline constexpr std::uint32_t SDK_QUEUE_NO_BYTE_LIMIT = 0xFFFFFFFFu;
inline constexpr DWORD SDK_GATE_WAIT_INFINITE = INFINITE;
// A byte-gate wait that ran out.
inline constexpr int SDK_ERR_GATE_TIMEOUT = -4410;

class SDKQueueC {
public:
    SDKQueueC();
    virtual ~SDKQueueC();
    SDKQueueC(const SDKQueueC&) = delete;
    SDKQueueC& operator=(const SDKQueueC&) = delete;

    // The first message, or null once lTimeoutMs (> 0) has passed. Calls pfnYield before each look at the
    // queue and at least every 100 ms while waiting; a negative answer is thrown.
    virtual SDKMsgC* GetBuffer(std::int32_t lTimeoutMs, SDKYieldProc pfnYield, std::uint32_t dwLogMask);
    // Takes ownership of pMsg.
    virtual void PutBuffer(SDKMsgC* pMsg);
    virtual bool IsEmpty();

    // Moves every message of other behind this queue's, in order.
    void AppendQueue(SDKQueueC& other);
    // Wakes a sleeping consumer for what is queued; the producer calls it before it waits.
    void Flush();
    // Deletes every queued message; only the consumer may call it.
    void Drain();

protected:
    // Calls the host's yield callback, if any, as a wait does before each look; a negative answer is thrown.
    static void CallYield(SDKYieldProc pfnYield, const void* pQueue, std::uint32_t dwLogMask);

private:
    // True when a message came within the wait; logs as a failed wait otherwise.
    bool WaitNotEmpty(std::uint32_t dwLogMask);

    // The producer's side: it links under the lock.
    CRITICAL_SECTION m_Lock;
    CONDITION_VARIABLE m_NotEmpty = CONDITION_VARIABLE_INIT;
    bool m_bConsumerWaiting = false;
    // Data messages put since the sleeping consumer was last woken, and when the producer last put one.
    int m_iHeldPuts = 0;
    LONGLONG m_llLastPut = 0;
    SDKMsgC* m_Tail = nullptr;
    std::byte m_PadHead[SDK_CACHE_LINE];
    // Polled without the lock by the consumer, which is the only side that removes; the producer writes it
    // only when the queue was empty.
    std::atomic<SDKMsgC*> m_Head{nullptr};
    std::byte m_PadEnd[SDK_CACHE_LINE];
};

// The byte gate: the producer pauses while more image bytes are queued than the budget allows.
class SDKByteLimiterC {
public:
    SDKByteLimiterC();
    ~SDKByteLimiterC();
    SDKByteLimiterC(const SDKByteLimiterC&) = delete;
    SDKByteLimiterC& operator=(const SDKByteLimiterC&) = delete;

    void SetMax(std::uint32_t dwMax);
    std::uint32_t GetMax() const;
    std::uint32_t GetQueued() const;
    // Adds cb and, when that takes the count over the budget, waits for the consumer's restart; -4410 is
    // thrown when dwWaitMs runs out first.
    void Add(std::uint32_t cb, DWORD dwWaitMs);
    // Add in two steps, so that a caller can publish what it counted in between: Reserve counts and says
    // whether the caller must pause; WaitForRestart pauses.
    bool Reserve(std::uint32_t cb);
    void WaitForRestart(DWORD dwWaitMs);
    void Remove(std::uint32_t cb);

private:
    // Both sides change the count for every data message, without a lock: each change is one atomic step.
    std::atomic<std::uint32_t> m_dwQueued{0};
    std::atomic<std::uint32_t> m_dwMax{0};
    std::byte m_PadRestart[SDK_CACHE_LINE];
    // The auto-reset gate: one restart releases one pause. Polled by a pausing producer.
    std::atomic<bool> m_bRestarted{false};
    std::byte m_PadLock[SDK_CACHE_LINE];
    // Taken only to sleep and to wake a sleeper.
    CRITICAL_SECTION m_Lock;
    CONDITION_VARIABLE m_Restart = CONDITION_VARIABLE_INIT;
    bool m_bProducerWaiting = false;
};

class SDKMaxByteQueueC : public SDKQueueC {
public:
    SDKMaxByteQueueC() = default;

    SDKMsgC* GetBuffer(std::int32_t lTimeoutMs, SDKYieldProc pfnYield, std::uint32_t dwLogMask) override;
    void PutBuffer(SDKMsgC* pMsg) override;

    // 0 lets one data message through at a time; SDK_QUEUE_NO_BYTE_LIMIT never pauses.
    void SetMaxBytes(std::uint32_t dwMax) { m_Limiter.SetMax(dwMax); }
    std::uint32_t GetMaxBytes() const { return m_Limiter.GetMax(); }
    std::uint32_t GetQueuedBytes() const { return m_Limiter.GetQueued(); }

private:
    SDKByteLimiterC m_Limiter;
};

// A counting gate with a ceiling, released by any thread; what the scan-ahead limit waits on.
class SDKPageGateC {
public:
    SDKPageGateC();
    ~SDKPageGateC();
    SDKPageGateC(const SDKPageGateC&) = delete;
    SDKPageGateC& operator=(const SDKPageGateC&) = delete;

    void Reset(std::int32_t lCount, std::int32_t lMax);
    void Wait();
    // A release beyond the ceiling has no effect.
    void Release();

private:
    CRITICAL_SECTION m_Lock;
    CONDITION_VARIABLE m_Released = CONDITION_VARIABLE_INIT;
    // Changed under the lock; polled without it by a waiter before it sleeps.
    std::atomic<std::int32_t> m_lCount{0};
    std::int32_t m_lMax = 1;
    int m_iWaiters = 0;
};

class SDKScanQueueC : public SDKMaxByteQueueC {
public:
    SDKScanQueueC();

    SDKMsgC* GetBuffer(std::int32_t lTimeoutMs, SDKYieldProc pfnYield, std::uint32_t dwLogMask) override;
    void PutBuffer(SDKMsgC* pMsg) override;

    // At most n pages ahead of the host: the n-th window done waits for a FinishedWindow.
    void SetScanAheadPages(std::int32_t n);
    // The consumer is done with a page: one more may finish.
    void FinishedWindow();
    std::int32_t GetPagesScannedAhead() const { return m_lPagesScannedAhead.load(); }
    void ClearPagesScannedAhead() { m_lPagesScannedAhead.store(0); }

private:
    std::atomic<std::int32_t> m_lPagesScannedAhead{0};
    SDKPageGateC m_ScanAhead;
};
