#include <memory>
#include <utility>

#include "base/sdkprint.h"
#include "base/toolkit.h"
#include "filters/pagefilter.h"

namespace {

constexpr std::uint16_t kAskedTags[] = {FILTER_TAG_SAMPLES_PER_PIXEL, FILTER_TAG_BITS_PER_SAMPLE,
                                        FILTER_TAG_PHOTOMETRIC,       FILTER_TAG_PLANAR_CONFIGURATION,
                                        FILTER_TAG_COMPRESSION,       FILTER_TAG_IMAGE_WIDTH,
                                        FILTER_TAG_IMAGE_LENGTH};

KelWord AddressOf(const std::int32_t* pPair) { return reinterpret_cast<KelWord>(pPair); }

} // namespace

using Field = ImageDescription::Field;

// ---- CKelmFilter

CKelmFilter::CKelmFilter(KelFilterDriverI* pDriver, std::int32_t lSamples, std::int32_t lBits,
                         std::int32_t lPhotometric)
    : m_pDriver(pDriver) {
    SetTargetSamples(lSamples);
    SetTargetBits(lBits);
    SetTargetPhotometric(lPhotometric);
}

CKelmFilter::~CKelmFilter() { DropPage(); }

void CKelmFilter::ReleasePage() {
    if (m_dwPage) toolkit::PageFree(std::exchange(m_dwPage, 0u));
    if (ImageLockHeld) {
        m_pDriver->FilterLockManager().Unlock();
        ImageLockHeld = 0;
    }
}

void CKelmFilter::DropPage() {
    if (!m_dwPage && !ImageLockHeld) return;
    LogPrintf(LOG_FILT_THRD, "CKelmFilter dropping the page it collected");
    ReleasePage();
}

void CKelmFilter::RunFilter() {
    toolkit::FilterRunBegin();
    ImageLockHeld = 0;
    CFilter::RunFilter();
    DropPage();
    toolkit::FilterRunEnd();
}

std::int32_t CKelmFilter::WindowStartMessage(SDKMsgC* pMsg) {
    // A page that never saw its window done would keep the lock that the next page waits for.
    DropPage();
    FirstData = 1;
    OutputDescription.Reset();
    return CFilter::WindowStartMessage(pMsg);
}

std::int32_t CKelmFilter::DataMessage(SDKMsgC* pMsg) {
    SDKMsgPtr msg(pMsg);
    const auto& data = static_cast<const SDKMsgDataBaseC&>(*msg);
    if (FirstData) {
        m_pDriver->FilterLockManager().Lock();
        ImageLockHeld = 1;
        std::uint32_t dwPage = 0;
        if (const std::int32_t r = toolkit::PageNew(&dwPage); r != 0) {
            LogPrintf(LOG_FILT_THRD, "CKelmFilter could not create an image page (%ld)",
                      static_cast<long>(r));
            throw static_cast<int>(r);
        }
        m_dwPage = dwPage;
        const ImageDescription& in = InputDescription;
        toolkit::PageSet(m_dwPage, FILTER_TAG_SAMPLES_PER_PIXEL, in[ImageDescription::SamplesPerPixel]);
        toolkit::PageSet(m_dwPage, FILTER_TAG_BITS_PER_SAMPLE, in[ImageDescription::BitsPerSample]);
        toolkit::PageSet(m_dwPage, FILTER_TAG_PHOTOMETRIC, in[ImageDescription::Photometric]);
        toolkit::PageSet(m_dwPage, FILTER_TAG_PLANAR_CONFIGURATION,
                         in[ImageDescription::PlanarConfiguration]);
        toolkit::PageSet(m_dwPage, FILTER_TAG_COMPRESSION, in[ImageDescription::Compression]);
        toolkit::PageSet(m_dwPage, FILTER_TAG_PAGE_FLAGS, 0);
        // A denominator of 0 counts as 1, as for every rational.
        const std::int64_t llDenominator = in[ImageDescription::ResolutionDenominator] == 0
                                               ? 1
                                               : in[ImageDescription::ResolutionDenominator];
        const auto lDpi =
            static_cast<std::int32_t>(in[ImageDescription::ResolutionNumerator] / llDenominator);
        toolkit::PageSet(m_dwPage, FILTER_TAG_X_RESOLUTION,
                         static_cast<std::int32_t>(toolkit::PackRatio(lDpi, 1)));
        toolkit::PageSet(m_dwPage, FILTER_TAG_Y_RESOLUTION,
                         static_cast<std::int32_t>(toolkit::PackRatio(lDpi, 1)));
        toolkit::PageSet(m_dwPage, FILTER_TAG_IMAGE_WIDTH, in[ImageDescription::ImageWidth]);
        toolkit::PageSet(m_dwPage, FILTER_TAG_IMAGE_LENGTH, in[ImageDescription::ImageLength]);
        FirstData = 0;
    }
    toolkit::PageAppend(m_dwPage, data.GetBuffer(), data.GetByteCount());
    return FILTER_CONTINUE;
}

