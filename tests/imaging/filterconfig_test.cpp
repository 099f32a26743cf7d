// The filter configuration file through the platform's reader on a driver double: the host's folder, the
// names and their codes, the parameter readers, and what each filter is told (read back from what its
// stage sends the imaging engine stand-in).
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "device/log_capture.h"
#include "imaging/binfilters.h"
#include "imaging/filterconfig.h"
#include "imaging/imaging_fixture.h"

namespace {

using imagingtest::ScopedJournal;

// The loader's driver: a host record whose callback answers tag 2324 with a folder, and the filters added.
class ConfigDriver : public KelPageFilterDriverI, public KelFilterDriverI {
public:
    // The record's handle is this object's own address, which lets the static callback find its
    // way back. A copy of the driver would still point to the original.
    ConfigDriver() : m_Record{&HostEntry, 0, reinterpret_cast<KelWord>(this), 0} {}

    KelFilterQueues FilterQueues(KelFilterThread) override { return {}; }
    HANDLE ScanInitEventHandle() override { return nullptr; }
    HANDLE ComReleasedEventHandle() override { return nullptr; }
    void SetFilterThreadRunning(bool) override {}
    CIPManager* GetIPManager() const override { return nullptr; }
    bool AnyImageProcessingEnabled() override { return false; }
    // Each tag reader returns the caller's own default, as if the host had set no tag.
    std::int32_t FilterTagLong(const char*, std::int32_t lAbsent) override { return lAbsent; }
    std::int32_t FilterTagLong(std::uint16_t, std::int32_t lAbsent) override { return lAbsent; }
    // A null default becomes an empty text, because a std::string must not be built from a null
    // pointer.
    std::string FilterTagText(const char*, const char* pszAbsent) override {
        return pszAbsent ? pszAbsent : "";
    }
    std::string FilterTagText(std::uint16_t, const char* pszAbsent) override {
        return pszAbsent ? pszAbsent : "";
    }
    SDKTagBaseC* BarcodeTypeTag() override { return nullptr; }
    void ScanAheadClearInternal(SDKQueueC&) override {}
    // The driver takes ownership of the raw pointer, and the vector keeps the filters in the order
    // they were added.
    void AddFilter(CFilter* pFilter) override { filters.emplace_back(pFilter); }
    // With the flag off there is no record, which stands for a driver without a host to ask.
    DriverChainEntry* GetHostRecord() override { return bHostRecord ? &m_Record : nullptr; }

    SDKScanQueueC& FilterScanQueue() override { return scan; }
    CLockManager& FilterLockManager() override { return lock; }
    void RunFilterThread(void*) override {}

