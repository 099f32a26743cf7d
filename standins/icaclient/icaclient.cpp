/*
 * Plays the client engine for a virtual driver in a loaded module and joins it to a session end
 * over loopback TCP, so that tests can watch and alter the traffic. Load must succeed before Open,
 * and a session end is linked only while the driver is open. Frames from the link pass through the
 * engine thread and an optional filter to the driver's arrival routine; the driver's writes are
 * gathered by the Out callbacks, checked, recorded and sent to the link. m_lock guards the records
 * and settings, m_linkLock guards sending, and where both are held m_linkLock is taken first.
 */
#include "icaclient/icaclient.h"

#include <chrono>
#include <cstring>

#include "wfapi/wfapilink.h"

namespace icaclient {

namespace {

// send may take only part of the buffer, so the loop goes on with the rest. False can therefore
// mean that some bytes have already gone out.
bool SendAll(SOCKET h, const void* pData, int cb) {
    const char* p = static_cast<const char*>(pData);
    while (cb > 0) {
        const int n = send(h, p, cb, 0);
        if (n <= 0) return false;
        p += n;
        cb -= n;
    }
    return true;
}

// TCP keeps no message borders, so one frame may arrive in several pieces. A recv of 0 means that
// the peer has closed, which counts as failure even halfway through.
bool RecvAll(SOCKET h, void* pBuffer, int cb) {
    char* p = static_cast<char*>(pBuffer);
    while (cb > 0) {
        const int n = recv(h, p, cb, 0);
        if (n <= 0) return false;
        p += n;
        cb -= n;
    }
    return true;
}

// True means only that the next recv will not block; a closed connection is readable too. A
// timeout (0) and an error (negative) both give false. The wait is split for timeval: 1500000
// becomes 1 second and 500000 microseconds.
bool Readable(SOCKET h, long lMicroseconds) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(h, &readable);
    timeval wait = {lMicroseconds / 1000000, lMicroseconds % 1000000};
    return select(0, &readable, nullptr, nullptr, &wait) > 0;
}

bool RecvFrame(SOCKET h, vd::FragmentHeader& header, Bytes& bytes) {
    if (!RecvAll(h, &header, sizeof header)) return false;
    bytes.resize(header.wSize);
    return header.wSize == 0 || RecvAll(h, bytes.data(), header.wSize);
}

// The size field has 16 bits, so the payload must not exceed 65535 bytes. An empty payload gives a
// bare header, which RecvFrame accepts.
Bytes Frame(std::uint16_t wChannel, const Bytes& bytes) {
    const vd::FragmentHeader header = {wChannel, static_cast<std::uint16_t>(bytes.size())};
    Bytes frame(sizeof header + bytes.size());
    std::memcpy(frame.data(), &header, sizeof header);
    if (!bytes.empty()) std::memcpy(frame.data() + sizeof header, bytes.data(), bytes.size());
    return frame;
}

} // namespace

IcaClient::IcaClient(Options options) : m_options(options) {}

// The order matters: Close joins the thread that calls into the driver, the driver is unloaded
// while its code is still mapped, and Winsock goes last because the sockets need it.
IcaClient::~IcaClient() {
    Close();
    if (m_bLoaded && m_table.pfnUnload) m_table.pfnUnload(&m_driver);
    if (m_hListen != INVALID_SOCKET) closesocket(m_hListen);
    if (m_hModule) FreeLibrary(m_hModule);
    if (m_bWinsock) WSACleanup();
}

