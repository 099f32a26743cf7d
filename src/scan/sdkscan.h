// The scan of one driver: the pipeline's queues, the filter chain and its lock, the software thresholder,
// the scan thread and the host's side of a scan (page, forward, data and end messages). It reaches the
// driver only through KelScanHostI.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <utility>

#include "api/kelapi.h"
#include "base/winkit.h"
#include "base/workthread.h"
#include "filters/filter.h"
#include "pipeline/sdkfixup.h"
#include "pipeline/sdkthresh.h"
#include "scan/scanhost.h"

class SDKScanC {
public:
    SDKScanC(KelScanHostI& host, KelFilterDriverI& filterDriver);
    ~SDKScanC();
    SDKScanC(const SDKScanC&) = delete;
    SDKScanC& operator=(const SDKScanC&) = delete;

    enum : int { ScanIdle = 0, ScanStart = 1, ScanTags = 2, ScanData = 3 };

    // ---- The host's side (scanstate.cpp) ----
    void StartPage(int iStartFlag);
    // 0: no answer, 1: no page, 2: a page is loaded.
    std::int32_t PageLoaded(KelWord lParam1);
    void Forward(KelWord lParam1);
    KelResult PutData(KelWord lParam2, std::uint16_t wByteCount, std::uint16_t wHigh);
    // A data call from the dispatcher: a page's end comes back in iEndCode, not as an exception, which costs
    // the host microseconds a page under Wine; PutData itself throws it.
    KelResult DataCall(KelWord lParam2, std::uint16_t wByteCount, std::uint16_t wHigh, int& iEndCode);
    // The scan's part of ending a stack, page or zone.
    void EndScanLevel(std::uint32_t wCode);
    // The reads of an end of stack: up to the scan's end or the next page.
    void EndStackReads();
    std::int32_t ScanAheadClear();
    // Cancels a running scan and drains the application queue.
    void ScanAheadClearInternal();
    // The page filtering's drain of its own input after an early end: cancels the scan and takes the
    // queue's messages up to the scan's end.
    void ScanAheadClearInternal(SDKQueueC& queue);
    // Apply a tag message and delete it; a non-zero chain answer to a forwarded tag is thrown.
    void ApplyTagLong(SDKMsgC* pMsg, bool bForward);
    void ApplyTagAscii(SDKMsgC* pMsg, bool bForward);
    void ApplyTagRat(SDKMsgC* pMsg, bool bForward);
    void BeginScan(bool bStartedByPage);
    // The driver ends: a running scan is cancelled and the device's scan stopped, and a scan that starts
    // from now on is cancelled at its start.
    void CancelForEnd();
    void EndScanCleanup();
    // A caller of the driver's own in place of the host's yield procedure; null puts the host's back.
    void SetQueueYieldProc(SDKYieldProc pfnYield) { m_pfnQueueYield = pfnYield; }
    int GetScanState() const { return m_iScanState; }
    bool IsScanInProgress() const { return m_bScanInProgress.load(); }
    // The time the dispatcher took at the start of the host message now running.
    void SetHostCallTick(DWORD dwTick) { m_dwHostCallTick = dwTick; }
    // The time of the last no-page answer; the start puts it an hour back so that no query is held off.
    DWORD GetNoPageTick() const { return m_dwNoPageTick; }
    void SetNoPageTick(DWORD dwTick) { m_dwNoPageTick = dwTick; }

