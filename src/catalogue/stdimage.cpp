/*
 * Works out the choices of the settings that describe a scanned image, from mode and bit depth to
 * compression and dither, and the values the driver side reads for them. Mode stores no number of
 * its own: reading packs the component settings into one number, writing spreads a number over
 * them again. The larger GetChoice methods start from the driver's capability lists and narrow
 * them by the option tests, by a mode limit and by the current values of neighbouring settings.
 * The DriverGetLong methods turn the chosen values into what the scanner delivers, for instance
 * colour samples for a palette image. Settings that exist for both sides are read with the window
 * setting at 1, which goes back to 0 even when the read throws.
 */
#include "catalogue/stdimage.h"

#include <algorithm>

#include "catalogue/choicekit.h"
#include "base/readscope.h"

using namespace choicekit;

namespace {

// Layout of the mode limit word: bit n-1 stands for n-bit gray and bit 15+n for n bits per colour
// sample, so 8-bit gray is bit 7 and 24-bit colour is bit 23. The top four bits are for palettes.
constexpr std::uint32_t kGrayMaskBits = 0x0000FFFFu;
constexpr std::uint32_t kColorMaskBits = 0x0FFF0000u;
constexpr std::uint32_t kPaletteMaskBits = 0xF0000000u;
constexpr std::uint32_t kPalette8Bits = 0xC0000000u; // 8-bit palettes (bits 31 and 30)
constexpr std::uint32_t kPalette4Bit = 0x20000000u;  // the 4-bit palette (bit 29)

const SDKCapabilityDataC& Caps(SDKDriverBaseC* d) { return d->GetCapabilities(); }
// Can give null for a setting the driver does not have, so callers test the result or pass it to a
// helper that takes a fallback.
SDKTagBaseC* Tag(SDKDriverBaseC* d, KelScanSetting which) { return d->ScanSetting(which); }
std::int32_t Value(SDKDriverBaseC* d, KelScanSetting which, std::int32_t lAbsent) {
    return LongOf(Tag(d, which), lAbsent);
}
// The stored value; a setting of both sides is read at the front, as its checking form reads it.
std::int32_t Stored(SDKDriverBaseC* d, KelScanSetting which, std::int32_t lAbsent) {
    SDKTagBaseC* pTag = Tag(d, which);
    SDKTagBaseC* pWindow = Tag(d, KEL_SS_WINDOW);
    // Without a window setting, or for a setting that needs no switch, the plain read is enough.
    if (!pTag || !pWindow || !pTag->NeedsWindowSwitch()) return StoredLongOf(pTag, lAbsent);
    // Put back before the read returns: what was kept for window 0 stays valid.
    const auto setWindow = [pWindow](std::int32_t l) {
        // The guard covers this single write; the read between the two switches runs outside it.
        const KelQuietWrite quiet(pWindow);
        pWindow->SetLong(0, l);
    };
    setWindow(1);
    std::int32_t v = 0;
    try {
        v = StoredLongOf(pTag, lAbsent);
    } catch (...) {
        // Undo the switch before the exception leaves, or later reads would still see window 1.
        setWindow(0);
        throw;
    }
    setWindow(0);
    return v;
}
const SDKRatChoiceManager* ManagerOf(SDKTagBaseC* pTag) {
    // The cast passes null through, so an absent setting and one that holds no long both end up
    // without a manager.
    auto* pLong = dynamic_cast<SDKTagLongC*>(pTag);
    return pLong ? pLong->GetChoiceManager() : nullptr;
}
// Looked up by catalogue id, not by scan setting, and may be null.
SDKTagBaseC* PaletteKind(SDKDriverBaseC* d) { return d->FindTagById(keltag::PaletteMode); }

std::uint32_t Bits(std::int32_t v, int iShift) { return (static_cast<std::uint32_t>(v) >> iShift) & 0xFF; }

// Held at 2 to the 30th from n = 31 on, because shifting 1 further leaves the range of int. 4
// gives 16 and 8 gives 256.
int PowerOfTwo(std::uint32_t n) { return n >= 31 ? 0x40000000 : 1 << n; }

// The compression list of one image kind without one number.
std::vector<std::int32_t> ListWithout(const SDKCapListC<10>& list, std::int32_t lNumber) {
    // The order of the remaining numbers is kept. The result is empty when lNumber was the only
    // entry.
    std::vector<std::int32_t> v;
    for (int i = 0; i < list.iCount; ++i)
        if (list.alValues[i] != lNumber) v.push_back(list.alValues[i]);
    return v;
}

// Runs the reads of the scan values at the front window when the setting would otherwise read both.
template <class F> std::int32_t AtFrontWindow(SDKTagBaseC* pTag, SDKTagBaseC* pWindow, F f) {
    if (!pTag->NeedsWindowSwitch() || !pWindow) return f();
    // Not wrapped in KelQuietWrite as in Stored, so the switch to window 1 and the one back take
    // the window setting's ordinary write path.
    pWindow->SetLong(0, 1);
    std::int32_t v = 0;
    try {
        v = f();
    } catch (...) {
        pWindow->SetLong(0, 0);
        throw;
    }
    pWindow->SetLong(0, 0);
    return v;
}

} // namespace

