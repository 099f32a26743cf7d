/*
 * Checks how the cdbprim helpers turn a command record and a buffer into an executor call, and
 * what they log or throw on the way. A recording executor stands in for the device: it stores the
 * command bytes, lengths and direction it is given, fills read buffers with 0x5A and can throw a
 * chosen code. The tests run a helper, then compare the recorded calls, the filled bytes or the
 * lines logged since a mark. A length that is too large has to fail before the executor is
 * reached, which shows as a call list that did not grow.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "api/kelapi.h"
#include "device/log_capture.h"
#include "device/scsicdb.h"
#include "pipeline/sdkmsg.h"

namespace {

struct Call {
    std::vector<int> cdb;
    std::uint32_t cbCdb;
    std::uint32_t cbData;
    std::uint32_t dwDirection;
    bool bAuto;
};

class RecordingExec final : public CdbExecutor {
public:
    void ExecuteCdb(const std::uint8_t* pCdb, std::uint32_t cbCdb, void* pData, std::uint32_t cbData,
                    std::uint32_t dwDirection) override {
        // The command bytes are copied as int, so the record outlives the caller's buffer and a
        // mismatch prints as numbers.
        calls.push_back({std::vector<int>(pCdb, pCdb + cbCdb), cbCdb, cbData, dwDirection, false});
        Answer(pData, cbData, dwDirection);
    }
    void ExecuteCdbAuto(const std::uint8_t* pCdb, void* pData, std::uint32_t cbData,
                        std::uint32_t dwDirection) override {
        // This entry point gets no command length, so six bytes are copied, which callers must
        // supply, and a length of 0 is recorded.
        calls.push_back({std::vector<int>(pCdb, pCdb + 6), 0, cbData, dwDirection, true});
        Answer(pData, cbData, dwDirection);
    }
    std::vector<Call> calls;
    int iThrow = 0;

private:
    // The fill comes before the throw, so a failing read has already changed the buffer. Calls
    // without data pass the null check untouched.
    void Answer(void* pData, std::uint32_t cbData, std::uint32_t dwDirection) {
        if (dwDirection == CDB_DIR_IN && pData) std::memset(pData, 0x5A, cbData);
        if (iThrow) throw iThrow;
    }
};

// Returns 0 when nothing is thrown, so a thrown 0 would look like success; exceptions that are not
// int pass through.
int ThrownBy(const std::function<void()>& run) {
    try {
        run();
    } catch (int iCode) {
        return iCode;
    }
    return 0;
}

TEST(CdbPrimitives, DirectionsAndLengths) {
    RecordingExec exec;
    ReadCdbC read;
    InquiryDataC data;
    std::uint8_t buffer[20] = {};
    const std::uint8_t rawCdb[6] = {SCSI_OP_READ6, 0, 0, 0, 20, 0};

    cdbprim::ExecuteCommand(exec, read);
    cdbprim::ReadData(exec, read, data, 0);
    cdbprim::ReadData(exec, read, data, 36);
    cdbprim::ReadDataToBuffer(exec, read, buffer, 20);
    cdbprim::ReadCdb(exec, rawCdb, buffer, 20);
    cdbprim::WriteDataRecord(exec, read, data, 0);
    cdbprim::WriteData(exec, read, buffer, 7);
    cdbprim::WriteCdb(exec, rawCdb, buffer, 7);

    struct Expect {
        std::uint32_t cbCdb;
        std::uint32_t cbData;
        std::uint32_t dwDirection;
        // Rows follow the order of the calls above. A requested length of 0 becomes the record's
        // full 111 bytes, while 36 is passed on as given; 8 is the read direction and 16 the write
        // direction.
        bool bAuto;
    } const expected[] = {{6, 0, 0, false}, {6, 111, 8, false},  {6, 36, 8, false}, {6, 20, 8, false},
                          {0, 20, 8, true}, {6, 111, 16, false}, {6, 7, 16, false}, {0, 7, 16, true}};
    // Must stop the test on a mismatch, because the loop indexes both lists by the same i.
    ASSERT_EQ(exec.calls.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(exec.calls[i].cbCdb, expected[i].cbCdb) << "call " << i;
        EXPECT_EQ(exec.calls[i].cbData, expected[i].cbData) << "call " << i;
        EXPECT_EQ(exec.calls[i].dwDirection, expected[i].dwDirection) << "call " << i;
        EXPECT_EQ(exec.calls[i].bAuto, expected[i].bAuto) << "call " << i;
    }
    EXPECT_EQ(exec.calls[0].cdb, (std::vector<int>{8, 0, 0, 0, 0, 0}));
    EXPECT_EQ(data.GetucDeviceType(), 0x5A);
}

TEST(CdbPrimitives, AttemptLineOnlyForAGivenLength) {
    RecordingExec exec;
    ReadCdbC read;
    InquiryDataC data;
    std::size_t mark = logcapture::Mark();
    cdbprim::ReadData(exec, read, data, 0);
    EXPECT_TRUE(logcapture::LoggedSince(mark, "Read Data Command:"));
    EXPECT_TRUE(logcapture::LoggedSince(mark, "Returned Data:"));
    EXPECT_TRUE(logcapture::LoggedSince(mark, "Dump of \"ReadCDB\" (6 bytes):"));
    EXPECT_FALSE(logcapture::LoggedSince(mark, "** Attempting"));
    // A fresh mark keeps lines from the previous read from satisfying the next check.
    mark = logcapture::Mark();
    cdbprim::ReadData(exec, read, data, 36);
    EXPECT_TRUE(logcapture::LoggedSince(mark, "** Attempting to read 36 bytes"));
    mark = logcapture::Mark();
    cdbprim::ExecuteCommand(exec, read);
    EXPECT_TRUE(logcapture::LoggedSince(mark, "Execute Commmand:"));
}

TEST(CdbPrimitives, ErrorsPassUnchanged) {
    RecordingExec exec;
    exec.iThrow = KEL_ERR_CMD_FAILED;
    ReadCdbC read;
    InquiryDataC data;
    std::uint8_t buffer[8];
    try {
        cdbprim::ReadData(exec, read, data, 0);
        FAIL() << "no error";
    } catch (int iCode) {
        EXPECT_EQ(iCode, KEL_ERR_CMD_FAILED);
    }
    EXPECT_THROW(cdbprim::ReadDataToBuffer(exec, read, buffer, 8), int);
}

TEST(CdbPrimitives, LengthBeyondTheRecordIsRefused) {
    RecordingExec exec;
    ReadCdbC read;
    SenseCdbC small;
    // The unary plus turns both lambdas into the same function pointer type, which the braced list
    // needs. The sense record holds 6 bytes, so 7 is the smallest length that must fail.
    for (auto run :
         {+[](RecordingExec&e, ReadCdbC&r, SenseCdbC&s) { cdbprim::ReadData(e, r, s, 7); },
          +[](RecordingExec&e, ReadCdbC&r, SenseCdbC&s) { cdbprim::WriteDataRecord(e, r, s, 7); }}) {
        try {
            run(exec, read, small);
            ADD_FAILURE() << "no error";
        } catch (int iCode) {
            EXPECT_EQ(iCode, KEL_ERR_BADPARAM);
        }
    }
    EXPECT_TRUE(exec.calls.empty());
}

} // namespace

namespace {

TEST(CdbPrimitives, ReadIntoADataMessage) {
    RecordingExec exec;
    ReadCdbC read;
    SDKMsgDataC<64> inline64;
    std::size_t mark = logcapture::Mark();
    cdbprim::ReadDataToMsg(exec, read, inline64, 0);
    EXPECT_TRUE(logcapture::LoggedSince(mark, "** Attempting to read 64 bytes"));
    EXPECT_TRUE(logcapture::LoggedSince(mark, "Read Data"));
    ASSERT_EQ(exec.calls.size(), 1u);
    EXPECT_EQ(exec.calls[0].cbData, 64u);
    EXPECT_EQ(exec.calls[0].dwDirection, CDB_DIR_IN);
    EXPECT_EQ(inline64.GetBuffer()[63], 0x5A);

    // A shared block is read at the message's offset, and only as far as it reaches.
    SharedDataBlock* pBlock = NewSharedDataBlock(100);
    // The payload starts right behind the block header. Zeroing it lets byte 49 prove that the
    // read did not begin too early.
    std::memset(pBlock + 1, 0, 100);
    SDKMsgDataC<64> shared(0, pBlock, 50, 0);
    cdbprim::ReadDataToMsg(exec, read, shared, 50);
    const std::uint8_t* pBytes = reinterpret_cast<const std::uint8_t*>(pBlock + 1);
    EXPECT_EQ(pBytes[49], 0);
    EXPECT_EQ(pBytes[50], 0x5A);
    EXPECT_EQ(pBytes[99], 0x5A);

    struct Case {
        SDKMsgDataBaseC* pMessage;
        // One byte too many in both messages: 65 against 64, and 51 against the 100 - 50 = 50 left
        // in the block. Length 0 is refused for the shared message, though the inline one takes it
        // as its full 64.
        std::uint32_t cbLength;
    } const refused[] = {{&inline64, 65}, {&shared, 51}, {&shared, 0}};
    for (const Case& c : refused) {
        EXPECT_EQ(ThrownBy([&] { cdbprim::ReadDataToMsg(exec, read, *c.pMessage, c.cbLength); }),
                  KEL_ERR_BADPARAM)
            << c.cbLength;
    }
    EXPECT_EQ(exec.calls.size(), 2u) << "nothing is read past the message";
}

} // namespace
