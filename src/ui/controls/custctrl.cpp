/*
 * Gives the custom controls their common behaviour: reading the creation text, binding a setting,
 * showing, enabling and colouring, and answering window messages. Each control is an outer window
 * around one inner control, and the object's address sits in the outer window's user data from
 * Attach until WM_DESTROY deletes the object. Attach therefore has to come before DefWndProc
 * handles WM_CREATE, where OnCreate links the object to the driver's dialog, parses the text,
 * fetches the tag and calls Refresh. Refreshes can then use BeginRefresh and ShowByTag to bring
 * visibility, enabling and companion windows in line with the tag. File versions are shared by all
 * controls in one locked cache.
 */
#include "ui/controls/custctrl.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "base/sdkprint.h"
#include "base/toolkit.h"
#include "base/winkit.h"
#include "tags/sdkchoic.h"
#include "tags/sdktags.h"
#include "ui/dialogs/driverui.h"

namespace {

// Bounds the digit loops, decimal and hexadecimal; digits past it stay unread.
constexpr std::size_t kMaxDigits = 1000;
// Longest property name or value; one character more ends the parsing.
constexpr std::size_t kMaxPropertyText = 1023;
// Limits only what OnCreate reads back from the window. ParseProperties gets the full creation
// text, so long properties are not cut here.
constexpr int kWindowTextLimit = 255;
// FindLegacyOption looks no further than this many characters, so a group whose closing bracket
// lies beyond them is not found.
constexpr std::size_t kLegacyWindow = 1023;
constexpr int kErrNoFocusTarget = -4523;
// BM_GETCHECK to BM_SETIMAGE: the button messages the outer window hands to its inner control.
constexpr UINT kFirstButtonMessage = 0xF0;
constexpr UINT kLastButtonMessage = 0xF7;

// The cast matters because tolower is undefined for a negative char, which letters above 127 can
// be.
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The first occurrence of a text in any letter case; npos when none.
std::size_t FindNoCase(const std::string& text, const char* pszWhat, std::size_t from = 0) {
    const std::size_t n = std::strlen(pszWhat);
    for (std::size_t i = from; i + n <= text.size(); ++i)
        if (KelStartsNoCase(text.c_str() + i, pszWhat)) return i;
    return std::string::npos;
}

// The file-version cache: one entry per file, by name in any letter case.
struct FileVersion {
    int iMajor = 0, iMinor = 0;
    bool bKnown = false;
};
// Held while a file is read as well, so two threads cannot read the same file at once.
std::mutex g_VersionLock;
std::map<std::string, FileVersion>& VersionCache() {
    static auto* s_pCache = new std::map<std::string, FileVersion>; // outlives static destructors
    return *s_pCache;
}

// Any failed step returns version 0.0, which GetFileVersion reports as no version.
FileVersion ReadFileVersion(const char* pszFile) {
    FileVersion v;
    DWORD dwHandle = 0;
    const DWORD cb = GetFileVersionInfoSizeA(pszFile, &dwHandle);
    if (cb == 0) return v;
    std::vector<char> data(cb);
    if (!GetFileVersionInfoA(pszFile, 0, cb, data.data())) return v;
    VS_FIXEDFILEINFO* pInfo = nullptr;
    UINT uLen = 0;
    if (!VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&pInfo), &uLen) || !pInfo) return v;
    // The high word is the major number and the low word the minor one: 0x0006000A gives 6 and 10.
    v.iMajor = HIWORD(pInfo->dwFileVersionMS);
    v.iMinor = LOWORD(pInfo->dwFileVersionMS);
    v.bKnown = true;
    return v;
}

