// The picture controls on a fake host: the icon that shows its setting's picture, the image list over a
// setting's choices, and the owner-drawn control that hands its messages to an exported procedure.
#include <gtest/gtest.h>

#include <set>

#include "gamma_fixture.h"
#include "robot.h"
#include "ui/controls/imagectl.h"

namespace uitest {
namespace {

// Runs the picture controls in real dialogs and judges them by the bitmaps, list positions and
// pixels they produce. A test queues a robot script that creates its control by class name and
// title text, then calls RunDialog, which plays the script; lambdas in it gather results into
// locals for checking after the dialog has closed. The control values live in the fake host, so a
// test changes one there and calls RefreshControls to bring it to the screen. The box shrinking
// and the property parsing are tested directly, without a dialog.
constexpr int kIcon = 701, kList = 702, kOwnerDraw = 703, kMissingProc = 704;

// The pixels of a bitmap as 24-bit rows.
std::vector<std::uint8_t> Bits(HBITMAP hBitmap, int* pcx = nullptr, int* pcy = nullptr) {
    BITMAP bm{};
    // A null or unreadable bitmap gives an empty vector and leaves pcx and pcy untouched, so
    // callers must check for empty before they compare.
    if (!hBitmap || !GetObjectA(hBitmap, sizeof bm, &bm)) return {};
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = bm.bmWidth;
    // A negative height asks for rows from the top down, so the first bytes are the top left
    // pixel.
    bi.bmiHeader.biHeight = -bm.bmHeight;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 24;
    // DIB rows are padded to a multiple of four bytes: 5 pixels take 15 bytes, and (15 + 3) & ~3
    // gives 16.
    std::vector<std::uint8_t> bits(static_cast<std::size_t>((bm.bmWidth * 3 + 3) & ~3) * bm.bmHeight);
    HDC hdc = GetDC(nullptr);
    GetDIBits(hdc, hBitmap, 0, static_cast<UINT>(bm.bmHeight), bits.data(), &bi, DIB_RGB_COLORS);
    ReleaseDC(nullptr, hdc);
    if (pcx) *pcx = bm.bmWidth;
    if (pcy) *pcy = bm.bmHeight;
    return bits;
}

// LR_LOADMAP3DCOLORS replaces certain greys by the system's 3D colours, so the result equals a
// control's picture only if that was loaded with the same mapping. A missing resource gives an
// empty vector.
std::vector<std::uint8_t> ResourceBits(const char* pszName) {
    auto h = static_cast<HBITMAP>(
        LoadImageA(GetModuleHandleA(nullptr), pszName, IMAGE_BITMAP, 0, 0, LR_LOADMAP3DCOLORS));
    std::vector<std::uint8_t> bits = Bits(h);
    DeleteObject(h);
    return bits;
}

TEST(ShrinkBox, AveragesEachTargetPixelsAreaRoundingToNearest) {
    // A 2 x 2 checker of black and white, rows padded to four bytes.
    const std::uint8_t checker[] = {0, 0, 0, 255, 255, 255, 0, 0, 255, 255, 255, 0, 0, 0, 0, 0};
    std::uint8_t one[4] = {};
    KelShrinkBox(checker, 2, 2, 8, one, 1, 1, 4);
    EXPECT_EQ(one[0], 128); // 510 / 4 = 127.5
    EXPECT_EQ(one[1], 128);
    EXPECT_EQ(one[2], 128);
    // 3 x 1 to 2 x 1: the first target pixel takes source 0 alone, the second 1 and 2.
    const std::uint8_t row[] = {10, 10, 10, 20, 20, 20, 31, 31, 31, 0, 0, 0};
    // Two pixels take 6 bytes, padded to a row of 8, so the second target pixel starts at byte 3.
    std::uint8_t two[8] = {};
    KelShrinkBox(row, 3, 1, 12, two, 2, 1, 8);
    // Source pixels are taken whole, not split at the boundary of 1.5: a share of the second one
    // would give (10 + 20 / 2) / 1.5, about 13, instead of 10.
    EXPECT_EQ(two[0], 10);
    EXPECT_EQ(two[3], 26); // (20 + 31) / 2 = 25.5
}

// Holds the host, the driver's dialogs and the gamma manager for one test. Script failures and
// unexpected windows become test failures in TearDown, after the dialog is gone.
class PictureControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        robot.SetModule(GetModuleHandleA(nullptr));
        // The manager is published through a global accessor. TearDown clears it again, since the
        // manager dies with the fixture and the pointer would dangle.
        ExportedGammaManager() = &manager;
    }
    void TearDown() override {
        ExportedGammaManager() = nullptr;
        for (const std::string& f : robot.Failures())
            ADD_FAILURE() << f;
        for (const zent::RobotSeen& s : robot.Seen())
            ADD_FAILURE() << "unexpected window \"" << s.caption << "\" " << s.text;
    }
    // The cast is unchecked: C must be the class behind the name passed to Create. A null from
    // FromWindow stays null, which is why callers test the result.
    template <class C> C* Control(HWND hDlg, int iId) {
        return static_cast<C*>(SDKCustCtrlC::FromWindow(GetDlgItem(hDlg, iId)));
    }
    // Imitates the notification a child sends its parent: the message goes to the outer window,
    // with the inner control's handle in lParam and the code in the high word of wParam. No real
    // mouse input is involved.
    void Click(HWND hDlg, int iId, WORD wCode) {
        HWND hOuter = GetDlgItem(hDlg, iId);
        SendMessageA(hOuter, WM_COMMAND, MAKEWPARAM(iId, wCode),
                     reinterpret_cast<LPARAM>(zent::RobotControl(hDlg, iId)));
    }

