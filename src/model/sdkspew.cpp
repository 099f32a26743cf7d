/*
 * Builds the model's driver object and handles the messages and error texts in which it differs
 * from the toolkit's driver. The constructor prepares the engine-choice objects and the dialogs,
 * which the base driver then reaches through a plain pointer until the destructor clears it.
 * HandleMessage opens the engine's settings dialog itself and leaves the rest to the base class,
 * sending the kept scan window to the engine after a reset to defaults.
 */
#include "model/sdkspew.h"

#include <new>

#include "base/entry.h"
#include "base/sdkprint.h"
#include "base/toolkit.h"
#include "engine/engineapi.h"
#include "filters/pagefilter.h"
#include "model/dialoghost.h"
#include "ui/dialogs/driverui.h"
#include "ui/gamma/gamma.h"

sdkspewC::sdkspewC() {
    for (std::int32_t lTag : {1300, 4929, 5808, 1403, 1110, 5850, 4880, 1798, 5842, 5792, 5048, 5640})
        m_EngineChoices[lTag] = std::make_unique<KelTagLong>(lTag, 0);
    m_EngineChoices[keltag::PageSize] = std::make_unique<KelTagAscii>(keltag::PageSize, 0);
    m_EngineChoices[keltag::XResolution] = std::make_unique<KelTagRat>(keltag::XResolution, 0);
    m_EngineSecondaryChoices[KEL_ESEC_MAX_LENGTHS] = std::make_unique<KelTagRat>(0, KEL_ESEC_MAX_LENGTHS);
    // The host comes first because the dialogs are built on it, and it gets their help object only
    // once they exist.
    m_pDialogHost = std::make_unique<SpewDialogHostC>(*this);
    m_pDriverUi = std::make_unique<KelDriverUi>(*m_pDialogHost);
    m_pDialogHost->SetHelp(&m_pDriverUi->Help());
    SetDialogUi(m_pDriverUi.get());
    SetGammaMaker([this]() -> std::unique_ptr<KelGammaUiI> {
        return std::make_unique<CGammaManager>(*m_pDriverUi, *m_pDialogHost);
    });
}

// The brightness control's help follows its setting.
void sdkspewC::RegisterHelpEntries() {
    if (SDKTagBaseC* pBrightness = FindTagByName("Brightness"))
        m_pDriverUi->Help().AddEntry(1089, pBrightness, KEL_HELP_KIND_TAG);
}
// The base class outlives this class's members, so its pointer is cleared before the dialogs are
// destroyed.
sdkspewC::~sdkspewC() { SetDialogUi(nullptr); }

SDKDriverBaseC* CreateDriverObject() {
    try {
        return new sdkspewC();
    } catch (const std::bad_alloc&) {
        throw static_cast<int>(KEL_ERR_NOMEMORY);
    } catch (int) {
        throw static_cast<int>(KEL_ERR_NOMEMORY);
    }
}

bool sdkspewC::AcceptStiDevice(const void*) { return false; }

// The model's fixed chain; the filter configuration file is never read.
void sdkspewC::LoadFilters() {
    AddFilter(new CDeleteBlankPageFilter(this));
    AddFilter(new CConditionalCompressionFilter(this));
}

KelResult sdkspewC::HandleMessage(HandleBlock* pBlock, std::uint32_t dwMessage, KelWord lParam1,
                                  KelWord lParam2) {
    const std::uint32_t wCode = dwMessage & KEL_MESSAGE_CODE_MASK;
    if (wCode == KEL_DRV_SET_DIALOG || wCode == KEL_DRV_SET_MORE) {
        LogPrintf(LOG_ZENT_MSG, "KEL_DRV_SET_DIALOG\n");
        try {
            // The throw is caught below and returned as an encoded result, like any failure of the
            // dialog itself.
            if (!m_pSelectedInterface) throw static_cast<int>(KEL_ERR_NO_ENGINE_SELECTED);
            UseOldAffectsGuarded([&] { RunEngineSettingsDialog(lParam1); });
            return 0;
        } catch (...) {
            return EncodeCurrentError();
        }
    }
    if (wCode == KEL_TAG_SET_DEFAULT) {
        // The defaults reach the engine's settings through the window record as it stands.
        const KelResult r = SDKDriverBaseC::HandleMessage(pBlock, dwMessage, lParam1, lParam2);
        // The base class must have set the defaults first. An error from the engine stays in lErr;
        // the caller gets the base class's result.
        if (m_pSelectedInterface) {
            std::int32_t lErr = 0;
            ApplyScanWindow(m_ScanWindow, lErr);
        }
        return r;
    }
    return SDKDriverBaseC::HandleMessage(pBlock, dwMessage, lParam1, lParam2);
}

std::int32_t sdkspewC::ErrorText(std::int32_t iCode, char* pszText) {
    // The error number is the high half of a packed word, or the code itself.
    const int iNumber = KelErrorNumber(iCode);
    // String resources have positive numbers: -4432 is looked up as 4432.
    const unsigned uResource = static_cast<unsigned>(iNumber < 0 ? -iNumber : iNumber);
    char* pszEnglish = new (std::nothrow) char[KEL_EXTENDED_ERROR_LENGTH];
    // Running out of memory may be the very error being described, so this falls back to the base
    // class's text instead of throwing.
    if (!pszEnglish) return SDKDriverBaseC::ErrorText(iCode, pszText);
    std::int32_t r;
    if (LoadString(GetModuleInstance(), uResource, pszEnglish, KEL_EXTENDED_ERROR_LENGTH) > 0) {
        LocalizationScope scope(this);
        // The caller's buffer must hold KEL_EXTENDED_ERROR_LENGTH characters.
        toolkit::Translate(pszEnglish, pszText, KEL_EXTENDED_ERROR_LENGTH);
        r = 0;
    } else {
        r = SDKDriverBaseC::ErrorText(iCode, pszText);
    }
    delete[] pszEnglish;
    return r;
}