SDKModeLimitC ModeLimitOf(SDKDriverBaseC* d) {
    SDKTagBaseC* pLimit = Tag(d, KEL_SS_MODE_LIMIT);
    if (!pLimit) return {};
    const std::uint32_t dwMask = Caps(d).dwModeMask;
    // The limit setting holds the bits to take away, not those to keep. With a mode mask of 0x81,
    // a limit of 0x80 leaves 0x01 and restricts; a limit of 0x100 removes nothing the scanner has
    // and so does not count as a restriction.
    const std::uint32_t dwLimited = dwMask & ~static_cast<std::uint32_t>(pLimit->GetLong(0));
    return {dwLimited != dwMask, dwLimited};
}

// ---- Mode ----

std::int32_t SDKTagModeC::GetLong(int iElement) {
    // An absent setting counts as 1, so a driver with neither samples nor bits reads as 0x101.
    SDKTagBaseC* pSamples = Tag(m_pDriver, KEL_SS_SAMPLES_PER_PIXEL);
    SDKTagBaseC* pBits = Tag(m_pDriver, KEL_SS_BITS_PER_SAMPLE);
    const std::uint32_t v = (static_cast<std::uint32_t>(pSamples ? pSamples->GetLong(iElement) : 1) << 8) |
                            static_cast<std::uint32_t>(pBits ? pBits->GetLong(iElement) : 1);
    // Without a palette the number is just samples and bits: 3 samples of 8 bits give 0x308.
    if (Value(m_pDriver, KEL_SS_PHOTOMETRIC, 0) != KEL_PHOTOMETRIC_PALETTE)
        return static_cast<std::int32_t>(v);
    SDKTagBaseC* pKind = PaletteKind(m_pDriver);
    // Kind 2 is marked by 0x20000 alone and carries no scanned depth.
    if (pKind && pKind->GetLong(0) == 2) return static_cast<std::int32_t>(v | 0x20000u);
    // Any other kind, or a missing kind setting, is written as 3 with the scanned depth in the top
    // byte. An 8-bit palette scanned at 12 bits per pixel becomes 0x0C030108.
    const std::uint32_t dwScanned =
        static_cast<std::uint32_t>(Value(m_pDriver, KEL_SS_SCAN_BITS_PER_PIXEL, 0));
    return static_cast<std::int32_t>(v | ((dwScanned << 24) + 0x30000u));
}

