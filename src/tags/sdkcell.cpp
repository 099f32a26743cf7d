// References to tag values (SDKTagCellC) and the length text forms.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/readscope.h"
#include "base/sdkprint.h"
#include "base/winkit.h"
#include "tags/sdktags.h"

namespace {


constexpr int kMaxValueText = 1 << 20; // a value text longer than this is cut
// Numbers in a length text are capped at this value, which keeps them within 32 bits when they are
// cast for SDKRatC.
constexpr std::int64_t kParseLimit = 200000000;

// The items of a value text between single spaces.
std::vector<std::string> SplitItems(const char* pszText, int iMax) {
    // Two spaces in a row give an empty item, which the number checks later refuse. Items past
    // iMax are dropped: "1 2 3" with iMax 2 gives "1" and "2".
    std::vector<std::string> items;
    const char* p = pszText;
    while (static_cast<int>(items.size()) < iMax) {
        const char* pEnd = std::strchr(p, ' ');
        items.emplace_back(p, pEnd ? static_cast<std::size_t>(pEnd - p) : std::strlen(p));
        if (!pEnd) break;
        p = pEnd + 1;
    }
    return items;
}

} // namespace

// With an element given, the explicit count is 0: no index tag is moved, and the access works on
// whatever combination the index tags select now. A negative element makes writes walk every
// combination.
SDKTagCellC::SDKTagCellC(SDKTagBaseC* pTag, int iElement)
    : m_pTag(pTag), m_iElement(iElement), m_iExplicitCount(iElement >= 0 ? 0 : kEveryCombination) {}

// Null plValues means index value 0 in each explicit dimension. The count is checked before the
// loop, as it bounds the writes into m_lExplicit.
SDKTagCellC::SDKTagCellC(SDKTagBaseC* pTag, int iElement, int iExplicitCount, const std::int32_t* plValues,
                         SDKTagOwnerI* pCacheOwner)
    : m_pCacheOwner(pCacheOwner), m_pTag(pTag), m_iElement(iElement), m_iExplicitCount(iExplicitCount) {
    if (m_iExplicitCount > KEL_TAG_MAX_DIMS) RefuseTag(pTag, "explicit indices at most 3", m_iExplicitCount);
    for (int d = 0; d < m_iExplicitCount; ++d) m_lExplicit[d] = plValues ? plValues[d] : 0;
}

// Positions count through alChoices and are not index values themselves; at() throws if the list
// is shorter than the position asked for.
void SDKTagCellC::SetIndexToChoice(int d, int iPosition) {
    const SDKIndexDimC* pDim = m_pTag->GetIndexDim(d);
    pDim->pIndexTag->SetLong(0, pDim->alChoices.at(static_cast<std::size_t>(iPosition)));
}

// Saves the index tags' values and selects the first combination. A tag has one set of index tags
// that selects which value is meant, so a walk has to move them and put them back afterwards.
void SDKTagCellC::Begin() {
    const int n = m_pTag->GetIndexDimCount();
    if (m_iExplicitCount < 0) {
        m_iDims = n;
        for (int d = 0; d < n; ++d) {
            m_lSaved[d] = m_pTag->GetIndexDim(d)->pIndexTag->UserGetLong(0);
            m_iPosition[d] = 0;
            SetIndexToChoice(d, 0);
        }
        return;
    }
    // Explicit values beyond the tag's dimensions are ignored, and dimensions beyond the explicit
    // ones keep their current setting. All values are saved before one is changed, so no saved
    // value can reflect a change made here.
    m_iDims = m_iExplicitCount < n ? m_iExplicitCount : n;
    for (int d = 0; d < m_iDims; ++d) m_lSaved[d] = m_pTag->GetIndexDim(d)->pIndexTag->UserGetLong(0);
    for (int d = 0; d < m_iDims; ++d) m_pTag->GetIndexDim(d)->pIndexTag->SetLong(0, m_lExplicit[d]);
}

void SDKTagCellC::ResetFrom(int d) {
    for (int j = d; j < m_iDims; ++j) {
        m_iPosition[j] = 0;
        SetIndexToChoice(j, 0);
    }
}

