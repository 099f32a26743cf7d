// The start and end of this model's driver on a device double: the order of the start, the device lock it
// hands to the entry point, the optional thresholder and filter module, and the end.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/attrlist.h"
#include "core/managers.h"
#include "imaging/ipmgr.h"
#include "model/sdkspew.h"
#include "base/settings.h"
#include "scan/thresholder.h"
#include "device/log_capture.h"

namespace {

// Each wide character is cut to one char, so the result names the same file only while the path
// holds characters that fit in a char, as plain ASCII does.
std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

// The model's driver with its device replaced by a recording double and the model name given directly.
class StartDriverDouble : public sdkspewC {
public:
    // Follows the Windows rule that the count returned leaves out the terminator: the name has 13
    // characters, so the buffer must hold 14. For a number other than 150, or a shorter buffer,
    // the answer is an empty string and 0. The first byte is written before the size is looked at,
    // so the buffer needs room for at least one.
    int LoadString(HINSTANCE, unsigned uNumber, char* pszBuffer, int cchBuffer) override {
        pszBuffer[0] = '\0';
        if (uNumber != 150 || cchBuffer < 14) return 0;
        std::strcpy(pszBuffer, "CORVO HN-Z700");
        return 13;
    }
    void Load(std::uint32_t) override { calls.push_back("Load"); }
    void Unload() override { calls.push_back("Unload"); }
    // The call is recorded before an error is thrown, so failed opens show in the list too. A
    // queued entry goes first and a queued 0 means success: with {-4501, 0} the first open throws
    // -4501 and the second one succeeds. Once the queue is empty, iOpenError decides every further
    // open.
    void Open(const char* pszName) override {
        calls.push_back(std::string("Open ") + pszName);
        int iError = iOpenError;
        if (!openErrors.empty()) {
            iError = openErrors.front();
            openErrors.erase(openErrors.begin());
        }
        if (iError) throw iError;
    }
    void Close() override { calls.push_back("Close"); }
    // Takes one queued answer per call and says yes when none is left. It records nothing, so the
    // expected call lists have no entry for a match.
    bool Match(const char*, const char*, int) override {
        if (matches.empty()) return true;
        const bool b = matches.front();
        matches.erase(matches.begin());
        return b;
    }
    std::uint32_t SetTimeout(std::uint32_t dwMs) override {
        calls.push_back("SetTimeout " + std::to_string(dwMs));
        return dwMs;
    }
    // Recorded before the throw, as in Open.
    void LockDevice() override {
        calls.push_back("LockDevice");
        if (iLockError) throw iLockError;
    }
    void UnlockDevice() override { calls.push_back("UnlockDevice"); }

    // A capability of the model's group, ahead of the table's own entry.
    void SetCapability(std::int32_t lKey, std::int32_t lValue) {
        for (std::size_t i = 0; i < m_CapabilityTable.size(); ++i) {
            // The group's row is matched by key and value together, since rows of other groups
            // carry the same key. Without a row for 150 the table stays as it was.
            if (m_CapabilityTable[i].lKey == KEL_ATTR_GROUP && m_CapabilityTable[i].lValue == 150) {
                // A second call for the same key lands ahead of the first. The insertion moves the
                // rows behind it and may move the whole table, so the walk ends right here.
                m_CapabilityTable.insert(m_CapabilityTable.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                         SDKAttrPairC{lKey, lValue});
                return;
            }
        }
    }
    using SDKDriverBaseC::m_IPFilterModule;

