// The scan-area preview as a host sees it: the area and extended dialogs with the preview control, its image
// and rulers, the view and paint commands its paint callback receives, and zone editing with the mouse and
// the keys, read back through KelMain.
#include "start_fixture.h"

#include <cmath>
#include <optional>
#include <set>

#include "common/journal.h"
#include "paintrecorder.h"
#include "pattern.h"

namespace hosttest {
namespace {

constexpr int kAreaPreview = 1109;
constexpr int kAreaCentimeters = 1107;
constexpr int kExtendedPreview = 1216;
constexpr std::uint32_t kAreaMayPreview = 0x8;

constexpr std::uint32_t kWindow = 1690, kCountFront = 1708, kCountBack = 1707;
constexpr std::uint32_t kXPosition = 286, kYPosition = 287, kWidth = 256, kLength = 257, kXResolution = 282;

struct Preview {
    HWND hControl = nullptr, hImage = nullptr;
    std::vector<HWND> rulers;
};

Preview FindPreview(HWND hDlg, int iId) {
    Preview p;
    p.hControl = GetDlgItem(hDlg, iId);
    for (HWND h = GetWindow(p.hControl, GW_CHILD); h; h = GetWindow(h, GW_HWNDNEXT)) {
        char szClass[32] = "";
        GetClassNameA(h, szClass, sizeof szClass);
        if (std::string(szClass) == "SDKPrevImg") p.hImage = h;
        if (std::string(szClass) == "SDKRuler") p.rulers.push_back(h);
    }
    return p;
}

SIZE WindowSize(HWND h) {
    RECT rc{};
    GetWindowRect(h, &rc);
    return SIZE{rc.right - rc.left, rc.bottom - rc.top};
}

class PreviewHostTest : public StartTest {
protected:
    void SetUp() override {
        StartTest::SetUp();
        StartOnVirtual();
        Robot().SetModule(host->Module());
        zent::PaintRecorder() = zent::PaintRecord{};
    }
    void TearDown() override {
        for (const std::string& f : Robot().Failures())
            ADD_FAILURE() << f;
        StartTest::TearDown();
    }
    zent::Robot& Robot() { return answerer.GetRobot(); }
    KelResult Open(std::uint32_t wMessage, KelWord lParam2 = 0) {
        return host->Send(wMessage, reinterpret_cast<KelWord>(mainWindow.Handle()), lParam2);
    }
    void Set(std::uint32_t wTag, std::int32_t lValue) {
        ASSERT_EQ(host->Send(KEL_TAG_SET_LONG, Word(wTag), lValue), 0) << wTag << " := " << lValue;
    }
    std::int32_t At(std::int32_t lWindow, std::uint32_t wTag) {
        const std::int32_t lBefore = Long(kWindow);
        host->Send(KEL_TAG_SET_LONG, Word(kWindow), lWindow);
        const std::int32_t l = Long(wTag);
        host->Send(KEL_TAG_SET_LONG, Word(kWindow), lBefore);
        return l;
    }
    // The page width in pixels at the resolution, for Letter.
    double XResolution() {
        std::int32_t pair[2] = {0, 1};
        host->Send(KEL_TAG_GET_RATIONAL, Word(kXResolution), Ptr(pair));
        return static_cast<double>(pair[0]) / pair[1];
    }
};

TEST_F(PreviewHostTest, WithThePreviewFlagTheControlHoldsAnImageOfThePagesShapeAndTwoRulers) {
    Preview p;
    SIZE image{}, control{};
    std::vector<SIZE> rulers;
    Robot()
        .Dialog("Scan Area")
        .Run([&](HWND hDlg) {
            p = FindPreview(hDlg, kAreaPreview);
            image = WindowSize(p.hImage);
            control = WindowSize(p.hControl);
            for (HWND h : p.rulers)
                rulers.push_back(WindowSize(h));
        })
        .Answer(IDCANCEL);
    ASSERT_EQ(Open(KEL_DRV_AREA_DIALOG, kAreaMayPreview), 0);
    ASSERT_NE(p.hImage, nullptr);
    ASSERT_EQ(rulers.size(), 2u);
    // One ruler along the top, one along the left, 24 pixels thick; the image inset by them.
    EXPECT_TRUE((rulers[0].cy == 24 && rulers[1].cx == 24) || (rulers[0].cx == 24 && rulers[1].cy == 24));
    EXPECT_EQ(control.cx, image.cx + 24);
    EXPECT_EQ(control.cy, image.cy + 24);
    // Letter: 8.5 by 11 at any resolution, within a pixel.
    ASSERT_GT(image.cy, 100);
    EXPECT_LE(std::abs(image.cx - image.cy * 8.5 / 11.0), 1.0) << image.cx << "x" << image.cy;
}

TEST_F(PreviewHostTest, WithoutThePreviewFlagTheDialogEndsAtTheControl) {
    HWND hChild = reinterpret_cast<HWND>(1);
    RECT dialog{}, control{};
    Robot()
        .Dialog("Scan Area")
        .Run([&](HWND hDlg) {
            HWND hControl = GetDlgItem(hDlg, kAreaPreview);
            hChild = GetWindow(hControl, GW_CHILD);
            GetWindowRect(hDlg, &dialog);
            GetWindowRect(hControl, &control);
        })
        .Answer(IDCANCEL);
    ASSERT_EQ(Open(KEL_DRV_AREA_DIALOG, 0), 0);
    EXPECT_EQ(hChild, nullptr);
    EXPECT_EQ(dialog.right, control.left);
}

TEST_F(PreviewHostTest, ThePaintCallbackSetsTheViewPaintsAndIsToldTheEnd) {
    zent::PaintRecord& rec = zent::PaintRecorder();
    ASSERT_EQ(
        host->Send(KEL_DRV_SET_PAINT_CALLBACK, reinterpret_cast<KelWord>(&zent::RecordingPaintCallback), 7),
        0);
    SIZE image{};
    bool bHorzEnabled = true, bVertEnabled = true;
    Robot()
        .Dialog("Scan Area")
        .Run([&](HWND hDlg) {
            Preview p = FindPreview(hDlg, kAreaPreview);
            RECT rc{};
            GetClientRect(p.hImage, &rc);
            image = SIZE{rc.right, rc.bottom};
            SCROLLBARINFO sbi{sizeof sbi};
            GetScrollBarInfo(p.hImage, OBJID_HSCROLL, &sbi);
            // Hidden bars: their arrows tell whether they are disabled.
            auto enabled = [&] { return (sbi.rgstate[1] & sbi.rgstate[5] & STATE_SYSTEM_UNAVAILABLE) == 0; };
            bHorzEnabled = enabled();
            GetScrollBarInfo(p.hImage, OBJID_VSCROLL, &sbi);
            bVertEnabled = enabled();
            UpdateWindow(p.hImage);
        })
        .Answer(IDCANCEL);
    ASSERT_EQ(Open(KEL_DRV_AREA_DIALOG, kAreaMayPreview), 0);
    EXPECT_FALSE(bHorzEnabled);
    EXPECT_FALSE(bVertEnabled);
    // The set's 1, then the image's.
    ASSERT_GE(rec.calls.size(), 11u);
    EXPECT_EQ(rec.calls[0].iCommand, 1);
    EXPECT_EQ(rec.calls[1].iCommand, 1);
    const double r = XResolution();
    const std::uint32_t pw = static_cast<std::uint32_t>(r * 8.5);
    // A 300/1 page: the fit is the client width times the driver's resolution over 300.
    const std::uint32_t zoom = static_cast<std::uint32_t>(std::lround(image.cx * r / 300.0));
    auto pack = [](std::uint32_t n, std::uint32_t d) {
        // Both fit in 15 bits here.
        return static_cast<std::int64_t>((d << 16) | n);
    };
    const std::pair<std::int32_t, std::int64_t> expected[] = {
        {(282 << 16) + 3, 0},
        {(283 << 16) + 3, 0},
        {(256 << 16) + 3, 0},
        {(257 << 16) + 3, 0},
        {(4096 << 16) + 4, pack(zoom, pw)},
        {(286 << 16) + 4, 0},
        {(287 << 16) + 4, 0},
        {(4098 << 16) + 4, 4},
        {(4099 << 16) + 4, 1},
    };
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(rec.calls[2 + i].iCommand, expected[i].first) << i;
        EXPECT_EQ(rec.calls[2 + i].llValue, expected[i].second) << i;
    }
    int iPaints = 0;
    for (const auto& c : rec.calls)
        if (c.iCommand == 5) {
            ++iPaints;
            EXPECT_EQ(c.llValue, 40);
        }
    EXPECT_GT(iPaints, 0);
    EXPECT_EQ(rec.calls.back().iCommand, 2);
}

// The zone of both sides, made smaller than the page, then dragged: each side's zone follows; with inches
// and snapping on, the left edge lands on an eighth of an inch.
TEST_F(PreviewHostTest, ADragMovesBothSidesOntoTheGridAndDeleteResetsThem) {
    Set(kWindow, 0);
    Set(kWidth, 900);
    Set(kLength, 900);
    std::int32_t lFront = -1, lBack = -2, lFrontAfterDelete = -1, lBackAfterDelete = -1,
                 lWidthAfterDelete = 0;
    const double r = XResolution();
    Robot()
        .Dialog("Scan Area")
        .Run([&](HWND hDlg) {
            Preview p = FindPreview(hDlg, kAreaPreview);
            RECT rc{};
            GetClientRect(p.hImage, &rc);
            // Inside the zone, then 40 pixels to the right.
            SendMessageA(p.hImage, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, 20));
            for (int x = 22; x <= 60; x += 2)
                SendMessageA(p.hImage, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x, 20));
            SendMessageA(p.hImage, WM_LBUTTONUP, 0, MAKELPARAM(60, 20));
            lFront = At(1, kXPosition);
            lBack = At(-1, kXPosition);
            SetFocus(p.hControl);
            SendMessageA(p.hControl, WM_KEYDOWN, VK_DELETE, 1);
            lFrontAfterDelete = At(1, kXPosition);
            lBackAfterDelete = At(-1, kXPosition);
            lWidthAfterDelete = At(1, kWidth);
        })
        .Answer(IDOK);
    ASSERT_EQ(Open(KEL_DRV_AREA_DIALOG, kAreaMayPreview), 0);
    EXPECT_GT(lFront, 0);
    EXPECT_EQ(lFront, lBack);
    const double eighth = r / 8.0;
    const double steps = lFront / eighth;
    EXPECT_LE(std::abs(steps - std::round(steps)) * eighth, 1.0) << lFront << " at " << r << " dpi";
    EXPECT_EQ(lFrontAfterDelete, 0);
    EXPECT_EQ(lBackAfterDelete, 0);
    EXPECT_GT(lWidthAfterDelete, 900);
}