// Counts like an odometer with the last dimension fastest. With 2 and 3 choices the positions run
// (0,0), (0,1), (0,2); then dimension 1 overflows, dimension 0 moves to 1 and ResetFrom(1) starts
// dimension 1 again, giving (1,0) and so on for six combinations.
bool SDKTagCellC::Advance(int d) {
    if (d < 0) return false;
    ++m_iPosition[d];
    if (m_iPosition[d] >= m_pTag->GetIndexDim(d)->iChoiceCount) {
        // An exhausted dimension gets its saved value back before the carry. When the carry leaves
        // dimension 0, all the index tags therefore already stand where Begin found them.
        m_pTag->GetIndexDim(d)->pIndexTag->SetLong(0, m_lSaved[d]);
        return Advance(d - 1);
    }
    SetIndexToChoice(d, m_iPosition[d]);
    if (d + 1 < m_iDims) ResetFrom(d + 1);
    return true;
}

// False means the walk is over and the index tags are restored. Explicit indices name a single
// combination, so the first call already ends that walk.
bool SDKTagCellC::Next() {
    if (m_iExplicitCount < 0) return Advance(m_iDims - 1);
    for (int d = 0; d < m_iDims; ++d) m_pTag->GetIndexDim(d)->pIndexTag->SetLong(0, m_lSaved[d]);
    return false;
}

// Runs step once for each selected combination, and at least once, even for a tag without index
// dimensions. A step that throws ends the walk; what earlier steps wrote stays written.
template <class Step>
void SDKTagCellC::ForEach(Step step) {
    Begin();
    try {
        step();
        while (Next()) step();
    } catch (...) {
        // Put the index tags back where the caller had them, then report the first error.
        KelSwallow("SDKTagCellC::ForEach", [this] {
            for (int d = 0; d < m_iDims; ++d) m_pTag->GetIndexDim(d)->pIndexTag->SetLong(0, m_lSaved[d]);
        });
        throw;
    }
}

// The reads' counterpart of Begin: it selects one combination and never walks. A negative explicit
// count moves no index tag, so such a read takes the value of the current combination. Each call
// needs a RestoreIndex, on the error path too.
void SDKTagCellC::SelectIndex() {
    if (m_pCacheOwner) {
        m_bCacheWasOn = m_pCacheOwner->IsTagCacheOn() ? 1 : 0;
        if (m_bCacheWasOn) m_pCacheOwner->ClearTagCache();
    }
    int iDims = 0;
    m_pIndexTable = m_pTag->GetIndexTable(&iDims);
    const int n = m_pTag->GetIndexDimCount();
    m_iDims = m_iExplicitCount < 0 ? 0 : (m_iExplicitCount < n ? m_iExplicitCount : n);
    for (int d = 0; d < m_iDims; ++d) m_lSaved[d] = m_pTag->GetIndexDim(d)->pIndexTag->UserGetLong(0);
    for (int d = 0; d < m_iDims; ++d) SetReadIndex(d, m_lExplicit[d]);
}

void SDKTagCellC::RestoreIndex() {
    for (int d = 0; d < m_iDims; ++d) SetReadIndex(d, m_lSaved[d]);
    // The cache is enabled again only if it was on before, and only after the index tags have
    // their own values back.
    if (m_pCacheOwner && m_bCacheWasOn) m_pCacheOwner->EnableTagCache();
}

void SDKTagCellC::SetReadIndex(int d, std::int32_t lValue) {
    SDKTagBaseC* pIndexTag = m_pTag->GetIndexDim(d)->pIndexTag;
    // A read puts the Window setting back before it returns, and kept choices are keyed by the window: the
    // switch leaves them valid, as the checked reads' own window switch does.
    SDKTagOwnerI* pOwner = pIndexTag->GetOwner();
    // Only the owner's Window tag gets the quiet write; other index tags, and tags without an
    // owner, are set the ordinary way.
    if (!pOwner || pOwner->GetWindowTag() != pIndexTag) {
        pIndexTag->SetLong(0, lValue);
        return;
    }
    // The guard has to live until the SetLong below has run, so it is a named local and not a
    // temporary.
    const KelQuietWrite quiet(static_cast<const SDKTagBaseC*>(pIndexTag));
    pIndexTag->SetLong(0, lValue);
}

// Element -1 writes all elements of each combination visited. With the two-argument constructor
// that means every element of every combination; with explicit indices it stays within the one
// combination.
void SDKTagCellC::SetLong(std::int32_t lValue) {
    ForEach([&] {
        if (m_iElement == -1)
            m_pTag->SetLongAll(lValue);
        else
            m_pTag->SetLong(m_iElement, lValue);
    });
}

