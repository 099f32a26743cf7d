// Stand-in for the toolkit's default-services library.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/journal.h"
#include "api/kelapi.h"

namespace {

// Serves a host's default calls for memory, inverted copying, message handling and error text, and
// records the calls in a journal. The allocating, copying, message and text calls first ask
// journal::FailureFor; except in the message handler, a true answer skips the real work and the
// caller gets the failure outcome instead. The free calls and the preview notice have no such
// gate. Error text comes from a fixed table matched by code, with generated wording for detail ids
// and for codes the table does not hold.
struct ErrorTextEntry {
    int iCode;
    const char* pszText;
};

constexpr ErrorTextEntry kErrorTexts[] = {
    {KEL_ERR_NOPAGE, "No page loaded"},
    {KEL_ERR_NOTEXT, "No text available"},
    {KEL_ERR_SOFTWARE, "Software error"},
    {KEL_ERR_BATCHSEP, "Batch separator"},
    {KEL_ERR_NOMEMORY, "Out of memory"},
    {KEL_ERR_BADPARAM, "Bad parameter"},
    {KEL_ERR_NOTAG, "Tag not supported"},
    {KEL_ERR_ENDZONE, "End of zone"},
    {KEL_ERR_CANCELLED, "Cancelled"},
    {KEL_ERR_RESTRICTED, "Not allowed now"},
    {KEL_ERR_LOCKCOUNT, "Device lock count error"},
};

// The high half 0xFF80 marks a detail code and the low half carries the id: 0xFF800007 gives
// "error id 7".
constexpr std::uint32_t kDetailBase = 0xFF800000u;
constexpr const char* kLibrary = "yrdflt";

std::int32_t ErrorTextOf(std::int32_t iCode, char* pszBuffer, int cchBuffer);

void Copy(char* pszBuffer, int cchBuffer, const char* pszText) {
    std::snprintf(pszBuffer, static_cast<std::size_t>(cchBuffer), "%s", pszText);
}

} // namespace

extern "C" {

// Host memory is zero-filled; working memory need not be.
void* __stdcall YrdfltAllocHost(std::uint32_t cbSize, std::int32_t lZero) {
    // r is needed here just as FailureFor's out argument; a forced failure shows to the caller as
    // the null that p still holds.
    std::int32_t r = 0;
    void* p = nullptr;
    if (!journal::FailureFor(kLibrary, 1, &r))
        p = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, cbSize ? cbSize : 1);
    journal::Write(kLibrary, "ordinal", 1, reinterpret_cast<std::intptr_t>(p), "%u, %d", cbSize, lZero);
    return p;
}

void* __stdcall YrdfltAllocWork(std::uint32_t cbSize, std::int32_t lZero) {
    std::int32_t r = 0;
    void* p = nullptr;
    // Unlike YrdfltAllocHost, lZero decides here whether the block is cleared, so callers passing
    // 0 must not count on its contents. A size of 0 is requested as one byte.
    if (!journal::FailureFor(kLibrary, 2, &r))
        p = HeapAlloc(GetProcessHeap(), lZero ? HEAP_ZERO_MEMORY : 0, cbSize ? cbSize : 1);
    journal::Write(kLibrary, "ordinal", 2, reinterpret_cast<std::intptr_t>(p), "%u, %d", cbSize, lZero);
    return p;
}

void __stdcall YrdfltFreeHost(void* p) {
    // Both allocators draw on the process heap, so the block must go back to that same heap. Null
    // is skipped but still journaled.
    if (p) HeapFree(GetProcessHeap(), 0, p);
    journal::Write(kLibrary, "ordinal", 3, 0, "%p", p);
}

void __stdcall YrdfltFreeWork(void* p) {
    if (p) HeapFree(GetProcessHeap(), 0, p);
    journal::Write(kLibrary, "ordinal", 4, 0, "%p", p);
}

void __stdcall YrdfltPreviewDropped(KelWord hInstance, KelWord lParam1, KelWord lParam2) {
    journal::Write(kLibrary, "ordinal", 129, 0, "%p, %p, %p", journal::Addr(hInstance),
                   journal::Addr(lParam1), journal::Addr(lParam2));
}