TEST_F(PreviewHostTest, RulersRepaintForAUnitsChangeAndNotForARefreshWithoutChange) {
    bool bAfterSnapH = true, bAfterSnapV = true, bAfterUnitsH = false, bAfterUnitsV = false;
    Robot()
        .Dialog("Scan Area")
        .Run([&](HWND hDlg) {
            Preview p = FindPreview(hDlg, kAreaPreview);
            ASSERT_EQ(p.rulers.size(), 2u);
            for (HWND h : p.rulers)
                UpdateWindow(h);
            // A refresh of every control with nothing the rulers show changed.
            HWND hOk = GetDlgItem(hDlg, IDOK);
            SendMessageA(hDlg, WM_COMMAND, MAKEWPARAM(0x7FFF, BN_CLICKED), reinterpret_cast<LPARAM>(hOk));
            RECT rc{};
            bAfterSnapH = GetUpdateRect(p.rulers[0], &rc, FALSE) != FALSE;
            bAfterSnapV = GetUpdateRect(p.rulers[1], &rc, FALSE) != FALSE;
            HWND hRadio = zent::RobotControl(hDlg, kAreaCentimeters);
            SendMessageA(hRadio, BM_CLICK, 0, 0);
            bAfterUnitsH = GetUpdateRect(p.rulers[0], &rc, FALSE) != FALSE;
            bAfterUnitsV = GetUpdateRect(p.rulers[1], &rc, FALSE) != FALSE;
        })
        .Answer(IDCANCEL);
    ASSERT_EQ(Open(KEL_DRV_AREA_DIALOG, kAreaMayPreview), 0);
    EXPECT_FALSE(bAfterSnapH);
    EXPECT_FALSE(bAfterSnapV);
    EXPECT_TRUE(bAfterUnitsH);
    EXPECT_TRUE(bAfterUnitsV);
}

