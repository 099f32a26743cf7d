// The host's side of a scan: page, forward, data and end messages read the application queue and turn
// its messages into the host's answers.
#include <cstring>

#include "scan/scanconst.h"
#include "scan/sdkscan.h"
#include "base/sdkprint.h"
#include "tags/sdktags.h"

using namespace scanconst;

namespace {
// ApplyTagLong hands these tags' values to the host's SetReportedCounter as well as forwarding
// them like other long tags.
constexpr std::uint16_t kCounterTags[] = {1763, 1770, 1771, 1772};
// Once the device's scan is stopped its thread ends within moments; a clearing that hears nothing of the
// scan for this long stops waiting for its end message.
constexpr std::int32_t kScanEndWaitMs = 30000;
// The cast is unchecked, so the caller must have seen the type SDK_MSG_ERROR first. The code is
// read out of the message, so take it before the message is deleted.
int ErrorCodeOf(SDKMsgC* pMsg) { return static_cast<SDKMsgErrorC*>(pMsg)->GetCode(); }
} // namespace

// Hands back the next message of the application queue, which the caller then owns and must delete
// or pass to a method that takes it. The result is never null: a failed wait leaves as an int
// exception. StartPage, Forward, PutData and EndStackReads all read through here.
SDKMsgC* SDKScanC::ReadAppQueue() {
    SDKMsgC* pMsg = nullptr;
    try {
        // The host's YieldProc, unless a caller of the driver put its own in place.
        SDKYieldProc pfnYield = m_pfnQueueYield ? m_pfnQueueYield : m_Host.GetYieldProc();
        // There is no timeout, because a page may take as long as the scanner needs; the yield
        // procedure is the host's way to run meanwhile.
        pMsg = m_pAppQueue->GetBuffer(SDK_QUEUE_NO_TIMEOUT, pfnYield, LOG_SCAN_APP);
    } catch (int) {
        // An int thrown out of the wait gives up the whole scan: it is cancelled, drained and set
        // to ScanIdle before the exception goes on. The clearing reads the queue itself and not
        // through this method, so it cannot come back here.
        ScanAheadClearInternal();
        throw;
    }
    // A wait without a timeout should not come back empty-handed, so a null is reported as a
    // software error and callers need no check.
    if (!pMsg) throw static_cast<int>(KEL_ERR_SOFTWARE);
    LogPrintf(LOG_ZENT_MSG, "%s got %s", "AppQueue", SDKMsgTypeName(pMsg->GetType()));
    if (pMsg->GetType() == SDK_MSG_TAG_LONG) {
        auto* p = static_cast<SDKMsgTagLongC*>(pMsg);
        LogPrintf(LOG_ZENT_MSG, "%s set tag %d to %d", "AppQueue", p->GetTag(),
                  static_cast<int>(p->GetLong()));
    } else if (pMsg->GetType() == SDK_MSG_ERROR) {
        LogPrintf(LOG_ZENT_MSG, "%s got error %d", "AppQueue", ErrorCodeOf(pMsg));
    }
    return pMsg;
}

// Takes over pMsg. The value goes to the counters, then to the host's next driver when bForward is
// set, then into the driver's own tag when that is sticky. EndStackReads passes false, so the tags
// it reads are not sent on.
void SDKScanC::ApplyTagLong(SDKMsgC* pMsg, bool bForward) {
    // Frees the message on each way out, the throw at the end included.
    SDKMsgPtr owned(pMsg);
    auto* p = static_cast<SDKMsgTagLongC*>(pMsg);
    const std::uint16_t wTag = p->GetTag();
    LogPrintf(LOG_ZENT_MSG, "Got SDK_MSG_TAG_LONG (wTag=%d, lValue=%ld)", wTag,
              static_cast<long>(p->GetLong()));
    if (wTag == keltag::ColorMap || wTag == keltag::DataBlock) {
        // No stage of this driver makes a colour map or a data block.
        LogPrintf(LOG_ZENT_MSG, "SDK_MSG_TAG_LONG %d is not passed on by this driver", wTag);
        return;
    }
    for (std::uint16_t wCounter : kCounterTags)
        if (wTag == wCounter) m_Host.SetReportedCounter(wTag, p->GetLong());
    // The next driver's result is kept until the end, so that a refusal does not stop the sticky
    // tag from being updated.
    KelResult r = 0;
    DriverChainEntry& level = m_Host.CurrentLevel();
    if (bForward && level.pfnEntry)
        r = level.pfnEntry(level.hHandle, KEL_TAG_SET_LONG, wTag, static_cast<KelWord>(p->GetValue()));
    if (SDKTagBaseC* pTag = m_Host.FindTagById(wTag)) {
        const bool bSticky = pTag->IsSticky();
        LogPrintf(LOG_ZENT_MSG, "In SDK_MSG_TAG_LONG (wTag=%d, Name=%s, Sticky=%d, lValue=%ld)", wTag,
                  pTag->GetName(), bSticky ? 1 : 0, static_cast<long>(p->GetLong()));
        // A tag that is not sticky keeps its old value in the driver; the scan's value is then
        // only passed on.
        if (bSticky) pTag->SetLong(0, p->GetLong());
    } else {
        LogPrintf(LOG_ZENT_MSG,
                  "In SDK_MSG_TAG_LONG (wTag=%d, lValue=%ld).  tag forwards only, not created in driver",
                  wTag, static_cast<long>(p->GetLong()));
    }
    if (r != 0) throw static_cast<int>(r);
}

