/*
 * Loads gamma tables and dither patterns from text files into settings, and passes the scan
 * counters in and out as comma-separated text. A load runs one way: ChooseFile gives a name,
 * ReadWholeFile the bytes, SplitFileLines the lines and a parser the values, so a malformed file
 * is refused before a setting is touched. The writes then happen under a TagValuesGuard, whose
 * Keep is called only after the last of them. SetReportedCounter fills m_lReportedCounters, which
 * GetCounterTags reads in mode 1; its other modes and SetCounterTags first wait for a running scan
 * to end.
 */
#include "core/gammafile.h"

#include <windows.h>

#include <commdlg.h>
#undef ReplaceText

#include <cstdio>
#include <cstring>
#include <memory>

#include "api/kelapi.h"
#include "core/sdkdrvbase.h"
#include "base/sdkprint.h"
#include "core/tagguard.h"
#include "base/toolkit.h"
#include "core/userprompt.h"
#include "base/winkit.h"
#include "tags/sdktags.h"

namespace {

// A file the loader cannot take: which check, and the line or value that failed it.
[[noreturn]] void RefuseFile(const char* pszCheck, const std::string& text) {
    KelRefuseText(nullptr, 0, pszCheck, text.c_str());
}
[[noreturn]] void RefuseFile(const char* pszCheck, long long llValue) {
    KelRefuse(nullptr, 0, pszCheck, llValue);
}

// A gamma table of 65536 entries is under 6 MB; anything far larger is no table.
constexpr std::size_t kMaxFileBytes = 8u << 20;
constexpr int kFileNameChars = 261;
constexpr int kCounterWaits = 10;
constexpr DWORD kCounterWaitMs = 500;

// Reads byte by byte until FileReadByte answers 0 for the end; a negative answer is a read error
// and becomes the code of the refusal.
std::vector<char> ReadWholeFile(const char* pszPath) {
    const std::int32_t hFile = toolkit::FileOpen(pszPath);
    if (hFile < 0) KelRefuseText(nullptr, 0, "file opened", pszPath, KEL_ERR_FILEOPEN);
    // Set up right after the open succeeded, so the handle is closed on the normal return and when
    // a refusal below is thrown.
    KelScopeExit close([hFile] { toolkit::FileClose(hFile); });
    std::vector<char> bytes;
    for (;;) {
        std::uint8_t b = 0;
        const std::int32_t r = toolkit::FileReadByte(hFile, &b);
        if (r < 0) KelRefuseText(nullptr, 0, "file read", pszPath, r);
        if (r == 0) break;
        // Tested before the byte is stored: a file of exactly 8388608 bytes passes and the next
        // byte is refused.
        if (bytes.size() >= kMaxFileBytes)
            RefuseFile("file of at most 8 MB", static_cast<long long>(bytes.size()));
        bytes.push_back(static_cast<char>(b));
    }
    return bytes;
}

// -4501 unless the value is one of the setting's choices; nothing to check without a setting.
void RequireChoiceValue(SDKTagBaseC* pTag, std::int32_t lValue) {
    if (!pTag) return;
    SharedChoicePtr c = RequireChoice(pTag);
    const std::uint32_t dwKind = c->GetKind();
    if (dwKind == KEL_CHOICE_KIND_ANY) return;
    if (dwKind == KEL_CHOICE_KIND_RANGE) {
        // Held in 64 bits so that lValue - lo cannot overflow. With 2 to 10 in steps of 4, the
        // values 2, 6 and 10 pass and 8 is refused; a step of 0 or less leaves only the two ends
        // to check.
        const std::int64_t lo = c->GetLong(KEL_CHOICE_FIRST), hi = c->GetLong(KEL_CHOICE_LAST);
        const std::int64_t step = c->GetLong(KEL_CHOICE_STEP);
        if (lValue < lo || lValue > hi || (step > 0 && (lValue - lo) % step != 0))
            RefuseTag(pTag, "size from a file one of the choices", lValue);
        return;
    }
    const int n = c->GetCount();
    for (int i = 0; i < n; ++i)
        if (c->GetLong(i) == lValue) return;
    RefuseTag(pTag, "size from a file one of the choices", lValue);
}

// The length is set before the loop, which then fills the elements from 0 to size - 1. The parsers
// never deliver an empty vector.
void SetValues(SDKTagBaseC* pTag, const std::vector<std::uint16_t>& values) {
    pTag->SetLong(0, 0);
    pTag->SetLength(static_cast<int>(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i)
        pTag->SetLong(static_cast<int>(i), values[i]);
}

// The open-file dialog of both loaders: the file's type, then all files.
bool ChooseFile(SDKDriverBaseC* pDriver, SDKUserPromptC& prompt, HWND hOwner, const char* pszCaption,
                const char* pszPattern, char (&szFile)[kFileNameChars]) {
    char szCaption[256], szAll[256];
    {
        // The scope covers just the two translations and has ended before the dialog opens.
        LocalizationScope scope(pDriver);
        toolkit::Translate(pszCaption, szCaption, sizeof szCaption);
        toolkit::Translate("All Files (*.*)", szAll, sizeof szAll);
    }
    // The dialog wants pairs of label and pattern, each ended by a null character, and one more
    // null after the last pair. The loop writes the four single nulls and c_str() supplies the
    // final one, so this must stay a std::string that outlives the dialog call.
    std::string filter;
    for (const char* pszPart :
         {static_cast<const char*>(szCaption), pszPattern, static_cast<const char*>(szAll), "*.*"}) {
        filter += pszPart;
        filter += '\0';
    }
    // The dialog takes the buffer's content as the initial file name, so it has to start empty.
    szFile[0] = '\0';
    OPENFILENAMEA dialog = {};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = hOwner;
    dialog.lpstrFilter = filter.c_str();
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = szFile;
    dialog.nMaxFile = kFileNameChars;
    dialog.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST;
    const bool bChosen = prompt.ChooseFile(dialog);
    // Whatever the prompt left in the buffer, the name ends inside it.
    szFile[kFileNameChars - 1] = '\0';
    return bChosen;
}

} // namespace

std::vector<std::string> SplitFileLines(const std::vector<char>& bytes) {
    std::vector<std::string> lines;
    std::string line;
    // True while a line has characters but no line end yet. It lets a last line without a line end
    // count, while a file that ends with one gets no extra empty line.
    bool bOpen = false;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\r' || c == '\n') {
            // CR LF is one line end; without the skip, the LF would add an empty line and shift
            // the line numbers that the parsers rely on.
            if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
            lines.push_back(line);
            line.clear();
            bOpen = false;
            continue;
        }
        if (line.size() >= KEL_FILE_LINE_MAX) RefuseFile("line of at most 80 characters", line);
        line += c;
        bOpen = true;
    }
    if (bOpen) lines.push_back(line);
    return lines;
}

