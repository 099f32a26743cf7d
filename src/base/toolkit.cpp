/*
 * Forwards the driver's calls for translation, error texts, memory, module chains, page images and
 * files to three libraries that it loads at run time. A wrapper gets its entry point by ordinal
 * through Bind and Entry, which load the library on the first request, so no start-up call is
 * needed. Without the library or entry, a wrapper does nothing or answers a fallback: the English
 * text, a null pointer, 0 or an error code. The wrappers share the three library records, which
 * ReleaseLibraries empties at the end. LocalizationScope sets the translation context through the
 * same wrappers, while LinkModule calls a module's own entry directly.
 */
#include "base/toolkit.h"

#include <windows.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>

#include "base/winkit.h"

namespace {

// The toolkit's libraries stay loaded for the module's life and are held raw: DllMain's detach frees them
// (ReleaseLibraries) when a host frees the module, and at process exit nothing may, under the loader lock
// and after the libraries' own detach; a static owner's destructor would free them there.
struct Library {
    const wchar_t* pszName;
    // Null before the first load, after a failed one and after ReleaseLibraries; Entry answers
    // null in all three cases.
    HMODULE hModule = nullptr;
    // Spent once a load attempt has returned, even with no library found, so a missing library is
    // searched for once and not on each call.
    std::once_flag once;
};

Library g_Loc{L"yrloc.dll"};
Library g_Dflt{L"yrdflt.dll"};
Library g_Kelm{L"yrkelm.dll"};

// Moved on by OpenTranslationTable alone, two steps per call, so it is odd while no table is being
// opened.
std::atomic<std::uint32_t> g_uTableGeneration{1};

// The toolkit libraries live beside the module, as a host installs them.
HMODULE LoadBesideModule(const wchar_t* pszName) {
    const std::wstring path = KelBesideModule(pszName);
    // An empty path or one of MAX_PATH characters or more skips this attempt and goes straight to
    // the search by name below.
    if (!path.empty() && path.size() < MAX_PATH)
        if (HMODULE h = LoadLibraryW(path.c_str())) return h;
    return KelLoadLibraryNoCurrentFolder(pszName);
}

// Threads that arrive during the first load wait in call_once and then see its result. Null means
// no library or no such ordinal, and callers treat both alike.
FARPROC Entry(Library& lib, unsigned uOrdinal) {
    std::call_once(lib.once, [&] { lib.hModule = LoadBesideModule(lib.pszName); });
    if (!lib.hModule) return nullptr;
    // GetProcAddress takes an ordinal in place of a name when the pointer's value fits in the low
    // 16 bits.
    return GetProcAddress(lib.hModule, reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(uOrdinal)));
}

// The cast is unchecked: Fn must repeat the entry's parameters and __stdcall exactly, or the call
// corrupts the stack on 32-bit Windows.
template <typename Fn> Fn Bind(Library& lib, unsigned uOrdinal) {
    return reinterpret_cast<Fn>(Entry(lib, uOrdinal));
}

// Cuts the text to cchBuffer - 1 characters and terminates it: "Cancel" with cchBuffer 4 becomes
// "Can". The text must not be null.
void CopyBounded(char* pszBuffer, const char* pszText, int cchBuffer) {
    if (!pszBuffer || cchBuffer <= 0) return;
    std::size_t n = std::strlen(pszText);
    if (n > static_cast<std::size_t>(cchBuffer - 1)) n = static_cast<std::size_t>(cchBuffer - 1);
    // Source and target may overlap, as when Translate is given one buffer for both; memcpy would
    // be undefined there.
    std::memmove(pszBuffer, pszText, n);
    pszBuffer[n] = '\0';
}

} // namespace