    // ui refers to host, and manager to both, so the order of these members is also the order they
    // must be built in.
    GammaUiHost host;
    KelDriverUi ui{host};
    CGammaManager manager{ui, host};
    zent::Robot robot;
};

TEST_F(PictureControlTest, TheIconShowsTheValuesPictureAndAClickStepsThroughTheChoices) {
    std::vector<std::string> shown;
    std::vector<bool> samePixels;
    std::vector<std::int32_t> values;
    // Takes one sample of name, pixels and setting value, so the three vectors stay in step. The
    // fatal assertion leaves this lambda alone; a missing control then shows up as vectors that
    // are too short.
    auto look = [&](HWND hDlg, const char* pszExpected) {
        auto* pIcon = Control<SDKIconC>(hDlg, kIcon);
        ASSERT_NE(pIcon, nullptr);
        shown.push_back(pIcon->Shown());
        auto hShown = reinterpret_cast<HBITMAP>(
            SendMessageA(zent::RobotControl(hDlg, kIcon), STM_GETIMAGE, IMAGE_BITMAP, 0));
        // Two failed reads would compare equal as empty vectors, hence the separate test that the
        // shown picture has pixels.
        samePixels.push_back(!Bits(hShown).empty() && Bits(hShown) == ResourceBits(pszExpected));
        values.push_back(host.totalOrientation.GetLong(0));
    };
    robot.Dialog("UiTest")
        .Create("SDKIcon", "TotalOrientation,FEED", kIcon, 120, 100, 40, 40, nullptr)
        .Run([&](HWND hDlg) {
            look(hDlg, "FEED1");
            Click(hDlg, kIcon, STN_CLICKED);
            look(hDlg, "FEED2");
            // Changes the setting behind the control's back; RefreshControls then makes the icon
            // follow it.
            host.totalOrientation.SetLong(0, 8);
            ui.RefreshControls(1);
            look(hDlg, "FEED8");
            // A double click steps just as a click does, and from 8 the step wraps round to the
            // first choice, 1.
            Click(hDlg, kIcon, STN_DBLCLK);
            look(hDlg, "FEED1");
            // The space key does what a click does.
            SendMessageA(GetDlgItem(hDlg, kIcon), WM_KEYDOWN, VK_SPACE, 0);
            look(hDlg, "FEED2");
        })
        .Answer(IDOK);
    EXPECT_EQ(ui.RunDialog(nullptr, "UITEST", 0), 0);
    EXPECT_EQ(shown, (std::vector<std::string>{"FEED1", "FEED2", "FEED8", "FEED1", "FEED2"}));
    EXPECT_EQ(values, (std::vector<std::int32_t>{1, 2, 8, 1, 2}));
    for (std::size_t i = 0; i < samePixels.size(); ++i)
        EXPECT_TRUE(samePixels[i]) << "picture " << i;
}

