// The filter framework: stages that each run a thread between an input and an output queue (a stage that
// mostly passes messages on runs on the thread of the stage before it, and a chain of such stages on the
// thread that reads the chain's end), their grouping into a chain, the lock that keeps one page at a time in
// the image manager, and what the stages need of the driver.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/winkit.h"
#include "base/workthread.h"
#include "filters/filterdefs.h"
#include "pipeline/sdkmsg.h"
#include "pipeline/sdkqueue.h"

class CLockManager;
class CMainFilter;

// What the stages need of the driver object; the driver implements it.
class KelFilterDriverI {
public:
    // The scan queue, whose scan-ahead pages a deleted page gives back.
    virtual SDKScanQueueC& FilterScanQueue() = 0;
    virtual CLockManager& FilterLockManager() = 0;
    // Runs the driver's page filtering on the calling thread.
    virtual void RunFilterThread(void* pStage) = 0;
    // False when the engine was told to keep blank pages, so that none of this scan's pages can come
    // marked as deleted; asked at each page's start.
    virtual bool FilterPagesMayBeDeleted() { return true; }

protected:
    ~KelFilterDriverI() = default;
};

// A binary lock that any thread may release: an auto-reset event created signalled.
class CLockManager {
public:
    CLockManager();
    virtual ~CLockManager();
    CLockManager(const CLockManager&) = delete;
    CLockManager& operator=(const CLockManager&) = delete;
    virtual void Lock();
    virtual void Unlock();
    HANDLE GetEvent() const { return m_Event.get(); }

private:
    KelKernelHandle m_Event;
};

// Sixteen values a stage keeps about the page now passing; each starts unset.
class ImageDescription {
public:
    enum Field : int {
        SamplesPerPixel,
        BitsPerSample,
        Photometric,
        PlanarConfiguration,
        Compression,
        XPosition,
        YPosition,
        ImageWidth,
        ImageLength,
        Orientation,
        XScaleNumerator,
        XScaleDenominator,
        YScaleNumerator,
        YScaleDenominator,
        ResolutionNumerator,
        ResolutionDenominator,
        FieldCount
    };

    ImageDescription() { Reset(); }
    void Reset();
    // Every unset field takes its default.
    void FillDefaults();
    // Every unset field takes the value of the same field of other.
    void MergeUnset(const ImageDescription& other);
    // The field a long tag of the page sets; FieldCount for any other tag.
    static Field FieldOfLongTag(std::uint16_t wTag);

    std::int32_t& operator[](Field f) { return m_Values[f]; }
    std::int32_t operator[](Field f) const { return m_Values[f]; }
    bool IsSet(Field f) const { return m_Values[f] != FILTER_UNSET; }
    // The resolution pair, numerator first, as a rational tag passes it on.
    const std::int32_t* ResolutionPair() const { return &m_Values[ResolutionNumerator]; }
    const std::int32_t* XScalePair() const { return &m_Values[XScaleNumerator]; }
    const std::int32_t* YScalePair() const { return &m_Values[YScaleNumerator]; }

private:
    std::int32_t m_Values[FieldCount];
};

class CBaseFilter {
public:
    CBaseFilter() = default;
    virtual ~CBaseFilter() = default;
    CBaseFilter(const CBaseFilter&) = delete;
    CBaseFilter& operator=(const CBaseFilter&) = delete;

    virtual void RunFilter() = 0;
    virtual void StartThread();
    // Runs the stage on a kept thread instead of a thread of its own (a thread's start and end cost
    // milliseconds under Wine); the run is then waited for through the kept thread, which needs no kernel
    // object of its own.
    virtual void StartThreadOn(KelWorkThread& worker);
    virtual void WaitThread();
    virtual SDKMsgC* GetMessage();
    // Hands the message on; the stage no longer owns it.
    virtual void ForwardMessage(SDKMsgC* pMsg);
    virtual void SetInputQueue(SDKQueueC* pQueue) { m_pInputQueue = pQueue; }
    virtual void SetOutputQueue(SDKQueueC* pQueue) { m_pOutputQueue = pQueue; }

