// Starting and ending the driver through KelMain: scanner selection from the settings file, the configure
// dialog on a failed selection, the start's log lines and the device lock, the end's order.
#include "start_fixture.h"

namespace {

using hosttest::Ptr;
using hosttest::StartTest;
using hosttest::Word;

// What a start answers when the model or connection key is missing or the model is unknown, and
// the dialog is then cancelled. A connection name that is present but unknown gives -4432 instead,
// so the two failures can be told apart.
constexpr KelResult kNotConfigured = KelPackError(-4536, 0);
constexpr KelResult kCancelled = KelPackError(KEL_ERR_CANCELLED, 0);

// Each pass loads and unloads the module. CountLines reads the whole log and expects exact counts
// in every pass, so the test relies on the log starting anew with each load.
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
        SCOPED_TRACE(std::string("Model=") +
                     (c.model ? std::string(c.model, c.model + wcslen(c.model)) : "-"));
        // A null key removes the whole section, so a pass cannot inherit the keys of the one
        // before it. Without this the case with neither key would still find the first case's
        // model and connection. The log settings are in another section and stay.
        files.user.Write(L"hnzxxx", nullptr, nullptr);
        if (c.model) Section(L"Model", c.model);
        if (c.connection) Section(L"Connection", c.connection);
        // The list of seen dialogs is checked for a size of exactly one, so those of the last pass
        // have to go first. The answer is queued before the start because the dialog comes up
        // inside that Send.
        answerer.Clear();
        answerer.QueueCancel();
        Create();
        // Cancelling the dialog does not turn the result into kCancelled: the start still reports
        // why it wanted the dialog.
        EXPECT_EQ(host->Send(KEL_DRV_SDRIVER), kNotConfigured);
        ASSERT_EQ(answerer.Seen().size(), 1u);
        EXPECT_EQ(answerer.Seen()[0].caption, "Select Device");
        EXPECT_EQ(answerer.Seen()[0].hOwner, mainWindow.Handle()) << answerer.Seen()[0].ownerClass;
        Finish();
        EXPECT_EQ(CountLines("Driver needs to be configured - preparing to display configure dialog."), 1);
        // No lock line at all: the selection fails before the start takes the device lock.
        EXPECT_EQ(CountLines("Locking, new count"), 0);
        EXPECT_EQ(CountLines("ConfigureDialog"), 1);
    }
}

// Needs no start: the message works on a driver that was only created, and the word it carries is
// the dialog's owner window. Here, unlike in a start, the cancel itself is the result.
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
    // Has to stop the test on -1, because FindLine would take that as its starting index.
    ASSERT_GE(iEnd, 0);
    // "EndDriver" is also part of "EndDriver 2", and the search includes the line at iEnd. If the
    // plain line were absent, both searches would give the same index and the strict comparison
    // below would fail.
    const int iEnd2 = FindLine("EndDriver 2", iEnd);
    const int iEnd3 = FindLine("EndDriver 3", iEnd);
    EXPECT_GT(iEnd2, iEnd);
    EXPECT_GT(iEnd3, iEnd2);
}

struct ConnectionCase {
    const wchar_t* connection;
    const wchar_t* model;
};

