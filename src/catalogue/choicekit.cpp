/*
 * Turns English texts and formats into localised ones and copies text into the driver-wide
 * buffers. A format passes through Translated, then SameConversions compares it with the English
 * one, and the arguments meet whichever of the two was kept. Formatted text longer than 1023
 * characters is cut to fit the buffer.
 */
#include "catalogue/choicekit.h"

#include <cstdio>
#include <cstring>

#include "base/toolkit.h"

namespace choicekit {

std::string Translated(KelLocalizationOwner* pOwner, const char* pszEnglish) {
    LocalizationScope scope(pOwner);
    char szText[1024];
    toolkit::Translate(pszEnglish, szText, sizeof szText);
    return szText;
}

namespace {

// The conversions of a format, each as its text from '%' to the conversion letter; "%%" is none.
std::vector<std::string> Conversions(const char* psz) {
    std::vector<std::string> out;
    for (const char* p = psz; *p; ++p) {
        if (*p != '%') continue;
        if (p[1] == '%') {
            ++p;
            continue;
        }
        const char* q = p + 1;
        while (*q && std::strchr("-+ #0123456789.hlLqjzt*", *q))
            ++q;
        if (!*q) {
            // A '%' that never reaches a conversion letter is kept up to the end of the text, so
            // it still counts in the comparison.
            out.emplace_back(p);
            break;
        }
        // "%d of %5.1f" gives "%d" and "%5.1f"; the scan resumes behind the conversion letter.
        out.emplace_back(p, q + 1);
        p = q;
    }
    return out;
}

template <class... A> std::string Format(KelLocalizationOwner* pOwner, const char* pszEnglish, A... args) {
    std::string format = Translated(pOwner, pszEnglish);
    // A translation that converts its arguments otherwise would read them wrongly.
    if (!SameConversions(pszEnglish, format.c_str())) format = pszEnglish;
    char szText[1024];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(szText, sizeof szText, format.c_str(), args...);
#pragma GCC diagnostic pop
    return szText;
}

} // namespace

bool SameConversions(const char* pszFormat, const char* pszOther) {
    // Text, number and order must all agree, so "%5d" does not equal "%d" although both read an
    // int.
    return Conversions(pszFormat) == Conversions(pszOther);
}

std::string FormatLocalised(KelLocalizationOwner* pOwner, const char* pszEnglish, int iValue) {
    return Format(pOwner, pszEnglish, iValue);
}
std::string FormatLocalised(KelLocalizationOwner* pOwner, const char* pszEnglish, int iFirst, int iSecond) {
    return Format(pOwner, pszEnglish, iFirst, iSecond);
}

const char* Scratch(const std::string& text) {
    char* pszBuffer = NextScratchBuffer();
    CopyTextBounded(pszBuffer, text.c_str(), 1024);
    return pszBuffer;
}

} // namespace choicekit