    std::vector<std::string> calls;
    int iOpenError = 0;
    std::vector<int> openErrors; // per open, before iOpenError
    std::vector<bool> matches;   // per match, then true
    int iLockError = 0;
};

// Every test gets its own driver and settings copy. SetUp writes the settings before NewDriver
// runs, and the tests then start the driver themselves.
class DriverStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The settings section is named after the module, here the test program.
        char szSection[MAX_PATH];
        ASSERT_EQ(GetModuleBaseName(szSection), 0);
        // The Connection value below is the name the start hands to Open, which gives "Open USB"
        // in the expected calls.
        WritePrivateProfileStringA(szSection, "Model", "CORVO HN-Z700", Narrow(files.Path()).c_str());
        WritePrivateProfileStringA(szSection, "Connection", "USB", Narrow(files.Path()).c_str());
        // Environment variables belong to the process and outlive a test, so they are cleared both
        // here and in TearDown. Otherwise a failure asked for by one test would reach the next.
        for (const char* name : {"KEL_THR_FAIL", "KEL_THR_KINDS", "KEL_THR_VERSION", "KEL_THR_JOURNAL"})
            SetEnvironmentVariableA(name, nullptr);
        driver.NewDriver();
        // Calls recorded while the driver was being made are dropped, leaving the start's own.
        driver.calls.clear();
    }
    void TearDown() override {
        for (const char* name : {"KEL_THR_FAIL", "KEL_THR_KINDS", "KEL_THR_VERSION", "KEL_THR_JOURNAL"})
            SetEnvironmentVariableA(name, nullptr);
    }

    // Declared ahead of the driver, so the copy exists before the driver is constructed and is
    // removed after it.
    settingsfiles::FileGuard files{settingsfiles::UserCopy()};
    StartDriverDouble driver;
};

TEST_F(DriverStartTest, StartOpensTheSettingsFileDeviceAndEndsHoldingOneLock) {
    driver.StartDriver();
    // The open runs under the short time limit of 1000 ms. The limit goes up to 25000 ms before
    // the device is locked, and the lock is the last device call.
    const std::vector<std::string> expected = {"Load", "SetTimeout 1000", "Open USB", "SetTimeout 25000",
                                               "LockDevice"};
    EXPECT_EQ(driver.calls, expected);
    // The start keeps its lock and leaves the release to the caller, so the tests call ReleaseLock
    // after a start that succeeds.
    EXPECT_EQ(driver.GetLockCount(), 1);
    EXPECT_TRUE(driver.IsUnlockPending());
    EXPECT_TRUE(driver.IsDriverStarted());
    ASSERT_NE(driver.GetIPManager(), nullptr);
    EXPECT_NE(driver.GetGammaManager(), nullptr);
    EXPECT_FALSE(ThresholderLoaded(driver.Scan().GetThresholder()));
    EXPECT_STREQ(driver.Scan().GetThresholder().szVersion, "Picture Elements Thresholder Not Used");
    EXPECT_STREQ(driver.FindTagById(1290)->GetAscii(), "CORVO HN-Z700");
    EXPECT_NE(driver.GetStartTag("Window"), nullptr);
    EXPECT_EQ(driver.GetStartTag("5780"), nullptr);
    // The no-page time lies an hour back.
    EXPECT_GE(GetTickCount() - driver.Scan().GetNoPageTick(), 3600000u);

    driver.ReleaseLock();
    // Cleared after the release, so the list below holds the end's calls alone.
    driver.calls.clear();
    driver.EndDriver();
    const std::vector<std::string> ended = {"Unload", "Close"};
    EXPECT_EQ(driver.calls, ended);
    EXPECT_EQ(driver.GetIPManager(), nullptr);
    EXPECT_EQ(driver.GetGammaManager(), nullptr);
}

// There is no EndDriver between the two starts, so the second has to clear away what the first one
// left.
TEST_F(DriverStartTest, ASecondStartReplacesTheManagersOfTheFirst) {
    driver.StartDriver();
    driver.ReleaseLock();
    // The address is not compared with the new one: memory just freed may be handed out again, so
    // equal addresses would say nothing.
    const CIPManager* pFirst = driver.GetIPManager();
    driver.StartDriver();
    driver.ReleaseLock();
    EXPECT_NE(driver.GetIPManager(), nullptr);
    EXPECT_EQ(driver.GetLockCount(), 0);
    (void)pFirst; // the first manager is deleted; only the new one is held
}

