// The default-services stand-in's module chains: the built-in image-manager source ("yrfromkelm") and sink
// ("yrkelmzent"), drivers opened by their entry function, chain runs and block readers.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <new>
#include <vector>

#include "common/journal.h"
#include "api/kelapi.h"
#include "imaging/codec/jpegcodec.h"

namespace {

// Moves page images between a page store library and chains of message-driven drivers. A module is
// a DriverChainEntry record, an entry function plus a handle, and control travels as messages
// through Send. Starting a built-in source loads a page and converts it into tags and bytes, which
// RunSource pushes to the next driver or a reader pulls in blocks. A started sink writes the tags
// and data it receives into its page. RunDriver instead pulls data out of a foreign driver and
// feeds a built-in sink behind it. The order is open, start, run or read, close, and the exported
// functions log their calls to the journal.
constexpr const char* kLibrary = "yrdflt";
constexpr std::int32_t kErrNoModule = -4515;
// Upper limit for one data block of a source run, whatever the size of the caller's buffer.
constexpr std::int32_t kWorkBlock = 8192;
// 256 MiB. A decoded page with more pixel bytes than this is refused.
constexpr std::size_t kMaxDecodedBytes = 256u << 20;
// Marks an absent photometric tag. OwnPhotometric treats a page that stores this very value as
// having none.
constexpr std::int32_t kNoPhotometric = 0x0BCDABCD;

enum : std::uint16_t {
    TAG_WIDTH = 256,
    TAG_LENGTH = 257,
    TAG_BITS = 258,
    TAG_COMPRESSION = 259,
    TAG_PHOTOMETRIC = 262,
    TAG_SAMPLES = 277,
    TAG_XRES = 282,
    TAG_YRES = 283,
    TAG_PLANAR = 284,
};
constexpr std::int32_t kCompressionNone = 1;
constexpr std::int32_t kCompressionJpeg = 6;
constexpr std::uint32_t kMsgAcceptedA = 1894;
constexpr std::uint32_t kMsgAcceptedB = 30292;
// Tags the source answers for with 784.
constexpr std::uint16_t kAnswered[] = {TAG_SAMPLES,     TAG_BITS,  TAG_PHOTOMETRIC, TAG_PLANAR,
                                       TAG_COMPRESSION, TAG_WIDTH, TAG_LENGTH};

// ---- The page store, through the image-page manager stand-in beside this library ----

struct PageStore {
    using GetFn = std::int32_t(__stdcall*)(std::uint32_t, std::uint32_t, std::int32_t*);
    using SetFn = void(__stdcall*)(std::uint32_t, std::uint32_t, std::int32_t);
    using AppendFn = void(__stdcall*)(std::uint32_t, const void*, std::int32_t);
    using EndFn = void(__stdcall*)(std::uint32_t);
    using PackFn = std::uint32_t(__stdcall*)(std::int32_t, std::int32_t, std::int32_t);
    using BytesFn = std::int32_t(__stdcall*)(std::uint32_t, void*, std::int32_t);
    using TagAtFn = std::int32_t(__stdcall*)(std::uint32_t, std::int32_t, std::uint32_t*, std::int32_t*);

    GetFn pfnGet = nullptr;
    SetFn pfnSet = nullptr;
    AppendFn pfnAppend = nullptr;
    EndFn pfnEnd = nullptr;
    PackFn pfnPack = nullptr;
    BytesFn pfnBytes = nullptr;
    TagAtFn pfnTagAt = nullptr;

