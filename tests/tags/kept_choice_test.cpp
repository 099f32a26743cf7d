// Choices kept within a host's read message: built once, built again after any write, keyed by window.
#include <thread>

#include "core/readscope.h"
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

TEST_F(KeptChoiceTest, NothingIsKeptOutsideAReadOrOnTheScanThread) {
    const int iStart = dep.iBuilds;
    dep.Last();
    dep.Last();
    EXPECT_EQ(dep.iBuilds, iStart + 2);
    // A new message builds again.
    for (int i = 0; i < 2; ++i) {
        const KelReadScope scope;
        dep.Last();
    }
    EXPECT_EQ(dep.iBuilds, iStart + 4);
    std::thread([&] {
        d.SetScanThreadId(GetCurrentThreadId());
        const KelReadScope scope;
        dep.Last();
        dep.Last();
    }).join();
    EXPECT_EQ(dep.iBuilds, iStart + 6);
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

} // namespace
