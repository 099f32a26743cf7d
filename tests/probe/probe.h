// Puts loadprobe.dll under a library's name into a fresh folder and tells whether that copy was loaded.
#pragma once

#include <windows.h>
#include <psapi.h>

#include <cwctype>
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

inline bool EndsWithNoCase(const std::wstring& text, const std::wstring& tail) {
    if (tail.size() > text.size()) return false;
    for (std::size_t i = 0; i < tail.size(); ++i)
        if (std::towlower(text[text.size() - tail.size() + i]) != std::towlower(tail[i])) return false;
    return true;
}

// True when a view of the file is mapped into this process. A library loaded as a data file runs none of
// its code, so the probe's own mark cannot show it.
inline bool IsMapped(const std::wstring& path) {
    // The mapped name starts with a device prefix instead of the drive.
    const std::wstring tail = path.substr(path.find(L'\\'));
    MEMORY_BASIC_INFORMATION info;
    for (const char* p = nullptr; VirtualQuery(p, &info, sizeof info) == sizeof info;
         p = static_cast<const char*>(info.BaseAddress) + info.RegionSize) {
        if (info.State != MEM_COMMIT || (info.Type != MEM_MAPPED && info.Type != MEM_IMAGE)) continue;
        wchar_t szName[MAX_PATH * 2];
        const DWORD n = K32GetMappedFileNameW(GetCurrentProcess(), info.BaseAddress, szName, MAX_PATH * 2);
        if (n > 0 && EndsWithNoCase(std::wstring(szName, n), tail)) return true;
    }
    return false;
}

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