    SDKQueueC* GetInputQueue() const { return m_pInputQueue; }
    SDKQueueC* GetOutputQueue() const { return m_pOutputQueue; }
    // The stage's own thread while it is recorded, else null (also while it runs on a kept thread).
    HANDLE GetThread() const { return m_Thread.get(); }
    // True from the start of the stage's run until its loop has returned.
    bool IsThreadRunning();

protected:
    SDKQueueC* m_pInputQueue = nullptr;
    SDKQueueC* m_pOutputQueue = nullptr;
    // Set while the stage runs on its producer's thread, or on its consumer's (CFilter), rather than on a
    // loop of its own.
    std::atomic<bool> m_bRunsOnProducer{false};
    std::atomic<bool> m_bRunsOnConsumer{false};

private:
    static DWORD WINAPI ThreadMain(LPVOID pStage);
    static void WorkerMain(void* pStage);
    // True, after telling the user, when the stage's thread runs already.
    bool AlreadyStarted() const;

    KelKernelHandle m_Thread;
    KelWorkThread* m_pWorker = nullptr; // the kept thread of the current run, if any
};

class CFilter : public CBaseFilter {
public:
    // BeginRun, the stage's loop over its input, then EndRun; a stage that runs on this one's thread
    // begins and ends with it.
    void RunFilter() override;
    // What a stage does once on the thread of a run before its first message, and after its last.
    virtual void BeginRun() {}
    virtual void EndRun() {}
    // True for a stage that passes most messages on as they come: a hand-off to a thread of its own would
    // cost more than its work, and it may run on its producer's thread.
    virtual bool RunsOnProducer() const { return false; }
    // True for a stage whose run is this class's loop over its input queue.
    virtual bool LoopsOverMessages() const { return true; }
    // True for a stage that hands each message on as it comes, or holds at most a page: at the head of a
    // chain whose other stages all run on their producer's thread, the chain then runs inside the reads of
    // its end, on the reader's thread, and no message crosses a thread between the scan queue and the host.
    virtual bool RunsOnConsumer() const { return false; }

    // A run on the producer's thread: marked running here, begun and ended on the producer's thread, and
    // fed there by the producer's puts into the stage's input (CFilterNode's queue).
    void MarkRunOnProducer(CFilter* pProducer);
    // Runs one message through the stage on the producer's thread; ends the run when the stage ends.
    void TakeFromProducer(SDKMsgC* pMsg);
    bool IsRunningOnProducer() const { return m_bRunsOnProducer.load(std::memory_order_acquire); }

    // A run on the consumer's thread: marked running here, begun at the first read of the chain's end, and
    // fed there one input message at a time (CStageQueueC::GetBuffer). When a stage behind it ends first,
    // nobody reads on, and the run goes on to its end on pSpare (or a thread of its own), as the stage's own
    // loop would have.
    void MarkRunOnConsumer(KelWorkThread* pSpare);
    // Runs the next input message through the stage; false when none came within lWaitMs. A failure of the
    // read (the scan queue's fix-up stages run inside it) ends the run with the scan's error, as the stage's
    // own loop would.
    bool FeedOnConsumer(std::int32_t lWaitMs);
    bool IsRunningOnConsumer() const { return m_bRunsOnConsumer.load(std::memory_order_acquire); }
    // A run on the consumer's thread takes what its input holds already and ends; any other waits for its
    // thread.
    void WaitThread() override;

    // Each handler owns its message and returns FILTER_CONTINUE or FILTER_END.
    virtual std::int32_t ProcessMessage(SDKMsgC* pMsg);
    virtual std::int32_t LongTagMessage(SDKMsgC* pMsg);
    virtual std::int32_t RatTagMessage(SDKMsgC* pMsg);
    virtual std::int32_t AsciiTagMessage(SDKMsgC* pMsg);
    virtual std::int32_t BarDataReadyMessage(SDKMsgC* pMsg);
    virtual std::int32_t EndorserDataStartMessage(SDKMsgC* pMsg);
    virtual std::int32_t EndorserDataReadyMessage(SDKMsgC* pMsg);
    virtual std::int32_t DataMessage(SDKMsgC* pMsg);
    virtual std::int32_t WindowStartMessage(SDKMsgC* pMsg);
    virtual std::int32_t WindowDoneMessage(SDKMsgC* pMsg);
    virtual std::int32_t NextPageMessage(SDKMsgC* pMsg);
    virtual std::int32_t ScanDoneMessage(SDKMsgC* pMsg);
    virtual std::int32_t ErrorMessage(SDKMsgC* pMsg);

    const ImageDescription& GetInputDescription() const { return InputDescription; }

protected:
    // Forwards and answers FILTER_CONTINUE.
    std::int32_t Pass(SDKMsgC* pMsg);

