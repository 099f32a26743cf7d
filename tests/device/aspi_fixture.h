// The ASPI transport against the wnaspi32.dll stand-in beside the test program.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "device/aspi/sdkscsi.h"
#include "wnaspi32/aspi_control.h"

class AspiStandIn {
public:
    AspiStandIn() {
        wchar_t szPath[MAX_PATH];
        GetModuleFileNameW(nullptr, szPath, MAX_PATH);
        std::wstring path(szPath);
        // Keeps the path up to and including the last backslash, so the library is loaded by full
        // path from beside the program and not searched for.
        path.resize(path.find_last_of(L'\\') + 1);
        m_hModule = LoadLibraryW((path + L"wnaspi32.dll").c_str());
        // The pointers stay null then, and so does the answer of Ready. Check Ready before the
        // calls below, which use the pointers unchecked.
        if (!m_hModule) return;
        m_pfnConfigure = reinterpret_cast<PfnAspiConfigure>(GetProcAddress(m_hModule, "AspiConfigure"));
        m_pfnRequests = reinterpret_cast<PfnAspiRequests>(GetProcAddress(m_hModule, "AspiRequests"));
        m_pfnComplete =
            reinterpret_cast<PfnAspiCompletePending>(GetProcAddress(m_hModule, "AspiCompletePending"));
        m_pfnSent = reinterpret_cast<PfnAspiSentData>(GetProcAddress(m_hModule, "AspiSentData"));
    }
    ~AspiStandIn() {
        if (m_hModule) FreeLibrary(m_hModule);
    }
    AspiStandIn(const AspiStandIn&) = delete;
    AspiStandIn& operator=(const AspiStandIn&) = delete;

    // False when Wine's own layer was loaded in place of the stand-in (no DLL override in the prefix).
    bool Ready() const { return m_pfnConfigure && m_pfnRequests && m_pfnComplete && m_pfnSent; }
    // A failed ASSERT leaves only this function; the calling test goes on.
    void Configure(const std::string& text) const { ASSERT_EQ(m_pfnConfigure(text.c_str()), 0) << text; }
    void UseScenarioFile() const { m_pfnConfigure(nullptr); }
    std::vector<AspiRequest> Requests() const {
        // The first call asks only for the number of requests, the second fills the vector.
        std::vector<AspiRequest> requests(static_cast<std::size_t>(m_pfnRequests(nullptr, 0)));
        m_pfnRequests(requests.data(), static_cast<int>(requests.size()));
        return requests;
    }
    int CompletePending() const { return m_pfnComplete(); }
    std::vector<std::uint8_t> Sent(int a, int t, int l) const {
        // Up to 64 KB are fetched; a negative answer becomes an empty vector.
        std::vector<std::uint8_t> bytes(65536);
        const int n = m_pfnSent(a, t, l, bytes.data(), static_cast<int>(bytes.size()));
        bytes.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
        return bytes;
    }

private:
    HMODULE m_hModule = nullptr;
    PfnAspiConfigure m_pfnConfigure = nullptr;
    PfnAspiRequests m_pfnRequests = nullptr;
    PfnAspiCompletePending m_pfnComplete = nullptr;
    PfnAspiSentData m_pfnSent = nullptr;
};

// The transport with Shift and Ctrl answered by the test.
template <class Base> class KeysAnswered : public Base {
public:
    using Base::Base;
    // Keeps keys really held on the machine from swaying a test.
    bool ShiftAndCtrlHeld() override { return bShiftCtrl; }
    bool bShiftCtrl = false;
};
using TestScsi = KeysAnswered<SDKScsiC>;

// Gives the int thrown, or 0 when nothing was. Exceptions of other types pass through and fail the
// test.
inline int ThrownBy(const std::function<void()>& run) {
    try {
        run();
    } catch (int iCode) {
        return iCode;
    }
    return 0;
}

// Finds the hang prompt of this process and presses one of its buttons; false when none came in time.
inline bool AnswerHungPrompt(int iButton, DWORD dwWaitMs) {
    for (DWORD waited = 0; waited < dwWaitMs; waited += 50) {
        HWND hBox = FindWindowW(L"#32770", L"SCSI Command Hung");
        if (hBox) {
            HWND hButton = GetDlgItem(hBox, iButton);
            if (!hButton) return false;
            SendMessageW(hButton, BM_CLICK, 0, 0);
            // Waits up to 100 x 20 ms = 2 s for the box to go, so that a following call does not
            // find the one just answered.
            for (int i = 0; i < 100 && IsWindow(hBox); ++i)
                Sleep(20);
            return true;
        }
        Sleep(50);
    }
    return false;
}
