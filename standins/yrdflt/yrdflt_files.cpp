// Plain file reading of the default-services stand-in: open, one byte at a time, close.
#include <windows.h>

#include <cstdint>
#include <mutex>

#include "common/journal.h"
#include "api/kelapi.h"

namespace {

// Reads files for a host one byte at a time through a fixed table of slots, where the slot index
// is the handle. Opening claims a free slot, reading serves bytes from that slot's block and
// refills it from disk when it runs out, and closing frees the slot for reuse. One mutex guards
// the table, and the journal is written after it is released.
constexpr const char* kLibrary = "yrdflt";
constexpr int kMaxFiles = 32;
constexpr DWORD kBlock = 4096;

// A slot is free exactly when hFile is INVALID_HANDLE_VALUE. Bytes from iNext up to cbBlock are
// read from disk but not yet handed out.
struct FileSlot {
    HANDLE hFile = INVALID_HANDLE_VALUE;
    std::uint8_t block[kBlock];
    DWORD cbBlock = 0;
    DWORD iNext = 0;
};

std::mutex g_Lock;
FileSlot g_Files[kMaxFiles];

// The caller must hold g_Lock, and keep it while using the returned slot.
FileSlot* Lookup(std::int32_t hHandle) {
    if (hHandle < 0 || hHandle >= kMaxFiles || g_Files[hHandle].hFile == INVALID_HANDLE_VALUE) return nullptr;
    return &g_Files[hHandle];
}

std::int32_t OpenFileSlot(const char* pszPath) {
    if (!pszPath) return KEL_ERR_FILEOPEN;
    std::lock_guard<std::mutex> lock(g_Lock);
    for (std::int32_t i = 0; i < kMaxFiles; ++i) {
        if (g_Files[i].hFile != INVALID_HANDLE_VALUE) continue;
        HANDLE h = CreateFileA(pszPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        // The handle is stored after this check, so a failed open leaves the slot free.
        if (h == INVALID_HANDLE_VALUE) return KEL_ERR_FILEOPEN;
        g_Files[i].hFile = h;
        // An earlier file in this slot may have left unread bytes; equal counters force a fresh
        // read.
        g_Files[i].cbBlock = g_Files[i].iNext = 0;
        return i;
    }
    // With all 32 slots taken the caller sees the same code as for a file that cannot be opened.
    return KEL_ERR_FILEOPEN;
}

std::int32_t ReadFileSlot(std::int32_t hHandle, std::uint8_t* pByte) {
    std::lock_guard<std::mutex> lock(g_Lock);
    FileSlot* f = Lookup(hHandle);
    if (!f || !pByte) return KEL_ERR_BADPARAM;
    // Equal counters mean a new or used-up block. A 5000-byte file is fetched as 4096 bytes, then
    // 904, then 0, which is the end.
    if (f->iNext == f->cbBlock) {
        // Reset before reading, so a failed read leaves no stale bytes to be served by the next
        // call.
        f->iNext = f->cbBlock = 0;
        if (!ReadFile(f->hFile, f->block, kBlock, &f->cbBlock, nullptr)) return KEL_ERR_FILEOPEN;
        if (f->cbBlock == 0) return 0;
    }
    *pByte = f->block[f->iNext++];
    return 1;
}

} // namespace

extern "C" {

// A handle from 0 up, or -4515 when the file cannot be opened for reading.
std::int32_t __stdcall YrdfltFileOpen(const char* pszPath) {
    std::int32_t r = 0;
    if (!journal::FailureFor(kLibrary, 40, &r)) r = OpenFileSlot(pszPath);
    journal::Write(kLibrary, "ordinal", 40, r, "\"%s\"", journal::Text(pszPath));
    return r;
}

// 1 and the next byte, 0 at the end of the file, -4501 for a handle that is not open, -4515 when reading
// fails.
std::int32_t __stdcall YrdfltFileReadByte(std::int32_t hHandle, std::uint8_t* pByte) {
    std::int32_t r = 0;
    if (!journal::FailureFor(kLibrary, 41, &r)) r = ReadFileSlot(hHandle, pByte);
    journal::Write(kLibrary, "ordinal", 41, r, "%d, %p", hHandle, static_cast<const void*>(pByte));
    return r;
}

void __stdcall YrdfltFileClose(std::int32_t hHandle) {
    {
        std::lock_guard<std::mutex> lock(g_Lock);
        // A handle that is out of range or already closed is ignored, though the call is still
        // journaled.
        if (FileSlot* f = Lookup(hHandle)) {
            CloseHandle(f->hFile);
            f->hFile = INVALID_HANDLE_VALUE;
        }
    }
    journal::Write(kLibrary, "ordinal", 42, 0, "%d", hHandle);
}
}