    ImageDescription InputDescription;

private:
    // One message through ProcessMessage; false when the stage ends. A failure travels on as the scan's
    // error.
    bool Handle(SDKMsgC* pMsg);
    // Inside a handler: the stage's failure becomes the scan's error, through the handler so that a held
    // page is let go first.
    void Fail();
    // The stage's begin step and that of the stages on its thread, on the calling thread.
    void BeginHere();
    void BeginOnProducer();
    void EndOnProducer();
    void EndOnConsumer();
    // True when a stage that runs on this one's thread has ended.
    bool StageBehindEnded() const;
    // Moves a run begun on the consumer's thread to a thread, where RunFilter goes on with it.
    void MoveToThread();

    // The stage that runs on this one's thread, begun and ended with this one's run.
    CFilter* m_pOnThisThread = nullptr;
    bool m_bBegun = false;
    KelWorkThread* m_pSpare = nullptr;
    // RunFilter takes over a run that began on the consumer's thread: it neither begins it nor the stages
    // on its thread again.
    bool m_bContinuing = false;
};

// A chain's queue between two stages: a put hands the message straight to a consumer that runs on the
// producer's thread, while that one runs; else it is queued. At the chain's end, while the chain runs on
// its reader's thread, a read that finds the queue empty feeds the chain's head until something comes out.
class CStageQueueC : public SDKMaxByteQueueC {
public:
    SDKMsgC* GetBuffer(std::int32_t lTimeoutMs, SDKYieldProc pfnYield, std::uint32_t dwLogMask) override;
    void PutBuffer(SDKMsgC* pMsg) override;
    void SetConsumerOnProducer(CFilter* pConsumer) { m_pConsumer = pConsumer; }
    void SetFeeder(CFilter* pHead) { m_pFeeder = pHead; }

private:
    CFilter* m_pConsumer = nullptr;
    CFilter* m_pFeeder = nullptr;
};

// One child of a grouper: the filter and the queue it writes into.
class CFilterNode {
public:
    explicit CFilterNode(std::unique_ptr<CFilter> pFilter);
    // Deletes what is left in the queue, then the filter.
    ~CFilterNode();
    CFilterNode(const CFilterNode&) = delete;
    CFilterNode& operator=(const CFilterNode&) = delete;

    CFilter* GetFilter() const { return m_pFilter.get(); }
    SDKMaxByteQueueC& Queue() { return m_Queue; }
    CStageQueueC& StageQueue() { return m_Queue; }

    CFilterNode* pNext = nullptr;

private:
    CStageQueueC m_Queue;
    std::unique_ptr<CFilter> m_pFilter;
};

class CFilterGrouper : public CFilter {
public:
    CFilterGrouper() = default;
    ~CFilterGrouper() override;

    void StartThread() override;
    // A group inside a chain runs its children on kept threads of its own, not on the one it is given.
    void StartThreadOn(KelWorkThread& worker) override;
    void WaitThread() override;
    bool LoopsOverMessages() const override { return false; }
    void SetInputQueue(SDKQueueC* pQueue) override;
    void SetOutputQueue(SDKQueueC* pQueue) override;

    // Takes ownership of the filter and appends it as the last child.
    virtual void Add(CFilter* pFilter);
    // Waits for every child's thread, then deletes the children with what their queues still hold.
    virtual void RemoveAll();
    virtual int Count();
    // Where the chain ends: the last child's queue, or the grouper's input without children.
    virtual SDKQueueC* OutputQueue();

    CFilterNode* GetFirstNode() const { return m_pHead; }

protected:
    // Starts every child's stage, each on a kept thread of this grouper or, where it may, on the thread of
    // the stage before it; bHeadOnConsumer lets a chain of such stages run on the thread that reads its end.
    void StartChildren(bool bHeadOnConsumer = false);

private:
    CFilterNode* LastNode() const;

    CFilterNode* m_pHead = nullptr;
    // One kept thread per child place; they outlive the children, which every scan start makes anew.
    std::vector<std::unique_ptr<KelWorkThread>> m_Workers;
};

class CFilterManager : public CFilterGrouper {
public:
    // Starts the children's threads; without children it starts nothing.
    void StartThread() override;
    virtual void SetUserValue(std::int32_t lValue) { m_lUserValue = lValue; }
    virtual std::int32_t GetUserValue() { return m_lUserValue; }

private:
    std::int32_t m_lUserValue = 0;
};

// The stage that runs the driver's page filtering.
class CMainFilter : public CFilter {
public:
    explicit CMainFilter(KelFilterDriverI* pDriver) : m_pDriver(pDriver) {}
    void RunFilter() override;
    bool LoopsOverMessages() const override { return false; }

private:
    KelFilterDriverI* m_pDriver;
};
