// The scan thread: the scan start wires the queues and starts it; it takes the device lock and drives the
// model through the scan hooks, posting the scan's messages into the scan queue.
#include "scan/scanconst.h"
#include "scan/sdkscan.h"
#include "base/sdkprint.h"
#include "tags/sdktags.h"

using namespace scanconst;

// BeginScan passes this to m_ScanThread.Run with the driver object as the argument, so the object
// has to outlive the thread's work.
void SDKScanC::ScanThreadTop(void* pScan) {
    KelBarrier("ScanPagesThread", [pScan] {
        static_cast<SDKScanC*>(pScan)->ScanPagesThread();
        return 0;
    });
}

// Reads the tag's first element. The fallback stands in only for a tag that does not exist: a
// present tag holding 0 returns 0.
std::int32_t SDKScanC::ScanTagLong(std::uint16_t wTag, std::int32_t lFallback) {
    SDKTagBaseC* pTag = m_Host.FindTagById(wTag);
    return pTag ? pTag->GetLong(0) : lFallback;
}

// The value is pointer-sized because ScanForwardTags also sends an address through here. The new
// message is handed over to PostScan and must not be touched afterwards.
void SDKScanC::PostScanLong(std::uint16_t wTag, std::intptr_t lValue) {
    PostScan(new SDKMsgTagLongC(wTag, lValue));
}

// Runs before the scan thread starts, so nothing of the previous scan shows through. A scan that
// begins already cancelled still starts its batch, and ScanPages then calls the cancel hook ahead
// of the first page.
void SDKScanC::ScanRunC::Reset(std::uint32_t dwScanFlags, bool bCancelled) {
    dwFlags = dwScanFlags;
    iNumberOfPages = 1;
    bScanAhead = true;
    bCancel = bCancelled;
    bStop = false;
    bBlankPageSeen = false;
    bBlankPageNoPageThrown = false;
    lPagesDrained = 0;
    bFront = true;
    bDuplex = false;
    bContinueBatch = false;
    bReadData = false;
    bBatchSepPending = false;
    bWindowStartPosted = false;
    bSimulateNopage = false;
    lCurrentWindow = 0;
    lBatchSepMode = 0;
}

// Marks the scan as running, initialises the device, sizes the queues, sets up the filtering and
// only then starts the thread. A failing ScanInit or filter thread is undone here and thrown to
// the caller; a scan thread that does not start is reported through the scan queue instead.
void SDKScanC::BeginScan(bool bStartedByPage) {
    m_Host.BeginScanTags();
    m_bScanInProgress = true;
    // The ending is read after the scan counts as in progress: an end from another thread either finds
    // the scan or is found here.
    m_Run.Reset(bStartedByPage ? kFlagPageRequest : kFlagStackQuery, m_bEnding.load());
    // ScanInit runs on the calling thread, which therefore counts as the scan thread for that
    // time. The id is cleared on leaving the block, also when ScanInit throws, before the handler
    // below runs.
    try {
        SetScanThreadId(GetCurrentThreadId());
        KelScopeExit clearThread([this] { SetScanThreadId(0); });
        m_Host.ScanInit();
    } catch (...) {
        m_bScanInProgress = false;
        m_Host.EndScanTags();
        throw;
    }
    const KelScanCapsC caps = m_Host.ScanCapabilities();
    m_ScanQueue.SetScanAheadPages(caps.lPagesAhead);
    m_ScanQueue.SetMaxBytes(static_cast<std::uint32_t>(caps.lByteBudget));
    m_FilterOutputQueue.SetMaxBytes(static_cast<std::uint32_t>(caps.lByteBudget));
    m_ExternalInputQueue.SetMaxBytes(SDK_QUEUE_NO_BYTE_LIMIT);

    // Without a ScanAhead tag the defaults stay: one page, scan-ahead on. A value of 1 takes the
    // page limit from ScanAheadMaxPages if that tag exists; other values switch scan-ahead off and
    // keep one page.
    if (SDKTagBaseC* pAhead = m_Host.FindTagById(keltag::ScanAhead)) {
        if (pAhead->GetLong(0) == 1) {
            if (SDKTagBaseC* pMax = m_Host.FindTagById(keltag::ScanAheadMaxPages)) {
                const std::int32_t lMax = pMax->GetLong(0);
                // A limit of 0 becomes -1, which the page loop treats as unlimited because it runs
                // while the count is not 0 and never counts -1 down. A limit of 5 stays 5.
                m_Run.iNumberOfPages = lMax == 0 ? -1 : lMax;
            }
        } else {
            m_Run.bScanAhead = false;
        }
    }

    // The model's stages run behind the scan queue, and the application queue is the chain's end.
    const char* pszFilter = SetUpFilterChain();
    // With no stages the application reads the scan queue directly. StartOwnFilterThread below may
    // still redirect it to the filter output queue.
    if (m_FilterManager.Count() == 0) m_pAppQueue = &m_ScanQueue;
    // A filter text with no stage to run it: the driver's own filter thread filters the pages.
    if (m_FilterManager.Count() == 0 && pszFilter && *pszFilter && !StartOwnFilterThread(pszFilter)) {
        // The scan thread is not running yet, so its own closing steps will not happen: the flag
        // and the tags are put back here before the throw.
        m_bScanInProgress = false;
        m_Host.EndScanTags();
        throw static_cast<int>(KEL_ERR_NOMEMORY);
    }

    LogPrintf(LOG_ZENT_MSG, "StartPage starting scan thread with dwPagesToScan = %d", m_Run.iNumberOfPages);
    // Once the thread runs, ScanPagesThread clears m_bScanInProgress and calls EndScanTags;
    // otherwise ScanThreadNotStarted does both.
    if (!m_ScanThread.Run(ScanThreadTop, this)) ScanThreadNotStarted();
}

