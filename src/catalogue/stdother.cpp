/*
 * Splits brightness and contrast into an automatic switch and a manual level, with a combined
 * setting on top that reads and writes the two, and answers the choices for dialogs, fixed
 * interface values and filters. The combined setting keeps no level of its own beyond a cached
 * read; its choice manager, though, also governs the switch and the manual level. These settings
 * ask one another for choices and values, so the switch guards itself against being asked again
 * while it is still deciding. The two families share templates and differ only in the pair of
 * constants they are given.
 */
#include "catalogue/stdother.h"

#include <cstring>

#include "catalogue/choicekit.h"
#include "catalogue/stdimage.h"
#include "base/readscope.h"

using namespace choicekit;

namespace {

// A parameter text this long or shorter (its length counting the terminator) holds no configuration.
constexpr int kFilterParametersMinLength = 55;
// The word shown for the automatic value of both settings, and accepted as input for brightness.
constexpr const char* kAutoText = "Auto";
// Contrast accepts this lower-case word as input, although it shows the other one; the comparison
// is case-sensitive.
constexpr const char* kAutoInputContrast = "auto";

// A null driver gives a null setting, so callers need only one test.
SDKTagBaseC* Tag(SDKDriverBaseC* d, KelScanSetting which) { return d ? d->ScanSetting(which) : nullptr; }
const SDKRatChoiceManager* ManagerOf(SDKTagBaseC* pTag) {
    // The cast gives null for a missing setting as well as for one that is not a long, so both
    // count as having no restrictions.
    auto* pLong = dynamic_cast<SDKTagLongC*>(pTag);
    return pLong ? pLong->GetChoiceManager() : nullptr;
}
const SDKCapabilityDataC& Caps(SDKDriverBaseC* d) { return d->GetCapabilities(); }

// 0 black and white, 1 gray, 2 colour, as the brightness and contrast flags are kept.
int FlagKindOf(SDKDriverBaseC* d) {
    const std::int32_t s = LongOf(Tag(d, KEL_SS_SAMPLES_PER_PIXEL), 1);
    const std::int32_t b = LongOf(Tag(d, KEL_SS_BITS_PER_SAMPLE), 1);
    const std::int32_t p = LongOf(Tag(d, KEL_SS_PHOTOMETRIC), 0);
    // Samples in the high byte and bits in the low byte, as in a mode value: one sample of one bit
    // is 0x101, three samples of 8 bits are 0x308.
    const std::int32_t sb = (s << 8) + b;
    if (sb == KEL_MODE_BLACK_AND_WHITE) return 0;
    const SDKCapabilityDataC& caps = Caps(d);
    // Anything from 0x300 up has at least three samples. A palette image has one sample, so it
    // counts as colour only by its photometric value and a colour capability.
    if (sb >= 0x300 || ((caps.bColor1 || caps.bColor2or4) && p == KEL_PHOTOMETRIC_PALETTE)) return 2;
    return 1;
}

// An optional sign and digits, with blanks around them.
bool IsNumberText(const char* psz) {
    while (*psz == ' ')
        ++psz;
    if (*psz == '-' || *psz == '+') ++psz;
    // At least one digit is required, so an empty text or a lone sign is no number. " -12 "
    // passes, "12a" does not.
    if (*psz < '0' || *psz > '9') return false;
    while (*psz >= '0' && *psz <= '9')
        ++psz;
    while (*psz == ' ')
        ++psz;
    return *psz == '\0';
}

// The highest manual level and the level its disabled state reads.
std::int32_t HighestLevel(SDKDriverBaseC* d, bool bBrightness) {
    return bBrightness ? Caps(d).alBrightnessLevels[0] : Caps(d).lContrastLevels;
}
std::int32_t RestingLevel(SDKDriverBaseC* d, bool bBrightness) {
    // Contrast rests in the middle, rounded up for an even middle: 7 levels give 4 and 8 levels
    // also give 4. Brightness takes its resting level from the capability table.
    return bBrightness ? Caps(d).alBrightnessLevels[2] : (Caps(d).lContrastLevels + 1) / 2;
}
std::int32_t AutoCount(SDKDriverBaseC* d, bool bBrightness) {
    return bBrightness ? Caps(d).lAutoBrightnessCount : Caps(d).lAutoContrastCount;
}

} // namespace

// ---- Brightness and contrast ----

