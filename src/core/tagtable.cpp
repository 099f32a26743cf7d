// The driver's tag table, its lookups, and the operations behind the host's tag and choice messages.
#include <cctype>
#include <climits>
#include <cstring>
#include <new>

#include "base/readscope.h"
#include "core/tagtable.h"
#include "base/sdkprint.h"
#include "base/winkit.h"
#include "tags/sdktags.h"

namespace {


// The clear actions work on a whole list and take no value, so a null parameter is refused only
// for these four. An unknown flag also answers false and later falls into the default case of the
// switch.
bool ModifyNeedsValue(std::uint32_t wFlag) {
    return wFlag == KEL_MODIFY_ADD_EXCLUDED || wFlag == KEL_MODIFY_REMOVE_EXCLUDED || wFlag == KEL_MODIFY_ADD_ALLOWED ||
           wFlag == KEL_MODIFY_REMOVE_ALLOWED;
}

// Image-description tags whose change affects others, as the host asks with 866 and 867.
struct AffectRow {
    // Only the first wCount entries of wAffected count; the zeros after them are padding, which
    // TagGetAffect must not hand out.
    std::uint16_t wTag;
    std::uint16_t wCount;
    std::uint16_t wAffected[3];
};
constexpr AffectRow kAffects[] = {
    {keltag::BitsPerSample, 2, {keltag::Compression, keltag::PhotoMetric, 0}},
    {keltag::Compression, 1, {keltag::PhotoMetric, 0, 0}},
    {keltag::SamplesPerPixel, 3, {keltag::BitsPerSample, keltag::Compression, keltag::PhotoMetric}},
};

// Needs cMask to be a power of two less one. The factor is odd, so numbers that differ in the
// masked bits get different slots. With 16 slots, number 3 gives 121509, whose low four bits are
// 5.
std::size_t TagIndexSlotOf(std::uint16_t wId, std::size_t cMask) {
    return (static_cast<std::size_t>(wId) * 40503u) & cMask;
}

template <class T>
T* Out(KelWord lParam2) {
    // Most cases of the dispatcher call this before the operation, so a missing pointer is refused
    // before any tag is touched.
    if (!lParam2) KelRefuse(nullptr, 0, "parameter pointer given", 0);
    return reinterpret_cast<T*>(lParam2);
}


// Saturates instead of keeping the low bits: 70000 answers 65535, where a plain cast would answer
// 4464.
std::uint16_t Clamp16(std::int64_t n) {
    if (n < 0) return 0;
    return n > 0xFFFF ? 0xFFFF : static_cast<std::uint16_t>(n);
}

unsigned U(std::uint32_t w) { return static_cast<unsigned>(w); }

// A setting indexed over every window gets a value written once more with the Window setting at "all".
template <typename Write> void SetThroughAllWindows(SDKTagTableC* pTags, SDKTagBaseC* pTag, Write write) {
    // The first write runs with the Window setting as it stands. If it throws, the Window setting
    // has not been moved and nothing needs putting back.
    write();
    if (!pTags->BeginAllWindowsSet(pTag)) return;
    try {
        // The same write again, now with Window at -1. Both ways out have to call
        // EndAllWindowsSet, or later writes would go on reaching all windows.
        write();
    } catch (...) {
        pTags->EndAllWindowsSet();
        throw;
    }
    pTags->EndAllWindowsSet();
}

} // namespace

// ---- Table ----

SDKTagTableC::~SDKTagTableC() { delete[] m_pTagTable; }

// Grows the array by one entry through a copy, so adding is linear in the table's size and
// pointers to old entries do not survive it. A null tag, a full count or a failed allocation
// leaves the table unchanged and is not reported to the caller.
void SDKTagTableC::AddTag(SDKTagBaseC* pTag) {
    if (!pTag || m_iTagCount == INT_MAX) return;
    TagTableEntry* pNew = new (std::nothrow) TagTableEntry[static_cast<std::size_t>(m_iTagCount) + 1];
    if (!pNew) return;
    for (int i = 0; i < m_iTagCount; ++i) pNew[i] = m_pTagTable[i];
    // A new entry has number 0, which the index leaves out, and earlier positions stay the same;
    // the index therefore remains right until SetTagEntryId gives the entry a number.
    pNew[m_iTagCount] = TagTableEntry{pTag, 0};
    delete[] m_pTagTable;
    m_pTagTable = pNew;
    ++m_iTagCount;
}

// The throwing form of FindTagById. The code is cast to int so that a catch (int), such as the one
// in ForTagOrAll, takes it whatever type the constant has.
SDKTagBaseC* SDKTagTableC::GetTagById(std::uint32_t dwTagId) {
    if (SDKTagBaseC* pTag = FindTagById(dwTagId)) return pTag;
    throw static_cast<int>(KEL_ERR_NOTAG);
}

// The position is not checked: it must be from 0 to the tag count less one. A changed number marks
// the index stale, which sends FindTagById back to searching the table until IndexTagIds runs
// again.
void SDKTagTableC::SetTagEntryId(int i, std::uint16_t wTagId) {
    if (m_pTagTable[i].wTagId == wTagId) return;
    m_pTagTable[i].wTagId = wTagId;
    m_bTagIndexStale = true;
}

// Builds an open-addressed hash table from tag number to table position. Lookups do not call it
// themselves; while the index is stale they search the table and find the same tags, only more
// slowly.
void SDKTagTableC::IndexTagIds() {
    if (!m_bTagIndexStale) return;
    // A power of two, for the mask, and at least twice the tag count, so that half the slots or
    // more stay empty and every probe ends. For 20 tags the size goes from 16 to 32 to 64.
    std::size_t cSlots = 16;
    while (cSlots < 2 * static_cast<std::size_t>(m_iTagCount)) cSlots *= 2;
    try {
        m_TagIndex.assign(cSlots, TagIndexSlot{0, 0});
    } catch (const std::bad_alloc&) {
        // The half-made index is dropped; an empty one also makes FindTagById search the table.
        m_TagIndex.clear();
        return; // stays stale: lookups search the table
    }
    const std::size_t cMask = cSlots - 1;
    for (int i = 0; i < m_iTagCount; ++i) {
        const std::uint16_t wId = m_pTagTable[i].wTagId;
        // Number 0 marks an empty slot, so an entry with that number cannot be stored.
        if (wId == 0) continue;
        // Starts at the number's own slot and steps on, wrapping at the end, until it meets the
        // same number or an empty slot. FindTagById must walk the same path.
        std::size_t s = TagIndexSlotOf(wId, cMask);
        while (m_TagIndex[s].wTagId != 0 && m_TagIndex[s].wTagId != wId) s = (s + 1) & cMask;
        // The first entry of a number answers, as a search from the start would.
        if (m_TagIndex[s].wTagId == 0) m_TagIndex[s] = TagIndexSlot{wId, i};
    }
    // Cleared only after the last entry is in, so that no lookup trusts a partly filled index.
    m_bTagIndexStale = false;
}

