// zenthost scan: batches from the virtual scanner into image files, checked pixel by pixel against the
// scanner's pattern; exit codes and the files left behind when the driver, an option or a file fails.
#include <gtest/gtest.h>

#include <objbase.h>
#include <wincodec.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "imaging/codec/jpegcodec.h"
#include "pattern.h"
#include "scan.h"
#include "scancommand.h"
#include "settings_files.h"
#include "start_fixture.h"

namespace {

namespace fs = std::filesystem;

// The size, resolution and format are the file's own, read before any conversion, so a test can
// check the stored depth apart from the pixel values. The grey samples lie row by row without
// padding: pixel (x, y) is at y * uWidth + x.
struct Frame {
    UINT uWidth = 0, uHeight = 0;
    double dDpiX = 0, dDpiY = 0;
    WICPixelFormatGUID format{};
    std::vector<std::uint8_t> grey; // 8 bits a pixel
};

// Every frame of an image file, converted to 8-bit grey; empty when the file cannot be read.
std::vector<Frame> ReadFrames(const fs::path& path) {
    std::vector<Frame> frames;
    // The result is kept because CoUninitialize may balance a successful call only. If the thread
    // already has another apartment model, this call fails and the one at the end is left out.
    const HRESULT hrInit = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    {
        IWICImagingFactory* pFactory = nullptr;
        IWICBitmapDecoder* pDecoder = nullptr;
        // From here on each step runs only while hr is a success, so the first failure falls
        // through to the releases below instead of leaving early with interfaces still held.
        HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IWICImagingFactory, reinterpret_cast<void**>(&pFactory));
        if (SUCCEEDED(hr))
            hr = pFactory->CreateDecoderFromFilename(path.wstring().c_str(), nullptr, GENERIC_READ,
                                                     WICDecodeMetadataCacheOnDemand, &pDecoder);
        UINT uCount = 0;
        if (SUCCEEDED(hr)) hr = pDecoder->GetFrameCount(&uCount);
        // A frame that fails sets hr and so ends the loop as well. Both interface pointers start
        // as null in each turn, which lets the releases at its end tell what was obtained.
        for (UINT i = 0; SUCCEEDED(hr) && i < uCount; ++i) {
            Frame f;
            IWICBitmapFrameDecode* pFrame = nullptr;
            IWICFormatConverter* pConverter = nullptr;
            hr = pDecoder->GetFrame(i, &pFrame);
            if (SUCCEEDED(hr)) hr = pFrame->GetSize(&f.uWidth, &f.uHeight);
            if (SUCCEEDED(hr)) hr = pFrame->GetResolution(&f.dDpiX, &f.dDpiY);
            if (SUCCEEDED(hr)) hr = pFrame->GetPixelFormat(&f.format);
            if (SUCCEEDED(hr) && IsEqualGUID(f.format, GUID_WICPixelFormatBlackWhite)) {
                // The converter here takes no 1-bit source: the bits are spread by hand, set bits white.
                const UINT uStride = (f.uWidth + 7) / 8;
                // Rows of 1-bit pixels are rounded up to whole bytes: a width of 2550 gives (2550
                // + 7) / 8 = 319 bytes, the last of them partly padding.
                std::vector<std::uint8_t> bits(static_cast<std::size_t>(uStride) * f.uHeight);
                hr = pFrame->CopyPixels(nullptr, uStride, static_cast<UINT>(bits.size()), bits.data());
                f.grey.resize(static_cast<std::size_t>(f.uWidth) * f.uHeight);
                // The leftmost pixel is the highest bit of its byte. For x = 10 that is byte 1 of
                // the row with mask 0x80 >> 2 = 0x20.
                for (UINT y = 0; SUCCEEDED(hr) && y < f.uHeight; ++y)
                    for (UINT x = 0; x < f.uWidth; ++x)
                        f.grey[static_cast<std::size_t>(y) * f.uWidth + x] =
                            (bits[static_cast<std::size_t>(y) * uStride + x / 8] & (0x80 >> (x % 8))) ? 255
                                                                                                      : 0;
            } else {
                // This branch is also reached when an earlier call failed, since the condition
                // above tests hr first. The check here keeps that failure from being overwritten
                // by a successful converter creation.
                if (SUCCEEDED(hr)) hr = pFactory->CreateFormatConverter(&pConverter);
                if (SUCCEEDED(hr))
                    hr = pConverter->Initialize(pFrame, GUID_WICPixelFormat8bppGray, WICBitmapDitherTypeNone,
                                                nullptr, 0.0, WICBitmapPaletteTypeCustom);
                if (SUCCEEDED(hr)) {
                    f.grey.resize(static_cast<std::size_t>(f.uWidth) * f.uHeight);
                    // The row stride equals the width, one byte a pixel, which gives grey the same
                    // unpadded layout as the hand-spread branch.
                    hr = pConverter->CopyPixels(nullptr, f.uWidth, static_cast<UINT>(f.grey.size()),
                                                f.grey.data());
                }
            }
            if (pConverter) pConverter->Release();
            if (pFrame) pFrame->Release();
            if (SUCCEEDED(hr)) frames.push_back(std::move(f));
        }
        // The answer is all or nothing: if the third of three frames cannot be read, the caller
        // gets none, and its check of the frame count fails rather than passing on a shorter
        // batch.
        if (FAILED(hr)) frames.clear();
        // The decoder and the factory go before CoUninitialize, because no COM interface may be
        // used once the apartment is closed.
        if (pDecoder) pDecoder->Release();
        if (pFactory) pFactory->Release();
    }
    if (SUCCEEDED(hrInit)) CoUninitialize();
    return frames;
}

