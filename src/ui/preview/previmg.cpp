// The preview image: creation, the display view, painting of the page, the zones and the haze, scrolling
// and the colour dropper.
#include "ui/preview/previmg.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "tags/sdktags.h"
#include "ui/dialogs/dialoghost.h"
#include "ui/dialogs/driverui.h"
#include "ui/preview/haze.h"

namespace {

// Draws a page preview in a window, lays the zones, sub-windows, haze or dropper cross over it,
// and turns scrolling and colour picks into settings. OnCreate prepares the font, pen and paint
// callback, UpdateView converts zoom level and scroll positions into the callback's view keys, and
// OnPaint then draws the page first and the overlays after it. Zone rectangles come from the
// settings through a bracket, and m_LastRead carries the last one read from method to method.
// m_iState decides what a paint or a refresh may do, and WM_DESTROY must leave the dropper and
// free the callback before DetachWindow clears the handles.
constexpr COLORREF kZoneColor = RGB(192, 192, 192);
constexpr COLORREF kHandleColor = RGB(64, 64, 64);
constexpr COLORREF kSubWindowColor = RGB(0, 128, 255);
constexpr COLORREF kSubLabelColor = RGB(0, 0, 255);
constexpr int kZonePenWidth = 3;
constexpr std::uint32_t kDialogNoZones = 0x8000;
// Optional settings of the dropper, used only when the driver has them.
constexpr std::uint16_t kDropperOn = 5813, kDropperMarker = 5814, kPickRed = 5856, kPickGreen = 5857,
                        kPickBlue = 5858;
// Written as face, slash, point size; OnCreate builds and parses the same form.
constexpr const char* kDefaultLabelFont = "MS Sans Serif/8";

// Answers null for a number outside the list, and callers test each result before use, so a driver
// lacking one of these settings loses just that part of the dropper.
SDKTagBaseC* TagByNumber(KelDialogHostI& host, std::uint16_t wId) {
    // The dropper's settings are not in this driver's catalogue; a driver offering them names them so.
    switch (wId) {
    case kDropperOn:
        return host.FindTag("DropperActive");
    case kDropperMarker:
        return host.FindTag("DropperMarker");
    case kPickRed:
        return host.FindTag("PickRed");
    case kPickGreen:
        return host.FindTag("PickGreen");
    case kPickBlue:
        return host.FindTag("PickBlue");
    default:
        return nullptr;
    }
}

// The data word is either an address the callback fills or reads, or a plain number cast to a
// pointer, as UpdateView does when it sets the view keys.
std::int32_t Call(KelPreviewPaintProc pfn, std::int32_t iCommand, void* pData, KelWord userData) {
    return pfn(iCommand, reinterpret_cast<KelWord>(pData), userData);
}

} // namespace

// The object can go before its window does. Clearing the user data makes KelImageWindowProc pass
// later messages to DefWindowProcA instead of calling into a dead object.
SDKPrevImgC::~SDKPrevImgC() {
    if (m_hWnd && IsWindow(m_hWnd)) SetWindowLongPtrA(m_hWnd, GWLP_USERDATA, 0);
}

void SDKPrevImgC::ShowError(int iCode) { Host().ShowError(iCode); }

// Without a window the client size stays 0 by 0, so the conversions built on this scale must cope
// with an empty client.
KelPreviewScale SDKPrevImgC::Scale() const {
    KelPreviewScale s;
    s.pw = m_control.PageWidth();
    s.pl = m_control.PageLength();
    RECT rc{};
    if (m_hWnd) GetClientRect(m_hWnd, &rc);
    s.cw = static_cast<std::uint32_t>(std::max<LONG>(rc.right, 0));
    s.ch = static_cast<std::uint32_t>(std::max<LONG>(rc.bottom, 0));
    return s;
}

// A setting that is absent reads as 0/1. The result is also kept in m_LastRead, which ClientToPage
// and PaintSubWindow use later, so a caller that reads another rectangle in between has to put the
// old one back.
RECT SDKPrevImgC::ZoneRect() {
    const KelZoneTags& t = Tags();
    auto rat = [](SDKTagBaseC* p) { return p ? p->GetRational(0) : SDKRatC(0, 1); };
    m_LastRead = KelZoneRectFromInches(rat(t.pXRes), rat(t.pYRes), rat(t.pXInch), rat(t.pYInch),
                                       rat(t.pWidthInch), rat(t.pLengthInch));
    return m_LastRead;
}

// The bracket lives until the return, so the read below happens while the given zone and
// sub-window are selected. In single-area mode it is told not to switch.
RECT SDKPrevImgC::ZoneRect(int iZone, int iSub) {
    KelZoneBracket bracket(Tags(), !Single(), iZone, iSub);
    return ZoneRect();
}

bool SDKPrevImgC::Editable() const { return (Host().DialogFlags() & kDialogNoZones) == 0; }

void SDKPrevImgC::Refreshed() { m_control.Ui()->RefreshControls(1); }

