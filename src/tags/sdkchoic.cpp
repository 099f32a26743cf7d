/*
 * Answers which values a tag accepts, through one set of accessors shared by the open, list,
 * single-value and range choices. An index goes through ResolveIndex, which turns the first and
 * last names into positions and refuses the rest. Accessors a kind does not override end in a
 * refusal, or in a log line for the open choices. Restrict runs inside the list and range
 * constructors and narrows the candidates by the manager's Allowed and Excluded lists, moving the
 * default when it is dropped. Lists replace their own values, while a range keeps its raw bounds
 * and hands questions to an owned list. Restricting must finish before readers share a choice.
 */
#include "tags/sdkchoic.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "base/sdkprint.h"
#include "base/winkit.h"
#include "tags/sdktags.h"

namespace {


// A null pointer compares as an empty text, so neither side needs a check beforehand.
bool TextEqual(const char* a, const char* b) { return std::strcmp(a ? a : "", b ? b : "") == 0; }

// The middle of an unrestricted list stands in when a restriction keeps nothing.
int FallbackPosition(int iCount) { return iCount / 2; }

} // namespace

// ---- Items and restriction lists ----

bool SDKAsciiChoiceItemC::operator==(const SDKAsciiChoiceItemC& o) const { return TextEqual(GetText(), o.GetText()); }

template <class T>
bool CNodeList<T>::Contains(const T& value) const {
    for (const T& v : m_Nodes)
        if (v == value) return true;
    return false;
}

// Adding a value already present changes nothing, not even its place: it does not become the
// newest again.
template <class T>
void CNodeList<T>::Add(const T& value) {
    if (Contains(value)) return;
    m_Nodes.insert(m_Nodes.begin(), value);
}

template <class T>
void CNodeList<T>::Remove(const T& value) {
    for (auto it = m_Nodes.begin(); it != m_Nodes.end();)
        it = (*it == value) ? m_Nodes.erase(it) : it + 1;
}

// The member templates are defined in this source file, so other sources can link only against the
// element types instantiated here.
template class CNodeList<SDKRatC>;
template class CNodeList<SDKAsciiChoiceItemC>;

// ---- Base ----

int SDKChoiceBaseC::ResolveIndex(int iIndex) {
    int iPosition = iIndex;
    // With a count of 5, the first name gives 0 and the last name gives 4. In an empty list they
    // give 0 and -1, and the range check below refuses both.
    if (iIndex == KEL_CHOICE_FIRST || iIndex == -1) iPosition = 0;
    else if (iIndex == KEL_CHOICE_LAST || iIndex == -2) iPosition = GetCount() - 1;
    else if (iIndex == KEL_CHOICE_STEP || iIndex == -3) RefuseTag(nullptr, "list choices have no step", iIndex);
    if (iPosition < 0 || iPosition >= GetCount()) RefuseTag(nullptr, "choice position inside the list", iIndex);
    return iPosition;
}

// These are the answers for accessors that a kind of choice leaves alone: asking a number list for
// a text, for instance, is refused instead of yielding a made-up value.
const char* SDKChoiceBaseC::GetAscii(int) { RefuseTag(nullptr, "choice holds texts"); }
int SDKChoiceBaseC::GetAsciiLen(int) { RefuseTag(nullptr, "choice holds texts"); }
std::int32_t SDKChoiceBaseC::GetLong(int) { RefuseTag(nullptr, "choice holds numbers"); }
SDKRatC SDKChoiceBaseC::GetRational(int) { RefuseTag(nullptr, "choice holds numbers"); }
const char* SDKChoiceBaseC::GetAsciiDefault() { RefuseTag(nullptr, "choice holds texts"); }
std::int32_t SDKChoiceBaseC::GetLongDefault(int) { RefuseTag(nullptr, "choice holds numbers"); }
SDKRatC SDKChoiceBaseC::GetRationalDefault(int) { RefuseTag(nullptr, "choice holds numbers"); }
std::int32_t SDKChoiceBaseC::FindAscii(const char*, std::int32_t*) { RefuseTag(nullptr, "choice holds texts"); }
// Goes through the virtual GetAscii, so it serves every kind that answers texts. The text must not
// be null, since strcmp reads it directly.
int SDKChoiceBaseC::PositionOfAscii(const char* pszText) {
    const int n = GetCount();
    for (int i = 0; i < n; ++i)
        if (std::strcmp(GetAscii(i), pszText) == 0) return i;
    return -1;
}

