// Host tests that scan the virtual scanner through KelMain: a scenario of the engine stand-in for each case,
// a host page loop (page start, forward, data calls to the end of the zone) and the pattern every byte
// follows.
#pragma once

#include "start_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "api/tagnumbers.h"
#include "imaging/codec/jpegcodec.h"
#include "pattern.h"

namespace hosttest {

inline constexpr KelResult kEndZone = KelPackError(KEL_ERR_ENDZONE, 0);
inline constexpr KelResult kNoPage = KelPackError(KEL_ERR_NOPAGE, 0);
inline constexpr KelResult kSoftware = KelPackError(KEL_ERR_SOFTWARE, 0);

inline constexpr std::int32_t kRational = -1000;

// What one page request gave the host.
struct HostPage {
    std::vector<std::pair<std::uint16_t, std::int32_t>> tags; // long tags in the order FORWARD passed them
    std::vector<std::uint8_t> bytes;
    std::vector<KelResult> calls; // every data call's answer
    KelResult result = 0;         // 0, or the error that ended the page

    std::int32_t Tag(std::uint16_t wTag, std::int32_t lAbsent = -999) const {
        for (auto it = tags.rbegin(); it != tags.rend(); ++it)
            if (it->first == wTag) return it->second;
        return lAbsent;
    }
    // Index of a tag among those passed, or -1.
    int TagIndex(std::uint16_t wTag) const {
        for (std::size_t i = 0; i < tags.size(); ++i)
            if (tags[i].first == wTag) return static_cast<int>(i);
        return -1;
    }
};

class ScanHostTest : public StartTest {
protected:
    using ConfigureFn = int(__stdcall*)(const char*);
    using JournalFn = int(__stdcall*)(char*, int);
    using LiveFn = int(__stdcall*)();

    void SetUp() override {
        StartTest::SetUp();
        Section(L"Model", L"CORVO HN-Z700");
        Section(L"Connection", L"Virtual");
        // Held here so that the scenario and the counts outlive the driver's use of the engine.
        hEngine = LoadLibraryW((ModuleFolder() + L"\\engine\\Core\\CCAPExtAPI.dll").c_str());
        ASSERT_NE(hEngine, nullptr);
        pfnConfigure =
            reinterpret_cast<ConfigureFn>(reinterpret_cast<void*>(GetProcAddress(hEngine, "VScanConfigure")));
        pfnJournal =
            reinterpret_cast<JournalFn>(reinterpret_cast<void*>(GetProcAddress(hEngine, "VScanJournal")));
        pfnLive =
            reinterpret_cast<LiveFn>(reinterpret_cast<void*>(GetProcAddress(hEngine, "VScanLiveObjects")));
        ASSERT_TRUE(pfnConfigure && pfnJournal && pfnLive);
    }
    void TearDown() override {
        StartTest::TearDown();
        if (pfnConfigure) pfnConfigure(nullptr);
        if (hEngine) FreeLibrary(hEngine);
    }

    // A scenario with a fresh feeder; empties the journal.
    void Scenario(const std::string& text) {
        static int iGeneration = 0;
        const std::string full =
            "[Scanner]\nGeneration=scanhost" + std::to_string(++iGeneration) + "\nSearchMs=0\n" + text;
        ASSERT_EQ(pfnConfigure(full.c_str()), 0) << full;
    }
    std::string Journal() const {
        const int n = pfnJournal(nullptr, 0);
        std::string text(static_cast<std::size_t>(n) + 1, '\0');
        pfnJournal(text.data(), n + 1);
        text.resize(static_cast<std::size_t>(n));
        return text;
    }
    static int Count(const std::string& text, const std::string& part) {
        int n = 0;
        for (std::size_t i = text.find(part); i != std::string::npos; i = text.find(part, i + 1))
            ++n;
        return n;
    }
    // Sheets out of the feeder now, from the journal since the scenario was set.
    int SheetsOut() const {
        const std::string j = Journal();
        return Count(j, "leaves the feeder") - Count(j, "back in the feeder");
    }
    // The first sheet of the feeder when the engine's last feeder scan started; 0 when it was empty.
    int FirstSheetAtLastStart() const {
        const std::string j = Journal();
        const std::size_t at = j.rfind(kFeederStart);
        return at == std::string::npos ? -1 : std::atoi(j.c_str() + at + std::strlen(kFeederStart));
    }
    // Sheets out of the feeder when the engine's last feeder scan started. A scan start first waits for the
    // engine's thread of the scan before, which may still be giving sheets back after the driver's scan
    // ended: what the journal holds before the start is that scan's whole account.
    int SheetsOutAtLastStart() const {
        const std::string j = Journal();
        const std::string before = j.substr(0, std::min(j.rfind(kFeederStart), j.size()));
        return Count(before, "leaves the feeder") - Count(before, "back in the feeder");
    }
    static constexpr const char* kFeederStart = "the feeder starts at sheet ";
    // Faces the driver took from the engine.
    int FacesTaken() const { return Count(Journal(), "TakeNextImage() sheet"); }

    // Starts the driver on "Virtual" and chains the host behind it.
    void StartVirtual() {
        Create();
        const KelResult r = host->Send(KEL_DRV_SDRIVER);
        if (r != 0) {
            std::string text;
            for (const std::string& line : Log())
                text += line + "\n";
            ADD_FAILURE() << text;
        }
        ASSERT_EQ(r, 0) << Journal();
        ASSERT_EQ(host->ChainToHost(), 0);
    }
    KelResult Set(std::uint16_t wTag, std::int32_t lValue) {
        return host->Send(KEL_TAG_SET_LONG, Word(wTag), static_cast<KelWord>(lValue));
    }

