// The module's exported entry points and its load hook.
#include <windows.h>

#include <map>
#include <memory>
#include <new>

#include "base/entry.h"
#include "api/kelapi.h"
#include "core/sdkdrvbase.h"
#include "base/sdkprint.h"
#include "model/sdkspew.h"
#include "base/toolkit.h"
#include "base/winkit.h"
#include "device/net/citrix/citrix.h"

namespace {

// The handle blocks this module gave out and has not yet ended, each with the host calls inside its
// driver now; a message on any other handle finds no driver, since its memory may be freed or reused.
struct LiveBlock {
    int iCalls = 0;
    // The end message, once it came: no call enters any more, and the last one to leave ends the driver.
    bool bEnded = false;
    std::uint32_t dwEndMessage = 0;
    KelWord lEndParam1 = 0, lEndParam2 = 0;
};
SRWLOCK g_liveLock = SRWLOCK_INIT;
std::map<KelWord, LiveBlock>& LiveBlocks() {
    static auto* s_pBlocks = new std::map<KelWord, LiveBlock>; // outlives static destructors
    return *s_pBlocks;
}

void Retire(KelWord hHandle) {
    KelSrwExclusiveLock guard(g_liveLock);
    LiveBlocks().erase(hHandle);
}

// The end message's work, once no call is inside the driver and the block is no longer live.
void EndDriverNow(KelWord hHandle, const LiveBlock& end) {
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
        pDriver->HandleMessage(pBlock, end.dwEndMessage, end.lEndParam1, end.lEndParam2);
    }
}

// One host call counted inside a live block's driver for as long as it runs. The last call to leave a
// block whose end came ends the driver, on its own thread.
class BlockCall {
public:
    // A call into the block; not inside when the block is not live or has ended.
    static BlockCall Enter(KelWord hHandle) {
        KelSrwExclusiveLock guard(g_liveLock);
        const auto it = LiveBlocks().find(hHandle);
        if (it == LiveBlocks().end() || it->second.bEnded) return BlockCall(hHandle, false);
        ++it->second.iCalls;
        return BlockCall(hHandle, true);
    }
    // The end message, itself a call until it returns; bOthersInside tells whether calls of other threads
    // (or of this one, further out) are inside the driver.
    static BlockCall End(KelWord hHandle, std::uint32_t dwMessage, KelWord lParam1, KelWord lParam2,
                         bool& bOthersInside) {
        KelSrwExclusiveLock guard(g_liveLock);
        const auto it = LiveBlocks().find(hHandle);
        bOthersInside = false;
        if (it == LiveBlocks().end() || it->second.bEnded) return BlockCall(hHandle, false);
        LiveBlock& block = it->second;
        block.bEnded = true;
        block.dwEndMessage = dwMessage;
        block.lEndParam1 = lParam1;
        block.lEndParam2 = lParam2;
        bOthersInside = block.iCalls > 0;
        ++block.iCalls;
        return BlockCall(hHandle, true);
    }
    ~BlockCall() {
        if (!m_bInside) return;
        LiveBlock end;
        {
            KelSrwExclusiveLock guard(g_liveLock);
            const auto it = LiveBlocks().find(m_hHandle);
            if (it == LiveBlocks().end() || --it->second.iCalls > 0 || !it->second.bEnded) return;
            end = it->second;
            LiveBlocks().erase(it);
        }
        KelSwallow("the end of a driver", [&] { EndDriverNow(m_hHandle, end); });
    }
    BlockCall(const BlockCall&) = delete;
    BlockCall& operator=(const BlockCall&) = delete;

    bool IsInside() const { return m_bInside; }

private:
    BlockCall(KelWord hHandle, bool bInside) : m_hHandle(hHandle), m_bInside(bInside) {}

    const KelWord m_hHandle;
    const bool m_bInside;
};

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
    if (!KelBarrierOr("the driver's creation", false, [&] {
            pDriver.reset(CreateDriverObject());
            return true;
        }))
        return KEL_ERR_NOMEMORY;
    pBlock->pDriver = pDriver.get();
    pBlock->hMemory = memory.get();
    pDriver->SetHandleBlock(pBlock);
    if (!KelBarrierOr("the list of live drivers", false, [&] {
            KelSrwExclusiveLock guard(g_liveLock);
            LiveBlocks().emplace(reinterpret_cast<KelWord>(pBlock), LiveBlock{});
            return true;
        }))
        return KEL_ERR_NOMEMORY;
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
    bool bOthersInside = false;
    const BlockCall call = BlockCall::End(hHandle, dwMessage, lParam1, lParam2, bOthersInside);
    if (!call.IsInside() || !bOthersInside) return 0; // the driver ends as this call leaves
    // A call inside may wait for the scan: cancelled, it comes back, and the last call to leave ends the
    // driver. This call keeps the driver meanwhile.
    if (auto* pDriver = static_cast<SDKDriverBaseC*>(reinterpret_cast<HandleBlock*>(hHandle)->pDriver))
        pDriver->CancelForEnd();
    return 0;
}

KelResult OtherMessage(KelWord hHandle, std::uint32_t dwMessage, KelWord lParam1, KelWord lParam2) {
    const BlockCall call = BlockCall::Enter(hHandle);
    if (!call.IsInside()) return 0;
    auto* pBlock = reinterpret_cast<HandleBlock*>(hHandle);
    if (!pBlock->pDriver) return 0;
    auto* pDriver = static_cast<SDKDriverBaseC*>(pBlock->pDriver);
    const KelResult result = pDriver->HandleMessage(pBlock, dwMessage, lParam1, lParam2);
    if (pDriver->IsUnlockPending()) {
        pDriver->ClearUnlockPending();
        KelSwallow("the pending unlock", [pDriver] { pDriver->ReleaseLock(); });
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
        // Nothing can be logged once the log is closing.
        try {
            LogClose();
        } catch (...) {
        }
        // A host that frees the module gets the toolkit's libraries back too; at process exit they go anyway.
        if (!pReserved) toolkit::ReleaseLibraries();
    }
    return TRUE;
}
