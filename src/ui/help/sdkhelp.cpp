/*
 * Finds the driver's help file and answers help requests from its dialogs. The constructor builds
 * a collision-free hash table of window class names, which tells controls bound to a setting from
 * other windows. LocateHelpFile then settles the path, the format flags and the availability that
 * OnHelp reads, so the caller's availability, flags and old-system mark have to be set before it.
 * OnHelp narrows the window under the request down to one control, takes a context id from its
 * setting or window, and shows help through WinHelp or the dialog host. ShowHelp is independent of
 * that state and starts a viewer directly.
 */
#include "ui/help/sdkhelp.h"

#include <cstdio>
#include <cstring>

#include <windowsx.h>

#include "api/kelapi.h"
#include "base/sdkprint.h"
#include "base/settings.h"
#include "base/toolkit.h"
#include "tags/sdktags.h"
#include "ui/controls/custctrl.h"
#include "ui/dialogs/dialoghost.h"
#include "ui/dialogs/propsheet.h"

namespace {

struct HelpClass {
    const char* pszName;
    std::uint8_t bKind;
};

// BuildClassTable copies the name pointers, not the text, so names here must be string literals.
// Two names with the same full hash would collide at every table size and make the constructor
// throw.
const HelpClass kHelpClasses[] = {
    {"SDKCheckBox", KEL_HELP_CLASS_BOUND},    {"SDKCheckList", KEL_HELP_CLASS_BOUND},
    {"SDKComboBox", KEL_HELP_CLASS_BOUND},    {"SDKEdit", KEL_HELP_CLASS_BOUND},
    {"SDKEditSlider", KEL_HELP_CLASS_BOUND},  {"SDKHotLink", KEL_HELP_CLASS_BOUND},
    {"SDKHScroll", KEL_HELP_CLASS_BOUND},     {"SDKHSlider", KEL_HELP_CLASS_BOUND},
    {"SDKIcon", KEL_HELP_CLASS_BOUND},        {"SDKImageList", KEL_HELP_CLASS_BOUND},
    {"SDKListBox", KEL_HELP_CLASS_BOUND},     {"SDKRadio", KEL_HELP_CLASS_BOUND},
    {"SDKStatic", KEL_HELP_CLASS_BOUND},      {"SDKVScroll", KEL_HELP_CLASS_BOUND},
    {"SDKCustomColor", KEL_HELP_CLASS_BOUND}, {"SDKAnimate", KEL_HELP_CLASS_NONE},
    {"SDKCertified", KEL_HELP_CLASS_NONE},    {"SDKPreview", KEL_HELP_CLASS_NONE},
    {"SDKRuler", KEL_HELP_CLASS_NONE},        {"SDKPrevImg", KEL_HELP_CLASS_NONE},
    {"SDKPushButton", KEL_HELP_CLASS_NONE},   {"SDKPushDlg", KEL_HELP_CLASS_NONE},
    {"SDKPushFunc", KEL_HELP_CLASS_NONE},     {"SDKPreviewButton", KEL_HELP_CLASS_NONE},
    {"SDKTimer", KEL_HELP_CLASS_NONE},        {"SDKUpdate", KEL_HELP_CLASS_NONE},
    {"SDKUpdateImg", KEL_HELP_CLASS_NONE},
};

// Equals the number of rows above: with fewer slots than names a collision is certain, so smaller
// sizes are not worth trying.
constexpr std::size_t kFirstTableSize = 27;
constexpr std::size_t kTableSizeLimit = 1024;
constexpr std::size_t kEntryGrowth = 32;
// One less than the registry buffer, which leaves a byte for the terminator.
constexpr DWORD kHelpPathLimit = 511;
constexpr const char* kPanelClass = "SDKDialogPanel";
constexpr const char* kSimulated = "Simulating help file";
// The developer mode's bits.
constexpr int kDevBox = 0x1, kDevChooseStyle = 0x2, kDevForceContextMenu = 0x10, kDevForceHelp = 0x20;
constexpr UINT kHtmlHelpCloseAll = 18;
constexpr WORD kHtmlHelpOrdinal = 14;

// A null window gives an empty name, so the class tests below can be called without a null check.
std::string ClassOf(HWND hWnd) {
    char szClass[128] = "";
    if (hWnd) GetClassNameA(hWnd, szClass, sizeof szClass);
    return szClass;
}

bool IsPanel(HWND hWnd) { return hWnd && KelEqualNoCase(ClassOf(hWnd).c_str(), kPanelClass); }
bool IsDialogClass(HWND hWnd) { return ClassOf(hWnd) == "#32770"; }

// The button type is a number in the low style bits, not a set of flags, so it is masked out and
// compared whole. Testing single bits of BS_GROUPBOX would also match check boxes.
bool IsGroupBox(HWND hWnd) {
    return KelEqualNoCase(ClassOf(hWnd).c_str(), "button") &&
           (GetWindowLongA(hWnd, GWL_STYLE) & BS_TYPEMASK) == BS_GROUPBOX;
}
bool IsStatic(HWND hWnd) { return KelEqualNoCase(ClassOf(hWnd).c_str(), "static"); }

// The child of the window under a point of the screen, or null.
HWND ChildAt(HWND hParent, POINT ptScreen) {
    POINT pt = ptScreen;
    ScreenToClient(hParent, &pt);
    HWND hChild = ChildWindowFromPointEx(hParent, pt, CWP_SKIPINVISIBLE);
    // Windows returns the parent itself when the point hits no child. Disabled children are still
    // found, since just the invisible ones are skipped.
    return hChild == hParent ? nullptr : hChild;
}

bool Contains(const RECT& outer, const RECT& inner) {
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

// Gives the Windows folder, not its system32 subfolder. It ends in a backslash just when Windows
// sits in a drive's root, which is why callers check the last character.
std::string SystemFolder() {
    char szWindows[MAX_PATH] = "";
    GetWindowsDirectoryA(szWindows, sizeof szWindows);
    return szWindows;
}

// Opens the file instead of testing that it exists, so a file that is present but may not be read
// counts as not found. The sharing flags let it pass while another program has it open for
// writing.
bool CanRead(const std::string& path) {
    KelFile file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return static_cast<bool>(file);
}

// The driver's registry value wins; a missing key, a value of another type or an empty string
// leads to the default folder under Windows. The result ends in a backslash, so a file name can be
// appended directly.
std::string HelpFolder(const char* pszDriverName) {
    std::string key = std::string(KEL_HELP_REGISTRY_ROOT) + "\\" + pszDriverName;
    REGSAM sam = KEY_READ;
#ifdef _WIN64
    sam |= KEY_WOW64_64KEY;
#endif
    std::string folder;
    KelRegKey hKey;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, sam, hKey.put()) == ERROR_SUCCESS) {
        char szValue[kHelpPathLimit + 1] = "";
        DWORD cb = kHelpPathLimit;
        DWORD dwType = 0;
        if (RegQueryValueExA(hKey.get(), KEL_HELP_PATH_VALUE, nullptr, &dwType,
                             reinterpret_cast<BYTE*>(szValue), &cb) == ERROR_SUCCESS &&
            (dwType == REG_SZ || dwType == REG_EXPAND_SZ)) {
            // Registry strings may be stored without a terminator. A value of 20 bytes gets its
            // zero at index 20, and the longest accepted one, 511 bytes, at index 511.
            szValue[cb < sizeof szValue ? cb : kHelpPathLimit] = '\0';
            folder = szValue;
        }
    }
    if (folder.empty()) {
        folder = SystemFolder();
        if (folder.empty() || folder.back() != '\\') folder += '\\';
        folder += "kelwork\\help";
    }
    if (folder.back() != '\\') folder += '\\';
    return folder;
}

