// Stand-in for the localisation library: no translation tables, English everywhere.
#include <windows.h>

#include <cstring>

namespace {
CRITICAL_SECTION g_Lock;
int g_iContextUsers = 0;
char g_szContext[MAX_PATH];
} // namespace

extern "C" {

int __stdcall YrlocOpenTable(const char*) {
    return 0;
}

// Selecting a context takes a counted reference; null releases one.
int __stdcall YrlocSetContext(const char* pszContext) {
    EnterCriticalSection(&g_Lock);
    if (pszContext) {
        ++g_iContextUsers;
        lstrcpynA(g_szContext, pszContext, MAX_PATH);
    } else if (g_iContextUsers > 0 && --g_iContextUsers == 0) {
        g_szContext[0] = '\0';
    }
    LeaveCriticalSection(&g_Lock);
    return 0;
}

// 0: no translation, the caller keeps its English text.
int __stdcall YrlocTranslate(const char*, char*, int) {
    return 0;
}

int __stdcall YrlocTranslateDialog(HWND) {
    return 0;
}

unsigned __stdcall YrlocGetLanguage() {
    return 1033;
}

BOOL WINAPI DllMain(HINSTANCE, DWORD dwReason, LPVOID) {
    if (dwReason == DLL_PROCESS_ATTACH) InitializeCriticalSection(&g_Lock);
    if (dwReason == DLL_PROCESS_DETACH) DeleteCriticalSection(&g_Lock);
    return TRUE;
}
}
