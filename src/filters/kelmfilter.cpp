/*
 * Collects the data messages of a page in an image page and, at its window done, lets ProcessPage
 * work on it, reads it back through an image-manager module in the wanted format and forwards the
 * resulting tags and data. The first data message takes the driver's lock and makes the page;
 * ReleasePage undoes both, also for a page left unfinished by a new window start, an error or the
 * end of the run. The compression stages choose between this path and passing messages on, while
 * the inverting stage changes the bytes in place.
 */
#include <memory>
#include <utility>

#include "base/sdkprint.h"
#include "base/toolkit.h"
#include "filters/pagefilter.h"

namespace {

// Asked back from the source module after SendPageTags has set them, so the next stage hears what
// the module answers rather than what was wanted. The resolution is a rational and is forwarded
// from OutputDescription instead.
constexpr std::uint16_t kAskedTags[] = {
    keltag::SamplesPerPixel, keltag::BitsPerSample, keltag::PhotoMetric, keltag::PlanarConfiguration,
    keltag::Compression,     keltag::ImageWidth,    keltag::ImageLength};

// Module entries take a pointer as a plain number; its target must live until the call returns,
// and KEL_TAG_GET_LONG writes the answer through it.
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

// Clears each mark as it lets go, so a second call does nothing. The page is freed before the lock
// is released, since the next holder may create its own page at once. The marks are tested apart
// because a failed PageNew leaves the lock held without a page.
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

void CKelmFilter::BeginRun() {
    toolkit::FilterRunBegin();
    ImageLockHeld = 0;
}

// The page goes first, while the toolkit run opened by BeginRun is still open.
void CKelmFilter::EndRun() {
    DropPage();
    toolkit::FilterRunEnd();
}

std::int32_t CKelmFilter::WindowStartMessage(SDKMsgC* pMsg) {
    // A page that never saw its window done would keep the lock that the next page waits for.
    DropPage();
    // Arms DataMessage for the new page; lock and image page wait for the first data, so a page
    // without any takes neither.
    FirstData = 1;
    OutputDescription.Reset();
    return CFilter::WindowStartMessage(pMsg);
}

std::int32_t CKelmFilter::DataMessage(SDKMsgC* pMsg) {
    SDKMsgPtr msg(pMsg);
    const auto& data = static_cast<const SDKMsgDataBaseC&>(*msg);
    if (FirstData) {
        m_pDriver->FilterLockManager().Lock();
        // Set before PageNew can fail: the throw below becomes the scan's error, and ErrorMessage
        // then finds the lock marked as held and gives it back.
        ImageLockHeld = 1;
        std::uint32_t dwPage = 0;
        if (const std::int32_t r = toolkit::PageNew(&dwPage); r != 0) {
            LogPrintf(LOG_FILT_THRD, "CKelmFilter could not create an image page (%ld)",
                      static_cast<long>(r));
            throw static_cast<int>(r);
        }
        m_dwPage = dwPage;
        const ImageDescription& in = InputDescription;
        toolkit::PageSet(m_dwPage, keltag::SamplesPerPixel, in[ImageDescription::SamplesPerPixel]);
        toolkit::PageSet(m_dwPage, keltag::BitsPerSample, in[ImageDescription::BitsPerSample]);
        toolkit::PageSet(m_dwPage, keltag::PhotoMetric, in[ImageDescription::Photometric]);
        toolkit::PageSet(m_dwPage, keltag::PlanarConfiguration, in[ImageDescription::PlanarConfiguration]);
        toolkit::PageSet(m_dwPage, keltag::Compression, in[ImageDescription::Compression]);
        toolkit::PageSet(m_dwPage, keltag::Dither, 0);
        // A denominator of 0 counts as 1, as for every rational.
        const std::int64_t llDenominator = in[ImageDescription::ResolutionDenominator] == 0
                                               ? 1
                                               : in[ImageDescription::ResolutionDenominator];
        // Cut to a whole number: 600/2 gives 300 and 401/2 gives 200. One value serves both axes.
        const auto lDpi =
            static_cast<std::int32_t>(in[ImageDescription::ResolutionNumerator] / llDenominator);
        toolkit::PageSet(m_dwPage, keltag::XResolution,
                         static_cast<std::int32_t>(toolkit::PackRatio(lDpi, 1)));
        toolkit::PageSet(m_dwPage, keltag::YResolution,
                         static_cast<std::int32_t>(toolkit::PackRatio(lDpi, 1)));
        toolkit::PageSet(m_dwPage, keltag::ImageWidth, in[ImageDescription::ImageWidth]);
        toolkit::PageSet(m_dwPage, keltag::ImageLength, in[ImageDescription::ImageLength]);
        FirstData = 0;
    }
    toolkit::PageAppend(m_dwPage, data.GetBuffer(), data.GetByteCount());
    return FILTER_CONTINUE;
}

// Tells the started module the wanted format, so it runs after StartModule and before the first
// read. OutputDescription must be filled by then, since an unset field would go out as its marker
// value.
void CKelmFilter::SendPageTags(DriverChainEntry* pModule) {
    const ImageDescription& out = OutputDescription;
    auto setLong = [pModule](std::uint16_t wTag, std::int32_t lValue) {
        pModule->pfnEntry(pModule->hHandle, KEL_TAG_SET_LONG, wTag, lValue);
    };
    auto setRational = [pModule](std::uint16_t wTag, const std::int32_t* pPair) {
        pModule->pfnEntry(pModule->hHandle, KEL_TAG_SET_RATIONAL, wTag, AddressOf(pPair));
    };
    setLong(keltag::SamplesPerPixel, out[ImageDescription::SamplesPerPixel]);
    setLong(keltag::BitsPerSample, out[ImageDescription::BitsPerSample]);
    setLong(keltag::PhotoMetric, out[ImageDescription::Photometric]);
    setLong(keltag::PlanarConfiguration, out[ImageDescription::PlanarConfiguration]);
    setLong(keltag::Compression, out[ImageDescription::Compression]);
    setLong(keltag::Dither, 0);
    setRational(keltag::XResolution, out.ResolutionPair());
    setRational(keltag::YResolution, out.ResolutionPair());
    setLong(keltag::XPosition, out[ImageDescription::XPosition]);
    setLong(keltag::YPosition, out[ImageDescription::YPosition]);
    setLong(keltag::ImageWidth, out[ImageDescription::ImageWidth]);
    setLong(keltag::ImageLength, out[ImageDescription::ImageLength]);
    // A scale is sent only when its two halves differ: 1/1 is left out, 1/2 is sent.
    if (out[ImageDescription::XScaleNumerator] != out[ImageDescription::XScaleDenominator])
        setRational(keltag::XScale, out.XScalePair());
    if (out[ImageDescription::YScaleNumerator] != out[ImageDescription::YScaleDenominator])
        setRational(keltag::YScale, out.YScalePair());
    setLong(keltag::Orientation, out[ImageDescription::Orientation]);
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
    ForwardMessage(new SDKMsgTagRatC(keltag::XResolution, pResolution[0], pResolution[1]));
    ForwardMessage(new SDKMsgTagRatC(keltag::YResolution, pResolution[0], pResolution[1]));

    const KelWord hReader = toolkit::OpenReader(&chain);
    KelScopeExit closeReader([hReader] { toolkit::CloseReader(hReader); });
    // Only a negative count ends the loop; a count of 0 still goes on as an empty message. If the
    // reader fills its blocks, 20000 bytes leave as 8192, 8192 and 3616.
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
    // An override may replace m_dwPage and forward what it found, so this comes after PageEnd and
    // before the converted page's tags. Its answer is not looked at.
    ProcessPage();
    // The target wins, then the input, then the defaults. A target of 1 sample and 1 bit with an
    // input of 3 samples, 8 bits and compression 1 gives 1 sample, 1 bit and compression 1.
    OutputDescription = TargetDescription;
    OutputDescription.MergeUnset(InputDescription);
    OutputDescription.FillDefaults();
    const std::int32_t lRefused = SendConverted();
    // A following stage of this kind takes the same lock at its first data and may already be
    // waiting with a converted block, so the lock goes back before the window done is forwarded.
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
    // The tag's presence counts, not its value. Nothing clears the flag again, so later pages are
    // converted too.
    if (static_cast<const SDKMsgTagLongC&>(*pMsg).GetTag() == keltag::CompressedInput) CompressedInput = 1;
    return CCompressionFilter::LongTagMessage(pMsg);
}

std::int32_t CConditionalCompressionFilter::DataMessage(SDKMsgC* pMsg) {
    if (!CompressedInput) return Pass(pMsg);
    return CKelmFilter::DataMessage(pMsg);
}

// The target must be set before the base call, which copies it into the output description;
// FILTER_UNSET there lets the input's own value through.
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
    // Compressed bytes pass unchanged, because complementing them would spoil the code stream
    // instead of inverting the pixels.
    if (InputDescription[ImageDescription::Compression] == FILTER_COMPRESSION_NONE) {
        auto& data = static_cast<SDKMsgDataBaseC&>(*pMsg);
        toolkit::CopyInverted(data.GetBuffer(), data.GetBuffer(), data.GetByteCount());
    }
    return Pass(pMsg);
}
