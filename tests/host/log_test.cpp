// The debug log as a host and its settings file see it: the module reads its log settings when it is loaded
// afresh, so every case writes the settings first and then loads the module.
#include "host_fixture.h"

#include <initguid.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "settings_files.h"

namespace {

using settingsfiles::FileGuard;

// Runs real driver sessions through zent::Host and judges the module by the log file it leaves
// behind. The fixture waits until no other process has the log mutex and makes a folder named
// after the process; a case then writes log settings to the user or common copy, runs a session
// and reads the file back. ReadLines cuts the file at its line ends and Parse cuts a line into
// level, category and message, on which the checks work. The log must be read after the module is
// unloaded, since its last line is written during the unload.
constexpr const wchar_t* kScanner = L"Scanner";

// Cuts each wide character down to one char, so it suits ASCII text; the cases use it for failure
// messages, not for paths they open.
std::string Narrow(const std::wstring& w) {
    return std::string(w.begin(), w.end());
}

// Returns an empty list both for a file that cannot be read and for an empty one; use Exists where
// the difference matters. The text "a\r\nb" gives "a" and "b<no line end>", so a last line that
// was cut short stands out. A closing "\r\n" adds no empty line, because i then equals the size
// and the loop ends.
std::vector<std::string> ReadLines(const std::wstring& path) {
    std::vector<std::string> lines;
    const auto text = settingsfiles::ReadFile(path);
    if (!text) return lines;
    for (std::size_t i = 0, j; i < text->size(); i = j + 2) {
        j = text->find("\r\n", i);
        if (j == std::string::npos) {
            lines.push_back(text->substr(i) + "<no line end>");
            break;
        }
        lines.push_back(text->substr(i, j - i));
    }
    return lines;
}

// True for a folder as well as for a file; whatever reason the attributes cannot be read for
// counts as not there.
bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A line of the log cut into its columns: "%4d.%03d t%-5x %d:%-9s %s" and the message.
struct LogLine {
    // Stays -1, with an empty category, when Parse refuses the line, so such an entry is not
    // counted under any real category.
    int iLevel = -1;
    std::string category;
    std::string message;
};

// Checks the form with the expression and the column widths by position, and fills out only when
// both hold.
bool Parse(const std::string& line, LogLine& out) {
    static const std::regex form(
        R"(^[ 0-9]{3}[0-9]\.[0-9]{3} t([0-9a-f]{1,5}) {0,4} ([0-9]):([A-Z_0-9]+) +( *)(.*)$)");
    std::smatch m;
    if (!std::regex_match(line, m, form)) return false;
    // By the format, the time takes places 0-7, "t" and the thread 9-14, the level 16, the colon
    // 17 and the category 18-26, which puts a space at 27 and the message at 28. A category of ten
    // characters would have its last one at 27 and is refused. The size test comes first because
    // it guards the index.
    if (line.size() < 28 || line[27] != ' ') return false; // category padded to nine characters
    out.iLevel = std::stoi(m[2]);
    out.category = m[3];
    // Taken by position and not from the expression's last group: " +" there swallows leading
    // spaces that belong to the message.
    out.message = line.substr(28);
    return true;
}

class LogTest : public ::testing::Test {
protected:
    // Waits at most 300 times 100 ms, about 30 seconds. If the mutex is still there, the assertion
    // ends SetUp and the body of the case is not run.
    void SetUp() override {
        // A program that holds the log mutex would make this module the second log. Programs that log take
        // the settings lock; one that does not may still be ending.
        for (int i = 0; i < 300 && MutexHeld(); ++i)
            Sleep(100);
        ASSERT_FALSE(MutexHeld())
            << "\"SDKPrintInitC\" is held by another process; log tests need the settings lock";
        wchar_t szTemp[MAX_PATH];
        GetTempPathW(MAX_PATH, szTemp);
        // The process id keeps two test programs running at the same time out of each other's
        // folder.
        folder = std::wstring(szTemp) + L"kel_log_test_" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(folder.c_str(), nullptr);
        logFile = folder + L"\\trace.log";
    }
    // Files go first, as RemoveDirectoryW refuses a folder that is not empty. Deleting a file that
    // was never written merely fails, so a case may list a path before it knows whether the module
    // creates it.
    void TearDown() override {
        for (const std::wstring& file : created)
            DeleteFileW(file.c_str());
        DeleteFileW(logFile.c_str());
        RemoveDirectoryW(folder.c_str());
    }