struct NamedColor {
    const char* pszName;
    COLORREF value;
};
// Values are in COLORREF order, blue-green-red, so red is 0x0000FF. ParseColor takes the first row
// that begins with the given text, so row order decides short forms: "gr" gives green, not gray,
// and "bl" gives blue, not black.
constexpr NamedColor kNamedColors[] = {
    {"red", 0x0000FF},   {"green", 0x00FF00},  {"blue", 0xFF0000},      {"black", 0},
    {"white", 0xFFFFFF}, {"gray", 0x808080},   {"lightgray", 0xC0C0C0}, {"darkgray", 0x404040},
    {"teal", 0x808000},  {"yellow", 0x00FFFF},
};
struct SystemColor {
    const char* pszName;
    int iIndex;
};
// Searched by prefix too, so a name must stand before longer names that begin with it. With
// COLOR_WINDOWFRAME above COLOR_WINDOW, the shorter name would give the frame colour.
constexpr SystemColor kSystemColors[] = {
    {"COLOR_3DDKSHADOW", COLOR_3DDKSHADOW},
    {"COLOR_3DFACE", COLOR_3DFACE},
    {"COLOR_BTNFACE", COLOR_BTNFACE},
    {"COLOR_3DHILIGHT", COLOR_3DHILIGHT},
    {"COLOR_3DHIGHLIGHT", COLOR_3DHIGHLIGHT},
    {"COLOR_BTNHILIGHT", COLOR_BTNHILIGHT},
    {"COLOR_BTNHIGHLIGHT", COLOR_BTNHIGHLIGHT},
    {"COLOR_3DLIGHT", COLOR_3DLIGHT},
    {"COLOR_3DSHADOW", COLOR_3DSHADOW},
    {"COLOR_BTNSHADOW", COLOR_BTNSHADOW},
    {"COLOR_ACTIVEBORDER", COLOR_ACTIVEBORDER},
    {"COLOR_ACTIVECAPTION", COLOR_ACTIVECAPTION},
    {"COLOR_APPWORKSPACE", COLOR_APPWORKSPACE},
    {"COLOR_BACKGROUND", COLOR_BACKGROUND},
    {"COLOR_DESKTOP", COLOR_DESKTOP},
    {"COLOR_BTNTEXT", COLOR_BTNTEXT},
    {"COLOR_CAPTIONTEXT", COLOR_CAPTIONTEXT},
    {"COLOR_GRAYTEXT", COLOR_GRAYTEXT},
    {"COLOR_HIGHLIGHT", COLOR_HIGHLIGHT},
    {"COLOR_HIGHLIGHTTEXT", COLOR_HIGHLIGHTTEXT},
    {"COLOR_INACTIVEBORDER", COLOR_INACTIVEBORDER},
    {"COLOR_INACTIVECAPTION", COLOR_INACTIVECAPTION},
    {"COLOR_INACTIVECAPTIONTEXT", COLOR_INACTIVECAPTIONTEXT},
    {"COLOR_INFOBK", COLOR_INFOBK},
    {"COLOR_INFOTEXT", COLOR_INFOTEXT},
    {"COLOR_MENU", COLOR_MENU},
    {"COLOR_MENUTEXT", COLOR_MENUTEXT},
    {"COLOR_SCROLLBAR", COLOR_SCROLLBAR},
    {"COLOR_WINDOW", COLOR_WINDOW},
    {"COLOR_WINDOWFRAME", COLOR_WINDOWFRAME},
    {"COLOR_WINDOWTEXT", COLOR_WINDOWTEXT},
};

// "n" or "n/d" at the text's start.
SDKRatC ParseRationalText(const char* pszText) {
    // A text without a slash gets the denominator 1: "3/4" gives 3/4 and "5" gives 5/1.
    const char* p = pszText;
    const std::int32_t lNumerator = KelParseDecimal(p);
    std::int32_t lDenominator = 1;
    if (*p == '/') {
        ++p;
        lDenominator = KelParseDecimal(p);
    }
    return SDKRatC(lNumerator, lDenominator);
}

// Whether d is a whole multiple of step: d / step = (a*e) / (b*c) for d = a/b, step = c/e.
bool IsWholeMultiple(const SDKRatC& d, const SDKRatC& step) {
    // The cast makes the products 64 bits wide. For d = 3/2 and step = 1/4 they are 12 and 2, with
    // no remainder, so d is a multiple. For d = 1/3 they are 4 and 3, remainder 1, so it is not.
    const long long llNum = static_cast<long long>(d.Numerator()) * step.Denominator();
    const long long llDen = static_cast<long long>(d.Denominator()) * step.Numerator();
    return llDen != 0 && llNum % llDen == 0;
}

} // namespace

// ---- Texts ----

std::string KelLocalised(const char* pszEnglish) {
    if (!pszEnglish) return std::string();
    char szText[1024];
    toolkit::Translate(pszEnglish, szText, sizeof szText);
    return szText;
}

// Two nulls are equal, and one null equals nothing else. The loop stops at the shorter text's end,
// and the last comparison then tells "ab" from "abc".
bool KelEqualNoCase(const char* pszA, const char* pszB) {
    if (!pszA || !pszB) return pszA == pszB;
    for (; *pszA && *pszB; ++pszA, ++pszB)
        if (Lower(*pszA) != Lower(*pszB)) return false;
    return *pszA == *pszB;
}