// Same order as ApplyTagLong: forward, store if sticky, then throw the result. The text belongs to
// the message, which lives until this method returns, so the pointer given to the next driver is
// good during the call.
void SDKScanC::ApplyTagAscii(SDKMsgC* pMsg, bool bForward) {
    SDKMsgPtr owned(pMsg);
    auto* p = static_cast<SDKMsgTagAsciiC*>(pMsg);
    LogPrintf(LOG_ZENT_MSG, "Got SDK_MSG_TAG_ASCII (wTag=%d, lpszValue=\"%s\")", p->GetTag(), p->GetText());
    KelResult r = 0;
    DriverChainEntry& level = m_Host.CurrentLevel();
    if (bForward && level.pfnEntry)
        r = level.pfnEntry(level.hHandle, KEL_TAG_SET_ASCII, p->GetTag(),
                           reinterpret_cast<KelWord>(p->GetText()));
    if (SDKTagBaseC* pTag = m_Host.FindTagById(p->GetTag()); pTag && pTag->IsSticky())
        pTag->SetAscii(p->GetText());
    if (r != 0) throw static_cast<int>(r);
}

// Works as the other two do, but a value with denominator 0 is forwarded and not stored in the
// driver's own tag.
void SDKScanC::ApplyTagRat(SDKMsgC* pMsg, bool bForward) {
    SDKMsgPtr owned(pMsg);
    auto* p = static_cast<SDKMsgTagRatC*>(pMsg);
    LogPrintf(LOG_ZENT_MSG, "Got SDK_MSG_TAG_RAT with wTag=%d, ratValue=%ld/%d", p->GetTag(),
              static_cast<long>(p->GetNumerator()), static_cast<int>(p->GetDenominator()));
    KelResult r = 0;
    DriverChainEntry& level = m_Host.CurrentLevel();
    if (bForward && level.pfnEntry)
        r = level.pfnEntry(level.hHandle, KEL_TAG_SET_RATIONAL, p->GetTag(),
                           reinterpret_cast<KelWord>(p->GetPair()));
    if (SDKTagBaseC* pTag = m_Host.FindTagById(p->GetTag());
        pTag && pTag->IsSticky() && p->GetDenominator() != 0)
        pTag->SetRational(0, p->GetNumerator(), p->GetDenominator());
    if (r != 0) throw static_cast<int>(r);
}

// True means that pMsg has been taken and freed, so the caller must not touch it again; that also
// holds when the call throws. False leaves the message with the caller, who still has to handle or
// delete it.
bool SDKScanC::ApplyTag(SDKMsgC* pMsg, bool bForward) {
    switch (pMsg->GetType()) {
    case SDK_MSG_TAG_LONG:
        ApplyTagLong(pMsg, bForward);
        return true;
    case SDK_MSG_TAG_ASCII:
        ApplyTagAscii(pMsg, bForward);
        return true;
    case SDK_MSG_TAG_RAT:
        ApplyTagRat(pMsg, bForward);
        return true;
    default:
        return false;
    }
}

// Follows the same ownership rule as ApplyTag: true or an exception means the message is gone,
// false leaves it to the caller. That is why callers can chain the two with || and still use pMsg
// when both say false.
bool SDKScanC::PassScanEvent(SDKMsgC* pMsg) {
    std::uint32_t dwEvent;
    switch (pMsg->GetType()) {
    case SDK_MSG_BARDATAREADY:
        dwEvent = KEL_DRV_BARDATAREADY;
        break;
    case SDK_MSG_ENDORSER_DATA_START:
        dwEvent = KEL_DRV_ENDORSER_DATA_START;
        break;
    case SDK_MSG_ENDORSER_DATA_READY:
        dwEvent = KEL_DRV_ENDORSER_DATA_READY;
        break;
    default:
        return false;
    }
    // Only the event number is sent on, so the message can go before the call, and a throw below
    // leaks nothing.
    delete pMsg;
    DriverChainEntry& level = m_Host.CurrentLevel();
    if (level.pfnEntry) {
        const KelResult r = level.pfnEntry(level.hHandle, dwEvent, 0, 0);
        if (r != 0) throw static_cast<int>(r);
    }
    return true;
}

