// The virtual scanner through the engine library's own calls, loaded through its registry value.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <thread>
#include <variant>

#include "engine/vscan_engine.h"
#include "imaging/codec/jpegcodec.h"

namespace {

using enginetest::RecordingDelegate;
using enginetest::VirtualScanner;
using Setting = std::variant<bool, int, double>;

// A triangle wave of period 512: it climbs from 0 to 255, holds 255 for one more step and falls
// back to 0, so 300 gives 511 - 300 = 211. Neighbouring values differ by at most 1, which leaves
// no sharp edges for JPEG to distort. t must not be negative, as % would then give a negative m.
int Pattern(long long t) {
    const int m = static_cast<int>(t % 512);
    return m < 256 ? m : 511 - m;
}

// The sample a face shows: face k (0 front, 1 back, 2 and 3 their second window), sheet serial s, sample c.
int Expected(int x, int y, int s, int k, int c) {
    // At x = y = c = 0 the front of sheet serials 1, 2 and 3 shows 37, 74 and 111. These lie
    // further apart than the tolerance of 16 used on decoded pages, so a single pixel tells which
    // of those sheets was fed.
    return Pattern(x + 2LL * y + 37LL * s + 101LL * k + 85LL * c);
}

// A copy of one image's properties and bytes that stays valid after the engine's image is
// released. A default Page, with sheet 0, stands for a take that gave no image.
struct Page {
    std::int32_t lSheet = 0;
    bool bBack = false;
    std::int32_t lWidth = 0, lHeight = 0, lBits = 0, lSamples = 0, lResolution = 0, lFormat = 0;
    std::vector<std::uint8_t> bytes;
};

// A test normally calls Start, Connect, Commit and ScanAll in that order. Start makes the
// controller, Connect opens the device, Commit sends settings, and ScanAll collects pages through
// Take. Tests of values or the dialog stop after Start, since those calls need no open device. The
// one controller pointer is shared by the helpers, so a test that needs a second controller
// releases the first.
class VirtualScannerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(engine.Loaded()) << "the engine is not registered or not built";
        // Starting from zero means that a count left over in TearDown belongs to this test.
        ASSERT_EQ(engine.LiveObjects(), 0);
    }
    void TearDown() override {
        // This runs after a failed ASSERT too, so a test may return early without releasing its
        // controller. A test that does release it must also set the pointer to null or replace it,
        // or it would be released twice.
        if (pController) pController->Release();
        EXPECT_EQ(engine.LiveObjects(), 0);
    }

    // A fresh device: every test names its own generation.
    void Start(const std::string& scenario = "") {
        // The counter is static because GoogleTest builds a new fixture for each test. A repeated
        // number would find the feeder as an earlier test left it, not full.
        static int iGeneration = 0;
        // The scenario text is appended while the [Scanner] section is still open, so keys such as
        // "Finders=1" can be given without a header and other sections must name theirs. A failing
        // ASSERT here returns from Start alone, and the calling test goes on.
        ASSERT_EQ(
            engine.Configure("[Scanner]\nGeneration=" + std::to_string(++iGeneration) + "\nSearchMs=0\n" + scenario), 0);
        ASSERT_EQ(engine.Create(&pController), 0);
        // The delegate outlives the controllers of a looping test, so its pointer is renewed for
        // each one.
        delegate.pController = pController;
        ASSERT_EQ(pController->SetMode(ccap::kModeDriver), 0);
        ASSERT_EQ(pController->SetDelegate(&delegate), 0);
    }

    // Returns kErrNoDevice unless exactly one device is listed; otherwise the first error from
    // SelectDevice or Open, or 0 when both succeed.
    std::int32_t Connect(std::int32_t lKind = ccap::kFinderUsb) {
        ccap::Finder* pFinder = nullptr;
        EXPECT_EQ(pController->GetDeviceFinder(&pFinder), 0);
        EXPECT_EQ(pFinder->SetKind(lKind), 0);
        EXPECT_EQ(pFinder->Start(), 0);
        ccap::Array* pDevices = nullptr;
        EXPECT_EQ(pFinder->GetDevices(&pDevices), 0);
        std::int32_t lResult = ccap::kErrNoDevice;
        if (pDevices->Count() == 1) {
            auto* pDevice = static_cast<ccap::DeviceInfo*>(pDevices->Element(0));
            EXPECT_STREQ(pDevice->Name(), L"CORVO HN-Z700");
            lResult = pController->SelectDevice(pDevice);
            if (lResult == 0) lResult = pController->Open();
        }
        // pDevice is an element borrowed from this array, so the array is released only after the
        // device has been selected.
        pDevices->Release();
        return lResult;
    }

    // The C++ type of the setting chooses the engine type: true makes a Boolean, 1 an Integer and
    // 1.0 a Float. Settings must therefore be written with the right kind of literal. The caller
    // owns the result and must release it.
    ccap::Value* Make(const Setting& setting) {
        ccap::Value* p = nullptr;
        if (const bool* pb = std::get_if<bool>(&setting)) {
            pController->CreateValue(ccap::kTypeBoolean, &p);
            static_cast<ccap::Boolean*>(p)->Set(*pb);
        } else if (const int* pn = std::get_if<int>(&setting)) {
            pController->CreateValue(ccap::kTypeInteger, &p);
            static_cast<ccap::Integer*>(p)->Set(*pn);
        } else {
            pController->CreateValue(ccap::kTypeFloat, &p);
            static_cast<ccap::Float*>(p)->Set(std::get<double>(setting));
        }
        return p;
    }

    // Commits settings, with a scan area of w x h inches when w is given.
    std::int32_t Commit(const std::map<std::wstring, Setting>& settings, double w = 0, double h = 0) {
        ccap::Value* pDict = nullptr;
        pController->CreateValue(ccap::kTypeDictionary, &pDict);
        auto* pSettings = static_cast<ccap::Dictionary*>(pDict);
        for (const auto& [key, setting] : settings) {
            ccap::Value* p = Make(setting);
            // The dictionary keeps its own reference, so the one from Make is given up straight
            // away. ValuesKeepTheirOwnReferences checks this rule.
            pSettings->Set(p, key.c_str());
            p->Release();
        }
        // The area is sent as an array holding one dictionary. With w left at 0 the key is not
        // sent at all, and h is ignored.
        if (w > 0) {
            ccap::Value* pArea = nullptr;
            ccap::Value* pAreas = nullptr;
            pController->CreateValue(ccap::kTypeDictionary, &pArea);
            pController->CreateValue(ccap::kTypeArray, &pAreas);
            for (auto [key, d] : {std::pair{L"kDrvScanWidth", w}, {L"kDrvScanHeight", h}}) {
                ccap::Value* p = Make(d);
                static_cast<ccap::Dictionary*>(pArea)->Set(p, key);
                p->Release();
            }
            static_cast<ccap::Array*>(pAreas)->Append(pArea);
            pSettings->Set(pAreas, L"kDrvScanArea");
            // The outer containers hold their own references by now, so releasing pDict after
            // SetValues lets go of the whole tree.
            pArea->Release();
            pAreas->Release();
        }
        const std::int32_t lResult = pController->SetValues(pSettings);
        pDict->Release();
        return lResult;
    }

    // A failed take is recorded as a test failure and gives back the default Page, so callers can
    // go on without a null check.
    Page Take() {
        Page page;
        ccap::Image* pImage = nullptr;
        EXPECT_EQ(pController->TakeNextImage(&pImage), 0);
        if (!pImage) return page;
        page.lSheet = pImage->SheetNumber();
        page.bBack = pImage->IsBackSide();
        page.lWidth = pImage->Width();
        page.lHeight = pImage->Height();
        page.lBits = pImage->BitsPerSample();
        page.lSamples = pImage->SamplesPerPixel();
        page.lResolution = pImage->Resolution();
        page.lFormat = pImage->Format();
        std::vector<std::uint8_t> chunk(1 << 16);
        // A read may return less than was asked, so only a read of zero bytes ends the page.
        // dwRead is reset on each pass, so a failing call that leaves it untouched ends the loop
        // as well.
        for (;;) {
            std::uint32_t dwRead = 0;
            EXPECT_EQ(pImage->Read(chunk.data(), static_cast<std::uint32_t>(chunk.size()), &dwRead), 0);
            if (dwRead == 0) break;
            page.bytes.insert(page.bytes.end(), chunk.begin(), chunk.begin() + dwRead);
        }
        pImage->Release();
        return page;
    }

    // Runs one scan to its end. IsNextImageReady waits for the next page, and false means that the
    // scan is over, whether the feeder ran empty or an error stopped it. An empty feeder gives an
    // empty vector.
    std::vector<Page> ScanAll() {
        std::vector<Page> pages;
        EXPECT_EQ(pController->StartScan(), 0);
        while (pController->IsNextImageReady())
            pages.push_back(Take());
        return pages;
    }

    // Declared first and so destroyed last: the library stays loaded until the delegate is gone.
    // TearDown has released the controller before either is destroyed.
    VirtualScanner engine;
    RecordingDelegate delegate;
    ccap::Controller* pController = nullptr;
};