// Binary mode keeps line ends and image bytes as they are on disk, which the byte-for-byte JPEG
// comparison needs. A file that cannot be opened reads as an empty string.
std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Pixels of a 1-bit frame that differ from sheet s's front: white where the sample is at least 128.
long long BitonalMismatches(const Frame& f, int s, int k = 0) {
    long long n = 0;
    for (UINT y = 0; y < f.uHeight; ++y)
        for (UINT x = 0; x < f.uWidth; ++x) {
            // A sample of 127 wants black (0) and one of 128 wants white (255), the two values
            // ReadFrames gives for 1-bit pixels. The parameter k picks the side, 0 for the front.
            const int want = vscan::PatternSample(x, y, s, k, 0) >= 128 ? 255 : 0;
            n += f.grey[static_cast<std::size_t>(y) * f.uWidth + x] != want;
        }
    return n;
}

// Runs the scan command inside the test process, with a temporary folder for each case. A test
// writes a scenario, calls Scan, then checks the exit code, the captured texts and the names left
// in the folder.
class ScanCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The counter lives as long as the process. With the process id it gives each case its own
        // folder and generation, also when several test processes run at once; process 4120 names
        // its third case's generation "4120-3".
        static int s_iCase = 0;
        wchar_t szTemp[MAX_PATH];
        GetTempPathW(MAX_PATH, szTemp);
        folder = fs::path(szTemp) /
                 (L"kel_scan_" + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(++s_iCase));
        // A folder left by an earlier process that had the same id would otherwise add its files
        // to what Names() reports.
        fs::remove_all(folder);
        fs::create_directories(folder);
        generation = std::to_string(GetCurrentProcessId()) + "-" + std::to_string(s_iCase);
    }
    void TearDown() override {
        // The overloads that take an error code do not throw, so a file still held open cannot
        // turn the cleanup into an exception.
        std::error_code ec;
        fs::remove_all(folder, ec);
        fs::remove(JournalPath(), ec);
    }

    // The suffix is added to the folder's own name, which puts the journal next to the folder and
    // not in it. Names() therefore does not list it, and TearDown has to remove it separately.
    fs::path JournalPath() const { return fs::path(folder.wstring() + L".journal"); }
    // The virtual scanner's journal of this case, as its scenario's Journal file holds it.
    std::string EngineJournal() const { return ReadText(JournalPath()); }

    // The scenario of this case; a generation of its own gives a freshly loaded feeder (sheets 1, 2, ...).
    void Scenario(const std::string& sections) {
        // The device search takes no time here; the journal goes to a file beside the case's folder.
        std::ofstream(folder / "scenario.ini", std::ios::binary)
            << "[Scanner]\nGeneration=" << generation << "\nSearchMs=0\nJournal=" << JournalPath().string()
            << "\n"
            << sections;
    }

    // Runs the command with the given arguments and returns its exit code, leaving what it printed
    // in output and errors. When the case has a scenario file, it is passed ahead of the test's
    // own arguments.
    int Scan(std::vector<std::wstring> args) {
        if (fs::exists(folder / "scenario.ini")) {
            // Both insertions go to the front, so the path is put in first and the option second;
            // the result reads --scenario, path, then the rest.
            args.insert(args.begin(), (folder / "scenario.ini").wstring());
            args.insert(args.begin(), L"--scenario");
        }
        const fs::path outPath = folder / "out.txt", errPath = folder / "err.txt";
        std::FILE* out = _wfopen(outPath.c_str(), L"w+");
        std::FILE* err = _wfopen(errPath.c_str(), L"w+");
        const int iExit = zent::ScanCommand(args, hosttest::ModuleFolder(), out, err);
        // Closing flushes the streams, so it has to come before the texts are read back.
        std::fclose(out);
        std::fclose(err);
        output = ReadText(outPath);
        errors = ReadText(errPath);
        // The capture files lie in the case's folder and must be gone before a test calls Names(),
        // which would otherwise count them among the command's files.
        fs::remove(outPath);
        fs::remove(errPath);
        return iExit;
    }

    std::wstring At(const wchar_t* pszName) const { return (folder / pszName).wstring(); }

    // The names in the case's folder besides the scenario.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().filename() != "scenario.ini") names.push_back(e.path().filename().string());
        // A directory iterator promises no order, while the tests compare against a fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }

    settingsfiles::AllCopies files;
    fs::path folder;
    std::string generation;
    // These hold the texts of the latest Scan call; each call replaces them.
    std::string output, errors;
};