// The held message and its offset belong together: an offset left over from an old message would
// make PutData skip the first bytes of the next one. Calling this with nothing held does no harm.
void SDKScanC::DropHeldMessage() {
    delete std::exchange(m_pHeldMsg, nullptr);
    m_lHeldOffset = 0;
}

// Milliseconds for which a "no page" answer still counts as fresh. StartPage and PageLoaded both
// ask here, so they judge by the same limit; 250 applies when the driver lacks the tag.
DWORD SDKScanC::NoPageHoldOff() {
    SDKTagBaseC* pTag = m_Host.FindTagById(keltag::NopageTimeout);
    return pTag ? static_cast<DWORD>(pTag->GetLong(0)) : kDefaultNoPageHoldOffMs;
}

// Ends the scan's threads and returns only when they are gone. It leaves m_iScanState alone, so a
// caller sets ScanIdle itself; otherwise the next StartPage would read on in a scan that has
// ended.
void SDKScanC::EndScanCleanup() {
    if (!m_Run.bStop) m_Host.SetScanCancel();
    // Three pages ahead give 3 + 5 = 8 releases, and even a count of 0 gives five. A count outside
    // 0 to 100 is not taken as a page count and releases nothing.
    const std::int32_t lAhead = m_ScanQueue.GetPagesScannedAhead();
    // A scan thread waiting at the scan-ahead limit must be let go before it can be joined.
    if (lAhead >= 0 && lAhead <= 100)
        for (std::int32_t i = 0; i < lAhead + 5; ++i)
            m_ScanQueue.FinishedWindow();
    m_ScanThread.Wait();
    // The separate filter thread exists only for some scans; it is waited for before its handle is
    // given up.
    if (m_hFilterThread) {
        WaitForSingleObject(m_hFilterThread.get(), INFINITE);
        m_hFilterThread.reset();
    }
    // The flag is cleared only after both waits, so a thread still running cannot see its cancel
    // request vanish, and the next scan starts without it.
    m_Run.bCancel = false;
}