// The image window's pixels, as 0xRRGGBB.
class Capture {
public:
    explicit Capture(HWND hWnd) {
        RECT rc{};
        GetClientRect(hWnd, &rc);
        m_w = rc.right;
        m_h = rc.bottom;
        BITMAPINFO bi{};
        bi.bmiHeader = {sizeof(BITMAPINFOHEADER), m_w, -m_h, 1, 32, BI_RGB};
        HDC hWindow = GetDC(hWnd);
        HDC hdc = CreateCompatibleDC(hWindow);
        void* pBits = nullptr;
        HBITMAP hBitmap = CreateDIBSection(hdc, &bi, DIB_RGB_COLORS, &pBits, nullptr, 0);
        HGDIOBJ hOld = SelectObject(hdc, hBitmap);
        BitBlt(hdc, 0, 0, m_w, m_h, hWindow, 0, 0, SRCCOPY);
        GdiFlush();
        const auto* p = static_cast<const std::uint32_t*>(pBits);
        m_pixels.assign(p, p + static_cast<std::size_t>(m_w) * m_h);
        SelectObject(hdc, hOld);
        DeleteObject(hBitmap);
        DeleteDC(hdc);
        ReleaseDC(hWnd, hWindow);
    }
    int Red(int x, int y) const { return (m_pixels[static_cast<std::size_t>(y) * m_w + x] >> 16) & 0xFF; }
    int Width() const { return m_w; }
    int Height() const { return m_h; }

private:
    int m_w = 0, m_h = 0;
    std::vector<std::uint32_t> m_pixels;
};

// In centimetres the horizontal ruler of a Letter page ends just past its "20": that label stands before its
// tick, whole, instead of running off the ruler's end.
TEST_F(PreviewHostTest, TheRulersLastLabelStaysWithinTheRuler) {
    Set(296, 2);
    int iRightmost = -1, iWidth = 0;
    Robot()
        .Dialog("Scan Area")
        .Run([&](HWND hDlg) {
            Preview p = FindPreview(hDlg, kAreaPreview);
            ASSERT_EQ(p.rulers.size(), 2u);
            HWND hRuler = WindowSize(p.rulers[0]).cy == 24 ? p.rulers[0] : p.rulers[1];
            InvalidateRect(hRuler, nullptr, TRUE);
            UpdateWindow(hRuler);
            const Capture c(hRuler);
            iWidth = c.Width();
            // The labels' top rows: the ticks, 16 pixels at most above their base, do not reach them.
            for (int y = 1; y < 5; ++y)
                for (int x = 0; x < c.Width(); ++x)
                    if (c.Red(x, y) < 96) iRightmost = std::max(iRightmost, x);
        })
        .Answer(IDCANCEL);
    ASSERT_EQ(Open(KEL_DRV_AREA_DIALOG, kAreaMayPreview), 0);
    ASSERT_GT(iWidth, 100);
    EXPECT_GT(iRightmost, iWidth - 40) << "the last label is drawn";
    EXPECT_LT(iRightmost, iWidth - 2) << "and ends before the ruler does";
}