// The handle is stored first because UpdateView reads the client size through m_hWnd. The font is
// settled by writing the window's font as "face/size", looking that text up, and creating a new
// font only if the lookup changed it or the window has none.
LRESULT SDKPrevImgC::OnCreate(HWND hWnd) {
    m_hWnd = hWnd;
    // Positions start at 1, which UpdateView takes as no offset because it works with the position
    // minus 1.
    SetScrollRange(hWnd, SB_HORZ, 1, 100, FALSE);
    SetScrollRange(hWnd, SB_VERT, 1, 100, FALSE);
    ShowScrollBar(hWnd, SB_BOTH, FALSE);
    // The label font: the window's, unless the translation names another.
    HFONT hWindowFont = reinterpret_cast<HFONT>(SendMessageA(hWnd, WM_GETFONT, 0, 0));
    std::string built = kDefaultLabelFont;
    if (hWindowFont) {
        LOGFONTA lf{};
        GetObjectA(hWindowFont, sizeof lf, &lf);
        HDC hScreen = GetDC(nullptr);
        const int iLogY = hScreen ? GetDeviceCaps(hScreen, LOGPIXELSY) : 96;
        if (hScreen) ReleaseDC(nullptr, hScreen);
        // A negative height is a character height in pixels and becomes points: -11 at 96 dpi
        // gives 8.25, rounded to 8. A height that is not negative is taken over as it is.
        const int iSize = lf.lfHeight < 0 ? -MulDiv(lf.lfHeight, 72, iLogY) : lf.lfHeight;
        char szText[LF_FACESIZE + 16];
        std::snprintf(szText, sizeof szText, "%s/%d", lf.lfFaceName, iSize);
        built = szText;
    }
    const std::string looked = KelLocalised(built.c_str());
    if (looked != built || !hWindowFont) {
        // Text without a slash leaves m_hFont null, and the label code then draws no text.
        const std::size_t slash = looked.find('/');
        if (slash != std::string::npos) {
            const std::string face = looked.substr(0, slash);
            const int iSize = std::atoi(looked.c_str() + slash + 1);
            HDC hScreen = GetDC(nullptr);
            const int iLogY = hScreen ? GetDeviceCaps(hScreen, LOGPIXELSY) : 96;
            if (hScreen) ReleaseDC(nullptr, hScreen);
            // The way back from points to pixels: 8 at 96 dpi gives -11, where the minus sign asks
            // for character height rather than cell height.
            m_hFont = CreateFontA(iSize > 0 ? -MulDiv(iSize, iLogY, 72) : iSize, 0, 0, 0, FW_NORMAL, 0, 0, 0,
                                  DEFAULT_CHARSET, 0, 0, 0, 0, face.c_str());
            // Marks the font for deletion in DetachWindow. The window's own font, taken in the
            // other branch, is borrowed and must not be deleted here.
            m_bOwnFont = m_hFont != nullptr;
        }
    } else {
        m_hFont = hWindowFont;
    }
    m_hZonePen = CreatePen(PS_SOLID, kZonePenWidth, kZoneColor);
    if (KelPreviewHostI* p = m_control.PreviewHost()) {
        // A negative answer means the callback cannot serve this window. It is dropped before
        // UpdateView so that no view keys are sent to it.
        if (KelPreviewPaintProc pfn = p->PaintCallback())
            if (Call(pfn, KEL_PAINT_NEW, nullptr, p->PaintUserData()) < 0) p->ClearPaintCallback();
    }
    UpdateView();
    m_iZone = KelZoneTags::Long(Tags().pWindow);
    m_iSub = KelZoneTags::Long(Tags().pSubWindow);
    m_iState = KEL_PREVIEW_IDLE;
    m_Cross = POINT{100, 100};
    return 0;
}