DWORD WINAPI SDKScanC::FilterThreadTop(LPVOID pScan) {
    KelBarrier("FilterThread", [pScan] {
        static_cast<SDKScanC*>(pScan)->m_Host.RunOwnFilterThread();
        return 0;
    });
    return 0;
}

// Puts the filter thread between the scan queue and the filter output queue, from which the
// application then reads. The queue pointers are set before CreateThread because the new thread
// may run at once.
bool SDKScanC::StartOwnFilterThread(const char* pszFilter) {
    m_pFilterInputQueue = &m_ScanQueue;
    m_pFilterOutputQueue = &m_FilterOutputQueue;
    m_pAppQueue = &m_FilterOutputQueue;
    if (MakeFilterEvents()) {
        LogPrintf(LOG_ZENT_MSG, "StartPage got filter [%s]; starting filter thread\n", pszFilter);
        m_hFilterThread.reset(CreateThread(nullptr, 0, FilterThreadTop, this, 0, nullptr));
    }
    if (m_hFilterThread) return true;
    LogPrintf(LOG_ZENT_MSG, "StartPage could not start the filter thread (%lu)", GetLastError());
    // ScanPagesThread takes a present init event to mean that a filter thread will answer, so an
    // event left behind would make a later scan wait forever.
    m_hScanThreadInitEvent.reset();
    m_hComReleasedEvent.reset();
    m_pAppQueue = &m_ScanQueue;
    return false;
}

// Does in the scan thread's place what that thread would have done at its end: signals the start,
// posts one ending message, waits for the filter thread and closes the scan. The caller of
// BeginScan sees no exception; the reader of the queue gets the error.
void SDKScanC::ScanThreadNotStarted() {
    LogPrintf(LOG_ZENT_MSG, "StartPage could not start the scan thread");
    // The stages and the page filtering wait for the scan: they end on its error as after a scan.
    if (m_hScanThreadInitEvent) SetEvent(m_hScanThreadInitEvent.get());
    PostScan(new SDKMsgErrorC(KEL_ERR_NOMEMORY));
    if (m_hScanThreadInitEvent) {
        // The filter thread signals this event when it is finished, so both handles have to stay
        // open until the wait returns.
        WaitForSingleObject(m_hComReleasedEvent.get(), INFINITE);
        m_hScanThreadInitEvent.reset();
        m_hComReleasedEvent.reset();
    }
    m_bScanInProgress = false;
    m_Host.EndScanTags();
}

// Cancels first and then discards messages up to the scan's ending message. The cancel flag makes
// ScanPages throw KEL_ERR_CANCELLED, which ScanPagesThread posts as an error, and that error is
// what normally ends this loop.
void SDKScanC::ScanAheadClearInternal(SDKQueueC& queue) {
    LogPrintf(LOG_FILT_THRD, "Called ScanAheadClearInternal");
    m_Host.SetScanCancel();
    for (;;) {
        SDKMsgPtr pMsg(queue.GetBuffer(SDK_QUEUE_NO_TIMEOUT, nullptr, LOG_FILT_THRD));
        if (!pMsg) break;
        const int iType = pMsg->GetType();
        if (iType == SDK_MSG_WINDOW_DONE) {
            // The scan-ahead limit is set on m_ScanQueue, so a discarded window is reported there
            // even when another queue is being drained.
            m_ScanQueue.FinishedWindow();
        } else if (iType == SDK_MSG_SCAN_DONE ||
                   (iType == SDK_MSG_ERROR &&
                    static_cast<const SDKMsgErrorC&>(*pMsg).GetCode() != KEL_ERR_BATCHSEP)) {
            // A batch separator arrives as an error too, but the scan goes on after it. For
            // separator, window done, scan done, the loop passes the first two and stops at the
            // third.
            break;
        }
    }
}

// Ends each scan with a single message: ScanDone when ScanPages returns, an error when it throws a
// nonzero code. The closing steps after that run in both cases, because the handler catches
// everything.
void SDKScanC::ScanPagesThread() {
    // The thread is kept between scans and keeps its priority: it is set once (a call to the Wine server).
    static thread_local bool t_bTimeCritical = false;
    if (!t_bTimeCritical)
        t_bTimeCritical = SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    SetScanThreadId(GetCurrentThreadId());
    m_Host.ScanThreadStarted();
    // Set here as well, so the filter thread is released even if the host's ScanThreadStarted does
    // not signal the event.
    if (m_hScanThreadInitEvent) SetEvent(m_hScanThreadInitEvent.get());
    // Each flag is raised only after its call succeeded. If DeviceLock throws, bControlled is true
    // and bLocked false, so only the control is given back at the end.
    bool bControlled = false, bLocked = false;
    try {
        m_Host.DeviceLockControl(true);
        bControlled = true;
        m_Host.DeviceLock();
        bLocked = true;
        m_Host.ScanPages(m_Run.iNumberOfPages, m_Run.dwFlags);
        LogPrintf(LOG_SCAN_THRD, "ScanPagesThread finishing with ScanDone message\n");
        PostScan(new SDKMsgScanDoneC);
    } catch (...) {
        const KelResult e = KelCurrentExceptionCode("ScanPages");
        LogPrintf(LOG_SCAN_THRD, "ScanPagesThread finishing with Error %d\n", static_cast<int>(e));
        // Code 0 means that ScanPages has already queued its own ending message, the simulated
        // no-page error; posting here would give the scan a second ending.
        if (e != 0) PostScan(new SDKMsgErrorC(static_cast<std::int32_t>(e)));
    }
    // The ending message is posted before this wait, since the filter thread needs it to finish.
    // Dropping the events afterwards keeps a later scan without a filter thread from waiting here.
    if (m_hScanThreadInitEvent) {
        LogPrintf(LOG_SCAN_THRD, "Scan Thread waiting for IP thread to uninitialize COM");
        WaitForSingleObject(m_hComReleasedEvent.get(), INFINITE);
        LogPrintf(LOG_SCAN_THRD, "Scan Thread done waiting for IP thread to uninitilize COM");
        m_hScanThreadInitEvent.reset();
        m_hComReleasedEvent.reset();
    }
    // From here on CancelForEnd no longer acts on this scan, although the device lock is still
    // held for a moment.
    m_bScanInProgress = false;
    m_Host.ScanThreadFinished();
    SetScanThreadId(0);
    m_Host.EndScanTags();
    // Each lock is given back only when this thread took it; a remote release can fail when the peer is
    // gone, and the local lock is released all the same.
    if (bControlled) KelSwallow("ScanPagesThread LockControl(0)", [this] { m_Host.DeviceLockControl(false); });
    if (bLocked) KelSwallow("ScanPagesThread ReleaseLock", [this] { m_Host.DeviceReleaseLock(); });
    LogPrintf(LOG_SCAN_THRD, "ScanPagesThread now really returning.\n");
}

