/*
 * Checks how a driver error word is turned into a message and a return value. A word may be a
 * plain negative code or one packed with an error id, and both come back as the plain code. The
 * message is the description, the id detail if there is one, and the code in parentheses. Codes of
 * zero or more are returned unchanged and produce no message.
 */
#include <gtest/gtest.h>

#include <memory>

#include "core/drverror.h"
#include "base/entry.h"
#include "model/sdkspew.h"

namespace {

TEST(FormatDriverError, PlainAndPackedCodes) {
    auto pDriver = std::make_unique<sdkspewC>();
    char szText[KEL_FORMAT_ERROR_BUFFER];

    EXPECT_EQ(FormatDriverError(pDriver.get(), KEL_ERR_BADPARAM, szText, 0), KEL_ERR_BADPARAM);
    EXPECT_STREQ(szText, "Bad parameter (-4501)");

    EXPECT_EQ(FormatDriverError(pDriver.get(), KelPackError(KEL_ERR_BADPARAM, 7), szText, 0),
              KEL_ERR_BADPARAM);
    EXPECT_STREQ(szText, "Bad parameter [error id 7] (-4501)");

    // A last argument of 1 leaves the id out of the text; the returned code is the same as before.
    EXPECT_EQ(FormatDriverError(pDriver.get(), KelPackError(KEL_ERR_BADPARAM, 7), szText, 1),
              KEL_ERR_BADPARAM);
    EXPECT_STREQ(szText, "Bad parameter (-4501)");

    // Error id 0 has no detail text.
    EXPECT_EQ(FormatDriverError(pDriver.get(), KelPackError(KEL_ERR_NOMEMORY, 0), szText, 0),
              KEL_ERR_NOMEMORY);
    EXPECT_STREQ(szText, "Out of memory (-4500)");

    // Without a driver a packed word is reduced to its code.
    EXPECT_EQ(FormatDriverError(nullptr, KelPackError(KEL_ERR_CANCELLED, 3), szText, 0), KEL_ERR_CANCELLED);
    EXPECT_STREQ(szText, "Cancelled (-4526)");
}

TEST(FormatDriverError, NonNegativeCodesWriteNothing) {
    // The preset text shows whether anything was written, which an uninitialised buffer couldn't.
    char szText[KEL_FORMAT_ERROR_BUFFER] = "untouched";
    EXPECT_EQ(FormatDriverError(nullptr, 0, szText, 0), 0);
    EXPECT_EQ(FormatDriverError(nullptr, 5, szText, 0), 0);
    EXPECT_STREQ(szText, "untouched");
    EXPECT_EQ(ShowScannerError(nullptr, 0), 0);
}

} // namespace
