// Scan throughput: 20 A4 300-dpi sheets with scan-ahead from the engine to the host's 32768-byte data calls,
// beside memcpy of the same byte count in 32768-byte calls between two batch-sized buffers.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/settings.h"
#include "engine/vscan_engine.h"
#include "host/settings_files.h"
#include "model/scan_device.h"
#include "scan.h"
#include "zenthost.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kSheets = 20;
constexpr int kRuns = 5;
constexpr std::uint16_t kCall = 32768;
constexpr double kGoal = 1.0 / 3.0;
// Processor time over wall time during a batch, and a slowly delivering engine's share of one processor.
constexpr double kGoalCpuPerWall = 1.5;
constexpr double kGoalSlowShare = 0.02;
constexpr double kGoalStartMs = 100.0;
// The slow engine: a few 1-bit sheets, each read of the engine waiting this long.
constexpr int kSlowSheets = 6;
// The system counts processor time in ticks of 10 ms or more: a row's batches run on until their wall time
// is at least this, so that the processor figures are a few per cent exact.
constexpr double kCpuWallSeconds = 2.0;
constexpr int kMostRuns = 1000;
constexpr int kSlowReadDelayMs = 20;
// A4 at 300 dpi.
constexpr const char* kPageSize = "A4 - 210 x 297 mm";
constexpr std::int32_t kWidth = 2480, kLength = 3508;
constexpr std::uint16_t kTagSamples = 277, kTagBits = 258, kTagCompression = 259, kTagScanType = 1300,
                        kTagScanAhead = 1293, kTagPageSize = 1294;
constexpr std::int32_t kScanFeeder = 3;

double Seconds(const std::function<void()>& f) {
    const auto start = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double FileTimeSeconds(const FILETIME& t) {
    return static_cast<double>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
}

// The processor time of every thread of this process so far (the system sums its threads' times).
double ProcessCpuSeconds() {
    FILETIME creation, exit, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &creation, &exit, &kernel, &user)) return 0;
    return FileTimeSeconds(kernel) + FileTimeSeconds(user);
}

// The processor time of the calling thread so far: the host's, which also runs the filter stages.
double ThreadCpuSeconds() {
    FILETIME creation, exit, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &creation, &exit, &kernel, &user)) return 0;
    return FileTimeSeconds(kernel) + FileTimeSeconds(user);
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <class T> KelWord Ptr(T* p) { return reinterpret_cast<KelWord>(p); }

std::wstring ProgramFolder() {
    wchar_t szPath[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, szPath, MAX_PATH);
    std::wstring path(szPath, n);
    return path.substr(0, path.find_last_of(L"\\/"));
}

struct Kind {
    const char* pszName;
    std::int32_t lBits, lSamples;
    std::int32_t lCompression;   // asked of the driver through KelMain; 0 leaves the default
    std::uint32_t dwStreamBytes; // the double's JPEG stream of a side; 0 for raw pages
};

struct Row {
    std::string name;
    std::uint64_t cbBatch = 0;
    std::vector<double> scan, copy;
    // Summed over the runs: processor seconds during the batches, of them the host's thread's; and each
    // batch's first-byte time.
    double dCpu = 0, dHostCpu = 0;
    std::vector<double> firstByte;
};

double CopyInCalls(std::uint64_t cb) {
    std::vector<std::uint8_t> from(cb + kCall, 0x5A), to(cb + kCall);
    return Seconds([&] {
        for (std::uint64_t off = 0; off < cb; off += kCall)
            std::memcpy(to.data() + off, from.data() + off, kCall);
    });
}

// A fresh feeder of kSheets copies of one image: each generation reloads it. Given to the virtual scanner
// in memory before the clock starts, as paper is put in a feeder before a scan: from a file, the scanner
// would read and parse it again inside each scan's start, a cost no engine has.
void LoadFeeder(enginetest::VirtualScanner& engine, int iGeneration, int iSheets = kSheets,
                int iReadDelayMs = 0) {
    engine.Configure("[Scanner]\nGeneration=" + std::to_string(iGeneration) +
                     "\nJournalling=0\n[Feeder]\nSheets=" + std::to_string(iSheets) +
                     "\nOneImage=1\nReadDelayMs=" + std::to_string(iReadDelayMs) + "\n");
}

