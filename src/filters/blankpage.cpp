/*
 * Holds back the messages of a page until its window done, then either releases them or deletes
 * the page if it was reported blank. The holding works by swapping m_pOutputQueue between
 * PageBuffer and the real queue, so the inherited handlers forward as usual without knowing where
 * their messages land. BeginRun must save the real queue before the first swap, and the ways out
 * of a run swap it back. For a deleted page only a few result tags still go on, and the next-page
 * message that follows it is dropped as well.
 */
#include <utility>

#include "base/sdkprint.h"
#include "filters/pagefilter.h"

CDeleteBlankPageFilter::~CDeleteBlankPageFilter() { PageBuffer.Drain(); }

// These long tags outlive a deleted page. The type is tested first because the cast holds only for
// long tag messages.
bool CDeleteBlankPageFilter::IsResultTag(const SDKMsgC& msg) {
    if (msg.GetType() != SDK_MSG_TAG_LONG) return false;
    const std::uint16_t wTag = static_cast<const SDKMsgTagLongC&>(msg).GetTag();
    return wTag == keltag::BatchSep || wTag == keltag::BlankPage || wTag == keltag::BlankCompanion;
}

// Redirects later puts only; what PageBuffer already holds stays there until EmptyPageBuffer.
void CDeleteBlankPageFilter::BufferPage(bool bOn) { m_pOutputQueue = bOn ? &PageBuffer : m_pRealOutputQueue; }

// Goes to the real queue whichever way the swap stands. Takes ownership, so without an output the
// message is deleted here.
void CDeleteBlankPageFilter::ForwardReal(SDKMsgC* pMsg) {
    if (m_pRealOutputQueue)
        m_pRealOutputQueue->PutBuffer(pMsg);
    else
        delete pMsg;
}

void CDeleteBlankPageFilter::BeginRun() {
    LogPrintf(LOG_FILT_THRD, "CDeleteBlankPageFilter::RunFilter Enter");
    m_pRealOutputQueue = m_pOutputQueue;
    // One thread both fills and empties this buffer, so a put that waited for room would never
    // return.
    PageBuffer.SetMaxBytes(SDK_QUEUE_NO_BYTE_LIMIT);
    m_bBlankPage = 0;
    m_bInPage = m_bPassing = false;
}

void CDeleteBlankPageFilter::EndRun() {
    // Also prepares the next run: BeginRun would otherwise save PageBuffer as the real output.
    BufferPage(false);
    LogPrintf(LOG_FILT_THRD, "CDeleteBlankPageFilter::RunFilter Exit");
}

std::int32_t CDeleteBlankPageFilter::LongTagMessage(SDKMsgC* pMsg) {
    const auto& tag = static_cast<const SDKMsgTagLongC&>(*pMsg);
    if (tag.GetTag() == keltag::ScanAhead)
        LogPrintf(LOG_FILT_THRD, "CDeleteBlankPageFilter::LongTagMessage got scanahead forwarded = %ld.",
                  tag.GetValue() != 0 ? 1L : 0L);
    // A passing page is already on its way to the host and can no longer be withdrawn, so the tag
    // does not mark it.
    if (tag.GetTag() == keltag::BlankPage && tag.GetValue() == 1 && !m_bPassing) {
        m_bBlankPage = 1;
        LogPrintf(LOG_FILT_THRD, "CDeleteBlankPageFilter::LongTagMessage got blank page.");
    }
    return CFilter::LongTagMessage(pMsg);
}

std::int32_t CDeleteBlankPageFilter::WindowStartMessage(SDKMsgC* pMsg) {
    // Cleared here and not at window done, because NextPageMessage still needs the previous page's
    // verdict after its window is done.
    m_bBlankPage = 0;
    m_bInPage = true;
    // A page that cannot be deleted has nothing to wait for: it flows on as it comes, and the host reads
    // while the engine still scans it.
    m_bPassing = !m_pDriver->FilterPagesMayBeDeleted();
    // Switched before the base handler forwards, so the window start itself is held and can be
    // deleted with its page.
    BufferPage(!m_bPassing);
    return CFilter::WindowStartMessage(pMsg);
}

