// The toolkit stand-ins' journal and failure switch, seen from a host: the module's calls of the default
// services library are recorded, and a listed call fails with the listed result.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/journal.h"
#include "host_fixture.h"

namespace {

using hosttest::HostTest;

// Sets the journal variables for one test and clears them afterwards.
class JournalTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        wchar_t szDir[MAX_PATH];
        GetTempPathW(MAX_PATH, szDir);
        wchar_t szFile[MAX_PATH];
        GetTempFileNameW(szDir, L"kjn", 0, szFile);
        m_path = szFile;
        journal::SetSwitch(L"KEL_TOOLKIT_JOURNAL", m_path.c_str());
    }
    void TearDown() override {
        journal::SetSwitch(L"KEL_TOOLKIT_JOURNAL", nullptr);
        journal::SetSwitch(L"KEL_TOOLKIT_FAIL", nullptr);
        DeleteFileW(m_path.c_str());
    }
    std::string Journal() const {
        std::ifstream in(std::filesystem::path(m_path), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::wstring m_path;
};

TEST_F(JournalTest, ErrorTextCallIsRecordedWithItsResult) {
    ASSERT_EQ(host.CreateDriver(), 0);
    char szText[128] = {};
    ASSERT_EQ(host.Send(KEL_DRV_GET_STRING, KEL_ERR_BADPARAM, reinterpret_cast<KelWord>(szText)), 0);
    EXPECT_STREQ(szText, "Bad parameter");
    const std::string journal = Journal();
    EXPECT_NE(journal.find("yrdflt ordinal 200 (-294977536, "), std::string::npos) << journal;
    EXPECT_NE(journal.find("\"Bad parameter\", 128) = 0\r\n"), std::string::npos) << journal;
    EXPECT_EQ(host.DestroyDriver(), 0);
}

TEST_F(JournalTest, ListedCallFailsWithListedResult) {
    ASSERT_EQ(host.CreateDriver(), 0);
    journal::SetSwitch(L"KEL_TOOLKIT_FAIL", L"yrloc:3=0, yrdflt:200=-4403");
    char szText[128] = "unchanged";
    ASSERT_EQ(host.Send(KEL_DRV_GET_STRING, KEL_ERR_BADPARAM, reinterpret_cast<KelWord>(szText)), 0);
    EXPECT_STREQ(szText, "");
    EXPECT_NE(Journal().find("yrdflt ordinal 200 (-294977536, "), std::string::npos);
    EXPECT_NE(Journal().find(") = -4403\r\n"), std::string::npos) << Journal();

    // Read at each call: without the variable the same call succeeds again.
    journal::SetSwitch(L"KEL_TOOLKIT_FAIL", nullptr);
    ASSERT_EQ(host.Send(KEL_DRV_GET_STRING, KEL_ERR_BADPARAM, reinterpret_cast<KelWord>(szText)), 0);
    EXPECT_STREQ(szText, "Bad parameter");
    EXPECT_EQ(host.DestroyDriver(), 0);
}

} // namespace
