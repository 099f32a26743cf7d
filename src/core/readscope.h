// A host's read message: what it only reads is worked out once within it. The generation counts every
// change of the settings' state, from any thread, so that nothing kept across a change is used again.
#pragma once

#include <cstdint>

// The read message the calling thread is in (0: none).
std::uint64_t KelCurrentReadScope();
// The innermost KelGuardedReads of the calling thread (0: none).
std::uint64_t KelCurrentReadGuard();
// Every write of a setting's value, length or choices (pWriter: the setting), and every refresh of what
// choices are built from.
void KelStateChanged(const void* pWriter = nullptr);
std::uint32_t KelStateGeneration();

// Storage of the calling thread's outermost read message, released when that message ends; none outside.
using KelReadScopeCleanup = void (*)(void*);
void* KelReadScopeData();
void KelSetReadScopeData(void* pData, KelReadScopeCleanup pfnCleanup);

class KelReadScope {
public:
    KelReadScope();
    ~KelReadScope();
    KelReadScope(const KelReadScope&) = delete;
    KelReadScope& operator=(const KelReadScope&) = delete;

private:
    std::uint64_t m_uOuter;
};

// While one lives, the writes of that one setting's own value leave the generation alone: for a value
// that is put back before the guard's owner returns (the Window setting switched for one read), and that
// every kept answer is keyed by. What the write changes elsewhere still counts.
class KelQuietWrite {
public:
    explicit KelQuietWrite(const void* pWriter);
    ~KelQuietWrite();
    KelQuietWrite(const KelQuietWrite&) = delete;
    KelQuietWrite& operator=(const KelQuietWrite&) = delete;

private:
    const void* m_pOuter;
};

// Around a setting's re-entrancy guard: what is built while the guard is up answers the nested question,
// so it is kept apart from what is built outside it.
class KelGuardedReads {
public:
    KelGuardedReads();
    ~KelGuardedReads();
    KelGuardedReads(const KelGuardedReads&) = delete;
    KelGuardedReads& operator=(const KelGuardedReads&) = delete;

private:
    std::uint64_t m_uOuter;
};
