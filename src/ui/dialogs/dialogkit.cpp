/*
 * Gives a dialog its caption and icon and passes its help requests to the host. The caption is
 * worked out in two steps: a zone suffix is cut off, then the remaining text is looked up as a
 * setting. The lookup uses the untranslated text, so translation cannot break it.
 */
#include "ui/dialogs/dialogkit.h"

#include "tags/sdktags.h"
#include "ui/controls/custctrl.h"

namespace {
constexpr int kCaptionLimit = 99;
constexpr std::uint32_t kHelpPerDialog = 0x20;
} // namespace

void KelApplyCaption(HWND hDlg, KelDialogHostI& host, bool bZoneSuffix, int* piZoneFlag) {
    char szCaption[kCaptionLimit + 1] = "";
    GetWindowTextA(hDlg, szCaption, sizeof szCaption);
    std::string caption = szCaption;
    // More than two characters are required so that a name remains: "Zoom,0" gives flag 0 and
    // "Zoom", while ",0" stays whole. Without a suffix the caller's flag keeps its value.
    if (bZoneSuffix && caption.size() > 2 && caption[caption.size() - 2] == ',' &&
        (caption.back() == '0' || caption.back() == '1')) {
        if (piZoneFlag) *piZoneFlag = caption.back() == '1' ? 1 : 0;
        caption.resize(caption.size() - 2);
        SetWindowTextA(hDlg, KelLocalised(caption.c_str()).c_str());
    }
    // The text the host reads of the setting, choices rebuilt first as for the host.
    if (SDKTagBaseC* pTag = caption.empty() ? nullptr : host.FindTag(caption.c_str())) {
        pTag->BeforeHostQuery();
        SetWindowTextA(hDlg, pTag->GetValueText(0, 0));
    }
}

void KelSetMainIcon(HWND hDlg, HINSTANCE hModule) {
    if (HICON hIcon = LoadIconA(hModule, "MAINICON")) {
        SendMessageA(hDlg, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(hIcon));
        SendMessageA(hDlg, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(hIcon));
    }
}

void KelDialogHelp(KelDialogHostI& host, HWND hDlg, const std::string& templateName, UINT uMessage,
                   WPARAM wParam, LPARAM lParam) {
    if (host.IsHelpAvailable() && (host.HelpFlags() & kHelpPerDialog))
        host.ShowDialogHelp(hDlg, templateName.c_str());
    else
        host.OnHelp(hDlg, uMessage, wParam, lParam);
}
