// Host tests that start the driver: a fresh settings file and log for each case, the module loaded after
// them (it reads its log settings at load), a hidden capture-host window and a dialog answerer on the
// test's thread. A dialog that no case asked for fails the test.
#pragma once

#include "host_fixture.h"

#include <string>
#include <vector>

#include "dialogs.h"
#include "settings_files.h"

namespace hosttest {

inline std::vector<std::string> LogLines(const std::wstring& path) {
    std::vector<std::string> lines;
    const auto text = settingsfiles::ReadFile(path);
    if (!text) return lines;
    for (std::size_t i = 0; i < text->size();) {
        std::size_t j = text->find("\r\n", i);
        if (j == std::string::npos) j = text->size();
        lines.push_back(text->substr(i, j - i));
        i = j + 2;
    }
    return lines;
}

class StartTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Another program holding the log mutex would make this module the second log.
        for (int i = 0; i < 300 && LogMutexHeld(); ++i)
            Sleep(100);
        wchar_t szTemp[MAX_PATH];
        GetTempPathW(MAX_PATH, szTemp);
        logFile =
            std::wstring(szTemp) + L"kel_start_test_" + std::to_wstring(GetCurrentProcessId()) + L".log";
        DeleteFileW(logFile.c_str());
        files.user.Write(L"Scanner", L"SDKDebug", L"-1");
        files.user.Write(L"Scanner", L"SDKDebugFilename", logFile.c_str());
    }
    void TearDown() override {
        host.reset();
        for (const zent::SeenDialog& d : answerer.Seen())
            EXPECT_TRUE(d.bExpected) << "unexpected dialog \"" << d.caption << "\"";
        DeleteFileW(logFile.c_str());
    }

    static bool LogMutexHeld() {
        HANDLE h = OpenMutexA(SYNCHRONIZE, FALSE, "SDKPrintInitC");
        if (h) CloseHandle(h);
        return h != nullptr;
    }

    void Section(const wchar_t* key, const wchar_t* value) { files.user.Write(L"hnzxxx", key, value); }

    // Loads the module and creates a driver.
    void Create() {
        host = std::make_unique<zent::Host>();
        ASSERT_TRUE(host->Load(ModuleFolder())) << host->LastError();
        ASSERT_EQ(host->CreateDriver(), 0);
    }
    // Creates the driver and starts it on the virtual scanner.
    void StartOnVirtual() {
        Section(L"Model", L"CORVO HN-Z700");
        Section(L"Connection", L"Virtual");
        Create();
        const KelResult r = host->Send(KEL_DRV_SDRIVER);
        ASSERT_EQ(r, 0) << zent::DescribeResult(r);
    }
    // Ends the driver and unloads the module, so that the log is complete.
    void Finish() {
        if (host) host->DestroyDriver();
        host.reset();
    }

    std::vector<std::string> Log() const { return LogLines(logFile); }
    int CountLines(const std::string& part) const {
        int n = 0;
        for (const std::string& line : Log())
            n += line.find(part) != std::string::npos ? 1 : 0;
        return n;
    }
    // Index of the first line holding part at or after from; -1 when none.
    int FindLine(const std::string& part, int from = 0) const {
        const auto lines = Log();
        for (int i = from; i < static_cast<int>(lines.size()); ++i)
            if (lines[static_cast<std::size_t>(i)].find(part) != std::string::npos) return i;
        return -1;
    }

    std::string Text(std::uint32_t wTag) {
        char szText[256] = {};
        const KelResult r = host->Send(KEL_TAG_GET_ASCII, Word(wTag, sizeof szText), Ptr(szText));
        return r < 0 ? "<" + zent::DescribeResult(r) + ">" : szText;
    }
    // The dialog was shown once, "CORVO HN-Z700 on USB" was picked, stored and opened.
    void ExpectUsbPickedAndStored() {
        ASSERT_EQ(answerer.Seen().size(), 1u);
        EXPECT_TRUE(answerer.Seen()[0].bPicked);
        wchar_t szConnection[64] = L"";
        GetPrivateProfileStringW(L"hnzxxx", L"Connection", L"", szConnection, 64, files.user.Path().c_str());
        EXPECT_STREQ(szConnection, L"USB");
        EXPECT_EQ(Long(5928), 1);
    }
    std::int32_t Long(std::uint32_t wTag) {
        std::int32_t l = -12345;
        host->Send(KEL_TAG_GET_LONG, Word(wTag), Ptr(&l));
        return l;
    }
    std::vector<std::string> Choices(std::uint32_t wTag) {
        std::vector<std::string> out;
        std::uint16_t wCount = 0;
        host->Send(KEL_CHOICE_GET_COUNT, Word(wTag), Ptr(&wCount));
        for (std::uint16_t i = 0; i < wCount; ++i) {
            char szText[256] = {};
            host->Send(KEL_CHOICE_GET_ASCII, Word(wTag, i), Ptr(szText));
            out.push_back(szText);
        }
        return out;
    }

    settingsfiles::AllCopies files;
    std::wstring logFile;
    // The virtual scanner's default with a device search that takes no time, so that starts do not wait
    // for it; a case that sets a scenario of its own replaces it.
    ScenarioScope quickSearch{"[Scanner]\nSearchMs=0\n"};
    zent::HostMainWindow mainWindow;
    zent::DialogAnswerer answerer;
    std::unique_ptr<zent::Host> host;
};

} // namespace hosttest
