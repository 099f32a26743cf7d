// Conditional compression in the model's chain: JPEG pages of a scan whose host asked for uncompressed
// images leave decoded through the image manager, one page at a time under the driver's lock.
#include <regex>

#include "filters/chain_fixture.h"
#include "imaging/codec/jpegcodec.h"

namespace chaintest {
namespace {

// The grey pages send neither 262 nor 284, and the journal is expected to show this value where
// the image manager is given those two tags.
constexpr std::int32_t kUnset = FILTER_UNSET;

struct Jpeg {
    std::vector<std::uint8_t> bytes;
    // JPEG loses detail, so the tests compare a page with this decode and not with the pixels it
    // was made from.
    std::vector<std::uint8_t> decoded;
};

// A page of the project's codec, with what the codec decodes it to.
Jpeg MakeJpeg(std::uint32_t w, std::uint32_t h, std::uint32_t samples, std::uint32_t seed) {
    // Rows follow each other without padding, which is why the encoder gets w * samples as its
    // stride. The cast comes first so that the product is formed in size_t.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * samples);
    std::uint32_t x = seed;
    // A small generator fixed by the seed, so each run encodes the same page. It relies on
    // unsigned wrap-around at 32 bits and takes the top byte, because the low bits of such a
    // generator repeat quickly. Seed 3 gives x = 3310558080 and a first byte of 197.
    for (std::uint8_t& b : pixels) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    Jpeg j;
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot stand in
    // a function that returns a Jpeg. After a failure here the test goes on with whatever the
    // codec left.
    EXPECT_EQ(kelcodec::EncodeJpeg(pixels.data(), w, h, samples, w * samples, 300, j.bytes), 0);
    kelcodec::Bitmap bitmap;
    EXPECT_EQ(kelcodec::DecodeImage(j.bytes.data(), j.bytes.size(), bitmap), 0);
    j.decoded = bitmap.pixels;
    return j;
}

// A grey JPEG counts up from black, while a page leaving with 262=0 counts up from white, so each
// byte must become 255 minus itself. The complement is formed as an int and the cast cuts it back
// to a byte: 0x0F becomes 0xF0.
std::vector<std::uint8_t> Inverted(std::vector<std::uint8_t> v) {
    for (std::uint8_t& b : v)
        b = static_cast<std::uint8_t>(~b);
    return v;
}

// The words of a page sent with the compressed flag set; without the flag 1796 is missing, as the
// first test shows. The order counts, since the tests compare whole lists and one replaces element
// 4, the 282 resolution.
std::vector<std::string> PageTagWords(std::int32_t w, std::int32_t l, std::int32_t samples,
                                      std::int32_t dpi) {
    const std::string sw = std::to_string(w), sl = std::to_string(l), ss = std::to_string(samples),
                      sr = std::to_string(dpi) + "/1";
    return {"WS",     "L256=" + sw, "L257=" + sl, "L277=" + ss, "R282=" + sr, "R283=" + sr,
            "L258=8", "L259=6",     "L1796=1",    "L1690=1",    "L1791=0"};
}

// The seven long tags and two resolutions of a converted page.
std::vector<std::string> ConvertedWords(std::int32_t w, std::int32_t l, std::int32_t samples,
                                        std::int32_t photometric, const std::string& resolution) {
    // These follow the page's own tags, so the reader gets 256, 257, 258, 259, 277 and both
    // resolutions a second time and must let the later value win: 259 arrives first as 6, then as
    // 1. The resolution is passed as text so that a case can expect 300/0.
    return {"L277=" + std::to_string(samples),
            "L258=8",
            "L262=" + std::to_string(photometric),
            "L284=1",
            "L259=1",
            "L256=" + std::to_string(w),
            "L257=" + std::to_string(l),
            "R282=" + resolution,
            "R283=" + resolution};
}

// Journal lines reduced to what a case compares: the source, the number and the values that matter.
std::vector<std::string> Compact(const std::vector<std::string>& lines) {
    // Takes a line apart into source, kind of call, number, arguments and result. Lines of another
    // form are skipped below, and the kind and the result are dropped.
    static const std::regex form(R"(^(\S+) (ordinal|message) (\d+) \((.*)\) = (-?\d+)$)");
    std::vector<std::string> out;
    for (const std::string& line : lines) {
        std::smatch m;
        if (!std::regex_match(line, m, form)) continue;
        const std::string source = m[1], number = m[3], args = m[4];
        std::string compact = source + " " + number;
        if (source == "FROMKELM") {
            // Both arguments are hexadecimal, and stoll skips the blank after the comma. A tag of
            // 115 with a value of 1 under number 801 becomes "FROMKELM 801 277 1".
            const std::size_t comma = args.find(',');
            const long long tag = std::stoll(args.substr(0, comma), nullptr, 16);
            const long long value = std::stoll(args.substr(comma + 1), nullptr, 16);
            compact += " " + std::to_string(tag);
            // The cast keeps the low 32 bits as a signed number, so negative values compare as
            // such. For other numbers, such as 802 and 784, just the tag is kept.
            if (number == "801") compact += " " + std::to_string(static_cast<std::int32_t>(value));
        } else if (source == "yrkelm" && number == "12") {
            // page, tag, value: packed resolutions are compared through their 113 line
            const std::size_t a = args.find(", "), b = args.find(", ", a + 2);
            // The offsets of 2 step over the comma and blank. For "5, 277, 1" a is 1 and b is 6,
            // so the tag is the three characters from position 3 and the value starts at position
            // 8.
            const std::string tag = args.substr(a + 2, b - a - 2);
            compact += " " + tag;
            if (tag != "282" && tag != "283") compact += " " + args.substr(b + 2);
        } else if ((source == "yrkelm" && number == "113") || (source == "yrdflt" && number == "89")) {
            // Cuts out a leading pair of 16-digit numbers, which the expected lines leave out.
            // What stays of a 113 call is then, for example, "(300, 1, 1)".
            compact +=
                " (" + std::regex_replace(args, std::regex("[0-9A-Fa-f]{16}, [0-9A-Fa-f]{16}, "), "") + ")";
        }
        // Calls without a branch above are kept as source and number alone, such as "yrkelm 10".
        out.push_back(compact);
    }
    return out;
}

// The lines of the calls named "source number", each ending there or at a space.
std::vector<std::string> Only(const std::vector<std::string>& lines,
                              std::initializer_list<std::string> calls) {
    // The order of the journal is kept, so a comparison with the result also checks the order of
    // the calls. Without the test for an end or a blank, "yrkelm 11" would also pick up the 113
    // lines.
    std::vector<std::string> out;
    for (const std::string& line : lines)
        for (const std::string& call : calls)
            if (line.rfind(call, 0) == 0 && (line.size() == call.size() || line[call.size()] == ' '))
                out.push_back(line);
    return out;
}
std::vector<std::string> Only(const std::vector<std::string>& lines, const std::string& call) {
    // The braces choose the overload that takes a list; a plain call would make this function call
    // itself.
    return Only(lines, {call});
}

// One taking and release of the lock logs four lines, two for each, so a converted page counts 4
// and three pages count 12.
int LockLines(const std::vector<std::string>& log) {
    int n = 0;
    for (const char* word : {"): Locking.", "): Locked.", "): Unlocking.", "): Unlocked."})
        n += CountContaining(log, word);
    return n;
}

using CompressionTest = ChainTest;

// The page still says 259=6, but with the last argument of PageTags false no 1796 is sent, and the
// data passes as it came. So it is not the 259 value that starts a conversion.
TEST_F(CompressionTest, AScanWithoutCompressedInputPassesUnchanged) {
    Script s;
    s.Start()
        .PageTags(64, 2, 1, 8, 200, false)
        .Data(std::vector<std::uint8_t>(128, 9))
        .Done()
        .Long(1690, 1)
        .ScanDone();
    const Received r = Run(s);
    ASSERT_FALSE(r.bStalled);
    EXPECT_EQ(r.items, Words({"WS", "L256=64", "L257=2", "L277=1", "R282=200/1", "R283=200/1", "L258=8",
                              "L259=6", "L1690=1", "L1791=0", "D", "WD", "L1690=1", "SD"}));
    // These two calls come once for the scan, whether or not a page is converted; no page is made
    // with number 10.
    EXPECT_EQ(Compact(JournalOf("yrkelm")), Words({"yrkelm 5", "yrkelm 4"}));
    EXPECT_EQ(LockLines(LogSince()), 0);
}

TEST_F(CompressionTest, GreyJpegPagesLeaveDecodedWhiteIsZero) {
    struct Case {
        std::uint32_t w, l;
        std::int32_t dpi;
    };
    // 21 x 9 gives rows of an odd length, where any row padding would show in the size. 300 x 220
    // gives 66000 bytes, far more than one message of 8192 holds.
    for (const Case& c : {Case{21, 9, 300}, Case{300, 220, 200}}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.l));
        // The journal is compared line by line below, so the lines of the case before must be
        // gone.
        DeleteFileW(journalPath.c_str());
        const Jpeg jpeg = MakeJpeg(c.w, c.l, 1, c.w);
        const auto w = static_cast<std::int32_t>(c.w), l = static_cast<std::int32_t>(c.l);
        Script s;
        s.JpegPage(jpeg.bytes, w, l, 1, c.dpi, true).ScanDone();
        const Received r = Run(s);
        ASSERT_FALSE(r.bStalled);
        const std::string res = std::to_string(c.dpi) + "/1";
        EXPECT_EQ(r.items, Concat({PageTagWords(w, l, 1, c.dpi), ConvertedWords(w, l, 1, 0, res),
                                   Words({"D", "WD", "L1690=1", "SD"})}));
        ASSERT_EQ(r.data.size(), 1u);
        EXPECT_EQ(r.data[0].size(), static_cast<std::size_t>(w * l));
        EXPECT_TRUE(r.data[0] == Inverted(jpeg.decoded)) << "bytes differ from 255 minus the decode";
        EXPECT_LE(r.lLargestData, 8192);

