// Connection selection: the model opens, closes and lists its devices as engine connections, remote
// scanners or no scanner at all.
#include <cstring>
#include <mutex>
#include <set>

#include "base/sdkprint.h"
#include "model/sdkspew.h"
#include "engine/corvocmd.h"

namespace {

constexpr const char* kDefaultDeviceName = "CORVO HN-Z700";
constexpr const char* kNoDevice = "None";
constexpr const char* kVirtual = "Virtual";
constexpr const char* kStaticIP = "Static IP";

// The engine is probed once per process, at the first listing before a start; the process keeps what it
// found so that a later driver lists the same connections. Rescan probes again.
struct ProcessProbe {
    std::mutex lock;
    bool bProbed = false;
    std::set<std::string> found;
};
ProcessProbe& ProcessProbeState() {
    static ProcessProbe s_probe;
    return s_probe;
}

bool StartsWithNoCase(const char* pszText, const char* pszPrefix, std::size_t cch) {
    return _strnicmp(pszText, pszPrefix, cch) == 0;
}

} // namespace

std::string sdkspewC::EngineDeviceName() {
    SDKTagBaseC* pScannerID = FindTagById(keltag::ScannerID);
    const char* pszName = pScannerID ? pScannerID->GetAscii() : "";
    return pszName[0] ? pszName : kDefaultDeviceName;
}

std::string sdkspewC::EngineAddress(const std::string& connection) {
    return connection == kStaticIP ? m_NetworkIP.GetAscii() : "";
}

void sdkspewC::SelectConnection(const char* pszName) {
    std::shared_ptr<CKelScannerInterface> pInterface = m_InterfaceManager.Find(pszName ? pszName : "");
    m_pSelectedInterface = pInterface;
    if (!pInterface) {
        LogPrintfDefault("SelectConnection: no connection named \"%s\"\n", pszName ? pszName : "");
        throw KEL_ERR_CONNECTION_FAILED;
    }
    std::int32_t lErr = 0;
    // A connection that cannot be opened is not left selected.
    auto fail = [&](const char* pszStep) {
        LogPrintfDefault("SelectConnection: %s of \"%s\" failed (%ld)\n", pszStep, pszName,
                         static_cast<long>(lErr));
        std::int32_t lCloseErr = 0;
        pInterface->CloseEngine(lCloseErr);
        m_pSelectedInterface.reset();
        throw KEL_ERR_CONNECTION_FAILED;
    };
    if (!pInterface->OpenEngine(lErr)) fail("opening the engine");
    pInterface->SetDeviceAddress(EngineDeviceName(), EngineAddress(pInterface->GetConnectionName()), lErr);
    if (!pInterface->ConnectDevice(lErr)) fail("connecting the device");
}

void sdkspewC::Open(const char* pszName) {
    const char* pszText = pszName ? pszName : "";
    if (lstrcmpiA(pszText, kNoDevice) == 0) {
        SelectConnection(kVirtual);
        SetNoDevice(true);
        return;
    }
    const bool bCitrix = StartsWithNoCase(pszText, NET_CITRIX_DEVICE, NET_CITRIX_PREFIX_LENGTH);
    if (bCitrix || StartsWithNoCase(pszText, NET_DEVICE_PREFIX, NET_DEVICE_PREFIX_LENGTH)) {
        SelectConnection(kVirtual);
        SetNoDevice(false);
        SDKNetworkDevC::Open(pszText);
        if (bCitrix) {
            // The computer that serves the scanner reselects its own connection.
            CorvoGenericCdbC reselect(CORVO_OP_RESELECT);
            ExecuteCorvoCommand(reselect.GetBuffer(), reselect.GetSize(), nullptr, 0, 0);
        }
        return;
    }
    SetNoDevice(false);
    SelectConnection(pszText);
}

void sdkspewC::Close() {
    if (IsNetworkConnected()) {
        // The remote computer's translator closes its engine. Its answer is waited for as long as the
        // Shutdown's, and a remote end that gave none is still shut down and closed.
        CorvoGenericCdbC close(CORVO_OP_CLOSE);
        try {
            NetExecuteCdbWithin(NET_CLOSE_WAIT_SECONDS, close.GetBuffer(), close.GetSize(), nullptr, 0, 0);
        } catch (int iCode) {
            LogPrintfDefault("Close: the remote end did not close its engine (%d)\n", iCode);
        }
        SDKNetworkDevC::Close();
    }
    if (m_pSelectedInterface) {
        std::int32_t lErr = 0;
        m_pSelectedInterface->CloseEngine(lErr);
        m_pSelectedInterface.reset();
    }
}

