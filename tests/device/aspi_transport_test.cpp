#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "device/aspi_fixture.h"
#include "host/settings_files.h"
#include "device/devconst.h"
#include "device/log_capture.h"
#include "pipeline/sdkmsg.h"

namespace {

// Builds one device section. The address is adapter-target:LUN, so "1-3:0" is target 3 on adapter
// 1. Extra lines must end in a newline, since another section may follow directly.
std::string Device(const char* pszAddress, const std::string& extra = "") {
    return std::string("[Device ") + pszAddress + "]\nVendor=HNZ\nProduct=SCANNER 700\nRevision=1.02\n" +
           extra;
}

class AspiTransport : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(aspi.Ready()) << "the wnaspi32.dll loaded is not the stand-in"; }

    // The scenario goes in first, because loading already asks the layer for its adapters. Tests
    // call this repeatedly to switch scenarios on the same transport.
    void Load(const std::string& scenario, std::uint32_t dwFlags = 0) {
        aspi.Configure(scenario);
        scsi.Load(dwFlags);
    }

    // Walks the enumeration to its end and copies each name, so the result does not depend on the
    // transport's own memory.
    std::vector<std::string> Names() {
        std::vector<std::string> names;
        const char* pszName = nullptr;
        const char* pszDescription = nullptr;
        scsi.IterateBegin();
        while (scsi.IterateNext(&pszName, &pszDescription))
            names.push_back(pszName);
        return names;
    }

    // Leaves out adapter inquiries, time-outs, aborts and rescans, so tests can count the SCSI
    // commands alone.
    std::vector<AspiRequest> Commands() {
        std::vector<AspiRequest> commands;
        for (const AspiRequest& r : aspi.Requests())
            if (r.dwCommand == SC_EXEC_SCSI_CMD) commands.push_back(r);
        return commands;
    }

    AspiStandIn aspi;
    TestScsi scsi;
};

TEST_F(AspiTransport, OpenNames) {
    Load("");
    // A name is "SCSI", an optional adapter with a dash, the target and an optional colon with the
    // LUN. Parts left out are 0: "scsi 4:1" is adapter 0, target 4, LUN 1. Upper and lower case
    // are equal.
    struct Case {
        const char* pszName;
        int iAdapter, iTarget, iLun;
    } const opened[] = {{"SCSI 3", 0, 3, 0},
                        {"SCSI 1-2:5", 1, 2, 5},
                        {"scsi 4:1", 0, 4, 1},
                        {"SCSI 7-15", 7, 15, 0},
                        {"SCSI 255-0:0", 255, 0, 0}};
    for (const Case& c : opened) {
        scsi.Open(c.pszName);
        EXPECT_EQ(scsi.GetAdapter(), c.iAdapter) << c.pszName;
        EXPECT_EQ(scsi.GetTarget(), c.iTarget) << c.pszName;
        EXPECT_EQ(scsi.GetLun(), c.iLun) << c.pszName;
        EXPECT_FALSE(scsi.IsNoDevice()) << c.pszName;
    }
    // Refused are numbers above 255, a dash or colon with nothing after it, trailing blanks, the
    // parts in the wrong order and names of other connections.
    for (const char* pszName : {"SCSI x", "SCSI 256", "SCSI 1-", "SCSI 3 ", "SCSI 1-2:", "SCSI", "SCSI 1:2-3",
                                "Network - 10.0.0.1", "STI - 0000", ""})
        EXPECT_EQ(ThrownBy([&] { scsi.Open(pszName); }), KEL_ERR_BADPARAM) << "[" << pszName << "]";
    for (const char* pszName : {"None", "none", "NONE"}) {
        // A real address is opened first, so that "None" has a selection to replace. Opening needs
        // no device at the address.
        scsi.Open("SCSI 1");
        scsi.Open(pszName);
        EXPECT_TRUE(scsi.IsNoDevice()) << pszName;
    }
    scsi.Open("SCSI 2");
    EXPECT_FALSE(scsi.IsNoDevice());
}