// An empty prefix matches any text that is not null. A text that ends before the prefix does not
// match.
bool KelStartsNoCase(const char* pszText, const char* pszPrefix) {
    if (!pszText || !pszPrefix) return false;
    for (; *pszPrefix; ++pszText, ++pszPrefix)
        if (!*pszText || Lower(*pszText) != Lower(*pszPrefix)) return false;
    return true;
}

void KelLogWindowFailure(const char* pszEdge) noexcept { (void)KelCurrentExceptionCode(pszEdge); }

// Moves p past what it read, so callers can look at the character that follows. Blanks and a plus
// sign are not skipped, and a text without digits gives 0. Larger numbers wrap at 32 bits:
// "4294967297" gives 1.
std::int32_t KelParseDecimal(const char*& p) {
    bool bNegative = false;
    if (*p == '-') {
        bNegative = true;
        ++p;
    }
    std::uint32_t u = 0;
    for (std::size_t n = 0; n < kMaxDigits && *p >= '0' && *p <= '9'; ++n, ++p)
        u = u * 10 + static_cast<std::uint32_t>(*p - '0');
    // Negating while still unsigned lets "-2147483648" through without a signed overflow.
    return static_cast<std::int32_t>(bNegative ? 0u - u : u);
}

// ---- Properties ----

void SDKCustCtrlC::SDKControlProperties::Store(const std::string& name, const std::string& value) {
    // A repeated name, in any letter case, replaces the earlier value, so names stay unique.
    for (SDKControlProperty& p : m_Items) {
        if (KelEqualNoCase(p.name.c_str(), name.c_str())) {
            p.value = value;
            return;
        }
    }
    m_Items.push_back({name, value});
}

// An exact name wins; otherwise the first stored name that begins with the asked one answers, so
// "text" can return the value of "textcolor". An empty value counts as absent and ends the search.
// The pointer leads into the stored string, so a later Store may invalidate it.
const char* SDKCustCtrlC::SDKControlProperties::Find(const char* pszName) const {
    if (!pszName || !*pszName) return nullptr;
    for (const SDKControlProperty& p : m_Items)
        if (KelEqualNoCase(p.name.c_str(), pszName)) return p.value.empty() ? nullptr : p.value.c_str();
    for (const SDKControlProperty& p : m_Items)
        if (KelStartsNoCase(p.name.c_str(), pszName)) return p.value.empty() ? nullptr : p.value.c_str();
    return nullptr;
}

// ---- The control ----

SDKCustCtrlC::SDKCustCtrlC(KelDriverUi* pUi)
    : m_TextColor(GetSysColor(COLOR_BTNTEXT)), m_BackColor(GetSysColor(COLOR_BTNFACE)),
      m_DrawnText(m_TextColor), m_DrawnBack(m_BackColor), m_pUi(pUi) {}

SDKCustCtrlC::~SDKCustCtrlC() = default;

// Splits the text into filter, tag name, second filter, mask, value and caption.
// "%2%Res%5|0x1F,300,Dots" gives filter A 2, name "Res", filter B 5, mask 31, value "300" and
// caption "Dots". Parts that are absent leave their members as they were.
void SDKCustCtrlC::ParseText(const char* pszText) {
    const std::string text = pszText ? pszText : "";
    const std::size_t comma1 = text.find(',');
    std::string tagPart = text.substr(0, comma1);
    if (comma1 != std::string::npos) {
        const std::size_t comma2 = text.find(',', comma1 + 1);
        m_Value =
            text.substr(comma1 + 1, comma2 == std::string::npos ? std::string::npos : comma2 - comma1 - 1);
        // The caption takes everything after the second comma, so it may contain commas itself.
        if (comma2 != std::string::npos) m_Caption = text.substr(comma2 + 1);
    }
    if (const std::size_t bar = tagPart.find('|'); bar != std::string::npos) {
        const char* p = tagPart.c_str() + bar + 1;
        // The prefix is optional: "0x1F" and "1F" both give 31.
        if (*p == '0') ++p;
        if (*p == 'x' || *p == 'X') ++p;
        std::uint32_t dwMask = 0;
        for (std::size_t n = 0; n < kMaxDigits && std::isxdigit(static_cast<unsigned char>(*p)); ++n, ++p) {
            const char c = Lower(*p);
            dwMask = dwMask * 16 + static_cast<std::uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
        }
        m_dwMask = dwMask;
        tagPart.resize(bar);
    }
    // The leading filter must come off before the search below, which would otherwise stop at its
    // first percent sign and cut the name to nothing.
    if (tagPart.size() > 1 && tagPart[0] == '%') {
        if (const std::size_t second = tagPart.find('%', 1); second != std::string::npos) {
            const char* p = tagPart.c_str() + 1;
            m_lFilterA = KelParseDecimal(p);
            tagPart.erase(0, second + 1);
        }
    }
    // A text such as "%5", with no second percent sign, ends up here: filter B becomes 5 and the
    // name empty, so OnCreate binds no tag.
    if (const std::size_t pct = tagPart.find('%'); pct != std::string::npos) {
        const char* p = tagPart.c_str() + pct + 1;
        m_lFilterB = KelParseDecimal(p);
        tagPart.resize(pct);
    }
    m_TagName = tagPart;
}

