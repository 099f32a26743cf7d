// The scan queue's fix-up stages, driven through the whole chain as the scan thread and a consumer use it.
// Each case is a page written as a line of messages and the trace of what a consumer reads back:
//   WS<n> window start   WD window done   SD scan done   NP next page   E<code> error
//   <tag>=<v> long tag   <tag>=<n>/<d> rational tag   D:<hex> data   D*<count>x<hex byte> data of one byte
// A data message of more than 24 bytes is traced as D#<count>; a thrown code as T<code>.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/journal.h"
#include "imaging/codec/jpegcodec.h"
#include "pipeline/sdkfixup.h"

namespace {

// The messages are allocated here and owned by the caller until Pass puts them into the queue.
// Malformed numbers make std::stoi throw, which fails the test.
std::vector<SDKMsgC*> Parse(const std::string& text) {
    std::vector<SDKMsgC*> msgs;
    std::istringstream in(text);
    std::string t;
    // The named forms are tried first. Tags begin with a digit, so they match none of them and
    // reach the last branch.
    while (in >> t) {
        if (t.rfind("WS", 0) == 0) {
            msgs.push_back(new SDKMsgWindowStartC(std::stoi(t.substr(2))));
        } else if (t == "WD") {
            msgs.push_back(new SDKMsgWindowDoneC);
        } else if (t == "SD") {
            msgs.push_back(new SDKMsgScanDoneC);
        } else if (t == "NP") {
            msgs.push_back(new SDKMsgNextPageC);
        } else if (t[0] == 'E') {
            msgs.push_back(new SDKMsgErrorC(std::stoi(t.substr(1))));
        } else if (t.rfind("D:", 0) == 0) {
            const std::string hex = t.substr(2);
            auto* p = new SDKMsgData65536C(0);
            // Two digits make a byte, so "00FF0F" gives 3 bytes. An odd last digit is dropped,
            // both here and in the byte count.
            for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
                p->GetBuffer()[i / 2] = static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16));
            p->SetByteCount(static_cast<std::int32_t>(hex.size() / 2));
            msgs.push_back(p);
        } else if (t.rfind("D*", 0) == 0) {
            // In "D*32768x0F" the x is at index 7, so the five characters from index 2 are the
            // count and the rest is the fill byte in hex.
            const std::size_t x = t.find('x');
            const int n = std::stoi(t.substr(2, x - 2));
            auto* p = new SDKMsgData65536C(0);
            std::memset(p->GetBuffer(), std::stoi(t.substr(x + 1), nullptr, 16), static_cast<std::size_t>(n));
            p->SetByteCount(n);
            msgs.push_back(p);
        } else {
            // In "282=600/2" the equals sign is at 3 and the slash at 7, which gives 600 over 2.
            // Long values are read with stoll because tag 30775 carries a pointer as a decimal
            // number.
            const std::size_t eq = t.find('=');
            const std::size_t slash = t.find('/');
            const auto tag = static_cast<std::uint16_t>(std::stoi(t.substr(0, eq)));
            if (slash != std::string::npos)
                msgs.push_back(new SDKMsgTagRatC(tag, std::stoi(t.substr(eq + 1, slash - eq - 1)),
                                                 std::stoi(t.substr(slash + 1))));
            else
                msgs.push_back(new SDKMsgTagLongC(tag, std::stoll(t.substr(eq + 1))));
        }
    }
    return msgs;
}

