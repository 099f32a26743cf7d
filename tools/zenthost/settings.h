// The driver's settings as a host reads and sets them: by catalogue name or number, checked against the
// choices the driver offers now.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace zent {

class Host;

// The choices a setting offers, as the host reads them.
struct Offer {
    std::int16_t nType = 0;
    bool bAny = false;
    bool bRange = false;
    double dMin = 0, dMax = 0, dStep = 0;
    std::vector<double> numbers;
    std::vector<std::string> texts; // as the driver gives them (ANSI)
};

// The catalogue's name of a setting number; null when it has none.
const char* SettingName(std::uint32_t wTag);
// A setting's number by its catalogue name (letter case ignored) or by its number's digits.
std::optional<std::uint32_t> SettingNumber(const std::wstring& nameOrNumber);
// "PageSize (1294)", or "setting 4444" for a number the catalogue does not name.
std::string SettingLabel(std::uint32_t wTag);

bool ParseLong(const std::wstring& text, std::int32_t& lOut);
std::string FormatNumber(double d);

// The setting's choices now; nothing, with why, when the driver does not tell them.
std::optional<Offer> ReadOffer(Host& host, std::uint32_t wTag, std::string& why);

enum class SetOutcome {
    Set,
    NotOffered, // the value is no choice of the setting, or of the wrong kind
    Refused,    // the driver refused the set
};

// Checks value against the setting's choices, then sets it; why says what went wrong, naming the setting.
SetOutcome SetSetting(Host& host, std::uint32_t wTag, const std::wstring& value, std::string& why);

// Every numbered setting the driver offers now, in its order: number, name, type, value and choices.
void PrintSettings(Host& host, std::FILE* out);

} // namespace zent