// Cutting to 16 bits at each digit gives the same result as cutting the full number once, and
// keeps v from overflowing on a long run: 70000 becomes 4464. A blank or sign in front stops the
// run at once, giving 0 with 0 digits, so callers that need a number must look at the digit count.
std::uint16_t ParseDecimal16(const char* pszText, int* piDigits) {
    std::uint32_t v = 0;
    int n = 0;
    for (; pszText[n] >= '0' && pszText[n] <= '9'; ++n)
        v = (v * 10 + static_cast<std::uint32_t>(pszText[n] - '0')) & 0xFFFF;
    if (piDigits) *piDigits = n;
    return static_cast<std::uint16_t>(v);
}

std::uint32_t ParseDecimal32(const char* pszText, int* piDigits) {
    std::uint64_t v = 0;
    int n = 0;
    for (; pszText[n] >= '0' && pszText[n] <= '9'; ++n) {
        v = v * 10 + static_cast<std::uint64_t>(pszText[n] - '0');
        // Tested after each digit, so v never exceeds 32 bits before the next multiplication and
        // the 64-bit arithmetic cannot overflow. 4294967295 passes, 4294967296 is refused.
        if (v > 0xFFFFFFFFull) RefuseFile("number of 32 bits", pszText);
    }
    if (piDigits) *piDigits = n;
    return static_cast<std::uint32_t>(v);
}

// The first line is not looked at, the second holds the count n, and the entries follow one per
// line, so a count of 3 needs at least 5 lines. Text after a number and lines after the last entry
// are ignored. The count is checked against the maximum and the lines present before the vector is
// allocated.
std::vector<std::uint16_t> ParseGammaLines(const std::vector<std::string>& lines, int iMaxEntries) {
    if (lines.size() < 2) RefuseFile("gamma file with a count line", static_cast<long long>(lines.size()));
    int iDigits = 0;
    const std::uint32_t n = ParseDecimal32(lines[1].c_str(), &iDigits);
    if (iDigits == 0) RefuseFile("gamma count a number", lines[1]);
    // A setting keeps element 0, so a table has at least one entry.
    if (n < 1 || n > static_cast<std::uint32_t>(iMaxEntries))
        RefuseFile("gamma count 1 to the table's maximum", n);
    if (lines.size() < 2 + static_cast<std::size_t>(n)) RefuseFile("gamma file with every entry line", n);
    std::vector<std::uint16_t> values(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        values[i] = ParseDecimal16(lines[2 + i].c_str(), &iDigits);
        if (iDigits == 0) RefuseFile("gamma entry a number", lines[2 + i]);
    }
    return values;
}

