// ASPI for Win32 as the transport and the stand-in layer share it: the request blocks (SRBs), their codes
// and the entry points. The 32-bit layouts are the interface's; on Win64 the address fields are
// pointer-sized and the blocks grow around them.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

// Commands (SRB_Cmd).
enum AspiCommand : std::uint8_t {
    SC_HA_INQUIRY = 0,
    SC_EXEC_SCSI_CMD = 2,
    SC_ABORT_SRB = 3,
    SC_RESCAN_SCSI_BUS = 7,
    SC_GETSET_TIMEOUTS = 8,
};

// SRB_Status.
enum AspiStatus : std::uint8_t {
    // Zero, so a request block that was just cleared already reads as pending. Code that waits on
    // a block relies on this, and code that wants silence to count as failure must set another
    // status first.
    SS_PENDING = 0,
    SS_COMP = 1,
    SS_ABORTED = 2,
    SS_ERR = 4,
    SS_INVALID_CMD = 0x80,
    SS_INVALID_HA = 0x81,
    SS_NO_DEVICE = 0x82,
};

// SRB_Flags.
enum AspiFlags : std::uint8_t {
    SRB_DIR_IN = 0x08,
    SRB_DIR_OUT = 0x10, // also "set" in SC_GETSET_TIMEOUTS
    SRB_EVENT_NOTIFY = 0x40,
};

// Target status of a completed command.
enum ScsiTargetStatus : std::uint8_t {
    STATUS_GOOD = 0,
    STATUS_CHKCOND = 2,
    STATUS_BUSY = 8,
    // Decimal here; SCSI tables list the same status as 18 hexadecimal.
    STATUS_RESCONF = 24,
};

// GetASPI32SupportInfo: status in bits 8 to 15, adapter count in the low byte.
inline constexpr std::uint32_t AspiSupportStatus(std::uint32_t dwInfo) { return (dwInfo >> 8) & 0xFF; }
// An answer of 0x0103 gives status 1, which is SS_COMP, and a count of 3.
inline constexpr std::uint32_t AspiSupportCount(std::uint32_t dwInfo) { return dwInfo & 0xFF; }

// The size of CDBByte, and so the longest command that fits in a request.
inline constexpr std::size_t ASPI_CDB_BYTES = 16;
inline constexpr std::size_t ASPI_SENSE_BYTES = 32;
// An adapter that reports this as its HA_SCSI_ID is left out of the usable adapters when the
// transport loads.
inline constexpr std::uint8_t ASPI_NO_SCSI_ID = 255;

// The fields every request block here begins with, in the same order. The single send function
// takes an untyped pointer and tells the blocks apart by SRB_Cmd, so these fields must stay first
// in each of them.
struct SRB_Header {
    std::uint8_t SRB_Cmd;
    std::uint8_t SRB_Status;
    std::uint8_t SRB_HaId;
    std::uint8_t SRB_Flags;
    std::uint32_t SRB_Hdr_Rsvd;
};

struct SRB_HAInquiry {
    std::uint8_t SRB_Cmd;
    std::uint8_t SRB_Status;
    std::uint8_t SRB_HaId;
    std::uint8_t SRB_Flags;
    std::uint32_t SRB_Hdr_Rsvd;
    std::uint8_t HA_Count;
    std::uint8_t HA_SCSI_ID;
    char HA_ManagerId[16];
    // Sixteen characters with no room promised for a terminator; copy them to a larger buffer
    // before using them as a string.
    char HA_Identifier[16];
    std::uint8_t HA_Unique[16]; // [0..1] alignment mask, [8..11] largest transfer in 4 KiB pages plus 1
    std::uint16_t HA_Rsvd1;
};

// The block stays in use by the ASPI layer until SRB_Status leaves SS_PENDING, so it and the data
// buffer must live that long. On Win64 SRB_PostProc moves from offset 24 to 32 and CDBByte from 48
// to 60.
struct SRB_ExecSCSICmd {
    std::uint8_t SRB_Cmd;
    std::uint8_t SRB_Status;
    std::uint8_t SRB_HaId;
    std::uint8_t SRB_Flags;
    std::uint32_t SRB_Hdr_Rsvd;
    std::uint8_t SRB_Target;
    std::uint8_t SRB_Lun;
    std::uint16_t SRB_Rsvd1;
    std::uint32_t SRB_BufLen;
    std::uint8_t* SRB_BufPointer;
    std::uint8_t SRB_SenseLen;
    std::uint8_t SRB_CDBLen;
    std::uint8_t SRB_HaStat;
    std::uint8_t SRB_TargStat;
    void* SRB_PostProc; // the completion event with SRB_EVENT_NOTIFY
    std::uint8_t SRB_Rsvd2[20];
    std::uint8_t CDBByte[ASPI_CDB_BYTES];
    // Starts at a fixed place after the full 16 command bytes, however short the command in
    // CDBByte is.
    std::uint8_t SenseArea[ASPI_SENSE_BYTES];
};