// The choice's kind picks the test: comparison with the listed texts, a range check by the tag's
// type, or free acceptance. Without a tag, a text or a choice the answer is no.
bool SDKCustCtrlC::IsValueAllowed(const char* pszText) {
    if (!m_pTag || !pszText) return false;
    ChoicePtr pChoice = m_pTag->GetChoice();
    if (!pChoice) return false;
    const std::uint32_t dwKind = pChoice->GetKind();
    // A mask forces the list test whatever the kind is, because it is applied by GetChoiceText.
    if ((dwKind & KEL_CHOICE_KIND_LIST) || m_dwMask != 0) {
        const int iCount = pChoice->GetCount();
        for (int i = 0; i < iCount; ++i) {
            const char* pszChoice = m_pTag->GetChoiceText(i, m_dwMask);
            if (pszChoice && std::strcmp(pszChoice, pszText) == 0) return true;
        }
        return false;
    }
    if (dwKind & KEL_CHOICE_KIND_RANGE) {
        switch (m_pTag->GetType()) {
        case KEL_TAG_TYPE_LONG: {
            const char* p = pszText;
            // Held in 64 bits so that subtracting the minimum cannot overflow. Only the leading
            // number counts; text after it is ignored.
            const long long n = KelParseDecimal(p);
            const long long lo = pChoice->GetLong(KEL_CHOICE_FIRST);
            const long long hi = pChoice->GetLong(KEL_CHOICE_LAST);
            const long long step = pChoice->GetLong(KEL_CHOICE_STEP);
            if (n < lo || n > hi) return false;
            // Steps are counted from the minimum, not from zero. With minimum 10 and step 20, 50
            // passes (40 % 20 is 0) and 55 fails (45 % 20 is 5). Testing for 0 first also avoids
            // dividing by zero.
            return step == 0 || step == 1 || (n - lo) % step == 0;
        }
        case KEL_TAG_TYPE_RATIONAL: {
            const SDKRatC v = ParseRationalText(pszText);
            const SDKRatC lo = pChoice->GetRational(KEL_CHOICE_FIRST);
            const SDKRatC hi = pChoice->GetRational(KEL_CHOICE_LAST);
            const SDKRatC step = pChoice->GetRational(KEL_CHOICE_STEP);
            if (SDKRatC::Less(v, lo) || SDKRatC::Less(hi, v)) return false;
            if (step.Numerator() == 0 || SDKRatC::Equal(step, SDKRatC(1, 1))) return true;
            // A step below 1 counts too: the value must lie a whole number of steps above the minimum.
            return IsWholeMultiple(SDKRatC::Subtract(v, lo), step);
        }
        default:
            return false;
        }
    }
    return (dwKind & KEL_CHOICE_KIND_ANY) != 0;
}

// Returns whether a version other than 0.0 was found. The outputs are optional and are set to zero
// for an unreadable file, but a null name leaves them untouched.
bool SDKCustCtrlC::GetFileVersion(const char* pszFile, int* piMajor, int* piMinor) {
    if (!pszFile) return false;
    std::string key;
    for (const char* p = pszFile; *p; ++p)
        key += Lower(*p);
    FileVersion v;
    {
        std::lock_guard<std::mutex> guard(g_VersionLock);
        auto it = VersionCache().find(key);
        // A failed read is cached as well, so a file that appears later still counts as unknown
        // while the cache lives.
        if (it == VersionCache().end()) it = VersionCache().emplace(key, ReadFileVersion(pszFile)).first;
        v = it->second;
    }
    if (piMajor) *piMajor = v.iMajor;
    if (piMinor) *piMinor = v.iMinor;
    return v.iMajor != 0 || v.iMinor != 0;
}

bool SDKCustCtrlC::IsVersionAtLeast(const char* pszFile, int iMajor, int iMinor) {
    int iHave = 0, iHaveMinor = 0;
    GetFileVersion(pszFile, &iHave, &iHaveMinor);
    return iHave > iMajor || (iHave == iMajor && iHaveMinor >= iMinor);
}

