// What the scan-area preview needs of the driver beyond the dialogs' host: the paint callback that shows
// the preview page, the page size, and the state the driver keeps for the preview while its dialog runs.
#pragma once

#include <windows.h>

#include <cstdint>

#include "api/kelapi.h"
#include "tags/sdktype.h"

// The driver's paint callback, called as (command, data, user data).
using KelPreviewPaintProc = std::int32_t(KEL_CALLBACK*)(std::int32_t iCommand, KelWord pData,
                                                        KelWord pUserData);

// Paint callback commands; the high half of 3 and 4 carries a tag number or a view key.
enum KelPaintCommand : std::int32_t {
    KEL_PAINT_NEW = 1,
    KEL_PAINT_FREE = 2,
    KEL_PAINT_READ_TAG = 3,
    KEL_PAINT_SET_VIEW = 4,
    KEL_PAINT_DRAW = 5,
    KEL_PAINT_PICK = 6,
};
inline constexpr std::int32_t KelPaintCommandWith(std::uint32_t wHigh, KelPaintCommand c) {
    return static_cast<std::int32_t>((wHigh << 16) | static_cast<std::uint32_t>(c));
}

// View keys of the image-page library's display view.
enum KelViewKey : std::uint32_t {
    KEL_VIEW_SCALE = 4096,
    KEL_VIEW_ORIGIN_X = 286,
    KEL_VIEW_ORIGIN_Y = 287,
    KEL_VIEW_4098 = 4098,
    KEL_VIEW_4099 = 4099,
};

// The data of command 5: size 40, the device context, the client rectangle and the clip box.
#pragma pack(push, 4)
struct KelPaintData {
    std::uint32_t dwSize;
    std::uint32_t dwDc; // 32-bit handle
    std::int32_t client[4];
    std::int32_t clip[4];
};
// The data of command 6: size 16, the page point, the colour out.
struct KelPickData {
    std::uint32_t dwSize;
    std::int32_t x, y;
    std::uint32_t dwColor;
};
#pragma pack(pop)
static_assert(sizeof(KelPaintData) == 40);
static_assert(sizeof(KelPickData) == 16);

// The grey over everything outside the current zone.
struct KelHazeSettings {
    std::uint8_t bOn = 1;
    std::uint8_t bInner = 1;
    std::int32_t lOuterAlpha = 128;
    std::int32_t lInnerBase = 144;
    std::int32_t lInnerStep = 16;
};

// No colour dropper is active.
inline constexpr std::int32_t KEL_DROPPER_IDLE = 654321;

class KelPreviewHostI {
public:
    // Null when the host set none.
    virtual KelPreviewPaintProc PaintCallback() = 0;
    virtual KelWord PaintUserData() = 0;
    // A negative answer to command 1 drops the callback.
    virtual void ClearPaintCallback() = 0;
    // Set by the preview code to have the image and rulers refreshed at the next look.
    virtual bool ForceRefresh() = 0;
    virtual void SetForceRefresh(bool bOn) = 0;
    // The selected page's size in inches, turned for the orientation; throws a negative code.
    virtual void PageSizeInch(SDKRatC* pWidth, SDKRatC* pLength) = 0;
    // The user data a colour pick hands the paint callback: 0, or a negative code.
    virtual std::int32_t PickContext(KelWord* pContext) = 0;
    virtual std::int32_t DropperMarker() = 0;
    virtual void SetDropperMarker(std::int32_t lMarker) = 0;
    virtual const KelHazeSettings& Haze() = 0;

protected:
    ~KelPreviewHostI() = default;
};
