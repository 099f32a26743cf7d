// Editing the zones in the preview image: hit tests, the mouse, committing rectangles to the zone
// settings, creating, deleting and stepping through zones and sub-windows, and the cursor.
#include <algorithm>
#include <cstdio>

#include "tags/sdktags.h"
#include "ui/dialogs/dialoghost.h"
#include "ui/dialogs/driverui.h"
#include "ui/preview/previmg.h"

namespace {

// Page pixels taken off each side of the current zone, so a new area starts 40 narrower and 40
// shorter.
constexpr int kNewZoneInset = 20;
// Client pixels, so the smallest size on the page that a drag can reach depends on the display
// scale.
constexpr int kMinDragGap = 8;

void ShowHitError(int iCode, const char* pszCaption) {
    char szText[64];
    // The number is shown in hexadecimal: code 26 appears as 1a.
    std::snprintf(szText, sizeof szText, "KelErr: Error %x", iCode);
    MessageBoxA(nullptr, szText, pszCaption, MB_OK);
}

// Left and top belong to the rectangle, right and bottom do not, so an empty rectangle contains no
// point.
bool Inside(const RECT& r, POINT pt) {
    return pt.x >= r.left && pt.x < r.right && pt.y >= r.top && pt.y < r.bottom;
}
// Width plus height, not area: 10 by 100 gives 110 and ranks above 50 by 50, which gives 100.
int Extent(const RECT& r) { return (r.right - r.left) + (r.bottom - r.top); }

// A tag that is absent is skipped, so callers need no null test of their own.
void SetRat(SDKTagBaseC* pTag, const SDKRatC& v) {
    if (pTag) pTag->SetRational(0, v.Numerator(), v.Denominator());
}

} // namespace

// ---- Hit tests ----

KelHitResult SDKPrevImgC::HitTest(POINT pt) {
    // The order of the tests settles overlaps: handles of the current zone, handles of the current
    // sub-window, edges of the current zone, edges of the other zones, sub-window borders, the
    // inside of the current zone, and last the smallest zone around the point. Moving a test
    // changes what a click selects.
    KelHitResult hit;
    if (m_iState == KEL_PREVIEW_DROPPER) {
        hit.iZone = 0;
        return hit;
    }
    const KelZoneTags& t = Tags();
    try {
        KelZoneBracket bracket(t, !Single());
        const int f = Single() ? 0 : KelZoneTags::Long(t.pCountFront);
        const int b = Single() ? 0 : KelZoneTags::Long(t.pCountBack);
        const RECT cur = PageToClient(Single() ? ZoneRect() : ZoneRect(m_iZone, 0));
        // The added 3 stands for the current zone and is returned alone when the point is merely
        // inside it; the handle bits come on top. For the current sub-window the same role falls
        // to 0x1A.
        if (std::uint32_t h = KelHandleHit(cur, pt)) return KelHitResult{m_iZone, 0, h + 3, cur};
        if (!Single() && m_iSub != 0) {
            RECT sub = PageToClient(ZoneRect(m_iZone, m_iSub));
            // A sub-window rectangle is relative to its zone. With the zone at client x = 40, a
            // sub-window at 10 is drawn, and hit, at 50.
            OffsetRect(&sub, cur.left, cur.top);
            if (std::uint32_t h = KelHandleHit(sub, pt)) return KelHitResult{m_iZone, m_iSub, h + 0x1A, sub};
        }
        if (std::uint32_t e = KelEdgeHit(cur, pt)) return KelHitResult{m_iZone, 0, e + 3, cur};
        if (!Single()) {
            auto edges = [&](int z) -> bool {
                const RECT r = PageToClient(ZoneRect(z, 0));
                if (std::uint32_t e = KelEdgeHit(r, pt)) {
                    // The base is 3 for the current zone and 1 for another one, so the caller can
                    // tell a border that can be dragged from one that only selects.
                    hit = KelHitResult{z, 0, e + (z == m_iZone ? 3u : 1u), r};
                    return true;
                }
                return false;
            };
            for (int z = 1; z <= f; ++z)
                if (edges(z)) return hit;
            for (int z = -1; z >= -b; --z)
                if (edges(z)) return hit;
            // Sub-window borders of the current zone.
            if (t.pWindow) t.pWindow->SetLong(0, m_iZone);
            // The count belongs to the selected zone, so the window tag has to be written before
            // this read.
            const int c = KelZoneTags::Long(t.pSubCount);
            if (c >= 1) {
                for (int n = 1; n <= c; ++n) {
                    RECT sub = PageToClient(ZoneRect(m_iZone, n));
                    OffsetRect(&sub, cur.left, cur.top);
                    // The first border hit wins, in number order. The base is 0xA, and 0x10 more
                    // for the current sub-window gives the 0x1A used for its handles.
                    if (std::uint32_t e = KelEdgeHit(sub, pt))
                        return KelHitResult{m_iZone, n, e + 0xA + (n == m_iSub ? 0x10u : 0u), sub};
                }
            }
        }
        // One pixel more on each side, because Inside leaves out the right and bottom edges.
        RECT grown = cur;
        InflateRect(&grown, 1, 1);
        if (Inside(grown, pt)) return KelHitResult{m_iZone, 0, KelHandleHit(cur, pt) + 3, cur};
        if (!Single()) {
            int iBest = KEL_NO_ZONE, iBestExtent = 0;
            RECT best{};
            auto inside = [&](int z) {
                const RECT r = PageToClient(ZoneRect(z, 0));
                if (!Inside(r, pt)) return;
                // With <= a tie goes to the zone visited later. Front zones come first, so if
                // zones 1 and -1 cover the same area, -1 is returned.
                if (iBest == KEL_NO_ZONE || Extent(r) <= iBestExtent) {
                    iBest = z;
                    iBestExtent = Extent(r);
                    best = r;
                }
            };
            for (int z = 1; z <= f; ++z)
                inside(z);
            for (int z = -1; z >= -b; --z)
                inside(z);
            if (iBest != KEL_NO_ZONE)
                return KelHitResult{iBest, 0,
                                    iBest == m_iZone ? 3u : static_cast<std::uint32_t>(KEL_HIT_ZONE), best};
        }
    } catch (int iCode) {
        // The error is shown and the search ends with whatever hit holds, so callers of a hit test
        // need not catch the integer codes.
        ShowHitError(iCode, "hitTest");
    }
    return hit;
}