TEST_F(AspiTransport, EnumerationWithoutLuns) {
    // The low byte of SupportInfo is the number of adapters, so 0x0103 announces three, numbered 0
    // to 2.
    Load("[ASPI]\nSupportInfo=0x0103\n[Adapter 1]\nScsiId=255\n" + Device("0-0:0", "Type=6\n") +
         Device("0-15:0") + Device("1-3:0") + Device("2-0:0") + Device("2-15:0") + Device("0-4:1"));
    EXPECT_TRUE(scsi.IsAdapterPresent(0));
    EXPECT_FALSE(scsi.IsAdapterPresent(1)) << "its SCSI id is 255";
    EXPECT_TRUE(scsi.IsAdapterPresent(2));
    // Adapter 1 is passed over with its device, and so is 0-4:1, because without the LUN flag only
    // LUN 0 is asked. Names on adapter 0 leave the adapter out.
    EXPECT_EQ(Names(), (std::vector<std::string>{"SCSI 0", "SCSI 15", "SCSI 2-0", "SCSI 2-15"}));

    const char* pszName = nullptr;
    const char* pszDescription = nullptr;
    scsi.IterateBegin();
    ASSERT_TRUE(scsi.IterateNext(&pszName, &pszDescription));
    // The columns are fixed: type in 3 digits, vendor in 8, product in 16, revision in 4, together
    // 31 characters. Shorter texts are filled with blanks.
    EXPECT_STREQ(pszDescription, "006HNZ     SCANNER 700     1.02");
    EXPECT_EQ(std::strlen(pszDescription), 31u);
}

TEST_F(AspiTransport, EnumerationWithLuns) {
    Load("[ASPI]\nSupportInfo=0x0102\n" + Device("0-3:1") + Device("0-3:0") + Device("1-4:7"),
         ASPI_LOAD_LUNS);
    // With the flag every name shows its LUN, also LUN 0. The order follows the addresses, not the
    // scenario, which lists 0-3:1 first.
    EXPECT_EQ(Names(), (std::vector<std::string>{"SCSI 3:0", "SCSI 3:1", "SCSI 1-4:7"}));
}

TEST_F(AspiTransport, EnumerationKeepsTheSelectedDevice) {
    Load(Device("0-2:0"));
    // Enumeration sends an INQUIRY to target after target. The address opened before must still be
    // selected afterwards, or later commands would go to the last target asked.
    scsi.Open("SCSI 9");
    EXPECT_EQ(Names(), (std::vector<std::string>{"SCSI 2"}));
    EXPECT_EQ(scsi.GetTarget(), 9);
}

TEST_F(AspiTransport, DeviceThatAnswersAnErrorWithDataIsListed) {
    // The error status applies to INQUIRY (0x12) only. The data arrives all the same, and the
    // enumeration goes by that.
    Load(Device("0-1:0", "Status=4, 0, 0\nOpcodes=0x12\n"));
    EXPECT_EQ(Names(), (std::vector<std::string>{"SCSI 1"}));
}

TEST_F(AspiTransport, ShiftAndCtrlAddTheSimulatedDevice) {
    Load(Device("0-1:0"));
    scsi.bShiftCtrl = true;
    const char* pszName = nullptr;
    const char* pszDescription = nullptr;
    scsi.IterateBegin();
    // The simulated device comes before the real ones, and exactly one entry follows it here.
    ASSERT_TRUE(scsi.IterateNext(&pszName, &pszDescription));
    EXPECT_STREQ(pszName, "None");
    EXPECT_STREQ(pszDescription, "Simulated Connection");
    ASSERT_TRUE(scsi.IterateNext(&pszName, &pszDescription));
    EXPECT_STREQ(pszName, "SCSI 1");
    EXPECT_FALSE(scsi.IterateNext(&pszName, &pszDescription));
}

