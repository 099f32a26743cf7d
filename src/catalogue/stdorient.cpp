/*
 * Computes five orientation values from two stored ones, the scan orientation and the data
 * orientation, counted from 1 in quarter turns. A page value reads and writes the data
 * orientation, a feed value is the turn between the two, and a total value packs page and feed
 * into one number. Writing a page value also moves the scan orientation, which puts the feed back
 * to 1, so a caller setting both must write the page first. The driver's rotation capability and
 * whether the turned page fits decide which values are offered.
 */
#include "catalogue/stdorient.h"

#include "catalogue/choicekit.h"

using namespace choicekit;

namespace {

// The quarter turns from b to a, 0 to 3; any two values, so no difference can overflow.
std::int32_t QuarterTurns(std::int32_t a, std::int32_t b) {
    // Masking with 3 also wraps negative differences: from 4 to 1 is -3, and -3 & 3 is 1.
    return static_cast<std::int32_t>((static_cast<std::int64_t>(a) - b) & 3);
}

bool RotationCapability(SDKDriverBaseC* d) { return d->GetCapabilities().bRotation; }

// One sample of 2 or 3 bits cannot be turned.
bool IsRestrictedImage(SDKDriverBaseC* d) {
    // With more than one sample the bit depth does not matter; the image is never restricted.
    if (LongOf(d->ScanSetting(KEL_SS_SAMPLES_PER_PIXEL), 1) != 1) return false;
    const std::int32_t b = LongOf(d->ScanSetting(KEL_SS_BITS_PER_SAMPLE), 1);
    return b == 2 || b == 3;
}

// Callers use the result without a null test, so they depend on the refusal not returning here.
SDKTagBaseC* Required(SDKDriverBaseC* d, KelScanSetting which) {
    SDKTagBaseC* pTag = d->ScanSetting(which);
    if (!pTag) RefuseTag(nullptr, KEL_SCAN_SETTING_NAMES[which], 0, KEL_ERR_NOTAG);
    return pTag;
}

SDKTagBaseC* Scan(SDKDriverBaseC* d) { return Required(d, KEL_SS_SCAN_ORIENTATION); }
SDKTagBaseC* Data(SDKDriverBaseC* d) { return Required(d, KEL_SS_DATA_ORIENTATION); }

} // namespace

// Gives the untranslated word; a value outside 1 to 4 gives an empty text rather than an error.
template <class Base, int kId> const char* SDKOrientationTextC<Base, kId>::TextOf(std::int32_t lValue) {
    switch (lValue) {
    case 1:
        return "Portrait";
    case 2:
        return "Landscape";
    case 3:
        return "180-Degrees";
    case 4:
        return "270-Degrees";
    default:
        return "";
    }
}

template <class Base, int kId>
const char* SDKOrientationTextC<Base, kId>::GetChoiceTextOf(SDKChoiceBaseC& c, int iPosition, std::uint32_t) {
    // The text is looked up from the value at the position, not from the position itself, because
    // restricted lists such as 1, 3 have gaps.
    return Scratch(Translated(this->m_pDriver, TextOf(c.GetLong(iPosition))));
}

// The member bodies live in this source file, so each base that a class derives from needs its
// instantiation here, or linking fails.
template class SDKOrientationTextC<SDKTagLongC, CAT_ScanOrientation>;
template class SDKOrientationTextC<SDKTagLongC, CAT_DataOrientation>;
template class SDKOrientationTextC<SDKTagLongC, CAT_PageOrientation>;
template class SDKOrientationTextC<SDKTagLongC, CAT_FeedOrientation>;

// ---- ScanOrientation ----

ChoicePtr SDKTagScanOrientationC::GetChoice() {
    // A page that does not fit when turned sideways keeps only the upright values: 1 and 3 with
    // the rotation capability, 1 without it.
    const bool bFits = m_pDriver->CanRotatePage();
    if (RotationCapability(m_pDriver))
        return LongList(bFits ? std::vector<std::int32_t>{1, 2, 3, 4} : std::vector<std::int32_t>{1, 3}, 1,
                        GetChoiceManager());
    if (bFits) return LongList({1, 2}, 1, GetChoiceManager());
    return One(1);
}

void SDKTagScanOrientationC::SetLong(int iElement, std::int32_t lValue) {
    // The value is stored before the refresh, so that the area settings are worked out from the
    // new orientation.
    SDKTagLongC::SetLong(iElement, lValue);
    m_pDriver->RefreshInchAreaTags();
}

