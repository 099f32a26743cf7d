/*
 * Builds a sample of an imprinter text by putting example values in place of the codes in its
 * template. GetImprinterExampleString works on a local copy: GetNextCode finds a code, the
 * ImprinterCode tag is set to it, the ImprinterExample tag is read, and ReplaceText puts that text
 * where the code stood. After a replacement the search starts again at the head of the text, so
 * codes inside an example are expanded too. The code and counter tags serve as scratch space and
 * get their old values back at the end.
 */
#include "core/imprint.h"

#include <cstring>
#include <string>

#include "core/sdkdrvbase.h"
#include "base/sdkprint.h"
#include "tags/sdktags.h"

namespace {

// An example text that holds a code its setting accepts would be replaced for ever.
constexpr int kMaxReplacements = KEL_IMPRINTER_TEXT_MAX;

} // namespace

// Returns the place just after the first code found, or null with code left empty when there is
// none. "A#%C%" gives "#" and then "%C%". A "%" without a partner ends the search, even if a "#"
// follows it.
const char* SDKDriverBaseC::GetNextCode(const char* pszText, std::string& code) {
    code.clear();
    if (!pszText) {
        LogPrintfDefault("GetNextCode exit A, return 0.");
        return nullptr;
    }
    LogPrintfDefault("GetNextCode Enter, str = %s\n", pszText);
    const char* pPercent = std::strchr(pszText, '%');
    const char* pHash = std::strchr(pszText, '#');
    if (pPercent) {
        if (pHash && pHash < pPercent) {
            code = "#";
            LogPrintfDefault("GetNextCode exit B: code = %s", code.c_str());
            return pHash + 1;
        }
        const char* pClose = std::strchr(pPercent + 1, '%');
        if (!pClose) {
            LogPrintfDefault("GetNextCode exit E, return 0.");
            return nullptr;
        }
        code.assign(pPercent, static_cast<std::size_t>(pClose - pPercent + 1));
        LogPrintfDefault("GetNextCode exit F: code = %s", code.c_str());
        return pClose + 1;
    }
    if (!pHash) {
        LogPrintfDefault("GetNextCode exit D, return 0.");
        return nullptr;
    }
    code = "#";
    LogPrintfDefault("GetNextCode exit C: code = %s", code.c_str());
    return pHash + 1;
}

// Replaces the first match counted from the head of the text. The buffer must hold
// KEL_IMPRINTER_TEXT_MAX + 1 bytes.
int SDKDriverBaseC::ReplaceText(char* pszText, const char* pszCode, const char* pszReplacement) {
    char* pAt = pszCode && *pszCode ? std::strstr(pszText, pszCode) : nullptr;
    if (!pAt) return 0;
    const std::size_t cchText = std::strlen(pszText), cchCode = std::strlen(pszCode);
    std::size_t cchNew = std::strlen(pszReplacement);
    // The text never grows past its buffer: the replacement is cut to fit.
    const std::size_t cchRoom = KEL_IMPRINTER_TEXT_MAX - (cchText - cchCode);
    // With 8190 characters and a code of 1, the room is 8191 - 8189 = 2.
    if (cchNew > cchRoom) cchNew = cchRoom;
    // The tail moves first, because a replacement longer than the code would overwrite it. The + 1
    // carries the terminating zero along.
    std::memmove(pAt + cchNew, pAt + cchCode,
                 cchText - static_cast<std::size_t>(pAt - pszText) - cchCode + 1);
    std::memcpy(pAt, pszReplacement, cchNew);
    return static_cast<int>(cchNew);
}

void SDKDriverBaseC::GetImprinterExampleString(char* pszOut, int cchOut) {
    LogPrintfDefault("GetImprinterExampleString enter.");
    if (!pszOut || cchOut <= 0) return;
    pszOut[0] = '\0';
    SDKTagBaseC* pTemplate = FindTagById(keltag::ImprinterTemplate);
    SDKTagBaseC* pCode = FindTagById(keltag::ImprinterCode);
    SDKTagBaseC* pExample = FindTagById(keltag::ImprinterExample);
    if (!pTemplate || !pCode || !pExample) {
        LogPrintfDefault("GetImprinterExampleString exit A.");
        return;
    }
    SDKTagBaseC* pCounter = FindTagById(keltag::ImprinterCounter);
    char szText[KEL_IMPRINTER_TEXT_MAX + 1];
    CopyTextBounded(szText, pTemplate->GetAscii(), sizeof szText);
    const std::string savedCode = pCode->GetAscii();
    const std::int32_t lSavedCounter = pCounter ? pCounter->GetLong(0) : 0;
    std::int32_t k = 0;
    std::string code;
    const char* pCursor = szText;
    for (int iReplacements = 0; iReplacements < kMaxReplacements;) {
        const char* pNext = GetNextCode(pCursor, code);
        if (!pNext) break;
        pCode->SetAscii(code.c_str());
        // The tag is read back to learn whether it took the code. In "%A%C%" a refused "%A%"
        // leaves the cursor on the second "%", so "%C%" is tried next.
        if (code != pCode->GetAscii()) {
            // A refused "%...%" code may have closed on the "%" that opens the next one.
            pCursor = code[0] == '%' && pNext - 1 > szText ? pNext - 1 : pNext;
            continue;
        }
        // Each counter code gets the next number from 0, so two of them in one text show different
        // samples.
        if (code.size() > 1 && code[1] == 'C' && pCounter) pCounter->SetLong(0, k++);
        const std::string example = pExample->GetAscii();
        ReplaceText(szText, code.c_str(), example.c_str());
        ++iReplacements;
        pCursor = szText;
    }
    pCode->SetAscii(savedCode.c_str());
    CopyTextBounded(pszOut, szText, static_cast<std::size_t>(cchOut));
    if (pCounter) pCounter->SetLong(0, lSavedCounter);
    LogPrintfDefault("GetImprinterExampleString exit B, buf=%s", pszOut);
}
