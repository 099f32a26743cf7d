/*
 * Runs a Still Image pass-through driver against in-process doubles and checks which names it
 * opens, what it sends and how failures come back. A test describes devices in the sti double,
 * calls dev.Load, then opens a name or enumerates; the driver reaches the double through the
 * factory handed over in SetUp. Results are read from the double's journal, from the log after a
 * mark, or from the code ThrownBy returns. A second fixture repeats the command path with WOW64
 * reported, where requests are repacked. The last two tests use neither fixture.
 */
#include <cstring>
#include <future>
#include <set>

#include "device/aspi_fixture.h"
#include "device/log_capture.h"
#include "device/sti/sdkpsthr.h"
#include "device/sti_double.h"

namespace {

using stidouble::DeviceSpec;

// The final class: accepts the Still Image devices whose internal names are in its set (all when empty).
class TestSti : public KeysAnswered<SDKSTIPassthroughC> {
public:
    using KeysAnswered<SDKSTIPassthroughC>::KeysAnswered;
    // bAcceptAll decides first and the set counts only when it is false, so false with an empty
    // set accepts nothing, which some tests use to hide their devices. The whole internal name is
    // compared, case included.
    bool AcceptStiDevice(const void* pEntry) override {
        const auto* pDevice = static_cast<const StiDeviceNameStruct*>(pEntry);
        return bAcceptAll || accepted.count(pDevice->internalName) != 0;
    }
    bool bAcceptAll = true;
    std::set<std::wstring> accepted;
};

class StiTransport : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(aspi.Ready()) << "the wnaspi32.dll loaded is not the stand-in";
        aspi.Configure("[ASPI]\nSupportInfo=0x0101\n[Device 0-1:0]\n");
        factory = std::make_shared<stidouble::Factory>(sti);
        dev.SetStiFactory(factory);
    }

    // The reference lets a test change the device later, even after Open, as the sense test does
    // with its statuses. Tests that keep it add no second device, so they do not depend on the
    // container leaving its elements in place as it grows.
    DeviceSpec& AddDevice(const wchar_t* pszInternalName) {
        sti.devices.push_back(DeviceSpec{pszInternalName});
        return sti.devices.back();
    }

    // IterateBegin has to restart the walk before the first IterateNext. Each name is copied into
    // a string at once, so the list does not depend on the driver's pointer staying valid after
    // the next step.
    std::vector<std::string> Names() {
        std::vector<std::string> names;
        const char* pszName = nullptr;
        const char* pszDescription = nullptr;
        dev.IterateBegin();
        while (dev.IterateNext(&pszName, &pszDescription))
            names.push_back(pszName);
        return names;
    }

    // The commands (escape 1) the device saw.
    std::vector<stidouble::Escape> Commands() const {
        // The journal is not cleared between commands, so the result also holds the INQUIRY of an
        // enumeration and automatic sense reads, in the order sent. Tests that run two commands
        // compare totals.
        std::vector<stidouble::Escape> commands;
        for (const stidouble::Escape& e : sti.journal.escapes)
            if (e.code == STI_ESCAPE_COMMAND) commands.push_back(e);
        return commands;
    }

    // Members are destroyed in reverse order, so dev goes before the factory and the sti double
    // that it reaches through it.
    AspiStandIn aspi;
    stidouble::StillImage sti;
    std::shared_ptr<stidouble::Factory> factory;
    TestSti dev;
};

