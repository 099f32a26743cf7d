/*
 * Reads a scan's messages from an input queue, gathers one page at a time in the image-page
 * manager and sends the page on to an output queue through a bridge module. The main run is a
 * state machine; tags and events that come too early wait in a holding queue until the image has
 * gone out. A second loop, used for two further stages, checks the message order and passes
 * messages on unchanged, and one function replays a stored page without a scan. Failures in the
 * loops become an error message on the output queue.
 */
#include "imaging/pagefilter.h"

#include <optional>
#include <vector>

#include "base/sdkprint.h"
#include "base/toolkit.h"
#include "base/winkit.h"
#include "filters/filterdefs.h"
#include "imaging/filtmini.h"
#include "imaging/imagingdefs.h"
#include "imaging/ipmgr.h"

using namespace ipengine;

namespace imaging {
namespace {

constexpr const char* kUnexpected = "unexpected message; throwing KEL_ERR_SOFTWARE\n";

// The cast is unchecked: the caller must have seen SDK_MSG_ERROR as the message's type first.
std::int32_t ErrorCode(const SDKMsgC& msg) { return static_cast<const SDKMsgErrorC&>(msg).GetCode(); }

bool IsTag(int iType) {
    return iType == SDK_MSG_TAG_LONG || iType == SDK_MSG_TAG_ASCII || iType == SDK_MSG_TAG_RAT;
}

// These carry nothing that is read here; SendHeld forwards them with both parameters 0.
bool IsEvent(int iType) {
    return iType == SDK_MSG_BARDATAREADY || iType == SDK_MSG_ENDORSER_DATA_START ||
           iType == SDK_MSG_ENDORSER_DATA_READY;
}

// Where a long tag of a page goes in the tags state.
enum class LongTagPlace { Page, Hold, ForceCompression };

// Sorts the long tags that come before the image data. The listed ones describe the image and go
// into the page store instead of the holding queue; a tag that is not listed is held and reaches
// the next stage after the image. Moving a tag to another group changes both what the page store
// knows and what is forwarded.
LongTagPlace PlaceOfLongTag(std::uint16_t wTag) {
    switch (wTag) {
    case keltag::ImageWidth:
    case keltag::ImageLength:
    case keltag::BitsPerSample:
    case keltag::Compression:
    case keltag::PhotoMetric:
    case keltag::FillOrder:
    case keltag::Orientation:
    case keltag::SamplesPerPixel:
    case keltag::PlanarConfiguration:
    case keltag::XPosition:
    case keltag::YPosition:
    case keltag::Group3Options:
    case keltag::Rotation:
        return LongTagPlace::Page;
    case keltag::ForceUncompressed:
        return LongTagPlace::ForceCompression;
    default:
        return LongTagPlace::Hold;
    }
}

// A message put on a queue, or sent into a module chain, as the loop's messages go.
void SendThrough(const DriverChainEntry& record, std::uint32_t dwMessage, KelWord lParam1, KelWord lParam2) {
    // A record without an entry point swallows the message, and no result comes back to the
    // caller.
    if (record.pfnEntry) record.pfnEntry(record.hHandle, dwMessage, lParam1, lParam2);
}

// Sends a held tag or event through the bridge, which makes it a pipeline message again; other messages are
// dropped.
void SendHeld(const DriverChainEntry& bridge, const SDKMsgC& msg) {
    switch (msg.GetType()) {
    case SDK_MSG_TAG_LONG: {
        const auto& t = static_cast<const SDKMsgTagLongC&>(msg);
        SendThrough(bridge, KEL_TAG_SET_LONG, t.GetTag(), t.GetValue());
        break;
    }
    case SDK_MSG_TAG_ASCII: {
        const auto& t = static_cast<const SDKMsgTagAsciiC&>(msg);
        // Text and rational values travel as pointers taken from the message, so msg has to stay
        // alive until the call returns.
        SendThrough(bridge, KEL_TAG_SET_ASCII, t.GetTag(), reinterpret_cast<KelWord>(t.GetText()));
        break;
    }
    case SDK_MSG_TAG_RAT: {
        const auto& t = static_cast<const SDKMsgTagRatC&>(msg);
        SendThrough(bridge, KEL_TAG_SET_RATIONAL, t.GetTag(), reinterpret_cast<KelWord>(t.GetPair()));
        break;
    }
    case SDK_MSG_BARDATAREADY:
        SendThrough(bridge, KEL_DRV_BARDATAREADY, 0, 0);
        break;
    case SDK_MSG_ENDORSER_DATA_START:
        SendThrough(bridge, KEL_DRV_ENDORSER_DATA_START, 0, 0);
        break;
    case SDK_MSG_ENDORSER_DATA_READY:
        SendThrough(bridge, KEL_DRV_ENDORSER_DATA_READY, 0, 0);
        break;
    default:
        break;
    }
}

// Runs a source's chain into the bridge: linked, run with the work buffer, unlinked. 0 or the run's code.
std::int32_t RunInto(DriverChainEntry& source, DriverChainEntry& bridge, std::vector<std::uint8_t>& buffer) {
    toolkit::LinkModule(&source, &bridge);
    const std::int32_t r = toolkit::RunChain(&source, buffer.data(), YRDFLT_WORK_BUFFER);
    // Unlinked whether or not the run succeeded: the bridge serves page after page, while the
    // source goes away after this one.
    toolkit::LinkModule(&source, nullptr);
    return r;
}

// Opens the bridge on the queue; 0 or the code of the step that failed.
std::int32_t OpenBridge(KelChainModule& bridge, FiltMiniStart& start, SDKQueueC* pQueue) {
    // The start block is handed over by address, so it belongs to the caller and is not a local of
    // this function.
    start = FiltMiniStart{0, pQueue};
    if (const std::int32_t r = toolkit::OpenModule(&FiltMiniCallback, bridge.put()); r != 0) return r;
    return toolkit::StartModule(&bridge.get(), 0, reinterpret_cast<KelWord>(&start));
}

// ---- FilterPages ----

class PageFilterRun {
public:
    // Runs outside the handlers of Run, so an exception here reaches RunFilterThread. A null
    // manager or queue is accepted at this point and refused later in Loop.
    explicit PageFilterRun(KelPageFilterDriverI& driver)
        : m_Driver(driver), m_pIPManager(driver.GetIPManager()), m_Buffer(YRDFLT_WORK_BUFFER) {
        const KelFilterQueues queues = driver.FilterQueues(KelFilterThread::Main);
        m_pIn = queues.pInput;
        m_pOut = queues.pOutput;
    }

