/*
 * Looks up settings by name or number, reads from the driver which values a setting offers, and
 * sets or lists them. The names come from a table built out of the catalogue at compile time;
 * types, choices and current values are asked from the driver through Host::Send. ReadOffer is the
 * centre: SetSetting tests a value against its answer before sending it, and PrintSettings prints
 * that answer. Choices are read anew on each call, so they reflect the settings made before it.
 * Driver errors come back as text in why, not as exceptions.
 */
#include "settings.h"

#include <windows.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <string_view>

#include "catalogue/catalogue.def.h"
#include "words.h"
#include "zenthost.h"

namespace zent {

namespace {

struct NameRow {
    std::uint16_t wNumber;
    const char* pszName;
    // The setting has an enabling rule; while disabled it offers its one disabled value.
    bool bRule;
};

// Stringizing the catalogue's Rule and Choice words lets them be compared at compile time. Rows
// whose Choice is ONE_LONG get no rule mark, so PrintSettings does not call their single value
// "disabled".
#define KEL_NAME_ROW(n, Name, Number, Private, Kind, Saved, Sticky, Index, Choice, Rule, Standard)           \
    {Number, #Name, std::string_view(#Rule) == "YES" && std::string_view(#Choice) != "ONE_LONG"},
constexpr NameRow kNames[] = {KEL_CATALOGUE(KEL_NAME_ROW)};
#undef KEL_NAME_ROW

// 0 stands for no setting and finds no row. The result points into the static table, so it stays
// valid and must not be freed.
const NameRow* RowOf(std::uint32_t wTag) {
    if (wTag == 0) return nullptr;
    for (const NameRow& row : kNames)
        if (row.wNumber == wTag) return &row;
    return nullptr;
}

// "600/2" gives 600 and 2, and a plain "300" gives 300 and 1. A denominator of zero or less is
// turned down, so SetSetting can divide by it.
bool ParseRational(const std::wstring& text, std::int32_t& lNum, std::int32_t& lDen) {
    const std::size_t slash = text.find(L'/');
    lDen = 1;
    if (slash == std::wstring::npos) return ParseLong(text, lNum);
    return ParseLong(text.substr(0, slash), lNum) && ParseLong(text.substr(slash + 1), lDen) && lDen > 0;
}

// Compares without regard to case under the invariant locale, so the answer does not change with
// the user's language settings.
bool SameText(const std::string& a, const std::string& b) {
    return CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, a.c_str(), -1, b.c_str(), -1) == CSTR_EQUAL;
}

const char* TypeName(std::int32_t lType) {
    switch (lType) {
    case KEL_TYPE_ASCII:
        return "text";
    case KEL_TYPE_LONG:
        return "long";
    case KEL_TYPE_RATIONAL:
        return "rational";
    default:
        return "?";
    }
}

// The choices as a person reads them.
std::string DescribeOffer(const Offer& offer) {
    if (offer.bAny) return "any value";
    if (offer.bRange) {
        return FormatNumber(offer.dMin) + " to " + FormatNumber(offer.dMax) + ", step " +
               FormatNumber(offer.dStep);
    }
    std::string text;
    // For numeric types numbers and texts run in parallel, one entry each per choice. The text is
    // added only where it says more than the number: 2 with the text "Two" reads "2 (Two)", 300
    // with the text "300" just "300".
    for (std::size_t i = 0; i < offer.texts.size(); ++i) {
        if (i) text += ", ";
        if (offer.nType == KEL_TYPE_ASCII) {
            text += "\"" + Utf8FromAnsi(offer.texts[i]) + "\"";
        } else {
            const std::string number = FormatNumber(offer.numbers[i]);
            text += number;
            if (!offer.texts[i].empty() && offer.texts[i] != number)
                text += " (" + Utf8FromAnsi(offer.texts[i]) + ")";
        }
    }
    return text.empty() ? "nothing" : text;
}

} // namespace

const char* SettingName(std::uint32_t wTag) {
    const NameRow* pRow = RowOf(wTag);
    return pRow ? pRow->pszName : nullptr;
}

std::optional<std::uint32_t> SettingNumber(const std::wstring& nameOrNumber) {
    std::int32_t lNumber = 0;
    // Text that parses as a number is not looked up as a name. Any number from 1 to 65535 passes,
    // even one the table lacks, and the driver then decides; "70000" gives nothing.
    if (ParseLong(nameOrNumber, lNumber))
        return lNumber > 0 && lNumber <= 0xFFFF ? std::optional<std::uint32_t>(lNumber) : std::nullopt;
    const std::string name = Utf8(nameOrNumber);
    for (const NameRow& row : kNames)
        if (row.wNumber != 0 && SameText(row.pszName, name)) return row.wNumber;
    return std::nullopt;
}

std::string SettingLabel(std::uint32_t wTag) {
    const char* pszName = SettingName(wTag);
    return pszName ? std::string(pszName) + " (" + std::to_string(wTag) + ")"
                   : "setting " + std::to_string(wTag);
}

bool ParseLong(const std::wstring& text, std::int32_t& lOut) {
    // wcstoll would turn an empty text into 0 without an error, so it is caught first.
    if (text.empty()) return false;
    wchar_t* pEnd = nullptr;
    errno = 0;
    const long long v = std::wcstoll(text.c_str(), &pEnd, 10);
    // errno catches overflow of the 64-bit parse and must be cleared beforehand, as success does
    // not reset it. A leftover character refuses "300dpi", and the range test keeps the cast
    // exact. lOut is untouched on failure.
    if (errno || *pEnd || v < INT32_MIN || v > INT32_MAX) return false;
    lOut = static_cast<std::int32_t>(v);
    return true;
}

// Whole numbers below 1e15 print without a point or exponent, so 300.0 is "300". Others get six
// significant digits: 8.5 stays "8.5", 1234.5678 becomes "1234.57".
std::string FormatNumber(double d) {
    char sz[48];
    if (std::floor(d) == d && std::fabs(d) < 1e15)
        std::snprintf(sz, sizeof sz, "%.0f", d);
    else
        std::snprintf(sz, sizeof sz, "%g", d);
    return sz;
}

// Returns one of three forms: any value, a range, or a list of choices. The type is asked first,
// because it decides which message reads the numbers. A failed call drops the whole offer, so
// callers do not see half a list.
std::optional<Offer> ReadOffer(Host& host, std::uint32_t wTag, std::string& why) {
    Offer offer;
    std::uint32_t dwFlags = 0;
    KelResult r = host.Send(KEL_TAG_GET_TYPE, KelTagParam(wTag), reinterpret_cast<KelWord>(&offer.nType));
    if (r >= 0) r = host.Send(KEL_CHOICE_GET_FLAGS, KelTagParam(wTag), reinterpret_cast<KelWord>(&dwFlags));
    if (r < 0) {
        why = Explain(host, r);
        return std::nullopt;
    }
    // wIndex is either a position in the list or one of the first, last and step selectors used
    // for a range. A rational with denominator 0 is read as 0 to avoid the division.
    auto number = [&](std::uint32_t wIndex, double& d) {
        if (offer.nType == KEL_TYPE_RATIONAL) {
            std::int32_t a[2] = {0, 1};
            const KelResult rr =
                host.Send(KEL_CHOICE_GET_RATIONAL, KelTagParam(wTag, wIndex), reinterpret_cast<KelWord>(a));
            d = a[1] ? static_cast<double>(a[0]) / a[1] : 0;
            return rr;
        }
        std::int32_t l = 0;
        const KelResult rr =
            host.Send(KEL_CHOICE_GET_LONG, KelTagParam(wTag, wIndex), reinterpret_cast<KelWord>(&l));
        d = l;
        return rr;
    };
    if (dwFlags & KEL_CHOICE_KIND_ANY) {
        offer.bAny = true;
        return offer;
    }
    // A setting flagged as both range and list is read as a list, and text settings are never
    // treated as a range.
    if ((dwFlags & KEL_CHOICE_KIND_RANGE) && !(dwFlags & KEL_CHOICE_KIND_LIST) &&
        offer.nType != KEL_TYPE_ASCII) {
        offer.bRange = true;
        if ((r = number(KEL_CHOICE_FIRST, offer.dMin)) >= 0 && (r = number(KEL_CHOICE_LAST, offer.dMax)) >= 0)
            r = number(KEL_CHOICE_STEP, offer.dStep);
        if (r < 0) {
            why = Explain(host, r);
            return std::nullopt;
        }
        return offer;
    }
    std::uint16_t wCount = 0;
    r = host.Send(KEL_CHOICE_GET_COUNT, KelTagParam(wTag), reinterpret_cast<KelWord>(&wCount));
    for (std::uint16_t i = 0; r >= 0 && i < wCount; ++i) {
        if (offer.nType != KEL_TYPE_ASCII) {
            double d = 0;
            if ((r = number(i, d)) < 0) break;
            offer.numbers.push_back(d);
        }
        std::uint16_t wLength = 0;
        r = host.Send(KEL_CHOICE_GET_ASCII_LEN, KelTagParam(wTag, i), reinterpret_cast<KelWord>(&wLength));
        if (r < 0) break;
        // One byte more than the reported length leaves room for the terminator; the resize
        // afterwards cuts the string at the real end of the text.
        std::string text(static_cast<std::size_t>(wLength) + 1, '\0');
        r = host.Send(KEL_CHOICE_GET_ASCII, KelTagParam(wTag, i), reinterpret_cast<KelWord>(text.data()));
        text.resize(std::strlen(text.c_str()));
        offer.texts.push_back(text);
    }
    if (r < 0) {
        why = Explain(host, r);
        return std::nullopt;
    }
    return offer;
}

// Works in three steps: parse the value by the setting's type, test it against the offer, send it.
// NotOffered means no value was sent; Refused means the driver itself turned it down.
SetOutcome SetSetting(Host& host, std::uint32_t wTag, const std::wstring& value, std::string& why) {
    const std::string label = SettingLabel(wTag);
    std::string offerWhy;
    const std::optional<Offer> offer = ReadOffer(host, wTag, offerWhy);
    if (!offer) {
        why = label + ": " + offerWhy;
        return SetOutcome::NotOffered;
    }
    std::int32_t lValue = 0, lDen = 1;
    std::string text = Ansi(value);
    double dValue = 0;
    switch (offer->nType) {
    case KEL_TYPE_LONG:
        if (!ParseLong(value, lValue)) {
            why = label + " takes a whole number";
            return SetOutcome::NotOffered;
        }
        dValue = lValue;
        break;
    case KEL_TYPE_RATIONAL:
        if (!ParseRational(value, lValue, lDen)) {
            why = label + " takes a number or N/D";
            return SetOutcome::NotOffered;
        }
        dValue = static_cast<double>(lValue) / lDen;
        break;
    case KEL_TYPE_ASCII:
        break;
    default:
        why = label + " has no value a host can set";
        return SetOutcome::NotOffered;
    }
    bool bOffered = offer->bAny;
    if (offer->bRange) {
        // A step of zero or less allows any value within the ends. Otherwise the value must lie on
        // the grid from the minimum: with minimum 50 and step 25, 125 passes with remainder 0,
        // while 130 leaves 5 and fails. The tolerances absorb rounding in the doubles.
        const double dStep = offer->dStep > 0 ? offer->dStep : 0;
        bOffered = dValue >= offer->dMin - 1e-9 && dValue <= offer->dMax + 1e-9 &&
                   (dStep == 0 || std::fabs(std::remainder(dValue - offer->dMin, dStep)) < 1e-6);
    } else if (!offer->bAny) {
        for (std::size_t i = 0; i < offer->texts.size() && !bOffered; ++i) {
            if (offer->nType == KEL_TYPE_ASCII) {
                // A page size may be named without its dimensions: "Letter" for "Letter - 8.5 x 11 in".
                const std::string& choice = offer->texts[i];
                const std::size_t dash = choice.find(" - ");
                if (SameText(choice, text) ||
                    (dash != std::string::npos && SameText(choice.substr(0, dash), text))) {
                    bOffered = true;
                    text = choice; // the driver's own spelling
                }
            } else {
                // Rationals are compared by value, so "600/2" matches an offered 300; the driver
                // is still sent the pair as typed.
                bOffered = std::fabs(offer->numbers[i] - dValue) < 1e-6;
            }
        }
    }
    if (!bOffered) {
        why = label + " does not offer " + Utf8(value) + "; it offers " + DescribeOffer(*offer);
        return SetOutcome::NotOffered;
    }
    KelResult r = 0;
    if (offer->nType == KEL_TYPE_LONG) {
        r = host.Send(KEL_TAG_SET_LONG, KelTagParam(wTag), static_cast<KelWord>(lValue));
    } else if (offer->nType == KEL_TYPE_RATIONAL) {
        std::int32_t a[2] = {lValue, lDen};
        r = host.Send(KEL_TAG_SET_RATIONAL, KelTagParam(wTag), reinterpret_cast<KelWord>(a));
    } else {
        r = host.Send(KEL_TAG_SET_ASCII, KelTagParam(wTag), reinterpret_cast<KelWord>(text.c_str()));
    }
    if (r < 0) {
        why = "the driver refused " + label + " = " + Utf8(value) + ": " + Explain(host, r);
        return SetOutcome::Refused;
    }
    return SetOutcome::Set;
}

void PrintSettings(Host& host, std::FILE* out) {
    std::vector<std::uint32_t> tags;
    // Index by index on setting number 0, the driver returns the numbers of its settings; the
    // first error ends the list.
    for (std::uint32_t i = 0;; ++i) {
        std::int32_t lTag = 0;
        if (host.Send(KEL_TAG_GET_LONG, KelTagParam(0, i), reinterpret_cast<KelWord>(&lTag)) < 0) break;
        tags.push_back(static_cast<std::uint32_t>(lTag) & 0xFFFF);
    }
    std::fprintf(out, "settings (%u):\n", static_cast<unsigned>(tags.size()));
    for (const std::uint32_t wTag : tags) {
        const char* pszName = SettingName(wTag);
        std::string why;
        const std::optional<Offer> offer = ReadOffer(host, wTag, why);
        std::int16_t nType = offer ? offer->nType : 0;
        // ReadOffer can fail after the type was known. Asking again lets the current value be
        // printed even if the choices cannot be.
        if (!offer) host.Send(KEL_TAG_GET_TYPE, KelTagParam(wTag), reinterpret_cast<KelWord>(&nType));
        char szText[256] = {};
        const KelResult rText =
            host.Send(KEL_TAG_GET_ASCII, KelTagParam(wTag, sizeof szText), reinterpret_cast<KelWord>(szText));
        const std::string text = Utf8FromAnsi(szText);
        std::string value;
        if (nType == KEL_TYPE_LONG) {
            std::int32_t l = 0;
            const KelResult r = host.Send(KEL_TAG_GET_LONG, KelTagParam(wTag), reinterpret_cast<KelWord>(&l));
            value = r < 0 ? "(" + Explain(host, r) + ")" : std::to_string(l);
            if (r >= 0 && rText >= 0 && !text.empty() && text != value) value += " (" + text + ")";
        } else if (nType == KEL_TYPE_RATIONAL) {
            std::int32_t a[2] = {0, 1};
            const KelResult r =
                host.Send(KEL_TAG_GET_RATIONAL, KelTagParam(wTag), reinterpret_cast<KelWord>(a));
            value = r < 0 ? "(" + Explain(host, r) + ")"
                          : FormatNumber(a[1] ? static_cast<double>(a[0]) / a[1] : 0.0);
        } else {
            value = rText < 0 ? "(" + Explain(host, rText) + ")" : "\"" + text + "\"";
        }
        std::string choices;
        if (!offer) {
            choices = "choices: (" + why + ")";
        } else {
            const NameRow* pRow = RowOf(wTag);
            // One remaining choice marks a setting as disabled only if its catalogue row has the
            // rule mark; for others a single choice is printed as an ordinary list.
            const bool bOne = !offer->bAny && !offer->bRange && offer->texts.size() == 1;
            choices = (bOne && pRow && pRow->bRule ? "disabled, one value: "
                       : offer->bRange             ? "range "
                                                   : "choices: ") +
                      DescribeOffer(*offer);
        }
        std::fprintf(out, "  %5u %-30s %-8s %s; %s\n", static_cast<unsigned>(wTag), pszName ? pszName : "?",
                     TypeName(nType), value.c_str(), choices.c_str());
    }
}

} // namespace zent
