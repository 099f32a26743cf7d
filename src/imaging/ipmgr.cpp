/*
 * Binds the page store library at run time and forwards page calls to it for one current page,
 * keeps the recognition and clean-up settings, and translates bar-code types between interface
 * codes, engine bits and tag elements. A load request has to succeed before the page calls reach
 * the library; until then they answer fixed values. PageNew fills in the page number that the
 * other page calls pass on. One table links codes to engine bits and sets the order of the lists
 * made from it.
 */
#include "imaging/ipmgr.h"

#include <cstring>
#include <iterator>
#include <new>

#include "base/sdkprint.h"
#include "base/winkit.h"
#include "imaging/imagingdefs.h"
#include "tags/sdktags.h"

namespace {

constexpr const wchar_t* kStoreLibrary = L"KELMDLN.DLL";

// The interface's bar-code type codes and the engine's symbology bits, in the order every lookup walks.
struct BarcodeRow {
    std::int32_t lCode;
    std::uint32_t dwBit;
};
// Row order matters: it is the order of the supported list and decides which code wins when
// several bits are set. Code 8 has bit 0, so no mask ever matches it.
constexpr BarcodeRow kBarcodeRows[] = {
    {1, 0x20},      {2, 0x100},       {3, 0x2},         {4, 0x1},       {8, 0},          {12, 0x8},
    {13, 0x80},     {14, 0x40},       {15, 0x4},        {18, 0x10},     {21, 0x200},     {22, 0x400},
    {31, 0x800},    {33, 0x400000},   {17, 0x800000},   {6, 0x1000000}, {34, 0x2000000}, {35, 0x4000000},
    {5, 0x8000000}, {36, 0x10000000}, {32, 0x20000000},
};
// The limited list ends before this code's row.
constexpr std::int32_t kFirstUnlimitedCode = 31;

// The 21 table codes and the closing 0 take 22 slots. The array is shared by all managers, so a
// caller who needs the list for longer copies it.
std::int32_t g_alSupported[KEL_IPM_SUPPORTED_SLOTS];

} // namespace

CIPManager::CIPManager(KelPageFilterDriverI* pDriver) : m_pDriver(pDriver) {}

CIPManager::~CIPManager() = default;

// Null and empty text both give a null pointer, so the getters show an unset text as null and
// never as "". The size counts the closing zero: "abc" takes 4 bytes.
CIPManager::Text CIPManager::CopyText(const char* pszText) {
    if (!pszText || !*pszText) return nullptr;
    const std::size_t cb = std::strlen(pszText) + 1;
    Text copy(new char[cb]);
    std::memcpy(copy.get(), pszText, cb);
    return copy;
}

void CIPManager::Load(std::int32_t lRequest) {
    switch (lRequest) {
    case KEL_IPM_CLEAR:
        // The handle is forgotten without FreeLibrary. With m_hLibrary null again, a later load
        // request binds and initialises anew.
        m_hLibrary = nullptr;
        m_pfnInitialize = m_pfnDone = nullptr;
        m_pfnPageNew = nullptr;
        m_pfnPageFree = m_pfnPageEnd = nullptr;
        m_pfnPageGet = nullptr;
        m_pfnPageSet = nullptr;
        m_pfnPageStoreHuge = nullptr;
        m_dwPage = 0;
        return;
    case KEL_IPM_LOAD:
    case KEL_IPM_LOAD_PLAIN:
        break;
    default:
        return;
    }
    // A second load request ends here, so KelmInitialize runs once per binding. The limited flag
    // has to be set before the first load to keep the library out.
    if (m_bBarcodeListLimited || m_hLibrary) return;
    // Beside the module, as a host installs it, else by a search that leaves out the current folder.
    const std::wstring beside = KelBesideModule(kStoreLibrary);
    // An empty or overlong path skips this attempt and leaves the handle null, which leads to the
    // search below.
    HMODULE h = !beside.empty() && beside.size() < MAX_PATH ? LoadLibraryW(beside.c_str()) : nullptr;
    if (!h) h = KelLoadLibraryNoCurrentFolder(kStoreLibrary);
    if (!h) {
        LogPrintf(LOG_FILT_THRD, "CIPManager could not load KELMDLN.DLL (%lu)", GetLastError());
        return;
    }
    m_hLibrary = h;
    // Taking the member by reference lets the cast use its own function type. An export that isn't
    // found leaves the member null, which the page calls test for.
    auto bind = [h](auto& pfn, const char* pszName) {
        pfn = reinterpret_cast<std::remove_reference_t<decltype(pfn)>>(GetProcAddress(h, pszName));
    };
    bind(m_pfnInitialize, "KelmInitialize");
    bind(m_pfnDone, "KelmDone");
    bind(m_pfnPageNew, "KelmPageNew");
    bind(m_pfnPageGet, "KelmPageGet");
    bind(m_pfnPageFree, "KelmPageFree");
    bind(m_pfnPageSet, "KelmPageSet");
    bind(m_pfnPageStoreHuge, "KelmPageStoreHuge");
    bind(m_pfnPageEnd, "KelmPageEnd");
    if (m_pfnInitialize) m_pfnInitialize();
}