// The second line holds columns, one separator character of whatever kind, and rows, as in "8 4"
// or "8x4"; the rows of values start on the third line.
DitherPattern ParseDitherLines(const std::vector<std::string>& lines) {
    if (lines.size() < 2) RefuseFile("dither file with a size line", static_cast<long long>(lines.size()));
    const std::string& size = lines[1];
    int iDigitsC = 0, iDigitsR = 0;
    const std::uint32_t c = ParseDecimal32(size.c_str(), &iDigitsC);
    // There must be a separator and at least one character after it, otherwise the read of the row
    // count would start past the text.
    if (iDigitsC == 0 || static_cast<std::size_t>(iDigitsC) + 1 >= size.size())
        RefuseFile("dither size columns and rows", size);
    const std::uint32_t r = ParseDecimal32(size.c_str() + iDigitsC + 1, &iDigitsR);
    // Multiplied in 64 bits because two 32-bit sizes can overflow 32. A count from 1 to 1024 also
    // means that both sizes lie in that range, so the casts to int below lose nothing.
    const std::uint64_t count = static_cast<std::uint64_t>(c) * r;
    if (iDigitsR == 0) RefuseFile("dither size columns and rows", size);
    if (count < 1 || count > KEL_DITHER_MAX_VALUES)
        RefuseFile("dither pattern of 1 to 1024 values", static_cast<long long>(count));
    if (lines.size() < 2 + static_cast<std::size_t>(r)) RefuseFile("dither file with every row", r);
    DitherPattern pattern;
    pattern.iColumns = static_cast<int>(c);
    pattern.iRows = static_cast<int>(r);
    pattern.values.reserve(static_cast<std::size_t>(count));
    for (std::uint32_t row = 0; row < r; ++row) {
        const std::string& line = lines[2 + row];
        std::size_t pos = 0;
        // A number missing at the end of a row reads as 0.
        for (std::uint32_t col = 0; col < c; ++col) {
            int iDigits = 0;
            const std::uint16_t v = pos < line.size() ? ParseDecimal16(line.c_str() + pos, &iDigits) : 0;
            pattern.values.push_back(v);
            // Steps over the digits and exactly one separator: in "12,200,7" the numbers start at
            // 0, 3 and 7. A second separator in a row therefore reads as a value of 0 of its own.
            pos += static_cast<std::size_t>(iDigits) + 1;
        }
    }
    return pattern;
}

// ---- Driver operations ----

SDKUserPromptC& SDKDriverBaseC::UserPrompt() { return m_pUserPrompt ? *m_pUserPrompt : DefaultUserPrompt(); }

// Without the table setting nothing is loaded, no dialog appears and the answer is 0. The count
// setting is optional; LoadGammaFile then skips its check and its write.
std::int32_t SDKDriverBaseC::ReadGammaFile(std::uint16_t wTag, HWND hOwner) {
    SDKTagBaseC* pCount = FindTagById(static_cast<std::uint16_t>(wTag - KEL_GAMMA_COUNT_OFFSET));
    SDKTagBaseC* pTable = FindTagById(wTag);
    if (!pTable) return 0;
    return LoadGammaFile(pTable, pCount, hOwner);
}

// A cancelled dialog is reported through the return value here, whereas LoadDitherFile throws the
// same code.
std::int32_t SDKDriverBaseC::LoadGammaFile(SDKTagBaseC* pTable, SDKTagBaseC* pCount, HWND hOwner) {
    if (!pTable) KelRefuse(nullptr, 0, "gamma table setting given", 0);
    char szFile[kFileNameChars];
    if (!ChooseFile(this, UserPrompt(), hOwner, "Gamma Table (*.KLG)", "*.klg", szFile))
        return KEL_ERR_CANCELLED;
    const std::vector<std::uint16_t> values =
        ParseGammaLines(SplitFileLines(ReadWholeFile(szFile)), KEL_TAG_MAX_LENGTH);
    const auto n = static_cast<std::int32_t>(values.size());
    // The count is checked against its choices before the guard and the first write.
    RequireChoiceValue(pCount, n);
    TagValuesGuard guard{pTable, pCount};
    if (pCount) pCount->SetLong(0, n);
    SetValues(pTable, values);
    guard.Keep();
    return 0;
}

