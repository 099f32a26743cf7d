// The driver's side of the page filtering: what the loops reach through KelPageFilterDriverI, the driver's
// own filter thread, and the slots that forward to the loops.
#include "base/sdkprint.h"
#include "core/sdkdrvbase.h"
#include "imaging/imagingdefs.h"
#include "imaging/pagefilter.h"
#include "tags/sdktags.h"

namespace {
DWORD WINAPI FilterThreadTop(LPVOID pDriver) {
    KelBarrier("FilterThread", [pDriver] {
        static_cast<SDKDriverBaseC*>(pDriver)->RunFilterThread(nullptr);
        return 0;
    });
    return 0;
}
} // namespace

KelFilterQueues SDKDriverBaseC::FilterQueues(KelFilterThread which) {
    switch (which) {
    case KelFilterThread::Main:
        return {m_pFilterInputQueue, m_pFilterOutputQueue};
    case KelFilterThread::Additional:
        return {m_pFilterOutputQueue, &m_AdditionalOutputQueue};
    case KelFilterThread::Post:
        return {&m_AdditionalOutputQueue, &m_PostFilterOutputQueue};
    }
    return {};
}

std::int32_t SDKDriverBaseC::FilterTagLong(const char* pszName, std::int32_t lAbsent) {
    SDKTagBaseC* pTag = FindTagByName(pszName);
    return pTag ? pTag->GetLong(0) : lAbsent;
}

std::int32_t SDKDriverBaseC::FilterTagLong(std::uint16_t wTag, std::int32_t lAbsent) {
    SDKTagBaseC* pTag = FindTagById(wTag);
    return pTag ? pTag->GetLong(0) : lAbsent;
}

std::string SDKDriverBaseC::FilterTagText(const char* pszName, const char* pszAbsent) {
    SDKTagBaseC* pTag = FindTagByName(pszName);
    const char* pszText = pTag ? pTag->GetAscii() : pszAbsent;
    return pszText ? pszText : "";
}

std::string SDKDriverBaseC::FilterTagText(std::uint16_t wTag, const char* pszAbsent) {
    SDKTagBaseC* pTag = FindTagById(wTag);
    const char* pszText = pTag ? pTag->GetAscii() : pszAbsent;
    return pszText ? pszText : "";
}

SDKTagBaseC* SDKDriverBaseC::BarcodeTypeTag() { return FindTagById(keltag::BarcodeType); }

void SDKDriverBaseC::ScanAheadClearInternal(SDKQueueC& queue) {
    LogPrintf(LOG_FILT_THRD, "Called ScanAheadClearInternal");
    SetScanCancel();
    for (;;) {
        SDKMsgPtr pMsg(queue.GetBuffer(SDK_QUEUE_NO_TIMEOUT, nullptr, LOG_FILT_THRD));
        if (!pMsg) break;
        const int iType = pMsg->GetType();
        if (iType == SDK_MSG_WINDOW_DONE) {
            m_ScanQueue.FinishedWindow();
        } else if (iType == SDK_MSG_SCAN_DONE ||
                   (iType == SDK_MSG_ERROR &&
                    static_cast<const SDKMsgErrorC&>(*pMsg).GetCode() != KEL_ERR_BATCHSEP)) {
            break;
        }
    }
}

bool SDKDriverBaseC::StartOwnFilterThread(const char* pszFilter) {
    m_pFilterInputQueue = &m_ScanQueue;
    m_pFilterOutputQueue = &m_FilterOutputQueue;
    m_pAppQueue = &m_FilterOutputQueue;
    m_hScanThreadInitEvent.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    m_hComReleasedEvent.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (m_hScanThreadInitEvent && m_hComReleasedEvent) {
        LogPrintf(LOG_ZENT_MSG, "StartPage got filter [%s]; starting filter thread\n", pszFilter);
        m_hFilterThread.reset(CreateThread(nullptr, 0, FilterThreadTop, this, 0, nullptr));
    }
    if (m_hFilterThread) return true;
    LogPrintf(LOG_ZENT_MSG, "StartPage could not start the filter thread (%lu)", GetLastError());
    m_hScanThreadInitEvent.reset();
    m_hComReleasedEvent.reset();
    m_pAppQueue = &m_ScanQueue;
    return false;
}

void SDKDriverBaseC::ScanThreadNotStarted() {
    LogPrintf(LOG_ZENT_MSG, "StartPage could not start the scan thread");
    // The stages and the page filtering wait for the scan: they end on its error as after a scan.
    if (m_hScanThreadInitEvent) SetEvent(m_hScanThreadInitEvent.get());
    PostScan(new SDKMsgErrorC(KEL_ERR_NOMEMORY));
    if (m_hScanThreadInitEvent) {
        WaitForSingleObject(m_hComReleasedEvent.get(), INFINITE);
        m_hScanThreadInitEvent.reset();
        m_hComReleasedEvent.reset();
    }
    m_bScanInProgress = false;
    EndScanTags();
}

// ---- Slots that forward to the page-filtering loops ----

std::int32_t SDKDriverBaseC::FromKelm(KelWord lParam1, KelWord lParam2) {
    return imaging::FromKelm(static_cast<std::uint32_t>(lParam1), reinterpret_cast<SDKQueueC*>(lParam2));
}
void SDKDriverBaseC::RunFilterThread(void*) { imaging::RunFilterThread(*this); }
void SDKDriverBaseC::CustomFilterPages() { imaging::CustomFilterPages(*this); }
void SDKDriverBaseC::PostFilterPages() { imaging::PostFilterPages(*this); }