template <int kId, const SDKAutoLevelPairC& kPair> bool SDKAutoSwitchTagC<kId, kPair>::IsEnabled() {
    // The scan thread's checking reads ask the same rule, so the guard is per thread.
    thread_local std::uint8_t t_bBusy = 0;
    // The busy flag is separate for brightness and contrast, since each instantiation of the
    // template has its own.
    SDKDriverBaseC* d = this->m_pDriver;
    const SDKRatC automatic(kPair.lAutomatic, 1);
    if (const SDKRatChoiceManager* r = ManagerOf(Tag(d, kPair.combined))) {
        // An excluded automatic value settles the matter before the manual choices are asked for.
        if (r->IsExcluded(automatic)) return false;
        if (t_bBusy) {
            // Asking for the manual choices has led back here. Answering no ends the recursion,
            // and the mark makes GetDisabledValue report 0, automatic off, for this inner
            // question.
            m_bAskedWhileBusy = 1;
            return false;
        }
        ChoicePtr c;
        {
            t_bBusy = 1;
            // The flag is cleared on leaving the block, even by an exception; otherwise this
            // thread would see the switch as disabled from then on.
            const KelScopeExit done([&] { t_bBusy = 0; });
            const KelGuardedReads guarded;
            if (SDKTagBaseC* pManual = Tag(d, kPair.manual)) c = pManual->GetChoice();
            // The mark belongs to the inner question only, so it is dropped before the outer
            // caller can ask for the disabled value.
            m_bAskedWhileBusy = 0;
        }
        if (c) {
            c->Restrict(r);
            // One remaining level is not proof that it is permitted, so it is checked against the
            // manager again. If it fails, there is no manual level to switch to and the switch is
            // disabled.
            if (c->GetCount() == 1) {
                const SDKRatC v(c->GetLong(0), 1);
                if (r->IsExcluded(v) || !r->IsInAllowed(v)) return false;
            }
        }
        // A list of allowed values that leaves out the automatic one disables the switch too.
        if (r->HasAllowed() && !r->IsInAllowed(automatic)) return false;
    }
    // Once the restrictions are passed, the capability flag for the present kind of image decides.
    const int iKind = FlagKindOf(d);
    return kPair.bBrightness ? Caps(d).abBrightness[iKind] : Caps(d).abContrast[iKind];
}

template <int kId, const SDKAutoLevelPairC& kPair> ChoicePtr SDKAutoSwitchTagC<kId, kPair>::GetChoice() {
    // The count is both the top of the range and the default: 1 offers 0 and 1 with 1 preset, 0
    // offers only 0.
    const std::int32_t n = AutoCount(this->m_pDriver, kPair.bBrightness);
    return LongRange(0, n, 1, n, this->GetChoiceManager());
}

template <int kId, const SDKAutoLevelPairC& kPair>
std::int32_t SDKAutoSwitchTagC<kId, kPair>::GetDisabledValue() {
    // This has to come first, as the manager's rules below could answer 1 and make the manual
    // level look disabled during the inner question.
    if (m_bAskedWhileBusy) return 0;
    const SDKRatChoiceManager* r = ManagerOf(Tag(this->m_pDriver, kPair.combined));
    if (!r) return 1;
    const SDKRatC automatic(kPair.lAutomatic, 1);
    if (r->IsExcluded(automatic)) return 0;
    // With a list of allowed values the switch rests at 1 only if the automatic value is on it;
    // with no restriction at all it rests at 1.
    if (r->HasAllowed()) return r->IsInAllowed(automatic) ? 1 : 0;
    return 1;
}

template <int kId, const SDKAutoLevelPairC& kPair> bool SDKManualLevelTagC<kId, kPair>::IsEnabled() {
    // Only the value 1 of the switch takes the manual level away.
    return LongOf(Tag(this->m_pDriver, kPair.autoSwitch), 0) != 1;
}

template <int kId, const SDKAutoLevelPairC& kPair> ChoicePtr SDKManualLevelTagC<kId, kPair>::GetChoice() {
    SDKDriverBaseC* d = this->m_pDriver;
    // Uses the combined setting's manager, so a restriction placed on the combined value also
    // narrows the manual list.
    return LongRange(1, HighestLevel(d, kPair.bBrightness), 1, RestingLevel(d, kPair.bBrightness),
                     ManagerOf(Tag(d, kPair.combined)));
}

template <int kId, const SDKAutoLevelPairC& kPair>
std::int32_t SDKManualLevelTagC<kId, kPair>::GetDisabledValue() {
    return RestingLevel(this->m_pDriver, kPair.bBrightness);
}

void SDKTagBrightnessManualC::SetLong(int iElement, std::int32_t lValue) {
    const auto& levels = Caps(m_pDriver).alBrightnessLevels;
    // Three special values stand for levels from the capability table and are replaced before
    // storing, so the stored value is a real level. Any other value goes through unchanged.
    if (lValue == -2)
        lValue = levels[1];
    else if (lValue == -1)
        lValue = levels[2];
    else if (lValue == 0)
        lValue = levels[3];
    SDKTagLongC::SetLong(iElement, lValue);
}

