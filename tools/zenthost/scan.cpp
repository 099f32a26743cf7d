#include "scan.h"

#include <utility>

namespace zent {

namespace {

// Collects the tag settings that reach the host's callback while a window starts; the texts and
// rationals are copied at once, their addresses live only for the call.
class TagCollector final : public CallObserver {
public:
    void OnCall(const ChainCall& call) override {
        const std::uint32_t wCode = call.dwMessage & KEL_MESSAGE_CODE_MASK;
        if (wCode != KEL_TAG_SET_LONG && wCode != KEL_TAG_SET_ASCII && wCode != KEL_TAG_SET_RATIONAL) return;
        TagValue v;
        v.wTag = static_cast<std::uint32_t>(call.lParam1) & 0xFFFF;
        v.dwMessage = wCode;
        if (wCode == KEL_TAG_SET_LONG) {
            v.lValue = static_cast<std::int32_t>(call.lParam2);
        } else if (wCode == KEL_TAG_SET_RATIONAL) {
            if (!call.lParam2) return;
            const auto* pPair = reinterpret_cast<const std::int32_t*>(call.lParam2);
            v.lValue = pPair[0];
            v.lDenominator = pPair[1];
        } else {
            if (!call.lParam2) return;
            v.text = reinterpret_cast<const char*>(call.lParam2);
        }
        m_tags.values.push_back(std::move(v));
    }
    PageTags Take() { return std::exchange(m_tags, {}); }
    void Clear() { m_tags = {}; }

private:
    PageTags m_tags;
};

class ObserverScope {
public:
    ObserverScope(Host& host, CallObserver& observer) : m_host(host) { m_host.SetObserver(&observer); }
    ~ObserverScope() { m_host.SetObserver(nullptr); }
    ObserverScope(const ObserverScope&) = delete;
    ObserverScope& operator=(const ObserverScope&) = delete;

private:
    Host& m_host;
};

bool Is(KelResult r, int iCode) { return r < 0 && KelErrorNumber(r) == iCode; }

// Where the driver stands, so that an early stop ends it the right way.
enum class DriverAt {
    Idle,    // no scan runs
    Between, // a scan runs (possibly ahead of the host), no window open
    Window,  // a window is open
};

// A premature end of page cancels the open window; between pages a clear stops a scan running ahead.
// The stack ends either way.
KelResult EndStack(Host& host, DriverAt at) {
    if (at == DriverAt::Window)
        host.Send(KEL_DRV_EPAGE);
    else if (at == DriverAt::Between)
        host.Send(KEL_DRV_SCANAHEADCLEAR);
    return host.Send(KEL_DRV_ESTACK);
}

} // namespace

const TagValue* PageTags::Find(std::uint32_t wTag) const {
    for (auto it = values.rbegin(); it != values.rend(); ++it)
        if (it->wTag == wTag) return &*it;
    return nullptr;
}

std::int32_t PageTags::Long(std::uint32_t wTag, std::int32_t lMissing) const {
    const TagValue* p = Find(wTag);
    return p && p->dwMessage == KEL_TAG_SET_LONG ? p->lValue : lMissing;
}

double PageTags::Number(std::uint32_t wTag, double dMissing) const {
    const TagValue* p = Find(wTag);
    if (!p) return dMissing;
    if (p->dwMessage == KEL_TAG_SET_LONG) return p->lValue;
    if (p->dwMessage == KEL_TAG_SET_RATIONAL && p->lDenominator != 0)
        return static_cast<double>(p->lValue) / p->lDenominator;
    return dMissing;
}

std::uint64_t PageLayout::LineBytes() const {
    if (lCompression != COMPRESSION_NONE) return 0;
    return (static_cast<std::uint64_t>(dwWidth) * dwSamples * dwBits + 7) / 8;
}

std::uint64_t PageLayout::PageBytes() const { return LineBytes() * dwLength; }

PageLayout LayoutOf(const PageTags& tags) {
    auto count = [&](std::uint32_t wTag, std::int32_t lMissing) {
        const std::int32_t l = tags.Long(wTag, lMissing);
        return l > 0 ? static_cast<std::uint32_t>(l) : 0u;
    };
    PageLayout layout;
    layout.dwWidth = count(TAG_IMAGE_WIDTH, 0);
    layout.dwLength = count(TAG_IMAGE_LENGTH, 0);
    layout.dwSamples = count(TAG_SAMPLES_PER_PIXEL, 1);
    layout.dwBits = count(TAG_BITS_PER_SAMPLE, 1);
    layout.lPhotometric = tags.Long(TAG_PHOTOMETRIC, PHOTOMETRIC_BLACK_IS_ZERO);
    layout.lCompression = tags.Long(TAG_COMPRESSION, COMPRESSION_NONE);
    layout.dDpiX = tags.Number(TAG_X_RESOLUTION, 0);
    layout.dDpiY = tags.Number(TAG_Y_RESOLUTION, layout.dDpiX);
    layout.bBack = tags.Long(TAG_BACK_SIDE, 0) == 1 || tags.Long(TAG_WINDOW, 1) < 0;
    return layout;
}

ScanResult Scan(Host& host, ScanSink& sink, const ScanOptions& options) {
    TagCollector collector;
    ObserverScope observing(host, collector);
    const std::uint16_t wCall = options.wCallBytes ? options.wCallBytes : 32768;
    std::vector<std::uint8_t> buffer(wCall);
    ScanResult out;
    DriverAt at = DriverAt::Idle;
    auto fail = [&](std::uint32_t dwMessage, KelResult r) {
        out.result = r;
        out.dwMessage = dwMessage;
    };
    try {
        while (options.iMaxPages <= 0 || out.iPages < options.iMaxPages) {
            collector.Clear();
            KelResult r = 0;
            if (options.bUntilFeederEmpty && out.iPages > 0) {
                r = host.Send(KEL_DRV_STACK, 1, 0);
                if (r < 0) {
                    fail(KEL_DRV_STACK, r);
                    break;
                }
                if (r == KEL_STACK_NOPAGE) break;
            }
            r = host.Send(KEL_DRV_SPAGE);
            if (r < 0) {
                at = DriverAt::Idle;
                if (Is(r, KEL_ERR_BATCHSEP)) continue;
                if (!Is(r, KEL_ERR_NOPAGE) || out.iPages == 0) fail(KEL_DRV_SPAGE, r);
                break;
            }
            at = DriverAt::Window;
            r = host.Send(KEL_DRV_FORWARD);
            if (r < 0) {
                fail(KEL_DRV_FORWARD, r);
                break;
            }
            const PageTags tags = collector.Take();
            const int iPage = out.iPages + 1;
            const std::uint64_t cbExpected = LayoutOf(tags).PageBytes();
            std::uint64_t cbPage = 0;
            sink.PageBegin(iPage, tags);
            for (;;) {
                std::uint8_t* pTo = sink.DataBuffer(wCall);
                if (!pTo) pTo = buffer.data();
                r = host.Send(KEL_DRV_DATA, static_cast<KelWord>(wCall), reinterpret_cast<KelWord>(pTo));
                if (r > 0) {
                    const std::size_t cb =
                        static_cast<std::size_t>(r) < wCall ? static_cast<std::size_t>(r) : wCall;
                    sink.PageData(pTo, cb);
                    cbPage += cb;
                    out.cbBytes += cb;
                    sink.Progress(iPage, cbPage, cbExpected);
                    continue;
                }
                break;
            }
            // The end of the zone ends the page; a batch separator ends it too and the scan goes on.
            if (Is(r, KEL_ERR_ENDZONE) || Is(r, KEL_ERR_BATCHSEP)) {
                at = DriverAt::Between;
                sink.PageEnd(true);
                ++out.iPages;
                continue;
            }
            // A data call that delivers nothing without ending the zone would never end the page. The
            // window is ended either way: a failed call of the next driver leaves it open.
            if (r == 0) r = KEL_ERR_SOFTWARE;
            sink.PageEnd(false);
            fail(KEL_DRV_DATA, r);
            break;
        }
    } catch (...) {
        EndStack(host, at);
        throw;
    }
    const KelResult r = EndStack(host, at);
    if (r < 0 && out.result == 0) fail(KEL_DRV_ESTACK, r);
    return out;
}

} // namespace zent
