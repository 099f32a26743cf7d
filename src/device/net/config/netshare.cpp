// The three ways a folder is shared: the elevation program, the network-share functions of Windows, the
// elevated share object. Each reports only success or failure.
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "base/sdkprint.h"
#include "base/winkit.h"
#include "device/net/config/netconfig.h"

namespace netconfig {

namespace {

// Counted in wide characters, with the terminating zero.
constexpr int WIDE_TEXT_MAX = 2048;
constexpr DWORD SHARE_TYPE_DISK = 0;
constexpr DWORD SHARE_PERMISSION_READ = 1;
constexpr DWORD SHARE_UNLIMITED_USES = static_cast<DWORD>(-1);
// The level tells the function which record layout it is given, so it has to change together with
// ShareInfo2; SVRAPI_LEVEL is tied to ShareInfo50 in the same way.
constexpr short NETAPI_LEVEL = 2;
constexpr short SVRAPI_LEVEL = 50;
constexpr unsigned short SVRAPI_FLAGS = 0x0101;
// Slots count from zero: 0 to 2 are the common COM operations, 3 to 7 the five others, which makes
// 8 the ninth entry of the table.
constexpr std::size_t ELEVATED_ADD_SLOT = 8; // after the three common COM operations and five others
constexpr std::size_t ELEVATED_REMOVE_SLOT = 9;

using Library = KelModule;
using Handle = KelKernelHandle;

std::wstring Wide(const char* psz) {
    wchar_t sz[WIDE_TEXT_MAX];
    // The length -1 converts up to and including the terminating zero. A text that does not fit
    // makes the call fail, and the result is then empty, not shortened.
    if (MultiByteToWideChar(CP_ACP, 0, psz, -1, sz, WIDE_TEXT_MAX) == 0) return {};
    return sz;
}

// The network-share record of level 2.
struct ShareInfo2 {
    wchar_t* pszNetName;
    DWORD dwType;
    wchar_t* pszRemark;
    DWORD dwPermissions;
    DWORD dwMaxUses;
    DWORD dwCurrentUses;
    wchar_t* pszPath;
    wchar_t* pszPassword;
};

// The record of level 50 of the oldest Windows: a 13-byte name field.
struct ShareInfo50 {
    char szNetName[SHARE_NAME_MAX + 1];
    unsigned char bType;
    unsigned short wFlags;
    char* pszRemark;
    char* pszPath;
    char szReadWritePassword[9];
    char szReadOnlyPassword[9];
};
#if defined(_WIN32) && !defined(_WIN64)
// On 32 bits the fields take 13 + 1 + 2 + 4 + 4 + 9 + 9 = 42 bytes, rounded up to 44 for the
// alignment of the pointers. Wider pointers give another size, hence the condition.
static_assert(sizeof(ShareInfo50) == 44);
#endif

using NetShareAddFn = DWORD(WINAPI*)(wchar_t*, DWORD, BYTE*, DWORD*);
using NetShareDelFn = DWORD(WINAPI*)(wchar_t*, wchar_t*, DWORD);
using SvrShareAddFn = unsigned(WINAPI*)(const char*, short, char*, unsigned short);
using SvrShareDelFn = unsigned(WINAPI*)(const char*, const char*, unsigned short);

// A library that did not load and a function it does not have both give null, so callers need one
// test before they try the next library. The pointer is good only while the library stays loaded.
template <class Fn> Fn Lookup(const Library& library, const char* pszName) {
    return library ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(library.get(), pszName)))
                   : nullptr;
}

// Turns each route's own result into 0 or NETCFG_ERR_SHARE; the original code survives only in the
// log line.
int FromResult(unsigned long result, const char* pszWhat) {
    if (result == 0) return 0;
    // The network-share functions fail with positive codes: any of them is a failure.
    LogPrintf(LOG_IO_CMD, "%s failed: %lu\n", pszWhat, result);
    return NETCFG_ERR_SHARE;
}

std::string ElevationProgramPath() {
    char szWindows[MAX_PATH] = "";
    GetWindowsDirectoryA(szWindows, MAX_PATH);
    std::string path = szWindows;
    // The Windows folder ends in a backslash only when it is a drive's root, and back() must not
    // be called on an empty text.
    if (path.empty() || path.back() != '\\') path += '\\';
    return path + ELEVATION_PROGRAM;
}

