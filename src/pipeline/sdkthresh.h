// The software thresholder the driver loads at start: its library, its entry points and the record of the
// thresholder it has open. The threshold stage of the scan queue reaches it through tag 30775.
#pragma once

#include <windows.h>

#include <cstdint>

#include "base/winkit.h"

// Transfer record between the threshold stage and an open thresholder: where the source bytes are and what
// they are; the read reports the output in the second half.
struct SDKThrTransferC {
    std::int32_t lRecordWord;   // 24
    std::int32_t lSourceFormat; // THR_FORMAT_JPEG or 0
    const void* pSource;
    std::int32_t lSourceBytes;
    std::int32_t lSourceWidth;
    std::int32_t lSourceLength;
    std::int32_t lSourceBits;        // 8
    std::int32_t lSourceSamples;     // 3
    std::int32_t lSourcePhotometric; // 2
    std::int32_t lSourceReserved;    // 0
    std::int32_t lSourceXRes;
    std::int32_t lSourceYRes;
    std::int32_t lOutputBytes; // bytes the last read placed
    std::int32_t lOutputWidth;
    std::int32_t lOutputLength;
    std::int32_t lOutputRes;
    std::int32_t reserved[22 - sizeof(void*) / 4];
};
#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(SDKThrTransferC) == 148);
#endif
inline constexpr std::int32_t THR_TRANSFER_RECORD_WORD = 24;
inline constexpr std::int32_t THR_FORMAT_JPEG = 0x4745504A; // "JPEG"
inline constexpr std::uint32_t THR_SPEED_HIGHEST = 0x2000000;
inline constexpr std::uint32_t THR_SPEED_HIGH = 0x3000000;
inline constexpr std::int32_t THR_KIND_HIGHEST_SPEED = 5;
inline constexpr int THR_SETTINGS_WORDS = 8;

struct SDKThrOpenedC;
using ThrSetGenericProc = std::int32_t(__stdcall*)(SDKThrOpenedC* pOpened, const std::int32_t* plSettings);
using ThrWriteProc = std::int32_t(__stdcall*)(SDKThrOpenedC* pOpened, SDKThrTransferC* pTransfer);
using ThrReadProc = std::int32_t(__stdcall*)(SDKThrOpenedC* pOpened, SDKThrTransferC* pTransfer,
                                             void* pBuffer, std::int32_t cbBuffer);

// What ThrOpen fills: the handle of the open thresholder and its working entries.
struct SDKThrOpenedC {
    std::int32_t lWords[3] = {0, 1, 31};
    std::int32_t lKind = 0;
    void* hThresholder = nullptr;
    ThrSetGenericProc pfnSetGeneric = nullptr;
    ThrWriteProc pfnWrite = nullptr;
    ThrReadProc pfnRead = nullptr;
};

struct SDKThresholderC {
    using VerLenProc = std::int32_t(__stdcall*)(std::int32_t* plLength);
    using VerCopyProc = std::int32_t(__stdcall*)(char* pszBuffer, std::int32_t cchBuffer);
    using EnumProc = std::int32_t(__stdcall*)(std::int32_t* plCount);
    using PropNumProc = std::int32_t(__stdcall*)(std::int32_t lIndex, std::int32_t* plRecord);
    using PropHndlProc = std::int32_t(__stdcall*)(void* hProperty, std::int32_t* plRecord);
    using OpenProc = std::int32_t(__stdcall*)(SDKThrOpenedC* pOpened, std::uint32_t dwSpeedFlag);
    using CloseProc = std::int32_t(__stdcall*)(SDKThrOpenedC* pOpened);
    using InitProc = std::int32_t(__stdcall*)();
    using DeInitProc = std::int32_t(__stdcall*)();

    KelModule hLibrary;
    SDKThrOpenedC Opened;
    std::int32_t PropertyKinds[16] = {};
    int iPropertyKindCount = 0;
    std::int32_t lKind = 0; // the kind the library has open; 0 when none
    char szVersion[512] = {};
    VerLenProc pfnVerLen = nullptr;
    VerCopyProc pfnVerCopy = nullptr;
    EnumProc pfnEnum = nullptr;
    PropNumProc pfnPropNum = nullptr;
    PropHndlProc pfnPropHndl = nullptr;
    OpenProc pfnOpen = nullptr;
    CloseProc pfnClose = nullptr;
    InitProc pfnInit = nullptr;
    DeInitProc pfnDeInit = nullptr;
};
