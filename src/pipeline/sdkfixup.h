// The scan queue's fix-up stages. The driver's scan queue is an SDKFixJPEGQueueC: each class of the chain
// calls its base's GetBuffer and repairs or converts what comes out, so all the work runs on the consumer's
// thread inside its read. A stage that emits more than it read keeps the extra messages in its own list and
// hands them out, in order, before it reads again.
#pragma once

#include <cstdint>
#include <vector>

#include "api/tagnumbers.h"
#include "pipeline/sdkqueue.h"
#include "pipeline/sdkthresh.h"

inline constexpr std::int32_t FIX_COMPRESSION_NONE = 1;
inline constexpr std::int32_t FIX_COMPRESSION_JPEG = 6;
inline constexpr std::int32_t FIX_PLANAR_LINES = 5000; // each line as three plane lines
inline constexpr std::int32_t FIX_PHOTOMETRIC_WHITE_IS_ZERO = 0;
inline constexpr std::int32_t FIX_PHOTOMETRIC_BLACK_IS_ZERO = 1;
inline constexpr std::int32_t FIX_PHOTOMETRIC_RGB = 2;
inline constexpr std::int32_t FIX_PHOTOMETRIC_PALETTE = 3;
inline constexpr std::int32_t FIX_DEFAULT_WIDTH = 1728;
inline constexpr std::int32_t FIX_DEFAULT_EXTRA_WINDOW = 9999;
inline constexpr std::int32_t FIX_DEFAULT_CONTRAST = 50;
inline constexpr std::int32_t FIX_DEFAULT_BRIGHTNESS = 50;

// A first-in-first-out list of messages owned by one stage; only the consumer's thread touches it.
class SDKMsgListC {
public:
    SDKMsgListC() = default;
    ~SDKMsgListC() { Clear(); }
    SDKMsgListC(const SDKMsgListC&) = delete;
    SDKMsgListC& operator=(const SDKMsgListC&) = delete;

    void Push(SDKMsgC* pMsg);
    void Push(SDKMsgPtr msg) { Push(msg.release()); }
    SDKMsgC* Pop();
    void Append(SDKMsgListC& other);
    bool IsEmpty() const { return m_pHead == nullptr; }
    void Clear();

private:
    SDKMsgC* m_pHead = nullptr;
    SDKMsgC* m_pTail = nullptr;
};

// The image description a stage keeps from the tag messages passing through it.
struct SDKImageStateC {
    std::int32_t lWidth = FIX_DEFAULT_WIDTH;
    std::int32_t lLength = 0;
    std::int32_t lBitsPerSample = 1;
    std::int32_t lCompression = FIX_COMPRESSION_NONE;
    std::int32_t lPhotometric = 0;
    std::int32_t lSamplesPerPixel = 1;
    std::int32_t lPlanar = 1;
    std::int32_t lXResNumerator = 0;
    std::int32_t lXResDenominator = 1;

    // Notes a long or rational image-description tag; other messages leave it as it is.
    void Note(const SDKMsgC& msg);
    // X resolution in dots; a denominator of 0 counts as 1.
    std::int32_t XResolution() const;
};

// 1. Holds each page's leading messages until its first data; drops a page on request.
class SDKDeferErrorQueueC : public SDKScanQueueC {
public:
    SDKMsgC* GetBuffer(std::int32_t lTimeoutMs, SDKYieldProc pfnYield, std::uint32_t dwLogMask) override;
    void PutBuffer(SDKMsgC* pMsg) override;

private:
    // The message to hand out now, or null when it was held or dropped.
    SDKMsgC* Defer(SDKMsgPtr msg);

    bool m_bHolding = false;
    bool m_bDropping = false;
    SDKMsgListC m_Held;
};

