// The fixed choices of the settings, as named data beside their catalogue rows; VerifyCatalogue checks
// them. Settings whose choices follow the scanner or the configuration build them where they are known.
#pragma once

#include <cstdint>

#include "catalogue/catalogue.def.h"

struct SDKCatRangeC {
    std::int32_t lMinimum;
    std::int32_t lMaximum;
    std::int32_t lStep;
    std::int32_t lDefault;
};

struct SDKCatListC {
    const std::int32_t* plValues;
    int iCount;
    std::int32_t lDefault;
};

// One setting's fixed choice: a range or a list of numbers.
struct SDKCatChoiceDataC {
    int iId; // SDKCatId
    const SDKCatRangeC* pRange;
    const SDKCatListC* pList;
};

// The names of the index dimensions, in order: a setting indexed by n dimensions uses the first n.
inline constexpr const char* g_CatIndexNames[] = {"Window", "SubWindow"};

inline constexpr std::int32_t kCatOffOn[] = {0, 1};
inline constexpr std::int32_t kCatOff[] = {0};
inline constexpr std::int32_t kCatOn[] = {1};

inline constexpr SDKCatListC kCatOffOnList{.plValues = kCatOffOn, .iCount = 2, .lDefault = 0};
inline constexpr SDKCatListC kCatOffOnlyList{.plValues = kCatOff, .iCount = 1, .lDefault = 0};
inline constexpr SDKCatListC kCatOnOnlyList{.plValues = kCatOn, .iCount = 1, .lDefault = 1};

inline constexpr SDKCatRangeC kCatRescanRange{.lMinimum = 0, .lMaximum = 1, .lStep = 1, .lDefault = 0};
inline constexpr SDKCatRangeC kCatNetworkAddServerPortRange{
    .lMinimum = 0, .lMaximum = 65535, .lStep = 1, .lDefault = 57262};
inline constexpr SDKCatRangeC kCatNetworkAddTimeoutRange{
    .lMinimum = 0, .lMaximum = 100000, .lStep = 1, .lDefault = 3600};

// Dialog, interface and filter settings.
inline constexpr std::int32_t kCatBufsize[] = {8192};
inline constexpr std::int32_t kCatMaxTime[] = {10};
inline constexpr SDKCatListC kCatUseOldAffectsList{.plValues = kCatOffOn, .iCount = 2, .lDefault = 1};
inline constexpr SDKCatListC kCatBufsizeList{.plValues = kCatBufsize, .iCount = 1, .lDefault = 8192};
inline constexpr SDKCatListC kCatMaxTimeList{.plValues = kCatMaxTime, .iCount = 1, .lDefault = 10};

// Document and image enhancement settings.
inline constexpr std::int32_t kCatDoubleFeedSensitivity[] = {0, 2};
inline constexpr std::int32_t kCatColorDropout[] = {0, 1, 2, 3, 8, 9, 10, 11, 12};
inline constexpr std::int32_t kCatRotation[] = {1, 2, 3, 4};
inline constexpr std::int32_t kCatHoleRemoval[] = {0, 1, 3, 4};
inline constexpr std::int32_t kCatOffAndTwoLevels[] = {0, 1, 2};
inline constexpr SDKCatListC kCatDoubleFeedSensitivityList{
    .plValues = kCatDoubleFeedSensitivity, .iCount = 2, .lDefault = 0};
inline constexpr SDKCatListC kCatColorDropoutList{.plValues = kCatColorDropout, .iCount = 9, .lDefault = 0};
inline constexpr SDKCatListC kCatRotationList{.plValues = kCatRotation, .iCount = 4, .lDefault = 1};
inline constexpr SDKCatListC kCatHoleRemovalList{.plValues = kCatHoleRemoval, .iCount = 4, .lDefault = 0};
inline constexpr SDKCatListC kCatOffAndTwoLevelsList{.plValues = kCatOffAndTwoLevels, .iCount = 3, .lDefault = 0};
inline constexpr SDKCatRangeC kCatBlankSensitivityRange{.lMinimum = 1, .lMaximum = 30, .lStep = 1, .lDefault = 10};
inline constexpr SDKCatRangeC kCatThresholdRange{.lMinimum = 0, .lMaximum = 255, .lStep = 1, .lDefault = 128};
// What this driver offers for brightness and contrast; automatic contrast is not among them.
inline constexpr SDKCatRangeC kCatBrightnessRange{.lMinimum = -3, .lMaximum = 201, .lStep = 1, .lDefault = 101};
inline constexpr SDKCatRangeC kCatContrastRange{.lMinimum = 1, .lMaximum = 201, .lStep = 1, .lDefault = 101};