// ---- The current page ----

std::int32_t CIPManager::PageNew() { return m_pfnPageNew ? m_pfnPageNew(&m_dwPage) : -1; }

std::int32_t CIPManager::PageSet(std::uint32_t dwTag, std::int32_t lValue) {
    return m_pfnPageSet ? m_pfnPageSet(m_dwPage, dwTag, lValue) : 0;
}

std::int32_t CIPManager::PageStoreHuge(const void* pData, std::int32_t cb) {
    return m_pfnPageStoreHuge ? m_pfnPageStoreHuge(m_dwPage, pData, cb) : 0;
}

std::int32_t CIPManager::PageEnd() { return m_pfnPageEnd ? m_pfnPageEnd(m_dwPage) : 0; }

// The library's return code is not looked at, so a stored value of -1 reads the same as no value.
std::int32_t CIPManager::PageGet(std::uint32_t dwTag) {
    std::int32_t lValue = -1;
    if (m_pfnPageGet) m_pfnPageGet(m_dwPage, dwTag, &lValue);
    return lValue;
}

void CIPManager::PageFree() {
    if (m_pfnPageFree) m_pfnPageFree(m_dwPage);
}

// ---- Settings ----

void CIPManager::SetFilterParameters(const char* pszText) { m_pFilterParameters = CopyText(pszText); }

// The copy is made before the former text is freed, so passing the manager's own text works. A
// pointer from GetBarcodeParameters is good until the next call here.
void CIPManager::SetBarcodeParameters(const char* pszText) { m_pBarcodeParameters = CopyText(pszText); }

void CIPManager::SetCleanupSettings(std::int32_t lDeskew, std::int32_t lFillColor, std::int32_t lDirection,
                                    std::int32_t lBorderRemoval, std::int32_t lColorThreshold,
                                    std::int32_t lColorContrast, std::int32_t lGreyThreshold,
                                    std::int32_t lGreyContrast) {
    // The values are matched to the fields by position. All eight have the same type, so
    // reordering KelCleanupSettings would mix them up without a compile error.
    m_Cleanup = {lDeskew,         lFillColor,     lDirection,     lBorderRemoval,
                 lColorThreshold, lColorContrast, lGreyThreshold, lGreyContrast};
}

// All eight pointers are written without a test, so none may be null.
void CIPManager::GetCleanupSettings(std::int32_t* plDeskew, std::int32_t* plFillColor,
                                    std::int32_t* plDirection, std::int32_t* plBorderRemoval,
                                    std::int32_t* plColorThreshold, std::int32_t* plColorContrast,
                                    std::int32_t* plGreyThreshold, std::int32_t* plGreyContrast) const {
    *plDeskew = m_Cleanup.lDeskew;
    *plFillColor = m_Cleanup.lFillColor;
    *plDirection = m_Cleanup.lDirection;
    *plBorderRemoval = m_Cleanup.lBorderRemoval;
    *plColorThreshold = m_Cleanup.lColorThreshold;
    *plColorContrast = m_Cleanup.lColorContrast;
    *plGreyThreshold = m_Cleanup.lGreyThreshold;
    *plGreyContrast = m_Cleanup.lGreyContrast;
}