int RunElevationProgram(const char* pszParameters) {
    const std::string program = ElevationProgramPath();
    SHELLEXECUTEINFOA info = {};
    info.cbSize = sizeof info;
    // Without SEE_MASK_NOCLOSEPROCESS no process handle comes back and there would be nothing to
    // wait for. The other flag keeps Windows from showing its own error box.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    info.hwnd = nullptr;
    info.lpVerb = ELEVATION_VERB;
    info.lpFile = program.c_str();
    info.lpParameters = pszParameters;
    info.nShow = SW_SHOWNORMAL;
    // A start can succeed without giving a process handle; its outcome could not be learned, so it
    // counts as a failure.
    if (!ShellExecuteExA(&info) || !info.hProcess) {
        LogPrintf(LOG_IO_CMD, "%s could not be started\n", program.c_str());
        return NETCFG_ERR_SHARE;
    }
    Handle process(info.hProcess);
    // The caller is held until the program ends, because its exit code is the only word on whether
    // the share was changed.
    WaitForSingleObject(process.get(), INFINITE);
    // Starts as a failure, so an exit code that cannot be read is not taken for success.
    DWORD dwExit = 1;
    if (!GetExitCodeProcess(process.get(), &dwExit)) dwExit = 1;
    return FromResult(dwExit, "The elevation program");
}

// COM for one call: a thread already in the other COM mode is used as it is and left so.
class ComScope {
public:
    ComScope() : m_hr(CoInitialize(nullptr)) {}
    ~ComScope() {
        // Each successful CoInitialize, also one that finds COM already running in this mode,
        // needs its own CoUninitialize. RPC_E_CHANGED_MODE is a failure code and so is not
        // balanced here.
        if (SUCCEEDED(m_hr)) CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;
    bool Usable() const { return SUCCEEDED(m_hr) || m_hr == RPC_E_CHANGED_MODE; }

private:
    HRESULT m_hr;
};

struct ComReleaser {
    void operator()(IUnknown* p) const { p->Release(); }
};

template <class Call> int CallElevatedObject(std::size_t iSlot, Call call) {
    // Declared before the object's owner on purpose: destruction runs in reverse, so the object is
    // released while COM is still up.
    ComScope com;
    if (!com.Usable()) return NETCFG_ERR_SHARE;
    IUnknown* pRaw = nullptr;
    const HRESULT hrCreate = CreateElevatedObject(nullptr, CLSID_ELEVATED_SHARE, IID_ELEVATED_SHARE,
                                                  reinterpret_cast<void**>(&pRaw));
    if (FAILED(hrCreate) || !pRaw) {
        LogPrintf(LOG_IO_CMD, "The elevated share object could not be created: 0x%08lx\n",
                  static_cast<unsigned long>(hrCreate));
        return NETCFG_ERR_SHARE;
    }
    std::unique_ptr<IUnknown, ComReleaser> object(pRaw);
    // A COM object begins with the pointer to its table of operations. The slot is not checked
    // against the table's size, so slot and function type must match the interface.
    void** pTable = *reinterpret_cast<void***>(pRaw);
    // Only a zero result passes; a nonzero success code such as S_FALSE is reported as a failure
    // too.
    return FromResult(static_cast<unsigned long>(call(pTable[iSlot], pRaw)), "The elevated share object");
}

} // namespace

// COM must already be initialised on the calling thread; CallElevatedObject sees to that with its
// ComScope.
HRESULT CreateElevatedObject(HWND hOwner, REFCLSID clsid, REFIID iid, void** ppObject) {
    // A class identifier takes 38 characters with its braces and hyphens, 39 with the terminating
    // zero.
    wchar_t szClass[64];
    if (StringFromGUID2(clsid, szClass, 64) == 0) return E_INVALIDARG;
    const std::wstring name = std::wstring(ELEVATION_MONIKER) + szClass;
    BIND_OPTS3 options = {};
    options.cbStruct = sizeof options;
    options.dwClassContext = CLSCTX_LOCAL_SERVER;
    // The window that owns the consent prompt; CallElevatedObject passes none.
    options.hwnd = hOwner;
    return CoGetObject(name.c_str(), &options, iid, ppObject);
}