class ExtendedPreviewTest : public PreviewHostTest {
protected:
    // Front zone 1 in the lower right quarter, back zone -1 in the upper left one; zone 1 current.
    void SetUpZones() {
        const double r = XResolution();
        const std::int32_t q = static_cast<std::int32_t>(r * 8.5 / 4);
        // A host's setting at window 1 is written to -1 as well: the front first.
        Set(kWindow, 1);
        Set(kXPosition, 2 * q);
        Set(kYPosition, 2 * q);
        Set(kWidth, q);
        Set(kLength, q);
        Set(kWindow, -1);
        Set(kXPosition, 0);
        Set(kYPosition, 0);
        Set(kWidth, q);
        Set(kLength, q);
        Set(kWindow, 1);
        ASSERT_EQ(Long(kCountFront), 1);
        ASSERT_EQ(Long(kCountBack), 1);
        ASSERT_EQ(At(-1, kXPosition), 0);
        ASSERT_EQ(At(1, kXPosition), 2 * q);
        m_lQuarter = q;
    }
    // The client point at the centre of a page rectangle given in page pixels.
    POINT Centre(HWND hImage, std::int32_t left, std::int32_t top, std::int32_t size) {
        RECT rc{};
        GetClientRect(hImage, &rc);
        const double pw = XResolution() * 8.5, pl = XResolution() * 11;
        return POINT{static_cast<LONG>((left + size / 2) * rc.right / pw),
                     static_cast<LONG>((top + size / 2) * rc.bottom / pl)};
    }
    void Click(HWND hImage, POINT pt) {
        SendMessageA(hImage, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(pt.x, pt.y));
        SendMessageA(hImage, WM_LBUTTONUP, 0, MAKELPARAM(pt.x, pt.y));
    }
    void Close() {
        const std::string caption = zent::WindowText(static_cast<HWND>(info.hWindow));
        Robot().Dialog(caption).Answer(IDCANCEL).Gone(caption);
        Robot().Pump();
    }
    KelDialogInfo info{};
    std::int32_t m_lQuarter = 0;
};

TEST_F(ExtendedPreviewTest, TheCurrentZoneStaysClearTheOthersAreGreyed) {
    SetUpZones();
    ASSERT_EQ(
        host->Send(KEL_DRV_SET_PAINT_CALLBACK, reinterpret_cast<KelWord>(&zent::RecordingPaintCallback), 7),
        0);
    info.dwFlags = kAreaMayPreview;
    ASSERT_EQ(Open(KEL_DRV_EXTENDED_DIALOG, Ptr(&info)), 0);
    Preview p = FindPreview(static_cast<HWND>(info.hWindow), kExtendedPreview);
    ASSERT_NE(p.hImage, nullptr);
    InvalidateRect(p.hImage, nullptr, FALSE);
    UpdateWindow(p.hImage);
    const Capture c(p.hImage);
    const POINT front = Centre(p.hImage, 2 * m_lQuarter, 2 * m_lQuarter, m_lQuarter);
    const POINT back = Centre(p.hImage, 0, 0, m_lQuarter);
    // White under one haze of 128 and, in the other zone, one of 144 before it.
    EXPECT_EQ(c.Red(front.x, front.y), 255);
    EXPECT_NEAR(c.Red(c.Width() - 3, 3), 223, 2);
    EXPECT_NEAR(c.Red(back.x, back.y), 205, 2);
    Close();
}

TEST_F(ExtendedPreviewTest, KeysAndClicksStepThroughTheZonesAndInsertAddsOne) {
    SetUpZones();
    info.dwFlags = kAreaMayPreview;
    ASSERT_EQ(Open(KEL_DRV_EXTENDED_DIALOG, Ptr(&info)), 0);
    Preview p = FindPreview(static_cast<HWND>(info.hWindow), kExtendedPreview);
    ASSERT_NE(p.hImage, nullptr);
    const POINT front = Centre(p.hImage, 2 * m_lQuarter, 2 * m_lQuarter, m_lQuarter);
    const POINT back = Centre(p.hImage, 0, 0, m_lQuarter);
    auto key = [&](UINT uMessage, WPARAM wKey) { SendMessageA(p.hControl, uMessage, wKey, 1); };

    EXPECT_EQ(Long(kWindow), 1);
    key(WM_CHAR, '\t');
    EXPECT_EQ(Long(kWindow), -1) << "Tab";
    Click(p.hImage, front);
    EXPECT_EQ(Long(kWindow), 1) << "a click in zone 1";
    key(WM_KEYDOWN, VK_UP);
    EXPECT_EQ(Long(kWindow), -1) << "Up from 1";
    key(WM_KEYDOWN, VK_UP);
    EXPECT_EQ(Long(kWindow), 0) << "Up from -1";

    // Both sides read as the front: a click in the back zone chooses it, Down steps on to the front.
    Click(p.hImage, back);
    EXPECT_EQ(Long(kWindow), -1) << "a click in zone -1";
    key(WM_KEYDOWN, VK_DOWN);
    ASSERT_EQ(Long(kWindow), 1) << "Down from -1";
    key(WM_KEYDOWN, VK_CONTROL);
    Click(p.hImage, back);
    key(WM_KEYUP, VK_CONTROL);
    EXPECT_EQ(Long(kWindow), 0) << "Ctrl and a click in -1";

    Click(p.hImage, back);
    key(WM_KEYDOWN, VK_DOWN);
    ASSERT_EQ(Long(kWindow), 1);
    key(WM_KEYDOWN, VK_INSERT);
    EXPECT_EQ(Long(kCountFront), 2);
    EXPECT_EQ(Long(kWindow), 2);
    key(WM_KEYDOWN, VK_INSERT);
    EXPECT_EQ(Long(kCountFront), 2) << "a second Insert";
    EXPECT_EQ(Long(kWindow), 2);
    Close();
}