void SDKTagCellC::SetRational(std::int32_t lNumerator, std::int32_t lDenominator) {
    ForEach([&] {
        if (m_iElement == -1)
            m_pTag->SetRationalAll(lNumerator, lDenominator);
        else
            m_pTag->SetRational(m_iElement, lNumerator, lDenominator);
    });
}

// A negative element reads element 0, since a read can return only one value. The value is taken
// before RestoreIndex, which would otherwise select another combination.
std::int32_t SDKTagCellC::GetLong() {
    SelectIndex();
    std::int32_t v = 0;
    try {
        v = m_pTag->GetLong(m_iElement < 0 ? 0 : m_iElement);
    } catch (...) {
        RestoreIndex();
        throw;
    }
    RestoreIndex();
    return v;
}

SDKRatC SDKTagCellC::GetRational() {
    SelectIndex();
    SDKRatC v;
    try {
        v = m_pTag->GetRational(m_iElement < 0 ? 0 : m_iElement);
    } catch (...) {
        RestoreIndex();
        throw;
    }
    RestoreIndex();
    return v;
}

void SDKTagCellC::SetDefault() {
    ForEach([&] { m_pTag->SetDefaultOne(); });
}

// Appends each index tag's current value to the name: a tag X with index values 1 and 0 gives
// "X(1)(0)". Inside ForEach the index tags move between steps, so each combination gets a key of
// its own.
void SDKTagCellC::BuildKey(char* pszKey, std::size_t cchKey) {
    std::string key = m_pTag->GetName();
    const int n = m_pTag->GetIndexDimCount();
    for (int d = 0; d < n; ++d) {
        char szPart[24];
        std::snprintf(szPart, sizeof szPart, "(%ld)",
                      static_cast<long>(m_pTag->GetIndexDim(d)->pIndexTag->UserGetLong(0)));
        key += szPart;
    }
    CopyTextBounded(pszKey, key.c_str(), cchKey);
}

// A three-element long tag X holding 10, 20 and 30 is written as "X.Length" = "3" and then "X" =
// "10 20 30". A length of 1 writes no length key. RestoreKeys relies on the same key and item
// forms. A negative answer from the writer is thrown as an int and ends the walk.
void SDKTagCellC::SaveKeys(SDKTagKeyWriteProc pfnWrite, const void* pContext, const char* pszFile) {
    ForEach([&] {
        const int iType = m_pTag->GetType();
        const int iLength = iType == KEL_TAG_TYPE_ASCII ? 1 : m_pTag->GetLength();
        char szKey[256];
        BuildKey(szKey, sizeof szKey);
        if (iLength != 1) {
            char szLengthKey[272], szLength[16];
            std::snprintf(szLengthKey, sizeof szLengthKey, "%s.Length", szKey);
            std::snprintf(szLength, sizeof szLength, "%d", iLength);
            const int r = pfnWrite(pContext, szLengthKey, szLength, pszFile);
            if (r < 0) throw r;
        }
        std::string value;
        // The qualified calls below run these classes' own getters and bypass overrides in derived
        // classes. A tag of another class goes through the virtual getter.
        auto* pLong = dynamic_cast<SDKTagLongC*>(m_pTag);
        auto* pRat = dynamic_cast<SDKTagRatC*>(m_pTag);
        auto* pAscii = dynamic_cast<SDKTagAsciiC*>(m_pTag);
        char szItem[32];
        if (iType == KEL_TAG_TYPE_ASCII) {
            value = pAscii ? pAscii->SDKTagAsciiC::GetAscii() : m_pTag->GetAscii();
        } else {
            for (int i = 0; i < iLength; ++i) {
                if (iType == KEL_TAG_TYPE_RATIONAL) {
                    const SDKRatC r = pRat ? pRat->SDKTagRatC::GetRational(i) : m_pTag->GetRational(i);
                    // Whole numbers drop the denominator: 3/1 is written as "3" and 1/2 as "1/2".
                    // ParseRationalItemChecked reads both forms.
                    if (r.Denominator() == 1)
                        std::snprintf(szItem, sizeof szItem, "%ld", static_cast<long>(r.Numerator()));
                    else
                        std::snprintf(szItem, sizeof szItem, "%ld/%ld", static_cast<long>(r.Numerator()),
                                      static_cast<long>(r.Denominator()));
                } else {
                    std::snprintf(szItem, sizeof szItem, "%ld",
                                  static_cast<long>(pLong ? pLong->SDKTagLongC::GetLong(i) : m_pTag->GetLong(i)));
                }
                if (i) value += ' ';
                value += szItem;
            }
        }
        const int r = pfnWrite(pContext, szKey, value.c_str(), pszFile);
        if (r < 0) throw r;
    });
}

