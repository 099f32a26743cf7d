// The preview control: the page size in pixels, the fitting of the control and its dialog to the page, the
// rulers, and the keys that edit the zones.
#include "ui/preview/preview.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "tags/sdktags.h"
#include "ui/dialogs/dialoghost.h"
#include "ui/dialogs/driverui.h"
#include "ui/preview/previmg.h"

namespace {

constexpr int kRulerThickness = 24;
// The widest gap in pixels at which OnCreate still takes the control to fill its dialog.
constexpr int kFitSlack = 30;
constexpr int kFrameMargin = 8;
constexpr DWORD kDialogFrame = 0x00400000; // WS_DLGFRAME
constexpr std::uint32_t kDialogNoFit = 0x80000000;
// Without these codes the dialog would use the arrow keys to move the focus instead of passing
// them to KeyMessage.
constexpr LRESULT kPreviewDlgCode = DLGC_WANTARROWS | DLGC_WANTCHARS;
constexpr COLORREF kRulerDark = RGB(64, 64, 64);
// Ticks start at this offset and run back towards the ruler's top or left edge.
constexpr int kTickBase = 22;

// Shared by all preview controls of the process and updated from the key messages they receive,
// not from the keyboard's actual state.
bool g_bShiftHeld = false;
bool g_bCtrlHeld = false;

RECT WindowRectOf(HWND hWnd) {
    RECT r{};
    if (hWnd) GetWindowRect(hWnd, &r);
    return r;
}

bool SameRect(const RECT& a, const RECT& b) { return EqualRect(&a, &b) != FALSE; }

} // namespace

bool KelPreviewShiftHeld() { return g_bShiftHeld; }
bool KelPreviewCtrlHeld() { return g_bCtrlHeld; }

// ---- Zone settings ----

void KelZoneTags::Find(KelDialogHostI& host) {
    // The pointers are looked up once, at creation, and held. The helpers below read a null
    // pointer as 0 and ignore a write to it, so callers need no test of their own.
    pWindow = host.WindowTag();
    pSubWindow = host.SubWindowTag();
    pCountFront = host.FindTag("WindowCountFront");
    pCountBack = host.FindTag("WindowCountBack");
    pSubCount = host.FindTag("SubWindowCount");
    pXInch = host.FindTag("XPositionInch");
    pYInch = host.FindTag("YPositionInch");
    pWidthInch = host.FindTag("ImageWidthInch");
    pLengthInch = host.FindTag("ImageLengthInch");
    pXRes = host.FindTag("XResolution");
    pYRes = host.FindTag("YResolution");
    pXPos = host.FindTag("XPosition");
    pYPos = host.FindTag("YPosition");
    pWidth = host.FindTag("ImageWidth");
    pLength = host.FindTag("ImageLength");
    pUnits = host.FindTag("Units");
    pSnap = host.FindTag("SnapCoords");
    pZoomLevel = host.FindTag("ZoomLevel");
}

std::int32_t KelZoneTags::Long(SDKTagBaseC* pTag) { return pTag ? pTag->GetLong(0) : 0; }

std::int32_t KelZoneTags::LastLong(SDKTagBaseC* pTag) {
    if (!pTag) return 0;
    ChoicePtr pChoice = pTag->GetChoice();
    // An empty choice has no last value, so its count is tested before the read.
    return pChoice && pChoice->GetCount() > 0 ? pChoice->GetLong(0xFFFE) : 0;
}

SDKRatC KelZoneTags::LastRational(SDKTagBaseC* pTag) {
    // Zero is written as 0/1, which keeps the denominator valid for later arithmetic.
    if (!pTag) return SDKRatC(0, 1);
    ChoicePtr pChoice = pTag->GetChoice();
    return pChoice && pChoice->GetCount() > 0 ? pChoice->GetRational(0xFFFE) : SDKRatC(0, 1);
}

void KelZoneTags::SetLong(SDKTagBaseC* pTag, std::int32_t lValue) {
    if (pTag) pTag->SetLong(0, lValue);
}

// Pushes the current zone and sub-zone so that code can select others and have the selection put
// back at the end of the scope. An inactive bracket pushes nothing, and its Set and destructor
// then do nothing.
KelZoneBracket::KelZoneBracket(const KelZoneTags& tags, bool bActive) : m_tags(tags) {
    if (!bActive) return;
    if (m_tags.pWindow) {
        m_tags.pWindow->PushValues();
        // Set after the push, so the destructor pops just what was really pushed.
        m_bWindow = true;
    }
    if (m_tags.pSubWindow) {
        m_tags.pSubWindow->PushValues();
        m_bSub = true;
    }
}

// Once the delegated constructor has finished, the object counts as built. If Set throws here, the
// destructor still runs and pops the values.
KelZoneBracket::KelZoneBracket(const KelZoneTags& tags, bool bActive, int iZone, int iSub)
    : KelZoneBracket(tags, bActive) {
    if (bActive) Set(iZone, iSub);
}

void KelZoneBracket::Set(int iZone, int iSub) {
    if (m_bWindow) m_tags.pWindow->SetLong(0, iZone);
    if (m_bSub) m_tags.pSubWindow->SetLong(0, iSub);
}

KelZoneBracket::~KelZoneBracket() {
    // Popped in the reverse order of the pushes. An exception leaving a destructor would end the
    // program, so error codes stop here.
    try {
        if (m_bSub) m_tags.pSubWindow->PopValues();
        if (m_bWindow) m_tags.pWindow->PopValues();
    } catch (int) {
        // The pop of a pushed value does not check it; nothing to put right here.
    }
}

// ---- The control ----