TEST_F(StartTest, StartsOnEveryConnectionOfTheVirtualScanner) {
    // "None" and "none" both start, and so does the model in lower case. This leniency does not
    // hold for every connection name: "usb" is refused in a later test.
    const ConnectionCase cases[] = {
        {L"None", L"CORVO HN-Z700"}, {L"none", L"CORVO HN-Z700"},      {L"Virtual", L"CORVO HN-Z700"},
        {L"USB", L"CORVO HN-Z700"},  {L"Static IP", L"CORVO HN-Z700"}, {L"AutoDiscovery", L"corvo hn-z700"},
    };
    for (const ConnectionCase& c : cases) {
        const std::string connection(c.connection, c.connection + wcslen(c.connection));
        const std::string model(c.model, c.model + wcslen(c.model));
        SCOPED_TRACE("Connection=" + connection);
        files.user.Write(L"hnzxxx", nullptr, nullptr);
        Section(L"Model", c.model);
        Section(L"Connection", c.connection);
        Section(L"NetworkIP", L"10.0.0.5");
        Create();
        ASSERT_EQ(host->Send(KEL_DRV_SDRIVER), 0) << zent::DescribeResult(host->Send(KEL_DRV_SDRIVER));
        // The model reads back as the settings file spells it, so the last case gives "corvo
        // hn-z700" in lower case.
        EXPECT_EQ(Text(1290), model);
        std::int32_t lCount = 0;
        EXPECT_EQ(host->Send(KEL_TAG_GET_LENGTH, Word(0), Ptr(&lCount)), 0);
        // This count and the 114 log lines below are exact and the same for each connection, so
        // neither may come to depend on how the scanner is reached.
        EXPECT_EQ(lCount, 92);
        EXPECT_EQ(Long(5928), 1);
        EXPECT_EQ(host->DestroyDriver(), 0);
        Finish();
        EXPECT_EQ(CountLines("tagid = 0x"), 114);
        EXPECT_EQ(CountLines("Using IP filters: false (0)"), 1);
        EXPECT_EQ(CountLines("SDriver fixing up tag ID: 50b"), 1);
        const int iStart = FindLine("StartDriver");
        const int iLock = FindLine("Locking, new count = 1", iStart);
        const int iExit = FindLine("out of handlemessage", iLock);
        // Searched from the lock and not from the exit line, so that an unlock logged too early is
        // found and fails the comparison. The lock is expected to outlast the start message and be
        // released only after it is left.
        const int iUnlock = FindLine("Unlocking, new count = 0", iLock);
        ASSERT_GE(iStart, 0);
        EXPECT_GT(iLock, iStart);
        EXPECT_GT(iUnlock, iExit);
        ASSERT_GT(iExit, iLock);
        EXPECT_NE(Log()[static_cast<std::size_t>(iExit)].find("KEL_DRV_SDRIVER"), std::string::npos);
        const int iEnd = FindLine("EndDriver", iUnlock);
        EXPECT_GT(FindLine("EndDriver 2", iEnd), iEnd);
        EXPECT_GT(FindLine("EndDriver 3", iEnd), FindLine("EndDriver 2", iEnd));
        EXPECT_EQ(CountLines("CORVOWR::"), 0);
    }
}

TEST_F(StartTest, DevicePickerListsStoredScannersThenAvailableConnections) {
    // Stored under the name "hnzxxx", but listed with "CORVO HN-Z700" in its place; the rest of
    // the text is kept.
    Section(L"Network.Connection/001", L"hnzxxx on Network - 127.0.0.1:57262\\scan1");
    Section(L"Network.UserName/001", L"");
    struct Case {
        const wchar_t* address;
        bool bStaticIP;
    };
    // The numeric address adds the Static IP entry between AutoDiscovery and USB; the host name
    // adds none. The stored scanner stays in the file for both passes.
    for (const Case& c : {Case{L"10.0.0.5", true}, Case{L"scanner.example", false}}) {
        SCOPED_TRACE(std::string(c.address, c.address + wcslen(c.address)));
        Section(L"NetworkIP", c.address);
        Create();
        std::vector<std::string> expected = {"CORVO HN-Z700 on Network - 127.0.0.1:57262\\scan1",
                                             "CORVO HN-Z700 on AutoDiscovery"};
        if (c.bStaticIP) expected.push_back("CORVO HN-Z700 on Static IP");
        expected.push_back("CORVO HN-Z700 on USB");
        EXPECT_EQ(Choices(1537), expected);
        // A later driver of the process lists the same, though the engine is probed only once.
        ASSERT_EQ(host->DestroyDriver(), 0);
        ASSERT_EQ(host->CreateDriver(), 0);
        EXPECT_EQ(Choices(1537), expected);
        Finish();
    }
}

// A started driver lists what its start found without searching every connection again; a driver that
// was not started, in the same process, still searches them all.
TEST_F(StartTest, StartedDriverListsWhatItsStartFound) {
    Section(L"Model", L"CORVO HN-Z700");
    Section(L"Connection", L"USB");
    Create();
    ASSERT_EQ(host->Send(KEL_DRV_SDRIVER), 0);
    EXPECT_EQ(Choices(1537), std::vector<std::string>{"CORVO HN-Z700 on USB"});
    ASSERT_EQ(host->DestroyDriver(), 0);
    ASSERT_EQ(host->CreateDriver(), 0);
    // No NetworkIP is set here, so Static IP is not in the list.
    EXPECT_EQ(Choices(1537), (std::vector<std::string>{"CORVO HN-Z700 on AutoDiscovery", "CORVO HN-Z700 on USB"}));
    Finish();
}

