// The client end of the Citrix channel: the virtual driver that the ICA client engine loads through Load,
// and the thread that serves the session end from a driver instance of this module.
#include "device/net/citrix/citrix.h"

#include <cstring>
#include <memory>
#include <new>

#include "base/entry.h"
#include "api/kelapi.h"
#include "base/sdkprint.h"
#include "base/settings.h"
#include "base/toolkit.h"

using namespace netproto;

namespace citrix {

namespace {

// Plugs this module into the ICA client engine as a virtual driver, with one client object per
// process behind a lock. The engine's calls enter through the Vd procedures, which create the
// client on demand and pass the work to it. Opening registers the channel and write hook, then
// starts a thread. Arriving data runs from DataArrival through the unpacker into the receive queue
// that this thread reads, while its answers wait in the send queue until the engine polls. The
// thread serves one session after another until a stop. Close and unload both destroy the client,
// and a later call builds a fresh one.
std::mutex g_clientLock;
std::unique_ptr<CCitrixClient> g_pClient;

// Creates the client on whichever engine call comes first, so no call depends on VdLoad having
// run. The lock covers the creation only; the returned reference stays good until DestroyClient
// runs.
CCitrixClient& EnsureClient() {
    std::lock_guard<std::mutex> guard(g_clientLock);
    if (!g_pClient) g_pClient = std::make_unique<CCitrixClient>();
    return *g_pClient;
}

// Swapping the pointer out under the lock makes a second call harmless: close followed by unload
// finds null and destroys nothing. Joining the thread with the lock held would also deadlock if
// that thread asked for CurrentClient.
void DestroyClient() {
    std::unique_ptr<CCitrixClient> pClient;
    {
        std::lock_guard<std::mutex> guard(g_clientLock);
        pClient.swap(g_pClient);
    }
    // Destroyed outside the lock: its thread may still be finishing a request.
    pClient.reset();
}

// The engine's calls never see an exception: a failed call answers that no buffer was had.
template <class F> int EngineCall(const char* pszWhat, F&& f) {
    return KelBarrierOr(pszWhat, static_cast<int>(vd::VD_NO_BUFFER), std::forward<F>(f));
}

int WINAPI VdLoad(vd::Driver*) {
    return EngineCall("Citrix load", [] {
        EnsureClient();
        return static_cast<int>(vd::VD_SUCCESS);
    });
}

int WINAPI VdUnload(vd::Driver*) {
    return EngineCall("Citrix unload", [] {
        DestroyClient();
        return static_cast<int>(vd::VD_SUCCESS);
    });
}

int WINAPI VdOpen(vd::Driver* pDriver, vd::OpenParams* pParams, std::uint32_t* pcbOut) {
    return EngineCall("Citrix open", [&] { return EnsureClient().DriverOpen(pDriver, pParams, pcbOut); });
}

int WINAPI VdClose(vd::Driver*) {
    return EngineCall("Citrix close", [] {
        DestroyClient();
        return static_cast<int>(vd::VD_SUCCESS);
    });
}

int WINAPI VdInformation(vd::Driver*, void* pBuffer, std::uint32_t cbBuffer, std::uint32_t* pcbNeeded) {
    return EngineCall("Citrix information", [&] { return EnsureClient().DriverInfo(pBuffer, cbBuffer, pcbNeeded); });
}

int WINAPI VdPoll(vd::Driver*) {
    return EngineCall("Citrix poll", [] { return EnsureClient().DriverPoll(); });
}

// Reports only the fixed size; the information buffer is left untouched.
int WINAPI VdQueryInformation(vd::Driver*, void*, std::uint32_t* pcbOut) {
    return EngineCall("Citrix query information", [&] {
        EnsureClient();
        if (pcbOut) *pcbOut = vd::QUERY_INFORMATION_SIZE;
        return static_cast<int>(vd::VD_SUCCESS);
    });
}

int WINAPI VdSetInformation(vd::Driver*, void*, std::uint32_t) {
    return EngineCall("Citrix set information", [] {
        EnsureClient();
        return static_cast<int>(vd::VD_SUCCESS);
    });
}

void WINAPI DataArrival(void*, std::uint16_t, const std::uint8_t* pData, std::uint16_t cbData) {
    EngineCall("Citrix data arrival", [&] {
        // The client of the moment, not the context: a closed driver's late arrival finds none.
        std::lock_guard<std::mutex> guard(g_clientLock);
        // Holding g_clientLock through DataAvail keeps DestroyClient from taking the client away
        // in the middle of an arrival.
        if (g_pClient && pData) g_pClient->DataAvail(pData, cbData);
        return 0;
    });
}

} // namespace

// The caller gets a borrowed pointer: the lock protects the read, not the client's life, which
// ends at the engine's close or unload.
CCitrixClient* CurrentClient() {
    std::lock_guard<std::mutex> guard(g_clientLock);
    return g_pClient.get();
}

// Only fills in pointers; no client exists until the engine calls one of them.
int FillVirtualDriverTable(vd::Procedures* pTable) {
    if (!pTable) return vd::VD_BAD_ARGUMENT;
    pTable->pfnLoad = &VdLoad;
    pTable->pfnUnload = &VdUnload;
    pTable->pfnOpen = &VdOpen;
    pTable->pfnClose = &VdClose;
    pTable->pfnInformation = &VdInformation;
    pTable->pfnPoll = &VdPoll;
    pTable->pfnQueryInformation = &VdQueryInformation;
    pTable->pfnSetInformation = &VdSetInformation;
    return vd::VD_SUCCESS;
}

// The stop must come before the join, because the thread may be waiting for a message and would
// otherwise not wake. Both happen before any member is destroyed, as the thread uses the queues
// and the lock.
CCitrixClient::~CCitrixClient() {
    Disconnect();
    m_thread.Join();
}

// Negotiates with the engine in two requests, first the channel number and then the output
// procedures, and publishes the results before the thread starts. A refusal before SetConnected
// leaves the client unconnected, so the engine may try again.
int CCitrixClient::DriverOpen(vd::Driver* pDriver, vd::OpenParams* pParams, std::uint32_t* pcbOut) {
    if (!pDriver || !pParams || !pDriver->pfnQueryInformation || !pDriver->pfnSetInformation)
        return vd::VD_BAD_ARGUMENT;
    // A repeated open only repeats the mask; registering the hook or starting the thread a second
    // time is avoided.
    if (IsConnected()) {
        pParams->dwChannelMask = m_dwChannelMask;
        return vd::VD_SUCCESS;
    }
    vd::OpenChannel open = {};
    GetVirtualChannelName(open.szName);
    int r = pDriver->pfnQueryInformation(pDriver, vd::INFO_OPEN_CHANNEL, &open, sizeof open);
    if (r != vd::VD_SUCCESS) {
        LogPrintf(LOG_NETWORK, "Citrix client: channel %s not opened, %d\n", open.szName, r);
        return r;
    }
    // The number becomes a bit in a 32-bit mask, so 31 is the highest usable one; shifting by 32
    // would be undefined. Channel 5 gives the mask 0x20.
    if (open.wChannel >= 32) {
        LogPrintf(LOG_NETWORK, "Citrix client: channel number %u refused\n",
                  static_cast<unsigned>(open.wChannel));
        return vd::VD_BAD_ARGUMENT;
    }
    // The structure travels both ways: the channel and arrival hook go in, and the engine fills in
    // the output procedures and the maximum write.
    vd::WriteHook hook = {};
    hook.wChannel = open.wChannel;
    hook.pfnDataArrival = &DataArrival;
    hook.pArrivalContext = this;
    r = pDriver->pfnSetInformation(pDriver, vd::INFO_WRITE_HOOK, &hook, sizeof hook);
    if (r != vd::VD_SUCCESS) {
        LogPrintf(LOG_NETWORK, "Citrix client: write hook not registered, %d\n", r);
        return r;
    }
    // Without every output procedure and room for a byte after the fragment header nothing could be sent.
    if (!hook.pfnReserve || !hook.pfnAppend || !hook.pfnAppendHeader || !hook.pfnWrite ||
        hook.wMaximumWrite <= vd::FRAGMENT_HEADER_SIZE) {
        LogPrintf(LOG_NETWORK, "Citrix client: output procedures unusable, maximum write %u\n",
                  static_cast<unsigned>(hook.wMaximumWrite));
        return vd::VD_BAD_ARGUMENT;
    }
    m_wChannel = open.wChannel;
    m_dwChannelMask = 1u << open.wChannel;
    pParams->dwChannelMask = m_dwChannelMask;
    if (pcbOut) *pcbOut = sizeof *pParams;
    {
        // DriverPoll reads the hook under the same lock.
        std::lock_guard<std::mutex> guard(m_lock);
        m_hook = hook;
    }
    // The engine's maximum includes the 4-byte fragment header, so a maximum write of 2048 leaves
    // chunks of 2044 bytes. The check above guarantees at least 1.
    SetChunkSize(static_cast<std::uint16_t>(hook.wMaximumWrite - vd::FRAGMENT_HEADER_SIZE));
    SetConnected(true);
    if (!m_thread.Start([this] { CitrixClientThread(); })) {
        LogPrintf(LOG_NETWORK, "Citrix client: thread not started\n");
        Disconnect();
        return vd::VD_NO_BUFFER;
    }
    SetThreadPriority(m_thread.Handle(), THREAD_PRIORITY_ABOVE_NORMAL);
    LogPrintf(LOG_NETWORK, "Citrix client: channel %s is %u, chunk size %u\n", open.szName,
              static_cast<unsigned>(m_wChannel), static_cast<unsigned>(ChunkSize()));
    return vd::VD_SUCCESS;
}

// The needed size is set before the buffer is measured, so a caller with too little room, say 49
// bytes, gets VD_BUFFER_TOO_SMALL and learns that 50 are needed. Before a successful open the
// channel mask and data size are 0.
int CCitrixClient::DriverInfo(void* pBuffer, std::uint32_t cbBuffer, std::uint32_t* pcbNeeded) {
    if (!pBuffer || !pcbNeeded) return vd::VD_BAD_ARGUMENT;
    *pcbNeeded = sizeof(wfapi::ModuleHeader);
    if (cbBuffer < sizeof(wfapi::ModuleHeader)) return vd::VD_BUFFER_TOO_SMALL;
    wfapi::ModuleHeader header = {};
    header.ByteCount = sizeof header;
    header.ModuleClass = wfapi::MODULE_CLASS_VIRTUAL_DRIVER;
    header.VersionL = wfapi::MODULE_VERSION;
    header.VersionH = wfapi::MODULE_VERSION;
    // Copies the text without its terminator; the zeroed header supplies it.
    std::memcpy(header.HostModuleName, wfapi::HOST_MODULE_NAME, std::strlen(wfapi::HOST_MODULE_NAME));
    header.ChannelMask = m_dwChannelMask;
    header.MaxDataSize = ChunkSize();
    std::memcpy(pBuffer, &header, sizeof header);
    return vd::VD_SUCCESS;
}

// Sends at most one fragment per call. The lock is held throughout because the fragment is used in
// place at the front of the queue, and it is removed only once the write has succeeded.
int CCitrixClient::DriverPoll() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_sendQueue.empty()) return vd::VD_NOTHING_TO_SEND;
    const std::vector<std::uint8_t>& fragment = m_sendQueue.front();
    const auto cbFragment = static_cast<std::uint16_t>(fragment.size());
    if (m_hook.pfnReserve(m_hook.pOutput, static_cast<std::uint16_t>(
                                              cbFragment + vd::FRAGMENT_HEADER_SIZE)) != vd::VD_SUCCESS) {
        LogPrintf(LOG_NETWORK, "Citrix client: can't get buffer\n");
        return vd::VD_NO_BUFFER;
    }
    // A failed step keeps the fragment for the next poll.
    int r = m_hook.pfnAppendHeader(m_hook.pOutput, m_wChannel, cbFragment);
    if (r == vd::VD_SUCCESS) r = m_hook.pfnAppend(m_hook.pOutput, fragment.data(), cbFragment);
    if (r == vd::VD_SUCCESS) r = m_hook.pfnWrite(m_hook.pOutput);
    if (r != vd::VD_SUCCESS) return r;
    m_sendQueue.pop_front();
    return vd::VD_SUCCESS;
}

