// The model's filter chain on real threads: a feeder thread posts what the scan hooks post into the
// driver's scan queue, and the test reads the application queue as the host's data calls do, giving back a
// scan-ahead page at every window done.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "common/journal.h"
#include "base/sdkprint.h"
#include "model/sdkspew.h"
#include "device/log_capture.h"
#include "filters/pagefilter.h"

namespace chaintest {

inline bool EndsScan(const SDKMsgC& msg) {
    return msg.GetType() == SDK_MSG_SCAN_DONE ||
           (msg.GetType() == SDK_MSG_ERROR &&
            static_cast<const SDKMsgErrorC&>(msg).GetCode() != KEL_ERR_BATCHSEP);
}

// The model's driver with a filter text of the test's and a page filtering that passes everything on.
class ChainDriver : public sdkspewC {
public:
    const char* GetFilterString() override { return pszFilterText; }
    void RunFilterThread(void*) override {
        ++iPageFilterRuns;
        for (;;) {
            SDKMsgC* pMsg = Scan().GetFilterInput()->GetBuffer(SDK_QUEUE_NO_TIMEOUT, nullptr, LOG_FILT_THRD);
            if (!pMsg) return;
            const bool bEnd = EndsScan(*pMsg);
            Scan().GetFilterOutput()->PutBuffer(pMsg);
            if (bEnd) return;
        }
    }
    const char* pszFilterText = "";
    std::atomic<int> iPageFilterRuns{0};
};

// A message of a type no stage knows; counts the live ones.
class OddMsg final : public SDKMsgC {
public:
    static constexpr int kType = 42;
    OddMsg() { ++s_iLive; }
    ~OddMsg() override { --s_iLive; }
    int GetType() const override { return kType; }
    SDKMsgC* Clone() const override { return new OddMsg; }
    static inline std::atomic<int> s_iLive{0};
};

// What the scan thread posts, in order.
class Script {
public:
    Script() = default;
    Script(Script&&) = default;
    ~Script() {
        for (SDKMsgC* p : m_Msgs)
            delete p;
    }
    Script& Add(SDKMsgC* p) {
        m_Msgs.push_back(p);
        return *this;
    }
    Script& Long(std::uint16_t wTag, std::int32_t l) { return Add(new SDKMsgTagLongC(wTag, l)); }
    Script& Rat(std::uint16_t wTag, std::int32_t n, std::int32_t d) {
        return Add(new SDKMsgTagRatC(wTag, n, d));
    }
    Script& Start() { return Add(new SDKMsgWindowStartC(1)); }
    Script& Done() { return Add(new SDKMsgWindowDoneC); }
    Script& Next() { return Add(new SDKMsgNextPageC); }
    Script& ScanDone() { return Add(new SDKMsgScanDoneC); }
    Script& Error(std::int32_t lCode) { return Add(new SDKMsgErrorC(lCode)); }
    // The engine's data in messages of 32768 bytes.
    Script& Data(const std::vector<std::uint8_t>& bytes) {
        for (std::size_t i = 0; i < bytes.size(); i += SDKMsgData32768C::kCapacity) {
            auto* p = new SDKMsgData32768C;
            const std::size_t n = std::min<std::size_t>(SDKMsgData32768C::kCapacity, bytes.size() - i);
            std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(i),
                      bytes.begin() + static_cast<std::ptrdiff_t>(i + n), p->GetBuffer());
            p->SetByteCount(static_cast<std::int32_t>(n));
            Add(p);
        }
        return *this;
    }
    // The tags the model's read hook posts at a page's first data.
    Script& PageTags(std::int32_t w, std::int32_t l, std::int32_t samples, std::int32_t bits,
                     std::int32_t dpi, bool bCompressedInput) {
        Long(256, w).Long(257, l).Long(277, samples).Rat(282, dpi, 1).Rat(283, dpi, 1).Long(258, bits);
        if (bits == 1)
            Long(262, 1);
        else
            Long(259, 6);
        if (bits != 1 && bCompressedInput) Long(1796, 1);
        return Long(1690, 1).Long(1791, 0);
    }
    // A front page of 1-bit data, with the Window tag the scan thread posts after it.
    Script& OneBitPage(const std::vector<std::uint8_t>& bytes) {
        return Start()
            .PageTags(64, static_cast<std::int32_t>(bytes.size() / 8), 1, 1, 300, false)
            .Data(bytes)
            .Done()
            .Long(1690, 1);
    }
    Script& JpegPage(const std::vector<std::uint8_t>& jpeg, std::int32_t w, std::int32_t l,
                     std::int32_t samples, std::int32_t dpi, bool bCompressedInput) {
        return Start().PageTags(w, l, samples, 8, dpi, bCompressedInput).Data(jpeg).Done().Long(1690, 1);
    }
    // A side the engine deleted as blank: only its 5925, and what else a case posts with it.
    Script& DeletedSide(const std::vector<std::pair<std::uint16_t, std::int32_t>>& extra = {}) {
        Start().Long(5925, 1);
        for (const auto& [wTag, l] : extra)
            Long(wTag, l);
        return Done().Long(1690, 1);
    }

