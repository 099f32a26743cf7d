// Pipeline messages: everything that travels between the scan thread, the fix-up and filter stages and the
// host-side calls. A message has one owner at a time: a queue from PutBuffer to GetBuffer, then the consumer,
// which deletes it or passes it on. Queues chain messages through their own next word.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>

enum SDKMsgType : int {
    SDK_MSG_WINDOW_START = 0,
    SDK_MSG_WINDOW_DONE = 1,
    SDK_MSG_TAG_LONG = 2,
    SDK_MSG_DATA = 3,
    SDK_MSG_ERROR = 4,
    SDK_MSG_SCAN_DONE = 5,
    SDK_MSG_TAG_ASCII = 6,
    SDK_MSG_TAG_RAT = 7,
    SDK_MSG_BARDATAREADY = 8,
    SDK_MSG_NEXTPAGE = 9,
    SDK_MSG_ENDORSER_DATA_START = 10,
    SDK_MSG_ENDORSER_DATA_READY = 11,
};
inline constexpr int SDK_MSG_TYPE_COUNT = 12;
// Keeps fields that two threads write apart, one cache line each (no over-aligned type: the module's
// operator new knows no alignment).
inline constexpr std::size_t SDK_CACHE_LINE = 64;

// The name log lines print for a type code; "SDK_MSG_UNKNOWN" outside the table.
const char* SDKMsgTypeName(int iType);

class SDKMsgC {
public:
    SDKMsgC() = default;
    virtual ~SDKMsgC() = default;
    virtual int GetType() const = 0;
    // A new heap copy; the caller owns it.
    virtual SDKMsgC* Clone() const = 0;

    // Every message comes from the recycled storage below: a page's tags are made on one thread and freed
    // on another, and through the heap each would take its lock twice.
    static void* operator new(std::size_t cbSize);
    static void operator delete(void* p, std::size_t cbSize) noexcept;

    SDKMsgC* next = nullptr;

protected:
    // Copies keep their own queue link: a clone is never in the original's queue.
    SDKMsgC(const SDKMsgC&) : next(nullptr) {}
    SDKMsgC& operator=(const SDKMsgC&) = delete;
};

struct SDKMsgDeleter {
    void operator()(SDKMsgC* p) const { delete p; }
};
using SDKMsgPtr = std::unique_ptr<SDKMsgC, SDKMsgDeleter>;

class SDKMsgWindowStartC final : public SDKMsgC {
public:
    explicit SDKMsgWindowStartC(std::int32_t lWindow) : m_lWindow(lWindow) {}
    int GetType() const override { return SDK_MSG_WINDOW_START; }
    SDKMsgC* Clone() const override { return new SDKMsgWindowStartC(m_lWindow); }
    std::int32_t GetWindow() const { return m_lWindow; }

private:
    std::int32_t m_lWindow;
};

// Messages that carry nothing but their type.
template <int Type> class SDKMsgSignalC final : public SDKMsgC {
public:
    SDKMsgSignalC() = default;
    int GetType() const override { return Type; }
    SDKMsgC* Clone() const override { return new SDKMsgSignalC; }
};
using SDKMsgWindowDoneC = SDKMsgSignalC<SDK_MSG_WINDOW_DONE>;
using SDKMsgScanDoneC = SDKMsgSignalC<SDK_MSG_SCAN_DONE>;
using SDKMsgBardataReadyC = SDKMsgSignalC<SDK_MSG_BARDATAREADY>;
using SDKMsgNextPageC = SDKMsgSignalC<SDK_MSG_NEXTPAGE>;
using SDKMsgEndorserDataStartC = SDKMsgSignalC<SDK_MSG_ENDORSER_DATA_START>;
using SDKMsgEndorserDataReadyC = SDKMsgSignalC<SDK_MSG_ENDORSER_DATA_READY>;

