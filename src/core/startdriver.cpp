// Starting and ending the driver, and choosing its scanner at the start.
#include <cstring>
#include <string>

#include "core/captable.h"
#include "core/devicelist.h"
#include "core/drverror.h"
#include "core/earlystart.h"
#include "base/entry.h"
#include "core/managers.h"
#include "imaging/ipmgr.h"
#include "core/dialogui.h"
#include "core/sdkdrvbase.h"
#include "base/sdkprint.h"
#include "scan/thresholder.h"
#include "base/settings.h"
#include "base/toolkit.h"
#include "base/winkit.h"
#include "tags/sdktags.h"

namespace {

// Model names are string resources numbered upward from here without gaps; the fallback is tried
// for this first number alone.
constexpr unsigned kFirstModelString = 150;
constexpr unsigned kFallbackModelString = 131;
// Longest model and connection texts OpenScanner keeps, not counting the NUL.
constexpr std::size_t kMaxModel = 127;
constexpr std::size_t kMaxConnection = 63;
constexpr DWORD kNoPageHoldOffReset = 3600000; // one hour
constexpr int kErrorNotConfigured = -4536;
constexpr const char* kSeparator = " on ";

// The tags the start looks up: by name, or by number when the name is null. A required tag that is
// absent fails the start.
struct StartTagRow {
    const char* pszName;
    std::uint16_t wNumber;
    bool bRequired;
};

// The position of a row is also the position of its tag in m_StartTags. CacheStartTags fills that
// vector in this order and GetStartTag walks the two side by side.
constexpr StartTagRow kStartTags[] = {
    {"Window", 0, true},
    {"SubWindow", 0, false},
    {"WindowCountFront", 0, false},
    {"WindowCountBack", 0, false},
    {"SubWindowCount", 0, false},
    {"SnapCoords", 0, false},
    {nullptr, 5780, false},
    {nullptr, 5955, false},
    {nullptr, 1300, false},
    {nullptr, 275, false},
    {nullptr, 276, false},
    {"TotalOrientation", 0, false},
    {nullptr, 5409, false},
    {nullptr, 5408, false},
    {"AnyFilterEnabled", 0, false},
    {"AnyFilterConfigureDlg", 0, false},
    {"BarcodeEnabled", 0, false},
    {"BarcodeParameters", 0, false},
    {nullptr, 1692, false},
    {"PatchcodeEnabled", 0, false},
    {"PatchcodeParameters", 0, false},
    {"PreviewSpeed", 0, false},
    {nullptr, 277, true},
    {nullptr, 258, true},
    {"Mode", 0, true},
    {nullptr, 259, true},
    {nullptr, 292, false},
    {nullptr, 262, true},
    {nullptr, 4159, false},
    {nullptr, 5412, false},
    {nullptr, 5371, false},
    {nullptr, 5374, false},
    {nullptr, 5361, false},
    {nullptr, 1448, false},
    {nullptr, 1447, false},
    {nullptr, 282, true},
    {nullptr, 283, true},
    {"Units", 0, true},
    {nullptr, 1294, true},
    {nullptr, 286, true},
    {nullptr, 287, true},
    {nullptr, 256, true},
    {nullptr, 257, true},
    {"XPositionInch", 0, true},
    {"YPositionInch", 0, true},
    {"ImageWidthInch", 0, true},
    {"ImageLengthInch", 0, true},
    {nullptr, 1282, true},
    {"BrightnessAuto", 0, true},
    {"BrightnessManual", 0, true},
    {nullptr, 1281, true},
    {"ContrastAuto", 0, true},
    {"ContrastManual", 0, true},
    {nullptr, 5632, false},
    {nullptr, 5777, false},
    {nullptr, 1412, false},
    {nullptr, 1770, false},
    {nullptr, 1771, false},
    {nullptr, 1772, false},
    {"BlackBorderRemoval", 0, false},
    {"Deskew", 0, false},
    {"DeskewFillColor", 0, false},
    {"DeskewDirection", 0, false},
    {"BlackBorderColorThreshold", 0, false},
    {"BlackBorderColorContrast", 0, false},
    {"BlackBorderGreyThreshold", 0, false},
    {"BlackBorderGreyContrast", 0, false},
    {nullptr, 1290, false},
    {"ProfileNameSelectUpdate", 0, false},
    {"ProfileNameSelect", 0, false},
    {"ProfileNewDescription", 0, false},
    {"ProfileNewName", 0, false},
    {"ProfileSetupName", 0, false},
    {"ProfileDialogUpdate", 0, false},
    {"CustomPageSizeWidthInch", 0, false},
    {"CustomPageSizeLengthInch", 0, false},
    {"EnableCustomGamma", 0, false},
    {"GammaSelection", 0, false},
    {"ActiveGrabberIndex", 0, false},
    {"ActiveGrabberValue", 0, false},
    {"GammaGrabbersGray", 0, false},
    {"GammaGrabbersRed", 0, false},
    {"GammaGrabbersGreen", 0, false},
    {"GammaGrabbersBlue", 0, false},
    {"SoftwareGammaGray", 0, false},
    {"SoftwareGammaRed", 0, false},
    {"SoftwareGammaGreen", 0, false},
    {"SoftwareGammaBlue", 0, false},
    {"LinkGammaCurves", 0, false},
    {"GammaList", 0, false},
    {"NewGammaName", 0, false},
    {nullptr, 4204, false},
    {nullptr, 1411, false},
    {nullptr, 5878, false},
    {nullptr, 5879, false},
    {nullptr, 5880, false},
    {nullptr, 5876, false},
    {nullptr, 5874, false},
    {nullptr, 5881, false},
    {nullptr, 5883, false},
    {nullptr, 5882, false},
    {nullptr, 5420, false},
};

// Numbers that keep their values through the start's defaults: the device picker and the text settings
// that name the device, and the internal 32767.
bool KeepsValueAtStart(std::uint16_t wNumber, const char* pszName) {
    // The name test below covers a tag whose number is not listed; it is case-sensitive and needs
    // a name that is not null.
    switch (wNumber) {
    case 1290:
    case 1536:
    case 1537:
    case 1538:
    case 1539:
    case 1540:
    case 32767:
        return true;
    default:
        return std::strcmp(pszName, "Rescan") == 0;
    }
}

// The module's base name serves as the settings section that OpenScanner reads the model and
// connection from.
std::string ModuleSection() {
    char szBase[MAX_PATH];
    if (GetModuleBaseName(szBase) < 0) throw static_cast<int>(KEL_ERR_SOFTWARE);
    return szBase;
}

// Gives C:\drv for C:\drv\scan.ds, without a trailing backslash, and an empty string when the path
// cannot be had or was cut.
std::wstring ModuleFolder() {
    wchar_t szPath[MAX_PATH];
    const DWORD n = GetModuleFileNameW(GetKelModuleInstance(), szPath, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return L"";
    std::wstring path(szPath, n);
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? L"" : path.substr(0, slash);
}

} // namespace

// The key is a tag name, in any letter case, or a decimal number as text, such as 277. Null means
// no such row, an optional tag that was not found, or a cache not filled yet.
SDKTagBaseC* SDKDriverBaseC::GetStartTag(const char* pszKey) const {
    for (std::size_t i = 0; i < m_StartTags.size() && i < std::size(kStartTags); ++i) {
        const StartTagRow& row = kStartTags[i];
        // The digit test keeps out texts that strtoul would accept after leading blanks or a sign.
        if (row.pszName
                ? lstrcmpiA(row.pszName, pszKey) == 0
                : std::strtoul(pszKey, nullptr, 10) == row.wNumber && pszKey[0] >= '0' && pszKey[0] <= '9')
            return m_StartTags[i];
    }
    return nullptr;
}

void SDKDriverBaseC::CacheStartTags() {
    // Collected in a local vector, so a missing required tag throws before the cached one is
    // touched.
    std::vector<SDKTagBaseC*> tags;
    tags.reserve(std::size(kStartTags));
    for (const StartTagRow& row : kStartTags) {
        SDKTagBaseC* pTag = row.pszName ? FindTagByName(row.pszName) : FindTagById(row.wNumber);
        if (!pTag && row.bRequired) {
            if (row.pszName)
                LogPrintfDefault("StartDriver: required setting \"%s\" missing\n", row.pszName);
            else
                LogPrintfDefault("StartDriver: required setting %u missing\n",
                                 static_cast<unsigned>(row.wNumber));
            throw static_cast<int>(KEL_ERR_NOTAG);
        }
        // A missing optional tag is stored as null to keep the positions in step with kStartTags.
        tags.push_back(pTag);
    }
    m_StartTags = std::move(tags);
}

// Bit 0 of the filter flags decides whether the module is wanted: 1 and 3 load it, 0 and 2 do not.
// A module that fails to open is logged and the start goes on without it.
void SDKDriverBaseC::StartFilterModule() {
    const bool bFilters = (m_Capabilities.lIPFilterFlags & 1) != 0;
    LogPrintfDefault("Using IP filters: %s (%d)", bFilters ? "true" : "false", bFilters ? 1 : 0);
    // A second start opens the module afresh.
    m_IPFilterModule.reset();
    // Tested after the reset, so a start without filters also drops the module of an earlier
    // start.
    if (!bFilters) return;
    const std::int32_t r = toolkit::OpenModule("yrfiltex", m_IPFilterModule.put());
    if (r < 0) {
        char szText[KEL_FORMAT_ERROR_BUFFER];
        szText[0] = '\0';
        FormatDriverError(this, r, szText, 0);
        LogPrintf(LOG_FILT_THRD, "Error loading yrfiltex.kln: %s", szText);
        return;
    }
    DriverChainEntry& filters = m_IPFilterModule.get();
    toolkit::StartModule(&filters, 0, 0);
    const std::string scannerId = GetScannerIDText();
    // The texts travel as plain addresses inside a KelWord, which is why the string is held in a
    // local across the call.
    filters.pfnEntry(filters.hHandle, KEL_TAG_SET_ASCII, KelTagParam(keltag::ScannerModel),
                     reinterpret_cast<KelWord>(scannerId.c_str()));
    filters.pfnEntry(filters.hHandle, KEL_TAG_SET_ASCII, KelTagParam(keltag::ScannerID),
                     reinterpret_cast<KelWord>(m_szModuleName));
}

// Opens the scanner first, since the capabilities that steer the later steps are refreshed
// afterwards. Tags are then numbered, indexed, cached, initialised and given their defaults, in
// that order. An exception from one of these steps leaves the method at once, so the started flag
// is set near the end.
void SDKDriverBaseC::StartDriver() {
    LogPrintf(LOG_ZENT_MSG, "StartDriver\n");
    OpenScanner();
    m_pIPManager = std::make_unique<CIPManager>(this);
    const SDKAttrListC modelGroup(GetCapabilityTable(), KEL_MODEL_CAP_GROUP);
    // Replaces the timeout for opening, 1000 by default, that OpenScanner sets when it loads the
    // device.
    SetTimeout(static_cast<std::uint32_t>(modelGroup.GetLong(KEL_CAP_RUN_TIMEOUT, 25000)));
    RefreshCapabilities();
    const SDKCapabilityDataC& caps = m_Capabilities;
    if (caps.lIPFilterFlags != 0 || caps.lRecognition != 0) {
        if (caps.lBarcodeLimit == 1) m_pIPManager->SetBarcodeListLimited(true);
        if (caps.lRecognition != 0) m_pIPManager->SetModeValue(caps.lModeValue);
    }
    m_pIPManager->SetOptionFlag(caps.bOptionFlag ? 1 : 0);

    for (int i = 0; i < GetTagCount(); ++i) {
        SDKTagBaseC* pTag = GetTagEntry(i).pTag;
        const std::uint16_t wId = pTag->GetTagId();
        LogPrintfDefault("tagid = 0x%x, name = \"%s\"\n", static_cast<unsigned>(wId), pTag->GetName());
        // Tags with an early-start name are passed over here and again when the tags are
        // initialised below.
        if (!IsEarlyStartName(pTag->GetName())) SetTagEntryId(i, wId);
    }
    // Comes after the numbers are set and before CacheStartTags, which looks tags up by number as
    // well as by name.
    IndexTagIds();
    CacheStartTags();
    {
        // Marks the whole pass as saving or restoring while the tags initialise; the old value
        // returns when the block ends, also after an exception.
        KelRestoreOnExit<std::uint8_t> savingOrRestoring(m_bSavingOrRestoring, 1);
        for (int i = 0; i < GetTagCount(); ++i) {
            SDKTagBaseC* pTag = GetTagEntry(i).pTag;
            if (!IsEarlyStartName(pTag->GetName())) pTag->Initialize();
        }
    }
    {
        // Given its own current value, the flag does not change on entry; the guard puts it back
        // should setting the defaults alter it.
        KelRestoreOnExit<bool> noDevice(m_bNoDevice, m_bNoDevice);
        for (int i = 0; i < GetTagCount(); ++i) {
            SDKTagBaseC* pTag = GetTagEntry(i).pTag;
            // Early-start tags are not passed over in this loop, so they get their defaults too
            // unless KeepsValueAtStart holds them back.
            if (!KeepsValueAtStart(pTag->GetTagId(), pTag->GetName())) pTag->SetDefaultAll();
        }
    }
    if (SDKTagBaseC* pWindow = GetStartTag("Window")) {
        ChoicePtr c = pWindow->GetChoice();
        // Two or more choices for Window count as multi-window; one choice, or no choice object,
        // gives 0.
        m_bMultiWindow = c && c->GetCount() > 1 ? 1 : 0;
    }
    if (caps.bThresholder) ThresholderLoad(m_Scan.GetThresholder(), ModuleFolder());
    m_pGammaManager = std::make_unique<CGammaManager>(this);
    StartFilterModule();
    // AddPanel and the two builders that feed it return 0 until this is set.
    m_bDriverStarted = 1;
    try {
        Lock();
    } catch (...) {
        // Lock may fail part way, so its state is released before the error goes on to the caller.
        ReleaseLock();
        throw;
    }
    // Reached after a successful Lock alone, so it records that an unlock is still owed.
    m_bUnlockPending = 1;
}

// Takes the driver down in a fixed order: open dialog, paint callback, device, thresholder and
// image manager, then Close, and after it the gamma manager and the filter module.
void SDKDriverBaseC::EndDriver() {
    LogPrintf(LOG_ZENT_MSG, "EndDriver\n");
    // A modeless dialog still open goes first, while every setting it shows still exists.
    if (m_pDialogUi) m_pDialogUi->DriverEnding();
    if (m_pPaintCallback) {
        // The member is cleared before the call, so a callback that leads back here is not called
        // a second time.
        KelPaintCallback pfn = m_pPaintCallback;
        m_pPaintCallback = nullptr;
        pfn(2, 0, m_pPaintUserData);
    }
    // Set by OpenScanner once Load has succeeded; without it there is nothing to unload.
    // Scan-ahead is cleared while the device is still loaded.
    if (m_bDeviceLoaded) {
        ScanAheadClearInternal();
        Unload();
    }
    ThresholderClose(m_Scan.GetThresholder());
    m_pIPManager.reset();
    LogPrintf(LOG_ZENT_MSG, "EndDriver 2\n");
    Close();
    LogPrintf(LOG_ZENT_MSG, "EndDriver 3\n");
    m_pGammaManager.reset();
    m_IPFilterModule.reset();
}

// Tries the calling thread's active window, then a window class, then a window title. The result
// can still be null, and the caller passes it on as it is.
HWND SDKDriverBaseC::FindHostParentWindow() {
    HWND hParent = GetActiveWindow();
    if (hParent) return hParent;
    LogPrintfDefault("No parent window found, looking for the capture host's window\n");
    hParent = FindWindowA("IntakeMain", nullptr);
    LogPrintfDefault("FindWindow returned %04x", static_cast<unsigned>(reinterpret_cast<UINT_PTR>(hParent)));
    if (hParent) return hParent;
    LogPrintfDefault("No parent window found, probably exchange, trying to locate Exchange dialog");
    hParent = FindWindowA(nullptr, "Acrobat Exchange");
    LogPrintfDefault("FindWindow returned %04x", static_cast<unsigned>(reinterpret_cast<UINT_PTR>(hParent)));
    return hParent;
}

// Makes at most two tries. When the first finds no usable scanner, the configure dialog runs and
// the loop starts over; a second failure throws. On return the device is open and matched, and
// m_iModelStringId holds the number of its model string.
void SDKDriverBaseC::OpenScanner() {
    bool bRetry = false;
    // Puts the no-page mark an hour into the past. The arithmetic wraps, so this holds even within
    // an hour of system start: at tick 1000 the mark is 4291368296, and the unsigned difference is
    // still 3600000.
    m_Scan.SetNoPageTick(GetTickCount() - kNoPageHoldOffReset);
    const std::string section = ModuleSection();
    for (;;) {
        // Each try reports its own open error.
        int iOpenError = 0;
        SDKTagBaseC* pScannerID = FindTagByName("ScannerID");
        std::string model = pScannerID ? pScannerID->UserGetAscii() : "";
        std::string connection;
        // The stored texts: checking them against their choices would enumerate the devices.
        const std::string config = m_CreationRefs.pConfig_1 ? m_CreationRefs.pConfig_1->UserGetAscii() : "";
        // The text X100 on USB1 gives the model X100 and the connection USB1. Nothing before the
        // separator means no model, so the settings file is used instead.
        const std::size_t at = config.find(kSeparator);
        if (at != std::string::npos && at > 0) {
            model = config.substr(0, at).substr(0, kMaxModel);
            connection = config.substr(at + std::strlen(kSeparator)).substr(0, kMaxConnection);
        } else {
            char szText[kMaxModel + 1];
            // The retry reads the model from the settings again, so a choice stored there by the
            // dialog replaces the ScannerID text used on the first try.
            if (model.empty() || bRetry) {
                SettingsGetString(section.c_str(), "Model", "", szText, kMaxModel + 1);
                model = szText;
            }
            SettingsGetString(section.c_str(), "Connection", "", szText, kMaxConnection + 1);
            connection = szText;
        }

        bool bModelFound = false;
        // With either text missing the search is skipped, and the first try goes straight to the
        // configure dialog.
        if (!model.empty() && !connection.empty()) {
            char szName[128];
            // The member itself is the loop counter, so a match leaves it at the number that also
            // selects the model's capability group below.
            for (m_iModelStringId = kFirstModelString;; ++m_iModelStringId) {
                // The first number that does not load ends the list. Should 150 be missing, string
                // 131 is compared in its place while the counter stays at 150.
                if (LoadString(GetModuleInstance(), static_cast<unsigned>(m_iModelStringId), szName,
                               sizeof szName) <= 0 &&
                    (m_iModelStringId != static_cast<int>(kFirstModelString) ||
                     LoadString(GetModuleInstance(), kFallbackModelString, szName, sizeof szName) <= 0))
                    break;
                if (CompareModelName(szName, model.c_str())) {
                    bModelFound = true;
                    break;
                }
            }
        }

        if (bModelFound) {
            // The device is loaded once; the second try finds the flag set and goes on to Open.
            if (!m_bDeviceLoaded) {
                Load(0);
                const SDKAttrListC modelGroup(GetCapabilityTable(), KEL_MODEL_CAP_GROUP);
                SetTimeout(static_cast<std::uint32_t>(modelGroup.GetLong(KEL_CAP_OPEN_TIMEOUT, 1000)));
                m_bDeviceLoaded = 1;
            }
            bool bOpened = false;
            try {
                Open(connection.c_str());
                bOpened = true;
            } catch (int iCode) {
                // These two network errors go to the caller at once, without a configure dialog.
                // Other integer codes are kept for the case that the second try fails as well.
                if (iCode == KEL_ERR_NETWORK_CONNECT || iCode == KEL_ERR_NETWORK_OPEN) throw;
                iOpenError = iCode;
            }
            if (bOpened) {
                const SDKAttrListC group(GetCapabilityTable(), m_iModelStringId);
                const int iCount = static_cast<int>(group.GetLong(KEL_CAP_MATCH_COUNT, 36));
                const std::string pattern = group.GetString(KEL_CAP_MATCH_PATTERN, "");
                const std::string mask = group.GetString(KEL_CAP_MATCH_MASK, "");
                // The opened device must match the model's pattern under its mask, over 36
                // positions unless the capability table says otherwise. AcceptDevice is not asked
                // when the driver runs without a device.
                if (Match(pattern.c_str(), mask.c_str(), iCount) &&
                    (IsNoDevice() || AcceptDevice(pattern.c_str()))) {
                    TagSetAscii(keltag::ScannerID, model.c_str());
                    return;
                }
                // It opened but is not the chosen model, so it is closed before the dialog or the
                // final error. iOpenError is still 0 here, which makes a second failure of this
                // kind end as -4536.
                Close();
            }
        }

        // Done before both the dialog and the final throw, so neither leaves the old device list
        // in place.
        if (m_pDeviceList) m_pDeviceList->ResetDeviceList();
        if (bRetry) throw static_cast<int>(iOpenError != 0 ? iOpenError : kErrorNotConfigured);
        LogPrintfDefault("Driver needs to be configured - preparing to display configure dialog.");
        HWND hParent = FindHostParentWindow();
        {
            if (m_pDeviceList) m_pDeviceList->SetInConfigureDialog(true);
            // Clears the mark even when ConfigureDialog throws, and tests the list again in case
            // it went away meanwhile.
            KelScopeExit inDialog([this] {
                if (m_pDeviceList) m_pDeviceList->SetInConfigureDialog(false);
            });
            ConfigureDialog(hParent);
        }
        // The dialog's outcome is not looked at: closing it without a choice also leads to the
        // second try.
        bRetry = true;
    }
}
