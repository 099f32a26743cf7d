// A ZENT host of our own: loads a driver module, hands it a host record whose entry is the host's own
// callback, sends messages and decodes the answers.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "api/kelapi.h"

namespace zent {

// One call that reached the host's callback.
struct ChainCall {
    KelWord hHandle;
    std::uint32_t dwMessage;
    KelWord lParam1;
    KelWord lParam2;
};

// Sees each call that reaches the host's callback while it lasts: addresses in it are valid only then.
class CallObserver {
public:
    virtual void OnCall(const ChainCall& call) = 0;

protected:
    ~CallObserver() = default;
};

class Host {
public:
    Host();
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Loads <folder>\<module> (default hnzxxx.kln); false with LastError() set when it fails.
    bool Load(const std::wstring& folder, const std::wstring& module = L"hnzxxx.kln");
    void Unload();
    bool IsLoaded() const { return m_hModule != nullptr; }
    const std::string& LastError() const { return m_lastError; }
    HMODULE Module() const { return m_hModule; }

    // KEL_DRV_NDRIVER (or the given message value) with the host's record; the handle is kept.
    KelResult CreateDriver(std::uint32_t dwMessage = KEL_DRV_NDRIVER);
    // The entry that the record of the next creation carries (null: the module's KelMain, as a host
    // that reaches the driver through it); the driver starts its own levels through it.
    void SetRecordEntry(KelEntryProc pfnEntry) { m_pfnRecordEntry = pfnEntry; }
    // KEL_DRV_EDRIVER; the handle is forgotten.
    KelResult DestroyDriver();
    KelResult Send(std::uint32_t dwMessage, KelWord lParam1 = 0, KelWord lParam2 = 0);
    KelResult SendWithHandle(KelWord hHandle, std::uint32_t dwMessage, KelWord lParam1 = 0,
                             KelWord lParam2 = 0);
    // KEL_DRV_SETNEXT with a chain record that reaches this host's callback.
    KelResult ChainToHost();

    KelWord Handle() const { return m_hDriver; }
    HandleBlock* Block() const { return reinterpret_cast<HandleBlock*>(m_hDriver); }
    DriverChainEntry& HostRecord() { return m_hostRecord; }
    const DriverChainEntry& ChainRecord() const { return m_chainRecord; }

    // The callback answers a code (message & 0xFFF as the chain passes it) with this value; 0 otherwise.
    void SetAnswer(std::uint32_t wCode, KelResult answer) { m_answers[wCode] = answer; }
    void ClearAnswers() { m_answers.clear(); }
    const std::vector<ChainCall>& Calls() const { return m_calls; }
    void ClearCalls() { m_calls.clear(); }
    // One observer at a time; null removes it.
    void SetObserver(CallObserver* pObserver) { m_pObserver = pObserver; }

    // True while one of the dialog messages (288-297) is in progress.
    bool InDialog() const { return m_iDialogDepth > 0; }

    static KelResult KEL_CALLBACK Callback(KelWord hHandle, std::uint32_t dwMessage, KelWord lParam1,
                                           KelWord lParam2);

private:
    KelResult OnCallback(KelWord hHandle, std::uint32_t dwMessage, KelWord lParam1, KelWord lParam2);

    HMODULE m_hModule = nullptr;
    KelEntryProc m_pfnKelMain = nullptr;
    KelWord m_hDriver = 0;
    DriverChainEntry m_hostRecord{};
    DriverChainEntry m_chainRecord{};
    std::map<std::uint32_t, KelResult> m_answers;
    std::vector<ChainCall> m_calls;
    CallObserver* m_pObserver = nullptr;
    std::string m_lastError;
    int m_iDialogDepth = 0;
    // True while a settings request is with the driver: the driver's own pass-down of it is a notice.
    bool m_bServing = false;
    KelEntryProc m_pfnRecordEntry = nullptr;
};

// "SUCCESS", a count, or the error number with the error id of a packed result word, in plain words.
std::string DescribeResult(KelResult result);
// The message name of a code, e.g. "KEL_DRV_NDRIVER (1296)".
std::string DescribeMessage(std::uint32_t dwMessage);

} // namespace zent