    // Loop throws an int for a pipeline code and KelComError for an engine call. An HRESULT means
    // nothing to the next stage, so it is logged and KEL_ERR_SOFTWARE goes out in its place.
    void Run() {
        try {
            Loop();
        } catch (int iCode) {
            Fail(iCode);
        } catch (const KelComError& e) {
            LogPrintf(LOG_FILT_THRD, "FilterPages engine error 0x%08lx",
                      static_cast<unsigned long>(e.Code()));
            Fail(KEL_ERR_SOFTWARE);
        } catch (...) {
            Fail(static_cast<std::int32_t>(KelCurrentExceptionCode("FilterPages")));
        }
        End();
    }

private:
    // A plain page goes Start, Tags, Data, PageEnd, NextPage and back to Start. PageEnd reads no
    // message of its own; it does the filtering. A batch separator jumps from Tags or Data
    // straight to NextPage.
    enum class State { Start, Tags, Data, PageEnd, NextPage, Ended };

    void Loop() {
        LogPrintf(LOG_FILT_THRD, "FilterPages called.\n");
        if (HANDLE hInit = m_Driver.ScanInitEventHandle()) {
            LogPrintf(LOG_FILT_THRD, "Waiting for Scan Thread init function to complete");
            // There is no time limit: until the event is set, the run reads no message and makes
            // no page.
            WaitForSingleObject(hInit, INFINITE);
            LogPrintf(LOG_FILT_THRD, "Done waiting for Scan Thread init function to complete");
        }
        // With one of these missing the run still ends in order, because Fail and End test the
        // pointers again before they use them.
        if (!m_pIn || !m_pOut || !m_pIPManager) throw static_cast<int>(KEL_ERR_SOFTWARE);
        if (const std::int32_t r = OpenBridge(m_Bridge, m_Start, m_pOut); r != 0) {
            LogPrintf(LOG_FILT_THRD, "FilterPages could not open the bridge (%ld)", static_cast<long>(r));
            throw static_cast<int>(r);
        }
        SetUp();
        State state = State::Start;
        while (state != State::Ended) {
            switch (state) {
            case State::Start:
                state = StartState();
                break;
            case State::Tags:
                state = TagsState();
                break;
            case State::Data:
                state = DataState();
                break;
            case State::PageEnd:
                state = PageEnd();
                break;
            case State::NextPage:
                state = NextPageState();
                break;
            case State::Ended:
                break;
            }
        }
    }