    // ---- The scan thread (scanthread.cpp) ----
    // The driver's default scan slots.
    void ScanPages(std::int32_t lPages, std::uint32_t dwFlags);
    bool ChooseFeederOrFlatbed(std::uint32_t dwFlags, bool& bTryFlatbed);
    void ScanNextWindow(std::uint32_t dwFlags);
    void ScanForwardTags(std::uint32_t dwFlags);
    void SetScanCancel();
    void SetScanStop();
    void ScanThreadStarted();
    const char* GetFilterString();
    void ReplayEndOfPageTags();
    void PostScan(SDKMsgC* pMsg) { m_ScanQueue.PutBuffer(pMsg); }
    void PostScanLong(std::uint16_t wTag, std::intptr_t lValue);
    std::int32_t ScanTagLong(std::uint16_t wTag, std::int32_t lFallback);
    // Ends a read hook with iCode: thrown, or kept for the page loop while it reads, which takes codes
    // without an exception (an exception costs the scan thread microseconds a page under Wine).
    void EndRead(int iCode) { m_ReadEnd.End(iCode); }
    // The code a read hook kept for the page loop (0: none), which is then no longer kept.
    int TakeReadEnd() { return std::exchange(m_ReadEnd.iCode, 0); }
    bool IsScanThread() const { return m_dwScanThreadId != 0 && GetCurrentThreadId() == m_dwScanThreadId; }
    void SetScanThreadId(DWORD dwThreadId) { m_dwScanThreadId = dwThreadId; }

    // ---- Queues, filter chain, thresholder (filterchain.cpp) ----
    SDKFixJPEGQueueC& GetScanQueue() { return m_ScanQueue; }
    // Pages whose window started on the scan queue and has not yet finished.
    std::int32_t GetPagesScannedAhead() const { return m_ScanQueue.GetPagesScannedAhead(); }
    // The software thresholder; the threshold stage reaches it through tag 30775.
    SDKThresholderC& GetThresholder() { return m_Thresholder; }
    void AddFilter(CFilter* pFilter);
    void BuildMainFilter();
    // The chain's part of a scan start: the previous scan's stages go, the model's stages (and the main
    // filter when there is a filter text) are added behind the scan queue and started, and the application
    // queue becomes the chain's end. Without stages the application queue is left to the caller. Returns the
    // filter text.
    const char* SetUpFilterChain();
    CFilterManager& GetFilterManager() { return m_FilterManager; }
    CLockManager& GetLockManager() { return m_LockManager; }
    SDKQueueC* GetApplicationQueue() const { return m_pAppQueue; }
    // The page-filtering stage's queues: the chain's end before the main filter and the main filter's own.
    SDKQueueC* GetFilterInput() const { return m_pFilterInputQueue; }
    SDKQueueC* GetFilterOutput() const { return m_pFilterOutputQueue; }
    bool IsMainFilterBuilt() const { return m_bMainFilterBuilt != 0; }
    // Made by BuildMainFilter; the scan thread closes them at its end.
    KelKernelHandle& ScanThreadInitEvent() { return m_hScanThreadInitEvent; }
    KelKernelHandle& ComReleasedEvent() { return m_hComReleasedEvent; }
    SDKMaxByteQueueC& GetAdditionalOutputQueue() { return m_AdditionalOutputQueue; }
    SDKMaxByteQueueC& GetPostFilterOutputQueue() { return m_PostFilterOutputQueue; }
    void SetFilterThreadRunning(bool bRunning) { m_bFilterThreadRunning = bRunning; }
    bool IsFilterThreadRunning() const { return m_bFilterThreadRunning.load(); }

private:
    // One message of the application queue, logged; a read the host's yield ends drains the scan first.
    SDKMsgC* ReadAppQueue();
    bool ApplyTag(SDKMsgC* pMsg, bool bForward);
    // Bar-code and endorser events go to the chain; false for other messages.
    bool PassScanEvent(SDKMsgC* pMsg);
    void DropHeldMessage();
    DWORD NoPageHoldOff();
    // The end of zone of a data call: thrown, or kept for DataCall.
    KelResult EndOfZone();
    // The batch start, again after a batch separator; false when the feeder had no page and the flatbed is
    // to be tried.
    bool StartBatch(std::uint32_t dwFlags, bool bTryFlatbed);
    // The scan thread's part of a scan.
    void ScanPagesThread();
    static void ScanThreadTop(void* pScan);
    // The driver's own filter thread, for a filter text without filter stages: page filtering between the
    // scan queue and the filter output queue. False when the thread cannot be started.
    bool StartOwnFilterThread(const char* pszFilter);
    // The two events between the scan thread and the page filtering, made afresh; false when either failed.
    bool MakeFilterEvents();
    static DWORD WINAPI FilterThreadTop(LPVOID pScan);
    // A scan thread that cannot start: the stages and the page filtering are ended by a -4500 in the scan
    // queue, which the host's read then reports.
    void ScanThreadNotStarted();

