// The engine adapter and its settings mapping against the virtual scanner, found through the registry.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "engine/corvoengine.h"
#include "engine/vscan_engine.h"
#include "imaging/codec/jpegcodec.h"

namespace {

using enginetest::VirtualScanner;

// The model name the tests connect to. It is matched without regard to case: ConnectFailures also
// connects with a lower-case spelling.
constexpr const char* kScanner = "CORVO HN-Z700";

// A triangle wave with a period of 512: it climbs from 0 to 255 and falls back to 0. Both 255 and
// 256 give 255, 300 gives 511 - 300 = 211, and 511 gives 0. t must not be negative, since % would
// then give a negative result.
int Pattern(long long t) {
    const int m = static_cast<int>(t % 512);
    return m < 256 ? m : 511 - m;
}

// The sample expected at a position. One line down moves the wave by 2 and one sample within a
// pixel by 85, so mixed-up rows, columns or colour channels show. For x = 10, y = 20, s = 1, k = 0
// and c = 2 the sum is 10 + 40 + 37 + 0 + 170 = 257, which gives 254.
int Expected(int x, int y, int s, int k, int c) {
    return Pattern(x + 2LL * y + 37LL * s + 101LL * k + 85LL * c);
}

// One page side as ReadPage gathers it: the bytes of all reads in order and the deleted flag of
// the last read. A dropped side has the flag and no bytes; reading past the last image also gives
// no bytes.
struct Page {
    std::vector<std::uint8_t> bytes;
    bool bDeleted = false;
};

class AdapterTest : public ::testing::Test {
public:
    explicit AdapterTest(std::int32_t lKind = KEL_CONNECTION_USB) : adapter{lKind} {}
    // Live engine objects are counted before the test too, so that a leak from an earlier one is
    // not blamed on this one.
    void SetUp() override {
        ASSERT_TRUE(engine.Loaded());
        ASSERT_EQ(engine.LiveObjects(), 0);
    }
    // Runs after tests that have closed the adapter themselves and after tests that have not
    // opened it, so CloseEngine has to bear both. The count afterwards is the leak check for the
    // whole fixture.
    void TearDown() override {
        std::int32_t lErr = 0;
        adapter.CloseEngine(lErr);
        EXPECT_EQ(engine.LiveObjects(), 0) << "after the close";
    }

    void Configure(const std::string& scenario = "") {
        // Static, so the number goes on across tests and each call writes a Generation that no
        // earlier call of Configure used.
        static int iGeneration = 0;
        // The scenario follows while the [Scanner] section is still open, so it may start with
        // bare keys such as Finders=1 before naming a section of its own. The search test passes
        // SearchMs a second time this way and depends on its value replacing the 0.
        ASSERT_EQ(engine.Configure("[Scanner]\nGeneration=adapter" + std::to_string(++iGeneration) +
                                   "\nSearchMs=0\n" + scenario),
                  0);
    }

    // Returns 0 or the code of the step that failed. Name and address are set before the engine is
    // opened, and ConnectDevice then looks for that device; its boolean result is dropped because
    // the code carries the outcome.
    std::int32_t Connect(CorvoGenScannerInterface& a, const std::string& address = "") {
        std::int32_t lErr = 0;
        a.SetDeviceAddress(kScanner, address, lErr);
        if (!a.OpenEngine(lErr)) return lErr;
        a.ConnectDevice(lErr);
        return lErr;
    }

    // lErr starts at -99 so that a SetTag that writes no code is not taken for success. Unlike
    // SetRat and SetText, the code is returned unchecked, so a caller that ignores it, such as
    // Window1, does not notice a refusal.
    std::int32_t SetLong(std::int32_t lTag, std::int32_t lValue, std::int32_t lSecondary = 0) {
        KelTagLong tag(lTag, lSecondary, lValue);
        std::int32_t lErr = -99;
        adapter.SetTag(&tag, lErr);
        return lErr;
    }
    // The tag is built without a value and the adapter fills it in. A failed read is reported with
    // EXPECT, so the test goes on with whatever the tag then holds.
    std::int32_t GetLong(std::int32_t lTag, std::int32_t lSecondary = 0) {
        KelTagLong tag(lTag, lSecondary);
        std::int32_t lErr = -99;
        adapter.GetTag(&tag, lErr);
        EXPECT_EQ(lErr, 0) << "tag " << lTag;
        return tag.GetValue();
    }
    void SetRat(std::int32_t lTag, std::int32_t n, std::int32_t d) {
        KelTagRat tag(lTag, 0, n, d);
        std::int32_t lErr = -99;
        adapter.SetTag(&tag, lErr);
        EXPECT_EQ(lErr, 0) << "tag " << lTag;
    }
    void SetText(std::int32_t lTag, const std::string& text) {
        KelTagAscii tag(lTag, 0, text.data(), text.size());
        std::int32_t lErr = -99;
        adapter.SetTag(&tag, lErr);
        EXPECT_EQ(lErr, 0) << "tag " << lTag;
    }
    std::string GetText(std::int32_t lTag) {
        KelTagAscii tag(lTag, 0);
        std::int32_t lErr = -99;
        adapter.GetTag(&tag, lErr);
        EXPECT_EQ(lErr, 0) << "tag " << lTag;
        return tag.GetText();
    }

    // A page of the first window: resolution, bits per pixel and the area in pixels.
    void Window1(std::int32_t lResolution, std::int32_t lBits, std::int32_t lWidth, std::int32_t lLength) {
        // The window has to be selected first, because the settings after it go to the selected
        // window.
        SetLong(keltag::Window, 1);
        SetRat(keltag::XResolution, lResolution, 1);
        SetLong(keltag::ScanBitsPerPixel, lBits);
        SetLong(keltag::ImageWidth, lWidth);
        SetLong(keltag::ImageLength, lLength);
    }

    // Reads one page side; false when the read failed (err in lErr).
    bool ReadPage(Page& page, std::int32_t& lErr, std::uint32_t cbBuffer = 4096) {
        // Collects reads until the adapter reports the end of the page. The end flag may come
        // together with bytes or alone, so the bytes are stored before it is looked at.
        std::vector<std::uint8_t> buffer(cbBuffer);
        // The limit on calls turns a reader that makes no progress into a test failure instead of
        // an endless loop.
        for (int iCalls = 0; iCalls < 100000; ++iCalls) {
            std::int32_t lBytes = 0;
            bool bEnd = false, bDeleted = false;
            if (!adapter.ReadImageData(buffer.data(), cbBuffer, lBytes, bEnd, bDeleted, lErr)) return false;
            // A negative count would make the end of the range lie before its start, so it is
            // treated as 0.
            page.bytes.insert(page.bytes.end(), buffer.begin(), buffer.begin() + std::max(lBytes, 0));
            page.bDeleted = bDeleted;
            if (bEnd) return true;
        }
        ADD_FAILURE() << "the page does not end";
        return false;
    }

