/*
 * Runs scan messages through a chain of filter stages linked by queues. A stage takes a message,
 * dispatches it by type to a handler, and the handler forwards or deletes it, until one returns
 * FILTER_END. The loop runs on a thread of its own, inside the put of the stage before it, or
 * inside a read of the chain's end; atomic flags tell the queues which of these holds. The grouper
 * owns stages and queues, chooses where each stage runs, and must be waited for before its nodes
 * go.
 */
#include "filters/filter.h"

#include <new>
#include <utility>

#include "base/sdkprint.h"

namespace {

// A read of the chain's end feeds its head with waits this long, so that it looks at the time between them.
constexpr std::int32_t kFeedWaitMs = 1;
// The last messages of a scan are queued already when a run on the consumer's thread is waited for.
constexpr std::int32_t kFinishWaitMs = 1;

// For log lines only: a pointer-sized handle is cut to the 32 bits that the %08lX format prints.
unsigned long HandleBits(HANDLE h) { return static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(h)); }

} // namespace

// ---- CLockManager

CLockManager::CLockManager() : m_Event(CreateEventW(nullptr, FALSE, TRUE, nullptr)) {
    LogPrintfDefault("Lock Manager creating lock (0x%08lX).", HandleBits(m_Event.get()));
}

CLockManager::~CLockManager() {
    LogPrintfDefault("Lock Manager destroying lock (0x%08lX).", HandleBits(m_Event.get()));
}

// The event is auto-reset and starts signalled, so one waiter passes and the rest block. It knows
// no owning thread: a second Lock without an Unlock waits forever, even on the same thread.
void CLockManager::Lock() {
    LogPrintfDefault("Lock Manager (0x%08lX): Locking.", HandleBits(m_Event.get()));
    WaitForSingleObject(m_Event.get(), INFINITE);
    LogPrintfDefault("Lock Manager (0x%08lX): Locked.", HandleBits(m_Event.get()));
}

// Lets one waiter through. With nobody waiting the event just stays signalled, so repeated Unlocks
// do not add up.
void CLockManager::Unlock() {
    LogPrintfDefault("Lock Manager (0x%08lX): Unlocking.", HandleBits(m_Event.get()));
    SetEvent(m_Event.get());
    LogPrintfDefault("Lock Manager (0x%08lX): Unlocked.", HandleBits(m_Event.get()));
}

// ---- ImageDescription

void ImageDescription::Reset() {
    for (std::int32_t& l : m_Values)
        l = FILTER_UNSET;
}

void ImageDescription::FillDefaults() {
    // Entries stand in the order of the Field enum; a new field needs its default at the same
    // position.
    static constexpr std::int32_t kDefaults[FieldCount] = {1,    1, 0, 1, 1, 0, 0, 1000,
                                                           1000, 1, 1, 1, 1, 1, 1, 1};
    for (int i = 0; i < FieldCount; ++i)
        if (m_Values[i] == FILTER_UNSET) m_Values[i] = kDefaults[i];
}

// Values already set here win. Merge before FillDefaults, which leaves nothing unset to merge
// into.
void ImageDescription::MergeUnset(const ImageDescription& other) {
    for (int i = 0; i < FieldCount; ++i)
        if (m_Values[i] == FILTER_UNSET) m_Values[i] = other.m_Values[i];
}

// FieldCount means the tag describes no field; it is one past the last index, so callers test for
// it before indexing.
ImageDescription::Field ImageDescription::FieldOfLongTag(std::uint16_t wTag) {
    switch (wTag) {
    case keltag::SamplesPerPixel:
        return SamplesPerPixel;
    case keltag::BitsPerSample:
        return BitsPerSample;
    case keltag::PhotoMetric:
        return Photometric;
    case keltag::PlanarConfiguration:
        return PlanarConfiguration;
    case keltag::Compression:
        return Compression;
    case keltag::ImageWidth:
        return ImageWidth;
    case keltag::ImageLength:
        return ImageLength;
    default:
        return FieldCount;
    }
}

// ---- CBaseFilter

DWORD WINAPI CBaseFilter::ThreadMain(LPVOID pStage) {
    return static_cast<DWORD>(KelBarrier("filter thread", [pStage] {
        static_cast<CBaseFilter*>(pStage)->RunFilter();
        return 0;
    }));
}

