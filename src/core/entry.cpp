/*
 * Holds what the module needs as a whole: its instance handle, its memory allocation, the creation
 * of the driver object and the display of errors. The replaced new operators share one allocation
 * loop, which calls a handler when memory runs out; until InstallOutOfMemoryHandler has run, a
 * failed allocation is not logged.
 */
#include "core/entry.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "core/kelapi.h"
#include "core/sdkdrvbase.h"
#include "core/sdkprint.h"
#include "core/sdkspew.h"
#include "core/toolkit.h"

namespace {

HINSTANCE g_hModuleInstance = nullptr;
bool g_bFormatDriverErrorActive = false;

using OldStyleNewHandler = int(__cdecl*)(std::size_t);
OldStyleNewHandler g_pfnNewHandler = nullptr;

void* AllocateOrReport(std::size_t cbSize) {
    for (;;) {
        // malloc(0) may return null, which would look like a failure, so a request for 0 bytes
        // asks for 1.
        if (void* p = std::malloc(cbSize ? cbSize : 1)) return p;
        // The handler sees the requested size; a zero answer lets the allocation fail.
        if (!g_pfnNewHandler || g_pfnNewHandler(cbSize) == 0) return nullptr;
    }
}

} // namespace

// libstdc++'s operator new ignores the C runtime's new-handler, so the module replaces it.
void* operator new(std::size_t cbSize) {
    // The handler has had its say by now, so the failure is final and becomes an exception; the
    // nothrow forms return null instead.
    if (void* p = AllocateOrReport(cbSize)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t cbSize) {
    return ::operator new(cbSize);
}
void* operator new(std::size_t cbSize, const std::nothrow_t&) noexcept {
    return AllocateOrReport(cbSize);
}
void* operator new[](std::size_t cbSize, const std::nothrow_t&) noexcept {
    return AllocateOrReport(cbSize);
}
// The delete operators all use free because the new operators get their memory from malloc; the
// two sides can only be changed together.
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

HINSTANCE GetKelModuleInstance() {
    return g_hModuleInstance;
}

// Returns 0, so AllocateOrReport gives up after this one log line; any other value would make it
// try again.
int __cdecl OutOfMemoryHandler(std::size_t cbSize) {
    LogPrintf(LOG_SCAN_THRD, "TOVEK: Out of Memory (allocation size %d)", static_cast<int>(cbSize));
    return 0;
}

void InstallOutOfMemoryHandler() {
    g_pfnNewHandler = &OutOfMemoryHandler;
}

// An int thrown while the object is built is reported as KEL_ERR_NOMEMORY, whatever its value.
// Other exceptions pass through to the caller.
SDKDriverBaseC* CreateDriverObject() {
    try {
        return new sdkspewC();
    } catch (const std::bad_alloc&) {
        throw static_cast<int>(KEL_ERR_NOMEMORY);
    } catch (int) {
        throw static_cast<int>(KEL_ERR_NOMEMORY);
    }
}

std::int16_t FormatDriverError(SDKDriverBaseC* pDriver, std::int32_t iCode, char* pszBuffer, int bNoDetail) {
    if (iCode >= 0) return 0;
    // Without a driver a packed word is reduced to the code in its high half.
    if (!pDriver && !KelIsPlainCode(iCode))
        iCode = static_cast<std::int32_t>(static_cast<std::uint32_t>(iCode) >> 16 | 0xFFFF0000u);
    const bool bPlain = KelIsPlainCode(iCode);
    const std::int16_t nNumber = static_cast<std::int16_t>(KelErrorNumber(iCode));
    if (bPlain) pDriver = nullptr;
    // The flag belongs to the outer call, so this early return must not clear it. The buffer stays
    // unwritten.
    if (g_bFormatDriverErrorActive) return nNumber;
    g_bFormatDriverErrorActive = true;

    char szText[132];
    if (pDriver) {
        HandleBlock* pBlock = pDriver->GetHandleBlock();
        toolkit::ErrorText(iCode, pBlock, szText, sizeof szText);
        char szDetail[256];
        const std::uint32_t dwDetail = KEL_DETAIL_TEXT_BASE | KelErrorIdOf(iCode);
        const std::int32_t r =
            toolkit::ErrorText(static_cast<std::int32_t>(dwDetail), pBlock, szDetail, sizeof szDetail);
        // The detail text is used only if the toolkit found one and the caller did not decline it;
        // otherwise the text and number stand alone.
        if (r >= 0 && bNoDetail == 0)
            std::snprintf(pszBuffer, KEL_FORMAT_ERROR_BUFFER, "%s [%s] (%d)", szText, szDetail, nNumber);
        else
            std::snprintf(pszBuffer, KEL_FORMAT_ERROR_BUFFER, "%s (%d)", szText, nNumber);
    } else {
        toolkit::ErrorText(iCode, nullptr, szText, sizeof szText);
        std::snprintf(pszBuffer, KEL_FORMAT_ERROR_BUFFER, "%s (%d)", szText, nNumber);
    }
    g_bFormatDriverErrorActive = false;
    return nNumber;
}

std::int16_t ShowScannerError(SDKDriverBaseC* pDriver, std::int32_t iCode) {
    if (iCode >= 0) return 0;
    // Stays in force until the box is closed, so the caption is translated for this driver.
    LocalizationScope scope(pDriver);
    char szText[KEL_FORMAT_ERROR_BUFFER];
    szText[0] = '\0';
    const std::int16_t nNumber = FormatDriverError(pDriver, iCode, szText, 0);
    char szCaption[256];
    toolkit::Translate("Scanner Error", szCaption, sizeof szCaption);
    MessageBoxA(pDriver ? pDriver->GetDialogWindow() : nullptr, szText, szCaption,
                MB_OK | MB_ICONINFORMATION);
    return nNumber;
}

const char* GetToolkitVersion() {
    return "Yarrow Driver Toolkit 4.2.0.1";
}

void SetKelModuleInstance(HINSTANCE hInstance) {
    g_hModuleInstance = hInstance;
}