// Turns the ScanType tag into a concrete source where the feeder bits allow it, then derives side,
// window and page count. bTryFlatbed goes in and out: the first call may set it and choose the
// feeder, and if that finds no page, a second call reads Feeder back from the tag and takes the
// flatbed. The return value is false on every path, and ScanPages ignores it.
bool SDKScanC::ChooseFeederOrFlatbed(std::uint32_t dwFlags, bool& bTryFlatbed) {
    std::int32_t t = ScanTagLong(keltag::ScanType, kelscantype::Automatic);
    if (t == kelscantype::Feeder && bTryFlatbed) {
        LogPrintf(LOG_SCAN_THRD, "ScanPages() trying flatbed\n");
        // A stack query must not fall through to the flatbed, so an empty feeder ends it as no
        // page.
        if (dwFlags & kFlagStackQuery) {
            LogPrintf(LOG_SCAN_THRD, "ScanPages() not trying flatbed because it's only a stack message\n");
            throw static_cast<int>(KEL_ERR_NOPAGE);
        }
        t = kelscantype::Flatbed;
    }
    if (t == kelscantype::Automatic) {
        LogPrintf(LOG_SCAN_THRD, "ScanPages() entered with ScanType == AUTOMATIC\n");
        // A missing Feeder tag reads as 0, which matches neither branch below, and the type stays
        // Automatic.
        const std::int32_t b = ScanTagLong(keltag::Feeder, 0);
        if (b & kFeederPresent) {
            if (!(b & kFlatbedPresent)) {
                LogPrintf(LOG_SCAN_THRD,
                          "ScanPages() had automatic; but no flatbed so switching to FEEDER\n");
                t = kelscantype::Feeder;
            } else if (!(b & kFeederSensesPaper)) {
                // Both sources exist but the feeder cannot sense paper, so there is nothing to
                // decide on: the type stays Automatic and the scan is limited to one page.
                m_Run.iNumberOfPages = 1;
            } else if (b & kFeederTryFirst) {
                LogPrintf(LOG_SCAN_THRD, "ScanPages() had automatic; going to try feeder\n");
                bTryFlatbed = true;
                t = kelscantype::Feeder;
            } else {
                bool bLoaded = false;
                try {
                    bLoaded = m_Host.ScanPageLoaded(dwFlags);
                } catch (int iCode) {
                    // A no-page error from the check is an answer, the same as not loaded; any
                    // other error ends the scan.
                    if (iCode != KEL_ERR_NOPAGE) throw;
                }
                if (bLoaded) {
                    LogPrintf(LOG_SCAN_THRD,
                              "ScanPages() had automatic; but page loaded so switching to FEEDER\n");
                    t = kelscantype::Feeder;
                } else {
                    if (dwFlags & kFlagStackQuery) throw static_cast<int>(KEL_ERR_NOPAGE);
                    LogPrintf(LOG_SCAN_THRD,
                              "ScanPages() had automatic; no page loaded, so going to FLATBED\n");
                    t = kelscantype::Flatbed;
                }
            }
        } else if (b & kFlatbedPresent) {
            LogPrintf(LOG_SCAN_THRD, "ScanPages() had automatic; but no feeder so switching to FLATBED\n");
            t = kelscantype::Flatbed;
        }
    }
    if (t == kelscantype::Flatbed) {
        LogPrintf(LOG_SCAN_THRD, "ScanPages() scanning from flatbed, so adjusting m_iNumberOfPages to 1\n");
        // Replaces the unlimited -1 as well, which nothing would count down.
        m_Run.iNumberOfPages = 1;
    }
    // ScanNextWindow and a second call of this method read the tag again, so the chosen source has
    // to be stored in it.
    if (SDKTagBaseC* pType = m_Host.FindTagById(keltag::ScanType)) pType->SetLong(0, t);
    m_Run.bDuplex = t == kelscantype::Duplex || t == kelscantype::BackThenFront;
    m_Run.bFront = t != kelscantype::BackThenFront && t != kelscantype::BackOnly;
    // Front windows count 1, 2 and so on, back windows -1, -2 and so on; 0 is used when the host
    // does not work with several windows.
    m_Run.lCurrentWindow = m_Host.IsMultiWindow() ? (m_Run.bFront ? 1 : -1) : 0;
    if (SDKTagBaseC* pWindow = m_Host.GetWindowTag()) pWindow->SetLong(0, m_Run.lCurrentWindow);
    // The count is in sides, so duplex needs an even number to finish the last sheet: 5 becomes 6,
    // 4 stays 4. The unlimited -1 is excluded by name because its lowest bit is set too.
    if (m_Run.bDuplex && m_Run.iNumberOfPages != -1 && (m_Run.iNumberOfPages & 1)) ++m_Run.iNumberOfPages;
    return false;
}