// Looks at whether a run was started, not whether it still goes on: after a loop ends, its handle
// or worker stays set until WaitThread, so a stage must be waited for before it starts again.
bool CBaseFilter::AlreadyStarted() const {
    // One stage owns one thread: a second loop on the same queues would split the pages between them.
    if (!m_Thread && !m_pWorker && !m_bRunsOnProducer.load() && !m_bRunsOnConsumer.load()) return false;
    MessageBoxA(nullptr, FILTER_THREAD_STARTED_TEXT, FILTER_THREAD_STARTED_CAPTION, MB_OK);
    return true;
}

void CBaseFilter::StartThread() {
    if (AlreadyStarted()) return;
    m_Thread.reset(CreateThread(nullptr, 0, &CBaseFilter::ThreadMain, this, 0, nullptr));
    if (!m_Thread) {
        LogPrintf(LOG_FILT_THRD, "CBaseFilter::StartThread could not create a thread (%lu)", GetLastError());
        // Thrown as a plain int, the same code whatever reason Windows gave.
        throw static_cast<int>(KEL_ERR_NOMEMORY);
    }
}

void CBaseFilter::StartThreadOn(KelWorkThread& worker) {
    if (AlreadyStarted()) return;
    if (!worker.Run(&CBaseFilter::WorkerMain, this)) {
        // A kept thread that cannot take the run: the stage gets a thread of its own.
        StartThread();
        return;
    }
    // Set only once the worker has taken the run, so that WaitThread waits on the worker or on the
    // stage's own thread, whichever really has it.
    m_pWorker = &worker;
}

void CBaseFilter::WorkerMain(void* pStage) { ThreadMain(pStage); }

void CBaseFilter::WaitThread() {
    // The kept thread tells the run's end once the stage is no longer touched.
    if (KelWorkThread* pWorker = std::exchange(m_pWorker, nullptr)) {
        pWorker->Wait();
        return;
    }
    if (!m_Thread) return;
    // A thread handle becomes signalled when the thread ends. Closing it afterwards lets the stage
    // be started again.
    WaitForSingleObject(m_Thread.get(), INFINITE);
    m_Thread.reset();
}

bool CBaseFilter::IsThreadRunning() {
    // A stage without a thread of its own counts as running from its mark until its end.
    if (m_bRunsOnProducer.load(std::memory_order_acquire) ||
        m_bRunsOnConsumer.load(std::memory_order_acquire))
        return true;
    if (m_pWorker) return m_pWorker->IsRunning();
    // A zero timeout only asks: WAIT_TIMEOUT means the thread has not ended yet.
    return m_Thread && WaitForSingleObject(m_Thread.get(), 0) == WAIT_TIMEOUT;
}

SDKMsgC* CBaseFilter::GetMessage() {
    if (!m_pInputQueue) return nullptr;
    return m_pInputQueue->GetBuffer(SDK_QUEUE_NO_TIMEOUT, nullptr, LOG_FILT_THRD);
}

// Takes ownership in either case, so a caller reads what it needs from the message beforehand.
void CBaseFilter::ForwardMessage(SDKMsgC* pMsg) {
    // Without an output nobody could ever take the message.
    if (!m_pOutputQueue) {
        delete pMsg;
        return;
    }
    m_pOutputQueue->PutBuffer(pMsg);
}

// ---- CFilter

void CFilter::RunFilter() {
    // A run moved here from the consumer's thread has already begun. Beginning it again would
    // reset the stage's state in the middle of a scan.
    if (!std::exchange(m_bContinuing, false)) BeginHere();
    for (;;) {
        SDKMsgC* pMsg = nullptr;
        try {
            pMsg = GetMessage();
        } catch (...) {
            // The scan queue's fix-up stages run inside this read and may throw.
            Fail();
            break;
        }
        if (!pMsg || !Handle(pMsg)) break;
    }
    // Reached by every way out of the loop, after a failure too, so BeginRun is paired with one
    // EndRun.
    EndRun();
    // A stage on this thread cannot outlive the loop that feeds it.
    if (m_pOnThisThread) m_pOnThisThread->EndOnProducer();
}

bool CFilter::Handle(SDKMsgC* pMsg) {
    try {
        return ProcessMessage(pMsg) != FILTER_END;
    } catch (...) {
        Fail();
        return false;
    }
}

// Call this only inside a catch block, as the code is taken from the exception in flight. The
// error goes through the stage's own ErrorMessage, so a stage that holds messages can release them
// before the error goes on.
void CFilter::Fail() {
    const std::int32_t lCode = KelCurrentExceptionCode("CFilter::RunFilter");
    LogPrintf(LOG_FILT_THRD, "CFilter::RunFilter ending with error %ld", static_cast<long>(lCode));
    KelSwallow("CFilter::RunFilter", [&] { ErrorMessage(new SDKMsgErrorC(lCode)); });
}