KelHitResult SDKPrevImgC::SubWindowHitTest(POINT pt) {
    KelHitResult hit;
    // Callers test iSub > 0, so -1 means that no sub-window lies under the point.
    hit.iSub = -1;
    if (Single()) return hit;
    const KelZoneTags& t = Tags();
    try {
        KelZoneBracket bracket(t, true, m_iZone, 0);
        const RECT zone = PageToClient(ZoneRect(m_iZone, 0));
        const int c = KelZoneTags::Long(t.pSubCount);
        RECT bestRect{};
        int iBest = -1, iBestExtent = 0;
        for (int n = 1; n <= c; ++n) {
            RECT sub = PageToClient(ZoneRect(m_iZone, n));
            OffsetRect(&sub, zone.left, zone.top);
            // A border ends the search at once, even if a smaller sub-window with a higher number
            // also contains the point.
            if (std::uint32_t e = KelEdgeHit(sub, pt))
                return KelHitResult{m_iZone, n, e + 0xA + (n == m_iSub ? 0x10u : 0u), sub};
            // Strictly smaller, so a tie keeps the lower number, the reverse of the zone search in
            // HitTest.
            if (Inside(sub, pt) && (iBest < 0 || Extent(sub) < iBestExtent)) {
                iBest = n;
                iBestExtent = Extent(sub);
                bestRect = sub;
            }
        }
        if (iBest > 0) {
            // Only the current sub-window reports handles; another one gets the plain code, which
            // the callers use to tell it apart.
            const std::uint32_t code = iBest == m_iSub ? KelHandleHit(bestRect, pt) + 0x1A
                                                       : static_cast<std::uint32_t>(KEL_HIT_SUBWINDOW);
            return KelHitResult{m_iZone, iBest, code, bestRect};
        }
    } catch (int iCode) {
        ShowHitError(iCode, "hitTest");
    }
    return hit;
}

// ---- Committing ----

void SDKPrevImgC::CommitRect(const RECT& page, int iZone, int iSub, bool bKeepRight) {
    // Takes a rectangle in page pixels and stores it as inches. For a sub-window the rectangle is
    // relative to its zone. Storing a zone, iSub 0, also brings its sub-windows back inside, which
    // is why the sub-window count is read here.
    const KelZoneTags& t = Tags();
    KelZoneBracket bracket(t, !Single(), iZone, iSub);
    const int c = KelZoneTags::Long(t.pSubCount);
    const int u = KelZoneTags::Long(t.pUnits);
    const int s = KelZoneTags::Long(t.pSnap);
    const SDKRatC rx = t.pXRes ? t.pXRes->GetRational(0) : SDKRatC(0, 1);
    const SDKRatC ry = t.pYRes ? t.pYRes->GetRational(0) : SDKRatC(0, 1);
    KelInchRect in;
    auto write = [&](const KelInchRect& v) {
        SetRat(t.pXInch, v.x);
        SetRat(t.pYInch, v.y);
        SetRat(t.pWidthInch, v.w);
        SetRat(t.pLengthInch, v.h);
    };
    // If the snap is switched off, has no unit or cannot be done, the exact conversion further
    // down is used instead.
    if (s && u && KelSnapToUnits(u, page, rx, ry, &in)) {
        write(in);
        if (!Single() && iSub == 0 && c >= 1 && t.pSubWindow) {
            for (int j = 1; j <= c; ++j) {
                t.pSubWindow->SetLong(0, j);
                // ZoneRect reads the sub-window just selected. The clamp works in page
                // coordinates, so the rectangle is moved out by the zone's corner and back again:
                // with the zone at 100, a left edge of 10 goes to 110 and returns as 10 if it
                // fitted.
                RECT sub = ZoneRect();
                OffsetRect(&sub, page.left, page.top);
                KelClampSubWindow(page, sub);
                OffsetRect(&sub, -page.left, -page.top);
                // A sub-window that cannot be snapped keeps its stored values.
                if (KelSnapToUnits(u, sub, rx, ry, &in)) write(in);
            }
        }
        return;
    }
    // Nothing has been written at this point, so a failed conversion leaves the settings as they
    // were.
    if (!KelExactInches(page, rx, ry, &in)) return;
    // X goes in first and alone, because the value the tag really keeps decides the width below.
    SetRat(t.pXInch, in.x);
    if (bKeepRight && t.pXInch) {
        // The left edge lands on a whole pixel of the page: the width takes up the difference.
        const SDKRatC stored = t.pXInch->GetRational(0);
        // Converts the stored X back to pixels. At 300 per inch, pixel 100 is 1/3 inch; if the tag
        // keeps 0.33, that is pixel 99, so the width grows by 1 and the right edge stays in place
        // while the left one is dragged.
        const std::int32_t back = SDKRatC::Multiply(stored, rx).Quotient();
        if (back != page.left) {
            RECT wider = page;
            wider.right += page.left - back;
            KelExactInches(wider, rx, ry, &in);
            SetRat(t.pXInch, in.x);
        }
    }
    SetRat(t.pYInch, in.y);
    // Width and length are written only now, since the correction above may have recomputed them.
    SetRat(t.pWidthInch, in.w);
    SetRat(t.pLengthInch, in.h);
    if (!Single() && iSub == 0 && c >= 1 && t.pSubWindow) {
        // Keeps the zone's size: from the next line on, the same tags give the values of the
        // selected sub-window.
        const SDKRatC w0 = in.w, h0 = in.h;
        for (int j = 1; j <= c; ++j) {
            t.pSubWindow->SetLong(0, j);
            SDKRatC x = t.pXInch->GetRational(0), y = t.pYInch->GetRational(0);
            const SDKRatC w = t.pWidthInch->GetRational(0), h = t.pLengthInch->GetRational(0);
            // Only the position moves, never the size. In a zone 4 wide, a sub-window at 3 with
            // width 2 ends at 5, one too far, so it goes to 4 - 2 = 2.
            if (SDKRatC::Subtract(SDKRatC::Add(x, w), w0).Numerator() > 0) x = SDKRatC::Subtract(w0, w);
            if (SDKRatC::Subtract(SDKRatC::Add(y, h), h0).Numerator() > 0) y = SDKRatC::Subtract(h0, h);
            SetRat(t.pXInch, x);
            SetRat(t.pYInch, y);
            SetRat(t.pWidthInch, w);
            SetRat(t.pLengthInch, h);
        }
    }
}

