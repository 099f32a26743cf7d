/*
 * Carries driver messages over to the queue of the running filter chain. The callback translates
 * each tag, page or data message into a queue message object, and Put hands it to the queue found
 * through the start record. That record is shared state: KEL_DRV_SDRIVER sets it and
 * KEL_DRV_EDRIVER clears it, so messages outside this span are not queued. Most cases then go on
 * to the toolkit's default procedure.
 */
#include "imaging/filtmini.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include "base/entry.h"
#include "base/sdkprint.h"
#include "base/toolkit.h"
#include "imaging/imagingdefs.h"

namespace {

// The start record of the chain now running; forgotten when its bridge instance is closed, so that nothing
// reaches a record whose run has ended.
std::atomic<const FiltMiniStart*> g_pStart{nullptr};

// Takes ownership of the message in every case: the queue receives it, or the deleter disposes of
// it when there is no chain. The pointer is loaded once, so that the test and the use see the same
// record.
void Put(SDKMsgC* pMsg) {
    std::unique_ptr<SDKMsgC, SDKMsgDeleter> msg(pMsg);
    if (const FiltMiniStart* pStart = g_pStart.load(); pStart && pStart->pQueue)
        pStart->pQueue->PutBuffer(msg.release());
}

// Spares callers from building a message nobody would take. Put checks again, since the record may
// be cleared in between.
bool HasChain() {
    const FiltMiniStart* pStart = g_pStart.load();
    return pStart && pStart->pQueue;
}

void PutData(KelWord lParam1, KelWord lParam2) {
    // The count is the low 16 bits, so one call brings at most 65535 bytes. They are split into
    // blocks of kBridgeBlock: two and a half blocks' worth makes three messages, the last with the
    // shorter count.
    const auto cb = static_cast<std::int32_t>(lParam1 & 0xFFFF);
    const auto* pSource = reinterpret_cast<const std::uint8_t*>(lParam2);
    if (!HasChain() || !pSource) return;
    for (std::int32_t done = 0; done < cb;) {
        const std::int32_t n = std::min(cb - done, imaging::kBridgeBlock);
        auto block = std::make_unique<SDKMsgData4096C>();
        std::memcpy(block->GetBuffer(), pSource + done, static_cast<std::size_t>(n));
        block->SetByteCount(n);
        // Logged before the hand-over, because afterwards the block belongs to the queue and its
        // address must not be relied on.
        LogPrintf(LOG_FILT_THRD, "FINDME3: FiltMini Put %d Bytes On Queue (%08x)", static_cast<int>(n),
                  static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(block.get())));
        Put(block.release());
        done += n;
    }
}

} // namespace

KelResult KEL_CALLBACK FiltMiniCallback(KelWord hInstance, std::uint32_t dwMessage, KelWord lParam1,
                                        KelWord lParam2) {
    return KelBarrier("FiltMiniCallback", [&]() -> KelResult {
        const auto wTag = static_cast<std::uint16_t>(lParam1 & 0xFFFF);
        switch (dwMessage & KEL_MESSAGE_CODE_MASK) {
        case KEL_TAG_SET_ASCII:
            LogPrintf(LOG_FILT_THRD, "FiltMini::KEL_DRV_SET_ASCII\n");
            if (HasChain()) Put(new SDKMsgTagAsciiC(wTag, reinterpret_cast<const char*>(lParam2)));
            break;
        case KEL_TAG_SET_LONG:
            LogPrintf(LOG_FILT_THRD, "FiltMini::KEL_DRV_SET_LONG\n");
            if (HasChain()) Put(new SDKMsgTagLongC(wTag, lParam2));
            break;
        case KEL_TAG_SET_RATIONAL: {
            LogPrintf(LOG_FILT_THRD, "FiltMini::KEL_DRV_SET_RATIONAL\n");
            // Here lParam2 points to two 32-bit values, numerator first, whereas for
            // KEL_TAG_SET_LONG it is the value itself.
            const auto* pPair = reinterpret_cast<const std::int32_t*>(lParam2);
            if (HasChain() && pPair) Put(new SDKMsgTagRatC(wTag, pPair[0], pPair[1]));
            break;
        }
        case KEL_DRV_NZONE:
            LogPrintf(LOG_FILT_THRD, "FiltMini::KEL_DRV_NZONE\n");
            if (HasChain()) Put(new SDKMsgWindowStartC(1));
            break;
        case KEL_DRV_SDRIVER:
            LogPrintf(LOG_FILT_THRD, "FiltMini::KEL_DRV_SDRIVER\n");
            // Only the pointer is kept, so the record must stay valid until KEL_DRV_EDRIVER. There
            // is one slot for the module: a second start replaces the first.
            g_pStart.store(reinterpret_cast<const FiltMiniStart*>(lParam2));
            break;
        case KEL_DRV_EDRIVER:
            LogPrintf(LOG_FILT_THRD, "FiltMini::KEL_DRV_EDRIVER\n");
            g_pStart.store(nullptr);
            break;
        case KEL_DRV_EPAGE:
            LogPrintf(LOG_FILT_THRD, "FiltMini::KEL_DRV_EPAGE\n");
            break;
        case KEL_DRV_NEXTPAGE:
            LogPrintf(LOG_FILT_THRD, "FiltMini::KEL_DRV_NEXTPAGE\n");
            if (HasChain()) Put(new SDKMsgNextPageC);
            break;
        case KEL_DRV_DATA:
            LogPrintf(LOG_FILT_THRD, "FiltMini::KEL_DRV_DATA\n");
            PutData(lParam1, lParam2);
            break;
        case KEL_DRV_BARDATAREADY:
            LogPrintf(LOG_FILT_THRD, "FiltMini::KEL_DRV_BARDATAREADY\n");
            if (HasChain()) Put(new SDKMsgBardataReadyC);
            break;
        case KEL_DRV_ENDORSER_DATA_START:
            LogPrintf(LOG_FILT_THRD, "FiltMini::KEL_DRV_ENDORSER_DATA_START\n");
            if (HasChain()) Put(new SDKMsgEndorserDataStartC);
            break;
        case KEL_DRV_ENDORSER_DATA_READY:
            LogPrintf(LOG_FILT_THRD, "FiltMini::KEL_DRV_ENDORSER_DATA_READY\n");
            if (HasChain()) Put(new SDKMsgEndorserDataReadyC);
            break;
        case KEL_DRV_EXTRADRIVER:
        case KEL_DRV_EXTRASTACK:
        case KEL_DRV_EXTRAPAGE:
        case KEL_DRV_EXTRAZONE:
            // These are answered here and do not reach the default procedure.
            return 0;
        case KEL_DRV_GET_STRING_EX:
            // Writes the module's instance handle to the place lParam2 points to; a null pointer
            // is skipped and still answers 0.
            if (auto* pInstance = reinterpret_cast<HINSTANCE*>(lParam2)) *pInstance = GetKelModuleInstance();
            return 0;
        default:
            break;
        }
        return toolkit::DefaultProc(hInstance, dwMessage, lParam1, lParam2);
    });
}
