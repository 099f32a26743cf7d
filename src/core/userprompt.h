// The few questions the driver's own code puts to the user: a message box's answer and an open-file
// dialog's result. The driver holds one; tests hand it a scripted one.
#pragma once

#include <windows.h>

// The open-file dialog's record; its header is left out here because it renames ReplaceText.
struct tagOFNA;

class SDKUserPromptC {
public:
    virtual ~SDKUserPromptC() = default;
    // MessageBoxA's answer (IDYES, IDOK, ...).
    virtual int Ask(HWND hOwner, const char* pszText, const char* pszCaption, UINT uType);
    // GetOpenFileNameA: true with the chosen file in the dialog's buffer, false when the user cancelled.
    virtual bool ChooseFile(tagOFNA& dialog);
};

// The prompt that shows the real dialogs.
SDKUserPromptC& DefaultUserPrompt();