// A failure leaves its reason in m_error and whatever was acquired so far to the destructor.
bool IcaClient::Load(const std::wstring& modulePath) {
    WSADATA data;
    m_bWinsock = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    m_hModule = LoadLibraryW(modulePath.c_str());
    if (!m_hModule) {
        m_error = "module not loaded, error " + std::to_string(GetLastError());
        return false;
    }
    auto pfnLoad = reinterpret_cast<vd::LoadFn>(GetProcAddress(m_hModule, vd::LOAD_EXPORT));
    if (!pfnLoad) {
        m_error = "no Load export";
        return false;
    }
    if (const int r = pfnLoad(&m_table); r != vd::VD_SUCCESS) {
        m_error = "Load answered " + std::to_string(r);
        return false;
    }
    // Set before the driver's load runs, since EngineQuery and EngineSet find their object through
    // pEngine if the driver calls them from there.
    m_driver.pfnQueryInformation = &EngineQuery;
    m_driver.pfnSetInformation = &EngineSet;
    m_driver.pEngine = this;
    if (const int r = m_table.pfnLoad(&m_driver); r != vd::VD_SUCCESS) {
        m_error = "the driver's load answered " + std::to_string(r);
        return false;
    }
    // Set before the socket work, so that the destructor unloads the driver even when no listening
    // socket can be made.
    m_bLoaded = true;
    m_hListen = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    // The port stays 0, so the system picks a free one; getsockname then reads it back for
    // m_wPort.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int cbAddress = sizeof address;
    if (m_hListen == INVALID_SOCKET ||
        bind(m_hListen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(m_hListen, 4) != 0 ||
        getsockname(m_hListen, reinterpret_cast<sockaddr*>(&address), &cbAddress) != 0) {
        m_error = "no listening socket, error " + std::to_string(WSAGetLastError());
        return false;
    }
    m_wPort = ntohs(address.sin_port);
    m_bStop = false;
    m_engine = std::thread([this] { EngineThread(); });
    return true;
}

int IcaClient::Open() {
    // Called without m_lock, because the query and set callbacks take that lock and it is not
    // recursive.
    const int r = m_table.pfnOpen ? m_table.pfnOpen(&m_driver, &m_params, nullptr) : vd::VD_BAD_ARGUMENT;
    std::lock_guard<std::mutex> guard(m_lock);
    m_bOpen = r == vd::VD_SUCCESS;
    return r;
}

std::string IcaClient::ChannelName() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_channelName;
}

int IcaClient::Info(void* pBuffer, std::uint32_t cbBuffer, std::uint32_t* pcbNeeded) {
    return m_table.pfnInformation(&m_driver, pBuffer, cbBuffer, pcbNeeded);
}

int IcaClient::Poll() { return m_table.pfnPoll(&m_driver); }

// May be called again, as the destructor does: the join, the driver's close and the link's close
// are each skipped once done. It must not run on the engine thread, for instance from a filter,
// since a thread cannot join itself.
void IcaClient::Close() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bStop = true;
    }
    // The engine stops first: a poll after the close would make the driver's client end again.
    if (m_engine.joinable()) m_engine.join();
    if (m_bOpen && m_table.pfnClose) m_table.pfnClose(&m_driver);
    m_bOpen = false;
    CloseLink();
}

// No value brings back the driver's own answer, while an empty Bytes is itself an answer and sends
// a frame of size 0. It affects links accepted later, not the present one.
void IcaClient::SetHeaderAnswer(std::optional<Bytes> answer) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_headerAnswer = std::move(answer);
}

// The filter turns one fragment into the list to deliver: an empty list drops it, several entries
// split or multiply it. It runs on the engine thread.
void IcaClient::SetToDriverFilter(std::function<std::vector<Bytes>(const Bytes&)> filter) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_filter = std::move(filter);
}

// The hook is copied under the lock but called outside it, because an arrival routine that writes
// at once comes back through OutWrite, which takes m_lock. The fragment is recorded even when no
// hook is set.
void IcaClient::InjectToDriver(const Bytes& fragment) {
    vd::DataArrivalFn pfnArrival;
    void* pContext;
    std::uint16_t wChannel;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_toDriver.push_back(fragment);
        pfnArrival = m_hook.pfnDataArrival;
        pContext = m_hook.pArrivalContext;
        wChannel = m_hook.wChannel;
    }
    if (pfnArrival)
        pfnArrival(pContext, wChannel, fragment.data(), static_cast<std::uint16_t>(fragment.size()));
}

// Goes straight to the link, so neither the driver nor the FromDriver record sees it.
void IcaClient::InjectToSession(const Bytes& fragment) { SendToSession(Frame(m_options.wChannel, fragment)); }

// Holds what was handed on after filtering, including injected fragments, not what came in on the
// link.
std::vector<Bytes> IcaClient::ToDriver() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_toDriver;
}

std::vector<Bytes> IcaClient::FromDriver() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_fromDriver;
}

int IcaClient::BadHeaders() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_iBadHeaders;
}

// Counts all fragments recorded so far, not new ones: after 3 have been seen, waiting for one more
// means passing 4. Frames with bad headers do not count.
bool IcaClient::WaitFromDriver(std::size_t nFragments, DWORD dwTimeoutMs) {
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, std::chrono::milliseconds(dwTimeoutMs),
                              [&] { return m_fromDriver.size() >= nFragments; });
}

bool IcaClient::WaitLinked(DWORD dwTimeoutMs) {
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, std::chrono::milliseconds(dwTimeoutMs),
                              [&] { return m_hLink != INVALID_SOCKET; });
}

// ---- The engine's side of the virtual-driver interface ----

