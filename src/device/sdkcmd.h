// Command records: named lists of typed fields packed big-endian into one buffer, handed to a transport
// as a command block or as data; and the command primitives that run one record through a transport.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/devconst.h"

class SDKMsgDataBaseC;

enum CdbFieldKind : std::uint32_t {
    CDB_END = 0,      // ends a descriptor list
    CDB_BYTE = 1,     // unsigned byte
    CDB_WORD = 2,     // 16-bit, most significant byte first
    CDB_U24 = 3,      // 24-bit, most significant byte first
    CDB_DWORD = 4,    // 32-bit, most significant byte first
    CDB_BITFIELD = 5, // a byte of bit fields, cleared when the record is built
    CDB_BITS = 6,     // bits of the bit-field byte before it; occupies no byte of its own
    CDB_STRING = 7,   // a run of bytes
    CDB_STRING8 = 8,  // handled as kind 7
};

// Bit-field masks: the shift of a mask is its lowest set bit; only one unbroken run of bits is valid.
inline constexpr std::uint8_t CDB_INVALID_MASK = 99;

constexpr std::array<std::uint8_t, 256> MakeCdbShiftTable() {
    std::array<std::uint8_t, 256> table{};
    for (unsigned m = 0; m < 256; ++m) {
        table[m] = CDB_INVALID_MASK;
        if (m == 0) continue;
        unsigned shift = 0;
        while (!((m >> shift) & 1))
            ++shift;
        const unsigned run = m >> shift;
        if ((run & (run + 1)) == 0) table[m] = static_cast<std::uint8_t>(shift);
    }
    return table;
}
inline constexpr std::array<std::uint8_t, 256> g_CdbShiftTable = MakeCdbShiftTable();

// One row of a record type's declaration.
struct SDKCdbFieldDef {
    const char* pszName;
    std::uint32_t dwKind;
    std::uint32_t dwSize;
    std::uint8_t ucMask;
    std::uint32_t dwDefault;
    const void* pDefaultBytes; // kinds 7 and 8: the initial bytes, or null for zeros
};

constexpr SDKCdbFieldDef CdbByte(const char* pszName, std::uint32_t dwDefault = 0) {
    return {pszName, CDB_BYTE, 1, 0, dwDefault, nullptr};
}
constexpr SDKCdbFieldDef CdbWord(const char* pszName, std::uint32_t dwDefault = 0) {
    return {pszName, CDB_WORD, 2, 0, dwDefault, nullptr};
}
constexpr SDKCdbFieldDef CdbU24(const char* pszName, std::uint32_t dwDefault = 0) {
    return {pszName, CDB_U24, 3, 0, dwDefault, nullptr};
}
constexpr SDKCdbFieldDef CdbDword(const char* pszName, std::uint32_t dwDefault = 0) {
    return {pszName, CDB_DWORD, 4, 0, dwDefault, nullptr};
}
constexpr SDKCdbFieldDef CdbBitField(const char* pszName) {
    return {pszName, CDB_BITFIELD, 1, 0, 0, nullptr};
}
constexpr SDKCdbFieldDef CdbBits(const char* pszName, std::uint8_t ucMask, std::uint32_t dwDefault = 0) {
    return {pszName, CDB_BITS, 0, ucMask, dwDefault, nullptr};
}
constexpr SDKCdbFieldDef CdbString(const char* pszName, std::uint32_t dwSize,
                                   const void* pDefault = nullptr) {
    return {pszName, CDB_STRING, dwSize, 0, 0, pDefault};
}

// The kinds and sizes of a declaration agree, and a bit field follows a bit-field byte; masks are checked
// when the record is built. Record types check their table with this at compile time.
template <std::size_t N> constexpr bool CdbFieldsWellFormed(const std::array<SDKCdbFieldDef, N>& defs) {
    for (std::size_t i = 0; i < N; ++i) {
        const SDKCdbFieldDef& d = defs[i];
        switch (d.dwKind) {
        case CDB_BYTE:
        case CDB_BITFIELD:
            if (d.dwSize != 1) return false;
            break;
        case CDB_WORD:
            if (d.dwSize != 2) return false;
            break;
        case CDB_U24:
            if (d.dwSize != 3) return false;
            break;
        case CDB_DWORD:
            if (d.dwSize != 4) return false;
            break;
        case CDB_BITS:
            if (d.dwSize != 0 || i == 0) return false;
            if (defs[i - 1].dwKind != CDB_BITFIELD && defs[i - 1].dwKind != CDB_BITS) return false;
            break;
        case CDB_STRING:
        case CDB_STRING8:
            break;
        default:
            return false;
        }
        if (!d.pszName) return false;
    }
    return true;
}

class SDKCdbFieldC {
public:
    SDKCdbFieldC() = default;
    explicit SDKCdbFieldC(const SDKCdbFieldDef& def);

    std::uint8_t SetU8(std::uint8_t v);
    std::uint8_t GetU8() const;
    std::uint16_t SetU16(std::uint16_t v);
    std::uint16_t GetU16() const;
    std::uint32_t SetU24(std::uint32_t v);
    std::uint32_t GetU24() const;
    std::uint32_t SetU32(std::uint32_t v);
    std::uint32_t GetU32() const;
    std::uint8_t SetBits(std::uint8_t v);
    std::uint8_t GetBits() const;
    void WriteDefault();

