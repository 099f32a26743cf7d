// Scan control, page size and resolution settings of a started driver.
#include <gtest/gtest.h>

#include "device/log_capture.h"
#include "started_driver.h"

namespace scantest {
namespace {

using Values = std::vector<std::int32_t>;
using Strings = std::vector<std::string>;

constexpr std::intptr_t kFlatbedFeederDuplex = 0x4BD; // the device flags the engine writes for this model

// Fixture for the tests that need a whole driver. Its flag value and its longest length differ
// from the model table's own, 1972 and "240", so expected numbers here must not be taken from the
// table test.
class ScanControl : public ScanSettingsTest {
protected:
    void SetUp() override {
        ScanSettingsTest::SetUp();
        // Table values go in before Start(), because the start refreshes the capabilities from the
        // table. A test that changes a value later has to call Refresh() before the change shows.
        // SetCapability overwrites existing pairs and adds none, so a key absent from the table is
        // silently left out.
        driver->SetCapability(KEL_CAP_DEVICE_FLAGS, kFlatbedFeederDuplex);
        driver->SetCapabilityText(KEL_CAP_MAX_LENGTH, "200.00"); // the engine's longest document
        driver->Start();
        driver->DeviceFeatures().dwFlags = 0x0B; // flatbed, feeder, duplex
    }
};

TEST_F(ScanControl, ChoicesOfTheScannerWithFlatbedFeederAndDuplex) {
    struct Case {
        SDKTagBaseC* pTag;
        Values values;
        std::int32_t lDefault;
    };
    StartedDriver& d = *driver;
    // Longs() keeps the order of the list, so a row also fixes the position of its values, which
    // the index-based text checks below depend on.
    const Case cases[] = {
        {&d.m_ScanType, {0, 2, 3, 4}, 0},    {&d.m_MaxPages, {75}, 75}, {&d.m_ScanAhead, {0, 1}, 0},
        {&d.m_Window, {-2, -1, 0, 1, 2}, 0}, {&d.m_SubWindow, {0}, 0},  {&d.m_SubWindowCount, {0}, 0},
        {&d.m_WindowCountFront, {1, 2}, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Longs(c.pTag), c.values) << c.pTag->GetName();
        EXPECT_EQ(c.pTag->GetLongDefault(0), c.lDefault) << c.pTag->GetName();
    }
    // The feeder word is captured by the first driver of the process.
    EXPECT_EQ(d.m_Feeder.GetChoice()->GetCount(), 1);
    // The word is computed straight from the flags here, since the setting's own copy depends on
    // which test ran first. 0x4BD has bit 10 without bit 11, which gives 0x8000000 but no
    // 0x200000; the rest is 1 | 2 | 0x10000 | 0x80000.
    EXPECT_EQ(FeederWordOf(kFlatbedFeederDuplex), 0x08090003u);
    // The back count has no choice of its own: its list is the one value last written to the front
    // count, so writing 2 to the front leaves {2} for the back.
    for (std::int32_t lFront : {1, 2}) {
        d.m_WindowCountFront.SetLong(0, lFront);
        EXPECT_EQ(Longs(&d.m_WindowCountBack), Values{lFront});
    }
    // Texts come in the order of the values above: 0, 2, 3, 4 for the scan type and -2 to 2 for
    // the window. The later tests write those numbers, so 2 selects the flatbed and 3 the feeder.
    EXPECT_EQ(Texts(&d.m_ScanType), (Strings{"Automatic", "Flatbed", "Feeder", "Duplex"}));
    EXPECT_EQ(Texts(&d.m_Window), (Strings{"Back Window 2", "Back", "Both", "Front", "Front Window 2"}));
    // Text input matches the setting's own display texts.
    d.m_Window.SetFromText("Back Window 2", 0);
    EXPECT_EQ(d.m_Window.GetLong(0), -2);
    d.m_Window.SetFromText("Front", 0);
    EXPECT_EQ(d.m_Window.GetLong(0), 1);
    EXPECT_EQ(Texts(&d.m_SubWindow), Strings{"Scan Area"});

    ChoicePtr timeout = d.m_NopageTimeout.GetChoice();
    EXPECT_EQ(timeout->GetKind(), KEL_CHOICE_KIND_RANGE);
    EXPECT_EQ(timeout->GetLong(KEL_CHOICE_FIRST), 100);
    EXPECT_EQ(timeout->GetLong(KEL_CHOICE_LAST), 32000);
    EXPECT_EQ(d.m_NopageTimeout.GetLong(0), 250);
    ChoicePtr ahead = d.m_ScanAheadMaxPages.GetChoice();
    // The range starts at 0 and ends at 75, the same page limit that m_MaxPages offers.
    EXPECT_EQ(ahead->GetLong(KEL_CHOICE_FIRST), 0);
    EXPECT_EQ(ahead->GetLong(KEL_CHOICE_LAST), 75);
}

// The model overrides the standard list. A call through the setting gets the model's fixed
// sources, while a call qualified with SDKTagScanTypeC:: bypasses the override and reaches the
// list that honours exclusions.
TEST_F(ScanControl, TheModelsPaperSourcesIgnoreRestrictionLists) {
    driver->m_ScanType.AddExcludedChoice(2);
    EXPECT_EQ(Longs(&driver->m_ScanType), (Values{0, 2, 3, 4}));
    // The standard class's list follows the device flags and the restriction lists.
    ChoicePtr standard = driver->m_ScanType.SDKTagScanTypeC::GetChoice();
    // With 2 excluded no hole is left behind: three entries remain and 3 moves up from index 2 to
    // index 1.
    ASSERT_EQ(standard->GetCount(), 3);
    EXPECT_EQ(standard->GetLong(1), 3);
}

// Compares the standard window class with the model's override after the flags change on a running
// driver. Each change is followed by Refresh(), without which the capabilities would still reflect
// the old flags.
TEST_F(ScanControl, WindowsOfTheStandardClassFollowTheDeviceFlags) {
    driver->SetCapability(KEL_CAP_DEVICE_FLAGS, 1); // a flatbed alone
    driver->Refresh();
    // The qualified calls show what the standard class does for a flatbed alone: tag id 0 and a
    // single window value, 0. The model's override keeps its id, 1690, and a longer list.
    EXPECT_EQ(driver->m_Window.SDKTagWindowC::GetTagId(), 0);
    EXPECT_EQ(driver->m_Window.GetTagId(), 1690);
    ChoicePtr standard = driver->m_Window.SDKTagWindowC::GetChoice();
    ASSERT_EQ(standard->GetCount(), 1);
    EXPECT_EQ(standard->GetLong(0), 0);
    // The model's list is not fixed either: -2 and 2 disappear along with the second front window,
    // but -1 and 1 stay even for a flatbed.
    EXPECT_EQ(Longs(&driver->m_Window), (Values{-1, 0, 1}));
    EXPECT_EQ(Longs(&driver->m_WindowCountFront), Values{1});
    // 37 is 0x25, bits 0, 2 and 5. Under it the standard scan type list shrinks to one entry.
    driver->SetCapability(KEL_CAP_DEVICE_FLAGS, 37);
    driver->Refresh();
    ChoicePtr types = driver->m_ScanType.SDKTagScanTypeC::GetChoice();
    EXPECT_EQ(types->GetCount(), 1);
}

TEST_F(ScanControl, WindowWritesResetTheSubWindowAndScanAheadPagesReadsTheQueue) {
    // The qualified write goes past the setting's own SetLong and plants a 1, which its list {0}
    // does not offer. The window write must then bring it back to 0; without the planted value the
    // check would pass on the default.
    driver->m_SubWindow.SDKTagLongC::SetLong(0, 1);
    driver->m_Window.SetLong(0, -1);
    EXPECT_EQ(driver->m_SubWindow.SDKTagLongC::GetLong(0), 0);
    // A stored 7 must not come back: the setting's own GetLong ignores the stored value, and no
    // scan has queued a page, so it answers 0.
    driver->m_ScanAheadPages.SDKTagLongC::SetLong(0, 7);
    EXPECT_EQ(driver->m_ScanAheadPages.GetLong(0), 0);
    for (std::int32_t lValue : {1, 0}) {
        // The mark is taken before the write, so that an equal line logged earlier cannot satisfy
        // the search.
        const std::size_t mark = logcapture::Mark();
        driver->m_ScanAhead.SetLong(0, lValue);
        EXPECT_EQ(driver->m_ScanAhead.GetLong(0), lValue);
        // The line is written under the scan-application category.
        const std::string text = settingsfiles::ReadFile(logcapture::LogFile()).value_or("").substr(mark);
        // The line end belongs to the pattern, so that a longer number beginning with the same
        // digit does not match.
        const std::size_t at = text.find("Setting TAG_SCANAHEAD to " + std::to_string(lValue) + "\r\n");
        ASSERT_NE(at, std::string::npos) << lValue;
        // Finds the start of the matched line, so that the category is looked for in that line's
        // prefix and not in an earlier line. With a match at 30 and the previous newline at 9, the
        // prefix is characters 10 to 29. A match at 0 is handled apart because at - 1 would wrap
        // around.
        const std::size_t lineStart = at == 0 ? 0 : text.rfind('\n', at - 1) + 1; // npos + 1 is 0
        EXPECT_NE(text.substr(lineStart, at - lineStart).find("SCAN_APP"), std::string::npos) << lValue;
    }
}

// ---- Page sizes ----

const Strings kAllSizes = {"A4 - 210 x 297 mm",
                           "A5 - 148 x 210 mm",
                           "A6 - 105 x 148 mm",
                           "A8 - 2 x 2.9 in",
                           "B4 (JIS) - 257 x 364 mm",
                           "B5 (JIS) - 182 x 257 mm",
                           "Custom",
                           "Letter - 8.5 x 11 in",
                           "Legal - 8.5 x 14 in",
                           "Scanner's Maximum"};

// Walks one driver through feeder, flatbed and size detection. The steps build on each other: the
// detection part still has the flatbed selected.
TEST_F(ScanControl, PageSizesFollowThePaperSource) {
    driver->m_ScanType.SetLong(0, 3);
    EXPECT_EQ(Names(&driver->m_PageSize), kAllSizes);
    EXPECT_STREQ(driver->m_PageSize.GetChoice()->GetAsciiDefault(), "Letter - 8.5 x 11 in");
    EXPECT_STREQ(driver->m_PageSize.GetAscii(), "Letter - 8.5 x 11 in");

    // A flatbed of 9 x 12 inches. B4 is about 10.1 inches wide and Legal is 14 long, so both drop
    // out, as does Custom; A4 at about 8.3 x 11.7 stays.
    driver->EngineScanValues().rFlatbedWidth = SDKRatC(9, 1);
    driver->EngineScanValues().rFlatbedLength = SDKRatC(12, 1);
    driver->m_ScanType.SetLong(0, 2);
    EXPECT_EQ(Names(&driver->m_PageSize),
              (Strings{"A4 - 210 x 297 mm", "A5 - 148 x 210 mm", "A6 - 105 x 148 mm", "A8 - 2 x 2.9 in",
                       "B5 (JIS) - 182 x 257 mm", "Letter - 8.5 x 11 in", "Scanner's Maximum"}));

    driver->m_DetectPageSize.SetLong(0, 1);
    ChoicePtr detected = driver->m_PageSize.GetChoice();
    ASSERT_EQ(Names(&driver->m_PageSize), Strings{"Scanner's Maximum"});
    std::int32_t lLength = 0;
    // An entry carries its packed width as the value and its packed length as the flags; FindAscii
    // returns the first and stores the second through the pointer. The result is 8 1/2 x 15 1/2
    // inches, not the 9 x 12 of the flatbed.
    const std::int32_t lWidth = detected->FindAscii("Scanner's Maximum", &lLength);
    EXPECT_EQ(UnpackSize(static_cast<std::uint32_t>(lWidth)), SDKRatC(17, 2));
    EXPECT_EQ(UnpackSize(static_cast<std::uint32_t>(lLength)), SDKRatC(31, 2));
    // Without a started filter the whole list is offered.
    EXPECT_EQ(Names(&driver->m_PageSize).size(), 1u);
    EXPECT_EQ(driver->m_PageSize.SDKTagPageSizeC::GetChoice()->GetCount(), 10);
}

// Covers the custom sizes from disabled, where the list is a single 0, through their range and
// text forms to the Custom entry of the page-size list.
TEST_F(ScanControl, CustomSizesAreOfferedOnlyForTheCustomPage) {
    ChoicePtr disabled = driver->m_CustomPageSizeWidthInch.GetChoice();
    ASSERT_EQ(disabled->GetCount(), 1);
    EXPECT_EQ(disabled->GetRational(0), SDKRatC(0, 1));

    // Lower case on purpose: the list says "Custom", and the name is matched without regard to
    // case.
    driver->m_PageSize.SetAscii("custom");
    EXPECT_TRUE(driver->m_CustomPageSizeWidthInch.IsEnabled());
    ChoicePtr width = driver->m_CustomPageSizeWidthInch.GetChoice();
    // From 1 to 8 1/2 inches in steps of 1/100: (8.5 - 1) * 100 + 1 = 751 entries, both ends
    // included.
    EXPECT_EQ(width->GetCount(), 751);
    EXPECT_EQ(width->GetRational(KEL_CHOICE_FIRST), SDKRatC(1, 1));
    EXPECT_EQ(width->GetRational(KEL_CHOICE_LAST), SDKRatC(17, 2));
    EXPECT_EQ(width->GetRational(KEL_CHOICE_STEP), SDKRatC(1, 100));
    ChoicePtr length = driver->m_CustomPageSizeLengthInch.GetChoice();
    // The upper end comes from the "200.00" text that SetUp() put into the capability table.
    EXPECT_EQ(length->GetRational(KEL_CHOICE_LAST), SDKRatC(200, 1));

    struct TextCase {
        std::int32_t lUnits;
        SDKRatC value;
        const char* pszText;
    };
    // Values stay in inches whatever the units are; the units change the text. One inch reads as
    // 2.54cm under units 2, and 17/2 reads as 8 1/2" under units 1.
    const TextCase texts[] = {
        {2, SDKRatC(1, 1), "2.54cm"}, {0, SDKRatC(1, 1), "1\""}, {1, SDKRatC(17, 2), "8 1/2\""}};
    for (const TextCase& c : texts) {
        driver->m_Units.SetLong(0, c.lUnits);
        driver->m_CustomPageSizeWidthInch.SetRational(0, c.value.Numerator(), c.value.Denominator());
        EXPECT_STREQ(driver->m_CustomPageSizeWidthInch.GetValueText(0, 0), c.pszText) << "units " << c.lUnits;
    }
    driver->m_Units.SetLong(0, 1);
    // The suffix decides the unit, although the units setting now stands for inches. 21.0 / 2.54
    // is 1050/127, and the qualified read shows this exact fraction as stored, before any rounding
    // to the list's steps.
    driver->m_CustomPageSizeWidthInch.SetFromText("21.0cm", 0);
    EXPECT_EQ(driver->m_CustomPageSizeWidthInch.SDKTagRatC::GetRational(0), SDKRatC(1050, 127));
    // The custom entry carries the custom sizes once the page-size list is asked for.
    driver->m_CustomPageSizeLengthInch.SetRational(0, 12, 1);
    ChoicePtr pages = driver->m_PageSize.SDKTagPageSizeC::GetChoice();
    std::int32_t lLength = 0;
    const std::int32_t lWidth = pages->FindAscii("Custom", &lLength);
    // 1050/127 is about 8.2677, and the nearest 1/100 step is 8.27.
    EXPECT_EQ(UnpackSize(static_cast<std::uint32_t>(lWidth)), SDKRatC(827, 100)); // on the 1/100 steps
    EXPECT_EQ(UnpackSize(static_cast<std::uint32_t>(lLength)), SDKRatC(12, 1));
}

TEST(PageSizeFilter, KeepsNoMoreThanTheSourceHolds) {
    const auto size = [](const char* pszName, std::int32_t lWidth, std::int32_t lLength) {
        return SDKAsciiChoiceItemC(pszName, static_cast<std::int32_t>(PackSize(SDKRatC(lWidth, 1))),
                                   static_cast<std::int32_t>(PackSize(SDKRatC(lLength, 1))));
    };
    // Against bounds of 12 x 220, Small fits, Wide is too wide, and Scanner's Maximum is cut down
    // to the bounds instead of being dropped.
    std::vector<SDKAsciiChoiceItemC> source = {size("Small", 4, 5), size("Wide", 13, 5),
                                               size("Scanner's Maximum", 20, 240)};
    PageSizeFilterC filter;
    EXPECT_EQ(filter.FilterPageSizes(source, 12, 1, 220, 1), 0); // not filled yet
    std::vector<SDKAsciiChoiceItemC> longer(source);
    // Three entries plus five extras make the capacity of 8 checked at the end. The extras are in
    // the filled list but not in the source, so one turning up in the result would mean a read
    // past the source.
    longer.insert(longer.end(), 5, SDKAsciiChoiceItemC("Extra", 1, 1));
    filter.Fill(static_cast<int>(longer.size()), longer.data());
    // A list rebuilt shorter than the filter's capacity is read only up to its end.
    ASSERT_EQ(filter.FilterPageSizes(source, 12, 1, 220, 1), 2);
    EXPECT_STREQ(filter.GetEntries()[0].GetText(), "Small");
    EXPECT_STREQ(filter.GetEntries()[1].GetText(), "Scanner's Maximum");
    // The cut is written back into the caller's list: its length was 240 before the call. A caller
    // that needs the original size must keep a copy.
    EXPECT_EQ(UnpackSize(static_cast<std::uint32_t>(source[2].GetFlags())), SDKRatC(220, 1));
    EXPECT_EQ(filter.GetCapacity(), 8);
}

// The filter may reuse its last result only while bounds and source are both unchanged. Text and
// size edits in place must be noticed, and a new result must not overwrite a list somebody still
// holds.
TEST(PageSizeFilter, FollowsEveryChangeOfTheSourceAndKeepsWhatItHandedOut) {
    const auto packed = [](std::int32_t lInches) {
        return static_cast<std::int32_t>(PackSize(SDKRatC(lInches, 1)));
    };
    std::vector<SDKAsciiChoiceItemC> source = {
        SDKAsciiChoiceItemC("Small", packed(4), packed(5)),
        SDKAsciiChoiceItemC("Wide", packed(13), packed(5)),
        SDKAsciiChoiceItemC("Scanner's Maximum", packed(20), packed(240))};
    PageSizeFilterC filter;
    filter.Fill(static_cast<int>(source.size()), source.data());
    ASSERT_EQ(filter.FilterPageSizes(source, 12, 1, 220, 1), 2);
    const auto kept = filter.KeptEntries();
    EXPECT_EQ(filter.KeptEntries(), kept) << "unchanged entries are shared";
    // The same bounds over changed sizes: a renamed entry, then one that now fits.
    source[0].AssignText("Tiny");
    ASSERT_EQ(filter.FilterPageSizes(source, 12, 1, 220, 1), 2);
    EXPECT_STREQ(filter.GetEntries()[0].GetText(), "Tiny");
    // Wide goes from 13 to 10 inches and now fits the same width bound of 12.
    source[1].SetValue(packed(10));
    EXPECT_EQ(filter.FilterPageSizes(source, 12, 1, 220, 1), 3);
    // Here the bounds change and the source's sizes do not: at 5 inches wide, the 10-inch entry
    // drops out again.
    ASSERT_EQ(filter.FilterPageSizes(source, 5, 1, 220, 1), 2);
    EXPECT_STREQ(filter.GetEntries()[1].GetText(), "Scanner's Maximum");
    // A list handed out before keeps its own entries.
    ASSERT_EQ(kept->size(), 2u);
    EXPECT_STREQ((*kept)[0].GetText(), "Small");
    EXPECT_NE(filter.KeptEntries(), kept);
}

TEST(PageSizeFilter, JudgesEachEntryByTheTablesSizeAndKeepsTheSizesItCarries) {
    const auto size = [](const char* pszName, std::int32_t lWidth, std::int32_t lLength) {
        return SDKAsciiChoiceItemC(pszName, static_cast<std::int32_t>(PackSize(SDKRatC(lWidth, 1))),
                                   static_cast<std::int32_t>(PackSize(SDKRatC(lLength, 1))));
    };
    const std::vector<SDKAsciiChoiceItemC> table = {size("Small", 4, 5), size("Custom", 11, 100),
                                                    size("Scanner's Maximum", 8, 240)};
    // The custom sizes of the last full list: longer than the feeder takes.
    std::vector<SDKAsciiChoiceItemC> source = table;
    // The carried size differs from the table's 11 x 100. At bounds of 12 x 220 the table's size
    // fits, so the entry is kept, and with it the carried length of 240, which is not cut.
    source[1] = size("Custom", 8, 240);
    PageSizeFilterC filter;
    filter.Fill(static_cast<int>(source.size()), source.data());
    ASSERT_EQ(filter.FilterPageSizes(source, table, 12, 1, 220, 1), 3);
    EXPECT_STREQ(filter.GetEntries()[1].GetText(), "Custom");
    EXPECT_EQ(UnpackSize(static_cast<std::uint32_t>(filter.GetEntries()[1].GetFlags())), SDKRatC(240, 1));
    // Bounds the table's size does not fit drop it, whatever it carries.
    source[1] = size("Custom", 1, 1);
    // Now the table's width of 11 exceeds 9, so Custom goes although it carries 1 x 1. The call
    // without a table below keeps it for that very size.
    ASSERT_EQ(filter.FilterPageSizes(source, table, 9, 1, 12, 1), 2);
    EXPECT_STREQ(filter.GetEntries()[1].GetText(), "Scanner's Maximum");
    // Without the table each entry is judged by what it carries.
    EXPECT_EQ(filter.FilterPageSizes(source, 9, 1, 12, 1), 3);
}

TEST(PageSizeFilter, PacksLargeSizesByHalving) {
    EXPECT_EQ(UnpackSize(PackSizeHalving(SDKRatC(17, 2))), SDKRatC(17, 2));
    // Numerator and denominator are halved together, twice here: 200001/100000, 100000/50000,
    // 50000/25000. The integer division drops the odd remainder, so slightly more than 2 comes
    // back as 2, whereas 17/2 needs no halving and is exact.
    EXPECT_EQ(UnpackSize(PackSizeHalving(SDKRatC(200001, 100000))), SDKRatC(200001 / 4, 100000 / 4));
}

// ---- Resolutions ----

TEST_F(ScanControl, ResolutionsOfTheCapabilityTable) {
    ChoicePtr c = driver->m_XResolution.GetChoice();
    ASSERT_EQ(c->GetCount(), 9);
    EXPECT_EQ(c->GetRational(0), SDKRatC(75, 1));
    EXPECT_EQ(c->GetRational(KEL_CHOICE_LAST), SDKRatC(1200, 1));
    EXPECT_EQ(c->GetRationalDefault(0), SDKRatC(300, 1));
    EXPECT_EQ(driver->m_YResolution.GetChoice()->GetCount(), 9);

    // The two resolutions are coupled in both directions, so a write to either is read back from
    // the other.
    driver->m_XResolution.SetRational(0, 150, 1);
    EXPECT_EQ(driver->m_YResolution.GetRational(0), SDKRatC(150, 1));
    driver->m_YResolution.SetRational(0, 600, 1);
    EXPECT_EQ(driver->m_XResolution.GetRational(0), SDKRatC(600, 1));

    // With UseOldAffects a resolution write resets the area.
    driver->m_UseOldAffects.SetLong(0, 0);
    driver->m_XPositionInch.SetRational(0, 1, 2);
    driver->m_XResolution.SetRational(0, 300, 1);
    EXPECT_EQ(driver->m_XPositionInch.GetRational(0), SDKRatC(1, 2));
    driver->m_UseOldAffects.SetLong(0, 1);
    // Writes the 300 that is already set, so the reset follows from the write itself and not from
    // a changed value.
    driver->m_XResolution.SetRational(0, 300, 1);
    EXPECT_EQ(driver->m_XPositionInch.GetRational(0), SDKRatC(0, 1));
}

// The engine's list needs a selected interface; after that the two height limits, 14 and 50
// inches, decide how much of it is offered for the current image length.
TEST_F(ScanControl, EngineResolutionsFollowTheDocumentLength) {
    // Without an engine connection the capability table's list stands.
    driver->SetEngineResolutions({100, 200, 300, 400, 600}, 400);
    driver->EngineScanValues().bScanHeights = true;
    driver->EngineScanValues().rScanHeight = SDKRatC(14, 1);
    driver->EngineScanValues().rLongScanHeight = SDKRatC(50, 1);
    EXPECT_EQ(driver->m_XResolution.GetChoice()->GetCount(), 9);

    driver->SelectedInterface() = std::make_shared<IdleInterface>();
    driver->m_ScanType.SetLong(0, 3);
    // The largest page leaves room for the 100-inch row; the check after each length write stops
    // the test if a length was not taken as given.
    driver->m_PageSize.SetAscii("Scanner's Maximum");
    struct Case {
        std::int32_t lLength;
        Values values;
        std::int32_t lDefault;
    };
    // Up to 14 inches the list is whole; between 14 and 50 it ends at 300; beyond 50 it ends at
    // 200. When the engine's current 400 is no longer offered, the default becomes the highest
    // value left.
    const Case cases[] = {
        {11, {100, 200, 300, 400, 600}, 400}, {20, {100, 200, 300}, 300}, {100, {100, 200}, 200}};
    for (const Case& c : cases) {
        driver->m_ImageLengthInch.SetRational(0, c.lLength, 1);
        ASSERT_EQ(driver->m_ImageLengthInch.GetRational(0), SDKRatC(c.lLength, 1));
        ChoicePtr choice = driver->m_XResolution.GetChoice();
        Values values;
        for (int i = 0; i < choice->GetCount(); ++i)
            values.push_back(choice->GetLong(i));
        EXPECT_EQ(values, c.values) << "length " << c.lLength;
        EXPECT_EQ(choice->GetRationalDefault(0), SDKRatC(c.lDefault, 1)) << "length " << c.lLength;
    }
}

} // namespace
} // namespace scantest
