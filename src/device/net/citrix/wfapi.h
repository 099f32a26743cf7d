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

} // namespace wfapi
