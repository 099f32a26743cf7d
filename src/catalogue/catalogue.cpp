/*
 * Turns the settings list into a constant table, pairs some settings with fixed number choices,
 * and checks both. VerifyCatalogue walks the rows, tallies their columns against fixed totals and,
 * for the built-in table, goes on to VerifyCatalogueChoices. Both checks stop at the first
 * mismatch and return a text describing it, or an empty string when everything fits. Rows and
 * choices meet through the setting id, which is the row's zero-based position.
 */
#include "catalogue/catalogue.h"

#include <cstring>
#include <iterator>
#include <windows.h>

namespace {
// KEL_CATALOGUE writes its flags as the bare words YES and NO, which take these values when the
// rows expand below.
constexpr bool YES = true;
constexpr bool NO = false;
} // namespace

// The enum of ids and this table expand from the same list, so g_Catalogue[CAT_Rescan] is entry 3,
// whose iOrder is 4. Moving a row shifts both together, but iOrder is typed by hand and must be
// renumbered.
const SDKCatRowC g_Catalogue[CAT_COUNT] = {
#define KEL_CAT_ROW(n, Name, number, priv, kind, saved, sticky, index, choice, rule, std)                     \
    {n,     #Name, number, priv, SDKCatKind::kind, saved, sticky, SDKCatIndex::index, SDKCatChoice::choice, \
     rule, std},
    KEL_CATALOGUE(KEL_CAT_ROW)
#undef KEL_CAT_ROW
};

// Entries find their setting by iId, so their order here is free. Each one sets exactly one
// pointer: pRange for a RANGE row, pList for the others.
const SDKCatChoiceDataC g_CatalogueChoices[] = {
    {.iId = CAT_Rescan, .pRange = &kCatRescanRange, .pList = nullptr},
    {.iId = CAT_ScannerConnected, .pRange = nullptr, .pList = &kCatOffOnList},
    {.iId = CAT_NetworkNetworkSelected, .pRange = nullptr, .pList = &kCatOffOnList},
    {.iId = CAT_NetworkLocalSelected, .pRange = nullptr, .pList = &kCatOffOnList},
    {.iId = CAT_NetworkSharedSelected, .pRange = nullptr, .pList = &kCatOffOnList},
    {.iId = CAT_NetworkAddServerType, .pRange = nullptr, .pList = &kCatOffOnList},
    {.iId = CAT_NetworkAddServerPort, .pRange = &kCatNetworkAddServerPortRange, .pList = nullptr},
    {.iId = CAT_NetworkAddTimeout, .pRange = &kCatNetworkAddTimeoutRange, .pList = nullptr},
    {.iId = CAT_NetworkDisableNetworking, .pRange = nullptr, .pList = &kCatOffOnList},
    {.iId = CAT_NetworkDisableNetworkingDialog, .pRange = nullptr, .pList = &kCatOffOnlyList},
    {.iId = CAT_SupportsCitrix, .pRange = nullptr, .pList = &kCatOnOnlyList},
    {.iId = CAT_Brightness, .pRange = &kCatBrightnessRange, .pList = nullptr},
    {.iId = CAT_Contrast, .pRange = &kCatContrastRange, .pList = nullptr},
    {.iId = CAT_MoreSettings, .pRange = nullptr, .pList = &kCatOffOnlyList},
    {.iId = CAT_ExtendedDialog, .pRange = nullptr, .pList = &kCatOffOnlyList},
    {.iId = CAT_UseOldAffects, .pRange = nullptr, .pList = &kCatUseOldAffectsList},
    {.iId = CAT_Bufsize, .pRange = nullptr, .pList = &kCatBufsizeList},
    {.iId = CAT_MaxTime, .pRange = nullptr, .pList = &kCatMaxTimeList},
    {.iId = CAT_Bell, .pRange = nullptr, .pList = &kCatOffOnlyList},
    {.iId = CAT_FilterEnabled, .pRange = nullptr, .pList = &kCatOffOnList},
    {.iId = CAT_FilterConfigureDlg, .pRange = nullptr, .pList = &kCatOffOnList},
    {.iId = CAT_Gamma, .pRange = nullptr, .pList = &kCatOffOnlyList},
    {.iId = CAT_DetectPageSize, .pRange = nullptr, .pList = &kCatOffOnList},
    {.iId = CAT_DoubleFeedDetection, .pRange = nullptr, .pList = &kCatOffOnList},
    {.iId = CAT_DoubleFeedDetectionSensitivity, .pRange = nullptr, .pList = &kCatDoubleFeedSensitivityList},
    {.iId = CAT_ColorDropout, .pRange = nullptr, .pList = &kCatColorDropoutList},
    {.iId = CAT_Rotation, .pRange = nullptr, .pList = &kCatRotationList},
    {.iId = CAT_BlankDetection, .pRange = nullptr, .pList = &kCatOffOnList},
    {.iId = CAT_BlankSensitivity, .pRange = &kCatBlankSensitivityRange, .pList = nullptr},
    {.iId = CAT_HoleRemoval, .pRange = nullptr, .pList = &kCatHoleRemovalList},
    {.iId = CAT_ImageMerge, .pRange = nullptr, .pList = &kCatOffAndTwoLevelsList},
    {.iId = CAT_DropoutBackground, .pRange = nullptr, .pList = &kCatOffAndTwoLevelsList},
    {.iId = CAT_Threshold, .pRange = &kCatThresholdRange, .pList = nullptr},
};
// The header declares the array without a size, so code that includes it needs this count.
const int g_iCatalogueChoiceCount = static_cast<int>(sizeof g_CatalogueChoices / sizeof g_CatalogueChoices[0]);

