// A software thresholder for the driver's start tests, loaded as THR.DLL from the test program's folder.
// KEL_THR_FAIL names an entry point that answers 1 instead of 0; KEL_THR_KINDS lists the kinds of its
// properties, comma-separated, first property first (default "1,2"); KEL_THR_VERSION is its version text.
// KEL_THR_JOURNAL names a file to which every call appends its name.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/thresholder.h"

namespace {

std::string Env(const char* pszName, const char* pszDefault) {
    char szValue[512];
    const DWORD n = GetEnvironmentVariableA(pszName, szValue, sizeof szValue);
    return n > 0 && n < sizeof szValue ? std::string(szValue, n) : std::string(pszDefault);
}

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
    for (const char* p = text.c_str(); *p;) {
        char* pEnd = nullptr;
        kinds.push_back(static_cast<std::uint32_t>(std::strtoul(p, &pEnd, 10)));
        p = *pEnd == ',' ? pEnd + 1 : pEnd;
        if (pEnd == p && *p) break;
    }
    return kinds;
}

} // namespace

extern "C" {

std::int32_t KEL_CALLBACK ThrVerLen(std::uint32_t* pcch) {
    *pcch = static_cast<std::uint32_t>(Env("KEL_THR_VERSION", "Test thresholder 1.0").size());
    return Call("ThrVerLen");
}
std::int32_t KEL_CALLBACK ThrVerCopy(char* psz, std::uint32_t cch) {
    const std::string v = Env("KEL_THR_VERSION", "Test thresholder 1.0");
    if (cch > v.size()) std::memcpy(psz, v.c_str(), v.size() + 1);
    return Call("ThrVerCopy");
}
std::int32_t KEL_CALLBACK ThrEnum(std::uint32_t* pdwCount) {
    *pdwCount = static_cast<std::uint32_t>(Kinds().size());
    return Call("ThrEnum");
}
std::int32_t KEL_CALLBACK ThrPropNum(std::uint32_t dwPosition, ThrPropertyRecord* p) {
    const auto kinds = Kinds();
    if (p->dwWord0 != 0 || p->dwWord1 != 1 || p->dwWord2 != 31 || dwPosition >= kinds.size()) return 2;
    p->dwKind = kinds[dwPosition];
    return Call("ThrPropNum");
}
std::int32_t KEL_CALLBACK ThrPropHndl(ThrHandleRecord*, std::uint32_t, KelWord) { return Call("ThrPropHndl"); }
std::int32_t KEL_CALLBACK ThrOpen(ThrHandleRecord* p, std::uint32_t dwFlags) {
    if (p->dwKind != 5 || dwFlags != THR_HIGHEST_SPEED) return 2;
    p->hHandle = 0x1234;
    return Call("ThrOpen");
}
std::int32_t KEL_CALLBACK ThrClose(ThrHandleRecord* p) { return p->hHandle == 0x1234 ? Call("ThrClose") : 2; }
std::int32_t KEL_CALLBACK ThrInit() { return Call("ThrInit"); }
std::int32_t KEL_CALLBACK ThrDeInit() { return Call("ThrDeInit"); }
}
