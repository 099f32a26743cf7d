// The page filters: blank-page deletion, the image-manager stage base and its compression stages, and the
// byte-inverting stage.
#pragma once

#include <cstdint>

#include "api/kelapi.h"
#include "filters/filter.h"

// Holds every page back until its window done and drops the pages the scan hooks reported blank, keeping
// only their result tags.
class CDeleteBlankPageFilter : public CFilter {
public:
    explicit CDeleteBlankPageFilter(KelFilterDriverI* pDriver) : m_pDriver(pDriver) {}
    ~CDeleteBlankPageFilter() override;

    void BeginRun() override;
    void EndRun() override;
    // It holds a page at most, and passes every message on where no page can be deleted.
    bool RunsOnConsumer() const override { return true; }
    std::int32_t LongTagMessage(SDKMsgC* pMsg) override;
    std::int32_t WindowStartMessage(SDKMsgC* pMsg) override;
    std::int32_t WindowDoneMessage(SDKMsgC* pMsg) override;
    std::int32_t NextPageMessage(SDKMsgC* pMsg) override;
    std::int32_t ScanDoneMessage(SDKMsgC* pMsg) override;
    std::int32_t ErrorMessage(SDKMsgC* pMsg) override;

    // The three tags that leave a deleted page.
    static bool IsResultTag(const SDKMsgC& msg);

private:
    // From a window start to its window done or error the page buffer stands in for the output.
    void BufferPage(bool bOn);
    void ForwardReal(SDKMsgC* pMsg);
    // Sends the held page on, or of a blank page only its result tags, and deletes the rest.
    void EmptyPageBuffer(const char* pszWhere);

    KelFilterDriverI* m_pDriver;
    std::uint8_t m_bBlankPage = 0;
    // Between a window start and its window done, held or not.
    bool m_bInPage = false;
    // The current page flows on unheld: it has reached the next stage already and stays a normal page.
    bool m_bPassing = false;
    SDKMaxByteQueueC PageBuffer;
    SDKQueueC* m_pRealOutputQueue = nullptr;
};

// A stage that collects each page in an image page and sends it on through the image manager's source
// module in the target format. Holds the driver's lock from a page's first data to its end.
class CKelmFilter : public CFilter {
public:
    explicit CKelmFilter(KelFilterDriverI* pDriver) : m_pDriver(pDriver) {}
    CKelmFilter(KelFilterDriverI* pDriver, std::int32_t lSamples, std::int32_t lBits,
                std::int32_t lPhotometric);
    ~CKelmFilter() override;

    void BeginRun() override;
    void EndRun() override;
    std::int32_t DataMessage(SDKMsgC* pMsg) override;
    std::int32_t WindowStartMessage(SDKMsgC* pMsg) override;
    std::int32_t WindowDoneMessage(SDKMsgC* pMsg) override;
    std::int32_t ScanDoneMessage(SDKMsgC* pMsg) override;
    std::int32_t ErrorMessage(SDKMsgC* pMsg) override;
    virtual void SendPageTags(DriverChainEntry* pModule);
    virtual std::int32_t ProcessPage() { return 0; }

    void SetTargetSamples(std::int32_t l) { TargetDescription[ImageDescription::SamplesPerPixel] = l; }
    void SetTargetBits(std::int32_t l) { TargetDescription[ImageDescription::BitsPerSample] = l; }
    void SetTargetPhotometric(std::int32_t l) { TargetDescription[ImageDescription::Photometric] = l; }
    void SetTargetCompression(std::int32_t l) { TargetDescription[ImageDescription::Compression] = l; }

protected:
    // A page still collected is freed and the lock given back.
    void DropPage();
    void ReleasePage();
    // Sends the converted page's tags and data on; a non-zero answer is the module's refusal.
    std::int32_t SendConverted();

    ImageDescription TargetDescription;
    ImageDescription OutputDescription;
    std::uint32_t m_dwPage = 0;
    KelFilterDriverI* m_pDriver;
    std::uint8_t FirstData = 1;
    std::uint8_t ImageLockHeld = 0;
};

// Converts every page whose compression differs from the target's.
class CCompressionFilter : public CKelmFilter {
public:
    CCompressionFilter(KelFilterDriverI* pDriver, std::int32_t lCompression) : CKelmFilter(pDriver) {
        SetTargetCompression(lCompression);
    }
    std::int32_t DataMessage(SDKMsgC* pMsg) override;
    std::int32_t WindowDoneMessage(SDKMsgC* pMsg) override;
};

// Decompresses the pages of a scan once the engine has delivered compressed data that the host did not
// ask for (tag 1796).
class CConditionalCompressionFilter : public CCompressionFilter {
public:
    explicit CConditionalCompressionFilter(KelFilterDriverI* pDriver)
        : CCompressionFilter(pDriver, FILTER_COMPRESSION_NONE) {}
    // Most scans never come compressed, and the stage then only passes every message on.
    bool RunsOnProducer() const override { return true; }
    std::int32_t LongTagMessage(SDKMsgC* pMsg) override;
    std::int32_t DataMessage(SDKMsgC* pMsg) override;
    std::int32_t WindowDoneMessage(SDKMsgC* pMsg) override;

private:
    std::uint8_t CompressedInput = 0;
};

// Complements every byte of uncompressed data.
class CInvertFilter : public CFilter {
public:
    std::int32_t DataMessage(SDKMsgC* pMsg) override;
};
