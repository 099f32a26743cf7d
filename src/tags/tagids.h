// The toolkit's tag numbers that the code itself names; the catalogue's test checks them against its rows.
#pragma once

#include <cstdint>

inline constexpr std::uint16_t KEL_TAG_WINDOW = 1690;
inline constexpr std::uint16_t KEL_TAG_USE_OLD_AFFECTS = 5374;
inline constexpr std::uint16_t KEL_TAG_CONFIG_1 = 1537;
// The image-description settings of the affect rows.
inline constexpr std::uint16_t KEL_TAG_BITS_PER_SAMPLE = 258;
inline constexpr std::uint16_t KEL_TAG_COMPRESSION = 259;
inline constexpr std::uint16_t KEL_TAG_PHOTOMETRIC = 262;
inline constexpr std::uint16_t KEL_TAG_SAMPLES_PER_PIXEL = 277;