// Keeps a batch's bytes where the host's data calls wrote them, one after the other in a batch-sized buffer,
// as the copy it is measured beside does.
class BatchSink final : public zent::ScanSink {
public:
    explicit BatchSink(std::vector<std::uint8_t>& batch) : m_batch(batch) {}
    void PageBegin(int, const zent::PageTags&) override {}
    std::uint8_t* DataBuffer(std::size_t cbCall) override {
        return m_batch.data() + (m_cb % (m_batch.size() - cbCall));
    }
    void PageData(const std::uint8_t*, std::size_t cbData) override {
        if (m_cb == 0 && cbData > 0) m_firstByte = Clock::now();
        m_cb += cbData;
    }
    void PageEnd(bool) override {}
    Clock::time_point FirstByte() const { return m_firstByte; }

private:
    std::vector<std::uint8_t>& m_batch;
    std::uint64_t m_cb = 0;
    Clock::time_point m_firstByte{};
};

// One batch through KelMain; the request after the last sheet finds none. The bytes the host received; 0
// when the scan failed.
std::uint64_t HostBatch(zent::Host& host, std::vector<std::uint8_t>& batch, int& iPages,
                        double* pFirstByte = nullptr) {
    BatchSink sink(batch);
    zent::ScanOptions options;
    options.wCallBytes = kCall;
    const auto start = Clock::now();
    const zent::ScanResult result = zent::Scan(host, sink, options);
    if (pFirstByte) *pFirstByte = std::chrono::duration<double>(sink.FirstByte() - start).count();
    iPages = result.iPages;
    if (result.result != 0) {
        std::printf("  page %d: message %u answered %s\n", iPages + 1, result.dwMessage,
                    zent::DescribeResult(result.result).c_str());
        return 0;
    }
    return result.cbBytes;
}

// Creates and starts a driver on "Virtual", chained to the host.
bool CreateAndStart(zent::Host& host) {
    if (host.CreateDriver() != 0 || host.ChainToHost() != 0) {
        std::printf("  the driver was not created\n");
        return false;
    }
    if (const KelResult r = host.Send(KEL_DRV_SDRIVER); r != 0) {
        std::printf("  the driver did not start on \"Virtual\": %s\n", zent::DescribeResult(r).c_str());
        return false;
    }
    return true;
}

bool LoadModule(zent::Host& host) {
    if (host.Load(ProgramFolder())) return true;
    std::printf("  cannot load the module: %s\n", host.LastError().c_str());
    return false;
}

void SetUpKind(zent::Host& host, const Kind& k) {
    host.Send(KEL_TAG_SET_LONG, KelTagParam(kTagScanType), kScanFeeder);
    host.Send(KEL_TAG_SET_LONG, KelTagParam(kTagScanAhead), 1);
    if (const KelResult r = host.Send(KEL_TAG_SET_ASCII, KelTagParam(kTagPageSize), Ptr(kPageSize)); r != 0)
        std::printf("  page size \"%s\" answered %s\n", kPageSize, zent::DescribeResult(r).c_str());
    host.Send(KEL_TAG_SET_LONG, KelTagParam(kTagSamples), k.lSamples);
    host.Send(KEL_TAG_SET_LONG, KelTagParam(kTagBits), k.lBits);
    if (k.lCompression) host.Send(KEL_TAG_SET_LONG, KelTagParam(kTagCompression), k.lCompression);
}

std::uint64_t SideBytes(const Kind& k) {
    return k.dwStreamBytes ? 4u << 20 : static_cast<std::uint64_t>(kLength) * ((kWidth * k.lBits + 7) / 8);
}

bool HostRow(const Kind& k, enginetest::VirtualScanner& engine, int& iGeneration, Row& row) {
    zent::Host host;
    if (!LoadModule(host)) return false;
    LoadFeeder(engine, ++iGeneration);
    if (!CreateAndStart(host)) return false;
    SetUpKind(host, k);
    std::vector<std::uint8_t> batch(SideBytes(k) * kSheets + kCall);
    double dWall = 0;
    for (int run = 0; run < kRuns || (dWall < kCpuWallSeconds && run < kMostRuns); ++run) {
        if (run > 0) LoadFeeder(engine, ++iGeneration);
        int iPages = 0;
        std::uint64_t cb = 0;
        double dFirstByte = 0;
        const double dCpu0 = ProcessCpuSeconds(), dHostCpu0 = ThreadCpuSeconds();
        row.scan.push_back(Seconds([&] { cb = HostBatch(host, batch, iPages, &dFirstByte); }));
        row.dCpu += ProcessCpuSeconds() - dCpu0;
        row.dHostCpu += ThreadCpuSeconds() - dHostCpu0;
        dWall += row.scan.back();
        row.firstByte.push_back(dFirstByte);
        if (cb == 0 || iPages != kSheets) {
            std::printf("  %d of %d pages\n", iPages, kSheets);
            return false;
        }
        row.cbBatch = cb;
        row.copy.push_back(CopyInCalls(cb));
    }
    host.DestroyDriver();
    return true;
}

