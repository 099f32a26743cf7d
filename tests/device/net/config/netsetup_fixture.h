// The sharing computer's files as a test sees them: the network setup folder and the elevation program's
// record, emptied before a test and after it.
#pragma once

#include <windows.h>

#include <shlobj.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "device/net/config/netconfig.h"

namespace netsetuptest {

inline std::string SetupFolder() {
    char sz[MAX_PATH] = "";
    SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, sz);
    return std::string(sz) + "\\ZENT Drivers\\Network Setup";
}

inline std::string KelworkFolder() {
    char sz[MAX_PATH] = "";
    GetWindowsDirectoryA(sz, MAX_PATH);
    return std::string(sz) + "\\kelwork";
}

inline std::string ElevationLog() { return KelworkFolder() + "\\kelelev.log"; }
inline std::string ElevationIni() { return KelworkFolder() + "\\kelelev.ini"; }

inline std::vector<std::string> ElevationLines() {
    std::vector<std::string> lines;
    std::ifstream in(ElevationLog());
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// The elevation program's exit code for one share name.
inline void ElevationFails(const char* pszShare, int code = 1) {
    WritePrivateProfileStringA("Exit", pszShare, std::to_string(code).c_str(), ElevationIni().c_str());
}

inline std::string Profile(const std::string& file, const char* pszSection, const char* pszKey) {
    char sz[1024];
    GetPrivateProfileStringA(pszSection, pszKey, "<absent>", sz, sizeof sz, file.c_str());
    return sz;
}

inline void Clean() {
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, nullptr); // drop cached profiles
    std::error_code ignored;
    std::filesystem::remove_all(SetupFolder(), ignored);
    DeleteFileA(ElevationLog().c_str());
    DeleteFileA(ElevationIni().c_str());
}

struct CleanSetup {
    CleanSetup() { Clean(); }
    ~CleanSetup() { Clean(); }
};

} // namespace netsetuptest
