// Tags: index dimensions and value sets, checking accessors, text forms, value references, file keys.
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "tag_fixture.h"

namespace {

using tagtest::TestDriver;
using tagtest::Thrown;

// Starts a fresh driver for each test, with storage made and defaults written: Window is 1, the
// range 10, the list 200, the ratio 1 and the text "Letter". Tests then compare two views of one
// setting. The plain accessors give the checked value, while calls qualified with the SDK class
// read or write the storage behind it. Most settings indexed by Window need that tag set first,
// since it selects the slot that is read or written.
class TagTest : public ::testing::Test {
protected:
    void SetUp() override { d.StartTags(); }
    TestDriver d;
};

// Uses a driver that was never started, so no tag has storage. The qualified calls skip the choice
// check and show that the storage layer itself refuses the access.
TEST(TagStorage, AccessBeforeInitializeIsRefused) {
    TestDriver d;
    EXPECT_FALSE(d.range.HasValueStorage());
    EXPECT_EQ(Thrown([&] { d.range.SDKTagLongC::GetLong(0); }), KEL_ERR_BADPARAM);
    EXPECT_EQ(Thrown([&] { d.range.PushValues(); }), KEL_ERR_BADPARAM);
    EXPECT_EQ(Thrown([&] { d.text.SDKTagAsciiC::SetAscii("x"); }), KEL_ERR_BADPARAM);
    d.range.CopyToScanSet(); // nothing to copy: no crash
    // An unknown index tag fails the start of that tag and leaves no storage.
    tagtest::LongTag orphan(&d, "Orphan", 4100);
    orphan.IndexBy({"NoSuchTag"});
    EXPECT_EQ(Thrown([&] { orphan.Initialize(); }), KEL_ERR_NOTAG);
    EXPECT_FALSE(orphan.HasValueStorage());
    // A failed start leaves the tag as if it had no dimensions: one combination, although a
    // Window-like index was asked for.
    EXPECT_EQ(orphan.GetIndexMax(), 1);
}

TEST_F(TagTest, IndexDimensionsAndLinearIndex) {
    EXPECT_EQ(d.range.GetIndexMax(), 1);
    EXPECT_EQ(d.range.GetIndex(), 0);
    EXPECT_EQ(d.perWindow.GetIndexMax(), 3);
    EXPECT_TRUE(d.perWindow.IsWindowScoped());
    const std::int32_t want[] = {0, 1, 2};
    for (std::int32_t w = -1; w <= 1; ++w) {
        d.window.SetLong(0, w);
        EXPECT_EQ(d.perWindow.GetIndex(), want[w + 1]);
    }
    EXPECT_EQ(d.twoDims.GetIndexMax(), 12);
    d.window.SetLong(0, 1);
    d.subWindow.SetLong(0, 3);
    // Window 1 is at position 2 of 3 and SubWindow 3 at position 3 of 4, so the index is 2 + 3 * 3
    // = 11, the last of 12. The first named dimension varies fastest in storage.
    EXPECT_EQ(d.twoDims.GetIndex(), 2 + 3 * 3);
    // A second start keeps the storage as it is.
    d.perWindow.SDKTagLongC::SetLong(0, 55);
    d.perWindow.Initialize();
    EXPECT_EQ(d.perWindow.GetIndexMax(), 3);
    EXPECT_EQ(d.perWindow.SDKTagLongC::GetLong(0), 55);
}

TEST_F(TagTest, DefaultsAndPerIndexLengths) {
    EXPECT_EQ(d.range.GetLong(0), 10);
    EXPECT_EQ(d.list.GetLong(0), 200);
    EXPECT_EQ(d.ratio.GetRational(0).Numerator(), 1);
    EXPECT_STREQ(d.text.GetAscii(), "Letter");
    // The length of a text counts its terminator: six letters and one zero make 7.
    EXPECT_EQ(d.text.GetLength(), 7);
    d.window.SetLong(0, -1);
    // Lengths belong to one combination. The back window grows to 3 while Window 1 keeps its
    // single element, which is why element 1 is refused further down.
    d.perWindow.SetLength(3);
    EXPECT_EQ(d.perWindow.GetLength(), 3);
    d.window.SetLong(0, 1);
    EXPECT_EQ(d.perWindow.GetLength(), 1);
    EXPECT_EQ(Thrown([&] { d.perWindow.SetLength(-1); }), KEL_ERR_BADPARAM);
    EXPECT_EQ(Thrown([&] { d.perWindow.SetLength(KEL_TAG_MAX_LENGTH + 1); }), KEL_ERR_BADPARAM);
    EXPECT_EQ(Thrown([&] { d.perWindow.SetLong(1, 5); }), KEL_ERR_BADPARAM);
    EXPECT_EQ(Thrown([&] { d.perWindow.GetLong(1); }), KEL_ERR_BADPARAM);
    // An index tag read outside its dimension maps into it: the walk stays inside the storage.
    d.subWindow.SDKTagLongC::SetLong(0, 9);
    // Window is still 1, and the stored 9 reads as 3, the end of the range. Used as it stands, 9
    // would give 2 + 3 * 9 = 29, far past the 12 combinations.
    EXPECT_EQ(d.twoDims.GetIndex(), 2 + 3 * 3);
}

TEST_F(TagTest, CheckingReadsMapIntoTheChoices) {
    struct Case {
        // The step is 5, so 12 goes to 10 (2 away, against 3 to 15) and 13 goes to 15. Values
        // beyond an end read as that end.
        std::int32_t stored, read;
    } cases[] = {{12, 10}, {13, 15}, {-100, -100}, {-150, -100}, {200, 100}, {0, 0}};
    for (const Case& c : cases) {
        d.range.SDKTagLongC::SetLong(0, c.stored);
        EXPECT_EQ(d.range.GetLong(0), c.read) << c.stored;
    }
    d.list.SetLong(0, 250); // writes are not checked
    // The stored value stays 250 and only the read is mapped, so a later change of the choices
    // could still bring 250 back.
    EXPECT_EQ(d.list.SDKTagLongC::GetLong(0), 250);
    EXPECT_EQ(d.list.GetLong(0), 200);
    d.list.SetLong(0, 300);
    EXPECT_EQ(d.list.GetLong(0), 300);

    struct RatCase {
        std::int32_t n, dd, wantN, wantD;
    } rats[] = {{3, 8, 1, 2}, {9, 10, 1, 1}, {5, 8, 3, 4}, {7, 8, 1, 1}, {11, 1, 10, 1}, {-1, 1, 1, 2}};
    for (const RatCase& c : rats) {
        d.ratio.SDKTagRatC::SetRational(0, c.n, c.dd);
        const SDKRatC r = d.ratio.GetRational(0);
        EXPECT_TRUE(r == SDKRatC(c.wantN, c.wantD)) << c.n << "/" << c.dd << " read " << r.Numerator() << "/"
                                                    << r.Denominator();
    }
    // A stored negative denominator still orders below the minimum.
    d.ratio.SDKTagRatC::SetRational(0, 3, -2);
    EXPECT_TRUE(d.ratio.GetRational(0) == SDKRatC(1, 2));

    // Texts have no nearest value, so one that is not in the list reads as the default.
    d.text.SDKTagAsciiC::SetAscii("Tabloid");
    EXPECT_STREQ(d.text.GetAscii(), "Letter");
    d.text.SetAscii("Legal");
    EXPECT_STREQ(d.text.GetAscii(), "Legal");
}

TEST_F(TagTest, DisabledSettingsReadTheirDisabledValueUnlessSaving) {
    d.range.SetLong(0, 20);
    d.range.m_bEnabled = false;
    EXPECT_EQ(d.range.GetLong(0), 0);
    d.range.SetLong(0, 30);
    // The write of 30 was dropped without an error because the setting is disabled. The stored 20
    // survives and shows again once saving is on.
    EXPECT_EQ(d.range.SDKTagLongC::GetLong(0), 20);
    ChoicePtr c = d.range.GetChoice();
    EXPECT_EQ(c->GetCount(), 1);
    EXPECT_EQ(c->GetLong(0), 0);
    d.SetSavingOrRestoring(true);
    EXPECT_EQ(d.range.GetLong(0), 20);
    d.range.SetLong(0, 30);
    EXPECT_EQ(d.range.GetLong(0), 30);
    // From -100 to 100 in steps of 5 gives 200 / 5 + 1 = 41 values, against the single value
    // offered while disabled.
    EXPECT_EQ(d.range.GetChoice()->GetCount(), 41);
    d.SetSavingOrRestoring(false);
}

TEST_F(TagTest, PerWindowSettingWrittenAtWindowZeroChangesBothSides) {
    d.window.SetLong(0, 0);
    d.perWindow.SetLong(0, 42);
    // Writing both sides steps through the windows, so the caller's Window 0 has to be put back
    // afterwards.
    EXPECT_EQ(d.window.GetLong(0), 0);
    d.window.SetLong(0, 1);
    EXPECT_EQ(d.perWindow.GetLong(0), 42);
    d.window.SetLong(0, -1);
    EXPECT_EQ(d.perWindow.GetLong(0), 42);
    d.perWindow.SetLong(0, 5);
    d.window.SetLong(0, 0);
    // The back window now holds 5 and the front still 42, so the 42 read here can't have come from
    // the back.
    EXPECT_EQ(d.perWindow.GetLong(0), 42); // reads the front
    EXPECT_EQ(d.window.GetLong(0), 0);
    EXPECT_FALSE(d.range.IsOutOfWindowScope()); // Window 0: every setting is in scope
    d.window.SetLong(0, 1);
    // The range has no Window dimension, so it is out of scope at any one window and in scope at 0
    // only.
    EXPECT_TRUE(d.range.IsOutOfWindowScope());
}

TEST_F(TagTest, SavedSetsPushPopDrop) {
    d.range.SetLong(0, 20);
    d.range.PushValues();
    d.range.SetLong(0, 30);
    d.range.PopValues();
    EXPECT_EQ(d.range.GetLong(0), 20);
    // The one saved set went with the first PopValues, and an empty stack is refused. DropValues
    // keeps to the same rule, but leaves the current values in place where PopValues replaces
    // them.
    EXPECT_EQ(Thrown([&] { d.range.PopValues(); }), KEL_ERR_BADPARAM);
    d.range.PushValues();
    d.range.SetLong(0, 40);
    d.range.DropValues();
    EXPECT_EQ(d.range.GetLong(0), 40);
    EXPECT_EQ(Thrown([&] { d.range.DropValues(); }), KEL_ERR_BADPARAM);
    d.text.PushValues(); // left on the stack: freed with the tag
}

TEST_F(TagTest, ScanThreadUsesTheSnapshot) {
    d.range.SetLong(0, 20);
    std::int32_t lOutside = 0;
    std::thread([&] {
        // Each new thread has its own id, so each must announce itself before it reads, or it
        // would count as a host thread. The join makes its result visible before the plain
        // variable is checked.
        d.SetScanThreadId(GetCurrentThreadId());
        lOutside = d.range.GetLong(0); // no snapshot yet: the host set
    }).join();
    EXPECT_EQ(lOutside, 20);
    d.BeginScanTags();
    d.range.SetLong(0, 30);
    std::int32_t lScan = 0;
    std::thread([&] {
        d.SetScanThreadId(GetCurrentThreadId());
        lScan = d.range.GetLong(0);
        // This goes to the scan set only. The host still reads 30, both while the snapshot exists
        // and after it is freed, so scan writes are not carried back.
        d.range.SetLong(0, 50);
    }).join();
    EXPECT_EQ(lScan, 20);
    EXPECT_EQ(d.range.GetLong(0), 30);
    d.EndScanTags();
    d.SetScanThreadId(0);
    EXPECT_EQ(d.range.GetLong(0), 30);
}

TEST_F(TagTest, ValueTextsAndTextInput) {
    d.ratio.SDKTagRatC::SetRational(0, 3, 2);
    EXPECT_STREQ(d.ratio.GetValueText(0, 0), "3/2");
    d.ratio.SDKTagRatC::SetRational(0, 4, 2);
    EXPECT_STREQ(d.ratio.GetValueText(0, 0), "2");
    d.range.m_MakeChoice = nullptr; // any value, so the bit fields are not snapped to the range
    d.range.SDKTagLongC::SetLong(0, 0x25);
    // The mask selects a bit field and the text shows it shifted down: 0x25 & 0x30 is 0x20, and
    // shifted by 4 that is 2.
    EXPECT_STREQ(d.range.GetValueText(0, 0x30), "2");
    d.range.SetFromTextAt(0, "5", 0x30);
    // The field is cleared and the shifted value put in: 0x25 without 0x30 is 0x05, and 5 << 4 is
    // 0x50, which together make 0x55. The 5 is wider than the two-bit field and is not cut to it.
    EXPECT_EQ(d.range.SDKTagLongC::GetLong(0), 0x55);
    d.range.SDKTagLongC::SetLong(0, 0x25);
    d.range.SetFromTextAt(0, "1", 0x30);
    // A value that fits leaves the bits outside the mask alone: 0x05 with 1 << 4 gives 0x15.
    EXPECT_EQ(d.range.SDKTagLongC::GetLong(0), 0x15);
    d.range.m_MakeChoice = [](tagtest::LongTag* t) { return tagtest::LongRange(-100, 100, 5, 10, t->GetChoiceManager()); };
    d.range.SetFromText("-35", 0);
    EXPECT_EQ(d.range.GetLong(0), -35);
    EXPECT_STREQ(d.range.GetValueText(0, 0), "-35");
    d.list.SetFromText("300", 0);
    EXPECT_EQ(d.list.GetLong(0), 300);
    d.text.SetFromText("A4", 0);
    EXPECT_STREQ(d.text.GetAscii(), "A4");
    d.ratio.SetFromText("-3/4", 0);
    // Read from storage, because -3/4 is below the minimum and a checked read would give 1/2.
    EXPECT_TRUE(d.ratio.SDKTagRatC::GetRational(0) == SDKRatC(-3, 4));
    EXPECT_STREQ(d.list.GetChoiceText(0xFFFE, 0), "300");
    // The list has three entries, 0 to 2, so 3 is the first position past the end.
    EXPECT_EQ(Thrown([&] { d.list.GetChoiceText(3, 0); }), KEL_ERR_BADPARAM);
    EXPECT_EQ(d.list.GetMaxLength(), 1);
}

// Results are in inches, and the unit number applies only to text without a suffix: "2" with unit
// 2 is 2 cm, or 2 / 2.54 = 100/127, while 1" stays 1 under the same unit. The 300/1 passed in is
// the resolution behind "300pi", which is 300 / 300 = 1. The very large number comes back as
// 200000000.
TEST(LengthText, ParseAndFormat) {
    struct Case {
        const char* text;
        int unit;
        std::int32_t n, dd;
    } cases[] = {{"8 1/2", 1, 17, 2}, {"8.5", 1, 17, 2},  {"3/4", 1, 3, 4},       {"2.54cm", 1, 1, 1},
                 {"72 pt", 1, 1, 1},  {"300pi", 1, 1, 1}, {"987654321", 1, 200000000, 1}, {"2", 2, 100, 127},
                 {"1\"", 2, 1, 1}};
    for (const Case& c : cases) {
        const SDKRatC r = ParseRationalText(c.text, c.unit, SDKRatC(300, 1));
        EXPECT_TRUE(r == SDKRatC(c.n, c.dd)) << c.text << " gave " << r.Numerator() << "/" << r.Denominator();
    }
    // A second number after a space must be a fraction, as in "8 1/2".
    EXPECT_EQ(Thrown([] { ParseRationalText("8 1", 1, SDKRatC(300, 1)); }), KEL_ERR_BADPARAM);

    struct Out {
        std::int32_t n, dd;
        int unit;
        const char* text;
    } outs[] = {{17, 2, 1, "8 1/2\""}, {1, 2, 1, "1/2\""},   {3, 1, 1, "3\""},       {10, 3, 1, "3.33333\""},
                {1, 1, 2, "2.54cm"},   {1, 1, 3, "72pt"},    {-3, 2, 1, "-1 -1/2\""}};
    for (const Out& o : outs) EXPECT_STREQ(FormatLengthText(SDKRatC(o.n, o.dd), o.unit), o.text);
    EXPECT_EQ(Thrown([] { FormatLengthText(SDKRatC(1, 1), 0); }), KEL_ERR_BADPARAM);
}

// The walk moves the index tags themselves, so plain reads of Window and SubWindow show where it
// is. The last dimension varies fastest, unlike in the storage index: entry 4 is the first of the
// second window, because each window has 4 subwindows.
TEST_F(TagTest, EveryCombinationWalkVisitsInOrderAndRestores) {
    d.window.SetLong(0, 1);
    d.subWindow.SetLong(0, 2);
    d.twoDims.CellAll().SetLong(0); // every element of every combination
    std::vector<std::pair<int, int>> seen;
    SDKTagCellC cell = d.twoDims.CellAll();
    // Begin already stands on the first combination, so the body must run before Next. When Next
    // answers false, the index tags are back at 1 and 2.
    cell.Begin();
    do seen.emplace_back(d.window.GetLong(0), d.subWindow.GetLong(0));
    while (cell.Next());
    ASSERT_EQ(seen.size(), 12u);
    EXPECT_EQ(seen[0], std::make_pair(-1, 0));
    EXPECT_EQ(seen[1], std::make_pair(-1, 1));
    EXPECT_EQ(seen[4], std::make_pair(0, 0));
    EXPECT_EQ(seen[11], std::make_pair(1, 3));
    EXPECT_EQ(d.window.GetLong(0), 1);
    EXPECT_EQ(d.subWindow.GetLong(0), 2);

    // One explicit index on a tag without dimensions changes nothing.
    d.range.SetLong(0, 25);
    EXPECT_EQ(d.range.Cell(-1).GetLong(), 25);
    d.perWindow.Cell(-1).SetLong(9);
    d.window.SetLong(0, -1);
    d.perWindow.SetLength(3);
    // This -1 is no window number. The same constructor form in the file key test saves the keys
    // of window -1 and window 1 alike, so it stands for every combination, where Cell(-1) names
    // one index.
    SDKTagCellC(&d.perWindow, -1).SetLong(7);
    EXPECT_EQ(d.perWindow.GetLong(2), 7);
    d.window.SetLong(0, 1);
    EXPECT_EQ(d.perWindow.GetLong(0), 7);
}

// A read through a cell moves the index tags for a moment, so values cached before it can't be
// relied on. The valid mark is set by hand on another tag, the range, to show that the reset
// reaches all tags and not just the one read.
TEST_F(TagTest, ReadThroughCellSwitchesTheCacheOffAndOn) {
    d.EnableTagCache();
    d.range.m_bCacheValid = 1;
    EXPECT_EQ(d.perWindow.Cell(-1).GetLong(), 7);
    EXPECT_TRUE(d.IsTagCacheOn());
    EXPECT_EQ(d.range.m_bCacheValid, 0);
    d.ClearTagCache();
}

// A file held as a map, as the tag-file and preset code hand it to the keys.
struct FakeFile {
    std::map<std::string, std::string> keys;
    int iFailRead = 0;
    // The callbacks are static so that they fit plain function pointers, and the file travels as
    // the untyped first argument. Casting away const is allowed because the tests pass a FakeFile
    // that is not const.
    static int KEL_CALLBACK Write(const void* p, const char* k, const char* v, const char*) {
        static_cast<FakeFile*>(const_cast<void*>(p))->keys[k] = v;
        return 0;
    }
    static int KEL_CALLBACK Read(const void* p, const char* k, const char* def, char* buf, std::uint32_t cb,
                                 const char*) {
        auto* f = static_cast<const FakeFile*>(p);
        // A failing read returns its code before the buffer is touched. Otherwise the result is
        // the length of the text that fitted into cb, with the default standing in for a missing
        // key.
        if (f->iFailRead) return f->iFailRead;
        auto it = f->keys.find(k);
        CopyTextBounded(buf, it == f->keys.end() ? def : it->second.c_str(), static_cast<std::size_t>(cb));
        return static_cast<int>(std::strlen(buf));
    }
};

TEST_F(TagTest, FileKeysSaveAndRestore) {
    FakeFile file;
    d.range.SetLength(3);
    for (int i = 0; i < 3; ++i) d.range.SetLong(i, i + 1);
    SDKTagCellC(&d.range, -1).SaveKeys(&FakeFile::Write, &file, "f");
    EXPECT_EQ(file.keys["Offset.Length"], "3");
    EXPECT_EQ(file.keys["Offset"], "1 2 3");
    d.ratio.SetRational(0, 3, 1);
    SDKTagCellC(&d.ratio, -1).SaveKeys(&FakeFile::Write, &file, "f");
    EXPECT_EQ(file.keys["Ratio"], "3");
    // A length of 1 is not written, so a file without that key stands for one element.
    EXPECT_EQ(file.keys.count("Ratio.Length"), 0u);
    SDKTagCellC(&d.perWindow, -1).SaveKeys(&FakeFile::Write, &file, "f");
    EXPECT_EQ(file.keys["PerWindow(-1)"], "7");
    EXPECT_EQ(file.keys["PerWindow(1)"], "7");

    // The length key still says 3, so only 9, 8 and 7 are taken, and the 6 and 5 are left out.
    file.keys["Offset"] = "9 8 7 6 5";
    file.keys["Ratio"] = "-3/4";
    file.keys["PerWindow(0)"] = "";
    file.keys["PerWindow(1)"] = "70";
    SDKTagCellC(&d.range, -1).RestoreKeys(&FakeFile::Read, &file, "f");
    EXPECT_EQ(d.range.GetLength(), 3);
    EXPECT_EQ(d.range.SDKTagLongC::GetLong(2), 7);
    SDKTagCellC(&d.ratio, -1).RestoreKeys(&FakeFile::Read, &file, "f");
    EXPECT_TRUE(d.ratio.SDKTagRatC::GetRational(0) == SDKRatC(-3, 4));
    SDKTagCellC(&d.perWindow, -1).RestoreKeys(&FakeFile::Read, &file, "f");
    d.window.SetLong(0, 1);
    EXPECT_EQ(d.perWindow.GetLong(0), 70);

    // A length out of reason in the file is refused before anything changes.
    for (const char* bad : {"-2", "999999999"}) {
        file.keys["Offset.Length"] = bad;
        file.keys["Offset"] = "4 4 4";
        EXPECT_EQ(Thrown([&] { SDKTagCellC(&d.range, -1).RestoreKeys(&FakeFile::Read, &file, "f"); }),
                  KEL_ERR_BADPARAM);
        EXPECT_EQ(d.range.GetLength(), 3);
        // The 9 comes from the good restore above. Finding it here, and not a 4, shows that the
        // length is judged before any element is stored.
        EXPECT_EQ(d.range.SDKTagLongC::GetLong(0), 9);
    }
    file.iFailRead = -4515;
    // The callback's own code reaches the caller unchanged.
    EXPECT_EQ(Thrown([&] { SDKTagCellC(&d.range, -1).RestoreKeys(&FakeFile::Read, &file, "f"); }), -4515);
}

TEST_F(TagTest, SetDefaultAllWritesEveryCombinationEvenWhenDisabled) {
    d.perWindow.m_bEnabled = false;
    d.window.SetLong(0, -1);
    // Put at the back window while the later call is made from the front, so the 99 goes away only
    // if SetDefaultAll visits windows other than the current one.
    d.perWindow.SDKTagLongC::SetLong(0, 99);
    d.window.SetLong(0, 1);
    d.perWindow.SetDefaultAll();
    // A disabled setting drops writes unless saving is on, so the defaults need that flag for a
    // while. It must be off again afterwards, or later reads would skip the disabled check.
    EXPECT_FALSE(d.IsSavingOrRestoring());
    d.window.SetLong(0, -1);
    EXPECT_EQ(d.perWindow.SDKTagLongC::GetLong(0), 7);
    EXPECT_EQ(d.window.GetLong(0), -1);
}

TEST_F(TagTest, RestrictionOperationsNarrowTheTagsChoices) {
    d.list.AddExcludedChoice(300);
    EXPECT_EQ(d.list.GetChoice()->GetCount(), 2);
    d.list.ClearExcludedChoices();
    EXPECT_EQ(d.list.GetChoice()->GetCount(), 3);
    EXPECT_EQ(d.range.GetChoice()->GetKind(), KEL_CHOICE_KIND_RANGE);
    d.range.ClearAllowedChoices(); // creates the manager: the range now answers as its list
    EXPECT_EQ(d.range.GetChoice()->GetKind(), KEL_CHOICE_KIND_LIST);
    d.text.AddExcludedChoice("Letter");
    // With the default itself excluded, the first entry left takes its place.
    EXPECT_STREQ(d.text.GetChoice()->GetAsciiDefault(), "A4");
    EXPECT_EQ(Thrown([&] { d.text.AddExcludedChoice(nullptr); }), KEL_ERR_BADPARAM);
    d.ratio.AddAllowedChoice(SDKRatC(2, 4));
    // 2/4 counts as 1/2, the lowest step of the range, so choices match by value and not by how
    // the fraction is written.
    EXPECT_EQ(d.ratio.GetChoice()->GetCount(), 1);
    EXPECT_TRUE(d.range.ContainsValue(10));
    // 0 is a valid choice of the range but is not stored, so the question is about the setting's
    // current values and not its choices.
    EXPECT_FALSE(d.range.ContainsValue(0));
}

} // namespace
