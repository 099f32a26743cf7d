// What the scan needs of the driver object that runs it; the driver implements it, scan tests use a small
// fake.
#pragma once

#include <cstdint>

#include "api/kelapi.h"
#include "pipeline/sdkqueue.h"

class SDKTagBaseC;
class SDKMsgDataBaseC;

// The figures of the capability table that the scan start and the page's tags read.
struct KelScanCapsC {
    std::int32_t lPagesAhead = 5;
    std::int32_t lByteBudget = 2048 * 1024;
    // The word the scan thread posts as 41055 for a three-sample planar page.
    std::int32_t lLineAlignment = 1;
    bool bRotation = true;
    // 1: the filters turn the page; 0: the scanner does.
    std::int32_t lSoftwareRotation = 1;
    std::int32_t lRotationStep = 0;
    std::int32_t lPaletteOptions = 0;
    // The JPEG stage's fix-up is asked for (30787).
    bool bFixJpeg = false;
};

class KelScanHostI {
public:
    // ---- Tags ----
    // Null when the driver has no such tag.
    virtual SDKTagBaseC* FindTagById(std::uint32_t dwTagId) = 0;
    virtual SDKTagBaseC* GetWindowTag() = 0;
    // The logged reads of the host's tag messages.
    virtual std::int32_t TagGetLongNE(std::uint32_t wTagId, std::uint32_t wIndex, std::int32_t lFallback) = 0;
    virtual void TagGetRational(std::uint32_t wTagId, std::uint32_t wIndex, std::int32_t* plNumerator,
                                std::int32_t* plDenominator) = 0;
    // The cache around each hook of the page loop, and the values the scan thread reads while it runs.
    virtual void EnableTagCache() = 0;
    virtual void ClearTagCache() = 0;
    virtual void BeginScanTags() = 0;
    virtual void EndScanTags() = 0;

    // ---- The host ----
    // The host's next driver, which forwarded tags and the data calls reach.
    virtual DriverChainEntry& CurrentLevel() = 0;
    // The host's yield procedure for waits on the application queue; null when none.
    virtual SDKYieldProc GetYieldProc() = 0;
    // A counter the scan reported (1763, 1770, 1771, 1772).
    virtual void SetReportedCounter(std::uint16_t wTag, std::int32_t lValue) = 0;

    // ---- What the settings decide ----
    virtual KelScanCapsC ScanCapabilities() = 0;
    // Quarter turns from the scanned to the delivered image, plus one.
    virtual int GetRotationSteps() = 0;
    virtual bool AnyImageProcessingEnabled() = 0;
    // The Window setting offers more than one window.
    virtual bool IsMultiWindow() const = 0;

    // ---- The device lock the scan thread holds ----
    virtual void DeviceLockControl(bool bOn) = 0;
    virtual void DeviceLock() = 0;
    virtual void DeviceReleaseLock() = 0;

    // ---- The driver's scan slots, which the model overrides ----
    virtual void SetScanCancel() = 0;
    // Stops the device's scan from outside the scan thread, so that a scan thread waiting in the device
    // comes back.
    virtual void StopDeviceScan() = 0;
    virtual void ScanPages(std::int32_t lPages, std::uint32_t dwFlags) = 0;
    virtual bool ChooseFeederOrFlatbed(std::uint32_t dwFlags, bool& bTryFlatbed) = 0;
    virtual void ScanNextWindow(std::uint32_t dwFlags) = 0;
    virtual void ScanBatchStart(std::uint32_t dwFlags) = 0;
    virtual void ScanBatchFinish(std::uint32_t dwFlags) = 0;
    virtual std::int32_t ScanMapError(std::int32_t lCode) = 0;
    virtual bool ScanPageLoaded(std::uint32_t dwFlags) = 0;
    virtual void ScanPageStart(std::uint32_t dwFlags) = 0;
    virtual void ScanPageFinish(std::uint32_t dwFlags) = 0;
    virtual void ScanPageCleanup(std::uint32_t dwFlags) = 0;
    virtual void ScanTransferEnded(std::int32_t lCode) = 0;
    // The page filtering of the driver's own filter thread, which the scan starts for a filter text
    // without filter stages.
    virtual void RunOwnFilterThread() = 0;
    // The read hooks hand out at most one data message through ppMsg, also when they throw.
    virtual void ScanReadData(SDKMsgDataBaseC** ppMsg, std::uint32_t dwFlags) = 0;
    virtual void ScanReadFirstData(SDKMsgDataBaseC** ppMsg, std::uint32_t dwFlags) = 0;
    virtual void ScanCancel(std::uint32_t dwFlags) = 0;
    virtual void ScanStop(std::uint32_t dwFlags) = 0;
    virtual void ScanForwardTags(std::uint32_t dwFlags) = 0;
    virtual void ScanInit() = 0;
    virtual void BuildMainFilter() = 0;
    virtual void LoadFilters() = 0;
    virtual const char* GetFilterString() = 0;
    virtual void ScanThreadStarted() = 0;
    virtual void ScanThreadFinished() = 0;
    // Clears the per-window tags at every end of a scan.
    virtual void ResetWindowTags() = 0;

protected:
    ~KelScanHostI() = default;
};
