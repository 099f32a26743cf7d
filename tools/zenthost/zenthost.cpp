#include "zenthost.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "api/msgnames.h"
#include "base/winkit.h"
#include "words.h"

namespace zent {

namespace {
// The callback receives either a host's own address (its chain record) or a driver's handle block (the
// driver's own chain record, which carries the host's entry); both lead back to the host.
std::mutex g_registryLock;
std::map<KelWord, Host*> g_registry;

void Register(KelWord key, Host* pHost) {
    std::lock_guard<std::mutex> guard(g_registryLock);
    g_registry[key] = pHost;
}
void Unregister(KelWord key) {
    std::lock_guard<std::mutex> guard(g_registryLock);
    g_registry.erase(key);
}
Host* Lookup(KelWord key) {
    std::lock_guard<std::mutex> guard(g_registryLock);
    auto it = g_registry.find(key);
    return it == g_registry.end() ? nullptr : it->second;
}

} // namespace

Host::Host() {
    m_hostRecord.pfnEntry = &Host::Callback;
    m_hostRecord.hHandle = reinterpret_cast<KelWord>(this);
    m_chainRecord = m_hostRecord;
    Register(reinterpret_cast<KelWord>(this), this);
}

Host::~Host() {
    if (m_hDriver) DestroyDriver();
    Unload();
    Unregister(reinterpret_cast<KelWord>(this));
}

bool Host::Load(const std::wstring& folder, const std::wstring& module) {
    Unload();
    std::wstring path = folder;
    if (!path.empty() && path.back() != L'\\' && path.back() != L'/') path += L'\\';
    path += module;
    m_hModule = LoadLibraryW(path.c_str());
    if (!m_hModule) {
        m_lastError = "cannot load " + Utf8(path) + ": " + SystemText(HRESULT_FROM_WIN32(GetLastError()));
        return false;
    }
    m_pfnKelMain = reinterpret_cast<KelEntryProc>(GetProcAddress(m_hModule, "KelMain"));
    if (!m_pfnKelMain) {
        m_lastError = "no KelMain export in " + Utf8(path);
        Unload();
        return false;
    }
    return true;
}

void Host::Unload() {
    if (m_hModule) FreeLibrary(m_hModule);
    m_hModule = nullptr;
    m_pfnKelMain = nullptr;
}

KelResult Host::CreateDriver(std::uint32_t dwMessage) {
    // The record through which the host reaches the driver: its entry, and the handle the driver writes
    // back. The driver calls that entry to start its own stack, page and zone levels.
    m_hostRecord.pfnEntry = m_pfnRecordEntry ? m_pfnRecordEntry : m_pfnKelMain;
    m_hostRecord.hHandle = 0;
    const KelResult result = SendWithHandle(0, dwMessage, 0, reinterpret_cast<KelWord>(&m_hostRecord));
    if (result >= 0 && m_hostRecord.hHandle != 0) {
        m_hDriver = m_hostRecord.hHandle;
        Register(m_hDriver, this);
    }
    return result;
}

KelResult Host::DestroyDriver() {
    const KelResult result = SendWithHandle(m_hDriver, KEL_DRV_EDRIVER);
    if (m_hDriver) Unregister(m_hDriver);
    m_hDriver = 0;
    return result;
}

KelResult Host::Send(std::uint32_t dwMessage, KelWord lParam1, KelWord lParam2) {
    return SendWithHandle(m_hDriver, dwMessage, lParam1, lParam2);
}

namespace {

// The host's dialog messages, during which it serves the driver's settings requests as an application does.
bool IsDialogMessage(std::uint32_t wCode) { return wCode >= KEL_DRV_SET_DIALOG && wCode <= KEL_DRV_WIA_DIALOG; }

// What a driver asks of its host while its dialog runs: settings and the paint callback, answered by the
// driver itself.
bool IsHostServed(std::uint32_t wCode) {
    return wCode == KEL_TAG_SET_LONG || wCode == KEL_TAG_SET_RATIONAL || wCode == KEL_CHOICE_GET_LONG ||
           wCode == KEL_CHOICE_GET_RATIONAL || wCode == KEL_DRV_SET_PAINT_CALLBACK;
}

} // namespace

KelResult Host::SendWithHandle(KelWord hHandle, std::uint32_t dwMessage, KelWord lParam1, KelWord lParam2) {
    if (!m_pfnKelMain) return KEL_ERR_BADPARAM;
    const bool bDialog = IsDialogMessage(dwMessage & KEL_MESSAGE_CODE_MASK);
    if (bDialog) ++m_iDialogDepth;
    const KelResult r = m_pfnKelMain(hHandle, dwMessage, lParam1, lParam2);
    if (bDialog) --m_iDialogDepth;
    return r;
}

KelResult Host::ChainToHost() {
    m_chainRecord.pfnEntry = &Host::Callback;
    m_chainRecord.hHandle = reinterpret_cast<KelWord>(this);
    return Send(KEL_DRV_SETNEXT, reinterpret_cast<KelWord>(&m_chainRecord), 0);
}

KelResult KEL_CALLBACK Host::Callback(KelWord hHandle, std::uint32_t dwMessage, KelWord lParam1,
                                      KelWord lParam2) {
    // The module called this: nothing the host throws may go back into it.
    return KelBarrier("zenthost chain callback", [&] {
        Host* pHost = Lookup(hHandle);
        return pHost ? pHost->OnCallback(hHandle, dwMessage, lParam1, lParam2) : 0;
    });
}

KelResult Host::OnCallback(KelWord hHandle, std::uint32_t dwMessage, KelWord lParam1, KelWord lParam2) {
    m_calls.push_back({hHandle, dwMessage, lParam1, lParam2});
    if (m_pObserver) m_pObserver->OnCall(m_calls.back());
    if (m_iDialogDepth > 0 && !m_bServing && IsHostServed(dwMessage & KEL_MESSAGE_CODE_MASK) && m_hDriver) {
        m_bServing = true;
        const KelResult r = m_pfnKelMain(m_hDriver, dwMessage, lParam1, lParam2);
        m_bServing = false;
        return r;
    }
    auto it = m_answers.find(dwMessage & KEL_MESSAGE_CODE_MASK);
    return it == m_answers.end() ? 0 : it->second;
}

std::string DescribeResult(KelResult result) {
    if (result == 0) return "SUCCESS";
    if (result > 0) return std::to_string(result);
    char szText[96];
    if (KelIsPlainCode(result))
        std::snprintf(szText, sizeof szText, "error %d", KelErrorNumber(result));
    else
        std::snprintf(szText, sizeof szText, "error %d (error id %u)", KelErrorNumber(result),
                      static_cast<unsigned>(KelErrorIdOf(result)));
    return szText;
}

std::string DescribeMessage(std::uint32_t dwMessage) {
    const std::uint32_t wCode = dwMessage & KEL_MESSAGE_CODE_MASK;
    return std::string(GetMessageName(wCode)) + " (" + std::to_string(wCode) + ")";
}


} // namespace zent