// Works in widths: m_ulZoom is the width in client pixels that the whole page takes, and the ratio
// of it to the page width is sent as the scale. Everything depends on the callback, so without
// one, or with an empty client, the old view stays. The band, when given, is in client pixels of
// the view before this call.
void SDKPrevImgC::UpdateView(std::uint32_t ulMaxZoom, const ZoomBand* pBand) {
    KelPreviewHostI* p = m_control.PreviewHost();
    KelPreviewPaintProc pfn = p ? p->PaintCallback() : nullptr;
    if (!pfn) return;
    const KelWord ud = p->PaintUserData();
    std::int32_t res[2] = {0, 0}, yres[2] = {0, 0}, iw = 0, il = 0;
    Call(pfn, KelPaintCommandWith(282, KEL_PAINT_READ_TAG), res, ud);
    Call(pfn, KelPaintCommandWith(283, KEL_PAINT_READ_TAG), yres, ud);
    Call(pfn, KelPaintCommandWith(256, KEL_PAINT_READ_TAG), &iw, ud);
    Call(pfn, KelPaintCommandWith(257, KEL_PAINT_READ_TAG), &il, ud);
    RECT rc{};
    GetClientRect(m_hWnd, &rc);
    if (rc.right <= 0 || rc.bottom <= 0) return;
    const SDKRatC& r = m_control.XResolution();
    std::int64_t b = static_cast<std::int64_t>(res[0]) * r.Denominator();
    if (b == 0) b = 1;
    // The client width corrected by the ratio of the page's resolution to the callback's, rounded
    // to nearest. With 300/1 on both sides and a client 600 wide it is 600; with 75/1 from the
    // callback it is 2400.
    const std::int64_t fit = (static_cast<std::int64_t>(res[1]) * r.Numerator() * rc.right + b / 2) / b;
    const std::int32_t level = KelZoneTags::Long(Tags().pZoomLevel);
    // Each positive level adds half the fitted width and negative ones divide it. With fit 600,
    // levels 0, 1 and 2 give 600, 900 and 1200, while -1 and -2 give 300 and 150. Level 0 never
    // reaches the division.
    std::int64_t zoom = level >= 0 ? fit + level * fit / 2 : fit / (-2 * level);
    // The band's offsets are measured in the former zoom, so it is kept before m_ulZoom changes; 1
    // stands in before the first view because it is used as a divisor.
    const std::int64_t oldZoom = m_ulZoom ? m_ulZoom : 1;
    if (pBand) {
        const std::int64_t w = std::abs(pBand->anchor.x - pBand->corner.x);
        // Scales so that the band's width fills the client: a band of 150 in a client of 600 at
        // zoom 600 gives 2400. A band without width keeps the zoom.
        zoom = w ? oldZoom * rc.right / w : oldZoom;
        if (Tags().pZoomLevel) {
            // The inverse of the level formula, stored so that a later call without a band lands
            // near this zoom. With fit 600 and zoom 2400 the level is 6, and 600 + 6 * 600 / 2 is
            // 2400 again. Levels are whole numbers, so a zoom between two steps comes back as the
            // nearby step.
            std::int64_t l = fit ? (zoom - fit) * 2 / fit : zoom * 2 - 2;
            if (l < 0) l = zoom ? fit / (-2 * zoom) : fit / -2;
            Tags().pZoomLevel->SetLong(0, static_cast<std::int32_t>(l));
        }
    }
    // The zoom divides below, so a fit that rounds down to nothing must not leave it at zero.
    if (zoom == 0) zoom = 1;
    zoom = std::clamp<std::int64_t>(zoom, 0, ulMaxZoom);
    m_ulZoom = static_cast<std::uint32_t>(zoom);
    const std::uint32_t pw = m_control.PageWidth() ? m_control.PageWidth() : 1;
    Call(pfn, KelPaintCommandWith(KEL_VIEW_SCALE, KEL_PAINT_SET_VIEW),
         reinterpret_cast<void*>(static_cast<std::uintptr_t>(PackRatio15(m_ulZoom & 0xFFFF, pw & 0xFFFF))),
         ud);
    // The visible share of the page in percent: fit 600 at zoom 1200 gives 50. From 100 upwards
    // the page fits and there is nothing to scroll.
    const std::int64_t page = fit * 100 / zoom;
    if (page < 100) {
        // The page size goes in before the positions, since Windows limits a position by it: with
        // range 1 to 100 and page 50 the last position is 51.
        SCROLLINFO si{sizeof si, SIF_PAGE, 0, 0, static_cast<UINT>(page), 0, 0};
        SetScrollInfo(m_hWnd, SB_HORZ, &si, TRUE);
        SetScrollInfo(m_hWnd, SB_VERT, &si, TRUE);
        EnableScrollBar(m_hWnd, SB_BOTH, ESB_ENABLE_BOTH);
        if (pBand) {
            const LONG left = std::min(pBand->anchor.x, pBand->corner.x);
            const LONG top = std::min(pBand->anchor.y, pBand->corner.y);
            // The band's left edge as a percentage of the former width, added to the position
            // already scrolled to: left 150 at zoom 600 adds 25.
            SetScrollPos(m_hWnd, SB_HORZ,
                         static_cast<int>(left * 100 / oldZoom + GetScrollPos(m_hWnd, SB_HORZ) + 1), TRUE);
            // The zoom is a width, so the height is first brought to the same measure by the
            // client's proportions, rc.right to rc.bottom.
            SetScrollPos(m_hWnd, SB_VERT,
                         static_cast<int>(top * rc.right * 100 / oldZoom / rc.bottom +
                                          GetScrollPos(m_hWnd, SB_VERT) + 1),
                         TRUE);
        }
    } else {
        SetScrollPos(m_hWnd, SB_HORZ, 1, TRUE);
        SetScrollPos(m_hWnd, SB_VERT, 1, TRUE);
        EnableScrollBar(m_hWnd, SB_BOTH, ESB_DISABLE_BOTH);
    }
    const std::pair<int, std::int32_t> axes[2] = {{SB_HORZ, iw}, {SB_VERT, il}};
    const std::uint32_t keys[2] = {KEL_VIEW_ORIGIN_X, KEL_VIEW_ORIGIN_Y};
    for (int i = 0; i < 2; ++i) {
        std::int32_t origin = 0;
        if (page < 100) {
            const int pos = GetScrollPos(m_hWnd, axes[i].first);
            const float ext = static_cast<float>(axes[i].second);
            // Spreads the hidden part of the page over the usable positions and converts it to
            // client pixels. With extent and page width 2400, fit 600, zoom 1200 and position 26,
            // it is 1200 hidden * 25 / 50 * 1200 / 2400 = 300. Position 51 gives 600, the far
            // edge. Both axes divide by the page width because one scale serves both.
            origin =
                static_cast<std::int32_t>((ext - ext * fit / zoom) * (pos - 1) / (100 - page) * zoom / pw);
        }
        Call(pfn, KelPaintCommandWith(keys[i], KEL_PAINT_SET_VIEW),
             reinterpret_cast<void*>(static_cast<std::intptr_t>(origin)), ud);
    }
    Call(pfn, KelPaintCommandWith(KEL_VIEW_4098, KEL_PAINT_SET_VIEW), reinterpret_cast<void*>(4), ud);
    Call(pfn, KelPaintCommandWith(KEL_VIEW_4099, KEL_PAINT_SET_VIEW), reinterpret_cast<void*>(1), ud);
}

