/*
 * Plays scripted scenarios against the module's dialogs, takes a picture of each wanted state and
 * gathers every mismatch as a line of text. RunPictureScenarios walks one table and gives each
 * scenario a fresh host and driver, bundled with the shared robot in a Scene. Most scenarios queue
 * the robot's steps first and then send the message that opens the dialog, because that call comes
 * back only when the steps have closed it. Where the opening call returns with the dialog still
 * up, the steps are queued afterwards and run by Pump. PictureNames reads the same table to list
 * the expected files.
 */
#include "pictures.h"

#include <commctrl.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

#include "dialogs.h"
#include "paintrecorder.h"
#include "scancommand.h"
#include "zenthost.h"

namespace zent {

namespace {

constexpr const wchar_t* kModule = L"hnzxxx.kln";
constexpr const wchar_t* kDevice = L"CORVO HN-Z700 on Virtual";
constexpr std::uint32_t kConfig = 1537;

// Ids of the module's templates.
constexpr int kAreaCentimeters = 1107;
constexpr int kExtendedPoints = 1205;
constexpr int kExtendedMore = 1214;
constexpr int kAreaPreview = 1109;
constexpr int kAreaPreviewButton = 1110;
constexpr int kExtendedPreview = 1216;
constexpr std::uint32_t kMayPreview = 0x8;
constexpr std::uint32_t kWindow = 1690, kXPosition = 286, kYPosition = 287, kWidth = 256, kLength = 257,
                        kXResolution = 282;
constexpr int kAboutBadge = 1041;
// The same number as kConfig, but this one is a control id and that one a tag.
constexpr int kConfigureCombo = 1537;

// The open list of a custom combo box: the system's list window of its inner box.
HWND DroppedList(HWND hDlg, int iId) {
    COMBOBOXINFO info{};
    // GetComboBoxInfo fails unless the size is set first. A missing control or a failed query
    // gives null.
    info.cbSize = sizeof info;
    HWND hCombo = RobotControl(hDlg, iId);
    return hCombo && GetComboBoxInfo(hCombo, &info) ? info.hwndList : nullptr;
}

// What a scenario works with: a started driver, the robot, the output folder.
struct Scene {
    // The references point at objects owned by RunPictureScenarios, and a Scene lives for just one
    // pass of its loop.
    Host& host;
    Robot& robot;
    HWND hParent;
    std::wstring folder;
    PictureRun& run;
    std::wstring moduleFolder;

