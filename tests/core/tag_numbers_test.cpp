#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "api/tagnumbers.h"

namespace {

// The first number or name that two rows share, as "Name (n) and Other (m)"; empty when there is none.
std::string FindSharedNumberOrName(const std::vector<KelTagNumberC>& rows) {
    for (std::size_t i = 0; i < rows.size(); ++i)
        for (std::size_t j = i + 1; j < rows.size(); ++j)
            if (rows[i].wNumber == rows[j].wNumber || std::strcmp(rows[i].pszName, rows[j].pszName) == 0)
                return std::string(rows[i].pszName) + " (" + std::to_string(rows[i].wNumber) + ") and " +
                       rows[j].pszName + " (" + std::to_string(rows[j].wNumber) + ")";
    return "";
}

std::vector<KelTagNumberC> List() { return {std::begin(g_KelTagNumbers), std::end(g_KelTagNumbers)}; }

TEST(TagNumbers, EveryNumberHasOneName) {
    EXPECT_EQ(FindSharedNumberOrName(List()), "");
    // The walk itself finds a second name of a number and a name used twice.
    auto twice = List();
    twice.push_back({"FixupWord", 41055, KelTagScope::PRIVATE});
    EXPECT_EQ(FindSharedNumberOrName(twice), "LineAlignment (41055) and FixupWord (41055)");
    auto sameName = List();
    sameName.push_back({"Window", 1691, KelTagScope::INTERFACE});
    EXPECT_EQ(FindSharedNumberOrName(sameName), "Window (1690) and Window (1691)");
}

} // namespace