bool sdkspewC::Match(const char*, const char*, int) { return true; }

std::vector<std::string> sdkspewC::AvailableConnections() {
    ProcessProbe& probe = ProcessProbeState();
    std::lock_guard<std::mutex> guard(probe.lock);
    // A started driver's start found its device: without a kept probe, a host's reading of the list shows
    // what that start found rather than searching every connection again (each search waits on the
    // engine). An operator picking a device is shown every connection. The virtual connection is listed
    // only for a driver that a host started on it, so that the host reads back the device it runs on.
    const bool bStartFound = IsDriverStarted() && m_pSelectedInterface != nullptr && !IsPickingDevice();
    const bool bOnVirtual = bStartFound && !IsNoDevice() && !IsNetworkConnected() &&
                            m_pSelectedInterface->GetConnectionName() == kVirtual;
    if (!probe.bProbed && !bStartFound) {
        m_InterfaceManager.ProbeAll();
        const std::vector<std::string> names = m_InterfaceManager.GetAvailableNames();
        probe.found = std::set<std::string>(names.begin(), names.end());
        probe.bProbed = true;
    }
    std::vector<std::string> available;
    for (const std::string& name : m_InterfaceManager.GetNames()) {
        std::shared_ptr<CKelScannerInterface> pInterface = m_InterfaceManager.Find(name);
        if (!pInterface) continue;
        std::int32_t lErr = 0;
        bool bAvailable = pInterface->IsAvailable(lErr);
        if (!bAvailable && name == kStaticIP) {
            // Its probe asks nothing of the engine; whether it is listed follows the address.
            pInterface->ProbeDevice(lErr);
            bAvailable = pInterface->IsAvailable(lErr);
        } else if (!bAvailable) {
            bAvailable = probe.found.count(name) != 0;
        }
        if (name == kVirtual ? bOnVirtual : bAvailable) available.push_back(name);
    }
    return available;
}

void sdkspewC::IterateBegin() {
    SDKNetworkDevC::IterateBegin();
    m_iListPhase = 0;
    m_iListIndex = 0;
    const std::string deviceName = EngineDeviceName();
    for (const std::string& name : m_InterfaceManager.GetNames()) {
        std::int32_t lErr = 0;
        if (auto pInterface = m_InterfaceManager.Find(name))
            pInterface->SetDeviceAddress(deviceName, EngineAddress(name), lErr);
    }
    m_AvailableNames = AvailableConnections();
}

bool sdkspewC::IterateNext(const char** ppszName, const char** ppszDescription) {
    if (m_iListPhase == 0) {
        if (SDKNetworkDevC::IterateNext(ppszName, ppszDescription)) return !IsNoDevice();
        m_iListPhase = 1;
    }
    if (m_iListPhase != 1 || IsNetworkConnected()) return false;
    if (m_iListIndex >= m_AvailableNames.size()) {
        m_iListPhase = 2;
        return false;
    }
    m_ListName = m_AvailableNames[m_iListIndex++];
    if (ppszName) *ppszName = m_ListName.c_str();
    if (ppszDescription) *ppszDescription = "";
    return true;
}

void sdkspewC::Rescan() {
    {
        ProcessProbe& probe = ProcessProbeState();
        std::lock_guard<std::mutex> guard(probe.lock);
        m_InterfaceManager.ProbeAll();
        const std::vector<std::string> names = m_InterfaceManager.GetAvailableNames();
        probe.found = std::set<std::string>(names.begin(), names.end());
        probe.bProbed = true;
    }
    SDKNetworkDevC::Rescan();
}

void sdkspewC::OnEvent(int iArgument) {
    // Nothing may be thrown back into the engine.
    try {
        AboutDialog(reinterpret_cast<HWND>(static_cast<INT_PTR>(iArgument)));
    } catch (int iCode) {
        LogPrintfDefault("OnEvent: the about dialog answered %d\n", iCode);
    } catch (...) {
        LogPrintfDefault("OnEvent: the about dialog failed\n");
    }
}
