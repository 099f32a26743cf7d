/*
 * Supplies the page sizes, custom page dimensions and resolutions that a host may choose, and cuts
 * the page-size list down to the scanner's bounds. The text of the page size enables the custom
 * dimensions, while the page-size choice reads those dimensions back, so a guard breaks the
 * circle. The two resolutions write to each other in the same way, and a flag in the horizontal
 * one ends the exchange. Sizes travel in the list entries as packed rationals, the width in the
 * value and the length in the flags, and the filter unpacks them to compare.
 */
#include "catalogue/stdpage.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "catalogue/choicekit.h"
#include "base/readscope.h"

using namespace choicekit;

namespace {
constexpr const char* kCustom = "Custom";
const SDKRatC kHundredth(1, 100);
} // namespace

// The numerator goes into the low word and the denominator into the high word. Halving both keeps
// the ratio but drops odd remainders: 100000/1000 becomes 50000/500 exactly, while 70001/100
// becomes 35000/50, which is 700 and no longer 700.01.
std::uint32_t PackSizeHalving(const SDKRatC& r) {
    std::int32_t n = r.Numerator(), d = r.Denominator();
    while ((static_cast<std::uint32_t>(n) & 0xFFFF0000u) || (static_cast<std::uint32_t>(d) & 0xFFFF0000u)) {
        n /= 2;
        d /= 2;
    }
    return (static_cast<std::uint32_t>(n) & 0xFFFFu) | ((static_cast<std::uint32_t>(d) & 0xFFFFu) << 16);
}

// ---- PageSize ----

void SDKTagPageSizeC::Initialize() {
    SDKTagAsciiC::Initialize();
    m_pDriver->GetPageSizeList();
    // Reset before the search, so that a list without the custom entry leaves -1, which GetChoice
    // takes as nothing to fill in.
    m_iCustomIndex = -1;
    const auto& entries = m_pDriver->GetPageSizes().entries;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (lstrcmpiA(entries[i].GetText(), kCustom) == 0) {
            m_iCustomIndex = static_cast<int>(i);
            break;
        }
    }
}

// Asks the base class directly for the stored text, past any override of GetAscii. The comparison
// ignores case, as does the search in Initialize.
bool SDKTagPageSizeC::IsCustom() { return lstrcmpiA(SDKTagAsciiC::GetAscii(), kCustom) == 0; }

void SDKTagPageSizeC::SetAscii(const char* pszText) {
    // The text is stored before the refresh, so that the area settings are worked out against the
    // new page size.
    SDKTagAsciiC::SetAscii(pszText);
    m_pDriver->RefreshInchAreaTags();
}

ChoicePtr SDKTagPageSizeC::GetChoice() {
    SDKPageSizeDataC& sizes = m_pDriver->PageSizes();
    SDKTagBaseC* pWidth = m_pDriver->ScanSetting(KEL_SS_CUSTOM_WIDTH);
    SDKTagBaseC* pLength = m_pDriver->ScanSetting(KEL_SS_CUSTOM_LENGTH);
    // The list is rebuilt at every capability refresh; the index holds only while it still names "Custom".
    if (m_iCustomIndex >= 0 && m_iCustomIndex < static_cast<int>(sizes.entries.size()) && pWidth && pLength &&
        lstrcmpiA(sizes.entries[static_cast<std::size_t>(m_iCustomIndex)].GetText(), kCustom) == 0) {
        // Reading the dimensions may ask whether they are enabled, which leads back to the page
        // size; the guard in SDKCustomPageSizeC::IsEnabled covers that path.
        const SDKRatC rWidth = pWidth->GetRational(0);
        const SDKRatC rLength = pLength->GetRational(0);
        SDKAsciiChoiceItemC& custom = sizes.entries[static_cast<std::size_t>(m_iCustomIndex)];
        // This writes into the driver's own list, so the sizes stay there after the call. A width
        // of 17/2 is stored as 17 + 2 * 65536 = 131089, and a length of 11/1 as 65547.
        custom.SetValue(static_cast<std::int32_t>(PackSizeHalving(rWidth)));
        custom.SetFlags(static_cast<std::int32_t>(PackSizeHalving(rLength)));
    }
    return std::make_unique<OwnedTextListC>(sizes.entries, sizes.defaultEntry, GetChoiceManager());
}

