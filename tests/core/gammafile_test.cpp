// Gamma tables, dither patterns and the counter text, on a driver that has those settings.
#include <gtest/gtest.h>

#include <windows.h>

#include <commdlg.h>
#undef ReplaceText

#include <cstring>
#include <fstream>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include "core/gammafile.h"
#include "core/userprompt.h"
#include "core/tag_driver_fixture.h"

namespace {

using tagtest::LongTag;
using tagtest::Thrown;

// GetTempPathA returns a path that ends in a backslash, so the name can be appended directly.
std::string TempFile(const char* pszName) {
    char szTemp[MAX_PATH];
    GetTempPathA(MAX_PATH, szTemp);
    return std::string(szTemp) + pszName;
}

// Answers the open-file dialog with a file of the test's choosing, or cancels.
class ScriptedPrompt : public SDKUserPromptC {
public:
    // The request is recorded before the answer is chosen, so a test can check what the driver
    // asked for even when the dialog is cancelled. An empty file name means cancel.
    bool ChooseFile(OPENFILENAMEA& dialog) override {
        ++iDialogs;
        // The filter is a list with nulls between its entries. Copying by count keeps the entries
        // after the first null.
        filter.assign(dialog.lpstrFilter, 64);
        nMaxFile = dialog.nMaxFile;
        dwFlags = dialog.Flags;
        if (file.empty()) return false;
        // lstrcpynA counts the terminator in its limit, so a long name is cut and still ends
        // within the dialog's buffer.
        lstrcpynA(dialog.lpstrFile, file.c_str(), static_cast<int>(dialog.nMaxFile));
        return true;
    }
    std::string file;
    int iDialogs = 0;
    std::string filter;
    DWORD nMaxFile = 0;
    DWORD dwFlags = 0;
};

// The settings are members that are given the driver they belong to. They are constructed before
// the constructor body runs; the body then gives them their choices, adds the counters, and starts
// the tags last.
class GammaDriver : public tagtest::TestMessageDriver {
public:
    explicit GammaDriver(bool bFirstCounter = true) {
        // The table length may be 1, 4 or 8, and 8 is the default. Tests rely on both facts: a
        // file with 3 entries is refused, and a refused file leaves the count at 8.
        gammaCount.m_MakeChoice = [this](LongTag* t) {
            return tagtest::LongList(&counts, 8, t->GetChoiceManager());
        };
        // Columns and rows each run from 1 to 16, which is why a dither file that asks for 17
        // columns is refused.
        columns.m_MakeChoice = [](LongTag* t) {
            return tagtest::LongRange(1, 16, 1, 1, t->GetChoiceManager());
        };
        rows.m_MakeChoice = [](LongTag* t) { return tagtest::LongRange(1, 16, 1, 1, t->GetChoiceManager()); };
        mode.m_MakeChoice = [](LongTag* t) { return tagtest::LongRange(0, 2, 1, 0, t->GetChoiceManager()); };
        // This counter can be left out because its presence decides whether the counter text has
        // four fields or three.
        if (bFirstCounter) first.emplace(this, "Counter", 1412);
        // The three settings share a name and differ in their tag number. A list keeps every
        // element at its address as more are added, where a vector would have to move them.
        for (std::uint16_t w : {1770, 1771, 1772})
            second.emplace_back(this, "Counter2", w);
        StartTags();
        SetUserPrompt(&prompt);
    }
    // Hands back the driver's result untouched, so tests can tell a plain code from one packed
    // with an error id.
    KelResult Message(std::uint32_t wCode, KelWord lParam1, KelWord lParam2 = 0) {
        return HandleMessage(nullptr, wCode, lParam1, lParam2);
    }
    // Reads as many values as the setting currently holds, so comparing the result checks the
    // length as well as the contents.
    std::vector<std::int32_t> Values(SDKTagBaseC& t) {
        std::vector<std::int32_t> v;
        for (int i = 0; i < t.GetLength(); ++i)
            v.push_back(t.GetLong(i));
        return v;
    }

