/*
 * Provides the driver base's construction, its resource lookup and the default answers of many
 * virtual operations, plus a few helpers that query Windows. The constructor opens the image
 * library but does not fill the module list; BuildResourceModuleList must run before
 * LoadBitmapFromModules can find anything. The list owns its entries and their prefixes, while the
 * module handles in it are only borrowed.
 */
#include "core/sdkdrvbase.h"

#include <cstring>
#include <string>
#include <new>

#include "base/entry.h"
#include "imaging/ipmgr.h"
#include "base/sdkprint.h"
#include "base/settings.h"
#include "base/toolkit.h"
#include "tags/sdktags.h"
#include "api/tagnumbers.h"

SDKDriverBaseC::SDKDriverBaseC() {
    SetOwner(this);
    LogPrintfDefault("SDKDriverBaseC init\n");
    char szBase[MAX_PATH];
    if (GetModuleBaseName(szBase) < 0) szBase[0] = '\0';
    // Only ASCII letters are raised, whatever the locale. The loop stops one short of the
    // zero-filled array, so the name stays terminated.
    for (std::size_t i = 0; i < sizeof m_szModuleName - 1 && szBase[i]; ++i) {
        const char c = szBase[i];
        m_szModuleName[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    // By full path: a bare name would also search the current folder.
    const std::wstring imageLibrary = KelBesideModule(L"yrimglib.dll");
    // Loaded as a data file, the library serves resources without running its code. If it is
    // absent the handle stays null and the list is built without it.
    if (!imageLibrary.empty())
        m_hImageLibrary.reset(LoadLibraryExW(imageLibrary.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
}

SDKDriverBaseC::~SDKDriverBaseC() {
    m_IPFilterModule.reset();
    // The entries are raw allocations that no member destructor would free.
    ClearResourceModuleList();
    LogPrintfDefault("SDKDriverBaseC destroyed\n");
}

bool SDKDriverBaseC::UseTemplateProbe() {
    return false;
}
HINSTANCE SDKDriverBaseC::GetModuleInstance() {
    return GetKelModuleInstance();
}

// Order decides which bitmap wins: the image library comes before the driver's own module. Without
// bClearFirst the same modules are appended again behind the existing ones.
void SDKDriverBaseC::BuildResourceModuleList(bool bClearFirst) {
    if (bClearFirst) ClearResourceModuleList();
    auto makeEntry = [](HMODULE hModule, const char* pszPrefix) -> ResourceModuleEntry* {
        auto* pEntry = new (std::nothrow) ResourceModuleEntry{hModule, nullptr, nullptr};
        if (pEntry && hModule && pszPrefix) {
            pEntry->pszPrefix = new (std::nothrow) char[std::strlen(pszPrefix) + 1];
            // If the prefix cannot be allocated, the entry stays usable and is searched by the
            // bare name.
            if (pEntry->pszPrefix) std::strcpy(pEntry->pszPrefix, pszPrefix);
        }
        return pEntry;
    };
    if (m_hImageLibrary) AddResourceModule(makeEntry(m_hImageLibrary.get(), "YR_"));
    AddResourceModule(makeEntry(GetModuleInstance(), nullptr));
}

std::int32_t SDKDriverBaseC::ClearResourceModuleList() {
    while (ResourceModuleEntry* pEntry = m_pResourceModules) {
        // The head moves on before its entry is freed, so the list ends up null and can be built
        // again.
        m_pResourceModules = pEntry->pNext;
        delete[] pEntry->pszPrefix;
        delete pEntry;
    }
    return 0;
}

// Appends at the tail and takes ownership: ClearResourceModuleList later deletes the entry and its
// prefix, so both must come from new.
void SDKDriverBaseC::AddResourceModule(ResourceModuleEntry* pEntry) {
    // An entry that could not be allocated is simply not linked in.
    if (!pEntry) return;
    pEntry->pNext = nullptr;
    // Walking the links rather than the entries lets an empty list need no special case.
    ResourceModuleEntry** ppLink = &m_pResourceModules;
    while (*ppLink)
        ppLink = &(*ppLink)->pNext;
    *ppLink = pEntry;
}

HANDLE SDKDriverBaseC::LoadBitmapFromModules(const char* pszName, UINT uFlags) {
    if (!pszName) return nullptr;
    for (const ResourceModuleEntry* p = m_pResourceModules; p; p = p->pNext) {
        const std::string name = std::string(p->pszPrefix ? p->pszPrefix : "") + pszName;
        // For "LOGO" the image library is asked for "YR_LOGO", then the driver's module for
        // "LOGO".
        if (!p->hModule || !FindResourceA(p->hModule, name.c_str(), MAKEINTRESOURCEA(2))) continue; // RT_BITMAP
        // The first module that has the name settles the result, so a failed load returns null
        // without trying the next one.
        return LoadImageA(p->hModule, name.c_str(), IMAGE_BITMAP, 0, 0, uFlags);
    }
    return nullptr;
}

int SDKDriverBaseC::LoadString(HINSTANCE hModule, unsigned uNumber, char* pszBuffer, int cchBuffer) {
    if (!pszBuffer || cchBuffer <= 0) return 0;
    // A missing string then leaves empty text instead of the buffer's old content.
    pszBuffer[0] = '\0';
    return LoadStringA(hModule, uNumber, pszBuffer, cchBuffer);
}

// Ignores case; an empty resource name matches nothing, not even an empty text.
bool SDKDriverBaseC::CompareModelName(const char* pszResourceName, const char* pszText) {
    return pszResourceName && pszResourceName[0] && pszText && lstrcmpiA(pszResourceName, pszText) == 0;
}

std::int32_t SDKDriverBaseC::NoPageAnswer() {
    return KEL_ERR_NOPAGE;
}
std::int32_t SDKDriverBaseC::Reserved28() {
    return 0;
}
std::int32_t SDKDriverBaseC::Reserved38() {
    return 0;
}
std::int32_t SDKDriverBaseC::Reserved39() {
    return 0;
}
std::int32_t SDKDriverBaseC::Reserved154() {
    return 0;
}
int SDKDriverBaseC::FlagTest(std::uint32_t dwFlags) {
    // Extracts bit 2 as 0 or 1: 0x5 gives 1, 0x8 gives 0.
    return (dwFlags >> 2) & 1;
}
void SDKDriverBaseC::SetGammaChanged(std::uint8_t bChanged) {
    m_bGammaChanged = bChanged;
}
std::uint8_t SDKDriverBaseC::IsGammaChanged() {
    return m_bGammaChanged;
}
void* SDKDriverBaseC::GetGammaManager() {
    return m_pGammaManager.get();
}
void* SDKDriverBaseC::GetIPFilterModule() {
    // This is the address of the member's handle, so it is non-null even when no module is loaded;
    // callers must look at what it points to.
    return &m_IPFilterModule.get();
}
std::int32_t SDKDriverBaseC::GetExtendedErrorLength() {
    return KEL_EXTENDED_ERROR_LENGTH;
}
void SDKDriverBaseC::RegisterHelpEntries() {}

std::int32_t SDKDriverBaseC::ErrorText(std::int32_t, char* pszText) {
    if (pszText) pszText[0] = '\0';
    return KEL_ERR_NOTEXT;
}

// Flags left over from an earlier dialog do not count, because the active mark must be set too.
bool SDKDriverBaseC::TestOptionFlag01() const {
    return m_bDialogActive && (m_dwDialogFlags & 0x01);
}
bool SDKDriverBaseC::TestOptionFlag10() const {
    return m_bDialogActive && (m_dwDialogFlags & 0x10);
}

bool IsNativeImageMode(std::uint32_t dwMode) {
    // A third byte above 1 qualifies whatever the lower bytes hold. Otherwise 0x0108 and 0x0308
    // pass, while 0x0304 fails.
    if (((dwMode >> 16) & 0xFF) > 1) return true;
    const std::uint32_t dwSamples = (dwMode >> 8) & 0xFF;
    const std::uint32_t dwBits = dwMode & 0xFF;
    return (dwSamples == 1 && (dwBits == 1 || dwBits == 4 || dwBits == 8)) || (dwSamples == 3 && dwBits == 8);
}

OSVERSIONINFOW QueryWindowsVersion() {
    OSVERSIONINFOW info{};
    // GetVersionExW needs the size filled in beforehand; if the call fails, the zeroed version
    // numbers remain.
    info.dwOSVersionInfoSize = sizeof info;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    GetVersionExW(&info);
#pragma GCC diagnostic pop
    return info;
}

bool IsVistaOrLater2() {
    // Asked once and cached. Windows may report 6.2 to a program whose manifest names no later
    // version, which still satisfies this test.
    static const bool s_bVista = QueryWindowsVersion().dwMajorVersion >= 6;
    return s_bVista;
}

bool IsWow64() {
    // A process keeps its kind for its life; the question is a round trip to the system each time.
    static const bool s_bWow64 = [] {
        using Fn = BOOL(WINAPI*)(HANDLE, PBOOL);
        HMODULE hKernel = GetModuleHandleW(L"kernel32");
        // Looked up at run time, so a system without the function yields false instead of failing
        // to load this module.
        auto pfn = hKernel ? reinterpret_cast<Fn>(GetProcAddress(hKernel, "IsWow64Process")) : nullptr;
        BOOL bWow64 = FALSE;
        return pfn && pfn(GetCurrentProcess(), &bWow64) && bWow64;
    }();
    return s_bWow64;
}

void SDKDriverBaseC::ChooseSetDialog(int iKind, char* pszName, int* pbFlag, DWORD*) {
    const char* pszTemplate = iKind == 0 ? "SETDIALOG" : iKind == 1 ? "MOREDIALOG" : "EXTENDEDDIALOG";
    // The buffer must hold at least 15 characters, the length of "EXTENDEDDIALOG" with its
    // terminator.
    if (pszName) std::strcpy(pszName, pszTemplate);
    if (pbFlag) *pbFlag = 0;
}

SDKYieldProc SDKDriverBaseC::GetYieldProc() {
    SDKTagBaseC* pTag = FindTagById(keltag::YieldProc);
    if (!pTag) return nullptr;
    // Asked at every read of the application queue: the stored value, which the checked read of this
    // setting of any value, never disabled, answers too, without building its choice on each call.
    return reinterpret_cast<SDKYieldProc>(KeptWord(keltag::YieldProc, pTag->UserGetLong(0)));
}