    // The entry points count as one set: a library that lacks even one of them is treated as not
    // usable.
    bool Ready() const { return pfnGet && pfnSet && pfnAppend && pfnEnd && pfnPack && pfnBytes && pfnTagAt; }
};

const PageStore& Store() {
    // Initialised once, on the first call, and kept for the life of the process. A failed load is
    // remembered as well, so a library that appears later is not picked up.
    static const PageStore s_store = [] {
        PageStore store;
        HMODULE hSelf = nullptr;
        // The address of Store identifies the module that contains this code, so the path below is
        // this library's own and not that of the host program.
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                               GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(&Store), &hSelf);
        wchar_t szPath[MAX_PATH];
        const DWORD n = GetModuleFileNameW(hSelf, szPath, MAX_PATH);
        wchar_t* pSlash = n > 0 && n < MAX_PATH ? wcsrchr(szPath, L'\\') : nullptr;
        HMODULE h = nullptr;
        // The file name needs 11 characters with its terminator, written from pSlash + 1. A slash
        // at index 248 still fits, with the terminator in the last element, 259.
        if (pSlash && (pSlash - szPath) + 11 < MAX_PATH) {
            wcscpy(pSlash + 1, L"yrkelm.dll");
            h = LoadLibraryW(szPath);
        }
        if (!h) return store;
        auto ord = [h](unsigned u) {
            // GetProcAddress takes an ordinal as a pointer whose high bits are zero. A missing
            // export yields null, which Ready reports.
            return GetProcAddress(h, reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(u)));
        };
        store.pfnGet = reinterpret_cast<PageStore::GetFn>(ord(13));
        store.pfnSet = reinterpret_cast<PageStore::SetFn>(ord(12));
        store.pfnAppend = reinterpret_cast<PageStore::AppendFn>(ord(19));
        store.pfnEnd = reinterpret_cast<PageStore::EndFn>(ord(15));
        store.pfnPack = reinterpret_cast<PageStore::PackFn>(ord(113));
        store.pfnBytes = reinterpret_cast<PageStore::BytesFn>(GetProcAddress(h, "YrkelmStorePageBytes"));
        store.pfnTagAt = reinterpret_cast<PageStore::TagAtFn>(GetProcAddress(h, "YrkelmStorePageTagAt"));
        return store;
    }();
    return s_store;
}

// ---- Built-in modules ----

enum class Kind { Source, Sink };

// State behind a built-in module's handle. YrdfltOpenModule allocates it, the record's hHandle is
// the owning reference, and YrdfltCloseModule deletes it. There is no lock, so calls on one module
// must not overlap.
struct Module {
    Kind kind;
    const char* pszName;
    std::uint32_t dwPage = 0;
    bool bStarted = false;
    DriverChainEntry next{};
    std::map<std::uint16_t, std::int32_t> wanted; // 801s
    std::map<std::uint16_t, std::pair<std::int32_t, std::int32_t>> wantedRational;
    // The source's output once started: its tags in tag order and its bytes.
    std::map<std::uint16_t, std::int32_t> outTags;
    std::vector<std::uint8_t> outBytes;
    bool bSinkEnded = false;
    std::uint32_t dwBlocks = 0; // data messages a sink received
};

// A read position in a source's output. It refers to the module and copies nothing, so the module
// must not be closed while the reader is in use.
struct Reader {
    Module* pModule;
    std::size_t offset = 0;
};

KelResult KEL_CALLBACK SourceEntry(KelWord hHandle, std::uint32_t dwMessage, KelWord lParam1,
                                   KelWord lParam2);
KelResult KEL_CALLBACK SinkEntry(KelWord hHandle, std::uint32_t dwMessage, KelWord lParam1, KelWord lParam2);

// The entry address tells the built-in modules from foreign drivers. Without this test ModuleOf
// would cast a handle whose meaning belongs to another driver.
bool IsBuiltIn(const DriverChainEntry* p) {
    return p && (p->pfnEntry == &SourceEntry || p->pfnEntry == &SinkEntry);
}

Module* ModuleOf(const DriverChainEntry* p) {
    return IsBuiltIn(p) ? reinterpret_cast<Module*>(p->hHandle) : nullptr;
}

// Splits a packed rational into low word, then high word: 0x000100C8 gives 200 and 1.
std::pair<std::int32_t, std::int32_t> Unpack(std::int32_t lPacked) {
    const auto dw = static_cast<std::uint32_t>(lPacked);
    return {static_cast<std::int32_t>(dw & 0xFFFF), static_cast<std::int32_t>(dw >> 16)};
}

KelResult Send(const DriverChainEntry& to, std::uint32_t dwMessage, KelWord lParam1, KelWord lParam2) {
    return to.pfnEntry ? to.pfnEntry(to.hHandle, dwMessage, lParam1, lParam2) : KEL_ERR_BADPARAM;
}

std::int32_t TagOr(const std::map<std::uint16_t, std::int32_t>& tags, std::uint16_t wTag, std::int32_t lAbsent) {
    const auto it = tags.find(wTag);
    return it == tags.end() ? lAbsent : it->second;
}

// The page's own photometric value: 1 when it has none.
std::int32_t OwnPhotometric(const std::map<std::uint16_t, std::int32_t>& tags) {
    const std::int32_t l = TagOr(tags, TAG_PHOTOMETRIC, kNoPhotometric);
    return l == kNoPhotometric ? 1 : l;
}

