// The backdrop (a grey ramp page drawn through the image-page manager), the curves with their points and the
// histogram.
#include <algorithm>
#include <vector>

#include "base/toolkit.h"
#include "tags/sdktags.h"
#include "ui/gamma/gamma.h"
#include "ui/gamma/gammahost.h"

namespace {

// Paints the gamma controls in layers: a derived Paint picks an orientation from the photometric
// setting, calls CGridControl::Paint for the frame and the ramp, then draws its curves or bars on
// top. Create must have succeeded for the ramp to show; without it frame, curves and bars still
// appear, because the derived classes ignore the base's result. Settings and curve values are read
// again during painting, so a change shows at the next repaint. KelGammaPoint maps levels to
// pixels for curves, points and bars alike, and KelGammaFromMouse goes the other way.
constexpr std::int32_t kErrMissing = -4433;
constexpr COLORREF kWhite = 0xFFFFFF;
constexpr COLORREF kGridColour = 0xFF8080;
// COLORREF is 0x00BBGGRR, so 0x0000FF is pure red and 0xFF0000 pure blue.
constexpr COLORREF kRedBars = 0x0000FF, kGreenBars = 0x00FF00, kBlueBars = 0xFF0000;
// The reach must stay above the hot radius, or moving a point would leave part of the old one on
// screen.
constexpr int kHotRadius = 5, kPointRadius = 4, kMarkerReach = 6;

// Page tags and view keys of the image-page manager.
enum : std::uint32_t {
    // The values up to 283 are TIFF tag numbers; those from 4096 are set on views, not on pages.
    kImageWidth = 256,
    kImageLength = 257,
    kBitsPerSample = 258,
    kCompression = 259,
    kPhotometric = 262,
    kOrientationKey = 274,
    kSamplesPerPixel = 277,
    kXResolution = 282,
    kYResolution = 283,
    kViewScaleX = 4096,
    kViewScaleY = 4097,
    kViewMode = 4098,
};

// A solid pen, selected while it lives.
class Pen {
public:
    Pen(HDC hdc, int iWidth, COLORREF colour)
        : m_hdc(hdc), m_hPen(CreatePen(PS_SOLID, iWidth, colour)), m_hOld(SelectObject(hdc, m_hPen)) {}
    ~Pen() {
        // The old object goes back first, since GDI does not delete a pen that is still selected.
        SelectObject(m_hdc, m_hOld);
        DeleteObject(m_hPen);
    }
    Pen(const Pen&) = delete;
    Pen& operator=(const Pen&) = delete;

private:
    HDC m_hdc;
    // Must stay declared before m_hOld: members initialise in declaration order, and m_hOld's
    // initialiser selects this pen.
    HPEN m_hPen;
    HGDIOBJ m_hOld;
};

// LineTo leaves out the end pixel, so a line to x = w ends at w - 1.
void Line(HDC hdc, int x0, int y0, int x1, int y1) {
    MoveToEx(hdc, x0, y0, nullptr);
    LineTo(hdc, x1, y1);
}

// A missing setting counts as 0, which sends the callers to their "not 1" orientation.
int PhotoMetric(CGammaManager& m) { return m.Tags().pPhotoMetric ? m.Tags().pPhotoMetric->GetLong(0) : 0; }

} // namespace

// The offset of 2 skips the two frame pixels that CGridControl::Paint draws. At w = 260, level 0
// lands on x = 2 and level 255 on x = 257, the first and last column inside the frame. Value 255
// is at the top.
POINT KelGammaPoint(int iLevel, int iValue, int w, int h) {
    return POINT{iLevel * (w - 5) / 255 + 2, (255 - iValue) * (h - 5) / 255 + 2};
}

// Inverts KelGammaPoint, clamping positions outside the area to 0..255. Both directions truncate,
// so a small window loses precision: at w = 132 level 100 maps to x = 51, which reads back as 98.
// A size of 5 or less would divide by zero or a negative span, and yields level 0 or value 255
// instead.
void KelGammaFromMouse(int mx, int my, int w, int h, int* piLevel, int* piValue) {
    const int i = w > 5 ? (mx - 2) * 255 / (w - 5) : 0;
    *piLevel = std::clamp(i, 0, 255);
    const int b = h > 5 ? (my - 2) * 255 / (h - 5) : 0;
    *piValue = b < 0 ? 255 : 255 - std::min(b, 255);
}