// Brings the scan to ScanTags, where a window has been announced and its tags can be read. It
// begins a scan when idle, or reads on in the running one. With a zero flag it may also return in
// ScanIdle, when the running scan turns out to be over, so callers must look at the state
// afterwards.
void SDKScanC::StartPage(int iStartFlag) {
    bool bStart = iStartFlag != 0;
    LogPrintf(LOG_ZENT_MSG, "StartPage(bStart=%d):\n", bStart ? 1 : 0);
    if (m_iScanState == ScanTags) {
        LogPrintf(LOG_ZENT_MSG, "StartPage returning because state == ScanTags already\n");
        return;
    }
    for (;;) {
        // The flag is used up by the first start. If a scan left from before ends here with the
        // flag set, one new scan is begun; if that one ends without a window too, the method
        // returns instead of starting scans without end.
        if (m_iScanState == ScanIdle) {
            BeginScan(bStart);
            bStart = false;
            m_iScanState = ScanStart;
        }
        // Reached in ScanData, when the host asks for a new page before the current one was read
        // or ended.
        if (m_iScanState != ScanStart) {
            LogPrintf(LOG_ZENT_MSG, "StartPage throwing KEL_ERR_SOFTWARE because state != ScanStart\n");
            throw static_cast<int>(KEL_ERR_SOFTWARE);
        }
        SDKMsgC* pMsg = ReadAppQueue();
        switch (pMsg->GetType()) {
        case SDK_MSG_WINDOW_START:
            LogPrintf(LOG_ZENT_MSG, "StartPage got SDK_MSG_WINDOW_START; returning");
            delete pMsg;
            m_iScanState = ScanTags;
            return;
        case SDK_MSG_TAG_LONG: {
            auto* p = static_cast<SDKMsgTagLongC*>(pMsg);
            // A blank page was dropped. With scan-ahead the loop simply waits for the next page;
            // without it, an error message made here takes the place of the missing page and goes
            // through the error handling below.
            if (p->GetTag() == keltag::BlankPage && p->GetLong() != 0) {
                m_Run.bBlankPageSeen = true;
                // The call frees the message, so neither p nor pMsg may be read after it; below,
                // pMsg is given a new message.
                ApplyTagLong(pMsg, true);
                if (m_Run.bScanAhead) continue;
                pMsg = new SDKMsgErrorC(KEL_ERR_NOPAGE);
                break;
            }
            ApplyTagLong(pMsg, true);
            continue;
        }
        case SDK_MSG_TAG_ASCII:
        case SDK_MSG_TAG_RAT:
            ApplyTag(pMsg, true);
            continue;
        case SDK_MSG_NEXTPAGE:
            delete pMsg;
            continue;
        case SDK_MSG_SCAN_DONE:
            LogPrintf(LOG_ZENT_MSG, "StartPage got SDK_MSG_SCAN_DONE; starting again");
            delete pMsg;
            EndScanCleanup();
            m_iScanState = ScanIdle;
            m_Host.ResetWindowTags();
            // The flag is still set only if the finished scan was begun by an earlier call; going
            // round again then finds ScanIdle and begins the scan the host asked for.
            if (bStart) continue;
            return;
        case SDK_MSG_ERROR:
            break;
        default:
            LogPrintf(LOG_ZENT_MSG, "BAD: StartPage got unknown message %d", pMsg->GetType());
            delete pMsg;
            // The threads are ended before the throw, since the state goes to ScanIdle and the
            // next call would otherwise begin a scan beside the old one.
            EndScanCleanup();
            m_iScanState = ScanIdle;
            throw static_cast<int>(KEL_ERR_SOFTWARE);
        }
        // An error message.
        SDKMsgPtr error(pMsg);
        // The error message stays alive until the end of this round, because its simulated mark
        // and creation tick are read after the cleanup.
        auto* e = static_cast<SDKMsgErrorC*>(pMsg);
        const std::int32_t lCode = e->GetCode();
        // For a dropped blank page "no page" is thrown without ending the scan: the threads run on
        // and the state stays ScanStart. The flag set here tells EndStackReads not to read on to
        // the end of the batch.
        if (!m_Run.bScanAhead && m_Run.bBlankPageSeen) {
            m_Run.bBlankPageSeen = false;
            if (lCode == KEL_ERR_NOPAGE) {
                LogPrintf(LOG_ZENT_MSG, "StartPage got nopage and blank page deleted, throwing error %d\n",
                          lCode);
                m_Run.bBlankPageNoPageThrown = true;
                throw static_cast<int>(KEL_ERR_NOPAGE);
            }
        }
        EndScanCleanup();
        m_iScanState = ScanIdle;
        m_Host.ResetWindowTags();
        LogPrintf(LOG_ZENT_MSG, "StartPage got SDK_MSG_ERROR = %d, bSimulateNopage = %d\n", lCode,
                  e->IsSimulatedNoPage() ? 1 : 0);
        if (lCode != KEL_ERR_NOPAGE) {
            LogPrintf(LOG_ZENT_MSG, "StartPage throwing error %d\n", lCode);
            throw static_cast<int>(lCode);
        }
        LogPrintf(LOG_ZENT_MSG, "(it was KEL_ERR_NOPAGE)");
        // A real "no page" met while a start is still asked for, or a simulated one met without
        // it, may be out of date, so its age decides. With a limit of 250, a message made at tick
        // 1000 is ignored for a host call at 1400 (age 400) and a new scan begins; for a call at
        // 1200 (age 200) it is thrown.
        if (bStart != e->IsSimulatedNoPage()) {
            // The difference is read as signed, so a message made after the host's call gets age 0
            // and counts as fresh. That also holds across the wrap of the tick counter.
            const DWORD dwMade = e->GetCreationTick();
            const DWORD dwAge =
                static_cast<std::int32_t>(m_dwHostCallTick - dwMade) > 0 ? m_dwHostCallTick - dwMade : 0;
            if (dwAge > NoPageHoldOff()) {
                LogPrintf(LOG_ZENT_MSG, "StartPage ignoring it because elapsed time = %lu ms\n",
                          static_cast<unsigned long>(dwAge));
                continue;
            }
        }
        // PageLoaded measures its hold-off from this tick.
        m_dwNoPageTick = GetTickCount();
        throw static_cast<int>(KEL_ERR_NOPAGE);
    }
}