    // Each call is kept with its packed first parameter and whether its buffer arrived as an empty
    // text, so a test can check the request as well as the answer.
    struct HostCall {
        std::uint32_t dwMessage;
        KelWord lParam1;
        bool bBufferEmpty;
    };
    std::vector<HostCall> hostCalls;
    std::string folder;
    bool bHostRecord = true;
    std::vector<std::unique_ptr<CFilter>> filters;
    SDKScanQueueC scan;
    CLockManager lock;

private:
    static KelResult KEL_CALLBACK HostEntry(KelWord hHandle, std::uint32_t dwMessage, KelWord lParam1,
                                            KelWord lParam2) {
        auto* self = reinterpret_cast<ConfigDriver*>(hHandle);
        auto* pszBuffer = reinterpret_cast<char*>(lParam2);
        // Recorded before the request is judged, so refused calls are counted too.
        self->hostCalls.push_back({dwMessage, lParam1, pszBuffer && pszBuffer[0] == '\0'});
        // The low 16 bits of the first parameter are the tag and the high 16 bits the size of the
        // buffer. Anything but a text request for the folder tag is refused.
        if (dwMessage != KEL_TAG_GET_ASCII || (lParam1 & 0xFFFF) != keltag::FilterFolder) return -4501;
        // lstrcpynA cuts the text to the size given, with the terminating zero included, so a long
        // folder cannot run past the caller's buffer.
        lstrcpynA(pszBuffer, self->folder.c_str(), static_cast<int>(lParam1 >> 16));
        return 0;
    }
    DriverChainEntry m_Record;
};

// A folder of its own for each test, deleted with the files in it.
class TempFolder {
public:
    TempFolder() {
        char szTemp[MAX_PATH];
        GetTempPathA(MAX_PATH, szTemp);
        // The process id keeps test programs running side by side apart, and the counter does the
        // same for the tests within one. GetTempPathA returns a path that already ends in a
        // backslash.
        m_Path = std::string(szTemp) + "kel_filters_" + std::to_string(GetCurrentProcessId()) + "_" +
                 std::to_string(s_next++);
        CreateDirectoryA(m_Path.c_str(), nullptr);
    }
    ~TempFolder() {
        // The files go first, because RemoveDirectoryA removes only an empty folder. Files not
        // made through Write are not on the list and would keep the folder in place.
        for (const std::string& f : m_Files)
            DeleteFileA(f.c_str());
        RemoveDirectoryA(m_Path.c_str());
    }
    const std::string& Path() const { return m_Path; }
    void Write(const std::string& name, const std::string& text) {
        const std::string file = m_Path + "\\" + name;
        // The stream is a temporary and closes at the end of the statement, so the file is
        // complete before the loader opens it.
        std::ofstream(file, std::ios::binary) << text;
        m_Files.push_back(file);
    }

private:
    static inline int s_next = 0;
    std::string m_Path;
    std::vector<std::string> m_Files;
};

std::string Filters(const std::string& body) {
    return "<?xml version=\"1.0\"?>\n<yrfilters>\n" + body + "</yrfilters>\n";
}

class FilterConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(com.Ok());
        driver.folder = folder.Path();
    }
    // Loads the folder's file with the body given.
    void Load(const std::string& body) {
        folder.Write(yrfilters::kFileName, Filters(body));
        // The same object is passed twice because it plays both the page filter driver and the
        // driver given to the filters.
        imaging::LoadFilterFile(driver, driver);
    }
    // Null means either that there is no filter at the index or that it has another type, so
    // callers must check the result before they use it.
    template <class T> T* Added(std::size_t i) {
        return i < driver.filters.size() ? dynamic_cast<T*>(driver.filters[i].get()) : nullptr;
    }
    // What a stage tells a component of the engine stand-in, as the journal's lines for it.
    template <class I>
    std::vector<std::string> Told(CGenericIPFilter& stage, const CLSID& clsid, const char* pszName) {
        // A journal of its own limits the lines to this component, and SetParameters is called
        // directly, so neither a thread nor a page is needed.
        ScopedJournal journal;
        KelComPtr<I> component = KelComCreate<I>(clsid);
        EXPECT_TRUE(component);
        EXPECT_EQ(stage.SetParameters(component.Get()), 0);
        std::vector<std::string> lines;
        // Creating the component above leaves a line for operation 0, which is not something the
        // stage told it, so that line is dropped.
        for (const std::string& line : journal.Starting(std::string(pszName) + " op "))
            if (line.rfind(std::string(pszName) + " op 0 ", 0) != 0) lines.push_back(line);
        return lines;
    }

    // Declared first so that COM outlives the filters, which the driver destroys.
    KelComApartment com;
    TempFolder folder;
    ConfigDriver driver;
};

TEST_F(FilterConfigTest, TheHostIsAskedForTheFolderOnce) {
    Load("");
    ASSERT_EQ(driver.hostCalls.size(), 1u);
    EXPECT_EQ(driver.hostCalls[0].dwMessage, 786u);
    // The high half, 0x0104, is a buffer size of 260; the low half, 0x0914, is tag 2324. In
    // decimal that is 260 x 65536 + 2324 = 17041684, as the next line states.
    EXPECT_EQ(driver.hostCalls[0].lParam1, KelWord{0x01040914});
    EXPECT_EQ(driver.hostCalls[0].lParam1, KelWord{17041684});
    // The buffer is emptied before the call, so a host that leaves it alone is the same as one
    // with no folder.
    EXPECT_TRUE(driver.hostCalls[0].bBufferEmpty);
    EXPECT_TRUE(driver.filters.empty());
}

