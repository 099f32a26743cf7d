// The toolkit's outside libraries, bound by ordinal at first use: localisation (yrloc.dll) and default
// services (yrdflt.dll). A library or entry point that is missing degrades to the English text or an
// error answer; nothing here throws.
#pragma once

#include <cstdint>

#include "api/kelapi.h"

// Whatever selects a translation context (the driver): its context name and a count of the scopes open
// on it.
class KelLocalizationOwner {
public:
    virtual const char* GetLocalizationContext() const = 0;
    int m_iLocalizationScopeCount = 0;

protected:
    ~KelLocalizationOwner() = default;
};

// Ordinals of the localisation library.
enum YrlocOrdinal : unsigned {
    YRLOC_OPEN_TABLE = 1,  // int (const char* tableName)
    YRLOC_SET_CONTEXT = 2, // int (const char* context or null)
    YRLOC_TRANSLATE = 3,   // int (const char* english, char* buffer, int cchBuffer): 1 translated, 0 none
    YRLOC_TRANSLATE_DIALOG = 4, // int (HWND)
    YRLOC_GET_LANGUAGE = 5,     // unsigned ()
};

// Ordinals of the default-services library. A module record is a DriverChainEntry: word 0 the module's
// entry function, word 2 the instance passed as its first argument; words 1 and 3 belong to the library.
enum YrdfltOrdinal : unsigned {
    YRDFLT_ALLOC_HOST = 1,     // void* (uint32 size, int32 1): zero-filled memory handed to the host
    YRDFLT_ALLOC_WORK = 2,     // void* (uint32 size, int32 0): working memory
    YRDFLT_FREE_HOST = 3,      // void (void*)
    YRDFLT_FREE_WORK = 4,      // void (void*)
    YRDFLT_DEFAULT_PROC = 23,  // KelResult (KelWord handle, uint32 message, KelWord lParam1, KelWord lParam2)
    YRDFLT_OPEN_MODULE = 29,   // int32 (0, name or entry, DriverChainEntry* record, int32 0 name / 1 entry)
    YRDFLT_CLOSE_MODULE = 30,  // void (DriverChainEntry* record)
    YRDFLT_RUN_CHAIN = 35,     // int32 (DriverChainEntry* head, void* buffer, int32 8192)
    YRDFLT_FILE_OPEN = 40,      // int32 (const char* path): a handle >= 0, else a negative code
    YRDFLT_FILE_READ_BYTE = 41, // int32 (int32 handle, uint8* byte): 1 a byte, 0 at the end, < 0 an error
    YRDFLT_FILE_CLOSE = 42,     // void (int32 handle)
    YRDFLT_COPY_INVERTED = 53, // void (void* destination, const void* source, int32 count <= 16384)
    YRDFLT_START_MODULE = 70,  // int32 (DriverChainEntry* record, uint32 flags, KelWord openParameter)
    YRDFLT_OPEN_FILE_MODULE = 71,  // int32 (0, const char* name, DriverChainEntry* record, uint32 flags)
    YRDFLT_CLOSE_FILE_MODULE = 72, // void (DriverChainEntry* record)
    YRDFLT_OPEN_READER = 88,       // void (DriverChainEntry* record, KelWord* reader)
    YRDFLT_READ_BLOCK =
        89, // int32 (KelWord reader, void* buffer, int32 8192, int32 42): count, < 0 at the end
    YRDFLT_CLOSE_READER = 90,     // void (KelWord reader)
    YRDFLT_PREVIEW_DROPPED = 129, // void (KelWord instance, 0, 0)
    YRDFLT_ERROR_TEXT = 200,      // int32 (int32 code, const HandleBlock* block, char* buffer, int cchBuffer)
};

inline constexpr std::int32_t YRDFLT_OPEN_BY_NAME = 0;
inline constexpr std::int32_t YRDFLT_OPEN_BY_ENTRY = 1;
inline constexpr std::int32_t YRDFLT_WORK_BUFFER = 8192;
inline constexpr std::int32_t YRDFLT_READ_BLOCK_BYTES = 8192;
inline constexpr std::int32_t YRDFLT_READ_MODE = 42;
// The most one inverted copy call takes.
inline constexpr std::int32_t YRDFLT_COPY_INVERTED_MAX = 16384;

