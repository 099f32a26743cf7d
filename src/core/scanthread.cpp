// The scan thread: the scan start wires the queues and starts it; it takes the device lock and drives the
// model through the scan hooks, posting the scan's messages into the scan queue.
#include "core/scanconst.h"
#include "core/sdkdrvbase.h"
#include "base/sdkprint.h"
#include "tags/sdktags.h"

using namespace scanconst;

namespace {
// A scan runs on its own thread and talks to its reader through messages in the scan queue.
// BeginScan, on the caller's thread, resets the scan's state, sizes the queues, sets up the
// filters and starts the thread. ScanPagesThread then takes the locks and calls ScanPages, which
// leads the model's hooks through batch, page and read. Hooks report ends as thrown ints, and
// these become a last message in the queue. Cancel and stop are flags set from outside and looked
// at between hook calls, so shared state must be ready before the thread starts.
void ScanThreadTop(void* pDriver) {
    KelBarrier("ScanPagesThread", [pDriver] {
        static_cast<SDKDriverBaseC*>(pDriver)->ScanPagesThread();
        return 0;
    });
}
} // namespace

// Reads element 0 of a setting, or gives lFallback when the driver doesn't have that setting. The
// fallback covers absence only: a setting that holds 0 gives 0.
std::int32_t SDKDriverBaseC::ScanTagLong(std::uint16_t wTag, std::int32_t lFallback) {
    SDKTagBaseC* pTag = FindTagById(wTag);
    return pTag ? pTag->GetLong(0) : lFallback;
}

// Lets a read hook report its end code without a throw. ScanPages arms m_ReadEnd before the hook
// and takes the code from it once the hook has returned.
void SDKDriverBaseC::EndRead(int iCode) { m_ReadEnd.End(iCode); }

// The value is pointer-sized because ScanForwardTags sends an address this way too. The message is
// handed over to the scan queue and must not be touched here afterwards.
void SDKDriverBaseC::PostScanLong(std::uint16_t wTag, std::intptr_t lValue) {
    PostScan(new SDKMsgTagLongC(wTag, lValue));
}

// Prepares a scan on the caller's thread and starts the scan thread last, since that thread reads
// the page count and flags set here. Until it runs, nothing else would undo BeginScanTags and
// m_bScanInProgress, so the failures handled here put both back before they throw.
void SDKDriverBaseC::BeginScan(bool bStartedByPage) {
    BeginScanTags();
    m_bScanInProgress = true;
    m_bBlankPageSeen = false;
    m_bBlankPageNoPageThrown = false;
    // The kind of request matters later: a stack query must not fall back to the flatbed, as
    // ChooseFeederOrFlatbed shows.
    m_dwScanFlags = bStartedByPage ? kFlagPageRequest : kFlagStackQuery;
    try {
        // ScanInit runs on the caller's thread, which counts as the scan thread for that time. The
        // scope exit clears the id again even if ScanInit throws; ScanPagesThread sets its own id
        // later.
        SetScanThreadId(GetCurrentThreadId());
        KelScopeExit clearThread([this] { SetScanThreadId(0); });
        ScanInit();
    } catch (...) {
        // The thread hasn't been started, so its own clean-up won't run and the state is put back
        // here.
        m_bScanInProgress = false;
        EndScanTags();
        throw;
    }
    // Both queues get the model's byte budget, while the external input queue has no byte limit.
    m_ScanQueue.SetScanAheadPages(m_Capabilities.lPagesAhead);
    m_ScanQueue.SetMaxBytes(static_cast<std::uint32_t>(m_Capabilities.lByteBudget));
    m_FilterOutputQueue.SetMaxBytes(static_cast<std::uint32_t>(m_Capabilities.lByteBudget));
    m_ExternalInputQueue.SetMaxBytes(SDK_QUEUE_NO_BYTE_LIMIT);

    // One page is the default, and it stays when the ScanAhead setting is absent, is not 1, or has
    // no ScanAheadMaxPages beside it.
    m_iNumberOfPages = 1;
    m_bScanAhead = true;
    if (SDKTagBaseC* pAhead = FindTagById(keltag::ScanAhead)) {
        if (pAhead->GetLong(0) == 1) {
            if (SDKTagBaseC* pMax = FindTagById(keltag::ScanAheadMaxPages)) {
                const std::int32_t lMax = pMax->GetLong(0);
                // A maximum of 0 means no limit, which the page loop knows as -1: 0 gives -1, 10
                // gives 10. A plain 0 would end the loop before the first page.
                m_iNumberOfPages = lMax == 0 ? -1 : lMax;
            }
        } else {
            m_bScanAhead = false;
        }
    }
    m_lPagesDrained = 0;
    // Read after the scan counts as in progress: an end from another thread either finds the scan or
    // is found here.
    m_bScanCancel = m_bEnding.load();
    m_bScanStop = false;

    // The model's stages run behind the scan queue, and the application queue is the chain's end.
    const char* pszFilter = SetUpFilterChain();
    // With no stage in the chain, the application reads straight from the queue that the scan
    // thread fills.
    if (m_FilterManager.Count() == 0) m_pAppQueue = &m_ScanQueue;
    // A filter text with no stage to run it: the driver's own filter thread filters the pages.
    if (m_FilterManager.Count() == 0 && pszFilter && *pszFilter && !StartOwnFilterThread(pszFilter)) {
        // Without its filter thread the scan can't run. As after a failed ScanInit, the scan
        // thread isn't there to clear the state.
        m_bScanInProgress = false;
        EndScanTags();
        throw static_cast<int>(KEL_ERR_NOMEMORY);
    }

    LogPrintf(LOG_ZENT_MSG, "StartPage starting scan thread with dwPagesToScan = %d", m_iNumberOfPages);
    // If the thread can't be started, ScanThreadNotStarted takes over, because ScanPagesThread
    // will neither post a final message nor clean up.
    if (!m_ScanThread.Run(ScanThreadTop, this)) ScanThreadNotStarted();
}

