// The Citrix channel's framing and queues, without a channel.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "base/settings.h"
#include "device/net/citrix/citrix.h"
#include "device/log_capture.h"
#include "device/net/netbytes.h"

using namespace citrix;

namespace {

// Each case gives a new unpacker its fragments in turn: first a 4-byte length, then the body. In
// the first case the length 6 is met by two halves of 3 bytes; the others each break one rule and
// are told apart by the error number in the log.
TEST(CitrixUnpacker, FragmentsMakeOneMessageOrAreLogged) {
    struct Case {
        const char* pszWhat;
        std::vector<Bytes> fragments;
        bool bComplete;
        const char* pszLogged;
    } cases[] = {
        {"length then two halves", {Le(6), Bytes{1, 2, 3}, Bytes{4, 5, 6}}, true, nullptr},
        {"3-byte first fragment", {Bytes{6, 0, 0}}, false, "CDataUnpacker::AddData error 2."},
        {"length 0", {Le(0)}, false, "CDataUnpacker::AddData error 3."},
        {"length beyond the limit", {Le(MESSAGE_MAX + 1)}, false, "CDataUnpacker::AddData error 3."},
        {"overrun", {Le(2), Bytes{1, 2, 3}}, false, "CDataUnpacker::AddData error 1."},
    };
    for (const Case& c : cases) {
        const std::size_t mark = logcapture::Mark();
        CDataUnpacker unpacker;
        bool bComplete = false;
        // The answer to the last fragment is the one compared, since a message is complete only
        // when its last bytes arrive.
        for (const Bytes& f : c.fragments)
            bComplete = unpacker.AddData(f.data(), static_cast<std::uint32_t>(f.size()));
        EXPECT_EQ(bComplete, c.bComplete) << c.pszWhat;
        if (c.pszLogged) {
            EXPECT_TRUE(logcapture::LoggedSince(mark, c.pszLogged)) << c.pszWhat;
        }
        if (c.bComplete) {
            EXPECT_EQ(unpacker.GetPacket(), (Bytes{1, 2, 3, 4, 5, 6})) << c.pszWhat;
        }
    }
}

// The length goes out as a fragment of its own. Six full chunks carry 6 * 1596 = 9576 bytes and
// the last one the remaining 424, which makes eight fragments in all.
TEST(CitrixQueues, MessageLeavesAsLengthAndChunks) {
    CCitrixBase end;
    end.SetConnected(true);
    end.SetChunkSize(1596);
    const Bytes message(10000, 0x33);
    ASSERT_EQ(end.Send(message.data(), 10000), 10000);
    std::vector<std::size_t> sizes;
    std::vector<std::uint8_t> fragment;
    Bytes first;
    // The count is asked first, so TakeFragment is not called on an empty queue.
    while (end.QueuedFragments() && end.TakeFragment(fragment, 100)) {
        if (sizes.empty()) first = fragment;
        sizes.push_back(fragment.size());
    }
    // 10000 is 0x2710, sent low byte first.
    EXPECT_EQ(Hex(first), Hex(Bytes{0x10, 0x27, 0, 0}));
    EXPECT_EQ(sizes, (std::vector<std::size_t>{4, 1596, 1596, 1596, 1596, 1596, 1596, 424}));
}

// A send needs both a connection and a chunk size; without either it is refused and leaves nothing
// queued.
TEST(CitrixQueues, RefusedSends) {
    CCitrixBase end;
    const Bytes b(8, 1);
    EXPECT_EQ(end.Send(b.data(), 8), CITRIX_ERR_CHANNEL) << "not connected";
    end.SetConnected(true);
    EXPECT_EQ(end.Send(b.data(), 8), CITRIX_ERR_CHANNEL) << "chunk size 0";
    EXPECT_EQ(end.QueuedFragments(), 0u);
}

TEST(CitrixQueues, ReadsNeverSpanTwoMessagesAndHonourTheTimeOut) {
    CCitrixBase end;
    end.SetConnected(true);
    Bytes message(24);
    for (std::size_t i = 0; i < message.size(); ++i)
        message[i] = static_cast<std::uint8_t>(i);
    end.GotData(message);
    std::uint8_t buffer[30] = {};
    EXPECT_EQ(end.Recv(buffer, 4, 0), 4);
    // The first read leaves 20 of the 24 bytes in place, and this one takes exactly those.
    EXPECT_EQ(end.Recv(buffer + 4, 20, 0), 20);
    EXPECT_EQ(Bytes(buffer, buffer + 24), message);
    end.GotData(message);
    // Asking for 30 bytes of a 24-byte message fails instead of waiting for a second message to
    // fill the rest.
    EXPECT_EQ(end.Recv(buffer, 30, 0), CITRIX_ERR_CHANNEL);
    int iCode = 0;
    try {
        end.Recv(buffer, 4, 100);
    } catch (int code) {
        iCode = code;
    }
    EXPECT_EQ(iCode, netproto::NET_ERR_TIMEOUT) << "the failed read dropped its message";
    // The queue is empty and the time-out 0, so the read below waits; the 50 ms give it time to
    // start before Disconnect.
    std::thread stopper([&] {
        Sleep(50);
        end.Disconnect();
    });
    EXPECT_EQ(end.Recv(buffer, 4, 0), CITRIX_ERR_CHANNEL) << "a stop wakes a waiting read";
    // The thread uses end by reference and must be joined before either goes out of scope.
    stopper.join();
}

TEST(CitrixSocket, OutsideASessionWithoutAClientEnd) {
    EXPECT_FALSE(IsCitrixSession());
    CSDKCitrixSocket socket;
    int iCode = 0;
    try {
        socket.ConnectChannel();
    } catch (int code) {
        iCode = code;
    }
    EXPECT_EQ(iCode, CITRIX_ERR_CHANNEL);
    // Cleared so that the second check sees only what SendString threw.
    iCode = 0;
    try {
        socket.SendString("x");
    } catch (int code) {
        iCode = code;
    }
    EXPECT_EQ(iCode, CITRIX_ERR_NO_END);
}

// 0xEDDA is 60890, and as a signed 16-bit value 60890 - 65536 = -4646. The three nonzero answers
// carry that same code in different places.
TEST(CitrixClient, OpenAnswerBecomesACode) {
    struct Case {
        std::uint32_t dwAnswer;
        std::int32_t lCode;
    } cases[] = {
        {0, 0},
        {0xEDDA0000u, -4646}, // a packed error word: its high half
        {0xFFFFEDDAu, -4646}, // a plain code
        {0x0000EDDAu, -4646}, // a low half alone is a code too
    };
    for (const Case& c : cases)
        EXPECT_EQ(OpenAnswerCode(c.dwAnswer), c.lCode) << std::hex << c.dwAnswer;
}

TEST(CitrixChannelName, SevenCapitalsOnceSet) {
    // Eight bytes hold the seven letters and the terminator; the empty string asks for a new name.
    char szName[8] = {};
    GetVirtualChannelName(szName);
    EXPECT_EQ(std::strlen(szName), 7u);
    for (char c : std::string(szName))
        EXPECT_TRUE(c >= 'A' && c <= 'Z') << szName;
    // A buffer that already holds a name keeps it.
    char szKept[8] = "ABCDEFG";
    GetVirtualChannelName(szKept);
    EXPECT_STREQ(szKept, "ABCDEFG");
}

} // namespace
