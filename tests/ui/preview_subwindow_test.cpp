// Dragging a sub-window in the preview image on a fake driver whose zones have several sub-windows: the
// sub-window follows the mouse on the unit grid, keeps its size, stays inside its zone, and the zone stays.
#include <gtest/gtest.h>

#include <cmath>

#include "fake_host.h"
#include "robot_checks.h"
#include "ui/preview/previmg.h"

namespace uitest {
namespace {

using tagtest::RatTag;

constexpr int kPreview = 801;

// The zone settings of a driver with two front zones, each with up to three sub-windows, and the preview's
// side of the driver with a Letter page and no paint callback.
class PreviewUiHost : public FakeUiHost, public KelPreviewHostI {
public:
    PreviewUiHost() {
        subWindowValues = {0, 1, 2, 3};
        auto longRange = [](std::int32_t lMax, std::int32_t lDefault) {
            return
                [=](LongTag* t) { return tagtest::LongRange(0, lMax, 1, lDefault, t->GetChoiceManager()); };
        };
        auto inchRange = [](SDKRatC max) {
            return [=](RatTag* t) {
                return std::make_unique<SDKChoiceRangeC>(SDKRatC(0, 1), max, SDKRatC(1, 2400), SDKRatC(0, 1),
                                                         1, t->GetChoiceManager());
            };
        };
        auto resolution = [](RatTag* t) {
            return std::make_unique<SDKChoiceRangeC>(SDKRatC(100, 1), SDKRatC(600, 1), SDKRatC(1, 1),
                                                     SDKRatC(300, 1), 1, t->GetChoiceManager());
        };
        countFront.m_MakeChoice = longRange(2, 1);
        countBack.m_MakeChoice = longRange(0, 0);
        subCount.m_MakeChoice = longRange(3, 0);
        subCount.IndexBy({"Window"});
        for (RatTag* t : {&xInch, &widthInch}) {
            t->m_MakeChoice = inchRange(SDKRatC(17, 2));
            t->IndexBy({"Window", "SubWindow"});
        }
        for (RatTag* t : {&yInch, &lengthInch}) {
            t->m_MakeChoice = inchRange(SDKRatC(11, 1));
            t->IndexBy({"Window", "SubWindow"});
        }
        xRes.m_MakeChoice = resolution;
        yRes.m_MakeChoice = resolution;
        // Every setting again: the zone settings count the sub-windows chosen above.
        StartTags();
    }

    // The geometry of a zone (sub-window 0) or of one of its sub-windows, in inches.
    struct Inches {
        SDKRatC x, y, w, h;
    };
    void SetGeometry(int iZone, int iSub, const Inches& v) {
        At(iZone, iSub, [&] {
            xInch.SetRational(0, v.x.Numerator(), v.x.Denominator());
            yInch.SetRational(0, v.y.Numerator(), v.y.Denominator());
            widthInch.SetRational(0, v.w.Numerator(), v.w.Denominator());
            lengthInch.SetRational(0, v.h.Numerator(), v.h.Denominator());
        });
    }
    Inches Geometry(int iZone, int iSub) {
        Inches v;
        At(iZone, iSub, [&] {
            v = Inches{xInch.GetRational(0), yInch.GetRational(0), widthInch.GetRational(0),
                       lengthInch.GetRational(0)};
        });
        return v;
    }
    void SetSubCount(int iZone, std::int32_t lCount) {
        At(iZone, 0, [&] { subCount.SetLong(0, lCount); });
    }

    // ---- KelDialogHostI ----
    KelPreviewHostI* PreviewHost() override { return this; }

    // ---- KelPreviewHostI ----
    KelPreviewPaintProc PaintCallback() override { return nullptr; }
    KelWord PaintUserData() override { return 0; }
    void ClearPaintCallback() override {}
    bool ForceRefresh() override { return bForce; }
    void SetForceRefresh(bool bOn) override { bForce = bOn; }
    void PageSizeInch(SDKRatC* pWidth, SDKRatC* pLength) override {
        *pWidth = SDKRatC(17, 2);
        *pLength = SDKRatC(11, 1);
    }
    std::int32_t PickContext(KelWord* pContext) override {
        *pContext = 0;
        return 0;
    }
    std::int32_t DropperMarker() override { return lMarker; }
    void SetDropperMarker(std::int32_t l) override { lMarker = l; }
    const KelHazeSettings& Haze() override { return haze; }