    // Tells whether the named mutex exists in some process, not whether a thread owns it. The
    // handle is closed at once, since an open one would keep the mutex alive and make the next
    // call return true.
    static bool MutexHeld() {
        HANDLE h = OpenMutexA(SYNCHRONIZE, FALSE, "SDKPrintInitC");
        if (h) CloseHandle(h);
        return h != nullptr;
    }

    // Changes the user copy alone. A module that is already loaded does not take the new values;
    // the next Session does.
    void UseLog(const std::wstring& debug, const std::wstring& file) {
        copies.user.Write(kScanner, L"SDKDebug", debug.c_str());
        copies.user.Write(kScanner, L"SDKDebugFilename", file.c_str());
    }

    // Loads the module, creates and destroys a driver with one message between, unloads the module.
    void Session(const std::wstring& moduleFolder = hosttest::ModuleFolder(),
                 const std::wstring& module = L"hnzxxx.kln") {
        // An ASSERT in this helper leaves Session but not the case that called it, which goes on
        // to check whatever log there is.
        zent::Host host;
        ASSERT_TRUE(host.Load(moduleFolder, module)) << host.LastError();
        ASSERT_EQ(host.CreateDriver(), 0);
        EXPECT_EQ(host.Send(KEL_DRV_GET_EXTENDED_ERROR_LENGTH), KEL_EXTENDED_ERROR_LENGTH);
        EXPECT_EQ(host.DestroyDriver(), 0);
        host.Unload();
    }

    // A line that does not parse fails the case but still gets an entry, so places and counts keep
    // matching the file.
    std::vector<LogLine> ParsedLines(const std::wstring& path) {
        std::vector<LogLine> parsed;
        for (const std::string& line : ReadLines(path)) {
            LogLine entry;
            EXPECT_TRUE(Parse(line, entry)) << "not in the line format: [" << line << "]";
            parsed.push_back(entry);
        }
        return parsed;
    }

    static int Count(const std::vector<LogLine>& lines, const std::string& category) {
        int n = 0;
        for (const LogLine& line : lines)
            n += line.category == category;
        return n;
    }

    settingsfiles::AllCopies copies;
    std::wstring folder;
    std::wstring logFile;
    // Full paths of the files a case makes besides logFile; TearDown deletes them even if an
    // assertion ended the case early.
    std::vector<std::wstring> created;
};

TEST_F(LogTest, DriverSessionWritesLoadMessageAndUnloadLines) {
    UseLog(L"-1", logFile);
    Session();
    const auto lines = ParsedLines(logFile);
    // The load line, the unload line and one message's entry and exit make four. It has to be an
    // ASSERT, because front() and back() below need a line to exist.
    ASSERT_GE(lines.size(), 4u);

    // The time has the layout of asctime without its line end, and the day may be padded with a
    // space. regex_match covers the whole message, so text after the year fails.
    const std::regex loaded(
        R"(Driver .*\\hnzxxx\.kln loaded on [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4})");
    EXPECT_EQ(lines.front().iLevel, 0);
    EXPECT_EQ(lines.front().category, "DRVR_EVNT");
    EXPECT_TRUE(std::regex_match(lines.front().message, loaded)) << lines.front().message;
    EXPECT_EQ(lines.back().iLevel, 0);
    EXPECT_EQ(lines.back().category, "DRVR_EVNT");
    EXPECT_NE(lines.back().message.find("hnzxxx.kln unloaded on "), std::string::npos)
        << lines.back().message;

    // Each message is logged on entry and exit with its name.
    for (const char* name : {"KEL_DRV_NDRIVER", "KEL_DRV_GET_EXTENDED_ERROR_LENGTH", "KEL_DRV_EDRIVER"}) {
        // -1 means not seen. iIn keeps the first entry line and iOut the last exit line for the
        // name.
        int iIn = -1, iOut = -1;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // The separators on both sides make this a match of the whole name, so a longer name
            // that contains it does not count.
            if (lines[i].message.find(std::string(", ") + name + ",") == std::string::npos) continue;
            // rfind with position 0 can match at the start alone, which makes it a prefix test.
            if (lines[i].message.rfind("in handlemessage", 0) == 0 && iIn < 0) iIn = static_cast<int>(i);
            if (lines[i].message.rfind("out of handlemessage", 0) == 0) iOut = static_cast<int>(i);
        }
        EXPECT_GE(iIn, 0) << name;
        // Fails as well when neither line was found, since -1 is not greater than -1.
        EXPECT_GT(iOut, iIn) << name;
        if (iIn >= 0) {
            // These two values are what the level and filter rows of SettingsChooseWhatIsWritten
            // build on.
            EXPECT_EQ(lines[iIn].iLevel, 7);
            EXPECT_EQ(lines[iIn].category, "UNKNOWN");
        }
    }
}