// Body of the scan thread: takes the locks, runs ScanPages and turns its outcome into a last
// message. A normal return posts the done message, a nonzero code posts an error. The clean-up
// after that runs in both cases, so no exception may leave the try block.
void SDKDriverBaseC::ScanPagesThread() {
    // The thread is kept between scans and keeps its priority: it is set once (a call to the Wine server).
    static thread_local bool t_bTimeCritical = false;
    // The flag takes the result of the call, so a failed attempt is made again at the next scan on
    // this thread.
    if (!t_bTimeCritical)
        t_bTimeCritical = SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    SetScanThreadId(GetCurrentThreadId());
    ScanThreadStarted();
    if (m_hScanThreadInitEvent) SetEvent(m_hScanThreadInitEvent.get());
    // Each flag goes up only after its lock has been taken. If LockControl(1) throws, both stay
    // false and neither lock is released below.
    bool bControlled = false, bLocked = false;
    try {
        LockControl(1);
        bControlled = true;
        Lock();
        bLocked = true;
        ScanPages(m_iNumberOfPages, m_dwScanFlags);
        LogPrintf(LOG_SCAN_THRD, "ScanPagesThread finishing with ScanDone message\n");
        PostScan(new SDKMsgScanDoneC);
    } catch (...) {
        const KelResult e = KelCurrentExceptionCode("ScanPages");
        LogPrintf(LOG_SCAN_THRD, "ScanPagesThread finishing with Error %d\n", static_cast<int>(e));
        // Code 0 posts nothing. ScanPages throws 0 after it has queued its own KEL_ERR_NOPAGE
        // message, and a second final message would be one too many for the reader.
        if (e != 0) PostScan(new SDKMsgErrorC(static_cast<std::int32_t>(e)));
    }
    // Only a scan with an init event has this handshake. The wait has no time limit, so the other
    // side must set m_hComReleasedEvent in every case, after an error too. Both events are dropped
    // afterwards and have to be created anew for another scan that needs them.
    if (m_hScanThreadInitEvent) {
        LogPrintf(LOG_SCAN_THRD, "Scan Thread waiting for IP thread to uninitialize COM");
        WaitForSingleObject(m_hComReleasedEvent.get(), INFINITE);
        LogPrintf(LOG_SCAN_THRD, "Scan Thread done waiting for IP thread to uninitilize COM");
        m_hScanThreadInitEvent.reset();
        m_hComReleasedEvent.reset();
    }
    // From here the scan no longer counts as in progress, although this thread still holds the
    // locks. Code that needs the device must take the lock and not go by this flag.
    m_bScanInProgress = false;
    ScanThreadFinished();
    SetScanThreadId(0);
    EndScanTags();
    // Each lock is given back only when this thread took it; a remote release can fail when the peer is
    // gone, and the local lock is released all the same.
    if (bControlled) {
        try {
            LockControl(0);
        } catch (...) {
            static_cast<void>(KelCurrentExceptionCode("ScanPagesThread LockControl(0)"));
        }
    }
    if (bLocked) {
        try {
            ReleaseLock();
        } catch (...) {
        }
    }
    LogPrintf(LOG_SCAN_THRD, "ScanPagesThread now really returning.\n");
}

