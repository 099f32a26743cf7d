// The driver's context help: finds the help file when the driver is created and started, answers F1 and
// the right mouse button in driver dialogs with the topic of the control under the request, and starts the
// help viewer.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/winkit.h"

class KelDialogHostI;

// Help flags.
enum KelHelpFlag : std::uint32_t {
    KEL_HELP_ON = 0x1,       // as the driver's capability gives it: help may be shown
    KEL_HELP_HTML = 0x20,    // the help file is an HTML help file: one topic per dialog or page
    KEL_HELP_NOT_HTML = 0x40 // any other help file (or none)
};

// Class kinds of the class table.
enum KelHelpClassKind : std::uint8_t {
    KEL_HELP_CLASS_NONE = 0,  // a control without help of its own
    KEL_HELP_CLASS_OTHER = 1, // not one of the driver's classes
    KEL_HELP_CLASS_BOUND = 2  // a control bound to a setting: its setting gives the help
};

inline constexpr const char* KEL_HELP_DEVMODE_KEY = "SDKHelp.DevMode";
inline constexpr const char* KEL_HELP_PATH_VALUE = "HelpPath";
inline constexpr const char* KEL_HELP_REGISTRY_ROOT = "SOFTWARE\\Kelvane";
inline constexpr const char* KEL_HELP_VIEWER = "\\kelwork\\kelhelp.exe";
inline constexpr const char* KEL_HELP_STORE_PREFIX = "mk:@MSITStore:";
inline constexpr int KEL_HELP_KIND_TAG = 1; // an entry's data is a setting

class SDKHelpC {
public:
    struct Entry {
        std::int32_t lKey = 0; // control id
        void* pData = nullptr; // with kind 1: the setting (SDKTagBaseC)
        std::int32_t lKind = 0;
    };

    // The host gives the dialog-level help of a page; throws -4433 when no class table can be built.
    explicit SDKHelpC(KelDialogHostI* pHost);
    virtual ~SDKHelpC();
    SDKHelpC(const SDKHelpC&) = delete;
    SDKHelpC& operator=(const SDKHelpC&) = delete;

    void AddEntry(std::int32_t lKey, void* pData, std::int32_t lKind);
    const Entry* FindEntry(std::int32_t lKey) const;
    std::uint8_t SetAvailable(std::uint8_t bAvailable);
    bool IsAvailable() const { return m_bAvailable != 0; }
    void SetFlags(std::uint32_t dwFlags) { m_dwFlags = dwFlags; }
    std::uint32_t Flags() const { return m_dwFlags; }
    // Windows before version 6 also shows old help files (WinHelp).
    void SetOldSystem(bool bOld) { m_bOldSystem = bOld; }

    void LocateHelpFile(const char* pszDriverName, const char* pszHelpName);
    // Empty when no file was found.
    const std::string& HelpPath() const { return m_HelpPath; }
    bool IsSimulated() const { return m_bSimulated; }

    void OnHelp(HWND hDlg, UINT uMessage, WPARAM wParam, LPARAM lParam);
    // Starts the viewer with the topic; the viewer program when present, else HTML help.
    std::int32_t ShowHelp(HWND hOwner, const char* pszTopic, UINT uCommand, DWORD_PTR dwData);

    // The kind of a window class; 1 for any name outside the table.
    std::uint8_t ClassKind(const char* pszClass) const;
    int ClassTableSize() const { return static_cast<int>(m_Slots.size()); }

private:
    struct Slot {
        const char* pszName = nullptr;
        std::uint8_t bKind = KEL_HELP_CLASS_OTHER;
    };
    bool BuildClassTable(std::size_t cSlots);
    std::uint8_t WindowKind(HWND hWnd) const;

    KelDialogHostI* m_pHost;
    std::uint8_t m_bAvailable = 0;
    std::uint32_t m_dwFlags = 0;
    std::vector<Slot> m_Slots;
    std::vector<Entry> m_Entries;
    std::string m_HelpPath;
    bool m_bSimulated = false;
    bool m_bOldSystem = false;
    KelModule m_hHtmlHelp;
};

// The class-name hash of the help's class table.
std::uint32_t KelHelpHash(const char* pszName);
