// The binary image filters on real threads with the imaging engine, page store and toolkit stand-ins: a
// page through a group (decompress, one bit, engine stage), what each stage tells its component, the codes
// read from a run's results, and how an engine failure lets the page pass.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "device/log_capture.h"
#include "imaging/binfilters.h"
#include "imaging/imaging_fixture.h"

namespace {

using imagingtest::ScopedJournal;
using imagingtest::ScopedSwitch;
using imagingtest::TakeAll;

// The filters take this driver by address, so it has to outlive them: it is a fixture member,
// while each filter is a local of its test and goes first.
class StageDriver : public KelFilterDriverI {
public:
    SDKScanQueueC& FilterScanQueue() override { return scan; }
    CLockManager& FilterLockManager() override { return lock; }
    void RunFilterThread(void*) override {}

    SDKScanQueueC scan;
    CLockManager lock;
};

// One line of ten pixels, each obviously dark or light, or just either side of the threshold:
// black, white, grey 127, grey 128, red, green, blue, white, black, black. Bits 1010101011, padded.
const std::uint8_t kColourLine[30] = {0, 0,   0, 255, 255, 255, 127, 127, 127, 128, 128, 128, 255, 0, 0,
                                      0, 255, 0, 0,   0,   255, 255, 255, 255, 0,   0,   0,   0,   0, 0};
// A set bit is a dark pixel. The first eight pixels give 10101010, which is 0xAA; the last two,
// both black, fill the top of the second byte, 11000000 or 0xC0, and the other six bits are
// padding.
const std::uint8_t kOneBitLine[2] = {0xAA, 0xC0};

// A page of three lines, uncompressed, at 300 dpi.
std::vector<SDKMsgC*> Page(std::int32_t lSamples, std::int32_t lBits, std::int32_t lPhotometric,
                           const std::uint8_t* pLine, std::size_t cbLine) {
    // The numbers are TIFF tags: 277 samples per pixel, 258 bits per sample, 259 compression, 262
    // photometric, 284 planar layout, 256 width and 257 length. The tags go ahead of the data
    // because a filter must know the layout before it can read the bytes.
    std::vector<SDKMsgC*> msgs = {new SDKMsgWindowStartC(1),
                                  new SDKMsgTagLongC(277, lSamples),
                                  new SDKMsgTagLongC(258, lBits),
                                  new SDKMsgTagLongC(259, 1),
                                  new SDKMsgTagLongC(262, lPhotometric),
                                  new SDKMsgTagLongC(284, 1),
                                  new SDKMsgTagLongC(256, 10),
                                  new SDKMsgTagLongC(257, 3),
                                  new SDKMsgTagRatC(282, 300, 1),
                                  new SDKMsgTagRatC(283, 300, 1)};
    auto* pData = new SDKMsgData4096C;
    // The lines are packed with nothing between them: 3 x 30 = 90 bytes for the colour page and 3
    // x 2 = 6 for the one bit page, so one data message holds either.
    for (int y = 0; y < 3; ++y)
        std::copy(pLine, pLine + cbLine, pData->GetBuffer() + y * cbLine);
    pData->SetByteCount(static_cast<std::int32_t>(3 * cbLine));
    msgs.push_back(pData);
    msgs.push_back(new SDKMsgWindowDoneC);
    msgs.push_back(new SDKMsgScanDoneC);
    return msgs;
}

// The expected output for a page of three equal lines. An XOR of 0 stands for bytes that passed
// unchanged; 0x01 stands for a run with one component, which turns 0xAA into 0xAB and 0xC0 into
// 0xC1.
std::vector<std::uint8_t> Repeat(const std::uint8_t* pLine, std::size_t cb, std::uint8_t ucXor) {
    std::vector<std::uint8_t> out;
    for (int y = 0; y < 3; ++y)
        for (std::size_t i = 0; i < cb; ++i)
            out.push_back(static_cast<std::uint8_t>(pLine[i] ^ ucXor));
    return out;
}

// A missing string gives v.size(), so a caller has to compare the result with the size before it
// indexes with it.
std::size_t IndexOf(const std::vector<std::string>& v, const std::string& s) {
    return static_cast<std::size_t>(std::find(v.begin(), v.end(), s) - v.begin());
}

class BinaryFilterTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no filter meets the engine
    // without COM.
    void SetUp() override { ASSERT_TRUE(com.Ok()); }

