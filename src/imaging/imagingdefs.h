// Numbers of the page filtering besides its tags (api/tagnumbers.h): the settings it reads by name, the patch
// types, the source module's set-up message and the module it opens.
#pragma once

#include <cstdint>

#include "api/tagnumbers.h"

namespace imaging {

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

// Patch types, by the first character of a patch code's value: '2', '3', 'T'.
inline constexpr std::int32_t kPatch2 = 9;
inline constexpr std::int32_t kPatch3 = 10;
inline constexpr std::int32_t kPatchT = 11;
// The bar-code type that asks for every type and has no engine bit.
inline constexpr std::int32_t kBarcodeAnyType = 8;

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