namespace toolkit {

// Leaves a text in any usable buffer: the translation, else the English, and an empty text for
// null. The library writes into szOut first, so pszBuffer may be pszEnglish itself.
void Translate(const char* pszEnglish, char* pszBuffer, int cchBuffer) {
    if (!pszBuffer || cchBuffer <= 0) return;
    const char* pszSource = pszEnglish ? pszEnglish : "";
    using Fn = int(__stdcall*)(const char*, char*, int);
    if (auto pfn = Bind<Fn>(g_Loc, YRLOC_TRANSLATE)) {
        // The library writes only when it has a translation; keep the English text otherwise.
        char szOut[1024];
        szOut[0] = '\0';
        if (pfn(pszSource, szOut, sizeof szOut) > 0) {
            // Ends the text even if the library filled the whole array, since CopyBounded measures
            // it with strlen.
            szOut[sizeof szOut - 1] = '\0';
            CopyBounded(pszBuffer, szOut, cchBuffer);
            return;
        }
    }
    CopyBounded(pszBuffer, pszSource, cchBuffer);
}

void TranslateDialog(void* hDialog) {
    using Fn = int(__stdcall*)(HWND);
    if (auto pfn = Bind<Fn>(g_Loc, YRLOC_TRANSLATE_DIALOG)) pfn(static_cast<HWND>(hDialog));
}

void SetTranslationContext(const char* pszContext) {
    using Fn = int(__stdcall*)(const char*);
    if (auto pfn = Bind<Fn>(g_Loc, YRLOC_SET_CONTEXT)) pfn(pszContext);
}

// The once flags stay spent, so a later Bind does not load again but gets null, and its wrapper
// takes the fallback. A second call finds null handles and frees nothing.
void ReleaseLibraries() {
    for (Library* pLibrary : {&g_Loc, &g_Dflt, &g_Kelm})
        if (HMODULE h = std::exchange(pLibrary->hModule, nullptr)) FreeLibrary(h);
}

void OpenTranslationTable(const char* pszTable) {
    using Fn = int(__stdcall*)(const char*);
    // Counted before and after: a translation looked up while the table changes is not kept.
    g_uTableGeneration.fetch_add(1, std::memory_order_acq_rel);
    if (auto pfn = Bind<Fn>(g_Loc, YRLOC_OPEN_TABLE)) pfn(pszTable);
    // From generation 1, the count is 2 while the table opens and 3 afterwards. A lookup begun at
    // 1 or 2 therefore sees a different number once the opening is over.
    g_uTableGeneration.fetch_add(1, std::memory_order_acq_rel);
}

// To keep a translation, read this before the lookup and compare again after it; the acquire load
// pairs with the counting in OpenTranslationTable.
std::uint32_t TranslationTableGeneration() { return g_uTableGeneration.load(std::memory_order_acquire); }

unsigned GetUiLanguage() {
    using Fn = unsigned(__stdcall*)();
    if (auto pfn = Bind<Fn>(g_Loc, YRLOC_GET_LANGUAGE)) return pfn();
    // 1033 is the Windows identifier for US English, in line with Translate, which keeps the
    // English text without the library.
    return 1033;
}

KelResult DefaultProc(KelWord hHandle, std::uint32_t dwMessage, KelWord lParam1, KelWord lParam2) {
    if (auto pfn = Bind<KelEntryProc>(g_Dflt, YRDFLT_DEFAULT_PROC))
        return pfn(hHandle, dwMessage, lParam1, lParam2);
    return 0;
}

// The buffer is emptied before the call and terminated after it, so it holds a valid text even
// when an error code comes back.
std::int32_t ErrorText(std::int32_t iCode, const HandleBlock* pBlock, char* pszBuffer, int cchBuffer) {
    if (!pszBuffer || cchBuffer <= 0) return KEL_ERR_BADPARAM;
    pszBuffer[0] = '\0';
    using Fn = std::int32_t(__stdcall*)(std::int32_t, const HandleBlock*, char*, int);
    if (auto pfn = Bind<Fn>(g_Dflt, YRDFLT_ERROR_TEXT)) {
        std::int32_t r = pfn(iCode, pBlock, pszBuffer, cchBuffer);
        pszBuffer[cchBuffer - 1] = '\0';
        return r;
    }
    return KEL_ERR_NOTEXT;
}

// Writes the complement of each byte, so 0x0F becomes 0xF0. A count of zero or less copies
// nothing.
void CopyInverted(void* pDestination, const void* pSource, std::int32_t cb) {
    using Fn = void(__stdcall*)(void*, const void*, std::int32_t);
    auto* pTo = static_cast<std::uint8_t*>(pDestination);
    const auto* pFrom = static_cast<const std::uint8_t*>(pSource);
    // Bound once: the photometric stage calls this for every data message of a page.
    static const auto pfn = Bind<Fn>(g_Dflt, YRDFLT_COPY_INVERTED);
    while (cb > 0) {
        // The library entry gets at most YRDFLT_COPY_INVERTED_MAX bytes per call; longer runs go
        // in pieces, the last one holding the rest.
        const std::int32_t n = cb < YRDFLT_COPY_INVERTED_MAX ? cb : YRDFLT_COPY_INVERTED_MAX;
        if (pfn) {
            pfn(pTo, pFrom, n);
        } else {
            // Gives the same inversion without the library. The cast drops the upper bits that ~
            // sets after promotion to int.
            for (std::int32_t i = 0; i < n; ++i)
                pTo[i] = static_cast<std::uint8_t>(~pFrom[i]);
        }
        pTo += n;
        pFrom += n;
        cb -= n;
    }
}

// ---- Memory ----

void* AllocHostMemory(std::uint32_t cbSize) {
    using Fn = void*(__stdcall*)(std::uint32_t, std::int32_t);
    auto pfn = Bind<Fn>(g_Dflt, YRDFLT_ALLOC_HOST);
    return pfn ? pfn(cbSize, 1) : nullptr;
}

void FreeHostMemory(void* p) {
    using Fn = void(__stdcall*)(void*);
    // Null is filtered out here, so callers may pass the result of a failed allocation.
    if (auto pfn = Bind<Fn>(g_Dflt, YRDFLT_FREE_HOST); pfn && p) pfn(p);
}

void* AllocWorkMemory(std::uint32_t cbSize) {
    using Fn = void*(__stdcall*)(std::uint32_t, std::int32_t);
    auto pfn = Bind<Fn>(g_Dflt, YRDFLT_ALLOC_WORK);
    return pfn ? pfn(cbSize, 0) : nullptr;
}

void FreeWorkMemory(void* p) {
    using Fn = void(__stdcall*)(void*);
    if (auto pfn = Bind<Fn>(g_Dflt, YRDFLT_FREE_WORK); pfn && p) pfn(p);
}

// ---- Modules and chains ----

namespace {
using OpenModuleFn = std::int32_t(__stdcall*)(std::int32_t, const void*, DriverChainEntry*, std::int32_t);

// Both OpenModule forms end here. lKind tells the library whether pWhat is a name or an entry
// address, so the two must match.
std::int32_t Open(const void* pWhat, DriverChainEntry* pRecord, std::int32_t lKind) {
    if (!pRecord) return KEL_ERR_BADPARAM;
    *pRecord = DriverChainEntry{};
    auto pfn = Bind<OpenModuleFn>(g_Dflt, YRDFLT_OPEN_MODULE);
    if (!pfn) return KEL_ERR_SOFTWARE;
    const std::int32_t r = pfn(0, pWhat, pRecord, lKind);
    // A record without an entry could not be called: it counts as a failed open.
    if (r < 0 || !pRecord->pfnEntry) {
        *pRecord = DriverChainEntry{};
        // Any success becomes 0: a result of 3 with an entry answers 0, while 0 without an entry
        // answers KEL_ERR_SOFTWARE.
        return r < 0 ? r : KEL_ERR_SOFTWARE;
    }
    return 0;
}
} // namespace

std::int32_t OpenModule(const char* pszName, DriverChainEntry* pRecord) {
    return Open(pszName, pRecord, YRDFLT_OPEN_BY_NAME);
}

std::int32_t OpenModule(KelEntryProc pfnEntry, DriverChainEntry* pRecord) {
    return Open(reinterpret_cast<const void*>(pfnEntry), pRecord, YRDFLT_OPEN_BY_ENTRY);
}

std::int32_t StartModule(DriverChainEntry* pRecord, std::uint32_t dwFlags, KelWord openParameter) {
    using Fn = std::int32_t(__stdcall*)(DriverChainEntry*, std::uint32_t, KelWord);
    auto pfn = Bind<Fn>(g_Dflt, YRDFLT_START_MODULE);
    return pfn ? pfn(pRecord, dwFlags, openParameter) : KEL_ERR_SOFTWARE;
}

// Sends the message to the module itself, with the address of the next record as second parameter.
// The record must have been opened; pNext is passed on unchecked.
KelResult LinkModule(DriverChainEntry* pRecord, DriverChainEntry* pNext) {
    if (!pRecord || !pRecord->pfnEntry) return KEL_ERR_BADPARAM;
    return pRecord->pfnEntry(pRecord->hHandle, KEL_DRV_SETNEXT, 0, reinterpret_cast<KelWord>(pNext));
}

std::int32_t RunChain(DriverChainEntry* pHead, void* pBuffer, std::int32_t cbBuffer) {
    using Fn = std::int32_t(__stdcall*)(DriverChainEntry*, void*, std::int32_t);
    auto pfn = Bind<Fn>(g_Dflt, YRDFLT_RUN_CHAIN);
    return pfn ? pfn(pHead, pBuffer, cbBuffer) : KEL_ERR_SOFTWARE;
}

void CloseModule(DriverChainEntry* pRecord) {
    using Fn = void(__stdcall*)(DriverChainEntry*);
    if (!pRecord) return;
    // A record without an entry is not handed to the library. Clearing it afterwards makes a
    // second close harmless.
    if (auto pfn = Bind<Fn>(g_Dflt, YRDFLT_CLOSE_MODULE); pfn && pRecord->pfnEntry) pfn(pRecord);
    *pRecord = DriverChainEntry{};
}

std::int32_t OpenFileModule(const char* pszName, DriverChainEntry* pRecord, std::uint32_t dwFlags) {
    using Fn = std::int32_t(__stdcall*)(std::int32_t, const char*, DriverChainEntry*, std::uint32_t);
    if (!pRecord) return KEL_ERR_BADPARAM;
    *pRecord = DriverChainEntry{};
    auto pfn = Bind<Fn>(g_Dflt, YRDFLT_OPEN_FILE_MODULE);
    // Unlike Open, this passes on the library's result unchanged and does not check that the
    // record received an entry.
    return pfn ? pfn(0, pszName, pRecord, dwFlags) : KEL_ERR_SOFTWARE;
}

void CloseFileModule(DriverChainEntry* pRecord) {
    using Fn = void(__stdcall*)(DriverChainEntry*);
    if (!pRecord || !pRecord->pfnEntry) return;
    if (auto pfn = Bind<Fn>(g_Dflt, YRDFLT_CLOSE_FILE_MODULE)) pfn(pRecord);
    *pRecord = DriverChainEntry{};
}

KelWord OpenReader(DriverChainEntry* pRecord) {
    using Fn = void(__stdcall*)(DriverChainEntry*, KelWord*);
    // Stays 0 when the library is missing or writes no handle, so 0 means that no reader was
    // opened.
    KelWord hReader = 0;
    if (auto pfn = Bind<Fn>(g_Dflt, YRDFLT_OPEN_READER)) pfn(pRecord, &hReader);
    return hReader;
}

std::int32_t ReadBlock(KelWord hReader, void* pBuffer, std::int32_t cbBuffer) {
    using Fn = std::int32_t(__stdcall*)(KelWord, void*, std::int32_t, std::int32_t);
    auto pfn = Bind<Fn>(g_Dflt, YRDFLT_READ_BLOCK);
    // Without the library the answer is -1 and not 0, so a read loop can tell it from a read of no
    // bytes.
    return pfn ? pfn(hReader, pBuffer, cbBuffer, YRDFLT_READ_MODE) : -1;
}

void CloseReader(KelWord hReader) {
    using Fn = void(__stdcall*)(KelWord);
    if (auto pfn = Bind<Fn>(g_Dflt, YRDFLT_CLOSE_READER)) pfn(hReader);
}

void PreviewPagesDropped(KelWord hInstance) {
    using Fn = void(__stdcall*)(KelWord, KelWord, KelWord);
    if (auto pfn = Bind<Fn>(g_Dflt, YRDFLT_PREVIEW_DROPPED)) pfn(hInstance, 0, 0);
}

// ---- Image pages and views ----

std::int32_t PageNew(std::uint32_t* pPage) {
    using Fn = std::int32_t(__stdcall*)(std::uint32_t*);
    *pPage = 0;
    // The page number was zeroed above, so after a failure that wrote none, PageFree skips it.
    auto pfn = Bind<Fn>(g_Kelm, YRKELM_PAGE_NEW);
    return pfn ? pfn(pPage) : KEL_ERR_SOFTWARE;
}

void PageFree(std::uint32_t dwPage) {
    using Fn = void(__stdcall*)(std::uint32_t);
    if (auto pfn = Bind<Fn>(g_Kelm, YRKELM_PAGE_FREE); pfn && dwPage) pfn(dwPage);
}

void PageSet(std::uint32_t dwPage, std::uint32_t dwTag, std::int32_t lValue) {
    using Fn = void(__stdcall*)(std::uint32_t, std::uint32_t, std::int32_t);
    if (auto pfn = Bind<Fn>(g_Kelm, YRKELM_PAGE_SET)) pfn(dwPage, dwTag, lValue);
}

std::int32_t PageGet(std::uint32_t dwPage, std::uint32_t dwTag, std::int32_t* plValue) {
    using Fn = std::int32_t(__stdcall*)(std::uint32_t, std::uint32_t, std::int32_t*);
    auto pfn = Bind<Fn>(g_Kelm, YRKELM_PAGE_GET);
    // Without the library each tag counts as absent, and *plValue is left unwritten.
    return pfn ? pfn(dwPage, dwTag, plValue) : KEL_ERR_NOTAG;
}

void PageAppendLine(std::uint32_t dwPage, const void* pBytes, std::int32_t cb) {
    using Fn = void(__stdcall*)(std::uint32_t, const void*, std::int32_t);
    if (auto pfn = Bind<Fn>(g_Kelm, YRKELM_PAGE_LINE)) pfn(dwPage, pBytes, cb);
}

void PageAppend(std::uint32_t dwPage, const void* pBytes, std::int32_t cb) {
    using Fn = void(__stdcall*)(std::uint32_t, const void*, std::int32_t);
    if (auto pfn = Bind<Fn>(g_Kelm, YRKELM_PAGE_BLOCK)) pfn(dwPage, pBytes, cb);
}

void PageEnd(std::uint32_t dwPage) {
    using Fn = void(__stdcall*)(std::uint32_t);
    if (auto pfn = Bind<Fn>(g_Kelm, YRKELM_PAGE_END)) pfn(dwPage);
}

std::int32_t ViewNew(std::uint32_t* pView) {
    using Fn = std::int32_t(__stdcall*)(std::uint32_t*, std::int32_t);
    *pView = 0;
    auto pfn = Bind<Fn>(g_Kelm, YRKELM_VIEW_NEW);
    return pfn ? pfn(pView, 1) : KEL_ERR_SOFTWARE;
}

void ViewFree(std::uint32_t dwView) {
    using Fn = void(__stdcall*)(std::uint32_t);
    if (auto pfn = Bind<Fn>(g_Kelm, YRKELM_VIEW_FREE); pfn && dwView) pfn(dwView);
}

std::int32_t ViewSet(std::uint32_t dwView, std::uint32_t dwKey, std::uint32_t dwFlag, std::int32_t lValue) {
    using Fn =
        std::int32_t(__stdcall*)(std::uint32_t, std::uint32_t, std::int32_t, std::uint32_t, std::int32_t);
    auto pfn = Bind<Fn>(g_Kelm, YRKELM_VIEW_SET);
    // The entry takes a fixed 0 between key and flag, so its argument order differs from this
    // wrapper's.
    return pfn ? pfn(dwView, dwKey, 0, dwFlag, lValue) : KEL_ERR_SOFTWARE;
}

std::int32_t DrawPage(void* hWnd, void* hDC, std::uint32_t dwPage, std::uint32_t dwView,
                      std::uint32_t dwFlags, const void* pDestRect, const void* pClipRect) {
    using Fn = std::int32_t(__stdcall*)(void*, void*, std::uint32_t, std::uint32_t, std::uint32_t,
                                        const void*, const void*, std::int32_t, std::int32_t, std::int32_t,
                                        std::int32_t, std::int32_t);
    auto pfn = Bind<Fn>(g_Kelm, YRKELM_DRAW);
    return pfn ? pfn(hWnd, hDC, dwPage, dwView, dwFlags, pDestRect, pClipRect, 0, 0, 2, 0, 0)
               : KEL_ERR_SOFTWARE;
}

std::uint32_t PackRatio(std::int32_t lNumerator, std::int32_t lDenominator) {
    using Fn = std::uint32_t(__stdcall*)(std::int32_t, std::int32_t, std::int32_t);
    auto pfn = Bind<Fn>(g_Kelm, YRKELM_PACK_RATIO);
    // 0 stands for no library; this function does not check the denominator.
    return pfn ? pfn(lNumerator, lDenominator, 1) : 0;
}

void FilterRunBegin() {
    using Fn = void(__stdcall*)();
    if (auto pfn = Bind<Fn>(g_Kelm, YRKELM_FILTER_RUN_BEGIN)) pfn();
}

void FilterRunEnd() {
    using Fn = void(__stdcall*)();
    if (auto pfn = Bind<Fn>(g_Kelm, YRKELM_FILTER_RUN_END)) pfn();
}

// ---- Files ----

std::int32_t FileOpen(const char* pszPath) {
    using Fn = std::int32_t(__stdcall*)(const char*);
    if (auto pfn = Bind<Fn>(g_Dflt, YRDFLT_FILE_OPEN)) return pfn(pszPath);
    return KEL_ERR_FILEOPEN;
}

std::int32_t FileReadByte(std::int32_t hFile, std::uint8_t* pByte) {
    using Fn = std::int32_t(__stdcall*)(std::int32_t, std::uint8_t*);
    if (auto pfn = Bind<Fn>(g_Dflt, YRDFLT_FILE_READ_BYTE)) return pfn(hFile, pByte);
    // The same code as for a failed open; *pByte is not written in this case.
    return KEL_ERR_FILEOPEN;
}

void FileClose(std::int32_t hFile) {
    using Fn = void(__stdcall*)(std::int32_t);
    if (auto pfn = Bind<Fn>(g_Dflt, YRDFLT_FILE_CLOSE)) pfn(hFile);
}

} // namespace toolkit

// Scopes of one owner may nest: the count goes 0, 1, 2, and only the step from 0 sets the context.
// A null owner makes the scope do nothing.
LocalizationScope::LocalizationScope(KelLocalizationOwner* pOwner) : m_pOwner(pOwner) {
    if (m_pOwner && m_pOwner->m_iLocalizationScopeCount++ == 0)
        toolkit::SetTranslationContext(m_pOwner->GetLocalizationContext());
}

LocalizationScope::~LocalizationScope() {
    // Only the outermost scope, taking the count from 1 to 0, clears the context; inner ones just
    // count down.
    if (m_pOwner && --m_pOwner->m_iLocalizationScopeCount == 0) toolkit::SetTranslationContext(nullptr);
}

// Hands out four static buffers in turn: 1, 2, 3, 0, then 1 again. A returned text therefore lasts
// through three further calls and is overwritten after the fourth. The buffer still holds its old
// text, so the caller must fill it, within 1024 bytes.
char* NextScratchBuffer() {
    static char s_Buffers[4][1024];
    static unsigned s_uNext = 0;
    s_uNext = (s_uNext + 1) % 4;
    return s_Buffers[s_uNext];
}