// Connect does the checking here, as it succeeds only when the finder lists exactly one device and
// that device opens.
TEST_F(VirtualScannerTest, EveryFinderKindAndTheDeviceSourceListTheScanner) {
    for (std::int32_t lKind : {ccap::kFinderUsb, ccap::kFinderDiscovery, ccap::kFinderVirtual}) {
        Start();
        EXPECT_EQ(Connect(lKind), 0) << "finder kind " << lKind;
        EXPECT_TRUE(pController->IsOpen());
        // Start overwrites the pointer without releasing it, so an old controller left here would
        // be leaked and fail the count in TearDown.
        pController->Release();
        pController = nullptr;
    }
    // The finder kind that worked in the loop above now lists nothing, because the Finders key
    // limits which kinds answer.
    Start("Finders=1\n");
    EXPECT_EQ(Connect(ccap::kFinderDiscovery), ccap::kErrNoDevice);
}

TEST_F(VirtualScannerTest, StaticAddressSelection) {
    const struct {
        const char* pszScenario;
        const wchar_t* pszAddress;
        std::int32_t lExpected;
    } cases[] = {
        {"", L"192.168.1.20", 0},
        {"", L"scanner.local", ccap::kErrConnectionFailed},
        {"StaticAddress=10.0.0.7\n", L"10.0.0.7", 0},
        {"StaticAddress=10.0.0.7\n", L"10.0.0.8", ccap::kErrConnectionFailed},
    };
    for (const auto& c : cases) {
        Start(c.pszScenario);
        ccap::DeviceSource* pSource = nullptr;
        ASSERT_EQ(pController->GetDeviceSource(&pSource), 0);
        ccap::Array* pDevices = nullptr;
        ASSERT_EQ(pSource->GetKnownDevices(&pDevices), 0);
        ASSERT_EQ(pDevices->Count(), 1);
        auto* pDevice = static_cast<ccap::DeviceInfo*>(pDevices->Element(0));
        EXPECT_TRUE(pDevice->UsableForStaticAddress());
        // The address is set on a copy, which leaves the listed device as the engine gave it. The
        // copy carries its own reference and is released separately from the array.
        auto* pCopy = static_cast<ccap::DeviceInfo*>(pDevice->Copy());
        pCopy->SetConnectionKind(ccap::kConnectionStaticAddress);
        pCopy->SetAddress(c.pszAddress);
        EXPECT_EQ(pController->SelectDevice(pCopy), c.lExpected) << c.pszScenario << " " << c.pszAddress;
        pCopy->Release();
        pDevices->Release();
        pController->Release();
        pController = nullptr;
    }
}