template <int kId, const SDKAutoLevelPairC& kPair> ChoicePtr SDKCombinedLevelTagC<kId, kPair>::GetChoice() {
    SDKDriverBaseC* d = this->m_pDriver;
    SDKTagBaseC* pAuto = Tag(d, kPair.autoSwitch);
    SDKTagBaseC* pManual = Tag(d, kPair.manual);
    // Without both parts there is nothing to choose between, and the automatic value is the only
    // one offered.
    if (!pAuto || !pManual) return One(kPair.lAutomatic);
    SharedChoicePtr a = RequireChoice(pAuto);
    // If the switch's list does not begin with 0, automatic cannot be turned off, so no manual
    // level is offered.
    if (a->GetLong(0) != 0) return One(kPair.lAutomatic);
    const bool bAutoOffered = a->GetLong(KEL_CHOICE_LAST) == 1;
    // Without automatic, brightness starts at -2, because its manual setter turns -2, -1 and 0
    // into levels; contrast starts at its first real level, 1.
    const std::int32_t lFirst = bAutoOffered ? kPair.lAutomatic : (kPair.bBrightness ? -2 : 1);
    const std::int32_t lDefault =
        a->GetLongDefault(0) == 1 ? kPair.lAutomatic : RequireChoice(pManual)->GetLongDefault(0);
    return LongRange(lFirst, HighestLevel(d, kPair.bBrightness), 1, lDefault, this->GetChoiceManager());
}

template <int kId, const SDKAutoLevelPairC& kPair>
std::int32_t SDKCombinedLevelTagC<kId, kPair>::GetLong(int iElement) {
    // Element 0 goes through the kept value, while other elements are worked out at each read. A
    // missing manual setting reads as automatic.
    const auto level = [this, iElement] {
        SDKDriverBaseC* d = this->m_pDriver;
        if (LongOf(Tag(d, kPair.autoSwitch), 0) == 1) return kPair.lAutomatic;
        SDKTagBaseC* pManual = Tag(d, kPair.manual);
        return pManual ? pManual->GetLong(iElement) : kPair.lAutomatic;
    };
    // Two checked reads of other settings, each switching to the front window: kept between the host's reads.
    return iElement == 0 ? m_KeptLevel.Get(*this, level) : level();
}

template <int kId, const SDKAutoLevelPairC& kPair>
void SDKCombinedLevelTagC<kId, kPair>::SetLong(int iElement, std::int32_t lValue) {
    SDKDriverBaseC* d = this->m_pDriver;
    SDKTagBaseC* pAuto = Tag(d, kPair.autoSwitch);
    if (lValue == kPair.lAutomatic) {
        // The manual level is left untouched, so it is still there when automatic is turned off
        // again.
        if (pAuto) pAuto->SetLong(iElement, 1);
        return;
    }
    // The switch goes off first, because the manual level counts as disabled while the switch
    // reads 1.
    if (pAuto) pAuto->SetLong(iElement, 0);
    if (SDKTagBaseC* pManual = Tag(d, kPair.manual)) pManual->SetLong(iElement, lValue);
}

template <int kId, const SDKAutoLevelPairC& kPair>
const char* SDKCombinedLevelTagC<kId, kPair>::GetValueText(int iElement, std::uint32_t dwMask) {
    // Both settings show the word here, unlike in the choice list, where only brightness does.
    if (this->GetLong(iElement) == kPair.lAutomatic) return Scratch(Translated(this->m_pDriver, kAutoText));
    return SDKTagLongC::GetValueText(iElement, dwMask);
}

template <int kId, const SDKAutoLevelPairC& kPair>
const char* SDKCombinedLevelTagC<kId, kPair>::GetChoiceTextOf(SDKChoiceBaseC& c, int iPosition,
                                                              std::uint32_t dwMask) {
    // Contrast's automatic value shows as its number among the choices.
    if (kPair.bBrightness && c.GetLong(iPosition) == kPair.lAutomatic)
        return Scratch(Translated(this->m_pDriver, kAutoText));
    return SDKTagLongC::GetChoiceTextOf(c, iPosition, dwMask);
}

template <int kId, const SDKAutoLevelPairC& kPair>
void SDKCombinedLevelTagC<kId, kPair>::SetFromTextAt(int iElement, const char* pszText,
                                                     std::uint32_t dwMask) {
    // The word is compared in its translated form, so what is accepted depends on the driver's
    // language.
    const std::string automatic =
        Translated(this->m_pDriver, kPair.bBrightness ? kAutoText : kAutoInputContrast);
    // The null test comes first, since a string cannot be compared with a null pointer; a null
    // text is left to the ordinary setter.
    if (pszText && automatic == pszText) {
        this->SetLong(iElement, kPair.lAutomatic);
        return;
    }
    // The ordinary setter reads any other word as 0, which here would be a level or automatic.
    if (pszText && dwMask == 0 && !IsNumberText(pszText))
        KelRefuseText(this->GetName(), this->GetTagId(), "a number or the automatic word", pszText);
    SDKTagLongC::SetFromTextAt(iElement, pszText, dwMask);
}

