/*
 * Turns a driver error code into readable text and shows it to the user. FormatDriverError builds
 * the text, with the error id's detail where there is one, and ShowScannerError puts that text in
 * a message box through the driver's prompt or, without a driver, the default one.
 */
#include "core/drverror.h"

#include <cstdio>

#include "core/sdkdrvbase.h"
#include "base/toolkit.h"
#include "core/userprompt.h"

namespace {
bool g_bFormatDriverErrorActive = false;
} // namespace

// Without a driver, 0xFF9C0005 is cut to 0xFFFFFF9C, which is -100, and the error id 5 is lost.
std::int16_t FormatDriverError(SDKDriverBaseC* pDriver, std::int32_t iCode, char* pszBuffer, int bNoDetail) {
    if (iCode >= 0) return 0;
    // Without a driver a packed word is reduced to the code in its high half.
    if (!pDriver && !KelIsPlainCode(iCode))
        iCode = static_cast<std::int32_t>(static_cast<std::uint32_t>(iCode) >> 16 | 0xFFFF0000u);
    const bool bPlain = KelIsPlainCode(iCode);
    const std::int16_t nNumber = static_cast<std::int16_t>(KelErrorNumber(iCode));
    if (bPlain) pDriver = nullptr;
    // A nested call returns the number only and leaves pszBuffer as it was, so callers set it to
    // an empty string beforehand.
    if (g_bFormatDriverErrorActive) return nNumber;
    g_bFormatDriverErrorActive = true;

    char szText[132];
    if (pDriver) {
        HandleBlock* pBlock = pDriver->GetHandleBlock();
        toolkit::ErrorText(iCode, pBlock, szText, sizeof szText);
        char szDetail[256];
        const std::uint32_t dwDetail = KEL_DETAIL_TEXT_BASE | KelErrorIdOf(iCode);
        const std::int32_t r =
            toolkit::ErrorText(static_cast<std::int32_t>(dwDetail), pBlock, szDetail, sizeof szDetail);
        // The longest result fits: 131 + 255 characters of text, 12 for the brackets, spaces and a
        // number such as -32768, and the terminator make 399 of 404.
        if (r >= 0 && bNoDetail == 0)
            std::snprintf(pszBuffer, KEL_FORMAT_ERROR_BUFFER, "%s [%s] (%d)", szText, szDetail, nNumber);
        else
            std::snprintf(pszBuffer, KEL_FORMAT_ERROR_BUFFER, "%s (%d)", szText, nNumber);
    } else {
        toolkit::ErrorText(iCode, nullptr, szText, sizeof szText);
        std::snprintf(pszBuffer, KEL_FORMAT_ERROR_BUFFER, "%s (%d)", szText, nNumber);
    }
    g_bFormatDriverErrorActive = false;
    return nNumber;
}

std::int16_t ShowScannerError(SDKDriverBaseC* pDriver, std::int32_t iCode) {
    if (iCode >= 0) return 0;
    LocalizationScope scope(pDriver);
    char szText[KEL_FORMAT_ERROR_BUFFER];
    szText[0] = '\0';
    const std::int16_t nNumber = FormatDriverError(pDriver, iCode, szText, 0);
    char szCaption[256];
    toolkit::Translate("Scanner Error", szCaption, sizeof szCaption);
    HWND hOwner = pDriver ? pDriver->GetDialogWindow() : nullptr;
    if (pDriver)
        pDriver->UserPrompt().Ask(hOwner, szText, szCaption, MB_OK | MB_ICONINFORMATION);
    else
        DefaultUserPrompt().Ask(hOwner, szText, szCaption, MB_OK | MB_ICONINFORMATION);
    return nNumber;
}