TEST_F(PictureControlTest, AnIconWithoutItsPictureShowsNothing) {
    // Starts as a non-null marker, so a null at the end proves that the script ran and that the
    // control holds no bitmap.
    HBITMAP hShown = reinterpret_cast<HBITMAP>(1);
    robot.Dialog("UiTest")
        .Create("SDKIcon", "TotalOrientation,NOPICTURE", kIcon, 120, 100, 40, 40, nullptr)
        .Run([&](HWND hDlg) {
            hShown = reinterpret_cast<HBITMAP>(
                SendMessageA(zent::RobotControl(hDlg, kIcon), STM_GETIMAGE, IMAGE_BITMAP, 0));
        })
        .Answer(IDOK);
    EXPECT_EQ(ui.RunDialog(nullptr, "UITEST", 0), 0);
    EXPECT_EQ(hShown, nullptr);
}

TEST_F(PictureControlTest, AnImageListHoldsThePicturesThatExistAndKeepsItsPictureForAValueWithoutOne) {
    int iImages = -1;
    // Holds positions in the image list, not setting values: value 1 is at position 0 and value 5
    // at position 1.
    std::vector<int> current;
    std::vector<std::int32_t> numbers;
    bool bMask = false;
    robot.Dialog("UiTest")
        .Create("SDKImageList", "Listed,LST<?xml version='1.0'?><properties mask='1'/>", kList, 120, 100, 40,
                40, nullptr)
        .Run([&](HWND hDlg) {
            auto* pList = Control<SDKImageListC>(hDlg, kList);
            ASSERT_NE(pList, nullptr);
            iImages = ImageList_GetImageCount(pList->Images());
            numbers = pList->Numbers();
            IMAGEINFO info{};
            // The image list has a mask bitmap because the title asks for mask='1'.
            bMask = ImageList_GetImageInfo(pList->Images(), 0, &info) && info.hbmMask != nullptr;
            current.push_back(pList->Current());
            // Value 2 is visited after 5 and after 1, so a fixed fallback picture could not pass
            // for the kept one.
            for (std::int32_t l : {5, 2, 1, 2}) {
                host.listed.SetLong(0, l);
                ui.RefreshControls(1);
                current.push_back(pList->Current());
            }
            // A click steps the setting on: 2 to 5.
            Click(hDlg, kList, BN_CLICKED);
            current.push_back(pList->Current());
        })
        .Answer(IDOK);
    EXPECT_EQ(ui.RunDialog(nullptr, "UITEST", 0), 0);
    EXPECT_EQ(iImages, 2);
    EXPECT_EQ(numbers, (std::vector<std::int32_t>{1, 5}));
    EXPECT_TRUE(bMask);
    // 1, then 5, 2 keeps 5, 1, 2 keeps 1, then the click to 5.
    EXPECT_EQ(current, (std::vector<int>{0, 1, 1, 0, 0, 1}));
    EXPECT_EQ(host.listed.GetLong(0), 5);
}