// The template bodies are in this source file, so each setting and its pair of constants has to be
// instantiated here to link.
template class SDKAutoSwitchTagC<CAT_BrightnessAuto, kBrightnessPair>;
template class SDKAutoSwitchTagC<CAT_ContrastAuto, kContrastPair>;
template class SDKManualLevelTagC<CAT_BrightnessManual, kBrightnessPair>;
template class SDKManualLevelTagC<CAT_ContrastManual, kContrastPair>;
template class SDKCombinedLevelTagC<CAT_Brightness, kBrightnessPair>;
template class SDKCombinedLevelTagC<CAT_Contrast, kContrastPair>;

// ---- Dialogs ----

void SDKTagMoreSettingsC::Initialize() {
    SDKTagLongC::Initialize();
    char szName[64] = "";
    int bFlag = 0;
    DWORD dwFlags = 0;
    // The name starts out empty, so a driver that fills in nothing, or no driver at all, counts as
    // having no dialog.
    if (m_pDriver) m_pDriver->ChooseSetDialog(1, szName, &bFlag, &dwFlags);
    m_lHasDialog = szName[0] ? 1 : 0;
}
// The answer found at initialization is the only choice, so a dialog that appears later is not
// noticed.
ChoicePtr SDKTagMoreSettingsC::GetChoice() { return One(m_lHasDialog); }

void SDKTagExtendedDialogC::Initialize() {
    SDKTagLongC::Initialize();
    // With no driver the handle is null, and Windows then searches the program's own executable.
    // The template is only looked up here, not loaded or shown.
    HINSTANCE hModule = m_pDriver ? m_pDriver->GetModuleInstance() : nullptr;
    // Resource type 5: dialog templates.
    m_lHasDialog = FindResourceExA(hModule, MAKEINTRESOURCEA(5), "EXTENDEDDIALOG",
                                   MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US))
                       ? 1
                       : 0;
}
ChoicePtr SDKTagExtendedDialogC::GetChoice() { return One(m_lHasDialog); }

// ---- Fixed interface values ----

ChoicePtr SDKTagUseOldAffectsC::GetChoice() {
    // This list and the three below come from fixed catalogue tables, with the setting's own
    // manager applied.
    return MakeCatChoice(kCatUseOldAffectsList, GetChoiceManager());
}
ChoicePtr SDKTagBufsizeC::GetChoice() { return MakeCatChoice(kCatBufsizeList, GetChoiceManager()); }
ChoicePtr SDKTagMaxTimeC::GetChoice() { return MakeCatChoice(kCatMaxTimeList, GetChoiceManager()); }
ChoicePtr SDKTagBellC::GetChoice() { return MakeCatChoice(kCatOffOnlyList, GetChoiceManager()); }

// ---- Filters ----

bool SDKTagFilterEnabledC::IsEnabled() { return m_pDriver && m_pDriver->UseIPFilters(); }
ChoicePtr SDKTagFilterEnabledC::GetChoice() { return MakeCatChoice(kCatOffOnList, GetChoiceManager()); }

void SDKTagFilterEnabledC::SetLong(int iElement, std::int32_t lValue) {
    // The length of the parameter text tells whether a configuration exists: 55 or less means
    // none, 56 or more means there is one.
    SDKTagBaseC* pParameters = Tag(m_pDriver, KEL_SS_FILTER_PARAMETERS);
    // While settings are being saved or restored the value is stored as given, so that a restore
    // does not set off the configuration step.
    if (lValue == 1 && !m_pDriver->IsSavingOrRestoring() && pParameters &&
        pParameters->GetLength() <= kFilterParametersMinLength) {
        // The request is passed on by writing 1 to the configuration setting, and this setting
        // keeps its old value because the 1 is not stored here.
        m_pDriver->GetTagById(g_Catalogue[CAT_FilterConfigureDlg].wNumber)->SetLong(0, 1);
        return;
    }
    SDKTagLongC::SetLong(iElement, lValue);
}

// Uses the same test as the filter switch, so the switch and its configuration are available
// together.
bool SDKTagFilterConfigureDlgC::IsEnabled() { return m_pDriver && m_pDriver->UseIPFilters(); }
ChoicePtr SDKTagFilterConfigureDlgC::GetChoice() { return MakeCatChoice(kCatOffOnList, GetChoiceManager()); }
