// Module-level state and the error-text operations that the whole driver uses.
#pragma once

#include <windows.h>

#include <cstdint>

class SDKDriverBaseC;

HINSTANCE GetKelModuleInstance();
void SetKelModuleInstance(HINSTANCE hInstance);

// Old-style new-handler: takes the requested size, returns 0 so the allocation fails as out of memory.
int __cdecl OutOfMemoryHandler(std::size_t cbSize);
void InstallOutOfMemoryHandler();

SDKDriverBaseC* CreateDriverObject();

// Writes the text of an error code (and the detail text of its error id) into pszBuffer, which must hold
// at least KEL_FORMAT_ERROR_BUFFER characters; returns the error number, 0 for a code >= 0.
inline constexpr int KEL_FORMAT_ERROR_BUFFER = 132 + 256 + 16;
std::int16_t FormatDriverError(SDKDriverBaseC* pDriver, std::int32_t iCode, char* pszBuffer, int bNoDetail);
std::int16_t ShowScannerError(SDKDriverBaseC* pDriver, std::int32_t iCode);
const char* GetToolkitVersion();