    // The adapter is declared after the engine and therefore destroyed first, while the virtual
    // scanner still exists.
    VirtualScanner engine;
    CorvoGenScannerInterface adapter;
};

TEST_F(AdapterTest, EveryConnectionKindOpensAndConnectsTheSameWay) {
    // The whole journal line is compared, so the order of the keys matters as well as the set of
    // them. A key added to the adapter's read on connecting has to be added here at the same
    // place.
    const std::string keys =
        "GetValues([kDrvDuplex,kDrvResolution,kDrvResolution2nd,kDrvColorType,kDrvColorType2nd,"
        "kDrvDocumentSize,"
        "kDrvImageFormat,kDrvTransferType,kDrvBrightness,kDrvBrightness2nd,kDrvOrientation,kDrvContrast,"
        "kDrvContrast2nd,kDrvScanArea,kDrvPaperDeskew,kDrvDoubleFeedDetection,kDrvImageDoubleFeedDetection,"
        "kDrvDropoutColor,kDrvDropoutColor2nd,kDrvFunctionalUnitType,kDrvDualImage,kDrvThreshold,"
        "kDrvThreshold2nd,kDrvPunchHoleRemoval,kDrvImageStitching,kDrvBlankPageSkip,"
        "kDrvCustomBlankPageSkipLevel,kDrvEdgeFill,kDrvEdgeFill2nd,kDrvEdgeFillParam,kDrvEdgeFillParam2nd,"
        "kDrvEdgeFillColor,kDrvTextEnhancement,kDrvTextEnhancement2nd,kDrvBackgroundRemoval,"
        "kDrvBackgroundRemoval2nd,kDrvCustomDocumentSize,kDrvBackgroundColor]) = 0";
    // Each kind gets an adapter of its own and a fresh scenario; the fixture's adapter stays
    // unopened. The address is given to all kinds, and those that do not need it must connect all
    // the same.
    for (std::int32_t lKind : {KEL_CONNECTION_USB, KEL_CONNECTION_AUTODISCOVERY, KEL_CONNECTION_STATIC_IP,
                               KEL_CONNECTION_VIRTUAL}) {
        Configure();
        CorvoGenScannerInterface a(lKind);
        std::int32_t lErr = -99;
        a.SetDeviceAddress(kScanner, "192.168.0.9", lErr);
        ASSERT_TRUE(a.OpenEngine(lErr)) << lErr;
        ASSERT_TRUE(a.OpenEngine(lErr)) << "a second open loads nothing";
        ASSERT_TRUE(a.ConnectDevice(lErr)) << a.GetConnectionName() << ": " << lErr;
        const std::vector<std::string> lines = engine.JournalLines();
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[0], "CreateExternalController() = 0") << a.GetConnectionName();
        EXPECT_EQ(lines[1], "SetMode(4) = 0");
        EXPECT_EQ(lines[2], "SetDelegate() = 0");
        // The controller must have been created once in spite of the second OpenEngine, and the
        // settings must have been read once.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "CreateExternalController() = 0"), 1);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), keys), 1) << engine.Journal();
        a.CloseEngine(lErr);
        EXPECT_EQ(engine.LiveObjects(), 0) << a.GetConnectionName();
    }
}

// Each row spoils one condition: the cover, the device name, discovery or the static address. The
// last row expects success. The boolean result and the code have to agree, which is checked for
// both outcomes.
TEST_F(AdapterTest, ConnectFailures) {
    const struct {
        std::int32_t lKind;
        const char* pszScenario;
        const char* pszName;
        const char* pszAddress;
        std::int32_t lErr;
    } cases[] = {
        {KEL_CONNECTION_USB, "[Cover]\nOpen=1\n", kScanner, "", ccap::kErrCoverOpen},
        {KEL_CONNECTION_USB, "", "OTHER SCANNER", "", ccap::kErrDeviceNameNotFound},
        {KEL_CONNECTION_AUTODISCOVERY, "Finders=1\n", kScanner, "", ccap::kErrNoDevice},
        {KEL_CONNECTION_STATIC_IP, "StaticAddress=10.0.0.1\n", kScanner, "10.0.0.2",
         ccap::kErrStaticAddressNotFound},
        {KEL_CONNECTION_USB, "", "corvo hn-z700", "", 0},
    };
    for (const auto& c : cases) {
        Configure(c.pszScenario);
        CorvoGenScannerInterface a(c.lKind);
        std::int32_t lErr = 0;
        a.SetDeviceAddress(c.pszName, c.pszAddress, lErr);
        ASSERT_TRUE(a.OpenEngine(lErr));
        EXPECT_EQ(a.ConnectDevice(lErr), c.lErr == 0);
        EXPECT_EQ(lErr, c.lErr) << c.pszScenario << c.pszName;
        a.CloseEngine(lErr);
    }
}

// The device search gets a second: a finder still busy then is stopped, and what it had not found yet is
// not there.
TEST_F(AdapterTest, DeviceSearchGetsASecond) {
    // The two times lie on either side of the one-second limit: 200 ms ends in time, 1500 ms does
    // not.
    for (const auto& [pszSearch, bFound] :
         {std::pair{"SearchMs=200\n", true}, std::pair{"SearchMs=1500\n", false}}) {
        SCOPED_TRACE(pszSearch);
        Configure(pszSearch);
        CorvoGenScannerInterface a(KEL_CONNECTION_USB);
        std::int32_t lErr = 0;
        a.SetDeviceAddress(kScanner, "", lErr);
        ASSERT_TRUE(a.OpenEngine(lErr));
        EXPECT_EQ(a.ConnectDevice(lErr), bFound);
        EXPECT_EQ(lErr, bFound ? 0 : ccap::kErrNoDevice);
        const std::string journal = engine.Journal();
        // A busy answer may appear only in the slow case. For the 200 ms search this also means
        // that the adapter does not ask the finder while it is still working.
        EXPECT_EQ(journal.find("Finder.IsBusy() = true") != std::string::npos, !bFound) << journal;
        EXPECT_EQ(journal.find("Finder.IsBusy() = false") != std::string::npos, bFound) << journal;
        EXPECT_EQ(journal.find("the search cut short") != std::string::npos, !bFound) << journal;
        a.CloseEngine(lErr);
    }
}