// Answers whether paper is waiting: 0 for unknown, 1 for no page, 2 for a page. It asks the device
// directly when no scan runs and the settings allow it; otherwise it finds out by reading the scan
// up to its next window.
std::int32_t SDKScanC::PageLoaded(KelWord lParam1) {
    for (;;) {
        const std::int32_t lFeeder = m_Host.TagGetLongNE(keltag::Feeder, 0, 0);
        if (!(lParam1 & 1) || !(lFeeder & kFeederPresent)) {
            LogPrintf(LOG_ZENT_MSG,
                      "PageLoaded returning 0 (UNKNOWN) because no feeder or not asking about feeder\n");
            return 0;
        }
        // Soon after a "no page" the answer is repeated without asking the scanner: 100 ms after
        // it, with a limit of 250, the result is 1. The unsigned subtraction stays right when the
        // tick counter wraps.
        const DWORD dwSince = GetTickCount() - m_dwNoPageTick;
        if (dwSince < NoPageHoldOff()) {
            LogPrintf(LOG_ZENT_MSG, "PageLoaded returning STACKNOPAGE because elapsed time = %lu ms\n",
                      static_cast<unsigned long>(dwSince));
            return 1;
        }
        const std::int32_t lCheck = m_Host.TagGetLongNE(keltag::JobSepCheck, 0, 1);
        const std::int32_t lMode = m_Host.TagGetLongNE(keltag::BatchSepMode, 0, 0);
        // The direct question is for an idle driver with none of these separator settings in force
        // and the try-first bit clear. In the other cases only StartPage can tell whether a page
        // follows.
        if (m_iScanState == ScanIdle && !(lFeeder & kFeederTryFirst) && (lCheck == 0 || lCheck == 1) &&
            m_Host.TagGetLongNE(keltag::JobSepEnd, 0, 0) == 0 && lMode != 2 && lMode != 4 && lMode != 5 &&
            lMode != 6) {
            m_Host.BeginScanTags();
            // No scan thread runs now, so the calling thread is entered as the scan thread while
            // the hook runs. An int exception is kept in iError, so that the id and the scan tags
            // are put back before it is thrown.
            SetScanThreadId(GetCurrentThreadId());
            bool bLoaded = false;
            int iError = 0;
            try {
                bLoaded = m_Host.ScanPageLoaded(m_Run.dwFlags);
            } catch (int iCode) {
                if (iCode == KEL_ERR_NOPAGE)
                    LogPrintf(LOG_ZENT_MSG, "PageLoaded caught KEL_ERR_NOPAGE error\n");
                else
                    iError = iCode;
            }
            SetScanThreadId(0);
            m_Host.EndScanTags();
            // The hook may have left tag messages in the scan queue. They are applied here
            // straight from that queue, so that the next scan does not find them; the empty check
            // keeps the read without timeout from waiting for a message that nobody sends.
            while (!m_ScanQueue.IsEmpty()) {
                SDKMsgC* pMsg = m_ScanQueue.GetBuffer(SDK_QUEUE_NO_TIMEOUT, nullptr, LOG_SCAN_APP);
                if (!pMsg) break;
                if (ApplyTag(pMsg, true)) continue;
                LogPrintf(LOG_ZENT_MSG, "BAD: PageLoaded got unknown message %d", pMsg->GetType());
                delete pMsg;
                m_iScanState = ScanIdle;
                throw static_cast<int>(KEL_ERR_SOFTWARE);
            }
            // Thrown only now, after the queue has been emptied.
            if (iError) throw iError;
            if (!bLoaded) m_dwNoPageTick = GetTickCount();
            LogPrintf(LOG_ZENT_MSG, "PageLoaded returning %s because ScanPageLoaded returned %d\n",
                      bLoaded ? "KEL_DRV_STACKPAGE" : "KEL_DRV_STACKNOPAGE", bLoaded ? 1 : 0);
            return bLoaded ? 2 : 1;
        }
        if (m_iScanState == ScanIdle || m_iScanState == ScanStart) {
            try {
                // The zero flag keeps StartPage from starting over when a running scan has ended.
                // It returns in ScanIdle instead, and the loop asks again, now perhaps by the
                // direct way above.
                StartPage(0);
            } catch (int iCode) {
                if (iCode != KEL_ERR_NOPAGE) throw;
                LogPrintf(LOG_ZENT_MSG, "PageLoaded caught KEL_ERR_NOPAGE; returning KEL_DRV_STACKNOPAGE\n");
                return 1;
            }
            if (m_iScanState == ScanIdle) continue;
        }
        // The window's start message has been read already, so the host's next StartPage returns
        // at once and the page is not lost.
        if (m_iScanState == ScanTags) {
            LogPrintf(LOG_ZENT_MSG, "PageLoaded returning KEL_DRV_STACKPAGE");
            return 2;
        }
        throw static_cast<int>(KEL_ERR_SOFTWARE);
    }
}

