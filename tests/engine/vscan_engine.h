// Test access to the virtual scanner, found the way the driver finds the engine: through its registry value.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "engine/ccapext.h"

namespace enginetest {

// The engine library and its test exports.
class VirtualScanner {
public:
    // An early return leaves the function pointers null, so a missing registry key, value or
    // library shows as Loaded() being false.
    VirtualScanner() {
        wchar_t szFolder[MAX_PATH + 1] = {};
        // One character is held back from the size, so a stored string that fills the buffer or
        // lacks a terminator still ends in the zero set by the initialiser.
        DWORD cb = sizeof szFolder - sizeof(wchar_t);
        HKEY hKey = nullptr;
        // KEY_WOW64_64KEY picks the 64-bit registry view, so a 32-bit test build reads the same
        // key.
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, CCAP_REGISTRY_KEY, 0, KEY_READ | KEY_WOW64_64KEY, &hKey) !=
            ERROR_SUCCESS)
            return;
        const LSTATUS status = RegQueryValueExW(hKey, CCAP_REGISTRY_VALUE, nullptr, nullptr,
                                                reinterpret_cast<BYTE*>(szFolder), &cb);
        RegCloseKey(hKey);
        if (status != ERROR_SUCCESS) return;
        m_hModule = LoadLibraryW((std::wstring(szFolder) + L"\\" CCAP_LIBRARY_SUBPATH).c_str());
        if (!m_hModule) return;
        m_pCreate = reinterpret_cast<CreateExternalControllerFn>(GetProcAddress(m_hModule, CCAP_ENTRY_POINT));
        m_pConfigure = reinterpret_cast<ConfigureFn>(GetProcAddress(m_hModule, "VScanConfigure"));
        m_pJournal = reinterpret_cast<JournalFn>(GetProcAddress(m_hModule, "VScanJournal"));
        m_pLive = reinterpret_cast<LiveFn>(GetProcAddress(m_hModule, "VScanLiveObjects"));
    }
    VirtualScanner(const VirtualScanner&) = delete;
    VirtualScanner& operator=(const VirtualScanner&) = delete;
    ~VirtualScanner() {
        // This must run before FreeLibrary, because m_pConfigure points into the library.
        if (m_pConfigure) m_pConfigure(nullptr);
        if (m_hModule) FreeLibrary(m_hModule);
    }

    // The other methods call their pointers unchecked, so this must be true before they are used.
    bool Loaded() const { return m_pCreate && m_pConfigure && m_pJournal && m_pLive; }
    std::int32_t Create(ccap::Controller** pp) { return m_pCreate(pp); }
    // Also empties the journal.
    std::int32_t Configure(const std::string& scenario) { return m_pConfigure(scenario.c_str()); }
    // Asks for the length with a null buffer, then fetches the text. The extra character leaves
    // room for a terminator, which the final resize cuts off.
    std::string Journal() {
        const std::int32_t n = m_pJournal(nullptr, 0);
        std::string text(static_cast<std::size_t>(n) + 1, '\0');
        m_pJournal(text.data(), n + 1);
        text.resize(static_cast<std::size_t>(n));
        return text;
    }
    // Splits at newlines without keeping them: "a\nb\n" gives "a" and "b", with no empty line at
    // the end. When the last line has no newline, end is npos and substr clamps the huge count to
    // the text's end.
    std::vector<std::string> JournalLines() {
        std::vector<std::string> lines;
        std::string text = Journal();
        for (std::size_t start = 0; start < text.size();) {
            const std::size_t end = text.find('\n', start);
            lines.push_back(text.substr(start, end - start));
            start = end == std::string::npos ? text.size() : end + 1;
        }
        return lines;
    }
    int LiveObjects() { return m_pLive(); }

private:
    using ConfigureFn = std::int32_t(__stdcall*)(const char*);
    using JournalFn = std::int32_t(__stdcall*)(char*, std::int32_t);
    using LiveFn = std::int32_t(__stdcall*)();
    HMODULE m_hModule = nullptr;
    CreateExternalControllerFn m_pCreate = nullptr;
    ConfigureFn m_pConfigure = nullptr;
    JournalFn m_pJournal = nullptr;
    LiveFn m_pLive = nullptr;
};

// A delegate that records what the engine reports and can cancel from inside slot 4 as the adapter does.
class RecordingDelegate : public ccap::ISDIScannerDriverExtDelegate {
public:
    // Not owned. While it is null, OnErrorAsk records the error without cancelling.
    ccap::Controller* pController = nullptr;
    // The counters and codes are atomic because the engine reports on its own thread while the
    // test reads them on another.
    std::atomic<std::int32_t> lLastError{0};
    std::atomic<int> iCancelled{0};
    std::atomic<int> iErrors{0};
    std::atomic<DWORD> dwThread{0};

    void Destroy() override {}
    void Unused1() override {}
    bool Unused2() override { return true; }
    void OnError(std::int32_t lCode) override {
        dwThread = GetCurrentThreadId();
        ++iErrors;
        lLastError = lCode;
    }
    void OnErrorAsk(std::int32_t lCode, std::int32_t lFlag) override {
        dwThread = GetCurrentThreadId();
        // The cancel is issued from inside the callback, before the error is recorded, so the
        // controller has to accept Cancel while it is still waiting for its delegate to return.
        if (lFlag == 0 && pController) pController->Cancel();
        ++iErrors;
        lLastError = lCode;
    }
    void Unused5() override {}
    void Unused6() override {}
    void OnScanCancelled() override { ++iCancelled; }
    bool Unused8() override { return false; }
    void Unused9() override {}
    void OnEngineEvent(std::int32_t) override {}
};

} // namespace enginetest
