// The driver's tag table: its settings in creation order with their interface numbers, the index by number,
// the tag cache's switch and the scan snapshot's flag, and the operations behind the host's tag and choice
// messages. It reaches nothing else of the driver.
#pragma once

#include <cstdint>
#include <vector>

#include "api/kelapi.h"

class SDKTagBaseC;

// One entry of the driver's tag table: the tag (owned by the driver object) and its interface number.
struct TagTableEntry {
    SDKTagBaseC* pTag;
    std::uint16_t wTagId;
};

class SDKTagTableC {
public:
    SDKTagTableC() = default;
    ~SDKTagTableC();
    SDKTagTableC(const SDKTagTableC&) = delete;
    SDKTagTableC& operator=(const SDKTagTableC&) = delete;

    // ---- The table ----
    void AddTag(SDKTagBaseC* pTag);
    // Throw -4502 when there is no such tag.
    SDKTagBaseC* GetTagById(std::uint32_t dwTagId);
    SDKTagBaseC* GetTagByName(const char* pszName);
    SDKTagBaseC* FindTagById(std::uint32_t dwTagId);
    SDKTagBaseC* FindTagByName(const char* pszName);
    int GetTagCount() const { return m_iTagCount; }
    const TagTableEntry& GetTagEntry(int i) const { return m_pTagTable[i]; }
    // Sets the number of entry i; IndexTagIds brings the index by number up to date after a run of them.
    void SetTagEntryId(int i, std::uint16_t wTagId);
    void IndexTagIds();
    // The Window tag, looked up by name once it exists; null when the driver has none.
    SDKTagBaseC* GetWindowTag();
    bool BeginAllWindowsSet(SDKTagBaseC* pTag);
    void EndAllWindowsSet();

    // ---- The scan snapshot and the tag cache ----
    // Copies every tag's values into its scan set, then sets the scan-snapshot flag; EndScanTags undoes it.
    void BeginScanTags();
    void EndScanTags();
    bool IsScanSnapshot() const { return m_bScanSnapshot != 0; }
    void EnableTagCache();
    void ClearTagCache();
    bool IsTagCacheOn() const { return m_bTagCache != 0; }

    // ---- Tag operations behind the host's tag and choice messages ----
    std::int32_t TagGetLong(std::uint32_t wTagId, std::uint32_t wIndex);
    // The tag's value, or the fallback when the driver has no such tag; never throws -4502.
    std::int32_t TagGetLongNE(std::uint32_t wTagId, std::uint32_t wIndex, std::int32_t lFallback);
    void TagGetRational(std::uint32_t wTagId, std::uint32_t wIndex, std::int32_t* plNumerator,
                        std::int32_t* plDenominator);
    void TagGetAscii(std::uint32_t wTagId, std::uint32_t wSize, char* pszBuffer);
    std::int32_t TagGetLength(std::uint32_t wTagId);
    std::int32_t TagGetTwainInfo(std::uint32_t wTagId);
    std::int32_t TagGetLongDefault(std::uint32_t wTagId, std::uint32_t wIndex);
    void TagGetRationalDefault(std::uint32_t wTagId, std::uint32_t wIndex, std::int32_t* plNumerator,
                               std::int32_t* plDenominator);
    void TagGetAsciiDefault(std::uint32_t wTagId, std::uint32_t wSize, char* pszBuffer);
    std::int32_t TagGetLengthDefault(std::uint32_t wTagId);
    int GetType(std::uint32_t wTagId);
    void TagSetLong(std::uint32_t wTagId, std::uint32_t wIndex, std::int32_t lValue);
    void TagSetRational(std::uint32_t wTagId, std::uint32_t wIndex, std::int32_t lNumerator,
                        std::int32_t lDenominator);
    void TagSetAscii(std::uint32_t wTagId, const char* pszText);
    void TagSetLength(std::uint32_t wTagId, std::int32_t lLength);
    std::int32_t TagSetDefault(KelWord lParam1);
    void TagSaveValue(std::uint32_t wTagId);
    void TagFlushValue(std::uint32_t wTagId);
    void TagRestoreValue(std::uint32_t wTagId);
    std::uint16_t TagGetAffectCount(std::uint32_t wTagId);
    std::uint16_t TagGetAffect(std::uint32_t wTagId, std::uint32_t wIndex);
    std::uint16_t GetChoiceCount(std::uint32_t wTagId);
    std::uint32_t GetChoiceFlags(std::uint32_t wTagId);
    std::int32_t GetChoiceLong(std::uint32_t wTagId, std::uint32_t wIndex);
    void GetChoiceRational(std::uint32_t wTagId, std::uint32_t wIndex, std::int32_t* plNumerator,
                           std::int32_t* plDenominator);
    const char* GetChoiceAscii(std::uint32_t wTagId, std::uint32_t wIndex);
    std::uint16_t GetChoiceAsciiLen(std::uint32_t wTagId, std::uint32_t wIndex);
    std::int32_t ModifyChoiceLong(std::uint32_t wTagId, std::uint32_t wFlag, std::int32_t lValue);
    std::int32_t ModifyChoiceRational(std::uint32_t wTagId, std::uint32_t wFlag, const std::int32_t* plPair);
    std::int32_t ModifyChoiceAscii(std::uint32_t wTagId, std::uint32_t wFlag, const char* pszText);

    // The tag and choice messages that only read.
    static bool IsReadMessage(std::uint32_t wCode);
    // Decodes one tag or choice message (784-867, 1040-1062) and runs its operation; a read runs in a read
    // scope. The default message (814) and the word a 801 keeps are the driver's.
    KelResult DispatchTagMessage(std::uint32_t wCode, KelWord lParam1, KelWord lParam2);

private:
    KelResult DispatchTagMessageIn(std::uint32_t wCode, KelWord lParam1, KelWord lParam2);
    // The tags of the table whose reads the cache serves, found again when the table grew; switching the
    // cache walks only these (none in this driver), not every setting twice a page.
    void FindCachingTags();

    int m_iTagCount = 0;
    TagTableEntry* m_pTagTable = nullptr;
    // The table's positions by number, open addressing (number 0: a free slot). While stale, lookups search
    // the table itself.
    struct TagIndexSlot {
        std::uint16_t wTagId;
        int iPos;
    };
    std::vector<TagIndexSlot> m_TagIndex;
    bool m_bTagIndexStale = false;
    std::uint8_t m_bScanSnapshot = 0;
    std::uint8_t m_bTagCache = 0;
    std::vector<SDKTagBaseC*> m_CachingTags;
    int m_iCachingTagsOf = -1;
    SDKTagBaseC* m_pWindowTag = nullptr;
};
