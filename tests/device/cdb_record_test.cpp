/*
 * Checks how command records lay out their bytes, from hand-made field tables up to the real SCSI
 * blocks. A record is built from a list of field definitions, which fixes offsets and defaults;
 * the fields then read and write big-endian numbers, strings or masked bits in the record's one
 * buffer. Bit fields depend on a shift table indexed by mask, which is tested by itself. The dump
 * tests pin the text rows exactly, column widths included, and check that the log receives the
 * same rows.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/sdkprint.h"
#include "device/log_capture.h"
#include "device/scsicdb.h"

namespace {

std::vector<int> Bytes(const SDKCdbCommandC& record) {
    return std::vector<int>(record.GetBuffer(), record.GetBuffer() + record.GetSize());
}

// {byte 8, btfld, bits 0xE0, 24-bit, 1-byte string}, with the mask of the bit field given.
std::array<SDKCdbFieldDef, 5> SmallFields(std::uint8_t ucMask) {
    // The second entry reserves byte 1 and the bit field after it takes no space of its own, so
    // the size is 1 + 1 + 3 + 1 = 6 bytes.
    return {{CdbByte("Op", 8), CdbBitField("bits"), CdbBits("Top", ucMask), CdbU24("Count"),
             CdbString("pad", 1)}};
}

class SmallRecord : public SDKCdbRecordC<5> {
public:
    explicit SmallRecord(std::uint8_t ucMask = 0xE0) : SDKCdbRecordC<5>("Small", SmallFields(ucMask)) {}
    // Indexes follow the definition list, so 2 is the bit field and 3 the 24-bit number.
    SDKCdbFieldC& Field(std::size_t i) { return F(i); }
};

// Mixes letters, a percent sign and two control bytes, so the same data tests copying, log
// formatting and the dots for unprintable bytes.
const std::uint8_t kDefaultBytes[6] = {'a', 'b', '%', 'd', 1, 2};

class StringRecord : public SDKCdbRecordC<3> {
public:
    StringRecord()
        : SDKCdbRecordC<3>("Strings", {{CdbString("Zeroed", 3), CdbString("Copied", 6, kDefaultBytes),
                                        CdbString("Long", 16)}}) {}
    SDKCdbFieldC& Field(std::size_t i) { return F(i); }
};

class DwordRecord : public SDKCdbRecordC<2> {
public:
    DwordRecord() : SDKCdbRecordC<2>("Numbers", {{CdbDword("Value"), CdbWord("Short", 0x1234)}}) {}
    SDKCdbFieldC& Field(std::size_t i) { return F(i); }
};

TEST(CdbRecord, BitFieldPacksIntoTheByteBefore) {
    SmallRecord record;
    EXPECT_EQ(Bytes(record), (std::vector<int>{0x08, 0, 0, 0, 0, 0}));
    // Mask 0xE0 has shift 5, so 5 is stored as 5 << 5 = 0xA0.
    EXPECT_EQ(record.Field(2).SetBits(5), 5);
    EXPECT_EQ(Bytes(record), (std::vector<int>{0x08, 0xA0, 0, 0, 0, 0}));
    EXPECT_EQ(record.Field(2).GetBits(), 5);
    // Bits outside the mask are kept and values are cut to it.
    record.GetBuffer()[1] |= 0x01;
    // 0xFF shifted and cut to the mask gives 0xE0; the 0x01 set before survives, making 0xE1.
    record.Field(2).SetBits(0xFF);
    EXPECT_EQ(record.GetBuffer()[1], 0xE1);
}

TEST(CdbRecord, BadMaskDisablesTheFieldAndWarns) {
    const std::size_t mark = logcapture::Mark();
    // 0x05 has a gap between its two set bits, so no single shift fits it. Writes to such a field
    // are ignored and reads give 0.
    SmallRecord record(0x05);
    EXPECT_TRUE(logcapture::LoggedSince(mark, "WARNING: Problem initializing CMD Small"));
    record.Field(2).SetBits(7);
    EXPECT_EQ(record.Field(2).GetBits(), 0);
    EXPECT_EQ(Bytes(record), (std::vector<int>{0x08, 0, 0, 0, 0, 0}));
    EXPECT_EQ(record.Init("Small"), CDB_INVALID_MASK + 0) << "the mask stays disabled";
}

TEST(CdbRecord, BigEndianFields) {
    DwordRecord record;
    EXPECT_EQ(Bytes(record), (std::vector<int>{0, 0, 0, 0, 0x12, 0x34}));
    record.Field(0).SetU32(258);
    EXPECT_EQ(Bytes(record), (std::vector<int>{0, 0, 1, 2, 0x12, 0x34}));
    EXPECT_EQ(record.Field(0).GetU32(), 258u);
    EXPECT_EQ(record.Field(1).GetU16(), 0x1234);

    SmallRecord small;
    // The explicit length is needed because the data starts with a zero byte, where a string copy
    // would stop.
    std::memcpy(small.GetBuffer() + 2, "\x00\x01\x02", 3);
    EXPECT_EQ(small.Field(3).GetU24(), 258u);
}

TEST(CdbRecord, StringDefaults) {
    StringRecord record;
    ASSERT_EQ(record.GetSize(), 25u);
    EXPECT_EQ(std::vector<int>(record.GetBuffer(), record.GetBuffer() + 9),
              (std::vector<int>{0, 0, 0, 'a', 'b', '%', 'd', 1, 2}));
}

TEST(CdbShiftTable, FollowsTheRunRule) {
    struct Case {
        int iMask;
        // A mask is valid when its set bits form one unbroken run, and the shift is the position
        // of the lowest one: 0x18 gives 3. Empty or split masks such as 0x81 give 99.
        int iShift;
    } const cases[] = {{0xE0, 5}, {0x0F, 0}, {0x05, 99}, {0x00, 99}, {0x01, 0}, {0x80, 7},
                       {0xFF, 0}, {0x18, 3}, {0x81, 99}, {0xFE, 1},  {0x6C, 99}};
    for (const Case& c : cases)
        EXPECT_EQ(g_CdbShiftTable[c.iMask], c.iShift) << "mask 0x" << std::hex << c.iMask;
    int iValid = 0;
    for (int m = 0; m < 256; ++m)
        iValid += g_CdbShiftTable[m] != CDB_INVALID_MASK;
    // Summed over n from 1 to 8 this is 8 + 7 + ... + 1 = 36.
    EXPECT_EQ(iValid, 36) << "one run of n bits fits at 9 - n places";
}

TEST(ScsiCdb, PackedBlocks) {
    ReadCdbC read;
    EXPECT_EQ(Bytes(read), (std::vector<int>{0x08, 0, 0, 0, 0, 0}));
    read.SetLUN(1);
    // 65536 is 0x010000, stored high byte first in bytes 2 to 4. LUN 1 sits in the top three bits
    // of byte 1 as 0x20.
    read.SetTransferLength(65536);
    EXPECT_EQ(Bytes(read), (std::vector<int>{0x08, 0x20, 0x01, 0x00, 0x00, 0x00}));
    EXPECT_EQ(read.GetTransferLength(), 65536u);

    SendCdbC send;
    EXPECT_EQ(Bytes(send), (std::vector<int>{0x0A, 0, 0, 0, 0, 0}));
    EXPECT_STREQ(send.GetFields()[4].Name(), "reserved_78");

    InquiryCdbC inquiry;
    EXPECT_EQ(Bytes(inquiry), (std::vector<int>{0x12, 0, 0, 0, 0x24, 0}));
    StiInquiryCdbC stiInquiry;
    EXPECT_EQ(Bytes(stiInquiry), Bytes(inquiry));
    EXPECT_STREQ(stiInquiry.GetFields()[3].Name(), "reserved_634");

    SenseCdbC sense;
    sense.SetLength(14);
    EXPECT_EQ(Bytes(sense), (std::vector<int>{0x03, 0, 0, 0, 0x0E, 0}));

    InquiryDataC data;
    StiInquiryDataC stiData;
    EXPECT_EQ(data.GetSize(), 111u);
    EXPECT_EQ(stiData.GetSize(), 111u);
    // The getter points into the record's own buffer, so the subtraction yields the field's
    // offset.
    EXPECT_EQ(data.GetszVendorId() - data.GetBuffer(), 8);
    EXPECT_EQ(data.GetszProductRevision() - data.GetBuffer(), 32);
    EXPECT_STREQ(stiData.GetFields()[10].Name(), "reserved_650");
}

TEST(ScsiCdb, BuildingLogsNoWarning) {
    // A bad mask is reported while a record is constructed, so the mark has to be taken before the
    // first one.
    const std::size_t mark = logcapture::Mark();
    ReadCdbC read;
    SendCdbC send;
    InquiryCdbC inquiry;
    StiInquiryCdbC stiInquiry;
    InquiryDataC data;
    StiInquiryDataC stiData;
    SenseCdbC sense;
    EXPECT_FALSE(logcapture::LoggedSince(mark, "WARNING"));
}

TEST(CdbDump, RowsForEveryKind) {
    SmallRecord small;
    small.Field(0).SetU8(0x41);
    small.Field(2).SetBits(5);
    small.Field(3).SetU24(0x202122);
    // The shared byte prints as hex a0 without a decimal, and its bit field as decimal 5 without
    // bytes. 0x202122 is 2105634, and its first character is a space.
    const std::vector<std::string> expected = {
        "Dump of \"Small\" (6 bytes):",
        "Off Size  Name                      Decimal    Bytes       Ascii",
        "--- ----- ------------------------- ---------- ----------- -----",
        "0   byte  Op                        65         41          A",
        "1   btfld                                      a0          .",
        "1   bit   Top                       5          ",
        "2   3     Count                     2105634    20 21 22     !\"",
        "5   1     pad                                  00          .",
        "--- ----- ------------------------- ---------- ----------- -----",
    };
    EXPECT_EQ(cdbdump::Rows(small), expected);

    DwordRecord numbers;
    numbers.Field(0).SetU32(0xFFFFFFFE);
    const std::vector<std::string> rows = cdbdump::Rows(numbers);
    ASSERT_EQ(rows.size(), 6u);
    // The dword is printed as signed, so 0xFFFFFFFE shows as -2.
    EXPECT_EQ(rows[3], "0   dword Value                     -2         ff ff ff fe ....");
    EXPECT_EQ(rows[4], "4   word  Short                     4660       12 34       .4");
}

TEST(CdbDump, LongFieldContinuesIndented) {
    StringRecord record;
    std::memcpy(record.Field(2).Position(), "0123456789%bcdef", 16);
    const std::vector<std::string> rows = cdbdump::Rows(record);
    // The columns before the bytes take 4 + 6 + 26 + 11 = 47 characters, spaces included.
    const std::string indent(47, ' ');
    // Three heading rows, one for the first field, two for the second, four for the third and the
    // closing rule.
    ASSERT_EQ(rows.size(), 11u);
    const std::vector<std::string> tail(rows.begin() + 6, rows.end() - 1);
    const std::vector<std::string> expected = {
        "9   16    Long                                 30 31 32 33 0123",
        indent + "34 35 36 37 4567",
        indent + "38 39 25 62 89%b",
        indent + "63 64 65 66 cdef",
    };
    EXPECT_EQ(tail, expected);
    EXPECT_EQ(rows[3], "0   3     Zeroed                               00 00 00    ...");
    EXPECT_EQ(rows[4], "3   6     Copied                               61 62 25 64 ab%d");
    EXPECT_EQ(rows[5], indent + "01 02       ..");

    // In the log each row is one line and a percent sign stays one.
    const std::size_t mark = logcapture::Mark();
    // Rows contain %d and %b, which would be taken as conversions if a row were used as a format
    // string.
    record.Dump(LOG_IO_DATA);
    const std::vector<std::string> logged = logcapture::Since(mark);
    ASSERT_EQ(logged.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(logged[i], rows[i]);
}

} // namespace