void CFilter::MarkRunOnProducer(CFilter* pProducer) {
    if (IsRunningOnProducer()) return;
    pProducer->m_pOnThisThread = this;
    m_bBegun = false;
    // Stored last and with release, so a thread that loads the flag with acquire also sees the
    // fields set above.
    m_bRunsOnProducer.store(true, std::memory_order_release);
}

void CFilter::BeginOnProducer() {
    if (!IsRunningOnProducer() || m_bBegun) return;
    m_bBegun = true;
    BeginHere();
}

// Begins this stage and then, one after another, the stages behind it that share its thread, all
// before the first message flows.
void CFilter::BeginHere() {
    BeginRun();
    if (m_pOnThisThread) m_pOnThisThread->BeginOnProducer();
}

void CFilter::EndOnProducer() {
    // Makes a second call do nothing: a stage may end by its own FILTER_END and be asked again
    // when its producer's loop ends.
    if (!IsRunningOnProducer()) return;
    if (m_bBegun) EndRun();
    m_bBegun = false;
    m_bRunsOnProducer.store(false, std::memory_order_release);
    if (m_pOnThisThread) m_pOnThisThread->EndOnProducer();
}

// Handle catches what the stage throws, so a failure here ends this stage and does not unwind into
// the producer's handler.
void CFilter::TakeFromProducer(SDKMsgC* pMsg) {
    if (!Handle(pMsg)) EndOnProducer();
}

void CFilter::MarkRunOnConsumer(KelWorkThread* pSpare) {
    if (IsRunningOnConsumer()) return;
    m_pSpare = pSpare;
    m_bBegun = false;
    m_bContinuing = false;
    m_bRunsOnConsumer.store(true, std::memory_order_release);
}

// Takes at most one message. True means something happened, a message handled or the run ended;
// false means nothing came in time or the stage does not run here.
bool CFilter::FeedOnConsumer(std::int32_t lWaitMs) {
    if (!IsRunningOnConsumer()) return false;
    if (!std::exchange(m_bBegun, true)) BeginHere();
    if (!m_pInputQueue) {
        EndOnConsumer();
        return true;
    }
    SDKMsgC* pMsg = nullptr;
    try {
        pMsg = m_pInputQueue->GetBuffer(lWaitMs, nullptr, LOG_FILT_THRD);
    } catch (...) {
        Fail();
        EndOnConsumer();
        return true;
    }
    // No message only means the wait ran out, so the run stays open, whereas in RunFilter a null
    // ends the loop.
    if (!pMsg) return false;
    if (!Handle(pMsg))
        EndOnConsumer();
    else if (StageBehindEnded())
        MoveToThread();
    return true;
}

// Follows the stages that share this thread. Once one has ended, what is put to it stays in its
// queue and no longer reaches the chain's end.
bool CFilter::StageBehindEnded() const {
    for (const CFilter* p = m_pOnThisThread; p; p = p->m_pOnThisThread)
        if (!p->IsRunningOnProducer()) return true;
    return false;
}

void CFilter::MoveToThread() {
    LogPrintf(LOG_FILT_THRD, "CFilter: a stage behind ended; the chain's head goes on on a thread");
    // Set before the thread starts so that RunFilter skips BeginRun. The consumer flag must be
    // cleared before the start as well, or AlreadyStarted would refuse it.
    m_bContinuing = true;
    m_bBegun = false;
    m_bRunsOnConsumer.store(false, std::memory_order_release);
    if (m_pSpare)
        StartThreadOn(*m_pSpare);
    else
        StartThread();
}

void CFilter::EndOnConsumer() {
    if (m_bBegun) EndRun();
    m_bBegun = false;
    m_bRunsOnConsumer.store(false, std::memory_order_release);
    if (m_pOnThisThread) m_pOnThisThread->EndOnProducer();
}

void CFilter::WaitThread() {
    // What the scan left queued goes through the stage as its own loop would have taken it; nothing more
    // comes once the chain is waited for.
    while (IsRunningOnConsumer() && m_pInputQueue && !m_pInputQueue->IsEmpty())
        FeedOnConsumer(kFinishWaitMs);
    // Closes a run whose scan done or error never came. If feeding moved the stage to a thread
    // instead, the base call below waits for that one.
    if (IsRunningOnConsumer()) EndOnConsumer();
    CBaseFilter::WaitThread();
}