// The four characters after "STI - " are matched without regard to case against the end of the
// internal name. Opening the device already open creates nothing; opening another releases the
// first.
TEST_F(StiTransport, OpenByTheLastFourCharacters) {
    AddDevice(L"{6BDD1FC6}\\0000");
    AddDevice(L"{6BDD1FC6}\\00AB");
    dev.Load(0);
    dev.Open("STI - 00ab");
    EXPECT_FALSE(dev.IsAspiPath());
    EXPECT_EQ(dev.GetDeviceList()->SelectedName(), L"{6BDD1FC6}\\00AB");
    EXPECT_EQ(sti.Count("CreateDevice {6BDD1FC6}\\00AB 3"), 1);
    dev.Open("sti - 00AB");
    // The shorter text counts creations of either device, so 1 shows that the second Open made
    // none.
    EXPECT_EQ(sti.Count("CreateDevice"), 1) << "an open device is kept";
    dev.Open("STI - 0000");
    EXPECT_EQ(sti.Count("CreateDevice {6BDD1FC6}\\0000"), 1);
    EXPECT_EQ(sti.Count("Release device"), 1);

    // Three ways to miss: no device ends in 0001, "000" is one character short, and the last has
    // no characters at all.
    for (const char* pszName : {"STI - 0001", "STI - 000", "STI - "})
        EXPECT_EQ(ThrownBy([&] { dev.Open(pszName); }), KEL_ERR_BADPARAM) << pszName;
}

// The device exists on the platform but is filtered out, so Open fails as for an unknown name and
// does not get as far as CreateDevice.
TEST_F(StiTransport, DevicesTheDriverDoesNotAcceptCannotBeOpened) {
    AddDevice(L"dev\\0000");
    dev.bAcceptAll = false;
    dev.Load(0);
    EXPECT_EQ(ThrownBy([&] { dev.Open("STI - 0000"); }), KEL_ERR_BADPARAM);
    EXPECT_EQ(sti.Count("CreateDevice"), 0);
}

// Here the name is found and the platform refuses to create the device, which gives the busy code
// instead of the bad-parameter code of an unknown name.
TEST_F(StiTransport, DeviceThatCannotBeOpened) {
    AddDevice(L"dev\\0000").bCreateFails = true;
    dev.Load(0);
    const std::size_t mark = logcapture::Mark();
    EXPECT_EQ(ThrownBy([&] { dev.Open("STI - 0000"); }), KEL_ERR_DEVICE_BUSY);
    EXPECT_TRUE(logcapture::LoggedSince(mark, "STI: CreateDevice() failed. hResult==0x800700aa"));
    EXPECT_TRUE(logcapture::LoggedSince(mark, "Error means: "));
}

// Switches one driver object between ASPI, no device and Still Image, checking that each Open
// replaces the mode left by the one before. The empty command list shows that the read did not go
// through the Still Image escape.
TEST_F(StiTransport, OtherNamesTakeTheAspiPath) {
    AddDevice(L"dev\\0000");
    dev.Load(0);
    dev.Open("SCSI 1-2");
    EXPECT_TRUE(dev.IsAspiPath());
    EXPECT_EQ(dev.GetAdapter(), 1);
    EXPECT_EQ(dev.GetTarget(), 2);
    dev.Open("SCSI 1");
    std::uint8_t data[8];
    const std::uint8_t read6[6] = {SCSI_OP_READ6, 0, 0, 0, 8, 0};
    dev.ReadCdb(read6, data, sizeof data);
    EXPECT_TRUE(Commands().empty());
    EXPECT_EQ(data[1], (31 + 1) & 0xFF) << "the stand-in's READ(6) pattern";
    dev.Open("None");
    EXPECT_TRUE(dev.IsNoDevice());
    dev.Open("STI - 0000");
    EXPECT_FALSE(dev.IsAspiPath());
    EXPECT_FALSE(dev.IsNoDevice());
}

