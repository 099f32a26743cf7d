// The SCSI blocks the local transports issue themselves: READ(6), SEND(6), INQUIRY and its data, and
// REQUEST SENSE, in the SCSI-2 byte layouts.
#pragma once

#include "device/sdkcmd.h"

inline constexpr std::uint8_t SCSI_OP_REQUEST_SENSE = 0x03;
inline constexpr std::uint8_t SCSI_OP_READ6 = 0x08;
inline constexpr std::uint8_t SCSI_OP_SEND6 = 0x0A;
inline constexpr std::uint8_t SCSI_OP_INQUIRY = 0x12;
// Just enough for the part used to identify a device: 8 header bytes plus the 28 bytes of vendor,
// product and revision make 36.
inline constexpr std::uint8_t SCSI_INQUIRY_ENUM_LENGTH = 36;
// Offsets in the INQUIRY data that the transports read.
inline constexpr std::size_t SCSI_INQ_DEVICE_TYPE = 0;
// Must match the field table below: the seven fields before szVendorId take 1+1+1+1+1+2+1 = 8
// bytes.
inline constexpr std::size_t SCSI_INQ_VENDOR = 8;
inline constexpr std::size_t SCSI_INQ_IDENT_LENGTH = 28; // vendor, product and revision

namespace scsicdb {

// Six bytes in all. The LUN takes no byte of its own: a bits entry lies in the byte just before
// it, so it must directly follow its bitfield entry. Mask 0xE0 puts it in the top three bits of
// byte 1, and the 3-byte length fills bytes 2 to 4.
inline constexpr std::array<SDKCdbFieldDef, 5> kRead = {{
    CdbByte("OperationCode", SCSI_OP_READ6),
    CdbBitField("bitfield"),
    CdbBits("LUN", 0xE0),
    CdbU24("TransferLength"),
    CdbString("reserved_60", 1),
}};

// Must keep the same fields in the same order as kRead, because ScsiTransferCdbC reads both
// through one set of indexes.
inline constexpr std::array<SDKCdbFieldDef, 5> kSend = {{
    CdbByte("OperationCode", SCSI_OP_SEND6),
    CdbBitField("bitfield"),
    CdbBits("LUN", 0xE0),
    CdbU24("TransferLength"),
    CdbString("reserved_78", 1),
}};

// The INQUIRY block and its data; the Still Image transport declares the same layouts under its own
// names for the reserved fields.
constexpr std::array<SDKCdbFieldDef, 6> InquiryFields(const char* pszReserved3, const char* pszReserved5) {
    // One byte per field gives the 6-byte block. The allocation length starts at 36, so a freshly
    // built record already asks for the identifying part of the data; a caller that wants more
    // must set it.
    return {{
        CdbByte("ucOpCode", SCSI_OP_INQUIRY),
        CdbByte("ucEVPD"),
        CdbByte("ucPageCode"),
        CdbString(pszReserved3, 1),
        CdbByte("ucAllocationLength", SCSI_INQUIRY_ENUM_LENGTH),
        CdbString(pszReserved5, 1),
    }};
}
inline constexpr auto kInquiry = InquiryFields("reserved_537", "reserved_539");
inline constexpr auto kStiInquiry = InquiryFields("reserved_634", "reserved_636");

// The fields follow each other without gaps, so a changed size moves everything behind it,
// including the offsets declared at the top. Vendor lies at 8, product at 16 and revision at 32,
// and the 75-byte tail begins at 36.
constexpr std::array<SDKCdbFieldDef, 11> InquiryDataFields(const char* pszReserved1, const char* pszReserved5,
                                                           const char* pszReservedTail) {
    return {{
        CdbByte("ucDeviceType"),
        CdbString(pszReserved1, 1),
        CdbByte("ucVersion"),
        CdbByte("ucDataFormat"),
        CdbByte("ucExtraLength"),
        CdbString(pszReserved5, 2),
        CdbByte("ucMisc"),
        CdbString("szVendorId", 8),
        CdbString("szProductId", 16),
        CdbString("szProductRevision", 4),
        CdbString(pszReservedTail, 75),
    }};
}
inline constexpr auto kInquiryData = InquiryDataFields("reserved_544", "reserved_548", "reserved_553");
inline constexpr auto kStiInquiryData = InquiryDataFields("reserved_641", "reserved_645", "reserved_650");
// The sum of the field sizes: 8 header bytes, 28 of identification and 75 of tail. It is written
// out by hand, so a change to InquiryDataFields must be carried over here.
inline constexpr std::uint32_t kInquiryDataSize = 111;

// Also six bytes, but here the LUN is an ordinary byte field instead of bits within a bitfield,
// and the length is a single byte, which limits a request to 255 bytes of sense.
inline constexpr std::array<SDKCdbFieldDef, 5> kSense = {{
    CdbByte("OpCode", SCSI_OP_REQUEST_SENSE),
    CdbByte("Lun"),
    CdbString("reserved_998", 2),
    CdbByte("Length"),
    CdbByte("ControlLink"),
}};

// Checks the tables while compiling, so a malformed one stops the build instead of showing up when
// a record is first set up.
static_assert(CdbFieldsWellFormed(kRead) && CdbFieldsWellFormed(kSend) && CdbFieldsWellFormed(kInquiry) &&
              CdbFieldsWellFormed(kStiInquiry) && CdbFieldsWellFormed(kInquiryData) &&
              CdbFieldsWellFormed(kStiInquiryData) && CdbFieldsWellFormed(kSense));

} // namespace scsicdb

