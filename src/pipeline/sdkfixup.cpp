// Fix-up stages 1 to 4 and what all stages share.
#include "pipeline/sdkfixup.h"

#include <cstring>
#include <new>

#include "api/kelapi.h"
#include "base/sdkprint.h"
#include "pipeline/sdkfixutil.h"

// ---- Shared pieces
// ---------------------------------------------------------------------------------------------

void SDKMsgListC::Push(SDKMsgC* pMsg) {
    if (!pMsg) return;
    // The message becomes the tail, so an old link from another list must not survive.
    pMsg->next = nullptr;
    if (m_pTail)
        m_pTail->next = pMsg;
    else
        m_pHead = pMsg;
    m_pTail = pMsg;
}

SDKMsgC* SDKMsgListC::Pop() {
    SDKMsgC* p = m_pHead;
    if (!p) return nullptr;
    m_pHead = p->next;
    // Once the last message is taken the tail must be cleared too, or the next Push would link to
    // a message that has left the list.
    if (!m_pHead) m_pTail = nullptr;
    p->next = nullptr;
    return p;
}

// Moves the whole chain over by relinking its ends, without touching single messages. The other
// list ends up empty, so no message has two owners.
void SDKMsgListC::Append(SDKMsgListC& other) {
    // An empty list must not go further, because its null tail would replace a valid one.
    if (!other.m_pHead) return;
    if (m_pTail)
        m_pTail->next = other.m_pHead;
    else
        m_pHead = other.m_pHead;
    m_pTail = other.m_pTail;
    other.m_pHead = other.m_pTail = nullptr;
}

void SDKMsgListC::Clear() {
    while (SDKMsgC* p = Pop())
        delete p;
}

// Records the tags that describe the image and ignores other messages. Values are not reset at a
// page start, so they hold until a new tag replaces them.
void SDKImageStateC::Note(const SDKMsgC& msg) {
    if (msg.GetType() == SDK_MSG_TAG_LONG) {
        const auto& tag = static_cast<const SDKMsgTagLongC&>(msg);
        const std::int32_t l = tag.GetLong();
        switch (tag.GetTag()) {
        case keltag::ImageWidth:
            lWidth = l;
            break;
        case keltag::ImageLength:
            lLength = l;
            break;
        case keltag::BitsPerSample:
            lBitsPerSample = l;
            break;
        case keltag::Compression:
            lCompression = l;
            break;
        case keltag::PhotoMetric:
            lPhotometric = l;
            break;
        case keltag::SamplesPerPixel:
            lSamplesPerPixel = l;
            break;
        case keltag::PlanarConfiguration:
            lPlanar = l;
            break;
        default:
            break;
        }
    } else if (msg.GetType() == SDK_MSG_TAG_RAT) {
        const auto& tag = static_cast<const SDKMsgTagRatC&>(msg);
        if (tag.GetTag() == keltag::XResolution) {
            lXResNumerator = tag.GetNumerator();
            lXResDenominator = tag.GetDenominator();
        }
    }
}

// Whole-number division that counts a denominator of 0 as 1: 3937/10 gives 393, and 300/0 gives
// 300.
std::int32_t SDKImageStateC::XResolution() const {
    return lXResNumerator / (lXResDenominator == 0 ? 1 : lXResDenominator);
}

namespace fixup {

// Returns null for any other message type, which lets callers combine the type check and the cast.
const SDKMsgTagLongC* LongTag(const SDKMsgC& msg) {
    return msg.GetType() == SDK_MSG_TAG_LONG ? static_cast<const SDKMsgTagLongC*>(&msg) : nullptr;
}

bool IsLongTag(const SDKMsgC& msg, std::uint16_t wTag) {
    const SDKMsgTagLongC* p = LongTag(msg);
    return p && p->GetTag() == wTag;
}

// A batch separator travels as an error message but does not end the scan, so it has to be told
// apart from real errors.
bool IsBatchSeparator(const SDKMsgC& msg) {
    return msg.GetType() == SDK_MSG_ERROR &&
           static_cast<const SDKMsgErrorC&>(msg).GetCode() == KEL_ERR_BATCHSEP;
}

bool EndsScan(const SDKMsgC& msg) {
    return msg.GetType() == SDK_MSG_SCAN_DONE || (msg.GetType() == SDK_MSG_ERROR && !IsBatchSeparator(msg));
}

SDKMsgC* NewLong(std::uint16_t wTag, std::int32_t lValue) { return new SDKMsgTagLongC(wTag, lValue); }

// Ends the current call by throwing the error code as an int, so a handler has to catch int and
// not an exception class.
[[noreturn]] void Fail(const char* pszWhy) {
    LogPrintf(LOG_SCAN_APP, "%s\n", pszWhy);
    throw static_cast<int>(KEL_ERR_SOFTWARE);
}

} // namespace fixup