        const auto journal = Compact(Journal());
        const std::string sr = std::to_string(c.dpi);
        // The list fixes the order: the page is made (10), gets its tags (12), is used (15) and is
        // freed (11). Each 113 call comes just before the 282 or 283 it belongs to. The page is
        // described with 259 as 6, as the scan sent it.
        EXPECT_EQ(Only(journal, {"yrkelm 10", "yrkelm 11", "yrkelm 12", "yrkelm 15", "yrkelm 113"}),
                  (std::vector<std::string>{
                      "yrkelm 10", "yrkelm 12 277 1", "yrkelm 12 258 8",
                      "yrkelm 12 262 " + std::to_string(kUnset), "yrkelm 12 284 " + std::to_string(kUnset),
                      "yrkelm 12 259 6", "yrkelm 12 1280 0", "yrkelm 113 (" + sr + ", 1, 1)", "yrkelm 12 282",
                      "yrkelm 113 (" + sr + ", 1, 1)", "yrkelm 12 283", "yrkelm 12 256 " + std::to_string(w),
                      "yrkelm 12 257 " + std::to_string(l), "yrkelm 15", "yrkelm 11"}));
        EXPECT_EQ(Only(journal, {"yrkelm 5", "yrkelm 4"}), Words({"yrkelm 5", "yrkelm 4"}));
        // The 801 and 802 calls cover more tags than leave the stage: 1280, 286, 287 and 274 have
        // no 784 call and do not appear among the converted words. The 784 calls follow the order
        // of the seven long tags there.
        EXPECT_EQ(Only(journal, "FROMKELM"),
                  (std::vector<std::string>{"FROMKELM 801 277 1",
                                            "FROMKELM 801 258 8",
                                            "FROMKELM 801 262 0",
                                            "FROMKELM 801 284 1",
                                            "FROMKELM 801 259 1",
                                            "FROMKELM 801 1280 0",
                                            "FROMKELM 802 282",
                                            "FROMKELM 802 283",
                                            "FROMKELM 801 286 0",
                                            "FROMKELM 801 287 0",
                                            "FROMKELM 801 256 " + std::to_string(w),
                                            "FROMKELM 801 257 " + std::to_string(l),
                                            "FROMKELM 801 274 1",
                                            "FROMKELM 784 277",
                                            "FROMKELM 784 258",
                                            "FROMKELM 784 262",
                                            "FROMKELM 784 284",
                                            "FROMKELM 784 259",
                                            "FROMKELM 784 256",
                                            "FROMKELM 784 257"}));
        const auto reads = Only(journal, "yrdflt 89");
        // Without this the loop below would pass on a journal that holds no read.
        ASSERT_FALSE(reads.empty());
        for (const std::string& read : reads)
            EXPECT_EQ(read, "yrdflt 89 (8192, 42)");
        EXPECT_EQ(LockLines(LogSince()), 4);
    }
}