// The plain, not repacked path: the request structure itself is the input buffer. The device is
// locked once and unlocked once for the command, and the lock count returns to 0.
TEST_F(StiTransport, CommandThroughTheEscape) {
    AddDevice(L"dev\\0000");
    dev.Load(0);
    dev.Open("STI - 0000");
    std::uint8_t data[12] = {};
    const std::uint8_t read10[10] = {0x28, 0, 0, 0, 0, 1, 0, 0, 12, 0};
    dev.ReadCdb(read10, data, sizeof data);
    const std::vector<stidouble::Escape> commands = Commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].cdb, std::vector<int>(read10, read10 + 10));
    EXPECT_EQ(commands[0].dwDirection, STI_DIR_IN);
    EXPECT_EQ(commands[0].dwDataLength, 12u);
    EXPECT_EQ(commands[0].in.size(), sizeof(StiEscapeRequest));
    // The double fills byte i with i * 7 + 1, so index 2 holds 15.
    EXPECT_EQ(data[2], 15);
    EXPECT_EQ(sti.journal.iLocks, 1);
    EXPECT_EQ(sti.journal.iUnlocks, 1);
    EXPECT_EQ(dev.GetLockCount(), 0);

    const std::uint8_t send6[6] = {SCSI_OP_SEND6, 0, 0, 0, 4, 0};
    dev.WriteCdb(send6, data, 4);
    EXPECT_EQ(Commands().back().dwDirection, STI_DIR_OUT);
}

// The length comes from the top three bits of the opcode: 0x60 is group 3, which has no standard
// length, and 0xA8 is group 5, 12 bytes long, while the request has room for 10. An explicit
// length of 11 is refused too. Nothing is sent and no lock is left held.
TEST_F(StiTransport, CdbLengths) {
    AddDevice(L"dev\\0000");
    dev.Load(0);
    dev.Open("STI - 0000");
    std::uint8_t data[4];
    const std::uint8_t group3[12] = {0x60};
    const std::uint8_t group5[12] = {0xA8};
    EXPECT_EQ(ThrownBy([&] { dev.ReadCdb(group3, data, 4); }), KEL_ERR_BADPARAM);
    EXPECT_EQ(ThrownBy([&] { dev.ReadCdb(group5, data, 4); }), KEL_ERR_BADPARAM)
        << "12 bytes do not fit the escape";
    EXPECT_EQ(ThrownBy([&] { dev.ExecuteCdb(group5, 11, nullptr, 0, CDB_DIR_NONE); }), KEL_ERR_BADPARAM);
    EXPECT_TRUE(Commands().empty());
    EXPECT_EQ(dev.GetLockCount(), 0);
}

// Statuses are matched one by one, not as a range: 230 passes but 231 fails. A status without a
// row of its own, such as 4, becomes KEL_ERR_CMD_FAILED. The rows with 0 expect that nothing is
// thrown.
TEST_F(StiTransport, StatusMap) {
    struct Case {
        std::uint32_t dwStatus;
        int iResult;
    } const cases[] = {{1, 0},
                       {3, 0},
                       {224, 0},
                       {228, 0},
                       {230, 0},
                       {0, KEL_ERR_CMD_PENDING},
                       {2, KEL_ERR_CMD_ABORTED},
                       {128, KEL_ERR_CMD_INVALID},
                       {129, KEL_ERR_CMD_BAD_ADAPTER},
                       {130, KEL_ERR_CMD_NO_DEVICE},
                       {4, KEL_ERR_CMD_FAILED},
                       {231, KEL_ERR_CMD_FAILED}};
    for (const Case& c : cases) {
        std::uint32_t dwStatus = c.dwStatus;
        EXPECT_EQ(ThrownBy([&] { dev.CheckResult(0, &dwStatus); }), c.iResult) << c.dwStatus;
    }
    // A result that is already an error is thrown unchanged, and a null status is allowed; with
    // result 0 and no status the call simply returns 0.
    EXPECT_EQ(ThrownBy([&] { dev.CheckResult(-4444, nullptr); }), -4444);
    EXPECT_EQ(dev.CheckResult(0, nullptr), 0);
}

TEST_F(StiTransport, SuccessfulStatusesReadNoSense) {
    DeviceSpec& spec = AddDevice(L"dev\\0000");
    // One status is used per command, in order; 0xE4 is 228 again, written in hexadecimal.
    spec.statuses = {3, 224, 228, 230, 0xE4};
    dev.Load(0);
    dev.Open("STI - 0000");
    const std::uint8_t testUnitReady[6] = {0};
    for (int i = 0; i < 5; ++i)
        dev.ExecuteCdb(testUnitReady, 6, nullptr, 0, CDB_DIR_NONE);
    EXPECT_EQ(Commands().size(), 5u) << "no REQUEST SENSE";
}