struct SRB_Abort {
    std::uint8_t SRB_Cmd;
    std::uint8_t SRB_Status;
    std::uint8_t SRB_HaId;
    std::uint8_t SRB_Flags;
    std::uint32_t SRB_Hdr_Rsvd;
    // The address of the pending block itself; the outcome shows in that block's status.
    void* SRB_ToAbort;
};

// Also serves as the block of a bus rescan, with SC_RESCAN_SCSI_BUS as its command.
struct SRB_BusDeviceReset {
    std::uint8_t SRB_Cmd;
    std::uint8_t SRB_Status;
    std::uint8_t SRB_HaId;
    std::uint8_t SRB_Flags;
    std::uint32_t SRB_Hdr_Rsvd;
    std::uint8_t SRB_Target;
    std::uint8_t SRB_Lun;
    std::uint8_t SRB_Rsvd1[12];
    std::uint8_t SRB_HaStat;
    std::uint8_t SRB_TargStat;
    void* SRB_PostProc;
    std::uint8_t SRB_Rsvd2[36];
};

struct SRB_GetSetTimeouts {
    std::uint8_t SRB_Cmd;
    std::uint8_t SRB_Status;
    std::uint8_t SRB_HaId;
    std::uint8_t SRB_Flags;
    std::uint32_t SRB_Hdr_Rsvd;
    std::uint8_t SRB_Target;
    std::uint8_t SRB_Lun;
    // The compiler leaves two bytes of padding before this field, which puts it at offset 12.
    std::uint32_t SRB_Timeout; // seconds
};

struct ASPI32BUFF {
    std::uint8_t* AB_BufPointer;
    std::uint32_t AB_BufLen;
    std::uint32_t AB_ZeroFill;
    std::uint32_t AB_Reserved;
};

#if defined(_WIN32) && !defined(_WIN64)
// These checks stop the build when a changed field or packing option would shift what the library
// reads and writes by offset.
static_assert(sizeof(SRB_Header) == 8);
static_assert(offsetof(SRB_HAInquiry, HA_SCSI_ID) == 9 && offsetof(SRB_HAInquiry, HA_Identifier) == 26 &&
              offsetof(SRB_HAInquiry, HA_Unique) == 42 && sizeof(SRB_HAInquiry) == 60);
static_assert(offsetof(SRB_ExecSCSICmd, SRB_Target) == 8 && offsetof(SRB_ExecSCSICmd, SRB_BufLen) == 12 &&
              offsetof(SRB_ExecSCSICmd, SRB_BufPointer) == 16 &&
              offsetof(SRB_ExecSCSICmd, SRB_SenseLen) == 20 &&
              offsetof(SRB_ExecSCSICmd, SRB_TargStat) == 23 &&
              offsetof(SRB_ExecSCSICmd, SRB_PostProc) == 24 && offsetof(SRB_ExecSCSICmd, CDBByte) == 48 &&
              offsetof(SRB_ExecSCSICmd, SenseArea) == 64 && sizeof(SRB_ExecSCSICmd) == 96);
static_assert(offsetof(SRB_Abort, SRB_ToAbort) == 8 && sizeof(SRB_Abort) == 12);
static_assert(offsetof(SRB_BusDeviceReset, SRB_HaStat) == 22 &&
              offsetof(SRB_BusDeviceReset, SRB_PostProc) == 24 && sizeof(SRB_BusDeviceReset) == 64);
static_assert(offsetof(SRB_GetSetTimeouts, SRB_Timeout) == 12 && sizeof(SRB_GetSetTimeouts) == 16);
static_assert(sizeof(ASPI32BUFF) == 16);
#else
static_assert(offsetof(SRB_ExecSCSICmd, SRB_BufPointer) == 16 &&
              offsetof(SRB_ExecSCSICmd, SRB_PostProc) == 32);
// The inquiry block holds no addresses, so its size is the same on both platforms.
static_assert(sizeof(SRB_HAInquiry) == 60);
#endif

// The entry points, all cdecl and exported undecorated.
using PfnSendASPI32Command = DWORD(__cdecl*)(void* pSrb);
using PfnGetASPI32SupportInfo = DWORD(__cdecl*)();
using PfnGetASPI32Buffer = BOOL(__cdecl*)(ASPI32BUFF* pBuffer);
using PfnFreeASPI32Buffer = BOOL(__cdecl*)(ASPI32BUFF* pBuffer);

inline constexpr const wchar_t* ASPI_LIBRARY = L"wnaspi32.dll";
inline constexpr const char* ASPI_SEND_COMMAND = "SendASPI32Command";
inline constexpr const char* ASPI_SUPPORT_INFO = "GetASPI32SupportInfo";
// The buffer functions are optional: the transport loads without them, but refuses a library that
// lacks either of the two names above.
inline constexpr const char* ASPI_GET_BUFFER = "GetASPI32Buffer";
inline constexpr const char* ASPI_FREE_BUFFER = "FreeASPI32Buffer";
