// The debug log's categories: a name and the mask a log call passes.
#pragma once

#include <cstddef>
#include <cstdint>

struct LogCategory {
    const char* pszName;
    std::uint32_t dwMask;
};

inline constexpr std::size_t LOG_CATEGORY_COUNT = 16;
// Every category, "DRVR_EVNT" (all bits; the load and unload lines only) last.
extern const LogCategory g_logCategories[LOG_CATEGORY_COUNT];
extern const LogCategory& g_logUnknown;
extern const LogCategory& g_logDriverEvent;

// The category whose mask equals dwMask exactly; "UNKNOWN" for anything else (0, combinations, all bits).
const LogCategory& FindLogCategory(std::uint32_t dwMask);