// The handlers cast by this type without another check. Each takes over the message, and an
// unknown type is passed on untouched.
std::int32_t CFilter::ProcessMessage(SDKMsgC* pMsg) {
    switch (pMsg->GetType()) {
    case SDK_MSG_TAG_LONG:
        return LongTagMessage(pMsg);
    case SDK_MSG_TAG_RAT:
        return RatTagMessage(pMsg);
    case SDK_MSG_TAG_ASCII:
        return AsciiTagMessage(pMsg);
    case SDK_MSG_BARDATAREADY:
        return BarDataReadyMessage(pMsg);
    case SDK_MSG_ENDORSER_DATA_START:
        return EndorserDataStartMessage(pMsg);
    case SDK_MSG_ENDORSER_DATA_READY:
        return EndorserDataReadyMessage(pMsg);
    case SDK_MSG_DATA:
        return DataMessage(pMsg);
    case SDK_MSG_WINDOW_START:
        return WindowStartMessage(pMsg);
    case SDK_MSG_WINDOW_DONE:
        return WindowDoneMessage(pMsg);
    case SDK_MSG_NEXTPAGE:
        return NextPageMessage(pMsg);
    case SDK_MSG_SCAN_DONE:
        return ScanDoneMessage(pMsg);
    case SDK_MSG_ERROR:
        return ErrorMessage(pMsg);
    default:
        return Pass(pMsg);
    }
}

std::int32_t CFilter::Pass(SDKMsgC* pMsg) {
    ForwardMessage(pMsg);
    return FILTER_CONTINUE;
}

std::int32_t CFilter::LongTagMessage(SDKMsgC* pMsg) {
    const auto& tag = static_cast<const SDKMsgTagLongC&>(*pMsg);
    const ImageDescription::Field f = ImageDescription::FieldOfLongTag(tag.GetTag());
    // Noted before Pass, since after forwarding the message belongs to someone else.
    if (f != ImageDescription::FieldCount) InputDescription[f] = tag.GetLong();
    return Pass(pMsg);
}

std::int32_t CFilter::RatTagMessage(SDKMsgC* pMsg) {
    const auto& tag = static_cast<const SDKMsgTagRatC&>(*pMsg);
    if (tag.GetTag() == keltag::XResolution) {
        InputDescription[ImageDescription::ResolutionNumerator] = tag.GetNumerator();
        InputDescription[ImageDescription::ResolutionDenominator] = tag.GetDenominator();
    }
    return Pass(pMsg);
}

std::int32_t CFilter::AsciiTagMessage(SDKMsgC* pMsg) { return Pass(pMsg); }
std::int32_t CFilter::BarDataReadyMessage(SDKMsgC* pMsg) { return Pass(pMsg); }
std::int32_t CFilter::EndorserDataStartMessage(SDKMsgC* pMsg) { return Pass(pMsg); }
std::int32_t CFilter::EndorserDataReadyMessage(SDKMsgC* pMsg) { return Pass(pMsg); }
std::int32_t CFilter::DataMessage(SDKMsgC* pMsg) { return Pass(pMsg); }

std::int32_t CFilter::WindowStartMessage(SDKMsgC* pMsg) {
    // Keeps the previous page's values from showing up as this page's.
    InputDescription.Reset();
    return Pass(pMsg);
}

std::int32_t CFilter::WindowDoneMessage(SDKMsgC* pMsg) { return Pass(pMsg); }
std::int32_t CFilter::NextPageMessage(SDKMsgC* pMsg) { return Pass(pMsg); }

std::int32_t CFilter::ScanDoneMessage(SDKMsgC* pMsg) {
    // Forwarded before ending, so the stages behind also learn that the scan is over.
    ForwardMessage(pMsg);
    return FILTER_END;
}

std::int32_t CFilter::ErrorMessage(SDKMsgC* pMsg) {
    // Read first, because the message may be gone once forwarded. A batch separator travels as an
    // error but does not end the stage.
    const bool bSeparator = static_cast<const SDKMsgErrorC&>(*pMsg).GetCode() == KEL_ERR_BATCHSEP;
    ForwardMessage(pMsg);
    return bSeparator ? FILTER_CONTINUE : FILTER_END;
}

// ---- CStageQueueC