// Applies the tags and events between a window's start and its first data, and stops at ScanData
// with the first data or error message held for PutData.
void SDKScanC::Forward(KelWord) {
    LogPrintf(LOG_ZENT_MSG, "Foward\n");
    if (m_iScanState != ScanTags) {
        LogPrintf(LOG_ZENT_MSG, "BAD: Forward got called when ScanState (%d) != ScanTags", m_iScanState);
        throw static_cast<int>(KEL_ERR_SOFTWARE);
    }
    for (;;) {
        SDKMsgC* pMsg = ReadAppQueue();
        switch (pMsg->GetType()) {
        case SDK_MSG_WINDOW_DONE:
            LogPrintf(LOG_ZENT_MSG, "Forward got SDK_MSG_WINDOW_DONE");
            delete pMsg;
            m_iScanState = ScanStart;
            m_ScanQueue.FinishedWindow();
            continue;
        case SDK_MSG_DATA:
            LogPrintf(LOG_ZENT_MSG, "Forward got SDK_MSG_DATA");
            m_pHeldMsg = pMsg;
            m_lHeldOffset = 0;
            m_iScanState = ScanData;
            return;
        // The error is held, not thrown, so that the host still gets the tags read before it;
        // PutData raises it on the next request for data.
        case SDK_MSG_ERROR:
            m_Host.ResetWindowTags();
            LogPrintf(LOG_ZENT_MSG, "Forward got SDK_MSG_ERROR");
            m_pHeldMsg = pMsg;
            m_lHeldOffset = 0;
            m_iScanState = ScanData;
            return;
        default:
            if (ApplyTag(pMsg, true) || PassScanEvent(pMsg)) continue;
            LogPrintf(LOG_ZENT_MSG, "BAD: Forward got unknown message %d", pMsg->GetType());
            m_iScanState = ScanIdle;
            delete pMsg;
            throw static_cast<int>(KEL_ERR_SOFTWARE);
        }
    }
}

// The end of a window is no failure, so it travels beside the result: the return value is 0 bytes,
// and DataCall picks the code up from m_DataEnd.
KelResult SDKScanC::EndOfZone() {
    m_DataEnd.End(KEL_ERR_ENDZONE);
    return 0;
}

// Wraps one PutData call and hands the end code out through iEndCode. An exception passes through
// with iEndCode unchanged; the scope exit clears bTaken on that way too.
KelResult SDKScanC::DataCall(KelWord lParam2, std::uint16_t wByteCount, std::uint16_t wHigh, int& iEndCode) {
    m_DataEnd = {true, 0};
    KelScopeExit afterCall([this] { m_DataEnd.bTaken = false; });
    const KelResult r = PutData(lParam2, wByteCount, wHigh);
    iEndCode = std::exchange(m_DataEnd.iCode, 0);
    return r;
}