TEST_F(VirtualScannerTest, CapabilitiesOfTheHnZ700) {
    // An empty entry takes the capability away. In "5;0,5" the part before the semicolon is the
    // default and the part after it lists the allowed values, as the kDrvBlankPageSkip row below
    // expects.
    Start("[Capabilities]\nkDrvDuplex=\nkDrvBlankPageSkip=5;0,5\n");
    ccap::Capability* pCap = nullptr;
    EXPECT_EQ(pController->GetCapability(L"kDrvDuplex", &pCap), ccap::kErrNotSupported);
    EXPECT_EQ(pCap, nullptr);

    ASSERT_EQ(pController->GetCapability(L"kDrvResolution", &pCap), 0);
    // The type is asserted before the cast because static_cast checks nothing at run time. A list
    // in place of a range would otherwise be read through the wrong interface.
    ASSERT_EQ(pCap->AllowedValues()->Type(), ccap::kTypeIntRange);
    auto* pRange = static_cast<ccap::IntRange*>(pCap->AllowedValues());
    EXPECT_EQ(pRange->Minimum(), 50);
    EXPECT_EQ(pRange->Maximum(), 1200);
    EXPECT_EQ(static_cast<ccap::Integer*>(pCap->Default())->Get(), 300);
    // The range and the default are borrowed from the capability and are not released on their
    // own, so they must not be used after this call.
    pCap->Release();

    ASSERT_EQ(pController->GetCapability(L"kDrvGamma", &pCap), 0);
    ASSERT_EQ(pCap->AllowedValues()->Type(), ccap::kTypeFloatRange);
    EXPECT_DOUBLE_EQ(static_cast<ccap::FloatRange*>(pCap->AllowedValues())->Minimum(), 0.5);
    EXPECT_DOUBLE_EQ(static_cast<ccap::Float*>(pCap->Default())->Get(), 2.2);
    pCap->Release();

    // The comparison covers the order of the allowed values as well as their presence. The default
    // need not come first: kDrvFunctionalUnitType lists 0 and then 1, with 1 as its default.
    const struct {
        const wchar_t* pszKey;
        std::vector<int> allowed;
        int iDefault;
    } lists[] = {
        {L"kDrvColorType", {0, 1, 3, -1}, 0},
        {L"kDrvDocumentSize", {2, 1, 5, 6, 7, 9, 10, 0, 3, -1, 1000}, 2},
        {L"kDrvFunctionalUnitType", {0, 1}, 1},
        {L"kDrvOrientation", {0, -1, 1, 2, 3}, 0},
        {L"kDrvBlankPageSkip", {0, 5}, 5},
    };
    for (const auto& l : lists) {
        ASSERT_EQ(pController->GetCapability(l.pszKey, &pCap), 0);
        auto* pArray = static_cast<ccap::Array*>(pCap->AllowedValues());
        std::vector<int> allowed;
        for (std::int32_t i = 0; i < pArray->Count(); ++i)
            allowed.push_back(static_cast<ccap::Integer*>(pArray->Element(i))->Get());
        EXPECT_EQ(allowed, l.allowed);
        EXPECT_EQ(static_cast<ccap::Integer*>(pCap->Default())->Get(), l.iDefault);
        pCap->Release();
    }
}

// The same keys give different answers once the functional unit changes. Unit 1 reports a height
// of 14.0 and a loaded document; unit 0, the flatbed, reports 11.7 and no document, because the
// scenario sets Document=0 for it. No device is connected, so these values are available before
// Open.
TEST_F(VirtualScannerTest, ControllerValuesFollowTheUnit) {
    Start("[Flatbed]\nDocument=0\n");
    const struct {
        int iUnit;
        double dHeight;
        bool bLoaded;
    } cases[] = {{1, 14.0, true}, {0, 11.7, false}};
    for (const auto& c : cases) {
        ccap::Value* pUnit = Make(c.iUnit);
        ASSERT_EQ(pController->SetValue(L"kDrvFunctionalUnitType", pUnit), 0);
        pUnit->Release();
        ccap::Value* p = nullptr;
        ASSERT_EQ(pController->GetValue(L"kDrvScanHeight", &p), 0);
        EXPECT_DOUBLE_EQ(static_cast<ccap::Float*>(p)->Get(), c.dHeight);
        p->Release();
        ASSERT_EQ(pController->GetValue(L"kDrvDocumentLoaded", &p), 0);
        EXPECT_EQ(static_cast<ccap::Boolean*>(p)->Get(), c.bLoaded) << "unit " << c.iUnit;
        p->Release();
    }
    ccap::Value* p = nullptr;
    // The feeder's long scan height is still answered although the loop has left the flatbed
    // selected.
    ASSERT_EQ(pController->GetValue(L"kDrvDocumentFeederLongScanHeight", &p), 0);
    EXPECT_DOUBLE_EQ(static_cast<ccap::Float*>(p)->Get(), 240.0);
    p->Release();
    EXPECT_EQ(pController->GetValue(L"kDrvNoSuchKey", &p), ccap::kErrNotSupported);
}

// An unknown key does not fail the whole call: GetValues returns 0 and the key is simply absent
// from the result. GetValue, asked for the same key alone, returns kErrNotSupported.
TEST_F(VirtualScannerTest, GetValuesAnswersTheKnownKeys) {
    Start();
    ccap::Value* pKeys = nullptr;
    pController->CreateValue(ccap::kTypeArray, &pKeys);
    for (const wchar_t* pszKey : {L"kDrvResolution", L"kDrvNoSuchKey", L"kDrvScanArea"}) {
        ccap::Value* p = nullptr;
        pController->CreateValue(ccap::kTypeString, &p);
        static_cast<ccap::String*>(p)->Set(pszKey);
        static_cast<ccap::Array*>(pKeys)->Append(p);
        p->Release();
    }
    ccap::Dictionary* pValues = nullptr;
    ASSERT_EQ(pController->GetValues(static_cast<ccap::Array*>(pKeys), &pValues), 0);
    EXPECT_EQ(static_cast<ccap::Integer*>(pValues->Get(L"kDrvResolution"))->Get(), 300);
    EXPECT_EQ(pValues->Get(L"kDrvNoSuchKey"), nullptr);
    auto* pAreas = static_cast<ccap::Array*>(pValues->Get(L"kDrvScanArea"));
    // The area is used through this pointer next, so a missing key has to stop the test here.
    ASSERT_NE(pAreas, nullptr);
    auto* pArea = static_cast<ccap::Dictionary*>(pAreas->Element(0));
    EXPECT_DOUBLE_EQ(static_cast<ccap::Float*>(pArea->Get(L"kDrvScanWidth"))->Get(), 8.5);
    EXPECT_DOUBLE_EQ(static_cast<ccap::Float*>(pArea->Get(L"kDrvScanHeight"))->Get(), 11.0);
    // Everything read from the result is borrowed from it, so this one release covers the areas
    // and their floats too.
    pValues->Release();
    pKeys->Release();
}