TEST_F(DriverStartTest, AFailingLockIsReleasedAndFailsTheStart) {
    driver.iLockError = -4629;
    try {
        // FAIL returns from the test body, it does not throw an int, so the handler below sees the
        // driver's codes only.
        driver.StartDriver();
        FAIL() << "the start did not fail";
    } catch (int iCode) {
        EXPECT_EQ(iCode, -4629);
    }
    EXPECT_EQ(driver.GetLockCount(), 0);
    EXPECT_FALSE(driver.IsUnlockPending());
    // The lock comes last in the start, so the driver already counts as started when it fails.
    EXPECT_TRUE(driver.IsDriverStarted());
}

TEST_F(DriverStartTest, NetworkOpenErrorsEndTheStartWithoutTheDialog) {
    for (int iCode : {-4646, -4640}) {
        SCOPED_TRACE(iCode);
        // The queue of open errors is empty here, so this code meets every open of the start,
        // however many there are.
        driver.iOpenError = iCode;
        // Only lines logged after the mark count, which keeps the first round's log out of the
        // second.
        const std::size_t mark = logcapture::Mark();
        try {
            driver.StartDriver();
            FAIL() << "the start did not fail";
        } catch (int iThrown) {
            EXPECT_EQ(iThrown, iCode);
        }
        EXPECT_FALSE(logcapture::LoggedSince(mark, "Driver needs to be configured"));
        EXPECT_EQ(driver.GetIPManager(), nullptr);
        EXPECT_EQ(driver.GetLockCount(), 0);
    }
}

TEST_F(DriverStartTest, TheSecondTryReportsItsOwnFailure) {
    struct Case {
        std::vector<int> openErrors;
        std::vector<bool> matches;
        int iExpected;
    };
    // Each start tries twice. In the second case both opens succeed and neither finds a match,
    // giving -4536. In the last the first try opens without a match and the second open fails, so
    // its -4433 is what comes out.
    const Case cases[] = {
        {{-4501, -4501}, {}, -4501},
        {{0, 0}, {false, false}, -4536},
        // The first try's open error is not the second's: that one opened, but found no match.
        {{-4501, 0}, {false}, -4536},
        {{0, -4433}, {false}, -4433},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.iExpected);
        driver.openErrors = c.openErrors;
        driver.matches = c.matches;
        try {
            driver.StartDriver();
            FAIL() << "the start did not fail";
        } catch (int iCode) {
            EXPECT_EQ(iCode, c.iExpected);
        }
        EXPECT_FALSE(driver.IsDriverStarted());
        EXPECT_EQ(driver.GetLockCount(), 0);
    }
}

TEST_F(DriverStartTest, FilterModuleOnlyWhenTheModelAsksForIt) {
    {
        const std::size_t mark = logcapture::Mark();
        driver.StartDriver();
        driver.ReleaseLock();
        EXPECT_TRUE(logcapture::LoggedSince(mark, "Using IP filters: false (0)"));
        EXPECT_FALSE(logcapture::LoggedSince(mark, "Error loading yrfiltex.kln"));
    }
    // The table is read anew at each start, so the change counts for the next one without another
    // NewDriver.
    driver.SetCapability(13100, 1);
    const std::size_t mark = logcapture::Mark();
    driver.StartDriver();
    driver.ReleaseLock();
    EXPECT_TRUE(logcapture::LoggedSince(mark, "Using IP filters: true (1)"));
    // The default-services library here opens no modules: the start logs it and goes on.
    EXPECT_TRUE(logcapture::LoggedSince(mark, "Error loading yrfiltex.kln: "));
    EXPECT_EQ(driver.m_IPFilterModule.get().pfnEntry, nullptr);
    EXPECT_TRUE(driver.IsDriverStarted());
}