    // The run's switches, the image-page manager's settings and the engine processes.
    void SetUp() {
        // With processing off the three engine switches stay false, so pages take the RunSource
        // way. RunFilterThread enters no COM apartment in this case, so nothing on this path may
        // create an engine object. The branch is also outside the try block, so a failing load
        // keeps its own code.
        if (!m_Driver.AnyImageProcessingEnabled()) {
            m_pIPManager->Load(KEL_IPM_LOAD_PLAIN);
            return;
        }
        try {
            m_pIPManager->Load(KEL_IPM_LOAD);
            const bool bFiltering = m_Driver.FilterTagLong(keltag::FilterEnabled, 0) != 0;
            const bool bBarcode = m_Driver.FilterTagLong(kBarcodeEnabled, 0) != 0;
            const bool bPatchcode = m_Driver.FilterTagLong(kPatchcodeEnabled, 0) != 0;
            const std::int32_t lDeskew = m_Driver.FilterTagLong(kDeskew, 0);
            const std::int32_t lBorder = m_Driver.FilterTagLong(kBlackBorderRemoval, 0);
            // Deskew or border removal alone is enough to turn the filter process on as well,
            // because bitonal pages are cleaned through that one. With deskew 1, border 0 and
            // filtering off, both m_bCleanup and m_bEngineFiltering become true.
            const bool bCleanup = lDeskew != 0 || lBorder != 0;
            m_bCleanup = bCleanup;
            m_bEngineFiltering = bFiltering || bCleanup;
            m_bRecognition = bBarcode || bPatchcode;
            // The parameters are null whenever filtering itself is off, even if cleanup still
            // needs the filter process.
            m_pIPManager->SetFilterParameters(
                bFiltering ? m_Driver.FilterTagText(keltag::FilterParameters, "").c_str() : nullptr);
            if (bBarcode) {
                m_pIPManager->SetBarcodeParameters(m_Driver.FilterTagText(kBarcodeParameters, "").c_str());
                LoadFilterCodesFromTag(m_Driver);
            } else {
                // The manager comes from the driver and is not made for this run, so the
                // switched-off case is written to it too instead of relying on what it held
                // before.
                m_pIPManager->SetBarcodeParameters(nullptr);
                m_pIPManager->ClearBarcodeTypes();
            }
            m_pIPManager->SetPatchcodeParameters(
                bPatchcode, bPatchcode ? m_Driver.FilterTagText(kPatchcodeParameters, "").c_str() : nullptr);
            m_pIPManager->SetCleanupSettings(
                lDeskew, m_Driver.FilterTagLong(kDeskewFillColor, 0),
                m_Driver.FilterTagLong(kDeskewDirection, 0), lBorder,
                m_Driver.FilterTagLong(kBlackBorderColorThreshold, kDefaultColorThreshold),
                m_Driver.FilterTagLong(kBlackBorderColorContrast, kDefaultColorContrast),
                m_Driver.FilterTagLong(kBlackBorderGreyThreshold, kDefaultGreyThreshold),
                m_Driver.FilterTagLong(kBlackBorderGreyContrast, kDefaultGreyContrast));
            // Built after the settings above were given to the manager. The switches tested here
            // are the ones PageEnd tests, so a process is asked for there only if it was requested
            // here; an empty one would raise E_POINTER in RunCopyOf.
            if (m_bEngineFiltering) m_Filter = m_pIPManager->BuildFilterProcess(false);
            if (bCleanup) m_Cleanup = m_pIPManager->BuildFilterProcess(true);
            if (m_bRecognition) m_Recognition = m_pIPManager->BuildRecognitionProcess();
        } catch (const KelComError& e) {
            LogPrintf(LOG_FILT_THRD, "FilterPages could not set up the engine (0x%08lx)",
                      static_cast<unsigned long>(e.Code()));
            // The particular code stays in the log; the next stage sees one set-up code, whichever
            // step refused.
            throw static_cast<int>(kErrEngineSetup);
        } catch (int iCode) {
            LogPrintf(LOG_FILT_THRD, "FilterPages could not set up the engine (%d)", iCode);
            throw static_cast<int>(kErrEngineSetup);
        }
    }

    // Blocks until a message comes. A null answer counts as a failure, so the states may use the
    // result without a test. The returned pointer owns the message: what a state does not move
    // elsewhere is freed when it goes out of scope.
    SDKMsgPtr Read() {
        SDKMsgPtr msg(m_pIn->GetBuffer(SDK_QUEUE_NO_TIMEOUT, nullptr, LOG_FILT_THRD));
        if (!msg) throw static_cast<int>(KEL_ERR_SOFTWARE);
        return msg;
    }
    // The queue takes the message over, so pMsg must be new or released from its owner, and must
    // not be used after the call.
    void Put(SDKMsgC* pMsg) { m_pOut->PutBuffer(pMsg); }
    void Hold(SDKMsgPtr msg) { m_HoldTags.PutBuffer(msg.release()); }

    // The scan's own last message (scan done or an error): the run ends with it.
    State EndWithInput(SDKMsgPtr msg) {
        // An error kept here goes out as it came, while for a scan done End makes a new message.
        m_Final = std::move(msg);
        m_bInputEnded = true;
        return State::Ended;
    }
    // A message that has no place here: the run ends with -4433.
    State Unexpected(SDKMsgPtr msg) {
        // The type is read before the message is freed. The State result lets callers write a
        // return, although this function leaves by an exception. A misplaced scan done also marks
        // the input as ended, since draining would otherwise wait for messages after the last one.
        const int iType = msg->GetType();
        msg.reset();
        LogPrintf(LOG_FILT_THRD, "%s", kUnexpected);
        if (iType == SDK_MSG_SCAN_DONE) m_bInputEnded = true;
        throw static_cast<int>(KEL_ERR_SOFTWARE);
    }
    // Ends the run with an error; the rest of the scan is drained, so that the scan thread can finish.
    void Fail(std::int32_t lCode) {
        // The next stage must see a negative code: -7 goes out as -7, while 0 or 5 becomes
        // KEL_ERR_SOFTWARE.
        if (lCode >= 0) lCode = KEL_ERR_SOFTWARE;
        m_Final.reset(new SDKMsgErrorC(lCode));
        if (!m_bInputEnded && m_pIn) {
            m_bInputEnded = true;
            // A drain that fails must not keep End from running; the error already in m_Final
            // still goes out.
            try {
                m_Driver.ScanAheadClearInternal(*m_pIn);
            } catch (...) {
                static_cast<void>(KelCurrentExceptionCode("FilterPages drain"));
            }
        }
    }

    // Clears what the page before left behind. Without it, a page that brings no Compression tag
    // would go out with its predecessor's compression. The holding queue is left alone, because
    // tags held in the start state belong to the page that is about to begin.
    void BeginPage() {
        m_lCompression = FILTER_COMPRESSION_NONE;
        m_bForceCompression = false;
        m_bDataSeen = false;
        m_Data.reset();
    }