// Only the low 16 bits count: 0x10005 finds number 5. A missing number answers null here, where
// GetTagById throws.
SDKTagBaseC* SDKTagTableC::FindTagById(std::uint32_t dwTagId) {
    const std::uint16_t wId = static_cast<std::uint16_t>(dwTagId & 0xFFFF);
    // Number 0 marks internal settings: never reachable by number.
    if (wId == 0) return nullptr;
    // The test for an empty index is needed as well: the mask is its size less one, which would
    // wrap round for size 0.
    if (m_bTagIndexStale || m_TagIndex.empty()) {
        for (int i = 0; i < m_iTagCount; ++i)
            if (m_pTagTable[i].wTagId == wId) return m_pTagTable[i].pTag;
        return nullptr;
    }
    const std::size_t cMask = m_TagIndex.size() - 1;
    // No bound is needed, since the index keeps empty slots and the first one reached proves the
    // number absent.
    for (std::size_t s = TagIndexSlotOf(wId, cMask);; s = (s + 1) & cMask) {
        const TagIndexSlot& slot = m_TagIndex[s];
        if (slot.wTagId == wId) return m_pTagTable[slot.iPos].pTag;
        if (slot.wTagId == 0) return nullptr;
    }
}

namespace {
// Setting names are plain ASCII words: folding ASCII letters answers as the locale's comparison does, at
// a small part of its cost (the scan thread asks names on every page). Anything else is left to it.
bool IsPlainName(unsigned char c) { return c < 0x80 && c != '-' && c != '\''; }
// Folds A to Z only and leaves other bytes as they are; SameName has already passed anything
// beyond plain ASCII to lstrcmpiA.
char FoldAscii(unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); }
// Compares byte by byte while both names are plain, so "Window" and "WINDOW" match without a
// locale call. The terminating NUL counts as plain, which lets the loop see the end of either
// name.
bool SameName(const char* pszA, const char* pszB) {
    const auto* a = reinterpret_cast<const unsigned char*>(pszA);
    const auto* b = reinterpret_cast<const unsigned char*>(pszB);
    for (;; ++a, ++b) {
        // Starts over with the whole strings, not the rest of them. The hyphen and the apostrophe
        // come here because the locale's comparison gives them special weight.
        if (!IsPlainName(*a) || !IsPlainName(*b)) return lstrcmpiA(pszA, pszB) == 0;
        // Also ends names of different length: the NUL of the shorter differs from the other's
        // letter, so neither is read past its end.
        if (FoldAscii(*a) != FoldAscii(*b)) return false;
        if (!*a) return true;
    }
}
} // namespace

// Searches in table order, so the first of two tags with equal names answers. Tags without a name
// are passed over, and a null argument finds nothing.
SDKTagBaseC* SDKTagTableC::FindTagByName(const char* pszName) {
    if (!pszName) return nullptr;
    for (int i = 0; i < m_iTagCount; ++i) {
        const char* pszTagName = m_pTagTable[i].pTag->GetName();
        if (pszTagName && SameName(pszTagName, pszName)) return m_pTagTable[i].pTag;
    }
    return nullptr;
}

SDKTagBaseC* SDKTagTableC::GetTagByName(const char* pszName) {
    SDKTagBaseC* pTag = FindTagByName(pszName);
    if (!pTag) throw static_cast<int>(KEL_ERR_NOTAG);
    return pTag;
}

SDKTagBaseC* SDKTagTableC::GetWindowTag() {
    // Only a hit is remembered. While the Window tag has not been added yet, each call searches
    // again.
    if (!m_pWindowTag) m_pWindowTag = FindTagByName("Window");
    return m_pWindowTag;
}

// Answers true only after it has moved the Window setting from 1 to -1, and the caller then owes
// one EndAllWindowsSet. On false nothing was changed and that call must not follow.
bool SDKTagTableC::BeginAllWindowsSet(SDKTagBaseC* pTag) {
    SDKTagBaseC* pWindow = GetWindowTag();
    if (!pWindow || !pTag) return false;
    // Only a setting indexed over every window cares; the Window setting itself may have no values yet.
    bool bOverAllWindows = false;
    for (int d = 0; d < pTag->GetIndexDimCount(); ++d) {
        const SDKIndexDimC* pDim = pTag->GetIndexDim(d);
        // A negative minimum means the dimension accepts the index -1 that the second write uses.
        if (pDim->pIndexTag == pWindow && pDim->iMinimum < 0) bOverAllWindows = true;
    }
    // Storage is tested before GetLong, which needs a value to read. Any window other than 1 gets
    // only the plain write, so a host that chose window 2 changes window 2 alone.
    if (!bOverAllWindows || !pWindow->HasValueStorage() || pWindow->GetLong(0) != 1) return false;
    pWindow->SetLong(0, -1);
    return true;
}

void SDKTagTableC::EndAllWindowsSet() {
    // Can write a fixed 1 because BeginAllWindowsSet succeeds only from that value; called without
    // it, this would move the host's window.
    if (SDKTagBaseC* pWindow = GetWindowTag()) pWindow->SetLong(0, 1);
}

// Gives every tag a copy of its values for the scan, or none at all.
void SDKTagTableC::BeginScanTags() {
    try {
        for (int i = 0; i < m_iTagCount; ++i) m_pTagTable[i].pTag->CopyToScanSet();
    } catch (...) {
        // Frees all tags, including those the copying never reached, so FreeScanSet has to accept
        // a tag without a scan set.
        for (int i = 0; i < m_iTagCount; ++i) m_pTagTable[i].pTag->FreeScanSet();
        throw;
    }
    // Raised once every copy exists; EndScanTags lowers it before freeing the first one. The flag
    // is thus never up while a tag lacks its copy.
    m_bScanSnapshot = 1;
}

void SDKTagTableC::EndScanTags() {
    m_bScanSnapshot = 0;
    for (int i = 0; i < m_iTagCount; ++i) m_pTagTable[i].pTag->FreeScanSet();
}

void SDKTagTableC::FindCachingTags() {
    // The tag count serves as the list's version: while it is unchanged the list is reused.
    // UsesCache is therefore asked once per tag and table size, and a later change in its answer
    // would go unseen until another tag is added.
    if (m_iCachingTagsOf == m_iTagCount) return;
    m_CachingTags.clear();
    for (int i = 0; i < m_iTagCount; ++i)
        if (m_pTagTable[i].pTag->UsesCache()) m_CachingTags.push_back(m_pTagTable[i].pTag);
    m_iCachingTagsOf = m_iTagCount;
}