// Does nothing during a drag or while a new zone is being drawn, so that the zone being edited is
// not replaced by a fresh read of the settings. Thrown codes are shown here because callers other
// than the window procedure may come in this way.
void SDKPrevImgC::Refresh() {
    if (m_iState != KEL_PREVIEW_IDLE && m_iState != KEL_PREVIEW_DROPPER) return;
    try {
        if (!Single()) {
            m_iZone = KelZoneTags::Long(Tags().pWindow);
            m_iSub = KelZoneTags::Long(Tags().pSubWindow);
        }
        UpdateView();
        // No erase is asked for, because PaintPage covers the client itself and WM_ERASEBKGND is
        // answered without painting.
        InvalidateRect(m_hWnd, nullptr, FALSE);
    } catch (int iCode) {
        Host().ShowError(iCode);
    }
}

// ---- Painting ----

void SDKPrevImgC::PaintPage(HWND hWnd, HDC hdc, const PAINTSTRUCT& ps) {
    RECT rc{};
    GetClientRect(hWnd, &rc);
    KelPreviewHostI* p = m_control.PreviewHost();
    KelPreviewPaintProc pfn = p ? p->PaintCallback() : nullptr;
    if (pfn) {
        // The device context travels in a 32-bit field; Windows handles keep their significant
        // bits in the low 32, so the cast loses nothing.
        KelPaintData data{sizeof(KelPaintData),
                          static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(hdc)),
                          {rc.left, rc.top, rc.right, rc.bottom},
                          {ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right, ps.rcPaint.bottom}};
        if (Call(pfn, KEL_PAINT_DRAW, &data, p->PaintUserData()) != 0)
            FillRect(hdc, &rc, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
    } else {
        FillRect(hdc, &rc, GetSysColorBrush(COLOR_APPWORKSPACE));
    }
}

// The dropper's cross replaces the zones, and a dialog that forbids zones gets the bare page. The
// page comes first since it covers what was there.
void SDKPrevImgC::OnPaint(HWND hWnd) {
    PAINTSTRUCT ps{};
    HDC hdc = BeginPaint(hWnd, &ps);
    PaintPage(hWnd, hdc, ps);
    if (m_iState == KEL_PREVIEW_DROPPER) {
        PaintCrossHair(hdc);
    } else if (Editable()) {
        std::vector<RECT> drawn;
        PaintZones(hdc, drawn);
    }
    EndPaint(hWnd, &ps);
}

// The current zone is painted last, so it lies on top and ends as the last entry of drawn, which
// PaintHaze relies on. With two front zones, one back zone and zone 2 current, the order is 1, -1,
// 2. In single-area mode the counts are 0 and just the current area is drawn. Thrown codes are
// stopped here so that OnPaint still reaches EndPaint.
void SDKPrevImgC::PaintZones(HDC hdc, std::vector<RECT>& drawn) {
    const KelZoneTags& t = Tags();
    try {
        {
            KelZoneBracket bracket(t, !Single());
            const int f = Single() ? 0 : KelZoneTags::Long(t.pCountFront);
            const int b = Single() ? 0 : KelZoneTags::Long(t.pCountBack);
            for (int z = 1; z <= f; ++z)
                if (z != m_iZone) PaintZone(hdc, z, false, drawn);
            for (int z = -1; z >= -b; --z)
                if (z != m_iZone) PaintZone(hdc, z, false, drawn);
            PaintZone(hdc, m_iZone, true, drawn);
        }
        // A zone the band completes keeps its Window value: outside the bracket.
        if (m_iState == KEL_PREVIEW_NEW_ZONE) PaintNewZoneBand(hdc);
        PaintHaze(hdc, drawn);
    } catch (int iCode) {
        char szText[64];
        std::snprintf(szText, sizeof szText, "KelErr: Error %x", iCode);
        MessageBoxA(nullptr, szText, "paintWindows", MB_OK);
    }
}

// Draws the frame and adds it to drawn, and also completes a finished drag of the current zone.
// With zone 0 current, zone 1 is left out, and zone -1 too when its rectangle equals that of zone
// 0.
void SDKPrevImgC::PaintZone(HDC hdc, int iZone, bool bLabel, std::vector<RECT>& drawn) {
    const RECT page = ZoneRect(iZone, 0);
    if (m_iZone == 0 && iZone == 1) return;
    if (m_iZone == 0 && iZone == -1) {
        const RECT whole = ZoneRect(0, 0);
        // Reading zone 0 overwrote the remembered rectangle; this puts back the one of the zone
        // being painted.
        m_LastRead = page;
        if (EqualRect(&whole, &page)) return;
    }
    const RECT r = PageToClient(page);
    HGDIOBJ hOldPen = SelectObject(hdc, m_hZonePen);
    HGDIOBJ hOldBrush = SelectObject(hdc, GetStockObject(NULL_BRUSH));
    const int iOldRop = SetROP2(hdc, R2_COPYPEN);
    Rectangle(hdc, r.left, r.top, r.right, r.bottom);
    SetROP2(hdc, iOldRop);
    SelectObject(hdc, hOldBrush);
    SelectObject(hdc, hOldPen);
    if (iZone == m_iZone) {
        // The rulers follow the zone only while no sub-window is selected; otherwise
        // PaintSubWindow marks them for that sub-window.
        DrawHandles(hdc, r, m_iSub == 0);
        if ((m_iState == KEL_PREVIEW_MOVING || m_iState == KEL_PREVIEW_RESIZING) && iZone == m_iDragZone &&
            m_bDragFinished) {
            // The drag ends here, after the frame has been drawn at its final place, and not in
            // the mouse handler. Refresh ignores calls until the state is idle, so the state
            // changes before Refreshed.
            m_iState = KEL_PREVIEW_IDLE;
            ReleaseCapture();
            Refreshed();
        }
    }
    DrawLabel(hdc, r, iZone, bLabel);
    if (iZone == m_iZone && !Single()) PaintSubWindows(hdc, iZone, r);
    // Client coordinates, added after the sub-windows; the haze is laid around these rectangles.
    drawn.push_back(r);
}