// 8-bit grey or RGB to one bit: bit 1 where the lightness is below 128, lines padded to a byte.
void Threshold(Module& m) {
    const std::int32_t lSamples = TagOr(m.outTags, TAG_SAMPLES, 1);
    const std::int32_t lWidth = TagOr(m.outTags, TAG_WIDTH, 0);
    // A zero width would make the line size zero and the division below invalid.
    if (lWidth <= 0) return;
    const std::size_t cbIn = static_cast<std::size_t>(lWidth) * static_cast<std::size_t>(lSamples);
    // The line count comes from the bytes present, not from the length tag, and a partial last
    // line is dropped. With 10 RGB pixels a line takes 30 bytes, so 95 bytes make 3 lines.
    const std::size_t cLines = m.outBytes.size() / cbIn;
    const std::size_t cbOut = (static_cast<std::size_t>(lWidth) + 7) / 8;
    const bool bWhiteIsZero = OwnPhotometric(m.outTags) == 0;
    std::vector<std::uint8_t> out(cLines * cbOut, 0);
    for (std::size_t y = 0; y < cLines; ++y) {
        const std::uint8_t* pIn = m.outBytes.data() + y * cbIn;
        for (std::int32_t x = 0; x < lWidth; ++x) {
            unsigned uLight;
            if (lSamples == 3) {
                const std::uint8_t* p = pIn + 3 * x;
                // Integer luma with weights that add up to 1000. Pure red gives 299 * 255 / 1000 =
                // 76 and sets the bit, while pure green gives 149 and leaves it clear.
                uLight = (299u * p[0] + 587u * p[1] + 114u * p[2]) / 1000u;
            } else {
                // Where 0 means white the value is turned round first, so uLight grows with
                // brightness for both photometric values.
                uLight = bWhiteIsZero ? 255u - pIn[x] : pIn[x];
            }
            // The leftmost pixel is the high bit. Pixel 9 lands in byte 1 with mask 0x80 >> 1 =
            // 0x40.
            if (uLight < 128) out[y * cbOut + x / 8] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
        }
    }
    m.outBytes = std::move(out);
    m.outTags[TAG_SAMPLES] = 1;
    m.outTags[TAG_BITS] = 1;
    // A set bit is dark, so zero is white, which is photometric 0. The tags have to change
    // together with the bytes, because the successor interprets the data by them.
    m.outTags[TAG_PHOTOMETRIC] = 0;
    m.outTags[TAG_COMPRESSION] = kCompressionNone;
    m.outTags[TAG_PLANAR] = 1;
}

// The output in the wanted form: one bit when 277 = 1 and 258 = 1 are wanted of an 8-bit grey or RGB page,
// else a one-sample page inverted into the wanted photometric value. A decoded page always says its own.
void Convert(Module& m, bool bDecoded) {
    // Compressed bytes are passed on as they are, since inverting or thresholding them would
    // destroy the encoding.
    if (TagOr(m.outTags, TAG_COMPRESSION, kCompressionNone) != kCompressionNone) return;
    const std::int32_t lSamples = TagOr(m.outTags, TAG_SAMPLES, 1);
    const bool bOneBitWanted = TagOr(m.wanted, TAG_SAMPLES, 0) == 1 && TagOr(m.wanted, TAG_BITS, 0) == 1;
    if (bOneBitWanted && TagOr(m.outTags, TAG_BITS, 0) == 8 && (lSamples == 1 || lSamples == 3)) {
        Threshold(m);
        // The one-bit page keeps photometric 0, even when another value is wanted for tag 262.
        return;
    }
    if (lSamples == 3) return;
    const std::int32_t lOwn = OwnPhotometric(m.outTags);
    // A page that was not decoded and has no photometric tag goes without one, unless the
    // inversion below sets it.
    if (bDecoded) m.outTags[TAG_PHOTOMETRIC] = lOwn;
    const auto want = m.wanted.find(TAG_PHOTOMETRIC);
    if (want != m.wanted.end() && want->second != lOwn) {
        // Complementing whole bytes suits one-bit and eight-bit samples alike: 0xF0 becomes 0x0F.
        for (std::uint8_t& b : m.outBytes)
            b = static_cast<std::uint8_t>(~b);
        m.outTags[TAG_PHOTOMETRIC] = want->second;
    }
}

