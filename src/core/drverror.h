// The texts of the driver's error codes, for the log and the error box.
#pragma once

#include <cstdint>

class SDKDriverBaseC;

// Writes the text of an error code (and the detail text of its error id) into pszBuffer, which must hold
// at least KEL_FORMAT_ERROR_BUFFER characters; returns the error number, 0 for a code >= 0.
inline constexpr int KEL_FORMAT_ERROR_BUFFER = 132 + 256 + 16;
std::int16_t FormatDriverError(SDKDriverBaseC* pDriver, std::int32_t iCode, char* pszBuffer, int bNoDetail);
std::int16_t ShowScannerError(SDKDriverBaseC* pDriver, std::int32_t iCode);