// 2. Software thresholding through the driver's thresholder.
class SDKThresholdQueueC : public SDKDeferErrorQueueC {
public:
    ~SDKThresholdQueueC() override;
    SDKMsgC* GetBuffer(std::int32_t lTimeoutMs, SDKYieldProc pfnYield, std::uint32_t dwLogMask) override;

private:
    void Threshold(SDKMsgPtr msg);
    void StartPage();
    void Write(SDKMsgDataBaseC& data);
    void FinishPage(SDKMsgPtr windowDone);
    void ResetPage();
    SDKThresholderC& Library();

    SDKMsgListC m_Out;
    SDKImageStateC m_Image;
    SDKThresholderC* m_pThresholder = nullptr;
    std::int32_t m_lKind = 0;
    std::int32_t m_lContrast = FIX_DEFAULT_CONTRAST;
    std::int32_t m_lBrightness = FIX_DEFAULT_BRIGHTNESS;
    std::int32_t m_lYResNumerator = 0;
    bool m_bKeepUnthresholded = false;
    std::int32_t m_lExtraWindow = FIX_DEFAULT_EXTRA_WINDOW;
    std::int32_t m_lOutputPhotometric = 0;
    std::int32_t m_lWindow = 1;
    bool m_bFirstDataPending = false;
    bool m_bPageThresholded = false;
    SDKThrTransferC* m_pTransfer = nullptr;
};

// 3. Regroups data blocks that arrive by colour plane.
class SDKFixLineOrderQueueC : public SDKThresholdQueueC {
public:
    SDKMsgC* GetBuffer(std::int32_t lTimeoutMs, SDKYieldProc pfnYield, std::uint32_t dwLogMask) override;

private:
    struct Group {
        SDKMsgC* planes[3] = {};
    };
    void Regroup(SDKMsgPtr msg);
    void ReleaseComplete();
    void DropHeld();

    SDKMsgListC m_Out;
    std::vector<Group> m_Groups; // oldest first
    SDKMsgListC m_Side;          // negative plane codes
    SDKMsgC* m_pWaitingDone = nullptr;
};

// 4. Inverts uncompressed data whose photometric value the host must not see.
class SDKFixPhotometricQueueC : public SDKFixLineOrderQueueC {
public:
    SDKMsgC* GetBuffer(std::int32_t lTimeoutMs, SDKYieldProc pfnYield, std::uint32_t dwLogMask) override;

private:
    void Fix(SDKMsgPtr msg);

    SDKMsgListC m_Out;
    SDKImageStateC m_Image;
    bool m_bFirstDataPending = false;
    bool m_bInverting = false;
};

// 5. Interleaves line-planar colour and removes line padding.
class SDKFixPackQueueC : public SDKFixPhotometricQueueC {
public:
    ~SDKFixPackQueueC() override;
    SDKMsgC* GetBuffer(std::int32_t lTimeoutMs, SDKYieldProc pfnYield, std::uint32_t dwLogMask) override;

private:
    enum class Mode { Pass, Interleave, Unpad };
    void Fix(SDKMsgPtr msg);
    void StartPage();
    void Interleave(const SDKMsgDataBaseC& data);
    void Unpad(SDKMsgDataBaseC& data);
    void EmitOutput();
    void DropPartial();

    SDKMsgListC m_Out;
    SDKImageStateC m_Image;
    std::int32_t m_lAlignment = 1;
    bool m_bFirstDataPending = false;
    Mode m_Mode = Mode::Pass;
    std::int32_t m_lLineBytes = 0;    // bytes a line leaves with
    std::int32_t m_lPaddedBytes = 0;  // bytes a padded input line has
    std::int32_t m_lLinePos = 0;      // position inside the current input line
    std::vector<std::uint8_t> m_Line; // the three plane lines of one line
    SDKMsgDataBaseC* m_pOutput = nullptr;
};

// 6. Mirrors and crops uncompressed lines.
class SDKFixMirrorQueueC : public SDKFixPackQueueC {
public:
    ~SDKFixMirrorQueueC() override;
    SDKMsgC* GetBuffer(std::int32_t lTimeoutMs, SDKYieldProc pfnYield, std::uint32_t dwLogMask) override;

private:
    void Fix(SDKMsgPtr msg);
    void StartPage();
    void PutLine();
    void EmitOutput();
    void DropPartial();