// This is the reverse of Parse: a short message that passes the stages unchanged prints as the
// token it was made from. That is why many cases have the same text for input and output.
std::string Trace(const SDKMsgC& msg) {
    char sz[64];
    switch (msg.GetType()) {
    case SDK_MSG_WINDOW_START:
        return "WS" + std::to_string(static_cast<const SDKMsgWindowStartC&>(msg).GetWindow());
    case SDK_MSG_WINDOW_DONE:
        return "WD";
    case SDK_MSG_SCAN_DONE:
        return "SD";
    case SDK_MSG_NEXTPAGE:
        return "NP";
    case SDK_MSG_ERROR:
        return "E" + std::to_string(static_cast<const SDKMsgErrorC&>(msg).GetCode());
    case SDK_MSG_TAG_LONG: {
        const auto& tag = static_cast<const SDKMsgTagLongC&>(msg);
        return std::to_string(tag.GetTag()) + "=" + std::to_string(tag.GetValue());
    }
    case SDK_MSG_TAG_RAT: {
        const auto& tag = static_cast<const SDKMsgTagRatC&>(msg);
        std::snprintf(sz, sizeof sz, "%u=%d/%d", tag.GetTag(), tag.GetNumerator(), tag.GetDenominator());
        return sz;
    }
    case SDK_MSG_DATA: {
        const auto& data = static_cast<const SDKMsgDataBaseC&>(msg);
        // Exactly 24 bytes are still written out in hex. For longer data only the count is
        // compared, so a test that cares about the contents looks at StageRun's bytes.
        if (data.GetByteCount() > 24) return "D#" + std::to_string(data.GetByteCount());
        std::string s = "D:";
        for (std::int32_t i = 0; i < data.GetByteCount(); ++i) {
            std::snprintf(sz, sizeof sz, "%02X", data.GetBuffer()[i]);
            s += sz;
        }
        return s;
    }
    default:
        return SDKMsgTypeName(msg.GetType());
    }
}

// Puts every message, then reads until the scan's end; data messages' bytes are kept in order.
struct StageRun {
    // The tokens are separated by single spaces, in the order they were read. After a throw the
    // trace keeps what was read before it and ends with the code.
    std::string trace;
    std::vector<std::uint8_t> bytes;
    // This is the number of scan-ahead pages the queue still counts when reading stops.
    int iPagesAhead = 0;
};

StageRun Pass(std::vector<SDKMsgC*> msgs) {
    SDKFixJPEGQueueC queue;
    // Everything is put before the first read, on one thread. A byte or page limit reached during
    // the puts would have no reader to relieve it, so both are set out of the way.
    queue.SetMaxBytes(SDK_QUEUE_NO_BYTE_LIMIT);
    queue.SetScanAheadPages(100);
    for (SDKMsgC* p : msgs)
        queue.PutBuffer(p);
    StageRun run;
    try {
        for (;;) {
            // There is no timeout, so the input must end in SD or lead to a throw; otherwise this
            // waits for a message that never comes.
            SDKMsgPtr msg(queue.GetBuffer(SDK_QUEUE_NO_TIMEOUT, nullptr, 0));
            if (!run.trace.empty()) run.trace += ' ';
            run.trace += Trace(*msg);
            if (const SDKMsgDataBaseC* p = AsDataMsg(msg.get()))
                run.bytes.insert(run.bytes.end(), p->GetBuffer(), p->GetBuffer() + p->GetByteCount());
            if (msg->GetType() == SDK_MSG_SCAN_DONE) break;
        }
    } catch (int e) {
        run.trace += " T" + std::to_string(e);
    }
    // The count is taken before draining, so it shows what the consumer left and not the effect of
    // the cleanup. Draining then removes the messages that were not read after a throw.
    run.iPagesAhead = queue.GetPagesScannedAhead();
    queue.Drain();
    return run;
}

StageRun Pass(const std::string& text) { return Pass(Parse(text)); }

struct Case {
    const char* pszName;
    // Settings stand in front of the window start and belong to the page that follows. In "crop 8
    // bit" the 30784=2 is given once: the first page is cut to two bytes and the second keeps all
    // four.
    const char* pszIn;
    // A stage that changes the format lets the incoming tag pass and adds its own just before the
    // data. So 262=1 followed by 262=0 means the later value describes the bytes.
    const char* pszOut;
};