void SDKTagModeC::SetLong(int iElement, std::int32_t lValue) {
    const std::uint32_t dwSamples = Bits(lValue, KEL_MODE_SAMPLES_SHIFT);
    const std::uint32_t dwPalette = Bits(lValue, KEL_MODE_PALETTE_SHIFT);
    // Samples go first, then bits, then photometric: the choices for bits depend on samples, those
    // for photometric on both, and those for the scanned depth on all three.
    if (SDKTagBaseC* p = Tag(m_pDriver, KEL_SS_SAMPLES_PER_PIXEL))
        p->SetLong(iElement, static_cast<std::int32_t>(dwSamples));
    if (SDKTagBaseC* p = Tag(m_pDriver, KEL_SS_BITS_PER_SAMPLE))
        p->SetLong(iElement, static_cast<std::int32_t>(Bits(lValue, 0)));
    SDKTagBaseC* pPhoto = Tag(m_pDriver, KEL_SS_PHOTOMETRIC);
    // Three samples mean RGB whatever the palette byte says; the palette byte is looked at for
    // other sample counts.
    if (dwSamples == 3) {
        if (pPhoto) pPhoto->SetLong(0, KEL_PHOTOMETRIC_RGB);
    } else if (dwPalette != 0) {
        if (pPhoto) pPhoto->SetLong(0, KEL_PHOTOMETRIC_PALETTE);
        // Written after the photometric value, since SDKTagScanBitsPerPixelC offers the palette
        // depths once photometric says palette.
        if (SDKTagBaseC* p = Tag(m_pDriver, KEL_SS_SCAN_BITS_PER_PIXEL))
            p->SetLong(0, static_cast<std::int32_t>(Bits(lValue, KEL_MODE_SCANNED_SHIFT)));
    } else if (pPhoto) {
        pPhoto->SetLong(0, 0);
    }
    // Written on every path, so going from a palette mode to plain gray or colour puts the kind
    // back to 0.
    if (SDKTagBaseC* pKind = PaletteKind(m_pDriver)) pKind->SetLong(0, static_cast<std::int32_t>(dwPalette));
}

namespace {
// Runs op on the settings Mode is made of, skipping those the driver lacks.
template <class Op> void ForComponents(SDKDriverBaseC* d, Op op) {
    for (SDKTagBaseC* p : {Tag(d, KEL_SS_SAMPLES_PER_PIXEL), Tag(d, KEL_SS_BITS_PER_SAMPLE),
                           Tag(d, KEL_SS_PHOTOMETRIC), PaletteKind(d)})
        if (p) op(p);
}
} // namespace

void SDKTagModeC::SetDefaultAll() {
    // Mode has no stored value to reset; its default is whatever the components' defaults pack
    // into.
    ForComponents(m_pDriver, [](SDKTagBaseC* p) { p->SetDefaultAll(); });
}
void SDKTagModeC::PushValues() {
    // Push, pop and drop go through the same list of components, which keeps their saved values in
    // step with one another.
    ForComponents(m_pDriver, [](SDKTagBaseC* p) { p->PushValues(); });
}
void SDKTagModeC::PopValues() {
    ForComponents(m_pDriver, [](SDKTagBaseC* p) { p->PopValues(); });
}
void SDKTagModeC::DropValues() {
    ForComponents(m_pDriver, [](SDKTagBaseC* p) { p->DropValues(); });
}

ChoicePtr SDKTagModeC::GetChoice() {
    const SDKCapabilityDataC& caps = Caps(m_pDriver);
    std::vector<std::int32_t> modes;
    // The first test that holds decides, so under any of the three option tests the mode limit is
    // not looked at.
    if (m_pDriver->TestOptionFlag01()) {
        modes = {caps.modes.iCount > 0 ? caps.modes.alValues[0] : KEL_MODE_BLACK_AND_WHITE};
    } else if (m_pDriver->TestOptionFlag10()) {
        modes = ValuesOf(caps.stdModes);
    } else if (m_pDriver->TestOptionMask()) {
        modes = ValuesOf(caps.modes);
    } else if (const SDKModeLimitC limit = ModeLimitOf(m_pDriver); limit.bRestricts) {
        // The remainder turns a mode number into its bit in the limit word. 0x108 less 1 is 263,
        // which leaves 7 (8-bit gray); 0x308 plus 15 is 791, which leaves 23 (8 bits per colour
        // sample).
        const auto bit = [&](std::uint32_t n) { return (limit.dwLimited >> (n % 32)) & 1u; };
        for (std::int32_t v : ValuesOf(caps.modes)) {
            const auto u = static_cast<std::uint32_t>(v);
            const std::uint32_t dwPalette = Bits(v, KEL_MODE_PALETTE_SHIFT);
            bool bKeep;
            if (u < 0x300)
                bKeep = bit(u - 1);
            else if (((u >> 8) & 0xFFFF) == 3)
                bKeep = bit(u + 15);
            else if (v == KEL_MODE_OPTIMIZED_PALETTE)
                bKeep = bit(31);
            // Palettes of kind 3 follow the colour depths they are made from: 8-bit ones bit 30, 4-bit
            // bit 29.
            else if (dwPalette >= 3)
                bKeep = bit(Bits(v, 0) == 4 ? 29 : 30);
            else
                bKeep = false;
            if (bKeep) modes.push_back(v);
        }
        // A limit that removes every mode still leaves one, so the list is never empty on this
        // path.
        if (modes.empty()) modes = {KEL_MODE_BLACK_AND_WHITE};
    } else {
        modes = ValuesOf(caps.modes);
        // Cuts the palettes off the end, which relies on the capability list keeping them last: 10
        // modes with 3 palettes keep the first 7. The max stops a negative difference from turning
        // into a huge size.
        modes.resize(static_cast<std::size_t>(std::max(0, caps.modes.iCount - caps.iPaletteCount)));
    }
    return RestrictByComponents(LongList(std::move(modes), GetChoiceManager()));
}