// The driver's image lock lives exactly as long as the driver object.
TEST_F(LogTest, TheDriversLockIsMadeBeforeItsInitAndClosedAfterItsEnd) {
    UseLog(L"-1", logFile);
    Session();
    const auto lines = ParsedLines(logFile);
    // The handle is captured so that the lock destroyed can be compared with the lock created, not
    // just counted.
    const std::regex created(R"(Lock Manager creating lock \((0x[0-9A-F]{8})\)\.)");
    const std::regex destroyed(R"(Lock Manager destroying lock \((0x[0-9A-F]{8})\)\.)");
    int iCreated = -1, iDestroyed = -1, iInit = -1, iGone = -1, nCreated = 0, nDestroyed = 0;
    std::string createdHandle, destroyedHandle;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& m = lines[i].message;
        std::smatch match;
        if (std::regex_match(m, match, created)) {
            iCreated = static_cast<int>(i);
            createdHandle = match[1];
            ++nCreated;
        }
        if (std::regex_match(m, match, destroyed)) {
            iDestroyed = static_cast<int>(i);
            destroyedHandle = match[1];
            ++nDestroyed;
        }
        if (m == "SDKDriverBaseC init") iInit = static_cast<int>(i);
        if (m == "SDKDriverBaseC destroyed") iGone = static_cast<int>(i);
    }
    EXPECT_EQ(nCreated, 1);
    EXPECT_EQ(nDestroyed, 1);
    // With the next line this also proves that the init line was found: a place of 0 or more that
    // is below iInit rules out -1. The pair for iGone and iDestroyed works the same way.
    EXPECT_GE(iCreated, 0);
    EXPECT_LT(iCreated, iInit);
    EXPECT_GT(iDestroyed, iGone);
    EXPECT_GE(iGone, 0);
    EXPECT_EQ(destroyedHandle, createdHandle);
}

TEST_F(LogTest, SettingsChooseWhatIsWritten) {
    // One row of settings and the lines a session should then leave. Events are counted exactly,
    // one load and one unload; for the message lines it matters only whether there are some.
    struct Case {
        const wchar_t* debug;
        const wchar_t* filterLevel; // null: not set
        const wchar_t* filterEntry; // "name=value" in section SDKDebugFilters, or null
        int expectedEvents;         // load and unload lines
        bool expectUnknown;         // the message entry and exit lines
    };
    const Case cases[] = {
        {L"-1", nullptr, nullptr, 2, true},
        {L"8", nullptr, nullptr, 2, false}, // ZENT_MSG only: the unknown-category lines are masked off
        {L"16", nullptr, nullptr, 2, false},
        {L"-2", nullptr, nullptr, 2, true},
        {L"-1", L"6", nullptr, 2, false}, // level 7 lines are above the level
        {L"-1", L"-1", nullptr, 0, false},
        {L"-1", nullptr, L"UNKNOWN=0", 2, false},
        {L"-1", nullptr, L"unknown=0", 2, true}, // names match exactly, case included
        {L"-1", nullptr, L"DRVR_EVNT=0", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.debug) + " level " + (c.filterLevel ? Narrow(c.filterLevel) : "-") +
                     " filter " + (c.filterEntry ? Narrow(c.filterEntry) : "-"));
        UseLog(c.debug, logFile);
        // This and the next write run for every row, null included, because the rows share one
        // settings file and a level or filter from the row before would distort the result.
        copies.user.Write(kScanner, L"SDKDebugFilterLevel", c.filterLevel);
        copies.user.Write(L"SDKDebugFilters", nullptr, nullptr);
        if (c.filterEntry) {
            const std::wstring entry = c.filterEntry;
            // "UNKNOWN=0" has its "=" at 7, which gives the name "UNKNOWN" and the value "0".
            const std::size_t eq = entry.find(L'=');
            copies.user.Write(L"SDKDebugFilters", entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str());
        }
        // Without this, a row that expects no lines could read the log of the row before. A
        // missing file then counts as zero lines.
        DeleteFileW(logFile.c_str());
        Session();
        const auto lines = ParsedLines(logFile);
        EXPECT_EQ(Count(lines, "DRVR_EVNT"), c.expectedEvents);
        EXPECT_EQ(Count(lines, "UNKNOWN") > 0, c.expectUnknown);
    }
}