// No mode is given, so this also pins black and white as the default. Each page is compared with
// its own sheet's pattern, which catches swapped or repeated pages and not just wrong pixels.
TEST_F(ScanCommandTest, ThreeSheetsGiveAPngEachWithThePatternsPixels) {
    Scenario("[Feeder]\nSheets=3\n");
    ASSERT_EQ(Scan({L"--source", L"feeder", L"--resolution", L"300", At(L"page.png")}), 0) << errors;
    EXPECT_EQ(Names(), (std::vector<std::string>{"page-001.png", "page-002.png", "page-003.png"}));
    for (int s = 1; s <= 3; ++s) {
        SCOPED_TRACE("sheet " + std::to_string(s));
        wchar_t szName[32];
        std::swprintf(szName, 32, L"page-%03d.png", s);
        const std::vector<Frame> frames = ReadFrames(folder / szName);
        // The test has to stop here on a wrong count, as the next line takes the first element.
        ASSERT_EQ(frames.size(), 1u);
        const Frame& f = frames[0];
        EXPECT_TRUE(IsEqualGUID(f.format, GUID_WICPixelFormatBlackWhite));
        EXPECT_NEAR(f.dDpiX, 300.0, 0.01);
        EXPECT_NEAR(f.dDpiY, 300.0, 0.01);
        // The size bounds give the pixel check its meaning: a frame without pixels would count no
        // mismatches either.
        EXPECT_GT(f.uWidth, 2400u);
        EXPECT_GT(f.uHeight, 3200u);
        EXPECT_EQ(BitonalMismatches(f, s), 0);
    }
    EXPECT_NE(output.find("page 3:"), std::string::npos) << output;
    EXPECT_NE(output.find("3 pages"), std::string::npos) << output;
}

// The TIFF takes the output name as given, without a page number, and collects the batch as
// frames. No resolution is passed, so the check for 300 dpi covers the default.
TEST_F(ScanCommandTest, ThreeSheetsGiveOneTiffOfThreeFrames) {
    Scenario("[Feeder]\nSheets=3\n");
    ASSERT_EQ(Scan({L"--source", L"feeder", L"--page-size", L"letter", At(L"batch.tif")}), 0) << errors;
    EXPECT_EQ(Names(), (std::vector<std::string>{"batch.tif"}));
    const std::vector<Frame> frames = ReadFrames(folder / "batch.tif");
    ASSERT_EQ(frames.size(), 3u);
    for (int s = 1; s <= 3; ++s) {
        // Sheets count from 1 and frames from 0.
        const Frame& f = frames[static_cast<std::size_t>(s - 1)];
        EXPECT_TRUE(IsEqualGUID(f.format, GUID_WICPixelFormatBlackWhite)) << s;
        EXPECT_NEAR(f.dDpiX, 300.0, 0.01) << s;
        EXPECT_EQ(BitonalMismatches(f, s), 0) << s;
    }
}

TEST_F(ScanCommandTest, DuplexGreyTiffHoldsFrontsAndBacksAsTheEngineDrewThem) {
    Scenario("[Feeder]\nSheets=2\n");
    ASSERT_EQ(Scan({L"--duplex", L"--mode", L"gray", L"--resolution", L"100", At(L"duplex.tiff")}), 0)
        << errors;
    const std::vector<Frame> frames = ReadFrames(folder / "duplex.tiff");
    ASSERT_EQ(frames.size(), 4u);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const Frame& f = frames[i];
        // Fronts and backs alternate: frames 0, 1, 2 and 3 are sheet 1 front, sheet 1 back, sheet
        // 2 front and sheet 2 back.
        const int s = static_cast<int>(i / 2) + 1, k = static_cast<int>(i % 2);
        SCOPED_TRACE("sheet " + std::to_string(s) + (k ? " back" : " front"));
        EXPECT_TRUE(IsEqualGUID(f.format, GUID_WICPixelFormat8bppGray));
        // The engine hands grey as JPEG; the page is its stream decoded.
        std::vector<std::uint8_t> drawn(static_cast<std::size_t>(f.uWidth) * f.uHeight);
        for (UINT y = 0; y < f.uHeight; ++y)
            for (UINT x = 0; x < f.uWidth; ++x)
                drawn[static_cast<std::size_t>(y) * f.uWidth + x] =
                    static_cast<std::uint8_t>(vscan::PatternSample(x, y, s, k, 0));
        std::vector<std::uint8_t> stream;
        // JPEG loses detail, so the raw pattern would not match the page. The expected pixels take
        // the same way through the codec: drawn, encoded at this test's 100 dpi, then decoded.
        ASSERT_EQ(kelcodec::EncodeJpeg(drawn.data(), f.uWidth, f.uHeight, 1, f.uWidth, 100.0, stream), 0);
        kelcodec::Bitmap decoded;
        ASSERT_EQ(kelcodec::DecodeImage(stream.data(), stream.size(), decoded), 0);
        EXPECT_TRUE(decoded.pixels == f.grey);
    }
}