TEST_F(VirtualScannerTest, OneBitPageIsThePattern) {
    Start("[Feeder]\nSheets=1\n");
    ASSERT_EQ(Connect(), 0);
    // 10 by 1 inches at 100 dpi gives 1000 by 100 pixels. Colour type 0 delivers raw one-bit data,
    // which can be compared exactly, with no tolerance.
    ASSERT_EQ(Commit({{L"kDrvResolution", 100}, {L"kDrvColorType", 0}}, 10.0, 1.0), 0);
    std::vector<Page> pages = ScanAll();
    ASSERT_EQ(pages.size(), 1u);
    const Page& page = pages[0];
    EXPECT_EQ(page.lFormat, ccap::kFormatRaw);
    EXPECT_EQ(page.lWidth, 1000);
    EXPECT_EQ(page.lHeight, 100);
    EXPECT_EQ(page.lBits, 1);
    EXPECT_EQ(page.lSheet, 1);
    // 1000 one-bit pixels fill 125 bytes, and each line is padded to 128. The loop below also
    // expects the three padding bytes to be zero.
    const std::size_t stride = 128;
    ASSERT_EQ(page.bytes.size(), stride * 100);
    for (int y = 0; y < 100; ++y)
        for (int i = 0; i < 128; ++i) {
            std::uint8_t expected = 0;
            for (int b = 0; b < 8 && i * 8 + b < 1000; ++b)
                if (Expected(i * 8 + b, y, 1, 0, 0) >= 128) expected |= static_cast<std::uint8_t>(0x80 >> b);
            ASSERT_EQ(page.bytes[y * stride + i], expected) << "line " << y << " byte " << i;
        }
}

// JPEG loses detail, so the decoded page is held to the pattern by a limit on the worst sample and
// another on the average. The average catches a small shift over the whole page that the
// worst-case limit would let through.
TEST_F(VirtualScannerTest, JpegPagesDecodeToThePattern) {
    const struct {
        int iColourType;
        std::uint32_t dwSamples;
    } cases[] = {{1, 1}, {3, 3}, {-1, 3}};
    for (const auto& c : cases) {
        Start("[Feeder]\nSheets=2\n");
        ASSERT_EQ(Connect(), 0);
        // 1.5 inches at 75 dpi is 112.5 lines, and the half line is rounded up to the 113 checked
        // below.
        ASSERT_EQ(Commit({{L"kDrvResolution", 75}, {L"kDrvColorType", c.iColourType}, {L"kDrvDuplex", true}},
                         2.0, 1.5),
                  0);
        std::vector<Page> pages = ScanAll();
        ASSERT_EQ(pages.size(), 4u);
        const Page& page = pages[3]; // sheet 2, back
        EXPECT_EQ(page.lFormat, ccap::kFormatJpeg);
        EXPECT_EQ(page.lSamples, static_cast<std::int32_t>(c.dwSamples));
        kelcodec::Bitmap bitmap;
        ASSERT_EQ(kelcodec::DecodeImage(page.bytes.data(), page.bytes.size(), bitmap), 0);
        ASSERT_EQ(bitmap.dwWidth, 150u);
        ASSERT_EQ(bitmap.dwHeight, 113u);
        // Colour type -1 must come out with three samples, just as type 3 does.
        ASSERT_EQ(bitmap.dwSamples, c.dwSamples);
        EXPECT_DOUBLE_EQ(bitmap.dDpiX, 75.0);
        double dTotal = 0;
        int iWorst = 0;
        for (std::uint32_t y = 0; y < bitmap.dwHeight; ++y)
            for (std::uint32_t x = 0; x < bitmap.dwWidth; ++x)
                for (std::uint32_t s = 0; s < c.dwSamples; ++s) {
                    // The page is the back of sheet 2, hence serial 2 and face 1. At the top left
                    // corner the three samples should be 175, 251 and 166, from t = 175, 260 and
                    // 345, so the sample number matters as much as the position.
                    const int d = std::abs(
                        bitmap.pixels[(y * bitmap.dwWidth + x) * c.dwSamples + s] -
                        Expected(static_cast<int>(x), static_cast<int>(y), 2, 1, static_cast<int>(s)));
                    iWorst = std::max(iWorst, d);
                    dTotal += d;
                }
        EXPECT_LE(iWorst, 16) << "colour type " << c.iColourType;
        EXPECT_LE(dTotal / (150.0 * 113 * c.dwSamples), 2.0) << "colour type " << c.iColourType;
        pController->Release();
        pController = nullptr;
    }
}