    SDKMsgListC m_Out;
    SDKImageStateC m_Image;
    bool m_bMirror = false;
    std::int32_t m_lCropWidth = 0;
    bool m_bFirstDataPending = false;
    bool m_bActive = false;
    std::int32_t m_lDepth = 0;
    std::int32_t m_lInLineBytes = 0;
    std::int32_t m_lOutLineBytes = 0;
    std::int32_t m_lLinesPerMessage = 0;
    std::int32_t m_lPos = 0;
    std::vector<std::uint8_t> m_Line;
    std::int32_t m_lLineFill = 0;
    SDKMsgDataBaseC* m_pOutput = nullptr;
};

// 7. Turns 8-bit grey into 4-bit grey.
class SDKConvert8to4C : public SDKFixMirrorQueueC {
public:
    ~SDKConvert8to4C() override;
    SDKMsgC* GetBuffer(std::int32_t lTimeoutMs, SDKYieldProc pfnYield, std::uint32_t dwLogMask) override;

private:
    void Fix(SDKMsgPtr msg);
    void PutByte(std::uint8_t b);
    void EmitOutput();
    void DropPartial();

    SDKMsgListC m_Out;
    SDKImageStateC m_Image;
    bool m_bEnabled = false;
    bool m_bFirstDataPending = false;
    bool m_bActive = false;
    std::int32_t m_lPixelsPerLine = 0;
    std::int32_t m_lPixel = 0; // position in the current line
    std::uint8_t m_bHigh = 0;  // the first pixel of a pair, waiting for its partner
    SDKMsgDataBaseC* m_pOutput = nullptr;
};

// 8. Turns colour into palette indexes.
class SDKFixPaletteQueueC : public SDKConvert8to4C {
public:
    ~SDKFixPaletteQueueC() override;
    SDKMsgC* GetBuffer(std::int32_t lTimeoutMs, SDKYieldProc pfnYield, std::uint32_t dwLogMask) override;

private:
    void Fix(SDKMsgPtr msg);
    void StartPage();
    void ConvertLine();
    void PutIndex(std::uint8_t index, bool bNibble, bool bLineStart);
    void EmitOutput();
    void DropPartial();

    SDKMsgListC m_Out;
    SDKImageStateC m_Image;
    std::int32_t m_lPaletteMode = 0;
    bool m_bFirstDataPending = false;
    bool m_bActive = false;
    std::int32_t m_lInLineBytes = 0;
    std::vector<std::uint8_t> m_Line;
    std::int32_t m_lLineFill = 0;
    std::vector<std::uint8_t> m_Table; // colour code to index, for 2 and 4 bits per sample
    std::int32_t m_lTableBits = 0;
    SDKMsgDataBaseC* m_pOutput = nullptr;
    bool m_bHalfByte = false;
};

// 9. Repairs the markers of JPEG pages.
class SDKFixJPEGQueueC : public SDKFixPaletteQueueC {
public:
    SDKMsgC* GetBuffer(std::int32_t lTimeoutMs, SDKYieldProc pfnYield, std::uint32_t dwLogMask) override;
    void PutBuffer(SDKMsgC* pMsg) override;

private:
    void Fix(SDKMsgPtr msg);
    void ProcessData();
    void EmitSegment(const std::uint8_t* pBytes, std::size_t cb);
    void FillInApp0(std::uint8_t* pSegment) const;
    void DropCollected();

    SDKMsgListC m_Out;
    SDKImageStateC m_Image;
    bool m_bFixJpeg = false;
    bool m_bFirstDataPending = false;
    bool m_bCollecting = false;
    SDKMsgListC m_Data;  // the page's data messages
    SDKMsgListC m_Later; // everything that came after the page's first data
};
