/*
 * Reads dialog templates from resource bytes, keeps the list of side panels requested for a
 * property sheet, and arranges the sheet's frame around them. Add gives each panel an id that
 * encodes its side, and the layout code later finds the panel and bar windows by that id. Init
 * comes first because it clears the frame; Attach then measures the margins and button gaps of the
 * frame, and BuildPanels creates the panel windows inside it. FitToPage enlarges the tab control
 * and frame for a page, then calls RecalcLayout, which positions everything and, when a log is
 * open, appends a dump of the windows.
 */
#include "ui/dialogs/sheetlayout.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/sdkprint.h"
#include "base/settings.h"
#include "ui/controls/custctrl.h"
#include "ui/controls/panel.h"
#include "ui/dialogs/dialoghost.h"
#include "ui/dialogs/driverui.h"

namespace {

// The second word of an extended template; together with a first word of 1 it tells that form from
// the classic one, whose first two words are the window style.
constexpr WORD kExtendedSignature = 0xFFFF;
// Size of the buffer for one log element, terminator included, so at most 1023 characters of an
// element reach the log.
constexpr std::size_t kLogElementLimit = 1024;
constexpr int kLogTextLimit = 127;
// The level written for a tab control's display area and its tabs, whatever level the control
// itself is logged at.
constexpr int kTabItemLevel = 3;

// A cursor over a template's bytes: every read checks that the bytes hold it.
class TemplateCursor {
public:
    TemplateCursor(const void* p, std::size_t cb) : m_p(static_cast<const unsigned char*>(p)), m_cb(cb) {}
    bool Word(WORD& w) { return Read(&w, sizeof w); }
    bool Dword(DWORD& d) { return Read(&d, sizeof d); }
    bool Short(short& s) { return Read(&s, sizeof s); }
    // The test subtracts instead of adding m_at and cb, so a huge cb cannot wrap round and pass. A
    // refused skip leaves the cursor where it was.
    bool Skip(std::size_t cb) {
        if (cb > m_cb - m_at) return false;
        m_at += cb;
        return true;
    }
    // Alignment is counted from the start of the template, not from its memory address. At offset
    // 5 this skips 3 bytes to reach 8; at offset 8 it skips none. It fails when the padding would
    // run past the end.
    bool AlignDword() { return Skip((4 - (m_at & 3)) & 3); }
    // A zero-terminated UTF-16 text, converted to the ANSI code page.
    bool Text(std::string& out) {
        std::wstring w;
        for (;;) {
            WORD c = 0;
            // A text whose terminating zero is missing runs into the end of the bytes and fails
            // here, leaving out untouched.
            if (!Word(c)) return false;
            if (c == 0) break;
            w.push_back(static_cast<wchar_t>(c));
        }
        out.clear();
        if (w.empty()) return true;
        char sz[512] = "";
        // The conversion gets 511 bytes of room. A longer result makes it return 0, so the text
        // comes out empty, yet the call still succeeds because the cursor has already passed the
        // whole text.
        const int n = WideCharToMultiByte(CP_ACP, 0, w.c_str(), static_cast<int>(w.size()), sz, sizeof sz - 1,
                                          nullptr, nullptr);
        out.assign(sz, n > 0 ? static_cast<std::size_t>(n) : 0);
        return true;
    }
    // A name or ordinal field: 0 none, 0xFFFF and an ordinal, else a text.
    bool NameOrOrdinal(bool& bPresent, std::string& text, WORD& wOrdinal, bool& bOrdinal) {
        WORD w = 0;
        if (!Word(w)) return false;
        bPresent = w != 0;
        bOrdinal = false;
        text.clear();
        if (w == 0) return true;
        if (w == 0xFFFF) {
            bOrdinal = true;
            return Word(wOrdinal);
        }
        // The word just read was the first character of the text, so the cursor steps back for
        // Text to read it again.
        m_at -= sizeof w;
        return Text(text);
    }

private:
    bool Read(void* p, std::size_t cb) {
        if (cb > m_cb - m_at) return false;
        // Copying byte by byte lets fields be read from odd offsets without an unaligned access
        // through a pointer.
        std::memcpy(p, m_p + m_at, cb);
        m_at += cb;
        return true;
    }
    const unsigned char* m_p;
    std::size_t m_cb;
    // Never passes m_cb: Read and Skip check before they advance, and this is what keeps their
    // subtraction m_cb - m_at from wrapping.
    std::size_t m_at = 0;
};

// Templates name the six standard control classes by ordinal. An unknown ordinal gives an empty
// class name, so no window can be created for that item and BuildPanels passes over it.
const char* OrdinalClass(WORD w) {
    switch (w) {
    case 0x80:
        return "BUTTON";
    case 0x81:
        return "EDIT";
    case 0x82:
        return "STATIC";
    case 0x83:
        return "LISTBOX";
    case 0x84:
        return "SCROLLBAR";
    case 0x85:
        return "COMBOBOX";
    default:
        return "";
    }
}

std::string ClassOf(HWND hWnd) {
    char sz[128] = "";
    GetClassNameA(hWnd, sz, sizeof sz);
    return sz;
}

RECT WindowRectIn(HWND hWnd, HWND hParent) {
    RECT rc{};
    GetWindowRect(hWnd, &rc);
    // Mapping both corners turns the screen rectangle into client coordinates of hParent, the same
    // coordinates SetWindowPos expects for a child window. Most of the layout arithmetic relies on
    // this.
    MapWindowPoints(nullptr, hParent, reinterpret_cast<POINT*>(&rc), 2);
    return rc;
}

int Width(const RECT& rc) { return rc.right - rc.left; }
int Height(const RECT& rc) { return rc.bottom - rc.top; }

// "]]>" cannot stand inside a CDATA section: it is split over two.
std::string CdataSafe(const char* psz) {
    std::string out;
    for (const char* p = psz; *p; ++p) {
        // The comparisons stop at the first mismatch, so the look-ahead never reads past the
        // terminating zero. For "a]]>b" the output is "a]]", the end of one section, the start of
        // the next, then ">b"; a reader joins them to the original text.
        if (p[0] == ']' && p[1] == ']' && p[2] == '>') {
            out += "]]]]><![CDATA[>";
            p += 2;
            continue;
        }
        out += *p;
    }
    return out;
}

} // namespace