// ---- Custom page size ----

template <int kId, bool bLength> bool SDKCustomPageSizeC<kId, bLength>::IsEnabled() {
    // The page size's choices read this setting back; the nested question answers false.
    thread_local bool t_bInside = false;
    if (t_bInside) return false;
    // The flag belongs to one thread and one instantiation, so width and length are guarded
    // separately, while all objects of the same instantiation share it.
    t_bInside = true;
    bool bCustom = false;
    try {
        const KelGuardedReads guarded;
        // A page size that is absent or of another class leaves the custom dimension disabled.
        auto* pPageSize = dynamic_cast<SDKTagPageSizeC*>(this->m_pDriver->ScanSetting(KEL_SS_PAGE_SIZE));
        bCustom = pPageSize && pPageSize->IsCustom();
    } catch (...) {
        // Without this reset an exception would leave the flag set, and the setting would answer
        // false on this thread from then on.
        t_bInside = false;
        throw;
    }
    t_bInside = false;
    return bCustom;
}

template <int kId, bool bLength> ChoicePtr SDKCustomPageSizeC<kId, bLength>::GetChoice() {
    SDKDriverBaseC* d = this->m_pDriver;
    // The minimum comes from the driver and the maximum from the page-size data. The maximum
    // serves as the default too, and values move in hundredths.
    const SDKRatC rMin = bLength ? d->GetMinPageLength() : d->GetMinPageWidth();
    const SDKRatC rMax = bLength ? d->GetPageSizes().rMaxLength : d->GetPageSizes().rMaxWidth;
    return std::make_unique<SDKChoiceRangeC>(rMin, rMax, kHundredth, rMax, 1, this->GetChoiceManager());
}

template <int kId, bool bLength> int SDKCustomPageSizeC<kId, bLength>::LengthUnit() {
    const std::int32_t lUnit = LongOf(this->m_pDriver->ScanSetting(KEL_SS_UNITS), KEL_UNIT_INCH);
    // Dots are replaced by inches, so the texts of a custom size are written and parsed in a unit
    // of length even while the host works in dots.
    return lUnit == KEL_UNIT_DOT ? KEL_UNIT_INCH : lUnit;
}

template <int kId, bool bLength>
const char* SDKCustomPageSizeC<kId, bLength>::GetValueText(int iElement, std::uint32_t) {
    return FormatLengthText(this->GetRational(iElement), LengthUnit());
}

template <int kId, bool bLength>
const char* SDKCustomPageSizeC<kId, bLength>::GetChoiceTextOf(SDKChoiceBaseC& c, int iPosition, std::uint32_t) {
    return FormatLengthText(c.GetRational(iPosition), LengthUnit());
}

template <int kId, bool bLength>
void SDKCustomPageSizeC<kId, bLength>::SetFromText(const char* pszText, std::uint32_t) {
    if (!pszText) RefuseTag(this, "length text is null");
    SDKTagBaseC* pResolution = this->m_pDriver->ScanSetting(KEL_SS_X_RESOLUTION);
    // The resolution only helps to parse the text; 300 stands in when the driver has no horizontal
    // resolution setting.
    const SDKRatC rResolution = pResolution ? pResolution->GetRational(0) : SDKRatC(300, 1);
    // Parsing uses the same unit as GetValueText, so that a text shown to the user is understood
    // when it is entered again.
    const SDKRatC r = ParseRationalText(pszText, LengthUnit(), rResolution);
    this->SetRational(0, r.Numerator(), r.Denominator());
}

