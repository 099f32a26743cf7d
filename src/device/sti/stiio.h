// The Still Image device list: the platform's interface, its devices, the opened device with its lock,
// and the vendor escape that carries a command block. A 32-bit process on 64-bit Windows makes every
// call on one worker thread and sends the escape's data inline.
#pragma once

#include <windows.h>

#include <sti.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/winkit.h"

inline constexpr DWORD STI_INTERFACE_VERSION = 2;
inline constexpr DWORD STI_CREATE_MODE = STI_DEVICE_CREATE_BOTH;
inline constexpr STI_RAW_CONTROL_CODE STI_ESCAPE_COMMAND = 1;
inline constexpr STI_RAW_CONTROL_CODE STI_ESCAPE_QUERY = 2;
inline constexpr DWORD STI_DEFAULT_LOCK_TIMEOUT_MS = 1000;
inline constexpr std::size_t STI_CDB_BYTES = 10;
inline constexpr std::size_t STI_SENSE_BYTES = 64;
inline constexpr std::size_t STI_DESCRIPTION_CHARS = 128;
inline constexpr int STI_PACKING_INLINE = 0;      // under WOW64 the data travels inside the escape
inline constexpr int STI_PACKING_UNSUPPORTED = 1; // under WOW64 the command is refused
inline constexpr std::uint8_t STI_BUFFER_MARKER = 98;

// Direction word of the escape request.
enum StiDirection : std::uint32_t {
    STI_DIR_NONE = 0,
    STI_DIR_IN = 1,
    STI_DIR_OUT = 2,
};

// The status word of a command, followed in memory by its sense bytes.
struct StiStatusBlock {
    std::uint32_t dwStatus;
    std::uint8_t sense[STI_SENSE_BYTES];
};
static_assert(sizeof(StiStatusBlock) == 68);

// The escape request, passed to the device by address. The two addresses are pointer-sized.
struct StiEscapeRequest {
    std::uint32_t dwDirection;
    std::uint8_t cdb[STI_CDB_BYTES];
    std::uint16_t wCdbLength;
    std::uint32_t dwDataLength;
    void* pData;
    StiStatusBlock* pStatus;
    std::uint32_t dwReserved;
};
#if defined(_WIN32) && !defined(_WIN64)
static_assert(offsetof(StiEscapeRequest, cdb) == 4 && offsetof(StiEscapeRequest, wCdbLength) == 14 &&
              offsetof(StiEscapeRequest, dwDataLength) == 16 && offsetof(StiEscapeRequest, pData) == 20 &&
              offsetof(StiEscapeRequest, pStatus) == 24 && offsetof(StiEscapeRequest, dwReserved) == 28 &&
              sizeof(StiEscapeRequest) == 32);
#else
static_assert(offsetof(StiEscapeRequest, pData) == 24 && offsetof(StiEscapeRequest, pStatus) == 32 &&
              sizeof(StiEscapeRequest) == 48);
#endif

// What the 64-bit side of a WOW64 escape receives: the request in its 32-bit layout, then the data.
inline constexpr std::size_t STI_REPACK_READ_HEADER = 28;  // up to the status address
inline constexpr std::size_t STI_REPACK_WRITE_HEADER = 24; // up to the data address
inline constexpr std::size_t STI_REPACK_READ_EXTRA = 68;   // status and sense before the data
inline constexpr std::size_t STI_REPACK_WRITE_ANSWER = 72;
// The request in its 32-bit layout, addresses cut to 32 bits (the other side does not use them).
void StiPackRequest32(const StiEscapeRequest& request, std::uint8_t (&out)[32]);
// Marks a buffer at its first and last byte and every 512 bytes from offset 256.
void StiMarkBuffer(std::uint8_t* pBuffer, std::size_t cb);

// One Still Image device as the list offers it to the driver's AcceptStiDevice.
struct StiDeviceNameStruct {
    std::string description; // at most STI_DESCRIPTION_CHARS characters
    std::wstring internalName;
};

// Where the list gets its interface. The default loads STI.DLL from the system folder.
class StiFactoryC {
public:
    virtual ~StiFactoryC();
    virtual HRESULT CreateInstance(HINSTANCE hInstance, DWORD dwVersion, IStillImageW** ppSti,
                                   IUnknown* pOuter);
    virtual void Unload();
    // Whether this process is a 32-bit one on 64-bit Windows; never for a 64-bit process.
    virtual bool IsWow64();

private:
    KelModule m_hLibrary;
};

class ScsiIoTypeSTI {
public:
    ScsiIoTypeSTI(std::shared_ptr<StiFactoryC> factory, bool bWow64, int iPackingType, DWORD dwLockTimeoutMs);
    ~ScsiIoTypeSTI();
    ScsiIoTypeSTI(const ScsiIoTypeSTI&) = delete;
    ScsiIoTypeSTI& operator=(const ScsiIoTypeSTI&) = delete;

    // Reads the device list again.
    void Refresh();
    const std::vector<std::shared_ptr<StiDeviceNameStruct>>& Entries() const { return m_entries; }

    // Chooses the device the next OpenDevice opens; another name than before re-opens it.
    void SelectStiDevice(const std::wstring& internalName);
    bool HasSelectedDevice() const { return m_bSelected; }
    const std::wstring& SelectedName() const { return m_selected; }
    // Opens the selected device unless it is open already; false when it is not open afterwards.
    bool OpenDevice();
    bool IsOpen() const { return m_pDevice != nullptr; }
    bool IsLocked() const { return m_bLocked; }
    // False when the device refused its lock; true when it is locked (or no device is open).
    bool LockDevice();
    void UnlockDevice();
    // Escape query 2, asked once per list: true when the device answers 1.
    bool QueryEscapeFlag();
    // Runs a command block through the escape; failures are logged, never thrown.
    void SendCustom(StiEscapeRequest& request);

    bool IsWow64() const { return m_bWow64; }
    DWORD WorkerThreadId() const { return m_dwWorkerId.load(); }

private:
    // Runs an operation on the worker under WOW64, else here; a code it throws comes back thrown.
    int Run(const std::function<int()>& op);
    void StartWorker();
    void StopWorker();
    static DWORD WINAPI WorkerMain(void* pContext);
    void WorkerLoop();

    void LoadInterface();
    void RefreshHere();
    void CloseDevice();
    void FreeDeviceInformation();
    void SendRepacked(StiEscapeRequest& request);

    std::shared_ptr<StiFactoryC> m_factory;
    const bool m_bWow64;
    const int m_iPackingType;
    const DWORD m_dwLockTimeoutMs;
    IStillImageW* m_pSti = nullptr;
    STI_DEVICE_INFORMATIONW* m_pInformation = nullptr;
    DWORD m_dwCount = 0;
    std::vector<std::shared_ptr<StiDeviceNameStruct>> m_entries;
    std::wstring m_selected;
    bool m_bReopen = false;
    bool m_bSelected = false;
    IStiDevice* m_pDevice = nullptr;
    bool m_bLocked = false;
    bool m_bEscapeKnown = false;
    bool m_bEscapeAnswer = false;

    KelKernelHandle m_hThread;
    std::atomic<DWORD> m_dwWorkerId{0};
    KelKernelHandle m_hGate, m_hReady, m_hDone, m_hRequest, m_hQuit;
    bool m_bIdle = true;
    const std::function<int()>* m_pPendingOp = nullptr;
    int m_iPendingResult = 0;
    bool m_bPendingThrew = false;
};

// The text of an HRESULT for the log.
std::string StiErrorText(HRESULT hr);