// Some results worked out: "line planar 1 bit" has the rows 10, 01 and 11, which give the pixels
// 101 and 011, padded to 10101100, or AC. "8 to 4 odd width" keeps the high half of each byte, so
// 10 20 30 40 50 becomes 12 34 50. In "jpeg app0 created" 600/2 is 300, written as 012C for both
// directions. In "jpeg sof0 sizes replaced" the height 0000 becomes 0004 from tag 257 and the
// width 0002 becomes 0008 from tag 256.
const Case kCases[] = {
    // 1. A page's window start and tags leave with its first data; a dropped page leaves nothing.
    {"defer holds tags until data", "WS1 256=8 E-4464 D:01 WD SD", "WS1 256=8 E-4464 D:01 WD SD"},
    {"defer: other error drops held", "WS1 256=8 E-4433 SD", "E-4433 SD"},
    {"drop whole page", "30781=1 WS1 256=8 D:01 D:02 WD NP WS1 D:03 WD SD", "WS1 D:03 WD SD"},
    // 3. Planes regroup 1, 2, 3; plane 0 passes.
    {"planes regrouped", "WS1 D:00 WD SD", "WS1 D:00 WD SD"},
    // 4. One-sample black-is-zero data is inverted and reported white-is-zero.
    {"photometric 1 inverted", "WS1 259=1 262=1 D:00FF0F WD SD", "WS1 259=1 262=1 262=0 D:FF00F0 WD SD"},
    {"rgb photometric 0 inverted", "WS1 277=3 262=0 258=8 256=1 D:000000 WD SD",
     "WS1 277=3 262=0 258=8 256=1 262=2 D:FFFFFF WD SD"},
    {"rgb photometric 2 reported", "WS1 277=3 262=2 258=8 256=1 D:102030 WD SD",
     "WS1 277=3 262=2 258=8 256=1 262=2 D:102030 WD SD"},
    {"jpeg not inverted", "WS1 259=6 262=1 D:FFD8FFD9 WD SD", "WS1 259=6 262=1 D:FFD8FFD9 WD SD"},
    // 5. Padding: a 10-byte line aligned to 4 carries 2 bytes of padding.
    {"padding removed across messages",
     "41055=4 WS1 258=8 256=10 D:00010203040506070809EEEE1011 D:1213141516171819EEEE WD SD",
     "WS1 258=8 256=10 D:000102030405060708091011 D:1213141516171819 WD SD"},
    {"alignment 0 counts as 1", "41055=0 WS1 258=8 256=3 D:010203 WD SD", "WS1 258=8 256=3 D:010203 WD SD"},
    {"line planar interleaved", "WS1 262=2 277=3 284=5000 258=8 256=2 D:0102 D:0304 D:0506 WD SD",
     "WS1 262=2 277=3 284=5000 258=8 256=2 262=2 284=1 D:010305020406 WD SD"},
    {"line planar 1 bit", "WS1 262=2 277=3 284=5000 258=1 256=2 D:80 D:40 D:C0 WD SD",
     "WS1 262=2 277=3 284=5000 258=1 256=2 262=2 284=1 D:AC WD SD"},
    // 6. Mirror and crop at each depth; other depths pass.
    {"mirror 8 bit", "30783=1 WS1 258=8 256=4 D:01020304 D:0A0B0C0D WD SD",
     "WS1 258=8 256=4 D:040302010D0C0B0A WD SD"},
    {"mirror 1 bit", "30783=1 WS1 256=16 D:8001 WD SD", "WS1 256=16 D:8001 WD SD"},
    {"mirror 4 bit", "30783=1 WS1 258=4 256=4 D:1234 WD SD", "WS1 258=4 256=4 D:4321 WD SD"},
    {"mirror 24 bit", "30783=1 WS1 262=2 277=3 258=8 256=2 D:010203040506 WD SD",
     "WS1 262=2 277=3 258=8 256=2 262=2 D:040506010203 WD SD"},
    {"crop 8 bit", "30784=2 WS1 258=8 256=4 D:01020304 WD WS1 D:01020304 WD SD",
     "WS1 258=8 256=4 256=2 D:0102 WD WS1 D:01020304 WD SD"},
    {"crop wider than line passes", "30784=9 WS1 258=8 256=4 D:01020304 WD SD",
     "WS1 258=8 256=4 D:01020304 WD SD"},
    {"mirror other depth passes", "30783=1 WS1 258=16 256=1 D:0102 WD SD", "WS1 258=16 256=1 D:0102 WD SD"},
    // 7. 8-bit grey to 4-bit: width 5 gives 3 bytes a line, the last low half 0.
    {"8 to 4 odd width", "30779=1 WS1 258=8 256=5 D:1020304050 D:F1E2D3C4B5 WD SD",
     "WS1 258=8 256=5 258=4 D:123450FEDCB0 WD SD"},
    {"8 to 4 pair split", "30779=1 WS1 258=8 256=4 D:102030 D:40 WD SD",
     "WS1 258=8 256=4 258=4 D:1234 WD SD"},
    // 8. Palette indexes.
    {"palette 8 bit", "4159=3 WS1 262=2 277=3 258=8 256=2 D:FFFFFF000000 WD SD",
     "4159=3 WS1 262=2 277=3 258=8 256=2 262=2 277=1 258=8 262=3 320=0 D:D700 WD SD"},
    {"palette 1 bit", "4159=2 WS1 262=2 277=3 258=1 256=3 D:E940 WD SD",
     "4159=2 WS1 262=2 277=3 258=1 256=3 262=2 277=1 258=4 262=3 320=0 D:7220 WD SD"},
    {"palette 4 bit", "4159=2 WS1 262=2 277=3 258=4 256=1 D:FFF0 WD SD",
     "4159=2 WS1 262=2 277=3 258=4 256=1 262=2 277=1 258=8 262=3 320=0 D:D7 WD SD"},
    {"palette 2 bit", "4159=2 WS1 262=2 277=3 258=2 256=1 D:E4 WD SD",
     "4159=2 WS1 262=2 277=3 258=2 256=1 262=2 277=1 258=8 262=3 320=0 D:39 WD SD"},
    // 9. JPEG markers: APP0 added in front of the first marker after SOI, density from the X resolution.
    {"jpeg app0 created", "30787=1 WS1 259=6 282=600/2 D:FFD8FFDB0004AABBFFDA D:0002 WD SD",
     "WS1 259=6 282=600/2 D:FFD8 D:FFE000104A46494600010201012C012C0000 D:FFDB0004AABB D:FFDA0002 WD SD"},
    {"jpeg sof0 sizes replaced",
     "30787=1 WS1 259=6 256=8 257=4 D:FFD8FFE00004 D:0000FFC000070800000002 D:FFD9 WD SD",
     "WS1 259=6 256=8 257=4 D:FFD8 D:FFE000040000 D:FFC000070800040008 D:FFD9 WD SD"},
    {"jpeg truncated segment passes", "30787=1 WS1 259=6 D:FFD8FFE00010AABB WD SD",
     "WS1 259=6 D:FFD8 D:FFE00010AABB WD SD"},
    {"jpeg length below 2 ends the walk", "30787=1 WS1 259=6 D:FFD8FFDB0001FFD9 WD SD",
     "WS1 259=6 D:FFD8 D:FFDB0001FFD9 WD SD"},
    {"jpeg short sof0 left alone", "30787=1 WS1 259=6 256=8 D:FFD8FFE00002FFC0000408 WD SD",
     "WS1 259=6 256=8 D:FFD8 D:FFE00002 D:FFC0000408 WD SD"},
    {"jpeg without the flag passes", "WS1 259=6 D:FFD8FFDB0002 WD SD", "WS1 259=6 D:FFD8FFDB0002 WD SD"},
    // Faults that end the scan.
    {"8 to 4 width 0", "30779=1 WS1 258=8 256=0 D:10 WD SD", "WS1 258=8 256=0 T-4433"},
    {"mirror line too long", "30783=1 WS1 258=8 256=70000 D:10 WD SD", "WS1 258=8 256=70000 T-4433"},
    {"interleave line too long", "WS1 262=2 277=3 284=5000 258=8 256=30000 D:10 WD SD",
     "WS1 262=2 277=3 284=5000 258=8 256=30000 262=2 T-4433"},
    {"threshold without a library", "4165=5 WS1 D:10 WD SD", "4165=5 WS1 T-4433"},
};