// Most of the work is waiting: until the unpacker reports a complete message, the fragment is only
// stored. The message is queued after m_unpackLock is released, so the two steps do not hold it
// together.
void CCitrixClient::DataAvail(const std::uint8_t* pData, std::uint16_t cbData) {
    std::vector<std::uint8_t> message;
    {
        std::lock_guard<std::mutex> guard(m_unpackLock);
        if (!m_unpacker.AddData(pData, cbData)) return;
        message = m_unpacker.GetPacket();
    }
    GotData(std::move(message));
}

// Drops from the front up to the first unread greeting. With a half-read message, a data message,
// a greeting and a further message queued, the last two remain; without a greeting the queue ends
// up empty.
void CCitrixClient::BeginSession() {
    std::lock_guard<std::mutex> guard(m_lock);
    // Keep a greeting that came already; a read left half done belongs to the session before it.
    while (!m_recvQueue.empty() && !(m_recvQueue.front().bGreeting && m_recvQueue.front().offset == 0))
        m_recvQueue.pop_front();
    m_bRestart = false;
    m_bAwaitingGreeting = true;
}

void CCitrixClient::CitrixClientThread() {
    // Exceptions other than the int codes and bad_alloc pass out of ServeSessions to this barrier,
    // which ends the serving loop.
    KelBarrier("Citrix client thread", [this] {
        ServeSessions();
        return 0;
    });
}

