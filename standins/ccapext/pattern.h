// The virtual scanner's page pattern: every sample follows from the sheet, the face and the position, so
// that the stand-in renders it and a test checks each byte a host receives against it.
#pragma once

#include <cstdint>

namespace vscan {

inline int Triangle(long long t) {
    const int m = static_cast<int>(((t % 512) + 512) % 512);
    return m < 256 ? m : 511 - m;
}

// Sample c (0 red, 1 green, 2 blue; grey 0) of pixel (x, y) of face k (0 front, 1 back, 2 and 3 their second
// window) of sheet serial s (flatbed 0); blank faces are white.
inline int PatternSample(long long x, long long y, int iSerial, int k, int c, bool bBlank = false) {
    return bBlank ? 255 : Triangle(x + 2 * y + 37LL * iSerial + 101LL * k + 85LL * c);
}

// Bytes of a 1-bit line as the engine gives it: padded to 32 bits.
inline std::uint32_t OneBitStride(long long w) { return static_cast<std::uint32_t>((w + 31) / 32 * 4); }

// One 1-bit line as the engine gives it (1 white, where the sample is at least 128; padding 0) into
// OneBitStride(w) bytes.
inline void PatternOneBitLine(std::uint8_t* pLine, long long w, long long y, int iSerial, int k,
                              bool bBlank = false) {
    const std::uint32_t cb = OneBitStride(w);
    for (std::uint32_t i = 0; i < cb; ++i)
        pLine[i] = 0;
    for (long long x = 0; x < w; ++x)
        if (PatternSample(x, y, iSerial, k, 0, bBlank) >= 128)
            pLine[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
}

} // namespace vscan
