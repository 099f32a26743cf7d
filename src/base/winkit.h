// The module's Win32 support kit: owning handle types (one per close function, each knowing its "none"
// value), lock guards, a scope guard, the exception barrier of the C edges and the refusal helper.
#pragma once

#include <windows.h>

#include <cstdint>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "api/kelapi.h"

// ---- Owning handles ----

template <class Traits>
class KelUniqueHandle {
public:
    using Handle = typename Traits::Handle;

    KelUniqueHandle() = default;
    explicit KelUniqueHandle(Handle h) : m_h(h) {}
    ~KelUniqueHandle() { reset(); }
    KelUniqueHandle(KelUniqueHandle&& other) noexcept : m_h(other.release()) {}
    KelUniqueHandle& operator=(KelUniqueHandle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    KelUniqueHandle(const KelUniqueHandle&) = delete;
    KelUniqueHandle& operator=(const KelUniqueHandle&) = delete;

    Handle get() const { return m_h; }
    explicit operator bool() const { return m_h != Traits::None(); }
    // Gives up ownership without closing.
    Handle release() { return std::exchange(m_h, Traits::None()); }
    void reset(Handle h = Traits::None()) {
        const Handle hOld = std::exchange(m_h, h);
        if (hOld != Traits::None()) Traits::Close(hOld);
    }
    // For APIs that fill in a handle: closes the one held first.
    Handle* put() {
        reset();
        return &m_h;
    }

private:
    Handle m_h = Traits::None();
};

namespace kelkit {
struct ModuleTraits {
    using Handle = HMODULE;
    static Handle None() { return nullptr; }
    static void Close(Handle h) { FreeLibrary(h); }
};
struct KernelTraits { // events, mutexes, threads: null means none
    using Handle = HANDLE;
    static Handle None() { return nullptr; }
    static void Close(Handle h) { CloseHandle(h); }
};
struct FileTraits { // CreateFile answers INVALID_HANDLE_VALUE for none
    using Handle = HANDLE;
    static Handle None() { return INVALID_HANDLE_VALUE; }
    static void Close(Handle h) { CloseHandle(h); }
};
struct GlobalTraits {
    using Handle = HGLOBAL;
    static Handle None() { return nullptr; }
    static void Close(Handle h) { GlobalFree(h); }
};
struct RegKeyTraits {
    using Handle = HKEY;
    static Handle None() { return nullptr; }
    static void Close(Handle h) { RegCloseKey(h); }
};
struct GdiTraits {
    using Handle = HGDIOBJ;
    static Handle None() { return nullptr; }
    static void Close(Handle h) { DeleteObject(h); }
};
struct WindowTraits {
    using Handle = HWND;
    static Handle None() { return nullptr; }
    static void Close(Handle h) { DestroyWindow(h); }
};
struct FindTraits { // FindFirstFile answers INVALID_HANDLE_VALUE for none
    using Handle = HANDLE;
    static Handle None() { return INVALID_HANDLE_VALUE; }
    static void Close(Handle h) { FindClose(h); }
};
} // namespace kelkit

using KelModule = KelUniqueHandle<kelkit::ModuleTraits>;
using KelKernelHandle = KelUniqueHandle<kelkit::KernelTraits>;
using KelFile = KelUniqueHandle<kelkit::FileTraits>;
using KelGlobal = KelUniqueHandle<kelkit::GlobalTraits>;
using KelRegKey = KelUniqueHandle<kelkit::RegKeyTraits>;
using KelGdiObject = KelUniqueHandle<kelkit::GdiTraits>;
using KelWindow = KelUniqueHandle<kelkit::WindowTraits>;
using KelFind = KelUniqueHandle<kelkit::FindTraits>;

// ---- Owning references ----

namespace kelkit {
template <class T> struct RefTraits { // reference-counted objects, given back through their Release()
    using Handle = T*;
    static Handle None() { return nullptr; }
    static void Close(Handle p) { p->Release(); }
};
} // namespace kelkit

// One reference to a reference-counted object (the scan engine's values, capabilities, images and
// controller), given back through its Release() once when the reference ends; put() takes one from an
// out-parameter. A pointer that another object only lends stays a raw pointer.
template <class T>
class KelRef : public KelUniqueHandle<kelkit::RefTraits<T>> {
public:
    using KelUniqueHandle<kelkit::RefTraits<T>>::KelUniqueHandle;
    T* operator->() const { return this->get(); }
};

// The lock of an HGLOBAL: the pointer while it is held, unlocked when it ends.
template <class T = void>
class KelGlobalLock {
public:
    KelGlobalLock() = default;
    explicit KelGlobalLock(HGLOBAL h) : m_h(h), m_p(h ? static_cast<T*>(GlobalLock(h)) : nullptr) {
        if (!m_p) m_h = nullptr;
    }
    // Takes over a lock that an earlier KelGlobalLock kept (release).
    KelGlobalLock(HGLOBAL h, T* p, std::adopt_lock_t) : m_h(p ? h : nullptr), m_p(p) {}
    ~KelGlobalLock() { reset(); }
    KelGlobalLock(KelGlobalLock&& other) noexcept
        : m_h(std::exchange(other.m_h, nullptr)), m_p(std::exchange(other.m_p, nullptr)) {}
    KelGlobalLock& operator=(KelGlobalLock&& other) noexcept {
        if (this != &other) {
            reset();
            m_h = std::exchange(other.m_h, nullptr);
            m_p = std::exchange(other.m_p, nullptr);
        }
        return *this;
    }
    KelGlobalLock(const KelGlobalLock&) = delete;
    KelGlobalLock& operator=(const KelGlobalLock&) = delete;