// READ(6) and SEND(6) share one layout.
class ScsiTransferCdbC : public SDKCdbRecordC<5> {
public:
    // The values are indexes into the field table, so their order must be that of kRead and kSend.
    // Bitfield and Lun are separate entries although they share byte 1.
    enum Field { OperationCode, Bitfield, Lun, TransferLength, Reserved };

    std::uint8_t SetOperationCode(std::uint8_t v) { return F(OperationCode).SetU8(v); }
    std::uint8_t GetOperationCode() const { return F(OperationCode).GetU8(); }
    // Only the three masked bits change, and the value is given unshifted: LUN 2 turns byte 1 from
    // 0x00 into 0x40.
    std::uint8_t SetLUN(std::uint8_t v) { return F(Lun).SetBits(v); }
    std::uint8_t GetLUN() const { return F(Lun).GetBits(); }
    // Holds at most 0xFFFFFF, or 16,777,215; higher bits do not reach the block.
    std::uint32_t SetTransferLength(std::uint32_t v) { return F(TransferLength).SetU24(v); }
    std::uint32_t GetTransferLength() const { return F(TransferLength).GetU24(); }

protected:
    using SDKCdbRecordC<5>::SDKCdbRecordC;
};

class ReadCdbC : public ScsiTransferCdbC {
public:
    ReadCdbC() : ScsiTransferCdbC("ReadCDB", scsicdb::kRead) {}
};

class SendCdbC : public ScsiTransferCdbC {
public:
    SendCdbC() : ScsiTransferCdbC("SendCDB", scsicdb::kSend) {}
};

class InquiryCdbC : public SDKCdbRecordC<6> {
public:
    // Same order as InquiryFields, whose entries these values index.
    enum Field { OpCode, EVPD, PageCode, Reserved3, AllocationLength, Reserved5 };

    InquiryCdbC() : SDKCdbRecordC<6>("InquiryCDB", scsicdb::kInquiry) {}