    // The choice maker of the count takes the address of this vector. Being declared before the
    // settings, it is destroyed after them.
    std::vector<std::int32_t> counts{1, 4, 8};
    LongTag gammaCount{this, "GammaCount", 1368};
    LongTag gamma{this, "Gamma", 1384};
    LongTag gammaAlone{this, "GammaMono", 1387};
    LongTag rows{this, "DitherRows", 1304};
    LongTag columns{this, "DitherColumns", 1336};
    LongTag pattern{this, "Dither", 1352};
    LongTag patternAlone{this, "Dither2", 1353};
    LongTag mode{this, "CounterMode", 5777};
    std::optional<LongTag> first;
    std::list<LongTag> second;
    ScriptedPrompt prompt;
};

class GammaFileTest : public ::testing::Test {
protected:
    // Tests that wrote no file pass through here too; deleting a missing file simply fails, and
    // the result is ignored.
    void TearDown() override { DeleteFileA(path.c_str()); }
    void Write(const std::string& bytes) {
        // Binary mode keeps the line ends exactly as the test gives them; text mode would turn
        // "\n" into "\r\n". The temporary stream closes at the end of the statement, so the file
        // is complete before the driver opens it.
        std::ofstream(path, std::ios::binary) << bytes;
        d.prompt.file = path;
    }
    GammaDriver d;
    std::string path = TempFile("kel_gamma_test.klg");
};

TEST_F(GammaFileTest, GammaTableIsReadWithEveryLineEnd) {
    // The first line is a caption, the second the number of entries, and the rest are the values.
    // The lines end in "\r\n", "\n", "\r" and, for the last one, nothing.
    Write("Curve\r\n4\r\n0\r\n70000\n65535\r1");
    EXPECT_EQ(d.Message(KEL_DRV_READGAMMAFILE, 1384), 0);
    EXPECT_EQ(d.gammaCount.GetLong(0), 4);
    // Values keep their low 16 bits: 70000 - 65536 = 4464, while 65535 still fits.
    EXPECT_EQ(d.Values(d.gamma), (std::vector<std::int32_t>{0, 4464, 65535, 1}));
    // The 45 characters run to the end of the last "*.*". Both strings are built with a length so
    // that the nulls between the entries are compared too.
    EXPECT_EQ(d.prompt.filter.substr(0, 45),
              std::string("Gamma Table (*.KLG)\0*.klg\0All Files (*.*)\0*.*\0", 45));
    EXPECT_EQ(d.prompt.nMaxFile, 261u);
    EXPECT_EQ(d.prompt.dwFlags & (OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST),
              DWORD(OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST));
}

TEST_F(GammaFileTest, MalformedGammaFilesChangeNothing) {
    // One character more than the longest line accepted, which is 80.
    const std::string longLine(81, '1');
    struct Case {
        std::uint16_t wTag;
        std::string bytes;
    };
    // Tag 1384 takes its length from the count setting and so has to match one of its choices. Tag
    // 1387 has no such setting here, so its cases test the limits on the length itself: 0, 70000
    // and a number too large for 32 bits.
    const Case cases[] = {
        {1384, "c\r\n3\r\n1\r\n2\r\n3\r\n"},                     // 3 is no choice of the count
        {1384, "c\r\n\r\n1\r\n"},                                // no count
        {1384, "c\r\n4\r\n1\r\n2\r\n3\r\n"},                     // a line short
        {1384, "c\r\n4\r\n1\r\nx\r\n3\r\n4\r\n"},                // a value without digits
        {1384, "c\r\n4\r\n1\r\n" + longLine + "\r\n3\r\n4\r\n"}, // a line too long
        {1384, "c"},
        {1384, ""},
        {1387, "c\r\n0\r\n"},     // no table at all
        {1387, "c\r\n70000\r\n"}, // more than a setting holds
        {1387, "c\r\n99999999999\r\n"},
    };
    for (const Case& c : cases) {
        // Marker values are set again before each file, so a table that was only partly stored
        // would show, as would a change of length.
        d.gamma.SetLength(2);
        d.gamma.SetLong(1, 77);
        d.gammaAlone.SetLong(0, 5);
        Write(c.bytes);
        EXPECT_EQ(d.Message(KEL_DRV_READGAMMAFILE, c.wTag), KelPackError(KEL_ERR_BADPARAM, 0)) << c.bytes;
        EXPECT_EQ(d.gammaCount.GetLong(0), 8) << c.bytes;
        // Two entries, with the first one never set and so 0. In several cases the count and the
        // first values are good and the fault comes later, and even then nothing may be stored.
        EXPECT_EQ(d.Values(d.gamma), (std::vector<std::int32_t>{0, 77})) << c.bytes;
        EXPECT_EQ(d.Values(d.gammaAlone), (std::vector<std::int32_t>{5})) << c.bytes;
    }
}

TEST_F(GammaFileTest, CancelMissingFileAndAbsentSettings) {
    d.prompt.file.clear();
    // A cancelled gamma load is returned as it stands; a cancelled dither load is raised.
    EXPECT_EQ(d.Message(KEL_DRV_READGAMMAFILE, 1384), KEL_ERR_CANCELLED);
    EXPECT_EQ(d.Message(KEL_DRV_READDITHERFILE, 1352), KelPackError(KEL_ERR_CANCELLED, 0));
    d.prompt.file = TempFile("kel_no_such_file.klg");
    EXPECT_EQ(d.Message(KEL_DRV_READGAMMAFILE, 1384), KelPackError(KEL_ERR_FILEOPEN, 0));
    // No setting has tag 1385. Reading for it returns 0 before a dialog opens, which the unchanged
    // dialog count proves.
    const int iDialogs = d.prompt.iDialogs;
    EXPECT_EQ(d.Message(KEL_DRV_READGAMMAFILE, 1385), 0);
    EXPECT_EQ(d.Message(KEL_DRV_READDITHERFILE, 1385), 0);
    EXPECT_EQ(d.prompt.iDialogs, iDialogs);

    // Sending reports a missing setting as an error, where reading passes over it in silence.
    EXPECT_EQ(d.Message(KEL_DRV_SENDGAMMA, 1385), KelPackError(KEL_ERR_NOTAG, 0));
    EXPECT_EQ(d.Message(KEL_DRV_SENDDITHER, 1385), KelPackError(KEL_ERR_NOTAG, 0));
    EXPECT_EQ(d.Message(KEL_DRV_SENDGAMMA, 1384), 0);
    EXPECT_EQ(d.Message(KEL_DRV_SENDDITHER, 1352), 0);
}

TEST_F(GammaFileTest, DitherPatternFillsRowByRow) {
    // The second line gives columns, then rows. The last row is one value short, and the sixteenth
    // entry becomes 0 instead of the file being refused.
    Write("p\r\n4 4\r\n1 2 3 4 \r\n5 6 7 8 \r\n9 10 11 12 \r\n13 14 15\r\n");
    EXPECT_EQ(d.Message(KEL_DRV_READDITHERFILE, 1352), 0);
    EXPECT_EQ(d.columns.GetLong(0), 4);
    EXPECT_EQ(d.rows.GetLong(0), 4);
    EXPECT_EQ(d.Values(d.pattern),
              (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0}));
    // Tag 1353 has no size settings of its own, so the size comes from the file alone and has to
    // be square.
    Write("p\r\n2 2\r\n1 2 \r\n3 4 \r\n");
    EXPECT_EQ(d.Message(KEL_DRV_READDITHERFILE, 1353), 0);
    EXPECT_EQ(d.Values(d.patternAlone), (std::vector<std::int32_t>{1, 2, 3, 4}));
}

