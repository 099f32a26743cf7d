// The driver's debug log. Every part of the driver reports through these calls; the log opens itself on
// its first call and never reports an error to its caller.
#pragma once

#include <cstddef>
#include <cstdint>

// Category masks; a mask that matches no single category logs under LOG_UNKNOWN.
enum LogMask : std::uint32_t {
    LOG_UNKNOWN = 1,
    LOG_IO_CMD = 2,
    LOG_IO_DATA = 4,
    LOG_ZENT_MSG = 8,
    LOG_SCAN_APP = 16,
    LOG_SCAN_THRD = 32,
    LOG_FILT_THRD = 64,
    LOG_TWAIN_API = 128,
    LOG_TWAIN = 256,
    LOG_NETWORK = 512,
    LOG_POST_THRD = 1024,
    LOG_XML_STRM = 2048,
    LOG_PROFILE = 4096,
    LOG_IOCMD_64 = 8192,
    LOG_IODATA_64 = 16384,
    LOG_DRVR_EVNT = 0xFFFFFFFFu,
};

void LogPrintf(std::uint32_t dwMask, const char* pszFormat, ...) __attribute__((format(ms_printf, 2, 3)));
void LogPrintfDefault(const char* pszFormat, ...) __attribute__((format(ms_printf, 1, 2)));
void LogHexDumpById(std::uint32_t dwMask, const char* pszDescription, const void* pData, std::size_t cbData);