TEST_F(FilterConfigTest, SmoothingWithoutParamsTakesItsDefaultsAndNamesMatchExactly) {
    Load("<yrfilter type=\"Smoothing\" displayname=\"s\"/>\n<yrfilter type=\"smoothing\"/>\n"
         "<yrfilter type=\"Nothing\"/>\n");
    // Only the exact "Smoothing" adds a filter. The small-letter name and the unknown one are
    // passed over without ending the load.
    ASSERT_EQ(driver.filters.size(), 1u);
    auto* pGroup = Added<CBinarySmoothingFilterGroup>(0);
    ASSERT_NE(pGroup, nullptr);
    // The three stages are decompression, conversion to one bit and the engine stage whose
    // parameters are read next.
    EXPECT_EQ(pGroup->Count(), 3);
    EXPECT_EQ(Told<ipengine::IKelSmoothing>(*pGroup->GetStage(), ipengine::CLSID_Smoothing, "smoothing"),
              std::vector<std::string>{"smoothing op 20 (7) = 0"});
}

TEST_F(FilterConfigTest, EachTypeAddsItsFilterInFileOrder) {
    Load("<yrfilter type=\"Invert Image\"/><yrfilter type=\"Border Removal\"/><yrfilter type=\"Skeleton\"/>"
         "<yrfilter type=\"Line Removal\"/><yrfilter type=\"Hole Removal\"/><yrfilter type=\"Halftone "
         "Removal\"/>"
         "<yrfilter type=\"Patchcode Detection\"/><yrfilter type=\"Erosion\"/><yrfilter type=\"Noise "
         "Removal\"/>"
         "<yrfilter type=\"Barcode Detection\"/><yrfilter type=\"Dilation\"/>");
    ASSERT_EQ(driver.filters.size(), 11u);
    EXPECT_NE(Added<CInvertFilter>(0), nullptr);
    EXPECT_NE(Added<CBinaryBorderRemovalFilterGroup>(1), nullptr);
    EXPECT_NE(Added<CBinarySkeletonFilterGroup>(2), nullptr);
    // Line removal is added as a bare stage, not as a group, so no conversion to one bit comes
    // with it.
    EXPECT_NE(Added<CBinaryLineRemovalCustomFilter>(3), nullptr);
    EXPECT_NE(Added<CBinaryHoleRemovalFilterGroup>(4), nullptr);
    EXPECT_NE(Added<CBinaryHalftoneRemovalFilterGroup>(5), nullptr);
    EXPECT_NE(Added<CBinaryPatchcodeDetectionFilterGroup>(6), nullptr);
    EXPECT_NE(Added<CBinaryErosionFilterGroup>(7), nullptr);
    EXPECT_NE(Added<CBinaryNoiseRemovalFilterGroup>(8), nullptr);
    EXPECT_NE(Added<CBinaryBarcodeDetectionV2FilterGroup>(9), nullptr);
    EXPECT_NE(Added<CBinaryDilationFilterGroup>(10), nullptr);
}

TEST_F(FilterConfigTest, BarcodeTypesMakeTheMaskAndDirectionsDefaultToBoth) {
    Load("<yrfilter type=\"Barcode Detection\"><param name=\"BarcodeCode128\" value=\"1\"/>"
         "<param name=\"BarcodeEAN13\" value=\"1\"/><param name=\"BarcodeUPCA\" value=\"0\"/>"
         "<param name=\"BarcodeAll\" value=\"1\"/></yrfilter>");
    auto* pGroup = Added<CBinaryBarcodeDetectionV2FilterGroup>(0);
    ASSERT_NE(pGroup, nullptr);
    // 260 is 256 + 4, so the mask holds just two types although BarcodeAll is 1 as well;
    // BarcodeUPCA, being 0, adds none. No direction is named, so both are sent, as 3.
    EXPECT_EQ(Told<ipengine::IKelBarcodeV2>(*pGroup->GetStage(), ipengine::CLSID_BarcodeV2, "barcode2"),
              (std::vector<std::string>{"barcode2 op 22 (3) = 0", "barcode2 op 20 (260) = 0",
                                        "barcode2 op 24 (1) = 0", "barcode2 op 26 (0) = 0",
                                        "barcode2 op 31 (1) = 0"}));
}