    // Widens the name byte by byte, which is right for ASCII names only.
    std::wstring Path(const char* pszName) const {
        return folder + L"\\" + std::wstring(pszName, pszName + std::strlen(pszName)) + L".png";
    }
    KelResult Open(std::uint32_t wMessage, KelWord lParam2 = 0) {
        return host.Send(wMessage, reinterpret_cast<KelWord>(hParent), lParam2);
    }
    // A refused value is noted as a failure and the scenario goes on.
    void Set(std::uint32_t wTag, std::int32_t lValue) {
        Expect(host.Send(KEL_TAG_SET_LONG, KelTagParam(wTag, 0), lValue), 0, "801");
    }
    // The value is a fraction, so 300 and 1 give 300.0. The pair starts as 0/1, and a zero
    // denominator gives 0.0 instead of a division by zero.
    double Resolution() {
        std::int32_t pair[2] = {0, 1};
        host.Send(KEL_TAG_GET_RATIONAL, KelTagParam(kXResolution, 0), reinterpret_cast<KelWord>(pair));
        return pair[1] ? static_cast<double>(pair[0]) / pair[1] : 0.0;
    }
    // A white page through the host's own paint callback.
    void WhitePage() {
        // The record is shared by the whole process, so it is put back to its defaults to drop the
        // calls and settings of an earlier scenario.
        PaintRecorder() = PaintRecord{};
        Expect(host.Send(KEL_DRV_SET_PAINT_CALLBACK, reinterpret_cast<KelWord>(&RecordingPaintCallback), 7),
               0, "294");
    }
    std::string Text(std::uint32_t wTag) {
        // The buffer's size travels in the tag parameter, and the text starts empty in case
        // nothing is written.
        char szText[256] = "";
        host.Send(KEL_TAG_GET_ASCII, KelTagParam(wTag, sizeof szText), reinterpret_cast<KelWord>(szText));
        return szText;
    }
    // Collects instead of stopping, so one run reports every wrong result. The text names the
    // message, then the result received and the one expected.
    void Expect(KelResult r, KelResult expected, const char* pszWhat) {
        if (r != expected)
            run.failures.push_back(std::string(pszWhat) + ": " + DescribeResult(r) + ", not " +
                                   DescribeResult(expected));
    }
};

using Scenario = std::function<void(Scene&)>;

std::int32_t KEL_CALLBACK KeepOpen(KelDialogInfo*) { return 0; }

void About(Scene& s) {
    // The steps are queued before the dialog exists. Open then blocks until the robot has answered
    // it, so swapping these two statements would leave the dialog with nobody to close it.
    s.robot.Dialog("About").Picture(s.Path("ABOUTDIALOG-open")).Answer(IDOK);
    s.Expect(s.Open(KEL_DRV_ABOUT_DIALOG), 0, "289");
}

void Area(Scene& s) {
    s.robot.Dialog("Scan Area")
        .Picture(s.Path("AREADIALOG-open"))
        .Click(kAreaCentimeters)
        .Picture(s.Path("AREADIALOG-centimeters"))
        .Answer(IDCANCEL);
    s.Expect(s.Open(KEL_DRV_AREA_DIALOG, 8), 0, "292");
}

// The picture is a child window inside the control, and it is this child that takes the mouse
// messages.
HWND PreviewImage(HWND hDlg, int iId) {
    return FindWindowExA(GetDlgItem(hDlg, iId), nullptr, "SDKPrevImg", nullptr);
}

// Messages are sent, not posted, so each is handled before the next one, and the real cursor plays
// no part. A button-up carries no MK_LBUTTON because the button is no longer down by then.
void Mouse(HWND hImage, UINT uMessage, int x, int y) {
    SendMessageA(hImage, uMessage, uMessage == WM_LBUTTONUP ? 0 : MK_LBUTTON, MAKELPARAM(x, y));
}

// The area of both sides made smaller, then dragged, resized by its bottom-right handle, reset with Delete,
// and shown in centimetres.
void AreaEditing(Scene& s) {
    s.WhitePage();
    s.Set(kWindow, 0);
    // Half the width of an 8.5 inch page in scan units: at 300 per inch, 300 * 8.5 / 2 = 1275. The
    // same number serves as the length, which makes the zone square.
    const std::int32_t q = static_cast<std::int32_t>(s.Resolution() * 8.5 / 2);
    s.Set(kWidth, q);
    s.Set(kLength, q);
    s.robot.Dialog("Scan Area")
        .Picture(s.Path("AREADIALOG-zone"))
        .Run([](HWND hDlg) {
            HWND hImage = PreviewImage(hDlg, kAreaPreview);
            Mouse(hImage, WM_LBUTTONDOWN, 30, 30);
            // Moves in steps of 2 from 32 to 70, like a real drag, on both axes at once. Together
            // with the press at 30 and the release at 70 the zone shifts by 40 pixels, the offset
            // that the next step builds on.
            for (int x = 32; x <= 70; x += 2)
                Mouse(hImage, WM_MOUSEMOVE, x, x);
            Mouse(hImage, WM_LBUTTONUP, 70, 70);
        })
        .Picture(s.Path("AREADIALOG-dragged"))
        .Run([](HWND hDlg) {
            HWND hImage = PreviewImage(hDlg, kAreaPreview);
            RECT rc{};
            // The handle's place is worked out from the real size of the image, not fixed. For a
            // client area of 200 by 259, x is 40 + 100 - 1 = 139 and y is 40 + 100 - 1 = 139,
            // where the second 100 is 259 * 4.25 / 11 cut to a whole number.
            GetClientRect(hImage, &rc);
            // The bottom-right handle of the dragged zone (half the page wide, as long), pulled out by 30
            // pixels.
            POINT corner{40 + rc.right / 2 - 1, 40 + static_cast<int>(rc.bottom * (8.5 / 2) / 11.0) - 1};
            Mouse(hImage, WM_LBUTTONDOWN, corner.x, corner.y);
            for (int d = 2; d <= 30; d += 2)
                Mouse(hImage, WM_MOUSEMOVE, corner.x + d, corner.y + d);
            Mouse(hImage, WM_LBUTTONUP, corner.x + 30, corner.y + 30);
        })
        .Picture(s.Path("AREADIALOG-resized"))
        .Run([](HWND hDlg) {
            HWND hControl = GetDlgItem(hDlg, kAreaPreview);
            // The key goes to the control itself, not to the image child that took the mouse
            // messages.
            SetFocus(hControl);
            SendMessageA(hControl, WM_KEYDOWN, VK_DELETE, 1);
        })
        .Picture(s.Path("AREADIALOG-deleted"))
        .Click(kAreaCentimeters)
        .Picture(s.Path("AREADIALOG-units-2"))
        .Answer(IDCANCEL);
    s.Expect(s.Open(KEL_DRV_AREA_DIALOG, kMayPreview), 0, "292");
}

// Front zone 1 in the lower right quarter, back zone -1 in the upper left one: zone 1 clear, -1 greyed twice.
void ExtendedZones(Scene& s) {
    s.WhitePage();
    // A quarter of the page width: at 300 per inch, 637.5 is cut to 637. The front zone then
    // starts at 1274 both ways and the back one at 159, each 637 wide and long.
    const std::int32_t q = static_cast<std::int32_t>(s.Resolution() * 8.5 / 4);
    const std::int32_t front[4] = {2 * q, 2 * q, q, q}, back[4] = {q / 4, q / 4, q, q};
    for (std::int32_t w : {1, -1}) {
        // The window is chosen first, because the four values that follow go to whichever window
        // is current.
        s.Set(kWindow, w);
        const std::int32_t* v = w == 1 ? front : back;
        s.Set(kXPosition, v[0]);
        s.Set(kYPosition, v[1]);
        s.Set(kWidth, v[2]);
        s.Set(kLength, v[3]);
    }
    // The loop ends on window -1, so the front zone is made current again before the dialog opens.
    s.Set(kWindow, 1);
    KelDialogInfo info{};
    info.pfnOk = KeepOpen;
    info.pfnCancel = KeepOpen;
    info.dwFlags = kMayPreview;
    // This call returns while the dialog is still open and leaves its window in info. The
    // structure is a local whose address the dialog was given, so the dialog has to be gone before
    // this function ends.
    s.Expect(s.Open(KEL_DRV_EXTENDED_DIALOG, reinterpret_cast<KelWord>(&info)), 0, "293");
    // The caption is read from the live window, so the script needs no fixed text to find it.
    const std::string caption = WindowText(static_cast<HWND>(info.hWindow));
    s.robot.Dialog(caption)
        .Picture(s.Path("EXTENDEDDIALOG-zones"))
        .Run([](HWND hDlg) { SendMessageA(GetDlgItem(hDlg, kExtendedPreview), WM_CHAR, '\t', 1); })
        .Picture(s.Path("EXTENDEDDIALOG-zone-back"))
        .Answer(IDCANCEL)
        .Gone(caption);
    // Nothing else runs the queued steps here, since the opening call has already returned.
    s.robot.Pump();
}

// An update image control made in the area dialog, with a zoom band dragged over it.
void UpdateBand(Scene& s) {
    s.WhitePage();
    // Still null when the steps are queued and filled in when the robot makes the control. The
    // later step therefore captures it by reference; a copy would keep the null. The variable
    // outlives the steps because Open blocks until they are done.
    HWND hUpdate = nullptr;
    s.robot.Dialog("Scan Area")
        .Create("SDKUpdate", "", 3001, 10, 10, 200, 260, &hUpdate)
        .Run([&hUpdate](HWND) {
            HWND hImage = FindWindowExA(hUpdate, nullptr, "SDKUpdateImg", nullptr);
            Mouse(hImage, WM_LBUTTONDOWN, 20, 30);
            Mouse(hImage, WM_MOUSEMOVE, 90, 100);
            Mouse(hImage, WM_LBUTTONUP, 90, 100);
        })
        .Picture(s.Path("SDKUpdate-band"))
        .Answer(IDCANCEL);
    s.Expect(s.Open(KEL_DRV_AREA_DIALOG, kMayPreview), 0, "292");
}

// The preview button scans a page of the virtual scanner, shown under the page-sized zone and then under
// a smaller one.
void AreaScanned(Scene& s) {
    s.Expect(s.host.ChainToHost(), 0, "272");
    // Each call opens a dialog of its own and scans again. The forced redraw paints the dialog and
    // its children at once, so the picture doesn't depend on a paint message still waiting in the
    // queue.
    auto scanned = [&s](const char* pszPicture) {
        s.robot.Dialog("Scan Area")
            .Click(kAreaPreviewButton)
            .Run([](HWND hDlg) { RedrawWindow(hDlg, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW); })
            .Picture(s.Path(pszPicture))
            .Answer(IDCANCEL);
        s.Expect(s.Open(KEL_DRV_AREA_DIALOG, kMayPreview), 0, "292");
    };
    scanned("AREADIALOG-scanned");
    s.Set(kWindow, 0);
    const std::int32_t q = static_cast<std::int32_t>(s.Resolution() * 8.5 / 2);
    // With q at 1275 the zone starts at 318 across and 637 down and ends at 1593 and 1912, inside
    // a page of 2550 by 3300.
    s.Set(kXPosition, q / 4);
    s.Set(kYPosition, q / 2);
    s.Set(kWidth, q);
    s.Set(kLength, q);
    scanned("AREADIALOG-scanned-zone");

    // A clickable text that starts colour picking in the scanned preview.
    HWND hPick = nullptr;
    // The preview is scanned before the text control is made, so there is a picture to pick from
    // when it is clicked. The click lands 2 pixels inside the control, in its own coordinates.
    s.robot.Dialog("Scan Area")
        .Click(kAreaPreviewButton)
        .Create("SDKStaticPushFunc", "StaticSelectColorBegin,Pick", 3002, 130, 150, 60, 16, &hPick)
        .Run([&hPick](HWND hDlg) {
            if (hPick) SendMessageA(hPick, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 2));
            RedrawWindow(hDlg, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        })
        .Picture(s.Path("AREADIALOG-dropper"))
        .Answer(IDCANCEL);
    s.Expect(s.Open(KEL_DRV_AREA_DIALOG, kMayPreview), 0, "292 with the dropper");
}

// Without flag 0x8 the dialog shows no preview and ends at the preview control's left.
void AreaWithoutPreview(Scene& s) {
    s.robot.Dialog("Scan Area").Picture(s.Path("AREADIALOG-no-preview")).Answer(IDCANCEL);
    s.Expect(s.Open(KEL_DRV_AREA_DIALOG, 0), 0, "292 without 0x8");
}

void AreaWithDebugCaptions(Scene& s) {
    // The keys are held only around the about dialog and are up again before the area dialog
    // opens. What the second picture shows thus comes from state set earlier, not from keys still
    // pressed.
    s.robot.Hold({VK_SHIFT, VK_CONTROL});
    s.robot.Pump();
    s.robot.Dialog("About").Answer(IDOK);
    s.Expect(s.Open(KEL_DRV_ABOUT_DIALOG), 0, "289 with Shift and Ctrl");
    s.robot.Release({VK_SHIFT, VK_CONTROL});
    s.robot.Pump();
    s.robot.Dialog("Scan Area").Picture(s.Path("AREADIALOG-debug")).Answer(IDCANCEL);
    s.Expect(s.Open(KEL_DRV_AREA_DIALOG, 8), 0, "292");
}

void Extended(Scene& s) {
    KelDialogInfo info{};
    info.pfnOk = KeepOpen;
    info.pfnCancel = KeepOpen;
    s.Expect(s.Open(KEL_DRV_EXTENDED_DIALOG, reinterpret_cast<KelWord>(&info)), 0, "293");
    const std::string caption = WindowText(static_cast<HWND>(info.hWindow));
    // The second button brings up an error box in place of a dialog. Once that box is answered,
    // the script has to name the dialog again before it can cancel it.
    s.robot.Dialog(caption)
        .Picture(s.Path("EXTENDEDDIALOG-open"))
        .Click(kExtendedPoints)
        .Picture(s.Path("EXTENDEDDIALOG-points"))
        .Click(kExtendedMore)
        .Box("Dialog Error", "Resource name not found.")
        .Picture(s.Path("EXTENDEDDIALOG-more-error"))
        .Answer(IDOK)
        .Dialog(caption)
        .Answer(IDCANCEL)
        .Gone(caption);
    s.robot.Pump();
}

void Wia(Scene& s) {
    KelDialogInfo info{};
    // The opening is expected to fail: first an error box, which the robot must close, then a
    // bad-parameter result.
    s.robot.Box("Dialog Error", "Resource name not found.").Picture(s.Path("WIADIALOG-error")).Answer(IDOK);
    s.Expect(s.Open(KEL_DRV_WIA_DIALOG, reinterpret_cast<KelWord>(&info)), KelPackError(KEL_ERR_BADPARAM, 0),
             "297");
}

// The settings templates open from a push-dialog button made in the about dialog: this model answers the
// host's settings messages with the scan engine's own dialog.
void SettingsTemplates(Scene& s) {
    // Three of the four templates carry this text as their caption, so it is asked from the driver
    // instead of written out.
    const std::string device = s.Text(kConfig);
    struct Shown {
        const char* pszTemplate;
        std::string caption;
    };
    const Shown shown[] = {{"SETDIALOG", device},
                           {"SETDIALOG_ALT", device},
                           {"MOREDIALOG", "More Settings"},
                           {"SETDIALOG_OLD_CLASSIC", device}};
    // Each button needs an id of its own, because all four (3001 to 3004) are made in the same
    // about dialog, which stays open until the loop's steps have run.
    int iId = 3001;
    for (const Shown& t : shown) {
        // Only queues steps; nothing opens until the message after the loop. Each round makes a
        // button, clicks it, and pictures and cancels the nested dialog, which leaves the about
        // dialog in front for the next round.
        s.robot.Dialog("About")
            .Create("SDKPushDlg", std::string(t.pszTemplate) + ",&Open", iId, 250, 130, 90, 22, nullptr)
            .Click(iId)
            .Dialog(t.caption)
            .Picture(s.Path((std::string(t.pszTemplate) + "-open").c_str()))
            .Answer(IDCANCEL);
        ++iId;
    }
    s.robot.Dialog("About").Answer(IDOK);
    s.Expect(s.Open(KEL_DRV_ABOUT_DIALOG), 0, "289");
}

// Controls the robot makes in an open dialog, grown to hold them.
void MadeControls(Scene& s) {
    // The first control names a tag that doesn't exist, to show the error box raised while a
    // control is being made. The script answers it and goes back to the dialog for the controls
    // that work.
    s.robot.Dialog("About")
        .Create("SDKCheckBox", "NoSuchTag,1,X", 2001, 10, 10, 120, 20, nullptr)
        .Box("TOVEK Create Control", "Can't find tag (NoSuchTag)")
        .Picture(s.Path("SDKCheckBox-missing-tag"))
        .Answer(IDOK)
        .Dialog("About")
        .Run([](HWND hDlg) {
            RECT rc{};
            // The added 120 pixels make room for rows that reach from y 176 down to 258.
            // SWP_NOMOVE makes the two zero coordinates count for nothing.
            GetWindowRect(hDlg, &rc);
            SetWindowPos(hDlg, nullptr, 0, 0, rc.right - rc.left, rc.bottom - rc.top + 120,
                         SWP_NOMOVE | SWP_NOZORDER);
        })
        .Create("SDKStatic",
                "NetworkLocalConfig<?xml version=\"1.0\"?><properties bold='1' underline=\"1\"/>", 2002, 12,
                176, 420, 16, nullptr)
        .Create("SDKStatic", "#4701", 2003, 12, 196, 420, 16, nullptr)
        .Create("SDKCheckBox", "SnapCoords,1,S&nap", 2004, 12, 218, 160, 18, nullptr)
        .Create("SDKRadio", "Units,2,&Centimeters", 2005, 12, 240, 160, 18, nullptr)
        .Create("SDKCheckBox", "SubWindow,0,&Sub-window 0", 2006, 200, 218, 180, 18, nullptr)
        .Picture(s.Path("ABOUTDIALOG-made-controls"))
        .Answer(IDOK);
    s.Expect(s.Open(KEL_DRV_ABOUT_DIALOG), 0, "289");
}

std::string BadgePixels(HWND hDlg) {
    Raster r;
    // The outer control and the window inside it share one id, hence the nested lookup. A missing
    // window or a failed capture gives an empty string.
    HWND hBadge = GetDlgItem(GetDlgItem(hDlg, kAboutBadge), kAboutBadge);
    return hBadge && CaptureWindow(hBadge, r) ? std::string(r.pixels.begin(), r.pixels.end()) : std::string();
}

// The certified module's badge: two of its frames, 600 ms apart.
void AboutBadge(Scene& s) {
    // Shared ownership lets two separate steps, both run later, use one string: the first stores
    // the pixels and the second compares with them.
    auto pFirst = std::make_shared<std::string>();
    s.robot.Dialog("About")
        .Run([pFirst](HWND hDlg) { *pFirst = BadgePixels(hDlg); })
        .Picture(s.Path("ABOUTDIALOG-badge-first"))
        .Run([pFirst, &s](HWND hDlg) {
            // Messages are handled during the wait, since a plain sleep on this thread would hold
            // up the window's timer and paint messages.
            PumpWindowMessages(600);
            // Two failed captures are equal empty strings, so a badge that can't be found is
            // reported here as well.
            if (BadgePixels(hDlg) == *pFirst)
                s.run.failures.push_back("about: the badge did not change in 600 ms");
        })
        .Picture(s.Path("ABOUTDIALOG-badge-next"))
        .Answer(IDOK);
    s.Expect(s.Open(KEL_DRV_ABOUT_DIALOG), 0, "289");
}

// A copy of the module without its trailer, beside the same stand-ins: the notice instead of the badge.
void AboutUncertified(Scene& s) {
    wchar_t szTemp[MAX_PATH];
    GetTempPathW(MAX_PATH, szTemp);
    const std::wstring folder = std::wstring(szTemp) + L"kel_pictures_uncertified";
    // A folder left by an earlier run is no obstacle: the call's result isn't looked at, and the
    // copy below is truncated before it is written.
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring copy = folder + L"\\" + kModule;
    {
        // The inner block closes both streams, so the copy is fully written before it is loaded.
        std::ifstream in((s.moduleFolder + L"\\" + kModule).c_str(), std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
        // A file of 24 bytes or fewer is copied as it is, which keeps the subtraction from
        // wrapping below zero.
        if (bytes.size() > 24) bytes.resize(bytes.size() - 24); // payload "1,1,1", length and digest
        std::ofstream out(copy.c_str(), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    {
        // A second host beside the scene's own, which stays loaded. Its block ends before the copy
        // is deleted, as Windows won't delete a module file that is still loaded.
        Host uncertified;
        if (!uncertified.Load(folder, kModule)) {
            s.run.failures.push_back("about uncertified: " + uncertified.LastError());
        } else {
            // The robot works with one module at a time, so it is pointed at the copy here and
            // back at the scene's module below.
            s.robot.SetModule(uncertified.Module());
            s.Expect(uncertified.CreateDriver(), 0, "1296");
            s.Expect(uncertified.Send(KEL_DRV_SDRIVER), 0, "1312");
            s.robot.Dialog("About").Picture(s.Path("ABOUTDIALOG-uncertified")).Answer(IDOK);
            s.Expect(uncertified.Send(KEL_DRV_ABOUT_DIALOG, reinterpret_cast<KelWord>(s.hParent)), 0, "289");
            s.robot.Pump();
            uncertified.DestroyDriver();
        }
    }
    s.robot.SetModule(s.host.Module());
    DeleteFileW(copy.c_str());
    // Succeeds only on an empty folder, so it has to follow the deletion of the copy.
    RemoveDirectoryW(folder.c_str());
}

// Icons and an image list made in the about dialog: the orientation's picture at its default, and a setting
// with several choices stepped by clicks to its third.
void PictureControls(Scene& s) {
    constexpr int kIcon = 2201, kStepping = 2202, kList = 2203;
    // Imitates the notice a static control sends its parent when clicked: the id and STN_CLICKED
    // in one parameter, the inner control's handle in the other.
    auto click = [](HWND hDlg) {
        HWND hOuter = GetDlgItem(hDlg, kStepping);
        SendMessageA(hOuter, WM_COMMAND, MAKEWPARAM(kStepping, STN_CLICKED),
                     reinterpret_cast<LPARAM>(RobotControl(hDlg, kStepping)));
    };
    s.robot.Dialog("About")
        .Run([](HWND hDlg) {
            RECT rc{};
            GetWindowRect(hDlg, &rc);
            SetWindowPos(hDlg, nullptr, 0, 0, rc.right - rc.left, rc.bottom - rc.top + 60,
                         SWP_NOMOVE | SWP_NOZORDER);
        })
        .Create("SDKIcon", "TotalOrientation,FEED", kIcon, 12, 176, 40, 40, nullptr)
        .Create("SDKIcon", "Units,FEED", kStepping, 62, 176, 40, 40, nullptr)
        .Create("SDKImageList", "Units,FEED", kList, 112, 176, 40, 40, nullptr)
        .Picture(s.Path("SDKIcon-FEED1"))
        .Run([click](HWND hDlg) {
            click(hDlg);
            click(hDlg);
        })
        .Picture(s.Path("SDKIcon-FEED3"))
        .Answer(IDOK);
    s.Expect(s.Open(KEL_DRV_ABOUT_DIALOG), 0, "289");
}

struct Row {
    const char* pszName;
    Scenario run;
    // Kept by hand in step with the names the scenario passes to Path; a picture added there has
    // to be added here, or PictureNames won't list it.
    std::vector<const char*> pictures;
};

// The device picker: its list of devices, dropped.
void Configure(Scene& s) {
    // A dropped list is a window of its own outside the dialog, so it gets a separate picture
    // through PictureOf. It is closed again before the dialog is cancelled.
    s.robot.Dialog("Select Device")
        .Picture(s.Path("CONFIGUREDIALOG-open"))
        .Run([](HWND hDlg) { SendMessageA(RobotControl(hDlg, kConfigureCombo), CB_SHOWDROPDOWN, TRUE, 0); })
        .PictureOf(s.Path("CONFIGUREDIALOG-dropped"),
                   [](HWND hDlg) { return DroppedList(hDlg, kConfigureCombo); })
        .Run([](HWND hDlg) { SendMessageA(RobotControl(hDlg, kConfigureCombo), CB_SHOWDROPDOWN, FALSE, 0); })
        .Answer(IDCANCEL);
    // Cancelling is the expected outcome, so the cancelled code counts as success.
    s.Expect(s.Open(KEL_DRV_CONFIGURE), KelPackError(KEL_ERR_CANCELLED, 0), "290");
}

// The value and action controls made in the about dialog, grown to hold them, in their states.
void ValueControls(Scene& s) {
    // Grows the dialog by 40 across and 230 down, because the controls reach to x 410 and y 334.
    // They are all made before the first picture, which shows them together.
    s.robot.Dialog("About")
        .Run([](HWND hDlg) {
            RECT rc{};
            GetWindowRect(hDlg, &rc);
            SetWindowPos(hDlg, nullptr, 0, 0, rc.right - rc.left + 40, rc.bottom - rc.top + 230,
                         SWP_NOMOVE | SWP_NOZORDER);
        })
        .Create("SDKComboBox", "%600%XResolution", 2401, 12, 176, 130, 200, nullptr)
        .Create("SDKComboBox", "PageSize,1", 2402, 160, 176, 250, 200, nullptr)
        .Create("SDKEdit", "NetworkAddTimeout", 2403, 12, 206, 130, 22, nullptr)
        .Create("SDKEdit", "Units<?xml version='1.0'?><properties spin='1'/>", 2404, 160, 206, 120, 22,
                nullptr)
        .Create("SDKEdit", "ContrastManual<?xml version='1.0'?><properties combo='1'/>", 2405, 290, 206, 120,
                22, nullptr)
        .Create("SDKHScroll", "BrightnessManual", 2406, 12, 236, 200, 18, nullptr)
        .Create("SDKHSlider", "ContrastManual<?xml version='1.0'?><properties label='1' ticks='@4'/>", 2407,
                220, 232, 190, 40, nullptr)
        .Create("SDKPushButton", "Units,2,&Centimeters", 2408, 12, 280, 120, 26, nullptr)
        .Create("SDKPushFunc", "SDKDefaultFunc,&Default", 2409, 140, 280, 120, 26, nullptr)
        .Create("SDKPushFunc", "SDKNetworkDialogFunc,&Network...", 2410, 268, 280, 120, 26, nullptr)
        .Create("SDKStatic", "Units", 2411, 12, 316, 300, 18, nullptr)
        .Picture(s.Path("ABOUTDIALOG-value-controls"))
        .Run([](HWND hDlg) { SendMessageA(RobotControl(hDlg, 2401), CB_SHOWDROPDOWN, TRUE, 0); })
        .PictureOf(s.Path("SDKComboBox-dropped"), [](HWND hDlg) { return DroppedList(hDlg, 2401); })
        .Run([](HWND hDlg) { SendMessageA(RobotControl(hDlg, 2401), CB_SHOWDROPDOWN, FALSE, 0); })
        .Run([](HWND hDlg) {
            // The button inside the edit control's slider part is clicked to open the popup.
            // FindWindowA looks at top-level windows only, so the search below finds that popup
            // and not the slider of the same class made as control 2407 inside the dialog.
            HWND hButton = FindWindowExA(GetDlgItem(hDlg, 2405), nullptr, "SDKEditSlider", nullptr);
            if (hButton) SendMessageA(GetWindow(hButton, GW_CHILD), BM_CLICK, 0, 0);
        })
        .PictureOf(s.Path("SDKEditSlider-popup"), [](HWND) { return FindWindowA("SDKHSlider", nullptr); })
        .Run([](HWND) {
            // Looked up afresh because each step gets only the dialog's handle. The popup is
            // removed before the dialog is answered, so it isn't left on the screen.
            if (HWND hPopup = FindWindowA("SDKHSlider", nullptr)) DestroyWindow(hPopup);
        })
        .Answer(IDOK);
    s.Expect(s.Open(KEL_DRV_ABOUT_DIALOG), 0, "289");
}

// The network scanner manager on a driver started on USB (a local scanner to share): the "Network" page
// empty and with two scanners, the setup dialog in both modes and editing, then the "Local" page, the share
// dialog and a share. The first sheet is cancelled, which undoes its list; the share is stopped again.
void NetworkManager(Scene& s) {
    constexpr const char* kManager = "Kelnet Manager for Desk 1";
    constexpr const char* kSetup = "Network Scanner Setup";
    // Several names share a number, such as 1000 for two lists and the name field. They belong to
    // different pages or dialogs, so each one is meaningful only while its own window is in front.
    constexpr int kList = 1000, kAdd = 1042, kEdit = 1044, kByAddress = 1058, kName = 1000, kAddress = 1003,
                  kPort = 1004, kShare = 1001, kUser = 1002, kLocalList = 1000, kSharedList = 1001,
                  kStopSharing = 1041;
    constexpr std::uint32_t kScannerId = 1290;
    std::string why;
    if (!StoreDevice(L"CORVO HN-Z700 on USB", why)) return s.run.failures.push_back(why);
    // The driver is ended and created again after the new device is stored, so that it starts up
    // on that device.
    s.host.DestroyDriver();
    s.Expect(s.host.CreateDriver(), 0, "1296 on USB");
    s.Expect(s.host.Send(KEL_DRV_SDRIVER), 0, "1312 on USB");
    // This text is what ends the manager's caption, "Kelnet Manager for Desk 1", by which the
    // steps below find the window.
    const char szId[] = "Desk 1";
    s.Expect(s.host.Send(KEL_TAG_SET_ASCII, KelTagParam(kScannerId, 0), reinterpret_cast<KelWord>(szId)), 0,
             "801 ScannerID");
    // LB_SETCURSEL changes the selection without telling the parent, so the notice is sent by
    // hand; otherwise the page wouldn't react to the new choice. The id and index are captured by
    // value because the step runs after this call has returned.
    auto select = [](int iId, int iIndex) {
        return [iId, iIndex](HWND hTop) {
            HWND hList = RobotControl(hTop, iId);
            SendMessageA(hList, LB_SETCURSEL, static_cast<WPARAM>(iIndex), 0);
            SendMessageA(GetParent(hList), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(hList), LBN_SELCHANGE),
                         reinterpret_cast<LPARAM>(hList));
        };
    };
    // The steps for a sheet have to be queued before this is called, as Pump works through them
    // right after the opening message.
    auto openManager = [&s] {
        s.Expect(s.Open(KEL_DRV_NETWORK_OPENDIALOG, 0x100), 0, "1643");
        s.robot.Pump();
    };
    // Adds one scanner by host name and one by address, so the selected index 1 is the second of
    // them. The edit dialog is opened only for its picture and is then cancelled.
    s.robot.Dialog(kManager)
        .Picture(s.Path("PPG_SCANNETWORK-empty"))
        .Click(kAdd)
        .Dialog(kSetup)
        .Type(kName, "SCANHOST")
        .Type(kShare, "SCAN2")
        .Picture(s.Path("DLG_ADDNETWORKSCANNER-name"))
        .Answer(IDOK)
        .Dialog(kManager)
        .Click(kAdd)
        .Dialog(kSetup)
        .Click(kByAddress)
        .Type(kAddress, "127.0.0.1")
        .Type(kPort, "57262")
        .Type(kShare, "SCAN1")
        .Type(kUser, "scanuser")
        .Picture(s.Path("DLG_ADDNETWORKSCANNER-address"))
        .Answer(IDOK)
        .Dialog(kManager)
        .Run(select(kList, 1))
        .Picture(s.Path("PPG_SCANNETWORK-two-scanners"))
        .Click(kEdit)
        .Dialog(kSetup)
        .Picture(s.Path("DLG_ADDNETWORKSCANNER-edit"))
        .Answer(IDCANCEL)
        .Dialog(kManager)
        .Answer(IDCANCEL);
    openManager();
    // Pages count from 0, so 1 turns to the second one. The share is made, shown selected and then
    // stopped, and the offer to launch a server is answered with No. This time the sheet is closed
    // with OK.
    s.robot.Dialog(kManager)
        .Run([](HWND hFrame) { SendMessageA(hFrame, PSM_SETCURSEL, 1, 0); })
        .Run(select(kLocalList, 0))
        .Picture(s.Path("PPG_SCANLOCAL-open"))
        .Click(kAdd)
        .Dialog("Share Local Scanner")
        .Type(kShare, "SCAN1")
        .Picture(s.Path("DLG_SHARESCANNER-open"))
        .Answer(IDOK)
        .Box("Launch ZENT Network Server", "")
        .Answer(IDNO)
        .Dialog(kManager)
        .Run(select(kSharedList, 0))
        .Picture(s.Path("PPG_SCANLOCAL-shared"))
        .Click(kStopSharing)
        .Box("Network Scanner", "Are you sure that you want to stop sharing")
        .Picture(s.Path("PPG_SCANLOCAL-stop-question"))
        .Answer(IDYES)
        .Dialog(kManager)
        .Answer(IDOK);
    // Opened a third time with no new steps queued.
    openManager();
    // The device is stored only once before all scenarios, so this one puts it back for whatever
    // runs next.
    if (!StoreDevice(kDevice, why)) s.run.failures.push_back(why);
}

// Built on first use and kept for the life of the process. Scenarios run in this order, and the
// first text of a row is the prefix of its failure lines.
const std::vector<Row>& Rows() {
    static const std::vector<Row> s_Rows = {
        {"about", About, {"ABOUTDIALOG-open"}},
        {"about badge", AboutBadge, {"ABOUTDIALOG-badge-first", "ABOUTDIALOG-badge-next"}},
        {"about uncertified", AboutUncertified, {"ABOUTDIALOG-uncertified"}},
        {"picture controls", PictureControls, {"SDKIcon-FEED1", "SDKIcon-FEED3"}},
        {"area", Area, {"AREADIALOG-open", "AREADIALOG-centimeters"}},
        {"area without preview", AreaWithoutPreview, {"AREADIALOG-no-preview"}},
        {"area editing",
         AreaEditing,
         {"AREADIALOG-zone", "AREADIALOG-dragged", "AREADIALOG-resized", "AREADIALOG-deleted",
          "AREADIALOG-units-2"}},
        {"update band", UpdateBand, {"SDKUpdate-band"}},
        {"area scanned", AreaScanned, {"AREADIALOG-scanned", "AREADIALOG-scanned-zone", "AREADIALOG-dropper"}},
        {"extended zones", ExtendedZones, {"EXTENDEDDIALOG-zones", "EXTENDEDDIALOG-zone-back"}},
        {"area with debug captions", AreaWithDebugCaptions, {"AREADIALOG-debug"}},
        {"extended", Extended, {"EXTENDEDDIALOG-open", "EXTENDEDDIALOG-points", "EXTENDEDDIALOG-more-error"}},
        {"wia", Wia, {"WIADIALOG-error"}},
        {"settings templates",
         SettingsTemplates,
         {"SETDIALOG-open", "SETDIALOG_ALT-open", "MOREDIALOG-open", "SETDIALOG_OLD_CLASSIC-open"}},
        {"made controls", MadeControls, {"SDKCheckBox-missing-tag", "ABOUTDIALOG-made-controls"}},
        {"configure", Configure, {"CONFIGUREDIALOG-open", "CONFIGUREDIALOG-dropped"}},
        {"value controls",
         ValueControls,
         {"ABOUTDIALOG-value-controls", "SDKComboBox-dropped", "SDKEditSlider-popup"}},
        {"network manager",
         NetworkManager,
         {"PPG_SCANNETWORK-empty", "DLG_ADDNETWORKSCANNER-name", "DLG_ADDNETWORKSCANNER-address",
          "PPG_SCANNETWORK-two-scanners", "DLG_ADDNETWORKSCANNER-edit", "PPG_SCANLOCAL-open",
          "DLG_SHARESCANNER-open", "PPG_SCANLOCAL-shared", "PPG_SCANLOCAL-stop-question"}},
    };
    return s_Rows;
}

} // namespace

// Gives bare file names in table order without opening a dialog, so a caller can compare them with
// what a run produced.
std::vector<std::wstring> PictureNames() {
    std::vector<std::wstring> names;
    for (const Row& r : Rows())
        for (const char* p : r.pictures)
            names.push_back(std::wstring(p, p + std::strlen(p)) + L".png");
    return names;
}

PictureRun RunPictureScenarios(Robot& robot, HWND hParent, const std::wstring& moduleFolder,
                               const std::wstring& outFolder) {
    PictureRun run;
    CreateDirectoryW(outFolder.c_str(), nullptr);
    // Without a stored device no driver could start as intended, so the run ends here with this
    // single failure.
    if (std::string why; !StoreDevice(kDevice, why)) {
        run.failures.push_back(why);
        return run;
    }
    // The robot may already hold pictures and windows from earlier work. Remembering the counts
    // lets this run report only what it added.
    const std::size_t iPicturesBefore = robot.Pictures().size();
    const std::size_t iSeenBefore = robot.Seen().size();
    for (const Row& row : Rows()) {
        // A new host for each row keeps the settings made in one scenario's driver apart from the
        // next.
        Host host;
        if (!host.Load(moduleFolder, kModule)) {
            run.failures.push_back(std::string(row.pszName) + ": " + host.LastError());
            // Every row loads the same module, so a failure here would only repeat itself for the
            // rest.
            break;
        }
        robot.SetModule(host.Module());
        // A failed driver start is recorded but doesn't skip the scenario.
        Scene scene{host, robot, hParent, outFolder, run, moduleFolder};
        scene.Expect(host.CreateDriver(), 0, "1296");
        scene.Expect(host.Send(KEL_DRV_SDRIVER), 0, "1312");
        const std::size_t iFailuresBefore = robot.Failures().size();
        row.run(scene);
        // Lets steps that are still queued finish before the failures are read and the driver goes
        // away.
        robot.Pump();
        // Copies only the failures this row added: with 2 before and 5 after, entries 2, 3 and 4
        // get the row's name.
        for (std::size_t i = iFailuresBefore; i < robot.Failures().size(); ++i)
            run.failures.push_back(std::string(row.pszName) + ": " + robot.Failures()[i]);
        host.DestroyDriver();
    }
    // Windows the robot noted as seen during this run count as failures of the whole run, not of
    // one row.
    for (std::size_t i = iSeenBefore; i < robot.Seen().size(); ++i)
        run.failures.push_back("an unexpected window \"" + robot.Seen()[i].caption + "\" " +
                               robot.Seen()[i].text);
    run.pictures.assign(robot.Pictures().begin() + static_cast<std::ptrdiff_t>(iPicturesBefore),
                        robot.Pictures().end());
    return run;
}

} // namespace zent