namespace {

// A whole item "-123" that fits 32 bits; anything else is no number.
bool ParseLongItem(const std::string& item, std::int32_t* plValue) {
    const char* p = item.c_str();
    const bool bNegative = *p == '-';
    if (bNegative) ++p;
    // Refuses an empty item and a lone "-".
    if (!*p) return false;
    std::int64_t v = 0;
    for (; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + (*p - '0');
        // Checked at each digit, so v stays far from overflowing 64 bits. The bound is 2147483648,
        // one above INT32_MAX, because "-2147483648" is valid; the same digits without the sign
        // are refused by the range check below.
        if (v > 0x80000000LL) return false;
    }
    if (bNegative) v = -v;
    if (v > INT32_MAX || v < INT32_MIN) return false;
    *plValue = static_cast<std::int32_t>(v);
    return true;
}

// "n" or "n/d" with a denominator other than 0.
bool ParseRationalItemChecked(const std::string& item, SDKRatC* pValue) {
    // Without a slash, substr takes the whole item and the denominator stays 1. The sign belongs
    // to the numerator: "-3/4" is accepted, while "3/-4", "3/" and "3/0" are refused.
    const std::size_t slash = item.find('/');
    std::int32_t n = 0, d = 1;
    if (!ParseLongItem(item.substr(0, slash), &n)) return false;
    if (slash != std::string::npos) {
        const std::string den = item.substr(slash + 1);
        if (den.empty() || den[0] == '-' || !ParseLongItem(den, &d) || d == 0) return false;
    }
    *pValue = SDKRatC(n, d);
    return true;
}

} // namespace

// For each combination it reads the length, then the text, checks both and only then stores. A
// refused value thus leaves its own combination unchanged, but combinations restored earlier in
// the walk keep their new values.
void SDKTagCellC::RestoreKeys(SDKTagKeyReadProc pfnRead, const void* pContext, const char* pszFile) {
    ForEach([&] {
        const int iType = m_pTag->GetType();
        int iLength = iType == KEL_TAG_TYPE_ASCII ? 1 : m_pTag->GetLength();
        char szKey[256];
        BuildKey(szKey, sizeof szKey);
        char szLengthKey[272], szLength[32] = {};
        std::snprintf(szLengthKey, sizeof szLengthKey, "%s.Length", szKey);
        bool bNewLength = false;
        if (pfnRead(pContext, szLengthKey, "", szLength, sizeof szLength, pszFile) > 0 && szLength[0]) {
            // A length from a file is checked before anything changes; a setting keeps element 0.
            std::int32_t lLength = 0;
            if (!ParseLongItem(szLength, &lLength))
                KelRefuseText(m_pTag->GetName(), m_pTag->GetTagId(), "stored length a number", szLength);
            if (lLength < 1 || lLength > KEL_TAG_MAX_LENGTH)
                RefuseTag(m_pTag, "stored length 1 to 65536", lLength);
            // Kept in the local only. The tag itself gets the new length after all items have
            // passed, so a bad value text cannot leave it resized.
            iLength = static_cast<int>(lLength);
            bNewLength = true;
        }
        std::vector<char> buffer(64);
        for (;;) {
            buffer[0] = '\0';
            const int iSize = static_cast<int>(buffer.size());
            const int r =
                pfnRead(pContext, szKey, "", buffer.data(), static_cast<std::uint32_t>(iSize), pszFile);
            if (r < 0) throw r;
            // A result of size - 1 may mean that the text was cut, so the read is repeated with
            // twice the room. A 63-character text fills the first 64 bytes and is read again with
            // 128, where 63 is clearly below the limit.
            if (r < iSize - 1 || iSize >= kMaxValueText) break;
            buffer.assign(buffer.size() * 2, '\0');
        }
        buffer.back() = '\0';
        // A missing or empty value leaves this combination as it is, even if a stored length was
        // found. The return leaves only the step, so the walk goes on to the next combination.
        if (buffer[0] == '\0') return;
        if (iType == KEL_TAG_TYPE_ASCII) {
            if (auto* p = dynamic_cast<SDKTagAsciiC*>(m_pTag)) p->SDKTagAsciiC::SetAscii(buffer.data());
            return;
        }
        if (iType != KEL_TAG_TYPE_LONG && iType != KEL_TAG_TYPE_RATIONAL) return;
        // Every item is checked before the first one is stored.
        const std::vector<std::string> items = SplitItems(buffer.data(), iLength);
        std::vector<SDKRatC> values(items.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            bool bNumber = false;
            if (iType == KEL_TAG_TYPE_RATIONAL) {
                bNumber = ParseRationalItemChecked(items[i], &values[i]);
            } else {
                std::int32_t l = 0;
                bNumber = ParseLongItem(items[i], &l);
                // A long is held as a ratio over 1, so one list serves both kinds and the
                // numerator gives the value back.
                values[i] = SDKRatC(l, 1);
            }
            if (!bNumber)
                KelRefuseText(m_pTag->GetName(), m_pTag->GetTagId(),
                              "stored value a number of the setting's kind", buffer.data());
        }
        // The length comes before the values, because the items may reach past the tag's old
        // length.
        if (bNewLength) m_pTag->SetLength(iLength);
        for (int i = 0; i < static_cast<int>(values.size()); ++i) {
            const SDKRatC& v = values[static_cast<std::size_t>(i)];
            if (iType == KEL_TAG_TYPE_RATIONAL) {
                if (auto* p = dynamic_cast<SDKTagRatC*>(m_pTag))
                    p->SDKTagRatC::SetRational(i, v.Numerator(), v.Denominator());
            } else {
                if (auto* p = dynamic_cast<SDKTagLongC*>(m_pTag)) p->SDKTagLongC::SetLong(i, v.Numerator());
            }
        }
    });
}

