// The log writer: line format, filters, hex dumps, the second module's file name, and many threads.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/sdkdefv.h"
#include "base/sdkprint.h"

namespace {

// Returns the table's own entry, not a copy. An unknown name throws, so a misspelt category fails
// the test instead of checking the wrong one.
const LogCategory& Category(const char* pszName) {
    for (const LogCategory& c : g_logCategories)
        if (std::strcmp(c.pszName, pszName) == 0) return c;
    throw std::runtime_error(pszName);
}

TEST(LogFormat, PrefixColumns) {
    // Milliseconds become seconds with three decimals, 12345 giving "12.345" in eight columns.
    // Then come the thread id in hex, the level, and the category padded to nine characters. A
    // thread id of more than five digits pushes the later columns to the right.
    EXPECT_EQ(logformat::Prefix(12345, 0x1a2c, 7, "SCAN_APP", 0), "  12.345 t1a2c  7:SCAN_APP  ");
    EXPECT_EQ(logformat::Prefix(5, 0x2c, 0, "DRVR_EVNT", 0), "   0.005 t2c    0:DRVR_EVNT ");
    // Each level of depth indents by four spaces, so depth 2 gives 8. Depth 25 in the next check
    // gives 40, so indenting stops at ten levels.
    EXPECT_EQ(logformat::Prefix(1000, 0xabcdef, 7, "IO_CMD", 2),
              "   1.000 tabcdef 7:IO_CMD    " + std::string(8, ' '));
    EXPECT_EQ(logformat::Prefix(0, 1, 7, "UNKNOWN", 25),
              "   0.000 t1     7:UNKNOWN   " + std::string(40, ' '));
    // Elapsed time is unsigned: a tick count that wrapped still counts forward.
    EXPECT_EQ(logformat::Prefix(0xFFFFFFFFu, 1, 7, "UNKNOWN", 0).substr(0, 12), "4294967.295 ");
}

TEST(LogFormat, LineEnds) {
    // All line ends at the tail are removed before a single "\r\n" is added, so an empty message
    // becomes just a line end. Line ends inside the text stay as they are.
    const std::pair<std::string, std::string> cases[] = {
        {"", "\r\n"},
        {"\r\n\n\r", "\r\n"},
        {"text", "text\r\n"},
        {"text\n\n", "text\r\n"},
        {"a\nb\r\n", "a\nb\r\n"},
    };
    for (const auto& [in, out] : cases) {
        char szBuffer[LOG_MESSAGE_BUFFER];
        std::strcpy(szBuffer, in.c_str());
        logformat::EndLine(szBuffer, sizeof szBuffer);
        EXPECT_EQ(std::string(szBuffer), out);
    }
    // A message filling the buffer keeps room for its line end.
    char szLong[LOG_MESSAGE_BUFFER];
    std::memset(szLong, 'x', sizeof szLong - 1);
    szLong[sizeof szLong - 1] = '\0';
    // There is no room left to append, so the last two characters give way to the line end and the
    // length stays the same.
    logformat::EndLine(szLong, sizeof szLong);
    EXPECT_EQ(std::strlen(szLong), static_cast<std::size_t>(LOG_MESSAGE_BUFFER - 1));
    EXPECT_EQ(std::string(szLong + LOG_MESSAGE_BUFFER - 4), "x\r\n");
}

TEST(LogFormat, HexDumpRows) {
    const std::string rule(58, '-');
    std::vector<unsigned char> data(600);
    // The values wrap after 255, so the 600 bytes hold every byte value at least twice.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i);

    auto rows = logformat::HexDumpRows("block", data.data(), 600, false);
    ASSERT_EQ(rows.size(), 8u); // description, rule, 4 rows of the first 64 bytes, etc, rule
    EXPECT_EQ(rows[0], "Description: block, Len 600\n");
    EXPECT_EQ(rows[1], rule);
    EXPECT_EQ(rows[2], "  0 - 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f ................");
    // Offset 32 is the third data row. A "%" is doubled in the text column, which makes this row
    // one character longer than the others.
    EXPECT_EQ(rows[4], " 32 - 20 21 22 23 24 25 26 27 28 29 2a 2b 2c 2d 2e 2f  !\"#$%%&'()*+,-./");
    EXPECT_EQ(rows[6], "      ...etc...\n");
    EXPECT_EQ(rows[7], rule);

    // With the flag set everything is shown: 600 bytes at 16 to a row need 38 rows, the last one
    // half full. Without it, 512 bytes still appear in full, while the 600 above were cut to 64.
    EXPECT_EQ(logformat::HexDumpRows("x", data.data(), 600, true).size(), 2u + 38u + 1u);
    EXPECT_EQ(logformat::HexDumpRows("x", data.data(), 512, false).size(), 2u + 32u + 1u);

    rows = logformat::HexDumpRows("empty", nullptr, 0, false);
    ASSERT_EQ(rows.size(), 4u);
    // Even an empty block gets one row, its hex column filled with blanks: 16 bytes at three
    // characters each make 48.
    EXPECT_EQ(rows[2], "  0 - " + std::string(48, ' '));

    const unsigned char tail[] = {'A', 0x7f, 0x80, 0x00};
    rows = logformat::HexDumpRows("t", tail, sizeof tail, false);
    // Four bytes take 12 of the 48 hex columns, which leaves 36 blanks. 0x7f is copied as it is,
    // while 0x80 and 0 become dots.
    EXPECT_EQ(rows[2], "  0 - 41 7f 80 00 " + std::string(36, ' ') + "A\x7f..");
}

TEST(LogFormat, FiltersEditEnabledNamesExactly) {
    // The entries are separated by nulls, as in a section of a settings file. Names must match in
    // case, and entries that have no "=" or name no category are ignored. The length passed below
    // leaves out the null that the compiler adds.
    const char section[] = "SCAN_APP=0\0scan_app=1\0junk\0NOTACATEGORY=1\0DRVR_EVNT=0\0IO_CMD=0\0IO_CMD=3\0";
    bool enabled[LOG_CATEGORY_COUNT];
    // Everything starts enabled, so the test shows which categories the filters switch off.
    std::fill(std::begin(enabled), std::end(enabled), true);
    // The value of a name as the settings give it: the last occurrence.
    auto value = [](const std::string& name) { return name == "SCAN_APP" || name == "DRVR_EVNT" ? 0 : 1; };
    logformat::ApplyFilters(section, sizeof section - 1, value, enabled);
    for (std::size_t i = 0; i < LOG_CATEGORY_COUNT; ++i) {
        const std::string name = g_logCategories[i].pszName;
        EXPECT_EQ(enabled[i], name != "SCAN_APP" && name != "DRVR_EVNT") << name;
    }
}

TEST(LogFormat, SecondLogName) {
    // The module's name, up to its first dot, goes in front of the log's extension: "drv.v2.kln"
    // gives "drv". The extension starts at the last dot of the file name, and a dot in a folder
    // such as "lo.gs" doesn't count. An empty module path gives "zent".
    const wchar_t* cases[][3] = {
        {L"C:\\logs\\trace.log", L"C:\\drivers\\scan2.kln", L"C:\\logs\\trace_scan2.log"},
        {L"C:\\logs\\trace", L"C:\\drivers\\scan2.kln", L"C:\\logs\\trace_scan2"},
        {L"C:\\lo.gs\\trace", L"C:\\drivers\\scan2.kln", L"C:\\lo.gs\\trace_scan2"},
        {L"C:\\logs\\a.b.log", L"C:\\d\\drv.v2.kln", L"C:\\logs\\a.b_drv.log"},
        {L"trace.log", L"", L"trace_zent.log"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(logformat::SecondLogName(c[0], c[1]), c[2]);
}

TEST(LogFormat, TimeTextIsCtimeForm) {
    SYSTEMTIME t{};
    t.wYear = 1993, t.wMonth = 6, t.wDayOfWeek = 3, t.wDay = 30, t.wHour = 21, t.wMinute = 49, t.wSecond = 8;
    EXPECT_EQ(logformat::TimeText(t), "Wed Jun 30 21:49:08 1993");
    // A day below ten is padded with a blank, while the hour is padded with a zero.
    t.wMonth = 1, t.wDayOfWeek = 1, t.wDay = 5, t.wHour = 7;
    EXPECT_EQ(logformat::TimeText(t), "Mon Jan  5 07:49:08 1993");
}

TEST(LogCategories, MaskFindsExactlyOneCategory) {
    for (const LogCategory& c : g_logCategories) {
        if (c.dwMask == LOG_DRVR_EVNT) continue;
        // Addresses are compared, so the lookup has to return the table entry itself.
        EXPECT_EQ(&FindLogCategory(c.dwMask), &c) << c.pszName;
    }
    // No bit, two bits at once, a bit that no category uses, and all bits together name no single
    // category.
    for (std::uint32_t dwMask : {0u, 3u, 0x8000u, 0xFFFFFFFFu})
        EXPECT_STREQ(FindLogCategory(dwMask).pszName, "UNKNOWN");
}

TEST(LogWriterTest, AcceptsByMaskNameAndLevel) {
    struct Case {
        int iDebug;
        int iFilterLevel;
        const char* category;
        int iLevel;
        bool expected;
    };
    // A debug value of 0 turns everything off, even DRVR_EVNT, which otherwise passes whatever the
    // mask. The level must not be above the filter level: 7 fails against 6, and a filter of -1
    // refuses even level 0.
    const Case cases[] = {
        {0, 7, "DRVR_EVNT", 0, false},   {8, 7, "ZENT_MSG", 7, true},   {8, 7, "SCAN_APP", 7, false},
        {8, 7, "DRVR_EVNT", 0, true},    {-1, 7, "IODATA_64", 7, true}, {-2, 7, "UNKNOWN", 7, true},
        {16, 7, "UNKNOWN", 7, false},    {-1, 6, "UNKNOWN", 7, false},  {-1, 6, "DRVR_EVNT", 0, true},
        {-1, -1, "DRVR_EVNT", 0, false},
    };
    for (const Case& c : cases) {
        LogWriter writer;
        LogWriter::Config config;
        config.iDebug = c.iDebug;
        config.iFilterLevel = c.iFilterLevel;
        // The writer runs without a file here, since only its decision is tested and no line is
        // written.
        writer.Start(config, INVALID_HANDLE_VALUE, 0);
        EXPECT_EQ(writer.Accepts(Category(c.category), c.iLevel), c.expected)
            << c.iDebug << " " << c.category << " level " << c.iLevel;
    }
    LogWriter writer;
    LogWriter::Config config;
    config.iDebug = -1;
    // The mask lets everything through, so a refusal can only come from the filter by name.
    config.enabled[4] = false; // SCAN_APP
    writer.Start(config, INVALID_HANDLE_VALUE, 0);
    EXPECT_FALSE(writer.Accepts(Category("SCAN_APP"), 7));
    EXPECT_TRUE(writer.Accepts(Category("SCAN_THRD"), 7));
}

class LogFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t szTemp[MAX_PATH];
        GetTempPathW(MAX_PATH, szTemp);
        // The process id keeps test runs that go on at the same time from sharing a file.
        path = std::wstring(szTemp) + L"kel_log_writer_" + std::to_wstring(GetCurrentProcessId()) + L".log";
    }
    void TearDown() override { DeleteFileW(path.c_str()); }

    void Start(LogWriter& writer, int iDebug) {
        // The file is created empty, and sharing is allowed so that others can open it while the
        // writer holds it.
        HANDLE hFile = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(hFile, INVALID_HANDLE_VALUE);
        LogWriter::Config config;
        config.iDebug = iDebug;
        writer.Start(config, hFile, GetTickCount());
    }
    std::vector<std::string> Lines() {
        // Binary mode keeps "\r\n" as two characters, which the split below depends on.
        std::ifstream in(std::filesystem::path(path), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        std::vector<std::string> lines;
        std::string all = text.str(), line;
        // Only a full "\r\n" ends a line, so a lone "\n" stays visible inside it. Text after the
        // last line end gets a marker that makes the comparisons fail.
        for (std::size_t i = 0, j; i < all.size(); i = j + 2) {
            j = all.find("\r\n", i);
            if (j == std::string::npos) {
                lines.push_back(all.substr(i) + "<no line end>");
                break;
            }
            lines.push_back(all.substr(i, j - i));
        }
        return lines;
    }
    std::wstring path;
};

// Gathers the arguments into the va_list that the writer takes, so tests can call it like printf.
void Write(LogWriter& writer, const LogCategory& category, int iDepth, const char* pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    writer.Write(category, LOG_LEVEL_DEFAULT, iDepth, pszFormat, args);
    va_end(args);
}

TEST_F(LogFileTest, ThreadsWriteWholeLinesAndLoseNone) {
    constexpr int kThreads = 8;
    constexpr int kLines = 400;
    {
        // The inner block destroys the writer before the file is read, so the test sees its
        // finished output.
        LogWriter writer;
        Start(writer, -1);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&writer, t] {
                for (int i = 0; i < kLines; ++i)
                    Write(writer, g_logCategories[t % 4], t % 3, "thread %d line %04d %s", t, i,
                          "payload payload payload payload payload payload payload payload");
            });
        // All threads have to be joined before Stop, because a line written after it is dropped
        // and would be missing from the count.
        for (auto& thread : threads)
            thread.join();
        ASSERT_TRUE(writer.Stop(1000));
        // This line must not reach the file: it wouldn't match the pattern below and would raise
        // the count above 3200.
        Write(writer, g_logUnknown, 0, "after stop");
    }
    // The groups catch the indent, the thread number and the line number. The whole line has to
    // match, so two lines mixed together fail.
    const std::regex form(
        R"(^[ 0-9]{3}[0-9]\.[0-9]{3} t[0-9a-f]{1,5} +7:[A-Z_ ]{9} ( *)thread ([0-9]) line ([0-9]{4}) (payload ){7}payload$)");
    std::set<std::pair<int, int>> seen;
    const auto lines = Lines();
    for (const std::string& line : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, form)) << line;
        const int t = std::stoi(m[2]);
        EXPECT_EQ(m[1].length(), static_cast<std::size_t>(4 * (t % 3))) << line;
        // Inserting fails for a pair already seen, so no line may appear twice. Together with the
        // final count of 8 * 400 lines this proves that none was lost.
        EXPECT_TRUE(seen.insert({t, std::stoi(m[3])}).second) << line;
    }
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
}