TEST_F(StartTest, UnknownConnectionShowsTheDialogAndOkOnAListedOneStarts) {
    Section(L"Model", L"CORVO HN-Z700");
    Section(L"Connection", L"usb"); // connection names are exact
    answerer.QueueCancel();
    Create();
    EXPECT_EQ(host->Send(KEL_DRV_SDRIVER), KelPackError(-4432, 0));
    ASSERT_EQ(answerer.Seen().size(), 1u);
    EXPECT_EQ(host->DestroyDriver(), 0);
    Finish();
    EXPECT_EQ(CountLines("Driver needs to be configured - preparing to display configure dialog."), 1);
    EXPECT_EQ(CountLines("Locking, new count"), 0);

    answerer.Clear();
    // The file still says "usb", so this start fails its selection too. The picked entry then lets
    // the same Send go on and answer 0, and "USB" replaces the stored name.
    answerer.QueueOk("CORVO HN-Z700 on USB");
    Create();
    EXPECT_EQ(host->Send(KEL_DRV_SDRIVER), 0);
    ExpectUsbPickedAndStored();
}

TEST_F(StartTest, NetworkNamesOpenTheRemoteTransport) {
    Section(L"Model", L"CORVO HN-Z700");
    // An unusable address fails the start at once, without the dialog.
    Section(L"Connection", L"Network - 127.0.0.1:0\\scan1");
    Create();
    EXPECT_EQ(host->Send(KEL_DRV_SDRIVER), KelPackError(KEL_ERR_NETWORK_CONNECT, 0));
    EXPECT_TRUE(answerer.Seen().empty());
    Finish();

    // Nobody serves that port: the open fails, the dialog is shown, and the second try fails as well.
    Section(L"Connection", L"Network - 127.0.0.1:57262\\scan1");
    answerer.QueueCancel();
    Create();
    // Only the sign is checked, so the test does not fix which error the second try reports.
    EXPECT_LT(host->Send(KEL_DRV_SDRIVER), 0);
    EXPECT_EQ(answerer.Seen().size(), 1u);
    Finish();

    // Networking switched off: the open is refused, which the dialog and the second try do not change.
    answerer.Clear();
    answerer.QueueCancel();
    Create();
    std::int32_t lOn = 1;
    // Has to come between the creation and the start. The connection is still the one that failed
    // above, so the different error shows that this setting decides the refusal.
    ASSERT_EQ(host->Send(KEL_TAG_SET_LONG, Word(5834), static_cast<KelWord>(lOn)), 0);
    EXPECT_EQ(host->Send(KEL_DRV_SDRIVER), KelPackError(-4651, 0));
    EXPECT_EQ(answerer.Seen().size(), 1u);
}

TEST_F(StartTest, ConfigureOnAStartedDriverReopensThePickedConnection) {
    Section(L"Model", L"CORVO HN-Z700");
    Section(L"Connection", L"None");
    Create();
    ASSERT_EQ(host->Send(KEL_DRV_SDRIVER), 0);
    answerer.QueueOk("CORVO HN-Z700 on USB");
    // The driver is already running on "None"; the answer of 0 and the checks after it show that
    // the pick was both stored and opened without a new start message.
    EXPECT_EQ(host->Send(KEL_DRV_CONFIGURE, reinterpret_cast<KelWord>(mainWindow.Handle())), 0);
    ExpectUsbPickedAndStored();
}

TEST_F(StartTest, EndReleasesEveryEngineObject) {
    Section(L"Model", L"CORVO HN-Z700");
    Section(L"Connection", L"USB");
    // Held here so that its counts outlive the driver's use of it.
    HMODULE hEngine = LoadLibraryW((hosttest::ModuleFolder() + L"\\engine\\Core\\CCAPExtAPI.dll").c_str());
    ASSERT_NE(hEngine, nullptr);
    Create();
    ASSERT_EQ(host->Send(KEL_DRV_SDRIVER), 0);
    // The driver is ended but the module stays loaded, so the count below shows what ending alone
    // releases, without help from an unload.
    EXPECT_EQ(host->DestroyDriver(), 0);
    using LiveFn = int(__stdcall*)();
    auto pfnLive =
        reinterpret_cast<LiveFn>(reinterpret_cast<void*>(GetProcAddress(hEngine, "VScanLiveObjects")));
    ASSERT_NE(pfnLive, nullptr);
    EXPECT_EQ(pfnLive(), 0);
    FreeLibrary(hEngine);
}

} // namespace

// A driver started on the virtual scanner reads back the device it runs on, and an operator picking a
// device is still not offered the virtual one.
TEST_F(StartTest, DriverStartedOnTheVirtualScannerReadsItsDeviceBack) {
    StartOnVirtual();
    EXPECT_EQ(Text(1537), "CORVO HN-Z700 on Virtual");
    const std::vector<std::string> choices = Choices(1537);
    // Guards the back() below, which is undefined on an empty list.
    ASSERT_FALSE(choices.empty());
    // A started driver lists its own device last, even the virtual one. The lists read from
    // drivers that were not started, in the tests above, have no such entry.
    EXPECT_EQ(choices.back(), "CORVO HN-Z700 on Virtual");
    Finish();
}