// ---- Templates ----

bool KelReadDialogTemplate(const void* pBytes, std::size_t cb, bool bHeaderOnly, KelDialogTemplate& out) {
    out = KelDialogTemplate{};
    if (!pBytes) return false;
    TemplateCursor c(pBytes, cb);
    WORD w0 = 0, w1 = 0;
    if (!c.Word(w0) || !c.Word(w1)) return false;
    // Both words are needed for the choice. In the classic form they are the low and high halves
    // of the style, so they are put together again below rather than read a second time.
    out.bExtended = w0 == 1 && w1 == kExtendedSignature;
    if (out.bExtended) {
        if (!c.Dword(out.dwHelpId) || !c.Dword(out.dwExStyle) || !c.Dword(out.dwStyle)) return false;
    } else {
        out.dwStyle = MAKELONG(w0, w1);
        if (!c.Dword(out.dwExStyle)) return false;
    }
    if (!c.Word(out.wItems) || !c.Short(out.x) || !c.Short(out.y) || !c.Short(out.cx) || !c.Short(out.cy))
        return false;
    std::string text;
    WORD wOrdinal = 0;
    bool bOrdinal = false;
    if (!c.NameOrOrdinal(out.bMenu, text, wOrdinal, bOrdinal)) return false;
    if (!c.NameOrOrdinal(out.bClass, text, wOrdinal, bOrdinal)) return false;
    if (!c.Text(out.caption)) return false;
    out.bTitle = !out.caption.empty();
    // The font fields exist in the template only when this style bit is set; reading them without
    // it would take the first item's bytes for a font.
    if (out.dwStyle & DS_SETFONT) {
        if (!c.Word(out.wPointSize)) return false;
        if (out.bExtended && !c.Skip(4)) return false; // weight, italic, character set
        if (!c.Text(out.face)) return false;
        if (out.face.size() > 127) out.face.resize(127);
    }
    if (bHeaderOnly) return true;
    for (WORD i = 0; i < out.wItems; ++i) {
        // Padding is skipped before each item, not after it, so a template may end directly behind
        // its last item.
        if (!c.AlignDword()) return false;
        KelTemplateItem item;
        item.bExtended = out.bExtended;
        if (out.bExtended) {
            if (!c.Dword(item.dwHelpId) || !c.Dword(item.dwExStyle) || !c.Dword(item.dwStyle)) return false;
        } else if (!c.Dword(item.dwStyle) || !c.Dword(item.dwExStyle)) {
            return false;
        }
        if (!c.Short(item.x) || !c.Short(item.y) || !c.Short(item.cx) || !c.Short(item.cy)) return false;
        if (out.bExtended) {
            if (!c.Dword(item.dwId)) return false;
        } else {
            WORD wId = 0;
            if (!c.Word(wId)) return false;
            // Sign extension makes the classic id 0xFFFF become -1, the same value an extended
            // template stores in its full 32 bits for a control without an id.
            item.dwId = static_cast<DWORD>(static_cast<short>(wId));
        }
        bool bPresent = false;
        WORD wClass = 0;
        bool bClassOrdinal = false;
        if (!c.NameOrOrdinal(bPresent, item.className, wClass, bClassOrdinal)) return false;
        if (bClassOrdinal) item.className = OrdinalClass(wClass);
        if (!c.NameOrOrdinal(bPresent, item.title, item.wTitleOrdinal, item.bOrdinalTitle)) return false;
        WORD wExtra = 0;
        if (!c.Word(wExtra)) return false;
        // The extended form counts the bytes after the count; the classic form counts its size word too.
        const std::size_t cbExtra = out.bExtended ? wExtra : (wExtra ? wExtra - sizeof(WORD) : 0);
        // The creation data is passed over, not kept. A classic count of 6 skips 4 bytes; a
        // classic count of 1 wraps to a huge value, which Skip refuses, so the whole template is
        // rejected.
        if (!c.Skip(cbExtra)) return false;
        out.items.push_back(std::move(item));
    }
    return true;
}

// Returns a copy of the dialog resource, so the result does not depend on the module staying
// loaded. An empty vector stands for a resource that is absent or could not be loaded, and callers
// test for that.
std::vector<unsigned char> KelTemplateBytes(HINSTANCE hModule, const char* pszName) {
    HRSRC hResource = FindResourceA(hModule, pszName, MAKEINTRESOURCEA(5)); // RT_DIALOG
    if (!hResource) return {};
    HGLOBAL hData = LoadResource(hModule, hResource);
    const DWORD cb = SizeofResource(hModule, hResource);
    const auto* p = static_cast<const unsigned char*>(hData ? LockResource(hData) : nullptr);
    if (!p) return {};
    return std::vector<unsigned char>(p, p + cb);
}

// ---- The panel list ----

int KelPanelList::Add(KelPanelRequest& request) {
    const std::uint32_t side = request.dwSideFlags & KEL_PANEL_SIDE_MASK;
    // An eleventh panel would take the next side's first id.
    if (m_aSideCounts[side] >= KEL_PANELS_PER_SIDE) {
        LogPrintfDefault("AddPanel: side %u holds %d panels already\n", static_cast<unsigned>(side),
                         KEL_PANELS_PER_SIDE);
        // Zero tells the caller that no panel was added; the request's lId is left as it was.
        return 0;
    }
    // Each side owns a block of ten ids, handed out in the order of the calls. RecalcLayout walks
    // the blocks as the literals 11 to 20 for the top, 21 to 30 left, 31 to 40 right and 41 to 50
    // bottom, so a change to these constants or to the side numbers has to be made there too.
    const int iId = m_aSideCounts[side] + static_cast<int>(side) * KEL_PANELS_PER_SIDE + KEL_PANEL_FIRST_ID;
    request.lId = iId;
    KelPanelNode node;
    // The lengths are bounded by the field sizes because the request holds fixed arrays, which may
    // be filled to the last byte without a terminator.
    node.templateName.assign(request.szTemplate, strnlen(request.szTemplate, sizeof request.szTemplate));
    node.text.assign(request.szText, strnlen(request.szText, sizeof request.szText));
    node.controlText.assign(request.szControlText,
                            strnlen(request.szControlText, sizeof request.szControlText));
    node.dwSideFlags = request.dwSideFlags;
    node.iId = iId;
    node.request = request;
    ++m_aSideCounts[side];
    m_Nodes.push_back(std::move(node));
    return iId;
}