SDKPreviewC::~SDKPreviewC() {
    // The child windows keep raw pointers to these objects, so they must be destroyed before this
    // runs.
    delete m_pHRuler;
    delete m_pVRuler;
    delete m_pImage;
}

KelDialogHostI& SDKPreviewC::DialogHost() { return Ui()->Host(); }
KelPreviewHostI* SDKPreviewC::PreviewHost() { return Ui()->Host().PreviewHost(); }

// Reads up to three comma-separated fields: rulers, single zone, fit. "1,0,1" gives rulers and
// fit, "0,1" gives just the single zone, and an empty text turns all three off. The single-zone
// field counts only after a first field of exactly 0 or 1.
void SDKPreviewC::ParseText(const char* pszText) {
    const std::string t = pszText ? pszText : "";
    m_bRulers = !t.empty() && t != "0" && t.rfind("0,", 0) != 0;
    m_bSingle = (t.rfind("0,", 0) == 0 || t.rfind("1,", 0) == 0) && t.size() > 2 && t[2] == '1';
    const std::size_t c1 = t.find(',');
    const std::size_t c2 = c1 == std::string::npos ? c1 : t.find(',', c1 + 1);
    m_bFit = c2 != std::string::npos && c2 + 1 < t.size() && t[c2 + 1] == '1';
}

void SDKPreviewC::TrackRulers(int x, int y) {
    if (!m_bRulers) return;
    if (m_pHRuler) m_pHRuler->TrackTo(x, y);
    if (m_pVRuler) m_pVRuler->TrackTo(x, y);
}

void SDKPreviewC::MarkRulers(const RECT* pRect) {
    if (!m_bRulers) return;
    if (m_pHRuler) m_pHRuler->SetMarkers(pRect);
    if (m_pVRuler) m_pVRuler->SetMarkers(pRect);
}

RECT SDKPreviewC::ParentRect() const { return WindowRectOf(GetParent(m_hOuter)); }