// The source's output: a JPEG page decoded to 8-bit grey or RGB, any other page as it is; then converted.
std::int32_t MakeOutput(Module& m) {
    const PageStore& store = Store();
    if (!store.Ready()) return KEL_ERR_SOFTWARE;
    // Clearing first means a failure further down leaves no output of an earlier page behind, so
    // tag queries then answer KEL_ERR_NOTAG.
    m.outTags.clear();
    m.outBytes.clear();
    std::map<std::uint16_t, std::int32_t> page;
    std::uint32_t dwTag = 0;
    std::int32_t lValue = 0;
    // Walks the page's tags by index until the store returns a nonzero result.
    for (std::int32_t i = 0; store.pfnTagAt(m.dwPage, i, &dwTag, &lValue) == 0; ++i)
        page[static_cast<std::uint16_t>(dwTag)] = lValue;
    // The call without a buffer yields the size, and a negative value means the page cannot be
    // read.
    const std::int32_t cb = store.pfnBytes(m.dwPage, nullptr, 0);
    if (cb < 0) return KEL_ERR_BADPARAM;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(cb));
    if (cb > 0) store.pfnBytes(m.dwPage, bytes.data(), cb);
    const auto compression = page.find(TAG_COMPRESSION);
    if (compression == page.end() || compression->second != kCompressionJpeg) {
        m.outTags = page;
        m.outBytes = std::move(bytes);
        Convert(m, false);
        return 0;
    }
    kelcodec::Bitmap bitmap;
    try {
        // A decoder that throws is reported like one that fails, so its exception does not travel
        // on into the caller of the entry point.
        if (kelcodec::DecodeImage(bytes.data(), bytes.size(), bitmap) < 0) return KEL_ERR_SOFTWARE;
    } catch (...) {
        return KEL_ERR_SOFTWARE;
    }
    // The encoded page is not needed once decoded, and the decoded one is kept as it came: one copy.
    std::vector<std::uint8_t>().swap(bytes);
    const std::size_t cbPixels = static_cast<std::size_t>(bitmap.dwWidth) * bitmap.dwHeight *
                                 (bitmap.dwSamples ? bitmap.dwSamples : 1);
    // The pixel buffer must cover the stated dimensions, since later steps index it by them. A
    // sample count of 0 passes the product above as 1 and is refused here.
    if (bitmap.dwWidth == 0 || bitmap.dwHeight == 0 || cbPixels > kMaxDecodedBytes ||
        (bitmap.dwSamples != 1 && bitmap.dwSamples != 3) || bitmap.pixels.size() < cbPixels)
        return KEL_ERR_SOFTWARE;
    // Starts from the page's own tags, so that entries such as the resolution survive, then
    // overrides those the decoding changed.
    m.outTags = page;
    m.outTags[TAG_COMPRESSION] = kCompressionNone;
    m.outTags[TAG_WIDTH] = static_cast<std::int32_t>(bitmap.dwWidth);
    m.outTags[TAG_LENGTH] = static_cast<std::int32_t>(bitmap.dwHeight);
    m.outTags[TAG_BITS] = 8;
    m.outTags[TAG_SAMPLES] = static_cast<std::int32_t>(bitmap.dwSamples);
    m.outTags[TAG_PLANAR] = 1;
    // Trims bytes beyond the last pixel, which would otherwise be sent on as image data.
    bitmap.pixels.resize(cbPixels);
    m.outBytes = std::move(bitmap.pixels);
    // 2 is RGB in TIFF terms. For a grey page, Convert settles the value.
    if (bitmap.dwSamples == 3) m.outTags[TAG_PHOTOMETRIC] = 2;
    Convert(m, true);
    return 0;
}