    std::uint8_t* Position() const { return m_pPosition; }
    std::uint32_t Kind() const { return m_dwKind; }
    std::uint32_t Size() const { return m_dwSize; }
    std::uint8_t Mask() const { return m_ucMask; }
    const char* Name() const { return m_pszName; }

private:
    friend class SDKCdbCommandC;

    std::uint8_t* m_pPosition = nullptr;
    std::uint32_t m_dwKind = CDB_END;
    std::uint32_t m_dwSize = 0;
    std::uint8_t m_ucMask = 0;
    const char* m_pszName = "";
    std::uint32_t m_dwDefault = 0;
    const void* m_pDefaultBytes = nullptr;
};

class SDKCdbCommandC {
public:
    virtual ~SDKCdbCommandC();
    SDKCdbCommandC(const SDKCdbCommandC&) = delete;
    SDKCdbCommandC& operator=(const SDKCdbCommandC&) = delete;

    // Lays the fields out in a new buffer and writes their defaults: 0, or CDB_INVALID_MASK when a bit
    // field's mask is bad (that field is then disabled).
    int Init(const char* pszName);
    void FreeBuffer();

    std::uint8_t* GetBuffer() const { return m_pBytes; }
    std::uint32_t GetSize() const { return m_dwTotalSize; }
    const char* GetName() const { return m_pszName; }
    SDKCdbFieldC* GetFields() const { return m_pFields; }

    // Writes the record field by field to the debug log.
    void Dump(std::uint32_t dwLogMask) const;

protected:
    explicit SDKCdbCommandC(SDKCdbFieldC* pFields) : m_pFields(pFields) {}

private:
    // Command blocks and result records are built on every read: the small ones keep their bytes inline.
    static constexpr std::uint32_t kInlineBytes = 32;

    std::uint32_t m_dwTotalSize = 0;
    std::unique_ptr<std::uint8_t[]> m_pBuffer;
    std::uint8_t* m_pBytes = nullptr;
    const char* m_pszName = "";
    SDKCdbFieldC* m_pFields;
    std::uint8_t m_inline[kInlineBytes];
};

// A record type: its descriptors live in the record, made from a declaration table.
template <std::size_t N> class SDKCdbRecordC : public SDKCdbCommandC {
protected:
    SDKCdbRecordC(const char* pszName, const std::array<SDKCdbFieldDef, N>& defs) : SDKCdbCommandC(m_fields) {
        for (std::size_t i = 0; i < N; ++i)
            m_fields[i] = SDKCdbFieldC(defs[i]);
        InitOrWarn(pszName);
    }

    SDKCdbFieldC& F(std::size_t i) { return m_fields[i]; }
    const SDKCdbFieldC& F(std::size_t i) const { return m_fields[i]; }

private:
    void InitOrWarn(const char* pszName);

    SDKCdbFieldC m_fields[N + 1];
};

void CdbWarnBadInit(const char* pszName);

template <std::size_t N> void SDKCdbRecordC<N>::InitOrWarn(const char* pszName) {
    if (Init(pszName) != 0) CdbWarnBadInit(pszName);
}

namespace cdbdump {
// The log lines of a record's dump, each without its line end.
std::vector<std::string> Rows(const SDKCdbCommandC& record);
} // namespace cdbdump

// The transport operations the command primitives end in.
class CdbExecutor {
public:
    virtual void ExecuteCdb(const std::uint8_t* pCdb, std::uint32_t cbCdb, void* pData, std::uint32_t cbData,
                            std::uint32_t dwDirection) = 0;
    // Takes the CDB length from the operation code.
    virtual void ExecuteCdbAuto(const std::uint8_t* pCdb, void* pData, std::uint32_t cbData,
                                std::uint32_t dwDirection) = 0;

protected:
    ~CdbExecutor() = default;
};

namespace cdbprim {
void ExecuteCommand(CdbExecutor& exec, const SDKCdbCommandC& command);
void ReadData(CdbExecutor& exec, const SDKCdbCommandC& command, SDKCdbCommandC& data, std::uint32_t cbLength);
void ReadDataToBuffer(CdbExecutor& exec, const SDKCdbCommandC& command, void* pBuffer,
                      std::uint32_t cbLength);
// Reads into a data message's bytes; a length of 0 reads its capacity.
void ReadDataToMsg(CdbExecutor& exec, const SDKCdbCommandC& command, SDKMsgDataBaseC& message,
                   std::uint32_t cbLength);
void ReadCdb(CdbExecutor& exec, const std::uint8_t* pCdb, void* pBuffer, std::uint32_t cbLength);
void WriteDataRecord(CdbExecutor& exec, const SDKCdbCommandC& command, const SDKCdbCommandC& data,
                     std::uint32_t cbLength);
void WriteData(CdbExecutor& exec, const SDKCdbCommandC& command, const void* pBuffer, std::uint32_t cbLength);
void WriteCdb(CdbExecutor& exec, const std::uint8_t* pCdb, const void* pBuffer, std::uint32_t cbLength);
} // namespace cdbprim