// A tag message names a tag of the host interface or a private tag of the driver; never posted itself.
class SDKMsgTagC : public SDKMsgC {
public:
    std::uint16_t GetTag() const { return m_wTag; }

protected:
    explicit SDKMsgTagC(std::uint16_t wTag) : m_wTag(wTag) {}

private:
    std::uint16_t m_wTag;
};

// The value is pointer-sized: private tags carry the addresses of driver blocks.
class SDKMsgTagLongC final : public SDKMsgTagC {
public:
    SDKMsgTagLongC(std::uint16_t wTag, std::intptr_t lValue) : SDKMsgTagC(wTag), m_lValue(lValue) {}
    int GetType() const override { return SDK_MSG_TAG_LONG; }
    SDKMsgC* Clone() const override { return new SDKMsgTagLongC(GetTag(), m_lValue); }
    std::intptr_t GetValue() const { return m_lValue; }
    std::int32_t GetLong() const { return static_cast<std::int32_t>(m_lValue); }

private:
    std::intptr_t m_lValue;
};

class SDKMsgTagRatC final : public SDKMsgTagC {
public:
    SDKMsgTagRatC(std::uint16_t wTag, std::int32_t lNumerator, std::int32_t lDenominator)
        : SDKMsgTagC(wTag), m_Rational{lNumerator, lDenominator} {}
    int GetType() const override { return SDK_MSG_TAG_RAT; }
    SDKMsgC* Clone() const override { return new SDKMsgTagRatC(GetTag(), m_Rational[0], m_Rational[1]); }
    std::int32_t GetNumerator() const { return m_Rational[0]; }
    std::int32_t GetDenominator() const { return m_Rational[1]; }
    // Numerator then denominator, handed on as one two-word rational.
    const std::int32_t* GetPair() const { return m_Rational; }

private:
    std::int32_t m_Rational[2];
};

class SDKMsgTagAsciiC final : public SDKMsgTagC {
public:
    // Copies the text with its terminator; null is taken as empty.
    SDKMsgTagAsciiC(std::uint16_t wTag, const char* pszText);
    ~SDKMsgTagAsciiC() override;
    int GetType() const override { return SDK_MSG_TAG_ASCII; }
    SDKMsgC* Clone() const override { return new SDKMsgTagAsciiC(GetTag(), m_pszText); }
    const char* GetText() const { return m_pszText; }

private:
    char* m_pszText;
};

class SDKMsgErrorC final : public SDKMsgC {
public:
    explicit SDKMsgErrorC(std::int32_t lCode) : SDKMsgErrorC(lCode, false) {}
    // The creation tick is taken for -4401 only: the no-page hold-off measures from it.
    SDKMsgErrorC(std::int32_t lCode, bool bSimulatedNoPage);
    int GetType() const override { return SDK_MSG_ERROR; }
    // Rebuilt, not copied: a no-page clone carries the time it was made.
    SDKMsgC* Clone() const override { return new SDKMsgErrorC(m_lCode, m_bSimulatedNoPage); }
    std::int32_t GetCode() const { return m_lCode; }
    DWORD GetCreationTick() const { return m_dwCreationTick; }
    bool IsSimulatedNoPage() const { return m_bSimulatedNoPage; }

private:
    std::int32_t m_lCode;
    DWORD m_dwCreationTick = 0;
    bool m_bSimulatedNoPage;
};

// A reference-counted block of image bytes that several data messages share. The count changes only by
// interlocked operations, so clones may be released on different threads.
struct SharedDataBlock {
    volatile LONG lRefCount;
    void* pData; // null: the bytes follow this header
    std::int32_t lSize;
};
#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(SharedDataBlock) == 12);
#endif

// A block with its bytes behind the header and a count of 0 (each message that refers to it adds one);
// std::bad_alloc when memory is short.
SharedDataBlock* NewSharedDataBlock(std::int32_t lSize);
// A block over bytes allocated with std::malloc, which the block then owns.
SharedDataBlock* NewSharedDataBlock(void* pData, std::int32_t lSize);