KelResult KEL_CALLBACK SourceEntry(KelWord hHandle, std::uint32_t dwMessage, KelWord lParam1,
                                   KelWord lParam2) {
    auto* pModule = reinterpret_cast<Module*>(hHandle);
    KelResult r = 0;
    const auto wTag = static_cast<std::uint16_t>(lParam1 & 0xFFFF);
    switch (dwMessage & KEL_MESSAGE_CODE_MASK) {
    case KEL_TAG_SET_LONG:
        pModule->wanted[wTag] = static_cast<std::int32_t>(lParam2);
        // A started source may still be told its output: the image-manager stages name it after the start.
        if (pModule->bStarted && wTag == TAG_PHOTOMETRIC) r = MakeOutput(*pModule);
        break;
    case KEL_TAG_SET_RATIONAL: {
        const auto* pPair = reinterpret_cast<const std::int32_t*>(lParam2);
        if (pPair)
            pModule->wantedRational[wTag] = {pPair[0], pPair[1]};
        else
            r = KEL_ERR_BADPARAM;
        break;
    }
    case KEL_TAG_GET_LONG: {
        // Stays KEL_ERR_NOTAG unless the tag is in kAnswered, the output holds it and the caller
        // gave a place for the value. Before the first start the output is empty, so no tag is
        // answered.
        r = KEL_ERR_NOTAG;
        auto* pValue = reinterpret_cast<std::int32_t*>(lParam2);
        for (std::uint16_t w : kAnswered) {
            const auto it = pModule->outTags.find(w);
            if (w == wTag && it != pModule->outTags.end() && pValue) {
                *pValue = it->second;
                r = 0;
            }
        }
        break;
    }
    case KEL_DRV_SETNEXT: {
        const auto* pNext = reinterpret_cast<const DriverChainEntry*>(lParam2);
        // The record is copied, so the caller's may go away afterwards. A null pointer removes the
        // successor.
        pModule->next = pNext ? *pNext : DriverChainEntry{};
        break;
    }
    case kMsgAcceptedA:
    case kMsgAcceptedB:
        break;
    default:
        r = KEL_ERR_BADPARAM;
        break;
    }
    journal::Write(pModule->pszName, "message", dwMessage, r, "%p, %p", journal::Addr(lParam1),
                   journal::Addr(lParam2));
    return r;
}

KelResult KEL_CALLBACK SinkEntry(KelWord hHandle, std::uint32_t dwMessage, KelWord lParam1, KelWord lParam2) {
    auto* pModule = reinterpret_cast<Module*>(hHandle);
    const PageStore& store = Store();
    KelResult r = 0;
    const auto wTag = static_cast<std::uint16_t>(lParam1 & 0xFFFF);
    // Without a started page the sink still accepts messages with result 0 but stores nothing.
    const bool bPage = pModule->bStarted && pModule->dwPage != 0 && store.Ready();
    switch (dwMessage & KEL_MESSAGE_CODE_MASK) {
    case KEL_TAG_SET_LONG:
        if (bPage) store.pfnSet(pModule->dwPage, wTag, static_cast<std::int32_t>(lParam2));
        break;
    case KEL_TAG_SET_RATIONAL:
        if (const auto* pPair = reinterpret_cast<const std::int32_t*>(lParam2); bPage && pPair)
            store.pfnSet(pModule->dwPage, wTag,
                         static_cast<std::int32_t>(store.pfnPack(pPair[0], pPair[1], 1)));
        break;
    case KEL_DRV_DATA:
        // Counted even when nothing is stored, because RunDriver compares this number to learn
        // whether a block has already arrived.
        ++pModule->dwBlocks;
        if (bPage && lParam2)
            store.pfnAppend(pModule->dwPage, reinterpret_cast<const void*>(lParam2),
                            static_cast<std::int32_t>(lParam1 & 0xFFFF));
        break;
    case KEL_DRV_NSTACK:
    case KEL_DRV_NPAGE:
    case KEL_DRV_NZONE:
        // The sink is the next driver of every level: a driver's tags reach it at each one.
        if (auto* pNext = reinterpret_cast<DriverChainEntry*>(lParam2))
            *pNext = DriverChainEntry{&SinkEntry, 0, hHandle, 0};
        break;
    case KEL_DRV_EZONE:
    case KEL_DRV_EPAGE:
        // Both the zone end and the page end arrive in a normal run, and the flag keeps the page
        // from being ended twice. YrdfltStartModule resets it.
        if (bPage && !pModule->bSinkEnded) store.pfnEnd(pModule->dwPage);
        pModule->bSinkEnded = true;
        break;
    default:
        break;
    }
    journal::Write(pModule->pszName, "message", dwMessage, r, "%p, %p", journal::Addr(lParam1),
                   journal::Addr(lParam2));
    return r;
}

struct BuiltIn {
    const char* pszName;
    Kind kind;
    const char* pszModule;
};
// Each module answers to two names. pszModule is the name it uses in the journal and for its
// forced failures.
constexpr BuiltIn kBuiltIns[] = {
    {"yrfromkelm", Kind::Source, "FROMKELM"},
    {"FROMKELM", Kind::Source, "FROMKELM"},
    {"yrkelmzent", Kind::Sink, "YRKELMZENT"},
    {"YRKELMZENT", Kind::Sink, "YRKELMZENT"},
};