using namespace fixup;

// ---- 1. SDKDeferErrorQueueC
// ---------------------------------------------------------------------------------------

void SDKDeferErrorQueueC::PutBuffer(SDKMsgC* pMsg) {
    // The type is read before the base call because the message is handed over there.
    LogPrintf(LOG_SCAN_THRD, "ScanQueue put %s\n", SDKMsgTypeName(pMsg->GetType()));
    SDKScanQueueC::PutBuffer(pMsg);
}

// Held messages go out before anything new is fetched, which keeps them in order. While holding,
// they stay put and the loop pulls on until a message ends the hold or can be delivered at once.
SDKMsgC* SDKDeferErrorQueueC::GetBuffer(std::int32_t lTimeoutMs, SDKYieldProc pfnYield,
                                        std::uint32_t dwLogMask) {
    for (;;) {
        if (!m_bHolding)
            if (SDKMsgC* p = m_Held.Pop()) return p;
        SDKMsgC* pMsg = SDKScanQueueC::GetBuffer(lTimeoutMs, pfnYield, dwLogMask);
        if (!pMsg) return nullptr;
        if (SDKMsgC* p = Defer(SDKMsgPtr(pMsg))) return p;
    }
}

// Returns the message to deliver now, or null if it was held or dropped. Messages from the window
// start up to the first data are held back, so that a drop tag or an error can still remove the
// page before the caller has seen any of it.
SDKMsgC* SDKDeferErrorQueueC::Defer(SDKMsgPtr msg) {
    // The ordinary route: discard while dropping, queue while holding, else deliver. Direct
    // delivery cannot overtake held messages, since GetBuffer empties the list before it fetches
    // when no hold is on.
    auto other = [&]() -> SDKMsgC* {
        if (m_bDropping) return nullptr;
        if (m_bHolding) {
            m_Held.Push(std::move(msg));
            return nullptr;
        }
        return msg.release();
    };
    // Ends the hold with this message as the last one held. Null only tells GetBuffer to loop, and
    // its next pass hands out the list from the front.
    auto holdThrough = [&]() -> SDKMsgC* {
        m_bHolding = false;
        m_Held.Push(std::move(msg));
        return nullptr;
    };
    switch (msg->GetType()) {
    case SDK_MSG_WINDOW_START:
        m_bHolding = true;
        return other();
    case SDK_MSG_TAG_LONG: {
        const auto& tag = static_cast<const SDKMsgTagLongC&>(*msg);
        // A nonzero value discards what is held and what follows; 0 ends the dropping. The tag
        // itself is never delivered.
        if (tag.GetTag() == keltag::DropPage) {
            m_bDropping = tag.GetValue() != 0;
            if (m_bDropping) m_Held.Clear();
            return nullptr;
        }
        // Starts the hold as well, so that this tag is held back together with the page it
        // precedes.
        if (tag.GetTag() == keltag::ImageParameters) m_bHolding = true;
        return other();
    }
    case SDK_MSG_DATA:
        if (m_bDropping) return nullptr;
        return holdThrough();
    case SDK_MSG_WINDOW_DONE:
        if (m_bDropping) {
            FinishedWindow(); // the page leaves the pipeline here
            return nullptr;
        }
        return holdThrough();
    // A scan end gets through even while a page is being dropped, so the caller still learns of
    // it.
    case SDK_MSG_SCAN_DONE:
        return holdThrough();
    case SDK_MSG_ERROR:
        if (IsBatchSeparator(*msg)) {
            // The separator has to stay behind the messages already held, so it joins the list and
            // releases it.
            if (m_bHolding) return holdThrough();
            return msg.release();
        }
        // The unfinished page is thrown away and the error goes out at once.
        if (m_bHolding) m_Held.Clear();
        return msg.release();
    // After a dropped page its next-page message is swallowed too, and normal delivery resumes
    // with what follows.
    case SDK_MSG_NEXTPAGE:
        if (m_bDropping) {
            m_bDropping = m_bHolding = false;
            return nullptr;
        }
        return msg.release();
    default:
        return other();
    }
}

