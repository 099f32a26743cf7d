// JPEG encoding and image decoding through the system's imaging component (WIC).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelcodec {

// 8-bit samples, rows top-down without padding: 1 sample per pixel (grey) or 3 (red, green, blue).
struct Bitmap {
    std::uint32_t dwWidth = 0;
    std::uint32_t dwHeight = 0;
    std::uint32_t dwSamples = 0;
    double dDpiX = 0;
    double dDpiY = 0;
    std::vector<std::uint8_t> pixels;
};

// Encodes with the JPEG encoder's defaults and the given density. Returns an HRESULT (S_OK on success).
long EncodeJpeg(const std::uint8_t* pPixels, std::uint32_t dwWidth, std::uint32_t dwHeight,
                std::uint32_t dwSamples, std::uint32_t dwStride, double dDpi, std::vector<std::uint8_t>& out);

// Decodes the first frame of any format WIC reads into grey (8-bit sources) or RGB. Returns an HRESULT.
long DecodeImage(const void* pData, std::size_t cbData, Bitmap& out);

} // namespace kelcodec
