// Numbers and texts of the device part: the error codes its transports throw, the data directions of a
// command, and the device name forms.
#pragma once

#include <cstdint>

enum KelDeviceError : int {
    KEL_ERR_CMD_HUNG = -4410,        // a command hung and the user gave up waiting
    KEL_ERR_DEVICE_BUSY = -4437,     // target busy, or the Still Image device could not be opened
    KEL_ERR_CMD_PENDING = -4556,     // status still pending
    KEL_ERR_CMD_ABORTED = -4557,     // aborted
    KEL_ERR_CMD_INVALID = -4558,     // the layer refused the command
    KEL_ERR_CMD_BAD_ADAPTER = -4559, // no such host adapter
    KEL_ERR_CMD_NO_DEVICE = -4560,   // no device at that address
    KEL_ERR_CMD_FAILED = -4561,      // any other failure
    KEL_ERR_RESERVATION = -4579,     // reservation conflict
    KEL_ERR_DEVICE_LOCK = -4630,     // the Still Image device lock failed
};

// Data direction of a command, as the transports' ExecuteCdb takes it.
enum CdbDirection : std::uint32_t {
    CDB_DIR_NONE = 0,
    CDB_DIR_IN = 8,   // from the device to the host
    CDB_DIR_OUT = 16, // from the host to the device
};

inline constexpr const char* DEV_NAME_NONE = "None";
inline constexpr const char* DEV_NAME_SCSI = "SCSI ";
inline constexpr const char* DEV_NAME_STI = "STI - ";
inline constexpr const char* DEV_DESC_NONE = "n/a";
inline constexpr const char* DEV_DESC_SIMULATED = "Simulated Connection";

// CDB length by command group (the operation code's top three bits); 0: the group has no fixed length.
inline constexpr std::uint32_t CdbLengthOfOpcode(std::uint8_t ucOpcode) {
    constexpr std::uint8_t kLengths[8] = {6, 10, 10, 0, 0, 12, 6, 10};
    return kLengths[ucOpcode >> 5];
}
