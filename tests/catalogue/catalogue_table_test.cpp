#include <gtest/gtest.h>

#include <vector>

#include "catalogue/catalogue.h"

namespace {

std::vector<SDKCatRowC> Rows() { return {g_Catalogue, g_Catalogue + CAT_COUNT}; }

TEST(CatalogueTable, RowsPassTheirCheck) {
    EXPECT_EQ(VerifyCatalogue(g_Catalogue, CAT_COUNT), "");
    EXPECT_STREQ(g_Catalogue[0].pszName, "Configurations");
    EXPECT_STREQ(g_Catalogue[CAT_COUNT - 1].pszName, "PlatenLength");
    EXPECT_EQ(g_Catalogue[CAT_EdgeFillLeftT].wNumber, 5809);
    EXPECT_EQ(g_Catalogue[CAT_NetworkPortNumberText].dwPrivate, 0x100203u);
    EXPECT_EQ(g_Catalogue[CAT_XPositionInch].index, SDKCatIndex::WINDOW_SUB);
}

TEST(CatalogueTable, CheckNamesTheOffendingRow) {
    struct Case {
        const char* pszWhat;
        void (*pfnBreak)(std::vector<SDKCatRowC>&);
        const char* pszExpected;
    };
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
        auto rows = Rows();
        c.pfnBreak(rows);
        EXPECT_EQ(VerifyCatalogue(rows.data(), CAT_COUNT), c.pszExpected) << c.pszWhat;
    }
    EXPECT_EQ(VerifyCatalogue(g_Catalogue, 113), "expected 114 settings, found 113");
}

TEST(CatalogueTable, EarlyStartNamesCompareExactly) {
    EXPECT_EQ(g_iEarlyStartCount, 37);
    EXPECT_TRUE(IsEarlyStartName("Config_1"));
    EXPECT_FALSE(IsEarlyStartName("config_1"));
    EXPECT_FALSE(IsEarlyStartName("NetworkIP"));
    EXPECT_FALSE(IsEarlyStartName(nullptr));
}

} // namespace
