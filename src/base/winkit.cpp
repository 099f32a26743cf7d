/*
 * Sorts exceptions into the result codes that C edges return, and locates and loads libraries. A
 * refusal logs its details and throws a plain int, which the header's barrier templates catch.
 * Whatever else they catch is classified here, inside their catch block.
 */
#include "base/winkit.h"

#include <cwchar>
#include <exception>

#include "base/sdkprint.h"

KelResult KelCurrentExceptionCode(const char* pszEdge) noexcept {
    const char* pszWhere = pszEdge ? pszEdge : "?";
    try {
        // Rethrows the exception in flight so the handlers below can pick by type; with none in
        // flight this ends in std::terminate.
        throw;
    } catch (int iCode) {
        return iCode;
    } catch (const std::bad_alloc&) {
        LogPrintfDefault("%s: out of memory", pszWhere);
        return KEL_ERR_NOMEMORY;
    } catch (const std::exception& e) {
        LogPrintfDefault("%s: unexpected exception: %s", pszWhere, e.what());
    } catch (...) {
        LogPrintfDefault("%s: unexpected exception", pszWhere);
    }
    return KEL_ERR_SOFTWARE;
}

void KelRefuse(const char* pszSetting, std::uint32_t dwNumber, const char* pszCheck, long long llValue,
               std::int32_t iCode) {
    LogPrintfDefault("%s (%u) refused: %s (value %lld), %d", pszSetting ? pszSetting : "-",
                     static_cast<unsigned>(dwNumber), pszCheck ? pszCheck : "", llValue,
                     static_cast<int>(iCode));
    // Handlers match the thrown type without integer conversions, so another integer type would
    // miss catch (int) and come out as KEL_ERR_SOFTWARE.
    throw static_cast<int>(iCode);
}

void KelRefuseText(const char* pszSetting, std::uint32_t dwNumber, const char* pszCheck, const char* pszValue,
                   std::int32_t iCode) {
    // The value is the host's or a file's text: only its start goes into the line.
    LogPrintfDefault("%s (%u) refused: %s (value \"%.64s\"), %d", pszSetting ? pszSetting : "-",
                     static_cast<unsigned>(dwNumber), pszCheck ? pszCheck : "", pszValue ? pszValue : "",
                     static_cast<int>(iCode));
    throw static_cast<int>(iCode);
}

std::wstring KelBesideModule(const wchar_t* pszName) {
    HMODULE hSelf = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&KelBesideModule), &hSelf))
        return {};
    wchar_t szPath[MAX_PATH];
    const DWORD n = GetModuleFileNameW(hSelf, szPath, MAX_PATH);
    // A truncated path answers the full buffer size, so n == MAX_PATH counts as failure too.
    if (n == 0 || n >= MAX_PATH) return {};
    const wchar_t* pSlash = std::wcsrchr(szPath, L'\\');
    if (!pSlash) return {};
    // The + 1 keeps the backslash: in C:\a\b.dll it is at index 4, so five characters stay.
    return std::wstring(szPath, static_cast<std::size_t>(pSlash - szPath) + 1) + pszName;
}

HMODULE KelLoadLibraryNoCurrentFolder(const wchar_t* pszName) {
    return LoadLibraryExW(pszName, nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
}

HMODULE KelProcessLibrary(const wchar_t* pszName) {
    HMODULE hLoaded = KelLoadLibraryNoCurrentFolder(pszName);
    if (!hLoaded) return nullptr;
    // Pinned, it stays loaded whatever the counts; this load's count is given back, so that the next load
    // of this module finds it loaded and adds nothing.
    HMODULE hPinned = nullptr;
    // A module handle is its base address, so it serves as the address here. If pinning fails,
    // this load's count is kept and holds the library instead.
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                           reinterpret_cast<LPCWSTR>(hLoaded), &hPinned))
        FreeLibrary(hLoaded);
    return hLoaded;
}