// The update image control made in the area dialog: a band dragged over a quarter of its width and a right
// click zoom the view fourfold and scroll it to the band.
TEST_F(PreviewHostTest, ABandAndARightClickZoomTheUpdateImage) {
    zent::PaintRecord& rec = zent::PaintRecorder();
    ASSERT_EQ(
        host->Send(KEL_DRV_SET_PAINT_CALLBACK, reinterpret_cast<KelWord>(&zent::RecordingPaintCallback), 7),
        0);
    HWND hUpdate = nullptr;
    int iWidth = 0;
    std::size_t iBefore = 0, iAfterNoBand = 0, iAfterBand = 0;
    Robot()
        .Dialog("Scan Area")
        .Create("SDKUpdate", "", 3001, 10, 10, 200, 260, &hUpdate)
        .Run([&](HWND) {
            ASSERT_NE(hUpdate, nullptr);
            HWND hImage = FindWindowExA(hUpdate, nullptr, "SDKUpdateImg", nullptr);
            ASSERT_NE(hImage, nullptr);
            RECT rc{};
            GetClientRect(hImage, &rc);
            iWidth = rc.right;
            iBefore = rec.calls.size();
            SendMessageA(hImage, WM_RBUTTONDOWN, 0, MAKELPARAM(5, 5));
            iAfterNoBand = rec.calls.size();
            const int left = 8, w = iWidth / 4;
            SendMessageA(hImage, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(left, 8));
            SendMessageA(hImage, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(left + w, 8 + w));
            SendMessageA(hImage, WM_LBUTTONUP, 0, MAKELPARAM(left + w, 8 + w));
            iAfterBand = rec.calls.size();
            SendMessageA(hImage, WM_RBUTTONDOWN, 0, MAKELPARAM(left + 1, 9));
        })
        .Answer(IDCANCEL);
    ASSERT_EQ(Open(KEL_DRV_AREA_DIALOG, kAreaMayPreview), 0);
    ASSERT_GT(iWidth, 8);
    EXPECT_EQ(iAfterNoBand, iBefore) << "a right click without a band";
    // The zoom before: the last scale key set before the band.
    std::int64_t zoom = 0;
    for (std::size_t i = 0; i < iAfterBand; ++i)
        if (rec.calls[i].iCommand == (4096 << 16) + 4) zoom = rec.calls[i].llValue & 0xFFFF;
    ASSERT_GT(zoom, 0);
    const std::int64_t pw = static_cast<std::int64_t>(XResolution() * 8.5);
    const std::int64_t w = iWidth / 4, expected = std::min<std::int64_t>(16384, zoom * iWidth / w);
    std::int64_t after = -1, origin = -1;
    for (std::size_t i = iAfterBand; i < rec.calls.size(); ++i) {
        if (after < 0 && rec.calls[i].iCommand == (4096 << 16) + 4) after = rec.calls[i].llValue;
        if (after >= 0 && rec.calls[i].iCommand == (286 << 16) + 4) {
            origin = rec.calls[i].llValue;
            break;
        }
    }
    ASSERT_LT(expected, 0x7FFF);
    ASSERT_LT(pw, 0x7FFF);
    EXPECT_EQ(after, (pw << 16) | expected);
    // The horizontal position grew from 1 by 8 x 100 / zoom + 1; the origin follows from it.
    const int pos = static_cast<int>(1 + 8 * 100 / zoom + 1);
    const int page = static_cast<int>(zoom * 100 / expected);
    const float ext = 2550.0f;
    const auto expectedOrigin =
        static_cast<std::int64_t>((ext - ext * zoom / expected) * (pos - 1) / (100 - page) * expected / pw);
    EXPECT_EQ(origin, expectedOrigin);
}



// The preview button of the area dialog with the host chained to the driver, as an application runs it.
class PreviewScanTest : public PreviewHostTest {
protected:
    void SetUp() override {
        PreviewHostTest::SetUp();
        ASSERT_EQ(host->ChainToHost(), 0);
        host->ClearCalls();
    }
    // The settings the preview changes, as the host reads them.
    std::vector<std::int32_t> Settings() {
        std::vector<std::int32_t> v;
        for (std::uint32_t wTag : {1293u, 259u, kXPosition, kYPosition, kWidth, kLength})
            v.push_back(Long(wTag));
        std::int32_t pair[2] = {0, 1};
        host->Send(KEL_TAG_GET_RATIONAL, Word(kXResolution), Ptr(pair));
        v.push_back(pair[0]);
        v.push_back(pair[1]);
        return v;
    }
    // Index of the first host call at or after from with the message, the tag word and (unless any) the
    // value; -1 when none.
    int FindCall(std::size_t from, std::uint32_t wMessage, KelWord lParam1, std::optional<KelWord> value = {}) {
        const auto& calls = host->Calls();
        for (std::size_t i = from; i < calls.size(); ++i)
            if ((calls[i].dwMessage & KEL_MESSAGE_CODE_MASK) == wMessage &&
                static_cast<std::uint32_t>(calls[i].lParam1) == static_cast<std::uint32_t>(lParam1) &&
                (!value || calls[i].lParam2 == *value))
                return static_cast<int>(i);
        return -1;
    }
    std::vector<zent::ChainCall> PaintCallbackCalls() {
        std::vector<zent::ChainCall> v;
        for (const zent::ChainCall& c : host->Calls())
            if ((c.dwMessage & KEL_MESSAGE_CODE_MASK) == KEL_DRV_SET_PAINT_CALLBACK) v.push_back(c);
        return v;
    }
};

