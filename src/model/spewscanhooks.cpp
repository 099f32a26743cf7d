// The model's scan hooks: the batch start sends the scan window and starts the engine; reads go straight
// into data messages and post the page's tags with its first bytes.
#include <atomic>
#include <cstring>

#include "base/readscope.h"
#include "scan/scanconst.h"
#include "base/sdkprint.h"
#include "model/sdkspew.h"
#include "engine/corvocmd.h"
#include "engine/engineapi.h"
#include "tags/sdktags.h"

using namespace scanconst;

namespace {
// 1 while the current page has delivered no data yet.
std::atomic<std::uint8_t> g_bFirstData{1};

void ThrowOnErrorCode(const CorvoCommandResultC& result) {
    if (const std::int32_t lCode = static_cast<std::int32_t>(result.GetValue()); lCode != 0)
        throw static_cast<int>(lCode);
}
} // namespace

void sdkspewC::BuildBatchScanWindow() {
    KeptScanWindowC& kept = m_KeptScanWindow;
    // Read before the build: a change while it runs leaves what it built unkept.
    const std::uint32_t uState = KelStateGeneration();
    // The scan thread reads the scan set alone; the scan start's copy of a changed host value counts there.
    const std::uint32_t uScanValues = KelValuesGeneration(1);
    const bool bTwoWindows = HasTwoScanWindows();
    // The window setting's value is no change of the values on the scan thread: it is compared itself.
    std::int32_t lWindow = 0;
    bool bWindowRead = true;
    try {
        lWindow = m_Window.GetLong(0);
    } catch (...) {
        bWindowRead = false;
    }
    if (kept.bValid && bWindowRead && kept.uState == uState && kept.uScanValues == uScanValues &&
        kept.bTwoWindows == bTwoWindows && kept.after.lWindow == lWindow &&
        std::memcmp(&kept.before, &m_ScanWindow, sizeof m_ScanWindow) == 0) {
        m_ScanWindow = kept.after;
        return;
    }
    kept.bValid = false;
    kept.before = m_ScanWindow;
    const bool bAnswered = BuildScanWindow(m_ScanWindow);
    // A refused read logs its line at every build: such a window is built again.
    if (!bAnswered || !bWindowRead || KelStateGeneration() != uState || KelValuesGeneration(1) != uScanValues)
        return;
    kept.after = m_ScanWindow;
    kept.uState = uState;
    kept.uScanValues = uScanValues;
    kept.bTwoWindows = bTwoWindows;
    kept.bValid = true;
}

void sdkspewC::ScanBatchStart(std::uint32_t) {
    BuildBatchScanWindow();
    m_bEngineDeletesBlanks.store(m_ScanWindow.lBlankDetection != 0, std::memory_order_release);
    WriteData(CorvoGenericCdbC(CORVO_OP_SET_WINDOW), &m_ScanWindow, sizeof m_ScanWindow);
    CorvoCommandResultC result(CorvoCommandResultC::kErrorCode);
    ReadData(CorvoGenericCdbC(CORVO_OP_COMMAND_RESULT), result, 0);
    ThrowOnErrorCode(result);
    WriteData(CorvoGenericCdbC(CORVO_OP_START_SCAN), nullptr, 0);
    CorvoCommandResultC started(CorvoCommandResultC::kErrorCode);
    ReadData(CorvoGenericCdbC(CORVO_OP_COMMAND_RESULT), started, 0);
    ThrowOnErrorCode(started);
}

bool sdkspewC::ScanPageLoaded(std::uint32_t dwFlags) {
    if (IsNoDevice()) return SDKDriverBaseC::ScanPageLoaded(dwFlags);
    CorvoCommandResultC result(CorvoCommandResultC::kPaperLoaded);
    ReadData(CorvoGenericCdbC(CORVO_OP_IS_PAGE_LOADED), result, 0);
    return result.GetValue() != 0;
}

void sdkspewC::ScanCancel(std::uint32_t dwFlags) {
    SDKDriverBaseC::ScanCancel(dwFlags);
    LogPrintf(LOG_SCAN_THRD, "Ending ScanJob in ScanCancel");
    ExecuteCommand(CorvoGenericCdbC(CORVO_OP_CANCEL));
}

