// The command translator on a started driver of this model, against the virtual scanner: every operation,
// its records' big-endian bytes, the engine's errors raw and mapped, and the pseudo device "None".
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "model/sdkspew.h"
#include "base/settings.h"
#include "engine/corvocmd.h"
#include "engine/vscan_engine.h"
#include "host/settings_files.h"

namespace {

// Each wide character is cut to one char, so the path has to be plain ASCII to come through
// unchanged.
std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

// The first byte is the most significant: 00 00 07 EC reads as 2028. The bytes are widened to
// unsigned before the shift, so a first byte of 0x80 or more does not run into a sign bit.
std::uint32_t BigEndian(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

constexpr std::uint32_t kIn = 8;
constexpr std::uint32_t kOut = 16;

// The model's driver; only the model name comes from here, the test program having no string table.
class TranslatorDriver : public sdkspewC {
public:
    // The name has 13 characters and needs 14 bytes with its terminator; the return value leaves
    // the terminator out. Any other string number gives an empty text and 0.
    int LoadString(HINSTANCE, unsigned uNumber, char* pszBuffer, int cchBuffer) override {
        pszBuffer[0] = '\0';
        if (uNumber != 150 || cchBuffer < 14) return 0;
        std::strcpy(pszBuffer, "CORVO HN-Z700");
        return 13;
    }
};

class TranslatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(engine.Loaded());
        Scenario("");
    }
    // The driver is ended and destroyed before the count of live objects is taken, since objects
    // it still held would be counted as leaks. The pointer is null when a test stopped before
    // Start made a driver.
    void TearDown() override {
        if (pDriver) {
            pDriver->EndDriver();
            pDriver.reset();
        }
        EXPECT_EQ(engine.LiveObjects(), 0);
    }

    // The counter lives as long as the process, so two calls with the same text, even an empty
    // one, still give the engine different configurations.
    void Scenario(const std::string& text) {
        static int iGeneration = 0;
        ASSERT_EQ(engine.Configure("[Scanner]\nGeneration=translator" + std::to_string(++iGeneration) + "\nSearchMs=0\n" +
                                   text),
                  0);
    }
    // Model and connection are written to the settings file before the driver is created, so they
    // are in place when it starts. The section name comes from the running module.
    void Start(const char* pszConnection) {
        char szSection[MAX_PATH];
        ASSERT_EQ(GetModuleBaseName(szSection), 0);
        const std::string file = Narrow(files.Path());
        WritePrivateProfileStringA(szSection, "Model", "CORVO HN-Z700", file.c_str());
        WritePrivateProfileStringA(szSection, "Connection", pszConnection, file.c_str());
        pDriver = std::make_unique<TranslatorDriver>();
        pDriver->NewDriver();
        pDriver->StartDriver();
        pDriver->ReleaseLock();
        pDriver->ClearUnlockPending();
    }

    // One command: operation code, data and direction; the data buffer is the caller's.
    void Run(std::uint32_t dwOperation, void* pData = nullptr, std::uint32_t cbData = 0,
             std::uint32_t dwDir = 0) {
        // A refused command throws an int, which passes through here to the test; the tests that
        // expect a refusal catch it around Run.
        CorvoGenericCdbC cdb(dwOperation);
        pDriver->ExecuteCorvoCommand(cdb.GetBuffer(), cdb.GetSize(), pData, cbData, dwDir);
    }
    // The fill makes an operation that writes nothing come back as 0xAAAAAAAA, which cannot be
    // mistaken for the 0 or 1 of a real answer.
    std::uint32_t Result(std::uint32_t dwOperation) {
        std::uint8_t ab[4] = {0xAA, 0xAA, 0xAA, 0xAA};
        Run(dwOperation, ab, sizeof ab, kIn);
        return BigEndian(ab);
    }
    struct ReadResult {
        std::uint32_t dwBytes, dwEOF, dwDeleted, dwError;
    };
    // The record is four big-endian words in the order of ReadResult's fields. The fill shows up
    // as a huge number in any word the translator leaves out.
    ReadResult ReadState() {
        std::uint8_t ab[16];
        std::memset(ab, 0xAA, sizeof ab);
        Run(CORVO_OP_READ_RESULT, ab, sizeof ab, kIn);
        return {BigEndian(ab), BigEndian(ab + 4), BigEndian(ab + 8), BigEndian(ab + 12)};
    }
    // The driver's window at a small resolution, from the feeder.
    ScanWindow Window() {
        // The driver has to be started first, as it builds the record from its own settings. Tests
        // then change single fields before sending it.
        ScanWindow w{};
        pDriver->BuildScanWindow(w);
        w.alResolution[1] = w.alResolution[2] = 100;
        w.lScanType = 3;
        return w;
    }
    // The window is taken by value, so the command works on a copy and the caller's record stays
    // as it was for later comparison.
    void SetWindow(ScanWindow w) { Run(CORVO_OP_SET_WINDOW, &w, sizeof w, kOut); }