    // The feeder waits here until the host side has read a batch separator.
    Script& PauseAfterSeparator() {
        m_iPause = m_Msgs.size();
        return *this;
    }

    // Posts everything, as the scan thread would, waiting on the scan-ahead limit.
    void FeedInto(SDKQueueC& queue, const std::atomic<bool>& bSeparatorRead) {
        for (std::size_t i = 0; i < m_Msgs.size(); ++i) {
            if (i == m_iPause)
                for (int n = 0; n < 15000 && !bSeparatorRead; ++n)
                    Sleep(1);
            queue.PutBuffer(std::exchange(m_Msgs[i], nullptr));
        }
    }

private:
    std::vector<SDKMsgC*> m_Msgs;
    std::size_t m_iPause = static_cast<std::size_t>(-1);
};

// What the host side read: one word per message, a run of data messages as one "D", and each run's bytes.
struct Received {
    std::vector<std::string> items;
    std::vector<std::vector<std::uint8_t>> data;
    std::int32_t lLargestData = 0;
    bool bStalled = false;
    // Whether every stage still ran when a batch separator reached the host.
    std::vector<bool> runningAtSeparator;
};

inline std::string Describe(const SDKMsgC& msg) {
    switch (msg.GetType()) {
    case SDK_MSG_WINDOW_START:
        return "WS";
    case SDK_MSG_WINDOW_DONE:
        return "WD";
    case SDK_MSG_NEXTPAGE:
        return "NP";
    case SDK_MSG_SCAN_DONE:
        return "SD";
    case SDK_MSG_DATA:
        return "D";
    case SDK_MSG_ERROR:
        return "E" + std::to_string(static_cast<const SDKMsgErrorC&>(msg).GetCode());
    case SDK_MSG_TAG_LONG: {
        const auto& t = static_cast<const SDKMsgTagLongC&>(msg);
        return "L" + std::to_string(t.GetTag()) + "=" + std::to_string(t.GetLong());
    }
    case SDK_MSG_TAG_RAT: {
        const auto& t = static_cast<const SDKMsgTagRatC&>(msg);
        return "R" + std::to_string(t.GetTag()) + "=" + std::to_string(t.GetNumerator()) + "/" +
               std::to_string(t.GetDenominator());
    }
    default:
        return "T" + std::to_string(msg.GetType());
    }
}

inline std::vector<std::string> Words(std::initializer_list<const char*> words) {
    return std::vector<std::string>(words.begin(), words.end());
}

inline std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

inline std::string ReadText(const std::wstring& path) {
    return settingsfiles::ReadFile(path).value_or(std::string());
}

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t i = 0, j; i < text.size(); i = j + 2) {
        j = text.find("\r\n", i);
        if (j == std::string::npos) break;
        lines.push_back(text.substr(i, j - i));
    }
    return lines;
}

inline int CountContaining(const std::vector<std::string>& lines, const std::string& text) {
    int n = 0;
    for (const std::string& line : lines)
        n += line.find(text) != std::string::npos;
    return n;
}