// Both buffers are changed to upper case in place, even when the name is then refused.
// NetworkShareScanner and EnsureSetupFolderShared go on with the changed texts, so this is part of
// the contract.
int NetworkSetup::AddNetworkShare(char* pszPath, char* pszShare, const char* pszRemark) const {
    CharUpperA(pszPath);
    CharUpperA(pszShare);
    if (!IsValidShareName(pszShare)) return NETCFG_ERR_SHARE;
    switch (ChooseShareRoute(m_windows)) {
    case ShareRoute::ElevationProgram: {
        char szParameters[3 * PATH_BUFFER];
        std::snprintf(szParameters, sizeof szParameters, ELEVATION_ADD_FORMAT, pszPath, pszShare, pszRemark);
        return RunElevationProgram(szParameters);
    }
    case ShareRoute::NetworkFunctions: {
        // Not const, because the record holds plain pointers into these strings; they must live
        // until the call returns.
        std::wstring share = Wide(pszShare), remark = Wide(pszRemark), path = Wide(pszPath);
        const Library netapi(LoadLibraryA("NETAPI32.DLL"));
        // The order is a fallback by presence: SVRAPI.DLL is tried only when NETAPI32.DLL or its
        // function is missing. A failure reported by NetShareAdd itself is final.
        if (auto pfnAdd = Lookup<NetShareAddFn>(netapi, "NetShareAdd")) {
            ShareInfo2 info = {
                share.data(), SHARE_TYPE_DISK, remark.data(), SHARE_PERMISSION_READ, SHARE_UNLIMITED_USES, 0,
                path.data(),  nullptr};
            DWORD dwBadParameter = 0;
            return FromResult(pfnAdd(nullptr, NETAPI_LEVEL, reinterpret_cast<BYTE*>(&info), &dwBadParameter),
                              "NetShareAdd");
        }
        const Library svrapi(LoadLibraryA("SVRAPI.DLL"));
        if (auto pfnAdd = Lookup<SvrShareAddFn>(svrapi, "NetShareAdd")) {
            ShareInfo50 info = {};
            std::strcpy(info.szNetName, pszShare); // fits: checked above
            info.bType = SHARE_TYPE_DISK;
            info.wFlags = SVRAPI_FLAGS;
            info.pszRemark = const_cast<char*>(pszRemark);
            info.pszPath = pszPath;
            return FromResult(pfnAdd(nullptr, SVRAPI_LEVEL, reinterpret_cast<char*>(&info),
                                     static_cast<unsigned short>(sizeof info)),
                              "NetShareAdd");
        }
        return NETCFG_ERR_SHARE;
    }
    case ShareRoute::ElevatedObject: {
        const std::wstring path = Wide(pszPath), share = Wide(pszShare), remark = Wide(pszRemark);
        using AddFn = HRESULT(STDMETHODCALLTYPE*)(IUnknown*, const wchar_t*, const wchar_t*, const wchar_t*);
        // The object comes first as its own hidden argument, and the strings are captured by
        // reference, which holds because the call ends before this block does.
        return CallElevatedObject(ELEVATED_ADD_SLOT, [&](void* pfn, IUnknown* pThis) {
            return reinterpret_cast<AddFn>(pfn)(pThis, path.c_str(), share.c_str(), remark.c_str());
        });
    }
    }
    return NETCFG_ERR_SHARE;
}

// The counterpart of AddNetworkShare over the same three routes. The name is put into upper case
// and checked again, so it does not rely on its caller having done so.
int NetworkSetup::RemoveNetworkShare(char* pszShare) const {
    CharUpperA(pszShare);
    if (!IsValidShareName(pszShare)) return NETCFG_ERR_SHARE;
    switch (ChooseShareRoute(m_windows)) {
    case ShareRoute::ElevationProgram: {
        char szParameters[PATH_BUFFER];
        std::snprintf(szParameters, sizeof szParameters, ELEVATION_REMOVE_FORMAT, pszShare);
        return RunElevationProgram(szParameters);
    }
    case ShareRoute::NetworkFunctions: {
        // The wide text serves NetShareDel of NETAPI32.DLL; the SVRAPI.DLL function further down
        // takes the original narrow name.
        std::wstring share = Wide(pszShare);
        const Library netapi(LoadLibraryA("NETAPI32.DLL"));
        if (auto pfnDel = Lookup<NetShareDelFn>(netapi, "NetShareDel"))
            return FromResult(pfnDel(nullptr, share.data(), 0), "NetShareDel");
        const Library svrapi(LoadLibraryA("SVRAPI.DLL"));
        if (auto pfnDel = Lookup<SvrShareDelFn>(svrapi, "NetShareDel"))
            return FromResult(pfnDel(nullptr, pszShare, 0), "NetShareDel");
        return NETCFG_ERR_SHARE;
    }
    case ShareRoute::ElevatedObject: {
        const std::wstring share = Wide(pszShare);
        using RemoveFn = HRESULT(STDMETHODCALLTYPE*)(IUnknown*, const wchar_t*);
        return CallElevatedObject(ELEVATED_REMOVE_SLOT, [&](void* pfn, IUnknown* pThis) {
            return reinterpret_cast<RemoveFn>(pfn)(pThis, share.c_str());
        });
    }
    }
    // Each route above returns by itself, so this is reached only by a value outside the three.
    return NETCFG_ERR_SHARE;
}

} // namespace netconfig
