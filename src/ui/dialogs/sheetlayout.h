// The layout of the driver's property sheets: panels (dialog templates of the module docked on the sides of
// the tab control, each optionally with a bar that opens and closes it), the places of tab control, page
// and buttons in four bands, the frame's size, and the optional log of the sheet's window tree.
#pragma once

#include <windows.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "base/winkit.h"
#include "core/dialogui.h"

class KelDialogHostI;

// Panel sides and ids: ten per side, from 11 (top), 21 (left), 31 (right), 41 (bottom); a panel's bar has
// its id with 0x400.
enum KelPanelSide : std::uint32_t {
    KEL_PANEL_TOP = 0,
    KEL_PANEL_LEFT = 1,
    KEL_PANEL_RIGHT = 2,
    KEL_PANEL_BOTTOM = 3
};
inline constexpr std::uint32_t KEL_PANEL_SIDE_MASK = 3;
inline constexpr std::uint32_t KEL_PANEL_WITH_BAR = 0x400;
inline constexpr int KEL_PANEL_FIRST_ID = 11;
inline constexpr int KEL_PANELS_PER_SIDE = 10;
inline constexpr int KEL_PANEL_BAR_SIZE = 18;
// The separator in a sheet's button list: the ids before it from the left, the ids after it from the right.
inline constexpr int KEL_SHEET_BUTTON_SEPARATOR = 8466;
inline constexpr int KEL_SHEET_BUTTON_LIMIT = 128;
inline constexpr int KEL_SHEET_APPLY_ID = 12321;
inline constexpr const char* KEL_SHEET_LOG_KEY = "PropertysheetLog";
inline constexpr const char* KEL_RIGHT_ALIGN_MARKER = "SDK_RIGHTALIGN";

// ---- Dialog templates, read from their bytes ----
struct KelTemplateItem {
    DWORD dwHelpId = 0, dwExStyle = 0, dwStyle = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    DWORD dwId = 0;
    std::string className;
    std::string title;
    WORD wTitleOrdinal = 0; // a resource ordinal as title, when bOrdinalTitle
    bool bOrdinalTitle = false;
    int iSizeMarker = 0; // 1 the frame's width, 2 the panel's width and the tab control's height
    bool bExtended = false;
    RECT rcPixels{};
};

struct KelDialogTemplate {
    bool bExtended = false;
    DWORD dwHelpId = 0, dwExStyle = 0, dwStyle = 0;
    WORD wItems = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    bool bMenu = false, bClass = false, bTitle = false;
    WORD wPointSize = 0;
    std::string face;
    std::string caption;
    std::vector<KelTemplateItem> items;
};

// Reads a template of cb bytes (classic or extended); every read stays inside the bytes. With bHeaderOnly
// the items are not read. False for bytes that end too early or a count that runs past them.
bool KelReadDialogTemplate(const void* pBytes, std::size_t cb, bool bHeaderOnly, KelDialogTemplate& out);
// The template's bytes in the module's resources; empty when absent.
std::vector<unsigned char> KelTemplateBytes(HINSTANCE hModule, const char* pszName);

// ---- The panel list ----
struct KelPanelNode {
    std::string controlText, templateName, text;
    std::uint32_t dwSideFlags = 0;
    int iId = 0;
    bool bShown = false;
    KelPanelRequest request{};
};

class KelPanelList {
public:
    // The new panel's id (also written into the request); 0 when its side holds ten panels already.
    int Add(KelPanelRequest& request);
    void Clear();
    const std::vector<KelPanelNode>& Nodes() const { return m_Nodes; }
    std::vector<KelPanelNode>& Nodes() { return m_Nodes; }
    int Count() const { return static_cast<int>(m_Nodes.size()); }

private:
    std::vector<KelPanelNode> m_Nodes;
    int m_aSideCounts[4] = {0, 0, 0, 0};
};

// ---- The layout ----
class CSheetLayout {
public:
    CSheetLayout() = default;
    virtual ~CSheetLayout();
    CSheetLayout(const CSheetLayout&) = delete;
    CSheetLayout& operator=(const CSheetLayout&) = delete;

    void Init(KelDialogHostI* pHost, bool* pbFirstPage);
    void Attach(HWND hFrame);
    bool IsAttached() const { return m_bAttached; }
    HWND Frame() const { return m_hFrame; }
    void BuildPanels(KelDialogHostI* pHost, KelPanelList& panels);
    void FitToPage(HWND hPage);
    void MarkPanelsShown();
    void SetButtonIds(const int* pIds);
    void SizeSheetButtons();
    void RecalcLayout();
    bool IsPanelShown(HWND hPanel) const;
    bool IsOldSystem() const { return m_bOldSystem; }
    bool IsLogOpen() const { return static_cast<bool>(m_Log); }
    // The layout forgets its frame when the sheet ends.
    void Detach();

    int LeftMargin() const { return m_iLeftMargin; }
    int TopMargin() const { return m_iTopMargin; }
    int ButtonGap() const { return m_iButtonGap; }

private:
    HWND TabControl() const;
    void DumpWindows();
    void WriteWindow(HWND hWnd, int iLevel);
    void WriteTree(HWND hWnd, int iLevel);
    void WriteElement(HWND hWnd, const char* pszTitle, const char* pszClass, int iLevel, const RECT& rc);

    bool m_bAttached = false;
    HWND m_hFrame = nullptr;
    int m_iLeftMargin = 0, m_iTopMargin = 0, m_iButtonGap = 0, m_iBottomGap = 0, m_iBottomMargin = 0;
    KelFile m_Log;
    bool m_bOldSystem = false;
    int m_iPanels = 0;
    std::vector<int> m_ButtonIds;
    KelDialogHostI* m_pHost = nullptr;
    bool* m_pbFirstPage = nullptr;
    bool m_bActive = false;
    std::set<int> m_ShownPanels;
};

// The module's one layout.
CSheetLayout& KelSheetLayout();
