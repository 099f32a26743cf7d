// The entry point and the handle block, as a host sees them.
#include "common/journal.h"
#include "host_fixture.h"

#include <string>

#include "settings_files.h"

namespace {

using hosttest::HostTest;

TEST_F(HostTest, CreateFillsHostRecordAndHandleBlock) {
    // This reference is taken before the create, so the checks below read the very record the
    // driver wrote its handle into.
    DriverChainEntry& record = host.HostRecord();
    // Two different values, so that swapped or dropped words would show up in the block's copy of
    // the record.
    record.dwWord1 = 0x1111;
    record.dwWord3 = 0x3333;
    ASSERT_EQ(host.CreateDriver(), 0);

    const HandleBlock* pBlock = host.Block();
    ASSERT_NE(pBlock, nullptr);
    // The handle a host gets is the address of the block itself, and the block's own copy of the
    // record must hold the same value.
    EXPECT_EQ(record.hHandle, reinterpret_cast<KelWord>(pBlock));
    EXPECT_EQ(pBlock->chain.pfnEntry, record.pfnEntry);
    EXPECT_EQ(pBlock->chain.dwWord1, 0x1111);
    EXPECT_EQ(pBlock->chain.hHandle, reinterpret_cast<KelWord>(pBlock));
    EXPECT_EQ(pBlock->chain.dwWord3, 0x3333);
    EXPECT_EQ(pBlock->wSize, sizeof(HandleBlock));
    EXPECT_NE(pBlock->pDriver, nullptr);
    EXPECT_NE(pBlock->hMemory, nullptr);
    EXPECT_EQ(pBlock->wErrorId, 0);
    EXPECT_EQ(pBlock->dwHostState, 0u);
}

TEST_F(HostTest, CodeIsMatchedOnLowHalfOnly) {
    ASSERT_EQ(host.CreateDriver((1u << 16) | KEL_DRV_NDRIVER), 0);
    EXPECT_NE(host.Handle(), 0);
    // The host joins the chain before the list is cleared, so that the one call counted below
    // comes from the unhandled code alone.
    ASSERT_EQ(host.ChainToHost(), 0);
    host.ClearCalls();
    // An unhandled code with bits in the high half reaches the chain as code & 0xFFF.
    EXPECT_EQ(host.Send((1u << 16) | 0x0777, 5, 6), 0);
    // 0x10777 goes in and 0x0777 comes out: bit 16 is gone by the time the chain is called.
    ASSERT_EQ(host.Calls().size(), 1u);
    EXPECT_EQ(host.Calls()[0].dwMessage, 0x0777u);
}

TEST_F(HostTest, DispatcherSeesTheWholeMessageValue) {
    ASSERT_EQ(host.CreateDriver(), 0);
    wchar_t szDir[MAX_PATH], szJournal[MAX_PATH];
    GetTempPathW(MAX_PATH, szDir);
    ASSERT_NE(GetTempFileNameW(szDir, L"ken", 0, szJournal), 0u);
    // The journal is switched on only around the one message, after the create, and off again
    // before the file is read.
    journal::SetSwitch(L"KEL_TOOLKIT_JOURNAL", szJournal);
    // Clearing the scan-ahead hands the message on to the toolkit's default processing as it came.
    const std::uint32_t dwMessage = (7u << 16) | KEL_DRV_SCANAHEADCLEAR;
    EXPECT_EQ(host.Send(dwMessage), 0);
    journal::SetSwitch(L"KEL_TOOLKIT_JOURNAL", nullptr);
    const std::string journal = settingsfiles::ReadFile(szJournal).value_or("");
    DeleteFileW(szJournal);
    const std::size_t at = journal.find("yrdflt ordinal 23 (");
    ASSERT_NE(at, std::string::npos) << journal;
    // If the line is the last one and has no line end, the count is huge and substr simply stops
    // at the end of the text.
    const std::string line = journal.substr(at, journal.find('\n', at) - at);
    // The journal writes the value in decimal; the high half adds 7 * 65536 = 458752 to the code,
    // so a masked value would not match. The commas on both sides keep it from matching part of a
    // longer number.
    EXPECT_NE(line.find(", " + std::to_string(dwMessage) + ", "), std::string::npos) << line;
}

TEST_F(HostTest, NullHostRecordCreatesNothing) {
    EXPECT_EQ(host.SendWithHandle(0, KEL_DRV_NDRIVER, 0, 0), KEL_ERR_BADPARAM);
}

TEST_F(HostTest, MessagesWithoutDriverAnswerZero) {
    for (std::uint32_t code : {std::uint32_t{KEL_TAG_GET_LONG}, std::uint32_t{KEL_DRV_SETNEXT},
                               std::uint32_t{KEL_DRV_SDRIVER}, 0x777u, std::uint32_t{KEL_DRV_EDRIVER}})
        EXPECT_EQ(host.SendWithHandle(0, code, 1, 2), 0) << code;

    // A block whose driver word is empty is treated the same.
    HandleBlock block{};
    // The handle is not zero here, so testing the handle alone is not enough: the driver word has
    // to be looked at too.
    EXPECT_EQ(host.SendWithHandle(reinterpret_cast<KelWord>(&block), KEL_TAG_GET_LONG, 1, 2), 0);
}

TEST_F(HostTest, DestroyAnswersZeroAndFreesBlock) {
    ASSERT_EQ(host.CreateDriver(), 0);
    // Copied out first, because the block that holds it is gone after the destroy.
    HGLOBAL hMemory = static_cast<HGLOBAL>(host.Block()->hMemory);
    // The block stays locked once while the driver lives, which keeps its address valid as the
    // handle.
    EXPECT_EQ(GlobalFlags(hMemory) & GMEM_LOCKCOUNT, 1u);
    EXPECT_EQ(host.DestroyDriver(), 0);
    EXPECT_EQ(GlobalFlags(hMemory), static_cast<UINT>(GMEM_INVALID_HANDLE));
}

TEST_F(HostTest, TwoDriversLiveSideBySide) {
    zent::Host second;
    ASSERT_TRUE(second.Load(hosttest::ModuleFolder()));
    ASSERT_EQ(host.CreateDriver(), 0);
    ASSERT_EQ(second.CreateDriver(), 0);
    EXPECT_NE(host.Handle(), second.Handle());
    EXPECT_EQ(second.DestroyDriver(), 0);
    // The first driver must still answer after the second one has gone.
    EXPECT_EQ(host.Send(KEL_DRV_GET_EXTENDED_ERROR_LENGTH), KEL_EXTENDED_ERROR_LENGTH);
}

} // namespace