// The fields that every data message has, whatever its inline capacity; producers and consumers that take
// any size of data message use this class.
class SDKMsgDataBaseC : public SDKMsgC {
public:
    ~SDKMsgDataBaseC() override;
    int GetType() const override { return SDK_MSG_DATA; }

    // The message's first byte: the inline buffer, or the shared block's bytes plus the offset.
    std::uint8_t* GetBuffer();
    const std::uint8_t* GetBuffer() const { return const_cast<SDKMsgDataBaseC*>(this)->GetBuffer(); }
    std::int32_t GetByteCount() const { return m_lByteCount; }
    void SetByteCount(std::int32_t lByteCount);
    // The bytes read as their complement from now on, through the default-services library. A message of
    // its own complements them when they are first looked at, or on their way out in CopyOut, so that the
    // host's copy is the only pass over them; one over a shared block, whose other messages see the same
    // bytes, complements them at once.
    void Complement();
    // Copies cb bytes from lOffset as they read.
    void CopyOut(void* pTo, std::int32_t lOffset, std::int32_t cb) const;
    std::int32_t GetPlane() const { return m_lPlane; }
    SharedDataBlock* GetSharedBlock() const { return m_pShared; }
    std::int32_t GetOffset() const { return m_lOffset; }
    // N, the size the message was made for.
    virtual std::int32_t GetCapacity() const = 0;

protected:
    SDKMsgDataBaseC(std::int32_t lByteCount, std::int32_t lPlane, SharedDataBlock* pShared,
                    std::int32_t lOffset);
    SDKMsgDataBaseC(const SDKMsgDataBaseC& other);
    virtual std::uint8_t* InlineBuffer() = 0;

private:
    std::uint8_t* Bytes();

    std::int32_t m_lByteCount;
    std::int32_t m_lPlane;
    SharedDataBlock* m_pShared;
    std::int32_t m_lOffset;
    bool m_bComplemented = false;
};

// Recycled storage for data messages: a message freed on one thread is reused by the next one made, so a
// steady stream of pages costs no heap traffic.
namespace sdkmsgpool {
void* Allocate(std::size_t cbSize);
void Free(void* p, std::size_t cbSize) noexcept;
} // namespace sdkmsgpool

template <std::int32_t N> class SDKMsgDataC final : public SDKMsgDataBaseC {
    static_assert(N > 0);

public:
    static constexpr std::int32_t kCapacity = N;

    explicit SDKMsgDataC(std::int32_t lPlane = 0) : SDKMsgDataBaseC(N, lPlane, nullptr, 0) {}
    SDKMsgDataC(std::int32_t lPlane, SharedDataBlock* pShared, std::int32_t lOffset, std::int32_t lByteCount)
        : SDKMsgDataBaseC(lByteCount, lPlane, pShared, lOffset) {}
    SDKMsgC* Clone() const override { return new SDKMsgDataC(*this); }
    std::int32_t GetCapacity() const override { return N; }

    static void* operator new(std::size_t cbSize) { return sdkmsgpool::Allocate(cbSize); }
    static void operator delete(void* p, std::size_t cbSize) noexcept { sdkmsgpool::Free(p, cbSize); }

private:
    // The inline bytes are copied whole, as the message's own copy.
    SDKMsgDataC(const SDKMsgDataC& other) = default;
    std::uint8_t* InlineBuffer() override { return m_Buffer; }

    std::uint8_t m_Buffer[N + 1];
};

// The data message sizes of the pipeline.
using SDKMsgData4096C = SDKMsgDataC<4096>;
using SDKMsgData8192C = SDKMsgDataC<8192>;
using SDKMsgData32768C = SDKMsgDataC<32768>;
using SDKMsgData65536C = SDKMsgDataC<65536>;
using SDKMsgData65550C = SDKMsgDataC<65550>;

// The data message behind pMsg, or null when it is no data message.
inline SDKMsgDataBaseC* AsDataMsg(SDKMsgC* pMsg) {
    return pMsg && pMsg->GetType() == SDK_MSG_DATA ? static_cast<SDKMsgDataBaseC*>(pMsg) : nullptr;
}
