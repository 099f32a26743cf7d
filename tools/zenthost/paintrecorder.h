// A paint callback of the host's own for the preview: it records every command and paints the client in a
// chosen colour, answering a page of the size and resolution it is given.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "api/kelapi.h"

namespace zent {

struct PaintRecord {
    // The page it answers for.
    std::int32_t lWidth = 2550, lLength = 3300;
    std::uint32_t dwResolution = 0x0001012C; // 300/1 packed, denominator high
    COLORREF colour = RGB(255, 255, 255);
    // Every command with its value (the data word of a view key, the first word of a paint record).
    struct Call {
        std::int32_t iCommand;
        std::int64_t llValue;
    };
    std::vector<Call> calls;
};

PaintRecord& PaintRecorder();
std::int32_t KEL_CALLBACK RecordingPaintCallback(std::int32_t iCommand, KelWord pData, KelWord pUserData);

} // namespace zent
