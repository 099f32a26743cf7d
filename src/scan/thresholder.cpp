/*
 * Finds THR.DLL, binds its entry points into an SDKThresholderC record, then initialises it, lists
 * its properties, opens it and reads its version text. The record is the only state, and its
 * library handle decides whether ThresholderClose has anything to do. A failing step undoes just
 * what came before it, so DeInit is called only after an Init that succeeded. ThresholderReset
 * also clears the entry points, so calls into the library have to come before it.
 */
#include "scan/thresholder.h"

#include <cstring>
#include <iterator>

#include "base/sdkprint.h"

namespace {

// Only the module's own folder and the system folder: a bare name would also search the current folder
// and the PATH.
HMODULE LoadFromTrustedFolders(const std::wstring& moduleFolder) {
    // An empty folder, or a failed load from it, falls through to the system folder. The flag
    // makes Windows look for the DLL's own dependencies beside the DLL, which needs a full path.
    if (!moduleFolder.empty()) {
        const std::wstring path = moduleFolder + L"\\" + THR_LIBRARY_NAME;
        if (HMODULE h = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)) return h;
    }
    wchar_t szSystem[MAX_PATH];
    const UINT n = GetSystemDirectoryW(szSystem, MAX_PATH);
    // When the buffer is too small the call returns the size it needs, so a value of MAX_PATH or
    // more means no usable text.
    if (n == 0 || n >= MAX_PATH) return nullptr;
    const std::wstring path = std::wstring(szSystem, n) + L"\\" + THR_LIBRARY_NAME;
    return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

template <class Fn> bool Lookup(HMODULE hLibrary, const char* pszName, Fn& pfn) {
    pfn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(hLibrary, pszName)));
    return pfn != nullptr;
}

// Stops at the first missing name; the caller then resets the whole record.
bool Bind(SDKThresholderC& t) {
    HMODULE h = t.hLibrary.get();
    return Lookup(h, "ThrVerLen", t.pfnVerLen) && Lookup(h, "ThrVerCopy", t.pfnVerCopy) &&
           Lookup(h, "ThrEnum", t.pfnEnum) && Lookup(h, "ThrPropNum", t.pfnPropNum) &&
           Lookup(h, "ThrPropHndl", t.pfnPropHndl) && Lookup(h, "ThrOpen", t.pfnOpen) &&
           Lookup(h, "ThrClose", t.pfnClose) && Lookup(h, "ThrInit", t.pfnInit) &&
           Lookup(h, "ThrDeInit", t.pfnDeInit);
}

void DeInitAndUnload(SDKThresholderC& t) {
    t.pfnDeInit();
    ThresholderReset(t);
}

void AddPropertyKind(SDKThresholderC& t, std::int32_t lKind) {
    // The list is fixed in size; a library with more properties than it holds keeps the first ones.
    if (t.iPropertyKindCount < static_cast<int>(std::size(t.PropertyKinds)))
        t.PropertyKinds[t.iPropertyKindCount++] = lKind;
}

} // namespace

void ThresholderReset(SDKThresholderC& thr) {
    thr = SDKThresholderC{};
    std::strcpy(thr.szVersion, THR_NOT_USED_TEXT);
}

void ThresholderLoad(SDKThresholderC& thr, const std::wstring& moduleFolder) {
    ThresholderClose(thr);
    LogPrintfDefault("Software thresholding enabled.  trying to load THR.DLL");
    thr.hLibrary.reset(LoadFromTrustedFolders(moduleFolder));
    LogPrintfDefault("After LoadLibrary of THR.DLL");
    // The reset empties the handle too, so a library with a missing entry point goes on into the
    // not-loaded branch below.
    if (thr.hLibrary && !Bind(thr)) ThresholderReset(thr);
    if (!thr.hLibrary) {
        LogPrintfDefault("need thresholder, but not loaded");
        ThresholderReset(thr);
        return;
    }
    if (thr.pfnInit() != 0) {
        LogPrintfDefault("need thresholder, but can't initialize thresholder");
        ThresholderReset(thr);
        return;
    }
    std::int32_t lCount = 0;
    if (thr.pfnEnum(&lCount) != 0) {
        LogPrintfDefault("need thresholder, but can't get thresholder properties");
        DeInitAndUnload(thr);
        return;
    }
    // Properties are asked for from the last to the first: a count of 3 visits 2, 1 and 0, and a
    // count of 0 visits none.
    for (std::int32_t i = lCount; i-- > 0;) {
        std::int32_t alProperty[4] = {0, 1, 31, 0};
        if (thr.pfnPropNum(i, alProperty) != 0) {
            DeInitAndUnload(thr);
            return;
        }
        switch (alProperty[3]) {
        case 1:
            AddPropertyKind(thr, 3);
            break;
        case 2:
            AddPropertyKind(thr, 5);
            break;
        case 3:
            AddPropertyKind(thr, 4);
            break;
        default:
            break;
        }
    }
    thr.Opened.lKind = THR_KIND_HIGHEST_SPEED;
    if (thr.pfnOpen(&thr.Opened, THR_SPEED_HIGHEST) != 0) {
        LogPrintfDefault("need thresholder, but can't open HIGHEST_SPEED thresholder");
        DeInitAndUnload(thr);
        return;
    }
    thr.lKind = THR_KIND_HIGHEST_SPEED;
    std::int32_t lLength = 0;
    // A version that cannot be read does not fail the load; it leaves the text empty.
    thr.szVersion[0] = '\0';
    if (thr.pfnVerLen(&lLength) == 0 && lLength >= 0 && lLength <= THR_VERSION_MAX &&
        thr.pfnVerCopy(thr.szVersion, static_cast<std::int32_t>(sizeof thr.szVersion)) != 0)
        thr.szVersion[0] = '\0';
    thr.szVersion[sizeof thr.szVersion - 1] = '\0';
}

void ThresholderClose(SDKThresholderC& thr) {
    if (!thr.hLibrary) return;
    thr.pfnClose(&thr.Opened);
    thr.pfnDeInit();
    ThresholderReset(thr);
}