TEST_F(FilterConfigTest, ALaterParamWinsAndOneWithoutValueTakesThePreviousValue) {
    Load("<yrfilter type=\"Dilation\"><param name=\"DilationPassCount\" value=\"2\"/>"
         "<param name=\"DilationPassCount\" value=\"5\"/><param name=\"DilationHorizontal\" value=\"0\"/>"
         "<param name=\"DilationVertical\"/><param name=\"DilationDiagonal\" "
         "value=\"1\">text</param></yrfilter>");
    auto* pGroup = Added<CBinaryDilationFilterGroup>(0);
    ASSERT_NE(pGroup, nullptr);
    // The later pass count, 5, replaces the 2. DilationVertical has no value and takes the 0 of
    // DilationHorizontal before it, so only the diagonal bit, 4, is left in the mask. The text
    // inside the last element has no effect.
    EXPECT_EQ(Told<ipengine::IKelDilation>(*pGroup->GetStage(), ipengine::CLSID_Dilation, "dilation"),
              (std::vector<std::string>{"dilation op 20 (4) = 0", "dilation op 22 (5) = 0"}));
}

TEST_F(FilterConfigTest, NoiseRemovalTakesItsRatiosAndItsRawTexts) {
    Load("<yrfilter type=\"Noise Removal\"><param name=\"NoiseMaxWidth\" value=\"1/3\"/>"
         "<param name=\"NoiseMaxAreaPercent\" value=\"40\"/></yrfilter>");
    auto* pGroup = Added<CBinaryNoiseRemovalFilterGroup>(0);
    ASSERT_NE(pGroup, nullptr);
    // The width reaches the engine as "1/3", just as written and with no unit added. The two
    // measurements that the file does not name keep their defaults in inches.
    EXPECT_EQ(Told<ipengine::IKelNoiseRemoval>(*pGroup->GetStage(), ipengine::CLSID_NoiseRemoval, "noise"),
              (std::vector<std::string>{"noise op 20 (1/3) = 0", "noise op 22 (1/100in) = 0",
                                        "noise op 24 (1/400in) = 0", "noise op 26 (40) = 0"}));
}

TEST_F(FilterConfigTest, LineRemovalFromTheFileHasNoModesUnlessNamed) {
    Load("<yrfilter type=\"Line Removal\"><param name=\"LineVEnable\" value=\"0\"/>"
         "<param name=\"LineHMinLength\" value=\"0.75\"/></yrfilter>"
         "<yrfilter type=\"Line Removal\"><param name=\"LineModeRemove\" value=\"1\"/>"
         "<param name=\"LineModeRemoveForm\" value=\"2\"/><param name=\"LineHCurvature\" "
         "value=\"100\"/></yrfilter>");
    // A stage built directly in code starts with modes 2 and 4, but one loaded from the file has
    // only those it names, so the first filter sends no operation 20 at all.
    ASSERT_EQ(driver.filters.size(), 2u);
    auto* pPlain = Added<CBinaryLineRemovalCustomFilter>(0);
    ASSERT_NE(pPlain, nullptr);
    // The length text stays empty, so it is filled from the normalised ratio.
    EXPECT_EQ(
        Told<ipengine::IKelLineRemoval>(*pPlain, ipengine::CLSID_LineRemoval, "line"),
        (std::vector<std::string>{"line op 22 (1) = 0", "line op 26 (1) = 0", "line op 24 (0) = 0",
                                  "line op 28 (1) = 0", "line op 30 (3/4in) = 0", "line op 34 (1/100in) = 0",
                                  "line op 32 (1/2in) = 0", "line op 36 (1/100in) = 0"}));
    auto* pModes = Added<CBinaryLineRemovalCustomFilter>(1);
    ASSERT_NE(pModes, nullptr);
    const std::vector<std::string> told =
        Told<ipengine::IKelLineRemoval>(*pModes, ipengine::CLSID_LineRemoval, "line");
    // The mode sent depends on the parameter's name, not its value: LineModeRemoveForm has the
    // value 2 and sends mode 8. The size check guards the two reads by index.
    ASSERT_GE(told.size(), 2u);
    EXPECT_EQ(told[0], "line op 20 (1) = 0");
    EXPECT_EQ(told[1], "line op 20 (8) = 0");
    // A curvature of 100 refuses the horizontal set, which keeps its defaults.
    EXPECT_EQ(pModes->HorizontalCurvature(), 33);
}