ChoicePtr SDKTagModeC::RestrictByComponents(ChoicePtr pList) {
    struct Component {
        SDKTagBaseC* pTag;
        int iShift;
        std::uint32_t dwMask;
    };
    // Where each component sits in the mode number. Photometric is tested against the palette kind
    // in the bits from 16 up, so a plain gray or colour mode hands its manager a 0.
    const Component components[] = {{Tag(m_pDriver, KEL_SS_SAMPLES_PER_PIXEL), 8, 0x0F},
                                    {Tag(m_pDriver, KEL_SS_BITS_PER_SAMPLE), 0, 0x0F},
                                    {Tag(m_pDriver, KEL_SS_PHOTOMETRIC), 16, 0x0F},
                                    {Tag(m_pDriver, KEL_SS_SCAN_BITS_PER_PIXEL), 24, 0xFF}};
    bool bAnyManager = false;
    for (const Component& c : components)
        bAnyManager = bAnyManager || ManagerOf(c.pTag);
    // With no manager on any component there is nothing to test, and the list goes back unchanged.
    if (!bAnyManager || !pList || pList->GetCount() == 0) return pList;
    // Each component stays when its setting's restriction lists would keep it.
    int iKept = 0;
    const int n = pList->GetCount();
    for (int i = 0; i < n; ++i) {
        const std::int32_t v = pList->GetLong(i);
        bool bKeep = true;
        for (const Component& c : components) {
            const SDKRatChoiceManager* pManager = ManagerOf(c.pTag);
            const auto lPart =
                static_cast<std::int32_t>((static_cast<std::uint32_t>(v) >> c.iShift) & c.dwMask);
            // A component without a manager cannot reject a mode; one rejection by any of the
            // others is enough to drop it.
            if (pManager && !pManager->Keeps(SDKRatC(lPart, 1))) bKeep = false;
        }
        // m_alKept has room for KEL_MODE_MAX_VALUES modes; further ones are dropped rather than
        // written past its end.
        if (bKeep && iKept < KEL_MODE_MAX_VALUES) m_alKept[iKept++] = v;
    }
    // When the components reject everything, the first mode stays. No manager is passed here or
    // below, because Mode's own was already given to the list that came in.
    if (iKept == 0) return LongList({pList->GetLong(0)}, nullptr);
    return LongList(std::vector<std::int32_t>(m_alKept, m_alKept + iKept), nullptr);
}

