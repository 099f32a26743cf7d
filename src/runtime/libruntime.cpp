// What the C++ runtime keeps inside a library for the process's life goes with the library.
//
// A statically linked runtime keeps, per library, an emergency pool for exceptions, a block of thread-local
// variables for every thread that ran the library's code (found through a key of the thread library, whose
// first creation makes two semaphores), and the thread library's record of every thread that took one of
// its locks or asked for its identity (an event and a duplicate of the thread's handle). Nothing of that
// goes when the library is freed, so a host that loads and frees the library leaves heap and handles behind
// on every cycle, and every load takes a slot of thread-local storage for good, so that a process runs out of
// them after some hundred loads. Here the thread-local blocks hang in a slot of this library's own, each
// thread's block goes when the thread ends, and when the library is freed while the process goes on, the
// unloading thread's block and thread record, both slots and the pool go last of all.
#include <windows.h>
#include <winternl.h>

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace __gnu_cxx {
// Frees the runtime's emergency exception pool.
void __freeres() noexcept;
} // namespace __gnu_cxx

// The thread library's hook for a thread that ends, which gives back that thread's record, and its lookup of
// a record by thread.
extern "C" const PIMAGE_TLS_CALLBACK __xl_f;
extern "C" void* __pth_gpointer_locked(pthread_t id);
extern "C" BOOLEAN NTAPI RtlDllShutdownInProgress();
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {

// The compiler's record of one thread-local variable, laid out as its code expects.
typedef unsigned int EmutlsWord __attribute__((mode(word)));
typedef unsigned int EmutlsPointer __attribute__((mode(pointer)));
struct EmutlsObject {
    EmutlsWord size;
    EmutlsWord align;
    union {
        EmutlsPointer index; // 1-based; 0 until the variable is first used
        void* pAddress;
    } loc;
    void* pTemplate; // the initial bytes, or null for zeros
};

// One thread's variables: their addresses by index, each allocation with its own start stored just before it.
struct Block {
    std::size_t count;
    void* vars[1];
};

// Zero-initialised: variables may be used before any constructor of this library has run.
SRWLOCK g_lock = SRWLOCK_INIT;
DWORD g_slot = TLS_OUT_OF_INDEXES;
EmutlsPointer g_lastIndex = 0;

DWORD Slot() {
    DWORD slot = __atomic_load_n(&g_slot, __ATOMIC_ACQUIRE);
    if (slot != TLS_OUT_OF_INDEXES) return slot;
    AcquireSRWLockExclusive(&g_lock);
    if (g_slot == TLS_OUT_OF_INDEXES) {
        const DWORD dwNew = TlsAlloc();
        // As the runtime's own: a thread-local variable without storage cannot go on.
        if (dwNew == TLS_OUT_OF_INDEXES) std::abort();
        __atomic_store_n(&g_slot, dwNew, __ATOMIC_RELEASE);
    }
    slot = g_slot;
    ReleaseSRWLockExclusive(&g_lock);
    return slot;
}

// The thread's own record (NtCurrentTeb, whose intrinsic trips the compiler's bounds check).
TEB* CurrentTeb() {
    TEB* pTeb;
#ifdef _WIN64
    __asm__("movq %%gs:0x30, %0" : "=r"(pTeb));
#else
    __asm__("movl %%fs:0x18, %0" : "=r"(pTeb));
#endif
    return pTeb;
}

EmutlsPointer IndexOf(EmutlsObject* pObject) {
    EmutlsPointer index = __atomic_load_n(&pObject->loc.index, __ATOMIC_ACQUIRE);
    if (index != 0) return index;
    AcquireSRWLockExclusive(&g_lock);
    index = pObject->loc.index;
    if (index == 0) {
        index = ++g_lastIndex;
        __atomic_store_n(&pObject->loc.index, index, __ATOMIC_RELEASE);
    }
    ReleaseSRWLockExclusive(&g_lock);
    return index;
}

void* NewVariable(const EmutlsObject& object) {
    const std::size_t align = object.align > sizeof(void*) ? object.align : sizeof(void*);
    void* pRaw = std::malloc(object.size + align + sizeof(void*));
    if (!pRaw) std::abort();
    const std::uintptr_t uStart = reinterpret_cast<std::uintptr_t>(pRaw) + sizeof(void*);
    void* pVariable = reinterpret_cast<void*>((uStart + align - 1) & ~static_cast<std::uintptr_t>(align - 1));
    static_cast<void**>(pVariable)[-1] = pRaw;
    if (object.pTemplate)
        std::memcpy(pVariable, object.pTemplate, object.size);
    else
        std::memset(pVariable, 0, object.size);
    return pVariable;
}

void FreeBlock(Block* pBlock) {
    if (!pBlock) return;
    for (std::size_t i = 0; i < pBlock->count; ++i)
        if (pBlock->vars[i]) std::free(static_cast<void**>(pBlock->vars[i])[-1]);
    std::free(pBlock);
}

// The ending thread's variables, after the runtime's and the thread library's own hooks have run.
void NTAPI ReleaseThreadBlock(PVOID, DWORD dwReason, PVOID) {
    if (dwReason != DLL_THREAD_DETACH) return;
    const DWORD slot = __atomic_load_n(&g_slot, __ATOMIC_ACQUIRE);
    if (slot == TLS_OUT_OF_INDEXES) return;
    FreeBlock(static_cast<Block*>(TlsGetValue(slot)));
    TlsSetValue(slot, nullptr);
}

// The slot in which the thread library keeps its records, which it never frees: the one that holds this
// thread's record.
DWORD ThreadLibrarySlot() {
    constexpr DWORD kSlots = TLS_MINIMUM_AVAILABLE + 1024;
    void* pRecord = __pth_gpointer_locked(pthread_self());
    if (!pRecord) return TLS_OUT_OF_INDEXES;
    for (DWORD slot = 0; slot < kSlots; ++slot)
        if (slot != g_slot && TlsGetValue(slot) == pRecord) return slot;
    return TLS_OUT_OF_INDEXES;
}

// Registered before any other exit function of the library, so it runs after all of them, static
// destructors included. At process exit the system takes everything anyway, and other threads may have
// been stopped anywhere. A freed slot is cleared in every thread, so a later library that gets it sees no
// stale record.
void ReleaseAtUnload() {
    if (RtlDllShutdownInProgress()) return;
    const DWORD threadSlot = ThreadLibrarySlot();
    __xl_f(&__ImageBase, DLL_THREAD_DETACH, nullptr);
    if (threadSlot != TLS_OUT_OF_INDEXES) TlsFree(threadSlot);
    if (g_slot != TLS_OUT_OF_INDEXES) {
        FreeBlock(static_cast<Block*>(TlsGetValue(g_slot)));
        TlsFree(g_slot);
        g_slot = TLS_OUT_OF_INDEXES;
    }
    __gnu_cxx::__freeres();
}

__attribute__((constructor(101))) void RegisterReleaseAtUnload() { std::atexit(&ReleaseAtUnload); }

} // namespace

