/*
 * Binds two helper libraries by ordinal when they are first needed and wraps their functions so
 * that callers get a fallback when a function is absent. A wrapper asks Bind for a typed pointer;
 * Bind goes through Entry, which loads the library once and looks the ordinal up again on each
 * call. Without a pointer the wrapper copies the English text, inverts the bytes itself, returns a
 * fixed value or does nothing. LocalizationScope sits on top and switches the translation context
 * on for the first open scope of an owner and off with the last.
 */
#include "core/toolkit.h"

#include <windows.h>

#include <cstring>
#include <mutex>

namespace {

struct Library {
    const wchar_t* pszName;
    HMODULE hModule = nullptr;
    // Guards the single load attempt, also between threads. A failed load leaves hModule null for
    // good, so later calls fall back without searching the disk again.
    std::once_flag once;
};

Library g_Loc{L"yrloc.dll"};
Library g_Dflt{L"yrdflt.dll"};

// The toolkit libraries live beside the module, as a host installs them.
HMODULE LoadBesideModule(const wchar_t* pszName) {
    HMODULE hSelf = nullptr;
    // Finds the module that contains this very function, which need not be the process's
    // executable. The reference count stays as it was, so there is nothing to release.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&LoadBesideModule), &hSelf);
    wchar_t szPath[MAX_PATH];
    DWORD n = GetModuleFileNameW(hSelf, szPath, MAX_PATH);
    // A length of MAX_PATH means the path was cut off, and 0 means failure; both go on to the
    // plain load by name.
    if (n > 0 && n < MAX_PATH) {
        wchar_t* pSlash = wcsrchr(szPath, L'\\');
        if (pSlash && (pSlash - szPath) + 1 + wcslen(pszName) < MAX_PATH) {
            wcscpy(pSlash + 1, pszName);
            if (HMODULE h = LoadLibraryW(szPath)) return h;
        }
    }
    return LoadLibraryW(pszName);
}

FARPROC Entry(Library& lib, unsigned uOrdinal) {
    std::call_once(lib.once, [&] { lib.hModule = LoadBesideModule(lib.pszName); });
    if (!lib.hModule) return nullptr;
    // GetProcAddress takes an ordinal in place of a name when the pointer's value fits in the low
    // 16 bits.
    return GetProcAddress(lib.hModule, reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(uOrdinal)));
}

// Nothing checks Fn against the real function, so its parameters and calling convention must agree
// with the signature noted beside the ordinal.
template <typename Fn> Fn Bind(Library& lib, unsigned uOrdinal) {
    return reinterpret_cast<Fn>(Entry(lib, uOrdinal));
}

// Cuts the text to fit and always terminates it: ten characters into a buffer of 8 leave seven and
// the terminator. memmove allows the text to lie in the buffer itself, as when Translate is given
// one buffer for both.
void CopyBounded(char* pszBuffer, const char* pszText, int cchBuffer) {
    if (!pszBuffer || cchBuffer <= 0) return;
    std::size_t n = std::strlen(pszText);
    if (n > static_cast<std::size_t>(cchBuffer - 1)) n = static_cast<std::size_t>(cchBuffer - 1);
    std::memmove(pszBuffer, pszText, n);
    pszBuffer[n] = '\0';
}

} // namespace

