/*
 * Turns a message code into a text for the log. GetMessageName searches a constant table and falls
 * back to the code in hexadecimal, while the two functions after it give out the table's size and
 * codes by index. The only writable storage is the fallback buffer, of which each thread has its
 * own.
 */
#include <cstdio>
#include <iterator>

#include "core/msgnames.h"

namespace {

struct MessageName {
    std::uint32_t wCode;
    const char* pszName;
};

// Names of the interface's message codes, for the log only.
constexpr MessageName kMessageNames[] = {
    {528, "KEL_DRV_SET_HERROR"},
    {259, "KEL_DRV_LOADED"},
    {512, "KEL_DRV_SET_ERROR"},
    {272, "KEL_DRV_SETNEXT"},
    {288, "KEL_DRV_SET_DIALOG"},
    {290, "KEL_DRV_CONFIGURE"},
    {291, "KEL_DRV_SET_MORE"},
    {304, "KEL_DRV_SWAP_WINDOWS"},
    {544, "KEL_DRV_GET_STRING"},
    {549, "KEL_DRV_GET_EXTENDED_ERROR_LENGTH"},
    {550, "KEL_DRV_GET_EXTENDED_ERROR"},
    {784, "KEL_TAG_GET_LONG"},
    {785, "KEL_TAG_GET_RATIONAL"},
    {786, "KEL_TAG_GET_ASCII"},
    {788, "KEL_TAG_GET_LENGTH"},
    {800, "KEL_TAG_SET_ASCII"},
    {801, "KEL_TAG_SET_LONG"},
    {802, "KEL_TAG_SET_RATIONAL"},
    {803, "KEL_TAG_SET_LENGTH"},
    {816, "KEL_TAG_GET_LONG_DEF"},
    {817, "KEL_TAG_GET_RATIONAL_DEF"},
    {818, "KEL_TAG_GET_ASCII_DEF"},
    {819, "KEL_TAG_GET_LENGTH_DEF"},
    {832, "KEL_TAG_SET_DEFAULT"},
    {833, "KEL_TAG_GET_FLAGS"},
    {834, "KEL_TAG_GET_TYPE"},
    {835, "KEL_TAG_SAVE_VALUE"},
    {836, "KEL_TAG_FLUSH_VALUE"},
    {837, "KEL_TAG_RESTORE_VALUE"},
    {838, "KEL_TAG_SAVE_FILE"},
    {839, "KEL_TAG_RESTORE_FILE"},
    {840, "KEL_TAG_SAVE_FILEEX"},
    {841, "KEL_TAG_RESTORE_FILEEX"},
    {1040, "KEL_CHOICE_GET_COUNT"},
    {1041, "KEL_CHOICE_GET_LONG"},
    {1042, "KEL_CHOICE_GET_RATIONAL"},
    {1043, "KEL_CHOICE_GET_ASCII"},
    {1044, "KEL_CHOICE_GET_ASCII_LEN"},
    {1045, "KEL_CHOICE_GET_FLAGS"},
    {1177, "KEL_DRV_EXTRADRIVER"},
    {1280, "KEL_DRV_EXTRASTACK"},
    {1281, "KEL_DRV_EXTRAPAGE"},
    {1282, "KEL_DRV_EXTRAZONE"},
    {1296, "KEL_DRV_NDRIVER"},
    {1297, "KEL_DRV_NSTACK"},
    {1298, "KEL_DRV_NPAGE"},
    {1299, "KEL_DRV_NZONE"},
    {1312, "KEL_DRV_SDRIVER"},
    {1313, "KEL_DRV_SSTACK"},
    {1314, "KEL_DRV_SPAGE"},
    {1315, "KEL_DRV_SZONE"},
    {1328, "KEL_DRV_EDRIVER"},
    {1329, "KEL_DRV_ESTACK"},
    {1330, "KEL_DRV_EPAGE"},
    {1331, "KEL_DRV_EZONE"},
    {1332, "KEL_DRV_NEXTPAGE"},
    {1344, "KEL_DRV_GET_TYPE"},
    {1536, "KEL_DRV_NDATA"},
    {1537, "KEL_DRV_SDATA"},
    {1538, "KEL_DRV_DATA"},
    {1539, "KEL_DRV_FORWARD"},
    {1540, "KEL_DRV_STACK"},
    {1541, "KEL_DRV_STRIP"},
    {1542, "KEL_DRV_SCANAHEADCLEAR"},
    {1543, "KEL_DRV_SENDGAMMA"},
    {1544, "KEL_DRV_SENDDITHER"},
    {1545, "KEL_DRV_READGAMMAFILE"},
    {1546, "KEL_DRV_READDITHERFILE"},
    {1547, "KEL_DRV_GETREGIONS"},
    {1640, "KEL_DRV_NETWORK_RESPOND"},
    {1641, "KEL_DRV_NETWORK_OPEN"},
    {1643, "KEL_DRV_NETWORK_OPENDIALOG"},
    {1056, "KEL_CHOICE_SET_LONG"},
    {1057, "KEL_CHOICE_SET_RATIONAL"},
    {1058, "KEL_CHOICE_SET_ASCII"},
    {1059, "KEL_CHOICE_SET_NEXT"},
    {1060, "KEL_CHOICE_MODIFY_LONG"},
    {1061, "KEL_CHOICE_MODIFY_RATIONAL"},
    {1062, "KEL_CHOICE_MODIFY_ASCII"},
};
// A row added or dropped stops the build until this number is changed with it.
static_assert(std::size(kMessageNames) == 79);

} // namespace

// The search runs from the first row to the last because the rows are not sorted: 528 stands
// before 259. If a code stood in two rows, the first would win. The result is never null.
const char* GetMessageName(std::uint32_t wCode) {
    for (const MessageName& entry : kMessageNames)
        if (entry.wCode == wCode) return entry.pszName;
    // The next unnamed code on the same thread overwrites this text, so a caller that needs two
    // such names at once must copy the first.
    thread_local char s_szUnnamed[16];
    // Pads to four digits, so 529 gives "0211". A 32-bit code needs at most eight digits, which
    // fits the buffer.
    std::snprintf(s_szUnnamed, sizeof s_szUnnamed, "%04x", static_cast<unsigned>(wCode));
    return s_szUnnamed;
}

// For the verifier: the table's size and rows.
int GetMessageNameCount() {
    return static_cast<int>(std::size(kMessageNames));
}
// The index is not checked: it must lie from 0 to GetMessageNameCount() - 1.
std::uint32_t GetMessageNameCode(int i) {
    return kMessageNames[i].wCode;
}
