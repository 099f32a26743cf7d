#include "pictures.h"

#include <cstdio>
#include <cstring>
#include <functional>

#include "dialogs.h"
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
constexpr int kConfigureCombo = 1537;

// The open list of a custom combo box: the system's list window of its inner box.
HWND DroppedList(HWND hDlg, int iId) {
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    HWND hCombo = RobotControl(hDlg, iId);
    return hCombo && GetComboBoxInfo(hCombo, &info) ? info.hwndList : nullptr;
}

// What a scenario works with: a started driver, the robot, the output folder.
struct Scene {
    Host& host;
    Robot& robot;
    HWND hParent;
    std::wstring folder;
    PictureRun& run;

    std::wstring Path(const char* pszName) const {
        return folder + L"\\" + std::wstring(pszName, pszName + std::strlen(pszName)) + L".png";
    }
    KelResult Open(std::uint32_t wMessage, KelWord lParam2 = 0) {
        return host.Send(wMessage, reinterpret_cast<KelWord>(hParent), lParam2);
    }
    std::string Text(std::uint32_t wTag) {
        char szText[256] = "";
        host.Send(KEL_TAG_GET_ASCII, KelTagParam(wTag, sizeof szText), reinterpret_cast<KelWord>(szText));
        return szText;
    }
    void Expect(KelResult r, KelResult expected, const char* pszWhat) {
        if (r != expected)
            run.failures.push_back(std::string(pszWhat) + ": " + DescribeResult(r) + ", not " +
                                   DescribeResult(expected));
    }
};

using Scenario = std::function<void(Scene&)>;

std::int32_t KEL_CALLBACK KeepOpen(KelDialogInfo*) { return 0; }

void About(Scene& s) {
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

void AreaWithDebugCaptions(Scene& s) {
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
    s.robot.Box("Dialog Error", "Resource name not found.").Picture(s.Path("WIADIALOG-error")).Answer(IDOK);
    s.Expect(s.Open(KEL_DRV_WIA_DIALOG, reinterpret_cast<KelWord>(&info)), KelPackError(KEL_ERR_BADPARAM, 0),
             "297");
}

// The settings templates open from a push-dialog button made in the about dialog: this model answers the
// host's settings messages with the scan engine's own dialog.
void SettingsTemplates(Scene& s) {
    const std::string device = s.Text(kConfig);
    struct Shown {
        const char* pszTemplate;
        std::string caption;
    };
    const Shown shown[] = {{"SETDIALOG", device},
                           {"SETDIALOG_ALT", device},
                           {"MOREDIALOG", "More Settings"},
                           {"SETDIALOG_OLD_CLASSIC", device}};
    int iId = 3001;
    for (const Shown& t : shown) {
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
    s.robot.Dialog("About")
        .Create("SDKCheckBox", "NoSuchTag,1,X", 2001, 10, 10, 120, 20, nullptr)
        .Box("TOVEK Create Control", "Can't find tag (NoSuchTag)")
        .Picture(s.Path("SDKCheckBox-missing-tag"))
        .Answer(IDOK)
        .Dialog("About")
        .Run([](HWND hDlg) {
            RECT rc{};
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

// The device picker: its list of devices, dropped.
void Configure(Scene& s) {
    s.robot.Dialog("Select Device")
        .Picture(s.Path("CONFIGUREDIALOG-open"))
        .Run([](HWND hDlg) { SendMessageA(RobotControl(hDlg, kConfigureCombo), CB_SHOWDROPDOWN, TRUE, 0); })
        .PictureOf(s.Path("CONFIGUREDIALOG-dropped"),
                   [](HWND hDlg) { return DroppedList(hDlg, kConfigureCombo); })
        .Run([](HWND hDlg) { SendMessageA(RobotControl(hDlg, kConfigureCombo), CB_SHOWDROPDOWN, FALSE, 0); })
        .Answer(IDCANCEL);
    s.Expect(s.Open(KEL_DRV_CONFIGURE), KelPackError(KEL_ERR_CANCELLED, 0), "290");
}

// The value and action controls made in the about dialog, grown to hold them, in their states.
void ValueControls(Scene& s) {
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
            HWND hButton = FindWindowExA(GetDlgItem(hDlg, 2405), nullptr, "SDKEditSlider", nullptr);
            if (hButton) SendMessageA(GetWindow(hButton, GW_CHILD), BM_CLICK, 0, 0);
        })
        .PictureOf(s.Path("SDKEditSlider-popup"), [](HWND) { return FindWindowA("SDKHSlider", nullptr); })
        .Run([](HWND) {
            if (HWND hPopup = FindWindowA("SDKHSlider", nullptr)) DestroyWindow(hPopup);
        })
        .Answer(IDOK);
    s.Expect(s.Open(KEL_DRV_ABOUT_DIALOG), 0, "289");
}

struct Row {
    const char* pszName;
    Scenario run;
    std::vector<const char*> pictures;
};

const std::vector<Row>& Rows() {
    static const std::vector<Row> s_Rows = {
        {"about", About, {"ABOUTDIALOG-open"}},
        {"area", Area, {"AREADIALOG-open", "AREADIALOG-centimeters"}},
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
    };
    return s_Rows;
}

} // namespace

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
    if (std::string why; !StoreDevice(kDevice, why)) {
        run.failures.push_back(why);
        return run;
    }
    const std::size_t iPicturesBefore = robot.Pictures().size();
    const std::size_t iSeenBefore = robot.Seen().size();
    for (const Row& row : Rows()) {
        Host host;
        if (!host.Load(moduleFolder, kModule)) {
            run.failures.push_back(std::string(row.pszName) + ": " + host.LastError());
            break;
        }
        robot.SetModule(host.Module());
        Scene scene{host, robot, hParent, outFolder, run};
        scene.Expect(host.CreateDriver(), 0, "1296");
        scene.Expect(host.Send(KEL_DRV_SDRIVER), 0, "1312");
        const std::size_t iFailuresBefore = robot.Failures().size();
        row.run(scene);
        robot.Pump();
        for (std::size_t i = iFailuresBefore; i < robot.Failures().size(); ++i)
            run.failures.push_back(std::string(row.pszName) + ": " + robot.Failures()[i]);
        host.DestroyDriver();
    }
    for (std::size_t i = iSeenBefore; i < robot.Seen().size(); ++i)
        run.failures.push_back("an unexpected window \"" + robot.Seen()[i].caption + "\" " +
                               robot.Seen()[i].text);
    run.pictures.assign(robot.Pictures().begin() + static_cast<std::ptrdiff_t>(iPicturesBefore),
                        robot.Pictures().end());
    return run;
}

} // namespace zent
