// Stand-in for the localisation library: English everywhere, unless KEL_LOC_TABLE names a table of
// "English<TAB>translation" lines; then the texts of the table are translated, the others stay English.
#include <windows.h>

#include <cstring>
#include <map>
#include <string>

#include "common/journal.h"

namespace {
constexpr const char* kLibrary = "yrloc";
CRITICAL_SECTION g_Lock;
int g_iContextUsers = 0;
char g_szContext[MAX_PATH];

// The table as of the last switch change; read again when the file's name changed.
std::wstring g_TableName;
std::map<std::string, std::string> g_Table;

void ReadTable(const wchar_t* pszFile) {
    g_Table.clear();
    HANDLE h = CreateFileW(pszFile, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    std::string text;
    char buffer[4096];
    DWORD cb = 0;
    while (ReadFile(h, buffer, sizeof buffer, &cb, nullptr) && cb > 0)
        text.append(buffer, cb);
    CloseHandle(h);
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (const std::size_t tab = line.find('\t'); tab != std::string::npos)
            g_Table[line.substr(0, tab)] = line.substr(tab + 1);
        at = end + 1;
    }
}

// The translation of a text; false when the table has none.
bool Lookup(const char* pszEnglish, std::string& out) {
    if (!pszEnglish) return false;
    wchar_t szName[MAX_PATH] = L"";
    const DWORD n = GetEnvironmentVariableW(L"KEL_LOC_TABLE", szName, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return false;
    EnterCriticalSection(&g_Lock);
    if (g_TableName != szName) {
        g_TableName = szName;
        ReadTable(szName);
    }
    const auto it = g_Table.find(pszEnglish);
    const bool bFound = it != g_Table.end();
    if (bFound) out = it->second;
    LeaveCriticalSection(&g_Lock);
    return bFound;
}

void TranslateWindowText(HWND hWnd) {
    char szText[1024] = "";
    GetWindowTextA(hWnd, szText, sizeof szText);
    std::string translated;
    if (szText[0] && Lookup(szText, translated)) SetWindowTextA(hWnd, translated.c_str());
}

BOOL CALLBACK TranslateChild(HWND hWnd, LPARAM) {
    TranslateWindowText(hWnd);
    return TRUE;
}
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

// 0: no translation, the caller keeps its English text; 1: the translation is in the buffer.
int __stdcall YrlocTranslate(const char* pszEnglish, char* pszBuffer, int cchBuffer) {
    std::int32_t r = 0;
    if (!journal::FailureFor(kLibrary, 3, &r)) {
        std::string translated;
        if (pszBuffer && cchBuffer > 0 && Lookup(pszEnglish, translated)) {
            lstrcpynA(pszBuffer, translated.c_str(), cchBuffer);
            r = 1;
        }
    }
    journal::Write(kLibrary, "ordinal", 3, r, "\"%s\", %p, %d", journal::Text(pszEnglish),
                   static_cast<void*>(pszBuffer), cchBuffer);
    return r;
}

// The dialog's caption and the texts of all its controls, in place.
int __stdcall YrlocTranslateDialog(HWND hDlg) {
    std::int32_t r = 0;
    if (!journal::FailureFor(kLibrary, 4, &r) && hDlg) {
        TranslateWindowText(hDlg);
        EnumChildWindows(hDlg, TranslateChild, 0);
    }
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
