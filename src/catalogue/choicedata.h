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
