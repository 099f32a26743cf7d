// The attribute list: a flat table of {key, value} pairs in groups, read in order. The model's capability
// table is one such table.
#pragma once

#include <cstdint>

inline constexpr std::int32_t KEL_ATTR_END = 0;    // end of table
inline constexpr std::int32_t KEL_ATTR_GROUP = -1; // group start; the value is the group id
inline constexpr std::int32_t KEL_ATTR_FREE = -2;  // a free pair of the current group, claimable
// A key with this bit set is a text entry: the value is a pointer to the text.
inline constexpr std::uint32_t KEL_ATTR_TEXT = 0x80000000u;

// Values are pointer-wide so that a text entry can hold its text's address in both builds.
struct SDKAttrPairC {
    std::int32_t lKey;
    std::intptr_t lValue;
};

inline constexpr std::int32_t KelAttrTextKey(std::int32_t lKey) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(lKey) | KEL_ATTR_TEXT);
}

// A view {group, table} on a pair table; the table belongs to its owner.
class SDKAttrListC {
public:
    SDKAttrListC() = default;
    SDKAttrListC(SDKAttrPairC* pTable, int iGroup) { Bind(pTable, iGroup); }

    void Bind(SDKAttrPairC* pTable, int iGroup) {
        m_pTable = pTable;
        m_iGroup = iGroup;
    }
    // The first pair of the group with the key; with claiming, a free pair of the group gets the key.
    SDKAttrPairC* Find(int iGroup, std::int32_t lKey, bool bClaim) const;
    std::int32_t GetLong(std::int32_t lKey, std::int32_t lDefault) const;
    const char* GetString(std::int32_t lKey, const char* pszDefault) const;
    // Stores into the key's entry; an absent key without a claimable pair stores nothing.
    std::int32_t SetLong(std::int32_t lKey, std::int32_t lValue, bool bClaim);
    // The previous text, or null when the key is absent (then nothing is stored).
    const char* ReplaceString(std::int32_t lKey, const char* pszText);

private:
    SDKAttrPairC* m_pTable = nullptr;
    int m_iGroup = -1;
};
