/*
 * Turns a message code into its name by a linear search of a table that KEL_MESSAGES builds at
 * compile time, and prints a code it does not find as hex.
 */
#include <cstdio>
#include <iterator>

#include "api/kelapi.h"
#include "api/msgnames.h"

namespace {

struct MessageName {
    std::uint32_t wCode;
    const char* pszName;
};

constexpr MessageName kMessageNames[] = {
#define KEL_MESSAGE_NAMED(name, code) {code, #name},
#define KEL_MESSAGE_UNNAMED(name, code)
    KEL_MESSAGES(KEL_MESSAGE_NAMED, KEL_MESSAGE_UNNAMED)
#undef KEL_MESSAGE_NAMED
#undef KEL_MESSAGE_UNNAMED
};
// Unnamed messages expand to nothing, so adding a named one must raise this count.
static_assert(std::size(kMessageNames) == 79);

} // namespace

const char* GetMessageName(std::uint32_t wCode) {
    for (const MessageName& entry : kMessageNames)
        if (entry.wCode == wCode) return entry.pszName;
    // The next unnamed code on the same thread overwrites this text, so a caller that keeps it
    // must copy it.
    thread_local char s_szUnnamed[16];
    std::snprintf(s_szUnnamed, sizeof s_szUnnamed, "%04x", static_cast<unsigned>(wCode));
    return s_szUnnamed;
}

// For the verifier: the table's size and rows.
int GetMessageNameCount() {
    return static_cast<int>(std::size(kMessageNames));
}
std::uint32_t GetMessageNameCode(int i) {
    return kMessageNames[i].wCode;
}
