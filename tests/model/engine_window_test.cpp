// The model's engine exchange: the scan window record, its order toward the engine, the read-back after the
// engine's dialog and the capability refresh from the engine.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "model/sdkspew.h"
#include "model/spewwindow.h"
#include "engine/corvoengine.h"
#include "engine/vscan_engine.h"
#include "host/settings_files.h"

namespace {

// The driver with every setting's values prepared and its model selected, as a start leaves it.
class TestDriver : public sdkspewC {
public:
    // Brings the driver to the state of a started one without a device: the model is chosen first,
    // because the capabilities depend on it, and then each setting gets storage and its defaults.
    TestDriver() {
        NewDriver();
        m_iModelStringId = KEL_MODEL_CAP_GROUP;
        RefreshCapabilities();
        for (int i = 0; i < GetTagCount(); ++i) {
            SDKTagBaseC* pTag = GetTagEntry(i).pTag;
            // Settings that already have storage are left alone, so values placed there by the
            // earlier steps are not overwritten.
            if (pTag->HasValueStorage()) continue;
            pTag->Initialize();
            // A setting may refuse its default by throwing its error code. It then stays without a
            // valid value and the walk goes on. Exceptions of other types still come through.
            try {
                pTag->SetDefaultAll();
            } catch (int) {
            }
        }
        // Set once more after the walk, so that FixUpTagIds works with this model whatever the
        // defaults have done to the number.
        m_iModelStringId = KEL_MODEL_CAP_GROUP;
        FixUpTagIds();
    }
    using sdkspewC::HandleMessage;
};

// An engine connection that records what it is told and answers reads from a table.
class RecordingInterface : public CKelScannerInterface {
public:
    // One shape for all three kinds of tag: a long or a text has denominator 0, and a text is kept
    // by its length alone. Two texts of equal length therefore compare as equal.
    struct Call {
        std::int32_t lTag;
        std::int32_t lValue; // long value, numerator, or text length
        std::int32_t lDenominator;
        bool operator==(const Call&) const = default;
    };
    std::vector<Call> calls;
    std::map<std::int32_t, std::int32_t> longs;
    std::string text;

    // The expression (e = 0) == 0 clears the error code and returns true in one go. The other
    // plain answers below use it as well.
    bool OpenEngine(std::int32_t& e) override { return (e = 0) == 0; }
    bool CloseEngine(std::int32_t& e) override { return (e = 0) == 0; }
    bool ConnectDevice(std::int32_t& e) override { return (e = 0) == 0; }
    bool SetDeviceAddress(const std::string&, const std::string&, std::int32_t& e) override {
        return (e = 0) == 0;
    }
    bool BeforeClose(std::int32_t& e) override { return (e = 0) == 0; }
    bool StartScan(std::int32_t, std::int32_t& e) override { return (e = 0) == 0; }
    bool StopScan(std::int32_t& e) override { return (e = 0) == 0; }
    bool IsDocumentLoaded(std::uint8_t, bool& b, std::int32_t& e) override { return b = true, (e = 0) == 0; }
    bool ReadImageData(void*, std::uint32_t, std::int32_t& n, bool& end, bool& del,
                       std::int32_t& e) override {
        // No bytes and the end of the data at once, so a reading loop stops after its first call.
        n = 0, end = true, del = false, e = 0;
        return true;
    }
    std::string GetConnectionName() override { return "Recording"; }
    std::string GetStatusText(std::int32_t) override { return "SUCCESS"; }
    bool RunEngineDialog(KelInterfaceEventHandler*, HWND, std::int32_t, std::int32_t& e) override {
        return (e = 0) == 0;
    }
    // The kind of the tag is found by casting. A tag of none of the three kinds is accepted
    // without being recorded.
    bool SetTag(KelTag* pTag, std::int32_t& e) override {
        e = 0;
        if (auto* p = dynamic_cast<KelTagLong*>(pTag)) calls.push_back({p->GetTagId(), p->GetValue(), 0});
        if (auto* p = dynamic_cast<KelTagRat*>(pTag))
            calls.push_back({p->GetTagId(), p->GetValue().lNumerator, p->GetValue().lDenominator});
        if (auto* p = dynamic_cast<KelTagAscii*>(pTag))
            calls.push_back({p->GetTagId(), static_cast<std::int32_t>(p->GetLength()), 0});
        return true;
    }
    // A tag missing from the table reads as 0, because the lookup adds it with that value. Ratios
    // come back over 1, and every text tag gets the same text.
    bool GetTag(KelTag* pTag, std::int32_t& e) override {
        e = 0;
        if (auto* p = dynamic_cast<KelTagLong*>(pTag)) p->SetValue(longs[p->GetTagId()]);
        if (auto* p = dynamic_cast<KelTagRat*>(pTag)) p->SetValue(longs[p->GetTagId()], 1);
        if (auto* p = dynamic_cast<KelTagAscii*>(pTag)) p->SetText(text.data(), text.size());
        return true;
    }
    bool MapError(std::int32_t, std::int32_t& l) override { return (l = 0) == 0; }
    bool IsAvailable(std::int32_t&) override { return true; }
    bool ProbeDevice(std::int32_t& e) override { return (e = 0) == 0; }
};

class EngineWindowTest : public ::testing::Test {
protected:
    // Must stay ahead of the driver: the driver's constructor already runs NewDriver and has to
    // find the settings copies in place.
    settingsfiles::AllCopies files;
    TestDriver driver;