// Takes the choice entries first, then the index names, then the rows' dimensions. An iId is
// checked against iCount before it selects a row.
std::string VerifyCatalogueChoices(const SDKCatRowC* pRows, int iCount, const SDKCatChoiceDataC* pChoices,
                                   int iChoiceCount, const char* const* ppszIndexNames, int iIndexNames) {
    auto rowText = [&](int i) { return "row " + std::to_string(pRows[i].iOrder) + " (" + pRows[i].pszName + ")"; };
    for (int c = 0; c < iChoiceCount; ++c) {
        const SDKCatChoiceDataC& d = pChoices[c];
        if (d.iId < 0 || d.iId >= iCount) return "choice data " + std::to_string(c) + ": no such setting";
        const SDKCatRowC& r = pRows[d.iId];
        if (r.kind == SDKCatKind::TEXT) return rowText(d.iId) + ": number choices for a text setting";
        // True when both pointers are set or both are null, so the branches below can rely on
        // exactly one.
        if ((d.pRange != nullptr) == (d.pList != nullptr)) return rowText(d.iId) + ": needs a range or a list";
        if (const SDKCatRangeC* g = d.pRange) {
            if (r.choice != SDKCatChoice::RANGE) return rowText(d.iId) + ": a range for a setting without one";
            if (g->lMinimum > g->lMaximum) return rowText(d.iId) + ": minimum above maximum";
            if (g->lStep <= 0) return rowText(d.iId) + ": step not positive";
            if (g->lDefault < g->lMinimum || g->lDefault > g->lMaximum)
                return rowText(d.iId) + ": default " + std::to_string(g->lDefault) + " outside the range";
        } else {
            const SDKCatListC* l = d.pList;
            if (r.choice == SDKCatChoice::RANGE) return rowText(d.iId) + ": a list for a setting with a range";
            if (l->iCount <= 0 || !l->plValues) return rowText(d.iId) + ": empty list";
            bool bFound = false;
            for (int i = 0; i < l->iCount; ++i) bFound = bFound || l->plValues[i] == l->lDefault;
            if (!bFound) return rowText(d.iId) + ": default " + std::to_string(l->lDefault) + " not in the list";
        }
    }
    for (int n = 0; n < iIndexNames; ++n) {
        // Stays -1 when nothing matches; a null name matches no row and is reported as "?".
        int iFound = -1;
        for (int i = 0; i < iCount; ++i)
            if (ppszIndexNames[n] && std::strcmp(pRows[i].pszName, ppszIndexNames[n]) == 0) iFound = i;
        if (iFound < 0) return std::string("index ") + (ppszIndexNames[n] ? ppszIndexNames[n] : "?") + ": no such setting";
        // An index must be a LONG with no dimension of its own: Window passes, while XResolution
        // would fail on both counts, being a RAT indexed by WINDOW.
        if (pRows[iFound].kind != SDKCatKind::LONG || pRows[iFound].index != SDKCatIndex::NONE)
            return "index " + rowText(iFound) + ": not a plain long setting";
    }
    // The enum's value is the number of dimensions, so a WINDOW_SUB row (2) needs at least two
    // names.
    for (int i = 0; i < iCount; ++i)
        if (static_cast<int>(pRows[i].index) > iIndexNames) return rowText(i) + ": more index dimensions than names";
    return {};
}

