/*
 * Turns tables of field definitions into SCSI command and data records, and runs those records
 * through an executor. Init lays the fields out over one byte buffer, gives each field its
 * position and writes its default; the field accessors then read and write big-endian values
 * directly in that buffer. The cdbprim functions pass a record's buffer and size to a CdbExecutor,
 * check lengths against records and messages, and log both command and data. Errors travel as
 * thrown int codes, which the read functions catch only to log and then throw on.
 */
#include "device/sdkcmd.h"

#include <cstdio>
#include <cstring>

#include "api/kelapi.h"
#include "base/sdkprint.h"
#include "base/settings.h"
#include "pipeline/sdkmsg.h"

// Copies the definition only. The field has no place in a buffer until SDKCdbCommandC::Init
// assigns one, so the accessors must not be used before that.
SDKCdbFieldC::SDKCdbFieldC(const SDKCdbFieldDef& def)
    : m_dwKind(def.dwKind), m_dwSize(def.dwSize), m_ucMask(def.ucMask), m_pszName(def.pszName),
      m_dwDefault(def.dwDefault), m_pDefaultBytes(def.pDefaultBytes) {}

std::uint8_t SDKCdbFieldC::SetU8(std::uint8_t v) {
    m_pPosition[0] = v;
    return v;
}
std::uint8_t SDKCdbFieldC::GetU8() const { return m_pPosition[0]; }

// High byte first, as SCSI blocks require, whatever the machine's own order: 0x1234 is stored as
// 12 34. The setters return the value they were given, not what was stored.
std::uint16_t SDKCdbFieldC::SetU16(std::uint16_t v) {
    m_pPosition[0] = static_cast<std::uint8_t>(v >> 8);
    m_pPosition[1] = static_cast<std::uint8_t>(v);
    return v;
}
std::uint16_t SDKCdbFieldC::GetU16() const {
    return static_cast<std::uint16_t>((m_pPosition[0] << 8) | m_pPosition[1]);
}

// Stores the low 24 bits only: 0x01000005 leaves 00 00 05 in the block, although the full value is
// returned.
std::uint32_t SDKCdbFieldC::SetU24(std::uint32_t v) {
    m_pPosition[0] = static_cast<std::uint8_t>(v >> 16);
    m_pPosition[1] = static_cast<std::uint8_t>(v >> 8);
    m_pPosition[2] = static_cast<std::uint8_t>(v);
    return v;
}
std::uint32_t SDKCdbFieldC::GetU24() const {
    return (static_cast<std::uint32_t>(m_pPosition[0]) << 16) |
           (static_cast<std::uint32_t>(m_pPosition[1]) << 8) | m_pPosition[2];
}

std::uint32_t SDKCdbFieldC::SetU32(std::uint32_t v) {
    m_pPosition[0] = static_cast<std::uint8_t>(v >> 24);
    m_pPosition[1] = static_cast<std::uint8_t>(v >> 16);
    m_pPosition[2] = static_cast<std::uint8_t>(v >> 8);
    m_pPosition[3] = static_cast<std::uint8_t>(v);
    return v;
}
std::uint32_t SDKCdbFieldC::GetU32() const {
    // The casts matter: a byte of 0x80 or more, promoted to a signed int and shifted by 24, would
    // run into the sign bit.
    return (static_cast<std::uint32_t>(m_pPosition[0]) << 24) |
           (static_cast<std::uint32_t>(m_pPosition[1]) << 16) |
           (static_cast<std::uint32_t>(m_pPosition[2]) << 8) | m_pPosition[3];
}

std::uint8_t SDKCdbFieldC::SetBits(std::uint8_t v) {
    // A disabled field (mask 0) leaves the byte alone.
    if (m_ucMask == 0) return v;
    const unsigned shift = g_CdbShiftTable[m_ucMask];
    // Clears the field's bits, then puts in the shifted value cut to the mask, so its neighbours
    // in the byte survive. With mask 0xE0 and shift 5, a value of 2 gives 0x40, and 9 is cut to 1
    // and gives 0x20.
    m_pPosition[0] = static_cast<std::uint8_t>((m_pPosition[0] & ~m_ucMask) | ((v << shift) & m_ucMask));
    return v;
}
std::uint8_t SDKCdbFieldC::GetBits() const {
    if (m_ucMask == 0) return 0;
    // Masks before shifting, so other bits in the byte do not leak in: 0x5F under mask 0xE0 is
    // 0x40, which gives 2.
    return static_cast<std::uint8_t>((m_pPosition[0] & m_ucMask) >> g_CdbShiftTable[m_ucMask]);
}