// Copies up to wByteCount bytes into the host's buffer and returns how many. A window of 10000
// bytes read in requests of 4096 gives 4096, 4096, 1808 and then the end of the zone. A scan error
// is thrown, while a negative answer of the next driver is returned.
KelResult SDKScanC::PutData(KelWord lParam2, std::uint16_t wByteCount, std::uint16_t) {
    LogPrintf(LOG_ZENT_MSG, "PutData\n");
    if (m_iScanState == ScanTags) Forward(0);
    // An earlier request met the window's end after copying some bytes and returned a short count;
    // this call reports the end itself.
    if (m_iScanState == ScanStart) {
        LogPrintf(LOG_ZENT_MSG, "PutData returning KEL_ERR_ENDZONE");
        m_Host.ScanTransferEnded(KEL_ERR_ENDZONE);
        return EndOfZone();
    }
    if (m_iScanState != ScanData) {
        LogPrintf(LOG_ZENT_MSG, "BAD: PutData called when ScanState != ScanData");
        m_Host.ScanTransferEnded(KEL_ERR_SOFTWARE);
        throw static_cast<int>(KEL_ERR_SOFTWARE);
    }
    const std::int32_t lWanted = wByteCount;
    // A request for nothing succeeds before the buffer is looked at, so a null buffer is refused
    // only when bytes are wanted.
    if (lWanted == 0) return 0;
    auto* pBuffer = reinterpret_cast<std::uint8_t*>(lParam2);
    if (!pBuffer) {
        LogPrintf(LOG_ZENT_MSG, "PutData refusing a null buffer for %d bytes", static_cast<int>(lWanted));
        throw static_cast<int>(KEL_ERR_BADPARAM);
    }
    // Ends the transfer with an error and always throws, so nothing after a call to it runs. A
    // batch separator leaves the scan running, releases one window and goes to ScanStart; other
    // codes end the threads and go to ScanIdle.
    auto endWithError = [this](std::int32_t lCode) {
        if (lCode == KEL_ERR_BATCHSEP) {
            m_ScanQueue.FinishedWindow();
            m_iScanState = ScanStart;
        } else {
            EndScanCleanup();
            m_iScanState = ScanIdle;
        }
        m_Host.ResetWindowTags();
        m_Host.ScanTransferEnded(lCode);
        throw static_cast<int>(lCode);
    };
    if (m_pHeldMsg && m_pHeldMsg->GetType() == SDK_MSG_ERROR) {
        const std::int32_t lCode = ErrorCodeOf(m_pHeldMsg);
        LogPrintf(LOG_ZENT_MSG, "PutData got deferred SDK_MSG_ERROR = %d", lCode);
        DropHeldMessage();
        endWithError(lCode);
    }
    std::int32_t lDone = 0;
    // Each round either fetches a message or copies from the held one, so one request can span
    // several data messages and one message can serve several requests.
    while (lWanted - lDone > 0) {
        if (!m_pHeldMsg) {
            SDKMsgC* pMsg;
            try {
                pMsg = ReadAppQueue();
            } catch (int) {
                // The transfer is reported as ended before the exception goes on, so that the host
                // object hears of the end on this way as well.
                m_Host.ScanTransferEnded(0);
                throw;
            }
            const int iType = pMsg->GetType();
            if (iType == SDK_MSG_DATA) {
                LogPrintf(LOG_ZENT_MSG, "PutData got SDK_MSG_DATA with %d bytes\n",
                          static_cast<int>(static_cast<SDKMsgDataBaseC*>(pMsg)->GetByteCount()));
                m_pHeldMsg = pMsg;
                m_lHeldOffset = 0;
            } else if (iType == SDK_MSG_WINDOW_DONE) {
                LogPrintf(LOG_ZENT_MSG, "PutData got SDK_MSG_WINDOW_DONE");
                delete pMsg;
                m_iScanState = ScanStart;
                m_ScanQueue.FinishedWindow();
                // Leaves the loop with what has been copied so far; if that is nothing, the end of
                // the zone is reported below.
                break;
            } else if (iType == SDK_MSG_ERROR) {
                m_Host.ResetWindowTags();
                const std::int32_t lCode = ErrorCodeOf(pMsg);
                LogPrintf(LOG_ZENT_MSG, "PutData got SDK_MSG_ERROR = %d", lCode);
                delete pMsg;
                endWithError(lCode);
            } else if (ApplyTag(pMsg, true) || PassScanEvent(pMsg)) {
                continue;
            } else {
                LogPrintf(LOG_ZENT_MSG, "PutData got bad message");
                m_iScanState = ScanIdle;
                delete pMsg;
                m_Host.ScanTransferEnded(KEL_ERR_SOFTWARE);
                throw static_cast<int>(KEL_ERR_SOFTWARE);
            }
            continue;
        }
        auto* pData = static_cast<SDKMsgDataBaseC*>(m_pHeldMsg);
        // With 5000 bytes held and 4096 wanted, 4096 are copied and 904 stay for the next request.
        const std::int32_t lLeft = pData->GetByteCount() - m_lHeldOffset;
        const std::int32_t n = lLeft < lWanted - lDone ? lLeft : lWanted - lDone;
        // A message the photometric stage complemented is complemented on its way into the host's buffer.
        pData->CopyOut(pBuffer + lDone, m_lHeldOffset, n);
        m_lHeldOffset += n;
        lDone += n;
        // A message without bytes is also dropped here, since 0 >= 0, so it cannot keep the loop
        // going round.
        if (m_lHeldOffset >= pData->GetByteCount()) DropHeldMessage();
    }
    // Happens when the previous request took exactly the last byte of the window, so that this one
    // finds only the end message.
    if (lDone == 0) {
        LogPrintf(LOG_ZENT_MSG, "PutData got no data, will throw KEL_ERR_ENDZONE");
        m_Host.ScanTransferEnded(KEL_ERR_ENDZONE);
        return EndOfZone();
    }
    DriverChainEntry& level = m_Host.CurrentLevel();
    if (level.pfnEntry) {
        // The next driver is told of the data only after it is in the buffer. Unlike the tag
        // calls, where a result other than 0 is thrown, only a negative one counts as an error
        // here.
        const KelResult r = level.pfnEntry(level.hHandle, KEL_DRV_DATA, lDone, lParam2);
        if (r < 0) {
            LogPrintf(LOG_ZENT_MSG, "PutData ScanDrvSend got error %d from pipe", static_cast<int>(r));
            m_Host.ScanTransferEnded(static_cast<std::int32_t>(r));
            return r;
        }
    }
    LogPrintf(LOG_ZENT_MSG, "PutData returning %d bytes", static_cast<int>(lDone));
    return lDone;
}

// In ScanTags or ScanData a window has been announced but not read to its end, so the whole scan
// is cancelled. In ScanStart the scan runs on, and pages scanned ahead stay in the queue.
void SDKScanC::EndScanLevel(std::uint32_t wCode) {
    if (m_iScanState == ScanTags || m_iScanState == ScanData) {
        LogPrintf(LOG_ZENT_MSG, "End Stack/Page/Zone called prematurely; cancelling scan\n");
        ScanAheadClearInternal();
    }
    (void)wCode;
}

