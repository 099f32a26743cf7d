// The virtual scanner's scenario: an INI text that tests write to steer the device.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vscan {

// A capability as the scenario gives it: "default;v1,v2,..." or "default;min..max"; empty: not offered.
struct CapabilitySpec {
    std::wstring key;
    bool bOffered = true;
    std::wstring defaultText;
    bool bRange = false;
    std::wstring minText, maxText;
    std::vector<std::wstring> values;
};

enum class ErrorVia { Result, Delegate, Cancel, Cancelled };

struct ErrorSpec {
    std::int32_t lCode = 0;         // 0: no injected error
    int iAt = 0;                    // a controller operation, or 0
    int iAfterPages = -1;           // images of a scan before the error, or -1
    int iBeforeSheet = 0;           // the sheet serial the error comes before it is fed, or 0
    std::pair<int, int> face{0, 0}; // the face whose reading fails (sheet serial, 0 front or 1 back)
    long long llAfterBytes = -1;    // bytes of that face read before the error, or -1
    ErrorVia via = ErrorVia::Result;
    int iTimes = 1;
};

struct Scenario {
    std::wstring name = L"CORVO HN-Z700";
    std::vector<int> finders{1, 3, 4};
    std::wstring staticAddress; // empty: any dotted address
    std::wstring journalPath;
    bool bJournalling = true; // false: the journal takes no lines (the benchmarks' scans)
    std::wstring generation;
    int iSearchMs = 10; // how long the device search takes: within the second the adapter gives it
    int iSheets = 3;
    std::set<std::pair<int, int>> blankFaces; // (sheet serial, 0 front or 1 back)
    std::set<int> jams, doubleFeeds;          // sheet serials
    double dPageWidth = 8.5, dPageHeight = 11.0;
    int iDelayMs = 0;
    int iHoldSheet = 0; // the first time this sheet leaves the feeder, it waits there for a stop or cancel
    std::uint32_t dwReadLimit = 0; // 0: no limit
    int iReadDelayMs = 0;
    bool bJamStays = true;  // a jammed sheet stays first in the feeder
    bool bOneImage = false; // every face the first one's image, rendered once (for the benchmark)
    bool bDocumentOnGlass = true;
    bool bCoverOpen = false;
    ErrorSpec error;
    std::vector<std::pair<std::wstring, std::wstring>> dialog; // keys the settings dialog sets
    std::vector<CapabilitySpec> capabilities;                  // engine order
};

// The HN-Z700's capabilities, in engine order.
std::vector<CapabilitySpec> DefaultCapabilities();

// A line of a scenario that cannot be understood: its number (from 1), its text, and its section and key
// (both empty for a section line).
struct ScenarioFault {
    int iLine = 0;
    std::wstring line, section, key;
};

// False with the offending line when a line cannot be understood.
bool ParseScenario(const std::wstring& text, Scenario& out, ScenarioFault& fault);

bool IsDottedAddress(const std::wstring& address);

} // namespace vscan
