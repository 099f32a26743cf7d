// The image-page manager: the bar-code type table and list, its settings, and the page store library bound
// around one current page.
#include <gtest/gtest.h>

#include <vector>

#include "imaging/imaging_fixture.h"
#include "imaging/ipmgr.h"
#include "probe/probe.h"
#include "tags/tag_fixture.h"

namespace {

using imagingtest::ScopedJournal;
using imagingtest::ScopedSwitch;

// Drives CIPManager directly, with no driver behind it, and reads back what it holds. The bar-code
// tests feed it masks, tags and single codes, then compare the resulting list, count and engine
// mask with the table's row order. The page tests go through load, new, set and get, store, end
// and free in that order, since the page calls work on the manager's one current page. Journal
// lines and failure switches show what reached the store library, and scoped objects undo the
// switches.
std::vector<std::int32_t> List(const std::int32_t* p) {
    std::vector<std::int32_t> v;
    while (*p)
        v.push_back(*p++);
    return v;
}

// The list as the engine mask gives it back, in row order.
std::vector<std::int32_t> Types(const CIPManager& m) {
    std::vector<std::int32_t> v;
    // Asks the manager about each row of the table, so a code held twice shows once and the order
    // is the table's, whatever the insertion order. Tests that care about duplicates check the
    // count as well.
    for (const std::int32_t* p = m.GetSupportedBarcodeTypes(); *p; ++p)
        if (m.HasBarcodeType(*p)) v.push_back(*p);
    return v;
}

// A long-array setting of five elements on a fake owner.
struct ArrayTag {
    // The owner stands before the tag because the tag is built with its address; members are built
    // in this order and destroyed in reverse.
    tagtest::FakeOwner owner;
    tagtest::LongTag tag{&owner, "BarcodeType", 1692};
    explicit ArrayTag(const std::vector<std::int32_t>& values) {
        tag.m_MakeChoice = [](tagtest::LongTag* t) {
            return std::make_unique<SDKChoiceRangeC>(SDKRatC(0, 1), SDKRatC(40, 1), SDKRatC(1, 1),
                                                     SDKRatC(0, 1), 5, t->GetChoiceManager());
        };
        // The start values go in under the saving-or-restoring state, which is off again before a
        // test sees the tag, so the manager's own writes happen in the normal state.
        owner.SetSavingOrRestoring(true);
        tag.Initialize();
        tag.SetLength(static_cast<int>(values.size()));
        for (std::size_t i = 0; i < values.size(); ++i)
            tag.SetLong(static_cast<int>(i), values[i]);
        owner.SetSavingOrRestoring(false);
    }
    std::vector<std::int32_t> Values() {
        std::vector<std::int32_t> v;
        // Reads up to the current length, not a fixed five, so a tag that grew from one element
        // shows it.
        for (int i = 0; i < tag.GetLength(); ++i)
            v.push_back(tag.GetLong(i));
        return v;
    }
};

TEST(BarcodeTypes, ANewManagerHoldsNone) {
    CIPManager m(nullptr);
    EXPECT_EQ(m.GetBarcodeTypeCount(), 0);
    for (std::int32_t lCode = -1; lCode <= 40; ++lCode)
        EXPECT_FALSE(m.HasBarcodeType(lCode)) << lCode;
    EXPECT_EQ(m.GetBarcodeEngineMask(), 0u);
    EXPECT_EQ(m.GetModeValue(), 1);
}

TEST(BarcodeTypes, TheSupportedListFollowsTheTableAndStopsBefore31WhenLimited) {
    CIPManager m(nullptr);
    // 31 is the thirteenth of these 21 codes, so the limited list is the first twelve and ends
    // with 22.
    const std::vector<std::int32_t> all = {1,  2,  3,  4,  8, 12, 13, 14, 15, 18, 21,
                                           22, 31, 33, 17, 6, 34, 35, 5,  36, 32};
    const std::int32_t* p = m.GetSupportedBarcodeTypes();
    EXPECT_EQ(List(p), all);
    EXPECT_EQ(p[all.size()], 0);
    m.SetBarcodeListLimited(true);
    EXPECT_EQ(List(m.GetSupportedBarcodeTypes()), std::vector<std::int32_t>(all.begin(), all.begin() + 12));
}

TEST(BarcodeTypes, MasksAndTagsFillTheListInTheirOrder) {
    struct Case {
        std::uint32_t dwMask;
        std::vector<std::int32_t> types;
    };
    CIPManager m(nullptr);
    // Row order, not bit order; code 8 has no bit and never comes from a mask.
    for (const Case& c :
         {Case{0x800 | 0x20, {1, 31}}, Case{0, {}}, Case{0x20000000 | 0x1, {4, 32}},
          Case{0xFFFFFFFF, {1, 2, 3, 4, 12, 13, 14, 15, 18, 21, 22, 31, 33, 17, 6, 34, 35, 5, 36, 32}}}) {
        // One manager serves all four masks, so each call has to replace the list: the mask 0 must
        // empty what the first mask left.
        m.SetBarcodeTypesFromMask(c.dwMask);
        EXPECT_EQ(Types(m), c.types) << std::hex << c.dwMask;
        EXPECT_EQ(m.GetBarcodeTypeCount(), static_cast<int>(c.types.size()));
        // Bits without a row are dropped. All ones come back as 0x3FC00FFF, bits 0 to 11 and 22 to
        // 29, which makes 20 bits for the 20 codes.
        EXPECT_EQ(m.GetBarcodeEngineMask(), c.dwMask == 0xFFFFFFFF ? 0x3FC00FFFu : c.dwMask)
            << std::hex << c.dwMask;
    }

    // The zeros and both 8s are skipped, so five elements give two codes, and they replace the 20
    // left by the last mask. A null tag then changes nothing.
    ArrayTag held({8, 0, 3, 8, 1});
    m.SetBarcodeTypesFromTag(&held.tag);
    EXPECT_EQ(m.GetBarcodeTypeCount(), 2);
    EXPECT_EQ(Types(m), (std::vector<std::int32_t>{1, 3}));
    m.SetBarcodeTypesFromTag(nullptr);
    EXPECT_EQ(m.GetBarcodeTypeCount(), 2);
}

TEST(BarcodeTypes, WritingToATagPutsTheListInTableOrderThenTheHeld8) {
    CIPManager m(nullptr);
    m.AddBarcodeType(13);
    m.AddBarcodeType(1);
    ArrayTag withAny({8, 0, 0, 0, 0});
    m.WriteBarcodeTypesToTag(&withAny.tag);
    EXPECT_EQ(withAny.Values(), (std::vector<std::int32_t>{1, 13, 8, 0, 0}));
    // A shorter value grows to the setting's length.
    ArrayTag shortTag({4});
    // The 4 is overwritten, and no 8 follows the codes because this tag did not hold one; the
    // remaining elements are zero.
    m.WriteBarcodeTypesToTag(&shortTag.tag);
    EXPECT_EQ(shortTag.Values(), (std::vector<std::int32_t>{1, 13, 0, 0, 0}));
    m.WriteBarcodeTypesToTag(nullptr);
}

TEST(BarcodeTypes, TheListKeeps32Codes) {
    CIPManager m(nullptr);
    // Duplicates take up places: 32 times code 1 fills the list, and the eight 31s after it are
    // dropped without an error.
    for (std::int32_t i = 0; i < 40; ++i)
        m.AddBarcodeType(i < 32 ? 1 : 31);
    EXPECT_EQ(m.GetBarcodeTypeCount(), 32);
    EXPECT_FALSE(m.HasBarcodeType(31));
}

TEST(Settings, TextsAreCopiesAndEmptyOnesClear) {
    CIPManager m(nullptr);
    char szText[] = "mode=fast";
    m.SetFilterParameters(szText);
    szText[0] = 'X';
    EXPECT_STREQ(m.GetFilterParameters(), "mode=fast");
    m.SetFilterParameters("");
    EXPECT_EQ(m.GetFilterParameters(), nullptr);
    m.SetBarcodeParameters("");
    EXPECT_EQ(m.GetBarcodeParameters(), nullptr);
    m.SetBarcodeParameters("codes");
    EXPECT_STREQ(m.GetBarcodeParameters(), "codes");
    m.SetPatchcodeParameters(false, "");
    EXPECT_EQ(m.GetPatchcodeParameters(), nullptr);
    m.SetPatchcodeParameters(false, "p");
    EXPECT_STREQ(m.GetPatchcodeParameters(), "p");
    // Eight different values, so two settings swapped on the way in or out would show.
    m.SetCleanupSettings(1, 2, 3, 4, 5, 6, 7, 8);
    std::int32_t l[8] = {};
    m.GetCleanupSettings(&l[0], &l[1], &l[2], &l[3], &l[4], &l[5], &l[6], &l[7]);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(l[i], i + 1);
}

// Before any load, and with the limited flag, every page call answers its unbound value.
TEST(PageStore, UnboundWrappersAnswerTheirValuesAndALimitedManagerNeverLoads) {
    ScopedJournal journal;
    CIPManager m(nullptr);
    m.SetBarcodeListLimited(true);
    m.Load(KEL_IPM_LOAD);
    m.Load(KEL_IPM_LOAD_PLAIN);
    EXPECT_FALSE(m.IsLibraryLoaded());
    EXPECT_EQ(m.PageNew(), -1);
    EXPECT_EQ(m.PageGet(277), -1);
    EXPECT_EQ(m.PageSet(277, 1), 0);
    const std::uint8_t bytes[4] = {};
    EXPECT_EQ(m.PageStoreHuge(bytes, 4), 0);
    EXPECT_EQ(m.PageEnd(), 0);
    m.PageFree();
    // An initialised library writes a "KELMDLN entry 1" line, as the next test counts, so an empty
    // result shows that neither load mode reached it.
    EXPECT_TRUE(journal.Starting("KELMDLN").empty());
}

// The store beside the module is bound, never a copy in the current folder; a page round-trips its values
// and the library outlives the release of a run.
TEST(PageStore, TheStoreBesideTheModuleIsBoundAroundTheCurrentPage) {
    probe::ProbeFolder planted(L"kel_probe_kelmdln", L"KELMDLN.DLL");
    ASSERT_TRUE(planted.Ready());
    {
        // The inner block destroys the manager and the current-folder object before the planted
        // folder's object, which was made first.
        probe::CurrentFolder current(planted.Folder());
        CIPManager m(nullptr);
        ScopedJournal journal;
        m.Load(KEL_IPM_LOAD);
        ASSERT_TRUE(m.IsLibraryLoaded());
        EXPECT_FALSE(planted.WasLoaded());
        EXPECT_FALSE(probe::IsMapped(planted.Path()));
        wchar_t szLoaded[MAX_PATH] = {};
        GetModuleFileNameW(GetModuleHandleW(L"KELMDLN.DLL"), szLoaded, MAX_PATH);
        // The expected ending starts at the first backslash, so C:\\x\\bin becomes \\x\\bin and
        // the comparison does not depend on how the drive is written.
        EXPECT_TRUE(probe::EndsWithNoCase(
            szLoaded, probe::ExeFolder().substr(probe::ExeFolder().find(L'\\')) + L"\\KELMDLN.DLL"));

        ASSERT_EQ(m.PageNew(), 0);
        EXPECT_NE(m.GetPage(), 0u);
        EXPECT_EQ(m.PageSet(277, 3), 0);
        EXPECT_EQ(m.PageGet(277), 3);
        // A tag the page does not hold: the store writes nothing.
        EXPECT_EQ(m.PageGet(258), -1);
        const std::uint8_t bytes[3] = {1, 2, 3};
        EXPECT_EQ(m.PageStoreHuge(bytes, 3), 0);
        EXPECT_EQ(m.PageEnd(), 0);
        // Reads the bytes through the store's private exports rather than the manager, and has to
        // do so before PageFree.
        EXPECT_EQ(imagingtest::StoreView().Bytes(m.GetPage()), (std::vector<std::uint8_t>{1, 2, 3}));
        m.PageFree();
        m.Load(KEL_IPM_RELEASE);
        EXPECT_TRUE(m.IsLibraryLoaded());
        m.Load(KEL_IPM_LOAD);
        // One initialisation for the bound library.
        EXPECT_EQ(journal.Starting("KELMDLN entry 1 ").size(), 1u);
        m.Load(KEL_IPM_CLEAR);
        EXPECT_FALSE(m.IsLibraryLoaded());
        EXPECT_EQ(m.PageNew(), -1);
    }
}

// A failing store entry answers its own result, which the callers act on.
TEST(PageStore, TheStoresAnswersReachTheCaller) {
    CIPManager m(nullptr);
    m.Load(KEL_IPM_LOAD);
    // Each item reads library:entry=result; entry 3 is the new page, 7 the data and 8 the end. The
    // later calls still reach the store after PageNew failed, since they answer their own codes
    // and not the unbound 0.
    ScopedSwitch fail(journal::kFailVariable, L"KELMDLN:3=-4500,KELMDLN:7=-4512,KELMDLN:8=-4433");
    EXPECT_EQ(m.PageNew(), -4500);
    const std::uint8_t b = 0;
    EXPECT_EQ(m.PageStoreHuge(&b, 1), -4512);
    EXPECT_EQ(m.PageEnd(), -4433);
}

} // namespace