void SDKCdbFieldC::WriteDefault() {
    switch (m_dwKind) {
    case CDB_BYTE:
        SetU8(static_cast<std::uint8_t>(m_dwDefault));
        break;
    case CDB_WORD:
        SetU16(static_cast<std::uint16_t>(m_dwDefault));
        break;
    case CDB_U24:
        SetU24(m_dwDefault & 0xFFFFFF);
        break;
    case CDB_DWORD:
        SetU32(m_dwDefault);
        break;
    case CDB_BITFIELD:
        // Clears the shared byte before the bit fields that follow add their defaults to it. Init
        // walks the table in order, so a bitfield entry placed after its bits would wipe them.
        m_pPosition[0] = 0;
        break;
    case CDB_BITS:
        SetBits(static_cast<std::uint8_t>(m_dwDefault));
        break;
    case CDB_STRING:
    case CDB_STRING8:
        if (m_dwSize == 0) break;
        // Default bytes must be at least m_dwSize long, as that many are copied without looking
        // for a terminator. Without them the field is filled with zeros.
        if (m_pDefaultBytes)
            std::memcpy(m_pPosition, m_pDefaultBytes, m_dwSize);
        else
            std::memset(m_pPosition, 0, m_dwSize);
        break;
    default:
        break;
    }
}

SDKCdbCommandC::~SDKCdbCommandC() { FreeBuffer(); }

// Sizes the buffer in a first pass over the fields, then places each field and writes its default
// in a second. Both passes run until a CDB_END entry, so the field list must have one. Calling it
// again resets every value. It returns 0, or CDB_INVALID_MASK if a bit field had an unusable mask;
// the record is complete apart from that field.
int SDKCdbCommandC::Init(const char* pszName) {
    m_pszName = pszName;
    std::uint32_t dwTotal = 0;
    for (const SDKCdbFieldC* p = m_pFields; p->m_dwKind != CDB_END; ++p)
        dwTotal += p->m_dwSize;
    // Small records live inside the object and need no allocation. Either way m_pBytes points at
    // the bytes in use, and they start as zeros.
    if (dwTotal <= kInlineBytes) {
        m_pBuffer.reset();
        std::memset(m_inline, 0, sizeof m_inline);
        m_pBytes = m_inline;
    } else {
        m_pBuffer = std::make_unique<std::uint8_t[]>(dwTotal);
        m_pBytes = m_pBuffer.get();
    }

    int iResult = 0;
    std::uint8_t* pCursor = m_pBytes;
    for (SDKCdbFieldC* p = m_pFields; p->m_dwKind != CDB_END; ++p) {
        if (p->m_dwKind == CDB_BITS) {
            // Bits lie in the byte just passed, so a bit field needs a field with a byte of its
            // own before it; as the first entry it would point in front of the buffer.
            p->m_pPosition = pCursor - 1;
            if (g_CdbShiftTable[p->m_ucMask] == CDB_INVALID_MASK) {
                // A mask of 0 disables the field. This must happen before WriteDefault, or SetBits
                // would shift by the marker value found in the table.
                p->m_ucMask = 0;
                iResult = CDB_INVALID_MASK;
            }
        } else {
            p->m_pPosition = pCursor;
        }
        p->WriteDefault();
        pCursor += p->m_dwSize;
    }
    m_dwTotalSize = dwTotal;
    return iResult;
}

// Field positions are left as they are and no longer point at usable bytes of an allocated buffer,
// so Init has to run again before the record is used.
void SDKCdbCommandC::FreeBuffer() {
    m_pBuffer.reset();
    m_pBytes = nullptr;
}

void CdbWarnBadInit(const char* pszName) { LogPrintf(0, "WARNING: Problem initializing CMD %s\n", pszName); }

