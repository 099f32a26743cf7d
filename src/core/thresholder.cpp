/*
 * Brings up an optional library in stages and undoes exactly the stages reached when one fails.
 * Load closes any earlier instance, then finds the DLL, binds its entry points, initializes it,
 * reads its property kinds and opens a handle. Every failure path ends in Unload and Reset, so
 * after Load a non-null m_hLibrary means bound, initialized and opened. Close relies on that when
 * it calls through the pointers unchecked.
 */
#include "core/thresholder.h"

#include "core/sdkprint.h"

namespace {

// Only the module's own folder and the system folder: a bare name would also search the current folder
// and the PATH.
HMODULE LoadFromTrustedFolders(const std::wstring& moduleFolder) {
    if (!moduleFolder.empty()) {
        const std::wstring path = moduleFolder + L"\\" + THR_LIBRARY_NAME;
        // The altered search path makes Windows look for the DLL's own dependencies in the DLL's
        // folder first, not the host program's.
        if (HMODULE h = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)) return h;
    }
    wchar_t szSystem[MAX_PATH];
    const UINT n = GetSystemDirectoryW(szSystem, MAX_PATH);
    // 0 means the call failed; a result of MAX_PATH or more is the size needed, with no usable
    // path in the buffer.
    if (n == 0 || n >= MAX_PATH) return nullptr;
    const std::wstring path = std::wstring(szSystem, n) + L"\\" + THR_LIBRARY_NAME;
    return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

template <class Fn>
bool Lookup(HMODULE hLibrary, const char* pszName, Fn& pfn) {
    pfn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(hLibrary, pszName)));
    return pfn != nullptr;
}

} // namespace

// Only forgets the module handle without freeing it, so a loaded library must go through Unload
// first.
void SDKThresholderC::Reset() {
    m_hLibrary = nullptr;
    m_pfnVerLen = nullptr;
    m_pfnVerCopy = nullptr;
    m_pfnEnum = nullptr;
    m_pfnPropNum = nullptr;
    m_pfnPropHndl = nullptr;
    m_pfnOpen = nullptr;
    m_pfnClose = nullptr;
    m_pfnInit = nullptr;
    m_pfnDeInit = nullptr;
    m_Handle = {};
    m_PropertyKinds.clear();
    m_Version = THR_NOT_USED_TEXT;
}

bool SDKThresholderC::Bind() {
    return Lookup(m_hLibrary, "ThrVerLen", m_pfnVerLen) && Lookup(m_hLibrary, "ThrVerCopy", m_pfnVerCopy) &&
           Lookup(m_hLibrary, "ThrEnum", m_pfnEnum) && Lookup(m_hLibrary, "ThrPropNum", m_pfnPropNum) &&
           Lookup(m_hLibrary, "ThrPropHndl", m_pfnPropHndl) && Lookup(m_hLibrary, "ThrOpen", m_pfnOpen) &&
           Lookup(m_hLibrary, "ThrClose", m_pfnClose) && Lookup(m_hLibrary, "ThrInit", m_pfnInit) &&
           Lookup(m_hLibrary, "ThrDeInit", m_pfnDeInit);
}

void SDKThresholderC::Unload() {
    m_PropertyKinds.clear();
    if (m_hLibrary) FreeLibrary(m_hLibrary);
    m_hLibrary = nullptr;
}

void SDKThresholderC::Load(const std::wstring& moduleFolder) {
    Close();
    LogPrintfDefault("Software thresholding enabled.  trying to load THR.DLL");
    m_hLibrary = LoadFromTrustedFolders(moduleFolder);
    LogPrintfDefault("After LoadLibrary of THR.DLL");
    // A partial bind leaves some pointers set; Unload nulls the handle, so the next branch clears
    // them through Reset.
    if (m_hLibrary && !Bind()) Unload();
    if (!m_hLibrary) {
        LogPrintfDefault("need thresholder, but not loaded");
        Reset();
        return;
    }
    if (m_pfnInit() != 0) {
        LogPrintfDefault("need thresholder, but can't initialize thresholder");
        Unload();
        Reset();
        return;
    }
    // For failures after ThrInit succeeded but before a handle is open, hence no ThrClose.
    // ThrDeInit must run while the library is still mapped.
    auto deInitAndUnload = [this] {
        m_pfnDeInit();
        Unload();
        Reset();
    };
    std::uint32_t dwCount = 0;
    if (m_pfnEnum(&dwCount) != 0) {
        LogPrintfDefault("need thresholder, but can't get thresholder properties");
        deInitAndUnload();
        return;
    }
    // Walks from the last position down, so kinds 1, 2, 3 at positions 0, 1, 2 are stored as 4, 5,
    // 3. Other kinds are skipped.
    for (std::uint32_t i = dwCount; i-- > 0;) {
        ThrPropertyRecord property{0, 1, 31, 0};
        if (m_pfnPropNum(i, &property) != 0) {
            deInitAndUnload();
            return;
        }
        switch (property.dwKind) {
        case 1: m_PropertyKinds.push_back(3); break;
        case 2: m_PropertyKinds.push_back(5); break;
        case 3: m_PropertyKinds.push_back(4); break;
        default: break;
        }
    }
    m_Handle = ThrHandleRecord{5, 0};
    if (m_pfnOpen(&m_Handle, THR_HIGHEST_SPEED) != 0) {
        LogPrintfDefault("need thresholder, but can't open HIGHEST_SPEED thresholder");
        deInitAndUnload();
        return;
    }
    std::uint32_t cchVersion = 0;
    m_Version.clear();
    // The limit also bounds the allocation: 511 characters need a 512-byte buffer. If either call
    // fails, the version stays empty and the thresholder stays loaded.
    if (m_pfnVerLen(&cchVersion) == 0 && cchVersion <= THR_VERSION_MAX) {
        std::string version(cchVersion + 1, '\0');
        if (m_pfnVerCopy(version.data(), cchVersion + 1) == 0) m_Version = version.c_str();
    }
}

void SDKThresholderC::Close() {
    if (!m_hLibrary) return;
    m_pfnClose(&m_Handle);
    m_pfnDeInit();
    Unload();
    Reset();
}