TEST_F(GammaFileTest, MalformedDitherFilesChangeNothing) {
    struct Case {
        std::uint16_t wTag;
        std::string bytes;
    };
    // The large sizes test the limit: 33 * 33 = 1089 is just over 1024, and 65536 * 65536 is 2 to
    // the power of 32, which would wrap to 0 in 32 bits and slip under the limit.
    const Case cases[] = {
        {1353, "p\r\n4 3\r\n1 2 3 4 \r\n1 2 3 4 \r\n1 2 3 4 \r\n"}, // square only without size settings
        {1352, "p\r\n17 1\r\n1 \r\n"},                              // no choice of the columns
        {1352, "p\r\n2 2\r\n1 2 \r\n"},                             // a row short
        {1352, "p\r\n2\r\n1 2 \r\n"},                               // no rows count
        {1352, "p\r\nx 2\r\n"},
        {1353, "p\r\n33 33\r\n"},       // more than 1024 values
        {1353, "p\r\n65536 65536\r\n"}, // and more than 32 bits
        {1353, "p\r\n0 0\r\n"},
    };
    for (const Case& c : cases) {
        // The size settings get markers as well. The file that is a row short names a valid 2 by 2
        // size, so columns and rows must not keep a new size when the rows fail.
        d.columns.SetLong(0, 3);
        d.rows.SetLong(0, 3);
        d.pattern.SetLong(0, 9);
        d.patternAlone.SetLong(0, 9);
        Write(c.bytes);
        EXPECT_EQ(d.Message(KEL_DRV_READDITHERFILE, c.wTag), KelPackError(KEL_ERR_BADPARAM, 0)) << c.bytes;
        EXPECT_EQ(d.columns.GetLong(0), 3) << c.bytes;
        EXPECT_EQ(d.rows.GetLong(0), 3) << c.bytes;
        EXPECT_EQ(d.Values(d.pattern), (std::vector<std::int32_t>{9})) << c.bytes;
        EXPECT_EQ(d.Values(d.patternAlone), (std::vector<std::int32_t>{9})) << c.bytes;
    }
}

