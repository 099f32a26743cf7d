// Brightness and contrast, the host's yield procedure and handles, the filter switches and the engine's
// lists of a started driver.
#include <gtest/gtest.h>

#include "started_driver.h"

namespace scantest {
namespace {

using Values = std::vector<std::int32_t>;

// Every test starts with a started driver. A later SetCapability is followed by Refresh() here,
// whereas changed device feature flags are seen at the next read.
class OtherSettings : public ScanSettingsTest {
protected:
    // gtest calls the most derived SetUp, so the base class's version has to be called by hand,
    // and before Start().
    void SetUp() override {
        ScanSettingsTest::SetUp();
        driver->Start();
    }
};

TEST_F(OtherSettings, TheHostsYieldProcedureIsKeptWhole) {
    // On win64 the address does not fit the setting's 32-bit value.
    const auto wAddress = static_cast<KelWord>(static_cast<std::uint64_t>(0x00007FFA12345678ull));
    EXPECT_EQ(driver->GetYieldProc(), nullptr);
    // The message carries a full word, so this route can keep the whole address. SetLong takes 32
    // bits, and a value written that way must replace the kept address rather than be combined
    // with its upper half.
    ASSERT_EQ(driver->DispatchTagMessage(KEL_TAG_SET_LONG, 1299, wAddress), 0);
    EXPECT_EQ(reinterpret_cast<KelWord>(driver->GetYieldProc()), wAddress);
    EXPECT_EQ(driver->TagGetLong(1299, 0), static_cast<std::int32_t>(wAddress)) << "the low 32 bits";
    // A write of its own makes the yield procedure the stored value.
    driver->m_YieldProc.SetLong(0, 7);
    EXPECT_EQ(reinterpret_cast<KelWord>(driver->GetYieldProc()), 7);
    // A null procedure sent by message has to clear the 7 stored by SetLong, or the host could not
    // withdraw its procedure.
    ASSERT_EQ(driver->DispatchTagMessage(KEL_TAG_SET_LONG, 1299, 0), 0);
    EXPECT_EQ(driver->GetYieldProc(), nullptr);
}

TEST_F(OtherSettings, ExcludingAutomaticBrightnessDisablesItsSwitch) {
    StartedDriver& d = *driver;
    EXPECT_TRUE(d.m_BrightnessAuto.IsEnabled());
    // -3 is the combined value for automatic. Once it is ruled out, the switch is disabled,
    // reports 0 as its disabled value and offers nothing else.
    d.m_Brightness.AddExcludedChoice(-3);
    EXPECT_FALSE(d.m_BrightnessAuto.IsEnabled());
    EXPECT_EQ(d.m_BrightnessAuto.GetDisabledValue(), 0);
    EXPECT_EQ(Longs(&d.m_BrightnessAuto), Values{0});
    // Allowing only manual levels rules automatic out as well.
    d.m_Brightness.ClearExcludedChoices();
    // An allowed list without -3 has the same effect as excluding it. Adding -3 to that list
    // brings the switch back without clearing the two manual levels.
    d.m_Brightness.AddAllowedChoice(50);
    d.m_Brightness.AddAllowedChoice(60);
    EXPECT_FALSE(d.m_BrightnessAuto.IsEnabled());
    EXPECT_EQ(d.m_BrightnessAuto.GetDisabledValue(), 0);
    d.m_Brightness.AddAllowedChoice(-3);
    EXPECT_TRUE(d.m_BrightnessAuto.IsEnabled());
}

TEST_F(OtherSettings, AutomaticAndPresetLevelsThroughTheCombinedValue) {
    StartedDriver& d = *driver;
    // Brightness stands for two settings, the switch and the manual level. -3 turns the switch on
    // and disables the level; the ordinary level 50 turns it off again.
    d.m_Brightness.SetLong(0, -3);
    EXPECT_EQ(d.m_BrightnessAuto.GetLong(0), 1);
    EXPECT_FALSE(d.m_BrightnessManual.IsEnabled());
    EXPECT_EQ(d.m_BrightnessManual.GetLong(0), 101) << "the level for -1 while disabled";
    EXPECT_EQ(d.m_Brightness.GetLong(0), -3);
    d.m_Brightness.SetLong(0, 50);
    EXPECT_EQ(d.m_BrightnessAuto.GetLong(0), 0);
    EXPECT_EQ(d.m_Brightness.GetLong(0), 50);
    // Unlike -3, the other special values are not read back as written: each is replaced by a
    // plain level, so -2 comes back as 64.
    const struct { std::int32_t lSet, lRead; } presets[] = {{-1, 101}, {-2, 64}, {0, 150}};
    for (const auto& p : presets) {
        d.m_Brightness.SetLong(0, p.lSet);
        EXPECT_EQ(d.m_Brightness.GetLong(0), p.lRead) << p.lSet;
    }
}

TEST_F(OtherSettings, AutomaticTextsOfBrightnessAndContrast) {
    StartedDriver& d = *driver;
    // The two settings spell the automatic text differently, and case counts: brightness takes
    // "Auto", contrast "auto". The wrong spelling throws an int, and for contrast the switch is
    // checked to be still off afterwards.
    d.m_Brightness.SetFromText("Auto", 0);
    EXPECT_EQ(d.m_Brightness.GetLong(0), -3);
    EXPECT_STREQ(d.m_Brightness.GetValueText(0, 0), "Auto");
    EXPECT_STREQ(d.m_Brightness.GetChoiceText(0, 0), "Auto");
    // The standard class's choices show automatic contrast; its choice text stays a number.
    d.SetCapability(4101, 1);
    d.Refresh();
    d.m_SamplesPerPixel.SetLong(0, 1);
    d.m_BitsPerSample.SetLong(0, 8);
    ASSERT_TRUE(d.m_ContrastAuto.IsEnabled());
    EXPECT_THROW(d.m_Contrast.SetFromText("Auto", 0), int) << "\"Auto\" is no contrast input";
    EXPECT_EQ(d.m_ContrastAuto.GetLong(0), 0);
    d.m_Contrast.SetFromText("auto", 0);
    EXPECT_EQ(d.m_ContrastAuto.GetLong(0), 1);
    d.m_Contrast.SetFromText("40", 0);
    EXPECT_EQ(d.m_Contrast.GetLong(0), 40);
    EXPECT_THROW(d.m_Brightness.SetFromText("auto", 0), int);
    // The qualified calls reach the standard class's list, which begins at 0, while the driver's
    // own contrast range begins at 1.
    ChoicePtr standard = d.m_Contrast.SDKTagContrastC::GetChoice();
    EXPECT_EQ(standard->GetLong(KEL_CHOICE_FIRST), 0);
    EXPECT_STREQ(d.m_Contrast.SDKTagContrastC::GetChoiceText(0, 0), "1") << "the driver's list starts at 1";
}

TEST_F(OtherSettings, ASwitchOnOfTheFiltersWithoutParametersAsksForTheConfiguration) {
    EXPECT_FALSE(driver->m_FilterEnabled.IsEnabled()) << "this table enables no filters";
    // Two conditions must hold before the switch is enabled: the table has to allow filters and a
    // filter module has to be loaded. Meeting the first alone changes nothing.
    driver->SetCapability(13100, 3); // filters for every image kind
    driver->Refresh();
    EXPECT_FALSE(driver->m_FilterEnabled.IsEnabled()) << "no filter module";
    driver->LoadFilterModule();
    ASSERT_TRUE(driver->m_FilterEnabled.IsEnabled());
    // Parameters count as present from 55 characters on; with 54 the switch reads back as 0.
    const struct {
        std::size_t cchParameters;
        std::int32_t lRead;
    } cases[] = {{0, 0}, {54, 0}, {55, 1}};
    for (const auto& c : cases) {
        // Switching off first makes the later write a real switch-on in every round, and the
        // parameters must be in place before it, as they are looked at when the switch is set.
        driver->m_FilterEnabled.SetLong(0, 0);
        driver->m_FilterParameters.SetAscii(std::string(c.cchParameters, 'p').c_str());
        driver->m_FilterEnabled.SetLong(0, 1);
        EXPECT_EQ(driver->m_FilterEnabled.GetLong(0), c.lRead) << c.cchParameters << " characters";
        EXPECT_EQ(driver->m_FilterConfigureDlg.GetLong(0), 0) << "the switch stores nothing";
    }
}

TEST_F(OtherSettings, EngineListsKeepTheFirstListAndFollowTheDefault) {
    StartedDriver& d = *driver;
    // Without an engine connection: any long, the current value as default.
    d.m_EdgeFill.SetLong(0, 9);
    ChoicePtr any = d.m_EdgeFill.GetChoice();
    EXPECT_EQ(any->GetKind(), KEL_CHOICE_KIND_ANY);

    // With an interface selected, the setting takes its choices from the engine's own setting,
    // found by its number. The cast to KelTagLong is unchecked, so that number has to belong to a
    // long setting.
    d.SelectedInterface() = std::make_shared<IdleInterface>();
    auto* pEngine = static_cast<KelTagLong*>(d.FindEngineChoice(5808));
    // This must be the first list read through the interface, because it is the one that is kept.
    // Of its five entries three remain, and {5, 6} no longer gets in later, though the new default
    // does.
    pEngine->Choices() = {0, 1, 2, 3, 4}; // longer than the three places the class keeps
    pEngine->SetDefault(2);
    EXPECT_EQ(Longs(&d.m_EdgeFill), (Values{0, 1, 2}));
    EXPECT_EQ(d.m_EdgeFill.GetChoice()->GetLongDefault(0), 2);
    pEngine->Choices() = {5, 6};
    pEngine->SetDefault(1);
    EXPECT_EQ(Longs(&d.m_EdgeFill), (Values{0, 1, 2})) << "the first list serves the module's life";
    EXPECT_EQ(d.m_EdgeFill.GetChoice()->GetLongDefault(0), 1);
    d.SelectedInterface().reset();
}

TEST_F(OtherSettings, DocumentSettingsFollowThePaperSource) {
    StartedDriver& d = *driver;
    d.DeviceFeatures().dwFlags = 0x0B;
    // The rows build on each other: type 2 offers none of the three functions, type 3 adds double
    // feed and blank detection, and type 4 also adds merging.
    const struct {
        std::int32_t lScanType;
        Values doubleFeed, blank, merge;
    } cases[] = {{2, {0}, {0}, {0}}, {3, {0, 1}, {0, 1}, {0}}, {4, {0, 1}, {0, 1}, {0, 1, 2}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lScanType);
        d.m_ScanType.SetLong(0, c.lScanType);
        // If the type were not accepted, the lists below would belong to another paper source, so
        // the round stops here.
        ASSERT_EQ(d.m_ScanType.GetLong(0), c.lScanType);
        EXPECT_EQ(Longs(&d.m_DoubleFeedDetection), c.doubleFeed);
        EXPECT_EQ(Longs(&d.m_BlankDetection), c.blank);
        EXPECT_EQ(Longs(&d.m_ImageMerge), c.merge);
        // Where the list is just {0}, the written 1 must read as 0. Writing 0 afterwards keeps it
        // from showing up under the next type.
        d.m_DoubleFeedDetection.SetLong(0, 1);
        EXPECT_EQ(d.m_DoubleFeedDetection.GetLong(0), c.doubleFeed.size() > 1 ? 1 : 0);
        d.m_DoubleFeedDetection.SetLong(0, 0);
    }
}

// What a host reads of these settings right after the start, with the model's capability table.
TEST_F(OtherSettings, ChoicesAndDefaultsAfterTheStart) {
    StartedDriver& d = *driver;
    d.DeviceFeatures().dwFlags = 0x0B;
    // The expectations below depend on this type: with it the double feed and blank lists are {0,
    // 1}, while merging stays at {0}.
    d.m_ScanType.SetLong(0, 3);
    // Each row gives the full choice list, the default and the value read before any write to that
    // setting.
    const struct {
        SDKTagBaseC* pTag;
        Values choices;
        std::int32_t lDefault, lValue;
    } lists[] = {
        {&d.m_MoreSettings, {0}, 0, 0},
        {&d.m_ExtendedDialog, {0}, 0, 0},
        {&d.m_UseOldAffects, {0, 1}, 1, 1},
        {&d.m_Bufsize, {8192}, 8192, 8192},
        {&d.m_MaxTime, {10}, 10, 10},
        {&d.m_Bell, {0}, 0, 0},
        {&d.m_FilterEnabled, {0}, 0, 0},
        {&d.m_FilterConfigureDlg, {0}, 0, 0},
        {&d.m_Gamma, {0}, 0, 0},
        {&d.m_DetectPageSize, {0, 1}, 0, 0},
        {&d.m_Crop, {0, 1}, 0, 0},
        {&d.m_DoubleFeedDetection, {0, 1}, 0, 0},
        {&d.m_DoubleFeedDetectionSensitivity, {0, 2}, 0, 0},
        {&d.m_ColorDropout, {0, 1, 2, 3, 8, 9, 10, 11, 12}, 0, 0},
        {&d.m_Rotation, {1, 2, 3, 4}, 1, 1},
        {&d.m_BlankDetection, {0, 1}, 0, 0},
        {&d.m_HoleRemoval, {0, 1, 3, 4}, 0, 0},
        {&d.m_ImageMerge, {0}, 0, 0},
        {&d.m_DropoutBackground, {0, 1, 2}, 0, 0},
    };
    for (const auto& c : lists) {
        SCOPED_TRACE(c.pTag->GetName());
        EXPECT_EQ(Longs(c.pTag), c.choices);
        EXPECT_EQ(c.pTag->GetChoice()->GetLongDefault(0), c.lDefault);
        EXPECT_EQ(c.pTag->GetLong(0), c.lValue);
    }
    // For ranges the ends and the default are compared, not every level in between.
    const struct {
        SDKTagBaseC* pTag;
        std::int32_t lFirst, lLast, lDefault;
    } ranges[] = {
        {&d.m_Brightness, -3, 201, 101},    {&d.m_Contrast, 1, 201, 101},
        {&d.m_BrightnessAuto, 0, 1, 1},     {&d.m_BrightnessManual, 1, 201, 101},
        {&d.m_BlankSensitivity, 1, 30, 10}, {&d.m_Threshold, 0, 255, 128},
    };
    for (const auto& c : ranges) {
        SCOPED_TRACE(c.pTag->GetName());
        ChoicePtr choice = c.pTag->GetChoice();
        EXPECT_EQ(choice->GetKind(), KEL_CHOICE_KIND_RANGE);
        EXPECT_EQ(choice->GetLong(KEL_CHOICE_FIRST), c.lFirst);
        EXPECT_EQ(choice->GetLong(KEL_CHOICE_LAST), c.lLast);
        EXPECT_EQ(choice->GetLongDefault(0), c.lDefault);
    }
    EXPECT_EQ(d.m_Brightness.GetLong(0), 101);
    // Automatic contrast, disabled in black and white, reads on, so the manual level rests.
    EXPECT_EQ(Longs(&d.m_ContrastManual), Values{101});
    // 2001 entries in steps of 1/1000 run from 0 to 2. Entry 125 is therefore 125/1000 = 1/8, and
    // the default 59/500 is entry 118.
    ChoicePtr margin = d.m_EdgeFillLeftT.GetChoice();
    EXPECT_EQ(margin->GetCount(), 2001);
    EXPECT_EQ(margin->GetRational(KEL_CHOICE_STEP), SDKRatC(1, 1000));
    EXPECT_EQ(margin->GetRationalDefault(0), SDKRatC(59, 500));
    EXPECT_EQ(margin->GetRational(125), SDKRatC(1, 8));

    // Values outside a list are stored and read back as its default.
    const struct {
        SDKTagBaseC* pTag;
        std::int32_t lSet, lRead;
    } writes[] = {{&d.m_Gamma, 5, 0},          {&d.m_ColorDropout, 5, 0},
                  {&d.m_ColorDropout, 12, 12}, {&d.m_Rotation, 0, 1},
                  {&d.m_HoleRemoval, 2, 0},    {&d.m_DoubleFeedDetectionSensitivity, 1, 0},
                  {&d.m_BlankDetection, 1, 1}};
    for (const auto& c : writes) {
        c.pTag->SetLong(0, c.lSet);
        EXPECT_EQ(c.pTag->GetLong(0), c.lRead) << c.pTag->GetName() << " set to " << c.lSet;
    }
}

TEST_F(OtherSettings, CropIsASecondNumberForDetectPageSize) {
    StartedDriver& d = *driver;
    // A write to either number has to show in the other, and resetting Crop must reset
    // DetectPageSize too; a separate value for Crop would let the two drift apart.
    d.m_Crop.SetLong(0, 1);
    EXPECT_EQ(d.m_DetectPageSize.GetLong(0), 1);
    EXPECT_EQ(d.m_Crop.GetLong(0), 1);
    d.m_Crop.SetDefaultAll();
    EXPECT_EQ(d.m_DetectPageSize.GetLong(0), 0);
}

TEST_F(OtherSettings, PlatenLengthFollowsTheResolutionOfTheFirstWindow) {
    StartedDriver& d = *driver;
    d.DeviceFeatures().dwFlags = 0x0B;
    // The length is given in dots, about 11.69 inches times the resolution: 11.69 x 300 = 3507 and
    // 11.69 x 200 = 2338.
    for (const auto& [lResolution, lPlaten] : {std::pair{300, 3507}, std::pair{200, 2338}}) {
        d.m_XResolution.SetRational(0, lResolution, 1);
        EXPECT_EQ(Longs(&d.m_PlatenLength), Values{lPlaten}) << lResolution;
    }
    EXPECT_EQ(d.m_PlatenLength.GetTagId(), 1291);
    // With 0x01 and 0x08 gone from the flags, the setting withdraws: its list is {0} and its tag
    // id 0, so the id must be asked again after a change of features.
    d.DeviceFeatures().dwFlags = 0x02;
    EXPECT_EQ(Longs(&d.m_PlatenLength), Values{0});
    EXPECT_EQ(d.m_PlatenLength.GetTagId(), 0);
}

TEST_F(OtherSettings, ThresholdAndContrastFollowTheImageKind) {
    StartedDriver& d = *driver;
    const struct {
        std::int32_t lMode;
        bool bThreshold;
        std::int32_t lContrast;
    } cases[] = {{0x101, true, 1}, {0x108, false, 101}};
    for (const auto& c : cases) {
        d.m_Mode.SetLong(0, c.lMode);
        EXPECT_EQ(d.m_Threshold.IsEnabled(), c.bThreshold) << std::hex << c.lMode;
        EXPECT_EQ(d.m_Threshold.GetLong(0), c.bThreshold ? 128 : 0) << std::hex << c.lMode;
        EXPECT_EQ(d.m_Contrast.GetLong(0), c.lContrast) << std::hex << c.lMode;
    }
}

} // namespace
} // namespace scantest