// Passes iCount separators, then returns the first opening angle bracket from there on, or null
// when there is none. The result points into the caller's text.
const char* SDKCustCtrlC::SkipFields(const char* pszText, int iCount, char cSeparator) {
    if (!pszText || !*pszText) return nullptr;
    const char* p = pszText;
    for (int i = 0; i < iCount && *p; ++i) {
        while (*p && *p != cSeparator)
            ++p;
        if (*p) ++p;
    }
    return std::strchr(p, '<');
}

// Finds the bracketed group whose key, the part up to the colon, equals pszKey in exact letter
// case. The result starts at that group's opening bracket and runs to the end of the searched
// text, later groups included, so the caller has to find where the group closes.
std::optional<std::string> SDKCustCtrlC::FindLegacyOption(const char* pszText, const char* pszKey, int iCount,
                                                          char cSeparator) {
    const char* pStart = SkipFields(pszText, iCount, cSeparator);
    if (!pStart || !pszKey) return std::nullopt;
    const std::string groups(pStart, std::min(std::strlen(pStart), kLegacyWindow));
    for (std::size_t at = groups.find('<'); at != std::string::npos; at = groups.find('<', at + 1)) {
        const std::size_t end = groups.find('>', at);
        if (end == std::string::npos) break;
        std::size_t keyEnd = groups.find(':', at);
        // A colon past the closing bracket belongs to a later group, so a group without a value
        // has its whole content as key.
        if (keyEnd == std::string::npos || keyEnd > end) keyEnd = end;
        if (groups.compare(at + 1, keyEnd - at - 1, pszKey) == 0 && std::strlen(pszKey) == keyEnd - at - 1)
            return groups.substr(at);
        at = end;
    }
    return std::nullopt;
}

// Companions are windows of the same dialog, listed by the tag up to the first id 0; ids the
// dialog lacks are skipped. They copy the inner control's enabled state, so that state must be set
// before this call.
void SDKCustCtrlC::ShowCompanions(bool bShow) {
    if (!m_pTag || !m_hOuter) return;
    HWND hDlg = GetParent(m_hOuter);
    const bool bEnabled = m_hInner && IsWindowEnabled(m_hInner);
    for (int i = 0;; ++i) {
        const int iId = m_pTag->GetCompanionId(i);
        if (iId == 0) break;
        if (HWND hItem = GetDlgItem(hDlg, iId)) {
            EnableWindow(hItem, bEnabled);
            ShowWindow(hItem, bShow ? SW_SHOW : SW_HIDE);
        }
    }
}

// A colour given by the tag overrides the one from the properties or the system.
COLORREF SDKCustCtrlC::TextColor() {
    if (m_pTag)
        if (const std::uint32_t c = m_pTag->GetTextColor(); c != KEL_TAG_NO_COLOR) return c;
    return m_TextColor;
}

COLORREF SDKCustCtrlC::BackColor() {
    if (m_pTag)
        if (const std::uint32_t c = m_pTag->GetBackColor(); c != KEL_TAG_NO_COLOR) return c;
    return m_BackColor;
}

void SDKCustCtrlC::UpdateColors() {
    const COLORREF text = TextColor();
    const COLORREF back = BackColor();
    // Repainting only on a change keeps repeated refreshes from flickering.
    if (text == m_DrawnText && back == m_DrawnBack) return;
    m_DrawnText = text;
    m_DrawnBack = back;
    if (m_hInner) InvalidateRect(m_hInner, nullptr, TRUE);
}

// Moves the focus on only if this control holds it, and otherwise returns 0 without doing
// anything. Later siblings are tried first, then earlier ones from the nearest backwards. A target
// must be visible, enabled and a tab stop; when none is found the error code is returned.
int SDKCustCtrlC::FocusNext(bool bFromOuter) {
    HWND hStart = bFromOuter ? m_hOuter : m_hInner;
    HWND hFocus = GetFocus();
    if (!hStart || (hFocus != hStart && hFocus != m_hInner)) return 0;
    auto isTarget = [](HWND h) {
        return IsWindowVisible(h) && IsWindowEnabled(h) && (GetWindowLongA(h, GWL_STYLE) & WS_TABSTOP);
    };
    for (HWND h = GetWindow(hStart, GW_HWNDNEXT); h; h = GetWindow(h, GW_HWNDNEXT)) {
        if (isTarget(h)) {
            SetFocus(h);
            return 0;
        }
    }
    for (HWND h = GetWindow(hStart, GW_HWNDPREV); h; h = GetWindow(h, GW_HWNDPREV)) {
        if (isTarget(h)) {
            SetFocus(h);
            return 0;
        }
    }
    return kErrNoFocusTarget;
}

