// Numbers of the scan: the tags the scan thread and the host-side calls read or post, and their values.
#pragma once

#include <cstdint>

namespace scanconst {
// Tags of the driver.
inline constexpr std::uint16_t kTagWidth = 256;
inline constexpr std::uint16_t kTagLength = 257;
inline constexpr std::uint16_t kTagBitsPerSample = 258;
inline constexpr std::uint16_t kTagCompression = 259;
inline constexpr std::uint16_t kTagPhotometric = 262;
inline constexpr std::uint16_t kTagFillOrder = 266;
inline constexpr std::uint16_t kTagOrientation = 274;
inline constexpr std::uint16_t kTagSamplesPerPixel = 277;
inline constexpr std::uint16_t kTagXResolution = 282;
inline constexpr std::uint16_t kTagYResolution = 283;
inline constexpr std::uint16_t kTagPlanar = 284;
inline constexpr std::uint16_t kTagPlanarExtra = 292;
inline constexpr std::uint16_t kTagColorMap = 320;
inline constexpr std::uint16_t kTagFeeder = 1283;
inline constexpr std::uint16_t kTagScanAhead = 1293;
inline constexpr std::uint16_t kTagScanType = 1300;
inline constexpr std::uint16_t kTagScanAheadMaxPages = 1404;
inline constexpr std::uint16_t kTagBatchSepMode = 1447;
inline constexpr std::uint16_t kTagBatchSep = 1448;
inline constexpr std::uint16_t kTagWindow = 1690;
inline constexpr std::uint16_t kTagWindowCountBack = 1707;
inline constexpr std::uint16_t kTagWindowCountFront = 1708;
inline constexpr std::uint16_t kTagBackSide = 1791;
inline constexpr std::uint16_t kTagConvert = 1796;
inline constexpr std::uint16_t kTagThresholdLevels = 4159;
inline constexpr std::uint16_t kTagJobSepCheck = 4192;
inline constexpr std::uint16_t kTagJobSepEnd = 4193;
inline constexpr std::uint16_t kTagNopageTimeout = 5361;
inline constexpr std::uint16_t kTagBlankPage = 5925;
inline constexpr std::uint16_t kTagWindowBlock = 5955;
inline constexpr std::uint16_t kTagDataBlock = 5962;
// Private tags for the fix-up stages.
inline constexpr std::uint16_t kTagIPBlock = 30775;
inline constexpr std::uint16_t kTagFourBit = 30779;
inline constexpr std::uint16_t kTagJpegFix = 30787;
inline constexpr std::uint16_t kTagForceUncompressed = 30788;
inline constexpr std::uint16_t kTagFixupWord = 41055;

// Scan flags passed to every hook.
inline constexpr std::uint32_t kFlagStackQuery = 0x1000;
inline constexpr std::uint32_t kFlagPageRequest = 0x2000;

// Feeder word bits.
inline constexpr std::int32_t kFeederPresent = 0x1;
inline constexpr std::int32_t kFlatbedPresent = 0x2;
inline constexpr std::int32_t kFeederSensesPaper = 0x10000;
inline constexpr std::int32_t kFeederTryFirst = 0x40000;
inline constexpr std::int32_t kFeederStopAllowed = 1 << 27;

// ScanType values.
inline constexpr std::int32_t kScanAutomatic = 0;
inline constexpr std::int32_t kScanFlatbed = 2;
inline constexpr std::int32_t kScanFeeder = 3;
inline constexpr std::int32_t kScanDuplex = 4;
inline constexpr std::int32_t kScanBackFront = 5;
inline constexpr std::int32_t kScanBackOnly = 6;

// Chain events of the bar-code and endorser messages.
inline constexpr std::uint32_t kEventBarcode = 1585;
inline constexpr std::uint32_t kEventEndorserStart = 1651;
inline constexpr std::uint32_t kEventEndorserReady = 1652;

inline constexpr std::uint32_t kDefaultNoPageHoldOffMs = 250;
inline constexpr std::int32_t kMaxHostDataCall = 0xFFFF;
} // namespace scanconst