// Steps the window away from zero and, past the side's last window, counts one page off and
// changes side in duplex or restarts the same side in simplex. With two front windows and one back
// window, duplex runs 1, 2, -1, 1 and takes two off the count per sheet.
void SDKScanC::ScanNextWindow(std::uint32_t) {
    SDKTagBaseC* pWindow = m_Host.GetWindowTag();
    std::int32_t w = pWindow ? pWindow->GetLong(0) : 0;
    // Cleared before the reads below, so that ScanType and the window counts are not taken from
    // values cached during the page.
    m_Host.ClearTagCache();
    const std::int32_t t = ScanTagLong(keltag::ScanType, 0);
    m_Run.bDuplex = t == kelscantype::Duplex || t == kelscantype::BackThenFront;
    auto onePageLess = [this] {
        if (m_Run.iNumberOfPages != -1) --m_Run.iNumberOfPages;
    };
    if (w >= 1) {
        if (++w > ScanTagLong(keltag::WindowCountFront, 1)) {
            onePageLess();
            w = m_Run.bDuplex ? -1 : 1;
        }
    } else if (w <= -1) {
        if (--w < -ScanTagLong(keltag::WindowCountBack, 1)) {
            onePageLess();
            w = m_Run.bDuplex ? 1 : -1;
        }
    } else {
        // Window 0 has no sides to step through, so each call is a whole page.
        onePageLess();
    }
    m_Run.bFront = w >= 0;
    const std::int32_t v = m_Host.IsMultiWindow() ? w : 0;
    if (pWindow) pWindow->SetLong(0, v);
    m_Run.lCurrentWindow = v;
    // The first front window is announced as 0, the same as in a scan without windows; 2 or -1 are
    // sent unchanged.
    PostScanLong(keltag::Window, v == 1 ? 0 : v);
}

// Describes the coming image to the readers of the queue. ScanPages calls it after ScanPageStart
// and before the first read, so the description precedes the data in the queue.
void SDKScanC::ScanForwardTags(std::uint32_t) {
    const KelScanCapsC caps = m_Host.ScanCapabilities();
    // Sends the address of a member, not a copy, so the driver object must stay in place until the
    // message has been used.
    PostScanLong(keltag::ImageParameters, reinterpret_cast<std::intptr_t>(&m_Thresholder));
    const std::int32_t lSamples = ScanTagLong(keltag::SamplesPerPixel, 1);
    const std::int32_t lBits = ScanTagLong(keltag::BitsPerSample, 1);
    const std::int32_t lPhoto = ScanTagLong(keltag::PhotoMetric, 0);
    PostScanLong(keltag::SamplesPerPixel, lSamples);
    PostScanLong(keltag::BitsPerSample, lBits);
    SDKTagBaseC* pCompression = m_Host.FindTagById(keltag::Compression);
    // The host asks for the tag's value; the scanner delivers the driver value.
    const std::int32_t lCompression = pCompression ? pCompression->DriverGetLong(0) : 1;
    const std::int32_t lAsked = pCompression ? pCompression->GetLong(0) : lCompression;
    // If the scanner delivers 4 and the host asks for 1, ForceUncompressed is posted and
    // Compression still says 4, because that is what the data is. Without the tag both values are
    // 1 and nothing extra is sent.
    if (lAsked != lCompression && lAsked == 1) PostScanLong(keltag::ForceUncompressed, 1);
    PostScanLong(keltag::Compression, lCompression);
    if (m_Host.FindTagById(keltag::Group3Options))
        PostScanLong(keltag::Group3Options, ScanTagLong(keltag::Group3Options, 0));
    PostScanLong(keltag::PhotoMetric, lPhoto);
    if (m_Host.FindTagById(keltag::PlanarConfiguration) && lSamples == 3) {
        PostScanLong(keltag::PlanarConfiguration, ScanTagLong(keltag::PlanarConfiguration, 1));
        PostScanLong(keltag::FillOrder, ScanTagLong(keltag::FillOrder, 1));
        PostScanLong(keltag::LineAlignment, caps.lLineAlignment);
    }
    const int iSteps = m_Host.GetRotationSteps();
    if (caps.bRotation && caps.lSoftwareRotation == 1) {
        int o = iSteps;
        // On the back side of a duplex sheet, steps 2 and 4 change places, while 1 and 3 stay as
        // they are. Step 1 is not posted.
        if (m_Run.bDuplex && !m_Run.bFront) o = o == 2 ? 4 : o == 4 ? 2 : o;
        if (o != 1) PostScanLong(keltag::Orientation, o);
    }
    std::int32_t x, y, xn, xd, yn, yd;
    x = ScanTagLong(keltag::ImageWidth, 0);
    y = ScanTagLong(keltag::ImageLength, 0);
    // A missing resolution tag is sent as 0/1, which keeps the denominator from being zero.
    xn = yn = 0;
    xd = yd = 1;
    if (m_Host.FindTagById(keltag::XResolution)) m_Host.TagGetRational(keltag::XResolution, 0, &xn, &xd);
    if (m_Host.FindTagById(keltag::YResolution)) m_Host.TagGetRational(keltag::YResolution, 0, &yn, &yd);
    // With even steps and no software rotation, width and length change places, and the
    // resolutions with them. A page of 1700 by 2200 at 200 by 100 goes out as 2200 by 1700 at 100
    // by 200.
    if (caps.bRotation && caps.lSoftwareRotation == 0 && caps.lRotationStep != 1 && (iSteps % 2) == 0) {
        PostScanLong(keltag::ImageWidth, y);
        PostScanLong(keltag::ImageLength, x);
        PostScan(new SDKMsgTagRatC(keltag::XResolution, yn, yd));
        PostScan(new SDKMsgTagRatC(keltag::YResolution, xn, xd));
    } else {
        PostScanLong(keltag::ImageWidth, x);
        PostScanLong(keltag::ImageLength, y);
        PostScan(new SDKMsgTagRatC(keltag::XResolution, xn, xd));
        PostScan(new SDKMsgTagRatC(keltag::YResolution, yn, yd));
    }
    // One sample of 8 bits with photometric 1 sends the PaletteMode tag, or 3 if there is none.
    // One bit, or three samples, sends 0, so a mode from an earlier page does not linger.
    const bool bGrayish = lSamples == 1 && (lBits == 8 || lBits == 4) && lPhoto != 3;
    PostScanLong(keltag::PaletteMode, bGrayish ? ScanTagLong(keltag::PaletteMode, 3) : 0);
    PostScanLong(keltag::EightToFour,
                 lSamples == 1 && lBits == 4 && lPhoto != 3 && caps.lPaletteOptions ? 1 : 0);
    if (caps.bFixJpeg) PostScanLong(keltag::FixJpeg, 1);
}