// The side counts are reset along with the nodes; otherwise the next sheet's ids would not start
// at the beginning of their blocks, and the sides would fill up.
void KelPanelList::Clear() {
    m_Nodes.clear();
    for (int& i : m_aSideCounts)
        i = 0;
}

// ---- The layout ----

CSheetLayout& KelSheetLayout() {
    // One layout for the whole module, built on first use. Its destructor runs when the module's
    // statics are destroyed, and that is when the log gets its closing tag.
    static CSheetLayout layout;
    return layout;
}

CSheetLayout::~CSheetLayout() {
    if (m_Log) {
        static constexpr char kEnd[] = "\t</windowlist>\n";
        DWORD cbWritten = 0;
        WriteFile(m_Log.get(), kEnd, sizeof kEnd - 1, &cbWritten, nullptr);
    }
}

// Forgets the previous sheet's frame and shown panels, then opens the log if the settings name
// one. The margins and gaps are not reset here; Attach measures them again for the new frame.
void CSheetLayout::Init(KelDialogHostI* pHost, bool* pbFirstPage) {
    m_pHost = pHost;
    m_pbFirstPage = pbFirstPage;
    m_bAttached = false;
    m_hFrame = nullptr;
    m_bActive = false;
    m_iPanels = 0;
    m_ShownPanels.clear();
    OSVERSIONINFOA version{};
    // GetVersionExA fails unless the structure's size is filled in first.
    version.dwOSVersionInfoSize = sizeof version;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    GetVersionExA(&version);
#pragma GCC diagnostic pop
    m_bOldSystem = version.dwMajorVersion < 5;
    char szFile[256] = "";
    SettingsGetString(KEL_SECTION_SCANNER, KEL_SHEET_LOG_KEY, "", szFile, sizeof szFile);
    // Without a file name m_Log is not opened here, and the later steps test m_Log before they
    // write.
    if (!szFile[0]) return;
    m_Log.reset(CreateFileA(szFile, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!m_Log) {
        LogPrintfDefault("CSheetLayout: the log \"%s\" could not be created (%lu)\n", szFile, GetLastError());
        return;
    }
    static constexpr char kStart[] = "<?xml version=\"1.0\"?>\n\t<windowlist>\n";
    DWORD cbWritten = 0;
    WriteFile(m_Log.get(), kStart, sizeof kStart - 1, &cbWritten, nullptr);
}

void CSheetLayout::Detach() {
    m_bAttached = false;
    m_hFrame = nullptr;
    m_bActive = false;
}

HWND CSheetLayout::TabControl() const {
    // Looked up on each call, so no stale handle is kept. After Detach the result is null, which
    // makes RecalcLayout and FitToPage return without doing anything.
    return m_hFrame ? FindWindowExA(m_hFrame, nullptr, WC_TABCONTROLA, nullptr) : nullptr;
}

// Has to run before any panel is added or the frame is resized, since the distances measured here
// are the ones RecalcLayout reproduces. With a client height of 400 and the tab control ending at
// 360, the bottom margin is 40.
void CSheetLayout::Attach(HWND hFrame) {
    m_hFrame = hFrame;
    m_bAttached = true;
    RECT client{};
    GetClientRect(hFrame, &client);
    if (HWND hTab = TabControl()) {
        const RECT tab = WindowRectIn(hTab, hFrame);
        m_iLeftMargin = tab.left;
        m_iTopMargin = tab.top;
        m_iBottomMargin = client.bottom - tab.bottom;
    }
    HWND hOk = GetDlgItem(hFrame, IDOK);
    HWND hCancel = GetDlgItem(hFrame, IDCANCEL);
    if (hOk && hCancel) {
        const RECT ok = WindowRectIn(hOk, hFrame);
        const RECT cancel = WindowRectIn(hCancel, hFrame);
        m_iButtonGap = cancel.left - ok.right;
        // Measured from the client's bottom edge to the top of the OK button, so RecalcLayout can
        // put the button row at the same height above the bottom of a resized frame.
        m_iBottomGap = client.bottom - ok.top;
    }
}

// Works in two passes over the same nodes: the first reads only template headers to learn how far
// the frame must grow, the second creates the windows. The panels are made at 0,0 and reach their
// places in RecalcLayout. Nothing happens before Attach has set the frame.
void CSheetLayout::BuildPanels(KelDialogHostI* pHost, KelPanelList& panels) {
    m_pHost = pHost;
    m_iPanels = panels.Count();
    if (m_iPanels == 0 || !m_hFrame || !pHost) return;
    HINSTANCE hModule = pHost->ModuleInstance();
    auto templateOf = [&](const KelPanelNode& node) {
        char szName[160];
        // A template made for the current model wins: for "Panel" and model number 12, "Panel_12"
        // is used if the module has it, otherwise "Panel".
        std::snprintf(szName, sizeof szName, "%s_%d", node.templateName.c_str(), pHost->ModelNumber());
        if (FindResourceA(hModule, szName, MAKEINTRESOURCEA(5))) return std::string(szName);
        return node.templateName;
    };
    auto mapSize = [&](int cx, int cy) {
        RECT rc{0, 0, cx, cy};
        // Converts dialog units to pixels with the frame's own font, so panel sizes match the font
        // its controls are given below.
        MapDialogRect(m_hFrame, &rc);
        return rc;
    };
    // First pass: the frame grows by every panel found.
    RECT frame{};
    GetWindowRect(m_hFrame, &frame);
    int cxGrow = 0, cyGrow = 0, cxLastLeft = 0, cyLastTop = 0;
    bool bFound = false;
    for (const KelPanelNode& node : panels.Nodes()) {
        const std::vector<unsigned char> bytes = KelTemplateBytes(hModule, templateOf(node).c_str());
        KelDialogTemplate t;
        if (bytes.empty() || !KelReadDialogTemplate(bytes.data(), bytes.size(), true, t)) continue;
        const RECT rc = mapSize(t.cx, t.cy);
        bFound = true;
        const std::uint32_t side = node.dwSideFlags & KEL_PANEL_SIDE_MASK;
        if (side == KEL_PANEL_TOP || side == KEL_PANEL_BOTTOM)
            cyGrow += Height(rc);
        else
            cxGrow += Width(rc);
        if (side == KEL_PANEL_LEFT) cxLastLeft = Width(rc);
        if (side == KEL_PANEL_TOP) cyLastTop = Height(rc);
    }
    if (!bFound) return;
    RECT work{};
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
    int x = frame.left, y = frame.top;
    const int cx = Width(frame) + cxGrow, cy = Height(frame) + cyGrow;
    // The right and bottom edges are corrected first and the left and top last, so a frame too
    // large for the work area keeps its top left corner visible. With a work area ending at 1024,
    // x of 800 and a width of 400, x becomes 624.
    if (x + cx > work.right) x -= x + cx - work.right;
    if (y + cy > work.bottom) y -= y + cy - work.bottom;
    if (x < 0) x = 0;
    if (y < 0) y = 0;
    SetWindowPos(m_hFrame, nullptr, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE);
    if (HWND hTab = TabControl(); hTab && (cxLastLeft || cyLastTop)) {
        const RECT tab = WindowRectIn(hTab, m_hFrame);
        SetWindowPos(hTab, nullptr, tab.left + cxLastLeft, tab.top + cyLastTop, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // Second pass: the panel windows and their items.
    HFONT hFont = reinterpret_cast<HFONT>(SendMessageA(m_hFrame, WM_GETFONT, 0, 0));
    for (KelPanelNode& node : panels.Nodes()) {
        const std::string name = templateOf(node);
        const std::vector<unsigned char> bytes = KelTemplateBytes(hModule, name.c_str());
        KelDialogTemplate t;
        if (bytes.empty() || !KelReadDialogTemplate(bytes.data(), bytes.size(), false, t)) continue;
        // A panel is a plain child of the frame, so a template with a menu, a window class or a
        // caption of its own is passed over, and its "_start" callback is not called.
        if (t.bMenu || t.bClass || t.bTitle) continue;
        const RECT size = mapSize(t.cx, t.cy);
        HWND hPanel = CreateWindowExA(
            WS_EX_CONTROLPARENT, KEL_PANEL_CLASS, node.controlText.c_str(),
            WS_CHILD | WS_VISIBLE | WS_TABSTOP | 0x400, 0, 0, Width(size), Height(size), m_hFrame,
            reinterpret_cast<HMENU>(static_cast<INT_PTR>(node.iId)), hModule, &node);
        // A panel whose setting is missing is not made.
        if (!hPanel) continue;
        SetWindowLongPtrA(hPanel, KEL_PANEL_WORD_LAYOUT, reinterpret_cast<LONG_PTR>(this));
        // The name without the model number is stored, the same one the "_start" callback is
        // looked up with.
        SetWindowLongPtrA(hPanel, KEL_PANEL_WORD_TEMPLATE,
                          reinterpret_cast<LONG_PTR>(new std::string(node.templateName)));
        node.bShown = true;
        RECT tabClient{};
        if (HWND hTab = TabControl()) GetClientRect(hTab, &tabClient);
        RECT frameClient{};
        GetClientRect(m_hFrame, &frameClient);
        const std::uint32_t side = node.dwSideFlags & KEL_PANEL_SIDE_MASK;
        if (!node.text.empty()) {
            KelTemplateItem box;
            box.className = "BUTTON";
            box.dwStyle = WS_CHILD | WS_VISIBLE | BS_GROUPBOX;
            box.dwExStyle = 0x4000;
            box.x = 4;
            box.cx = 80;
            box.cy = 32;
            box.dwId = static_cast<DWORD>(-1);
            box.iSizeMarker = 2;
            box.title = KelLocalised(node.text.c_str());
            // The group box goes to the front so that it is created before the controls it
            // surrounds. Its width and height here are placeholders: size marker 2 replaces them
            // below with the panel's width less 8 and the tab control's height.
            t.items.insert(t.items.begin(), box);
        }
        if (side == KEL_PANEL_TOP || side == KEL_PANEL_BOTTOM) {
            KelTemplateItem line;
            line.className = "STATIC";
            line.dwStyle = WS_CHILD | WS_VISIBLE | SS_ETCHEDHORZ;
            line.y = static_cast<short>(t.cy - 2);
            line.cx = 300;
            line.cy = 1;
            line.dwId = static_cast<DWORD>(-1);
            line.iSizeMarker = 1;
            // The line must stay the last item. New child windows go to the bottom of the Z order,
            // and RecalcLayout recognises the line as the panel's last child, which it stretches
            // and leaves out of the right-aligned group.
            t.items.push_back(line);
        }
        for (KelTemplateItem& item : t.items) {
            RECT rc{item.x, item.y, item.x + item.cx, item.y + item.cy};
            MapDialogRect(m_hFrame, &rc);
            item.rcPixels = rc;
        }
        for (KelTemplateItem& item : t.items) {
            RECT rc = item.rcPixels;
            DWORD dwStyle = item.dwStyle;
            const bool bMarker = KelEqualNoCase(item.title.c_str(), KEL_RIGHT_ALIGN_MARKER);
            // The marker only divides the controls. It is still created, because RecalcLayout
            // finds it by its text, but it is neither visible nor a tab stop.
            if (bMarker) dwStyle &= ~(WS_VISIBLE | WS_GROUP | WS_TABSTOP);
            if (item.iSizeMarker == 1) rc.right = rc.left + Width(frameClient);
            if (item.iSizeMarker == 2) {
                rc.right = rc.left + Width(size) - 8;
                rc.bottom = rc.top + Height(tabClient);
            }
            char szOrdinal[8] = "";
            const char* pszTitle = item.title.c_str();
            if (item.bOrdinalTitle) {
                szOrdinal[0] = '#';
                // Windows takes a title such as "#101" as a resource number, which is how a static
                // control gets its icon or bitmap. The largest ordinal gives "#65535", seven bytes
                // with the terminator.
                std::snprintf(szOrdinal + 1, sizeof szOrdinal - 1, "%u", item.wTitleOrdinal);
                pszTitle = szOrdinal;
            }
            HWND hItem =
                CreateWindowExA(item.dwExStyle, item.className.c_str(), pszTitle, dwStyle, rc.left, rc.top,
                                Width(rc), Height(rc), hPanel,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(item.dwId)), hModule, nullptr);
            if (!hItem) continue;
            if (item.bExtended && item.dwHelpId) SetWindowContextHelpId(hItem, item.dwHelpId);
            SendMessageA(hItem, WM_SETFONT, reinterpret_cast<WPARAM>(hFont), 0);
        }
        if (node.dwSideFlags & KEL_PANEL_WITH_BAR) {
            const bool bVertical = side == KEL_PANEL_LEFT || side == KEL_PANEL_RIGHT;
            // The bar's id is the panel's id with the KEL_PANEL_WITH_BAR bit added, and FitToPage
            // and RecalcLayout find it by the same combination. That bit must therefore stay clear
            // of the bits used by the panel ids.
            HWND hBar =
                CreateWindowExA(0, KEL_PANEL_BAR_CLASS, "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | 0x400, 0, 0,
                                bVertical ? KEL_PANEL_BAR_SIZE : Width(frameClient),
                                bVertical ? Height(frameClient) : KEL_PANEL_BAR_SIZE, m_hFrame,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(node.iId | KEL_PANEL_WITH_BAR)),
                                hModule, hPanel);
            // On the right and at the bottom the bar stands before its panel, so the panel is
            // moved behind the bar in the Z order and the Tab key follows what is seen.
            if (hBar && (side == KEL_PANEL_RIGHT || side == KEL_PANEL_BOTTOM))
                SetWindowPos(hPanel, hBar, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        }
        if (pHost) {
            // Called after the panel's items and bar exist, so the callback can reach them, but
            // before RecalcLayout has moved the panel from 0,0.
            if (KelDriverUi* pUi = KelCurrentUi())
                CallDialogCallback(pUi, node.templateName, "_start", hPanel, nullptr);
        }
    }
}

// Makes room for a page and for the panels, then lays the sheet out. The tab control and frame
// only grow here: the tab control by what the page exceeds its display area, the frame by what its
// client area lacks.
void CSheetLayout::FitToPage(HWND hPage) {
    HWND hTab = TabControl();
    if (!hTab) return;
    RECT page{}, tabClient{};
    GetClientRect(hPage, &page);
    RECT display{};
    GetClientRect(hTab, &tabClient);
    display = tabClient;
    SendMessageA(hTab, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&display));
    bool bGrew = false;
    if (Width(page) > Width(display) || Height(page) > Height(display)) {
        // The difference is added to the whole control so that its tabs and borders keep their
        // share. With a control 312 wide, a display area of 300 and a page of 340, the new width
        // is 352.
        const int cx = Width(tabClient) + std::max(0, Width(page) - Width(display));
        const int cy = Height(tabClient) + std::max(0, Height(page) - Height(display));
        SetWindowPos(hTab, nullptr, 0, 0, cx, cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        bGrew = true;
    }
    RECT tab = WindowRectIn(hTab, m_hFrame);
    int cxNeed = tab.right + m_iLeftMargin, cyNeed = tab.bottom + m_iBottomMargin;
    for (int id = KEL_PANEL_FIRST_ID; id < KEL_PANEL_FIRST_ID + 4 * KEL_PANELS_PER_SIDE; ++id) {
        HWND hPanel = GetDlgItem(m_hFrame, id);
        if (!hPanel) continue;
        RECT rc{};
        GetWindowRect(hPanel, &rc);
        const int iExtra = GetDlgItem(m_hFrame, id | KEL_PANEL_WITH_BAR) ? 4 : 0;
        // Recovers the side from the id, the reverse of the sum in Add: the thirteenth id overall
        // gives 12 / 10 = 1, the second side.
        const int side = (id - KEL_PANEL_FIRST_ID) / KEL_PANELS_PER_SIDE;
        if (side == KEL_PANEL_TOP || side == KEL_PANEL_BOTTOM)
            cyNeed += Height(rc) + iExtra;
        else
            cxNeed += Width(rc) + iExtra;
    }
    RECT client{};
    GetClientRect(m_hFrame, &client);
    if (Width(client) < cxNeed || Height(client) < cyNeed) {
        RECT frame{};
        GetWindowRect(m_hFrame, &frame);
        // The shortage is measured on the client area but added to the outer size, so the borders
        // and caption stay as they are.
        SetWindowPos(m_hFrame, nullptr, 0, 0, Width(frame) + std::max(0, cxNeed - Width(client)),
                     Height(frame) + std::max(0, cyNeed - Height(client)),
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // Must be set before RecalcLayout, because IsPanelShown answers false for every panel until
    // then and no panel would be given a place.
    m_bActive = true;
    RecalcLayout();
    if (bGrew) InvalidateRect(hTab, nullptr, TRUE);
}

void CSheetLayout::MarkPanelsShown() {
    m_bActive = true;
    if (!m_hFrame) return;
    for (int id = KEL_PANEL_FIRST_ID; id < KEL_PANEL_FIRST_ID + 4 * KEL_PANELS_PER_SIDE; ++id) {
        HWND hPanel = GetDlgItem(m_hFrame, id);
        if (!hPanel) continue;
        m_ShownPanels.insert(id);
        if (SDKDialogPanelC* pPanel = KelPanelOf(hPanel)) pPanel->MarkShown();
    }
}

bool CSheetLayout::IsPanelShown(HWND hPanel) const {
    if (!m_bActive || !hPanel) return false;
    // A panel's own state counts before its window follows it.
    if (SDKDialogPanelC* pPanel = KelPanelOf(hPanel)) return pPanel->IsOpen();
    // For a window without a panel object, both are required: it was registered by MarkPanelsShown
    // and it is visible now.
    return m_ShownPanels.count(GetDlgCtrlID(hPanel)) && IsWindowVisible(hPanel);
}

// Takes a list ended by 0; a null pointer just empties the stored one. KEL_SHEET_BUTTON_SEPARATOR
// may stand among the ids and splits the row into its left and right groups. The new order takes
// effect at the next RecalcLayout.
void CSheetLayout::SetButtonIds(const int* pIds) {
    m_ButtonIds.clear();
    for (int i = 0; pIds && pIds[i] && i < KEL_SHEET_BUTTON_LIMIT - 1; ++i)
        m_ButtonIds.push_back(pIds[i]);
}

// Widens the "Default" and "Copy" buttons to fit their present captions, so it has to follow any
// change of text or font. It needs Attach first, for the frame and the button gap.
void CSheetLayout::SizeSheetButtons() {
    if (!m_hFrame) return;
    HWND hDefault = GetDlgItem(m_hFrame, 6);
    HWND hCopy = GetDlgItem(m_hFrame, 7);
    for (HWND h : {hDefault, hCopy}) {
        if (!h) continue;
        char szText[128] = "";
        GetWindowTextA(h, szText, sizeof szText);
        HDC hdc = GetDC(h);
        HGDIOBJ hOld = SelectObject(hdc, reinterpret_cast<HGDIOBJ>(SendMessageA(h, WM_GETFONT, 0, 0)));
        SIZE text{};
        GetTextExtentPoint32A(hdc, szText, static_cast<int>(std::strlen(szText)), &text);
        SelectObject(hdc, hOld);
        ReleaseDC(h, hdc);
        const RECT rc = WindowRectIn(h, m_hFrame);
        // Only widens: a button 75 wide with a text of 90 becomes 106, while a text of 40 leaves
        // it at 75.
        const int cx = std::max<int>(Width(rc), text.cx + 16);
        SetWindowPos(h, nullptr, 0, 0, cx, Height(rc), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    if (hDefault && hCopy) {
        const RECT rc = WindowRectIn(hDefault, m_hFrame);
        SetWindowPos(hCopy, nullptr, rc.right + m_iButtonGap, rc.top, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

// Places everything with one running position: y goes down past the top band, x runs from the left
// band over the tab control to the right band, and y then continues through the bottom band. The
// final x and y give the frame its size. It can be run again after any panel opens or closes.
void CSheetLayout::RecalcLayout() {
    HWND hTab = TabControl();
    if (!m_hFrame || !hTab) return;
    RECT client{}, tabClient{};
    GetClientRect(m_hFrame, &client);
    GetClientRect(hTab, &tabClient);
    const int tabHeight = Height(tabClient);
    auto place = [](HWND h, int x, int y, int cx, int cy) {
        SetWindowPos(h, nullptr, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE);
    };
    auto panelSize = [&](HWND h) {
        RECT rc{};
        GetWindowRect(h, &rc);
        return rc;
    };
    int x = 0, y = 0;
    // 1. The top band.
    for (int id = 11; id <= 20 && GetDlgItem(m_hFrame, id); ++id) {
        HWND hPanel = GetDlgItem(m_hFrame, id);
        // A panel that is not shown takes no space, but its bar is placed either way; the other
        // three bands follow the same rule.
        if (IsPanelShown(hPanel)) {
            const RECT rc = panelSize(hPanel);
            place(hPanel, 0, y, Width(rc), Height(rc));
            y += Height(rc) + 1;
        }
        if (HWND hBar = GetDlgItem(m_hFrame, id | KEL_PANEL_WITH_BAR)) {
            place(hBar, 0, y, Width(client), KEL_PANEL_BAR_SIZE);
            y += KEL_PANEL_BAR_SIZE;
        }
    }
    y += m_iTopMargin;
    // 3. The left band.
    for (int id = 21; id <= 30 && GetDlgItem(m_hFrame, id); ++id) {
        HWND hPanel = GetDlgItem(m_hFrame, id);
        if (IsPanelShown(hPanel)) {
            const RECT rc = panelSize(hPanel);
            // Side panels keep their width and take the tab control's height. From x = 0, a panel
            // 100 wide moves x to 101; a bar 6 wide is then put at 103 and moves x to 109.
            place(hPanel, x, y, Width(rc), tabHeight);
            x += Width(rc) + 1;
        }
        if (HWND hBar = GetDlgItem(m_hFrame, id | KEL_PANEL_WITH_BAR)) {
            const RECT rc = panelSize(hBar);
            place(hBar, x + 2, y, Width(rc), tabHeight);
            x += Width(rc) + 2;
        }
    }
    // 4. The tab control and the current page.
    x += m_iLeftMargin;
    // The positions of the tab control and page are taken before either moves. The page is not a
    // child of the tab control, so it has to be moved separately by the same offset: with the
    // control at 8 and the page at 12, a new x of 120 puts the page at 124.
    const RECT tabBefore = WindowRectIn(hTab, m_hFrame);
    HWND hPage = reinterpret_cast<HWND>(SendMessageA(m_hFrame, PSM_GETCURRENTPAGEHWND, 0, 0));
    RECT pageRect{};
    if (hPage) pageRect = WindowRectIn(hPage, m_hFrame);
    SetWindowPos(hTab, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    if (hPage && pageRect.left - tabBefore.left != 0)
        SetWindowPos(hPage, nullptr, x + pageRect.left - tabBefore.left, y + pageRect.top - tabBefore.top, 0,
                     0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    // The tab control's left and right edges are kept because the button row is aligned to them,
    // not to the frame.
    const int tabLeft = x;
    x += m_iLeftMargin + Width(tabClient);
    const int tabRight = tabLeft + Width(tabClient);
    // 5. The right band.
    for (int id = 31; id <= 40 && GetDlgItem(m_hFrame, id); ++id) {
        HWND hPanel = GetDlgItem(m_hFrame, id);
        // The mirror of the left band: here the bar comes first and the panel after it, so that
        // the bar lies between the panel and the tab control.
        if (HWND hBar = GetDlgItem(m_hFrame, id | KEL_PANEL_WITH_BAR)) {
            const RECT rc = panelSize(hBar);
            place(hBar, x + 2, y, Width(rc), tabHeight);
            x += Width(rc) + 2;
        }
        if (IsPanelShown(hPanel)) {
            const RECT rc = panelSize(hPanel);
            place(hPanel, x, y, Width(rc), tabHeight);
            x += m_iLeftMargin + Width(rc) + 1;
        }
    }
    y += tabHeight;
    // 7. The bottom band.
    for (int id = 41; id <= 50 && GetDlgItem(m_hFrame, id); ++id) {
        HWND hPanel = GetDlgItem(m_hFrame, id);
        if (HWND hBar = GetDlgItem(m_hFrame, id | KEL_PANEL_WITH_BAR)) {
            place(hBar, 0, y, Width(client), KEL_PANEL_BAR_SIZE);
            y += KEL_PANEL_BAR_SIZE + 1;
        }
        if (IsPanelShown(hPanel)) {
            const RECT rc = panelSize(hPanel);
            place(hPanel, 0, y, Width(rc), Height(rc));
            y += Height(rc) + 1;
        }
    }
    // 8. The frame, keeping the tab control where it is on the screen.
    RECT tabScreenBefore{};
    GetWindowRect(hTab, &tabScreenBefore);
    RECT frame{};
    GetWindowRect(m_hFrame, &frame);
    // SetWindowPos takes the outer size, so borders and, for the height, the caption are added to
    // the extent reached by x and y.
    const int cxFrame = x + m_iLeftMargin + GetSystemMetrics(SM_CXDLGFRAME) + 8;
    const int cyFrame =
        y + m_iBottomMargin + GetSystemMetrics(SM_CYSIZE) + GetSystemMetrics(SM_CYDLGFRAME) + 8;
    SetWindowPos(m_hFrame, nullptr, frame.left, frame.top, cxFrame, cyFrame, SWP_NOZORDER | SWP_NOACTIVATE);
    RECT tabScreenAfter{};
    GetWindowRect(hTab, &tabScreenAfter);
    if (tabScreenAfter.left != tabScreenBefore.left || tabScreenAfter.top != tabScreenBefore.top) {
        GetWindowRect(m_hFrame, &frame);
        SetWindowPos(m_hFrame, nullptr, frame.left - (tabScreenAfter.left - tabScreenBefore.left),
                     frame.top - (tabScreenAfter.top - tabScreenBefore.top), 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // 9. The buttons along the bottom: the ids before the separator from the left, after it from the right.
    GetClientRect(m_hFrame, &client);
    const int yButtons = client.bottom - m_iBottomGap;
    std::vector<int> left, right;
    bool bRight = false;
    for (int id : m_ButtonIds) {
        if (id == KEL_SHEET_BUTTON_SEPARATOR) {
            bRight = true;
            continue;
        }
        (bRight ? right : left).push_back(id);
    }
    int xButton = tabLeft;
    for (int id : left) {
        HWND h = GetDlgItem(m_hFrame, id);
        if (!h) continue;
        const RECT rc = WindowRectIn(h, m_hFrame);
        SetWindowPos(h, nullptr, xButton, yButtons, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        xButton += Width(rc) + m_iButtonGap;
    }
    xButton = tabRight;
    // Goes backwards from the right edge so that the buttons still read in list order. With the
    // edge at 400, two buttons 75 wide and a gap of 6, the last goes to 325 and the one before it
    // to 244. An id without a button leaves no gap.
    for (auto it = right.rbegin(); it != right.rend(); ++it) {
        HWND h = GetDlgItem(m_hFrame, *it);
        if (!h) continue;
        const RECT rc = WindowRectIn(h, m_hFrame);
        xButton -= Width(rc);
        SetWindowPos(h, nullptr, xButton, yButtons, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        xButton -= m_iButtonGap;
    }
    HWND hPrevious = nullptr;
    for (int id : m_ButtonIds) {
        HWND h = id == KEL_SHEET_BUTTON_SEPARATOR ? nullptr : GetDlgItem(m_hFrame, id);
        if (!h) continue;
        // Each button is put behind the one before it in the Z order, so the Tab key visits them
        // in list order across both groups.
        if (hPrevious) SetWindowPos(h, hPrevious, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        hPrevious = h;
    }
    // 10. Top and bottom panels across the frame.
    for (int id : {11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50}) {
        HWND hPanel = GetDlgItem(m_hFrame, id);
        if (!hPanel) continue;
        const RECT rc = WindowRectIn(hPanel, m_hFrame);
        // The width can be set only now, since the frame's final client width was not known when
        // the bands were placed.
        SetWindowPos(hPanel, nullptr, 0, 0, Width(client), Height(rc),
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        std::vector<HWND> children;
        for (HWND h = GetWindow(hPanel, GW_CHILD); h; h = GetWindow(h, GW_HWNDNEXT))
            children.push_back(h);
        if (children.empty()) continue;
        HWND hLast = children.back();
        // The class is checked as well, because the same style bits mean something else in
        // controls that are not static.
        const bool bLine = (GetWindowLongA(hLast, GWL_STYLE) & SS_ETCHEDHORZ) == SS_ETCHEDHORZ &&
                           KelEqualNoCase(ClassOf(hLast).c_str(), "static");
        if (bLine) {
            const RECT lr = WindowRectIn(hLast, hPanel);
            SetWindowPos(hLast, nullptr, 0, 0, Width(client), Height(lr),
                         SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
        // The child count stands for "no marker": the test below then finds nothing behind it and
        // leaves the panel's controls alone.
        std::size_t iMarker = children.size();
        for (std::size_t i = 0; i < children.size(); ++i) {
            char sz[32] = "";
            GetWindowTextA(children[i], sz, sizeof sz);
            if (std::strcmp(sz, KEL_RIGHT_ALIGN_MARKER) == 0) iMarker = i;
        }
        const std::size_t iEnd = bLine ? children.size() - 1 : children.size();
        if (iMarker + 1 >= iEnd) continue;
        // The group keeps its inner gaps: one shift for all of it.
        const int xEnd = Width(client) - m_iLeftMargin - 3;
        // Takes the last control before the line as the group's right end. With a client width of
        // 500 and a left margin of 8, the target is 489; a control ending at 300 gives a shift of
        // 189. On the next run it already ends at 489, so the shift is 0 and repeated layouts do
        // not drift.
        const int shift = xEnd - WindowRectIn(children[iEnd - 1], hPanel).right;
        for (std::size_t i = iMarker + 1; i < iEnd; ++i) {
            const RECT cr = WindowRectIn(children[i], hPanel);
            SetWindowPos(children[i], nullptr, cr.left + shift, cr.top, 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
    }
    // 11. The log.
    if (m_Log) DumpWindows();
}

void CSheetLayout::WriteElement(HWND hWnd, const char* pszTitle, const char* pszClass, int iLevel,
                                const RECT& rc) {
    char szElement[kLogElementLimit];
    const int n =
        std::snprintf(szElement, sizeof szElement,
                      "\t\t\t<window>\n\t\t\t\t<handle>%08x</handle>\n\t\t\t\t<title><![CDATA[%s]]></"
                      "title>\n\t\t\t\t<class><!"
                      "[CDATA[%s]]></class>\n\t\t\t\t<level>%d</level>\n\t\t\t\t<left>%d</"
                      "left>\n\t\t\t\t<top>%d</top>\n\t\t\t\t<"
                      "right>%d</right>\n\t\t\t\t<bottom>%d</bottom>\n\t\t\t</window>\n",
                      static_cast<unsigned>(reinterpret_cast<UINT_PTR>(hWnd)), CdataSafe(pszTitle).c_str(),
                      CdataSafe(pszClass).c_str(), iLevel, static_cast<int>(rc.left),
                      static_cast<int>(rc.top), static_cast<int>(rc.right), static_cast<int>(rc.bottom));
    if (n <= 0) return;
    DWORD cbWritten = 0;
    // The formatter returns the full length even when the text did not fit, so the count is capped
    // at what the buffer holds; an overlong element is cut off.
    WriteFile(m_Log.get(), szElement, static_cast<DWORD>(std::min<int>(n, sizeof szElement - 1)), &cbWritten,
              nullptr);
}

void CSheetLayout::WriteWindow(HWND hWnd, int iLevel) {
    char szTitle[kLogTextLimit + 1] = "";
    char szClass[kLogTextLimit + 1] = "";
    GetWindowTextA(hWnd, szTitle, sizeof szTitle);
    GetClassNameA(hWnd, szClass, sizeof szClass);
    RECT rc{};
    GetWindowRect(hWnd, &rc);
    WriteElement(hWnd, szTitle, szClass, iLevel, rc);
    // Other windows need one element. A tab control adds its display area and one element per tab,
    // because tabs are not windows and the walk over child windows would miss them.
    if (std::strcmp(szClass, WC_TABCONTROLA) != 0) return;
    RECT display = rc;
    SendMessageA(hWnd, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&display));
    WriteElement(hWnd, "AdjustRect - TRUE", szClass, kTabItemLevel, display);
    const int cTabs = static_cast<int>(SendMessageA(hWnd, TCM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < cTabs; ++i) {
        RECT item{};
        if (!SendMessageA(hWnd, TCM_GETITEMRECT, i, reinterpret_cast<LPARAM>(&item))) continue;
        OffsetRect(&item, display.left, display.top);
        WriteElement(hWnd, szTitle, szClass, kTabItemLevel, item);
    }
}

// Writes a window before its children, with the level one higher for each generation, so the
// nesting can be rebuilt from the flat list of elements.
void CSheetLayout::WriteTree(HWND hWnd, int iLevel) {
    WriteWindow(hWnd, iLevel);
    for (HWND h = GetWindow(hWnd, GW_CHILD); h; h = GetWindow(h, GW_HWNDNEXT))
        WriteTree(h, iLevel + 1);
}

// Writes one block per layout run. The frame and its direct children appear first at level 0, then
// again in the full tree, so a reader of the log will find their handles twice in a block.
void CSheetLayout::DumpWindows() {
    DWORD cbWritten = 0;
    static constexpr char kOpen[] = "\t\t<windows>\n";
    static constexpr char kClose[] = "\t\t</windows>\n";
    WriteFile(m_Log.get(), kOpen, sizeof kOpen - 1, &cbWritten, nullptr);
    WriteWindow(m_hFrame, 0);
    for (HWND h = GetWindow(m_hFrame, GW_CHILD); h; h = GetWindow(h, GW_HWNDNEXT))
        WriteWindow(h, 0);
    WriteTree(m_hFrame, 0);
    WriteFile(m_Log.get(), kClose, sizeof kClose - 1, &cbWritten, nullptr);
}