void CStageQueueC::PutBuffer(SDKMsgC* pMsg) {
    // Only the producer puts, and the consumer's run on its thread begins and ends there too.
    if (m_pConsumer && m_pConsumer->IsRunningOnProducer()) {
        // The consumer finishes the message before this put returns, so nothing is queued. After
        // the consumer has ended, puts go into the queue instead.
        m_pConsumer->TakeFromProducer(pMsg);
        return;
    }
    SDKMaxByteQueueC::PutBuffer(pMsg);
}

SDKMsgC* CStageQueueC::GetBuffer(std::int32_t lTimeoutMs, SDKYieldProc pfnYield, std::uint32_t dwLogMask) {
    CFilter* pHead = m_pFeeder;
    if (!pHead || !pHead->IsRunningOnConsumer())
        return SDKMaxByteQueueC::GetBuffer(lTimeoutMs, pfnYield, dwLogMask);
    // The reader's yield is called here, before the look and then at least every poll time while the head
    // waits for its input, which it reads without one: what a read of the input throws is the stage's
    // failure, what the yield throws the reader's.
    const DWORD dwStart = GetTickCount();
    DWORD dwYielded = dwStart;
    CallYield(pfnYield, this, dwLogMask);
    for (;;) {
        // Looked at before each feed, since one message into the head may yield none or several
        // here.
        if (!IsEmpty()) return SDKMaxByteQueueC::GetBuffer(SDK_QUEUE_NO_TIMEOUT, nullptr, dwLogMask);
        // Checked again because a feed can end the head's run or move it to a thread; from then on
        // this is an ordinary waiting read.
        if (!pHead->IsRunningOnConsumer())
            return SDKMaxByteQueueC::GetBuffer(lTimeoutMs, pfnYield, dwLogMask);
        const DWORD dwNow = GetTickCount();
        // Unsigned subtraction survives the tick counter's wrap: from 0xFFFFFFF0 to 0x10 gives 32
        // ms. A timeout of zero or less never expires in this loop.
        if (lTimeoutMs > 0 && dwNow - dwStart > static_cast<DWORD>(lTimeoutMs)) return nullptr;
        if (dwNow - dwYielded >= SDK_QUEUE_POLL_MS) {
            dwYielded = dwNow;
            CallYield(pfnYield, this, dwLogMask);
        }
        pHead->FeedOnConsumer(kFeedWaitMs);
    }
}

// ---- CFilterNode

CFilterNode::CFilterNode(std::unique_ptr<CFilter> pFilter) : m_pFilter(std::move(pFilter)) {
    // With the head fed by the reader, one thread fills and empties the last queue, so a put
    // waiting for room would never return.
    m_Queue.SetMaxBytes(SDK_QUEUE_NO_BYTE_LIMIT);
}

CFilterNode::~CFilterNode() {
    while (!m_Queue.IsEmpty())
        delete m_Queue.GetBuffer(SDK_QUEUE_NO_TIMEOUT, nullptr, LOG_FILT_THRD);
    // The filter holds a pointer to m_Queue, so it goes while the queue still exists.
    m_pFilter.reset();
}

// ---- CFilterGrouper

CFilterGrouper::~CFilterGrouper() { RemoveAll(); }

CFilterNode* CFilterGrouper::LastNode() const {
    CFilterNode* pNode = m_pHead;
    while (pNode && pNode->pNext)
        pNode = pNode->pNext;
    return pNode;
}

// Owns the filter from the first line; null is ignored. The new stage reads the former last node's
// queue, or the chain's input if it is the first, and writes to its own node's queue.
void CFilterGrouper::Add(CFilter* pFilter) {
    std::unique_ptr<CFilter> pOwned(pFilter);
    if (!pOwned) return;
    auto* pNode = new CFilterNode(std::move(pOwned));
    CFilterNode* pLast = LastNode();
    pNode->GetFilter()->SetInputQueue(pLast ? &pLast->Queue() : m_pInputQueue);
    pNode->GetFilter()->SetOutputQueue(&pNode->Queue());
    if (pLast)
        pLast->pNext = pNode;
    else
        m_pHead = pNode;
}

void CFilterGrouper::RemoveAll() {
    // The stages use their nodes and queues until they end, so nothing may be deleted before this
    // wait.
    WaitThread();
    while (CFilterNode* pNode = m_pHead) {
        m_pHead = pNode->pNext;
        delete pNode;
    }
}

