/*
 * Builds the model's capability table as key and value pairs, and turns a table of that form into
 * the capability data. The refresh reads through an SDKAttrListC and passes a fallback with each
 * key, so a sparse table still gives usable data. RefreshImageCapabilities must run before
 * RefreshDeviceCapabilities on the same data: the first rebuilds the mode list and the colour
 * flags, the second reads them and appends palette modes. FeederWordOf and ScanTypesOf depend on
 * the device flags alone, which the device half adjusts before it calls them.
 */
#include "core/captable.h"

#include <climits>

#include "core/sdkdrvbase.h"

namespace {

// Device matching: 36 inquiry bytes, every pattern byte a blank and every mask byte 0 (match anything).
constexpr char kMatchPattern[] = "202020202020202020202020202020202020202020202020202020202020202020202020";
constexpr char kMatchMask[] = "000000000000000000000000000000000000";
// The table gives the count 36 under 12000, so a change of length has to touch that pair, both
// strings and this check; the + 1 is the terminating null.
static_assert(sizeof kMatchPattern == 72 + 1 && sizeof kMatchMask == 36 + 1);

// Only the address goes into the pair, so the text must outlive the table; literals and static
// arrays do, a temporary string's c_str() would not.
std::intptr_t Text(const char* psz) { return reinterpret_cast<std::intptr_t>(psz); }
SDKAttrPairC T(std::int32_t lKey, const char* psz) { return {KelAttrTextKey(lKey), Text(psz)}; }

} // namespace

// The loops give 60 pairs and the last block 84, which makes KEL_MODEL_CAP_PAIRS; a pair added or
// removed changes that count.
std::vector<SDKAttrPairC> MakeModelCapabilityTable() {
    std::vector<SDKAttrPairC> t = {{KEL_ATTR_GROUP, KEL_MODEL_CAP_GROUP}};
    // Resolution sets: three lists of nine values, three ranges.
    for (std::int32_t b : {5000, 6000, 7000}) {
        // Block 5000 puts its kind at 5000, its default 300 at 5004 and its values at 5010 to
        // 5018. The refresh stops at the first key without a value, here 5019, so the values must
        // stay consecutive.
        t.push_back({b, KEL_RES_LIST});
        std::int32_t k = b + 10;
        for (std::int32_t v : {75, 100, 150, 200, 240, 300, 400, 600, 1200}) t.push_back({k++, v});
        t.insert(t.end(), {{b + 1, 75}, {b + 2, 1200}, {b + 3, 100}, {b + 4, 300}});
    }
    for (std::int32_t b : {8000, 9000, 10000})
        t.insert(t.end(), {{b, 2}, {b + 1, 75}, {b + 2, 1200}, {b + 3, 100}, {b + 4, 300}, {b + 10, 200}});
    // A page-size name must hold no comma, because the driver splits the text at its first two.
    // The keys from 3001 on must have no gap, since the first missing one ends the list.
    t.insert(t.end(), {
        // Page sizes: the default entry, then the list.
        T(3000, "Letter - 8.5 x 11 in,8.5in, 11in"),
        T(3001, "A4 - 210 x 297 mm,21.0cm,29.7cm"),
        T(3002, "A5 - 148 x 210 mm,14.8cm,21.0cm"),
        T(3003, "A6 - 105 x 148 mm,10.5cm,14.8cm"),
        T(3004, "A8 - 2 x 2.9 in,2in,2.9in"),
        T(3005, "B4 (JIS) - 257 x 364 mm,25.7cm,36.4cm"),
        T(3006, "B5 (JIS) - 182 x 257 mm,18.2cm,25.7cm"),
        T(3007, "Custom,11.7,100"),
        T(3008, "Letter - 8.5 x 11 in,8.5in, 11in"),
        T(3009, "Legal - 8.5 x 14 in,8.5in, 14in"),
        // Area bounds; 3106 is replaced from the engine at every start.
        T(3100, "1"), {3101, 0}, T(3102, "8.5"), {3103, 0}, T(3104, "1"), {3105, 0}, T(3106, "240"), {3107, 0},
        {3200, 1}, {3201, 8}, {3202, 1}, {3203, 1},
        {3300, 1}, {3301, 1}, {3302, 0}, {3303, 0},
        // Image kinds: black and white, gray, colour.
        {1000, 1}, {1001, 1}, {1002, 0}, {1003, 1}, {1004, 1}, {1007, 0}, {1008, 0},
        {1100, 1}, {1101, 1}, {1102, 1}, {1103, 1}, {1104, 65}, {1105, 128}, {1107, 0}, {1108, 0},
        {1200, 1}, {1201, 1}, {1202, 1}, {1203, 2}, {1204, 65}, {1205, 128}, {1206, 1}, {1207, 0}, {1208, 0},
        // Brightness and contrast.
        {4000, 201}, {4001, 64}, {4002, 101}, {4003, 150}, {4005, 1}, {4100, 201}, {4101, 0},
        // Scan pipeline and device.
        {11000, 3}, {11001, 4096}, {11002, 0},
        {11100, 1972}, {11101, 75}, {11102, 1}, {11103, 30}, {11104, 10},
        // Device matching and time-outs.
        {12000, 36}, T(12001, kMatchPattern), T(12002, kMatchMask), {12003, 1000}, {12004, 25000}, {12060, 1},
        // Options.
        {13000, 0}, {13001, 0}, {13002, 0}, {13100, 0}, {13150, 0}, {13200, 0}, {13300, 0}, {13500, 0},
        {14000, 0}, T(14001, "HN-Z700"), {14010, 1}, T(15000, "0"), {999, 65535},
        {KEL_ATTR_END, 0},
    });
    return t;
}