    // A code a call ends with: thrown, or kept while a caller that takes codes runs the call.
    struct CodeEndC {
        bool bTaken = false;
        int iCode = 0;
        void End(int i) {
            if (!bTaken) throw i;
            iCode = i;
        }
    };

    // What one scan decides and its thread changes as it goes; BeginScan resets all of it.
    struct ScanRunC {
        // 0x2000 when a page request started the scan, 0x1000 when a stack query did; passed to every hook.
        std::uint32_t dwFlags = 0;
        // 1, or the ScanAheadMaxPages value; -1: no limit.
        std::int32_t iNumberOfPages = 1;
        bool bScanAhead = true;
        std::atomic<bool> bCancel{false};
        std::atomic<bool> bStop{false};
        bool bBlankPageSeen = false;
        bool bBlankPageNoPageThrown = false;
        // Window-done messages the last clearing of the application queue threw away.
        std::int32_t lPagesDrained = 0;
        bool bFront = true;
        bool bDuplex = false;
        bool bContinueBatch = false;
        bool bReadData = false;
        bool bBatchSepPending = false;
        bool bWindowStartPosted = false;
        bool bSimulateNopage = false;
        std::int32_t lCurrentWindow = 0;
        std::int32_t lBatchSepMode = 0;
        void Reset(std::uint32_t dwScanFlags, bool bCancelled);
    };

    KelScanHostI& m_Host;
    KelFilterDriverI& m_FilterDriver;
    int m_iScanState = ScanIdle;
    std::atomic<bool> m_bScanInProgress{false};
    std::atomic<bool> m_bEnding{false}; // CancelForEnd came
    ScanRunC m_Run;
    // The data or error message that Forward left for PutData, and the read offset into a data message.
    SDKMsgC* m_pHeldMsg = nullptr;
    std::int32_t m_lHeldOffset = 0;
    SDKYieldProc m_pfnQueueYield = nullptr;
    DWORD m_dwHostCallTick = 0;
    DWORD m_dwNoPageTick = 0;
    // The page loop's read hooks (scan thread) and the dispatcher's data calls (host thread).
    CodeEndC m_ReadEnd, m_DataEnd;
    DWORD m_dwScanThreadId = 0;
    // The scan thread, kept between scans: each scan is one run of it.
    KelWorkThread m_ScanThread;
    KelKernelHandle m_hFilterThread;
    std::atomic<bool> m_bFilterThreadRunning{false};
    KelKernelHandle m_hScanThreadInitEvent;
    KelKernelHandle m_hComReleasedEvent;
    // The pipeline's queues; the filter output queue is the one the host's calls read.
    SDKFixJPEGQueueC m_ScanQueue;
    SDKMaxByteQueueC m_FilterOutputQueue;
    SDKMaxByteQueueC m_AdditionalOutputQueue;
    SDKMaxByteQueueC m_PostFilterOutputQueue;
    SDKMaxByteQueueC m_ExternalInputQueue;
    SDKQueueC m_EndOfPageTagQueue;
    SDKQueueC* m_pAppQueue = &m_ScanQueue;
    // Built after the queues, and gone before them: the stages' threads are joined first.
    CLockManager m_LockManager;
    CFilterManager m_FilterManager;
    SDKQueueC* m_pFilterInputQueue = nullptr;
    SDKQueueC* m_pFilterOutputQueue = nullptr;
    std::uint8_t m_bMainFilterBuilt = 0;
    SDKThresholderC m_Thresholder;
};
