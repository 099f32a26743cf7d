// The driver's operations around property sheets, help and the network scanner manager: what the sheets ask
// of the driver, and the driver's forwarders to its user interface.
#include <algorithm>
#include <cstring>
#include <string>

#include "base/attrlist.h"
#include "base/sdkprint.h"
#include "base/toolkit.h"
#include "base/settings.h"
#include "core/dialogui.h"
#include "core/sdkdrvbase.h"

namespace {

// NetworkManagerDialog adds this bit and the next to whatever flags its caller passes.
constexpr std::uint32_t kSheetDialog = 0x80;
constexpr std::uint32_t kNoTagSave = 0x20;
// Bits of m_dwDialogFlags that GetSheetButtonIds turns into buttons. kNoDefault works the other
// way round: setting it takes a button away.
constexpr std::uint32_t kNoDefault = 0x100, kCopy = 0x200, kHelpButton = 0x2000, kApply = 0x4000;
constexpr std::uint32_t kHelpHtml = 0x20;
constexpr int kSeparator = 8466;
constexpr const char* kManagerPages = "PPG_SCANNETWORK|PPG_SCANLOCAL";
constexpr const char* kManagerCaption = ",Kelnet Manager for %s";
constexpr const char* kClosePanel = "Close Panel";

// Cuts the text to the field size less one. cchDestination must not be 0, because the unsigned
// subtraction would wrap.
void CopyText(char* pszDestination, std::size_t cchDestination, const std::string& text) {
    const std::size_t n = std::min(text.size(), cchDestination - 1);
    std::memcpy(pszDestination, text.data(), n);
    pszDestination[n] = '\0';
}

} // namespace

std::int32_t SDKDriverBaseC::ShowHelp(HWND hOwner, const char* pszTopic, UINT uCommand, DWORD_PTR dwData) {
    return m_pDialogUi ? m_pDialogUi->ShowHelp(hOwner, pszTopic, uCommand, dwData) : 0;
}

void SDKDriverBaseC::OnPropertyPageActivate(HWND hPage, const char* pszTemplate) {
    LogPrintfDefault("OnPropertyPageActivate(0x%08x, \"%s\")\n",
                     static_cast<unsigned>(reinterpret_cast<UINT_PTR>(hPage)),
                     pszTemplate ? pszTemplate : "");
}

void SDKDriverBaseC::OnPropertyPageKillActive(HWND hPage, const char* pszTemplate) {
    LogPrintfDefault("OnPropertyPageKillActive(0x%08x, \"%s\")\n",
                     static_cast<unsigned>(reinterpret_cast<UINT_PTR>(hPage)),
                     pszTemplate ? pszTemplate : "");
}

// Hands RunDialog a name of the form pages,caption. A page list without a comma gets the
// translated caption, whose text starts with that comma; a list that has one brings its own
// caption and goes through unchanged.
std::int32_t SDKDriverBaseC::NetworkManagerDialog(HWND hParent, KelWord dwFlags) {
    const char* pszPages = GetNetworkManagerPages();
    if (!pszPages) throw static_cast<int>(KEL_ERR_SOFTWARE);
    std::string name = pszPages;
    if (name.find(',') == std::string::npos) {
        // Covers the translation alone and ends before the dialog runs.
        LocalizationScope scope(this);
        char szCaption[256];
        toolkit::Translate(kManagerCaption, szCaption, sizeof szCaption);
        name += szCaption;
    }
    return RunDialog(hParent, name.c_str(), static_cast<std::uint32_t>(dwFlags) | kSheetDialog | kNoTagSave);
}

const char* SDKDriverBaseC::GetNetworkManagerPages() { return kManagerPages; }

// Both panel builders below end here. A result of 0 also stands for a driver not yet started, a
// null request or no dialog interface.
std::int32_t SDKDriverBaseC::AddPanel(KelPanelRequest* pRequest) {
    if (!m_bDriverStarted || !pRequest || !m_pDialogUi) return 0;
    return m_pDialogUi->AddPanel(pRequest);
}

LRESULT SDKDriverBaseC::DialogPanelProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    // A window still needs its messages answered when there is no dialog interface, so they go to
    // the default procedure.
    if (!m_pDialogUi) return DefWindowProcA(hWnd, uMessage, wParam, lParam);
    return m_pDialogUi->DialogPanelProc(hWnd, uMessage, wParam, lParam);
}

LRESULT SDKDriverBaseC::PanelBarProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    if (!m_pDialogUi) return DefWindowProcA(hWnd, uMessage, wParam, lParam);
    return m_pDialogUi->PanelBarProc(hWnd, uMessage, wParam, lParam);
}