// The method bodies are in this source file, so each id and direction in use needs its
// instantiation here, or its methods are missing at link time.
template class SDKCustomPageSizeC<CAT_CustomPageSizeWidthInch, false>;
template class SDKCustomPageSizeC<CAT_CustomPageSizeLengthInch, true>;

// ---- Resolutions ----

ChoicePtr SDKTagXResolutionC::GetChoice() {
    const int k = m_pDriver->GetImageKind();
    const SDKResolutionSetC& set = m_pDriver->GetCapabilities().resolution[k];
    const auto& v = set.values; // list: default, values; range: default, minimum, maximum, step
    // The first value is the default and not an offer of its own. With 300, 200, 300, 600 the host
    // may choose 200, 300 or 600 and starts at 300.
    if (set.lKind == KEL_RES_LIST && v.iCount > 0) {
        std::vector<SDKRatC> values;
        for (int i = 1; i < v.iCount; ++i)
            values.emplace_back(v.alValues[i], 1);
        auto c = std::make_unique<SDKChoiceListRatC>(std::move(values), SDKRatC(v.alValues[0], 1));
        // The list has to be narrowed by the host's restrictions in a separate step; the range
        // below gets the choice manager through its constructor.
        c->Restrict(GetChoiceManager());
        return c;
    }
    // All four values are needed: 300, 100, 600, 50 gives 100 to 600 in steps of 50 with 300 as
    // default.
    if (set.lKind == KEL_RES_RANGE && v.iCount >= 4)
        return std::make_unique<SDKChoiceRangeC>(SDKRatC(v.alValues[1], 1), SDKRatC(v.alValues[2], 1),
                                                 SDKRatC(v.alValues[3], 1), SDKRatC(v.alValues[0], 1), 1,
                                                 GetChoiceManager());
    // A list without values and a range of fewer than four values end here as well.
    RefuseTag(this, "resolution set of an unknown kind", set.lKind, KEL_ERR_SOFTWARE);
}

// Writes the vertical resolution too, even when that does not follow this one. A host that wants
// them to differ must therefore set the horizontal one first and the vertical one after it.
void SDKTagXResolutionC::SetRational(int iElement, std::int32_t lNumerator, std::int32_t lDenominator) {
    // A following vertical resolution writes back here while it is being set. Returning at once
    // ends the exchange, which would otherwise recurse without end.
    if (m_bInSetRational) return;
    m_bInSetRational = 1;
    try {
        SDKTagRatC::SetRational(iElement, lNumerator, lDenominator);
        if (SDKTagBaseC* pY = m_pDriver->ScanSetting(KEL_SS_Y_RESOLUTION))
            pY->SetRational(iElement, lNumerator, lDenominator);
        // Done after both resolutions are stored, so that the area settings do not see one new and
        // one former value.
        if (LongOf(m_pDriver->ScanSetting(KEL_SS_USE_OLD_AFFECTS), 0) != 0) m_pDriver->RefreshInchAreaTags();
    } catch (...) {
        // A flag left set by an exception would make all later writes return without effect.
        m_bInSetRational = 0;
        throw;
    }
    m_bInSetRational = 0;
}

// Only the driver layer's choice is offered; this one answers like the horizontal resolution's.
ChoicePtr SDKTagYResolutionC::GetChoice() {
    SDKTagBaseC* pX = m_pDriver->ScanSetting(KEL_SS_X_RESOLUTION);
    return pX ? pX->GetChoice() : SDKTagRatC::GetChoice();
}

bool SDKTagYResolutionC::FollowsHorizontal() {
    // Worked out from the image kind's settings and the capabilities.
    return m_KeptFollows.Get(*this, [this] {
        // The vertical sets lie three places after the horizontal ones: for image kind 1 the
        // horizontal set is entry 1 and the vertical one entry 4.
        const int k = m_pDriver->GetImageKind();
        return m_pDriver->GetCapabilities().resolution[3 + k].lKind == 2;
    });
}