    std::uint8_t SetucOpCode(std::uint8_t v) { return F(OpCode).SetU8(v); }
    std::uint8_t GetucOpCode() const { return F(OpCode).GetU8(); }
    // Replaces the whole of byte 1, not just its lowest bit, which is the one SCSI-2 defines as
    // EVPD.
    std::uint8_t SetucEVPD(std::uint8_t v) { return F(EVPD).SetU8(v); }
    std::uint8_t GetucEVPD() const { return F(EVPD).GetU8(); }
    std::uint8_t SetucPageCode(std::uint8_t v) { return F(PageCode).SetU8(v); }
    std::uint8_t GetucPageCode() const { return F(PageCode).GetU8(); }
    std::uint8_t SetucAllocationLength(std::uint8_t v) { return F(AllocationLength).SetU8(v); }
    std::uint8_t GetucAllocationLength() const { return F(AllocationLength).GetU8(); }

protected:
    // Lets a derived record bring its own table. It must have the same layout, since the accessors
    // above go on using the same indexes.
    InquiryCdbC(const char* pszName, const std::array<SDKCdbFieldDef, 6>& defs)
        : SDKCdbRecordC<6>(pszName, defs) {}
};

// Differs from InquiryCdbC only in the names its reserved fields show in a dump; the bytes sent
// are the same.
class StiInquiryCdbC : public InquiryCdbC {
public:
    StiInquiryCdbC() : InquiryCdbC("InquiryCDB", scsicdb::kStiInquiry) {}
};

// Receives what the device returns for an INQUIRY. It offers getters only, since the contents come
// from the read. A reply of 36 bytes fills the fields up to the revision and leaves the tail at
// its defaults.
class InquiryDataC : public SDKCdbRecordC<11> {
public:
    enum Field {
        DeviceType,
        Reserved1,
        Version,
        DataFormat,
        ExtraLength,
        Reserved5,
        Misc,
        VendorId,
        ProductId,
        ProductRevision,
        ReservedTail
    };

    InquiryDataC() : SDKCdbRecordC<11>("InquiryData", scsicdb::kInquiryData) {}

    std::uint8_t GetucDeviceType() const { return F(DeviceType).GetU8(); }
    std::uint8_t GetucVersion() const { return F(Version).GetU8(); }
    std::uint8_t GetucDataFormat() const { return F(DataFormat).GetU8(); }
    std::uint8_t GetucExtraLength() const { return F(ExtraLength).GetU8(); }
    std::uint8_t GetucMisc() const { return F(Misc).GetU8(); }
    // Points into the record itself at a fixed-width field without a terminator: the product's 16
    // bytes follow directly after the vendor's 8. Callers must copy by length and must not use the
    // pointer after the record is gone.
    const std::uint8_t* GetszVendorId() const { return F(VendorId).Position(); }
    const std::uint8_t* GetszProductId() const { return F(ProductId).Position(); }
    const std::uint8_t* GetszProductRevision() const { return F(ProductRevision).Position(); }

protected:
    InquiryDataC(const char* pszName, const std::array<SDKCdbFieldDef, 11>& defs)
        : SDKCdbRecordC<11>(pszName, defs) {}
};

class StiInquiryDataC : public InquiryDataC {
public:
    StiInquiryDataC() : InquiryDataC("InquiryData", scsicdb::kStiInquiryData) {}
};

class SenseCdbC : public SDKCdbRecordC<5> {
public:
    enum Field { OpCode, Lun, Reserved2, Length, ControlLink };

    SenseCdbC() : SDKCdbRecordC<5>("SenseCDB", scsicdb::kSense) {}

    std::uint8_t SetOpCode(std::uint8_t v) { return F(OpCode).SetU8(v); }
    std::uint8_t GetOpCode() const { return F(OpCode).GetU8(); }
    // Stores the byte as given, unlike ScsiTransferCdbC::SetLUN, which shifts. SCSI-2 keeps the
    // LUN in the top three bits here, so LUN 1 has to be passed as 0x20.
    std::uint8_t SetLun(std::uint8_t v) { return F(Lun).SetU8(v); }
    std::uint8_t GetLun() const { return F(Lun).GetU8(); }
    std::uint8_t SetLength(std::uint8_t v) { return F(Length).SetU8(v); }
    std::uint8_t GetLength() const { return F(Length).GetU8(); }
    std::uint8_t SetControlLink(std::uint8_t v) { return F(ControlLink).SetU8(v); }
    std::uint8_t GetControlLink() const { return F(ControlLink).GetU8(); }
};