TEST_F(StiTransport, FailedCommandReadsSenseOnce) {
    DeviceSpec& spec = AddDevice(L"dev\\0000");
    // The first status answers the command, the second the REQUEST SENSE that its failure
    // triggers. That read fails as well, and must not trigger a further one, or the driver would
    // go on asking without end.
    spec.statuses = {2, 4};
    dev.Load(0);
    dev.Open("STI - 0000");
    const std::uint8_t testUnitReady[6] = {0};
    EXPECT_EQ(ThrownBy([&] { dev.ExecuteCdb(testUnitReady, 6, nullptr, 0, CDB_DIR_NONE); }),
              KEL_ERR_CMD_FAILED);
    std::vector<stidouble::Escape> commands = Commands();
    ASSERT_EQ(commands.size(), 2u) << "the failing sense read starts no other";
    // REQUEST SENSE has opcode 3 and its allocation length in byte 4, here 14.
    EXPECT_EQ(commands[1].cdb, (std::vector<int>{3, 0, 0, 0, 14, 0}));
    EXPECT_EQ(commands[1].dwDataLength, 14u);
    EXPECT_EQ(dev.GetLockCount(), 0);

    // With a sense read that succeeds, its bytes are the command's sense.
    spec.statuses = {4};
    EXPECT_EQ(ThrownBy([&] { dev.ExecuteCdb(testUnitReady, 6, nullptr, 0, CDB_DIR_NONE); }),
              KEL_ERR_CMD_FAILED);
    // Two commands from the first part plus the new command and its sense read.
    EXPECT_EQ(Commands().size(), 4u);
    SenseCdbC record;
    dev.GetSense(record);
    EXPECT_EQ(std::vector<int>(record.GetBuffer(), record.GetBuffer() + 6),
              (std::vector<int>{0x70, 0, 0x03, 0, 0, 0}));
    // The status word is still the command's 4; the successful sense read has not overwritten it.
    EXPECT_EQ(dev.GetStatusWord(), 4u);
}

// Open succeeds because it does not need the lock; the first command does. A failed lock sends
// nothing and must not be counted, or a later unlock would not match.
TEST_F(StiTransport, LockFailure) {
    AddDevice(L"dev\\0000").bLockFails = true;
    dev.Load(0);
    dev.Open("STI - 0000");
    const std::size_t mark = logcapture::Mark();
    const std::uint8_t testUnitReady[6] = {0};
    EXPECT_EQ(ThrownBy([&] { dev.ExecuteCdb(testUnitReady, 6, nullptr, 0, CDB_DIR_NONE); }),
              KEL_ERR_DEVICE_LOCK);
    EXPECT_TRUE(logcapture::LoggedSince(mark, "Lock failed!  Returning error."));
    EXPECT_TRUE(Commands().empty());
    EXPECT_EQ(dev.GetLockCount(), 0);
}

// The buffer starts as 0xEE, so the zeros prove that ReadCdb wrote them itself. Opening "None"
// takes effect although a Still Image device was open before.
TEST_F(StiTransport, NoDeviceReadsZerosWithoutTheDevice) {
    AddDevice(L"dev\\0000");
    dev.Load(0);
    dev.Open("STI - 0000");
    dev.Open("None");
    std::vector<std::uint8_t> data(100, 0xEE);
    const std::uint8_t read6[6] = {SCSI_OP_READ6, 0, 0, 0, 100, 0};
    dev.ReadCdb(read6, data.data(), 100);
    EXPECT_EQ(data, std::vector<std::uint8_t>(100, 0));
    EXPECT_TRUE(Commands().empty());
    EXPECT_EQ(dev.ReadRaw(data.data(), 100), 0);
}

