// What the driver asks of its dialogs. The user interface implements it; the model makes that object and
// hands it to the driver, which without one answers the dialog messages -4501.
#pragma once

#include <windows.h>

#include <cstdint>

#include "api/kelapi.h"

// A panel asked of the next property sheet (zero-filled before use).
struct KelPanelRequest {
    std::int32_t lId;        // set by the panel list
    char szTemplate[64];     // the panel's dialog template
    char szText[128];        // its framed title; empty for none
    char szControlText[128]; // the panel window's text
    std::uint32_t dwSideFlags; // side in the low two bits (0 top, 1 left, 2 right, 3 bottom), 0x400 a bar
    char szTooltip[512];
};

class KelDialogUiI {
public:
    // The settings dialogs of the host's messages 291 and 288; the result carries nothing for 291.
    virtual std::int32_t SetMoreDialog(HWND hParent) = 0;
    virtual std::int32_t SetDialog(HWND hParent, std::uint32_t dwFlags) = 0;
    virtual std::int32_t AboutDialog(HWND hParent) = 0;
    virtual std::int32_t AreaDialog(HWND hParent, std::uint32_t dwFlags) = 0;
    // Modeless: 0 at once, the window in the host's record.
    virtual std::int32_t ExtendedDialog(HWND hParent, KelDialogInfo* pInfo) = 0;
    virtual std::int32_t WiaDialog(HWND hParent, KelDialogInfo* pInfo) = 0;
    // A template of the module run modally with the dialog protocol: 0 after OK.
    virtual std::int32_t RunDialog(HWND hParent, const char* pszName, std::uint32_t dwFlags) = 0;
    // Every control of the driver re-reads its setting; 1 after changes of many settings.
    virtual void RefreshControls(int iForce) = 0;
    // The driver ends: a modeless dialog still open closes, keeping its values.
    virtual void DriverEnding() = 0;
    // Help: the flags (bit 0 help on), then the help file of the driver's name or of the help name.
    virtual void SetUpHelp(std::uint32_t dwFlags, const char* pszDriverName, const char* pszHelpName) = 0;
    virtual bool IsHelpAvailable() = 0;
    virtual std::uint32_t HelpFlags() = 0;
    // Starts the help viewer on a topic; 0, or HTML help's answer.
    virtual std::int32_t ShowHelp(HWND hOwner, const char* pszTopic, UINT uCommand, DWORD_PTR dwData) = 0;
    // The topic of a dialog or page by its name, when help is per dialog.
    virtual void ShowDialogHelp(HWND hWnd, const char* pszName) = 0;
    // A panel for the next property sheet: its id, or 0 when refused.
    virtual std::int32_t AddPanel(KelPanelRequest* pRequest) = 0;
    // The window procedures of a sheet's panels and of their bars.
    virtual LRESULT DialogPanelProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam) = 0;
    virtual LRESULT PanelBarProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam) = 0;
    // The first live preview control of the driver's dialogs (null: none), and colour picking in it.
    virtual void* FindPreviewControl() = 0;
    virtual void PreviewDropper(void* pPreview, bool bEnter, int iKeep) = 0;

protected:
    ~KelDialogUiI() = default;
};