TEST_F(AdapterTest, OneBitPageArrivesWithoutPadding) {
    // A slow device: the adapter gathers whole lines across short reads.
    Configure("[Feeder]\nSheets=1\nReadLimit=50\n");
    ASSERT_EQ(Connect(adapter), 0);
    SetLong(keltag::ScanType, kelscantype::Feeder);
    // 1000 one-bit pixels are 125 bytes, while a line padded to whole 32-bit words has 128. With
    // reads limited to 50 bytes, a line needs three reads before its padding can be cut off.
    Window1(100, 1, 1000, 100);
    std::int32_t lErr = 0;
    ASSERT_TRUE(adapter.StartScan(0, lErr)) << lErr;
    Page page;
    ASSERT_TRUE(ReadPage(page, lErr)) << lErr;
    // 100 lines of 125 bytes; with the padding kept it would be 12800.
    ASSERT_EQ(page.bytes.size(), 12500u);
    for (int y = 0; y < 100; ++y)
        for (int i = 0; i < 125; ++i) {
            // Rebuilds the byte from the pattern: a sample of 128 or more sets its bit, and the
            // leftmost pixel is the highest bit. For i = 2 and b = 3 the pixel is x = 19 and the
            // mask 0x80 >> 3 = 0x10.
            std::uint8_t expected = 0;
            for (int b = 0; b < 8; ++b)
                if (Expected(i * 8 + b, y, 1, 0, 0) >= 128) expected |= static_cast<std::uint8_t>(0x80 >> b);
            ASSERT_EQ(page.bytes[y * 125 + i], expected) << "line " << y << " byte " << i;
        }
    // After the last image a read succeeds with an empty page; the end of the scan is not an
    // error.
    Page end;
    ASSERT_TRUE(ReadPage(end, lErr));
    EXPECT_TRUE(end.bytes.empty()) << "no further image";
}

TEST_F(AdapterTest, JpegPagesDecodeToThePattern) {
    // One sample per pixel for 8 bits and three for 24. The adapter is closed at the end of each
    // round, since the next round connects it again.
    for (auto [lBits, dwSamples] : {std::pair{8, 1u}, std::pair{24, 3u}}) {
        Configure("[Feeder]\nSheets=1\n");
        ASSERT_EQ(Connect(adapter), 0);
        // Neither 150 nor 113 is a multiple of 8, so the JPEG blocks at the right and bottom edges
        // are only partly covered by the picture, and the decoded size must still be exact.
        Window1(75, lBits, 150, 113);
        std::int32_t lErr = 0;
        ASSERT_TRUE(adapter.StartScan(0, lErr)) << lErr;
        // Asked before the first read, when no image could supply the number, so the answer must
        // follow from the setting alone.
        EXPECT_EQ(GetLong(keltag::SamplesPerPixel), static_cast<std::int32_t>(dwSamples))
            << "no image yet: from the colour type";
        Page page;
        // Uses a buffer smaller than the default to show that the compressed stream survives being
        // cut at arbitrary places.
        ASSERT_TRUE(ReadPage(page, lErr, 1000)) << lErr;
        kelcodec::Bitmap bitmap;
        ASSERT_EQ(kelcodec::DecodeImage(page.bytes.data(), page.bytes.size(), bitmap), 0);
        ASSERT_EQ(bitmap.dwWidth, 150u);
        ASSERT_EQ(bitmap.dwHeight, 113u);
        ASSERT_EQ(bitmap.dwSamples, dwSamples);
        // JPEG is lossy, so the pixels are compared within limits. The worst difference catches
        // local damage; the mean catches a small shift across the whole picture, which the limit
        // of 16 alone would let pass.
        double dTotal = 0;
        int iWorst = 0;
        for (std::uint32_t y = 0; y < 113; ++y)
            for (std::uint32_t x = 0; x < 150; ++x)
                for (std::uint32_t s = 0; s < dwSamples; ++s) {
                    const int d = std::abs(
                        bitmap.pixels[(y * 150 + x) * dwSamples + s] -
                        Expected(static_cast<int>(x), static_cast<int>(y), 1, 0, static_cast<int>(s)));
                    iWorst = std::max(iWorst, d);
                    dTotal += d;
                }
        EXPECT_LE(iWorst, 16) << lBits << " bits";
        EXPECT_LE(dTotal / (150.0 * 113 * dwSamples), 2.0) << lBits << " bits";
        adapter.CloseEngine(lErr);
    }
}

// Two windows on each side of two sheets make eight images, of which the first five are read. They
// come side by side: both front windows of sheet 1, both windows of its back, then the front of
// sheet 2. A dropped image still takes its place in this order, so the caller can keep count.
TEST_F(AdapterTest, DroppedSidesOfDualImageReadAsDeleted) {
    // Sheet 1's back is blank and skipped: both of its windows are dropped.
    Configure("[Feeder]\nSheets=2\nBlank=1B\n");
    ASSERT_EQ(Connect(adapter), 0);
    SetLong(keltag::ScanType, kelscantype::Duplex);
    SetLong(keltag::WindowCountFront, 2);
    SetLong(keltag::BlankDetection, 1);
    Window1(50, 1, 50, 50);
    // The second window has a resolution of its own, so it is selected and set separately from
    // Window1.
    SetLong(keltag::Window, 2);
    SetRat(keltag::XResolution, 50, 1);
    std::int32_t lErr = 0;
    ASSERT_TRUE(adapter.StartScan(0, lErr)) << lErr;
    // 50 one-bit pixels need 7 bytes, so a full side has 7 * 50 = 350 bytes. A dropped one reports
    // the flag and 0 bytes.
    const struct {
        bool bDeleted;
        std::size_t bytes;
    } expected[] = {{false, 7 * 50}, {false, 7 * 50}, {true, 0}, {true, 0}, {false, 7 * 50}};
    for (const auto& e : expected) {
        Page page;
        ASSERT_TRUE(ReadPage(page, lErr)) << lErr;
        EXPECT_EQ(page.bDeleted, e.bDeleted);
        EXPECT_EQ(page.bytes.size(), e.bytes);
    }
}

// In these cases StartScan succeeds and the error comes out of the read. The engine's code is
// passed through MapError, so the table lists the interface codes. A cancel for code 2030 ends as
// -4526, the code that ErrorMap has for -1, and not as the -4710 that 2030 itself maps to.
TEST_F(AdapterTest, ScanFailuresGiveTheirCodes) {
    const struct {
        const char* pszName;
        const char* pszScenario;
        std::function<void(AdapterTest&)> prepare;
        std::int32_t lInterfaceCode;
    } cases[] = {
        {"jam", "[Feeder]\nJam=1\n", nullptr, -4707},
        {"double feed", "[Feeder]\nDoubleFeed=1\n",
         [](AdapterTest& t) {
             // The choices have to be asked for before the set; a set made earlier is accepted but
             // changes nothing, as one of the mapping cases shows.
             KelTagLong choices(keltag::DoubleFeedDetection, 0);
             std::int32_t lErr = 0;
             t.adapter.GetTagChoices(&choices, lErr);
             t.SetLong(keltag::DoubleFeedDetection, 1);
         },
         -4430},
        {"cancel asked by the engine", "[Error]\nCode=2030\nAfterPages=0\nVia=Cancel\n", nullptr, -4526},
        {"error told by the engine", "[Error]\nCode=2031\nAfterPages=0\nVia=Delegate\n", nullptr, -4709},
    };
    for (const auto& c : cases) {
        Configure(c.pszScenario);
        ASSERT_EQ(Connect(adapter), 0) << c.pszName;
        Window1(50, 1, 50, 50);
        // The prepare function is optional, and an empty std::function tests as false.
        if (c.prepare) c.prepare(*this);
        std::int32_t lErr = 0;
        ASSERT_TRUE(adapter.StartScan(0, lErr)) << c.pszName << ": " << lErr;
        Page page;
        EXPECT_FALSE(ReadPage(page, lErr)) << c.pszName;
        std::int32_t lCode = 0;
        adapter.MapError(lErr, lCode);
        EXPECT_EQ(lCode, c.lInterfaceCode) << c.pszName << ": engine code " << lErr;
        adapter.CloseEngine(lErr);
    }
}