// ---- Creating, deleting, stepping ----

void SDKPrevImgC::SelectZone(int iZone) {
    // A sub-window number has meaning only within its zone, so it drops to 0 on each change of
    // zone. The members and the tags are set together before Refreshed is called.
    m_iZone = iZone;
    m_iSub = 0;
    KelZoneTags::SetLong(Tags().pWindow, iZone);
    KelZoneTags::SetLong(Tags().pSubWindow, 0);
    Refreshed();
}

void SDKPrevImgC::NewZone() {
    const KelZoneTags& t = Tags();
    // Read before any tag changes, since the new zone is derived from the current one.
    RECT r = ZoneRect(m_iZone, 0);
    const int f = KelZoneTags::Long(t.pCountFront), b = KelZoneTags::Long(t.pCountBack);
    // The sign gives the side: positive for the front, negative for the back, and 0 when no
    // further zone can be made.
    const int z = KelNewZoneNumber(m_iZone, f, b, KelZoneTags::LastLong(t.pCountFront),
                                   KelZoneTags::LastLong(t.pCountBack), false);
    if (z == 0) return;
    // The count goes up before the zone is selected, so that the new number already exists when
    // the window tag receives it. A new zone -3 sets the back count to 3.
    if (z < 0)
        KelZoneTags::SetLong(t.pCountBack, -z);
    else
        KelZoneTags::SetLong(t.pCountFront, z);
    KelZoneTags::SetLong(t.pWindow, z);
    KelZoneTags::SetLong(t.pSubWindow, 0);
    // Sets the count of the zone just selected, so the new zone starts without sub-windows.
    KelZoneTags::SetLong(t.pSubCount, 0);
    InflateRect(&r, -kNewZoneInset, -kNewZoneInset);
    CommitRect(r, z, 0);
    m_iZone = z;
    m_iSub = 0;
    InvalidateRect(m_hWnd, nullptr, FALSE);
    Refreshed();
}

void SDKPrevImgC::NewSubWindow() {
    const KelZoneTags& t = Tags();
    // Zone 0 gets no sub-windows here; it stands for both sides rather than one zone.
    if (!t.pSubCount || !t.pSubWindow || m_iZone == 0) return;
    RECT r = ZoneRect(m_iZone, 0);
    KelZoneTags::SetLong(t.pWindow, m_iZone);
    // Sub-windows carry the numbers 1 .. count; a new one is count + 1 within SubWindow's choices.
    const int n = KelZoneTags::Long(t.pSubCount) + 1;
    if (n > KelZoneTags::LastLong(t.pSubWindow)) return;
    t.pSubCount->SetLong(0, n);
    t.pSubWindow->SetLong(0, n);
    // Sub-window positions count from the corner of the zone, so the zone is first moved to the
    // origin. A zone of 1000 by 800 gives a sub-window from (20, 20) to (980, 780).
    OffsetRect(&r, -r.left, -r.top);
    InflateRect(&r, -kNewZoneInset, -kNewZoneInset);
    CommitRect(r, m_iZone, n);
    m_iSub = n;
    InvalidateRect(m_hWnd, nullptr, FALSE);
    Refreshed();
}

void SDKPrevImgC::ResetZone(int iZone, int iSub) {
    // Writes the selection tags but leaves m_iZone and m_iSub alone, so a caller that resets
    // another zone has to select the wanted one afterwards. The selection comes first because the
    // size limits are read for it.
    const KelZoneTags& t = Tags();
    KelZoneTags::SetLong(t.pWindow, iZone);
    KelZoneTags::SetLong(t.pSubWindow, iSub);
    if (t.pXInch) t.pXInch->SetRational(0, 0, 1);
    if (t.pYInch) t.pYInch->SetRational(0, 0, 1);
    SetRat(t.pWidthInch, KelZoneTags::LastRational(t.pWidthInch));
    SetRat(t.pLengthInch, KelZoneTags::LastRational(t.pLengthInch));
    InvalidateRect(m_hWnd, nullptr, FALSE);
    Refreshed();
}

void SDKPrevImgC::DeleteSubWindow(int iZone, int iSub) {
    const KelZoneTags& t = Tags();
    try {
        KelZoneTags::SetLong(t.pWindow, iZone);
        const int c = KelZoneTags::Long(t.pSubCount);
        // Deleting means lowering the count, so only the highest number can go. Of three
        // sub-windows, 3 is deleted while 1 or 2 only beeps; otherwise the numbers after it would
        // have to shift.
        if (iSub == c && c > 0) {
            t.pSubCount->SetLong(0, c - 1);
            KelZoneTags::SetLong(t.pSubWindow, 0);
            m_iSub = 0;
            InvalidateRect(m_hWnd, nullptr, FALSE);
        } else {
            MessageBeep(0);
        }
        Refreshed();
    } catch (int iCode) {
        Host().ShowError(iCode);
    }
}