// Settles the paper source and derives from it the side, the first window and the page count.
// bTryFlatbed carries state between two passes: the first may choose the feeder and set it, and if
// the feeder proves empty, ScanPages calls again and the flatbed is taken. The outcome is in the
// members and the ScanType setting, not in the return value, which is false on each normal return.
bool SDKDriverBaseC::ChooseFeederOrFlatbed(std::uint32_t dwFlags, bool& bTryFlatbed) {
    std::int32_t t = ScanTagLong(keltag::ScanType, kelscantype::Automatic);
    // The second pass: the first wrote Feeder into ScanType and set bTryFlatbed, and then a start
    // hook reported no page. A stack query ends here with KEL_ERR_NOPAGE, since it asks only for
    // paper in the feeder.
    if (t == kelscantype::Feeder && bTryFlatbed) {
        LogPrintf(LOG_SCAN_THRD, "ScanPages() trying flatbed\n");
        if (dwFlags & kFlagStackQuery) {
            LogPrintf(LOG_SCAN_THRD, "ScanPages() not trying flatbed because it's only a stack message\n");
            throw static_cast<int>(KEL_ERR_NOPAGE);
        }
        t = kelscantype::Flatbed;
    }
    if (t == kelscantype::Automatic) {
        LogPrintf(LOG_SCAN_THRD, "ScanPages() entered with ScanType == AUTOMATIC\n");
        const std::int32_t b = ScanTagLong(keltag::Feeder, 0);
        if (b & kFeederPresent) {
            if (!(b & kFlatbedPresent)) {
                LogPrintf(LOG_SCAN_THRD,
                          "ScanPages() had automatic; but no flatbed so switching to FEEDER\n");
                t = kelscantype::Feeder;
            } else if (!(b & kFeederSensesPaper)) {
                // The feeder can't tell whether it holds paper, so the type stays automatic and
                // just one page is asked for.
                m_iNumberOfPages = 1;
            } else if (b & kFeederTryFirst) {
                LogPrintf(LOG_SCAN_THRD, "ScanPages() had automatic; going to try feeder\n");
                // The feeder is tried without asking first; the flag tells ScanPages to come back
                // here on KEL_ERR_NOPAGE instead of ending the scan.
                bTryFlatbed = true;
                t = kelscantype::Feeder;
            } else {
                bool bLoaded = false;
                try {
                    bLoaded = ScanPageLoaded(dwFlags);
                } catch (int iCode) {
                    // A hook may say that there is no page by returning false or by throwing
                    // KEL_ERR_NOPAGE. Both leave bLoaded false; other codes end the scan.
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
        // The glass holds one page, whatever count was asked for.
        m_iNumberOfPages = 1;
    }
    // The choice is written back because ScanNextWindow and a second pass through this method read
    // ScanType again.
    if (SDKTagBaseC* pType = FindTagById(keltag::ScanType)) pType->SetLong(0, t);
    m_bDuplex = t == kelscantype::Duplex || t == kelscantype::BackThenFront;
    m_bFront = t != kelscantype::BackThenFront && t != kelscantype::BackOnly;
    // Windows above 0 belong to the front and those below 0 to the back; 0 is used when there is
    // no choice of windows. A multi-window scan that starts with the back begins at -1.
    m_lCurrentWindow = IsMultiWindow() ? (m_bFront ? 1 : -1) : 0;
    if (SDKTagBaseC* pWindow = GetWindowTag()) pWindow->SetLong(0, m_lCurrentWindow);
    // The count is in sides, so a two-sided scan needs an even one: 3 becomes 4. The test for -1
    // is needed because -1 is odd as well: raised to 0, an unlimited scan would end before its
    // first page.
    if (m_bDuplex && m_iNumberOfPages != -1 && (m_iNumberOfPages & 1)) ++m_iNumberOfPages;
    return false;
}

// Moves on to the next window after one has been delivered and takes a side off the count when its
// last window is done. With one window per side, a duplex scan goes 1, -1, 1, and a count of 2
// reaches 0 after the back. With WindowCountFront at 3, windows 1, 2 and 3 share one side, and
// only the step past 3 lowers the count.
void SDKDriverBaseC::ScanNextWindow(std::uint32_t) {
    SDKTagBaseC* pWindow = GetWindowTag();
    std::int32_t w = pWindow ? pWindow->GetLong(0) : 0;
    ClearTagCache();
    const std::int32_t t = ScanTagLong(keltag::ScanType, 0);
    m_bDuplex = t == kelscantype::Duplex || t == kelscantype::BackThenFront;
    auto onePageLess = [this] {
        // -1 stands for no limit and must stay as it is.
        if (m_iNumberOfPages != -1) --m_iNumberOfPages;
    };
    if (w >= 1) {
        if (++w > ScanTagLong(keltag::WindowCountFront, 1)) {
            onePageLess();
            w = m_bDuplex ? -1 : 1;
        }
    } else if (w <= -1) {
        // The back counts downwards: with WindowCountBack at 2 it goes -1, -2, and the step to -3
        // ends the side. A one-sided scan then begins again at -1, a two-sided one goes to the
        // front.
        if (--w < -ScanTagLong(keltag::WindowCountBack, 1)) {
            onePageLess();
            w = m_bDuplex ? 1 : -1;
        }
    } else {
        // Without windows each pass is a whole side.
        onePageLess();
    }
    m_bFront = w >= 0;
    const std::int32_t v = IsMultiWindow() ? w : 0;
    if (pWindow) pWindow->SetLong(0, v);
    m_lCurrentWindow = v;
    // The reader gets the first front window as 0, while the driver's own setting and
    // m_lCurrentWindow keep 1. Windows such as 2 or -1 go out unchanged.
    PostScanLong(keltag::Window, v == 1 ? 0 : v);
}

// Describes the coming image to the reader: the values are posted after the window start and
// before the data, so they are known when the first bytes arrive. They describe what the scanner
// delivers, which can differ from what the host asked for in compression and orientation.
void SDKDriverBaseC::ScanForwardTags(std::uint32_t) {
    // The message holds the address of m_Thresholder, not a copy, so the driver must outlive the
    // message's use.
    PostScanLong(keltag::ImageParameters, reinterpret_cast<std::intptr_t>(&m_Thresholder));
    const std::int32_t lSamples = ScanTagLong(keltag::SamplesPerPixel, 1);
    const std::int32_t lBits = ScanTagLong(keltag::BitsPerSample, 1);
    const std::int32_t lPhoto = ScanTagLong(keltag::PhotoMetric, 0);
    PostScanLong(keltag::SamplesPerPixel, lSamples);
    PostScanLong(keltag::BitsPerSample, lBits);
    SDKTagBaseC* pCompression = FindTagById(keltag::Compression);
    // The host asks for the tag's value; the scanner delivers the driver value.
    const std::int32_t lCompression = pCompression ? pCompression->DriverGetLong(0) : 1;
    const std::int32_t lAsked = pCompression ? pCompression->GetLong(0) : lCompression;
    // Sent only when the host asks for 1 and the scanner delivers something else. Asked 1 with
    // driver value 4 posts ForceUncompressed and then Compression 4; asked 4 with driver value 1
    // posts just Compression 1.
    if (lAsked != lCompression && lAsked == 1) PostScanLong(keltag::ForceUncompressed, 1);
    PostScanLong(keltag::Compression, lCompression);
    if (FindTagById(keltag::Group3Options))
        PostScanLong(keltag::Group3Options, ScanTagLong(keltag::Group3Options, 0));
    PostScanLong(keltag::PhotoMetric, lPhoto);
    // These three matter only for three samples per pixel and are left out for other images.
    if (FindTagById(keltag::PlanarConfiguration) && lSamples == 3) {
        PostScanLong(keltag::PlanarConfiguration, ScanTagLong(keltag::PlanarConfiguration, 1));
        PostScanLong(keltag::FillOrder, ScanTagLong(keltag::FillOrder, 1));
        PostScanLong(keltag::LineAlignment, m_Capabilities.lTag41055);
    }
    const int iSteps = GetRotationSteps();
    if (m_Capabilities.bRotation && m_Capabilities.lSoftwareRotation == 1) {
        int o = iSteps;
        // On the back of a two-sided sheet quarter turns run the other way: 2 becomes 4 and 4
        // becomes 2, while 1 and 3 stay. 1 means no rotation and isn't posted.
        if (m_bDuplex && !m_bFront) o = o == 2 ? 4 : o == 4 ? 2 : o;
        if (o != 1) PostScanLong(keltag::Orientation, o);
    }
    std::int32_t x, y, xn, xd, yn, yd;
    x = ScanTagLong(keltag::ImageWidth, 0);
    y = ScanTagLong(keltag::ImageLength, 0);
    // A driver without a resolution setting posts 0/1, so the denominator isn't 0.
    xn = yn = 0;
    xd = yd = 1;
    if (FindTagById(keltag::XResolution)) TagGetRational(keltag::XResolution, 0, &xn, &xd);
    if (FindTagById(keltag::YResolution)) TagGetRational(keltag::YResolution, 0, &yn, &yd);
    // An even step is a quarter turn, which swaps the sides of the image, so size and resolution
    // trade places together. A width of 2550 at 300 and a length of 3300 at 200 go out as width
    // 3300 at 200 and length 2550 at 300.
    if (m_Capabilities.bRotation && m_Capabilities.lSoftwareRotation == 0 &&
        m_Capabilities.lRotationStep != 1 && (iSteps % 2) == 0) {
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
    // PaletteMode is posted in every case, as 0 for other images, so no value from an earlier page
    // lingers. One sample of 8 bits with PhotoMetric 1 sends the setting, or 3 if there is none;
    // the same with PhotoMetric 3 sends 0.
    const bool bGrayish = lSamples == 1 && (lBits == 8 || lBits == 4) && lPhoto != 3;
    PostScanLong(keltag::PaletteMode, bGrayish ? ScanTagLong(keltag::PaletteMode, 3) : 0);
    PostScanLong(keltag::EightToFour,
                 lSamples == 1 && lBits == 4 && lPhoto != 3 && m_Capabilities.lPaletteOptions ? 1 : 0);
    if (m_Capabilities.bTag30787) PostScanLong(keltag::FixJpeg, 1);
}

// Applies the settings held back until the end of a page: each is written to the driver's own
// setting and then posted, so driver and reader change at the same point between pages. The
// message object itself is passed on, so it is read before PostScan and not after; a message of
// another type isn't forwarded and is deleted here.
void SDKDriverBaseC::ReplayEndOfPageTags() {
    LogPrintf(LOG_SCAN_THRD, "ScanPages replaying end of page messages\n");
    while (!m_EndOfPageTagQueue.IsEmpty()) {
        SDKMsgC* pMsg = m_EndOfPageTagQueue.GetBuffer(SDK_QUEUE_NO_TIMEOUT, nullptr, LOG_SCAN_THRD);
        if (!pMsg) break;
        switch (pMsg->GetType()) {
        case SDK_MSG_TAG_LONG: {
            auto* p = static_cast<SDKMsgTagLongC*>(pMsg);
            // A setting the driver doesn't have is still posted, as the reader may want it.
            if (SDKTagBaseC* pTag = FindTagById(p->GetTag())) pTag->SetLong(0, p->GetLong());
            LogPrintf(LOG_SCAN_THRD, "ScanPages replaying end of page SDK_MSG_TAG_LONG\n");
            PostScan(pMsg);
            break;
        }
        case SDK_MSG_TAG_ASCII: {
            auto* p = static_cast<SDKMsgTagAsciiC*>(pMsg);
            if (SDKTagBaseC* pTag = FindTagById(p->GetTag())) pTag->SetAscii(p->GetText());
            LogPrintf(LOG_SCAN_THRD, "ScanPages replaying end of page SDK_MSG_TAG_ASCII\n");
            PostScan(pMsg);
            break;
        }
        case SDK_MSG_TAG_RAT: {
            auto* p = static_cast<SDKMsgTagRatC*>(pMsg);
            // A denominator of 0 never reaches the setting, but the message is forwarded all the
            // same.
            if (SDKTagBaseC* pTag = FindTagById(p->GetTag()); pTag && p->GetDenominator() != 0)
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

// Runs one batch. The hooks come in this order: ScanBatchStart, then for each window
// ScanPageStart, ScanForwardTags, the reads, ScanPageFinish, ScanNextWindow and ScanPageCleanup,
// and ScanBatchFinish at the end. lPages counts sides, with -1 for no limit. A normal return means
// that the batch is complete; other ends leave as a thrown int, which ScanPagesThread turns into a
// message.
void SDKDriverBaseC::ScanPages(std::int32_t lPages, std::uint32_t dwFlags) {
    LogPrintf(LOG_SCAN_THRD, "Called ScanPages(%d)\n", static_cast<int>(lPages));
    // Decides how a stop works. With the bit set, the model's ScanStop is called and the loop runs
    // on; without it the hook is left out and the loop ends by itself after the sheet.
    const bool bStopAllowed = (ScanTagLong(keltag::Feeder, 0) & kFeederStopAllowed) != 0;
    bool bBatchStarted = false, bPageStarted = false, bCancelCalled = false, bStopCalled = false;
    bool bTryFlatbed = false;
    m_bSimulateNopage = false;
    m_bWindowStartPosted = false;
    // Settings held back by an earlier scan must not be replayed into this one.
    m_EndOfPageTagQueue.Drain();
    m_iNumberOfPages = lPages;
    m_ScanQueue.ClearPagesScannedAhead();
    std::int32_t lEnd = 0;
    bool bMultiPage = false;

    auto checkCancel = [&] {
        // The hook is called once per scan. The mark goes up before the call, so a throw can't
        // lead to a second one. A negative code ends the scan, a positive one is only logged.
        // Giving up the flatbed keeps a cancelled feeder that reports no page from starting a new
        // source.
        if (m_bScanCancel && !bCancelCalled) {
            LogPrintf(LOG_SCAN_THRD, "Calling ScanCancel(0x%x)", static_cast<unsigned>(dwFlags));
            bCancelCalled = true;
            bTryFlatbed = false;
            try {
                ScanCancel(dwFlags);
            } catch (int iCode) {
                LogPrintf(LOG_SCAN_THRD, "ScanCancel() returned %d", iCode);
                if (iCode < 0) throw;
            }
        }
    };

    try {
    // Reached a second time when the feeder was tried first and a start hook found it empty. The
    // jump leaves bBatchStarted set, so the clean-up still calls ScanBatchFinish once.
    chooseSource:
        ClearTagCache();
        ChooseFeederOrFlatbed(dwFlags, bTryFlatbed);
        bMultiPage = m_iNumberOfPages == -1 || m_iNumberOfPages > (m_bDuplex ? 2 : 1);
        m_lBatchSepMode = ScanTagLong(keltag::BatchSepMode, 0);
        LogPrintf(LOG_SCAN_THRD, "ScanPages set Window=%d, bFront=%d, bDuplex=%d, m_iNumberOfPages=%d",
                  m_lCurrentWindow, m_bFront ? 1 : 0, m_bDuplex ? 1 : 0, m_iNumberOfPages);
        m_bContinueBatch = true;
        LogPrintf(LOG_SCAN_THRD, "Calling ScanBatchStart(m_iNumberOfPages=%d,dwFlags=0x%x)", m_iNumberOfPages,
                  static_cast<unsigned>(dwFlags));
        // Set before the hook runs, so ScanBatchFinish is called even when ScanBatchStart fails
        // halfway.
        bBatchStarted = true;
        for (;;) {
            EnableTagCache();
            try {
                ScanBatchStart(dwFlags);
                ClearTagCache();
                LogPrintf(LOG_SCAN_THRD, "ScanBatchStart() returns KEL_SUCCESS");
                break;
            } catch (int iCode) {
                ClearTagCache();
                // A batch separator before the first page isn't an end: the start is tried again,
                // as often as separators come.
                if (iCode == KEL_ERR_BATCHSEP) continue;
                if (iCode == KEL_ERR_NOPAGE && bTryFlatbed) {
                    LogPrintf(LOG_SCAN_THRD, "ScanBatchStart() returned KEL_ERR_NOPAGE, trying flatbed\n");
                    goto chooseSource;
                }
                if (iCode == KEL_ERR_NOPAGE)
                    LogPrintf(LOG_SCAN_THRD, "ScanBatchStart() returns KEL_ERR_NOPAGE");
                else
                    LogPrintf(LOG_SCAN_THRD, "ScanBatchStart() returns %d", iCode);
                throw;
            }
        }

        while (m_bContinueBatch && m_iNumberOfPages != 0) {
            m_bReadData = true;
            // Cleared for each page; it can go up during ScanPageStart or ScanForwardTags and is
            // looked at after both.
            m_bBatchSepPending = false;
            checkCancel();
            if (m_bScanStop && !bStopCalled && bStopAllowed) {
                LogPrintf(LOG_SCAN_THRD, "Calling ScanStop(0x%x)", static_cast<unsigned>(dwFlags));
                bTryFlatbed = false;
                try {
                    ScanStop(dwFlags);
                } catch (int) {
                }
                bStopCalled = true;
            }
            bool bPageEndedBySep = false;
            EnableTagCache();
            LogPrintf(LOG_SCAN_THRD, "Calling ScanPageStart(0x%x)", static_cast<unsigned>(dwFlags));
            // As with the batch, the mark precedes the hook, so a failed start is still followed
            // by ScanPageFinish in the clean-up.
            bPageStarted = true;
            // Tells whether this page's window start went into the queue before the page began.
            // The flag is taken and lowered in one step, so if it is found up again after the
            // page, it was raised for the next one.
            const bool bWindowStartPosted = std::exchange(m_bWindowStartPosted, false);
            try {
                ScanPageStart(dwFlags);
            } catch (int iCode) {
                if (iCode == KEL_ERR_BATCHSEP) {
                    LogPrintf(
                        LOG_SCAN_THRD,
                        "ScanPageStart() returns KEL_ERR_BATCHSEP.  illegal.  throwing KEL_ERR_SOFTWARE");
                    throw static_cast<int>(KEL_ERR_SOFTWARE);
                }
                if (iCode == KEL_ERR_NOPAGE && bTryFlatbed) {
                    LogPrintf(LOG_SCAN_THRD, "ScanPageStart() returned KEL_ERR_NOPAGE, trying flatbed\n");
                    goto chooseSource;
                }
                if (iCode == KEL_ERR_NOPAGE)
                    LogPrintf(LOG_SCAN_THRD, "ScanPageStart() returns KEL_ERR_NOPAGE");
                throw;
            }
            // Posted after ScanPageStart has succeeded, so a page that proves missing leaves no
            // opened window in the queue.
            if (!bWindowStartPosted) PostScan(new SDKMsgWindowStartC(1));
            LogPrintf(LOG_SCAN_THRD, "Calling ScanForwardTags(0x%x)", static_cast<unsigned>(dwFlags));
            try {
                ScanForwardTags(dwFlags);
            } catch (int iCode) {
                // With the flatbed still in reserve, no page is an error here: the window start is
                // already queued, and a change of source would leave it without an end.
                if (iCode == KEL_ERR_NOPAGE && bTryFlatbed) {
                    LogPrintf(LOG_SCAN_THRD,
                              "ScanForwardTags() returned KEL_ERR_NOPAGE, KEL_ERR_NOPAGE must be detected in "
                              "ScanBatchStart or ScanPageStart\n");
                    throw static_cast<int>(KEL_ERR_SOFTWARE);
                }
                throw;
            }
            if (m_bBatchSepPending) {
                if (!bWindowStartPosted) {
                    if (m_iNumberOfPages > 0) m_iNumberOfPages -= m_bDuplex ? 2 : 1;
                    PostScan(new SDKMsgErrorC(KEL_ERR_BATCHSEP));
                }
                // A separator found this early leaves no image to read, so the read loop is
                // skipped and the page closes as one cut short.
                m_bReadData = false;
                bPageEndedBySep = true;
            }
            bool bFirstRead = true;
            while (m_bReadData) {
                checkCancel();
                if (m_bScanStop && !bStopCalled && bStopAllowed) {
                    LogPrintf(LOG_SCAN_THRD, "Calling ScanStop(0x%x)", static_cast<unsigned>(dwFlags));
                    bTryFlatbed = false;
                    bStopCalled = true;
                    try {
                        ScanStop(dwFlags);
                    } catch (int iCode) {
                        if (iCode == KEL_ERR_NOPAGE && bTryFlatbed) throw static_cast<int>(KEL_ERR_SOFTWARE);
                        if (iCode < 0) throw;
                    }
                }
                LogPrintf(LOG_SCAN_THRD, "Calling ScanReadData(...,0x%x)", static_cast<unsigned>(dwFlags));
                SDKMsgDataBaseC* pData = nullptr;
                int iCode = 0;
                // Arms the other way for a hook to end: a code passed to EndRead and a thrown int
                // both land in iCode and are treated alike below.
                m_ReadEnd = {true, 0};
                try {
                    if (std::exchange(bFirstRead, false))
                        ScanReadFirstData(&pData, dwFlags);
                    else
                        ScanReadData(&pData, dwFlags);
                    iCode = m_ReadEnd.iCode;
                } catch (int i) {
                    iCode = i;
                }
                m_ReadEnd.bTaken = false;
                // Data is posted before the code is looked at. A hook that fills the pointer and
                // reports KEL_ERR_ENDZONE at once still delivers its last piece, and so does one
                // that fails. The byte count is read first because the message belongs to the
                // queue after PostScan.
                if (pData) {
                    LogPrintf(LOG_SCAN_THRD, "got %d bytes", static_cast<int>(pData->GetByteCount()));
                    PostScan(pData);
                }
                // The end of the zone is the normal end of a page. A separator also ends it, but
                // the reader is told so in the queue. Any other nonzero code ends the whole scan.
                if (iCode == KEL_ERR_ENDZONE) {
                    LogPrintf(LOG_SCAN_THRD, "ScanReadData() returned KEL_ERR_ENDZONE");
                    m_bReadData = false;
                } else if (iCode == KEL_ERR_BATCHSEP) {
                    LogPrintf(LOG_SCAN_THRD, "ScanReadData() returned KEL_ERR_BATCHSEP");
                    PostScan(new SDKMsgErrorC(KEL_ERR_BATCHSEP));
                    bPageEndedBySep = true;
                    m_bReadData = false;
                } else if (iCode != 0) {
                    throw iCode;
                } else {
                    LogPrintf(LOG_SCAN_THRD, "ScanReadData() returned KEL_SUCCESS");
                }
            }
            LogPrintf(LOG_SCAN_THRD, "Calling ScanPageFinish(0x%x)", static_cast<unsigned>(dwFlags));
            // Lowered before the call, so a throw from ScanPageFinish doesn't make the clean-up
            // call it again.
            bPageStarted = false;
            ScanPageFinish(dwFlags);
            // A page has come from the chosen source, so a later KEL_ERR_NOPAGE is the end of the
            // paper and no reason to turn to the flatbed.
            bTryFlatbed = false;
            ClearTagCache();
            // Only a page that ended normally gets a window done message and moves to the next
            // window. After a separator met while reading, the window stays and the whole sheet
            // comes off the count: 4 becomes 2 in duplex, 3 in simplex.
            if (!bPageEndedBySep) {
                PostScan(new SDKMsgWindowDoneC);
                ScanNextWindow(dwFlags);
            } else if (m_iNumberOfPages > 0) {
                m_iNumberOfPages -= m_bDuplex ? 2 : 1;
            }
            // Window 0 or 1 means that the next image starts at the front again, so held-back
            // settings take effect here and not between the windows of one side.
            if (m_lCurrentWindow == 0 || m_lCurrentWindow == 1) {
                ReplayEndOfPageTags();
                m_bDuplex = ScanTagLong(keltag::ScanType, 0) == kelscantype::Duplex;
            }
            // The reader is told of a next page when one is to follow, when a no-page message will
            // come after the loop, or when a filter thread is running. If the next window start is
            // already queued, the message would come too late and is left out.
            if (!m_bWindowStartPosted) {
                if ((m_bContinueBatch && m_iNumberOfPages != 0) || m_bSimulateNopage || m_hFilterThread)
                    PostScan(new SDKMsgNextPageC);
            }
            LogPrintf(LOG_SCAN_THRD, "Computed and set Window=%d, bFront=%d, bDuplex=%d, m_iNumberOfPages=%d",
                      m_lCurrentWindow, m_bFront ? 1 : 0, m_bDuplex ? 1 : 0, m_iNumberOfPages);
            LogPrintf(LOG_SCAN_THRD, "Calling ScanPageCleanup(0x%x)", static_cast<unsigned>(dwFlags));
            try {
                ScanPageCleanup(dwFlags);
            } catch (int) {
                LogPrintf(LOG_SCAN_THRD, "ScanPageCleanup returned an error, but it will be ignored.");
            }
            const std::int32_t t = ScanTagLong(keltag::ScanType, 0);
            if ((t == kelscantype::BackThenFront || t == kelscantype::BackOnly) && m_lCurrentWindow != -1 &&
                m_lCurrentWindow != 0)
                continue;
            // The tests below are reached only at window 0 or 1. In duplex, the front leaves the
            // window at -1 and the loop goes straight on to the back, so a stop doesn't split a
            // sheet.
            if (m_lCurrentWindow != 1 && m_lCurrentWindow != 0) continue;
            if (m_bSimulateNopage) break;
            // Here the loop goes on even after a cancel or stop: the model has had its hook call,
            // and the batch ends by the page count, by m_bContinueBatch or by a code from a hook.
            if (bStopAllowed) continue;
            if (m_bScanCancel) break;
            if (m_bScanStop) break;
        }
        (void)bMultiPage;
        goto done;
    } catch (int iCode) {
        lEnd = iCode;
    }
// Both the normal end and a thrown code come through here. What was started is finished in reverse
// order, page before batch, and codes thrown by these hooks are only logged, so they can't replace
// the first error in lEnd.
done:
    LogPrintf(LOG_SCAN_THRD, "ScanPages about to clean up\n");
    if (bPageStarted) {
        bPageStarted = false;
        try {
            ScanPageFinish(dwFlags);
            LogPrintf(LOG_SCAN_THRD, "returned %d", 0);
        } catch (int iCode) {
            LogPrintf(LOG_SCAN_THRD, "returned %d", iCode);
        }
    }
    if (bBatchStarted) {
        bBatchStarted = false;
        LogPrintf(LOG_SCAN_THRD, "Calling ScanBatchFinish(0x%x)", static_cast<unsigned>(dwFlags));
        try {
            ScanBatchFinish(dwFlags);
            LogPrintf(LOG_SCAN_THRD, "returned %d", 0);
        } catch (int iCode) {
            LogPrintf(LOG_SCAN_THRD, "returned %d", iCode);
        }
    }
    // The order of these tests is the order of precedence. A cancel hides the code that ended the
    // loop, since stopping the device often causes an error of its own.
    if (m_bScanCancel) {
        LogPrintf(LOG_SCAN_THRD, "ScanPages throwing KEL_ERR_CANCEL because m_bScanCancel\n");
        throw static_cast<int>(KEL_ERR_CANCELLED);
    }
    if (m_bSimulateNopage) {
        LogPrintf(LOG_SCAN_THRD, "ScanPages queing KEL_ERR_NOPAGE(bsimulate==1) because m_bSimulateNopage\n");
        // The message goes through the queue behind the page data, so the pages before it are read
        // first. The 0 thrown next makes ScanPagesThread post neither a done nor an error message.
        PostScan(new SDKMsgErrorC(KEL_ERR_NOPAGE, true));
        throw 0;
    }
    // A stop before the count is used up looks to the reader like an empty feeder. An unlimited
    // scan, with -1, counts as unfinished too. A real error in lEnd goes first.
    if (m_bScanStop && m_iNumberOfPages != 0 && lEnd == 0) {
        LogPrintf(LOG_SCAN_THRD, "ScanPages throwing KEL_ERR_NOPAGE because m_bScanStop\n");
        throw static_cast<int>(KEL_ERR_NOPAGE);
    }
    if (lEnd != 0) {
        // The model may translate its own code; 0 from ScanMapError keeps the code as it is.
        const std::int32_t r = ScanMapError(lEnd);
        throw static_cast<int>(r != 0 ? r : lEnd);
    }
}

// ---- Default hooks ----

void SDKDriverBaseC::SetScanCancel() {
    LogPrintf(LOG_ZENT_MSG, "SetScanCancel called");
    // Just a flag, so another thread can set it. ScanPages looks at it before each page and each
    // read, and calls the model's ScanCancel from the scan thread.
    m_bScanCancel = true;
}
// Makes a running scan give up because the driver ends. With no scan running only m_bEnding
// remains, and BeginScan copies it into m_bScanCancel, so a scan begun afterwards starts out
// cancelled.
void SDKDriverBaseC::CancelForEnd() {
    // Raised before the scan is looked for. The other way round, a scan that begins between the
    // two steps could be missed here and not see the end itself.
    m_bEnding = true;
    if (!m_bScanInProgress) return;
    LogPrintf(LOG_ZENT_MSG, "The driver ends: cancelling the scan a call waits for");
    // The flag comes before the device is stopped, so a read that returns because of the stop
    // finds the cancel already set.
    SetScanCancel();
    StopDeviceScan();
}
void SDKDriverBaseC::SetScanStop() {
    LogPrintf(LOG_ZENT_MSG, "SetScanStop called with current state == %d", m_iScanState);
    // Acted on by the scan thread: ScanPages either calls ScanStop or leaves its loop after the
    // sheet.
    m_bScanStop = true;
}
void SDKDriverBaseC::ScanBatchStart(std::uint32_t) {}
void SDKDriverBaseC::ScanBatchFinish(std::uint32_t) {}
std::int32_t SDKDriverBaseC::ScanMapError(std::int32_t) { return 0; }
// With this default, an automatic scan that asks whether paper is loaded chooses the feeder.
bool SDKDriverBaseC::ScanPageLoaded(std::uint32_t) { return true; }
void SDKDriverBaseC::ScanPageStart(std::uint32_t) {}
void SDKDriverBaseC::ScanPageFinish(std::uint32_t) {}
void SDKDriverBaseC::ScanPageCleanup(std::uint32_t) {}
void SDKDriverBaseC::ScanTransferEnded(std::int32_t) {}
// Gives neither data nor an end code, which ScanPages takes as success and reads again. A model
// has to override it and report KEL_ERR_ENDZONE, or the page has no end.
void SDKDriverBaseC::ScanReadData(SDKMsgDataBaseC**, std::uint32_t) {}
// Without an override the first read delivers nothing and the next one goes to ScanReadData.
void SDKDriverBaseC::ScanReadFirstData(SDKMsgDataBaseC**, std::uint32_t) {}
void SDKDriverBaseC::ScanCancel(std::uint32_t) {}
void SDKDriverBaseC::StopDeviceScan() {}
void SDKDriverBaseC::ScanStop(std::uint32_t) {}
void SDKDriverBaseC::HandleBatchSep() {}
// 4 is the zero point: a setting of 6 gives 2, and a driver without the setting gives -3.
std::int32_t SDKDriverBaseC::ScanJobSeparatorCheck() { return ScanTagLong(keltag::JobSepCheck, 1) - 4; }
std::int32_t SDKDriverBaseC::ScanSideChange() {
    return ScanTagLong(keltag::ScanType, 0) == kelscantype::Duplex ? 2 : 1;
}
void SDKDriverBaseC::ScanInit() {}
// Turns the no-limit mark -1 into 0 in the caller's variable and leaves other counts alone. The
// pointer comes back unchanged, null included.
std::int32_t* SDKDriverBaseC::ClampPageCount(std::int32_t* plCount) {
    if (plCount && *plCount == -1) *plCount = 0;
    return plCount;
}
void SDKDriverBaseC::ScanThreadStarted() {
    if (m_hScanThreadInitEvent) SetEvent(m_hScanThreadInitEvent.get());
}
void SDKDriverBaseC::ScanThreadFinished() {}

// Chooses the filter text from image processing, rotation and compression; null means that no
// filter is needed. The texts are literals, so the caller doesn't free them. Without processing, a
// quarter turn with compression 4 gives "KELROT", and with another compression "KELROT,1".
const char* SDKDriverBaseC::GetFilterString() {
    // Each setting is read only where the text depends on it: the checked reads build choices.
    const std::int32_t lMode = m_Capabilities.lSoftwareRotation;
    const bool bProcessing = AnyImageProcessingEnabled();
    // Neither processing nor software rotation: the answer is known before the rotation or the
    // compression is read.
    if (!bProcessing && lMode == 0) return nullptr;
    const int iSteps = GetRotationSteps();
    // Rotation comes before processing in the chain, and this text is the same for every
    // compression, which therefore isn't read.
    if (bProcessing && lMode != 0 && iSteps != 1) return "KELROT,1|KELIP";
    if (!bProcessing && iSteps == 1) return nullptr;
    SDKTagBaseC* pCompression = FindTagById(keltag::Compression);
    // The driver value counts, as the filter works on what the scanner delivers and not on what
    // the host asked for.
    const bool bG4 = pCompression && pCompression->DriverGetLong(0) == 4;
    // Here no rotation is needed, so compression 4 alone decides whether the two unpacking stages
    // precede KELIP.
    if (bProcessing) return bG4 ? "G42RUN|RUN2RAS|KELIP" : "KELIP";
    return bG4 ? "KELROT" : "KELROT,1";
}
