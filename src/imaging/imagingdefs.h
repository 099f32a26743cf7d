// Numbers of the page filtering: the settings it reads, the tags and messages it sends or passes on, and the
// texts of the modules it opens.
#pragma once

#include <cstdint>

#include "filters/filterdefs.h"

namespace imaging {

// Settings of the driver, by number.
inline constexpr std::uint16_t kTagFilterParameters = 5408;
inline constexpr std::uint16_t kTagFilterEnabled = 5409;
inline constexpr std::uint16_t kTagBarcodeTypes = 1692;
// Settings of the driver, by name; a driver without one counts it as 0 (or the default beside it).
inline constexpr const char* kBarcodeEnabled = "BarcodeEnabled";
inline constexpr const char* kBarcodeParameters = "BarcodeParameters";
inline constexpr const char* kPatchcodeEnabled = "PatchcodeEnabled";
inline constexpr const char* kPatchcodeParameters = "PatchcodeParameters";
inline constexpr const char* kDeskew = "Deskew";
inline constexpr const char* kDeskewFillColor = "DeskewFillColor";
inline constexpr const char* kDeskewDirection = "DeskewDirection";
inline constexpr const char* kBlackBorderRemoval = "BlackBorderRemoval";
inline constexpr const char* kBlackBorderColorThreshold = "BlackBorderColorThreshold";
inline constexpr const char* kBlackBorderColorContrast = "BlackBorderColorContrast";
inline constexpr const char* kBlackBorderGreyThreshold = "BlackBorderGreyThreshold";
inline constexpr const char* kBlackBorderGreyContrast = "BlackBorderGreyContrast";
inline constexpr std::int32_t kDefaultColorThreshold = 97;
inline constexpr std::int32_t kDefaultColorContrast = 100;
inline constexpr std::int32_t kDefaultGreyThreshold = 70;
inline constexpr std::int32_t kDefaultGreyContrast = 100;

// Tags of a page that the loop reads or passes.
inline constexpr std::uint16_t kTagPlanarExtra = 292;
inline constexpr std::uint16_t kTagSampleFormat = 4922;
inline constexpr std::uint16_t kTagScanType = 1300;
inline constexpr std::uint16_t kTagEmptyPage = 30785;
inline constexpr std::uint16_t kTagForceCompression = 30788;
inline constexpr std::uint16_t kTagFromKelmStart = 1894;

// What recognition reports for each code found.
inline constexpr std::uint16_t kTagCodeType = 1730;
inline constexpr std::uint16_t kTagCodeNumber1 = 1731;
inline constexpr std::uint16_t kTagCodeNumber2 = 1732;
inline constexpr std::uint16_t kTagCodeNumber3 = 1733;
inline constexpr std::uint16_t kTagCodeNumber4 = 1734;
inline constexpr std::uint16_t kTagCodeText = 1735;
// Patch types, by the first character of a patch code's value: '2', '3', 'T'.
inline constexpr std::int32_t kPatch2 = 9;
inline constexpr std::int32_t kPatch3 = 10;
inline constexpr std::int32_t kPatchT = 11;
// The bar-code type that asks for every type and has no engine bit.
inline constexpr std::int32_t kBarcodeAnyType = 8;

// Driver messages of the module chains beyond the interface's own.
inline constexpr std::uint32_t kMsgBarDataReady = 1585;
inline constexpr std::uint32_t kMsgEndorserDataStart = 1651;
inline constexpr std::uint32_t kMsgEndorserDataReady = 1652;
// The image-manager source's set-up message and its two values.
inline constexpr std::uint32_t kMsgSourceSetup = 30292;
inline constexpr std::intptr_t kSourceSetupA = 12816;
inline constexpr std::intptr_t kSourceSetupB = 32768;

inline constexpr const char* kSourceModule = "FROMKELM";
// The loop's error when it cannot set up the engine for a run.
inline constexpr std::int32_t kErrEngineSetup = -4614;
// Data blocks the bridge makes.
inline constexpr std::int32_t kBridgeBlock = 4096;

} // namespace imaging