// ---- 2. SDKThresholdQueueC
// ---------------------------------------------------------------------------------------

namespace {
// Size of one read from the thresholder. A read that returns less than this marks the end of the
// image.
constexpr std::int32_t kThresholdOutputBytes = 8192;
constexpr std::int32_t kWindowFront = 2;
constexpr std::int32_t kWindowBack = -2;
} // namespace

// The block comes from calloc, so it has to go back through free and not delete.
SDKThresholdQueueC::~SDKThresholdQueueC() { std::free(m_pTransfer); }

SDKMsgC* SDKThresholdQueueC::GetBuffer(std::int32_t lTimeoutMs, SDKYieldProc pfnYield,
                                       std::uint32_t dwLogMask) {
    return PopOrFix(
        m_Out, [&] { return SDKDeferErrorQueueC::GetBuffer(lTimeoutMs, pfnYield, dwLogMask); },
        [this](SDKMsgPtr msg) { Threshold(std::move(msg)); });
}

SDKThresholderC& SDKThresholdQueueC::Library() {
    // Without the library's working entries nothing may be called.
    SDKThresholderC* p = m_pThresholder;
    if (!p || !p->pfnOpen || !p->pfnClose) Fail("Thresh: failed to open new library");
    return *p;
}

// Also ends thresholding for the page: data messages pass untouched until StartPage sets the flag
// again.
void SDKThresholdQueueC::ResetPage() {
    std::free(m_pTransfer);
    m_pTransfer = nullptr;
    m_bPageThresholded = false;
}

// Feeds the data of a page to the thresholder and queues the result when the window is done. The
// settings that return are meant for this stage alone and stop here; those that break are noted
// and also passed on.
void SDKThresholdQueueC::Threshold(SDKMsgPtr msg) {
    m_Image.Note(*msg);
    switch (msg->GetType()) {
    case SDK_MSG_WINDOW_START:
        ResetPage();
        m_bFirstDataPending = true;
        m_lWindow = static_cast<const SDKMsgWindowStartC&>(*msg).GetWindow();
        break;
    case SDK_MSG_TAG_LONG: {
        const auto& tag = static_cast<const SDKMsgTagLongC&>(*msg);
        switch (tag.GetTag()) {
        case keltag::ImageParameters:
            // The tag value carries the address of the thresholder's record. This class uses the
            // record but does not free it, so it must outlive the pages that use it.
            m_pThresholder = reinterpret_cast<SDKThresholderC*>(tag.GetValue());
            return;
        case keltag::KeepUnthresholded:
            m_bKeepUnthresholded = tag.GetValue() != 0;
            return;
        case keltag::ExtraWindowCode:
            m_lExtraWindow = tag.GetLong();
            return;
        case keltag::ThresholdPhotometric:
            m_lOutputPhotometric = tag.GetLong();
            return;
        case keltag::ThresholderKind:
            m_lKind = tag.GetLong();
            break;
        case keltag::Contrast:
            m_lContrast = tag.GetLong();
            break;
        case keltag::Brightness:
            m_lBrightness = tag.GetLong();
            break;
        case keltag::Window:
            m_lWindow = tag.GetLong();
            break;
        default:
            break;
        }
        break;
    }
    case SDK_MSG_TAG_RAT: {
        const auto& tag = static_cast<const SDKMsgTagRatC&>(*msg);
        if (tag.GetTag() == keltag::YResolution)
            m_lYResNumerator = tag.GetNumerator() / (tag.GetDenominator() == 0 ? 1 : tag.GetDenominator());
        break;
    }
    case SDK_MSG_DATA: {
        // The kinds 0 and -1 both mean that no thresholding is wanted.
        const bool bActive = m_lKind != 0 && m_lKind != -1;
        if (m_bFirstDataPending) {
            m_bFirstDataPending = false;
            if (bActive) StartPage();
        }
        if (!m_bPageThresholded) break;
        Write(static_cast<SDKMsgDataBaseC&>(*msg));
        // Unless the original image is to be kept, its data ends here and only the thresholded
        // image leaves this stage.
        if (!m_bKeepUnthresholded) return;
        break;
    }
    case SDK_MSG_WINDOW_DONE:
        if (m_bPageThresholded) {
            // FinishPage takes the window-done message, because it has to follow the thresholded
            // data.
            FinishPage(std::move(msg));
            return;
        }
        break;
    default:
        if (EndsScan(*msg)) {
            // Output still queued is discarded, so the message that ends the scan is the next to
            // leave this stage.
            m_Out.Clear();
            ResetPage();
        }
        break;
    }
    m_Out.Push(std::move(msg));
}

