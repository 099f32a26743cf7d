// What zenthost prints: texts in UTF-8, peer texts escaped, codes explained in words.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "api/kelapi.h"

namespace zent {

class Host;

// Texts for the terminal (UTF-8) and for the module (the ANSI code page, as its messages take them).
std::string Utf8(const std::wstring& text);
std::string Utf8FromAnsi(const std::string& text);
std::string Ansi(const std::wstring& text);
std::wstring WideFromAnsi(const std::string& text);

// A text from elsewhere (a peer, a file) made safe to print on one line between quotes: control
// characters, quotes and backslashes as escapes.
std::string Escaped(const std::string& text);

// The system's text for a Win32 error or an HRESULT, with its number: "Access is denied. (0x80070005)".
std::string SystemText(long hr);

// zenthost's own short words for an interface error code; empty when it has none.
std::string OwnWords(int iCode);

// The module's text for an answer (its error-text message), or zenthost's own words where the module has
// none, with the error number: "Your original has fed incorrectly. (error -4707)". Without a driver handle
// only zenthost's words are given.
std::string Explain(Host& host, KelResult result);
// zenthost's own words for a code, with its number, where no driver is there to ask.
std::string ExplainCode(KelResult result);

// "--name=value" as the two words "--name" and "value"; other words as they are.
std::vector<std::wstring> SplitOptions(const std::vector<std::wstring>& args);

// True for --help, -h and /?.
bool IsHelp(const std::wstring& arg);

} // namespace zent
