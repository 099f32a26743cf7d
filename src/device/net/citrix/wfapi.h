// Our declarations of what the module uses of the Citrix server API (WFAPI.DLL) and of the ICA client's
// virtual-driver interface; the stand-ins in standins/ build against this same header.
#pragma once

#include <windows.h>

#include <cstdint>

namespace wfapi {

inline constexpr const wchar_t* LIBRARY = L"WFAPI.DLL";
inline constexpr HANDLE CURRENT_SERVER = nullptr;
inline constexpr DWORD CURRENT_SESSION = static_cast<DWORD>(-1);
inline constexpr int SESSION_INFO_CLASS = 4; // a text whose first byte is non-zero inside a session
inline constexpr int CHANNEL_QUERY_CLIENT_DATA = 0;

using OpenFn = HANDLE(WINAPI*)(HANDLE hServer, DWORD dwSession, LPSTR pszName);
using QueryFn = BOOL(WINAPI*)(HANDLE hChannel, int iClass, PVOID* ppBuffer, DWORD* pcbReturned);
using QuerySessionFn = BOOL(WINAPI*)(HANDLE hServer, DWORD dwSession, int iClass, LPSTR* ppBuffer,
                                     DWORD* pcbReturned);
using CloseFn = BOOL(WINAPI*)(HANDLE hChannel);
using FreeFn = void(WINAPI*)(PVOID pMemory);
using WriteFn = BOOL(WINAPI*)(HANDLE hChannel, PCHAR pBuffer, ULONG cbLength, PULONG pcbWritten);
using ReadFn = BOOL(WINAPI*)(HANDLE hChannel, ULONG ulTimeout, PCHAR pBuffer, ULONG cbBuffer, PULONG pcbRead);

// The client's module header as the channel query answers it: 50 bytes, packed.
#pragma pack(push, 1)
struct ModuleHeader {
    std::uint16_t ByteCount;
    std::uint8_t ModuleCount;
    std::uint8_t ModuleClass;
    std::uint8_t VersionL;
    std::uint8_t VersionH;
    char ModuleName[13];
    char HostModuleName[9];
    std::uint16_t ModuleDate;
    std::uint16_t ModuleTime;
    std::uint32_t ModuleSize;
    std::uint32_t ChannelMask;
    std::uint16_t Flags;
    std::uint16_t MaxDataSize;
    std::uint8_t Reserved[6];
};
#pragma pack(pop)
static_assert(sizeof(ModuleHeader) == 50);

inline constexpr std::uint8_t MODULE_CLASS_VIRTUAL_DRIVER = 3;
inline constexpr std::uint8_t MODULE_VERSION = 1;
inline constexpr const char* HOST_MODULE_NAME = "ICA";

} // namespace wfapi

// The ICA client's side: the virtual-driver interface through which the client engine loads this module.
// Every procedure answers one of the status codes below.
namespace vd {

inline constexpr const char* LOAD_EXPORT = "Load";

enum Status : int {
    VD_SUCCESS = 0,
    VD_NOTHING_TO_SEND = 21,
    VD_NO_BUFFER = 30,
    VD_BUFFER_TOO_SMALL = 1004,
    VD_BAD_ARGUMENT = 1011,
};

// Requests a driver makes of the engine.
enum InfoClass : int {
    INFO_WRITE_HOOK = 10,   // set-information: the data-arrival hook in, the output procedures out
    INFO_OPEN_CHANNEL = 33, // query-information: a channel name in, its number out
};

// Every fragment on the channel travels behind this header, little-endian.
#pragma pack(push, 1)
struct FragmentHeader {
    std::uint16_t wChannel;
    std::uint16_t wSize;
};
#pragma pack(pop)
static_assert(sizeof(FragmentHeader) == 4);
inline constexpr std::uint32_t FRAGMENT_HEADER_SIZE = sizeof(FragmentHeader);

struct Driver;

using EngineQueryFn = int(WINAPI*)(Driver* pDriver, int iClass, void* pInfo, std::uint32_t cbInfo);
using EngineSetFn = int(WINAPI*)(Driver* pDriver, int iClass, void* pInfo, std::uint32_t cbInfo);

// One virtual driver as the engine knows it: the engine's requests and a word the driver may keep.
struct Driver {
    EngineQueryFn pfnQueryInformation;
    EngineSetFn pfnSetInformation;
    void* pEngine;
    void* pPrivate;
};

struct OpenChannel {
    char szName[8];         // in: the channel's 7 letters
    std::uint16_t wChannel; // out
};

using DataArrivalFn = void(WINAPI*)(void* pContext, std::uint16_t wChannel, const std::uint8_t* pData,
                                    std::uint16_t cbData);
// Output procedures: reserve room for one write, fill it (a fragment header, then bytes) and write it.
using ReserveFn = int(WINAPI*)(void* pOutput, std::uint16_t cbSize);
using AppendFn = int(WINAPI*)(void* pOutput, const void* pData, std::uint16_t cbData);
using AppendHeaderFn = int(WINAPI*)(void* pOutput, std::uint16_t wChannel, std::uint16_t cbSize);
using WriteFn = int(WINAPI*)(void* pOutput);

struct WriteHook {
    // in
    std::uint16_t wChannel;
    DataArrivalFn pfnDataArrival;
    void* pArrivalContext;
    // out
    void* pOutput;
    ReserveFn pfnReserve;
    AppendFn pfnAppend;
    AppendHeaderFn pfnAppendHeader;
    WriteFn pfnWrite;
    std::uint16_t wMaximumWrite; // the fragment header included
};

struct OpenParams {
    std::uint32_t dwChannelMask; // out: 1 << the channel's number
};

// The procedures Load hands the engine.
struct Procedures {
    int(WINAPI* pfnLoad)(Driver* pDriver);
    int(WINAPI* pfnUnload)(Driver* pDriver);
    int(WINAPI* pfnOpen)(Driver* pDriver, OpenParams* pParams, std::uint32_t* pcbOut);
    int(WINAPI* pfnClose)(Driver* pDriver);
    // Fills the module header; pcbNeeded gets its size.
    int(WINAPI* pfnInformation)(Driver* pDriver, void* pBuffer, std::uint32_t cbBuffer,
                                std::uint32_t* pcbNeeded);
    int(WINAPI* pfnPoll)(Driver* pDriver);
    int(WINAPI* pfnQueryInformation)(Driver* pDriver, void* pInfo, std::uint32_t* pcbOut);
    int(WINAPI* pfnSetInformation)(Driver* pDriver, void* pInfo, std::uint32_t cbInfo);
};

using LoadFn = int(WINAPI*)(Procedures* pTable);

inline constexpr std::uint32_t QUERY_INFORMATION_SIZE = 16;

} // namespace vd
