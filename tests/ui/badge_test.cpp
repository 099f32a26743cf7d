// The certification trailer as the module reads it, the badge's frames, the animation window and the notice
// of an uncertified module.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fake_host.h"
#include "robot.h"
#include "ui/badge/badge.h"
#include "ui/badge/certmark.h"
#include "ui/badge/frames.h"
#include "ui/controls/controls.h"

namespace uitest {
namespace {

std::string Hex(const KelMd5::Digest& d) {
    std::string s;
    // Room for two hex digits and the terminator that snprintf adds.
    char sz[3];
    for (std::uint8_t b : d) {
        std::snprintf(sz, sizeof sz, "%02x", b);
        s += sz;
    }
    return s;
}

std::string Md5Of(const std::string& text) {
    KelMd5 md5;
    md5.Update(text.data(), text.size());
    return Hex(md5.Finish());
}

TEST(Md5, GivesTheDigestsOfTheStandardSuite) {
    EXPECT_EQ(Md5Of(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(Md5Of("a"), "0cc175b9c0f1b6a831c399e269772661");
    EXPECT_EQ(Md5Of("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(Md5Of("message digest"), "f96b697d7cb7938d525a2f31aaf161d0");
    EXPECT_EQ(Md5Of("abcdefghijklmnopqrstuvwxyz"), "c3fcd3d76192e4007dfb496cca67e13b");
    EXPECT_EQ(Md5Of("12345678901234567890123456789012345678901234567890123456789012345678901234567890"),
              "57edf4a22be3c955ac49da2e2107b67a");
    // Fed in pieces that straddle the 64-byte blocks.
    const std::string text(1000, 'x');
    KelMd5 pieces;
    // 37 does not divide 64, so block boundaries fall inside the pieces. 1000 is 27 * 37 + 1, so
    // the last piece is a single byte.
    for (std::size_t at = 0; at < text.size(); at += 37)
        pieces.Update(text.data() + at, std::min<std::size_t>(37, text.size() - at));
    EXPECT_EQ(Hex(pieces.Finish()), Md5Of(text));
}

// A file made of a body and a trailer, the digest computed as the trailer tool does.
struct TrailerFile {
    std::vector<std::uint8_t> bytes;
    // The file is the body, the payload, two length bytes (low byte first) and the 16 digest
    // bytes. wLength is passed apart from the payload so that a case can state a length the
    // payload does not have and still get a right digest.
    static TrailerFile Make(std::size_t cbBody, const std::string& payload, std::uint16_t wLength) {
        TrailerFile f;
        for (std::size_t i = 0; i < cbBody; ++i)
            f.bytes.push_back(static_cast<std::uint8_t>(i * 7 + 3));
        f.bytes.insert(f.bytes.end(), payload.begin(), payload.end());
        f.bytes.push_back(static_cast<std::uint8_t>(wLength));
        f.bytes.push_back(static_cast<std::uint8_t>(wLength >> 8));
        KelMd5 md5;
        // The prefix goes into the digest but not into the file, so a plain MD5 of the stored
        // bytes does not match.
        md5.Update(KEL_CERTIFICATION_PREFIX, sizeof KEL_CERTIFICATION_PREFIX);
        md5.Update(f.bytes.data(), f.bytes.size());
        const KelMd5::Digest d = md5.Finish();
        f.bytes.insert(f.bytes.end(), d.begin(), d.end());
        return f;
    }
    std::string Write(const char* pszName) const {
        char szTemp[MAX_PATH];
        GetTempPathA(MAX_PATH, szTemp);
        const std::string path = std::string(szTemp) + pszName;
        // Binary mode matters: text mode would write a 0x0A byte as two bytes and so change the
        // size and the digest.
        std::FILE* p = std::fopen(path.c_str(), "wb");
        if (p) {
            std::fwrite(bytes.data(), 1, bytes.size(), p);
            std::fclose(p);
        }
        return path;
    }
};

TEST(CertificationMark, ReadsTheTrailerOfEachKindOfFile) {
    // The explicit length 6 keeps the closing zero byte, which conversion from a plain C string
    // would drop.
    const std::string certified("1,1,1\0", 6);
    struct Case {
        const char* pszWhat;
        TrailerFile file;
        int iState;
        bool bCertified;
        std::uint16_t wLength;
    };
    TrailerFile flipped = TrailerFile::Make(40000, certified, 6);
    flipped.bytes[1234] ^= 0x01;
    TrailerFile flippedLength = TrailerFile::Make(100, certified, 6);
    // The low length byte lies 18 bytes from the end, before the high one and the 16 of the
    // digest: 6 becomes 7. The digest covers the length too.
    flippedLength.bytes[flippedLength.bytes.size() - 18] ^= 0x01;
    TrailerFile noTrailer;
    // Read as a length, these bytes are 0x5A5A = 23130, more than the file holds, yet a mismatch
    // is expected: a wrong digest decides before the length does. The 60000 case below has a right
    // digest, so there the length decides.
    noTrailer.bytes.assign(5000, 0x5A);
    TrailerFile shorter;
    // One byte less than the 18 that the length and the digest take.
    shorter.bytes.assign(17, 0);
    const Case cases[] = {
        // Bodies of more than two reading blocks, and none at all.
        {"certified", TrailerFile::Make(40000, certified, 6), KEL_CERT_VALID, true, 6},
        {"certified, empty body", TrailerFile::Make(0, certified, 6), KEL_CERT_VALID, true, 6},
        {"a byte flipped before the digest", flipped, KEL_CERT_MISMATCH, false, 0},
        {"the length flipped", flippedLength, KEL_CERT_MISMATCH, false, 0},
        {"payload 0", TrailerFile::Make(500, std::string("0,1,1\0", 6), 6), KEL_CERT_VALID, false, 6},
        {"no trailer", noTrailer, KEL_CERT_MISMATCH, false, 0},
        {"shorter than a trailer", shorter, KEL_CERT_NO_TRAILER, false, 0},
        // No payload byte to say "1".
        {"length 0, right digest", TrailerFile::Make(500, "", 0), KEL_CERT_VALID, false, 0},
        // A length reaching before the file's start: nothing is read.
        {"length beyond the file", TrailerFile::Make(10, "1", 60000), KEL_CERT_NO_TRAILER, false, 0},
    };
    int i = 0;
    for (const Case& c : cases) {
        const std::string path = c.file.Write(("kel_trailer_" + std::to_string(i++) + ".bin").c_str());
        CertificationMarkC mark;
        mark.Read(path.c_str());
        EXPECT_EQ(mark.State(), c.iState) << c.pszWhat;
        // Being certified takes a right digest and a payload that starts with 1; the "payload 0"
        // case is valid and still not certified.
        EXPECT_EQ(mark.IsCertified(), c.bCertified) << c.pszWhat;
        EXPECT_EQ(mark.PayloadLength(), c.wLength) << c.pszWhat;
        EXPECT_EQ(mark.Path(), path);
        DeleteFileA(path.c_str());
    }
    CertificationMarkC missing;
    // A file that does not exist ends in the same state as one too short for a trailer.
    missing.Read("C:\\no\\such\\module.kln");
    EXPECT_EQ(missing.State(), KEL_CERT_NO_TRAILER);
    EXPECT_FALSE(missing.IsCertified());
}

TEST(BadgeFrames, AreFourDifferentEightBitPicturesOfTheFixedForm) {
    std::set<std::string> pictures;
    for (int i = 0; i < KEL_BADGE_FRAME_COUNT; ++i) {
        const auto* pInfo = reinterpret_cast<const BITMAPINFOHEADER*>(KelBadgeFrame(i));
        ASSERT_NE(pInfo, nullptr);
        EXPECT_EQ(pInfo->biSize, 40u);
        EXPECT_EQ(pInfo->biWidth, 130);
        EXPECT_EQ(pInfo->biHeight, 79);
        EXPECT_EQ(pInfo->biPlanes, 1);
        EXPECT_EQ(pInfo->biBitCount, 8);
        EXPECT_EQ(pInfo->biCompression, static_cast<DWORD>(BI_RGB));
        // Rows are padded to a multiple of 4 bytes: 130 becomes 132, and 132 * 79 = 10428.
        EXPECT_EQ(pInfo->biSizeImage, 10428u);
        EXPECT_EQ(pInfo->biClrUsed, 256u);
        // The pixels follow the 40-byte header and 256 colours of 4 bytes, at offset 1064.
        const auto* pBits = KelBadgeFrame(i) + 40 + 256 * 4;
        const std::string bits(reinterpret_cast<const char*>(pBits), 10428);
        EXPECT_GT(std::set<char>(bits.begin(), bits.end()).size(), 8u) << "frame " << i;
        pictures.insert(bits);
    }
    EXPECT_EQ(pictures.size(), 4u);
    EXPECT_EQ(KelBadgeFrame(4), nullptr);
}

// The window's pixels as one text, for comparing pictures.
std::string Pixels(HWND hWnd) {
    zent::Raster raster;
    if (!zent::CaptureWindow(hWnd, raster)) return {};
    return std::string(raster.pixels.begin(), raster.pixels.end());
}

class AnimationTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterKelAnimateCtrlNewClass(GetModuleHandleA(nullptr));
        hParent = CreateWindowExA(0, "STATIC", "", WS_POPUP | WS_VISIBLE, 0, 0, 200, 120, nullptr, nullptr,
                                  nullptr, nullptr);
        hAnim = CreateWindowExA(0, KEL_ANIMATE_CLASS, "", WS_CHILD | WS_VISIBLE, 0, 0, 130, 79, hParent,
                                nullptr, GetModuleHandleA(nullptr), nullptr);
        for (int i = 0; i < KEL_BADGE_FRAME_COUNT; ++i)
            frames[i] = KelBadgeFrame(i);
    }
    void TearDown() override {
        // Destroying the parent destroys hAnim with it. This comes first because a class cannot be
        // unregistered while one of its windows exists.
        DestroyWindow(hParent);
        UnregisterKelAnimateCtrlNewClass(GetModuleHandleA(nullptr));
    }
    std::string Shown() {
        // Paints a pending update at once, so that the capture shows the current frame and not the
        // one before.
        UpdateWindow(hAnim);
        return Pixels(hAnim);
    }
    HWND hParent = nullptr, hAnim = nullptr;
    const std::uint8_t* frames[4] = {};
};

TEST_F(AnimationTest, CyclesItsFramesOnItsTimer) {
    ASSERT_NE(hAnim, nullptr);
    const std::string empty = Shown();
    SendMessageA(hAnim, KEL_ANIMATE_SET_FRAMES, 4, reinterpret_cast<LPARAM>(frames));
    std::vector<std::string> seen{Shown()};
    for (int i = 0; i < 4; ++i) {
        // The timer message is sent directly, so the test does not wait for real ticks. The first
        // picture and four ticks give five pictures, four of them different.
        SendMessageA(hAnim, WM_TIMER, 1, 0);
        seen.push_back(Shown());
    }
    EXPECT_NE(seen[0], empty);
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 4u);
    EXPECT_EQ(seen[4], seen[0]); // back to the first after the last
    // A running timer is killed by new frames: one frame has none.
    EXPECT_TRUE(KillTimer(hAnim, 1));
    // The KillTimer check above removed the timer, so the four frames are set again to start one
    // that the next message has to stop. That message passes the third frame, hence the comparison
    // with seen[2].
    SendMessageA(hAnim, KEL_ANIMATE_SET_FRAMES, 4, reinterpret_cast<LPARAM>(frames));
    SendMessageA(hAnim, KEL_ANIMATE_SET_FRAMES, 1, reinterpret_cast<LPARAM>(frames + 2));
    EXPECT_FALSE(KillTimer(hAnim, 1));
    EXPECT_EQ(Shown(), seen[2]);
}

TEST_F(AnimationTest, NoFramesDrawNothing) {
    const std::string empty = Shown();
    // With a count of 0 the frame pointer does not matter: no picture appears and no timer is
    // started.
    SendMessageA(hAnim, KEL_ANIMATE_SET_FRAMES, 0, reinterpret_cast<LPARAM>(frames));
    SendMessageA(hAnim, WM_TIMER, 1, 0);
    EXPECT_EQ(Shown(), empty);
    EXPECT_FALSE(KillTimer(hAnim, 1));
}

TEST(UncertifiedLayout, PlacesTheNoticeFromTheFontMetrics) {
    // h 13, w 5 on a control of 185 x 83 pixels.
    const KelNoticeLayout at = KelUncertifiedLayout(185, 83, 13, 5);
    EXPECT_EQ(at.group.left, 0);
    // This is -(13 / 2). A group box draws its top line about half a text line below its upper
    // edge, so the frame comes out near the control's edge.
    EXPECT_EQ(at.group.top, -6);
    EXPECT_EQ(at.group.right, 185);
    EXPECT_EQ(at.group.bottom, 83);
    EXPECT_EQ(at.text.left, 7);
    EXPECT_EQ(at.text.top, 7);
    // For the text, right and bottom hold a width and a height, as the dialog test below compares
    // them: 170 wide and 64 high. 15 is three widths of 5, and 6 is 13 / 2.
    EXPECT_EQ(at.text.right, 185 - 15);
    EXPECT_EQ(at.text.bottom, 83 - 6 - 13);
}

class BadgeDialogTest : public ::testing::Test {
protected:
    void SetUp() override { robot.SetModule(GetModuleHandleA(nullptr)); }
    void TearDown() override {
        // Turns what the robot recorded during the test into failures, so a problem met while a
        // dialog was open is not lost.
        for (const std::string& f : robot.Failures())
            ADD_FAILURE() << f;
        for (const zent::RobotSeen& s : robot.Seen())
            ADD_FAILURE() << "unexpected window \"" << s.caption << "\" " << s.text;
    }
    FakeUiHost host;
    KelDriverUi ui{host};
    zent::Robot robot;
};

// The test program carries no trailer: its about dialog shows the notice, framed, and no error.
TEST_F(BadgeDialogTest, AModuleWithoutTrailerShowsTheNotice) {
    // Filled while the dialog is open and compared after it has closed, when its windows are gone.
    // An ASSERT inside the lambda leaves the lambda, not the test.
    std::string groupClass, text, staticClass;
    RECT group{}, notice{};
    KelNoticeLayout expected{};
    robot.Dialog("About")
        .Run([&](HWND hDlg) {
            HWND hControl = GetDlgItem(hDlg, 1041);
            ASSERT_NE(hControl, nullptr);
            HWND hGroup = GetWindow(hControl, GW_CHILD);
            // The text has the same id as the control around it, so it is looked up in the control
            // and not in the dialog.
            HWND hText = GetDlgItem(hControl, 1041);
            ASSERT_TRUE(hGroup && hText);
            // The first child may be the text itself; then the group is its next sibling.
            if (hGroup == hText) hGroup = GetWindow(hText, GW_HWNDNEXT);
            groupClass = zent::ClassName(hGroup);
            staticClass = zent::ClassName(hText);
            text = zent::WindowText(hText);
            GetWindowRect(hGroup, &group);
            GetWindowRect(hText, &notice);
            // GetWindowRect answers screen coordinates, while the layout counts from the control's
            // corner. The RECT is passed as its two corner points.
            MapWindowPoints(HWND_DESKTOP, hControl, reinterpret_cast<POINT*>(&group), 2);
            MapWindowPoints(HWND_DESKTOP, hControl, reinterpret_cast<POINT*>(&notice), 2);
            TEXTMETRICA tm{};
            HDC hdc = GetDC(hControl);
            // The layout depends on the font: without the dialog's own font selected, the metrics
            // would be those of the DC's default font.
            HGDIOBJ hOld = SelectObject(hdc, reinterpret_cast<HFONT>(SendMessageA(hDlg, WM_GETFONT, 0, 0)));
            GetTextMetricsA(hdc, &tm);
            SelectObject(hdc, hOld);
            ReleaseDC(hControl, hdc);
            RECT rc{};
            GetClientRect(hControl, &rc);
            expected = KelUncertifiedLayout(rc.right, rc.bottom, tm.tmHeight, tm.tmAveCharWidth);
        })
        .Answer(IDOK);
    EXPECT_EQ(ui.AboutDialog(nullptr), 0);
    EXPECT_TRUE(robot.Finished());
    EXPECT_TRUE(KelEqualNoCase(groupClass.c_str(), "Button"));
    EXPECT_TRUE(KelEqualNoCase(staticClass.c_str(), "Static"));
    EXPECT_EQ(text, KEL_UNCERTIFIED_NOTICE);
    EXPECT_EQ(group.left, expected.group.left);
    EXPECT_EQ(group.top, expected.group.top);
    EXPECT_EQ(group.right - group.left, expected.group.right);
    EXPECT_EQ(notice.left, expected.text.left);
    EXPECT_EQ(notice.top, expected.text.top);
    EXPECT_EQ(notice.right - notice.left, expected.text.right);
    EXPECT_EQ(notice.bottom - notice.top, expected.text.bottom);
    EXPECT_TRUE(host.errors.empty());
}

} // namespace
} // namespace uitest
