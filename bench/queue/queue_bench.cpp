// Scan queue throughput: a producer and a consumer thread move A4 300-dpi pages through the driver's scan
// queue the way the read hook and the host's data call do, beside memcpy of the same bytes.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "base/sdkprint.h"
#include "pipeline/sdkfixup.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr std::int32_t kWidth = 2480; // A4 at 300 dpi
constexpr std::int32_t kLength = 3508;
// 4,194,304 bytes, less than half of one 8-bit page of 2480 * 3508 = 8,699,840 bytes.
constexpr std::uint32_t kBudget = 4u << 20;
constexpr std::int32_t kScanAhead = 3;
constexpr std::int32_t kReadBytes = SDKMsgData32768C::kCapacity;
constexpr int kRuns = 5;
constexpr double kGoal = 1.0 / 3.0;

// lBits, lCompression and lPhotometric only travel as tag values. The page data is the same kind
// of byte pattern whatever they say, and cbPage alone sets its amount.
struct PageKind {
    const char* pszName;
    std::int32_t lBits;
    std::int32_t lCompression;
    std::int32_t lPhotometric;
    std::size_t cbPage;
    int iPages;
};

double Seconds(const std::function<void()>& f) {
    const auto start = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Returns the seconds from releasing the producer until it has been joined. Both vectors must hold
// at least cbPage * iPages bytes.
double Pipeline(const PageKind& kind, const std::vector<std::uint8_t>& source,
                std::vector<std::uint8_t>& dest) {
    // Page i comes from its own bytes of source and goes to its own bytes of dest, as a scanner's and a
    // host's would.
    SDKFixJPEGQueueC queue;
    queue.SetMaxBytes(kBudget);
    queue.SetScanAheadPages(kScanAhead);
    // The producer thread is started before the clock, as the scan thread is before its first page: the
    // figure is the hand-off's, not the thread start's (seen to take 1-20 ms under Wine here).
    std::atomic<bool> bGo{false};
    std::thread producer([&] {
        // The acquire load pairs with the release store in the timed part; Sleep(0) offers the
        // processor to other threads while waiting.
        while (!bGo.load(std::memory_order_acquire))
            Sleep(0);
        for (int page = 0; page < kind.iPages; ++page) {
            // Each page is a window start, its tags, its data and a window done. The consumer
            // takes the start and the tags off the queue and does nothing more with them.
            queue.PutBuffer(new SDKMsgWindowStartC(1));
            queue.PutBuffer(new SDKMsgTagLongC(277, 1));
            queue.PutBuffer(new SDKMsgTagLongC(258, kind.lBits));
            queue.PutBuffer(new SDKMsgTagLongC(259, kind.lCompression));
            queue.PutBuffer(new SDKMsgTagLongC(262, kind.lPhotometric));
            queue.PutBuffer(new SDKMsgTagLongC(256, kWidth));
            queue.PutBuffer(new SDKMsgTagLongC(257, kLength));
            queue.PutBuffer(new SDKMsgTagRatC(282, 300, 1));
            for (std::size_t done = 0; done < kind.cbPage;) {
                // The last message of a page carries the remainder. With a capacity of 32768, an
                // 8-bit page would make 265 full messages and one of 16,320 bytes.
                const std::size_t n = std::min<std::size_t>(kReadBytes, kind.cbPage - done);
                auto* pMsg = new SDKMsgData32768C(0);
                std::memcpy(pMsg->GetBuffer(), source.data() + page * kind.cbPage + done, n);
                // Must be set before the message is queued, since the consumer copies as many
                // bytes as the count says.
                pMsg->SetByteCount(static_cast<std::int32_t>(n));
                // From here on the message may already be in the consumer's hands, so the producer
                // does not touch it again.
                queue.PutBuffer(pMsg);
                done += n;
            }
            queue.PutBuffer(new SDKMsgWindowDoneC);
        }
        // This is the message that ends the consumer's loop, which otherwise goes on asking the
        // queue with no timeout.
        queue.PutBuffer(new SDKMsgScanDoneC);
    });
    return Seconds([&] {
        bGo.store(true, std::memory_order_release);
        std::size_t offset = 0;
        int page = 0;
        for (;;) {
            SDKMsgPtr msg(queue.GetBuffer(SDK_QUEUE_NO_TIMEOUT, nullptr, LOG_SCAN_APP));
            if (const SDKMsgDataBaseC* pData = AsDataMsg(msg.get())) {
                const std::size_t n = static_cast<std::size_t>(pData->GetByteCount());
                // The copy is capped at what is left of the page's slot in dest, so it does not
                // run into the next page's.
                std::memcpy(dest.data() + page * kind.cbPage + offset, pData->GetBuffer(),
                            std::min(n, kind.cbPage - offset));
                offset += n;
            } else if (msg->GetType() == SDK_MSG_WINDOW_DONE) {
                // Called once for each page, when its done message arrives; then the offset
                // restarts for the next page.
                queue.FinishedWindow();
                offset = 0;
                ++page;
            } else if (msg->GetType() == SDK_MSG_SCAN_DONE) {
                break;
            }
        }
        // The producer uses the queue by reference, so it has to end before the queue goes out of
        // scope.
        producer.join();
    });
}

// The reference figure: the same total of bytes in a single call, with no messages and no second
// thread.
double Memcpy(const PageKind& kind, const std::vector<std::uint8_t>& source,
              std::vector<std::uint8_t>& dest) {
    return Seconds([&] { std::memcpy(dest.data(), source.data(), kind.cbPage * kind.iPages); });
}

// Sorts its own copy, so the caller's vector keeps its order. It must not be empty; an even count
// gives the upper middle value.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main() {
    // Both kinds move the same total: 12 pages of 8,699,840 bytes and 96 pages of 310 * 3508 =
    // 1,087,480 bytes are each 104,398,080 bytes.
    const PageKind kinds[] = {
        {"8-bit, Compression 6", 8, 6, 1, static_cast<std::size_t>(kWidth) * kLength, 12},
        {"1-bit, PhotoMetric 1", 1, 1, 1, static_cast<std::size_t>((kWidth + 7) / 8) * kLength, 96},
    };
    bool bMet = true;
    for (const PageKind& kind : kinds) {
        // Both vectors are zero-filled here, so dest's memory has been written once before any
        // timed copy.
        std::vector<std::uint8_t> source(kind.cbPage * kind.iPages), dest(kind.cbPage * kind.iPages);
        for (std::size_t i = 0; i < source.size(); ++i)
            source[i] = static_cast<std::uint8_t>(i * 31 + (i >> 11));
        std::vector<double> pipeRates, copyRates, ratios;
        const double mb = static_cast<double>(kind.cbPage) * kind.iPages / (1024.0 * 1024.0);
        for (int run = 0; run < kRuns; ++run) {
            const double pipe = mb / Pipeline(kind, source, dest);
            const double copy = mb / Memcpy(kind, source, dest);
            pipeRates.push_back(pipe);
            copyRates.push_back(copy);
            // Each ratio pairs two figures taken back to back, so a slow spell of the machine
            // tends to weigh on both. The median of these is judged, not the quotient of the two
            // printed medians.
            ratios.push_back(pipe / copy);
        }
        const double ratio = Median(ratios);
        std::printf("%-22s %3d pages: scan queue %8.1f MB/s, memcpy %8.1f MB/s, ratio %.2f (median of %d; "
                    "goal %.2f)\n",
                    kind.pszName, kind.iPages, Median(pipeRates), Median(copyRates), ratio, kRuns, kGoal);
        // One kind below the goal makes the exit code 1, but the remaining kinds are still
        // measured and printed.
        bMet = bMet && ratio >= kGoal;
    }
    std::printf("%s\n", bMet ? "goal met" : "goal NOT met");
    return bMet ? 0 : 1;
}