int CFilterGrouper::Count() {
    int n = 0;
    for (CFilterNode* pNode = m_pHead; pNode; pNode = pNode->pNext)
        ++n;
    return n;
}

SDKQueueC* CFilterGrouper::OutputQueue() {
    CFilterNode* pLast = LastNode();
    // An empty chain changes nothing, so its input is also its output.
    return pLast ? &pLast->Queue() : m_pInputQueue;
}

void CFilterGrouper::SetInputQueue(SDKQueueC* pQueue) {
    CFilter::SetInputQueue(pQueue);
    if (m_pHead) m_pHead->GetFilter()->SetInputQueue(pQueue);
}

// Call after the last Add: a stage added later reads the former last node's own queue, which that
// stage no longer fills once redirected.
void CFilterGrouper::SetOutputQueue(SDKQueueC* pQueue) {
    CFilter::SetOutputQueue(pQueue);
    if (CFilterNode* pLast = LastNode()) pLast->GetFilter()->SetOutputQueue(pQueue);
}

void CFilterGrouper::StartThread() {
    if (!m_pHead) {
        CFilter::StartThread();
        return;
    }
    StartChildren();
}

// With stages in the chain the given worker stays unused; they run on the grouper's own workers.
void CFilterGrouper::StartThreadOn(KelWorkThread& worker) {
    if (!m_pHead) {
        CFilter::StartThreadOn(worker);
        return;
    }
    StartChildren();
}

void CFilterGrouper::StartChildren(bool bHeadOnConsumer) {
    // Every run on a producer's thread is marked before any producer starts, so that none of its puts
    // can miss it.
    for (CFilterNode* pNode = m_pHead; pNode && pNode->pNext; pNode = pNode->pNext) {
        CFilter* pProducer = pNode->GetFilter();
        CFilter* pConsumer = pNode->pNext->GetFilter();
        const bool bOnProducer =
            pConsumer->RunsOnProducer() && pConsumer->LoopsOverMessages() && pProducer->LoopsOverMessages();
        // Set on each start, also to null, so that no choice from an earlier run lingers.
        pNode->StageQueue().SetConsumerOnProducer(bOnProducer ? pConsumer : nullptr);
        if (bOnProducer) pConsumer->MarkRunOnProducer(pProducer);
    }
    CFilter* pHead = m_pHead ? m_pHead->GetFilter() : nullptr;
    // The reader can drive the head only if every stage behind it runs on its producer, so that
    // one feed carries a message through the whole chain. A single stage meets this by itself.
    bool bOnConsumer = bHeadOnConsumer && pHead && pHead->RunsOnConsumer() && pHead->LoopsOverMessages();
    for (CFilterNode* pNode = m_pHead; bOnConsumer && pNode && pNode->pNext; pNode = pNode->pNext)
        bOnConsumer = pNode->pNext->GetFilter()->IsRunningOnProducer();
    if (CFilterNode* pLast = LastNode()) pLast->StageQueue().SetFeeder(bOnConsumer ? pHead : nullptr);
    if (bOnConsumer) {
        // This worker is the spare for MoveToThread. It is free then, because with the head on the
        // consumer every stage is marked and the loop below starts none.
        if (m_Workers.empty()) m_Workers.push_back(std::make_unique<KelWorkThread>());
        pHead->MarkRunOnConsumer(m_Workers.front().get());
    }
    std::size_t i = 0;
    for (CFilterNode* pNode = m_pHead; pNode; pNode = pNode->pNext) {
        CFilter* pFilter = pNode->GetFilter();
        if (pFilter->IsRunningOnProducer() || pFilter->IsRunningOnConsumer()) continue;
        // Workers are kept for later runs and added only when short. In a chain A, B, C where only
        // B runs on its producer, A takes worker 0 and C worker 1.
        if (i == m_Workers.size()) m_Workers.push_back(std::make_unique<KelWorkThread>());
        pFilter->StartThreadOn(*m_Workers[i++]);
    }
}

void CFilterGrouper::WaitThread() {
    if (!m_pHead) {
        CFilter::WaitThread();
        return;
    }
    // Waits from the head down, so each stage's producer has finished before the stage itself is
    // waited for.
    for (CFilterNode* pNode = m_pHead; pNode; pNode = pNode->pNext)
        pNode->GetFilter()->WaitThread();
}

// ---- CFilterManager

void CFilterManager::StartThread() { StartChildren(true); }

// ---- CMainFilter

void CMainFilter::RunFilter() { m_pDriver->RunFilterThread(this); }
