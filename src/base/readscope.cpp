/*
 * Keeps per-thread records of the current read message and guard, and process-wide counters that
 * tell whether a kept answer is still current. A reader stores the scope, guard or generation
 * numbers beside its result and compares them later. The scope, quiet-write and guard objects save
 * the outer value and put it back, so they must end in reverse order on the thread that made them.
 */
#include "base/readscope.h"

#include <atomic>

namespace {
// Scopes and guards draw from one counter, so their numbers do not coincide; it starts at 1
// because 0 means none.
std::atomic<std::uint64_t> s_uNextScope{1};
std::atomic<std::uint32_t> s_uGeneration{1};
std::atomic<std::uint32_t> s_uHostGeneration{1};
std::atomic<std::uint32_t> s_auValuesGeneration[2] = {1, 1};
// One record per thread: every host read passes here several times, and each thread-local variable costs a
// lookup of its own. Plain data only: the module can be unloaded before a thread that read through it ends.
struct ThreadReads {
    std::uint64_t uScope;
    const void* pQuiet;
    std::uint64_t uGuard;
    void* pScopeData;
    KelReadScopeCleanup pfnScopeCleanup;
    void* pRoom;
};
thread_local ThreadReads t_Reads{};
} // namespace

std::uint64_t KelCurrentReadScope() { return t_Reads.uScope; }
std::uint64_t KelCurrentReadGuard() { return t_Reads.uGuard; }

void KelStateChanged(const void* pWriter) {
    // Outside a quiet write pQuiet is null, so without the first test a change with no writer
    // would equal it and go uncounted.
    if (!pWriter || pWriter != t_Reads.pQuiet) s_uGeneration.fetch_add(1, std::memory_order_acq_rel);
}

std::uint32_t KelStateGeneration() { return s_uGeneration.load(std::memory_order_acquire); }

void KelValuesChanged(int iSet, const void* pWriter) {
    if (!pWriter || pWriter != t_Reads.pQuiet)
        s_auValuesGeneration[iSet ? 1 : 0].fetch_add(1, std::memory_order_acq_rel);
}
std::uint32_t KelValuesGeneration(int iSet) {
    return s_auValuesGeneration[iSet ? 1 : 0].load(std::memory_order_acquire);
}

void KelHostMessageChanged() { s_uHostGeneration.fetch_add(1, std::memory_order_acq_rel); }
std::uint32_t KelHostGeneration() { return s_uHostGeneration.load(std::memory_order_acquire); }

// A nested message (a callback that sends again) keeps the outer one's scope.
KelReadScope::KelReadScope() {
    ThreadReads& reads = t_Reads;
    m_uOuter = reads.uScope;
    if (!reads.uScope) {
        reads.uScope = s_uNextScope.fetch_add(1, std::memory_order_relaxed);
        reads.pRoom = m_Room;
    }
}
KelReadScope::~KelReadScope() {
    ThreadReads& reads = t_Reads;
    if (!m_uOuter) {
        if (void* pData = reads.pScopeData) {
            // Cleared before the call, so a cleanup that asks for the scope data gets null instead
            // of what is being destroyed.
            reads.pScopeData = nullptr;
            reads.pfnScopeCleanup(pData);
        }
        // The room is part of this object and ends with it; the cleanup above runs while it still
        // exists.
        reads.pRoom = nullptr;
    }
    reads.uScope = m_uOuter;
}

void* KelReadScopeData() {
    const ThreadReads& reads = t_Reads;
    return reads.uScope ? reads.pScopeData : nullptr;
}

void KelSetReadScopeData(void* pData, KelReadScopeCleanup pfnCleanup) {
    ThreadReads& reads = t_Reads;
    // Outside a read message nothing is stored and the cleanup will not run, so the data stays the
    // caller's to release.
    if (!reads.uScope) return;
    reads.pScopeData = pData;
    reads.pfnScopeCleanup = pfnCleanup;
}

void* KelReadScopeRoom() {
    const ThreadReads& reads = t_Reads;
    return reads.uScope ? reads.pRoom : nullptr;
}

KelQuietWrite::KelQuietWrite(const void* pWriter) : m_pOuter(t_Reads.pQuiet) { t_Reads.pQuiet = pWriter; }
KelQuietWrite::~KelQuietWrite() { t_Reads.pQuiet = m_pOuter; }

KelGuardedReads::KelGuardedReads() : m_uOuter(t_Reads.uGuard) {
    // A fresh number each time keeps answers built under one guard from matching a later guard.
    t_Reads.uGuard = s_uNextScope.fetch_add(1, std::memory_order_relaxed);
}
KelGuardedReads::~KelGuardedReads() { t_Reads.uGuard = m_uOuter; }