    // Tags may come ahead of the window start. They are held for the coming page, except ScanType,
    // which is dropped. Data or a window done without a page is an error.
    State StartState() {
        LogPrintf(LOG_FILT_THRD, "Waiting in start state for WINDOW_START or SCAN_DONE\n");
        for (;;) {
            SDKMsgPtr msg = Read();
            switch (msg->GetType()) {
            case SDK_MSG_WINDOW_START: {
                const std::int32_t r = m_pIPManager->PageNew();
                if (r < 0) {
                    LogPrintf(LOG_FILT_THRD, "FilterPages could not make a page (%ld)", static_cast<long>(r));
                    // A store without the entry answers -1, which is no interface code.
                    throw static_cast<int>(r == -1 ? KEL_ERR_SOFTWARE : r);
                }
                // Set after PageNew has succeeded, so FreePage does not free a page that was not
                // made.
                m_bPageHeld = true;
                BeginPage();
                return State::Tags;
            }
            case SDK_MSG_TAG_LONG:
                if (static_cast<const SDKMsgTagLongC&>(*msg).GetTag() != keltag::ScanType)
                    Hold(std::move(msg));
                continue;
            case SDK_MSG_TAG_ASCII:
            case SDK_MSG_TAG_RAT:
                Hold(std::move(msg));
                continue;
            case SDK_MSG_SCAN_DONE:
            case SDK_MSG_ERROR:
                return EndWithInput(std::move(msg));
            case SDK_MSG_WINDOW_DONE:
            case SDK_MSG_DATA:
                return Unexpected(std::move(msg));
            default:
                // Bar-code and endorser events and a next page before any page: nothing to do yet.
                continue;
            }
        }
    }

    // The held messages straight to the output, for a page cut by a batch separator, then 1448 = 1 and the
    // separator itself.
    State EndBySeparator(SDKMsgPtr separator) {
        LogPrintf(LOG_FILT_THRD, "Start processing qHoldTags\n");
        while (!m_HoldTags.IsEmpty()) {
            SDKMsgPtr held(m_HoldTags.GetBuffer(SDK_QUEUE_NO_TIMEOUT, nullptr, LOG_FILT_THRD));
            if (!held) break;
            // A held separator tag is left out because one with the value 1 follows the loop;
            // otherwise the page would carry the tag twice.
            if (held->GetType() == SDK_MSG_TAG_LONG &&
                static_cast<const SDKMsgTagLongC&>(*held).GetTag() == keltag::BatchSep)
                continue;
            Put(held.release());
        }
        LogPrintf(LOG_FILT_THRD, "End processing qHoldTags\n");
        Put(new SDKMsgTagLongC(keltag::BatchSep, 1));
        // The separator is an error message that does not end the run. The page is freed in the
        // next-page state, and the scan goes on from there.
        Put(separator.release());
        return State::NextPage;
    }

    // Gathers the page's description until the first data block. Format and resolution go to the
    // page store at once, because the choice at the page's end and the engine depend on them; the
    // rest waits.
    State TagsState() {
        LogPrintf(LOG_FILT_THRD, "Waiting in tags state for TAG_LONG, TAG_RAT, TAG_ASCII\n");
        for (;;) {
            SDKMsgPtr msg = Read();
            switch (msg->GetType()) {
            case SDK_MSG_TAG_LONG: {
                const auto& t = static_cast<const SDKMsgTagLongC&>(*msg);
                switch (PlaceOfLongTag(t.GetTag())) {
                case LongTagPlace::Page:
                    // Kept in the run as well, because RunSource takes the compression from this
                    // member and not from the page store.
                    if (t.GetTag() == keltag::Compression) m_lCompression = t.GetLong();
                    m_pIPManager->PageSet(t.GetTag(), t.GetLong());
                    break;
                case LongTagPlace::ForceCompression:
                    // The tag's presence is what counts; its value is not read.
                    m_bForceCompression = true;
                    break;
                case LongTagPlace::Hold:
                    Hold(std::move(msg));
                    break;
                }
                continue;
            }
            case SDK_MSG_TAG_RAT: {
                const auto& t = static_cast<const SDKMsgTagRatC&>(*msg);
                // The page store takes a long value, so numerator and denominator are packed into
                // one 32-bit number. Rational tags other than the two resolutions are held.
                if (t.GetTag() == keltag::XResolution || t.GetTag() == keltag::YResolution)
                    m_pIPManager->PageSet(t.GetTag(), static_cast<std::int32_t>(toolkit::PackRatio(
                                                          t.GetNumerator(), t.GetDenominator())));
                else
                    Hold(std::move(msg));
                continue;
            }
            case SDK_MSG_TAG_ASCII:
            case SDK_MSG_BARDATAREADY:
            case SDK_MSG_ENDORSER_DATA_START:
            case SDK_MSG_ENDORSER_DATA_READY:
                Hold(std::move(msg));
                continue;
            case SDK_MSG_DATA:
                // The first block is just carried over; DataState stores it before it reads
                // another message.
                m_Data = std::move(msg);
                m_bDataSeen = true;
                return State::Data;
            case SDK_MSG_ERROR:
                LogPrintf(LOG_FILT_THRD, " Filter Got Error\n");
                // A batch separator arrives as an error, so its code has to be tested before the
                // error is taken for the end of the scan.
                if (ErrorCode(*msg) != KEL_ERR_BATCHSEP) return EndWithInput(std::move(msg));
                LogPrintf(LOG_FILT_THRD, " Filter Got Batch Sep Error\n");
                m_pIPManager->PageEnd();
                // This page does not run through the bridge, so its window start is put on the
                // queue directly, ahead of the held tags.
                Put(new SDKMsgWindowStartC(1));
                return EndBySeparator(std::move(msg));
            case SDK_MSG_NEXTPAGE:
                return State::Data;
            default:
                return Unexpected(std::move(msg));
            }
        }
    }