// Changes the letters a to z and nothing else, so the result does not depend on the locale. Null
// gives an empty string.
std::string Upper(const char* pszText) {
    std::string s = pszText ? pszText : "";
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

} // namespace

// Multiplies by 33 and adds the next byte, wrapping at 32 bits: "AB" gives 65 x 33 + 66 = 2211.
// Bytes are read as unsigned so that characters above 127 hash alike whatever the sign of char.
// The name must not be null.
std::uint32_t KelHelpHash(const char* pszName) {
    std::uint32_t h = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(pszName); *p; ++p)
        h = h * 33u + *p;
    return h;
}

// Tries table sizes from 27 up to 1023 and keeps the first at which no two names share a slot. A
// lookup then needs a single probe and no collision chain.
SDKHelpC::SDKHelpC(KelDialogHostI* pHost) : m_pHost(pHost) {
    for (std::size_t cSlots = kFirstTableSize; cSlots < kTableSizeLimit; ++cSlots)
        if (BuildClassTable(cSlots)) return;
    LogPrintfDefault("SDKHelpC :: can't generate class name hash table\n");
    throw static_cast<int>(KEL_ERR_SOFTWARE);
}

SDKHelpC::~SDKHelpC() = default;

bool SDKHelpC::BuildClassTable(std::size_t cSlots) {
    // Clears what a failed attempt left behind; otherwise its names would count as collisions at
    // the next size.
    m_Slots.assign(cSlots, Slot{});
    for (const HelpClass& c : kHelpClasses) {
        Slot& slot = m_Slots[KelHelpHash(c.pszName) % cSlots];
        if (slot.pszName) return false;
        slot.pszName = c.pszName;
        slot.bKind = c.bKind;
    }
    return true;
}