// ---- Any ----

template <class T>
const char* SDKChoiceAnyC<T>::GetAscii(int) {
    LogPrintfDefault("bad; called SDKChoiceAnyC::GetAscii");
    return "bad";
}
template <class T>
int SDKChoiceAnyC<T>::GetAsciiLen(int) {
    LogPrintfDefault("bad; called SDKChoiceAnyC::GetAsciiLen");
    return 0;
}
template <class T>
std::int32_t SDKChoiceAnyC<T>::GetLong(int) {
    LogPrintfDefault("bad; called SDKChoiceAnyC::GetLong");
    return 0;
}
template <class T>
SDKRatC SDKChoiceAnyC<T>::GetRational(int) {
    LogPrintfDefault("bad; called SDKChoiceAnyC::GetRational");
    return SDKRatC();
}
template <class T>
const char* SDKChoiceAnyC<T>::GetAsciiDefault() {
    LogPrintfDefault("bad; called SDKChoiceAnyC::GetAsciiDefault");
    return "bad";
}
template <class T>
std::int32_t SDKChoiceAnyC<T>::GetLongDefault(int) {
    LogPrintfDefault("bad; called SDKChoiceAnyC::GetLongDefault");
    return 0;
}
template <class T>
SDKRatC SDKChoiceAnyC<T>::GetRationalDefault(int) {
    LogPrintfDefault("bad; called SDKChoiceAnyC::GetRationalDefault");
    return SDKRatC();
}

template class SDKChoiceAnyC<SDKLongC>;
template class SDKChoiceAnyC<SDKRatC>;
template class SDKChoiceAnyC<SDKAsciiC>;

// The open choices read the tag's present value at each call and ignore the index. The tag must
// therefore outlive the choice, and two calls may answer differently.
std::int32_t SDKChoiceAnyLongC::GetLong(int) { return m_pTag->GetLong(0); }
SDKRatC SDKChoiceAnyRatC::GetRational(int) { return m_pTag->GetRational(0); }
const char* SDKChoiceAnyAsciiC::GetAscii(int) { return m_pTag->GetAscii(); }
// The length includes the terminating zero, so an empty text answers 1.
int SDKChoiceAnyAsciiC::GetAsciiLen(int) { return static_cast<int>(std::strlen(m_pTag->GetAscii())) + 1; }

// ---- Lists ----

SDKChoiceListLongC::SDKChoiceListLongC(int iCount, const std::int32_t* plValues, std::int32_t lDefault,
                                       const SDKRatChoiceManager* pManager)
    : m_iCount(plValues && iCount > 0 ? iCount : 0), m_plValues(plValues), m_lDefault(lDefault) {
    // A null manager leaves the caller's array in use. A null array or a count below 1 has already
    // become count 0, for which every index is refused.
    Restrict(pManager);
}

std::int32_t SDKChoiceListLongC::GetLong(int iIndex) { return m_plValues[ResolveIndex(iIndex)]; }

// With 10, 20, 30, 40, default 30 and 30 excluded, the list becomes 10, 20, 40 and the default 10.
// A second call starts from the values left by the first, so restrictions add up and dropped
// values do not return.
void SDKChoiceListLongC::Restrict(const CBaseChoiceManager* pBase) {
    // The cast gives null both for a null pointer and for a manager of texts; either way the list
    // stays as it is.
    const auto* pManager = dynamic_cast<const SDKRatChoiceManager*>(pBase);
    if (!pManager || m_iCount == 0) return;
    std::vector<std::int32_t> kept;
    bool bDefaultKept = false;
    for (int i = 0; i < m_iCount; ++i) {
        const std::int32_t v = m_plValues[i];
        if (!pManager->Keeps(SDKRatC(v, 1))) continue;
        kept.push_back(v);
        bDefaultKept = bDefaultKept || v == m_lDefault;
    }
    // The list never becomes empty: if all four of 10, 20, 30, 40 are excluded, position 4 / 2 = 2
    // keeps 30 although it is excluded.
    if (kept.empty()) kept.push_back(m_plValues[FallbackPosition(m_iCount)]);
    if (!bDefaultKept) m_lDefault = kept.front();
    // The old values may live in m_Owned itself, so it is replaced only after the last read from
    // them. The pointer and count must follow at once, because the old array may be gone.
    m_Owned = std::move(kept);
    m_plValues = m_Owned.data();
    m_iCount = static_cast<int>(m_Owned.size());
}

