/*
 * Lays a translucent grey over parts of the preview by blending a solid grey bitmap onto it. One
 * derived class greys a single zone; the other greys the whole client and then copies the saved
 * pixels of the target back. That saved copy comes from MakeClipWindow, which has to run before
 * the outer Do and before any haze touches the target. The steps share the device contexts and
 * bitmaps held in the base class, which its destructor releases.
 */
#include "ui/preview/haze.h"

#include <algorithm>

namespace {
constexpr COLORREF kHazeColor = RGB(192, 192, 192);
int Width(const RECT& r) { return r.right - r.left; }
int Height(const RECT& r) { return r.bottom - r.top; }
} // namespace

// Base 40 and step 20 give 100 for index 3; index 12 would give 280 and is cut to 255, since Blend
// narrows the value to a byte.
int KelInnerHazeAlpha(const KelHazeSettings& s, int iIndex) {
    return std::min(255, s.lInnerBase + iIndex * s.lInnerStep);
}

GrayHaze::GrayHaze(HDC hdc, const RECT& client, const RECT& target, const KelHazeSettings& settings)
    : m_Client(client), m_Target(target), m_hdc(hdc), m_Settings(settings) {
    m_hLibrary = LoadLibraryA("Msimg32.dll");
    // If the library or function is missing the pointer stays null, Blend returns false and Do
    // reports failure.
    if (m_hLibrary) m_pfnBlend = reinterpret_cast<BlendProc>(GetProcAddress(m_hLibrary, "AlphaBlend"));
}

GrayHaze::~GrayHaze() {
    if (m_hHazeDc) {
        // A bitmap cannot be deleted while it is selected into a device context, so the old one
        // goes back first.
        if (m_hHazeOld) SelectObject(m_hHazeDc, m_hHazeOld);
        DeleteDC(m_hHazeDc);
    }
    if (m_hClipDc) {
        if (m_hClipOld) SelectObject(m_hClipDc, m_hClipOld);
        DeleteDC(m_hClipDc);
    }
    if (m_hHaze) DeleteObject(m_hHaze);
    if (m_hClip) DeleteObject(m_hClip);
    if (m_hLibrary) FreeLibrary(m_hLibrary);
}

bool GrayHaze::CheckNeeds() const {
    if (!m_Settings.bOn) return false;
    if (Width(m_Client) <= 0 || Height(m_Client) <= 0) return false;
    if (Width(m_Target) <= 0 || Height(m_Target) <= 0) return false;
    return EqualRect(&m_Target, &m_Client) == FALSE;
}

bool GrayHaze::CreateGrayHazeDC() {
    m_hHazeDc = CreateCompatibleDC(m_hdc);
    return m_hHazeDc != nullptr;
}

bool GrayHaze::CreateClipDC() {
    m_hClipDc = CreateCompatibleDC(m_hdc);
    return m_hClipDc != nullptr;
}

bool GrayHaze::CreateClip() {
    m_hClip = CreateCompatibleBitmap(m_hdc, Width(m_Target), Height(m_Target));
    if (!m_hClip) return false;
    m_hClipOld = static_cast<HBITMAP>(SelectObject(m_hClipDc, m_hClip));
    return BitBlt(m_hClipDc, 0, 0, Width(m_Target), Height(m_Target), m_hdc, m_Target.left, m_Target.top,
                  SRCCOPY) != FALSE;
}

bool GrayHaze::MakeClipWindow() { return CreateClipDC() && CreateClip(); }

bool GrayHaze::ApplyClip() {
    if (!m_hClipDc) return false;
    return BitBlt(m_hdc, m_Target.left, m_Target.top, Width(m_Target), Height(m_Target), m_hClipDc, 0, 0,
                  SRCCOPY) != FALSE;
}

// Meant to run once per object: a second call would overwrite the bitmap handle that the
// destructor frees.
bool GrayHaze::FillHaze(int cx, int cy) {
    m_hHaze = CreateCompatibleBitmap(m_hdc, cx, cy);
    if (!m_hHaze) return false;
    m_hHazeOld = static_cast<HBITMAP>(SelectObject(m_hHazeDc, m_hHaze));
    HBRUSH hBrush = CreateSolidBrush(kHazeColor);
    HGDIOBJ hOld = SelectObject(m_hHazeDc, hBrush);
    const bool bOk = PatBlt(m_hHazeDc, 0, 0, cx, cy, PATCOPY) != FALSE;
    SelectObject(m_hHazeDc, hOld);
    DeleteObject(hBrush);
    return bOk;
}

bool GrayHaze::Blend(const RECT& at, int iAlpha) {
    if (!m_pfnBlend) return false;
    // The last 0 means that the bitmap has no alpha channel, so iAlpha alone sets the strength.
    BLENDFUNCTION bf{AC_SRC_OVER, 0, static_cast<BYTE>(iAlpha), 0};
    return m_pfnBlend(m_hdc, at.left, at.top, Width(at), Height(at), m_hHazeDc, 0, 0, Width(at), Height(at),
                      bf) != FALSE;
}

bool InGrayHaze::Do() {
    // Having nothing to grey counts as success.
    if (!CheckNeeds()) return true;
    return CreateGrayHazeDC() && CreateGrayHaze() && ApplyGrayHaze();
}

bool InGrayHaze::CreateGrayHaze() { return FillHaze(Width(m_Target), Height(m_Target)); }

bool InGrayHaze::ApplyGrayHaze() {
    if (!m_Settings.bInner) return true;
    return Blend(m_Target, KelInnerHazeAlpha(m_Settings, m_iIndex));
}

bool OutGrayHaze::Do() { return CreateGrayHazeDC() && CreateGrayHaze() && ApplyGrayHaze() && ApplyClip(); }

bool OutGrayHaze::CreateGrayHaze() { return FillHaze(Width(m_Client), Height(m_Client)); }

bool OutGrayHaze::ApplyGrayHaze() { return Blend(m_Client, std::min(255, m_Settings.lOuterAlpha)); }