void SDKPrevImgC::DeleteCurrent() {
    if (!Editable()) return;
    // A selected sub-window takes precedence; the zone itself is touched only when none is
    // selected.
    if (m_iSub != 0) {
        DeleteSubWindow(m_iZone, m_iSub);
        return;
    }
    const KelZoneTags& t = Tags();
    // Counts are read once up front, because the branches below change them.
    const int z = m_iZone, f = KelZoneTags::Long(t.pCountFront), b = KelZoneTags::Long(t.pCountBack);
    if (z == 0 && f == 1 && b == 1) {
        // Both sides: each side's only zone back to the whole page.
        ResetZone(0, 0);
        {
            KelZoneBracket bracket(t, true);
            ResetZone(1, 0);
            ResetZone(-1, 0);
        }
        // ResetZone has moved the window tag, so zone 0 is selected again here.
        SelectZone(0);
    } else if (z > 0 && z == f && f == 1) {
        // The last zone of the front side is never removed, only set back to the full size.
        ResetZone(z, 0);
    } else if (z > 0 && z == f) {
        // Zone 3 of 3 leaves a count of 2 and selects zone 2.
        KelZoneTags::SetLong(t.pCountFront, f - 1);
        SelectZone(f - 1);
    } else if ((z < 0 && z == -b) || (z == 0 && b == 0)) {
        // Also reached for zone 0 with no back zones, which is reset like a last remaining zone.
        // With more, zone -3 of 3 leaves a count of 2 and selects -2.
        if (b <= 1) {
            ResetZone(z, 0);
        } else {
            KelZoneTags::SetLong(t.pCountBack, b - 1);
            SelectZone(-b + 1);
        }
    } else {
        // A zone in the middle cannot go, since zones are numbered without gaps up to the count.
        MessageBeep(0);
    }
}

// Mode 1 stays among the sub-windows of the zone and wraps round, mode 0 goes through them and
// then on to the next zone, and mode 2 goes straight to the zones. Mode 1 also changes zone when
// there are no sub-windows.
void SDKPrevImgC::Navigate(bool bNext, int iMode) {
    const KelZoneTags& t = Tags();
    const int z = m_iZone;
    if (z == 0 || !Editable()) return;
    // The count below is that of the selected zone, so the tags are first brought in line with the
    // members.
    KelZoneTags::SetLong(t.pWindow, z);
    KelZoneTags::SetLong(t.pSubWindow, m_iSub);
    const int c = KelZoneTags::Long(t.pSubCount);
    const int s = m_iSub;
    // Stays -1 when no sub-window step applies, which leads to the zone step at the end.
    int iSubStep = -1;
    if (iMode == 1 && c > 0) {
        // With three sub-windows, going on from 3 gives 1, and going back from 1, or from 0 when
        // none is selected, gives 3.
        iSubStep = bNext ? (s >= c ? 1 : s + 1) : (s <= 1 ? c : s - 1);
    } else if (iMode == 0) {
        // No wrap here: past the last sub-window, or back from the first, nothing is set and the
        // zone changes. With s = 0 a step forward picks sub-window 1.
        if (bNext && s + 1 <= c)
            iSubStep = s + 1;
        else if (!bNext && s - 1 >= 1)
            iSubStep = s - 1;
    }
    if (iSubStep >= 0) {
        KelZoneTags::SetLong(t.pSubWindow, iSubStep);
        m_iSub = iSubStep;
        Refreshed();
        return;
    }
    // SelectZone clears the sub-window, so a new zone is entered with none selected.
    const int next = KelZoneStep(z, KelZoneTags::Long(t.pCountFront), KelZoneTags::Long(t.pCountBack), bNext);
    SelectZone(next);
}

void SDKPrevImgC::ArrowKey(UINT uKey) {
    // While the dropper is active the arrows move its cross by one pixel and pick again, and the
    // zones stay as they are.
    if (m_iState == KEL_PREVIEW_DROPPER) {
        m_Cross.x += uKey == VK_LEFT ? -1 : uKey == VK_RIGHT ? 1 : 0;
        m_Cross.y += uKey == VK_UP ? -1 : uKey == VK_DOWN ? 1 : 0;
        PickColor(m_Cross.x, m_Cross.y);
        InvalidateRect(m_hWnd, nullptr, FALSE);
        return;
    }
    switch (uKey) {
    case VK_LEFT:
        Navigate(false, 1);
        break;
    case VK_UP:
        Navigate(false, 2);
        break;
    case VK_RIGHT:
        Navigate(true, 1);
        break;
    case VK_DOWN:
        Navigate(true, 2);
        break;
    default:
        break;
    }
}

void SDKPrevImgC::SetHitCursor(std::uint32_t dwCode) {
    if (dwCode == KEL_HIT_DROPPER) {
        // If the cursor resource cannot be loaded, the code falls through to the ordinary choice
        // below.
        if (HCURSOR h = LoadCursorA(Host().ModuleInstance(), "CURSOR_DROPPER")) {
            SetCursor(h);
            return;
        }
    }
    LPCWSTR id = IDC_ARROW;
    if (!Editable()) {
        SetCursor(LoadCursorW(nullptr, id));
        return;
    }
    // The corners are tested before the sides, so a corner gets its diagonal arrow. A code for the
    // current sub-window without any direction leaves the cursor as it is.
    if (dwCode & KEL_HIT_HANDLE_OR_EDGE) {
        if (dwCode & (KEL_HIT_TOP_LEFT | KEL_HIT_BOTTOM_RIGHT))
            id = IDC_SIZENWSE;
        else if (dwCode & (KEL_HIT_TOP_RIGHT | KEL_HIT_BOTTOM_LEFT))
            id = IDC_SIZENESW;
        else if (dwCode & (KEL_HIT_LEFT | KEL_HIT_RIGHT))
            id = IDC_SIZEWE;
        else if (dwCode & (KEL_HIT_TOP | KEL_HIT_BOTTOM))
            id = IDC_SIZENS;
        else if (dwCode & KEL_HIT_CURRENT_SUB)
            return;
        else
            id = IDC_UPARROW;
    } else if (dwCode & KEL_HIT_DRAGGABLE) {
        id = IDC_SIZEALL;
    }
    SetCursor(LoadCursorW(nullptr, id));
}

// ---- Repainting after changes ----