SDKChoiceListRatC::SDKChoiceListRatC(int iCount, const SDKRatC* pValues, const SDKRatC& rDefault,
                                     const SDKRatChoiceManager* pManager)
    : m_iCount(pValues && iCount > 0 ? iCount : 0), m_pValues(pValues), m_rDefault(rDefault) {
    Restrict(pManager);
}

// The count is read before the vector is moved from because m_iCount is declared ahead of m_Owned;
// changing the order of the members would break this.
SDKChoiceListRatC::SDKChoiceListRatC(std::vector<SDKRatC> values, const SDKRatC& rDefault)
    : m_iCount(static_cast<int>(values.size())), m_pValues(nullptr), m_rDefault(rDefault),
      m_Owned(std::move(values)) {
    m_pValues = m_Owned.data();
}

SDKRatC SDKChoiceListRatC::GetRational(int iIndex) { return m_pValues[ResolveIndex(iIndex)]; }

// Follows the same steps as the list of longs, with equality decided by the rationals' own
// comparison. The order of the kept values is unchanged, so an ascending list stays fit for a
// binary search.
void SDKChoiceListRatC::Restrict(const CBaseChoiceManager* pBase) {
    const auto* pManager = dynamic_cast<const SDKRatChoiceManager*>(pBase);
    if (!pManager || m_iCount == 0) return;
    std::vector<SDKRatC> kept;
    bool bDefaultKept = false;
    for (int i = 0; i < m_iCount; ++i) {
        const SDKRatC& v = m_pValues[i];
        if (!pManager->Keeps(v)) continue;
        kept.push_back(v);
        bDefaultKept = bDefaultKept || v == m_rDefault;
    }
    if (kept.empty()) kept.push_back(m_pValues[FallbackPosition(m_iCount)]);
    if (!bDefaultKept) m_rDefault = kept.front();
    m_Owned = std::move(kept);
    m_pValues = m_Owned.data();
    m_iCount = static_cast<int>(m_Owned.size());
}

SDKChoiceListAsciiC::SDKChoiceListAsciiC(int iCount, const SDKAsciiChoiceItemC* pItems,
                                         const SDKAsciiChoiceItemC& defaultItem, const SDKAsciiChoiceManager* pManager)
    : m_iCount(pItems && iCount > 0 ? iCount : 0), m_pItems(pItems), m_Default(defaultItem) {
    Restrict(pManager);
}

// The pointer leads into the current array and must not be used after a later Restrict, which may
// release that array.
const SDKAsciiChoiceItemC* SDKChoiceListAsciiC::GetItem(int iIndex) { return &m_pItems[ResolveIndex(iIndex)]; }

// The index is held by a raw atomic pointer, so nothing else would release it.
SDKChoiceListAsciiC::~SDKChoiceListAsciiC() { delete m_pIndex.load(std::memory_order_acquire); }

namespace {
// Shorter lists are searched as they stand.
constexpr int kIndexedTexts = 8;

// Different texts may share a hash, so a match must still be confirmed by comparing the texts. The
// cast keeps bytes above 127 from being sign-extended before they are mixed in.
std::uint64_t TextHash(const char* psz) {
    std::uint64_t h = 14695981039346656037ull;
    for (; *psz; ++psz) h = (h ^ static_cast<unsigned char>(*psz)) * 1099511628211ull;
    return h;
}
} // namespace

