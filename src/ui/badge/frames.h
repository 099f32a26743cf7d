// The four frames of the certification badge: packed device-independent bitmaps (header, palette, pixels).
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int KEL_BADGE_FRAME_COUNT = 4;
inline constexpr int KEL_BADGE_WIDTH = 130;
inline constexpr int KEL_BADGE_HEIGHT = 79;
inline constexpr std::size_t KEL_BADGE_STRIDE = 132; // rows padded to four bytes
inline constexpr std::size_t KEL_BADGE_PIXEL_BYTES = 10428;
inline constexpr std::size_t KEL_BADGE_HEADER_BYTES = 40;
inline constexpr std::size_t KEL_BADGE_PALETTE_ENTRIES = 256;
inline constexpr std::size_t KEL_BADGE_FRAME_BYTES =
    KEL_BADGE_HEADER_BYTES + KEL_BADGE_PALETTE_ENTRIES * 4 + KEL_BADGE_PIXEL_BYTES;

// Frame i (0..3), in the module's read-only data.
const std::uint8_t* KelBadgeFrame(int i);
