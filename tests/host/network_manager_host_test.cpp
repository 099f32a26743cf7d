// The network scanner manager as a host opens it with message 1643: a property sheet of the module's two
// network pages, with the host told when it opens and how it ends.
#include <winsock2.h>

#include "start_fixture.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "device/net/config/netsetup_fixture.h"

namespace hosttest {
namespace {

// Value of lParam1 that marks a notification as one about the sheet; Notices() skips host
// notifications carrying another value.
constexpr std::int32_t kSheetNotice = 273;

class NetworkManagerHostTest : public StartTest {
protected:
    // The order matters: the model and connection go into the settings before Create(), and the
    // robot gets its module only once the driver has answered 0. The text set through 1290, "Desk
    // 1", is the one the sheet's caption must end with, so the scripts find the manager by it.
    void SetUp() override {
        StartTest::SetUp();
        Section(L"Model", L"CORVO HN-Z700");
        Section(L"Connection", StartConnection());
        Create();
        ASSERT_EQ(host->Send(KEL_DRV_SDRIVER), 0);
        Robot().SetModule(host->Module());
        const char szId[] = "Desk 1";
        ASSERT_EQ(host->Send(KEL_TAG_SET_ASCII, Word(1290), Ptr(szId)), 0);
        ASSERT_EQ(host->ChainToHost(), 0);
    }
    // The robot acts while a dialog is open and cannot assert there, so it collects its failures
    // and they are reported here. ADD_FAILURE does not stop the loop, so one run shows them all.
    void TearDown() override {
        for (const std::string& f : Robot().Failures())
            ADD_FAILURE() << f;
        StartTest::TearDown();
    }
    // The virtual connection lists no local scanner; a start on USB lists one.
    virtual const wchar_t* StartConnection() const { return L"Virtual"; }
    // The same robot comes back on each call, so steps queued in separate statements join into one
    // script. A test that opens the manager twice clears the old steps in between.
    zent::Robot& Robot() { return answerer.GetRobot(); }
    KelWord Parent() { return reinterpret_cast<KelWord>(mainWindow.Handle()); }
    // The sheet notices the host heard, in order.
    std::vector<std::int32_t> Notices() {
        // Filters the recorded calls by message and by lParam1 and keeps lParam2. An OK is
        // expected to give {272, 1} and a cancel {272, 2}: 272 for the opening, then the way the
        // sheet ended. Calls recorded earlier count too, hence the ClearCalls() before each
        // opening.
        std::vector<std::int32_t> out;
        for (const zent::ChainCall& c : host->Calls())
            if (c.dwMessage == KEL_DRV_NOTIFY_HOST && c.lParam1 == kSheetNotice)
                out.push_back(static_cast<std::int32_t>(c.lParam2));
        return out;
    }
};

std::vector<std::string> TabTexts(HWND hFrame) {
    // Asks the sheet for its tab control and reads the items by index, so the result has the order
    // of the pages. The buffer starts empty for each tab, so a failed read gives "" and not the
    // previous tab's text.
    std::vector<std::string> texts;
    HWND hTab = reinterpret_cast<HWND>(SendMessageA(hFrame, PSM_GETTABCONTROL, 0, 0));
    const int n = static_cast<int>(SendMessageA(hTab, TCM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
        char sz[64] = "";
        TCITEMA item{};
        item.mask = TCIF_TEXT;
        item.pszText = sz;
        item.cchTextMax = sizeof sz;
        SendMessageA(hTab, TCM_GETITEMA, i, reinterpret_cast<LPARAM>(&item));
        texts.push_back(sz);
    }
    return texts;
}

TEST_F(NetworkManagerHostTest, TheManagerIsASheetOfTwoPagesThatTellsTheHostHowItEnds) {
    std::vector<std::string> tabs;
    // Both start as the opposite of what is expected, so the test fails if the robot's step never
    // runs.
    bool bDefault = true, bCopy = true;
    Robot()
        .Dialog("Kelnet Manager for Desk 1")
        .Run([&](HWND hFrame) {
            tabs = TabTexts(hFrame);
            // The controls are looked up while the sheet is open; after the call returns the frame
            // is gone, so only the results are kept.
            bDefault = GetDlgItem(hFrame, 6) != nullptr;
            bCopy = GetDlgItem(hFrame, 7) != nullptr;
        })
        .Answer(IDOK);
    host->ClearCalls();
    // The call returns after the sheet has closed, so the captured variables are filled when the
    // next lines read them. The flag 0x100 is what leaves out the "Default" button.
    EXPECT_EQ(host->Send(KEL_DRV_NETWORK_OPENDIALOG, Parent(), 0x100), 0);
    EXPECT_EQ(tabs, (std::vector<std::string>{"Network", "Local"}));
    EXPECT_FALSE(bDefault);
    EXPECT_FALSE(bCopy);
    EXPECT_EQ(Notices(), (std::vector<std::int32_t>{272, 1}));

    // Without the flag the sheet has its "Default" button; a cancel is told as such.
    bool bDefaultShown = false;
    Robot().ClearSteps();
    Robot()
        .Dialog("Kelnet Manager for Desk 1")
        .Run([&](HWND hFrame) {
            HWND h = GetDlgItem(hFrame, 6);
            // The null test comes first, so a missing button gives false and its text is not asked
            // for.
            bDefaultShown = h && zent::WindowText(h) == "Default";
        })
        .Answer(IDCANCEL);
    host->ClearCalls();
    EXPECT_EQ(host->Send(KEL_DRV_NETWORK_OPENDIALOG, Parent(), 0), 0);
    EXPECT_TRUE(bDefaultShown);
    EXPECT_EQ(Notices(), (std::vector<std::int32_t>{272, 2}));
    // Finish() has to come before the log lines are counted. The counts are lower bounds because
    // the sheet was opened twice and a line may occur more than once.
    Finish();
    EXPECT_GE(CountLines("PropertySheet_PageProc(WM_INITDIALOG #1)"), 1);
    EXPECT_GE(CountLines("\"PPG_SCANNETWORK\")"), 1);
    EXPECT_GE(CountLines("OnPropertyPageActivate(0x"), 1);
    EXPECT_GE(CountLines("Calling PPG_SCANNETWORK when m_bDriverStarted is true"), 1);
}

// ---- The manager in use: the robot adds, edits, removes, verifies and shares as a person does ----

constexpr const char* kManager = "Kelnet Manager for Desk 1";
constexpr const char* kSetup = "Network Scanner Setup";
constexpr const char* kShare = "Share Local Scanner";
constexpr const char* kBoxCaption = "Network Scanner";
// The pages' controls.
constexpr int kList = 1000, kAdd = 1042, kEdit = 1044, kRemove = 1041, kVerify = 1043;
// The two pages reuse numbers: 1042 adds on the first page and shares on the second, 1041 removes
// or stops sharing, and 1000 is the list of each. Scripts for the second page therefore switch to
// it before they use these.
constexpr int kLocalList = 1000, kShareButton = 1042, kSharedList = 1001, kStopSharing = 1041;
// The setup dialog's controls.
constexpr int kByName = 1057, kByAddress = 1058, kAddress = 1003, kPort = 1004, kShareName = 1001,
              kUser = 1002;

// Reads a list box line by line in its own order. A missing list gives an empty vector just like
// an empty one, so a test that relies on emptiness should also check something that proves the
// list was there.
std::vector<std::string> ListItems(HWND hTop, int iId) {
    std::vector<std::string> items;
    HWND hList = zent::RobotControl(hTop, iId);
    const int n = hList ? static_cast<int>(SendMessageA(hList, LB_GETCOUNT, 0, 0)) : 0;
    for (int i = 0; i < n; ++i) {
        // LB_GETTEXTLEN leaves out the terminating null, so one character is added for LB_GETTEXT
        // to write it.
        std::string text(static_cast<std::size_t>(SendMessageA(hList, LB_GETTEXTLEN, i, 0)) + 1, '\0');
        SendMessageA(hList, LB_GETTEXT, i, reinterpret_cast<LPARAM>(text.data()));
        // Cuts the string at the terminator; otherwise the extra null would stay part of it and no
        // comparison with a literal would hold.
        text.resize(std::strlen(text.c_str()));
        items.push_back(text);
    }
    return items;
}

std::string ItemText(HWND hTop, int iId) { return zent::WindowText(zent::RobotControl(hTop, iId)); }
bool Checked(HWND hTop, int iId) {
    return SendMessageA(zent::RobotControl(hTop, iId), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

// Sets up and checks the stored network list in the settings file directly, while the manager is
// worked through its dialogs. The two sides can thus be compared without trusting what the manager
// shows.
class NetworkManagerUseTest : public NetworkManagerHostTest {
protected:
    // Reads one key, for instance "Network.Connection/001" for the kind Connection and n = 1. The
    // default "<absent>" separates a key that was never written from one stored empty: a cancelled
    // add leaves the first, a removed entry the second.
    std::wstring Entry(const wchar_t* pszKind, int n) const {
        wchar_t szKey[64], szValue[1024];
        swprintf(szKey, 64, L"Network.%ls/%03d", pszKind, n);
        GetPrivateProfileStringW(L"hnzxxx", szKey, L"<absent>", szValue, 1024, files.user.Path().c_str());
        return szValue;
    }
    // Writes both keys of a place. An empty connection makes the place a free one, which the edit
    // test uses to leave a gap before its entry.
    void WriteEntry(int n, const wchar_t* pszConnection, const wchar_t* pszUser) {
        wchar_t szKey[64];
        swprintf(szKey, 64, L"Network.Connection/%03d", n);
        files.user.Write(L"hnzxxx", szKey, pszConnection);
        swprintf(szKey, 64, L"Network.UserName/%03d", n);
        files.user.Write(L"hnzxxx", szKey, pszUser);
    }
    // The driver's section of the per-user settings file, key by key.
    std::string SectionText() const {
        std::vector<char> buffer(32768);
        const DWORD n = GetPrivateProfileSectionA(
            "hnzxxx", buffer.data(), static_cast<DWORD>(buffer.size()),
            std::string(files.user.Path().begin(), files.user.Path().end()).c_str());
        // The section arrives as "key=value" strings, each ended by a null, so the text is built
        // from the returned length; building it as a C string would stop after the first key.
        std::string text(buffer.data(), n);
        // Newlines in place of the nulls make a failed comparison print as readable lines.
        for (char& c : text)
            if (c == '\0') c = '\n';
        return text;
    }
    // Opens the manager; the robot's script, queued before, runs inside it.
    void OpenManager() {
        EXPECT_EQ(host->Send(KEL_DRV_NETWORK_OPENDIALOG, Parent(), 0x100), 0);
        // A script that stopped partway would leave its captured values at their starting state;
        // this check names that cause directly.
        EXPECT_TRUE(Robot().Finished());
    }
    // The robot's steps that add a scanner by address in the setup dialog.
    zent::Robot& AddByAddress(const char* pszAddress, const char* pszPort, const char* pszShare) {
        // Ends with OK in the setup dialog and returns the robot, so the caller goes on with the
        // manager, which is back in front. The user name is not typed, and is expected to be
        // stored as an empty value.
        return Robot()
            .Dialog(kManager)
            .Click(kAdd)
            .Dialog(kSetup)
            .Click(kByAddress)
            .Type(kAddress, pszAddress)
            .Type(kPort, pszPort)
            .Type(kShareName, pszShare)
            .Answer(IDOK);
    }
    // As a member it is built before SetUp() runs and destroyed after TearDown().
    netsetuptest::CleanSetup setup;
};

constexpr const char* kScan1 = "hnzxxx on Network - 127.0.0.1:57262\\SCAN1";

TEST_F(NetworkManagerUseTest, AnAddedScannerIsListedAndCancelUndoesTheList) {
    // An unrelated key in the same section shows that the manager leaves other settings alone,
    // both on cancel and when OK writes the list.
    Section(L"Other", L"kept");
    const std::string before = SectionText();
    std::vector<std::string> listed;
    AddByAddress("127.0.0.1", "57262", "SCAN1")
        .Dialog(kManager)
        .Run([&](HWND hFrame) { listed = ListItems(hFrame, kList); })
        .Answer(IDCANCEL);
    OpenManager();
    EXPECT_EQ(listed, (std::vector<std::string>{kScan1}));
    // Compares the whole section, so a cancel that left even an empty key behind would be noticed.
    EXPECT_EQ(SectionText(), before);
    EXPECT_EQ(Entry(L"Connection", 1), L"<absent>");

    Robot().ClearSteps();
    AddByAddress("127.0.0.1", "57262", "SCAN1").Dialog(kManager).Answer(IDOK);
    OpenManager();
    EXPECT_EQ(Entry(L"Connection", 1), L"hnzxxx on Network - 127.0.0.1:57262\\SCAN1");
    // After OK the user name key exists with an empty value; Entry() would return "<absent>" had
    // it not been written.
    EXPECT_EQ(Entry(L"UserName", 1), L"");
    EXPECT_NE(SectionText().find("Other=kept"), std::string::npos);
}

// Editing fills the dialog from the entry; OK adds the edited entry at the first free place and frees the
// old one, also when nothing or only the user name was changed.
TEST_F(NetworkManagerUseTest, EditFillsTheDialogAndOkMovesTheEntry) {
    // Each round edits the same entry, once without typing and once with a new user name. The
    // stored name must be "bob" the first time and "alice" the second.
    struct Case {
        const char* pszWhat;
        const char* pszUser; // typed, or null for none
        const wchar_t* pszStored;
    } cases[] = {{"unchanged", nullptr, L"bob"}, {"a new user name", "alice", L"alice"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        // Place 1 is free and the entry sits at 2, so a move can be told from an update in place.
        // Both are written again each round because the round before has left the entry at 1.
        WriteEntry(1, L"", L"");
        WriteEntry(2, L"hnzxxx on Network - 127.0.0.1:57262\\SCAN1", L"bob");
        bool bByAddress = false, bByName = true;
        std::string address, port, share, user;
        std::vector<std::string> listed;
        Robot().ClearSteps();
        // The fields are read before anything is typed, which is why the user name is expected to
        // be "bob" in both rounds.
        Robot().Dialog(kManager).Pick(kList, kScan1).Click(kEdit).Dialog(kSetup).Run([&](HWND hDlg) {
            bByAddress = Checked(hDlg, kByAddress);
            bByName = Checked(hDlg, kByName);
            address = ItemText(hDlg, kAddress);
            port = ItemText(hDlg, kPort);
            share = ItemText(hDlg, kShareName);
            user = ItemText(hDlg, kUser);
        });
        if (c.pszUser) Robot().Type(kUser, c.pszUser);
        // Refused as a duplicate, the dialog would stay open.
        Robot().Answer(IDOK).Gone(kSetup).Dialog(kManager).Run(
            [&](HWND hFrame) { listed = ListItems(hFrame, kList); });
        Robot().Answer(IDOK);
        // Traced: the edited entry goes to place 1, the first free one, and place 2 becomes empty.
        // The list still shows it once, so the old copy is gone before the sheet closes.
        OpenManager();
        EXPECT_TRUE(bByAddress);
        EXPECT_FALSE(bByName);
        EXPECT_EQ(address, "127.0.0.1");
        EXPECT_EQ(port, "57262");
        EXPECT_EQ(share, "SCAN1");
        EXPECT_EQ(user, "bob");
        EXPECT_EQ(listed, (std::vector<std::string>{kScan1}));
        EXPECT_EQ(Entry(L"Connection", 1), L"hnzxxx on Network - 127.0.0.1:57262\\SCAN1");
        EXPECT_EQ(Entry(L"UserName", 1), c.pszStored);
        EXPECT_EQ(Entry(L"Connection", 2), L"");
    }
}

TEST_F(NetworkManagerUseTest, RemoveAsksFirstAndNoKeepsTheEntry) {
    WriteEntry(1, L"hnzxxx on Network - 127.0.0.1:57262\\SCAN1", L"");
    WriteEntry(2, L"hnzxxx on Network - \\\\HOST5\\SCAN2", L"");
    // The question names the entry with the text the list shows, set off by blank lines. The box
    // is found by the start of its text, and the full wording is compared afterwards.
    const std::string question = std::string("Are you sure that you want to remove\r\n\r\n") + kScan1 +
                                 "\r\n\r\nfrom the network scanner list?";
    std::string text;
    bool bYesNo = false;
    std::vector<std::string> afterNo, afterYes;
    // Remove is clicked a second time without a new Pick, so the script also depends on the
    // selection surviving the answer No.
    Robot()
        .Dialog(kManager)
        .Pick(kList, kScan1)
        .Click(kRemove)
        .Box(kBoxCaption, "Are you sure")
        .Run([&](HWND hBox) {
            text = zent::BoxText(hBox);
            // A box with Yes and No but no Cancel, so the script has only those two answers to
            // try.
            bYesNo = GetDlgItem(hBox, IDYES) && GetDlgItem(hBox, IDNO) && !GetDlgItem(hBox, IDCANCEL);
        })
        .Answer(IDNO)
        .Dialog(kManager)
        .Run([&](HWND hFrame) { afterNo = ListItems(hFrame, kList); })
        .Click(kRemove)
        .Box(kBoxCaption, "Are you sure")
        .Answer(IDYES)
        .Dialog(kManager)
        .Run([&](HWND hFrame) { afterYes = ListItems(hFrame, kList); })
        .Answer(IDOK);
    OpenManager();
    EXPECT_EQ(text, question);
    EXPECT_TRUE(bYesNo);
    EXPECT_EQ(afterNo.size(), 2u);
    EXPECT_EQ(afterYes, (std::vector<std::string>{"hnzxxx on Network - \\\\HOST5\\SCAN2"}));
    // The removed place stays behind as an empty value and the second entry keeps its number 2;
    // entries are not moved up to close the gap.
    EXPECT_EQ(Entry(L"Connection", 1), L"");
    EXPECT_EQ(Entry(L"Connection", 2), L"hnzxxx on Network - \\\\HOST5\\SCAN2");
}

TEST_F(NetworkManagerUseTest, OkOnTheLocalPageOpensTheNextSheetThere) {
    // Starts at -1, which is no page index, so neither a step that did not run nor a sheet on its
    // first page can pass for page 1.
    int iNext = -1;
    // Pages count from 0, so 1 selects the "Local" page. The first sheet is ended with OK there,
    // and the second is only looked at and cancelled.
    Robot().Dialog(kManager).Run([](HWND hFrame) { SendMessageA(hFrame, PSM_SETCURSEL, 1, 0); }).Answer(IDOK);
    OpenManager();
    Robot().ClearSteps();
    Robot()
        .Dialog(kManager)
        .Run([&](HWND hFrame) {
            iNext = static_cast<int>(SendMessageA(
                reinterpret_cast<HWND>(SendMessageA(hFrame, PSM_GETTABCONTROL, 0, 0)), TCM_GETCURSEL, 0, 0));
        })
        .Answer(IDCANCEL);
    OpenManager();
    EXPECT_EQ(iNext, 1);
}

// A TCP port on 127.0.0.1 that listens while it lives, and one that nothing listens on.
struct LocalPorts {
    LocalPorts() {
        WSADATA data{};
        WSAStartup(MAKEWORD(2, 2), &data);
        // Bound() gives each socket a free port chosen by the system, so the test needs no fixed
        // number that another program might hold.
        listening = Bound(hListener);
        // Nothing ever accepts; TCP completes the connection from the backlog, which is enough for
        // the verification to count the scanner as reachable.
        listen(hListener, 4);
        SOCKET hClosed = INVALID_SOCKET;
        // Binding finds a port that was free a moment ago and closing gives it up, so a connection
        // to it is refused. The listener still holds its own port meanwhile, so the two numbers
        // differ.
        closed = Bound(hClosed);
        closesocket(hClosed);
    }
    ~LocalPorts() {
        closesocket(hListener);
        WSACleanup();
    }
    // The address is zeroed, so the port is 0 and bind() picks one, which getsockname() then reads
    // back. The result is in host byte order, ready to be put into an entry's text. The socket is
    // handed to the caller, who must close it.
    static std::uint16_t Bound(SOCKET& h) {
        h = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(h, reinterpret_cast<sockaddr*>(&a), sizeof a);
        int cb = sizeof a;
        getsockname(h, reinterpret_cast<sockaddr*>(&a), &cb);
        return ntohs(a.sin_port);
    }
    SOCKET hListener = INVALID_SOCKET;
    std::uint16_t listening = 0, closed = 0;
};

TEST_F(NetworkManagerUseTest, VerifyTellsWhetherTheConnectionWorks) {
    LocalPorts ports;
    // Three entries for three outcomes: a listening port, a port that refuses, and a text that
    // ends after the backslash with no share name. They go to places 1 to 3.
    const std::string good = "hnzxxx on Network - 127.0.0.1:" + std::to_string(ports.listening) + "\\SCAN1";
    const std::string refused = "hnzxxx on Network - 127.0.0.1:" + std::to_string(ports.closed) + "\\SCAN1";
    const std::string noShare = "hnzxxx on Network - 127.0.0.1:57262\\";
    int n = 0;
    for (const std::string& e : {good, refused, noShare})
        WriteEntry(++n, std::wstring(e.begin(), e.end()).c_str(), L"");
    struct Case {
        std::string entry;
        const char* pszText;
    } cases[] = {
        {good, "The configuration appears to be working properly."},
        {refused, "A network connection could not be established.  The network may be down, the server may "
                  "not be running, or the connection information may be incorrect."},
        {noShare, "The network connection information is not correct.  A connection cannot be established."},
    };
    std::vector<std::string> texts;
    // The script starts with the manager and each round ends by returning to it, so the next Pick,
    // or the final cancel, finds the right window.
    Robot().Dialog(kManager);
    for (const Case& c : cases) {
        // The loop only queues steps; the boxes appear, and texts is filled, once OpenManager()
        // runs the script.
        Robot()
            .Pick(kList, c.entry)
            .Click(kVerify)
            .Box(kBoxCaption, "")
            .Run([&](HWND hBox) { texts.push_back(zent::BoxText(hBox)); })
            .Answer(IDOK)
            .Dialog(kManager);
    }
    Robot().Answer(IDCANCEL);
    OpenManager();
    // Must stop the test when a box is missing, because the loop below reads three texts by index.
    ASSERT_EQ(texts.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(texts[i], cases[i].pszText) << cases[i].entry;
}

// The network server stand-in: started by the module, stopped by the test.
struct ServerProgram {
    // Stopping first clears a server or log left by an earlier run, so the test starts with
    // neither; the destructor does the same for the next one.
    ServerProgram() { Stop(); }
    ~ServerProgram() { Stop(); }
    // A log that does not exist reads as "", so a server that never started shows up as a failed
    // comparison.
    static std::string Log() {
        const auto text = settingsfiles::ReadFile(Path());
        return text ? *text : "";
    }
    static std::wstring Path() {
        const std::string path = netsetuptest::KelworkFolder() + "\\kelnetsr.log";
        return std::wstring(path.begin(), path.end());
    }
    // The server counts as running while its named mutex exists. The handle is closed at once,
    // because an open one would keep the mutex alive and make this return true after the server
    // had ended.
    static bool Running() {
        HANDLE h = OpenMutexA(SYNCHRONIZE, FALSE, "KELNETSR_MUTEX_OBJECT");
        if (h) CloseHandle(h);
        return h != nullptr;
    }
    // Waits, the thread's windows served meanwhile, until the server holds its mutex.
    static bool WaitRunning() {
        // Gives up after 200 rounds, so a server that never starts fails the test and does not
        // hang it.
        for (int i = 0; i < 200 && !Running(); ++i)
            zent::PumpWindowMessages(25);
        return Running();
    }
    static void Stop() {
        // CreateEventA opens the event if it exists and otherwise creates it, so the call also
        // works when no server runs. It is a manual-reset event and stays signalled; the handle is
        // kept through the wait because the signal would vanish with the last handle.
        if (HANDLE hStop = CreateEventA(nullptr, TRUE, FALSE, "KELNETSR_STOP")) {
            SetEvent(hStop);
            // Waits up to 200 times 25 ms, about five seconds, and not at all when no server runs.
            for (int i = 0; i < 200 && Running(); ++i)
                Sleep(25);
            CloseHandle(hStop);
        }
        // The log goes last, after the wait for the server to end.
        DeleteFileW(Path().c_str());
    }
};

// Selects a list's entry as a click on it does; false when the list does not hold it.
bool Select(HWND hTop, int iId, const std::string& text) {
    HWND hList = zent::RobotControl(hTop, iId);
    // A start index of -1 searches the whole list from the top. The match is for the full text, so
    // "SCAN1" cannot find an entry that merely begins with it.
    const LRESULT i = SendMessageA(hList, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                   reinterpret_cast<LPARAM>(text.c_str()));
    if (i < 0) return false;
    SendMessageA(hList, LB_SETCURSEL, static_cast<WPARAM>(i), 0);
    // LB_SETCURSEL sends no notification, so the page would not learn of the new selection; the
    // message a real click causes is sent to the list's parent by hand.
    SendMessageA(GetParent(hList), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(hList), LBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(hList));
    return true;
}

// What the sheet's OK and Cancel buttons show.
struct SheetButtons {
    std::string ok;
    bool bCancelEnabled = true;
};
SheetButtons ButtonsOf(HWND hFrame) {
    // The comparison with 0 turns the BOOL into a bool; inside braces a plain int would be a
    // narrowing conversion.
    return {zent::WindowText(GetDlgItem(hFrame, IDOK)), IsWindowEnabled(GetDlgItem(hFrame, IDCANCEL)) != 0};
}

std::string ComputerName() {
    char sz[MAX_COMPUTERNAME_LENGTH + 1] = "";
    DWORD cch = sizeof sz;
    GetComputerNameA(sz, &cch);
    return sz;
}

class NetworkSharingTest : public NetworkManagerUseTest {
protected:
    // SetUp() asks for this after the object is fully built, so the override takes effect and the
    // driver starts on USB with a local scanner to share.
    const wchar_t* StartConnection() const override { return L"USB"; }
};

TEST_F(NetworkSharingTest, SharingStartsTheServerOnceAndTheSheetCanOnlyClose) {
    ServerProgram server;
    // The question about launching the server is part of the script, so the test makes sense only
    // if no server runs at the start.
    ASSERT_FALSE(ServerProgram::Running());
    std::vector<std::string> local, shared, afterStop;
    std::string question, stopQuestion;
    bool bServerStarted = false, bPicked = false;
    SheetButtons afterShare, afterStopButtons;
    // Middle part of a shared entry's text. On a computer named PC, sharing X as SCAN1 is listed
    // as "X (shared as \\PC\SCAN1)".
    const std::string sharedAs = " (shared as \\\\" + ComputerName() + "\\";
    Robot()
        .Dialog(kManager)
        .Run([](HWND hFrame) { SendMessageA(hFrame, PSM_SETCURSEL, 1, 0); })
        .Run([&](HWND hFrame) {
            // The scanner's text is taken from the list as the script runs, and later steps build
            // the expected shared entries from it.
            local = ListItems(hFrame, kLocalList);
            if (!local.empty()) Select(hFrame, kLocalList, local[0]);
        })
        .Click(kShareButton)
        .Dialog(kShare)
        .Type(kShareName, "SCAN1")
        .Answer(IDOK)
        .Box("Launch ZENT Network Server", "")
        .Run([&](HWND hBox) { question = zent::BoxText(hBox); })
        .Answer(IDYES)
        .Dialog(kManager)
        .Run([&](HWND hFrame) {
            // Waits before the second share; a server still starting up could bring the question
            // again and upset the script.
            bServerStarted = ServerProgram::WaitRunning();
            afterShare = ButtonsOf(hFrame);
            if (!local.empty()) Select(hFrame, kLocalList, local[0]);
        })
        // The server runs now: the next share asks nothing.
        .Click(kShareButton)
        .Dialog(kShare)
        .Type(kShareName, "SCAN2")
        .Answer(IDOK)
        .Dialog(kManager)
        .Run([&](HWND hFrame) {
            shared = ListItems(hFrame, kSharedList);
            bPicked = !local.empty() && Select(hFrame, kSharedList, local[0] + sharedAs + "SCAN1)");
        })
        .Click(kStopSharing)
        .Box(kBoxCaption, "Are you sure that you want to stop sharing")
        .Run([&](HWND hBox) { stopQuestion = zent::BoxText(hBox); })
        .Answer(IDYES)
        .Dialog(kManager)
        .Run([&](HWND hFrame) {
            afterStop = ListItems(hFrame, kSharedList);
            afterStopButtons = ButtonsOf(hFrame);
        })
        .Answer(IDOK);
    OpenManager();
    // Stops the test before the expectations below read local[0].
    ASSERT_FALSE(local.empty());
    EXPECT_EQ(question, "The device can only be shared if the ZENT Networking Server is running.  Would you "
                        "like to run the ZENT Networking Server now?");
    EXPECT_TRUE(bServerStarted);
    // Equality with a single line shows that the server was started exactly once, although two
    // scanners were shared.
    EXPECT_EQ(ServerProgram::Log(), "started " + netsetuptest::KelworkFolder() + " []\r\n");
    // After a share the sheet offers only "Close" and its Cancel is disabled, and stopping one
    // share does not bring the cancel back.
    EXPECT_EQ(afterShare.ok, "Close");
    EXPECT_FALSE(afterShare.bCancelEnabled);
    EXPECT_EQ(shared,
              (std::vector<std::string>{local[0] + sharedAs + "SCAN1)", local[0] + sharedAs + "SCAN2)"}));
    EXPECT_TRUE(bPicked);
    EXPECT_EQ(stopQuestion, "Are you sure that you want to stop sharing\r\n\r\n" + local[0] + sharedAs +
                                "SCAN1)\r\n\r\non the network?");
    EXPECT_EQ(afterStop, (std::vector<std::string>{local[0] + sharedAs + "SCAN2)"}));
    EXPECT_EQ(afterStopButtons.ok, "Close");
    EXPECT_FALSE(afterStopButtons.bCancelEnabled);
    const std::vector<std::string> elevation = netsetuptest::ElevationLines();
    ASSERT_FALSE(elevation.empty());
    // Only the last elevation line is checked, since stopping the share of SCAN1 is the last such
    // action in the script.
    EXPECT_EQ(elevation.back(), "U \"SCAN1\"");
}

// A control's place in dialog units, as the templates' tables give it.
struct Place {
    int iId, x, y, cx, cy;
};

// Each listed control of the window sits where its place maps to in the window's own dialog units.
std::vector<std::string> Misplaced(HWND hWnd, const std::vector<Place>& places) {
    std::vector<std::string> out;
    for (const Place& p : places) {
        // The table holds sizes and RECT holds edges: x 290 with width 50 becomes 290 to 340.
        // MapDialogRect then scales these by the window's own font, so the check does not depend
        // on the screen's resolution.
        RECT want{p.x, p.y, p.x + p.cx, p.y + p.cy};
        MapDialogRect(hWnd, &want);
        HWND hItem = GetDlgItem(hWnd, p.iId);
        RECT got{};
        // A missing control is reported and skipped, so the rest of the table is still checked.
        if (!hItem || !GetWindowRect(hItem, &got)) {
            out.push_back(std::to_string(p.iId) + " missing");
            continue;
        }
        // GetWindowRect gives screen coordinates; mapping the two corners makes them relative to
        // the window, as the wanted rectangle is.
        MapWindowPoints(nullptr, hWnd, reinterpret_cast<POINT*>(&got), 2);
        // One pixel either way is allowed on each edge for rounding between dialog units and
        // pixels.
        if (std::abs(got.left - want.left) > 1 || std::abs(got.top - want.top) > 1 ||
            std::abs(got.right - want.right) > 1 || std::abs(got.bottom - want.bottom) > 1)
            out.push_back(std::to_string(p.iId) + " at " + std::to_string(got.left) + "," +
                          std::to_string(got.top) + "-" + std::to_string(got.right) + "," +
                          std::to_string(got.bottom) + ", not " + std::to_string(want.left) + "," +
                          std::to_string(want.top) + "-" + std::to_string(want.right) + "," +
                          std::to_string(want.bottom));
    }
    return out;
}

HWND CurrentPage(HWND hFrame) {
    // The page is a dialog of its own inside the frame. GetDlgItem finds direct children only, and
    // the places are relative to the page, so the frame's handle would not do.
    return reinterpret_cast<HWND>(SendMessageA(hFrame, PSM_GETCURRENTPAGEHWND, 0, 0));
}

TEST_F(NetworkSharingTest, TheControlsSitWhereTheTemplatesPlaceThem) {
    const std::vector<Place> network = {{1000, 15, 62, 269, 99},
                                        {1042, 290, 62, 50, 14},
                                        {1044, 290, 79, 50, 14},
                                        {1041, 290, 96, 50, 14},
                                        {1043, 290, 113, 50, 14}};
    const std::vector<Place> local = {
        {1000, 15, 62, 269, 41}, {1042, 290, 62, 50, 14}, {1001, 15, 120, 269, 41}, {1041, 290, 120, 50, 14}};
    const std::vector<Place> setup = {
        {1057, 14, 17, 109, 14}, {1000, 29, 33, 109, 14}, {1058, 14, 50, 109, 14},    {1074, 29, 66, 109, 10},
        {1003, 29, 77, 109, 14}, {1073, 29, 97, 109, 10}, {1004, 29, 108, 109, 14},   {1001, 7, 144, 139, 14},
        {1002, 7, 175, 139, 14}, {IDOK, 43, 194, 50, 14}, {IDCANCEL, 96, 194, 50, 14}};
    const std::vector<Place> share = {{1073, 7, 19, 139, 14},
                                      {1001, 7, 50, 139, 14},
                                      {1002, 7, 81, 139, 14},
                                      {IDOK, 43, 101, 50, 14},
                                      {IDCANCEL, 96, 101, 50, 14}};
    std::vector<std::string> wrong;
    // Collects the misplaced controls under the window's name, so one run lists the faults of all
    // four windows.
    auto check = [&wrong](const char* pszWhat, HWND hWnd, const std::vector<Place>& places) {
        for (const std::string& w : Misplaced(hWnd, places))
            wrong.push_back(std::string(pszWhat) + ": " + w);
    };
    Robot()
        .Dialog(kManager)
        .Run([&](HWND hFrame) { check("Network", CurrentPage(hFrame), network); })
        .Click(kAdd)
        .Dialog(kSetup)
        .Run([&](HWND hDlg) { check(kSetup, hDlg, setup); })
        .Answer(IDCANCEL)
        .Dialog(kManager)
        .Run([](HWND hFrame) { SendMessageA(hFrame, PSM_SETCURSEL, 1, 0); })
        .Run([&](HWND hFrame) {
            check("Local", CurrentPage(hFrame), local);
            const std::vector<std::string> items = ListItems(hFrame, kLocalList);
            // The share dialog is reached with a scanner selected, so the first one is picked
            // before the button is clicked.
            if (!items.empty()) Select(hFrame, kLocalList, items[0]);
        })
        .Click(kShareButton)
        .Dialog(kShare)
        .Run([&](HWND hDlg) { check(kShare, hDlg, share); })
        .Answer(IDCANCEL)
        .Dialog(kManager)
        .Answer(IDCANCEL);
    OpenManager();
    EXPECT_EQ(wrong, std::vector<std::string>{});
}

} // namespace
} // namespace hosttest