std::uint8_t SDKHelpC::ClassKind(const char* pszClass) const {
    // The test for an empty table also keeps the modulo below from dividing by zero.
    if (!pszClass || m_Slots.empty()) return KEL_HELP_CLASS_OTHER;
    const Slot& slot = m_Slots[KelHelpHash(pszClass) % m_Slots.size()];
    // A name that only shares the slot is no class of the table.
    if (!slot.pszName || !KelEqualNoCase(slot.pszName, pszClass)) return KEL_HELP_CLASS_OTHER;
    return slot.bKind;
}

std::uint8_t SDKHelpC::WindowKind(HWND hWnd) const { return ClassKind(ClassOf(hWnd).c_str()); }

// The entry stores the data pointer without owning it, so the setting must outlive this object.
// When memory runs out the entry is logged and dropped, and the help of that control falls back to
// its other sources.
void SDKHelpC::AddEntry(std::int32_t lKey, void* pData, std::int32_t lKind) {
    try {
        if (m_Entries.size() == m_Entries.capacity()) m_Entries.reserve(m_Entries.size() + kEntryGrowth);
        m_Entries.push_back(Entry{lKey, pData, lKind});
    } catch (const std::bad_alloc&) {
        LogPrintfDefault("SDKHelpC :: no memory for the help entry of %d\n", static_cast<int>(lKey));
    }
}

// The first match wins, so a second entry with the same key is never returned. The pointer holds
// until AddEntry next makes the vector grow.
const SDKHelpC::Entry* SDKHelpC::FindEntry(std::int32_t lKey) const {
    for (const Entry& e : m_Entries)
        if (e.lKey == lKey) return &e;
    return nullptr;
}

// Returns the old value so that a caller can switch help off for a while and put it back.
std::uint8_t SDKHelpC::SetAvailable(std::uint8_t bAvailable) {
    const std::uint8_t bPrevious = m_bAvailable;
    m_bAvailable = bAvailable;
    return bPrevious;
}

