// Scan throughput: 20 A4 300-dpi sheets with scan-ahead from the engine's reads to the host's 32768-byte
// data calls, beside memcpy of the same byte count in 32768-byte calls between two batch-sized buffers.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "core/settings.h"
#include "model/scan_device.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kSheets = 20;
constexpr int kRuns = 5;
constexpr std::uint16_t kCall = 32768;
constexpr double kGoal = 1.0 / 3.0;

double Seconds(const std::function<void()>& f) {
    const auto start = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Kind {
    const char* pszName;
    std::int32_t lBits, lSamples;
    std::uint32_t dwStreamBytes; // the engine's JPEG stream of a side; 0 for raw pages
};

// One batch through the driver's host-side calls; the bytes the host received.
std::uint64_t ScanBatch(scantest::ScanDriver& d, std::vector<std::uint8_t>& sink) {
    std::uint64_t cb = 0;
    for (int i = 0; i < kSheets; ++i) {
        d.StartPage(1);
        for (;;) {
            KelResult r;
            try {
                r = d.PutData(reinterpret_cast<KelWord>(sink.data() + (cb % (sink.size() - kCall))), kCall,
                              0);
            } catch (int iCode) {
                if (iCode != KEL_ERR_ENDZONE) throw;
                break;
            }
            cb += static_cast<std::uint64_t>(r);
        }
    }
    d.EStack(nullptr, KEL_DRV_ESTACK, 0, 0);
    return cb;
}

} // namespace

int main() {
    char szSection[MAX_PATH];
    if (GetModuleBaseName(szSection) != 0) return 1;
    const std::wstring section(szSection, szSection + std::strlen(szSection));
    settingsfiles::AllCopies files;
    files.user.Write(section.c_str(), L"Model", L"CORVO HN-Z700");
    files.user.Write(section.c_str(), L"Connection", L"Virtual");

    const Kind kinds[] = {{"1-bit raw", 1, 1, 0}, {"24-bit JPEG stream", 8, 3, 1500000}};
    int iMissed = 0;
    for (const Kind& k : kinds) {
        std::vector<double> scan, copy;
        std::uint64_t cbBatch = 0;
        for (int run = 0; run < kRuns; ++run) {
            scantest::ScanDriver d;
            d.Start();
            d.m_DeviceFeatures.dwFlags = 0x0B;
            d.m_pSelectedInterface = std::make_shared<scantest::MappingInterface>();
            d.m_ScanType.SetLong(0, 3);
            d.m_ScanAhead.SetLong(0, 1);
            d.iSheets = kSheets;
            d.lWidth = 2480;
            d.lLength = 3508;
            d.lBits = k.lBits;
            d.lSamples = k.lSamples;
            d.dwStreamBytes = k.dwStreamBytes;
            d.bOneImage = true;
            const std::size_t cbSide = d.SideBytes();
            std::vector<std::uint8_t> sink(cbSide * kSheets + kCall);
            scan.push_back(Seconds([&] { cbBatch = ScanBatch(d, sink); }));
            if (run == 0)
                std::printf("  (engine side: %.1f ms in the double's reads, %d reads)\n",
                            d.dEngineSeconds * 1e3, d.iReads);
            d.ScanAheadClearInternal();

            std::vector<std::uint8_t> from(cbBatch + kCall, 0x5A), to(cbBatch + kCall);
            copy.push_back(Seconds([&] {
                for (std::uint64_t off = 0; off < cbBatch; off += kCall)
                    std::memcpy(to.data() + off, from.data() + off, kCall);
            }));
        }
        const double dScan = static_cast<double>(cbBatch) / Median(scan) / 1e6;
        const double dCopy = static_cast<double>(cbBatch) / Median(copy) / 1e6;
        const double dRatio = dScan / dCopy;
        std::printf("%-20s %8.1f MB  scan %8.0f MB/s  memcpy %8.0f MB/s  ratio %.2f (goal %.2f)%s\n",
                    k.pszName, static_cast<double>(cbBatch) / 1e6, dScan, dCopy, dRatio, kGoal,
                    dRatio >= kGoal ? "" : "  MISSED");
        if (dRatio < kGoal) ++iMissed;
    }

    // One tag read as a host asks it.
    {
        scantest::ScanDriver d;
        d.Start();
        std::vector<double> t;
        for (int i = 0; i < 1001; ++i)
            t.push_back(Seconds([&] {
                try {
                    d.DispatchTagMessage(KEL_TAG_GET_LONG, KelTagParam(1300), 0);
                } catch (int) {
                }
            }));
        std::printf("KEL_TAG_GET_LONG of 1300: median %.2f us\n", Median(t) * 1e6);
    }
    return iMissed ? 2 : 0;
}
