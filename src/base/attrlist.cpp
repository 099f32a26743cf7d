/*
 * Reads and edits pairs in a flat table supplied by its owner. Find does the scanning; the getters
 * turn its null into the caller's default, and the setters then store nothing. Text entries go the
 * same way, with the text bit set in the key first.
 */
#include "base/attrlist.h"

SDKAttrPairC* SDKAttrListC::Find(int iGroup, std::int32_t lKey, bool bClaim) const {
    if (!m_pTable) return nullptr;
    auto walk = [&](std::int32_t lWanted) -> SDKAttrPairC* {
        int iCurrent = -1;
        for (SDKAttrPairC* p = m_pTable; p->lKey != KEL_ATTR_END; ++p) {
            // Group markers are handled before the key test, so they never match as keys; pairs
            // ahead of the first marker belong to group -1.
            if (p->lKey == KEL_ATTR_GROUP) {
                iCurrent = static_cast<int>(p->lValue);
                continue;
            }
            if (iCurrent == iGroup && p->lKey == lWanted) return p;
        }
        return nullptr;
    };
    if (SDKAttrPairC* p = walk(lKey)) return p;
    if (!bClaim || m_pTable->lKey == KEL_ATTR_END) return nullptr;
    SDKAttrPairC* pFree = walk(KEL_ATTR_FREE);
    // Only the key changes here: the pair keeps its old value until the caller writes one.
    if (pFree) pFree->lKey = lKey;
    return pFree;
}

std::int32_t SDKAttrListC::GetLong(std::int32_t lKey, std::int32_t lDefault) const {
    const SDKAttrPairC* p = Find(m_iGroup, lKey, false);
    return p ? static_cast<std::int32_t>(p->lValue) : lDefault;
}

const char* SDKAttrListC::GetString(std::int32_t lKey, const char* pszDefault) const {
    const SDKAttrPairC* p = Find(m_iGroup, KelAttrTextKey(lKey), false);
    return p && p->lValue ? reinterpret_cast<const char*>(p->lValue) : pszDefault;
}

std::int32_t SDKAttrListC::SetLong(std::int32_t lKey, std::int32_t lValue, bool bClaim) {
    if (SDKAttrPairC* p = Find(m_iGroup, lKey, bClaim)) p->lValue = lValue;
    return lValue;
}

const char* SDKAttrListC::ReplaceString(std::int32_t lKey, const char* pszText) {
    SDKAttrPairC* p = Find(m_iGroup, KelAttrTextKey(lKey), false);
    if (!p) return nullptr;
    const char* pszOld = reinterpret_cast<const char*>(p->lValue);
    // Only the pointer is kept, so the text must outlive its entry.
    p->lValue = reinterpret_cast<std::intptr_t>(pszText);
    return pszOld;
}