const char* SDKTagModeC::GetChoiceTextOf(SDKChoiceBaseC& c, int iPosition, std::uint32_t) {
    const std::int32_t v = c.GetLong(iPosition);
    const std::uint32_t dwBits = Bits(v, 0);
    const std::uint32_t dwPalette = Bits(v, KEL_MODE_PALETTE_SHIFT);
    // The palette tests must come before the v >= 0x300 test, which palette numbers would pass
    // too. 0x0C030108 reads "12-Bit Color -> 8-Bit Palette", 0x308 "24-bit Color" and 0x108
    // "256-level Gray".
    if (dwPalette == 2)
        return Scratch(FormatLocalised(m_pDriver, "%d-Color Optimized Palette", PowerOfTwo(dwBits)));
    if (dwPalette >= 3)
        return Scratch(FormatLocalised(m_pDriver, "%d-Bit Color -> %d-Bit Palette",
                                       static_cast<int>(Bits(v, KEL_MODE_SCANNED_SHIFT)),
                                       static_cast<int>(dwBits)));
    if (v == KEL_MODE_BLACK_AND_WHITE) return Scratch(Translated(m_pDriver, "Black and White"));
    if (v >= 0x300) return Scratch(FormatLocalised(m_pDriver, "%d-bit Color", static_cast<int>(3 * dwBits)));
    return Scratch(FormatLocalised(m_pDriver, "%d-level Gray", PowerOfTwo(dwBits)));
}

// ---- SamplesPerPixel and BitsPerSample ----

ChoicePtr SDKTagSamplesPerPixelC::GetChoice() {
    const SDKCapabilityDataC& caps = Caps(m_pDriver);
    if (caps.colorDepths.iCount == 0 && m_pDriver->TestOptionFlag10()) return One(1);
    if (m_pDriver->TestOptionFlag01()) return One(1);
    if (const SDKModeLimitC limit = ModeLimitOf(m_pDriver); limit.bRestricts) {
        std::vector<std::int32_t> v;
        // Palette images have one sample per pixel, so a palette bit allows 1 just as a gray bit
        // does. A limit that leaves 0x00800000 offers 3 alone.
        if (limit.dwLimited & (kGrayMaskBits | kPaletteMaskBits)) v.push_back(1);
        if (limit.dwLimited & kColorMaskBits) v.push_back(3);
        if (v.empty()) return One(1);
        return LongList(std::move(v), GetChoiceManager());
    }
    return LongList(ValuesOf(caps.samples), GetChoiceManager());
}

std::int32_t SDKTagSamplesPerPixelC::DriverGetLong(int iElement) {
    return AtFrontWindow(this, Tag(m_pDriver, KEL_SS_WINDOW), [&] {
        // Must be read before the Stored calls: they may set the window back to 0 when they
        // return, and a plain read after them would no longer be at the front.
        const std::int32_t v = GetLongCheck(iElement, 1);
        const std::int32_t b = Stored(m_pDriver, KEL_SS_BITS_PER_SAMPLE, 1);
        // A palette image is scanned in colour.
        if (Stored(m_pDriver, KEL_SS_PHOTOMETRIC, 0) == KEL_PHOTOMETRIC_PALETTE && v == 1 &&
            (b == 4 || b == 8))
            return 3;
        return v;
    });
}

ChoicePtr SDKTagBitsPerSampleC::GetChoice() {
    const SDKCapabilityDataC& caps = Caps(m_pDriver);
    const bool bColor = Value(m_pDriver, KEL_SS_SAMPLES_PER_PIXEL, 1) != 1;
    if (m_pDriver->TestOptionFlag01()) return One(1);
    if (m_pDriver->TestOptionFlag10())
        return LongList(bColor ? ValuesOf(caps.stdColorDepths) : ValuesOf(caps.stdGrayDepths),
                        GetChoiceManager());
    if (const SDKModeLimitC limit = ModeLimitOf(m_pDriver); limit.bRestricts) {
        std::uint32_t dwDepths;
        if (bColor) {
            // Moves the colour depths down to where the gray ones sit, so the loop below serves
            // both: 0x00800000 becomes 0x80, which is depth 8.
            dwDepths = (limit.dwLimited & kColorMaskBits) >> 16;
        } else {
            dwDepths = limit.dwLimited & kGrayMaskBits;
            // The palette modes are 8- and 4-bit single-sample images.
            if (limit.dwLimited & kPalette8Bits) dwDepths |= 1u << 7;
            if (limit.dwLimited & kPalette4Bit) dwDepths |= 1u << 3;
        }
        std::vector<std::int32_t> v;
        // Bit d-1 stands for depth d, so 0x81 offers 1 and 8.
        for (int d = 1; d <= 16; ++d)
            if (dwDepths & (1u << (d - 1))) v.push_back(d);
        if (v.empty()) return One(1);
        return LongList(std::move(v), GetChoiceManager());
    }
    return LongList(bColor ? ValuesOf(caps.colorDepths) : ValuesOf(caps.grayDepths), GetChoiceManager());
}