std::int32_t SDKDriverBaseC::SendGammaTag(SDKTagBaseC*) { return 0; }
std::int32_t SDKDriverBaseC::SendGamma(std::uint16_t wTag) { return SendGammaTag(GetTagById(wTag)); }

// The size settings are found by their distance below the pattern's number: pattern 1000 has its
// columns at 984 and its rows at 952. LoadDitherFile takes the rows before the columns.
std::int32_t SDKDriverBaseC::ReadDitherFile(std::uint16_t wTag, HWND hOwner) {
    SDKTagBaseC* pColumns = FindTagById(static_cast<std::uint16_t>(wTag - KEL_DITHER_COLUMNS_OFFSET));
    SDKTagBaseC* pRows = FindTagById(static_cast<std::uint16_t>(wTag - KEL_DITHER_ROWS_OFFSET));
    SDKTagBaseC* pPattern = FindTagById(wTag);
    if (!pPattern) return 0;
    return LoadDitherFile(pPattern, pRows, pColumns, hOwner);
}

std::int32_t SDKDriverBaseC::LoadDitherFile(SDKTagBaseC* pPattern, SDKTagBaseC* pRows, SDKTagBaseC* pColumns,
                                            HWND hOwner) {
    if (!pPattern) KelRefuse(nullptr, 0, "dither pattern setting given", 0);
    char szFile[kFileNameChars];
    if (!ChooseFile(this, UserPrompt(), hOwner, "Dither Pattern (*.KLH)", "*.klh", szFile))
        throw static_cast<int>(KEL_ERR_CANCELLED);
    const DitherPattern pattern = ParseDitherLines(SplitFileLines(ReadWholeFile(szFile)));
    const std::int32_t c = pattern.iColumns, r = pattern.iRows;
    TagValuesGuard guard{pPattern, pRows, pColumns};
    if (pRows && pColumns) {
        // Two orders, so that a size whose choices follow the other size is accepted.
        try {
            RequireChoiceValue(pColumns, c);
            pColumns->SetLong(0, c);
            RequireChoiceValue(pRows, r);
        } catch (int) {
            // This order helps when the column check failed, since pColumns then still has its old
            // value: setting the rows first can change which columns are allowed. A refusal here
            // leaves the function without Keep.
            RequireChoiceValue(pRows, r);
            pRows->SetLong(0, r);
            RequireChoiceValue(pColumns, c);
        }
    } else {
        // One size setting, or none, can only describe a pattern with as many rows as columns.
        if (c != r) RefuseTag(pPattern, "square pattern without both size settings", c);
        RequireChoiceValue(pRows ? pRows : pColumns, c);
    }
    // Written for every path: the checks above set at most one of the two sizes before they
    // succeed.
    if (pColumns) pColumns->SetLong(0, c);
    if (pRows) pRows->SetLong(0, r);
    SetValues(pPattern, pattern.values);
    guard.Keep();
    return 0;
}

std::int32_t SDKDriverBaseC::SendDitherTag(SDKTagBaseC*) { return 0; }
std::int32_t SDKDriverBaseC::SendDither(std::uint16_t wTag) { return SendDitherTag(GetTagById(wTag)); }

// ---- Counters ----

bool SDKDriverBaseC::CounterTagsActive() {
    SDKTagBaseC* pMode = FindTagById(keltag::CounterMode);
    return pMode && pMode->GetLong(0) != 0;
}

// Slot 0 belongs to the first counter and slots 1 to 3 to the second counter's A, B and C; other
// numbers are ignored. GetCounterTags relies on this order.
void SDKDriverBaseC::SetReportedCounter(std::uint16_t wTag, std::int32_t lValue) {
    switch (wTag) {
    case keltag::CounterReportedFirst:
        m_lReportedCounters[0] = lValue;
        break;
    case keltag::CounterSecondA:
        m_lReportedCounters[1] = lValue;
        break;
    case keltag::CounterSecondB:
        m_lReportedCounters[2] = lValue;
        break;
    case keltag::CounterSecondC:
        m_lReportedCounters[3] = lValue;
        break;
    default:
        break;
    }
}

