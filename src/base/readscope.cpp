#include "base/readscope.h"

#include <atomic>

namespace {
std::atomic<std::uint64_t> s_uNextScope{1};
std::atomic<std::uint32_t> s_uGeneration{1};
std::atomic<std::uint32_t> s_uHostGeneration{1};
std::atomic<std::uint32_t> s_auValuesGeneration[2] = {1, 1};
thread_local std::uint64_t t_uScope = 0;
thread_local const void* t_pQuiet = nullptr;
thread_local std::uint64_t t_uGuard = 0;
// Plain thread-locals only: the module can be unloaded before a thread that read through it ends.
thread_local void* t_pScopeData = nullptr;
thread_local KelReadScopeCleanup t_pfnScopeCleanup = nullptr;
} // namespace

std::uint64_t KelCurrentReadScope() { return t_uScope; }
std::uint64_t KelCurrentReadGuard() { return t_uGuard; }

void KelStateChanged(const void* pWriter) {
    if (!pWriter || pWriter != t_pQuiet) s_uGeneration.fetch_add(1, std::memory_order_acq_rel);
}

std::uint32_t KelStateGeneration() { return s_uGeneration.load(std::memory_order_acquire); }

void KelValuesChanged(int iSet, const void* pWriter) {
    if (!pWriter || pWriter != t_pQuiet)
        s_auValuesGeneration[iSet ? 1 : 0].fetch_add(1, std::memory_order_acq_rel);
}
std::uint32_t KelValuesGeneration(int iSet) {
    return s_auValuesGeneration[iSet ? 1 : 0].load(std::memory_order_acquire);
}

void KelHostMessageChanged() { s_uHostGeneration.fetch_add(1, std::memory_order_acq_rel); }
std::uint32_t KelHostGeneration() { return s_uHostGeneration.load(std::memory_order_acquire); }

// A nested message (a callback that sends again) keeps the outer one's scope.
KelReadScope::KelReadScope() : m_uOuter(t_uScope) {
    if (!t_uScope) t_uScope = s_uNextScope.fetch_add(1, std::memory_order_relaxed);
}
KelReadScope::~KelReadScope() {
    if (!m_uOuter && t_pScopeData) {
        void* pData = t_pScopeData;
        t_pScopeData = nullptr;
        t_pfnScopeCleanup(pData);
    }
    t_uScope = m_uOuter;
}

void* KelReadScopeData() { return t_uScope ? t_pScopeData : nullptr; }

void KelSetReadScopeData(void* pData, KelReadScopeCleanup pfnCleanup) {
    if (!t_uScope) return;
    t_pScopeData = pData;
    t_pfnScopeCleanup = pfnCleanup;
}

KelQuietWrite::KelQuietWrite(const void* pWriter) : m_pOuter(t_pQuiet) { t_pQuiet = pWriter; }
KelQuietWrite::~KelQuietWrite() { t_pQuiet = m_pOuter; }

KelGuardedReads::KelGuardedReads() : m_uOuter(t_uGuard) {
    t_uGuard = s_uNextScope.fetch_add(1, std::memory_order_relaxed);
}
KelGuardedReads::~KelGuardedReads() { t_uGuard = m_uOuter; }
