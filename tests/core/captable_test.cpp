/*
 * Checks how a flat array of key and value pairs is read and how scanner capabilities are derived
 * from it. The first test works on the list class itself: groups, free pairs, text entries and
 * fallbacks. The others build a table, run it through Refresh() and compare the resulting
 * capability data with expected lists, masks and flag words. Both refresh steps fill the same data
 * object from one group of the table. Small hand-made tables isolate a single rule, while the
 * model's own table checks the combined result.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "core/captable.h"

namespace {

// Copies the used part of a fixed-size array with a count, so entries beyond iCount do not take
// part in a comparison.
std::vector<std::int32_t> Values(const auto& list) { return {list.alValues, list.alValues + list.iCount}; }
using V = std::vector<std::int32_t>;

// A one-group table of integer pairs.
std::vector<SDKAttrPairC> Table(std::initializer_list<SDKAttrPairC> pairs) {
    // A lookup needs both markers: the group marker makes the pairs visible under
    // KEL_MODEL_CAP_GROUP, and the end marker stops the search.
    std::vector<SDKAttrPairC> t = {{KEL_ATTR_GROUP, KEL_MODEL_CAP_GROUP}};
    t.insert(t.end(), pairs);
    t.push_back({KEL_ATTR_END, 0});
    return t;
}

// The list works directly on the vector's storage, which is why the table is taken by non-const
// reference and callers pass a named copy.
SDKCapabilityDataC Refresh(std::vector<SDKAttrPairC>& t) {
    SDKCapabilityDataC c;
    const SDKAttrListC list(t.data(), KEL_MODEL_CAP_GROUP);
    RefreshImageCapabilities(c, list);
    RefreshDeviceCapabilities(c, list);
    return c;
}

TEST(AttrList, GroupsClaimAndText) {
    static const char kOld[] = "old";
    static const char kNew[] = "new";
    // Indices matter below: t[3] is the free pair of group 1 and t[6] that of group 2. Text
    // entries hold a bare pointer as an integer, so the character arrays are static and outlive
    // the table.
    std::vector<SDKAttrPairC> t = {{7, 70},
                                   {KEL_ATTR_GROUP, 1},
                                   {7, 71},
                                   {KEL_ATTR_FREE, 0},
                                   {KelAttrTextKey(9), reinterpret_cast<std::intptr_t>(kOld)},
                                   {KEL_ATTR_GROUP, 2},
                                   {KEL_ATTR_FREE, 0},
                                   {KEL_ATTR_END, 0}};
    SDKAttrListC before(t.data(), -1), one(t.data(), 1), two(t.data(), 2);
    EXPECT_EQ(before.GetLong(7, 0), 70); // pairs before any marker belong to group -1
    EXPECT_EQ(one.GetLong(7, 0), 71);
    // Key 7 exists before the groups and in group 1, but a lookup in group 2 does not reach across
    // and gives the fallback.
    EXPECT_EQ(two.GetLong(7, 5), 5);

    // No claim: an absent key stores nothing.
    two.SetLong(8, 80, false);
    EXPECT_EQ(two.GetLong(8, -1), -1);
    // A claim takes the group's own free pair, not group 1's.
    two.SetLong(8, 80, true);
    EXPECT_EQ(two.GetLong(8, -1), 80);
    EXPECT_EQ(t[6].lKey, 8);
    EXPECT_EQ(t[3].lKey, KEL_ATTR_FREE);
    // The return value is the requested 1 even though nothing was stored, so it does not tell a
    // caller whether the write took effect; only reading back does.
    EXPECT_EQ(two.SetLong(9, 1, true), 1); // no free pair left: nothing stored
    EXPECT_EQ(two.GetLong(9, -1), -1);

    EXPECT_STREQ(one.GetString(9, "dflt"), "old");
    EXPECT_STREQ(one.GetString(7, "dflt"), "dflt"); // an integer entry is not a text entry
    // Compares pointers, not characters: the call hands back the very pointer it replaced. For an
    // absent key it returns null and claims no free pair.
    EXPECT_EQ(one.ReplaceString(9, kNew), kOld);
    EXPECT_STREQ(one.GetString(9, ""), "new");
    EXPECT_EQ(two.ReplaceString(9, kNew), nullptr);

    // A table of just the end marker has nothing to claim, so even a claiming search ends in null.
    // A null table gives the fallback.
    SDKAttrPairC empty[] = {{KEL_ATTR_END, 0}};
    SDKAttrListC none(empty, -1);
    EXPECT_EQ(none.Find(-1, 7, true), nullptr);
    EXPECT_EQ(SDKAttrListC(nullptr, 1).GetLong(7, 3), 3);
}

TEST(CapabilityTable, ModelTableHasItsPairsInOneGroup) {
    auto t = MakeModelCapabilityTable();
    // The two extra elements are the group marker in front and the end marker behind.
    ASSERT_EQ(t.size(), static_cast<std::size_t>(KEL_MODEL_CAP_PAIRS + 2));
    EXPECT_EQ(t.front().lKey, KEL_ATTR_GROUP);
    EXPECT_EQ(t.front().lValue, KEL_MODEL_CAP_GROUP);
    EXPECT_EQ(t.back().lKey, KEL_ATTR_END);
    // Compares every pair between the markers with every later one. A lookup answers with one pair
    // per key, so a duplicate would leave one of the two values unread. An integer key and the
    // text key of the same number differ in the top bit, which the message masks off.
    for (std::size_t i = 1; i + 1 < t.size(); ++i) {
        for (std::size_t j = i + 1; j + 1 < t.size(); ++j)
            EXPECT_NE(t[i].lKey, t[j].lKey) << "key " << (t[i].lKey & 0x7fffffff) << " twice";
    }
    const SDKAttrListC a(t.data(), KEL_MODEL_CAP_GROUP);
    EXPECT_EQ(a.GetLong(KEL_CAP_OPEN_TIMEOUT, 0), 1000);
    EXPECT_EQ(a.GetLong(KEL_CAP_RUN_TIMEOUT, 0), 25000);
    EXPECT_STREQ(a.GetString(14001, ""), "HN-Z700");
    EXPECT_EQ(std::string(a.GetString(KEL_CAP_MATCH_PATTERN, "")).size(), 72u);
    EXPECT_STREQ(a.GetString(KEL_CAP_MAX_LENGTH, ""), "240");
    EXPECT_EQ(a.GetLong(999, 0), 65535);
}

TEST(CapabilityTable, ModelRefresh) {
    auto t = MakeModelCapabilityTable();
    const SDKCapabilityDataC c = Refresh(t);
    EXPECT_EQ(Values(c.samples), (V{1, 3}));
    EXPECT_EQ(Values(c.grayDepths), (V{1, 8}));
    EXPECT_EQ(Values(c.stdGrayDepths), (V{1, 8}));
    EXPECT_EQ(Values(c.colorDepths), (V{8}));
    EXPECT_EQ(Values(c.stdColorDepths), (V{8}));
    // A mode holds the samples in its second byte and the depth in its low byte: 0x308 is 3
    // samples of 8 bits.
    EXPECT_EQ(Values(c.modes), (V{0x101, 0x108, 0x308}));
    EXPECT_EQ(Values(c.stdModes), (V{0x101, 0x108, 0x308}));
    // Grey depth d sets bit d - 1 and colour depth d sets bit 15 + d: grey 1 and 8 give bits 0 and
    // 7, colour 8 gives bit 23.
    EXPECT_EQ(c.dwModeMask, 0x1u | 0x80u | 0x800000u);
    EXPECT_EQ(c.lPhotometricBW, 1);
    EXPECT_EQ(c.lPhotometricGray, 1);
    EXPECT_EQ(c.lPhotometricColor, 2);
    EXPECT_EQ(Values(c.compression[0]), (V{1}));
    EXPECT_EQ(Values(c.compression[1]), (V{1, 6}));
    EXPECT_EQ(Values(c.compression[2]), (V{1, 6}));
    EXPECT_TRUE(c.bJpeg);
    EXPECT_TRUE(c.bJpegGray);
    EXPECT_FALSE(c.bGroup4);
    EXPECT_FALSE(c.bJbigBW);
    EXPECT_EQ(Values(c.planar), (V{1}));
    EXPECT_TRUE(c.bChunkyNative);
    // The default comes first, followed by the nine values offered; 300 therefore appears twice.
    EXPECT_EQ(Values(c.resolution[0].values), (V{300, 75, 100, 150, 200, 240, 300, 400, 600, 1200}));
    EXPECT_EQ(c.resolution[3].lKind, 2);
    EXPECT_EQ(c.resolution[3].values.iCount, 0);
    EXPECT_EQ(c.alPositionStep[0], 1);
    EXPECT_EQ(c.alSizeStep[0], 8);
    EXPECT_EQ(c.alBrightnessLevels[0], 201);
    EXPECT_EQ(c.lAutoBrightnessCount, 1);
    EXPECT_FALSE(c.abContrast[0]);
    EXPECT_EQ(c.lPagesAhead, 3);
    EXPECT_EQ(c.lByteBudget, 4194304);
    EXPECT_EQ(c.dwDeviceFlags, 1972u);
    // 1972 is 0x7B4, with bit 10 set and bit 11 clear, hence 0x8000000 without 0x200000. Bit 0 is
    // clear too, so the 2 is missing.
    EXPECT_EQ(c.dwFeederWord, 0x8090001u);
    EXPECT_EQ(c.lPageCountLimit, 75);
    EXPECT_FALSE(c.bRotation);
    EXPECT_EQ(c.lRotationStep, 0);
    EXPECT_EQ(c.iPaletteCount, 0);
}

TEST(CapabilityTable, EmptyTableGivesDefaults) {
    auto t = Table({});
    const SDKCapabilityDataC c = Refresh(t);
    EXPECT_EQ(c.samples.iCount, 0);
    EXPECT_EQ(c.modes.iCount, 0);
    EXPECT_EQ(Values(c.compression[0]), (V{1}));
    // In range form the four numbers are the default 200, then 100 to 1200 in steps of 100.
    EXPECT_EQ(Values(c.resolution[0].values), (V{200, 100, 1200, 100})); // a range by default
    EXPECT_EQ(c.lByteBudget, 2048 * 1024);
    // 37 = 0x25: no 0x60 added; feeder word 1 | 2 | 0x10000 | 0x200000.
    EXPECT_EQ(c.dwDeviceFlags, 37u);
    EXPECT_EQ(c.dwFeederWord, 0x210003u);
    EXPECT_EQ(c.lRotationStep, 0); // 13001 defaults to 1, which forces the step to 0
    EXPECT_TRUE(c.bRotation);
}

TEST(CapabilityTable, ColourDepthTwoIsOfferedButNotListed) {
    // Key 1205 is a bit mask in which bit d - 1 stands for depth d, so 2 means depth 2. That depth
    // sets the two colour flags and the top two mask bits but adds no mode.
    auto t = Table({{1200, 1}, {1205, 2}});
    const SDKCapabilityDataC c = Refresh(t);
    EXPECT_EQ(c.colorDepths.iCount, 0);
    EXPECT_EQ(Values(c.modes), V{});
    EXPECT_TRUE(c.bColor2or4);
    EXPECT_TRUE(c.bColor2);
    EXPECT_EQ(c.dwModeMask, 0xC0000000u);
}

TEST(CapabilityTable, PaletteModes) {
    // Colour depths 2 and 4, palette options 3.
    auto t = Table({{1200, 1}, {1205, 0xA}, {KEL_CAP_PALETTE, 3}});
    const SDKCapabilityDataC c = Refresh(t);
    // 0xA has bits 1 and 3, depths 2 and 4. Depth 4 gives 0x304, depth 2 gives no plain mode, and
    // the last three entries are the palette modes counted below.
    EXPECT_EQ(Values(c.modes), (V{0x304, 0x06030108, 0x0C030108, 0x20108}));
    EXPECT_EQ(c.iPaletteCount, 3);
    EXPECT_EQ(Values(c.stdModes), V{}); // 0x304 is not a native mode, and palette modes come later
    EXPECT_EQ(c.dwModeMask, (1u << 19) | 0xC0000000u);
}

TEST(CapabilityTable, DeviceFlagsAndBudget) {
    struct Case {
        std::int32_t lFlags;
        std::uint32_t dwStored, dwFeeder;
    };
    // Flag 4 gains 0x60 when stored, giving 0x64, and puts 1 | 0x10000 into the feeder word.
    // 0x1011 lacks it, so it is stored unchanged and neither part appears; its bit 0 gives the 2.
    const Case cases[] = {
        {4, 0x64, 0x10000 | 0x40000 | 1 | 0x200000},
        {0x404, 0x464, 1 | 0x10000 | 0x40000 | 0x8000000},             // bit 10 without 11: no 0x200000
        {0xC04, 0xC64, 1 | 0x10000 | 0x40000 | 0x8000000 | 0x200000}, // bit 10 with 11
        {0x1011, 0x1011, 2 | 0x80000 | 4},
    };
    for (const Case& k : cases) {
        auto t = Table({{KEL_CAP_DEVICE_FLAGS, k.lFlags}, {11001, 0}});
        const SDKCapabilityDataC c = Refresh(t);
        EXPECT_EQ(c.dwDeviceFlags, k.dwStored) << "flags " << k.lFlags;
        EXPECT_EQ(c.dwFeederWord, k.dwFeeder) << "flags " << k.lFlags;
        // A table value of 0 for key 11001 means the largest 32-bit budget, not an empty one.
        EXPECT_EQ(c.lByteBudget, 0x7FFFFFFF);
    }
}

TEST(CapabilityTable, GrayDepthsAndSixteenLevels) {
    auto t = Table({{1100, 1}, {1105, 0x80}, {KEL_CAP_GRAY16, 1}});
    const SDKCapabilityDataC c = Refresh(t);
    // The mask 0x80 names depth 8 alone; depth 4 comes from KEL_CAP_GRAY16, and depth 1 is listed
    // as well.
    EXPECT_EQ(Values(c.grayDepths), (V{1, 4, 8}));
    EXPECT_EQ(Values(c.stdGrayDepths), (V{1, 4, 8}));
    EXPECT_EQ(Values(c.modes), (V{0x101, 0x104, 0x108}));
    EXPECT_EQ(c.dwModeMask, 0x1u | 0x8u | 0x80u);
    EXPECT_TRUE(c.bGray16);
}

TEST(CapabilityTable, DitherList) {
    static const char kHalftone[] = "Halftone";
    static const char kDiffusion[] = "Diffusion";
    static const char kEmpty[] = "";
    auto text = [](std::int32_t k, const char* psz) {
        return SDKAttrPairC{KelAttrTextKey(k), reinterpret_cast<std::intptr_t>(psz)};
    };
    struct Case {
        const char* pszWhat;
        std::vector<SDKAttrPairC> table;
        std::vector<std::string> names;
    };
    // Names are read from key 1050 upwards until one is missing or empty. The gap at 1052 hides
    // 1053, and an empty 1050 ends the list at once. A table with no 1050 at all is different: it
    // yields the single entry "None".
    const Case cases[] = {
        {"model table, no 1050", MakeModelCapabilityTable(), {"None"}},
        {"two names, then a gap", Table({text(1050, kHalftone), text(1051, kDiffusion), text(1053, kHalftone)}),
         {"Halftone", "Diffusion"}},
        {"first name empty", Table({text(1050, kEmpty), text(1051, kDiffusion)}), {}},
    };
    for (const Case& k : cases) {
        auto t = k.table;
        const SDKCapabilityDataC c = Refresh(t);
        ASSERT_EQ(c.dithers.size(), k.names.size()) << k.pszWhat;
        for (std::size_t i = 0; i < k.names.size(); ++i) {
            EXPECT_EQ(c.dithers[i].GetText(), k.names[i]) << k.pszWhat << ", item " << i;
            // Values count from 1 in list order, so they follow the position and not the key.
            EXPECT_EQ(c.dithers[i].GetValue(), static_cast<std::int32_t>(i + 1)) << k.pszWhat << ", item " << i;
            EXPECT_EQ(c.dithers[i].GetFlags(), 0) << k.pszWhat << ", item " << i;
        }
    }
}

} // namespace