namespace {

constexpr const char* kDumpColumns = "Off Size  Name                      Decimal    Bytes       Ascii";
constexpr const char* kDumpDashes = "--- ----- ------------------------- ---------- ----------- -----";
constexpr int kDumpBytesPerLine = 4;
// The width of the columns before the bytes: 3+1+5+1 for offset and size, 25+1 for the name, 10+1
// for the decimal value, 47 in all. It must change with the row formats in Rows.
constexpr int kDumpIndent = 47;

// Four byte columns and their characters, from at most four bytes.
std::string BytesPart(const std::uint8_t* pBytes, std::size_t cb) {
    std::string text;
    char sz[8];
    for (int i = 0; i < kDumpBytesPerLine; ++i) {
        if (static_cast<std::size_t>(i) < cb) {
            std::snprintf(sz, sizeof sz, "%02x ", pBytes[i]);
            text += sz;
        } else {
            text += "   ";
        }
    }
    for (std::size_t i = 0; i < cb; ++i)
        text += (pBytes[i] >= 0x20 && pBytes[i] <= 0x7F) ? static_cast<char>(pBytes[i]) : '.';
    return text;
}

} // namespace

// Builds a heading, then a row for each field with its offset, size, name, value and first four
// bytes. Longer fields go on in indented rows, so 16 bytes take four rows. Text that does not fit
// the 160-byte line buffer is cut by snprintf.
std::vector<std::string> cdbdump::Rows(const SDKCdbCommandC& record) {
    std::vector<std::string> rows;
    char sz[160];
    std::snprintf(sz, sizeof sz, "Dump of \"%s\" (%d bytes):", record.GetName(),
                  static_cast<int>(record.GetSize()));
    rows.emplace_back(sz);
    rows.emplace_back(kDumpColumns);
    rows.emplace_back(kDumpDashes);

    int iOffset = 0;
    for (const SDKCdbFieldC* p = record.GetFields(); p->Kind() != CDB_END; ++p) {
        const char* pszName = p->Name();
        bool bBytes = true;
        switch (p->Kind()) {
        case CDB_BYTE:
            std::snprintf(sz, sizeof sz, "%-3d byte  %-25s %-10d ", iOffset, pszName, p->GetU8());
            break;
        case CDB_WORD:
            std::snprintf(sz, sizeof sz, "%-3d word  %-25s %-10d ", iOffset, pszName, p->GetU16());
            break;
        case CDB_U24:
            std::snprintf(sz, sizeof sz, "%-3d 3     %-25s %-10d ", iOffset, pszName,
                          static_cast<int>(p->GetU24()));
            break;
        case CDB_DWORD:
            std::snprintf(sz, sizeof sz, "%-3d dword %-25s %-10d ", iOffset, pszName,
                          static_cast<std::int32_t>(p->GetU32()));
            break;
        case CDB_BITFIELD:
            std::snprintf(sz, sizeof sz, "%-3d btfld %-25s %-10s ", iOffset, "", "");
            break;
        case CDB_BITS:
            // The running offset already stands behind the shared byte, hence the -1: in a READ(6)
            // block the LUN comes up at offset 2 and is listed at 1. No bytes are shown, as the
            // bitfield row has them.
            std::snprintf(sz, sizeof sz, "%-3d bit   %-25s %-10d ", iOffset - 1, pszName, p->GetBits());
            bBytes = false;
            break;
        case CDB_STRING:
        case CDB_STRING8:
            std::snprintf(sz, sizeof sz, "%-3d %-3d   %-25s %10s ", iOffset, static_cast<int>(p->Size()),
                          pszName, "");
            break;
        default:
            std::snprintf(sz, sizeof sz, "Warning: CMDType not recognized");
            break;
        }
        std::string row = sz;
        if (bBytes) {
            const std::uint8_t* pBytes = p->Position();
            const std::size_t cb = p->Size();
            row += BytesPart(pBytes, cb < kDumpBytesPerLine ? cb : kDumpBytesPerLine);
            rows.push_back(std::move(row));
            for (std::size_t at = kDumpBytesPerLine; at < cb; at += kDumpBytesPerLine) {
                const std::size_t n = cb - at < kDumpBytesPerLine ? cb - at : kDumpBytesPerLine;
                rows.push_back(std::string(kDumpIndent, ' ') + BytesPart(pBytes + at, n));
            }
        } else {
            rows.push_back(std::move(row));
        }
        iOffset += static_cast<int>(p->Size());
    }
    rows.emplace_back(kDumpDashes);
    return rows;
}