    State DataState() {
        LogPrintf(LOG_FILT_THRD, "FilterPages:  waiting in data state for DATA or WINDOW_DONE\n");
        for (;;) {
            // Stores the block that came from the tags state or from the last turn of this loop
            // before reading on, so no more than one block waits outside the page store.
            if (m_Data) {
                const auto& data = static_cast<const SDKMsgDataBaseC&>(*m_Data);
                const std::int32_t r = m_pIPManager->PageStoreHuge(data.GetBuffer(), data.GetByteCount());
                // The block is freed before the result is tested, so a failed store does not keep
                // it either.
                m_Data.reset();
                if (r < 0) throw static_cast<int>(r);
            }
            SDKMsgPtr msg = Read();
            const int iType = msg->GetType();
            if (iType == SDK_MSG_DATA) {
                m_Data = std::move(msg);
                m_bDataSeen = true;
            } else if (iType == SDK_MSG_TAG_LONG) {
                const std::uint16_t wTag = static_cast<const SDKMsgTagLongC&>(*msg).GetTag();
                // The page's own size counts.
                if (wTag != keltag::ImageWidth && wTag != keltag::ImageLength) Hold(std::move(msg));
            } else if (IsTag(iType) || IsEvent(iType)) {
                Hold(std::move(msg));
            } else if (iType == SDK_MSG_WINDOW_DONE) {
                return State::PageEnd;
            } else if (iType == SDK_MSG_ERROR) {
                if (ErrorCode(*msg) != KEL_ERR_BATCHSEP) return EndWithInput(std::move(msg));
                m_pIPManager->PageEnd();
                // The part of the image stored so far is not sent. The next stage gets a started
                // page with a data message of 0 bytes in its place, so the held tags that follow
                // belong to a page that has begun.
                if (m_bDataSeen) {
                    Put(new SDKMsgWindowStartC(1));
                    Put(new SDKMsgTagLongC(keltag::EmptyPage, 0));
                    auto empty = std::make_unique<SDKMsgData4096C>();
                    empty->SetByteCount(0);
                    Put(empty.release());
                }
                return EndBySeparator(std::move(msg));
            } else if (iType == SDK_MSG_WINDOW_START || iType == SDK_MSG_SCAN_DONE) {
                return Unexpected(std::move(msg));
            }
            // A next page inside a page: nothing to do.
        }
    }

    // The page through the engine's process, by its configuration text, into the bridge.
    void RunEngine(IKelEngineProcess* pProcess) {
        KelComPtr<IKelEngineImage> image = KelComCreate<IKelEngineImage>(CLSID_Image);
        // The engine image works on the manager's own page, so the page must stay held during the
        // run; it is freed later, in the next-page state.
        KelComOk<IKelEngineImage>(image->AttachPage(static_cast<long>(m_pIPManager->GetPage())));
        KelComPtr<IKelResultImage> result = RunCopyOf(pProcess, image.Get());
        // Declared after the image and the result, so it is destroyed before the result it was
        // filled from.
        KelChainModule module;
        KelComOk<IKelResultImage>(result->GetModuleRecord(module.put()));
        // A code of either sign ends the run here; Fail later turns a positive one into
        // KEL_ERR_SOFTWARE.
        if (const std::int32_t r = RunInto(module.get(), m_Bridge.get(), m_Buffer); r != 0) {
            LogPrintf(LOG_FILT_THRD, "FilterPages: the engine's image did not go through (%ld)",
                      static_cast<long>(r));
            throw static_cast<int>(r);
        }
    }

    // A fresh process made from another's configuration text, run on an image.
    static KelComPtr<IKelResultImage> RunCopyOf(IKelEngineProcess* pProcess, IKelEngineImage* pImage) {
        // The process built in SetUp is not run itself. Its configuration text is read and given
        // to a new process for this page, so state from one page's run does not reach the next.
        KelBstr text;
        KelComOk<IKelEngineProcess>(KelComNonNull(pProcess)->GetConfigurationText(text.Put()));
        KelComPtr<IKelEngineProcess> fresh = KelComCreate<IKelEngineProcess>(CLSID_Process);
        KelComOk<IKelEngineProcess>(fresh->Configure(text.Get()));
        KelComPtr<IKelResultImage> result;
        KelComOk<IKelEngineProcess>(fresh->Run(KelComNonNull(pImage), result.Put()));
        // A call that reports success without an image counts as a failure, so callers can use the
        // result untested.
        if (!result) throw KelComError(E_POINTER, IID_ResultImage);
        return result;
    }

