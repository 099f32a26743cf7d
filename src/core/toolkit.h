// The toolkit's outside libraries, bound by ordinal at first use: localisation (yrloc.dll) and default
// services (yrdflt.dll). A library or entry point that is missing degrades to the English text or an
// error answer; nothing here throws.
#pragma once

#include <cstdint>

#include "core/kelapi.h"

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

// Ordinals of the default-services library.
enum YrdfltOrdinal : unsigned {
    YRDFLT_DEFAULT_PROC = 1,   // KelResult (KelWord handle, uint32 message, KelWord lParam1, KelWord lParam2)
    YRDFLT_ERROR_TEXT = 2,     // int32 (int32 code, const HandleBlock* block, char* buffer, int cchBuffer)
    YRDFLT_COPY_INVERTED = 53, // void (void* destination, const void* source, int32 count <= 16384)
    YRDFLT_FILE_OPEN = 40,     // int32 (const char* path): a handle >= 0, else a negative code
    YRDFLT_FILE_READ_BYTE =
        41,                 // int32 (int32 handle, uint8* byte): 1 a byte, 0 at the end, else a negative code
    YRDFLT_FILE_CLOSE = 42, // void (int32 handle)
};

// The most one inverted copy call takes.
inline constexpr std::int32_t YRDFLT_COPY_INVERTED_MAX = 16384;

// The value whose error-text lookup gives the detail text of an error id.
inline constexpr std::uint32_t KEL_DETAIL_TEXT_BASE = 0xFF800000u;

namespace toolkit {

// Copies the translation of pszEnglish (or pszEnglish itself) into pszBuffer, at most cchBuffer - 1
// characters.
void Translate(const char* pszEnglish, char* pszBuffer, int cchBuffer);
void SetTranslationContext(const char* pszContext);
void OpenTranslationTable(const char* pszTable);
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

} // namespace toolkit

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