constexpr int kAreaPreviewButton = 1110;

// The engine's journal of this case in a file of its own, with the scenario's other sections.
class JournalledScenario {
public:
    explicit JournalledScenario(const std::string& sections)
        : m_path(TempPath(L"kel_preview_journal")),
          m_scope("[Scanner]\nSearchMs=0\nJournal=" + Narrow(m_path) + "\n" + sections) {
        DeleteFileW(m_path.c_str());
    }
    ~JournalledScenario() { DeleteFileW(m_path.c_str()); }
    std::string Text() const { return settingsfiles::ReadFile(m_path).value_or(""); }

private:
    static std::wstring TempPath(const wchar_t* pszName) {
        wchar_t szTemp[MAX_PATH];
        GetTempPathW(MAX_PATH, szTemp);
        return std::wstring(szTemp) + pszName + L"_" + std::to_wstring(GetCurrentProcessId()) + L".txt";
    }
    static std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }
    std::wstring m_path;
    ScenarioScope m_scope;
};

int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST_F(PreviewScanTest, ThePreviewButtonScansOnePageAtPreviewSettingsAndTheImageShowsIt) {
    JournalledScenario scenario("[Feeder]\nSheets=2\n");
    const std::vector<std::int32_t> before = Settings();
    std::size_t iCallsBefore = 0;
    int iDistinct = 0, iGrey = 0, iPixels = 0, iChecked = 0, iWrong = 0;
    bool bDialogAfter = false;
    Robot()
        .Dialog("Scan Area")
        .Run([&](HWND) { iCallsBefore = host->Calls().size(); })
        .Click(kAreaPreviewButton)
        .Run([&](HWND hDlg) {
            bDialogAfter = IsWindow(hDlg) != FALSE;
            Preview p = FindPreview(hDlg, kAreaPreview);
            InvalidateRect(p.hImage, nullptr, FALSE);
            UpdateWindow(p.hImage);
            const Capture c(p.hImage);
            std::set<int> reds;
            for (int y = 0; y < c.Height(); y += 3)
                for (int x = 0; x < c.Width(); x += 3) {
                    reds.insert(c.Red(x, y));
                    iGrey += c.Red(x, y) == 192 ? 1 : 0;
                    ++iPixels;
                }
            iDistinct = static_cast<int>(reds.size());
            // The page's pixel under each image pixel, away from the zone's outline, label and the
            // pattern's band edges.
            for (int y = 16; y < c.Height() - 4; y += 2)
                for (int x = 4; x < c.Width() - 4; x += 2) {
                    const long long px = (2LL * x + 1) * 632 / (2LL * c.Width());
                    const long long py = (2LL * y + 1) * 825 / (2LL * c.Height());
                    const int t = vscan::PatternSample(px, py, 1, 0, 0);
                    if (std::abs(t - 128) < 24) continue;
                    ++iChecked;
                    iWrong += (c.Red(x, y) >= 128) != (t >= 128) ? 1 : 0;
                }
        })
        .Answer(IDCANCEL);
    ASSERT_EQ(Open(KEL_DRV_AREA_DIALOG, kAreaMayPreview), 0);
    EXPECT_TRUE(bDialogAfter);

    // The preview settings reached the host's record in their order, then the paint callback with a page.
    int at = FindCall(iCallsBefore, KEL_TAG_SET_LONG, 1293, 0);
    EXPECT_GE(at, 0) << "801 1293 = 0";
    at = FindCall(static_cast<std::size_t>(std::max(at, 0)), KEL_TAG_SET_LONG, 259, 1);
    EXPECT_GE(at, 0) << "801 259 = 1";
    at = FindCall(static_cast<std::size_t>(std::max(at, 0)), KEL_CHOICE_GET_RATIONAL, (0xFFFF << 16) | 282);
    EXPECT_GE(at, 0) << "1042 on 282 with 0xFFFF";
    at = FindCall(static_cast<std::size_t>(std::max(at, 0)), KEL_TAG_SET_RATIONAL, 282);
    EXPECT_GE(at, 0) << "802 282";
    at = FindCall(static_cast<std::size_t>(std::max(at, 0)), KEL_TAG_SET_LONG, kXPosition, 0);
    EXPECT_GE(at, 0) << "801 286 = 0";
    at = FindCall(static_cast<std::size_t>(std::max(at, 0)), KEL_TAG_SET_LONG, kYPosition, 0);
    EXPECT_GE(at, 0) << "801 287 = 0";
    for (std::uint32_t wTag : {kWidth, kLength}) {
        at = FindCall(static_cast<std::size_t>(std::max(at, 0)), KEL_CHOICE_GET_LONG, (0xFFFE << 16) | wTag);
        EXPECT_GE(at, 0) << "1041 on " << wTag << " with 0xFFFE";
        at = FindCall(static_cast<std::size_t>(std::max(at, 0)), KEL_TAG_SET_LONG, wTag);
        EXPECT_GE(at, 0) << "801 " << wTag;
    }
    const auto paints = PaintCallbackCalls();
    ASSERT_FALSE(paints.empty());
    EXPECT_NE(paints.front().lParam1, 0);
    EXPECT_NE(paints.front().lParam2, 0) << "a page";

    // The page holds the sheet's pattern, line by line.
    using PageBytesFn = std::int32_t(__stdcall*)(std::uint32_t, void*, std::int32_t);
    const auto pfnBytes = reinterpret_cast<PageBytesFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("yrkelm.dll"), "YrkelmStorePageBytes")));
    ASSERT_NE(pfnBytes, nullptr);
    const auto dwPage = static_cast<std::uint32_t>(paints.front().lParam2);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::max(pfnBytes(dwPage, nullptr, 0), 0)));
    pfnBytes(dwPage, bytes.data(), static_cast<std::int32_t>(bytes.size()));
    const int w = 632, h = 825, stride = w / 8;
    ASSERT_EQ(bytes.size(), static_cast<std::size_t>(stride * h));
    int iBadLines = 0, iFirstBad = -1;
    std::vector<std::uint8_t> line(vscan::OneBitStride(w));
    // One bit with white as zero (262 = 0): the engine's white ones inverted.
    for (int y = 0; y < h; ++y) {
        vscan::PatternOneBitLine(line.data(), w, y, 1, 0);
        for (std::uint8_t& b : line)
            b = static_cast<std::uint8_t>(~b);
        if (std::memcmp(line.data(), bytes.data() + static_cast<std::size_t>(y) * stride, stride) != 0) {
            ++iBadLines;
            if (iFirstBad < 0) iFirstBad = y;
        }
    }
    EXPECT_EQ(iBadLines, 0) << "first at line " << iFirstBad;

    // One sheet left the feeder, at the lowest resolution over the whole page.
    const std::string journal = scenario.Text();
    EXPECT_EQ(Count(journal, "leaves the feeder"), 1) << journal;
    EXPECT_EQ(Count(journal, "TakeNextImage()"), 1) << journal;
    EXPECT_NE(journal.find("Image.Resolution() = 75"), std::string::npos) << journal;
    EXPECT_NE(journal.find("Image.Width() = 632"), std::string::npos) << journal;
    EXPECT_NE(journal.find("Image.Height() = 825"), std::string::npos) << journal;

    // The page's pattern, not one colour and not the grey of a failed paint.
    EXPECT_GT(iDistinct, 2);
    EXPECT_LT(iGrey, iPixels / 2);
    EXPECT_GT(iChecked, 1000);
    EXPECT_LE(iWrong, iChecked / 100) << iWrong << " of " << iChecked;
    // Cancel: every setting reads as before.
    EXPECT_EQ(Settings(), before);
}

