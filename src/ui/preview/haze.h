// The translucent grey over the preview outside the current zone: the other zones are greyed once each
// (a little more for each) and then everything but the current zone once more.
#pragma once

#include <windows.h>

#include "ui/preview/previewhost.h"

class GrayHaze {
public:
    GrayHaze(HDC hdc, const RECT& client, const RECT& target, const KelHazeSettings& settings);
    virtual ~GrayHaze();
    GrayHaze(const GrayHaze&) = delete;
    GrayHaze& operator=(const GrayHaze&) = delete;
    virtual bool Do() = 0;
    virtual bool CreateGrayHaze() = 0;
    virtual bool ApplyGrayHaze() = 0;

    // Nothing to do: haze off, an empty or inverted client or target, or a target that is the client.
    bool CheckNeeds() const;
    bool CreateGrayHazeDC();
    bool MakeClipWindow();
    bool ApplyClip();

protected:
    bool CreateClipDC();
    bool CreateClip();
    bool FillHaze(int cx, int cy);
    bool Blend(const RECT& at, int iAlpha);

    using BlendProc = BOOL(WINAPI*)(HDC, int, int, int, int, HDC, int, int, int, int, BLENDFUNCTION);

    RECT m_Client;
    RECT m_Target;
    HDC m_hdc;
    HDC m_hHazeDc = nullptr, m_hClipDc = nullptr;
    HBITMAP m_hHaze = nullptr, m_hHazeOld = nullptr, m_hClip = nullptr, m_hClipOld = nullptr;
    const KelHazeSettings& m_Settings;
    BlendProc m_pfnBlend = nullptr;
    HMODULE m_hLibrary = nullptr;
};

// One other zone, greyed with base + index x step.
class InGrayHaze : public GrayHaze {
public:
    InGrayHaze(HDC hdc, const RECT& client, const RECT& target, const KelHazeSettings& s, int iIndex)
        : GrayHaze(hdc, client, target, s), m_iIndex(iIndex) {}
    bool Do() override;
    bool CreateGrayHaze() override;
    bool ApplyGrayHaze() override;

private:
    int m_iIndex;
};

// The whole client greyed, the current zone's pixels put back.
class OutGrayHaze : public GrayHaze {
public:
    using GrayHaze::GrayHaze;
    bool Do() override;
    bool CreateGrayHaze() override;
    bool ApplyGrayHaze() override;
};

// The alpha of the index'th other zone.
int KelInnerHazeAlpha(const KelHazeSettings& s, int iIndex);
