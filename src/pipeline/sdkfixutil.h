// Helpers the fix-up stages share.
#pragma once

#include <cstdint>

#include "pipeline/sdkmsg.h"

namespace fixup {

const SDKMsgTagLongC* LongTag(const SDKMsgC& msg);
bool IsLongTag(const SDKMsgC& msg, std::uint16_t wTag);
bool IsBatchSeparator(const SDKMsgC& msg);
// An error other than the batch separator, or the scan's end: stages drop what they hold.
bool EndsScan(const SDKMsgC& msg);
SDKMsgC* NewLong(std::uint16_t wTag, std::int32_t lValue);
// Logs why and throws -4433.
[[noreturn]] void Fail(const char* pszWhy);
// Through the default-services library: one call below 32768 bytes, else pieces of 16384.
void InvertInPlace(std::uint8_t* pBytes, std::int32_t cb);

} // namespace fixup
