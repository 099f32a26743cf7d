// A scan of the model's driver with image filtering on: every page goes through the page-filtering loop and
// the imaging engine stand-in, on the driver's own filter thread or as the main filter stage behind the
// model's stages, and reaches the host through the state machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "device/log_capture.h"
#include "model/scan_device.h"

namespace scantest {
namespace {

// The engine library's lookups of this model, and a filter text long enough to switch filtering on.
constexpr const char* kParameters = "<filters><filter name=\"despeckle\" level=\"2\"/></filters>...";
static_assert(std::char_traits<char>::length(kParameters) > 55);

class FilterScanDriver : public ScanDriver {
public:
    bool bModelStages = false;
    void LoadFilters() override {
        if (bModelStages) sdkspewC::LoadFilters();
    }
    // Adds a value the model's table does not have, before its end.
    void AddCapability(std::int32_t lKey, std::intptr_t lValue) {
        m_CapabilityTable.insert(m_CapabilityTable.end() - 1, SDKAttrPairC{lKey, lValue});
    }
};

struct Sequence {
    std::vector<std::string> events;
    std::vector<std::uint8_t> bytes;
};

class FilterScanTest : public ScanSettingsTest, public ::testing::WithParamInterface<bool> {
protected:
    FilterScanDriver* Driver() { return static_cast<FilterScanDriver*>(driver.get()); }

    void SetUp() override {
        ScanSettingsTest::SetUp();
        // The settings copies of this test keep the log the test reads.
        files.user.Write(L"Scanner", L"SDKDebug", L"-2");
        files.user.Write(L"Scanner", L"SDKDebugFilename", logcapture::LogFile().c_str());
        files.user.Write(L"Scanner", L"SDKDebugAppend", L"1");
        driver = std::make_unique<FilterScanDriver>();
        Driver()->bModelStages = GetParam();
        Driver()->SetCapability(13100, 3);
        // Without it its default 1 keeps the page store unloaded.
        Driver()->AddCapability(12050, 0);
        Driver()->Start();
        Driver()->LoadFilterModule();
        Driver()->ReadyForFeederScans();
        Driver()->m_FilterParameters.SetAscii(kParameters);
        Driver()->m_FilterEnabled.SetLong(0, 1);
        ASSERT_EQ(Driver()->m_FilterEnabled.GetLong(0), 1);
        ASSERT_STREQ(Driver()->GetFilterString(), "KELIP");
    }
    void TearDown() override { Driver()->ExpectIdleAfterDrain(); }

    // One page through the host's calls in small data calls, so that tags after the data are seen after it.
    int ReadPage(Sequence& page) {
        if (int c = Code([&] { Driver()->StartPage(1); })) return c;
        Driver()->SetChain({&Record, 0, reinterpret_cast<KelWord>(&page), 0});
        std::vector<std::uint8_t> buffer(1024);
        for (;;) {
            KelResult r = 0;
            int c = Code([&] { r = Driver()->PutData(reinterpret_cast<KelWord>(buffer.data()), 1024, 0); });
            if (c == KEL_ERR_ENDZONE) break;
            if (c) return c;
            if (r > 0 && (page.events.empty() || page.events.back() != "data")) page.events.push_back("data");
            page.bytes.insert(page.bytes.end(), buffer.begin(), buffer.begin() + r);
        }
        Driver()->SetChain({});
        return 0;
    }
    static KelResult KEL_CALLBACK Record(KelWord hHandle, std::uint32_t dwMessage, KelWord lParam1, KelWord) {
        auto* page = reinterpret_cast<Sequence*>(hHandle);
        if (dwMessage == KEL_TAG_SET_LONG || dwMessage == KEL_TAG_SET_RATIONAL)
            page->events.push_back(std::to_string(static_cast<std::uint16_t>(lParam1)));
        return 0;
    }
    static std::size_t Index(const Sequence& page, const std::string& event) {
        return static_cast<std::size_t>(std::find(page.events.begin(), page.events.end(), event) -
                                        page.events.begin());
    }
};

TEST_P(FilterScanTest, TwoSheetsPassTheEngineAndReachTheHost) {
    const std::size_t mark = logcapture::Mark();
    for (int iSheet = 0; iSheet < 2; ++iSheet) {
        SCOPED_TRACE(iSheet);
        Sequence page;
        ASSERT_EQ(ReadPage(page), 0);
        // The fix-ups' bytes (a 1-bit page reaches the host inverted), XOR the engine process's one entry.
        ASSERT_EQ(page.bytes.size(), Driver()->SideBytes());
        for (std::uint32_t i = 0; i < page.bytes.size(); ++i)
            if (page.bytes[i] != (PatternByte(iSheet, 0, i) ^ 0xFF ^ 1)) {
                ADD_FAILURE() << "byte " << i;
                break;
            }
        // The window and side tags waited for the page's end.
        const std::size_t uData = Index(page, "data");
        ASSERT_LT(uData, page.events.size()) << ::testing::PrintToString(page.events);
        EXPECT_GT(Index(page, "1690"), uData) << ::testing::PrintToString(page.events);
        EXPECT_GT(Index(page, "1791"), uData) << ::testing::PrintToString(page.events);
        EXPECT_LT(Index(page, "1791"), page.events.size()) << ::testing::PrintToString(page.events);
        EXPECT_LT(Index(page, "256"), uData);
    }
    Sequence none;
    EXPECT_EQ(ReadPage(none), KEL_ERR_NOPAGE);
    EXPECT_EQ(Code([&] { Driver()->EStack(nullptr, KEL_DRV_ESTACK, 0, 0); }), 0);
    const std::vector<std::string> lines = logcapture::Since(mark);
    auto at = [&lines](const char* psz) {
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i].find(psz) != std::string::npos) return i;
        return lines.size();
    };
    const std::size_t uCalled = at("FilterPages called.");
    const std::size_t uReturning = at("Returning from FilterPages.");
    const std::size_t uDone = at("Scan Thread done waiting for IP thread to uninitilize COM");
    EXPECT_LT(uCalled, uReturning);
    EXPECT_LT(uReturning, uDone);
    EXPECT_LT(uDone, lines.size()) << ::testing::PrintToString(lines);
    EXPECT_EQ(logcapture::LoggedSince(mark, "StartPage got filter [KELIP]; starting filter thread"),
              !GetParam());
}

INSTANTIATE_TEST_SUITE_P(Paths, FilterScanTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("MainFilterStage")
                                               : std::string("OwnFilterThread");
                         });

} // namespace
} // namespace scantest