void SDKPrevImgC::InvalidateAround(int iZone, int iSub) {
    const KelZoneTags& t = Tags();
    RECT r;
    {
        // The bracket covers only the block that reads the rectangle; it has ended before the unit
        // and snap tags are read.
        KelZoneBracket bracket(t, !Single(), iZone, iSub);
        r = PageToClient(ZoneRect());
        if (iSub != 0 && !Single()) {
            // A sub-window's place is relative to its zone.
            const RECT zone = PageToClient(ZoneRect(iZone, 0));
            OffsetRect(&r, zone.left, zone.top);
        }
    }
    int sx = 0, sy = 0;
    const int u = KelZoneTags::Long(t.pUnits);
    if (KelZoneTags::Long(t.pSnap) && u) {
        const KelPreviewScale sc = Scale();
        // A page size of 0 is replaced by 100, which keeps the divisors below from becoming 0 on
        // its account.
        const std::int64_t iw = KelZoneTags::Long(t.pWidth) ? KelZoneTags::Long(t.pWidth) : 100;
        const std::int64_t il = KelZoneTags::Long(t.pLength) ? KelZoneTags::Long(t.pLength) : 100;
        const SDKRatC rx = m_control.XResolution(), ry = m_control.YResolution();
        const std::int64_t dx = rx.Denominator() * iw * (u == 1 ? 8 : 1000);
        const std::int64_t dy = ry.Denominator() * il * (u == 1 ? 8 : 1000);
        const std::int64_t k = u == 1 ? 1 : 254;
        // Width of one snap step in client pixels. With unit 1, 600 dots per inch, a page of 4800
        // dots and cw = 400, this is 400 * 600 / (4800 * 8) = 6.25, cut to 6.
        if (dx) sx = static_cast<int>(sc.cw * rx.Numerator() * k / dx);
        if (dy) sy = static_cast<int>(sc.ch * ry.Numerator() * k / dy);
    }
    // The margin covers the distance since the previous mouse point, so the place the frame has
    // left is repainted along with the new one. For a step of 6, a move of 10 and a label 30 wide,
    // the rectangle grows by 51 on the left and right.
    const int dx = std::abs(m_Cur.x - m_Prev.x) + m_iLabelWidth, dy = std::abs(m_Cur.y - m_Prev.y);
    InflateRect(&r, sx + dx + 5, sy + dy + 5);
    InvalidateRect(m_hWnd, &r, FALSE);
}

void SDKPrevImgC::SnapshotZones() {
    const KelZoneTags& t = Tags();
    // In single mode one rectangle and the two selection numbers are enough.
    if (Single()) {
        m_iRecZone = KelZoneTags::Long(t.pWindow);
        m_iRecSub = KelZoneTags::Long(t.pSubWindow);
        m_RecSingle = ZoneRect();
        return;
    }
    KelZoneBracket bracket(t, true);
    m_iRecFront = KelZoneTags::Long(t.pCountFront);
    m_iRecBack = KelZoneTags::Long(t.pCountBack);
    // Zones are stored at their own number and slot 0 stays unused, hence the 1. With 2 front
    // zones and a limit of 8, nine slots are made; the vectors never shrink.
    const int iFrontRoom = std::max(m_iRecFront, KelZoneTags::LastLong(t.pCountFront)) + 1;
    const int iBackRoom = std::max(m_iRecBack, KelZoneTags::LastLong(t.pCountBack)) + 1;
    if (static_cast<int>(m_FrontRects.size()) < iFrontRoom) m_FrontRects.resize(iFrontRoom);
    if (static_cast<int>(m_BackRects.size()) < iBackRoom) m_BackRects.resize(iBackRoom);
    for (int z = 1; z <= m_iRecFront; ++z) {
        bracket.Set(z, 0);
        m_FrontRects[z] = ZoneRect();
    }
    for (int z = 1; z <= m_iRecBack; ++z) {
        // Back zones are selected by their negative number but stored under the positive one.
        bracket.Set(-z, 0);
        m_BackRects[z] = ZoneRect();
    }
}

void SDKPrevImgC::CheckZonesMoved() {
    const KelZoneTags& t = Tags();
    if (Single()) {
        const RECT now = ZoneRect();
        if (KelZoneTags::Long(t.pWindow) != m_iRecZone || KelZoneTags::Long(t.pSubWindow) != m_iRecSub ||
            !EqualRect(&now, &m_RecSingle))
            InvalidateAround(0, 0);
        return;
    }
    // Moved zones are collected first and invalidated after the bracket has ended, since
    // InvalidateAround opens one of its own.
    std::vector<int> moved;
    {
        KelZoneBracket bracket(t, true);
        for (int z = 1; z <= m_iRecFront && z < static_cast<int>(m_FrontRects.size()); ++z) {
            // The current zone is left out: the drag step already invalidates it.
            if (z == m_iZone) continue;
            bracket.Set(z, 0);
            const RECT now = ZoneRect();
            if (!EqualRect(&now, &m_FrontRects[z])) moved.push_back(z);
        }
        for (int z = 1; z <= m_iRecBack && z < static_cast<int>(m_BackRects.size()); ++z) {
            if (-z == m_iZone) continue;
            bracket.Set(-z, 0);
            const RECT now = ZoneRect();
            if (!EqualRect(&now, &m_BackRects[z])) moved.push_back(-z);
        }
    }
    for (int z : moved)
        InvalidateAround(z, 0);
}

// ---- Mouse ----

void SDKPrevImgC::ZoneMoveStep() {
    const RECT page = ZoneRect(m_iDragZone, 0);
    const RECT r = PageToClient(page);
    // A previous point of (-1, -1) marks the first step of a drag. It only notes where inside the
    // zone the mouse took hold, so the zone does not jump to the pointer.
    if (m_Prev.x == -1 && m_Prev.y == -1) {
        m_Grab = POINT{m_Cur.x - r.left, m_Cur.y - r.top};
        return;
    }
    const KelPreviewScale s = Scale();
    const LONG w = r.right - r.left, h = r.bottom - r.top;
    LONG left = std::max<LONG>(0, m_Cur.x - m_Grab.x), top = std::max<LONG>(0, m_Cur.y - m_Grab.y);
    // Keeps the size and pushes the zone back inside: with cw = 400, a zone 150 wide that would
    // start at 300 is put at 250. One wider than the page starts at 0.
    if (left + w > static_cast<LONG>(s.cw)) left = std::max<LONG>(0, static_cast<LONG>(s.cw) - w);
    if (top + h > static_cast<LONG>(s.ch)) top = std::max<LONG>(0, static_cast<LONG>(s.ch) - h);
    const RECT moved{left, top, left + w, top + h};
    // Holds the rectangle before the move and has to be set ahead of CommitDragStep, which
    // converts a move with bSizeFromRect false.
    m_LastRead = page;
    CommitDragStep(page, moved, false, false);
}