// Equality with a fresh encoding of the pattern shows that the page's JPEG data goes into the file
// as it came, without being decoded and compressed a second time.
TEST_F(ScanCommandTest, JpegOfAGreyPageIsTheEnginesStreamByteForByte) {
    Scenario("[Feeder]\nSheets=1\n");
    ASSERT_EQ(Scan({L"--mode", L"gray", L"--resolution", L"150", At(L"grey.jpg")}), 0) << errors;
    EXPECT_EQ(Names(), (std::vector<std::string>{"grey-001.jpg"}));
    const std::string file = ReadText(folder / "grey-001.jpg");
    kelcodec::Bitmap seen;
    // The file is decoded to learn the page's size, from which the expected picture is drawn.
    ASSERT_EQ(kelcodec::DecodeImage(file.data(), file.size(), seen), 0);
    ASSERT_EQ(seen.dwSamples, 1u);
    // The stream the engine encoded for sheet 1's front, as large as the file's image.
    const std::uint32_t w = seen.dwWidth, h = seen.dwHeight;
    std::vector<std::uint8_t> drawn(static_cast<std::size_t>(w) * h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            drawn[static_cast<std::size_t>(y) * w + x] =
                static_cast<std::uint8_t>(vscan::PatternSample(x, y, 1, 0, 0));
    std::vector<std::uint8_t> stream;
    ASSERT_EQ(kelcodec::EncodeJpeg(drawn.data(), w, h, 1, w, 150.0, stream), 0);
    // The sizes are compared on their own so that a difference in length shows as two numbers; the
    // comparison of the contents says only true or false.
    EXPECT_EQ(file.size(), stream.size());
    EXPECT_TRUE(file == std::string(stream.begin(), stream.end()));
}

// A single flatbed page still gets the number 001. The second scan writes to the same folder, so
// the last list holds the pages of both.
TEST_F(ScanCommandTest, FlatbedGivesOnePageAndAutomaticStopsWhenTheFeederIsEmpty) {
    Scenario("[Feeder]\nSheets=2\n");
    EXPECT_EQ(Scan({L"--source", L"flatbed", At(L"glass.png")}), 0) << errors;
    EXPECT_EQ(Names(), (std::vector<std::string>{"glass-001.png"}));
    EXPECT_EQ(Scan({L"--source", L"auto", At(L"auto.png")}), 0) << errors;
    EXPECT_EQ(Names(), (std::vector<std::string>{"auto-001.png", "auto-002.png", "glass-001.png"}));
}

// Exit code 1 stands for a scan that failed on the way, as against 2 for input refused beforehand.
// The page finished before the jam must stay and be readable in full.
TEST_F(ScanCommandTest, JamAtSheetTwoKeepsPageOneAndExitsWithTheJamsText) {
    Scenario("[Feeder]\nSheets=3\nJam=2\n");
    EXPECT_EQ(Scan({At(L"page.png")}), 1);
    EXPECT_NE(errors.find("Your original has fed incorrectly."), std::string::npos) << errors;
    EXPECT_NE(errors.find("-4707"), std::string::npos) << errors;
    EXPECT_EQ(Names(), (std::vector<std::string>{"page-001.png"}));
    const std::vector<Frame> frames = ReadFrames(folder / "page-001.png");
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(BitonalMismatches(frames[0], 1), 0);
}

// Unlike the PNG case, the batch here is one file that is still being written when the jam comes.
// It has to be finished with the one frame it has, not dropped or left under a temporary name.
TEST_F(ScanCommandTest, JamAtSheetTwoClosesTheTiffWithItsFirstFrame) {
    Scenario("[Feeder]\nSheets=3\nJam=2\n");
    EXPECT_EQ(Scan({At(L"batch.tif")}), 1);
    EXPECT_EQ(Names(), (std::vector<std::string>{"batch.tif"}));
    const std::vector<Frame> frames = ReadFrames(folder / "batch.tif");
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(BitonalMismatches(frames[0], 1), 0);
}

// The feeder holds more sheets than the limit, so the batch ends by the limit and not for want of
// paper. Such a stop counts as success and prints no error.
TEST_F(ScanCommandTest, PageLimitStopsTheBatchAndTheDriverEndsCleanly) {
    Scenario("[Feeder]\nSheets=4\n");
    // Scanning ahead off by the setting's number, on by its name in the --opt=value form.
    for (const std::vector<std::wstring>& set :
         {std::vector<std::wstring>{L"--set", L"1293=0"}, std::vector<std::wstring>{L"--set=ScanAhead=1"}}) {
        SCOPED_TRACE(set.size());
        std::vector<std::wstring> args = set;
        // Both turns write the same names, so the second would be refused without --overwrite.
        args.insert(args.end(), {L"--pages", L"2", L"--overwrite", At(L"two.png")});
        EXPECT_EQ(Scan(args), 0) << errors;
        EXPECT_EQ(Names(), (std::vector<std::string>{"two-001.png", "two-002.png"}));
        EXPECT_EQ(errors, "");
    }
}

// Each row must be refused with exit code 2, a telling message and an empty folder.
TEST_F(ScanCommandTest, BadInputExitsTwoBeforeAnyFile) {
    Scenario("[Feeder]\nSheets=1\n");
    struct Case {
        std::vector<std::wstring> args;
        const char* pszSaid; // a part of the error text
    };
    // The rows cover both spellings, "--opt value" and "--opt=value". In --set=scanahead=7 the
    // first equals sign ends the option and the second splits name from value; the message shows
    // the name was found despite its lower case. The last row's --scenario follows the one Scan
    // adds, and its absent file must still be reported.
    const Case cases[] = {
        {{L"--resolution", L"333", At(L"a.png")}, "offers 75"},
        {{L"--resolution", L"-1", At(L"a.png")}, "--resolution"},
        {{L"--source", L"tray", At(L"a.png")}, "auto, flatbed or feeder"},
        {{L"--mode", L"sepia", At(L"a.png")}, "bw, gray or color"},
        {{L"--duplex", L"--source", L"flatbed", At(L"a.png")}, "feeder"},
        {{L"--format", L"jpeg", At(L"a.jpg")}, "Compression (259) does not offer 6"},
        {{L"--page-size", L"Napkin", At(L"a.png")}, "\"Letter - 8.5 x 11 in\""},
        {{L"--set", L"1293", At(L"a.png")}, "NAME=VALUE"},
        {{L"--set", L"1293=7", At(L"a.png")}, "ScanAhead (1293) does not offer 7; it offers 0"},
        {{L"--set=scanahead=7", At(L"a.png")}, "ScanAhead (1293) does not offer 7; it offers 0"},
        {{L"--set", L"4444=1", At(L"a.png")}, "setting 4444"},
        {{L"--set", L"NoSuchSetting=1", At(L"a.png")}, "no setting is named \"NoSuchSetting\""},
        {{L"--resolution=333", At(L"a.png")}, "offers 75"},
        {{L"-"}, "not to standard output"},
        {{L"--format", L"png", L"-"}, "not to standard output"},
        {{L"--pages", L"0", At(L"a.png")}, "--pages"},
        {{L"--format", L"gif", At(L"a.png")}, "tiff, png or jpeg"},
        {{At(L"a.bmp")}, "--format"},
        {{L"--device", L"CORVO HN-Z700", At(L"a.png")}, "MODEL on CONNECTION"},
        {{L"--bogus", L"1", At(L"a.png")}, "unknown option"},
        {{L"--overwrite"}, "no OUTPUT"},
        {{At(L"a.png"), At(L"b.png")}, "one OUTPUT"},
        {{At(L"missing\\a.png")}, "no such folder"},
        {{L"--scenario", At(L"none.ini"), At(L"a.png")}, "no such file"},
    };
    for (const Case& c : cases) {
        // The arguments are narrowed character by character, which is enough for a trace message;
        // nothing is checked against this text.
        std::string words;
        for (const std::wstring& a : c.args)
            words += std::string(a.begin(), a.end()) + " ";
        SCOPED_TRACE(words);
        EXPECT_EQ(Scan(c.args), 2);
        EXPECT_NE(errors.find(c.pszSaid), std::string::npos) << errors;
        EXPECT_EQ(Names(), std::vector<std::string>{});
    }
}

// The two names cover both ways an output maps to files: keep.tif is the file itself, while
// keep.png stands for keep-001.png and on, so the clash is with a name the user did not type.
TEST_F(ScanCommandTest, NothingIsReplacedWithoutOverwrite) {
    Scenario("[Feeder]\nSheets=2\n");
    for (const wchar_t* pszName : {L"keep.tif", L"keep-001.png"}) {
        SCOPED_TRACE(std::string(pszName, pszName + wcslen(pszName)));
        std::ofstream(folder / pszName, std::ios::binary) << "mine";
        // This local hides the fixture's member of the same name; inside the loop it is the OUTPUT
        // argument, not the printed text.
        const std::wstring output = std::wstring(pszName) == L"keep.tif" ? At(L"keep.tif") : At(L"keep.png");
        EXPECT_EQ(Scan({output}), 2);
        EXPECT_NE(errors.find("--overwrite"), std::string::npos) << errors;
        EXPECT_EQ(ReadText(folder / pszName), "mine");
        EXPECT_EQ(Names().size(), 1u);
        EXPECT_EQ(Scan({L"--overwrite", output}), 0) << errors;
        // Two sheets make two frames in the TIFF, but one frame in each PNG.
        EXPECT_EQ(ReadFrames(folder / pszName).size(), std::wstring(pszName) == L"keep.tif" ? 2u : 1u);
        // The folder is emptied for the next turn, whose count of one name would otherwise include
        // this turn's pages.
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().filename() != "scenario.ini") fs::remove(e.path());
    }
}