// Prepares the transfer record, opens the wanted thresholder if another kind is open, and hands
// over the settings. It runs once per page, before the first Write.
void SDKThresholdQueueC::StartPage() {
    SDKThresholderC& lib = Library();
    m_bPageThresholded = true;
    // The zeroed memory matters: Write takes a record word of 0 as the sign that no block has been
    // written yet.
    m_pTransfer = static_cast<SDKThrTransferC*>(std::calloc(1, sizeof(SDKThrTransferC)));
    if (!m_pTransfer) throw std::bad_alloc();
    // The library stays open between pages, so closing and opening is needed only when the kind
    // changes.
    if (m_lKind != lib.lKind) {
        LogPrintf(LOG_SCAN_APP, "Thresh: closing current thresholder, old=%08x, new=%08x\n",
                  static_cast<unsigned>(lib.lKind), static_cast<unsigned>(m_lKind));
        lib.pfnClose(&lib.Opened);
        // Cleared before the open call, so that after a failure the old kind is not taken for
        // still open. The new kind is recorded only on success.
        lib.lKind = 0;
        lib.Opened.lKind = m_lKind;
        const std::uint32_t dwSpeed = m_lKind == THR_KIND_HIGHEST_SPEED ? THR_SPEED_HIGHEST : THR_SPEED_HIGH;
        if (lib.pfnOpen(&lib.Opened, dwSpeed) != 0) Fail("Thresh: failed to open new library");
        lib.lKind = m_lKind;
    }
    if (!lib.Opened.pfnSetGeneric || !lib.Opened.pfnWrite || !lib.Opened.pfnRead)
        Fail("Thresh: failed to open new library");
    const std::int32_t settings[THR_SETTINGS_WORDS] = {m_lBrightness, m_lContrast, 2};
    LogPrintf(LOG_SCAN_APP, "Thresh: set generic()\n");
    if (const std::int32_t r = lib.Opened.pfnSetGeneric(&lib.Opened, settings); r != 0) {
        LogPrintf(LOG_SCAN_APP, "Thresh: returned %d on ThrSetGeneric call\n", r);
        throw static_cast<int>(KEL_ERR_SOFTWARE);
    }
}

