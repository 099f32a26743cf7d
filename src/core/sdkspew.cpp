#include "core/sdkspew.h"

#include <new>

#include "core/entry.h"
#include "core/sdkprint.h"
#include "core/toolkit.h"
#include "filters/pagefilter.h"

sdkspewC::sdkspewC() = default;
sdkspewC::~sdkspewC() = default;

SDKDriverBaseC* CreateDriverObject() {
    try {
        return new sdkspewC();
    } catch (const std::bad_alloc&) {
        throw static_cast<int>(KEL_ERR_NOMEMORY);
    } catch (int) {
        throw static_cast<int>(KEL_ERR_NOMEMORY);
    }
}

bool sdkspewC::AcceptStiDevice(const void*) {
    return false;
}

void sdkspewC::OnInterfaceEvent(int) {}

// The model's fixed chain; the filter configuration file is never read.
void sdkspewC::LoadFilters() {
    AddFilter(new CDeleteBlankPageFilter(this));
    AddFilter(new CConditionalCompressionFilter(this));
}

// Neither network scanners nor engine connections can be reached in this build, so nothing is listed.
void sdkspewC::IterateBegin() {}
bool sdkspewC::IterateNext(const char**, const char**) { return false; }

void sdkspewC::RunEngineSettingsDialog(KelWord) {
    // The engine adapter is not part of this build yet.
    throw static_cast<int>(KEL_ERR_BADPARAM);
}

KelResult sdkspewC::HandleMessage(HandleBlock* pBlock, std::uint32_t dwMessage, KelWord lParam1,
                                  KelWord lParam2) {
    const std::uint32_t wCode = dwMessage & KEL_MESSAGE_CODE_MASK;
    if (wCode == KEL_DRV_SET_DIALOG || wCode == KEL_DRV_SET_MORE) {
        LogPrintf(LOG_ZENT_MSG, "KEL_DRV_SET_DIALOG\n");
        try {
            UseOldAffectsGuarded([&] { RunEngineSettingsDialog(lParam1); });
            return 0;
        } catch (...) {
            return EncodeCurrentError();
        }
    }
    return SDKDriverBaseC::HandleMessage(pBlock, dwMessage, lParam1, lParam2);
}

std::int32_t sdkspewC::ErrorText(std::int32_t iCode, char* pszText) {
    // The error number is the high half of a packed word, or the code itself.
    const int iNumber = KelErrorNumber(iCode);
    const unsigned uResource = static_cast<unsigned>(iNumber < 0 ? -iNumber : iNumber);
    char* pszEnglish = new (std::nothrow) char[KEL_EXTENDED_ERROR_LENGTH];
    if (!pszEnglish) return SDKDriverBaseC::ErrorText(iCode, pszText);
    std::int32_t r;
    if (LoadString(GetModuleInstance(), uResource, pszEnglish, KEL_EXTENDED_ERROR_LENGTH) > 0) {
        LocalizationScope scope(this);
        toolkit::Translate(pszEnglish, pszText, KEL_EXTENDED_ERROR_LENGTH);
        r = 0;
    } else {
        r = SDKDriverBaseC::ErrorText(iCode, pszText);
    }
    delete[] pszEnglish;
    return r;
}