TEST(FixupStages, CasesThroughTheScanQueue) {
    for (const Case& c : kCases) {
        // Each case runs through a queue of its own, so a setting or held message cannot reach the
        // next one, and a failed case does not stop the rest.
        const StageRun run = Pass(c.pszIn);
        EXPECT_EQ(run.trace, c.pszOut) << c.pszName << "\n  in: " << c.pszIn;
    }
}

TEST(FixupStages, DroppedPageReleasesItsScanAheadSlot) {
    // The consumer sees neither the window done nor the next page, so it cannot give the slot back
    // itself. The stage that drops the page has to, or the count would stay above 0.
    const StageRun run = Pass("30781=1 WS1 D:01 WD NP SD");
    EXPECT_EQ(run.trace, "SD");
    EXPECT_EQ(run.iPagesAhead, 0);
}

TEST(FixupStages, PlanesArrivingOutOfOrderLeaveAsGroups) {
    std::vector<SDKMsgC*> msgs = Parse("WS1");
    // The first three messages complete one group. After that 2 and 3 have to wait for the last 1.
    // Each message's byte is its plane number, so the trace shows the order directly.
    for (int plane : {2, 1, 3, 2, 3, 1}) {
        auto* p = new SDKMsgData4096C(plane);
        p->GetBuffer()[0] = static_cast<std::uint8_t>(plane);
        p->SetByteCount(1);
        msgs.push_back(p);
    }
    for (SDKMsgC* p : Parse("WD SD"))
        msgs.push_back(p);
    EXPECT_EQ(Pass(msgs).trace, "WS1 D:01 D:02 D:03 D:01 D:02 D:03 WD SD");
}