// ---- Bar-code types ----

void CIPManager::AddBarcodeType(std::int32_t lCode) {
    // Duplicates are not filtered out and use up a slot each.
    if (m_iBarcodeTypeCount < KEL_IPM_BARCODE_TYPES) m_alBarcodeTypes[m_iBarcodeTypeCount++] = lCode;
}

bool CIPManager::HasBarcodeType(std::int32_t lCode) const {
    for (int i = 0; i < m_iBarcodeTypeCount; ++i)
        if (m_alBarcodeTypes[i] == lCode) return true;
    return false;
}

const std::int32_t* CIPManager::GetSupportedBarcodeTypes() const {
    int n = 0;
    for (const BarcodeRow& row : kBarcodeRows) {
        // With the limited flag the list stops after code 22, which leaves 12 codes.
        if (m_bBarcodeListLimited && row.lCode == kFirstUnlimitedCode) break;
        g_alSupported[n++] = row.lCode;
    }
    g_alSupported[n] = 0;
    return g_alSupported;
}

// Codes 1 and 3 give 0x20 | 0x2 = 0x22. Code 8 and codes outside the table add nothing.
std::uint32_t CIPManager::GetBarcodeEngineMask() const {
    std::uint32_t dwMask = 0;
    for (const BarcodeRow& row : kBarcodeRows)
        if (HasBarcodeType(row.lCode)) dwMask |= row.dwBit;
    return dwMask;
}

// The list comes out in table order, not in bit order: 0x22 gives 1, then 3. Bits without a row
// are dropped.
void CIPManager::SetBarcodeTypesFromMask(std::uint32_t dwMask) {
    ClearBarcodeTypes();
    for (const BarcodeRow& row : kBarcodeRows)
        if (row.dwBit & dwMask) AddBarcodeType(row.lCode);
}

void CIPManager::SetBarcodeTypesFromTag(SDKTagBaseC* pTag) {
    if (!pTag) return;
    // Clearing comes first, so a tag with no elements leaves the list empty.
    ClearBarcodeTypes();
    const int n = pTag->GetLength();
    for (int i = 0; i < n; ++i) {
        const std::int32_t lCode = pTag->GetLong(i);
        if (lCode != 0 && lCode != imaging::kBarcodeAnyType) AddBarcodeType(lCode);
    }
}

void CIPManager::WriteBarcodeTypesToTag(SDKTagBaseC* pTag) const {
    if (!pTag) return;
    bool bAny = false;
    // The any-type code must be looked for before the elements are overwritten below, or it would
    // be lost.
    for (int i = 0, n = pTag->GetLength(); i < n && !bAny; ++i)
        bAny = pTag->GetLong(i) == imaging::kBarcodeAnyType;
    // The tag is stretched to its full length, and what the codes don't fill becomes 0. With types
    // 3 and 1, an 8 in the tag and room for four, the result is 1, 3, 8, 0.
    if (const int iMax = pTag->GetMaxLength(); pTag->GetLength() != iMax) pTag->SetLength(iMax);
    const int n = pTag->GetLength();
    int i = 0;
    for (const BarcodeRow& row : kBarcodeRows)
        if (i < n && HasBarcodeType(row.lCode)) pTag->SetLong(i++, row.lCode);
    if (bAny && i < n) pTag->SetLong(i++, imaging::kBarcodeAnyType);
    while (i < n)
        pTag->SetLong(i++, 0);
}

// The first matching row wins, whatever the bit's size: 0x22 gives code 1, because the row with
// 0x20 stands before the one with 0x2.
std::int32_t CIPManager::BarcodeTypeOfBits(std::uint32_t dwBits) {
    for (const BarcodeRow& row : kBarcodeRows)
        if (row.dwBit & dwBits) return row.lCode;
    return 0;
}