// Example: the table's flags 1972 (0x7B4) give 1 | 0x10000 | 0x80000 | 0x8000000 = 0x8090001.
std::uint32_t FeederWordOf(std::uint32_t f) {
    std::uint32_t w = 0;
    if (f & 0x4) w |= 1;
    if (f & 0x1) w |= 2;
    if (f & 0x60) w |= 0x10000;
    if (f & 0x40) w |= 0x40000;
    if (f & 0x10) w |= 0x80000;
    if (f & 0x1000) w |= 4;
    if (f & 0x400) w |= 0x8000000;
    // Flag 0x400 without 0x800 holds this bit back even when 0x4 is set; that is the case for
    // 1972, while flags of 4 alone set it.
    if ((f & 0x4) && !((f & 0x400) && !(f & 0x800))) w |= 0x200000;
    return w;
}

void ScanTypesOf(std::uint32_t f, SDKCapListC<7>& list) {
    list.Clear();
    list.Add(0);
    if (f & 0x2) list.Add(1);
    // Sources 2 and 3 are offered when a flag is missing: 2 without 0x4, 3 without 0x1, and 0x8
    // brings both back. Flags 1972 give 0, 3, 4, 5, 6.
    if (!(f & 0x4) || (f & 0x8)) list.Add(2);
    if (!(f & 0x1) || (f & 0x8)) list.Add(3);
    if (f & 0x80) list.Add(4);
    if (f & 0x100) list.Add(5);
    if (f & 0x200) list.Add(6);
}

