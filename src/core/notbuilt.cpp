// Driver operations whose areas are not built yet: each logs that it is not available and answers -4501
// (unsupported). An area that lands removes its operations here.
#include "core/sdkdrvbase.h"
#include "base/sdkprint.h"

#define KEL_NOT_BUILT(name)                                                                                    \
    do {                                                                                                       \
        LogPrintfDefault("%s: not available in this build\n", name);                                         \
        throw static_cast<int>(KEL_ERR_BADPARAM);                                                              \
    } while (0)

// ---- dialogs and panels ----

// ---- gamma, dither, counters, endorser ----
std::int32_t SDKDriverBaseC::EndorserPrintString(KelWord) { KEL_NOT_BUILT("EndorserPrintString"); }

// ---- capabilities and geometry ----
std::int32_t SDKDriverBaseC::ModelEngineOperation(KelWord, KelWord) { KEL_NOT_BUILT("ModelEngineOperation"); }
