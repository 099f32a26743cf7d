// Stand-in for the localisation library: no translation tables, English everywhere.
#include <windows.h>

#include <cstring>

#include "common/journal.h"

namespace {
constexpr const char* kLibrary = "yrloc";
CRITICAL_SECTION g_Lock;
int g_iContextUsers = 0;
char g_szContext[MAX_PATH];
} // namespace

extern "C" {

int __stdcall YrlocOpenTable(const char* pszTable) {
    std::int32_t r = 0;
    journal::FailureFor(kLibrary, 1, &r);
    journal::Write(kLibrary, "ordinal", 1, r, "\"%s\"", journal::Text(pszTable));
    return r;
}

// Selecting a context takes a counted reference; null releases one.
int __stdcall YrlocSetContext(const char* pszContext) {
    std::int32_t r = 0;
    if (!journal::FailureFor(kLibrary, 2, &r)) {
        EnterCriticalSection(&g_Lock);
        if (pszContext) {
            ++g_iContextUsers;
            lstrcpynA(g_szContext, pszContext, MAX_PATH);
        } else if (g_iContextUsers > 0 && --g_iContextUsers == 0) {
            g_szContext[0] = '\0';
        }
        LeaveCriticalSection(&g_Lock);
    }
    journal::Write(kLibrary, "ordinal", 2, r, "\"%s\"", journal::Text(pszContext));
    return r;
}

// 0: no translation, the caller keeps its English text.
int __stdcall YrlocTranslate(const char* pszEnglish, char* pszBuffer, int cchBuffer) {
    std::int32_t r = 0;
    journal::FailureFor(kLibrary, 3, &r);
    journal::Write(kLibrary, "ordinal", 3, r, "\"%s\", %p, %d", journal::Text(pszEnglish),
                   static_cast<void*>(pszBuffer), cchBuffer);
    return r;
}

int __stdcall YrlocTranslateDialog(HWND hDlg) {
    std::int32_t r = 0;
    journal::FailureFor(kLibrary, 4, &r);
    journal::Write(kLibrary, "ordinal", 4, r, "%p", static_cast<void*>(hDlg));
    return r;
}

unsigned __stdcall YrlocGetLanguage() {
    std::int32_t r = 1033;
    journal::FailureFor(kLibrary, 5, &r);
    journal::Write(kLibrary, "ordinal", 5, r, "");
    return static_cast<unsigned>(r);
}

BOOL WINAPI DllMain(HINSTANCE, DWORD dwReason, LPVOID) {
    if (dwReason == DLL_PROCESS_ATTACH) InitializeCriticalSection(&g_Lock);
    if (dwReason == DLL_PROCESS_DETACH) DeleteCriticalSection(&g_Lock);
    return TRUE;
}
}
