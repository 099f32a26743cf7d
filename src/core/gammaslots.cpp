// The driver's gamma slots: each forwards to the gamma editor made at StartDriver; without one the controls
// get the default window procedure and the actions do nothing.
#include <cstring>
#include <string>

#include "core/sdkdrvbase.h"
#include "tags/sdktags.h"

// The manager is tested on each call, so a control whose messages arrive while there is no editor
// still gets default handling.
LRESULT SDKDriverBaseC::GammaControlProc(int iControl, HWND hWnd, UINT uMessage, WPARAM wParam,
                                         LPARAM lParam) {
    if (!m_pGammaManager) return DefWindowProcA(hWnd, uMessage, wParam, lParam);
    return m_pGammaManager->GammaControlProc(iControl, hWnd, uMessage, wParam, lParam);
}

LRESULT SDKDriverBaseC::HistogramControlProc(int iControl, HWND hWnd, UINT uMessage, WPARAM wParam,
                                             LPARAM lParam) {
    if (!m_pGammaManager) return DefWindowProcA(hWnd, uMessage, wParam, lParam);
    return m_pGammaManager->HistogramControlProc(iControl, hWnd, uMessage, wParam, lParam);
}

std::int32_t SDKDriverBaseC::GammaLoad(HWND hWnd) {
    return m_pGammaManager ? m_pGammaManager->GammaLoad(hWnd) : 0;
}
std::int32_t SDKDriverBaseC::GammaSave(HWND hWnd) {
    return m_pGammaManager ? m_pGammaManager->GammaSave(hWnd) : 0;
}
std::int32_t SDKDriverBaseC::GammaDelete(HWND hWnd) {
    return m_pGammaManager ? m_pGammaManager->GammaDelete(hWnd) : 0;
}
std::int32_t SDKDriverBaseC::GammaListDblClk(HWND hList) {
    return m_pGammaManager ? m_pGammaManager->GammaListDblClk(hList) : 0;
}
std::int32_t SDKDriverBaseC::GammaReset(HWND hWnd) {
    return m_pGammaManager ? m_pGammaManager->GammaReset(hWnd) : 0;
}

// Handled here without the editor. The list's text is copied before it is written back, so
// SetAscii does not get a pointer into the setting's own text. Settings the model lacks are
// skipped.
std::int32_t SDKDriverBaseC::GammaLoadStart(HWND) {
    if (SDKTagBaseC* pList = FindTagByName("GammaList")) {
        const std::string text = pList->GetAscii() ? pList->GetAscii() : "";
        pList->SetAscii(text.c_str());
    }
    if (SDKTagBaseC* pLink = FindTagByName("LinkGammaCurves")) pLink->SetLong(0, 0);
    return 0;
}

// Replaces characters one for one, so the destination needs the source's length plus 1: "a/b.c"
// becomes "a_b_c". Dots are replaced too, so an extension has to be added afterwards. A null
// source gives an empty string.
void SDKDriverBaseC::CleanFileName(const char* pszSource, char* pszDestination) {
    static constexpr char kReplaced[] = "~`!@#$%^&*\\|\"':;?/.,<>";
    // Catches an escape in the literal that changes the number of replaced characters.
    static_assert(sizeof kReplaced - 1 == 22);
    if (!pszDestination) return;
    std::size_t i = 0;
    for (const char* p = pszSource ? pszSource : ""; *p; ++p, ++i)
        pszDestination[i] = std::strchr(kReplaced, *p) ? '_' : *p;
    pszDestination[i] = '\0';
}
