// A host's read message: what it only reads is worked out once within it. The generation counts every
// change of the settings' state, from any thread, so that nothing kept across a change is used again.
#pragma once

#include <cstddef>
#include <cstdint>

// The read message the calling thread is in (0: none).
std::uint64_t KelCurrentReadScope();
// The innermost KelGuardedReads of the calling thread (0: none).
std::uint64_t KelCurrentReadGuard();
// Every change of what choices are built from other than the values: a setting's restrictions, the
// capabilities, the page sizes, the device list, a settings file. (The scan set counts as values of set 1,
// the scan set's copy and its end as a host message.)
void KelStateChanged(const void* pWriter = nullptr);
std::uint32_t KelStateGeneration();
// Around a change of several steps: counted when it starts and when it is done.
class KelStateChange {
public:
    KelStateChange() { KelStateChanged(); }
    ~KelStateChange() { KelStateChanged(); }
    KelStateChange(const KelStateChange&) = delete;
    KelStateChange& operator=(const KelStateChange&) = delete;
};
// Every write of a setting's value or length in the host set (0) or the scan set (1) (pWriter: the
// setting). A choice built from one set is built again after a write of that set.
void KelValuesChanged(int iSet, const void* pWriter = nullptr);
std::uint32_t KelValuesGeneration(int iSet);
// Every host message that is not a pure read, at its start and at its end: whatever it changed, choices
// kept for the host are built again after it. Also the scan set's copy and its end.
void KelHostMessageChanged();
std::uint32_t KelHostGeneration();

// Storage of the calling thread's outermost read message, released when that message ends; none outside.
using KelReadScopeCleanup = void (*)(void*);
void* KelReadScopeData();
void KelSetReadScopeData(void* pData, KelReadScopeCleanup pfnCleanup);

// Room for the scope data inside the outermost read message itself, so that what one message keeps needs
// no heap: kReadScopeRoom bytes aligned for any type, null outside a read message. What is built there is
// destroyed by the cleanup given with it.
inline constexpr std::size_t kReadScopeRoom = 512;
void* KelReadScopeRoom();

class KelReadScope {
public:
    KelReadScope();
    ~KelReadScope();
    KelReadScope(const KelReadScope&) = delete;
    KelReadScope& operator=(const KelReadScope&) = delete;

private:
    std::uint64_t m_uOuter;
    alignas(std::max_align_t) unsigned char m_Room[kReadScopeRoom];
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
