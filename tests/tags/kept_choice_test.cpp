// Choices kept across a host's read messages and the scan thread's reads: built once, built again after
// every change they may be built from, from either thread, keyed by reader and window.
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "base/readscope.h"
#include "base/settings.h"
#include "tag_fixture.h"

namespace {

using tagtest::LongTag;
using tagtest::TestDriver;

// A setting whose range ends at another setting's value, counting its builds.
struct Dependent {
    explicit Dependent(TestDriver& d) : Dependent(d, [&d] { return d.range.UserGetLong(0); }) {}
    Dependent(TestDriver& d, std::function<std::int32_t()> last) : tag(&d, "Dependent", 4200) {
        tag.m_MakeChoice = [last, this](LongTag* t) {
            ++iBuilds;
            return tagtest::LongRange(0, last(), 1, 0, t->GetChoiceManager());
        };
    }
    std::int32_t Last() { return RequireChoice(&tag)->GetLong(KEL_CHOICE_LAST); }
    LongTag tag;
    int iBuilds = 0;
};

class KeptChoiceTest : public ::testing::Test {
protected:
    void SetUp() override { d.StartTags(); }
    TestDriver d;
    Dependent dep{d};
};

TEST_F(KeptChoiceTest, EveryWriteBuildsTheDependentListAgain) {
    d.range.SetLong(0, 40);
    const KelReadScope scope;
    const int iStart = dep.iBuilds;
    EXPECT_EQ(dep.Last(), 40);
    EXPECT_EQ(dep.Last(), 40);
    EXPECT_EQ(dep.tag.GetLong(0), 0);
    EXPECT_EQ(dep.iBuilds, iStart + 1);

    const struct {
        const char* pszWrite;
        std::function<void()> write;
        std::int32_t lLast;
    } cases[] = {
        {"a write on this thread", [&] { d.range.SetLong(0, 30); }, 30},
        {"a write from another thread", [&] { std::thread([&] { d.range.SetLong(0, 20); }).join(); }, 20},
        {"a length", [&] { d.range.SetLength(1); }, 20},
        {"pushed values put back",
         [&] {
             d.range.PushValues();
             d.range.SetLong(0, 90);
             d.range.PopValues();
         },
         20},
    };
    for (const auto& c : cases) {
        const int iBefore = dep.iBuilds;
        c.write();
        EXPECT_EQ(dep.Last(), c.lLast) << c.pszWrite;
        EXPECT_EQ(dep.iBuilds, iBefore + 1) << c.pszWrite;
    }
    // A changed restriction of the setting itself.
    dep.tag.AddAllowedChoice(5);
    EXPECT_EQ(RequireChoice(&dep.tag)->GetCount(), 1);
    dep.tag.ClearAllowedChoices();
    EXPECT_EQ(RequireChoice(&dep.tag)->GetCount(), 21);
}

TEST_F(KeptChoiceTest, TheHostKeepsNothingOutsideAReadMessage) {
    const int iStart = dep.iBuilds;
    dep.Last();
    dep.Last();
    EXPECT_EQ(dep.iBuilds, iStart + 2);
    d.SetSavingOrRestoring(true);
    {
        const KelReadScope scope;
        dep.Last();
    }
    d.SetSavingOrRestoring(false);
    EXPECT_EQ(dep.iBuilds, iStart + 3);
}

// One host read message, as KelMain brackets it.
std::int32_t ReadLast(Dependent& dep) {
    const KelReadScope scope;
    return dep.Last();
}

TEST_F(KeptChoiceTest, KeptAcrossMessagesUntilAnythingItIsBuiltFromChanges) {
    d.range.SetLong(0, 40);
    const int iStart = dep.iBuilds;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ReadLast(dep), 40);
    EXPECT_EQ(dep.iBuilds, iStart + 1);

    const struct {
        const char* pszChange;
        std::function<void()> change;
        std::int32_t lLast;
    } cases[] = {
        {"a write", [&] { d.range.SetLong(0, 30); }, 30},
        {"a write from another thread", [&] { std::thread([&] { d.range.SetLong(0, 20); }).join(); }, 20},
        {"a length", [&] { d.range.SetLength(1); }, 20},
        {"restored values",
         [&] {
             d.range.PushValues();
             d.range.SetLong(0, 90);
             d.range.PopValues();
         },
         20},
        {"a restriction of another setting", [&] { d.range.AddExcludedChoice(5); }, 20},
        {"a refresh of what choices are built from", [] { const KelStateChange change; }, 20},
        {"a host message that is not a pure read", [] { KelHostMessageChanged(); }, 20},
        {"the scan set copied", [&] { d.BeginScanTags(); }, 20},
        {"the scan set freed", [&] { d.EndScanTags(); }, 20},
        {"a write of the Window setting", [&] { d.window.SetLong(0, 0); }, 20},
    };
    for (const auto& c : cases) {
        const int iBefore = dep.iBuilds;
        c.change();
        EXPECT_EQ(ReadLast(dep), c.lLast) << c.pszChange;
        EXPECT_EQ(ReadLast(dep), c.lLast) << c.pszChange;
        EXPECT_EQ(dep.iBuilds, iBefore + 1) << c.pszChange;
    }
    // The value already stored is no change.
    const int iBefore = dep.iBuilds;
    d.range.SetLong(0, 20);
    EXPECT_EQ(ReadLast(dep), 20);
    EXPECT_EQ(dep.iBuilds, iBefore);
    // A restriction of the setting itself.
    dep.tag.AddAllowedChoice(5);
    {
        const KelReadScope scope;
        EXPECT_EQ(RequireChoice(&dep.tag)->GetCount(), 1);
    }
    dep.tag.ClearAllowedChoices();
    const KelReadScope scope;
    EXPECT_EQ(RequireChoice(&dep.tag)->GetCount(), 21);
}