// Measures the text even when bLabel is false, so the names of zones that show no label still
// widen m_iLabelWidth.
void SDKPrevImgC::DrawLabel(HDC hdc, const RECT& r, int iZone, bool bLabel) {
    if (!m_hFont) return;
    HGDIOBJ hOldFont = SelectObject(hdc, m_hFont);
    TEXTMETRICA tm{};
    GetTextMetricsA(hdc, &tm);
    const int x = r.left + tm.tmAveCharWidth / 2 + 2, y = r.top + tm.tmExternalLeading;
    const int iOldBk = SetBkMode(hdc, TRANSPARENT);
    std::string text;
    if (!Single() && Tags().pWindow) {
        KelZoneBracket bracket(Tags(), true, iZone, 0);
        const char* psz = Tags().pWindow->GetValueText(0, 0);
        text = psz ? psz : "";
    }
    SIZE sz{};
    if (!text.empty()) {
        GetTextExtentPoint32A(hdc, text.c_str(), static_cast<int>(text.size()), &sz);
        m_iLabelWidth = std::max<int>(m_iLabelWidth, sz.cx + 2 * tm.tmAveCharWidth);
    } else {
        char szText[32];
        // Without a name the label is a side letter and a count from 0: zone 1 is "F 0", zone 2 "F
        // 1", zone -1 "B 0" and zone -2 "B 1".
        std::snprintf(szText, sizeof szText, iZone >= 0 ? "F %d" : "B %d",
                      iZone >= 0 ? iZone - 1 : -iZone - 1);
        text = szText;
        GetTextExtentPoint32A(hdc, text.c_str(), static_cast<int>(text.size()), &sz);
        if (m_iState == KEL_PREVIEW_MOVING && iZone == m_iZone) m_iLabelWidth = sz.cx;
    }
    if (bLabel) TextOutA(hdc, x, y, text.c_str(), static_cast<int>(text.size()));
    SetBkMode(hdc, iOldBk);
    SelectObject(hdc, hOldFont);
}

void SDKPrevImgC::DrawHandles(HDC hdc, const RECT& r, bool bMarkers) {
    HPEN hPen = CreatePen(PS_SOLID, 1, kHandleColor);
    HBRUSH hBrush = CreateSolidBrush(kHandleColor);
    HGDIOBJ hOldPen = SelectObject(hdc, hPen);
    HGDIOBJ hOldBrush = SelectObject(hdc, hBrush);
    const int iOldRop = SetROP2(hdc, R2_COPYPEN);
    KelHandleArea areas[8];
    KelHandleAreas(r, areas);
    for (const KelHandleArea& a : areas)
        FillRect(hdc, &a.area, hBrush);
    SetROP2(hdc, iOldRop);
    SelectObject(hdc, hOldBrush);
    SelectObject(hdc, hOldPen);
    // The old brush and pen are selected back first, since GDI objects must not be deleted while a
    // device context holds them.
    DeleteObject(hBrush);
    DeleteObject(hPen);
    if (bMarkers) m_control.MarkRulers(&r);
}

// Selects the zone before reading the count, because the count belongs to the selected zone.
// Errors are caught here, so PaintZone still records its rectangle and the haze is drawn.
void SDKPrevImgC::PaintSubWindows(HDC hdc, int iZone, const RECT& zoneClient) {
    try {
        KelZoneBracket bracket(Tags(), !Single());
        if (Tags().pWindow) Tags().pWindow->SetLong(0, iZone);
        const int c = KelZoneTags::Long(Tags().pSubCount);
        for (int n = 1; n <= c; ++n)
            PaintSubWindow(hdc, iZone, n, zoneClient);
    } catch (int iCode) {
        char szText[64];
        std::snprintf(szText, sizeof szText, "KelErr: Error %x", iCode);
        MessageBoxA(nullptr, szText, "paintSubWindows", MB_OK);
    }
}