// ---- Length texts ----

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
const char* SkipBlanks(const char* p) {
    while (IsBlank(*p)) ++p;
    return p;
}
// Moves p past all the digits, including those it no longer counts, so the caller always continues
// at the first non-digit. No digits give 0, and a larger number gives kParseLimit.
std::int64_t ReadDigits(const char*& p, int iMaxDigits = 18) {
    std::int64_t v = 0;
    for (int n = 0; std::isdigit(static_cast<unsigned char>(*p)); ++p, ++n)
        if (n < iMaxDigits && v <= kParseLimit) v = v * 10 + (*p - '0');
    return v > kParseLimit ? kParseLimit : v;
}

} // namespace

// Reads "8", "8 1/2", "8.5" or "1/2", with an optional unit, and returns inches. rResolution is
// used only when the unit is dots. Text without leading digits starts from 0, so ".5" becomes 0
// plus 5/10.
SDKRatC ParseRationalText(const char* pszText, int iDefaultUnit, const SDKRatC& rResolution) {
    if (!pszText) RefuseTag(nullptr, "length text given");
    const char* p = SkipBlanks(pszText);
    std::int64_t v = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        v = v * 10 + (*p++ - '0');
        if (v > kParseLimit) return SDKRatC(static_cast<std::int32_t>(kParseLimit), 1);
    }
    SDKRatC value(static_cast<std::int32_t>(v), 1);
    if (IsBlank(*p)) {
        p = SkipBlanks(p);
        // A blank may lead to a fraction or to a unit. "8 1/2" takes this branch, while "8 cm"
        // skips it and is left for the unit check. A second number without a slash, as in "8 5",
        // is refused.
        if (std::isdigit(static_cast<unsigned char>(*p))) {
            const std::int64_t a = ReadDigits(p);
            if (*p != '/') KelRefuseText(nullptr, 0, "fraction after a whole number", pszText);
            ++p;
            const std::int64_t b = ReadDigits(p);
            value = SDKRatC::AddSameDenominator(value, SDKRatC(static_cast<std::int32_t>(a), static_cast<std::int32_t>(b)));
        }
    } else if (*p == '.') {
        ++p;
        std::int64_t f = 0, scale = 1;
        // Eight decimals at most, so scale ends at 100000000 or less and fits 32 bits. "8.25"
        // gives f = 25 and scale = 100, so 25/100 is added to 8. Further decimals are skipped
        // without rounding.
        for (int k = 0; k < 8 && std::isdigit(static_cast<unsigned char>(*p)); ++k, ++p) {
            f = f * 10 + (*p - '0');
            scale *= 10;
        }
        while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
        value = SDKRatC::AddSameDenominator(value, SDKRatC(static_cast<std::int32_t>(f), static_cast<std::int32_t>(scale)));
    } else if (*p == '/') {
        ++p;
        const std::int64_t d = ReadDigits(p);
        value = SDKRatC(static_cast<std::int32_t>(v), static_cast<std::int32_t>(d));
    }
    p = SkipBlanks(p);
    int iUnit = iDefaultUnit;
    const char c0 = static_cast<char>(std::tolower(static_cast<unsigned char>(p[0])));
    // The second character is read only if the first is not the terminator. A missing or unknown
    // unit keeps iDefaultUnit.
    const char c1 = c0 ? static_cast<char>(std::tolower(static_cast<unsigned char>(p[1]))) : '\0';
    if (c0 == '"' || (c0 == 'i' && c1 == 'n')) iUnit = KEL_UNIT_INCH;
    else if (c0 == 'c' && c1 == 'm') iUnit = KEL_UNIT_CM;
    else if (c0 == 'p' && c1 == 't') iUnit = KEL_UNIT_POINT;
    else if (c0 == 'p' && c1 == 'i') iUnit = KEL_UNIT_DOT;
    // Each case scales to inches: 300 dots at a resolution of 300 give 1, 254 cm give 100, and 36
    // points give 1/2.
    switch (iUnit) {
    case KEL_UNIT_DOT:
        return SDKRatC::Divide(value, rResolution);
    case KEL_UNIT_CM:
        return SDKRatC::Multiply(value, SDKRatC(100, 254));
    case KEL_UNIT_POINT:
        return SDKRatC::Multiply(value, SDKRatC(1, 72));
    default:
        return value;
    }
}

