// The certification trailer at the end of the module file: payload, its 16-bit length and an MD5 digest of a
// fixed prefix followed by every byte before the digest. Shared by the module, which reads it, and the
// trailer tool, which writes it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/badge/md5.h"

// Mixed into the digest ahead of the file. It is no secret and no tamper protection: anyone can recompute
// the digest; the trailer only picks the picture of the about dialog.
inline constexpr std::uint8_t KEL_CERTIFICATION_PREFIX[7] = {'h', 'n', 'z', 'K', 'L', 'T', 0x07};
// The length and the digest behind the payload.
inline constexpr std::uint32_t KEL_TRAILER_FIXED = 18;
inline constexpr std::uint32_t KEL_TRAILER_DIGEST = 16;
// The payload this module is stamped with (its terminating zero belongs to it).
inline constexpr const char* KEL_CERTIFIED_PAYLOAD = "1,1,1";

enum KelCertificationState : int {
    KEL_CERT_NO_TRAILER = 1, // also while reading
    KEL_CERT_VALID = 2,
    KEL_CERT_MISMATCH = 3,
};

class CertificationMarkC {
public:
    // Reads the trailer of the file; the state tells what was found.
    void Read(const char* pszPath);
    // A valid trailer whose payload starts with "1".
    bool IsCertified() const;

    int State() const { return m_iState; }
    const KelMd5::Digest& Computed() const { return m_Computed; }
    const std::vector<std::uint8_t>& Payload() const { return m_Payload; }
    std::uint16_t PayloadLength() const { return m_wPayloadLength; }
    const std::string& Path() const { return m_Path; }
    // Where the trailer begins when it is valid (the file's length without it).
    std::uint64_t TrailerOffset() const { return m_qwTrailerAt; }

private:
    int m_iState = KEL_CERT_NO_TRAILER;
    KelMd5::Digest m_Computed{};
    std::vector<std::uint8_t> m_Payload;
    std::uint16_t m_wPayloadLength = 0;
    std::string m_Path;
    std::uint64_t m_qwTrailerAt = 0;
};