// Narrows the dialog so that it ends where the preview begins, which leaves the preview outside
// the visible part. With the dialog's left edge at 100 and the control's at 400, the width becomes
// 300.
void SDKPreviewC::CutParentAtControl() {
    HWND hParent = GetParent(m_hOuter);
    if (!hParent || !m_bFitActive) return;
    const RECT control = WindowRectOf(m_hOuter);
    const RECT parent = WindowRectOf(hParent);
    SetWindowPos(hParent, nullptr, 0, 0, control.left - parent.left, parent.bottom - parent.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // Stops a later Layout(false) from widening the dialog again.
    m_bFitActive = false;
}

// Builds the control in a fixed order: settings looked up, base class created, layout computed,
// image and rulers made. The settings are saved first and restored on every way out, because the
// steps between may change them.
LRESULT SDKPreviewC::OnCreate(HWND hWnd, LPARAM lParam) {
    const auto* pCreate = reinterpret_cast<const CREATESTRUCTA*>(lParam);
    KelDialogHostI& host = DialogHost();
    host.SaveAllTags();
    bool bRestored = false;
    // The flag keeps one save from being restored twice when an error follows a restore.
    auto restore = [&] {
        if (!bRestored) host.RestoreAllTags();
        bRestored = true;
    };
    LRESULT common = 0;
    try {
        m_Tags.Find(host);
        GetWindowRect(hWnd, &m_Control);
        GetClientRect(hWnd, &m_ClientAtCreation);
        common = SDKCustCtrlC::DefWndProc(hWnd, WM_CREATE, 0, lParam);
        if (common < 0) {
            restore();
            return common;
        }
        HWND hParent = GetParent(hWnd);
        // The size at creation serves Layout as the least height of the dialog.
        m_Parent = m_ParentAtCreation = WindowRectOf(hParent);
        const RECT c = WindowRectOf(hWnd);
        const int iCaption = GetSystemMetrics(SM_CYCAPTION);
        // Fitting is on if the text asks for it or if the control nearly fills its dialog: at most
        // 30 pixels free at the right, at the bottom and below the caption. The left side is not
        // tested, so other controls may stand there.
        m_bFitActive =
            m_bFit || (m_Parent.bottom - c.bottom <= kFitSlack && m_Parent.right - c.right <= kFitSlack &&
                       c.top - m_Parent.top - iCaption <= kFitSlack);
        if (host.DialogFlags() & KEL_DLG_MAY_PREVIEW) {
            // Must come before the children, since they are created with the rectangles it
            // computes.
            Layout(true);
            if (!MakeImage(hWnd, pCreate)) {
                restore();
                // A result of -1 for WM_CREATE makes Windows drop the window.
                return -1;
            }
            if (m_bRulers) {
                m_pVRuler = new (std::nothrow) SDKRulerC(*this, false);
                m_pHRuler = new (std::nothrow) SDKRulerC(*this, true);
                // Both are allocated before the test; if one failed, the destructor frees the
                // other.
                if (!m_pVRuler || !m_pHRuler) {
                    restore();
                    return -1;
                }
                // The last argument hands the object to SDKRulerWndProc, which ties it to the
                // window at WM_CREATE.
                m_hVRuler = CreateWindowExA(0, "SDKRuler", "", WS_CHILD | WS_VISIBLE | WS_BORDER,
                                            m_VRuler.left, m_VRuler.top, m_VRuler.right - m_VRuler.left,
                                            m_VRuler.bottom - m_VRuler.top, hWnd, nullptr, pCreate->hInstance,
                                            m_pVRuler);
                m_hHRuler = CreateWindowExA(0, "SDKRuler", "", WS_CHILD | WS_VISIBLE | WS_BORDER,
                                            m_HRuler.left, m_HRuler.top, m_HRuler.right - m_HRuler.left,
                                            m_HRuler.bottom - m_HRuler.top, hWnd, nullptr, pCreate->hInstance,
                                            m_pHRuler);
            }
            Ui()->RefreshControls(1);
            if ((host.DialogFlags() & kDialogNoFit) && ConsultsNoFit()) CutParentAtControl();
        } else {
            CutParentAtControl();
        }
        restore();
    } catch (int iCode) {
        restore();
        ShowError(iCode);
        // Returns the base class's result, which is not negative here, so the window stays after
        // the error has been shown.
        return common;
    }
    return 0;
}

// Works in two steps: it measures the page in pixels, which happens at every call, and then fits
// dialog and control to the page's proportions. The second step needs active fitting or bForce.
void SDKPreviewC::Layout(bool bForce) {
    KelDialogHostI& host = DialogHost();
    {
        host.SaveAllTags();
        try {
            // The positions are zero just for the measurement; the restore below brings them back.
            if (m_Tags.pXInch) m_Tags.pXInch->SetRational(0, 0, 1);
            if (m_Tags.pYInch) m_Tags.pYInch->SetRational(0, 0, 1);
            SDKRatC w(0, 1), l(0, 1);
            MeasurePage(&w, &l);
            m_XRes = m_Tags.pXRes ? m_Tags.pXRes->GetRational(0) : SDKRatC(0, 1);
            m_YRes = m_Tags.pYRes ? m_Tags.pYRes->GetRational(0) : SDKRatC(0, 1);
            // Resolution times inches: 300 per inch and 17/2 inches give 2550 pixels. Negative
            // results become 0 before the cast, which would otherwise turn them into huge sizes.
            m_ulPW = static_cast<std::uint32_t>(std::max(0, SDKRatC::Multiply(m_XRes, w).Quotient()));
            m_ulPL = static_cast<std::uint32_t>(std::max(0, SDKRatC::Multiply(m_YRes, l).Quotient()));
        } catch (int iCode) {
            // The settings are back in place while the error is shown. The new save then gives the
            // restore below its partner.
            host.RestoreAllTags();
            ShowError(iCode);
            host.SaveAllTags();
        }
        host.RestoreAllTags();
    }
    if (!m_bFitActive && !bForce) return;
    HWND hParent = m_hOuter ? GetParent(m_hOuter) : nullptr;
    if (!hParent) return;
    // Without a page size or a resolution there is nothing to fit to.
    if (!m_ulPW || !m_ulPL) return;
    const int t = m_bRulers ? m_iThickness : 0;
    const bool bFramed = AlwaysFramed() || (GetWindowLongA(hParent, GWL_STYLE) & kDialogFrame) != 0;
    RECT control = WindowRectOf(m_hOuter);
    RECT parent = WindowRectOf(hParent);
    m_Parent = parent;
    // The virtual screen spans all monitors. If it reports no size, the work area and then the
    // main screen stand in.
    int sw = GetSystemMetrics(SM_CXVIRTUALSCREEN), sh = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    if (!sw || !sh) {
        RECT work{};
        if (SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0)) {
            sw = work.right - work.left;
            sh = work.bottom - work.top;
        } else {
            sw = GetSystemMetrics(SM_CXSCREEN);
            sh = GetSystemMetrics(SM_CYSCREEN);
        }
    }
    const int hCreation = m_ParentAtCreation.bottom - m_ParentAtCreation.top;
    // A dialog that reaches below the screen is pulled up to its edge, but never made lower than
    // it was at creation.
    if (parent.bottom > sh) parent.bottom = std::max<LONG>(sh, parent.top + hCreation);
    const LONG d = parent.bottom;
    const std::int64_t pw = m_ulPW, pl = m_ulPL;
    // f is the image height and g the width that follows from the page's proportions. With a
    // bottom of 932, a control top of 100, a frame margin of 8 and a ruler of 24, f is 800; a page
    // of 2550 x 3300 then gives g = 618. The products are 64 bits wide because they can exceed 32.
    std::int64_t f = d - (bFramed ? kFrameMargin : 0) - control.top - t;
    std::int64_t g = pw * f / pl;
    control.right = static_cast<LONG>(control.left + t + g);
    if (control.right + kFrameMargin > sw) {
        control.right = sw - kFrameMargin;
        // Too wide for the screen, so now the width is fixed and the height follows. With a screen
        // of 1000 and a control at 400 beside a ruler of 24, g becomes 568 and f, for the same
        // page, 735.
        g = sw - control.left - t - kFrameMargin;
        f = pl * g / pw;
        parent.bottom = static_cast<LONG>(control.top + f + t + kFrameMargin);
        if (parent.bottom - parent.top < hCreation) {
            // The height at creation is the floor, so the image is worked out again from the
            // height.
            parent.bottom = parent.top + hCreation;
            f = parent.bottom - control.top - t - kFrameMargin;
            g = pw * f / pl;
        }
    } else if (d - parent.top < hCreation) {
        parent.bottom = parent.top + hCreation;
        f = parent.bottom - control.top - t - kFrameMargin;
        g = pw * f / pl;
    }
    // A control that starts below the usable bottom would give a negative size.
    f = std::max<std::int64_t>(f, 0);
    g = std::max<std::int64_t>(g, 0);
    parent.right = control.right + kFrameMargin;
    if (!bFramed) {
        POINT at{control.left, control.top};
        ScreenToClient(hParent, &at);
        // An unframed dialog ends exactly where the preview ends, without a margin. The control's
        // position is therefore needed in the dialog's client coordinates.
        SetWindowPos(hParent, nullptr, 0, 0, static_cast<int>(at.x + g + t), static_cast<int>(t + f),
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    } else if (!SameRect(parent, m_Parent)) {
        SetWindowPos(hParent, nullptr, 0, 0, parent.right - parent.left, parent.bottom - parent.top,
                     SWP_NOMOVE | SWP_NOZORDER);
    }
    // Read again because Windows may grant a size other than the one asked for.
    m_Parent = WindowRectOf(hParent);
    SetLayout(RECT{0, 0, static_cast<LONG>(t + g), static_cast<LONG>(t + f)});
}

// Compares the control, the image and the rulers one by one with their last rectangles and touches
// just those that changed, which avoids needless repaints. The rectangles are stored even before
// the child windows exist, and OnCreate then uses them.
void SDKPreviewC::SetLayout(const RECT& rect) {
    if (!m_hOuter || SameRect(rect, m_Control)) return;
    m_Control = rect;
    SetWindowPos(m_hOuter, nullptr, 0, 0, rect.right - rect.left, rect.bottom - rect.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    const int t = m_bRulers ? m_iThickness : 0;
    // The image starts right of and below the rulers, or at the corner when there are none.
    const RECT image{t, t, rect.right, rect.bottom};
    if (!SameRect(image, m_Image)) {
        m_Image = image;
        if (m_hImage)
            MoveWindow(m_hImage, image.left, image.top, image.right - image.left, image.bottom - image.top,
                       TRUE);
    }
    if (m_bRulers) {
        // The vertical ruler runs along the image's left side and the horizontal one along its
        // top, so the corner between them stays free.
        const RECT v{0, m_Image.top, kRulerThickness, m_Image.bottom};
        const RECT h{m_Image.left, 0, m_Image.right, kRulerThickness};
        if (!SameRect(v, m_VRuler)) {
            m_VRuler = v;
            if (m_hVRuler)
                SetWindowPos(m_hVRuler, nullptr, 0, 0, v.right - v.left, v.bottom - v.top,
                             SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
        if (!SameRect(h, m_HRuler)) {
            m_HRuler = h;
            if (m_hHRuler)
                SetWindowPos(m_hHRuler, nullptr, 0, 0, h.right - h.left, h.bottom - h.top,
                             SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
    } else {
        m_VRuler = m_HRuler = RECT{};
        // Existing rulers are shrunk to nothing instead of being destroyed.
        for (HWND h : {m_hVRuler, m_hHRuler})
            if (h) SetWindowPos(h, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

// Reads the zone that is currently selected, stored as left, right, top, bottom. A zone at x = 100
// with a width of 50 gives 100 and 150.
SDKPreviewC::ZoneSnapshot SDKPreviewC::ReadZone() const {
    const std::int32_t x = KelZoneTags::Long(m_Tags.pXPos), y = KelZoneTags::Long(m_Tags.pYPos);
    return ZoneSnapshot{{x, x + KelZoneTags::Long(m_Tags.pWidth), y, y + KelZoneTags::Long(m_Tags.pLength)}};
}

// Selects the zones one after another and compares each with its record, so it must run inside a
// bracket that puts the selection back. pWindow must not be null.
bool SDKPreviewC::ZonesDiffer(const std::vector<ZoneSnapshot>& recorded, int iCount, bool bBack) const {
    for (int i = 1; i <= iCount && i < static_cast<int>(recorded.size()); ++i) {
        // Zones count from 1, and those of the back side have negative numbers: back zone 2 is
        // selected as -2.
        m_Tags.pWindow->SetLong(0, bBack ? -i : i);
        if (m_Tags.pSubWindow) m_Tags.pSubWindow->SetLong(0, 0);
        if (!(ReadZone() == recorded[i])) return true;
    }
    return false;
}

void SDKPreviewC::RecordZones(std::vector<ZoneSnapshot>& recorded, int iCount, bool bBack) const {
    // Room for every zone the count allows, grown when its maximum grows.
    const int iRoom =
        std::max(iCount, KelZoneTags::LastLong(bBack ? m_Tags.pCountBack : m_Tags.pCountFront)) + 2;
    // The list grows but never shrinks. Slot 0 stays unused, so zone i sits at index i.
    if (static_cast<int>(recorded.size()) < iRoom) recorded.resize(iRoom);
    for (int i = 1; i <= iCount; ++i) {
        m_Tags.pWindow->SetLong(0, bBack ? -i : i);
        if (m_Tags.pSubWindow) m_Tags.pSubWindow->SetLong(0, 0);
        recorded[i] = ReadZone();
    }
}

// Compares the present settings with the last Snapshot, the cheap values first. A value added here
// must also be recorded there, or the preview would either miss its changes or redraw at every
// refresh.
bool SDKPreviewC::HasChanged() {
    KelPreviewHostI* pPreview = PreviewHost();
    if (pPreview && pPreview->ForceRefresh()) {
        // The request is used up by this call, so it causes one redraw and not a series.
        pPreview->SetForceRefresh(false);
        return true;
    }
    // Without a snapshot there is nothing to compare with, so the first refresh draws.
    if (!m_bSnapshotTaken) return true;
    bool bChanged = false;
    if (!m_bSingle && m_Tags.pWindow) {
        KelZoneBracket bracket(m_Tags, true);
        bChanged = KelZoneTags::Long(m_Tags.pWindow) != m_lSnapWindow ||
                   KelZoneTags::Long(m_Tags.pSubWindow) != m_lSnapSub ||
                   KelZoneTags::Long(m_Tags.pCountFront) != m_lSnapFront ||
                   KelZoneTags::Long(m_Tags.pCountBack) != m_lSnapBack;
        // The zones are walked just when selection and counts match; a changed count already
        // settles the answer.
        if (!bChanged)
            bChanged = ZonesDiffer(m_Front, m_lSnapFront, false) || ZonesDiffer(m_Back, m_lSnapBack, true);
    } else {
        bChanged = !(ReadZone() == m_Single);
    }
    if (bChanged) return true;
    const SDKRatC xr = m_Tags.pXRes ? m_Tags.pXRes->GetRational(0) : SDKRatC(0, 1);
    const SDKRatC yr = m_Tags.pYRes ? m_Tags.pYRes->GetRational(0) : SDKRatC(0, 1);
    // Resolutions are compared by numerator and denominator, not by their quotient.
    return xr.Numerator() != m_SnapXRes.Numerator() || xr.Denominator() != m_SnapXRes.Denominator() ||
           yr.Numerator() != m_SnapYRes.Numerator() || yr.Denominator() != m_SnapYRes.Denominator() ||
           KelZoneTags::LastLong(m_Tags.pWidth) != m_lSnapMaxWidth ||
           KelZoneTags::LastLong(m_Tags.pLength) != m_lSnapMaxLength ||
           !SameRect(ParentRect(), m_SnapParent) ||
           (pPreview ? pPreview->PaintUserData() : 0) != m_RecordedUserData ||
           KelZoneTags::Long(m_Tags.pUnits) != m_lSnapUnits || KelZoneTags::Long(m_Tags.pSnap) != m_lSnapSnap;
}

void SDKPreviewC::Snapshot() {
    if (!m_bSingle && m_Tags.pWindow) {
        // RecordZones moves the selection, so the bracket has to span both calls.
        KelZoneBracket bracket(m_Tags, true);
        m_lSnapWindow = KelZoneTags::Long(m_Tags.pWindow);
        m_lSnapSub = KelZoneTags::Long(m_Tags.pSubWindow);
        m_lSnapFront = KelZoneTags::Long(m_Tags.pCountFront);
        m_lSnapBack = KelZoneTags::Long(m_Tags.pCountBack);
        RecordZones(m_Front, m_lSnapFront, false);
        RecordZones(m_Back, m_lSnapBack, true);
    } else {
        m_Single = ReadZone();
    }
    m_SnapXRes = m_Tags.pXRes ? m_Tags.pXRes->GetRational(0) : SDKRatC(0, 1);
    m_SnapYRes = m_Tags.pYRes ? m_Tags.pYRes->GetRational(0) : SDKRatC(0, 1);
    m_lSnapMaxWidth = KelZoneTags::LastLong(m_Tags.pWidth);
    m_lSnapMaxLength = KelZoneTags::LastLong(m_Tags.pLength);
    m_SnapParent = ParentRect();
    KelPreviewHostI* pPreview = PreviewHost();
    m_RecordedUserData = pPreview ? pPreview->PaintUserData() : 0;
    m_lSnapUnits = KelZoneTags::Long(m_Tags.pUnits);
    m_lSnapSnap = KelZoneTags::Long(m_Tags.pSnap);
    m_bSnapshotTaken = true;
}

// The layout goes first, since the check and the redraw depend on the new sizes. The snapshot
// comes last, so that it records what has just been drawn.
void SDKPreviewC::Refresh() {
    try {
        Layout(false);
        if (!m_pImage) return;
        // During a move neither a redraw nor a snapshot takes place, so the change is still
        // noticed at the first refresh afterwards. The range test relies on the order of the state
        // values.
        if (m_pImage->State() >= KEL_PREVIEW_MOVING && m_pImage->State() <= KEL_PREVIEW_MOVING_SUB) return;
        if (HasChanged()) {
            if (m_pHRuler) m_pHRuler->Refresh();
            if (m_pVRuler) m_pVRuler->Refresh();
            m_pImage->Refresh();
        }
        Snapshot();
    } catch (int iCode) {
        ShowError(iCode);
    }
}

bool SDKPreviewC::MakeImage(HWND hWnd, const CREATESTRUCTA* pCreate) {
    m_pImage = new (std::nothrow) SDKPrevImgC(*this);
    if (!m_pImage) return false;
    m_hImage = CreateWindowExA(0, "SDKPrevImg", "", WS_CHILD | WS_VISIBLE, m_Image.left, m_Image.top,
                               m_Image.right - m_Image.left, m_Image.bottom - m_Image.top, hWnd,
                               pCreate->hMenu, pCreate->hInstance, m_pImage);
    return true;
}

void SDKPreviewC::MeasurePage(SDKRatC* pWidth, SDKRatC* pLength) {
    // Without a host both sizes keep the caller's 0/1; Layout then gets a page of 0 pixels and
    // fits nothing.
    if (KelPreviewHostI* pPreview = PreviewHost()) pPreview->PageSizeInch(pWidth, pLength);
}

void SDKPreviewC::DestroyChildren() {
    for (HWND* p : {&m_hImage, &m_hHRuler, &m_hVRuler}) {
        // A child may already be gone with its parent. The handles are cleared, which makes a
        // second call harmless.
        if (*p && IsWindow(*p)) DestroyWindow(*p);
        *p = nullptr;
    }
}

void SDKPreviewC::EnterDropper() {
    if (m_pImage) m_pImage->EnterDropper();
}

void SDKPreviewC::LeaveDropper(int iKeep) {
    if (m_pImage) m_pImage->LeaveDropper(iKeep);
}

LRESULT SDKPreviewC::KeyMessage(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    if (uMessage == WM_KEYDOWN || uMessage == WM_KEYUP) {
        // The modifiers are tracked before the early return below, so they stay right with a
        // single zone as well.
        if (wParam == VK_SHIFT) g_bShiftHeld = uMessage == WM_KEYDOWN;
        if (wParam == VK_CONTROL) g_bCtrlHeld = uMessage == WM_KEYDOWN;
    }
    // With a single zone there is nothing to add, delete or step through, so Windows handles the
    // key.
    if (!m_pImage || m_bSingle) return DefWindowProcA(hWnd, uMessage, wParam, lParam);
    if (uMessage == WM_KEYDOWN) {
        switch (wParam) {
        case VK_SPACE:
            m_pImage->LeaveDropper(1);
            break;
        case VK_LEFT:
        case VK_RIGHT:
        case VK_UP:
        case VK_DOWN:
            m_pImage->ArrowKey(static_cast<UINT>(wParam));
            break;
        case VK_INSERT:
            // Insert adds a zone, Shift+Insert a sub-zone.
            if (g_bShiftHeld)
                m_pImage->NewSubWindow();
            else
                m_pImage->NewZone();
            break;
        case VK_DELETE:
            m_pImage->DeleteCurrent();
            return 0;
        default:
            break;
        }
    } else if (uMessage == WM_CHAR && wParam == '\t') {
        // Tab steps forward and Shift+Tab back. Returning at once keeps the key from the default
        // handling.
        m_pImage->Navigate(!g_bShiftHeld, 0);
        return 0;
    }
    return DefWindowProcA(hWnd, uMessage, wParam, lParam);
}

LRESULT CALLBACK SDKPreviewWndProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    return KelWindowBarrier("SDKPreviewWndProc", 0, [&]() -> LRESULT {
        if (uMessage == WM_CREATE) {
            KelDriverUi* pUi = KelCurrentUi();
            if (!pUi) return -1;
            auto* self = new (std::nothrow) SDKPreviewC(pUi);
            if (!self) return -1;
            // Attached before OnCreate, because the resizing done there already sends messages to
            // this window.
            self->Attach(hWnd, nullptr);
            const LRESULT r = self->OnCreate(hWnd, lParam);
            return r;
        }
        auto* self = static_cast<SDKPreviewC*>(SDKCustCtrlC::FromWindow(hWnd));
        if (!self) return DefWindowProcA(hWnd, uMessage, wParam, lParam);
        switch (uMessage) {
        case WM_SETFONT:
            return 1;
        case WM_GETDLGCODE:
            return kPreviewDlgCode;
        case WM_SETFOCUS:
            // Repaints the image when the control gets the focus, without erasing the background
            // first.
            if (self->ImageWindow()) InvalidateRect(self->ImageWindow(), nullptr, FALSE);
            return 0;
        case WM_KEYDOWN:
        case WM_KEYUP:
        case WM_CHAR:
            return self->KeyMessage(hWnd, uMessage, wParam, lParam);
        case WM_DESTROY:
            // The children go first: their objects die with the control's.
            self->DestroyChildren();
            return SDKCustCtrlC::DefWndProc(hWnd, uMessage, wParam, lParam);
        default:
            return DefWindowProcA(hWnd, uMessage, wParam, lParam);
        }
    });
}

// ---- Rulers ----

void SDKRulerC::Refresh() {
    if (!m_hWnd) return;
    const KelZoneTags& tags = m_control.Tags();
    // The stored values are those of the last paint and are not updated here; DrawTicks and Paint
    // do that. The ruler therefore counts as changed until it has really been drawn again.
    bool bChanged = KelZoneTags::Long(tags.pUnits) != m_lUnits || KelZoneTags::Long(tags.pWidth) != m_llPW ||
                    KelZoneTags::Long(tags.pLength) != m_llPL;
    RECT rc{};
    GetClientRect(m_hWnd, &rc);
    if (m_bHorizontal)
        bChanged = bChanged || m_iOrigin != rc.left || m_iLength != rc.right - rc.left;
    else
        bChanged = bChanged || m_iOrigin != rc.top || m_iLength != rc.bottom - rc.top;
    if (bChanged) InvalidateRect(m_hWnd, nullptr, TRUE);
}

// Draws by XOR, so a second call at the same position removes the line and restores what was under
// it. Callers must remember where a line stands and erase it there exactly once.
void SDKRulerC::XorLine(HDC hdc, int iPos) {
    // A position outside the ruler is skipped for drawing and erasing alike, so the pairs still
    // match.
    if (iPos < 0 || iPos > m_iLength) return;
    RECT rc{};
    GetClientRect(m_hWnd, &rc);
    HPEN hPen = CreatePen(PS_DOT, 1, RGB(255, 255, 255));
    HGDIOBJ hOld = SelectObject(hdc, hPen);
    const int iOldRop = SetROP2(hdc, R2_XORPEN);
    if (m_bHorizontal) {
        MoveToEx(hdc, iPos, 0, nullptr);
        LineTo(hdc, iPos, rc.bottom - 2);
    } else {
        MoveToEx(hdc, 0, iPos, nullptr);
        LineTo(hdc, rc.right - 2, iPos);
    }
    SetROP2(hdc, iOldRop);
    SelectObject(hdc, hOld);
    DeleteObject(hPen);
}

void SDKRulerC::TrackTo(int x, int y) {
    if (!m_hWnd) return;
    HDC hdc = GetDC(m_hWnd);
    if (!hdc) return;
    // The old line goes before the new one is drawn. The point 0,0 stands for no pointer and
    // leaves the ruler without a line.
    if (m_iTrack >= 0) XorLine(hdc, m_iTrack);
    m_iTrack = -1;
    if (x != 0 || y != 0) {
        m_iTrack = (m_bHorizontal ? x : y) - 1;
        XorLine(hdc, m_iTrack);
    }
    ReleaseDC(m_hWnd, hdc);
}

// Null removes the markers. An edge that did not move is left alone, since drawing it again would
// erase it; -1 marks an edge that is not shown.
void SDKRulerC::SetMarkers(const RECT* pRect) {
    const RECT none{-1, -1, -1, -1};
    const RECT next = pRect ? *pRect : none;
    if (!m_hWnd) {
        // Before the window exists the markers are just kept; the first Paint draws them.
        m_Markers = next;
        return;
    }
    HDC hdc = GetDC(m_hWnd);
    if (!hdc) return;
    const int a0 = m_bHorizontal ? m_Markers.left : m_Markers.top;
    const int b0 = m_bHorizontal ? m_Markers.right : m_Markers.bottom;
    const int a1 = m_bHorizontal ? next.left : next.top;
    const int b1 = m_bHorizontal ? next.right : next.bottom;
    if (a0 != a1) {
        if (a0 >= 0) XorLine(hdc, a0);
        if (a1 >= 0) XorLine(hdc, a1);
    }
    if (b0 != b1) {
        if (b0 >= 0) XorLine(hdc, b0);
        if (b1 >= 0) XorLine(hdc, b1);
    }
    m_Markers = next;
    ReleaseDC(m_hWnd, hdc);
}

void SDKRulerC::DrawTicks(HDC hdc) {
    const KelZoneTags& tags = m_control.Tags();
    const int iUnits = KelZoneTags::Long(tags.pUnits);
    // Remembers what this drawing is based on; Refresh compares against these values.
    m_lUnits = iUnits;
    m_llPW = KelZoneTags::Long(tags.pWidth);
    m_llPL = KelZoneTags::Long(tags.pLength);
    RECT image{};
    if (m_control.ImageWindow()) GetClientRect(m_control.ImageWindow(), &image);
    const double c = m_bHorizontal ? KelRulerPixelsPerUnit(iUnits, static_cast<std::uint32_t>(image.right),
                                                           m_control.XResolution(), m_control.PageWidth())
                                   : KelRulerPixelsPerUnit(iUnits, static_cast<std::uint32_t>(image.bottom),
                                                           m_control.YResolution(), m_control.PageLength());
    // Without a usable scale the ruler stays blank, and the divisions by c below are avoided.
    if (c <= 0.0) return;
    HGDIOBJ hOldFont = SelectObject(hdc, GetStockObject(ANSI_VAR_FONT));
    HGDIOBJ hOldPen = SelectObject(hdc, GetStockObject(BLACK_PEN));
    const int iOldBk = SetBkMode(hdc, TRANSPARENT);
    TEXTMETRICA tm{};
    GetTextMetricsA(hdc, &tm);
    // The digits of the largest label decide the scale: 125 whole units along the ruler need 3
    // digits.
    const int n = static_cast<int>(m_iLength / c);
    int iDigits = 1;
    for (int v = n; v >= 10; v /= 10)
        ++iDigits;
    const KelRulerScale& s = KelChooseRulerScale(iUnits, c, iDigits);
    const std::int64_t last = s.multiples[s.count - 1];
    // u counts fractions of a unit, s.h of them per unit. With 96 pixels per unit and s.h = 8 a
    // step is 12 pixels; u = 16 then lies at pixel 192 and is labelled 2.
    const double step = c / s.h;
    std::int64_t u = static_cast<std::int64_t>(std::ceil(m_iOrigin / step));
    // Rounds up to a multiple of the finest tick: with last = 4, 5 becomes 8.
    u = (u + last - 1) / last * last;
    // The position is computed anew from u each time, so rounding errors do not add up along the
    // ruler.
    for (double v = u * step; v <= m_iLength; u += last, v = u * step) {
        const int a = static_cast<int>(v + 0.5);
        if (a < m_iOrigin || a >= m_iLength || a == m_iOrigin) continue;
        int i = 0;
        // Takes the first multiple in the table that divides u, which picks the tick's length; if
        // none fits, the last one is used.
        while (i < s.count - 1 && u % s.multiples[i] != 0)
            ++i;
        const int p = a - m_iOrigin;
        if (m_bHorizontal) {
            MoveToEx(hdc, p, kTickBase, nullptr);
            LineTo(hdc, p, kTickBase - s.lengths[i]);
        } else {
            MoveToEx(hdc, kTickBase, p, nullptr);
            LineTo(hdc, kTickBase - s.lengths[i], p);
        }
        // Just the ticks of the first multiple carry a number.
        if (i != 0) continue;
        char szLabel[24];
        std::snprintf(szLabel, sizeof szLabel, "%lld", static_cast<long long>((u < 0 ? -u : u) / s.h));
        int x = m_bHorizontal ? p + 1 : 3;
        int y = m_bHorizontal ? 0 : p;
        // A label that would run past the ruler's end stands before its tick instead of being cut off.
        int iExtent = 0;
        for (const char* q = szLabel; *q; ++q) {
            SIZE glyph{};
            GetTextExtentPoint32A(hdc, q, 1, &glyph);
            if (m_bHorizontal) {
                // Measures exactly as the drawing loop below moves: a 1 advances 4 pixels without
                // an offset, other digits 6 with an offset of 1. For "12" and a last glyph 7 wide
                // that is 4 + 1 + 7 = 12. Changing one loop means changing both.
                const int xd = iExtent + (*q == '1' ? 0 : 1);
                iExtent = q[1] ? iExtent + (*q == '1' ? 4 : 6) : xd + glyph.cx;
            } else {
                // On the vertical ruler the digits stand below one another, set 3 pixels closer
                // than the font height.
                iExtent += q[1] ? tm.tmHeight - 3 : tm.tmHeight;
            }
        }
        if (m_bHorizontal && x + iExtent > m_iLength) x = std::max(0, p - iExtent - 1);
        if (!m_bHorizontal && y + iExtent > m_iLength) y = std::max(0, p - iExtent);
        for (const char* q = szLabel; *q; ++q) {
            if (m_bHorizontal) {
                const int xd = *q == '1' ? x : x + 1;
                TextOutA(hdc, xd, y, q, 1);
                x += *q == '1' ? 4 : 6;
            } else {
                TextOutA(hdc, x, y, q, 1);
                y += tm.tmHeight - 3;
            }
        }
    }
    SetBkMode(hdc, iOldBk);
    SelectObject(hdc, hOldPen);
    SelectObject(hdc, hOldFont);
}

// Sets the origin and length first, because the ticks, the tracking line and the markers are all
// placed by them.
void SDKRulerC::Paint(HDC hdc) {
    ++m_iPaints;
    RECT rc{};
    GetClientRect(m_hWnd, &rc);
    HPEN hWhite = CreatePen(PS_SOLID, 1, RGB(255, 255, 255));
    HPEN hDark = CreatePen(PS_SOLID, 1, kRulerDark);
    const int iOldRop = SetROP2(hdc, R2_COPYPEN);
    HGDIOBJ hOld = SelectObject(hdc, hWhite);
    if (m_bHorizontal) {
        MoveToEx(hdc, rc.left, rc.top, nullptr);
        LineTo(hdc, rc.right, rc.top);
        SelectObject(hdc, hDark);
        MoveToEx(hdc, rc.left, rc.bottom - 1, nullptr);
        LineTo(hdc, rc.right, rc.bottom - 1);
        m_iOrigin = rc.left;
        m_iLength = rc.right - rc.left;
    } else {
        MoveToEx(hdc, rc.left, rc.top, nullptr);
        LineTo(hdc, rc.left, rc.bottom);
        SelectObject(hdc, hDark);
        MoveToEx(hdc, rc.right - 1, rc.top, nullptr);
        LineTo(hdc, rc.right - 1, rc.bottom);
        m_iOrigin = rc.top;
        m_iLength = rc.bottom - rc.top;
    }
    // The pens must leave the device context before they can be deleted.
    SelectObject(hdc, hOld);
    SetROP2(hdc, iOldRop);
    DeleteObject(hWhite);
    DeleteObject(hDark);
    DrawTicks(hdc);
    // The repaint has wiped the tracking line, so it is forgotten; erasing it later would draw a
    // stray one.
    m_iTrack = -1;
    const RECT markers = m_Markers;
    // Cleared first so that SetMarkers sees both edges as new and draws them. With the old values
    // left in place it would find no difference and draw nothing.
    m_Markers = RECT{-1, -1, -1, -1};
    if (markers.left != -1 || markers.top != -1) SetMarkers(&markers);
}

LRESULT CALLBACK SDKRulerWndProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    return KelWindowBarrier("SDKRulerWndProc", 0, [&]() -> LRESULT {
        if (uMessage == WM_CREATE) {
            const auto* pCreate = reinterpret_cast<const CREATESTRUCTA*>(lParam);
            auto* self = static_cast<SDKRulerC*>(pCreate->lpCreateParams);
            SetWindowLongPtrA(hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
            if (self) self->SetWindow(hWnd);
            return 0;
        }
        auto* self = reinterpret_cast<SDKRulerC*>(GetWindowLongPtrA(hWnd, GWLP_USERDATA));
        if (uMessage == WM_PAINT && self) {
            PAINTSTRUCT ps{};
            HDC hdc = BeginPaint(hWnd, &ps);
            try {
                self->Paint(hdc);
            } catch (int) {
                // BeginPaint needs its EndPaint after an error too; the error then goes on to the
                // barrier.
                EndPaint(hWnd, &ps);
                throw;
            }
            EndPaint(hWnd, &ps);
            return 0;
        }
        // Messages that arrive after this must not reach an object that may already be deleted.
        if (uMessage == WM_NCDESTROY) SetWindowLongPtrA(hWnd, GWLP_USERDATA, 0);
        return DefWindowProcA(hWnd, uMessage, wParam, lParam);
    });
}

// ---- The driver's colour picking ----

void* KelDriverUi::FindPreviewControl() {
    for (SDKCustCtrlC* p = FirstControl(); p; p = p->Next()) {
        // A control whose test fails counts as no preview and ends the search.
        bool bPreview = false;
        try {
            bPreview = p->IsPreview();
        } catch (...) {
            return nullptr;
        }
        // The pointer turns into void* as an SDKCustCtrlC pointer, and PreviewDropper has to cast
        // it back to that type.
        if (bPreview) return p;
    }
    return nullptr;
}

void KelDriverUi::PreviewDropper(void* pPreview, bool bEnter, int iKeep) {
    // Goes back through the type the void pointer was made from; a direct cast to SDKPreviewC
    // could give a wrong address if the base does not lie at its start.
    auto* p = static_cast<SDKPreviewC*>(static_cast<SDKCustCtrlC*>(pPreview));
    if (!p) return;
    if (bEnter)
        p->EnterDropper();
    else
        p->LeaveDropper(iKeep);
}
