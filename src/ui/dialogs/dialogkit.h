// What the modal and the modeless dialog procedures share: the caption, the icon and help.
#pragma once

#include <windows.h>

#include <string>

#include "ui/dialogs/dialoghost.h"

// The caption (at most 99 characters) as the dialog shows it: a setting's name becomes its value text.
// With piZoneFlag, a caption ending in ",0" or ",1" sets the flag to that digit and loses the suffix.
void KelApplyCaption(HWND hDlg, KelDialogHostI& host, bool bZoneSuffix, int* piZoneFlag);
// The module's icon "MAINICON" as the dialog's big and small icon, when the module has one.
void KelSetMainIcon(HWND hDlg, HINSTANCE hModule);
// F1 and the right mouse button: the dialog's topic when help is per dialog, else the control's help.
void KelDialogHelp(KelDialogHostI& host, HWND hDlg, const std::string& templateName, UINT uMessage,
                   WPARAM wParam, LPARAM lParam);
