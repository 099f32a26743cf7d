/*
 * Tests that the settings catalogue agrees with itself and with the tag numbers used elsewhere in
 * the code. The verifiers answer an empty text for a good table and otherwise a message that names
 * the problem, so the tests compare whole messages. The failure cases break one thing at a time,
 * in a copy of the rows or in a small choice table, which leaves the shared catalogue intact for
 * the other tests.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/tagnumbers.h"
#include "catalogue/catalogue.h"

namespace {

// Copies the whole table, so a case can alter rows freely.
std::vector<SDKCatRowC> Rows() { return {g_Catalogue, g_Catalogue + CAT_COUNT}; }

TEST(CatalogueTable, RowsPassTheirCheck) {
    EXPECT_EQ(VerifyCatalogue(g_Catalogue, CAT_COUNT), "");
    EXPECT_STREQ(g_Catalogue[0].pszName, "Configurations");
    EXPECT_STREQ(g_Catalogue[CAT_COUNT - 1].pszName, "PlatenLength");
    // Looking rows up through their CAT_ constants ties the constants to the table's order: a row
    // added on one side alone would shift these values.
    EXPECT_EQ(g_Catalogue[CAT_EdgeFillLeftT].wNumber, 5809);
    EXPECT_EQ(g_Catalogue[CAT_NetworkPortNumberText].dwPrivate, 0x100203u);
    EXPECT_EQ(g_Catalogue[CAT_XPositionInch].index, SDKCatIndex::WINDOW_SUB);
}

// The code's names for numbers: a setting under its row's name and number, any other number without a row.
TEST(CatalogueTable, TagNumbersMatchTheRows) {
    // Both searches run through the whole catalogue: the name, compared with case, and the number
    // may lead to different rows.
    for (const KelTagNumberC& t : g_KelTagNumbers) {
        const SDKCatRowC* pByName = nullptr;
        const SDKCatRowC* pByNumber = nullptr;
        for (const SDKCatRowC& r : g_Catalogue) {
            if (std::string(r.pszName) == t.pszName) pByName = &r;
            if (r.wNumber == t.wNumber) pByNumber = &r;
        }
        if (t.scope == KelTagScope::SETTING) {
            // Stops the test here when the name is missing, because the next check reads through
            // the pointer.
            ASSERT_NE(pByName, nullptr) << t.pszName << " (" << t.wNumber << "): no row of that name";
            EXPECT_EQ(pByName->wNumber, t.wNumber) << t.pszName;
        } else {
            EXPECT_EQ(pByName, nullptr)
                << t.pszName << " (" << t.wNumber << ") is a setting of the catalogue";
            // The message reads pByNumber, which is fine because it is built only when the check
            // fails, and then the pointer is not null.
            EXPECT_EQ(pByNumber, nullptr) << t.pszName << " (" << t.wNumber << ") is the number of row "
                                          << pByNumber->iOrder << " (" << pByNumber->pszName << ")";
        }
    }
}

TEST(CatalogueTable, CheckNamesTheOffendingRow) {
    struct Case {
        const char* pszWhat;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*pfnBreak)(std::vector<SDKCatRowC>&);
        const char* pszExpected;
    };
    // The totals move by exactly one per changed row: Bell is normally not saved, so marking it
    // gives 53 instead of 52. For a duplicate the later row is reported and the earlier one named
    // as its partner, as with rows 60 and 6.
    const Case cases[] = {
        {"duplicate number", [](auto& r) { r[CAT_Bell].wNumber = 1283; },
         "row 60 (Bell): number 1283 also used by row 6 (Feeder)"},
        {"duplicate name, other case", [](auto& r) { r[CAT_Gamma].pszName = "bell"; },
         "row 67 (bell): name also used by row 60 (Bell)"},
        {"order", [](auto& r) { r[CAT_Window].iOrder = 14; }, "row 14 (Window): stands at position 13"},
        {"text with a long choice", [](auto& r) { r[CAT_ScannerID].choice = SDKCatChoice::RANGE; },
         "row 3 (ScannerID): choice kind does not fit the value kind"},
        {"saved total", [](auto& r) { r[CAT_Bell].bSaved = true; }, "saved settings: 53, expected 52"},
        {"sticky total", [](auto& r) { r[CAT_Bell].bSticky = false; }, "sticky settings: 98, expected 99"},
        {"kind total", [](auto& r) { r[CAT_Bell].kind = SDKCatKind::RAT; }, "long settings: 81, expected 82"},
        {"index total", [](auto& r) { r[CAT_Bell].index = SDKCatIndex::WINDOW; }, "indexed by Window: 23, expected 22"},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so that an earlier break cannot cause a later message.
        auto rows = Rows();
        c.pfnBreak(rows);
        EXPECT_EQ(VerifyCatalogue(rows.data(), CAT_COUNT), c.pszExpected) << c.pszWhat;
    }
    // One row short, the wrong count is reported rather than the totals it might upset.
    EXPECT_EQ(VerifyCatalogue(g_Catalogue, 113), "expected 114 settings, found 113");
}

TEST(CatalogueChoices, CheckNamesTheOffendingRow) {
    // The default 3 is also below the minimum 5, so the expected message shows that the order of
    // the bounds is reported first.
    static constexpr SDKCatRangeC kUpsideDown{.lMinimum = 5, .lMaximum = 1, .lStep = 1, .lDefault = 3};
    static constexpr SDKCatRangeC kDefaultAbove{.lMinimum = 0, .lMaximum = 1, .lStep = 1, .lDefault = 2};
    static constexpr SDKCatRangeC kNoStep{.lMinimum = 0, .lMaximum = 1, .lStep = 0, .lDefault = 0};
    static constexpr SDKCatListC kDefaultMissing{.plValues = kCatOffOn, .iCount = 2, .lDefault = 7};
    struct Case {
        const char* pszWhat;
        SDKCatChoiceDataC data;
        const char* pszExpected;
    };
    const Case cases[] = {
        {"minimum above maximum", {CAT_Rescan, &kUpsideDown, nullptr}, "row 4 (Rescan): minimum above maximum"},
        {"default outside", {CAT_Rescan, &kDefaultAbove, nullptr}, "row 4 (Rescan): default 2 outside the range"},
        {"no step", {CAT_Rescan, &kNoStep, nullptr}, "row 4 (Rescan): step not positive"},
        {"list default", {CAT_SupportsCitrix, nullptr, &kDefaultMissing},
         "row 112 (SupportsCitrix): default 7 not in the list"},
        {"list for a range", {CAT_Rescan, nullptr, &kCatOffOnList}, "row 4 (Rescan): a list for a setting with a range"},
        {"range for a list", {CAT_SupportsCitrix, &kCatRescanRange, nullptr},
         "row 112 (SupportsCitrix): a range for a setting without one"},
        {"text setting", {CAT_ScannerID, nullptr, &kCatOffOnList}, "row 3 (ScannerID): number choices for a text setting"},
    };
    // The choice table holds just the one entry under test.
    for (const Case& c : cases)
        EXPECT_EQ(VerifyCatalogueChoices(g_Catalogue, CAT_COUNT, &c.data, 1, g_CatIndexNames, 2), c.pszExpected)
            << c.pszWhat;

    // The first name is valid, so the message must come from the second.
    const char* const kUnknown[] = {"Window", "Windows"};
    EXPECT_EQ(VerifyCatalogueChoices(g_Catalogue, CAT_COUNT, nullptr, 0, kUnknown, 2), "index Windows: no such setting");
    const char* const kIndexed[] = {"Window", "SubWindowCount"};
    EXPECT_EQ(VerifyCatalogueChoices(g_Catalogue, CAT_COUNT, nullptr, 0, kIndexed, 2),
              "index row 15 (SubWindowCount): not a plain long setting");
    // XPositionInch is indexed by window and subwindow, but only one index name is passed.
    EXPECT_EQ(VerifyCatalogueChoices(g_Catalogue, CAT_COUNT, nullptr, 0, g_CatIndexNames, 1),
              "row 30 (XPositionInch): more index dimensions than names");
}

// Case matters here, unlike in the catalogue's check for duplicate names, and a null name is
// simply not found.
TEST(CatalogueTable, EarlyStartNamesCompareExactly) {
    EXPECT_EQ(g_iEarlyStartCount, 37);
    EXPECT_TRUE(IsEarlyStartName("Config_1"));
    EXPECT_FALSE(IsEarlyStartName("config_1"));
    EXPECT_FALSE(IsEarlyStartName("NetworkIP"));
    EXPECT_FALSE(IsEarlyStartName(nullptr));
}

} // namespace
