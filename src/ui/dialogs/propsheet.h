// The driver's property sheets: a set of the module's templates shown as the tabbed pages of a common
// property sheet, with the "Default" and "Copy" buttons, page and sheet callbacks looked up by name, panels
// (sheetlayout.h) and the settings protocol of plain dialogs.
#pragma once

#include <windows.h>

#include <commctrl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/kelapi.h"

class KelDriverUi;

// The common controls' page description in its full form; mingw's declaration stops before the last two
// fields. The help key rides in the header title, which no page flag asks to show.
struct KelPropSheetPage {
    DWORD dwSize;
    DWORD dwFlags;
    HINSTANCE hInstance;
    LPCSTR pszTemplate;
    HICON hIcon;
    LPCSTR pszTitle;
    DLGPROC pfnDlgProc;
    LPARAM lParam;
    LPFNPSPCALLBACKA pfnCallback;
    UINT* pcRefParent;
    LPCSTR pszHeaderTitle;
    LPCSTR pszHeaderSubTitle;
    HANDLE hActCtx;
    LPCSTR pszbmHeader;
};
#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(KelPropSheetPage) == 56);
static_assert(sizeof(PROPSHEETHEADERA) == 52);
#endif

// Sheet flags of the dialog flags.
enum KelSheetFlag : std::uint32_t {
    KEL_SHEET_NO_DEFAULT = 0x100,
    KEL_SHEET_COPY = 0x200,
    KEL_SHEET_START_SECOND = 0x400,
    KEL_SHEET_HELP_BUTTON = 0x2000,
    KEL_SHEET_APPLY = 0x4000,
};
inline constexpr int KEL_SHEET_DEFAULT_ID = 6;
inline constexpr int KEL_SHEET_COPY_ID = 7;
inline constexpr int KEL_SHEET_HELP_ID = 9;
inline constexpr std::int32_t KEL_SHEET_NOTICE = 273;
inline constexpr std::int32_t KEL_SHEET_NOTICE_OPEN = 272;
inline constexpr std::int32_t KEL_SHEET_NOTICE_OK = 1;
inline constexpr std::int32_t KEL_SHEET_NOTICE_CANCEL = 2;
inline constexpr const char* KEL_SHEET_CALLBACK = "OnSDKDialog";

// The page names of "A|B|C"; none for a text that begins with "<propertysheet".
std::vector<std::string> ParsePageSpec(const std::string& pageSpec);
// A template's caption split at its first comma: the tab title before it, the help key after it; false when
// the template is absent, names a menu or a class, or its caption holds no comma.
bool GetTemplateTitle(HINSTANCE hModule, const char* pszTemplate, std::string* pTitle, std::string* pHelpKey);

// Runs a sheet: 0 after OK (or for a modeless sheet at once), -4526 after a cancel when the flags hold 0x4,
// 0 otherwise; -4433 when the common controls cannot show it.
std::int32_t RunPropertySheet(KelDriverUi& ui, HWND hParent, const std::string& caption,
                              const std::string& pageSpec, std::uint32_t dwFlags, bool bModeless,
                              KelDialogInfo* pInfo);

// The template of the current tab of the open sheet; empty when none is open.
std::string KelSheetCurrentPageName();
// The frame of the open sheet, or null.
HWND KelSheetFrame();
// The page's callbacks may switch off the "Default" button while it is shown.
void KelDisableSheetDefault();

// The translation of a dialog: its font from the translated font key, its own text and its children's.
void LocalizeDialogTree(HWND hWnd);
void RefontFromLocalisation(HWND hWnd);
void RescaleToFont(HWND hWnd, HFONT hFont);
void LocalizeSheet(HWND hFrame);
void LocalizeWindowText(HWND hWnd);
