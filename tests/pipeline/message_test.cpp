// Pipeline messages: types and names, clones, shared data blocks, error and text messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "api/kelapi.h"
#include "pipeline/sdkmsg.h"

namespace {

// The numbers 0 to 11 run without a gap; 12 and -1 test the values just outside them, which give a
// fallback name.
TEST(Message, EveryClassReportsItsTypeAndName) {
    struct Case {
        SDKMsgPtr msg;
        int iType;
        const char* pszName;
    };
    Case cases[] = {
        {SDKMsgPtr(new SDKMsgWindowStartC(1)), 0, "SDK_MSG_WINDOW_START"},
        {SDKMsgPtr(new SDKMsgWindowDoneC), 1, "SDK_MSG_WINDOW_DONE"},
        {SDKMsgPtr(new SDKMsgTagLongC(256, 5)), 2, "SDK_MSG_TAG_LONG"},
        {SDKMsgPtr(new SDKMsgData4096C), 3, "SDK_MSG_DATA"},
        {SDKMsgPtr(new SDKMsgErrorC(KEL_ERR_SOFTWARE)), 4, "SDK_MSG_ERROR"},
        {SDKMsgPtr(new SDKMsgScanDoneC), 5, "SDK_MSG_SCAN_DONE"},
        {SDKMsgPtr(new SDKMsgTagAsciiC(270, "x")), 6, "SDK_MSG_TAG_ASCII"},
        {SDKMsgPtr(new SDKMsgTagRatC(282, 300, 1)), 7, "SDK_MSG_TAG_RAT"},
        {SDKMsgPtr(new SDKMsgBardataReadyC), 8, "SDK_MSG_BARDATAREADY"},
        {SDKMsgPtr(new SDKMsgNextPageC), 9, "SDK_MSG_NEXTPAGE"},
        {SDKMsgPtr(new SDKMsgEndorserDataStartC), 10, "SDK_MSG_ENDORSER_DATA_START"},
        {SDKMsgPtr(new SDKMsgEndorserDataReadyC), 11, "SDK_MSG_ENDORSER_DATA_READY"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.msg->GetType(), c.iType) << c.pszName;
        EXPECT_STREQ(SDKMsgTypeName(c.iType), c.pszName);
        EXPECT_EQ(c.msg->next, nullptr) << c.pszName;
        SDKMsgPtr clone(c.msg->Clone());
        EXPECT_EQ(clone->GetType(), c.iType) << c.pszName;
        EXPECT_NE(clone.get(), c.msg.get());
    }
    EXPECT_STREQ(SDKMsgTypeName(12), "SDK_MSG_UNKNOWN");
    EXPECT_STREQ(SDKMsgTypeName(-1), "SDK_MSG_UNKNOWN");
}

TEST(Message, CloneKeepsFieldsButNotTheQueueLink) {
    SDKMsgTagRatC rat(283, 600, 2);
    SDKMsgWindowStartC other(3);
    // The link only gives next a value that is not null; a clone that kept it would look queued
    // without being in a queue.
    rat.next = &other;
    SDKMsgPtr ratClone(rat.Clone());
    const auto* pRat = static_cast<SDKMsgTagRatC*>(ratClone.get());
    EXPECT_EQ(pRat->GetTag(), 283);
    EXPECT_EQ(pRat->GetPair()[0], 600);
    EXPECT_EQ(pRat->GetPair()[1], 2);
    EXPECT_EQ(pRat->next, nullptr);

    // Addresses travel in long tags and must survive whole on 64-bit builds.
    const std::intptr_t address = reinterpret_cast<std::intptr_t>(&other);
    SDKMsgTagLongC tag(30775, address);
    SDKMsgPtr tagClone(tag.Clone());
    EXPECT_EQ(static_cast<SDKMsgTagLongC*>(tagClone.get())->GetValue(), address);
    EXPECT_EQ(SDKMsgTagLongC(257, -7).GetLong(), -7);
}

TEST(Message, InlineDataCloneIsAnIndependentCopy) {
    auto* pMsg = new SDKMsgData32768C(0);
    EXPECT_EQ(pMsg->GetByteCount(), 32768);
    EXPECT_EQ(pMsg->GetCapacity(), 32768);
    EXPECT_EQ(pMsg->GetSharedBlock(), nullptr);
    // The loop includes index 32768 because the buffer has one byte more than its capacity. A byte
    // keeps the low eight bits of i * 7, so byte 5 is 35.
    for (int i = 0; i <= 32768; ++i)
        pMsg->GetBuffer()[i] = static_cast<std::uint8_t>(i * 7);
    // A count far below the capacity tells the two ways of copying apart: a clone of only 100
    // bytes would fail the comparison over 32769.
    pMsg->SetByteCount(100);

    SDKMsgPtr clone(pMsg->Clone());
    auto* pClone = AsDataMsg(clone.get());
    ASSERT_NE(pClone, nullptr);
    EXPECT_EQ(pClone->GetByteCount(), 100);
    EXPECT_EQ(pClone->GetSharedBlock(), nullptr);
    EXPECT_NE(pClone->GetBuffer(), pMsg->GetBuffer());
    // All N + 1 inline bytes are copied, not only the valid ones.
    EXPECT_EQ(std::memcmp(pClone->GetBuffer(), pMsg->GetBuffer(), 32769), 0);
    // Deleted before the last reads, which would hit freed memory if the clone still pointed into
    // the original.
    delete pMsg;
    EXPECT_EQ(pClone->GetBuffer()[32768], static_cast<std::uint8_t>(32768 * 7));
    EXPECT_EQ(pClone->GetBuffer()[5], 35);
}

// The photometric stage's complement is made where the bytes are next looked at, or on their way out,
// once; a clone keeps what is still to be made, and a message over a shared block makes it at once.
TEST(Message, AComplementIsMadeOnceWhereTheBytesAreReadOrCopiedOut) {
    constexpr int kCount = 20000;
    const auto original = [](int i) { return static_cast<std::uint8_t>(i * 3 + 1); };
    const auto complemented = [&](int i) { return static_cast<std::uint8_t>(~original(i)); };
    SDKMsgData32768C msg(0);
    for (int i = 0; i < 32768; ++i)
        msg.GetBuffer()[i] = original(i);
    // The count bounds the complement, so it is set first: bytes 0 to 19999 are turned, while byte
    // 20000 keeps 60001 cut to 0x61.
    msg.SetByteCount(kCount);
    msg.Complement();
    std::vector<std::uint8_t> out(kCount);
    msg.CopyOut(out.data(), 0, 12000);
    msg.CopyOut(out.data() + 12000, 12000, kCount - 12000);
    // Cloned before GetBuffer is called, so the clone carries a pending complement, not finished
    // bytes.
    SDKMsgPtr clone(msg.Clone());
    const std::uint8_t* p = msg.GetBuffer();
    for (int i = 0; i < kCount; ++i) {
        ASSERT_EQ(out[i], complemented(i)) << i;
        ASSERT_EQ(p[i], complemented(i)) << i;
    }
    EXPECT_EQ(p[kCount], original(kCount)) << "bytes past the count stay as they are";
    // GetBuffer has turned the bytes in place by now. original(100) is 301, cut to 0x2D, so the
    // copy must give 0xD2; a second turn would bring back 0x2D.
    msg.CopyOut(out.data(), 100, 1);
    EXPECT_EQ(out[0], complemented(100)) << "made once";
    auto* pClone = AsDataMsg(clone.get());
    // The count drops to 10 and returns while the complement is pending. Limited to the new count,
    // it would leave byte 15000 at 0xC9 instead of 0x36.
    pClone->SetByteCount(10);
    pClone->SetByteCount(kCount);
    EXPECT_EQ(pClone->GetBuffer()[15000], complemented(15000)) << "a shorter count makes it over the old one";

    SDKMsgData4096C twice(0);
    twice.GetBuffer()[0] = 0x3C;
    twice.SetByteCount(1);
    twice.Complement();
    twice.Complement();
    EXPECT_EQ(twice.GetBuffer()[0], 0x3C);

    SharedDataBlock* pBlock = NewSharedDataBlock(64);
    SDKMsgData4096C first(0, pBlock, 0, 8);
    std::memset(first.GetBuffer(), 0x0F, 8);
    SDKMsgPtr second(first.Clone());
    // Both messages address the same eight bytes, so a complement left pending in one would be
    // unseen by the other. It is made in the block now, and the CopyOut below must not turn 0xF0
    // back to 0x0F.
    first.Complement();
    EXPECT_EQ(AsDataMsg(second.get())->GetBuffer()[7], 0xF0) << "the block's other message sees it at once";
    first.CopyOut(out.data(), 0, 8);
    EXPECT_EQ(out[7], 0xF0);
}

TEST(Message, PlaneCodeIsKeptByClones) {
    SDKMsgData8192C msg(4);
    SDKMsgPtr clone(msg.Clone());
    EXPECT_EQ(AsDataMsg(clone.get())->GetPlane(), 4);
    // AsDataMsg also serves as a type test: it gives null for a null pointer and for a message
    // without data.
    EXPECT_EQ(AsDataMsg(nullptr), nullptr);
    SDKMsgScanDoneC done;
    EXPECT_EQ(AsDataMsg(&done), nullptr);
}

TEST(Message, SharedBlockIsCountedAndAddressedBothWays) {
    // Bytes behind the header.
    SharedDataBlock* pInline = NewSharedDataBlock(64);
    // Offset 16 plus 8 bytes ends at 24, inside the block's 64. The messages do the counting, and
    // the last one deleted releases the block, so the test has no release of its own.
    auto* pFirst = new SDKMsgData4096C(0, pInline, 16, 8);
    EXPECT_EQ(pInline->lRefCount, 1);
    EXPECT_EQ(pFirst->GetBuffer(), reinterpret_cast<std::uint8_t*>(pInline + 1) + 16);
    EXPECT_EQ(pFirst->GetByteCount(), 8);
    std::memset(pFirst->GetBuffer(), 0xAB, 8);
    SDKMsgC* pSecond = pFirst->Clone();
    EXPECT_EQ(pInline->lRefCount, 2);
    EXPECT_EQ(AsDataMsg(pSecond)->GetBuffer(), pFirst->GetBuffer());
    delete pFirst;
    EXPECT_EQ(pInline->lRefCount, 1);
    EXPECT_EQ(AsDataMsg(pSecond)->GetBuffer()[7], 0xAB);
    delete pSecond;

    // Bytes the block owns elsewhere.
    void* pBytes = std::malloc(32);
    // The block takes over the malloc memory, hence no free here. Offset 4 with 28 bytes ends
    // exactly at 32.
    SharedDataBlock* pOwned = NewSharedDataBlock(pBytes, 32);
    SDKMsgData4096C msg(0, pOwned, 4, 28);
    EXPECT_EQ(msg.GetBuffer(), static_cast<std::uint8_t*>(pBytes) + 4);
    EXPECT_EQ(pOwned->lSize, 32);
}

TEST(Message, ClonesOfOneBlockReleasedOnTwoThreadsCountExactly) {
    constexpr int kRounds = 200;
    constexpr int kClones = 400;
    for (int round = 0; round < kRounds; ++round) {
        SharedDataBlock* pBlock = NewSharedDataBlock(16);
        // The keeper's reference makes the block outlive the 400 clones, so its count can still be
        // read after the joins. A decrement lost between the threads would leave it above 1.
        SDKMsgData4096C keeper(0, pBlock, 0, 16);
        std::vector<SDKMsgC*> left, right;
        for (int i = 0; i < kClones; ++i)
            (i % 2 ? left : right).push_back(keeper.Clone());
        ASSERT_EQ(pBlock->lRefCount, kClones + 1);
        auto release = [](std::vector<SDKMsgC*>& msgs) {
            for (SDKMsgC* p : msgs)
                delete p;
        };
        std::thread a(release, std::ref(left));
        std::thread b(release, std::ref(right));
        a.join();
        b.join();
        // Only the keeper is left; it frees the block when it goes.
        ASSERT_EQ(pBlock->lRefCount, 1) << "round " << round;
    }
}

// The small messages, whatever their type, share recycled blocks: what another thread freed is what the
// next ones are made in, each intact.
TEST(Message, SmallMessagesOfEveryTypeReuseBlocksFreedOnAnotherThread) {
    // The casts below go by position, so this order fixes the type at each index.
    auto makeAll = [] {
        return std::vector<SDKMsgC*>{new SDKMsgWindowStartC(3),       new SDKMsgScanDoneC,
                                     new SDKMsgTagLongC(256, 7),      new SDKMsgTagRatC(282, 300, 1),
                                     new SDKMsgTagAsciiC(1294, "A4"), new SDKMsgErrorC(KEL_ERR_NOPAGE)};
    };
    std::vector<SDKMsgC*> first = makeAll();
    // Joined in the same statement, so the six blocks are free before the next set is made. From
    // then on the pointers in first are only addresses to compare.
    std::thread([&first] {
        for (SDKMsgC* p : first)
            delete p;
    }).join();
    const std::vector<SDKMsgC*> again = makeAll();
    // The order of reuse is free: each address only has to be one of the first six.
    for (SDKMsgC* p : again)
        EXPECT_NE(std::find(first.begin(), first.end(), p), first.end()) << SDKMsgTypeName(p->GetType());
    EXPECT_EQ(static_cast<SDKMsgWindowStartC*>(again[0])->GetWindow(), 3);
    EXPECT_EQ(static_cast<SDKMsgTagLongC*>(again[2])->GetLong(), 7);
    EXPECT_EQ(static_cast<SDKMsgTagRatC*>(again[3])->GetNumerator(), 300);
    EXPECT_STREQ(static_cast<SDKMsgTagAsciiC*>(again[4])->GetText(), "A4");
    EXPECT_EQ(static_cast<SDKMsgErrorC*>(again[5])->GetCode(), KEL_ERR_NOPAGE);
    for (SDKMsgC* p : again)
        delete p;
}

TEST(Message, NoPageErrorsCarryTheirCreationTick) {
    const DWORD dwBefore = GetTickCount();
    SDKMsgErrorC plain(KEL_ERR_NOPAGE);
    SDKMsgErrorC simulated(KEL_ERR_NOPAGE, true);
    const DWORD dwAfter = GetTickCount();
    for (const SDKMsgErrorC* p : {&plain, &simulated}) {
        // Unsigned subtraction keeps this right when the tick wraps: 0xFFFFFFF0 before, 0x10 at
        // creation and 0x20 after compare 0x20 with 0x30.
        EXPECT_LE(p->GetCreationTick() - dwBefore, dwAfter - dwBefore);
    }
    EXPECT_FALSE(plain.IsSimulatedNoPage());
    EXPECT_TRUE(simulated.IsSimulatedNoPage());

    // GetTickCount moves in steps of some 10 to 16 ms; the pause lets it pass the original's tick.
    Sleep(20);
    SDKMsgPtr clone(simulated.Clone());
    const auto* pClone = static_cast<SDKMsgErrorC*>(clone.get());
    EXPECT_TRUE(pClone->IsSimulatedNoPage());
    EXPECT_GE(pClone->GetCreationTick(), dwAfter) << "a clone is stamped when it is made";

    // The flag is independent of the code: it reads back true for a batch separator too.
    SDKMsgErrorC other(KEL_ERR_BATCHSEP, true);
    EXPECT_EQ(other.GetCode(), KEL_ERR_BATCHSEP);
    EXPECT_TRUE(other.IsSimulatedNoPage());
}

TEST(Message, TextMessagesOwnTheirCopy) {
    char szText[] = "Page 1";
    SDKMsgTagAsciiC msg(269, szText);
    szText[0] = 'X';
    EXPECT_STREQ(msg.GetText(), "Page 1");
    SDKMsgPtr clone(msg.Clone());
    EXPECT_NE(static_cast<SDKMsgTagAsciiC*>(clone.get())->GetText(), msg.GetText());
    EXPECT_STREQ(static_cast<SDKMsgTagAsciiC*>(clone.get())->GetText(), "Page 1");

    // Null and empty text both become an empty string, so a reader of GetText needs no null check.
    for (const char* pszEmpty : {"", static_cast<const char*>(nullptr)}) {
        SDKMsgTagAsciiC empty(269, pszEmpty);
        ASSERT_NE(empty.GetText(), nullptr);
        EXPECT_EQ(empty.GetText()[0], '\0');
    }
}

} // namespace