    enginetest::VirtualScanner engine;
    settingsfiles::FileGuard files{settingsfiles::UserCopy()};
    std::unique_ptr<TranslatorDriver> pDriver;
};

TEST_F(TranslatorTest, StartScanAsksForThePagesTheWindowGives) {
    struct Case {
        std::int32_t lScanAhead, lAheadPages, lScanType;
        int iPages;
    };
    // With ScanAhead 1 the count is ScanAheadPages as given, including 0. With any other value
    // here, even 2, ScanAheadPages is ignored: ScanType 4 gives 2 pages and the other types give
    // 1.
    const Case cases[] = {{1, 3, 3, 3}, {1, 0, 3, 0}, {0, 3, 4, 2}, {0, 3, 3, 1}, {2, 3, 2, 1}};
    Start("USB");
    for (const Case& c : cases) {
        SCOPED_TRACE("ScanAhead " + std::to_string(c.lScanAhead) + ", ScanType " +
                     std::to_string(c.lScanType));
        ScanWindow w = Window();
        w.lScanAhead = c.lScanAhead;
        w.lScanAheadPages = c.lAheadPages;
        w.lScanType = c.lScanType;
        Scenario("");
        SetWindow(w);
        EXPECT_EQ(Result(CORVO_OP_COMMAND_RESULT), 0u);
        Run(CORVO_OP_START_SCAN);
        EXPECT_NE(engine.Journal().find("kDrvPagesToBeScanned=" + std::to_string(c.iPages)),
                  std::string::npos)
            << engine.Journal();
        Run(CORVO_OP_STOP_SCAN);
        // Fetching the command result clears it, so an error left by stopping cannot reach the
        // next case's check for 0.
        Result(CORVO_OP_COMMAND_RESULT);
    }
}

TEST_F(TranslatorTest, ReadsReportTheirStateAndTheEngineErrorRawThenMapped) {
    Scenario("[Feeder]\nSheets=2\nJam=1\n");
    Start("USB");
    ScanWindow w = Window();
    SetWindow(w);
    Run(CORVO_OP_START_SCAN);
    std::vector<std::uint8_t> block(CORVO_READ_BLOCK);
    Run(CORVO_OP_READ_DATA, block.data(), static_cast<std::uint32_t>(block.size()), kIn);
    const ReadResult r = ReadState();
    // How much of the page is read before the jam is not fixed, so the byte count and the end flag
    // are checked only against their limits.
    EXPECT_LE(r.dwBytes, CORVO_READ_BLOCK);
    EXPECT_LE(r.dwEOF, 1u);
    EXPECT_EQ(r.dwDeleted, 0u);
    // The jam reached the adapter through its delegate: raw in the read's result, mapped in the command
    // result, which then clears it.
    EXPECT_EQ(r.dwError, 2028u);
    // The mapped code travels as an unsigned word, 0xFFFFED9D, and becomes -4707 again through the
    // cast.
    EXPECT_EQ(static_cast<std::int32_t>(Result(CORVO_OP_COMMAND_RESULT)), -4707);
    EXPECT_EQ(Result(CORVO_OP_COMMAND_RESULT), 0u);
    // Taking the command result has cleared the raw error as well, not just the mapped one.
    EXPECT_EQ(ReadState().dwError, 0u);
    Run(CORVO_OP_CANCEL);
}

TEST_F(TranslatorTest, AReadIntoTooSmallABufferIsAFailedReadOfNoBytes) {
    Start("USB");
    SetWindow(Window());
    Run(CORVO_OP_START_SCAN);
    // Smaller than one line of the page: the reader cannot read, and says so with -1.
    std::uint8_t small[8];
    std::memset(small, 0x55, sizeof small);
    Run(CORVO_OP_READ_DATA, small, sizeof small, kIn);
    const ReadResult r = ReadState();
    // The reader's -1 must not appear as a byte count of 0xFFFFFFFF; the failure shows in the
    // error word alone.
    EXPECT_EQ(r.dwBytes, 0u);
    EXPECT_NE(r.dwError, 0u);
    Run(CORVO_OP_CANCEL);
}

