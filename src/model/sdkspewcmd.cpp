// The command translator: the model's vendor command records, sent by the scan hooks, answered with
// calls of the selected engine connection, or passed on unchanged to a remote scanner.
#include <algorithm>
#include <cstring>

#include "base/sdkprint.h"
#include "model/sdkspew.h"
#include "base/settings.h"
#include "engine/corvocmd.h"
#include "engine/ccapext.h"
#include "engine/engineapi.h"
#include "engine/keltag.h"

namespace {

// Turns one vendor command record into work on one of three routes: zeros when there is no device,
// a forwarded record when a remote scanner is connected, or calls on the selected engine
// connection. On the local route commands share state through members. The stored scan window
// decides how many pages a start asks for, a data read leaves its byte count and flags for the
// read result, and the last engine error waits until the command result reports and clears it. A
// caller that wants the error in the read result must therefore ask for that before the command
// result.
constexpr std::uint32_t kDataIn = 8;
constexpr std::uint32_t kDumpCategory = LOG_IO_CMD;
constexpr std::size_t kConnectionChars = 64;

// Copies a result record into the caller's data, no more than the caller's buffer holds.
void CopyRecord(const SDKCdbCommandC& record, void* pData, std::uint32_t cbData) {
    // A null buffer is a command whose answer nobody wants, so it is skipped. A 4-byte buffer gets
    // the first 4 bytes of the record.
    if (!pData) return;
    std::memcpy(pData, record.GetBuffer(), std::min(record.GetSize(), cbData));
}

// The read state keeps what fits in 16 bits; a negative count is no data.
std::uint16_t Low16(std::int32_t lValue) { return static_cast<std::uint16_t>(lValue & 0xFFFF); }

} // namespace

