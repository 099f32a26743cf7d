// A host scans through a client driver whose scanner is shared by a network server on "Virtual": the
// bytes must be the virtual scanner's own, and the scans' remote locks must pair up.
#include <map>
#include <string>
#include <vector>

#include "host_scan.h"
#include "imaging/codec/jpegcodec.h"
#include "netserver.h"
#include "pattern.h"
#include "start_fixture.h"

namespace {

using hosttest::ScannedPage;
using hosttest::Word;

constexpr std::uint32_t kTagBitsPerSample = 258;

// The virtual scanner's front side of sheet serial s: one grey sample per pixel.
std::vector<std::uint8_t> FrontSamples(std::int32_t w, std::int32_t h, int iSerial) {
    std::vector<std::uint8_t> samples(static_cast<std::size_t>(w) * h);
    for (long long y = 0; y < h; ++y)
        for (long long x = 0; x < w; ++x)
            samples[static_cast<std::size_t>(y * w + x)] =
                static_cast<std::uint8_t>(vscan::PatternSample(x, y, iSerial, 0, 0));
    return samples;
}

// 1-bit lines as the host receives them: black (1) where the scanner saw less than half white.
std::vector<std::uint8_t> ExpectedBitonal(std::int32_t w, std::int32_t h, std::size_t cbLine, int iSerial) {
    const std::vector<std::uint8_t> samples = FrontSamples(w, h, iSerial);
    std::vector<std::uint8_t> out(cbLine * h, 0);
    for (std::size_t y = 0; y < static_cast<std::size_t>(h); ++y)
        for (std::size_t x = 0; x < static_cast<std::size_t>(w); ++x)
            if (samples[y * w + x] < 128)
                out[y * cbLine + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    return out;
}

class RemoteScanTest : public hosttest::StartTest {
protected:
    void SetUp() override {
        StartTest::SetUp();
        // A fresh feeder of three sheets for this process.
        scenario.Write("[Scanner]\nGeneration=remote-scan-" + std::to_string(GetTickCount()) +
                       "\nSearchMs=0\n[Feeder]\nSheets=3\n");
        server.AddShare("SCAN1", {"Virtual", 0});
        const std::string address = "Network - 127.0.0.1:" + std::to_string(server.Start(0)) + "\\SCAN1";
        Section(L"Model", L"CORVO HN-Z700");
        Section(L"Connection", std::wstring(address.begin(), address.end()).c_str());
    }
    void TearDown() override {
        Finish();
        server.Stop();
        StartTest::TearDown();
    }

    hosttest::ScenarioFile scenario;
    zent::NetServer server{hosttest::ModuleFolder()};
};

TEST_F(RemoteScanTest, BitonalAndGreySheetsArriveAsTheScannerMadeThem) {
    Create();
    ASSERT_EQ(host->Send(KEL_DRV_SDRIVER), 0);
    ASSERT_EQ(host->ChainToHost(), 0);
    struct Batch {
        std::int32_t lBits;
        int iSheets;
    } batches[] = {{1, 2}, {8, 1}};
    int iSerial = 1;
    for (const Batch& b : batches) {
        SCOPED_TRACE("bits " + std::to_string(b.lBits));
        ASSERT_EQ(host->Send(KEL_TAG_SET_LONG, Word(kTagBitsPerSample), static_cast<KelWord>(b.lBits)), 0);
        hosttest::PageCollector sink;
        zent::ScanOptions options;
        options.iMaxPages = b.iSheets;
        const zent::ScanResult result = zent::Scan(*host, sink, options);
        EXPECT_EQ(result.result, 0) << zent::DescribeResult(result.result) << " to " << result.dwMessage;
        ASSERT_EQ(result.iPages, b.iSheets);
        ASSERT_EQ(sink.pages.size(), static_cast<std::size_t>(b.iSheets));
        for (const ScannedPage& page : sink.pages) {
            SCOPED_TRACE("sheet serial " + std::to_string(iSerial));
            EXPECT_TRUE(page.bComplete);
            const std::int32_t w = page.tags.Long(256), h = page.tags.Long(257);
            ASSERT_GT(w, 0);
            ASSERT_GT(h, 0);
            EXPECT_EQ(page.tags.Long(kTagBitsPerSample), b.lBits);
            std::vector<std::uint8_t> expected;
            if (b.lBits == 1) {
                ASSERT_EQ(page.bytes.size() % h, 0u);
                expected = ExpectedBitonal(w, h, page.bytes.size() / h, iSerial);
            } else {
                // The engine sends the side as JPEG at its full width; the host asked for raw samples.
                // A letter page at the default 300 dpi.
                const std::int32_t lEngineWidth = 2550, lEngineHeight = 3300;
                const std::vector<std::uint8_t> samples = FrontSamples(lEngineWidth, lEngineHeight, iSerial);
                std::vector<std::uint8_t> jpeg;
                ASSERT_EQ(kelcodec::EncodeJpeg(samples.data(), lEngineWidth, lEngineHeight, 1, lEngineWidth,
                                               300, jpeg),
                          0);
                kelcodec::Bitmap decoded;
                ASSERT_EQ(kelcodec::DecodeImage(jpeg.data(), jpeg.size(), decoded), 0);
                // Each line cut to the host's width; the host's grey is white-is-zero, like its 1-bit.
                ASSERT_EQ(page.bytes.size(), static_cast<std::size_t>(w) * h);
                for (std::int32_t y = 0; y < h; ++y)
                    for (std::int32_t x = 0; x < w; ++x)
                        expected.push_back(
                            static_cast<std::uint8_t>(255 - decoded.pixels[y * decoded.dwWidth + x]));
            }
            ASSERT_EQ(page.bytes.size(), expected.size());
            EXPECT_TRUE(page.bytes == expected)
                << "first difference at byte "
                << std::mismatch(page.bytes.begin(), page.bytes.end(), expected.begin()).first -
                       page.bytes.begin();
            ++iSerial;
        }
    }
    EXPECT_EQ(host->DestroyDriver(), 0);
    Finish();
    ASSERT_TRUE(server.WaitSessions(1, 10000));
    EXPECT_EQ(server.Sessions()[0].respond, 0);
    // Each scan takes the remote lock once and gives it back; serving ends with nothing left to release.
    std::vector<std::string> locks;
    for (const std::string& line : Log())
        if (line.find("Server - LockControl") != std::string::npos)
            locks.push_back(line.substr(line.find("Server - ")));
    const std::vector<std::string> pair = {"Server - LockControl 1, peer locks 1",
                                           "Server - LockControl 0, peer locks 0"};
    ASSERT_EQ(locks.size() % 2, 0u);
    ASSERT_GE(locks.size(), 4u);
    for (std::size_t i = 0; i < locks.size(); ++i)
        EXPECT_EQ(locks[i], pair[i % 2]) << i;
    EXPECT_EQ(CountLines("Server - releasing"), 0);
}

} // namespace