std::int32_t SDKTagBitsPerSampleC::DriverGetLong(int iElement) {
    return AtFrontWindow(this, Tag(m_pDriver, KEL_SS_WINDOW), [&] {
        // Read before the Stored calls for the same reason as in SDKTagSamplesPerPixelC: they may
        // move the window back to 0.
        const std::int32_t v = GetLongCheck(iElement, 1);
        const std::int32_t p = Stored(m_pDriver, KEL_SS_PHOTOMETRIC, 0);
        const std::int32_t s = Stored(m_pDriver, KEL_SS_SAMPLES_PER_PIXEL, 1);
        if (p == KEL_PHOTOMETRIC_PALETTE && s == 1) {
            SDKTagBaseC* pScanned = Tag(m_pDriver, KEL_SS_SCAN_BITS_PER_PIXEL);
            // The scanned depth counts all three colour samples, so 12 bits per pixel are 4 per
            // sample, 6 are 2 and 3 are 1.
            if (pScanned) return pScanned->GetLong(0) / 3;
            // Without that setting a 4-bit palette is taken as scanned with 1 bit per sample,
            // which matches the 3 bits per pixel SDKTagScanBitsPerPixelC gives for it.
            return v == 4 ? 1 : v;
        }
        // 16-level gray is made from 8-bit scans.
        if (s == 1 && v == 4 && Caps(m_pDriver).bGray16) return 8;
        return v;
    });
}

// ---- PhotoMetric and ScanBitsPerPixel ----

ChoicePtr SDKTagPhotoMetricC::GetChoice() {
    const SDKCapabilityDataC& caps = Caps(m_pDriver);
    const std::int32_t s = Value(m_pDriver, KEL_SS_SAMPLES_PER_PIXEL, 1);
    const std::int32_t b = Value(m_pDriver, KEL_SS_BITS_PER_SAMPLE, 1);
    const std::int32_t c = Value(m_pDriver, KEL_SS_COMPRESSION, KEL_COMPRESSION_NONE);
    // The first match wins, so the order of these tests matters: samples and depth come before
    // compression, and compression before palettes and the mode limit.
    if (s == 3) return One(KEL_PHOTOMETRIC_RGB);
    if (b == 1) return One(caps.bJbigBW && c == KEL_COMPRESSION_JBIG ? 1 : 0);
    if (s == 1 && caps.bJpegGray && c == KEL_COMPRESSION_JPEG) return One(1);
    if (c == KEL_COMPRESSION_JBIG) return One(1);
    // A palette is offered beside 0 when bit 0 of the palette options is set, the option mask test
    // holds and the scanner has the colour depths for it: bColor1 for 4-bit images, bColor2or4 for
    // 8-bit ones. 0 stays the default.
    if ((caps.lPaletteOptions & 1) && m_pDriver->TestOptionMask() &&
        ((caps.bColor1 && b == 4) || (caps.bColor2or4 && b == 8)))
        return LongList({0, KEL_PHOTOMETRIC_PALETTE}, 0, GetChoiceManager());
    if (s == 1 && b == 4 && caps.bJbigGray) return One(0);
    if (const SDKModeLimitC limit = ModeLimitOf(m_pDriver); limit.bRestricts) {
        std::vector<std::int32_t> v;
        // Gray bits allow 0, and 1 as well for 8-bit images on a scanner with JPEG gray; palette
        // bits add the palette value. If neither group is left, 0 remains.
        if (limit.dwLimited & kGrayMaskBits) {
            v.push_back(0);
            if (b == 8 && caps.bJpegGray) v.push_back(1);
        }
        if (limit.dwLimited & kPaletteMaskBits) v.push_back(KEL_PHOTOMETRIC_PALETTE);
        if (v.empty()) return One(0);
        return LongList(std::move(v), GetChoiceManager());
    }
    return One(0);
}