void SDKThresholdQueueC::Write(SDKMsgDataBaseC& data) {
    SDKThresholderC& lib = Library();
    SDKThrTransferC& t = *m_pTransfer;
    // True only for the first block of a page, as the record word is set below. It affects only
    // what is logged.
    const bool bFirst = t.lRecordWord == 0;
    // Points straight into the message buffer, so the message must stay alive during the call to
    // pfnWrite.
    t.pSource = data.GetBuffer();
    t.lSourceBytes = data.GetByteCount();
    if (m_Image.lCompression == FIX_COMPRESSION_JPEG) {
        // For JPEG input only the format is set; the size and resolution fields are filled in for
        // uncompressed lines alone.
        t.lSourceFormat = THR_FORMAT_JPEG;
    } else {
        t.lSourceFormat = 0;
        t.lSourceWidth = m_Image.lWidth;
        t.lSourceLength = m_Image.lLength;
        t.lSourceBits = 8;
        t.lSourceSamples = 3;
        t.lSourcePhotometric = 2;
        t.lSourceReserved = 0;
        t.lSourceXRes = t.lSourceYRes = m_Image.XResolution();
    }
    if (bFirst)
        LogPrintf(LOG_SCAN_APP, "Thresh: SrcWidth: %d  SrcLength: %d   %s\n", m_Image.lWidth, m_Image.lLength,
                  m_Image.lCompression == FIX_COMPRESSION_JPEG ? "JPeg" : "None");
    t.lRecordWord = THR_TRANSFER_RECORD_WORD;
    if (const std::int32_t r = lib.Opened.pfnWrite(&lib.Opened, &t); r != 0) {
        LogPrintf(LOG_SCAN_APP,
                  bFirst ? "Thresh: returned %d on first ThrWrite call\n"
                         : "Thresh: returned %d on subsequent ThrWrite call\n",
                  r);
        throw static_cast<int>(KEL_ERR_SOFTWARE);
    }
}

// Reads the thresholded image from the library and queues it with its own tags. If the original is
// kept, its window is closed first and the result follows as an extra window; otherwise the result
// takes the place of the original data in the same window.
void SDKThresholdQueueC::FinishPage(SDKMsgPtr windowDone) {
    SDKThresholderC& lib = Library();
    if (m_bKeepUnthresholded) {
        m_Out.Push(new SDKMsgWindowDoneC);
        // Window 0 or 1 is followed by a tag with 2, and window -1 by one with -2. Other windows
        // get no tag.
        if (m_lWindow == 0 || m_lWindow == 1) m_Out.Push(NewLong(keltag::Window, kWindowFront));
        if (m_lWindow == -1) m_Out.Push(NewLong(keltag::Window, kWindowBack));
        m_Out.Push(new SDKMsgNextPageC);
        m_Out.Push(new SDKMsgWindowStartC(m_lExtraWindow));
    }
    bool bFirstRead = true;
    for (;;) {
        // Each read fills a new message. The smart pointer frees it if the read fails or brings no
        // bytes.
        SDKMsgPtr out(new SDKMsgData8192C(0));
        auto& data = static_cast<SDKMsgDataBaseC&>(*out);
        LogPrintf(LOG_SCAN_APP, "Thresh: entering ThrRead()\n");
        const std::int32_t r =
            lib.Opened.pfnRead(&lib.Opened, m_pTransfer, data.GetBuffer(), kThresholdOutputBytes);
        LogPrintf(LOG_SCAN_APP, "Thresh: out of ThrRead()\n");
        if (r != 0) {
            LogPrintf(LOG_SCAN_APP, "Thresholder returned %d on ThrRead call\n", r);
            throw static_cast<int>(KEL_ERR_SOFTWARE);
        }
        const SDKThrTransferC& t = *m_pTransfer;
        // The tags wait for the first read because the size and resolution are taken from the
        // transfer record after that call. They are still queued before any data.
        if (bFirstRead) {
            bFirstRead = false;
            m_Out.Push(NewLong(keltag::SamplesPerPixel, 1));
            m_Out.Push(NewLong(keltag::BitsPerSample, 1));
            m_Out.Push(NewLong(keltag::PhotoMetric, m_lOutputPhotometric));
            m_Out.Push(new SDKMsgTagRatC(keltag::XResolution, t.lOutputRes, 1));
            m_Out.Push(new SDKMsgTagRatC(keltag::YResolution, t.lOutputRes, 1));
            m_Out.Push(NewLong(keltag::ImageWidth, t.lOutputWidth));
            m_Out.Push(NewLong(keltag::ImageLength, t.lOutputLength));
            m_Out.Push(NewLong(keltag::Compression, FIX_COMPRESSION_NONE));
            // Tells the later stages that these lines carry no padding, whatever alignment the
            // original image had.
            m_Out.Push(NewLong(keltag::LineAlignment, 1));
            m_Out.Push(NewLong(keltag::PlanarConfiguration, 1));
            LogPrintf(LOG_SCAN_APP, "Thresh: DstWidth: %d  DstLength: %d \n", t.lOutputWidth,
                      t.lOutputLength);
        }
        // The reported count is forced into the range from 0 to the buffer size before it becomes
        // the byte count.
        const std::int32_t cb = t.lOutputBytes < 0                       ? 0
                                : t.lOutputBytes > kThresholdOutputBytes ? kThresholdOutputBytes
                                                                         : t.lOutputBytes;
        data.SetByteCount(cb);
        if (cb > 0) m_Out.Push(std::move(out));
        // An image of 20000 bytes arrives as 8192, 8192 and 3616, and the short block ends the
        // loop. One of exactly 16384 bytes needs a third read, which returns 0 and adds no
        // message.
        if (cb < kThresholdOutputBytes) break;
    }
    ResetPage();
    // Closes the window that holds the thresholded image, so it has to come after all of its data.
    m_Out.Push(std::move(windowDone));
}