SDKRatC SDKTagYResolutionC::GetRational(int iElement) {
    SDKTagBaseC* pX = m_pDriver->ScanSetting(KEL_SS_X_RESOLUTION);
    // While following, the answer is the horizontal setting's value, and the one stored here is
    // passed over.
    if (pX && FollowsHorizontal()) return pX->GetRational(iElement);
    return SDKTagRatC::GetRational(iElement);
}

void SDKTagYResolutionC::SetRational(int iElement, std::int32_t lNumerator, std::int32_t lDenominator) {
    SDKTagRatC::SetRational(iElement, lNumerator, lDenominator);
    SDKTagBaseC* pX = m_pDriver->ScanSetting(KEL_SS_X_RESOLUTION);
    if (pX && FollowsHorizontal()) {
        // Setting 300 here stores it, and the horizontal setting stores it and writes it here once
        // more; that second pass calls back into the horizontal setting, whose flag stops it. The
        // refresh of the area settings is left to the horizontal setting.
        pX->SetRational(iElement, lNumerator, lDenominator);
        return;
    }
    if (LongOf(m_pDriver->ScanSetting(KEL_SS_USE_OLD_AFFECTS), 0) != 0) m_pDriver->RefreshInchAreaTags();
}

// ---- The page-size filter ----

void PageSizeFilterC::Fill(int iCount, const SDKAsciiChoiceItemC* pEntries) {
    // A null pointer or a count of zero or less leaves no entries and so a capacity of zero.
    m_Entries.assign(pEntries, pEntries + (pEntries && iCount > 0 ? iCount : 0));
    m_iCount = 0;
    // Forgets the last filtering, so that the next one runs even for the same source and bounds,
    // since the entries have been replaced.
    m_bSeen = false;
}

namespace {
bool SameText(const char* pszA, const char* pszB) {
    // Two null texts are equal, but a null text differs from an empty one.
    return (pszA == nullptr) == (pszB == nullptr) && (!pszA || std::strcmp(pszA, pszB) == 0);
}
bool SameItem(const SDKAsciiChoiceItemC& a, const SDKAsciiChoiceItemC& b) {
    return a.GetValue() == b.GetValue() && a.GetFlags() == b.GetFlags() && SameText(a.RawText(), b.RawText());
}
// Makes the copy equal to the item, copying its text only when it differs.
void CopyItem(SDKAsciiChoiceItemC& copy, const SDKAsciiChoiceItemC& item) {
    if (!SameText(copy.RawText(), item.RawText())) copy.AssignText(item.RawText());
    copy.SetValue(item.GetValue());
    copy.SetFlags(item.GetFlags());
}
} // namespace

std::shared_ptr<const std::vector<SDKAsciiChoiceItemC>> PageSizeFilterC::KeptEntries() {
    const auto* pBegin = m_Entries.data();
    // Only the first m_iCount entries are the result; those behind them are spare capacity. On a
    // difference a new vector is made and the former one stays untouched, so lists still sharing
    // it keep their entries.
    if (!m_pKept || !std::equal(m_pKept->begin(), m_pKept->end(), pBegin, pBegin + m_iCount, SameItem))
        m_pKept = std::make_shared<const std::vector<SDKAsciiChoiceItemC>>(pBegin, pBegin + m_iCount);
    return m_pKept;
}

int PageSizeFilterC::FilterPageSizes(std::vector<SDKAsciiChoiceItemC>& source, std::int32_t lWidthNumerator,
                                     std::int32_t lWidthDenominator, std::int32_t lLengthNumerator,
                                     std::int32_t lLengthDenominator) {
    return Filter(source, nullptr, lWidthNumerator, lWidthDenominator, lLengthNumerator, lLengthDenominator);
}

int PageSizeFilterC::FilterPageSizes(std::vector<SDKAsciiChoiceItemC>& source,
                                     const std::vector<SDKAsciiChoiceItemC>& table,
                                     std::int32_t lWidthNumerator, std::int32_t lWidthDenominator,
                                     std::int32_t lLengthNumerator, std::int32_t lLengthDenominator) {
    return Filter(source, &table, lWidthNumerator, lWidthDenominator, lLengthNumerator, lLengthDenominator);
}