TEST_F(PictureControlTest, ImageListOptionsComeFromTheProperties) {
    // Without a shrinkfactor the factor reads 100. The words for center are matched whatever their
    // case: Both sets the horizontal and the vertical flag together.
    struct Case {
        const char* pszProperties;
        std::uint32_t dwOptions;
        int iShrinkFactor;
    };
    const Case cases[] = {
        {"", 0, 100},
        {"<?xml version='1.0'?><properties mask='1' clear='1'/>", KEL_IMGLIST_MASK | KEL_IMGLIST_CLEAR, 100},
        // Clearing needs the mask.
        {"<?xml version='1.0'?><properties clear='1'/>", 0, 100},
        {"<?xml version='1.0'?><properties mask='0' center='Both'/>",
         KEL_IMGLIST_CENTER_H | KEL_IMGLIST_CENTER_V, 100},
        {"<?xml version='1.0'?><properties center='horizontal'/>", KEL_IMGLIST_CENTER_H, 100},
        {"<?xml version='1.0'?><properties center='VERTICAL'/>", KEL_IMGLIST_CENTER_V, 100},
        {"<?xml version='1.0'?><properties shrink='1' shrinkfactor='50'/>", KEL_IMGLIST_SHRINK, 50},
    };
    for (const Case& c : cases) {
        // A new control for each case, so no option carries over from the one before. It needs no
        // window, since the parser works on the title text alone.
        SDKImageListC list(&ui);
        list.ParseProperties((std::string("Listed,LST") + c.pszProperties).c_str());
        EXPECT_EQ(list.Options(), c.dwOptions) << c.pszProperties;
        EXPECT_EQ(list.ShrinkFactor(), c.iShrinkFactor) << c.pszProperties;
    }
}