// A 32768-byte one-bit black-is-zero message is inverted in two calls of the default-services library.
TEST(FixupStages, LargeInversionGoesThroughTheLibraryInTwoPieces) {
    wchar_t szDir[MAX_PATH], szFile[MAX_PATH];
    GetTempPathW(MAX_PATH, szDir);
    GetTempFileNameW(szDir, L"kfx", 0, szFile);
    // The journal is switched on for this one run and off again before the file is read, so calls
    // made by other tests do not enter the count.
    journal::SetSwitch(L"KEL_TOOLKIT_JOURNAL", szFile);
    // A line of 2048 one-bit samples is 256 bytes, so the message holds 128 lines and each
    // 16384-byte piece holds 64.
    const StageRun run = Pass("WS1 259=1 262=1 258=1 256=2048 D*32768x0F WD SD");
    journal::SetSwitch(L"KEL_TOOLKIT_JOURNAL", nullptr);
    std::ifstream in(std::filesystem::path(szFile), std::ios::binary);
    std::string line;
    int iCalls = 0;
    while (std::getline(in, line))
        if (line.rfind("yrdflt ordinal 53 (", 0) == 0) {
            ++iCalls;
            // The end of the line holds the size of the piece and the result, so this checks that
            // each call took half of the message and succeeded.
            EXPECT_NE(line.find(", 16384) = 0"), std::string::npos) << line;
        }
    // The stream is closed first, because Windows does not delete a file that is still open this
    // way.
    in.close();
    DeleteFileW(szFile);
    EXPECT_EQ(iCalls, 2);
    EXPECT_EQ(run.trace, "WS1 259=1 262=1 258=1 256=2048 262=0 D#32768 WD SD");
    ASSERT_EQ(run.bytes.size(), 32768u);
    // Each 0x0F has to become 0xF0. ASSERT stops at the first wrong byte, which avoids thousands
    // of failures for one fault.
    for (std::uint8_t b : run.bytes)
        ASSERT_EQ(b, 0xF0);
}