    // Runs the filter on its threads over the page; the messages out, described, and the bytes.
    std::vector<std::string> Run(CFilter& filter, std::vector<SDKMsgC*> msgs) {
        // Both queues live only for this call although the filter has been given their addresses,
        // so a filter must not be started again after Run without new queues.
        SDKQueueC in, out;
        filter.SetInputQueue(&in);
        filter.SetOutputQueue(&out);
        // The whole page, with the scan-done message at its end, is queued before the thread
        // starts, so the input cannot run dry halfway through.
        for (SDKMsgC* p : msgs)
            in.PutBuffer(p);
        filter.StartThread();
        // The wait comes before the queue is emptied; without it TakeAll could see only part of
        // the output.
        filter.WaitThread();
        bytes.clear();
        return TakeAll(out, &bytes);
    }
    std::vector<std::string> RunColourPage(CFilter& filter) {
        return Run(filter, Page(3, 8, 2, kColourLine, sizeof kColourLine));
    }

    // Declared first and so destroyed last: COM stays initialised until the other members are
    // gone.
    KelComApartment com;
    StageDriver driver;
    ScopedJournal journal;
    std::vector<std::uint8_t> bytes;
};

TEST_F(BinaryFilterTest, AColourPageIsTakenToOneBitAndDilated) {
    CBinaryDilationFilterGroup group(&driver);
    // The three flags 1, 1, 0 become the direction mask 1 + 2 = 3 that operation 20 receives
    // below; a third flag of 1 would add 4. The last argument is the pass count sent by operation
    // 22.
    ASSERT_TRUE(group.SetDirections(1, 1, 0, 1));
    const std::vector<std::string> out = RunColourPage(group);
    // A journal line names the component, the operation's position in its interface, the arguments
    // and the result. Operation 0 stands for creating the component.
    EXPECT_TRUE(journal.Has("dilation op 0 () = 0"));
    EXPECT_TRUE(journal.Has("dilation op 20 (3) = 0"));
    EXPECT_TRUE(journal.Has("dilation op 22 (1) = 0"));
    EXPECT_TRUE(journal.Has("process op 11 (dilation, 1) = 0"));
    // The engine's run changes every byte by its one component.
    EXPECT_EQ(bytes, Repeat(kOneBitLine, sizeof kOneBitLine, 0x01));
    // The tags must describe the converted page: one sample of one bit, with photometric 0 because
    // a clear bit is now white. Width and length stay as they came.
    for (const char* psz :
         {"long 277=1", "long 258=1", "long 262=0", "long 259=1", "long 256=10", "long 257=3"})
        EXPECT_NE(IndexOf(out, psz), out.size()) << psz;
    EXPECT_EQ(out.front(), "start 1");
    EXPECT_EQ(out.back(), "scandone");
    EXPECT_EQ(out[out.size() - 2], "done");
}

TEST_F(BinaryFilterTest, AStageThatNeedsOneBitMakesNoComponentForAnotherPage) {
    // The stage is used without its group, so nothing converts the colour page to one bit before
    // it arrives.
    CBinaryDilationCustomFilter stage(&driver);
    Run(stage, Page(3, 8, 2, kColourLine, sizeof kColourLine));
    EXPECT_FALSE(journal.Has("dilation op 0"));
    // The engine ran an empty process: the bytes are as they came.
    EXPECT_EQ(bytes, Repeat(kColourLine, sizeof kColourLine, 0));
}

TEST_F(BinaryFilterTest, NoiseRemovalDefaultsSendTheirMeasurementsAsTexts) {
    CBinaryNoiseRemovalFilterGroup group(&driver);
    Run(group, Page(1, 1, 0, kOneBitLine, sizeof kOneBitLine));
    // The prefix "noise op 2" picks operations 20 to 26 and leaves out operation 0, the creation
    // of the component.
    const std::vector<std::string> told = journal.Starting("noise op 2");
    EXPECT_EQ(told, (std::vector<std::string>{"noise op 20 (1/100in) = 0", "noise op 22 (1/100in) = 0",
                                              "noise op 24 (1/400in) = 0", "noise op 26 (100) = 0"}));
}