// ---- 3. SDKFixLineOrderQueueC
// ------------------------------------------------------------------------------------

namespace {
constexpr std::int32_t kPlanesPerGroup = 3;
constexpr std::int32_t kPlaneWhole = 4;
} // namespace

SDKMsgC* SDKFixLineOrderQueueC::GetBuffer(std::int32_t lTimeoutMs, SDKYieldProc pfnYield,
                                          std::uint32_t dwLogMask) {
    return PopOrFix(
        m_Out, [&] { return SDKThresholdQueueC::GetBuffer(lTimeoutMs, pfnYield, dwLogMask); },
        [this](SDKMsgPtr msg) { Regroup(std::move(msg)); });
}

// Frees everything held back: the planes of unfinished groups, the messages set aside and the
// waiting window-done message.
void SDKFixLineOrderQueueC::DropHeld() {
    for (Group& g : m_Groups)
        for (SDKMsgC*& p : g.planes) {
            delete p;
            p = nullptr;
        }
    m_Groups.clear();
    m_Side.Clear();
    delete m_pWaitingDone;
    m_pWaitingDone = nullptr;
}

// Sends out complete groups from the front, planes in the order 0, 1, 2. A complete group behind
// an incomplete one has to wait, which keeps the lines in sequence.
void SDKFixLineOrderQueueC::ReleaseComplete() {
    while (!m_Groups.empty()) {
        Group& g = m_Groups.front();
        if (!g.planes[0] || !g.planes[1] || !g.planes[2]) break;
        for (SDKMsgC*& p : g.planes) {
            m_Out.Push(p);
            p = nullptr;
        }
        // The remaining groups move up, so group indexes count from the oldest group still held.
        m_Groups.erase(m_Groups.begin());
    }
    // The window ends only when no group is left. The messages set aside go out just before the
    // window-done message.
    if (m_Groups.empty() && m_pWaitingDone) {
        m_Out.Append(m_Side);
        m_Out.Push(m_pWaitingDone);
        m_pWaitingDone = nullptr;
    }
}