TEST_F(CompressionTest, OnceOnePageCameCompressedEveryLaterPageIsConverted) {
    const Jpeg grey = MakeJpeg(16, 8, 1, 3);
    const Jpeg rgb = MakeJpeg(8, 4, 3, 5);
    const std::vector<std::uint8_t> oneBit(16, 0x0F);
    Script s;
    // Just this first page carries the compressed flag. The next two come without it, one as
    // colour JPEG data and one as plain one-bit data, and are still converted.
    s.JpegPage(grey.bytes, 16, 8, 1, 300, true).Next();
    // The engine's colour page carries its own photometric value.
    s.Start().PageTags(8, 4, 3, 8, 300, false).Long(262, 2).Data(rgb.bytes).Done().Long(1690, 1).Next();
    s.OneBitPage(oneBit).ScanDone();
    const Received r = Run(s);
    ASSERT_FALSE(r.bStalled);
    EXPECT_EQ(std::count(r.items.begin(), r.items.end(), "WD"), 3);
    ASSERT_EQ(r.data.size(), 3u);
    EXPECT_TRUE(r.data[0] == Inverted(grey.decoded));
    // With 262=2 the samples are RGB and leave as decoded, whereas the grey page before it is
    // inverted.
    EXPECT_TRUE(r.data[1] == rgb.decoded);
    EXPECT_EQ(r.data[2].size(), oneBit.size());
    const auto journal = Compact(Journal());
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "yrkelm 10"), 3);
    const auto photometric = Only(journal, "FROMKELM 801 262");
    EXPECT_EQ(photometric, Words({"FROMKELM 801 262 0", "FROMKELM 801 262 2", "FROMKELM 801 262 0"}))
        << "the colour page keeps its own photometric value";
    EXPECT_EQ(LockLines(LogSince()), 12);
}

