// A software thresholder for the driver's start tests, loaded as THR.DLL from the test program's folder.
// KEL_THR_FAIL names an entry point that answers 1 instead of 0; KEL_THR_KINDS lists the kinds of its
// properties, comma-separated, first property first (default "1,2"); KEL_THR_VERSION is its version text.
// KEL_THR_JOURNAL names a file to which every call appends its name.
#include <windows.h>

#include "api/kelapi.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pipeline/sdkthresh.h"

namespace {

// An empty value counts as unset, and so does one longer than 511 characters: the call then
// returns the size it needs, which is not below 512, and the default is used.
std::string Env(const char* pszName, const char* pszDefault) {
    char szValue[512];
    const DWORD n = GetEnvironmentVariableA(pszName, szValue, sizeof szValue);
    return n > 0 && n < sizeof szValue ? std::string(szValue, n) : std::string(pszDefault);
}

// The name is journalled before the answer is chosen, so an entry point told to fail still leaves
// its line. The file is opened and closed on each call, which lets a test read it while the
// library stays loaded.
std::int32_t Call(const char* pszName) {
    const std::string journal = Env("KEL_THR_JOURNAL", "");
    if (!journal.empty()) {
        if (FILE* f = std::fopen(journal.c_str(), "ab")) {
            std::fprintf(f, "%s\n", pszName);
            std::fclose(f);
        }
    }
    return Env("KEL_THR_FAIL", "") == pszName ? 1 : 0;
}

std::vector<std::uint32_t> Kinds() {
    std::vector<std::uint32_t> kinds;
    const std::string text = Env("KEL_THR_KINDS", "1,2");
    // "1,2" gives 1, steps over the comma and gives 2. A character other than a comma after a
    // number ends the list, so "1;2" gives just 1. Text without digits adds a 0.
    for (const char* p = text.c_str(); *p;) {
        char* pEnd = nullptr;
        kinds.push_back(static_cast<std::uint32_t>(std::strtoul(p, &pEnd, 10)));
        p = *pEnd == ',' ? pEnd + 1 : pEnd;
        if (pEnd == p && *p) break;
    }
    return kinds;
}

// Only the address of this variable matters: ThrOpen hands it out as the handle and ThrClose
// compares against it.
int g_iOpened = 0;

} // namespace

extern "C" {

std::int32_t KEL_CALLBACK ThrVerLen(std::int32_t* pcch) {
    *pcch = static_cast<std::int32_t>(Env("KEL_THR_VERSION", "Test thresholder 1.0").size());
    return Call("ThrVerLen");
}
std::int32_t KEL_CALLBACK ThrVerCopy(char* psz, std::int32_t cch) {
    const std::string v = Env("KEL_THR_VERSION", "Test thresholder 1.0");
    // The terminator is copied too, so the 20-character default needs cch of at least 21. With
    // less, psz stays untouched and the answer is the same.
    if (cch > static_cast<std::int32_t>(v.size())) std::memcpy(psz, v.c_str(), v.size() + 1);
    return Call("ThrVerCopy");
}
std::int32_t KEL_CALLBACK ThrEnum(std::int32_t* plCount) {
    *plCount = static_cast<std::int32_t>(Kinds().size());
    return Call("ThrEnum");
}
std::int32_t KEL_CALLBACK ThrPropNum(std::int32_t lPosition, std::int32_t* plRecord) {
    const auto kinds = Kinds();
    // A refused request returns 2 before Call, so it leaves no line in the journal. Positions
    // count from 0.
    if (plRecord[0] != 0 || plRecord[1] != 1 || plRecord[2] != 31 || lPosition < 0 ||
        static_cast<std::size_t>(lPosition) >= kinds.size())
        return 2;
    plRecord[3] = static_cast<std::int32_t>(kinds[static_cast<std::size_t>(lPosition)]);
    return Call("ThrPropNum");
}
std::int32_t KEL_CALLBACK ThrPropHndl(void*, std::int32_t*) { return Call("ThrPropHndl"); }
std::int32_t KEL_CALLBACK ThrOpen(SDKThrOpenedC* p, std::uint32_t dwFlags) {
    if (p->lKind != THR_KIND_HIGHEST_SPEED || dwFlags != THR_SPEED_HIGHEST) return 2;
    p->hThresholder = &g_iOpened;
    return Call("ThrOpen");
}
std::int32_t KEL_CALLBACK ThrClose(SDKThrOpenedC* p) {
    return p->hThresholder == &g_iOpened ? Call("ThrClose") : 2;
}
std::int32_t KEL_CALLBACK ThrInit() { return Call("ThrInit"); }
std::int32_t KEL_CALLBACK ThrDeInit() { return Call("ThrDeInit"); }
}