// Source run: the successor gets the zone, the output's tags, its bytes in blocks and the ends.
std::int32_t RunSource(Module& m, void* pBuffer, std::int32_t cbBuffer) {
    if (!m.bStarted) return KEL_ERR_BADPARAM;
    if (!m.next.pfnEntry) return KEL_ERR_BADPARAM;
    // From here on the first negative result stops the run: the remaining tags, blocks and end
    // messages are skipped and that result is returned.
    KelResult r = Send(m.next, KEL_DRV_NZONE, 0, 0);
    for (auto it = m.outTags.begin(); r >= 0 && it != m.outTags.end(); ++it) {
        if (it->first == TAG_XRES || it->first == TAG_YRES) {
            const auto pair = Unpack(it->second);
            // The pair lives on this stack frame, so the successor has to copy it before it
            // returns.
            const std::int32_t rational[2] = {pair.first, pair.second};
            r = Send(m.next, KEL_TAG_SET_RATIONAL, it->first, reinterpret_cast<KelWord>(rational));
        } else {
            r = Send(m.next, KEL_TAG_SET_LONG, it->first, it->second);
        }
    }
    // With 20000 bytes of output and a 64 KB buffer the blocks are 8192, 8192 and 3616 bytes.
    const std::int32_t cbBlock = pBuffer && cbBuffer > 0 ? std::min(cbBuffer, kWorkBlock) : 0;
    for (std::size_t done = 0; r >= 0 && cbBlock > 0 && done < m.outBytes.size();) {
        const std::size_t n =
            std::min<std::size_t>(static_cast<std::size_t>(cbBlock), m.outBytes.size() - done);
        std::memcpy(pBuffer, m.outBytes.data() + done, n);
        r = Send(m.next, KEL_DRV_DATA, static_cast<KelWord>(n), reinterpret_cast<KelWord>(pBuffer));
        done += n;
    }
    if (r >= 0) r = Send(m.next, KEL_DRV_EZONE, 0, 0);
    if (r >= 0) r = Send(m.next, KEL_DRV_EPAGE, 0, 0);
    return r < 0 ? r : 0;
}

bool EndsZone(KelResult r) { return r < 0 && KelErrorNumber(r) == KEL_ERR_ENDZONE; }

// Driver run: stack, page and zone, data until the end of the zone, then the ends. A built-in sink that
// the driver chains to gets the bytes.
std::int32_t RunDriver(DriverChainEntry& head, void* pBuffer, std::int32_t cbBuffer) {
    DriverChainEntry successor{};
    // The result is not checked. A driver that does not answer leaves the record empty, and the
    // run goes on without a sink to feed.
    Send(head, KEL_DRV_GETNEXT, 0, reinterpret_cast<KelWord>(&successor));
    Module* pSink = ModuleOf(&successor);
    if (pSink && pSink->kind != Kind::Sink) pSink = nullptr;
    // The levels open from the outside in, and the loop at the end closes them in reverse. The
    // record each call fills in is not used.
    for (std::uint32_t dwLevel : {KEL_DRV_NSTACK, KEL_DRV_NPAGE, KEL_DRV_NZONE}) {
        DriverChainEntry record{};
        const KelResult r = Send(head, dwLevel, 0, reinterpret_cast<KelWord>(&record));
        if (r < 0) return r;
    }
    // Keeps a block within the 16-bit length that the sink reads from lParam1.
    const std::int32_t cbAsk = std::min<std::int32_t>(cbBuffer, 0xFFFF);
    // The end-of-zone error is the normal way out. Another error returns at once without end
    // messages, and a result of 0 simply asks again.
    for (;;) {
        const std::uint32_t dwBefore = pSink ? pSink->dwBlocks : 0;
        const KelResult r = Send(head, KEL_DRV_DATA, cbAsk, reinterpret_cast<KelWord>(pBuffer));
        if (EndsZone(r)) break;
        if (r < 0) return r;
        // A driver that passes its data on has given the sink the block already.
        if (pSink && r > 0 && pSink->dwBlocks == dwBefore)
            SinkEntry(successor.hHandle, KEL_DRV_DATA, r, reinterpret_cast<KelWord>(pBuffer));
    }
    for (std::uint32_t dwEnd : {KEL_DRV_EZONE, KEL_DRV_EPAGE, KEL_DRV_ESTACK}) {
        const KelResult r = Send(head, dwEnd, 0, 0);
        if (r < 0) return r;
    }
    return 0;
}

} // namespace