TEST_F(AspiTransport, SupportInfoDecidesTheAdapters) {
    struct Case {
        const char* pszInfo;
        bool bShiftCtrl;
        bool bLoaded;
        int iAdapters;
    } const cases[] = {{"0x0102", false, true, 2},
                       {"0x0400", false, false, 0},
                       {"0x0400", true, true, 0},
                       {"0x010A", false, true, 10}};
    for (const Case& c : cases) {
        // Set before loading, because the keys also decide whether a failed start is accepted:
        // 0x0400 reports no adapters and an error in its high byte, and the transport then counts
        // as loaded only with the keys held.
        scsi.bShiftCtrl = c.bShiftCtrl;
        // Marked before loading, so that only lines logged by this load can satisfy the check
        // below.
        const std::size_t mark = logcapture::Mark();
        Load(std::string("[ASPI]\nSupportInfo=") + c.pszInfo + "\n");
        EXPECT_EQ(scsi.IsAspiLoaded(), c.bLoaded) << c.pszInfo;
        EXPECT_EQ(scsi.GetAdapterCount(), c.iAdapters) << c.pszInfo;
        int iPresent = 0;
        for (int i = 0; i < 16; ++i)
            iPresent += scsi.IsAdapterPresent(i);
        // The count keeps the number announced, but no more than ASPI_MAX_ADAPTERS are used:
        // 0x010A announces ten and eight are present.
        EXPECT_EQ(iPresent, std::min(c.iAdapters, ASPI_MAX_ADAPTERS)) << c.pszInfo;
        if (c.iAdapters > ASPI_MAX_ADAPTERS) {
            EXPECT_TRUE(logcapture::LoggedSince(mark, "only the first 8 are used"));
        }
    }
    scsi.bShiftCtrl = false;
    // Nothing was loaded, so the device in the scenario stays out of reach: an empty list and no
    // match, but no exception.
    Load("[ASPI]\nSupportInfo=0x0400\n" + Device("0-1:0"));
    EXPECT_TRUE(Names().empty());
    EXPECT_FALSE(scsi.Match("06", "1", 1));
}

TEST_F(AspiTransport, AlignmentFromTheAdapters) {
    struct Case {
        const char* pszMask;
        std::uint32_t dwAlignment;
    } const cases[] = {{"0", 16}, {"0x0003", 4}, {"0x0001", 2}, {"0x00FF", 256}, {"0x0200", 16}};
    for (const Case& c : cases) {
        // A new transport for each case keeps the alignment of an earlier load out of the result.
        TestScsi fresh;
        aspi.Configure(std::string("[Adapter 0]\nAlignmentMask=") + c.pszMask + "\n");
        fresh.Load(0);
        EXPECT_EQ(fresh.GetAlignment(), c.dwAlignment) << c.pszMask;
    }
    Load(Device("0-2:0"));
    scsi.Open("SCSI 2");
    ASSERT_TRUE(scsi.Match("06", "1", 1));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(scsi.GetInquiryBuffer()) % scsi.GetAlignment(), 0u);
}

TEST_F(AspiTransport, VersionOfTheLayer) {
    EXPECT_EQ(scsi.GetAspiVersion(), 0u);
    Load("");
    // The major number is in the high word and the minor in the low one: 4, and 0x3C = 60.
    EXPECT_EQ(scsi.GetAspiVersion(), 0x0004003Cu) << "4.60";
}

