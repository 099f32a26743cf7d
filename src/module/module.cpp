// The module's exported entry point and its load hook.
#include <windows.h>

#include <new>

#include "core/entry.h"
#include "core/kelapi.h"
#include "core/sdkdrvbase.h"
#include "core/sdkprint.h"
#include "core/sdkspew.h"

namespace {

KelResult NewDriverMessage(std::uint32_t dwMessage, KelWord lParam1, KelWord lParam2) {
    auto* pHostRecord = reinterpret_cast<DriverChainEntry*>(lParam2);
    if (!pHostRecord) return KEL_ERR_BADPARAM;
    InstallOutOfMemoryHandler();

    HGLOBAL hMemory = GlobalAlloc(KEL_HANDLE_BLOCK_ALLOC_FLAGS, sizeof(HandleBlock));
    if (!hMemory) return KEL_ERR_NOMEMORY;
    auto* pBlock = static_cast<HandleBlock*>(GlobalLock(hMemory));
    if (!pBlock) {
        GlobalFree(hMemory);
        return KEL_ERR_NOMEMORY;
    }
    ZeroMemory(pBlock, sizeof(HandleBlock));
    pBlock->wSize = sizeof(HandleBlock);
    pBlock->chain.pfnEntry = pHostRecord->pfnEntry;
    pBlock->chain.dwWord1 = pHostRecord->dwWord1;
    pBlock->chain.hHandle = reinterpret_cast<KelWord>(pBlock);
    pBlock->chain.dwWord3 = pHostRecord->dwWord3;

    SDKDriverBaseC* pDriver = nullptr;
    try {
        pDriver = CreateDriverObject();
    } catch (...) {
        GlobalUnlock(hMemory);
        GlobalFree(hMemory);
        return KEL_ERR_NOMEMORY;
    }
    pBlock->pDriver = pDriver;
    pBlock->hMemory = hMemory;
    pDriver->SetHandleBlock(pBlock);
    const KelResult result = pDriver->HandleMessage(pBlock, dwMessage, lParam1, lParam2);
    if (result < 0) {
        // A failed creation leaves nothing behind, and the host's record as it was.
        pBlock->pDriver = nullptr;
        delete pDriver;
        GlobalUnlock(hMemory);
        GlobalFree(hMemory);
        return result;
    }
    pHostRecord->hHandle = reinterpret_cast<KelWord>(pBlock);
    return result;
}

KelResult EndDriverMessage(KelWord hHandle, std::uint32_t dwMessage, KelWord lParam1, KelWord lParam2) {
    auto* pBlock = reinterpret_cast<HandleBlock*>(hHandle);
    if (!pBlock) return 0;
    HGLOBAL hMemory = static_cast<HGLOBAL>(pBlock->hMemory);
    LogPrintfDefault("beginning of edriver, count = %d",
                     hMemory ? static_cast<int>(GlobalFlags(hMemory) & 0xFF) : 0);
    if (auto* pDriver = static_cast<SDKDriverBaseC*>(pBlock->pDriver)) {
        pDriver->HandleMessage(pBlock, dwMessage, lParam1, lParam2);
        pBlock->pDriver = nullptr;
        delete pDriver;
    }
    if (hMemory) {
        GlobalUnlock(hMemory);
        GlobalFree(hMemory);
    }
    return 0;
}

KelResult OtherMessage(KelWord hHandle, std::uint32_t dwMessage, KelWord lParam1, KelWord lParam2) {
    auto* pBlock = reinterpret_cast<HandleBlock*>(hHandle);
    if (!pBlock || !pBlock->pDriver) return 0;
    auto* pDriver = static_cast<SDKDriverBaseC*>(pBlock->pDriver);
    const KelResult result = pDriver->HandleMessage(pBlock, dwMessage, lParam1, lParam2);
    if (pDriver->IsUnlockPending()) {
        pDriver->ClearUnlockPending();
        try {
            pDriver->ReleaseLock();
        } catch (...) {
        }
    }
    return result;
}

} // namespace

extern "C" KelResult KEL_CALLBACK KelMain(KelWord hHandle, std::uint32_t dwMessage, KelWord lParam1,
                                          KelWord lParam2) {
    try {
        switch (dwMessage & KEL_MESSAGE_CODE_MASK) {
        case KEL_DRV_NDRIVER:
            return NewDriverMessage(dwMessage, lParam1, lParam2);
        case KEL_DRV_EDRIVER:
            return EndDriverMessage(hHandle, dwMessage, lParam1, lParam2);
        default:
            return OtherMessage(hHandle, dwMessage, lParam1, lParam2);
        }
    } catch (int iCode) {
        return iCode;
    } catch (const std::bad_alloc&) {
        return KEL_ERR_NOMEMORY;
    } catch (...) {
        return KEL_ERR_SOFTWARE;
    }
}

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID) {
    SetKelModuleInstance(hInstance);
    // The unload line; the log only writes its file here, which is allowed under the loader lock.
    if (dwReason == DLL_PROCESS_DETACH) {
        try {
            LogClose();
        } catch (...) {
        }
    }
    return TRUE;
}