// Five devices, one reason each: 0000 answers, 0001 cannot be locked, 0002 cannot be created, 0003
// answers the query with 1 and is listed without an INQUIRY, and 0004 is not accepted. Only the
// two usable ones are listed.
TEST_F(StiTransport, EnumerationProbesAcceptedDevices) {
    AddDevice(L"dev\\0000");
    AddDevice(L"dev\\0001").bLockFails = true;
    AddDevice(L"dev\\0002").bCreateFails = true;
    AddDevice(L"dev\\0003").dwQueryAnswer = 1;
    AddDevice(L"dev\\0004");
    dev.bAcceptAll = false;
    dev.accepted = {L"dev\\0000", L"dev\\0001", L"dev\\0002", L"dev\\0003"};
    dev.Load(0);
    EXPECT_EQ(Names(), (std::vector<std::string>{"STI - 0000", "STI - 0003"}));
    // The first device answered an INQUIRY of 36 bytes; the one answering the query with 1 none.
    const std::vector<stidouble::Escape> commands = Commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].cdb, (std::vector<int>{0x12, 0, 0, 0, 0x24, 0}));
    EXPECT_EQ(dev.GetLockCount(), 0);
    EXPECT_TRUE(dev.Match("00", "1", 1)) << "a Still Image device was selected";
}

// With no Still Image device accepted, the names come from ASPI. "None" is offered only while
// bShiftCtrl is set, ahead of the real device.
TEST_F(StiTransport, EnumerationFallsBackToAspi) {
    AddDevice(L"dev\\0000");
    dev.bAcceptAll = false;
    dev.Load(0);
    dev.bShiftCtrl = true;
    EXPECT_EQ(Names(), (std::vector<std::string>{"None", "SCSI 1"})) << "the simulated device comes once";
    dev.bShiftCtrl = false;
    EXPECT_EQ(Names(), (std::vector<std::string>{"SCSI 1"}));
    dev.Open("SCSI 1");
    EXPECT_TRUE(dev.IsAspiPath());
    EXPECT_FALSE(dev.Match("07", "1", 1));
    EXPECT_TRUE(dev.Match("06", "1", 1)) << "the ASPI device answers type 6";
}

// The mark is taken before Load so that the message counts whether it is logged on loading or on
// the first enumeration.
TEST_F(StiTransport, LaunchedByAnEventListsOnlyThatDevice) {
    AddDevice(L"dev\\0000");
    AddDevice(L"dev\\0001");
    sti.launchDevice = L"dev\\0001";
    const std::size_t mark = logcapture::Mark();
    dev.Load(0);
    EXPECT_EQ(Names(), (std::vector<std::string>{"STI - 0001"}));
    EXPECT_TRUE(logcapture::LoggedSince(mark, "STI: found by event!"));
}

TEST_F(StiTransport, ListThePlatformCannotGiveIsEmpty) {
    AddDevice(L"dev\\0000");
    sti.bListFails = true;
    dev.Load(0);
    EXPECT_EQ(Names(), (std::vector<std::string>{"SCSI 1"}));
    EXPECT_TRUE(dev.GetDeviceList()->Entries().empty());
}

// Changing the factory after SetUp works because the driver shares the same object. Without an
// interface the device list is not even requested.
TEST_F(StiTransport, InterfaceThatCannotBeMade) {
    AddDevice(L"dev\\0000");
    factory->hrCreate = E_FAIL;
    dev.Load(0);
    EXPECT_EQ(Names(), (std::vector<std::string>{"SCSI 1"}));
    EXPECT_EQ(sti.Count("GetDeviceList"), 0);
}

// A second Load drops the list, releases the open device and leaves the list null; the following
// Open builds it again, so the list is made on demand and not by Load. Unload also lets go of
// ASPI.
TEST_F(StiTransport, ListIsDroppedOnLoadAndUnload) {
    AddDevice(L"dev\\0000");
    dev.Load(0);
    dev.Open("STI - 0000");
    dev.Load(0);
    EXPECT_EQ(dev.GetDeviceList(), nullptr);
    EXPECT_EQ(factory->iUnloads, 1);
    EXPECT_EQ(sti.Count("Release device"), 1);
    EXPECT_TRUE(dev.IsAspiLoaded());
    dev.Open("STI - 0000");
    dev.Unload();
    EXPECT_EQ(dev.GetDeviceList(), nullptr);
    EXPECT_FALSE(dev.IsAspiLoaded());
}