// ---- The backdrop ----

std::int32_t CGridControl::Create() {
    // Frees an earlier page and view, so calling Create again does not leak them.
    Destroy();
    std::uint32_t dwPage = 0;
    // Failure also returns 0; HasBackdrop tells whether both handles exist.
    if (toolkit::PageNew(&dwPage) < 0 || dwPage == 0) return 0;
    const std::int32_t lRatio = static_cast<std::int32_t>(toolkit::PackRatio(256, 1));
    toolkit::PageSet(dwPage, kSamplesPerPixel, 1);
    toolkit::PageSet(dwPage, kBitsPerSample, 8);
    toolkit::PageSet(dwPage, kPhotometric, 1);
    toolkit::PageSet(dwPage, kImageWidth, 256);
    toolkit::PageSet(dwPage, kImageLength, 256);
    toolkit::PageSet(dwPage, kXResolution, lRatio);
    toolkit::PageSet(dwPage, kYResolution, lRatio);
    toolkit::PageSet(dwPage, kCompression, 1);
    std::uint8_t line[256];
    for (int r = 0; r < 256; ++r) {
        // Row r holds grey r throughout, so the ramp runs from 0 in the first row to 255 in the
        // last.
        std::fill(std::begin(line), std::end(line), static_cast<std::uint8_t>(r));
        toolkit::PageAppendLine(dwPage, line, sizeof line);
    }
    toolkit::PageEnd(dwPage);
    // Stored before the view is made, so that Destroy can still free the page if the view fails.
    m_dwPage = dwPage;
    std::uint32_t dwView = 0;
    if (toolkit::ViewNew(&dwView) < 0 || dwView == 0) {
        if (dwView) toolkit::ViewFree(dwView);
        return 0;
    }
    m_dwView = dwView;
    toolkit::ViewSet(m_dwView, kViewScaleX, 0, 1);
    toolkit::ViewSet(m_dwView, kViewMode, 0, 4);
    return 0;
}

std::int32_t CGridControl::Destroy() {
    if (m_dwPage) toolkit::PageFree(m_dwPage);
    if (m_dwView) toolkit::ViewFree(m_dwView);
    m_dwPage = 0;
    m_dwView = 0;
    return 0;
}