void SDKPrevImgC::CommitDragStep(const RECT& before, const RECT& client, bool bSizeFromRect,
                                 bool bKeepRight) {
    RECT committed;
    {
        KelZoneBracket bracket(Tags(), !Single(), m_iDragZone, 0);
        const RECT target = ClientToPage(client, bSizeFromRect);
        CommitRect(target, m_iDragZone, 0, bKeepRight);
        // Read back because snapping or rounding may have stored something other than the target.
        // The ruler marks and the comparison below use what the settings now hold.
        committed = ZoneRect();
    }
    const RECT markers = PageToClient(committed);
    m_control.MarkRulers(&markers);
    // A mouse move too small to change the stored rectangle causes no repaint and no refresh.
    if (!EqualRect(&committed, &before)) {
        InvalidateAround(m_iDragZone, 0);
        Refreshed();
    }
}

void SDKPrevImgC::ZoneResizeStep() {
    const RECT page = ZoneRect(m_iDragZone, 0);
    RECT r = PageToClient(page);
    const KelPreviewScale s = Scale();
    const LONG mx = std::clamp<LONG>(m_Cur.x, 0, static_cast<LONG>(s.cw));
    const LONG my = std::clamp<LONG>(m_Cur.y, 0, static_cast<LONG>(s.ch));
    const std::uint32_t h = m_dwDragCode & KEL_HIT_HANDLES;
    // Each handle moves the edges it touches, so the top left corner passes both this test and the
    // next. With the right edge at 100, the left one stops at 92 and cannot cross it.
    if (h & (KEL_HIT_TOP_LEFT | KEL_HIT_BOTTOM_LEFT | KEL_HIT_LEFT))
        r.left = std::min(mx, r.right - kMinDragGap);
    if (h & (KEL_HIT_TOP_LEFT | KEL_HIT_TOP_RIGHT | KEL_HIT_TOP))
        r.top = std::min(my, r.bottom - kMinDragGap);
    if (h & (KEL_HIT_TOP_RIGHT | KEL_HIT_BOTTOM_RIGHT | KEL_HIT_RIGHT))
        r.right = std::max(mx, r.left + kMinDragGap);
    if (h & (KEL_HIT_BOTTOM_RIGHT | KEL_HIT_BOTTOM_LEFT | KEL_HIT_BOTTOM))
        r.bottom = std::max(my, r.top + kMinDragGap);
    // When the left edge moves, rounding of X would shift the right edge too, so CommitRect is
    // asked to make up for it in the width.
    const bool bKeepRight = (h & (KEL_HIT_TOP_LEFT | KEL_HIT_BOTTOM_LEFT | KEL_HIT_LEFT)) != 0;
    CommitDragStep(page, r, true, bKeepRight);
}

RECT SDKPrevImgC::SubWindowMoveStep(const RECT& sub, const RECT& subPage, const RECT& zoneClient) {
    // The first step only records the grip and returns the rectangle unchanged for the caller.
    if (m_Prev.x == -1 && m_Prev.y == -1) {
        m_Grab = POINT{m_Cur.x - sub.left, m_Cur.y - sub.top};
        return sub;
    }
    const LONG w = sub.right - sub.left, h = sub.bottom - sub.top;
    const LONG zw = zoneClient.right - zoneClient.left, zh = zoneClient.bottom - zoneClient.top;
    // The result is relative to the zone: mouse at 120, grip 10 and zone at 50 give 60.
    LONG left = std::max<LONG>(0, m_Cur.x - m_Grab.x - zoneClient.left);
    LONG top = std::max<LONG>(0, m_Cur.y - m_Grab.y - zoneClient.top);
    if (left + w > zw) left = std::max<LONG>(0, zw - w);
    if (top + h > zh) top = std::max<LONG>(0, zh - h);
    // m_LastRead serves the zone as well. It is lent to the sub-window for the conversion and put
    // back at the end.
    const RECT zonePage = m_LastRead;
    {
        KelZoneBracket bracket(Tags(), !Single(), m_iDragZone, m_iDragSub);
        m_LastRead = subPage;
        RECT page = ClientToPage(RECT{left, top, left + w, top + h}, false);
        // The conversion rounds: inside the zone in page pixels too.
        const RECT zone = ZoneRect(m_iDragZone, 0);
        const LONG pw = zone.right - zone.left, ph = zone.bottom - zone.top;
        // Shifts the rectangle back by the overhang, but never beyond the left edge of the zone.
        // With a zone width of 500 and a right edge of 505 the shift is -5; if the left edge is at
        // 3, it is only -3.
        if (page.right > pw) OffsetRect(&page, std::max<LONG>(-page.left, pw - page.right), 0);
        if (page.bottom > ph) OffsetRect(&page, 0, std::max<LONG>(-page.top, ph - page.bottom));
        if (!EqualRect(&page, &subPage)) {
            CommitRect(page, m_iDragZone, m_iDragSub);
            Refreshed();
        }
    }
    m_LastRead = zonePage;
    return RECT{zoneClient.left + left, zoneClient.top + top, zoneClient.left + left + w,
                zoneClient.top + top + h};
}