// One batch through the model driver's host-side calls on the scanner double.
std::uint64_t DoubleBatch(scantest::ScanDriver& d, std::vector<std::uint8_t>& sink) {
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

void DoubleRow(const Kind& k, Row& row) {
    for (int run = 0; run < kRuns; ++run) {
        scantest::ScanDriver d;
        d.Start();
        d.DeviceFeatures().dwFlags = 0x0B;
        d.SelectedInterface() = std::make_shared<scantest::MappingInterface>();
        d.m_ScanType.SetLong(0, kScanFeeder);
        d.m_ScanAhead.SetLong(0, 1);
        d.iSheets = kSheets;
        d.lWidth = kWidth;
        d.lLength = kLength;
        d.lBits = k.lBits;
        d.lSamples = k.lSamples;
        d.dwStreamBytes = k.dwStreamBytes;
        d.bOneImage = true;
        std::vector<std::uint8_t> sink(d.SideBytes() * kSheets + kCall);
        row.scan.push_back(Seconds([&] { row.cbBatch = DoubleBatch(d, sink); }));
        d.ScanAheadClearInternal();
        row.copy.push_back(CopyInCalls(row.cbBatch));
    }
}

double Sum(const std::vector<double>& v) {
    double d = 0;
    for (double x : v)
        d += x;
    return d;
}

// Prints the row; false when it missed a goal. bGoals false: a row for comparison, without goals.
bool Report(const Row& row, bool bGoals) {
    const double dScan = static_cast<double>(row.cbBatch) / Median(row.scan) / 1e6;
    const double dCopy = static_cast<double>(row.cbBatch) / Median(row.copy) / 1e6;
    const double dRatio = dScan / dCopy;
    const double dWall = Sum(row.scan);
    const double dMB = static_cast<double>(row.cbBatch) * static_cast<double>(row.scan.size()) / 1e6;
    const double dCpuPerWall = dWall > 0 ? row.dCpu / dWall : 0;
    const bool bRate = dRatio >= kGoal, bCpu = dCpuPerWall <= kGoalCpuPerWall;
    std::printf("%-40s %7.1f MB  scan %6.0f MB/s  memcpy %6.0f MB/s  ratio %.2f (goal %.2f)%s\n",
                row.name.c_str(), static_cast<double>(row.cbBatch) / 1e6, dScan, dCopy, dRatio, kGoal,
                !bGoals || bRate ? "" : "  MISSED");
    if (!row.firstByte.empty())
        std::printf(
            "%-40s processor %.2f ms/MB  CPU/wall %.2f (goal at most %.1f)%s  of it the host's thread "
            "%.2f  first byte %.3f ms\n",
            "", dMB > 0 ? row.dCpu * 1e3 / dMB : 0, dCpuPerWall, kGoalCpuPerWall,
            !bGoals || bCpu ? "" : "  MISSED", dWall > 0 ? row.dHostCpu / dWall : 0,
            Median(row.firstByte) * 1e3);
    return !bGoals || (bRate && bCpu);
}

// A driver created and started on "Virtual" with the clock running, then ended; the median of five.
bool StartRow(enginetest::VirtualScanner& engine, int& iGeneration) {
    std::vector<double> t, tCreate;
    for (int run = 0; run < kRuns; ++run) {
        zent::Host host;
        if (!LoadModule(host)) return false;
        LoadFeeder(engine, ++iGeneration);
        bool bStarted = false;
        t.push_back(Seconds([&] {
            tCreate.push_back(Seconds([&] { bStarted = host.CreateDriver() == 0 && host.ChainToHost() == 0; }));
            if (bStarted) bStarted = host.Send(KEL_DRV_SDRIVER) == 0;
        }));
        if (!bStarted) {
            std::printf("  the driver was not created and started on \"Virtual\"\n");
            return false;
        }
        host.DestroyDriver();
    }
    const double dMs = Median(t) * 1e3;
    std::printf("%-40s create and start %.1f ms (create %.1f ms; goal under %.0f ms)%s\n", "KelMain on Virtual",
                dMs, Median(tCreate) * 1e3, kGoalStartMs, dMs < kGoalStartMs ? "" : "  MISSED");
    return dMs < kGoalStartMs;
}

// A batch from an engine whose every read waits: the driver's processor share while it waits for data.
bool SlowRow(enginetest::VirtualScanner& engine, int& iGeneration) {
    zent::Host host;
    if (!LoadModule(host)) return false;
    LoadFeeder(engine, ++iGeneration);
    if (!CreateAndStart(host)) return false;
    const Kind k = {"1-bit raw", 1, 1, 0, 0};
    SetUpKind(host, k);
    LoadFeeder(engine, ++iGeneration, kSlowSheets, kSlowReadDelayMs);
    std::vector<std::uint8_t> batch(SideBytes(k) * kSlowSheets + kCall);
    int iPages = 0;
    std::uint64_t cb = 0;
    const double dCpu0 = ProcessCpuSeconds();
    const double dWall = Seconds([&] { cb = HostBatch(host, batch, iPages); });
    const double dShare = (ProcessCpuSeconds() - dCpu0) / dWall;
    host.DestroyDriver();
    if (cb == 0 || iPages != kSlowSheets) {
        std::printf("  %d of %d pages\n", iPages, kSlowSheets);
        return false;
    }
    std::printf("%-40s %d sheets in %.2f s  processor %.1f %% of one (goal at most %.0f %%)%s\n",
                "1-bit raw, engine reads wait 20 ms", kSlowSheets, dWall, dShare * 100, kGoalSlowShare * 100,
                dShare <= kGoalSlowShare ? "" : "  MISSED");
    return dShare <= kGoalSlowShare;
}

} // namespace

