/*
 * Holds the table of log categories and finds the entry for a mask by linear search, falling back
 * to the first entry.
 */
#include "base/sdkdefv.h"

#include "base/sdkprint.h"

// Order matters: the references below bind the first and last entries, and an entry's position
// here is also its index in a writer's enabled flags.
const LogCategory g_logCategories[LOG_CATEGORY_COUNT] = {
    {"UNKNOWN", LOG_UNKNOWN},     {"IO_CMD", LOG_IO_CMD},       {"IO_DATA", LOG_IO_DATA},
    {"ZENT_MSG", LOG_ZENT_MSG},   {"SCAN_APP", LOG_SCAN_APP},   {"SCAN_THRD", LOG_SCAN_THRD},
    {"FILT_THRD", LOG_FILT_THRD}, {"TWAIN_API", LOG_TWAIN_API}, {"TWAIN", LOG_TWAIN},
    {"NETWORK", LOG_NETWORK},     {"POST_THRD", LOG_POST_THRD}, {"XML_STRM", LOG_XML_STRM},
    {"PROFILE", LOG_PROFILE},     {"IOCMD_64", LOG_IOCMD_64},   {"IODATA_64", LOG_IODATA_64},
    {"DRVR_EVNT", LOG_DRVR_EVNT},
};
const LogCategory& g_logUnknown = g_logCategories[0];
const LogCategory& g_logDriverEvent = g_logCategories[LOG_CATEGORY_COUNT - 1];

const LogCategory& FindLogCategory(std::uint32_t dwMask) {
    // "DRVR_EVNT" is not looked up by mask: a call with all bits set is an ordinary unknown line.
    for (std::size_t i = 0; i + 1 < LOG_CATEGORY_COUNT; ++i)
        if (g_logCategories[i].dwMask == dwMask) return g_logCategories[i];
    return g_logUnknown;
}
