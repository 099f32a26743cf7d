// The toolkit's driver base: tag table, host-message dispatch, next-driver chain and the driver's
// virtual operations that the model overrides.
#pragma once

#include <windows.h>
#undef LoadString

#include <cstdint>
#include <string>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "core/captable.h"
#include "core/gammaui.h"
#include "api/kelapi.h"
#include "core/pagesizes.h"
#include "core/scansetting.h"
#include "base/winkit.h"
#include "base/workthread.h"
#include "base/settings.h"
#include "core/tagfile.h"
#include "api/msgnames.h"
#include "core/sdkdev.h"
#include "core/tagtable.h"
#include "filters/filter.h"
#include "imaging/pagefilterdriver.h"
#include "scan/scanhost.h"
#include "scan/sdkscan.h"
#include "tags/tagowner.h"

class SDKTagBaseC;
class SDKUserPromptC;
class SDKAsciiChoiceItemC;
class CIPManager;
class KelGammaUiI;
class KelDeviceListI;
class KelDialogUiI;
struct KelPanelRequest;
struct ResourceModuleEntry;

// The host's paint callback, called as (event, 0, user data).
using KelPaintCallback = std::int32_t(KEL_CALLBACK*)(std::int32_t iEvent, KelWord lParam1, KelWord pUserData);

inline constexpr int KEL_CHAIN_LEVELS = 4;

// Settings that the connection and network settings consult, found by name when the driver is created;
// null when this driver has no such setting.
struct SDKCreationRefsC {
    SDKTagBaseC* pWiaHandle = nullptr;
    SDKTagBaseC* pConfig_1 = nullptr;
    SDKTagBaseC* pNetworkNetworkConfig = nullptr;
    SDKTagBaseC* pNetworkLocalConfig = nullptr;
    SDKTagBaseC* pNetworkSharedConfig = nullptr;
    SDKTagBaseC* pNetworkAddServerType = nullptr;
    SDKTagBaseC* pNetworkAddServerName = nullptr;
    SDKTagBaseC* pNetworkAddShareName = nullptr;
    SDKTagBaseC* pNetworkAddServerPort = nullptr;
    SDKTagBaseC* pNetworkAddServerIP = nullptr;
    SDKTagBaseC* pNetworkAddUserName = nullptr;
    SDKTagBaseC* pNetworkAddTimeout = nullptr;
    SDKTagBaseC* pNetworkDisableNetworking = nullptr;
    SDKTagBaseC* pNetworkDisableNetworkingDialog = nullptr;
};