int WINAPI IcaClient::EngineQuery(vd::Driver* pDriver, int iClass, void* pInfo, std::uint32_t cbInfo) {
    auto* self = static_cast<IcaClient*>(pDriver->pEngine);
    if (iClass != vd::INFO_OPEN_CHANNEL || !pInfo || cbInfo < sizeof(vd::OpenChannel))
        return vd::VD_BAD_ARGUMENT;
    auto* pOpen = static_cast<vd::OpenChannel*>(pInfo);
    std::lock_guard<std::mutex> guard(self->m_lock);
    // A name that fills the whole field without a terminator is still read correctly.
    self->m_channelName.assign(pOpen->szName, strnlen(pOpen->szName, sizeof pOpen->szName));
    pOpen->wChannel = self->m_options.wChannel;
    return vd::VD_SUCCESS;
}

// The hook is filled in both directions: the driver brings its arrival routine, context and
// channel, and receives the output functions and the write limit. The copy is taken last so that
// m_hook holds both halves.
int WINAPI IcaClient::EngineSet(vd::Driver* pDriver, int iClass, void* pInfo, std::uint32_t cbInfo) {
    auto* self = static_cast<IcaClient*>(pDriver->pEngine);
    if (iClass != vd::INFO_WRITE_HOOK || !pInfo || cbInfo < sizeof(vd::WriteHook)) return vd::VD_BAD_ARGUMENT;
    auto* pHook = static_cast<vd::WriteHook*>(pInfo);
    pHook->pOutput = self;
    pHook->pfnReserve = &OutReserve;
    pHook->pfnAppend = &OutAppend;
    pHook->pfnAppendHeader = &OutAppendHeader;
    pHook->pfnWrite = &OutWrite;
    pHook->wMaximumWrite = self->m_options.wMaximumWrite;
    std::lock_guard<std::mutex> guard(self->m_lock);
    self->m_hook = *pHook;
    return vd::VD_SUCCESS;
}

// Starts a new frame and discards one not yet written. A size equal to the limit is accepted; a
// larger one is refused and leaves an earlier reservation as it was.
int WINAPI IcaClient::OutReserve(void* pOutput, std::uint16_t cbSize) {
    auto* self = static_cast<IcaClient*>(pOutput);
    if (cbSize > self->m_options.wMaximumWrite) return vd::VD_NO_BUFFER;
    self->m_output.clear();
    self->m_output.reserve(cbSize);
    self->m_bReserved = true;
    return vd::VD_SUCCESS;
}

int WINAPI IcaClient::OutAppend(void* pOutput, const void* pData, std::uint16_t cbData) {
    auto* self = static_cast<IcaClient*>(pOutput);
    if (!self->m_bReserved || (cbData && !pData)) return vd::VD_BAD_ARGUMENT;
    const auto* p = static_cast<const std::uint8_t*>(pData);
    self->m_output.insert(self->m_output.end(), p, p + cbData);
    return vd::VD_SUCCESS;
}

// The header is plain bytes in the output, so it has to be appended before the data. cbSize counts
// the data only.
int WINAPI IcaClient::OutAppendHeader(void* pOutput, std::uint16_t wChannel, std::uint16_t cbSize) {
    const vd::FragmentHeader header = {wChannel, cbSize};
    return OutAppend(pOutput, &header, sizeof header);
}

int WINAPI IcaClient::OutWrite(void* pOutput) {
    auto* self = static_cast<IcaClient*>(pOutput);
    if (!self->m_bReserved) return vd::VD_BAD_ARGUMENT;
    // Each write uses up its reservation; the next frame needs OutReserve again.
    self->m_bReserved = false;
    Bytes frame;
    frame.swap(self->m_output);
    {
        std::lock_guard<std::mutex> guard(self->m_lock);
        vd::FragmentHeader header = {};
        if (frame.size() >= sizeof header) std::memcpy(&header, frame.data(), sizeof header);
        // With 10 bytes after the header, wSize must be 10. A frame that fails the check is
        // counted instead of recorded, but is still sent on.
        if (frame.size() < sizeof header || header.wChannel != self->m_options.wChannel ||
            header.wSize != frame.size() - sizeof header) {
            ++self->m_iBadHeaders;
        } else {
            self->m_fromDriver.emplace_back(frame.begin() + sizeof header, frame.end());
        }
    }
    self->m_changed.notify_all();
    self->SendToSession(frame);
    return vd::VD_SUCCESS;
}

// ---- The link and the engine thread ----