void SDKHelpC::LocateHelpFile(const char* pszDriverName, const char* pszHelpName) {
    const std::string folder = HelpFolder(pszDriverName ? pszDriverName : "");
    // A null or empty help name falls back to the driver name. If that is missing too, the base is
    // empty and the search is skipped.
    const std::string base = Upper(pszHelpName && *pszHelpName ? pszHelpName : pszDriverName);
    std::string found;
    bool bHtml = false;
    if (!base.empty()) {
        const unsigned uLanguage = toolkit::GetUiLanguage();
        // Language 1033, US English, and 0 use the plain name. Language 1031 looks for
        // NAME_0407.chm, the id being written as four hex digits.
        const bool bSuffix = uLanguage != 0 && uLanguage != 1033;
        char szFile[MAX_PATH];
        if (bSuffix)
            std::snprintf(szFile, sizeof szFile, "%s_%04x.chm", base.c_str(), uLanguage);
        else
            std::snprintf(szFile, sizeof szFile, "%s.chm", base.c_str());
        const std::string path = folder + KelLocalised(szFile);
        if (CanRead(path)) {
            found = path;
            bHtml = true;
        } else if (m_bOldSystem) {
            char szOld[MAX_PATH * 2];
            if (bSuffix)
                std::snprintf(szOld, sizeof szOld, "%s%s_%04x.hlp", folder.c_str(), base.c_str(), uLanguage);
            else
                std::snprintf(szOld, sizeof szOld, "%s%s.hlp", folder.c_str(), base.c_str());
            if (CanRead(szOld)) found = szOld;
        }
    }
    // Stored even when nothing was found, so a repeated call does not keep an earlier path.
    m_HelpPath = found;
    m_bSimulated = false;
    if (found.empty() &&
        (SettingsGetInt(KEL_SECTION_SCANNER, KEL_HELP_DEVMODE_KEY, 0) & (kDevBox | kDevChooseStyle))) {
        // Developer mode turns help on even where the caller had switched it off, so the topic box
        // can be tried without a help file.
        m_bAvailable = 1;
        m_bSimulated = true;
    }
    // Bits are added here and never cleared, so a format set earlier stays until SetFlags replaces
    // the flags.
    if (bHtml) m_dwFlags |= KEL_HELP_HTML;
    if (!(m_dwFlags & KEL_HELP_HTML)) m_dwFlags |= KEL_HELP_NOT_HTML;
    // Help that was off stays off even if a file was found; help that was on needs a file or the
    // simulation to stay on.
    if (m_bAvailable) m_bAvailable = (!found.empty() || m_bSimulated) ? 1 : 0;
    LogPrintfDefault("SDKHelpC :: help file \"%s\", flags 0x%x, available %d\n", m_HelpPath.c_str(),
                     static_cast<unsigned>(m_dwFlags), m_bAvailable);
}

