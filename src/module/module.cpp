// The module's exported entry points and its load hook.
#include <windows.h>

#include <memory>
#include <new>
#include <set>

#include "base/entry.h"
#include "api/kelapi.h"
#include "core/sdkdrvbase.h"
#include "base/sdkprint.h"
#include "model/sdkspew.h"
#include "base/toolkit.h"
#include "base/winkit.h"
#include "device/net/citrix/citrix.h"

namespace {

// The handle blocks this module gave out and has not yet ended; a message on any other handle finds no
// driver, since its memory may be freed or reused.
SRWLOCK g_liveLock = SRWLOCK_INIT;
std::set<KelWord>& LiveBlocks() {
    static std::set<KelWord>* s_pBlocks = new std::set<KelWord>; // outlives static destructors
    return *s_pBlocks;
}

bool IsLive(KelWord hHandle) {
    KelSrwSharedLock guard(g_liveLock);
    return LiveBlocks().count(hHandle) != 0;
}

// True when the handle was live; it is not any more.
bool Retire(KelWord hHandle) {
    KelSrwExclusiveLock guard(g_liveLock);
    return LiveBlocks().erase(hHandle) != 0;
}

KelResult NewDriverMessage(std::uint32_t dwMessage, KelWord lParam1, KelWord lParam2) {
    auto* pHostRecord = reinterpret_cast<DriverChainEntry*>(lParam2);
    if (!pHostRecord) return KEL_ERR_BADPARAM;
    InstallOutOfMemoryHandler();

    KelGlobal memory(GlobalAlloc(KEL_HANDLE_BLOCK_ALLOC_FLAGS, sizeof(HandleBlock)));
    if (!memory) return KEL_ERR_NOMEMORY;
    KelGlobalLock<HandleBlock> lock(memory.get());
    if (!lock) return KEL_ERR_NOMEMORY;
    HandleBlock* pBlock = lock.get();
    ZeroMemory(pBlock, sizeof(HandleBlock));
    pBlock->wSize = sizeof(HandleBlock);
    pBlock->chain.pfnEntry = pHostRecord->pfnEntry;
    pBlock->chain.dwWord1 = pHostRecord->dwWord1;
    pBlock->chain.hHandle = reinterpret_cast<KelWord>(pBlock);
    pBlock->chain.dwWord3 = pHostRecord->dwWord3;

    std::unique_ptr<SDKDriverBaseC> pDriver;
    try {
        pDriver.reset(CreateDriverObject());
    } catch (...) {
        return KEL_ERR_NOMEMORY;
    }
    pBlock->pDriver = pDriver.get();
    pBlock->hMemory = memory.get();
    pDriver->SetHandleBlock(pBlock);
    try {
        KelSrwExclusiveLock guard(g_liveLock);
        LiveBlocks().insert(reinterpret_cast<KelWord>(pBlock));
    } catch (...) {
        return KEL_ERR_NOMEMORY;
    }
    const KelResult result = pDriver->HandleMessage(pBlock, dwMessage, lParam1, lParam2);
    if (result < 0) {
        Retire(reinterpret_cast<KelWord>(pBlock));
        // A failed creation leaves nothing behind, and the host's record as it was.
        pBlock->pDriver = nullptr;
        return result;
    }
    // The block stays locked and allocated until the driver ends.
    pDriver.release();
    lock.release();
    memory.release();
    pHostRecord->hHandle = reinterpret_cast<KelWord>(pBlock);
    return result;
}

KelResult EndDriverMessage(KelWord hHandle, std::uint32_t dwMessage, KelWord lParam1, KelWord lParam2) {
    if (!Retire(hHandle)) return 0;
    auto* pBlock = reinterpret_cast<HandleBlock*>(hHandle);
    HGLOBAL hMemory = static_cast<HGLOBAL>(pBlock->hMemory);
    LogPrintfDefault("beginning of edriver, count = %d",
                     hMemory ? static_cast<int>(GlobalFlags(hMemory) & 0xFF) : 0);
    // Declared first, so the block is unlocked and freed after the driver is gone, on every path.
    KelGlobal memory(hMemory);
    KelGlobalLock<HandleBlock> lock(hMemory, hMemory ? pBlock : nullptr, std::adopt_lock);
    if (auto* pDriver = static_cast<SDKDriverBaseC*>(pBlock->pDriver)) {
        std::unique_ptr<SDKDriverBaseC> owned(pDriver);
        KelScopeExit detach([&] { pBlock->pDriver = nullptr; });
        pDriver->HandleMessage(pBlock, dwMessage, lParam1, lParam2);
    }
    return 0;
}

KelResult OtherMessage(KelWord hHandle, std::uint32_t dwMessage, KelWord lParam1, KelWord lParam2) {
    if (!IsLive(hHandle)) return 0;
    auto* pBlock = reinterpret_cast<HandleBlock*>(hHandle);
    if (!pBlock->pDriver) return 0;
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
    return KelBarrier("KelMain", [&] {
        switch (dwMessage & KEL_MESSAGE_CODE_MASK) {
        case KEL_DRV_NDRIVER:
            return NewDriverMessage(dwMessage, lParam1, lParam2);
        case KEL_DRV_EDRIVER:
            return EndDriverMessage(hHandle, dwMessage, lParam1, lParam2);
        default:
            return OtherMessage(hHandle, dwMessage, lParam1, lParam2);
        }
    });
}

// The ICA client engine loads this module as a virtual driver through this export.
extern "C" int WINAPI Load(vd::Procedures* pTable) { return citrix::FillVirtualDriverTable(pTable); }

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID pReserved) {
    SetKelModuleInstance(hInstance);
    // The unload line; the log only writes its file here, which is allowed under the loader lock.
    if (dwReason == DLL_PROCESS_DETACH) {
        try {
            LogClose();
        } catch (...) {
        }
        // A host that frees the module gets the toolkit's libraries back too; at process exit they go anyway.
        if (!pReserved) toolkit::ReleaseLibraries();
    }
    return TRUE;
}