// ---- DataOrientation ----

ChoicePtr SDKTagDataOrientationC::GetChoice() {
    // When the data cannot be turned separately, the single choice is whatever the scan
    // orientation reads now, so this list changes with that setting.
    if (!RotationCapability(m_pDriver) || IsRestrictedImage(m_pDriver))
        return One(Scan(m_pDriver)->GetLong(0));
    return LongList({1, 2}, 1, GetChoiceManager());
}

std::int32_t SDKTagDataOrientationC::GetLong(int iElement) {
    // Without the rotation capability the stored value is passed over and the scan orientation
    // answers for every element.
    if (RotationCapability(m_pDriver)) return SDKTagLongC::GetLong(iElement);
    return Scan(m_pDriver)->GetLong(0);
}

void SDKTagDataOrientationC::SetLong(int iElement, std::int32_t lValue) {
    SDKTagBaseC* pScan = Scan(m_pDriver);
    // Reads come from the scan orientation in this case, so the new value has to reach it too. An
    // equal value is not written again, which spares a second refresh of the area settings.
    if (!RotationCapability(m_pDriver) && lValue != pScan->GetLong(iElement))
        pScan->SetLong(iElement, lValue);
    SDKTagLongC::SetLong(iElement, lValue);
    m_pDriver->RefreshInchAreaTags();
}

// ---- PageOrientation ----

ChoicePtr SDKTagPageOrientationC::GetChoice() {
    const bool bBoth = RotationCapability(m_pDriver) || m_pDriver->CanRotatePage();
    // Restrictions are taken from the data orientation's manager, because that is the setting a
    // page value ends up in.
    auto* pData = dynamic_cast<SDKTagLongC*>(Data(m_pDriver));
    return LongList(bBoth ? std::vector<std::int32_t>{1, 2} : std::vector<std::int32_t>{1}, 1,
                    pData ? pData->GetChoiceManager() : nullptr);
}

std::int32_t SDKTagPageOrientationC::GetLong(int iElement) { return Data(m_pDriver)->GetLong(iElement); }

void SDKTagPageOrientationC::SetLong(int iElement, std::int32_t lValue) {
    Data(m_pDriver)->SetLong(iElement, lValue);
    // The scan orientation follows the page, so the feed reads 1 afterwards: page 2 gives data 2
    // and scan 2, a turn of 0. The wrap keeps the scan value within 1 to 4.
    Scan(m_pDriver)->SetLong(0, QuarterTurns(lValue, 1) + 1);
}

// Defaults and the value stack go to the data orientation alone; unlike SetLong, these calls leave
// the scan orientation as it is.
void SDKTagPageOrientationC::SetDefaultAll() { Data(m_pDriver)->SetDefaultAll(); }
void SDKTagPageOrientationC::PushValues() { Data(m_pDriver)->PushValues(); }
void SDKTagPageOrientationC::PopValues() { Data(m_pDriver)->PopValues(); }
void SDKTagPageOrientationC::DropValues() { Data(m_pDriver)->DropValues(); }

// ---- FeedOrientation ----

bool SDKTagFeedOrientationC::IsEnabled() { return RotationCapability(m_pDriver); }

ChoicePtr SDKTagFeedOrientationC::GetChoice() {
    if (IsRestrictedImage(m_pDriver)) return One(1);
    const std::int32_t d = Data(m_pDriver)->GetLong(0);
    // Each scan orientation on offer is turned into the feed value it would give with the present
    // data orientation. With data 2 and scan choices 1 and 3 the turns are 1 and 3, so feeds 2 and
    // 4 are offered and 2 is the default.
    SharedChoicePtr scan = RequireChoice(Scan(m_pDriver));
    const int c = scan->GetCount();
    unsigned mask = 0;
    for (int i = 0; i < c; ++i)
        mask |= 1u << QuarterTurns(d, scan->GetLong(i));
    std::vector<std::int32_t> values;
    // Each value is its bit plus one. The order of the pairs is the order of the list, 1, 2, 4, 3,
    // and its first entry becomes the default.
    for (const auto& [bit, value] : {std::pair{0, 1}, {1, 2}, {3, 4}, {2, 3}})
        if (mask & (1u << bit)) values.push_back(value);
    const std::int32_t lDefault = values.empty() ? 1 : values.front();
    return LongList(std::move(values), lDefault, GetChoiceManager());
}