// pData is input for the set-window operation and output for those that answer. On the local route
// the operation alone decides which, as dwDirection is tested only in the no-device branch and
// otherwise just forwarded. Failures that stop a command leave as a thrown int.
void sdkspewC::ExecuteCorvoCommand(const std::uint8_t* pCdb, std::uint32_t cbCdb, void* pData,
                                   std::uint32_t cbData, std::uint32_t dwDirection) {
    const std::uint32_t dwOperation = CorvoGenericCdbC::OperationOf(pCdb, cbCdb);

    if (IsNoDevice()) {
        // No scanner: every read gives zeros, and a read's result ends the page at once so that a scan
        // ends without a page.
        if (dwDirection != kDataIn || !pData) return;
        // Clearing comes first because the result record is laid over the start of the buffer;
        // bytes past the record stay zero.
        std::memset(pData, 0, cbData);
        if (dwOperation == CORVO_OP_READ_RESULT) {
            CorvoReadDataResultC result;
            result.SetIsEOF(1);
            CopyRecord(result, pData, cbData);
        }
        return;
    }
    if (IsNetworkConnected()) {
        NetExecuteCdb(pCdb, cbCdb, pData, cbData, dwDirection);
        return;
    }
    // Operations past the last known one are ignored without an error. The test sits below the
    // network branch so that a remote computer still receives them.
    if (dwOperation > CORVO_OP_LAST) return;

    // This raw pointer is taken once per command. A reselect replaces the selected connection, so
    // it must not be used after SelectConnection.
    CKelScannerInterface* pEngine = m_pSelectedInterface.get();
    // Used by the cases that cannot go on without an engine. The cast matters because a catch of
    // int matches only an exact int.
    auto requireEngine = [&]() -> CKelScannerInterface& {
        if (!pEngine) {
            LogPrintf(CORVO_LOG, "CORVOWR:: operation %lu without an engine connection\n",
                      static_cast<unsigned long>(dwOperation));
            throw static_cast<int>(KEL_ERR_NO_ENGINE_SELECTED);
        }
        return *pEngine;
    };
    auto requireWindowBuffer = [&] {
        if (!pData || cbData < sizeof(ScanWindow)) {
            LogPrintf(CORVO_LOG, "CORVOWR:: a %lu-byte buffer cannot hold the scan window\n",
                      static_cast<unsigned long>(cbData));
            throw static_cast<int>(KEL_ERR_BADPARAM);
        }
    };

    switch (dwOperation) {
    case CORVO_OP_SET_WINDOW:
        // Both checks run before the copy, so a refused command leaves the stored window as it
        // was.
        requireWindowBuffer();
        requireEngine();
        std::memcpy(&m_ScanWindow, pData, sizeof(ScanWindow));
        ApplyScanWindow(m_ScanWindow, m_lLastEngineError);
        LogPrintf(CORVO_LOG, "CORVOWR::SetWindow:\n");
        break;
    case CORVO_OP_STOP_SCAN:
        requireEngine().StopScan(m_lLastEngineError);
        LogPrintf(CORVO_LOG, "CORVOWR::StopScan:\n");
        break;
    case CORVO_OP_START_SCAN: {
        CKelScannerInterface& engine = requireEngine();
        // Scan-ahead takes its own page count. Otherwise a duplex scan asks for 2 pages, one for
        // each side, and other scan types for 1.
        const std::int32_t lPages = m_ScanWindow.lScanAhead == 1 ? m_ScanWindow.lScanAheadPages
                                    : m_ScanWindow.lScanType == kelscantype::Duplex ? 2
                                                                                    : 1;
        LogPrintf(CORVO_LOG, "CORVOWR::StartScan: %ld pages\n", static_cast<long>(lPages));
        engine.StartScan(lPages, m_lLastEngineError);
        break;
    }
    case CORVO_OP_READ_DATA: {
        CKelScannerInterface& engine = requireEngine();
        std::int32_t lBytes = 0;
        bool bEndOfPage = false;
        bool bDeleted = false;
        // A null buffer makes the limit 0, so the engine is asked for nothing and a positive count
        // is then rejected below.
        const std::uint32_t cbRead = pData ? std::min(CORVO_READ_BLOCK, cbData) : 0;
        engine.ReadImageData(pData, cbRead, lBytes, bEndOfPage, bDeleted, m_lLastEngineError);
        if (lBytes < 0 || static_cast<std::uint32_t>(lBytes) > cbRead) {
            // A reader that could not read reports no bytes and a failed read.
            LogPrintf(CORVO_LOG, "CORVOWR:: read answered %ld bytes\n", static_cast<long>(lBytes));
            lBytes = 0;
            // An error the engine already gave is kept; the unknown error only fills in when it
            // gave none.
            if (m_lLastEngineError == 0) m_lLastEngineError = ccap::kErrUnknown;
        }
        // The three read fields hold this outcome until the read-result operation packs them into
        // its record.
        m_wReadBytes = Low16(lBytes);
        m_wReadEndOfPage = bEndOfPage ? 1 : 0;
        m_wReadPageDeleted = bDeleted ? 1 : 0;
        break;
    }
    case CORVO_OP_GET_WINDOW: {
        // The buffer is checked before the engine is read, so a short buffer costs no engine
        // exchange and leaves the stored window alone.
        requireWindowBuffer();
        ReadDeliveredWindow(m_ScanWindow, requireEngine(), m_lLastEngineError);
        std::memcpy(pData, &m_ScanWindow, sizeof(ScanWindow));
        LogPrintf(CORVO_LOG, "CORVOWR::GetWindow:\n");
        break;
    }
    case CORVO_OP_IS_PAGE_LOADED: {
        LogPrintf(CORVO_LOG, "CORVOWR::IsPageLoaded:\n");
        CorvoCommandResultC result(CorvoCommandResultC::kPaperLoaded);
        bool bLoaded = false;
        // A missing engine or a failed query is answered like an empty feeder instead of throwing.
        if (pEngine && pEngine->IsDocumentLoaded(2, bLoaded, m_lLastEngineError) && bLoaded)
            result.SetValue(1);
        CopyRecord(result, pData, cbData);
        result.Dump(kDumpCategory);
        break;
    }
    case CORVO_OP_COMMAND_RESULT: {
        std::int32_t lMapped = KEL_ERR_ENGINE_UNKNOWN;
        // Without an engine to translate the code, or when it has no mapping, the unknown engine
        // error is reported.
        if (!pEngine || !pEngine->MapError(m_lLastEngineError, lMapped)) lMapped = KEL_ERR_ENGINE_UNKNOWN;
        CorvoCommandResultC result(CorvoCommandResultC::kErrorCode);
        result.SetValue(static_cast<std::uint32_t>(lMapped));
        result.Dump(kDumpCategory);
        CopyRecord(result, pData, cbData);
        LogPrintf(CORVO_LOG, "::CommandResult: vendor=%ld , kel=%ld", static_cast<long>(m_lLastEngineError),
                  static_cast<long>(lMapped));
        // Cleared only after the record and the log line have used it, so the next command result
        // does not report the same error again.
        m_lLastEngineError = 0;
        break;
    }
    case CORVO_OP_DEVICE_STATUS: {
        CorvoCommandResultC result(CorvoCommandResultC::kDeviceStatus);
        result.SetValue(1);
        CopyRecord(result, pData, cbData);
        break;
    }
    case CORVO_OP_READ_RESULT: {
        CorvoReadDataResultC result;
        result.SetReadBytes(m_wReadBytes);
        result.SetIsEOF(m_wReadEndOfPage);
        result.SetIsDeleted(m_wReadPageDeleted);
        // The error is copied but not cleared here, so a later command result can still report it.
        result.SetErroNum(static_cast<std::uint32_t>(m_lLastEngineError));
        CopyRecord(result, pData, cbData);
        break;
    }
    // Unlike the stop operation, a cancel without an engine does nothing and does not throw.
    case CORVO_OP_CANCEL:
        if (pEngine) pEngine->StopScan(m_lLastEngineError);
        break;
    case CORVO_OP_CLOSE:
        if (pEngine) {
            // BeforeClose has to come while the engine is still open. The connection stays
            // selected after this close.
            pEngine->BeforeClose(m_lLastEngineError);
            pEngine->CloseEngine(m_lLastEngineError);
        }
        break;
    case CORVO_OP_RESELECT: {
        if (pEngine) {
            pEngine->BeforeClose(m_lLastEngineError);
            pEngine->CloseEngine(m_lLastEngineError);
        }
        // A driver serving a share keeps to the share's scanner: the settings file names the one this
        // computer uses itself.
        if (!GetServedConnection().empty()) {
            SelectConnection(GetServedConnection().c_str());
            break;
        }
        char szSection[MAX_PATH];
        char szConnection[kConnectionChars] = "";
        if (GetModuleBaseName(szSection) == 0)
            SettingsGetString(szSection, "Connection", "", szConnection, sizeof szConnection);
        // If the module name cannot be read, the settings are not consulted and the connection
        // name stays empty. A failed selection throws to the caller.
        SelectConnection(szConnection);
        break;
    }
    default:
        break;
    }
}