TEST_F(CompressionTest, FailuresInsideAPageLetThePageAndTheLockGo) {
    const Jpeg jpeg = MakeJpeg(16, 8, 1, 11);
    const std::vector<std::string> tags = PageTagWords(16, 8, 1, 300);
    struct Case {
        const char* pszName;
        const wchar_t* pszFail;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"source missing", L"yrdflt:29=-4515", Concat({tags, Words({"E-4515"})})},
        {"source refuses to start", L"yrdflt:70=-4501", Concat({tags, Words({"E-4501"})})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        DeleteFileW(journalPath.c_str());
        journal::SetSwitch(L"KEL_TOOLKIT_FAIL", c.pszFail);
        Script s;
        // The second page shows that the failure ends the scan: neither expected list holds
        // anything after the error, and a single page is freed.
        s.JpegPage(jpeg.bytes, 16, 8, 1, 300, true)
            .Next()
            .JpegPage(jpeg.bytes, 16, 8, 1, 300, true)
            .ScanDone();
        const Received r = Run(s);
        // Cleared before the assertions, because a failing ASSERT leaves the test at once and the
        // switch would stay set for later tests.
        journal::SetSwitch(L"KEL_TOOLKIT_FAIL", nullptr);
        ASSERT_FALSE(r.bStalled);
        EXPECT_EQ(r.items, c.expected);
        const auto journal = Compact(Journal());
        EXPECT_EQ(std::count(journal.begin(), journal.end(), "yrkelm 11"), 1) << "the page is freed";
        EXPECT_EQ(LockLines(LogSince()), 4);
    }
}