// Each case lists the faces in the order they must arrive, so a missing, extra or swapped page
// fails the comparison of the two vectors.
TEST_F(VirtualScannerTest, FacesFollowTheCommit) {
    struct Face {
        std::int32_t lSheet;
        bool bBack;
        std::int32_t lResolution;
        bool operator==(const Face&) const = default;
    };
    // A dual image follows its own face at the second resolution before the back begins.
    // kDrvPagesToBeScanned counts faces, not sheets: 3 with duplex ends after the front of sheet
    // 2. Blank faces are dropped only when kDrvBlankPageSkip is committed, so 2B and 3F remove one
    // face from each of those sheets, and a blank page without it is delivered. The flatbed gives
    // a single front even with duplex set.
    const struct {
        const char* pszName;
        const char* pszScenario;
        std::map<std::wstring, Setting> settings;
        std::vector<Face> faces;
    } cases[] = {
        {"simplex", "[Feeder]\nSheets=2\n", {}, {{1, false, 50}, {2, false, 50}}},
        {"duplex",
         "[Feeder]\nSheets=2\n",
         {{L"kDrvDuplex", true}},
         {{1, false, 50}, {1, true, 50}, {2, false, 50}, {2, true, 50}}},
        {"dual image",
         "[Feeder]\nSheets=1\n",
         {{L"kDrvDuplex", true}, {L"kDrvDualImage", true}, {L"kDrvResolution2nd", 60}},
         {{1, false, 50}, {1, false, 60}, {1, true, 50}, {1, true, 60}}},
        {"blank faces skipped",
         "[Feeder]\nSheets=3\nBlank=2B,3F\n",
         {{L"kDrvDuplex", true}, {L"kDrvBlankPageSkip", 5}},
         {{1, false, 50}, {1, true, 50}, {2, false, 50}, {3, true, 50}}},
        {"blank faces kept", "[Feeder]\nSheets=1\nBlank=1F\n", {}, {{1, false, 50}}},
        {"pages in faces",
         "[Feeder]\nSheets=3\n",
         {{L"kDrvDuplex", true}, {L"kDrvPagesToBeScanned", 3}},
         {{1, false, 50}, {1, true, 50}, {2, false, 50}}},
        {"flatbed", "", {{L"kDrvFunctionalUnitType", 0}, {L"kDrvDuplex", true}}, {{1, false, 50}}},
        {"empty feeder", "[Feeder]\nSheets=0\n", {}, {}},
    };
    for (const auto& c : cases) {
        Start(c.pszScenario);
        ASSERT_EQ(Connect(), 0);
        std::map<std::wstring, Setting> settings = c.settings;
        // emplace does not replace an existing key, so a case could name its own resolution. The
        // others get 50 to keep the pages small.
        settings.emplace(L"kDrvResolution", 50);
        ASSERT_EQ(Commit(settings, 1.0, 1.0), 0);
        std::vector<Face> faces;
        for (const Page& page : ScanAll())
            faces.push_back({page.lSheet, page.bBack, page.lResolution});
        EXPECT_EQ(faces, c.faces) << c.pszName;
        pController->Release();
        pController = nullptr;
    }
}

// The sheet number starts again at 1 with each scan, while the serial that shapes the pattern runs
// on for as long as the generation lasts.
TEST_F(VirtualScannerTest, SheetSerialsContinueAcrossScansAndControllers) {
    Start("[Feeder]\nSheets=3\n");
    ASSERT_EQ(Connect(), 0);
    // The limit of one page leaves two of the three sheets in the feeder. Colour type 1 gives
    // one-sample JPEG pages, so the first decoded byte is the sample at the top left corner.
    ASSERT_EQ(
        Commit({{L"kDrvResolution", 50}, {L"kDrvColorType", 1}, {L"kDrvPagesToBeScanned", 1}}, 1.0, 1.0), 0);
    ASSERT_EQ(ScanAll().size(), 1u);
    pController->Release();
    // A second controller of the same generation finds the feeder as the first left it: sheets 2 and 3.
    ASSERT_EQ(engine.Create(&pController), 0);
    // Start is not used for this controller because it would begin a new generation with a full
    // feeder. No delegate is set on it either.
    ASSERT_EQ(Connect(), 0);
    ASSERT_EQ(Commit({{L"kDrvResolution", 50}, {L"kDrvColorType", 1}}, 1.0, 1.0), 0);
    std::vector<Page> pages = ScanAll();
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].lSheet, 1) << "sheet numbers count from 1 in each scan";
    kelcodec::Bitmap bitmap;
    ASSERT_EQ(kelcodec::DecodeImage(pages[1].bytes.data(), pages[1].bytes.size(), bitmap), 0);
    // Serial 3 gives 111 at the corner. Serial 2 would give 74, well outside the tolerance of 16.
    EXPECT_NEAR(bitmap.pixels[0], Expected(0, 0, 3, 0, 0), 16) << "the second page is sheet serial 3";
}

// Each case scans twice, as the second scan shows what the fault left in the feeder. The jam on
// sheet 2 lets one page out and keeps sheets 2 and 3 for later. A detected double feed delivers
// nothing and keeps all three. Undetected, sheets 1 and 2 pass as one page and sheet 3 follows, so
// the next scan finds the feeder empty.
TEST_F(VirtualScannerTest, FeederFaults) {
    const struct {
        const char* pszName;
        const char* pszScenario;
        std::map<std::wstring, Setting> settings;
        std::int32_t lError;
        std::size_t firstScan, secondScan; // pages of two scans
    } cases[] = {
        {"jam keeps the sheet", "[Feeder]\nSheets=3\nJam=2\n", {}, ccap::kErrPaperJam, 1, 2},
        {"detected double feed keeps both",
         "[Feeder]\nSheets=3\nDoubleFeed=1\n",
         {{L"kDrvDoubleFeedDetection", 1}},
         ccap::kErrDoubleFeed,
         0,
         3},
        {"undetected double feed loses the second", "[Feeder]\nSheets=3\nDoubleFeed=1\n", {}, 0, 2, 0},
    };
    for (const auto& c : cases) {
        Start(c.pszScenario);
        ASSERT_EQ(Connect(), 0);
        std::map<std::wstring, Setting> settings = c.settings;
        settings.emplace(L"kDrvResolution", 50);
        ASSERT_EQ(Commit(settings, 1.0, 1.0), 0);
        // The delegate is shared by the cases, so a code from the case before must be cleared.
        delegate.lLastError = 0;
        EXPECT_EQ(ScanAll().size(), c.firstScan) << c.pszName;
        EXPECT_EQ(delegate.lLastError, c.lError) << c.pszName;
        // dwThread is written when an error is reported. In a case without one it would hold an
        // old value or zero, so it is not compared.
        if (c.lError) {
            EXPECT_NE(delegate.dwThread, GetCurrentThreadId()) << "the delegate runs on the engine's thread";
        }
        // The settings stay committed on the controller, and the fault does not come back in this
        // second scan.
        EXPECT_EQ(ScanAll().size(), c.secondScan) << c.pszName;
        pController->Release();
        pController = nullptr;
    }
}

