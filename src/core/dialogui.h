// What the driver asks of its dialogs. The user interface implements it; the model makes that object and
// hands it to the driver, which without one answers the dialog messages -4501.
#pragma once

#include <windows.h>

#include <cstdint>

#include "api/kelapi.h"

class KelDialogUiI {
public:
    // The settings dialogs of the host's messages 291 and 288; the result carries nothing for 291.
    virtual std::int32_t SetMoreDialog(HWND hParent) = 0;
    virtual std::int32_t SetDialog(HWND hParent, std::uint32_t dwFlags) = 0;
    virtual std::int32_t AboutDialog(HWND hParent) = 0;
    virtual std::int32_t AreaDialog(HWND hParent, std::uint32_t dwFlags) = 0;
    // Modeless: 0 at once, the window in the host's record.
    virtual std::int32_t ExtendedDialog(HWND hParent, KelDialogInfo* pInfo) = 0;
    virtual std::int32_t WiaDialog(HWND hParent, KelDialogInfo* pInfo) = 0;
    // A template of the module run modally with the dialog protocol: 0 after OK.
    virtual std::int32_t RunDialog(HWND hParent, const char* pszName, std::uint32_t dwFlags) = 0;
    // Every control of the driver re-reads its setting; 1 after changes of many settings.
    virtual void RefreshControls(int iForce) = 0;
    // The driver ends: a modeless dialog still open closes, keeping its values.
    virtual void DriverEnding() = 0;

protected:
    ~KelDialogUiI() = default;
};
