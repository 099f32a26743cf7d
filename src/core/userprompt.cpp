#include "core/userprompt.h"

#include <commdlg.h>

int SDKUserPromptC::Ask(HWND hOwner, const char* pszText, const char* pszCaption, UINT uType) {
    return MessageBoxA(hOwner, pszText, pszCaption, uType);
}

bool SDKUserPromptC::ChooseFile(OPENFILENAMEA& dialog) { return GetOpenFileNameA(&dialog) != FALSE; }

SDKUserPromptC& DefaultUserPrompt() {
    static SDKUserPromptC s_Prompt;
    return s_Prompt;
}