    // The page as it is, in the format the scan described, through the image manager's source module.
    void RunSource() {
        KelChainModule source;
        std::int32_t r = toolkit::OpenModule(kSourceModule, source.put());
        // The module gets the page as its start parameter and reads from it, so this too must
        // happen before the page is freed.
        if (r == 0) r = toolkit::StartModule(&source.get(), 0, m_pIPManager->GetPage());
        if (r != 0) {
            LogPrintf(LOG_FILT_THRD, "FilterPages could not start %s (%ld)", kSourceModule,
                      static_cast<long>(r));
            throw static_cast<int>(r);
        }
        const DriverChainEntry& s = source.get();
        // These four values come from the page store, the compression below from the run's own
        // members. They go to the source before it is linked; the set-up message and the run come
        // after the link.
        for (std::uint16_t wTag : {keltag::SamplesPerPixel, keltag::BitsPerSample, keltag::PhotoMetric,
                                   keltag::PlanarConfiguration})
            SendThrough(s, KEL_TAG_SET_LONG, wTag, m_pIPManager->PageGet(wTag));
        // After a Compression tag of 4 the source is given 4; if ForceUncompressed was seen in the
        // tags state, it is given FILTER_COMPRESSION_NONE instead.
        SendThrough(s, KEL_TAG_SET_LONG, keltag::Compression,
                    m_bForceCompression ? FILTER_COMPRESSION_NONE : m_lCompression);
        toolkit::LinkModule(&source.get(), &m_Bridge.get());
        SendThrough(s, kMsgSourceSetup, kSourceSetupA, kSourceSetupB);
        r = toolkit::RunChain(&source.get(), m_Buffer.data(), YRDFLT_WORK_BUFFER);
        // Unlinked before the code is tested, so the bridge is free for the closing steps on the
        // failing path as well.
        toolkit::LinkModule(&source.get(), nullptr);
        if (r != 0) {
            LogPrintf(LOG_FILT_THRD, "FilterPages: %s did not go through (%ld)", kSourceModule,
                      static_cast<long>(r));
            throw static_cast<int>(r);
        }
    }

    State PageEnd() {
        // The store is closed before the page is read back, so the filters and the recognition see
        // a finished page. A negative answer ends the run.
        if (const std::int32_t r = m_pIPManager->PageEnd(); r < 0) throw static_cast<int>(r);
        const std::int32_t lSamples = m_pIPManager->PageGet(keltag::SamplesPerPixel);
        const std::int32_t lBits = m_pIPManager->PageGet(keltag::BitsPerSample);
        // One sample of 1 bit is bitonal; 3 samples of 8 bits, or 1 of 8, are not. A page with 0
        // samples and 1 bit is neither, and so takes the RunSource way.
        const bool bBitonal = lSamples == 1 && lBits == 1;
        const bool bNotBitonal = lSamples > 1 || lBits > 1;
        // Grey and colour pages go to the cleanup process, bitonal ones to the filter process.
        // With filtering on but cleanup off, a colour page of 3 samples matches neither test and
        // goes through unfiltered.
        if (m_bCleanup && bNotBitonal)
            RunEngine(m_Cleanup.Get());
        else if (m_bEngineFiltering && bBitonal)
            RunEngine(m_Filter.Get());
        else
            RunSource();
        // Recognition works on the page in the manager and not on the filtered result. Its
        // findings enter the bridge after the image and before the held tags.
        if (m_bRecognition) {
            KelComPtr<IKelEngineImage> image = KelComCreate<IKelEngineImage>(CLSID_Image);
            KelComOk<IKelEngineImage>(image->AttachPage(static_cast<long>(m_pIPManager->GetPage())));
            m_pIPManager->ReadRecognitionResults(RunCopyOf(m_Recognition.Get(), image.Get()), &m_Bridge.get());
        }
        // The held messages follow the image but come before the window done, so the next stage
        // still counts them to this page.
        while (!m_HoldTags.IsEmpty()) {
            SDKMsgPtr held(m_HoldTags.GetBuffer(SDK_QUEUE_NO_TIMEOUT, nullptr, LOG_FILT_THRD));
            if (!held) break;
            SendHeld(m_Bridge.get(), *held);
        }
        Put(new SDKMsgWindowDoneC);
        return State::NextPage;
    }

    void FreePage() {
        // Both the next-page state and End call this; the flag makes a second call do nothing.
        if (m_bPageHeld) m_pIPManager->PageFree();
        m_bPageHeld = false;
    }

    State NextPageState() {
        LogPrintf(LOG_FILT_THRD, "Waiting in tags state for TAG_LONG, TAG_RAT, TAG_ASCII\n");
        for (;;) {
            SDKMsgPtr msg = Read();
            const int iType = msg->GetType();
            // The image of this page is already out, so late tags and events have nothing to wait
            // for and go through the bridge at once.
            if (IsTag(iType) || IsEvent(iType)) {
                SendHeld(m_Bridge.get(), *msg);
                continue;
            }
            // The page is still held on this way out; End frees it.
            if (iType == SDK_MSG_ERROR || iType == SDK_MSG_SCAN_DONE) return EndWithInput(std::move(msg));
            if (iType == SDK_MSG_NEXTPAGE) {
                LogPrintf(LOG_FILT_THRD, "got NEXTPAGE message in ScanNext state (good)\n");
                SendThrough(m_Bridge.get(), KEL_DRV_NEXTPAGE, 0, 0);
            }
            FreePage();
            return State::Start;
        }
    }

    // Every run ends here, also after a failure.
    void End() {
        if (m_pIPManager) m_pIPManager->Load(KEL_IPM_RELEASE);
        // Closed before the page is freed and before the last message is put, so the bridge cannot
        // add to the queue behind that message.
        m_Bridge.reset();
        if (m_pIPManager) FreePage();
        if (m_pOut) {
            // A queue that refuses the last message must not stop the steps below: the event still
            // has to be set for whoever waits on it.
            try {
                if (m_Final && m_Final->GetType() == SDK_MSG_ERROR)
                    Put(m_Final.release());
                else
                    Put(new SDKMsgScanDoneC);
            } catch (...) {
                static_cast<void>(KelCurrentExceptionCode("FilterPages end"));
            }
        }
        m_Final.reset();
        LogPrintf(LOG_FILT_THRD, "Returning from FilterPages.\n");
        if (HANDLE hReleased = m_Driver.ComReleasedEventHandle()) SetEvent(hReleased);
        m_Filter.Reset();
        m_Cleanup.Reset();
        m_Recognition.Reset();
        // Drops what was held for a page that did not get finished or did not come.
        m_HoldTags.Drain();
    }