void RefreshImageCapabilities(SDKCapabilityDataC& c, const SDKAttrListC& a) {
    // Add neither replaces nor checks for duplicates, so without this clearing a second refresh
    // would append to the first one's lists.
    c.samples.Clear();
    c.grayDepths.Clear();
    c.colorDepths.Clear();
    c.stdGrayDepths.Clear();
    c.stdColorDepths.Clear();
    c.modes.Clear();
    c.stdModes.Clear();
    for (auto& list : c.compression) list.Clear();
    c.dwModeMask = 0;
    c.bColor1 = c.bColor2or4 = c.bColor2 = false;

    const bool bBW = a.GetLong(1000, 0) != 0;
    const bool bGray = a.GetLong(1100, 0) != 0;
    const bool bColor = a.GetLong(1200, 0) != 0;
    // Gray alone also brings the 1-bit mode. A mode is the sample count times 0x100 plus the
    // depth, here 0x101.
    if (bBW || bGray) {
        c.samples.Add(1);
        c.modes.Add(0x101);
        c.grayDepths.Add(1);
        c.stdGrayDepths.Add(1);
        c.lPhotometricBW = a.GetLong(1003, 0);
        c.dwModeMask |= 1;
    }
    c.bGray16 = a.GetLong(KEL_CAP_GRAY16, 0) != 0;
    if (bGray) {
        const auto dwDepths = static_cast<std::uint32_t>(a.GetLong(1105, 0));
        // Bit d - 1 of the key stands for depth d: 128 is bit 7, so depth 8, mode 0x108 and mask
        // bit 7. Depth 4 also comes in through bGray16, which therefore has to be read first.
        for (int d = 1; d <= 32; ++d) {
            if (!((dwDepths >> (d - 1)) & 1) && !(d == 4 && c.bGray16)) continue;
            c.grayDepths.Add(d);
            if (IsNativeImageMode(0x100u | d)) c.stdGrayDepths.Add(d);
            c.modes.Add(0x100 | d);
            c.dwModeMask |= 1u << (d - 1);
        }
        c.lPhotometricGray = a.GetLong(1103, 1);
    }
    if (bColor) {
        c.samples.Add(3);
        const auto dwDepths = static_cast<std::uint32_t>(a.GetLong(1205, 0));
        for (int d = 1; d <= 31; ++d) {
            if (!((dwDepths >> (d - 1)) & 1)) continue;
            if (IsNativeImageMode(0x300u | d)) c.stdColorDepths.Add(d);
            // Colour depth 2 never becomes a plain mode; it sets the flags below, reaches the mask
            // through bColor2or4, and can add a palette mode in the device half. Depth 8 gives
            // mode 0x308 and mask bit 23.
            if (d != 2) {
                c.colorDepths.Add(d);
                c.modes.Add(0x300 | d);
                // Depths above 16 have no bit of their own in the 32-bit mask.
                if (15 + d < 32) c.dwModeMask |= 1u << (15 + d);
            }
            if (d == 1) c.bColor1 = true;
            if (d == 2 || d == 4) c.bColor2or4 = true;
            if (d == 2) c.bColor2 = true;
        }
        if (c.bColor2or4) c.dwModeMask |= 0xC0000000u;
        if (c.bColor1) c.dwModeMask |= 0x20000000u;
    }
    c.lPhotometricColor = a.GetLong(1203, 1);

    const auto dwPlanar = static_cast<std::uint32_t>(a.GetLong(1206, 1));
    c.planar.Clear();
    if (dwPlanar & 0x3) c.planar.Add(1);
    if (dwPlanar & 0x4) c.planar.Add(2);
    // Only bit 0 counts here: a value of 2 puts 1 in the planar list but leaves this false.
    c.bChunkyNative = (dwPlanar & 1) != 0;

    c.bGroup4 = c.bJbigBW = c.bJbigGray = c.bJpeg = c.bJpegGray = false;
    for (int k = 0; k < KEL_COMPRESSION_KINDS; ++k) {
        // Keys 1004, 1104 and 1204 hold bit sets, and the list takes TIFF compression codes: 65 is
        // 0x40 | 0x01 and gives 1 (none) and 6 (JPEG). bGroup4 and bJpeg are set by any of the
        // three kinds, the others by one kind only.
        const auto v = static_cast<std::uint32_t>(a.GetLong(1004 + 100 * k, 1));
        auto& list = c.compression[k];
        if (v & 0x01) list.Add(1);
        if (v & 0x06) list.Add(3);
        if (v & 0x08) list.Add(4);
        if (v & 0x10) list.Add(5);
        if (v & 0x20) list.Add(34661);
        if (v & 0x40) list.Add(6);
        if (v & 0x08) c.bGroup4 = true;
        if (v & 0x40) c.bJpeg = true;
        if (k == 0 && (v & 0x20)) c.bJbigBW = true;
        if (k == 1 && (v & 0x20)) c.bJbigGray = true;
        if (k == 1 && (v & 0x40)) c.bJpegGray = true;
    }
    c.lScannedFillOrder = a.GetLong(3301, 1);
    c.dithers.clear();
    // A table without the first key still offers "None".
    for (std::int32_t i = 0;; ++i) {
        // The first empty name ends the list, so a gap in the keys hides the names after it. A
        // name's value is its position plus 1.
        const char* pszName = a.GetString(KEL_CAP_DITHER_FIRST + i, i == 0 ? "None" : "");
        if (!pszName[0]) break;
        c.dithers.emplace_back(pszName, i + 1, 0);
    }

    // The palette modes are appended later, by RefreshDeviceCapabilities, and so never pass
    // through this filter.
    for (int i = 0; i < c.modes.iCount; ++i)
        if (IsNativeImageMode(static_cast<std::uint32_t>(c.modes.alValues[i]))) c.stdModes.Add(c.modes.alValues[i]);
}