// Applies the tag changes held back until the sheet was complete, then forwards them. Messages of
// the three handled types pass to PostScan; other types are deleted here because nobody else would
// own them.
void SDKScanC::ReplayEndOfPageTags() {
    LogPrintf(LOG_SCAN_THRD, "ScanPages replaying end of page messages\n");
    while (!m_EndOfPageTagQueue.IsEmpty()) {
        SDKMsgC* pMsg = m_EndOfPageTagQueue.GetBuffer(SDK_QUEUE_NO_TIMEOUT, nullptr, LOG_SCAN_THRD);
        if (!pMsg) break;
        switch (pMsg->GetType()) {
        case SDK_MSG_TAG_LONG: {
            auto* p = static_cast<SDKMsgTagLongC*>(pMsg);
            // The tag is updated before the post: afterwards the message belongs to the queue and
            // p must not be read.
            if (SDKTagBaseC* pTag = m_Host.FindTagById(p->GetTag())) pTag->SetLong(0, p->GetLong());
            LogPrintf(LOG_SCAN_THRD, "ScanPages replaying end of page SDK_MSG_TAG_LONG\n");
            PostScan(pMsg);
            break;
        }
        case SDK_MSG_TAG_ASCII: {
            auto* p = static_cast<SDKMsgTagAsciiC*>(pMsg);
            if (SDKTagBaseC* pTag = m_Host.FindTagById(p->GetTag())) pTag->SetAscii(p->GetText());
            LogPrintf(LOG_SCAN_THRD, "ScanPages replaying end of page SDK_MSG_TAG_ASCII\n");
            PostScan(pMsg);
            break;
        }
        case SDK_MSG_TAG_RAT: {
            auto* p = static_cast<SDKMsgTagRatC*>(pMsg);
            // A zero denominator is not stored in the tag, but the message is forwarded all the
            // same.
            if (SDKTagBaseC* pTag = m_Host.FindTagById(p->GetTag()); pTag && p->GetDenominator() != 0)
                pTag->SetRational(0, p->GetNumerator(), p->GetDenominator());
            LogPrintf(LOG_SCAN_THRD, "ScanPages replaying end of page SDK_MSG_TAG_RAT\n");
            PostScan(pMsg);
            break;
        }
        default:
            delete pMsg;
        }
    }
}

// Returns true once the batch runs and false when the caller should choose the source again; other
// errors are rethrown. The tag cache covers only the hook call and is cleared on success and on an
// error code alike.
bool SDKScanC::StartBatch(std::uint32_t dwFlags, bool bTryFlatbed) {
    for (;;) {
        m_Host.EnableTagCache();
        try {
            m_Host.ScanBatchStart(dwFlags);
            m_Host.ClearTagCache();
            LogPrintf(LOG_SCAN_THRD, "ScanBatchStart() returns KEL_SUCCESS");
            return true;
        } catch (int iCode) {
            m_Host.ClearTagCache();
            // A separator ahead of the first page carries no image, so the batch start is simply
            // repeated.
            if (iCode == KEL_ERR_BATCHSEP) continue;
            if (iCode == KEL_ERR_NOPAGE && bTryFlatbed) {
                LogPrintf(LOG_SCAN_THRD, "ScanBatchStart() returned KEL_ERR_NOPAGE, trying flatbed\n");
                return false;
            }
            if (iCode == KEL_ERR_NOPAGE)
                LogPrintf(LOG_SCAN_THRD, "ScanBatchStart() returns KEL_ERR_NOPAGE");
            else
                LogPrintf(LOG_SCAN_THRD, "ScanBatchStart() returns %d", iCode);
            throw;
        }
    }
}

