/*
 * Holds the message name table to 79 different codes, and to the rule that a code without a name
 * of its own reads as four hexadecimal digits: 274 is 0x112 and gives "0112".
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "api/msgnames.h"

namespace {

TEST(MessageNames, TableHasUniqueCodes) {
    std::set<std::uint32_t> codes;
    for (int i = 0; i < GetMessageNameCount(); ++i)
        EXPECT_TRUE(codes.insert(GetMessageNameCode(i)).second)
            << "code " << GetMessageNameCode(i) << " twice";
    EXPECT_EQ(codes.size(), 79u);
}

TEST(MessageNames, NamedAndUnnamedCodes) {
    EXPECT_STREQ(GetMessageName(1296), "KEL_DRV_NDRIVER");
    EXPECT_STREQ(GetMessageName(1062), "KEL_CHOICE_MODIFY_ASCII");
    EXPECT_STREQ(GetMessageName(274), "0112");
    EXPECT_STREQ(GetMessageName(293), "0125");
}

} // namespace