// Reads name='value' pairs from the properties element that follows the plain part of the creation
// text. The last slash in the whole text must close that element, or nothing is read. An error
// midway stops the loop but keeps the pairs already stored, and the result is true once one pair
// was stored.
bool SDKCustCtrlC::ParseProperties(const char* pszFullText) {
    if (!pszFullText) return false;
    const std::string text = pszFullText;
    const std::size_t xml = FindNoCase(text, "<?xml");
    if (xml == std::string::npos) return false;
    const std::size_t element = FindNoCase(text, "<properties ", xml);
    if (element == std::string::npos) return false;
    const std::size_t lastSlash = text.rfind('/');
    if (lastSlash == std::string::npos || lastSlash < element || lastSlash + 1 >= text.size() ||
        text[lastSlash + 1] != '>')
        return false;

    enum class State { Name, AfterEquals, Value, Done };
    State state = State::Name;
    std::string name, value;
    char cQuote = 0;
    bool bStored = false;
    for (std::size_t i = element + std::strlen("<properties "); i < text.size() && state != State::Done;
         ++i) {
        const char c = text[i];
        bool bError = false;
        switch (state) {
        case State::Name:
            // This leaves only the switch, so blanks inside a name vanish: "text color" is stored
            // as "textcolor".
            if (IsBlank(c)) break;
            if (c == '=') {
                bError = name.empty();
                state = State::AfterEquals;
            } else if (c == '/') {
                // Outside quotes a slash may only be the closing one; within a value it is an
                // ordinary character.
                bError = i + 1 >= text.size() || text[i + 1] != '>';
                state = State::Done;
            } else if (c == '\'' || c == '"' || c == '>') {
                bError = true;
            } else {
                name += c;
                bError = name.size() > kMaxPropertyText;
            }
            break;
        case State::AfterEquals:
            if (IsBlank(c)) break;
            if (c == '\'' || c == '"') {
                cQuote = c;
                state = State::Value;
            } else {
                bError = true;
            }
            break;
        case State::Value:
            // Only the quote that opened the value ends it, so the other kind may appear inside.
            if (c == cQuote) {
                m_Properties.Store(name, value);
                bStored = true;
                name.clear();
                value.clear();
                state = State::Name;
            } else {
                value += c;
                bError = value.size() > kMaxPropertyText;
            }
            break;
        case State::Done:
            break;
        }
        if (bError) break;
    }
    if (!bStored) return false;
    // Replaces the system colour set by the constructor; without the property that colour stays.
    if (const char* pszColor = m_Properties.Find("textcolor")) m_TextColor = ParseColor(pszColor);
    if (const char* pszColor = m_Properties.Find("backcolor")) m_BackColor = ParseColor(pszColor);
    return true;
}

// Tries colour names, system colour names, hexadecimal and then decimal. The given text is the
// prefix here, so "lightg" is enough for lightgray. Numbers are in COLORREF order: "0x0000FF" and
// "255" are both red. Null, empty or unreadable text gives 0, which is black.
COLORREF SDKCustCtrlC::ParseColor(const char* pszText) {
    if (!pszText || !*pszText) return 0;
    for (const NamedColor& c : kNamedColors)
        if (KelStartsNoCase(c.pszName, pszText)) return c.value;
    for (const SystemColor& c : kSystemColors)
        if (KelStartsNoCase(c.pszName, pszText)) return GetSysColor(c.iIndex);
    if (pszText[0] == '0' && (pszText[1] == 'x' || pszText[1] == 'X')) {
        std::uint32_t u = 0;
        for (const char* p = pszText + 2; std::isxdigit(static_cast<unsigned char>(*p)); ++p) {
            const char c = Lower(*p);
            u = (u << 4) | static_cast<std::uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
        }
        return u;
    }
    const char* p = pszText;
    return static_cast<COLORREF>(KelParseDecimal(p));
}

// ---- Shared pieces of the classes ----

int KelWithErrorId(int iCode, std::uint16_t wErrorId) {
    // Only codes from -65536 to -1 have a high half of all ones; others pass unchanged. Code -5
    // with id 7 becomes 0xFFFB0007: the code moves to the high half and the id fills the low one.
    if ((static_cast<std::uint32_t>(iCode) >> 16) != 0xFFFFu) return iCode;
    return static_cast<int>((static_cast<std::uint32_t>(iCode) << 16) | wErrorId);
}