void CKelmFilter::SendPageTags(DriverChainEntry* pModule) {
    const ImageDescription& out = OutputDescription;
    auto setLong = [pModule](std::uint16_t wTag, std::int32_t lValue) {
        pModule->pfnEntry(pModule->hHandle, KEL_TAG_SET_LONG, wTag, lValue);
    };
    auto setRational = [pModule](std::uint16_t wTag, const std::int32_t* pPair) {
        pModule->pfnEntry(pModule->hHandle, KEL_TAG_SET_RATIONAL, wTag, AddressOf(pPair));
    };
    setLong(FILTER_TAG_SAMPLES_PER_PIXEL, out[ImageDescription::SamplesPerPixel]);
    setLong(FILTER_TAG_BITS_PER_SAMPLE, out[ImageDescription::BitsPerSample]);
    setLong(FILTER_TAG_PHOTOMETRIC, out[ImageDescription::Photometric]);
    setLong(FILTER_TAG_PLANAR_CONFIGURATION, out[ImageDescription::PlanarConfiguration]);
    setLong(FILTER_TAG_COMPRESSION, out[ImageDescription::Compression]);
    setLong(FILTER_TAG_PAGE_FLAGS, 0);
    setRational(FILTER_TAG_X_RESOLUTION, out.ResolutionPair());
    setRational(FILTER_TAG_Y_RESOLUTION, out.ResolutionPair());
    setLong(FILTER_TAG_X_POSITION, out[ImageDescription::XPosition]);
    setLong(FILTER_TAG_Y_POSITION, out[ImageDescription::YPosition]);
    setLong(FILTER_TAG_IMAGE_WIDTH, out[ImageDescription::ImageWidth]);
    setLong(FILTER_TAG_IMAGE_LENGTH, out[ImageDescription::ImageLength]);
    if (out[ImageDescription::XScaleNumerator] != out[ImageDescription::XScaleDenominator])
        setRational(FILTER_TAG_X_SCALE, out.XScalePair());
    if (out[ImageDescription::YScaleNumerator] != out[ImageDescription::YScaleDenominator])
        setRational(FILTER_TAG_Y_SCALE, out.YScalePair());
    setLong(FILTER_TAG_ORIENTATION, out[ImageDescription::Orientation]);
}

std::int32_t CKelmFilter::SendConverted() {
    DriverChainEntry chain{};
    if (const std::int32_t r = toolkit::OpenModule(FILTER_SOURCE_MODULE, &chain); r != 0) {
        LogPrintf(LOG_FILT_THRD, "CKelmFilter could not open %s (%ld)", FILTER_SOURCE_MODULE,
                  static_cast<long>(r));
        return r;
    }
    KelScopeExit closeChain([&chain] { toolkit::CloseModule(&chain); });
    if (const std::int32_t r = toolkit::StartModule(&chain, 0, m_dwPage); r != 0) {
        LogPrintf(LOG_FILT_THRD, "CKelmFilter could not start %s (%ld)", FILTER_SOURCE_MODULE,
                  static_cast<long>(r));
        return r;
    }
    SendPageTags(&chain);
    for (const std::uint16_t wTag : kAskedTags) {
        std::int32_t lValue = 0;
        if (chain.pfnEntry(chain.hHandle, KEL_TAG_GET_LONG, wTag, AddressOf(&lValue)) == 0)
            ForwardMessage(new SDKMsgTagLongC(wTag, lValue));
    }
    const std::int32_t* pResolution = OutputDescription.ResolutionPair();
    ForwardMessage(new SDKMsgTagRatC(FILTER_TAG_X_RESOLUTION, pResolution[0], pResolution[1]));
    ForwardMessage(new SDKMsgTagRatC(FILTER_TAG_Y_RESOLUTION, pResolution[0], pResolution[1]));

    const KelWord hReader = toolkit::OpenReader(&chain);
    KelScopeExit closeReader([hReader] { toolkit::CloseReader(hReader); });
    for (;;) {
        auto block = std::make_unique<SDKMsgData8192C>();
        const std::int32_t n = toolkit::ReadBlock(hReader, block->GetBuffer(), FILTER_OUTPUT_BLOCK);
        if (n < 0) break;
        // More than the buffer holds would make the message claim bytes it does not have.
        if (n > FILTER_OUTPUT_BLOCK) {
            LogPrintf(LOG_FILT_THRD, "CKelmFilter got %ld bytes for an 8192-byte block",
                      static_cast<long>(n));
            return KEL_ERR_SOFTWARE;
        }
        block->SetByteCount(n);
        ForwardMessage(block.release());
    }
    return 0;
}