    LongTag countFront{this, "WindowCountFront", 1708};
    LongTag countBack{this, "WindowCountBack", 1707};
    LongTag subCount{this, "SubWindowCount", 1710};
    RatTag xInch{this, "XPositionInch", 1711}, yInch{this, "YPositionInch", 1712},
        widthInch{this, "ImageWidthInch", 1713}, lengthInch{this, "ImageLengthInch", 1714};
    RatTag xRes{this, "XResolution", 282}, yRes{this, "YResolution", 283};
    bool bForce = false;
    std::int32_t lMarker = KEL_DROPPER_IDLE;
    KelHazeSettings haze;

private:
    template <class F> void At(int iZone, int iSub, F f) {
        window.PushValues();
        subWindow.PushValues();
        window.SetLong(0, iZone);
        subWindow.SetLong(0, iSub);
        f();
        subWindow.PopValues();
        window.PopValues();
    }
};

double Value(const SDKRatC& r) { return static_cast<double>(r.Numerator()) / r.Denominator(); }
// Whole eighths of an inch.
bool OnEighths(const SDKRatC& r) {
    return (static_cast<std::int64_t>(r.Numerator()) * 8) % r.Denominator() == 0;
}

LPARAM At(POINT pt) { return MAKELPARAM(pt.x, pt.y); }

class PreviewSubWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        robot.SetModule(GetModuleHandleA(nullptr));
        // Zone 1 with two sub-windows, zone 2 beside it; zone 2 is the current one, sub-window 2 the
        // current sub-window.
        host.countFront.SetLong(0, 2);
        host.SetGeometry(1, 0, {SDKRatC(1, 2), SDKRatC(1, 2), SDKRatC(4, 1), SDKRatC(5, 1)});
        host.SetGeometry(2, 0, {SDKRatC(5, 1), SDKRatC(6, 1), SDKRatC(3, 1), SDKRatC(4, 1)});
        host.SetSubCount(1, 2);
        host.SetGeometry(1, 1, {SDKRatC(1, 4), SDKRatC(1, 4), SDKRatC(1, 1), SDKRatC(1, 1)});
        host.SetGeometry(1, 2, {SDKRatC(3, 2), SDKRatC(2, 1), SDKRatC(1, 1), SDKRatC(1, 2)});
        host.units.SetLong(0, 1);
        host.snap.SetLong(0, 1);
    }
    void TearDown() override { ExpectRobotClean(robot); }

    // The client point of a sub-window's centre.
    static POINT SubCentre(SDKPrevImgC& image, int iZone, int iSub) {
        const RECT zone = image.PageToClient(image.ZoneRect(iZone, 0));
        const RECT sub = image.PageToClient(image.ZoneRect(iZone, iSub));
        return POINT{zone.left + (sub.left + sub.right) / 2, zone.top + (sub.top + sub.bottom) / 2};
    }

    // Selects zone 1 by a click on its sub-window 2 and drags from there by (dx, dy) client pixels in
    // steps; what the image's state was after each step.
    void Drag(HWND hDlg, int dx, int dy, std::vector<int>* pStates, const wchar_t* pszPicture = nullptr) {
        auto* pPreview = static_cast<SDKPreviewC*>(SDKCustCtrlC::FromWindow(GetDlgItem(hDlg, kPreview)));
        ASSERT_NE(pPreview, nullptr);
        ASSERT_NE(pPreview->Image(), nullptr);
        SDKPrevImgC& image = *pPreview->Image();
        HWND hImage = image.Window();
        // The dialog opens at both sides; zone 2 and sub-window 2 are chosen.
        host.window.SetLong(0, 2);
        host.subWindow.SetLong(0, 2);
        ui.RefreshControls(1);
        const POINT start = SubCentre(image, 1, 2);
        SendMessageA(hImage, WM_LBUTTONDOWN, MK_LBUTTON, At(start));
        pStates->push_back(image.CurrentZone() * 10 + image.CurrentSub());
        constexpr int kSteps = 4;
        for (int i = 0; i <= kSteps; ++i) {
            const POINT pt{start.x + dx * i / kSteps, start.y + dy * i / kSteps};
            SendMessageA(hImage, WM_MOUSEMOVE, MK_LBUTTON, At(pt));
            pStates->push_back(image.State());
        }
        if (pszPicture) Keep(hDlg, pszPicture);
        SendMessageA(hImage, WM_LBUTTONUP, 0, At(POINT{start.x + dx, start.y + dy}));
        pStates->push_back(image.State());
        pStates->push_back(GetCapture() == hImage ? 1 : 0);
        scale = image.Scale();
        chosen = POINT{host.window.GetLong(0), host.subWindow.GetLong(0)};
    }

    // The preview in the test dialog, dragged once.
    void RunDrag(int dx, int dy, std::vector<int>* pStates, const wchar_t* pszPicture = nullptr) {
        robot.Dialog("UiTest")
            .Create("SDKPreview", "1", kPreview, 335, 5, 200, 260, nullptr)
            .Run([&](HWND hDlg) { Drag(hDlg, dx, dy, pStates, pszPicture); })
            .Answer(IDOK);
        EXPECT_EQ(ui.RunDialog(nullptr, "UITEST", KEL_DLG_MAY_PREVIEW), 0);
    }
    void ExpectZoneOneStays() {
        const PreviewUiHost::Inches zone = host.Geometry(1, 0);
        EXPECT_EQ(Value(zone.x), 0.5);
        EXPECT_EQ(Value(zone.y), 0.5);
        EXPECT_EQ(Value(zone.w), 4.0);
        EXPECT_EQ(Value(zone.h), 5.0);
    }