TEST_F(VirtualScannerTest, OpenCoverFailsOpenAndScan) {
    Start("[Cover]\nOpen=1\n");
    // Connect passes on the first error from selecting or opening the device.
    EXPECT_EQ(Connect(), ccap::kErrCoverOpen);
    pController->Release();
    pController = nullptr;
    Start();
    ASSERT_EQ(Connect(), 0);
    // The cover is opened between scans: the scenario is read again at each scan start.
    ASSERT_EQ(engine.Configure("[Scanner]\nGeneration=cover\nSearchMs=0\n[Cover]\nOpen=true\n"), 0);
    // The device was opened while the cover was closed, so the error has to come from the scan
    // start itself.
    EXPECT_EQ(pController->StartScan(), ccap::kErrCoverOpen);
}

// Via decides who hears of the error. Result returns it from StartScan or TakeNextImage. Delegate
// hands it to the callback, and the scan just ends, or StartScan answers kErrUnknown when the
// error strikes at the start. Cancel tells the delegate of the error and of a cancellation. With
// three sheets, an error after one page leaves two for the next scan, and one at the start leaves
// three.
TEST_F(VirtualScannerTest, InjectedErrors) {
    const struct {
        const char* pszError;
        std::int32_t lStart;    // StartScan's answer
        std::size_t pages;      // pages read
        std::int32_t lTake;     // TakeNextImage's answer after the pages, when the scan holds an error there
        std::int32_t lDelegate; // the code the delegate heard
        int iCancelled;
        std::size_t nextScan; // pages of the next scan: a sheet not yet imaged stays in the feeder
    } cases[] = {
        {"Code=2030\nAt=12\nVia=Result\n", 2030, 0, 0, 0, 0, 3},
        {"Code=2031\nAt=12\nVia=Delegate\n", ccap::kErrUnknown, 0, 0, 2031, 0, 3},
        {"Code=2016\nAfterPages=1\nVia=Result\n", 0, 1, 2016, 0, 0, 2},
        {"Code=2032\nAfterPages=2\nVia=Delegate\n", 0, 2, 0, 2032, 0, 1},
        {"Code=2033\nAfterPages=1\nVia=Cancel\n", 0, 1, 0, 2033, 1, 2},
    };
    for (const auto& c : cases) {
        Start(std::string("[Feeder]\nSheets=3\n[Error]\n") + c.pszError);
        ASSERT_EQ(Connect(), 0);
        ASSERT_EQ(Commit({{L"kDrvResolution", 50}}, 1.0, 1.0), 0);
        delegate.lLastError = 0;
        delegate.iCancelled = 0;
        ASSERT_EQ(pController->StartScan(), c.lStart) << c.pszError;
        std::size_t pages = 0;
        ccap::Image* pImage = nullptr;
        // The loop is written out because Take, and so ScanAll, would count the expected error
        // from TakeNextImage as a test failure.
        while (pController->IsNextImageReady()) {
            const std::int32_t lResult = pController->TakeNextImage(&pImage);
            if (lResult != 0) {
                EXPECT_EQ(lResult, c.lTake) << c.pszError;
                // The image of the pass before has already been released, so pImage must not be
                // used or released after a failed take.
                break;
            }
            pImage->Release();
            ++pages;
        }
        EXPECT_EQ(pages, c.pages) << c.pszError;
        // Times=1: the next scan runs clean. Its start waits for the last scan's thread, which may still be
        // telling the delegate when the reads end, so the delegate is checked after it.
        EXPECT_EQ(ScanAll().size(), c.nextScan) << c.pszError;
        EXPECT_EQ(delegate.lLastError, c.lDelegate) << c.pszError;
        EXPECT_EQ(delegate.iCancelled, c.iCancelled) << c.pszError;
        pController->Release();
        pController = nullptr;
    }
}

// The first page is held back for 3000 ms while the cancel comes after about 100 ms. If the cancel
// did not end the wait, the page would arrive in time and IsNextImageReady would return true.
TEST_F(VirtualScannerTest, CancelFromAnotherThreadEndsTheWait) {
    Start("[Feeder]\nSheets=3\nDelayMs=3000\n");
    ASSERT_EQ(Connect(), 0);
    ASSERT_EQ(pController->StartScan(), 0);
    std::thread canceller([&] {
        Sleep(100);
        pController->Cancel();
    });
    EXPECT_FALSE(pController->IsNextImageReady());
    // The thread uses pController and must be finished before the controller is closed.
    canceller.join();
    pController->Close();
    // The count is read after Close, not straight after the wait, since the delegate may be told
    // on the engine's thread.
    EXPECT_EQ(delegate.iCancelled, 1);
}

// Stopping ends the scan quietly: no further page is offered, and unlike Cancel it does not report
// a cancellation to the delegate.
TEST_F(VirtualScannerTest, StopEndsTheScan) {
    Start("[Feeder]\nSheets=3\n");
    ASSERT_EQ(Connect(), 0);
    ASSERT_EQ(Commit({{L"kDrvResolution", 50}}, 1.0, 1.0), 0);
    ASSERT_EQ(pController->StartScan(), 0);
    ASSERT_TRUE(pController->IsNextImageReady());
    ASSERT_EQ(pController->StopScan(), 0);
    EXPECT_FALSE(pController->IsNextImageReady());
    EXPECT_EQ(delegate.iCancelled, 0);
}

