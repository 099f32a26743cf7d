// Message queues: order, polling with the yield callback, the byte budget and the scan-ahead limit, and a
// real producer and consumer on two threads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "pipeline/sdkqueue.h"

namespace {

std::atomic<int> g_iYields{0};
std::atomic<int> g_iYieldAnswer{0};

std::int32_t KEL_CALLBACK CountingYield() {
    ++g_iYields;
    return g_iYieldAnswer.load();
}

SDKMsgC* Data(std::int32_t cb) {
    auto* p = new SDKMsgData32768C(0);
    p->SetByteCount(cb);
    return p;
}

// Gives another thread up to 10 s to get somewhere: a busy machine may not run it for a while.
template <typename Done> void WaitUntil(Done done) {
    for (int i = 0; i < 1000 && !done(); ++i)
        Sleep(10);
}

// The counter once the producer is paused: it first gets the time to reach iAtLeast, then counts as paused
// once it stays put for 60 ms.
int Settled(const std::atomic<int>& counter, int iAtLeast) {
    WaitUntil([&] { return counter.load() >= iAtLeast; });
    int iLast = -1;
    for (int i = 0; i < 100; ++i) {
        const int iNow = counter.load();
        if (iNow == iLast) return iNow;
        iLast = iNow;
        Sleep(60);
    }
    return counter.load();
}

SDKMsgPtr Take(SDKQueueC& queue) { return SDKMsgPtr(queue.GetBuffer(SDK_QUEUE_NO_TIMEOUT, nullptr, 0)); }

TEST(Queue, MessagesLeaveInOrderAndAppendKeepsOrder) {
    SDKQueueC queue;
    EXPECT_TRUE(queue.IsEmpty());
    for (int i = 0; i < 3; ++i)
        queue.PutBuffer(new SDKMsgWindowStartC(i));
    SDKQueueC other;
    for (int i = 3; i < 5; ++i)
        other.PutBuffer(new SDKMsgWindowStartC(i));
    queue.AppendQueue(other);
    EXPECT_TRUE(other.IsEmpty());
    for (int i = 0; i < 5; ++i) {
        SDKMsgPtr msg = Take(queue);
        EXPECT_EQ(static_cast<SDKMsgWindowStartC*>(msg.get())->GetWindow(), i);
        EXPECT_EQ(msg->next, nullptr);
    }
    EXPECT_TRUE(queue.IsEmpty());

    // Appended into an empty queue, the messages become its content and wake a waiting consumer.
    other.PutBuffer(new SDKMsgScanDoneC);
    std::thread appender([&] {
        Sleep(50);
        queue.AppendQueue(other);
    });
    EXPECT_EQ(Take(queue)->GetType(), SDK_MSG_SCAN_DONE);
    appender.join();
}

TEST(Queue, TimesOutWithNullWhileYielding) {
    SDKQueueC queue;
    g_iYields = 0;
    g_iYieldAnswer = 0;
    const DWORD dwStart = GetTickCount();
    EXPECT_EQ(queue.GetBuffer(500, &CountingYield, 0), nullptr);
    const DWORD dwElapsed = GetTickCount() - dwStart;
    EXPECT_GE(dwElapsed, 490u);
    // About one yield per 100 ms poll.
    EXPECT_GE(g_iYields.load(), 4);
    EXPECT_LE(g_iYields.load(), 9);
}

TEST(Queue, NegativeYieldIsThrownBeforeTheQueueIsLookedAt) {
    SDKQueueC queue;
    queue.PutBuffer(new SDKMsgScanDoneC);
    g_iYieldAnswer = -1;
    EXPECT_THROW(
        try { queue.GetBuffer(SDK_QUEUE_NO_TIMEOUT, &CountingYield, 0); } catch (int e) {
            EXPECT_EQ(e, -1);
            throw;
        },
        int);
    g_iYieldAnswer = 0;
    EXPECT_FALSE(queue.IsEmpty());
    queue.Drain();
    EXPECT_TRUE(queue.IsEmpty());
}

TEST(Queue, ConsumerWakesForAMessagePutLater) {
    SDKQueueC queue;
    std::thread producer([&] {
        Sleep(150);
        queue.PutBuffer(new SDKMsgNextPageC);
    });
    EXPECT_EQ(Take(queue)->GetType(), SDK_MSG_NEXTPAGE);
    producer.join();
}

// A sleeping consumer is woken once for a few data messages put quickly one after another: the last of a
// quick run that stops short of a batch, and a run that ends in another message, still reach it.
TEST(Queue, DataHeldForABatchStillReachesASleepingConsumer) {
    for (const bool bEndsWithTag : {false, true}) {
        SDKQueueC queue;
        std::atomic<bool> bTaking{false};
        std::thread producer([&] {
            WaitUntil([&] { return bTaking.load(); });
            Sleep(50); // the consumer is asleep by now
            for (int i = 0; i < 3; ++i)
                queue.PutBuffer(Data(32768));
            if (bEndsWithTag) queue.PutBuffer(new SDKMsgTagLongC(256, 7));
        });
        bTaking = true;
        int iData = 0;
        for (int i = 0; i < (bEndsWithTag ? 4 : 3); ++i) {
            SDKMsgPtr msg(queue.GetBuffer(10000, nullptr, 0));
            ASSERT_TRUE(msg) << bEndsWithTag << " message " << i;
            if (msg->GetType() == SDK_MSG_DATA) ++iData;
        }
        producer.join();
        EXPECT_EQ(iData, 3) << bEndsWithTag;
        EXPECT_TRUE(queue.IsEmpty());
    }
}

// The consumer keeps up with the producer, so most takes meet a producer linking behind the last message:
// nothing may be lost, doubled or reordered there.
TEST(Queue, KeepsOrderWhileBothSidesRace) {
    constexpr int kMessages = 200000;
    SDKQueueC queue;
    std::thread producer([&] {
        for (int i = 0; i < kMessages; ++i) {
            queue.PutBuffer(new SDKMsgTagLongC(256, i));
            if (i % 5000 == 0) Sleep(3); // past the consumer's poll, so that it also sleeps and is woken
        }
    });
    int iBad = 0, iTaken = 0;
    for (; iTaken < kMessages; ++iTaken) {
        // A lost message shows as a wait that runs out.
        SDKMsgPtr msg(queue.GetBuffer(10000, nullptr, 0));
        if (!msg) break;
        if (static_cast<SDKMsgTagLongC*>(msg.get())->GetLong() != iTaken) ++iBad;
    }
    producer.join();
    EXPECT_EQ(iTaken, kMessages);
    EXPECT_EQ(iBad, 0);
    EXPECT_TRUE(queue.IsEmpty());
}

// The producer pauses after the data message that takes the queue over its budget.
TEST(MaxByteQueue, ProducerPausesOverBudgetAndResumesAtIt) {
    struct Case {
        std::uint32_t dwBudget;
        int iPausedAfter; // data messages put before the producer is held
        std::uint32_t dwQueuedWhenPaused;
    };
    for (const Case& c : {Case{65536, 3, 98304}, Case{0, 1, 32768}}) {
        SDKMaxByteQueueC queue;
        queue.SetMaxBytes(c.dwBudget);
        std::atomic<int> iPut{0};
        std::thread producer([&] {
            for (int i = 0; i < 6; ++i) {
                queue.PutBuffer(new SDKMsgTagLongC(256, i)); // never pauses
                queue.PutBuffer(Data(32768));
                ++iPut;
            }
        });
        EXPECT_EQ(Settled(iPut, c.iPausedAfter - 1), c.iPausedAfter - 1) << c.dwBudget;
        // The held message is counted inside its put, before the producer's own count moves.
        WaitUntil([&] { return queue.GetQueuedBytes() >= c.dwQueuedWhenPaused; });
        EXPECT_EQ(queue.GetQueuedBytes(), c.dwQueuedWhenPaused) << c.dwBudget;
        int iData = 0;
        while (iData < 6) {
            SDKMsgPtr msg = Take(queue);
            if (msg->GetType() == SDK_MSG_DATA) ++iData;
            if (iData == 1) {
                // One message out brings the queue back to its budget: the producer goes on.
                EXPECT_GE(Settled(iPut, c.iPausedAfter), c.iPausedAfter) << c.dwBudget;
            }
        }
        producer.join();
        EXPECT_EQ(queue.GetQueuedBytes(), 0u);
    }
}

TEST(ScanQueue, WindowDonePausesAtTheScanAheadLimit) {
    for (int n : {1, 5}) {
        SDKScanQueueC queue;
        queue.SetMaxBytes(SDK_QUEUE_NO_BYTE_LIMIT);
        queue.SetScanAheadPages(n);
        std::atomic<int> iDone{0};
        std::thread producer([&] {
            for (int page = 0; page < n + 1; ++page) {
                queue.PutBuffer(new SDKMsgWindowStartC(1));
                queue.PutBuffer(new SDKMsgWindowDoneC);
                ++iDone;
            }
        });
        EXPECT_EQ(Settled(iDone, n - 1), n - 1) << n;
        WaitUntil([&] { return queue.GetPagesScannedAhead() >= n; });
        EXPECT_EQ(queue.GetPagesScannedAhead(), n);
        queue.FinishedWindow();
        EXPECT_EQ(Settled(iDone, n), n) << n;
        queue.FinishedWindow();
        producer.join();
        EXPECT_EQ(queue.GetPagesScannedAhead(), n + 1 - 2);
        queue.Drain();
    }
}

TEST(ScanQueue, ExtraFinishedWindowsGoNegativeAndStopAtTheCeiling) {
    SDKScanQueueC queue;
    queue.SetMaxBytes(SDK_QUEUE_NO_BYTE_LIMIT);
    queue.SetScanAheadPages(2);
    for (int i = 0; i < 3; ++i)
        queue.FinishedWindow();
    EXPECT_EQ(queue.GetPagesScannedAhead(), -3);
    // The gate is full (2), not 4: the third window done waits.
    std::atomic<int> iDone{0};
    std::thread producer([&] {
        for (int i = 0; i < 3; ++i) {
            queue.PutBuffer(new SDKMsgWindowDoneC);
            ++iDone;
        }
    });
    EXPECT_EQ(Settled(iDone, 2), 2);
    queue.FinishedWindow();
    producer.join();
    queue.ClearPagesScannedAhead();
    EXPECT_EQ(queue.GetPagesScannedAhead(), 0);
    queue.Drain();
}

TEST(ScanQueue, RealProducerAndConsumerStayWithinBudgetAndLimit) {
    constexpr std::uint32_t kBudget = 4u << 20;
    constexpr int kPages = 50;
    constexpr int kLimit = 3;
    constexpr int kMessagesPerPage = 40;
    SDKScanQueueC queue;
    queue.SetMaxBytes(kBudget);
    queue.SetScanAheadPages(kLimit);
    std::thread producer([&] {
        for (int page = 0; page < kPages; ++page) {
            queue.PutBuffer(new SDKMsgWindowStartC(1));
            for (int i = 0; i < kMessagesPerPage; ++i) {
                SDKMsgC* p = Data(32768);
                AsDataMsg(p)->GetBuffer()[0] = static_cast<std::uint8_t>(page + i);
                queue.PutBuffer(p);
            }
            queue.PutBuffer(new SDKMsgWindowDoneC);
        }
        queue.PutBuffer(new SDKMsgScanDoneC);
    });
    // The consumer starts once the producer has run ahead to half the budget, so the budget is put to the
    // test however the two threads happen to be scheduled.
    WaitUntil([&] { return queue.GetQueuedBytes() > kBudget / 2; });
    std::uint32_t dwMostQueued = 0;
    int iMostAhead = 0;
    int iPages = 0, iData = 0;
    for (;;) {
        dwMostQueued = std::max(dwMostQueued, queue.GetQueuedBytes());
        iMostAhead = std::max(iMostAhead, queue.GetPagesScannedAhead());
        SDKMsgPtr msg = Take(queue);
        if (auto* pData = AsDataMsg(msg.get())) {
            ASSERT_EQ(pData->GetBuffer()[0], static_cast<std::uint8_t>(iPages + iData % kMessagesPerPage));
            ++iData;
        } else if (msg->GetType() == SDK_MSG_WINDOW_DONE) {
            ++iPages;
            queue.FinishedWindow();
        } else if (msg->GetType() == SDK_MSG_SCAN_DONE) {
            break;
        }
        if (iPages % 7 == 3) Sleep(1); // a slow host now and then
    }
    producer.join();
    EXPECT_EQ(iPages, kPages);
    EXPECT_EQ(iData, kPages * kMessagesPerPage);
    EXPECT_LE(dwMostQueued, kBudget + 32768);
    EXPECT_GT(dwMostQueued, kBudget / 2) << "the producer was expected to run ahead";
    EXPECT_LE(iMostAhead, kLimit);
    EXPECT_EQ(queue.GetPagesScannedAhead(), 0);
}

} // namespace
