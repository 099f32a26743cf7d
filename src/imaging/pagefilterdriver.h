// What the page-filtering loops and the image-page manager need of the driver; the driver implements it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "pipeline/sdkqueue.h"

class CIPManager;
class SDKTagBaseC;

// The three filter threads, each with its own input and output.
enum class KelFilterThread { Main, Additional, Post };

struct KelFilterQueues {
    SDKQueueC* pInput = nullptr;
    SDKQueueC* pOutput = nullptr;
};

class KelPageFilterDriverI {
public:
    // The queues a filter thread reads and writes in this scan.
    virtual KelFilterQueues FilterQueues(KelFilterThread which) = 0;
    // Manual-reset, made at the scan start when page filtering runs, else null: the loop waits for the first
    // before it touches the image-page manager and sets the second at its end, for which the scan thread
    // waits.
    virtual HANDLE ScanInitEventHandle() = 0;
    virtual HANDLE ComReleasedEventHandle() = 0;
    // Whether a filter thread runs; the scan thread posts a next page while one does.
    virtual void SetFilterThreadRunning(bool bRunning) = 0;
    virtual CIPManager* GetIPManager() const = 0;
    virtual bool AnyImageProcessingEnabled() = 0;
    // A setting's value, or the given one when the driver has no such setting.
    virtual std::int32_t FilterTagLong(const char* pszName, std::int32_t lAbsent) = 0;
    virtual std::int32_t FilterTagLong(std::uint16_t wTag, std::int32_t lAbsent) = 0;
    virtual std::string FilterTagText(const char* pszName, const char* pszAbsent) = 0;
    virtual std::string FilterTagText(std::uint16_t wTag, const char* pszAbsent) = 0;
    // The bar-code type setting (1692); null when the driver has none.
    virtual SDKTagBaseC* BarcodeTypeTag() = 0;
    // Cancels the scan and drains one queue as the host's drain does (a scan-ahead page back per window
    // done, up to the scan's end), leaving the scan's state and threads alone.
    virtual void ScanAheadClearInternal(SDKQueueC& queue) = 0;

protected:
    ~KelPageFilterDriverI() = default;
};