int PageSizeFilterC::Filter(std::vector<SDKAsciiChoiceItemC>& source,
                            const std::vector<SDKAsciiChoiceItemC>* pTable, std::int32_t lWidthNumerator,
                            std::int32_t lWidthDenominator, std::int32_t lLengthNumerator,
                            std::int32_t lLengthDenominator) {
    // The same sizes within the same bounds keep the same entries: the area settings filter the list
    // many times for each of their reads.
    const std::array<std::int32_t, 4> bounds{lWidthNumerator, lWidthDenominator, lLengthNumerator,
                                             lLengthDenominator};
    static const std::vector<SDKAsciiChoiceItemC> kNoTable;
    const std::vector<SDKAsciiChoiceItemC>& table = pTable ? *pTable : kNoTable;
    // Bounds are compared number by number and not as ratios, so 17/2 and 34/4 count as different
    // and merely cause another filtering.
    if (m_bSeen && bounds == m_alSeenBounds &&
        std::equal(source.begin(), source.end(), m_Seen.begin(), m_Seen.end(), SameItem) &&
        std::equal(table.begin(), table.end(), m_SeenTable.begin(), m_SeenTable.end(), SameItem))
        return m_iCount;
    m_iCount = 0;
    m_rMaxWidth.Set(lWidthNumerator, lWidthDenominator);
    m_rMaxLength.Set(lLengthNumerator, lLengthDenominator);
    if (m_Entries.empty()) return 0;
    // The source is rebuilt at every capability refresh and may have become shorter than the capacity.
    const std::size_t n = std::min(m_Entries.size(), source.size());
    const std::uint32_t dwMaxLength = (static_cast<std::uint32_t>(lLengthNumerator) & 0xFFFFu) |
                                      ((static_cast<std::uint32_t>(lLengthDenominator) & 0xFFFFu) << 16);
    for (std::size_t i = 0; i < n; ++i) {
        SDKAsciiChoiceItemC& e = source[i];
        // The custom entry carries the last custom sizes; whether the scanner takes custom pages is
        // the table's size of it.
        const SDKAsciiChoiceItemC& judged =
            i < table.size() && SameText(table[i].RawText(), e.RawText()) ? table[i] : e;
        const SDKRatC w = UnpackSize(static_cast<std::uint32_t>(judged.GetValue()));
        const SDKRatC l = UnpackSize(static_cast<std::uint32_t>(judged.GetFlags()));
        const bool bMaximum = std::strcmp(e.GetText(), KEL_PAGE_SIZE_MAXIMUM) == 0;
        // Written to the source before the entry is copied, so that the source and the kept entry
        // carry the same length.
        if (bMaximum) e.SetFlags(static_cast<std::int32_t>(dwMaxLength));
        // An entry equal to the bounds stays. With bounds of 17/2 by 14, a page of 17/2 by 11 is
        // kept and one of 11 by 17 is dropped.
        if (!bMaximum && (SDKRatC::Less(m_rMaxWidth, w) || SDKRatC::Less(m_rMaxLength, l))) continue;
        // The list is filtered many times for each read of an area setting; a kept text that is already
        // there is not copied again.
        CopyItem(m_Entries[static_cast<std::size_t>(m_iCount++)], e);
    }
    // Remembered after the loop, because the loop may change the length of the maximum entry. A
    // snapshot taken earlier would differ from the unchanged source at the next call and defeat
    // the shortcut.
    m_Seen.resize(source.size());
    for (std::size_t i = 0; i < source.size(); ++i)
        CopyItem(m_Seen[i], source[i]);
    m_SeenTable.resize(table.size());
    for (std::size_t i = 0; i < table.size(); ++i)
        CopyItem(m_SeenTable[i], table[i]);
    m_alSeenBounds = bounds;
    m_bSeen = true;
    return m_iCount;
}