// The first page's name is free, so the scan starts and the clash comes at page 2. That makes it a
// failure on the way, exit code 1, where a clash on the first name gives 2.
TEST_F(ScanCommandTest, LaterPageThatWouldReplaceAFileFailsAndKeepsBoth) {
    Scenario("[Feeder]\nSheets=3\n");
    std::ofstream(folder / "p-002.png", std::ios::binary) << "mine";
    EXPECT_EQ(Scan({At(L"p.png")}), 1);
    EXPECT_NE(errors.find("p-002.png"), std::string::npos) << errors;
    EXPECT_EQ(ReadText(folder / "p-002.png"), "mine");
    EXPECT_EQ(Names(), (std::vector<std::string>{"p-001.png", "p-002.png"}));
}

// The device name has the required MODEL on CONNECTION form, so it passes the argument checks and
// fails when the driver starts, hence exit code 1 and not 2.
TEST_F(ScanCommandTest, FailedStartCancelsTheDriversDialogAndSaysSo) {
    Scenario("[Feeder]\nSheets=1\n");
    EXPECT_EQ(Scan({L"--device", L"CORVO HN-Z700X on USB", At(L"a.png")}), 1);
    EXPECT_NE(errors.find("\"Select Device\" was cancelled"), std::string::npos) << errors;
    EXPECT_NE(errors.find("did not start"), std::string::npos) << errors;
    EXPECT_EQ(Names(), std::vector<std::string>{});
}