// Builds the sorted index on first use and then returns the same one until Restrict discards it.
// It stores positions, not texts, so it is valid only for the items it was built from.
const SDKChoiceListAsciiC::TextIndex* SDKChoiceListAsciiC::Index() {
    if (const TextIndex* p = m_pIndex.load(std::memory_order_acquire)) return p;
    auto pIndex = std::make_unique<TextIndex>();
    pIndex->reserve(static_cast<std::size_t>(m_iCount));
    for (int i = 0; i < m_iCount; ++i) pIndex->emplace_back(TextHash(m_pItems[i].GetText()), i);
    std::sort(pIndex->begin(), pIndex->end());
    // Two readers may build it at once: the first to store it wins, the other drops its own.
    const TextIndex* pExpected = nullptr;
    if (m_pIndex.compare_exchange_strong(pExpected, pIndex.get(), std::memory_order_acq_rel))
        return pIndex.release();
    // A failed exchange has written the winner's pointer into pExpected, and the local index is
    // freed on return.
    return pExpected;
}

// From 8 items on, a binary search by hash replaces the walk; both ways give the first of several
// equal texts. Positions start at 0, so pairing the hash with INT_MIN lands ahead of every entry
// that has it.
int SDKChoiceListAsciiC::PositionOfAscii(const char* pszText) {
    if (m_iCount < kIndexedTexts) return SDKChoiceBaseC::PositionOfAscii(pszText);
    const TextIndex& index = *Index();
    const std::uint64_t h = TextHash(pszText);
    // Equal hashes lie together, by position: the first equal text is the first position.
    for (auto it = std::lower_bound(index.begin(), index.end(), std::make_pair(h, INT_MIN));
         it != index.end() && it->first == h; ++it)
        if (std::strcmp(m_pItems[it->second].GetText(), pszText) == 0) return it->second;
    return -1;
}

int SDKChoiceListAsciiC::GetAsciiLen(int iIndex) {
    if (iIndex < 0 || iIndex >= m_iCount) RefuseTag(nullptr, "choice position inside the list", iIndex);
    return static_cast<int>(std::strlen(m_pItems[iIndex].GetText()));
}

int SDKChoiceListAsciiC::GetLengthDefault() { return static_cast<int>(std::strlen(m_Default.GetText())) + 1; }

// Letter case counts here, and a null text matches an item with an empty or absent one. A result
// of 0 may be a found item's own value, so it does not prove that the text is missing.
std::int32_t SDKChoiceListAsciiC::FindAscii(const char* pszText, std::int32_t* plFlags) {
    for (int i = 0; i < m_iCount; ++i) {
        if (TextEqual(m_pItems[i].GetText(), pszText)) {
            if (plFlags) *plFlags = m_pItems[i].GetFlags();
            return m_pItems[i].GetValue();
        }
    }
    if (plFlags) *plFlags = 0;
    return 0;
}

std::int32_t SDKChoiceListAsciiC::FindItem(const char* pszText, const char** ppszAssociated) {
    // Cleared before any search, so every return without a match leaves the caller a null name.
    if (ppszAssociated) *ppszAssociated = nullptr;
    if (!pszText) return 0;
    for (int i = 0; i < m_iCount; ++i) {
        const SDKAsciiChoiceItemC& item = *GetItem(i);
        if (_stricmp(item.GetText(), pszText) != 0) continue;
        if (ppszAssociated) *ppszAssociated = item.Associated();
        return item.GetValue();
    }
    return 0;
}

void SDKChoiceListAsciiC::Restrict(const CBaseChoiceManager* pBase) {
    const auto* pManager = dynamic_cast<const SDKAsciiChoiceManager*>(pBase);
    if (!pManager || m_iCount == 0) return;
    std::vector<SDKAsciiChoiceItemC> kept;
    bool bDefaultKept = false;
    for (int i = 0; i < m_iCount; ++i) {
        const SDKAsciiChoiceItemC& item = m_pItems[i];
        if (!pManager->Keeps(item)) continue;
        kept.push_back(item);
        bDefaultKept = bDefaultKept || TextEqual(item.GetText(), m_Default.GetText());
    }
    if (kept.empty()) kept.push_back(m_pItems[FallbackPosition(m_iCount)]);
    // Only the default's text is replaced; its value and flags stay those of the item given to the
    // constructor.
    if (!bDefaultKept) m_Default.AssignText(kept.front().GetText());
    m_Owned = std::move(kept);
    m_pItems = m_Owned.data();
    m_iCount = static_cast<int>(m_Owned.size());
    // A restriction comes before the list is shared; an index of the items before it names other texts.
    delete m_pIndex.exchange(nullptr, std::memory_order_acq_rel);
}