TEST_F(CompressionTest, AnErrorOrSeparatorInsideAPageReleasesTheLock) {
    const Jpeg jpeg = MakeJpeg(16, 8, 1, 13);
    const std::vector<std::string> tags = PageTagWords(16, 8, 1, 300);
    struct Case {
        std::int32_t lCode;
        std::vector<std::string> expected;
        int iLockLines;
    };
    const Case cases[] = {
        {KEL_ERR_BATCHSEP,
         Concat({tags, Words({"E-4464", "NP"}), tags, ConvertedWords(16, 8, 1, 0, "300/1"),
                 Words({"D", "WD", "L1690=1", "SD"})}),
         8},
        {KEL_ERR_SOFTWARE, Concat({tags, Words({"E-4433"})}), 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lCode);
        DeleteFileW(journalPath.c_str());
        Script s;
        // The error comes after data but without a window end, so the stage has to free the page
        // and give back the lock on the error itself. A batch separator lets the scan go on to
        // another page; the other code ends it.
        s.Start().PageTags(16, 8, 1, 8, 300, true).Data(jpeg.bytes).Error(c.lCode).PauseAfterSeparator();
        if (c.lCode == KEL_ERR_BATCHSEP) s.Next().JpegPage(jpeg.bytes, 16, 8, 1, 300, true).ScanDone();
        const Received r = Run(s);
        ASSERT_FALSE(r.bStalled) << "the next page waited for the lock its stage still held";
        EXPECT_EQ(r.items, c.expected);
        const auto journal = Compact(Journal());
        EXPECT_EQ(std::count(journal.begin(), journal.end(), "yrkelm 10"),
                  std::count(journal.begin(), journal.end(), "yrkelm 11"));
        EXPECT_EQ(LockLines(LogSince()), c.iLockLines);
        if (c.lCode == KEL_ERR_BATCHSEP) {
            // One entry for each of the chain's two stages: both are still running at the
            // separator.
            EXPECT_EQ(r.runningAtSeparator, std::vector<bool>(2, true));
            // The page cut off by the separator delivers no data, so the one block is that of the
            // page after it.
            ASSERT_EQ(r.data.size(), 1u);
            EXPECT_TRUE(r.data[0] == Inverted(jpeg.decoded));
        }
    }
}

TEST_F(CompressionTest, OddPagesTakeNoLockOrDivideByZero) {
    const Jpeg jpeg = MakeJpeg(16, 8, 1, 17);
    struct Case {
        const char* pszName;
        bool bData;
        std::int32_t lDenominator;
        std::vector<std::string> expected;
        int iLockLines;
    };
    std::vector<std::string> zeroTags = PageTagWords(16, 8, 1, 300);
    // Element 4 follows WS, 256, 257 and 277. The page sends 283 as 300/1, yet both converted
    // resolutions are expected as 300/0, the value of 282.
    zeroTags[4] = "R282=300/0";
    const Case cases[] = {
        {"window done without data", false, 1,
         Concat({PageTagWords(16, 8, 1, 300), Words({"WD", "L1690=1", "SD"})}), 0},
        {"resolution denominator 0", true, 0,
         Concat({zeroTags, ConvertedWords(16, 8, 1, 0, "300/0"), Words({"D", "WD", "L1690=1", "SD"})}), 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        DeleteFileW(journalPath.c_str());
        Script s;
        // The tags are sent singly because PageTags takes one resolution number and no
        // denominator. Their order must stay that of PageTagWords.
        s.Start().Long(256, 16).Long(257, 8).Long(277, 1).Rat(282, 300, c.lDenominator).Rat(283, 300, 1);
        s.Long(258, 8).Long(259, 6).Long(1796, 1).Long(1690, 1).Long(1791, 0);
        if (c.bData) s.Data(jpeg.bytes);
        s.Done().Long(1690, 1).ScanDone();
        const Received r = Run(s);
        ASSERT_FALSE(r.bStalled);
        EXPECT_EQ(r.items, c.expected);
        EXPECT_EQ(LockLines(LogSince()), c.iLockLines);
        const auto journal = Compact(Journal());
        // The denominator 0 is handed on to the reader as it came, but the 113 calls get 1 in its
        // place.
        if (c.bData)
            EXPECT_EQ(Only(journal, "yrkelm 113"),
                      Words({"yrkelm 113 (300, 1, 1)", "yrkelm 113 (300, 1, 1)"}));
        else
            EXPECT_EQ(Only(journal, "yrkelm 10"), std::vector<std::string>{}) << "no page is made";
    }
}

} // namespace
} // namespace chaintest