// Sorts data messages by their plane code. Codes 0 and 4 pass at once, negative ones are set aside
// until the window ends, and the rest are collected into groups of three.
void SDKFixLineOrderQueueC::Regroup(SDKMsgPtr msg) {
    if (SDKMsgDataBaseC* pData = AsDataMsg(msg.get())) {
        std::int32_t lPlane = pData->GetPlane();
        if (lPlane == 0 || lPlane == kPlaneWhole) {
            m_Out.Push(std::move(msg));
            return;
        }
        if (lPlane < 0) {
            m_Side.Push(std::move(msg));
            return;
        }
        // Planes 1-3 of consecutive groups; higher codes name plane and group themselves.
        std::size_t group = m_Groups.size();
        int iPlane = lPlane - 1;
        if (lPlane > kPlaneWhole) {
            // Code 5 gives plane 0 of group 1, code 7 plane 2 of group 1, and code 9 plane 0 of
            // group 2. Code 8 gives plane 3, which no group has, so it passes straight through.
            iPlane = (lPlane - 1) % kPlaneWhole;
            group = static_cast<std::size_t>((lPlane - 1) / kPlaneWhole);
            if (iPlane >= kPlanesPerGroup) {
                m_Out.Push(std::move(msg));
                return;
            }
        } else {
            // Takes the oldest group that lacks this plane, or a new one if none does. For the
            // codes 1, 1, 2, 3 the second 1 opens group 1, while 2 and 3 complete group 0.
            for (std::size_t i = 0; i < m_Groups.size(); ++i)
                if (!m_Groups[i].planes[iPlane]) {
                    group = i;
                    break;
                }
        }
        // A code can name a group beyond the last one. The groups created in between stay empty
        // and hold back the later ones until they are filled.
        if (group >= m_Groups.size()) m_Groups.resize(group + 1);
        // A second message for the same place replaces the first, which would leak without this
        // delete.
        delete m_Groups[group].planes[iPlane];
        m_Groups[group].planes[iPlane] = msg.release();
        ReleaseComplete();
        return;
    }
    // With data still held the window-done message has to wait, or it would overtake lines of its
    // own page. With nothing held it passes straight on.
    if (msg->GetType() == SDK_MSG_WINDOW_DONE && (!m_Groups.empty() || !m_Side.IsEmpty())) {
        delete m_pWaitingDone;
        m_pWaitingDone = msg.release();
        ReleaseComplete();
        return;
    }
    if (EndsScan(*msg)) DropHeld();
    m_Out.Push(std::move(msg));
}

// ---- 4. SDKFixPhotometricQueueC
// -----------------------------------------------------------------------------------

SDKMsgC* SDKFixPhotometricQueueC::GetBuffer(std::int32_t lTimeoutMs, SDKYieldProc pfnYield,
                                            std::uint32_t dwLogMask) {
    return PopOrFix(
        m_Out, [&] { return SDKFixLineOrderQueueC::GetBuffer(lTimeoutMs, pfnYield, dwLogMask); },
        [this](SDKMsgPtr msg) { Fix(std::move(msg)); });
}

// Brings uncompressed pages to one polarity: one-sample images leave as white-is-zero,
// three-sample images as RGB. The choice is made at the first data message and holds for the whole
// page.
void SDKFixPhotometricQueueC::Fix(SDKMsgPtr msg) {
    m_Image.Note(*msg);
    if (msg->GetType() == SDK_MSG_WINDOW_START) {
        m_bFirstDataPending = true;
        m_bInverting = false;
    } else if (SDKMsgDataBaseC* pData = AsDataMsg(msg.get())) {
        if (m_bFirstDataPending) {
            m_bFirstDataPending = false;
            // Complementing compressed bytes would corrupt the stream instead of inverting the
            // image, so compressed pages keep both data and tag.
            if (m_Image.lCompression == FIX_COMPRESSION_NONE) {
                std::int32_t lReported = m_Image.lPhotometric;
                if (m_Image.lSamplesPerPixel == 3) {
                    // Three-sample data is inverted only if it was marked white-is-zero, but it is
                    // reported as RGB either way.
                    m_bInverting = m_Image.lPhotometric == FIX_PHOTOMETRIC_WHITE_IS_ZERO;
                    lReported = FIX_PHOTOMETRIC_RGB;
                } else if (m_Image.lPhotometric == FIX_PHOTOMETRIC_BLACK_IS_ZERO) {
                    // The bytes are complemented, so 0x00 becomes 0xFF, and the reported value has
                    // to change with them.
                    m_bInverting = true;
                    lReported = FIX_PHOTOMETRIC_WHITE_IS_ZERO;
                }
                // One-sample data that is not inverted already carries the right tag, so no new
                // one is sent. Otherwise the tag goes out before the data it describes.
                if (m_bInverting || m_Image.lSamplesPerPixel != 1)
                    m_Out.Push(NewLong(keltag::PhotoMetric, lReported));
            }
        }
        // Complemented where the bytes are next looked at: on the host's thread that is its copy.
        if (m_bInverting) pData->Complement();
    }
    m_Out.Push(std::move(msg));
}