void SDKCdbCommandC::Dump(std::uint32_t dwLogMask) const {
    // Records are dumped on every read: their rows are built only for a log that takes them.
    if (!LogAccepts(dwLogMask)) return;
    // Rows go to the log as data: a field's bytes may hold a percent sign.
    for (const std::string& row : cdbdump::Rows(*this))
        LogPrintf(dwLogMask, "%s\n", row.c_str());
}

namespace {

bool MaxLogging() { return SettingsGetInt(KEL_SECTION_SCANNER, "SDKDebugMaxLogging", 0) != 0; }

// A length given for a record may not run past its buffer.
std::uint32_t RecordLength(const SDKCdbCommandC& data, std::uint32_t cbLength) {
    if (cbLength == 0) return data.GetSize();
    if (cbLength > data.GetSize()) {
        LogPrintf(LOG_IO_CMD, "%u bytes asked of the %u-byte record %s\n", cbLength, data.GetSize(),
                  data.GetName());
        throw static_cast<int>(KEL_ERR_BADPARAM);
    }
    return cbLength;
}

} // namespace

void cdbprim::ExecuteCommand(CdbExecutor& exec, const SDKCdbCommandC& command) {
    LogPrintf(LOG_IO_CMD, "Execute Commmand:\n");
    command.Dump(LOG_IO_CMD);
    // No buffer and a length of 0 go with CDB_DIR_NONE, for commands that move no data.
    exec.ExecuteCdb(command.GetBuffer(), command.GetSize(), nullptr, 0, CDB_DIR_NONE);
}

void cdbprim::ReadData(CdbExecutor& exec, const SDKCdbCommandC& command, SDKCdbCommandC& data,
                       std::uint32_t cbLength) {
    LogPrintf(LOG_IO_CMD, "Read Data Command:\n");
    command.Dump(LOG_IO_CMD);
    if (cbLength) LogPrintf(LOG_IO_CMD, "** Attempting to read %u bytes\n", cbLength);
    // Checked before the executor is called, so a length too large for the record throws without
    // any command reaching the device.
    const std::uint32_t cb = RecordLength(data, cbLength);
    try {
        exec.ExecuteCdb(command.GetBuffer(), command.GetSize(), data.GetBuffer(), cb, CDB_DIR_IN);
    } catch (int) {
        // After a failure the record may hold old or partial data, so it is logged only when the
        // setting asks for it. The bare throw then passes the same code on to the caller.
        if (MaxLogging()) {
            LogPrintf(LOG_IO_DATA, "Returned Data:\n");
            data.Dump(LOG_IO_DATA);
        }
        throw;
    }
    LogPrintf(LOG_IO_DATA, "Returned Data:\n");
    data.Dump(LOG_IO_DATA);
}

// Reads into the caller's memory, which must have room for cbLength bytes: there is no record here
// to check against, and a length of 0 is passed on as 0 rather than replaced.
void cdbprim::ReadDataToBuffer(CdbExecutor& exec, const SDKCdbCommandC& command, void* pBuffer,
                               std::uint32_t cbLength) {
    LogPrintf(LOG_IO_CMD, "Read Data Command:\n");
    command.Dump(LOG_IO_CMD);
    try {
        exec.ExecuteCdb(command.GetBuffer(), command.GetSize(), pBuffer, cbLength, CDB_DIR_IN);
    } catch (int) {
        if (MaxLogging()) LogHexDumpById(LOG_IO_DATA, "Read Data", pBuffer, cbLength);
        throw;
    }
    LogHexDumpById(LOG_IO_DATA, "Read Data", pBuffer, cbLength);
}