TEST_F(AspiTransport, InquiryRequestAndTimeout) {
    Load(Device("0-3:0"));
    scsi.Open("SCSI 3");
    ASSERT_TRUE(scsi.Match("06", "1", 1));
    const std::vector<AspiRequest> requests = aspi.Requests();
    std::vector<AspiRequest> afterLoad;
    // Loading sends adapter inquiries of its own. Without them just two requests remain, the
    // time-out and the INQUIRY, in that order.
    for (const AspiRequest& r : requests)
        if (r.dwCommand != SC_HA_INQUIRY) afterLoad.push_back(r);
    ASSERT_EQ(afterLoad.size(), 2u);
    EXPECT_EQ(afterLoad[0].dwCommand, SC_GETSET_TIMEOUTS);
    EXPECT_EQ(afterLoad[0].dwTimeout, 5u);
    EXPECT_EQ(afterLoad[0].dwTarget, 3u);
    const AspiRequest& inquiry = afterLoad[1];
    EXPECT_EQ(inquiry.dwCommand, 2u);
    // 0x48 is the ASPI flag for data coming in, 0x08, with event notification, 0x40. A write has
    // 0x10 for data going out instead, which gives 0x50.
    EXPECT_EQ(inquiry.dwFlags, 0x48u);
    EXPECT_EQ(inquiry.dwSenseLen, 14u);
    EXPECT_EQ(inquiry.dwCdbLen, 6u);
    // Byte 4 of an INQUIRY is the number of bytes wanted. It has to agree with the buffer length,
    // 1 here and 0x24 = 36 for the enumeration below.
    EXPECT_EQ(std::vector<int>(inquiry.cdb, inquiry.cdb + 6), (std::vector<int>{0x12, 0, 0, 0, 0x01, 0}));
    EXPECT_EQ(inquiry.dwBufLen, 1u);

    // The enumeration INQUIRY asks for 36 bytes.
    Names();
    const std::vector<AspiRequest> commands = Commands();
    // One INQUIRY from Match, then one for each of the targets 0 to 15 on the single adapter.
    ASSERT_EQ(commands.size(), 1u + 16u);
    for (const AspiRequest& r : std::vector<AspiRequest>(commands.begin() + 1, commands.end())) {
        EXPECT_EQ(r.dwFlags, 0x48u);
        EXPECT_EQ(r.dwSenseLen, 14u);
        EXPECT_EQ(r.dwCdbLen, 6u);
        EXPECT_EQ(r.dwBufLen, 36u);
        EXPECT_EQ(std::vector<int>(r.cdb, r.cdb + 6), (std::vector<int>{0x12, 0, 0, 0, 0x24, 0}));
    }
    // Index 0 is the Match command, so target 3 is at index 1 + 3. It alone has a device; target 4
    // after it answers that there is none.
    EXPECT_EQ(commands[4].dwTarget, 3u);
    EXPECT_EQ(commands[4].dwSrbStatus, SS_COMP);
    EXPECT_EQ(commands[5].dwSrbStatus, SS_NO_DEVICE);
}

TEST_F(AspiTransport, TimeoutSentInWholeSecondsOnlyWhenChanged) {
    Load(Device("0-1:0"));
    scsi.Open("SCSI 1");
    // The call returns the time-out set before, here still the default.
    EXPECT_EQ(scsi.SetTimeout(1500), ASPI_DEFAULT_TIMEOUT_MS);
    std::uint8_t buffer[16];
    scsi.ReadRaw(buffer, sizeof buffer);
    scsi.ReadRaw(buffer, sizeof buffer);
    scsi.SetTimeout(2001);
    scsi.ReadRaw(buffer, sizeof buffer);
    std::vector<std::uint32_t> timeouts;
    for (const AspiRequest& r : aspi.Requests())
        if (r.dwCommand == SC_GETSET_TIMEOUTS) timeouts.push_back(r.dwTimeout);
    // Milliseconds are rounded up to whole seconds, so no command gets less time than asked: 1500
    // becomes 2 and 2001 becomes 3. The second read sends no time-out, because nothing had
    // changed.
    EXPECT_EQ(timeouts, (std::vector<std::uint32_t>{2, 3}));
}

TEST_F(AspiTransport, MatchComparesMaskedBytes) {
    Load(Device("0-1:0"));
    scsi.Open("SCSI 1");
    // INQUIRY data: 06 00 02 02 ...
    struct Case {
        // Hex text with two digits for each byte. The mask has one digit for each byte, and 0
        // skips it: "0600FF02" with "1101" ignores the third byte and so matches 06 00 02 02.
        const char* pszExpected;
        const char* pszMask;
        int iLength;
        bool bMatch;
    } const cases[] = {{"0600FF02", "1101", 4, true},
                       {"0600FF03", "1101", 4, false},
                       {"07000202", "0111", 4, true},
                       {"0600020248", "11111", 5, false},
                       {"060002021F00000048", "111111111", 9, true},
                       {"0600", "11", 200, true},
                       {"06", "11", 2, false}};
    // A length beyond the text is cut to it, so "0600" with length 200 compares two bytes. A mask
    // that asks for more bytes than the text has does not match, as with "06" and "11".
    for (const Case& c : cases)
        EXPECT_EQ(scsi.Match(c.pszExpected, c.pszMask, c.iLength), c.bMatch)
            << c.pszExpected << " " << c.pszMask;

    scsi.Open("SCSI 5");
    EXPECT_FALSE(scsi.Match("06", "1", 1)) << "no device answers there";
    scsi.Open("None");
    // With the simulated device any comparison succeeds, even though no data was read.
    EXPECT_TRUE(scsi.Match("FF", "1", 1));
}