TEST(FileLines, EndsAndLengths) {
    auto lines = [](const std::string& s) { return SplitFileLines(std::vector<char>(s.begin(), s.end())); };
    EXPECT_EQ(lines("a\r\nb\nc\rd"), (std::vector<std::string>{"a", "b", "c", "d"}));
    // The first "\r" ends "a", and the "\r\n" after it is a single end that closes an empty line.
    // The last "\n" closes another empty line, and no further line follows it.
    EXPECT_EQ(lines("a\r\r\nb\n\n"), (std::vector<std::string>{"a", "", "b", ""}));
    EXPECT_EQ(lines(std::string(80, 'x')).front().size(), 80u);
    // Called directly, the function throws the plain code. Through the driver's messages the same
    // failure arrives packed with error id 0.
    EXPECT_EQ(Thrown([&] { lines(std::string(81, 'x')); }), KEL_ERR_BADPARAM);
}

// ---- Counters ----

std::string CounterText(GammaDriver& d, std::int16_t iLength) {
    // The filler shows which bytes were written. All 16 are returned, nulls included, so a test
    // sees the terminator, the padding and whatever was left alone.
    std::vector<char> buffer(16, '#');
    EXPECT_EQ(d.Message(KEL_DRV_GET_COUNTER_TAGS, iLength, reinterpret_cast<KelWord>(buffer.data())), 0);
    return std::string(buffer.data(), buffer.size());
}

TEST(Counters, NothingHappensWithoutTheModeOrInModeZero) {
    // This driver has no counter mode setting at all, and both messages succeed without touching
    // the buffer.
    tagtest::TestMessageDriver plain;
    plain.StartTags();
    char sz[8] = "untold";
    EXPECT_EQ(
        plain.HandleMessage(nullptr, KEL_DRV_GET_COUNTER_TAGS, sizeof sz, reinterpret_cast<KelWord>(sz)), 0);
    EXPECT_STREQ(sz, "untold");
    EXPECT_EQ(plain.HandleMessage(nullptr, KEL_DRV_SET_COUNTER_TAGS, 0, reinterpret_cast<KelWord>("5")), 0);

    GammaDriver d;
    // The mode is left at its default, 0, so the counter has to keep its 3 although the text says
    // 5.
    d.first->SetLong(0, 3);
    EXPECT_EQ(d.Message(KEL_DRV_SET_COUNTER_TAGS, 0, reinterpret_cast<KelWord>("5")), 0);
    EXPECT_EQ(d.first->GetLong(0), 3);
    EXPECT_EQ(CounterText(d, 16), std::string(16, '#'));
}