// Ordinals of the image-page manager. Page and view handles are non-zero 32-bit values; 0 is none.
enum YrkelmOrdinal : unsigned {
    YRKELM_FILTER_RUN_END = 4,   // void ()
    YRKELM_FILTER_RUN_BEGIN = 5, // void ()
    YRKELM_PAGE_NEW = 10,        // int32 (uint32* page)
    YRKELM_PAGE_FREE = 11,       // void (uint32 page)
    YRKELM_PAGE_SET = 12,        // void (uint32 page, uint32 tag, int32 value)
    YRKELM_PAGE_GET = 13,        // int32 (uint32 page, uint32 tag, int32* value): 0 when held
    YRKELM_PAGE_LINE = 14,       // void (uint32 page, const void* bytes, int32 count)
    YRKELM_PAGE_END = 15,        // void (uint32 page)
    YRKELM_PAGE_BLOCK = 19,      // void (uint32 page, const void* bytes, int32 count)
    YRKELM_VIEW_NEW = 20,        // int32 (uint32* view, int32 1)
    YRKELM_VIEW_FREE = 21,       // void (uint32 view)
    YRKELM_VIEW_SET = 22,        // int32 (uint32 view, uint32 key, 0, uint32 flag, int32 value)
    YRKELM_DRAW =
        42, // int32 (HWND, HDC, page, view, flags, const RECT* dest, const RECT* clip, 0, 0, 2, 0, 0)
    YRKELM_PACK_RATIO = 113, // uint32 (int32 numerator, int32 denominator, int32 1)
};

// View keys.
inline constexpr std::uint32_t YRKELM_VIEW_ORIENTATION = 274;
inline constexpr std::uint32_t YRKELM_VIEW_SCALE_X = 4096;
inline constexpr std::uint32_t YRKELM_VIEW_SCALE_Y = 4097;
inline constexpr std::uint32_t YRKELM_VIEW_MODE_A = 4098;
inline constexpr std::uint32_t YRKELM_VIEW_MODE_B = 4099;

// The value whose error-text lookup gives the detail text of an error id.
inline constexpr std::uint32_t KEL_DETAIL_TEXT_BASE = 0xFF800000u;

