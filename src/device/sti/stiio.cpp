/*
 * Keeps the list of Still Image devices, opens and locks the selected one, and carries command
 * blocks to it through the vendor escape. The methods that touch the platform's interfaces wrap
 * their body in a lambda for Run, which executes it directly or, under WOW64, hands it to a single
 * worker thread, so those interfaces are created, used and released on the same thread. The
 * constructor loads the interface and reads the list. After that the order is SelectStiDevice,
 * OpenDevice, then LockDevice and SendCustom. CloseDevice and the destructor undo these steps in
 * reverse. Most failures are logged and leave a null pointer or an unchanged status block, which
 * later calls test.
 */
#include "device/sti/stiio.h"

#include <cstring>

#include "core/sdkdrvbase.h"
#include "base/sdkprint.h"
#include "base/winkit.h"

namespace {

using PfnStiCreateInstanceW = HRESULT(WINAPI*)(HINSTANCE, DWORD, IStillImageW**, IUnknown*);

constexpr DWORD kPollMs = 100;
// The longest the idle worker waits before it looks at its message queue again.
constexpr DWORD kWorkerStepMs = 500;
constexpr DWORD kWorkerQuitWaitMs = 5000;
constexpr DWORD kInternalNameChars = STI_MAX_INTERNAL_NAME_LENGTH;

std::string Narrow(const wchar_t* pszWide) {
    if (!pszWide || !*pszWide) return {};
    // With length -1 the count includes the terminator: L"ABC" in a single-byte code page gives 4,
    // and the final resize cuts the text back to 3. A count of 0 is a failed conversion and 1 an
    // empty text.
    const int n = WideCharToMultiByte(CP_ACP, 0, pszWide, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string text(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, pszWide, -1, text.data(), n, nullptr, nullptr);
    text.resize(static_cast<std::size_t>(n - 1));
    return text;
}

void PutLE32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }

} // namespace

std::string StiErrorText(HRESULT hr) {
    char* pszText = nullptr;
    // With ALLOCATE_BUFFER the system stores a buffer address in pszText, hence the cast, and the
    // buffer must go back through LocalFree.
    const DWORD n = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(hr), 0, reinterpret_cast<char*>(&pszText), 0, nullptr);
    std::string text = (n && pszText) ? std::string(pszText, n) : std::string("unknown error");
    if (pszText) LocalFree(pszText);
    // System messages end in a line break, which would split the log entry.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// Offsets are written out because in a 64-bit build the struct itself has 8-byte pointers and
// different offsets. The layout is direction at 0, command block at 4 to 13, its length at 14,
// data length at 16, then the two addresses at 20 and 24.
void StiPackRequest32(const StiEscapeRequest& request, std::uint8_t (&out)[32]) {
    std::memset(out, 0, sizeof out);
    PutLE32(out, request.dwDirection);
    std::memcpy(out + 4, request.cdb, STI_CDB_BYTES);
    std::memcpy(out + 14, &request.wCdbLength, 2);
    PutLE32(out + 16, request.dwDataLength);
    PutLE32(out + 20, static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(request.pData)));
    PutLE32(out + 24, static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(request.pStatus)));
    PutLE32(out + 28, request.dwReserved);
}

void StiMarkBuffer(std::uint8_t* pBuffer, std::size_t cb) {
    // Without this return, cb - 1 would wrap around for an empty buffer.
    if (!cb) return;
    pBuffer[0] = STI_BUFFER_MARKER;
    pBuffer[cb - 1] = STI_BUFFER_MARKER;
    // For 1000 bytes the marks fall at 0, 256, 768 and 999.
    for (std::size_t at = 256; at < cb; at += 512)
        pBuffer[at] = STI_BUFFER_MARKER;
}

StiFactoryC::~StiFactoryC() = default;