TEST_F(ScanCommandTest, EmptyFeederIsAFailureWithNoPage) {
    Scenario("[Feeder]\nSheets=0\n");
    EXPECT_EQ(Scan({L"--source", L"feeder", At(L"a.png")}), 1);
    EXPECT_NE(errors.find("no page"), std::string::npos) << errors;
    EXPECT_EQ(Names(), std::vector<std::string>{});
}

// Help wins over the rest of the line: there is no OUTPUT here, which would otherwise be an error.
// No scenario is written either, so Scan adds nothing to the arguments.
TEST_F(ScanCommandTest, HelpPrintsTheUsageOnStandardOutput) {
    for (const wchar_t* pszHelp : {L"--help", L"-h"}) {
        EXPECT_EQ(Scan({L"--mode", L"gray", pszHelp}), 0);
        EXPECT_NE(output.find("usage: zenthost scan"), std::string::npos) << output;
        EXPECT_EQ(errors, "");
    }
}

// An output that cannot be written is found before the driver feeds a sheet: the engine's journal shows
// no sheet taken from the feeder, and no file is left.
TEST_F(ScanCommandTest, UnwritableOutputFeedsNoSheet) {
    Scenario("[Feeder]\nSheets=2\n");
    // The command runs in this process, so its temporary file, named after the output, the process
    // id and ".part", can be predicted and blocked.
    const std::wstring pid = std::to_wstring(GetCurrentProcessId());
    struct Case {
        const wchar_t* pszOutput;
        std::wstring blocker; // a folder in the way of the file or of its temporary file
        bool bOverwrite;
        int iExit;
        const char* pszSaid;
    };
    // The first three rows put a folder where the temporary file goes, and creating the file fails
    // with 0x80070005, access denied. The last two put it at the final name, which is refused as
    // bad input with exit code 2 even under --overwrite.
    const Case cases[] = {
        {L"batch.tif", L"batch.tif." + pid + L".part", false, 1, "0x80070005"},
        {L"page.png", L"page-001.png." + pid + L".part", false, 1, "0x80070005"},
        {L"page.jpg", L"page-001.jpg." + pid + L".part", true, 1, "0x80070005"},
        {L"batch.tif", L"batch.tif", true, 2, "is a folder"},
        {L"page.png", L"page-001.png", true, 2, "is a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fs::path(c.blocker).string());
        fs::create_directory(folder / c.blocker);
        std::vector<std::wstring> args = {At(c.pszOutput)};
        if (c.bOverwrite) args.insert(args.begin(), L"--overwrite");
        EXPECT_EQ(Scan(args), c.iExit);
        EXPECT_NE(errors.find(c.pszSaid), std::string::npos) << errors;
        EXPECT_EQ(Names(), std::vector<std::string>{fs::path(c.blocker).string()});
        EXPECT_EQ(EngineJournal().find("leaves the feeder"), std::string::npos) << EngineJournal();
        // This removes an empty folder only and throws if anything was put inside; the next row
        // needs the name free again.
        fs::remove(folder / c.blocker);
    }
}

// The virtual scanner's own reason for a failed start reaches the operator: the scenario line it cannot read
// (file, line, key), or its open cover.
TEST_F(ScanCommandTest, FailedStartSaysTheVirtualScannersReason) {
    struct Case {
        const char* pszSections;
        const char* pszSaid;
    };
    const Case cases[] = {
        {"[Feeder]\nSheets=3\nJam=two\n",
         "scenario.ini line 7, [Feeder] key \"Jam\": \"Jam=two\" not understood"},
        {"[Feedr]\nSheets=3\n", "scenario.ini line 5: \"[Feedr]\" not understood"},
        {"[Cover]\nOpen=1\n", "the cover is open"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszSections);
        Scenario(c.pszSections);
        EXPECT_EQ(Scan({At(L"a.png")}), 1);
        EXPECT_NE(errors.find("the virtual scanner says"), std::string::npos) << errors;
        EXPECT_NE(errors.find(c.pszSaid), std::string::npos) << errors;
        EXPECT_NE(errors.find("did not start"), std::string::npos) << errors;
        EXPECT_EQ(Names(), std::vector<std::string>{});
    }
}

TEST_F(ScanCommandTest, ScenarioForARemoteDeviceIsNamedAsNotReachingIt) {
    Scenario("[Feeder]\nSheets=1\n");
    // No server listens there: the start fails, after the note.
    Scan({L"--device", L"CORVO HN-Z700 on Network - 127.0.0.1:9\\SCAN1", At(L"a.png")});
    EXPECT_NE(errors.find("--scenario steers only this machine's virtual scanner"), std::string::npos)
        << errors;
}

// The scan loop itself: a sink that fails ends the scan on the driver, which then ends cleanly.
class ThrowingSink final : public zent::ScanSink {
public:
    void PageBegin(int iPage, const zent::PageTags& tags) override {
        // The throw comes before the layout is stored, so the layout and the byte count stay those
        // of page 1 for the test to compare.
        if (iPage == 2) throw -1234;
        layout = zent::LayoutOf(tags);
    }
    void PageData(const std::uint8_t*, std::size_t cb) override { cbFirst += cb; }
    void PageEnd(bool bComplete) override { bFirstComplete = bComplete; }
    zent::PageLayout layout;
    std::uint64_t cbFirst = 0;
    bool bFirstComplete = false;
};

class ScanLoopTest : public hosttest::StartTest {
protected:
    void TearDown() override {
        StartTest::TearDown();
        // The variable belongs to the whole process; left set, it would steer later tests to a
        // scenario file that is deleted on the next line.
        SetEnvironmentVariableW(zent::SCAN_SCENARIO_VARIABLE, nullptr);
        DeleteFileW((logFile + L".ini").c_str());
    }
    // A driver started on "Virtual" with a fresh feeder of iSheets, scanning ahead.
    void StartVirtual(int iSheets) {
        // The "loop-" prefix keeps these generations apart from those of ScanCommandTest, whose
        // counter also starts at 1 in the same process.
        static int s_iGeneration = 0;
        std::ofstream(fs::path(logFile + L".ini"), std::ios::binary)
            << "[Scanner]\nGeneration=loop-" << GetCurrentProcessId() << "-" << ++s_iGeneration
            << "\nSearchMs=0\n[Feeder]\nSheets=" << iSheets << "\n";
        // The scenario file and the variable naming it are in place before the driver is created.
        // The stream above is a temporary, so the file is already closed here.
        SetEnvironmentVariableW(zent::SCAN_SCENARIO_VARIABLE, (logFile + L".ini").c_str());
        Section(L"Model", L"CORVO HN-Z700");
        Section(L"Connection", L"Virtual");
        Create();
        ASSERT_EQ(host->ChainToHost(), 0);
        ASSERT_EQ(host->Send(KEL_DRV_SDRIVER), 0);
        // Setting 1293 is ScanAhead; 1 turns it on, so the driver may be ahead of the page the
        // sink is receiving.
        ASSERT_EQ(host->Send(KEL_TAG_SET_LONG, hosttest::Word(1293), 1), 0);
    }
};

TEST_F(ScanLoopTest, SinkFailureEndsTheScanAndTheDriverEndsCleanly) {
    StartVirtual(3);
    ThrowingSink sink;
    // The sink throws an int, and the same value has to come out of Scan. Returning normally would
    // mean that the failure was swallowed.
    try {
        zent::Scan(*host, sink);
        ADD_FAILURE() << "the sink's code did not reach the caller";
    } catch (int iCode) {
        EXPECT_EQ(iCode, -1234);
    }
    EXPECT_TRUE(sink.bFirstComplete);
    EXPECT_EQ(sink.cbFirst, sink.layout.PageBytes());
    // Letter at 300 dpi, the width cut to the driver's size step of 8.
    EXPECT_EQ(sink.layout.dwWidth, 2544u);
    // Eleven inches at 300 dpi give 3300 lines, uncut, whereas 8.5 inches give 2550 pixels, which
    // the step of 8 brings down to 318 * 8 = 2544.
    EXPECT_EQ(sink.layout.dwLength, 3300u);
    EXPECT_EQ(host->DestroyDriver(), 0);
}

// Data calls that write on in a buffer of the sink's, each after the last, with calls of an odd size.
class InPlaceSink final : public zent::ScanSink {
public:
    void PageBegin(int, const zent::PageTags& tags) override {
        layouts.push_back(zent::LayoutOf(tags));
        // The extra 40000 matches wCallBytes in the test below. A page's last call may bring just
        // a few bytes, yet DataBuffer wants room for a whole call. Growing the vector may move it,
        // so no address is kept from one page to the next.
        bytes.resize(bytes.size() + layouts.back().PageBytes() + 40000);
    }
    std::uint8_t* DataBuffer(std::size_t cbCall) override {
        // The address is worked out afresh at each call from the bytes kept so far. Without enough
        // room the answer is null, and data that then arrives elsewhere is noted by PageData.
        return cbKept + cbCall <= bytes.size() ? bytes.data() + cbKept : nullptr;
    }
    void PageData(const std::uint8_t* pData, std::size_t cb) override {
        // Nothing is copied here: the data should already lie at the address DataBuffer gave.
        // Advancing cbKept makes the next call, or the next page, follow without a gap.
        if (pData != bytes.data() + cbKept) bMoved = true;
        cbKept += cb;
    }
    void PageEnd(bool bComplete) override { bAllComplete = bAllComplete && bComplete; }

    std::vector<zent::PageLayout> layouts;
    std::vector<std::uint8_t> bytes;
    std::size_t cbKept = 0;
    bool bMoved = false, bAllComplete = true;
};

TEST_F(ScanLoopTest, SinkBufferTakesEachPageInPlace) {
    StartVirtual(2);
    InPlaceSink sink;
    zent::ScanOptions options;
    options.wCallBytes = 40000;
    const zent::ScanResult result = zent::Scan(*host, sink, options);
    EXPECT_EQ(result.result, 0) << zent::DescribeResult(result.result);
    ASSERT_EQ(result.iPages, 2);
    EXPECT_TRUE(sink.bAllComplete);
    EXPECT_FALSE(sink.bMoved);
    EXPECT_EQ(result.cbBytes, sink.cbKept);
    std::uint64_t cbPages = 0;
    for (const zent::PageLayout& l : sink.layouts)
        cbPages += l.PageBytes();
    // The comparison below walks the buffer by the layouts' sizes, so the test stops here if the
    // two totals differ.
    ASSERT_EQ(sink.cbKept, cbPages);
    // Each sheet's 1-bit front as the host receives it: the engine's lines inverted.
    std::size_t at = 0;
    // The position is not reset between sheets, because page 2 starts right after page 1's last
    // byte.
    for (int s = 1; s <= 2; ++s) {
        SCOPED_TRACE("sheet " + std::to_string(s));
        const zent::PageLayout& l = sink.layouts[static_cast<std::size_t>(s - 1)];
        ASSERT_EQ(l.dwBits, 1u);
        // One pattern line is reused for each row. The operator ~ works on int, so the cast brings
        // the result back to a byte: 0x0F becomes 0xF0. Differences are counted and reported once
        // a sheet rather than once a byte.
        std::vector<std::uint8_t> line(vscan::OneBitStride(l.dwWidth));
        long long iWrong = 0;
        for (std::uint32_t y = 0; y < l.dwLength; ++y) {
            vscan::PatternOneBitLine(line.data(), l.dwWidth, y, s, 0);
            for (std::uint64_t i = 0; i < l.LineBytes(); ++i)
                iWrong += sink.bytes[at++] != static_cast<std::uint8_t>(~line[i]);
        }
        EXPECT_EQ(iWrong, 0);
    }
    EXPECT_EQ(host->DestroyDriver(), 0);
}

} // namespace
