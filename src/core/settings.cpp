// Placeholder until the settings file access lands: defaults only, no file.
#include "core/settings.h"

#include <windows.h>

#include <cstring>

#include "core/entry.h"
#include "core/kelapi.h"

const char* GetUserSettingsPath() {
    return "";
}
const char* GetCommonSettingsPath() {
    return "";
}
int SettingsGetInt(const char*, const char*, int iDefault) {
    return iDefault;
}

int SettingsGetString(const char*, const char*, const char* pszDefault, char* pszBuffer, int cchBuffer) {
    if (!pszBuffer || cchBuffer <= 0) return 0;
    std::strncpy(pszBuffer, pszDefault ? pszDefault : "", cchBuffer - 1);
    pszBuffer[cchBuffer - 1] = '\0';
    return static_cast<int>(std::strlen(pszBuffer));
}

int SettingsGetSection(const char*, char* pszBuffer, int cchBuffer) {
    if (pszBuffer && cchBuffer >= 2) pszBuffer[0] = pszBuffer[1] = '\0';
    return 0;
}

void SettingsWriteString(const char*, const char*, const char*) {}

int GetModuleBaseName(char* pszBuffer) {
    char szPath[MAX_PATH];
    DWORD n = GetModuleFileNameA(GetKelModuleInstance(), szPath, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return KEL_ERR_SOFTWARE;
    const char* pszName = std::strrchr(szPath, '\\');
    pszName = pszName ? pszName + 1 : szPath;
    std::size_t i = 0;
    for (; pszName[i] && pszName[i] != '.' && i < MAX_PATH - 1; ++i)
        pszBuffer[i] = pszName[i];
    pszBuffer[i] = '\0';
    return 0;
}