// Reads what follows the last window until the scan either goes on with a next page (ScanStart) or
// is over (ScanIdle). It expects the window to have been read or cleared before: a window or data
// message met here cancels the scan.
void SDKScanC::EndStackReads() {
    // StartPage threw "no page" for a dropped blank page while the scan was still running. Nothing
    // is read here then, and the next StartPage goes on with the following page.
    if (m_Run.bBlankPageNoPageThrown) {
        m_Run.bBlankPageNoPageThrown = false;
        m_iScanState = ScanStart;
        return;
    }
    while (m_iScanState != ScanIdle) {
        SDKMsgC* pMsg = ReadAppQueue();
        if (ApplyTag(pMsg, false)) continue;
        switch (pMsg->GetType()) {
        case SDK_MSG_SCAN_DONE:
            LogPrintf(LOG_ZENT_MSG, "EStack got SDK_MSG_SCAN_DONE; cleaning up");
            delete pMsg;
            EndScanCleanup();
            m_iScanState = ScanIdle;
            m_Host.ResetWindowTags();
            return;
        case SDK_MSG_NEXTPAGE:
            delete pMsg;
            LogPrintf(LOG_ZENT_MSG, "ESTACK got SDK_MSG_NEXTPAGE; returning\n");
            m_iScanState = ScanStart;
            return;
        case SDK_MSG_ERROR: {
            const std::int32_t lCode = ErrorCodeOf(pMsg);
            delete pMsg;
            // A separator only divides the batch, so the scan stays alive for the next StartPage;
            // the code is still thrown for the host to see.
            if (lCode == KEL_ERR_BATCHSEP) {
                m_iScanState = ScanStart;
            } else {
                EndScanCleanup();
                m_iScanState = ScanIdle;
            }
            LogPrintf(LOG_ZENT_MSG, "ESTACK got error %d; throwing\n", lCode);
            m_Host.ResetWindowTags();
            throw static_cast<int>(lCode);
        }
        default:
            delete pMsg;
            ScanAheadClearInternal();
            throw static_cast<int>(KEL_ERR_SOFTWARE);
        }
    }
}

std::int32_t SDKScanC::ScanAheadClear() {
    // The clearing sets the count back to 0 when a scan is running, so an earlier count is saved
    // first. If EndScanLevel already drained 2 pages and left the scan idle, nothing is drained
    // now and the result is still 2.
    const std::int32_t lBefore = m_Run.lPagesDrained;
    m_Run.lPagesDrained = 0;
    ScanAheadClearInternal();
    // The pages this clearing drains were taken from the scanner as well: a face left behind a page the
    // host had read to its last byte (the back of its sheet, or pages scanned ahead) is counted too.
    const std::int32_t lDrained = lBefore + m_Run.lPagesDrained;
    m_Run.lPagesDrained = 0;
    LogPrintf(LOG_ZENT_MSG, "ScanAheadClear returning %d", static_cast<int>(lDrained));
    m_ScanQueue.ClearPagesScannedAhead();
    return lDrained;
}

// Cancels the scan, drains the application queue to the scan's end message and joins the threads.
// When already idle it only drops the held message and runs the cleanup.
void SDKScanC::ScanAheadClearInternal() {
    LogPrintf(LOG_ZENT_MSG, "Called ScanAheadClearInternal");
    KelRestoreOnExit<SDKYieldProc> yield(m_pfnQueueYield, nullptr);
    DropHeldMessage();
    if (m_iScanState != ScanIdle) {
        m_Run.lPagesDrained = 0;
        // The cancel is set before the device is stopped, so that a scan thread coming back from
        // the device finds it.
        m_Host.SetScanCancel();
        // A scan thread waiting in the device sends nothing until the device's scan stops.
        m_Host.StopDeviceScan();
        for (;;) {
            // No yield procedure is given, so host code does not run during the clearing and
            // cannot call back into a half-cleared scan. The time limit starts anew with each
            // message, so a long queue is still drained to its end.
            SDKMsgPtr pMsg(m_pAppQueue->GetBuffer(kScanEndWaitMs, nullptr, LOG_SCAN_APP));
            if (!pMsg) {
                LogPrintf(LOG_ZENT_MSG, "ScanAheadClearInternal heard nothing of the scan for %d ms",
                          static_cast<int>(kScanEndWaitMs));
                break;
            }
            const int iType = pMsg->GetType();
            if (iType == SDK_MSG_WINDOW_DONE) {
                // Each window thrown away is released as if the host had read it, so that a scan
                // thread held at the scan-ahead limit can go on to its end message.
                m_ScanQueue.FinishedWindow();
                ++m_Run.lPagesDrained;
            } else if (iType == SDK_MSG_SCAN_DONE ||
                       (iType == SDK_MSG_ERROR && ErrorCodeOf(pMsg.get()) != KEL_ERR_BATCHSEP)) {
                m_Host.ResetWindowTags();
                break;
            }
        }
        m_iScanState = ScanIdle;
    }
    EndScanCleanup();
}
