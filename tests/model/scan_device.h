// The model's driver on a scanner double that answers the vendor command records the way the command
// translator does: a feeder of sheets whose bytes follow a pattern, errors before a sheet or after n bytes
// of a side, and the engine's cancel.
#pragma once

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "catalogue/started_driver.h"
#include "engine/corvocmd.h"

namespace scantest {

// Byte i of a side: sheet, side and position, so that a test can check every byte.
inline std::uint8_t PatternByte(int iSheet, int iSide, std::uint32_t i) {
    return static_cast<std::uint8_t>(iSheet * 29 + iSide * 101 + i * 7 + (i >> 8));
}

inline void PutBE32(void* p, std::uint32_t v) {
    auto* b = static_cast<std::uint8_t*>(p);
    b[0] = static_cast<std::uint8_t>(v >> 24);
    b[1] = static_cast<std::uint8_t>(v >> 16);
    b[2] = static_cast<std::uint8_t>(v >> 8);
    b[3] = static_cast<std::uint8_t>(v);
}
inline std::uint32_t GetBE32(const void* p) {
    auto* b = static_cast<const std::uint8_t*>(p);
    return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
}

// Maps the engine's jam and double feed as the adapter does.
class MappingInterface : public IdleInterface {
public:
    bool MapError(std::int32_t lEngine, std::int32_t& lCode) override {
        lCode = lEngine == 2028 ? -4707 : lEngine == 2011 ? -4430 : 0;
        return lCode != 0;
    }
};

class ScanDriver : public StartedDriver {
public:
    // After the start: the double's feeder and flatbed, the adapter's error map, no host, the feeder chosen.
    void ReadyForFeederScans() {
        DeviceFeatures().dwFlags = 0x0B;
        SelectedInterface() = std::make_shared<MappingInterface>();
        SetHandleBlock(nullptr);
        m_ScanType.SetLong(0, 3);
    }
    // A test's end: a drain leaves the driver idle.
    void ExpectIdleAfterDrain() {
        ScanAheadClearInternal();
        EXPECT_EQ(Scan().GetScanState(), 0);
        EXPECT_FALSE(IsScanInProgress());
    }

    // The state machine is read at the scan queue's own end: the double's sides are raw pattern bytes, which
    // the model's compression stage would take for a compressed stream.
    void LoadFilters() override {}

    // A remote peer gone before the scan thread gives its lock back: LockControl(0) throws.
    bool bLockReleaseFails = false;
    std::int32_t LockControl(int iOn) override {
        if (iOn == 0 && bLockReleaseFails) throw -4639;
        return StartedDriver::LockControl(iOn);
    }

    struct Fault {
        int iSheet = -1;           // the sheet the fault hits (0-based); -1 none
        std::uint32_t dwAfter = 0; // bytes of its first side read before it; 0: at the sheet's start
        std::uint32_t dwEngine = 0;
        bool bStays = true; // a jammed sheet stays in the feeder
    };

    // Geometry of every side.
    std::int32_t lWidth = 2480, lLength = 64, lBits = 1, lSamples = 1, lResolution = 300;
    int iSheets = 2;
    bool bDuplex = false;
    Fault fault;
    std::uint32_t dwReadBlock = 32768;
    // Every side the same image, rendered once, so that the engine's own cost stays out of a measurement.
    bool bOneImage = false;
    // The bytes of a side when it is a compressed stream; 0: the raw size of the geometry.
    std::uint32_t dwStreamBytes = 0;
    // A read result that claims this many bytes (a peer's or a reader's -1); 0 tells the truth.
    std::uint32_t dwClaimedBytes = 0;

    std::uint32_t SideBytes() const {
        if (dwStreamBytes) return dwStreamBytes;
        return static_cast<std::uint32_t>(lLength) * ((lWidth * lBits * lSamples + 7) / 8);
    }
    int SheetsTaken() const { return m_iNextSheet; }
    // Sides of which the engine delivered at least one byte.
    int SidesDelivered() const { return m_iSidesDelivered; }
    int cancels = 0;
    // Time spent producing the engine's bytes, and the reads asked.
    double dEngineSeconds = 0;
    int iReads = 0;
    void SetChain(const DriverChainEntry& entry) { m_Chain[0] = entry; }
    // The model's read hook ending each page by a throw, as any hook may.
    std::atomic<bool> bReadEndThrown{false};
    void ScanReadData(SDKMsgDataBaseC** ppMsg, std::uint32_t dwFlags) override {
        StartedDriver::ScanReadData(ppMsg, dwFlags);
        if (!bReadEndThrown) return;
        if (const int iCode = Scan().TakeReadEnd()) throw iCode;
    }
    int batchStarts = 0;