// A tag that does not use the cache never reads its cache bytes.
void SDKTagTableC::EnableTagCache() {
    FindCachingTags();
    for (SDKTagBaseC* pTag : m_CachingTags) {
        pTag->m_bCacheEnabled = 1;
        // Marked invalid on every enabling, so that a value cached in an earlier period is not
        // answered now.
        pTag->m_bCacheValid = 0;
    }
    m_bTagCache = 1;
}

void SDKTagTableC::ClearTagCache() {
    FindCachingTags();
    // Only the enabled mark is lowered; the valid mark may stay set, because EnableTagCache resets
    // it before the cache is used again.
    for (SDKTagBaseC* pTag : m_CachingTags) pTag->m_bCacheEnabled = 0;
    m_bTagCache = 0;
}

// ---- Tag operations ----

namespace {

// The all-settings operations refuse to run while some setting has no value storage yet (between the
// driver's creation and its start): they would act on some settings and not on others.
void RequireAllStorage(const TagTableEntry* pTable, int iCount, const char* pszOperation) {
    // Runs over the whole table before the caller changes its first tag, so a refusal leaves every
    // setting as it was.
    for (int i = 0; i < iCount; ++i) {
        if (!pTable[i].pTag->HasValueStorage()) {
            LogPrintf(LOG_ZENT_MSG, "%s (ALL): a setting has no values yet\n", pszOperation);
            RefuseTag(pTable[i].pTag, "value storage exists");
        }
    }
}

void PrepareHostQuery(SDKTagTableC* pTags, std::uint32_t wTagId) {
    // Config_1's device list is rebuilt before the host reads it.
    if ((wTagId & 0xFFFF) != keltag::Config_1) return;
    // A missing tag is passed over here; the caller's own lookup decides whether that is an error.
    if (SDKTagBaseC* pTag = pTags->FindTagById(keltag::Config_1)) pTag->BeforeHostQuery();
}

// A disabled setting answers its disabled value, but only for elements it has: the element is checked
// first, enabled or not.
void RequireElement(SDKTagBaseC* pTag, std::uint32_t wIndex) {
    // Compared in 64 bits: index 0xFFFFFFFF stays 4294967295 and is refused, where a cast to int
    // would make it -1 and let it through.
    if (static_cast<std::int64_t>(wIndex) >= pTag->GetLength()) RefuseTag(pTag, "element inside the length", wIndex);
}

} // namespace

std::int32_t SDKTagTableC::TagGetLong(std::uint32_t wTagId, std::uint32_t wIndex) {
    LogPrintf(LOG_ZENT_MSG, "TagGetLong(wTagID=%d, wIndex=%d)\n", static_cast<int>(wTagId), static_cast<int>(wIndex));
    // Number 0 turns the call into a listing: wIndex counts only entries that have a number. With
    // table numbers 0, 256, 0, 257, index 1 answers 257. TagGetLength with number 0 gives the
    // count to loop over.
    if (wTagId == 0) {
        std::uint32_t n = 0;
        for (int i = 0; i < m_iTagCount; ++i) {
            if (m_pTagTable[i].wTagId == 0) continue;
            if (n++ == wIndex) return m_pTagTable[i].wTagId;
        }
        KelRefuse(nullptr, 0, "tag list position inside the list", wIndex);
    }
    SDKTagBaseC* pTag = GetTagById(wTagId);
    // Comes before the read because a disabled setting would otherwise answer its disabled value
    // for an element it does not have.
    RequireElement(pTag, wIndex);
    const std::int32_t v = pTag->GetLong(static_cast<int>(wIndex));
    LogPrintf(LOG_ZENT_MSG, "TagGetLong(   %s Return=%ld (0x%08lx)\n", pTag->GetName(), static_cast<long>(v),
              static_cast<unsigned long>(static_cast<std::uint32_t>(v)));
    return v;
}

// The fallback covers only a missing tag; an error thrown by the tag's own GetLong still reaches
// the caller.
std::int32_t SDKTagTableC::TagGetLongNE(std::uint32_t wTagId, std::uint32_t wIndex, std::int32_t lFallback) {
    SDKTagBaseC* pTag = FindTagById(wTagId);
    if (!pTag) {
        LogPrintf(LOG_ZENT_MSG, "TagGetLongNE(Can't find tag wTagID=0x%0x)\n", U(wTagId));
        return lFallback;
    }
    const std::int32_t v = pTag->GetLong(static_cast<int>(wIndex & 0xFFFF));
    LogPrintf(LOG_ZENT_MSG, "TagGetLongNE(%s wTagID=0x%0x, wIndex=%d, Return=%ld (0x%08lx))\n", pTag->GetName(),
              U(wTagId), static_cast<int>(wIndex), static_cast<long>(v),
              static_cast<unsigned long>(static_cast<std::uint32_t>(v)));
    return v;
}

void SDKTagTableC::TagGetRational(std::uint32_t wTagId, std::uint32_t wIndex, std::int32_t* plNumerator,
                                    std::int32_t* plDenominator) {
    LogPrintf(LOG_ZENT_MSG, "TagGetRational(wTagID=0x%0x, wIndex=%d)\n", U(wTagId), static_cast<int>(wIndex));
    SDKTagBaseC* pTag = GetTagById(wTagId);
    RequireElement(pTag, wIndex);
    // Read into a local first, so the caller's two numbers stay untouched if the tag throws.
    const SDKRatC r = pTag->GetRational(static_cast<int>(wIndex));
    *plNumerator = r.Numerator();
    *plDenominator = r.Denominator();
    LogPrintf(LOG_ZENT_MSG, "TagGetRational(   %s Return=%ld/%ld)\n", pTag->GetName(), static_cast<long>(r.Numerator()),
              static_cast<long>(r.Denominator()));
}

void SDKTagTableC::TagGetAscii(std::uint32_t wTagId, std::uint32_t wSize, char* pszBuffer) {
    LogPrintf(LOG_ZENT_MSG, "TagGetAscii(wTagID=0x%0x, wLength=%d)\n", U(wTagId), static_cast<int>(wSize));
    // Before the lookup and the read, so that a request for Config_1 sees the rebuilt list.
    // TagGetLength does the same, since its answer describes that text.
    PrepareHostQuery(this, wTagId);
    SDKTagBaseC* pTag = GetTagById(wTagId);
    CopyTextBounded(pszBuffer, pTag->GetValueText(0, 0), wSize);
    // With size 0 the buffer may hold no text at all, so the log must not print it.
    LogPrintf(LOG_ZENT_MSG, "TagGetAscii(   %s Return=\"%s\")\n", pTag->GetName(), wSize ? pszBuffer : "");
}

