// A setting's translated text as a host reads it: read again, it comes without asking the localisation
// library; a driver created again (which opens its table) and another user-interface language show the
// library's new answer.
#include "start_fixture.h"

#include <string>
#include <vector>

#include "api/tagnumbers.h"
#include "common/journal.h"

namespace {

using hosttest::Ptr;
using hosttest::StartTest;
using hosttest::Word;

class TranslationHostTest : public StartTest {
protected:
    void SetUp() override {
        StartTest::SetUp();
        wchar_t szTemp[MAX_PATH];
        GetTempPathW(MAX_PATH, szTemp);
        m_prefix = std::wstring(szTemp) + L"kel_translation_" + std::to_wstring(GetCurrentProcessId());
        m_journal = m_prefix + L".jnl";
        journal::SetSwitch(L"KEL_TOOLKIT_JOURNAL", m_journal.c_str());
    }
    void TearDown() override {
        journal::SetSwitch(L"KEL_TOOLKIT_JOURNAL", nullptr);
        journal::SetSwitch(L"KEL_TOOLKIT_FAIL", nullptr);
        SetEnvironmentVariableW(L"KEL_LOC_TABLE", nullptr);
        StartTest::TearDown();
        for (const std::wstring& table : m_tables)
            DeleteFileW(table.c_str());
        DeleteFileW(m_journal.c_str());
    }

    // The stand-in's table from now on: "English<TAB>translation" lines.
    void UseTable(const std::string& text) {
        const std::wstring table = m_prefix + L"_" + std::to_wstring(m_tables.size()) + L".txt";
        HANDLE h = CreateFileW(table.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        DWORD cb = 0;
        WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &cb, nullptr);
        CloseHandle(h);
        m_tables.push_back(table);
        SetEnvironmentVariableW(L"KEL_LOC_TABLE", table.c_str());
    }
    std::string Text(std::uint16_t wTag) {
        char szText[256] = "unchanged";
        EXPECT_EQ(host->Send(KEL_TAG_GET_ASCII, Word(wTag, sizeof szText), Ptr(szText)), 0);
        return szText;
    }
    std::string Dither() { return Text(keltag::Dither); }
    // The localisation library's lookups so far.
    int Lookups() const {
        const auto text = settingsfiles::ReadFile(m_journal);
        int n = 0;
        for (std::size_t at = 0; text && (at = text->find("yrloc ordinal 3 (", at)) != std::string::npos; ++at)
            ++n;
        return n;
    }
    void Restart() {
        ASSERT_EQ(host->DestroyDriver(), 0);
        ASSERT_EQ(host->CreateDriver(), 0);
        const KelResult r = host->Send(KEL_DRV_SDRIVER);
        ASSERT_EQ(r, 0) << zent::DescribeResult(r);
    }

    std::wstring m_prefix, m_journal;
    std::vector<std::wstring> m_tables;
};

TEST_F(TranslationHostTest, ARepeatedReadKeepsTheTranslationUntilTheTableOrTheLanguageChanges) {
    UseTable("None\tKeine\nCORVO HN-Z700\tKorvo HN-Z700\n");
    StartOnVirtual();
    ASSERT_EQ(Dither(), "Keine");
    // A text of any value that is its own default: translated on every read, as on the first.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(Text(keltag::ScannerModel), "Korvo HN-Z700");
    const int iLookups = Lookups();
    EXPECT_EQ(Dither(), "Keine");
    EXPECT_EQ(Text(keltag::ScannerModel), "Korvo HN-Z700");
    EXPECT_EQ(Lookups(), iLookups);

    // A message that changes something, with the language as it was, keeps what was looked up.
    std::int32_t lUnits = -1;
    ASSERT_EQ(host->Send(KEL_TAG_GET_LONG, Word(keltag::Units), Ptr(&lUnits)), 0);
    ASSERT_EQ(host->Send(KEL_TAG_SET_LONG, Word(keltag::Units), lUnits), 0);
    EXPECT_EQ(Dither(), "Keine");
    EXPECT_EQ(Lookups(), iLookups) << settingsfiles::ReadFile(m_journal).value_or("");

    // The driver created again opens its table again.
    UseTable("None\tNichts\n");
    Restart();
    EXPECT_EQ(Dither(), "Nichts");

    // Another language, seen at the host's next message that is not a pure read.
    UseTable("None\tAucun\n");
    journal::SetSwitch(L"KEL_TOOLKIT_FAIL", L"yrloc:5=1036");
    ASSERT_EQ(host->Send(KEL_TAG_SET_LONG, Word(keltag::Units), lUnits), 0);
    EXPECT_EQ(Dither(), "Aucun");
    Finish();
}

} // namespace
