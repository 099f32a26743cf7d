// Numbers of the scan besides its tags (api/tagnumbers.h): hook flags, feeder bits.
#pragma once

#include <cstdint>

#include "api/tagnumbers.h"

namespace scanconst {
// Scan flags passed to every hook.
inline constexpr std::uint32_t kFlagStackQuery = 0x1000;
inline constexpr std::uint32_t kFlagPageRequest = 0x2000;

// Feeder word bits.
inline constexpr std::int32_t kFeederPresent = 0x1;
inline constexpr std::int32_t kFlatbedPresent = 0x2;
inline constexpr std::int32_t kFeederSensesPaper = 0x10000;
inline constexpr std::int32_t kFeederTryFirst = 0x40000;
inline constexpr std::int32_t kFeederStopAllowed = 1 << 27;

inline constexpr std::uint32_t kDefaultNoPageHoldOffMs = 250;
inline constexpr std::int32_t kMaxHostDataCall = 0xFFFF;
} // namespace scanconst