TEST_F(BinaryFilterTest, LineRemovalSendsItsModesFlagsAndMeasurements) {
    CBinaryLineRemovalCustomFilter stage(&driver);
    Run(stage, Page(1, 1, 0, kOneBitLine, sizeof kOneBitLine));
    std::vector<std::string> told;
    // The prefix also matches the component's creation, so operation 0 is dropped. The space after
    // the 0 makes the match exact.
    for (const std::string& line : journal.Starting("line op "))
        if (line.rfind("line op 0 ", 0) != 0) told.push_back(line);
    // The comparison covers the order too. Operation 20 is called once for each mode, here 2 and
    // 4, and then each direction sends its enable flag with its straight flag and its length with
    // its gap, which is why 26 comes before 24 and 34 before 32.
    EXPECT_EQ(told,
              (std::vector<std::string>{"line op 20 (2) = 0", "line op 20 (4) = 0", "line op 22 (1) = 0",
                                        "line op 26 (1) = 0", "line op 24 (1) = 0", "line op 28 (1) = 0",
                                        "line op 30 (1/2in) = 0", "line op 34 (1/100in) = 0",
                                        "line op 32 (1/2in) = 0", "line op 36 (1/100in) = 0"}));
}

TEST_F(BinaryFilterTest, LineSettingsAreRefusedAsAWhole) {
    struct Case {
        const char* pszWhat;
        std::int32_t lLengthNum, lLengthDen, lGapNum, lGapDen;
        std::int16_t nCurvature;
        bool bKept;
    };
    // The curvature must be below 100 and the length above zero, while the gap may be zero but not
    // negative. A negative denominator makes the ratio negative just as a negative numerator does.
    const Case cases[] = {
        {"curvature 99", 1, 2, 1, 100, 99, true}, {"curvature 100", 1, 2, 1, 100, 100, false},
        {"zero length", 0, 2, 1, 100, 10, false}, {"negative length", 1, -2, 1, 100, 10, false},
        {"zero gap", 1, 2, 0, 100, 10, true},     {"negative gap", 1, 2, -1, 100, 10, false},
    };
    for (const Case& c : cases) {
        // A new stage for each case, so that a refused setting can be checked against the default
        // curvature of 33.
        CBinaryLineRemovalCustomFilter stage(&driver);
        EXPECT_EQ(
            stage.SetHorizontalLines(1, 1, c.lLengthNum, c.lLengthDen, c.lGapNum, c.lGapDen, c.nCurvature),
            c.bKept)
            << c.pszWhat;
        // The refused lengths and gaps come with a curvature of 10, which is valid by itself.
        // Reading 33 afterwards shows that nothing is stored until all the values have passed.
        EXPECT_EQ(stage.HorizontalCurvature(), c.bKept ? c.nCurvature : 33) << c.pszWhat;
        EXPECT_EQ(
            stage.SetVerticalLines(1, 1, c.lLengthNum, c.lLengthDen, c.lGapNum, c.lGapDen, c.nCurvature),
            c.bKept)
            << c.pszWhat;
        EXPECT_EQ(stage.VerticalCurvature(), c.bKept ? c.nCurvature : 33) << c.pszWhat;
    }
}

TEST(MeasureText, AnOverlongTextIsRefusedAndTheOldOneStays) {
    KelMeasureText text;
    EXPECT_TRUE(text.Set("2mm"));
    // The limit is 31 characters: 32 are refused and leave "2mm" in place, 31 are accepted below.
    EXPECT_FALSE(text.Set(std::string(32, '9').c_str()));
    EXPECT_STREQ(text.Get(), "2mm");
    EXPECT_TRUE(text.Set(std::string(31, '9').c_str()));
    EXPECT_EQ(std::string(text.Get()), std::string(31, '9'));
    // Null counts as success but changes nothing, so a caller can pass on a text that was not
    // given.
    EXPECT_TRUE(text.Set(nullptr));
    EXPECT_EQ(std::string(text.Get()), std::string(31, '9'));
    KelMeasureText empty;
    // Fill builds a text in inches from the ratio only while there is none, so a text that was set
    // before takes precedence over the ratio.
    EXPECT_STREQ(empty.Fill(1, 100), "1/100in");
    // Filled once, it stays.
    EXPECT_STREQ(empty.Fill(3, 4), "1/100in");
}