TEST_F(TranslatorTest, GetWindowReadsSixFieldsFromTheEngine) {
    Start("USB");
    // Without a resolution the engine cannot give the image size: the read-back fails as a whole.
    ScanWindow unsized = Window();
    unsized.alResolution[1] = unsized.alResolution[2] = 0;
    SetWindow(unsized);
    ScanWindow failed{};
    try {
        Run(CORVO_OP_GET_WINDOW, &failed, sizeof failed, kIn);
        ADD_FAILURE() << "the read-back did not fail";
    } catch (int iCode) {
        EXPECT_EQ(iCode, -4408);
    }
    // This takes away any error the failed read-back left, so the second half of the test starts
    // clean.
    Result(CORVO_OP_COMMAND_RESULT);

    ScanWindow w = Window();
    SetWindow(w);
    // As the scan hooks ask: for the page being read.
    Run(CORVO_OP_START_SCAN);
    std::vector<std::uint8_t> block(CORVO_READ_BLOCK);
    Run(CORVO_OP_READ_DATA, block.data(), static_cast<std::uint32_t>(block.size()), kIn);
    ScanWindow back;
    // A signed field that was never written would be negative with this fill, so the checks for
    // values above 0 also prove that the fields were filled in.
    std::memset(&back, 0xAA, sizeof back);
    Run(CORVO_OP_GET_WINDOW, &back, sizeof back, kIn);
    EXPECT_GT(back.lWidth, 0);
    EXPECT_GT(back.lLength, 0);
    EXPECT_TRUE(back.lSamplesPerPixel == 1 || back.lSamplesPerPixel == 3) << back.lSamplesPerPixel;
    // The request carries its resolution in elements 1 and 2, while the engine's value comes back
    // in element 0.
    EXPECT_EQ(back.alResolution[0], w.alResolution[1]);
    EXPECT_TRUE(back.lBitsPerSample == 1 || back.lBitsPerSample == 8) << back.lBitsPerSample;
    EXPECT_EQ(back.lWindow, 1);
    EXPECT_EQ(back.lScanType, w.lScanType) << "the other fields are the driver's record";

    // A buffer that cannot hold the window is refused and left alone, both ways.
    std::uint8_t small[100];
    std::memset(small, 0x55, sizeof small);
    for (std::uint32_t op : {CORVO_OP_GET_WINDOW, CORVO_OP_SET_WINDOW}) {
        try {
            Run(op, small, sizeof small, op == CORVO_OP_GET_WINDOW ? kIn : kOut);
            ADD_FAILURE() << "operation " << op << " took a 100-byte window";
        } catch (int iCode) {
            EXPECT_EQ(iCode, KEL_ERR_BADPARAM);
        }
    }
    // The same buffer served both operations, so all 100 bytes still being 0x55 shows that the
    // size was checked before anything was written.
    EXPECT_EQ(std::count(small, small + sizeof small, 0x55), 100);
    Run(CORVO_OP_CANCEL);
}

TEST_F(TranslatorTest, TheTransportsCommandPrimitivesReachTheTranslator) {
    Start("USB");
    CorvoGenericCdbC status(CORVO_OP_DEVICE_STATUS);
    CorvoCommandResultC result(CorvoCommandResultC::kDeviceStatus);
    // Naming the class calls its own ReadData without virtual dispatch, so the command takes the
    // transport's path and not ExecuteCorvoCommand directly. The result record decodes the bytes
    // that come back.
    pDriver->SDKSTIPassthroughC::ReadData(status, result, result.GetSize());
    EXPECT_EQ(result.GetValue(), 1u);
    CorvoGenericCdbC pageLoaded(CORVO_OP_IS_PAGE_LOADED);
    CorvoCommandResultC paper(CorvoCommandResultC::kPaperLoaded);
    pDriver->SDKSTIPassthroughC::ReadData(pageLoaded, paper, paper.GetSize());
    EXPECT_EQ(paper.GetValue(), 1u);
}

TEST_F(TranslatorTest, StatusOperationsAndUnknownCodes) {
    Start("USB");
    EXPECT_EQ(Result(CORVO_OP_IS_PAGE_LOADED), 1u);
    EXPECT_EQ(Result(CORVO_OP_DEVICE_STATUS), 1u);
    // Operation 6 and codes above 12 leave the data alone.
    for (std::uint32_t op : {6u, 13u, 0x100u, 0xFFFFFFFFu})
        EXPECT_EQ(Result(op), 0xAAAAAAAAu) << op;
}