std::int32_t SDKTagTableC::TagGetLength(std::uint32_t wTagId) {
    LogPrintf(LOG_ZENT_MSG, "TagGetLength (wTagID=0x%x)\n", U(wTagId));
    if (wTagId == 0) {
        std::int32_t n = 0;
        for (int i = 0; i < m_iTagCount; ++i)
            if (m_pTagTable[i].wTagId != 0) ++n;
        return n;
    }
    PrepareHostQuery(this, wTagId);
    SDKTagBaseC* pTag = GetTagById(wTagId);
    // A text tag answers the length of its display text plus the NUL, the room TagGetAscii needs:
    // "Auto" gives 5. Other types answer their number of elements.
    const std::int32_t n = pTag->GetType() == KEL_TAG_TYPE_ASCII
                               ? static_cast<std::int32_t>(std::strlen(pTag->GetValueText(0, 0))) + 1
                               : pTag->GetLength();
    LogPrintf(LOG_ZENT_MSG, "TagGetLength (   %s Return=%d)\n", pTag->GetName(), static_cast<int>(n));
    return n;
}

std::int32_t SDKTagTableC::TagGetTwainInfo(std::uint32_t wTagId) {
    LogPrintf(LOG_ZENT_MSG, "TagGetTwainInfo(wTagID=0x%0x)\n", U(wTagId));
    SDKTagBaseC* pTag = GetTagById(wTagId);
    const std::int32_t v = pTag->GetTwainInfo();
    LogPrintf(LOG_ZENT_MSG, "TagGetTwainInfo(   %s Return=%ld (0x%08lx)\n", pTag->GetName(), static_cast<long>(v),
              static_cast<unsigned long>(static_cast<std::uint32_t>(v)));
    return v;
}

std::int32_t SDKTagTableC::TagGetLongDefault(std::uint32_t wTagId, std::uint32_t wIndex) {
    LogPrintf(LOG_ZENT_MSG, "TagGetLongDefault (wTagID=0x%x)\n", U(wTagId));
    SDKTagBaseC* pTag = GetTagById(wTagId);
    const std::int32_t v = pTag->GetLongDefault(static_cast<int>(wIndex));
    LogPrintf(LOG_ZENT_MSG, "TagGetLongDefault (   %s Return=%d (0x%x))\n", pTag->GetName(), static_cast<int>(v),
              static_cast<unsigned>(v));
    return v;
}

void SDKTagTableC::TagGetRationalDefault(std::uint32_t wTagId, std::uint32_t wIndex, std::int32_t* plNumerator,
                                           std::int32_t* plDenominator) {
    LogPrintf(LOG_ZENT_MSG, "TagGetRationalDefault (wTagID=0x%x)\n", U(wTagId));
    SDKTagBaseC* pTag = GetTagById(wTagId);
    const SDKRatC r = pTag->GetRationalDefault(static_cast<int>(wIndex));
    *plNumerator = r.Numerator();
    *plDenominator = r.Denominator();
    LogPrintf(LOG_ZENT_MSG, "TagGetRationalDefault (   %s Return=%d/%d)\n", pTag->GetName(),
              static_cast<int>(r.Numerator()), static_cast<int>(r.Denominator()));
}

namespace {

// The display text of a text tag's default: its choice's text when the default is one of the list texts.
std::string DefaultDisplayText(SDKTagBaseC* pTag, bool bIgnoreCase) {
    // Held to the end of the function, since the texts compared below come from this choice
    // object.
    SharedChoicePtr c = RequireChoice(pTag);
    const std::string def = c->GetAsciiDefault();
    SharedChoicePtr cKind = RequireChoice(pTag);
    // Only a list kind has texts to look through. Any other kind, or a default that matches no
    // list entry, answers the default as stored.
    if (cKind->GetKind() & KEL_CHOICE_KIND_LIST) {
        const int n = c->GetCount();
        for (int i = 0; i < n; ++i) {
            const char* pszText = c->GetAscii(i);
            if ((bIgnoreCase ? lstrcmpiA(pszText, def.c_str()) : std::strcmp(pszText, def.c_str())) == 0)
                return pTag->GetChoiceText(i, 0);
        }
    }
    return def;
}

} // namespace

void SDKTagTableC::TagGetAsciiDefault(std::uint32_t wTagId, std::uint32_t wSize, char* pszBuffer) {
    LogPrintf(LOG_ZENT_MSG, "TagGetAsciiDefault (wTagID=0x%x)\n", U(wTagId));
    PrepareHostQuery(this, wTagId);
    SDKTagBaseC* pTag = GetTagById(wTagId);
    // The temporary string lives until the end of this statement, so its c_str is valid throughout
    // the copy.
    CopyTextBounded(pszBuffer, DefaultDisplayText(pTag, false).c_str(), wSize);
    LogPrintf(LOG_ZENT_MSG, "TagGetAsciiDefault (   %s Return=\"%s\")\n", pTag->GetName(), wSize ? pszBuffer : "");
}

std::int32_t SDKTagTableC::TagGetLengthDefault(std::uint32_t wTagId) {
    LogPrintf(LOG_ZENT_MSG, "TagGetLengthDefault (wTagID=0x%x)\n", U(wTagId));
    PrepareHostQuery(this, wTagId);
    SDKTagBaseC* pTag = GetTagById(wTagId);
    // For text the answer covers the display form of the default and its NUL, not the tag's
    // element count.
    const std::int32_t n = pTag->GetType() == KEL_TAG_TYPE_ASCII
                               ? static_cast<std::int32_t>(DefaultDisplayText(pTag, true).size()) + 1
                               : pTag->GetLengthDefault();
    LogPrintf(LOG_ZENT_MSG, "TagGetLengthDefault (   %s Return=%d)\n", pTag->GetName(), static_cast<int>(n));
    return n;
}

int SDKTagTableC::GetType(std::uint32_t wTagId) {
    LogPrintf(LOG_ZENT_MSG, "GetType (wTagID=0x%x)\n", U(wTagId));
    SDKTagBaseC* pTag = GetTagById(wTagId);
    const int iType = pTag->GetType();
    LogPrintf(LOG_ZENT_MSG, "GetType (   %s Return Type=%d)\n", pTag->GetName(), iType);
    return iType;
}

// A set for an unknown number is logged and ignored, whereas the reads throw for it. A host can
// thus send settings that this driver does not have.
void SDKTagTableC::TagSetLong(std::uint32_t wTagId, std::uint32_t wIndex, std::int32_t lValue) {
    SDKTagBaseC* pTag = FindTagById(wTagId);
    if (!pTag) {
        LogPrintf(LOG_ZENT_MSG, "TagSetLong(Can't find tag wTagID=0x%0x)\n", U(wTagId));
        return;
    }
    LogPrintf(LOG_ZENT_MSG, "TagSetLong(%s wTagID=0x%0x, wIndex=%d, lValue=%ld (0x%x))\n", pTag->GetName(), U(wTagId),
              static_cast<int>(wIndex), static_cast<long>(lValue), static_cast<unsigned>(lValue));
    // Checked once ahead of both possible writes, so a bad index changes neither the current
    // window nor all windows.
    RequireElement(pTag, wIndex);
    SetThroughAllWindows(this, pTag, [&] { pTag->SetLong(static_cast<int>(wIndex), lValue); });
}