TEST_F(AspiTransport, StatusMap) {
    struct Case {
        const char* pszStatus; // SRB, adapter, target for READ(6); null: no device there
        int iResult;
    } const cases[] = {{"1, 0, 0", 0},
                       {"1, 1, 0", KEL_ERR_CMD_FAILED},
                       {"1, 0, 8", KEL_ERR_DEVICE_BUSY},
                       {"1, 0, 24", KEL_ERR_RESERVATION},
                       {"1, 0, 2", KEL_ERR_CMD_FAILED},
                       {"1, 0, 3", KEL_ERR_CMD_FAILED},
                       {"2, 0, 0", KEL_ERR_CMD_ABORTED},
                       {"128, 0, 0", KEL_ERR_CMD_INVALID},
                       {"129, 0, 0", KEL_ERR_CMD_BAD_ADAPTER},
                       {nullptr, KEL_ERR_CMD_NO_DEVICE},
                       {"4, 0, 0", KEL_ERR_CMD_FAILED},
                       {"0xE8, 0, 0", KEL_ERR_CMD_FAILED}};
    for (const Case& c : cases) {
        // The status applies to READ(6), opcode 0x08. The case without a status loads a scenario
        // with no device at all; opening the address still works, and the read reports the missing
        // device.
        Load(c.pszStatus ? Device("0-1:0", std::string("Status=") + c.pszStatus + "\nOpcodes=0x08\n") : "");
        scsi.Open("SCSI 1");
        std::uint8_t buffer[8];
        EXPECT_EQ(ThrownBy([&] { scsi.ReadRaw(buffer, sizeof buffer); }), c.iResult)
            << (c.pszStatus ? c.pszStatus : "no device");
    }
    // A zeroed request has SRB status 0, which in ASPI means still pending.
    SRB_ExecSCSICmd pending = {};
    EXPECT_EQ(ThrownBy([&] { scsi.CheckResult(0, &pending); }), KEL_ERR_CMD_PENDING);
    EXPECT_EQ(scsi.CheckResult(0, nullptr), 0);
    // A code other than 0 passed in wins over the request: 7 is thrown although the request is
    // pending. With code 0 and no request there is nothing to check.
    EXPECT_EQ(ThrownBy([&] { scsi.CheckResult(7, &pending); }), 7);
}

TEST_F(AspiTransport, SenseOfTheLastCommand) {
    Load(Device("0-1:0", "Status=1, 0, 2\nOpcodes=0x08\n"));
    scsi.Open("SCSI 1");
    std::uint8_t buffer[4];
    EXPECT_EQ(ThrownBy([&] { scsi.ReadRaw(buffer, sizeof buffer); }), KEL_ERR_CMD_FAILED);
    InquiryDataC sense;
    scsi.GetSense(sense);
    // 0x70 marks current sense data in the fixed format, and the 5 in byte 2 is the key for an
    // illegal request.
    EXPECT_EQ(sense.GetBuffer()[0], 0x70);
    EXPECT_EQ(sense.GetBuffer()[2], 0x05);
    // Sense is requested with 14 bytes, so index 14 is the first that must stay untouched.
    EXPECT_EQ(sense.GetBuffer()[14], 0) << "no more than the sense length";
}