namespace toolkit {

// Lets go of the libraries loaded so far; for the module's unload only (nothing binds them again).
void ReleaseLibraries();

// Copies the translation of pszEnglish (or pszEnglish itself) into pszBuffer, at most cchBuffer - 1
// characters.
void Translate(const char* pszEnglish, char* pszBuffer, int cchBuffer);
void SetTranslationContext(const char* pszContext);
// Translates a dialog's caption and control texts in place.
void TranslateDialog(void* hDialog);
void OpenTranslationTable(const char* pszTable);
// Counts the tables opened: a translation kept from before another table was opened is not used again.
std::uint32_t TranslationTableGeneration();
unsigned GetUiLanguage();

KelResult DefaultProc(KelWord hHandle, std::uint32_t dwMessage, KelWord lParam1, KelWord lParam2);
// The library's text of an error code or packed word; a negative answer means no text.
std::int32_t ErrorText(std::int32_t iCode, const HandleBlock* pBlock, char* pszBuffer, int cchBuffer);

// Each destination byte the complement of its source byte; the same buffer may be both. Counts above the
// library's limit go in several calls.
void CopyInverted(void* pDestination, const void* pSource, std::int32_t cb);
// Plain file reading through the library; -4515 when it cannot open the file.
std::int32_t FileOpen(const char* pszPath);
std::int32_t FileReadByte(std::int32_t hFile, std::uint8_t* pByte);
void FileClose(std::int32_t hFile);

// Memory: handed to the host (zero-filled) or working; null when none could be had.
void* AllocHostMemory(std::uint32_t cbSize);
void FreeHostMemory(void* p);
void* AllocWorkMemory(std::uint32_t cbSize);
void FreeWorkMemory(void* p);

// Modules and chains. A non-zero answer is an interface error; on failure the record's entry stays 0.
std::int32_t OpenModule(const char* pszName, DriverChainEntry* pRecord);
std::int32_t OpenModule(KelEntryProc pfnEntry, DriverChainEntry* pRecord);
std::int32_t StartModule(DriverChainEntry* pRecord, std::uint32_t dwFlags, KelWord openParameter);
// Sends 272 with the successor's record (or 0) through the module's own entry function.
KelResult LinkModule(DriverChainEntry* pRecord, DriverChainEntry* pNext);
std::int32_t RunChain(DriverChainEntry* pHead, void* pBuffer, std::int32_t cbBuffer);
// Closes the module and clears the record.
void CloseModule(DriverChainEntry* pRecord);
std::int32_t OpenFileModule(const char* pszName, DriverChainEntry* pRecord, std::uint32_t dwFlags);
void CloseFileModule(DriverChainEntry* pRecord);
KelWord OpenReader(DriverChainEntry* pRecord);
std::int32_t ReadBlock(KelWord hReader, void* pBuffer, std::int32_t cbBuffer);
void CloseReader(KelWord hReader);
void PreviewPagesDropped(KelWord hInstance);

// Image pages and views.
std::int32_t PageNew(std::uint32_t* pPage);
void PageFree(std::uint32_t dwPage);
void PageSet(std::uint32_t dwPage, std::uint32_t dwTag, std::int32_t lValue);
std::int32_t PageGet(std::uint32_t dwPage, std::uint32_t dwTag, std::int32_t* plValue);
void PageAppendLine(std::uint32_t dwPage, const void* pBytes, std::int32_t cb);
void PageAppend(std::uint32_t dwPage, const void* pBytes, std::int32_t cb);
void PageEnd(std::uint32_t dwPage);
std::int32_t ViewNew(std::uint32_t* pView);
void ViewFree(std::uint32_t dwView);
std::int32_t ViewSet(std::uint32_t dwView, std::uint32_t dwKey, std::uint32_t dwFlag, std::int32_t lValue);
std::int32_t DrawPage(void* hWnd, void* hDC, std::uint32_t dwPage, std::uint32_t dwView,
                      std::uint32_t dwFlags, const void* pDestRect, const void* pClipRect);
std::uint32_t PackRatio(std::int32_t lNumerator, std::int32_t lDenominator);
void FilterRunBegin();
void FilterRunEnd();

} // namespace toolkit

// A module this module opened through the toolkit (OpenModule): closed when its owner goes or resets it.
class KelChainModule {
public:
    KelChainModule() = default;
    ~KelChainModule() { reset(); }
    KelChainModule(const KelChainModule&) = delete;
    KelChainModule& operator=(const KelChainModule&) = delete;

    DriverChainEntry& get() { return m_Record; }
    const DriverChainEntry& get() const { return m_Record; }
    explicit operator bool() const { return m_Record.pfnEntry != nullptr; }
    // For the open calls that fill in a record: closes the module held first.
    DriverChainEntry* put() {
        reset();
        return &m_Record;
    }
    void reset() {
        if (m_Record.pfnEntry) toolkit::CloseModule(&m_Record);
        m_Record = DriverChainEntry{};
    }

private:
    DriverChainEntry m_Record{};
};

// Counted guard around every lookup in the localisation library: the driver's translation context is
// selected while at least one scope is open. A null owner makes it a no-op.
class LocalizationScope {
public:
    explicit LocalizationScope(KelLocalizationOwner* pOwner);
    ~LocalizationScope();
    LocalizationScope(const LocalizationScope&) = delete;
    LocalizationScope& operator=(const LocalizationScope&) = delete;

private:
    KelLocalizationOwner* m_pOwner;
};

// Four process-wide 1024-byte texts used in turn, for translated texts handed to callers.
char* NextScratchBuffer();