// A 20 x 20 image list control shrinking the 40 x 40 pictures, centred in a wider item.
TEST_F(PictureControlTest, AShrinkingImageListScalesToItsClientAndDrawsCentred) {
    SIZE size{};
    std::vector<std::uint8_t> item;
    robot.Dialog("UiTest")
        .Create("SDKImageList", "Listed,LST<?xml version='1.0'?><properties shrink='1' center='both'/>",
                kList, 120, 100, 20, 20, nullptr)
        .Run([&](HWND hDlg) {
            auto* pList = Control<SDKImageListC>(hDlg, kList);
            ASSERT_NE(pList, nullptr);
            int cx = 0, cy = 0;
            ImageList_GetIconSize(pList->Images(), &cx, &cy);
            size = SIZE{cx, cy};
            // Drawn into a 40 x 30 white item: the picture sits at (10, 5).
            BITMAPINFO bi{};
            // The height is negative for rows from the top down. 40 pixels take 120 bytes, already
            // a multiple of four, so the rows have no padding and the whole item is 120 * 30 =
            // 3600 bytes.
            bi.bmiHeader = {sizeof bi.bmiHeader, 40, -30, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
            void* pBits = nullptr;
            HBITMAP hDib = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &pBits, nullptr, 0);
            HDC hdc = CreateCompatibleDC(nullptr);
            HGDIOBJ hOld = SelectObject(hdc, hDib);
            RECT rc{0, 0, 40, 30};
            // White marks what Draw leaves alone, so the checks below can tell the picture from
            // the rest of the item.
            FillRect(hdc, &rc, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
            DRAWITEMSTRUCT dis{};
            dis.CtlType = ODT_BUTTON;
            dis.itemAction = ODA_DRAWENTIRE;
            dis.hDC = hdc;
            dis.rcItem = rc;
            pList->Draw(dis);
            // GDI may batch its drawing; the bits of a DIB section must not be read directly
            // before the batch is flushed.
            GdiFlush();
            // Copied out now, because the pixel memory goes away with the bitmap.
            item.assign(static_cast<std::uint8_t*>(pBits), static_cast<std::uint8_t*>(pBits) + 120 * 30);
            // The bitmap has to leave the device context before it is deleted.
            SelectObject(hdc, hOld);
            DeleteDC(hdc);
            DeleteObject(hDib);
        })
        .Answer(IDOK);
    EXPECT_EQ(ui.RunDialog(nullptr, "UITEST", 0), 0);
    EXPECT_EQ(size.cx, 20);
    EXPECT_EQ(size.cy, 20);
    ASSERT_EQ(item.size(), 120u * 30u);
    // The 20 x 20 picture sits at ((40 - 20) / 2, (30 - 20) / 2) = (10, 5) and covers x 10 to 29
    // and y 5 to 24. Point (11, 6), just inside its corner, is read at byte 6 * 120 + 33 = 753.
    auto white = [&](int x, int y) {
        const std::uint8_t* p = &item[static_cast<std::size_t>(y) * 120 + x * 3];
        return p[0] == 255 && p[1] == 255 && p[2] == 255;
    };
    // Left of the picture and above it the item stays white; inside it the picture's grey surround shows.
    EXPECT_TRUE(white(5, 15));
    EXPECT_TRUE(white(20, 2));
    EXPECT_TRUE(white(34, 15));
    EXPECT_FALSE(white(11, 6));
}

TEST_F(PictureControlTest, AnOwnerDrawnControlHandsItsMessagesToTheExportedProcedure) {
    zent::Raster curve, missing;
    bool bMissingIsEmpty = false;
    host.iImageKind = 0; // bitonal: no curve over the backdrop
    robot.Dialog("UiTest")
        .Create("SDKOwnerDraw", "0,_GammaControlProc@24", kOwnerDraw, 10, 100, 80, 60, nullptr)
        .Create("SDKOwnerDraw", "0,_NoSuchProc@24", kMissingProc, 100, 100, 40, 40, nullptr)
        .Run([&](HWND hDlg) {
            HWND hCurve = GetDlgItem(hDlg, kOwnerDraw);
            // Forces the pending paint through now; otherwise the capture could catch the window
            // before the procedure has drawn.
            UpdateWindow(hCurve);
            zent::CaptureWindow(hCurve, curve);
            auto* pMissing = Control<SDKImageC>(hDlg, kMissingProc);
            // A name that is not exported leaves the control usable but without a procedure, and
            // it then answers 0 to WM_GETDLGCODE.
            bMissingIsEmpty = pMissing && pMissing->Proc() == nullptr &&
                              SendMessageA(GetDlgItem(hDlg, kMissingProc), WM_GETDLGCODE, 0, 0) == 0;
            auto* pCurve = Control<SDKImageC>(hDlg, kOwnerDraw);
            EXPECT_TRUE(pCurve && pCurve->Proc() && pCurve->Number() == 0);
            // The procedure's own answer comes back: the curve control wants arrows and all keys.
            EXPECT_EQ(SendMessageA(hCurve, WM_GETDLGCODE, 0, 0) & 5, 5);
        })
        .Answer(IDOK);
    EXPECT_EQ(ui.RunDialog(nullptr, "UITEST", 0), 0);
    EXPECT_TRUE(bMissingIsEmpty);
    ASSERT_EQ(curve.dwWidth, 80u);
    // Rows are found through dwStride, since they may be longer than the width times three bytes.
    auto pixel = [&](int x, int y) {
        const std::uint8_t* p = &curve.pixels[static_cast<std::size_t>(y) * curve.dwStride + x * 3];
        return RGB(p[0], p[1], p[2]);
    };
    // The frame has two rings: the outermost pixels are black, here at the top left and in the
    // bottom row 59, and the ring within them is grey 128. The loop below therefore starts at 2
    // and ends at 57 down and 77 across.
    EXPECT_EQ(pixel(0, 0), RGB(0, 0, 0));
    EXPECT_EQ(pixel(40, 59), RGB(0, 0, 0));
    EXPECT_EQ(pixel(1, 1), RGB(128, 128, 128));
    EXPECT_EQ(pixel(78, 30), RGB(128, 128, 128));
    // Inside, only greys: the backdrop, no curve.
    for (int y = 2; y < 58; ++y)
        for (int x = 2; x < 78; ++x) {
            const COLORREF c = pixel(x, y);
            ASSERT_TRUE(GetRValue(c) == GetGValue(c) && GetGValue(c) == GetBValue(c)) << x << "," << y;
        }
}

} // namespace
} // namespace uitest