// ---- One value ----

std::int32_t SDKChoiceOneLongC::GetLong(int iIndex) {
    // Called only for its refusal: position 0 and the first and last names pass, and all of them
    // mean the one value.
    ResolveIndex(iIndex);
    return m_lValue;
}
SDKRatC SDKChoiceOneRatC::GetRational(int iIndex) {
    ResolveIndex(iIndex);
    return m_rValue;
}
const char* SDKChoiceOneAsciiC::GetAscii(int iIndex) {
    ResolveIndex(iIndex);
    return m_Text.Get();
}
int SDKChoiceOneAsciiC::GetAsciiLen(int iIndex) {
    ResolveIndex(iIndex);
    return static_cast<int>(std::strlen(m_Text.Get()));
}
int SDKChoiceOneAsciiC::GetLengthDefault() { return static_cast<int>(std::strlen(m_Text.Get())) + 1; }

// ---- Range ----

namespace {
// Counts the steps that fit, plus the minimum itself: 0 to 10 by 3 gives 10 / 3 = 3 whole steps
// and so 4 values, 0, 3, 6 and 9. The maximum is offered only when a step lands on it.
int RangeCount(const SDKRatC& rMinimum, const SDKRatC& rMaximum, const SDKRatC& rStep) {
    if (rStep.Numerator() == 0) return KEL_RANGE_STEPLESS_COUNT;
    const SDKRatC q = SDKRatC::Divide(SDKRatC::Subtract(rMaximum, rMinimum), rStep);
    const std::int64_t n = static_cast<std::int64_t>(q.Numerator()) / q.Denominator() + 1;
    // A range whose maximum lies below its minimum still offers its minimum.
    if (n < 1) return 1;
    // The count is worked out in 64 bits and capped, so a huge span cannot wrap to a negative
    // count.
    return n > INT_MAX ? INT_MAX : static_cast<int>(n);
}
} // namespace

SDKChoiceRangeC::SDKChoiceRangeC(const SDKRatC& rMinimum, const SDKRatC& rMaximum, const SDKRatC& rStep,
                                 const SDKRatC& rDefault, int iLengthDefault, const SDKRatChoiceManager* pManager)
    : m_rMinimum(rMinimum), m_rMaximum(rMaximum), m_rStep(rStep), m_rDefault(rDefault),
      m_iLengthDefault(iLengthDefault), m_iRawCount(RangeCount(rMinimum, rMaximum, rStep)) {
    Restrict(pManager);
}

int SDKChoiceRangeC::GetCount() { return m_pRestricted ? m_pRestricted->GetCount() : RawCount(); }

// A restricted range reports itself as a list here, while IsRange still answers true.
std::uint32_t SDKChoiceRangeC::GetKind() { return m_pRestricted ? m_pRestricted->GetKind() : KEL_CHOICE_KIND_RANGE; }

SDKRatC SDKChoiceRangeC::RawElement(int i) const {
    // Without a step the span is cut into 1200 equal parts, so position 0 is the minimum and 1200
    // the maximum. From 0 to 12, position 600 gives 12 * 600 / 1200 = 6.
    if (m_rStep.Numerator() == 0)
        return SDKRatC::Add(m_rMinimum, SDKRatC::Multiply(SDKRatC::Subtract(m_rMaximum, m_rMinimum),
                                                          SDKRatC(i, KEL_RANGE_STEPLESS_COUNT - 1)));
    // Whole numbers need no rational arithmetic: minimum 5, step 2, position 3 gives 5 + 3 * 2 =
    // 11. The product is formed in 64 bits, so it cannot overflow before Normalize32 receives it.
    if (m_rStep.Denominator() == 1 && m_rMinimum.Denominator() == 1)
        return SDKRatC::Normalize32(static_cast<std::int64_t>(m_rMinimum.Numerator()) +
                                        static_cast<std::int64_t>(i) * m_rStep.Numerator(),
                                    1);
    return SDKRatC::Add(m_rMinimum, SDKRatC::Multiply(m_rStep, SDKRatC(i, 1)));
}

