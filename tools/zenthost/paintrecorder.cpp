/*
 * Answers a paint callback from one shared record, which a test fills in beforehand and reads
 * afterwards. Command 3 returns page values, 4 notes its data word, and 5 fills the client
 * rectangle with the record's colour.
 */
#include "paintrecorder.h"

namespace zent {

PaintRecord& PaintRecorder() {
    static PaintRecord s_Record;
    return s_Record;
}

std::int32_t KEL_CALLBACK RecordingPaintCallback(std::int32_t iCommand, KelWord pData, KelWord) {
    PaintRecord& r = PaintRecorder();
    // The command sits in the low half and the tag in the high half.
    const std::uint32_t wCommand = static_cast<std::uint32_t>(iCommand) & 0xFFFF;
    const std::uint32_t wTag = static_cast<std::uint32_t>(iCommand) >> 16;
    std::int64_t llValue = 0;
    switch (wCommand) {
    case 3: {
        auto* pOut = reinterpret_cast<std::int32_t*>(pData);
        if (!pOut) break;
        if (wTag == 256) pOut[0] = r.lWidth;
        if (wTag == 257) pOut[0] = r.lLength;
        if (wTag == 282 || wTag == 283) {
            // The default 0x0001012C gives 300 and 1, a numerator and denominator.
            pOut[0] = static_cast<std::int32_t>(r.dwResolution & 0xFFFF);
            pOut[1] = static_cast<std::int32_t>(r.dwResolution >> 16);
        }
        break;
    }
    case 4:
        llValue = static_cast<std::int64_t>(pData);
        break;
    case 5: {
        const auto* pPaint = reinterpret_cast<const std::uint32_t*>(pData);
        if (!pPaint) break;
        llValue = pPaint[0];
        HDC hdc = reinterpret_cast<HDC>(static_cast<std::uintptr_t>(pPaint[1]));
        const auto* pClient = reinterpret_cast<const std::int32_t*>(pPaint + 2);
        RECT rc{pClient[0], pClient[1], pClient[2], pClient[3]};
        HBRUSH hBrush = CreateSolidBrush(r.colour);
        FillRect(hdc, &rc, hBrush);
        DeleteObject(hBrush);
        break;
    }
    default:
        break;
    }
    // Unknown commands and null data are logged too, with value 0.
    r.calls.push_back({iCommand, llValue});
    return 0;
}

} // namespace zent