    // One page request: SPAGE, FORWARD, then data calls of wChunk bytes until the end of the zone.
    HostPage ReadPage(std::uint16_t wChunk = 32768) {
        HostPage page;
        page.result = host->Send(KEL_DRV_SPAGE);
        if (page.result != 0) return page;
        host->ClearCalls();
        page.result = host->Send(KEL_DRV_FORWARD);
        TakeTags(page);
        if (page.result != 0) return page;
        ReadData(page, wChunk);
        return page;
    }
    // Data calls until the end of the zone (the page's result stays 0) or another answer.
    void ReadData(HostPage& page, std::uint16_t wChunk = 32768, int iMaxCalls = -1) {
        std::vector<std::uint8_t> buffer(wChunk);
        for (int i = 0; iMaxCalls < 0 || i < iMaxCalls; ++i) {
            const KelResult r = host->Send(KEL_DRV_DATA, wChunk, Ptr(buffer.data()));
            page.calls.push_back(r);
            if (r == kEndZone) return;
            if (r < 0) {
                page.result = r;
                return;
            }
            page.bytes.insert(page.bytes.end(), buffer.begin(), buffer.begin() + r);
        }
    }
    void TakeTags(HostPage& page) {
        for (const zent::ChainCall& c : host->Calls())
            if ((c.dwMessage & KEL_MESSAGE_CODE_MASK) == KEL_TAG_SET_LONG)
                page.tags.emplace_back(static_cast<std::uint16_t>(c.lParam1),
                                       static_cast<std::int32_t>(c.lParam2));
            else if ((c.dwMessage & KEL_MESSAGE_CODE_MASK) == KEL_TAG_SET_RATIONAL)
                // Its value lived in the message only for the call: its place is what is kept.
                page.tags.emplace_back(static_cast<std::uint16_t>(c.lParam1), kRational);
        host->ClearCalls();
    }

public:
    // The bytes a host receives of a 1-bit face: lines of ceil(W/8) bytes, each the engine's complement.
    static std::vector<std::uint8_t> OneBitFace(std::int32_t lWidth, std::int32_t lLength, int iSerial,
                                                int k) {
        const std::uint32_t cbLine = static_cast<std::uint32_t>((lWidth + 7) / 8);
        std::vector<std::uint8_t> line(vscan::OneBitStride(lWidth));
        std::vector<std::uint8_t> out;
        out.reserve(static_cast<std::size_t>(cbLine) * static_cast<std::size_t>(lLength));
        for (std::int32_t y = 0; y < lLength; ++y) {
            vscan::PatternOneBitLine(line.data(), lWidth, y, iSerial, k);
            for (std::uint32_t i = 0; i < cbLine; ++i)
                out.push_back(static_cast<std::uint8_t>(~line[i]));
        }
        return out;
    }
    // The engine's JPEG stream of a grey face (kept, since the fault cases ask for the same faces again).
    static const std::vector<std::uint8_t>& GreyStream(std::int32_t lWidth, std::int32_t lLength, int iSerial,
                                                       int k, std::int32_t lResolution) {
        static std::map<std::tuple<std::int32_t, std::int32_t, int, int, std::int32_t>,
                        std::vector<std::uint8_t>>
            kept;
        auto [it, bNew] = kept.try_emplace({lWidth, lLength, iSerial, k, lResolution});
        if (bNew) it->second = EncodeGrey(lWidth, lLength, iSerial, k, lResolution);
        return it->second;
    }
    static std::vector<std::uint8_t> EncodeGrey(std::int32_t lWidth, std::int32_t lLength, int iSerial, int k,
                                                std::int32_t lResolution) {
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(lWidth) *
                                         static_cast<std::size_t>(lLength));
        std::uint8_t* p = pixels.data();
        for (std::int32_t y = 0; y < lLength; ++y)
            for (std::int32_t x = 0; x < lWidth; ++x)
                *p++ = static_cast<std::uint8_t>(vscan::PatternSample(x, y, iSerial, k, 0));
        std::vector<std::uint8_t> stream;
        kelcodec::EncodeJpeg(pixels.data(), static_cast<std::uint32_t>(lWidth),
                             static_cast<std::uint32_t>(lLength), 1, static_cast<std::uint32_t>(lWidth),
                             lResolution, stream);
        return stream;
    }
    // Whether a page's bytes are those of face k of sheet iSerial.
    static bool IsFace(const HostPage& page, int iSerial, int k, bool bGrey, std::int32_t lResolution = 300) {
        const std::int32_t lWidth = page.Tag(256), lLength = page.Tag(257);
        if (lWidth <= 0 || lLength <= 0) return false;
        if (bGrey) return page.bytes == GreyStream(lWidth, lLength, iSerial, k, lResolution);
        return page.bytes == OneBitFace(lWidth, lLength, iSerial, k);
    }

protected:
    int Live() const { return pfnLive(); }

    HMODULE hEngine = nullptr;
    ConfigureFn pfnConfigure = nullptr;
    JournalFn pfnJournal = nullptr;
    LiveFn pfnLive = nullptr;
};

} // namespace hosttest