void SDKTagTableC::TagSetRational(std::uint32_t wTagId, std::uint32_t wIndex, std::int32_t lNumerator,
                                    std::int32_t lDenominator) {
    SDKTagBaseC* pTag = FindTagById(wTagId);
    if (!pTag) {
        LogPrintf(LOG_ZENT_MSG, "TagSetRational(Can't find tag wTagID=0x%0x)\n", U(wTagId));
        return;
    }
    LogPrintf(LOG_ZENT_MSG, "TagSetRational(%s wTagID=0x%0x, wIndex=%d, Value=%ld/%ld)\n", pTag->GetName(), U(wTagId),
              static_cast<int>(wIndex), static_cast<long>(lNumerator), static_cast<long>(lDenominator));
    RequireElement(pTag, wIndex);
    // Both writes take the pair as SDKRatC holds it, not the raw arguments.
    const SDKRatC r(lNumerator, lDenominator);
    SetThroughAllWindows(this, pTag,
                         [&] { pTag->SetRational(static_cast<int>(wIndex), r.Numerator(), r.Denominator()); });
}

void SDKTagTableC::TagSetAscii(std::uint32_t wTagId, const char* pszText) {
    PrepareHostQuery(this, wTagId);
    SDKTagBaseC* pTag = FindTagById(wTagId);
    if (!pTag) {
        LogPrintf(LOG_ZENT_MSG, "TagSetAscii(Can't find tag wTagID=0x%0x)\n", U(wTagId));
        return;
    }
    // strnlen stops one character past the limit, so testing costs no more than that however long
    // the text is; the full length is measured only for the refusal.
    if (pszText && strnlen(pszText, KEL_TAG_MAX_TEXT + 1) > KEL_TAG_MAX_TEXT)
        RefuseTag(pTag, "text of at most 65534 characters", static_cast<long long>(std::strlen(pszText)));
    LogPrintf(LOG_ZENT_MSG, "TagSetAscii(%s wTagID=0x%0x, lpszValue=\"%s\")\n", pTag->GetName(), U(wTagId), pszText);
    SetThroughAllWindows(this, pTag, [&] { pTag->SetFromText(pszText, 0); });
}

// The range is checked before the lookup, so a bad length is refused even for a number no tag has.
void SDKTagTableC::TagSetLength(std::uint32_t wTagId, std::int32_t lLength) {
    // A setting keeps element 0: its reads, defaults and the other settings' rules all use it.
    if (lLength < 1 || lLength > KEL_TAG_MAX_LENGTH) KelRefuse(nullptr, wTagId, "length 1 to 65536", lLength);
    SDKTagBaseC* pTag = FindTagById(wTagId);
    if (!pTag) {
        LogPrintf(LOG_ZENT_MSG, "TagSetLength (Can't find tag wTagID=0x%x)\n", U(wTagId));
        return;
    }
    LogPrintf(LOG_ZENT_MSG, "TagSetLength (%s wTagID=0x%x leng=%d)\n", pTag->GetName(), U(wTagId),
              static_cast<int>(lLength));
    pTag->SetLength(lLength);
}

std::int32_t SDKTagTableC::TagSetDefault(KelWord lParam1) {
    // Takes the whole message word and masks it here; the upper half is ignored. Number 0 means
    // every setting.
    const std::uint32_t wTagId = static_cast<std::uint32_t>(lParam1) & 0xFFFF;
    if (wTagId == 0) {
        LogPrintf(LOG_ZENT_MSG, "TagSetDefault (wTagID=0)\n");
        RequireAllStorage(m_pTagTable, m_iTagCount, "TagSetDefault");
        // An error from one tag ends this loop and reaches the caller, unlike the all-tags loop of
        // ForTagOrAll, which goes on to the next tag.
        for (int i = 0; i < m_iTagCount; ++i) m_pTagTable[i].pTag->SetDefaultAll();
        return 0;
    }
    PrepareHostQuery(this, wTagId);
    SDKTagBaseC* pTag = FindTagById(wTagId);
    if (!pTag) {
        LogPrintf(LOG_ZENT_MSG, "TagSetDefault (Can't find tag wTagID=0x%x)\n", U(wTagId));
        return 0;
    }
    pTag->SetDefaultAll();
    LogPrintf(LOG_ZENT_MSG, "TagSetDefault (%s wTagID=0x%x)\n", pTag->GetName(), U(wTagId));
    return 0;
}

namespace {

// One saved-set operation on one tag, or on every tag with each tag's error ignored.
void ForTagOrAll(SDKTagTableC* pTags, const TagTableEntry* pTable, int iCount, std::uint32_t wTagId,
                 const char* pszName, void (SDKTagBaseC::*pfn)()) {
    LogPrintf(LOG_ZENT_MSG, "%s (wTagID=0x%x)\n", pszName, U(wTagId));
    // With a single tag nothing is caught: an unknown number or a failed operation is the caller's
    // error.
    if (wTagId != 0) {
        (pTags->GetTagById(wTagId)->*pfn)();
        return;
    }
    LogPrintf(LOG_ZENT_MSG, "%s (ALL)\n", pszName);
    RequireAllStorage(pTable, iCount, pszName);
    for (int i = 0; i < iCount; ++i) {
        // The try stands inside the loop, so one tag's failure does not keep the others from their
        // turn. Only int error codes are ignored; any other exception still leaves the loop.
        try {
            (pTable[i].pTag->*pfn)();
        } catch (int) {
        }
    }
}

} // namespace

// Pushes the current values onto each tag's saved set. TagRestoreValue later pops them back, and
// TagFlushValue drops them and leaves the current values in place.
void SDKTagTableC::TagSaveValue(std::uint32_t wTagId) {
    ForTagOrAll(this, m_pTagTable, m_iTagCount, wTagId, "TagSaveValue", &SDKTagBaseC::PushValues);
}
void SDKTagTableC::TagFlushValue(std::uint32_t wTagId) {
    ForTagOrAll(this, m_pTagTable, m_iTagCount, wTagId, "TagFlushValue", &SDKTagBaseC::DropValues);
}
void SDKTagTableC::TagRestoreValue(std::uint32_t wTagId) {
    ForTagOrAll(this, m_pTagTable, m_iTagCount, wTagId, "TagRestoreValue", &SDKTagBaseC::PopValues);
}

