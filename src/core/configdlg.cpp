// The configure dialog that picks the scanner: its device list is a combo box bound to Config_1.
#include <string>

#include "core/devicelist.h"
#include "core/sdkdrvbase.h"
#include "base/sdkprint.h"
#include "tags/sdktags.h"

namespace {

constexpr const char* kConfigureTemplate = "CONFIGUREDIALOG";
// A cancel answers -4526; the dialog neither saves nor restores the settings.
constexpr std::uint32_t kConfigureFlags = 0x4 | 0x20;

} // namespace

std::int32_t SDKDriverBaseC::ConfigureDialog(HWND hParent) {
    LogPrintf(LOG_ZENT_MSG, "ConfigureDialog\n");
    if (m_pDeviceList) m_pDeviceList->ResetDeviceList();
    // Without its template (a program that links the driver without the module's resources) the start gets
    // an error instead of a box that nobody answers.
    if (!FindResourceA(GetModuleInstance(), kConfigureTemplate, MAKEINTRESOURCEA(5))) {
        LogPrintfDefault("ConfigureDialog: cannot show \"%s\" (error %lu)\n", kConfigureTemplate,
                         static_cast<unsigned long>(ERROR_RESOURCE_NAME_NOT_FOUND));
        return KEL_ERR_SOFTWARE;
    }
    SDKTagBaseC* pConfig = m_CreationRefs.pConfig_1;
    // The dialog's flags keep no copy of the settings: Config_1's own copy undoes a pick that was cancelled.
    if (pConfig) pConfig->PushValues();
    std::int32_t r = 0;
    // While the user picks, Config_1's choices come from a fresh search of every connection; the host's
    // next reading builds them again for the driver as it is then.
    ++m_iDialogDepth;
    KelScopeExit picked([this] {
        --m_iDialogDepth;
        if (m_pDeviceList) m_pDeviceList->ResetDeviceList();
    });
    try {
        r = RunDialog(hParent, kConfigureTemplate, kConfigureFlags);
    } catch (int) {
        if (pConfig) pConfig->PopValues();
        throw;
    }
    if (pConfig) {
        if (r != 0)
            pConfig->PopValues();
        else
            pConfig->DropValues();
        // Its stored text: the checked text would turn an unlisted device into the list's first entry.
        const std::string text = pConfig->UserGetAscii();
        pConfig->SetAscii(text.c_str());
    }
    return r;
}