class SDKDriverBaseC : public virtual SDKDevC,
                       public SDKTagOwnerI,
                       public KelFilterDriverI,
                       public KelScanHostI,
                       public KelPageFilterDriverI {
public:
    SDKDriverBaseC();
    ~SDKDriverBaseC() override; // 1
    SDKDriverBaseC(const SDKDriverBaseC&) = delete;
    SDKDriverBaseC& operator=(const SDKDriverBaseC&) = delete;

    // ---- The driver's virtual operations, in slot order (the destructor is the first) ----
    virtual std::int32_t TagSetDefault(KelWord lParam1);                                         // 2
    virtual std::int32_t SetMoreDialog(HWND hParent);                                            // 3
    virtual std::int32_t AboutDialog(HWND hParent);                                              // 4
    virtual void ResetPanelFlag();                                                               // 5
    virtual void ChooseSetDialog(int iKind, char* pszName, int* pbFlag, DWORD* pdwFlags);        // 6
    virtual void PanelLayoutBegin(HWND hDlg);                                                    // 7
    virtual void PanelLayoutItem(HWND hDlg, HWND hItem);                                         // 8
    virtual void PanelLayoutEnd(HWND hDlg);                                                      // 9
    virtual std::int32_t SetDialog(HWND hParent, KelWord lParam2);                               // 10
    virtual void SetUpControls(HWND hDlg);                                                       // 11
    virtual void PanelFrameCreate(HWND hDlg);                                                    // 12
    virtual void PanelFrameSize(HWND hDlg);                                                      // 13
    virtual std::int32_t ShowHelp(HWND hOwner, const char* pszTopic, UINT uCommand, DWORD_PTR dwData); // 14
    virtual void PanelFramePaint(HWND hDlg);                                                     // 15
    virtual void OnPropertyPageActivate(HWND hPage, const char* pszTemplate);                    // 16
    virtual void OnPropertyPageKillActive(HWND hPage, const char* pszTemplate);                  // 17
    virtual void PanelNotice(int iEvent);                                                        // 18
    virtual void PanelFrameDestroy(HWND hDlg);                                                   // 19
    virtual bool UseTemplateProbe();                                                             // 20
    virtual bool ProbeTemplate(const char* pszTemplate);                                         // 21
    virtual std::int32_t NetworkManagerDialog(HWND hParent, KelWord dwFlags);                    // 22
    virtual const char* GetNetworkManagerPages();                                                // 23
    virtual std::int32_t NetworkShareScanner(KelWord lParam2);                                   // 24
    virtual std::int32_t NetworkStopSharing(KelWord lParam1, KelWord lParam2);                   // 25
    virtual std::int32_t NetworkAddConfig(KelWord lParam2);                                      // 26
    virtual std::int32_t NetworkDeleteConfig(KelWord lParam2);                                   // 27
    virtual std::int32_t Reserved28();                                                           // 28
    virtual HINSTANCE GetModuleInstance();                                                       // 29
    virtual void BuildResourceModuleList(bool bClearFirst);                                      // 30
    virtual std::int32_t ClearResourceModuleList();                                              // 31
    virtual void AddResourceModule(ResourceModuleEntry* pEntry);                                 // 32
    virtual int LoadString(HINSTANCE hModule, unsigned uNumber, char* pszBuffer, int cchBuffer); // 33
    virtual const char* GetScannerIDText();                                                      // 34
    virtual const char* GetModelNameList();                                             // 35
    virtual bool CompareModelName(const char* pszResourceName, const char* pszText);             // 36
    virtual std::int32_t NoPageAnswer();                                                         // 37
    virtual std::int32_t Reserved38();                                                           // 38
    virtual std::int32_t Reserved39();                                                           // 39
    virtual std::int32_t FromKelm(KelWord lParam1, KelWord lParam2);                             // 40
    virtual KelResult HandleMessage(HandleBlock* pBlock, std::uint32_t dwMessage, KelWord lParam1,
                                    KelWord lParam2);                                                  // 41
    virtual void NewDriver();                                                                          // 42
    virtual void OpenScanner();                                                                        // 43
    virtual void StartDriver();                                                                        // 44
    virtual void EndDriver();                                                                          // 45
    virtual bool AcceptDevice(const char* pszName);                                                    // 46
    virtual int FlagTest(std::uint32_t dwFlags);                                                       // 47
    virtual void SetScanCancel();                                                                      // 48
    virtual void SetScanStop();                                                                        // 49
    virtual void ScanPages(std::int32_t lPages, std::uint32_t dwFlags);                                // 50
    virtual bool ChooseFeederOrFlatbed(std::uint32_t dwFlags, bool& bTryFlatbed);                      // 51
    virtual void ScanNextWindow(std::uint32_t dwFlags);                                                // 52
    virtual void ScanBatchStart(std::uint32_t dwFlags);                                                // 53
    virtual void ScanBatchFinish(std::uint32_t dwFlags);                                               // 54
    virtual std::int32_t ScanMapError(std::int32_t lCode);                                             // 55
    virtual bool ScanPageLoaded(std::uint32_t dwFlags);                                                // 56
    virtual void ScanPageStart(std::uint32_t dwFlags);                                                 // 57
    virtual void ScanPageFinish(std::uint32_t dwFlags);                                                // 58
    virtual void ScanPageCleanup(std::uint32_t dwFlags);                                               // 59
    virtual void ScanTransferEnded(std::int32_t lCode);                                                // 60
    // The read hooks hand out at most one data message through ppMsg, also when they throw.
    virtual void ScanReadData(SDKMsgDataBaseC** ppMsg, std::uint32_t dwFlags);                         // 61
    virtual void ScanReadFirstData(SDKMsgDataBaseC** ppMsg, std::uint32_t dwFlags);                    // 62
    virtual void ScanCancel(std::uint32_t dwFlags);                                                    // 63
    virtual void ScanStop(std::uint32_t dwFlags);                                                      // 64
    virtual void ScanForwardTags(std::uint32_t dwFlags);                                               // 65
    virtual void HandleBatchSep();                                                                     // 66
    virtual std::int32_t ScanJobSeparatorCheck();                                                      // 67
    virtual std::int32_t ScanSideChange();                                                             // 68
    virtual void ScanInit();                                                                           // 69
    void AddFilter(CFilter* pFilter) override;                                                         // 70
    virtual void BuildMainFilter();                                                                    // 71
    virtual void LoadFilters();                                                                        // 72
    virtual void RunFilterThread(void* pStage);                                                        // 73
    virtual void CustomFilterPages();                                                                  // 74
    virtual void PostFilterPages();                                                                    // 75
    virtual const char* GetFilterString();                                                             // 76
    virtual std::int32_t* ClampPageCount(std::int32_t* plCount);                                       // 77
    virtual void ScanThreadStarted();                                                                  // 78
    virtual void ScanThreadFinished();                                                                 // 79
    virtual std::int32_t LoadGammaFile(SDKTagBaseC* pTable, SDKTagBaseC* pCount, HWND hOwner);         // 80
    virtual std::int32_t ReadGammaFile(std::uint16_t wTag, HWND hOwner);                               // 81
    virtual std::int32_t SendGammaTag(SDKTagBaseC* pTag);                                              // 82
    virtual std::int32_t SendGamma(std::uint16_t wTag);                                                // 83
    virtual std::int32_t LoadDitherFile(SDKTagBaseC* pPattern, SDKTagBaseC* pRows, SDKTagBaseC* pColumns,
                                        HWND hOwner);                                                  // 84
    virtual std::int32_t ReadDitherFile(std::uint16_t wTag, HWND hOwner);                              // 85
    virtual std::int32_t SendDitherTag(SDKTagBaseC* pTag);                                             // 86
    virtual std::int32_t SendDither(std::uint16_t wTag);                                               // 87
    virtual void AddSectionEntry(const char* pszKey, const char* pszValue);                            // 88
    virtual void TagSaveFile(const char* pszSection, const char* pszFile);                             // 89
    virtual void TagRestoreFile(const char* pszSection, const char* pszFile);                          // 90
    virtual void TagSaveFileEx(KelTagFileWriteProc pfnWrite, const char* pszFile);                     // 91
    virtual int ReadSectionKey(const char* pszKey, const char* pszDefault, char* pszBuffer, int cchBuffer,
                               const char* pszFile);                                                   // 92
    virtual void TagRestoreFileEx(KelTagFileReadProc pfnRead, const char* pszFile);                    // 93
    virtual void GetCounterTags(std::int16_t iLength, char* pszBuffer);                                // 94
    virtual void SetCounterTags(const char* pszText);                                                  // 95
    virtual std::int32_t EndorserPrintString(KelWord lParam2);                                         // 96
    virtual void GetPresetFolder(char* pszFolder);                                                     // 97
    virtual void GetPresetFileName(const char* pszName, char* pszFile);                                // 98
    virtual void CleanProfileName(const char* pszSource, char* pszDestination);                        // 99
    virtual void TrimProfileName(char** ppszText);                                                     // 100
    virtual void ReplaceProfileNameChars(const char* pszSource, char* pszDestination);                 // 101
    virtual void TrimTrailingBlanks(char* pszText);                                                    // 102
    virtual void SkipLeadingBlanks(char** ppszText);                                                   // 103
    virtual bool CompareProfileINIFiles(const char* pszFileA, const char* pszFileB);                   // 104
    virtual void ProfileWriteDefault(bool bKeepCurrent);                                               // 105
    virtual void BuildProfileList(SDKAsciiChoiceItemC* pItems, int* piCount, int iMaximum);            // 106
    virtual std::int32_t ProfileSave(std::uint32_t dwParts);                                           // 107
    virtual std::int32_t ProfileSaveSelected(std::uint32_t dwParts);                                   // 108
    virtual bool ProfileExists(const char* pszName);                                                   // 109
    virtual void ProfileMakeUniqueName(const char* pszSource, char* pszDestination, int cchDestination); // 110
    virtual void ProfileWriteDescription(const char* pszText, const char* pszFile);                    // 111
    virtual std::int32_t ProfileLoadSelected();                                                        // 112
    virtual std::int32_t ProfileDelete(const char* pszName);                                           // 113
    virtual std::int32_t ProfileDeleteSelected();                                                      // 114
    virtual bool ProfileKeyDiffers(const char* pszKey, const char* pszValueA, const char* pszValueB);  // 115
    virtual std::int32_t ProfileNew(HWND hDlg);                                                        // 116
    virtual std::int32_t ProfileDeleteConfirm(HWND hDlg);                                              // 117
    virtual std::int32_t ProfileImportDialog(HWND hDlg);                                               // 118
    virtual std::int32_t ProfileNewStart(HWND hDlg);                                                   // 119
    virtual std::int32_t ProfileNewExit(HWND hDlg);                                                    // 120
    virtual LRESULT GammaControlProc(int iControl, HWND, UINT, WPARAM, LPARAM);                        // 121
    virtual LRESULT HistogramControlProc(int iControl, HWND, UINT, WPARAM, LPARAM);                    // 122
    virtual LRESULT DialogPanelProc(HWND, UINT, WPARAM, LPARAM);                                       // 123
    virtual std::int32_t GammaLoad(HWND hDlg);                                                         // 124
    virtual std::int32_t GammaSave(HWND hDlg);                                                         // 125
    virtual LRESULT PanelBarProc(HWND, UINT, WPARAM, LPARAM);                                          // 126
    virtual void ReapplyGammaList();                                                                   // 127
    virtual const char* GetGammaKeyName(int iChannel);                                                 // 128
    virtual std::int32_t ProfileImport(const char* pszPath);                                           // 129
    virtual SDKAttrPairC* GetCapabilityTable();                                                        // 130
    virtual void RefreshCapabilities();                                                                // 131
    virtual void SetGammaChanged(std::uint8_t bChanged);                                               // 132
    virtual std::uint8_t IsGammaChanged();                                                             // 133
    virtual void* GetGammaManager();                                                                   // 134
    virtual void* GetIPFilterModule();                                                                 // 135
    virtual void GetPageSizeList();                                                                    // 136
    virtual SDKRatC GetMinPageWidth();                                                                 // 137
    virtual SDKRatC GetMinPageLength();                                                                // 138
    virtual bool CanRotatePage();                                                                      // 139
    virtual bool SupportsImageRotation();                                                              // 140
    virtual std::int32_t GetPositionStep(int iAxis);                                                   // 141
    virtual std::int32_t GetSizeStep(int iAxis);                                                       // 142
    virtual void GetAreaLimitsInch(bool bHorizontal, SDKRatC* pMinimum, SDKRatC* pMaximum);            // 143
    virtual void GetAreaLimitsDots(bool bHorizontal, std::int32_t* plMinSize, std::int32_t* plMaxExtent,
                                   std::int32_t* plSizeStep, std::int32_t* plPositionStep);            // 144
    virtual std::int32_t GetAreaDots(bool bHorizontal, bool bSize);                                    // 145
    virtual std::int32_t GetScanAreaDots(bool bHorizontal, bool bSize);                                // 146
    virtual void EndOfScanReset();                                                                     // 147
    virtual void RegisterHelpEntries();                                                                // 148
    virtual void SelectColorBegin(void* pContext, HWND hWnd);                                          // 149
    virtual void SelectColorEnd(int iKeep);                                                            // 150
    virtual void* FindPreviewControl();                                                                // 151
    virtual std::int32_t GetExtendedErrorLength();                                                     // 152
    virtual std::int32_t ErrorText(std::int32_t iCode, char* pszText);                                 // 153
    virtual std::int32_t Reserved154();                                                                // 154
    virtual void GetImprinterExampleString(char* pszText, int cchText);                                // 155
    // The position after the next code of a template and the code itself, or null when none is left.
    virtual const char* GetNextCode(const char* pszText, std::string& code);                           // 156
    // Replaces the first occurrence of the code in a text of at most 8191 characters; the length put in.
    virtual int ReplaceText(char* pszText, const char* pszCode, const char* pszReplacement);           // 157
    virtual std::int32_t ModelEngineOperation(KelWord lParam1, KelWord lParam2);                       // 158
    virtual void SetPreviewDefaults();                                                                 // 159
    // Property sheets: panels for the next sheet (ids, 0 when not started or refused), the sheet buttons,
    // the help of a page by its name.
    virtual std::int32_t AddPanel(KelPanelRequest* pRequest);                                          // 160
    virtual std::int32_t AddNamedPanel(const char* pszTemplate, std::uint32_t dwSideFlags, const char* pszText); // 161
    virtual std::int32_t AddPanelFromText(const char* pszText);                                       // 162
    virtual std::int32_t OnSheetDefault(HWND hPage, const char* pszTemplate);                          // 163
    virtual std::int32_t OnSheetCopy(HWND hPage, const char* pszTemplate);                             // 164
    virtual std::int32_t ShowDialogHelp(HWND hWnd, const char* pszName);                               // 165
    // Zero-terminated; the list lives as long as the driver.
    virtual const int* GetSheetButtonIds();                                                            // 166
    virtual std::int32_t OnSheetDestroy();                                                             // 167

    // ---- Next-driver chain ----
    void SetNext(const DriverChainEntry* pRecord);
    void GetNext(DriverChainEntry* pDestination) const;
    DriverChainEntry& CurrentLevel() override { return m_Chain[m_iChainLevel]; }
    // Passes a message the driver does not handle to the current chain level.
    KelResult PassDownChain(std::uint32_t dwMessage, KelWord lParam1, KelWord lParam2);

    // ---- Error texts ----
    bool GetString(std::uint32_t dwId, char* pszBuffer);
    std::int32_t GetExtendedError(std::int32_t iCode, char* pszBuffer);

    // ---- Tag table (tagtable.cpp) ----
    void AddTag(SDKTagBaseC* pTag) { m_Tags.AddTag(pTag); }
    SDKTagBaseC* GetTagById(std::uint32_t dwTagId) { return m_Tags.GetTagById(dwTagId); }
    SDKTagBaseC* GetTagByName(const char* pszName) override { return m_Tags.GetTagByName(pszName); }
    SDKTagBaseC* FindTagById(std::uint32_t dwTagId) override { return m_Tags.FindTagById(dwTagId); }
    SDKTagBaseC* FindTagByName(const char* pszName) { return m_Tags.FindTagByName(pszName); }
    int GetTagCount() const { return m_Tags.GetTagCount(); }
    const TagTableEntry& GetTagEntry(int i) const { return m_Tags.GetTagEntry(i); }
    void SetTagEntryId(int i, std::uint16_t wTagId) { m_Tags.SetTagEntryId(i, wTagId); }
    void IndexTagIds() { m_Tags.IndexTagIds(); }
    // Tag and choice messages (784-867, 1040-1062) on the host's thread.
    KelResult DispatchTagMessage(std::uint32_t wCode, KelWord lParam1, KelWord lParam2);
    static bool IsReadMessage(std::uint32_t wCode) { return SDKTagTableC::IsReadMessage(wCode); }

    // ---- Tag files ----
    // The default tag-file section: module base name, "-", the ScannerID text; at most 127 characters.
    void GetTagSaveSection(char* pszSection);
    bool IsTagFileInProgress() const { return m_bTagFileInProgress != 0; }

    // ---- Counters ----
    // True when the counter-mode setting exists and is not 0: only then do the counter messages act.
    bool CounterTagsActive();
    // The scan's report of a counter (1763, 1770, 1771, 1772), which the counter text in mode 1 uses.
    void SetReportedCounter(std::uint16_t wTag, std::int32_t lValue) override;

    // ---- Presets ----
    // The snapshot of the preset folder around a settings dialog that Cancel can undo.
    void CreatePresetTempDir();
    void RestorePresetsFromTempDir();
    void RemovePresetTempDir();
    const std::string& GetPresetSnapshot() const { return m_PresetSnapshot; }

    // ---- What the driver asks the user ----
    SDKUserPromptC& UserPrompt();
    // Null puts back the real dialogs.
    void SetUserPrompt(SDKUserPromptC* pPrompt) { m_pUserPrompt = pPrompt; }

    // ---- Tag operations behind the host's tag and choice messages (tagtable.cpp) ----
    std::int32_t TagGetLong(std::uint32_t wTagId, std::uint32_t wIndex) {
        return m_Tags.TagGetLong(wTagId, wIndex);
    }
    std::int32_t TagGetLongNE(std::uint32_t wTagId, std::uint32_t wIndex, std::int32_t lFallback) override {
        return m_Tags.TagGetLongNE(wTagId, wIndex, lFallback);
    }
    void TagGetRational(std::uint32_t wTagId, std::uint32_t wIndex, std::int32_t* plNumerator,
                        std::int32_t* plDenominator) override {
        m_Tags.TagGetRational(wTagId, wIndex, plNumerator, plDenominator);
    }
    void TagGetAscii(std::uint32_t wTagId, std::uint32_t wSize, char* pszBuffer) {
        m_Tags.TagGetAscii(wTagId, wSize, pszBuffer);
    }
    std::int32_t TagGetLength(std::uint32_t wTagId) { return m_Tags.TagGetLength(wTagId); }
    std::int32_t TagGetTwainInfo(std::uint32_t wTagId) { return m_Tags.TagGetTwainInfo(wTagId); }
    std::int32_t TagGetLongDefault(std::uint32_t wTagId, std::uint32_t wIndex) {
        return m_Tags.TagGetLongDefault(wTagId, wIndex);
    }
    void TagGetRationalDefault(std::uint32_t wTagId, std::uint32_t wIndex, std::int32_t* plNumerator,
                               std::int32_t* plDenominator) {
        m_Tags.TagGetRationalDefault(wTagId, wIndex, plNumerator, plDenominator);
    }
    void TagGetAsciiDefault(std::uint32_t wTagId, std::uint32_t wSize, char* pszBuffer) {
        m_Tags.TagGetAsciiDefault(wTagId, wSize, pszBuffer);
    }
    std::int32_t TagGetLengthDefault(std::uint32_t wTagId) { return m_Tags.TagGetLengthDefault(wTagId); }
    int GetType(std::uint32_t wTagId) { return m_Tags.GetType(wTagId); }
    void TagSetLong(std::uint32_t wTagId, std::uint32_t wIndex, std::int32_t lValue) {
        m_Tags.TagSetLong(wTagId, wIndex, lValue);
    }
    void TagSetRational(std::uint32_t wTagId, std::uint32_t wIndex, std::int32_t lNumerator,
                        std::int32_t lDenominator) {
        m_Tags.TagSetRational(wTagId, wIndex, lNumerator, lDenominator);
    }
    void TagSetAscii(std::uint32_t wTagId, const char* pszText) { m_Tags.TagSetAscii(wTagId, pszText); }
    void TagSetLength(std::uint32_t wTagId, std::int32_t lLength) { m_Tags.TagSetLength(wTagId, lLength); }
    void TagSaveValue(std::uint32_t wTagId) { m_Tags.TagSaveValue(wTagId); }
    void TagFlushValue(std::uint32_t wTagId) { m_Tags.TagFlushValue(wTagId); }
    void TagRestoreValue(std::uint32_t wTagId) { m_Tags.TagRestoreValue(wTagId); }
    std::uint16_t TagGetAffectCount(std::uint32_t wTagId) { return m_Tags.TagGetAffectCount(wTagId); }
    std::uint16_t TagGetAffect(std::uint32_t wTagId, std::uint32_t wIndex) {
        return m_Tags.TagGetAffect(wTagId, wIndex);
    }
    std::uint16_t GetChoiceCount(std::uint32_t wTagId) { return m_Tags.GetChoiceCount(wTagId); }
    std::uint32_t GetChoiceFlags(std::uint32_t wTagId) { return m_Tags.GetChoiceFlags(wTagId); }
    std::int32_t GetChoiceLong(std::uint32_t wTagId, std::uint32_t wIndex) {
        return m_Tags.GetChoiceLong(wTagId, wIndex);
    }
    void GetChoiceRational(std::uint32_t wTagId, std::uint32_t wIndex, std::int32_t* plNumerator,
                           std::int32_t* plDenominator) {
        m_Tags.GetChoiceRational(wTagId, wIndex, plNumerator, plDenominator);
    }
    const char* GetChoiceAscii(std::uint32_t wTagId, std::uint32_t wIndex) {
        return m_Tags.GetChoiceAscii(wTagId, wIndex);
    }
    std::uint16_t GetChoiceAsciiLen(std::uint32_t wTagId, std::uint32_t wIndex) {
        return m_Tags.GetChoiceAsciiLen(wTagId, wIndex);
    }
    std::int32_t ModifyChoiceLong(std::uint32_t wTagId, std::uint32_t wFlag, std::int32_t lValue) {
        return m_Tags.ModifyChoiceLong(wTagId, wFlag, lValue);
    }
    std::int32_t ModifyChoiceRational(std::uint32_t wTagId, std::uint32_t wFlag, const std::int32_t* plPair) {
        return m_Tags.ModifyChoiceRational(wTagId, wFlag, plPair);
    }
    std::int32_t ModifyChoiceAscii(std::uint32_t wTagId, std::uint32_t wFlag, const char* pszText) {
        return m_Tags.ModifyChoiceAscii(wTagId, wFlag, pszText);
    }

    // ---- Driver state the tag model reads ----
    bool IsScanThread() const override { return m_Scan.IsScanThread(); }
    void SetScanThreadId(DWORD dwThreadId) { m_Scan.SetScanThreadId(dwThreadId); }
    HMODULE GetImageLibrary() const { return m_hImageLibrary.get(); }
    bool IsScanSnapshot() const override { return m_Tags.IsScanSnapshot(); }
    // Copies every tag's values into its scan set, then sets the scan-snapshot flag; EndScanTags undoes it.
    void BeginScanTags() override { m_Tags.BeginScanTags(); }
    void EndScanTags() override { m_Tags.EndScanTags(); }
    bool IsSavingOrRestoring() const override { return m_bSavingOrRestoring != 0; }
    void SetSavingOrRestoring(bool bOn) override { m_bSavingOrRestoring = bOn ? 1 : 0; }
    void EnableTagCache() override { m_Tags.EnableTagCache(); }
    void ClearTagCache() override { m_Tags.ClearTagCache(); }
    bool IsTagCacheOn() const override { return m_Tags.IsTagCacheOn(); }
    // The Window tag, looked up by name once it exists; null when the driver has none.
    SDKTagBaseC* GetWindowTag() override { return m_Tags.GetWindowTag(); }
    const char* GetLocalizationContext() const override { return m_szModuleName; }

    // The host's yield procedure for waits on the application queue: YieldProc's kept word; null when none.
    SDKYieldProc GetYieldProc() override;

    // ---- Dialogs run by host messages ----
    // Runs a template of the module modally: 0 after OK; after Cancel -4526 under flag 0x4, else 0.
    std::int32_t RunDialog(HWND hOwner, const char* pszTemplate, std::uint32_t dwFlags);
    std::int32_t ConfigureDialog(HWND hParent);
    // The dialogs' user interface; null: none, and the dialog messages answer -4501.
    void SetDialogUi(KelDialogUiI* pUi) { m_pDialogUi = pUi; }
    KelDialogUiI* GetDialogUi() const { return m_pDialogUi; }
    // What StartDriver makes the gamma editor with; without it the driver has none.
    void SetGammaMaker(KelGammaMaker maker) { m_GammaMaker = std::move(maker); }
    // The gamma dialogs' actions without slots of their own; 0 without a gamma editor.
    std::int32_t GammaDelete(HWND hWnd);
    std::int32_t GammaListDblClk(HWND hList);
    std::int32_t GammaReset(HWND hWnd);
    // Start of the "GAMMA_LOAD" dialog: GammaList set again to its own text, LinkGammaCurves to 0.
    std::int32_t GammaLoadStart(HWND hDlg);
    // The name with each of ~ ` ! @ # $ % ^ & * \ | " ' : ; ? / . , < > replaced by '_'.
    static void CleanFileName(const char* pszSource, char* pszDestination);
    // Templates are shown mirrored when true.
    virtual bool IsRightToLeft() { return false; }
    // The host's record: level 0 of the chain as KEL_DRV_SETNEXT set it; null when none was set.
    DriverChainEntry* GetHostRecord() override;
    // The help's flags and file, at creation and at start.
    void SetUpHelp();
    // The network scanner entry an edit replaces while its dialog is open (0: none).
    long EditedNetworkEntry() const { return m_lEditedNetworkEntry; }
    void SetEditedNetworkEntry(long n) { m_lEditedNetworkEntry = n; }
    // The driver state the dialogs keep while they run.
    void SetDialogWindow(HWND hDlg) { m_hDlg = hDlg; }
    std::uint32_t GetDialogFlags() const { return m_dwDialogFlags; }
    void SetDialogFlags(std::uint32_t dwFlags) { m_dwDialogFlags = dwFlags; }
    void SetSettingsDialogActive(bool bActive) { m_bDialogActive = bActive ? 1 : 0; }
    std::int32_t AreaDialog(HWND hParent, KelWord lParam2);
    // The paint callback the host set with 294, through which the preview shows its page.
    KelPaintCallback GetPaintCallback() const { return m_pPaintCallback; }
    KelWord GetPaintUserData() const { return m_pPaintUserData; }
    void ClearPaintCallback() { m_pPaintCallback = nullptr; }
    std::int32_t ExtendedDialog(HWND hParent, KelWord lParam2);
    std::int32_t WiaDialog(HWND hParent, KelWord lParam2);

    // ---- Scan messages: the scan's own, but for the chain's levels ----
    void StartPage(int iStartFlag) { m_Scan.StartPage(iStartFlag); }
    KelResult NewLevel(HandleBlock* pBlock, std::uint32_t wCode, KelWord lParam1, KelWord lParam2);
    KelResult EStack(HandleBlock* pBlock, std::uint32_t wCode, KelWord lParam1, KelWord lParam2);
    KelResult NewData(HandleBlock* pBlock, std::uint32_t wCode, KelWord lParam1, KelWord lParam2);
    KelResult PutData(KelWord lParam2, std::uint16_t wByteCount, std::uint16_t wHigh) {
        return m_Scan.PutData(lParam2, wByteCount, wHigh);
    }
    // A data call from the dispatcher: a page's end is answered without an exception, which costs the
    // host microseconds a page under Wine; PutData itself throws it.
    KelResult DispatchData(KelWord lParam2, std::uint16_t wByteCount, std::uint16_t wHigh);
    void Forward(KelWord lParam1) { m_Scan.Forward(lParam1); }
    std::int32_t PageLoaded(KelWord lParam1) { return m_Scan.PageLoaded(lParam1); }
    std::int32_t ScanAheadClear() { return m_Scan.ScanAheadClear(); }
    // Cancels a running scan and drains the application queue.
    void ScanAheadClearInternal() { m_Scan.ScanAheadClearInternal(); }
    void ScanAheadClearInternal(SDKQueueC& queue) override { m_Scan.ScanAheadClearInternal(queue); }
    // The driver ends once the host calls inside it (on other threads) have left: a scan one of them
    // waits for is cancelled, and a scan that starts from now on is cancelled at its start. Touches
    // nothing the calls inside use but the cancel flags and the device's stop.
    void CancelForEnd() { m_Scan.CancelForEnd(); }
    // Clears the per-window tags at every end of a scan.
    void ResetWindowTags() override;
    // Stops the device's scan from outside the scan thread, so that a scan thread waiting in the device
    // (for a sheet that stays in the feed path) comes back; its own cancel follows at its next look.
    void StopDeviceScan() override;
    bool IsScanInProgress() const { return m_Scan.IsScanInProgress(); }
    void ReplayEndOfPageTags() { m_Scan.ReplayEndOfPageTags(); }
    // Pages whose window started on the scan queue and has not yet finished.
    std::int32_t GetPagesScannedAhead() const { return m_Scan.GetPagesScannedAhead(); }
    SDKScanC& Scan() { return m_Scan; }

    // ---- The preview scan (preview.cpp) ----
    // One image page per preview window, from one preview scan to the next and to the driver's end.
    struct WindowKelmPage {
        std::int32_t lWindow = 0;
        std::uint32_t dwPage = 0;
    };
    // Drops the old pages and scans one page per preview window through the driver's own entry point.
    std::int32_t ScanPreviewPages();
    // The page of the last record of that window; 0 when none.
    std::uint32_t GetWindowPageValue(std::int32_t lWindow) const;
    bool IsWindowPage(std::uint32_t dwPage) const;
    void FreeWindowPages();
    const std::vector<WindowKelmPage>& GetWindowPages() const { return m_WindowPages; }
    // The preview button's scan: preview settings through the host, the pages, then the page shown
    // handed to the host with 294.
    std::int32_t PreviewScan();
    // The paint callback the preview scan hands the host; the user data is the page.
    static std::int32_t KEL_CALLBACK PreviewImageCallback(std::int32_t iCommand, KelWord pData, KelWord pUserData);

    // ---- Support operations ----
    void RefreshControls(int iFlag);
    // 0: networking may be switched freely; 1: it must stay on; other: it must stay off.
    std::int32_t GetNetworkingLock() const { return 0; }
    // Capability data of the last refresh.
    const SDKCapabilityDataC& GetCapabilities() const { return m_Capabilities; }
    const SDKPageSizeDataC& GetPageSizes() const { return m_PageSizes; }
    bool TestOptionFlag01() const;
    bool TestOptionFlag10() const;
    bool TestOptionMask();
    int GetUnitsLock() const { return m_wUnitsLock; }
    bool AnyImageProcessingEnabled() override;
    // The capability table enables the filters for the current image kind and the filter module is loaded.
    bool UseIPFilters();

    // ---- Scan geometry and image kind (geometry.cpp) ----
    // The settings these read, found by name once; null when the driver has no such setting.
    SDKTagBaseC* ScanSetting(KelScanSetting which);
    int GetBitsPerPixel();
    // 0 black and white, 1 gray, 2 colour.
    int GetImageKind();
    bool SupportsImageKind(int iKind);
    // A bitmap of the resource-module list: the module's prefix before the name, the first module that has
    // it wins; null when none has it.
    HANDLE LoadBitmapFromModules(const char* pszName, UINT uFlags);
    // Quarter turns from the scanned to the delivered image, plus one.
    int GetRotationSteps() override;
    // The scan area back to its defaults under the current page, orientation and resolution.
    void RefreshInchAreaTags();
    bool OffersResolution150(int iSet);
    bool IsPaletteColorPossible() const;
    bool BeginAllWindowsSet(SDKTagBaseC* pTag) { return m_Tags.BeginAllWindowsSet(pTag); }
    void EndAllWindowsSet() { m_Tags.EndAllWindowsSet(); }

    // ---- What the filter stages and the scan need of the driver (scanslots.cpp) ----
    SDKScanQueueC& FilterScanQueue() override { return m_Scan.GetScanQueue(); }
    CLockManager& FilterLockManager() override { return m_Scan.GetLockManager(); }
    KelScanCapsC ScanCapabilities() override;
    void DeviceLockControl(bool bOn) override { LockControl(bOn ? 1 : 0); }
    void DeviceLock() override { Lock(); }
    void DeviceReleaseLock() override { ReleaseLock(); }

    // ---- Page filtering (pagefilterdrv.cpp) ----
    KelFilterQueues FilterQueues(KelFilterThread which) override;
    HANDLE ScanInitEventHandle() override { return m_Scan.ScanThreadInitEvent().get(); }
    HANDLE ComReleasedEventHandle() override { return m_Scan.ComReleasedEvent().get(); }
    void SetFilterThreadRunning(bool bRunning) override { m_Scan.SetFilterThreadRunning(bRunning); }
    std::int32_t FilterTagLong(const char* pszName, std::int32_t lAbsent) override;
    std::int32_t FilterTagLong(std::uint16_t wTag, std::int32_t lAbsent) override;
    std::string FilterTagText(const char* pszName, const char* pszAbsent) override;
    std::string FilterTagText(std::uint16_t wTag, const char* pszAbsent) override;
    SDKTagBaseC* BarcodeTypeTag() override;
    // The page filtering of the driver's own filter thread (a filter text without filter stages).
    void RunOwnFilterThread() override { RunFilterThread(nullptr); }

    HandleBlock* GetHandleBlock() const { return m_pHandleBlock; }
    void SetHandleBlock(HandleBlock* pBlock) { m_pHandleBlock = pBlock; }
    std::uint16_t GetErrorId() const { return m_wErrorId; }
    HWND GetDialogWindow() const { return m_hDlg; }
    bool IsUnlockPending() const { return m_bUnlockPending != 0; }
    void ClearUnlockPending() { m_bUnlockPending = 0; }
    bool IsDriverStarted() const { return m_bDriverStarted != 0; }
    // Any of the option bits 0x380 gives every scan two windows.
    bool HasTwoScanWindows() const { return (m_dwOptionWord & 0x380) != 0; }

    // ---- Start and end ----
    // The window that owns dialogs shown during the start: the active window, else the capture host's.
    HWND FindHostParentWindow();
    CIPManager* GetIPManager() const override { return m_pIPManager.get(); }
    bool IsMultiWindow() const override { return m_bMultiWindow != 0; }
    // A tag the start looked up, by the name or number it was looked up with; null when absent.
    SDKTagBaseC* GetStartTag(const char* pszKey) const;

    // ---- State the device-selection settings keep on the driver ----
    // The model string the capability lookups use; -1 before a model is known.
    int GetModelStringId() const { return m_iModelStringId; }
    void SetModelStringId(int iId) { m_iModelStringId = iId; }
    bool IsDeviceLoaded() const { return m_bDeviceLoaded != 0; }
    void SetDeviceLoaded(bool bLoaded) { m_bDeviceLoaded = bLoaded ? 1 : 0; }
    bool IsEnumeratingDevices() const { return m_bEnumeratingDevices != 0; }
    void SetEnumeratingDevices(bool bOn) { m_bEnumeratingDevices = bOn ? 1 : 0; }
    // True while the configure dialog, where an operator picks a device, is shown.
    bool IsPickingDevice() const { return m_iDialogDepth > 0; }
    SDKPageSizeDataC& PageSizes() { return m_PageSizes; }
    const SDKCreationRefsC& CreationRefs() const { return m_CreationRefs; }

protected:
    // The result word of the error being handled in a catch block: a plain code is packed with the host's
    // error id.
    KelResult EncodeCurrentError() const;
    // Handles one host message; throws a negative code on failure.
    KelResult Dispatch(HandleBlock* pBlock, std::uint32_t dwMessage, KelWord lParam1, KelWord lParam2);
    void SetPaintCallback(KelWord lParam1, KelWord lParam2);
    void ReopenAfterConfigure();
    void FixUpTagIds();
    static std::uint16_t TagIdOf(SDKTagBaseC* pTag);
    void UseOldAffectsGuarded(const std::function<void()>& runDialog);

    // ---- The scan's operations that the model's hooks use ----
    void ApplyTagLong(SDKMsgC* pMsg, bool bForward) { m_Scan.ApplyTagLong(pMsg, bForward); }
    void ApplyTagAscii(SDKMsgC* pMsg, bool bForward) { m_Scan.ApplyTagAscii(pMsg, bForward); }
    void ApplyTagRat(SDKMsgC* pMsg, bool bForward) { m_Scan.ApplyTagRat(pMsg, bForward); }
    void EndScanCleanup() { m_Scan.EndScanCleanup(); }
    void BeginScan(bool bStartedByPage) { m_Scan.BeginScan(bStartedByPage); }
    void PostScan(SDKMsgC* pMsg) { m_Scan.PostScan(pMsg); }
    void PostScanLong(std::uint16_t wTag, std::intptr_t lValue) { m_Scan.PostScanLong(wTag, lValue); }
    std::int32_t ScanTagLong(std::uint16_t wTag, std::int32_t lFallback) {
        return m_Scan.ScanTagLong(wTag, lFallback);
    }
    // Ends a read hook with iCode: thrown, or kept for the page loop while it reads.
    void EndRead(int iCode) { m_Scan.EndRead(iCode); }

    // Configure dialogs open (one, or none).
    int m_iDialogDepth = 0;
    HWND m_hDlg = nullptr;
    SDKTagTableC m_Tags;
    SDKScanC m_Scan{*this, *this};
    std::uint32_t m_dwDialogFlags = 0;
    // The settings-dialog flag: 1 while the settings, more-settings or area dialog runs.
    std::uint32_t m_bDialogActive = 0;
    KelDialogUiI* m_pDialogUi = nullptr;
    KelPaintCallback m_pPaintCallback = nullptr;
    KelWord m_pPaintUserData = 0;
    int m_wUnitsLock = 0;
    std::uint8_t m_bColorSelection = 0;
    std::uint8_t m_bSavingOrRestoring = 0;
    int m_iModelStringId = -1;
    std::uint8_t m_bRefreshing = 0;
    std::uint8_t m_bDriverStarted = 0;
    KelModule m_hImageLibrary;
    ResourceModuleEntry* m_pResourceModules = nullptr;
    std::uint8_t m_bDeviceLoaded = 0;
    DriverChainEntry m_Chain[KEL_CHAIN_LEVELS] = {};
    int m_iChainLevel = 0;
    bool m_bLevelRaised[3] = {}; // by level kind (stack, page, zone): its open moved the chain up
    HandleBlock* m_pHandleBlock = nullptr;
    std::uint16_t m_wErrorId = 0;
    std::uint8_t m_bUnlockPending = 0;
    std::uint8_t m_bGammaChanged = 0;
    std::unique_ptr<KelGammaUiI> m_pGammaManager;
    KelGammaMaker m_GammaMaker;
    KelChainModule m_IPFilterModule;
    char m_szModuleName[MAX_PATH] = {};
    // Set while the device picker enumerates devices.
    std::uint8_t m_bEnumeratingDevices = 0;
    std::string m_ScannerIDText;
    SDKCapabilityDataC m_Capabilities;
    SDKPageSizeDataC m_PageSizes;
    // Tag files: the state of one TagSaveFile or TagRestoreFile.
    SectionWriteBuffer m_SectionWriteBuffer;
    SectionKeyList m_SectionKeys;
    std::string m_CurrentSection;
    std::uint8_t m_bTagFileInProgress = 0;
    // Counters as the scan last reported them: 1763, 1770, 1771, 1772.
    std::int32_t m_lReportedCounters[4] = {};
    SDKUserPromptC* m_pUserPrompt = nullptr;
    std::string m_PresetSnapshot;

    SDKCreationRefsC m_CreationRefs;
    std::unique_ptr<CIPManager> m_pIPManager;
    std::uint8_t m_bMultiWindow = 0;
    // Config_1's device list, cached when the driver is created; null when this driver has none.
    KelDeviceListI* m_pDeviceList = nullptr;
    std::vector<SDKTagBaseC*> m_StartTags;
    std::vector<WindowKelmPage> m_WindowPages;

    SDKTagBaseC* m_apScanSettings[KEL_SCAN_SETTING_COUNT] = {};
    bool m_bScanSettingsFound = false;
    // The switches of image processing, found once (the scan thread asks them on every page).
    SDKTagBaseC* m_apImageProcessing[5] = {};
    bool m_bImageProcessingFound = false;
    std::uint32_t m_dwOptionWord = 0;
private:
    int m_aSheetButtonIds[8] = {};
    long m_lEditedNetworkEntry = 0;
    // Waits up to ten pauses for a running scan to end; false when it still runs.
    bool WaitForScanEnd();
    // A preset tag by name; null when the catalogue has none.
    SDKTagBaseC* PresetTag(const char* pszName);
    // Tells the controls that show presets that the preset folder changed.
    void MarkPresetsChanged();
    std::string LocalisedPresetText(const char* pszEnglish);
    void CacheStartTags();
    void StartFilterModule();
};

struct ResourceModuleEntry {
    HMODULE hModule;
    char* pszPrefix; // owned; null when none
    ResourceModuleEntry* pNext;
};

bool IsNativeImageMode(std::uint32_t dwMode);
// The version Windows reports to this module.
OSVERSIONINFOW QueryWindowsVersion();
bool IsVistaOrLater2();
bool IsWow64();
