// What every custom control reads of its window text and properties, the colours, the value test and the
// legacy options: no window needed.
#include <gtest/gtest.h>

#include "fake_host.h"
#include "ui/controls/custctrl.h"

namespace uitest {
namespace {

// A control without windows: its parsers and its value test against a setting.
class TextOnly : public SDKCustCtrlC {
public:
    TextOnly() : SDKCustCtrlC(nullptr) {}
    void Refresh() override {}
    void Bind(SDKTagBaseC* pTag) { m_pTag = pTag; }
};

// Each row holds a text and the parts expected from it. A filter of -1 means that the text gives
// none; the mask is decimal here although the text spells it in hex.
struct TextCase {
    const char* pszText;
    const char* pszTag;
    const char* pszValue;
    const char* pszCaption;
    std::uint32_t dwMask;
    std::int32_t lFilterA, lFilterB;
};

TEST(ControlText, SplitsTagValueCaptionMaskAndFilters) {
    // The first two commas split setting, value and caption; later ones belong to the caption,
    // which is why "first, then" stays whole. The mask after the bar is hex with or without 0x, so
    // F0 gives 240, and an empty mask gives 0. A number between leading percent signs is the first
    // filter, one after a trailing percent sign the second.
    const TextCase cases[] = {
        {"Brightness", "Brightness", "", "", 0, -1, -1},
        {"Mode,,&Mode", "Mode", "", "&Mode", 0, -1, -1},
        {"Feed,Top edge,first, then", "Feed", "Top edge", "first, then", 0, -1, -1},
        {"SnapCoords,1,S&nap", "SnapCoords", "1", "S&nap", 0, -1, -1},
        {"Flags|0x0F,1", "Flags", "1", "", 15, -1, -1},
        {"Flags|F0", "Flags", "", "", 240, -1, -1},
        {"Flags|", "Flags", "", "", 0, -1, -1},
        {"%9600%XResolution%25", "XResolution", "", "", 0, 9600, 25},
        {"XResolution%25", "XResolution", "", "", 0, -1, 25},
        {"%-3%Offset|0x1", "Offset", "", "", 1, -3, -1},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.pszText);
        TextOnly control;
        control.ParseText(c.pszText);
        EXPECT_EQ(control.TagName(), c.pszTag);
        EXPECT_EQ(control.ValueText(), c.pszValue);
        EXPECT_EQ(control.CaptionText(), c.pszCaption);
        EXPECT_EQ(control.Mask(), c.dwMask);
        EXPECT_EQ(control.FilterA(), c.lFilterA);
        EXPECT_EQ(control.FilterB(), c.lFilterB);
    }
}

TEST(ControlText, PropertiesSetColoursAndAreFoundByExactNameFirst) {
    TextOnly colours;
    EXPECT_TRUE(colours.ParseProperties(
        "Units<?xml version=\"1.0\"?><properties textcolor=\"red\" backcolor='0x00FFFF'/>"));
    EXPECT_EQ(colours.OwnTextColor(), 0x0000FFu);
    EXPECT_EQ(colours.OwnBackColor(), 0x00FFFFu);

    // A later "label" must not overwrite the "labelticks" stored before it.
    TextOnly slider;
    // Names are compared without regard to letter case and a repeated name replaces the earlier
    // value: LABEL='2' overwrites label="0", which leaves two entries.
    ASSERT_TRUE(slider.ParseProperties("C<?xml?><properties labelticks='1' label=\"0\" LABEL='2'/>"));
    ASSERT_EQ(slider.Properties().Items().size(), 2u);
    EXPECT_STREQ(slider.Property("labelticks"), "1");
    EXPECT_STREQ(slider.Property("label"), "2");
    EXPECT_STREQ(slider.Property("labelt"), "1");
    EXPECT_STREQ(slider.Property("lab"), "1"); // no exact name: the first that begins with it
    // The fallback matches beginnings, not any part: "ticks" ends a stored name but starts none,
    // so the answer is null.
    EXPECT_EQ(slider.Property("ticks"), nullptr);
}

// bAny is the parser's expected answer. The pairs are compared by position, so they stand in the
// order in which the text gives them.
struct PropertiesCase {
    const char* pszText;
    bool bAny;
    std::vector<std::pair<std::string, std::string>> stored;
};

TEST(ControlText, MalformedPropertiesStopTheScanAndKeepWhatCameBefore) {
    // Quoted values may hold the other quote, slashes and brackets. Without the closing "/>" or
    // the xml mark nothing is read. Otherwise a stray sign ends the scan and the pairs before it
    // stay, so a='1' survives ='2'. A blank inside a name is dropped instead: "b x" becomes "bx".
    const PropertiesCase cases[] = {
        {"T<?XML?><Properties a='1' b=\"x/y=>z\"/>", true, {{"a", "1"}, {"b", "x/y=>z"}}},
        {"T<?xml?><properties a='it\"s' b = '2' />", true, {{"a", "it\"s"}, {"b", "2"}}},
        {"T<?xml?><properties a='1' b='2'>", false, {}},
        {"T<?xml?><properties a='1' >b='2'/>", true, {{"a", "1"}}},
        {"T<?xml?><properties a='1' ='2'/>", true, {{"a", "1"}}},
        {"T<?xml?><properties a='1' b x='2'/>", true, {{"a", "1"}, {"bx", "2"}}},
        {"T<?xml?><properties a='1' b=x'2'/>", true, {{"a", "1"}}},
        {"T<?xml?><properties a='1' 'b'='2'/>", true, {{"a", "1"}}},
        {"T<?xml?><properties a='1' b='2' / c='3'/>", true, {{"a", "1"}, {"b", "2"}}},
        {"T<?xml?><properties empty=''/>", true, {{"empty", ""}}},
        {"T<properties a='1'/>", false, {}},
        {"T<?xml?><propertiesa='1'/>", false, {}},
    };
    for (const PropertiesCase& c : cases) {
        SCOPED_TRACE(c.pszText);
        TextOnly control;
        EXPECT_EQ(control.ParseProperties(c.pszText), c.bAny);
        std::vector<std::pair<std::string, std::string>> stored;
        for (const auto& p : control.Properties().Items())
            stored.emplace_back(p.name, p.value);
        EXPECT_EQ(stored, c.stored);
    }
    TextOnly tooLong;
    EXPECT_FALSE(
        tooLong.ParseProperties(("T<?xml?><properties a='" + std::string(1024, 'v') + "'/>").c_str()));
}

TEST(ControlText, ColourTextsByNameSystemNameHexOrNumber) {
    // Names match in any letter case and may be shortened, as "bl" for blue. Digits without 0x are
    // decimal, and nine hex digits keep the low 32 bits: 0x123456789 becomes 0x23456789. An
    // unknown name and a bare 0x give 0. System colours are compared with the machine's own
    // answer, since they depend on its settings.
    const std::pair<const char*, COLORREF> cases[] = {
        {"red", 0x0000FF},
        {"r", 0x0000FF},
        {"GREEN", 0x00FF00},
        {"bl", 0xFF0000},
        {"lightgray", 0xC0C0C0},
        {"yellow", 0x00FFFF},
        {"0x", 0},
        {"0x1A2b", 0x1A2B},
        {"0x123456789", 0x23456789},
        {"12", 12},
        {"nothing", 0},
        {"COLOR_WINDOW", GetSysColor(COLOR_WINDOW)},
        {"color_btntext", GetSysColor(COLOR_BTNTEXT)},
    };
    for (const auto& [pszText, colour] : cases)
        EXPECT_EQ(SDKCustCtrlC::ParseColor(pszText), colour) << pszText;
}

TEST(ControlText, LegacyOptionsAfterTheFields) {
    TextOnly control;
    const char* pszText = "Brightness,,<spin><limit:3>";
    ASSERT_NE(control.SkipFields(pszText, 2, ','), nullptr);
    EXPECT_STREQ(control.SkipFields(pszText, 2, ','), "<spin><limit:3>");
    EXPECT_EQ(control.SkipFields("", 2, ','), nullptr);
    EXPECT_EQ(control.SkipFields("A,B", 1, ','), nullptr);
    // The answer runs from the option's opening bracket to the end of the text, so "spin" brings
    // the limit option along. The name must match whole and in letter case, which is why "lim" and
    // "Spin" find nothing.
    EXPECT_EQ(control.FindLegacyOption(pszText, "spin", 2, ','),
              std::optional<std::string>("<spin><limit:3>"));
    EXPECT_EQ(control.FindLegacyOption(pszText, "limit", 2, ','), std::optional<std::string>("<limit:3>"));
    EXPECT_EQ(control.FindLegacyOption(pszText, "Spin", 2, ','), std::nullopt);
    EXPECT_EQ(control.FindLegacyOption(pszText, "lim", 2, ','), std::nullopt);
}

TEST(ControlText, ValueTestAgainstListsRangesAndRationalSteps) {
    FakeUiHost host;
    TextOnly control;
    control.Bind(&host.resolution); // 100 .. 1200 step 100
    // 300 lies two whole steps above 100; 350 would be two and a half, so it is refused.
    EXPECT_TRUE(control.IsValueAllowed("300"));
    EXPECT_FALSE(control.IsValueAllowed("350"));
    EXPECT_FALSE(control.IsValueAllowed("1300"));
    EXPECT_FALSE(control.IsValueAllowed("0"));
    // The new range steps by 1. The control is not bound again, so 351 passes only if it asks the
    // setting for its current choice instead of keeping the earlier one.
    host.resolution.m_MakeChoice = [](LongTag* t) {
        return tagtest::LongRange(100, 1200, 1, 300, t->GetChoiceManager());
    };
    EXPECT_TRUE(control.IsValueAllowed("351"));

    control.Bind(&host.units); // 1, 2, 3
    EXPECT_TRUE(control.IsValueAllowed("2"));
    EXPECT_FALSE(control.IsValueAllowed("4"));
    control.Bind(&host.orientation);
    EXPECT_TRUE(control.IsValueAllowed("Landscape"));
    EXPECT_FALSE(control.IsValueAllowed("landscape"));

    // Ratio: 1/2 .. 10 in steps of 1/4; a step below 1 is a whole number of steps above the minimum.
    tagtest::TestDriver driver;
    driver.StartTags();
    control.Bind(&driver.ratio);
    // From 1/2, the value 3/4 is one step and 5 is 18 steps, while 5/8 is half a step. 1/4 and 11
    // would fit the steps but lie outside the bounds.
    EXPECT_TRUE(control.IsValueAllowed("3/4"));
    EXPECT_TRUE(control.IsValueAllowed("5"));
    EXPECT_FALSE(control.IsValueAllowed("5/8"));
    EXPECT_FALSE(control.IsValueAllowed("1/4"));
    EXPECT_FALSE(control.IsValueAllowed("11"));
    // A text setting offered as a list of texts is tested by its texts; an open text setting takes any.
    control.Bind(&driver.text);
    EXPECT_TRUE(control.IsValueAllowed("Legal"));
    EXPECT_FALSE(control.IsValueAllowed("B5"));
}

TEST(ControlText, FileVersionsAreReadPerFile) {
    TextOnly control;
    int iMajor = -1, iMinor = -1;
    // A file without a version first: a second file is still read.
    EXPECT_FALSE(control.GetFileVersion("no_such_file.dll", &iMajor, &iMinor));
    EXPECT_EQ(iMajor, 0);
    EXPECT_TRUE(control.GetFileVersion("kernel32.dll", &iMajor, &iMinor));
    EXPECT_GT(iMajor, 0);
    EXPECT_TRUE(control.IsVersionAtLeast("kernel32.dll", iMajor, iMinor));
    // The version just read on this machine is the yardstick: one major higher must fail, even
    // with minor 0.
    EXPECT_FALSE(control.IsVersionAtLeast("kernel32.dll", iMajor + 1, 0));
    EXPECT_FALSE(control.IsVersionAtLeast("no_such_file.dll", 0, 1));
}

} // namespace
} // namespace uitest
