// Starting and ending the driver through KelMain: scanner selection from the settings file, the configure
// dialog on a failed selection, the start's log lines and the device lock, the end's order.
#include "start_fixture.h"

namespace {

using hosttest::Ptr;
using hosttest::StartTest;
using hosttest::Word;

constexpr KelResult kNotConfigured = KelPackError(-4536, 0);
constexpr KelResult kCancelled = KelPackError(KEL_ERR_CANCELLED, 0);

TEST_F(StartTest, UnknownModelShowsTheConfigureDialogOnceThenFails) {
    struct Case {
        const wchar_t* model; // null: no key
        const wchar_t* connection;
    };
    const Case cases[] = {
        {L"CORVO HN-Z700X", L"USB"},
        {nullptr, nullptr},
        {L"CORVO HN-Z700", nullptr},
        {L"", L"USB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("Model=") + (c.model ? std::string(c.model, c.model + wcslen(c.model)) : "-"));
        files.user.Write(L"hnzxxx", nullptr, nullptr);
        if (c.model) Section(L"Model", c.model);
        if (c.connection) Section(L"Connection", c.connection);
        answerer.Clear();
        answerer.QueueCancel();
        Create();
        EXPECT_EQ(host->Send(KEL_DRV_SDRIVER), kNotConfigured);
        ASSERT_EQ(answerer.Seen().size(), 1u);
        EXPECT_EQ(answerer.Seen()[0].caption, "Select Device");
        EXPECT_EQ(answerer.Seen()[0].hOwner, mainWindow.Handle()) << answerer.Seen()[0].ownerClass;
        Finish();
        EXPECT_EQ(CountLines("Driver needs to be configured - preparing to display configure dialog."), 1);
        EXPECT_EQ(CountLines("Locking, new count"), 0);
        EXPECT_EQ(CountLines("ConfigureDialog"), 1);
    }
}

TEST_F(StartTest, ConfigureMessageCancelledAnswersCancelled) {
    Create();
    answerer.QueueCancel();
    EXPECT_EQ(host->Send(KEL_DRV_CONFIGURE, reinterpret_cast<KelWord>(mainWindow.Handle())), kCancelled);
    ASSERT_EQ(answerer.Seen().size(), 1u);
    EXPECT_EQ(answerer.Seen()[0].hOwner, mainWindow.Handle());
}

TEST_F(StartTest, EndWithoutStartLogsItsStepsInOrder) {
    Create();
    EXPECT_EQ(host->DestroyDriver(), 0);
    Finish();
    const int iEnd = FindLine("EndDriver");
    ASSERT_GE(iEnd, 0);
    const int iEnd2 = FindLine("EndDriver 2", iEnd);
    const int iEnd3 = FindLine("EndDriver 3", iEnd);
    EXPECT_GT(iEnd2, iEnd);
    EXPECT_GT(iEnd3, iEnd2);
}

} // namespace