    PreviewUiHost host;
    KelDriverUi ui{host};
    zent::Robot robot;
    KelPreviewScale scale{};
    POINT chosen{}; // Window and SubWindow after the drag
};

TEST_F(PreviewSubWindowTest, ADraggedSubWindowMovesOnTheGridKeepsItsSizeAndLeavesItsZone) {
    std::vector<int> states;
    const int dx = 30, dy = 22;
    RunDrag(dx, dy, &states, L"preview_subwindow_drag");
    // The click selects zone 1 at its sub-window 2; every move is a sub-window move; the button up ends it.
    EXPECT_EQ(states, (std::vector<int>{12, 4, 4, 4, 4, 4, 0, 0}));
    ASSERT_GT(scale.cw, 0u);
    const PreviewUiHost::Inches sub = host.Geometry(1, 2);
    // The mouse's client pixels in inches of the page: 300 dpi over the page's 2550 pixels.
    const double mx = dx * (double(scale.pw) / scale.cw) / 300, my = dy * (double(scale.pl) / scale.ch) / 300;
    EXPECT_TRUE(OnEighths(sub.x) && OnEighths(sub.y)) << Value(sub.x) << ", " << Value(sub.y);
    // Within half an eighth and a client pixel of where the mouse took it.
    const double tx = 1.0 / 16 + double(scale.pw) / scale.cw / 300,
                 ty = 1.0 / 16 + double(scale.pl) / scale.ch / 300;
    EXPECT_NEAR(Value(sub.x), 1.5 + mx, tx);
    EXPECT_NEAR(Value(sub.y), 2.0 + my, ty);
    EXPECT_EQ(Value(sub.w), 1.0);
    EXPECT_EQ(Value(sub.h), 0.5);
    // The zone, the other sub-window and the other zone stay where they were.
    ExpectZoneOneStays();
    const PreviewUiHost::Inches other = host.Geometry(1, 1), two = host.Geometry(2, 0);
    EXPECT_EQ(Value(other.x), 0.25);
    EXPECT_EQ(Value(other.y), 0.25);
    EXPECT_EQ(Value(two.x), 5.0);
    EXPECT_EQ(Value(two.y), 6.0);
    EXPECT_EQ(chosen.x, 1);
    EXPECT_EQ(chosen.y, 2);
}

TEST_F(PreviewSubWindowTest, ASubWindowDraggedPastItsZonesEdgesStopsAtThem) {
    struct Case {
        int dx, dy;
        double x, y; // where the sub-window ends, in inches from its zone's corner
    };
    // Sub-window 2 (1 by 1/2 inch) in zone 1 (4 by 5 inches).
    const Case cases[] = {{400, 500, 3.0, 4.5}, {-400, -500, 0.0, 0.0}, {400, -500, 3.0, 0.0}};
    for (const Case& c : cases) {
        SetUp();
        std::vector<int> states;
        RunDrag(c.dx, c.dy, &states);
        EXPECT_EQ(states.back(), 0) << c.dx << ", " << c.dy;
        const PreviewUiHost::Inches sub = host.Geometry(1, 2);
        EXPECT_EQ(Value(sub.x), c.x) << c.dx << ", " << c.dy;
        EXPECT_EQ(Value(sub.y), c.y) << c.dx << ", " << c.dy;
        EXPECT_EQ(Value(sub.w), 1.0);
        EXPECT_EQ(Value(sub.h), 0.5);
        ExpectZoneOneStays();
    }
}

TEST_F(PreviewSubWindowTest, WithoutSnappingASubWindowStopsWithinAPixelOfItsZonesEdge) {
    host.snap.SetLong(0, 0);
    std::vector<int> states;
    RunDrag(400, 500, &states);
    EXPECT_EQ(states.back(), 0);
    const PreviewUiHost::Inches sub = host.Geometry(1, 2);
    // The right and bottom edges inside the zone, less than a client pixel from its edges.
    const double px = double(scale.pw) / scale.cw / 300, py = double(scale.pl) / scale.ch / 300;
    EXPECT_LE(Value(sub.x) + Value(sub.w), 4.0);
    EXPECT_GT(Value(sub.x) + Value(sub.w), 4.0 - px);
    EXPECT_LE(Value(sub.y) + Value(sub.h), 5.0);
    EXPECT_GT(Value(sub.y) + Value(sub.h), 5.0 - py);
    EXPECT_EQ(Value(sub.w), 1.0);
    EXPECT_EQ(Value(sub.h), 0.5);
    ExpectZoneOneStays();
}

} // namespace
} // namespace uitest