    KelPageFilterDriverI& m_Driver;
    CIPManager* m_pIPManager;
    SDKQueueC* m_pIn = nullptr;
    SDKQueueC* m_pOut = nullptr;
    // Tags and events that wait for the end of the page.
    SDKQueueC m_HoldTags;
    // One bridge for the whole run, opened in Loop and closed in End; the pages' sources are
    // linked to it in turn.
    KelChainModule m_Bridge;
    // A member because OpenBridge passes its address to the bridge's start.
    FiltMiniStart m_Start;
    // The work buffer of the chains, which run one after another and so can share it.
    std::vector<std::uint8_t> m_Buffer;
    // Empty until the run is about to end; End looks here for an error to pass on.
    SDKMsgPtr m_Final;
    // The scan's last message was read: nothing is left to drain.
    bool m_bInputEnded = false;
    // On for filtering or cleanup: bitonal pages then go through m_Filter.
    bool m_bEngineFiltering = false;
    bool m_bCleanup = false;
    bool m_bRecognition = false;
    KelComPtr<IKelEngineProcess> m_Filter;
    KelComPtr<IKelEngineProcess> m_Cleanup;
    KelComPtr<IKelEngineProcess> m_Recognition;
    // The page from its window start to the next page's start.
    bool m_bPageHeld = false;
    // What the scan announced for the current page; BeginPage sets it back.
    std::int32_t m_lCompression = FILTER_COMPRESSION_NONE;
    bool m_bForceCompression = false;
    // Stays true after m_Data has been stored and emptied, so it tells whether the page had data
    // at all.
    bool m_bDataSeen = false;
    // A block that was read but is not in the page store yet.
    SDKMsgPtr m_Data;
};

// ---- The pass-through loops ----

struct PassThroughKind {
    // Chooses the pair of queues the loop works between.
    KelFilterThread thread;
    const char* pszLoop;   // "CustomFilterPages"
    const char* pszPrefix; // "Extra thread"
};

// A gate on the message order: the state tells which types may come, and an accepted message goes
// on as it is. Window start, tags, data, window done, next page is accepted; a window done
// straight after the tags, with no data, is refused. The state moves on even for a refused
// message, which has no effect because the refusal throws.
void PassThrough(KelPageFilterDriverI& driver, const PassThroughKind& kind) {
    LogPrintf(LOG_FILT_THRD, "%s called.\n", kind.pszLoop);
    driver.SetFilterThreadRunning(true);
    const KelFilterQueues queues = driver.FilterQueues(kind.thread);
    SDKQueueC* pIn = queues.pInput;
    SDKQueueC* pOut = queues.pOutput;
    enum class State { Start, Tags, Data, NextPage } state = State::Start;
    // With a queue missing the loop is skipped, and the function just sets and clears the running
    // flag.
    bool bEnded = !pIn || !pOut;
    auto logTag = [&kind](const SDKMsgC& msg) {
        switch (msg.GetType()) {
        case SDK_MSG_TAG_LONG: {
            const auto& t = static_cast<const SDKMsgTagLongC&>(msg);
            LogPrintf(LOG_FILT_THRD, "%s got longtag %d set to %d", kind.pszPrefix, t.GetTag(), t.GetLong());
            break;
        }
        case SDK_MSG_TAG_RAT: {
            const auto& t = static_cast<const SDKMsgTagRatC&>(msg);
            LogPrintf(LOG_FILT_THRD, "%s got rattag %d set to %d/%d", kind.pszPrefix, t.GetTag(),
                      t.GetNumerator(), t.GetDenominator());
            break;
        }
        // Called after IsTag has accepted the type, so what is left here is an ASCII tag and the
        // cast holds.
        default: {
            const auto& t = static_cast<const SDKMsgTagAsciiC&>(msg);
            LogPrintf(LOG_FILT_THRD, "%s got asciitag %d set to [%s]", kind.pszPrefix, t.GetTag(),
                      t.GetText());
            break;
        }
        }
    };
    try {
        while (!bEnded) {
            SDKMsgPtr msg(pIn->GetBuffer(SDK_QUEUE_NO_TIMEOUT, nullptr, LOG_FILT_THRD));
            if (!msg) throw static_cast<int>(KEL_ERR_SOFTWARE);
            const int iType = msg->GetType();
            bool bAccepted = true;
            // Accepted in whatever state the loop is in. The flag is tested at the top of the
            // loop, so this last message is still passed on below.
            if (iType == SDK_MSG_SCAN_DONE || iType == SDK_MSG_ERROR) {
                bEnded = true;
            } else if (IsTag(iType)) {
                // The main run holds a tag that comes before the window start, while here it is
                // refused. After a window done a tag is still accepted.
                bAccepted = state != State::Start;
                if (bAccepted) logTag(*msg);
            } else if (iType == SDK_MSG_WINDOW_START) {
                bAccepted = state == State::Start;
                state = State::Tags;
            } else if (iType == SDK_MSG_DATA) {
                bAccepted = state == State::Tags || state == State::Data;
                state = State::Data;
            } else if (iType == SDK_MSG_WINDOW_DONE) {
                bAccepted = state == State::Data;
                state = State::NextPage;
            } else if (iType == SDK_MSG_NEXTPAGE) {
                bAccepted = state == State::NextPage;
                if (bAccepted) LogPrintf(LOG_FILT_THRD, "got NEXTPAGE message in ScanNext state (good)\n");
                state = State::Start;
            } else {
                bAccepted = false;
            }
            if (!bAccepted) {
                LogPrintf(LOG_FILT_THRD, "%s", kUnexpected);
                throw static_cast<int>(KEL_ERR_SOFTWARE);
            }
            pOut->PutBuffer(msg.release());
        }
    } catch (...) {
        // The next stage learns why nothing more comes.
        const KelResult r = KelCurrentExceptionCode(kind.pszLoop);
        try {
            // As in Fail, a code that is not negative is replaced, so the message cannot look like
            // a success.
            if (pOut) pOut->PutBuffer(new SDKMsgErrorC(r < 0 ? r : KEL_ERR_SOFTWARE));
        } catch (...) {
            static_cast<void>(KelCurrentExceptionCode(kind.pszLoop));
        }
    }
    LogPrintf(LOG_FILT_THRD, "Returning from %s.\n", kind.pszLoop);
    driver.SetFilterThreadRunning(false);
}

} // namespace

// SetUp calls this too when bar codes are on. Without a manager it does nothing.
void LoadFilterCodesFromTag(KelPageFilterDriverI& driver) {
    if (CIPManager* pManager = driver.GetIPManager())
        pManager->SetBarcodeTypesFromTag(driver.BarcodeTypeTag());
}

// The run object serves a single call. With image processing enabled the calling thread must
// already be in a COM apartment, as RunFilterThread sees to.
void FilterPages(KelPageFilterDriverI& driver) { PageFilterRun(driver).Run(); }

void RunFilterThread(KelPageFilterDriverI& driver) {
    driver.SetFilterThreadRunning(true);
    try {
        // Declared ahead of the run, so the apartment is left after the run has released its
        // engine interfaces.
        std::optional<KelComApartment> com;
        if (driver.AnyImageProcessingEnabled()) com.emplace();
        FilterPages(driver);
    } catch (...) {
        // Only the run's own set-up can fail here; the scan thread must not wait for ever.
        const KelResult r = KelCurrentExceptionCode("RunFilterThread");
        try {
            // The run object is gone by now, so the output queue is asked for again from the
            // driver.
            if (SDKQueueC* pOut = driver.FilterQueues(KelFilterThread::Main).pOutput)
                pOut->PutBuffer(new SDKMsgErrorC(r < 0 ? r : KEL_ERR_SOFTWARE));
        } catch (...) {
            static_cast<void>(KelCurrentExceptionCode("RunFilterThread"));
        }
        // The run sets this event in End, which a failed construction does not reach.
        if (HANDLE hReleased = driver.ComReleasedEventHandle()) SetEvent(hReleased);
    }
    driver.SetFilterThreadRunning(false);
}

// Differs from PostFilterPages in its queues and in the names it logs.
void CustomFilterPages(KelPageFilterDriverI& driver) {
    PassThrough(driver, {KelFilterThread::Additional, "CustomFilterPages", "Extra thread"});
}

void PostFilterPages(KelPageFilterDriverI& driver) {
    PassThrough(driver, {KelFilterThread::Post, "PostFilterPages", "Post thread"});
}

// Sends a stored page to a queue as if it were a scan of one page. The result is 0 or the code of
// the first step that failed. After a failure the closing messages are not put, so the caller has
// to tell the reader of the queue itself.
std::int32_t FromKelm(std::uint32_t dwPage, SDKQueueC* pQueue) {
    if (dwPage == 0) return KEL_ERR_NOPAGE;
    if (!pQueue) return KEL_ERR_BADPARAM;
    KelChainModule bridge;
    FiltMiniStart start;
    if (const std::int32_t r = OpenBridge(bridge, start, pQueue); r != 0) return r;
    KelChainModule source;
    std::int32_t r = toolkit::OpenModule(kSourceModule, source.put());
    if (r == 0) r = toolkit::StartModule(&source.get(), 0, dwPage);
    if (r != 0) return r;
    std::vector<std::uint8_t> buffer(YRDFLT_WORK_BUFFER);
    toolkit::LinkModule(&source.get(), &bridge.get());
    SendThrough(source.get(), KEL_TAG_SET_LONG, keltag::SourceStart, 0);
    SendThrough(source.get(), kMsgSourceSetup, kSourceSetupA, kSourceSetupB);
    r = toolkit::RunChain(&source.get(), buffer.data(), YRDFLT_WORK_BUFFER);
    toolkit::LinkModule(&source.get(), nullptr);
    // Source and bridge are closed before the last messages are put, so nothing from the chain can
    // come behind them. The run's code is tested after that, so both ways close in the same order.
    source.reset();
    bridge.reset();
    if (r != 0) return r;
    // The order a reader of scan messages expects: the page ends, the next page is announced, then
    // the scan is done.
    pQueue->PutBuffer(new SDKMsgWindowDoneC);
    pQueue->PutBuffer(new SDKMsgNextPageC);
    pQueue->PutBuffer(new SDKMsgScanDoneC);
    return 0;
}

} // namespace imaging