class ChainTest : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t szTemp[MAX_PATH];
        GetTempPathW(MAX_PATH, szTemp);
        journalPath =
            std::wstring(szTemp) + L"kel_filters_journal_" + std::to_wstring(GetCurrentProcessId()) + L".txt";
        DeleteFileW(journalPath.c_str());
        journal::SetSwitch(L"KEL_TOOLKIT_JOURNAL", journalPath.c_str());
        journal::SetSwitch(L"KEL_TOOLKIT_FAIL", nullptr);
        driver.Scan().GetScanQueue().SetMaxBytes(0x7FFFFFFF);
    }
    void TearDown() override {
        journal::SetSwitch(L"KEL_TOOLKIT_JOURNAL", nullptr);
        journal::SetSwitch(L"KEL_TOOLKIT_FAIL", nullptr);
        DeleteFileW(journalPath.c_str());
    }

    std::vector<CFilter*> Stages() {
        std::vector<CFilter*> stages;
        for (CFilterNode* p = driver.Scan().GetFilterManager().GetFirstNode(); p; p = p->pNext)
            stages.push_back(p->GetFilter());
        return stages;
    }

    static bool EndsWithin(CFilter& stage, DWORD dwMs) {
        for (const DWORD dwStart = GetTickCount(); stage.IsThreadRunning(); Sleep(1))
            if (GetTickCount() - dwStart > dwMs) return false;
        return true;
    }

    // Sets the chain up, feeds the script and reads until the scan ends (or nothing comes for 15 s), then
    // checks that every stage thread has ended.
    Received Run(Script& script) {
        logMark = logcapture::Mark();
        // As every scan start does.
        driver.Scan().GetScanQueue().SetScanAheadPages(3);
        driver.Scan().GetScanQueue().ClearPagesScannedAhead();
        driver.Scan().SetUpFilterChain();
        Received r;
        std::atomic<bool> bSeparatorRead{false}, bFed{false};
        std::thread feeder([&] {
            script.FeedInto(driver.Scan().GetScanQueue(), bSeparatorRead);
            bFed = true;
        });
        SDKQueueC* pApp = driver.Scan().GetApplicationQueue();
        for (;;) {
            SDKMsgC* p = pApp->GetBuffer(15000, nullptr, LOG_SCAN_APP);
            if (!p) {
                r.bStalled = true;
                break;
            }
            SDKMsgPtr msg(p);
            const std::string word = Describe(*msg);
            if (const SDKMsgDataBaseC* pData = AsDataMsg(msg.get())) {
                if (r.items.empty() || r.items.back() != "D") {
                    r.items.push_back("D");
                    r.data.emplace_back();
                }
                r.data.back().insert(r.data.back().end(), pData->GetBuffer(),
                                     pData->GetBuffer() + pData->GetByteCount());
                r.lLargestData = std::max(r.lLargestData, pData->GetByteCount());
                continue;
            }
            r.items.push_back(word);
            if (word == "E-4464") {
                for (CFilter* pStage : Stages())
                    r.runningAtSeparator.push_back(pStage->IsThreadRunning());
                bSeparatorRead = true;
            }
            if (msg->GetType() == SDK_MSG_WINDOW_DONE) driver.Scan().GetScanQueue().FinishedWindow();
            if (EndsScan(*msg)) break;
        }
        bSeparatorRead = true;
        // A host that stopped at an error gives back no more pages; let the feeder finish its script.
        for (int i = 0; i < 1000 && !bFed; ++i) {
            driver.Scan().GetScanQueue().FinishedWindow();
            Sleep(5);
        }
        feeder.join();
        if (r.bStalled) driver.Scan().GetScanQueue().PutBuffer(new SDKMsgErrorC(KEL_ERR_SOFTWARE));
        for (CFilter* pStage : Stages())
            EXPECT_TRUE(EndsWithin(*pStage, 10000)) << "a stage still runs after the scan's end";
        driver.Scan().GetFilterManager().WaitThread();
        return r;
    }

    std::vector<std::string> LogSince() { return logcapture::Since(logMark); }
    std::vector<std::string> Journal() { return Lines(ReadText(journalPath)); }
    // The journal's lines of one library or module, without their arguments' addresses where asked.
    std::vector<std::string> JournalOf(const std::string& source) {
        std::vector<std::string> lines;
        for (const std::string& line : Journal())
            if (line.rfind(source + " ", 0) == 0) lines.push_back(line);
        return lines;
    }

    ChainDriver driver;
    std::wstring journalPath;
    std::size_t logMark = 0;
};

} // namespace chaintest