// Runs one batch, with one pass of the main loop per window. An int thrown by a hook is kept in
// lEnd so that the page and batch finish hooks run first; the result then leaves as an exception,
// and a plain return means the scan is done.
void SDKScanC::ScanPages(std::int32_t lPages, std::uint32_t dwFlags) {
    LogPrintf(LOG_SCAN_THRD, "Called ScanPages(%d)\n", static_cast<int>(lPages));
    const bool bStopAllowed = (ScanTagLong(keltag::Feeder, 0) & kFeederStopAllowed) != 0;
    bool bBatchStarted = false, bPageStarted = false, bCancelCalled = false, bStopCalled = false;
    bool bTryFlatbed = false;
    // Tag changes and the scanned-ahead count left from an earlier scan must not reach this one.
    m_EndOfPageTagQueue.Drain();
    m_Run.iNumberOfPages = lPages;
    m_ScanQueue.ClearPagesScannedAhead();
    std::int32_t lEnd = 0;

    // Each request reaches its hook once. A stop only where the feeder allows it: at a page's start the
    // hook's errors are dropped, between reads a negative one ends the scan.
    auto checkCancel = [&] {
        if (m_Run.bCancel && !bCancelCalled) {
            LogPrintf(LOG_SCAN_THRD, "Calling ScanCancel(0x%x)", static_cast<unsigned>(dwFlags));
            bCancelCalled = true;
            // After a cancel, an empty feeder must not lead to a scan from the flatbed.
            bTryFlatbed = false;
            try {
                m_Host.ScanCancel(dwFlags);
            } catch (int iCode) {
                LogPrintf(LOG_SCAN_THRD, "ScanCancel() returned %d", iCode);
                if (iCode < 0) throw;
            }
        }
    };
    auto checkStop = [&](bool bErrorsEndScan) {
        // Where the feeder allows no stop, the request is not lost: the main loop breaks on bStop
        // between sheets.
        if (!m_Run.bStop || bStopCalled || !bStopAllowed) return;
        LogPrintf(LOG_SCAN_THRD, "Calling ScanStop(0x%x)", static_cast<unsigned>(dwFlags));
        bTryFlatbed = false;
        bStopCalled = true;
        try {
            m_Host.ScanStop(dwFlags);
        } catch (int iCode) {
            if (bErrorsEndScan && iCode < 0) throw;
        }
    };
    // Chooses the source and starts the batch; a batch start that finds no page while the feeder is only
    // being tried chooses again, which takes the flatbed.
    auto chooseSourceAndStartBatch = [&] {
        do {
            m_Host.ClearTagCache();
            m_Host.ChooseFeederOrFlatbed(dwFlags, bTryFlatbed);
            m_Run.lBatchSepMode = ScanTagLong(keltag::BatchSepMode, 0);
            LogPrintf(LOG_SCAN_THRD, "ScanPages set Window=%d, bFront=%d, bDuplex=%d, m_iNumberOfPages=%d",
                      m_Run.lCurrentWindow, m_Run.bFront ? 1 : 0, m_Run.bDuplex ? 1 : 0,
                      m_Run.iNumberOfPages);
            // Set before the batch-start hook runs, so a hook that clears it keeps the page loop
            // from starting.
            m_Run.bContinueBatch = true;
            LogPrintf(LOG_SCAN_THRD, "Calling ScanBatchStart(m_iNumberOfPages=%d,dwFlags=0x%x)",
                      m_Run.iNumberOfPages, static_cast<unsigned>(dwFlags));
            // Set before the start is attempted, so ScanBatchFinish also runs after a batch start
            // that failed.
            bBatchStarted = true;
        } while (!StartBatch(dwFlags, bTryFlatbed));
    };

    try {
        chooseSourceAndStartBatch();
        while (m_Run.bContinueBatch && m_Run.iNumberOfPages != 0) {
            m_Run.bReadData = true;
            m_Run.bBatchSepPending = false;
            checkCancel();
            checkStop(false);
            bool bPageEndedBySep = false;
            m_Host.EnableTagCache();
            LogPrintf(LOG_SCAN_THRD, "Calling ScanPageStart(0x%x)", static_cast<unsigned>(dwFlags));
            bPageStarted = true;
            // Takes the mark and clears it in one step: a window start that is already posted is
            // not sent twice, and the next page begins without the mark.
            const bool bWindowStartPosted = std::exchange(m_Run.bWindowStartPosted, false);
            try {
                m_Host.ScanPageStart(dwFlags);
            } catch (int iCode) {
                if (iCode == KEL_ERR_BATCHSEP) {
                    LogPrintf(
                        LOG_SCAN_THRD,
                        "ScanPageStart() returns KEL_ERR_BATCHSEP.  illegal.  throwing KEL_ERR_SOFTWARE");
                    throw static_cast<int>(KEL_ERR_SOFTWARE);
                }
                if (iCode == KEL_ERR_NOPAGE && bTryFlatbed) {
                    LogPrintf(LOG_SCAN_THRD, "ScanPageStart() returned KEL_ERR_NOPAGE, trying flatbed\n");
                    // The feeder proved empty only at the page start. A batch is started from the
                    // flatbed and the loop begins again with a new ScanPageStart.
                    chooseSourceAndStartBatch();
                    continue;
                }
                if (iCode == KEL_ERR_NOPAGE)
                    LogPrintf(LOG_SCAN_THRD, "ScanPageStart() returns KEL_ERR_NOPAGE");
                throw;
            }
            if (!bWindowStartPosted) PostScan(new SDKMsgWindowStartC(1));
            LogPrintf(LOG_SCAN_THRD, "Calling ScanForwardTags(0x%x)", static_cast<unsigned>(dwFlags));
            try {
                m_Host.ScanForwardTags(dwFlags);
            } catch (int iCode) {
                if (iCode == KEL_ERR_NOPAGE && bTryFlatbed) {
                    LogPrintf(LOG_SCAN_THRD,
                              "ScanForwardTags() returned KEL_ERR_NOPAGE, KEL_ERR_NOPAGE must be detected in "
                              "ScanBatchStart or ScanPageStart\n");
                    // Once ScanPageStart has succeeded it is too late to change the source, so no
                    // page at this point counts as a software error.
                    throw static_cast<int>(KEL_ERR_SOFTWARE);
                }
                throw;
            }
            if (m_Run.bBatchSepPending) {
                if (!bWindowStartPosted) {
                    if (m_Run.iNumberOfPages > 0) m_Run.iNumberOfPages -= m_Run.bDuplex ? 2 : 1;
                    PostScan(new SDKMsgErrorC(KEL_ERR_BATCHSEP));
                }
                m_Run.bReadData = false;
                bPageEndedBySep = true;
            }
            bool bFirstRead = true;
            while (m_Run.bReadData) {
                checkCancel();
                checkStop(true);
                LogPrintf(LOG_SCAN_THRD, "Calling ScanReadData(...,0x%x)", static_cast<unsigned>(dwFlags));
                SDKMsgDataBaseC* pData = nullptr;
                int iCode = 0;
                // A read hook can report its end by throwing or by leaving a code in m_ReadEnd.
                // Both arrive in iCode, and bTaken is true only while this loop is going to look
                // at the code.
                m_ReadEnd = {true, 0};
                try {
                    if (std::exchange(bFirstRead, false))
                        m_Host.ScanReadFirstData(&pData, dwFlags);
                    else
                        m_Host.ScanReadData(&pData, dwFlags);
                    iCode = m_ReadEnd.iCode;
                } catch (int i) {
                    iCode = i;
                }
                m_ReadEnd.bTaken = false;
                // Posted before the code is examined, so a last block that comes together with the
                // end of the zone or an error still reaches the reader.
                if (pData) {
                    LogPrintf(LOG_SCAN_THRD, "got %d bytes", static_cast<int>(pData->GetByteCount()));
                    PostScan(pData);
                }
                // End of zone closes the window, a separator closes the page and is passed on as
                // an error message, any other nonzero code ends the scan, and 0 reads again.
                if (iCode == KEL_ERR_ENDZONE) {
                    LogPrintf(LOG_SCAN_THRD, "ScanReadData() returned KEL_ERR_ENDZONE");
                    m_Run.bReadData = false;
                } else if (iCode == KEL_ERR_BATCHSEP) {
                    LogPrintf(LOG_SCAN_THRD, "ScanReadData() returned KEL_ERR_BATCHSEP");
                    PostScan(new SDKMsgErrorC(KEL_ERR_BATCHSEP));
                    bPageEndedBySep = true;
                    m_Run.bReadData = false;
                } else if (iCode != 0) {
                    throw iCode;
                } else {
                    LogPrintf(LOG_SCAN_THRD, "ScanReadData() returned KEL_SUCCESS");
                }
            }
            LogPrintf(LOG_SCAN_THRD, "Calling ScanPageFinish(0x%x)", static_cast<unsigned>(dwFlags));
            // Cleared before the call: if ScanPageFinish throws, the cleanup below does not call
            // it a second time.
            bPageStarted = false;
            m_Host.ScanPageFinish(dwFlags);
            // A page has now come through, so a later no-page error means the end of the stack and
            // not a reason to try the flatbed.
            bTryFlatbed = false;
            m_Host.ClearTagCache();
            // A page ended by a separator posts no WindowDone and does not advance the window.
            // When a read met the separator, its sides are counted off here instead: in duplex 6
            // becomes 4, while the unlimited -1 is left alone.
            if (!bPageEndedBySep) {
                PostScan(new SDKMsgWindowDoneC);
                m_Host.ScanNextWindow(dwFlags);
            } else if (m_Run.iNumberOfPages > 0) {
                m_Run.iNumberOfPages -= m_Run.bDuplex ? 2 : 1;
            }
            // Window 0 or 1 means that the next pass begins with a front side, so held tag changes
            // do not land between the front and back of one sheet. They may change ScanType, hence
            // the new read of bDuplex.
            if (m_Run.lCurrentWindow == 0 || m_Run.lCurrentWindow == 1) {
                ReplayEndOfPageTags();
                m_Run.bDuplex = ScanTagLong(keltag::ScanType, 0) == kelscantype::Duplex;
            }
            if (!m_Run.bWindowStartPosted) {
                // After the last page the count is 0 and nothing is posted, unless a simulated
                // no-page follows or the driver's own filter thread is there, which gets the
                // message even then.
                if ((m_Run.bContinueBatch && m_Run.iNumberOfPages != 0) || m_Run.bSimulateNopage ||
                    m_hFilterThread)
                    PostScan(new SDKMsgNextPageC);
            }
            LogPrintf(LOG_SCAN_THRD, "Computed and set Window=%d, bFront=%d, bDuplex=%d, m_iNumberOfPages=%d",
                      m_Run.lCurrentWindow, m_Run.bFront ? 1 : 0, m_Run.bDuplex ? 1 : 0,
                      m_Run.iNumberOfPages);
            LogPrintf(LOG_SCAN_THRD, "Calling ScanPageCleanup(0x%x)", static_cast<unsigned>(dwFlags));
            try {
                m_Host.ScanPageCleanup(dwFlags);
            } catch (int) {
                LogPrintf(LOG_SCAN_THRD, "ScanPageCleanup returned an error, but it will be ignored.");
            }
            const std::int32_t t = ScanTagLong(keltag::ScanType, 0);
            if ((t == kelscantype::BackThenFront || t == kelscantype::BackOnly) &&
                m_Run.lCurrentWindow != -1 && m_Run.lCurrentWindow != 0)
                continue;
            // On window 2 or -1 the sheet is not finished, so in a front-first scan the breaks
            // below cannot separate a front from its back.
            if (m_Run.lCurrentWindow != 1 && m_Run.lCurrentWindow != 0) continue;
            if (m_Run.bSimulateNopage) break;
            // Here the stop and cancel hooks have been told or will be told at the top of the
            // loop, and the scan runs on until a hook or the page count ends it.
            if (bStopAllowed) continue;
            if (m_Run.bCancel) break;
            if (m_Run.bStop) break;
        }
    } catch (int iCode) {
        lEnd = iCode;
    }
    LogPrintf(LOG_SCAN_THRD, "ScanPages about to clean up\n");
    // The page is finished before its batch. Errors from both hooks are only logged, so they do
    // not replace the one in lEnd.
    if (bPageStarted) {
        bPageStarted = false;
        try {
            m_Host.ScanPageFinish(dwFlags);
            LogPrintf(LOG_SCAN_THRD, "returned %d", 0);
        } catch (int iCode) {
            LogPrintf(LOG_SCAN_THRD, "returned %d", iCode);
        }
    }
    if (bBatchStarted) {
        bBatchStarted = false;
        LogPrintf(LOG_SCAN_THRD, "Calling ScanBatchFinish(0x%x)", static_cast<unsigned>(dwFlags));
        try {
            m_Host.ScanBatchFinish(dwFlags);
            LogPrintf(LOG_SCAN_THRD, "returned %d", 0);
        } catch (int iCode) {
            LogPrintf(LOG_SCAN_THRD, "returned %d", iCode);
        }
    }
    // The order of these checks is the order of precedence: a cancel hides a device error, a
    // simulated no-page comes next, then a stop, and lEnd is reported last.
    if (m_Run.bCancel) {
        LogPrintf(LOG_SCAN_THRD, "ScanPages throwing KEL_ERR_CANCEL because m_bScanCancel\n");
        throw static_cast<int>(KEL_ERR_CANCELLED);
    }
    if (m_Run.bSimulateNopage) {
        LogPrintf(LOG_SCAN_THRD, "ScanPages queing KEL_ERR_NOPAGE(bsimulate==1) because m_bSimulateNopage\n");
        PostScan(new SDKMsgErrorC(KEL_ERR_NOPAGE, true));
        // Tells ScanPagesThread that the ending message is already queued, so it posts neither
        // ScanDone nor an error.
        throw 0;
    }
    // A stop with pages left looks to the caller like an empty feeder. If the count had reached 0
    // the scan is simply done, and a real error goes to the mapping below.
    if (m_Run.bStop && m_Run.iNumberOfPages != 0 && lEnd == 0) {
        LogPrintf(LOG_SCAN_THRD, "ScanPages throwing KEL_ERR_NOPAGE because m_bScanStop\n");
        throw static_cast<int>(KEL_ERR_NOPAGE);
    }
    if (lEnd != 0) {
        // A mapping that yields 0 must not turn a failure into the silent code 0, so the original
        // code is kept.
        const std::int32_t r = m_Host.ScanMapError(lEnd);
        throw static_cast<int>(r != 0 ? r : lEnd);
    }
}