const char* FormatLengthText(const SDKRatC& rInches, int iUnit) {
    // Every call writes to this one buffer, so the returned text lasts only until the next call; a
    // caller that needs two texts has to copy the first.
    static char s_szLengthText[64];
    const std::int32_t n = rInches.Numerator();
    // A denominator of 0 counts as 1, which keeps the divisions below defined.
    const std::int32_t d = rInches.Denominator() ? rInches.Denominator() : 1;
    const double dValue = static_cast<double>(n) / d;
    switch (iUnit) {
    case KEL_UNIT_INCH: {
        // Splits off the whole inches: 17/2 gives w = 8 and f = 1/2, printed as 8 1/2". The
        // fraction form after a whole number is kept for denominators that are powers of two,
        // which the fd & (fd - 1) test finds; 10/3 is printed as 3.33333" instead.
        const std::int32_t w = static_cast<std::int32_t>(static_cast<std::int64_t>(n) / d);
        const SDKRatC f = SDKRatC::Subtract(rInches, SDKRatC(w, 1));
        const std::int32_t fd = f.Denominator();
        if (f.Numerator() == 0)
            std::snprintf(s_szLengthText, sizeof s_szLengthText, "%ld\"", static_cast<long>(w));
        else if (w == 0)
            std::snprintf(s_szLengthText, sizeof s_szLengthText, "%ld/%ld\"", static_cast<long>(f.Numerator()),
                          static_cast<long>(fd));
        else if (fd > 0 && (fd & (fd - 1)) == 0)
            std::snprintf(s_szLengthText, sizeof s_szLengthText, "%ld %ld/%ld\"", static_cast<long>(w),
                          static_cast<long>(f.Numerator()), static_cast<long>(fd));
        else
            std::snprintf(s_szLengthText, sizeof s_szLengthText, "%g\"", dValue);
        return s_szLengthText;
    }
    case KEL_UNIT_CM:
        std::snprintf(s_szLengthText, sizeof s_szLengthText, "%gcm", dValue * 2.54);
        return s_szLengthText;
    case KEL_UNIT_POINT:
        std::snprintf(s_szLengthText, sizeof s_szLengthText, "%gpt", dValue * 72);
        return s_szLengthText;
    default:
        // Dots end up here as well: their number depends on a resolution, which this function is
        // not given.
        RefuseTag(nullptr, "length unit with a text form", iUnit);
    }
}