// Keeps queue order and leaves m_bBlankPage alone. For a blank page holding window start, an
// ImageWidth tag, data, a BlankPage tag and window done, only the BlankPage tag goes on.
void CDeleteBlankPageFilter::EmptyPageBuffer(const char* pszWhere) {
    while (!PageBuffer.IsEmpty()) {
        SDKMsgC* pMsg = PageBuffer.GetBuffer(SDK_QUEUE_NO_TIMEOUT, nullptr, 0);
        if (!pMsg) break;
        if (!m_bBlankPage) {
            ForwardReal(pMsg);
        } else if (IsResultTag(*pMsg)) {
            LogPrintf(LOG_FILT_THRD, "CDeleteBlankPageFilter::%s forwarding long tag: %ld.", pszWhere,
                      static_cast<long>(static_cast<const SDKMsgTagLongC*>(pMsg)->GetTag()));
            ForwardReal(pMsg);
        } else {
            delete pMsg;
        }
    }
}

std::int32_t CDeleteBlankPageFilter::WindowDoneMessage(SDKMsgC* pMsg) {
    LogPrintf(LOG_FILT_THRD, "CDeleteBlankPageFilter::WindowDoneMessage Enter.");
    // A window done outside a page has nothing held and no scan-ahead page of its own to give back.
    const bool bInPage = std::exchange(m_bInPage, false);
    m_bPassing = false;
    // Forwarded before the buffer is emptied and the swap undone: the window done then sits behind
    // its page's messages, leaving last with a normal page and deleted with a blank one.
    ForwardMessage(pMsg);
    if (bInPage) {
        if (m_bBlankPage) {
            LogPrintf(LOG_FILT_THRD, "CDeleteBlankPageFilter::WindowDoneMessage deleting blank page.");
            EmptyPageBuffer("WindowDoneMessage");
            // The page's window done never reaches the host, whose data calls would give its page back.
            m_pDriver->FilterScanQueue().FinishedWindow();
        } else {
            LogPrintf(LOG_FILT_THRD, "CDeleteBlankPageFilter::WindowDoneMessage normal page");
            EmptyPageBuffer("WindowDoneMessage");
        }
        BufferPage(false);
    }
    LogPrintf(LOG_FILT_THRD, "CDeleteBlankPageFilter::WindowDoneMessage Exit.");
    return FILTER_CONTINUE;
}

std::int32_t CDeleteBlankPageFilter::NextPageMessage(SDKMsgC* pMsg) {
    if (m_bBlankPage) {
        LogPrintf(LOG_FILT_THRD, "CDeleteBlankPageFilter::NextPageMessage detected blank page.");
        delete pMsg;
    } else {
        LogPrintf(LOG_FILT_THRD, "CDeleteBlankPageFilter::NextPageMessage did not detect blank page.");
        ForwardReal(pMsg);
    }
    return FILTER_CONTINUE;
}

std::int32_t CDeleteBlankPageFilter::ScanDoneMessage(SDKMsgC* pMsg) {
    // What a page left unfinished still goes first, as before an error.
    m_bInPage = m_bPassing = false;
    EmptyPageBuffer("ScanDoneMessage");
    // Must come before the base handler, or the scan done would land in PageBuffer, which nothing
    // empties any more.
    BufferPage(false);
    return CFilter::ScanDoneMessage(pMsg);
}

std::int32_t CDeleteBlankPageFilter::ErrorMessage(SDKMsgC* pMsg) {
    LogPrintf(LOG_FILT_THRD, "CDeleteBlankPageFilter::ErrorMessage Enter: m_bBlankPage = %ld.",
              static_cast<long>(m_bBlankPage));
    // A batch separator also arrives here and does not end the run, so the page state is cleared
    // for a window done that may still follow.
    m_bInPage = m_bPassing = false;
    BufferPage(false);
    EmptyPageBuffer("ErrorMessage");
    LogPrintf(LOG_FILT_THRD, "CDeleteBlankPageFilter::ErrorMessage Exit.");
    return CFilter::ErrorMessage(pMsg);
}