// ---- Default hooks ----

void SDKScanC::SetScanCancel() {
    LogPrintf(LOG_ZENT_MSG, "SetScanCancel called");
    // Only raises the flag. The scan thread sees it at its next check before a page or a read, so
    // a read in progress is not interrupted.
    m_Run.bCancel = true;
}
// m_bEnding is set before m_bScanInProgress is read, the reverse of BeginScan, so at least one
// side notices the other; swapping the two lines would open a gap. StopDeviceScan is called as
// well because the flag alone waits for the current read to return.
void SDKScanC::CancelForEnd() {
    m_bEnding = true;
    if (!m_bScanInProgress) return;
    LogPrintf(LOG_ZENT_MSG, "The driver ends: cancelling the scan a call waits for");
    m_Host.SetScanCancel();
    m_Host.StopDeviceScan();
}
void SDKScanC::SetScanStop() {
    LogPrintf(LOG_ZENT_MSG, "SetScanStop called with current state == %d", m_iScanState);
    // Unlike a cancel, a stop does not make ScanPages throw the cancelled error, and the pages
    // scanned so far keep their normal ending.
    m_Run.bStop = true;
}
void SDKScanC::ScanThreadStarted() {
    if (m_hScanThreadInitEvent) SetEvent(m_hScanThreadInitEvent.get());
}