TEST_F(AspiTransport, RawReadAndWrite) {
    Load("[Adapter 0]\nMaxTransfer=2\n" + Device("0-1:0"));
    scsi.Open("SCSI 1");
    // The adapter's word counts 4 KB pages, one of them held back: (2 - 1) x 4096 = 4096.
    EXPECT_EQ(scsi.GetLargestTransfer(), 4096u);
    std::vector<std::uint8_t> buffer(10000, 0xEE);
    ASSERT_EQ(scsi.ReadRaw(buffer.data(), 100), 100);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(buffer[i], (31 * 1 + i) & 0xFF) << i;
    ASSERT_EQ(scsi.ReadRaw(buffer.data(), 10000), 4096) << "cut to the largest transfer";
    for (int i = 0; i < 4096; ++i)
        ASSERT_EQ(buffer[i], (31 * 2 + i) & 0xFF) << i;
    // The first byte after the cut transfer still has the fill value, so nothing was written past
    // 4096.
    EXPECT_EQ(buffer[4096], 0xEE);

    const std::vector<std::uint8_t> sent = {1, 2, 3, 4, 5, 0x25, 7};
    scsi.WriteRaw(sent.data(), static_cast<std::uint32_t>(sent.size()));
    EXPECT_EQ(aspi.Sent(0, 1, 0), sent);

    const std::vector<AspiRequest> commands = Commands();
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_EQ(std::vector<int>(commands[0].cdb, commands[0].cdb + 6), (std::vector<int>{8, 0, 0, 0, 100, 0}));
    // Bytes 2 to 4 hold the length with the highest byte first: 4096 = 0x001000 gives 0, 0x10, 0.
    // It is the cut length, not the 10000 asked for.
    EXPECT_EQ(std::vector<int>(commands[1].cdb, commands[1].cdb + 6),
              (std::vector<int>{8, 0, 0, 0x10, 0, 0}));
    EXPECT_EQ(commands[1].dwFlags, 0x48u);
    EXPECT_EQ(std::vector<int>(commands[2].cdb, commands[2].cdb + 6),
              (std::vector<int>{0x0A, 0, 0, 0, 7, 0}));
    EXPECT_EQ(commands[2].dwFlags, 0x50u);
}

TEST_F(AspiTransport, ReadIntoADataMessage) {
    Load(Device("0-1:0"));
    scsi.Open("SCSI 1");
    ReadCdbC read;
    // The length in the command has to be set by the caller and here equals the size of the
    // message.
    read.SetTransferLength(32);
    SDKMsgDataC<32> message;
    scsi.ReadDataToMsg(read, message, 0);
    for (int i = 0; i < 32; ++i)
        ASSERT_EQ(message.GetBuffer()[i], (31 + i) & 0xFF) << i;
}

TEST_F(AspiTransport, LargestTransferFromTheAdapterWord) {
    // The limit is (word - 1) x 4096, so 17 gives 65536 and 0x000FFFFF gives 0xFFFFE000. Words 0
    // and 1 leave no usable size, and 0x00100001 would give 2^32, more than 32 bits hold; all
    // three mean no limit. For the two other identifiers the word is ignored.
    struct Case {
        const char* pszWord;
        const char* pszIdentifier;
        std::uint32_t dwLargest;
    } const cases[] = {{"0", "VIRTUAL ASPI", ASPI_NO_LIMIT},
                       {"1", "VIRTUAL ASPI", ASPI_NO_LIMIT},
                       {"17", "VIRTUAL ASPI", 65536},
                       {"0xFFFFFFFF", "VIRTUAL ASPI", ASPI_NO_LIMIT},
                       {"0x00100001", "VIRTUAL ASPI", ASPI_NO_LIMIT},
                       {"0x000FFFFF", "VIRTUAL ASPI", 0xFFFFE000u},
                       {"17", "ADPU160M x", ASPI_NO_LIMIT},
                       {"17", "kf650", ASPI_NO_LIMIT}};
    for (const Case& c : cases) {
        TestScsi fresh;
        aspi.Configure(std::string("[Adapter 0]\nMaxTransfer=") + c.pszWord +
                       "\nIdentifier=" + c.pszIdentifier + "\n");
        fresh.Load(0);
        fresh.Open("SCSI 1");
        EXPECT_EQ(fresh.GetLargestTransfer(), c.dwLargest) << c.pszWord << " " << c.pszIdentifier;
    }
}