// A jam on the preview's sheet: the error is shown, the host loses its paint callback twice and the image
// library drops the driver's pages; the dialog stays open.
TEST_F(PreviewScanTest, AJamShowsTheScannerErrorAndTheDialogStays) {
    JournalledScenario scenario("[Feeder]\nSheets=2\nJam=1\n");
    wchar_t szDir[MAX_PATH], szToolkit[MAX_PATH];
    GetTempPathW(MAX_PATH, szDir);
    ASSERT_NE(GetTempFileNameW(szDir, L"kpj", 0, szToolkit), 0u);
    journal::SetSwitch(L"KEL_TOOLKIT_JOURNAL", szToolkit);
    std::string boxText;
    bool bDialogAfter = false;
    Robot()
        .Dialog("Scan Area")
        .Click(kAreaPreviewButton)
        .Box("Scanner Error", "")
        .Run([&](HWND hBox) {
            boxText = zent::WindowText(GetDlgItem(hBox, 0xFFFF));
        })
        .Answer(IDOK)
        .Dialog("Scan Area")
        .Run([&](HWND hDlg) { bDialogAfter = IsWindow(hDlg) != FALSE; })
        .Answer(IDCANCEL);
    const KelResult r = Open(KEL_DRV_AREA_DIALOG, kAreaMayPreview);
    journal::SetSwitch(L"KEL_TOOLKIT_JOURNAL", nullptr);
    const std::string toolkit = settingsfiles::ReadFile(szToolkit).value_or("");
    DeleteFileW(szToolkit);
    ASSERT_EQ(r, 0);
    EXPECT_TRUE(bDialogAfter);
    // The image library's pages of the module are dropped: (instance, 0, 0).
    char szDropped[64];
    std::snprintf(szDropped, sizeof szDropped, "yrdflt ordinal 129 (%p, %p, %p)",
                  static_cast<void*>(host->Module()), nullptr, nullptr);
    EXPECT_NE(toolkit.find(szDropped), std::string::npos) << szDropped << "\n" << toolkit.substr(0, 2000);
    // The error service's text of the engine's jam.
    EXPECT_NE(boxText.find("(-4707)"), std::string::npos) << boxText;
    int iNull = 0;
    for (const zent::ChainCall& c : PaintCallbackCalls())
        iNull += c.lParam1 == 0 && c.lParam2 == 0 ? 1 : 0;
    EXPECT_EQ(iNull, 2);
}