void SDKHelpC::OnHelp(HWND hDlg, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    if (!m_bAvailable || !hDlg || !GetWindowLongPtrA(hDlg, DWLP_USER)) return;
    if (uMessage != WM_HELP && uMessage != WM_CONTEXTMENU) return;
    // 1. The window asked about and the pointer.
    HWND hTarget = nullptr;
    POINT pt{};
    if (uMessage == WM_CONTEXTMENU) {
        // The macros keep the sign, which matters on a monitor left of the main one: x = -100 read
        // as an unsigned word would be 65436.
        pt = POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        hTarget = reinterpret_cast<HWND>(wParam);
        if (IsPanel(hTarget)) {
            if (HWND hChild = ChildAt(hTarget, pt)) hTarget = hChild;
        }
        // A right click on a disabled control is reported for its parent, so the control is looked
        // up from the pointer.
        if (!hTarget || hTarget == hDlg) hTarget = ChildAt(hDlg, pt);
    } else {
        const auto* pInfo = reinterpret_cast<const HELPINFO*>(lParam);
        if (!pInfo) return;
        hTarget = static_cast<HWND>(pInfo->hItemHandle);
        pt = pInfo->MousePos;
    }
    if (!hTarget || hTarget == hDlg) return;
    // 2. A control's inner window stands for the bound control around it.
    for (HWND h = hTarget; h && h != hDlg && !IsDialogClass(h); h = GetParent(h)) {
        if (WindowKind(h) == KEL_HELP_CLASS_BOUND) {
            hTarget = h;
            break;
        }
        // A panel ends the climb, so a control is not taken for part of something that encloses
        // its panel. Without a bound window on the way the target stays as it was.
        if (IsPanel(h)) break;
    }
    // 3. A group box stands for the control inside it under the pointer.
    if (IsGroupBox(hTarget)) {
        RECT box{};
        GetWindowRect(hTarget, &box);
        for (HWND h = GetWindow(hTarget, GW_HWNDNEXT); h; h = GetWindow(h, GW_HWNDNEXT)) {
            RECT rc{};
            GetWindowRect(h, &rc);
            // The search relies on the Z order: the box's controls must follow it directly. The
            // first sibling that reaches outside the box ends it, even if later ones lie inside.
            if (!Contains(box, rc)) break;
            if (PtInRect(&rc, pt)) {
                hTarget = h;
                break;
            }
        }
    }
    // 4. A label stands for the control after it.
    if (IsPanel(hTarget)) return;
    // A label or box with a help id of its own keeps the request; others pass it on to the next
    // sibling, over several labels if need be.
    while (hTarget && (IsStatic(hTarget) || IsGroupBox(hTarget)) && GetWindowContextHelpId(hTarget) == 0)
        hTarget = GetWindow(hTarget, GW_HWNDNEXT);
    if (!hTarget) return;
    const int iId = GetDlgCtrlID(hTarget);
    if (iId == -1) return;
    // 5. The topic: the entry's setting, the bound setting, else the window's own help id.
    std::uint32_t dwContext = 0;
    const char* pszName = "";
    SDKTagBaseC* pTag = nullptr;
    if (const Entry* pEntry = FindEntry(iId); pEntry && pEntry->lKind == KEL_HELP_KIND_TAG)
        pTag = static_cast<SDKTagBaseC*>(pEntry->pData);
    else if (WindowKind(hTarget) == KEL_HELP_CLASS_BOUND)
        if (SDKCustCtrlC* pControl = SDKCustCtrlC::FromWindow(hTarget)) pTag = pControl->Tag();
    if (pTag) {
        dwContext = pTag->GetPrivateId();
        pszName = pTag->GetName();
    }
    // An id of 0 means that the setting gave no topic, so the id stored with the window is the
    // last resort.
    if (dwContext == 0) dwContext = GetWindowContextHelpId(hTarget);
    // 6. The developer mode and the style.
    const int iDev = SettingsGetInt(KEL_SECTION_SCANNER, KEL_HELP_DEVMODE_KEY, 0);
    // This also stops the HTML branch, although that branch shows the page's topic and does not
    // use the id.
    if (dwContext == 0) {
        if (iDev) MessageBeep(MB_OK);
        return;
    }
    bool bContextStyle = uMessage == WM_CONTEXTMENU;
    // The forcing bits count just when the box does not ask for the style. With both set, 0x30,
    // the second test wins and the style is WM_HELP.
    if (!(iDev & kDevChooseStyle)) {
        if (iDev & kDevForceContextMenu) bContextStyle = true;
        if (iDev & kDevForceHelp) bContextStyle = false;
    }
    // 7. The developer's box.
    if (iDev & (kDevBox | kDevChooseStyle)) {
        char szText[1024];
        std::snprintf(szText, sizeof szText,
                      "%s\n%s\nhwnd     : 0x%08x\n\nControlID: %d\n\nContextID: 0x%x (%d)\n\n",
                      m_HelpPath.empty() ? kSimulated : m_HelpPath.c_str(), pszName,
                      static_cast<unsigned>(reinterpret_cast<UINT_PTR>(hTarget)), iId,
                      static_cast<unsigned>(dwContext), static_cast<int>(dwContext));
        UINT uButtons = MB_OKCANCEL;
        if (iDev & kDevChooseStyle) {
            // strncat writes a terminator beyond the given count, hence the extra 1 taken off the
            // room left.
            std::strncat(
                szText,
                "Yes = help style = WM_CONTEXTMENU\nNo = help style = WM_HELP\nCancel = don't show help",
                sizeof szText - std::strlen(szText) - 1);
            uButtons = MB_YESNOCANCEL;
        }
        const int iAnswer = MessageBoxA(nullptr, szText, "SDKHelp", uButtons | MB_ICONINFORMATION);
        // OK, from the two-button box, matches none of these tests and leaves the style as it was.
        if (iAnswer == IDCANCEL) return;
        if (iAnswer == IDYES) bContextStyle = true;
        if (iAnswer == IDNO) bContextStyle = false;
    }
    // 8. Show.
    if (!(m_dwFlags & KEL_HELP_HTML)) {
        if (m_HelpPath.empty()) return;
        // WinHelp reads pairs of control id and context id up to a pair of zeros.
        DWORD pairs[4] = {static_cast<DWORD>(iId), dwContext, 0, 0};
        WinHelpA(hTarget, m_HelpPath.c_str(), bContextStyle ? HELP_CONTEXTMENU : HELP_WM_HELP,
                 reinterpret_cast<ULONG_PTR>(pairs));
        return;
    }
    if (m_dwFlags & KEL_HELP_NOT_HTML) return;
    std::string page;
    // The title of the nearest panel around the control serves as the page name; without one, the
    // property sheet's current page is used.
    for (HWND h = hTarget; h; h = GetParent(h))
        if (IsPanel(h)) {
            char szName[128] = "";
            GetWindowTextA(h, szName, sizeof szName);
            page = szName;
            break;
        }
    if (page.empty()) page = KelSheetCurrentPageName();
    if (!page.empty() && m_pHost) m_pHost->ShowDialogHelp(hDlg, page.c_str());
}

