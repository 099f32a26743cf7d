// The toolkit stand-ins through the module's own binding: the page store, packed ratios, the built-in
// source and sink modules, chain runs, readers, and the journal's view of them.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/journal.h"
#include "base/toolkit.h"
#include "imaging/codec/jpegcodec.h"

namespace {

// The page store's private entries, for reading back what the stand-ins stored.
struct StoreView {
    // GetModuleHandleW neither loads the DLL nor takes a reference, so yrkelm.dll must already be
    // in the process when a StoreView is built, and the handle is never released.
    HMODULE h = GetModuleHandleW(L"yrkelm.dll");
    // Calls the entry twice: a null buffer first to learn the size, then a buffer of exactly that
    // size. A zero or negative answer gives an empty vector, so an empty page and a refused page
    // look the same here.
    std::vector<std::uint8_t> Bytes(std::uint32_t dwPage) const {
        auto pfn = reinterpret_cast<std::int32_t(__stdcall*)(std::uint32_t, void*, std::int32_t)>(
            GetProcAddress(h, "YrkelmStorePageBytes"));
        const std::int32_t n = pfn(dwPage, nullptr, 0);
        std::vector<std::uint8_t> bytes(n > 0 ? static_cast<std::size_t>(n) : 0);
        if (n > 0) pfn(dwPage, bytes.data(), n);
        return bytes;
    }
    // The tests below expect three answers: 0 while the page is open, 1 after PageEnd and -1 once
    // the page is freed.
    std::int32_t Ended(std::uint32_t dwPage) const {
        auto pfn = reinterpret_cast<std::int32_t(__stdcall*)(std::uint32_t)>(
            GetProcAddress(h, "YrkelmStorePageEnded"));
        return pfn(dwPage);
    }
    // Folds the result code and the value into one number: -99999 stands for a tag that could not
    // be read, so no test should store that value itself.
    std::int32_t Tag(std::uint32_t dwPage, std::uint32_t dwTag) const {
        std::int32_t l = -99999;
        return toolkit::PageGet(dwPage, dwTag, &l) == 0 ? l : -99999;
    }
};

// Uses EXPECT because gtest's ASSERT macros can only leave a function that returns void. A failed
// creation is therefore reported, but the calling test goes on with whatever number it gets.
std::uint32_t NewPage() {
    std::uint32_t dwPage = 0;
    EXPECT_EQ(toolkit::PageNew(&dwPage), 0);
    EXPECT_NE(dwPage, 0u);
    return dwPage;
}

TEST(PageStandIn, PackedRatios) {
    struct Case {
        std::int32_t n, d;
        std::uint32_t packed;
    };
    // The high word holds the denominator and the low word the numerator: 300/1 gives 1 and
    // 0x012C. 600/2 must be reduced to the same value. 70000/2 is 35000, more than a signed 16-bit
    // word holds, so it stops at 0x7FFF over 1. 1/65536 has a denominator too large for the word
    // and ends as 0 over 0x4000.
    for (const Case& c : {Case{300, 1, 0x0001012C}, Case{600, 2, 0x0001012C}, Case{70000, 2, 0x00017FFF},
                          Case{1, 65536, 0x40000000}})
        EXPECT_EQ(toolkit::PackRatio(c.n, c.d), c.packed) << c.n << "/" << c.d;
}

TEST(PageStandIn, PagesKeepTagsBytesAndTheirEnd) {
    StoreView store;
    const std::uint32_t dwPage = NewPage();
    // The second page receives no tags, so that reading tag 256 from it later shows that tags are
    // kept per page.
    const std::uint32_t dwOther = NewPage();
    EXPECT_NE(dwPage, dwOther);
    toolkit::PageSet(dwPage, 256, 10);
    toolkit::PageSet(dwPage, 256, 12); // a later value replaces an earlier one
    // Tag values travel as signed 32-bit numbers, so a packed ratio is cast on the way in and
    // compared as the same bit pattern on the way out.
    toolkit::PageSet(dwPage, 282, static_cast<std::int32_t>(toolkit::PackRatio(300, 1)));
    // Both append calls feed one byte stream in call order, so the two bytes here and the three
    // after them must read back as 1 to 5 with nothing between them.
    toolkit::PageAppendLine(dwPage, "\x01\x02", 2);
    toolkit::PageAppend(dwPage, "\x03\x04\x05", 3);
    EXPECT_EQ(store.Ended(dwPage), 0);
    toolkit::PageEnd(dwPage);
    EXPECT_EQ(store.Tag(dwPage, 256), 12);
    EXPECT_EQ(store.Tag(dwPage, 282), 0x0001012C);
    std::int32_t l = 0;
    // A tag that was never set must give a nonzero result, not a default value with a result of 0.
    EXPECT_NE(toolkit::PageGet(dwPage, 257, &l), 0);
    EXPECT_NE(toolkit::PageGet(dwOther, 256, &l), 0);
    EXPECT_EQ(store.Bytes(dwPage), (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(store.Ended(dwPage), 1);
    toolkit::PageFree(dwPage);
    toolkit::PageFree(dwOther);
    EXPECT_EQ(store.Ended(dwPage), -1);

    std::uint32_t dwView = 0;
    ASSERT_EQ(toolkit::ViewNew(&dwView), 0);
    EXPECT_NE(dwView, 0u);
    EXPECT_EQ(
        toolkit::ViewSet(dwView, YRKELM_VIEW_SCALE_X, 1, static_cast<std::int32_t>(toolkit::PackRatio(1, 4))),
        0);
    // The view is still alive here and the page is not, so -5012 can only be put down to the page
    // number. The device context and rectangles are null, so the refusal has to come without
    // drawing.
    EXPECT_EQ(toolkit::DrawPage(nullptr, nullptr, dwPage, dwView, 0, nullptr, nullptr), -5012)
        << "a freed page";
    toolkit::ViewFree(dwView);
}

// A DIB section to draw into, every pixel read back as 0xRRGGBB.
class Canvas {
public:
    // The negative height makes the bitmap top-down, so row 0 is the first in memory. At 32 bits a
    // pixel the rows need no padding, which is what lets At() index with y * w + x.
    Canvas(int w, int h) : m_w(w), m_h(h) {
        BITMAPINFO bi{};
        bi.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB};
        m_hdc = CreateCompatibleDC(nullptr);
        m_hBitmap =
            CreateDIBSection(m_hdc, &bi, DIB_RGB_COLORS, reinterpret_cast<void**>(&m_pBits), nullptr, 0);
        m_hOld = SelectObject(m_hdc, m_hBitmap);
        // The fill colour occurs in no test page, so a pixel that still reads 0x123456 was not
        // drawn on.
        std::fill_n(m_pBits, static_cast<std::size_t>(w) * h, 0x123456u);
    }
    // The old bitmap goes back into the device context first, because GDI does not delete a bitmap
    // properly while it is selected.
    ~Canvas() {
        SelectObject(m_hdc, m_hOld);
        DeleteObject(m_hBitmap);
        DeleteDC(m_hdc);
    }
    HDC Dc() const { return m_hdc; }
    // GDI may batch drawing calls, so the batch is flushed before the memory is read directly. The
    // mask drops the unused top byte of each pixel.
    std::uint32_t At(int x, int y) {
        GdiFlush();
        return m_pBits[static_cast<std::size_t>(y) * m_w + x] & 0xFFFFFF;
    }

private:
    int m_w, m_h;
    HDC m_hdc;
    HBITMAP m_hBitmap;
    HGDIOBJ m_hOld;
    // Points into the DIB section's own memory, which goes away with the bitmap and must not be
    // freed separately.
    std::uint32_t* m_pBits = nullptr;
};

TEST(PageStandIn, DrawStretchesTurnsAndClipsThePage) {
    StoreView store;
    // 4 x 2 grey: a dark left half on the first line, the second line white.
    const std::uint32_t dwPage = NewPage();
    // The tags give width 4, height 2, 8 bits a sample and one sample a pixel, so the eight bytes
    // below are two lines of four.
    toolkit::PageSet(dwPage, 256, 4);
    toolkit::PageSet(dwPage, 257, 2);
    toolkit::PageSet(dwPage, 258, 8);
    toolkit::PageSet(dwPage, 277, 1);
    toolkit::PageAppend(dwPage, "\x10\x10\xF0\xF0\xFF\xFF\xFF\xFF", 8);
    std::uint32_t dwView = 0;
    ASSERT_EQ(toolkit::ViewNew(&dwView), 0);
    // Only the horizontal scale is set, yet the expectations below need the height doubled too:
    // the page covers 8 x 4 pixels of the canvas.
    ASSERT_EQ(
        toolkit::ViewSet(dwView, YRKELM_VIEW_SCALE_X, 1, static_cast<std::int32_t>(toolkit::PackRatio(2, 1))),
        0);
    {
        Canvas c(16, 16);
        const RECT dest{0, 0, 16, 16};
        ASSERT_EQ(toolkit::DrawPage(nullptr, c.Dc(), dwPage, dwView, 0x8000, &dest, &dest), 0);
        EXPECT_EQ(c.At(0, 0), 0x101010u);
        EXPECT_EQ(c.At(3, 1), 0x101010u); // twice the size
        EXPECT_EQ(c.At(4, 0), 0xF0F0F0u);
        EXPECT_EQ(c.At(7, 3), 0xFFFFFFu);
        EXPECT_EQ(c.At(8, 0), 0x123456u); // nothing beyond the page
    }
    {
        // A quarter turn: the white line becomes the left column; clipped to the top two lines.
        ASSERT_EQ(toolkit::ViewSet(dwView, 274, 1, 2), 0);
        // The scale of 2 still applies, so the turned page is 4 wide and 8 high. Columns 0 and 1
        // show the white second line, columns 2 and 3 the first line with its dark end at the top.
        // Unclipped, (2, 2) would be 0x101010, so finding the fill colour there proves the clip.
        Canvas c(16, 16);
        const RECT dest{0, 0, 16, 16}, clip{0, 0, 16, 2};
        ASSERT_EQ(toolkit::DrawPage(nullptr, c.Dc(), dwPage, dwView, 0x8000, &dest, &clip), 0);
        EXPECT_EQ(c.At(0, 0), 0xFFFFFFu);
        EXPECT_EQ(c.At(2, 0), 0x101010u);
        EXPECT_EQ(c.At(2, 2), 0x123456u); // clipped
    }
    // 1 bit, white is zero: a set bit is black.
    const std::uint32_t dwBits = NewPage();
    toolkit::PageSet(dwBits, 256, 8);
    toolkit::PageSet(dwBits, 257, 1);
    toolkit::PageSet(dwBits, 258, 1);
    toolkit::PageSet(dwBits, 262, 0);
    // Only the top bit is set, which is the leftmost pixel. At twice the size it covers columns 0
    // and 1, so column 2 is already white.
    toolkit::PageAppend(dwBits, "\x80", 1);
    // The view is shared with the quarter turn above and keeps its settings. Without this reset
    // the 8 x 1 page would stand upright and (2, 0) would lie outside it.
    ASSERT_EQ(toolkit::ViewSet(dwView, 274, 1, 1), 0);
    {
        Canvas c(16, 4);
        const RECT dest{0, 0, 16, 4};
        ASSERT_EQ(toolkit::DrawPage(nullptr, c.Dc(), dwBits, dwView, 0x8000, &dest, &dest), 0);
        EXPECT_EQ(c.At(0, 0), 0x000000u);
        EXPECT_EQ(c.At(2, 0), 0xFFFFFFu);
    }
    const RECT dest{0, 0, 4, 4};
    // Here the page is alive and the view number is the unknown one; the result is the same -5012
    // as for a freed page.
    EXPECT_EQ(toolkit::DrawPage(nullptr, nullptr, dwPage, dwView + 1000, 0, &dest, &dest), -5012)
        << "no such view";
    toolkit::ViewFree(dwView);
    toolkit::PageFree(dwPage);
    toolkit::PageFree(dwBits);
}

// Writes a page through entries looked up by name in one DLL and reads it back through StoreView,
// which goes to yrkelm.dll. The values match only if both DLLs work on the same set of pages.
TEST(PageStandIn, NamedStoreEntriesShareThePages) {
    HMODULE h = LoadLibraryW(L"KELMDLN.DLL");
    ASSERT_NE(h, nullptr);
    auto pfnInit = reinterpret_cast<std::int32_t(__stdcall*)()>(GetProcAddress(h, "KelmInitialize"));
    auto pfnNew =
        reinterpret_cast<std::int32_t(__stdcall*)(std::uint32_t*)>(GetProcAddress(h, "KelmPageNew"));
    auto pfnSet = reinterpret_cast<std::int32_t(__stdcall*)(std::uint32_t, std::uint32_t, std::int32_t)>(
        GetProcAddress(h, "KelmPageSet"));
    auto pfnStore = reinterpret_cast<std::int32_t(__stdcall*)(std::uint32_t, const void*, std::int32_t)>(
        GetProcAddress(h, "KelmPageStoreHuge"));
    auto pfnEnd = reinterpret_cast<std::int32_t(__stdcall*)(std::uint32_t)>(GetProcAddress(h, "KelmPageEnd"));
    auto pfnGet = reinterpret_cast<std::int32_t(__stdcall*)(std::uint32_t, std::uint32_t, std::int32_t*)>(
        GetProcAddress(h, "KelmPageGet"));
    auto pfnFree =
        reinterpret_cast<std::int32_t(__stdcall*)(std::uint32_t)>(GetProcAddress(h, "KelmPageFree"));
    // Every entry is resolved before the first call, so a missing export stops the test here
    // instead of crashing on a null pointer. KelmDone only has to exist; it is not called.
    ASSERT_TRUE(pfnInit && pfnNew && pfnSet && pfnStore && pfnEnd && pfnGet && pfnFree &&
                GetProcAddress(h, "KelmDone"));
    EXPECT_EQ(pfnInit(), 0);
    std::uint32_t dwPage = 0;
    ASSERT_EQ(pfnNew(&dwPage), 0);
    pfnSet(dwPage, 277, 3);
    pfnStore(dwPage, "abc", 3);
    pfnEnd(dwPage);
    StoreView store;
    EXPECT_EQ(store.Tag(dwPage, 277), 3);
    EXPECT_EQ(store.Bytes(dwPage).size(), 3u);
    EXPECT_EQ(store.Ended(dwPage), 1);
    std::int32_t l = 0;
    EXPECT_EQ(pfnGet(dwPage, 277, &l), 0);
    EXPECT_EQ(l, 3);
    pfnFree(dwPage);
    // The function pointers above are only good while this reference to the library is held, so
    // the release comes last.
    FreeLibrary(h);
}

TEST(ModuleStandIn, OnlyBuiltInModulesOpenByName) {
    struct Case {
        const char* pszName;
        std::int32_t r;
    };
    // Names match regardless of case but only as a whole: a leading path or a .dll ending is
    // refused with -4515, the same result as for a name that is not built in.
    for (const Case& c : {Case{"yrfromkelm", 0}, Case{"FROMKELM", 0}, Case{"YrFromKelm", 0},
                          Case{"yrkelmzent", 0}, Case{"YRKELMZENT", 0}, Case{"yrfiltex", -4515},
                          Case{"..\\yrfromkelm", -4515}, Case{"yrfromkelm.dll", -4515}}) {
        // A fresh, zeroed record for each name means that a non-null entry can only come from this
        // open. CloseModule is also called on the records whose open failed.
        DriverChainEntry record{};
        EXPECT_EQ(toolkit::OpenModule(c.pszName, &record), c.r) << c.pszName;
        EXPECT_EQ(record.pfnEntry != nullptr, c.r == 0) << c.pszName;
        toolkit::CloseModule(&record);
    }
    // The switch reads as module, ordinal and forced result. Ordinal 29 of yrdflt is the open by
    // name, so a name that opened a moment ago must now fail and leave the record empty.
    journal::SetSwitch(L"KEL_TOOLKIT_FAIL", L"yrdflt:29=-4515");
    DriverChainEntry record{};
    EXPECT_EQ(toolkit::OpenModule("yrfromkelm", &record), -4515);
    EXPECT_EQ(record.pfnEntry, nullptr);
    // A null value clears the switch. Left set, it would make later opens by name fail too.
    journal::SetSwitch(L"KEL_TOOLKIT_FAIL", nullptr);
    EXPECT_EQ(toolkit::OpenFileModule("yrkelfpack", &record, 0), KEL_ERR_BADPARAM);
    EXPECT_EQ(record.pfnEntry, nullptr);
}

// A page of the codec's JPEG through the source: decoded, unpadded, grey inverted into the asked 262 = 0.
TEST(ModuleStandIn, SourceDecodesCodecJpegs) {
    for (std::uint32_t dwSamples : {1u, 3u}) {
        // Neither 21 nor 63 bytes is a multiple of four, so any padding left at the line ends
        // would make the output longer than w * h * samples.
        const std::uint32_t w = 21, h = 9;
        std::vector<std::uint8_t> pixels(w * h * dwSamples);
        for (std::size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<std::uint8_t>(i * 5);
        std::vector<std::uint8_t> jpeg;
        ASSERT_EQ(kelcodec::EncodeJpeg(pixels.data(), w, h, dwSamples, w * dwSamples, 300, jpeg), 0);
        // JPEG loses detail, so the source is compared with the codec's own decoding of the same
        // bytes and not with the pixels that were encoded.
        kelcodec::Bitmap decoded;
        ASSERT_EQ(kelcodec::DecodeImage(jpeg.data(), jpeg.size(), decoded), 0);

        const std::uint32_t dwPage = NewPage();
        toolkit::PageSet(dwPage, 259, 6);
        toolkit::PageSet(dwPage, 256, 1000); // the frame decides the size, not the page's tags
        toolkit::PageAppend(dwPage, jpeg.data(), static_cast<std::int32_t>(jpeg.size()));
        toolkit::PageEnd(dwPage);

        DriverChainEntry source{};
        ASSERT_EQ(toolkit::OpenModule("yrfromkelm", &source), 0);
        // What the source should deliver is asked for before StartModule ties it to the page: tag
        // 259 as 1 where the page holds 6, and 262 as 0.
        EXPECT_EQ(source.pfnEntry(source.hHandle, KEL_TAG_SET_LONG, 259, 1), 0);
        EXPECT_EQ(source.pfnEntry(source.hHandle, KEL_TAG_SET_LONG, 262, 0), 0);
        ASSERT_EQ(toolkit::StartModule(&source, 0, dwPage), 0);
        struct Answer {
            std::uint16_t wTag;
            std::int32_t lValue;
        };
        // The width must come back as 21 from the JPEG frame, not as the 1000 set on the page. The
        // request for 262 = 0 holds for grey only; three samples answer 2.
        for (const Answer& a : {Answer{259, 1}, Answer{256, 21}, Answer{257, 9}, Answer{258, 8},
                                Answer{277, static_cast<std::int32_t>(dwSamples)}, Answer{284, 1},
                                Answer{262, dwSamples == 1 ? 0 : 2}}) {
            std::int32_t l = -1;
            EXPECT_EQ(
                source.pfnEntry(source.hHandle, KEL_TAG_GET_LONG, a.wTag, reinterpret_cast<KelWord>(&l)), 0);
            EXPECT_EQ(l, a.lValue) << "tag " << a.wTag << ", samples " << dwSamples;
        }

        const KelWord hReader = toolkit::OpenReader(&source);
        ASSERT_NE(hReader, 0);
        std::vector<std::uint8_t> out;
        std::uint8_t block[YRDFLT_READ_BLOCK_BYTES];
        // The loop stops on zero and on a negative result alike, so a read error shows up as a
        // size mismatch below.
        for (std::int32_t n; (n = toolkit::ReadBlock(hReader, block, sizeof block)) > 0;)
            out.insert(out.end(), block, block + n);
        toolkit::CloseReader(hReader);
        ASSERT_EQ(out.size(), decoded.pixels.size());
        // Grey was asked for with 262 = 0, so each byte is the complement of the decoded one: 10
        // becomes 245. Colour bytes pass unchanged.
        for (std::size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(out[i], dwSamples == 1 ? 255 - decoded.pixels[i] : decoded.pixels[i]) << i;
        toolkit::CloseModule(&source);
        toolkit::PageFree(dwPage);
    }
    EXPECT_EQ(toolkit::ReadBlock(0, nullptr, 8192), -1);
}

TEST(ModuleStandIn, SourceRunFillsASinkPage) {
    StoreView store;
    const std::uint32_t dwIn = NewPage(), dwOut = NewPage();
    toolkit::PageSet(dwIn, 256, 8);
    toolkit::PageSet(dwIn, 282, static_cast<std::int32_t>(toolkit::PackRatio(200, 1)));
    std::vector<std::uint8_t> bytes(20000);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i);
    toolkit::PageAppend(dwIn, bytes.data(), static_cast<std::int32_t>(bytes.size()));
    toolkit::PageEnd(dwIn);

    DriverChainEntry source{}, sink{};
    ASSERT_EQ(toolkit::OpenModule("FROMKELM", &source), 0);
    ASSERT_EQ(toolkit::OpenModule("YRKELMZENT", &sink), 0);
    ASSERT_EQ(toolkit::StartModule(&source, 0, dwIn), 0);
    // Both ends are opened and started on their pages before they are linked, and RunChain is then
    // given only the head of the chain.
    ASSERT_EQ(toolkit::StartModule(&sink, 0, dwOut), 0);
    ASSERT_EQ(toolkit::LinkModule(&source, &sink), 0);
    std::uint8_t work[YRDFLT_WORK_BUFFER];
    EXPECT_EQ(toolkit::RunChain(&source, work, sizeof work), 0);
    // Linking to null detaches the sink, so the source no longer refers to it when the two are
    // closed.
    EXPECT_EQ(toolkit::LinkModule(&source, nullptr), 0);
    toolkit::CloseModule(&source);
    toolkit::CloseModule(&sink);
    EXPECT_EQ(store.Bytes(dwOut), bytes);
    // The test sets no tags on the output page, so these were carried over by the run. 0x000100C8
    // is 200 over 1.
    EXPECT_EQ(store.Tag(dwOut, 256), 8);
    EXPECT_EQ(store.Tag(dwOut, 282), 0x000100C8);
    EXPECT_EQ(store.Ended(dwOut), 1);
    toolkit::PageFree(dwIn);
    toolkit::PageFree(dwOut);
}

// A driver at the head of a chain: the run asks it for stack, page, zone and data until the zone ends.
namespace fakedriver {
// Entry ignores its handle argument, so the driver's state lives in these globals: a copy of the
// next module's record, the number of data requests and every message in order of arrival.
DriverChainEntry g_Next{};
int g_iReads = 0;
std::vector<std::uint32_t> g_Messages;
KelResult KEL_CALLBACK Entry(KelWord, std::uint32_t dwMessage, KelWord lParam1, KelWord lParam2) {
    g_Messages.push_back(dwMessage);
    switch (dwMessage) {
    case KEL_DRV_SETNEXT:
        g_Next = *reinterpret_cast<DriverChainEntry*>(lParam2);
        return 0;
    case KEL_DRV_GETNEXT:
        *reinterpret_cast<DriverChainEntry*>(lParam2) = g_Next;
        return 0;
    // The width is passed to the next module when the zone begins, ahead of any data.
    case KEL_DRV_NZONE:
        return g_Next.pfnEntry(g_Next.hHandle, KEL_TAG_SET_LONG, 256, 4);
    case KEL_DRV_DATA:
        // The count is compared before it is raised. The first request sees 0 and fills with 0x41,
        // the second sees 1 and fills with 0x42, and the third sees 2 and ends the zone. That end
        // comes as a packed error code, yet the whole run still has to return 0.
        if (g_iReads++ == 2) return KelPackError(KEL_ERR_ENDZONE, 7);
        std::memset(reinterpret_cast<void*>(lParam2), 0x40 + g_iReads, 4);
        // A positive result is the number of bytes placed in the buffer.
        return 4;
    // The driver hands the end of zone and page on to the next module itself and returns that
    // module's answer.
    case KEL_DRV_EZONE:
    case KEL_DRV_EPAGE:
        return g_Next.pfnEntry(g_Next.hHandle, dwMessage, lParam1, lParam2);
    default:
        return 0;
    }
}
} // namespace fakedriver

TEST(ModuleStandIn, DriverHeadRunFillsASinkPage) {
    StoreView store;
    const std::uint32_t dwOut = NewPage();
    DriverChainEntry driver{}, sink{};
    ASSERT_EQ(toolkit::OpenModule(&fakedriver::Entry, &driver), 0);
    ASSERT_EQ(toolkit::OpenModule("yrkelmzent", &sink), 0);
    ASSERT_EQ(toolkit::StartModule(&sink, 0, dwOut), 0);
    ASSERT_EQ(toolkit::LinkModule(&driver, &sink), 0);
    std::uint8_t work[YRDFLT_WORK_BUFFER];
    EXPECT_EQ(toolkit::RunChain(&driver, work, sizeof work), 0);
    // Two blocks of four bytes arrive; the third request delivers none.
    EXPECT_EQ(store.Bytes(dwOut),
              (std::vector<std::uint8_t>{0x41, 0x41, 0x41, 0x41, 0x42, 0x42, 0x42, 0x42}));
    EXPECT_EQ(store.Tag(dwOut, 256), 4);
    EXPECT_EQ(store.Ended(dwOut), 1);
    toolkit::CloseModule(&driver);
    toolkit::CloseModule(&sink);
    // Compared after the driver is closed, so the list spans its whole life from opening to
    // closing. The three data messages are the two blocks and the request that ended the zone.
    const std::vector<std::uint32_t> expected = {
        KEL_DRV_NDRIVER, KEL_DRV_SETNEXT, KEL_DRV_GETNEXT, KEL_DRV_NSTACK, KEL_DRV_NPAGE,
        KEL_DRV_NZONE,   KEL_DRV_DATA,    KEL_DRV_DATA,    KEL_DRV_DATA,   KEL_DRV_EZONE,
        KEL_DRV_EPAGE,   KEL_DRV_ESTACK,  KEL_DRV_EDRIVER};
    EXPECT_EQ(fakedriver::g_Messages, expected);
    toolkit::PageFree(dwOut);
}

TEST(ModuleStandIn, MemoryAndInversion) {
    auto* p = static_cast<std::uint8_t*>(toolkit::AllocHostMemory(64));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(p[i], 0);
    toolkit::FreeHostMemory(p);
    auto* q = static_cast<std::uint8_t*>(toolkit::AllocWorkMemory(40000));
    ASSERT_NE(q, nullptr);
    for (int i = 0; i < 40000; ++i)
        q[i] = static_cast<std::uint8_t>(i);
    // Source and destination are the same buffer, so the inversion must work in place. 40000 bytes
    // split into 16384, 16384 and 7232, and the loop below would show a gap or a double inversion
    // at either seam.
    toolkit::CopyInverted(q, q, 40000); // three calls of at most 16384
    for (int i = 0; i < 40000; ++i)
        ASSERT_EQ(q[i], static_cast<std::uint8_t>(~i)) << i;
    toolkit::FreeWorkMemory(q);
}

} // namespace

namespace {

// Module messages and page calls land in the journal; a listed page call fails with its listed result.
TEST(ModuleStandIn, JournalRecordsModuleMessagesAndPageFailures) {
    wchar_t szDir[MAX_PATH], szFile[MAX_PATH];
    GetTempPathW(MAX_PATH, szDir);
    // With 0 as the unique number Windows creates the file as well as naming it, so it exists
    // before the first journal entry and has to be deleted at the end.
    GetTempFileNameW(szDir, L"ksj", 0, szFile);
    journal::SetSwitch(L"KEL_TOOLKIT_JOURNAL", szFile);
    journal::SetSwitch(L"KEL_TOOLKIT_FAIL", L"yrkelm:10=-4500");
    std::uint32_t dwPage = 7;
    EXPECT_EQ(toolkit::PageNew(&dwPage), -4500);
    journal::SetSwitch(L"KEL_TOOLKIT_FAIL", nullptr);
    DriverChainEntry source{};
    ASSERT_EQ(toolkit::OpenModule("yrfromkelm", &source), 0);
    EXPECT_EQ(source.pfnEntry(source.hHandle, KEL_TAG_SET_LONG, 262, 0), 0);
    // One message that is accepted and one that is refused, so that the journal is seen to record
    // both kinds of result.
    EXPECT_EQ(source.pfnEntry(source.hHandle, 1894, 0, 0), 0);
    EXPECT_EQ(source.pfnEntry(source.hHandle, 1536, 0, 0), KEL_ERR_BADPARAM);
    toolkit::CloseModule(&source);
    // Journalling is switched off before the file is read, so nothing more is added while the test
    // looks at it.
    journal::SetSwitch(L"KEL_TOOLKIT_JOURNAL", nullptr);

    // Sharing for writing lets the open succeed even if a writer still holds the file.
    HANDLE h = CreateFileW(szFile, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    char text[4096] = {};
    DWORD n = 0;
    ReadFile(h, text, sizeof text - 1, &n, nullptr);
    CloseHandle(h);
    DeleteFileW(szFile);
    const std::string journal(text, n);
    // Only fixed fragments are searched for, because arguments such as addresses differ from run
    // to run. Each is looked for on its own, so their order is not tested. The module appears as
    // FROMKELM in its messages although it was opened as yrfromkelm.
    for (const char* pszLine :
         {"yrkelm ordinal 10 (", ") = -4500\r\n", "yrdflt ordinal 29 (0, \"yrfromkelm\", ",
          "FROMKELM message 801 (", "FROMKELM message 1894 (", "FROMKELM message 1536 (", ") = -4501\r\n",
          "yrdflt ordinal 30 ("})
        EXPECT_NE(journal.find(pszLine), std::string::npos) << pszLine << "\n" << journal;
}

} // namespace