std::int32_t CKelmFilter::WindowDoneMessage(SDKMsgC* pMsg) {
    SDKMsgPtr done(pMsg);
    // A page without data made no image page and took no lock.
    if (!m_dwPage) return Pass(done.release());
    toolkit::PageEnd(m_dwPage);
    ProcessPage();
    OutputDescription = TargetDescription;
    OutputDescription.MergeUnset(InputDescription);
    OutputDescription.FillDefaults();
    const std::int32_t lRefused = SendConverted();
    ReleasePage();
    // The host learns why the page has no data.
    if (lRefused != 0) ForwardMessage(new SDKMsgErrorC(lRefused));
    ForwardMessage(done.release());
    return lRefused != 0 ? FILTER_END : FILTER_CONTINUE;
}

std::int32_t CKelmFilter::ScanDoneMessage(SDKMsgC* pMsg) {
    DropPage();
    return CFilter::ScanDoneMessage(pMsg);
}

std::int32_t CKelmFilter::ErrorMessage(SDKMsgC* pMsg) {
    DropPage();
    return CFilter::ErrorMessage(pMsg);
}

// ---- CCompressionFilter

std::int32_t CCompressionFilter::DataMessage(SDKMsgC* pMsg) {
    if (InputDescription[ImageDescription::Compression] == OutputDescription[ImageDescription::Compression])
        return Pass(pMsg);
    return CKelmFilter::DataMessage(pMsg);
}

std::int32_t CCompressionFilter::WindowDoneMessage(SDKMsgC* pMsg) {
    if (InputDescription[ImageDescription::Compression] == OutputDescription[ImageDescription::Compression])
        return Pass(pMsg);
    return CKelmFilter::WindowDoneMessage(pMsg);
}

// ---- CConditionalCompressionFilter

std::int32_t CConditionalCompressionFilter::LongTagMessage(SDKMsgC* pMsg) {
    if (static_cast<const SDKMsgTagLongC&>(*pMsg).GetTag() == FILTER_TAG_COMPRESSED_INPUT)
        CompressedInput = 1;
    return CCompressionFilter::LongTagMessage(pMsg);
}

std::int32_t CConditionalCompressionFilter::DataMessage(SDKMsgC* pMsg) {
    if (!CompressedInput) return Pass(pMsg);
    return CKelmFilter::DataMessage(pMsg);
}

std::int32_t CConditionalCompressionFilter::WindowDoneMessage(SDKMsgC* pMsg) {
    if (!CompressedInput) return Pass(pMsg);
    // Grey and black-and-white pages leave white-is-zero; every other page keeps its own.
    SetTargetPhotometric(InputDescription[ImageDescription::SamplesPerPixel] == 1
                             ? FILTER_PHOTOMETRIC_WHITE_IS_ZERO
                             : FILTER_UNSET);
    return CKelmFilter::WindowDoneMessage(pMsg);
}

// ---- CInvertFilter

std::int32_t CInvertFilter::DataMessage(SDKMsgC* pMsg) {
    if (InputDescription[ImageDescription::Compression] == FILTER_COMPRESSION_NONE) {
        auto& data = static_cast<SDKMsgDataBaseC&>(*pMsg);
        toolkit::CopyInverted(data.GetBuffer(), data.GetBuffer(), data.GetByteCount());
    }
    return Pass(pMsg);
}