int main(int argc, char** argv) {
    // "host" or "double" runs only those rows.
    const std::string only = argc > 1 ? argv[1] : "";
    settingsfiles::AllCopies files;
    files.user.Write(L"hnzxxx", L"Model", L"CORVO HN-Z700");
    files.user.Write(L"hnzxxx", L"Connection", L"Virtual");
    files.user.Write(L"Scanner", L"SDKDebug", L"0");
    // The model driver linked into this program reads the section of the program's own name.
    char szSection[MAX_PATH];
    if (GetModuleBaseName(szSection) != 0) return 1;
    const std::wstring section(szSection, szSection + std::strlen(szSection));
    files.user.Write(section.c_str(), L"Model", L"CORVO HN-Z700");
    files.user.Write(section.c_str(), L"Connection", L"Virtual");

    const Kind kinds[] = {{"1-bit raw", 1, 1, 0, 0}, {"24-bit JPEG stream", 8, 3, 6, 1500000}};
    int iMissed = 0;
    enginetest::VirtualScanner engine;
    if (!engine.Loaded()) {
        std::printf("the virtual scanner is not installed\n");
        return 1;
    }
    int iGeneration = 0;
    LoadFeeder(engine, ++iGeneration);
    for (const Kind& k : kinds) {
        if (only == "double") break;
        Row row;
        row.name = std::string(k.pszName) + ", KelMain on Virtual";
        if (!HostRow(k, engine, iGeneration, row)) {
            std::printf("%s: FAILED\n", row.name.c_str());
            ++iMissed;
            continue;
        }
        if (!Report(row, true)) ++iMissed;
    }
    if (only != "double") {
        if (!StartRow(engine, iGeneration)) ++iMissed;
        if (!SlowRow(engine, iGeneration)) ++iMissed;
    }
    // The same batches through the model's driver on the scanner double: the scan thread, the scan queue and
    // the host-side calls without the engine adapter or the host's chain.
    for (const Kind& k : kinds) {
        if (only == "host") break;
        Row row;
        row.name = std::string(k.pszName) + ", scanner double";
        DoubleRow(k, row);
        Report(row, false);
    }

    // One tag read as a host asks it.
    {
        zent::Host host;
        if (host.Load(ProgramFolder()) && host.CreateDriver() == 0) {
            LoadFeeder(engine, ++iGeneration);
            host.Send(KEL_DRV_SDRIVER);
            std::vector<double> t;
            std::int32_t lValue = 0;
            for (int i = 0; i < 1001; ++i)
                t.push_back(
                    Seconds([&] { host.Send(KEL_TAG_GET_LONG, KelTagParam(kTagScanType), Ptr(&lValue)); }));
            std::printf("KEL_TAG_GET_LONG of 1300: median %.2f us\n", Median(t) * 1e6);
            host.DestroyDriver();
        }
    }
    return iMissed ? 2 : 0;
}
