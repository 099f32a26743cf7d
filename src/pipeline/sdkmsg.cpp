#include "pipeline/sdkmsg.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "api/kelapi.h"
#include "base/toolkit.h"
#include "base/winkit.h"

namespace {

constexpr const char* kTypeNames[SDK_MSG_TYPE_COUNT] = {
    "SDK_MSG_WINDOW_START",
    "SDK_MSG_WINDOW_DONE",
    "SDK_MSG_TAG_LONG",
    "SDK_MSG_DATA",
    "SDK_MSG_ERROR",
    "SDK_MSG_SCAN_DONE",
    "SDK_MSG_TAG_ASCII",
    "SDK_MSG_TAG_RAT",
    "SDK_MSG_BARDATAREADY",
    "SDK_MSG_NEXTPAGE",
    "SDK_MSG_ENDORSER_DATA_START",
    "SDK_MSG_ENDORSER_DATA_READY",
};

char* CopyText(const char* pszText) {
    const std::size_t cch = pszText ? std::strlen(pszText) : 0;
    char* pszCopy = new char[cch + 1];
    if (cch) std::memcpy(pszCopy, pszText, cch);
    pszCopy[cch] = '\0';
    return pszCopy;
}

// A few free blocks per message size. Enough to cover what one queue's budget holds in flight, few enough
// that an idle driver keeps little.
class BlockPool {
public:
    static constexpr int kSizes = 8;
    // Enough for a queue budget's worth of messages of each size, so a steady scan never reaches the heap.
    static constexpr std::size_t kBytesPerSize = 6u << 20;
    static constexpr int kMinBlocksPerSize = 16;

    BlockPool() {
        for (Bucket& bucket : m_buckets)
            InitializeCriticalSectionAndSpinCount(&bucket.lock, kLockSpin);
    }
    ~BlockPool() {
        for (Bucket& bucket : m_buckets) {
            while (FreeBlock* p = bucket.pHead) {
                bucket.pHead = p->pNext;
                std::free(p);
            }
            DeleteCriticalSection(&bucket.lock);
        }
    }

    void* Allocate(std::size_t cbSize) {
        if (Bucket* pBucket = Find(cbSize)) {
            FreeBlock* p = nullptr;
            {
                KelCriticalSectionLock guard(pBucket->lock);
                p = pBucket->pHead;
                if (p) {
                    pBucket->pHead = p->pNext;
                    --pBucket->iCount;
                }
            }
            if (p) return p;
        }
        void* p = std::malloc(cbSize < sizeof(FreeBlock) ? sizeof(FreeBlock) : cbSize);
        if (!p) throw std::bad_alloc();
        return p;
    }

    void Free(void* p, std::size_t cbSize) noexcept {
        if (!p) return;
        if (Bucket* pBucket = Find(cbSize)) {
            TakeLines(p, cbSize);
            bool bKeep = false;
            {
                KelCriticalSectionLock guard(pBucket->lock);
                bKeep = pBucket->iCount < pBucket->iMax;
                if (bKeep) {
                    FreeBlock* pBlock = static_cast<FreeBlock*>(p);
                    pBlock->pNext = pBucket->pHead;
                    pBucket->pHead = pBlock;
                    ++pBucket->iCount;
                }
            }
            if (bKeep) return;
        }
        std::free(p);
    }

private:
    // The freeing thread (usually the consumer, which only read the bytes) writes each cache line of the
    // block once, so that the block leaves its cache owned rather than shared with the thread that filled
    // it. The next writer then takes each line from one cache instead of invalidating copies in two: on
    // the virtual machine here a producer's copy into a block that was only read ran two to five times
    // slower, in half the runs.
    static void TakeLines(void* p, std::size_t cb) noexcept {
        volatile std::uint8_t* pBytes = static_cast<std::uint8_t*>(p);
        for (std::size_t i = 0; i < cb; i += SDK_CACHE_LINE)
            pBytes[i] = 0;
        pBytes[cb - 1] = 0;
    }

    struct FreeBlock {
        FreeBlock* pNext;
    };
    // A lock per size, on lines of its own: the scan thread takes 32 KB blocks while the host gives them
    // back, and the stages take and give other sizes meanwhile.
    struct Bucket {
        std::size_t cbSize = 0;
        CRITICAL_SECTION lock;
        FreeBlock* pHead = nullptr;
        int iCount = 0;
        int iMax = 0;
        std::uint8_t pad[SDK_CACHE_LINE];
    };

    // The bucket of a size, claimed on first use; null when every bucket holds another size.
    Bucket* Find(std::size_t cbSize) {
        for (Bucket& bucket : m_buckets) {
            const std::size_t cbHeld = __atomic_load_n(&bucket.cbSize, __ATOMIC_ACQUIRE);
            if (cbHeld == cbSize) return &bucket;
            if (cbHeld == 0) {
                std::size_t cbExpected = 0;
                if (__atomic_compare_exchange_n(&bucket.cbSize, &cbExpected, cbSize, false, __ATOMIC_ACQ_REL,
                                                __ATOMIC_ACQUIRE)) {
                    const std::size_t n = kBytesPerSize / cbSize;
                    __atomic_store_n(&bucket.iMax,
                                     n < kMinBlocksPerSize ? kMinBlocksPerSize : static_cast<int>(n),
                                     __ATOMIC_RELEASE);
                    return &bucket;
                }
                if (cbExpected == cbSize) return &bucket;
            }
        }
        return nullptr;
    }