// Each round clears leftovers, shakes hands, reads the connection packet, answers with the open
// code and then lets the driver instance serve. The instance outlives the round, so a later
// session can reuse it.
void CCitrixClient::ServeSessions() {
    auto pfnEntry = reinterpret_cast<KelEntryProc>(GetProcAddress(GetKelModuleInstance(), "KelMain"));
    CSDKCitrixSocket socket(this);
    KelChainModule driver;
    DriverChainEntry& record = driver.get();
    for (;;) {
        {
            // Checked at the start of each round: a stop makes a waiting receive fail, the catch
            // below ends that session, and the loop leaves here.
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_bStop) break;
        }
        BeginSession();
        try {
            socket.DoServerHandshake();
            CSocketPacketConnection connection;
            socket.RecvPacket(connection, 0);
            // Stays 0 when an instance is left from an earlier session, which is then answered as
            // open without opening it again.
            std::int32_t lCode = 0;
            if (!record.pfnEntry) {
                if (pfnEntry) toolkit::OpenModule(pfnEntry, driver.put());
                if (!record.pfnEntry) {
                    LogPrintf(LOG_NETWORK, "Citrix client: no driver instance\n");
                    CSocketPacketResponse refusal(CITRIX_ERR_NO_INSTANCE);
                    socket.SendPacket(&refusal, EPacketTypeData, MODE_RAW);
                    continue;
                }
                // The connection type has to be set before the open request that follows.
                record.pfnEntry(record.hHandle, KEL_TAG_SET_ASCII,
                                KelTagParam(keltag::NetworkConnectionInfo),
                                reinterpret_cast<KelWord>(CITRIX_CONNECTION));
                lCode = OpenAnswerCode(static_cast<std::uint32_t>(
                    record.pfnEntry(record.hHandle, KEL_DRV_NETWORK_OPEN, 0, 0)));
            }
            CSocketPacketResponse answer(lCode);
            socket.SendPacket(&answer, EPacketTypeData, MODE_RAW);
            if (lCode != 0) {
                LogPrintf(LOG_NETWORK, "Citrix client: open answered %ld\n", static_cast<long>(lCode));
                // Gives up the instance whose open failed, so the next session starts with a new
                // one. The test of record.pfnEntry above relies on this clearing the entry.
                driver.reset();
                continue;
            }
            const KelResult lServed = record.pfnEntry(record.hHandle, KEL_DRV_NETWORK_RESPOND, 0, 0);
            // A session that ended badly leaves the channel to the next one.
            LogPrintf(LOG_NETWORK, "Citrix client: serving ended with %ld\n", static_cast<long>(lServed));
        } catch (int iCode) {
            LogPrintf(LOG_NETWORK, "Citrix client: session ended with %d\n", iCode);
        } catch (const std::bad_alloc&) {
            LogPrintf(LOG_NETWORK, "Citrix client: session ended, out of memory\n");
        }
    }
}

} // namespace citrix
