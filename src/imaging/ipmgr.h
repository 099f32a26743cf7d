// The image-page manager: the page store library bound at run time around one current page, the per-scan
// recognition and clean-up settings, the bar-code type list, and the engine processes built from them.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>

#include "api/kelapi.h"
#include "imaging/ipengine.h"
#include "imaging/kelcom.h"

class KelPageFilterDriverI;
class SDKTagBaseC;

// Requests of CIPManager::Load.
enum : std::int32_t {
    KEL_IPM_CLEAR = 0,
    KEL_IPM_LOAD = 1,    // image processing is on
    KEL_IPM_RELEASE = 2, // the end of a page-filtering run: the library stays
    KEL_IPM_LOAD_PLAIN = 3,
};

inline constexpr int KEL_IPM_BARCODE_TYPES = 32;
inline constexpr int KEL_IPM_SUPPORTED_SLOTS = 65;

// The eight clean-up settings, in the order of SetCleanupSettings.
struct KelCleanupSettings {
    std::int32_t lDeskew = 0;
    std::int32_t lFillColor = 0;
    std::int32_t lDirection = 0;
    std::int32_t lBorderRemoval = 0;
    std::int32_t lColorThreshold = 0;
    std::int32_t lColorContrast = 0;
    std::int32_t lGreyThreshold = 0;
    std::int32_t lGreyContrast = 0;
};

class CIPManager {
public:
    explicit CIPManager(KelPageFilterDriverI* pDriver);
    virtual ~CIPManager();
    CIPManager(const CIPManager&) = delete;
    CIPManager& operator=(const CIPManager&) = delete;

    // KEL_IPM_LOAD and KEL_IPM_LOAD_PLAIN bind the library once (never with the limited flag);
    // KEL_IPM_CLEAR forgets it; KEL_IPM_RELEASE leaves it bound.
    virtual void Load(std::int32_t lRequest);

    // ---- The current page; each answers its unbound value when the entry point is missing ----
    std::int32_t PageNew();                                         // -1
    std::int32_t PageSet(std::uint32_t dwTag, std::int32_t lValue); // 0
    std::int32_t PageStoreHuge(const void* pData, std::int32_t cb); // 0
    std::int32_t PageEnd();                                         // 0
    // The value the library wrote, -1 when it wrote none.
    std::int32_t PageGet(std::uint32_t dwTag);
    void PageFree();
    std::uint32_t GetPage() const { return m_dwPage; }
    bool IsLibraryLoaded() const { return m_hLibrary != nullptr; }

    // ---- Settings ----
    void SetBarcodeListLimited(bool bLimited) { m_bBarcodeListLimited = bLimited; }
    bool IsBarcodeListLimited() const { return m_bBarcodeListLimited; }
    void SetModeValue(std::int32_t lValue) { m_lModeValue = lValue; }
    std::int32_t GetModeValue() const { return m_lModeValue; }
    void SetOptionFlag(std::uint8_t bFlag) { m_bOptionFlag = bFlag; }
    std::uint8_t GetOptionFlag() const { return m_bOptionFlag; }
    // A null or empty text clears the setting.
    void SetFilterParameters(const char* pszText);
    void SetBarcodeParameters(const char* pszText);
    // With detection on, an empty text takes the patch-code component's default text.
    void SetPatchcodeParameters(bool bEnabled, const char* pszText);
    const char* GetFilterParameters() const { return m_pFilterParameters.get(); }
    const char* GetBarcodeParameters() const { return m_pBarcodeParameters.get(); }
    const char* GetPatchcodeParameters() const { return m_pPatchcodeParameters.get(); }
    void SetCleanupSettings(std::int32_t lDeskew, std::int32_t lFillColor, std::int32_t lDirection,
                            std::int32_t lBorderRemoval, std::int32_t lColorThreshold,
                            std::int32_t lColorContrast, std::int32_t lGreyThreshold,
                            std::int32_t lGreyContrast);
    void GetCleanupSettings(std::int32_t* plDeskew, std::int32_t* plFillColor, std::int32_t* plDirection,
                            std::int32_t* plBorderRemoval, std::int32_t* plColorThreshold,
                            std::int32_t* plColorContrast, std::int32_t* plGreyThreshold,
                            std::int32_t* plGreyContrast) const;
    const KelCleanupSettings& Cleanup() const { return m_Cleanup; }