TEST_F(LogFileTest, MessagesAreCutAndEndedOnce) {
    const std::string longText(2000, 'y');
    {
        LogWriter writer;
        Start(writer, LOG_ZENT_MSG);
        // An empty message still produces a line with its prefix. The call for SCAN_APP below must
        // produce none, since the mask holds only ZENT_MSG.
        Write(writer, Category("ZENT_MSG"), 0, "%s", "");
        Write(writer, Category("ZENT_MSG"), 0, "two ends\n\n");
        Write(writer, Category("SCAN_APP"), 0, "masked off");
        Write(writer, Category("ZENT_MSG"), 0, "%s", longText.c_str());
        const unsigned char bytes[] = {1, 2, '%'};
        writer.HexDump(Category("ZENT_MSG"), LOG_LEVEL_DEFAULT, 0, "bytes", bytes, sizeof bytes);
        writer.Stop(1000);
    }
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 3u + 4u); // three lines, then description, rule, one row, rule
    // The name starts at column 18: nine for the time, seven for the thread id and two for the
    // level. The message follows at 28, after the nine-character name and a blank.
    EXPECT_EQ(lines[0].substr(18), "ZENT_MSG  ");
    EXPECT_EQ(lines[1].substr(28), "two ends");
    // Three characters of the buffer are taken up by "\r\n" and the terminator.
    EXPECT_EQ(lines[2].substr(28), std::string(LOG_MESSAGE_BUFFER - 3, 'y'));
    EXPECT_EQ(lines[3].substr(28), "Description: bytes, Len 3");
    // Three bytes fill nine of the 48 hex columns, leaving 39 blanks. The doubled "%" of the text
    // column reaches the file as two signs.
    EXPECT_EQ(lines[5].substr(28), "  0 - 01 02 25 " + std::string(39, ' ') + "..%%");
}

} // namespace