// Builds the stage list, separated by bars, or returns null when nothing has to be done. With
// processing on, no rotation and driver compression 4, the text is the run-length chain ending in
// KELIP; with only a rotation and another compression it is KELROT,1.
const char* SDKScanC::GetFilterString() {
    // Each setting is read only where the text depends on it: the checked reads build choices.
    const std::int32_t lMode = m_Host.ScanCapabilities().lSoftwareRotation;
    const bool bProcessing = m_Host.AnyImageProcessingEnabled();
    if (!bProcessing && lMode == 0) return nullptr;
    const int iSteps = m_Host.GetRotationSteps();
    // Rotation together with processing gives the same text for every compression, so the
    // compression tag is not read in this case.
    if (bProcessing && lMode != 0 && iSteps != 1) return "KELROT,1|KELIP";
    if (!bProcessing && iSteps == 1) return nullptr;
    SDKTagBaseC* pCompression = m_Host.FindTagById(keltag::Compression);
    // The driver value counts here, because the stages receive what the scanner delivers and not
    // what the host asked for.
    const bool bG4 = pCompression && pCompression->DriverGetLong(0) == 4;
    if (bProcessing) return bG4 ? "G42RUN|RUN2RAS|KELIP" : "KELIP";
    return bG4 ? "KELROT" : "KELROT,1";
}