TEST_F(BinaryFilterTest, APatchCodeComesAheadOfThePageAndOnlyInCapitals) {
    {
        // The bar separates the results of the run. The name matches in either case, so both patch
        // codes count, and "Other" is passed over. Code 2 becomes 9 in tag 1730, and T becomes 11.
        ScopedSwitch results(journal::kResultsVariable, L"Patchcode=2|patchcode=T|Other=T");
        CBinaryPatchcodeDetectionFilterGroup group(&driver);
        const std::vector<std::string> out = Run(group, Page(1, 1, 0, kOneBitLine, sizeof kOneBitLine));
        const std::size_t at = IndexOf(out, "long 1730=9");
        // When the code is missing, at equals the size and this stops the test before the slice
        // and the read of out[at + 6].
        ASSERT_LT(at + 6, out.size());
        EXPECT_EQ(std::vector<std::string>(out.begin() + at, out.begin() + at + 6),
                  (std::vector<std::string>{"long 1730=9", "text 1735=PATCH2", "bardata", "long 1730=11",
                                            "text 1735=PATCHT", "bardata"}));
        // The converted page's tags follow.
        EXPECT_EQ(out[at + 6], "long 277=1");
    }
    // The braces above end the first switch before this one sets the same variable. Here the
    // values are a small t and an x, and neither may produce a message.
    ScopedSwitch results(journal::kResultsVariable, L"Patchcode=t|Patchcode=x");
    CBinaryPatchcodeDetectionFilterGroup group(&driver);
    const std::vector<std::string> out = Run(group, Page(1, 1, 0, kOneBitLine, sizeof kOneBitLine));
    for (const std::string& s : out) {
        EXPECT_EQ(s.find("1730"), std::string::npos) << s;
        EXPECT_NE(s, "bardata");
    }
}

TEST_F(BinaryFilterTest, ABarCodeOfNoKnownTypeStillSendsItsTextNumbersAndReady) {
    // Each result holds the type bits, the text and four numbers. Unlike the patch code's name,
    // this one must match in case, so the "barcode" entry is dropped whole.
    ScopedSwitch results(journal::kResultsVariable,
                         L"Barcode=#0x40000000,HELLO,1,2,3,4|barcode=#0x20,NO,5,6,7,8");
    CBinaryBarcodeDetectionV2FilterGroup group(&driver);
    const std::vector<std::string> out = Run(group, Page(1, 1, 0, kOneBitLine, sizeof kOneBitLine));
    const std::size_t at = IndexOf(out, "text 1735=HELLO");
    ASSERT_LT(at + 5, out.size());
    EXPECT_EQ(std::vector<std::string>(out.begin() + at, out.begin() + at + 6),
              (std::vector<std::string>{"text 1735=HELLO", "long 1731=1", "long 1732=2", "long 1733=3",
                                        "long 1734=4", "bardata"}));
    for (const std::string& s : out) {
        // Tag 1730 carries the type; when the type is not known the tag is left out rather than
        // sent with a substitute value.
        EXPECT_EQ(s.find("1730"), std::string::npos) << s;
        EXPECT_EQ(s.find("NO"), std::string::npos) << s;
    }
}

TEST_F(BinaryFilterTest, AnEngineFailureLetsThePagePassAndIsLogged) {
    struct Case {
        const wchar_t* pszFail;
        const char* pszWhat;
    };
    // The cases break the stage at four points: creating the process, setting a parameter, running
    // the process and creating the component.
    for (const Case& c : {Case{L"process:0=0x80040154", "no process class"},
                          Case{L"dilation:20=0x80004005", "a refused parameter"},
                          Case{L"process:18=0x80004005", "a failing run"},
                          Case{L"dilation:0=0x80040154", "no component class"}}) {
        ScopedSwitch fail(journal::kFailVariable, c.pszFail);
        const std::size_t mark = logcapture::Mark();
        CBinaryDilationFilterGroup group(&driver);
        const std::vector<std::string> out = RunColourPage(group);
        // The bytes are one bit but without the engine's change: the group's conversion was done
        // before the stage failed, and its result is what passes on.
        EXPECT_EQ(bytes, Repeat(kOneBitLine, sizeof kOneBitLine, 0)) << c.pszWhat;
        EXPECT_TRUE(logcapture::LoggedSince(mark, "CGenericIPFilter::ProcessPage")) << c.pszWhat;
        EXPECT_EQ(out.back(), "scandone") << c.pszWhat;
    }
}

TEST_F(BinaryFilterTest, APageTheSinkCannotTakeIsGivenBack) {
    imagingtest::StoreView store;
    const std::int32_t lBefore = store.PageCount();
    {
        // Makes the module's operation 70 fail, so the page has already been prepared for the
        // engine when the sink turns out not to start.
        ScopedSwitch fail(journal::kFailVariable, L"YRKELMZENT:70=-4501");
        const std::size_t mark = logcapture::Mark();
        CBinaryDilationFilterGroup group(&driver);
        RunColourPage(group);
        EXPECT_EQ(bytes, Repeat(kOneBitLine, sizeof kOneBitLine, 0));
        EXPECT_TRUE(logcapture::LoggedSince(mark, "could not start yrkelmzent"));
    }
    // Compared after the braces have destroyed the group, so a page that it merely still held
    // would not be counted as left behind.
    EXPECT_EQ(store.PageCount(), lBefore);
}

} // namespace