std::int32_t SDKTagPhotoMetricC::DriverGetLong(int) {
    const SDKCapabilityDataC& caps = Caps(m_pDriver);
    const std::int32_t s = Stored(m_pDriver, KEL_SS_SAMPLES_PER_PIXEL, 1);
    const std::int32_t b = Stored(m_pDriver, KEL_SS_BITS_PER_SAMPLE, 1);
    const std::int32_t p = Stored(m_pDriver, KEL_SS_PHOTOMETRIC, 0);
    // The number comes from the capabilities, not from this setting's own value. A palette image
    // counts as colour here because it is scanned in colour, provided the scanner has the low
    // colour depths.
    if (s == 3 || (b > 1 && (caps.bColor1 || caps.bColor2or4) && p == KEL_PHOTOMETRIC_PALETTE))
        return caps.lPhotometricColor;
    if (b > 1) return caps.lPhotometricGray;
    return caps.lPhotometricBW;
}

ChoicePtr SDKTagScanBitsPerPixelC::GetChoice() {
    const SDKCapabilityDataC& caps = Caps(m_pDriver);
    const std::int32_t s = Stored(m_pDriver, KEL_SS_SAMPLES_PER_PIXEL, 1);
    const std::int32_t b = Stored(m_pDriver, KEL_SS_BITS_PER_SAMPLE, 1);
    const std::int32_t p = Stored(m_pDriver, KEL_SS_PHOTOMETRIC, 0);
    if (s == 1 && b == 8 && p == KEL_PHOTOMETRIC_PALETTE) {
        std::vector<std::int32_t> v;
        if (caps.bColor2) v.push_back(6);
        // 4 bits per colour sample make 12 bits per pixel. A scanner with bColor2 and a colour
        // depth of 4 therefore offers 6 and 12.
        for (int i = 0; i < caps.colorDepths.iCount; ++i)
            if (caps.colorDepths.alValues[i] == 4) v.push_back(12);
        // A scanner without the palette depths scans what it delivers.
        if (!v.empty()) {
            // Taken before the call, since the same call moves v away. The last entry is the
            // deepest, so 12 is the default where both exist.
            const std::int32_t lLast = v.back();
            return LongList(std::move(v), lLast, GetChoiceManager());
        }
    } else if (s == 1 && b == 4 && p == KEL_PHOTOMETRIC_PALETTE) {
        return One(3);
    }
    // Scanned as delivered: 3 samples of 8 bits make 24, and an 8-bit palette for which no palette
    // depth was found makes 8.
    return One(b * s);
}

// The value is a set of bits in any combination, so the choice is left open instead of listing
// numbers.
ChoicePtr SDKTagModeLimitC::GetChoice() { return std::make_unique<SDKChoiceAnyLongC>(this, 0, 1); }

// ---- Compression ----

ChoicePtr SDKTagCompressionC::GetChoice() {
    const SDKCapabilityDataC& caps = Caps(m_pDriver);
    const auto* pManager = GetChoiceManager();
    // Any one of the three being on leaves no compression as the single choice, ahead of every
    // other test. A missing setting counts as off.
    for (const char* pszName : {"FilterEnabled", "PatchcodeEnabled", "BarcodeEnabled"})
        if (LongOf(m_pDriver, pszName, 0) != 0) return One(KEL_COMPRESSION_NONE);
    const std::int32_t s = Value(m_pDriver, KEL_SS_SAMPLES_PER_PIXEL, 1);
    const std::int32_t b = Value(m_pDriver, KEL_SS_BITS_PER_SAMPLE, 1);
    const auto& bw = caps.compression[0];
    const auto& gray = caps.compression[1];
    const auto& color = caps.compression[2];
    // Software rotation overrides the scanner's own lists: no compression is the default, with
    // Group 4 beside it if the capability and image kind 0 allow it.
    if (m_pDriver->GetRotationSteps() != 1 && caps.lSoftwareRotation == 1) {
        if (caps.bGroup4 && m_pDriver->SupportsImageKind(0))
            return LongList({KEL_COMPRESSION_NONE, KEL_COMPRESSION_GROUP4}, KEL_COMPRESSION_NONE, pManager);
        return LongList({KEL_COMPRESSION_NONE}, pManager);
    }
    if (s == 1 && b == 8) return LongList(ListWithout(gray, KEL_COMPRESSION_JBIG), pManager);
    // 8-bit gray has already returned, so JPEG is taken out for single-sample images of any other
    // depth and stays available to 8-bit gray.
    if (caps.bJpeg && s == 1)
        return LongList(ListWithout(b == 1 ? bw : gray, KEL_COMPRESSION_JPEG), pManager);
    // Reached when the scanner has no bJpeg. Depths above 4 lose JBIG and depths 2 and 3 get
    // nothing else; 1 and 4 fall through to their full list.
    if (caps.bJbigGray && s == 1) {
        if (b > 4) return LongList(ListWithout(gray, KEL_COMPRESSION_JBIG), pManager);
        if (b == 2 || b == 3) return One(KEL_COMPRESSION_JBIG);
    }
    // In colour too, JPEG is kept for 8-bit samples and removed for other depths.
    if (caps.bJpeg && s == 3 && b != 8) return LongList(ListWithout(color, KEL_COMPRESSION_JPEG), pManager);
    return LongList(ValuesOf(s == 3 ? color : (b == 1 ? bw : gray)), pManager);
}