// Mirrored, cropped and converted output is cut into 65536-byte messages on line boundaries.
TEST(FixupStages, LongPagesFillWholeOutputMessages) {
    // 1000-byte lines: 65 lines fit one output message.
    std::string in = "30783=1 WS1 258=8 256=1000";
    // The values run from 10 to 89, so they always have two digits and are valid when Parse reads
    // them as hex.
    for (int i = 0; i < 100; ++i)
        in += " D*1000x" + std::to_string(10 + i % 80);
    const StageRun run = Pass(in + " WD SD");
    // 65 lines take 65000 bytes and a 66th would pass 65536, so the message is closed there. The
    // remaining 35 lines leave when the window is done.
    EXPECT_EQ(run.trace, "WS1 258=8 256=1000 D#65000 D#35000 WD SD");
}

// A thresholder the tests put in the parameter block: writes are counted, reads give two blocks of output.
namespace fakethr {
int g_iWrites = 0;
// The count has to be 0 when a page starts, since the first read alone gives a full block; the
// test sets it back before its second run.
int g_iReads = 0;
std::int32_t __stdcall SetGeneric(SDKThrOpenedC*, const std::int32_t* pl) { return pl[2] == 2 ? 0 : 1; }
std::int32_t __stdcall Write(SDKThrOpenedC*, SDKThrTransferC* t) {
    // A write is counted before it is checked, so the count includes one that is answered with an
    // error.
    ++g_iWrites;
    return t->lRecordWord == THR_TRANSFER_RECORD_WORD ? 0 : 1;
}
std::int32_t __stdcall Read(SDKThrOpenedC*, SDKThrTransferC* t, void* pBuffer, std::int32_t cb) {
    std::memset(pBuffer, 0x5A, static_cast<std::size_t>(cb));
    // The first block is as large as the buffer, 8192 bytes in the trace. The second has 100
    // bytes, and no further block is read after it.
    t->lOutputBytes = g_iReads++ == 0 ? cb : 100;
    t->lOutputWidth = 64;
    t->lOutputLength = 1036;
    t->lOutputRes = 200;
    return 0;
}
// The block the tests fill in holds just the open and close entries; the working entries appear
// here, when the stage opens the thresholder.
std::int32_t __stdcall Open(SDKThrOpenedC* p, std::uint32_t) {
    p->pfnSetGeneric = &SetGeneric;
    p->pfnWrite = &Write;
    p->pfnRead = &Read;
    return 0;
}
std::int32_t __stdcall Close(SDKThrOpenedC*) { return 0; }
} // namespace fakethr

TEST(FixupStages, ThresholderOutputReplacesThePage) {
    SDKThresholderC thr;
    thr.pfnOpen = &fakethr::Open;
    thr.pfnClose = &fakethr::Close;
    // The block travels through the queue as a number, so it has to outlive the run. The tag is
    // used up on the way and is missing from the trace.
    const std::string address = std::to_string(reinterpret_cast<std::intptr_t>(&thr));
    const StageRun run = Pass("4165=3 30775=" + address + " WS1 256=8 D:01 D:02 WD SD");
    // There is one write for each data message of the page.
    EXPECT_EQ(fakethr::g_iWrites, 2);
    // The written bytes 01 and 02 are gone, and 256=64 follows the page's own 256=8, so a consumer
    // has to use the later width.
    EXPECT_EQ(run.trace, "4165=3 WS1 256=8 277=1 258=1 262=0 282=200/1 283=200/1 256=64 257=1036 259=1 "
                         "284=1 D#8192 D#100 WD SD");
    // The stage writes the kind from tag 4165 into the caller's own block.
    EXPECT_EQ(thr.lKind, 3);

    // Keeping the unthresholded page: it leaves first, then the thresholded one as a page of its own.
    fakethr::g_iReads = 0;
    // The input has one page, but the consumer gets two: the stage itself adds the window done,
    // the next page and the window start 9999 between them. The input's own WD then closes the
    // second page.
    const StageRun both = Pass("4165=3 30776=1 30775=" + address + " WS1 256=8 D:01 D:02 WD SD");
    EXPECT_EQ(both.trace,
              "4165=3 WS1 256=8 D:01 D:02 WD 1690=2 NP WS9999 277=1 258=1 262=0 282=200/1 283=200/1 "
              "256=64 257=1036 259=1 284=1 D#8192 D#100 WD SD");

    // Null working entries fail the page before any is called.
    SDKThresholderC empty;
    // The setting and the window start have already left when the fault comes, so the consumer
    // sees them in front of the thrown code.
    EXPECT_EQ(
        Pass("4165=3 30775=" + std::to_string(reinterpret_cast<std::intptr_t>(&empty)) + " WS1 D:01 WD SD")
            .trace,
        "4165=3 WS1 T-4433");
}

} // namespace

