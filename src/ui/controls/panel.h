// The windows the sheet layout docks around a property sheet: a dialog panel hosts a template of its own and
// opens or closes by its setting or by its bar, remembering its state in the settings file; the panel bar is
// the strip beside it that toggles it.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <cstdint>
#include <optional>
#include <string>

#include "core/dialogui.h"
#include "ui/controls/custctrl.h"

inline constexpr const char* KEL_PANEL_CLASS = "SDKDialogPanel";
inline constexpr const char* KEL_PANEL_BAR_CLASS = "SDKPanelBar";
inline constexpr const char* KEL_PANEL_STATUS_KEY = "PanelStatus";
inline constexpr int KEL_PANEL_STATUS_LIMIT = 127;
// The toolkit image library's bar pictures, 18 pixels wide each: 0 right, 1 left, 2 down, 3 up.
inline constexpr const char* KEL_PANEL_BUTTONS_BITMAP = "YR_IDC_IMG_PANELBTN";
inline constexpr int KEL_PANEL_BUTTON_SIZE = 18;
inline constexpr COLORREF KEL_PANEL_BUTTON_MASK = RGB(0, 128, 128);

// The panel window's extra words, set by the layout: the layout object, then a copy of the template name.
inline constexpr int KEL_PANEL_WORD_LAYOUT = 0;
inline constexpr int KEL_PANEL_WORD_TEMPLATE = static_cast<int>(sizeof(LONG_PTR));
inline constexpr int KEL_PANEL_EXTRA_BYTES = 2 * static_cast<int>(sizeof(LONG_PTR));

// "PanelStatus" holds "n:" entries: a panel id in the low byte, 1 in the second byte while it is open.
// The state of a panel by its entry; none without an entry.
std::optional<bool> KelPanelStatusOpen(const char* pszStatus, int iPanelId);
// The value with this panel's entry replaced (or appended); whole entries only, within the 127 characters
// the reader takes, other panels' entries giving way from the front.
std::string KelPanelStatusWith(const char* pszStatus, int iPanelId, bool bOpen);

class SDKDialogPanelC : public SDKCustCtrlC {
public:
    using SDKCustCtrlC::SDKCustCtrlC;
    void Refresh() override;
    // The state kept in the settings file, the request and the side: before the common creation binds.
    void BeginCreation(const KelPanelRequest& request, int iPanelId, std::uint32_t dwSideFlags);
    // The setting's value when the panel is bound to one, else its own flag.
    bool IsOpen();
    void Toggle(bool bRefresh);
    void MarkShown() { m_bShown = true; }
    void FinishCreation() { m_bCreated = true; }
    // Writes this panel's state into "PanelStatus"; a panel that failed its creation writes nothing.
    void StoreState();

    int PanelId() const { return m_iPanelId; }
    std::uint32_t Side() const { return m_dwSideFlags & 3; }
    bool OpenFlag() const { return m_bOpen; }

private:
    int m_iLastShown = -1;
    bool m_bOpen = true;
    bool m_bShown = false;
    bool m_bCreated = false;
    KelPanelRequest m_Request{};
    int m_iPanelId = 0;
    std::uint32_t m_dwSideFlags = 0;
};

class SDKDialogPanelBarC : public SDKCustCtrlC {
public:
    using SDKCustCtrlC::SDKCustCtrlC;
    ~SDKDialogPanelBarC() override;
    void Refresh() override {}
    void SetPanel(HWND hPanel) { m_hPanel = hPanel; }
    // The panel's object; null once the panel window is gone.
    SDKDialogPanelC* Panel() const;
    // The picture for the panel's side and whether it shows (0 and 1 sideways, 2 and 3 up or down).
    int ImageIndex() const;
    void Paint(HDC hdc, const RECT& paint);
    void Toggle();
    void SetFocused(bool bFocused);

private:
    void LoadImages();
    void DrawFocus();

    HWND m_hPanel = nullptr;
    HIMAGELIST m_hImages = nullptr;
    bool m_bImagesTried = false;
    bool m_bFocused = false;
};

// The panel object of a window; null for any other window.
SDKDialogPanelC* KelPanelOf(HWND hWnd);

LRESULT CALLBACK SDKDialogPanelWndProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK SDKPanelBarWndProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam);