TEST_F(KeptChoiceTest, AChoiceBuiltWhileTheStateMovesIsNeverUsedAgain) {
    d.range.SetLong(0, 40);
    // The first build meets a write from another thread half way, after it read the old value.
    bool bRaced = false;
    Dependent racing(d, [&] {
        const std::int32_t l = d.range.UserGetLong(0);
        if (!bRaced) {
            bRaced = true;
            std::thread([&] { d.range.SetLong(0, 10); }).join();
        }
        return l;
    });
    EXPECT_EQ(ReadLast(racing), 40);
    EXPECT_EQ(ReadLast(racing), 10);
    EXPECT_EQ(racing.iBuilds, 2);
}

// Runs f on a scan thread of d, reading the scan set when d has one.
template <class F> void OnScanThread(TestDriver& d, F f) {
    std::thread([&] {
        d.SetScanThreadId(GetCurrentThreadId());
        f();
        d.SetScanThreadId(0);
    }).join();
}

// Each host read of a settings file's key: the choice ends at the key's number.
class FileDependent : public ::testing::Test {
protected:
    void SetUp() override {
        char szFolder[MAX_PATH];
        GetTempPathA(MAX_PATH, szFolder);
        path = std::string(szFolder) + "kept_choice_" + std::to_string(GetCurrentProcessId()) + ".ini";
        Write("50");
        d.StartTags();
    }
    void TearDown() override {
        DeleteFileA(path.c_str());
        // Seen now, so that no later test meets the change.
        KelHostMessageChanged();
        const KelReadScope scope;
        RecheckSettingsFiles();
    }
    // Another program's write: not through the module.
    void Write(const char* pszValue) {
        const std::string text = std::string("[Test]\r\nLast=") + pszValue + "\r\n";
        HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                               nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        DWORD n = 0;
        WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
        CloseHandle(h);
    }
    TestDriver d;
    std::string path;
    Dependent dep{d, [this] {
                      char szValue[16];
                      ProfileGetString("Test", "Last", "0", szValue, sizeof szValue, path.c_str());
                      return static_cast<std::int32_t>(std::atoi(szValue));
                  }};
};

TEST_F(FileDependent, AChangedSettingsFileIsSeenWithinItsRecheckTime) {
    EXPECT_EQ(ReadLast(dep), 50);
    const int iStart = dep.iBuilds;
    // A longer text: the file's size tells the change even within the file time's resolution.
    Write("1234");
    Sleep(60);
    EXPECT_EQ(ReadLast(dep), 1234);
    EXPECT_EQ(dep.iBuilds, iStart + 1);
    // At once after a host message that is not a pure read.
    Write("77");
    KelHostMessageChanged();
    EXPECT_EQ(ReadLast(dep), 77);
    // A write of our own forgets the copy at once.
    ProfileWriteString("Test", "Last", "8", path.c_str());
    EXPECT_EQ(ReadLast(dep), 8);
}

// The scan thread reads in no message while the host sends page and data messages: it compares the file
// by time alone, so another program's edit is seen within the recheck time and a host message forces nothing.
TEST_F(FileDependent, TheScanThreadComparesTheFileByTimeAlone) {
    OnScanThread(d, [&] { EXPECT_EQ(dep.Last(), 50); });
    Sleep(60);
    int iBuilds = 0;
    OnScanThread(d, [&] {
        const int iStart = dep.iBuilds;
        EXPECT_EQ(dep.Last(), 50);
        for (int i = 0; i < 20; ++i) {
            KelHostMessageChanged();
            EXPECT_EQ(dep.Last(), 50);
        }
        iBuilds = dep.iBuilds - iStart;
    });
    EXPECT_EQ(iBuilds, 0);
    Write("1234");
    Sleep(60);
    OnScanThread(d, [&] { EXPECT_EQ(dep.Last(), 1234); });
}

TEST_F(KeptChoiceTest, ChoicesBuiltBehindAGuardAreKeptApart) {
    const KelReadScope scope;
    const int iStart = dep.iBuilds;
    dep.Last();
    {
        const KelGuardedReads guarded;
        dep.Last();
        dep.Last();
    }
    dep.Last();
    EXPECT_EQ(dep.iBuilds, iStart + 2);
}