void SDKPrevImgC::SubWindowMoveFinish(HDC hdc, const RECT& sub) {
    // The drag ends in the paint after the button went up; until then each paint draws the outline
    // and moves the ruler marks.
    if (m_bDragFinished) {
        m_iState = KEL_PREVIEW_IDLE;
        if (GetCapture() == m_hWnd) ReleaseCapture();
        Refreshed();
        return;
    }
    FrameRect(hdc, &sub, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    m_control.MarkRulers(&sub);
}

void SDKPrevImgC::OnMouseMove(WPARAM wParam, POINT pt) {
    m_control.TrackRulers(pt.x, pt.y);
    const bool bLeft = (wParam & MK_LBUTTON) != 0;
    if (m_iState == KEL_PREVIEW_DROPPER) {
        SetHitCursor(KEL_HIT_DROPPER);
        m_Cross = pt;
        PickColor(pt.x, pt.y);
        return;
    }
    if (!Editable()) {
        SetHitCursor(0);
        return;
    }
    if (!bLeft) {
        KelHitResult hit = HitTest(pt);
        // Handles and edges found by HitTest take precedence; only a plain area gives way to a
        // sub-window lying on it.
        if (!(hit.dwCode & KEL_HIT_HANDLE_OR_EDGE) && !Single()) {
            const KelHitResult sub = SubWindowHitTest(pt);
            if (sub.iSub > 0) hit = sub;
        }
        SetHitCursor(hit.dwCode);
        // A move without the button ends whatever drag was left open, even if no button release
        // was received.
        m_iState = KEL_PREVIEW_IDLE;
        if (GetCapture() == m_hWnd) ReleaseCapture();
        return;
    }
    switch (m_iState) {
    case KEL_PREVIEW_IDLE: {
        KelHitResult hit = HitTest(pt);
        if (!(hit.dwCode & KEL_HIT_HANDLE_OR_EDGE)) {
            const KelHitResult sub = SubWindowHitTest(pt);
            if (sub.iSub > 0) hit = sub;
        }
        // With Ctrl or Shift held, the press has another meaning in OnLeftDown, so no drag starts
        // here.
        if (KelPreviewCtrlHeld() || KelPreviewShiftHeld()) return;
        if (hit.iZone != KEL_NO_ZONE) m_control.MarkRulers(&hit.rect);
        // A resize starts only in OnLeftDown, where the handle was pressed; from here only moves
        // begin.
        if ((hit.dwCode & KEL_HIT_HANDLES) || !(hit.dwCode & KEL_HIT_DRAGGABLE)) return;
        SetCapture(m_hWnd);
        m_Drag = hit.rect;
        m_Prev = POINT{-1, -1};
        m_Cur = pt;
        m_bDragFinished = false;
        m_dwDragCode = hit.dwCode;
        m_iDragZone = m_iZone;
        if (hit.dwCode & KEL_HIT_CURRENT_SUB) {
            m_iState = KEL_PREVIEW_MOVING_SUB;
            m_iDragSub = hit.iSub;
            // Also taken by the first paint; kept here for a window that paints late.
            m_Grab = POINT{pt.x - hit.rect.left, pt.y - hit.rect.top};
            InvalidateAround(m_iZone, hit.iSub);
            // The move step runs in the paint: each mouse point gets its own.
            UpdateWindow(m_hWnd);
        } else {
            m_iState = KEL_PREVIEW_MOVING;
            m_iDragSub = m_iSub;
            // Records the positions before the first step, so that CheckZonesMoved has something
            // to compare with.
            SnapshotZones();
            ZoneMoveStep();
        }
        return;
    }
    case KEL_PREVIEW_MOVING:
    case KEL_PREVIEW_RESIZING:
    case KEL_PREVIEW_MOVING_SUB:
        // The old point is saved before the new one replaces it; InvalidateAround needs both to
        // cover the path.
        m_Prev = m_Cur;
        m_Cur = pt;
        if (m_iState == KEL_PREVIEW_MOVING)
            ZoneMoveStep();
        else if (m_iState == KEL_PREVIEW_RESIZING)
            ZoneResizeStep();
        else {
            InvalidateAround(m_iZone, m_iSub);
            UpdateWindow(m_hWnd);
        }
        // The check has to come before the new snapshot, which would otherwise overwrite the
        // positions it compares with.
        CheckZonesMoved();
        SnapshotZones();
        return;
    case KEL_PREVIEW_NEW_ZONE:
        m_Prev = m_Cur;
        m_Cur = pt;
        InvalidateRect(m_hWnd, nullptr, FALSE);
        return;
    default:
        return;
    }
}

void SDKPrevImgC::OnLeftDown(WPARAM wParam, POINT pt) {
    SetFocus(m_control.Outer());
    if (m_iState == KEL_PREVIEW_DROPPER) {
        SetHitCursor(KEL_HIT_DROPPER);
        return;
    }
    if (!Editable()) return;
    (void)wParam;
    const KelHitResult hit = HitTest(pt);
    SetHitCursor(hit.dwCode);
    const KelZoneTags& t = Tags();
    if (KelPreviewCtrlHeld() && !Single()) {
        // Ctrl with a click on the opposite side joins both: with zone 1 current, a click on zone
        // -1, or the reverse, selects zone 0. Any other Ctrl click does nothing.
        if ((m_iZone == 1 || m_iZone == -1) && m_iSub == 0 && hit.iZone == -m_iZone && hit.iSub == 0 &&
            !(hit.dwCode & KEL_HIT_HANDLES)) {
            m_iZone = 0;
            m_iSub = 0;
            KelZoneTags::SetLong(t.pWindow, 0);
            Refreshed();
        }
        return;
    }
    if (m_iState != KEL_PREVIEW_IDLE) return;
    if (KelPreviewShiftHeld() && !Single()) {
        const int z =
            KelNewZoneNumber(m_iZone, KelZoneTags::Long(t.pCountFront), KelZoneTags::Long(t.pCountBack),
                             KelZoneTags::LastLong(t.pCountFront), KelZoneTags::LastLong(t.pCountBack), true);
        // Checked before the drag begins, so the user hears at once that no zone is left and no
        // band appears.
        if (z == 0) {
            MessageBeep(0);
            return;
        }
        SetCapture(m_hWnd);
        // An empty rectangle at the pressed point; PaintNewZoneBand uses it as the fixed corner.
        m_Drag = RECT{pt.x, pt.y, pt.x, pt.y};
        m_iState = KEL_PREVIEW_NEW_ZONE;
        m_Prev = POINT{-1, -1};
        m_Cur = pt;
        m_bDragFinished = false;
        InvalidateRect(m_hWnd, nullptr, FALSE);
        return;
    }
    if (hit.dwCode & KEL_HIT_HANDLES) {
        SetCapture(m_hWnd);
        m_Drag = hit.rect;
        m_dwDragCode = hit.dwCode & KEL_HIT_HANDLES;
        m_iDragZone = m_iZone;
        m_iState = KEL_PREVIEW_RESIZING;
        m_Prev = POINT{-1, -1};
        m_Cur = pt;
        m_bDragFinished = false;
        SnapshotZones();
        ZoneResizeStep();
        return;
    }
    // The press only selects and takes no capture. The state stays idle, so moving on with the
    // button held can start a drag from OnMouseMove.
    if (hit.iZone != KEL_NO_ZONE && hit.iZone != m_iZone) {
        m_iZone = hit.iZone;
        KelZoneTags::SetLong(t.pWindow, hit.iZone);
        // Read after the window tag is written, so it is the sub-window selected within the new
        // zone.
        m_iSub = KelZoneTags::Long(t.pSubWindow);
        Refreshed();
        InvalidateRect(m_hWnd, nullptr, FALSE);
        return;
    }
    if (hit.dwCode & KEL_HIT_DRAGGABLE) {
        SetCapture(m_hWnd);
        m_Drag = hit.rect;
        m_dwDragCode = hit.dwCode;
        m_iDragZone = m_iZone;
        m_iState = KEL_PREVIEW_MOVING;
        m_Prev = POINT{-1, -1};
        m_Cur = pt;
        m_bDragFinished = false;
        SnapshotZones();
        ZoneMoveStep();
    }
}

void SDKPrevImgC::OnLeftUp(POINT pt) {
    if (m_iState == KEL_PREVIEW_DROPPER) {
        KelPreviewHostI* p = m_control.PreviewHost();
        // The colour is picked only when a paint callback and nonzero user data exist; the dropper
        // is left in either case.
        if (p && p->PaintCallback() && m_control.RecordedPaintUserData() != 0) PickColor(pt.x, pt.y);
        LeaveDropper(1);
        return;
    }
    if (m_iState == KEL_PREVIEW_MOVING || m_iState == KEL_PREVIEW_RESIZING ||
        m_iState == KEL_PREVIEW_NEW_ZONE || m_iState == KEL_PREVIEW_MOVING_SUB) {
        m_Prev = m_Cur;
        m_Cur = pt;
        // Set before the repaint is requested, because the paint reads it to finish the drag.
        m_bDragFinished = true;
        if (m_iState == KEL_PREVIEW_NEW_ZONE) {
            InvalidateRect(m_hWnd, nullptr, FALSE);
        } else {
            InvalidateAround(m_iDragZone, m_iState == KEL_PREVIEW_MOVING_SUB ? m_iDragSub : 0);
        }
        Refreshed();
        // The drag ends at the next paint; a window that is not painted ends it here.
        UpdateWindow(m_hWnd);
        // A new zone is left out because it is created in the paint; going idle here would drop
        // the band before its zone exists.
        if (m_iState != KEL_PREVIEW_IDLE && m_iState != KEL_PREVIEW_NEW_ZONE) {
            m_iState = KEL_PREVIEW_IDLE;
            if (GetCapture() == m_hWnd) ReleaseCapture();
            Refreshed();
        }
    }
}

void SDKPrevImgC::PaintNewZoneBand(HDC hdc) {
    const KelPreviewScale s = Scale();
    // The fixed corner and the mouse are sorted, so the band may be drawn in any direction. The
    // clamps that follow keep it on the page.
    RECT band{std::min(m_Drag.left, m_Cur.x), std::min(m_Drag.top, m_Cur.y), std::max(m_Drag.left, m_Cur.x),
              std::max(m_Drag.top, m_Cur.y)};
    band.left = std::clamp<LONG>(band.left, 0, static_cast<LONG>(s.cw));
    band.right = std::clamp<LONG>(band.right, 0, static_cast<LONG>(s.cw));
    band.top = std::clamp<LONG>(band.top, 0, static_cast<LONG>(s.ch));
    band.bottom = std::clamp<LONG>(band.bottom, 0, static_cast<LONG>(s.ch));
    FrameRect(hdc, &band, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    m_control.MarkRulers(&band);
    if (!m_bDragFinished) return;
    const KelZoneTags& t = Tags();
    const RECT page = ClientToPage(band, true);
    // The number is worked out again from the current counts, not carried over from the press.
    const int z =
        KelNewZoneNumber(m_iZone, KelZoneTags::Long(t.pCountFront), KelZoneTags::Long(t.pCountBack),
                         KelZoneTags::LastLong(t.pCountFront), KelZoneTags::LastLong(t.pCountBack), true);
    // State and capture are given up whether or not a number was found, so the drag ends either
    // way.
    m_iState = KEL_PREVIEW_IDLE;
    if (GetCapture() == m_hWnd) ReleaseCapture();
    if (z != 0) {
        // The count tags hold no sign: zone -2 sets the back count to 2. Count, selection and
        // rectangle follow in this order, because CommitRect fills a zone that must already exist.
        KelZoneTags::SetLong(z < 0 ? t.pCountBack : t.pCountFront, z < 0 ? -z : z);
        KelZoneTags::SetLong(t.pWindow, z);
        KelZoneTags::SetLong(t.pSubWindow, 0);
        KelZoneTags::SetLong(t.pSubCount, 0);
        CommitRect(page, z, 0);
        m_iZone = z;
        m_iSub = 0;
        InvalidateRect(m_hWnd, nullptr, FALSE);
        Refreshed();
    } else {
        // No zone was made, so the repaint only removes the band.
        InvalidateRect(m_hWnd, nullptr, FALSE);
    }
}