void cdbprim::ReadDataToMsg(CdbExecutor& exec, const SDKCdbCommandC& command, SDKMsgDataBaseC& message,
                            std::uint32_t cbLength) {
    LogPrintf(LOG_IO_CMD, "Read Data Command:\n");
    command.Dump(LOG_IO_CMD);
    // The room behind the message's first byte: its capacity, and no more than its shared block holds.
    std::int64_t llRoom = message.GetCapacity();
    if (const SharedDataBlock* pShared = message.GetSharedBlock()) {
        const std::int64_t llShared = static_cast<std::int64_t>(pShared->lSize) - message.GetOffset();
        // Takes the smaller of the two limits and never less than 0. A capacity of 1000 in a
        // 1200-byte block at offset 400 leaves room for 800.
        if (llShared < llRoom) llRoom = llShared < 0 ? 0 : llShared;
    }
    // A length of 0 asks for the full capacity, not for the room worked out above, so if the
    // shared block is the tighter limit the call is refused and not shortened.
    const std::uint32_t cb = cbLength ? cbLength : static_cast<std::uint32_t>(message.GetCapacity());
    LogPrintf(LOG_IO_CMD, "** Attempting to read %u bytes\n", cb);
    if (cb > llRoom) {
        LogPrintf(LOG_IO_CMD, "%u bytes do not fit the data message (room for %lld)\n", cb,
                  static_cast<long long>(llRoom));
        throw static_cast<int>(KEL_ERR_BADPARAM);
    }
    std::uint8_t* pBuffer = message.GetBuffer();
    try {
        exec.ExecuteCdb(command.GetBuffer(), command.GetSize(), pBuffer, cb, CDB_DIR_IN);
    } catch (int) {
        if (MaxLogging()) LogHexDumpById(LOG_IO_DATA, "Read Data", pBuffer, cb);
        throw;
    }
    LogHexDumpById(LOG_IO_DATA, "Read Data", pBuffer, cb);
}

// Takes a bare command block without its length, so ExecuteCdbAuto is used, and the log shows the
// data but not the command.
void cdbprim::ReadCdb(CdbExecutor& exec, const std::uint8_t* pCdb, void* pBuffer, std::uint32_t cbLength) {
    LogPrintf(LOG_IO_CMD, "Read Data Command:\n");
    try {
        exec.ExecuteCdbAuto(pCdb, pBuffer, cbLength, CDB_DIR_IN);
    } catch (int) {
        if (MaxLogging()) LogHexDumpById(LOG_IO_DATA, "Read Data", pBuffer, cbLength);
        throw;
    }
    LogHexDumpById(LOG_IO_DATA, "Read Data", pBuffer, cbLength);
}

void cdbprim::WriteDataRecord(CdbExecutor& exec, const SDKCdbCommandC& command, const SDKCdbCommandC& data,
                              std::uint32_t cbLength) {
    LogPrintf(LOG_IO_CMD, "Write Command:\n");
    command.Dump(LOG_IO_CMD);
    LogPrintf(LOG_IO_DATA, "Write Data:\n");
    data.Dump(LOG_IO_DATA);
    // Comes after the dumps, so a write refused for its length still leaves its command and data
    // in the log. The dump shows the whole record even if fewer bytes are sent.
    const std::uint32_t cb = RecordLength(data, cbLength);
    LogPrintf(LOG_IO_CMD, "** Attempting to write %u bytes\n", cb);
    exec.ExecuteCdb(command.GetBuffer(), command.GetSize(), data.GetBuffer(), cb, CDB_DIR_OUT);
}

void cdbprim::WriteData(CdbExecutor& exec, const SDKCdbCommandC& command, const void* pBuffer,
                        std::uint32_t cbLength) {
    LogPrintf(LOG_IO_CMD, "Write Command:\n");
    command.Dump(LOG_IO_CMD);
    LogHexDumpById(LOG_IO_DATA, "Write Data", pBuffer, cbLength);
    // ExecuteCdb has one non-const pointer for both directions, hence the cast. An executor must
    // therefore only read from the buffer when the direction is CDB_DIR_OUT.
    exec.ExecuteCdb(command.GetBuffer(), command.GetSize(), const_cast<void*>(pBuffer), cbLength,
                    CDB_DIR_OUT);
}

void cdbprim::WriteCdb(CdbExecutor& exec, const std::uint8_t* pCdb, const void* pBuffer,
                       std::uint32_t cbLength) {
    exec.ExecuteCdbAuto(pCdb, const_cast<void*>(pBuffer), cbLength, CDB_DIR_OUT);
    // Logged after the command, unlike in WriteData, so the data appears only if the executor did
    // not throw.
    LogHexDumpById(LOG_IO_DATA, "Write Data", pBuffer, cbLength);
}
