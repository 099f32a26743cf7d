// Placeholder until the debug log lands: lines go nowhere.
#include "core/sdkprint.h"

void LogPrintf(std::uint32_t, const char*, ...) {}
void LogPrintfDefault(const char*, ...) {}
void LogHexDumpById(std::uint32_t, const char*, const void*, std::size_t) {}