// Appends to the mode list without clearing it, so each call needs a RefreshImageCapabilities
// before it; otherwise the palette modes would pile up.
void RefreshDeviceCapabilities(SDKCapabilityDataC& c, const SDKAttrListC& a) {
    // The keys alternate between position and size: 3200 and 3202 are position steps, 3201 and
    // 3203 size steps.
    c.alPositionStep[0] = a.GetLong(3200, 1);
    c.alPositionStep[1] = a.GetLong(3202, 1);
    c.alSizeStep[0] = a.GetLong(3201, 1);
    c.alSizeStep[1] = a.GetLong(3203, 1);
    c.lTag41055 = a.GetLong(3300, 1);
    c.abBrightness[0] = a.GetLong(1001, 1) != 0;
    c.abBrightness[1] = a.GetLong(1101, 1) != 0;
    c.abBrightness[2] = a.GetLong(1201, 1) != 0;
    c.abContrast[0] = a.GetLong(1002, 0) != 0;
    c.abContrast[1] = a.GetLong(1102, 1) != 0;
    c.abContrast[2] = a.GetLong(1202, 1) != 0;
    const std::int32_t alLevelDefaults[4] = {255, 150, 128, 115};
    for (int i = 0; i < 4; ++i) c.alBrightnessLevels[i] = a.GetLong(4000 + i, alLevelDefaults[i]);
    c.lAutoBrightnessCount = a.GetLong(4005, 0);
    c.lContrastLevels = a.GetLong(4100, 255);
    c.lAutoContrastCount = a.GetLong(4101, 0);

    for (int s = 0; s < KEL_RESOLUTION_SETS; ++s) {
        const std::int32_t b = KEL_CAP_RESOLUTION_FIRST + 1000 * s;
        SDKResolutionSetC& set = c.resolution[s];
        set.values.Clear();
        // A kind that is neither list nor range is kept, with no values.
        set.lKind = a.GetLong(b, KEL_RES_RANGE);
        if (set.lKind == KEL_RES_LIST) {
            // The default stands first and is repeated where the list itself has it: block 5000
            // gives 300, 75, 100 and so on, ten entries. The capacity of 64 leaves room for 63
            // values after it.
            set.values.Add(a.GetLong(b + 4, 200));
            for (std::int32_t k = b + 10; a.GetLong(k, 0) != 0; ++k)
                if (!set.values.Add(a.GetLong(k, 0))) break;
        } else if (set.lKind == KEL_RES_RANGE) {
            set.values.Add(a.GetLong(b + 4, 200));
            set.values.Add(a.GetLong(b + 1, 100));
            set.values.Add(a.GetLong(b + 2, 1200));
            set.values.Add(a.GetLong(b + 3, 100));
        }
    }

    c.lPagesAhead = a.GetLong(11000, 5);
    // The key counts units of 1024 bytes, multiplied in 64 bits so that a large value cannot
    // overflow: 4096 gives 4194304. Zero, a negative value or a product above INT_MAX becomes
    // INT_MAX.
    const std::int64_t llBudget = static_cast<std::int64_t>(a.GetLong(11001, 2048)) * 1024;
    c.lByteBudget = (llBudget <= 0 || llBudget > INT_MAX) ? INT_MAX : static_cast<std::int32_t>(llBudget);
    std::uint32_t f = static_cast<std::uint32_t>(a.GetLong(KEL_CAP_DEVICE_FLAGS, 37));
    // Flag 0x4 with neither 0x1 nor 0x20 gains 0x60, so 4 becomes 0x64, while 1972 has 0x20 and
    // stays. This comes before the three uses below so that they agree.
    if ((f & 0x25) == 4) f |= 0x60;
    c.dwDeviceFlags = f;
    c.dwFeederWord = FeederWordOf(f);
    ScanTypesOf(f, c.scanTypes);
    c.lPageCountLimit = a.GetLong(11101, 500);
    c.bAreaFlag11105 = a.GetLong(11105, 0) == 1;

    c.bRotation = a.GetLong(13000, 1) != 0;
    c.lSoftwareRotation = a.GetLong(13001, 1);
    // With a software rotation of 1, also the fallback for a missing 13001, the step is 0 and
    // 13002 is not read.
    c.lRotationStep = c.lSoftwareRotation == 1 ? 0 : a.GetLong(13002, 1);
    c.lIPFilterFlags = a.GetLong(KEL_CAP_IP_FILTERS, 0);
    c.lRecognition = a.GetLong(KEL_CAP_RECOGNITION, 0);
    c.lBarcodeLimit = a.GetLong(KEL_CAP_BARCODE_LIMIT, 1);
    c.lModeValue = a.GetLong(KEL_CAP_MODE_VALUE, 1);
    c.bOptionFlag = (c.lRecognition & 2) != 0;
    c.bThresholder = a.GetLong(KEL_CAP_THRESHOLDER, 0) != 0;
    c.lPaletteOptions = a.GetLong(KEL_CAP_PALETTE, 0);
    c.bTag30787 = a.GetLong(15001, 0) == 1;

    c.iPaletteCount = 0;
    if (c.lPaletteOptions & 1) {
        auto append = [&](std::int32_t lMode) {
            // Counts only what the list accepted, so the palette modes are exactly the last
            // iPaletteCount entries of modes.
            if (c.modes.Add(lMode)) ++c.iPaletteCount;
        };
        if (c.bColor1) append(0x03030104);
        if (c.bColor2or4) {
            if (c.bColor2) append(0x06030108);
            // The count is taken before the loop because append lengthens the list being scanned.
            const int iModes = c.modes.iCount;
            for (int i = 0; i < iModes; ++i)
                if (c.modes.alValues[i] == 0x304) append(0x0C030108);
            if (c.lPaletteOptions & 2) append(0x20108);
        }
    }
}