// The front of sheet 1 is taken and its back is still queued at the stop. That back is lost and
// the sheet is not fed again, while sheets 2 to 4, of which nothing was taken, return to the
// feeder. The next scan therefore gives 3 x 2 = 6 pages.
TEST_F(VirtualScannerTest, StopGivesBackOnlySheetsOfWhichNoFaceWasTaken) {
    Start("[Feeder]\nSheets=4\n");
    ASSERT_EQ(Connect(), 0);
    ASSERT_EQ(Commit({{L"kDrvResolution", 50}, {L"kDrvColorType", 1}, {L"kDrvDuplex", true}}, 1.0, 1.0), 0);
    ASSERT_EQ(pController->StartScan(), 0);
    // Every face queued before the stop: the back of the sheet taken stays queued behind it.
    while (pController->IsBusy())
        Sleep(1);
    const Page first = Take();
    EXPECT_EQ(first.lSheet, 1);
    EXPECT_FALSE(first.bBack);
    ASSERT_EQ(pController->StopScan(), 0);
    // The journal is read before the next scan, so these lines can come only from the stop.
    const std::string journal = engine.Journal();
    EXPECT_EQ(journal.find("scan: sheet 1 back in the feeder"), std::string::npos) << journal;
    EXPECT_NE(journal.find("scan: sheet 2 back in the feeder"), std::string::npos) << journal;
    std::vector<Page> pages = ScanAll();
    ASSERT_EQ(pages.size(), 6u) << "sheets 2 to 4, front and back";
    kelcodec::Bitmap bitmap;
    ASSERT_EQ(kelcodec::DecodeImage(pages[0].bytes.data(), pages[0].bytes.size(), bitmap), 0);
    // Serial 2 gives 74 at the corner. Had sheet 1 gone back as well, the first page would show
    // 37.
    EXPECT_NEAR(bitmap.pixels[0], Expected(0, 0, 2, 0, 0), 16) << "the next scan starts at sheet serial 2";
}

// At the end of the scan, sheet 2 waits as queued faces and sheet 3 sits between the feeder and
// imaging. They are given back from different places, so the test checks that sheet 2 is still fed
// before sheet 3, both for a stop and for a cancel.
TEST_F(VirtualScannerTest, SheetsGoBackInTheirOrderWhenTheScanEndsWithASheetInTheFeedPath) {
    for (const bool bCancel : {false, true}) {
        SCOPED_TRACE(bCancel ? "cancel" : "stop");
        Start("[Feeder]\nSheets=3\nHold=3\n");
        ASSERT_EQ(Connect(), 0);
        ASSERT_EQ(Commit({{L"kDrvResolution", 50}, {L"kDrvColorType", 1}, {L"kDrvDuplex", true}}, 1.0, 1.0),
                  0);
        ASSERT_EQ(pController->StartScan(), 0);
        // Sheet 3 is out of the feeder and not imaged while sheet 2's faces wait untaken behind sheet 1's
        // back.
        while (engine.Journal().find("scan: sheet 3 held in the feed path") == std::string::npos)
            Sleep(1);
        EXPECT_EQ(Take().lSheet, 1);
        ASSERT_EQ(bCancel ? pController->Cancel() : pController->StopScan(), 0);
        const std::vector<Page> pages = ScanAll();
        ASSERT_EQ(pages.size(), 4u) << "sheets 2 and 3, front and back";
        for (const int iSerial : {2, 3}) {
            kelcodec::Bitmap bitmap;
            // With duplex each sheet takes two pages, so the fronts of serials 2 and 3 are pages 0
            // and 2.
            const Page& front = pages[static_cast<std::size_t>(iSerial - 2) * 2];
            ASSERT_EQ(kelcodec::DecodeImage(front.bytes.data(), front.bytes.size(), bitmap), 0);
            // The corners should show 74 and 111. Swapped sheets would miss by 37, more than the
            // tolerance.
            EXPECT_NEAR(bitmap.pixels[0], Expected(0, 0, iSerial, 0, 0), 16)
                << "sheet serial " << iSerial << " is fed " << (iSerial == 2 ? "first" : "second");
        }
        pController->Release();
        pController = nullptr;
    }
}

// A caller must not take a short read for the end of the page. The page has 128 x 100 = 12800
// bytes, so with 100 bytes at most per read it takes at least 128 reads, then one of zero bytes to
// finish.
TEST_F(VirtualScannerTest, ReadLimitCutsReads) {
    Start("[Feeder]\nSheets=1\nReadLimit=100\n");
    ASSERT_EQ(Connect(), 0);
    ASSERT_EQ(Commit({{L"kDrvResolution", 100}}, 10.0, 1.0), 0);
    ASSERT_EQ(pController->StartScan(), 0);
    ASSERT_TRUE(pController->IsNextImageReady());
    ccap::Image* pImage = nullptr;
    ASSERT_EQ(pController->TakeNextImage(&pImage), 0);
    std::vector<std::uint8_t> buffer(4096);
    std::uint32_t dwRead = 0, dwTotal = 0;
    do {
        ASSERT_EQ(pImage->Read(buffer.data(), 4096, &dwRead), 0);
        EXPECT_LE(dwRead, 100u);
        dwTotal += dwRead;
    } while (dwRead);
    EXPECT_EQ(dwTotal, 128u * 100);
    pImage->Release();
}

// The [Dialog] keys stand for what a user would choose. The value read back must be 400, not the
// default of 300, which proves that the dialog changed the controller.
TEST_F(VirtualScannerTest, DialogSetsItsKeys) {
    Start("[Dialog]\nkDrvResolution=400\nkDrvGamma=1.8\n");
    ASSERT_EQ(pController->SetParentWindow(nullptr), 0);
    ASSERT_EQ(pController->RunSettingsDialog(), 0);
    ccap::Value* p = nullptr;
    ASSERT_EQ(pController->GetValue(L"kDrvResolution", &p), 0);
    EXPECT_EQ(static_cast<ccap::Integer*>(p)->Get(), 400);
    p->Release();
}