std::int32_t SDKHelpC::ShowHelp(HWND hOwner, const char* pszTopic, UINT uCommand, DWORD_PTR dwData) {
    std::string windows = SystemFolder();
    // The viewer's path begins with a backslash, so one left here would be doubled.
    while (!windows.empty() && windows.back() == '\\')
        windows.pop_back();
    const std::string viewer = windows + KEL_HELP_VIEWER;
    if (GetFileAttributesA(viewer.c_str()) != INVALID_FILE_ATTRIBUTES) {
        // The viewer is the program to run; the line quotes both parts, so a blank in a folder splits
        // nothing.
        std::string line =
            "\"" + viewer + "\" \"" + KEL_HELP_STORE_PREFIX + (pszTopic ? pszTopic : "") + "\"";
        // CreateProcess asks for a writable command line, which a string constant or c_str would
        // not give.
        std::vector<char> buffer(line.begin(), line.end());
        buffer.push_back('\0');
        STARTUPINFOA si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (CreateProcessA(viewer.c_str(), buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                           &pi)) {
            // Closing the handles does not end the viewer; keeping them would leak two at every
            // start.
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
        } else {
            LogPrintfDefault("SDKHelpC :: the help viewer did not start (%lu)\n", GetLastError());
        }
        return 0;
    }
    if (!m_hHtmlHelp) {
        // If the library was never loaded, no help window of it can be open, so it is not loaded
        // just to close them.
        if (uCommand == kHtmlHelpCloseAll) return 0;
        m_hHtmlHelp.reset(KelLoadLibraryNoCurrentFolder(L"hhctrl.ocx"));
    }
    if (!m_hHtmlHelp) return 0;
    using HtmlHelpProc = HWND(WINAPI*)(HWND, LPCSTR, UINT, DWORD_PTR);
    auto pfn =
        reinterpret_cast<HtmlHelpProc>(GetProcAddress(m_hHtmlHelp.get(), MAKEINTRESOURCEA(kHtmlHelpOrdinal)));
    if (!pfn) return 0;
    return static_cast<std::int32_t>(reinterpret_cast<INT_PTR>(pfn(hOwner, pszTopic, uCommand, dwData)));
}