TEST_F(AspiTransport, CdbLengths) {
    Load(Device("0-1:0"));
    scsi.Open("SCSI 1");
    std::uint8_t data[4];
    // The top three bits of the opcode give the length: 0x28 is group 1 with 10 bytes. 0x60 is
    // group 3, which has no defined length, so it is refused.
    const std::uint8_t read10[10] = {0x28};
    scsi.ReadCdb(read10, data, sizeof data);
    const std::uint8_t group3[6] = {0x60};
    EXPECT_EQ(ThrownBy([&] { scsi.ReadCdb(group3, data, sizeof data); }), KEL_ERR_BADPARAM);
    // 0xC0 lies in a vendor group, so the length is passed along. 16 bytes is the most a request
    // holds.
    const std::uint8_t longCdb[17] = {0xC0};
    EXPECT_EQ(ThrownBy([&] { scsi.ExecuteCdb(longCdb, 17, nullptr, 0, CDB_DIR_NONE); }), KEL_ERR_BADPARAM);
    scsi.ExecuteCdb(longCdb, 16, nullptr, 0, CDB_DIR_NONE);
    const std::vector<AspiRequest> commands = Commands();
    // Only the two accepted commands arrived; the refused ones failed before anything was sent.
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].dwCdbLen, 10u);
    EXPECT_EQ(commands[1].dwCdbLen, 16u);
}

TEST_F(AspiTransport, NoDeviceReadsZeros) {
    Load(Device("0-1:0"));
    scsi.Open("none");
    // Filled with another value first, so the zeros must come from the read. The full length is
    // reported although no command goes out.
    std::vector<std::uint8_t> buffer(100, 0xEE);
    EXPECT_EQ(scsi.ReadRaw(buffer.data(), 100), 100);
    EXPECT_EQ(buffer, std::vector<std::uint8_t>(100, 0));
    scsi.WriteRaw(buffer.data(), 100);
    EXPECT_TRUE(Commands().empty());
}

TEST_F(AspiTransport, TransferBuffer) {
    Load("[Adapter 0]\nMaxTransfer=3\n" + Device("0-1:0"));
    // With size 0 the buffer gets the largest size allowed. No device is open yet, so the
    // adapter's limit does not apply here; after opening, 100000 is cut to (3 - 1) x 4096 = 8192.
    EXPECT_TRUE(scsi.AllocateTransferBuffer(0));
    EXPECT_EQ(scsi.GetTransferBuffer().AB_BufLen, ASPI_TRANSFER_BUFFER_MAX);
    scsi.Open("SCSI 1");
    EXPECT_TRUE(scsi.AllocateTransferBuffer(100000));
    EXPECT_EQ(scsi.GetTransferBuffer().AB_BufLen, 8192u) << "cut to the largest transfer";
    EXPECT_NE(scsi.GetTransferBuffer().AB_BufPointer, nullptr);
    scsi.Unload();
    EXPECT_EQ(scsi.GetTransferBuffer().AB_BufPointer, nullptr);
}

TEST_F(AspiTransport, ScenarioFileNamedByTheEnvironment) {
    wchar_t szTemp[MAX_PATH];
    GetTempPathW(MAX_PATH, szTemp);
    const std::wstring file = std::wstring(szTemp) + L"kel_aspi_scenario.ini";
    std::ofstream(std::filesystem::path(file), std::ios::binary) << "[ASPI]\r\nSupportInfo=0x0102\r\n"
                                                                 << Device("1-6:0");
    SetEnvironmentVariableW(L"HNZ_ASPI_SCENARIO", file.c_str());
    aspi.UseScenarioFile();
    scsi.Load(0);
    // Cleared before the checks, so that neither the second half of this test nor a later test
    // picks up the scenario. The file is no longer needed either: the enumeration below works
    // after it is deleted.
    SetEnvironmentVariableW(L"HNZ_ASPI_SCENARIO", nullptr);
    DeleteFileW(file.c_str());
    EXPECT_EQ(scsi.GetAdapterCount(), 2);
    EXPECT_EQ(Names(), (std::vector<std::string>{"SCSI 1-6"}));

    aspi.UseScenarioFile();
    scsi.Load(0);
    EXPECT_EQ(scsi.GetAdapterCount(), 1) << "without a scenario: one adapter";
    EXPECT_TRUE(Names().empty()) << "and no device";
}