// Blocks the calling thread for up to 10 waits of 500 ms, about 5 seconds, and returns at once
// when no scan runs. The state is asked again at the end because the loop may have stopped on its
// count.
bool SDKDriverBaseC::WaitForScanEnd() {
    for (int i = 0; i < kCounterWaits && IsScanSnapshot(); ++i)
        Sleep(kCounterWaitMs);
    return !IsScanSnapshot();
}

// Fields come in the order first, A, B, C; whether the second group appears depends on the A
// setting. Mode 1 answers from the reported values without waiting, adding 1 to the first and to A
// but not to B and C.
void SDKDriverBaseC::GetCounterTags(std::int16_t iLength, char* pszBuffer) {
    SDKTagBaseC* pMode = FindTagById(keltag::CounterMode);
    if (!pMode) KelRefuse(nullptr, keltag::CounterMode, "counter mode setting present", 0);
    if (!pszBuffer) KelRefuse(nullptr, 0, "counter text buffer given", 0);
    SDKTagBaseC* pFirst = FindTagById(keltag::CounterFirst);
    SDKTagBaseC* pSecond = FindTagById(keltag::CounterSecondA);
    std::string text;
    auto append = [&](std::int32_t l) {
        char sz[16];
        std::snprintf(sz, sizeof sz, "%d,", static_cast<int>(l));
        text += sz;
    };
    if (pMode->GetLong(0) == 1) {
        if (pFirst) append(m_lReportedCounters[0] + 1);
        if (pSecond) {
            append(m_lReportedCounters[1] + 1);
            append(m_lReportedCounters[2]);
            append(m_lReportedCounters[3]);
        }
    } else {
        // The result is not used: if the scan is still running after the wait, the settings are
        // read as they are.
        WaitForScanEnd();
        if (pFirst) append(pFirst->GetLong(0));
        if (pSecond) {
            for (std::uint16_t wTag :
                 {keltag::CounterSecondA, keltag::CounterSecondB, keltag::CounterSecondC})
                if (SDKTagBaseC* pTag = FindTagById(wTag)) append(pTag->GetLong(0));
        }
    }
    // Each append ends with a comma, so the last one is removed.
    if (!text.empty()) text.pop_back();
    if (iLength < 1) return;
    // The text always ends within the caller's length.
    const std::size_t n = std::min(text.size(), static_cast<std::size_t>(iLength) - 1);
    std::memcpy(pszBuffer, text.data(), n);
    std::memset(pszBuffer + n, 0, static_cast<std::size_t>(iLength) - n);
}

// Takes the fields in the order that GetCounterTags writes them. Unlike there, a scan that
// outlasts the wait is refused; mode 0 changes nothing.
void SDKDriverBaseC::SetCounterTags(const char* pszText) {
    SDKTagBaseC* pMode = FindTagById(keltag::CounterMode);
    if (!pMode) KelRefuse(nullptr, keltag::CounterMode, "counter mode setting present", 0);
    if (!pszText) KelRefuse(nullptr, 0, "counter text given", 0);
    if (!WaitForScanEnd()) KelRefuse(nullptr, keltag::CounterMode, "no scan running", 1);
    if (pMode->GetLong(0) == 0) return;
    std::vector<SDKTagBaseC*> targets;
    if (SDKTagBaseC* pFirst = FindTagById(keltag::CounterFirst)) targets.push_back(pFirst);
    // A missing B or C stays in the list as null, so that its field is still consumed and the
    // later ones keep their places.
    if (FindTagById(keltag::CounterSecondA))
        for (std::uint16_t wTag : {keltag::CounterSecondA, keltag::CounterSecondB, keltag::CounterSecondC})
            targets.push_back(FindTagById(wTag));
    // Every field is read before the first counter changes.
    std::vector<std::pair<SDKTagBaseC*, std::int32_t>> writes;
    const char* p = pszText;
    for (SDKTagBaseC* pTag : targets) {
        // Text with fewer fields leaves the remaining counters alone, while an empty field between
        // two commas reads as 0.
        if (!*p) break;
        const std::uint32_t v = ParseDecimal32(p, nullptr);
        if (pTag) writes.emplace_back(pTag, static_cast<std::int32_t>(v));
        const char* pComma = std::strchr(p, ',');
        if (!pComma) break;
        p = pComma + 1;
    }
    for (const auto& [pTag, v] : writes)
        pTag->SetLong(0, v);
}