std::string VerifyCatalogue(const SDKCatRowC* pRows, int iCount) {
    auto rowText = [&](int i) { return "row " + std::to_string(pRows[i].iOrder) + " (" + pRows[i].pszName + ")"; };
    // This count and the totals further down are literals, so adding or dropping a setting means
    // changing them as well.
    if (iCount != 114) return "expected 114 settings, found " + std::to_string(iCount);
    int iLong = 0, iRat = 0, iText = 0, iInternal = 0, iSaved = 0, iSticky = 0, iWindow = 0, iWindowSub = 0,
        iRule = 0, iStandard = 0, iEarly = 0;
    for (int i = 0; i < iCount; ++i) {
        const SDKCatRowC& r = pRows[i];
        if (r.iOrder != i + 1) return rowText(i) + ": stands at position " + std::to_string(i + 1);
        if (!r.pszName || !r.pszName[0]) return "row " + std::to_string(r.iOrder) + ": no name";
        for (int j = 0; j < i; ++j) {
            // Looking only at earlier rows compares each pair once. Names that differ only in case
            // count as the same.
            if (lstrcmpiA(pRows[j].pszName, r.pszName) == 0) return rowText(i) + ": name also used by " + rowText(j);
            // Zero is exempt because internal rows share it, as Rescan and PageOrientation do.
            if (r.wNumber != 0 && pRows[j].wNumber == r.wNumber)
                return rowText(i) + ": number " + std::to_string(r.wNumber) + " also used by " + rowText(j);
        }
        // wNumber has 16 bits, so a private number above 0xFFFF, such as 0x100010, cannot equal
        // one. Private numbers themselves may repeat: NetworkAddServerPort and
        // NetworkPortNumberText both hold 0x100203.
        if (r.dwPrivate != 0 && r.dwPrivate <= 0xFFFF) return rowText(i) + ": private number inside the tag numbers";
        const bool bListed = r.choice == SDKCatChoice::TEXT_LIST || r.choice == SDKCatChoice::ANY_TEXT;
        // Works both ways: a text setting needs one of the two text choices, and a number setting
        // must have neither.
        if ((r.kind == SDKCatKind::TEXT) != bListed) return rowText(i) + ": choice kind does not fit the value kind";
        // Each comparison adds 0 or 1. The three kinds share out all the rows: 82 + 12 + 20 = 114.
        iLong += r.kind == SDKCatKind::LONG;
        iRat += r.kind == SDKCatKind::RAT;
        iText += r.kind == SDKCatKind::TEXT;
        iInternal += r.wNumber == 0;
        iSaved += r.bSaved;
        iSticky += r.bSticky;
        iWindow += r.index == SDKCatIndex::WINDOW;
        iWindowSub += r.index == SDKCatIndex::WINDOW_SUB;
        iRule += r.bRule;
        iStandard += r.bStandardClass;
        iEarly += IsEarlyStartName(r.pszName);
    }
    struct Total {
        const char* pszWhat;
        int iFound, iExpected;
    };
    const Total totals[] = {{"long settings", iLong, 82},     {"rational settings", iRat, 12},
                            {"text settings", iText, 20},     {"internal settings", iInternal, 22},
                            {"saved settings", iSaved, 52},   {"sticky settings", iSticky, 99},
                            {"indexed by Window", iWindow, 22}, {"indexed by Window and SubWindow", iWindowSub, 8},
                            {"enabling rules", iRule, 30},    {"standard classes", iStandard, 87},
                            {"early-start settings", iEarly, 29}};
    for (const Total& t : totals)
        if (t.iFound != t.iExpected)
            return std::string(t.pszWhat) + ": " + std::to_string(t.iFound) + ", expected " +
                   std::to_string(t.iExpected);
    // The ids in g_CatalogueChoices are positions in g_Catalogue, so they are checked only against
    // that table; rows from elsewhere get the row checks alone.
    if (pRows == g_Catalogue)
        return VerifyCatalogueChoices(pRows, iCount, g_CatalogueChoices, g_iCatalogueChoiceCount, g_CatIndexNames,
                                      static_cast<int>(std::size(g_CatIndexNames)));
    return {};
}
