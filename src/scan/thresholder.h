// Loading and closing the optional software thresholder library THR.DLL into the driver's thresholder
// record, which the threshold stage of the scan queue uses.
#pragma once

#include <string>

#include "pipeline/sdkthresh.h"

inline constexpr const char* THR_NOT_USED_TEXT = "Picture Elements Thresholder Not Used";
inline constexpr const wchar_t* THR_LIBRARY_NAME = L"THR.DLL";
inline constexpr std::int32_t THR_VERSION_MAX = 511;

// No library (a loaded one is freed), no entry points, the "not used" version text.
void ThresholderReset(SDKThresholderC& thr);
// Loads THR.DLL from the module's folder or the system folder and opens it at its highest speed; any
// problem is logged and leaves it unloaded.
void ThresholderLoad(SDKThresholderC& thr, const std::wstring& moduleFolder);
// Closes an opened thresholder and frees the library.
void ThresholderClose(SDKThresholderC& thr);
inline bool ThresholderLoaded(const SDKThresholderC& thr) { return static_cast<bool>(thr.hLibrary); }