// The full number is compared, without a mask; the dispatcher passes only 16 bits. A tag outside
// the table affects nothing and answers 0.
std::uint16_t SDKTagTableC::TagGetAffectCount(std::uint32_t wTagId) {
    LogPrintf(LOG_ZENT_MSG, "TagGetAffectCount (wTagID=0x%x)\n", U(wTagId));
    for (const AffectRow& row : kAffects)
        if (row.wTag == wTagId) return row.wCount;
    return 0;
}

std::uint16_t SDKTagTableC::TagGetAffect(std::uint32_t wTagId, std::uint32_t wIndex) {
    LogPrintf(LOG_ZENT_MSG, "TagGetAffect (wTagID=0x%x  wIndex=%d)\n", U(wTagId), static_cast<int>(wIndex));
    // An index beyond the row's count falls back to the first entry, so the padding is never
    // answered. For SamplesPerPixel, index 2 gives PhotoMetric and index 5 gives BitsPerSample.
    for (const AffectRow& row : kAffects)
        if (row.wTag == wTagId) return row.wAffected[wIndex < row.wCount ? wIndex : 0];
    return 0;
}

std::uint16_t SDKTagTableC::GetChoiceCount(std::uint32_t wTagId) {
    LogPrintf(LOG_ZENT_MSG, "GetChoiceCount (wTagID=0x%x)\n", U(wTagId));
    PrepareHostQuery(this, wTagId);
    SDKTagBaseC* pTag = GetTagById(wTagId);
    LogPrintf(LOG_ZENT_MSG, "GetChoiceCount (found tag)");
    // The host reads 16 bits: a larger count answers the largest it can hold, not its low bits.
    const std::uint16_t wCount = Clamp16(RequireChoice(pTag)->GetCount());
    LogPrintf(LOG_ZENT_MSG, "got count");
    LogPrintf(LOG_ZENT_MSG, "GetChoiceCount (   %s Return=%d)\n", pTag->GetName(), static_cast<int>(wCount));
    return wCount;
}

std::uint32_t SDKTagTableC::GetChoiceFlags(std::uint32_t wTagId) {
    LogPrintf(LOG_ZENT_MSG, "GetChoiceFlags (wTagID=0x%x)\n", U(wTagId));
    SDKTagBaseC* pTag = GetTagById(wTagId);
    const std::uint32_t dwKind = RequireChoice(pTag)->GetKind();
    LogPrintf(LOG_ZENT_MSG, "GetChoiceFlags (   %s Return Flags=0x%08lx)\n", pTag->GetName(),
              static_cast<unsigned long>(dwKind));
    return dwKind;
}

std::int32_t SDKTagTableC::GetChoiceLong(std::uint32_t wTagId, std::uint32_t wIndex) {
    LogPrintf(LOG_ZENT_MSG, "GetChoiceLong (wTagID=0x%x) wIndex=%d)\n", U(wTagId), static_cast<int>(wIndex));
    SDKTagBaseC* pTag = GetTagById(wTagId);
    const std::int32_t v = RequireChoice(pTag)->GetLong(static_cast<int>(wIndex));
    LogPrintf(LOG_ZENT_MSG, "GetChoiceLong (   %s Return=%ld (0x%x))\n", pTag->GetName(), static_cast<long>(v),
              static_cast<unsigned>(v));
    return v;
}

void SDKTagTableC::GetChoiceRational(std::uint32_t wTagId, std::uint32_t wIndex, std::int32_t* plNumerator,
                                       std::int32_t* plDenominator) {
    LogPrintf(LOG_ZENT_MSG, "GetChoiceRational (wTagID=0x%x wIndex=%d)\n", U(wTagId), static_cast<int>(wIndex));
    SDKTagBaseC* pTag = GetTagById(wTagId);
    const SDKRatC r = RequireChoice(pTag)->GetRational(static_cast<int>(wIndex));
    *plNumerator = r.Numerator();
    *plDenominator = r.Denominator();
    LogPrintf(LOG_ZENT_MSG, "GetChoiceRational (   %s Return=%d/%d)\n", pTag->GetName(),
              static_cast<int>(r.Numerator()), static_cast<int>(r.Denominator()));
}

// Never answers null. The text is not the caller's to free, and the dispatcher copies it out at
// once.
const char* SDKTagTableC::GetChoiceAscii(std::uint32_t wTagId, std::uint32_t wIndex) {
    LogPrintf(LOG_ZENT_MSG, "GetChoiceAscii (wTagID=0x%x wIndex=%d)\n", U(wTagId), static_cast<int>(wIndex));
    PrepareHostQuery(this, wTagId);
    SDKTagBaseC* pTag = GetTagById(wTagId);
    // The index is narrowed to a signed 16-bit number, so 0xFFFF reaches GetChoiceText as -1.
    // GetChoiceAsciiLen must convert in the same way, or length and text would belong to different
    // choices.
    const char* pszText = pTag->GetChoiceText(static_cast<std::int16_t>(wIndex & 0xFFFF), 0);
    if (!pszText) pszText = "";
    LogPrintf(LOG_ZENT_MSG, "GetChoiceAscii (   %s Return=\"%s\")\n", pTag->GetName(), pszText);
    return pszText;
}

std::uint16_t SDKTagTableC::GetChoiceAsciiLen(std::uint32_t wTagId, std::uint32_t wIndex) {
    LogPrintf(LOG_ZENT_MSG, "GetChoiceAsciiLen (wTagID=0x%x) wIndex=%d)\n", U(wTagId), static_cast<int>(wIndex));
    PrepareHostQuery(this, wTagId);
    SDKTagBaseC* pTag = GetTagById(wTagId);
    const char* pszText = pTag->GetChoiceText(static_cast<std::int16_t>(wIndex & 0xFFFF), 0);
    // The NUL is added in 64 bits before the clamp: a text of 65535 characters answers 65535
    // instead of wrapping to 0. A missing text counts as empty and answers 1.
    const std::uint16_t wLength = Clamp16(static_cast<std::int64_t>(pszText ? std::strlen(pszText) : 0) + 1);
    LogPrintf(LOG_ZENT_MSG, "GetChoiceAsciiLen (   %s Return Length=%d)\n", pTag->GetName(), static_cast<int>(wLength));
    return wLength;
}

