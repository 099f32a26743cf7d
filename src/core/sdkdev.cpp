/*
 * Supplies neutral defaults for a device: most operations do nothing, return a fixed answer or
 * report one placeholder entry, and derived classes override what they need. Two parts do real
 * work. Lock and ReleaseLock share one count under one critical section, and KeepWord and KeptWord
 * pair a 32-bit setting with the full word the host passed.
 */
#include "core/sdkdev.h"

#include "base/sdkprint.h"
#include "base/winkit.h"
#include "api/tagnumbers.h"

SDKDevC::SDKDevC() {
    InitializeCriticalSection(&m_LockSection);
}

SDKDevC::~SDKDevC() {
    DeleteCriticalSection(&m_LockSection);
}

void SDKDevC::Load(std::uint32_t) {}
void SDKDevC::Unload() {}
void SDKDevC::Rescan() {}
void SDKDevC::Open(const char*) {}
void SDKDevC::Close() {}
std::uint32_t SDKDevC::SetTimeout(std::uint32_t dwMilliseconds) {
    return dwMilliseconds;
}
void SDKDevC::IterateBegin() {
    m_bIterating = false;
}

// The flag means the single entry was already handed out, so a second call ends the walk until
// IterateBegin clears it.
bool SDKDevC::IterateNext(const char** ppszName, const char** ppszDescription) {
    if (m_bIterating) return false;
    m_bIterating = true;
    if (ppszName) *ppszName = "None";
    if (ppszDescription) *ppszDescription = "n/a";
    return true;
}

bool SDKDevC::Match(const char*, const char*, int) {
    return true;
}
bool SDKDevC::AcceptStiDevice(const void*) {
    return false;
}

std::int32_t SDKDevC::ReadRaw(void* pBuffer, std::uint32_t cbLength) {
    if (pBuffer && cbLength) ZeroMemory(pBuffer, cbLength);
    return 0;
}

void SDKDevC::WriteRaw(const void*, std::uint32_t) {}

// Negative codes leave as a thrown int, so handlers must catch int; zero and positive codes pass
// through.
std::int32_t SDKDevC::CheckResult(std::int32_t iCode, void*) {
    if (iCode < 0) throw static_cast<int>(iCode);
    return iCode;
}

void SDKDevC::SetOwner(SDKDriverBaseC* pOwner) {
    m_pOwnerDriver = pOwner;
}
std::uint32_t SDKDevC::GetAspiVersion() {
    return 0;
}
void SDKDevC::StoreScsiId() {}
void SDKDevC::RestoreScsiId() {}
std::int32_t SDKDevC::NetworkRespond() {
    return 0;
}
std::int32_t SDKDevC::NetworkOpen() {
    return 0;
}
std::int32_t SDKDevC::NetworkOpenDialog(KelWord, KelWord) {
    return 0;
}
std::int32_t SDKDevC::LockControl(int) {
    return 0;
}
void SDKDevC::LockDevice() {}
void SDKDevC::UnlockDevice() {}

void SDKDevC::KeepWord(std::uint32_t wTagId, KelWord word) {
    if (wTagId != keltag::NetworkSocketHandle && wTagId != keltag::NetworkYieldProc &&
        wTagId != keltag::NetworkYieldProcParam && wTagId != keltag::YieldProc)
        return;
    // Four accepted ids share four slots, which fill in order and are never emptied, so no id can
    // sit behind a free slot.
    for (KeptWordC& kept : m_keptWords) {
        if (kept.wTagId == wTagId || kept.wTagId == 0) {
            kept = {wTagId, word};
            return;
        }
    }
}

KelWord SDKDevC::KeptWord(std::uint32_t wTagId, std::int32_t lValue) const {
    for (const KeptWordC& kept : m_keptWords)
        if (kept.wTagId == wTagId && static_cast<std::int32_t>(kept.word) == lValue) return kept.word;
    return lValue;
}

void SDKDevC::Lock() {
    KelCriticalSectionLock guard(m_LockSection);
    // LockDevice runs at every level, but UnlockDevice only at the last: two locks and two
    // releases call them twice and once.
    const std::int32_t lCount = ++m_lLockCount;
    LogPrintf(LOG_IO_CMD, "Locking, new count = %ld\n", static_cast<long>(lCount));
    // A failing device lock still counts: its caller releases it like a successful one.
    LockDevice();
}

void SDKDevC::ReleaseLock() {
    KelCriticalSectionLock guard(m_LockSection);
    const std::int32_t lCount = --m_lLockCount;
    // A release at count 0 gives -1, is put back to 0 and throws without touching the device.
    if (lCount < 0) {
        // An unbalanced release (a remote client's, say) must not leave every later one failing.
        ++m_lLockCount;
        LogPrintf(LOG_IO_CMD, "Unlocking without a lock; count stays %ld\n", static_cast<long>(lCount + 1));
        throw static_cast<int>(KEL_ERR_LOCKCOUNT);
    }
    LogPrintf(LOG_IO_CMD, "Unlocking, new count = %ld\n", static_cast<long>(lCount));
    if (lCount == 0) UnlockDevice();
}