// Writes the bitwise complement of cb bytes, so 0x0F becomes 0xF0. A null pointer or a cb of zero
// or less copies nothing. Source and destination may be the same buffer, since a block is loaded
// in full before it is stored.
void __stdcall YrdfltCopyInverted(void* pDestination, const void* pSource, std::int32_t cb) {
    std::int32_t r = 0;
    if (!journal::FailureFor(kLibrary, 53, &r) && pDestination && pSource) {
        auto* pTo = static_cast<std::uint8_t*>(pDestination);
        const auto* pFrom = static_cast<const std::uint8_t*>(pSource);
        using Block = std::uint64_t __attribute__((vector_size(32)));
        std::int32_t i = 0;
        // Whole 32-byte blocks go first and the byte loop takes the rest: for cb = 70 the blocks
        // start at 0 and 32, then bytes 64 to 69 follow singly.
        for (; i + static_cast<std::int32_t>(sizeof(Block)) <= cb; i += sizeof(Block)) {
            Block w;
            // memcpy in and out of w lets both buffers have any alignment.
            std::memcpy(&w, pFrom + i, sizeof w);
            w = ~w;
            std::memcpy(pTo + i, &w, sizeof w);
        }
        for (; i < cb; ++i)
            pTo[i] = static_cast<std::uint8_t>(~pFrom[i]);
    }
    journal::Write(kLibrary, "ordinal", 53, r, "%p, %p, %d", pDestination, pSource, cb);
}

KelResult __stdcall YrdfltDefaultProc(KelWord hHandle, std::uint32_t dwMessage, KelWord lParam1,
                                      KelWord lParam2) {
    KelResult r = 0;
    // The answer is ignored on purpose of the flow: r is 0 unless FailureFor writes another value
    // into it, and r is returned either way.
    journal::FailureFor(kLibrary, 23, &r);
    journal::Write(kLibrary, "ordinal", 23, r, "%p, %u, %p, %p", journal::Addr(hHandle), dwMessage,
                   journal::Addr(lParam1), journal::Addr(lParam2));
    return r;
}

// The text of a plain code, of the code in a packed word's high half, or (0xFF80xxxx) the detail text of
// error id xxxx; -4403 when there is none.
std::int32_t __stdcall YrdfltErrorText(std::int32_t iCode, const HandleBlock* pBlock, char* pszBuffer,
                                       int cchBuffer) {
    std::int32_t r = 0;
    if (journal::FailureFor(kLibrary, 200, &r)) {
        // Empties the buffer on a forced failure, so the caller does not find old text in it.
        if (pszBuffer && cchBuffer > 0) pszBuffer[0] = '\0';
    } else {
        r = ErrorTextOf(iCode, pszBuffer, cchBuffer);
    }
    // The buffer is journaled just on success; pBlock plays no part in choosing the text and is
    // merely recorded.
    journal::Write(kLibrary, "ordinal", 200, r, "%d, %p, \"%s\", %d", iCode, static_cast<const void*>(pBlock),
                   r == 0 && pszBuffer ? pszBuffer : "", cchBuffer);
    return r;
}
}

namespace {

std::int32_t ErrorTextOf(std::int32_t iCode, char* pszBuffer, int cchBuffer) {
    if (!pszBuffer || cchBuffer <= 0) return KEL_ERR_BADPARAM;
    // Cleared before the code is examined, so the return for detail id 0 leaves an empty string
    // rather than old contents.
    pszBuffer[0] = '\0';
    const std::uint32_t dwCode = static_cast<std::uint32_t>(iCode);
    // Tested on the whole word before KelErrorNumber reduces it, because the detail id sits in the
    // low half.
    if ((dwCode & 0xFFFF0000u) == kDetailBase) {
        const unsigned uId = dwCode & 0xFFFF;
        if (uId == 0) return KEL_ERR_NOTEXT;
        std::snprintf(pszBuffer, static_cast<std::size_t>(cchBuffer), "error id %u", uId);
        return 0;
    }
    const int iNumber = KelErrorNumber(iCode);
    for (const ErrorTextEntry& e : kErrorTexts) {
        if (e.iCode == iNumber) {
            // Text too long for the buffer is cut and still terminated: with cchBuffer 8, "No page
            // loaded" arrives as "No page" and the result is still 0.
            Copy(pszBuffer, cchBuffer, e.pszText);
            return 0;
        }
    }
    // A code missing from the table still succeeds, with its number as the text.
    std::snprintf(pszBuffer, static_cast<std::size_t>(cchBuffer), "Error %d", iNumber);
    return 0;
}
} // namespace
