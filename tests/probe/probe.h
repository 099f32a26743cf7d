// Puts loadprobe.dll under a library's name into a fresh folder and tells whether that copy was loaded.
#pragma once

#include <windows.h>

#include <string>

namespace probe {

inline std::wstring ExeFolder() {
    wchar_t szPath[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, szPath, MAX_PATH);
    std::wstring path(szPath, n);
    return path.substr(0, path.find_last_of(L"\\/"));
}

class ProbeFolder {
public:
    // A folder under the temp folder holding the probe as pszName.
    ProbeFolder(const wchar_t* pszFolder, const wchar_t* pszName) {
        wchar_t szTemp[MAX_PATH];
        GetTempPathW(MAX_PATH, szTemp);
        m_Folder = std::wstring(szTemp) + pszFolder;
        CreateDirectoryW(m_Folder.c_str(), nullptr);
        m_Path = m_Folder + L"\\" + pszName;
        DeleteFileW((m_Path + L".loaded").c_str());
        m_bReady = CopyFileW((ExeFolder() + L"\\loadprobe.dll").c_str(), m_Path.c_str(), FALSE) != 0;
    }
    ~ProbeFolder() {
        DeleteFileW((m_Path + L".loaded").c_str());
        DeleteFileW(m_Path.c_str());
        RemoveDirectoryW(m_Folder.c_str());
    }
    bool Ready() const { return m_bReady; }
    bool WasLoaded() const { return GetFileAttributesW((m_Path + L".loaded").c_str()) != INVALID_FILE_ATTRIBUTES; }
    const std::wstring& Folder() const { return m_Folder; }
    const std::wstring& Path() const { return m_Path; }

private:
    std::wstring m_Folder, m_Path;
    bool m_bReady = false;
};

// Makes a folder the current one for a scope.
class CurrentFolder {
public:
    explicit CurrentFolder(const std::wstring& folder) {
        GetCurrentDirectoryW(MAX_PATH, m_szOld);
        SetCurrentDirectoryW(folder.c_str());
    }
    ~CurrentFolder() { SetCurrentDirectoryW(m_szOld); }

private:
    wchar_t m_szOld[MAX_PATH] = {};
};

} // namespace probe