LRESULT KelColorAnswer(SDKCustCtrlC& c, HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    // The default handling runs first because it sets the system colours in the device context,
    // which the two calls below then replace. Its result is the background brush and must be
    // returned.
    const LRESULT r = SDKCustCtrlC::DefWndProc(hWnd, uMessage, wParam, lParam);
    HDC hdc = reinterpret_cast<HDC>(wParam);
    SetTextColor(hdc, c.TextColor());
    SetBkColor(hdc, c.BackColor());
    return r;
}

void SDKCustCtrlC::ShowError(int iCode) {
    if (m_pUi) m_pUi->Host().ShowError(iCode);
}

bool SDKCustCtrlC::ScanActive() const { return m_pUi && m_pUi->Host().IsScanActive(); }

// An error thrown by the tag counts as being in scope, so it does not disable the control.
bool SDKCustCtrlC::OutOfWindowScope() const {
    if (!m_pTag) return false;
    try {
        return m_pTag->IsOutOfWindowScope();
    } catch (int) {
        return false;
    }
}

bool SDKCustCtrlC::DebugCaptions() const { return m_pUi && m_pUi->DebugCaptions(); }

void SDKCustCtrlC::EnableBoth(bool bEnable) {
    if (m_hInner) EnableWindow(m_hInner, bEnable);
    if (m_hOuter) EnableWindow(m_hOuter, bEnable);
}

void SDKCustCtrlC::HideWithCompanions() {
    // Disabling comes first because ShowCompanions copies the inner control's state, which leaves
    // the companions disabled too.
    EnableBoth(false);
    ShowBoth(false);
    ShowCompanions(false);
}

void SDKCustCtrlC::ShowBoth(bool bShow) {
    if (m_hInner) ShowWindow(m_hInner, bShow ? SW_SHOW : SW_HIDE);
    if (m_hOuter) ShowWindow(m_hOuter, bShow ? SW_SHOW : SW_HIDE);
}

void SDKCustCtrlC::SetBothTexts(const char* pszText) {
    if (m_hInner) SetWindowTextA(m_hInner, pszText);
    if (m_hOuter) SetWindowTextA(m_hOuter, pszText);
}

// The formats must fit the arguments: pszNumbered takes an int and a string, pszNamed two strings.
// The id is preferred when it is not 0, and without a tag the caption is empty.
std::string SDKCustCtrlC::DebugCaption(const char* pszNumbered, const char* pszNamed,
                                       const char* pszValue) const {
    char szText[300] = "";
    if (m_pTag && m_pTag->GetTagId() != 0)
        std::snprintf(szText, sizeof szText, pszNumbered, static_cast<int>(m_pTag->GetTagId()), pszValue);
    else if (m_pTag)
        std::snprintf(szText, sizeof szText, pszNamed, m_pTag->GetName(), pszValue);
    return szText;
}

// True tells the caller to go on refreshing. False means either a timer refresh this tag does not
// want, with visibility left as it was, or a tag that is not shown, whose windows are now hidden.
// The tag must be bound, as it is used unchecked.
bool SDKCustCtrlC::BeginRefresh() {
    UpdateColors();
    m_pTag->OnDialogRefresh(GetParent(m_hOuter));
    if (m_pUi->IsTimerRefresh() && !m_pTag->RefreshOnTimer()) return false;
    if (m_pTag->IsShown()) return true;
    HideWithCompanions();
    return false;
}

bool SDKCustCtrlC::ShowByTag(bool bAllowed) {
    if (!m_pTag->IsShown()) {
        HideWithCompanions();
        return false;
    }
    ShowBoth(true);
    // One objection is enough to disable: the caller, the tag, a running scan or the window scope.
    // It has to precede ShowCompanions, which passes the state on.
    EnableBoth(bAllowed && m_pTag->IsEnabled() && !ScanActive() && !OutOfWindowScope());
    ShowCompanions(true);
    return true;
}

