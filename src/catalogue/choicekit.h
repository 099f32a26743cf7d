// Small helpers of the scan settings' choice builders: lists that own their values, ranges of longs,
// sibling reads and localised texts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/sdkdrvbase.h"
#include "tags/sdktags.h"

namespace choicekit {

// The values a list refers to, kept by the list itself so that no later build can rewrite them.
struct OwnedLongs {
    std::vector<std::int32_t> values;
};
class OwnedLongListC : private OwnedLongs, public SDKChoiceListLongC {
public:
    OwnedLongListC(std::vector<std::int32_t> v, std::int32_t lDefault, const SDKRatChoiceManager* pManager)
        : OwnedLongs{std::move(v)},
          SDKChoiceListLongC(static_cast<int>(values.size()), values.data(), lDefault, pManager) {}
};

struct OwnedItems {
    std::vector<SDKAsciiChoiceItemC> items;
};
class OwnedTextListC : private OwnedItems, public SDKChoiceListAsciiC {
public:
    OwnedTextListC(std::vector<SDKAsciiChoiceItemC> v, const SDKAsciiChoiceItemC& def,
                   const SDKAsciiChoiceManager* pManager)
        : OwnedItems{std::move(v)},
          SDKChoiceListAsciiC(static_cast<int>(items.size()), items.data(), def, pManager) {}
};

// A long list whose default is its first value (an empty list offers nothing).
inline ChoicePtr LongList(std::vector<std::int32_t> v, const SDKRatChoiceManager* pManager) {
    const std::int32_t lDefault = v.empty() ? 0 : v.front();
    return std::make_unique<OwnedLongListC>(std::move(v), lDefault, pManager);
}
inline ChoicePtr LongList(std::vector<std::int32_t> v, std::int32_t lDefault,
                          const SDKRatChoiceManager* pManager) {
    return std::make_unique<OwnedLongListC>(std::move(v), lDefault, pManager);
}
template <int N> std::vector<std::int32_t> ValuesOf(const SDKCapListC<N>& list) {
    return std::vector<std::int32_t>(list.alValues, list.alValues + list.iCount);
}
inline ChoicePtr One(std::int32_t lValue) { return std::make_unique<SDKChoiceOneLongC>(lValue); }
inline ChoicePtr LongRange(std::int32_t lMin, std::int32_t lMax, std::int32_t lStep, std::int32_t lDefault,
                           const SDKRatChoiceManager* pManager) {
    return std::make_unique<SDKChoiceRangeC>(SDKRatC(lMin, 1), SDKRatC(lMax, 1), SDKRatC(lStep, 1),
                                             SDKRatC(lDefault, 1), 1, pManager);
}

inline std::int32_t LongOf(SDKTagBaseC* pTag, std::int32_t lAbsent) {
    return pTag ? pTag->GetLong(0) : lAbsent;
}
// The stored value, read without the checking form.
inline std::int32_t StoredLongOf(SDKTagBaseC* pTag, std::int32_t lAbsent) {
    auto* pLong = dynamic_cast<SDKTagLongC*>(pTag);
    return pLong ? pLong->SDKTagLongC::GetLong(0) : lAbsent;
}
inline std::int32_t LongOf(SDKDriverBaseC* pDriver, const char* pszName, std::int32_t lAbsent) {
    return LongOf(pDriver ? pDriver->FindTagByName(pszName) : nullptr, lAbsent);
}

// The localised text of an English one.
std::string Translated(KelLocalizationOwner* pOwner, const char* pszEnglish);
// The English format with one number, localised only when the translation keeps the English conversions.
std::string FormatLocalised(KelLocalizationOwner* pOwner, const char* pszEnglish, int iValue);
std::string FormatLocalised(KelLocalizationOwner* pOwner, const char* pszEnglish, int iFirst, int iSecond);
// Whether two formats convert the same arguments in the same way.
bool SameConversions(const char* pszFormat, const char* pszOther);
// A copy in the driver-wide rotating text buffers.
const char* Scratch(const std::string& text);

} // namespace choicekit
