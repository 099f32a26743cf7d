// The ICA client stand-in: an engine that loads the module as its virtual driver, links it to the WFAPI.DLL
// stand-in's channel over loopback TCP, and records every fragment that passes.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device/net/citrix/wfapi.h"

namespace icaclient {

using Bytes = std::vector<std::uint8_t>;

struct Options {
    std::uint16_t wMaximumWrite = 1600;
    std::uint16_t wChannel = 5;
    // Off: only the test's Poll calls send.
    bool bAutoPoll = true;
};

class IcaClient {
public:
    explicit IcaClient(Options options = {});
    ~IcaClient();
    IcaClient(const IcaClient&) = delete;
    IcaClient& operator=(const IcaClient&) = delete;

    // Loads the module, takes its table through Load, calls its load procedure and starts listening on a
    // port of 127.0.0.1; false with a reason in LastError().
    bool Load(const std::wstring& modulePath);
    std::uint16_t Port() const { return m_wPort; }
    const std::string& LastError() const { return m_error; }
    // The virtual driver's open; the channel name it asked for is then ChannelName().
    int Open();
    std::uint32_t ChannelMask() const { return m_params.dwChannelMask; }
    std::string ChannelName();
    int Info(void* pBuffer, std::uint32_t cbBuffer, std::uint32_t* pcbNeeded);
    int Poll();
    // Closes the virtual driver and the link; the module stays loaded until destruction.
    void Close();

    // What the session's channel query gets instead of the driver's own header.
    void SetHeaderAnswer(std::optional<Bytes> answer);
    // Every fragment from the session passes through this on its way to the driver: it may split, shorten,
    // drop or add fragments.
    void SetToDriverFilter(std::function<std::vector<Bytes>(const Bytes&)> filter);
    void InjectToDriver(const Bytes& fragment);
    void InjectToSession(const Bytes& fragment);

    // Fragments as the driver got them, and as it wrote them (without their fragment header).
    std::vector<Bytes> ToDriver();
    std::vector<Bytes> FromDriver();
    // Writes whose fragment header did not name the channel and the size.
    int BadHeaders();
    bool WaitFromDriver(std::size_t nFragments, DWORD dwTimeoutMs);
    bool WaitLinked(DWORD dwTimeoutMs);

private:
    static int WINAPI EngineQuery(vd::Driver* pDriver, int iClass, void* pInfo, std::uint32_t cbInfo);
    static int WINAPI EngineSet(vd::Driver* pDriver, int iClass, void* pInfo, std::uint32_t cbInfo);
    static int WINAPI OutReserve(void* pOutput, std::uint16_t cbSize);
    static int WINAPI OutAppend(void* pOutput, const void* pData, std::uint16_t cbData);
    static int WINAPI OutAppendHeader(void* pOutput, std::uint16_t wChannel, std::uint16_t cbSize);
    static int WINAPI OutWrite(void* pOutput);
    void EngineThread();
    void AcceptLink();
    void Deliver(const Bytes& fragment);
    void SendToSession(const Bytes& fragment);
    void CloseLink();

    Options m_options;
    std::string m_error;
    HMODULE m_hModule = nullptr;
    vd::Procedures m_table = {};
    vd::Driver m_driver = {};
    vd::OpenParams m_params = {};
    bool m_bLoaded = false, m_bOpen = false;

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::string m_channelName;
    vd::WriteHook m_hook = {};
    std::optional<Bytes> m_headerAnswer;
    std::function<std::vector<Bytes>(const Bytes&)> m_filter;
    std::vector<Bytes> m_toDriver, m_fromDriver;
    int m_iBadHeaders = 0;
    Bytes m_output;
    bool m_bReserved = false;

    bool m_bWinsock = false;
    SOCKET m_hListen = INVALID_SOCKET;
    SOCKET m_hLink = INVALID_SOCKET;
    std::mutex m_linkLock; // writes to the link
    std::uint16_t m_wPort = 0;
    bool m_bStop = false;
    std::thread m_engine;
};

} // namespace icaclient