    // The driver and the test share the connection, so the recorded calls can still be read after
    // the driver has used it.
    std::shared_ptr<RecordingInterface> Record() {
        auto pRecording = std::make_shared<RecordingInterface>();
        driver.SelectedInterface() = pRecording;
        return pRecording;
    }
    // A record whose every 32-bit field holds a number of its own, with a page size text.
    static ScanWindow Distinct(const char* pszPage) {
        ScanWindow w = {};
        std::int32_t* pFields = reinterpret_cast<std::int32_t*>(&w);
        // 143 fields of 4 bytes cover 572 bytes, the last at offset 568. A field's number follows
        // from its offset: the scan type at 24 is field 6 and holds 1006.
        for (int i = 0; i < 143; ++i)
            pFields[i] = 1000 + i;
        // The numbering above also ran over the text, so it is cleared first. That leaves zeros
        // behind the terminator.
        std::memset(w.szPageSize, 0, sizeof w.szPageSize);
        std::strcpy(w.szPageSize, pszPage);
        return w;
    }
    // Reads by byte offset and copies the bytes, so a field is checked by its place in the record
    // and not by its name.
    static std::int32_t At(const ScanWindow& w, std::size_t offset) {
        std::int32_t l = 0;
        std::memcpy(&l, reinterpret_cast<const char*>(&w) + offset, sizeof l);
        return l;
    }
};

TEST_F(EngineWindowTest, RecordHoldsTheSettingsAtTheirOffsets) {
    ScanWindow w;
    // The filler makes an untouched field recognisable: it reads 0x5A5A5A5A, while a field that
    // was written holds its setting's value or 0.
    std::memset(&w, 0x5A, sizeof w);
    driver.BuildScanWindow(w);
    // Before a start most settings refuse their unchecked defaults; a field whose setting refuses keeps
    // what the record held.
    constexpr std::int32_t kKept = 0x5A5A5A5A;
    // Gives the first value of a long setting, or the filler when the setting refuses with an
    // error code. The build is expected to treat the field the same way, so one table serves both
    // outcomes. The cast is only valid for settings that hold longs.
    auto one = [&](SDKTagBaseC& tag) {
        try {
            return static_cast<SDKTagLongC&>(tag).Cell(1).GetLong();
        } catch (int) {
            return kKept;
        }
    };
    // Per-window fields are arrays indexed by window number, with element 0 in front. Brightness
    // begins at 60, so window 1 is at 64 and window 2 at 68. With one window in use, the second
    // element keeps the filler.
    const struct {
        std::size_t offset;
        std::int32_t lExpected;
        const char* pszWhat;
    } fields[] = {
        {24, one(driver.m_ScanType), "scan type"},
        {28, one(driver.m_ScanAhead), "scan ahead"},
        {32, one(driver.m_ScanAheadMaxPages), "scan-ahead pages"},
        {36, one(driver.m_XPosition), "x"},
        {40, one(driver.m_YPosition), "y"},
        {44, one(driver.m_ImageWidth), "width"},
        {48, one(driver.m_ImageLength), "length"},
        {52, one(driver.m_ScanOrientation), "scan orientation"},
        {56, kKept, "data orientation: only the read-back writes it"},
        {64, one(driver.m_Brightness), "brightness 1"},
        {76, one(driver.m_Contrast), "contrast 1"},
        {84, one(driver.m_DetectPageType), "detect page type"},
        {88, one(driver.m_DetectPageSize), "detect page size"},
        {92, one(driver.m_CustomDeskew), "deskew"},
        {352, one(driver.m_DoubleFeedDetection), "double feed"},
        {356, one(driver.m_DoubleFeedDetectionSensitivity), "double-feed sensitivity"},
        {364, one(driver.m_ColorDropout), "colour dropout 1"},
        {372, driver.m_Window.GetLong(0), "window"},
        {376, one(driver.m_WindowCountFront), "front windows"},
        {380, 0, "samples per pixel"},
        {384, 0, "bits per sample"},
        {392, one(driver.m_Threshold), "threshold 1"},
        {400, one(driver.m_HoleRemoval), "hole removal"},
        {404, one(driver.m_ImageMerge), "image merge"},
        {408, one(driver.m_BlankSensitivity), "blank sensitivity"},
        {412, one(driver.m_BlankDetection), "blank detection"},
        {416, one(driver.m_AutoRotation), "auto rotation"},
        {420, one(driver.m_Rotation), "rotation"},
        {428, one(driver.m_EdgeFill), "edge fill 1"},
        {440, one(driver.m_TextEnhance), "text enhancement 1"},
        {452, one(driver.m_DropoutBackground), "background removal 1"},
        {20, kKept, "resolution 2: one window"},
        {68, kKept, "brightness 2: one window"},
    };
    for (const auto& f : fields)
        EXPECT_EQ(At(w, f.offset), f.lExpected) << f.pszWhat << " at " << f.offset;
    const std::string page = driver.m_PageSize.GetAscii();
    EXPECT_EQ(std::string(w.szPageSize), page);
    // The text field held filler before, so zeros up to its end show that the build clears all of
    // it and not just the byte behind the text.
    for (std::size_t i = page.size(); i < sizeof w.szPageSize; ++i)
        ASSERT_EQ(w.szPageSize[i], 0) << i;
}

TEST_F(EngineWindowTest, ApplySendsEveryFieldInTheEnginesOrder) {
    auto pRecording = Record();
    // Every field has a number of its own, so two fields sent under each other's tags would show.
    const ScanWindow w = Distinct("Letter - 8.5 x 11 in");
    // Starts at -1, so a 0 afterwards was written by the call.
    std::int32_t lErr = -1;
    driver.ApplyScanWindow(w, lErr);
    EXPECT_EQ(lErr, 0);
    // The entry for 1294 is the page size. The recorder keeps its length, and "Letter - 8.5 x 11
    // in" has 20 characters.
    std::vector<RecordingInterface::Call> expected = {
        {1300, w.lScanType, 0},
        {1294, 20, 0},
        {275, w.lScanOrientation, 0},
        {1403, w.lDetectPageSize, 0},
        {1110, w.lDeskew, 0},
        {5048, w.lDoubleFeed, 0},
        {5368, w.lDoubleFeedSensitivity, 0},
        {1708, w.lFrontWindows, 0},
    };
    // Tag 1690 selects the window that the tags after it belong to, so it leads each group. The
    // resolution goes out as a ratio over 1: for window 1 its field is at offset 16, which makes
    // the call {282, 1004, 1}. Both windows are sent, whatever the front window count says.
    for (int i = 1; i <= 2; ++i) {
        const std::vector<RecordingInterface::Call> window = {
            {1690, i, 0},
            {5412, w.alBitsPerPixel[i], 0},
            {282, w.alResolution[i], 1},
            {1282, w.alBrightness[i], 0},
            {1281, w.alContrast[i], 0},
            {1797, w.alThreshold[i], 0},
            {5808, w.alEdgeFill[i], 0},
            {4880, w.alTextEnhancement[i], 0},
            {5640, w.alBackgroundRemoval[i], 0},
            {1410, w.alColorDropout[i], 0},
            {5809, w.alLeftNumerator[i], w.alLeftDenominator[i]},
            {5810, w.alRightNumerator[i], w.alRightDenominator[i]},
            {5811, w.alTopNumerator[i], w.alTopDenominator[i]},
            {5812, w.alBottomNumerator[i], w.alBottomDenominator[i]},
        };
        expected.insert(expected.end(), window.begin(), window.end());
    }
    // These belong to the page as a whole and follow once, after both windows.
    const std::vector<RecordingInterface::Call> rest = {
        {287, w.lYPosition, 0},
        {256, w.lWidth, 0},
        {257, w.lLength, 0},
        {286, w.lXPosition, 0},
        {5792, w.lDetectPageType, 0},
        {5850, w.lHoleRemoval, 0},
        {1798, w.lImageMerge, 0},
        {4929, w.lBlankDetection, 0},
        {4932, w.lBlankSensitivity, 0},
        {4922, w.lRotation, 0},
        {5842, w.lAutoRotation, 0},
        {5845, w.lCustomLengthNumerator, w.lCustomLengthDenominator},
        {5844, w.lCustomWidthNumerator, w.lCustomWidthDenominator},
    };
    expected.insert(expected.end(), rest.begin(), rest.end());
    // Eight calls, two groups of 14 and a last 13 make 49. The size has to agree before the loop
    // indexes both lists.
    ASSERT_EQ(pRecording->calls.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(pRecording->calls[i], expected[i]) << "call " << i << ": tag " << expected[i].lTag;
}

TEST_F(EngineWindowTest, ReadBackFillsTheFieldsAtTheirOffsets) {
    auto pRecording = Record();
    // Every tag the read-back asks for answers its own number.
    for (std::int32_t lTag :
         {1300, 287,  256,  257,  286,  5792, 1403, 275,  1110, 5048, 5368, 1708, 5850, 1798, 4932, 4929,
          5842, 4922, 5412, 1282, 1281, 1797, 5808, 4880, 5640, 1410, 5809, 5810, 5811, 5812, 5845, 5844})
        pRecording->longs[lTag] = lTag;
    pRecording->text = "A4 - 210 x 297 mm";
    ScanWindow w;
    // With the filler in place, fields the read-back leaves alone can be told from those it
    // writes.
    std::memset(&w, 0x5A, sizeof w);
    std::int32_t lErr = -1;
    driver.ReadScanWindowFromEngine(w, lErr);
    // A field filled from the wrong tag would show that tag's number. Ratios read the tag's number
    // over 1, so the left numerator at 464 holds 5809 and its denominator at 476 holds 1. Tag 275
    // fills two fields, at 52 and 56. The entries that expect the filler are window 2, the unused
    // element 0 and a field that is not read back.
    const std::pair<std::size_t, std::int32_t> fields[] = {
        {4, 5412},       {24, 1300},  {36, 286},   {40, 287},       {44, 256},        {48, 257},
        {52, 275},       {56, 275},   {64, 1282},  {76, 1281},      {84, 5792},       {88, 1403},
        {92, 1110},      {352, 5048}, {356, 5368}, {364, 1410},     {376, 1708},      {392, 1797},
        {400, 5850},     {404, 1798}, {408, 4932}, {412, 4929},     {416, 5842},      {420, 4922},
        {428, 5808},     {440, 4880}, {452, 5640}, {464, 5809},     {476, 1},         {488, 5810},
        {500, 1},        {512, 5811}, {524, 1},    {536, 5812},     {548, 1},         {556, 5844},
        {560, 1},        {564, 5845}, {568, 1},    {8, 0x5A5A5A5A}, {68, 0x5A5A5A5A}, {380, 0x5A5A5A5A},
        {0, 0x5A5A5A5A},
    };
    for (auto [offset, lExpected] : fields)
        EXPECT_EQ(At(w, offset), lExpected) << "offset " << offset;
    EXPECT_STREQ(w.szPageSize, "A4 - 210 x 297 mm");
    // The clearing covers the whole text field here too.
    for (std::size_t i = std::strlen(w.szPageSize); i < sizeof w.szPageSize; ++i)
        ASSERT_EQ(w.szPageSize[i], 0) << i;
}

TEST_F(EngineWindowTest, ReadBackCutsTheEnginesPageSizeText) {
    auto pRecording = Record();
    // The field has 256 bytes. A text of 255 characters just fits with its terminator, and one of
    // 300 is cut to the same 255.
    for (std::size_t n : {std::size_t{255}, std::size_t{300}}) {
        pRecording->text.assign(n, 'P');
        ScanWindow w;
        std::memset(&w, 0x5A, sizeof w);
        std::int32_t lErr = -1;
        driver.ReadScanWindowFromEngine(w, lErr);
        EXPECT_EQ(std::strlen(w.szPageSize), 255u) << n;
        EXPECT_EQ(w.szPageSize[255], '\0') << n;
        // The engine is asked for one orientation only, and both fields take it.
        EXPECT_EQ(w.lDataOrientation, w.lScanOrientation);
    }
}

// No connection is recorded or chosen here. Sending and reading refuse with an error code, while
// the question for a choice falls back on the setting itself.
TEST_F(EngineWindowTest, NoSelectedInterface) {
    ScanWindow w = {};
    std::int32_t lErr = 0;
    // The plus sign turns each lambda into a plain function pointer. Without it the two would have
    // different types and could not stand in one list.
    for (auto step :
         {+[](TestDriver&d, ScanWindow&w, std::int32_t&e) { d.ApplyScanWindow(w, e); },
          +[](TestDriver&d, ScanWindow&w, std::int32_t&e) { d.ReadScanWindowFromEngine(w, e); }}) {
        try {
            step(driver, w, lErr);
            ADD_FAILURE() << "no refusal";
        } catch (int iCode) {
            EXPECT_EQ(iCode, KEL_ERR_NO_ENGINE_SELECTED);
        }
    }
    std::int32_t alValues[8];
    int iCount = 0;
    // Does not throw without an engine: it returns a choice and leaves the count of engine values
    // at 0.
    ChoicePtr choice = driver.GetEngineChoiceLong(alValues, 8, iCount, &driver.m_AutoRotation);
    ASSERT_NE(choice, nullptr);
    EXPECT_EQ(iCount, 0) << "the tag's own choice";
}

// An engine connection that answers each tag with what it was last sent: per window for the tags of the
// per-window fields, once for the others.
class LoopbackInterface : public RecordingInterface {
public:
    // Has to be filled before the first tag is sent, because it decides under which key a value is
    // stored. A tag added later would be looked for under another key than the one it was stored
    // by.
    std::set<std::int32_t> perWindowTags;
    std::set<std::pair<std::int32_t, std::int32_t>> asked; // window, tag
    bool SetTag(KelTag* pTag, std::int32_t& e) override {
        e = 0;
        // The current window changes before the key is made, so the values that follow are kept
        // for the new window.
        if (pTag->GetTagId() == keltag::Window) m_lWindow = static_cast<KelTagLong*>(pTag)->GetValue();
        Value& v = m_Values[Key(pTag->GetTagId())];
        if (auto* p = dynamic_cast<KelTagLong*>(pTag)) v.number = {p->GetValue(), 0};
        if (auto* p = dynamic_cast<KelTagRat*>(pTag)) v.number = p->GetValue();
        if (auto* p = dynamic_cast<KelTagAscii*>(pTag)) v.text = p->GetText();
        return true;
    }
    bool GetTag(KelTag* pTag, std::int32_t& e) override {
        e = 0;
        // Noted with the window current at the time, so a test can tell for which window a tag was
        // asked.
        asked.insert(Key(pTag->GetTagId()));
        const Value& v = m_Values[Key(pTag->GetTagId())];
        if (auto* p = dynamic_cast<KelTagLong*>(pTag)) p->SetValue(v.number.lNumerator);
        if (auto* p = dynamic_cast<KelTagRat*>(pTag)) p->SetValue(v.number.lNumerator, v.number.lDenominator);
        if (auto* p = dynamic_cast<KelTagAscii*>(pTag)) p->SetText(v.text.data(), v.text.size());
        return true;
    }

private:
    struct Value {
        KelRatPair number;
        std::string text;
    };
    // Tags outside the per-window set share window 0. Brightness sent for window 2 is kept under
    // {2, 1282}, while the width is found under {0, 256} whichever window is current.
    std::pair<std::int32_t, std::int32_t> Key(std::int32_t lTag) const {
        return {perWindowTags.count(lTag) ? m_lWindow : 0, lTag};
    }
    std::int32_t m_lWindow = 0;
    std::map<std::pair<std::int32_t, std::int32_t>, Value> m_Values;
};

TEST_F(EngineWindowTest, EveryFieldSentComesBackThroughTheReadBack) {
    const KelWindowMap& map = KelScanWindowMap();
    auto pLoop = std::make_shared<LoopbackInterface>();
    for (const KelWindowRow& row : map.rows)
        if (row.bPerWindow) pLoop->perWindowTags.insert(row.lEngineTag);
    driver.SelectedInterface() = pLoop;
    // The numbers differ between the two windows as well, so a value returned for the wrong window
    // would not match.
    const ScanWindow sent = Distinct("Legal - 8.5 x 14 in");
    std::int32_t lErr = -1;
    driver.ApplyScanWindow(sent, lErr);
    ScanWindow back;
    std::memset(&back, 0x5A, sizeof back);
    // The send ended on window 2, so the connection would answer with that window's values. The
    // comparison below holds only because the read-back selects window 1 again before it asks.
    driver.ReadScanWindowFromEngine(back, lErr);
    // One window in use: the per-window fields come back for window 1.
    for (const KelWindowRow& row : map.rows) {
        // Rows with a reason for going one way have nothing to compare.
        if (row.pszOneWay) continue;
        // The row gives the start of the array, and window 1 is one 4-byte element further on:
        // brightness at 60 is compared at 64.
        const std::size_t offset = row.uOffset + (row.bPerWindow ? 4 : 0);
        if (row.eKind == KelWindowKind::kWhole) {
            // Its value goes into the settings; the field keeps the build's.
            EXPECT_EQ(pLoop->asked.count({1, row.lEngineTag}), 1u) << row.pszName;
        } else if (row.eKind == KelWindowKind::kText) {
            EXPECT_STREQ(back.szPageSize, sent.szPageSize) << row.pszName;
        } else {
            EXPECT_EQ(At(back, offset), At(sent, offset)) << row.pszName;
            if (row.eKind == KelWindowKind::kRational) {
                // Denominators have arrays of their own with the same layout. For the left edge
                // they begin at 472, which puts window 1 at 476.
                const std::size_t denominator = row.uDenominator + (row.bPerWindow ? 4 : 0);
                EXPECT_EQ(At(back, denominator), At(sent, denominator)) << row.pszName << " denominator";
            }
        }
    }
}

// Each row's setting holds values of the row's kind: the walks take it as such.
TEST_F(EngineWindowTest, EachRowsSettingHoldsItsKind) {
    for (const KelWindowRow& row : KelScanWindowMap().rows) {
        // A whole value counts as a ratio here: its setting holds one, although the record keeps
        // just a whole number.
        const int iType = row.eKind == KelWindowKind::kRational || row.eKind == KelWindowKind::kWhole
                              ? KEL_TAG_TYPE_RATIONAL
                          : row.eKind == KelWindowKind::kText ? KEL_TAG_TYPE_ASCII
                                                              : KEL_TAG_TYPE_LONG;
        // A row may have no setting of its own, or a second one besides it, so both are looked at
        // only when present.
        if (row.pSetting) {
            EXPECT_EQ(row.pSetting(driver).GetType(), iType) << row.pszName;
        }
        if (row.pAlso) {
            EXPECT_EQ(row.pAlso(driver).GetType(), iType) << row.pszName << " (also)";
        }
    }
}
// The scan window's map holds together: every field built goes to the engine and comes back, or its row
// says why it goes one way only.
TEST(ScanWindowMapTest, EveryFieldBuiltIsSentAndReadBackOrGoesOneWay) {
    // The check returns its faults as text, one line for each, so empty text means that none was
    // found.
    EXPECT_EQ(VerifyScanWindowMap(KelScanWindowMap()), "");
}

// The check finds a map broken in each of the ways it names, and names the field.
TEST(ScanWindowMapTest, TheCheckNamesTheFieldAtFault) {
    const KelWindowMap& good = KelScanWindowMap();
    // Vectors that a case can change, from which Map makes the map to be checked. The driver's own
    // map is const and stays as it is.
    struct Copy {
        std::vector<KelWindowRow> rows;
        std::vector<KelWindowStep> build, send, readBack, delivered;
        KelWindowMap Map() const { return {rows, build, send, readBack, delivered}; }
    };
    auto copy = [&] {
        return Copy{{good.rows.begin(), good.rows.end()},
                    {good.build.begin(), good.build.end()},
                    {good.send.begin(), good.send.end()},
                    {good.readBack.begin(), good.readBack.end()},
                    {good.delivered.begin(), good.delivered.end()}};
    };
    // Removes the steps that match in both field and kind of reading, so a field that is asked in
    // one step and kept in another can lose just one of the two.
    auto without = [](std::vector<KelWindowStep>& steps, KelWindowField eField, KelReadBack eRead) {
        std::erase_if(steps, [&](const KelWindowStep& s) { return s.eField == eField && s.eRead == eRead; });
    };
    // The lambdas capture nothing, which lets them be stored as function pointers. The helper
    // above therefore comes to them as an argument.
    const struct {
        const char* pszBreak;
        void (*pfnBreak)(Copy&, decltype(without)&);
        const char* pszFault;
    } cases[] = {
        {"brightness left out of the send",
         [](Copy& c, decltype(without)& w) {
             // Send steps carry a kind of reading as well, and it has to be named here for the
             // step to match.
             w(c.send, KelWindowField::kBrightness, KelReadBack::kAskAndKeep);
         },
         "field Brightness: built, but not both sent and read back, and not said to go one way\n"},
        {"the page size kept without being asked",
         [](Copy& c, decltype(without)& w) { w(c.readBack, KelWindowField::kPageSize, KelReadBack::kAsk); },
         "field PageSize: kept before its value was asked\n"
         "field PageSize: built, but not both sent and read back, and not said to go one way\n"},
        {"the scan type said to go one way",
         [](Copy& c, decltype(without)&) {
             // The field's number serves as the index of its row, so the rows must stand in the
             // order of the enumeration.
             c.rows[static_cast<std::size_t>(KelWindowField::kScanType)].pszOneWay = "no reason";
         },
         "field ScanType: said to go one way, yet it goes both\n"},
        {"scan ahead sent without a tag",
         [](Copy& c, decltype(without)&) { c.send.push_back({KelWindowField::kScanAhead}); },
         "field ScanAhead: sent without an engine tag\n"},
        {"contrast sent once, not per window",
         [](Copy& c, decltype(without)&) {
             // Only the send is changed. The row still says that contrast is kept per window, and
             // the two no longer agree.
             for (KelWindowStep& s : c.send)
                 if (s.eField == KelWindowField::kContrast) s.eWindows = KelWindows::kOnce;
         },
         "field Contrast: the send steps it for the wrong windows\n"},
        {"the resolution asked apart from its keeping",
         [](Copy& c, decltype(without)&) {
             // A whole value has to be asked and kept in a single step, so a step that only asks
             // is a fault even though the field is still read.
             for (KelWindowStep& s : c.readBack)
                 if (s.eField == KelWindowField::kResolution) s.eRead = KelReadBack::kAsk;
         },
         "field Resolution: a whole value is asked and kept in one step\n"},
        {"two rows on one offset",
         [](Copy& c, decltype(without)&) {
             // Moves the rotation from 420 to 400, where hole removal already is. The fault names
             // the rotation alone.
             c.rows[static_cast<std::size_t>(KelWindowField::kRotation)].uOffset =
                 offsetof(ScanWindow, lHoleRemoval);
         },
         "field Rotation: shares its offset\n"},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case keeps one break out of the next. The whole text is compared,
        // so a further fault would fail the case as well.
        Copy broken = copy();
        c.pfnBreak(broken, without);
        EXPECT_EQ(VerifyScanWindowMap(broken.Map()), c.pszFault) << c.pszBreak;
    }
}

// The driver against the virtual scanner through its USB connection.
class EngineDriverTest : public EngineWindowTest {
protected:
    // The order matters: the scenario is set before the engine is opened, the address is given
    // before that too, and the device is connected last, through the open engine.
    void Connect(const std::string& scenario) {
        ASSERT_TRUE(engine.Loaded());
        ASSERT_EQ(engine.Configure(scenario), 0);
        driver.SelectedInterface() = driver.InterfaceManager().Find("USB");
        ASSERT_NE(driver.SelectedInterface(), nullptr);
        std::int32_t lErr = 0;
        driver.SelectedInterface()->SetDeviceAddress("CORVO HN-Z700", "", lErr);
        ASSERT_TRUE(driver.SelectedInterface()->OpenEngine(lErr)) << lErr;
        ASSERT_TRUE(driver.SelectedInterface()->ConnectDevice(lErr)) << lErr;
    }
    // The engine is closed before the objects are counted, as an open one still holds some. The
    // pointer is tested because this also runs when Connect ended before it found a connection.
    void TearDown() override {
        std::int32_t lErr = 0;
        if (driver.SelectedInterface()) driver.SelectedInterface()->CloseEngine(lErr);
        EXPECT_EQ(engine.LiveObjects(), 0);
    }
    // A member of the derived fixture, so it is destroyed before the driver in the base. Closing
    // is done in TearDown, while both still exist.
    enginetest::VirtualScanner engine;
};

TEST_F(EngineDriverTest, DialogSettingsComeBackIntoTheTags) {
    Connect("[Scanner]\nGeneration=dialog\n[Dialog]\nkDrvResolution=400\n");
    // The message runs the engine's dialog and then the read-back, so the scan window looked at
    // below is already the new one.
    EXPECT_EQ(driver.HandleMessage(driver.GetHandleBlock(), KEL_DRV_SET_DIALOG, 0, 0), 0);
    // The engine's settings after its dialog, as the read-back saw them.
    KelTagLong window(keltag::Window, 0, 1);
    std::int32_t lErr = 0;
    // Resolution is a per-window value, so the window is chosen before it is read.
    driver.SelectedInterface()->SetTag(&window, lErr);
    KelTagRat resolution(keltag::XResolution, 0);
    driver.SelectedInterface()->GetTag(&resolution, lErr);
    EXPECT_EQ(resolution.GetValue(), (KelRatPair{400, 1}));
    EXPECT_EQ(driver.GetScanWindow().alBitsPerPixel[1], 1) << "black and white by default";
    EXPECT_NE(engine.Journal().find("RunSettingsDialog() = 0"), std::string::npos);
}

TEST_F(EngineDriverTest, AFailedEngineDialogFailsTheMessage) {
    Connect("[Scanner]\nGeneration=dialogfails\n[Error]\nCode=2030\nAt=15\nVia=Result\n");
    // The engine's own code 2030 does not come out as such: the message answers with the driver's
    // error, from which KelErrorNumber takes -4710.
    EXPECT_EQ(KelErrorNumber(driver.HandleMessage(driver.GetHandleBlock(), KEL_DRV_SET_MORE, 0, 0)), -4710);
}

TEST_F(EngineDriverTest, CapabilitiesOfTheHnZ700) {
    Connect("[Scanner]\nGeneration=caps\n");
    // The constructor has already refreshed once, but without a connection. This second refresh is
    // the one that can ask the engine.
    driver.RefreshCapabilities();
    const SDKAttrListC list(driver.GetCapabilityTable(), KEL_MODEL_CAP_GROUP);
    EXPECT_EQ(list.GetLong(KEL_CAP_DEVICE_FLAGS, 0), 0x4BD);
    EXPECT_STREQ(list.GetString(KEL_CAP_MAX_LENGTH, ""), "240.00");
    EXPECT_EQ(driver.EngineScanValues().rFlatbedLength.Numerator(), 12);
    EXPECT_EQ(driver.EngineScanValues().rFlatbedWidth.Numerator(), 9);
    // Checked first, because the two heights below mean something only when this flag is set.
    ASSERT_TRUE(driver.EngineScanValues().bScanHeights);
    EXPECT_EQ(driver.EngineScanValues().rScanHeight.Quotient(), 14)
        << "the feeder's height once the unit is back";
    EXPECT_EQ(driver.EngineScanValues().rLongScanHeight.Quotient(), 215) << "the long document, limited";
    std::vector<SDKRatC> resolutions;
    SDKRatC rCurrent;
    ASSERT_TRUE(driver.GetEngineResolutions(resolutions, rCurrent));
    EXPECT_EQ(resolutions.size(), 9u);
    EXPECT_EQ(rCurrent.Quotient(), 300);
    driver.ApplyEngineDeviceFlags();
    EXPECT_EQ(driver.DeviceFeatures().dwFlags, 0x0Bu);
    // The controller's unit went to the flatbed for its limits and came back.
    KelTagLong scanType(keltag::ScanType, 0);
    std::int32_t lErr = 0;
    driver.SelectedInterface()->GetTag(&scanType, lErr);
    EXPECT_EQ(scanType.GetValue(), kelscantype::Feeder);
    EXPECT_NE(engine.Journal().find("SetValue(kDrvFunctionalUnitType, 1) = 0"), std::string::npos);

    // Fixed arrays keep what fits.
    std::int32_t alValues[3];
    int iCount = 0;
    ChoicePtr choice = driver.GetEngineChoiceLong(alValues, 3, iCount, &driver.m_ScanType);
    // Must hold before the three elements are read.
    ASSERT_EQ(iCount, 3);
    EXPECT_EQ(choice->GetCount(), 3);
    EXPECT_EQ(std::vector<std::int32_t>(alValues, alValues + 3), (std::vector<std::int32_t>{0, 2, 3}));
    SDKRatC aRes[49];
    // Reset, so the count checked below comes from the second call.
    iCount = 0;
    choice = driver.GetEngineChoiceRatRange(aRes, 49, iCount, &driver.m_XResolution, true, SDKRatC(100, 1),
                                            SDKRatC(250, 1));
    // Of the nine resolutions four lie from 100 to 250, the highest of them 240. The current 300
    // is above the range and becomes 250 as the default, so the default need not be one of the
    // values listed.
    ASSERT_EQ(iCount, 4);
    EXPECT_EQ(aRes[0].Quotient(), 100);
    EXPECT_EQ(aRes[3].Quotient(), 240);
    EXPECT_EQ(choice->GetRationalDefault(0).Quotient(), 250) << "the default is lowered to the bound";
}

} // namespace