    T* get() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    // Keeps the memory locked past this object (the handle block stays locked while the driver lives).
    T* release() {
        m_h = nullptr;
        return std::exchange(m_p, nullptr);
    }
    void reset() {
        if (m_h) GlobalUnlock(m_h);
        m_h = nullptr;
        m_p = nullptr;
    }

private:
    HGLOBAL m_h = nullptr;
    T* m_p = nullptr;
};

// ---- Lock guards ----

class KelSrwExclusiveLock {
public:
    explicit KelSrwExclusiveLock(SRWLOCK& lock) : m_pLock(&lock) { AcquireSRWLockExclusive(m_pLock); }
    // Takes over a lock the caller acquired already.
    KelSrwExclusiveLock(SRWLOCK& lock, std::adopt_lock_t) : m_pLock(&lock) {}
    ~KelSrwExclusiveLock() { ReleaseSRWLockExclusive(m_pLock); }
    KelSrwExclusiveLock(const KelSrwExclusiveLock&) = delete;
    KelSrwExclusiveLock& operator=(const KelSrwExclusiveLock&) = delete;

private:
    SRWLOCK* m_pLock;
};

class KelSrwSharedLock {
public:
    explicit KelSrwSharedLock(SRWLOCK& lock) : m_pLock(&lock) { AcquireSRWLockShared(m_pLock); }
    ~KelSrwSharedLock() { ReleaseSRWLockShared(m_pLock); }
    KelSrwSharedLock(const KelSrwSharedLock&) = delete;
    KelSrwSharedLock& operator=(const KelSrwSharedLock&) = delete;

private:
    SRWLOCK* m_pLock;
};

class KelCriticalSectionLock {
public:
    explicit KelCriticalSectionLock(CRITICAL_SECTION& cs) : m_pSection(&cs) { EnterCriticalSection(m_pSection); }
    ~KelCriticalSectionLock() { LeaveCriticalSection(m_pSection); }
    KelCriticalSectionLock(const KelCriticalSectionLock&) = delete;
    KelCriticalSectionLock& operator=(const KelCriticalSectionLock&) = delete;

private:
    CRITICAL_SECTION* m_pSection;
};

// Lets go of a held critical section for the scope and takes it again at the end, whichever way the
// scope ends: for work inside a guard that must not run under the lock.
class KelCriticalSectionUnlock {
public:
    explicit KelCriticalSectionUnlock(CRITICAL_SECTION& cs) : m_pSection(&cs) { LeaveCriticalSection(m_pSection); }
    ~KelCriticalSectionUnlock() { EnterCriticalSection(m_pSection); }
    KelCriticalSectionUnlock(const KelCriticalSectionUnlock&) = delete;
    KelCriticalSectionUnlock& operator=(const KelCriticalSectionUnlock&) = delete;

private:
    CRITICAL_SECTION* m_pSection;
};

// ---- Scope guard ----

// Runs its function when the scope ends, unless dismissed.
template <class F>
class KelScopeExit {
public:
    explicit KelScopeExit(F f) : m_f(std::move(f)) {}
    ~KelScopeExit() {
        if (m_bActive) m_f();
    }
    KelScopeExit(const KelScopeExit&) = delete;
    KelScopeExit& operator=(const KelScopeExit&) = delete;
    void Dismiss() { m_bActive = false; }

private:
    F m_f;
    bool m_bActive = true;
};

// Sets a variable for the scope and puts its old value back at the end, whichever way the scope ends.
template <class T>
class KelRestoreOnExit {
public:
    KelRestoreOnExit(T& variable, T value) : m_rVariable(variable), m_old(std::exchange(variable, value)) {}
    ~KelRestoreOnExit() { m_rVariable = m_old; }
    KelRestoreOnExit(const KelRestoreOnExit&) = delete;
    KelRestoreOnExit& operator=(const KelRestoreOnExit&) = delete;

private:
    T& m_rVariable;
    T m_old;
};

// ---- The exception barrier of the C edges ----

// The answer a C edge gives for the exception being handled, logged once with the edge's name: an int
// code passes, std::bad_alloc is -4500, anything else -4433. Call it only inside a catch block.
KelResult KelCurrentExceptionCode(const char* pszEdge) noexcept;

// Runs f at a C edge (KelMain, the dispatcher, callbacks, window procedures, thread functions); no
// exception leaves it.
template <class F>
KelResult KelBarrier(const char* pszEdge, F&& f) noexcept {
    try {
        return static_cast<KelResult>(f());
    } catch (int iCode) {
        return iCode; // as KelCurrentExceptionCode answers it, without its rethrow
    } catch (...) {
        return KelCurrentExceptionCode(pszEdge);
    }
}

// The same for an edge whose callers speak codes of their own: f's answer, or failed when f throws (logged
// with the edge's name as above).
template <class R, class F>
R KelBarrierOr(const char* pszEdge, R failed, F&& f) noexcept {
    try {
        return f();
    } catch (...) {
        static_cast<void>(KelCurrentExceptionCode(pszEdge));
        return failed;
    }
}

// Runs cleanup that must not throw (destructors, unwinding, unload): an exception is logged with the
// step's name and goes no further.
template <class F>
void KelSwallow(const char* pszStep, F&& f) noexcept {
    try {
        f();
    } catch (...) {
        static_cast<void>(KelCurrentExceptionCode(pszStep));
    }
}

// ---- Loading libraries ----

// The full path of a file beside this module; empty when the module's path cannot be had.
std::wstring KelBesideModule(const wchar_t* pszName);
// Loads a library by name from the host program's folder and the system folders, never from the current
// folder, which a document's folder can make anyone's.
HMODULE KelLoadLibraryNoCurrentFolder(const wchar_t* pszName);
// The same, loaded once for the rest of the process: for a library that a host's every load of this module
// would otherwise load and free again, and that leaves something behind on each of its own unloads. Null
// when it cannot be loaded.
HMODULE KelProcessLibrary(const wchar_t* pszName);

// ---- Refusals ----

// Logs which setting (name and number) refused, the check that failed and the value, then throws the
// code. A null name is a refusal outside any setting.
[[noreturn]] void KelRefuse(const char* pszSetting, std::uint32_t dwNumber, const char* pszCheck,
                            long long llValue, std::int32_t iCode = KEL_ERR_BADPARAM);
[[noreturn]] void KelRefuseText(const char* pszSetting, std::uint32_t dwNumber, const char* pszCheck,
                                const char* pszValue, std::int32_t iCode = KEL_ERR_BADPARAM);