// After the runtime's thread hooks (.CRT$XLD) and the thread library's (.CRT$XLF).
extern "C" __attribute__((section(".CRT$XLY"), used)) const PIMAGE_TLS_CALLBACK kel_release_thread_block =
    &ReleaseThreadBlock;

// The runtime's entry points for thread-local variables, in the place of the ones that keep their blocks
// through the thread library.
extern "C" void* __emutls_get_address(EmutlsObject* pObject) {
    const EmutlsPointer index = IndexOf(pObject);
    const DWORD slot = Slot();
    // Every thread-local read passes here: a slot of the thread's own block is read straight from it, as
    // TlsGetValue does, without the call and the last-error save that it needs.
    if (slot < TLS_MINIMUM_AVAILABLE) {
        auto* pBlock = static_cast<Block*>(CurrentTeb()->TlsSlots[slot]);
        if (pBlock && index <= pBlock->count && pBlock->vars[index - 1]) return pBlock->vars[index - 1];
    }
    // A thread-local variable is read between a failing call and its GetLastError.
    const DWORD dwLastError = GetLastError();
    auto* pBlock = static_cast<Block*>(TlsGetValue(slot));
    if (!pBlock || index > pBlock->count) {
        const std::size_t count = index + 16;
        auto* pGrown = static_cast<Block*>(std::calloc(1, offsetof(Block, vars) + count * sizeof(void*)));
        if (!pGrown) std::abort();
        pGrown->count = count;
        if (pBlock) {
            std::memcpy(pGrown->vars, pBlock->vars, pBlock->count * sizeof(void*));
            std::free(pBlock);
        }
        pBlock = pGrown;
        TlsSetValue(slot, pBlock);
    }
    void*& pVariable = pBlock->vars[index - 1];
    if (!pVariable) pVariable = NewVariable(*pObject);
    SetLastError(dwLastError);
    return pVariable;
}

extern "C" void __emutls_register_common(EmutlsObject* pObject, EmutlsWord size, EmutlsWord align,
                                         void* pTemplate) {
    if (pObject->size < size) {
        pObject->size = size;
        pObject->pTemplate = nullptr;
    }
    if (pObject->align < align) pObject->align = align;
    if (pTemplate && size == pObject->size) pObject->pTemplate = pTemplate;
}
