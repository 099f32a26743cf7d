// A library that leaves a mark beside itself when it is loaded (its file name plus ".loaded"), so that a
// test can tell whether a copy put somewhere under another name was picked up.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID) {
    if (dwReason != DLL_PROCESS_ATTACH) return TRUE;
    wchar_t szPath[MAX_PATH + 8];
    const DWORD n = GetModuleFileNameW(hInstance, szPath, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return TRUE;
    lstrcpyW(szPath + n, L".loaded");
    HANDLE h = CreateFileW(szPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return TRUE;
}