TEST_F(DriverStartTest, ThresholderLoadsOpensAndClosesWhenAskedFor) {
    wchar_t szTemp[MAX_PATH];
    GetTempPathW(MAX_PATH, szTemp);
    // GetTempPathW ends its path with a backslash, so the file name follows directly.
    const std::wstring journal = std::wstring(szTemp) + L"kel_thr_journal.txt";
    // A journal left by an earlier run is removed, so the text read at the end comes from this
    // run.
    DeleteFileW(journal.c_str());
    SetEnvironmentVariableW(L"KEL_THR_JOURNAL", journal.c_str());
    SetEnvironmentVariableA("KEL_THR_KINDS", "1,2,3,7");
    driver.SetCapability(13400, 1);
    driver.StartDriver();
    driver.ReleaseLock();
    ASSERT_TRUE(ThresholderLoaded(driver.Scan().GetThresholder()));
    EXPECT_STREQ(driver.Scan().GetThresholder().szVersion, "Test thresholder 1.0");
    // From the last property to the first: kinds 7 (none), 3, 2, 1.
    const SDKThresholderC& thr = driver.Scan().GetThresholder();
    // Kind 7 adds nothing, then 3 gives 4, 2 gives 5 and 1 gives 3, which makes the list 4, 5, 3.
    EXPECT_EQ(std::vector<std::int32_t>(thr.PropertyKinds, thr.PropertyKinds + thr.iPropertyKindCount),
              (std::vector<std::int32_t>{4, 5, 3}));
    // The kind in use is the middle entry of that list, so it is not simply the first or the last
    // one found.
    EXPECT_EQ(thr.lKind, 5);
    driver.EndDriver();
    EXPECT_FALSE(ThresholderLoaded(driver.Scan().GetThresholder()));
    // A missing journal reads as empty text and fails the comparison below.
    const std::string calls = settingsfiles::ReadFile(journal).value_or("");
    // ThrPropNum appears four times, once for each kind in KEL_THR_KINDS. The length of the
    // version is asked before its text. The closing pair comes from EndDriver.
    EXPECT_EQ(calls, "ThrInit\nThrEnum\nThrPropNum\nThrPropNum\nThrPropNum\nThrPropNum\nThrOpen\nThrVerLen\n"
                     "ThrVerCopy\nThrClose\nThrDeInit\n");
    DeleteFileW(journal.c_str());
}

TEST_F(DriverStartTest, ThresholderProblemsLeaveItUnloadedAndTheStartGoesOn) {
    struct Case {
        const char* failing;
        const char* line; // null: no line of its own
        bool bLoaded;
    };
    // A failure up to and including the open leaves the thresholder unloaded. One in the version
    // calls comes after the open, so it stays loaded and only its version text is empty.
    const Case cases[] = {
        {"ThrInit", "need thresholder, but can't initialize thresholder", false},
        {"ThrEnum", "need thresholder, but can't get thresholder properties", false},
        {"ThrPropNum", nullptr, false},
        {"ThrOpen", "need thresholder, but can't open HIGHEST_SPEED thresholder", false},
        {"ThrVerLen", nullptr, true},
        {"ThrVerCopy", nullptr, true},
    };
    driver.SetCapability(13400, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        SetEnvironmentVariableA("KEL_THR_FAIL", c.failing);
        const std::size_t mark = logcapture::Mark();
        driver.StartDriver();
        driver.ReleaseLock();
        EXPECT_TRUE(driver.IsDriverStarted());
        EXPECT_EQ(ThresholderLoaded(driver.Scan().GetThresholder()), c.bLoaded);
        if (c.line) {
            EXPECT_TRUE(logcapture::LoggedSince(mark, c.line));
        }
        if (c.bLoaded) {
            EXPECT_STREQ(driver.Scan().GetThresholder().szVersion, "");
        }
        // Unloads what this round loaded, so the next case starts from an unloaded thresholder.
        driver.EndDriver();
    }
}

// Calls the load directly and needs no driver, so it stands outside the fixture.
TEST(ThresholderTest, LibraryOutsideTheTrustedFoldersIsNotLoaded) {
    SDKThresholderC thresholder;
    const std::size_t mark = logcapture::Mark();
    // The current folder holds the double, but neither the given folder nor the system folder does.
    ThresholderLoad(thresholder, L"C:\\no-such-folder");
    EXPECT_FALSE(ThresholderLoaded(thresholder));
    EXPECT_TRUE(logcapture::LoggedSince(mark, "need thresholder, but not loaded"));
}

} // namespace