std::int32_t SDKDriverBaseC::AddNamedPanel(const char* pszTemplate, std::uint32_t dwSideFlags,
                                           const char* pszText) {
    if (!m_bDriverStarted) return 0;
    // Zeroed first, so a field not filled here, such as szControlText, reaches AddPanel empty.
    KelPanelRequest request{};
    CopyText(request.szTemplate, sizeof request.szTemplate, pszTemplate ? pszTemplate : "");
    CopyText(request.szText, sizeof request.szText, pszText ? pszText : "");
    request.dwSideFlags = dwSideFlags;
    CopyText(request.szTooltip, sizeof request.szTooltip, kClosePanel);
    return AddPanel(&request);
}

// Scan,left,PAGE_A,One, two gives the control text Scan, side 1, template PAGE_A and the text
// "One, two".
std::int32_t SDKDriverBaseC::AddPanelFromText(const char* pszText) {
    if (!m_bDriverStarted) return 0;
    // control text, side, template[, text]
    std::string parts[4];
    int n = 0;
    for (const char* p = pszText ? pszText : ""; n < 4; ++n) {
        // The fourth part is not searched for commas and takes the rest of the string, so panel
        // text may contain them.
        const char* pComma = n < 3 ? std::strchr(p, ',') : nullptr;
        parts[n] = pComma ? std::string(p, pComma) : std::string(p);
        if (!pComma) {
            ++n;
            break;
        }
        p = pComma + 1;
    }
    // n is the number of parts found. Side and template must not be empty, but the control text
    // may be, and the panel text may be left out.
    if (n < 3 || parts[1].empty() || parts[2].empty()) throw static_cast<int>(KEL_ERR_SOFTWARE);
    // A side word other than the three below keeps 0 and is passed on without an error.
    std::uint32_t side = 0;
    if (_stricmp(parts[1].c_str(), "left") == 0)
        side = 1;
    else if (_stricmp(parts[1].c_str(), "right") == 0)
        side = 2;
    else if (_stricmp(parts[1].c_str(), "bottom") == 0)
        side = 3;
    KelPanelRequest request{};
    CopyText(request.szControlText, sizeof request.szControlText, parts[0]);
    CopyText(request.szTemplate, sizeof request.szTemplate, parts[2]);
    CopyText(request.szText, sizeof request.szText, parts[3]);
    request.dwSideFlags = side;
    return AddPanel(&request);
}

std::int32_t SDKDriverBaseC::OnSheetDefault(HWND, const char*) {
    TagSetDefault(0);
    TagSetDefault(0);
    RefreshControls(1);
    return 0;
}

std::int32_t SDKDriverBaseC::OnSheetCopy(HWND, const char*) { return 0; }

// Returns 0 whether or not there was an interface to show the help.
std::int32_t SDKDriverBaseC::ShowDialogHelp(HWND hWnd, const char* pszName) {
    if (m_pDialogUi) m_pDialogUi->ShowDialogHelp(hWnd, pszName);
    return 0;
}

// Builds a zero-terminated list in a member array, which the next call overwrites. Flags of 0 give
// 6, 8466, IDOK, IDCANCEL, 0; flags of 0x4300 give 7, 8466, IDOK, IDCANCEL, 12321, 0. The array
// needs room for eight numbers, the terminator included.
const int* SDKDriverBaseC::GetSheetButtonIds() {
    const std::uint32_t dwFlags = m_dwDialogFlags;
    int n = 0;
    if (!(dwFlags & kNoDefault)) m_aSheetButtonIds[n++] = 6;
    if (dwFlags & kCopy) m_aSheetButtonIds[n++] = 7;
    m_aSheetButtonIds[n++] = kSeparator;
    m_aSheetButtonIds[n++] = IDOK;
    m_aSheetButtonIds[n++] = IDCANCEL;
    // The flag alone is not enough for this button: help must be available and its own flags must
    // include kHelpHtml.
    if (m_pDialogUi && m_pDialogUi->IsHelpAvailable() && (dwFlags & kHelpButton) &&
        (m_pDialogUi->HelpFlags() & kHelpHtml))
        m_aSheetButtonIds[n++] = 9;
    if (dwFlags & kApply) m_aSheetButtonIds[n++] = 12321;
    m_aSheetButtonIds[n] = 0;
    return m_aSheetButtonIds;
}

std::int32_t SDKDriverBaseC::OnSheetDestroy() { return 0; }

void SDKDriverBaseC::SetUpHelp() {
    if (!m_pDialogUi) return;
    const SDKAttrListC modelGroup(GetCapabilityTable(), KEL_MODEL_CAP_GROUP);
    // Starts empty because the result of GetModuleBaseName is not looked at, and a failure there
    // leaves the buffer alone.
    char szName[MAX_PATH] = "";
    GetModuleBaseName(szName);
    // Raises the plain letters a to z and leaves other bytes alone, whatever the locale.
    for (char* p = szName; *p; ++p)
        if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    m_pDialogUi->SetUpHelp(static_cast<std::uint32_t>(modelGroup.GetLong(KEL_CAP_HELP_FLAGS, 0)), szName,
                           modelGroup.GetString(KEL_CAP_HELP_FILE, ""));
}
