// zenthost scan [options] OUTPUT: scans a batch from the module in moduleFolder into image files.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace zent {

inline constexpr int SCAN_EXIT_DONE = 0;
inline constexpr int SCAN_EXIT_FAILED = 1;    // the driver or a file failed
inline constexpr int SCAN_EXIT_BAD_INPUT = 2; // an option, a value the driver does not offer, an output

inline constexpr const wchar_t* SCAN_DEFAULT_DEVICE = L"CORVO HN-Z700 on Virtual";
// The virtual scanner reads its scenario from the file this variable names.
inline constexpr const wchar_t* SCAN_SCENARIO_VARIABLE = L"HNZ_VSCAN_SCENARIO";

// args are the words after "scan". Lines per page, the summary and --help go to out, failures to err.
int ScanCommand(const std::vector<std::wstring>& args, const std::wstring& moduleFolder, std::FILE* out,
                std::FILE* err);

void ScanUsage(std::FILE* out);

// Stores "MODEL on CONNECTION" as the driver's device in the per-user settings file, as an operator's
// choice in the driver's device dialog does; false with why when it cannot.
bool StoreDevice(const std::wstring& device, std::string& why);
// The device the settings file names, "MODEL on CONNECTION"; empty when none is stored.
std::wstring StoredDevice();

} // namespace zent