// A clickable text calling the exported colour-picking start: the preview's image shows its scroll bars
// and the rulers shrink to nothing; without a preview control the same click changes nothing.
TEST_F(PreviewScanTest, AClickableTextStartsColourPickingInThePreview) {
    HWND hPick = nullptr;
    bool bRulersBefore = false, bRulersAfter = true, bBarsBefore = true, bBarsAfter = false;
    auto rulersShown = [](const Preview& p) {
        bool b = false;
        for (HWND h : p.rulers) {
            const SIZE size = WindowSize(h);
            b = b || (IsWindowVisible(h) && size.cx > 0 && size.cy > 0);
        }
        return b;
    };
    auto barsShown = [](HWND hImage) {
        SCROLLBARINFO h{sizeof h}, v{sizeof v};
        GetScrollBarInfo(hImage, OBJID_HSCROLL, &h);
        GetScrollBarInfo(hImage, OBJID_VSCROLL, &v);
        return (h.rgstate[0] & STATE_SYSTEM_INVISIBLE) == 0 && (v.rgstate[0] & STATE_SYSTEM_INVISIBLE) == 0;
    };
    Robot()
        .Dialog("Scan Area")
        .Click(kAreaPreviewButton)
        .Create("SDKStaticPushFunc", "StaticSelectColorBegin,Pick", 3002, 130, 150, 60, 16, &hPick)
        .Run([&](HWND hDlg) {
            ASSERT_NE(hPick, nullptr);
            Preview p = FindPreview(hDlg, kAreaPreview);
            bRulersBefore = rulersShown(p);
            bBarsBefore = barsShown(p.hImage);
            SendMessageA(hPick, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 2));
        })
        // The rulers go at the next layout, which the dialog's own loop runs.
        .Run([&](HWND hDlg) {
            Preview p = FindPreview(hDlg, kAreaPreview);
            bRulersAfter = rulersShown(p);
            bBarsAfter = barsShown(p.hImage);
        })
        .Answer(IDCANCEL);
    ASSERT_EQ(Open(KEL_DRV_AREA_DIALOG, kAreaMayPreview), 0);
    EXPECT_TRUE(bRulersBefore);
    EXPECT_FALSE(bBarsBefore);
    EXPECT_FALSE(bRulersAfter);
    EXPECT_TRUE(bBarsAfter);

    // The about dialog has no preview.
    Robot()
        .Dialog("About")
        .Create("SDKStaticPushFunc", "StaticSelectColorBegin,Pick", 3002, 10, 10, 60, 16, &hPick)
        .Run([&](HWND) {
            ASSERT_NE(hPick, nullptr);
            SendMessageA(hPick, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 2));
        })
        .Answer(IDOK);
    EXPECT_EQ(Open(KEL_DRV_ABOUT_DIALOG), 0);
}


// The driver's paint callback as the host received it, called the way a preview image calls it.
TEST_F(PreviewScanTest, TheDriversPaintCallbackAnswersForItsPageOnly) {
    JournalledScenario scenario("[Feeder]\nSheets=2\n");
    Robot().Dialog("Scan Area").Click(kAreaPreviewButton).Run([](HWND) {}).Answer(IDCANCEL);
    ASSERT_EQ(Open(KEL_DRV_AREA_DIALOG, kAreaMayPreview), 0);
    const auto paints = PaintCallbackCalls();
    ASSERT_FALSE(paints.empty());
    using Callback = std::int32_t(KEL_CALLBACK*)(std::int32_t, KelWord, KelWord);
    const auto pfn = reinterpret_cast<Callback>(paints.front().lParam1);
    const KelWord page = paints.front().lParam2;
    ASSERT_NE(pfn, nullptr);
    std::int32_t out[2] = {0, 0};
    EXPECT_EQ(pfn((256 << 16) + 3, Ptr(out), page), 0);
    EXPECT_EQ(out[0], 632);
    EXPECT_EQ(pfn((282 << 16) + 3, Ptr(out), page), 0);
    EXPECT_EQ(out[0], 75);
    EXPECT_EQ(out[1], 1);
    // A tag it does not serve, a command it does not know (the colour pick), no page or another page.
    EXPECT_EQ(pfn((286 << 16) + 3, Ptr(out), page), -4502);
    EXPECT_EQ(pfn(6, Ptr(out), page), -4602);
    for (std::int32_t iCommand : {1, (256 << 16) + 3, (4096 << 16) + 4, 5}) {
        EXPECT_EQ(pfn(iCommand, Ptr(out), 0), -5012) << iCommand;
        EXPECT_EQ(pfn(iCommand, Ptr(out), page + 1000), -5012) << iCommand;
    }
    EXPECT_EQ(pfn(1, 0, page), 0);
    EXPECT_EQ(pfn(2, 0, page), 0);
}

} // namespace
} // namespace hosttest