class StiRepacked : public StiTransport {
protected:
    void SetUp() override {
        // Set before the base SetUp builds the factory and hands it to dev, so no step can see the
        // other answer.
        sti.bWow64 = true;
        StiTransport::SetUp();
    }
};

TEST_F(StiRepacked, ReadCarriesTheDataInline) {
    DeviceSpec& spec = AddDevice(L"dev\\0000");
    dev.Load(0);
    dev.Open("STI - 0000");
    std::vector<std::uint8_t> data(1000, 0xEE);
    // The length sits in bytes 2 to 4, high byte first: 0x03E8 is 1000.
    const std::uint8_t read6[6] = {SCSI_OP_READ6, 0, 0, 0x03, 0xE8, 0};
    dev.ReadCdb(read6, data.data(), 1000);
    std::vector<stidouble::Escape> commands = Commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].in.size(), 28u);
    // The answer is 68 bytes of header followed by the 1000 data bytes.
    EXPECT_EQ(commands[0].cbOut, 1068u);
    EXPECT_EQ(commands[0].dwDataLength, 1000u);
    const std::vector<std::uint8_t>& marked = commands[0].outBefore;
    // Marker bytes are put into the answer buffer before the call, at its start, at these
    // multiples of 256 and on its last byte, 1068 - 1 = 1067.
    for (std::size_t at : {std::size_t(0), std::size_t(256), std::size_t(768), std::size_t(1067)})
        EXPECT_EQ(marked[at], 98) << at;
    EXPECT_EQ(marked[1], 0);
    EXPECT_EQ(data[0], 1);
    EXPECT_EQ(data[999], static_cast<std::uint8_t>(999 * 7 + 1));

    // Every Still Image call ran on the list's worker thread.
    const DWORD dwWorker = dev.GetDeviceList()->WorkerThreadId();
    EXPECT_NE(dwWorker, GetCurrentThreadId());
    for (DWORD dwThread : sti.journal.threads)
        EXPECT_EQ(dwThread, dwWorker);

    // A short answer is refused: nothing is copied and the command fails.
    spec.iShortAnswer = 1;
    // Refilled so that a partial copy from the refused answer would show.
    std::fill(data.begin(), data.end(), 0xEE);
    EXPECT_EQ(ThrownBy([&] { dev.ReadCdb(read6, data.data(), 1000); }), KEL_ERR_CMD_FAILED);
    EXPECT_EQ(data, std::vector<std::uint8_t>(1000, 0xEE));
}

TEST_F(StiRepacked, WriteSendsTheDataAfterTheHeader) {
    DeviceSpec& spec = AddDevice(L"dev\\0000");
    dev.Load(0);
    dev.Open("STI - 0000");
    const std::uint8_t payload[5] = {9, 8, 7, 6, 5};
    const std::uint8_t send6[6] = {SCSI_OP_SEND6, 0, 0, 0, 5, 0};
    dev.WriteCdb(send6, payload, 5);
    std::vector<stidouble::Escape> commands = Commands();
    ASSERT_EQ(commands.size(), 1u);
    // The header takes 24 bytes and the 5 payload bytes follow it directly, giving 29.
    ASSERT_EQ(commands[0].in.size(), 29u);
    EXPECT_EQ(std::vector<int>(commands[0].in.begin() + 24, commands[0].in.end()),
              (std::vector<int>{9, 8, 7, 6, 5}));
    EXPECT_EQ(commands[0].in[0], STI_DIR_OUT);
    EXPECT_EQ(commands[0].cbOut, 72u);
    EXPECT_EQ(commands[0].outBefore[0], 98);
    EXPECT_EQ(commands[0].outBefore[71], 98);

    spec.statuses = {2};
    spec.iShortAnswer = 4;
    EXPECT_EQ(ThrownBy([&] { dev.WriteCdb(send6, payload, 5); }), KEL_ERR_CMD_FAILED);
}

