/*
 * Turns raw grey or RGB pixels into a JPEG held in memory, and turns encoded image bytes back into
 * such pixels, both through the Windows Imaging Component. The two exported functions wrap Encode
 * and Decode, which return HRESULTs, and turn a failed allocation into E_OUTOFMEMORY. Each call
 * opens COM and builds its own factory, so no state is shared between calls. Callers see colour as
 * red, green, blue; the swap to and from the component's blue, green, red happens here.
 */
#include "imaging/codec/jpegcodec.h"

#include <windows.h>
#include <objbase.h>
#include <wincodec.h>

#include <new>
#include <utility>

namespace kelcodec {
namespace {

// Owns one COM reference and releases it at scope end, which lets the codec functions return early
// at any failure. Copying is deleted because two owners would release the same reference twice.
template <class T> class ComRef {
public:
    ComRef() = default;
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ~ComRef() {
        if (m_p) m_p->Release();
    }
    // Gives the out-parameter slot for a creating call. It doesn't release a pointer already held,
    // so use it on an empty ComRef only.
    T** operator&() { return &m_p; }
    T* operator->() const { return m_p; }
    T* get() const { return m_p; }

private:
    T* m_p = nullptr;
};

// COM for the calling thread, left as it was found.
class ComScope {
public:
    ComScope() : m_hr(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~ComScope() {
        // S_FALSE, meaning COM was already initialised on this thread, also counts as success and
        // needs its matching CoUninitialize. A failure such as RPC_E_CHANGED_MODE must not be
        // balanced, or the thread would lose an initialisation that belongs to someone else.
        if (SUCCEEDED(m_hr)) CoUninitialize();
    }

private:
    HRESULT m_hr;
};

HRESULT MakeFactory(IWICImagingFactory** ppFactory) {
    return CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                            reinterpret_cast<void**>(ppFactory));
}

// The encoder takes blue, green, red.
std::vector<std::uint8_t> ToBgr(const std::uint8_t* pPixels, std::uint32_t dwWidth, std::uint32_t dwHeight,
                                std::uint32_t dwStride) {
    // The result is packed without row padding: for width 5 and stride 16, source rows start at 0,
    // 16, 32 and result rows at 0, 15, 30.
    std::vector<std::uint8_t> bgr(static_cast<std::size_t>(dwWidth) * 3 * dwHeight);
    for (std::uint32_t y = 0; y < dwHeight; ++y) {
        const std::uint8_t* pSrc = pPixels + static_cast<std::size_t>(y) * dwStride;
        std::uint8_t* pDst = bgr.data() + static_cast<std::size_t>(y) * dwWidth * 3;
        for (std::uint32_t x = 0; x < dwWidth; ++x) {
            pDst[3 * x] = pSrc[3 * x + 2];
            pDst[3 * x + 1] = pSrc[3 * x + 1];
            pDst[3 * x + 2] = pSrc[3 * x];
        }
    }
    return bgr;
}

HRESULT Encode(const std::uint8_t* pPixels, std::uint32_t dwWidth, std::uint32_t dwHeight,
               std::uint32_t dwSamples, std::uint32_t dwStride, double dDpi, std::vector<std::uint8_t>& out) {
    if (!pPixels || dwWidth == 0 || dwHeight == 0 || (dwSamples != 1 && dwSamples != 3) ||
        dwStride < dwWidth * dwSamples)
        return E_INVALIDARG;
    // Declared before every ComRef so that it is destroyed last; the interfaces must be released
    // before COM is closed.
    ComScope com;
    ComRef<IWICImagingFactory> factory;
    HRESULT hr = MakeFactory(&factory);
    if (FAILED(hr)) return hr;
    ComRef<IStream> stream;
    // TRUE ties the memory block to the stream, which frees it on its last release, so the bytes
    // are copied out before returning.
    hr = CreateStreamOnHGlobal(nullptr, TRUE, &stream);
    if (FAILED(hr)) return hr;
    ComRef<IWICBitmapEncoder> encoder;
    hr = factory->CreateEncoder(GUID_ContainerFormatJpeg, nullptr, &encoder);
    if (SUCCEEDED(hr)) hr = encoder->Initialize(stream.get(), WICBitmapEncoderNoCache);
    ComRef<IWICBitmapFrameEncode> frame;
    ComRef<IPropertyBag2> options;
    if (SUCCEEDED(hr)) hr = encoder->CreateNewFrame(&frame, &options);
    // The options go in unchanged, so the encoder's default quality applies.
    if (SUCCEEDED(hr)) hr = frame->Initialize(options.get());
    if (SUCCEEDED(hr)) hr = frame->SetSize(dwWidth, dwHeight);
    if (SUCCEEDED(hr)) hr = frame->SetResolution(dDpi, dDpi);
    // SetPixelFormat writes back the format the encoder will really use, hence a variable and the
    // comparison after it. Without that check, pixels could be written in a layout the frame
    // doesn't expect.
    WICPixelFormatGUID format = dwSamples == 1 ? GUID_WICPixelFormat8bppGray : GUID_WICPixelFormat24bppBGR;
    if (SUCCEEDED(hr)) hr = frame->SetPixelFormat(&format);
    const bool bGrey = dwSamples == 1;
    if (SUCCEEDED(hr) &&
        !IsEqualGUID(format, bGrey ? GUID_WICPixelFormat8bppGray : GUID_WICPixelFormat24bppBGR))
        hr = WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    if (SUCCEEDED(hr)) {
        if (bGrey) {
            // Grey rows go straight from the caller's buffer, with the stride telling the encoder
            // to skip any padding.
            hr = frame->WritePixels(dwHeight, dwStride, dwStride * dwHeight, const_cast<BYTE*>(pPixels));
        } else {
            std::vector<std::uint8_t> bgr = ToBgr(pPixels, dwWidth, dwHeight, dwStride);
            hr = frame->WritePixels(dwHeight, dwWidth * 3, static_cast<UINT>(bgr.size()), bgr.data());
        }
    }
    // The frame has to be committed before the encoder; only then is the stream a complete file.
    if (SUCCEEDED(hr)) hr = frame->Commit();
    if (SUCCEEDED(hr)) hr = encoder->Commit();
    HGLOBAL hMem = nullptr;
    if (SUCCEEDED(hr)) hr = GetHGlobalFromStream(stream.get(), &hMem);
    STATSTG stat = {};
    // The size comes from the stream because the global block may be larger than the data written.
    if (SUCCEEDED(hr)) hr = stream->Stat(&stat, STATFLAG_NONAME);
    if (FAILED(hr)) return hr;
    const void* pData = GlobalLock(hMem);
    if (!pData) return E_OUTOFMEMORY;
    const std::uint8_t* pBytes = static_cast<const std::uint8_t*>(pData);
    out.assign(pBytes, pBytes + stat.cbSize.QuadPart);
    GlobalUnlock(hMem);
    return S_OK;
}

HRESULT Decode(const void* pData, std::size_t cbData, Bitmap& out) {
    // The upper bound also keeps the later cast to DWORD lossless.
    if (!pData || cbData == 0 || cbData > 0x7FFFFFFF) return E_INVALIDARG;
    ComScope com;
    ComRef<IWICImagingFactory> factory;
    HRESULT hr = MakeFactory(&factory);
    if (FAILED(hr)) return hr;
    ComRef<IWICStream> stream;
    hr = factory->CreateStream(&stream);
    // The stream reads the caller's memory in place, so pData must stay valid until the pixels are
    // copied below.
    if (SUCCEEDED(hr))
        hr = stream->InitializeFromMemory(const_cast<BYTE*>(static_cast<const BYTE*>(pData)),
                                          static_cast<DWORD>(cbData));
    ComRef<IWICBitmapDecoder> decoder;
    // The decoder is chosen from the content, so input isn't limited to JPEG.
    if (SUCCEEDED(hr))
        hr =
            factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand, &decoder);
    ComRef<IWICBitmapFrameDecode> frame;
    // Only the first frame is decoded.
    if (SUCCEEDED(hr)) hr = decoder->GetFrame(0, &frame);
    WICPixelFormatGUID source = {};
    if (SUCCEEDED(hr)) hr = frame->GetPixelFormat(&source);
    UINT uWidth = 0, uHeight = 0;
    if (SUCCEEDED(hr)) hr = frame->GetSize(&uWidth, &uHeight);
    double dDpiX = 0, dDpiY = 0;
    if (SUCCEEDED(hr)) hr = frame->GetResolution(&dDpiX, &dDpiY);
    if (FAILED(hr)) return hr;
    // One-bit black and white is widened to 8-bit grey; every format other than these two becomes
    // three-sample colour.
    const bool bGrey = IsEqualGUID(source, GUID_WICPixelFormat8bppGray) ||
                       IsEqualGUID(source, GUID_WICPixelFormatBlackWhite);
    ComRef<IWICFormatConverter> converter;
    hr = factory->CreateFormatConverter(&converter);
    if (SUCCEEDED(hr))
        hr = converter->Initialize(frame.get(),
                                   bGrey ? GUID_WICPixelFormat8bppGray : GUID_WICPixelFormat24bppBGR,
                                   WICBitmapDitherTypeNone, nullptr, 0.0, WICBitmapPaletteTypeCustom);
    if (FAILED(hr)) return hr;
    const std::uint32_t dwSamples = bGrey ? 1 : 3;
    // Computed in 64 bits so that the limit is tested before narrowing: 2550 by 3300 in colour
    // gives 7650 bytes a line and 25,245,000 in all.
    const std::uint64_t cbLine = static_cast<std::uint64_t>(uWidth) * dwSamples;
    const std::uint64_t cbAll = cbLine * uHeight;
    if (cbAll > 0x7FFFFFFF) return E_OUTOFMEMORY;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(cbAll));
    hr = converter->CopyPixels(nullptr, static_cast<UINT>(cbLine), static_cast<UINT>(cbAll), pixels.data());
    if (FAILED(hr)) return hr;
    if (!bGrey)
        for (std::size_t i = 0; i + 2 < pixels.size(); i += 3)
            std::swap(pixels[i], pixels[i + 2]);
    // Filled only after the last step that can fail, so a failed decode leaves out unchanged.
    out.dwWidth = uWidth;
    out.dwHeight = uHeight;
    out.dwSamples = dwSamples;
    out.dDpiX = dDpiX;
    out.dDpiY = dDpiY;
    out.pixels = std::move(pixels);
    return S_OK;
}

} // namespace

long EncodeJpeg(const std::uint8_t* pPixels, std::uint32_t dwWidth, std::uint32_t dwHeight,
                std::uint32_t dwSamples, std::uint32_t dwStride, double dDpi,
                std::vector<std::uint8_t>& out) {
    try {
        return Encode(pPixels, dwWidth, dwHeight, dwSamples, dwStride, dDpi, out);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

long DecodeImage(const void* pData, std::size_t cbData, Bitmap& out) {
    try {
        return Decode(pData, cbData, out);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

} // namespace kelcodec