// A sub-window's rectangle is relative to its zone, so it is converted first and then shifted by
// the zone's client corner. While it is dragged, the step before drawing decides the place and the
// finish after drawing decides whether the drag is over.
void SDKPrevImgC::PaintSubWindow(HDC hdc, int iZone, int iSub, const RECT& zoneClient) {
    const RECT zonePage = m_LastRead;
    const RECT subPage = ZoneRect(iZone, iSub);
    RECT r = PageToClient(subPage);
    // Reading the sub-window replaced m_LastRead; the zone's rectangle is restored for the next
    // sub-window and for the drag step.
    m_LastRead = zonePage;
    OffsetRect(&r, zoneClient.left, zoneClient.top);
    const bool bMoving = m_iState == KEL_PREVIEW_MOVING_SUB && iZone == m_iDragZone && iSub == m_iDragSub;
    if (bMoving) r = SubWindowMoveStep(r, subPage, zoneClient);
    HPEN hPen = CreatePen(PS_SOLID, kZonePenWidth, kSubWindowColor);
    HGDIOBJ hOldPen = SelectObject(hdc, hPen);
    HGDIOBJ hOldBrush = SelectObject(hdc, GetStockObject(NULL_BRUSH));
    Rectangle(hdc, r.left, r.top, r.right, r.bottom);
    SelectObject(hdc, hOldBrush);
    SelectObject(hdc, hOldPen);
    DeleteObject(hPen);
    if (iZone == m_iZone && iSub == m_iSub) DrawHandles(hdc, r, true);
    if (bMoving) SubWindowMoveFinish(hdc, r);
    if (m_hFont) {
        HGDIOBJ hOldFont = SelectObject(hdc, m_hFont);
        TEXTMETRICA tm{};
        GetTextMetricsA(hdc, &tm);
        const COLORREF old = SetTextColor(hdc, kSubLabelColor);
        const int iOldBk = SetBkMode(hdc, TRANSPARENT);
        std::string zoneText, subText;
        {
            KelZoneBracket bracket(Tags(), true, iZone, 0);
            const char* psz = Tags().pWindow ? Tags().pWindow->GetValueText(0, 0) : nullptr;
            zoneText = psz ? psz : "";
        }
        {
            KelZoneBracket bracket(Tags(), true, iZone, iSub);
            const char* psz = Tags().pSubWindow ? Tags().pSubWindow->GetValueText(0, 0) : nullptr;
            subText = psz ? psz : "";
        }
        // Both names are needed for "zone, sub"; if either is empty the label is the sub-window's
        // number.
        const std::string text =
            zoneText.empty() || subText.empty() ? std::to_string(iSub) : zoneText + ", " + subText;
        TextOutA(hdc, r.left + tm.tmAveCharWidth / 2 + 2, r.top + tm.tmExternalLeading, text.c_str(),
                 static_cast<int>(text.size()));
        SetBkMode(hdc, iOldBk);
        SetTextColor(hdc, old);
        SelectObject(hdc, hOldFont);
    }
}

// Takes the last rectangle as the current zone and the others as covered areas. The empty test
// protects the calls to back(). The clip window is made before the inner hazes, and if that fails
// no haze is drawn; bOn governs the outer haze alone.
void SDKPrevImgC::PaintHaze(HDC hdc, const std::vector<RECT>& drawn) {
    KelPreviewHostI* p = m_control.PreviewHost();
    if (!p || drawn.empty()) return;
    const KelHazeSettings& s = p->Haze();
    RECT client{};
    GetClientRect(m_hWnd, &client);
    OutGrayHaze outer(hdc, client, drawn.back(), s);
    if (!outer.MakeClipWindow()) return;
    for (std::size_t i = 0; i + 1 < drawn.size(); ++i) {
        InGrayHaze inner(hdc, client, drawn[i], s, static_cast<int>(i));
        inner.Do();
    }
    if (s.bOn) outer.Do();
}

