/*
 * Turns texts and result codes into what the host prints. Wide text is the hub between UTF-8 and
 * the ANSI code page, and two private converters do the work behind the public text functions.
 * Explaining a code asks the driver first, when there is a handle, and falls back to the table of
 * words here, then to a fixed phrase. Nothing here keeps state between calls.
 */
#include "words.h"

#include <cstdio>
#include <cwctype>

#include "zenthost.h"

namespace zent {

namespace {

// The first call only measures and the second fills. The length is passed explicitly, so no
// terminator is counted and embedded nulls survive. When measuring fails, n is 0 and the result is
// empty.
std::string FromWide(UINT uCodePage, const std::wstring& text) {
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(uCodePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    WideCharToMultiByte(uCodePage, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                        nullptr);
    return out;
}

std::wstring ToWide(UINT uCodePage, const std::string& text) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(uCodePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    MultiByteToWideChar(uCodePage, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

// Only line ends and spaces go; a trailing tab stays.
std::string TrimEnd(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

struct Words {
    int iCode;
    const char* pszWords;
};

// The codes a host meets most, for those the module gives no text of its own.
constexpr Words kWords[] = {
    {-4401, "no page: the feeder or the glass is empty"},
    {-4409, "the scan engine found no scanner"},
    {-4429, "the scanner's cover is open"},
    {-4430, "double feed detected"},
    {-4432, "the scanner's connection cannot be selected or opened"},
    {-4433, "not offered here"},
    {-4501, "a value the driver does not take"},
    {-4502, "no such setting"},
    {-4505, "the scan engine refused a value (for the virtual scanner: a scenario line it cannot read)"},
    {-4507, "the scanner is busy"},
    {-4512, "a file cannot be written"},
    {-4515, "a file cannot be opened"},
    {-4522, "the end of the page"},
    {-4526, "cancelled"},
    {-4528, "an error of the scan engine that the driver does not know"},
    {-4536, "no scanner chosen yet: the settings file names no device (give one with --device)"},
    {-4631, "the network library cannot start"},
    {-4636, "cannot connect to the network scanner"},
    {-4639, "the network peer sent what cannot be read"},
    {-4640, "the network peer's greeting does not match"},
    {-4641, "the network peer closed the connection"},
    {-4646, "the network scanner knows no such share, or refuses it"},
    {-4649, "the network peer did not answer in time"},
};

} // namespace

std::string Utf8(const std::wstring& text) { return FromWide(CP_UTF8, text); }
// Goes by way of wide text, since Windows converts only between a code page and UTF-16.
std::string Utf8FromAnsi(const std::string& text) { return Utf8(ToWide(CP_ACP, text)); }
// A character the ANSI code page lacks is replaced, so this can lose text.
std::string Ansi(const std::wstring& text) { return FromWide(CP_ACP, text); }
std::wstring WideFromAnsi(const std::string& text) { return ToWide(CP_ACP, text); }

// Bytes from 0x80 up pass unchanged, so UTF-8 stays readable. A quote followed by a newline
// becomes \"\x0a.
std::string Escaped(const std::string& text) {
    std::string out;
    // Must be unsigned: as a signed char, a UTF-8 byte would be negative and pass the test for
    // control characters.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            char sz[8];
            std::snprintf(sz, sizeof sz, "\\x%02x", c);
            out += sz;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// 0x80070005 has the Win32 facility, so error 5 is looked up, yet the number printed is still the
// one passed in.
std::string SystemText(long hr) {
    const DWORD dwCode = static_cast<DWORD>(hr);
    // An HRESULT of a Win32 error reads as that error.
    const DWORD dwLookup = HRESULT_FACILITY(dwCode) == FACILITY_WIN32 ? HRESULT_CODE(dwCode) : dwCode;
    wchar_t* pszText = nullptr;
    // The system allocates the buffer, hence the address of the pointer in place of a buffer.
    // Inserts are ignored because no arguments are supplied for them.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, dwLookup, 0, reinterpret_cast<wchar_t*>(&pszText), 0, nullptr);
    std::string text = n > 0 && pszText ? TrimEnd(Utf8(std::wstring(pszText, n))) : std::string();
    if (pszText) LocalFree(pszText);
    char szCode[16];
    std::snprintf(szCode, sizeof szCode, "0x%08lx", static_cast<unsigned long>(dwCode));
    return (text.empty() ? std::string("system error") : text) + " (" + szCode + ")";
}

// An empty result means the code is not in the table; ExplainCode relies on that.
std::string OwnWords(int iCode) {
    for (const Words& w : kWords)
        if (w.iCode == iCode) return w.pszWords;
    return {};
}

std::string Explain(Host& host, KelResult result) {
    const int iCode = KelErrorNumber(result);
    std::string text;
    if (host.Handle()) {
        // Zeroed, so that a driver that writes nothing leaves an empty text and the fallback is
        // used; the answer of Send is not looked at.
        char szText[KEL_EXTENDED_ERROR_LENGTH] = {};
        // The plain code: a packed id would first be asked of the next driver, this host, which has no texts.
        host.Send(KEL_DRV_GET_STRING, static_cast<KelWord>(iCode), reinterpret_cast<KelWord>(szText));
        // Trimmed before the comparison below, which needs an exact match.
        text = TrimEnd(Utf8FromAnsi(szText));
        // "Error -4646" is the toolkit's stand-in for a code it has no text for.
        if (text == "Error " + std::to_string(iCode)) text.clear();
    }
    return text.empty() ? ExplainCode(result) : text + " (error " + std::to_string(iCode) + ")";
}

std::string ExplainCode(KelResult result) {
    const int iCode = KelErrorNumber(result);
    const std::string words = OwnWords(iCode);
    return (words.empty() ? std::string("no text for it") : words) + " (error " + std::to_string(iCode) + ")";
}

// Only the first equals sign splits: "--device=a=b" gives "--device" and "a=b". "--=x" stays
// whole, as its name would be empty.
std::vector<std::wstring> SplitOptions(const std::vector<std::wstring>& args) {
    std::vector<std::wstring> out;
    for (const std::wstring& arg : args) {
        const std::size_t eq = arg.find(L'=');
        if (arg.rfind(L"--", 0) == 0 && eq != std::wstring::npos && eq > 2) {
            out.push_back(arg.substr(0, eq));
            // "--name=" still yields a second, empty word.
            out.push_back(arg.substr(eq + 1));
        } else {
            out.push_back(arg);
        }
    }
    return out;
}

bool IsHelp(const std::wstring& arg) { return arg == L"--help" || arg == L"-h" || arg == L"/?"; }

} // namespace zent