// Until this runs, FromWindow gives null for the window and DefWndProc falls back to the system's
// handling.
void SDKCustCtrlC::Attach(HWND hOuter, HWND hInner) {
    m_hOuter = hOuter;
    m_hInner = hInner;
    SetWindowLongPtrA(hOuter, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

SDKCustCtrlC* SDKCustCtrlC::FromWindow(HWND hWnd) {
    return reinterpret_cast<SDKCustCtrlC*>(GetWindowLongPtrA(hWnd, GWLP_USERDATA));
}

// ---- The common window procedure ----

LRESULT SDKCustCtrlC::OnCreate(HWND hWnd, WPARAM wParam, LPARAM lParam) {
    const LRESULT result = DefWindowProcA(hWnd, WM_CREATE, wParam, lParam);
    m_pUi = KelCurrentUi();
    // A result of -1 makes Windows destroy the window, and WM_DESTROY then deletes the object, so
    // it must not be deleted here.
    if (!m_pUi) return -1;
    m_pUi->LinkControl(this);
    if (m_hInner) SendMessageA(m_hInner, WM_SETFONT, reinterpret_cast<WPARAM>(m_hFont), FALSE);
    char szText[kWindowTextLimit + 1] = "";
    GetWindowTextA(hWnd, szText, sizeof szText);
    std::string text = szText;
    // Cuts the properties off, or ParseText would take them into the last field.
    if (const std::size_t xml = FindNoCase(text, "<?xml"); xml != std::string::npos) text.resize(xml);
    try {
        ParseText(text.c_str());
        // Without a name the control stays unbound, so Refresh must cope with a null tag.
        if (!m_TagName.empty()) m_pTag = m_pUi->Host().GetTag(m_TagName.c_str());
        Refresh();
    } catch (int iCode) {
        // A tag that cannot be found fails the creation. Other errors are only reported, and the
        // control stays.
        if (!m_TagName.empty() && (iCode == KEL_ERR_BADPARAM || iCode == KEL_ERR_NOTAG)) {
            char szMessage[100];
            std::snprintf(szMessage, sizeof szMessage, "Can't find tag (%s)", m_TagName.c_str());
            MessageBoxA(nullptr, szMessage, "TOVEK Create Control", MB_OK | MB_ICONINFORMATION);
            return -1;
        }
        ShowError(iCode);
    }
    return result;
}

LRESULT SDKCustCtrlC::DefWndProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    SDKCustCtrlC* self = FromWindow(hWnd);
    if (!self) return DefWindowProcA(hWnd, uMessage, wParam, lParam);
    switch (uMessage) {
    case WM_CREATE:
        return self->OnCreate(hWnd, wParam, lParam);
    case WM_DESTROY:
        // Cleared before the delete so that messages still to come for this window find no object.
        SetWindowLongPtrA(hWnd, GWLP_USERDATA, 0);
        if (self->m_pUi) self->m_pUi->UnlinkControl(self);
        delete self;
        return DefWindowProcA(hWnd, uMessage, wParam, lParam);
    case WM_SETFOCUS:
        // The outer window never keeps the focus while it has an inner control to type into.
        if (self->m_hInner) SetFocus(self->m_hInner);
        return 0;
    case WM_ENABLE:
        if (self->m_hInner) EnableWindow(self->m_hInner, static_cast<BOOL>(wParam));
        return DefWindowProcA(hWnd, uMessage, wParam, lParam);
    case WM_MOUSEACTIVATE:
        return MA_ACTIVATE;
    case WM_SETFONT:
        // The handle is only remembered, not owned, and WM_GETFONT answers with it.
        self->m_hFont = reinterpret_cast<HFONT>(wParam);
        if (self->m_hInner) {
            SendMessageA(self->m_hInner, WM_SETFONT, wParam, lParam);
            InvalidateRect(self->m_hInner, nullptr, TRUE);
        }
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(self->m_hFont);
    case WM_WINDOWPOSCHANGED: {
        DefWindowProcA(hWnd, uMessage, wParam, lParam);
        const auto* pPos = reinterpret_cast<const WINDOWPOS*>(lParam);
        // Keeps the inner control the size of the outer window. The show and hide flags are
        // removed so that a move or resize leaves the inner control's visibility alone, and
        // SWP_NOMOVE holds it at the outer window's corner.
        if (self->m_hInner && pPos)
            SetWindowPos(self->m_hInner, pPos->hwndInsertAfter, 0, 0, pPos->cx, pPos->cy,
                         (pPos->flags & ~(SWP_SHOWWINDOW | SWP_HIDEWINDOW)) | SWP_NOZORDER | SWP_NOMOVE);
        return 0;
    }
    // The dialog sees only the outer window, so the inner control must say which keys it wants.
    case WM_GETDLGCODE:
    case CB_GETDROPPEDCONTROLRECT:
        return self->m_hInner ? SendMessageA(self->m_hInner, uMessage, wParam, lParam) : 0;
    default:
        // Lets a dialog treat the outer window as the button itself: BM_SETCHECK sent to it
        // reaches the inner control.
        if (uMessage >= kFirstButtonMessage && uMessage <= kLastButtonMessage)
            return self->m_hInner ? SendMessageA(self->m_hInner, uMessage, wParam, lParam) : 0;
        return DefWindowProcA(hWnd, uMessage, wParam, lParam);
    }
}
