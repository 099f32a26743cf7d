// The about dialog's certification badge on the built module and on copies of it with a broken or missing
// trailer, the picture controls made in an open dialog, and the gamma editor's exports.
#include "start_fixture.h"

#include <wincrypt.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "robot.h"
#include "ui/badge/certmark.h"

namespace hosttest {
namespace {

// Loads the module through a host, scripts its about dialog with a robot and compares what the
// dialog's windows show with what the module's trailer or resources call for. The dialog tests
// queue their robot steps first; About() then opens the dialog, the steps copy class names, texts
// and pixels into locals, and the expectations read those once About() has returned. Copies with
// other trailers are built from the module's bytes and hashed by the system, so the check does not
// lean on the module's own MD5. The badge and the child inside it share the id below, hence the
// two nested GetDlgItem calls.
constexpr int kBadge = 1041;
constexpr const char* kNotice = "This driver was written to be compatible with ZENT(R) but has not been "
                                "certified by Marrowfield Corporation.";

// A file that cannot be opened gives an empty vector, so callers assert a minimum size before they
// step back from the end.
std::vector<std::uint8_t> ReadBytes(const std::wstring& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::wstring& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// MD5 of the system's cryptographic provider, independent of the module's own.
std::vector<std::uint8_t> SystemMd5(const std::vector<std::uint8_t>& first, const std::uint8_t* p,
                                    std::size_t cb) {
    std::vector<std::uint8_t> digest(16);
    HCRYPTPROV hProv = 0;
    HCRYPTHASH hHash = 0;
    // CRYPT_VERIFYCONTEXT asks for a temporary context without a stored key container, which is
    // enough for hashing.
    if (!CryptAcquireContextA(&hProv, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) return {};
    DWORD cbDigest = 16;
    // Two CryptHashData calls on one hash object give the digest of both ranges joined, without
    // copying them together. The chain stops at the first failure, and hHash is still 0 if the
    // hash was never created.
    const bool bOk = CryptCreateHash(hProv, CALG_MD5, 0, 0, &hHash) &&
                     CryptHashData(hHash, first.data(), static_cast<DWORD>(first.size()), 0) &&
                     CryptHashData(hHash, p, static_cast<DWORD>(cb), 0) &&
                     CryptGetHashParam(hHash, HP_HASHVAL, digest.data(), &cbDigest, 0);
    if (hHash) CryptDestroyHash(hHash);
    CryptReleaseContext(hProv, 0);
    // Failure gives an empty vector, which can never equal a 16-byte digest.
    return bOk ? digest : std::vector<std::uint8_t>{};
}

// Taken by count: exactly seven bytes enter the hash, and nothing that follows them.
const std::vector<std::uint8_t> kPrefix(KEL_CERTIFICATION_PREFIX, KEL_CERTIFICATION_PREFIX + 7);

// The module's bytes without its trailer, and with a trailer of this payload.
std::vector<std::uint8_t> Untrailered(const std::vector<std::uint8_t>& module) {
    // 24 bytes is the built module's trailer: a 6-byte payload, a 2-byte length and a 16-byte
    // digest. The input must be at least that long.
    return std::vector<std::uint8_t>(module.begin(), module.end() - 24);
}
// Appends the payload, its length as two bytes with the low one first, then the digest. The
// two-byte payload "0\0" adds 2, 0 and 16 digest bytes, 20 in all; an empty payload adds 18.
std::vector<std::uint8_t> WithTrailer(std::vector<std::uint8_t> bytes, const std::string& payload) {
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    bytes.push_back(static_cast<std::uint8_t>(payload.size()));
    bytes.push_back(static_cast<std::uint8_t>(payload.size() >> 8));
    // Computed before the digest is appended, so it covers the module, the payload and the length
    // but not itself.
    const std::vector<std::uint8_t> digest = SystemMd5(kPrefix, bytes.data(), bytes.size());
    bytes.insert(bytes.end(), digest.begin(), digest.end());
    return bytes;
}

// Pixels go into a string so that pictures can be compared and kept in a set; a failed capture
// gives an empty one.
std::string Picture(HWND hWnd) {
    zent::Raster r;
    return zent::CaptureWindow(hWnd, r) ? std::string(r.pixels.begin(), r.pixels.end()) : std::string();
}

// Starts a driver from a chosen folder and opens its about dialog for the robot. A robot step that
// failed, or a window no step expected, fails the test at teardown even if its own expectations
// held.
class BadgeHostTest : public StartTest {
protected:
    void TearDown() override {
        for (const std::string& f : answerer.GetRobot().Failures())
            ADD_FAILURE() << f;
        for (const zent::RobotSeen& s : answerer.GetRobot().Seen())
            ADD_FAILURE() << "unexpected window \"" << s.caption << "\" " << s.text;
        StartTest::TearDown();
    }
    zent::Robot& Robot() { return answerer.GetRobot(); }
    // Starts a driver of the module in the folder on the virtual scanner.
    void StartFrom(const std::wstring& folder) {
        // The model and connection are set before the driver is created and started, so that it
        // comes up on the virtual scanner.
        Section(L"Model", L"CORVO HN-Z700");
        Section(L"Connection", L"Virtual");
        host = std::make_unique<zent::Host>();
        ASSERT_TRUE(host->Load(folder)) << host->LastError();
        ASSERT_EQ(host->CreateDriver(), 0);
        ASSERT_EQ(host->Send(KEL_DRV_SDRIVER), 0);
        Robot().SetModule(host->Module());
    }
    // Queue the robot's steps before calling this: they run while the dialog is open, and their
    // Answer closes it.
    KelResult About() {
        return host->Send(KEL_DRV_ABOUT_DIALOG, reinterpret_cast<KelWord>(mainWindow.Handle()));
    }
    static bool ClassRegistered(HMODULE hModule, const char* pszName) {
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        return GetClassInfoExA(hModule, pszName, &wc) != FALSE;
    }
};

TEST_F(BadgeHostTest, TheBuiltModuleEndsInItsCertifiedTrailer) {
    const std::vector<std::uint8_t> module = ReadBytes(ModuleFolder() + L"\\hnzxxx.kln");
    // Keeps the iterator arithmetic below inside the vector.
    ASSERT_GT(module.size(), 24u);
    // The eight bytes before the digest: "1,1,1" with its terminator makes six, then the length 6
    // as the bytes 6, 0.
    const std::vector<std::uint8_t> tail(module.end() - 24, module.end() - 16);
    EXPECT_EQ(tail, (std::vector<std::uint8_t>{'1', ',', '1', ',', '1', 0, 6, 0}));
    const std::vector<std::uint8_t> digest(module.end() - 16, module.end());
    EXPECT_EQ(SystemMd5(kPrefix, module.data(), module.size() - 16), digest);
}

TEST_F(BadgeHostTest, ACertifiedModuleAnimatesItsBadgeWhileTheAboutDialogIsOpen) {
    StartFrom(ModuleFolder());
    std::string animationClass, first, later;
    std::set<std::string> frames;
    Robot()
        .Dialog("About")
        .Run([&](HWND hDlg) {
            HWND hBadge = GetDlgItem(hDlg, kBadge);
            HWND hAnimation = GetDlgItem(hBadge, kBadge);
            // A failed ASSERT leaves only this lambda; the strings then stay empty and the
            // expectations after About() fail as well.
            ASSERT_NE(hAnimation, nullptr);
            animationClass = zent::ClassName(hAnimation);
            // RDW_UPDATENOW paints before the call returns, so the first capture does not depend
            // on a pending paint message.
            RedrawWindow(hDlg, nullptr, nullptr,
                         RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
            first = Picture(hAnimation);
            zent::PumpWindowMessages(600);
            later = Picture(hAnimation);
            frames = {first, later};
            // Looks every 100 ms, at most 19 times, until four different pictures have been seen.
            // The set drops repeats, so sampling the same frame twice does no harm.
            for (int i = 0; i < 19 && frames.size() < 4; ++i) {
                zent::PumpWindowMessages(100);
                frames.insert(Picture(hAnimation));
            }
        })
        .Answer(IDOK);
    EXPECT_EQ(About(), 0);
    EXPECT_EQ(animationClass, "KelAnimateCtrlNew");
    EXPECT_FALSE(first.empty());
    // EXPECT_TRUE rather than EXPECT_NE, which would print both strings of raw pixels on failure.
    EXPECT_TRUE(first != later) << "the picture did not change in 600 ms";
    // The set starts with at most two pictures and grows by at most one a pass, so it cannot pass
    // four: this means at least four frames were seen.
    EXPECT_EQ(frames.size(), 4u);
    // The window class must be gone again once the dialog has closed.
    EXPECT_FALSE(ClassRegistered(host->Module(), "KelAnimateCtrlNew"));
}

TEST_F(BadgeHostTest, CopiesWithoutAValidCertifiedTrailerShowTheNotice) {
    const std::wstring source = ModuleFolder() + L"\\hnzxxx.kln";
    const std::vector<std::uint8_t> module = ReadBytes(source);
    ASSERT_GT(module.size(), 0x100u);
    std::vector<std::uint8_t> flipped = module;
    flipped[0x60] ^= 0x01; // a byte of the stub's text: the copy still loads
    // Each copy fails in its own way: a changed byte under an untouched trailer, a matching digest
    // over another payload, no appended trailer, and a matching digest over an empty payload. The
    // second shows that a correct digest alone does not earn the badge.
    const struct {
        const wchar_t* pszFolder;
        std::vector<std::uint8_t> bytes;
    } copies[] = {
        {L"badge_flipped", flipped},
        {L"badge_payload0", WithTrailer(Untrailered(module), std::string("0\0", 2))},
        {L"badge_none", Untrailered(module)},
        {L"badge_empty", WithTrailer(Untrailered(module), "")},
    };
    for (const auto& copy : copies) {
        SCOPED_TRACE(std::string(copy.pszFolder, copy.pszFolder + wcslen(copy.pszFolder)));
        const std::wstring folder = ModuleFolder() + L"\\" + copy.pszFolder;
        CreateDirectoryW(folder.c_str(), nullptr);
        WriteBytes(folder + L"\\hnzxxx.kln", copy.bytes);
        StartFrom(folder);
        std::string group, text, textClass, innerClass;
        RECT rcGroup{}, rcText{}, rcBadge{};
        TEXTMETRICA tm{};
        Robot()
            .Dialog("About")
            .Run([&](HWND hDlg) {
                HWND hBadge = GetDlgItem(hDlg, kBadge);
                HWND hText = GetDlgItem(hBadge, kBadge);
                // The group box is found by class, as the first Button child of the badge.
                HWND hGroup = FindWindowExA(hBadge, nullptr, "Button", nullptr);
                ASSERT_TRUE(hText && hGroup);
                textClass = zent::ClassName(hText);
                text = zent::WindowText(hText);
                group = zent::ClassName(hGroup);
                GetClientRect(hBadge, &rcBadge);
                GetWindowRect(hGroup, &rcGroup);
                GetWindowRect(hText, &rcText);
                // A RECT is passed as two points, turning both corners from screen into badge
                // client coordinates.
                MapWindowPoints(HWND_DESKTOP, hBadge, reinterpret_cast<POINT*>(&rcGroup), 2);
                MapWindowPoints(HWND_DESKTOP, hBadge, reinterpret_cast<POINT*>(&rcText), 2);
                // The expected layout is in units of the dialog's font, so that font is selected
                // before measuring and the old one put back before the DC is released.
                HDC hdc = GetDC(hBadge);
                HGDIOBJ hOld =
                    SelectObject(hdc, reinterpret_cast<HFONT>(SendMessageA(hDlg, WM_GETFONT, 0, 0)));
                GetTextMetricsA(hdc, &tm);
                SelectObject(hdc, hOld);
                ReleaseDC(hBadge, hdc);
            })
            .Answer(IDOK);
        EXPECT_EQ(About(), 0);
        // Window class names are case-insensitive, so the spelling reported by the system must not
        // matter.
        EXPECT_TRUE(_stricmp(group.c_str(), "Button") == 0);
        EXPECT_TRUE(_stricmp(textClass.c_str(), "Static") == 0);
        EXPECT_EQ(text, kNotice);
        // The divisions truncate. With h = 13 and w = 6, the group's top is -6, the text's left is
        // 9 and its top is 13 - 6 = 7; the text is 18 narrower than the badge, 9 on each side, and
        // ends 12 above its bottom.
        const int h = tm.tmHeight, w = tm.tmAveCharWidth;
        EXPECT_EQ(rcGroup.left, 0);
        EXPECT_EQ(rcGroup.top, -(4 * h) / 8);
        EXPECT_EQ(rcGroup.right, rcBadge.right);
        EXPECT_EQ(rcText.left, (6 * w) / 4);
        EXPECT_EQ(rcText.top, h - (4 * h) / 8);
        EXPECT_EQ(rcText.right - rcText.left, rcBadge.right - (12 * w) / 4);
        EXPECT_EQ(rcText.bottom - rcText.top, rcBadge.bottom - (4 * h) / 8 - h);
        // Windows does not delete the file of a loaded module, so the driver and host go before
        // the copy and its folder.
        host->DestroyDriver();
        host.reset();
        DeleteFileW((folder + L"\\hnzxxx.kln").c_str());
        RemoveDirectoryW(folder.c_str());
    }
}

// These are decorated stdcall names, where the number counts argument bytes: @8 stands for two
// four-byte arguments. The lookup is exact, so an export without its decoration would fail here.
TEST_F(BadgeHostTest, EveryGammaExportIsFoundByItsName) {
    StartFrom(ModuleFolder());
    for (const char* pszName :
         {"_GammaControlProc@24", "_HistogramControlProc@24", "_GammaLoadFunc@8", "_GammaSaveFunc@8",
          "_GammaDeleteFunc@8", "_GammaListDblClkFunc@8", "_SDKGammaResetFunc@8", "_GAMMA_LOAD_start@8",
          "_SDKProfileNewFunc@8", "_SDKProfileDeleteFunc@8", "_SDKProfileImportFunc@8",
          "_PROFILE_NEW_start@8", "_PROFILE_NEW_exit@8", "_SDKGammaMonoReadFunc@8", "_SDKGammaRedReadFunc@8",
          "_SDKGammaGreenReadFunc@8", "_SDKGammaBlueReadFunc@8", "_SDKDitherAReadFunc@8",
          "_SDKDitherBReadFunc@8"})
        EXPECT_NE(GetProcAddress(host->Module(), pszName), nullptr) << pszName;
}

// The pixels of a bitmap, 24 bits a pixel.
std::vector<std::uint8_t> Bits(HBITMAP hBitmap) {
    BITMAP bm{};
    // No bitmap gives no bytes, which the picture test below uses to recognise a choice without a
    // picture.
    if (!hBitmap || !GetObjectA(hBitmap, sizeof bm, &bm)) return {};
    BITMAPINFO bi{};
    // The negative height asks for rows from the top down; the fixed 24 bits make bitmaps of
    // different depths comparable.
    bi.bmiHeader = {sizeof bi.bmiHeader, bm.bmWidth, -bm.bmHeight, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    // Rows are padded to a multiple of four bytes: 10 pixels take 30 bytes and are stored in 32.
    std::vector<std::uint8_t> bits(static_cast<std::size_t>((bm.bmWidth * 3 + 3) & ~3) * bm.bmHeight);
    HDC hdc = GetDC(nullptr);
    GetDIBits(hdc, hBitmap, 0, static_cast<UINT>(bm.bmHeight), bits.data(), &bi, DIB_RGB_COLORS);
    ReleaseDC(nullptr, hdc);
    return bits;
}

TEST_F(BadgeHostTest, PictureControlsMadeInTheAboutDialogShowTheModulesPictures) {
    StartFrom(ModuleFolder());
    constexpr int kIcon = 2101, kList = 2102, kCurve = 2103, kMissing = 2104, kStepping = 2105;
    std::vector<std::string> steps;
    std::set<std::string> listPictures;
    int iChoices = 0;
    bool bFirstIsFeed1 = false;
    std::string curveFrame;
    bool bOnlyGreys = true;
    Robot()
        .Dialog("About")
        .Run([](HWND hDlg) {
            RECT rc{};
            GetWindowRect(hDlg, &rc);
            // Makes the dialog 100 pixels taller, in the same place, before the next steps add
            // their controls.
            SetWindowPos(hDlg, nullptr, 0, 0, rc.right - rc.left, rc.bottom - rc.top + 100,
                         SWP_NOMOVE | SWP_NOZORDER);
        })
        .Create("SDKIcon", "TotalOrientation,FEED", kIcon, 10, 180, 40, 40, nullptr)
        // Units has several choices, and the module pictures for three of them.
        .Create("SDKIcon", "Units,FEED", kStepping, 60, 180, 40, 40, nullptr)
        .Create("SDKImageList", "Units,FEED", kList, 110, 180, 40, 40, nullptr)
        .Create("SDKOwnerDraw", "0,_GammaControlProc@24", kCurve, 160, 180, 80, 60, nullptr)
        .Create("SDKOwnerDraw", "0,_NoSuchProc@24", kMissing, 250, 180, 40, 40, nullptr)
        .Run([&](HWND hDlg) {
            auto shownBy = [&](int iId) {
                return Bits(reinterpret_cast<HBITMAP>(
                    SendMessageA(zent::RobotControl(hDlg, iId), STM_GETIMAGE, IMAGE_BITMAP, 0)));
            };
            // LR_LOADMAP3DCOLORS replaces certain greys by system colours, so the pixels match
            // only a picture loaded with the same mapping.
            auto feed1 = static_cast<HBITMAP>(
                LoadImageA(host->Module(), "FEED1", IMAGE_BITMAP, 0, 0, LR_LOADMAP3DCOLORS));
            // Two unreadable bitmaps would compare equal, hence the test for empty first.
            bFirstIsFeed1 = !shownBy(kIcon).empty() && shownBy(kIcon) == Bits(feed1);
            DeleteObject(feed1);
            HWND hIcon = zent::RobotControl(hDlg, kStepping);
            auto shown = [&] { return shownBy(kStepping); };
            const std::vector<std::uint8_t> first = shown();
            // Clicks step through the choices back to the first.
            HWND hList = GetDlgItem(hDlg, kList);
            // The list is captured before each click, so the first choice is recorded too. With
            // four choices, clicks one to three show the others and the fourth returns to the
            // first, giving iChoices = 4 and four steps. Without a return within 12 clicks
            // iChoices stays 0 and the test fails.
            for (int i = 0; i < 12; ++i) {
                UpdateWindow(zent::RobotControl(hDlg, kList));
                listPictures.insert(Picture(hList));
                // The notification a static control gives its parent on a click. It is sent, not
                // posted, so it has been handled before the picture is read.
                SendMessageA(GetDlgItem(hDlg, kStepping), WM_COMMAND, MAKEWPARAM(kStepping, STN_CLICKED),
                             reinterpret_cast<LPARAM>(hIcon));
                const std::vector<std::uint8_t> now = shown();
                steps.push_back(std::string(now.begin(), now.end()));
                if (now == first) {
                    iChoices = i + 1;
                    break;
                }
            }
            HWND hCurve = GetDlgItem(hDlg, kCurve);
            UpdateWindow(hCurve);
            zent::Raster r;
            ASSERT_TRUE(zent::CaptureWindow(hCurve, r));
            auto px = [&](int x, int y) {
                // Rows are dwStride bytes apart and each pixel takes three bytes.
                const std::uint8_t* p = &r.pixels[static_cast<std::size_t>(y) * r.dwStride + x * 3];
                return RGB(p[0], p[1], p[2]);
            };
            // The control is 80 by 60, so its far corner is (79, 59): a black outer line with a
            // grey one just inside, checked at two opposite corners.
            curveFrame = px(0, 0) == RGB(0, 0, 0) && px(79, 59) == RGB(0, 0, 0) &&
                                 px(1, 1) == RGB(128, 128, 128) && px(78, 58) == RGB(128, 128, 128)
                             ? "framed"
                             : "not framed";
            // Covers the area inside both frame lines, x from 2 to 77 and y from 2 to 57.
            for (int y = 2; y < 58; ++y)
                for (int x = 2; x < 78; ++x)
                    bOnlyGreys = bOnlyGreys && GetRValue(px(x, y)) == GetGValue(px(x, y)) &&
                                 GetGValue(px(x, y)) == GetBValue(px(x, y));
        })
        .Answer(IDOK);
    EXPECT_EQ(About(), 0);
    EXPECT_TRUE(bFirstIsFeed1);
    EXPECT_GT(iChoices, 1);
    // Equal sizes mean that no two choices showed the same picture, and so that at most one showed
    // none.
    EXPECT_EQ(std::set<std::string>(steps.begin(), steps.end()).size(), static_cast<std::size_t>(iChoices));
    // The image list showed each choice's own picture as the setting stepped; a choice without a picture
    // (the icon shows none) keeps the one before.
    const auto iWithPictures =
        std::count_if(steps.begin(), steps.end(), [](const std::string& p) { return !p.empty(); });
    EXPECT_GT(iWithPictures, 1);
    EXPECT_EQ(listPictures.size(), static_cast<std::size_t>(iWithPictures));
    EXPECT_EQ(curveFrame, "framed");
    EXPECT_TRUE(bOnlyGreys);
}

} // namespace
} // namespace hosttest
