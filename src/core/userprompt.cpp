#include "core/userprompt.h"

#include <commdlg.h>

#include "base/winkit.h"

int SDKUserPromptC::Ask(HWND hOwner, const char* pszText, const char* pszCaption, UINT uType) {
    return MessageBoxA(hOwner, pszText, pszCaption, uType);
}

// The dialog library is loaded when a file is first asked for: loaded with the module, it would be loaded and
// freed with each load of the module, and one of the libraries it loads keeps a handle on every unload.
bool SDKUserPromptC::ChooseFile(OPENFILENAMEA& dialog) {
    static const auto pfnOpen = [] {
        HMODULE hLibrary = KelProcessLibrary(L"comdlg32.dll");
        return hLibrary ? reinterpret_cast<decltype(&GetOpenFileNameA)>(
                              GetProcAddress(hLibrary, "GetOpenFileNameA"))
                        : nullptr;
    }();
    return pfnOpen && pfnOpen(&dialog) != FALSE;
}

SDKUserPromptC& DefaultUserPrompt() {
    static SDKUserPromptC s_Prompt;
    return s_Prompt;
}