// Configure empties the journal, so its first three lines are the calls that Start makes after it.
// A commit is printed with its keys sorted, its floats to four decimals and its nested area
// written out.
TEST_F(VirtualScannerTest, JournalNamesCallsAndPrintsCommits) {
    Start();
    ASSERT_EQ(Commit({{L"kDrvResolution", 200}, {L"kDrvDuplex", true}, {L"kDrvGamma", 2.2}}, 8.5, 11.0), 0);
    const std::vector<std::string> lines = engine.JournalLines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "CreateExternalController() = 0");
    EXPECT_EQ(lines[1], "SetMode(4) = 0");
    EXPECT_EQ(lines[2], "SetDelegate() = 0");
    bool bFound = false;
    // The whole journal is searched, so the test does not depend on what the calls before
    // SetValues may write.
    for (const std::string& line : lines)
        bFound |= line == "SetValues({kDrvDuplex=true;kDrvGamma=2.2000;kDrvResolution=200;kDrvScanArea=[{"
                          "kDrvScanHeight=11.0000;kDrvScanWidth=8.5000}]}) = 0";
    EXPECT_TRUE(bFound) << engine.Journal();
}

// With the journal off a scan delivers the same bytes and the journal takes nothing; the next scenario
// without the key journals again, and a refused one names its fault whatever the last one said.
TEST_F(VirtualScannerTest, AJournalTurnedOffTakesNoLines) {
    auto scan = [&](const std::string& scenario) {
        // The key comes before any section header, so it falls into the [Scanner] section that
        // Start leaves open. Each Start also begins a new generation, so both scans feed sheet
        // serial 1 and their bytes can be compared.
        Start("Journalling=0\n[Feeder]\nSheets=1\n" + scenario);
        EXPECT_EQ(Connect(), 0);
        EXPECT_EQ(Commit({{L"kDrvResolution", 100}, {L"kDrvColorType", 0}}, 10.0, 1.0), 0);
        std::vector<Page> pages = ScanAll();
        pController->Release();
        pController = nullptr;
        return pages;
    };
    const std::vector<Page> quiet = scan("");
    // This must be checked before the next Start, whose Configure call would empty the journal
    // anyway.
    EXPECT_EQ(engine.Journal(), "");
    Start("[Feeder]\nSheets=1\n");
    EXPECT_EQ(Connect(), 0);
    EXPECT_EQ(Commit({{L"kDrvResolution", 100}, {L"kDrvColorType", 0}}, 10.0, 1.0), 0);
    const std::vector<Page> journalled = ScanAll();
    ASSERT_EQ(quiet.size(), 1u);
    ASSERT_EQ(journalled.size(), 1u);
    EXPECT_EQ(quiet[0].bytes, journalled[0].bytes);
    EXPECT_EQ(quiet[0].lWidth, journalled[0].lWidth);
    const std::string journal = engine.Journal();
    // Take asks for 65536 bytes, and the whole page of 128 x 100 = 12800 bytes arrives in one
    // read.
    EXPECT_NE(journal.find("Image.Read(65536) = 0 [12800]"), std::string::npos) << journal;
    EXPECT_NE(journal.find("TakeNextImage() sheet"), std::string::npos) << journal;
    pController->Release();
    pController = nullptr;

    ASSERT_EQ(engine.Configure("[Scanner]\nJournalling=0\n"), 0);
    ASSERT_EQ(engine.Configure("[Scanner]\nJournalling=0\n[Feeder]\nSheets=three\n"), ccap::kErrInvalidParameter);
    // pController has to be null by now. The creation fails, and TearDown would otherwise release
    // a controller that is already gone.
    EXPECT_EQ(engine.Create(&pController), ccap::kErrInvalidParameter);
    EXPECT_NE(engine.Journal().find("Sheets=three"), std::string::npos) << engine.Journal();
}

// Start cannot be used here, as it asserts that Configure succeeds. The refused scenario also
// makes the next creation fail with the same code, leaves the pointer null, and puts the faulty
// line in the journal.
TEST_F(VirtualScannerTest, BadScenarioLineFailsCreation) {
    ASSERT_EQ(engine.Configure("[Feeder]\nSheets=three\n"), ccap::kErrInvalidParameter);
    EXPECT_EQ(engine.Create(&pController), ccap::kErrInvalidParameter);
    EXPECT_EQ(pController, nullptr);
    EXPECT_NE(engine.Journal().find("Sheets=three"), std::string::npos) << engine.Journal();
}

// The dictionary holds its own reference, so 7 can still be read after the test gives up its own.
// Setting a key to null removes it, and the copy keeps its entry because it has its own set of
// keys. TearDown then finds no live objects only if these references balance.
TEST_F(VirtualScannerTest, ValuesKeepTheirOwnReferences) {
    Start();
    ccap::Value* pDict = nullptr;
    ccap::Value* pInt = nullptr;
    pController->CreateValue(ccap::kTypeDictionary, &pDict);
    pController->CreateValue(ccap::kTypeInteger, &pInt);
    static_cast<ccap::Integer*>(pInt)->Set(7);
    static_cast<ccap::Dictionary*>(pDict)->Set(pInt, L"k");
    pInt->Release();
    EXPECT_EQ(static_cast<ccap::Integer*>(static_cast<ccap::Dictionary*>(pDict)->Get(L"k"))->Get(), 7);
    ccap::Value* pCopy = pDict->Copy();
    static_cast<ccap::Dictionary*>(pDict)->Set(nullptr, L"k");
    EXPECT_EQ(static_cast<ccap::Dictionary*>(pDict)->Get(L"k"), nullptr);
    EXPECT_NE(static_cast<ccap::Dictionary*>(pCopy)->Get(L"k"), nullptr);
    pCopy->Release();
    pDict->Release();
}

} // namespace