namespace {

// A JPEG of the project's codec without its APP0 gets a JFIF APP0 with the page's density and still
// decodes to the same pixels.
TEST(FixupStages, CodecJpegWithoutApp0GainsOneAndDecodesTheSame) {
    // The width keeps the gradient within a byte: the last column is 39 * 6 = 234.
    const std::uint32_t w = 40, h = 24;
    std::vector<std::uint8_t> pixels(w * h);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<std::uint8_t>((i % w) * 6);
    std::vector<std::uint8_t> jpeg;
    ASSERT_EQ(kelcodec::EncodeJpeg(pixels.data(), w, h, 1, w, 300, jpeg), 0);
    // Drop every APP0 segment after SOI.
    std::vector<std::uint8_t> bare(jpeg.begin(), jpeg.begin() + 2);
    std::size_t pos = 2;
    // A segment's length counts its own two bytes but not the marker, so a length of 16 moves the
    // position on by 18.
    while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF && jpeg[pos + 1] == 0xE0)
        pos += 2 + ((jpeg[pos + 2] << 8) | jpeg[pos + 3]);
    bare.insert(bare.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(pos), jpeg.end());
    // If an APP0 were still in front, the stage would have none to add and the test would prove
    // nothing.
    ASSERT_FALSE(bare[2] == 0xFF && bare[3] == 0xE0);

    std::vector<SDKMsgC*> msgs = Parse("30787=1 WS1 259=6 282=300/1 256=40 257=24");
    // Pieces of up to 1000 bytes follow the byte count and not the segments, so a marker or header
    // may be split between two messages.
    for (std::size_t done = 0; done < bare.size(); done += 1000) {
        auto* p = new SDKMsgData32768C(0);
        const std::size_t n = std::min<std::size_t>(1000, bare.size() - done);
        std::memcpy(p->GetBuffer(), bare.data() + done, n);
        p->SetByteCount(static_cast<std::int32_t>(n));
        msgs.push_back(p);
    }
    for (SDKMsgC* p : Parse("WD SD"))
        msgs.push_back(p);
    const StageRun run = Pass(msgs);
    const std::vector<std::uint8_t>& out = run.bytes;
    ASSERT_GE(out.size(), 20u);
    // After SOI come the marker and 16 bytes of segment. 0x012C is 300, from tag 282, and stands
    // for both directions.
    const std::uint8_t app0[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J',  'F',  'I', 'F',
                                 0,    1,    2,    1,    0x01, 0x2C, 0x01, 0x2C, 0,   0};
    EXPECT_EQ(std::memcmp(out.data(), app0, sizeof app0), 0);
    // The growth is exactly the two marker bytes and the 16-byte segment, so the size tags 256 and
    // 257 have not changed the length of the header.
    EXPECT_EQ(out.size(), bare.size() + 18);

    // Both sides are decoded from JPEG data. The source pixels would not do for an exact
    // comparison, since the coding loses detail.
    kelcodec::Bitmap before, after;
    ASSERT_EQ(kelcodec::DecodeImage(jpeg.data(), jpeg.size(), before), 0);
    ASSERT_EQ(kelcodec::DecodeImage(out.data(), out.size(), after), 0);
    EXPECT_EQ(after.dwWidth, w);
    EXPECT_EQ(after.dwHeight, h);
    EXPECT_EQ(after.pixels, before.pixels);
    // The density can come only from the added segment, as the one the encoder wrote was removed.
    EXPECT_EQ(after.dDpiX, 300);
}

} // namespace