extern "C" {

// By name: the built-in modules only, in any case, never a file. By entry: the entry is called as a host
// calls it to create a driver, which puts its handle in word 2.
std::int32_t __stdcall YrdfltOpenModule(std::int32_t lZero, const void* pWhat, DriverChainEntry* pRecord,
                                        std::int32_t lByEntry) {
    std::int32_t r = 0;
    // A forced failure supplies r and skips the open, and the entry is cleared so that the record
    // cannot be taken for an open module.
    if (journal::FailureFor(kLibrary, 29, &r)) {
        if (pRecord) pRecord->pfnEntry = nullptr;
    } else if (!pRecord || !pWhat) {
        r = KEL_ERR_BADPARAM;
    } else if (lByEntry) {
        *pRecord = DriverChainEntry{};
        pRecord->pfnEntry = reinterpret_cast<KelEntryProc>(const_cast<void*>(pWhat));
        r = pRecord->pfnEntry(0, KEL_DRV_NDRIVER, 0, reinterpret_cast<KelWord>(pRecord));
        // Results other than 0 count as failure here, positive ones included, and the caller gets
        // an empty record.
        if (r != 0) *pRecord = DriverChainEntry{};
    } else {
        *pRecord = DriverChainEntry{};
        // The answer when no name in the table matches. The loop replaces it for a match.
        r = kErrNoModule;
        for (const BuiltIn& b : kBuiltIns) {
            if (lstrcmpiA(b.pszName, static_cast<const char*>(pWhat)) != 0) continue;
            if (journal::FailureFor(b.pszModule, 29, &r)) break;
            // The nothrow form turns an allocation failure into KEL_ERR_NOMEMORY.
            auto* pModule = new (std::nothrow) Module{b.kind, b.pszModule};
            if (!pModule) {
                r = KEL_ERR_NOMEMORY;
                break;
            }
            pRecord->pfnEntry = b.kind == Kind::Source ? &SourceEntry : &SinkEntry;
            pRecord->hHandle = reinterpret_cast<KelWord>(pModule);
            r = 0;
            break;
        }
    }
    // pWhat is a function address in the first case and a string in the second, so it may be
    // logged as text only when the module was opened by name.
    if (lByEntry)
        journal::Write(kLibrary, "ordinal", 29, r, "%d, %p, %p, %d", lZero, pWhat,
                       static_cast<void*>(pRecord), lByEntry);
    else
        journal::Write(kLibrary, "ordinal", 29, r, "%d, \"%s\", %p, %d", lZero,
                       journal::Text(static_cast<const char*>(pWhat)), static_cast<void*>(pRecord), lByEntry);
    return r;
}

void __stdcall YrdfltCloseModule(DriverChainEntry* pRecord) {
    // A built-in module is deleted here, while a foreign driver is told to end and frees its own
    // state.
    if (Module* pModule = ModuleOf(pRecord)) {
        delete pModule;
        pRecord->hHandle = 0;
    } else if (pRecord && pRecord->pfnEntry) {
        Send(*pRecord, KEL_DRV_EDRIVER, 0, 0);
    }
    journal::Write(kLibrary, "ordinal", 30, 0, "%p", static_cast<void*>(pRecord));
}

void __stdcall YrdfltCloseFileModule(DriverChainEntry* pRecord) {
    // Closing goes through the common path, so the journal shows ordinal 30 before ordinal 72.
    YrdfltCloseModule(pRecord);
    journal::Write(kLibrary, "ordinal", 72, 0, "%p", static_cast<void*>(pRecord));
}

// No file-format module is built in.
std::int32_t __stdcall YrdfltOpenFileModule(std::int32_t lZero, const char* pszName,
                                            DriverChainEntry* pRecord, std::uint32_t dwFlags) {
    std::int32_t r = KEL_ERR_BADPARAM;
    journal::FailureFor(kLibrary, 71, &r);
    // The record is emptied whatever the result, so the caller never keeps an entry from an
    // earlier open.
    if (pRecord) *pRecord = DriverChainEntry{};
    journal::Write(kLibrary, "ordinal", 71, r, "%d, \"%s\", %p, 0x%x", lZero, journal::Text(pszName),
                   static_cast<void*>(pRecord), dwFlags);
    return r;
}

std::int32_t __stdcall YrdfltStartModule(DriverChainEntry* pRecord, std::uint32_t dwFlags,
                                         KelWord openParameter) {
    std::int32_t r = 0;
    if (!journal::FailureFor(kLibrary, 70, &r)) {
        Module* pModule = ModuleOf(pRecord);
        if (!pModule && pRecord && pRecord->pfnEntry) {
            // A driver opened by its entry is started as a host starts one.
            r = Send(*pRecord, KEL_DRV_SDRIVER, static_cast<KelWord>(dwFlags), openParameter);
        } else if (!pModule) {
            r = KEL_ERR_BADPARAM;
        } else if (journal::FailureFor(pModule->pszName, 70, &r)) {
            pModule->bStarted = false;
        } else {
            // For a built-in module the open parameter is the page's identifier in the store, and
            // dwFlags is merely logged.
            pModule->dwPage = static_cast<std::uint32_t>(openParameter);
            pModule->bSinkEnded = false;
            // A source does its loading and decoding here, so page errors surface at the start and
            // not during the run. A sink needs just the store.
            r = pModule->kind == Kind::Source ? MakeOutput(*pModule)
                                              : (Store().Ready() ? 0 : KEL_ERR_SOFTWARE);
            // A failed restart also stops a module that was running before.
            pModule->bStarted = r == 0;
        }
    }
    journal::Write(kLibrary, "ordinal", 70, r, "%p, 0x%x, %p", static_cast<void*>(pRecord), dwFlags,
                   journal::Addr(openParameter));
    return r;
}

std::int32_t __stdcall YrdfltRunChain(DriverChainEntry* pHead, void* pBuffer, std::int32_t cbBuffer) {
    std::int32_t r = 0;
    if (!journal::FailureFor(kLibrary, 35, &r)) {
        if (!pHead || !pHead->pfnEntry || !pBuffer || cbBuffer <= 0)
            r = KEL_ERR_BADPARAM;
        else if (Module* pModule = ModuleOf(pHead)) {
            if (!journal::FailureFor(pModule->pszName, 35, &r))
                r = pModule->kind == Kind::Source ? RunSource(*pModule, pBuffer, cbBuffer) : KEL_ERR_BADPARAM;
        }
        else
            r = RunDriver(*pHead, pBuffer, cbBuffer);
    }
    journal::Write(kLibrary, "ordinal", 35, r, "%p, %p, %d", static_cast<void*>(pHead), pBuffer, cbBuffer);
    return r;
}

void __stdcall YrdfltOpenReader(DriverChainEntry* pRecord, KelWord* phReader) {
    Module* pModule = ModuleOf(pRecord);
    // The function has no result, so a module that is not a started source, or a failed
    // allocation, shows as a reader handle of 0.
    Reader* pReader = pModule && pModule->bStarted && pModule->kind == Kind::Source ? new (std::nothrow)
                                                                                          Reader{pModule}
                                                                                    : nullptr;
    if (phReader) *phReader = reinterpret_cast<KelWord>(pReader);
    journal::Write(kLibrary, "ordinal", 88, 0, "%p, %p", static_cast<void*>(pRecord),
                   static_cast<void*>(pReader));
}

std::int32_t __stdcall YrdfltReadBlock(KelWord hReader, void* pBuffer, std::int32_t cbBuffer,
                                       std::int32_t lMode) {
    std::int32_t r = -1;
    auto* pReader = reinterpret_cast<Reader*>(hReader);
    if (!journal::FailureFor(kLibrary, 89, &r) && pReader && pBuffer && cbBuffer > 0) {
        const std::vector<std::uint8_t>& bytes = pReader->pModule->outBytes;
        // Each call continues where the last one stopped. For 10000 bytes and a 4096-byte buffer
        // the results are 4096, 4096, 1808 and then -1.
        const std::size_t n =
            std::min<std::size_t>(static_cast<std::size_t>(cbBuffer), bytes.size() - pReader->offset);
        std::memcpy(pBuffer, bytes.data() + pReader->offset, n);
        pReader->offset += n;
        // The end of the data is -1, not 0, the same value as for a missing reader or buffer.
        r = n > 0 ? static_cast<std::int32_t>(n) : -1;
    }
    journal::Write(kLibrary, "ordinal", 89, r, "%p, %p, %d, %d", journal::Addr(hReader), pBuffer, cbBuffer,
                   lMode);
    return r;
}

void __stdcall YrdfltCloseReader(KelWord hReader) {
    // Frees the position alone and leaves the source module open. A handle of 0 is harmless, since
    // deleting null does nothing.
    delete reinterpret_cast<Reader*>(hReader);
    journal::Write(kLibrary, "ordinal", 90, 0, "%p", journal::Addr(hReader));
}
}
