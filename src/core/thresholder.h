// The optional software thresholder library THR.DLL and its nine entry points.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/kelapi.h"

// The thresholder's records, as its entry points take them.
struct ThrPropertyRecord {
    std::uint32_t dwWord0; // 0 on the call
    std::uint32_t dwWord1; // 1 on the call
    std::uint32_t dwWord2; // 31 on the call
    std::uint32_t dwKind;  // the property's kind, written by the library
};
struct ThrHandleRecord {
    std::uint32_t dwKind; // 5: the kind the scan stage works with
    KelWord hHandle;      // the opened thresholder, written by the library
};

inline constexpr std::uint32_t THR_HIGHEST_SPEED = 0x2000000;
inline constexpr std::size_t THR_VERSION_MAX = 511;
inline constexpr const char* THR_NOT_USED_TEXT = "Picture Elements Thresholder Not Used";
inline constexpr const wchar_t* THR_LIBRARY_NAME = L"THR.DLL";

// Every entry point answers 0 for success.
using ThrVerLenFn = std::int32_t(KEL_CALLBACK*)(std::uint32_t* pcchVersion);
using ThrVerCopyFn = std::int32_t(KEL_CALLBACK*)(char* pszVersion, std::uint32_t cchBuffer);
using ThrEnumFn = std::int32_t(KEL_CALLBACK*)(std::uint32_t* pdwCount);
using ThrPropNumFn = std::int32_t(KEL_CALLBACK*)(std::uint32_t dwPosition, ThrPropertyRecord* pProperty);
using ThrPropHndlFn = std::int32_t(KEL_CALLBACK*)(ThrHandleRecord* pHandle, std::uint32_t dwProperty, KelWord pValue);
using ThrOpenFn = std::int32_t(KEL_CALLBACK*)(ThrHandleRecord* pHandle, std::uint32_t dwFlags);
using ThrCloseFn = std::int32_t(KEL_CALLBACK*)(ThrHandleRecord* pHandle);
using ThrInitFn = std::int32_t(KEL_CALLBACK*)();
using ThrDeInitFn = std::int32_t(KEL_CALLBACK*)();

class SDKThresholderC {
public:
    SDKThresholderC() { Reset(); }
    ~SDKThresholderC() { Close(); }
    SDKThresholderC(const SDKThresholderC&) = delete;
    SDKThresholderC& operator=(const SDKThresholderC&) = delete;

    // No library, no entry points, the "not used" version text.
    void Reset();
    // Loads THR.DLL from the module's folder or the system folder and opens it at its highest speed; any
    // problem is logged and leaves it unloaded.
    void Load(const std::wstring& moduleFolder);
    // Closes an opened thresholder and frees the library.
    void Close();

    bool IsLoaded() const { return m_hLibrary != nullptr; }
    const char* GetVersion() const { return m_Version.c_str(); }
    const std::vector<std::uint32_t>& GetPropertyKinds() const { return m_PropertyKinds; }
    const ThrHandleRecord& GetHandle() const { return m_Handle; }

private:
    bool Bind();
    void Unload();

    HMODULE m_hLibrary = nullptr;
    ThrVerLenFn m_pfnVerLen = nullptr;
    ThrVerCopyFn m_pfnVerCopy = nullptr;
    ThrEnumFn m_pfnEnum = nullptr;
    ThrPropNumFn m_pfnPropNum = nullptr;
    ThrPropHndlFn m_pfnPropHndl = nullptr;
    ThrOpenFn m_pfnOpen = nullptr;
    ThrCloseFn m_pfnClose = nullptr;
    ThrInitFn m_pfnInit = nullptr;
    ThrDeInitFn m_pfnDeInit = nullptr;
    ThrHandleRecord m_Handle{};
    std::vector<std::uint32_t> m_PropertyKinds;
    std::string m_Version;
};