SDKRatC SDKChoiceRangeC::GetRational(int iIndex) {
    // The restricted list answers first, so asking for the step is refused once a restriction has
    // been expanded: the values left need not be evenly spaced.
    if (m_pRestricted) return m_pRestricted->GetRational(iIndex);
    // The step must be caught before ResolveIndex, which refuses that name.
    if (iIndex == KEL_CHOICE_STEP || iIndex == -3) return m_rStep;
    return RawElement(ResolveIndex(iIndex));
}

std::int32_t SDKChoiceRangeC::GetLong(int iIndex) {
    if (m_pRestricted) return m_pRestricted->GetLong(iIndex);
    return GetRational(iIndex).Quotient();
}

SDKRatC SDKChoiceRangeC::GetRationalDefault(int iIndex) {
    return m_pRestricted ? m_pRestricted->GetRationalDefault(iIndex) : m_rDefault;
}

std::int32_t SDKChoiceRangeC::GetLongDefault(int iIndex) {
    return m_pRestricted ? m_pRestricted->GetLongDefault(iIndex) : m_rDefault.Quotient();
}

int SDKChoiceRangeC::GetLengthDefault() { return m_pRestricted ? m_pRestricted->GetLengthDefault() : m_iLengthDefault; }

// Works from the raw bounds at every call, so a new call replaces the earlier restricted list and
// excluded values can return, unlike in the lists. The original default is kept for the same
// reason.
void SDKChoiceRangeC::Restrict(const CBaseChoiceManager* pBase) {
    const auto* pManager = dynamic_cast<const SDKRatChoiceManager*>(pBase);
    if (!pManager) return;
    const int iCount = RawCount();
    // A range this large stays unrestricted: its excluded values are still offered, and the
    // manager's lists have no effect on it.
    if (iCount >= KEL_RANGE_EXPAND_LIMIT) return;
    const CNodeList<SDKRatC>& excluded = pManager->GetExcludedList();
    const bool bIntegral = m_rStep.Denominator() == 1 && m_rMinimum.Denominator() == 1;
    std::int64_t llRunning = static_cast<std::int64_t>(m_rMinimum.Numerator()) - m_rStep.Numerator();
    std::vector<SDKRatC> kept;
    bool bDefaultKept = false;
    for (int i = 0; i < iCount; ++i) {
        SDKRatC v;
        if (bIntegral) {
            llRunning += m_rStep.Numerator();
            v = SDKRatC::Normalize32(llRunning, 1);
        } else {
            v = RawElement(i);
        }
        if (pManager->HasAllowed() && !pManager->IsInAllowed(v)) continue;
        // A single excluded value is compared directly, which gives the same answer as Contains
        // without the call for each candidate.
        if (excluded.GetCount() == 1 ? excluded.GetAt(0) == v : (!excluded.IsEmpty() && excluded.Contains(v)))
            continue;
        kept.push_back(v);
        bDefaultKept = bDefaultKept || v == m_rDefault;
    }
    if (kept.empty()) kept.push_back(RawElement(FallbackPosition(iCount)));
    // The default must be taken before the next line moves the vector away.
    SDKRatC rDefault = bDefaultKept ? m_rDefault : kept.front();
    m_pRestricted = std::make_unique<SDKChoiceListRatC>(std::move(kept), rDefault);
}

// Needs ascending values and valid positions at both ends; an empty span, with iLo above iHi,
// gives false. In 0, 3, 6, 9 with target 6, position 1 holds 3, which is less, so the search moves
// to 2..3 and finds 6 at position 2.
bool FindRationalInChoice(SDKChoiceBaseC* pChoice, int iLo, int iHi, const SDKRatC& target) {
    while (iLo <= iHi) {
        const int iMid = iLo + (iHi - iLo) / 2;
        const SDKRatC v = pChoice->GetRational(iMid);
        if (v == target) return true;
        if (SDKRatC::Less(v, target))
            iLo = iMid + 1;
        else
            iHi = iMid - 1;
    }
    return false;
}