std::int32_t SDKTagCompressionC::DriverGetLong(int iElement) {
    const SDKCapabilityDataC& caps = Caps(m_pDriver);
    if (m_pDriver->AnyImageProcessingEnabled() ||
        (m_pDriver->GetRotationSteps() != 1 && caps.lSoftwareRotation != 0)) {
        // With image processing or software rotation the stored compression is not used. The
        // current choices are searched for Group 4, so when GetChoice offers no compression alone,
        // as with a filter on, the answer is no compression.
        SharedChoicePtr c = RequireChoice(this);
        bool bGroup4 = false;
        for (int i = 0; i < c->GetCount(); ++i)
            bGroup4 = bGroup4 || c->GetLong(i) == KEL_COMPRESSION_GROUP4;
        return bGroup4 && m_pDriver->SupportsImageKind(0) ? KEL_COMPRESSION_GROUP4 : KEL_COMPRESSION_NONE;
    }
    return GetLongCheck(iElement, 1);
}

// ---- PlanarConfiguration, FillOrder and Dither ----

bool SDKTagPlanarConfigurationC::IsEnabled() { return Value(m_pDriver, KEL_SS_SAMPLES_PER_PIXEL, 1) == 3; }
ChoicePtr SDKTagPlanarConfigurationC::GetChoice() {
    return LongList(ValuesOf(Caps(m_pDriver).planar), GetChoiceManager());
}
std::int32_t SDKTagPlanarConfigurationC::DriverGetLong(int iElement) {
    const std::int32_t v = GetLongCheck(iElement, 1);
    // Value 1 is passed on as it is if the scanner delivers chunky data natively; otherwise a
    // separate number tells the driver that it does not. Other values go through unchanged.
    return v == 1 && !Caps(m_pDriver).bChunkyNative ? KEL_PLANAR_CHUNKY_NOT_NATIVE : v;
}

ChoicePtr SDKTagFillOrderC::GetChoice() { return One(1); }
// The driver side gets the order the scanned bits arrive in, which need not be the 1 that
// GetChoice offers.
std::int32_t SDKTagFillOrderC::DriverGetLong(int) { return Caps(m_pDriver).lScannedFillOrder; }

bool SDKTagDitherC::IsEnabled() {
    // Worked out from the image kind's settings, each a checked read of its own.
    return m_KeptEnabled.Get(*this, [this] { return m_pDriver->SupportsImageKind(0); });
}

const char* SDKTagDitherC::GetDisabledValue() {
    // Static, so the returned pointer stays valid after the call; the text is translated once, on
    // the first call.
    static const std::string s_None = Translated(m_pDriver, "None");
    return s_None.c_str();
}

ChoicePtr SDKTagDitherC::GetChoice() {
    const auto& dithers = Caps(m_pDriver).dithers;
    // front() on an empty list is undefined, so a "None" item takes its place for a scanner
    // without dithers.
    const SDKAsciiChoiceItemC first = dithers.empty() ? SDKAsciiChoiceItemC("None", 1, 0) : dithers.front();
    return std::make_unique<OwnedTextListC>(dithers, first, GetChoiceManager());
}