void SDKPrevImgC::PaintCrossHair(HDC hdc) {
    HWND hFocus = GetFocus();
    // The cross shows only while this window or its parent has the keyboard focus.
    if (hFocus != m_hWnd && hFocus != GetParent(m_hWnd)) return;
    RECT rc{};
    GetClientRect(m_hWnd, &rc);
    m_Cross.x = std::min<LONG>(std::max<LONG>(m_Cross.x, 2), rc.right - 1);
    m_Cross.y = std::min<LONG>(std::max<LONG>(m_Cross.y, 2), rc.bottom - 1);
    // Gap and arm length follow the smaller client side: at 800 the arms run from 10 to 40 pixels
    // off the centre, so the point itself stays uncovered.
    const int m = std::min(rc.right, rc.bottom), e = m / 80, d = m / 20;
    HPEN hPen = CreatePen(PS_SOLID, 1, kSubWindowColor);
    HGDIOBJ hOld = SelectObject(hdc, hPen);
    const POINT c = m_Cross;
    const int dirs[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    for (const auto& dir : dirs) {
        MoveToEx(hdc, c.x + dir[0] * e, c.y + dir[1] * e, nullptr);
        LineTo(hdc, c.x + dir[0] * d, c.y + dir[1] * d);
    }
    SelectObject(hdc, hOld);
    DeleteObject(hPen);
}

// ---- Scrolling ----

void SDKPrevImgC::Scroll(int iBar, WPARAM wParam) {
    SCROLLINFO si{sizeof si, SIF_ALL};
    GetScrollInfo(m_hWnd, iBar, &si);
    int pos = si.nPos;
    const int page = static_cast<int>(si.nPage);
    switch (LOWORD(wParam)) {
    case SB_LINEUP:
        pos = std::max(0, pos - 1);
        break;
    case SB_LINEDOWN:
        pos = std::min(100, pos + 1);
        break;
    case SB_PAGEUP:
        pos = std::max(0, pos - page);
        break;
    case SB_PAGEDOWN:
        pos = std::min(100, pos + page);
        break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK:
        pos = HIWORD(wParam);
        break;
    case SB_TOP:
        pos = 0;
        break;
    case SB_BOTTOM:
        pos = 100;
        break;
    default:
        return;
    }
    SetScrollPos(m_hWnd, iBar, pos, TRUE);
    if (KelPreviewHostI* p = m_control.PreviewHost()) p->SetForceRefresh(true);
    Refreshed();
}

// ---- Colour dropper ----

void SDKPrevImgC::EnterDropper() {
    // Entry works only from the idle marker. A second call would save the dropper's own values
    // over the ones LeaveDropper has to restore.
    KelPreviewHostI* p = m_control.PreviewHost();
    if (!p || p->DropperMarker() != KEL_DROPPER_IDLE) return;
    KelDialogHostI& host = Host();
    m_iState = KEL_PREVIEW_DROPPER;
    if (SDKTagBaseC* pOn = TagByNumber(host, kDropperOn)) {
        // The value is saved before it is set to 1, so that a cancelled pick can put it back.
        m_lSaved5813 = pOn->GetLong(0);
        pOn->SetLong(0, 1);
    }
    SDKTagBaseC* pMarker = TagByNumber(host, kDropperMarker);
    p->SetDropperMarker(pMarker ? pMarker->GetLong(0) : 0);
    m_bSavedRulers = m_control.Rulers();
    m_control.SetRulers(false);
    EnableScrollBar(m_hWnd, SB_BOTH, ESB_ENABLE_BOTH);
    ShowScrollBar(m_hWnd, SB_BOTH, TRUE);
    if (SDKTagBaseC* t = TagByNumber(host, kPickRed)) m_lSaved5856 = t->GetLong(0);
    if (SDKTagBaseC* t = TagByNumber(host, kPickGreen)) m_lSaved5857 = t->GetLong(0);
    if (SDKTagBaseC* t = TagByNumber(host, kPickBlue)) m_lSaved5858 = t->GetLong(0);
    p->SetForceRefresh(true);
    Refreshed();
}

// With iKeep 0 the picked colours and the on setting return to their saved values; otherwise they
// stay as they are. In both cases the rulers come back and the zoom level returns to 0. Without a
// matching EnterDropper the marker is idle and nothing happens.
void SDKPrevImgC::LeaveDropper(int iKeep) {
    KelPreviewHostI* p = m_control.PreviewHost();
    if (!p || p->DropperMarker() == KEL_DROPPER_IDLE) return;
    KelDialogHostI& host = Host();
    ShowScrollBar(m_hWnd, SB_BOTH, FALSE);
    m_control.SetRulers(m_bSavedRulers);
    if (Tags().pZoomLevel) Tags().pZoomLevel->SetLong(0, 0);
    p->SetDropperMarker(KEL_DROPPER_IDLE);
    m_iState = KEL_PREVIEW_IDLE;
    if (iKeep == 0) {
        if (SDKTagBaseC* t = TagByNumber(host, kPickRed)) t->SetLong(0, m_lSaved5856);
        if (SDKTagBaseC* t = TagByNumber(host, kPickGreen)) t->SetLong(0, m_lSaved5857);
        if (SDKTagBaseC* t = TagByNumber(host, kPickBlue)) t->SetLong(0, m_lSaved5858);
        if (SDKTagBaseC* t = TagByNumber(host, kDropperOn)) t->SetLong(0, m_lSaved5813);
    }
    p->SetForceRefresh(true);
    Refreshed();
}

// Asks the callback for the colour under a client point and writes it to the three colour
// settings. Answers 0 on success, also when the colour was already set, and KEL_ERR_SOFTWARE when
// the pick cannot be made.
std::int32_t SDKPrevImgC::PickColor(int x, int y) {
    KelPreviewHostI* p = m_control.PreviewHost();
    KelPreviewPaintProc pfn = p ? p->PaintCallback() : nullptr;
    if (!pfn || m_control.RecordedPaintUserData() == 0) return KEL_ERR_SOFTWARE;
    const KelWord ud = p->PaintUserData();
    std::int32_t xr[2] = {0, 0}, yr[2] = {0, 0}, ox = 0, oy = 0, scale = 0;
    Call(pfn, KelPaintCommandWith(282, KEL_PAINT_READ_TAG), xr, ud);
    Call(pfn, KelPaintCommandWith(283, KEL_PAINT_READ_TAG), yr, ud);
    Call(pfn, KelPaintCommandWith(KEL_VIEW_ORIGIN_X, KEL_PAINT_READ_TAG), &ox, ud);
    Call(pfn, KelPaintCommandWith(KEL_VIEW_ORIGIN_Y, KEL_PAINT_READ_TAG), &oy, ud);
    Call(pfn, KelPaintCommandWith(KEL_VIEW_SCALE, KEL_PAINT_READ_TAG), &scale, ud);
    SDKRatC w(0, 1), l(0, 1);
    p->PageSizeInch(&w, &l);
    RECT rc{};
    GetClientRect(m_hWnd, &rc);
    const std::uint32_t sLo = static_cast<std::uint32_t>(scale) & 0xFFFF;
    const std::uint32_t sHi = static_cast<std::uint32_t>(scale) >> 16;
    // A zero low half of the scale would divide by zero: no pick.
    if (rc.right <= 0 || rc.bottom <= 0 || !xr[0] || !yr[0] || !w.Numerator() || !l.Numerator() || !sLo)
        return KEL_ERR_SOFTWARE;
    KelWord context = 0;
    if (p->PickContext(&context) < 0) return KEL_ERR_SOFTWARE;
    // Adds the scroll origin and undoes the display scale, in 64 bits so the product does not
    // overflow. With origin 300, x 100, high half 2400 and low half 1200, the result is 400 * 2400
    // / 1200 = 800.
    KelPickData pick{sizeof(KelPickData), static_cast<std::int32_t>((std::int64_t{ox} + x) * sHi / sLo),
                     static_cast<std::int32_t>((std::int64_t{oy} + y) * sHi / sLo), 0};
    // The pick runs with the context from PickContext, not with the user data used for the reads
    // above.
    if (Call(pfn, KEL_PAINT_PICK, &pick, context) != 0) return KEL_ERR_SOFTWARE;
    bool bChanged = false;
    const std::uint16_t ids[3] = {kPickRed, kPickGreen, kPickBlue};
    const std::int32_t values[3] = {GetRValue(pick.dwColor), GetGValue(pick.dwColor),
                                    GetBValue(pick.dwColor)};
    for (int i = 0; i < 3; ++i) {
        SDKTagBaseC* t = TagByNumber(Host(), ids[i]);
        // Writing only differing values avoids a refresh when the same colour is picked again.
        if (t && t->GetLong(0) != values[i]) {
            t->SetLong(0, values[i]);
            bChanged = true;
        }
    }
    if (bChanged) Refreshed();
    return 0;
}

// ---- The window ----

LRESULT SDKPrevImgC::WindowMessage(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    // The halves are signed: with the mouse captured a point can lie left of or above the client,
    // and 0xFFFF must read as -1.
    const POINT pt{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    switch (uMessage) {
    case WM_PAINT:
        OnPaint(hWnd);
        return 0;
    // Claims the background as erased; the painting covers the whole client, and erasing first
    // would flicker.
    case WM_ERASEBKGND:
        return 1;
    case WM_HSCROLL:
        Scroll(SB_HORZ, wParam);
        return 0;
    case WM_VSCROLL:
        Scroll(SB_VERT, wParam);
        return 0;
    case WM_KEYDOWN: {
        // Arrow keys move by a page of the matching bar; other keys fall through both tests and do
        // nothing.
        const int iBar = wParam == VK_LEFT || wParam == VK_RIGHT ? SB_HORZ : SB_VERT;
        if (wParam == VK_LEFT || wParam == VK_UP)
            Scroll(iBar, SB_PAGEUP);
        else if (wParam == VK_RIGHT || wParam == VK_DOWN)
            Scroll(iBar, SB_PAGEDOWN);
        return 0;
    }
    case WM_KILLFOCUS:
        m_control.TrackRulers(0, 0);
        return 0;
    case WM_MOUSEMOVE:
        OnMouseMove(wParam, pt);
        return 0;
    case WM_LBUTTONDOWN:
        OnLeftDown(wParam, pt);
        return 0;
    case WM_LBUTTONUP:
        OnLeftUp(pt);
        return 0;
    case WM_RBUTTONUP:
        if (m_iState == KEL_PREVIEW_DROPPER) LeaveDropper(0);
        return 0;
    case WM_DESTROY: {
        if (KelPreviewHostI* p = m_control.PreviewHost()) {
            // A dropper still open is cancelled first, while the window and the callback are
            // usable, so the saved settings are restored before the callback frees its data.
            if (p->DropperMarker() != KEL_DROPPER_IDLE) LeaveDropper(0);
            if (KelPreviewPaintProc pfn = p->PaintCallback())
                Call(pfn, KEL_PAINT_FREE, nullptr, p->PaintUserData());
        }
        DetachWindow(hWnd);
        return 0;
    }
    default:
        return DefWindowProcA(hWnd, uMessage, wParam, lParam);
    }
}

// Clears each handle after use, so a second call deletes nothing twice. With the user data at 0,
// messages that arrive after WM_DESTROY go to DefWindowProcA, and with m_hWnd null the destructor
// leaves the window alone.
void SDKPrevImgC::DetachWindow(HWND hWnd) {
    if (m_bOwnFont && m_hFont) DeleteObject(m_hFont);
    m_hFont = nullptr;
    if (m_hZonePen) DeleteObject(m_hZonePen);
    m_hZonePen = nullptr;
    SetWindowLongPtrA(hWnd, GWLP_USERDATA, 0);
    m_hWnd = nullptr;
}

// Messages sent before WM_CREATE find no user data and get the default treatment; the object is
// attached from the creation parameter at WM_CREATE.
LRESULT CALLBACK SDKPrevImgWndProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    return KelImageWindowProc<SDKPrevImgC, &SDKPrevImgC::WindowMessageCreate, &SDKPrevImgC::WindowMessage>(
        "SDKPrevImgWndProc", hWnd, uMessage, wParam, lParam);
}