TEST(Counters, TextOfReportedAndCurrentValues) {
    GammaDriver d;
    d.mode.SetLong(0, 1);
    // In mode 1 the text comes from the reported values. The first field, reported as 1763, and
    // the 1770 field show one more than reported, so 41 and 6 become 42 and 7; 1771 and 1772 are
    // shown as they are. The rest of the given length is filled with nulls.
    d.SetReportedCounter(1763, 41);
    d.SetReportedCounter(1770, 6);
    d.SetReportedCounter(1771, 7);
    d.SetReportedCounter(1772, 8);
    EXPECT_EQ(CounterText(d, 16), std::string("42,7,7,8\0\0\0\0\0\0\0\0", 16));
    // Mode 2 uses the settings' current values with nothing added, and the reported ones no longer
    // count.
    d.mode.SetLong(0, 2);
    d.first->SetLong(0, 12);
    d.second.front().SetLong(0, 345);
    EXPECT_EQ(CounterText(d, 16), std::string("12,345,0,0\0\0\0\0\0\0", 16));
    // Always terminated within the length.
    EXPECT_EQ(CounterText(d, 4), std::string("12,\0", 4) + std::string(12, '#'));
    // A length of 0 leaves no room even for a terminator, so nothing is written.
    EXPECT_EQ(CounterText(d, 0), std::string(16, '#'));
    EXPECT_EQ(d.Message(KEL_DRV_GET_COUNTER_TAGS, 16, 0), KelPackError(KEL_ERR_BADPARAM, 0));

    // Without the 1412 counter the text starts with 1770 and has three fields. The comparison
    // stops at the first null, so the padding doesn't matter here.
    GammaDriver noFirst(false);
    noFirst.mode.SetLong(0, 1);
    noFirst.SetReportedCounter(1770, 6);
    EXPECT_EQ(CounterText(noFirst, 16).c_str(), std::string("7,0,0"));
}

TEST(Counters, SetReadsTheFieldsInOrder) {
    struct Case {
        bool bFirst;
        const char* text;
        std::vector<std::int32_t> want; // 1412 (when present), 1770, 1771, 1772
    };
    // Fields are handed out in order, starting at 1770 when 1412 is absent. Counters without a
    // field end up at 0, and fields beyond the last counter are ignored, as with "10,11".
    const Case cases[] = {
        {true, "7,8,9,10", {7, 8, 9, 10}}, {true, "12,", {12, 0, 0, 0}}, {true, "12", {12, 0, 0, 0}},
        {true, "", {0, 0, 0, 0}},          {false, "7,8,9", {7, 8, 9}},  {false, "7,8,9,10,11", {7, 8, 9}},
    };
    for (const Case& c : cases) {
        // Each case gets a new driver, so no value from an earlier text can pass for a result.
        GammaDriver d(c.bFirst);
        d.mode.SetLong(0, 2);
        EXPECT_EQ(d.Message(KEL_DRV_SET_COUNTER_TAGS, 0, reinterpret_cast<KelWord>(c.text)), 0) << c.text;
        std::vector<std::int32_t> got;
        if (d.first) got.push_back(d.first->GetLong(0));
        for (LongTag& t : d.second)
            got.push_back(t.GetLong(0));
        EXPECT_EQ(got, c.want) << c.text;
    }
    GammaDriver d;
    d.mode.SetLong(0, 2);
    EXPECT_EQ(d.Message(KEL_DRV_SET_COUNTER_TAGS, 0, 0), KelPackError(KEL_ERR_BADPARAM, 0));
    // A field too large for a counter refuses the whole text.
    EXPECT_EQ(d.Message(KEL_DRV_SET_COUNTER_TAGS, 0, reinterpret_cast<KelWord>("5,99999999999")),
              KelPackError(KEL_ERR_BADPARAM, 0));
    // The first field, 5, was valid by itself. The counter is still 0, so the text must be
    // accepted as a whole before any counter keeps a value.
    EXPECT_EQ(d.first->GetLong(0), 0);
}

} // namespace