TEST_F(LogTest, NoDebugSettingWritesNoFile) {
    UseLog(L"0", logFile);
    Session();
    // Asks for the file itself, since ReadLines could not tell an empty log from none.
    EXPECT_FALSE(Exists(logFile));
}

TEST_F(LogTest, AppendKeepsEarlierSessions) {
    UseLog(L"-1", logFile);
    Session();
    // The comparisons below need sessions with the same settings to write the same number of
    // lines. With n lines the file holds n, then 2n with appending on, then n again once it is off
    // and the file is started afresh.
    const std::size_t first = ReadLines(logFile).size();
    copies.user.Write(kScanner, L"SDKDebugAppend", L"1");
    Session();
    EXPECT_EQ(ReadLines(logFile).size(), 2 * first);
    copies.user.Write(kScanner, L"SDKDebugAppend", L"0");
    Session();
    EXPECT_EQ(ReadLines(logFile).size(), first);
}

// The user copy's 203 has to win over the common copy. If it were taken for a missing key, the 16
// would apply and, as the row for 16 above shows, no UNKNOWN line would appear.
TEST_F(LogTest, StoredAbsentKeyDefaultCountsAsPresent) {
    // 203 holds the unknown category's bit; the common copy's 16 does not.
    copies.common.Write(kScanner, L"SDKDebug", L"16");
    UseLog(L"203", logFile);
    Session();
    EXPECT_GT(Count(ParsedLines(logFile), "UNKNOWN"), 0);
}

// An empty SDKDebugFilename in the user copy is a value: it stops the search from reaching the
// common copy's name, and the log goes to the name under SDKDebugFile. SDKDebug is written to the
// common copy alone, so the session also shows that a key the user copy lacks is still taken from
// there.
TEST_F(LogTest, EmptyUserValueHidesCommonValue) {
    const std::wstring commonLog = folder + L"\\common.log";
    const std::wstring userLog = folder + L"\\user.log";
    created = {commonLog, userLog};
    copies.common.Write(kScanner, L"SDKDebugFilename", commonLog.c_str());
    copies.common.Write(kScanner, L"SDKDebug", L"-1");
    copies.user.Write(kScanner, L"SDKDebugFilename", L"");
    copies.user.Write(kScanner, L"SDKDebugFile", userLog.c_str());
    Session();
    EXPECT_FALSE(Exists(commonLog));
    EXPECT_GE(ReadLines(userLog).size(), 2u);
}

TEST_F(LogTest, FolderMacroPlacesLogInThatFolder) {
    PWSTR pszAppData = nullptr;
    ASSERT_TRUE(SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &pszAppData)));
    const std::wstring expected = std::wstring(pszAppData) + L"\\ZENT Drivers\\kel_macro_test.log";
    // The shell allocates the path, so it is freed here, after expected has copied it.
    CoTaskMemFree(pszAppData);
    // This log lies outside the fixture's folder, so TearDown finds it through this list alone.
    created = {expected};
    UseLog(L"-1", L"[AppData]\\ZENT Drivers\\kel_macro_test.log");
    Session();
    const auto lines = ParsedLines(expected);
    ASSERT_FALSE(lines.empty()) << "no log at " << Narrow(expected);
    EXPECT_EQ(lines.front().category, "DRVR_EVNT");
}

