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
// Settings of the network transport; the first three may carry an address and are kept whole.
inline constexpr std::uint16_t KEL_TAG_NETWORK_SOCKET_HANDLE = 5790;
inline constexpr std::uint16_t KEL_TAG_NETWORK_YIELD_PROC = 5824;
inline constexpr std::uint16_t KEL_TAG_NETWORK_YIELD_PARAM = 5825;
inline constexpr std::uint16_t KEL_TAG_NETWORK_SOCKET_TIMEOUT = 5791;
inline constexpr std::uint16_t KEL_TAG_NETWORK_CONNECTION_INFO = 5748;
inline constexpr std::uint16_t KEL_TAG_NETWORK_DISABLE = 5834;
inline constexpr std::uint16_t KEL_TAG_SUPPORTS_CITRIX = 5923;