TEST(FilterParameters, RationalsAndIntegersAreReadAsDigits) {
    struct Case {
        const char* pszText;
        std::int32_t lNumerator, lDenominator;
    };
    // A decimal becomes a reduced fraction: 0.25 is 25/100, then 1/4, and 0.29 must give exactly
    // 29/100, which rounding in floating point could miss. 0.00001 is too fine and becomes zero,
    // and a zero denominator is replaced by 1. Numbers that do not fit fall back to the default,
    // and so does 300000.5, although its whole part alone would fit in 32 bits.
    const Case rationals[] = {
        {"1/3", 1, 3},           {"0.25", 1, 4},     {"7", 7, 1},   {"0.00001", 0, 1}, {"0.29", 29, 100},
        {"2/4", 1, 2},           {"3/0", 3, 1},      {"1.5", 3, 2}, {"-0.5", -1, 2},   {"99999999999", 5, 9},
        {"1/99999999999", 5, 9}, {"300000.5", 5, 9},
    };
    for (const Case& c : rationals) {
        const yrfilters::ParameterMap params{{yrfilters::kNoiseMaxWidth, c.pszText}};
        // 5/9 is the result of none of the valid cases, so seeing it means that the default was
        // used.
        const SDKRatC r = yrfilters::ReadRational(yrfilters::kNoiseMaxWidth, params, 5, 9);
        EXPECT_EQ(r.Numerator(), c.lNumerator) << c.pszText;
        EXPECT_EQ(r.Denominator(), c.lDenominator) << c.pszText;
    }
    EXPECT_EQ(yrfilters::ReadRational(yrfilters::kNoiseMaxWidth, {}, 1, 400).Denominator(), 400);
    struct Int {
        const char* pszText;
        std::int32_t lValue;
    };
    // Both ends of the 32-bit range are accepted, and one step beyond either gives the default,
    // -7. Text without digits gives 0 and not the default, and reading stops at the first
    // character that is not a digit, so "4x" is 4. The lowest value is written as a subtraction
    // because 2147483648 does not fit in an int.
    for (const Int& c :
         {Int{"12", 12}, Int{"-3", -3}, Int{"2147483647", 2147483647}, Int{"2147483648", -7},
          Int{"-2147483648", -2147483647 - 1}, Int{"-2147483649", -7}, Int{"abc", 0}, Int{"4x", 4}}) {
        const yrfilters::ParameterMap params{{yrfilters::kDilationPassCount, c.pszText}};
        EXPECT_EQ(yrfilters::ReadInteger(yrfilters::kDilationPassCount, params, -7), c.lValue) << c.pszText;
    }
    EXPECT_EQ(yrfilters::ReadInteger(yrfilters::kDilationPassCount, {}, -7), -7);
}

