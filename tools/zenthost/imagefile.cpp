/*
 * Writes page images or a ready JPEG stream to a temporary file and renames it once complete. Open
 * runs on first use and takes one of two ways: a plain file handle for JPEG, or a WIC stream and
 * encoder for TIFF and PNG. AddFrame and AddBytes each serve one of these ways and refuse the
 * other, and both count towards the page that Commit demands. Errors leave through Fail as a
 * thrown HRESULT, after which the destructor removes the temporary file.
 */
#include "imagefile.h"

#include <objbase.h>
#include <wincodec.h>

#include <cstdio>
#include <utility>

#include "words.h"

namespace zent {

namespace {

template <class T> void Release(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

const GUID& ContainerOf(ImageFormat format) {
    return format == ImageFormat::Tiff ? GUID_ContainerFormatTiff : GUID_ContainerFormatPng;
}

} // namespace

ImageFile::ImageFile(ImageFormat format, std::wstring path, bool bReplace)
    : m_format(format), m_path(std::move(path)), m_bReplace(bReplace) {
    // The process id keeps two processes that write the same target from sharing a temporary file.
    m_temp = m_path + L"." + std::to_wstring(GetCurrentProcessId()) + L".part";
}

ImageFile::~ImageFile() {
    // The interfaces have to be released before CoUninitialize, and the file closed before it can
    // be deleted.
    Close();
    if (!m_bCommitted) DeleteFileW(m_temp.c_str());
    if (m_bComInit) CoUninitialize();
}

// The text is stored before the throw, so that whoever catches the number can still ask Error()
// for the step.
void ImageFile::Fail(const char* pszStep, long hr) {
    m_error = Utf8(m_path) + ": " + pszStep + " failed: " + SystemText(hr);
    throw static_cast<int>(hr);
}

void ImageFile::Open() {
    if (m_bCommitted) Fail("writing after the file was closed", E_UNEXPECTED);
    if (m_format == ImageFormat::Jpeg) {
        if (m_hFile != INVALID_HANDLE_VALUE) return;
        m_hFile = CreateFileW(m_temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
        if (m_hFile == INVALID_HANDLE_VALUE) Fail("creating the file", HRESULT_FROM_WIN32(GetLastError()));
        return;
    }
    if (m_pEncoder) return;
    // The thread may already have COM in another model; the factory works in either.
    const HRESULT hrInit = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // S_FALSE, for COM already running in this model, is a success too and needs its
    // CoUninitialize. A thread in another model gives a failure code, which must not be balanced.
    m_bComInit = SUCCEEDED(hrInit);
    HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IWICImagingFactory, reinterpret_cast<void**>(&m_pFactory));
    if (FAILED(hr)) Fail("creating the imaging factory", hr);
    hr = m_pFactory->CreateStream(&m_pStream);
    if (SUCCEEDED(hr)) hr = m_pStream->InitializeFromFilename(m_temp.c_str(), GENERIC_WRITE);
    if (FAILED(hr)) Fail("creating the file", hr);
    hr = m_pFactory->CreateEncoder(ContainerOf(m_format), nullptr, &m_pEncoder);
    if (SUCCEEDED(hr)) hr = m_pEncoder->Initialize(m_pStream, WICBitmapEncoderNoCache);
    if (FAILED(hr)) Fail("starting the encoder", hr);
}

void ImageFile::Prepare() { Open(); }

void ImageFile::Close() {
    Release(m_pEncoder);
    Release(m_pStream);
    Release(m_pFactory);
    if (m_hFile != INVALID_HANDLE_VALUE) CloseHandle(m_hFile);
    m_hFile = INVALID_HANDLE_VALUE;
}

void ImageFile::AddFrame(const Raster& raster) {
    if (m_format == ImageFormat::Jpeg) Fail("a JPEG file takes the stream itself", E_INVALIDARG);
    if (m_format == ImageFormat::Png && m_iFrames > 0) Fail("a second page in a PNG file", E_INVALIDARG);
    // Bytes a line needs, rounded up: 10 pixels of 1 bit give (10 + 7) / 8 = 2, of 24 bits 30. The
    // 64-bit product cannot wrap for a large width.
    const std::uint64_t cbLine = (static_cast<std::uint64_t>(raster.dwWidth) * raster.dwBits + 7) / 8;
    // The pixels must hold the full stride for every line. The upper bound on the total lets the
    // 32-bit product passed to WritePixels below stay exact.
    if (raster.dwWidth == 0 || raster.dwHeight == 0 ||
        (raster.dwBits != 1 && raster.dwBits != 8 && raster.dwBits != 24) || raster.dwStride < cbLine ||
        static_cast<std::uint64_t>(raster.dwStride) * raster.dwHeight > raster.pixels.size() ||
        static_cast<std::uint64_t>(raster.dwStride) * raster.dwHeight > 0x7FFFFFFF)
        Fail("a page of this size or depth", E_INVALIDARG);
    Open();

    // The encoder takes blue, green, red.
    const std::uint8_t* pPixels = raster.pixels.data();
    std::vector<std::uint8_t> bgr;
    if (raster.dwBits == 24) {
        // The caller's raster is const, so the swap works on a copy. Padding is copied along,
        // which leaves the stride valid for both buffers.
        bgr.assign(raster.pixels.begin(),
                   raster.pixels.begin() + static_cast<std::ptrdiff_t>(raster.dwStride) * raster.dwHeight);
        for (std::uint32_t y = 0; y < raster.dwHeight; ++y) {
            std::uint8_t* p = bgr.data() + static_cast<std::size_t>(y) * raster.dwStride;
            for (std::uint32_t x = 0; x < raster.dwWidth; ++x)
                std::swap(p[3 * x], p[3 * x + 2]);
        }
        pPixels = bgr.data();
    }

    IWICBitmapFrameEncode* pFrame = nullptr;
    IPropertyBag2* pOptions = nullptr;
    HRESULT hr = m_pEncoder->CreateNewFrame(&pFrame, &pOptions);
    // Options count only if written before the frame's Initialize, which takes the bag.
    if (SUCCEEDED(hr) && m_format == ImageFormat::Tiff && pOptions) {
        // Uncompressed on every system; an encoder that knows no such option writes uncompressed anyway.
        PROPBAG2 option{};
        option.pstrName = const_cast<LPOLESTR>(L"TiffCompressionMethod");
        VARIANT value;
        VariantInit(&value);
        value.vt = VT_UI1;
        value.bVal = WICTiffCompressionNone;
        pOptions->Write(1, &option, &value);
    }
    if (SUCCEEDED(hr)) hr = pFrame->Initialize(pOptions);
    if (SUCCEEDED(hr)) hr = pFrame->SetSize(raster.dwWidth, raster.dwHeight);
    // An unknown resolution falls back to 96 dpi, and a missing vertical one to the horizontal:
    // 200 and 0 become 200 by 200.
    if (SUCCEEDED(hr))
        hr =
            pFrame->SetResolution(raster.dDpiX > 0 ? raster.dDpiX : 96.0,
                                  raster.dDpiY > 0 ? raster.dDpiY : (raster.dDpiX > 0 ? raster.dDpiX : 96.0));
    const GUID wanted = raster.dwBits == 1   ? GUID_WICPixelFormatBlackWhite
                        : raster.dwBits == 8 ? GUID_WICPixelFormat8bppGray
                                             : GUID_WICPixelFormat24bppBGR;
    // SetPixelFormat overwrites its argument with the format the encoder will really use. Any
    // other than the wanted one would misread the pixels, so it is turned into an error.
    WICPixelFormatGUID format = wanted;
    if (SUCCEEDED(hr)) hr = pFrame->SetPixelFormat(&format);
    if (SUCCEEDED(hr) && !IsEqualGUID(format, wanted)) hr = WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    if (SUCCEEDED(hr))
        hr = pFrame->WritePixels(raster.dwHeight, raster.dwStride, raster.dwStride * raster.dwHeight,
                                 const_cast<BYTE*>(pPixels));
    if (SUCCEEDED(hr)) hr = pFrame->Commit();
    // Released before the check, because Fail throws and would otherwise leak both.
    Release(pFrame);
    Release(pOptions);
    if (FAILED(hr)) Fail("writing a page", hr);
    ++m_iFrames;
}

void ImageFile::AddBytes(const std::uint8_t* pData, std::size_t cbData) {
    if (m_format != ImageFormat::Jpeg) Fail("raw bytes in an encoded file", E_INVALIDARG);
    Open();
    while (cbData > 0) {
        // WriteFile takes a 32-bit count, so large data goes in parts of at most 1 GiB: 2.5 GiB is
        // written as 1, 1 and 0.5.
        const DWORD cbPart = cbData > 0x40000000 ? 0x40000000 : static_cast<DWORD>(cbData);
        DWORD cbWritten = 0;
        if (!WriteFile(m_hFile, pData, cbPart, &cbWritten, nullptr) || cbWritten != cbPart)
            Fail("writing", HRESULT_FROM_WIN32(GetLastError()));
        pData += cbPart;
        cbData -= cbPart;
    }
    // Set, not incremented: however many calls deliver it, the stream is one page.
    m_iFrames = 1;
}

// The order matters: finish the encoder, flush a JPEG's handle, close everything, then rename. The
// rename needs the file closed, as the JPEG handle was opened without sharing.
void ImageFile::Commit() {
    if (m_iFrames == 0) Fail("closing a file without a page", E_UNEXPECTED);
    if (m_pEncoder) {
        const HRESULT hr = m_pEncoder->Commit();
        if (FAILED(hr)) Fail("closing the file", hr);
    }
    if (m_hFile != INVALID_HANDLE_VALUE && !FlushFileBuffers(m_hFile))
        Fail("closing the file", HRESULT_FROM_WIN32(GetLastError()));
    Close();
    // Without the replace flag an existing file of the final name makes the move fail and stays
    // untouched.
    if (!MoveFileExW(m_temp.c_str(), m_path.c_str(), m_bReplace ? MOVEFILE_REPLACE_EXISTING : 0)) {
        const DWORD dwError = GetLastError();
        Fail(dwError == ERROR_ALREADY_EXISTS || dwError == ERROR_FILE_EXISTS
                 ? "giving it its name (a file of that name exists)"
                 : "giving it its name",
             HRESULT_FROM_WIN32(dwError));
    }
    // Set only after the rename, so that a failure at an earlier step still leaves the temporary
    // file to the destructor.
    m_bCommitted = true;
}

std::wstring NumberedPath(const std::wstring& path, int iPage) {
    const std::size_t slash = path.find_last_of(L"\\/");
    const std::size_t dot = path.find_last_of(L'.');
    // A dot counts as the extension's start only after the last separator: "a.b\scan" has none and
    // becomes "a.b\scan-001".
    const std::size_t at =
        dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash) ? dot : path.size();
    wchar_t szNumber[16];
    // Three digits are the minimum, not a limit: page 12 gives "-012", page 1000 gives "-1000".
    std::swprintf(szNumber, 16, L"-%03d", iPage);
    return path.substr(0, at) + szNumber + path.substr(at);
}

} // namespace zent
