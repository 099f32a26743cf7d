// Image format settings of a started driver: Mode over its components, the dialog and ModeLimit rules,
// the restriction of Mode by its components' lists, and the values the scan reads.
#include <gtest/gtest.h>

#include "catalogue/choicekit.h"
#include "started_driver.h"

namespace scantest {
namespace {

using Values = std::vector<std::int32_t>;
using Strings = std::vector<std::string>;

// Start() is left to the tests here, because some of them have to set capabilities before the
// driver builds its lists.
class ImageFormat : public ScanSettingsTest {};

TEST_F(ImageFormat, ModeWritesAndReadsItsComponents) {
    driver->Start();
    StartedDriver& d = *driver;
    // A mode packs its format into bytes: 0x308 is 3 samples of 8 bits, 0x101 one sample of 1 bit.
    // That is why Mode can be rebuilt from its components.
    EXPECT_EQ(Longs(&d.m_Mode), (Values{0x101, 0x108, 0x308}));
    EXPECT_EQ(Texts(&d.m_Mode), (Strings{"Black and White", "256-level Gray", "24-bit Color"}));
    struct Case {
        std::int32_t lMode, lSamples, lBits, lPhotometric;
    };
    // Each write to Mode must land in the three component settings, and the last check reads Mode
    // back from them. Photometric is 2 for colour and 0 for both one-sample modes.
    for (const Case& c : {Case{0x308, 3, 8, 2}, Case{0x108, 1, 8, 0}, Case{0x101, 1, 1, 0}}) {
        d.m_Mode.SetLong(0, c.lMode);
        EXPECT_EQ(d.m_SamplesPerPixel.GetLong(0), c.lSamples) << std::hex << c.lMode;
        EXPECT_EQ(d.m_BitsPerSample.GetLong(0), c.lBits) << std::hex << c.lMode;
        EXPECT_EQ(d.m_PhotoMetric.GetLong(0), c.lPhotometric) << std::hex << c.lMode;
        EXPECT_EQ(d.m_Mode.GetLong(0), c.lMode);
    }
}

TEST_F(ImageFormat, ChoicesFollowTheImageKind) {
    driver->Start();
    StartedDriver& d = *driver;
    struct Case {
        std::int32_t lMode;
        Values samples, bits, photometric, compression;
        bool bDitherEnabled;
    };
    // The sample list stays {1, 3} for every kind, so a host can move between gray and colour
    // through that setting alone. With 3 samples the 1-bit choice goes, since no mode 0x301
    // exists, and compression 6 is not offered for 1-bit images.
    const Case cases[] = {
        {0x101, {1, 3}, {1, 8}, {0}, {1}, true},
        {0x108, {1, 3}, {1, 8}, {0}, {1, 6}, false},
        {0x308, {1, 3}, {8}, {2}, {1, 6}, false},
    };
    for (const Case& c : cases) {
        d.m_Mode.SetLong(0, c.lMode);
        EXPECT_EQ(Longs(&d.m_SamplesPerPixel), c.samples) << std::hex << c.lMode;
        EXPECT_EQ(Longs(&d.m_BitsPerSample), c.bits) << std::hex << c.lMode;
        EXPECT_EQ(Longs(&d.m_PhotoMetric), c.photometric) << std::hex << c.lMode;
        EXPECT_EQ(Longs(&d.m_Compression), c.compression) << std::hex << c.lMode;
        EXPECT_EQ(d.m_Dither.IsEnabled(), c.bDitherEnabled) << std::hex << c.lMode;
        EXPECT_EQ(Longs(&d.m_FillOrder), Values{1});
        EXPECT_EQ(d.m_PlanarConfiguration.IsEnabled(), c.lMode == 0x308);
    }
    d.m_Mode.SetLong(0, 0x108);
    EXPECT_STREQ(d.m_Dither.GetAscii(), "None");
    d.m_Dither.SetAscii("Other");
    d.m_Mode.SetLong(0, 0x101);
    EXPECT_STREQ(d.m_Dither.GetAscii(), "None"); // the write was dropped while disabled
    d.m_FilterEnabled.SetLong(0, 1);
    EXPECT_EQ(Longs(&d.m_Compression), Values{1});
}

TEST_F(ImageFormat, DialogsAndModeLimit) {
    driver->Start();
    StartedDriver& d = *driver;
    // Cutting the list to black and white must reach the components too; otherwise a host could
    // still compose a withdrawn mode from 3 samples or 8 bits.
    driver->SetDialog(true, 0x01);
    EXPECT_EQ(Longs(&d.m_Mode), Values{0x101});
    EXPECT_EQ(Longs(&d.m_SamplesPerPixel), Values{1});
    EXPECT_EQ(Longs(&d.m_BitsPerSample), Values{1});
    driver->SetDialog(true, 0x10);
    EXPECT_EQ(Longs(&d.m_Mode), (Values{0x101, 0x108, 0x308}));

    // A dialog without the full list: ModeLimit withdraws modes.
    driver->SetDialog(true, 0);
    EXPECT_EQ(Longs(&d.m_Mode), (Values{0x101, 0x108, 0x308}));
    // Bit n - 1 of the limit stands for a gray depth of n bits, so 0x80, bit 7, withdraws 0x108
    // and leaves colour alone.
    d.m_ModeLimit.SetLong(0, 0x80); // 8-bit gray
    EXPECT_EQ(Longs(&d.m_Mode), (Values{0x101, 0x308}));
    d.m_Mode.SetLong(0, 0x101);
    // With one sample selected, 8 bits would form the withdrawn 0x108, so 1 bit is the remaining
    // choice.
    EXPECT_EQ(Longs(&d.m_BitsPerSample), Values{1});
    // -1 has every bit set. Black and white survives even this, so the list does not run empty.
    d.m_ModeLimit.SetLong(0, -1);
    EXPECT_EQ(Longs(&d.m_Mode), Values{0x101});

    // No dialog at all: ModeLimit still withdraws modes; a limit of 0 withdraws none.
    driver->SetDialog(false, 0);
    d.m_ModeLimit.SetLong(0, 0x80);
    EXPECT_EQ(Longs(&d.m_Mode), (Values{0x101, 0x308}));
    d.m_ModeLimit.SetLong(0, 0);
    EXPECT_EQ(Longs(&d.m_Mode), (Values{0x101, 0x108, 0x308}));
}

TEST_F(ImageFormat, ComponentRestrictionsNarrowMode) {
    driver->Start();
    StartedDriver& d = *driver;
    // Mode itself is not restricted here. It loses 0x308 because that mode needs the excluded
    // value 3 in its samples byte.
    d.m_SamplesPerPixel.AddExcludedChoice(3);
    EXPECT_EQ(Longs(&d.m_Mode), (Values{0x101, 0x108}));
    d.m_BitsPerSample.AddExcludedChoice(8);
    EXPECT_EQ(Longs(&d.m_Mode), Values{0x101});
    d.m_BitsPerSample.AddExcludedChoice(1);
    EXPECT_EQ(Longs(&d.m_Mode), Values{0x101}); // nothing is left: the first of the whole list
    // Both exclusions go first, so that the allowed list is tested by itself. Allowing 8 bits then
    // drops 0x101, whose low byte is 1, and keeps the two modes ending in 08.
    d.m_SamplesPerPixel.ClearExcludedChoices();
    d.m_BitsPerSample.ClearExcludedChoices();
    d.m_BitsPerSample.AddAllowedChoice(8);
    EXPECT_EQ(Longs(&d.m_Mode), (Values{0x108, 0x308}));
}

TEST_F(ImageFormat, PaletteModes) {
    // As in ModeLimit, bit n - 1 stands for n bits: 0x88 is bits 3 and 7. The 4-bit depth adds
    // 0x304, where 3 samples of 4 bits make the 12 bits in its text.
    driver->SetCapability(KEL_CAP_COLOR_DEPTHS, 0x88); // 4 and 8 bits
    driver->SetCapability(KEL_CAP_PALETTE, 3);
    driver->Start();
    StartedDriver& d = *driver;
    EXPECT_EQ(Longs(&d.m_Mode), (Values{0x101, 0x108, 0x304, 0x308, 0x0C030108, 0x20108}));
    EXPECT_EQ(Texts(&d.m_Mode), (Strings{"Black and White", "256-level Gray", "12-bit Color", "24-bit Color",
                                         "12-Bit Color -> 8-Bit Palette", "256-Color Optimized Palette"}));
    // The upper bytes describe the scan behind the palette: 0x0C is 12 scanned bits per pixel and
    // 03 the palette photometric, while 0x0108 is the delivered image of one 8-bit sample.
    d.m_Mode.SetLong(0, 0x0C030108);
    EXPECT_EQ(d.m_PhotoMetric.GetLong(0), 3);
    EXPECT_EQ(d.m_ScanBitsPerPixel.GetLong(0), 12);
    EXPECT_EQ(d.m_Mode.GetLong(0), 0x0C030108);
    EXPECT_EQ(driver->GetImageKind(), 2);
    EXPECT_TRUE(driver->SupportsImageKind(2));
    // Without a palette-kind setting the optimized palette reads back as a palette of kind 3, scanned
    // as the scanned-depth setting offers.
    d.m_Mode.SetLong(0, 0x20108);
    EXPECT_EQ(d.m_Mode.GetLong(0), 0x0C030108);

    d.m_Mode.SetLong(0, 0x0C030108);
    // Settings answer by calling thread. Posing as the scan thread shows what is really scanned, 3
    // samples of 4 bits, while the host goes on seeing the 8-bit palette image. The id must go
    // back to 0 before host reads are checked.
    driver->SetScanThreadId(GetCurrentThreadId());
    EXPECT_EQ(d.m_SamplesPerPixel.GetLong(0), 3);
    EXPECT_EQ(d.m_BitsPerSample.GetLong(0), 4);
    EXPECT_EQ(d.m_PhotoMetric.GetLong(0), 2); // the colour photometric of the table (key 1203)
    driver->SetScanThreadId(0);
    EXPECT_EQ(d.m_SamplesPerPixel.GetLong(0), 1);
    EXPECT_EQ(d.m_BitsPerSample.GetLong(0), 8);
}

TEST_F(ImageFormat, SixteenLevelGrayIsScannedWithEightBits) {
    driver->SetCapability(KEL_CAP_GRAY16, 1);
    driver->Start();
    StartedDriver& d = *driver;
    EXPECT_EQ(Longs(&d.m_Mode), (Values{0x101, 0x104, 0x108, 0x308}));
    EXPECT_EQ(Texts(&d.m_Mode)[1], "16-level Gray");
    d.m_Mode.SetLong(0, 0x104);
    // The host keeps its 4-bit image, but the scan thread is told 8 bits, so the two answers must
    // not be mixed up when a buffer is sized.
    driver->SetScanThreadId(GetCurrentThreadId());
    EXPECT_EQ(d.m_BitsPerSample.GetLong(0), 8);
    driver->SetScanThreadId(0);
    EXPECT_EQ(d.m_BitsPerSample.GetLong(0), 4);
}

TEST_F(ImageFormat, ScanValuesOfCompressionPlanarAndFillOrder) {
    driver->SetCapability(1206, 4); // planar data only
    driver->Start();
    StartedDriver& d = *driver;
    d.m_Mode.SetLong(0, 0x108);
    d.m_Compression.SetLong(0, 6);
    driver->SetScanThreadId(GetCurrentThreadId());
    EXPECT_EQ(d.m_Compression.GetLong(0), 6);
    // The qualified name picks the base class's setter and goes past any override in the driver's
    // class, so the switch is stored without the conditions that a normal switch-on has to meet.
    d.m_FilterEnabled.SDKTagLongC::SetLong(0, 1);
    EXPECT_EQ(d.m_Compression.GetLong(0), 1); // filters work on uncompressed images
    EXPECT_EQ(d.m_FillOrder.GetLong(0), 1);
    driver->SetScanThreadId(0);
    d.m_Mode.SetLong(0, 0x308);
    EXPECT_EQ(Longs(&d.m_PlanarConfiguration), Values{2});
}

TEST_F(ImageFormat, ScanBitsPerPixelWithoutPaletteDepthsIsTheScannedDepth) {
    driver->Start();
    StartedDriver& d = *driver;
    d.m_Mode.SetLong(0, 0x108);
    // The palette photometric is stored directly through the base class, because this capability
    // table offers no palette mode that could set it.
    d.m_PhotoMetric.SDKTagLongC::SetLong(0, 3);
    EXPECT_EQ(Longs(&d.m_ScanBitsPerPixel), Values{8});
    d.m_Mode.SetLong(0, 0x308);
    // 3 samples of 8 bits give 24; writing Mode has also put the photometric back to colour.
    EXPECT_EQ(Longs(&d.m_ScanBitsPerPixel), Values{24});
}

TEST(LocalisedFormats, ConversionsMustMatchTheEnglishOnes) {
    struct Case {
        const char* pszEnglish;
        const char* pszTranslated;
        bool bSame;
    };
    // A translation is used as a format string with the arguments meant for the English text, so a
    // conversion of another type or one too many would read arguments that are not there. Wording
    // may differ freely, and %% counts as no conversion because it consumes no argument. %n is
    // refused, as it would write through a pointer.
    const Case cases[] = {
        {"Front Window %d", "Vorderes Fenster %d", true},
        {"Front Window %d", "Fenster %s", false},
        {"Front Window %d", "Fenster %d %d", false},
        {"%d-Bit Color -> %d-Bit Palette", "%d -> %d", true},
        {"Settings Area %d", "Bereich %d (100%%)", true},
        {"Settings Area %d", "Bereich %n", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(choicekit::SameConversions(c.pszEnglish, c.pszTranslated), c.bSame) << c.pszTranslated;
}

} // namespace
} // namespace scantest