void sdkspewC::StopDeviceScan() {
    // A remote scan is stopped by the peer's driver, and the connection is the scan thread's meanwhile.
    if (IsNoDevice() || IsNetworkConnected()) return;
    const std::shared_ptr<CKelScannerInterface> pEngine = m_pSelectedInterface;
    if (!pEngine) return;
    LogPrintf(LOG_ZENT_MSG, "Stopping the engine's scan");
    // The engine's code belongs to the scan thread's commands; this stop keeps its own.
    std::int32_t lErr = 0;
    pEngine->StopScan(lErr);
}

void sdkspewC::PostPageTags() {
    ReadDataToBuffer(CorvoGenericCdbC(CORVO_OP_GET_WINDOW), &m_ScanWindow, sizeof m_ScanWindow);
    CorvoCommandResultC result(CorvoCommandResultC::kErrorCode);
    ReadData(CorvoGenericCdbC(CORVO_OP_COMMAND_RESULT), result, 0);
    ThrowOnErrorCode(result);
    const ScanWindow& w = m_ScanWindow;
    PostScanLong(keltag::ImageWidth, w.lWidth);
    PostScanLong(keltag::ImageLength, w.lLength);
    PostScanLong(keltag::SamplesPerPixel, w.lSamplesPerPixel);
    PostScan(new SDKMsgTagRatC(keltag::XResolution, w.alResolution[0], 1));
    PostScan(new SDKMsgTagRatC(keltag::YResolution, w.alResolution[0], 1));
    PostScanLong(keltag::BitsPerSample, w.lBitsPerSample);
    if (w.lBitsPerSample == 1) {
        PostScanLong(keltag::PhotoMetric, 1);
    } else {
        PostScanLong(keltag::Compression, 6);
        if (SDKTagBaseC* pCompression = FindTagById(keltag::Compression);
            pCompression && pCompression->GetLong(0) == 1)
            PostScanLong(keltag::CompressedInput, 1);
    }
    PostScanLong(keltag::Window, w.lWindow);
    PostScanLong(keltag::BackSide, w.lWindow < 0 ? 1 : 0);
}

void sdkspewC::ScanReadData(SDKMsgDataBaseC** ppMsg, std::uint32_t) {
    if (!m_pSelectedInterface && !IsNoDevice()) {
        g_bFirstData = 1;
        throw static_cast<int>(KEL_ERR_NO_ENGINE_SELECTED);
    }
    // A read's two command blocks are the same every time: built once.
    static const CorvoReadDataCmdC s_ReadCommand;
    static const CorvoGenericCdbC s_ReadResultCommand(CORVO_OP_READ_RESULT);
    SDKMsgPtr pData(new SDKMsgData32768C);
    auto* pMsg = static_cast<SDKMsgDataBaseC*>(pData.get());
    ReadDataToMsg(s_ReadCommand, *pMsg, CORVO_READ_BLOCK);
    CorvoReadDataResultC result;
    ReadData(s_ReadResultCommand, result, 0);
    const std::uint32_t dwBytes = result.GetReadBytes();
    if (const std::int32_t lError = static_cast<std::int32_t>(result.GetErroNum()); lError != 0) {
        g_bFirstData = 1;
        std::int32_t lCode = KEL_ERR_NO_ENGINE_SELECTED;
        if (!m_pSelectedInterface || !m_pSelectedInterface->MapError(lError, lCode))
            lCode = KEL_ERR_NO_ENGINE_SELECTED;
        throw static_cast<int>(lCode);
    }
    // A peer's count beyond what one read moves would hand out bytes the message never received.
    if (dwBytes > CORVO_READ_BLOCK) {
        LogPrintf(LOG_SCAN_THRD, "ScanReadData: read result of %u bytes is beyond one read", dwBytes);
        g_bFirstData = 1;
        throw static_cast<int>(KEL_ERR_SOFTWARE);
    }
    if (dwBytes != 0) {
        if (g_bFirstData.exchange(0)) PostPageTags();
        pMsg->SetByteCount(static_cast<std::int32_t>(dwBytes));
        *ppMsg = static_cast<SDKMsgDataBaseC*>(pData.release());
    }
    if (result.GetIsEOF() == 1) {
        if (result.GetIsDeleted() == 1) {
            PostScanLong(keltag::BlankPage, 1);
            g_bFirstData = 1;
            return EndRead(KEL_ERR_ENDZONE);
        }
        if (g_bFirstData) return EndRead(KEL_ERR_NOPAGE);
        g_bFirstData = 1;
        return EndRead(KEL_ERR_ENDZONE);
    }
}