namespace toolkit {

void Translate(const char* pszEnglish, char* pszBuffer, int cchBuffer) {
    if (!pszBuffer || cchBuffer <= 0) return;
    const char* pszSource = pszEnglish ? pszEnglish : "";
    using Fn = int(__stdcall*)(const char*, char*, int);
    if (auto pfn = Bind<Fn>(g_Loc, YRLOC_TRANSLATE)) {
        // The library writes only when it has a translation; keep the English text otherwise.
        char szOut[1024];
        szOut[0] = '\0';
        if (pfn(pszSource, szOut, sizeof szOut) > 0) {
            szOut[sizeof szOut - 1] = '\0';
            CopyBounded(pszBuffer, szOut, cchBuffer);
            return;
        }
    }
    CopyBounded(pszBuffer, pszSource, cchBuffer);
}

void SetTranslationContext(const char* pszContext) {
    using Fn = int(__stdcall*)(const char*);
    if (auto pfn = Bind<Fn>(g_Loc, YRLOC_SET_CONTEXT)) pfn(pszContext);
}

void OpenTranslationTable(const char* pszTable) {
    using Fn = int(__stdcall*)(const char*);
    if (auto pfn = Bind<Fn>(g_Loc, YRLOC_OPEN_TABLE)) pfn(pszTable);
}

unsigned GetUiLanguage() {
    using Fn = unsigned(__stdcall*)();
    if (auto pfn = Bind<Fn>(g_Loc, YRLOC_GET_LANGUAGE)) return pfn();
    return 1033;
}

KelResult DefaultProc(KelWord hHandle, std::uint32_t dwMessage, KelWord lParam1, KelWord lParam2) {
    if (auto pfn = Bind<KelEntryProc>(g_Dflt, YRDFLT_DEFAULT_PROC))
        return pfn(hHandle, dwMessage, lParam1, lParam2);
    return 0;
}

std::int32_t ErrorText(std::int32_t iCode, const HandleBlock* pBlock, char* pszBuffer, int cchBuffer) {
    if (!pszBuffer || cchBuffer <= 0) return KEL_ERR_BADPARAM;
    // Emptied first, so that the caller has a valid string even when the library is missing.
    pszBuffer[0] = '\0';
    using Fn = std::int32_t(__stdcall*)(std::int32_t, const HandleBlock*, char*, int);
    if (auto pfn = Bind<Fn>(g_Dflt, YRDFLT_ERROR_TEXT)) {
        std::int32_t r = pfn(iCode, pBlock, pszBuffer, cchBuffer);
        pszBuffer[cchBuffer - 1] = '\0';
        return r;
    }
    return KEL_ERR_NOTEXT;
}

void CopyInverted(void* pDestination, const void* pSource, std::int32_t cb) {
    using Fn = void(__stdcall*)(void*, const void*, std::int32_t);
    auto* pTo = static_cast<std::uint8_t*>(pDestination);
    const auto* pFrom = static_cast<const std::uint8_t*>(pSource);
    const auto pfn = Bind<Fn>(g_Dflt, YRDFLT_COPY_INVERTED);
    // Works in pieces of at most 16384 bytes: 40000 bytes go as 16384, 16384 and 7232. A count of
    // zero or less copies nothing.
    while (cb > 0) {
        const std::int32_t n = cb < YRDFLT_COPY_INVERTED_MAX ? cb : YRDFLT_COPY_INVERTED_MAX;
        if (pfn) {
            pfn(pTo, pFrom, n);
        } else {
            for (std::int32_t i = 0; i < n; ++i)
                pTo[i] = static_cast<std::uint8_t>(~pFrom[i]);
        }
        pTo += n;
        pFrom += n;
        cb -= n;
    }
}

std::int32_t FileOpen(const char* pszPath) {
    using Fn = std::int32_t(__stdcall*)(const char*);
    if (auto pfn = Bind<Fn>(g_Dflt, YRDFLT_FILE_OPEN)) return pfn(pszPath);
    return KEL_ERR_FILEOPEN;
}

std::int32_t FileReadByte(std::int32_t hFile, std::uint8_t* pByte) {
    using Fn = std::int32_t(__stdcall*)(std::int32_t, std::uint8_t*);
    if (auto pfn = Bind<Fn>(g_Dflt, YRDFLT_FILE_READ_BYTE)) return pfn(hFile, pByte);
    return KEL_ERR_FILEOPEN;
}

void FileClose(std::int32_t hFile) {
    using Fn = void(__stdcall*)(std::int32_t);
    if (auto pfn = Bind<Fn>(g_Dflt, YRDFLT_FILE_CLOSE)) pfn(hFile);
}

} // namespace toolkit

LocalizationScope::LocalizationScope(KelLocalizationOwner* pOwner) : m_pOwner(pOwner) {
    // Only the step from 0 to 1 selects the context; a nested scope merely raises the count.
    if (m_pOwner && m_pOwner->m_iLocalizationScopeCount++ == 0)
        toolkit::SetTranslationContext(m_pOwner->GetLocalizationContext());
}

LocalizationScope::~LocalizationScope() {
    if (m_pOwner && --m_pOwner->m_iLocalizationScopeCount == 0) toolkit::SetTranslationContext(nullptr);
}

// A returned text lasts until the fourth call after it, which hands out the same buffer again.
char* NextScratchBuffer() {
    static char s_Buffers[4][1024];
    static unsigned s_uNext = 0;
    s_uNext = (s_uNext + 1) % 4;
    return s_Buffers[s_uNext];
}
