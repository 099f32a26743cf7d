// The model's vendor command records: a command block of one big-endian operation code, and the result
// records the translator answers with. The scan hooks send them; the command translator answers them
// from the scan engine.
#pragma once

#include "device/sdkcmd.h"

// Operation codes of "GenericCDB" and "ReadDataCMD".
enum CorvoOperation : std::uint32_t {
    CORVO_OP_SET_WINDOW = 0,
    CORVO_OP_STOP_SCAN = 1,
    CORVO_OP_START_SCAN = 2,
    CORVO_OP_READ_DATA = 3,
    CORVO_OP_GET_WINDOW = 4,
    CORVO_OP_IS_PAGE_LOADED = 5,
    CORVO_OP_NONE = 6,
    CORVO_OP_COMMAND_RESULT = 7,
    CORVO_OP_DEVICE_STATUS = 8,
    CORVO_OP_READ_RESULT = 9,
    CORVO_OP_CANCEL = 10,
    CORVO_OP_CLOSE = 11,
    CORVO_OP_RESELECT = 12,
    CORVO_OP_LAST = CORVO_OP_RESELECT,
};

// Interface codes of connection selection and the translator.
inline constexpr int KEL_ERR_CONNECTION_FAILED = -4432; // the engine connection cannot be selected or opened
inline constexpr int KEL_ERR_WINDOW_READ = -4408;       // the engine did not give the scan window back

// The most one read moves.
inline constexpr std::uint32_t CORVO_READ_BLOCK = 32768;
// Log category of the translator's lines.
inline constexpr std::uint32_t CORVO_LOG = 2048;

namespace corvocmd {
constexpr std::array<SDKCdbFieldDef, 1> OperationFields(std::uint32_t dwDefault) {
    return {{CdbDword("OperationCode", dwDefault)}};
}
constexpr std::array<SDKCdbFieldDef, 1> ResultFields(const char* pszName) { return {{CdbDword(pszName)}}; }
inline constexpr std::array<SDKCdbFieldDef, 4> kReadResult = {{
    CdbDword("ReadBytes"),
    CdbDword("IsEOF"),
    CdbDword("IsDeleted"),
    CdbDword("ErroNum"),
}};
} // namespace corvocmd

// "GenericCDB": the command block of every operation but the read.
class CorvoGenericCdbC : public SDKCdbRecordC<1> {
public:
    explicit CorvoGenericCdbC(std::uint32_t dwOperation = 0)
        : SDKCdbRecordC<1>("GenericCDB", corvocmd::OperationFields(dwOperation)) {}
    std::uint32_t SetOperationCode(std::uint32_t v) { return F(0).SetU32(v); }
    std::uint32_t GetOperationCode() const { return F(0).GetU32(); }

    // The operation code of a command block as this record reads it, without building one (the translator
    // answers two blocks per read): the first four bytes, most significant first, bytes missing as zeros.
    static std::uint32_t OperationOf(const std::uint8_t* pCdb, std::uint32_t cbCdb) {
        std::uint32_t dwOperation = 0;
        for (std::uint32_t i = 0; i < 4; ++i)
            dwOperation = (dwOperation << 8) | (pCdb && i < cbCdb ? pCdb[i] : 0);
        return dwOperation;
    }
};

// "ReadDataCMD": the command block of a read, operation 3.
class CorvoReadDataCmdC : public SDKCdbRecordC<1> {
public:
    CorvoReadDataCmdC() : SDKCdbRecordC<1>("ReadDataCMD", corvocmd::OperationFields(CORVO_OP_READ_DATA)) {}
    std::uint32_t GetOperationCode() const { return F(0).GetU32(); }
};

// "CommandResult": one field whose name the variant gives ("ErrorCode", "PaperLoaded", "DeviceStatus").
class CorvoCommandResultC : public SDKCdbRecordC<1> {
public:
    static constexpr const char* kErrorCode = "ErrorCode";
    static constexpr const char* kPaperLoaded = "PaperLoaded";
    static constexpr const char* kDeviceStatus = "DeviceStatus";

    explicit CorvoCommandResultC(const char* pszField)
        : SDKCdbRecordC<1>("CommandResult", corvocmd::ResultFields(pszField)) {}
    std::uint32_t SetValue(std::uint32_t v) { return F(0).SetU32(v); }
    std::uint32_t GetValue() const { return F(0).GetU32(); }
};

// "ReadDataResult": what the last read left.
class CorvoReadDataResultC : public SDKCdbRecordC<4> {
public:
    enum Field { ReadBytes, IsEOF, IsDeleted, ErroNum };

    CorvoReadDataResultC() : SDKCdbRecordC<4>("ReadDataResult", corvocmd::kReadResult) {}
    std::uint32_t SetReadBytes(std::uint32_t v) { return F(ReadBytes).SetU32(v); }
    std::uint32_t GetReadBytes() const { return F(ReadBytes).GetU32(); }
    std::uint32_t SetIsEOF(std::uint32_t v) { return F(IsEOF).SetU32(v); }
    std::uint32_t GetIsEOF() const { return F(IsEOF).GetU32(); }
    std::uint32_t SetIsDeleted(std::uint32_t v) { return F(IsDeleted).SetU32(v); }
    std::uint32_t GetIsDeleted() const { return F(IsDeleted).GetU32(); }
    std::uint32_t SetErroNum(std::uint32_t v) { return F(ErroNum).SetU32(v); }
    std::uint32_t GetErroNum() const { return F(ErroNum).GetU32(); }
};