void IcaClient::SendToSession(const Bytes& frame) {
    // Held for the whole send, so that frames from several threads do not mix and the socket is
    // not closed midway. m_hLink changes only under both locks, so holding either one is enough to
    // read it.
    std::lock_guard<std::mutex> guard(m_linkLock);
    // Without a session end the channel has nowhere to go: the bytes are lost, as on a real link.
    if (m_hLink != INVALID_SOCKET) SendAll(m_hLink, frame.data(), static_cast<int>(frame.size()));
}

void IcaClient::CloseLink() {
    std::lock_guard<std::mutex> linkGuard(m_linkLock);
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_hLink != INVALID_SOCKET) {
        shutdown(m_hLink, SD_BOTH);
        closesocket(m_hLink);
    }
    m_hLink = INVALID_SOCKET;
}

// The session end speaks first, with a frame holding the channel name. It is answered with the
// module header and becomes the link; an unknown name or a closed driver ends the connection
// without an answer.
void IcaClient::AcceptLink() {
    const SOCKET h = accept(m_hListen, nullptr, nullptr);
    if (h == INVALID_SOCKET) return;
    BOOL bNoDelay = TRUE;
    setsockopt(h, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&bNoDelay), sizeof bNoDelay);
    vd::FragmentHeader header = {};
    Bytes name;
    if (!Readable(h, wfapilink::OPEN_ANSWER_TIMEOUT_MS * 1000L) || !RecvFrame(h, header, name)) {
        closesocket(h);
        return;
    }
    name.push_back(0);
    Bytes answer;
    std::optional<Bytes> replacement;
    bool bKnown;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        bKnown = m_bOpen && m_channelName == reinterpret_cast<const char*>(name.data());
        replacement = m_headerAnswer;
    }
    if (bKnown) {
        if (replacement) {
            answer = *replacement;
        } else {
            answer.resize(sizeof(wfapi::ModuleHeader));
            std::uint32_t cbNeeded = 0;
            if (Info(answer.data(), static_cast<std::uint32_t>(answer.size()), &cbNeeded) != vd::VD_SUCCESS)
                answer.clear();
        }
    }
    // When the driver's Info fails, the answer is empty but the frame still goes out, and the link
    // is still made.
    const Bytes frame = Frame(m_options.wChannel, answer);
    if (!bKnown || !SendAll(h, frame.data(), static_cast<int>(frame.size()))) {
        closesocket(h);
        return;
    }
    // A new session end replaces the one before it, as a reconnected session does.
    CloseLink();
    {
        std::lock_guard<std::mutex> linkGuard(m_linkLock);
        std::lock_guard<std::mutex> guard(m_lock);
        m_hLink = h;
    }
    m_changed.notify_all();
}

void IcaClient::Deliver(const Bytes& fragment) {
    std::function<std::vector<Bytes>(const Bytes&)> filter;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        filter = m_filter;
    }
    if (!filter) {
        InjectToDriver(fragment);
        return;
    }
    for (const Bytes& piece : filter(fragment))
        InjectToDriver(piece);
}

void IcaClient::EngineThread() {
    for (;;) {
        SOCKET hLink;
        bool bOpen;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_bStop) return;
            hLink = m_hLink;
            bOpen = m_bOpen;
        }
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(m_hListen, &readable);
        if (hLink != INVALID_SOCKET) FD_SET(hLink, &readable);
        // One millisecond at most, so that a stop request is noticed and the driver is polled even
        // when no data comes.
        timeval wait = {0, 1000};
        if (select(0, &readable, nullptr, nullptr, &wait) > 0) {
            if (FD_ISSET(m_hListen, &readable)) AcceptLink();
            if (hLink != INVALID_SOCKET && FD_ISSET(hLink, &readable)) {
                vd::FragmentHeader header = {};
                Bytes fragment;
                if (RecvFrame(hLink, header, fragment)) {
                    // Before the driver is open the frame is still read, then dropped, which keeps
                    // the stream at a frame border.
                    if (bOpen) Deliver(fragment);
                } else {
                    // AcceptLink may have replaced the link earlier in this round; hLink is then
                    // already closed, its read fails, and the new link must stay.
                    std::lock_guard<std::mutex> linkGuard(m_linkLock);
                    std::lock_guard<std::mutex> guard(m_lock);
                    // The session end is gone; only its own link is closed here.
                    if (m_hLink == hLink) {
                        closesocket(m_hLink);
                        m_hLink = INVALID_SOCKET;
                    }
                }
            }
        }
        // Polls until the driver answers something other than success, so waiting work is drained
        // in one round. Without bAutoPoll the test calls Poll itself.
        if (bOpen && m_options.bAutoPoll)
            while (Poll() == vd::VD_SUCCESS) {
            }
    }
}

} // namespace icaclient