// Answers 0 whether or not anything changed; only an unknown tag or an error thrown by the tag
// tells the caller that the request failed.
std::int32_t SDKTagTableC::ModifyChoiceLong(std::uint32_t wTagId, std::uint32_t wFlag, std::int32_t lValue) {
    LogPrintf(LOG_ZENT_MSG, "ModifyChoiceLong (wTagID=0x%x) wFlag=0x%x lValue=%ld)\n", U(wTagId), U(wFlag),
              static_cast<long>(lValue));
    SDKTagBaseC* pTag = GetTagById(wTagId);
    const int iType = pTag->GetType();
    auto* pLong = dynamic_cast<SDKTagLongC*>(pTag);
    // Both the class and the reported type must fit. A tag of another kind is left alone without
    // an error.
    if (!pLong || (iType != KEL_TAG_TYPE_BYTE && iType != KEL_TAG_TYPE_SHORT && iType != KEL_TAG_TYPE_LONG)) return 0;
    switch (wFlag) {
    case KEL_MODIFY_ADD_EXCLUDED: pLong->AddExcludedChoice(lValue); break;
    case KEL_MODIFY_REMOVE_EXCLUDED: pLong->RemoveExcludedChoice(lValue); break;
    case KEL_MODIFY_CLEAR_EXCLUDED: pLong->ClearExcludedChoices(); break;
    case KEL_MODIFY_ADD_ALLOWED: pLong->AddAllowedChoice(lValue); break;
    case KEL_MODIFY_REMOVE_ALLOWED: pLong->RemoveAllowedChoice(lValue); break;
    case KEL_MODIFY_CLEAR_ALLOWED: pLong->ClearAllowedChoices(); break;
    default: break;
    }
    return 0;
}

std::int32_t SDKTagTableC::ModifyChoiceRational(std::uint32_t wTagId, std::uint32_t wFlag, const std::int32_t* plPair) {
    LogPrintf(LOG_ZENT_MSG, "ModifyChoiceRational (wTagID=0x%x) wFlag=0x%x lValue=%ld/%ld)\n", U(wTagId), U(wFlag),
              static_cast<long>(plPair ? plPair[0] : 0), static_cast<long>(plPair ? plPair[1] : 0));
    // Stands before the lookup, so a missing value is refused even when the number is unknown.
    // Clear actions pass with a null pointer.
    if (!plPair && ModifyNeedsValue(wFlag)) KelRefuse(nullptr, wTagId, "choice value given", wFlag);
    SDKTagBaseC* pTag = GetTagById(wTagId);
    auto* pRat = dynamic_cast<SDKTagRatC*>(pTag);
    if (!pRat || pTag->GetType() != KEL_TAG_TYPE_RATIONAL) return 0;
    SDKRatC r;
    // For a clear action without a pair r keeps its initial value, which those cases do not use.
    if (plPair) r.Set(plPair[0], plPair[1]);
    switch (wFlag) {
    case KEL_MODIFY_ADD_EXCLUDED: pRat->AddExcludedChoice(r); break;
    case KEL_MODIFY_REMOVE_EXCLUDED: pRat->RemoveExcludedChoice(r); break;
    case KEL_MODIFY_CLEAR_EXCLUDED: pRat->ClearExcludedChoices(); break;
    case KEL_MODIFY_ADD_ALLOWED: pRat->AddAllowedChoice(r); break;
    case KEL_MODIFY_REMOVE_ALLOWED: pRat->RemoveAllowedChoice(r); break;
    case KEL_MODIFY_CLEAR_ALLOWED: pRat->ClearAllowedChoices(); break;
    default: break;
    }
    return 0;
}

std::int32_t SDKTagTableC::ModifyChoiceAscii(std::uint32_t wTagId, std::uint32_t wFlag, const char* pszText) {
    LogPrintf(LOG_ZENT_MSG, "ModifyChoiceAscii (wTagID=0x%x) wFlag=0x%x lValue=\"%s\")\n", U(wTagId), U(wFlag),
              pszText ? pszText : "");
    // After this test pszText can be null only for the clear actions and unknown flags, whose
    // cases do not touch it.
    if (!pszText && ModifyNeedsValue(wFlag)) KelRefuse(nullptr, wTagId, "choice text given", wFlag);
    SDKTagBaseC* pTag = GetTagById(wTagId);
    auto* pAscii = dynamic_cast<SDKTagAsciiC*>(pTag);
    if (!pAscii || pTag->GetType() != KEL_TAG_TYPE_ASCII) return 0;
    switch (wFlag) {
    case KEL_MODIFY_ADD_EXCLUDED: pAscii->AddExcludedChoice(pszText); break;
    case KEL_MODIFY_REMOVE_EXCLUDED: pAscii->RemoveExcludedChoice(pszText); break;
    case KEL_MODIFY_CLEAR_EXCLUDED: pAscii->ClearExcludedChoices(); break;
    case KEL_MODIFY_ADD_ALLOWED: pAscii->AddAllowedChoice(pszText); break;
    case KEL_MODIFY_REMOVE_ALLOWED: pAscii->RemoveAllowedChoice(pszText); break;
    case KEL_MODIFY_CLEAR_ALLOWED: pAscii->ClearAllowedChoices(); break;
    default: break;
    }
    return 0;
}

// ---- Message decoding ----

bool SDKTagTableC::IsReadMessage(std::uint32_t wCode) {
    // Codes listed here run inside a KelReadScope. A read left off the list still works, only
    // without the scope, so a new read message belongs both here and in DispatchTagMessageIn.
    switch (wCode) {
    case KEL_TAG_GET_LONG:
    case KEL_TAG_GET_RATIONAL:
    case KEL_TAG_GET_ASCII:
    case KEL_TAG_GET_LENGTH:
    case KEL_TAG_GET_TWAIN_INFO:
    case KEL_TAG_GET_LONG_DEF:
    case KEL_TAG_GET_RATIONAL_DEF:
    case KEL_TAG_GET_ASCII_DEF:
    case KEL_TAG_GET_LENGTH_DEF:
    case KEL_TAG_GET_TYPE:
    case KEL_TAG_GET_AFFECT_COUNT:
    case KEL_TAG_GET_AFFECT:
    case KEL_CHOICE_GET_COUNT:
    case KEL_CHOICE_GET_LONG:
    case KEL_CHOICE_GET_RATIONAL:
    case KEL_CHOICE_GET_ASCII:
    case KEL_CHOICE_GET_ASCII_LEN:
    case KEL_CHOICE_GET_FLAGS:
        return true;
    default:
        return false;
    }
}

KelResult SDKTagTableC::DispatchTagMessage(std::uint32_t wCode, KelWord lParam1, KelWord lParam2) {
    if (IsReadMessage(wCode)) {
        // A read asks the same choices many times over (each checked read of a dependent setting).
        const KelReadScope scope;
        // The scope object is destroyed only after this call has finished, so it covers the whole
        // message.
        return DispatchTagMessageIn(wCode, lParam1, lParam2);
    }
    return DispatchTagMessageIn(wCode, lParam1, lParam2);
}