    void ExecuteCdb(const std::uint8_t* pCdb, std::uint32_t, void* pData, std::uint32_t cbData,
                    std::uint32_t) override {
        std::lock_guard<std::mutex> lock(m_Lock);
        const std::uint32_t op = GetBE32(pCdb);
        switch (op) {
        case CORVO_OP_SET_WINDOW:
            m_dwResult = 0;
            break;
        case CORVO_OP_START_SCAN:
            ++batchStarts;
            m_dwResult = 0;
            m_bCancelled = false;
            m_iSide = -1;
            break;
        case CORVO_OP_IS_PAGE_LOADED:
            PutBE32(pData, m_iNextSheet < iSheets ? 1 : 0);
            break;
        case CORVO_OP_COMMAND_RESULT:
            PutBE32(pData, std::exchange(m_dwResult, 0));
            break;
        case CORVO_OP_GET_WINDOW: {
            ScanWindow w = {};
            w.lWidth = lWidth;
            w.lLength = lLength;
            w.lSamplesPerPixel = lSamples;
            w.lBitsPerSample = lBits;
            w.alResolution[0] = lResolution;
            w.lWindow = m_iReadSide == 1 ? -1 : 1;
            std::memcpy(pData, &w, cbData < sizeof w ? cbData : sizeof w);
            break;
        }
        case CORVO_OP_READ_DATA: {
            const auto start = std::chrono::steady_clock::now();
            Read(static_cast<std::uint8_t*>(pData), cbData);
            dEngineSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            ++iReads;
            break;
        }
        case CORVO_OP_READ_RESULT:
            PutBE32(static_cast<std::uint8_t*>(pData), dwClaimedBytes ? dwClaimedBytes : m_dwBytes);
            PutBE32(static_cast<std::uint8_t*>(pData) + 4, m_bEof ? 1 : 0);
            PutBE32(static_cast<std::uint8_t*>(pData) + 8, 0);
            PutBE32(static_cast<std::uint8_t*>(pData) + 12, m_dwError);
            break;
        case CORVO_OP_CANCEL:
            ++cancels;
            // A cancelled sheet leaves without its back.
            m_bCancelled = true;
            m_bPendingBack = false;
            break;
        default:
            break;
        }
    }

private:
    void Read(std::uint8_t* pOut, std::uint32_t cb) {
        m_dwBytes = 0;
        m_bEof = false;
        m_dwError = 0;
        if (m_iSide < 0) {
            if (m_bPendingBack) {
                m_bPendingBack = false;
                m_iSide = 1;
            } else if (!m_bCancelled && m_iNextSheet < iSheets) {
                m_iSheet = m_iNextSheet++;
                m_iSide = 0;
            } else {
                m_bEof = true;
                return;
            }
            m_dwOffset = 0;
        }
        const bool bFaultSide = m_iSheet == fault.iSheet && m_iSide == 0 && fault.dwEngine != 0;
        if (bFaultSide && m_dwOffset >= fault.dwAfter) {
            m_dwError = fault.dwEngine;
            if (fault.bStays && fault.dwEngine == 2028) --m_iNextSheet;
            fault.iSheet = -1;
            m_iSide = -1;
            m_bPendingBack = false;
            return;
        }
        if (m_bCancelled) {
            m_bEof = true;
            m_iSide = -1;
            m_bPendingBack = false;
            return;
        }
        std::uint32_t n = SideBytes() - m_dwOffset;
        if (n > cb) n = cb;
        if (n > dwReadBlock) n = dwReadBlock;
        if (bFaultSide && m_dwOffset + n > fault.dwAfter) n = fault.dwAfter - m_dwOffset;
        m_iReadSide = m_iSide;
        if (m_dwOffset == 0 && n > 0) ++m_iSidesDelivered;
        if (bOneImage) {
            if (m_Image.size() != SideBytes()) {
                m_Image.resize(SideBytes());
                for (std::uint32_t i = 0; i < m_Image.size(); ++i)
                    m_Image[i] = PatternByte(0, 0, i);
            }
            std::memcpy(pOut, m_Image.data() + m_dwOffset, n);
        } else {
            for (std::uint32_t i = 0; i < n; ++i)
                pOut[i] = PatternByte(m_iSheet, m_iSide, m_dwOffset + i);
        }
        m_dwOffset += n;
        m_dwBytes = n;
        // A side's last bytes come with its end, as the engine reports them.
        if (m_dwOffset >= SideBytes()) {
            m_bEof = true;
            m_bPendingBack = bDuplex && m_iSide == 0;
            m_iSide = -1;
        }
    }

    std::mutex m_Lock;
    std::uint32_t m_dwResult = 0;
    bool m_bCancelled = false;
    int m_iNextSheet = 0, m_iSheet = -1, m_iSide = -1, m_iReadSide = 0;
    std::uint32_t m_dwOffset = 0;
    bool m_bPendingBack = false;
    int m_iSidesDelivered = 0;
    std::vector<std::uint8_t> m_Image;
    std::uint32_t m_dwBytes = 0;
    bool m_bEof = false;
    std::uint32_t m_dwError = 0;
};

// The result of a call as the dispatcher reports it: 0 or the thrown code.
template <class F> int Code(F f) {
    try {
        f();
        return 0;
    } catch (int i) {
        return i;
    }
}

} // namespace scantest