TEST(FilterParameters, NamesHaveTheirCodes) {
    EXPECT_EQ(yrfilters::CodeOf("yrfilter"), 3u);
    EXPECT_EQ(yrfilters::CodeOf("LineHMaxGap"), 63u);
    EXPECT_EQ(yrfilters::CodeOf("LineHCurvature"), 64u);
    EXPECT_EQ(yrfilters::CodeOf("LineVMaxGap"), 68u);
    EXPECT_EQ(yrfilters::CodeOf("LineVCurvature"), 69u);
    EXPECT_EQ(yrfilters::CodeOf("NoiseMaxHeight"), 52u);
    EXPECT_EQ(yrfilters::CodeOf("Smoothing"), 23u);
    // A name that is not known gets 70, one past the 69 of LineVCurvature, instead of an error.
    EXPECT_EQ(yrfilters::CodeOf("smoothing"), 70u);
    ConfigDriver driver;
    YRFilterAddHandler handler(driver);
    // Code 70 is answered with 58, while 3 is a known name but not a filter type and gives -9.
    // Neither adds a filter.
    EXPECT_EQ(handler.AddFilter(driver, 70, {}), 58);
    EXPECT_EQ(handler.AddFilter(driver, 3, {}), -9);
    EXPECT_TRUE(driver.filters.empty());
}

TEST_F(FilterConfigTest, AFileThatCannotBeReadIsLoggedAndFiltersBeforeAnErrorStay) {
    {
        // No file has been written to the folder yet, so this load fails on opening it, and the
        // log line must carry the full path.
        const std::size_t mark = logcapture::Mark();
        imaging::LoadFilterFile(driver, driver);
        EXPECT_TRUE(logcapture::LoggedSince(mark, "Error processing " + folder.Path() + "\\yrfilters.xml: "));
        EXPECT_TRUE(driver.filters.empty());
    }
    folder.Write(yrfilters::kFileName,
                 "<yrfilters><yrfilter type=\"Skeleton\"/><yrfilter type=\"Erosion\"></yrfilters>");
    // A new mark, so the error logged by the first load cannot satisfy the check below.
    const std::size_t mark = logcapture::Mark();
    imaging::LoadFilterFile(driver, driver);
    EXPECT_TRUE(logcapture::LoggedSince(mark, "Error processing "));
    // Skeleton's element was complete before the parser met the error and its filter stays.
    // Erosion's was never closed, so it adds nothing: a filter is added when its element ends, not
    // when it begins.
    ASSERT_EQ(driver.filters.size(), 1u);
    EXPECT_NE(Added<CBinarySkeletonFilterGroup>(0), nullptr);
}

TEST_F(FilterConfigTest, WithoutAFolderNoFileIsRead) {
    // A file planted in the current folder, where a bare file name would be looked for.
    folder.Write(yrfilters::kFileName, Filters("<yrfilter type=\"Skeleton\"/>"));
    char szWas[MAX_PATH];
    // The current folder belongs to the whole process. It is put back after the loop for the sake
    // of later tests, and because Windows does not remove a folder that is still some process's
    // current one.
    GetCurrentDirectoryA(MAX_PATH, szWas);
    SetCurrentDirectoryA(folder.Path().c_str());
    // Two ways to have no folder: the host answers with an empty text, or there is no host record
    // to ask.
    for (const bool bRecord : {true, false}) {
        driver.bHostRecord = bRecord;
        driver.folder.clear();
        const std::size_t mark = logcapture::Mark();
        imaging::LoadFilterFile(driver, driver);
        EXPECT_TRUE(driver.filters.empty()) << bRecord;
        EXPECT_TRUE(logcapture::LoggedSince(mark, "no filters are loaded")) << bRecord;
    }
    SetCurrentDirectoryA(szWas);
    // A folder whose path with the name does not fit reads nothing either.
    driver.bHostRecord = true;
    // This makes a path of 251 characters, which still fits the 260 the host is offered, but
    // "\yrfilters.xml" adds 14 and brings it to 265. The test folder's own path must not be longer
    // than 250, or the subtraction would wrap around.
    driver.folder = folder.Path() + "\\" + std::string(250 - folder.Path().size(), 'd');
    imaging::LoadFilterFile(driver, driver);
    EXPECT_TRUE(driver.filters.empty());
}

} // namespace