KelResult SDKTagTableC::DispatchTagMessageIn(std::uint32_t wCode, KelWord lParam1, KelWord lParam2) {
    // One word carries two 16-bit values: 0x00020103 gives id 0x0103 and hi 2. Depending on the
    // message, hi is an element index, a buffer size or a choice action, so none of these can
    // exceed 65535.
    const std::uint32_t id = static_cast<std::uint32_t>(lParam1) & 0xFFFF;
    const std::uint32_t hi = (static_cast<std::uint32_t>(lParam1) >> 16) & 0xFFFF;
    switch (wCode) {
    case KEL_TAG_GET_LONG: {
        auto* p = Out<std::int32_t>(lParam2);
        *p = TagGetLong(id, hi);
        return 0;
    }
    case KEL_TAG_GET_RATIONAL: {
        auto* p = Out<std::int32_t>(lParam2);
        // The host's pair is written only after the getter has returned, so an error leaves both
        // of its numbers as they were.
        std::int32_t n = 0, d = 1;
        TagGetRational(id, hi, &n, &d);
        p[0] = n, p[1] = d;
        return 0;
    }
    case KEL_TAG_GET_ASCII:
        // The pointer is required even when the size in hi is 0.
        TagGetAscii(id, hi, Out<char>(lParam2));
        return 0;
    case KEL_TAG_GET_LENGTH: {
        auto* p = Out<std::int32_t>(lParam2);
        *p = TagGetLength(id);
        return 0;
    }
    case KEL_TAG_GET_TWAIN_INFO: {
        auto* p = Out<std::int32_t>(lParam2);
        *p = TagGetTwainInfo(id);
        return 0;
    }
    case KEL_TAG_SET_ASCII:
        // A null text is refused here, so TagSetAscii gets a real string whenever it is reached by
        // message.
        TagSetAscii(id, Out<const char>(lParam2));
        return 0;
    case KEL_TAG_SET_LONG:
        // The parameter is the value itself, not a pointer, and only its low 32 bits are kept; 0
        // is therefore valid and must not go through Out.
        TagSetLong(id, hi, static_cast<std::int32_t>(lParam2));
        return 0;
    case KEL_TAG_SET_RATIONAL: {
        const auto* p = Out<const std::int32_t>(lParam2);
        TagSetRational(id, hi, p[0], p[1]);
        return 0;
    }
    case KEL_TAG_SET_LENGTH:
        // The length is the parameter itself; a word beyond 32 bits is no length at all.
        if (lParam2 < 0 || lParam2 > KEL_TAG_MAX_LENGTH) KelRefuse(nullptr, id, "length 0 to 65536", static_cast<long long>(lParam2));
        // A length of 0 passes the test above but is refused by TagSetLength, whose lower limit is
        // 1.
        TagSetLength(id, static_cast<std::int32_t>(lParam2));
        return 0;
    case KEL_TAG_GET_LONG_DEF: {
        auto* p = Out<std::int32_t>(lParam2);
        *p = TagGetLongDefault(id, hi);
        return 0;
    }
    case KEL_TAG_GET_RATIONAL_DEF: {
        auto* p = Out<std::int32_t>(lParam2);
        std::int32_t n = 0, d = 1;
        TagGetRationalDefault(id, hi, &n, &d);
        p[0] = n, p[1] = d;
        return 0;
    }
    case KEL_TAG_GET_ASCII_DEF:
        TagGetAsciiDefault(id, hi, Out<char>(lParam2));
        return 0;
    case KEL_TAG_GET_LENGTH_DEF: {
        auto* p = Out<std::int32_t>(lParam2);
        *p = TagGetLengthDefault(id);
        return 0;
    }
    case KEL_TAG_SET_DEFAULT:
        return TagSetDefault(lParam1);
    case KEL_TAG_GET_TYPE: {
        // The type goes out as 16 bits, so the host's variable must be that size; writing more
        // would overrun it.
        auto* p = Out<std::uint16_t>(lParam2);
        *p = static_cast<std::uint16_t>(GetType(id));
        return 0;
    }
    case KEL_TAG_SAVE_VALUE:
        // An id of 0 saves every setting, and the flush and restore messages below read it the
        // same way.
        TagSaveValue(id);
        return 0;
    case KEL_TAG_FLUSH_VALUE:
        TagFlushValue(id);
        return 0;
    case KEL_TAG_RESTORE_VALUE:
        TagRestoreValue(id);
        return 0;
    case KEL_TAG_GET_AFFECT_COUNT: {
        auto* p = Out<std::uint16_t>(lParam2);
        *p = TagGetAffectCount(id);
        return 0;
    }
    case KEL_TAG_GET_AFFECT: {
        auto* p = Out<std::uint16_t>(lParam2);
        *p = TagGetAffect(id, hi);
        return 0;
    }
    case KEL_CHOICE_GET_COUNT: {
        auto* p = Out<std::uint16_t>(lParam2);
        *p = GetChoiceCount(id);
        return 0;
    }
    case KEL_CHOICE_GET_LONG: {
        auto* p = Out<std::int32_t>(lParam2);
        *p = GetChoiceLong(id, hi);
        return 0;
    }
    case KEL_CHOICE_GET_RATIONAL: {
        auto* p = Out<std::int32_t>(lParam2);
        std::int32_t n = 0, d = 1;
        GetChoiceRational(id, hi, &n, &d);
        p[0] = n, p[1] = d;
        return 0;
    }
    case KEL_CHOICE_GET_ASCII: {
        // The host sized its buffer with KEL_CHOICE_GET_ASCII_LEN.
        char* p = Out<char>(lParam2);
        // Fetched before the host's buffer is touched, so an error leaves that buffer unchanged.
        const char* pszText = GetChoiceAscii(id, hi);
        // Here hi is the choice index and leaves no room for a size, so the copy, NUL included, is
        // bounded only by the text itself.
        std::memcpy(p, pszText, std::strlen(pszText) + 1);
        return 0;
    }
    case KEL_CHOICE_GET_ASCII_LEN: {
        auto* p = Out<std::uint16_t>(lParam2);
        *p = GetChoiceAsciiLen(id, hi);
        return 0;
    }
    case KEL_CHOICE_GET_FLAGS: {
        auto* p = Out<std::uint32_t>(lParam2);
        *p = GetChoiceFlags(id);
        return 0;
    }
    case KEL_CHOICE_MODIFY_LONG:
        // For the three modify messages hi is the action and lParam2 the value; their result goes
        // back as the message's own result.
        return ModifyChoiceLong(id, hi, static_cast<std::int32_t>(lParam2));
    case KEL_CHOICE_MODIFY_RATIONAL:
        // Cast directly instead of through Out, because null is valid for the clear actions.
        // ModifyChoiceRational and ModifyChoiceAscii refuse it where a value is needed.
        return ModifyChoiceRational(id, hi, reinterpret_cast<const std::int32_t*>(lParam2));
    case KEL_CHOICE_MODIFY_ASCII:
        return ModifyChoiceAscii(id, hi, reinterpret_cast<const char*>(lParam2));
    default:
        // No return follows, so the refusal has to leave the function by throwing.
        KelRefuse(nullptr, id, "known tag or choice message", wCode);
    }
}
