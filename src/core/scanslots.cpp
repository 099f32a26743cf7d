// The driver's scan slots: the default hooks the model overrides, the slots whose default is the scan's
// own, and what the scan asks of the driver.
#include "core/sdkdrvbase.h"
#include "scan/scanconst.h"
#include "tags/sdktags.h"

using namespace scanconst;

// ---- Slots whose default is the scan's ----

void SDKDriverBaseC::SetScanCancel() { m_Scan.SetScanCancel(); }
void SDKDriverBaseC::SetScanStop() { m_Scan.SetScanStop(); }
// The page count and the flags go on unchanged, and whatever the scan throws passes through to the
// caller.
void SDKDriverBaseC::ScanPages(std::int32_t lPages, std::uint32_t dwFlags) {
    m_Scan.ScanPages(lPages, dwFlags);
}
// bTryFlatbed is handed on by reference, so a change the scan makes to it reaches the caller's
// variable.
bool SDKDriverBaseC::ChooseFeederOrFlatbed(std::uint32_t dwFlags, bool& bTryFlatbed) {
    return m_Scan.ChooseFeederOrFlatbed(dwFlags, bTryFlatbed);
}
void SDKDriverBaseC::ScanNextWindow(std::uint32_t dwFlags) { m_Scan.ScanNextWindow(dwFlags); }
void SDKDriverBaseC::ScanForwardTags(std::uint32_t dwFlags) { m_Scan.ScanForwardTags(dwFlags); }
void SDKDriverBaseC::AddFilter(CFilter* pFilter) { m_Scan.AddFilter(pFilter); }
void SDKDriverBaseC::BuildMainFilter() { m_Scan.BuildMainFilter(); }
const char* SDKDriverBaseC::GetFilterString() { return m_Scan.GetFilterString(); }
void SDKDriverBaseC::ScanThreadStarted() { m_Scan.ScanThreadStarted(); }

// ---- Default hooks ----

void SDKDriverBaseC::ScanBatchStart(std::uint32_t) {}
void SDKDriverBaseC::ScanBatchFinish(std::uint32_t) {}
// 0 stands for no mapping of the error, not for success.
std::int32_t SDKDriverBaseC::ScanMapError(std::int32_t) { return 0; }
// Without an override the driver claims that a page is loaded.
bool SDKDriverBaseC::ScanPageLoaded(std::uint32_t) { return true; }
void SDKDriverBaseC::ScanPageStart(std::uint32_t) {}
void SDKDriverBaseC::ScanPageFinish(std::uint32_t) {}
void SDKDriverBaseC::ScanPageCleanup(std::uint32_t) {}
void SDKDriverBaseC::ScanTransferEnded(std::int32_t) {}
void SDKDriverBaseC::ScanReadData(SDKMsgDataBaseC**, std::uint32_t) {}
void SDKDriverBaseC::ScanReadFirstData(SDKMsgDataBaseC**, std::uint32_t) {}
void SDKDriverBaseC::ScanCancel(std::uint32_t) {}
void SDKDriverBaseC::StopDeviceScan() {}
void SDKDriverBaseC::ScanStop(std::uint32_t) {}
void SDKDriverBaseC::HandleBatchSep() {}
// The setting's value less 4: 4 gives 0, 5 gives 1, and a driver without the setting gives 1 - 4 =
// -3.
std::int32_t SDKDriverBaseC::ScanJobSeparatorCheck() { return ScanTagLong(keltag::JobSepCheck, 1) - 4; }
std::int32_t SDKDriverBaseC::ScanSideChange() {
    return ScanTagLong(keltag::ScanType, 0) == kelscantype::Duplex ? 2 : 1;
}
void SDKDriverBaseC::ScanInit() {}
// Changes the caller's count in place, -1 to 0, and returns the same pointer; null comes back as
// null.
std::int32_t* SDKDriverBaseC::ClampPageCount(std::int32_t* plCount) {
    if (plCount && *plCount == -1) *plCount = 0;
    return plCount;
}
void SDKDriverBaseC::ScanThreadFinished() {}

// Puts the window selection back to 0. GetWindowTag may give a tag other than Window, and such a
// tag keeps its value.
void SDKDriverBaseC::ResetWindowTags() {
    if (SDKTagBaseC* pWindow = GetWindowTag(); pWindow && pWindow->GetTagId() == keltag::Window)
        pWindow->SetLong(0, 0);
    // Independent of the window tag above: the block is reset even when that one was absent or of
    // another id.
    if (SDKTagBaseC* pBlock = FindTagById(keltag::WindowBlock)) pBlock->SetLong(0, 0);
}

// ---- What the scan asks of the driver ----

KelScanCapsC SDKDriverBaseC::ScanCapabilities() {
    // The result is a copy made field by field, so a later change of m_Capabilities shows only in
    // a new call. A capability the scan is to see has to be added here too.
    const SDKCapabilityDataC& c = m_Capabilities;
    KelScanCapsC caps;
    caps.lPagesAhead = c.lPagesAhead;
    caps.lByteBudget = c.lByteBudget;
    caps.lLineAlignment = c.lTag41055;
    caps.bRotation = c.bRotation;
    caps.lSoftwareRotation = c.lSoftwareRotation;
    caps.lRotationStep = c.lRotationStep;
    caps.lPaletteOptions = c.lPaletteOptions;
    caps.bFixJpeg = c.bTag30787;
    return caps;
}