HRESULT StiFactoryC::CreateInstance(HINSTANCE hInstance, DWORD dwVersion, IStillImageW** ppSti,
                                    IUnknown* pOuter) {
    // The system's library only: a copy in the current or the host's folder is not taken.
    if (!m_hLibrary) m_hLibrary.reset(LoadLibraryExW(L"STI.DLL", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
    if (!m_hLibrary) return HRESULT_FROM_WIN32(GetLastError());
    auto pfn =
        reinterpret_cast<PfnStiCreateInstanceW>(GetProcAddress(m_hLibrary.get(), "StiCreateInstanceW"));
    if (!pfn) return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
    return pfn(hInstance, dwVersion, ppSti, pOuter);
}

void StiFactoryC::Unload() { m_hLibrary.reset(); }

bool StiFactoryC::IsWow64() { return ::IsWow64(); }

ScsiIoTypeSTI::ScsiIoTypeSTI(std::shared_ptr<StiFactoryC> factory, bool bWow64, int iPackingType,
                             DWORD dwLockTimeoutMs)
    : m_factory(std::move(factory)), m_bWow64(bWow64), m_iPackingType(iPackingType),
      m_dwLockTimeoutMs(dwLockTimeoutMs) {
    // The worker must exist before the first Run, so that the interface is already created on it.
    if (m_bWow64) StartWorker();
    try {
        Run([this] {
            LoadInterface();
            return 0;
        });
    } catch (...) {
        // A constructor that throws gets no destructor call, so the thread, which holds a pointer
        // to this object, has to be ended here.
        StopWorker();
        throw;
    }
}

ScsiIoTypeSTI::~ScsiIoTypeSTI() {
    KelSwallow("~ScsiIoTypeSTI", [this] {
        Run([this] {
            // The order matters: the device goes before the interface that created it, and the
            // library is unloaded last because the code of both objects lives in it.
            CloseDevice();
            FreeDeviceInformation();
            if (m_pSti) m_pSti->Release();
            m_pSti = nullptr;
            m_factory->Unload();
            return 0;
        });
    });
    // Comes after the cleanup, which still needs the worker under WOW64.
    StopWorker();
}

// Does not report failure: m_pSti stays null, and RefreshHere and OpenDevice then do nothing.
void ScsiIoTypeSTI::LoadInterface() {
    LogPrintf(LOG_IO_CMD, "STI: Checking platform");
    const OSVERSIONINFOW version = QueryWindowsVersion();
    const bool bNt = version.dwPlatformId == VER_PLATFORM_WIN32_NT;
    const bool bUsable =
        bNt ? version.dwMajorVersion > 4 : !(version.dwMajorVersion == 4 && version.dwMinorVersion == 0);
    if (!bUsable) return;
    IStillImageW* pSti = nullptr;
    const HRESULT hr =
        m_factory->CreateInstance(GetModuleHandleW(nullptr), STI_INTERFACE_VERSION, &pSti, nullptr);
    if (FAILED(hr) || !pSti) {
        LogPrintf(LOG_IO_CMD, "STI: StiCreateInstanceW failed. hResult==0x%08lx",
                  static_cast<unsigned long>(hr));
        return;
    }
    m_pSti = pSti;
    RefreshHere();
}

void ScsiIoTypeSTI::Refresh() {
    Run([this] {
        RefreshHere();
        return 0;
    });
}

void ScsiIoTypeSTI::FreeDeviceInformation() {
    if (m_pInformation) LocalFree(m_pInformation);
    m_pInformation = nullptr;
    m_dwCount = 0;
}

void ScsiIoTypeSTI::RefreshHere() {
    LogPrintf(LOG_IO_CMD, "STI: GetDeviceList");
    if (!m_pSti) return;
    FreeDeviceInformation();
    // A list the platform cannot give must read as empty: the count is not always written on failure.
    DWORD dwCount = 0;
    void* pBuffer = nullptr;
    const HRESULT hr = m_pSti->GetDeviceList(0, 0, &dwCount, &pBuffer);
    if (FAILED(hr)) {
        LogPrintf(LOG_IO_CMD, "STI: GetDeviceList failed. hResult==0x%08lx", static_cast<unsigned long>(hr));
        // A buffer may have been handed out even though the call failed.
        if (pBuffer) LocalFree(pBuffer);
        return;
    }
    // A count without a buffer would send the loops below through a null pointer.
    if (!pBuffer) dwCount = 0;
    m_pInformation = static_cast<STI_DEVICE_INFORMATIONW*>(pBuffer);
    m_dwCount = dwCount;
    LogPrintf(LOG_IO_CMD, "STI: GetDeviceList says %d devices", static_cast<int>(dwCount));

    m_entries.clear();
    // Copies the texts, so an entry someone still holds survives the freeing of the platform's
    // buffer. The internal name is a fixed array, and wcsnlen keeps the read inside it even
    // without a terminator.
    auto entryOf = [](const STI_DEVICE_INFORMATIONW& info) {
        auto entry = std::make_shared<StiDeviceNameStruct>();
        entry->description = Narrow(info.pszDeviceDescription).substr(0, STI_DESCRIPTION_CHARS);
        entry->internalName.assign(info.szDeviceInternalName,
                                   wcsnlen(info.szDeviceInternalName, kInternalNameChars));
        return entry;
    };

    wchar_t szLaunchDevice[kInternalNameChars] = {};
    wchar_t szLaunchEvent[kInternalNameChars] = {};
    DWORD dwEvent = 0;
    // When a device event started this process, the list holds just that device. With no launch
    // device, or one that is not in the list, all devices are offered.
    if (SUCCEEDED(m_pSti->GetSTILaunchInformation(szLaunchDevice, &dwEvent, szLaunchEvent)) &&
        szLaunchDevice[0]) {
        for (DWORD i = 0; i < dwCount; ++i) {
            if (wcsncmp(m_pInformation[i].szDeviceInternalName, szLaunchDevice, kInternalNameChars) != 0)
                continue;
            LogPrintf(LOG_IO_CMD, "STI: found by event!");
            m_entries.push_back(entryOf(m_pInformation[i]));
            return;
        }
    }
    for (DWORD i = 0; i < dwCount; ++i) {
        const STI_DEVICE_INFORMATIONW& info = m_pInformation[i];
        auto entry = entryOf(info);
        LogPrintf(LOG_IO_CMD, "STI: Device[%d]", static_cast<int>(i));
        LogPrintf(LOG_IO_CMD, "STI:   Name         = %s", entry->description.c_str());
        LogPrintf(LOG_IO_CMD, "STI:   InternalName = %s", Narrow(entry->internalName.c_str()).c_str());
        LogPrintf(LOG_IO_CMD, "STI:   PortName = %s", Narrow(info.pszPortName).c_str());
        m_entries.push_back(std::move(entry));
    }
}

void ScsiIoTypeSTI::SelectStiDevice(const std::wstring& internalName) {
    // Compare before overwriting the name. Selecting the same name again keeps the open device;
    // nothing is closed here, OpenDevice does that.
    if (!m_bSelected || internalName != m_selected) m_bReopen = true;
    m_selected = internalName;
    m_bSelected = true;
}

void ScsiIoTypeSTI::CloseDevice() {
    if (!m_pDevice) return;
    // The lock belongs to the device object, so it is given back before the release. The cached
    // escape answer is dropped too, as the next device may answer differently.
    if (m_bLocked) m_pDevice->UnLockDevice();
    m_bLocked = false;
    m_pDevice->Release();
    m_pDevice = nullptr;
    m_bEscapeKnown = false;
}

bool ScsiIoTypeSTI::OpenDevice() {
    return Run([this] {
               if (m_pDevice && !m_bReopen) return 1;
               CloseDevice();
               // Clearing this before the attempt loses nothing: after a failure m_pDevice is
               // null, so the next call tries again.
               m_bReopen = false;
               if (!m_pSti || !m_bSelected) return 0;
               // CreateDevice takes a writable string, so it gets a copy.
               std::wstring name = m_selected;
               IStiDevice* pDevice = nullptr;
               const HRESULT hr = m_pSti->CreateDevice(name.data(), STI_CREATE_MODE, &pDevice, nullptr);
               if (FAILED(hr) || !pDevice) {
                   LogPrintf(LOG_IO_CMD, "STI: CreateDevice() failed. hResult==0x%08lx",
                             static_cast<unsigned long>(hr));
                   LogPrintf(LOG_IO_CMD, "Error means: %s", StiErrorText(hr).c_str());
                   return 0;
               }
               m_pDevice = pDevice;
               return 1;
           }) != 0;
}

bool ScsiIoTypeSTI::LockDevice() {
    return Run([this] {
               // Locks are not counted: a second call succeeds without locking again, and one
               // UnlockDevice releases the device.
               if (!m_pDevice || m_bLocked) return 1;
               if (FAILED(m_pDevice->LockDevice(m_dwLockTimeoutMs))) return 0;
               m_bLocked = true;
               return 1;
           }) != 0;
}

void ScsiIoTypeSTI::UnlockDevice() {
    Run([this] {
        if (m_pDevice && m_bLocked) m_pDevice->UnLockDevice();
        m_bLocked = false;
        return 0;
    });
}

bool ScsiIoTypeSTI::QueryEscapeFlag() {
    return Run([this] {
               if (!m_pDevice) return 0;
               if (!m_bEscapeKnown) {
                   // Starts at 0, so a device that writes no answer reads as false. That result is
                   // also kept until the device is closed.
                   DWORD dwAnswer = 0;
                   DWORD cbActual = 0;
                   // Under WOW64 the answer comes back in the output buffer; otherwise the address
                   // of the answer is passed as the input data.
                   if (m_bWow64)
                       m_pDevice->Escape(STI_ESCAPE_QUERY, nullptr, 0, &dwAnswer, sizeof dwAnswer, &cbActual);
                   else
                       m_pDevice->Escape(STI_ESCAPE_QUERY, &dwAnswer, sizeof dwAnswer, nullptr, 0, nullptr);
                   m_bEscapeAnswer = dwAnswer == 1;
                   m_bEscapeKnown = true;
               }
               return m_bEscapeAnswer ? 1 : 0;
           }) != 0;
}

void ScsiIoTypeSTI::SendCustom(StiEscapeRequest& request) {
    Run([this, &request] {
        // The caller learns the outcome only from its status block. That block is left untouched
        // when no device is open or the command is refused, so it should be preset before the
        // call.
        try {
            if (!m_pDevice) {
                LogPrintf(LOG_IOCMD_64, "64BIT Custom - NOT OPEN 523\n");
            } else if (!m_bWow64) {
                LogPrintf(LOG_IOCMD_64, "64BIT Custom - NOT 64BIT 545\n");
                m_pDevice->Escape(STI_ESCAPE_COMMAND, &request, sizeof request, nullptr, 0, nullptr);
            } else if (m_iPackingType == STI_PACKING_UNSUPPORTED) {
                // The command is not sent, and the caller waits in Run until the box is closed.
                MessageBoxA(nullptr, "Unsupported 64-bit STI Command.", "TOVEK Error", MB_OK | MB_ICONERROR);
            } else {
                SendRepacked(request);
            }
        } catch (...) {
            LogPrintf(LOG_IOCMD_64, "64BIT Custom - 555\n");
        }
        return 0;
    });
}

// The 64-bit driver cannot use a 32-bit process's addresses, so the data travels inside the escape.
void ScsiIoTypeSTI::SendRepacked(StiEscapeRequest& request) {
    std::uint8_t header[32];
    StiPackRequest32(request, header);
    const std::size_t cbData = request.dwDataLength;
    std::vector<std::uint8_t> in;
    std::vector<std::uint8_t> out;
    // Reading 36 bytes sends 28 and expects 68 + 36 = 104 back. Writing 512 bytes sends 24 + 512 =
    // 536 and expects 72. A command without data takes the write branch with the bare 24-byte
    // header.
    if (request.dwDirection == STI_DIR_IN) {
        in.assign(header, header + STI_REPACK_READ_HEADER);
        out.resize(cbData + STI_REPACK_READ_EXTRA);
    } else {
        in.assign(header, header + STI_REPACK_WRITE_HEADER);
        if (cbData && request.pData)
            in.insert(in.end(), static_cast<const std::uint8_t*>(request.pData),
                      static_cast<const std::uint8_t*>(request.pData) + cbData);
        out.resize(STI_REPACK_WRITE_ANSWER);
    }
    StiMarkBuffer(out.data(), out.size());
    DWORD cbActual = 0;
    m_pDevice->Escape(STI_ESCAPE_COMMAND, in.data(), static_cast<DWORD>(in.size()), out.data(),
                      static_cast<DWORD>(out.size()), &cbActual);
    // Only a complete answer is used; otherwise neither status nor data is copied, and marker
    // bytes cannot pass for scanner data.
    if (cbActual != out.size()) {
        LogPrintf(LOG_IOCMD_64, "64BIT Custom - %lu of %lu bytes answered; refused\n",
                  static_cast<unsigned long>(cbActual), static_cast<unsigned long>(out.size()));
        return;
    }
    // Both answer sizes cover the 68 status bytes; the last 4 of a write answer are not used.
    if (request.pStatus) std::memcpy(request.pStatus, out.data(), sizeof(StiStatusBlock));
    if (request.dwDirection == STI_DIR_IN && cbData && request.pData)
        std::memcpy(request.pData, out.data() + STI_REPACK_READ_EXTRA, cbData);
}

// ---- The worker of a WOW64 process ----

int ScsiIoTypeSTI::Run(const std::function<int()>& op) {
    // An operation already on the worker must run in place, because waiting for the worker there
    // would wait for itself.
    if (!m_bWow64 || !m_hThread || GetCurrentThreadId() == m_dwWorkerId.load()) return op();
    // Admits one caller at a time, since there is a single slot for the pending operation and its
    // result.
    WaitForSingleObject(m_hGate.get(), INFINITE);
    KelScopeExit openGate([this] {
        m_bIdle = true;
        SetEvent(m_hGate.get());
    });
    if (!m_bIdle) return op();
    m_bIdle = false;
    WaitForSingleObject(m_hReady.get(), INFINITE);
    // Borrowing the caller's object works because the caller does not leave before the worker
    // signals that it is done.
    m_pPendingOp = &op;
    m_iPendingResult = 0;
    m_bPendingThrew = false;
    ResetEvent(m_hDone.get());
    SetEvent(m_hRequest.get());
    // The first check is immediate, then one follows every 100 ms, so a slow operation is noticed
    // up to that much late.
    while (WaitForSingleObject(m_hDone.get(), 0) != WAIT_OBJECT_0)
        Sleep(kPollMs);
    m_pPendingOp = nullptr;
    if (m_bPendingThrew) throw m_iPendingResult;
    return m_iPendingResult;
}

void ScsiIoTypeSTI::StartWorker() {
    // Auto-reset events, each releasing one wait; only the gate starts signalled, so the first
    // caller gets in.
    m_hGate.reset(CreateEventW(nullptr, FALSE, TRUE, nullptr));
    m_hReady.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    m_hDone.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    m_hRequest.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    m_hQuit.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!m_hGate || !m_hReady || !m_hDone || !m_hRequest || !m_hQuit)
        throw static_cast<int>(KEL_ERR_NOMEMORY);
    m_bIdle = true;
    m_hThread.reset(CreateThread(nullptr, 0, &ScsiIoTypeSTI::WorkerMain, this, 0, nullptr));
    if (!m_hThread) throw static_cast<int>(KEL_ERR_NOMEMORY);
    // Run compares thread ids, so the worker must have published its own before any operation is
    // sent.
    while (m_dwWorkerId.load() == 0)
        Sleep(kPollMs);
}

void ScsiIoTypeSTI::StopWorker() {
    if (!m_hThread) return;
    SetEvent(m_hQuit.get());
    WaitForSingleObject(m_hThread.get(), kWorkerQuitWaitMs);
    m_hThread.reset();
    m_dwWorkerId.store(0);
}

DWORD WINAPI ScsiIoTypeSTI::WorkerMain(void* pContext) {
    return static_cast<DWORD>(KelBarrier("STI worker", [pContext] {
        static_cast<ScsiIoTypeSTI*>(pContext)->WorkerLoop();
        return 0;
    }));
}

void ScsiIoTypeSTI::WorkerLoop() {
    m_dwWorkerId.store(GetCurrentThreadId());
    HANDLE waits[2] = {m_hRequest.get(), m_hQuit.get()};
    for (;;) {
        // Signalled once per round, so Run posts an operation only when the previous one has been
        // finished.
        SetEvent(m_hReady.get());
        DWORD dwWait;
        for (;;) {
            dwWait = WaitForMultipleObjects(2, waits, FALSE, kWorkerStepMs);
            MSG msg;
            // Messages for windows owned by this thread are delivered only if it pumps them, and
            // waiting on the events alone would not do that.
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            if (dwWait != WAIT_TIMEOUT) break;
        }
        if (dwWait == WAIT_OBJECT_0 + 1 || dwWait == WAIT_FAILED) {
            // Releases a caller that may still be polling for the end of its operation.
            SetEvent(m_hDone.get());
            return;
        }
        try {
            m_iPendingResult = (*m_pPendingOp)();
        } catch (int iCode) {
            // The code crosses to the calling thread as a value, and Run throws it again there.
            m_iPendingResult = iCode;
            m_bPendingThrew = true;
        } catch (...) {
            // Any other exception becomes a plain 0, which OpenDevice and LockDevice return as
            // false.
            m_iPendingResult = 0;
        }
        SetEvent(m_hDone.get());
    }
}