TEST_F(TranslatorTest, AShortCommandBlockKeepsTheRecordsDefaultBytes) {
    Start("USB");
    // Three bytes of the block {0, 0, 0, 7}: operation 0, which needs a whole window.
    const std::uint8_t cdb[4] = {0, 0, 0, CORVO_OP_COMMAND_RESULT};
    std::uint8_t data[4] = {};
    // The cut-off byte is the 7, so the operation stays 0, and four bytes of data cannot hold a
    // window. The full block then reads 0, so the throw has left no error behind.
    EXPECT_THROW(pDriver->ExecuteCorvoCommand(cdb, 3, data, sizeof data, kIn), int);
    pDriver->ExecuteCorvoCommand(cdb, 4, data, sizeof data, kIn);
    EXPECT_EQ(BigEndian(data), 0u);
}

// The translator reads a block's operation without a record: as the record holding the same bytes reads it.
TEST(CorvoCommandBlock, TheOperationOfABlockIsWhatItsRecordReads) {
    const std::uint8_t bytes[6] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
    // The lengths cover no bytes, too few, exactly enough and too many. Missing bytes count as 0,
    // so one byte reads as 0x12000000 and three as 0x12345600; surplus bytes are ignored.
    for (std::uint32_t cb : {0u, 1u, 3u, 4u, 6u}) {
        CorvoGenericCdbC record(0xFFFFFFFFu);
        std::memset(record.GetBuffer(), 0, record.GetSize());
        std::memcpy(record.GetBuffer(), bytes, std::min<std::uint32_t>(cb, record.GetSize()));
        EXPECT_EQ(CorvoGenericCdbC::OperationOf(bytes, cb), record.GetOperationCode()) << cb << " bytes";
    }
    EXPECT_EQ(CorvoGenericCdbC::OperationOf(bytes, 4), 0x12345678u);
    // A null block gives 0 even when its length claims four bytes.
    EXPECT_EQ(CorvoGenericCdbC::OperationOf(nullptr, 4), 0u);
    const CorvoGenericCdbC readResult(CORVO_OP_READ_RESULT);
    EXPECT_EQ(CorvoGenericCdbC::OperationOf(readResult.GetBuffer(), readResult.GetSize()), CORVO_OP_READ_RESULT);
}

TEST_F(TranslatorTest, CloseAndReselectReopenTheEngine) {
    Start("USB");
    Scenario("");
    Run(CORVO_OP_CLOSE);
    EXPECT_EQ(engine.LiveObjects(), 0) << "closing releases the controller";
    Run(CORVO_OP_RESELECT); // the settings file still names USB
    EXPECT_NE(engine.Journal().find("CreateExternalController() = 0"), std::string::npos);
    EXPECT_EQ(Result(CORVO_OP_IS_PAGE_LOADED), 1u);

    char szSection[MAX_PATH];
    ASSERT_EQ(GetModuleBaseName(szSection), 0);
    // Reselecting reads the settings file again, and names are compared with case: "usb" is not
    // "USB", so the command fails with -4432.
    WritePrivateProfileStringA(szSection, "Connection", "usb", Narrow(files.Path()).c_str());
    try {
        Run(CORVO_OP_RESELECT);
        ADD_FAILURE() << "an unknown connection was selected";
    } catch (int iCode) {
        EXPECT_EQ(iCode, -4432);
    }
}

TEST_F(TranslatorTest, NoneAnswersWithoutTheEngineAndEndsThePageAtOnce) {
    Start("None");
    Scenario("");
    std::vector<std::uint8_t> block(CORVO_READ_BLOCK, 0xAA);
    Run(CORVO_OP_READ_DATA, block.data(), static_cast<std::uint32_t>(block.size()), kIn);
    // The read clears the whole buffer although it reports 0 bytes, so a caller that looks at the
    // data anyway finds zeros and not its own old contents.
    EXPECT_EQ(std::count(block.begin(), block.end(), 0), static_cast<long>(block.size()));
    const ReadResult r = ReadState();
    EXPECT_EQ(r.dwBytes, 0u);
    EXPECT_EQ(r.dwEOF, 1u);
    EXPECT_EQ(r.dwDeleted, 0u);
    EXPECT_EQ(r.dwError, 0u);
    ScanWindow w = Window();
    SetWindow(w);
    Run(CORVO_OP_START_SCAN);
    EXPECT_EQ(Result(CORVO_OP_COMMAND_RESULT), 0u);
    // The empty journal covers the window and the scan start too, not only the read.
    EXPECT_EQ(engine.Journal(), "") << "the engine was called";
}

} // namespace
