// The settings file copies as the module finds them, for tests that write them. A guard puts a copy back
// as it was (or removes it) when the test ends.
#pragma once

#include <windows.h>

#include <shlobj.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace settingsfiles {

inline std::wstring FolderOf(int iCsidl) {
    wchar_t szPath[MAX_PATH] = L"";
    SHGetFolderPathW(nullptr, iCsidl, nullptr, SHGFP_TYPE_CURRENT, szPath);
    return szPath;
}

inline std::wstring UserCopy() {
    return FolderOf(CSIDL_APPDATA) + L"\\ZENT Drivers\\setscan.ini";
}
inline std::wstring CommonCopy() {
    return FolderOf(CSIDL_COMMON_APPDATA) + L"\\ZENT Drivers\\setscan.ini";
}
inline std::wstring PlainCopy() {
    return FolderOf(CSIDL_WINDOWS) + L"\\setscan.ini";
}

inline std::optional<std::string> ReadFile(const std::wstring& path) {
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class FileGuard {
public:
    explicit FileGuard(std::wstring path) : m_path(std::move(path)), m_saved(ReadFile(m_path)) {
        CreateDirectoryW(m_path.substr(0, m_path.find_last_of(L'\\')).c_str(), nullptr);
        DeleteFileW(m_path.c_str());
    }
    ~FileGuard() {
        WritePrivateProfileStringW(nullptr, nullptr, nullptr, m_path.c_str()); // drop the profile cache
        DeleteFileW(m_path.c_str());
        if (m_saved) std::ofstream(std::filesystem::path(m_path), std::ios::binary) << *m_saved;
    }
    FileGuard(const FileGuard&) = delete;
    FileGuard& operator=(const FileGuard&) = delete;

    const std::wstring& Path() const { return m_path; }
    void Write(const wchar_t* section, const wchar_t* key, const wchar_t* value) const {
        WritePrivateProfileStringW(section, key, value, m_path.c_str());
    }

private:
    std::wstring m_path;
    std::optional<std::string> m_saved;
};

// All three copies, emptied for the test and restored after it.
struct AllCopies {
    FileGuard user{UserCopy()};
    FileGuard common{CommonCopy()};
    FileGuard plain{PlainCopy()};
};

} // namespace settingsfiles