// In contrast to the failures during reading, this error arrives while the scan is starting, so
// StartScan itself has to fail and return the code told to the delegate.
TEST_F(AdapterTest, ErrorToldAtTheStartReplacesTheEnginesOne) {
    Configure("[Error]\nCode=2032\nAt=12\nVia=Delegate\n");
    ASSERT_EQ(Connect(adapter), 0);
    std::int32_t lErr = 0;
    EXPECT_FALSE(adapter.StartScan(0, lErr));
    EXPECT_EQ(lErr, 2032);
}

// Several engine codes share one interface code, for example 5005 and 5007 both give -4701, so the
// mapping cannot be turned round to recover the engine's code.
TEST_F(AdapterTest, ErrorMap) {
    const std::pair<std::int32_t, std::int32_t> rows[] = {
        {-1, -4526},   {0, 0},        {1, -4523},    {1000, -4505}, {2000, -4409}, {2001, -4507},
        {2002, -4437}, {2003, -4437}, {2004, -4401}, {2005, -4426}, {2006, -4628}, {2007, -4429},
        {2011, -4430}, {2012, -4430}, {2014, -4587}, {2016, -4432}, {2017, -4432}, {2028, -4707},
        {2030, -4710}, {2031, -4709}, {2032, -4712}, {2033, -4711}, {3020, -4401}, {5001, -4703},
        {5003, -4702}, {5004, -4704}, {5005, -4701}, {5006, -4705}, {5007, -4701}, {5013, -4708},
        {5014, -4706}, {5015, -4713},
    };
    for (auto [lEngine, lInterface] : rows) {
        // Starts at 1 so that the row mapping 0 to 0 proves that MapError wrote the result.
        std::int32_t lCode = 1;
        EXPECT_TRUE(adapter.MapError(lEngine, lCode)) << lEngine;
        EXPECT_EQ(lCode, lInterface) << lEngine;
    }
    // A code without a row returns false yet still writes -4528. 2008 lies right after the mapped
    // 2007, which shows that gaps are not filled from neighbours.
    for (std::int32_t lUnknown : {2, 1001, 11005, 2008, -2}) {
        std::int32_t lCode = 0;
        EXPECT_FALSE(adapter.MapError(lUnknown, lCode)) << lUnknown;
        EXPECT_EQ(lCode, -4528) << lUnknown;
    }
}

