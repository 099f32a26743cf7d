// Where a sheet's windows lie, as the sheet and panel tests measure them.
#pragma once

#include <windows.h>

#include <commctrl.h>

namespace uitest {

// The window's rectangle in its parent's client coordinates.
inline RECT RectIn(HWND hWnd, HWND hParent) {
    RECT rc{};
    GetWindowRect(hWnd, &rc);
    MapWindowPoints(nullptr, hParent, reinterpret_cast<POINT*>(&rc), 2);
    return rc;
}

inline HWND TabOf(HWND hFrame) {
    return reinterpret_cast<HWND>(SendMessageA(hFrame, PSM_GETTABCONTROL, 0, 0));
}

} // namespace uitest
