// The static text: a setting's value, a caption that comes and goes with a setting, or a fixed string.
#include <cstdlib>
#include <cstring>

#include "base/entry.h"
#include "tags/sdktags.h"
#include "ui/controls/controls.h"
#include "ui/dialogs/driverui.h"

namespace {

// Shows read-only text through an inner STATIC window. The window text is parsed once into a
// setting name, a caption or both, and each refresh then turns these into the displayed text and
// the visible and enabled state. A font of its own is built only when a style property asks for
// it. The style flags must be parsed before that font is made, and the window procedure then puts
// it in place of the dialog's font.
constexpr int kCaptionLimit = 1023;

bool IsOne(const char* pszValue) { return pszValue && std::strcmp(pszValue, "1") == 0; }

std::string InnerText(HWND hInner) {
    char szText[kCaptionLimit + 1] = "";
    if (hInner) GetWindowTextA(hInner, szText, sizeof szText);
    return szText;
}

} // namespace

SDKStaticC::~SDKStaticC() {
    if (m_hOwnFont) DeleteObject(m_hOwnFont);
}

// Three forms are told apart. "#12" and "#-12" both load string -12, while "#0" or "#" without
// digits gives the toolkit version. "Name?Text" splits at the first '?', so "?Text" leaves the
// setting name empty and is a fixed string. Anything else is wholly a setting name, with no
// caption. Null counts as empty.
void SDKStaticC::ParseText(const char* pszText) {
    const std::string text = pszText ? pszText : "";
    if (!text.empty() && text[0] == '#') {
        const int n = std::atoi(text.c_str() + 1);
        if (n == 0) {
            m_Caption = GetToolkitVersion();
        } else {
            char szText[kCaptionLimit + 1] = "";
            m_pUi->Host().GetString(-std::abs(n), szText);
            m_Caption = szText;
        }
        if (m_Caption.size() > kCaptionLimit) m_Caption.resize(kCaptionLimit);
        return;
    }
    if (const std::size_t q = text.find('?'); q != std::string::npos) {
        m_TagName = text.substr(0, q);
        m_Caption = text.substr(q + 1);
        return;
    }
    m_TagName = text;
}

bool SDKStaticC::ParseProperties(const char* pszFullText) {
    const bool bAny = SDKCustCtrlC::ParseProperties(pszFullText);
    m_bBold = IsOne(Property("bold"));
    m_bItalic = IsOne(Property("italic"));
    m_bUnderline = IsOne(Property("underline"));
    return bAny;
}

void SDKStaticC::MakeOwnFont(HWND hDialog) {
    // The second test keeps a repeated call from replacing, and so leaking, a font already made.
    if (!(m_bBold || m_bItalic || m_bUnderline) || m_hOwnFont) return;
    HFONT hDialogFont = reinterpret_cast<HFONT>(SendMessageA(hDialog, WM_GETFONT, 0, 0));
    LOGFONTA lf{};
    // A dialog that uses the system font answers WM_GETFONT with null, so the default GUI font
    // serves as the base.
    if (!hDialogFont || !GetObjectA(hDialogFont, sizeof lf, &lf))
        GetObjectA(GetStockObject(DEFAULT_GUI_FONT), sizeof lf, &lf);
    if (m_bBold) lf.lfWeight = FW_BOLD;
    lf.lfItalic = m_bItalic ? TRUE : FALSE;
    lf.lfUnderline = m_bUnderline ? TRUE : FALSE;
    m_hOwnFont = CreateFontIndirectA(&lf);
}

void SDKStaticC::FinishCreation() {
    if (m_hOwnFont) SendMessageA(m_hInner, WM_SETFONT, reinterpret_cast<WPARAM>(m_hOwnFont), 0);
}

void SDKStaticC::Refresh() {
    try {
        UpdateColors();
        // Tested before visibility, so even a hidden setting gets its debug caption.
        if (DebugCaptions() && m_pTag) {
            SetBothTexts(DebugCaption("Tag#%d", "Tag[%s]").c_str());
            ShowCompanions(true);
            return;
        }
        // Without a setting nothing is hidden or disabled here, and an empty caption leaves the
        // window's text as it is.
        if (!m_pTag) {
            if (!m_Caption.empty()) SetBothTexts(KelLocalised(m_Caption.c_str()).c_str());
            return;
        }
        if (!m_pTag->IsShown()) {
            HideWithCompanions();
            return;
        }
        // The tag's value text comes localised already.
        const std::string text =
            m_Caption.empty() ? std::string(m_pTag->GetValueText(0, 0)) : KelLocalised(m_Caption.c_str());
        // Comparing first avoids setting, and so repainting, a text that has not changed.
        if (InnerText(m_hInner) != text) SetBothTexts(text.c_str());
        EnableBoth(m_pTag->IsEnabled() && !ScanActive() && !m_pTag->IsOutOfWindowScope());
        ShowBoth(true);
        ShowCompanions(true);
    } catch (int iCode) {
        ShowError(iCode);
    }
}

LRESULT CALLBACK SDKStaticWndProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    return KelWindowBarrier("SDKStatic", 0, [&]() -> LRESULT {
        if (uMessage == WM_CREATE) {
            const auto* pCreate = reinterpret_cast<const CREATESTRUCTA*>(lParam);
            const DWORD dwStyle = static_cast<DWORD>(pCreate->style) | WS_CHILD | WS_VISIBLE | WS_TABSTOP;
            // The own font exists before the dialog's WM_SETFONT arrives.
            return KelCreateControl<SDKStaticC>(hWnd, wParam, lParam, "STATIC", dwStyle,
                                                [](SDKStaticC& c, HWND hDialog) { c.MakeOwnFont(hDialog); });
        }
        auto* self = static_cast<SDKStaticC*>(SDKCustCtrlC::FromWindow(hWnd));
        // Messages sent before WM_CREATE, such as WM_NCCREATE, find no object yet.
        if (!self) return DefWindowProcA(hWnd, uMessage, wParam, lParam);
        switch (uMessage) {
        case WM_SETFONT:
            // Swapping the handle lets the dialog's font message pass on as usual without undoing
            // bold, italic or underline.
            if (self->OwnFont()) wParam = reinterpret_cast<WPARAM>(self->OwnFont());
            return SDKCustCtrlC::DefWndProc(hWnd, uMessage, wParam, lParam);
        case WM_CTLCOLORSTATIC:
            return KelColorAnswer(*self, hWnd, uMessage, wParam, lParam);
        default:
            return SDKCustCtrlC::DefWndProc(hWnd, uMessage, wParam, lParam);
        }
    });
}