std::int32_t CGridControl::Paint(HWND hWnd, HDC hdc, const RECT& client, const RECT& clip) {
    RECT inner = client;
    FrameRect(hdc, &inner, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    InflateRect(&inner, -1, -1);
    FrameRect(hdc, &inner, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
    InflateRect(&inner, -1, -1);
    // The frame is already drawn here, so a control without a backdrop still has its border.
    if (!HasBackdrop()) return kErrMissing;
    const int cx = inner.right - inner.left, cy = inner.bottom - inner.top;
    toolkit::ViewSet(m_dwView, kOrientationKey, 0, m_lOrientation);
    // Stretches the 256 x 256 ramp to the inner area, set at each paint because the window size
    // may differ. A client width of 260 leaves 256 inside, a ratio of 1:1.
    toolkit::ViewSet(m_dwView, kViewScaleX, 0, static_cast<std::int32_t>(toolkit::PackRatio(cx, 256)));
    toolkit::ViewSet(m_dwView, kViewScaleY, 0, static_cast<std::int32_t>(toolkit::PackRatio(cy, 256)));
    if (toolkit::DrawPage(hWnd, hdc, m_dwPage, m_dwView, 0, &inner, &clip) < 0)
        FillRect(hdc, &inner, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
    return 0;
}

// ---- The curves ----

void CGammaControl::DrawGrabber(HDC hdc, int x, int y, COLORREF colour, int iRadius) {
    if (iRadius <= 0) return;
    const float r2 = static_cast<float>(iRadius * iRadius);
    for (int px = x - 5; px <= x + iRadius; ++px) {
        for (int py = y - iRadius; py <= y + iRadius; ++py) {
            // Squared distance from the centre as a fraction of the squared radius; 1 or more lies
            // outside the disc.
            const float e = static_cast<float>((py - y) * (py - y) + (px - x) * (px - x)) / r2;
            if (e >= 1) continue;
            // Brightens from half the colour at the centre towards 2.3 times at the rim, capped at
            // 255: a component of 192 gives 96 at e = 0 and 255 at e = 0.5.
            auto shade = [e](int c) { return std::min(255, static_cast<int>(c * (e * 1.8f + 0.5f))); };
            SetPixel(hdc, px, py,
                     RGB(shade(GetRValue(colour)), shade(GetGValue(colour)), shade(GetBValue(colour))));
        }
    }
}

void CGammaControl::InvalidateMarker(HWND hWnd, int x, int y) {
    const RECT rc{x - kMarkerReach, y - kMarkerReach, x + kMarkerReach, y + kMarkerReach};
    // No background erase, as Paint covers the area again and erasing would flicker.
    InvalidateRect(hWnd, &rc, FALSE);
}

void CGammaControl::DrawChannel(HDC hdc, int iChannel, COLORREF colour, int w, int h) {
    if (iChannel < 0 || iChannel > 3 || !m_pManager->Tags().pCurves[iChannel]) return; // no curve to show
    POINT points[KEL_GAMMA_LEVELS];
    for (int i = 0; i < KEL_GAMMA_LEVELS; ++i)
        points[i] = KelGammaPoint(i, GetSoftwareGamma(iChannel, i), w, h);
    Pen pen(hdc, 2, colour);
    Polyline(hdc, points, KEL_GAMMA_LEVELS);
}

std::int32_t CGammaControl::Paint(HWND hWnd, HDC hdc, const RECT& client, const RECT& clip) {
    CGammaManager& m = *m_pManager;
    KelGammaHostI& gammaHost = m.GammaHost();
    m_lOrientation = PhotoMetric(m) == 1 ? 1 : 3;
    CGridControl::Paint(hWnd, hdc, client, clip);
    if (gammaHost.SupportsImageKind(0)) return 0;
    const int w = client.right - client.left, h = client.bottom - client.top;
    const int sel = m.Selection();
    const bool bEnable = m.EditingOn(), bLinked = m.Linked();
    // Call only with m_iHot set; -1 is no level.
    auto hotAt = [&](int ch) { return KelGammaPoint(m_iHot, GetSoftwareGamma(ch, m_iHot), w, h); };
    if (gammaHost.SupportsImageKind(2)) {
        // The selected channel comes last, so that its curve lies on top; this default order suits
        // red.
        int order[3] = {3, 2, 1};
        if (sel == 2) {
            order[0] = 3, order[1] = 1, order[2] = 2;
        } else if (sel == 3) {
            order[0] = 1, order[1] = 2, order[2] = 3;
        }
        // Linked channels show as one curve, the selection's; the break below ends the loop after
        // it.
        if (bLinked) order[0] = sel;
        for (const int ch : order) {
            const COLORREF curve = bLinked || !bEnable ? LinkedCurveColor()
                                   : ch == 1 ? (ch == sel ? RedSelectedCurveColor() : RedCurveColor())
                                   : ch == 2 ? (ch == sel ? GreenSelectedCurveColor() : GreenCurveColor())
                                   : ch == 3 ? (ch == sel ? BlueSelectedCurveColor() : BlueCurveColor())
                                             : LinkedCurveColor();
            DrawChannel(hdc, ch, curve, w, h);
            if (bEnable && m_iHot != -1 && ch == sel && !IsDisplayOnly()) {
                const COLORREF hot = bLinked   ? LinkedHotColor()
                                     : ch == 1 ? RedHotColor()
                                     : ch == 2 ? GreenHotColor()
                                     : ch == 3 ? BlueHotColor()
                                               : kWhite;
                const POINT p = hotAt(ch);
                DrawGrabber(hdc, p.x, p.y, hot, kHotRadius);
            }
            if (bLinked || !bEnable) break;
        }
    } else {
        DrawChannel(hdc, KEL_GAMMA_GRAY, GrayCurveColor(), w, h);
        if (bEnable && m_iHot != -1) {
            if (IsDisplayOnly()) return 0;
            const POINT p = hotAt(KEL_GAMMA_GRAY);
            DrawGrabber(hdc, p.x, p.y, GrayHotColor(), kHotRadius);
        }
    }
    if (IsDisplayOnly() || !bEnable) return 0;
    const COLORREF grabber = bLinked    ? LinkedGrabberColor()
                             : sel == 1 ? RedGrabberColor()
                             : sel == 2 ? GreenGrabberColor()
                             : sel == 3 ? BlueGrabberColor()
                             : sel == 0 ? GrayGrabberColor()
                                        : kWhite;
    const bool bHasActive = m.Tags().pActiveIndex != nullptr;
    const std::int32_t lActive = m.ActiveIndex();
    for (int x = 0; x < KEL_GAMMA_LEVELS; ++x) {
        // The hot point was drawn larger above, and -1 marks a level without a control point.
        if (x == m_iHot || m.GetGrabber(sel, x) == -1) continue;
        // The height comes from the curve, not from the stored point, so the marker sits on the
        // drawn line.
        const POINT p = KelGammaPoint(x, GetSoftwareGamma(sel, x), w, h);
        DrawGrabber(hdc, p.x, p.y, bHasActive && lActive == x ? ActiveGrabberColor() : grabber, kPointRadius);
    }
    return 0;
}

// ---- The histogram ----

CHistogramControl::CHistogramControl(CGammaManager* pManager, const std::int32_t* pGray,
                                     const std::int32_t* pRed, const std::int32_t* pGreen,
                                     const std::int32_t* pBlue)
    : CGridControl(pManager, true, 2), m_pCounts{pGray, pRed, pGreen, pBlue} {
    // The arrays are kept by pointer and read at each paint, so they must outlive the control.
    if (!pGray || !pRed || !pGreen || !pBlue) throw static_cast<int>(kErrMissing);
}

std::int32_t CHistogramControl::Paint(HWND hWnd, HDC hdc, const RECT& client, const RECT& clip) {
    CGammaManager& m = *m_pManager;
    m_lOrientation = PhotoMetric(m) == 1 ? 2 : 4;
    CGridControl::Paint(hWnd, hdc, client, clip);
    if (m.GammaHost().SupportsImageKind(0)) return 0;
    const bool bColour = m.GammaHost().SupportsImageKind(2);
    std::vector<int> channels = bColour ? std::vector<int>{1, 2, 3} : std::vector<int>{0};
    // One maximum across the shown channels keeps their bars comparable.
    std::int32_t lMax = 0;
    for (const int ch : channels)
        for (int i = 0; i < KEL_GAMMA_LEVELS; ++i)
            lMax = std::max(lMax, m_pCounts[ch][i]);
    // Empty counts leave just the backdrop, and the divisions by lMax below stay valid.
    if (lMax <= 0) return 0;
    const int w = client.right - client.left, h = client.bottom - client.top;
    {
        Pen grid(hdc, 1, kGridColour);
        Line(hdc, 0, 0, w, 0);
        Line(hdc, 0, h - 1, w, h - 1);
        for (int j = 1; j <= 4; ++j) {
            // lMax cancels out, so the lines sit at fifths of the height: about 160, 120, 80 and
            // 40 for h = 200.
            const int y = static_cast<int>(h - j * (lMax / 5.0) * h / lMax);
            Line(hdc, 0, y, w, y);
        }
    }
    const COLORREF kBars[4] = {kRedBars, kRedBars, kGreenBars, kBlueBars};
    for (const int ch : channels) {
        Pen bars(hdc, 2, kBars[ch]);
        for (int i = 0; i < KEL_GAMMA_LEVELS; ++i) {
            // Scales in double, as count * 255 could overflow 32 bits. With lMax = 1000 a count of
            // 4 gives level 1, while 3 truncates to 0 and draws no bar.
            const int iLevel = static_cast<int>(m_pCounts[ch][i] * 255.0 / lMax);
            if (iLevel <= 0) continue;
            const POINT p = KelGammaPoint(i, iLevel, w, h);
            Line(hdc, p.x, h - 1, p.x, p.y);
        }
    }
    return 0;
}