// Each case is a small script that runs on a freshly configured and connected adapter, which the
// loop below closes again, so no setting carries over to the next case. A check that leaves early
// through ASSERT returns to the loop, and the adapter is still closed.
TEST_F(AdapterTest, MappingEdgeCases) {
    const struct {
        const char* pszName;
        const char* pszScenario;
        std::function<void(AdapterTest&)> check;
    } cases[] = {
        {"resolution choices inside the engine's range", "[Capabilities]\nkDrvResolution=300;100..600\n",
         [](AdapterTest& t) {
             // The engine allows 100 to 600 with a default of 300. The driver offers fixed steps
             // within that range, both ends included, as fractions over 1.
             KelTagRat res(keltag::XResolution, 0);
             std::int32_t lErr = -1;
             t.adapter.GetTagChoices(&res, lErr);
             EXPECT_EQ(lErr, 0);
             std::vector<std::int32_t> values;
             for (const KelRatPair& p : res.Choices())
                 values.push_back(p.lNumerator);
             EXPECT_EQ(values, (std::vector<std::int32_t>{100, 150, 200, 240, 300, 400, 600}));
             EXPECT_EQ(res.GetDefault(), (KelRatPair{300, 1}));
         }},
        {"a turned letter page is no page of the table", "",
         [](AdapterTest& t) {
             // The size is set first and the orientation afterwards. The turned page matches no
             // entry, so the size reads back as the maximum while the orientation is kept, and the
             // engine is sent 502 as its document size.
             t.SetText(keltag::PageSize, "Letter - 8.5 x 11 in");
             t.SetLong(keltag::ScanOrientation, 2);
             EXPECT_EQ(t.GetText(keltag::PageSize), "Scanner's Maximum");
             EXPECT_EQ(t.GetLong(keltag::ScanOrientation), 2);
             std::int32_t lErr = 0;
             t.adapter.StartScan(0, lErr);
             EXPECT_NE(t.engine.Journal().find("kDrvDocumentSize=502"), std::string::npos);
         }},
        {"page-size detection sends no scan area", "",
         [](AdapterTest& t) {
             t.SetLong(keltag::DetectPageSize, 1);
             std::int32_t lErr = 0;
             t.engine.Configure("[Scanner]\nGeneration=area\n");
             EXPECT_TRUE(t.adapter.StartScan(0, lErr)) << lErr;
             const std::string journal = t.engine.Journal();
             const std::size_t at = journal.find("SetValues(");
             ASSERT_NE(at, std::string::npos);
             // Cuts out the one commit line. Searching the whole journal could hit other lines,
             // such as the GetValues line on connecting, which names kDrvScanArea too.
             const std::string commit = journal.substr(at, journal.find('\n', at) - at);
             EXPECT_NE(commit.find("kDrvDocumentSize=-1"), std::string::npos) << commit;
             EXPECT_EQ(commit.find("kDrvScanArea"), std::string::npos) << commit;
         }},
        {"brightness -2 is stored as -50", "",
         [](AdapterTest& t) {
             t.SetLong(keltag::Window, 1);
             t.SetLong(keltag::ScanBitsPerPixel, 8);
             // Setting and reading use different scales: -2 goes to the engine as -50, and the
             // value read back is 51, not -2.
             t.SetLong(keltag::Brightness, -2);
             EXPECT_EQ(t.GetLong(keltag::Brightness), 51);
             std::int32_t lErr = 0;
             t.adapter.StartScan(0, lErr);
             EXPECT_NE(t.engine.Journal().find("kDrvBrightness=-50"), std::string::npos);
         }},
        {"duplex reads back whatever the unit", "",
         [](AdapterTest& t) {
             // Duplex is spread over two engine keys, kDrvDuplex and the functional unit. The read
             // must put them together again as the same scan type.
             t.SetLong(keltag::ScanType, kelscantype::Duplex);
             EXPECT_EQ(t.GetLong(keltag::ScanType), kelscantype::Duplex);
             std::int32_t lErr = 0;
             t.adapter.StartScan(0, lErr);
             const std::string journal = t.engine.Journal();
             EXPECT_NE(journal.find("kDrvDuplex=true"), std::string::npos);
             EXPECT_NE(journal.find("kDrvFunctionalUnitType=1"), std::string::npos);
         }},
        {"double feed before its choices changes nothing", "",
         [](AdapterTest& t) {
             // The set reports success although the value stays 0, so a caller cannot tell from
             // the code that it had no effect.
             EXPECT_EQ(t.SetLong(keltag::DoubleFeedDetection, 1), 0);
             EXPECT_EQ(t.GetLong(keltag::DoubleFeedDetection), 0);
         }},
        {"scan types of the HN-Z700", "",
         [](AdapterTest& t) {
             KelTagLong types(keltag::ScanType, 0);
             std::int32_t lErr = -1;
             t.adapter.GetTagChoices(&types, lErr);
             // The value 1 is not offered for this scanner, so the choices have a gap and cannot
             // be treated as a count.
             EXPECT_EQ(types.Choices(), (std::vector<std::int32_t>{0, 2, 3, 4}));
             EXPECT_EQ(types.GetDefault(), kelscantype::Feeder);
         }},
        {"page sizes in engine order, the maximum last", "",
         [](AdapterTest& t) {
             // Custom keeps its place between the B5 and Legal sizes; only the maximum goes to the
             // end.
             KelTagAscii sizes(keltag::PageSize, 0);
             std::int32_t lErr = -1;
             t.adapter.GetTagChoices(&sizes, lErr);
             EXPECT_EQ(sizes.Choices(),
                       (std::vector<std::string>{"Letter - 8.5 x 11 in", "A4 - 210 x 297 mm",
                                                 "A5 - 148 x 210 mm", "A6 - 105 x 148 mm", "A8 - 2 x 2.9 in",
                                                 "B4 (JIS) - 257 x 364 mm", "B5 (JIS) - 182 x 257 mm",
                                                 "Custom", "Legal - 8.5 x 14 in", "Scanner's Maximum"}));
             EXPECT_EQ(sizes.GetDefault(), "Letter - 8.5 x 11 in");
         }},
        {"a wrong kind is not supported", "",
         [](AdapterTest& t) {
             // XResolution is a rational tag, so passing it as a long is refused with the same
             // code as a tag number the adapter does not know.
             KelTagLong wrong(keltag::XResolution, 0, 300);
             std::int32_t lErr = 0;
             t.adapter.SetTag(&wrong, lErr);
             EXPECT_EQ(lErr, KEL_ENGINE_TAG_UNSUPPORTED);
             KelTagLong unknown(4242, 0, 1);
             t.adapter.SetTag(&unknown, lErr);
             EXPECT_EQ(lErr, KEL_ENGINE_TAG_UNSUPPORTED);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        Configure(c.pszScenario);
        ASSERT_EQ(Connect(adapter), 0);
        c.check(*this);
        std::int32_t lErr = 0;
        adapter.CloseEngine(lErr);
    }
}

// The settings that hold one number under one engine key: what a set puts there, what a read makes of the
// engine's value, and which choices the engine's capability gives. The engine's values come from its
// settings dialog; "" stores a text, which no number is read from. A static address connects without the
// finder's second of searching.
class NumberSettingsTest : public AdapterTest {
public:
    NumberSettingsTest() : AdapterTest(KEL_CONNECTION_STATIC_IP) {}
    std::int32_t Open() { return Connect(adapter, "192.168.0.9"); }
    // Connected with the settings the engine's dialog gives.
    std::int32_t OpenAfterDialog(const std::string& dialog) {
        // The dialog values go into the scenario before connecting, and running the dialog then
        // brings them into the adapter's settings. A failed connection is returned without running
        // the dialog.
        Configure("[Dialog]\n" + dialog + "\n");
        const std::int32_t lErr = Open();
        return lErr != 0 ? lErr : Dialog();
    }
    // Running the dialog also sends the adapter's pending settings to the engine, which is why
    // tests call it a second time after a set and then look at the commit with Sent.
    std::int32_t Dialog() {
        std::int32_t lErr = -99;
        adapter.RunEngineDialog(nullptr, nullptr, 1, lErr);
        return lErr;
    }
    // What the last commit sent under the key; "(none)" when it sent nothing there.
    std::string Sent(const std::string& key) {
        // Searches the journal from its end, so the newest commit is found first. Older commits
        // are not consulted: a key missing from the newest one gives "(none)" even if an earlier
        // commit had it.
        const std::vector<std::string> lines = engine.JournalLines();
        const std::string kCommit = "SetValues({";
        for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
            const std::string& line = *it;
            if (line.rfind(kCommit, 0) != 0) continue;
            // Entries of the top level only: a dictionary's own entries sit inside its braces.
            int iDepth = 0;
            // Starts behind the outer opening brace, so depth 0 means the commit's own entries. In
            // {kDrvScanArea={a=1;b=2};kDrvOrientation=2} the first semicolon is at depth 1 and
            // skipped; the one after the inner brace ends the first entry.
            std::size_t start = kCommit.size();
            for (std::size_t i = start; i < line.size(); ++i) {
                const char c = line[i];
                if (c == '{') {
                    ++iDepth;
                } else if (c == '}' && iDepth > 0) {
                    --iDepth;
                } else if (iDepth == 0 && (c == ';' || c == '}')) {
                    const std::string entry = line.substr(start, i - start);
                    // The equals sign belongs to the comparison: without it kDrvBackgroundRemoval
                    // would also match the entry of kDrvBackgroundRemoval2nd.
                    if (entry.rfind(key + "=", 0) == 0) return entry.substr(key.size() + 1);
                    // A closing brace at depth 0 ends the commit, so there is no further entry to
                    // start.
                    if (c == '}') break;
                    start = i + 1;
                }
            }
            return "(none)";
        }
        return "(no commit)";
    }
    // Window 1 or 2 selected, with its bits per pixel when given.
    void Window(std::int32_t lWindow, std::int32_t lBits) {
        // The bits are set after the window is selected, so they belong to that window. With 0
        // they stay untouched, which is how one case reaches a second window that is not set up.
        SetLong(keltag::Window, lWindow);
        if (lBits) SetLong(keltag::ScanBitsPerPixel, lBits);
    }
};

TEST_F(NumberSettingsTest, SetPutsTheEnginesNumber) {
    // A row starts from the engine's dialog values, sets one tag and states the text the next
    // commit must hold under one key. Off is not always 0: page type detection off sends the 3 the
    // dialog had given, and page size detection off sends 2.
    const struct {
        std::int32_t lTag;
        // The pixel depth can switch a setting off: background removal of 2 is sent for 24 bits
        // but becomes 0 for 8, and text enhancement becomes 0 for 1 bit.
        std::int32_t lWindow, lBits; // 0: no window set up
        // Values without a meaning are treated differently by tag: BackgroundColor 5 is sent as 0,
        // HoleRemoval 2 leaves the engine's 3 in place, and ImageMerge 7 is passed on as it is.
        std::int32_t lValue;
        const char* pszDialog;
        // The key may differ from the one the tag writes: a set on window 2 must go to the key
        // ending in 2nd and leave the first window's key at 0.
        const char* pszKey;
        const char* pszSent;
    } cases[] = {
        {keltag::DetectPageType, 0, 0, 1, "", "kDrvColorType", "-1"},
        {keltag::DetectPageType, 0, 0, 0, "kDrvColorType=3", "kDrvColorType", "3"},
        {keltag::DetectPageSize, 0, 0, 1, "", "kDrvDocumentSize", "-1"},
        {keltag::DetectPageSize, 0, 0, 0, "", "kDrvDocumentSize", "2"},
        {keltag::AutoRotation, 0, 0, 1, "", "kDrvOrientation", "-1"},
        {keltag::AutoRotation, 0, 0, 0, "kDrvOrientation=2", "kDrvOrientation", "2"},
        {keltag::BlankDetection, 0, 0, 1, "", "kDrvBlankPageSkip", "5"},
        {keltag::BlankDetection, 0, 0, 2, "", "kDrvBlankPageSkip", "5"},
        {keltag::BlankDetection, 0, 0, 0, "kDrvBlankPageSkip=5", "kDrvBlankPageSkip", "0"},
        {keltag::BackgroundColor, 0, 0, 1, "", "kDrvBackgroundColor", "1"},
        {keltag::BackgroundColor, 0, 0, 2, "kDrvBackgroundColor=1", "kDrvBackgroundColor", "0"},
        {keltag::BackgroundColor, 0, 0, 5, "kDrvBackgroundColor=1", "kDrvBackgroundColor", "0"},
        {keltag::HoleRemoval, 0, 0, 1, "", "kDrvPunchHoleRemoval", "3"},
        {keltag::HoleRemoval, 0, 0, 3, "", "kDrvPunchHoleRemoval", "2"},
        {keltag::HoleRemoval, 0, 0, 4, "", "kDrvPunchHoleRemoval", "1"},
        {keltag::HoleRemoval, 0, 0, 0, "kDrvPunchHoleRemoval=3", "kDrvPunchHoleRemoval", "0"},
        {keltag::HoleRemoval, 0, 0, 2, "kDrvPunchHoleRemoval=3", "kDrvPunchHoleRemoval", "3"},
        {keltag::ImageMerge, 0, 0, 2, "", "kDrvImageStitching", "2"},
        {keltag::ImageMerge, 0, 0, 7, "", "kDrvImageStitching", "7"},
        {keltag::CustomDeskew, 0, 0, 1, "", "kDrvPaperDeskew", "true"},
        {keltag::CustomDeskew, 0, 0, 2, "kDrvPaperDeskew=true", "kDrvPaperDeskew", "false"},
        {keltag::CustomDeskew, 0, 0, 0, "kDrvPaperDeskew=true", "kDrvPaperDeskew", "false"},
        {keltag::WindowCountFront, 0, 0, 2, "", "kDrvDualImage", "true"},
        {keltag::WindowCountFront, 0, 0, 1, "kDrvDualImage=true", "kDrvDualImage", "false"},
        {keltag::DropoutBackground, 1, 24, 2, "", "kDrvBackgroundRemoval", "2"},
        {keltag::DropoutBackground, 1, 8, 2, "", "kDrvBackgroundRemoval", "0"},
        {keltag::DropoutBackground, 2, 24, 2, "", "kDrvBackgroundRemoval2nd", "2"},
        {keltag::DropoutBackground, 2, 24, 2, "", "kDrvBackgroundRemoval", "0"},
        {keltag::TextEnhance, 1, 8, 2, "", "kDrvTextEnhancement", "2"},
        {keltag::TextEnhance, 1, 1, 2, "", "kDrvTextEnhancement", "0"},
        {keltag::TextEnhance, 2, 24, 1, "", "kDrvTextEnhancement2nd", "1"},
        {keltag::TextEnhance, 2, 0, 1, "", "kDrvTextEnhancement2nd", "(none)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("tag " + std::to_string(c.lTag) + " = " + std::to_string(c.lValue) + " after [" +
                     c.pszDialog + "]");
        ASSERT_EQ(OpenAfterDialog(c.pszDialog), 0);
        if (c.lWindow) Window(c.lWindow, c.lBits);
        EXPECT_EQ(SetLong(c.lTag, c.lValue), 0);
        // The set alone only changes the adapter's settings; this second dialog run produces the
        // commit that Sent reads.
        ASSERT_EQ(Dialog(), 0);
        EXPECT_EQ(Sent(c.pszKey), c.pszSent);
        std::int32_t lErr = 0;
        adapter.CloseEngine(lErr);
    }
}

TEST_F(NumberSettingsTest, ReadMakesTheDriversNumber) {
    // The reverse direction: the dialog gives the engine's value and the tag is read without a set
    // in between. Some mappings are coarser than the engine: blank page skip 5 and 3 both read as
    // 1, so the level is lost.
    const struct {
        std::int32_t lTag;
        std::int32_t lWindow; // 0: no window selected
        // May hold several settings, one per line. For window 2, a colour type of -1 makes the
        // read take the first window's key, giving 2 instead of the 1 stored under the key ending
        // in 2nd.
        const char* pszDialog;
        // An unreadable or unknown value falls back to a fixed answer, 0 for most tags but 2 for
        // BackgroundColor. Hole removal turns the engine's 3, 2 and 1 into 1, 3 and 4, and an
        // unknown 7 into 0.
        std::int32_t lRead;
    } cases[] = {
        {keltag::DetectPageType, 0, "kDrvColorType=-1", 1},
        {keltag::DetectPageType, 0, "kDrvColorType=3", 0},
        {keltag::DetectPageType, 0, "kDrvColorType=", 0},
        {keltag::DetectPageSize, 0, "kDrvDocumentSize=-1", 1},
        {keltag::DetectPageSize, 0, "kDrvDocumentSize=2", 0},
        {keltag::AutoRotation, 0, "kDrvOrientation=-1", 1},
        {keltag::AutoRotation, 0, "kDrvOrientation=2", 0},
        {keltag::BlankDetection, 0, "kDrvBlankPageSkip=5", 1},
        {keltag::BlankDetection, 0, "kDrvBlankPageSkip=3", 1},
        {keltag::BlankDetection, 0, "kDrvBlankPageSkip=0", 0},
        {keltag::BlankDetection, 0, "kDrvBlankPageSkip=", 0},
        {keltag::BackgroundColor, 0, "kDrvBackgroundColor=1", 1},
        {keltag::BackgroundColor, 0, "kDrvBackgroundColor=0", 2},
        {keltag::BackgroundColor, 0, "kDrvBackgroundColor=7", 2},
        {keltag::BackgroundColor, 0, "kDrvBackgroundColor=", 2},
        {keltag::HoleRemoval, 0, "kDrvPunchHoleRemoval=3", 1},
        {keltag::HoleRemoval, 0, "kDrvPunchHoleRemoval=2", 3},
        {keltag::HoleRemoval, 0, "kDrvPunchHoleRemoval=1", 4},
        {keltag::HoleRemoval, 0, "kDrvPunchHoleRemoval=7", 0},
        {keltag::HoleRemoval, 0, "kDrvPunchHoleRemoval=", 0},
        {keltag::ImageMerge, 0, "kDrvImageStitching=9", 9},
        {keltag::ImageMerge, 0, "kDrvImageStitching=", 0},
        {keltag::CustomDeskew, 0, "kDrvPaperDeskew=true", 1},
        {keltag::CustomDeskew, 0, "kDrvPaperDeskew=3", 1},
        {keltag::CustomDeskew, 0, "kDrvPaperDeskew=false", 0},
        {keltag::CustomDeskew, 0, "kDrvPaperDeskew=", 0},
        {keltag::WindowCountFront, 0, "kDrvDualImage=true", 2},
        {keltag::WindowCountFront, 0, "kDrvDualImage=false", 1},
        {keltag::WindowCountFront, 0, "", 1},
        {keltag::DropoutBackground, 1, "kDrvBackgroundRemoval=2", 2},
        {keltag::DropoutBackground, 2, "kDrvBackgroundRemoval2nd=1\nkDrvBackgroundRemoval=2", 1},
        {keltag::DropoutBackground, 2,
         "kDrvBackgroundRemoval2nd=1\nkDrvBackgroundRemoval=2\nkDrvColorType=-1", 2},
        {keltag::DropoutBackground, 1, "kDrvBackgroundRemoval=", 0},
        {keltag::TextEnhance, 1, "kDrvTextEnhancement=1", 1},
        {keltag::TextEnhance, 2, "kDrvTextEnhancement2nd=2", 2},
        {keltag::TextEnhance, 2, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("tag " + std::to_string(c.lTag) + " after [" + c.pszDialog + "]");
        ASSERT_EQ(OpenAfterDialog(c.pszDialog), 0);
        if (c.lWindow) SetLong(keltag::Window, c.lWindow);
        EXPECT_EQ(GetLong(c.lTag), c.lRead);
        std::int32_t lErr = 0;
        adapter.CloseEngine(lErr);
    }
}

TEST_F(NumberSettingsTest, ChoicesComeFromTheCapability) {
    // The capability text holds the default, a semicolon and the allowed values. A choice is
    // offered only when the engine value behind it is allowed: kDrvBlankPageSkip=0;0,1,2 lacks the
    // 5 that switching on sends, so only 0 is left.
    const struct {
        std::int32_t lTag;
        const char* pszCapability; // "": the virtual scanner's own
        std::int32_t lDefault;
        // The order is part of the check. Hole removal from 3,1,5 gives 0, 1, 4: zero comes first,
        // 3 and 1 are translated and 5 is dropped. Background removal from 2,1,2 keeps the
        // engine's order and drops the repeated 2. ImageMerge adds no 0 and comes out sorted.
        std::vector<std::int32_t> choices;
        // Even then the fallback choice stays, 0 or for BackgroundColor 2, while ImageMerge is
        // left with none. For deskew and text enhancement an empty capability is not an error.
        bool bRefused; // the capability could not be read
    } cases[] = {
        {keltag::DetectPageType, "", 0, {0, 1}, false},
        {keltag::DetectPageType, "kDrvColorType=0;0,1,3", 0, {0}, false},
        {keltag::DetectPageType, "kDrvColorType=", 0, {0}, true},
        {keltag::DetectPageSize, "", 0, {0, 1}, false},
        {keltag::DetectPageSize, "kDrvDocumentSize=2;2,1", 0, {0}, false},
        {keltag::AutoRotation, "", 0, {0, 1}, false},
        {keltag::AutoRotation, "kDrvOrientation=0;0,1", 0, {0}, false},
        {keltag::BlankDetection, "", 0, {0, 1}, false},
        {keltag::BlankDetection, "kDrvBlankPageSkip=0;0,1,2", 0, {0}, false},
        {keltag::BackgroundColor, "", 2, {2, 1}, false},
        {keltag::BackgroundColor, "kDrvBackgroundColor=0;0", 2, {2}, false},
        {keltag::BackgroundColor, "kDrvBackgroundColor=", 2, {2}, true},
        {keltag::HoleRemoval, "", 0, {0, 4, 3, 1}, false},
        {keltag::HoleRemoval, "kDrvPunchHoleRemoval=0;3,1,5", 0, {0, 1, 4}, false},
        {keltag::ImageMerge, "", 0, {0, 1, 2}, false},
        {keltag::ImageMerge, "kDrvImageStitching=1;2,1", 0, {1, 2}, false},
        {keltag::ImageMerge, "kDrvImageStitching=", 0, {}, true},
        {keltag::CustomDeskew, "", 0, {0, 1}, false},
        {keltag::CustomDeskew, "kDrvPaperDeskew=", 0, {0}, false},
        {keltag::WindowCountFront, "", 0, {}, false},
        {keltag::DropoutBackground, "", 0, {0, 1, 2}, false},
        {keltag::DropoutBackground, "kDrvBackgroundRemoval=0;2,1,2", 0, {0, 2, 1}, false},
        {keltag::DropoutBackground, "kDrvBackgroundRemoval=", 0, {0}, true},
        {keltag::TextEnhance, "", 0, {0, 1, 2}, false},
        {keltag::TextEnhance, "kDrvTextEnhancement=", 0, {0}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("tag " + std::to_string(c.lTag) + " with [" + c.pszCapability + "]");
        Configure(std::string("[Capabilities]\n") + c.pszCapability + "\n");
        ASSERT_EQ(Open(), 0);
        KelTagLong tag(c.lTag, 0);
        std::int32_t lErr = -99;
        adapter.GetTagChoices(&tag, lErr);
        // Only whether there was an error is compared; the code itself is shown in the message.
        EXPECT_EQ(lErr != 0, c.bRefused) << lErr;
        EXPECT_EQ(tag.GetDefault(), c.lDefault);
        EXPECT_EQ(tag.Choices(), c.choices);
        adapter.CloseEngine(lErr);
    }
}

// No scenario is configured and nothing is opened. A set is refused, but asking for a document
// succeeds; bLoaded starts as false to show that the yes was written by the call.
TEST_F(AdapterTest, WithoutAConnectionTagsAreNotSupported) {
    KelTagLong tag(keltag::ScanType, 0, 3);
    std::int32_t lErr = 0;
    EXPECT_FALSE(adapter.SetTag(&tag, lErr));
    EXPECT_EQ(lErr, KEL_ENGINE_TAG_UNSUPPORTED);
    bool bLoaded = false;
    EXPECT_TRUE(adapter.IsDocumentLoaded(2, bLoaded, lErr));
    EXPECT_TRUE(bLoaded) << "without a controller the answer stays yes";
}

TEST_F(AdapterTest, DocumentLoadedAsksTheFeeder) {
    Configure("[Feeder]\nSheets=0\n");
    ASSERT_EQ(Connect(adapter), 0);
    // Starts as true, the answer given without a controller, so the false must come from the empty
    // feeder.
    bool bLoaded = true;
    std::int32_t lErr = -1;
    EXPECT_TRUE(adapter.IsDocumentLoaded(2, bLoaded, lErr));
    EXPECT_EQ(lErr, 0);
    EXPECT_FALSE(bLoaded);
}

// Names are found only with their exact case. Being known and being available are separate:
// Virtual can be found but is left out of the available names even after a probe.
TEST_F(AdapterTest, AvailabilityAndTheManager) {
    SpewManager manager;
    EXPECT_EQ(manager.GetNames(), (std::vector<std::string>{"AutoDiscovery", "Static IP", "USB", "Virtual"}));
    EXPECT_EQ(manager.Find("usb"), nullptr);
    ASSERT_NE(manager.Find("USB"), nullptr);
    Configure();
    std::int32_t lErr = 0;
    for (const char* pszName : {"AutoDiscovery", "USB", "Virtual"})
        manager.Find(pszName)->SetDeviceAddress(kScanner, "", lErr);
    manager.Find("Static IP")->SetDeviceAddress(kScanner, "scanner.example", lErr);
    manager.ProbeAll();
    EXPECT_EQ(manager.GetAvailableNames(), (std::vector<std::string>{"AutoDiscovery", "USB"}))
        << "a host name is no static address; the virtual connection is never offered";
    // The new address counts at once, without another ProbeAll, so the availability of the static
    // connection follows its current address.
    manager.Find("Static IP")->SetDeviceAddress(kScanner, "10.0.0.3", lErr);
    EXPECT_EQ(manager.GetAvailableNames(), (std::vector<std::string>{"AutoDiscovery", "Static IP", "USB"}));
}

// An engine image of a given width that hands out its lines in full reads.
class LineImage : public ccap::Image {
public:
    // The second argument is the number of lines still to be handed out; Read counts it down to
    // the end of the image.
    LineImage(std::int32_t lWidth, int iLines) : m_lWidth(lWidth), m_iLines(iLines) {}
    // The images here live on the stack of the test, so there is nothing to free.
    void Release() override {}
    std::int32_t Read(void* pBuffer, std::uint32_t dwSize, std::uint32_t* pdwRead) override {
        // Lines are padded to whole 32-bit words: for 40 one-bit pixels, (40 + 31) / 32 = 2 words,
        // which is 8 bytes although the pixels fill only 5.
        const std::uint32_t dwStride = static_cast<std::uint32_t>((m_lWidth + 31) / 32 * 4);
        *pdwRead = 0;
        // One line is handed out per call. At the end of the image, and also when the buffer
        // cannot take a padded line, the call succeeds with 0 bytes, so a caller cannot tell the
        // two apart from this answer.
        if (m_iLines == 0 || dwSize < dwStride) return 0;
        --m_iLines;
        std::memset(pBuffer, 0xAB, dwStride);
        *pdwRead = dwStride;
        return 0;
    }
    std::int32_t Width() override { return m_lWidth; }
    // No height is given in advance, so a reader has to go by what Read returns.
    std::int32_t Height() override { return 0; }
    std::int32_t BitsPerSample() override { return 1; }
    std::int32_t SamplesPerPixel() override { return 1; }
    std::int32_t Resolution() override { return 100; }
    std::int32_t Format() override { return ccap::kFormatRaw; }
    std::int32_t SheetNumber() override { return 1; }
    bool IsBackSide() override { return false; }

private:
    std::int32_t m_lWidth;
    int m_iLines;
};

// The reader asks for lines at their padded size of 8 bytes but keeps 5 of each. The figures fit
// the rule that a further line is read only while more than 8 bytes remain: 16 leaves 8 after the
// first line and gives 5, 17 leaves 9 and gives 10, and 40 gives four lines. A buffer of 4 cannot
// hold one padded line and gives -1.
TEST_F(AdapterTest, RawReaderKeepsLinesWithoutPadding) {
    const struct {
        std::uint32_t cbBuffer;
        std::int32_t lBytes;
    } cases[] = {{4, -1}, {8, 5}, {16, 5}, {17, 10}, {40, 20}};
    for (const auto& c : cases) {
        // A new image per case, since reading uses up its lines. Ten lines are more than the
        // largest buffer takes, so the buffer is what limits the result.
        LineImage image(40, 10); // 5 bytes a line, 8 with padding
        RawImageReader reader(&image);
        std::vector<std::uint8_t> buffer(c.cbBuffer + 8);
        EXPECT_EQ(reader.Read(buffer.data(), c.cbBuffer), c.lBytes) << "buffer " << c.cbBuffer;
    }
}

TEST(KelTagRatRangeTest, AnEmptyRationalGetsFourEmptyEntries) {
    // The rational starts without choices, and wrapping it in a range is what creates the four
    // entries; they appear in rat itself, so the range works on the tag it was given and not on a
    // copy. SetMaximum then has an entry to write to.
    KelTagRat rat(5921, 0);
    KelTagRatRange range(rat);
    ASSERT_EQ(rat.Choices().size(), 4u);
    for (const KelRatPair& p : rat.Choices())
        EXPECT_EQ(p, (KelRatPair{0, 0}));
    range.SetMaximum(3, 1);
    EXPECT_EQ(range.GetMaximum(), (KelRatPair{3, 1}));
}

} // namespace
