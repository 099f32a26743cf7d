// Image files written through the system's imaging component (WIC): multi-page TIFF, PNG and JPEG streams
// kept as they came. A file is written under a temporary name beside its own and renamed when complete, so
// that no half-written file ever carries the final name.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct IWICImagingFactory;
struct IWICBitmapEncoder;
struct IWICStream;

namespace zent {

enum class ImageFormat { Tiff, Png, Jpeg };

// One page for an encoder: lines top-down of 1 bit (set = white), 8-bit grey or 24-bit RGB.
struct Raster {
    std::uint32_t dwWidth = 0, dwHeight = 0;
    std::uint32_t dwBits = 1; // bits per pixel: 1, 8 or 24
    std::uint32_t dwStride = 0;
    double dDpiX = 0, dDpiY = 0;
    std::vector<std::uint8_t> pixels;
};

// Thrown codes are HRESULTs of the imaging component or the file system; Error() names the step.
class ImageFile {
public:
    // bReplace false: Commit fails when the final name exists.
    ImageFile(ImageFormat format, std::wstring path, bool bReplace);
    ~ImageFile(); // without Commit the temporary file is removed
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;

    // Creates the temporary file now, so that a file that cannot be written is known before any page.
    void Prepare();
    // TIFF: a frame per call; PNG: one frame.
    void AddFrame(const Raster& raster);
    // JPEG: the stream's bytes as they are.
    void AddBytes(const std::uint8_t* pData, std::size_t cbData);
    int Frames() const { return m_iFrames; }
    // Closes the file and gives it its name.
    void Commit();

    const std::wstring& Path() const { return m_path; }
    const std::string& Error() const { return m_error; }

private:
    [[noreturn]] void Fail(const char* pszStep, long hr);
    void Open();
    void Close();

    ImageFormat m_format;
    std::wstring m_path, m_temp;
    bool m_bReplace;
    int m_iFrames = 0;
    bool m_bCommitted = false;
    bool m_bComInit = false;
    HANDLE m_hFile = INVALID_HANDLE_VALUE; // JPEG streams
    IWICImagingFactory* m_pFactory = nullptr;
    IWICStream* m_pStream = nullptr;
    IWICBitmapEncoder* m_pEncoder = nullptr;
    std::string m_error;
};

// "name-001.ext" for page 1 of "name.ext".
std::wstring NumberedPath(const std::wstring& path, int iPage);

} // namespace zent
