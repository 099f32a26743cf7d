// Our badge: a gold medallion with a check mark and a ribbon; a gleam and a star go round it, a quarter
// turn each frame. Drawn once by the compiler into the module's data.
#include "ui/badge/frames.h"

#include <windows.h>

#include <array>

namespace {

static_assert(sizeof(BITMAPINFOHEADER) == KEL_BADGE_HEADER_BYTES);
static_assert(KEL_BADGE_STRIDE * KEL_BADGE_HEIGHT == KEL_BADGE_PIXEL_BYTES);
static_assert(KEL_BADGE_STRIDE % 4 == 0 && KEL_BADGE_STRIDE >= KEL_BADGE_WIDTH);

using Frame = std::array<std::uint8_t, KEL_BADGE_FRAME_BYTES>;

// Palette indices of the picture.
enum : std::uint8_t {
    kBack = 0,
    kGoldFirst = 16, // 32 shades, bright to dark
    kRing = 60,
    kNotch = 61,
    kCheck = 80,
    kCheckEdge = 81,
    kRibbon = 90,
    kRibbonEdge = 91,
    kGleam = 100,
    kStar = 110,
    kLetter = 120,
};

constexpr void Put32(Frame& f, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        f[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}
constexpr void Put16(Frame& f, std::size_t at, std::uint16_t v) {
    f[at] = static_cast<std::uint8_t>(v);
    f[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
constexpr void Colour(Frame& f, int i, int r, int g, int b) {
    const std::size_t at = KEL_BADGE_HEADER_BYTES + static_cast<std::size_t>(i) * 4;
    f[at] = static_cast<std::uint8_t>(b);
    f[at + 1] = static_cast<std::uint8_t>(g);
    f[at + 2] = static_cast<std::uint8_t>(r);
    f[at + 3] = 0;
}

// Squared distance from (x, y) to the segment (ax, ay)-(bx, by).
constexpr double SegmentDistance2(double x, double y, double ax, double ay, double bx, double by) {
    const double dx = bx - ax, dy = by - ay;
    double t = ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy);
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    const double px = ax + t * dx - x, py = ay + t * dy - y;
    return px * px + py * py;
}

// Block letters "OK" on the ribbon, 5 x 7 cells.
constexpr const char* kLetters[7] = {
    ".###..#...#", "#...#.#..#.", "#...#.#.#..", "#...#.##...", "#...#.#.#..", "#...#.#..#.", ".###..#...#",
};

constexpr std::uint8_t Pixel(int k, int x, int y) {
    constexpr int cx = 39, cy = 39;
    const int dx = x - cx, dy = y - cy;
    const int r2 = dx * dx + dy * dy;
    // The star on the ring: top, right, bottom, left by frame.
    constexpr int kStarX[4] = {0, 32, 0, -32}, kStarY[4] = {-32, 0, 32, 0};
    const int sx = dx - kStarX[k], sy = dy - kStarY[k];
    if ((sx == 0 && sy >= -5 && sy <= 5) || (sy == 0 && sx >= -5 && sx <= 5) || (sx * sx + sy * sy <= 4))
        return kStar;
    if (r2 <= 36 * 36) {
        if (r2 >= 31 * 31) {
            // Twelve notches round the ring.
            const bool bNotch = (dx == 0 || dy == 0 || dx == dy || dx == -dy) && r2 >= 33 * 33;
            return bNotch ? kNotch : kRing;
        }
        const double d2 = SegmentDistance2(x, y, 22, 40, 34, 52) < SegmentDistance2(x, y, 34, 52, 56, 24)
                              ? SegmentDistance2(x, y, 22, 40, 34, 52)
                              : SegmentDistance2(x, y, 34, 52, 56, 24);
        if (d2 <= 9.0) return kCheck;
        if (d2 <= 16.0) return kCheckEdge;
        // The gleam: a diagonal band that moves across the medallion.
        const int band = x + y - 2 * cy + 48 - 32 * k;
        if (band >= -4 && band <= 4) return kGleam;
        const int shade = r2 * 31 / (31 * 31);
        return static_cast<std::uint8_t>(kGoldFirst + (shade > 31 ? 31 : shade));
    }
    // The ribbon to the right, with the letters.
    if (x >= 80 && x <= 126 && y >= 24 && y <= 54) {
        if (y == 24 || y == 54 || x == 80 || x == 126) return kRibbonEdge;
        const int lx = (x - 86) / 3, ly = (y - 29) / 3;
        if (x >= 86 && y >= 29 && lx < 11 && ly < 7 && kLetters[ly][lx] == '#') return kLetter;
        return kRibbon;
    }
    // Two tails under the ribbon.
    if (y > 54 && y <= 70 &&
        ((x >= 84 && x <= 96 && x - 84 >= (y - 55) / 2) || (x >= 110 && x <= 122 && 122 - x >= (y - 55) / 2)))
        return kRibbonEdge;
    return kBack;
}

constexpr Frame MakeFrame(int k) {
    Frame f{};
    Put32(f, 0, KEL_BADGE_HEADER_BYTES);
    Put32(f, 4, KEL_BADGE_WIDTH);
    Put32(f, 8, KEL_BADGE_HEIGHT);
    Put16(f, 12, 1);
    Put16(f, 14, 8);
    Put32(f, 16, BI_RGB);
    Put32(f, 20, KEL_BADGE_PIXEL_BYTES);
    Put32(f, 32, KEL_BADGE_PALETTE_ENTRIES);
    Colour(f, kBack, 236, 240, 248);
    for (int i = 0; i < 32; ++i)
        Colour(f, kGoldFirst + i, 255 - i * 2, 224 - i * 3, 96 - i * 2);
    Colour(f, kRing, 150, 110, 20);
    Colour(f, kNotch, 90, 60, 10);
    Colour(f, kCheck, 20, 140, 40);
    Colour(f, kCheckEdge, 240, 250, 230);
    Colour(f, kRibbon, 30, 70, 170);
    Colour(f, kRibbonEdge, 20, 40, 110);
    Colour(f, kGleam, 255, 255, 230);
    Colour(f, kStar, 255, 255, 255);
    Colour(f, kLetter, 250, 220, 90);
    const std::size_t at = KEL_BADGE_HEADER_BYTES + KEL_BADGE_PALETTE_ENTRIES * 4;
    for (int row = 0; row < KEL_BADGE_HEIGHT; ++row) {
        const int y = KEL_BADGE_HEIGHT - 1 - row; // bottom-up
        for (int x = 0; x < KEL_BADGE_WIDTH; ++x)
            f[at + static_cast<std::size_t>(row) * KEL_BADGE_STRIDE + static_cast<std::size_t>(x)] =
                Pixel(k, x, y);
    }
    return f;
}

alignas(4) constexpr Frame kFrames[KEL_BADGE_FRAME_COUNT] = {MakeFrame(0), MakeFrame(1), MakeFrame(2),
                                                             MakeFrame(3)};
static_assert(sizeof kFrames[0] == KEL_BADGE_FRAME_BYTES);

} // namespace

const std::uint8_t* KelBadgeFrame(int i) {
    return i >= 0 && i < KEL_BADGE_FRAME_COUNT ? kFrames[i].data() : nullptr;
}