    // ---- Bar-code types ----
    void ClearBarcodeTypes() { m_iBarcodeTypeCount = 0; }
    // Codes beyond the list's 32 are ignored.
    void AddBarcodeType(std::int32_t lCode);
    int GetBarcodeTypeCount() const { return m_iBarcodeTypeCount; }
    bool HasBarcodeType(std::int32_t lCode) const;
    // The table's codes in row order, ended by 0 (before code 31 with the limited flag); one module-wide
    // array that each call overwrites.
    const std::int32_t* GetSupportedBarcodeTypes() const;
    std::uint32_t GetBarcodeEngineMask() const;
    void SetBarcodeTypesFromMask(std::uint32_t dwMask);
    // Every element but 0 and 8, in order; a null tag changes nothing.
    void SetBarcodeTypesFromTag(SDKTagBaseC* pTag);
    void WriteBarcodeTypesToTag(SDKTagBaseC* pTag) const;
    // The code of the first table row whose engine bit is set; 0 for none.
    static std::int32_t BarcodeTypeOfBits(std::uint32_t dwBits);

    // ---- Engine processes (recognition.cpp); each builder's process belongs to its caller ----
    // The general process: the filter text unless skipped (a refused text is left out), then the clean-up
    // components. Empty when no process can be made.
    KelComPtr<ipengine::IKelEngineProcess> BuildFilterProcess(bool bSkipText);
    // Deskew first, then black-border removal, ahead of the process's own components.
    void AddDeskewAndBorderComponents(ipengine::IKelEngineProcess* pProcess);
    KelComPtr<ipengine::IKelEngineProcess> BuildRecognitionProcess();
    // Every code found on a page, as tags 1730-1735 and a bar-code-ready through the module record.
    void ReadRecognitionResults(KelComPtr<ipengine::IKelResultImage> result, const DriverChainEntry* pRecord);
    void ReadBarcodeResult(KelComPtr<ipengine::IKelResultItem> item, const DriverChainEntry* pRecord);

    KelPageFilterDriverI* GetDriver() const { return m_pDriver; }

private:
    struct FreeText {
        void operator()(char* p) const { delete[] p; }
    };
    using Text = std::unique_ptr<char[], FreeText>;
    static Text CopyText(const char* pszText);

    using InitFn = std::int32_t(__stdcall*)();
    using PageNewFn = std::int32_t(__stdcall*)(std::uint32_t*);
    using PageFn = std::int32_t(__stdcall*)(std::uint32_t);
    using PageGetFn = std::int32_t(__stdcall*)(std::uint32_t, std::uint32_t, std::int32_t*);
    using PageSetFn = std::int32_t(__stdcall*)(std::uint32_t, std::uint32_t, std::int32_t);
    using PageStoreFn = std::int32_t(__stdcall*)(std::uint32_t, const void*, std::int32_t);

    // The library is never freed: its own state outlives the manager.
    HMODULE m_hLibrary = nullptr;
    InitFn m_pfnInitialize = nullptr;
    InitFn m_pfnDone = nullptr;
    PageNewFn m_pfnPageNew = nullptr;
    PageFn m_pfnPageFree = nullptr;
    PageGetFn m_pfnPageGet = nullptr;
    PageSetFn m_pfnPageSet = nullptr;
    PageStoreFn m_pfnPageStoreHuge = nullptr;
    PageFn m_pfnPageEnd = nullptr;
    std::uint32_t m_dwPage = 0;
    bool m_bBarcodeListLimited = false;
    std::int32_t m_lModeValue = 1;
    std::uint8_t m_bOptionFlag = 0;
    Text m_pFilterParameters;
    Text m_pBarcodeParameters;
    Text m_pPatchcodeParameters;
    KelCleanupSettings m_Cleanup;
    std::int32_t m_alBarcodeTypes[KEL_IPM_BARCODE_TYPES] = {};
    int m_iBarcodeTypeCount = 0;
    KelPageFilterDriverI* m_pDriver;
};