// The first module has the log mutex, so the second writes a file of its own, named after the
// configured file and the module name up to its first dot: trace.log and hnzcopy.v2.kln give
// trace_hnzcopy.log.
TEST_F(LogTest, TwoModulesWriteTwoFiles) {
    const std::wstring copyFolder = folder + L"\\second";
    CreateDirectoryW(copyFolder.c_str(), nullptr);
    for (const wchar_t* file : {L"yrloc.dll", L"yrdflt.dll"}) {
        ASSERT_TRUE(CopyFileW((hosttest::ModuleFolder() + L"\\" + file).c_str(),
                              (copyFolder + L"\\" + file).c_str(), FALSE));
        created.push_back(copyFolder + L"\\" + file);
    }
    ASSERT_TRUE(CopyFileW((hosttest::ModuleFolder() + L"\\hnzxxx.kln").c_str(),
                          (copyFolder + L"\\hnzcopy.v2.kln").c_str(), FALSE));
    created.push_back(copyFolder + L"\\hnzcopy.v2.kln");
    const std::wstring secondLog = folder + L"\\trace_hnzcopy.log";
    created.push_back(secondLog);
    UseLog(L"-1", logFile);

    {
        // The inner block ends both hosts before the logs are read, so that the unload lines are
        // in them.
        zent::Host first;
        zent::Host second;
        ASSERT_TRUE(first.Load(hosttest::ModuleFolder())) << first.LastError();
        ASSERT_TRUE(second.Load(copyFolder, L"hnzcopy.v2.kln")) << second.LastError();
        // Were both hosts on one module, there would be one log and nothing to compare.
        ASSERT_NE(first.Module(), second.Module());
        ASSERT_EQ(first.CreateDriver(), 0);
        ASSERT_EQ(second.CreateDriver(), 0);
        EXPECT_EQ(first.DestroyDriver(), 0);
        EXPECT_EQ(second.DestroyDriver(), 0);
    }
    RemoveDirectoryW(copyFolder.c_str());
    const auto firstLines = ReadLines(logFile);
    const auto secondLines = ReadLines(secondLog);
    ASSERT_FALSE(firstLines.empty());
    ASSERT_FALSE(secondLines.empty()) << "no log at " << Narrow(secondLog);
    EXPECT_NE(firstLines.front().find("\\hnzxxx.kln loaded on"), std::string::npos) << firstLines.front();
    EXPECT_NE(secondLines.front().find("\\hnzcopy.v2.kln loaded on"), std::string::npos)
        << secondLines.front();
    EXPECT_NE(secondLines.back().find("\\hnzcopy.v2.kln unloaded on"), std::string::npos)
        << secondLines.back();
    for (const std::string& line : firstLines)
        EXPECT_EQ(line.find("hnzcopy"), std::string::npos) << line;
    // With both modules gone the mutex must be gone too, or the next module loaded would become a
    // second log.
    EXPECT_FALSE(MutexHeld());
}

// Four hosts load the same file, so the process holds one module and one log, which the threads
// write to at the same time. All loads are done before the first thread starts.
TEST_F(LogTest, HostsOnManyThreadsLoseNoLine) {
    UseLog(L"-1", logFile);
    constexpr int kThreads = 4;
    constexpr int kMessages = 150;
    {
        std::vector<std::unique_ptr<zent::Host>> hosts;
        for (int i = 0; i < kThreads; ++i) {
            hosts.push_back(std::make_unique<zent::Host>());
            ASSERT_TRUE(hosts.back()->Load(hosttest::ModuleFolder())) << hosts.back()->LastError();
        }
        std::vector<std::thread> threads;
        // The lambda refers to the element in hosts, which stays in place because the vector no
        // longer changes and outlives the joins.
        for (auto& host : hosts)
            threads.emplace_back([&host] {
                host->CreateDriver();
                for (int i = 0; i < kMessages; ++i)
                    host->Send(KEL_DRV_GET_EXTENDED_ERROR_LENGTH);
            });
        for (auto& thread : threads)
            thread.join();
    }
    // Parsing checks the form of every line too, so two threads' text run together in one line
    // would fail here.
    const auto lines = ParsedLines(logFile);
    int iIn = 0, iOut = 0;
    for (const LogLine& line : lines) {
        if (line.message.rfind("in handlemessage", 0) == 0 &&
            line.message.find("KEL_DRV_GET_EXTENDED_ERROR_LENGTH") != std::string::npos)
            ++iIn;
        if (line.message.rfind("out of handlemessage", 0) == 0 &&
            line.message.find("KEL_DRV_GET_EXTENDED_ERROR_LENGTH") != std::string::npos)
            ++iOut;
    }
    // 4 threads times 150 messages make 600 entry lines, and as many exit lines.
    EXPECT_EQ(iIn, kThreads * kMessages);
    EXPECT_EQ(iOut, kThreads * kMessages);
    // One load and one unload line for four hosts, because the module goes when the last of them
    // lets go of it.
    EXPECT_EQ(Count(lines, "DRVR_EVNT"), 2);
}

} // namespace