// Reads the dependent list while its checked read has switched to the front window.
class WindowReader : public LongTag {
public:
    WindowReader(TestDriver& d, Dependent& dep) : LongTag(&d, "WindowReader", 4201), m_Dep(dep) {
        IndexBy({"Window"});
        m_MakeChoice = [](LongTag* t) { return tagtest::LongRange(0, 1000, 1, 0, t->GetChoiceManager()); };
    }
    std::int32_t UserGetLong(int i) override {
        lSeenLast = m_Dep.Last();
        return LongTag::UserGetLong(i);
    }
    std::int32_t lSeenLast = -1;

private:
    Dependent& m_Dep;
};

TEST(KeptChoiceWindow, AChoiceReadWhileTheWindowIsSwitchedIsKeptApart) {
    TestDriver d;
    // The dependent list ends at 50 at the front window, 60 at window 0.
    Dependent dep(d, [&d] { return d.window.UserGetLong(0) == 1 ? 50 : 60; });
    WindowReader reader(d, dep);
    d.StartTags();
    d.window.SetLong(0, 0);

    const KelReadScope scope;
    const int iStart = dep.iBuilds;
    EXPECT_EQ(dep.Last(), 60);
    reader.GetLong(0);
    EXPECT_EQ(reader.lSeenLast, 50);
    EXPECT_EQ(d.window.UserGetLong(0), 0);
    EXPECT_EQ(dep.Last(), 60);
    EXPECT_EQ(dep.iBuilds, iStart + 2); // once per window; the switch back leaves the first one kept
}

// The scan thread reads the scan set: its choices are kept across its reads, apart from the host's.
class ScanThreadKeeping : public KeptChoiceTest {
protected:
    template <class F> void OnScanThread(F f) { ::OnScanThread(d, f); }
};

TEST_F(ScanThreadKeeping, ItsChoicesAreKeptApartAndBuiltAgainAfterItsSetChanges) {
    d.range.SetLong(0, 40);
    d.BeginScanTags();
    d.range.SetLong(0, 60); // the host's own set only
    int iScanBuilds = 0;
    OnScanThread([&] {
        const int iStart = dep.iBuilds;
        EXPECT_EQ(dep.Last(), 40);
        EXPECT_EQ(dep.Last(), 40);
        iScanBuilds = dep.iBuilds - iStart;
    });
    EXPECT_EQ(iScanBuilds, 1);
    EXPECT_EQ(ReadLast(dep), 60);

    const struct {
        const char* pszChange;
        std::function<void()> change;
        std::int32_t lScanLast;
        int iScanBuilds;
    } cases[] = {
        {"a host message", [] { KelHostMessageChanged(); }, 40, 0},
        {"the scan thread's step to the back window", [&] { OnScanThread([&] { d.window.SetLong(0, -1); }); },
         40, 1},
        {"the scan thread's step back to the front", [&] { OnScanThread([&] { d.window.SetLong(0, 1); }); },
         40, 0},
        {"a write of the scan set", [&] { OnScanThread([&] { d.range.SetLong(0, 30); }); }, 30, 1},
        {"a restriction", [&] { d.range.AddExcludedChoice(5); }, 30, 1},
        {"a refresh", [] { const KelStateChange change; }, 30, 1},
    };
    for (const auto& c : cases) {
        c.change();
        OnScanThread([&] {
            const int iStart = dep.iBuilds;
            EXPECT_EQ(dep.Last(), c.lScanLast) << c.pszChange;
            EXPECT_EQ(dep.Last(), c.lScanLast) << c.pszChange;
            EXPECT_EQ(dep.iBuilds - iStart, c.iScanBuilds) << c.pszChange;
        });
        EXPECT_EQ(ReadLast(dep), 60) << c.pszChange;
    }
    d.EndScanTags();
    OnScanThread([&] { EXPECT_EQ(dep.Last(), 60); });
}

TEST_F(ScanThreadKeeping, BothThreadsReadingAndWritingAtOnceSeeNoStaleChoice) {
    d.range.SetLong(0, 40);
    dep.tag.ClearExcludedChoices(); // made before the threads share it
    d.BeginScanTags();
    std::atomic<bool> bStop{false};
    std::atomic<int> iWrong{0};
    std::thread scan([&] {
        d.SetScanThreadId(GetCurrentThreadId());
        for (std::int32_t l = 0; !bStop.load(); l = (l + 1) % 50) {
            d.range.SetLong(0, l);
            if (dep.Last() != l) ++iWrong;
        }
    });
    for (std::int32_t l = 51; l < 3000; ++l) {
        d.range.SetLong(0, l % 100 + 51);
        if (ReadLast(dep) != l % 100 + 51) ++iWrong;
        if (l % 7 == 0) dep.tag.ClearExcludedChoices();
    }
    bStop = true;
    scan.join();
    d.SetScanThreadId(0);
    d.EndScanTags();
    EXPECT_EQ(iWrong.load(), 0);
}

} // namespace