// Packing type 1 cannot carry commands under WOW64: the user is told, and the command fails.
TEST_F(StiRepacked, UnsupportedPackingRefusesTheCommand) {
    AddDevice(L"dev\\0000");
    TestSti refusing(STI_PACKING_UNSUPPORTED);
    refusing.SetStiFactory(factory);
    refusing.Load(0);
    refusing.Open("STI - 0000");
    // The message box blocks ExecuteCdb, so another thread has to press OK. std::launch::async is
    // needed: a deferred task would start only at get(), which comes after the blocked call.
    auto answers = std::async(std::launch::async, [] {
        int iBoxes = 0;
        for (int i = 0; i < 2; ++i) {
            // Waits up to 200 * 50 ms, ten seconds, for a box, so a missing one ends in a smaller
            // count instead of a hang.
            for (int wait = 0; wait < 200; ++wait) {
                HWND hBox = FindWindowW(L"#32770", L"TOVEK Error");
                if (hBox) {
                    SendMessageW(GetDlgItem(hBox, IDOK), BM_CLICK, 0, 0);
                    ++iBoxes;
                    // Waits for the closed box to vanish, or the next round could find the same
                    // window and count it twice.
                    for (int j = 0; j < 100 && IsWindow(hBox); ++j)
                        Sleep(20);
                    break;
                }
                Sleep(50);
            }
        }
        return iBoxes;
    });
    const std::uint8_t testUnitReady[6] = {0};
    EXPECT_EQ(ThrownBy([&] { refusing.ExecuteCdb(testUnitReady, 6, nullptr, 0, CDB_DIR_NONE); }),
              KEL_ERR_CMD_FAILED);
    EXPECT_EQ(answers.get(), 2) << "the command and its sense read";
    EXPECT_TRUE(Commands().empty());
}

// Integers are stored low byte first: direction at 0, the ten CDB bytes at 4, the CDB length at 14
// and the data length at 16. The image is not cleared beforehand, so the zeros at 28 must be
// written by the packing, even though pStatus is set.
TEST(StiPacking, RequestInItsThirtyTwoBitLayout) {
    StiStatusBlock status = {};
    StiEscapeRequest request = {};
    request.dwDirection = STI_DIR_IN;
    for (int i = 0; i < 10; ++i)
        request.cdb[i] = static_cast<std::uint8_t>(0xA0 + i);
    request.wCdbLength = 10;
    request.dwDataLength = 0x01020304;
    request.pStatus = &status;
    std::uint8_t image[32];
    StiPackRequest32(request, image);
    EXPECT_EQ(std::vector<int>(image, image + 20),
              (std::vector<int>{1,    0,    0,    0,    0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5,
                                0xA6, 0xA7, 0xA8, 0xA9, 10,   0,    4,    3,    2,    1}));
    EXPECT_EQ(std::vector<int>(image + 28, image + 32), std::vector<int>(4, 0));
}

// Uses the real factory instead of the double and expects Wine's "not implemented" answer. The
// constructor already asks for the list, so the log is complete once the object exists, and a
// failed list leaves it usable but empty.
TEST(StiPlatform, WineListsNoDevice) {
    const std::size_t mark = logcapture::Mark();
    ScsiIoTypeSTI list(std::make_shared<StiFactoryC>(), false, STI_PACKING_INLINE,
                       STI_DEFAULT_LOCK_TIMEOUT_MS);
    EXPECT_TRUE(logcapture::LoggedSince(mark, "STI: Checking platform"));
    EXPECT_TRUE(logcapture::LoggedSince(mark, "STI: GetDeviceList"));
    EXPECT_TRUE(logcapture::LoggedSince(mark, "STI: GetDeviceList failed. hResult==0x80004001"));
    EXPECT_TRUE(list.Entries().empty());
    EXPECT_FALSE(list.OpenDevice());
    EXPECT_FALSE(StiFactoryC().IsWow64()) << "a 64-bit process";
}

} // namespace