    // The producer takes blocks while the consumer gives them back: a short spin beats a kernel wait.
    static constexpr DWORD kLockSpin = 4000;
    Bucket m_buckets[kSizes];
};

BlockPool& Pool() {
    static BlockPool s_pool;
    return s_pool;
}

void ReleaseBlock(SharedDataBlock* pBlock) {
    if (InterlockedDecrement(&pBlock->lRefCount) != 0) return;
    std::free(pBlock->pData);
    pBlock->pData = nullptr;
    pBlock->lSize = 0;
    std::free(pBlock);
}

} // namespace

const char* SDKMsgTypeName(int iType) {
    return iType >= 0 && iType < SDK_MSG_TYPE_COUNT ? kTypeNames[iType] : "SDK_MSG_UNKNOWN";
}

SDKMsgTagAsciiC::SDKMsgTagAsciiC(std::uint16_t wTag, const char* pszText)
    : SDKMsgTagC(wTag), m_pszText(CopyText(pszText)) {}

SDKMsgTagAsciiC::~SDKMsgTagAsciiC() { delete[] m_pszText; }

SDKMsgErrorC::SDKMsgErrorC(std::int32_t lCode, bool bSimulatedNoPage)
    : m_lCode(lCode), m_bSimulatedNoPage(bSimulatedNoPage) {
    if (lCode == KEL_ERR_NOPAGE) m_dwCreationTick = GetTickCount();
}

SharedDataBlock* NewSharedDataBlock(std::int32_t lSize) {
    const std::size_t cbBytes = lSize > 0 ? static_cast<std::size_t>(lSize) : 0;
    auto* pBlock = static_cast<SharedDataBlock*>(std::malloc(sizeof(SharedDataBlock) + cbBytes));
    if (!pBlock) throw std::bad_alloc();
    pBlock->lRefCount = 0;
    pBlock->pData = nullptr;
    pBlock->lSize = lSize;
    return pBlock;
}

SharedDataBlock* NewSharedDataBlock(void* pData, std::int32_t lSize) {
    auto* pBlock = static_cast<SharedDataBlock*>(std::malloc(sizeof(SharedDataBlock)));
    if (!pBlock) throw std::bad_alloc();
    pBlock->lRefCount = 0;
    pBlock->pData = pData;
    pBlock->lSize = lSize;
    return pBlock;
}

SDKMsgDataBaseC::SDKMsgDataBaseC(std::int32_t lByteCount, std::int32_t lPlane, SharedDataBlock* pShared,
                                 std::int32_t lOffset)
    : m_lByteCount(lByteCount), m_lPlane(lPlane), m_pShared(pShared), m_lOffset(lOffset) {
    if (m_pShared) InterlockedIncrement(&m_pShared->lRefCount);
}

SDKMsgDataBaseC::SDKMsgDataBaseC(const SDKMsgDataBaseC& other)
    : SDKMsgC(other), m_lByteCount(other.m_lByteCount), m_lPlane(other.m_lPlane), m_pShared(other.m_pShared),
      m_lOffset(other.m_lOffset), m_bComplemented(other.m_bComplemented) {
    if (m_pShared) InterlockedIncrement(&m_pShared->lRefCount);
}

SDKMsgDataBaseC::~SDKMsgDataBaseC() {
    if (m_pShared) ReleaseBlock(m_pShared);
}

std::uint8_t* SDKMsgDataBaseC::Bytes() {
    if (!m_pShared) return InlineBuffer();
    std::uint8_t* pBytes = m_pShared->pData ? static_cast<std::uint8_t*>(m_pShared->pData)
                                            : reinterpret_cast<std::uint8_t*>(m_pShared + 1);
    return pBytes + m_lOffset;
}

std::uint8_t* SDKMsgDataBaseC::GetBuffer() {
    std::uint8_t* pBytes = Bytes();
    if (m_bComplemented) {
        m_bComplemented = false;
        toolkit::CopyInverted(pBytes, pBytes, m_lByteCount);
    }
    return pBytes;
}

void SDKMsgDataBaseC::SetByteCount(std::int32_t lByteCount) {
    if (m_bComplemented) GetBuffer();
    m_lByteCount = lByteCount;
}

void SDKMsgDataBaseC::Complement() {
    m_bComplemented = !m_bComplemented;
    if (m_pShared) GetBuffer();
}

void SDKMsgDataBaseC::CopyOut(void* pTo, std::int32_t lOffset, std::int32_t cb) const {
    if (cb <= 0) return;
    const std::uint8_t* pFrom = const_cast<SDKMsgDataBaseC*>(this)->Bytes() + lOffset;
    if (m_bComplemented)
        toolkit::CopyInverted(pTo, pFrom, cb);
    else
        std::memcpy(pTo, pFrom, static_cast<std::size_t>(cb));
}

namespace {
// The small messages (tags, signals, errors) share one size of block.
std::size_t PooledSize(std::size_t cbSize) { return cbSize < SDK_CACHE_LINE ? SDK_CACHE_LINE : cbSize; }
} // namespace

void* SDKMsgC::operator new(std::size_t cbSize) { return sdkmsgpool::Allocate(PooledSize(cbSize)); }

void SDKMsgC::operator delete(void* p, std::size_t cbSize) noexcept {
    sdkmsgpool::Free(p, PooledSize(cbSize));
}

namespace sdkmsgpool {
void* Allocate(std::size_t cbSize) { return Pool().Allocate(cbSize); }
void Free(void* p, std::size_t cbSize) noexcept { Pool().Free(p, cbSize); }
} // namespace sdkmsgpool
