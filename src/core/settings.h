// The settings file setscan.ini: read from the per-user copy, then the common copy, then the copy in the
// Windows folder; written in the per-user copy only. Usable without a driver object.
#pragma once

#include <cstdint>

inline constexpr const char* KEL_SETTINGS_FILE = "setscan.ini";
inline constexpr const char* KEL_SETTINGS_FOLDER = "ZENT Drivers";
inline constexpr const char* KEL_SECTION_SCANNER = "Scanner";

const char* GetUserSettingsPath();
const char* GetCommonSettingsPath();
int SettingsGetInt(const char* pszSection, const char* pszKey, int iDefault);
int SettingsGetString(const char* pszSection, const char* pszKey, const char* pszDefault, char* pszBuffer,
                      int cchBuffer);
int SettingsGetSection(const char* pszSection, char* pszBuffer, int cchBuffer);
// Throws -4501 for a text that would carry a line break into the file.
void SettingsWriteString(const char* pszSection, const char* pszKey, const char* pszText);
// Writes the module's file name without folder and extension; -4433 when it cannot be obtained.
int GetModuleBaseName(char* pszBuffer);
