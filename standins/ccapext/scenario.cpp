/*
 * Reads the scenario text of the virtual scanner, a list of sections with key=value lines, into a
 * Scenario. ParseScenario trims each line, remembers the current section and hands key and value
 * to ParseLine, which picks a converter for the expected form. Converters report bad text by
 * returning false, and the first such line ends the parse with its position in the fault. Values
 * are gathered in a local Scenario that reaches the caller after the last line has passed.
 * Capabilities start from built-in defaults, which lines in the text can replace or extend.
 */
#include "scenario.h"

#include <cwchar>
#include <cwctype>
#include <sstream>

namespace vscan {
namespace {

std::wstring Trim(const std::wstring& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && std::iswspace(s[b]))
        ++b;
    while (e > b && std::iswspace(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

// Blank text gives no parts, but empty parts between or after separators are kept. "1,2,"
// therefore yields a third, empty part, which ToInt refuses.
std::vector<std::wstring> Split(const std::wstring& s, wchar_t sep) {
    std::vector<std::wstring> parts;
    if (Trim(s).empty()) return parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = s.find(sep, start);
        parts.push_back(Trim(s.substr(start, end == std::wstring::npos ? end : end - start)));
        if (end == std::wstring::npos) return parts;
        // After a trailing separator start equals the length of s, which substr accepts and
        // answers with an empty string.
        start = end + 1;
    }
}

bool ToInt(const std::wstring& s, int& n) {
    if (s.empty()) return false;
    wchar_t* pEnd = nullptr;
    const long l = std::wcstol(s.c_str(), &pEnd, 10);
    // The number must reach the end of the text, so "12x" and "abc" fail. In that case n keeps its
    // old value.
    if (*pEnd != L'\0') return false;
    n = static_cast<int>(l);
    return true;
}

bool ToDouble(const std::wstring& s, double& d) {
    if (s.empty()) return false;
    wchar_t* pEnd = nullptr;
    // Unlike ToInt, this writes d even when trailing characters make the conversion fail.
    d = std::wcstod(s.c_str(), &pEnd);
    return *pEnd == L'\0';
}

// The words are case-sensitive. Integers are accepted too, with nonzero meaning true.
bool ToBool(const std::wstring& s, bool& b) {
    int n = 0;
    if (s == L"true")
        n = 1;
    else if (s == L"false")
        n = 0;
    else if (!ToInt(s, n))
        return false;
    b = n != 0;
    return true;
}

bool ToIntSet(const std::wstring& s, std::set<int>& out) {
    // Clearing first makes a repeated key replace the earlier set instead of adding to it. An
    // empty value succeeds and leaves the set empty.
    out.clear();
    for (const std::wstring& part : Split(s, L',')) {
        int n = 0;
        if (!ToInt(part, n)) return false;
        out.insert(n);
    }
    return true;
}

// Keeps order and duplicates, which ToIntSet does not.
bool ToIntList(const std::wstring& s, std::vector<int>& out) {
    out.clear();
    for (const std::wstring& part : Split(s, L',')) {
        int n = 0;
        if (!ToInt(part, n)) return false;
        out.push_back(n);
    }
    return true;
}

// "2B,3F": sheet serials with F for the front, B for the back.
bool ToFaces(const std::wstring& s, std::set<std::pair<int, int>>& out) {
    out.clear();
    for (const std::wstring& part : Split(s, L',')) {
        // A face needs at least one digit and a letter. "2b" becomes the pair {2, 1}, as the
        // letter may be in either case.
        if (part.size() < 2) return false;
        const wchar_t side = static_cast<wchar_t>(std::towupper(part.back()));
        int n = 0;
        if ((side != L'F' && side != L'B') || !ToInt(part.substr(0, part.size() - 1), n)) return false;
        out.insert({n, side == L'B' ? 1 : 0});
    }
    return true;
}

// "8.5 x 11"
bool ToPageSize(const std::wstring& s, double& w, double& h) {
    std::size_t x = s.find_first_of(L"xX");
    if (x == std::wstring::npos) return false;
    return ToDouble(Trim(s.substr(0, x)), w) && ToDouble(Trim(s.substr(x + 1)), h) && w > 0 && h > 0;
}

bool ToCapability(const std::wstring& key, const std::wstring& s, CapabilitySpec& out) {
    out = CapabilitySpec{};
    out.key = key;
    // An empty value is valid and withdraws the capability: "kDrvDuplex=" marks it as not offered.
    if (s.empty()) {
        out.bOffered = false;
        return true;
    }
    // The text before the semicolon is the default, the rest the allowed values. "300;50..1200" is
    // a range with default 300, and "0;0,1,2" is a list.
    const std::size_t semi = s.find(L';');
    if (semi == std::wstring::npos) return false;
    out.defaultText = Trim(s.substr(0, semi));
    const std::wstring rest = Trim(s.substr(semi + 1));
    const std::size_t dots = rest.find(L"..");
    if (dots != std::wstring::npos) {
        out.bRange = true;
        out.minText = Trim(rest.substr(0, dots));
        out.maxText = Trim(rest.substr(dots + 2));
        double a = 0, b = 0;
        // The bounds must be numbers in ascending order, while the default merely has to be
        // present.
        return ToDouble(out.minText, a) && ToDouble(out.maxText, b) && a <= b && !out.defaultText.empty();
    }
    out.values = Split(rest, L',');
    return !out.defaultText.empty() && !out.values.empty();
}

// The result of ToCapability is dropped, so the texts given here must already have a valid form.
CapabilitySpec Spec(const wchar_t* pszKey, const wchar_t* pszText) {
    CapabilitySpec spec;
    ToCapability(pszKey, pszText, spec);
    return spec;
}

// Returns false for an unknown section or key as well as for a bad value. Fields may be written
// before their range check fails, which is harmless because ParseScenario then discards s. Lines
// ahead of the first header arrive with an empty section and are refused.
bool ParseLine(const std::wstring& section, const std::wstring& key, const std::wstring& value, Scenario& s) {
    if (section == L"Scanner") {
        if (key == L"Name") return !(s.name = value).empty();
        if (key == L"Finders") return ToIntList(value, s.finders);
        // An empty value is accepted and clears the address; other text must pass IsDottedAddress.
        if (key == L"StaticAddress") return (s.staticAddress = value).empty() || IsDottedAddress(value);
        // The comma operator makes the assignment count as success, so this key takes arbitrary
        // text, even none.
        if (key == L"Journal") return (s.journalPath = value), true;
        if (key == L"Journalling") return ToBool(value, s.bJournalling);
        if (key == L"Generation") return (s.generation = value), true;
        if (key == L"SearchMs") return ToInt(value, s.iSearchMs) && s.iSearchMs >= 0;
        return false;
    }
    if (section == L"Feeder") {
        if (key == L"Sheets") return ToInt(value, s.iSheets) && s.iSheets >= 0;
        if (key == L"Blank") return ToFaces(value, s.blankFaces);
        if (key == L"Jam") return ToIntSet(value, s.jams);
        if (key == L"DoubleFeed") return ToIntSet(value, s.doubleFeeds);
        if (key == L"PageSize") return ToPageSize(value, s.dPageWidth, s.dPageHeight);
        if (key == L"DelayMs") return ToInt(value, s.iDelayMs) && s.iDelayMs >= 0;
        if (key == L"Hold") return ToInt(value, s.iHoldSheet) && s.iHoldSheet > 0;
        if (key == L"ReadDelayMs") return ToInt(value, s.iReadDelayMs) && s.iReadDelayMs >= 0;
        if (key == L"JamStays") return ToBool(value, s.bJamStays);
        if (key == L"OneImage") return ToBool(value, s.bOneImage);
        if (key == L"ReadLimit") {
            // The number is read into a signed local first so that a negative one is refused
            // before the cast to unsigned.
            int n = 0;
            if (!ToInt(value, n) || n < 0) return false;
            s.dwReadLimit = static_cast<std::uint32_t>(n);
            return true;
        }
        return false;
    }
    if (section == L"Flatbed") return key == L"Document" && ToBool(value, s.bDocumentOnGlass);
    if (section == L"Cover") return key == L"Open" && ToBool(value, s.bCoverOpen);
    if (section == L"Error") {
        int n = 0;
        if (key == L"Code") return ToInt(value, n) && ((s.error.lCode = n), true);
        if (key == L"At") return ToInt(value, s.error.iAt) && s.error.iAt > 0;
        if (key == L"AfterPages") return ToInt(value, s.error.iAfterPages) && s.error.iAfterPages >= 0;
        if (key == L"Times") return ToInt(value, s.error.iTimes) && s.error.iTimes >= 0;
        if (key == L"BeforeSheet") return ToInt(value, s.error.iBeforeSheet) && s.error.iBeforeSheet > 0;
        if (key == L"Face") {
            std::set<std::pair<int, int>> faces;
            // Exactly one face is required after duplicates merge, so "1F,1F" passes and "1F,1B"
            // does not.
            if (!ToFaces(value, faces) || faces.size() != 1) return false;
            s.error.face = *faces.begin();
            return true;
        }
        if (key == L"AfterBytes") {
            int n = 0;
            if (!ToInt(value, n) || n < 0) return false;
            s.error.llAfterBytes = n;
            return true;
        }
        if (key == L"Via") {
            if (value == L"Result")
                s.error.via = ErrorVia::Result;
            else if (value == L"Delegate")
                s.error.via = ErrorVia::Delegate;
            else if (value == L"Cancel")
                s.error.via = ErrorVia::Cancel;
            else if (value == L"Cancelled")
                s.error.via = ErrorVia::Cancelled;
            else
                return false;
            return true;
        }
        return false;
    }
    if (section == L"Dialog") {
        if (key.empty()) return false;
        // Entries are kept in the order of the text, with repeated keys, and the key is not
        // checked against a list.
        s.dialog.emplace_back(key, value);
        return true;
    }
    if (section == L"Capabilities") {
        CapabilitySpec spec;
        if (key.empty() || !ToCapability(key, value, spec)) return false;
        for (CapabilitySpec& existing : s.capabilities)
            if (existing.key == key) {
                // Replacing in place keeps one entry per key and its position among the defaults;
                // a new key is appended below.
                existing = spec;
                return true;
            }
        s.capabilities.push_back(spec);
        return true;
    }
    return false;
}

} // namespace

bool IsDottedAddress(const std::wstring& address) {
    int groups = 0, digits = 0;
    for (wchar_t c : address) {
        if (c >= L'0' && c <= L'9') {
            if (++digits > 3) return false;
        } else if (c == L'.') {
            // An empty group is refused here, as in "1..2.3" or with a leading dot.
            if (digits == 0) return false;
            ++groups;
            digits = 0;
        } else {
            return false;
        }
    }
    return groups == 3 && digits > 0;
}

// The defaults go through the same conversion as lines of the Capabilities section, so both use
// one text form. The keys have to match those in a scenario exactly for a line to replace its
// default.
std::vector<CapabilitySpec> DefaultCapabilities() {
    return {
        Spec(L"kDrvFunctionalUnitType", L"1;0,1"),
        Spec(L"kDrvDuplex", L"false;false,true"),
        Spec(L"kDrvResolution", L"300;50..1200"),
        Spec(L"kDrvGamma", L"2.2;0.5..3.0"),
        Spec(L"kDrvColorType", L"0;0,1,3,-1"),
        Spec(L"kDrvDocumentSize", L"2;2,1,5,6,7,9,10,0,3,-1,1000"),
        Spec(L"kDrvDoubleFeedDetection", L"0;0,1,2"),
        Spec(L"kDrvOrientation", L"0;0,-1,1,2,3"),
        Spec(L"kDrvBlankPageSkip", L"0;0,5"),
        Spec(L"kDrvPunchHoleRemoval", L"0;0,1,2,3"),
        Spec(L"kDrvImageStitching", L"0;0,1,2"),
        Spec(L"kDrvBackgroundRemoval", L"0;0,1,2"),
        Spec(L"kDrvBackgroundColor", L"0;0,1"),
        Spec(L"kDrvPaperDeskew", L"false;false,true"),
        Spec(L"kDrvEdgeFill", L"false;false,true"),
        Spec(L"kDrvTextEnhancement", L"0;0,1,2"),
    };
}

bool ParseScenario(const std::wstring& text, Scenario& out, ScenarioFault& fault) {
    Scenario s;
    // The defaults must be in place before the first line is read, or ParseLine would have nothing
    // to replace.
    s.capabilities = DefaultCapabilities();
    std::wstring section;
    std::wistringstream lines(text);
    std::wstring raw;
    int iLine = 0;
    while (std::getline(lines, raw)) {
        // Skipped lines are counted too, so the fault gives the true line number, starting at 1.
        ++iLine;
        // Trimming also removes the carriage return that getline leaves at the end of a CRLF line.
        const std::wstring line = Trim(raw);
        // A semicolon or hash starts a comment only at the front of a line; further on it belongs
        // to the value, as capability texts need.
        if (line.empty() || line[0] == L';' || line[0] == L'#') continue;
        bool bOk = false;
        std::wstring key;
        if (line.front() == L'[') {
            // A lone "[" fails this test, so the line has at least two characters and the length
            // below cannot wrap.
            if (line.back() == L']') {
                section = Trim(line.substr(1, line.size() - 2));
                bOk = section == L"Scanner" || section == L"Feeder" || section == L"Flatbed" ||
                      section == L"Cover" || section == L"Error" || section == L"Dialog" ||
                      section == L"Capabilities";
            }
        } else {
            // The first equals sign splits the line, and later ones stay in the value. Without
            // one, the whole line becomes the key and is reported as such.
            const std::size_t eq = line.find(L'=');
            key = Trim(line.substr(0, eq));
            if (eq != std::wstring::npos) bOk = ParseLine(section, key, Trim(line.substr(eq + 1)), s);
        }
        if (!bOk) {
            // A bad header is reported with an empty section, since the remembered one belongs to
            // the lines before it.
            fault = {iLine, line, line.front() == L'[' ? std::wstring() : section, key};
            return false;
        }
    }
    // On failure this is not reached, so the caller's Scenario keeps its earlier contents.
    out = std::move(s);
    return true;
}

} // namespace vscan