std::int32_t SDKTagFeedOrientationC::GetLong(int) {
    return QuarterTurns(Data(m_pDriver)->GetLong(0), Scan(m_pDriver)->GetLong(0)) + 1;
}

void SDKTagFeedOrientationC::SetLong(int, std::int32_t lValue) {
    // Solves GetLong's formula for the scan orientation and leaves the data alone. With data 1 and
    // feed 4 the scan becomes 2, and reading back gives (1 - 2) & 3 = 3, plus one, 4.
    Scan(m_pDriver)->SetLong(0, QuarterTurns(Data(m_pDriver)->GetLong(0), lValue) + 1);
}

// The feed has no value of its own to save; the scan orientation carries it, so its default
// decides the feed as well.
void SDKTagFeedOrientationC::SetDefaultAll() { Scan(m_pDriver)->SetDefaultAll(); }
void SDKTagFeedOrientationC::PushValues() { Scan(m_pDriver)->PushValues(); }
void SDKTagFeedOrientationC::PopValues() { Scan(m_pDriver)->PopValues(); }
void SDKTagFeedOrientationC::DropValues() { Scan(m_pDriver)->DropValues(); }

const char* SDKTagFeedOrientationC::TextOf(std::int32_t lValue) {
    switch (lValue) {
    case 1:
        return "Top edge first";
    case 2:
        return "Left edge first";
    case 3:
        return "Bottom edge first";
    case 4:
        return "Right edge first";
    default:
        return "";
    }
}

// ---- TotalOrientation ----

ChoicePtr SDKTagTotalOrientationC::GetChoice() {
    const bool bFits = m_pDriver->CanRotatePage();
    if (RotationCapability(m_pDriver) && !IsRestrictedImage(m_pDriver)) {
        if (bFits) return LongRange(1, 8, 1, 1, GetChoiceManager());
        // These are the totals that scan orientations 1 and 3 can give: page 1 with feeds 1 and 3,
        // page 2 with feeds 2 and 4, the last two being 4 + 2 and 4 + 4.
        return LongList({1, 3, 6, 8}, 1, GetChoiceManager());
    }
    // Without separate turning only feed 1 remains, so the totals are page 1 as 1 and page 2 as 5.
    if (bFits) return LongList({1, 5}, 1, GetChoiceManager());
    return One(1);
}

std::int32_t SDKTagTotalOrientationC::GetLong(int) {
    const std::int32_t p = Required(m_pDriver, KEL_SS_PAGE_ORIENTATION)->GetLong(0);
    const std::int32_t f = Required(m_pDriver, KEL_SS_FEED_ORIENTATION)->GetLong(0);
    return (p - 1) * 4 + f;
}

void SDKTagTotalOrientationC::SetLong(int, std::int32_t lValue) {
    SDKTagBaseC* pPage = Required(m_pDriver, KEL_SS_PAGE_ORIENTATION);
    SDKTagBaseC* pFeed = Required(m_pDriver, KEL_SS_FEED_ORIENTATION);
    // Adding 3 makes the division give a page counted from 1: total 6 becomes 9, so page 2 and
    // feed 9 % 4 + 1 = 2. The wider type keeps the addition from overflowing.
    const std::int64_t a = static_cast<std::int64_t>(lValue) + 3;
    // The page has to go first: it resets the scan orientation, and the feed is then worked out
    // from the new data orientation.
    pPage->SetLong(0, static_cast<std::int32_t>(a / 4));
    pFeed->SetLong(0, static_cast<std::int32_t>(a % 4) + 1);
}

void SDKTagTotalOrientationC::SetDefaultAll() {
    // Works on the two stored settings directly, because going through page and feed would be no
    // more than a detour to the same pair.
    Data(m_pDriver)->SetDefaultAll();
    Scan(m_pDriver)->SetDefaultAll();
}
void SDKTagTotalOrientationC::PushValues() {
    Data(m_pDriver)->PushValues();
    Scan(m_pDriver)->PushValues();
}
void SDKTagTotalOrientationC::PopValues() {
    Data(m_pDriver)->PopValues();
    Scan(m_pDriver)->PopValues();
}
void SDKTagTotalOrientationC::DropValues() {
    Data(m_pDriver)->DropValues();
    Scan(m_pDriver)->DropValues();
}