TEST_F(AspiTransport, RescanEveryPresentAdapter) {
    Load("[ASPI]\nSupportInfo=0x0103\n[Adapter 1]\nScsiId=255\n");
    scsi.Rescan();
    std::vector<std::uint32_t> adapters;
    for (const AspiRequest& r : aspi.Requests())
        if (r.dwCommand == SC_RESCAN_SCSI_BUS) adapters.push_back(r.dwAdapter);
    // Adapter 1 has SCSI id 255 and counts as absent, so it gets no rescan.
    EXPECT_EQ(adapters, (std::vector<std::uint32_t>{0, 2}));
}

TEST_F(AspiTransport, JournalLine) {
    wchar_t szTemp[MAX_PATH];
    GetTempPathW(MAX_PATH, szTemp);
    const std::wstring journal = std::wstring(szTemp) + L"kel_aspi_journal.txt";
    // Lines left by an earlier run could satisfy the searches below.
    DeleteFileW(journal.c_str());
    Load("[ASPI]\nJournal=" + std::string(journal.begin(), journal.end()) + "\n" + Device("0-3:0"));
    scsi.Open("SCSI 3");
    ASSERT_TRUE(scsi.Match("06", "1", 1));
    // A missing journal becomes an empty text, so the checks fail with a message instead of an
    // exception.
    const std::string text = settingsfiles::ReadFile(journal).value_or("");
    DeleteFileW(journal.c_str());
    EXPECT_NE(text.find("cmd=8 ha=0 target=3 lun=0 flags=0x10 buflen=0 senselen=0 cdblen=0 cdb= timeout=5 "
                        "status=1/0/0\r\n"),
              std::string::npos)
        << text;
    EXPECT_NE(
        text.find("cmd=2 ha=0 target=3 lun=0 flags=0x48 buflen=1 senselen=14 cdblen=6 cdb=12 00 00 00 01 00 "
                  "timeout=0 status=1/0/0\r\n"),
        std::string::npos)
        << text;
}

// The command stays pending: the prompt comes after the time-out and ten more seconds; Retry waits five
// seconds more, Cancel aborts the command before the error comes back.
TEST_F(AspiTransport, HungCommandPromptsThenCancels) {
    Load(Device("0-1:0", "Pending=1\nOpcodes=0x08\n"));
    scsi.Open("SCSI 1");
    // With no time-out of its own, the command leaves only the ten extra seconds before the prompt
    // appears.
    scsi.SetTimeout(0);
    std::uint8_t buffer[8] = {};
    // The read blocks this thread until the prompt is answered, so another one has to press the
    // buttons. The async policy is needed: a deferred task would start only at get, which is never
    // reached while the read waits. Each prompt may take up to 20 s to appear, well above the
    // expected wait.
    auto answers = std::async(std::launch::async, [] {
        const bool bRetry = AnswerHungPrompt(IDRETRY, 20000);
        const bool bCancel = AnswerHungPrompt(IDCANCEL, 20000);
        return bRetry && bCancel;
    });
    const std::size_t mark = logcapture::Mark();
    EXPECT_EQ(ThrownBy([&] { scsi.ReadRaw(buffer, sizeof buffer); }), KEL_ERR_CMD_HUNG);
    EXPECT_TRUE(answers.get());
    EXPECT_TRUE(logcapture::LoggedSince(mark, "timed out command; SHOULD NEVER HAPPEN.  about to abort"));
    EXPECT_TRUE(logcapture::LoggedSince(mark, "User answered try again."));
    EXPECT_TRUE(logcapture::LoggedSince(mark, "User answered cancel; this may not be safe."));
    const std::vector<AspiRequest> requests = aspi.Requests();
    ASSERT_GE(requests.size(), 2u);
    // The abort must be the last request and follow the read directly. The read is still marked
    // pending, since it never finished by itself.
    EXPECT_EQ(requests.back().dwCommand, SC_ABORT_SRB);
    EXPECT_EQ(requests[requests.size() - 2].dwCommand, SC_EXEC_SCSI_CMD);
    EXPECT_EQ(requests[requests.size() - 2].dwSrbStatus, SS_PENDING);
    EXPECT_EQ(aspi.CompletePending(), 0) << "nothing is left pending";
    // The aborted command delivered no data, so the buffer is as it was set up.
    EXPECT_EQ(std::vector<int>(buffer, buffer + 8), std::vector<int>(8, 0));
}

} // namespace
